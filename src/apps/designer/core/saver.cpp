/*
 * Saves the designer's current project and decides whether it changed since the baseline image.
 * PrepareProjectForSave is the shared first step: it stops the run, refreshes checksums and names
 * and recompiles calculators. IsProjectModified therefore compares a freshly prepared image, and
 * Save skips preparing when its caller has just done it. SaveAs runs ChooseSaveFile, whose
 * FilterIndex then picks a text export, a library check or a plain save. SaveAggregateAsLibrary
 * cuts the project in memory down to one aggregate before saving it. Every method works on
 * kolt::CurrentProject, which must be set.
 */
#include "apps/designer/core/saver.h"

#include <exception>
#include <filesystem>
#include <vector>

#include "apps/designer/core/device_checksums.h"
#include "apps/designer/core/lowlevel_files.h"
#include "apps/designer/core/text_export.h"
#include "apps/designer/core/windows.h"
#include "calc/blocks/calc_kinds.h"
#include "calc/compiler/project_compiler.h"
#include "calc/front/calc.h"
#include "kolt/base/qvbputil.h"
#include "kolt/block/qvfbutil.h"
#include "kolt/files/qvfile.h"
#include "kolt/files/qvprjfile.h"
#include "kolt/project/agr.h"
#include "kolt/project/device.h"
#include "kolt/project/project_lock.h"
#include "kolt/project/qvproject.h"
#include "ui/pel/ui_services.h"
#include "vante/exceptions.h"
#include "vante/textcase.h"
#include "vante/winsys.h"

namespace designer {

namespace {

// Keeps the dot and the case as typed, so "a.qvc" gives ".qvc", not ".QVC".
std::string Extension(const std::string& fileName) {
  return std::filesystem::path(fileName).extension().string();
}

kolt::TProject& Current() {
  kolt::TProject* prj = kolt::CurrentProject();
  ZUL_ASSERT(prj != nullptr);
  return *prj;
}

// Indexed by SaveFilter, which starts at 1; ChooseSaveFile never reads slot 0.
const char* const kSaveFilterExt[4] = {"", ".qvp", ".qvl", ".txt"};

}  // namespace

void RecompileCalculators(kolt::TProject& prj, pel::UiServices& ui) {
  // This ".QVC" test is exact, unlike the CompareText test in Save.
  if (Extension(prj.FileName) == ".QVC") return;
  const vante::TimeStamp start = vante::GetTimeStamp();
  vante::TimeStamp previous = start;
  try {
    const int devices = prj.DeviceCount();
    // Stops at the smaller of DeviceCount and kMaxDevices; aggregates stop at LastAgrIndex, and
    // empty slots are skipped.
    for (int d = 1; d <= devices && d <= kolt::kMaxDevices; ++d) {
      kolt::TDevice* dev = prj.Devices[d];
      if (!dev) continue;
      const int last = dev->LastAgrIndex();
      for (int a = 1; a <= last; ++a) {
        kolt::TAgr* agr = dev->Agrs[a];
        if (!agr) continue;
        for (int pos = 1; pos <= agr->Count(); ++pos) {
          kolt::TFB* fb = agr->FBAt(pos);
          // Only blocks with their own calculator text, or SFC steps, are compiled, each with a
          // fresh ProjectCompiler.
          if (!fb || !(calc::HasOwnCalcText(fb) || calc::IsSFCStep(fb))) continue;
          calc::ProjectCompiler().CompileFB(fb);
          const vante::TimeStamp now = vante::GetTimeStamp();
          // Measured from the previous compiled block, so each report is that block's own time;
          // `previous` moves on even when nothing is reported.
          const int32_t ms = vante::TimeStampDiffMs(now, previous);
          if (ms > 100)
            kolt::ShowErrorPlain(kolt::FormatText("Время перекомпиляции %s составило %d мсек",
                                                  prj.GetFullFBName(fb).c_str(), ms));
          previous = now;
        }
      }
    }
  } catch (const vante::EAbort&) {
  } catch (...) {
    ui.ShowCurrentException();
  }
  // Measured outside the try, so the total is still reported after an exception.
  const int32_t total = vante::TimeStampDiffMs(vante::GetTimeStamp(), start);
  if (total > 1500) kolt::ShowErrorPlain("Время перекомпиляции проекта " + std::to_string(total) + " мсек");
}

void RunLibraryDeclarers(kolt::TProject& prj, uint8_t state, pel::UiServices& ui) {
  if (Extension(prj.FileName) == ".QVC") return;
  std::exception_ptr failure;
  {
    // The scan must never see the borrowed states; what raised is shown once the lock is let go.
    kolt::ProjectLockGuard lock;
    // Slot 0 stays unused because devices are indexed from 1.
    std::vector<uint8_t> saved(kolt::kMaxDevices + 1, 0);
    for (int d = 1; d <= kolt::kMaxDevices; ++d)
      if (prj.Devices[d]) saved[size_t(d)] = prj.Devices[d]->Status;
    // The handlers sit inside the lock scope, so the states are put back after success, abort and
    // failure alike.
    try {
      for (int d = 1; d <= kolt::kMaxDevices; ++d)
        if (prj.Devices[d]) prj.Devices[d]->Status = state;
      for (int d = 1; d <= kolt::kMaxDevices; ++d) {
        kolt::TDevice* dev = prj.Devices[d];
        if (!dev) continue;
        // Unlike RecompileCalculators, this scans aggregates up to kMaxAgrs, not LastAgrIndex.
        for (int a = 1; a <= kolt::kMaxAgrs; ++a) {
          kolt::TAgr* agr = dev->Agrs[a];
          if (!agr) continue;
          for (int pos = 1; pos <= agr->Count(); ++pos) {
            kolt::TFB* fb = agr->FBAt(pos);
            if (!fb || !kolt::FBMatchesFilter(fb, kolt::catData, kolt::kLibraryDescriptorSub)) continue;
            if (calc::TCalc* c = fb->GetCalc()) c->Execute();
          }
        }
      }
    } catch (const vante::EAbort&) {
    } catch (...) {
      // Kept rather than shown, so that nothing is shown while the lock is held.
      failure = std::current_exception();
    }
    for (int d = 1; d <= kolt::kMaxDevices; ++d)
      if (prj.Devices[d]) prj.Devices[d]->Status = saved[size_t(d)];
  }
  if (failure) {
    // ShowCurrentException is only called inside a handler, so the captured exception is thrown
    // again to be handled here.
    try {
      std::rethrow_exception(failure);
    } catch (...) {
      ui.ShowCurrentException();
    }
  }
}

// Holds references only, so the three objects must outlive the saver.
TProjectSaver::TProjectSaver(pel::UiServices& ui, TProjectWindows& windows, WindowHost& host)
    : ui_(ui), windows_(windows), host_(host) {}

void TProjectSaver::PrepareProjectForSave() {
  pel::HourglassGuard wait(ui_);
  host_.HideFBPages();
  windows_.StopRun(true);
  kolt::TProject& prj = Current();
  try {
    UpdateStructureChecksums(prj);
    prj.TrimNames();
    for (int d = 1; d <= kolt::kMaxDevices; ++d)
      if (prj.Devices[d]) prj.Devices[d]->QvcMaxOnlineData = 0xFB00;
    // RecompileCalculators handles its own exceptions.
    RecompileCalculators(prj, ui_);
  } catch (...) {
    // Checksums are computed on the failure path too, before the exception propagates.
    ComputeDeviceChecksums(prj);
    throw;
  }
  ComputeDeviceChecksums(prj);
}

bool TProjectSaver::IsProjectModified() {
  try {
    // Even a "no" answer leaves the project prepared in memory, with checksums, trimmed names and
    // recompiled code.
    PrepareProjectForSave();
    kolt::TQVMemStream image;
    image.Reserve(windows_.Baseline().Size());
    kolt::SaveProjectStream(Current(), image);
    return !image.SameContent(&windows_.Baseline());
  } catch (const vante::EAbort&) {
    return true;
  } catch (...) {
    ui_.ShowCurrentException();
    return true;
  }
}

bool TProjectSaver::AskSaveProject() {
  if (!IsProjectModified()) return true;
  const int answer =
      ui_.Ask(pel::MsgKind::Warning,
              kolt::FormatText("Проект %s был изменен. Сохранить?", Current().GetProjectName().c_str()),
              pel::mbYes | pel::mbNo | pel::mbCancel);
  if (answer == pel::mbCancel) return false;
  // IsProjectModified has just prepared the project, so Save and SaveAs skip preparing. A No
  // answer saves nothing and still returns true.
  if (answer == pel::mbYes) {
    if (Current().FileName.empty())
      SaveAs(true);
    else
      Save(true);
  }
  // True also when the Save As dialog is cancelled.
  return true;
}

void TProjectSaver::Save(bool prepared) {
  kolt::TProject& prj = Current();
  // SaveAs picks a name and then calls Save again with the name set.
  if (prj.FileName.empty()) {
    SaveAs(prepared);
    return;
  }
  host_.HideFBPages();
  windows_.StopRun(true);
  // Any answer but Yes leaves before preparing or writing.
  if (vante::CompareText(Extension(prj.FileName), ".QVC") == 0 &&
      ui_.Ask(
          pel::MsgKind::Warning,
          "Вы пытаетесь сохранить проект верхнего уровня\r\nс расширением QVC, предназначенным для проекта "
          "нижнего уровня.\r\nСохранять?",
          pel::mbYes | pel::mbNo) != pel::mbYes)
    return;
  if (!prepared) PrepareProjectForSave();
  // Failures while saving low-level devices are shown, but the project file is still written.
  try {
    SaveChangedLowLevelDevices(prj, windows_.LowSnapshots(), ui_);
  } catch (const vante::EAbort&) {
  } catch (...) {
    ui_.ShowCurrentException();
  }
  // An exception here propagates and skips TakeSavedImage.
  kolt::SaveProjectFile(prj, prj.FileName);
  windows_.TakeSavedImage(true);
}

std::string TProjectSaver::ChooseSaveFile(bool keepIndex) {
  kolt::TProject& prj = Current();
  // The previous dialog name wins, stem only; the folder is always the project's.
  std::string name = std::filesystem::path(DialogFileName).stem().string();
  if (name.empty()) {
    name = std::filesystem::path(prj.FileName).stem().string();
    if (!keepIndex) FilterIndex = sfProject;
  }
  const std::vector<pel::FileFilter> filters = {{"Файлы проекта (*.qvp)", "*.qvp"},
                                                {"Файлы библиотеки (*.qvl)", "*.qvl"},
                                                {"Текстовые файлы (*.txt)", "*.txt"}};
  const std::string folder = std::filesystem::path(prj.FileName).parent_path().string();
  // The filter chosen last is offered first.
  std::vector<pel::FileFilter> ordered;
  std::vector<int> index;
  // An out-of-range FilterIndex falls back to the project filter.
  const int first = FilterIndex >= sfProject && FilterIndex <= sfText ? FilterIndex : sfProject;
  ordered.push_back(filters[size_t(first - 1)]);
  index.push_back(first);
  // `index` maps each dialog position to its SaveFilter. With FilterIndex sfText the order is
  // text, project, library and `index` is {3, 1, 2}, so position 0 gives sfText.
  for (int i = sfProject; i <= sfText; ++i)
    if (i != first) {
      ordered.push_back(filters[size_t(i - 1)]);
      index.push_back(i);
    }
  const pel::FileChoice c =
      ui_.ChooseFile(pel::FileDialogKind::Save, "Сохранить проект", ordered, "", folder, name);
  if (c.path.empty()) return {};
  FilterIndex =
      c.filterIndex >= 0 && c.filterIndex < int(index.size()) ? index[size_t(c.filterIndex)] : sfProject;
  std::string path = c.path;
  // A name typed without an extension takes the chosen filter's.
  if (std::filesystem::path(path).filename().string().find('.') == std::string::npos)
    path += kSaveFilterExt[FilterIndex];
  // "plant" with the library filter becomes "plant.qvl", while "plant.v2" is kept as typed.
  DialogFileName = path;
  return path;
}

void TProjectSaver::SaveAs(bool prepared) {
  // ChooseSaveFile has already changed FilterIndex, even when a check below refuses the save.
  const std::string path = ChooseSaveFile();
  if (path.empty()) return;
  kolt::TProject& prj = Current();
  // A text export always prepares again, whatever `prepared` says, and does not change FileName or
  // the recent files.
  if (FilterIndex == sfText) {
    pel::HourglassGuard wait(ui_);
    PrepareProjectForSave();
    SaveProjectAsText(path);
    return;
  }
  if (FilterIndex == sfLibrary) {
    // A library needs exactly one controller, in slot 1, holding a single aggregate.
    if (prj.DeviceCount() != 1 || !prj.Devices[1]) {
      ui_.Ask(pel::MsgKind::Warning, "В библиотечном проекте должен быть только один контроллер", pel::mbOk);
      return;
    }
    if (prj.Devices[1]->LastAgrIndex() != 1) {
      ui_.Ask(pel::MsgKind::Warning, "В библиотечном проекте должен быть только один агрегат", pel::mbOk);
      return;
    }
  }
  prj.FileName = path;
  if (OnFileNameChanged) OnFileNameChanged();
  Save(prepared);
  host_.AddRecentFile(path);
}

void TProjectSaver::SaveAggregateAsLibrary(kolt::TFB* aggregate) {
  // keepIndex stops ChooseSaveFile resetting the library filter. The previous filter comes back on
  // both paths, so the choice made in this dialog is not remembered.
  const int previous = FilterIndex;
  FilterIndex = sfLibrary;
  std::string path;
  try {
    path = ChooseSaveFile(true);
  } catch (...) {
    FilterIndex = previous;
    throw;
  }
  FilterIndex = previous;
  if (path.empty()) return;
  // Offers to save the full project before it is cut down; cancelling leaves everything untouched.
  if (!AskSaveProject()) return;
  ZUL_ASSERT(aggregate != nullptr && kolt::IsAggregate(aggregate));
  auto* agr = static_cast<kolt::TAgr*>(aggregate);
  host_.HideFBPages();
  windows_.StopRun(true);
  kolt::TProject& prj = Current();
  const int dn = agr->DevIndex;
  // Removes the controllers above the aggregate's own, then those below it, each from the top
  // down. The aggregate's controller must end as the only one, in slot 1.
  for (int n = kolt::kMaxDevices; n > dn; --n)
    if (prj.Devices[n]) prj.RemoveDevice(prj.Devices[n]);
  for (int n = dn - 1; n >= 1; --n)
    if (prj.Devices[n]) prj.DeleteDevice(n);
  ZUL_ASSERT(prj.Devices[1] != nullptr && prj.DeviceCount() == 1);
  kolt::TDevice* dev = prj.Devices[1];
  const int an = agr->AgrIndex;
  // Aggregates follow the same order: those after it first, then those before it.
  for (int a = kolt::kMaxAgrs; a > an; --a)
    if (dev->Agrs[a]) dev->DeleteAgr(dev->Agrs[a]);
  for (int a = an - 1; a >= 1; --a)
    if (dev->Agrs[a]) dev->DeleteAgrAt(a);
  // Empty slots below it are no aggregates to delete: the aggregate moves down over them.
  if (const int at = agr->AgrIndex; at != 1) {
    // References to the old slot are redirected before the move; numbering, count and project
    // indexes are then rebuilt.
    dev->ReplaceAgrRefs(at, 1);
    dev->Agrs[1] = agr;
    dev->Agrs[at] = nullptr;
    agr->Renumber(1);
    dev->AgrCount = uint16_t(dev->LastAgrIndex());
    prj.FreeIndexes();
    prj.InitRefs();
  }
  ZUL_ASSERT(agr->AgrIndex == 1 && dev->Agrs[1] == agr);
  dev->Flags = uint16_t((dev->Flags | kolt::fbOnlySU) & ~kolt::fbOnlyNU);
  prj.FileName = path;
  if (OnFileNameChanged) OnFileNameChanged();
  // A full preparation, because AskSaveProject prepared the whole project, not this cut-down one.
  Save(false);
  host_.AddRecentFile(path);
}

}  // namespace designer
