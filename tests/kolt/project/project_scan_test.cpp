// The project's scan as a whole: a minute save that fails costs neither the scan nor the cycle flags
// and is reported once per run of failures; one project's cycle at a time, across threads; a new run
// starts with clean calendar flags; a block that cannot prepare its run does not stop the start.
#include <gtest/gtest.h>

#include <atomic>
#include <condition_variable>
#include <filesystem>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "kolt/base/qvbputil.h"
#include "kolt/files/qvsettings.h"
#include "kolt/files/settings_writer.h"
#include "kolt/manualtime.h"
#include "kolt/names/kernel_registration.h"
#include "kolt/project/agr.h"
#include "kolt/project/device.h"
#include "kolt/project/qvproject.h"
#include "kolt/recordblocks.h"
#include "kolt/time/qvtimer.h"
#include "vante/exceptions.h"

namespace kolt_rec {
namespace {

namespace fs = std::filesystem;

class ProjectScan : public ::testing::Test {
protected:
  void SetUp() override {
    RegisterRecordTypes();
    ManualTime::Install(vante::EncodeDateTime({2026, 3, 14, 10, 59, 59, 500}));
    Hooks().OnShowError = [this](const std::string& t) { shown.push_back(t); };
    dir = fs::temp_directory_path() /
          ("kolt_scan_" + std::to_string(::testing::UnitTest::GetInstance()->random_seed()) + "_" +
           ::testing::UnitTest::GetInstance()->current_test_info()->name());
    fs::remove_all(dir);
    fs::create_directories(dir);
  }
  void TearDown() override {
    ResetKernelState();
    fs::remove_all(dir);
  }
  // Controller "K<n>" with one aggregate holding a counter at position 1.
  TCounterFB* Controller(TProject& prj, int n) {
    ProjectScope scope(&prj);
    Builder b(prj);
    TDevice* dev = b.Device(n, ("K" + std::to_string(n)).c_str());
    b.Agr(dev, 1, "A", 2);
    return b.Block<TCounterFB>(dev, 1, 1, "C", kCounterSub);
  }

  std::vector<std::string> shown;
  fs::path dir;
};

// The settings folder is missing (a read-only one would stop nobody: the tests may run as root). Every
// controller is served, the cycle flags are cleared, and the failure is shown once per run of failures.
TEST_F(ProjectScan, AFailingMinuteSaveLeavesTheScanWhole) {
  ProgramKind = 2;
  TProject prj;
  prj.FileName = (dir / "gone" / "plant.qvp").string();
  TCounterFB* c1 = Controller(prj, 1);
  TCounterFB* c2 = Controller(prj, 2);
  Hooks().OnServeCycle = [](int) { ShiftEnd() = ShiftBegin() = 1; };
  prj.StartProject();
  auto scan = [&] {
    ASSERT_NO_THROW(prj.ServeProject());
    EXPECT_EQ(ShiftEnd() + ShiftBegin(), 0) << "the cycle flags stay raised";
  };
  scan();  // the first scan raises NewMinute: the snapshot goes to the writer
  EXPECT_EQ(NewMinute, 1);
  scan();
  FlushSettingsWrites();
  scan();  // collects the failed write
  EXPECT_EQ(c1->served, 2);
  EXPECT_EQ(c2->served, 2);
  ASSERT_EQ(shown.size(), 1u);
  EXPECT_NE(shown[0].find("Ошибка при сохранении настроек проекта plant"), std::string::npos) << shown[0];
  // A minute later it fails again, silently.
  ManualTime::Advance(6000);
  scan();
  EXPECT_EQ(NewMinute, 1);
  FlushSettingsWrites();
  scan();
  EXPECT_EQ(shown.size(), 1u);
  // The folder comes back: the next minute's snapshot is written, and a later failure is news again.
  fs::create_directories(dir / "gone");
  ManualTime::Advance(6000);
  scan();
  FlushSettingsWrites();
  scan();
  EXPECT_TRUE(fs::exists(dir / "gone" / "plant_Settings.qvs"));
  EXPECT_FALSE(prj.SettingsSaveFailing);
  fs::remove_all(dir / "gone");
  ManualTime::Advance(6000);
  scan();
  FlushSettingsWrites();
  scan();
  EXPECT_EQ(shown.size(), 2u);
  EXPECT_EQ(c1->served, 8);
  prj.Clear();
}

// A block whose settings cannot be taken fails the snapshot on the scan thread: reported, and the scan
// goes on.
TEST_F(ProjectScan, ASnapshotThatCannotBeTakenIsReportedAndTheScanGoesOn) {
  ProgramKind = 2;
  TProject prj;
  prj.FileName = (dir / "plant.qvp").string();
  TCounterFB* c = Controller(prj, 1);
  c->throwOnSettings = true;
  prj.StartProject();
  ASSERT_NO_THROW(prj.ServeProject());
  ASSERT_NO_THROW(prj.ServeProject());
  EXPECT_EQ(c->served, 1);
  ASSERT_EQ(shown.size(), 1u);
  EXPECT_NE(shown[0].find("уставки не сохраняются"), std::string::npos) << shown[0];
  FlushSettingsWrites();
  EXPECT_FALSE(fs::exists(dir / "plant_Settings.qvs"));
  prj.Clear();
}

// One project's cycle at a time: while one thread is inside a scan of the first project, starting the
// second on another thread is refused; between scans, two projects take turns on one thread.
TEST_F(ProjectScan, AnotherProjectCannotStartWhileOneIsInItsScan) {
  ProgramKind = 2;
  TProject first, second;
  first.FileName = (dir / "first.qvp").string();
  second.FileName = (dir / "second.qvp").string();
  TCounterFB* c = Controller(first, 1);
  TCounterFB* other = Controller(second, 1);
  first.StartProject();
  first.ServeProject();  // the controller becomes master; the next scan serves the counter

  std::mutex m;
  std::condition_variable cv;
  bool inside = false, release = false;
  c->onServe = [&] {
    std::unique_lock<std::mutex> g(m);
    inside = true;
    cv.notify_all();
    cv.wait(g, [&] { return release; });
  };
  std::thread scan([&] { first.ServeProject(); });
  {
    std::unique_lock<std::mutex> g(m);
    cv.wait(g, [&] { return inside; });
  }
  EXPECT_THROW(second.StartProject(), vante::EAssertionFailed);
  EXPECT_THROW(LoadSettings(second), vante::EAssertionFailed);
  {
    std::lock_guard<std::mutex> g(m);
    release = true;
  }
  cv.notify_all();
  scan.join();
  EXPECT_EQ(c->served, 1);
  c->onServe = nullptr;

  // Taking turns on one thread.
  second.StartProject();
  for (int k = 0; k < 3; ++k) {
    first.ServeProject();
    second.ServeProject();
  }
  EXPECT_EQ(c->served, 4);
  EXPECT_EQ(other->served, 2);
  first.Clear();
  second.Clear();
}

// Run 1 ends in the scan that crossed 11:00:00; the first scan of run 2 must not see that boundary.
TEST_F(ProjectScan, ANewRunStartsWithoutTheLastRunsBoundaries) {
  TProject prj;
  Controller(prj, 1);
  std::vector<int> seen;  // the boundaries each scan shows its cycle hook
  Hooks().OnServeCycle = [&seen](int) { seen.push_back(SecondBoundary + MinuteBoundary + HourBoundary); };
  prj.StartProject();
  prj.ServeProject();
  ManualTime::Advance(51);  // 11:00:00.010
  prj.ServeProject();
  prj.StartProject();
  prj.ServeProject();
  EXPECT_EQ(seen, (std::vector<int>{0, 3, 0}));
  prj.Clear();
}

TEST_F(ProjectScan, ABlockThatCannotPrepareItsRunIsReportedAndTheRunStarts) {
  TProject prj;
  TCounterFB* broken = Controller(prj, 1);
  ProjectScope scope(&prj);
  auto* fine = Builder(prj).Block<TCounterFB>(prj.Devices[1], 1, 2, "D", kCounterSub);
  broken->throwOnInitialize = true;
  ASSERT_NO_THROW(prj.StartProject());
  EXPECT_EQ(fine->initialized, 1);
  ASSERT_EQ(shown.size(), 1u);
  EXPECT_NE(shown[0].find("TFB.Initialize"), std::string::npos) << shown[0];
  EXPECT_NE(shown[0].find("счётчик не готов"), std::string::npos) << shown[0];
  prj.ServeProject();
  prj.ServeProject();
  EXPECT_EQ(broken->served, 1);
  EXPECT_EQ(fine->served, 1);
  prj.Clear();
}

}  // namespace
}  // namespace kolt_rec
