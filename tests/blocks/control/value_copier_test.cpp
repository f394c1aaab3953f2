// The value copiers between fields of real blocks: pairs by type, the general and the per-item
// conditions, strings assigned with their own reference, fields whose type changes after resolution,
// and the reference counts the two kinds accept.
#include "blocks/control/value_copier.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "blocks/control/apoint.h"
#include "blocks/control/data_input.h"
#include "blocks/control/interf_blocks.h"
#include "blocks/harness.h"
#include "kolt/block/fbstring.h"
#include "kolt/files/fbrecord.h"
#include "vante/exceptions.h"

namespace blocks_test {
namespace value_copier_test {

using namespace blocks;
using B = TBankFB;

// Turns a string handle into a std::string through kolt::StrView, so that the checks compare text
// rather than handles.
std::string Text(uint32_t h) { return std::string(kolt::StrView(h)); }

// The switch scope is declared before the harness, so it is constructed first and destroyed last,
// around the harness's whole life.
struct CopierRig {
  // n pairs (or triples) on a fresh copier of that kind.
  template <class T>
  T* Copier(uint16_t sub, int items) {
    auto* c = h.Add<T>(sub, "Copy", kolt::catMiddleLevel);
    // One leading reference plus two per pair or three per triple: for example, 3 triples give 1 +
    // 3*3 = 10. For the conditional kind the leading reference is the general condition, which the
    // tests wire at reference 1.
    c->SetRefCount(1 + items * (sub == kCopySub ? 2 : 3));
    return c;
  }
  void Pair(TValueCopier* c, int k, uint32_t src, uint32_t dst) {
    // SrcRef and DstRef map item k to its reference slots, and the packed references are written
    // into those slots directly.
    c->Ref(c->SrcRef(k)) = src;
    c->Ref(c->DstRef(k)) = dst;
  }
  SwitchScope sw{2};
  ControlHarness h;
};

TEST(ValueCopier, CopiesPairsOfTheSameTypeOnly) {
  struct Case {
    const char* what;
    int src, dst;  // bank fields; 0: the bank block itself
    bool copies;
  };
  const Case cases[] = {
      {"word to word", B::Word(1), B::Word(2), true},
      {"word to byte", B::Word(1), B::Byte(2), false},
      {"byte to byte", B::Byte(1), B::Byte(2), true},
      {"smallint to word", B::Small(1), B::Word(2), false},
      {"Boolean to Boolean", B::Bool(1), B::Bool(2), true},
      {"integer to integer", B::Int(1), B::Int(2), true},
      {"single to single", B::Real(1), B::Real(2), true},
      {"integer to single", B::Int(1), B::Real(2), false},
      {"a whole block to a word", 0, B::Word(2), false},
  };
  CopierRig r;
  // A single copier carries one item per case, and item k + 1 belongs to case k.
  auto* c = r.Copier<TFBCopy>(kCopySub, int(std::size(cases)));
  // Each case copies into a bank of its own, so that the items cannot meet.
  std::vector<TBankFB*> banks;
  // Only the first element of each bank array is set, so a destination at index 2 stays zero
  // unless a copy reached it.
  for (size_t k = 0; k < std::size(cases); ++k) {
    auto* bank = r.h.Add<TBankFB>(B::kSub, ("Bank" + std::to_string(k)).c_str(), B::kBase);
    bank->B[0] = 1;
    bank->Bytes[0] = 7;
    bank->Words[0] = 0xBEEF;
    bank->Smalls[0] = -2;
    bank->Ints[0] = 123456;
    bank->Reals[0] = 2.5f;
    banks.push_back(bank);
    r.Pair(c, int(k + 1), ControlHarness::FieldRef(bank, cases[k].src),
           ControlHarness::FieldRef(bank, cases[k].dst));
  }
  r.h.Start();
  r.h.Scan();
  for (size_t k = 0; k < std::size(cases); ++k) {
    SCOPED_TRACE(cases[k].what);
    TBankFB* bank = banks[k];
    const int dst = cases[k].dst;
    // An item whose pair is refused is left with Size 0 and leaves its destination untouched, so
    // zero means no copy.
    const bool zero = bank->FieldIsZero(dst);
    EXPECT_EQ(!zero, cases[k].copies);
    EXPECT_EQ(c->Items[k].Size == 0, !cases[k].copies);
    if (cases[k].copies) {
      // The compare covers as many bytes as the destination type holds.
      EXPECT_EQ(std::memcmp(bank->FieldByIndex(dst), bank->FieldByIndex(cases[k].src),
                            size_t(kolt::DataTypeSize(bank->FieldType(dst)))),
                0);
    }
  }
}

TEST(ValueCopier, TheGeneralConditionStopsEveryItem) {
  // With -1 reference 1 is never wired, and an unset general condition lets the items copy as if
  // it were true.
  for (int cond : {0, 1, -1}) {  // false, true, unset
    SCOPED_TRACE(cond);
    CopierRig r;
    auto* c = r.Copier<TFBICopy>(kICopySub, 2);
    if (cond >= 0) r.h.Wire(c, 1, B::Bool(16));
    r.h.Bit(16) = cond == 1;
    r.Pair(c, 1, r.h.BankRef(B::Word(1)), r.h.BankRef(B::Word(2)));
    r.Pair(c, 2, r.h.BankRef(B::Int(1)), r.h.BankRef(B::Int(2)));
    // Item 2's own condition is true, so only the general condition decides whether anything is
    // copied.
    r.h.Wire(c, c->CondRef(2), B::Bool(15));
    r.h.Bit(15) = 1;
    r.h.bank->Words[0] = 9;
    r.h.bank->Ints[0] = 10;
    r.h.Start();
    r.h.Scan();
    EXPECT_EQ(r.h.bank->Words[1], cond == 0 ? 0 : 9);
    EXPECT_EQ(r.h.bank->Ints[1], cond == 0 ? 0 : 10);
  }
}

TEST(ValueCopier, ATripleCopiesOnlyWhenItsConditionHolds) {
  CopierRig r;
  auto* c = r.Copier<TFBICopy>(kICopySub, 3);
  for (int k = 1; k <= 3; ++k) {
    r.Pair(c, k, r.h.BankRef(B::Bool(k)), r.h.BankRef(B::Bool(4 + k)));
    r.h.Bit(k) = 1;
  }
  // Bit 10 starts at 0, so item 1 is held back on the first scan.
  r.h.Wire(c, c->CondRef(1), B::Bool(10));  // false
  // Item 2's condition is unset: it copies. Item 3's names a word: that item copies nothing.
  r.h.Wire(c, c->CondRef(3), B::Word(1));
  // A nonzero word still does not count as a condition; item 3 stays uncopied on both scans.
  r.h.bank->Words[0] = 1;
  r.h.Start();
  r.h.Scan();
  EXPECT_EQ(r.h.Bit(5), 0);
  EXPECT_EQ(r.h.Bit(6), 1);
  EXPECT_EQ(r.h.Bit(7), 0);
  // Once its condition becomes true, item 1 copies on the next scan.
  r.h.Bit(10) = 1;
  r.h.Scan();
  EXPECT_EQ(r.h.Bit(5), 1);
  EXPECT_EQ(r.h.Bit(7), 0);
}

TEST(ValueCopier, AStringIsAssignedAndOutlivesItsSource) {
  CopierRig r;
  auto* c = r.Copier<TFBCopy>(kCopySub, 1);
  auto* in = r.h.Add<TFBInpStr>(kInpStrSub, "Text", kolt::catOperatorUi);
  auto* ap = r.h.Add<TIAPoint>(kIAPointSub, "AP", kolt::catAnalog);
  // The pair copies field 5 of the input block (EdVal) into field 14 of the analog point (EU).
  r.Pair(c, 1, ControlHarness::FieldRef(in, 5), ControlHarness::FieldRef(ap, 14));
  kolt::StrSet(in->EdVal, "kg/h");
  r.h.Start();
  r.h.Scan();
  ASSERT_EQ(Text(ap->EU), "kg/h");
  EXPECT_EQ(ap->EU, in->EdVal) << "one body, shared by reference";
  EXPECT_EQ(kolt::StrRefCount(ap->EU), 2);
  // Setting the source gives it a new body, so the destination keeps the old text and is its only
  // holder.
  kolt::StrSet(in->EdVal, "t/h");
  EXPECT_EQ(Text(ap->EU), "kg/h");
  EXPECT_EQ(kolt::StrRefCount(ap->EU), 1);
  // After its source block is deleted, further scans keep the copied text and report no error.
  delete r.h.agr->TakeFB(in->FBIndex);
  r.h.Scan(2);
  EXPECT_EQ(Text(ap->EU), "kg/h");
  EXPECT_TRUE(r.h.errors.empty());
}

TEST(ValueCopier, AFieldWhoseTypeChangedIsSkipped) {
  CopierRig r;
  auto* c = r.Copier<TFBCopy>(kCopySub, 1);
  auto* in = r.h.Add<TFBDataInp>(kDataInpSub, "Data", kolt::catOperatorUi);
  r.Pair(c, 1, ControlHarness::FieldRef(in, 2), r.h.BankRef(B::Real(1)));
  const float v = 4.5f;
  in->SetFieldValue(2, &v);
  r.h.Start();
  r.h.Scan();
  ASSERT_FLOAT_EQ(r.h.bank->Reals[0], 4.5f);
  for (uint8_t type : {uint8_t(kolt::dtInteger), uint8_t(kolt::dtString)}) {
    SCOPED_TRACE(int(type));
    // Field 1 changes the data type of field 2. Each new value is one that would show in the bank
    // if it were copied, yet the real stays at 4.5.
    in->SetFieldValue(1, &type);
    if (type == kolt::dtString)
      kolt::StrSet(in->XTText, "text");
    else
      in->XT = 0x7FFFFFFF;
    r.h.Scan();
    EXPECT_FLOAT_EQ(r.h.bank->Reals[0], 4.5f);
  }
  EXPECT_TRUE(r.h.errors.empty());
}

TEST(ValueCopier, ReferenceCountsFollowTheItemSize) {
  CopierRig r;
  auto* pairs = r.h.Add<TFBCopy>(kCopySub, "Pairs", kolt::catMiddleLevel);
  auto* triples = r.h.Add<TFBICopy>(kICopySub, "Triples", kolt::catMiddleLevel);
  EXPECT_EQ(pairs->RefCount(), 1);
  EXPECT_EQ(triples->RefCount(), 1);
  // Pairs take counts of the form 1 + 2n and triples 1 + 3n, and 256 is refused for both. A
  // refused count leaves the count unchanged.
  for (int n : {0, 2, 4, 256, -1}) EXPECT_THROW(pairs->SetRefCount(n), vante::EZul) << n;
  for (int n : {0, 3, 5, 256}) EXPECT_THROW(triples->SetRefCount(n), vante::EZul) << n;
  EXPECT_EQ(pairs->RefCount(), 1);
  pairs->SetRefCount(255);
  // (255 - 1) / 2 = 127 pairs, and (253 - 1) / 3 = 84 triples.
  EXPECT_EQ(pairs->ItemCount(), 127);
  triples->SetRefCount(253);
  EXPECT_EQ(triples->ItemCount(), 84);
  // Shrinking keeps the references that fit.
  pairs->Ref(3) = r.h.BankRef(B::Word(1));
  pairs->Ref(5) = r.h.BankRef(B::Word(2));
  pairs->SetRefCount(3);
  EXPECT_EQ(pairs->Refs.size(), 3u);
  EXPECT_EQ(pairs->Ref(3), r.h.BankRef(B::Word(1)));
  // Growing the count again adds empty references; it does not bring back reference 5.
  pairs->SetRefCount(5);
  EXPECT_EQ(pairs->Ref(5), 0u);
  // A file that gives a count the kind cannot have: the load reports it, the block keeps its own.
  kolt::CheckRefCount(pairs, 4);
  ASSERT_EQ(r.h.errors.size(), 1u);
  EXPECT_NE(r.h.errors[0].find("не удалось установить количество ссылок"), std::string::npos)
      << r.h.errors[0];
  EXPECT_EQ(pairs->RefCount(), 5);
  EXPECT_EQ(pairs->Refs.size(), 5u);
  EXPECT_EQ(pairs->Ref(3), r.h.BankRef(B::Word(1)));
}

}  // namespace value_copier_test
}  // namespace blocks_test
