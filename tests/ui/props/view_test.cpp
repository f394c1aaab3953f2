// The Qt windows of the block user interface on the offscreen platform; each is also grabbed to a PNG
// (KEST_SCREENSHOT_DIR, or the test's temporary folder) to be looked at.
#include <gtest/gtest.h>

#include <QApplication>
#include <QComboBox>
#include <QKeyEvent>
#include <QPlainTextEdit>
#include <QPointer>
#include <QPushButton>
#include <QTimer>
#include <QTreeView>
#include <thread>

#include "kolt/project/project_lock.h"
#include "propsfixture.h"
#include "ui/pel/qtfixture.h"
#include "ui/props/view/qvcheckform.h"
#include "ui/props/view/qvformutil.h"
#include "ui/props/view/qvtreeview.h"
#include "ui/props/view/windowthread.h"
#include "vante/codepage.h"
#include "vante/inistore.h"
#include "vante/winsys.h"

namespace propstest {
namespace {

using peltest::Q;
using peltest::U;

// Runs `inside` once a modal window is open (the code under test may serve events before it opens one).
void WhenModal(std::function<void(QWidget*)> inside) {
  // The timer belongs to the application object, so it outlives this call and fires only while
  // some event loop runs; the caller must make the call that opens the modal window right after
  // arming it, and that window's own loop then serves the ticks.
  auto* poll = new QTimer(qApp);
  // The tick counter sits in a shared_ptr so that every copy of the lambda counts the same ticks;
  // 200 ticks at 5 ms give the window about a second to appear.
  auto tries = std::make_shared<int>(0);
  QObject::connect(poll, &QTimer::timeout, [poll, inside, tries] {
    QWidget* modal = QApplication::activeModalWidget();
    // With no modal window yet, the tick is skipped until the 200th, which falls through to the
    // failing check below.
    if (!modal && ++*tries < 200) return;
    // The timer is stopped before the callback runs, so a nested event loop inside `inside` cannot
    // fire it a second time; deleteLater is used because this code runs inside the timer's own
    // signal.
    poll->stop();
    poll->deleteLater();
    // ASSERT only leaves this lambda: the failure is recorded and the test that armed the timer
    // carries on.
    ASSERT_NE(modal, nullptr) << "no modal window opened";
    inside(modal);
  });
  poll->start(5);
}

// Fixture for windows that talk to the user: the application object exists before any widget, and
// for each test the fixture's fake ui serves as the default UI services, so beeps, boxes,
// clipboard and file dialogs land in ui's records for the checks.
class View : public PropsProject {
protected:
  View() { peltest::App(); }  // before any widget of a derived fixture
  void SetUp() override {
    PropsProject::SetUp();
    pel::SetDefaultUiServices(&ui);
  }
  void TearDown() override {
    // Cleared before the base teardown, so no default services point at ui once the fixture's
    // objects go away.
    pel::SetDefaultUiServices(nullptr);
    PropsProject::TearDown();
  }
};

// Project with two cell blocks B1 and B2 and one reference block R1, shown in a tree form; b1 is
// kept so a test can name the type group it falls into.
class TreeForm : public View {
protected:
  void SetUp() override {
    View::SetUp();
    b1 = AddBlock(1, "B1");
    AddBlock(2, "B2");
    AddBlock<TRefFB>(3, "R1");
  }
  // Finds the child of `parent` whose first-column text equals `text` (compared as UTF-8), or
  // returns an invalid index; an invalid parent means the top level.
  QModelIndex Find(const QModelIndex& parent, const std::string& text) {
    auto* model = form.Model();
    // The model reads children lazily, so without fetchMore rowCount would still be 0 for a node
    // that has not been opened.
    if (model->canFetchMore(parent)) model->fetchMore(parent);
    for (int r = 0; r < model->rowCount(parent); ++r) {
      const QModelIndex i = model->index(r, 0, parent);
      if (U(i.data().toString()) == text) return i;
    }
    return {};
  }
  TCellFB* b1 = nullptr;
  props::TTreeViewForm form;
};

TEST_F(TreeForm, ShowsTheTreeAndExpandsLazily) {
  form.Setup({13, "", "Значение", 0, 0, 0, nullptr});
  form.Tree.CurrentDevice = dev;
  // Grouping 2 lists the blocks directly under their controller (see
  // GroupingIsRememberedAndCompatibleWidens), so B1 and B2 are found right under A1.
  form.Grouping()->setCurrentIndex(2);
  form.ShowPath("K1.A1.B1.Mode");
  // The title is the caption given to Setup followed by a parenthesized description.
  EXPECT_EQ(U(form.windowTitle()), "Значение (Логические или числа)");
  // No compatibility filter was given to Setup, so there is nothing to widen and the button stays
  // hidden.
  EXPECT_FALSE(form.CompatButton()->isVisible());
  // The initial path is selected, its block expanded.
  EXPECT_EQ(form.GetSelectedPath(), "K1.A1.B1.Mode");
  const QModelIndex k1 = Find({}, "K1");
  const QModelIndex a1 = Find(k1, "A1");
  const QModelIndex b2 = Find(a1, "B2");
  ASSERT_TRUE(b2.isValid());
  EXPECT_TRUE(form.Model()->hasChildren(b2));
  EXPECT_EQ(form.Model()->rowCount(b2), 0);  // not read before it is opened
  // Opening the node makes the model fetch its children, so the row count becomes non-zero.
  form.TreeView()->expand(b2);
  EXPECT_GT(form.Model()->rowCount(b2), 0);
  const QModelIndex mode = Find(Find(a1, "B1"), "Mode");
  form.TreeView()->expand(mode);
  EXPECT_EQ(form.Model()->rowCount(mode), 3);
  form.TreeView()->setCurrentIndex(Find(mode, "Run"));
  // An item of a field is appended to the field's path after "!".
  EXPECT_EQ(form.GetSelectedPath(), "K1.A1.B1.Mode!Run");
  form.resize(409, 437);
  peltest::SaveShot(form, "tree_view_form");
}

TEST_F(TreeForm, ChoosingConfirmsOrToggles) {
  // Grouping 0 puts the blocks of each type under a group node named by that type, hence the
  // lookup through FBTypeNameOf(b1).
  form.Setup({6, "", "", 0, 0, 0, nullptr});
  form.Grouping()->setCurrentIndex(0);
  form.ShowPath("");
  const QModelIndex a1 = Find(Find({}, "K1"), "A1");
  const QModelIndex group = Find(a1, FBTypeNameOf(b1));
  ASSERT_TRUE(group.isValid());
  // A group toggles; a block is no choice for a field kind.
  const bool open = form.TreeView()->isExpanded(group);
  // Choosing a group only flips its expanded state and leaves the dialog open.
  form.Choose(group);
  EXPECT_NE(form.TreeView()->isExpanded(group), open);
  form.Choose(Find(group, "B1"));
  // 0 means the dialog was neither accepted nor rejected.
  EXPECT_EQ(form.result(), 0);
  // A field confirms: through OnChoose when set, else by closing with OK.
  int chosen = 0;
  form.OnChoose = [&](props::TTreeViewForm*) { ++chosen; };
  const QModelIndex flag = Find(Find(group, "B1"), "Flag");
  form.Choose(flag);
  EXPECT_EQ(chosen, 1);
  // With OnChoose cleared, Return on a field falls back to accepting the dialog.
  form.OnChoose = nullptr;
  form.TreeView()->setCurrentIndex(flag);
  QKeyEvent enter(QEvent::KeyPress, Qt::Key_Return, Qt::NoModifier);
  QApplication::sendEvent(form.TreeView(), &enter);
  EXPECT_EQ(form.result(), QDialog::Accepted);
  EXPECT_EQ(form.GetSelectedPath(), "K1.A1.B1.Flag");
}

TEST_F(TreeForm, GroupingIsRememberedAndCompatibleWidens) {
  // A category and a cell kind given to Setup narrow the tree to compatible blocks, so the
  // reference block R1 is left out and the compatibility button shows.
  form.Setup({6, "", "", catMiddleLevel, kCellSub, 0, nullptr});
  form.Grouping()->setCurrentIndex(0);
  form.ShowPath("");
  EXPECT_TRUE(form.CompatButton()->isVisible());
  EXPECT_FALSE(Find(Find(Find({}, "K1"), "A1"), "R1").isValid());
  peltest::SaveShot(form, "tree_view_form_by_type");
  // The click drops the filter: R1 appears and the button hides, as there is nothing left to
  // widen.
  form.CompatButton()->click();
  EXPECT_TRUE(Find(Find(Find({}, "K1"), "A1"), "R1").isValid());
  EXPECT_FALSE(form.CompatButton()->isVisible());
  form.Grouping()->setCurrentIndex(2);
  // The chosen grouping is written at once to the user store, and a new form (below) starts with
  // it.
  EXPECT_EQ(
      vante::OpenUserRegistryStore("Software\\Harnit\\QV")->ReadInteger("TreeViewForm", "cbCats.Tag", -1), 2);
  const QModelIndex a1 = Find(Find({}, "K1"), "A1");
  EXPECT_TRUE(Find(a1, "B1").isValid());  // no type groups any more
  props::TTreeViewForm next;
  EXPECT_EQ(next.Grouping()->currentIndex(), 2);
}

// A default TRefInfo has kind zero: the call only beeps once, returns false and leaves the path as
// it was.
TEST_F(View, KindZeroOnlyBeeps) {
  std::string path = "K1.A1";
  EXPECT_FALSE(props::ShowRefTree(path, TRefInfo{}));
  EXPECT_EQ(ui.beeps, 1);
  EXPECT_EQ(path, "K1.A1");
}

TEST_F(View, PickingThroughTheWindowKeepsTheReferenceOnCancel) {
  auto* fb = AddBlock<TRefFB>(1, "R1");
  uint32_t ref = PackRef(1, 7, 3);  // broken
  // Armed before the call, so the reject runs inside the dialog's own loop; a cancelled pick
  // returns false, keeps the reference and sets no DetailDevice.
  WhenModal([](QWidget* w) { static_cast<QDialog*>(w)->reject(); });
  EXPECT_FALSE(props::RefCellPickByTree(dev, ref, fb->RefInfoByIndex(1)));
  EXPECT_EQ(ref, PackRef(1, 7, 3));
  EXPECT_EQ(DetailDevice, nullptr);
  WhenModal([](QWidget* w) {
    auto* form = static_cast<props::TTreeViewForm*>(w);
    EXPECT_EQ(U(form->windowTitle()), "Вход (Логические)");
    // Selects the node of the first root, a controller, before accepting.
    form->TreeView()->setCurrentIndex(
        form->Model()->IndexOf(form->Tree.NodeOf(form->Tree.Roots()[0]->GlobalId)));
    form->accept();
  });
  EXPECT_TRUE(props::RefCellPickByTree(dev, ref, fb->RefInfoByIndex(1)));
  EXPECT_EQ(ref, 0u);  // a controller names no field
}

// ShowModalKeepOnTop copies the active window's stay-on-top hint onto the dialog only while it
// runs, then takes it off again.
TEST_F(View, ModalWindowsKeepTheActiveWindowOnTop) {
  QWidget top;
  top.setWindowFlag(Qt::WindowStaysOnTopHint, true);
  top.show();
  QApplication::setActiveWindow(&top);
  ASSERT_EQ(QApplication::activeWindow(), &top);
  QDialog form;
  bool onTopInside = false;
  // A zero-delay single shot runs inside the dialog's exec, so it sees the flags as they are while
  // the dialog is open.
  QTimer::singleShot(0, [&] {
    onTopInside = form.windowFlags() & Qt::WindowStaysOnTopHint;
    form.accept();
  });
  EXPECT_EQ(props::ShowModalKeepOnTop(&form), QDialog::Accepted);
  EXPECT_TRUE(onTopInside);
  EXPECT_FALSE(form.windowFlags() & Qt::WindowStaysOnTopHint);
  // Second pass: the active window no longer stays on top, so neither does the dialog.
  top.setWindowFlag(Qt::WindowStaysOnTopHint, false);
  top.show();
  QApplication::setActiveWindow(&top);
  QTimer::singleShot(0, [&] {
    onTopInside = form.windowFlags() & Qt::WindowStaysOnTopHint;
    form.reject();
  });
  props::ShowModalKeepOnTop(&form);
  EXPECT_FALSE(onTopInside);
  // Never with the project lock held.
  const kolt::ProjectLockGuard lock;
  EXPECT_THROW(props::ShowModalKeepOnTop(&form), vante::EAssertionFailed);
  EXPECT_THROW(props::ShowModalKeepOnTop(nullptr), vante::EAssertionFailed);
}

TEST_F(View, WindowsOnTheirWayOut) {
  // IsControlDestroying is false for null and for a live widget, and becomes true for a grandchild
  // once its top form has been closed, before the form is deleted.
  EXPECT_FALSE(props::IsControlDestroying(nullptr));
  auto* form = new props::TPropsForm;
  // QPointer so the checks on the child cannot touch a deleted widget.
  QPointer<QWidget> child = new QWidget(new QWidget(form));
  EXPECT_FALSE(props::IsControlDestroying(child));
  bool seen = false;
  QObject::connect(child, &QObject::destroyed, [&] { seen = true; });
  form->show();
  form->close();
  EXPECT_TRUE(props::IsControlDestroying(child));
  // Deleting the form deletes its children, which fires the child's destroyed signal.
  delete form;
  EXPECT_TRUE(seen);
}

TEST_F(View, CheckResultsWindow) {
  props::TCheckForm form(ui);
  EXPECT_EQ(U(form.windowTitle()), "Результаты проверки проекта");
  // Lines are split on both CRLF and LF.
  form.SetText("Первая\r\nВторая\nТретья");
  EXPECT_EQ(form.Lines(), (std::vector<std::string>{"Первая", "Вторая", "Третья"}));
  // Copying joins the lines with CRLF into one clipboard text.
  form.CopyClicked();
  EXPECT_EQ(ui.clipboard, std::vector<std::string>{"Первая\r\nВторая\r\nТретья"});
  const auto file = peltest::TempDir() / "results.txt";
  // Queued answer for the next save dialog; the saved file is CP1251 text, each line ending in
  // CRLF.
  ui.fileAnswers.push_back({file.string(), 0});
  form.SaveClicked();
  EXPECT_EQ(peltest::ReadFile(file), vante::Utf8ToCp1251("Первая\r\nВторая\r\nТретья\r\n"));
  EXPECT_EQ(ui.fileRequests.back().defaultExt, "txt");
  EXPECT_EQ(ui.fileRequests.back().filters.size(), 2u);
  // A failing save is shown and the window stays.
  ui.fileAnswers.push_back({(peltest::TempDir() / "no" / "such" / "x.txt").string(), 0});
  form.show();
  form.SaveClicked();
  ASSERT_EQ(ui.errors.size(), 1u);
  EXPECT_NE(ui.errors[0].find("x.txt"), std::string::npos);
  EXPECT_TRUE(form.isVisible());
  form.SetLines({"В ФБ K1.A1.B1 (ФБ типа 14.970, Ref=1.1.0) у поля Flag значение вне диапазона (2)", "",
                 "Проверка типа: нет связи"});
  peltest::SaveShot(form, "check_form");
  QKeyEvent esc(QEvent::KeyPress, Qt::Key_Escape, Qt::NoModifier);
  // Escape sent to the memo rejects the dialog.
  QApplication::sendEvent(form.Memo(), &esc);
  EXPECT_EQ(form.result(), QDialog::Rejected);
}

TEST_F(View, RunCheckAndShowOpensTheResults) {
  // The check needs the catalogue registered; it is reset at the end so later tests do not see it.
  RegisterPropsCatalogue();
  auto* fb = AddBlock<TRefFB>(1, "R1");
  std::string title, text;
  WhenModal([&](QWidget* w) {
    title = U(w->windowTitle());
    text = U(static_cast<props::TCheckForm*>(w)->Memo()->toPlainText());
    static_cast<QDialog*>(w)->reject();
  });
  // A null block with true checks the whole project; with nothing wrong, the result is true and
  // the text is the single no-errors line.
  EXPECT_TRUE(props::RunCheckAndShow(ui, nullptr, true));
  EXPECT_EQ(title, "Результаты проверки проекта");
  EXPECT_EQ(text, "Как ни удивительно, но в этом проекте ошибок пока не найдено.");
  // The wait indication was entered once, not nested.
  EXPECT_EQ(ui.maxWaitDepth, 1);
  // Flag set to 2 makes the check fail, and the title of the results names the block that was
  // checked.
  fb->Flag = 2;
  WhenModal([&](QWidget* w) {
    title = U(w->windowTitle());
    static_cast<QDialog*>(w)->reject();
  });
  EXPECT_FALSE(props::RunCheckAndShow(ui, fb, false));
  EXPECT_EQ(title, "Результаты проверки " + DescribeFB(fb));
  ResetCatalogueForTests();
}

TEST_F(View, TimersPauseWhileTheDialogIsOpen) {
  QWidget window;
  auto* running = new QTimer(&window);
  auto* stopped = new QTimer(&window);
  auto* inner = new QWidget(&window);
  QPointer<QTimer> gone = new QTimer(inner);
  running->start(1000);
  gone->start(1000);
  window.show();
  // Stops the active timers of the shown window and returns a call that restarts only the ones it
  // stopped: `stopped` was never running and stays off.
  std::function<void()> resume = props::PauseWindowTimers();
  EXPECT_FALSE(running->isActive());
  EXPECT_FALSE(gone->isActive());
  // A timer destroyed while paused is skipped on resume; the QPointer proves it is gone rather
  // than restarted.
  delete inner;  // its window closed while the dialog was open
  resume();
  EXPECT_TRUE(running->isActive());
  EXPECT_FALSE(stopped->isActive());
  EXPECT_TRUE(gone.isNull());
}

TEST_F(View, ThePostingHookRunsCallsOnTheEventLoop) {
  props::InstallWindowPostHook();
  int ran = 0;
  // A call posted from another thread does not run there; it waits in the event queue until the
  // main thread serves events.
  std::thread([&] { vante::PostToWindowThread([&] { ++ran; }); }).join();
  EXPECT_EQ(ran, 0);
  QCoreApplication::processEvents();
  EXPECT_EQ(ran, 1);
  // Removes the hook so later tests post without it.
  vante::SetPostHook(nullptr);
}

}  // namespace
}  // namespace propstest
