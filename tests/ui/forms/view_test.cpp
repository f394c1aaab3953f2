// The detail windows on the offscreen platform: the default form page by page (each grabbed to a PNG in
// KEST_SCREENSHOT_DIR or the temporary folder), the server's copies and apply steps, the link loss, the
// field table's flags and value table, the references page and the command menu.
#include <gtest/gtest.h>

#include <QApplication>
#include <QComboBox>
#include <QFontMetrics>
#include <QHeaderView>
#include <QMenu>
#include <QPushButton>
#include <QTabWidget>
#include <QTimer>
#include <thread>

#include "forms_fixture.h"
#include "kolt/base/connectionnotify.h"
#include "kolt/base/qvbputil.h"
#include "kolt/project/project_lock.h"
#include "kolt/project/qvproject.h"
#include "ui/forms/defaultprops.h"
#include "ui/forms/detail_registry.h"
#include "ui/forms/fbgrid.h"
#include "ui/forms/fbmenu.h"
#include "ui/forms/refsprop.h"
#include "ui/forms/usage.h"
#include "ui/pel/fakes.h"
#include "ui/pel/qtfixture.h"
#include "ui/pel/tablistgrid.h"
#include "ui/pel/view/listgridview.h"
#include "ui/pel/view/tablistgridview.h"
#include "vante/scope_exit.h"

namespace propstest {
namespace {

using namespace forms;

// Fixture for the detail-window tests. It adds only a teardown that clears the remote command
// hook, so a hook installed by one test (the command menu test) cannot reach the tests after it.
class Forms : public FormsFixture {
protected:
  // The hook is cleared before the base teardown runs, while the fixture's project still exists.
  void TearDown() override {
    kolt::Hooks().RemoteCommandHook = nullptr;
    FormsFixture::TearDown();
  }
};

TEST_F(Forms, DefaultFormPageByPageInTheServer) {
  // Program kind 2 and access level 2 are set before Detail and before the form is built, because
  // the copies and pages are checked right after construction.
  ProgramKind = 2;
  AccessLevel = 2;
  Detail(cell);
  cell->Real = 12.5f;
  cell->Alarm = 1;
  TDefaultFbProps form(ui);
  // The server edits private copies.
  ASSERT_NE(form.WorkFB(), cell);
  ASSERT_NE(form.OrigFB(), cell);
  // The working copy is published in kolt::DetailWorkCopy. Later tests set that variable by hand
  // to build a field table on its own.
  EXPECT_EQ(kolt::DetailWorkCopy, form.WorkFB());
  form.show();
  // Pump runs the pending events, so the first paint has happened before page visibility is
  // checked.
  Pump();
  EXPECT_FALSE(form.PageVisible(pgCommon));
  EXPECT_TRUE(form.PageVisible(pgFlags));
  EXPECT_EQ(form.ActivePage(), pgTunings);
  // Each page is made active and pumped before it is grabbed, so the shot shows it laid out. The
  // file name carries the page's number, for example default_form_ followed by int(p).
  for (Page p : {pgTunings, pgStatus, pgAlarms, pgFlags}) {
    form.SetActivePage(p);
    Pump();
    peltest::SaveShot(form, std::string("default_form_") + std::to_string(int(p)));
  }
  // The flags page built its table over the working copy, in the flags layout.
  ASSERT_NE(form.FlagsGrid(), nullptr);
  // The flags layout hides the value column and shows the archive column.
  EXPECT_FALSE(form.FlagsGrid()->Grid().Columns()[TFBGridForm::cValue].Visible());
  EXPECT_TRUE(form.FlagsGrid()->Grid().Columns()[TFBGridForm::cArchive].Visible());
  // Empty pages were hidden at the first paint; the tables' pages stay.
  EXPECT_FALSE(form.PageVisible(pgControl));
  EXPECT_TRUE(form.PageVisible(pgAlarms));
}

// The value column of a field table holds the widest value text its fields can give, as painted
// (bold on alarm rows): checked from the model's texts and the header's section.
void ExpectValuesFit(TFBGridForm& g, const std::string& widest) {
  pel::ListGridView* v = g.View();
  // The value column is found by its header text, not by a fixed index. The last matching column
  // wins, and the ASSERT stops the test if no header matches.
  int col = -1;
  for (int c = 0; c < v->Model()->columnCount(); ++c)
    if (peltest::U(v->Model()->headerData(c, Qt::Horizontal, Qt::DisplayRole).toString()) == "Значение")
      col = c;
  ASSERT_GE(col, 0);
  // Widths are measured in bold because alarm rows are painted bold, so the bold width bounds
  // every row.
  QFont bold = v->font();
  bold.setBold(true);
  const QFontMetrics fm(bold);
  bool seen = false;
  for (int r = 0; r < v->Model()->rowCount(); ++r) {
    const QString text = v->Model()->data(v->Model()->index(r, col), Qt::DisplayRole).toString();
    seen = seen || peltest::U(text) == widest;
    // Each value's text plus a 4-pixel margin must fit the header section. A 120-pixel text needs
    // a section of at least 124. The offending text is printed on failure.
    EXPECT_LE(fm.horizontalAdvance(text) + 4, v->horizontalHeader()->sectionSize(col)) << peltest::U(text);
  }
  // The expected widest text must appear in some row, so the width check cannot pass on shorter
  // texts alone.
  EXPECT_TRUE(seen) << widest;
}

TEST_F(Forms, TheValueColumnHoldsTheWidestValue) {
  ProgramKind = 2;
  AccessLevel = 2;
  Detail(cell);
  cell->Alarm = 0;  // the alarm row's longest text
  TDefaultFbProps form(ui);
  form.show();
  Pump();
  form.SetActivePage(pgTunings);
  Pump();
  peltest::SaveShot(form, "default_form_values_tunings");
  ExpectValuesFit(*form.TuningsGrid(), "<Нет команды>");
  form.SetActivePage(pgAlarms);
  Pump();
  peltest::SaveShot(form, "default_form_values_alarms");
  ExpectValuesFit(*form.AlarmsGrid(), "ОТСУТСТВУЕТ авария насоса");
  // The field table alone, every row.
  kolt::DetailWorkCopy = cell;
  TFBGridForm g(ui);
  g.resize(600, 300);
  g.show();
  Pump();
  peltest::SaveShot(g, "field_table_values");
  ExpectValuesFit(g, "ОТСУТСТВУЕТ авария насоса");
}

TEST_F(Forms, TablesByMaskAndTheRefreshShowsTheLiveBlock) {
  ProgramKind = 2;
  AccessLevel = 2;
  Detail(cell);
  TDefaultFbProps form(ui);
  // Settings: access kinds with bit 6 or 10; states 11/12; alarms 9 with the level column.
  auto fields = [](TFBGridForm* g) {
    std::vector<int> out;
    for (int r = 0; r < g->Grid().VisibleCount(); ++r) out.push_back(g->FieldOfRow(r));
    return out;
  };
  // The alarms table holds field 15 only.
  EXPECT_EQ(fields(form.AlarmsGrid()), std::vector<int>{15});
  EXPECT_FALSE(form.StatusGrid()->Grid().Columns()[TFBGridForm::cLevel].Visible());
  EXPECT_TRUE(form.AlarmsGrid()->Grid().Columns()[TFBGridForm::cLevel].Visible());
  form.show();
  Pump();
  form.SetActivePage(pgStatus);
  {
    // The live block is changed under the project lock after the form made its copy, as a scan
    // would do.
    ProjectLockGuard lock;
    cell->Calc = 77;
  }
  // The refresh is called directly instead of waiting for the timer. The status table must then
  // show the live value 77 in the row for field 13.
  form.TimerTimer();
  const auto st = fields(form.StatusGrid());
  const auto it = std::find(st.begin(), st.end(), 13);
  ASSERT_NE(it, st.end());
  // it - st.begin() turns the position of field 13 into its row index.
  EXPECT_EQ(form.StatusGrid()->Grid().Columns()[TFBGridForm::cValue].GetCellText(int(it - st.begin())), "77");
}

TEST_F(Forms, ApplyWritesOnlyTheEditedFieldsAndCopiesAreFreedUnderTheLock) {
  ProgramKind = 2;
  AccessLevel = 4;
  Detail(cell);
  const uint16_t id = cell->GlobalId;
  cell->Plain = 5;
  cell->Byte = 7;
  {
    // The form lives in an inner scope, so its destructor runs before the checks below. Those
    // checks show the copies are gone and DetailWorkCopy is null afterwards.
    TDefaultFbProps form(ui);
    TFB* work = form.WorkFB();
    static_cast<TCellFB*>(work)->Plain = 6;
    cell->Byte = 9;  // the scan changed another field meanwhile
    ProjectLockGuard lock;
    // Fields are compared between the work copy and the original. Plain differs (6 against 5), so
    // it is written back. Byte is 7 in both copies, so the live 9 is left alone.
    CopyChangedFields(cell, work, form.OrigFB());
  }
  EXPECT_EQ(cell->Plain, 6);
  EXPECT_EQ(cell->Byte, 9);  // not put back to the copy's 7
  EXPECT_EQ(cell->GlobalId, id);
  EXPECT_EQ(prj.FindFBByGlobalId(id), cell);  // freeing the copies kept the live block's identifier
  EXPECT_EQ(kolt::DetailWorkCopy, nullptr);
}

TEST_F(Forms, ChangedReferencesAreAnnouncedOnlyWhenCountsAgree) {
  ProgramKind = 2;
  Detail(ref);
  std::vector<int> announced;
  TDefaultFbProps form(ui);
  // A running project announces each reference change.
  kolt::ProjectRunning = 1;
  // Records the count argument of each announcement.
  kolt::PrjHooks().OnRefChanged = [&](int n, uint32_t*, uint16_t) { announced.push_back(n); };
  // Restores the running flag and the hook even when an assertion ends the test early.
  vante::ScopeExit stop([] {
    kolt::ProjectRunning = 0;
    kolt::PrjHooks().OnRefChanged = nullptr;
  });
  // Only reference 2 is changed in the working copy, so exactly one announcement is expected.
  form.WorkFB()->Ref(2) = RefTo(cell, 0);
  {
    ProjectLockGuard lock;
    CopyChangedRefs(ref, form.WorkFB(), form.OrigFB());
  }
  EXPECT_EQ(ref->Ref(2), RefTo(cell, 0));
  EXPECT_EQ(ref->Ref(1), 0u);
  EXPECT_EQ(announced.size(), 1u);
}

TEST_F(Forms, DesignerFormHasNoCopiesAndFreesNothing) {
  // No program kind is set here, so the form works on the live block itself.
  Detail(cell);
  {
    TDefaultFbProps form(ui);
    EXPECT_EQ(form.WorkFB(), cell);
    EXPECT_EQ(form.OrigFB(), cell);
    EXPECT_FALSE(form.PageVisible(pgRefs));
    EXPECT_FALSE(form.ApplyButton()->isVisibleTo(&form));  // level 4: no buttons
  }
  // The block is still found by its identifier after the form is destroyed, so nothing was freed.
  EXPECT_EQ(prj.FindFBByGlobalId(cell->GlobalId), cell);
}

TEST_F(Forms, LinkLossFromAnotherThreadOnlyPostsThenWarnsOnceAndCloses) {
  ProgramKind = 2;
  AccessLevel = 2;
  Detail(cell);
  TDefaultFbProps form(ui);
  form.show();
  Pump();
  // DetachTags runs on another thread and is joined. The form may only post its handling, so
  // nothing changes until events are pumped on this thread.
  std::thread([] { kolt::DetachTags(); }).join();
  EXPECT_FALSE(form.LinkWasLost());  // nothing ran on the other thread
  // The expected warning is queued in the script. The empty-script check at the end shows it was
  // shown once and nothing else followed.
  ui.Expect(pel::MsgKind::Warning, "Форма детализации будет закрыта по причине разрыва связи с сервером.");
  Pump();
  EXPECT_TRUE(form.LinkWasLost());
  EXPECT_FALSE(form.isVisible());
  // After the loss the form has dropped its block, is hidden and has stopped its timer.
  EXPECT_EQ(form.FB(), nullptr);
  EXPECT_FALSE(form.Timer().isActive());
  form.TimerTimer();  // does nothing after the loss
  EXPECT_TRUE(ui.script.empty());
}

TEST_F(Forms, RegisteredFormOpensModallyAndANestedCallIsRefused) {
  RegisterPropsCatalogue();
  int created = 0;
  // A registration for sub 999 is refused and returns false.
  EXPECT_FALSE(
      RegisterDetailForm(catMiddleLevel, 999, 0, [](pel::UiServices&) -> QDialog* { return nullptr; }));
  const bool reg = RegisterDetailForm(catMiddleLevel, kCellSub, 0, [&](pel::UiServices& u) -> QDialog* {
    ++created;
    auto* f = new TDefaultFbProps(u);
    // The single shot fires inside the modal loop once the form is up. It tries a nested
    // ShowDetail, expects 2 with the open form unchanged, then accepts the form to end the loop.
    QTimer::singleShot(0, f, [f, &u] {
      EXPECT_EQ(ShowDetail(u, kolt::DetailFB), 2);  // nested: refused, the open form untouched
      EXPECT_EQ(DetailForm(), f);
      f->accept();
    });
    return f;
  });
  ASSERT_TRUE(reg);
  ui.Expect(pel::MsgKind::Information,
            "Для данного ФБ (BaseTyp = 14, SubType = 970) форма детализации отсутствует.");
  TFB* const before = kolt::DetailFB;
  // 1 means a form was created and ran. Afterwards DetailFB is back to its earlier value and
  // DetailForm is cleared.
  EXPECT_EQ(ShowDetail(ui, cell), 1);
  EXPECT_EQ(created, 1);
  EXPECT_EQ(kolt::DetailFB, before);
  EXPECT_EQ(DetailForm(), nullptr);
  // A null block gives 2.
  EXPECT_EQ(ShowDetail(ui, nullptr), 2);
}

TEST_F(Forms, FlagCellsDefaultRestoresOnlyThatByteAndResetKeepsTheRest) {
  Detail(cell);
  kolt::DetailWorkCopy = cell;
  // Field 14 is stored at index 13. Its default state is kept for comparison.
  const kolt::TFieldState def = cell->FieldStates[13];
  // Every member is changed: archive and send-up inverted, user level 3, override 7, archive
  // handle 4242.
  cell->FieldStates[13] = {uint8_t(1 - def.Archive), uint8_t(1 - def.SendUp), 3, 7, 4242};
  // Restoring the archive flag to its default changes Archive only. Override goes from 7 to 6.
  SetFieldFlag(cell, 14, fkArchive, 0, true);
  EXPECT_EQ(cell->FieldStates[13].Archive, def.Archive);
  EXPECT_EQ(cell->FieldStates[13].SendUp, uint8_t(1 - def.SendUp));
  EXPECT_EQ(cell->FieldStates[13].UserLevel, 3);
  EXPECT_EQ(cell->FieldStates[13].Override, 6);  // the archive mark cleared
  // An explicit permit of 2 sets UserLevel to 2 and leaves Override at 6.
  SetFieldFlag(cell, 14, fkPermit, 2, false);
  EXPECT_EQ(cell->FieldStates[13].UserLevel, 2);
  EXPECT_EQ(cell->FieldStates[13].Override, 6);
  // Reset with mask 7 restores send-up and user level and zeroes Override. The archive handle 4242
  // survives.
  ResetFieldFlags(cell, 14, 7);
  EXPECT_EQ(cell->FieldStates[13].SendUp, def.SendUp);
  EXPECT_EQ(cell->FieldStates[13].UserLevel, def.UserLevel);
  EXPECT_EQ(cell->FieldStates[13].Override, 0);
  EXPECT_EQ(cell->FieldStates[13].ArchiveHandle, 4242u);
}

TEST_F(Forms, ValueTablesAndTheLevelProbeLeavesTheFieldUnchanged) {
  Detail(cell);
  // 0x21 has bits 0 and 5 set.
  cell->Bits = 0x21;
  // Field 5 is a bit set, so there are 32 rows. Row 5 holds 1 << 5 = 32.
  const ValueTable bits = BuildValueTable(prj.Devices[1], RefTo(cell, 5));
  ASSERT_EQ(bits.rows.size(), 32u);
  EXPECT_TRUE(bits.bitSet);
  EXPECT_EQ(bits.rows[5].value, 32u);
  EXPECT_EQ(bits.rows[5].text, "c");
  // Building the table leaves the field's value as it was.
  EXPECT_EQ(cell->Bits, 0x21);
  cell->Alarm = 1;
  // The alarm field gives two rows and the level column. Alarm still reads 1 afterwards.
  const ValueTable alarm = BuildValueTable(prj.Devices[1], RefTo(cell, 15));
  EXPECT_EQ(alarm.rows.size(), 2u);
  EXPECT_TRUE(alarm.showLevel);
  EXPECT_EQ(cell->Alarm, 1);
}

TEST_F(Forms, FieldTableInTheServerHidesExtensionsAndPaste) {
  ProgramKind = 2;
  AccessLevel = 4;
  Detail(cell);
  kolt::DetailWorkCopy = cell;
  TFBGridForm g(ui);
  // PreparePopup applies the menu rules before anything is shown. At kind 2 and level 4 the paste,
  // add-extension and reset items are hidden.
  g.PreparePopup();
  EXPECT_FALSE(g.PasteItem()->isVisible());
  EXPECT_FALSE(g.AddExtItem()->isVisible());
  EXPECT_FALSE(g.ResetMenuItem()->isVisible());
  g.resize(600, 300);
  g.show();
  Pump();
  peltest::SaveShot(g, "field_table_server");
}

TEST_F(Forms, ReferencesPageTrustAndLayout) {
  ProgramKind = 2;
  AccessLevel = 4;
  ref->SetRefs({{2, "In", "Вход", 0, 0, 2, nullptr}, {4, "An", "Аналог", 0, 0, 2, nullptr}});
  Detail(ref);
  TFbRefsProp page(ui, ref, ref, prj.Devices[1]);
  EXPECT_EQ(page.CellText(0, TFbRefsProp::cTrust), "Вход");
  // Writing row 0 stores mode 2 for reference 1.
  EXPECT_TRUE(page.SetCellText(0, TFbRefsProp::cTrust, "Всегда 0"));  // the other column's text
  EXPECT_EQ(ref->GetRefMode(1), 2);
  // Row 1 is reference 2. The logical-only text is rejected with this error, and its mode stays 0.
  ui.Expect(pel::MsgKind::Error,
            "Неверное значение: Значение <Всегда On> допустимо только для логических полей");
  EXPECT_FALSE(page.SetCellText(1, TFbRefsProp::cTrust, "Всегда On"));
  EXPECT_EQ(ref->GetRefMode(2), 0);
  page.resize(600, 200);
  page.show();
  Pump();
  peltest::SaveShot(page, "references_page");

  // At level 1 fewer columns are visible: the name is the fourth column and the reference-type
  // column is gone.
  AccessLevel = 1;
  TFbRefsProp low(ui, ref, ref, prj.Devices[1]);
  const std::vector<int> cols = low.VisibleColumns();
  ASSERT_GE(cols.size(), 4u);
  EXPECT_EQ(cols[3], TFbRefsProp::cName);
  EXPECT_EQ(std::count(cols.begin(), cols.end(), int(TFbRefsProp::cRefType)), 0);

  // A trust frame shows mode 3 of an analogue reference as 2 and stores 2.
  ref->TrustModes = 3u << 2;
  TTrustRefFrame frame;
  // After Setup the stored mode reads 2 and the list shows that mode's text.
  frame.Setup(2, true);
  EXPECT_EQ(ref->GetRefMode(2), 2);
  EXPECT_EQ(frame.List()->currentText().toStdString(), "Всегда 0");
}

TEST_F(Forms, CommandMenuReusesItemsConfirmsAndResolvesTheBlockAgain) {
  QMenu menu;
  // The menu gets two actions, the second being the stop command.
  ASSERT_TRUE(BuildFBCommandMenu(&menu, cell, ui));
  ASSERT_EQ(menu.actions().size(), 2);
  EXPECT_EQ(menu.actions()[1]->text().toStdString(), "Стоп");
  // Reusing the menu for a block without commands returns false and hides the menu's own action.
  EXPECT_FALSE(BuildFBCommandMenu(&menu, ref, ui));  // no commands
  EXPECT_FALSE(menu.menuAction()->isVisible());
  cell->MenuMask = 0xFFFD;  // command 2 disabled
  ASSERT_TRUE(BuildFBCommandMenu(&menu, cell, ui));
  EXPECT_FALSE(menu.actions()[1]->isEnabled());

  // Command 1 now asks for confirmation. No leaves unpacked at 0, and Yes runs the command,
  // setting it to 1.
  cell->SureMenuMask = 1;
  ui.Expect(pel::MsgKind::Confirmation, "Вы уверены?", pel::mbNo);
  CommandClick(ui, 1);
  EXPECT_EQ(cell->unpacked, 0);
  ui.Expect(pel::MsgKind::Confirmation, "Вы уверены?", pel::mbYes);
  CommandClick(ui, 1);
  EXPECT_EQ(cell->unpacked, 1);

  // Through the remote hook: no local write and no lock held.
  bool held = true;
  int sent = 0;
  // The hook records whether the project lock is held while it runs, and the command number read
  // as int32 from the payload.
  kolt::Hooks().RemoteCommandHook = [&](TFB*, const void* c) {
    held = ProjectLockHeld();
    sent = *static_cast<const int32_t*>(c);
  };
  // Command 2 goes only through the hook: it sends 2, without the lock, and unpacked stays 1.
  CommandClick(ui, 2);
  EXPECT_EQ(sent, 2);
  EXPECT_FALSE(held);
  EXPECT_EQ(cell->unpacked, 1);
}

TEST_F(Forms, BehaviourItems) {
  cell->Flags = kolt::fbComplex | kolt::fbOnlySU;
  // Fourteen items are built. Item 0 is checked, only items 0, 2 and 3 are enabled, and item 3's
  // text ends with a space.
  const auto items = BehaviourItems(cell);
  ASSERT_EQ(items.size(), 14u);
  EXPECT_EQ(items[3].text, "ФБ выполняется на НУ ");
  EXPECT_TRUE(items[0].checked);
  for (size_t i = 0; i < items.size(); ++i) EXPECT_EQ(items[i].enabled, i == 0 || i == 2 || i == 3) << i;
}

TEST_F(Forms, UsageListsEveryReferenceSortedByFieldAndSkipsObjectsWithoutIdentity) {
  auto* r2 = AddBlock<TRefFB>(3, "R2");
  // An unreferenced block yields no entries.
  EXPECT_TRUE(BuildUsage(cell, prj.Devices[1]).entries.empty());  // nothing references it yet
  ref->Ref(1) = RefTo(cell, 4);
  ref->Ref(2) = RefTo(cell, 0);
  r2->Ref(1) = RefTo(cell, 2);
  // Three links are made: ref slot 1 to field 4, ref slot 2 to field 0, R2 slot 1 to field 2. The
  // entries come back sorted by field: 0, 2, 4.
  const Usage u = BuildUsage(cell, prj.Devices[1]);
  // There is one name per field plus entry 0 for the whole block.
  ASSERT_EQ(u.fieldNames.size(), size_t(cell->NFields) + 1);
  EXPECT_EQ(u.fieldNames[0], "<ФБ>");
  ASSERT_EQ(u.entries.size(), 3u);
  EXPECT_EQ(u.entries[0].fieldIndex, 0);
  // An entry key is the referrer's identifier shifted left 8, ORed with its slot. Identifier 3 and
  // slot 2 give 0x302.
  EXPECT_EQ(u.entries[0].entry, (uint32_t(ref->GlobalId) << 8) | 2u);
  EXPECT_EQ(u.entries[1].fieldIndex, 2);
  EXPECT_NE(u.entries[1].refText.find("R2[In]"), std::string::npos) << u.entries[1].refText;
  EXPECT_EQ(u.entries[2].fieldIndex, 4);
  EXPECT_EQ(u.entries[2].fieldComment, "Режим");
  // An object without a GlobalId cannot be found again: it is left out instead of failing.
  const uint16_t id = r2->GlobalId;
  // Zeroing R2's identifier drops its entry, leaving 2. The identifier is then put back for the
  // rest of the fixture.
  r2->GlobalId = 0;
  EXPECT_EQ(BuildUsage(cell, prj.Devices[1]).entries.size(), 2u);
  r2->GlobalId = id;
}

}  // namespace
}  // namespace propstest
