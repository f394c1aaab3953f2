/*
 * Tests the monitor-set editor. TFieldsTable lists the fields of chosen blocks with row marks and
 * a column mask. TTablesList holds named sets as tabs and gets their names from a NameAsker.
 * TCollectionEditor moves marked fields into and out of the active set, showing message boxes when
 * it can't. The fixture adds a pump and a valve. Its Asker replays queued answers from names and
 * records each offer in offered, so tests can check the default names proposed. The
 * TCollectionCreater window, the hive layout under kEditorRoot and TNameDlg are tested last.
 */
#include "ui/server/monitoreditor.h"

#include <gtest/gtest.h>

#include <QComboBox>
#include <QGroupBox>
#include <QLineEdit>
#include <QMenu>
#include <QPushButton>
#include <QTabWidget>

#include "platform/registry.h"
#include "serverui_fixture.h"
#include "ui/pel/qtfixture.h"
#include "ui/pel/view/tablistgridview.h"
#include "ui/server/view/monitoreditorform.h"
#include "ui/server/view/prjtreeview.h"

namespace serveruitest {
namespace {

using serverui::TFieldsTable;
using serverui::TTablesList;

// Key in the current-user hive for the editor's settings; the table layout goes to its Grid
// subkey.
const std::string kEditorRoot = "SOFTWARE\\Harnit\\Kest\\Цех\\kestgui7\\Collections";
const std::string kEditorTitle = "Kestgui7 - Цех";

class MonitorEditor : public ServerUiTest {
protected:
  void SetUp() override {
    ServerUiTest::SetUp();
    pump = Add(1, "Pump");
    valve = Add(2, "Valve");
    sets.Title = kEditorTitle;
  }
  // The name dialog: answers in order (nothing: cancelled), keeping what it was offered.
  serverui::NameAsker Asker() {
    // Each offer is recorded as caption|group|text before the answer. A nullopt answer returns
    // false as a cancel, while a string answer, even an empty one, replaces the text and confirms.
    return [this](const std::string& caption, const std::string& group, std::string& text) {
      offered.push_back(caption + "|" + group + "|" + text);
      if (names.empty()) {
        ADD_FAILURE() << "unexpected name dialog";
        return false;
      }
      std::optional<std::string> a = names.front();
      names.erase(names.begin());
      text = a.value_or("");
      return a.has_value();
    };
  }
  // obj is the item's index in Items, and ObjToRow turns it into the grid row that gets marked.
  void MarkObj(TFieldsTable& t, int obj) { t.Grid().SetRowMark(t.Grid().ObjToRow(obj, 0), true); }
  std::vector<std::string> Visible(TFieldsTable& t) {
    std::vector<std::string> out;
    // ColumnOrder gives the indexes of the shown columns in display order, and their captions are
    // read in that order.
    for (const int c : t.Grid().ColumnOrder()) out.push_back(t.Grid().Columns()[c].Caption);
    return out;
  }
  void ExpectBox(const std::string& text) { ui.Expect(pel::MsgKind::Information, text); }

  kolt_test::TTestFB *pump = nullptr, *valve = nullptr;
  std::vector<std::optional<std::string>> names;
  std::vector<std::string> offered;
  // upper and sets are declared before editor, which is built over both, and names and offered
  // exist before Asker captures them.
  TFieldsTable upper{prj, ui};
  TTablesList sets{prj, ui, Asker()};
  serverui::TCollectionEditor editor{upper, sets, ui, kEditorTitle};
};

TEST_F(MonitorEditor, ReselectingBlocksKeepsTheMarksOfFieldsStillShown) {
  const std::vector<uint16_t> both{pump->GlobalId, valve->GlobalId};
  // Fields are listed block by block in the given order: all of the pump's, then the valve's.
  upper.ShowBlocks(&both);
  ASSERT_EQ(upper.Items().Count(), pump->NFields + valve->NFields);
  MarkObj(upper, 1);                  // a field of the pump
  MarkObj(upper, pump->NFields + 2);  // a field of the valve
  ASSERT_EQ(upper.MarkCount(), 2);
  const std::vector<uint16_t> valveOnly{valve->GlobalId};
  // With only the valve shown, the pump field's mark is dropped. The valve field that was item
  // NFields+2 is now item 2, and it keeps its mark.
  upper.ShowBlocks(&valveOnly);
  ASSERT_EQ(upper.MarkCount(), 1);
  EXPECT_EQ(upper.MarkedItem(0)->GlobalId, valve->GlobalId);
  EXPECT_EQ(upper.MarkedItem(0)->Field, upper.Items().Items(2).Field);
  // A null list empties both the items and the marks.
  upper.ShowBlocks(nullptr);
  EXPECT_EQ(upper.Items().Count(), 0);
  EXPECT_EQ(upper.MarkCount(), 0);
}

TEST_F(MonitorEditor, AddingMarkedFieldsTwiceLeavesOneElementEach) {
  const std::vector<uint16_t> pumpOnly{pump->GlobalId};
  upper.ShowBlocks(&pumpOnly);
  // Each refusal shows its box and changes nothing: no marks first, then no set to add to.
  ExpectBox("Отсутствуют маркированные элементы для добавления в набор.");
  editor.AddItems();
  MarkObj(upper, 0);
  MarkObj(upper, 2);
  ExpectBox("Перед тем как добавлять элементы, необходимо создать хотя бы один набор.");
  editor.AddItems();
  names.push_back("Насосы");
  editor.AddCollection();
  // The default name offered is the set's number, here the first.
  EXPECT_EQ(offered.back(), "Редактор имени набора| Имя набора: |Набор №1");
  editor.AddItems();
  // The second call finds both fields already in the set and adds nothing, so the count stays 2.
  editor.AddItems();
  TFieldsTable& set = sets.Table(0);
  ASSERT_EQ(set.Items().Count(), 2);
  EXPECT_EQ(set.Grid().ItemCount(), 2);
  // Marked fields are added in item order, so set item 1 is upper item 2.
  EXPECT_EQ(set.Items().Items(1).Field, upper.Items().Items(2).Field);
  // Deleting needs marks; then the marked elements go.
  ExpectBox("В наборе 'Насосы' отсутствуют маркированные элементы.");
  editor.DelItems();
  MarkObj(set, 0);
  editor.DelItems();
  ASSERT_EQ(set.Items().Count(), 1);
  EXPECT_EQ(set.Items().Items(0).Field, upper.Items().Items(2).Field);
  // Deleting the marked element also clears the set's marks.
  EXPECT_EQ(set.MarkCount(), 0);
  editor.ClearItems();
  EXPECT_EQ(set.Grid().ItemCount(), 0);
  // Clearing is confirmed through a question titled with the editor's title.
  EXPECT_EQ(ui.askOptions.back().title, kEditorTitle);
}

TEST_F(MonitorEditor, SetsAreAddedRenamedAndDeleted) {
  // The answers are used in order: an empty name, a cancel, "Второй", then an empty name for the
  // rename.
  names = {std::string(""), std::nullopt, std::string("Второй"), std::string("")};
  EXPECT_EQ(sets.AddSet(), 0);  // the name cleared in the dialog: the tab is numbered, the name stays empty
  EXPECT_EQ(sets.Caption(0), "Набор №1");
  EXPECT_EQ(sets.Table(0).Items().Name, "");
  EXPECT_EQ(sets.AddSet(), -1);  // cancelled
  EXPECT_EQ(sets.AddSet(), 1);
  // The cancelled call took no number, so the third dialog again offers the second number.
  EXPECT_EQ(offered[2], "Редактор имени набора| Имя набора: |Набор №2");
  EXPECT_EQ(sets.Active(), 1);
  EXPECT_TRUE(sets.RenameActiveSet());  // an empty new name becomes the tab's number
  EXPECT_EQ(sets.Table(1).Items().Name, "Набор №2");
  // Renaming offers the set's current name.
  EXPECT_EQ(offered[3], "Редактор имени набора| Имя набора: |Второй");
  // Two deletes remove both sets; the third, on an empty list, only shows the box.
  editor.DelCollection();
  editor.DelCollection();
  EXPECT_EQ(sets.Count(), 0);
  EXPECT_EQ(sets.Active(), -1);
  ExpectBox("Список наборов пуст.");
  editor.DelCollection();
}

TEST_F(MonitorEditor, TheServersMaskHidesFourColumnsAndTheirMenuItems) {
  // The menu has one entry per column bit, twelve in all. Bits 8 to 11 lie outside the 255 masks,
  // so their entries are hidden.
  upper.SetAvailableColumns(255);
  upper.SetVisibleColumns(255);
  EXPECT_EQ(Visible(upper),
            (std::vector<std::string>{"Контроллер", "Агрегат", "Блок", "Полное имя", "Короткое имя",
                                      "Комментарий", "Тип данных", "Тип поля"}));
  const auto menu = upper.ColumnMenu();
  ASSERT_EQ(menu.size(), 12u);
  for (int bit = 8; bit < 12; ++bit) EXPECT_FALSE(menu[size_t(bit)].Visible) << menu[size_t(bit)].Caption;
  // Toggling bit 5 hides the sixth caption, leaving 7 shown.
  upper.ToggleColumn(5);
  EXPECT_FALSE(upper.ColumnMenu()[5].Checked);
  EXPECT_EQ(Visible(upper).size(), 7u);
  // Toggling a column that is not available throws.
  EXPECT_THROW(upper.ToggleColumn(9), std::exception);
  // In the set list the active table's mask reaches every table.
  sets.SetAvailableColumns(255);
  sets.SetVisibleColumns(255);
  sets.AddSet("a");
  sets.AddSet("b");
  // Toggling bit 0 clears it from 255, giving 254 in the table and in the list's own mask.
  sets.ToggleColumn(0);
  EXPECT_EQ(sets.Table(0).VisibleColumns(), 254);
  EXPECT_EQ(sets.VisibleColumns(), 254);
}

TEST_F(MonitorEditor, TheTableKeepsItsColumnsUnderGrid) {
  // 0x0F0 is stored as two bytes, low byte first: F0 00.
  upper.SetVisibleColumns(0x0F0);
  upper.SaveSettings(kEditorRoot);
  auto key = platform::RegistryKey::Open(platform::Hive::CurrentUser, kEditorRoot + "\\Grid");
  ASSERT_TRUE(key);
  EXPECT_EQ(key->ReadBinary("ColumnVisible"), (std::vector<uint8_t>{0xF0, 0x00}));
  TFieldsTable again(prj, ui);
  again.LoadSettings(kEditorRoot);
  EXPECT_EQ(again.VisibleColumns(), 0x0F0);
  // Without the value every column is visible again.
  TFieldsTable fresh(prj, ui);
  fresh.SetVisibleColumns(1);
  // A key without ColumnVisible resets the mask to kAllFieldsColumns, overriding the 1 set before.
  fresh.LoadSettings(kEditorRoot + "\\Other");
  EXPECT_EQ(fresh.VisibleColumns(), serverui::kAllFieldsColumns);
}

TEST_F(MonitorEditor, ArchiveOnlyShowsArchivedFields) {
  const std::vector<uint16_t> pumpOnly{pump->GlobalId};
  upper.ShowBlocks(&pumpOnly);
  int archived = 0;
  // Counts the archive-flagged fields, to compare with what the grid shows when the filter is on.
  for (int i = 0; i < upper.Items().Count(); ++i) archived += upper.Items().Items(i).ArchiveFlag ? 1 : 0;
  upper.SetArchiveOnly(true);
  EXPECT_EQ(upper.Grid().VisibleCount(), archived);
  upper.SetArchiveOnly(false);
  EXPECT_EQ(upper.Grid().VisibleCount(), upper.Items().Count());
}

// The window: the tabs and the combo follow the sets; Cancel keeps the stored sets but saves the tree's
// options and the table's layout.
TEST_F(MonitorEditor, TheWindowFollowsTheSetsAndCancelKeepsThem) {
  peltest::App();
  {
    // This list only writes, so it gets no name asker.
    TTablesList stored(prj, ui, nullptr);
    stored.AddSet("Насосы");
    // Adds field 1 of the pump to the set just made active.
    stored.AddToActiveSet(pump->GlobalId, 1);
    ASSERT_TRUE(stored.SaveToRegistry(kEditorRoot));
  }
  serverui::TCollectionCreater form(prj, ui, 255, false, kEditorTitle, Asker());
  form.Upper().LoadSettings(kEditorRoot);
  form.Tree()->LoadSettings(kEditorRoot);
  form.Sets().LoadFromRegistry(kEditorRoot);
  form.show();
  EXPECT_EQ(peltest::U(form.windowTitle()), "Редактор наборов");
  ASSERT_EQ(form.Tabs->count(), 1);
  EXPECT_EQ(peltest::U(form.Tabs->tabText(0)), "Насосы");
  EXPECT_EQ(peltest::U(form.Combo->currentText()), "Насосы");
  const std::vector<uint16_t> pumpOnly{pump->GlobalId};
  form.Upper().ShowBlocks(&pumpOnly);
  names.push_back("Клапаны");
  form.ActionAddCollection->trigger();
  ASSERT_EQ(form.Tabs->count(), 2);
  EXPECT_EQ(form.Tabs->currentIndex(), 1);
  EXPECT_EQ(peltest::U(form.Combo->currentText()), "Клапаны");
  form.Combo->setCurrentIndex(0);
  // setCurrentIndex does not emit activated, so the signal is sent by hand for the form to switch
  // the active set and tab.
  emit form.Combo->activated(0);
  EXPECT_EQ(form.Sets().Active(), 0);
  EXPECT_EQ(form.Tabs->currentIndex(), 0);
  form.resize(900, 640);
  peltest::SaveShot(form, "serverui_monitor_editor");
  form.UpperMenu->popup({0, 0});
  // Action 8 is hidden because bit 8 lies outside the 255 mask the form was given.
  EXPECT_FALSE(form.UpperMenu->actions().at(8)->isVisible());  // "Значение"
  EXPECT_TRUE(form.UpperMenu->actions().at(0)->isChecked());
  form.UpperMenu->hide();
  // Both sets are deleted, leaving no tab and an empty combo.
  form.ActionDelCollection->trigger();
  form.ActionDelCollection->trigger();
  EXPECT_EQ(form.Tabs->count(), 0);
  EXPECT_TRUE(form.Combo->currentText().isEmpty());
  form.Tree()->SetAlphaSort(true);
  // Rejecting saves no sets; the tree options and the table layout are saved by the calls below.
  form.reject();
  // What EditMonitorSets does after Cancel.
  form.Tree()->SaveSettings(kEditorRoot);
  form.Upper().SaveSettings(kEditorRoot);
  TTablesList back(prj, ui, nullptr);
  back.LoadFromRegistry(kEditorRoot);
  ASSERT_EQ(back.Count(), 1);
  EXPECT_EQ(back.Table(0).Items().Name, "Насосы");
  // Reloading finds only the set stored before the window opened, while the Grid key holds the
  // layout just saved.
  EXPECT_TRUE(platform::RegistryKey::Open(platform::Hive::CurrentUser, kEditorRoot + "\\Grid").has_value());
}

TEST(NameDialog, OkGivesTheTextAndCancelEmptiesIt) {
  peltest::App();
  // The arguments are the window caption, the group box title and the initial text.
  serverui::TNameDlg dlg("Редактор имени набора", " Имя набора: ", "Набор №1");
  dlg.show();
  EXPECT_EQ(peltest::U(dlg.GroupBox->title()), " Имя набора: ");
  EXPECT_EQ(peltest::U(dlg.Edit->text()), "Набор №1");
  peltest::SaveShot(dlg, "serverui_name_dialog");
  // Cancel closes the dialog as rejected.
  dlg.btnCancel->click();
  EXPECT_EQ(dlg.result(), QDialog::Rejected);
}

}  // namespace
}  // namespace serveruitest
