// The monitor windows over a running project on the offscreen platform: what the table, archive and
// list windows show, docking and its restore, and the table window's edits of the reference list.
// KEST_MONITOR_SHOTS=<folder> saves a picture of each window there.
#include <gtest/gtest.h>

#include <QApplication>
#include <QPlainTextEdit>
#include <QTabBar>
#include <QTabWidget>
#include <cstdlib>
#include <memory>
#include <string>

#include "blocks/monitor/monitor_window.h"
#include "blocks/monitor/monitors.h"
#include "kolt/block/fbstring.h"
#include "kolt/block/qvfbutil.h"
#include "kolt/project/qvproject.h"
#include "monitor_ui_fixture.h"
#include "ui/forms/detail_registry.h"
#include "ui/monitor/monitor_detail.h"
#include "ui/monitor/monitor_refs.h"
#include "ui/monitor/monitorforms.h"
#include "ui/pel/fakes.h"
#include "ui/pel/view/listgridview.h"
#include "ui/pel/view/tablistgridview.h"
#include "vante/exceptions.h"
#include "vante/inistore.h"

// LeakSanitizer reads this hook, so leaks reported inside libfontconfig do not fail the run.
extern "C" const char* __lsan_default_suppressions() { return "leak:libfontconfig\n"; }

namespace blocks_test {
namespace {

using namespace blocks;
using namespace monitorui;

using WindowsTest = MonitorWindowTest;

TEST_F(WindowsTest, TheTableWindowShowsReferencesValuesAndComments) {
  SwitchScope designer(1);
  // The refs become rows 0 to 4 in order. Fields 1, 2, 3, 4 and 6 give row 2 the Flow field, row 3
  // the label and row 4 Total, which the cell checks below rely on.
  auto* m = AddMonitor<TTableMonitor>(kTableMonitorSub, "Table", {1, 2, 3, 4, 6});
  pump->Flow = 12.5f;
  pump->SetLabel("Цемент М500");
  Begin();
  // The window is opened through posted work, so it exists only after the queue is run.
  RunPosted();
  auto* w = dynamic_cast<TGUIMonitorForm*>(FindMonitorForm(m->Window));
  ASSERT_NE(w, nullptr);
  EXPECT_EQ(Utf(w->windowTitle()), "K1.A1.Table");
  EXPECT_FALSE(w->PageControl()->tabBar()->isVisible()) << "a window that hosts nobody shows no tab";
  w->resize(560, 200);
  w->show();
  ASSERT_EQ(w->View()->Model()->rowCount(), 5);
  // Column 0 numbers rows from 1.
  EXPECT_EQ(Cell(w->View(), 0, 0), "1");
  EXPECT_EQ(Cell(w->View(), 2, 1), "Pump1.Flow");
  EXPECT_EQ(Cell(w->View(), 2, 2), "12.500");
  EXPECT_EQ(Cell(w->View(), 3, 2), "Цемент М500");
  EXPECT_EQ(Cell(w->View(), 4, 3), "Итог");
  // A new value reaches the table only after a scan pass and the posted updates that follow it.
  pump->Total = 42;
  h.Scan();
  RunPosted();
  EXPECT_EQ(Cell(w->View(), 4, 2), "42");
  Shot(w, "table");
}

TEST_F(WindowsTest, AMonitorBlockOpensItsTableWindowAsItsDetailWindow) {
  // Registration has to come before ShowDetail, which looks the block's form up in the registry.
  RegisterMonitorDetailForms();
  SwitchScope designer(1);
  auto* m = AddMonitor<TTableMonitor>(kTableMonitorSub, "Table", {1, 2});
  auto* l = AddMonitor<TListMonitor>(kListMonitorSub, "List", {1});
  Begin();
  RunPosted();
  for (TFBGUIMon* mon : std::initializer_list<TFBGUIMon*>{m, l}) {
    EXPECT_EQ(forms::ShowDetail(ui, mon), 2) << "a monitor window is modeless";
    TMonitorForm* w = FindMonitorForm(mon->Window);
    ASSERT_NE(w, nullptr) << mon->Name;
    EXPECT_TRUE(w->isVisible()) << mon->Name;
    if (mon == m) {
      EXPECT_TRUE(dynamic_cast<TGUIMonitorForm*>(w) != nullptr) << "the table window";
    }
    // The hook recognises each monitor form, but a plain widget in the same test is rejected.
    EXPECT_TRUE(forms::IsMonitorWindowHook()(w));
    // Opening a monitor window leaves no form recorded as the current detail form.
    EXPECT_EQ(forms::DetailForm(), nullptr);
  }
  QWidget plain;
  EXPECT_FALSE(forms::IsMonitorWindowHook()(&plain));
  // The fake UI records every message shown, so an empty list proves nothing popped up.
  EXPECT_EQ(ui.asked.size(), 0u) << "no information box";
}

TEST_F(WindowsTest, TheArchiveWindowShowsARowPerRecord) {
  SwitchScope designer(1);
  auto* m = AddMonitor<TArchiveMonitor>(kArchiveMonitorSub, "Arch", {1, 3, 6});
  pump->Flow = 1.25f;
  Begin();
  h.Scan(250);
  pump->Total = 9;
  pump->Run = 1;
  h.Scan();
  RunPosted();
  auto* w = dynamic_cast<TArchMonitorForm*>(FindMonitorForm(m->Window));
  ASSERT_NE(w, nullptr);
  w->resize(480, 160);
  w->show();
  // Two scans give two record rows. The three refs plus the time column give four columns: time,
  // Run (field 1), Flow (field 3) and Total (field 6).
  ASSERT_EQ(w->View()->Model()->rowCount(), 2);
  ASSERT_EQ(w->View()->Model()->columnCount(), 4);
  EXPECT_EQ(Utf(w->View()->Model()->headerData(1, Qt::Horizontal, Qt::DisplayRole).toString()), "Pump1.Run");
  EXPECT_EQ(Cell(w->View(), 0, 0), "00:00:00.000");
  EXPECT_EQ(Cell(w->View(), 1, 0), "00:00:02.510");
  EXPECT_EQ(Cell(w->View(), 0, 2), "1.250");
  EXPECT_EQ(Cell(w->View(), 1, 2), "") << "unchanged in its pass";
  EXPECT_EQ(Cell(w->View(), 1, 3), "9");
  Shot(w, "archive");
  // 25 hours counted in hundredths of a second prints as one o'clock, so the text wraps after 24
  // hours.
  EXPECT_EQ(ArchiveTimeText(25u * 3600 * 100), "01:00:00.000");
  EXPECT_EQ(ArchiveTimeText(0), "00:00:00.000");
}

TEST_F(WindowsTest, TheListWindowAppendsTheLinesItIsHanded) {
  SwitchScope designer(1);
  auto* m = AddMonitor<TListMonitor>(kListMonitorSub, "List", {1, 6});
  Begin();
  pump->Run = 1;
  h.Scan();
  RunPosted();
  auto* w = dynamic_cast<TListMonitorForm*>(FindMonitorForm(m->Window));
  ASSERT_NE(w, nullptr);
  w->resize(420, 160);
  w->show();
  // The first pass lists every ref with its comment in brackets. Later passes list only refs whose
  // value changed, which is why only Run follows the second Time line.
  EXPECT_EQ(Utf(w->Memo()->toPlainText()),
            "Time=0.00\nK1.A1.Pump1.Run=FALSE (Работает)\nK1.A1.Pump1.Total=0 (Итог)\nTime=0.01\n"
            "K1.A1.Pump1.Run=TRUE (Работает)");
  Shot(w, "list");
  // Closing the window clears the block's handle; in the designer the next pass opens a new one.
  delete w;
  EXPECT_EQ(m->Window, 0u);
  pump->Total = 5;
  h.Scan();
  RunPosted();
  auto* again = dynamic_cast<TListMonitorForm*>(FindMonitorForm(m->Window));
  ASSERT_NE(again, nullptr);
  // The new window starts empty and shows only the third pass, where only Total changed.
  EXPECT_EQ(Utf(again->Memo()->toPlainText()), "Time=0.02\nK1.A1.Pump1.Total=5 (Итог)");
}

TEST_F(WindowsTest, ADockedWindowComesBackIntoItsHostAtItsPlace) {
  auto* a = AddMonitor<TTableMonitor>(kTableMonitorSub, "A", {1});
  auto* b = AddMonitor<TTableMonitor>(kTableMonitorSub, "B", {6});
  auto* c = AddMonitor<TTableMonitor>(kTableMonitorSub, "C", {2});
  Begin();
  TMonitorForm* wa = CreateMonitorWindow(MonitorWindowKind::Table, a, h.dev);
  TMonitorForm* wc = CreateMonitorWindow(MonitorWindowKind::Table, c, h.dev);
  TMonitorForm* wb = CreateMonitorWindow(MonitorWindowKind::Table, b, h.dev);
  // Docking C and then B gives pages A, C, B; the moveTab below makes it A, B, C.
  wc->DockInto(wa);
  wb->DockInto(wa);
  wa->show();
  EXPECT_TRUE(wa->PageControl()->tabBar()->isVisible());
  wa->PageControl()->tabBar()->moveTab(2, 1);  // B second
  wa->PageControl()->setCurrentIndex(1);
  EXPECT_EQ(wa->PageList(), (std::vector<std::string>{"K1.A1.A", "K1.A1.B", "K1.A1.C"}));
  Shot(wa, "docked");
  // B's placement records its host, and A's records its page order and active page; both are read
  // back below.
  wb->SavePlacement(ini);
  wa->SavePlacement(ini);
  delete wb;
  EXPECT_EQ(wa->PageList(), (std::vector<std::string>{"K1.A1.A", "K1.A1.C"}));
  // The new B reads its saved host and docks back into A.
  wb = CreateMonitorWindow(MonitorWindowKind::Table, b, h.dev);
  RunPosted();  // docking comes as message 3264
  EXPECT_EQ(wb->Host(), wa);
  // Restoring A's placement puts B back at index 1 and makes it the active page, undoing the
  // append at the end.
  wa->RestorePlacement(ini);
  EXPECT_EQ(wa->PageList(), (std::vector<std::string>{"K1.A1.A", "K1.A1.B", "K1.A1.C"}));
  EXPECT_EQ(wa->ActivePage(), "K1.A1.B");

  // A host that opens after the window that docks into it.
  delete wa;
  // Deleting the host undocks what it held instead of leaving a dangling host.
  EXPECT_EQ(wb->Host(), nullptr);
  ini.WriteString("MonitorForms\\K1.A1.B", "HostDockSite", "k1.a1.a");  // names match without case
  delete wb;
  wb = CreateMonitorWindow(MonitorWindowKind::Table, b, h.dev);
  // The saved host is not open yet, so B stays free until A appears.
  EXPECT_EQ(wb->Host(), nullptr);
  wa = CreateMonitorWindow(MonitorWindowKind::Table, a, h.dev);
  RunPosted();
  EXPECT_EQ(wb->Host(), wa);
}

TEST_F(WindowsTest, AddedFieldsFollowTheCurrentRowAndAreNeverListedTwice) {
  auto* m = AddMonitor<TTableMonitor>(kTableMonitorSub, "Mon", {1, 2});
  Begin();
  {
    // Each added field goes after the one added before it, so 6, 5 and 3 land in call order
    // between fields 1 and 2.
    TFieldAdder add(m, h.dev, 0);  // after row 1
    add.Add(pump, 6);
    add.Add(pump, 5);
    add.Add(pump, 3);
  }
  std::vector<int> fields;
  for (uint32_t r : m->Refs) fields.push_back(kolt::RefField(r));
  EXPECT_EQ(fields, (std::vector<int>{1, 6, 5, 3, 2}));
  TFieldAdder again(m, h.dev, 4);
  // Only fields not yet in the list are added. The rest are returned by name in field order for
  // the message below.
  again.AddByKinds(pump, 0x00FFFFFF);
  EXPECT_EQ(again.Added(), 2) << "Label and Bad";
  EXPECT_EQ(again.Skipped(), (std::vector<std::string>{"Run", "Fault", "Flow", "Count", "Total"}));
  EXPECT_EQ(SkippedFieldsText(again.Skipped(), pump),
            "Поля Run, Fault, Flow, Count, Total ФБ " + kolt::DescribeFB(pump) +
                " не добавлены потому, что они уже присутствуют в списке.");
}

TEST_F(WindowsTest, RowsDeletedHighestFirstAndTheListStopsAt255) {
  auto* m = AddMonitor<TArchiveMonitor>(kArchiveMonitorSub, "Arch", {1, 2, 3, 5, 6, 7});
  Begin();
  // Rows are removed highest first so the lower index still points at its row. From fields
  // 1,2,3,5,6,7, row 4 (field 6) goes, then row 1 (field 2), leaving 1,3,5,7.
  DeleteRows(m, h.dev, {4, 1});
  std::vector<int> fields;
  for (uint32_t r : m->Refs) fields.push_back(kolt::RefField(r));
  EXPECT_EQ(fields, (std::vector<int>{1, 3, 5, 7}));
  EXPECT_EQ(m->Columns, 4) << "the archive lost the two columns";
  // The inserted row holds an empty reference 0 at index 1.
  ASSERT_TRUE(InsertRow(m, h.dev, 1));
  EXPECT_EQ(m->RefCount(), 5);
  EXPECT_EQ(m->Refs[1], 0u);

  auto* big = AddMonitor<TTableMonitor>(kTableMonitorSub, "Big", {});
  // With 254 rows, one more add reaches 255, the limit. A second add throws, and inserting into
  // the full list returns false.
  SetRowCount(big, h.dev, 254);
  {
    TFieldAdder add(big, h.dev, 253);
    add.Add(pump, 1);
    EXPECT_THROW(add.Add(pump, 2), vante::EZul);
  }
  EXPECT_EQ(big->RefCount(), 255);
  // The last added ref is resolved to a value at once.
  EXPECT_NE(big->Watch[254].Value, nullptr) << "resolved";
  EXPECT_FALSE(InsertRow(big, h.dev, 0));
}

TEST_F(WindowsTest, WindowsFollowTheActiveProjectAndCloseOnALostLink) {
  auto* a = AddMonitor<TTableMonitor>(kTableMonitorSub, "A", {1});
  auto* b = AddMonitor<TListMonitor>(kListMonitorSub, "B", {1});
  Begin();
  TMonitorForm* wa = CreateMonitorWindow(MonitorWindowKind::Table, a, h.dev);
  TMonitorForm* wb = CreateMonitorWindow(MonitorWindowKind::List, b, h.dev);
  wb->DockInto(wa);
  wa->show();
  {
    kolt::TProject other;
    const kolt::ProjectScope scope(&other);
    // Monitor windows show only while their own project is active; they come back once the other
    // project's scope ends.
    UpdateMonitorFormsVisibility(true);
    EXPECT_FALSE(wa->isVisible()) << "another project is active";
  }
  UpdateMonitorFormsVisibility(true);
  EXPECT_TRUE(wa->isVisible());
  EXPECT_EQ(wb->Host(), wa);
  // A docked window stays hidden itself and shows as a page of its host.
  EXPECT_FALSE(wb->isVisible()) << "a docked window shows in its host only";

  ui.Expect(pel::MsgKind::Warning, "Окна мониторов будут закрыты по причине разрыва связи с сервером.");
  // Closing with false warns once, then closes every window and clears each block's handle.
  CloseMonitorFormsOnLostLink(ui, false);
  EXPECT_TRUE(MonitorForms().empty());
  EXPECT_EQ(a->Window, 0u);
  EXPECT_EQ(b->Window, 0u);
  EXPECT_EQ(ui.asked.size(), 1u) << "one warning for all windows";
  CreateMonitorWindow(MonitorWindowKind::Table, a, h.dev);
  // With true no warning is shown, but the windows are still closed.
  CloseMonitorFormsOnLostLink(ui, true);
  EXPECT_TRUE(MonitorForms().empty());
  EXPECT_EQ(ui.asked.size(), 1u) << "no warning while the program closes";
}

}  // namespace
}  // namespace blocks_test
