// The monitor windows' docking by the user (a dragged tab dropped on another window, the dock menu),
// the link watcher, the archive window's menu, a monitor watching a block of another controller, and a
// saved project whose monitors open their windows again after loading.
// KEST_MONITOR_SHOTS=<folder> saves a picture of each window there.
#include <gtest/gtest.h>

#include <QAction>
#include <QApplication>
#include <QContextMenuEvent>
#include <QDragEnterEvent>
#include <QDropEvent>
#include <QMenu>
#include <QMimeData>
#include <QTabBar>
#include <QTabWidget>
#include <QTimer>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <memory>
#include <string>
#include <vector>

#include "blocks/monitor/monitors.h"
#include "kolt/base/connectionnotify.h"
#include "kolt/block/fbstring.h"
#include "kolt/block/qvfbutil.h"
#include "kolt/files/qvprjfile.h"
#include "kolt/project/agr.h"
#include "kolt/project/device.h"
#include "kolt/project/qvproject.h"
#include "monitor_ui_fixture.h"
#include "ui/monitor/monitor_refs.h"
#include "ui/monitor/monitorforms.h"
#include "ui/pel/actions.h"
#include "ui/pel/csv.h"
#include "ui/pel/fakes.h"
#include "ui/pel/pagehelper.h"
#include "ui/pel/view/listgridview.h"
#include "ui/pel/view/tablistgridview.h"
#include "ui/props/qvgridconvert.h"
#include "ui/props/qvgridenum.h"
#include "vante/inistore.h"

namespace blocks_test {
namespace {

using namespace blocks;
using namespace monitorui;

// Drops a dragged tab of `page` onto `target` (or any mime data); answers whether the drop was taken.
bool DropMime(TMonitorForm* target, QMimeData* mime) {
  // The drop point is arbitrary inside the target. A drop event is sent only after the drag-enter
  // was accepted, as Qt itself does, so a refused enter already makes the answer false.
  const QPointF at(20, 20);
  QDragEnterEvent enter(at.toPoint(), Qt::MoveAction, mime, Qt::LeftButton, Qt::NoModifier);
  QApplication::sendEvent(target, &enter);
  if (!enter.isAccepted()) return false;
  QDropEvent drop(at, Qt::MoveAction, mime, Qt::LeftButton, Qt::NoModifier);
  QApplication::sendEvent(target, &drop);
  return drop.isAccepted();
}
bool DropPage(TMonitorForm* target, TMonitorForm* page) {
  // The mime data is owned here and outlives both events; DropMime only borrows it, so one page
  // can be tried against several targets without a leak.
  const std::unique_ptr<QMimeData> mime(TMonitorForm::DockMimeData(page));
  return DropMime(target, mime.get());
}

// Separators come out as "-" so an expected list can spell the whole layout, dividers included.
// Utf turns each QString caption into std::string for comparison with the literals below.
std::vector<std::string> Captions(QMenu* menu) {
  std::vector<std::string> out;
  for (QAction* a : menu->actions()) out.push_back(a->isSeparator() ? "-" : Utf(a->text()));
  return out;
}

// The match is exact, '&' mnemonic markers included, which is why the archive test looks for
// "Показывать как &HEX". A missing caption gives nullptr, and callers that dereference the result
// assume the item exists.
QAction* Item(QMenu* menu, const std::string& caption) {
  for (QAction* a : menu->actions())
    if (Utf(a->text()) == caption) return a;
  return nullptr;
}

class DockingTest : public MonitorWindowTest {
protected:
  // Scans, serves what was posted and shows the window `m` opened (nullptr when it opened none).
  template <class Form, class Monitor>
  Form* ScannedWindow(Monitor* m, int width, int height) {
    // The scan is what makes the monitor ask for its window. RunPosted serves that request, so the
    // form exists before it is looked up by the monitor's Window handle.
    h.Scan();
    RunPosted();
    // dynamic_cast gives nullptr both when no window opened and when the window is of another
    // kind, and each caller's ASSERT_NE catches either case.
    auto* w = dynamic_cast<Form*>(FindMonitorForm(m->Window));
    if (w) {
      // A fixed size gives every screenshot and column layout a known geometry.
      w->resize(width, height);
      w->show();
    }
    return w;
  }
  // Controller 2 ("K2") with aggregate "A1" and pump "Far", added before the project starts.
  TPumpFB* AddFarController() {
    using namespace kolt;
    // The controller is created without a parent and is added to the project only at the end,
    // after its aggregate and pump are in place.
    auto* dev2 = static_cast<TDevice*>(CreateFbByType(nullptr, PackRef(0, 2, 0), catController, 0, 0));
    dev2->Name = "K2";
    dev2->Flags |= fbOnlySU;
    auto* agr2 = static_cast<TAgr*>(CreateFbByType(dev2, PackRef(1, 0, 0), catAggregate, 1, 0));
    agr2->Name = "A1";
    dev2->PutAgr(agr2);
    agr2->InitFields();
    agr2->GrowTo(1);
    auto* far =
        static_cast<TPumpFB*>(CreateFbByType(dev2, PackRef(1, 1, 0), TPumpFB::kBase, TPumpFB::kSub, 0));
    far->Name = "Far";
    agr2->PutFB(far);
    far->InitFields();
    h.prj.AddDevice(dev2);
    return far;
  }
};

TEST_F(DockingTest, ADroppedTabDocksItsWindowAndTheMenuDocksAndUndocks) {
  // Four monitors of three kinds give four distinct captions, K1.A1.A to K1.A1.D, for the page
  // lists and the dock submenu.
  auto* a = AddMonitor<TTableMonitor>(kTableMonitorSub, "A", {1});
  auto* b = AddMonitor<TArchiveMonitor>(kArchiveMonitorSub, "B", {6});
  auto* c = AddMonitor<TListMonitor>(kListMonitorSub, "C", {2});
  auto* d = AddMonitor<TTableMonitor>(kTableMonitorSub, "D", {3});
  Begin();
  TMonitorForm* wa = CreateMonitorWindow(MonitorWindowKind::Table, a, h.dev);
  TMonitorForm* wb = CreateMonitorWindow(MonitorWindowKind::Archive, b, h.dev);
  TMonitorForm* wc = CreateMonitorWindow(MonitorWindowKind::List, c, h.dev);
  TMonitorForm* wd = CreateMonitorWindow(MonitorWindowKind::Table, d, h.dev);
  // All four are shown first, because the dock submenu offers only windows shown on their own, and
  // hiding is what docking does to a guest.
  for (TMonitorForm* w : {wa, wb, wc, wd}) w->show();

  {
    // A drag from another process of the program names a handle that means nothing here.
    const std::unique_ptr<QMimeData> mime(TMonitorForm::DockMimeData(wb));
    mime->setData("application/x-kest-monitor-page", "1:" + QByteArray::number(wb->Handle()));
    EXPECT_FALSE(DropMime(wa, mime.get()));
    // Once the page format is removed, only text is left, and it must not be taken as a page even
    // though it reads like a caption.
    mime->setText("K1.A1.B");
    mime->removeFormat("application/x-kest-monitor-page");
    EXPECT_FALSE(DropMime(wa, mime.get())) << "plain text";
  }
  EXPECT_FALSE(DropPage(wa, wa)) << "a window onto itself";
  ASSERT_TRUE(DropPage(wa, wb));
  EXPECT_EQ(wb->Host(), wa);
  // A docked guest hides its own window and lives on as a page of the host, whose tab bar becomes
  // visible once it holds a second page.
  EXPECT_FALSE(wb->isVisible());
  EXPECT_TRUE(wa->PageControl()->tabBar()->isVisible());
  EXPECT_EQ(wa->ActivePage(), "K1.A1.B") << "the dropped page is shown";
  // PageOwner maps a tab index back to the form that owns it. Index 0 is A's own page, so B's page
  // is at index 1.
  EXPECT_EQ(wa->PageOwner(1), wb);
  EXPECT_FALSE(DropPage(wa, wb)) << "already there";

  // The menu of C's window offers the windows shown on their own, not B inside A.
  QMenu menu;
  wc->AddDockMenu(&menu);
  // Emitting aboutToShow runs the handler that fills the submenu and sets the enabled states,
  // without opening a popup.
  emit menu.aboutToShow();
  EXPECT_EQ(Captions(&menu), (std::vector<std::string>{"Пристыковать к", "Отстыковать"}));
  QMenu* to = Item(&menu, "Пристыковать к")->menu();
  // C itself and B, which is now a guest of A, are left out; only A and D, which float, are
  // offered.
  EXPECT_EQ(Captions(to), (std::vector<std::string>{"K1.A1.A", "K1.A1.D"}));
  // C is not docked anywhere yet, so its undock item is disabled.
  EXPECT_FALSE(Item(&menu, "Отстыковать")->isEnabled());
  // The submenu entry docks C into A, and C's page goes after B's.
  Item(to, "K1.A1.A")->trigger();
  EXPECT_EQ(wc->Host(), wa);
  EXPECT_EQ(wa->PageList(), (std::vector<std::string>{"K1.A1.A", "K1.A1.B", "K1.A1.C"}));
  wa->resize(520, 200);
  Shot(wa, "docked-by-user");

  // The menu of a tab is that of the window whose page it is.
  {
    QTabBar* bar = wa->PageControl()->tabBar();
    std::vector<std::string> shown;
    // The tab's context menu runs in its own event loop, so it is inspected from a zero-delay
    // timer that fires inside that loop. Closing the popup is what lets sendEvent return.
    QTimer::singleShot(0, [&shown] {
      if (auto* popup = qobject_cast<QMenu*>(QApplication::activePopupWidget())) {
        emit popup->aboutToShow();
        shown = Captions(popup);
        // The undock item's enabled state is appended as "+" or "0", so one comparison checks both
        // the captions and that state.
        if (QAction* undock = Item(popup, "Отстыковать")) shown.push_back(undock->isEnabled() ? "+" : "0");
        popup->close();
      }
    });
    // The event is aimed at tab 1, B's page, so the menu built is B's. B is docked, so its undock
    // item is enabled.
    const QPoint at = bar->tabRect(1).center();
    QContextMenuEvent menuEvent(QContextMenuEvent::Mouse, at, bar->mapToGlobal(at));
    QApplication::sendEvent(bar, &menuEvent);
    EXPECT_EQ(shown, (std::vector<std::string>{"Пристыковать к", "Отстыковать", "+"}))
        << "B's tab: B undocks";
  }
  Shot(wa, "docked-three");

  // A host that docks elsewhere takes its pages along; a dock into a guest goes to its host.
  ASSERT_TRUE(DropPage(wd, wa));
  for (TMonitorForm* w : {wa, wb, wc}) EXPECT_EQ(w->Host(), wd);
  EXPECT_EQ(wd->PageList(), (std::vector<std::string>{"K1.A1.D", "K1.A1.B", "K1.A1.C", "K1.A1.A"}));
  EXPECT_FALSE(wa->PageControl()->tabBar()->isVisible()) << "A hosts nobody now";

  // Undocking from the menu floats the window again; a lone host hides its tab.
  emit menu.aboutToShow();
  EXPECT_TRUE(Item(&menu, "Отстыковать")->isEnabled());
  Item(&menu, "Отстыковать")->trigger();
  EXPECT_EQ(wc->Host(), nullptr);
  EXPECT_TRUE(wc->isVisible());
  // DockInto(nullptr) undocks without the menu. Once every guest has left, D holds only its own
  // page and its tab bar hides.
  for (TMonitorForm* w : {wa, wb}) w->DockInto(nullptr);
  EXPECT_FALSE(wd->PageControl()->tabBar()->isVisible());

  // Closing a host floats its guests on the next loop turn.
  wb->DockInto(wd);
  // Deleting the host clears the guest's Host at once, but B is shown again only when the event
  // loop next runs.
  delete wd;
  EXPECT_EQ(wb->Host(), nullptr);
  QApplication::processEvents();
  EXPECT_TRUE(wb->isVisible());
}

TEST_F(DockingTest, AUserDockForgetsTheSavedPageOrderThatARestoreApplies) {
  auto* a = AddMonitor<TTableMonitor>(kTableMonitorSub, "A", {1});
  auto* b = AddMonitor<TTableMonitor>(kTableMonitorSub, "B", {6});
  auto* c = AddMonitor<TTableMonitor>(kTableMonitorSub, "C", {2});
  Begin();
  // The saved order writes C's caption in lower case and names a window that does not exist. The
  // restore should match case-insensitively and drop the unknown entry, giving C, A, B.
  const std::vector<std::string> saved{"k1.a1.c", "K1.A1.Gone", "K1.A1.A", "K1.A1.B"};
  pel::WriteStringsToIni(ini, "MonitorForms\\K1.A1.A", "PageList", &saved);
  ini.WriteString("MonitorForms\\K1.A1.A", "ActivePage", "K1.A1.A");
  // B and C both record A as their host, so each should dock as soon as A exists.
  for (const char* guest : {"MonitorForms\\K1.A1.B", "MonitorForms\\K1.A1.C"})
    ini.WriteString(guest, "HostDockSite", "K1.A1.A");

  TMonitorForm* wb = CreateMonitorWindow(MonitorWindowKind::Table, b, h.dev);
  TMonitorForm* wc = CreateMonitorWindow(MonitorWindowKind::Table, c, h.dev);
  // While A is missing, creating B and C posts nothing; the dock request appears only once the
  // host is created.
  EXPECT_TRUE(posted.empty()) << "nothing to dock into yet";
  TMonitorForm* wa = CreateMonitorWindow(MonitorWindowKind::Table, a, h.dev);
  EXPECT_EQ(wb->Host(), nullptr) << "docking waits for message 3264";
  // DockPending stays set between the post and its delivery, and it is cleared once the dock is
  // done.
  EXPECT_TRUE(wb->DockPending());
  RunPosted();
  EXPECT_EQ(wb->Host(), wa);
  EXPECT_EQ(wc->Host(), wa);
  EXPECT_FALSE(wb->DockPending());
  EXPECT_EQ(wa->PageList(), (std::vector<std::string>{"K1.A1.C", "K1.A1.A", "K1.A1.B"}))
      << "the saved order, matched without case, a missing caption dropped";
  EXPECT_EQ(wa->ActivePage(), "K1.A1.A");

  // A user's drop puts the page last and keeps no saved order.
  wb->DockInto(nullptr);
  // B leaves and is dropped back. A user drop puts the page last, and B was already last, so the
  // list does not change.
  ASSERT_TRUE(DropPage(wa, wb));
  EXPECT_EQ(wa->PageList(), (std::vector<std::string>{"K1.A1.C", "K1.A1.A", "K1.A1.B"}));
  wc->DockInto(nullptr);
  wc->DockInto(wa);
  // A dock done outside the restore also appends: C now goes after B, which shows that the saved
  // order no longer applies.
  EXPECT_EQ(wa->PageList(), (std::vector<std::string>{"K1.A1.A", "K1.A1.B", "K1.A1.C"}));

  // A dock message whose host has gone leaves the window on its own.
  wc->DockInto(nullptr);
  // The handle is kept before A is deleted, so a dock message that names a host which is gone can
  // be replayed.
  const TMonitorHandle gone = wa->Handle();
  delete wa;
  wc->DockByMessage(gone);
  EXPECT_EQ(wc->Host(), nullptr);
}

TEST_F(DockingTest, OneWindowWatchesTheLinkAndALostLinkClosesAllOnce) {
  auto* a = AddMonitor<TTableMonitor>(kTableMonitorSub, "A", {1});
  auto* b = AddMonitor<TListMonitor>(kListMonitorSub, "B", {1});
  Begin();
  // The count is taken as a baseline because the fixture may already hold subscriptions of its
  // own.
  const int before = kolt::TagsNotifyCount();
  TMonitorForm* wa = CreateMonitorWindow(MonitorWindowKind::Table, a, h.dev);
  TMonitorForm* wb = CreateMonitorWindow(MonitorWindowKind::List, b, h.dev);
  // The first window created becomes the single watcher of the link.
  EXPECT_EQ(MonitorLinkWatcher(), wa);
  EXPECT_EQ(kolt::TagsNotifyCount(), before + 1) << "one subscription for all windows";
  delete wa;
  // Deleting the watcher hands the role to a window that remains, with no new subscription, so the
  // count stays at one above the baseline.
  EXPECT_EQ(MonitorLinkWatcher(), wb) << "the next window takes over";
  EXPECT_EQ(kolt::TagsNotifyCount(), before + 1);
  wa = CreateMonitorWindow(MonitorWindowKind::Table, a, h.dev);

  // A link being made posts nothing that closes windows; processEvents serves anything that was
  // posted before the count is checked.
  kolt::AttachTags();
  QApplication::processEvents();
  EXPECT_EQ(MonitorForms().size(), 2u) << "a link made closes nothing";
  // The scripted answer must match the warning exactly; a mismatch or a second warning would show
  // up in ui.asked.
  ui.Expect(pel::MsgKind::Warning, "Окна мониторов будут закрыты по причине разрыва связи с сервером.");
  kolt::DetachTags();
  kolt::DetachTags();  // announced twice before the window thread runs
  EXPECT_EQ(MonitorForms().size(), 2u) << "the announcing thread only posts";
  QApplication::processEvents();
  // Both posted notices are served here, yet every window closes and the warning appears once.
  EXPECT_TRUE(MonitorForms().empty());
  EXPECT_EQ(ui.asked.size(), 1u) << "one warning";
  ASSERT_EQ(ui.askOptions.size(), 1u);
  EXPECT_EQ(ui.askOptions[0].title, "Предупреждение");
  // With no windows left, the watcher is cleared and its subscription is released, which brings
  // the count back to the baseline.
  EXPECT_EQ(MonitorLinkWatcher(), nullptr);
  EXPECT_EQ(kolt::TagsNotifyCount(), before);
}

TEST_F(DockingTest, TheArchiveMenuSwitchesDisplayShowsFieldPropsAndCopiesRecords) {
  SwitchScope designer(1);
  auto* m = AddMonitor<TArchiveMonitor>(kArchiveMonitorSub, "Arch", {1, 3, 6});
  Begin();
  // A Total of 255 prints differently in decimal and in hexadecimal, so switching display visibly
  // changes the cell.
  pump->Total = 255;
  auto* w = ScannedWindow<TArchMonitorForm>(m, 480, 160);
  ASSERT_NE(w, nullptr);
  QMenu* menu = w->PopupMenu();
  ASSERT_NE(menu, nullptr);
  EXPECT_EQ(Captions(menu),
            (std::vector<std::string>{"Показывать как &HEX", "Показывать как Ident", "Свойства поля", "-",
                                      "Cкопировать в клипбоард", "Cкопировать в файл", "Cкопировать в Excel",
                                      "-", "Пристыковать к", "Отстыковать"}));
  EXPECT_EQ(Item(menu, "Показывать как &HEX")->shortcut(), QKeySequence(QStringLiteral("Alt+H")));
  EXPECT_EQ(Item(menu, "Свойства поля")->shortcut(), QKeySequence(QStringLiteral("Alt+P")));

  ASSERT_EQ(Cell(w->View(), 1, 3), "255");
  Item(menu, "Показывать как &HEX")->trigger();
  // HexDisplay and IdentDisplay are global switches from props. The second trigger turns
  // hexadecimal off again before Ident is tested.
  EXPECT_EQ(props::HexDisplay, 1);
  emit menu->aboutToShow();
  // Check states are refreshed in aboutToShow, so the signal is emitted before isChecked is read.
  EXPECT_TRUE(Item(menu, "Показывать как &HEX")->isChecked());
  EXPECT_NE(Cell(w->View(), 1, 3), "255") << "shown in hexadecimal";
  Item(menu, "Показывать как &HEX")->trigger();
  Item(menu, "Показывать как Ident")->trigger();
  EXPECT_EQ(props::IdentDisplay, 1);

  // The value table is offered for Boolean, byte and integer fields only.
  struct Case {
    int column;
    bool offered;
  };
  for (const Case& c : {Case{0, false}, Case{1, true}, Case{2, false}, Case{3, true}}) {
    // Moving the current cell changes the column that the field-properties item refers to, and
    // aboutToShow then re-evaluates the item.
    w->Grid().GoToCell(0, c.column);
    EXPECT_EQ(w->CurrentColumn(), c.column);
    emit menu->aboutToShow();
    EXPECT_EQ(Item(menu, "Свойства поля")->isEnabled(), c.offered) << "column " << c.column;
  }

  // The copy carries a header with the time caption and the field names, besides the values.
  Item(menu, "Cкопировать в клипбоард")->trigger();
  ASSERT_EQ(ui.clipboard.size(), 1u);
  EXPECT_NE(ui.clipboard[0].find("Время"), std::string::npos) << ui.clipboard[0];
  EXPECT_NE(ui.clipboard[0].find("Pump1.Total"), std::string::npos) << ui.clipboard[0];
  const std::string file = (dir / "rows.csv").string();
  // The queued answer stands in for the file dialog, so the copy writes to rows.csv in the test
  // folder.
  ui.fileAnswers.push_back(pel::FileChoice{file, 1});
  Item(menu, "Cкопировать в файл")->trigger();
  // The file is read back as raw bytes; the check only needs the recorded value 255 somewhere in
  // it.
  std::ifstream in(file, std::ios::binary);
  const std::string bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  EXPECT_NE(bytes.find("255"), std::string::npos) << bytes;
  EXPECT_TRUE(ui.errors.empty());
  Shot(w, "archive-menu");
  emit menu->aboutToShow();
  menu->adjustSize();
  Shot(menu, "archive-popup");
}

TEST_F(DockingTest, TheArchiveWindowIsSortedByTimeAndKeepsItsGridSettingsForTheNextWindow) {
  pel::TActionModule module;
  module.SettingsMask = pel::gsWidths | pel::gsSort;  // the program keeps sort orders too
  SwitchScope designer(1);
  auto* m = AddMonitor<TArchiveMonitor>(kArchiveMonitorSub, "Arch", {1, 3, 6});
  Begin();
  // Each pass records Total before it changes, so the three records hold 0, 7 and 8 in time order.
  for (int total : {7, 8}) {
    h.Scan(100);
    pump->Total = static_cast<decltype(pump->Total)>(total);
  }
  h.Scan();
  RunPosted();
  auto* w = dynamic_cast<TArchMonitorForm*>(FindMonitorForm(m->Window));
  ASSERT_NE(w, nullptr);
  pel::TListGrid& g = w->Grid();
  pel::TColumnData* time = g.FindColumn("Time");
  ASSERT_NE(time, nullptr);
  // The archive starts sorted by the time column, in ascending order.
  EXPECT_EQ(g.InitialSortColumn(), time);
  EXPECT_EQ(g.SortColumn(), time);
  EXPECT_TRUE(time->Ascending());
  // The settings section is named after the monitor's full name, the same section that the window
  // placement uses.
  EXPECT_EQ(w->PageHelper().SettingsSection(), "MonitorForms\\K1.A1.Arch");
  EXPECT_EQ(w->PageHelper().MarkSaveSubdir, "Мониторы");
  w->resize(480, 160);
  w->show();
  // The lambda captures w by reference, so after w is reassigned below it reads the new window's
  // rows.
  auto column = [&](int col) {
    std::vector<std::string> out;
    for (int row = 0; row < w->View()->Model()->rowCount(); ++row) out.push_back(Cell(w->View(), row, col));
    return out;
  };
  const std::vector<std::string> times{"00:00:00.000", "00:00:01.010", "00:00:02.010"};
  ASSERT_EQ(column(0), times);
  EXPECT_EQ(column(3), (std::vector<std::string>{"0", "7", "8"}));

  // Sorted by a value column and back: the records come in time order again; descending reverses them.
  g.SetSort(g.FindColumn("Pump1.Total")->Index(), false);
  EXPECT_EQ(column(3), (std::vector<std::string>{"8", "7", "0"}));
  g.SetSort(time->Index(), true);
  EXPECT_EQ(column(0), times);
  g.SetSort(time->Index(), false);
  EXPECT_EQ(column(0), (std::vector<std::string>{"00:00:02.010", "00:00:01.010", "00:00:00.000"}));
  const int totalCol = g.FindColumn("Pump1.Total")->GridCol();
  // The Total column's new width and the descending time sort are what must survive deleting the
  // window.
  g.SetColWidth(totalCol, 123);
  Shot(w, "archive-sorted");
  // Deleting the window stores its grid settings; the block's next window reads them back.
  delete w;
  ASSERT_EQ(FindMonitorForm(m->Window), nullptr);

  // The block's next window shows the records as the last one left them.
  w = ScannedWindow<TArchMonitorForm>(m, 480, 160);
  ASSERT_NE(w, nullptr);
  QApplication::processEvents();
  EXPECT_EQ(w->Grid().SortColumn(), w->Grid().FindColumn("Time"));
  EXPECT_FALSE(w->Grid().SortColumn()->Ascending());
  EXPECT_EQ(column(0), (std::vector<std::string>{"00:00:02.010", "00:00:01.010", "00:00:00.000"}));
  EXPECT_EQ(w->Grid().ColWidth(totalCol), 123);
  EXPECT_EQ(w->Grid().ColWidth(w->Grid().FindColumn("Pump1.Run")->GridCol()), 90) << "the others as made";
  EXPECT_TRUE(ui.errors.empty());
}

TEST_F(DockingTest, AMonitorWatchesABlockOfAnotherControllerByItsGlobalId) {
  SwitchScope designer(1);
  TPumpFB* far = AddFarController();
  auto* m = AddMonitor<TTableMonitor>(kTableMonitorSub, "Table", {1});
  Begin();
  {
    // The adder lives in its own braces, and the references are checked only after it has gone.
    TFieldAdder add(m, h.dev, 0);
    // Field 3, Flow, of each pump: one pump on the other controller, one on the window's own.
    add.Add(far, 3);
    add.Add(pump, 3);
  }
  ASSERT_EQ(m->RefCount(), 3);
  // The far field is packed as kRefByGlobalId with the block's GlobalId, not by its position in
  // this controller.
  EXPECT_EQ(m->Refs[1], kolt::PackRef(kolt::kRefByGlobalId, far->GlobalId, 3));
  EXPECT_EQ(m->Refs[2], ControlHarness::FieldRef(pump, 3)) << "a block of its own controller stays local";
  EXPECT_EQ(m->Watch[1].Value, &far->Flow) << "resolved across controllers";
  far->Flow = 7.25f;
  auto* w = ScannedWindow<TGUIMonitorForm>(m, 560, 150);
  ASSERT_NE(w, nullptr);
  // A foreign field is named with its controller prefix; the local pump in row 2 appears as plain
  // Pump1.Flow.
  EXPECT_EQ(Cell(w->View(), 1, 1), "K2.A1.Far.Flow");
  // 7.25f is shown with three decimals.
  EXPECT_EQ(Cell(w->View(), 1, 2), "7.250");
  EXPECT_EQ(Cell(w->View(), 2, 1), "Pump1.Flow");
  Shot(w, "table-far");
  // Adding the same far field again is refused by its address.
  TFieldAdder again(m, h.dev, 2);
  again.Add(far, 3);
  // The second adder refuses the far Flow because its packed address is already listed, and it
  // reports the field by name.
  EXPECT_EQ(again.Skipped(), (std::vector<std::string>{"Flow"}));
}

TEST_F(DockingTest, ASavedProjectWithMonitorsOpensItsWindowsAgainAfterLoading) {
  SwitchScope designer(1);
  TPumpFB* far = AddFarController();
  auto* table = AddMonitor<TTableMonitor>(kTableMonitorSub, "Table", {1, 3, 4});
  // Ref is 1-based: this replaces the third row, Refs[2], with field 6 of the far pump, which the
  // loaded project resolves further down.
  table->Ref(3) = kolt::PackRef(kolt::kRefByGlobalId, far->GlobalId, 6);
  auto* list = AddMonitor<TListMonitor>(kListMonitorSub, "List", {6});
  // A Cyrillic log name checks that non-ASCII text survives saving and loading.
  SetLogName(list, "журнал.log");
  auto* arch = AddMonitor<TArchiveMonitor>(kArchiveMonitorSub, "Arch", {3, 6});
  Begin();
  RunPosted();
  TMonitorForm* wt = FindMonitorForm(table->Window);
  TMonitorForm* wl = FindMonitorForm(list->Window);
  ASSERT_TRUE(wt && wl && FindMonitorForm(arch->Window));
  // The list is docked into the table, and every placement is written to the ini before the
  // project file is saved, so the loaded project's windows can dock again.
  wl->DockInto(wt);
  for (TMonitorForm* w : MonitorForms()) w->SavePlacement(ini);
  const std::vector<uint32_t> tableRefs = table->Refs, archRefs = arch->Refs;
  kolt::SaveProjectFile(h.prj, h.prj.FileName);
  for (TMonitorForm* w : MonitorForms()) delete w;

  kolt::TProject loaded;
  {
    // Every use of the loaded project stays inside this scope, including deleting its windows and
    // Clear.
    const kolt::ProjectScope scope(&loaded);
    kolt::LoadProjectFile(loaded, h.prj.FileName);
    // InitRefs runs after loading, before references are resolved; the raw reference words are
    // compared with those saved.
    loaded.InitRefs();
    auto* t2 = dynamic_cast<TTableMonitor*>(loaded.FindFBByName("K1.A1.Table"));
    auto* l2 = dynamic_cast<TListMonitor*>(loaded.FindFBByName("K1.A1.List"));
    auto* a2 = dynamic_cast<TArchiveMonitor*>(loaded.FindFBByName("K1.A1.Arch"));
    ASSERT_TRUE(t2 && l2 && a2);
    EXPECT_EQ(t2->Refs, tableRefs);
    EXPECT_EQ(a2->Refs, archRefs);
    EXPECT_EQ(std::string(kolt::StrView(l2->LogFileName)), std::string(kolt::StrView(list->LogFileName)));
    // For a global-id reference, RefPos gives the GlobalId, which finds the far pump in the loaded
    // project.
    kolt::TFB* far2 = loaded.FindFBByGlobalId(kolt::RefPos(t2->Refs[2]));
    ASSERT_NE(far2, nullptr);
    EXPECT_EQ(loaded.GetFullFBName(far2), "K2.A1.Far");
    static_cast<TPumpFB*>(far2)->Total = 77;

    TMonitorForm* wt2 = CreateMonitorWindow(MonitorWindowKind::Table, t2, loaded.Devices[1]);
    TMonitorForm* wl2 = CreateMonitorWindow(MonitorWindowKind::List, l2, loaded.Devices[1]);
    RunPosted();
    EXPECT_EQ(wl2->Host(), wt2) << "the saved docking holds for the loaded project";
    auto* grid = dynamic_cast<TGUIMonitorForm*>(wt2);
    ASSERT_NE(grid, nullptr);
    ASSERT_EQ(grid->View()->Model()->rowCount(), 3);
    EXPECT_EQ(Cell(grid->View(), 1, 1), "Pump1.Flow");
    // The third row is the far pump's Total, named with its controller, and it shows the 77 set on
    // the loaded block.
    EXPECT_EQ(Cell(grid->View(), 2, 1), "K2.A1.Far.Total");
    EXPECT_EQ(Cell(grid->View(), 2, 2), "77");
    wt2->resize(560, 170);
    wt2->show();
    Shot(wt2, "table-loaded");
    for (TMonitorForm* w : MonitorForms()) delete w;
    loaded.Clear();
  }
}

}  // namespace
}  // namespace blocks_test
