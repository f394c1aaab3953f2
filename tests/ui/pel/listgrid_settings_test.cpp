/*
 * Checks TListGrid::SaveSettings and LoadSettings against ini files, over eight rows whose names
 * cycle through o0, o1, o2 with Num 0 to 7. The mask argument picks which groups are stored, such
 * as widths, sort and filters. Each test writes settings, changes the grid, then loads them back
 * and checks widths, sort columns, filters, search histories and the visible order that sort and
 * filters give, including how missing or unknown keys are handled.
 */
#include <gtest/gtest.h>

#include "gridfixture.h"
#include "ui/pel/search.h"
#include "vante/inistore.h"

using namespace pel;
using namespace peltest;

namespace {

struct SettingsTest : GridFixture {
  std::filesystem::path dir;
  void SetUp() override {
    GridFixture::SetUp();
    dir = TempDir();
    std::vector<Row> r;
    // Names repeat every three rows, so equal names need Num to order them: o0 is objects 0, 3 and
    // 6.
    for (int i = 0; i < 8; ++i) r.push_back(R("o" + std::to_string(i % 3), i));
    Load(r);
  }
  void TearDown() override {
    std::filesystem::remove_all(dir);
    GridFixture::TearDown();
  }
};

}  // namespace

TEST_F(SettingsTest, Mask15MatchesGoldenAndRestores) {
  Col(cName).SetWidth(120);
  Col(cNum).SetWidth(40);
  grid.SetSort(cNum, false);
  // The earlier sort column, Num descending, becomes the previous sort column that orders rows
  // with equal names.
  grid.SetSort(cName, true);
  auto* f = static_cast<TGridRangeFilter*>(Col(cNum).GetFilter());
  f->SetText("2-6");
  f->AddHistory("2-6");
  f->SetActive(true);
  Col(cText).GetFilter();  // made but never switched on
  Col(cName).GetSearchStatus().AddHistory("o1");
  Col(cNum).GetSearchStatus();  // empty history: its section is erased
  const std::string path = (dir / "grid.ini").string();
  {
    vante::IniFile ini(path);
    // A stale entry for a column whose search history is empty; saving must erase the whole
    // section.
    ini.WriteString("Grid\\Searchs\\Num", "SearchHistory0", "old");
    grid.SaveSettings(ini, "Grid", 15);
    ini.Flush();
  }
  ExpectGolden(ReadFile(path), "settings15.ini");

  TListGrid& g = grid;
  Col(cName).SetWidth(10);
  grid.CancelSort(false);
  f->SetActive(false);
  Col(cName).GetSearchStatus().History.clear();
  vante::IniFile ini(path);
  g.LoadSettings(ini, "Grid", 15);
  EXPECT_EQ(Col(cName).Width(), 120);
  EXPECT_EQ(grid.SortColumn(), &Col(cName));
  EXPECT_EQ(grid.PrevSortColumn(), &Col(cNum));
  EXPECT_FALSE(Col(cNum).Ascending());
  EXPECT_TRUE(f->Active());
  // Filter 2-6 keeps objects 2 to 6; by name ascending, then Num descending: o0 gives 6, 3, o1
  // gives 4, o2 gives 5, 2.
  EXPECT_EQ(grid.VisibleOrder(), (std::vector<int>{6, 3, 4, 5, 2}));
  EXPECT_EQ(Col(cName).GetSearchStatus().History, (std::vector<std::string>{"o1"}));
  EXPECT_FALSE(ini.SectionExists("Grid\\Searchs\\Num"));
}

TEST_F(SettingsTest, SortAloneTakesEffectAtOnce) {
  vante::IniFile ini((dir / "s.ini").string());
  ini.WriteString("G", "SortColumn", "Num");
  ini.WriteBool("G", "SortAscending", false);
  // An unknown column name loads as no previous sort column.
  ini.WriteString("G", "PrevSortColumn", "Gone");
  grid.LoadSettings(ini, "G", gsSort);
  EXPECT_EQ(grid.SortColumn(), &Col(cNum));
  EXPECT_EQ(grid.PrevSortColumn(), nullptr);
  // Num descending puts object 7 first right after loading, with no further call.
  EXPECT_EQ(grid.VisibleOrder().front(), 7);
  // The binary search of the nearest row needs that order.
  auto* f = static_cast<TGridRangeFilter*>(Col(cNum).GetFilter());
  f->SetText("0-2,6-7");
  f->SetActive(true);
  // Visible Num values in descending order are 7, 6, 2, 1, 0; hidden object 4 falls between 6 and
  // 2, and its nearest row is object 2's.
  EXPECT_EQ(grid.NearestRow(4), grid.ObjToRow(2, 0));
  ini.WriteString("G", "SortColumn", "Gone");
  grid.LoadSettings(ini, "G", gsSort);
  EXPECT_EQ(grid.SortColumn(), nullptr);
}

TEST_F(SettingsTest, MissingKeysAndStaleActive) {
  vante::IniFile ini((dir / "m.ini").string());
  Col(cName).SetWidth(77);
  // Keys missing from the ini leave the current values as they are.
  grid.LoadSettings(ini, "G", gsWidths);
  EXPECT_EQ(Col(cName).Width(), 77);
  ini.WriteBool("G\\Filters\\Name", "Active", true);
  grid.SaveSettings(ini, "G", gsFilters);  // the filter was never made: "Active" goes
  EXPECT_FALSE(ini.ValueExists("G\\Filters\\Name", "Active"));
  grid.LoadSettings(ini, "G", gsFilters);
  // Loading filters does not create a filter for a column that has none.
  EXPECT_FALSE(Col(cName).HasFilter());
  // A column that has a filter gets the defaults of missing keys and is switched off.
  auto* f = static_cast<TGridStringFilter*>(Col(cName).GetFilter());
  f->SetText("o1");
  f->SetActive(true);
  grid.LoadSettings(ini, "G", gsFilters);
  // Missing keys reset a filter that exists: it is switched off and ShowEmpty is on.
  EXPECT_FALSE(f->Active());
  EXPECT_TRUE(f->ShowEmpty);
  ini.WriteString("G", "ColWidths", "5,x");
  // A bad width throws EConvertError, but widths before it are already applied, so column 0 is 5.
  EXPECT_THROW(grid.LoadSettings(ini, "G", gsWidths), EConvertError);
  EXPECT_EQ(grid.ColWidth(0), 5);
}
