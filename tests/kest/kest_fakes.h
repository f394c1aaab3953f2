// Fakes of the server object's parts, driven by the test: a hand clock, the project side, the data
// cache (its state outlives each cache the object makes), the command channel, archive and SQL.
#pragma once

#include <atomic>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "kest/server/kest_server.h"

namespace kest_test {

// FakeProject answers each query from a field the test sets and counts each action in a counter,
// so a test steers the server object by editing fields and checks it by reading counts.
struct FakeProject : kest::ServerProject {
  // Modes() hands this value back unchanged on every call, so a test that edits it changes what
  // the next read sees.
  kest::ServerModes modes{false, false, false, "demo.qvp", "", ""};
  bool fileExists = true, loadOk = true, lowLevel = false, withoutLow = false;
  int devices = 1, serveDevices = 0, serveProject = 0, serveFBList = 0, closePorts = 0, built = 0;
  int lowChecks = 0, saves = 0, locks = 0, unlocks = 0, loads = 0;
  bool guarded = false;
  std::string AppLine(const char* word) override { return std::string(word) + " kestgui7"; }
  bool ReadSettings() override { return true; }
  kest::ServerModes Modes() const override { return modes; }
  bool FileExists(const std::string&) override { return fileExists; }
  // Each call is counted in loads whatever the outcome. ProjectLoaded answers the same loadOk, so
  // a failed load also reads as not loaded afterwards.
  bool LoadProject() override {
    ++loads;
    return loadOk;
  }
  bool ProjectLoaded() override { return loadOk; }
  int DeviceCount() override { return devices; }
  void AttachTags() override {}
  void InitTimeFlags() override {}
  void ResetCycleDateTime() override {}
  double CycleDateTime() override { return 45000.5; }
  void ResetTepBase() override {}
  void ClosePorts() override { ++closePorts; }
  void ServeDevices(int) override { ++serveDevices; }
  // Counts every check in lowChecks, so a test can tell how often the server polled the low level,
  // not only what it was told.
  bool IsLowLevelConnected() override {
    ++lowChecks;
    return lowLevel;
  }
  bool RunsWithoutLowLevel() override { return withoutLow; }
  void LockProject() override { ++locks; }
  void UnlockProject() override { ++unlocks; }
  void ServeProject() override { ++serveProject; }
  void BuildServedFBList() override { ++built; }
  void UpdateModelTime() override {}
  void ServeFBList() override { ++serveFBList; }
  void ClearCycleFlags() override {}
  void SaveProjectIfRequested() override { ++saves; }
  // Only the last setting is kept: true then false leaves guarded false.
  void GuardStructure(bool on) override { guarded = on; }
};

// CacheState is shared through a shared_ptr by every FakeCache one FakeParts makes, so flags,
// counters and role outlive each cache the server object destroys and rebuilds.
struct CacheState {
  bool rejectProject = false, slaveInit = false, masterInit = true, accepted = true, masterConnected = true,
       slaveConnected = false;
  int made = 0, finalSlave = 0, finalMaster = 0, pings = 0;
  uint8_t role = kest::kRoleNone;
  // This is the only atomic field of CacheState, so a test may poll the count of slave tries while
  // another thread increments it.
  std::atomic<int> slaveTries{0};
};

struct FakeCache : kest::ServerCache {
  // Each construction adds one to made, so a test can count how many caches the server object
  // built.
  explicit FakeCache(std::shared_ptr<CacheState> st) : s(std::move(st)) { ++s->made; }
  // A destroyed cache resets the shared role to none, so the next cache starts without the old
  // role.
  ~FakeCache() override { s->role = kest::kRoleNone; }
  bool BuildTagTree() override { return true; }
  // Every try is counted. With rejectProject the project is marked not accepted, and nothing here
  // sets it back. The role becomes slave only when slaveInit holds, and the result is slaveInit.
  bool InitializeSlaveServer() override {
    ++s->slaveTries;
    if (s->rejectProject) s->accepted = false;
    if (s->slaveInit) s->role = kest::kRoleSlave;
    return s->slaveInit;
  }
  void FinalizeSlaveServer() override { ++s->finalSlave; }
  // On failure the role is left as it was; on success it becomes master.
  bool InitializeMasterServer() override {
    if (s->masterInit) s->role = kest::kRoleMaster;
    return s->masterInit;
  }
  void FinalizeMasterServer() override { ++s->finalMaster; }
  uint8_t Role() const override { return s->role; }
  bool ProjectAccepted() const override { return s->accepted; }
  void SetProjectAccepted(bool a) override { s->accepted = a; }
  bool MasterConnected() const override { return s->masterConnected; }
  bool SlaveConnected() const override { return s->slaveConnected; }
  void SendRegularPackage() override { ++s->pings; }
  void ClearHangMainLoop() override {}
  std::shared_ptr<CacheState> s;
};

// Announce always succeeds and only counts. The another-master flag is set by the test and cleared
// by the server through ClearAnotherMasterSeen.
struct FakeChannel : kest::ServerChannel {
  int announces = 0;
  bool anotherMaster = false, fromPriority = false, otherHost = true;
  bool Announce() override {
    ++announces;
    return true;
  }
  bool AnotherMasterSeen() const override { return anotherMaster; }
  void ClearAnotherMasterSeen() override { anotherMaster = false; }
  bool ReceivedFromPriority() const override { return fromPriority; }
  bool PartnerIsOtherHost() const override { return otherHost; }
  std::string OwnHost() const override { return "KILN1"; }
};

struct FakeArchive : kest::ServerArchive {
  int created = 0, closed = 0, collected = 0, copies = 0;
  bool Create(int) override {
    ++created;
    return true;
  }
  void Close() override { ++closed; }
  void Collect() override { ++collected; }
  void CopyNewHour(double) override { ++copies; }
};

struct FakeSql : kest::ServerSql {
  int started = 0, stopped = 0;
  void Start(const std::string&, const std::string&) override { ++started; }
  void Stop() override { ++stopped; }
};

// FakeParts holds one of each fake. Parts() hands out copies of the same pointers, so the test
// keeps reading and steering them while the server object runs.
struct FakeParts {
  std::shared_ptr<FakeProject> project = std::make_shared<FakeProject>();
  std::shared_ptr<CacheState> cache = std::make_shared<CacheState>();
  std::shared_ptr<FakeChannel> channel = std::make_shared<FakeChannel>();
  std::shared_ptr<FakeArchive> archive = std::make_shared<FakeArchive>();
  std::shared_ptr<FakeSql> sql = std::make_shared<FakeSql>();
  // The hand clock starts at 1 000 000 ms. It is atomic, so the test can advance it while server
  // threads read it through Clock.
  std::shared_ptr<std::atomic<int64_t>> now = std::make_shared<std::atomic<int64_t>>(1000000);
  std::mutex longLock;
  std::vector<std::string> longScans;
  // Returns a copy taken under the lock, because ReportLongScan may append from another thread.
  std::vector<std::string> LongScans() {
    std::lock_guard g(longLock);
    return longScans;
  }

  kest::KestParts Parts() {
    kest::KestParts p;
    p.Project = project;
    auto st = cache;
    // The lambda captures the shared state, not this, so each call makes a fresh FakeCache over
    // the same CacheState.
    p.MakeCache = [st] { return std::make_unique<FakeCache>(st); };
    p.Channel = channel;
    p.Archive = archive;
    p.Sql = sql;
    auto clock = now;
    p.Clock = [clock] { return clock->load(); };
    // This lambda captures this, so the FakeParts must outlive the KestParts it returned and every
    // copy of it.
    p.ReportLongScan = [this](const std::string& t) {
      std::lock_guard g(longLock);
      longScans.push_back(t);
    };
    return p;
  }
};

}  // namespace kest_test
