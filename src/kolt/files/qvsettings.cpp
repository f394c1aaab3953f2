#include "kolt/files/qvsettings.h"

#include <cstring>
#include <memory>
#include <vector>

#include "kolt/base/qvbputil.h"
#include "kolt/files/qvfile.h"
#include "kolt/files/settings_writer.h"
#include "kolt/project/device.h"
#include "kolt/project/qvproject.h"
#include "platform/fileio.h"
#include "vante/exceptions.h"
#include "vante/textcase.h"

namespace kolt {

namespace {

bool HasSettings(const TProject& prj) {
  const uint8_t pk = ProgramKind.load(std::memory_order_relaxed);
  if (pk != 1 && pk != 2) return false;
  const std::string& name = prj.FileName;
  const size_t slash = name.rfind('/');
  const size_t dot = name.rfind('.');
  if (dot == std::string::npos || (slash != std::string::npos && dot < slash)) return false;
  return vante::SameText(name.substr(dot), ".QVP");
}

bool FileExists(const std::string& name) {
  platform::FileInfo info;
  return platform::StatPath(name, info) && info.exists;
}

}  // namespace

std::string GetSettingsFileName(const TProject& prj) {
  ZUL_ASSERT(!prj.FileName.empty());
  return ChangeFileExt(prj.FileName, "") + "_Settings.qvs";
}

namespace {

// The settings file's image; false when no controller has settings (nothing is written then).
bool BuildSettingsImage(TProject& prj, TQVMemStream& s) {
  ProjectScope scope(&prj);
  prj.SettingsStamp = SecondsSince1980();
  const int n = prj.DeviceCount();
  uint8_t set[32] = {};
  bool any = false;
  for (int k = 1; k <= n; ++k)
    if (prj.Devices[k]->SaveSettingsPeriod > 0) {
      set[k / 8] |= uint8_t(1u << (k % 8));
      any = true;
    }
  if (!any) return false;
  s.WriteDword(kSettingsMagic);
  s.WriteByte(1);
  s.WriteDword(prj.SettingsStamp);
  s.WriteByte(uint8_t(n));
  s.Write(set, 32);
  const double tep = TepIntervalStart;
  s.Write(&tep, 8);
  for (int k = 1; k <= n; ++k)
    if (prj.Devices[k]->SaveSettingsPeriod > 0) {
      s.WriteDword(prj.Devices[k]->StructCrc);
      s.WriteDword(uint32_t(prj.Devices[k]->QvcCrc32));
    }
  for (int k = 1; k <= n; ++k)
    if (prj.Devices[k]->SaveSettingsPeriod > 0) prj.Devices[k]->SaveSettings(s, prj.SettingsStamp);
  return true;
}

}  // namespace

void SaveSettings(TProject& prj) {
  if (!HasSettings(prj)) return;
  const std::string name = GetSettingsFileName(prj);
  TQVMemStream s;
  const bool any = BuildSettingsImage(prj, s);
  CancelSettingsWrites(name);  // an older snapshot still on its way must not land after this one
  if (any) s.SaveToFileSafe(name);
}

void QueueSettingsSave(TProject& prj) {
  if (!HasSettings(prj)) return;
  TQVMemStream s;
  s.Reserve(prj.SettingsImageSize);  // the last one's size: the image does not grow on the scan thread
  if (!BuildSettingsImage(prj, s)) return;
  prj.SettingsImageSize = s.Size();
  QueueSettingsImage(GetSettingsFileName(prj), s.TakeData());
}

namespace {

// The whole file: it is read and checked before anything of it is applied.
std::vector<uint8_t> ReadWholeFile(const std::string& name) {
  platform::File f = platform::File::Open(name, platform::kFileRead);
  const int64_t size = f.IsOpen() ? f.Size() : -1;
  if (size < 0) throw vante::EInOutError(name + ": " + platform::ErrorText(f.LastError()), f.LastError());
  std::vector<uint8_t> bytes(static_cast<size_t>(size));
  if (size > 0 && f.Read(bytes.data(), bytes.size()) != size)
    throw vante::EInOutError(name + ": " + platform::ErrorText(f.LastError()), f.LastError());
  return bytes;
}

// The text of a failure for the operator: an assertion's text without its source location.
std::string ReasonOf(const std::exception& e) {
  if (const auto* a = dynamic_cast<const vante::EAssertionFailed*>(&e)) return a->Text();
  return e.what();
}

// The marked controllers' settings, applied together: each controller's current settings are kept
// in an undo image before its block is read, and a failure anywhere puts every controller touched so
// far back. A controller block that answers false (its own mismatch) stops the reading; the
// controllers before it keep what they read.
void ApplyControllerBlocks(TProject& prj, TQVMemBuf& f, const uint8_t (&set)[32], int n) {
  TQVMemStream undo;
  std::vector<TDevice*> touched;
  try {
    bool complete = true;
    for (int k = 1; k <= n && k <= kMaxDevices; ++k) {
      if (!(set[k / 8] & (1u << (k % 8)))) continue;
      TDevice* dev = prj.Devices[k];
      ZUL_ASSERT(dev != nullptr);
      ZUL_ASSERT(dev->SaveSettingsPeriod > 0);
      dev->SaveSettings(undo, prj.SettingsStamp);
      touched.push_back(dev);
      if (!dev->LoadSettings(f)) {
        touched.pop_back();  // its block stopped before any value
        complete = false;
        break;
      }
    }
    // A complete file ends with the last controller's block.
    if (complete && f.Position() != f.Size())
      throw EReadError("за последним контроллером в файле есть лишние байты");
  } catch (...) {
    undo.Seek(0);
    for (TDevice* dev : touched) dev->LoadSettings(undo);
    throw;
  }
}

}  // namespace

void LoadSettings(TProject& prj) {
  if (!HasSettings(prj)) return;
  CycleMark mark(&prj);  // the cycle state (SavedTepStart) belongs to this project now
  SavedTepStart = 0;
  prj.SettingsStamp = SecondsSince1980();
  const std::string name = GetSettingsFileName(prj);
  FlushSettingsWrites();  // the latest snapshot lands before it is read
  if (!FileExists(name)) return;
  ProjectScope scope(&prj);
  std::vector<uint8_t> bytes;
  std::unique_ptr<TQVMemBuf> in;
  try {
    bytes = ReadWholeFile(name);
    in = std::make_unique<TQVMemBuf>(bytes.data(), bytes.size());
    TQVMemBuf& f = *in;
    if (f.ReadDword() != kSettingsMagic) {
      ShowError("Неверный формат файла сеттингов " + name);
      vante::Abort();
    }
    const uint8_t version = f.ReadByteValue();
    if (version & 1) {
      const uint32_t stamp = f.ReadDword();
      // Stamps wrap at 2^31 seconds: the age is taken modulo 2^31, and an age of 2^30 or more is a
      // stamp from the future.
      const uint32_t age = (prj.SettingsStamp - stamp) & 0x7FFFFFFF;
      if (age > uint32_t(kSettingsMaxAge) || age >= 0x40000000u) {
        ShowErrorPlain("Файл сеттингов проекта " + prj.GetProjectName() + " устарел или из будущего");
        vante::Abort();
      }
    }
    const int n = f.ReadByteValue();
    uint8_t set[32];
    f.Read(set, 32);
    double tep = 0;
    f.Read(&tep, 8);
    std::string changed;
    for (int k = 1; k <= n && k <= 255; ++k) {
      if (!(set[k / 8] & (1u << (k % 8)))) continue;
      const uint32_t crc = f.ReadDword();
      TDevice* dev = k <= kMaxDevices ? prj.Devices[k] : nullptr;
      if (!dev || dev->StructCrc != crc) {
        ShowError("Поля ФБ несоответствуют файлу сеттингов, вероятно из-за изменений в программах ФБ");
        vante::Abort();
      }
      if (version & 1) {
        const uint32_t qvc = f.ReadDword();
        if (qvc != uint32_t(dev->QvcCrc32)) changed += (changed.empty() ? "" : ", ") + dev->Name;
      }
    }
    if (!changed.empty()) {
      ShowError("Настройки контроллеров " + changed + " изменились, поэтому уставки не могут быть прочитаны");
      vante::Abort();
    }
    ApplyControllerBlocks(prj, f, set, n);
    SavedTepStart = tep;
  } catch (const std::exception& e) {
    const bool abort = dynamic_cast<const vante::EAbort*>(&e) != nullptr;
    try {
      platform::RemoveFile(name);
      // The Part's text, then where the damaged file stopped the reading.
      if (!abort)
        ShowError("Ошибка при загрузке настроек\r\n" + name +
                  (in ? ", смещение " + std::to_string(in->Position()) : std::string()) + ": " + ReasonOf(e));
    } catch (...) {}
  }
}

}  // namespace kolt
