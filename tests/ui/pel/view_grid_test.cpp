/*
 * Drives ListGridView, the Qt item view over a grid, on a live QApplication, with Qt's model
 * tester watching every model change. A message handler collects Qt warnings, so any of them fails
 * the test at teardown. The tests check that the model follows the grid's rows, sort, appends and
 * filters, and that the current cell survives a reload. They also check that vetoes and keys reach
 * the grid, and what is painted for marks, brushes and failing owner drawing. Two short tests
 * cover the tree view's path nodes and the chain of application event handlers.
 */
#include <gtest/gtest.h>

#include <cstdlib>

#include <QAbstractItemModelTester>
#include <QApplication>
#include <QKeyEvent>
#include <QScrollBar>
#include <QStandardItem>
#include <QTest>

#include "gridfixture.h"
#include "qtfixture.h"
#include "ui/pel/view/appevents.h"
#include "ui/pel/view/listgridview.h"
#include "ui/pel/view/peltreeview.h"

using namespace pel;
using namespace peltest;

// The font library keeps caches for the life of the process; the leak checker of sanitized builds
// reports them at exit.
extern "C" const char* __lsan_default_suppressions() { return "leak:libfontconfig\n"; }

namespace {

// The model tester reports through qWarning: collect them so that a test fails on any.
std::vector<std::string>& Warnings() {
  // One list serves the whole process, because the message handler is a plain function with no
  // fixture to reach.
  static std::vector<std::string> w;
  return w;
}
// Messages at or above QtWarningMsg in the enum's order are kept; those starting with
// QStandardPaths are let through.
void Collect(QtMsgType type, const QMessageLogContext&, const QString& msg) {
  if (type >= QtWarningMsg && !msg.startsWith(QStringLiteral("QStandardPaths")))
    Warnings().push_back(msg.toStdString());
}

struct ViewTest : GridFixture {
  std::unique_ptr<ListGridView> gv;
  std::unique_ptr<QAbstractItemModelTester> tester;
  // The handler goes in before the tester is built, so any complaint made during construction is
  // caught, and the list is cleared so a previous test's messages do not carry over.
  void SetUp() override {
    App();
    GridFixture::SetUp();
    grid.SetView(nullptr);
    grid.SetFixedRows(1);
    gv = std::make_unique<ListGridView>(grid);
    Warnings().clear();
    qInstallMessageHandler(Collect);
    tester = std::make_unique<QAbstractItemModelTester>(
        gv->Model(), QAbstractItemModelTester::FailureReportingMode::Warning);
    gv->resize(420, 18 * 6 + 30);
    gv->show();
  }
  void TearDown() override {
    // The tester goes before the view whose model it watches.
    tester.reset();
    gv.reset();
    qInstallMessageHandler(nullptr);
    // The streamed front() is evaluated only when the expectation fails, so an empty list is never
    // read.
    EXPECT_TRUE(Warnings().empty()) << Warnings().front();
    GridFixture::TearDown();
  }
  std::string Cell(int row, int col) {
    return U(gv->Model()->data(gv->Model()->index(row, col), Qt::DisplayRole).toString());
  }
  void Fill(int n) {
    std::vector<Row> r;
    for (int i = 0; i < n; ++i) {
      Row x = R("Объект " + std::to_string(i), i * 7 - 20);
      x.pairNull = false;
      // The low 16 bits hold i. The high 16 bits hold i too, except 0xFFFF when i is a multiple of
      // 3. Row 1 thus gives 1 and 1, shown as 1.01.
      x.pair = static_cast<uint32_t>(i) | (static_cast<uint32_t>(i % 3 ? i : 0xFFFF) << 16);
      x.kind = i % 4;
      x.val = i * 1.25;
      r.push_back(x);
    }
    Load(r);
  }
};

}  // namespace

TEST_F(ViewTest, ModelFollowsTheGrid) {
  Load({});
  EXPECT_EQ(gv->Model()->rowCount(), 1);  // one empty row
  EXPECT_EQ(Cell(0, 0), "");
  Fill(30);
  EXPECT_EQ(gv->Model()->rowCount(), 30);
  EXPECT_EQ(gv->Model()->columnCount(), 9);
  EXPECT_EQ(Cell(2, cName), "Объект 2");
  EXPECT_EQ(Cell(1, cPair), "1.01");
  EXPECT_EQ(U(gv->Model()->headerData(cNum, Qt::Horizontal, Qt::DisplayRole).toString()), "Num");
  grid.SetSort(cNum, false);
  // Num is i*7-20, so the descending sort puts object 29, with 183, first.
  EXPECT_EQ(Cell(0, cName), "Объект 29");
  rows.push_back(R("Новый", 1000));
  grid.AppendItems(1);
  // The appended row goes to the end, row 30, despite the descending sort and its 1000.
  EXPECT_EQ(gv->Model()->rowCount(), 31);
  EXPECT_EQ(Cell(30, cName), "Новый");
  auto* f = static_cast<TGridRangeFilter*>(Col(cNum).GetFilter());
  f->SetText("1-30");
  f->SetActive(true);
  EXPECT_EQ(gv->Model()->rowCount(), grid.VisibleCount());
  // A failing owner shows its message, never an exception out of data().
  Col(cName).OnGetCellData = [](int, TCellData&) { throw EGridError("нет данных"); };
  EXPECT_EQ(Cell(0, cName), "<нет данных>");
}

TEST_F(ViewTest, CurrentCellAndTopRowSurviveAReset) {
  Fill(40);
  grid.GoToCell(25, cNum);
  EXPECT_EQ(gv->currentIndex().row(), 25);
  grid.Reload(true);
  // The grid's row counts the one fixed row, so the view's row is one less; object 25 stays
  // current and on screen.
  EXPECT_EQ(gv->currentIndex().row(), grid.Row() - 1);
  EXPECT_EQ(grid.GetCurrentObjIndex(), 25);
  EXPECT_TRUE(grid.IsObjOnScreen(25, 0, true));
}

TEST_F(ViewTest, VetoAndKeys) {
  Fill(10);
  grid.OnItemSelect = [](int obj, int, int, bool& can) { can = obj != 3; };
  gv->setFocus();
  gv->setCurrentIndex(gv->Model()->index(3, 0));
  // The veto on object 3 keeps the current object where it was.
  EXPECT_NE(grid.GetCurrentObjIndex(), 3);
  gv->setCurrentIndex(gv->Model()->index(4, 0));
  EXPECT_EQ(grid.GetCurrentObjIndex(), 4);
  QTest::keyClick(gv.get(), Qt::Key_Space);
  EXPECT_TRUE(grid.IsMarked(4, 0, 0));
  QTest::keyClick(gv.get(), Qt::Key_End, Qt::ControlModifier);
  EXPECT_EQ(grid.GetCurrentObjIndex(), 9);
  QTest::keyClick(gv.get(), Qt::Key_F6);
  // From object 9, F6 goes back to object 4, the only marked one.
  EXPECT_EQ(grid.GetCurrentObjIndex(), 4);
  QTest::keyClick(gv.get(), Qt::Key_U, Qt::ControlModifier);
  EXPECT_FALSE(grid.HasMarks());
}

// Set PEL_SNAPSHOT_DIR to keep the picture.
TEST_F(ViewTest, PaintsMarksFailuresAndBoldCells) {
  Fill(12);
  grid.MarkItem(2, cName, 0);
  grid.MarkItem(3, cPair, 0);
  Col(cName).SetWidth(110);
  Col(cKind).SetWidth(50);
  Col(cNum).SetWidth(60);
  Col(cPair).SetWidth(60);
  Col(cVal).OnGetCellAttr = [](int obj, int, CellAttr& a) {
    a.bold = obj == 4;
    if (obj == 5) {
      a.brushSet = true;
      a.brushColor = 0xFFFF00;
    }
  };
  grid.GoToCell(1, cNum);
  gv->Delegate()->OnDrawItem = nullptr;
  QApplication::processEvents();
  QImage shot = gv->viewport()->grab().toImage();
  if (const char* dir = std::getenv("PEL_SNAPSHOT_DIR"))
    shot.save(QString::fromLocal8Bit(dir) + QStringLiteral("/grid.png"));
  auto rect = [&](int row, int col) { return gv->visualRect(gv->Model()->index(row, col)); };
  auto darkIn = [&](const QRect& r) {
    int n = 0;
    // Counts dark pixels in an 11-pixel strip at the cell's left, skipping the border rows and
    // column.
    for (int y = r.top() + 1; y < r.bottom(); ++y)
      for (int x = r.left() + 1; x < r.left() + 12; ++x) n += qGray(shot.pixel(x, y)) < 80;
    return n;
  };
  // The pattern covers the left of a marked pair cell, where the right-aligned text never reaches.
  EXPECT_GT(darkIn(rect(3, cPair)), 6);
  // The unmarked pair cell below has no dark pixels there.
  EXPECT_EQ(darkIn(rect(4, cPair)), 0);
  const QRect yellow = rect(5, cVal);
  // The 0xFFFF00 brush reads back as pure yellow three pixels inside the cell.
  EXPECT_EQ(shot.pixel(yellow.left() + 3, yellow.top() + 3), qRgb(255, 255, 0));
  // A bold cell needs more room than the same text in the grid's font.
  EXPECT_GT(Col(cVal).CellTextWidth(4, "1234567890"), Col(cVal).CellTextWidth(3, "1234567890"));

  // An owner drawing that fails leaves the red failure pattern.
  gv->Delegate()->OnDrawItem = [](QPainter*, int obj, int, int, const QRect&, int&) {
    if (obj == 0) throw EGridError("x");
  };
  gv->viewport()->update();
  QApplication::processEvents();
  shot = gv->viewport()->grab().toImage();
  const QRect bad = rect(0, cNum);
  int red = 0;
  // Counts pure red pixels along the failed cell's middle line; more than a third of its width
  // must be red.
  for (int x = bad.left(); x < bad.right(); ++x) red += shot.pixel(x, bad.center().y()) == qRgb(255, 0, 0);
  EXPECT_GT(red, bad.width() / 3);
  if (const char* dir = std::getenv("PEL_SNAPSHOT_DIR"))
    shot.save(QString::fromLocal8Bit(dir) + QStringLiteral("/grid_failed.png"));
}

TEST(TreeView, PathsNodesAndSelection) {
  App();
  TPelTreeView tree;
  // Paths split at dots into a tree with shared prefixes merged: A holds B, which holds C and D,
  // and A also holds E.
  tree.AddPaths(nullptr, {"A.B.C", "A.B.D", "A.E"});
  QStandardItemModel* m = tree.Model();
  ASSERT_EQ(m->rowCount(), 1);
  QStandardItem* a = m->item(0);
  ASSERT_EQ(a->rowCount(), 2);
  QStandardItem* b = a->child(0);
  EXPECT_EQ(U(b->text()), "B");
  ASSERT_EQ(b->rowCount(), 2);
  // D's role value 1 matches the position of A.B.D in the list given.
  EXPECT_EQ(b->child(1)->data(TPelTreeView::NameIndexRole).toInt(), 1);
  EXPECT_EQ(U(a->child(1)->text()), "E");
  // A node's path ends with the separator.
  EXPECT_EQ(U(tree.GetNodePath(b)), "A.B.");
  // Selection matches regardless of case, with or without the trailing dot; an unknown path
  // selects nothing.
  tree.SelectPath(QStringLiteral("a.b."));
  EXPECT_EQ(tree.SelectedNode(), b);
  tree.SelectPath(QStringLiteral("A.B"));
  EXPECT_EQ(tree.SelectedNode(), b);
  tree.SelectPath(QStringLiteral("A.Q"));
  EXPECT_EQ(tree.SelectedNode(), nullptr);
  EXPECT_EQ(TPelTreeView::HintTimeout(QString(41, QLatin1Char('x'))), 2500 + 2050);
}

TEST(AppEvents, HandlerChain) {
  App();
  FakeUi ui;
  int seen = 0;
  TPelApplicationEvents first;
  first.OnException = [&](const std::exception&) { ++seen; };
  TPelApplicationEvents second(&ui);
  TPelApplicationEvents third;
  third.OnException = [&](const std::exception&) { seen += 100; };
  // Handlers run in creation order: the first counts and passes the exception on, and the third,
  // with its +100, is never reached.
  EXPECT_TRUE(TPelApplicationEvents::Dispatch(EGridError("x")));
  EXPECT_EQ(seen, 1);  // the second showed it and stopped the chain
  EXPECT_EQ(ui.errors, (std::vector<std::string>{"x"}));
  TPelApplicationEvents::Dispatch(vante::EAbort());
  EXPECT_EQ(ui.errors.size(), 1u);  // the abort is never shown
}
