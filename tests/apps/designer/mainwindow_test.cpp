/*
 * Drives the designer's main window, TPrjForm, under Qt. The tests cover hook filling and
 * clearing, start-up with an empty or loaded project, menus, options kept across windows, and the
 * block tree. They also cover detail sheets, borrowed property-form pages, back and forward
 * history, the windows menu, logo loading, the about box, and the save questions asked on close.
 * The MainWindow fixture gives each test its own settings folder through KEST_REGISTRY_DIR,
 * registers test block types, installs the scripted ui, and collects kernel errors in errors.
 * TearDown destroys the form, pumps events and then resets hooks and kernel globals, so each test
 * starts bare.
 */
#include <gtest/gtest.h>

#include <QApplication>
#include <QLabel>
#include <QMenu>
#include <QPushButton>
#include <QStandardItemModel>
#include <QTabWidget>
#include <QTest>
#include <QTreeView>
#include <filesystem>
#include <fstream>

#include "apps/designer/core/logo.h"
#include "apps/designer/view/qvabout.h"
#include "apps/designer/view/qvprjform.h"
#include "kolt/base/qvbputil.h"
#include "kolt/files/qvprjfile.h"
#include "ui/forms/detail_registry.h"
#include "ui/pel/qtfixture.h"
#include "ui/props/propsfixture.h"
#include "ui/props/view/qvtreeview.h"

namespace {

namespace fs = std::filesystem;
using designer::TPrjForm;
using peltest::Q;
using peltest::U;
using propstest::TCellFB;
using propstest::TRefFB;

// Every hook the main window fills, in the order it fills them.
std::vector<std::pair<const char*, std::function<bool()>>> HookStates() {
  // Each lambda captures a reference to the global hook structure, so every call reads the hook's
  // current state rather than a copy.
  kolt::KernelHooks& k = kolt::Hooks();
  props::TreeViewHooks& t = props::TreeHooks();
  return {{"OnStopServe", [&k] { return bool(k.OnStopServe); }},
          {"OnFBFormChanged", [&k] { return bool(k.OnFBFormChanged); }},
          {"OnStopProject", [&k] { return bool(k.OnStopProject); }},
          {"OnInitAndStart", [&k] { return bool(k.OnInitAndStart); }},
          {"OnProcessMessages", [&k] { return bool(k.OnProcessMessages); }},
          {"OnRebuildTree", [&k] { return bool(k.OnRebuildTree); }},
          {"OnFindImitationPair", [&k] { return bool(k.OnFindImitationPair); }},
          {"OnAutoImitation", [&k] { return bool(k.OnAutoImitation); }},
          {"OnLocateFB", [&t] { return bool(t.OnLocateFB); }},
          {"OnAddFBOfType", [&t] { return bool(t.OnAddFBOfType); }},
          {"OnRefreshSearchTree", [&t] { return bool(t.OnRefreshSearchTree); }},
          {"OnShowFBPages", [&t] { return bool(t.OnShowFBPages); }},
          {"OnHideFBPages", [&t] { return bool(t.OnHideFBPages); }}};
}

// Kernel hooks are emptied one by one, while the tree-view hooks are reset by assigning a default
// structure; afterwards every HookStates entry reads false.
void ClearHooks() {
  kolt::KernelHooks& k = kolt::Hooks();
  k.OnStopServe = nullptr;
  k.OnFBFormChanged = nullptr;
  k.OnStopProject = nullptr;
  k.OnInitAndStart = nullptr;
  k.OnProcessMessages = nullptr;
  k.OnRebuildTree = nullptr;
  k.OnFindImitationPair = nullptr;
  k.OnAutoImitation = nullptr;
  props::TreeHooks() = props::TreeViewHooks{};
}

// Sets hook n (in filling order) to a handler of somebody else.
void SetForeignHook(int n) {
  kolt::KernelHooks& k = kolt::Hooks();
  props::TreeViewHooks& t = props::TreeHooks();
  // n is the index of the hook in HookStates; any other value fails the test.
  switch (n) {
    case 0: k.OnStopServe = [] {}; break;
    case 1: k.OnFBFormChanged = [](void*) {}; break;
    case 2: k.OnStopProject = [](bool) {}; break;
    case 3: k.OnInitAndStart = [](int) {}; break;
    case 4: k.OnProcessMessages = [] {}; break;
    case 5: k.OnRebuildTree = [] {}; break;
    case 6: k.OnFindImitationPair = [](bool) { return false; }; break;
    case 7: k.OnAutoImitation = [] { return false; }; break;
    case 8: t.OnLocateFB = [](kolt::TFB*) { return nullptr; }; break;
    case 9: t.OnAddFBOfType = [](uint16_t, uint16_t, kolt::TFB*&, kolt::TFB*, bool) {}; break;
    case 10: t.OnRefreshSearchTree = [](kolt::TFB*) {}; break;
    case 11: t.OnShowFBPages = [] {}; break;
    case 12: t.OnHideFBPages = [] {}; break;
    default: FAIL();
  }
}

// A property form whose pages the main window borrows, unless a tagged control lies outside them.
QDialog* MakeLendingForm(bool taggedOutside) {
  auto* form = new QDialog;
  auto* tabs = new QTabWidget(form);
  tabs->setObjectName("pcLent");
  auto* first = new QWidget;
  auto* edit = new QPushButton("Уставки", first);
  edit->setObjectName("btnTune");
  tabs->addTab(first, "Настройка");
  auto* second = new QWidget;
  new QLabel("Состояние насоса", second);
  tabs->addTab(second, "Состояние");
  // The empty page is the one the main window should leave out.
  tabs->addTab(new QWidget, "Пустая");  // holds nothing: not lent
  tabs->resize(300, 200);
  // A button tagged 7 is put directly on the dialog, outside the tab widget; the tests show that
  // this keeps the form whole instead of lending its pages.
  if (taggedOutside) {
    auto* ok = new QPushButton("Применить", form);
    ok->setProperty("tag", 7);
  }
  return form;
}

class MainWindow : public ::testing::Test {
protected:
  void SetUp() override {
    peltest::App();
    // Every test keeps its settings in a registry root of its own.
    registry = fs::temp_directory_path() / ("kest_designer_reg_" + std::to_string(::getpid()) + "_" +
                                            ::testing::UnitTest::GetInstance()->current_test_info()->name());
    fs::remove_all(registry);
    fs::create_directories(registry);
    ::setenv("KEST_REGISTRY_DIR", registry.c_str(), 1);
    propstest::RegisterPropsTypes();
    propstest::RegisterPropsCatalogue();
    kolt::AccessLevel = 4;
    pel::SetDefaultUiServices(&ui);
    // Kernel errors are collected in errors; the scope is held by pointer so TearDown can end it
    // after the hooks are cleared.
    sink = [this](const std::string& text) { errors.push_back(text); };
    errorScope = std::make_unique<kolt::ThreadErrorSinkScope>(sink);
  }
  void TearDown() override {
    // The form is destroyed and pending events are run before the hooks and kernel globals are
    // cleared.
    form.reset();
    Pump();
    ClearHooks();
    errorScope.reset();
    kolt::MainProject().Clear();
    kolt::SetCurrentProject(nullptr);
    kolt::DetailWorkCopy = nullptr;
    kolt::ResetKernelState();
    kolt::ResetCatalogueForTests();
    kolt::ClearFBGroupsForTests();
    pel::SetDefaultUiServices(nullptr);
    fs::remove_all(registry);
  }
  static void Pump() {
    // The event loop runs three times, so events posted while earlier ones are handled also run.
    for (int i = 0; i < 3; ++i) QApplication::processEvents();
  }
  void Open() {
    // The constructor can throw (see the hook test), in which case form stays empty.
    form = std::make_unique<TPrjForm>(ui);
    form->resize(1100, 600);
  }
  // NewDevice1 with aggregates 1 ("A1": B1, R1, an empty position) and 3 ("A3"), and controller 2
  // without aggregates.
  void Sample() {
    // Controller 1 must already exist, which the empty project provides as NewDevice1. A1 has 3
    // positions: B1 at 1, R1 at 2, and an empty position 3. A3 sits at slot 3, which leaves slot 2
    // empty.
    kolt_test::Builder b(kolt::MainProject());
    kolt::TDevice* dev = kolt::MainProject().Devices[1];
    b.Agr(dev, 1, "A1", 3);
    b.Agr(dev, 3, "A3", 1);
    cell = b.Block<TCellFB>(dev, 1, 1, "B1", propstest::kCellSub);
    ref = b.Block<TRefFB>(dev, 1, 2, "R1", propstest::kRefSub);
    cell->InitAllFieldStates();
    ref->InitAllFieldStates();
    b.Device(2, "K2");
    // The tree is rebuilt so it shows what the builder added.
    form->RebuildTree();
  }
  void Show(kolt::TFB* fb) {
    QStandardItem* node = form->FindFBNode(fb);
    ASSERT_NE(node, nullptr);
    // A failed ASSERT here returns only from Show, not from the calling test.
    form->NodeDoubleClicked(node);
  }
  std::vector<std::string> TabTexts() const {
    std::vector<std::string> out;
    QTabWidget* p = form->PageControl();
    for (int i = 0; i < p->count(); ++i)
      if (p->isTabVisible(i)) out.push_back(U(p->tabText(i)));
    return out;
  }

  fs::path registry;
  propstest::LockCheckingUi ui;
  std::unique_ptr<TPrjForm> form;
  TCellFB* cell = nullptr;
  TRefFB* ref = nullptr;
  kolt::ErrorSink sink;
  std::unique_ptr<kolt::ThreadErrorSinkScope> errorScope;
  std::vector<std::string> errors;
};

TEST_F(MainWindow, HooksAreFilledInOrderEachAfterCheckingItIsEmpty) {
  const auto states = HookStates();
  for (int n = 0; n < int(states.size()); ++n) {
    ClearHooks();
    // A foreign handler in hook n makes the constructor fail on that hook. All earlier hooks are
    // then filled and all later ones still empty, which proves both the order and the check before
    // each fill.
    SetForeignHook(n);
    EXPECT_THROW(Open(), vante::EAssertionFailed) << states[size_t(n)].first;
    for (int i = 0; i < n; ++i)
      EXPECT_TRUE(states[size_t(i)].second()) << states[size_t(i)].first << " before";
    for (int i = n + 1; i < int(states.size()); ++i)
      EXPECT_FALSE(states[size_t(i)].second()) << states[size_t(i)].first << " after";
    // The project is cleared after each failed construction, so every round starts from the same
    // state.
    kolt::MainProject().Clear();
  }
  ClearHooks();
  Open();
  for (const auto& [name, set] : states) EXPECT_TRUE(set()) << name;
  // A second window fails the same check, because the first already holds the hooks.
  EXPECT_THROW(TPrjForm second(ui), vante::EAssertionFailed) << "a second main window";
  // A hook replaced behind the window's back is left to its new owner at destruction.
  auto foreign = [] {};
  // OnProcessMessages is replaced while the window lives; destruction must leave that one and
  // empty all the others.
  kolt::Hooks().OnProcessMessages = foreign;
  form.reset();
  EXPECT_TRUE(kolt::Hooks().OnProcessMessages);
  for (const auto& [name, set] : states)
    if (std::string(name) != "OnProcessMessages") {
      EXPECT_FALSE(set()) << name;
    }
}

TEST_F(MainWindow, DestructionEmptiesEveryHook) {
  Open();
  form.reset();
  for (const auto& [name, set] : HookStates()) EXPECT_FALSE(set()) << name;
}

TEST_F(MainWindow, StartsWithAnEmptyProjectAndTheLogo) {
  Open();
  form->StartUp({});
  kolt::TProject& prj = kolt::MainProject();
  EXPECT_EQ(kolt::CurrentProject(), &prj);
  ASSERT_NE(prj.Devices[1], nullptr);
  EXPECT_EQ(prj.Devices[1]->Name, "NewDevice1");
  EXPECT_EQ(prj.Devices[2], nullptr);
  // Start-up sets these kernel run values.
  EXPECT_EQ(kolt::ProgramKind.load(), 1);
  EXPECT_EQ(kolt::TepInterval, 60);
  EXPECT_EQ(form->TreeModel()->rowCount(), 1);
  EXPECT_EQ(U(form->TreeModel()->item(0)->text()), "NewDevice1");
  EXPECT_TRUE(form->PageControl()->isHidden());
  EXPECT_FALSE(form->Logo()->isHidden());
  EXPECT_FALSE(form->Logo()->pixmap().isNull()) << "the built-in picture";
  EXPECT_EQ(U(form->windowTitle()), "Проектировщик " + designer::VersionText());
  EXPECT_FALSE(form->Item("SaveAction")->isEnabled()) << "no file name";
  // Start-up took a baseline of the project.
  EXPECT_GT(form->Windows().Baseline().Size(), 0u);
}

TEST_F(MainWindow, TwoFilesOnTheCommandLineLoadTheFirstAndAppendTheSecond) {
  const fs::path dir = fs::temp_directory_path() / ("kest_designer_args_" + std::to_string(::getpid()));
  fs::create_directories(dir);
  const std::string a = (dir / "mill.qvp").string(), b = (dir / "kiln.qvp").string();
  // Each file is built in its own project, made current by the scope, then saved and cleared.
  for (const auto& [file, name] : {std::pair{a, "Mill"}, std::pair{b, "Kiln"}}) {
    kolt::TProject p;
    kolt::ProjectScope scope(&p);
    kolt_test::Builder build(p);
    kolt::TDevice* dev = build.Device(1, name);
    build.Agr(dev, 1, "A1", 2);
    build.Block<TCellFB>(dev, 1, 1, "B1", propstest::kCellSub)->InitAllFieldStates();
    kolt::SaveProjectFile(p, file);
    p.Clear();
  }
  Open();
  form->StartUp({a, b});
  kolt::TProject& prj = kolt::MainProject();
  ASSERT_NE(prj.Devices[2], nullptr);
  EXPECT_EQ(prj.Devices[1]->Name, "Mill");
  EXPECT_EQ(prj.Devices[2]->Name, "Kiln");
  // An append keeps the project's file name: Ctrl+S must not write the merged project over b.
  EXPECT_EQ(prj.FileName, a);
  EXPECT_NE(U(form->windowTitle()).find("(" + a + ")"), std::string::npos);
  EXPECT_EQ(form->Mru().Items().size(), 2u);
  EXPECT_EQ(form->TreeModel()->rowCount(), 2);
  // After start-up, the first tree node is the shown block.
  EXPECT_EQ(kolt::DetailFB, prj.Devices[1]) << "the first node is shown";
  // A file that cannot be read is shown; the window holds the empty project without a file name, and
  // the file stays at the top of the recent list.
  form.reset();
  // The main project is cleared so the new window starts empty before the failed load.
  kolt::MainProject().Clear();
  Open();
  const std::string missing = (dir / "none.qvp").string();
  form->StartUp({missing});
  // The error comes either through the ui or through the kernel sink; exactly one arrives in
  // total.
  EXPECT_EQ(ui.errors.size() + errors.size(), 1u) << "the error is shown";
  EXPECT_EQ(kolt::MainProject().Devices[1]->Name, "NewDevice1");
  EXPECT_EQ(kolt::MainProject().FileName, "");
  EXPECT_EQ(form->Mru().Items().front(), missing);
  fs::remove_all(dir);
}

TEST_F(MainWindow, MenusCarryTheirCaptionsShortcutsAndSeparators) {
  Open();
  struct Row {
    const char* name;
    const char* caption;
    const char* key;
  } rows[] = {
      {"LoadItem", "&Загрузить...", "Ctrl+O"},
      {"AppendItem", "&Добавить из файла..", ""},
      {"SaveItem", "&Сохранить", "Ctrl+S"},
      {"SaveAsItem", "cохранить &Как...", ""},
      {"CVTermLinkItem", "для &Cвязи с пультом", ""},
      {"ExitItem", "&Выйти", "Alt+F4"},
      {"FindFBItem", "&Найти ФБ...", "F7"},
      {"BackItem", "На&зад", "Alt+Left"},
      {"FwdItem", "&Вперёд", "Alt+Right"},
      {"ClearSimItem", "&Снять симулицию во всех ФБ", ""},
      {"InitItem", "&Инициализация и Старт", "F9"},
      {"StartItem", "&Старт", "Ctrl+F9"},
      {"StopItem", "&Остановка", "Ctrl+F2"},
      {"StepItem", "&Шаг", "F8"},
      {"SimModeItem", "&Программист (симуляция)", ""},
      {"InitRefItem", "Переиницализировать ссылки", ""},
      {"NextWindowItem", "Следующее", "F6"},
      {"PredWindowItem", "Предыдущее", "Ctrl+F6"},
      {"AboutItem", "&О программе", ""},
      {"DeleteItem", "&Удалить", "Ctrl+Del"},
      {"RecostrFBtem", "Реконструировать ФБ", ""},
      {"UsesLowAllItem", "Все НУ", ""},
      {"NavyClearFieldsFlagItem", "Сбросить флаги полей", ""},
  };
  for (const Row& r : rows) {
    QAction* a = form->Item(r.name);
    ASSERT_NE(a, nullptr) << r.name;
    EXPECT_EQ(U(a->text()), r.caption) << r.name;
    EXPECT_EQ(U(a->shortcut().toString()), r.key) << r.name;
  }
  // Separators: the position of each separator among the menu's items.
  auto layout = [](QMenu* m) {
    std::string s;
    for (QAction* a : m->actions()) s += a->isSeparator() ? "-" : a->menu() ? "M" : "i";
    return s;
  };
  EXPECT_EQ(layout(form->EditMenu()), "iii-ii-iiiii");
  EXPECT_EQ(layout(form->DebugMenu()), "iiii-iMiiiiiii-iiii");
  EXPECT_EQ(layout(form->TreePopup()), "Miiiii-iiiii-iMMi");
  EXPECT_EQ(layout(form->HelpMenu()), "ii-i");
  const auto file = form->FileMenu()->actions();
  EXPECT_EQ(U(file.back()->text()), "&Выйти");
  EXPECT_TRUE(file[file.size() - 2]->isSeparator());
  // The run modes: one exclusive group with their tags, the programmer's checked.
  const char* modes[] = {"SimModeItem", "AdminModeItem", "TuneModeItem", "OperModeItem"};
  for (int i = 0; i < 4; ++i) {
    // The tags run 3, 2, 1, 0 from Sim to Oper, and at first only Sim is checked.
    EXPECT_EQ(form->Item(modes[i])->property("tag").toInt(), 3 - i);
    EXPECT_EQ(form->Item(modes[i])->isChecked(), i == 0);
  }
  // Checking Tune unchecks Sim, which shows that the modes form one exclusive group.
  form->Item("TuneModeItem")->trigger();
  EXPECT_FALSE(form->Item("SimModeItem")->isChecked());
  EXPECT_FALSE(form->Item("UseVeltaItem")->isVisible());
}

TEST_F(MainWindow, CheckStatesAndTheImitationNetworkAreKept) {
  Open();
  form->Item("ErrorStopItem")->setChecked(true);
  form->Item("ClosePortsItem")->setChecked(true);
  form->Item("OperModeItem")->setChecked(true);
  kolt::SetImitIP("192.168.7.7");
  form.reset();
  // The network value is cleared before the new window opens, so the value read back must come
  // from the stored settings.
  kolt::SetImitIP("");
  Open();
  EXPECT_TRUE(form->Item("ErrorStopItem")->isChecked());
  EXPECT_TRUE(form->Item("ClosePortsItem")->isChecked());
  EXPECT_TRUE(form->Item("OperModeItem")->isChecked());
  EXPECT_FALSE(form->Item("SimModeItem")->isChecked());
  EXPECT_FALSE(form->Item("SimPrjItem")->isChecked());
  EXPECT_EQ(kolt::ImitIP(), "192.168.7.7");
  form->StartUp({});
  // StartUp turns the stored check states into the kernel's run options.
  EXPECT_EQ(kolt::StopOnEachError.load(), 1) << "the stored options become the run options";
  EXPECT_EQ(form->Windows().ClosePortsOption, 1);
  // Back to the defaults for the other tests.
  form->Item("ErrorStopItem")->setChecked(false);
  form->Item("ClosePortsItem")->setChecked(false);
  form->Item("SimModeItem")->setChecked(true);
  kolt::SetImitIP("");
}

TEST_F(MainWindow, ExitStaysLastAfterTheRecentListChanges) {
  Open();
  form->AddRecentFile("/tmp/a.qvp");
  form->AddRecentFile("/tmp/b.qvp");
  Pump();
  auto items = form->FileMenu()->actions();
  // Exit stays last, with the separator just above it.
  EXPECT_EQ(U(items.back()->text()), "&Выйти");
  EXPECT_TRUE(items[items.size() - 2]->isSeparator());
  // The recent files sit above the separator, the newer b.qvp above a.qvp.
  EXPECT_NE(U(items[items.size() - 3]->text()).find("a.qvp"), std::string::npos);
  EXPECT_NE(U(items[items.size() - 4]->text()).find("b.qvp"), std::string::npos);
  // No file name shows twice after another change.
  form->AddRecentFile("/tmp/a.qvp");
  Pump();
  items = form->FileMenu()->actions();
  int named = 0;
  for (QAction* a : items) named += U(a->text()).find(".qvp") != std::string::npos;
  EXPECT_EQ(named, 2);
  EXPECT_EQ(U(items.back()->text()), "&Выйти");
}

TEST_F(MainWindow, TheTreeShowsEmptySlotsAndPositionsAsNil) {
  Open();
  Sample();
  QStandardItemModel* m = form->TreeModel();
  ASSERT_EQ(m->rowCount(), 2);
  QStandardItem* k1 = m->item(0);
  // Controller 1 shows slots 1 to 3, because A3 sits at slot 3; slot 2 is empty and shows as <Nil>
  // with no block.
  ASSERT_EQ(k1->rowCount(), 3);
  EXPECT_EQ(U(k1->child(0)->text()), "A1");
  EXPECT_EQ(U(k1->child(1)->text()), "<Nil>");
  EXPECT_EQ(form->NodeBlock(k1->child(1)), nullptr);
  EXPECT_EQ(U(k1->child(2)->text()), "A3");
  QStandardItem* a1 = k1->child(0);
  ASSERT_EQ(a1->rowCount(), 3);
  EXPECT_EQ(form->NodeBlock(a1->child(0)), cell);
  // Position 3 of A1 holds no block and also shows as <Nil>.
  EXPECT_EQ(U(a1->child(2)->text()), "<Nil>");
  EXPECT_EQ(m->item(1)->rowCount(), 0) << "a controller without aggregates has no child";
  // After a rebuild, controllers are expanded and aggregates folded.
  EXPECT_TRUE(form->Tree()->isExpanded(k1->index()));
  EXPECT_FALSE(form->Tree()->isExpanded(a1->index()));
  // FindTreeNode takes controller, aggregate and position numbers and finds the same node as
  // FindFBNode.
  EXPECT_EQ(form->FindTreeNode(1, 1, 2), form->FindFBNode(ref));
  EXPECT_EQ(form->FindTreeNode(1, 1, 3), nullptr) << "an empty position holds no block";
  // The OnLocateFB hook set by the window returns a block's tree node.
  EXPECT_EQ(props::TreeHooks().OnLocateFB(cell), a1->child(0));
}

TEST_F(MainWindow, ABlockWithoutPropertyFormShowsTheFixedSheetsItMay) {
  Open();
  Sample();
  Show(ref);
  EXPECT_EQ(kolt::DetailFB, ref);
  EXPECT_EQ(kolt::DetailDevice, kolt::MainProject().Devices[1]);
  EXPECT_FALSE(form->PageControl()->isHidden());
  EXPECT_TRUE(form->Logo()->isHidden());
  const std::vector<std::string> tabs = TabTexts();
  // R1 has no registered property form, so it gets four sheets: the name sheet first, then
  // properties, links and usage.
  ASSERT_EQ(tabs.size(), 4u);
  EXPECT_NE(tabs[0].find("NewDevice1.A1.R1"), std::string::npos)
      << "the type and the name on the first sheet";
  EXPECT_EQ(tabs[1], "Свойства");
  EXPECT_EQ(tabs[2], "Ссылки");
  EXPECT_EQ(tabs[3], "Использование");
  EXPECT_EQ(U(form->windowTitle()), "Проектировщик " + designer::VersionText() + " - NewDevice1.A1.R1");
  // An aggregate gets its categories.
  Show(kolt::MainProject().Devices[1]->Agrs[1]);
  EXPECT_NE(std::find(TabTexts().begin(), TabTexts().end(), "Категории"), TabTexts().end());
  // Hiding the pages drops the shown block and puts back the plain title.
  form->HideFBPages();
  EXPECT_EQ(kolt::DetailFB, nullptr);
  EXPECT_TRUE(form->PageControl()->isHidden());
  EXPECT_EQ(U(form->windowTitle()), "Проектировщик " + designer::VersionText());
}

TEST_F(MainWindow, APropertyFormLendsItsPagesBeforeTheDescription) {
  Open();
  Sample();
  // The factory is registered for the cell subtype in the middle-level category, so showing B1
  // builds the lending form.
  ASSERT_TRUE(forms::RegisterDetailForm(kolt::catMiddleLevel, propstest::kCellSub, 0,
                                        [](pel::UiServices&) { return MakeLendingForm(false); }));
  Show(cell);
  ASSERT_NE(form->BorrowedPages(), nullptr);
  // While pages are borrowed, the block's own form sheet is hidden.
  EXPECT_FALSE(form->PageControl()->isTabVisible(form->PageControl()->indexOf(form->FBSheet())));
  const std::vector<std::string> tabs = TabTexts();
  ASSERT_GE(tabs.size(), 3u);
  EXPECT_EQ(tabs[0], "Настройка");
  EXPECT_EQ(tabs[1], "Состояние");
  EXPECT_NE(tabs[2].find("NewDevice1.A1.B1"), std::string::npos) << "the description sheet carries the name";
  // Page 0 is the form's own widget, still holding its button.
  EXPECT_NE(form->PageControl()->widget(0)->findChild<QPushButton*>("btnTune"), nullptr);
  // Another block gives the pages back first.
  Show(ref);
  EXPECT_EQ(form->PropertyForm(), nullptr);
  EXPECT_EQ(TabTexts().size(), 4u);
  for (int i = 0; i < form->PageControl()->count(); ++i)
    EXPECT_FALSE(form->PageControl()->widget(i)->property(designer::kLentSheetProperty).toBool());
}

TEST_F(MainWindow, ATaggedControlOutsideThePagesKeepsTheFormWhole) {
  Open();
  Sample();
  ASSERT_TRUE(forms::RegisterDetailForm(kolt::catMiddleLevel, propstest::kCellSub, 0,
                                        [](pel::UiServices&) { return MakeLendingForm(true); }));
  Show(cell);
  EXPECT_EQ(form->BorrowedPages(), nullptr);
  QTabWidget* pages = form->PageControl();
  // Since the form is kept whole, the form sheet is visible and the form's pages are not lent.
  EXPECT_TRUE(pages->isTabVisible(pages->indexOf(form->FBSheet())));
  EXPECT_NE(TabTexts()[0].find("NewDevice1.A1.B1"), std::string::npos);
  EXPECT_EQ(TabTexts()[1], "Описание");
  // The active sheet is the form's own: it was made whole inside it, its tagged button kept.
  ASSERT_EQ(pages->currentWidget(), form->FBSheet());
  ASSERT_NE(form->PropertyForm(), nullptr);
  EXPECT_EQ(form->PropertyForm()->parentWidget(), form->FBSheet());
  // Leaving the form sheet frees the form, and returning builds it again.
  pages->setCurrentWidget(form->NameSheet());
  EXPECT_EQ(form->PropertyForm(), nullptr) << "freed on leaving its sheet";
  pages->setCurrentWidget(form->FBSheet());
  EXPECT_NE(form->PropertyForm(), nullptr) << "made again on entering";
}

TEST_F(MainWindow, ASetpointEditedOnALentPageMarksTheBlockOnLeaving) {
  Open();
  Sample();
  ASSERT_TRUE(forms::RegisterDetailForm(kolt::catMiddleLevel, propstest::kCellSub, 0,
                                        [](pel::UiServices&) { return MakeLendingForm(false); }));
  Show(cell);
  QTabWidget* pages = form->PageControl();
  pages->setCurrentIndex(0);  // "Настройка", lent
  // Leaving the lent page without a change sets no flag.
  pages->setCurrentWidget(form->NameSheet());
  EXPECT_EQ(cell->Flags & kolt::fbSetpointsChanged, 0) << "left without a change";
  pages->setCurrentIndex(0);
  // The field is written directly; the flag is set only when the page is left.
  cell->Gate = 1;  // a setpoint field
  pages->setCurrentWidget(form->NameSheet());
  EXPECT_NE(cell->Flags & kolt::fbSetpointsChanged, 0);
}

TEST_F(MainWindow, BackAndForwardWalkTheShownBlocks) {
  Open();
  Sample();
  // With no history, Back beeps.
  form->BackItemClick();
  EXPECT_EQ(ui.beeps, 1) << "a fresh history beeps";
  kolt::TFB* agr3 = kolt::MainProject().Devices[1]->Agrs[3];
  Show(cell);
  Show(ref);
  Show(agr3);
  EXPECT_TRUE(form->Item("BackItem")->isEnabled());
  EXPECT_FALSE(form->Item("FwdItem")->isEnabled());
  // The menu action and BackItemClick both step back through the shown blocks.
  form->Item("BackItem")->trigger();
  EXPECT_EQ(kolt::DetailFB, ref);
  form->BackItemClick();
  EXPECT_EQ(kolt::DetailFB, cell);
  // At the start of the history, Back is disabled.
  EXPECT_FALSE(form->Item("BackItem")->isEnabled());
  form->FwdItemClick();
  EXPECT_EQ(kolt::DetailFB, ref);
  // A deleted block is never reached again.
  form->ForgetHistory(cell->GlobalId);
  form->BackItemClick();
  EXPECT_EQ(ui.beeps, 2);
  EXPECT_EQ(kolt::DetailFB, ref);
  // Rebuilding the tree clears the history.
  form->RebuildTree();
  EXPECT_FALSE(form->Item("FwdItem")->isEnabled());
}

TEST_F(MainWindow, ADoubleClickShowsTheBlockAndAltLeftGoesBack) {
  Open();
  Sample();
  // Real mouse and key events need a shown, active window.
  form->show();
  form->activateWindow();
  ASSERT_TRUE(QTest::qWaitForWindowActive(form.get()));
  QTreeView* tree = form->Tree();
  // A click at the centre of the node's rectangle comes before the double click.
  auto dclick = [tree](QStandardItem* node) {
    const QRect r = tree->visualRect(node->index());
    QTest::mouseClick(tree->viewport(), Qt::LeftButton, {}, r.center());
    QTest::mouseDClick(tree->viewport(), Qt::LeftButton, {}, r.center());
  };
  // The tree is fully expanded so every node has a visible rectangle to click.
  tree->expandAll();
  dclick(form->FindFBNode(cell));
  EXPECT_EQ(kolt::DetailFB, cell);
  dclick(form->FindFBNode(ref));
  EXPECT_EQ(kolt::DetailFB, ref);
  // Double clicking the shown aggregate's node folds it.
  kolt::TFB* a1 = kolt::MainProject().Devices[1]->Agrs[1];
  dclick(form->FindFBNode(a1));
  EXPECT_EQ(kolt::DetailFB, a1);
  // The first double click shows the aggregate and leaves it expanded; a second one on the shown
  // aggregate folds it.
  EXPECT_TRUE(tree->isExpanded(form->FindFBNode(a1)->index()));
  dclick(form->FindFBNode(a1));
  EXPECT_FALSE(tree->isExpanded(form->FindFBNode(a1)->index()));
  // Alt+Left and Alt+Right walk the same history as the menu items.
  QTest::keyClick(form.get(), Qt::Key_Left, Qt::AltModifier);
  EXPECT_EQ(kolt::DetailFB, ref);
  QTest::keyClick(form.get(), Qt::Key_Right, Qt::AltModifier);
  EXPECT_EQ(kolt::DetailFB, a1);
  form->hide();
}

TEST_F(MainWindow, TheWindowsMenuListsTheProjectsAndSwitches) {
  Open();
  // aboutToShow is emitted directly so the menu fills its window entries; those entries carry a
  // "window" property.
  form->WindowMenu()->aboutToShow();
  auto entries = [this] {
    std::vector<QAction*> out;
    for (QAction* a : form->WindowMenu()->actions())
      if (a->property("window").isValid()) out.push_back(a);
    return out;
  };
  ASSERT_EQ(entries().size(), 1u);
  EXPECT_TRUE(entries()[0]->isChecked());
  // The current window's entry is checked and disabled; with one window, delete and next are
  // disabled too.
  EXPECT_FALSE(entries()[0]->isEnabled());
  EXPECT_FALSE(form->Item("DeleteWindowItem")->isEnabled());
  EXPECT_FALSE(form->Item("NextWindowItem")->isEnabled());
  // CreateWindow makes window 1 current and shows its new project's tree.
  form->Item("CreateWindow")->trigger();
  EXPECT_EQ(form->Windows().Active(), 1);
  EXPECT_EQ(form->TreeModel()->rowCount(), 1) << "the new project's tree";
  form->WindowMenu()->aboutToShow();
  ASSERT_EQ(entries().size(), 2u);
  EXPECT_TRUE(entries()[1]->isChecked());
  EXPECT_TRUE(form->Item("DeleteWindowItem")->isEnabled());
  // Choosing entry 0 makes the main project current again.
  entries()[0]->trigger();
  EXPECT_EQ(form->Windows().Active(), 0);
  EXPECT_EQ(kolt::CurrentProject(), &kolt::MainProject());
  form->Item("NextWindowItem")->trigger();
  // Next makes window 1 active and Delete removes it, which leaves window 0 alone and active.
  form->Item("DeleteWindowItem")->trigger();
  EXPECT_EQ(form->Windows().Count(), 1);
  EXPECT_EQ(form->Windows().Active(), 0);
}

TEST_F(MainWindow, TheLogoIsToldByItsBytes) {
  const fs::path dir = fs::temp_directory_path() / ("kest_designer_logo_" + std::to_string(::getpid()));
  fs::remove_all(dir);
  fs::create_directories(dir);
  const std::string program = (dir / "qvprj5").string();
  Open();
  // A picture that starts with "BM" is a bitmap whatever its extension says.
  QPixmap pm(8, 6);
  pm.fill(Qt::red);
  // Bitmap data saved under a .JPG name still loads, because the leading bytes decide the format.
  ASSERT_TRUE(pm.save(QString::fromStdString((dir / "qvprj5.JPG").string()), "BMP"));
  EXPECT_TRUE(form->LoadLogo(program));
  EXPECT_EQ(form->Logo()->pixmap().size(), QSize(8, 6));
  ASSERT_TRUE(pm.save(QString::fromStdString((dir / "qvprj5.JPG").string()), "JPG"));
  EXPECT_TRUE(form->LoadLogo(program));
  EXPECT_EQ(form->Logo()->pixmap().size(), QSize(8, 6));
  EXPECT_TRUE(errors.empty());
  // Bytes that are neither bitmap nor JPEG are rejected: the error goes to the sink and the logo
  // is cleared.
  std::ofstream(dir / "qvprj5.JPG", std::ios::binary | std::ios::trunc) << "\x89PNG....";
  EXPECT_FALSE(form->LoadLogo(program));
  EXPECT_EQ(errors, std::vector<std::string>{designer::kBadLogoText});
  EXPECT_TRUE(form->Logo()->pixmap().isNull());
  // The window works on.
  Sample();
  Show(ref);
  EXPECT_EQ(kolt::DetailFB, ref);
  fs::remove_all(dir);
}

TEST_F(MainWindow, AboutBoxShowsTheVersionAndClosesWithOk) {
  designer::TPrjAboutForm box;
  EXPECT_EQ(U(box.windowTitle()), "О программе");
  EXPECT_EQ(box.size(), QSize(357, 274));
  EXPECT_EQ(U(box.Title()->text()), "Проектировщик KOLT");
  EXPECT_EQ(U(box.Version()->text()).rfind("Версия " + designer::VersionText() + " от ", 0), 0u);
  EXPECT_TRUE(box.OkButton()->isDefault());
  // reject still ends with Accepted, so Escape counts as OK.
  box.reject();
  EXPECT_EQ(box.result(), QDialog::Accepted) << "Escape closes it with OK";
  peltest::SaveShot(box, "designer_about");
}

TEST_F(MainWindow, ScreenshotWithASampleProjectAndAShownBlock) {
  Open();
  Sample();
  form->show();
  peltest::SaveShot(*form, "designer_main_empty");
  ASSERT_TRUE(forms::RegisterDetailForm(kolt::catMiddleLevel, propstest::kCellSub, 0,
                                        [](pel::UiServices&) { return MakeLendingForm(false); }));
  Show(cell);
  form->Tree()->expandAll();
  Pump();
  peltest::SaveShot(*form, "designer_main_block");
  // Each sheet is made current and events are run before its screenshot.
  form->PageControl()->setCurrentWidget(form->NameSheet());
  Pump();
  peltest::SaveShot(*form, "designer_main_description");
  form->PageControl()->setCurrentWidget(form->PropSheet());
  Pump();
  peltest::SaveShot(*form, "designer_main_properties");
  form->hide();
}

}  // namespace

namespace {

// Closing asks about every window's project, window 0 first; Cancel keeps the window open and the
// project it showed current. Ctrl+S and the menu write the project through the saver.
TEST_F(MainWindow, ClosingAsksToSaveEveryWindowAndCancelKeepsItOpen) {
  const fs::path dir = registry / "files";
  fs::create_directories(dir);
  Open();
  form->StartUp({});
  form->show();
  Sample();
  // A second window is created and its project becomes current.
  form->Windows().Create();
  kolt::TProject* second = kolt::CurrentProject();
  ASSERT_NE(second, &kolt::MainProject());
  // Only window 0's project, changed by Sample, is asked about; No lets the close go on, and the
  // second window stays current.
  ui.Expect(pel::MsgKind::Warning, "Проект  был изменен. Сохранить?", pel::mbNo);
  EXPECT_TRUE(form->FormCloseQuery()) << "the second window's project is unchanged";
  EXPECT_EQ(kolt::CurrentProject(), second);

  // Cancel stops the close, so the window stays visible and the second project stays current.
  ui.Expect(pel::MsgKind::Warning, "Проект  был изменен. Сохранить?", pel::mbCancel);
  EXPECT_FALSE(form->close());
  EXPECT_TRUE(form->isVisible());
  EXPECT_EQ(kolt::CurrentProject(), second);

  // Yes without a file name goes to Save As; saved, nothing is asked again.
  form->Windows().Activate(0);
  ui.fileAnswers.push_back({(dir / "plant.qvp").string(), 0});
  ui.Expect(pel::MsgKind::Warning, "Проект  был изменен. Сохранить?", pel::mbYes);
  // The controllers run on the lower level: their files are offered too.
  ui.Expect(pel::MsgKind::Warning,
            "Контролер NewDevic был изменен и требует сохранения на НУ (NEWDEVIC.QVC). Сохранить для НУ?",
            pel::mbNo);
  ui.Expect(pel::MsgKind::Warning,
            "Контролер K2 был изменен и требует сохранения на НУ (K2.QVC). Сохранить для НУ?", pel::mbNo);
  EXPECT_TRUE(form->FormCloseQuery());
  EXPECT_TRUE(fs::exists(dir / "plant.qvp"));
  // The chosen name becomes the project's file name, which enables Save and puts the file at the
  // top of the recent list.
  EXPECT_EQ(kolt::MainProject().FileName, (dir / "plant.qvp").string());
  EXPECT_TRUE(form->Item("SaveAction")->isEnabled());
  EXPECT_EQ(form->Mru().Items().front(), (dir / "plant.qvp").string());
  // No answers are queued, so this close has to pass without any question.
  EXPECT_TRUE(form->FormCloseQuery());
  // The File menu's Save writes again.
  fs::remove(dir / "plant.qvp");
  // Save writes to the now named file without a dialog.
  form->Item("SaveItem")->trigger();
  EXPECT_TRUE(fs::exists(dir / "plant.qvp"));
  EXPECT_TRUE(form->close());
}

}  // namespace
