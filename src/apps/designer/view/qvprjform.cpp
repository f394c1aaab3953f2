/*
 * Builds and runs the designer's main window: a tree of the current project's devices, aggregates
 * and blocks on the left, and on the right either a logo or a tab control of sheets for the block
 * being shown. Selecting and showing a node stores its block in kolt::DetailFB and
 * kolt::DetailDevice. ShowSelectedFB then borrows the tab pages of the block's detail form into
 * the sheet control. Each sheet is entered and left as the active tab changes, and snapshot_ takes
 * the block's state on entry and commits it on leaving. The window installs its handlers in the
 * kernel's and tree view's hooks on construction and removes them on destruction. It keeps menu
 * check states, its placement, the recent-file list and the ImitIP value in a user store.
 */
#include "apps/designer/view/qvprjform.h"
#include "apps/designer/view/edit_commands.h"
#include "apps/designer/view/run_commands.h"

#include <QActionGroup>
#include <QApplication>
#include <QDragEnterEvent>
#include <QDropEvent>
#include <QFile>
#include <QHBoxLayout>
#include <QImage>
#include <QLabel>
#include <QMenu>
#include <QMenuBar>
#include <QMimeData>
#include <QPixmap>
#include <QPushButton>
#include <QSplitter>
#include <QStackedWidget>
#include <QStandardItemModel>
#include <QTabBar>
#include <QTabWidget>
#include <QToolBar>
#include <QTreeView>
#include <QVBoxLayout>
#include <algorithm>
#include <filesystem>
#include <fstream>
#include <iterator>

#include "apps/designer/core/logo.h"
#include "apps/designer/view/qvabout.h"
#include "kolt/base/qvbputil.h"
#include "kolt/base/versioninfo.h"
#include "kolt/block/fb.h"
#include "kolt/block/fbtypes.h"
#include "kolt/files/qvprjfile.h"
#include "kolt/names/qvprjreg.h"
#include "kolt/project/agr.h"
#include "kolt/project/device.h"
#include "kolt/project/qvproject.h"
#include "ui/forms/datamodule.h"
#include "ui/forms/detail_registry.h"
#include "ui/forms/fbgrid.h"
#include "ui/forms/fbmenu.h"
#include "ui/forms/genprop.h"
#include "ui/forms/refsprop.h"
#include "ui/forms/usedform.h"
#include "ui/monitor/monitorform.h"
#include "ui/pel/ui_services.h"
#include "ui/pel/view/actionmodule.h"
#include "ui/pel/view/appevents.h"
#include "ui/props/view/qvagrprop.h"
#include "ui/props/view/qvformutil.h"
#include "ui/props/view/qvtreeview.h"
#include "ui/props/view/qvtreeviewimages.h"
#include "vante/exceptions.h"
#include "vante/inistore.h"
#include "vante/log.h"

// The built-in pictures live in this library's resource, which a static library must register.
static void InitDesignerResources() { Q_INIT_RESOURCE(designer); }

namespace designer {

namespace {

constexpr const char* kStorageRoot = "Software\\Harnit\\QV";
constexpr const char* kStorageSection = "QVPrj";
constexpr const char* kMruSection = "QVPrj\\MRU";
constexpr const char* kPlacementSection = "PrjForm";
// The menu items whose check state is kept.
constexpr const char* kStoredChecks[] = {"SimPrjItem",     "WithoutLowItem", "ErrorStopItem", "RandomizeItem",
                                         "ClosePortsItem", "SimModeItem",    "TuneModeItem",  "OperModeItem",
                                         "AdminModeItem",  "ImitTuneItem",   "UseVeltaItem"};
constexpr int kTreeMinWidth = 145;

// Converts the project's UTF-8 std::string texts into QStrings for captions, titles and menu
// items.
QString Q(const std::string& s) { return QString::fromUtf8(s.c_str()); }

// A hook handler bound to the main window: the hook can be asked whether it still holds this window's.
template <class Sig>
struct PrjHandler;
// The named functor type lets Uninstall ask std::function::target for exactly this type and
// compare the stored form pointer, which an anonymous callable would not allow.
template <class R, class... A>
struct PrjHandler<R(A...)> {
  TPrjForm* form;
  R (TPrjForm::*fn)(A...);
  R operator()(A... a) const { return (form->*fn)(a...); }
};

// Install expects an empty hook; the assertion marks a hook that some other handler already holds,
// for example one left by a second main window.
template <class R, class... A>
void Install(std::function<R(A...)>& hook, TPrjForm* form, R (TPrjForm::*fn)(A...)) {
  ZUL_ASSERT_MSG(!hook, "hook already set");
  hook = PrjHandler<R(A...)>{form, fn};
}

// Runs from the destructor: a hook that no longer holds this window's handler is reported as the
// assertion it is, and left to whoever replaced it.
template <class R, class... A>
void Uninstall(std::function<R(A...)>& hook, TPrjForm* form) {
  // target yields null both for an empty hook and for a hook holding another callable type, so
  // those cases fail the check just as another window's handler does.
  const auto* h = hook.template target<PrjHandler<R(A...)>>();
  // The assertion failure is caught here as a std::exception, logged at level 5, and the hook is
  // then left untouched.
  try {
    ZUL_ASSERT_MSG(h && h->form == form, "hook replaced");
  } catch (const std::exception& e) {
    vante::Log(e.what(), 5);
    return;
  }
  // The hook is cleared only when it still holds this window's handler.
  hook = nullptr;
}

// The tab sheet of a tab widget inside the form that holds the control, or null.
QWidget* SheetOf(QWidget* w, const QWidget* form) {
  // The walk starts at w itself and climbs towards the form; a widget whose parent is a
  // QStackedWidget inside a QTabWidget is a tab page, because QTabWidget keeps its pages in such a
  // stack. The walk ends at the form, so tab widgets outside it are never considered.
  for (QWidget* p = w; p && p != form && p->parentWidget(); p = p->parentWidget()) {
    auto* stack = qobject_cast<QStackedWidget*>(p->parentWidget());
    if (stack && qobject_cast<QTabWidget*>(stack->parentWidget())) return p;
  }
  return nullptr;
}

// A widget without a "tag" property reads as 0, which the borrowing and embedding code treats as
// untagged.
int TagOf(const QObject* o) { return o->property("tag").toInt(); }

// A page counts as holding controls as soon as it has any descendant widget at all.
bool HoldsControls(const QWidget* page) { return !page->findChildren<QWidget*>().isEmpty(); }

}  // namespace

// The order of the steps matters. The tree and menus must exist before ConnectFileCommands and
// RestoreStorage look their items up by name, and RebuildTree needs windows_. FillRecentFiles
// needs the list that RestoreStorage loads.
TPrjForm::TPrjForm(pel::UiServices& ui, QWidget* parent) : QMainWindow(parent), ui_(ui) {
  setObjectName("PrjForm");
  setWindowTitle("Проектировщик");
  setAcceptDrops(true);
  InitDesignerResources();
  // Exceptions routed to the application events are shown through kolt::ShowError with their
  // message text.
  appEvents_ = std::make_unique<pel::TPelApplicationEvents>(&ui_);
  appEvents_->OnException = [](const std::exception& e) { kolt::ShowError(e.what()); };
  storage_ = vante::OpenUserRegistryStore(kStorageRoot);
  // The recent-file list keeps at most 20 entries.
  mru_.Capacity = 20;
  mru_.ForFileNames = true;

  BuildParts();
  BuildMenus();
  kolt::ProgramKind = 1;
  windows_ = std::make_unique<TProjectWindows>(*this);
  ConnectFileCommands();
  // The window starts with a new project, just as the Clear command does.
  windows_->NewProject();
  RebuildTree();
  BuildAddMenu();
  LoadLogo(kolt::OwnExecutablePath());
  kolt::ProjectRunning = 0;
  kolt::TepInterval = 60;
  UpdateDebugMenu();
  InstallHooks();
  RestoreStorage();
  FillRecentFiles();
  // The run and edit commands are created last. UpdateDebugMenu, InitItemClick and AddFBOfType all
  // test these pointers for null, so hooks and menu refreshes that fire earlier simply do nothing.
  runCommands_ = std::make_unique<TRunCommands>(*this, ui_);
  editCommands_ = std::make_unique<TEditCommands>(*this, ui_);

  // The search tree lives in its tab for the window's whole life.
  navy_ = new props::TTreeViewForm(navyTreeSheet_);
  navy_->setObjectName("NavyTreeForm");
  navy_->setWindowFlags(Qt::Widget);
  navy_->TreeView()->setContextMenuPolicy(Qt::CustomContextMenu);
  // The search tree is reloaded before its popup opens; RefreshSearchTree reloads only while the
  // search tab is the current one.
  connect(navy_->TreeView(), &QWidget::customContextMenuRequested, this, [this](const QPoint& p) {
    RefreshSearchTree(nullptr);
    navyPopup_->popup(navy_->TreeView()->viewport()->mapToGlobal(p));
  });
  navyTreeSheet_->layout()->addWidget(navy_);
  navy_->RestoreLayout();
  navy_->setFont(font());
  // An empty path hides the pages. Otherwise the path is a block's full name: it must resolve to a
  // block that has a node in the creation tree, and that node is then selected and shown.
  navy_->OnChoose = [this](props::TTreeViewForm* f) {
    const std::string path = f->GetSelectedPath();
    if (path.empty()) {
      HideFBPages();
      return;
    }
    kolt::TProject* prj = kolt::CurrentProject();
    kolt::TFB* fb = prj ? prj->FindFBByName(path) : nullptr;
    ZUL_ASSERT(fb != nullptr);
    QStandardItem* node = FindFBNode(fb);
    ZUL_ASSERT(node != nullptr);
    SelectNode(node);
    ShowSelectedFB();
  };
  // On entering the search tab, the shown block becomes the search tree's current block, or else
  // the selected node's block; its full name is shown, or an empty path when there is no block.
  connect(treePages_, &QTabWidget::currentChanged, this, [this](int) {
    if (treePages_->currentWidget() != navyTreeSheet_) return;
    kolt::TFB* fb = kolt::DetailFB;
    kolt::TDevice* dev = kolt::DetailDevice;
    if (!fb)
      if (kolt::TFB* sel = NodeBlock(SelectedNode())) {
        fb = sel;
        dev = kolt::CurrentProject()->GetDevice(sel);
      }
    navy_->Tree.CurrentFB = fb;
    navy_->Tree.CurrentDevice = dev;
    kolt::TProject* prj = kolt::CurrentProject();
    navy_->ShowPath(fb && prj ? prj->GetFullFBName(fb) : std::string());
  });
}

// Failures of the shutdown steps are caught and logged, because a destructor must not throw. The
// hooks are removed after the try, so they are cleared even when those steps fail.
TPrjForm::~TPrjForm() {
  try {
    // The stored options are the active window's, before the windows close.
    SaveStorage();
    if (PagesShown()) HideFBPages();
    windows_->StopRun(true);
    windows_->CloseAll();
    if (navy_) {
      // The search tree's layout is saved before it is deleted, so the next window can restore it
      // in the constructor.
      navy_->SaveLayout();
      delete navy_;
      navy_ = nullptr;
    }
  } catch (const std::exception& e) {
    vante::Log(std::string("Проектировщик: ") + e.what(), 4);
  }
  RemoveHooks();
}

// --- parts ---

void TPrjForm::BuildParts() {
  // The left pane is a tab widget holding the creation tree and the search tree. The right pane is
  // the client, which holds the logo and the sheet control.
  toolBar_ = addToolBar("ToolBar");
  toolBar_->setObjectName("ToolBar");
  toolBar_->setMovable(false);

  splitter_ = new QSplitter(this);
  splitter_->setObjectName("Splitter");
  splitter_->setChildrenCollapsible(true);
  treePages_ = new QTabWidget(splitter_);
  treePages_->setObjectName("TreePageControl");
  createTreeSheet_ = new QWidget;
  createTreeSheet_->setObjectName("CreateTreeTabSheet");
  navyTreeSheet_ = new QWidget;
  navyTreeSheet_->setObjectName("NavyTreeTabSheet");
  treePages_->addTab(createTreeSheet_, "Создание");
  treePages_->addTab(navyTreeSheet_, "Поиск");
  auto* treeLayout = new QVBoxLayout(createTreeSheet_);
  treeLayout->setContentsMargins(0, 0, 0, 0);
  auto* navyLayout = new QVBoxLayout(navyTreeSheet_);
  navyLayout->setContentsMargins(0, 0, 0, 0);

  tree_ = new QTreeView(createTreeSheet_);
  tree_->setObjectName("FBTree");
  model_ = new QStandardItemModel(tree_);
  tree_->setModel(model_);
  tree_->setHeaderHidden(true);
  // Nodes are never edited in place, and a double click does not expand them; NodeDoubleClicked
  // toggles the expansion itself, and only for the node already shown.
  tree_->setEditTriggers(QAbstractItemView::NoEditTriggers);
  tree_->setExpandsOnDoubleClick(false);
  tree_->setDragEnabled(true);
  // The tree only starts drags; the drop is handled by the main window's dragEnterEvent and
  // dropEvent.
  tree_->setDragDropMode(QAbstractItemView::DragOnly);
  tree_->setUniformRowHeights(true);
  tree_->setContextMenuPolicy(Qt::CustomContextMenu);
  treeLayout->addWidget(tree_);
  connect(tree_, &QTreeView::doubleClicked, this,
          [this](const QModelIndex& index) { NodeDoubleClicked(model_->itemFromIndex(index)); });
  // A right click first selects and shows the node under the pointer, so the popup's commands act
  // on that node. A click on empty space opens nothing.
  connect(tree_, &QWidget::customContextMenuRequested, this, [this](const QPoint& p) {
    const QModelIndex index = tree_->indexAt(p);
    if (!index.isValid()) return;
    SelectNode(model_->itemFromIndex(index));
    ShowSelectedFB();
    treePopup_->popup(tree_->viewport()->mapToGlobal(p));
  });

  client_ = new QWidget(splitter_);
  client_->setObjectName("Client");
  auto* clientLayout = new QVBoxLayout(client_);
  clientLayout->setContentsMargins(0, 0, 0, 0);
  logo_ = new QLabel(client_);
  logo_->setObjectName("Image");
  logo_->setAlignment(Qt::AlignCenter);
  // The Ignored size policy lets the logo label shrink with the pane instead of forcing the pane
  // to the picture's size.
  logo_->setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Ignored);
  clientLayout->addWidget(logo_);
  pages_ = new QTabWidget(client_);
  pages_->setObjectName("PageControl");
  pages_->setUsesScrollButtons(false);
  pages_->tabBar()->setExpanding(false);
  clientLayout->addWidget(pages_);
  auto sheet = [this](const char* name, const char* caption) {
    auto* w = new QWidget;
    w->setObjectName(name);
    auto* l = new QVBoxLayout(w);
    l->setContentsMargins(0, 0, 0, 0);
    pages_->addTab(w, caption);
    return w;
  };
  // The FB sheet gets no caption here; UpdateCaption sets it from SheetCaptionsFor.
  fbSheet_ = sheet("FBSheet", "");
  nameSheet_ = sheet("NameSheet", "Описание");
  agrSheet_ = sheet("AgrSheet", "Категории");
  propSheet_ = sheet("PropSheet", "Свойства");
  refSheet_ = sheet("RefSheet", "Ссылки");
  usedSheet_ = sheet("UsedSheet", "Использование");
  genProp_ = new forms::TGenProp(ui_, nameSheet_);
  genProp_->setObjectName("GenProp");
  nameSheet_->layout()->addWidget(genProp_);
  // The sheets start hidden, and the logo stays visible until a block is shown.
  pages_->hide();
  // A tab change made by the user leaves the entered sheet and enters the new one. Code that
  // switches tabs itself sets changingSheets_ to skip both steps.
  connect(pages_, &QTabWidget::currentChanged, this, [this](int) {
    if (changingSheets_) return;
    PageControlChanging();
    PageControlChange();
  });

  splitter_->addWidget(treePages_);
  splitter_->addWidget(client_);
  splitter_->setStretchFactor(1, 1);
  // The tree pane starts at 145 + 75 = 220 pixels and the client at 600; stretch factor 1 on the
  // client gives it all extra width.
  splitter_->setSizes({kTreeMinWidth + 75, 600});
  treePages_->setMinimumWidth(100);
  setCentralWidget(splitter_);

  timer_.setParent(this);
  timer_.setObjectName("Timer");
  // The timer ticks every 10 ms; RunFinished stops it.
  timer_.setInterval(10);
}

// The action is owned by the window and named, so Item can find it later by its object name. An
// empty key sequence sets no shortcut.
QAction* TPrjForm::AddItem(QMenu* menu, const char* name, const char* caption, const QKeySequence& key) {
  auto* a = new QAction(caption, this);
  a->setObjectName(name);
  if (!key.isEmpty()) a->setShortcut(key);
  // Commands of the designer not built yet stay disabled until their handlers are connected.
  a->setEnabled(false);
  menu->addAction(a);
  return a;
}

// findChild searches every descendant by object name and returns null for a name that was never
// created.
QAction* TPrjForm::Item(const char* name) const { return findChild<QAction*>(name); }

void TPrjForm::BuildMenus() {
  // The action itself is the connection's context object, so the connection ends when the action
  // is deleted.
  auto enable = [](QAction* a, auto&& fn) {
    a->setEnabled(true);
    QObject::connect(a, &QAction::triggered, a, fn);
  };
  auto action = [this](const char* name, const char* caption, const char* hint) {
    auto* a = new QAction(caption, this);
    a->setObjectName(name);
    a->setToolTip(hint);
    a->setStatusTip(hint);
    a->setEnabled(false);
    return a;
  };
  // The toolbar actions carry a tooltip and a status tip. They stay disabled until
  // ConnectFileCommands, the run commands or UpdateDebugMenu enable them.
  openAction_ = action("OpenAction", "&Загрузить", "Загрузить проект");
  saveAction_ = action("SaveAction", "&Сохранить", "Сохранить проект");
  propAction_ = action("PropAction", "Свойства проекта...", "Свойства проекта");
  initStartAction_ = action("InitStartAction", "&Инициализация и Старт", "Инициализация и запуск проекта");
  stopAction_ = action("StopAction", "&Остановка", "Остановка проекта");
  toolBar_->addAction(openAction_);
  toolBar_->addAction(saveAction_);
  toolBar_->addSeparator();
  toolBar_->addAction(propAction_);
  toolBar_->addSeparator();
  toolBar_->addAction(initStartAction_);
  toolBar_->addAction(stopAction_);
  connect(stopAction_, &QAction::triggered, this, [this] { StopRun(false); });

  fileMenu_ = menuBar()->addMenu("&Файл");
  fileMenu_->setObjectName("FileMenu");
  AddItem(fileMenu_, "LoadItem", "&Загрузить...", QKeySequence("Ctrl+O"));
  AddItem(fileMenu_, "AppendItem", "&Добавить из файла..");
  AddItem(fileMenu_, "RereadItem", "&Перечитать");
  AddItem(fileMenu_, "SaveItem", "&Сохранить", QKeySequence("Ctrl+S"));
  AddItem(fileMenu_, "SaveAsItem", "cохранить &Как...");
  convertMenu_ = fileMenu_->addMenu("&Конвертировать");
  convertMenu_->setObjectName("ConvertItem");
  convertMenu_->menuAction()->setObjectName("ConvertItemAction");
  AddItem(convertMenu_, "CVIOItem", "для наладки &УСО");
  AddItem(convertMenu_, "CVUluItem", "для &Наладки УЛУ");
  AddItem(convertMenu_, "CVImitItem", "для &Имитации УЛУ");
  AddItem(convertMenu_, "CVTermLinkItem", "для &Cвязи с пультом");
  AddItem(convertMenu_, "CVTermItem", "В проект &Пульта");
  // The separator and the Exit item are kept in members, because FillRecentFiles takes them out
  // and appends them again after the recent files.
  exitNewLine_ = fileMenu_->addSeparator();
  exitNewLine_->setObjectName("ExitNewLine");
  exitItem_ = AddItem(fileMenu_, "ExitItem", "&Выйти", QKeySequence("Alt+F4"));
  enable(exitItem_, [this] { close(); });

  editMenu_ = menuBar()->addMenu("&Правка");
  editMenu_->setObjectName("EditMenu");
  AddItem(editMenu_, "FindFBItem", "&Найти ФБ...", QKeySequence("F7"));
  enable(AddItem(editMenu_, "BackItem", "На&зад", QKeySequence("Alt+Left")), [this] { BackItemClick(); });
  enable(AddItem(editMenu_, "FwdItem", "&Вперёд", QKeySequence("Alt+Right")), [this] { FwdItemClick(); });
  editMenu_->addSeparator();
  AddItem(editMenu_, "ClearItem", "&Очистить");
  enable(AddItem(editMenu_, "RefreshItem", "&Перерисовать дерево"), [this] { RebuildTree(); });
  editMenu_->addSeparator();
  AddItem(editMenu_, "CheckItem", "П&роверить проект");
  AddItem(editMenu_, "GlobalIdItem", "Пере&установить GlobalId");
  AddItem(editMenu_, "ClearSimItem", "&Снять симулицию во всех ФБ");
  AddItem(editMenu_, "ClearAllFlagsItem", "Сбросить флаги полей у всех ФБ");
  AddItem(editMenu_, "SaveCalcItem", "Сохранить все калькуляторы...");

  debugMenu_ = menuBar()->addMenu("&Отладка");
  debugMenu_->setObjectName("DebugMenu");
  AddItem(debugMenu_, "InitItem", "&Инициализация и Старт", QKeySequence("F9"));
  AddItem(debugMenu_, "StartItem", "&Старт", QKeySequence("Ctrl+F9"));
  QAction* stopItem = AddItem(debugMenu_, "StopItem", "&Остановка", QKeySequence("Ctrl+F2"));
  connect(stopItem, &QAction::triggered, this, [this] { StopRun(false); });
  AddItem(debugMenu_, "StepItem", "&Шаг", QKeySequence("F8"));
  debugMenu_->addSeparator();
  // Option items are enabled at once; their check states are restored from storage and mirrored
  // from the kernel globals by UpdateDebugMenu.
  auto option = [&](const char* name, const char* caption) {
    QAction* a = AddItem(debugMenu_, name, caption);
    a->setCheckable(true);
    a->setEnabled(true);
    return a;
  };
  connect(option("SimPrjItem", "&Разрешить внутреннюю имитацию"), &QAction::toggled, this,
          [](bool on) { kolt::SimulationEnabled = on ? 1 : 0; });
  runModeMenu_ = debugMenu_->addMenu("Режим выполнения");
  runModeMenu_->setObjectName("RunModeItem");
  runModes_ = new QActionGroup(this);
  runModes_->setExclusive(true);
  const std::pair<const char*, const char*> modes[] = {{"SimModeItem", "&Программист (симуляция)"},
                                                       {"AdminModeItem", "&Администратор"},
                                                       {"TuneModeItem", "&Наладчик"},
                                                       {"OperModeItem", "&Оператор"}};
  // The tags do not follow the menu order: the Sim item gets 3, Admin 2, Tune 1 and Oper 0.
  const int tags[] = {3, 2, 1, 0};
  for (int i = 0; i < 4; ++i) {
    QAction* a = AddItem(runModeMenu_, modes[i].first, modes[i].second);
    a->setCheckable(true);
    a->setEnabled(true);
    a->setProperty("tag", tags[i]);
    a->setActionGroup(runModes_);
  }
  // Programmer (simulation) mode is the default; RestoreStorage replaces it when a stored value
  // exists, since SimModeItem is among the stored checks.
  Item("SimModeItem")->setChecked(true);
  connect(option("ErrorStopItem", "Останов при ошибке"), &QAction::toggled, this,
          [](bool on) { kolt::StopOnEachError = on ? 1 : 0; });
  connect(option("WithoutLowItem", "Выполнять все на СУ"), &QAction::toggled, this,
          [](bool on) { kolt::SetAllOnSU(on); });
  option("RandomizeItem", "Randomize при старте");
  connect(option("ClosePortsItem", "Закрыть порты при остановке"), &QAction::toggled, this,
          [this](bool on) { windows_->ClosePortsOption = on ? 1 : 0; });
  QAction* velta = option("UseVeltaItem", "Внутримашинная имитация через память (Velta)");
  // The item stays hidden, yet its stored check state is still restored and written to
  // kolt::UseVelta by ApplyStoredOptions.
  velta->setVisible(false);
  connect(velta, &QAction::toggled, this, [](bool on) { kolt::UseVelta = on ? 1 : 0; });
  QAction* imitTune = option("ImitTuneItem", "Свойства проекта...");
  // The item can be checked but is disabled; UpdateDebugMenu mirrors kolt::ExternalImitation into
  // it.
  imitTune->setEnabled(false);
  AddItem(debugMenu_, "TimeScaleItem", "Изменить ход времени...");
  debugMenu_->addSeparator();
  AddItem(debugMenu_, "CheckPrjItem", "Проверить поля (отладка)");
  AddItem(debugMenu_, "InitRefItem", "Переиницализировать ссылки");
  AddItem(debugMenu_, "RecompleItem", "Перекомпилировать калькуляторы");
  AddItem(debugMenu_, "ReloadLibrarys", "Перезагрузить библиотеки");

  windowMenu_ = menuBar()->addMenu("Окна");
  windowMenu_->setObjectName("WindowMenu");
  // Fixed Window menu items and the separator carry tag -1. The per-window entries added by
  // WindowMenuAboutToShow carry a "window" property instead.
  auto fixed = [&](const char* name, const char* caption, const QKeySequence& key, auto&& fn) {
    QAction* a = AddItem(windowMenu_, name, caption, key);
    a->setProperty("tag", -1);
    enable(a, fn);
    return a;
  };
  fixed("CreateWindow", "Создать", {}, [this] { windows_->Create(); });
  fixed("DeleteWindowItem", "Удалить", {}, [this] { windows_->DeleteCurrent(); });
  fixed("NextWindowItem", "Следующее", QKeySequence("F6"), [this] { windows_->Next(); });
  fixed("PredWindowItem", "Предыдущее", QKeySequence("Ctrl+F6"), [this] { windows_->Previous(); });
  windowsSeparator_ = windowMenu_->addSeparator();
  windowsSeparator_->setObjectName("N3");
  windowsSeparator_->setProperty("tag", -1);
  // The window entries are rebuilt every time the menu opens.
  connect(windowMenu_, &QMenu::aboutToShow, this, [this] { WindowMenuAboutToShow(); });

  helpMenu_ = menuBar()->addMenu("?");
  helpMenu_->setObjectName("HelpMenu");
  AddItem(helpMenu_, "AcessItem", "&Свойства полей");
  AddItem(helpMenu_, "STHelpItem", "Справка по ST-процедурам");
  helpMenu_->addSeparator();
  enable(AddItem(helpMenu_, "AboutItem", "&О программе"), [this] { ShowAboutBox(); });

  treePopup_ = new QMenu(this);
  treePopup_->setObjectName("TreePopupMenu");
  addMenu_ = treePopup_->addMenu("&Добавить");
  addMenu_->setObjectName("AddItem");
  AddItem(treePopup_, "DeleteItem", "&Удалить", QKeySequence("Ctrl+Del"));
  AddItem(treePopup_, "ReplDevItem", "Заменить из файла...");
  AddItem(treePopup_, "AddLibrItem", "Добавить из &библиотеки...");
  AddItem(treePopup_, "SaveLibrItem", "Сохранить как библиотеку...");
  AddItem(treePopup_, "ClearAgrItem", "Очистить агрегат")->setStatusTip("Удалить все ФБ агрегата");
  treePopup_->addSeparator();
  AddItem(treePopup_, "MoveItem", "&Перенести отсюда");
  AddItem(treePopup_, "CopyFromItem", "&Взять настройки от...");
  AddItem(treePopup_, "AddContrItem", "Добавить агрегаты из...");
  AddItem(treePopup_, "RecostrFBtem", "Реконструировать ФБ")
      ->setStatusTip("Заменить ФБ на автосощздаваемый табличным агрегатом");
  AddItem(treePopup_, "ClearFieldsFlagItem", "Сбросить флаги полей");
  treePopup_->addSeparator();
  AddItem(treePopup_, "SaveLowItem", "&Сохранить для НУ");
  usesMenu_ = treePopup_->addMenu("Создать &Use-модуль");
  usesMenu_->setObjectName("UsesItem");
  AddItem(usesMenu_, "UsesWin32Item", "&Win32...")->setProperty("tag", 0);
  AddItem(usesMenu_, "UsesLowItem", "&НУ")->setProperty("tag", 1);
  AddItem(usesMenu_, "UsesLowAllItem", "Все НУ")->setProperty("tag", 2);
  fbMenu_ = treePopup_->addMenu("Меню ФБ");
  fbMenu_->setObjectName("FBMenuItem");
  AddItem(treePopup_, "CheckFBItem", "Проверить ФБ");
  // The block's command submenu is rebuilt every time the popup opens. It is shown only while a
  // block is shown and BuildFBCommandMenu returns true for it.
  connect(treePopup_, &QMenu::aboutToShow, this, [this] {
    fbMenu_->clear();
    fbMenu_->menuAction()->setVisible(kolt::DetailFB &&
                                      forms::BuildFBCommandMenu(fbMenu_, kolt::DetailFB, ui_));
  });

  navyPopup_ = new QMenu(this);
  navyPopup_->setObjectName("NavyTreePopupMenu");
  AddItem(navyPopup_, "NavyCopyFromItem", "&Взять настройки от...");
  navyFbMenu_ = navyPopup_->addMenu("Меню ФБ");
  navyFbMenu_->setObjectName("NavyFBMenuItem");
  AddItem(navyPopup_, "NavyCheckFBItem", "Проверить ФБ");
  AddItem(navyPopup_, "NavyClearFieldsFlagItem", "Сбросить флаги полей");
  // In the search tree's popup, both Copy-from and the block submenu are hidden when no block is
  // shown.
  connect(navyPopup_, &QMenu::aboutToShow, this, [this] {
    const bool shown = kolt::DetailFB != nullptr;
    Item("NavyCopyFromItem")->setVisible(shown);
    navyFbMenu_->clear();
    navyFbMenu_->menuAction()->setVisible(shown &&
                                          forms::BuildFBCommandMenu(navyFbMenu_, kolt::DetailFB, ui_));
  });
}

void TPrjForm::BuildAddMenu() {
  // Categories as submenus along their paths, each with its types in palette order. A category item
  // carries minus its number as tag, a type item its index in the catalogue. Adding a block is
  // connected with the block commands; until then the type items stay disabled.
  addMenu_->clear();
  const auto& catalogue = kolt::FBTypeCatalogue();
  for (const kolt::TPaletteCategory& cat : kolt::MenuPaletteCategories()) {
    const std::vector<kolt::TFBTypeEntry*> entries = kolt::PaletteEntries(cat.Number);
    if (entries.empty()) continue;
    QMenu* menu = addMenu_;
    // A path such as "A\B" yields submenu A and, inside it, submenu B. An existing submenu with
    // the same text at that level is reused, so categories with a common prefix share it, and
    // empty parts are skipped.
    const QStringList parts = Q(cat.Path).split('\\', Qt::SkipEmptyParts);
    for (const QString& part : parts) {
      QMenu* sub = nullptr;
      for (QAction* a : menu->actions())
        if (a->menu() && a->text() == part) sub = a->menu();
      if (!sub) {
        sub = menu->addMenu(part);
        // A reused submenu keeps the tag of the category that created it first.
        sub->menuAction()->setProperty("tag", -int(cat.Number));
      }
      menu = sub;
    }
    for (kolt::TFBTypeEntry* e : entries) {
      auto* a = new QAction(Q(e->Caption), menu);
      // The tag is the entry's position, found by pointer, in the catalogue; for example, the
      // catalogue's third entry gets tag 2.
      const auto at = std::find(catalogue.begin(), catalogue.end(), e);
      a->setProperty("tag", int(at - catalogue.begin()));
      a->setEnabled(false);
      menu->addAction(a);
    }
  }
}

// --- hooks ---

void TPrjForm::InstallHooks() {
  // Each hook gets a handler bound to this window; Install asserts that the hook was empty before.
  kolt::KernelHooks& k = kolt::Hooks();
  props::TreeViewHooks& t = props::TreeHooks();
  Install(k.OnStopServe, this, &TPrjForm::StopRequest);
  Install(k.OnFBFormChanged, this, &TPrjForm::FBFormChanged);
  Install(k.OnStopProject, this, &TPrjForm::StopRun);
  Install(k.OnInitAndStart, this, &TPrjForm::InitItemClick);
  Install(k.OnProcessMessages, this, &TPrjForm::ProcessMessages);
  Install(k.OnRebuildTree, this, &TPrjForm::RebuildTree);
  Install(k.OnFindImitationPair, this, &TPrjForm::FindImitationPair);
  Install(k.OnAutoImitation, this, &TPrjForm::AutoImitation);
  Install(t.OnLocateFB, this, &TPrjForm::LocateFB);
  Install(t.OnAddFBOfType, this, &TPrjForm::AddFBOfType);
  Install(t.OnRefreshSearchTree, this, &TPrjForm::RefreshSearchTree);
  Install(t.OnShowFBPages, this, &TPrjForm::ShowSelectedFB);
  Install(t.OnHideFBPages, this, &TPrjForm::HideFBPages);
}

void TPrjForm::RemoveHooks() {
  // Each hook is released on its own, so the order here does not matter; a hook that was replaced
  // is logged and kept.
  kolt::KernelHooks& k = kolt::Hooks();
  props::TreeViewHooks& t = props::TreeHooks();
  Uninstall(k.OnFBFormChanged, this);
  Uninstall(k.OnStopProject, this);
  Uninstall(k.OnInitAndStart, this);
  Uninstall(k.OnProcessMessages, this);
  Uninstall(k.OnRebuildTree, this);
  Uninstall(k.OnFindImitationPair, this);
  Uninstall(k.OnAutoImitation, this);
  Uninstall(k.OnStopServe, this);
  Uninstall(t.OnLocateFB, this);
  Uninstall(t.OnAddFBOfType, this);
  Uninstall(t.OnRefreshSearchTree, this);
  Uninstall(t.OnShowFBPages, this);
  Uninstall(t.OnHideFBPages, this);
}

// Runs pending Qt events when the kernel asks for it through OnProcessMessages.
void TPrjForm::ProcessMessages() { QApplication::processEvents(); }

void TPrjForm::StopRun(bool report) { windows_->StopRun(report); }

// Stops the run timer and refreshes the debug menu. With report set, a box names the stopped
// project, with an empty name when there is no current project.
void TPrjForm::RunFinished(bool report) {
  timer_.stop();
  UpdateDebugMenu();
  if (report) {
    kolt::TProject* prj = kolt::CurrentProject();
    ui_.Ask(pel::MsgKind::Confirmation,
            kolt::FormatText("Выполнение проекта %s остановлено", prj ? prj->GetProjectName().c_str() : ""),
            pel::mbOk);
  }
}

// Pairing is connected with the imitation pairs.
void TPrjForm::InitItemClick(int) {
  if (runCommands_) runCommands_->InitAndStart();
}

void TPrjForm::RunModeChanged() {
  // The property grid is repainted only when it exists and its sheet is the current one.
  if (gridForm_ && pages_->currentWidget() == propSheet_) gridForm_->update();
}
bool TPrjForm::FindImitationPair(bool) { return false; }
bool TPrjForm::AutoImitation() { return false; }
void TPrjForm::AddFBOfType(uint16_t base, uint16_t sub, kolt::TFB*& created, kolt::TFB* after, bool) {
  // The dispatcher gets a block only when the edit commands exist and an `after` block is given;
  // otherwise created is null. The modification value is passed as 0, and the last flag is not
  // used.
  created = editCommands_ && after ? editCommands_->AddFBOfType(base, sub, 0, after) : nullptr;
}

// --- stored settings ---

void TPrjForm::RestoreStorage() {
  props::RestorePlacement(this, kPlacementSection);
  for (const char* name : kStoredChecks)
    if (QAction* a = Item(name); a && storage_->ValueExists(kStorageSection, name)) {
      const QSignalBlocker quiet(a);
      a->setChecked(storage_->ReadBool(kStorageSection, name, a->isChecked()));
    }
  // The current ImitIP value is the default when none is stored.
  kolt::SetImitIP(storage_->ReadString(kStorageSection, "ImitIP", kolt::ImitIP()));
  mru_.LoadFromIni(*storage_, kMruSection);
}

void TPrjForm::SaveStorage() {
  props::SavePlacement(this, kPlacementSection);
  for (const char* name : kStoredChecks)
    if (QAction* a = Item(name)) storage_->WriteBool(kStorageSection, name, a->isChecked());
  storage_->WriteString(kStorageSection, "ImitIP", kolt::ImitIP());
  mru_.SaveToIni(*storage_, kMruSection);
  // Flush writes the values to the store before the window goes away.
  storage_->Flush();
}

void TPrjForm::ApplyStoredOptions() {
  // Copies the restored check states into the kernel globals and windows_; every name read here is
  // created in BuildMenus.
  auto on = [this](const char* name) { return Item(name)->isChecked() ? uint8_t(1) : uint8_t(0); };
  kolt::SimulationEnabled = on("SimPrjItem");
  kolt::ExternalImitation = on("ImitTuneItem");
  kolt::SetAllOnSU(on("WithoutLowItem") != 0);
  kolt::StopOnEachError = on("ErrorStopItem");
  windows_->ClosePortsOption = on("ClosePortsItem");
  kolt::UseVelta = on("UseVeltaItem");
}

void TPrjForm::StartUp(const std::vector<std::string>& files) {
  ApplyStoredOptions();
  // The stored options are applied first. The loader then gets the command-line files and the most
  // recent file, or an empty string when the list is empty.
  RunCommand([&] { loader_->StartUp(files, mru_.Items().empty() ? std::string() : mru_.Items().front()); });
}

// --- windows ---

void TPrjForm::UpdateDebugMenu() {
  // The Stop commands are enabled only while a project runs. The option checks are set from the
  // globals with signals blocked, so mirroring them does not call the toggled handlers back.
  const bool running = kolt::ProjectRunning.load() != 0;
  stopAction_->setEnabled(running);
  Item("StopItem")->setEnabled(running);
  auto check = [this](const char* name, bool on) {
    QAction* a = Item(name);
    const QSignalBlocker quiet(a);
    a->setChecked(on);
  };
  check("SimPrjItem", kolt::SimulationEnabled.load() != 0);
  check("WithoutLowItem", kolt::AllOnSUSetting());
  check("ErrorStopItem", kolt::StopOnEachError.load() != 0);
  check("ClosePortsItem", windows_ && windows_->ClosePortsOption != 0);
  check("ImitTuneItem", kolt::ExternalImitation.load() != 0);
  check("UseVeltaItem", kolt::UseVelta.load() != 0);
  if (runCommands_) runCommands_->UpdateRunItems();
}

void TPrjForm::UpdateMonitorForms() { monitorui::UpdateMonitorFormsVisibility(true); }

void TPrjForm::UpdateSaveAction() {
  kolt::TProject* prj = kolt::CurrentProject();
  // Save is enabled only when there is a current project and it has a file name.
  saveAction_->setEnabled(prj && !prj->FileName.empty());
}

void TPrjForm::ProjectFileNameCleared() {
  // The saver's dialog file name is cleared together with the project's.
  if (saver_) saver_->DialogFileName.clear();
  UpdateSaveAction();
}

void TPrjForm::AddRecentFile(const std::string& name) {
  mru_.Add(name);
  MruChanged();
}

void TPrjForm::TakeOutRecentFiles() {
  // deleteLater is used because this can run inside the triggered signal of one of these actions:
  // OpenRecentFile calls MruChanged when a load fails.
  for (QAction* a : recentItems_) {
    fileMenu_->removeAction(a);
    a->deleteLater();
  }
  recentItems_.clear();
  fileMenu_->removeAction(exitNewLine_);
  fileMenu_->removeAction(exitItem_);
}

void TPrjForm::MruChanged() {
  // The exit items come out and go back in after the list once the change is done.
  TakeOutRecentFiles();
  // Until the queued refill runs, the File menu lacks both the recent entries and the Exit items.
  QMetaObject::invokeMethod(
      this, [this] { FillRecentFiles(); }, Qt::QueuedConnection);
}

void TPrjForm::FillRecentFiles() {
  TakeOutRecentFiles();
  for (int i = 0; i < int(mru_.Items().size()); ++i) {
    auto* a = new QAction(Q(mru_.Caption(i)), this);
    const std::string file = mru_.Items()[size_t(i)];
    // Each action captures its own copy of the file name, so it stays valid after the list
    // changes.
    connect(a, &QAction::triggered, this, [this, file] { OpenRecentFile(file); });
    fileMenu_->addAction(a);
    recentItems_.push_back(a);
  }
  fileMenu_->addAction(exitNewLine_);
  fileMenu_->addAction(exitItem_);
}

void TPrjForm::WindowMenuAboutToShow() {
  WindowMenuState st;
  try {
    // An EAbort from the windows leaves the menu as it was; other exceptions pass on to the
    // caller.
    st = windows_->Menu();
  } catch (const vante::EAbort&) {
    return;
  }
  Item("DeleteWindowItem")->setEnabled(st.deleteEnabled);
  Item("NextWindowItem")->setEnabled(st.nextEnabled);
  Item("PredWindowItem")->setEnabled(st.previousEnabled);
  for (QAction* a : windowItems_) {
    windowMenu_->removeAction(a);
    a->deleteLater();
  }
  windowItems_.clear();
  for (const WindowMenuEntry& e : st.entries) {
    auto* a = new QAction(Q(e.caption), this);
    a->setCheckable(true);
    a->setChecked(e.checked);
    a->setEnabled(e.enabled);
    a->setProperty("window", e.window);
    const int w = e.window;
    connect(a, &QAction::triggered, this, [this, w] { windows_->Activate(w); });
    windowMenu_->addAction(a);
    windowItems_.push_back(a);
  }
}

void TPrjForm::ClearItemClick() {
  // Starts a new project in the active window and rebuilds the tree for it; the Clear menu item
  // asks to save first.
  windows_->NewProject();
  RebuildTree();
  windows_->TakeSavedImage(false);
}

// --- tree ---

QStandardItem* TPrjForm::ChildNode(QStandardItem* parent, const QString& caption, int image, kolt::TFB* fb,
                                   int dev, int agr, int pos) {
  // Each node stores its block's GlobalId (0 when there is no block) and its device, aggregate and
  // position numbers in custom roles. NodeBlock resolves the id again on each use instead of
  // keeping a pointer. A null parent leaves the item detached, so the caller can append rows in
  // bulk.
  auto* item = new QStandardItem(props::TreeImage(image), caption);
  item->setEditable(false);
  item->setData(fb ? int(fb->GlobalId) : 0, kNodeIdRole);
  item->setData(dev, kNodeDevRole);
  item->setData(agr, kNodeAgrRole);
  item->setData(pos, kNodePosRole);
  if (parent) parent->appendRow(item);
  return item;
}

void TPrjForm::ClearTree() {
  tree_->setUpdatesEnabled(false);
  // The selection is cleared before the model, so no selection is left pointing at removed rows.
  tree_->selectionModel()->clear();
  model_->clear();
  tree_->setUpdatesEnabled(true);
}

// Aggregates run from 1 to LastAgrIndex, with a "<Nil>" node for each empty slot, and each
// aggregate's blocks run from 1 to Count. Rows are built detached and appended in bulk with
// updates off, and the back/forward history is cleared with the tree.
void TPrjForm::RebuildTree() {
  UpdateSaveAction();
  treePages_->setCurrentWidget(createTreeSheet_);
  tree_->setUpdatesEnabled(false);
  tree_->selectionModel()->clear();
  model_->clear();
  windows_->History().Clear();
  UpdateHistoryItems();
  kolt::TProject* prj = kolt::CurrentProject();
  QList<QStandardItem*> tops;
  // Devices are read from index 1 up to the first empty slot or kMaxDevices. For example, with
  // Devices[1] and [2] set and [3] empty, the tree has two top nodes even if [4] is set.
  for (int n = 1; prj && n <= kolt::kMaxDevices && prj->Devices[n]; ++n) {
    kolt::TDevice* dev = prj->Devices[n];
    QStandardItem* top = ChildNode(nullptr, Q(dev->Name), 11, dev, n, 0, 0);
    QList<QStandardItem*> aggregates;
    const int last = dev->LastAgrIndex();
    for (int a = 1; a <= last; ++a) {
      kolt::TAgr* agr = dev->Agrs[a];
      if (!agr) {
        // An empty aggregate slot gets id 0, so NodeBlock returns null for it and FindTreeNode
        // skips it.
        aggregates.append(ChildNode(nullptr, "<Nil>", 10, nullptr, n, a, 0));
        continue;
      }
      ZUL_ASSERT(agr->BaseType == kolt::catAggregate);
      QStandardItem* an = ChildNode(nullptr, Q(agr->Name), 10, agr, n, a, 0);
      QList<QStandardItem*> blocks;
      blocks.reserve(agr->Count());
      for (int p = 1; p <= agr->Count(); ++p) {
        kolt::TFB* fb = agr->FBAt(p);
        blocks.append(ChildNode(nullptr, fb ? Q(fb->Name) : QStringLiteral("<Nil>"), 9, fb, n, a, p));
      }
      an->appendRows(blocks);
      aggregates.append(an);
    }
    top->appendRows(aggregates);
    tops.append(top);
  }
  for (QStandardItem* top : tops) model_->appendRow(top);
  // The top nodes are expanded only after they are in the model, because a detached item has no
  // valid index.
  for (QStandardItem* top : tops) tree_->expand(top->index());
  tree_->setUpdatesEnabled(true);
}

kolt::TFB* TPrjForm::NodeBlock(const QStandardItem* node) const {
  // Returns null for a null node, a node with id 0, or no current project; otherwise the block is
  // looked up by its GlobalId.
  if (!node) return nullptr;
  const int id = node->data(kNodeIdRole).toInt();
  kolt::TProject* prj = kolt::CurrentProject();
  return id && prj ? prj->FindFBByGlobalId(id) : nullptr;
}

QStandardItem* TPrjForm::SelectedNode() const {
  const QModelIndex i = tree_->currentIndex();
  // A current index that is not selected counts as no selection, as after the selection model was
  // cleared.
  return i.isValid() && tree_->selectionModel()->isSelected(i) ? model_->itemFromIndex(i) : nullptr;
}

void TPrjForm::SelectNode(QStandardItem* node) {
  if (!node) {
    tree_->selectionModel()->clear();
    return;
  }
  tree_->setCurrentIndex(node->index());
  tree_->scrollTo(node->index());
}

namespace {
template <class Pred>
QStandardItem* FindNode(QStandardItem* parent, const Pred& pred) {
  for (int r = 0; r < parent->rowCount(); ++r) {
    QStandardItem* c = parent->child(r);
    if (pred(c)) return c;
    if (QStandardItem* d = FindNode(c, pred)) return d;
  }
  return nullptr;
}
}  // namespace

QStandardItem* TPrjForm::FindFBNode(kolt::TFB* fb) {
  // A block without a GlobalId has no node, because nodes without a block also carry id 0; this
  // keeps an unnumbered block from matching a "<Nil>" node.
  if (!fb || !fb->GlobalId) return nullptr;
  const int id = fb->GlobalId;
  return FindNode(model_->invisibleRootItem(),
                  [id](const QStandardItem* n) { return n->data(kNodeIdRole).toInt() == id; });
}

QStandardItem* TPrjForm::FindTreeNode(int dev, int agr, int pos) {
  return FindNode(model_->invisibleRootItem(), [=](const QStandardItem* n) {
    // A nonzero id is required, so the empty "<Nil>" slots never match a position.
    return n->data(kNodeIdRole).toInt() && n->data(kNodeDevRole).toInt() == dev &&
           n->data(kNodeAgrRole).toInt() == agr && n->data(kNodePosRole).toInt() == pos;
  });
}

void TPrjForm::NodeDoubleClicked(QStandardItem* node) {
  if (!node) return;
  // A double click on the node already shown toggles its expansion; in every case the node is then
  // selected and shown again.
  if (shownNode_.isValid() && node->index() == QModelIndex(shownNode_))
    tree_->setExpanded(node->index(), !tree_->isExpanded(node->index()));
  SelectNode(node);
  ShowSelectedFB();
}

void TPrjForm::SelectAndShow(kolt::TFB* fb) {
  QStandardItem* node = FindFBNode(fb);
  ZUL_ASSERT_MSG(node != nullptr, "no tree node for the block");
  SelectNode(node);
  ShowSelectedFB();
}

void TPrjForm::dragEnterEvent(QDragEnterEvent* e) {
  // Only drags started in the tree are accepted; dropping one shows the selected node, just as a
  // double click does.
  if (e->source() == tree_) e->acceptProposedAction();
}

void TPrjForm::dropEvent(QDropEvent* e) {
  if (e->source() != tree_) return;
  e->acceptProposedAction();
  NodeDoubleClicked(SelectedNode());
}

// --- pages ---

bool TPrjForm::PagesShown() const { return !pages_->isHidden(); }

void TPrjForm::ShowSelectedFB() {
  // If another block's pages are in the sheet control, they are returned first (which also leaves
  // its entered sheet), so the control holds one block's pages at a time.
  if (PagesShown()) {
    ZUL_ASSERT(kolt::DetailFB != nullptr);
    ReturnFBPages();
  }
  QStandardItem* node = SelectedNode();
  // The persistent index follows the node when rows move and becomes invalid when the node is
  // removed.
  shownNode_ = node ? QPersistentModelIndex(node->index()) : QPersistentModelIndex();
  kolt::DetailFB = NodeBlock(node);
  // Only real blocks enter the history; a "<Nil>" node leaves it unchanged.
  if (kolt::DetailFB) windows_->History().Push(kolt::DetailFB->GlobalId);
  // CurrentProject is not null here, because NodeBlock found the block through it.
  kolt::DetailDevice = kolt::DetailFB ? kolt::CurrentProject()->GetDevice(kolt::DetailFB) : nullptr;
  UpdateHistoryItems();
  const bool shown = kolt::DetailFB != nullptr;
  logo_->setVisible(!shown);
  pages_->setVisible(shown);
  if (shown) {
    // The sheets change below without entering: the active one is entered once at the end.
    changingSheets_ = true;
    BorrowFBPages();
    UpdateSheetVisibility();
    changingSheets_ = false;
    EnterSheet(pages_->currentWidget());
  }
  UpdateCaption();
  if (auto* m = pel::QtActionModule::Instance()) m->ActivateHelpers(focusWidget());
}

void TPrjForm::HideFBPages() {
  // The tab change made by hide() enters nothing, because changingSheets_ is set. The snapshot is
  // forgotten without being committed, since ReturnFBPages has already left and committed the
  // entered sheet.
  treePages_->setCurrentWidget(createTreeSheet_);
  if (PagesShown()) {
    ZUL_ASSERT(kolt::DetailFB != nullptr);
    ReturnFBPages();
  }
  changingSheets_ = true;
  pages_->hide();
  changingSheets_ = false;
  logo_->show();
  kolt::DetailFB = nullptr;
  kolt::DetailDevice = nullptr;
  shownNode_ = QPersistentModelIndex();
  snapshot_.Forget();
  UpdateCaption();
  RestoreTreePane();
  if (auto* m = pel::QtActionModule::Instance()) m->ActivateHelpers(focusWidget());
}

void TPrjForm::RestoreTreePane() {
  const QList<int> sizes = splitter_->sizes();
  // A tree pane collapsed to 0 reopens at kTreeMinWidth while the client keeps its width, with at
  // least 1; for example, sizes {0, 900} become {145, 900}.
  if (!sizes.isEmpty() && sizes.front() == 0) splitter_->setSizes({kTreeMinWidth, std::max(1, sizes.back())});
}

void TPrjForm::UpdateSheetVisibility() {
  // The Categories, References and Properties sheets follow the block's kind. The FB sheet's
  // visibility is decided by BorrowFBPages.
  const SheetVisibility v = SheetsFor(kolt::DetailFB);
  pages_->setTabVisible(pages_->indexOf(agrSheet_), v.categories);
  pages_->setTabVisible(pages_->indexOf(refSheet_), v.references);
  pages_->setTabVisible(pages_->indexOf(propSheet_), v.properties);
}

void TPrjForm::UpdateCaption() {
  // The captions depend on whether the FB sheet is visible, that is, whether the whole detail form
  // is embedded rather than its pages borrowed.
  const bool fbTab = pages_->isTabVisible(pages_->indexOf(fbSheet_));
  const SheetCaptions c = SheetCaptionsFor(kolt::DetailFB, fbTab);
  pages_->setTabText(pages_->indexOf(fbSheet_), Q(c.fbSheet));
  pages_->setTabText(pages_->indexOf(nameSheet_), Q(c.nameSheet));
  kolt::TProject* prj = kolt::CurrentProject();
  setWindowTitle(Q(WindowCaption(prj ? prj->FileName : std::string(), kolt::DetailFB)));
}

void TPrjForm::Embed(QWidget* form, QWidget* sheet) {
  // Reparenting with Qt::Widget turns the dialog into a plain child widget; it then takes the
  // window's font and fills the sheet's layout.
  form->setParent(sheet, Qt::Widget);
  form->setFont(font());
  sheet->layout()->addWidget(form);
  form->show();
}

void TPrjForm::EnterSheet(QWidget* sheet) {
  // Nothing happens without a block or when the sheet is already entered; otherwise the previous
  // sheet is left first, so at most one sheet is entered at a time. Sheets that edit the block
  // take a snapshot on entry, and leaving them commits it.
  if (!kolt::DetailFB || !sheet) return;
  ZUL_ASSERT(PagesShown());
  if (enteredSheet_ == sheet) return;
  if (enteredSheet_) LeaveSheet(enteredSheet_);
  enteredSheet_ = sheet;
  if (sheet == fbSheet_) {
    EmbedFBForm();
  } else if (sheet == nameSheet_) {
    genProp_->LoadFromFB();
  } else if (sheet == agrSheet_) {
    if (!agrForm_) Embed(agrForm_ = new props::TAgrForm(ui_), agrSheet_);
  } else if (sheet == propSheet_) {
    snapshot_.Take(kolt::DetailFB);
    if (!gridForm_) {
      // DetailWorkCopy points to the shown block while the grid exists; LeaveSheet clears it
      // again.
      kolt::DetailWorkCopy = kolt::DetailFB;
      gridForm_ = new forms::TFBGridForm(ui_);
      Embed(gridForm_, propSheet_);
    }
  } else if (sheet == refSheet_) {
    Embed(refsForm_ = new forms::TFbRefsProp(ui_, kolt::DetailFB, kolt::DetailFB, kolt::DetailDevice),
          refSheet_);
  } else if (sheet == usedSheet_) {
    Embed(usedForm_ = new forms::TUsedForm(ui_), usedSheet_);
    if (auto* dm = forms::TKOLTDataModule::Instance()) dm->AttachGridPopups(usedForm_->View());
  } else if (sheet->property(kLentSheetProperty).toBool()) {
    snapshot_.Take(kolt::DetailFB);
  } else {
    vante::AssertFailed("an unknown sheet", __FILE__, __LINE__);
  }
  RestoreTreePane();
}

void TPrjForm::LeaveSheet(QWidget* sheet) {
  if (!kolt::DetailFB || !sheet) return;
  // enteredSheet_ is cleared before the sheet's forms are torn down.
  enteredSheet_ = nullptr;
  if (sheet == fbSheet_) {
    CloseFBForm();
  } else if (sheet == nameSheet_) {
    // Leaving the description sheet writes the edited general properties back into the block.
    genProp_->SaveToFB();
  } else if (sheet == agrSheet_) {
    delete agrForm_;
  } else if (sheet == propSheet_) {
    delete gridForm_;
    kolt::DetailWorkCopy = nullptr;
    snapshot_.Commit(kolt::DetailFB);
  } else if (sheet == refSheet_) {
    delete refsForm_;
  } else if (sheet == usedSheet_) {
    delete usedForm_;
  } else if (sheet->property(kLentSheetProperty).toBool()) {
    snapshot_.Commit(kolt::DetailFB);
  } else {
    vante::AssertFailed("an unknown sheet", __FILE__, __LINE__);
  }
}

// The sheet to leave is read from enteredSheet_, not from the tab index, because currentChanged
// arrives after the tab has already changed.
void TPrjForm::PageControlChanging() { LeaveSheet(enteredSheet_); }

void TPrjForm::PageControlChange() { EnterSheet(pages_->currentWidget()); }

void TPrjForm::BorrowFBPages() {
  // Borrowing happens only when the form has an untagged tab widget and no tagged control outside
  // its pages. Otherwise the form is deleted here, and the visible FB sheet lets EmbedFBForm show
  // the whole form on entry. A block without a detail form hides the FB sheet.
  ZUL_ASSERT(!fbForm_);
  const forms::DetailFormClass* cls = forms::FindDetailForm(kolt::DetailFB);
  const int fbIndex = pages_->indexOf(fbSheet_);
  if (!cls) {
    pages_->setTabVisible(fbIndex, false);
    return;
  }
  QDialog* form = cls->Create(ui_);
  form->setParent(fbSheet_, Qt::Widget);
  form->hide();
  fbForm_ = form;
  borrowed_ = nullptr;
  bool tagged = false;
  QTabWidget* outer = nullptr;
  for (QWidget* w : form->findChildren<QWidget*>()) {
    if (auto* tabs = qobject_cast<QTabWidget*>(w); tabs && TagOf(tabs) == 0) {
      // The first untagged tab widget found becomes outer. A later one replaces it only when that
      // one lies outside any tab page and outer lies inside one; so outer ends as the first
      // top-level tab widget, or else the first nested one.
      if (!outer || !SheetOf(tabs, form)) outer = outer && !SheetOf(outer, form) ? outer : tabs;
    } else if (TagOf(w) != 0 && !SheetOf(w, form)) {
      tagged = true;
    }
  }
  // Untagged timers are stopped and disconnected; tagged timers keep running.
  for (QTimer* t : form->findChildren<QTimer*>())
    if (TagOf(t) == 0) {
      t->stop();
      QObject::disconnect(t, &QTimer::timeout, nullptr, nullptr);
    }
  const bool borrowable = outer && !tagged;
  pages_->setTabVisible(fbIndex, !borrowable);
  if (!borrowable) {
    delete form;
    return;
  }
  borrowed_ = outer;
  // The tab widget's own change handlers are cut off before its pages leave it.
  QObject::disconnect(outer, &QTabWidget::currentChanged, nullptr, nullptr);
  pages_->setMinimumSize(outer->size());
  QWidget* active = pages_->currentWidget();
  const bool wasChanging = changingSheets_;
  changingSheets_ = true;
  // Going from the last tab to the first and inserting each at index 0 keeps the order: tabs A, B,
  // C end up as A, B, C ahead of the fixed sheets. Hidden tabs, and empty pages without a tag,
  // stay in the form.
  for (int i = outer->count() - 1; i >= 0; --i) {
    QWidget* page = outer->widget(i);
    if (!outer->isTabVisible(i) || !(HoldsControls(page) || TagOf(page) != 0)) continue;
    const QString caption = outer->tabText(i);
    page->setProperty(kLentSheetProperty, true);
    page->setFont(font());
    outer->removeTab(i);
    pages_->insertTab(0, page, caption);
    if (auto* dm = forms::TKOLTDataModule::Instance()) dm->AttachAllGridPopups(page);
  }
  // The sheet that was current stays current. changingSheets_ goes back to its earlier value, so
  // it stays set while ShowSelectedFB is running.
  pages_->setCurrentWidget(active);
  changingSheets_ = wasChanging;
}

void TPrjForm::ReturnFBPages() {
  // Every lent page is taken out and unmarked. Going from last to first and inserting at the front
  // puts the pages back in their original order; when nothing was borrowed, they are deleted.
  LeaveSheet(enteredSheet_);
  QWidget* active = pages_->currentWidget();
  const bool wasChanging = changingSheets_;
  changingSheets_ = true;
  for (int i = pages_->count() - 1; i >= 0; --i) {
    QWidget* page = pages_->widget(i);
    if (!page->property(kLentSheetProperty).toBool()) continue;
    const QString caption = pages_->tabText(i);
    pages_->removeTab(i);
    page->setProperty(kLentSheetProperty, QVariant());
    // When the current sheet was a lent page, the sheet control keeps whatever tab it falls on.
    if (page == active) active = nullptr;
    if (borrowed_)
      borrowed_->insertTab(0, page, caption);
    else
      delete page;
  }
  // The pages returned to the form's tab widget are deleted together with the form.
  CloseFBForm();
  if (active && pages_->indexOf(active) >= 0) pages_->setCurrentWidget(active);
  changingSheets_ = wasChanging;
}

void TPrjForm::EmbedFBForm() {
  // Used when the pages were not borrowed. The form's untagged direct buttons are hidden, its
  // untagged timers stopped, and its untagged tab widgets lose their change handlers and hide
  // pages that have no controls.
  ZUL_ASSERT(!fbForm_);
  ZUL_ASSERT(kolt::DetailFB != nullptr);
  const forms::DetailFormClass* cls = forms::FindDetailForm(kolt::DetailFB);
  ZUL_ASSERT(cls != nullptr);
  QDialog* form = cls->Create(ui_);
  fbForm_ = form;
  for (QPushButton* b : form->findChildren<QPushButton*>())
    if (TagOf(b) == 0 && b->parentWidget() == form) b->hide();
  for (QTimer* t : form->findChildren<QTimer*>())
    if (TagOf(t) == 0) {
      t->stop();
      QObject::disconnect(t, &QTimer::timeout, nullptr, nullptr);
    }
  for (QTabWidget* tabs : form->findChildren<QTabWidget*>()) {
    if (TagOf(tabs) != 0) continue;
    QObject::disconnect(tabs, &QTabWidget::currentChanged, nullptr, nullptr);
    for (int i = 0; i < tabs->count(); ++i)
      if (!HoldsControls(tabs->widget(i))) tabs->setTabVisible(i, false);
  }
  if (auto* dm = forms::TKOLTDataModule::Instance()) dm->AttachAllGridPopups(form);
  // The sheet's minimum is the form's minimum size, or its current size when the minimum is empty,
  // as with 0x0.
  fbSheet_->setMinimumSize(form->minimumSize().isEmpty() ? form->size() : form->minimumSize());
  Embed(form, fbSheet_);
  form->move(0, 0);
  snapshot_.Take(kolt::DetailFB);
}

void TPrjForm::CloseFBForm() {
  borrowed_ = nullptr;
  if (fbForm_) {
    try {
      fbForm_->hide();
      delete fbForm_;
    } catch (const std::exception& e) {
      ui_.ShowExceptionText(e.what());
    }
    fbForm_ = nullptr;
  }
  QApplication::processEvents();
  // The snapshot is committed only when the whole form was embedded (FB sheet visible) and the
  // snapshot belongs to the shown block.
  if (pages_->isTabVisible(pages_->indexOf(fbSheet_)) && kolt::DetailFB &&
      snapshot_.Block() == kolt::DetailFB)
    snapshot_.Commit(kolt::DetailFB);
}

void TPrjForm::FBFormChanged(void* sender) {
  auto* form = static_cast<QWidget*>(sender);
  // Changes reported by a modal form are ignored; a null sender is handled like a non-modal one.
  // The visibility update is queued to run after the current event, and a new snapshot is taken at
  // once.
  if (form && form->isModal()) return;
  QMetaObject::invokeMethod(
      this, [this] { UpdateSheetVisibility(); }, Qt::QueuedConnection);
  if (kolt::DetailFB) snapshot_.Take(kolt::DetailFB);
}

void TPrjForm::RefreshSearchTree(kolt::TFB*) {
  // The block argument is not used; the search tree reloads only while its tab is current.
  if (treePages_->currentWidget() == navyTreeSheet_ && navy_) navy_->Reload();
}

void TPrjForm::ForgetHistory(uint16_t globalId) {
  windows_->History().Forget(globalId);
  UpdateHistoryItems();
}

void TPrjForm::UpdateHistoryItems() {
  // Nothing is updated while no window is active.
  if (!windows_ || windows_->Active() < 0) return;
  Item("BackItem")->setEnabled(windows_->History().CanBack());
  Item("FwdItem")->setEnabled(windows_->History().CanForward());
}

void TPrjForm::BackItemClick() {
  // An id of 0, or an id without a block in the current project, only beeps.
  const uint16_t id = windows_->History().Back();
  kolt::TProject* prj = kolt::CurrentProject();
  kolt::TFB* fb = id && prj ? prj->FindFBByGlobalId(id) : nullptr;
  if (!fb) {
    ui_.Beep();
    return;
  }
  SelectAndShow(fb);
}

void TPrjForm::FwdItemClick() {
  const uint16_t id = windows_->History().Forward();
  kolt::TProject* prj = kolt::CurrentProject();
  kolt::TFB* fb = id && prj ? prj->FindFBByGlobalId(id) : nullptr;
  if (!fb) {
    ui_.Beep();
    return;
  }
  SelectAndShow(fb);
}

// --- logo, about, closing ---

bool TPrjForm::LoadLogo(const std::string& programPath) {
  // The file that FindLogoFile finds from the program's path is read whole; without one, the
  // built-in resource picture is used. Bitmaps and JPEGs are decoded, a JPEG through a 24-bit RGB
  // image, and any other content clears the label and shows kBadLogoText. The result tells whether
  // a picture was set.
  QByteArray bytes;
  const std::string file = FindLogoFile(programPath);
  if (!file.empty()) {
    std::ifstream in(file, std::ios::binary);
    const std::string content((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    bytes = QByteArray(content.data(), qsizetype(content.size()));
  } else {
    QFile res(":/designer/KELDAR");
    if (res.open(QIODevice::ReadOnly)) bytes = res.readAll();
  }
  const auto* p = reinterpret_cast<const uint8_t*>(bytes.constData());
  QPixmap pm;
  switch (DetectLogoFormat(p, size_t(bytes.size()))) {
    case LogoFormat::Bitmap: pm.loadFromData(bytes, "BMP"); break;
    case LogoFormat::Jpeg: {
      QImage img;
      if (img.loadFromData(bytes, "JPG")) pm = QPixmap::fromImage(img.convertToFormat(QImage::Format_RGB888));
      break;
    }
    case LogoFormat::Other:
      logo_->clear();
      kolt::ShowError(kBadLogoText);
      return false;
  }
  logo_->setPixmap(pm);
  return !pm.isNull();
}

void TPrjForm::ShowAboutBox() {
  // The box is modal and lives on the stack, so it is destroyed when it closes.
  TPrjAboutForm box(this);
  props::ShowModalKeepOnTop(&box);
}

void TPrjForm::closeEvent(QCloseEvent* e) {
  // A refusal in FormCloseQuery keeps the window open. Otherwise the run stops, the pages are
  // hidden, the active window's state is saved, and its project's ports are closed before Qt
  // closes the window.
  if (!FormCloseQuery()) {
    e->ignore();
    return;
  }
  StopRun(false);
  if (windows_->Active() >= 0) {
    HideFBPages();
    windows_->Save(windows_->Active());
    if (kolt::TProject* prj = kolt::CurrentProject()) prj->ClosePorts();
  }
  QMainWindow::closeEvent(e);
}

}  // namespace designer
