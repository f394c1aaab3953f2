// The discrete point on a real discrete input board: the debounce time, a bounce back, inversion, the
// alarm on the chosen value with its importance, the operator's value, and its commands.
#include "blocks/control/dpoint.h"

#include <gtest/gtest.h>

#include "blocks/harness.h"
#include "kolt/io/qvfbios.h"
#include "vante/exceptions.h"

namespace blocks_test {
namespace {

using namespace blocks;

// Sets up a discrete input board with eight references and a point whose reference 1 is board
// field 253. The point debounces over 10 ticks, and the recorder logs its field 3 under the name
// XI. Input sets bit 0x0004 of the unpacked channels for on and clears it for off.
class DPointRig {
public:
  DPointRig() {
    board = h.Add<kolt::TFBIOBoolInp>(kolt::ioDiscreteIn, "DI", kolt::catIoBoard);
    board->SetNRefs(8);
    p = h.Add<TDPoint>(kDPointSub, "P", kolt::catDiscrete);
    p->Ref(1) = ControlHarness::FieldRef(board, 253);  // channel 3
    p->FilterTime = 10;
    h.rec.WatchField("XI", p, 3);
  }
  // The board's reading from the wire, as the dispatcher hands it over.
  void Input(bool on) { board->UnpackChannels(on ? 0x0004 : 0); }

  SwitchScope sw{2};
  ControlHarness h;
  kolt::TFBIOBoolInp* board = nullptr;
  TDPoint* p = nullptr;
};

// An input held on for 10 passes never raises XI. An input held for 11 passes raises XI on the
// pass 10 ticks after the first pass that saw it.
TEST(DPoint, APulseMustLastTheFilterTime) {
  for (int seen : {10, 11}) {
    SCOPED_TRACE(seen);
    DPointRig r;
    r.h.Start();
    r.h.Scan();
    r.Input(true);
    // `from` is the tick of the first scan after Input(true), so the expected rise is at from +
    // 10.
    const uint32_t from = r.h.Now() + 1;
    r.h.Scan(seen);  // the passes that see the input on
    r.Input(false);
    r.h.Scan(3);
    if (seen == 10) {
      EXPECT_EQ(r.h.rec.When("XI", 1), -1) << "nine ticks after the rise is too short";
    } else {
      EXPECT_EQ(r.h.rec.When("XI", 1), int64_t(from + 10)) << "taken on the pass ten ticks after the rise";
      EXPECT_EQ(r.p->XT, 0);
    }
  }
}

// The input falls back after 6 passes, which stops FilterTimer at 0. After the next rise, 10
// passes still leave XI at 0 and the 11th sets it, so the count started over.
TEST(DPoint, ABounceBackStopsTheTimer) {
  DPointRig r;
  r.h.Start();
  r.h.Scan();
  r.Input(true);
  r.h.Scan(6);
  r.Input(false);  // back before the time: the timer stops
  r.h.Scan();
  EXPECT_EQ(r.p->FilterTimer, 0u);
  r.Input(true);
  r.h.Scan(10);
  EXPECT_EQ(r.p->XI, 0) << "timed again from the new rise";
  r.h.Scan();
  EXPECT_EQ(r.p->XI, 1);
}

// With Inverse set, an input that is on reads as XI 0. With AlarmIf 1 this raises Alarm, and
// FieldStatus(7) reports AlarmLevel 6. Without an alarm it reports 1, and once AlarmIf is 0 it
// reports 0.
TEST(DPoint, InversionAlarmAndImportance) {
  DPointRig r;
  r.p->Inverse = 1;
  r.p->FilterTime = 0;
  r.p->AlarmIf = 1;  // alarm while XI = 0
  r.p->AlarmLevel = 6;
  r.Input(true);
  r.h.Start();
  r.h.Scan();
  EXPECT_EQ(r.p->XT, 0);
  EXPECT_EQ(r.p->XI, 0) << "the first pass copies the input";
  EXPECT_EQ(r.p->Alarm, 1);
  EXPECT_EQ(r.p->FieldStatus(7), 6);
  r.Input(false);
  r.h.Scan();
  EXPECT_EQ(r.p->XI, 1) << "no filter time: at once";
  EXPECT_EQ(r.p->Alarm, 0);
  EXPECT_EQ(r.p->FieldStatus(7), 1);
  r.p->AlarmIf = 0;
  EXPECT_EQ(r.p->FieldStatus(7), 0);
  const uint8_t two = 2, three = 3, six = 6, seven = 7;
  EXPECT_EQ(r.p->FieldValueText(6, &two), "XI = 1");
  EXPECT_EQ(r.p->FieldValueText(6, &three), "");
  EXPECT_EQ(r.p->FieldValueText(10, &six), "Авария");
  EXPECT_EQ(r.p->FieldValueText(10, &seven), "");
}

// With no reference 1, Start sets Sim to 1, and writing 0 to field 4 does not clear it. Field 1
// takes 2 for true and 1 for false, and 3 throws vante::EAssertionFailed.
TEST(DPoint, WithoutAnInputTheOperatorsValueCounts) {
  SwitchScope sw{2};
  ControlHarness h;
  auto* p = h.Add<TDPoint>(kDPointSub, "P", kolt::catDiscrete);
  h.Start();
  EXPECT_EQ(p->Sim, 1) << "a point without an input is a manual point";
  const uint8_t off = 0;
  p->SetFieldValue(4, &off);
  EXPECT_EQ(p->Sim, 1) << "and stays one";
  const int32_t setTrue = 2, setFalse = 1, bad = 3;
  p->SetFieldValue(1, &setTrue);
  EXPECT_EQ(p->XSim, 1);
  h.Scan(11);
  EXPECT_EQ(p->XI, 1);
  p->SetFieldValue(1, &setFalse);
  EXPECT_EQ(p->XSim, 0);
  EXPECT_THROW(p->SetFieldValue(1, &bad), vante::EAssertionFailed);
}

TEST(DPoint, OnTheLowerLevelNothingHappensOnTheMiddleLevel) {
  SwitchScope sw{2};
  // This harness is built with (100000, false). Even with the bit set, three scans leave XT at 0
  // and Ready at 0.
  ControlHarness h(100000, false);
  auto* p = h.Add<TDPoint>(kDPointSub, "P", kolt::catDiscrete);
  h.Wire(p, 1, TBankFB::Bool(1));
  h.Bit(1) = 1;
  h.Start();
  h.Scan(3);
  EXPECT_EQ(p->XT, 0);
  EXPECT_EQ(p->Ready, 0);
}

}  // namespace
}  // namespace blocks_test
