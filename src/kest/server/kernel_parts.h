// The real parts of the server object: the kernel's side (settings, the main project and its
// controllers), the process's command channel, the data cache, the hour archive and the SQL writer.
// The served-block rule is public for its test.
#pragma once

#include <memory>
#include <vector>

#include "kest/server/server_parts.h"

namespace kolt {
class TFB;
class TProject;
}  // namespace kolt

namespace kest {

class TTCPServerDataCache;

// The monitor blocks a SLAVE serves itself, in controller, aggregate and position order: category
// 11, not marked both middle-level-only and lower-level-only, and either on a controller that runs on
// the middle level or served there by its own rule.
std::vector<kolt::TFB*> ServedFBList(kolt::TProject& prj);

class KernelServerProject : public ServerProject {
public:
  std::string AppLine(const char* word) override;
  // False, with a line that says where to set it, when no profile is the default one.
  bool ReadSettings() override;
  ServerModes Modes() const override;
  bool FileExists(const std::string& fileName) override;
  bool LoadProject() override;
  bool ProjectLoaded() override;
  int DeviceCount() override;
  void AttachTags() override;
  void InitTimeFlags() override;
  void ResetCycleDateTime() override;
  double CycleDateTime() override;
  void ResetTepBase() override;
  void ClosePorts() override;
  void ServeDevices(int count) override;
  bool IsLowLevelConnected() override;
  bool RunsWithoutLowLevel() override;
  void LockProject() override;
  void UnlockProject() override;
  void ServeProject() override;
  void BuildServedFBList() override;
  void UpdateModelTime() override;
  void ServeFBList() override;
  void ClearCycleFlags() override;
  void SaveProjectIfRequested() override;
  void GuardStructure(bool on) override;
  void ProfileStart() override;
  void ProfileBook(int id) override;

private:
  std::vector<kolt::TFB*> served_;
};

// Over the process's command object (InitializeCmdServer makes it as the cache needs it); without
// one nothing is announced and nothing was received.
class CommandChannelPart : public ServerChannel {
public:
  bool Announce() override;
  bool AnotherMasterSeen() const override;
  void ClearAnotherMasterSeen() override;
  bool ReceivedFromPriority() const override;
  bool PartnerIsOtherHost() const override;
  std::string OwnHost() const override;
};

// The data cache: as MASTER it serves the workstations (and, in the two-server mode, its SLAVE); a
// single server becomes MASTER the same way and takes no SLAVE. A SLAVE takes over its MASTER's hour
// files once the MASTER's project was accepted; each pass of the main loop clears the cache's
// watchdog and, on a SLAVE, keeps the link to the MASTER.
class DataCachePart : public ServerCache {
public:
  DataCachePart();
  ~DataCachePart() override;
  bool BuildTagTree() override;
  bool InitializeSlaveServer() override;
  void FinalizeSlaveServer() override;
  bool InitializeMasterServer() override;
  void FinalizeMasterServer() override;
  uint8_t Role() const override;
  bool ProjectAccepted() const override;
  void SetProjectAccepted(bool accepted) override;
  bool MasterConnected() const override;
  bool SlaveConnected() const override;
  // The main-loop pass already pinged the MASTER when a ping was due.
  void SendRegularPackage() override {}
  void ClearHangMainLoop() override;

private:
  std::unique_ptr<TTCPServerDataCache> cache_;
};

// The hour archive of the main project; a SLAVE's copy of its MASTER's finished hour goes through the
// share the MASTER announced, on the archive's copy worker. Closing it ends the copies too.
class ArchivePart : public ServerArchive {
public:
  bool Create(int controllerCount) override;
  void Close() override;
  void Collect() override;
  void CopyNewHour(double cycleDateTime) override;
};

class SqlWriterPart : public ServerSql {
public:
  void Start(const std::string& mainDb, const std::string& reserveDb) override;
  void Stop() override;
};

// The parts of the program as built; each Initialize makes a new data cache.
KestParts ProgramParts();

}  // namespace kest
