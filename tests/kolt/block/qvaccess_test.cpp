/*
 * Checks the constant tables behind block access and references. It covers the flag word of each
 * access kind, default user levels and editability, the data types each reference kind accepts,
 * and the rules RefInfoValid applies to reference descriptors. It also checks category and data
 * type texts and sizes, the bit layout of PackRef, and TAVRec copies sharing their string handles.
 * Every expectation is written as a literal table or value, so a change to the tables shows up
 * here kind by kind.
 */
#include "kolt/block/qvaccess.h"

#include <gtest/gtest.h>

#include <initializer_list>

#include "kolt/block/fbtypes.h"
#include "vante/codepage.h"

namespace {

using namespace kolt;

// Builds a mask from bit positions, for example {0, 4} gives 0x11. Repeating a position changes
// nothing.
uint32_t Bits(std::initializer_list<int> bits) {
  uint32_t w = 0;
  for (int b : bits) w |= 1u << b;
  return w;
}

TEST(AccessKinds, FlagWordsAreTheListedBits) {
  // One expected word per access kind, indexed by the kind number. Each failure message names the
  // kind.
  const uint32_t expect[kAccessKindCount] = {
      0,
      Bits({0, 4, 10, 13, 14, 15, 17}),
      Bits({0, 4, 10, 13, 15, 16}),
      Bits({0, 10, 13, 14, 15, 17}),
      Bits({0, 10, 13, 15, 16}),
      Bits({0, 1, 2, 4, 6, 15, 17, 19}),
      Bits({0, 1, 2, 4, 6, 15, 16}),
      Bits({1, 2, 3, 5, 6, 15, 20}),
      Bits({1, 2, 3, 5, 6, 15, 16}),
      Bits({0, 1, 2, 3, 4, 5, 6, 15, 17, 18, 21}),
      Bits({0, 1, 2, 3, 4, 6, 15, 17, 18, 19}),
      Bits({0, 1, 2, 3, 4, 6, 15, 16, 18}),
      Bits({8, 10, 12}),
      Bits({2, 8, 12, 15}),
      Bits({2, 8, 11, 22}),
      Bits({2, 8, 11, 15, 16}),
      Bits({0, 2, 4, 8, 11, 17, 18, 22}),
      Bits({1, 2, 8, 9, 23}),
      Bits({1, 2, 8, 9, 15, 16}),
      Bits({1, 2, 12, 15, 16, 18}),
      Bits({7, 8, 12}),
      Bits({1, 2, 3, 6, 7, 8, 15, 16}),
      Bits({1, 2, 3, 5, 6, 15, 21}),
      Bits({0, 1, 15, 17, 19}),
  };
  for (int k = 0; k < kAccessKindCount; ++k) {
    EXPECT_EQ(AccessKindFlags(k), expect[k]) << kAccessKindNames[k];
    // No kind sets any bit in the top byte.
    EXPECT_EQ(AccessKindFlags(k) >> 24, 0u);
  }
  // Directive-command travels but is written to no project file; the saved directive to both.
  EXPECT_EQ(AccessKindFlags(7) & Bits({0, 13, 14, 17}), 0u);
  // Kind 9 has both bits 0 and 17, while kind 7 has none of bits 0, 13, 14 and 17.
  EXPECT_EQ(AccessKindFlags(9) & Bits({0, 17}), Bits({0, 17}));
}

TEST(AccessKinds, DefaultUserLevelAndEditability) {
  // The names in these comments are the kinds' entries in kAccessKindNames.
  EXPECT_EQ(DefaultUserLevel(10), 0);  // Уставка
  EXPECT_EQ(DefaultUserLevel(5), 1);   // Наладка
  EXPECT_EQ(DefaultUserLevel(1), 4);   // Редактор
  EXPECT_FALSE(AccessKindEditable(0));
  EXPECT_FALSE(AccessKindSavedOrEditable(0));
  EXPECT_TRUE(AccessKindEditable(5));
  EXPECT_FALSE(AccessKindEditable(1));
  // Kind 1 is not editable but still counts as saved-or-editable, whereas kind 0 is neither.
  EXPECT_TRUE(AccessKindSavedOrEditable(1));
  EXPECT_EQ(kAccessKindOnSU[22], 8);
  EXPECT_STREQ(kAccessKindNames[19], "ТЭП");
}

TEST(BlockTables, AcceptedDataTypesPerReferenceKind) {
  // Each entry is a mask of accepted data types. Kind 15 (0x01FF) includes the bit that accepts
  // dtBlock and kind 14 (0x00FE) lacks it; kind 4 (0x0018) accepts dtSmallint but not dtInteger.
  const uint16_t expect[kRefKindCount] = {0,      0,      0x0002, 0x0002, 0x0018, 0x0018, 0x0002, 0x0004,
                                          0x0008, 0x0010, 0x0020, 0x0040, 0x0080, 0x00FE, 0x00FE, 0x01FF};
  for (int k = 0; k < kRefKindCount; ++k) EXPECT_EQ(kRefKindAccepts[k], expect[k]) << kRefKindSingular[k];
  EXPECT_TRUE(RefKindAccepts(15, dtBlock));
  EXPECT_FALSE(RefKindAccepts(14, dtBlock));
  EXPECT_TRUE(RefKindAccepts(4, dtSmallint));
  EXPECT_FALSE(RefKindAccepts(4, dtInteger));
}

TEST(BlockTables, ReferenceDescriptorRules) {
  TRefInfo trust{6, "In", "", 0, 0, 1, nullptr};
  // The same descriptor passes with 16 as the second argument and fails with 17.
  EXPECT_TRUE(RefInfoValid(trust, 16));
  EXPECT_FALSE(RefInfoValid(trust, 17));
  trust.Kind = 11;  // a trust flag only on Boolean and analogue inputs
  EXPECT_FALSE(RefInfoValid(trust, 1));
  TRefInfo block{1, "FB", "", 18, 0, 7, nullptr};
  EXPECT_FALSE(RefInfoValid(block, 1));  // RW requirement on a block reference
  block.ReqKind = 3;
  EXPECT_TRUE(RefInfoValid(block, 1));
  TRefInfo field{11, "X", "", 18, 0, 0, nullptr};
  EXPECT_FALSE(RefInfoValid(field, 1));  // a required category only for kind 1
  // A default-built descriptor is rejected.
  EXPECT_FALSE(RefInfoValid(TRefInfo{}, 1));
}

TEST(BlockTables, CategoryTextsAndSizes) {
  // The names are held as UTF-8. Converting to code page 1251 shows that the first letter is the
  // single byte 0x42 and not a Cyrillic letter.
  const std::string cp = vante::Utf8ToCp1251(kCategoryNames[16]);
  ASSERT_FALSE(cp.empty());
  EXPECT_EQ(static_cast<unsigned char>(cp[0]), 0x42);  // Latin B, as the system spells it
  EXPECT_EQ(std::string(kCategoryNames[16]), "Bнтерфейс ВУ");
  // Block and string values both take four bytes.
  EXPECT_EQ(DataTypeSize(dtBlock), 4);
  EXPECT_EQ(DataTypeSize(dtString), 4);
  EXPECT_STREQ(DataTypeName(8), "ФБ");
  // Field goes in the top byte, position in the middle 16 bits and aggregate in the low byte: (1,
  // 0x1234, 5) gives 0x05123401.
  EXPECT_EQ(PackRef(1, 0x1234, 5), 0x05123401u);
}

TEST(BlockTables, AvRecordSharesStrings) {
  TAVRec a;
  a.XT = 1.5f;
  a.EU = FbString::FromUtf8("т/ч");
  // Copying the record shares the unit string's handle instead of making a new string, so the
  // reference count becomes 2.
  TAVRec b = a;
  EXPECT_EQ(b.EU.Handle(), a.EU.Handle());
  EXPECT_EQ(StrRefCount(a.EU.Handle()), 2);
  EXPECT_EQ(b.EU.ToUtf8(), "т/ч");
  EXPECT_EQ(b.XT, 1.5f);
}

}  // namespace
