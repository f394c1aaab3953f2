/*
 * Tests TProjectWindows, the ring of project windows whose window 0 is the main project, through a
 * RecordingHost that counts or records each host callback. Before each test the fixture registers
 * the test block types, builds the windows object over the host and starts a new project. After
 * each test it clears the scan flag, closes every window and resets the kernel globals, so no test
 * inherits a current project. AddPort puts a counting port block into the active window's project
 * for the tests of closing and of switching back.
 */
#include <gtest/gtest.h>

#include "apps/designer/core/windows.h"
#include "kolt/base/qvbputil.h"
#include "kolt/block/fbtypes.h"
#include "kolt/names/kernel_registration.h"
#include "kolt/project/agr.h"
#include "kolt/project/device.h"
#include "kolt/project/qvproject.h"
#include "kolt/testblocks.h"
#include "vante/exceptions.h"

namespace {

using namespace designer;

// A port block that counts how often it was closed.
class TCountingPort : public kolt::TFB, public kolt::TClosablePort {
public:
  // BaseType is set to catPort. The aggregate number and position go straight to TFB.
  TCountingPort(uint8_t agr, uint16_t pos) : TFB(agr, pos) { BaseType = kolt::catPort; }
  void InitRefsPtr(kolt::TDevice*) override {}
  // A close is counted only when a test has pointed counter at its own int; with no counter the
  // call does nothing.
  void ClosePort() override {
    if (counter) ++*counter;
  }
  int* counter = nullptr;
};

// Each override either counts, records its argument or does nothing. The two that concern the
// detail view also set the kernel's DetailFB and DetailDevice globals, so tests can check what was
// shown.
class RecordingHost : public WindowHost {
public:
  void HideFBPages() override {
    ++hides;
    // Clearing both detail globals lets a test see that hiding the pages dropped the shown block.
    kolt::DetailFB = nullptr;
    kolt::DetailDevice = nullptr;
  }
  bool PagesShown() const override { return false; }
  void RebuildTree() override { ++rebuilds; }
  void ClearTree() override {}
  void SelectAndShow(kolt::TFB* fb) override {
    shown.push_back(fb);
    // Keeps DetailFB equal to the block last shown, which the switch-back test checks.
    kolt::DetailFB = fb;
  }
  void UpdateDebugMenu() override { ++debugMenus; }
  void UpdateMonitorForms() override {}
  void AddRecentFile(const std::string& name) override { recent.push_back(name); }
  void ProjectFileNameCleared() override {}
  // Each stop is logged with its report flag; the close test expects exactly one true entry.
  void RunFinished(bool report) override { stops.push_back(report); }
  int hides = 0, rebuilds = 0, debugMenus = 0;
  std::vector<kolt::TFB*> shown;
  std::vector<std::string> recent;
  std::vector<bool> stops;
};

class Windows : public ::testing::Test {
protected:
  // After NewProject, window 0 holds the main project with controller 1 named NewDevice1, as the
  // first test asserts.
  void SetUp() override {
    kolt_test::RegisterTestTypes();
    kolt::ProgramKind = 1;
    windows = std::make_unique<TProjectWindows>(host);
    windows->NewProject();
  }
  void TearDown() override {
    // Window commands throw EAbort while InScanStep is nonzero, so it is cleared before CloseAll
    // runs.
    kolt::InScanStep = 0;
    windows->CloseAll();
    windows.reset();
    // Cleared only after the windows object is gone, so the next test does not start with a
    // pointer into torn-down windows.
    kolt::SetCurrentProject(nullptr);
    kolt::ResetKernelState();
  }
  kolt::TProject* Current() const { return kolt::CurrentProject(); }
  // A port block in a new aggregate 1 of controller 1 of the current project.
  TCountingPort* AddPort() {
    kolt::TDevice* dev = Current()->Devices[1];
    auto* agr =
        static_cast<kolt::TAgr*>(kolt::CreateFbByType(dev, kolt::PackRef(1, 0, 0), kolt::catAggregate, 1, 0));
    agr->Name = "A1";
    agr->SetNRefs(2);
    dev->PutAgr(agr);
    // Position 1 of aggregate 1, matching the aggregate that PutFB receives.
    auto* port = new TCountingPort(1, 1);
    port->Name = "P1";
    agr->PutFB(port);
    Current()->ResetGlobalIds(1);
    return port;
  }
  RecordingHost host;
  std::unique_ptr<TProjectWindows> windows;
};

// With only window 0, Next and Previous stay put, and the menu disables navigation and deletion.
// It shows a single checked, disabled entry.
TEST_F(Windows, WithoutExtraWindowsNextAndPreviousStayOnWindowZero) {
  EXPECT_EQ(windows->Count(), 1);
  EXPECT_EQ(Current(), &kolt::MainProject());
  ASSERT_NE(Current()->Devices[1], nullptr);
  EXPECT_EQ(Current()->Devices[1]->Name, "NewDevice1");
  windows->Next();
  EXPECT_EQ(windows->Active(), 0);
  windows->Previous();
  EXPECT_EQ(windows->Active(), 0);
  const WindowMenuState m = windows->Menu();
  EXPECT_FALSE(m.deleteEnabled);
  EXPECT_FALSE(m.nextEnabled);
  EXPECT_FALSE(m.previousEnabled);
  ASSERT_EQ(m.entries.size(), 1u);
  EXPECT_TRUE(m.entries[0].checked);
  EXPECT_FALSE(m.entries[0].enabled);
  EXPECT_EQ(m.entries[0].window, 0);
}

// Three Creates give windows 0 to 3 and leave the newest one active. The ring runs 0, 1, 2, 3 and
// back to 0 in both directions. Delete is disabled while window 0 is active.
TEST_F(Windows, TheRingRunsFromWindowZeroThroughTheListAndBack) {
  for (int i = 0; i < 3; ++i) windows->Create();
  EXPECT_EQ(windows->Active(), 3);
  windows->Activate(0);
  windows->Next();
  EXPECT_EQ(windows->Active(), 1) << "from window 0 Next is list entry 0";
  windows->Previous();
  EXPECT_EQ(windows->Active(), 0) << "from list entry 0 Previous is window 0";
  windows->Previous();
  EXPECT_EQ(windows->Active(), 3) << "from window 0 Previous is the last entry";
  windows->Next();
  EXPECT_EQ(windows->Active(), 0) << "after the last entry comes window 0";
  const WindowMenuState m = windows->Menu();
  EXPECT_FALSE(m.deleteEnabled);
  EXPECT_TRUE(m.nextEnabled);
  ASSERT_EQ(m.entries.size(), 4u);
  for (int w = 0; w < 4; ++w) {
    EXPECT_EQ(m.entries[size_t(w)].window, w);
    EXPECT_EQ(m.entries[size_t(w)].checked, w == 0);
  }
}

// Create copies the global options into the new window but resets its run state. ProjectRunning
// becomes 0, AccessLevel 4, DetailFB null and CalcLinked 0. Reactivating window 0 brings back its
// 1, 3 and 1, so these values are kept per window.
TEST_F(Windows, ANewWindowCopiesTheOptionsButStartsStoppedAndUnlinked) {
  kolt::SetAllOnSU(true);
  kolt::ExternalImitation = 1;
  kolt::SetImitIP("10.1.2.3");
  kolt::StopOnEachError = 1;
  kolt::SimulationEnabled = 1;
  windows->ClosePortsOption = 1;
  windows->CalcLinked = 1;
  kolt::ProjectRunning = 1;
  kolt::AccessLevel = 3;
  kolt::TProject* first = Current();
  windows->Create();
  EXPECT_NE(Current(), first);
  EXPECT_TRUE(kolt::AllOnSUSetting());
  EXPECT_EQ(kolt::ExternalImitation.load(), 1);
  EXPECT_EQ(kolt::ImitIP(), "10.1.2.3");
  EXPECT_EQ(kolt::StopOnEachError.load(), 1);
  EXPECT_EQ(kolt::SimulationEnabled.load(), 1);
  EXPECT_EQ(windows->ClosePortsOption, 1);
  EXPECT_EQ(kolt::ProjectRunning.load(), 0);
  EXPECT_EQ(kolt::AccessLevel.load(), 4);
  EXPECT_EQ(kolt::DetailFB, nullptr);
  EXPECT_EQ(windows->CalcLinked, 0) << "its first start links its calculators";
  EXPECT_EQ(Current()->Devices[1]->Name, "NewDevice1");
  EXPECT_GT(windows->Baseline().Size(), 0u) << "the empty project is the baseline";
  // The first window kept its own state.
  windows->Activate(0);
  EXPECT_EQ(kolt::ProjectRunning.load(), 1);
  EXPECT_EQ(kolt::AccessLevel.load(), 3);
  EXPECT_EQ(windows->CalcLinked, 1);
  // Clears the running flag restored for window 0 before TearDown closes everything.
  kolt::ProjectRunning = 0;
}

TEST_F(Windows, ClosingARunningWindowStopsItAndClosesItsPortsWhateverTheOption) {
  // Runs once with each option value. Either way, the closed window's single port must close
  // exactly once.
  for (const uint8_t option : {uint8_t(0), uint8_t(1)}) {
    int closed = 0;
    windows->Create();
    const int w = windows->Active();
    AddPort()->counter = &closed;
    windows->ClosePortsOption = option;
    kolt::ProjectRunning = 1;
    // Switching away stores the running flag with window w, leaving the global at 0 for window 0.
    windows->Activate(0);
    EXPECT_EQ(kolt::ProjectRunning.load(), 0) << "window 0 does not run";
    host.stops.clear();
    windows->Close(w);
    EXPECT_EQ(host.stops, std::vector<bool>{true}) << "stopped with the stopped message due";
    EXPECT_EQ(closed, 1) << "option " << int(option);
    EXPECT_EQ(windows->Active(), 0);
    EXPECT_EQ(windows->Count(), 1);
    EXPECT_EQ(Current(), &kolt::MainProject());
  }
}

// Deleting entry 2 activates the next one in the ring; its project was at index 3 and is now at
// index 2. Deleting the last entry wraps to window 0.
TEST_F(Windows, DeletingTheCurrentExtraWindowActivatesTheNextInTheRing) {
  for (int i = 0; i < 3; ++i) windows->Create();
  kolt::TProject* third = windows->ProjectAt(3);
  windows->Activate(2);
  windows->DeleteCurrent();
  EXPECT_EQ(windows->Count(), 3);
  EXPECT_EQ(Current(), third);
  EXPECT_EQ(windows->Active(), 2);
  windows->Activate(2);
  windows->DeleteCurrent();
  EXPECT_EQ(windows->Active(), 0) << "after the last entry comes window 0";
  EXPECT_EQ(Current(), &kolt::MainProject());
}

// While InScanStep is nonzero, each command throws EAbort and changes nothing. The count, the
// active window, the current project and the rebuild counter all match their earlier values.
TEST_F(Windows, EveryWindowCommandIsRefusedSilentlyWhileAPassServes) {
  windows->Create();
  kolt::TProject* before = Current();
  const int rebuilds = host.rebuilds;
  kolt::InScanStep = 1;
  EXPECT_THROW(windows->Create(), vante::EAbort);
  EXPECT_THROW(windows->Activate(0), vante::EAbort);
  EXPECT_THROW(windows->Next(), vante::EAbort);
  EXPECT_THROW(windows->Previous(), vante::EAbort);
  EXPECT_THROW(windows->DeleteCurrent(), vante::EAbort);
  EXPECT_THROW(windows->Menu(), vante::EAbort);
  kolt::InScanStep = 0;
  EXPECT_EQ(windows->Count(), 2);
  EXPECT_EQ(windows->Active(), 1);
  EXPECT_EQ(Current(), before);
  EXPECT_EQ(host.rebuilds, rebuilds);
}

// Switching to window 0 clears DetailFB, but window 1 remembers its block. On switching back, that
// block goes to SelectAndShow exactly once.
TEST_F(Windows, SwitchingBackShowsTheBlockTheWindowShowed) {
  windows->Create();
  TCountingPort* port = AddPort();
  kolt::DetailFB = port;
  windows->Activate(0);
  EXPECT_EQ(kolt::DetailFB, nullptr);
  host.shown.clear();
  windows->Activate(1);
  EXPECT_EQ(host.shown, std::vector<kolt::TFB*>{port});
  EXPECT_EQ(kolt::DetailFB, port);
}

}  // namespace
