/*
 * Tests the Excel export in two stages: BuildExcelPlan turns a grid into a plan of typed cells,
 * shared styles, column widths, freeze and autofilter settings, and the registered export hook
 * writes a plan to the file picked in the fake UI's file dialog. CellAt finds plan cells by their
 * A1-style reference, so each expectation names a cell the way the sheet would show it.
 * GridFixture tests set one header row themselves. TabFixture tests run on a grid with a mark
 * column, and their final plan is compared with a golden dump. The hook test resets the value
 * returned by ExportGridToExcel at the end.
 */
#include <gtest/gtest.h>

#include <cmath>

#include "gridfixture.h"
#include "tabfixture.h"
#include "ui/pel/export_hook.h"
#include "ui/pel/toexcel.h"
#include "vante/exceptions.h"

using namespace pel;
using namespace peltest;

namespace {

// Linear search over the plan for the cell whose column letters plus one-based row number equal
// ref; plan rows are zero-based, so "A2" is col 0, row 1. Returns nullptr when no cell matches.
const ExcelCell* CellAt(const ExcelPlan& p, const std::string& ref) {
  for (const ExcelCell& c : p.cells)
    if (ExcelColumnName(c.col) + std::to_string(c.row + 1) == ref) return &c;
  return nullptr;
}

// Empty subclasses only give the TEST_F suites their own names over the shared fixtures.
struct ExcelTest : GridFixture {};
struct ExcelTabTest : TabFixture {};

}  // namespace

// Column names count in bijective base 26: 25 is Z, 26 rolls over to AA, and 701 (26 + 26 * 26 -
// 1) is ZZ, the last two-letter name, so 702 throws ERangeError.
TEST(ExcelNames, ColumnLetters) {
  EXPECT_EQ(ExcelColumnName(0), "A");
  EXPECT_EQ(ExcelColumnName(25), "Z");
  EXPECT_EQ(ExcelColumnName(26), "AA");
  EXPECT_EQ(ExcelColumnName(701), "ZZ");
  EXPECT_THROW(ExcelColumnName(702), vante::ERangeError);
  // Sheet names turn each of [ / ] : * ? into an underscore, take a default for an empty name and
  // are cut to 31 characters.
  EXPECT_EQ(ExcelSheetName("Блоки [A/B]: *?"), "Блоки _A_B__ __");
  EXPECT_EQ(ExcelSheetName(""), "Лист1");
  EXPECT_EQ(ExcelSheetName(std::string(40, 'x')).size(), 31u);
}

TEST(ExcelTemplates, RowsOfThreeTemplates) {
  // "1" in rows 3 and 4, "*" in row 6.
  const std::vector<std::string> a = {"", "", "1", "1", "", "*"};
  // With four export rows, rows 1 and 2 take the "1" rows 3 and 4, and rows from 3 on continue
  // from the "*" row: 6, then 7.
  TemplateRows t = PrepareTemplateRows(a, 4);
  EXPECT_EQ(t.rows, (std::vector<int>{3, 4, 6, 7}));
  EXPECT_EQ(TemplateRow(t, 1), 3);
  EXPECT_EQ(TemplateRow(t, 4), 7);
  t = PrepareTemplateRows(a, 2);  // one data row: the repeat row stays unused
  EXPECT_EQ(TemplateRow(t, 1), 3);
  EXPECT_EQ(TemplateRow(t, 2), 4);
  // "1" in rows 1 and 2, the last filled cell of column A in row 8, no "*".
  t = PrepareTemplateRows({"1", "1", "", "", "", "", "", "end"}, 4);
  EXPECT_EQ(TemplateRow(t, 2), 2);
  // Past the "1" rows and with no "*", export rows follow just below the last filled cell: export
  // row 3 lands on sheet row 9.
  EXPECT_EQ(TemplateRow(t, 3), 9);
  EXPECT_EQ(TemplateRow(t, 4), 10);
  // Without a template every export row is its sheet row.
  t = PrepareTemplateRows({}, 5);
  EXPECT_EQ(TemplateRow(t, 1), 1);
  EXPECT_EQ(TemplateRow(t, 5), 5);
}

TEST_F(ExcelTest, ValuesAreTypedAndTextStaysText) {
  grid.SetFixedRows(1);
  // Text that starts with "=" stays a String cell with the "@" text format instead of becoming a
  // formula.
  Row a = R("=1+1", -3);
  a.pairNull = false;
  a.pair = 9 | (10u << 16);  // 9.10
  // NaN cannot be a number cell, so F2 comes out as a String.
  a.val = std::nan("");
  a.when = 45000.5;
  a.big = 4000000000u;
  Row b = R("", 0);
  b.when = 10.25;  // a date before 1.3.1900
  b.val = 2.5;
  Load({a, b});
  const ExcelPlan p = BuildExcelPlan(grid);
  ASSERT_NE(CellAt(p, "A2"), nullptr);
  EXPECT_EQ(CellAt(p, "A2")->kind, ExcelCell::String);
  EXPECT_EQ(CellAt(p, "A2")->text, "=1+1");
  EXPECT_EQ(CellAt(p, "B2")->kind, ExcelCell::Number);
  EXPECT_EQ(CellAt(p, "B2")->number, -3);
  EXPECT_EQ(CellAt(p, "C2")->kind, ExcelCell::String);
  EXPECT_EQ(CellAt(p, "C2")->text, "9.10");
  EXPECT_EQ(CellAt(p, "D2")->text, "Нет");
  EXPECT_EQ(CellAt(p, "E2")->kind, ExcelCell::Number);
  EXPECT_EQ(CellAt(p, "E2")->number, 45000.5);
  EXPECT_EQ(CellAt(p, "F2")->kind, ExcelCell::String);  // NaN
  EXPECT_EQ(CellAt(p, "I2")->number, 4000000000.0);
  // 10.25 days after 30.12.1899 is 09.01.1900 at 06:00, and a date that early goes out as text in
  // that form, not as a serial number.
  EXPECT_EQ(CellAt(p, "E3")->kind, ExcelCell::String);
  EXPECT_EQ(CellAt(p, "E3")->text, "09.01.1900 06:00:00");
  EXPECT_EQ(CellAt(p, "F3")->number, 2.5);
  EXPECT_EQ(CellAt(p, "A3")->kind, ExcelCell::Blank);
  EXPECT_EQ(CellAt(p, "H3")->text, "$0000");
  // "@" is Excel's text number format, dates get "dd.mm.yy hh:mm", and column H gets no format
  // string.
  EXPECT_EQ(p.styles[static_cast<size_t>(CellAt(p, "A2")->style)].numFormat, "@");
  EXPECT_EQ(p.styles[static_cast<size_t>(CellAt(p, "E2")->style)].numFormat, "dd.mm.yy hh:mm");
  EXPECT_EQ(p.styles[static_cast<size_t>(CellAt(p, "H2")->style)].numFormat, "");
}

TEST_F(ExcelTest, FormatsDoNotGrowWithRowsAndHeadersCentreWhenTheyFit) {
  grid.SetFixedRows(1);
  std::vector<Row> r;
  for (int i = 0; i < 3; ++i) r.push_back(R("x", i));
  Load(r);
  // Styles are shared between cells with the same look, so 200 more rows of the same columns must
  // not add any.
  const size_t few = BuildExcelPlan(grid).styles.size();
  for (int i = 0; i < 200; ++i) r.push_back(R("y", i));
  Load(r);
  EXPECT_EQ(BuildExcelPlan(grid).styles.size(), few);

  Col(cName).Caption = "Ab";  // 4 x 7 + 14 < 64
  Col(cNum).Caption = "Длинный заголовок";
  Col(cNum).Options |= coRightCaption | coVertCaption;
  const ExcelPlan p = BuildExcelPlan(grid);
  EXPECT_EQ(p.styles[static_cast<size_t>(CellAt(p, "A1")->style)].align, ExcelHAlignment::Center);
  const ExcelStyle& num = p.styles[static_cast<size_t>(CellAt(p, "B1")->style)];
  EXPECT_EQ(num.align, ExcelHAlignment::Right);
  // A vertical caption is turned by -90 degrees while staying right-aligned.
  EXPECT_EQ(num.rotation, -90);
  EXPECT_EQ(num.numFormat, "@");
  // Widths are in character units: 64 pixels at 7 pixels per character is 9.14, rounded to 9.
  EXPECT_EQ(p.widths[0], std::round(64.0 / 7));
}

TEST_F(ExcelTest, ColumnAndCellErrorsEndTheExportWithTheirMessages) {
  grid.SetFixedRows(1);
  Load({R("a", 1), R("b", 2)});
  // Throws only for object 1, the second data row, so the first row exports normally before the
  // failure.
  Col(cNum).OnGetCellData = [](int obj, TCellData&) {
    if (obj == 1) throw EGridError("сбой");
  };
  try {
    BuildExcelPlan(grid);
    // Reached only when BuildExcelPlan returns instead of throwing.
    FAIL();
  } catch (const EGridError& e) {
    // The message wraps the callback's own text with the row numbers and the column caption.
    EXPECT_STREQ(e.what(), "Ошибка экспорта в Excel строки 1 (2) в столбце <Num> (сбой)");
  }
}

TEST_F(ExcelTabTest, FreezeAndFramesWithAMarkColumn) {
  Load({{"a", 1, 0.5, 1, "x"}, {"b", 2, 1.5, 2, "y"}});
  // Only object 1, sheet row 3, gets bold text and a yellow fill, which E3's style must carry.
  Col(cNote).OnGetCellAttr = [](int obj, int, CellAttr& attr) {
    if (obj == 1) {
      attr.bold = true;
      attr.brushColor = 0xFFFF00;
      attr.brushSet = true;
    }
  };
  grid.OnGetSheetTitle = [] { return std::string("Узлы: все"); };
  ExcelPlan p = BuildExcelPlan(grid);
  // The colon of the sheet title becomes an underscore.
  EXPECT_EQ(p.sheetName, "Узлы_ все");
  // Freezing below row 1 keeps the single header row on screen.
  EXPECT_EQ(p.freezeRow, 1);
  EXPECT_EQ(p.freezeCol, 0);  // the mark column is not exported
  EXPECT_EQ(p.widths.size(), 5u);
  const ExcelStyle& a1 = p.styles[static_cast<size_t>(CellAt(p, "A1")->style)];
  EXPECT_EQ(a1.top, ebThick);
  EXPECT_EQ(a1.bottom, ebThick);  // the header block
  EXPECT_EQ(a1.left, ebThick);
  EXPECT_EQ(a1.right, ebThin);  // no fixed-column block
  EXPECT_TRUE(a1.filled);
  const ExcelStyle& a2 = p.styles[static_cast<size_t>(CellAt(p, "A2")->style)];
  EXPECT_FALSE(a2.filled);  // the window colour
  EXPECT_EQ(a2.top, ebThin);
  const ExcelStyle& e3 = p.styles[static_cast<size_t>(CellAt(p, "E3")->style)];
  EXPECT_TRUE(e3.bold);
  EXPECT_EQ(e3.fill, 0xFFFF00u);
  EXPECT_EQ(e3.bottom, ebThick);
  EXPECT_EQ(e3.right, ebThick);
  EXPECT_TRUE(p.autoFilter);
  // filterLastRow is zero-based like ExcelCell::row, so 2 is sheet row 3, the last of the two data
  // rows.
  EXPECT_EQ(p.filterLastRow, 2);
  // A fixed data column is frozen and framed.
  grid.SetFixedCols(2);
  p = BuildExcelPlan(grid);
  // Two fixed grid columns are the mark column plus one data column, so one exported column
  // freezes.
  EXPECT_EQ(p.freezeCol, 1);
  EXPECT_EQ(p.styles[static_cast<size_t>(CellAt(p, "A2")->style)].right, ebThick);
  // Locks the whole plan, styles included, against the golden text dump.
  ExpectGolden(DumpExcelPlan(p), "excel_plan.txt");
}

TEST_F(ExcelTabTest, ExportAsksForTheFileAndOpensIt) {
  Load({{"a", 1, 0.5, 1, "x"}});
  // Registration must come first; before it ExportGridToExcel yields an empty callable.
  RegisterExcelExport();
  ASSERT_TRUE(ExportGridToExcel());
  const auto dir = TempDir();
  // The queued answer is taken by the next file dialog the export opens.
  ui.fileAnswers.push_back({(dir / "out.xlsx").string(), 0});
  ExportGridToExcel()(grid, "*");
  ASSERT_EQ(ui.fileRequests.size(), 1u);
  EXPECT_EQ(ui.fileRequests[0].title, "Сохранить в Excel");
  EXPECT_EQ(ui.fileRequests[0].filters[0].description, "Книга Excel (*.xlsx)");
  // The suggested file name is the default sheet name with the .xlsx extension.
  EXPECT_EQ(ui.fileRequests[0].fileName, "Лист1.xlsx");
  EXPECT_TRUE(std::filesystem::exists(dir / "out.xlsx"));
  // After a successful write no out.xlsx.tmp is left beside the target.
  EXPECT_FALSE(std::filesystem::exists(dir / "out.xlsx.tmp"));
  EXPECT_EQ(ui.opened, (std::vector<std::string>{(dir / "out.xlsx").string()}));
  // Cancel ends it silently; a folder that cannot be written names the file and the reason.
  ui.fileAnswers.push_back({});
  // An empty FileChoice is the cancel answer and surfaces as EAbort.
  EXPECT_THROW(GridToExcel(grid, "*"), vante::EAbort);
  // A folder that does not exist makes the write fail with EInOutError.
  ui.fileAnswers.push_back({(dir / "missing" / "x.xlsx").string(), 0});
  try {
    GridToExcel(grid, "*");
    FAIL();
  } catch (const vante::EInOutError& e) {
    // rfind with position 0 only matches at the start, so this is a prefix check; the reason text
    // after the path varies by platform.
    EXPECT_EQ(std::string(e.what()).rfind(
                  "Ошибка экспорта в Excel: " + (dir / "missing" / "x.xlsx").string() + ": ", 0),
              0u)
        << e.what();
  }
  // Only the first, successful export opened a document.
  EXPECT_EQ(ui.opened.size(), 1u);
  // Clears the hook so later tests start with no exporter registered.
  ExportGridToExcel() = nullptr;
  std::filesystem::remove_all(dir);
}
