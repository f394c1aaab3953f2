// The profiler window on the offscreen platform (grabbed to a PNG to be looked at): its panel, columns
// and rows over a profile the test writes, and a real scan thread measured while the window starts,
// stops and totals.
#include <gtest/gtest.h>

#include <QGroupBox>
#include <QLabel>
#include <QPushButton>
#include <QRadioButton>
#include <QTimer>
#include <atomic>
#include <thread>

#include "forms_fixture.h"
#include "kolt/base/qvbputil.h"
#include "kolt/block/fbtypes.h"
#include "kolt/manualtime.h"
#include "kolt/project/project_lock.h"
#include "ui/forms/datamodule.h"
#include "ui/forms/qvprofform.h"
#include "ui/pel/qtfixture.h"
#include "ui/pel/tablistgrid.h"
#include "ui/pel/view/tablistgridview.h"

namespace propstest {
namespace {

using forms::TProfForm;
using peltest::U;

class Profiler : public FormsFixture {
protected:
  void SetUp() override {
    FormsFixture::SetUp();
    b2 = AddBlock(3, "B2");
  }
  kolt::TProfileRec& Entry(int globalId) { return prj.EnsureProfile()[size_t(globalId + 11)]; }
  // What a measurement of four scans left: the activity "Архивация", B1 and the controller ran.
  void Measured() {
    kolt::ProjectLockGuard lock;
    auto& p = prj.EnsureProfile();
    p[2].Total = 200;
    p[2].Max = 80;
    Entry(cell->GlobalId).Total = 700;
    Entry(cell->GlobalId).Max = 300;
    Entry(cell->GlobalId).Counters[0] = 6;
    Entry(cell->GlobalId).Counters[4] = 2;
    Entry(dev->GlobalId).Total = 100;
    Entry(dev->GlobalId).Max = 30;
    ProfiledScans = 4;
  }
  static std::vector<int> Rows(const TProfForm& form) { return form.Grid().VisibleOrder(); }
  TCellFB* b2 = nullptr;
  forms::TKOLTDataModule module{ui};
};

TEST_F(Profiler, NothingRunningDisablesBothAndNothingMeasuredHidesTheGrid) {
  ProfilingOn = 1;  // left on by a run that ended
  TProfForm form(ui);
  EXPECT_EQ(U(form.windowTitle()), "Профайлер");
  EXPECT_FALSE(form.btnStart->isEnabled());
  EXPECT_FALSE(form.btnStop->isEnabled());
  EXPECT_EQ(ProfilingOn, 0);
  EXPECT_FALSE(form.Timer->isActive());
  EXPECT_FALSE(form.GridView()->isVisibleTo(&form));
  EXPECT_EQ(form.Grid().ItemCount(), 0);
  EXPECT_TRUE(form.rbPercent->isChecked());
}

TEST_F(Profiler, StartMeasureRefreshAndStop) {
  ProjectRunning = 1;
  Measured();  // a previous measurement, to be zeroed by "Старт"
  TProfForm form(ui);
  EXPECT_TRUE(form.GridView()->isVisibleTo(&form));  // shown at opening: four scans were counted
  ASSERT_TRUE(form.btnStart->isEnabled());
  EXPECT_FALSE(form.btnStop->isEnabled());
  form.btnStart->click();
  EXPECT_EQ(ProfilingOn, 1);
  EXPECT_EQ(ProfiledScans, 0);
  EXPECT_EQ(Entry(cell->GlobalId).Total, 0u);
  EXPECT_FALSE(form.btnStart->isEnabled());
  EXPECT_TRUE(form.btnStop->isEnabled());
  EXPECT_TRUE(form.Timer->isActive());
  EXPECT_EQ(U(form.lblScans->text()), "0 скан");

  // A tick before the first scan leaves the window as it was.
  form.TimerTimer();
  EXPECT_EQ(form.Profile().Totals()[0], 0);

  Measured();
  form.TimerTimer();
  EXPECT_EQ(U(form.lblScans->text()), "4 скан");
  ASSERT_TRUE(form.GridView()->isVisibleTo(&form));
  const int e1 = cell->GlobalId + 11, ed = dev->GlobalId + 11;
  // Only what ran has a row: B2 never did.
  EXPECT_EQ(Rows(form), (std::vector<int>{2, ed, e1}));
  EXPECT_EQ(form.CellText(2, TProfForm::cDev), "Архивация");
  EXPECT_EQ(form.CellText(e1, TProfForm::cDev), "K1");
  EXPECT_EQ(form.CellText(e1, TProfForm::cAgr), "A1");
  EXPECT_EQ(form.CellText(e1, TProfForm::cName), "B1");
  EXPECT_EQ(form.CellText(e1, TProfForm::cTime), "70.00");
  EXPECT_EQ(form.CellText(e1, TProfForm::cMaxTime), "300");
  EXPECT_EQ(form.CellText(e1, TProfForm::cWriteLow), "100.00");
  EXPECT_EQ(form.CellText(2, TProfForm::cWriteLow), "");
  form.rbAverage->click();
  EXPECT_FALSE(form.Percent());
  EXPECT_EQ(form.CellText(e1, TProfForm::cTime), "175.00");
  EXPECT_EQ(form.CellText(e1, TProfForm::cWriteLow), " 1.50");

  form.btnStop->click();
  EXPECT_EQ(ProfilingOn, 0);
  EXPECT_TRUE(form.btnStart->isEnabled());
  EXPECT_FALSE(form.Timer->isActive());
  EXPECT_EQ(form.Profile().Scans(), 4);
  form.resize(820, 220);
  form.show();
  peltest::SaveShot(form, "profiler");
}

TEST_F(Profiler, ColumnsByTheProgramAndItsSwitches) {
  struct Case {
    bool allOnSU;
    uint8_t kind, imitation;
    bool low, server, imit;
  } cases[] = {
      {false, 1, 0, true, false, false},
      {true, 1, 0, false, false, false},
      {false, 2, 0, true, true, false},
      {false, 1, 1, true, false, true},
  };
  for (const Case& c : cases) {
    kolt::SetAllOnSU(c.allOnSU);
    ProgramKind = c.kind;
    ExternalImitation = c.imitation;
    TProfForm form(ui);
    auto& cols = form.Grid().Columns();
    EXPECT_EQ(cols[TProfForm::cWriteLow].Visible(), c.low);
    EXPECT_EQ(cols[TProfForm::cReadLow].Visible(), c.low);
    EXPECT_EQ(cols[TProfForm::cArchive].Visible(), c.server);
    EXPECT_EQ(cols[TProfForm::cWriteHigh].Visible(), c.server);
    EXPECT_EQ(cols[TProfForm::cWriteImit].Visible(), c.imit);
    EXPECT_TRUE(cols[TProfForm::cTime].Visible());
  }
}

// A scan thread serves the project, counting each measured scan twice in B1's entry, while the window
// starts, refreshes and stops: every copy the window takes is of whole scans.
TEST_F(Profiler, ThreadedTotalsStayWhole) {
  kolt_rec::ManualTime::Install(45000.0);  // the clock stands: only the scans count
  ProjectRunning = 1;
  const int gid = cell->GlobalId;
  kolt::Hooks().OnServeCycle = [gid](int) {
    if (!ProfilingOn) return;
    ProfileAdd(gid, 0, 1);
    ProfileAdd(gid, 1, 1);
  };
  std::atomic<bool> done{false};
  std::thread scan([&] {
    while (!done.load()) {
      kolt::ProjectLockGuard lock;
      prj.ServeProject();
    }
  });
  auto scansNow = [] {
    kolt::ProjectLockGuard lock;
    return ProfiledScans;
  };
  auto whole = [&](const TProfForm& form) {
    const auto& recs = form.Profile().Records();
    if (recs.empty()) return;
    const kolt::TProfileRec& r = recs[size_t(gid + 11)];
    EXPECT_EQ(r.Counters[0], uint32_t(form.Profile().Scans()));
    EXPECT_EQ(r.Counters[1], r.Counters[0]);
    EXPECT_EQ(form.Profile().Totals()[2], double(r.Counters[0]));
    uint64_t total = 0;
    for (const kolt::TProfileRec& x : recs) total += x.Total;
    EXPECT_EQ(form.Profile().Totals()[0], double(total));
  };
  {
    TProfForm form(ui);
    for (int round = 0; round < 50; ++round) {
      form.btnStartClick();
      ASSERT_EQ(ProfilingOn, 1);
      for (int k = 0; k < 3; ++k) {
        const int seen = scansNow();
        while (scansNow() == seen) std::this_thread::yield();
        form.TimerTimer();
        whole(form);
      }
      form.btnStopClick();
      whole(form);
      EXPECT_GT(form.Profile().Scans(), 0);
      form.Refresh();
      whole(form);
    }
  }
  done = true;
  scan.join();
  kolt::Hooks().OnServeCycle = nullptr;
}

}  // namespace
}  // namespace propstest
