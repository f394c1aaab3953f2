// The pulse generator on the harness: phase trains counted and endless, the first state, an ADir held
// by a reference, and the output kinds of the driver beneath it.
#include "blocks/control/pls.h"

#include <gtest/gtest.h>

#include "blocks/harness.h"

namespace blocks_test {
namespace {

using namespace blocks;

constexpr int kDO0 = 1, kDO1 = 2, kADir = 3;

class PlsRig : public ::testing::Test {
protected:
  void SetUp() override {
    p = h.Add<TPls>(kPlsSub, "P1", kolt::catDiscrete);
    h.Wire(p, 1, TBankFB::Bool(kDO0));
    h.Wire(p, 2, TBankFB::Bool(kDO1));
    h.rec.WatchField("DO0", h.bank, kDO0);
    h.rec.WatchField("ADir", p, 3);
    h.rec.WatchField("Cnt", p, 8);
  }
  // ADir on for the next scan; answers that scan's tick.
  uint32_t On() {
    p->ADir = 1;
    h.Scan();
    return h.Now();
  }

  SwitchScope sw{2};
  ControlHarness h;
  TPls* p = nullptr;
};

TEST_F(PlsRig, ACountedTrainEndsInStateZeroAndDropsADir) {
  p->CntPrj = 3;
  p->Tm0 = 10;
  p->Tm1 = 20;
  p->ShowStatus = 1;
  h.Start();
  h.Scan(5);
  EXPECT_EQ(h.Bit(kDO0), 0);
  const uint32_t t0 = On();
  h.Scan(100);
  // Each phase after the first begins on the scan after the last one ended.
  EXPECT_EQ(h.rec.When("DO0", 1), t0 + 10);
  EXPECT_EQ(h.rec.When("DO0", 0, 2), t0 + 10 + 1 + 20);
  EXPECT_EQ(h.rec.When("ADir", 0, 2), t0 + 10 + 1 + 20 + 1);
  EXPECT_EQ(h.rec.When("Cnt", 2), t0 + 11);    // the third phase is counted and ends the train at once
  EXPECT_EQ(h.rec.Changes("DO0").size(), 3u);  // 0, 1, 0 and nothing after
  EXPECT_EQ(p->Cnt, 0);
  EXPECT_EQ(p->Status, 0);

  const uint32_t t1 = On();  // a second train runs the same way
  h.Scan(50);
  EXPECT_EQ(h.rec.When("DO0", 1, 2), t1 + 10);
  EXPECT_EQ(h.rec.When("ADir", 0, 3), t1 + 32);
}

TEST_F(PlsRig, WithoutPhaseTimesOnlyTheFirstStateIsSet) {
  struct Case {
    uint8_t baseSt, immediately, state;
  };
  for (const Case c : {Case{0, 0, 0}, Case{0, 1, 1}, Case{1, 0, 1}, Case{1, 1, 0}}) {
    SCOPED_TRACE(testing::Message() << "BaseSt " << int(c.baseSt) << " StartImmediately "
                                    << int(c.immediately));
    ControlHarness hh;
    auto* q = hh.Add<TPls>(kPlsSub, "P", kolt::catDiscrete);
    hh.Wire(q, 1, TBankFB::Bool(kDO0));
    q->BaseSt = c.baseSt;
    q->StartImmediately = c.immediately;
    q->CntPrj = 3;
    q->ShowStatus = 1;
    hh.Start();
    hh.Scan(3);
    EXPECT_EQ(hh.Bit(kDO0), c.baseSt);
    q->ADir = 1;
    hh.Scan(50);
    EXPECT_EQ(hh.Bit(kDO0), c.state);
    EXPECT_EQ(q->Status, c.state);
    EXPECT_EQ(q->Cnt, 0);
    EXPECT_EQ(q->ADir, 1);
    q->ADir = 0;  // off: back to the base state
    hh.Scan();
    EXPECT_EQ(hh.Bit(kDO0), c.baseSt);
  }
}

TEST_F(PlsRig, CountZeroRunsWithoutEnd) {
  p->Tm0 = 3;
  p->Tm1 = 2;
  h.Start();
  const uint32_t t0 = On();
  h.Scan(1000);
  EXPECT_EQ(p->ADir, 1);
  // A full pulse takes Tm0 + 1 + Tm1 + 1 ticks.
  EXPECT_EQ(h.rec.When("DO0", 1, 100), t0 + 3 + 99 * 7);
  EXPECT_GT(p->Cnt, 280);
  p->ADir = 0;
  h.Scan();
  EXPECT_EQ(h.Bit(kDO0), 0);
  const size_t changes = h.rec.Changes("DO0").size();
  h.Scan(100);
  EXPECT_EQ(h.rec.Changes("DO0").size(), changes);
}

TEST_F(PlsRig, AnADirReferenceHeldOnRestartsTheTrain) {
  h.Wire(p, 3, TBankFB::Bool(kADir));
  p->CntPrj = 3;
  p->Tm0 = 10;
  p->Tm1 = 10;
  h.Start();
  h.Bit(kADir) = 1;
  h.Scan(23);  // the first train: on at tick 1, dropped at tick 1 + 10 + 1 + 10 + 1
  EXPECT_EQ(h.rec.When("ADir", 1), 1);
  EXPECT_EQ(h.rec.When("ADir", 0, 2), 23);
  h.Scan();  // the reference still reads 1: a new train
  EXPECT_EQ(h.rec.When("ADir", 1, 2), 24);
  EXPECT_EQ(p->Cnt, 1);
  h.Scan(10);
  EXPECT_EQ(h.rec.When("DO0", 1, 2), 24 + 10);
  h.Bit(kADir) = 0;  // dropped from outside in mid-train
  h.Scan();
  EXPECT_EQ(p->ADir, 0);
  EXPECT_EQ(h.Bit(kDO0), 0);
}

TEST_F(PlsRig, TwoOutputsFollowTheStateThroughTheDriver) {
  p->OutTyp = okTwoWithFb;
  p->ImpulsTime = 0;
  p->CntPrj = 4;
  p->Tm0 = 4;
  p->Tm1 = 4;
  h.rec.WatchField("DO1", h.bank, kDO1);
  h.Start();
  h.Scan();
  EXPECT_EQ(h.Bit(kDO0), 1);  // the base state 0 drives output 0
  EXPECT_EQ(h.Bit(kDO1), 0);
  const uint32_t t0 = On();
  h.Scan(30);
  EXPECT_EQ(h.rec.When("DO1", 1), t0 + 4);
  EXPECT_EQ(h.rec.When("DO0", 0, 2), t0 + 4);
  EXPECT_EQ(h.rec.When("DO1", 0, 2), t0 + 4 + 1 + 4);
  EXPECT_EQ(h.rec.When("DO1", 1, 2), t0 + 4 + 1 + 4 + 1 + 4);
  EXPECT_EQ(p->ADir, 0);
  EXPECT_EQ(h.Bit(kDO1), 1);  // an even count stops as phase 4 (state 1) would begin
}

}  // namespace
}  // namespace blocks_test
