// References resolved by the type they are read or written as: a channel of an input/output board,
// which has no field descriptor, resolves with its board's channel type, for every block.
// References read through their trust modes by the type the block reads them as: the constant modes
// give 0 and 1 in that type (a single 1.0, not the byte 1 read as a single), the input mode the field.
#include "blocks/control/ref_guard.h"

#include <gtest/gtest.h>

#include <cmath>

#include "blocks/control/pidlow.h"
#include "blocks/harness.h"
#include "kolt/io/qvfbios.h"

namespace blocks_test {
namespace {

using namespace kolt;
using blocks::RefFieldType;
using blocks::TypedRefFieldAddr;

TEST(RefGuard, BoardChannelsResolveWithTheirBoardsType) {
  SwitchScope sw{2};
  ControlHarness h;
  auto* word = h.Add<TFBIOFltInp>(ioAnalogIn, "AIw", catIoBoard);
  word->IsWord = 1;
  word->SetNRefs(2);
  auto* small = h.Add<TFBIOFltInp>(ioAnalogIn, "AIs", catIoBoard);
  small->SetNRefs(2);
  auto* di = h.Add<TFBIOBoolInp>(ioDiscreteIn, "DI", catIoBoard);
  di->SetNRefs(4);
  const uint32_t wordCh = ControlHarness::FieldRef(word, 255), smallCh = ControlHarness::FieldRef(small, 254),
                 diCh = ControlHarness::FieldRef(di, 253);
  enum Read { AsWord, AsBoolean, AsInteger };
  struct Case {
    uint32_t ref;
    Read read;
    uint8_t type;
    bool resolves;
  };
  const Case cases[] = {
      {wordCh, AsWord, dtWord, true},
      {smallCh, AsWord, dtSmallint, true},
      {diCh, AsBoolean, dtBoolean, true},
      {diCh, AsWord, dtBoolean, false},  // a byte-wide channel is too narrow for a word
      {wordCh, AsInteger, dtWord, false},
      {ControlHarness::FieldRef(word, 200), AsWord, 0, false},          // no channel there
      {ControlHarness::FieldRef(small, 28), AsWord, dtSmallint, true},  // MinValue of a signed board
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(PackedRefToText(c.ref));
    EXPECT_EQ(RefFieldType(h.dev, c.ref), c.type);
    void* p = c.read == AsWord      ? TypedRefFieldAddr(h.bank, h.dev, c.ref, {dtWord, dtSmallint})
              : c.read == AsBoolean ? TypedRefFieldAddr(h.bank, h.dev, c.ref, {dtBoolean})
                                    : TypedRefFieldAddr(h.bank, h.dev, c.ref, {dtInteger});
    EXPECT_EQ(p != nullptr, c.resolves);
    if (p) {
      EXPECT_EQ(p, h.dev->ResolveRef(c.ref));
    }
  }
  EXPECT_EQ(static_cast<uint16_t*>(TypedRefFieldAddr(h.bank, h.dev, wordCh, {dtWord})), &word->Values[0]);
}

}  // namespace
}  // namespace blocks_test

// Kept apart: these cases name the block family's types unqualified.
namespace blocks_test::trust_modes {
namespace {

using namespace blocks;

TEST(RefGuard, ConstantReferencesReadAsTheTypeTheBlockReads) {
  SwitchScope sw{2};
  ControlHarness h;
  auto* p = h.Add<TPIDLow>(kPidLowSub, "PL");  // references 1-4 have trust modes
  h.bank->Reals[0] = 5.5f;
  h.bank->Words[0] = 7;
  h.bank->Ints[0] = -9;
  h.bank->B[0] = 1;
  h.Start();
  enum Reader { Float, Word, Int, Bool };
  struct Row {
    Reader reader;
    int field;     // of the bank
    uint8_t mode;  // 0 the field, 1 none, 2 constant 0, 3 constant 1
    double want;   // NaN: no value
  };
  const double none = std::nan("");
  const Row rows[] = {
      {Float, TBankFB::Real(1), 0, 5.5},  {Float, TBankFB::Real(1), 1, none},
      {Float, TBankFB::Real(1), 2, 0},    {Float, TBankFB::Real(1), 3, 1},
      {Float, TBankFB::Word(1), 0, none},  // a Float input must be a single
      {Float, TBankFB::Word(1), 3, 1},    {Word, TBankFB::Word(1), 0, 7},
      {Word, TBankFB::Word(1), 1, none},  {Word, TBankFB::Word(1), 2, 0},
      {Word, TBankFB::Word(1), 3, 1},     {Int, TBankFB::Int(1), 0, -9},
      {Int, TBankFB::Int(1), 2, 0},       {Int, TBankFB::Int(1), 3, 1},
      {Bool, TBankFB::Bool(1), 0, 1},     {Bool, TBankFB::Bool(1), 1, none},
      {Bool, TBankFB::Bool(1), 2, 0},     {Bool, TBankFB::Bool(1), 3, 1},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(testing::Message() << "reader " << int(row.reader) << ", field " << row.field << ", mode "
                                    << int(row.mode));
    h.Wire(p, 1, row.field);
    p->SetRefMode(1, row.mode);
    p->InitRefsPtr(h.dev);
    const void* cell = row.reader == Float ? static_cast<const void*>(RealValueRef(p, h.dev, 1))
                                           : p->GetRefValueAddr(1, h.dev);
    if (std::isnan(row.want)) {
      EXPECT_EQ(cell, nullptr);
      continue;
    }
    ASSERT_NE(cell, nullptr);
    double got = 0;
    switch (row.reader) {
      case Float: got = *static_cast<const float*>(cell); break;
      case Word: got = *static_cast<const uint16_t*>(cell); break;
      case Int: got = *static_cast<const int32_t*>(cell); break;
      case Bool: got = *static_cast<const uint8_t*>(cell); break;
    }
    EXPECT_EQ(got, row.want);
    // The two-level PID reads its measured value through the same rule.
    if (row.reader == Float) {
      EXPECT_EQ(*p->PPV, row.want);
    }
  }
}

}  // namespace
}  // namespace blocks_test::trust_modes
