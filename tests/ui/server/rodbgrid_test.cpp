/*
 * Tests TRoDBGridEh, the read-only grid of the employee list. It covers exports to text, CSV,
 * HTML, RTF and an xlsx workbook, and the file dialog that picks the export path. It also covers
 * restoring and saving the layout and TGridSettings in the grid store, the settings dialog's
 * model, search and the popup menu. The fixture defines three columns whose cells come from
 * callbacks over rows. ReadEntry and ReadSheet open the workbook with minizip and Qt's XML reader,
 * so exported cells can be checked by cell reference.
 */
#include "ui/server/rodbgrid.h"

#include <gtest/gtest.h>
#include <unzip.h>

#include <QXmlStreamReader>
#include <filesystem>
#include <map>

#include "serverui_fixture.h"
#include "support/golden.h"
#include "ui/pel/fakes.h"
#include "vante/inistore.h"

namespace serveruitest {
namespace {

using serverui::TRoDBGridEh;

// status is the index into the second column's EnumValues: 0 is "Отсутствует", 1 "Присутствует".
struct GridRow {
  std::string name;
  int status;
  std::string note;
};

// A grid of three columns over three rows that carry the exchange formats' separators, quotes and a
// Cyrillic text, as the employee list fills its grid.
class RoGrid : public ServerUiTest {
protected:
  // The callbacks index rows by item number, so the item count is set to rows.size() once the
  // columns are in place.
  void SetUp() override {
    ServerUiTest::SetUp();
    auto& cols = grid.Grid().Columns();
    cols.SetCount(3);
    cols[0].Ident = "EMPLOYEENAME";
    cols[0].Caption = "Сотрудник";
    cols[0].DataType = pel::cdtString;
    cols[0].SetWidth(150);
    cols[0].OnGetCellData = [this](int i, pel::TCellData& d) {
      d = pel::TCellData::Str(rows[size_t(i)].name);
    };
    cols[1].Ident = "STATUS";
    cols[1].Caption = "Статус";
    cols[1].DataType = pel::cdtEnum;
    cols[1].EnumValues = {"Отсутствует", "Присутствует"};
    cols[1].OnGetCellData = [this](int i, pel::TCellData& d) {
      d = pel::TCellData::Int(uint32_t(rows[size_t(i)].status), pel::cdtEnum);
    };
    cols[2].Ident = "NOTE";
    cols[2].Caption = "Примечание";
    cols[2].DataType = pel::cdtString;
    cols[2].OnGetCellData = [this](int i, pel::TCellData& d) {
      d = pel::TCellData::Str(rows[size_t(i)].note);
    };
    grid.Grid().SetFixedRows(1);
    grid.ColumnsReady();
    grid.Grid().Loaded();
    grid.Grid().SetItemCount(int(rows.size()));
    // The title becomes the workbook's sheet name, which is checked in the workbook test.
    grid.Grid().OnGetSheetTitle = [] { return std::string("Сотрудники"); };
  }
  std::string Path(const char* name) const { return temp_ + "/" + name; }
  static std::filesystem::path Golden(const char* name) {
    return std::filesystem::path(KEST_TEST_DATA) / "serverui" / name;
  }

  // The rows hold a comma and a semicolon, a quote, a tab, Cyrillic text and an empty note.
  std::vector<GridRow> rows{
      {"Иванов И.И.", 1, "a,b;c"}, {"Петров \"мл\"", 0, "табуляция\tвнутри"}, {"Сидоров", 1, ""}};
  // The form name and the grid name make the settings section "TEmployeeList.grid_Employee" used
  // below.
  TRoDBGridEh grid{ui, "TEmployeeList", "grid_Employee"};
};

// Returns an empty string if the archive or the entry is missing. The 1 asks minizip for a
// case-sensitive name match, and the entry is read in 4096-byte chunks.
std::string ReadEntry(const std::string& zip, const char* name) {
  unzFile z = unzOpen(zip.c_str());
  if (!z) return {};
  std::string out;
  if (unzLocateFile(z, name, 1) == UNZ_OK && unzOpenCurrentFile(z) == UNZ_OK) {
    char buf[4096];
    int n;
    while ((n = unzReadCurrentFile(z, buf, sizeof buf)) > 0) out.append(buf, size_t(n));
    unzCloseCurrentFile(z);
  }
  unzClose(z);
  return out;
}

// The sheet's cells by reference, shared strings resolved.
std::map<std::string, std::string> ReadSheet(const std::string& zip) {
  std::vector<std::string> shared;
  // Shared strings are collected in document order, so a cell's index finds its text.
  QXmlStreamReader ss(QByteArray::fromStdString(ReadEntry(zip, "xl/sharedStrings.xml")));
  while (!ss.atEnd()) {
    ss.readNext();
    if (ss.isStartElement() && ss.name() == QLatin1String("t"))
      shared.push_back(ss.readElementText().toStdString());
  }
  std::map<std::string, std::string> cells;
  QXmlStreamReader x(QByteArray::fromStdString(ReadEntry(zip, "xl/worksheets/sheet1.xml")));
  std::string ref, type;
  while (!x.atEnd()) {
    x.readNext();
    if (!x.isStartElement()) continue;
    if (x.name() == QLatin1String("c")) {
      ref = x.attributes().value(QLatin1String("r")).toString().toStdString();
      // Each cell's reference and type are kept until its value element arrives.
      type = x.attributes().value(QLatin1String("t")).toString().toStdString();
    } else if (x.name() == QLatin1String("v")) {
      const std::string v = x.readElementText().toStdString();
      // A value of type "s" is an index into the shared strings, so <c r="A1" t="s"><v>0</v> maps
      // A1 to shared[0]. at() throws on an index past the list.
      cells[ref] = type == "s" ? shared.at(std::stoul(v)) : v;
    }
  }
  return cells;
}

TEST_F(RoGrid, TextAndCsvExportsMatchTheirGoldenFiles) {
  grid.ExportTo(serverui::cmdExportText, Path("out.txt"));
  grid.ExportTo(serverui::cmdExportCsv, Path("out.csv"));
  const std::string text = testsupport::ReadGoldenFile(Path("out.txt"));
  const std::string csv = testsupport::ReadGoldenFile(Path("out.csv"));
  EXPECT_TRUE(testsupport::ExpectGoldenFile(Golden("grid_export.txt"), text));
  EXPECT_TRUE(testsupport::ExpectGoldenFile(Golden("grid_export.csv"), csv));
  // Windows-1251 text, a line per row after the captions.
  EXPECT_EQ(text.find("\xD1\xEE\xF2\xF0\xF3\xE4\xED\xE8\xEA\t"), 0u);  // "Сотрудник" and a tab
  EXPECT_NE(csv.find("\xCF\xF0\xE8\xF1\xF3\xF2\xF1\xF2\xE2\xF3\xE5\xF2"),
            std::string::npos);  // "Присутствует"
}

TEST_F(RoGrid, TheTableOfTheGridHoldsItsVisibleColumnsInTheirOrder) {
  grid.Grid().Columns()[2].SetVisible(false);
  // Hiding column 2 and sorting by column 0 with false puts the names in descending order, Сидоров
  // first.
  grid.Grid().SetSort(0, false);
  // Only the visible columns are taken, in display order, and the rows follow the grid's sort.
  const serverui::ExportTable t = serverui::TableOfGrid(grid.Grid(), "Сотрудники");
  EXPECT_EQ(t.Captions, (std::vector<std::string>{"Сотрудник", "Статус"}));
  EXPECT_EQ(t.Widths.front(), 150);
  ASSERT_EQ(t.Rows.size(), 3u);
  EXPECT_EQ(t.Rows[0], (std::vector<std::string>{"Сидоров", "Присутствует"}));
  EXPECT_EQ(t.Rows[2], (std::vector<std::string>{"Иванов И.И.", "Присутствует"}));
  // The rich text and the page are written from that table.
  grid.ExportTo(serverui::cmdExportHtml, Path("out.htm"));
  grid.ExportTo(serverui::cmdExportRtf, Path("out.rtf"));
  // The page and the rich text equal what ExportHtml and ExportRtf make from the same table, so
  // the hidden note column is absent.
  EXPECT_EQ(testsupport::ReadGoldenFile(Path("out.htm")), serverui::ExportHtml(t));
  EXPECT_EQ(testsupport::ReadGoldenFile(Path("out.rtf")), serverui::ExportRtf(t));
  EXPECT_EQ(testsupport::ReadGoldenFile(Path("out.htm")).find("Примечание"), std::string::npos);
}

TEST_F(RoGrid, TheWorkbookReadsBack) {
  grid.ExportTo(serverui::cmdExportExcel, Path("out.xlsx"));
  const auto cells = ReadSheet(Path("out.xlsx"));
  EXPECT_EQ(cells.at("A1"), "Сотрудник");
  EXPECT_EQ(cells.at("B1"), "Статус");
  EXPECT_EQ(cells.at("A2"), "Иванов И.И.");
  EXPECT_EQ(cells.at("B2"), "Присутствует");
  EXPECT_EQ(cells.at("C2"), "a,b;c");
  EXPECT_EQ(cells.at("A3"), "Петров \"мл\"");
  EXPECT_EQ(cells.at("B3"), "Отсутствует");
  EXPECT_EQ(cells.at("C3"), "табуляция\tвнутри");
  // Сидоров's empty note writes no cell.
  EXPECT_EQ(cells.count("C4"), 0u);  // an empty text is a blank cell
  EXPECT_NE(ReadEntry(Path("out.xlsx"), "xl/workbook.xml").find("name=\"Сотрудники\""), std::string::npos);
}

TEST_F(RoGrid, ExportAsksForTheFileWithTheItemsExtension) {
  grid.ExportFolder = temp_;
  // The first answer chooses chosen.csv. The empty second answer cancels, so Export returns false
  // and writes no file.
  ui.fileAnswers.push_back({Path("chosen.csv"), 0});
  ui.fileAnswers.push_back({});  // cancelled
  EXPECT_TRUE(grid.Export(serverui::cmdExportCsv));
  EXPECT_FALSE(grid.Export(serverui::cmdExportRtf));
  ASSERT_EQ(ui.fileRequests.size(), 2u);
  EXPECT_EQ(ui.fileRequests[0].kind, pel::FileDialogKind::Save);
  EXPECT_EQ(ui.fileRequests[0].defaultExt, "csv");
  EXPECT_EQ(ui.fileRequests[0].folder, temp_);
  EXPECT_EQ(ui.fileRequests[0].filters.at(0).description, "Форматированный текст");
  EXPECT_EQ(ui.fileRequests[1].defaultExt, "rtf");
  EXPECT_TRUE(std::filesystem::exists(Path("chosen.csv")));
  for (const auto& f : std::filesystem::directory_iterator(temp_))
    EXPECT_NE(f.path().extension(), ".rtf") << "the cancelled export wrote " << f.path();
  // A folder that is not there: the error is the writer's, and the menu shows it.
  EXPECT_THROW(grid.ExportTo(serverui::cmdExportHtml, temp_ + "/none/x.htm"), vante::EInOutError);
}

TEST_F(RoGrid, TheSettingsAreRestoredWithTheLayoutAndSavedBack) {
  grid.Settings().AutoSave = true;
  auto store = serverui::OpenGridStore("kestgui7");
  // Three columns stored with the second hidden, a colour for the first that reaches every later column,
  // too many frozen columns, and a font.
  store->WriteString("TEmployeeList.grid_Employee", "grid_Employee.ColVisible", "101");
  store->WriteString("TEmployeeList.grid_Employee", "grid_Employee.ColColors", "255");
  store->WriteString("TEmployeeList.grid_Employee", "grid_Employee.FrozenCols", "9");
  store->WriteString("TEmployeeList.grid_Employee", "grid_Employee.FontSize", "12");
  store->WriteString("TEmployeeList.grid_Employee", "grid_Employee.FontName", "DejaVu Sans");
  // ColVisible has one character per column, so "101" hides the second. The single colour repeats
  // over the later columns, and nine frozen columns are cut down.
  grid.Restore(*store);
  const serverui::GridState s = grid.State();
  EXPECT_TRUE(s.Columns[0].Visible);
  EXPECT_FALSE(s.Columns[1].Visible);
  EXPECT_EQ(s.Columns[2].Color, 255);
  EXPECT_EQ(s.FrozenCols, 1);  // cut to what the grid can freeze with two columns shown
  EXPECT_EQ(grid.Grid().Font.size, 12);
  EXPECT_EQ(grid.Grid().Font.name, "DejaVu Sans");
  pel::CellAttr attr;
  // The restored colour reaches painting through OnGetCellAttr, which sets the brush to 255.
  grid.Grid().Columns()[2].OnGetCellAttr(0, 0, attr);
  EXPECT_TRUE(attr.brushSet);
  EXPECT_EQ(attr.brushColor, 255u);

  // 0x00FF00 is 65280, so the first colour changes and the other two keep 255.
  grid.SetColumnColor(0, 0x00FF00);
  grid.Save(*store);
  auto again = serverui::OpenGridStore("kestgui7");
  EXPECT_EQ(again->ReadString("TEmployeeList.grid_Employee", "grid_Employee.ColColors", ""), "65280,255,255");
  EXPECT_EQ(again->ReadString("TEmployeeList.grid_Employee", "grid_Employee.ColVisible", ""), "101");
  // The column order is stored under its own name, without the grid prefix.
  EXPECT_FALSE(again->ReadString("TEmployeeList.grid_Employee", "ColumnOrder", "").empty());
}

TEST_F(RoGrid, WithoutAutoSaveNothingIsReadOrWritten) {
  auto store = serverui::OpenGridStore("kestgui7");
  // "100" would hide the second column, but AutoSave is off by default, so Restore ignores it and
  // Save writes nothing.
  store->WriteString("TEmployeeList.grid_Employee", "grid_Employee.ColVisible", "100");
  grid.Restore(*store);
  EXPECT_TRUE(grid.State().Columns[1].Visible);
  grid.Save(*store);
  EXPECT_EQ(store->ReadString("TEmployeeList.grid_Employee", "grid_Employee.ColColors", "none"), "none");
}

TEST_F(RoGrid, TheSettingsDialogsModelAppliesToTheGrid) {
  // The model has one line per column and FrozenMax equal to the three columns. FontText joins the
  // font name and the default size 8.
  serverui::TGridEditorModel m = grid.EditorModel();
  ASSERT_EQ(m.Lines.size(), 3u);
  EXPECT_EQ(m.Lines[1].Title, "Статус");
  EXPECT_TRUE(m.LinesEnabled);
  EXPECT_EQ(m.FrozenMax, 3);
  EXPECT_EQ(m.FontText(), grid.Grid().Font.name + ",8");
  m.Lines[2].Checked = false;
  m.Lines[0].Color = 0x123456;
  m.Frozen = 1;
  m.Font.size = 11;
  m.Font.styles = pel::fsBold;  // the dialog offers no style, and the grid takes none
  // The callback stands in for the dialog: it copies m into the shown model and returns true, so
  // the changes apply.
  grid.OnSettingsDialog = [&](serverui::TGridEditorModel& shown) {
    shown = m;
    return true;
  };
  grid.Run(serverui::cmdGridSettings);
  EXPECT_FALSE(grid.Grid().Columns()[2].Visible());
  EXPECT_EQ(grid.ColumnColor(0), 0x123456);
  EXPECT_EQ(grid.State().FrozenCols, 1);
  EXPECT_EQ(grid.Grid().Font.size, 11);
  EXPECT_EQ(grid.Grid().Font.styles, 0);
  // Cancel changes nothing; without the visibility part of the layout the lines are disabled.
  grid.OnSettingsDialog = [](serverui::TGridEditorModel& shown) {
    shown.Lines[2].Checked = true;
    return false;
  };
  grid.Run(serverui::cmdGridSettings);
  EXPECT_FALSE(grid.Grid().Columns()[2].Visible());
  // With rpColVisibleEh cleared, the model's lines are disabled.
  grid.Settings().RestoreParams &= ~uint32_t(serverui::rpColVisibleEh);
  EXPECT_FALSE(grid.EditorModel().LinesEnabled);
}

TEST_F(RoGrid, SearchLooksInTheCurrentColumnDownFromTheCurrentRow) {
  ui.ExpectDialog([](pel::DialogState& ds) {
    EXPECT_EQ(ds.caption, "Поиск: Сотрудник");
    // The lower-case "сид" still finds Сидоров, so the match ignores case.
    ds.comboText = "сид";
    return pel::DialogResult::Ok;
  });
  grid.Run(serverui::cmdGridSearch);
  EXPECT_EQ(grid.Grid().RowToObj(grid.Grid().Row()), 2);
}

TEST_F(RoGrid, TheMenuIsBuiltInOrAppendedToTheUsersMenu) {
  // The built-in menu has the settings item, one more entry and an export submenu of five items.
  std::vector<serverui::MenuEntry> menu = grid.Menu();
  ASSERT_EQ(menu.size(), 3u);
  EXPECT_EQ(menu[0].Caption, "&Настройка таблицы...");
  EXPECT_EQ(menu[2].Items.size(), 5u);
  std::vector<serverui::MenuEntry> own{{"Обновить", nullptr, 100, {}}};
  // SetUserMenu appends the grid's items to the user's menu. SetPopupMenuInternal(false) takes
  // them out again, and with no user menu the grid offers none.
  grid.SetUserMenu(&own);
  EXPECT_EQ(own.size(), 5u);  // the user's item, a separator and the three items
  grid.SetPopupMenuInternal(false);
  ASSERT_EQ(own.size(), 1u);
  EXPECT_EQ(own[0].Caption, "Обновить");
  grid.SetUserMenu(nullptr);
  EXPECT_TRUE(grid.Menu().empty());
}

}  // namespace
}  // namespace serveruitest
