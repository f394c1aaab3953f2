/*
 * Tests how a grid column turns cell data into text and back: parse errors and their messages,
 * enumeration lookup, null cells, comparisons and sort direction, edit errors, extended column
 * types and Assign. The fixture fixes the wall clock, so text without a date parses to the same
 * day each run. It feeds cell data to the column from the cells vector, indexed by object number,
 * through OnGetCellData.
 */
#include <gtest/gtest.h>

#include "fakes.h"
#include "ui/pel/column.h"
#include "ui/pel/listgrid.h"
#include "vante/datetime.h"

using namespace pel;
using namespace peltest;

namespace {

struct ColumnTest : ::testing::Test {
  TListGrid grid;
  // Declared after grid so the grid exists before its column collection is used.
  TColumnData& col = grid.Columns().Add();
  std::vector<TCellData> cells;
  void SetUp() override {
    vante::SetWallClock(&FixedNow, &FixedNow);
    col.OnGetCellData = [this](int obj, TCellData& d) { d = cells[obj]; };
  }
  // Restores the real clock so later tests are not tied to the fixed one.
  void TearDown() override { vante::SetWallClock(nullptr, nullptr); }
  TCellData Parse(const std::string& s, TCellDataType t) {
    TCellData d;
    col.TextToCell(s, t, d);
    return d;
  }
  // Returns the exception text, or an empty string when the text parses.
  std::string Error(const std::string& s, TCellDataType t) {
    try {
      Parse(s, t);
    } catch (const std::exception& e) {
      return e.what();
    }
    return "";
  }
};

}  // namespace

TEST_F(ColumnTest, TextsByType) {
  struct Case {
    TCellData cell;
    std::string text;
  } cases[] = {
      {TCellData::Int(4000000000u), "4000000000"},
      {TCellData::Signed(-5), "-5"},
      {TCellData::Int(10, cdtHex), "$000A"},
      {TCellData::Int(0x12345, cdtHex), "$12345"},
      {TCellData::Pair(9, 7), "9.07"},
      {TCellData::Pair(9, 12), "9.12"},
      {TCellData::Pair(9, 0), "9.00"},
      {TCellData::Pair(9), "9"},
      {TCellData::Float(0.1), "0.1"},
      {TCellData::Float(vante::EncodeTime(9, 5, 3, 0), cdtDateTime), "09:05:03"},
      {TCellData::Float(vante::EncodeDate(2026, 3, 7) + 0.5, cdtDateTime), "07.03.2026 12:00:00"},
      {TCellData::Float(0, cdtDateTime), ""},
      {TCellData::Float(vante::EncodeDate(2026, 3, 7), cdtDate), "07.03.2026"},
      {TCellData::Str("Печь"), "Печь"},
  };
  // Hex shows with a $ and at least four digits: 10 gives $000A and 0x12345 gives $12345. A pair's
  // second part has two digits, so (9,7) gives 9.07. A pair without one gives 9. A zero date-time
  // gives empty text.
  for (const Case& c : cases) EXPECT_EQ(col.DataToText(c.cell), c.text);
  // A date format set on the column overrides the default one.
  col.DateFormat = "yyyy-mm-dd";
  EXPECT_EQ(col.DataToText(TCellData::Float(vante::EncodeDate(2026, 3, 7), cdtDate)), "2026-03-07");
  EXPECT_THROW(col.CellToText(TCellData::Int(1, cdtOwner)), EGridError);
}

TEST_F(ColumnTest, ParsingAndItsMessages) {
  EXPECT_EQ(Parse("9", cdtIntPair), TCellData::Pair(9));
  EXPECT_EQ(Parse("9.7", cdtIntPair), TCellData::Pair(9, 7));
  // "9.7" is read as second part 7, not as a fraction, so it prints back as 9.07.
  EXPECT_EQ(col.DataToText(Parse("9.7", cdtIntPair)), "9.07");
  EXPECT_EQ(Parse("A", cdtHex).Value, 10u);
  EXPECT_EQ(Parse("$A", cdtHex).Value, 10u);
  EXPECT_EQ(Parse("-7", cdtSignedInt).SignedValue(), -7);
  // Empty text parses to a null cell rather than zero.
  EXPECT_TRUE(Parse("", cdtInt).IsNull);
  // A time alone is today's.
  EXPECT_EQ(Parse("10:30", cdtDateTime).FloatValue,
            vante::EncodeDate(2026, 12, 13) + vante::EncodeTime(10, 30, 0, 0));
  // Day comes first, and a two-digit year is accepted.
  EXPECT_EQ(Parse("1.5.26", cdtDate).FloatValue, vante::EncodeDate(2026, 5, 1));
  struct Case {
    std::string text;
    TCellDataType type;
    std::string message;
  } cases[] = {
      {"-5", cdtInt, "Неверное целое положительное число \"-5\""},
      {"2147483648", cdtInt, "Неверное целое число \"2147483648\""},
      {"x", cdtSignedInt, "Неверное целое число \"x\""},
      {"9.-1", cdtIntPair, "Неверное целое положительное число \"-1\""},
      // A part is never cut to 16 bits.
      {"70000.5", cdtIntPair, "Неверное целое число \"70000\""},
      {"9.65535", cdtIntPair, "Неверное целое число \"65535\""},
      {"1.5x", cdtDouble, "'1.5x' is not a valid floating point value"},
      {"G", cdtHex, "'$G' is not a valid integer"},
      {"31.02.2026", cdtDate, "'31.02.2026' is not a valid date"},
  };
  // The first part may be 65535, but the second is rejected at 65535 and accepted at 65534, as the
  // last check shows. "G" is reported as '$G' because the $ is added before conversion.
  for (const Case& c : cases) EXPECT_EQ(Error(c.text, c.type), c.message) << c.text;
  EXPECT_EQ(Parse("65535.65534", cdtIntPair), TCellData::Pair(65535, 65534));
}

TEST_F(ColumnTest, EnumerationTexts) {
  col.EnumValues = {"Вкл", "Выкл", "Авто", "Автомат", " пробел"};
  // Matching ignores case and accepts a unique prefix. "авто" matches the exact entry even though
  // it is also a prefix of "Автомат".
  EXPECT_EQ(col.EnumTextToIndex("вк", false), 0);
  EXPECT_EQ(col.EnumTextToIndex("выкл", false), 1);
  EXPECT_EQ(col.EnumTextToIndex("авто", false), 2);
  EXPECT_EQ(col.EnumTextToIndex("автом", false), 3);
  EXPECT_EQ(col.EnumTextToIndex(" пробел", false), 4);
  EXPECT_EQ(Error("в", cdtEnum), "Неоднозначное значение перечислимого типа: в");
  // The leading space is part of the entry, so text without it does not match.
  EXPECT_EQ(Error("пробел", cdtEnum), "Неверное значение перечислимого типа: пробел");
  EXPECT_EQ(Error("7", cdtEnum), "Неверное значение перечислимого типа: 7");
  col.Options |= coEditAllowNumbers;
  // With numbers allowed, an index beyond the list is accepted. Printing index 9 gives the number
  // itself.
  EXPECT_EQ(col.EnumTextToIndex("7", false), 7);
  EXPECT_EQ(col.DataToText(TCellData::Int(1, cdtEnum)), "Выкл");
  EXPECT_EQ(col.DataToText(TCellData::Int(9, cdtEnum)), "9");
}

TEST_F(ColumnTest, NullCells) {
  col.DataType = cdtEnum;
  cells = {TCellData::Str(""), TCellData::Int(0, cdtEnum)};
  TCellData d;
  col.GetCellData(0, d);
  // An empty string reads as null even in an enum column.
  EXPECT_TRUE(d.IsNull);
  col.GetCellData(1, d);
  EXPECT_FALSE(d.IsNull);
  col.Options |= coZeroAsEmpty;
  col.GetCellData(1, d);
  // With coZeroAsEmpty, index 0 becomes the typed null of the column.
  EXPECT_TRUE(d.IsNull);
  EXPECT_EQ(d, TCellData::Null(cdtEnum));
}

TEST_F(ColumnTest, Comparisons) {
  auto cmp = [&](const TCellData& a, const TCellData& b) {
    const int r = col.CompareCells(a, b, false, false);
    return r < 0 ? -1 : r > 0 ? 1 : 0;
  };
  // Signed values compare by sign without overflow, and unsigned values above 0x7FFFFFFF still
  // sort above 1.
  EXPECT_EQ(cmp(TCellData::Signed(2000000000), TCellData::Signed(-2000000000)), 1);
  EXPECT_EQ(cmp(TCellData::Signed(-2000000000), TCellData::Signed(2000000000)), -1);
  EXPECT_EQ(cmp(TCellData::Int(0x80000001u), TCellData::Int(1)), 1);
  EXPECT_EQ(cmp(TCellData::Int(5), TCellData::Signed(-1)), 1);
  EXPECT_EQ(cmp(TCellData::Signed(-1), TCellData::Int(5)), -1);
  EXPECT_EQ(cmp(TCellData::Int(0xFFFFFFFFu, cdtHex), TCellData::Int(1)), 1);
  EXPECT_EQ(cmp(TCellData::Pair(8, 99), TCellData::Pair(9)), -1);
  // A pair without a second part sorts before the same pair with a zero second part.
  EXPECT_EQ(cmp(TCellData::Pair(9), TCellData::Pair(9, 0)), -1);
  EXPECT_EQ(cmp(TCellData::Pair(9, 0), TCellData::Pair(9)), 1);
  // Case is ignored and ё sorts with е, before ж.
  EXPECT_EQ(cmp(TCellData::Str("ёж"), TCellData::Str("Жук")), -1);
  EXPECT_EQ(cmp(TCellData::Str("ЕЛЬ"), TCellData::Str("ёж")), -1);
  EXPECT_EQ(cmp(TCellData::Str("abc"), TCellData::Int(1)), -2 < 0 ? -1 : 1);  // by type ordinal
  // A null sorts before any value.
  EXPECT_EQ(cmp(TCellData::Null(cdtInt), TCellData::Int(1)), -1);
  // Search mode: prefix for strings, substring for long strings, a pair without its second part.
  EXPECT_EQ(col.CompareCells(TCellData::Str("пе"), TCellData::Str("Печь"), false, true), 0);
  // With the third argument set, the prefix no longer matches.
  EXPECT_NE(col.CompareCells(TCellData::Str("пе"), TCellData::Str("Печь"), true, true), 0);
  EXPECT_EQ(col.CompareCells(TCellData::Str("еч", cdtLongString), TCellData::Str("Печь", cdtLongString),
                             false, true),
            0);
  EXPECT_EQ(col.CompareCells(TCellData::Pair(9), TCellData::Pair(9, 5), false, true), 0);
  EXPECT_THROW(col.CompareCells(TCellData::Int(1, cdtOwner), TCellData::Int(1, cdtOwner), false, false),
               EGridError);
}

TEST_F(ColumnTest, DescendingReversesBothPaths) {
  cells = {TCellData::Int(1), TCellData::Int(2)};
  EXPECT_LT(col.CompareObjects(0, 1), 0);
  col.SetAscending(false);
  // Descending flips both the built-in comparison and the OnDataCompare result: 0 - 1 = -1 becomes
  // positive.
  EXPECT_GT(col.CompareObjects(0, 1), 0);
  col.OnDataCompare = [](int a, int b) { return a - b; };
  EXPECT_GT(col.CompareObjects(0, 1), 0);
}

TEST_F(ColumnTest, EditTextErrorsAndAlignment) {
  FakeUi ui;
  grid.SetUi(&ui);
  col.DataType = cdtInt;
  int stored = -1;
  col.OnSetEditValue = [&](int, const TCellData& d) { stored = static_cast<int>(d.Value); };
  col.SetEditText(0, "12");
  EXPECT_EQ(stored, 12);
  ui.Expect(MsgKind::Error, "Неверное значение: Неверное целое число \"z\"");
  // Without EditErrorsToCaller a bad text is shown as an error message and nothing is stored; with
  // it, the text is thrown to the caller.
  col.SetEditText(0, "z");
  col.EditErrorsToCaller = true;
  EXPECT_THROW(col.SetEditText(0, "z"), EGridError);
  // Numeric columns align right and strings align left.
  EXPECT_EQ(col.GetAlignment(-1), THorzAlign::Right);
  col.DataType = cdtString;
  EXPECT_EQ(col.GetAlignment(-1), THorzAlign::Left);
}

namespace {

// Texts kept upper-case, compared by length.
class ShoutType : public TExtendedColumnType {
public:
  void DataToString(TColumnData&, const TCellData& d, std::string& r) override { r = "<" + d.Text + ">"; }
  void StringToData(TColumnData&, const std::string* s, TCellData& d) override { d.Text = s ? *s + "!" : ""; }
  // Reverses object order, so comparing objects 0 and 1 gives 1 - 0 = 1.
  int DataCompare(TColumnData&, int a, int b) override { return b - a; }
  bool SearchCompare(TColumnData&, int, TSearchStatus&) override { return false; }
  void EditButtonClick(TColumnData&, int) override {}
  FilterClass GetFilterClass() override { return FilterClass::LongString; }
  TColumnEditStyle GetEditStyle() override { return TColumnEditStyle::cesEllipsis; }
};

}  // namespace

TEST_F(ColumnTest, ExtendedTypeAttachesAndDetaches) {
  ShoutType shout;
  col.DataType = cdtString;
  // Before the grid is loaded the type is held but not used; Loaded attaches it.
  col.SetExtendedColumnType(&shout);  // not loaded yet: attached by Loaded
  EXPECT_EQ(col.DataToText(TCellData::Str("a")), "a");
  grid.Loaded();
  EXPECT_EQ(col.DataToText(TCellData::Str("a")), "<a>");
  EXPECT_EQ(col.GetFilterClass(), FilterClass::LongString);
  // The extended compare uses object numbers only, so no cells are needed.
  EXPECT_GT(col.CompareObjects(0, 1), 0);
  // Detaching restores the default text, filter class and edit style.
  col.SetExtendedColumnType(nullptr);
  EXPECT_EQ(col.DataToText(TCellData::Str("a")), "a");
  EXPECT_EQ(col.GetFilterClass(), FilterClass::None);
  EXPECT_EQ(col.EditStyle, TColumnEditStyle::cesDefault);
}

TEST_F(ColumnTest, AssignCopiesPropertiesAndEvents) {
  col.Caption = "Имя";
  col.DataType = cdtEnum;
  col.EnumValues = {"a", "b"};
  col.SetAscending(false);
  col.SetFilterClass(FilterClass::Enum);
  TColumnData& other = grid.Columns().Add();
  other.Assign(col);
  EXPECT_EQ(other.Caption, "Имя");
  EXPECT_EQ(other.Ident, col.Ident);
  EXPECT_FALSE(other.Ascending());
  EXPECT_TRUE(other.HasFilter());
  cells = {TCellData::Int(1, cdtEnum)};
  // The copy reads cells through the copied OnGetCellData, so index 1 shows "b".
  EXPECT_EQ(other.GetCellText(0), "b");
}
