#include "kolt/files/qvsettings.h"

#include <cstring>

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

void LoadSettings(TProject& prj) {
  if (!HasSettings(prj)) return;
  CycleMark mark(&prj);  // the cycle state (SavedTepStart) belongs to this project now
  SavedTepStart = 0;
  prj.SettingsStamp = SecondsSince1980();
  const std::string name = GetSettingsFileName(prj);
  FlushSettingsWrites();  // the latest snapshot lands before it is read
  if (!FileExists(name)) return;
  ProjectScope scope(&prj);
  std::unique_ptr<TQVDiskFile> f;
  try {
    f = std::make_unique<TQVDiskFile>(name, FileMode::Read);
    if (f->ReadDword() != kSettingsMagic) {
      ShowError("Неверный формат файла сеттингов " + name);
      vante::Abort();
    }
    const uint8_t version = f->ReadByteValue();
    if (version & 1) {
      const uint32_t stamp = f->ReadDword();
      // Stamps wrap at 2^31 seconds: the age is taken modulo 2^31, and an age of 2^30 or more is a
      // stamp from the future.
      const uint32_t age = (prj.SettingsStamp - stamp) & 0x7FFFFFFF;
      if (age > uint32_t(kSettingsMaxAge) || age >= 0x40000000u) {
        ShowErrorPlain("Файл сеттингов проекта " + prj.GetProjectName() + " устарел или из будущего");
        vante::Abort();
      }
    }
    const int n = f->ReadByteValue();
    uint8_t set[32];
    f->Read(set, 32);
    double tep = 0;
    f->Read(&tep, 8);
    SavedTepStart = tep;
    std::string changed;
    for (int k = 1; k <= n && k <= 255; ++k) {
      if (!(set[k / 8] & (1u << (k % 8)))) continue;
      const uint32_t crc = f->ReadDword();
      TDevice* dev = k <= kMaxDevices ? prj.Devices[k] : nullptr;
      if (!dev || dev->StructCrc != crc) {
        ShowError("Поля ФБ несоответствуют файлу сеттингов, вероятно из-за изменений в программах ФБ");
        vante::Abort();
      }
      if (version & 1) {
        const uint32_t qvc = f->ReadDword();
        if (qvc != uint32_t(dev->QvcCrc32)) changed += (changed.empty() ? "" : ", ") + dev->Name;
      }
    }
    if (!changed.empty()) {
      ShowError("Настройки контроллеров " + changed + " изменились, поэтому уставки не могут быть прочитаны");
      vante::Abort();
    }
    for (int k = 1; k <= n && k <= kMaxDevices; ++k) {
      if (!(set[k / 8] & (1u << (k % 8)))) continue;
      TDevice* dev = prj.Devices[k];
      ZUL_ASSERT(dev != nullptr);
      ZUL_ASSERT(dev->SaveSettingsPeriod > 0);
      if (!dev->LoadSettings(*f)) break;
    }
    f->Close();
  } catch (const std::exception& e) {
    const bool abort = dynamic_cast<const vante::EAbort*>(&e) != nullptr;
    try {
      if (f) f->CloseErase(false);
      platform::RemoveFile(name);
      if (!abort) ShowError("Ошибка при загрузке настроек");
    } catch (...) {}
  }
}

}  // namespace kolt
