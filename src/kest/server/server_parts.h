// What the server object reaches beyond itself, each through a narrow interface the real part
// implements: the data cache (replication with a partner), the command channel, the archive, the SQL
// writer, and the kernel's side (settings, the project and its controllers). Tests put fakes here.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>

#include "kest/exchange/ms_clock.h"

namespace kest {

// Data cache roles.
constexpr uint8_t kRoleNone = 0, kRoleSlave = 2, kRoleMaster = 3;

class ServerCache {
public:
  virtual ~ServerCache() = default;
  virtual bool BuildTagTree() = 0;
  // Looks for a MASTER, connects and compares its project; false when none was found or it differs
  // (ProjectAccepted then tells which).
  virtual bool InitializeSlaveServer() = 0;
  virtual void FinalizeSlaveServer() = 0;
  virtual bool InitializeMasterServer() = 0;
  virtual void FinalizeMasterServer() = 0;
  virtual uint8_t Role() const = 0;
  virtual bool ProjectAccepted() const = 0;
  virtual void SetProjectAccepted(bool accepted) = 0;
  virtual bool MasterConnected() const = 0;
  virtual bool SlaveConnected() const = 0;
  // The ping toward the MASTER.
  virtual void SendRegularPackage() = 0;
  // The main-loop watchdog the cache publishes; every pass of the state machine clears it.
  virtual void ClearHangMainLoop() = 0;
};

class ServerChannel {
public:
  virtual ~ServerChannel() = default;
  virtual bool Announce() = 0;
  virtual bool AnotherMasterSeen() const = 0;
  virtual void ClearAnotherMasterSeen() = 0;
  // The last record received came from a priority server.
  virtual bool ReceivedFromPriority() const = 0;
  // The last record received names a host other than this one.
  virtual bool PartnerIsOtherHost() const = 0;
  virtual std::string OwnHost() const = 0;
};

class ServerArchive {
public:
  virtual ~ServerArchive() = default;
  virtual bool Create(int controllerCount) = 0;
  virtual void Close() = 0;
  // The archive's pass over the project's values (under the project lock).
  virtual void Collect() = 0;
  // A SLAVE's copy of the MASTER's hour file once the cycle date-time entered a new hour; never waits
  // for the copy.
  virtual void CopyNewHour(double cycleDateTime) = 0;
};

class ServerSql {
public:
  virtual ~ServerSql() = default;
  // Creates and starts the writer with the connections named (an empty string: none); raises on
  // failure. The kernel's SQL hook then reaches the writer.
  virtual void Start(const std::string& mainDb, const std::string& reserveDb) = 0;
  // Stops and frees the writer and its connections; clears the hook and the published texts.
  virtual void Stop() = 0;
};

// The modes of the default profile as the last settings read left them.
struct ServerModes {
  bool TwoServers = false;
  bool Priority = false;
  bool WithoutLowLevel = false;
  std::string PrjFileName;
  std::string SQLInitStr;
  std::string ReserveSQLDB;
};

class ServerProject {
public:
  virtual ~ServerProject() = default;
  // "Запуск" / "Останов" with the program's name, version, date and legal notice.
  virtual std::string AppLine(const char* word) = 0;
  virtual bool ReadSettings() = 0;
  virtual ServerModes Modes() const = 0;
  virtual bool FileExists(const std::string& fileName) = 0;
  virtual bool LoadProject() = 0;
  virtual bool ProjectLoaded() = 0;
  virtual int DeviceCount() = 0;
  virtual void AttachTags() = 0;
  virtual void InitTimeFlags() = 0;
  // The cycle date-time := the kernel's now.
  virtual void ResetCycleDateTime() = 0;
  virtual double CycleDateTime() = 0;
  // Without SQL: the TEP interval base := the start of the interval holding now.
  virtual void ResetTepBase() = 0;
  virtual void ClosePorts() = 0;
  // The controller search: the link and architecture steps of controllers 1..count.
  virtual void ServeDevices(int count) = 0;
  virtual bool IsLowLevelConnected() = 0;
  virtual bool RunsWithoutLowLevel() = 0;
  // The project lock around each scan.
  virtual void LockProject() = 0;
  virtual void UnlockProject() = 0;
  virtual void ServeProject() = 0;
  virtual void BuildServedFBList() = 0;
  virtual void UpdateModelTime() = 0;
  virtual void ServeFBList() = 0;
  virtual void ClearCycleFlags() = 0;
  virtual void SaveProjectIfRequested() = 0;
  // A running server takes no structure edits: on, the kernel's structure-change hook asserts.
  virtual void GuardStructure(bool on) = 0;
  // Profiling of the scan: the start and a booking under a pseudo block.
  virtual void ProfileStart() {}
  virtual void ProfileBook(int) {}
};

struct KestParts {
  std::shared_ptr<ServerProject> Project;
  // A new data cache for each Initialize.
  std::function<std::unique_ptr<ServerCache>()> MakeCache;
  std::shared_ptr<ServerChannel> Channel;
  std::shared_ptr<ServerArchive> Archive;
  std::shared_ptr<ServerSql> Sql;
  MsClock Clock = MonotonicMs;
  // Long passes go here (the kernel's plain error display by default).
  std::function<void(const std::string&)> ReportLongScan;
  // Every pass's length in ms, on the scan thread (the benchmark's histogram); empty by default.
  std::function<void(int32_t)> OnScanPass;
};

}  // namespace kest
