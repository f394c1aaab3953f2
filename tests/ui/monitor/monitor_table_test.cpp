// The table monitor window's own work on the offscreen platform: its popup menu (row edits, display
// switches, field properties, the additions of fields, dispatchers, channels and block references),
// editing the Name and Value cells, copy and paste, the grid settings beside the window's placement, row
// edits of an archive monitor while the project runs, and the field-kind chooser.
// KEST_MONITOR_SHOTS=<folder> saves a picture of each window there.
#include <gtest/gtest.h>

#include <QApplication>
#include <QListWidget>
#include <QMenu>
#include <QPushButton>
#include <cstdlib>
#include <string>
#include <vector>

#include "blocks/monitor/monitors.h"
#include "kolt/base/qvbputil.h"
#include "kolt/block/qvaccess.h"
#include "kolt/block/qvfbutil.h"
#include "kolt/io/qvfbio.h"
#include "kolt/io/qvfbios.h"
#include "kolt/names/qvprjreg.h"
#include "kolt/project/agr.h"
#include "kolt/project/device.h"
#include "kolt/project/qvproject.h"
#include "monitor_ui_fixture.h"
#include "ui/monitor/monitor_refs.h"
#include "ui/monitor/monitorforms.h"
#include "ui/pel/actions.h"
#include "ui/pel/fakes.h"
#include "ui/pel/pagehelper.h"
#include "ui/pel/tablistgrid.h"
#include "ui/pel/view/tablistgridview.h"
#include "ui/props/qvgridconvert.h"
#include "ui/props/qvgridenum.h"
#include "vante/inistore.h"

namespace blocks_test {
namespace {

using namespace blocks;
using namespace monitorui;

// A dispatcher whose boards have four channels each; type 1 names a block by its first reference.
class TMonTestDisp : public kolt::TFBIODisp {
public:
  // kSub is both this dispatcher's SubType and the subtype under which its class is registered.
  static constexpr uint16_t kSub = 1;
  TMonTestDisp(uint8_t agr, uint16_t pos) : TFBIODisp(agr, pos) { SubType = kSub; }
  // One reference: the test points it at the pump block, as the comment above says for type 1.
  int RefCount() override { return 1; }
  // Four channels per board is why the channel test expects four fields, 255 down to 252.
  int BoardChannels(kolt::TFBIOBoard*) override { return 4; }
  bool HasUnitNumbers(kolt::TFBIOBoard*) override { return false; }
};

// The static flag makes registration run once per process. Each class is looked up first, so one
// that is already registered is not registered again.
void RegisterTableTestTypes() {
  static bool done = false;
  if (done) return;
  done = true;
  if (!kolt::FindFbClass(kolt::catIoBoard, kolt::ioDiscreteIn, 0)) kolt::RegisterIOBoards();
  static kolt::TFbClassRec disp{
      &kolt::CreateFbOf<TMonTestDisp>, kolt::catIoDispatcher, TMonTestDisp::kSub, 0, 0, nullptr};
  if (!kolt::FindFbClass(kolt::catIoDispatcher, TMonTestDisp::kSub, 0)) kolt::RegisterFbClass(disp);
}

class TableWindowTest : public MonitorWindowTest {
protected:
  TableWindowTest() { RegisterTableTestTypes(); }
  // The hook replaces the block-tree picker. Each call records the reference it started from in
  // startRefs and hands out the next queued pick; an empty queue returns false, as a cancelled
  // picker would.
  TGUIMonitorForm* Open(TFBGUIMon* m) {
    auto* w = dynamic_cast<TGUIMonitorForm*>(CreateMonitorWindow(MonitorWindowKind::Table, m, h.dev));
    EXPECT_NE(w, nullptr);
    w->PickRef = [this](uint32_t& ref) {
      if (picks.empty()) return false;
      startRefs.push_back(ref);
      ref = picks.front();
      picks.erase(picks.begin());
      return true;
    };
    return w;
  }
  // Only the field part of each reference is kept, so the expectations below read as field
  // numbers.
  static std::vector<int> Fields(TFBGUIMon* m) {
    std::vector<int> out;
    for (uint32_t r : m->Refs) out.push_back(kolt::RefField(r));
    return out;
  }
  // The cell is read through the named column; an unknown column name gives a null pointer.
  static std::string Text(TGUIMonitorForm* w, int row, const char* ident) {
    return w->Grid().FindColumn(ident)->GetCellText(row);
  }
  // Pump(0) names the pump block itself rather than one of its fields.
  uint32_t Pump(int field) const { return ControlHarness::FieldRef(pump, field); }
  std::vector<uint32_t> picks, startRefs;
};

TEST_F(TableWindowTest, TheMenuAddsFieldsAfterTheCurrentRowByKind) {
  SwitchScope designer(1);
  auto* m = AddMonitor<TTableMonitor>(kTableMonitorSub, "Table", {3, 4});
  Begin();
  TGUIMonitorForm* w = Open(m);
  w->resize(560, 260);
  w->show();

  // "Добавить поле" starts the picker from the current row's reference.
  w->Grid().MoveToCell(w->Grid().FixedCols(), w->Grid().FixedRows());  // row 1
  picks = {Pump(6)};
  EXPECT_TRUE(w->RunItem(TGUIMonitorForm::miAddField));
  // The picker started from row 1's reference, Pump(3), and the picked field 6 went in after row
  // 1, giving 3, 6, 4.
  EXPECT_EQ(startRefs, (std::vector<uint32_t>{Pump(3)}));
  EXPECT_EQ(Fields(m), (std::vector<int>{3, 6, 4}));

  // Alarms, then statuses, of a picked block (its field part ignored), each after the current row.
  picks = {Pump(7), Pump(0)};
  EXPECT_TRUE(w->RunItem(TGUIMonitorForm::miAddAlarms));
  EXPECT_TRUE(w->RunItem(TGUIMonitorForm::miAddStates));
  EXPECT_EQ(Fields(m), (std::vector<int>{3, 1, 2, 6, 4})) << "Fault (alarm) after row 1, then Run before it";
  EXPECT_EQ(Text(w, 1, "Name"), "Pump1.Run");

  // "Добавить поля ФБ": a chooser closed without OK beeps and adds nothing; the second time every
  // field is already there and all are named.
  w->SelectTypes = [] { return 0u; };
  picks = {Pump(0)};
  const int beeps = ui.beeps;
  EXPECT_TRUE(w->RunItem(TGUIMonitorForm::miAddBlockFields));
  EXPECT_EQ(ui.beeps, beeps + 1);
  EXPECT_EQ(m->RefCount(), 5);
  // count low bits are set, one for each access kind, so every field of the block is chosen.
  w->SelectTypes = [] { return (1u << kolt::kAccessKindCount) - 1; };
  picks = {Pump(0)};
  const std::string already =
      " ФБ " + kolt::DescribeFB(pump) + " не добавлены потому, что они уже присутствуют в списке.";
  // Fields already present are named in the warning; the new ones, Count (5) and Bad (7), go in
  // after row 1.
  ui.Expect(pel::MsgKind::Warning, "Поля Run, Fault, Flow, Label, Total" + already);
  EXPECT_TRUE(w->RunItem(TGUIMonitorForm::miAddBlockFields));
  EXPECT_EQ(Fields(m), (std::vector<int>{3, 5, 7, 1, 2, 6, 4})) << "Count and Bad after row 1";
  picks = {Pump(0)};
  ui.Expect(pel::MsgKind::Warning, "Поля Run, Fault, Flow, Label, Count, Total, Bad" + already);
  EXPECT_TRUE(w->RunItem(TGUIMonitorForm::miAddBlockFields));
  EXPECT_EQ(m->RefCount(), 7);
  // An empty script means every scripted message was asked for and answered.
  EXPECT_TRUE(ui.script.empty());

  // A cancelled pick beeps, and so does a block picked where a field is wanted.
  picks.clear();
  EXPECT_TRUE(w->RunItem(TGUIMonitorForm::miAddAlarms));
  picks = {Pump(0)};
  EXPECT_TRUE(w->RunItem(TGUIMonitorForm::miAddField));
  // Three beeps in all: the closed chooser, the cancelled alarm pick and the block picked where a
  // field was wanted.
  EXPECT_EQ(ui.beeps, beeps + 3);
  EXPECT_EQ(m->RefCount(), 7);
  EXPECT_EQ(ui.errors.size(), 0u);
  Shot(w, "table_menu");
  // PrepareMenu sets the item states before the popup is pictured.
  w->PrepareMenu();
  w->PopupMenu()->adjustSize();
  Shot(w->PopupMenu(), "table_popup");
}

TEST_F(TableWindowTest, InsertDeleteAllSwitchesAndFieldProperties) {
  SwitchScope designer(1);
  auto* m = AddMonitor<TTableMonitor>(kTableMonitorSub, "Table", {1, 3, 6});
  Begin();
  TGUIMonitorForm* w = Open(m);
  w->Grid().MoveToCell(w->Grid().FixedCols(), w->Grid().FixedRows() + 1);  // row 2: Flow
  w->PrepareMenu();
  EXPECT_FALSE(w->Item(TGUIMonitorForm::miFieldProps)->isEnabled()) << "a single has no value table";
  w->Grid().MoveToCell(w->Grid().FixedCols(), w->Grid().FixedRows() + 2);  // row 3: Total
  w->PrepareMenu();
  EXPECT_TRUE(w->Item(TGUIMonitorForm::miFieldProps)->isEnabled());

  w->Grid().MoveToCell(w->Grid().FixedCols(), w->Grid().FixedRows() + 1);
  // Inserting at row 2 adds an empty reference, 0, before Flow and shifts Flow and Total down a
  // row.
  EXPECT_TRUE(w->RunItem(TGUIMonitorForm::miInsertRow));
  EXPECT_EQ(Fields(m), (std::vector<int>{1, 0, 3, 6}));
  EXPECT_EQ(m->Refs[1], 0u);
  EXPECT_EQ(w->Grid().ItemCount(), 4);
  // After the shift, Watch[2] follows Flow in its new row rather than going stale.
  EXPECT_NE(m->Watch[2].Value, nullptr) << "resolved again";

  pump->Total = 255;
  // After the insert, Total sits in row 3.
  EXPECT_EQ(Text(w, 3, "Value"), "255");
  EXPECT_TRUE(w->RunItem(TGUIMonitorForm::miHex));
  EXPECT_EQ(props::HexDisplay, 1);
  EXPECT_TRUE(w->Item(TGUIMonitorForm::miHex)->isChecked());
  EXPECT_NE(Text(w, 3, "Value"), "255") << "shown in hexadecimal";
  EXPECT_TRUE(w->RunItem(TGUIMonitorForm::miIdent));
  EXPECT_EQ(props::IdentDisplay, 1);
  EXPECT_TRUE(w->Item(TGUIMonitorForm::miIdent)->isChecked());
  EXPECT_EQ(w->Item(TGUIMonitorForm::miIdent)->shortcut(), QKeySequence(QStringLiteral("Alt+I")));

  EXPECT_TRUE(w->RunItem(TGUIMonitorForm::miDeleteAll));
  EXPECT_EQ(m->RefCount(), 0);
  EXPECT_EQ(w->Grid().ItemCount(), 0);
  // Adding rows stops at 255 with a beep.
  SetRowCount(m, h.dev, kMaxMonitorRefs);
  w->Reload();
  const int beeps = ui.beeps;
  EXPECT_TRUE(w->RunItem(TGUIMonitorForm::miInsertRow));
  w->Grid().AddRow();
  EXPECT_EQ(ui.beeps, beeps + 2);
  EXPECT_EQ(m->RefCount(), kMaxMonitorRefs);
  EXPECT_EQ(w->Grid().ItemCount(), kMaxMonitorRefs);
}

TEST_F(TableWindowTest, DispatcherChannelsAndBlockReferences) {
  SwitchScope designer(1);
  auto* disp = h.Add<TMonTestDisp>(TMonTestDisp::kSub, "Disp", kolt::catIoDispatcher);
  disp->Ref(1) = Pump(0);  // type 1: its first reference names a block
  auto* board = h.Add<kolt::TFBIOBoolInp>(kolt::ioDiscreteIn, "DI1", kolt::catIoBoard);
  // The board's first reference names the dispatcher block, which makes it that dispatcher's
  // board; UpdateChannels then takes the four channels from BoardChannels.
  board->Ref(1) = ControlHarness::FieldRef(disp, 0);
  auto* m = AddMonitor<TTableMonitor>(kTableMonitorSub, "Table", {});
  Begin();
  board->UpdateChannels();
  ASSERT_EQ(board->Channels, 4);
  ASSERT_EQ(disp->Boards.size(), 1u);
  TGUIMonitorForm* w = Open(m);

  const KindMasks k = AccessKindMasks();
  // The helper keeps the fields 1 to NFields that have a data type and whose access-kind bit is
  // set in the mask.
  auto fieldsOf = [&](kolt::TFB* fb, uint32_t mask) {
    std::vector<uint32_t> out;
    for (int f = 1; f <= fb->NFields; ++f)
      if (const kolt::TFieldInfoFull* d = fb->FieldInfoByIndex(f);
          d && d->DataType && ((mask >> d->AccessKind) & 1))
        out.push_back(ControlHarness::FieldRef(fb, f));
    return out;
  };
  // The expected order is the dispatcher's own fields, then those of the pump it names, then only
  // the alarm fields of its board.
  std::vector<uint32_t> want = fieldsOf(disp, k.both);
  for (uint32_t r : fieldsOf(pump, k.both)) want.push_back(r);
  for (uint32_t r : fieldsOf(board, k.alarms)) want.push_back(r);
  // This guards against the board part of the expectation being empty, which would make the check
  // weaker.
  ASSERT_GT(fieldsOf(board, k.alarms).size(), 0u);
  picks = {ControlHarness::FieldRef(disp, 0)};
  EXPECT_TRUE(w->RunItem(TGUIMonitorForm::miAddDispatcher));
  EXPECT_EQ(m->Refs, want);

  // Channels go after the last added row: channel k is field 256 - k.
  SetRowCount(m, h.dev, 1);
  w->Reload();
  w->Grid().MoveToCell(w->Grid().FixedCols(), w->Grid().FixedRows());
  picks = {ControlHarness::FieldRef(board, 0)};
  EXPECT_TRUE(w->RunItem(TGUIMonitorForm::miAddChannels));
  // Channels 1 to 4 are fields 255, 254, 253 and 252.
  EXPECT_EQ(Fields(m), (std::vector<int>{kolt::RefField(want[0]), 255, 254, 253, 252}));
  picks = {ControlHarness::FieldRef(board, 0)};
  ui.Expect(pel::MsgKind::Warning, "Каналы " + board->FieldName(255) + ", " + board->FieldName(254) + ", " +
                                       board->FieldName(253) + ", " + board->FieldName(252) + " ФБ " +
                                       kolt::DescribeFB(board) +
                                       " не добавлены потому, что они уже присутствуют в списке.");
  EXPECT_TRUE(w->RunItem(TGUIMonitorForm::miAddChannels));
  EXPECT_EQ(m->RefCount(), 5);

  // A picked dispatcher that is none is refused.
  picks = {Pump(0)};
  // The pump is not a dispatcher, so the pick raises an error and nothing is added.
  EXPECT_TRUE(w->RunItem(TGUIMonitorForm::miAddDispatcher));
  EXPECT_EQ(ui.errors.size(), 1u);
  EXPECT_EQ(m->RefCount(), 5);

  // "Добавить ссылки ФБ": the field each reference designates, unless the same one is listed.
  auto* other = AddMonitor<TTableMonitor>(kTableMonitorSub, "Src", {2, 5});
  // The source monitor refers to fields 2 and 5 of the pump. Field 2 is already this table's only
  // row, so only field 5 is added.
  other->Ref(1) = Pump(2);
  SetRowCount(m, h.dev, 1);
  m->Refs[0] = Pump(2);
  // The reference was written directly into Refs, so it is resolved again before the grid reloads.
  m->InitRefsPtr(h.dev);
  w->Reload();
  picks = {ControlHarness::FieldRef(other, 0)};
  EXPECT_TRUE(w->RunItem(TGUIMonitorForm::miAddRefs));
  EXPECT_EQ(Fields(m), (std::vector<int>{2, 5}));
}

TEST_F(TableWindowTest, AFieldOfAnotherControllerIsListedByGlobalId) {
  SwitchScope designer(1);
  auto* k2 = static_cast<kolt::TDevice*>(
      kolt::CreateFbByType(nullptr, kolt::PackRef(0, 2, 0), kolt::catController, 0, 0));
  k2->Name = "K2";
  h.prj.AddDevice(k2);
  auto* a2 =
      static_cast<kolt::TAgr*>(kolt::CreateFbByType(k2, kolt::PackRef(1, 0, 0), kolt::catAggregate, 1, 0));
  a2->Name = "A1";
  k2->PutAgr(a2);
  a2->InitFields();
  a2->GrowTo(1);
  auto* far = static_cast<TPumpFB*>(
      kolt::CreateFbByType(k2, kolt::PackRef(1, 1, 0), TPumpFB::kBase, TPumpFB::kSub, 0));
  far->Name = "Pump9";
  a2->PutFB(far);
  far->InitFields();
  // Resetting global ids gives the far pump a nonzero GlobalId, which the next assertion checks.
  h.prj.ResetGlobalIds(0);
  ASSERT_NE(far->GlobalId, 0);
  auto* m = AddMonitor<TTableMonitor>(kTableMonitorSub, "Table", {1});
  Begin();
  TGUIMonitorForm* w = Open(m);
  picks = {kolt::PackRef(kolt::kRefByGlobalId, far->GlobalId, 2)};
  EXPECT_TRUE(w->RunItem(TGUIMonitorForm::miAddField));
  ASSERT_EQ(m->RefCount(), 2);
  EXPECT_EQ(m->Refs[1], kolt::PackRef(kolt::kRefByGlobalId, far->GlobalId, 2));
  EXPECT_EQ(m->Watch[1].Value, &far->Fault) << "resolved through the GlobalId";
  // For a block on the window's own controller, MonitorRefTo gives the plain field reference.
  EXPECT_EQ(MonitorRefTo(h.dev, pump, 3), Pump(3)) << "a block of the window's controller stays local";
  // The name is searched for, not compared, since the cell's text is only known to contain the
  // full name with its controller prefix.
  EXPECT_NE(Text(w, 1, "Name").find("K2.A1.Pump9.Fault"), std::string::npos) << Text(w, 1, "Name");
}

TEST_F(TableWindowTest, AnAlarmChangeRepaintsItsRowAnotherItsValueCell) {
  SwitchScope designer(1);
  auto* m = AddMonitor<TTableMonitor>(kTableMonitorSub, "Table", {1, 2, 6});
  Begin();
  RunPosted();
  auto* w = dynamic_cast<TGUIMonitorForm*>(FindMonitorForm(m->Window));
  ASSERT_NE(w, nullptr);
  // The hook is wrapped so that every post is recorded and still delivered to the window.
  auto deliver = MonitorHooks().Deliver;
  MonitorHooks().Deliver = [this, deliver](MonitorPost& p) {
    delivered.push_back(p);
    deliver(p);
  };
  h.Scan();  // a pass after the window opened shows every row once
  RunPosted();
  // Only the posts caused by the changes below are kept.
  delivered.clear();
  pump->Fault = 1;
  pump->Total = 3;
  h.Scan();
  RunPosted();
  std::vector<std::pair<int, uint32_t>> got;
  for (const MonitorPost& p : delivered)
    if (p.msg == kMsgMonitorRow || p.msg == kMsgMonitorValue) got.emplace_back(p.msg, p.word);
  EXPECT_EQ(got, (std::vector<std::pair<int, uint32_t>>{{kMsgMonitorRow, 1}, {kMsgMonitorValue, 2}}));
  EXPECT_EQ(Text(w, 2, "Value"), "3");
}

TEST_F(TableWindowTest, EditingTheNameAndValueCells) {
  SwitchScope designer(1, false, false, 3);
  auto* m = AddMonitor<TTableMonitor>(kTableMonitorSub, "Table", {1, 6});
  Begin();
  TGUIMonitorForm* w = Open(m);
  w->resize(560, 200);
  w->show();
  // The change mark is cleared so that the edit's own marking can be seen.
  h.dev->SuPrjChanged = 0;
  pel::TColumnData& name = *w->Grid().FindColumn("Name");
  // The typed name is resolved to field 2 of the pump, and the row watches it at once.
  ASSERT_TRUE(name.SetEditText(0, "Pump1.Fault"));
  EXPECT_EQ(m->Refs[0], Pump(2));
  EXPECT_EQ(m->Watch[0].Value, &pump->Fault) << "resolved again";
  EXPECT_EQ(h.dev->SuPrjChanged, 1) << "the change is marked in the project";
  EXPECT_EQ(Text(w, 0, "Name"), "Pump1.Fault");

  // The ellipsis button picks through the block tree, starting from the row's reference.
  picks = {Pump(3)};
  // The ellipsis on row 1 starts the picker from that row's reference, Pump(6).
  w->Grid().FindColumn("Name")->OnEditButtonClick(1);
  EXPECT_EQ(startRefs, (std::vector<uint32_t>{Pump(6)}));
  EXPECT_EQ(m->Refs[1], Pump(3));
  EXPECT_EQ(m->Watch[1].Value, &pump->Flow);

  // A value typed into the Value cell goes into the watched field.
  pel::TColumnData& value = *w->Grid().FindColumn("Value");
  // Row 1 is renamed to Total so that the Value cell edits a computed field.
  name.SetEditText(1, "Pump1.Total");
  bool can = false;
  // OnEditShow reports in can whether the cell may be opened for editing.
  value.OnEditShow(1, can);
  ASSERT_TRUE(can);
  // A computed field is written at the simulation level after the question.
  ui.Expect(pel::MsgKind::Confirmation,
            "Нельзя изменять значение поля Total в ФБ A1.Pump1, потому что поля типа <вычисляемое> не "
            "редактируются вообще.\r\n\r\nИзменить значения поля невзирая на запрет?");
  // The write goes through only after the scripted confirmation has been answered.
  ASSERT_TRUE(value.SetEditText(1, "17"));
  EXPECT_EQ(pump->Total, 17);
  EXPECT_EQ(Text(w, 1, "Value"), "17");
  Shot(w, "table_edit");
}

TEST_F(TableWindowTest, RowsCopiedAndPastedBackAndDeletedByMarks) {
  SwitchScope designer(1);
  auto* m = AddMonitor<TTableMonitor>(kTableMonitorSub, "Table", {1, 3, 6});
  Begin();
  TGUIMonitorForm* w = Open(m);
  ui.clipboard.clear();
  // The copy goes to the fake clipboard, and the text is kept so it can be pasted back.
  EXPECT_TRUE(w->RunItem(TGUIMonitorForm::miCopyRows));
  ASSERT_FALSE(ui.clipboard.empty());
  const std::string copied = ui.clipboard.back();
  EXPECT_NE(copied.find("Pump1.Flow"), std::string::npos) << copied;
  EXPECT_TRUE(w->RunItem(TGUIMonitorForm::miDeleteAll));
  // clipboardIn is what the paste reads.
  ui.clipboardIn = copied;
  EXPECT_TRUE(w->RunItem(TGUIMonitorForm::miPasteAll));
  EXPECT_EQ(Fields(m), (std::vector<int>{1, 3, 6})) << copied;
  EXPECT_EQ(w->Grid().ItemCount(), 3);

  // Marked rows 1 and 3 go, highest first, after a confirmation.
  w->Grid().SetRowMark(w->Grid().FixedRows(), true);
  w->Grid().SetRowMark(w->Grid().FixedRows() + 2, true);
  // The confirmation is scripted to answer OK.
  ui.Expect(pel::MsgKind::Confirmation, "Удалить маркированные строки?", pel::mbOk);
  w->Grid().DeleteRows();
  EXPECT_EQ(Fields(m), (std::vector<int>{3}));
  EXPECT_EQ(w->Grid().ItemCount(), 1);
  EXPECT_TRUE(ui.script.empty());
}

TEST_F(TableWindowTest, AnArchiveKeepsItsRowsWhileTheProjectRuns) {
  SwitchScope designer(1);
  auto* m = AddMonitor<TArchiveMonitor>(kArchiveMonitorSub, "Arch", {1, 3});
  Begin();
  // Built directly, this is a second window of the block, not the one registered in m->Window.
  auto* w = new TGUIMonitorForm(ui, m, h.dev);
  using Item = TGUIMonitorForm::MenuItem;
  auto visible = [w](Item i) { return w->Item(i)->isVisible(); };
  w->PrepareMenu();
  EXPECT_TRUE(visible(Item::miDeleteAll));
  EXPECT_TRUE(w->Grid().OptionsEx & pel::goRowAdding);
  kolt::ProjectRunning = 1;
  // A repaint message makes the window re-read ProjectRunning and reset its row-adding and
  // row-deleting options.
  blocks::MonitorPost repaint{w->Handle(), kMsgMonitorRepaint, 0, {}};
  w->HandleMessage(repaint);
  EXPECT_FALSE(w->Grid().OptionsEx & (pel::goRowAdding | pel::goRowDeleting));
  w->PrepareMenu();
  EXPECT_FALSE(visible(Item::miDeleteAll));
  EXPECT_FALSE(visible(Item::miPasteAll));
  EXPECT_FALSE(visible(Item::miPasteFromFile));
  EXPECT_TRUE(visible(Item::miInsertRow));
  // A hidden item does not run, and RunItem answers false.
  EXPECT_FALSE(w->RunItem(Item::miDeleteAll));
  EXPECT_EQ(m->RefCount(), 2);
  w->Grid().AddRow();
  EXPECT_EQ(m->RefCount(), 2) << "row adding is off";
  kolt::ProjectRunning = 0;
  w->HandleMessage(repaint);
  EXPECT_TRUE(w->Grid().OptionsEx & pel::goRowDeleting);
  // This window is the block's second one: closing it resolves the references again.
  ASSERT_NE(m->Window, w->Handle());
  // The reference is changed just before deletion; the closing window resolves it again, so
  // Watch[0] follows Total.
  m->Refs[0] = Pump(6);
  delete w;
  EXPECT_EQ(m->Watch[0].Value, &pump->Total);

  // A table monitor is not held back.
  auto* t = AddMonitor<TTableMonitor>(kTableMonitorSub, "Table", {1});
  // While the project runs, a table monitor's window still offers deleting all rows.
  kolt::ProjectRunning = 1;
  TGUIMonitorForm* tw = Open(t);
  tw->PrepareMenu();
  EXPECT_TRUE(tw->Item(Item::miDeleteAll)->isVisible());
}

TEST_F(TableWindowTest, GridSettingsAreKeptBesideThePlacement) {
  pel::TActionModule module;
  auto* m = AddMonitor<TTableMonitor>(kTableMonitorSub, "Table", {1});
  Begin();
  TGUIMonitorForm* w = Open(m);
  EXPECT_EQ(w->PageHelper().SettingsSection(), "MonitorForms\\K1.A1.Table");
  EXPECT_EQ(w->PageHelper().MarkSaveSubdir, "Мониторы");
  const int col = w->Grid().FindColumn("Comment")->GridCol();
  // A new width, then deletion, which stores the grid settings.
  w->Grid().SetColWidth(col, 123);
  delete w;
  {
    // A separate reader of the file on disk shows the section was written out, not only kept in
    // memory.
    vante::IniFile check(ini.Path());
    EXPECT_TRUE(check.SectionExists("MonitorForms\\K1.A1.Table"));
  }
  w = Open(m);
  w->resize(700, 200);
  w->show();
  // Pending events are served before the restored width is checked.
  QApplication::processEvents();
  EXPECT_EQ(w->Grid().ColWidth(col), 123);
  EXPECT_EQ(w->Grid().ColWidth(w->Grid().FindColumn("Name")->GridCol()), 160)
      << "the others as they were made";
}

}  // namespace
}  // namespace blocks_test
