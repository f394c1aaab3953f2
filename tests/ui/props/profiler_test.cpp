// The profiler's rules: which entries have a row, the ratio texts over 64-bit totals, the names of the
// rows over a project built in code, and the panel's enabling.
#include "ui/props/profiler.h"

#include <gtest/gtest.h>

#include <cstdlib>

#include "kolt/base/qvbputil.h"
#include "propsfixture.h"

namespace propstest {
namespace {

kolt::TProfileRec Rec(uint64_t total, uint32_t max, std::array<uint32_t, 5> counters = {}) {
  kolt::TProfileRec r;
  r.Total = total;
  r.Max = max;
  for (size_t k = 0; k < 5; ++k) r.Counters[k] = counters[k];
  return r;
}

TEST(ProfilerRules, RatioTexts) {
  constexpr uint64_t k2p32 = uint64_t(1) << 32;
  struct Case {
    uint64_t counter;
    double total;
    bool percent;
    int scans;
    const char* text;
  } cases[] = {
      {25, 100, true, 0, "25.00"},
      {1, 3, true, 0, "33.33"},
      {5, 0, true, 7, ""},    // no total: empty, not a division by zero
      {0, 100, true, 7, ""},  // zero is empty
      {30, 100, false, 4, " 7.50"},
      {30, 100, false, 0, ""},
      {0, 100, false, 4, ""},
      // Past the 32-bit range: three quarters of four times 2^32.
      {3 * k2p32, double(4 * k2p32), true, 0, "75.00"},
      {3 * k2p32, double(4 * k2p32), false, 1000, "12884901.89"},
  };
  for (const Case& c : cases)
    EXPECT_EQ(props::ProfileRatioText(c.counter, c.total, c.percent, c.scans), c.text)
        << c.counter << " / " << c.total << (c.percent ? " %" : " avg");
  EXPECT_EQ(props::ProfileMaxText(0), "");
  EXPECT_EQ(props::ProfileMaxText(123456), "123456");
}

TEST(ProfilerRules, RowsAndWholeTotals) {
  EXPECT_FALSE(props::ProfileRowShown(Rec(0, 0)));
  EXPECT_FALSE(props::ProfileRowShown(Rec(500, 0)));  // a total alone does not make a row
  EXPECT_TRUE(props::ProfileRowShown(Rec(0, 1)));
  for (size_t k = 0; k < 5; ++k) {
    std::array<uint32_t, 5> c{};
    c[k] = 1;
    EXPECT_TRUE(props::ProfileRowShown(Rec(0, 0, c))) << "counter " << k + 2;
  }
  // 2^53 + 1 cannot be held by a double that adds the records one by one; whole sums can.
  const uint64_t big = uint64_t(1) << 53;
  const props::ProfileTotals t = props::SumProfile({Rec(big, 4, {1, 2, 3, 4, 5}), Rec(1, 6), Rec(1, 0, {1})});
  EXPECT_EQ(t[0], double(big + 2));
  EXPECT_EQ(t[1], 10);
  EXPECT_EQ(t[2], 2);
  EXPECT_EQ(t[6], 5);
}

TEST(ProfilerRules, PanelEnabling) {
  struct Case {
    uint8_t running, on;
    bool start, stop, onAfter;
  } cases[] = {
      {0, 0, false, false, false},
      {0, 1, false, false, false},  // nothing runs: measuring is switched off
      {1, 0, true, false, false},
      {1, 1, false, true, true},
  };
  for (const Case& c : cases) {
    kolt::ProjectRunning = c.running;
    kolt::ProfilingOn = c.on;
    kolt::ProfiledScans = 12;
    const props::ProfilerControls p = props::UpdateProfilerControls();
    EXPECT_EQ(p.start, c.start) << int(c.running) << int(c.on);
    EXPECT_EQ(p.stop, c.stop) << int(c.running) << int(c.on);
    EXPECT_EQ(p.timer, c.stop);
    EXPECT_EQ(kolt::ProfilingOn != 0, c.onAfter);
    EXPECT_EQ(p.scans, 12);
  }
  EXPECT_EQ(props::ProfiledScansText(3), "3 скан");
  kolt::ProjectRunning = 0;
  kolt::ProfilingOn = 0;
  kolt::ProfiledScans = 0;
}

class ProfilerView : public PropsProject {
protected:
  void SetUp() override {
    PropsProject::SetUp();
    b1 = AddBlock(1, "B1");
    b2 = AddBlock(2, "B2");
    prj.EnsureProfile();
  }
  kolt::TProfileRec& Entry(int globalId) { return prj.Profile[size_t(globalId + 11)]; }
  TCellFB *b1 = nullptr, *b2 = nullptr;
};

TEST_F(ProfilerView, NamesRowsAndSums) {
  prj.Profile[0] = Rec(300, 40);            // "Двухсерверная работа"
  prj.Profile[11] = Rec(0, 1);              // "Проверка кучи": a row, nothing in the totals
  Entry(b1->GlobalId) = Rec(600, 70, {2});  // B1 ran
  Entry(dev->GlobalId) = Rec(100, 10);      // the controller
  Entry(b2->GlobalId) = Rec(0, 0);          // B2 never ran
  prj.Profile.push_back(Rec(0, 5));         // a GlobalId no object has
  ProfiledScans = 4;
  props::TProfileView v;
  v.Take(prj);
  EXPECT_TRUE(v.HasRows());
  EXPECT_EQ(v.Scans(), 4);
  EXPECT_EQ(v.Names(0).dev, "Двухсерверная работа");
  EXPECT_FALSE(v.Names(0).block);
  EXPECT_EQ(v.Names(11).dev, "Проверка кучи");  // the last activity
  const int e1 = b1->GlobalId + 11, ed = dev->GlobalId + 11;
  EXPECT_TRUE(v.Names(e1).block);
  EXPECT_EQ(v.Names(e1).dev, "K1");
  EXPECT_EQ(v.Names(e1).agr, "A1");
  EXPECT_EQ(v.Names(e1).name, "B1");
  EXPECT_EQ(v.Names(ed).dev, "");  // a controller: its own name only
  EXPECT_EQ(v.Names(ed).name, "K1");
  EXPECT_FALSE(v.Shown(b2->GlobalId + 11));
  const int stray = int(prj.Profile.size()) - 1;
  EXPECT_TRUE(v.Shown(stray));
  EXPECT_FALSE(v.Names(stray).block);
  EXPECT_EQ(v.Names(stray).name, "");

  // Percent: the shown rows' times add up to 100.
  double sum = 0;
  for (int e = 0; e < int(v.Records().size()); ++e)
    if (v.Shown(e)) sum += std::atof(v.CellText(e, 0, true).c_str());
  EXPECT_NEAR(sum, 100.0, 0.02);
  EXPECT_EQ(v.CellText(e1, 0, true), "60.00");
  EXPECT_EQ(v.CellText(e1, 2, true), "100.00");
  EXPECT_EQ(v.CellText(e1, 1, true), "70");
  // Average: by the scans at the refresh, not those counted since.
  ProfiledScans = 100;
  EXPECT_EQ(v.CellText(e1, 0, false), "150.00");
  EXPECT_EQ(v.CellText(e1, 3, false), "");

  // "Старт" zeroes every record and the count and switches the measuring on.
  props::StartProfiling(prj);
  EXPECT_EQ(ProfiledScans, 0);
  EXPECT_EQ(ProfilingOn, 1);
  for (const kolt::TProfileRec& r : prj.Profile) EXPECT_FALSE(props::ProfileRowShown(r) || r.Total != 0);
  // The timer takes nothing while no scan was counted.
  EXPECT_FALSE(v.TakeIfScanned(prj));
  EXPECT_EQ(v.Scans(), 4);
  EXPECT_EQ(props::StopProfiling(), 0);
  EXPECT_EQ(ProfilingOn, 0);
}

TEST_F(ProfilerView, NoProfileOrNoScanHasNoRows) {
  prj.Profile.clear();
  ProfiledScans = 3;
  props::TProfileView v;
  v.Take(prj);
  EXPECT_FALSE(v.HasRows());
  prj.EnsureProfile();
  ProfiledScans = 0;
  v.Take(prj);
  EXPECT_FALSE(v.HasRows());
}

}  // namespace
}  // namespace propstest
