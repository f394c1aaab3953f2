// The designer's description frame and usage page, the shared popup of the field grids and the field
// table's saved page settings, on the offscreen platform (each window grabbed to a PNG in
// KEST_SCREENSHOT_DIR or the temporary folder).
#include <gtest/gtest.h>

#include <QApplication>
#include <QComboBox>
#include <QGroupBox>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QTest>
#include <QVBoxLayout>

#include "forms_fixture.h"
#include "kolt/project/project_lock.h"
#include "kolt/project/qvproject.h"
#include "ui/forms/datamodule.h"
#include "ui/forms/defaultprops.h"
#include "ui/forms/fbgrid.h"
#include "ui/forms/genprop.h"
#include "ui/forms/refsprop.h"
#include "ui/forms/usedform.h"
#include "ui/pel/actions.h"
#include "ui/pel/fakes.h"
#include "ui/pel/pagehelper.h"
#include "ui/pel/qtfixture.h"
#include "ui/pel/tablistgrid.h"
#include "ui/pel/view/actionmodule.h"
#include "ui/pel/view/tablistgridview.h"
#include "ui/props/view/qvtreeview.h"
#include "vante/inistore.h"

namespace propstest {
namespace {

using namespace forms;

class SharedForms : public FormsFixture {
protected:
  void TearDown() override {
    props::TreeHooks() = props::TreeViewHooks{};
    FormsFixture::TearDown();
  }
};

// ---- the description frame ----

TEST(GenPropRules, NameCharactersAndExecutionPlace) {
  for (char32_t c : {U'0', U'9', U'A', U'z', U'_', U'А', U'я', char32_t(8)})
    EXPECT_TRUE(NameCharAccepted(c)) << uint32_t(c);
  for (char32_t c : {U'Ё', U'ё', U'-', U' ', U'.', U'/', char32_t(0x0450)})
    EXPECT_FALSE(NameCharAccepted(c)) << uint32_t(c);
}

TEST_F(SharedForms, ExecutionPlaceInRedUntilTheLowerLevelIsChosenThenTheFlagCheckRuns) {
  Detail(cell);
  cell->Flags = kolt::fbComplex;  // the efficient link: it must run on the lower level
  // A flag the designer did not set, far from any default: the check puts it back.
  cell->FieldStates[1].Archive = 7;
  cell->FieldStates[1].Override = 0;
  TGenProp frame(ui);
  frame.LoadFromFB();
  EXPECT_TRUE(frame.MustRunOnNUFlag());
  EXPECT_EQ(frame.cbExecute->count(), 4);
  EXPECT_EQ(frame.cbExecute->currentIndex(), 0);
  EXPECT_EQ(frame.cbExecute->palette().color(QPalette::ButtonText), QColor(Qt::red));
  frame.resize(640, 360);
  frame.show();
  Pump();
  peltest::SaveShot(frame, "genprop_block");

  // The designer-flag check runs and reports what it put back.
  ui.Expect(pel::MsgKind::Information, "Теперь у поля Flag типа <Уставка> установлен флаг архивации");
  frame.ExecuteChanged(2);
  EXPECT_TRUE(ui.script.empty());
  EXPECT_EQ(cell->Flags & (kolt::fbOnlyNU | kolt::fbOnlySU), kolt::fbOnlyNU);
  EXPECT_NE(frame.cbExecute->palette().color(QPalette::ButtonText), QColor(Qt::red));
  const uint8_t after = cell->FieldStates[1].Archive;
  cell->InitFieldState(2);
  EXPECT_EQ(after, cell->FieldStates[1].Archive);
  frame.ExecuteChanged(1);
  EXPECT_EQ(cell->Flags & (kolt::fbOnlyNU | kolt::fbOnlySU), kolt::fbOnlySU);
  EXPECT_EQ(ExecPlaceIndex(cell), 1);
}

TEST_F(SharedForms, FrameTextsByKindAndSaveTrims) {
  agr->Groups = {"<Остальные ФБ>", "Приводы"};
  Detail(cell);
  TGenProp frame(ui);
  frame.LoadFromFB();
  EXPECT_EQ(frame.AddrPanel->text().toStdString(),
            "DevIndex=1 AgrIndex=1 FBIndex=1  GlobalId=" + std::to_string(cell->GlobalId));
  const std::string type = frame.TypePanel->text().toStdString();
  EXPECT_NE(type.find("     BaseType=" + std::to_string(cell->BaseType) + "  SubType=970  Modifier=0     "),
            std::string::npos)
      << type;
  EXPECT_EQ(frame.TypePanel->toolTip(), frame.TypePanel->text());
  EXPECT_EQ(frame.edtName->text(), "B1");
  EXPECT_FALSE(frame.gbCat->isHidden());
  EXPECT_EQ(frame.cbCat->count(), 2);
  EXPECT_EQ(frame.cbCat->currentIndex(), 0);
  for (QWidget* w : {(QWidget*)frame.btnNames, (QWidget*)frame.btnLibrs, (QWidget*)frame.gbMainAgr})
    EXPECT_TRUE(w->isHidden());
  frame.edtName->setText("  Насос2 ");
  frame.CommentMemo->setPlainText("\n Главный насос  ");
  frame.SaveToFB();
  EXPECT_EQ(cell->Name, "Насос2");
  EXPECT_EQ(cell->Comment, "Главный насос");

  // The name box drops what a name cannot hold, with a beep each.
  frame.edtName->clear();
  frame.show();
  const int beeps = ui.beeps;
  for (QChar ch : QString::fromUtf8("a-Ёб_1")) {
    QKeyEvent press(QEvent::KeyPress, 0, Qt::NoModifier, QString(ch));
    QApplication::sendEvent(frame.edtName, &press);
  }
  EXPECT_EQ(frame.edtName->text(), QString::fromUtf8("aб_1"));
  EXPECT_EQ(ui.beeps - beeps, 2);

  // An aggregate: container buttons, the master chain; "Библиотеки" greyed without libraries.
  Detail(agr);
  frame.LoadFromFB();
  EXPECT_TRUE(frame.gbCat->isHidden());
  EXPECT_FALSE(frame.btnNames->isHidden());
  EXPECT_FALSE(frame.btnLibrs->isHidden());
  EXPECT_FALSE(frame.btnLibrs->isEnabled());
  EXPECT_FALSE(frame.gbMainAgr->isHidden());
  EXPECT_EQ(frame.cbMainAgr->text(), "<Проект>");
  Pump();
  peltest::SaveShot(frame, "genprop_aggregate");
  // A controller: no master box, no libraries.
  Detail(prj.Devices[1]);
  frame.LoadFromFB();
  EXPECT_TRUE(frame.gbMainAgr->isHidden());
  EXPECT_TRUE(frame.btnLibrs->isHidden());
  EXPECT_FALSE(frame.btnRefs->isHidden());
  // The designer's table hook takes the buttons over.
  GroupTable opened = GroupTable::Libraries;
  frame.OnShowGroupTable = [&](GroupTable t) { opened = t; };
  frame.btnAlarms->click();
  EXPECT_EQ(opened, GroupTable::Alarms);
}

TEST_F(SharedForms, MasterAggregateRingIsRefusedAndTheOldMasterKept) {
  TAgr* a2 = build.Agr(prj.Devices[1], 2, "A2", 2);
  TAgr* a3 = build.Agr(prj.Devices[1], 3, "A3", 2);
  TDevice* k2 = build.Device(2, "K2");
  ASSERT_TRUE(ChooseMasterAgr(ui, a2, agr));  // A2 under A1
  ASSERT_TRUE(ChooseMasterAgr(ui, a3, a2));   // A3 under A2
  EXPECT_TRUE(ChooseMasterAgr(ui, agr, prj.Devices[1]));
  EXPECT_TRUE(prj.MasterChainValid(a3->GlobalId));
  // A1 under A3 closes a ring: refused, A1 keeps its controller.
  ui.Expect(pel::MsgKind::Error,
            "Неверный выбор, образовалось кольцо или в цепочке есть ссылка на чужой контроллер!",
            pel::mbCancel);
  EXPECT_FALSE(ChooseMasterAgr(ui, agr, a3));
  EXPECT_EQ(agr->MasterAgr, prj.Devices[1]->GlobalId);
  EXPECT_TRUE(prj.MasterChainValid(a3->GlobalId));
  ui.Expect(pel::MsgKind::Error, "Можно выбрать только контроллер, в котором находится этот агрегат!",
            pel::mbCancel);
  EXPECT_FALSE(ChooseMasterAgr(ui, a2, k2));
  EXPECT_EQ(a2->MasterAgr, agr->GlobalId);
  // Nothing chosen clears the master.
  EXPECT_TRUE(ChooseMasterAgr(ui, a2, nullptr));
  EXPECT_EQ(a2->MasterAgr, 0);
  EXPECT_EQ(ui.asked.size(), 2u);
  // The frame shows the chain; Delete in the box clears it.
  a2->SetParent(agr->GlobalId);
  Detail(a2);
  TGenProp frame(ui);
  frame.LoadFromFB();
  EXPECT_EQ(frame.cbMainAgr->text(), "A1");
  TFB* refreshed = nullptr;
  props::TreeHooks().OnRefreshSearchTree = [&](TFB* fb) { refreshed = fb; };
  QTest::keyClick(frame.cbMainAgr, Qt::Key_Delete);
  EXPECT_EQ(a2->MasterAgr, 0);
  EXPECT_EQ(frame.cbMainAgr->text(), "<Проект>");
  EXPECT_EQ(refreshed, a2);
}

// ---- the usage page ----

TEST_F(SharedForms, UsagePageRowsSortingAndDoubleClick) {
  auto* r2 = AddBlock<TRefFB>(3, "R2");
  Detail(cell);
  {
    TUsedForm empty(ui);  // nothing references it yet
    EXPECT_EQ(empty.Grid().VisibleCount(), 0);
  }
  ref->Ref(1) = RefTo(cell, 4);
  ref->Ref(2) = RefTo(cell, 0);
  r2->Ref(1) = RefTo(cell, 2);
  TKOLTDataModule module(ui);
  TUsedForm form(ui);
  EXPECT_EQ(form.View()->PopupMenu, static_cast<QMenu*>(module.GridPopupMenu()));
  pel::TTabListGrid& g = form.Grid();
  ASSERT_EQ(g.VisibleCount(), 3);
  auto text = [&](int row, int col) { return g.Columns()[col].GetCellText(g.RowToObj(row + g.FixedRows())); };
  EXPECT_EQ(text(0, TUsedForm::cFld), "<ФБ>");
  EXPECT_EQ(text(1, TUsedForm::cFld), "Flag");
  EXPECT_EQ(text(2, TUsedForm::cFld), "Mode");
  EXPECT_NE(text(0, TUsedForm::cRef).find("R1[Blk]"), std::string::npos) << text(0, TUsedForm::cRef);
  EXPECT_EQ(text(2, TUsedForm::cFldCmt), "Режим");
  EXPECT_EQ(text(1, TUsedForm::cRefCmt), "Вход");
  // By "Ссылки": place, then reference number.
  g.SetSort(TUsedForm::cRef, true);
  EXPECT_NE(text(0, TUsedForm::cRef).find("R1[In]"), std::string::npos);
  EXPECT_NE(text(1, TUsedForm::cRef).find("R1[Blk]"), std::string::npos);
  EXPECT_NE(text(2, TUsedForm::cRef).find("R2[In]"), std::string::npos);
  form.resize(640, 200);
  form.show();
  Pump();
  peltest::SaveShot(form, "usage_page");

  // Without the designer's tree hooks a double click only beeps; with them it shows the referencing block.
  const int beeps = ui.beeps;
  form.GridItemDblClick(0);
  EXPECT_EQ(ui.beeps, beeps + 1);
  TFB* located = nullptr;
  int shown = 0;
  props::TreeHooks().OnLocateFB = [&](TFB* fb) -> QStandardItem* {
    located = fb;
    return nullptr;
  };
  props::TreeHooks().OnShowFBPages = [&] { ++shown; };
  int objR2 = -1;
  for (int i = 0; i < int(form.Uses().entries.size()); ++i)
    if (form.Entry(i).entry >> 8 == r2->GlobalId) objR2 = i;
  form.GridItemDblClick(objR2);
  EXPECT_EQ(located, r2);
  EXPECT_EQ(shown, 1);
}

TEST_F(SharedForms, UsageOfABoardListsItsChannelAfterTheFieldNames) {
  TFBIOBool* board = AddBoard(4, "DI", 1, 3);
  ref->Ref(1) = RefTo(board, 255);  // channel 1
  Detail(board);
  TUsedForm form(ui);
  ASSERT_EQ(form.Grid().VisibleCount(), 1);
  const int nFields = board->NFields;
  EXPECT_EQ(form.Entry(0).fieldIndex, nFields + 1);
  EXPECT_EQ(form.Grid().Columns()[TUsedForm::cFld].GetCellText(0), board->FieldName(255));
}

// ---- the shared popup ----

// A form with its own "PropItem" and a grid over three objects.
class OwnerForm : public QWidget {
public:
  explicit OwnerForm(pel::UiServices& ui, const char* valueIdent) {
    grid.SetUi(&ui);
    auto& cols = grid.Columns();
    cols.SetCount(2);
    cols[0].Ident = "Name";
    cols[0].Caption = "Имя";
    cols[0].DataType = pel::cdtString;
    cols[0].OnGetCellData = [](int obj, pel::TCellData& d) {
      d = pel::TCellData::Str("n" + std::to_string(obj));
    };
    cols[1].Ident = valueIdent;
    cols[1].Caption = "Значение";
    cols[1].DataType = pel::cdtInt;
    cols[1].OnGetCellData = [](int obj, pel::TCellData& d) { d = pel::TCellData::Int(uint32_t(obj * 10)); };
    view = new pel::TabListGridView(grid, this);
    (new QVBoxLayout(this))->addWidget(view);
    grid.SetItemCount(3);
    grid.Loaded();
    grid.Reload(false);
    ownMenu = new QMenu(this);
    prop = ownMenu->addAction("Свойства поля", [this] { ++propClicks; });
    prop->setObjectName("PropItem");
    connect(ownMenu, &QMenu::aboutToShow, this, [this] { prop->setEnabled(propEnabled); });
  }
  ~OwnerForm() override { delete view; }
  pel::TTabListGrid grid;
  pel::TabListGridView* view;
  QMenu* ownMenu;
  QAction* prop;
  bool propEnabled = false;
  int propClicks = 0;
};

TEST_F(SharedForms, SharedPopupRuleByGridAndProgram) {
  OwnerForm f(ui, "Value");
  struct Case {
    int kind, level;
    bool key, adding, editing;
    bool pasteVisible, pasteEnabled;
  } cases[] = {
      {1, 4, true, false, true, true, true},   {1, 3, true, false, true, true, false},
      {1, 4, true, false, false, true, false}, {2, 4, true, false, true, false, false},
      {2, 4, false, true, true, true, true},   {1, 4, false, false, true, false, false},
  };
  for (const Case& c : cases) {
    ProgramKind = uint8_t(c.kind);
    AccessLevel = uint8_t(c.level);
    f.grid.Columns()[0].Options = c.key ? f.grid.Columns()[0].Options | pel::coKeyColumn
                                        : f.grid.Columns()[0].Options & ~pel::coKeyColumn;
    f.grid.OptionsEx = c.adding ? f.grid.OptionsEx | pel::goRowAdding : f.grid.OptionsEx & ~pel::goRowAdding;
    f.grid.SetEditing(c.editing);
    const SharedPopupState s = SharedPopupRule(f.grid, nullptr);
    EXPECT_EQ(s.pasteVisible, c.pasteVisible) << c.kind << c.level << c.key << c.adding << c.editing;
    EXPECT_EQ(s.pasteEnabled, c.pasteEnabled) << c.kind << c.level << c.key << c.adding << c.editing;
    EXPECT_EQ(s.valueColumn, 1);
    EXPECT_FALSE(s.propVisible);
  }
  // "Value..." counts only as the current column; anything else is no value column.
  OwnerForm g(ui, "ValueText");
  g.grid.GoToCell(0, 0);
  EXPECT_EQ(FindValueColumn(g.grid), -1);
  g.grid.GoToCell(0, 1);
  EXPECT_EQ(FindValueColumn(g.grid), 1);
}

TEST_F(SharedForms, SharedPopupFollowsTheOwnerItemAndTogglesTheDisplay) {
  TKOLTDataModule module(ui);
  OwnerForm f(ui, "Value");
  module.AttachAllGridPopups(&f);
  EXPECT_EQ(f.view->PopupMenu, static_cast<QMenu*>(module.GridPopupMenu()));
  EXPECT_EQ(f.view->PopupMenuAux, static_cast<QMenu*>(module.GridPopupMenu()));

  f.propEnabled = true;
  module.GridPopupMenuPopup(f.view);  // the owner's popup ran first and enabled its item
  EXPECT_TRUE(module.PropItem->isVisible());
  EXPECT_TRUE(module.PropItem->isEnabled());
  EXPECT_TRUE(module.HexItem->isVisible());
  module.ClickProp();
  EXPECT_EQ(f.propClicks, 1);
  f.propEnabled = false;
  module.GridPopupMenuPopup(f.view);
  EXPECT_FALSE(module.PropItem->isEnabled());

  int changed = 0;
  QObject::connect(&module, &TKOLTDataModule::displayChanged, [&] { ++changed; });
  module.ToggleHex();
  EXPECT_EQ(props::HexDisplay, 1);
  EXPECT_TRUE(module.HexItem->isChecked());
  module.ToggleIdent();
  EXPECT_EQ(props::IdentDisplay, 1);
  EXPECT_EQ(changed, 2);

  module.Command(GridCommand::Copy);
  ASSERT_FALSE(ui.clipboard.empty());
  EXPECT_NE(ui.clipboard.back().find("n2"), std::string::npos) << ui.clipboard.back();

  // A grid without a value column or owner item: no display items, no "Свойства поля"; a toggle beeps.
  QWidget plain;
  OwnerForm* inner = new OwnerForm(ui, "Other");
  inner->prop->setObjectName("NotProp");
  inner->setParent(&plain);
  module.AttachAllGridPopups(&plain);
  module.GridPopupMenuPopup(inner->view);
  EXPECT_FALSE(module.HexItem->isVisible());
  EXPECT_FALSE(module.PropItem->isVisible());
  const int beeps = ui.beeps;
  module.ToggleHex();
  EXPECT_EQ(ui.beeps, beeps + 1);
  EXPECT_EQ(props::HexDisplay, 1);

  f.resize(300, 160);
  f.show();
  module.GridPopupMenuPopup(f.view);
  module.GridPopupMenu()->adjustSize();
  peltest::SaveShot(*module.GridPopupMenu(), "shared_grid_popup");
}

TEST_F(SharedForms, DetailWindowGridsWithoutAPopupGetTheSharedOne) {
  ProgramKind = 2;
  AccessLevel = 3;
  ref->Ref(1) = RefTo(cell, 2);
  Detail(ref);
  TKOLTDataModule module(ui);
  TDefaultFbProps form(ui);
  module.AttachAllGridPopups(&form);
  // The field tables keep their own popup, whose grid commands are the shared ones; no pasting in the
  // server.
  TFBGridForm* tunings = form.TuningsGrid();
  EXPECT_EQ(tunings->View()->PopupMenu, tunings->PopupMenu());
  tunings->PreparePopup();
  EXPECT_FALSE(tunings->PasteItem()->isVisible());
  EXPECT_FALSE(tunings->PasteFileItem()->isVisible());
  tunings->PopupMenu()->adjustSize();
  peltest::SaveShot(*tunings->PopupMenu(), "field_table_popup_server");
  form.show();
  Pump();
  form.SetActivePage(pgRefs);
  Pump();
  ASSERT_NE(form.RefsPage(), nullptr);
  EXPECT_EQ(form.RefsPage()->View()->PopupMenu, static_cast<QMenu*>(module.GridPopupMenu()));
  module.GridPopupMenuPopup(form.RefsPage()->View());
  EXPECT_FALSE(module.PropItem->isVisible());  // the references page has no "PropItem"
  // A display switch in one table shows every open table anew from a new snapshot of the live block.
  TFBGridForm* status = form.StatusGrid();
  int row = -1;
  for (int r = 0; r < status->Grid().VisibleCount(); ++r)
    if (status->FieldOfRow(r) == 2) row = r;
  ASSERT_GE(row, 0);
  auto calcText = [&] {
    return status->Grid().Columns()[TFBGridForm::cValue].GetCellText(
        status->Grid().RowToObj(row + status->Grid().FixedRows()));
  };
  const std::string before = calcText();
  {
    kolt::ProjectLockGuard lock;
    ref->Calc = 1;
  }
  EXPECT_EQ(calcText(), before);  // painting reads the snapshot
  form.TuningsGrid()->ToggleIdent();
  EXPECT_EQ(props::IdentDisplay, 1);
  EXPECT_NE(calcText(), before);
}

// ---- the field table's page settings ----

TEST_F(SharedForms, FieldTableKeepsItsColumnWidthsInItsSection) {
  pel::TActionModule actions;
  Detail(cell);
  kolt::DetailWorkCopy = cell;
  auto erase = [] {
    auto store = vante::OpenUserRegistryStore(TFBGridForm::kSettingsRoot);
    store->EraseSection(TFBGridForm::kSettingsSection);
    store->Flush();
  };
  erase();
  int col = 0;
  {
    TFBGridForm g(ui);
    g.resize(800, 300);
    g.show();
    Pump();
    EXPECT_EQ(g.PageHelper().SettingsSection(), "QVFBGrid");
    EXPECT_FALSE(g.PageHelper().SettingsExist());
    col = g.Grid().ColumnToGridCol(TFBGridForm::cName);
    g.Grid().SetColWidth(col, 233);
    g.PageHelper().SaveSettings();
    EXPECT_TRUE(g.PageHelper().SettingsExist());
  }
  {
    TFBGridForm g(ui);
    g.resize(800, 300);
    EXPECT_NE(g.Grid().ColWidth(col), 233);
    g.show();  // applied once the view has its size
    Pump();
    EXPECT_EQ(g.Grid().ColWidth(col), 233);
  }
  // A damaged entry costs the saved layout, not the table.
  {
    auto store = vante::OpenUserRegistryStore(TFBGridForm::kSettingsRoot);
    store->WriteString(TFBGridForm::kSettingsSection, "ColWidths", "x,y");
    store->Flush();
  }
  EXPECT_NO_THROW({
    TFBGridForm g(ui);
    g.show();
    Pump();
  });
  erase();
}

}  // namespace
}  // namespace propstest
