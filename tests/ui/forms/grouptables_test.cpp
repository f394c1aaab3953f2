// The group tables of names, settings, alarms and references: the columns a block type gets, the
// refusals, renames, levels, categories and writes under the project lock, the description frame's
// category and container buttons, and the windows on the offscreen platform (grabbed to PNGs).
#include <gtest/gtest.h>

#include <QApplication>
#include <QComboBox>
#include <QPushButton>
#include <QTimer>

#include "forms_fixture.h"
#include "kolt/base/qvbputil.h"
#include "kolt/project/project_lock.h"
#include "ui/forms/datamodule.h"
#include "ui/forms/fbgrid.h"
#include "ui/forms/genprop.h"
#include "ui/forms/qvnamestab.h"
#include "ui/forms/qvpropstab.h"
#include "ui/pel/qtfixture.h"
#include "ui/pel/tablistgrid.h"
#include "ui/props/grouptables.h"

namespace propstest {
namespace {

using namespace forms;
using peltest::U;

// A cell block that notes whether each write reached it under the project lock.
constexpr uint16_t kLockSub = 972;
class TLockNotingFB : public TCellFB {
public:
  TLockNotingFB(uint8_t agr, uint16_t pos) : TCellFB(agr, pos) { SubType = kLockSub; }
  std::vector<bool> writesLocked;
  void SetFieldValue(int i, const void* value) override {
    writesLocked.push_back(ProjectLockHeld());
    TCellFB::SetFieldValue(i, value);
  }
};

// Opens a window through `open`; once one is modal, runs `inside` over it and closes it. The title of
// the window that opened, or "" when none did.
std::string ModalTitle(const std::function<void()>& open, const std::function<void(QWidget*)>& inside = {}) {
  std::string title;
  QTimer poll;
  QObject::connect(&poll, &QTimer::timeout, [&] {
    QWidget* m = QApplication::activeModalWidget();
    if (!m) return;
    poll.stop();
    title = U(m->windowTitle());
    if (inside) inside(m);
    m->close();
  });
  poll.start(5);
  open();
  return title;
}

std::vector<int> Numbers(const std::vector<props::GroupColumn>& cols) {
  std::vector<int> out;
  for (const auto& c : cols) out.push_back(c.number);
  return out;
}

class GroupTables : public FormsFixture {
protected:
  void SetUp() override {
    FormsFixture::SetUp();
    static std::once_flag once;
    std::call_once(once, [] {
      static TFbClassRec rec{&CreateFbOf<TLockNotingFB>, catMiddleLevel, kLockSub, 0, 0, nullptr};
      RegisterFbClass(rec);
    });
    cell2 = AddBlock(3, "B2");
    ref2 = AddBlock<TRefFB>(4, "R2");
    for (TFB* fb : {(TFB*)cell2, (TFB*)ref2}) fb->InitAllFieldStates();
  }
  void TearDown() override {
    kolt::Hooks().OnRebuildTree = nullptr;
    FormsFixture::TearDown();
  }
  std::vector<TFB*> Objects() {
    std::vector<TFB*> objs;
    props::CollectObjects(nullptr, objs);
    return objs;
  }
  TCellFB* cell2 = nullptr;
  TRefFB* ref2 = nullptr;
  TKOLTDataModule module{ui};
};

TEST_F(GroupTables, ColumnsAreTheFieldsEveryBlockOfTheTypeShares) {
  const uint32_t cells = props::FBTypeId(cell), refs = props::FBTypeId(ref);
  ProjectLockGuard lock;
  // In the designer while nothing runs: what the designer may edit. The command, the computed, the
  // block and the alarm fields are left out.
  EXPECT_EQ(Numbers(props::FieldColumns(Objects(), cells, false)),
            (std::vector<int>{2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 14, 16}));
  EXPECT_EQ(Numbers(props::FieldColumns(Objects(), cells, true)), std::vector<int>{15});
  EXPECT_EQ(Numbers(props::FieldColumns(Objects(), refs, false)), (std::vector<int>{1, 3, 4, 5}));
  // Field 5 named otherwise in one block of the type: no column for it.
  ref2->SetFieldName(5, "Note");
  EXPECT_EQ(Numbers(props::FieldColumns(Objects(), refs, false)), (std::vector<int>{1, 3, 4}));
  // In the server at level 2 the operator's fields: the command comes, the designer's status goes.
  ProgramKind = 2;
  AccessLevel = 2;
  EXPECT_EQ(Numbers(props::FieldColumns(Objects(), cells, false)),
            (std::vector<int>{1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 14}));

  // References: requirement kind 11 never; a reference the other block lacks or names otherwise goes.
  EXPECT_EQ(props::RefColumns(Objects(), refs), (std::vector<props::GroupColumn>{{"In", 1}, {"Blk", 2}}));
  ref->SetRefs({{6, "In", "Вход", 0, 0, 0, nullptr},
                {1, "Blk", "Блок", 0, 0, 11, nullptr},
                {6, "Extra", "Ещё", 0, 0, 0, nullptr}});
  ref2->SetRefs({{6, "In", "Вход", 0, 0, 0, nullptr}, {1, "Blk", "Блок", 0, 0, 0, nullptr}});
  EXPECT_EQ(Numbers(props::RefColumns(Objects(), refs)), std::vector<int>{1});
  EXPECT_THROW(props::FieldColumns(Objects(), 0x7FFF0000u, false), vante::EAssertionFailed);
  EXPECT_EQ(props::FixedPointText(12345.6789), "12345.679");
  EXPECT_EQ(props::FixedPointText(-0.5), "-0.500");
}

TEST_F(GroupTables, AnAggregateWithoutAlarmFieldsOpensNothing) {
  TAgr* a2 = build.Agr(dev, 2, "A2", 2);
  AddBlock<TRefFB>(1, "R3", a2);
  ui.Expect(pel::MsgKind::Information, "Нет ФБ с соответствующими полями", pel::mbCancel);
  EXPECT_EQ(ModalTitle([&] { ShowPropsTable(ui, a2, true); }), "");
  // The whole project without such types: the table opens with the list disabled and no rows.
  TPropsTableForm form(ui);
  ProgramKind = 1;
  TAgr* a3 = build.Agr(dev, 3, "A3", 1);
  (void)a3;
  EXPECT_EQ(ModalTitle([&] { ShowPropsTable(ui, nullptr, true); }), "Алармы ФБ");
}

TEST_F(GroupTables, TheSettingsTableInTheServerWritesUnderTheLock) {
  ProgramKind = 2;
  AccessLevel = 2;
  auto* noting = build.Block<TLockNotingFB>(dev, 1, 5, "L1", kLockSub);
  noting->InitAllFieldStates();
  TPropsTableForm form(ui);
  ASSERT_TRUE(form.Load(nullptr, false));
  EXPECT_EQ(U(form.windowTitle()), "Свойства ФБ");
  EXPECT_TRUE(form.btnLegend->isHidden());
  EXPECT_TRUE(form.Grid().Editing());
  const int at = form.cbTypes->findData(uint(props::FBTypeId(noting)));
  ASSERT_GE(at, 0);
  form.cbTypes->setCurrentIndex(at);
  form.cbTypesChange();
  pel::TColumnData* real = form.Grid().FindColumn("Value_Real");
  ASSERT_NE(real, nullptr);
  EXPECT_EQ(real->CaptionHint, "Вещественное");
  const int obj =
      int(std::find(form.Objects().begin(), form.Objects().end(), noting) - form.Objects().begin());
  noting->Real = 2.5f;
  EXPECT_EQ(real->GetCellText(obj), "2.500");
  form.Grid().GoToCell(obj, real->Index());
  EXPECT_TRUE(real->SetEditText(obj, "7.25"));
  EXPECT_EQ(noting->Real, 7.25f);
  EXPECT_EQ(noting->writesLocked, std::vector<bool>{true});
  // The name column stays the designer's.
  bool can = true;
  form.Grid().Columns()[TGroupTableForm::cName].OnEditShow(obj, can);
  EXPECT_FALSE(can);
  form.resize(760, 300);
  form.show();
  peltest::SaveShot(form, "props_table_server");
}

TEST_F(GroupTables, TheAlarmTableIsReadOnlyAndColoursByLevel) {
  cell->Alarm = 1;
  TPropsTableForm form(ui);
  ASSERT_TRUE(form.Load(nullptr, true));
  EXPECT_EQ(U(form.windowTitle()), "Алармы ФБ");
  EXPECT_FALSE(form.btnLegend->isHidden());
  EXPECT_FALSE(form.Grid().Editing());
  ASSERT_EQ(form.Columns(), (std::vector<props::GroupColumn>{{"Alarm", 15}}));
  pel::TColumnData& alarm = form.Grid().Columns()[TGroupTableForm::kFixedCols];
  const auto& objs = form.Objects();
  const int b1 = int(std::find(objs.begin(), objs.end(), cell) - objs.begin());
  const int b2 = int(std::find(objs.begin(), objs.end(), cell2) - objs.begin());
  pel::CellAttr on, off;
  alarm.OnGetCellAttr(b1, 0, on);
  alarm.OnGetCellAttr(b2, 0, off);
  EXPECT_TRUE(on.bold);
  EXPECT_EQ(on.fontColor, LevelColor(cell->GetFieldStatus(15)));
  EXPECT_EQ(off.fontColor, LevelColor(1));  // a zero alarm is at level 1
  EXPECT_NE(on.fontColor, off.fontColor);
  // Only blocks of the type have rows.
  std::vector<std::string> names;
  for (int obj : form.Grid().VisibleOrder()) names.push_back(form.Objects()[size_t(obj)]->Name);
  EXPECT_EQ(names, (std::vector<std::string>{"B1", "B2"}));
  form.resize(640, 260);
  form.show();
  peltest::SaveShot(form, "alarms_table");
}

TEST_F(GroupTables, TheReferencesTableEditsTargets) {
  AccessLevel = 2;
  TRefsForm form(ui);
  form.Load(agr);
  EXPECT_TRUE(form.Grid().Editing());
  const int at = form.cbTypes->findData(uint(props::FBTypeId(ref)));
  form.cbTypes->setCurrentIndex(at);
  form.cbTypesChange();
  ASSERT_EQ(Numbers(form.Columns()), (std::vector<int>{1, 2}));
  EXPECT_FALSE(form.Grid().Columns()[TGroupTableForm::cDev].Visible());  // an aggregate's table
  EXPECT_FALSE(form.Grid().Columns()[TGroupTableForm::cAgr].Visible());
  pel::TColumnData* in = form.Grid().FindColumn("In");
  ASSERT_NE(in, nullptr);
  const int obj = 1;  // R1 (B1 is object 0)
  ASSERT_EQ(form.Objects()[obj], ref);
  form.Grid().GoToCell(obj, in->Index());
  EXPECT_TRUE(in->SetEditText(obj, "B1.Flag"));
  EXPECT_EQ(ref->Ref(1), RefTo(cell, 2));
  EXPECT_EQ(in->GetCellText(obj), "B1.Flag");
  form.resize(520, 240);
  form.show();
  peltest::SaveShot(form, "refs_table");
}

TEST_F(GroupTables, NamesTableRenamesCategoriesAndLevels) {
  int rebuilds = 0;
  kolt::Hooks().OnRebuildTree = [&] { ++rebuilds; };
  agr->Groups = {"<Остальные ФБ>", "Приводы"};
  cell2->Category = 1;
  {
    TNamesForm form(ui);
    form.Load(nullptr);
    pel::TTabListGrid& g = form.Grid();
    EXPECT_TRUE(g.Editing());
    EXPECT_TRUE(g.Columns()[TNamesForm::cDev].Visible());
    const auto& objs = form.Objects();
    const int b2 = int(std::find(objs.begin(), objs.end(), cell2) - objs.begin());
    const int k1 = 0;
    EXPECT_EQ(g.Columns()[TNamesForm::cCategory].GetCellText(b2), "Приводы");
    EXPECT_EQ(g.Columns()[TNamesForm::cCategory].GetCellText(k1), "");
    EXPECT_EQ(g.Columns()[TNamesForm::cAgr].GetCellText(b2), "A1");
    EXPECT_EQ(g.Columns()[TNamesForm::cDev].GetCellText(k1), "");
    // The same name again changes nothing.
    EXPECT_TRUE(g.Columns()[TNamesForm::cName].SetEditText(b2, "B2"));
    EXPECT_FALSE(form.Changed());
    // A category by its text.
    std::vector<std::string> pick;
    g.Columns()[TNamesForm::cCategory].OnGetPicklist(b2, pick);
    EXPECT_EQ(pick, agr->Groups);
    EXPECT_TRUE(g.Columns()[TNamesForm::cCategory].SetEditText(b2, "<Остальные ФБ>"));
    EXPECT_EQ(cell2->Category, 0);
    form.resize(1160, 260);
    form.show();
    peltest::SaveShot(form, "names_table");
  }
  EXPECT_EQ(rebuilds, 0);

  // A list of one category offers nothing to choose.
  agr->Groups = {"<Остальные ФБ>"};
  TNamesForm one(ui);
  one.Load(agr);
  EXPECT_FALSE(one.Grid().Columns()[TNamesForm::cDev].Visible());
  EXPECT_FALSE(one.Grid().Columns()[TNamesForm::cAgr].Visible());
  bool can = true;
  one.Grid().Columns()[TNamesForm::cCategory].OnEditShow(0, can);
  EXPECT_FALSE(can);
  std::vector<std::string> pick;
  one.Grid().Columns()[TNamesForm::cCategory].OnGetPicklist(0, pick);
  EXPECT_TRUE(pick.empty());

  // Level 3 ("nowhere") sets both flags and runs the designer-flags check: every field state is at its
  // default for that place but one archive flag that the designer did not set, which the check puts back
  // and reports.
  const uint16_t flags = cell->Flags;
  cell->Flags |= kolt::fbOnlySU | kolt::fbOnlyNU;
  cell->InitAllFieldStates();
  cell->Flags = flags;
  const uint8_t def = cell->FieldStates[1].Archive;
  cell->FieldStates[1].Archive = def ? 0 : 1;
  cell->FieldStates[1].Override = 0;
  ui.Expect(pel::MsgKind::Information, std::string("Теперь у поля Flag типа <Уставка> ") +
                                           props::kFlagStateWords[def ? 1 : 0] + " флаг архивации");
  const std::string nowhere = kolt::ExecPlaceNames(cell)[3];
  EXPECT_TRUE(one.Grid().Columns()[TNamesForm::cLevel].SetEditText(0, nowhere));
  EXPECT_EQ(cell->Flags & (kolt::fbOnlySU | kolt::fbOnlyNU), kolt::fbOnlySU | kolt::fbOnlyNU);
  EXPECT_EQ(cell->FieldStates[1].Archive, def);
  EXPECT_EQ(one.Grid().Columns()[TNamesForm::cLevel].GetCellText(0), nowhere);

  // A rename marks the table and rebuilds the designer's tree on closing.
  EXPECT_TRUE(one.Grid().Columns()[TNamesForm::cName].SetEditText(0, "Насос1"));
  EXPECT_EQ(cell->Name, "Насос1");
  EXPECT_TRUE(one.Changed());
}

TEST_F(GroupTables, NothingIsEditedWhileTheProjectRuns) {
  ProjectRunning = 1;
  TNamesForm form(ui);
  form.Load(nullptr);
  EXPECT_FALSE(form.Grid().Editing());
}

TEST_F(GroupTables, TheFrameShowsAndStoresTheCategoryAndOpensTheTables) {
  agr->Groups = {"<Остальные ФБ>", "Приводы", "Задвижки"};
  cell->Category = 2;
  Detail(cell);
  TGenProp frame(ui);
  frame.LoadFromFB();
  EXPECT_EQ(frame.cbCat->currentIndex(), 2);
  frame.cbCat->setCurrentIndex(1);
  frame.SaveToFB();
  EXPECT_EQ(cell->Category, 1);
  cell->Category = 9;  // beyond the list: the first entry
  frame.LoadFromFB();
  EXPECT_EQ(frame.cbCat->currentIndex(), 0);

  Detail(agr);
  frame.LoadFromFB();
  EXPECT_EQ(ModalTitle([&] { frame.btnNames->click(); }), "Имена и комментарии ФБ");
  EXPECT_EQ(ModalTitle([&] { frame.btnProps->click(); }), "Свойства ФБ");
  EXPECT_EQ(ModalTitle([&] { frame.btnRefs->click(); }), "Ссылки ФБ");
  agr->Libraries = {"Насосы.qvl"};
  EXPECT_EQ(ModalTitle([&] { frame.ShowGroupTable(GroupTable::Libraries); }), "Библиотеки");
  EXPECT_EQ(agr->Libraries.size(), 1u);
}

}  // namespace
}  // namespace propstest
