// The vector blocks element by element: inversion, enumeration and set tests, additional limits, code
// conversions, elements that do not resolve at their width, the mask texts; and the counters, timers
// and the filter measuring Boolean inputs over ticks and TEP intervals.
#include "blocks/control/vector_logic.h"

#include <gtest/gtest.h>

#include <string>

#include "blocks/control/counters.h"
#include "blocks/control/motor.h"
#include "blocks/harness.h"
#include "kolt/project/qvproject.h"

namespace blocks_test {
namespace {

using namespace blocks;
using A = TAnalogBankFB;

// Adds a block of type T in the data category under the given sub-type and name, so every vector
// block in these tests is created the same way.
template <class T>
T* AddVector(ControlHarness& h, uint16_t sub, const char* name) {
  return h.Add<T>(sub, name, kolt::catData);
}

// Cells are addressed as Cell(element, column) with 1-based elements. Each block here gets
// elements wired to bank fields of different widths, and each check writes the block's own input
// cells before a scan.
TEST(VectorLogic, EachMemberAppliesItsOperation) {
  SwitchScope sw{2};
  ControlHarness h;
  auto* inv = AddVector<TFBInvE>(h, kInvESub, "Inv");
  auto* en = AddVector<TFBEnumOR>(h, kEnumOrSub, "Enum");
  auto* sor = AddVector<TFBSetOR>(h, kSetOrSub, "SetOr");
  auto* sand = AddVector<TFBSetAND>(h, kSetAndSub, "SetAnd");
  inv->AddElement(h.bank, TBankFB::Bool(1));
  inv->AddElement(h.bank, TBankFB::Byte(1));
  en->AddElement(h.bank, TBankFB::Byte(2));
  sor->AddElement(h.bank, TBankFB::Int(1));
  sand->AddElement(h.bank, TBankFB::Int(1));
  ASSERT_EQ(inv->ElementCount(), 2);
  EXPECT_NE(h.bank->FieldByName("INV_B1"), 0) << "the element's field is lent to the bank";
  h.Start();
  struct Case {
    uint8_t byte2;
    int32_t enumMask;
    uint8_t enumOr;
  };
  // The enumeration output is bit number byte2 of the mask. For example, 3 with 0b1000 gives 1
  // because bit 3 is set, while 3 with 0b0100 gives 0. The values 32 and 255 give 0 even with all
  // 32 mask bits set, since no bit of a 32-bit mask has that number. 0 with mask 1 gives 1.
  for (const Case& c :
       {Case{3, 0b1000, 1}, Case{3, 0b0100, 0}, Case{32, -1, 0}, Case{255, -1, 0}, Case{0, 1, 1}}) {
    h.bank->Bytes[1] = c.byte2;
    en->Cell(1, 0).i = c.enumMask;
    h.Scan();
    EXPECT_EQ(en->Cell(1, 1).b, c.enumOr) << int(c.byte2) << " in " << c.enumMask;
  }
  struct SetCase {
    int32_t in, mask;
    uint8_t anyBit, allBits;
  };
  // SetOR is 1 when input and mask share a bit; SetAND is 1 when every mask bit is in the input.
  // For example, 0b0110 against 0b1100 shares 0b0100 but lacks 0b1000, so it gives 1 and 0. An
  // empty mask gives 0 for SetOR and 1 for SetAND.
  for (const SetCase& c :
       {SetCase{0b0110, 0, 0, 1}, SetCase{0b0110, 0b0100, 1, 1}, SetCase{0b0110, 0b1100, 1, 0},
        SetCase{0b0110, 0b1001, 0, 0}, SetCase{-1, -1, 1, 1}}) {
    h.bank->Ints[0] = c.in;
    // Both blocks get the same mask so that one scan compares them on the same input.
    sor->Cell(1, 0).i = sand->Cell(1, 0).i = c.mask;
    h.Scan();
    EXPECT_EQ(sor->Cell(1, 1).b, c.anyBit) << c.in << "/" << c.mask;
    EXPECT_EQ(sand->Cell(1, 1).b, c.allBits) << c.in << "/" << c.mask;
  }
  // The Bool input inverts from 1 to 0. Byte 2 (0b10) becomes 0b11 = 3, because only its lowest
  // bit flips.
  h.Bit(1) = 1;
  h.bank->Bytes[0] = 2;
  h.Scan();
  EXPECT_EQ(inv->Cell(1, 0).b, 0);
  EXPECT_EQ(inv->Cell(2, 0).b, 3) << "the lowest bit inverted";
}

TEST(VectorLogic, AdditionalLimitsTheLowerOneWinning) {
  SwitchScope sw{2};
  ControlHarness h;
  auto* mm = AddVector<TFBMinMax>(h, kMinMaxSub, "MinMax");
  mm->AddElement(h.bank, TBankFB::Real(1));
  h.Start();
  struct Case {
    float lo, hi, in;
    uint8_t alMin, alMax;
    float lim;
  };
  // Columns are lower limit, upper limit, min alarm, max alarm and limited output. An input equal
  // to a limit raises that limit's alarm. In the last case the limits cross (30 > 20): input 25
  // raises both alarms and the output is 30, the lower limit.
  const Case cases[] = {{10, 20, 5, 1, 0, 10},  {10, 20, 25, 0, 1, 20}, {10, 20, 15, 0, 0, 15},
                        {10, 20, 10, 1, 0, 10}, {10, 20, 20, 0, 1, 20}, {30, 20, 25, 1, 1, 30}};
  for (const Case& c : cases) {
    mm->Cell(1, 0).f = c.lo;
    mm->Cell(1, 1).f = c.hi;
    h.bank->Reals[0] = c.in;
    h.Scan();
    EXPECT_EQ(mm->Cell(1, 2).b, c.alMin) << c.in;
    EXPECT_EQ(mm->Cell(1, 3).b, c.alMax) << c.in;
    EXPECT_EQ(mm->Cell(1, 4).f, c.lim) << c.in;
  }
}

TEST(VectorLogic, CodeConversionsInvertTheTopBit) {
  SwitchScope sw{2};
  ControlHarness h;
  auto* i2w = AddVector<TFBI2W>(h, kI2WSub, "I2W");
  auto* w2i = AddVector<TFBW2I>(h, kW2ISub, "W2I");
  i2w->AddElement(h.bank, TBankFB::Small(1));
  w2i->AddElement(h.bank, TBankFB::Word(1));
  h.Start();
  struct Case {
    int16_t small;
    uint16_t word;
  };
  // The word is the small value with bit 15 inverted, so -32768, 0 and 32767 map to 0, 32768 and
  // 65535. Each pair also holds in the opposite direction for W2I.
  for (const Case& c : {Case{-32768, 0}, Case{0, 32768}, Case{32767, 65535}}) {
    h.bank->Smalls[0] = c.small;
    h.bank->Words[0] = c.word;
    h.Scan();
    EXPECT_EQ(i2w->Cell(1, 0).w, c.word);
    EXPECT_EQ(w2i->Cell(1, 0).s, c.small);
  }
}

TEST(VectorLogic, AnElementThatDoesNotResolveAtItsWidthIsSkipped) {
  SwitchScope sw{2};
  ControlHarness h;
  auto* i2w = AddVector<TFBI2W>(h, kI2WSub, "I2W");
  i2w->AddElement(h.bank, TBankFB::Bool(1));   // one byte: too narrow for a word
  i2w->AddElement(h.bank, TBankFB::Small(1));  // fine
  i2w->SetRefCount(3);                         // a third element without a reference
  // Resolves each element's reference against the device. An element whose reference is missing or
  // narrower than its width is left with a null input and is not computed.
  i2w->InitRefsPtr(h.dev);
  i2w->Cell(1, 0).w = 1234;
  i2w->Cell(3, 0).w = 4321;
  h.bank->Smalls[0] = 5;
  h.Start();
  h.Scan();
  EXPECT_EQ(i2w->Recs[0].In, nullptr);
  EXPECT_EQ(i2w->Recs[2].In, nullptr);
  EXPECT_EQ(i2w->Cell(1, 0).w, 1234) << "kept";
  EXPECT_EQ(i2w->Cell(3, 0).w, 4321) << "kept";
  // Small 5 with its top bit inverted gives 5 + 32768 = 32773.
  EXPECT_EQ(i2w->Cell(2, 0).w, 32773);
  EXPECT_TRUE(h.errors.empty()) << h.errors.front();
}

TEST(VectorLogic, MaskTextsNameTheReferencedValues) {
  SwitchScope sw{2};
  ControlHarness h;
  auto* motor = h.Add<TMotor>(kMotorSub, "M1");
  auto* en = AddVector<TFBEnumOR>(h, kEnumOrSub, "Enum");
  en->AddElement(motor, 12);  // the ULU's mode, a byte with named values
  auto* sor = AddVector<TFBSetOR>(h, kSetOrSub, "SetOr");
  sor->AddElement(h.bank, TBankFB::Int(1));
  struct Case {
    int32_t mask;
    const char* text;
  };
  // Set bits are named in ascending order, joined by a comma and a space. A bit without a name
  // shows as its number in angle brackets next to a named bit, while a mask holding only that bit
  // gives an empty text.
  const Case cases[] = {{0, "<Empty>"},
                        {(1 << 1) | (1 << 6), "Местный, Ручной"},
                        {(1 << 7) | (1 << 9), "Автомат, <9>"},
                        {1 << 9, ""}};  // the first entry is its text as it is
  for (const Case& c : cases) EXPECT_EQ(en->FieldValueText(1, &c.mask), c.text) << c.mask;
  const uint8_t on = 1;
  EXPECT_EQ(en->FieldValueText(2, &on), "") << "the result as the mask field shows by default";
  const int32_t five = 5;
  EXPECT_EQ(sor->FieldValueText(1, &five), "") << "the bank names no values";
}

// --- counters, timers, filter ---

TEST(Counters, PulseLengthsAreMeasuredOnTheFallingEdge) {
  SwitchScope sw{2};
  ControlHarness h;
  auto* ton = AddVector<TFBTOn>(h, kTOnSub, "TOn");
  ton->AddElement(h.bank, TBankFB::Bool(1));
  h.Start();
  h.Scan();
  h.Bit(1) = 1;
  // Seven ticks with the input on. The length is published only when the input falls, so the cell
  // stays 0 until then.
  h.Scan(7);
  EXPECT_EQ(ton->Cell(1, 0).i, 0) << "a pulse still in progress";
  h.Bit(1) = 0;
  h.Scan();
  EXPECT_EQ(ton->Cell(1, 0).i, 7);
}

TEST(Counters, TheSwitchCounterSignsTheStateAndCountsSwitches) {
  SwitchScope sw{2};
  ControlHarness h;
  kolt::TepInterval = 60;
  auto* cnt = AddVector<TFBLCnt>(h, kLCntSub, "LCnt");
  cnt->AddElement(h.bank, TBankFB::Bool(1));
  EXPECT_TRUE(cnt->Flags & kolt::fbOnlySU);
  EXPECT_FALSE(cnt->Flags & kolt::fbComplex);
  h.Start();
  // The cell's sign is the input's state and its magnitude is the number of switches plus one. It
  // starts at -1 (off, no switches); the toggles then give +2, -3 and +4.
  EXPECT_EQ(cnt->Cell(1, 0).f, -1.0f);
  for (float expected : {2.0f, -3.0f, 4.0f}) {
    h.Bit(1) = !h.Bit(1);
    h.Scan(3);
    EXPECT_EQ(cnt->Cell(1, 0).f, expected);
  }
}

TEST(Counters, OperatingTimeOverATepIntervalIsNearOne) {
  SwitchScope sw{2};
  ControlHarness h;
  kolt::TepInterval = 10;  // 1,000 ticks
  auto* on = AddVector<TFBOnTime>(h, kOnTimeSub, "On");
  auto* shift = AddVector<TFBSOnTime>(h, kSOnTimeSub, "Shift");
  on->AddElement(h.bank, TBankFB::Bool(1));
  on->AddElement(h.bank, TBankFB::Bool(2));
  shift->AddElement(h.bank, TBankFB::Bool(1));
  h.Bit(1) = 1;
  h.Start();
  // The scan that ends the interval starts the next one.
  const double started = kolt::TepIntervalStart;
  int64_t endAt = -1;
  // Scans up to 1100 ticks and stops at the first scan in which the interval start has moved,
  // which marks the end of the interval.
  for (int k = 0; k < 1100 && endAt < 0; ++k) {
    h.Scan();
    if (kolt::TepIntervalStart != started) endAt = h.Now();
  }
  ASSERT_GE(endAt, 0);
  EXPECT_NEAR(double(endAt), 1000, 2);
  // The input that was on for the whole interval gives a fraction near 1; input 2, always off,
  // gives 0.
  EXPECT_NEAR(on->Cell(1, 0).f, 1.0f, 0.003f);
  EXPECT_EQ(on->Cell(2, 0).f, 0.0f);
  // One hour is 360000 ticks here, so about 1000 ticks on gives about 0.0028 hours.
  EXPECT_NEAR(shift->Cell(1, 0).f, double(endAt) / 360000.0, 1e-5) << "hours of the input being on";
}

TEST(Counters, OnAndOffAreCounted) {
  SwitchScope sw{2};
  ControlHarness h;
  auto* c = AddVector<TFBCnt2>(h, kCnt2Sub, "Cnt");
  c->AddElement(h.bank, TBankFB::Bool(1));
  h.Start();
  // Five toggles from off give on, off, on, off, on: three switch-ons counted in column 0 and two
  // switch-offs in column 1.
  for (int k = 0; k < 5; ++k) {
    h.Bit(1) = !h.Bit(1);
    h.Scan();
  }
  EXPECT_EQ(c->Cell(1, 0).i, 3);
  EXPECT_EQ(c->Cell(1, 1).i, 2);
}

TEST(Counters, TheFilterTakesEdgesAfterTheirPause) {
  SwitchScope sw{2};
  ControlHarness h;
  auto* f = AddVector<TFBFltr>(h, kFltrSub, "F");
  f->AddElement(h.bank, TBankFB::Bool(1));
  f->AddElement(h.bank, TBankFB::Bool(2));
  f->Cell(1, 0).w = 0;  // Delay_ 0, both edges filtered
  f->Cell(2, 0).w = 5;
  f->Cell(2, 1).b = 1;  // only switching on is filtered
  // Records each change of element 1's output together with its tick; When(name, value) returns
  // the tick of the first change to that value.
  h.rec.Watch("F1", [&] { return f->Cell(1, 2).b; });
  h.Start();
  h.Scan();
  h.Bit(1) = 1;
  h.Scan();
  const uint32_t rise = h.Now();
  h.Scan(2);
  EXPECT_EQ(h.rec.When("F1", 1), int64_t(rise + 1)) << "the first later pass that sees a tick";
  // A bounce back within the pause leaves the filtered value.
  h.Bit(2) = 1;
  // A bounce of 3 ticks is shorter than the pause of 5, so the filtered output never rises.
  h.Scan(3);
  h.Bit(2) = 0;
  h.Scan(10);
  EXPECT_EQ(f->Cell(2, 2).b, 0);
  h.Bit(2) = 1;
  // After six ticks on the output is still 0; it rises on the seventh scan, once the input has
  // been on for more than the pause.
  h.Scan(6);
  EXPECT_EQ(f->Cell(2, 2).b, 0);
  h.Scan();
  EXPECT_EQ(f->Cell(2, 2).b, 1) << "more than the pause";
  h.Bit(2) = 0;
  h.Scan();
  EXPECT_EQ(f->Cell(2, 2).b, 0) << "switching off is not filtered";
  // Field 2 names the filter modes; a value with no name, or a field without names, gives an empty
  // text.
  const uint8_t both = 0, off = 2, bad = 3;
  EXPECT_EQ(f->FieldValueText(2, &both), "Оба");
  EXPECT_EQ(f->FieldValueText(2, &off), "Выкл");
  EXPECT_EQ(f->FieldValueText(5, &bad), "");
}

TEST(Counters, TheControllerTimerDelaysItsOutput) {
  SwitchScope sw{2};
  ControlHarness h;
  // A controller timer in the middle-level category. Field 1 is its output XT, watched with its
  // ticks, and field 2 is Active.
  auto* t = h.Add<TFBCtrlTimer>(kCtrlTimerSub, "T", kolt::catMiddleLevel);
  h.rec.WatchField("XT", t, 1);
  h.Start();
  h.Scan();
  const uint8_t on = 1, off = 0;
  t->SetFieldValue(2, &on);
  h.Scan();
  const uint32_t rose = h.Now();
  h.Scan(3);
  // The timer stops on reaching its output and keeps its tick count. Writing Active off drops XT
  // without waiting for a scan, and the following scan clears the count.
  EXPECT_EQ(h.rec.When("XT", 1), int64_t(rose + 2)) << "two ticks after Active rose";
  EXPECT_FALSE(kolt::TimerRunning(t->Timer)) << "stopped, holding its ticks";
  t->SetFieldValue(2, &off);
  EXPECT_EQ(t->XT, 0) << "a write of Active drops the output at once";
  h.Scan();
  EXPECT_EQ(t->Timer, 0u);
}

}  // namespace
}  // namespace blocks_test
