// The plant family's detail windows: where they attach, the tech card's value grid and its edits, the
// mechanism's status page.
#include <QApplication>
#include <QFormLayout>
#include <QLabel>
#include <QLineEdit>
#include <QTabWidget>
#include <QTest>
#include <mutex>

#include "blocks/plant/plant_registration.h"
#include "blocks/plant/slurry/mech_st.h"
#include "blocks/plant/slurry/tech_card.h"
#include "kolt/base/qvbputil.h"
#include "kolt/names/qvprjreg.h"
#include "ui/forms/detail_registry.h"
#include "ui/forms/forms_fixture.h"
#include "ui/forms/plant/mech_st_prop.h"
#include "ui/forms/plant/plant_forms.h"
#include "ui/forms/plant/tech_card_props.h"
#include "ui/pel/qtfixture.h"
#include "ui/pel/tablistgrid.h"
#include "ui/pel/view/tablistgridview.h"

namespace propstest {
namespace {

using blocks::TBCTechCard;
using blocks::TMechSt;
using peltest::U;

// Only the two types these forms show: other suites of the binary register types of their own.
void RegisterPlantFormTypes() {
  // SetUp runs once per test, but the once-flag registers the types once per process. The lookups
  // below skip a type another suite has already registered.
  static std::once_flag once;
  std::call_once(once, [] {
    static TFbClassRec card{
        &CreateFbOf<TBCTechCard>, blocks::kTechCardBase, blocks::kTechCardSub, 0, 0, nullptr};
    static TFbClassRec mech{&CreateFbOf<TMechSt>, blocks::kMechStBase, blocks::kMechStSub, 0, 0, nullptr};
    if (!FindFbClass(card.BaseType, card.SubType, 0)) RegisterFbClass(card);
    if (!FindFbClass(mech.BaseType, mech.SubType, 0)) RegisterFbClass(mech);
  });
}

class PlantForms : public FormsFixture {
protected:
  void SetUp() override {
    // The types are registered before the base SetUp builds the project and before Add creates
    // blocks of them.
    RegisterPlantFormTypes();
    FormsFixture::SetUp();
    // B1 and R1 from the base fixture take positions 1 and 2, so the card and the mechanism go at
    // 3 and 4 of the same aggregate.
    card = Add<TBCTechCard>(3, "TC1", blocks::kTechCardBase, blocks::kTechCardSub);
    mech = Add<TMechSt>(4, "HP1", blocks::kMechStBase, blocks::kMechStSub);
  }
  void TearDown() override {
    // The catalogue is reset so the rows EachFormFindsItsCatalogueRow registers do not carry into
    // the next test.
    ResetCatalogueForTests();
    FormsFixture::TearDown();
  }
  template <class T>
  T* Add(int pos, const char* name, uint16_t base, uint16_t sub) {
    // The subtype is passed before the base type here; references are initialised before the field
    // states.
    T* fb = build.Block<T>(prj.Devices[1], agr->AgrIndex, pos, name, sub, base);
    fb->InitRefArray();
    fb->InitAllFieldStates();
    return fb;
  }
  std::string ValueCell(forms::TTechCardProps& f, int row) {
    // Column 1 is the "Значение" column.
    return f.ValuesGrid().Columns()[1].GetCellText(row);
  }
  TBCTechCard* card = nullptr;
  TMechSt* mech = nullptr;
};

TEST_F(PlantForms, EachFormFindsItsCatalogueRow) {
  ResetCatalogueForTests();
  // With the catalogue empty the forms find no rows to attach to, so RegisterPlantForms reports
  // false.
  EXPECT_FALSE(forms::RegisterPlantForms()) << "no rows yet";
  blocks::RegisterPlantCatalogue();
  ASSERT_TRUE(forms::RegisterPlantForms());
  Detail(card);
  std::unique_ptr<QDialog> cardForm(forms::FindDetailForm(card)->Create(ui));
  EXPECT_NE(dynamic_cast<forms::TTechCardProps*>(cardForm.get()), nullptr);
  Detail(mech);
  std::unique_ptr<QDialog> mechForm(forms::FindDetailForm(mech)->Create(ui));
  EXPECT_NE(dynamic_cast<forms::TMechStProp*>(mechForm.get()), nullptr);
  // A plain cell block has no detail form registered, so the lookup gives null.
  EXPECT_EQ(forms::FindDetailForm(cell), nullptr);
}

TEST_F(PlantForms, TechCardShowsOnlyItsSettingsPageWithARowPerValue) {
  // Value index i holds i + 1.25, so field n reads "n.250": row 0, field 1, shows Values[0] = 1.25
  // as "1.250", and row 1, field 8, shows Values[7] = 8.25 as "8.250".
  for (int i = 0; i < TBCTechCard::kValueCount; ++i) card->Values[i] = float(i + 1) + 0.25f;
  Detail(card);
  forms::TTechCardProps form(ui);
  form.show();
  Pump();
  // Of all the pages, only the settings page is visible.
  for (int p = 0; p < forms::kPageCount; ++p)
    EXPECT_EQ(form.PageVisible(forms::Page(p)), p == forms::pgTunings) << forms::kPageCaptions[p];
  EXPECT_EQ(form.ActivePage(), forms::pgTunings);
  pel::TTabListGrid& g = form.ValuesGrid();
  ASSERT_EQ(g.ItemCount(), 20);
  EXPECT_EQ(g.Columns()[0].Caption, "Наименование");
  EXPECT_EQ(g.Columns()[1].Caption, "Значение");
  // Each caption names the field it shows: without "оксида " it is the field's own comment (the
  // silicon lower bound's caption keeps its trailing space).
  EXPECT_EQ(g.Columns()[0].GetCellText(2), "Нижняя граница содержания оксида кремния ");
  // Each caption is stripped of "оксида " and trailing spaces before it is compared with its
  // field's comment. Its value cell must show that field number with ".250".
  for (int row = 0; row < 20; ++row) {
    std::string caption = g.Columns()[0].GetCellText(row);
    if (const size_t at = caption.find("оксида "); at != std::string::npos)
      caption.erase(at, std::string("оксида ").size());
    while (!caption.empty() && caption.back() == ' ') caption.pop_back();
    const int field = forms::kTechCardRows[row].field;
    EXPECT_EQ(caption, card->FieldInfoByIndex(field)->Comment) << "row " << row + 1;
    char expect[16];
    std::snprintf(expect, sizeof expect, "%d.250", field);
    EXPECT_EQ(ValueCell(form, row), expect) << "row " << row + 1;
  }
  // Lower and upper bounds alternate per oxide.
  EXPECT_EQ(forms::kTechCardRows[0].field, 1);
  EXPECT_EQ(forms::kTechCardRows[1].field, 8);
  peltest::SaveShot(form, "plant_tech_card");
}

TEST_F(PlantForms, TechCardEditTakesOnlyNumberCharactersAndKeepsTheValueOnAConversionError) {
  Detail(card);
  forms::TTechCardProps form(ui);
  int changes = 0;
  kolt::Hooks().OnFBFormChanged = [&changes](void*) { ++changes; };
  struct Case {
    const char* text;
    bool taken;
    float value;        // of prKH afterwards, from 7
    const char* error;  // the grid's message, or none
  };
  // Plain, exponent and leading-zero numbers are taken. A comma, a letter or a leading space is
  // refused without a message. Text that passes the character filter but fails conversion is
  // refused with the grid's error: "1e39" is one such case, being beyond the float range.
  const Case cases[] = {
      {"1e2", true, 100.0f, nullptr},
      {"1E2", true, 100.0f, nullptr},
      {"-2.5", true, -2.5f, nullptr},
      {"0012", true, 12.0f, nullptr},
      {"1,5", false, 7.0f, nullptr},
      {"12a", false, 7.0f, nullptr},
      {" 1", false, 7.0f, nullptr},
      {"", false, 7.0f, "Неверное значение: '' is not a valid floating point value"},
      {"1-2", false, 7.0f, "Неверное значение: '1-2' is not a valid floating point value"},
      {"e", false, 7.0f, "Неверное значение: 'e' is not a valid floating point value"},
      {"1e39", false, 7.0f, "Неверное значение: '1e39' is not a valid floating point value"},
  };
  // Row 14 shows field 15, which is stored in Values[14].
  const int row = 14;  // "Модуль KH"
  ASSERT_EQ(forms::kTechCardRows[row].field, 15);
  for (const Case& c : cases) {
    // The value and the change counter are reset for each case so one case's write cannot mask
    // another's.
    card->Values[14] = 7.0f;
    changes = 0;
    if (c.error) ui.Expect(pel::MsgKind::Error, c.error);
    EXPECT_EQ(form.SetValueText(row, c.text), c.taken) << c.text;
    EXPECT_EQ(card->Values[14], c.value) << c.text;
    EXPECT_EQ(changes, c.taken ? 1 : 0) << c.text;
    // An empty script means the expected error was shown and no other message was.
    EXPECT_TRUE(ui.script.empty()) << c.text;
    // No other value may change; all of them are still 0 from construction.
    for (int i = 0; i < 20; ++i) {
      if (i == 14) continue;
      EXPECT_EQ(card->Values[i], 0.0f) << c.text << " wrote field " << i + 1;
    }
  }
  // FormsFixture::TearDown does not clear this hook, so the test clears it itself.
  kolt::Hooks().OnFBFormChanged = nullptr;
}

TEST_F(PlantForms, TechCardEditThroughTheCellEditorShowsTheNewValue) {
  Detail(card);
  forms::TTechCardProps form(ui);
  form.show();
  Pump();
  pel::TabListGridView* view = form.ValuesView();
  // Row 1 shows field 8, stored in Values[7].
  form.ValuesGrid().GoToCell(1, 1);  // "Верхняя граница содержания оксида кальция"
  view->ShowEditor();
  ASSERT_TRUE(view->EditorOpen());
  QLineEdit* line = pel::TabCellDelegate::LineOf(view->TabDelegate()->Editor());
  ASSERT_NE(line, nullptr);
  line->selectAll();
  QTest::keyClicks(line, "56.5");
  // Return commits the edit, closes the editor and re-reads the cell, which is then shown with
  // three decimals.
  QTest::keyClick(line, Qt::Key_Return);
  Pump();
  EXPECT_FALSE(view->EditorOpen());
  EXPECT_EQ(card->Values[7], 56.5f);  // CaHB
  EXPECT_EQ(ValueCell(form, 1), "56.500");
}

// In the server the form edits a copy, but a card value goes into the live block, marked for the
// controller; a field above the user's level is not offered for editing.
TEST_F(PlantForms, TechCardInTheServerWritesTheLiveBlockWithinTheUsersRights) {
  kolt::ProgramKind = 2;
  kolt::AccessLevel = 2;
  // The setpoints-changed flag is cleared first so the check further down shows that the write set
  // it.
  card->Flags = uint16_t(card->Flags & ~fbSetpointsChanged);
  // User level 3 is above the access level of 2, so CanEdit refuses index 17 and the value cell's
  // editor does not open on row 17.
  card->FieldStates[17].UserLevel = 3;  // DevKH
  Detail(card);
  forms::TTechCardProps form(ui);
  // In the server the form works on a copy, distinct from the live block.
  ASSERT_NE(form.WorkFB(), form.FB());
  EXPECT_TRUE(form.SetValueText(0, "3.5"));
  EXPECT_EQ(card->Values[0], 3.5f);
  // The copy keeps its 0 while the live block takes the new value.
  EXPECT_EQ(static_cast<TBCTechCard*>(form.WorkFB())->Values[0], 0.0f);
  EXPECT_NE(card->Flags & fbSetpointsChanged, 0);
  EXPECT_TRUE(forms::TTechCardRules::CanEdit(card, 0));
  EXPECT_FALSE(forms::TTechCardRules::CanEdit(card, 17));  // "Отклонение модуля KH"
  bool canShow = true;
  form.ValuesGrid().Columns()[1].OnEditShow(17, canShow);
  EXPECT_FALSE(canShow);
}

TEST_F(PlantForms, MechanismStatusPageFollowsTheRunState) {
  Detail(mech);
  forms::TMechStProp form(ui);
  form.SetActivePage(forms::pgStatus);
  form.show();
  Pump();
  ASSERT_TRUE(form.PageVisible(forms::pgStatus));
  // The label is found through the layout: the first item of the status sheet's layout is a form
  // layout that holds the label for EdtState.
  auto* label = qobject_cast<QLabel*>(
      static_cast<QFormLayout*>(form.Sheet(forms::pgStatus)->layout()->itemAt(0)->layout())
          ->labelForField(form.EdtState));
  ASSERT_NE(label, nullptr);
  EXPECT_EQ(U(label->text()), "  Текущее состояние");
  // The status text follows XT: 0 reads "Сброшен" and 1 reads "Установлен". It is refreshed here
  // once with the form as sender and then with the form's timer.
  form.StatusShow(&form);
  EXPECT_EQ(U(form.EdtState->text()), "Сброшен");
  EXPECT_TRUE(form.EdtState->isReadOnly());
  mech->XT = 1;
  form.StatusShow(&form.Timer());
  EXPECT_EQ(U(form.EdtState->text()), "Установлен");
  peltest::SaveShot(form, "plant_mech_st");
  // Setting XT back to 0 shows that the text also returns with the state, not only that it changes
  // once.
  mech->XT = 0;
  form.StatusShow(&form.Timer());
  EXPECT_EQ(U(form.EdtState->text()), "Сброшен");
}

}  // namespace
}  // namespace propstest
