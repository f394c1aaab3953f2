// Cement grades as the rows of a table aggregate: the column records they answer, their names in the
// table and in a dynamic menu, and a choice that selects the active grade.
#include "blocks/control/cement_grade.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "blocks/control/interf_blocks.h"
#include "blocks/control/table_agr.h"
#include "blocks/control/table_rows.h"
#include "blocks/harness.h"
#include "kolt/block/fbstring.h"
#include "support/golden.h"
#include "vante/codepage.h"

namespace blocks_test {
namespace cement_grade_test {

using namespace blocks;

TEST(CementGrade, AnswersElevenColumnRecords) {
  TMark m(0, 0);
  uint8_t kind = 0;
  void* p = nullptr;
  // Returns how many column records there are (11) and a pointer to their first byte.
  m.GetMemberKind(kind, p);
  ASSERT_EQ(kind, 11);
  ASSERT_NE(p, nullptr);
  const auto* b = static_cast<const uint8_t*>(p);
  // The raw bytes of all 11 records are compared against a stored golden file, with each record's
  // start offset annotated.
  const std::vector<uint8_t> bytes(b, b + 11 * kColumnRecordSize);
  std::vector<testsupport::GoldenMark> marks;
  for (int c = 0; c < 11; ++c)
    marks.push_back({size_t(c * kColumnRecordSize), "column " + std::to_string(c + 1) +
                                                        ": number, name (length, 10 bytes), unit (length, "
                                                        "10 bytes), colour $00BBGGRR"});
  testsupport::ExpectGoldenFile(
      std::string(KEST_TEST_DATA) + "/blocks/control/extra/cement_grade_columns.bin", bytes, marks);
  // Read back: the density column keeps its trailing blank and its unit in Windows-1251.
  const uint8_t* dens = b + 10 * kColumnRecordSize;
  EXPECT_EQ(dens[0], 11);
  // In each record, byte 1 is the name length and the name starts at byte 2. The unit length is at
  // byte 12 and the unit starts at byte 13.
  EXPECT_EQ(std::string(reinterpret_cast<const char*>(dens + 2), dens[1]), "Dens ");
  EXPECT_EQ(vante::Cp1251ToUtf8(std::string(reinterpret_cast<const char*>(dens + 13), dens[12])), "кг/куб.м");
  for (int c = 0; c < 11; ++c) {
    const uint8_t* rec = b + c * kColumnRecordSize;
    // The colour is read little-endian from bytes 23-26.
    const uint32_t colour =
        uint32_t(rec[23]) | uint32_t(rec[24]) << 8 | uint32_t(rec[25]) << 16 | uint32_t(rec[26]) << 24;
    // Odd-indexed columns except the last get 0x00FF0000, which is blue in $00BBGGRR; the rest are
    // white.
    EXPECT_EQ(colour, c % 2 == 1 && c != 10 ? 0x00FF0000u : 0x00FFFFFFu) << "column " << c + 1;
    // Columns 1-10 carry the names of TMark fields 1-10.
    EXPECT_EQ(std::string(reinterpret_cast<const char*>(rec + 2), rec[1]),
              c == 10 ? "Dens " : m.FieldInfoByIndex(c + 1)->Name);
  }
}

TEST(CementGrade, GradesAreRowsThatADynamicMenuOffers) {
  RegisterTestRowTypes();
  SwitchScope sw{2};
  ControlHarness h;
  auto* menu = h.Add<TFBMenuDin>(kMenuDinSub, "Menu", kolt::catOperatorUi);
  auto* table = static_cast<TTableAgr*>(AddAgr(h, 2, kTableAgrSub, "Grades"));
  auto* m400 = static_cast<TMark*>(AddTo(h, table, kolt::catTableRow, kMarkSub, "M400"));
  m400->Comment = "ПЦ 400";
  auto* m500 = static_cast<TMark*>(AddTo(h, table, kolt::catTableRow, kMarkSub, "M500"));
  auto* m550 = static_cast<TMark*>(AddTo(h, table, kolt::catTableRow, kMarkSub, "M550"));
  m550->Comment = "ШПЦ 550";
  // Another row type after the first grade is not a row of this table.
  AddTo(h, table, TTestRow::kBase, TTestRow::kSubA, "Other");
  m500->Limits[10] = 3100.0f;
  menu->Ref(3) = kolt::PackRef(2, 0, 0);
  h.Start();
  // Only the three grades become rows, in the order they were added.
  EXPECT_EQ(table->Rows, (std::vector<kolt::TFB*>{m400, m500, m550}));
  EXPECT_EQ(table->RowKind, 11);
  // Each row is named by its comment when it has one, otherwise by its name, and every name is
  // followed by '/'.
  EXPECT_EQ(table->RowNames(), "ПЦ 400/M500/ШПЦ 550/");
  h.Scan();
  // The menu's items are the table's row names, held in Windows-1251.
  EXPECT_EQ(vante::Cp1251ToUtf8(kolt::StrView(menu->Items)), "ПЦ 400/M500/ШПЦ 550/");
  menu->Ilock = 0;
  const uint16_t second = 2;
  // Value 2 picks the second item, so the table's iRow becomes 2 and M500 is active.
  menu->SetFieldValue(5, &second);
  menu->UnpackCommand(5);
  h.Scan();
  EXPECT_EQ(table->iRow, 2);
  ASSERT_EQ(table->ActiveRow(), m500);
  // Field 11 of the active row reads Limits[10], set to 3100 above.
  EXPECT_FLOAT_EQ(*static_cast<float*>(table->ActiveRow()->FieldByIndex(11)), 3100.0f);
  EXPECT_EQ(vante::Cp1251ToUtf8(kolt::StrView(menu->SelectedItem)), "M500");
}

}  // namespace cement_grade_test
}  // namespace blocks_test
