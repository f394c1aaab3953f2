// References read through their trust modes by the type the block reads them as: the constant modes
// give 0 and 1 in that type (a single 1.0, not the byte 1 read as a single), the input mode the field.
#include "blocks/control/ref_guard.h"

#include <gtest/gtest.h>

#include <cmath>

#include "blocks/control/pidlow.h"
#include "blocks/harness.h"

namespace blocks_test {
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
}  // namespace blocks_test
