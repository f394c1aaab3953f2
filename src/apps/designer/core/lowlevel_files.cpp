/*
 * Keeps the lower-level controller files beside the project file in step with the project. A
 * controller's file name comes from the first eight characters of its name. A snapshot list
 * records, per controller number, that name part and the settings checksum.
 * SaveChangedLowLevelDevices compares a fresh snapshot with the baseline, then offers to delete
 * stale files and to write changed ones. SaveLowLevelDevice and DeleteDevice update the baseline
 * themselves. Every write first checks that no other controller maps to the same file.
 */
#include "apps/designer/core/lowlevel_files.h"

#include <exception>
#include <filesystem>
#include <system_error>

#include "apps/designer/core/device_checksums.h"
#include "kolt/base/qvbputil.h"
#include "kolt/block/fb.h"
#include "kolt/files/qvfile.h"
#include "kolt/files/qvprjfile.h"
#include "kolt/project/device.h"
#include "kolt/project/qvproject.h"
#include "ui/pel/ui_services.h"
#include "vante/codepage.h"
#include "vante/exceptions.h"
#include "vante/textcase.h"

namespace designer {

namespace fs = std::filesystem;

namespace {

constexpr size_t kNamePartLength = 8;

// Controllers with this flag have no lower-level file: they are skipped as sharers, get no
// checksum in the snapshot and are refused by SaveLowLevelDevice.
bool OnlyOnMiddleLevel(const kolt::TDevice* dev) { return (dev->Flags & kolt::fbOnlySU) != 0; }

std::string BaseName(const std::string& path) { return fs::path(path).filename().string(); }

bool FileExists(const std::string& path) {
  std::error_code ec;
  return fs::is_regular_file(path, ec);
}

// A file the user agreed to delete; a failure is shown, never passed over as done.
void DeleteLowLevelFile(const std::string& path, pel::UiServices& ui) {
  std::error_code ec;
  // remove returns false with no error code when the file is already gone; that case is not
  // reported.
  if (!fs::remove(path, ec) && ec)
    ui.ShowExceptionText(kolt::FormatText("Файл %s не удален: %s", path.c_str(), ec.message().c_str()));
}

bool AskYes(pel::UiServices& ui, const std::string& text) {
  return ui.Ask(pel::MsgKind::Warning, text, pel::mbYes | pel::mbNo) == pel::mbYes;
}

// Two controllers would overwrite each other's file: say so and write nothing.
bool WarnSharedFile(kolt::TProject& prj, kolt::TDevice* dev, pel::UiServices& ui) {
  kolt::TDevice* other = LowLevelFileSharer(prj, dev);
  if (!other) return false;
  // The pair is ordered by controller number, so the message reads the same whichever of the two
  // is being saved.
  kolt::TDevice* first = other->FBIndex < dev->FBIndex ? other : dev;
  kolt::TDevice* second = first == dev ? other : dev;
  const std::string file = BaseName(LowLevelFileName(prj.FileName, dev->Name));
  ui.Ask(pel::MsgKind::Warning,
         kolt::FormatText("Контролеры %s и %s дают один файл НУ (%s). Файл не записан.", first->Name.c_str(),
                          second->Name.c_str(), file.c_str()),
         pel::mbOk);
  return true;
}

// Writes the controller's lower-level file; its settings checksum is computed for what is written.
void WriteLowLevelFile(kolt::TDevice* dev, const std::string& path) {
  kolt::TQVMemStream work;
  // The settings checksum is brought up to date before the file is saved with the lower-level
  // kind.
  ComputeDeviceChecksum(dev, work);
  kolt::SaveToFile(dev, path, kolt::skLowerLevel);
}

}  // namespace

TLowLevelSnapshot::TLowLevelSnapshot() : Entries(kolt::kMaxDevices + 1) {}

TLowLevelEntry TLowLevelSnapshot::At(int n) const {
  // Numbers out of range, negative ones included, read as an empty entry, which compares as no
  // controller.
  if (n < 0 || n >= Count()) return {};
  return Entries[size_t(n)];
}

TLowLevelEntry& TLowLevelSnapshot::Ensure(int n) {
  ZUL_ASSERT(n >= 0);
  if (n >= Count()) Entries.resize(size_t(n) + 1);
  return Entries[size_t(n)];
}

void TLowLevelSnapshot::RemoveEntry(int n) {
  ZUL_ASSERT(n >= 1);
  // Ensure makes entry n exist so the erase is in range; the appended empty entry keeps the
  // length, so 16 entries stay 16.
  Ensure(n);
  Entries.erase(Entries.begin() + n);
  Entries.emplace_back();
}

void TLowLevelSnapshot::InsertEntry(int n) {
  ZUL_ASSERT(n >= 1);
  // Growing to n entries makes n at most the size, so the insert position is always valid.
  if (n > Count()) Ensure(n - 1);
  Entries.insert(Entries.begin() + n, TLowLevelEntry{});
}

std::string LowLevelNamePart(const std::string& deviceName) {
  return vante::Utf8Prefix(deviceName, kNamePartLength);
}

std::string LowLevelFileName(const std::string& projectFileName, const std::string& deviceName) {
  const std::string part = LowLevelNamePart(deviceName);
  // Separators and control characters would lead out of the folder or make a name no file system takes.
  std::string safe;
  size_t i = 0;
  while (i < part.size()) {
    const char32_t c = vante::NextCodePoint(part, i);
    const bool control = c < 0x20 || c == 0x7F || (c >= 0x80 && c < 0xA0);
    if (c == U'/' || c == U'\\' || control)
      safe += '_';
    else
      vante::AppendCodePoint(safe, c);
  }
  // A controller named "Pump/line-12" gives the part "Pump/lin", then "Pump_lin", then
  // "PUMP_LIN.QVC".
  const std::string name = vante::UpperCase(safe) + ".QVC";
  fs::path folder = fs::path(projectFileName).parent_path();
  // A project file name without a folder uses the current folder; if that call fails, folder stays
  // empty and the bare name is returned.
  if (folder.empty()) {
    std::error_code ec;
    folder = fs::current_path(ec);
  }
  return (folder / name).string();
}

void SnapshotLowLevelDevice(kolt::TProject& prj, TLowLevelSnapshot& list, int n) {
  ZUL_ASSERT(n >= 1 && n <= kolt::kMaxDevices);
  TLowLevelEntry& entry = list.Ensure(n);
  // Cleared first, so a missing controller leaves the entry empty, as the catch does for a
  // failure.
  entry = {};
  kolt::TDevice* dev = prj.Devices[n];
  if (!dev) return;
  try {
    const std::string part = LowLevelNamePart(dev->Name);
    ZUL_ASSERT(!part.empty());
    entry.Text = part;
    // A middle-level-only controller keeps its text but no value, so setting that flag alone
    // differs from the baseline.
    if (!OnlyOnMiddleLevel(dev)) entry.Value = uint32_t(dev->QvcCrc32);
  } catch (const std::exception& e) {
    entry = {};
    kolt::ShowError(e.what());
  }
}

void SnapshotLowLevelDevices(kolt::TProject& prj, TLowLevelSnapshot& list) {
  if (list.Entries.empty()) list.Entries.emplace_back();
  for (int n = 1; n <= kolt::kMaxDevices; ++n) SnapshotLowLevelDevice(prj, list, n);
}

kolt::TDevice* LowLevelFileSharer(kolt::TProject& prj, kolt::TDevice* dev) {
  if (!dev || OnlyOnMiddleLevel(dev)) return nullptr;
  // Comparison is on the mapped file names, so names that differ only in letter case or in '/'
  // versus '\' within eight characters still collide.
  const std::string mine = LowLevelFileName(prj.FileName, dev->Name);
  for (int n = 1; n <= kolt::kMaxDevices; ++n) {
    kolt::TDevice* other = prj.Devices[n];
    if (!other || other == dev || OnlyOnMiddleLevel(other)) continue;
    if (LowLevelFileName(prj.FileName, other->Name) == mine) return other;
  }
  return nullptr;
}

void SaveChangedLowLevelDevices(kolt::TProject& prj, const TLowLevelSnapshot& baseline, pel::UiServices& ui) {
  TLowLevelSnapshot now;
  SnapshotLowLevelDevices(prj, now);
  // Numbers beyond the baseline's length are skipped; the fresh snapshot always holds 1-15.
  for (int n = 1; n <= kolt::kMaxDevices && n < baseline.Count(); ++n) {
    const TLowLevelEntry was = baseline.At(n), is = now.At(n);
    if (was == is) continue;
    kolt::TDevice* dev = prj.Devices[n];
    const bool lowLevel = dev && !OnlyOnMiddleLevel(dev);
    // Only the settings changed: the file keeps its name and is only written again.
    if (!(lowLevel && was.Text == is.Text) && !was.Text.empty()) {
      const std::string old = LowLevelFileName(prj.FileName, was.Text);
      const std::string shown = dev ? dev->Name : was.Text;
      if (FileExists(old) &&
          AskYes(ui,
                 kolt::FormatText("Контролер %s требует удаления проекта НУ (%s). Удалить вариант для НУ?",
                                  shown.c_str(), BaseName(old).c_str())))
        DeleteLowLevelFile(old, ui);
    }
    if (!lowLevel) continue;
    if (WarnSharedFile(prj, dev, ui)) continue;
    const std::string file = LowLevelFileName(prj.FileName, is.Text);
    if (!AskYes(ui, kolt::FormatText(
                        "Контролер %s был изменен и требует сохранения на НУ (%s). Сохранить для НУ?",
                        is.Text.c_str(), BaseName(file).c_str())))
      continue;
    // One controller's failed file is shown; the others and the project's own save go on.
    try {
      WriteLowLevelFile(dev, file);
    } catch (const std::exception& e) {
      ui.ShowException(e);
    }
  }
}

bool SaveLowLevelDevice(kolt::TProject& prj, kolt::TDevice* dev, TLowLevelSnapshot& baseline,
                        pel::UiServices& ui, const std::function<void()>& prepare) {
  if (!dev) {
    ui.Beep();
    return false;
  }
  if (OnlyOnMiddleLevel(dev)) {
    ui.Ask(pel::MsgKind::Warning,
           kolt::FormatText(
               "Контролер %s не может быть сохранен для НУ, поскольку имеет флаг \"выполнять только "
               "на СУ\".",
               dev->Name.c_str()),
           pel::mbCancel);
    return false;
  }
  if (WarnSharedFile(prj, dev, ui)) return false;
  // prepare runs only after every refusal has been checked, so nothing is prepared for a file that
  // is not written.
  if (prepare) prepare();
  WriteLowLevelFile(dev, LowLevelFileName(prj.FileName, dev->Name));
  // Only this controller's entry is refreshed, so the next project save sees it unchanged and does
  // not ask again.
  SnapshotLowLevelDevice(prj, baseline, dev->FBIndex);
  return true;
}

void DeleteDevice(kolt::TProject& prj, kolt::TDevice* dev, TLowLevelSnapshot& baseline, pel::UiServices& ui) {
  ZUL_ASSERT(dev != nullptr);
  const int n = dev->FBIndex;
  // The baseline, not the current name, picks the file: the one named at the last load or save.
  const TLowLevelEntry entry = baseline.At(n);
  if (!entry.Text.empty()) {
    const std::string file = LowLevelFileName(prj.FileName, entry.Text);
    if (FileExists(file) &&
        AskYes(ui,
               kolt::FormatText("Контролер %s требует удаления варианта для НУ (%s). Удалить вариант для НУ?",
                                dev->Name.c_str(), BaseName(file).c_str())))
      DeleteLowLevelFile(file, ui);
  }
  prj.RemoveDevice(dev);
  // RemoveDevice renumbers later controllers; RemoveEntry shifts their entries down to match.
  baseline.RemoveEntry(n);
}

}  // namespace designer
