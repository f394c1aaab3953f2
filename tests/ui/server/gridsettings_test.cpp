/*
 * Tests how a grid's settings become stored texts and come back. The parsers turn texts into
 * column colours, a frozen-column count and a font size. A GridState is saved to and restored from
 * a store opened by OpenGridStore, and SetupGridMenu adds and removes a grid's items in a shared
 * menu. Save and Restore act only when AutoSave is set. Restore applies only the parts whose bits
 * are in RestoreParams.
 */
#include "ui/server/gridsettings.h"

#include <gtest/gtest.h>

#include "serverui_fixture.h"
#include "support/golden.h"
#include "vante/inistore.h"

namespace serveruitest {
namespace {

using serverui::GridState;
using serverui::MenuEntry;
using serverui::TGridSettings;

constexpr int kWindow = 0xFFFFFF;

// ParseColColors gives the fallback for an unparsable or empty entry and repeats the last value
// over a short list ("1,2" over 3 columns gives 1,2,2). It cuts a long list to the column count.
// ParseFrozenCols clamps to its third argument ("9" with 3 gives 3) and returns its second
// argument for empty or non-numeric text. ParseFontSize falls back to 8.
TEST(GridValues, ColoursFrozenAndFont) {
  EXPECT_EQ(serverui::ParseColColors("1,2", 3, kWindow), (std::vector<int>{1, 2, 2}));
  EXPECT_EQ(serverui::ParseColColors("x,2", 3, kWindow), (std::vector<int>{kWindow, 2, 2}));
  EXPECT_EQ(serverui::ParseColColors("5,6,7,8", 2, kWindow), (std::vector<int>{5, 6}));
  EXPECT_EQ(serverui::ParseColColors("1,,3", 3, kWindow), (std::vector<int>{1, kWindow, 3}));
  EXPECT_EQ(serverui::ParseFrozenCols("9", 1, 3), 3);
  EXPECT_EQ(serverui::ParseFrozenCols("", 2, 3), 2);
  EXPECT_EQ(serverui::ParseFrozenCols("two", 1, 3), 1);
  EXPECT_EQ(serverui::ParseFontSize("big"), 8);
  EXPECT_EQ(serverui::ParseFontSize("12"), 12);
}

class GridStore : public ServerUiTest {
protected:
  // Colours 1, 2 and 3 differ per column, so the restored colour of the last column shows that the
  // whole list came back.
  GridState Three() {
    GridState s;
    s.Columns = {{"A", 1}, {"B", 2}, {"C", 3}};
    s.FrozenCols = 1;
    s.FontSize = 10;
    s.FontName = "DejaVu Sans";
    return s;
  }
  TGridSettings Settings(bool autoSave) {
    TGridSettings g;
    g.GridName = "grid_Employee";
    g.Section = "TEmployeeList.grid_Employee";
    g.AutoSave = autoSave;
    return g;
  }
};

TEST_F(GridStore, SavedAsTextsAndRestored) {
  auto store = serverui::OpenGridStore("kestgui7");
  // The written store text is compared with the golden file before anything is read back.
  Settings(true).Save(*store, Three());
  EXPECT_TRUE(testsupport::ExpectGoldenFile(
      std::filesystem::path(KEST_TEST_DATA) / "serverui" / "grid_settings.reg", HiveText()));
  GridState back;
  // Restore is given three columns to fill, matching the three that were saved.
  back.Columns.resize(3);
  Settings(true).Restore(*store, back);
  EXPECT_EQ(back.FrozenCols, 1);
  EXPECT_EQ(back.Columns[2].Color, 3);
  EXPECT_EQ(back.FontSize, 10);
  EXPECT_EQ(back.FontName, "DejaVu Sans");
  // Without the colour bit the colours stay.
  TGridSettings noColours = Settings(true);
  // With rpColColorEh cleared, the colours keep their default of zero while the rest of the state
  // can still be restored.
  noColours.RestoreParams &= ~uint32_t(serverui::rpColColorEh);
  GridState plain;
  plain.Columns.resize(3);
  noColours.Restore(*store, plain);
  EXPECT_EQ(plain.Columns[2].Color, 0);
}

TEST_F(GridStore, WithoutAutoSaveNothingIsReadOrWritten) {
  auto store = serverui::OpenGridStore("kestgui7");
  Settings(false).Save(*store, Three());
  EXPECT_FALSE(store->SectionExists("TEmployeeList.grid_Employee"));
  Settings(true).Save(*store, Three());
  GridState back;
  back.Columns.resize(3);
  // The section now holds saved values, yet with AutoSave off Restore leaves the state at its
  // defaults.
  Settings(false).Restore(*store, back);
  EXPECT_EQ(back.FrozenCols, 0);
  EXPECT_EQ(back.FontName, "");
}

TEST(GridMenu, TurningTheBuiltInMenuOffRemovesExactlyTheGridsItems) {
  int grid = 0, otherGrid = 0;
  // One item has no owner and one belongs to another grid, so removal can be shown to leave both
  // alone.
  std::vector<MenuEntry> menu = {{"Своё", nullptr, 0, {}}, {"Чужое", &otherGrid, 0, {}}};
  // Four entries follow the two existing items: a separator at index 2, the settings item at 3
  // and, at 5, a submenu of five export items.
  serverui::SetupGridMenu(menu, &grid, true);
  ASSERT_EQ(menu.size(), 6u);
  EXPECT_EQ(menu[2].Caption, "-");
  EXPECT_EQ(menu[3].Caption, "&Настройка таблицы...");
  EXPECT_EQ(menu[5].Items.size(), 5u);
  EXPECT_EQ(menu[5].Items[0].Caption, "Электронная таблица MS Excel");
  serverui::SetupGridMenu(menu, &grid, true);  // set up again: not twice
  EXPECT_EQ(menu.size(), 6u);
  // Turning the menu off leaves only the two items that came before, including the one owned by
  // another grid.
  serverui::SetupGridMenu(menu, &grid, false);
  ASSERT_EQ(menu.size(), 2u);
  EXPECT_EQ(menu[0].Caption, "Своё");
  EXPECT_EQ(menu[1].Owner, &otherGrid);
}

}  // namespace
}  // namespace serveruitest
