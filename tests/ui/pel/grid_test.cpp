/*
 * Tests TListGrid on the fixture's rows: the placeholder row of an empty grid, the checks in
 * Loaded, sorting with a tie-break column and a compare counter, filters by marks and by columns,
 * keeping the current object across a reorder, appending, objects of several lines, marks, hints
 * and column widths. The tests change the rows vector first and then tell the grid with
 * SetItemCount, AppendItems or ItemDeleted. The FakeView's five-row window stands in for
 * scrolling, and CompareCount shows whether an operation sorted or only reversed.
 */
#include <gtest/gtest.h>

#include "gridfixture.h"

using namespace pel;
using namespace peltest;

namespace {

std::vector<Row> Sample() {
  std::vector<Row> r;
  const char* names[] = {"Печь", "мельница", "Ёмкость", "елка", "Бункер", "ячейка"};
  // Two 3s give a tie for the name column to break; -2000000000 and 2000000000 differ by more than
  // an int32 can hold.
  const int32_t nums[] = {3, -2000000000, 2000000000, 3, -1, 0};
  for (int i = 0; i < 6; ++i) r.push_back(GridFixture::R(names[i], nums[i]));
  return r;
}

}  // namespace

using GridTest = GridFixture;

TEST_F(GridTest, EmptyGridShowsOnePlaceholderRow) {
  Load({});
  // With no objects the grid still shows one row, which maps to no object.
  EXPECT_EQ(grid.RowCount(), 1);
  EXPECT_EQ(grid.GetCurrentObjIndex(), -1);
  grid.SetFixedRows(1);
  EXPECT_EQ(grid.RowCount(), 2);
  EXPECT_EQ(grid.RowToObj(0), -1);
}

TEST_F(GridTest, LoadedRefusesBadConfiguration) {
  TListGrid g;
  // goEditing is refused unless IsEditableGrid is set, as grid e shows below.
  g.Options |= goEditing;
  try {
    g.Loaded();
    FAIL();
  } catch (const EGridError& e) {
    EXPECT_STREQ(e.what(), "Invalid grid option goEditing");
  }
  TListGrid h;
  h.OnRecordObj = [](int, ObjClass&, TGridData&) {};
  EXPECT_THROW(h.Loaded(), EGridError);
  TListGrid e;
  e.IsEditableGrid = true;
  e.Options |= goEditing;
  EXPECT_NO_THROW(e.Loaded());
}

TEST_F(GridTest, SortCyrillicAndMixedSignsWithTieBreak) {
  Load(Sample());
  grid.SetSort(cName, true);
  // Case is ignored, and Ё sorts after е and before м.
  EXPECT_EQ(Names(), (std::vector<std::string>{"Бункер", "елка", "Ёмкость", "мельница", "Печь", "ячейка"}));
  grid.SetSort(cNum, true);  // Name becomes the tie-break
  // -2000000000, -1, 0, then the two 3s ordered by name (елка before Печь), then 2000000000.
  EXPECT_EQ(Names(), (std::vector<std::string>{"мельница", "Бункер", "ячейка", "елка", "Печь", "Ёмкость"}));
  EXPECT_EQ(grid.PrevSortColumn(), &Col(cName));
  // The same column again only reverses.
  const long long compares = grid.CompareCount();
  grid.SetSort(cNum, false);
  EXPECT_EQ(grid.CompareCount(), compares);
  // Descending reverses everything, the order of the tied pair included.
  EXPECT_EQ(Names(), (std::vector<std::string>{"Ёмкость", "Печь", "елка", "ячейка", "Бункер", "мельница"}));
}

TEST_F(GridTest, SortedInputWithTiesStaysAndCountsCompares) {
  std::vector<Row> r;
  // Eight ties in a row for each value, already in ascending order.
  for (int i = 0; i < 64; ++i) r.push_back(R("n" + std::to_string(i), i / 8));
  Load(r);
  const std::vector<std::string> before = Names();
  grid.SetSort(cNum, true);
  // Ties keep their loaded order.
  EXPECT_EQ(Names(), before);
  // A sorted order of 64 takes a quicksort's n log n, not n squared.
  EXPECT_GT(grid.CompareCount(), 63);
  // 64 log2 64 is 384, so below 64 * 12 (twice that) rules out a quadratic sort; above 63 proves
  // it compared at all.
  EXPECT_LT(grid.CompareCount(), 64 * 12);
}

TEST_F(GridTest, InitialSortColumnRestoresOwnerOrderWithoutComparing) {
  Load(Sample());
  Col(cNum).SetOptions(Col(cNum).Options | coInitialSort);
  // coInitialSort makes the column the sort column while keeping the owner's order.
  grid.Reload(false);
  EXPECT_EQ(grid.SortColumn(), &Col(cNum));
  EXPECT_EQ(Names()[0], "Печь");
  grid.SetSort(cNum, false);
  EXPECT_EQ(Names()[0], "ячейка");
  // Reversing an owner-ordered column needs no comparisons either.
  EXPECT_EQ(grid.CompareCount(), 0);
}

TEST_F(GridTest, CanSortAskAndRefuse) {
  Load(Sample());
  grid.OnCanSort = [](TColumnData&, TCanDoResult& c) { c = TCanDoResult::Ask; };
  ui.Expect(
      MsgKind::Confirmation,
      "Сортировка 6 записей по колонке \"Name\" может занять значительное время.\r\nВыполнить сортировку?",
      mbCancel);
  grid.SetSort(cName, true);
  EXPECT_EQ(grid.SortColumn(), nullptr);
  grid.OnCanSort = [](TColumnData&, TCanDoResult& c) { c = TCanDoResult::No; };
  EXPECT_THROW(grid.SetSort(cName, true), vante::EAbort);
}

TEST_F(GridTest, RefilterTakesAnObjectWithTwoMarksOnce) {
  Load(Sample());
  // Object 4 is marked in two columns but must appear once.
  grid.MarkItem(4, cName, 0);
  grid.MarkItem(1, cName, 0);
  grid.MarkItem(4, cNum, 0);
  grid.ShowOnlyMarked();
  EXPECT_EQ(grid.VisibleOrder(), (std::vector<int>{1, 4}));
  // With a column filter (step 3 of the refilter).
  auto* f = static_cast<TGridIntFilter*>(Col(cNum).GetFilter());
  // Bounds given high first cover objects 1 (-2000000000) and 4 (-1).
  f->SetText("-1--2000000000");
  f->SetActive(true);
  EXPECT_EQ(grid.VisibleOrder(), (std::vector<int>{1, 4}));
  grid.HideMarked();
  EXPECT_EQ(grid.VisibleOrder(), (std::vector<int>{}));
  grid.ShowAllRows();
  // ShowAllRows drops only the mark filter; the column filter still narrows to 1 and 4.
  EXPECT_EQ(grid.VisibleOrder(), (std::vector<int>{1, 4}));
  grid.ClearAllFilters();
  EXPECT_EQ(grid.VisibleCount(), 6);
  // The owner's decision for the marked-rows filter (step 2).
  grid.OnFilterMarked = [](int obj, bool& show) { show = show || obj == 0; };
  grid.ShowOnlyMarked();
  EXPECT_EQ(grid.VisibleOrder(), (std::vector<int>{0, 1, 4}));
  grid.OnFilterMarked = nullptr;
  grid.ShowAllRows();
  grid.ClearMarks();
  // Showing only marked rows with no marks aborts.
  EXPECT_THROW(grid.ShowOnlyMarked(), vante::EAbort);
}

TEST_F(GridTest, KeepPositionFindsTheObjectAfterTheOwnerReorders) {
  std::vector<Row> r;
  for (int i = 0; i < 20; ++i) r.push_back(R("o" + std::to_string(i), i));
  Load(r);
  grid.MoveToCell(0, 12);
  // Moving to row 12 in a five-row window scrolls so it is the bottom row.
  EXPECT_EQ(view.top, 8);
  grid.BeginKeepPosition();
  std::reverse(rows.begin(), rows.end());  // object 12 is now at index 7
  // Maps each saved grid data value to the object's new index after the reversal; object 12 must
  // be found at index 7.
  grid.OnIndexOfItem = [](TGridData d) { return 19 - (static_cast<int>(d) - 1000); };
  grid.SetItemCount(20);
  grid.EndKeepPosition();
  EXPECT_EQ(grid.GetCurrentObjIndex(), 7);
  EXPECT_EQ(rows[grid.GetCurrentObjIndex()].name, "o12");
  // The current row stays 4 rows below the top, as before the reorder.
  EXPECT_EQ(grid.Row() - view.top, 4);  // same place on screen
}

TEST_F(GridTest, AppendFollowsTheTailAndRespectsMarkedFilter) {
  std::vector<Row> r;
  for (int i = 0; i < 3; ++i) r.push_back(R("o" + std::to_string(i), i));
  Load(r);
  grid.KeyDown(GridKey::CtrlEnd);
  // The cursor on the last object makes appends follow the tail.
  EXPECT_EQ(grid.GetCurrentObjIndex(), 2);
  rows.push_back(R("o3", 3));
  grid.AppendItems(1);
  EXPECT_EQ(grid.GetCurrentObjIndex(), 3);
  EXPECT_EQ(view.appended, 1);
  grid.MoveToCell(0, 0);
  rows.push_back(R("o4", 4));
  grid.AppendItems(1);
  // Not on the last row, the cursor stays put.
  EXPECT_EQ(grid.GetCurrentObjIndex(), 0);
  grid.MarkItem(0, 0, 0);
  grid.ShowOnlyMarked();
  rows.push_back(R("o5", 5));
  grid.AppendItems(1);
  EXPECT_EQ(grid.ItemCount(), 6);
  // The new object is unmarked, so the mark filter hides it.
  EXPECT_EQ(grid.VisibleCount(), 1);
  // A sorted grid appends unsorted.
  grid.ShowAllRows();
  grid.SetSort(cNum, false);
  rows.push_back(R("o6", 6));
  grid.AppendItems(1);
  // The appended object lands at the end even under a descending sort.
  EXPECT_EQ(grid.VisibleOrder().back(), 6);
}

TEST_F(GridTest, MultiLineRowsAndNearestRow) {
  std::vector<Row> r;
  for (int i = 0; i < 4; ++i) r.push_back(R("o" + std::to_string(i), 10 - i));
  // Object 1 takes three lines, the rest one each.
  grid.OnGetItemMetric = [](int obj, uint16_t&, uint16_t& y) { y = obj == 1 ? 3 : 1; };
  Load(r);
  EXPECT_TRUE(grid.MultiLine());
  // No fixed rows here: 1 + 3 + 1 + 1 = 6 rows, object 1 on rows 1 to 3 and object 2 on row 4.
  EXPECT_EQ(grid.RowCount(), 6);
  EXPECT_EQ(grid.ObjToRow(2, 0), 4);
  EXPECT_EQ(grid.RowToObj(3), 1);
  EXPECT_EQ(grid.RowLine(3), 2);
  grid.SetSort(cNum, true);
  auto* f = static_cast<TGridIntFilter*>(Col(cNum).GetFilter());
  f->SetText("7-8");
  f->SetActive(true);
  // Ascending by 10 - i, only 7 (object 3) and 8 (object 2) pass.
  EXPECT_EQ(grid.VisibleOrder(), (std::vector<int>{3, 2}));
  EXPECT_EQ(grid.NearestRow(1), grid.ObjToRow(2, 0) + 0);  // 9 would follow 8, the last one
  EXPECT_EQ(grid.NearestRow(0), 1);
}

// Appended objects get rows of their own, also when the first object of several lines arrives by
// appending (the grid was single-line until then).
TEST_F(GridTest, AppendingObjectsOfSeveralLines) {
  std::vector<Row> r;
  for (int i = 0; i < 3; ++i) r.push_back(R("o" + std::to_string(i), i));
  grid.OnGetItemMetric = [](int obj, uint16_t&, uint16_t& y) { y = obj >= 3 ? 2 : 1; };
  Load(r);
  EXPECT_FALSE(grid.MultiLine());
  const int f = grid.FixedRows();
  rows.push_back(R("o3", 3));
  grid.AppendItems(1);
  EXPECT_TRUE(grid.MultiLine());
  // Three one-line objects plus the new two-line one add 5 rows below the fixed ones, object 3 on
  // f + 3 and f + 4.
  EXPECT_EQ(grid.RowCount(), f + 5);
  EXPECT_EQ(grid.RowToObj(f), 0);
  EXPECT_EQ(grid.RowToObj(f + 2), 2);
  EXPECT_EQ(grid.ObjToRow(3, 1), f + 4);
  rows.push_back(R("o4", 4));
  grid.AppendItems(1);
  EXPECT_EQ(grid.RowCount(), f + 7);
  // Object 4 gets the next two rows, f + 5 and f + 6.
  EXPECT_EQ(grid.ObjToRow(4, 0), f + 5);
  EXPECT_EQ(grid.RowLine(f + 6), 1);
  EXPECT_TRUE(grid.IsObjOnScreen(0, 0, false));
}

TEST_F(GridTest, StatusTextAndCounts) {
  Load(Sample());
  grid.MarkItem(2, 0, 0);
  // The marked count is its own line after the totals.
  EXPECT_EQ(grid.StatusText(), "Всего объектов 6, видимо 6\n\rМаркировано 1");
  grid.OptionsEx &= ~goMarking;
  // Without goMarking the line about marks is left out.
  EXPECT_EQ(grid.StatusText(), "Всего объектов 6, видимо 6");
}

TEST_F(GridTest, MarksOfOneClassAndDeletion) {
  Load(Sample());
  classes = {&kClassA, &kClassA, &kClassB, &kClassA, &kClassA, &kClassA};
  grid.MoveToCell(0, 0);
  grid.ToggleMarkCurrent();
  // Row 2 holds an object of class B while the marked object 0 is of class A, so marking it aborts
  // and leaves it unmarked.
  EXPECT_THROW(grid.ToggleMarkCell(0, 2), vante::EAbort);
  EXPECT_FALSE(grid.IsCellMarked(0, 2));
  // Toggling the marked cell again removes the only mark.
  grid.ToggleMarkCell(0, 0);
  EXPECT_FALSE(grid.HasMarks());
  // Deleting object 3 with marks on 2, 3 and 5 leaves marks on 2 and 4.
  classes.clear();
  grid.MarkItem(2, 0, 0);
  grid.MarkItem(3, 0, 0);
  grid.MarkItem(5, 0, 0);
  rows.erase(rows.begin() + 3);
  grid.ItemDeleted(3);
  ASSERT_EQ(grid.GetMarkCount(), 2);
  int c, l;
  EXPECT_EQ(grid.GetMark(0, c, l), 2);
  // The mark on the deleted object goes, and the one on object 5 moves down to 4.
  EXPECT_EQ(grid.GetMark(1, c, l), 4);
}

TEST_F(GridTest, ShrinkingDropsMarksOfObjectsThatAreGone) {
  Load(Sample());
  grid.MarkItem(1, 0, 0);
  grid.MarkItem(5, 0, 0);
  rows.resize(3);
  grid.SetItemCount(3);
  // Object 5 is beyond the new count, so only the mark on 1 stays.
  EXPECT_EQ(grid.GetMarkCount(), 1);
  EXPECT_TRUE(grid.IsMarked(1, 0, 0));
}

TEST_F(GridTest, NextMarkWrapsAndSkipsHidden) {
  Load(Sample());
  grid.MarkItem(1, cNum, 0);
  grid.MarkItem(4, cName, 0);
  grid.MoveToCell(0, 2);
  grid.KeyDown(GridKey::F6);
  // From row 2, the next mark is object 4 in the name column.
  EXPECT_EQ(grid.Row(), 4);
  EXPECT_EQ(grid.Col(), 0);
  grid.KeyDown(GridKey::F6);
  // Past the last mark the search wraps to object 1 in the number column.
  EXPECT_EQ(grid.Row(), 1);
  EXPECT_EQ(grid.Col(), 1);
  grid.ClearMarks();
  EXPECT_THROW(grid.GoToNextMark(), vante::EAbort);
}

TEST_F(GridTest, HintsOnlyWhenTextDoesNotFit) {
  Load(Sample());
  rows[0].name = "a\nb\nc\nd\ne";
  EXPECT_EQ(grid.CellHint(0, 1).text, "");
  Col(cName).SetWidth(10);
  grid.MaxHintLines = 2;
  // With a 10-pixel column and at most two lines, the third line is replaced by "...".
  EXPECT_EQ(grid.CellHint(0, 0).text, "a\nb\n...");
  rows[0].name = std::string(41, 'x');
  // 41 characters at 50 ms each plus 2500 ms give 4550 ms before the hint hides.
  EXPECT_EQ(grid.CellHint(0, 0).hideTimeoutMs, 41 * 50 + 2500);
  Col(cName).OnItemHint = [](int, int, HintInfo&) { throw EGridError("сбой"); };
  // An exception from the owner's hint becomes its text in angle brackets.
  EXPECT_EQ(grid.CellHint(0, 0).text, "<сбой>");
}

TEST_F(GridTest, AutoWidthOfAnEmptyGridTakesTheCaption) {
  Load({});
  Col(cName).Caption = "Наименование";
  Col(cName).AutoWidth(0);
  // Twelve caption characters at 7 pixels plus 4 pixels of padding make 88.
  EXPECT_EQ(Col(cName).Width(), 12 * 7 + 4);
}

// Widths are taken in the font the owner gives a cell; the caption and a failing owner use the grid's.
TEST_F(GridTest, CellTextWidthUsesTheCellsFont) {
  struct BoldWider : TextMetrics {
    int TextWidth(const std::string& text, const TextFont& font) const override {
      // Bold takes 9 pixels per character instead of 7, and italic adds one pixel.
      return static_cast<int>(CharCount(text)) * (font.bold ? 9 : 7) + (font.italic ? 1 : 0);
    }
    int TextHeight(const std::string&) const override { return 14; }
  } metrics;
  grid.SetMetrics(&metrics);
  Load(Sample());
  std::vector<int> asked;
  Col(cName).OnGetCellAttr = [&](int obj, int, CellAttr& a) {
    asked.push_back(obj);
    if (obj == 4) throw EGridError("нет");
    a.bold = obj == 1;
    a.italic = obj == 2;
  };
  EXPECT_EQ(Col(cName).CellTextWidth(1, "abc"), 3 * 9 + 4);
  EXPECT_EQ(Col(cName).CellTextWidth(2, "abc"), 3 * 7 + 1 + 4);
  // A failing owner falls back to the grid's font: 3 * 7 + 4.
  EXPECT_EQ(Col(cName).CellTextWidth(4, "abc"), 3 * 7 + 4);
  EXPECT_EQ(Col(cName).CellTextWidth(-1, "abc"), 3 * 7 + 4);
  // Object -1 stands for no cell, so the owner is not asked for it.
  EXPECT_EQ(asked, (std::vector<int>{1, 2, 4}));
  // "мельница" in bold is the widest cell.
  Col(cName).Caption = "N";
  Col(cName).AutoWidth(0);
  // "мельница" in bold: 8 * 9 + 4 = 76, wider than any other cell or the caption.
  EXPECT_EQ(Col(cName).Width(), 8 * 9 + 4);
  // The metrics object lives on this test's stack, so the grid must drop its address before it
  // goes.
  grid.SetMetrics(nullptr);
}
