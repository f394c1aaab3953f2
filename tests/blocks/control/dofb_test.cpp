// The discrete output driver, tick by tick: a bare driver over two output bytes, with the owner's
// order of calls (ServicePulse first, then the scan's directive).
#include "blocks/control/dofb.h"

#include <gtest/gtest.h>

#include <map>
#include <memory>
#include <optional>
#include <vector>

#include "blocks/harness.h"
#include "kolt/block/fbtypes.h"
#include "kolt/manualtime.h"
#include "kolt/names/kernel_registration.h"
#include "vante/datetime.h"

namespace blocks_test {
namespace {

using namespace blocks;
using kolt_rec::ManualTime;

class TBareDo : public TDoFB {
public:
  TBareDo() : TDoFB(1, 1) {}
  void InitRefsPtr(kolt::TDevice*) override {}
};

constexpr uint8_t kUntouched = 0x55;

// Ticks are counted from the first directive, which is given at tick 0.
class DriverRig : public ::testing::Test {
protected:
  void SetUp() override {
    ManualTime::Install(0);
    ManualTime::tick = ControlHarness::kNearWrap + 950;  // the pulses below cross the wrap
    fb = std::make_unique<TBareDo>();
    fb->DO0 = &do0;
    fb->DO1 = &do1;
  }
  void TearDown() override {
    fb.reset();
    kolt::ResetKernelState();
  }
  void Setup(uint8_t kind, uint16_t impuls) {
    fb->OutTyp = kind;
    fb->ImpulsTime = impuls;
  }
  // Runs scans 0..last; at each scan the directive of the script, if any, after ServicePulse. Records
  // the outputs and LastDir of every scan.
  void Run(const std::map<uint32_t, uint8_t>& script, uint32_t last) {
    for (uint32_t t = 0; t <= last; ++t) {
      if (t > 0) ManualTime::Advance(1);
      fb->ServicePulse();
      if (auto it = script.find(t); it != script.end()) fb->Drive(it->second);
      trace.push_back({do0, do1, fb->LastDir});
    }
  }
  // The first scan at or after `from` at which the value differs from the one before; -1 if none.
  int64_t Edge(int what, uint32_t from) const {
    for (size_t t = std::max<size_t>(from, 1); t < trace.size(); ++t)
      if (trace[t][what] != trace[t - 1][what]) return int64_t(t);
    return -1;
  }
  uint8_t At(int what, uint32_t t) const { return trace[t][what]; }

  static constexpr int kDO0 = 0, kDO1 = 1, kLast = 2;
  uint8_t do0 = 0, do1 = 0;
  std::unique_ptr<TBareDo> fb;
  std::vector<std::array<uint8_t, 3>> trace;
};

TEST_F(DriverRig, KindOneReversesThroughAPause) {
  Setup(okTwoWithFb, 100);
  fb->Drive(Set_0);  // DO0 on
  ASSERT_EQ(do0, 1);
  Run({{0, Set_1}}, 250);
  EXPECT_EQ(At(kDO0, 0), 0);  // both off at once
  EXPECT_EQ(At(kDO1, 0), 0);
  EXPECT_EQ(At(kLast, 0), Set_0);  // the pause is no directive yet
  EXPECT_EQ(Edge(kDO1, 1), 100);
  EXPECT_EQ(At(kDO1, 100), 1);
  EXPECT_EQ(Edge(kLast, 1), 100);
  EXPECT_EQ(At(kLast, 100), Set_1);
  EXPECT_EQ(Edge(kDO0, 1), -1);
}

TEST_F(DriverRig, KindOneGoingBackInsideThePauseCutsIt) {
  Setup(okTwoWithFb, 100);
  fb->Drive(Set_0);
  Run({{0, Set_1}, {40, Set_0}}, 250);
  EXPECT_EQ(Edge(kDO0, 1), 40);
  EXPECT_EQ(At(kDO0, 40), 1);
  EXPECT_EQ(Edge(kDO1, 0), -1);  // the pending Set_1 never comes
  EXPECT_EQ(At(kLast, 250), Set_0);
}

TEST_F(DriverRig, KindOneWithoutPauseSwitchesDirectly) {
  Setup(okTwoWithFb, 0);
  Run({{0, Set_0}, {10, Set_1}}, 20);
  EXPECT_EQ(At(kDO0, 0), 1);
  EXPECT_EQ(At(kDO0, 10), 0);
  EXPECT_EQ(At(kDO1, 10), 1);
  EXPECT_EQ(At(kLast, 10), Set_1);
}

TEST_F(DriverRig, KindTwoPulsesAndTreatsSupportAsClear) {
  Setup(okPulseTwo, 100);
  Run({{0, Set_1}, {150, Support_1}}, 200);
  EXPECT_EQ(At(kDO1, 0), 1);
  EXPECT_EQ(At(kDO0, 0), 0);
  EXPECT_EQ(Edge(kDO1, 1), 100);
  EXPECT_EQ(At(kDO1, 100), 0);
  EXPECT_EQ(At(kLast, 200), Set_1);  // Support_1 acted as ClrOuts and left LastDir alone

  do1 = 1;  // a clear also ends a running pulse at once
  fb->Drive(Set_1);
  fb->Drive(Support_1);
  EXPECT_EQ(do1, 0);
  EXPECT_FALSE(kolt::TimerRunning(fb->PulseTimer));
}

TEST_F(DriverRig, KindThreeKeepsTheDirectiveOfThePauseForItsEnd) {
  Setup(okPulseOne, 100);
  Run({{0, Set_1}, {130, Set_0}}, 320);
  EXPECT_EQ(At(kDO0, 0), 1);
  EXPECT_EQ(Edge(kDO0, 1), 100);    // end of the pulse
  EXPECT_EQ(Edge(kDO0, 101), 200);  // end of the pause: the pulse of Set_0
  EXPECT_EQ(At(kDO0, 200), 1);
  EXPECT_EQ(Edge(kDO0, 201), 300);
  EXPECT_EQ(At(kLast, 130), Set_0);  // recorded when given
}

TEST_F(DriverRig, KindFourDropsAtOnceOnAClear) {
  Setup(okOneWithFb, 100);
  Run({{0, Set_1}, {30, ClrOuts}}, 150);
  EXPECT_EQ(At(kDO0, 0), 1);
  EXPECT_EQ(Edge(kDO0, 1), 30);
  EXPECT_FALSE(kolt::TimerRunning(fb->PulseTimer));
  EXPECT_EQ(Edge(kDO0, 31), -1);
}

TEST_F(DriverRig, BernardTruthTable) {
  struct Row {
    uint8_t base, dir, do0, do1, last;
  };
  const uint8_t U = kUntouched;
  const Row rows[] = {
      {0, ClrOuts, U, 0, ClrOuts},     {0, Set_0, 0, 0, Set_0},       {0, Set_1, 1, 1, Set_1},
      {0, Support_0, 0, 0, Support_0}, {0, Support_1, 1, 0, ClrOuts}, {0, SetBaseSt, 0, 0, Set_0},
      {0, NotBaseSt, 1, 1, Set_1},     {1, ClrOuts, 0, U, ClrOuts},   {1, Set_0, 1, 1, Set_0},
      {1, Set_1, 0, 0, Set_1},         {1, Support_0, 0, 1, ClrOuts}, {1, Support_1, 0, 0, Support_1},
      {1, SetBaseSt, 0, 0, Set_1},     {1, NotBaseSt, 1, 1, Set_0},
  };
  Setup(okBernard, 100);
  for (const Row& r : rows) {
    SCOPED_TRACE(testing::Message() << "BaseSt " << int(r.base) << " directive " << int(r.dir));
    fb->BaseSt = r.base;
    do0 = do1 = kUntouched;
    fb->LastDir = 9;
    fb->Drive(r.dir);
    EXPECT_EQ(do0, r.do0);
    EXPECT_EQ(do1, r.do1);
    EXPECT_EQ(fb->LastDir, r.last);
  }
  // Outputs skipped (DO1 missing): only the support directives that end at the base state change.
  fb->DO1 = nullptr;
  for (const Row& r : rows) {
    SCOPED_TRACE(testing::Message() << "skipped, BaseSt " << int(r.base) << " directive " << int(r.dir));
    fb->BaseSt = r.base;
    do0 = kUntouched;
    fb->Drive(r.dir);
    EXPECT_EQ(do0, kUntouched);
    EXPECT_EQ(fb->LastDir, r.last);
  }
}

TEST_F(DriverRig, SimulationWritesNothingButRecordsTheDirective) {
  SwitchScope sw(2, /*simulation=*/true);
  for (uint8_t kind : {okSolenoid, okTwoWithFb, okPulseOne, okBernard}) {
    SCOPED_TRACE(int(kind));
    Setup(kind, 100);
    fb->Sim = 1;
    do0 = do1 = kUntouched;
    fb->Drive(Set_1);
    EXPECT_EQ(do0, kUntouched);
    EXPECT_EQ(do1, kUntouched);
    EXPECT_EQ(fb->LastDir, Set_1);
  }
  // Sim alone, with the switch off, does not hold the outputs back.
  sw.Simulation(false);
  fb->Drive(Set_1);  // Bernard with BaseSt 0
  EXPECT_EQ(do0, 1);
  EXPECT_EQ(do1, 1);
}

TEST_F(DriverRig, MissingOutputsAreSkippedSilently) {
  Setup(okSolenoid, 100);
  fb->DO0 = nullptr;
  fb->Drive(Set_1);
  EXPECT_EQ(fb->LastDir, Set_1);
  Setup(okTwoWithFb, 100);
  fb->DO0 = &do0;
  fb->DO1 = nullptr;
  do0 = kUntouched;
  fb->Drive(Set_0);
  EXPECT_EQ(do0, kUntouched);
  EXPECT_EQ(fb->LastDir, Set_0);
}

TEST_F(DriverRig, FieldsTextsAndTheCommentOfTheTime) {
  fb->NFields = 6;
  EXPECT_EQ(fb->FieldInfoByIndex(6)->Comment, "Длительность импульса (не используется)");
  fb->OutTyp = okTwoWithFb;
  EXPECT_EQ(fb->FieldInfoByIndex(6)->Comment, "Длительность паузы в тиках таймера");
  fb->OutTyp = okOneWithFb;
  EXPECT_EQ(fb->FieldInfoByIndex(6)->Comment, "Длительность импульса в тиках таймера");
  fb->OutTyp = okPulseOne;
  EXPECT_EQ(fb->FieldInfoByIndex(6)->Comment, "Длительность импульса и паузы в тиках таймера");
  uint8_t v = 5;
  EXPECT_EQ(fb->FieldValueText(5, &v), "Бернард");
  v = 6;
  EXPECT_EQ(fb->FieldValueText(5, &v), "");
  v = 1;
  EXPECT_EQ(fb->FieldValueText(4, &v), "Вкл.");
  EXPECT_EQ(fb->FieldByIndex(6), &fb->ImpulsTime);
  EXPECT_EQ(fb->ImpulsTime, 100);
}

}  // namespace
}  // namespace blocks_test
