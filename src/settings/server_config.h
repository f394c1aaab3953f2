// What only the server needs of the settings: the default profile read into one published set of
// settings with a report in the log, the program's own information, the program and computer names,
// the writer of ArcPath and the test whether a database path names another host.
#pragma once

#include <atomic>
#include <cstdint>
#include <memory>
#include <string>

#include "settings/store.h"

namespace settings {

struct ServerSettings {
  int PartnerPort = kDefaultPartnerPort;  // the base port
  std::string PartnerAddres;
  std::string PartnerAddresText;  // as stored (trimmed), before the reverse lookup
  std::string PrjFileName;
  std::string SQLInitStr;
  std::string ReserveSQLDB;
  std::string SysDbFileName;
  int TepInterval = 0;           // seconds
  int32_t TepIntervalTicks = 0;  // the same in ticks of 1/100 s
  bool EnableSimulate = false;
  bool WithoutLowLevel = false;
  bool TwoServers = false;
  bool ImitMode = false;
  bool VeltaImit = false;
  std::string ImitIP;
  std::string AllowedPeers;
  std::string BindAddress;
};

// Reads the default profile (see InitSettingsStore) into a new set of settings, sets the kernel's
// TEP interval, simulation, without-lower-level and imitation switches from it, publishes it and logs
// the settings report (connection-string secrets masked). A base port outside 1-65532 reads as 19020
// and a TEP interval below 0 or beyond 32-bit ticks as 0, each with a level-4 line. Without a default
// profile: a level-4 line, false, and nothing changes. Registry errors propagate, also leaving
// everything as it was.
bool ReadServerSettings();
// The settings the last ReadServerSettings published (defaults before it): a snapshot any thread may
// keep; a later read publishes a new one and never changes this one.
std::shared_ptr<const ServerSettings> CurrentServerSettings();
// Written by ReadServerSettings and by the command channel's arbitration, read by any thread.
extern std::atomic<bool> IsPriorityServer;

struct TAppInfo {
  std::string ProgramName;
  std::string Version;  // always "1.0"
  std::string Date;     // the block system's date, dd-mm-yyyy
  std::string LegalNotice;
  std::string Reserved;  // stays empty
};
// Needs the kernel's tick source (for the block system's date).
void GetAppInfo(TAppInfo& info);

// The running program's file name without folder, cut at its first "." ("kestgui7").
std::string GetProgramName();
// The same rule for any path.
std::string ProgramNameFromPath(const std::string& path);

// The first label of this machine's host name in upper case; "LOCALHOST" when the name cannot be had
// or the label has 16 or more characters.
std::string GetLocalComputerName();

// Writes the trimmed folder as ArcPath of the section.
void WriteArcPath(const std::string& section, const std::string& folder);
// Writes the program's own folder, with a trailing "/", as ArcPath of the section.
void WriteProgramArcPath(const std::string& section);

// A database path names another host: it holds a ":" with something after it, and the text before
// the first ":" is not a single letter (a drive: "C:\db" and "C:/db" stay local). "srv:/var/db/x.fdb",
// "srv:C:\db" and ":x" are remote; "", "x:" and "/var/db" are local.
bool IsRemoteDbPath(const std::string& path);

}  // namespace settings
