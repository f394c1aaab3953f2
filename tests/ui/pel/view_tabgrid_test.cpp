/*
 * Drives a TabListGridView over a five-object TabFixture grid with simulated Qt mouse and key
 * events, then checks mostly the grid's own state rather than the widget's. The fixture detaches
 * the grid from any view and host, builds the view over it, loads the rows, then sizes, shows and
 * flushes events so cell rectangles are valid. Index and Click turn an object and a logical column
 * into a model index and a click at that cell's centre. The tests cover typed and pick-list
 * editing, header sorting, column moves, the header popup and fixed columns, mark-column dragging,
 * grid keys, and row heights following the font.
 */
#include <gtest/gtest.h>

#include <QAbstractButton>
#include <QApplication>
#include <QComboBox>
#include <QKeyEvent>
#include <QLineEdit>
#include <QMenu>
#include <QTest>
#include <cstdlib>

#include "qtfixture.h"
#include "tabfixture.h"
#include "ui/pel/view/tablistgridview.h"

using namespace pel;
using namespace peltest;

namespace {

// Writes a PNG named after the shot into the directory given by PEL_SNAPSHOT_DIR; with the
// variable unset it does nothing, so ordinary runs write no files.
void Snapshot(QWidget& w, const std::string& name) {
  if (const char* dir = std::getenv("PEL_SNAPSHOT_DIR"))
    w.grab().save(QString::fromLocal8Bit(dir) + QStringLiteral("/") + Q(name) + QStringLiteral(".png"));
}

struct TabViewTest : TabFixture {
  std::unique_ptr<TabListGridView> gv;
  void SetUp() override {
    App();
    TabFixture::SetUp();
    // Detaches the grid from whatever view and host the fixture set, so the view built next is the
    // one the grid drives.
    grid.SetView(nullptr);
    grid.SetHost(nullptr);
    gv = std::make_unique<TabListGridView>(grid);
    // Object 1 starts with num 20, which the edit test overwrites with 75, and object 2 starts
    // with kind 3, which Escape must restore.
    Load({{"Насос 1", 10, 1.5, 1, "подача"},
          {"Насос 2", 20, 2.25, 2, ""},
          {"Мельница", 30, -0.5, 3, "цемент"},
          {"Печь", 40, 1e6, 0, "обжиг"},
          {"Силос", 50, 0, 1, ""}});
    gv->resize(520, 180);
    gv->show();
    // Flushes layout and show events so visualRect and header positions below use real geometry.
    QApplication::processEvents();
  }
  void TearDown() override {
    gv.reset();
    TabFixture::TearDown();
  }
  QModelIndex Index(int obj, int column) {
    // Grid row and column numbers include leading lines the model lacks, so one row and
    // LeadingCols() columns are subtracted to reach model coordinates.
    return gv->Model()->index(grid.ObjToRow(obj, 0) - 1, grid.ColumnToGridCol(column) - grid.LeadingCols());
  }
  void Click(int obj, int column) {
    const QRect r = gv->visualRect(Index(obj, column));
    QTest::mouseClick(gv->viewport(), Qt::LeftButton, {}, r.center());
  }
};

}  // namespace

// Typing 7 on a non-editing cell opens the editor holding 7; 5 and Return commit 75, leaving one
// undo step and one modification.
TEST_F(TabViewTest, TypingEditsAndEscapeRestores) {
  grid.SetEditing(true);
  Click(1, cNum);
  ASSERT_EQ(grid.GetCurrentObjIndex(), 1);
  QTest::keyClick(gv.get(), Qt::Key_7);
  ASSERT_TRUE(gv->EditorOpen());
  QLineEdit* line = TabCellDelegate::LineOf(gv->TabDelegate()->Editor());
  ASSERT_NE(line, nullptr);
  QTest::keyClicks(line, "5");
  QTest::keyClick(line, Qt::Key_Return);
  QApplication::processEvents();
  EXPECT_FALSE(gv->EditorOpen());
  EXPECT_EQ(rows[1].num, 75);
  EXPECT_EQ(grid.Undo().Count(), 1);
  EXPECT_EQ(modified, 1);

  // A pick list that opens by itself; Escape puts the starting value back.
  Click(2, cKind);
  // Ctrl+Return opens the editor on the kind cell, which here is a combo box.
  QTest::keyClick(gv.get(), Qt::Key_Return, Qt::ControlModifier);
  ASSERT_TRUE(gv->EditorOpen());
  auto* combo = qobject_cast<QComboBox*>(gv->TabDelegate()->Editor());
  ASSERT_NE(combo, nullptr);
  EXPECT_EQ(combo->count(), 4);
  EXPECT_EQ(U(combo->currentText()), "Авто");
  Snapshot(*gv, "tabgrid_picklist");
  // The row changes while the list is open, yet Escape must bring back the value read when editing
  // began, 3, and count no new modification.
  rows[2].kind = 1;  // the list changed the value meanwhile
  QTest::keyClick(combo, Qt::Key_Escape);
  QApplication::processEvents();
  EXPECT_FALSE(gv->EditorOpen());
  EXPECT_EQ(rows[2].kind, 3u);
  EXPECT_EQ(modified, 1);

  // A typed space marks instead of editing.
  QTest::keyClick(gv.get(), Qt::Key_Space);
  EXPECT_FALSE(gv->EditorOpen());
  // With editing on, Space still marks: the current object 2 is marked and no editor opens.
  EXPECT_TRUE(grid.IsMarked(2, 0, 0));
}

TEST_F(TabViewTest, HeaderSortsMovesAndOffersItsPopup) {
  QHeaderView* h = gv->horizontalHeader();
  // The centre of section 1; the first click makes cNum the sort column, the second turns it to
  // descending.
  const int x = h->sectionViewportPosition(1) + h->sectionSize(1) / 2;
  QTest::mouseClick(h->viewport(), Qt::LeftButton, {}, QPoint(x, h->height() / 2));
  EXPECT_EQ(grid.SortColumn(), &Col(cNum));
  QTest::mouseClick(h->viewport(), Qt::LeftButton, {}, QPoint(x, h->height() / 2));
  EXPECT_FALSE(Col(cNum).Ascending());
  // A drag moves the column in the grid; the header's own order stays as it was.
  h->moveSection(0, 2);
  EXPECT_EQ(h->visualIndex(0), 0);
  QApplication::processEvents();
  EXPECT_EQ(grid.ColumnOrder(), (std::vector<int>{1, 2, 0, 3, 4}));
  EXPECT_EQ(U(gv->Model()->headerData(0, Qt::Horizontal, Qt::DisplayRole).toString()), "Num");

  gv->ShowHeaderPopup(1, gv->mapToGlobal(QPoint(10, 10)));
  QMenu* popup = gv->HeaderPopup();
  ASSERT_TRUE(popup->isVisible());
  const QList<QAction*> items = popup->actions();
  ASSERT_EQ(items.size(), kHeaderItemCount);
  EXPECT_EQ(U(items[hiSearch]->text()), "Поиск...\tCtrl+F");
  EXPECT_EQ(U(items[hiFilterOff]->text()), "Снять фильтр\tCtrl+Alt+R");
  // Two clicks above left cNum descending, so that entry is disabled.
  EXPECT_FALSE(items[hiSortDesc]->isEnabled());  // sorted descending already
  Snapshot(*popup, "tabgrid_header_popup");
  // Fixing at column 1 gives two fixed grid columns; the frozen view then shows model column 0
  // only.
  items[hiFixColumn]->trigger();
  popup->hide();
  EXPECT_EQ(grid.FixedCols(), 2);
  QApplication::processEvents();
  EXPECT_TRUE(gv->FrozenView()->isVisible());
  EXPECT_FALSE(gv->FrozenView()->isColumnHidden(0));
  EXPECT_TRUE(gv->FrozenView()->isColumnHidden(1));
  Snapshot(*gv, "tabgrid_fixed");
}

TEST_F(TabViewTest, MarkColumnDragAndCorner) {
  QWidget* marks = gv->MarkColumn()->viewport();
  const auto y = [&](int obj) {
    // Four pixels into the row's mark section, so the point lands inside it rather than on a
    // border.
    return gv->MarkColumn()->sectionViewportPosition(grid.ObjToRow(obj, 0) - 1) + 4;
  };
  QTest::mousePress(marks, Qt::LeftButton, {}, QPoint(5, y(0)));
  QTest::mouseMove(marks, QPoint(5, y(3)));
  QTest::mouseRelease(marks, Qt::LeftButton, {}, QPoint(5, y(3)));
  EXPECT_EQ(MarkedObjects(), (std::vector<int>{0, 1, 2, 3}));
  EXPECT_FALSE(grid.DragMarking());
  ASSERT_NE(gv->Corner(), nullptr);
  QMenu menu;
  menu.addAction(QStringLiteral("Маркировать видимые"));
  // The corner opens whatever menu PopupMenuMark holds; it is cleared afterwards because this menu
  // is local and dies before the view does.
  gv->PopupMenuMark = &menu;
  QTest::mouseClick(gv->Corner(), Qt::LeftButton, {}, QPoint(3, 3));
  EXPECT_TRUE(menu.isVisible());
  menu.hide();
  Snapshot(*gv, "tabgrid_marked");
  gv->PopupMenuMark = nullptr;
}

TEST_F(TabViewTest, KeysOfTheGrid) {
  grid.SetEditing(true);
  // With adding allowed, Down on the last object, 4, appends a sixth and moves onto it; Up returns
  // to object 4, whose name Ctrl+C copies.
  AllowAdding();
  Click(4, cName);
  QTest::keyClick(gv.get(), Qt::Key_Down);
  EXPECT_EQ(grid.ItemCount(), 6);
  EXPECT_EQ(grid.GetCurrentObjIndex(), 5);
  QTest::keyClick(gv.get(), Qt::Key_Up);
  QTest::keyClick(gv.get(), Qt::Key_C, Qt::ControlModifier);
  ASSERT_FALSE(ui.clipboard.empty());
  EXPECT_EQ(ui.clipboard.back(), "Силос");
  // Shift is pressed once and held: each arrow comes with the modifier only.
  QTest::keyPress(gv.get(), Qt::Key_Shift, Qt::ShiftModifier);
  // Two Shift+Up presses from object 4 mark 4, 3 and 2.
  for (int i = 0; i < 2; ++i) {
    QKeyEvent up(QEvent::KeyPress, Qt::Key_Up, Qt::ShiftModifier);
    QApplication::sendEvent(gv.get(), &up);
  }
  QTest::keyRelease(gv.get(), Qt::Key_Shift);
  EXPECT_EQ(MarkedObjects(), (std::vector<int>{2, 3, 4}));
}

TEST_F(TabViewTest, RowsFollowTheGridFont) {
  const int before = grid.DefaultRowHeight;
  TFontDesc f = grid.Font;
  f.size = 20;
  grid.SetFont(f);
  grid.FitRowHeightsToFont();
  EXPECT_EQ(gv->font().pointSize(), 20);
  EXPECT_GT(grid.DefaultRowHeight, before);
  EXPECT_EQ(gv->verticalHeader()->defaultSectionSize(), grid.DefaultRowHeight);
  // The mark column's width tracks the row height, so it widens with the font too.
  EXPECT_EQ(gv->verticalHeader()->width(), grid.DefaultRowHeight);  // the mark column keeps the row height
}
