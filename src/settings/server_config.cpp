/*
 * Turns the default profile into the server's running configuration, and answers a few questions
 * about the program and host. ReadServerSettings reads every value of the section into a fresh
 * ServerSettings and corrects an out-of-range port or TEP interval. Only after that does it push
 * the switches into the kernel, set IsPriorityServer and swap the published pointer under
 * gPublishLock, so a read that throws leaves the old state whole. CurrentServerSettings hands out
 * that pointer, and SettingsReport plus one more line describe the new set in the log. The
 * remaining functions derive the program name, the computer name, the ArcPath value and whether a
 * database path is remote.
 */
#include "settings/server_config.h"

#include <cstdio>
#include <limits>
#include <mutex>

#include "kolt/base/versioninfo.h"
#include "kolt/block/fbtypes.h"
#include "kolt/project/qvproject.h"
#include "kolt/time/qvtimer.h"
#include "platform/hostlookup.h"
#include "platform/registry.h"
#include "platform/userdirs.h"
#include "settings/adoparams.h"
#include "vante/datetime.h"
#include "vante/log.h"

namespace settings {

// Kept outside ServerSettings because it can change after publication, while a published snapshot
// is const.
std::atomic<bool> IsPriorityServer{false};

namespace {

// Guards only the pointer swap and copy; a published set is never modified, so readers need no
// lock once they hold it.
std::mutex gPublishLock;
// Starts as a default-constructed set, so CurrentServerSettings never returns null, even before
// the first read.
std::shared_ptr<const ServerSettings> gPublished = std::make_shared<const ServerSettings>();

// Index 1 of kBoolTexts is the "on" text and index 0 the "off" text.
const char* OnOff(bool v) { return kBoolTexts[v ? 1 : 0]; }

// The SQL connection string passes through MaskConnectionSecrets, so its secrets never reach the
// log. Priority is a parameter because it is not a field of ServerSettings.
std::string SettingsReport(const std::string& prjName, const ServerSettings& s, bool priority) {
  std::string r = "Инициализация среднего уровня: \r\n";
  r += "Проект по умолчанию : '" + prjName + "'\r\n";
  r += "Базовый порт : " + std::to_string(s.PartnerPort) + "\r\n";
  r += "Адрес партнера : " + s.PartnerAddres + "\r\n";
  r += std::string("Приоритетный сервер : ") + OnOff(priority) + "\r\n";
  r += "Файл проекта : '" + s.PrjFileName + "'\r\n";
  r += "Строка соединения с основной SQL БД : '" + MaskConnectionSecrets(s.SQLInitStr) + "'\r\n";
  r += "Интервал записи ТЭП : " + std::to_string(s.TepInterval) + "\r\n";
  r += std::string("Внутрення имитация : ") + OnOff(s.EnableSimulate) + "\r\n";
  r += std::string("Выполнять все на СУ : ") + OnOff(s.WithoutLowLevel) + "\r\n";
  r += std::string("Двухсерверный вариант : ") + OnOff(s.TwoServers) + "\r\n";
  r += std::string("Внешняя имитация : ") + OnOff(s.ImitMode) + "\r\n";
  r += "IP-адрес для внешней имитации : " + s.ImitIP + "\r\n";
  return r;
}

// Only a-z change; every other byte, non-ASCII included, passes through, so the result does not
// depend on the locale.
std::string AsciiUpper(std::string s) {
  for (char& c : s)
    if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
  return s;
}

// Used by IsRemoteDbPath to recognise a drive letter.
bool IsAsciiLetter(char c) { return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z'); }

}  // namespace

bool ReadServerSettings() {
  const std::string section = DefaultSection();
  // No default profile: the function returns before anything is read, so the kernel keeps its
  // current switches.
  if (section.empty()) {
    vante::Log("Не задан проект по умолчанию.", 4);
    return false;
  }
  // All reads go into this private object; an exception from any registry read below leaves the
  // kernel and the published set untouched.
  auto s = std::make_shared<ServerSettings>();
  s->PartnerPort = ReadPartnerPort(section);
  // A missing or unparsable value already reads as the default; this catches stored numbers such
  // as 0 or 70000, which are logged and replaced.
  if (s->PartnerPort < 1 || s->PartnerPort > 65532) {
    vante::LogFmt(4, "Базовый порт %d вне допустимых пределов 1-65532: принят %d.", s->PartnerPort,
                  kDefaultPartnerPort);
    s->PartnerPort = kDefaultPartnerPort;
  }
  s->PartnerAddres = ReadPartnerAddres(section);
  s->PartnerAddresText = ReadPartnerAddresText(section);
  // Held in a local and stored into IsPriorityServer only after every read has succeeded.
  const bool priority = ReadIsPriorityServer(section);
  s->PrjFileName = ReadPrjFileName(section);
  s->SQLInitStr = ReadSQLInitStr(section);
  s->ReserveSQLDB = ReadReserveSQLDB(section);
  s->SysDbFileName = ReadSysDbFileName(section);
  s->TepInterval = ReadTepInterval(section);
  // Computed in 64 bits so the multiply cannot overflow. 30 s gives 3000 ticks, while 30000000 s
  // gives 3000000000, which is beyond int32, so the interval becomes 0 and TepIntervalTicks keeps
  // its default 0.
  const int64_t ticks = int64_t(s->TepInterval) * 100;
  if (ticks < 0 || ticks > std::numeric_limits<int32_t>::max()) {
    vante::LogFmt(4, "Интервал записи ТЭП %d с вне допустимых пределов: принят 0.", s->TepInterval);
    s->TepInterval = 0;
  } else {
    s->TepIntervalTicks = static_cast<int32_t>(ticks);
  }
  s->EnableSimulate = ReadEnableSimulate(section);
  s->WithoutLowLevel = ReadWithoutLowLevel(section);
  s->TwoServers = ReadTwoServers(section);
  s->ImitMode = ReadImitMode(section);
  s->VeltaImit = ReadVeltaImit(section);
  s->ImitIP = ReadImitIP(section);
  s->AllowedPeers = ReadAllowedPeers(section);
  s->BindAddress = ReadBindAddress(section);

  // Everything read: only now does anything change.
  kolt::TepInterval = s->TepInterval;
  // The kernel flags take 1 or 0, not bool.
  kolt::SimulationEnabled.store(s->EnableSimulate ? 1 : 0);
  kolt::SetAllOnSU(s->WithoutLowLevel);
  kolt::ExternalImitation.store(s->ImitMode ? 1 : 0);
  kolt::UseVelta.store(s->VeltaImit ? 1 : 0);
  kolt::SetImitIP(s->ImitIP);
  IsPriorityServer.store(priority);
  {
    std::lock_guard<std::mutex> g(gPublishLock);
    // Only the pointer is replaced; holders of the previous snapshot keep it alive until they
    // release it.
    gPublished = s;
  }

  // Logged after publishing, so the report shows the set now in force.
  vante::Log(SettingsReport(DefaultPrjName(), *s, priority), 2);
  // AllowedPeers and BindAddress are not in SettingsReport; an empty bind address is shown as all
  // interfaces.
  vante::Log("Допущенные узлы : '" + s->AllowedPeers + "'; адрес привязки : " +
                 (s->BindAddress.empty() ? std::string("все интерфейсы") : "'" + s->BindAddress + "'"),
             2);
  return true;
}

std::shared_ptr<const ServerSettings> CurrentServerSettings() {
  // The shared pointer is copied under the lock, so its count is raised before a concurrent swap
  // could drop the old set.
  std::lock_guard<std::mutex> g(gPublishLock);
  return gPublished;
}

void GetAppInfo(TAppInfo& info) {
  info.ProgramName = GetProgramName();
  info.Version = "1.0";
  const vante::DateParts d = vante::DecodeDateTime(kolt::GetFBDateTime());
  char buf[32];
  // Zero-padded day-month-year; the buffer is far larger than the ten characters needed.
  std::snprintf(buf, sizeof buf, "%02d-%02d-%04d", d.day, d.month, d.year);
  info.Date = buf;
  // The legal text comes from the version information of the running executable.
  info.LegalNotice = kolt::TVersionInfo(kolt::OwnExecutablePath()).LegalText();
  info.Reserved.clear();
}

// Only "/" counts as a separator. Example: "/opt/kest/kestgui7.bin" gives "kestgui7", and a path
// without "/" is taken whole.
std::string ProgramNameFromPath(const std::string& path) {
  const size_t slash = path.rfind('/');
  std::string name = slash == std::string::npos ? path : path.substr(slash + 1);
  // Searching the file name and not the whole path keeps dots in folder names from cutting it.
  const size_t dot = name.find('.');
  if (dot != std::string::npos) name.erase(dot);
  return name;
}

std::string GetProgramName() { return ProgramNameFromPath(platform::ProgramPath()); }

std::string GetLocalComputerName() {
  const std::string host = platform::LocalHostName();
  // With no dot, find returns npos and substr keeps the whole name. Example: "plant-srv.local"
  // gives "PLANT-SRV".
  const std::string label = host.substr(0, host.find('.'));
  // An empty label covers a failed lookup as well as a name starting with ".".
  if (label.empty() || label.size() >= 16) return "LOCALHOST";
  return AsciiUpper(label);
}

void WriteArcPath(const std::string& section, const std::string& folder) {
  // Create makes the section key when it is missing.
  platform::RegistryKey::Create(platform::Hive::LocalMachine, section)
      .WriteString("ArcPath", TrimBlanks(folder));
}

void WriteProgramArcPath(const std::string& section) {
  std::string folder = platform::ProgramFolder();
  // Example: "/opt/kest" becomes "/opt/kest/"; a folder already ending in "/" is left as it is.
  if (folder.empty() || folder.back() != '/') folder += '/';
  WriteArcPath(section, folder);
}

bool IsRemoteDbPath(const std::string& path) {
  const size_t colon = path.find(':');
  // No colon, or a colon as the last character as in "x:", means the path is local.
  if (colon == std::string::npos || colon + 1 == path.size()) return false;
  // A colon at index 1 after a single letter is a drive, as in "C:\db". Any other prefix names a
  // host, including the empty one in ":x" and the digit in "1:x".
  return !(colon == 1 && IsAsciiLetter(path[0]));
}

}  // namespace settings
