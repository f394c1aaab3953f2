/*
 * Tests TRunControl, which starts, serves, steps and stops project runs across the designer's
 * windows on a timer that the host starts and stops. The fixture fixes time through ManualTime and
 * a time stamp source, and puts a TServeProbe into each window's project. Tick drives each pass by
 * advancing both clocks and then calling TimerTick. The probes record what each serve sees: the
 * current project, the project lock, minute flags and random draws. FakeRunHost records the timer,
 * menus, mode changes and messages. It also checks that no stop message is shown under the lock or
 * inside a serve.
 */
#include <gtest/gtest.h>

#include <filesystem>
#include <functional>
#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

#include "apps/designer/core/run_control.h"
#include "apps/designer/core/windows.h"
#include "kolt/base/qvbputil.h"
#include "kolt/block/fbtypes.h"
#include "kolt/manualtime.h"
#include "kolt/names/kernel_registration.h"
#include "kolt/project/agr.h"
#include "kolt/project/device.h"
#include "kolt/project/project_lock.h"
#include "kolt/project/qvproject.h"
#include "kolt/testblocks.h"
#include "kolt/time/qvtimer.h"
#include "kolt/time/random_source.h"
#include "vante/datetime.h"
#include "vante/winsys.h"

namespace {

using namespace designer;

// A block that records every serve: its project, whether the project lock was held, and what the
// test asks it to do inside the serve.
class TServeProbe : public kolt_test::TTestFB {
public:
  using TTestFB::TTestFB;
  // Each serve appends one entry to each vector, so their sizes count serves. during lets a test
  // act in the middle of a serve.
  void Serve() override {
    served.push_back(kolt::CurrentProject());
    lockHeld.push_back(kolt::ProjectLockHeld());
    // Adds the NewMinute flag of each serve, so the total counts the new-minute flags the block
    // saw.
    minutes += kolt::NewMinute;
    draws.push_back(kolt::RandomBits());
    if (during) during();
  }
  std::vector<kolt::TProject*> served;
  std::vector<bool> lockHeld;
  std::vector<uint64_t> draws;
  int minutes = 0;
  std::function<void()> during;
};

// Every window callback does nothing, and no pages are ever reported as shown.
class NullWindowHost : public WindowHost {
public:
  void HideFBPages() override {}
  bool PagesShown() const override { return false; }
  void RebuildTree() override {}
  void ClearTree() override {}
  void SelectAndShow(kolt::TFB*) override {}
  void UpdateDebugMenu() override {}
  void UpdateMonitorForms() override {}
  void AddRecentFile(const std::string&) override {}
  void ProjectFileNameCleared() override {}
  void RunFinished(bool) override {}
};

class FakeRunHost : public RunHost {
public:
  // The default of 3 is what the tests expect AccessLevel to become while running.
  int CheckedRunMode() override { return mode; }
  void StartTimer() override {
    // failTimer lets a test make a start fail partway.
    if (failTimer) throw std::runtime_error("таймер");
    timer = true;
  }
  void StopTimer() override { timer = false; }
  void UpdateRunMenu() override { ++menus; }
  void RunModeChanged() override { ++modeChanges; }
  void ShowRunStopped(const std::string& text) override {
    EXPECT_FALSE(kolt::ProjectLockHeld()) << "no message under the project lock";
    EXPECT_FALSE(kolt::InScanStep.load()) << "no message inside a serve";
    messages.push_back(text);
  }
  void ShowException(const std::string& text) override { exceptions.push_back(text); }
  int mode = 3;
  bool timer = false, failTimer = false;
  int menus = 0, modeChanges = 0;
  std::vector<std::string> messages, exceptions;
};

// Tick advances this by 1'000'000 per millisecond.
vante::TimeStamp gStamp = 0;
vante::TimeStamp Stamp() { return gStamp; }

class RunControl : public ::testing::Test {
protected:
  void SetUp() override {
    // The process id keeps concurrent test processes from sharing a directory.
    dir = std::filesystem::temp_directory_path() / ("kest_run_control_" + std::to_string(::getpid()));
    std::filesystem::create_directories(dir);
    kolt_test::RegisterTestTypes();
    kolt::ProgramKind = 1;
    kolt_rec::ManualTime::Install(vante::EncodeDateTime({2026, 3, 14, 10, 0, 30, 0}));
    gStamp = 1'000'000'000;
    vante::SetTimeStampSource(&Stamp);
    windows = std::make_unique<TProjectWindows>(whost);
    // The run control is built on the windows, so it is created after them and reset before them
    // in TearDown.
    run = std::make_unique<TRunControl>(*windows, host, 1234);
    // A window stopping a run goes through run->Stop.
    windows->RunStopper = [this](bool report) { run->Stop(report); };
    probes.push_back(Fill("Plant"));
  }
  void TearDown() override {
    // The serve mark is cleared first, so a test that threw mid-pass does not leave it set for the
    // next one.
    kolt::InScanStep = 0;
    windows->CloseAll();
    run.reset();
    windows.reset();
    vante::SetTimeStampSource(nullptr);
    kolt::SetCurrentProject(nullptr);
    kolt::ResetKernelState();
    std::filesystem::remove_all(dir);
  }
  // The active window's project: controller 1 on the middle level with aggregate 1 holding a probe.
  TServeProbe* Fill(const std::string& name) {
    // NewProject makes the new project current, which the next line reads.
    windows->NewProject();
    kolt::TProject* prj = kolt::CurrentProject();
    prj->FileName = (dir / (name + ".qvp")).string();
    kolt::TDevice* dev = prj->Devices[1];
    auto* agr =
        static_cast<kolt::TAgr*>(kolt::CreateFbByType(dev, kolt::PackRef(1, 0, 0), kolt::catAggregate, 1, 0));
    agr->Name = "A1";
    agr->SetNRefs(2);
    dev->PutAgr(agr);
    agr->InitFields();
    auto* probe = new TServeProbe(1, 1);
    probe->InitRefArray();
    probe->Name = "P";
    agr->PutFB(probe);
    probe->InitFields();
    prj->ResetGlobalIds(1);
    kolt::SetAllOnSU(true);
    return probe;
  }
  // A second window with its own project.
  TServeProbe* SecondWindow(const std::string& name) {
    windows->Create();
    return Fill(name);
  }
  // F9 and the controller's first scan, in which it becomes master (its blocks are served from the
  // next scan on); the probes forget that pass.
  void Started() {
    // Both the start and the master scan happen here, so later serve counts begin at the first
    // pass that serves blocks.
    run->InitAndStart();
    Tick();
    for (TServeProbe* p : probes) {
      p->served.clear();
      p->lockHeld.clear();
      p->draws.clear();
    }
  }
  // Ten milliseconds of ticks, clocks and time stamps, then the timer's pass.
  void Tick(uint32_t ms = 10) {
    // ManualTime moves in tens of milliseconds: Tick(15) advances it by 1, and Tick(0) does not
    // advance it.
    kolt_rec::ManualTime::Advance(ms / 10);
    gStamp += int64_t(ms) * 1'000'000;
    run->TimerTick();
  }

  std::filesystem::path dir;
  NullWindowHost whost;
  FakeRunHost host;
  std::unique_ptr<TProjectWindows> windows;
  std::unique_ptr<TRunControl> run;
  std::vector<TServeProbe*> probes;
};

TEST_F(RunControl, EveryServeRunsUnderTheProjectLockAndAStopWhileStoppedShowsNothing) {
  // Stopping while already stopped shows no message.
  run->Stop(true);
  EXPECT_TRUE(host.messages.empty());
  Started();
  EXPECT_TRUE(host.timer);
  EXPECT_EQ(kolt::ProjectRunning.load(), 1);
  EXPECT_EQ(kolt::AccessLevel.load(), 3);
  // A run holds one timer accuracy request, and stopping releases it.
  EXPECT_EQ(vante::TimerAccuracyRequests(), 1);
  for (int i = 0; i < 3; ++i) Tick();
  ASSERT_EQ(probes[0]->served.size(), 3u) << "the device must serve the probe each pass";
  for (bool held : probes[0]->lockHeld) EXPECT_TRUE(held);
  run->Stop(false);
  EXPECT_FALSE(host.timer);
  EXPECT_EQ(vante::TimerAccuracyRequests(), 0);
  EXPECT_EQ(kolt::AccessLevel.load(), 4);
  EXPECT_TRUE(host.messages.empty()) << "Ctrl+F2 stops without the message";
  Tick();
  EXPECT_EQ(probes[0]->served.size(), 3u);
}

TEST_F(RunControl, AStopAskedInsideAServeEndsTheRunAfterThePassWithOneMessage) {
  Started();
  // Stop inside a serve only marks the stop. The run ends after the pass, with one message and the
  // timer off.
  probes[0]->during = [this] {
    run->Stop(true);
    EXPECT_TRUE(host.messages.empty()) << "the serve in progress only marks the stop";
    EXPECT_TRUE(host.timer);
  };
  Tick();
  EXPECT_EQ(host.messages, std::vector<std::string>{"Выполнение проекта Plant остановлено"});
  EXPECT_FALSE(host.timer);
  EXPECT_EQ(kolt::InScanStep.load(), 0);
  probes[0]->during = nullptr;
  Tick();
  // One serve only: the pass that stopped. The next tick serves nothing and shows no second
  // message.
  EXPECT_EQ(probes[0]->served.size(), 1u);
  EXPECT_EQ(host.messages.size(), 1u);
}

TEST_F(RunControl, AnExceptionInAPassClearsTheServeMarkAndGoesOnToTheCaller) {
  Started();
  // The hook throws in each serve cycle. The exception leaves Tick, yet the serve mark is cleared
  // and the run keeps going, so the next tick serves once.
  kolt::Hooks().OnServeCycle = [](int) { throw std::runtime_error("сбой"); };
  EXPECT_THROW(Tick(), std::runtime_error);
  kolt::Hooks().OnServeCycle = nullptr;
  EXPECT_EQ(kolt::InScanStep.load(), 0);
  EXPECT_EQ(kolt::ProjectRunning.load(), 1);
  Tick();
  EXPECT_EQ(probes[0]->served.size(), 1u);
}

TEST_F(RunControl, AnExceptionWhileStartingStopsTheRunWithoutTheMessageAndGoesOnToTheCaller) {
  host.failTimer = true;
  // The timer fails: the start is undone without a message, leaving the run not running, at access
  // level 4, without the accuracy request and with calculators unlinked. A later Start succeeds.
  EXPECT_THROW(run->InitAndStart(), std::runtime_error);
  EXPECT_EQ(kolt::ProjectRunning.load(), 0);
  EXPECT_EQ(kolt::AccessLevel.load(), 4);
  EXPECT_EQ(vante::TimerAccuracyRequests(), 0);
  EXPECT_EQ(windows->CalcLinked, 0) << "the run is finished: calculators unlinked";
  EXPECT_TRUE(host.messages.empty());
  host.failTimer = false;
  run->Start();
  EXPECT_TRUE(host.timer);
}

TEST_F(RunControl, TwoWindowsAreBothServedEachPassAndTheActiveOneStaysCurrent) {
  kolt::TProject* first = kolt::CurrentProject();
  run->InitAndStart();
  probes.push_back(SecondWindow("Mill"));
  kolt::TProject* second = kolt::CurrentProject();
  // Started starts the second window, which is active; the first was started above. Each is then
  // served with its own project current, and the active project is current again after each pass.
  Started();
  windows->Activate(0);
  EXPECT_EQ(kolt::ProjectRunning.load(), 1) << "switching windows does not stop the other";
  Tick();
  Tick();
  EXPECT_EQ(probes[0]->served, (std::vector<kolt::TProject*>{first, first}));
  EXPECT_EQ(probes[1]->served, (std::vector<kolt::TProject*>{second, second}));
  EXPECT_EQ(kolt::CurrentProject(), first);
  EXPECT_EQ(windows->Active(), 0);

  // Stopping the active window keeps the other one served: the timer stays on.
  run->Stop(true);
  EXPECT_EQ(host.messages, std::vector<std::string>{"Выполнение проекта Plant остановлено"});
  EXPECT_TRUE(host.timer);
  Tick();
  EXPECT_EQ(probes[0]->served.size(), 2u);
  EXPECT_EQ(probes[1]->served.size(), 3u);
  EXPECT_EQ(kolt::CurrentProject(), first);
  EXPECT_EQ(kolt::AccessLevel.load(), 4) << "the active window's globals are back after the pass";

  // A background window stopped during its serve keeps its stopped state and the timer goes off.
  probes[1]->during = [this] { run->Stop(true); };
  Tick();
  EXPECT_EQ(windows->Record(1).Running, 0);
  EXPECT_FALSE(host.timer);
  EXPECT_EQ(host.messages.back(), "Выполнение проекта Mill остановлено");
  EXPECT_EQ(kolt::CurrentProject(), first);
}

TEST_F(RunControl, TwoWindowsOverThreeMinutesBothSeeEachNewMinuteOnce) {
  run->InitAndStart();
  probes.push_back(SecondWindow("Mill"));
  run->InitAndStart();
  const int firstMinutes = probes[0]->minutes;  // the start's flags on the first scan
  // 18000 ticks of 10 ms make three minutes, so each probe should count three new minutes.
  for (int i = 0; i < 3 * 6000; ++i) Tick();
  EXPECT_EQ(probes[0]->minutes - firstMinutes, 3);
  EXPECT_EQ(probes[1]->minutes, 3) << "a start beside a running window keeps the program's time flags";
}

TEST_F(RunControl, WithoutRandomizeTwoRunsDrawTheSameSequenceAndWithItThemDiffer) {
  // Each run starts, serves three passes, stops without a message and returns its draws.
  auto runOnce = [this] {
    probes[0]->draws.clear();
    run->InitAndStart();
    for (int i = 0; i < 3; ++i) Tick();
    run->Stop(false);
    return probes[0]->draws;
  };
  const auto a = runOnce();
  kolt::SeedRandom(99);
  // b matches a although SeedRandom(99) ran before it, so a start sets the sequence unless
  // RandomizeAtStart is set.
  const auto b = runOnce();
  EXPECT_EQ(a, b);
  run->RandomizeAtStart = true;
  EXPECT_NE(runOnce(), a);
}

TEST_F(RunControl, ARunModeChangeTakesEffectAtOnceWhileRunningAndWaitsWhileStopped) {
  host.mode = 1;
  // While stopped, the chosen mode leaves AccessLevel at 4. It takes effect at the next start.
  run->ChooseRunMode(1);
  EXPECT_EQ(kolt::AccessLevel.load(), 4);
  run->InitAndStart();
  EXPECT_EQ(kolt::AccessLevel.load(), 1);
  host.mode = 0;
  // While running, the mode applies at once, and the host hears of one mode change.
  run->ChooseRunMode(0);
  EXPECT_EQ(kolt::AccessLevel.load(), 0);
  EXPECT_EQ(host.modeChanges, 1);
  run->Stop(false);
  EXPECT_EQ(kolt::AccessLevel.load(), 4);
}

TEST_F(RunControl, TheIntervalIsSmoothedOverFiftyPassesInSinglePrecision) {
  run->InitAndStart();
  const int intervals[] = {10, 10, 30, 0, 15};
  float expect = 0;
  for (int ms : intervals) {
    Tick(ms);
    // Single-precision running average over 50: the first 10 ms gives 0 + 10/50 = 0.2, and the
    // second gives 0.2 + 9.8/50 = 0.396.
    expect = expect + (float(ms) - expect) / 50.0f;
    EXPECT_FLOAT_EQ(kolt::AvgScanInterval.load(), expect);
  }
}

TEST_F(RunControl, AStepWhileStoppedServesTheActiveWindowOnceAndStaysStopped) {
  Started();
  run->Stop(false);
  EXPECT_EQ(windows->CalcLinked, 0);
  // A step while stopped links the calculators and serves the active window once under the lock.
  // The run stays stopped, with the timer off and the serve mark cleared.
  run->Step();
  ASSERT_EQ(probes[0]->served.size(), 1u);
  EXPECT_TRUE(probes[0]->lockHeld[0]);
  EXPECT_EQ(kolt::ProjectRunning.load(), 0);
  EXPECT_EQ(windows->CalcLinked, 1);
  EXPECT_FALSE(host.timer);
  EXPECT_EQ(kolt::InScanStep.load(), 0);
}

TEST(TogglePrefix, AddsOrRemovesThePrefixWhateverItsCase) {
  // The prefix is matched regardless of case. "_IMI" is shorter than the prefix, so it gets the
  // prefix added; an empty name stays empty.
  const std::pair<const char*, const char*> cases[] = {{"Mill", "_IMIT_Mill"},
                                                       {"_IMIT_Mill", "Mill"},
                                                       {"_imit_Mill", "Mill"},
                                                       {"", ""},
                                                       {"_IMI", "_IMIT__IMI"}};
  for (const auto& [name, toggled] : cases) EXPECT_EQ(TogglePrefix(name, "_IMIT_"), toggled) << name;
}

}  // namespace
