/*
 * Tests the grid settings form, the grid's popup menu and the storing of grid settings. The form
 * edits a TGridEditorModel copy of line names, colours, check marks, frozen columns and font, and
 * writes back to the model only on OK. The popup menu is built from the grid's built-in switch.
 * The view reads stored column colours when it is made and, with AutoSave on, writes them when it
 * goes.
 */
#include "ui/server/view/rodbgridview.h"

#include <gtest/gtest.h>

#include <QLineEdit>
#include <QListWidget>
#include <QMenu>
#include <QPushButton>
#include <QSpinBox>
#include <QTest>

#include "serverui_fixture.h"
#include "ui/pel/fakes.h"
#include "ui/pel/qtfixture.h"

namespace serveruitest {
namespace {

using serverui::TGridEditorModel;

// FrozenMax becomes the spin box maximum, and Frozen is the value it starts at.
TGridEditorModel ThreeLines() {
  TGridEditorModel m;
  m.Lines = {{"Сотрудник", 0xFFFFFF, true}, {"Статус", 0xD3E0F5, true}, {"Примечание", 0xFFFFFF, false}};
  m.FrozenMax = 3;
  m.Frozen = 1;
  m.Font.name = "DejaVu Sans";
  m.Font.size = 9;
  return m;
}

TEST(GridSettingsWindow, EditsTheLinesFrozenColumnsAndFont) {
  peltest::App();
  peltest::FakeUi ui;
  TGridEditorModel m = ThreeLines();
  serverui::TForm_GridEditr form(m, ui);
  form.show();
  EXPECT_EQ(peltest::U(form.windowTitle()), "Настройка параметров таблицы");
  EXPECT_EQ(form.ListBox->currentRow(), 0);
  // Colours are shown as "#" and six hex digits.
  EXPECT_EQ(peltest::U(form.edt_Color->text()), "#FFFFFF");
  EXPECT_EQ(peltest::U(form.edt_FontEditor->text()), "DejaVu Sans,9");
  EXPECT_EQ(form.edt_FixedCols->maximum(), 3);
  form.ListBox->setCurrentRow(1);
  EXPECT_EQ(peltest::U(form.edt_Color->text()), "#D3E0F5");
  peltest::SaveShot(form, "serverui_grid_settings");

  int offered = -1;
  // The callback gets the current line's colour and may change it; returning true takes the new
  // colour.
  form.OnChooseColor = [&](int& color) {
    offered = color;
    color = 0x00FF00;
    return true;
  };
  QTest::mouseClick(form.btnColor, Qt::LeftButton);
  EXPECT_EQ(offered, 0xD3E0F5);
  EXPECT_EQ(peltest::U(form.edt_Color->text()), "#00FF00");
  // The font answer turns on italic, but the model below keeps styles 0, so the form takes only
  // the size from the dialog.
  ui.fontAnswers.push_back([](pel::TFontDesc& f, const auto&) {
    EXPECT_EQ(f.styles, 0);
    f.size = 12;
    f.styles = pel::fsItalic;
    return true;
  });
  QTest::mouseClick(form.btnFont, Qt::LeftButton);
  EXPECT_EQ(peltest::U(form.edt_FontEditor->text()), "DejaVu Sans,12");
  form.ListBox->item(2)->setCheckState(Qt::Checked);
  form.ListBox->item(0)->setCheckState(Qt::Unchecked);
  form.edt_FixedCols->setValue(2);
  EXPECT_EQ(m.Frozen, 1);  // nothing reaches the model before OK
  QTest::mouseClick(form.BtnSave, Qt::LeftButton);
  EXPECT_EQ(form.result(), QDialog::Accepted);
  EXPECT_FALSE(m.Lines[0].Checked);
  EXPECT_TRUE(m.Lines[2].Checked);
  EXPECT_EQ(m.Lines[1].Color, 0x00FF00);
  EXPECT_EQ(m.Frozen, 2);
  EXPECT_EQ(m.Font.size, 12);
  EXPECT_EQ(m.Font.styles, 0);
}

TEST(GridSettingsWindow, EscapeCancelsAndDisabledLinesCannotBeChecked) {
  peltest::App();
  peltest::FakeUi ui;
  TGridEditorModel m = ThreeLines();
  // With lines disabled, the list items lose ItemIsEnabled, so their checks cannot be changed.
  m.LinesEnabled = false;
  serverui::TForm_GridEditr form(m, ui);
  form.show();
  EXPECT_FALSE(form.ListBox->item(0)->flags() & Qt::ItemIsEnabled);
  form.edt_FixedCols->setValue(3);
  // Escape rejects the form, so the frozen-column change never reaches the model.
  QTest::keyClick(&form, Qt::Key_Escape);
  EXPECT_EQ(form.result(), QDialog::Rejected);
  EXPECT_EQ(m.Frozen, 1);
}

TEST(GridView, ThePopupMenuFollowsTheBuiltInSwitch) {
  peltest::App();
  peltest::FakeUi ui;
  // The grid is named by form and grid, and these names form the store section "TForm.grid" used
  // further down. Its columns are set up and Loaded is called before the view is made.
  serverui::TRoDBGridEh grid(ui, "TForm", "grid");
  grid.Grid().Columns().SetCount(1);
  grid.Grid().Columns()[0].Caption = "A";
  grid.ColumnsReady();
  grid.Grid().Loaded();
  serverui::TRoDBGridView view(grid, ui);
  ASSERT_NE(view.PopupMenu, nullptr);
  QList<QAction*> actions = view.Menu()->actions();
  // The third action is a submenu of five export targets, the first of them MS Excel.
  ASSERT_EQ(actions.size(), 3);
  EXPECT_EQ(peltest::U(actions[0]->text()), "&Настройка таблицы...");
  ASSERT_NE(actions[2]->menu(), nullptr);
  EXPECT_EQ(actions[2]->menu()->actions().size(), 5);
  EXPECT_EQ(peltest::U(actions[2]->menu()->actions()[0]->text()), "Электронная таблица MS Excel");
  // With the built-in switch off, a rebuild leaves no popup menu at all.
  grid.SetPopupMenuInternal(false);
  view.RebuildMenu();
  EXPECT_EQ(view.PopupMenu, nullptr);
}

// Uses the fixture's temporary registry, so the stored colours are kept inside this test.
class GridViewStore : public ServerUiTest {};

TEST_F(GridViewStore, SettingsAreReadWhenTheViewIsMadeAndWrittenWhenItGoes) {
  peltest::App();
  serverui::TRoDBGridEh grid(ui, "TForm", "grid");
  grid.Grid().Columns().SetCount(2);
  grid.ColumnsReady();
  grid.Grid().Loaded();
  grid.Settings().AutoSave = true;
  grid.OpenStore = [] { return serverui::OpenGridStore("kestgui7"); };
  // Colours are stored as a comma list, one per column, before the view exists.
  serverui::OpenGridStore("kestgui7")->WriteString("TForm.grid", "grid.ColColors", "255,65280");
  {
    // Making the view reads column 1's colour. Because AutoSave is on, destroying the view writes
    // column 0's 7 over the stored 255.
    serverui::TRoDBGridView view(grid, ui);
    EXPECT_EQ(grid.ColumnColor(1), 65280);
    grid.SetColumnColor(0, 7);
  }
  EXPECT_EQ(serverui::OpenGridStore("kestgui7")->ReadString("TForm.grid", "grid.ColColors", ""), "7,65280");
}

}  // namespace
}  // namespace serveruitest
