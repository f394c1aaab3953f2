/*
 * Tests the editable tab list grid: layout with the optional mark column, stored column order and
 * fixed count, width clamping, header popup, clicks and hints, then marking by keys, drag and bulk
 * commands, deleting and adding rows, and editing with undo, automatic lists and dialogs,
 * clipboard and group edit. Most tests use the fixture's five columns, where grid column 0 is the
 * mark column, so objects are placed through Row and columns through their grid position. Messages
 * and dialogs are met by expectations set on FakeUi beforehand, and FakeHost stands in for the
 * editor.
 */
#include <gtest/gtest.h>

#include "tabfixture.h"
#include "ui/pel/csv.h"
#include "ui/pel/filters.h"
#include "vante/inistore.h"

using namespace pel;
using namespace peltest;

namespace {

class HeightMetrics : public TextMetrics {
public:
  int TextWidth(const std::string& text, const TextFont&) const override {
    return 7 * static_cast<int>(CharCount(text));
  }
  int TextHeight(const std::string&) const override { return 17; }
};

struct TabGridTest : TabFixture {};

}  // namespace

TEST(TabGridLayout, NewGridAndTheMarkColumn) {
  TTabListGrid g;
  // A bare grid has one data column plus the mark column and one header row plus one data row; the
  // mark column is the fixed one and is as wide as a row is high.
  EXPECT_EQ(g.ColCount(), 2);
  EXPECT_EQ(g.RowCount(), 2);
  EXPECT_EQ(g.FixedRows(), 1);
  EXPECT_EQ(g.FixedCols(), 1);
  EXPECT_EQ(g.ColWidth(0), g.DefaultRowHeight);
  g.SetOptionsEx(g.OptionsEx & ~goMarkColumn);
  EXPECT_EQ(g.ColCount(), 1);
  EXPECT_EQ(g.FixedCols(), 0);
  g.SetOptionsEx(g.OptionsEx | goMarkColumn);
  EXPECT_EQ(g.ColCount(), 2);
  EXPECT_EQ(g.FixedCols(), 1);
  // While loading, the stored column count already counts the mark column.
  g.SetLoading(true);
  g.SetOptionsEx(g.OptionsEx & ~goMarkColumn);
  EXPECT_EQ(g.ColCount(), 2);
  EXPECT_EQ(g.MarkCols(), 0);
}

TEST(TabGridLayout, RowHeightsFollowTheFont) {
  TTabListGrid g;
  HeightMetrics m;
  g.SetMetrics(&m);
  g.SetDefaultRowLines(1.5);  // (17 + 2) x 1.5 = 28.5, truncated
  EXPECT_EQ(g.DefaultRowHeight, 28);
  // The header row takes one line, 17 + 2 = 19, without the 1.5 factor, while the mark column
  // follows the default row height.
  EXPECT_EQ(g.HeaderRowHeight(), 19);
  EXPECT_EQ(g.ColWidth(0), 28);
}

TEST_F(TabGridTest, StoredColumnOrderAndFixedCount) {
  // With Val and Note hidden the shown columns are 0, 1 and 3; FixedCols 2 is the mark column plus
  // one.
  Col(cVal).SetVisible(false);
  Col(cNote).SetVisible(false);
  grid.SetFixedCols(2);
  const auto path = TempDir() / "order.ini";
  struct Case {
    const char* order;
    const char* fixed;
    std::vector<int> want;
    int fixedCols;
  } cases[] = {
      {"5,1", "1", {1, 0, 3}, 2},
      {"1,1,-2,x", "-3", {1, 0, 3}, 1},
      {"3", "99", {3, 0, 1}, 3},
  };
  // Stored order skips indices of no shown column (5), repeats, negatives and non-numbers, and
  // shown columns not named follow in their current order, so "3" gives {3, 0, 1}. The stored
  // fixed count leaves out the mark column: 1 reads as 2, -3 as no fixed data column, and 99 is
  // cut so one shown column stays unfixed.
  for (const Case& c : cases) {
    grid.SetColumnOrder({0, 1, 3});
    {
      vante::IniFile ini(path.string());
      ini.WriteString("S", "ColumnOrder", c.order);
      ini.WriteString("S", "FixedColCount", c.fixed);
      grid.LoadSettings(ini, "S", gsWidths);
    }
    EXPECT_EQ(grid.ColumnOrder(), c.want) << c.order;
    EXPECT_EQ(grid.FixedCols(), c.fixedCols) << c.fixed;
    // The first grid column after the mark column shows the first column of the order.
    EXPECT_EQ(grid.ColumnAtGridCol(1), &Col(c.want[0]));
  }
  // What is stored reads back the same.
  grid.ColumnMoved(1, 3);
  vante::IniFile ini(path.string());
  grid.SaveSettings(ini, "T", gsWidths);
  EXPECT_EQ(ini.ReadString("T", "ColumnOrder", ""), "0,1,3");
  EXPECT_EQ(ini.ReadInteger("T", "FixedColCount", -1), 2);
  std::filesystem::remove_all(path.parent_path());
}

TEST_F(TabGridTest, WidthsAreClampedToTheWindow) {
  LoadNames(3);
  // Widening only posts a clamp to the host; the clamping itself is the separate ClampColumnWidths
  // call.
  grid.SetColWidth(2, 900);
  grid.ColWidthsChanged();
  EXPECT_EQ(host.clamps, 1);
  grid.SetColWidth(0, 40);
  // Clamping also puts the mark column back to the default row height, undoing the 40 set above.
  grid.ClampColumnWidths();
  // 400 - 5 - the fixed mark column
  EXPECT_EQ(grid.ColWidth(2), 400 - 5 - grid.DefaultRowHeight);
  EXPECT_EQ(grid.ColWidth(0), grid.DefaultRowHeight);
}

TEST_F(TabGridTest, HeaderPopupAndClicks) {
  LoadNames(4);
  Col(cNum).Options |= coDisableSort;
  // Grid column 2 is Num with sorting disabled, so the sort items are hidden; Find next and Filter
  // off are disabled here, and Change all is disabled while the grid isn't editing.
  auto items = grid.HeaderPopupItems(2);
  EXPECT_FALSE(items[hiSortAsc].visible);
  EXPECT_FALSE(items[hiFindNext].enabled);
  EXPECT_FALSE(items[hiFilterOff].enabled);
  EXPECT_EQ(items[hiFixColumn].caption, "Закрепить колонку");
  EXPECT_TRUE(items[hiChangeAll].visible);
  EXPECT_FALSE(items[hiChangeAll].enabled);  // no editing
  // Its header cell has no button, and a click on it leaves the grid unsorted.
  EXPECT_FALSE(grid.CheckFixedCellButton(2, 0));
  grid.FixedCellClick(2, 0);
  EXPECT_EQ(grid.SortColumn(), nullptr);

  // A click on the Name header sorts by it ascending, so the popup then enables only descending.
  grid.FixedCellClick(1, 0);
  EXPECT_EQ(grid.SortColumn(), &Col(cName));
  items = grid.HeaderPopupItems(1);
  EXPECT_FALSE(items[hiSortAsc].enabled);
  EXPECT_TRUE(items[hiSortDesc].enabled);
  grid.FixedCellClick(1, 0);  // the sorted column reverses
  EXPECT_FALSE(Col(cName).Ascending());

  // Fixing moves the column into the fixed block; the popup then offers to unfix it.
  grid.HeaderPopupItems(4);
  // HeaderPopupItems picks the column the next RunHeaderItem acts on, here Kind at grid column 4;
  // fixing moves it to grid column 1 and raises FixedCols to 2.
  grid.RunHeaderItem(hiFixColumn);
  EXPECT_EQ(grid.FixedCols(), 2);
  EXPECT_EQ(grid.ColumnAtGridCol(1), &Col(cKind));
  EXPECT_EQ(grid.HeaderPopupItems(1)[hiFixColumn].caption, "Открепить колонку");
  // Unfixing lowers the count again, and Kind stays at grid column 1, now the first unfixed
  // column.
  grid.RunHeaderItem(hiFixColumn);
  EXPECT_EQ(grid.FixedCols(), 1);
  EXPECT_EQ(grid.ColumnAtGridCol(1), &Col(cKind));
}

TEST_F(TabGridTest, HeaderHintNamesTheFilter) {
  LoadNames(3);
  Col(cName).Caption = "Имя очень длинного объекта";
  // At 30 pixels the long caption doesn't fit, so the hint gives the caption itself.
  grid.SetColWidth(1, 30);
  EXPECT_EQ(grid.HeaderHint(1), "Имя очень длинного объекта");
  auto* f = static_cast<TGridStringFilter*>(Col(cNote).GetFilter());
  // An active filter on Note, grid column 5, makes its hint name the filter text; a CaptionHint
  // comes first, followed by CRLF.
  f->SetText("x");
  f->AddHistory("x");
  f->SetActive(true);
  EXPECT_EQ(grid.HeaderHint(5), "Фильтр: x.");
  Col(cNote).CaptionHint = "Заметка";
  EXPECT_EQ(grid.HeaderHint(5), "Заметка\r\nФильтр: x.");
}

// ---- marking ----

TEST_F(TabGridTest, ShiftArrowsExtendAndShrinkTheRange) {
  LoadNames(8);
  grid.MoveToCell(1, Row(1));
  // Pressing Shift alone on object 1 sets the anchor; each Shift+Down marks from the anchor to the
  // new row, so three steps mark objects 1 to 4.
  grid.KeyDown(TabKey::Shift, kmShift);
  for (int i = 0; i < 3; ++i) EXPECT_TRUE(grid.KeyDown(TabKey::Down, kmShift));
  EXPECT_EQ(MarkedObjects(), (std::vector<int>{1, 2, 3, 4}));
  // Shift+Up shrinks the range, unmarking object 4 and leaving the current row on object 3.
  grid.KeyDown(TabKey::Up, kmShift);
  EXPECT_EQ(MarkedObjects(), (std::vector<int>{1, 2, 3}));
  EXPECT_EQ(grid.GetCurrentObjIndex(), 3);
  // A plain move sets the anchor anew; Shift on a marked row then unmarks.
  grid.MoveToCell(1, Row(2));
  EXPECT_EQ(grid.MarkAnchor(), Row(2));
  grid.KeyDown(TabKey::Shift, kmShift);
  // The anchor row 2 was marked, so this extension unmarks objects 2 and 3 instead.
  grid.KeyDown(TabKey::Down, kmShift);
  EXPECT_EQ(MarkedObjects(), (std::vector<int>{1}));
}

TEST_F(TabGridTest, DragMarksSkippedRowsAndUnmarksWholeObjects) {
  LoadNames(8);
  grid.BeginDragMark(Row(1));
  grid.PressedCellChanged(Row(1), false);
  // A jump from row 1 to row 4 marks every row between them, and the drag leaves the current row
  // on object 4.
  grid.PressedCellChanged(Row(4), true);  // a fast move skipped rows 2 and 3
  grid.EndDragMark();
  EXPECT_EQ(MarkedObjects(), (std::vector<int>{1, 2, 3, 4}));
  EXPECT_EQ(grid.GetCurrentObjIndex(), 4);
  // A drag that starts on a marked row unmarks.
  grid.BeginDragMark(Row(3));
  grid.PressedCellChanged(Row(3), false);
  // Starting on marked object 3, the drag unmarks it and object 2.
  grid.PressedCellChanged(Row(2), true);
  grid.EndDragMark();
  EXPECT_EQ(MarkedObjects(), (std::vector<int>{1, 4}));

  // Marks of one object on other columns: Space on the row removes them all.
  grid.ColumnMoved(1, 2);  // the first shown column is now Num
  // The row mark lands on the first shown column, now Num, while another mark of object 6 sits on
  // Note.
  grid.SetRowMark(Row(6), true);
  grid.Marks().Add(6, cNote, 0);
  grid.MoveToCell(1, Row(6));
  // Space on a marked row clears every mark of that object, whichever column holds it.
  EXPECT_TRUE(grid.KeyDown(TabKey::Space, 0));
  EXPECT_FALSE(grid.IsRowMarked(Row(6)));
  EXPECT_EQ(MarkedObjects(), (std::vector<int>{1, 4}));
}

TEST_F(TabGridTest, BulkMarking) {
  LoadNames(5);
  grid.SetRowMark(Row(1), true);
  grid.SetRowMark(Row(3), true);
  // Inverting over five objects with 1 and 3 marked leaves 0, 2 and 4.
  grid.InvertMarks();
  EXPECT_EQ(MarkedObjects(), (std::vector<int>{0, 2, 4}));
  // Without column filters, unmarking the visible rows removes marks of hidden objects too.
  grid.ShowOnlyMarked();
  grid.UnmarkVisible();
  EXPECT_FALSE(grid.HasMarks());
  grid.ShowAllRows();
  // After showing all rows again, MarkVisible marks each of the five objects.
  grid.MarkVisible();
  EXPECT_EQ(grid.GetMarkCount(), 5);
}

TEST_F(TabGridTest, DeleteRows) {
  LoadNames(6);
  grid.OptionsEx |= goRowDeleting;
  std::vector<std::vector<int>> deleted;
  grid.OnDelete = [&](const std::vector<int>& l) {
    deleted.push_back(l);
    // Erasing from the back keeps the lower indices in the list valid.
    for (auto it = l.rbegin(); it != l.rend(); ++it) rows.erase(rows.begin() + *it);
  };
  // Two marks of one object: it is deleted once, and its neighbour survives.
  grid.Marks().Add(2, 0, 0);
  grid.Marks().Add(2, 1, 0);
  grid.Marks().Add(4, 0, 0);
  // The handler approves the list as given; OnDelete then receives one entry per object, {2, 4},
  // though object 2 has two marks.
  grid.OnCanDelete = [](std::vector<int>&, TCanDoResult& r) { r = TCanDoResult::Yes; };
  grid.DeleteRows();
  ASSERT_EQ(deleted.size(), 1u);
  EXPECT_EQ(deleted[0], (std::vector<int>{2, 4}));
  EXPECT_EQ(grid.ItemCount(), 4);
  EXPECT_FALSE(grid.HasMarks());
  // One deletion gives one OnModified call, and the marks are cleared.
  EXPECT_EQ(modified, 1);

  // A handler that empties the list: nothing is asked or deleted.
  grid.Marks().Add(0, 0, 0);
  grid.Marks().Add(1, 0, 0);
  grid.OnCanDelete = [](std::vector<int>& l, TCanDoResult&) { l.clear(); };
  grid.DeleteRows();
  EXPECT_EQ(deleted.size(), 1u);

  // Without a handler an editing grid asks; without editing it beeps.
  grid.OnCanDelete = nullptr;
  grid.ClearMarks();
  grid.SetEditing(true);
  // Ctrl+Delete on an editing grid without OnCanDelete asks about the current row; the fake
  // answers Cancel, so nothing is deleted.
  ui.Expect(MsgKind::Confirmation, "Удалить текущую строку?", mbCancel);
  grid.KeyDown(TabKey::Delete, kmCtrl);
  grid.SetEditing(false);
  // With editing off the same request only beeps.
  grid.DeleteRows();
  EXPECT_EQ(ui.beeps, 1);
  EXPECT_EQ(deleted.size(), 1u);
}

TEST_F(TabGridTest, DownOnTheLastRowAddsOne) {
  LoadNames(2);
  AllowAdding();
  grid.MoveToCell(1, Row(1));
  // Down on the last object with goRowAdding calls OnAddRow, moves to the new object 2 and reports
  // one modification.
  EXPECT_TRUE(grid.KeyDown(TabKey::Down, 0));
  EXPECT_EQ(grid.ItemCount(), 3);
  EXPECT_EQ(grid.GetCurrentObjIndex(), 2);
  EXPECT_EQ(modified, 1);
  host.open = true;  // not while editing
  grid.KeyDown(TabKey::Down, 0);
  EXPECT_EQ(ui.beeps, 1);
  EXPECT_EQ(grid.ItemCount(), 3);
}

// ---- editing ----

TEST_F(TabGridTest, EditsRecordUndoAndRefusalsDoNot) {
  LoadNames(3);
  grid.SetEditing(true);
  grid.MoveToCell(2, Row(1));
  grid.MoveToCell(2, Row(1));
  grid.SelectCell(2, Row(1));
  // OpenEditor goes through FakeHost, which fills editorText from the Num cell of object 1.
  grid.OpenEditor(0);
  ASSERT_TRUE(host.open);
  EXPECT_EQ(host.editorText, "1");
  host.editorText = "12a";
  // Closing with "12a" fails to convert: an error message, no value applied, no undo record and no
  // modification.
  ui.Expect(MsgKind::Error, "Неверное значение: Неверное целое число \"12a\"");
  host.HideEditor();
  EXPECT_EQ(grid.Undo().Count(), 0);
  EXPECT_EQ(modified, 0);
  grid.OpenEditor(0);
  host.editorText = "15";
  // A valid number is applied, recorded once for undo and counted as one modification; Undo writes
  // 1 back.
  host.HideEditor();
  EXPECT_EQ(rows[1].num, 15);
  EXPECT_EQ(grid.Undo().Count(), 1);
  EXPECT_EQ(modified, 1);
  grid.Undo().Undo();
  EXPECT_EQ(rows[1].num, 1);
}

TEST_F(TabGridTest, ACommitDuringACommitAppliesOnce) {
  LoadNames(2);
  grid.SetEditing(true);
  int applied = 0;
  // The handler calls SetEditText again from inside the commit; that inner call applies nothing
  // and adds no undo record.
  Col(cNote).OnSetEditValue = [&](int i, const TCellData& d) {
    ++applied;
    rows[i].note = d.Text;
    grid.SetEditText(5, Row(i), "again");  // what a focus change under a message box does
  };
  grid.SetEditText(5, Row(0), "x");
  EXPECT_EQ(applied, 1);
  EXPECT_EQ(rows[0].note, "x");
  EXPECT_EQ(grid.Undo().Count(), 1);
}

TEST_F(TabGridTest, AutomaticOpeningOfListsAndDialogs) {
  LoadNames(2);
  grid.SetEditing(true);
  grid.SelectCell(4, Row(0));  // Kind: a pick list that opens by itself
  // OpenEditor on the auto-opening Kind column posts a drop-down.
  grid.OpenEditor(0);
  EXPECT_EQ(host.dropDowns, 1);
  host.open = false;
  // Alt+Enter and Backspace each open the editor again, three openings in all, but neither posts
  // another drop-down.
  grid.KeyDown(TabKey::Enter, kmAlt);
  grid.KeyDown(TabKey::Backspace, 0);
  EXPECT_EQ(host.dropDowns, 1);
  EXPECT_EQ(host.shows, 3);
  // Escape puts back the text the editor started with, even after the list changed the value.
  rows[0].kind = 2;
  host.open = false;
  // The editor was closed by hand, so nothing commits; EditCancelled writes back Kind's starting
  // text, Нет, which is value 0.
  grid.EditCancelled();
  EXPECT_EQ(rows[0].kind, 0u);

  // Ctrl+Enter forces the dialog of an ellipsis column without automatic opening.
  Col(cNote).EditStyle = TColumnEditStyle::cesEllipsis;
  Col(cNote).Options &= ~coEditAutoOpen;
  Col(cNote).OnEditButtonClick = [this](int obj) { rows[obj].note = "picked"; };
  grid.SelectCell(5, Row(1));
  grid.OpenEditor(0);
  // Without coEditAutoOpen, opening the editor doesn't post the button.
  EXPECT_EQ(host.editButtons, 0);
  host.open = false;
  grid.KeyDown(TabKey::Enter, kmCtrl);
  EXPECT_EQ(host.editButtons, 1);
  // The dialog of an auto-closing column leaves one undo record of the text before and after it.
  grid.EditButtonClick();
  EXPECT_EQ(rows[1].note, "picked");
  ASSERT_EQ(grid.Undo().Count(), 2);  // the hidden editor's commit, then the dialog
  // One undo reverts the dialog's change, back to the empty note.
  grid.Undo().Undo();
  EXPECT_EQ(rows[1].note, "");
}

TEST_F(TabGridTest, CellClipboard) {
  LoadNames(2);
  grid.SelectCell(1, Row(1));
  // Ctrl+C puts the current cell's text, object 1's name, on the clipboard as one entry.
  grid.KeyDown(TabKey::C, kmCtrl);
  ASSERT_EQ(ui.clipboard.size(), 1u);
  EXPECT_EQ(ui.clipboard[0], "r1");
  grid.KeyDown(TabKey::V, kmCtrl);  // no editing: a beep
  EXPECT_EQ(ui.beeps, 1);
  EXPECT_EQ(host.pastes, 0);
  grid.SetEditing(true);
  // With editing on, Shift+Insert pastes through the host and opens no list or dialog.
  grid.KeyDown(TabKey::Insert, kmShift);
  EXPECT_EQ(host.pastes, 1);
  EXPECT_EQ(host.dropDowns + host.editButtons, 0);
}

TEST_F(TabGridTest, GroupEditOfTheVisibleRows) {
  LoadNames(4);
  grid.SetEditing(true);
  // Only even objects may edit Note, so of the four objects only 0 and 2 change.
  Col(cNote).OnEditShow = [](int obj, bool& can) { can = obj % 2 == 0; };
  const auto path = TempDir() / "hist.ini";
  // Histories go to a temporary ini under Page\<section>\<Ident>; it is filled with v0 to v9
  // first.
  grid.OnGetHistoryIni = [&](TColumnData* c, std::unique_ptr<vante::IniStore>& ini, std::string& section) {
    ini = std::make_unique<vante::IniFile>(path.string());
    section = "Page\\" + section + "\\" + c->Ident;
  };
  {
    vante::IniFile ini(path.string());
    std::vector<std::string> h;
    for (int i = 0; i < 10; ++i) h.push_back("v" + std::to_string(i));
    WriteStringsToIni(ini, "Page\\GroupValue\\Note", "GroupValueHistory", &h);
  }
  // The popup for grid column 5 picks Note as the column Change all acts on.
  grid.HeaderPopupItems(5);
  ui.ExpectDialog([](DialogState& st) {
    // The dialog starts with the newest history entry as its text and lists all ten entries.
    EXPECT_EQ(st.caption, "Новое значение: Note");
    EXPECT_EQ(st.comboText, "v0");
    EXPECT_EQ(st.comboItems.size(), 10u);
    st.comboText = "v5";
    return DialogResult::Ok;
  });
  grid.RunHeaderItem(hiChangeAll);
  EXPECT_EQ(rows[0].note, "v5");
  EXPECT_EQ(rows[1].note, "");
  EXPECT_EQ(rows[2].note, "v5");
  EXPECT_EQ(modified, 1);
  // One OnModified call covers the whole change, while each of the two changed cells gets its own
  // undo record.
  EXPECT_EQ(grid.Undo().Count(), 2);
  vante::IniFile ini(path.string());
  std::vector<std::string> h;
  // The chosen v5 moves to the front ahead of v0 without a duplicate, and the history stays at
  // ten.
  ReadStringsFromIni(ini, "Page\\GroupValue\\Note", "GroupValueHistory", h);
  EXPECT_EQ(h.size(), 10u);
  EXPECT_EQ(h[0], "v5");
  EXPECT_EQ(h[1], "v0");
  EXPECT_EQ(std::count(h.begin(), h.end(), "v5"), 1);

  // A column no visible object may edit refuses at once.
  Col(cNote).OnEditShow = [](int, bool& can) { can = false; };
  // When OnEditShow refuses every visible object, Change all is refused with an error and the
  // answer Cancel.
  ui.Expect(MsgKind::Error, "Все видимые значения в этой колонке нельзя изменять", mbCancel);
  grid.RunHeaderItem(hiChangeAll);
  std::filesystem::remove_all(path.parent_path());
}
