#include "kest/archive/arc_copy.h"

#include <atomic>
#include <filesystem>
#include <system_error>

#include "kest/archive/arc_fields.h"
#include "kest/archive/arc_utils.h"
#include "platform/userdirs.h"
#include "settings/server_config.h"
#include "vante/log.h"
#include "vante/misc.h"

namespace kest {

namespace fs = std::filesystem;

namespace {

std::atomic<double> gLastCopiedHour{0};

bool HostChar(char c) {
  return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-' || c == '_' ||
         c == '.';
}

// The start of the hour before the one that starts at t (or contains it).
double PreviousHour(double t) { return vante::GetHourFromTime(vante::GetHourFromTime(t) - 0.5 / 24); }

std::string HourPath(const std::string& root, bool create, double time) {
  const std::string folder = GetArcPath(root, create, time);
  const std::string name = GetArcName(time);
  return folder.empty() || name.empty() ? std::string() : folder + name;
}

}  // namespace

std::string MapSharePath(std::string_view sharePath, std::string_view mountRoot) {
  if (mountRoot.empty() || !sharePath.starts_with("\\\\")) return {};
  std::string_view host = sharePath.substr(2);
  host = host.substr(0, host.find('\\'));
  if (host.empty() || host == "." || host == "..") return {};
  for (char c : host)
    if (!HostChar(c)) return {};
  std::string out;
  for (size_t at = 0; at < mountRoot.size();) {
    if (mountRoot.substr(at).starts_with("%HOST%")) {
      out += host;
      at += 6;
    } else {
      out += mountRoot[at++];
    }
  }
  if (out.back() != '/') out += '/';
  return out;
}

bool CopyHourArchive(const ArcCopyPlaces& places, bool forced, double time) {
  if (places.MasterRoot.empty()) return false;
  const std::string source = HourPath(places.MasterRoot, false, time);
  std::error_code ec;
  if (source.empty() || !fs::is_regular_file(source, ec)) return false;
  const std::string dest = HourPath(places.OwnRoot, true, time);
  if (dest.empty()) return false;
  if (!places.Writing.empty() && fs::equivalent(dest, places.Writing, ec)) {
    vante::Log("Часовой архив " + dest + " сейчас записывается; он будет заменён при смене часа.", 2);
    return false;
  }
  if (!forced && fs::exists(dest, ec)) {
    const auto destTime = fs::last_write_time(dest, ec);
    const auto sourceTime = ec ? fs::file_time_type::min() : fs::last_write_time(source, ec);
    if (!ec && destTime >= sourceTime) return false;
  }
  const std::string temp = dest + ".copy";
  ec.clear();
  if (fs::copy_file(source, temp, fs::copy_options::overwrite_existing, ec)) fs::rename(temp, dest, ec);
  if (ec) {
    std::error_code ignored;
    fs::remove(temp, ignored);
    vante::LogFmt(4, "Ошибка (%s) при копировании часового архива (%s).", ec.message().c_str(),
                  source.c_str());
    return false;
  }
  vante::LogFmt(2, "Скопирован часовой архив (%s).", source.c_str());
  return true;
}

double LastCopiedHour() { return gLastCopiedHour.load(); }
void SetLastCopiedHour(double hourStart) { gLastCopiedHour.store(hourStart); }

void MergeArchive(const ArcCopyPlaces& places, int hours, double now) {
  try {
    const double current = vante::GetHourFromTime(now);
    SetLastCopiedHour(current);
    double t = PreviousHour(current);
    for (int i = 0; i < hours; ++i, t = PreviousHour(t)) {
      try {
        CopyHourArchive(places, false, t);
      } catch (const std::exception&) {}
    }
    CopyHourArchive(places, true, current);
  } catch (const std::exception& e) {
    vante::Log(std::string("MergeArchive: ") + e.what(), 4);
  }
}

bool NewHourReady(const ArcCopyPlaces& places, double now, double lastCopiedHour) {
  if (places.MasterRoot.empty() || vante::GetHourFromTime(now) <= vante::GetHourFromTime(lastCopiedHour))
    return false;
  std::error_code ec;
  const std::string master = HourPath(places.MasterRoot, false, now);
  const std::string own = HourPath(places.OwnRoot, false, now);
  return !master.empty() && !own.empty() && fs::is_regular_file(master, ec) && fs::is_regular_file(own, ec);
}

bool CopyFinishedHour(const ArcCopyPlaces& places, double now) {
  const double last = LastCopiedHour();
  if (!NewHourReady(places, now, last)) return false;
  const bool copied = CopyHourArchive(places, true, last);
  SetLastCopiedHour(vante::GetHourFromTime(now));
  return copied;
}

ArcCopyPlaces CurrentCopyPlaces(std::string_view sharePath) {
  ArcCopyPlaces p;
  const auto settings = settings::CurrentServerSettings();
  if (settings) p.MasterRoot = MapSharePath(sharePath, settings->ShareMountRoot);
  if (TArcWriteDataList* list = ArcWriteDataList()) {
    p.OwnRoot = list->Writer().Root();
    p.Writing = list->Writer().CurrentFile();
  } else {
    p.OwnRoot = platform::ProgramFolder() + "/";
  }
  return p;
}

bool TakeOverMasterArchive(std::string_view sharePath, double now, int hours) {
  const ArcCopyPlaces places = CurrentCopyPlaces(sharePath);
  if (places.MasterRoot.empty()) {
    vante::Log("Копирование часовых архивов MASTER-сервера выключено (ShareMountRoot не задан).", 3);
    return false;
  }
  std::error_code ec;
  if (!fs::is_directory(places.MasterRoot, ec)) {
    const std::string why =
        ec ? ec.message() : std::make_error_code(std::errc::no_such_file_or_directory).message();
    vante::LogFmt(4, "Не найден ресурс %s на MASTER-сервере (%s).", places.MasterRoot.c_str(), why.c_str());
    return false;
  }
  MergeArchive(places, hours, now);
  return true;
}

}  // namespace kest
