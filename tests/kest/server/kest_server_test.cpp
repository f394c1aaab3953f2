// The server object's state machine on a hand clock with fakes of its parts, and its scan statistics.
#include "kest/server/kest_server.h"

#include <chrono>
#include <thread>

#include "kest/kest_fakes.h"
#include "kest/server_fixture.h"
#include "kolt/base/qvbputil.h"

namespace kest_test {
namespace {

// Texts the tests count with CountLines at the level they are logged at; each must match the
// server's text exactly.
constexpr const char* kNoMaster = "MASTER-сервер НЕ обнаружен, становимся MASTER-сервером.";
constexpr const char* kLinkFailed = "Не удалось установить соединение с нижним уровнем.";
constexpr const char* kLinkFailedTwo =
    "Не удалось установить соединение с нижним уровнем, MASTER-сервер не может быть инициализирован.";
constexpr const char* kLinkSet = "Установлено соединение с нижним уровнем.";
constexpr const char* kLinkBack = "Восстановлено соединение с нижним уровнем.";
constexpr const char* kLinkLost = "Потеряно соединение с нижним уровнем.";
constexpr const char* kToSlave = "Передаем управление SLAVE-серверу.";
constexpr const char* kPrioritySlave = "Обнаружен приоритетный SLAVE-сервер, передаем ему управление.";
constexpr const char* kTwoMasters =
    "Обнаружено два MASTER-сервера. Рестартуем этот сервер, поскольку он НЕ ПРИОРИТЕТНЫЙ.";

// FakeParts supplies the server's parts and the hand clock f.now. TearDown clears the two global
// hooks, which capture the test bodies' locals, and destroys the server before the fixture's own
// teardown.
class KestStateTest : public ServerFixture {
protected:
  void TearDown() override {
    kest::ServerStopHook = nullptr;
    kest::ServerTextHook = nullptr;
    kest_.reset();
    ServerFixture::TearDown();
  }
  // Replaces any earlier server, so a test that loops can call Ready again.
  kest::TKest& Make() {
    kest_ = std::make_unique<kest::TKest>(f.Parts());
    return *kest_;
  }
  // Made and initialized: state 0.
  kest::TKest& Ready() {
    Make();
    EXPECT_TRUE(kest_->Initialize());
    EXPECT_EQ(kest_->State(), kest::kStateInit);
    return *kest_;
  }
  // One MainLoop call per pass; the hand clock moves only through Advance.
  void Pass(int n = 1) {
    for (int i = 0; i < n; ++i) kest_->MainLoop();
  }
  void Advance(int64_t ms) { *f.now += ms; }
  // Single server or two, up to state 3 with the lower level answering.
  void ToMaster() {
    f.project->lowLevel = true;
    Ready();
    f.cache->slaveInit = false;
    // A single server needs one pass to reach the search; two servers need 3 failed MASTER
    // searches with priority or 10 without. slaveInit false keeps the server from becoming a
    // SLAVE, and the lower level answering lets two more passes reach MASTER.
    Pass(f.project->modes.TwoServers ? (f.project->modes.Priority ? 3 : 10) : 1);
    ASSERT_EQ(kest_->State(), kest::kStateSearch);
    Pass(2);
    ASSERT_EQ(kest_->State(), kest::kStateMaster);
  }
  void TwoServers(bool priority) {
    f.project->modes.TwoServers = true;
    f.project->modes.Priority = priority;
  }

  FakeParts f;
  std::unique_ptr<kest::TKest> kest_;
};

TEST_F(KestStateTest, SingleServerSearchesControllersAtOnce) {
  Ready();
  Pass();
  EXPECT_EQ(kest_->State(), kest::kStateSearch);
  // Initialize logs this text once, at level 2.
  EXPECT_EQ(CountLines(2, "Инициализация сервера."), 1);
}

// The log is not cleared between the two rounds, so the counts add up: 0 then 1 in the priority
// round, 1 then 2 in the other. The text is written once each time the server stops searching for
// a MASTER.
TEST_F(KestStateTest, BecomesMasterAfterTheThirdOrTenthFailedSearch) {
  for (bool priority : {true, false}) {
    SCOPED_TRACE(priority);
    TwoServers(priority);
    Ready();
    const int tries = priority ? 3 : 10;
    Pass(tries - 1);
    EXPECT_EQ(kest_->State(), kest::kStateInit);
    EXPECT_EQ(CountLines(2, kNoMaster), priority ? 0 : 1);
    Pass();
    EXPECT_EQ(kest_->State(), kest::kStateSearch);
    EXPECT_EQ(CountLines(2, kNoMaster), priority ? 1 : 2);
  }
}

// A MASTER with a different project calls the stop hook once per pass, 5 calls for 5 passes, and
// the server never goes on to search controllers.
TEST_F(KestStateTest, DifferingMasterProjectCallsTheStopHookAndStaysInInit) {
  TwoServers(true);
  f.cache->rejectProject = true;
  int stops = 0;
  kest::ServerStopHook = [&](kest::TKest*) { ++stops; };
  Ready();
  Pass(5);
  EXPECT_EQ(stops, 5);
  EXPECT_EQ(kest_->State(), kest::kStateInit);
  EXPECT_EQ(CountLines(2, kNoMaster), 0);
}

// The lower level never answers. With the link wait begun at the search's first pass, 3000 ms
// still waits and 3001 ms gives up, and the next pass makes the server MASTER with SQL and the
// archive started.
TEST_F(KestStateTest, SingleServerGivesUpTheLinkWaitThenBecomesMaster) {
  Ready();
  Pass(2);  // to 1, first pass of the search
  EXPECT_EQ(f.project->serveDevices, 1);
  Advance(3000);
  Pass();
  EXPECT_EQ(f.project->serveDevices, 2);  // still waiting at exactly 3000 ms
  EXPECT_EQ(kest_->State(), kest::kStateSearch);
  Advance(1);
  Pass();
  EXPECT_EQ(CountLines(4, kLinkFailed), 1);
  EXPECT_EQ(kest_->State(), kest::kStateSearch);
  Pass();
  EXPECT_EQ(kest_->State(), kest::kStateMaster);
  EXPECT_EQ(CountLines(4, kLinkFailed), 1);
  EXPECT_EQ(f.sql->started, 1);
  EXPECT_EQ(f.archive->created, 1);
  EXPECT_EQ(CountLines(2, "MASTER-сервер успешно инициализирован."), 1);
  // The first answer after the give-up is a link set up, not restored.
  f.project->lowLevel = true;
  // Another check interval passes before the lower level is checked again.
  Advance(3001);
  Pass();
  EXPECT_EQ(CountLines(2, kLinkSet), 1);
  EXPECT_EQ(CountLines(2, kLinkBack), 0);
  EXPECT_EQ(CountLines(4, kLinkLost), 0);
}

// With two servers, giving up the link wait sends the server back to state 0 and finalizes it as
// MASTER once.
TEST_F(KestStateTest, TwoServersWithoutLinkReturnToInit) {
  TwoServers(true);
  Ready();
  Pass(4);  // three failed searches, then the search's first pass
  Advance(3001);
  Pass();
  EXPECT_EQ(kest_->State(), kest::kStateInit);
  EXPECT_EQ(CountLines(4, kLinkFailedTwo), 1);
  EXPECT_EQ(f.cache->finalMaster, 1);
}

// The first failed check only logs the loss. The second, with a SLAVE connected, hands over, with
// a delay of 20000 ms for the priority server and 6000 ms otherwise. The counts add up over both
// rounds.
TEST_F(KestStateTest, LostLinkWithSlaveHandsOverAfterTwoChecks) {
  for (bool priority : {true, false}) {
    SCOPED_TRACE(priority);
    TwoServers(priority);
    f.cache->slaveConnected = false;
    ToMaster();
    f.project->lowLevel = false;
    Advance(3001);
    Pass();
    EXPECT_EQ(kest_->State(), kest::kStateMaster);
    EXPECT_EQ(CountLines(4, kLinkLost), priority ? 1 : 2);
    f.cache->slaveConnected = true;
    Advance(3001);
    Pass();
    EXPECT_EQ(kest_->State(), kest::kStateRestart);
    EXPECT_EQ(kest_->RestartDelay(), priority ? 20000u : 6000u);
    EXPECT_EQ(CountLines(3, kToSlave), priority ? 1 : 2);
  }
}

// Without a SLAVE the loss is logged once over three failed checks; the project is served on each
// pass and every project lock is released.
TEST_F(KestStateTest, LostLinkWithoutSlaveIsLoggedOnceAndServingGoesOn) {
  ToMaster();
  f.project->lowLevel = false;
  const int served = f.project->serveProject;
  for (int i = 0; i < 3; ++i) {
    Advance(3001);
    Pass();
  }
  EXPECT_EQ(kest_->State(), kest::kStateMaster);
  EXPECT_EQ(CountLines(4, kLinkLost), 1);
  EXPECT_EQ(f.project->serveProject, served + 3);
  EXPECT_EQ(f.project->locks, f.project->unlocks);
  f.project->lowLevel = true;
  Advance(3001);
  Pass();
  EXPECT_EQ(CountLines(2, kLinkBack), 1);
}

// Without priority, a SLAVE that connects takes over at the next pass, after a 6000 ms delay.
TEST_F(KestStateTest, NonPriorityMasterHandsOverToAConnectingSlave) {
  TwoServers(false);
  ToMaster();
  f.cache->slaveConnected = true;
  Pass();
  EXPECT_EQ(kest_->State(), kest::kStateRestart);
  EXPECT_EQ(kest_->RestartDelay(), 6000u);
  EXPECT_EQ(CountLines(3, kPrioritySlave), 1);
}

// Once its SLAVE is connected, a priority MASTER sends no more announcements over four further
// intervals.
TEST_F(KestStateTest, PriorityMasterKeepsItsSlaveAndStopsAnnouncing) {
  TwoServers(true);
  ToMaster();
  Advance(3001);
  Pass();
  EXPECT_EQ(f.channel->announces, 1);  // alone, it announces every 3000 ms
  f.cache->slaveConnected = true;
  for (int i = 0; i < 4; ++i) {
    Advance(3001);
    Pass();
  }
  EXPECT_EQ(kest_->State(), kest::kStateMaster);
  EXPECT_EQ(f.channel->announces, 1);
}

// A non-priority MASTER that sees a second MASTER restarts with no delay.
TEST_F(KestStateTest, SecondMasterRestartsTheNonPriorityOne) {
  TwoServers(false);
  ToMaster();
  f.channel->anotherMaster = true;
  Pass();
  EXPECT_EQ(kest_->State(), kest::kStateRestart);
  EXPECT_EQ(kest_->RestartDelay(), 0u);
  EXPECT_EQ(CountLines(3, kTwoMasters), 1);
}

// When running without the lower level, no link check is made, and the ports are closed only by
// the search.
TEST_F(KestStateTest, WithoutLowLevelTheMasterNeverChecksIt) {
  f.project->withoutLow = true;
  ToMaster();
  const int checks = f.project->lowChecks;
  for (int i = 0; i < 3; ++i) {
    Advance(3001);
    Pass();
  }
  EXPECT_EQ(f.project->lowChecks, checks);
  EXPECT_EQ(f.project->closePorts, 1);  // only the search's
}

// When the other host's name equals this one, handing over is refused, and the refusal is logged
// once over five passes.
TEST_F(KestStateTest, EqualHostNamesKeepTheMasterServing) {
  TwoServers(false);
  ToMaster();
  f.channel->otherHost = false;
  f.cache->slaveConnected = true;
  Pass(5);
  EXPECT_EQ(kest_->State(), kest::kStateMaster);
  EXPECT_EQ(CountLines(4, "Серверы имеют одинаковое имя (KILN1), передача управления невозможна."), 1);
}

// The SLAVE path: one pass reaches the reserve state and builds the project. The next pass serves
// the block list, copies the archive, pings the MASTER and sends its first announcement; the next
// announcement comes only after 5000 ms. Losing the MASTER finalizes the SLAVE and returns it to
// state 0.
TEST_F(KestStateTest, SlaveServesItsBlocksAndFallsBackWhenTheMasterGoes) {
  TwoServers(true);
  f.cache->slaveInit = true;
  Ready();
  Pass();
  ASSERT_EQ(kest_->State(), kest::kStateReserve);
  EXPECT_EQ(CountLines(2, "SLAVE-сервер успешно инициализирован."), 1);
  EXPECT_EQ(f.project->built, 1);
  Pass();
  EXPECT_EQ(f.project->serveFBList, 1);
  EXPECT_EQ(f.archive->copies, 1);
  EXPECT_EQ(f.cache->pings, 1);
  // A priority SLAVE of a non-priority MASTER announces itself every 5000 ms.
  EXPECT_EQ(f.channel->announces, 1);
  Pass();
  EXPECT_EQ(f.channel->announces, 1);
  Advance(5001);
  Pass();
  EXPECT_EQ(f.channel->announces, 2);
  f.cache->masterConnected = false;
  Pass();
  EXPECT_EQ(kest_->State(), kest::kStateInit);
  EXPECT_EQ(f.cache->finalSlave, 1);
  EXPECT_EQ(f.sql->started, 0);  // a SLAVE writes no SQL
}

TEST_F(KestStateTest, RestartWaitsItsDelayAndRetriesAFailedInitialize) {
  TwoServers(false);
  ToMaster();
  f.cache->slaveConnected = true;
  Pass();
  ASSERT_EQ(kest_->State(), kest::kStateRestart);
  // The first pass in the restart state finalizes the MASTER, stopping SQL and closing the
  // archive.
  Pass();  // finalizes
  EXPECT_FALSE(kest_->IsMaster());
  EXPECT_EQ(f.sql->stopped, 1);
  EXPECT_EQ(f.archive->closed, 1);
  const int loads = f.project->loads;
  // At exactly 6000 ms nothing is loaded yet; from 6001 ms each pass tries a load, and the server
  // stays in the restart state until one succeeds.
  Advance(6000);
  Pass();
  EXPECT_EQ(f.project->loads, loads);
  f.project->loadOk = false;
  Advance(1);
  Pass(3);
  EXPECT_EQ(f.project->loads, loads + 3);
  EXPECT_EQ(kest_->State(), kest::kStateRestart);
  f.project->loadOk = true;
  Pass();
  EXPECT_EQ(kest_->State(), kest::kStateInit);
}

// A missing file and an empty file name each fail Initialize, send one text through the hook
// without sending it on, and never start a load.
TEST_F(KestStateTest, MissingProjectFileFailsInitializeWithItsText) {
  std::vector<std::string> texts;
  kest::ServerTextHook = [&](const std::string& t, bool send, unsigned) {
    EXPECT_FALSE(send);
    texts.push_back(t);
  };
  f.project->fileExists = false;
  Make();
  EXPECT_FALSE(kest_->Initialize());
  f.project->modes.PrjFileName.clear();
  EXPECT_FALSE(kest_->Initialize());
  ASSERT_EQ(texts.size(), 2u);
  EXPECT_EQ(texts[0], "Файл проекта (demo.qvp) не обнаружен на диске. Сервер не может быть инициализирован.");
  EXPECT_EQ(texts[1], "Не задан файл проекта. Сервер не может быть инициализирован.");
  EXPECT_EQ(CountLines(5, "Сервер не может быть инициализирован."), 2);
  EXPECT_EQ(f.project->loads, 0);
}

// The scan thread's pass length comes from the hand clock; the waits are the real timer's.
bool WaitFor(const std::function<bool()>& done) {
  // Bounded by the real clock, because the scan thread runs on its own.
  const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(10);
  while (!done()) {
    if (std::chrono::steady_clock::now() > end) return false;
    std::this_thread::yield();
  }
  return true;
}

// A second Start answers false and makes no second cache. Once the thread has begun, moving the
// hand clock by 600 ms makes one pass measure 600 ms, which is reported as a long scan. After Stop
// the structure guard is off and Start works again.
TEST_F(KestStateTest, StartTwiceAnswersFalseAndLongPassesAreReported) {
  TwoServers(true);
  f.cache->rejectProject = true;  // stays in state 0
  Make();
  ASSERT_TRUE(kest_->Start());
  EXPECT_EQ(kolt::ProjectRunning.load(), 1);
  EXPECT_FALSE(kest_->Start());
  EXPECT_EQ(f.cache->made, 1);
  ASSERT_TRUE(WaitFor([&] { return f.cache->slaveTries.load() > 0; }));  // the thread took its start
  Advance(600);
  ASSERT_TRUE(WaitFor([&] { return !f.LongScans().empty(); }));
  kest_->Stop();
  EXPECT_FALSE(kest_->Started());
  const std::string text = f.LongScans().front();
  EXPECT_EQ(text.rfind("В ", 0), 0u);
  EXPECT_NE(text.find(" cкан длился 600 мсек CurrentState=Инициализация"), std::string::npos) << text;
  EXPECT_EQ(f.project->guarded, false);
  EXPECT_TRUE(kest_->Start());  // a new start after a stop
}

// One pass in the statistics table: its length, the states before and after, the expected min, max
// and average, whether the pass is long, and the expected shown average.
struct StatRow {
  int32_t ms;
  uint8_t before, after;
  int32_t min, max, avg;
  bool isLong;
  float shown;
};

TEST(ScanStatistics, CountsOnlyServingPassesAndFlagsLongOnes) {
  // Set before Reset so that the first rows show the shown average untouched.
  kest::AvgScanMs = 0;
  kolt::AvgScanInterval = 7;
  kest::ScanStatistics s;
  s.Reset();
  const StatRow rows[] = {
      {400, 0, 0, 0, 0, 0, false, 7},     // outside 2-3: not counted, long only from 500
      {500, 1, 1, 0, 0, 0, true, 7},      //
      {12, 1, 3, 0, 0, 0, false, 0},      // entering: the shown average set to 0, pass not counted
      {12, 3, 3, 12, 12, 10, false, 10},  // (1000 - 0 + 12 + 50) div 100
      {8, 3, 3, 8, 12, 10, false, 10},    // 1012 - 10 + 8 = 1010
      {30, 2, 2, 8, 30, 10, true, 10},    // 1010 - 10 + 30 = 1030 -> 10
      {29, 3, 4, 8, 30, 10, false, 0},    // 1030 - 10 + 29 = 1049 -> 10; leaving: the shown average 0
      {600, 4, 0, 8, 30, 10, true, 0},    // nothing reset outside 2-3
  };
  int row = 0;
  for (const StatRow& r : rows) {
    SCOPED_TRACE(row++);
    // Count answers whether the pass was long; only rows 2, 6 and 8 are.
    EXPECT_EQ(s.Count(r.ms, r.before, r.after), r.isLong);
    EXPECT_EQ(kest::LastScanMs.load(), r.ms);
    EXPECT_EQ(kest::MinScanMs.load(), r.min);
    EXPECT_EQ(kest::MaxScanMs.load(), r.max);
    EXPECT_EQ(kest::AvgScanMs.load(), r.avg);
    EXPECT_FLOAT_EQ(kolt::AvgScanInterval.load(), r.shown);
  }
}

TEST(ScanStatistics, APassThatTakesAStartingStateOnIsStartUpWork) {
  const struct {
    uint8_t before, after;
    bool startUp;
  } rows[] = {
      {1, 3, true},                  // becoming MASTER: the archive and the database open
      {0, 2, true},                  // becoming SLAVE: connecting, the snapshot
      {4, 0, true},                  // a restart's Initialize
      {1, 0, true},                  // a failed start as MASTER
      {0, 0, false},                 // a search for a MASTER that goes on
      {1, 1, false},                 // the controller search
      {4, 4, false}, {3, 4, false},  // a serving pass keeps its own rule
      {2, 0, false},
  };
  // StartUpPass is static and depends only on the two states.
  for (const auto& r : rows)
    EXPECT_EQ(kest::ScanStatistics::StartUpPass(r.before, r.after), r.startUp)
        << int(r.before) << int(r.after);
}

TEST(ScanStatistics, LatePassesSkipTheWait) {
  kest::ScanStatistics s;
  s.Reset();
  // Set after Reset: three counted passes of 14, 15 and 16 ms raise the accumulator, and only
  // after the 16 ms pass is the wait skipped.
  kest::AvgScanMs = 10;
  EXPECT_TRUE(s.ShouldWait());
  s.Count(14, 3, 3);
  EXPECT_TRUE(s.ShouldWait());
  s.Count(15, 3, 3);  // the average above 10 ms: a 15 ms pass still waits
  EXPECT_GT(s.Accumulator(), 1000);
  EXPECT_TRUE(s.ShouldWait());
  s.Count(16, 3, 3);
  EXPECT_FALSE(s.ShouldWait());
}

}  // namespace
}  // namespace kest_test
