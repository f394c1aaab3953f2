/*
 * Mirrors every shared action of the TActionModule as a QAction and binds the actions to the
 * helper of the focused widget. The constructor creates the QActions hidden and disabled, and
 * ActionChanged copies caption, visibility and enabled state into the matching QAction. A 250 ms
 * timer keeps the module's actions up to date through UpdateActions. Helpers hang on widgets as a
 * dynamic property, and focus changes or RequestRebind hand the nearest helper up the parent chain
 * to the module. The popups reuse the same QActions, except four file-list items whose submenus
 * FillFileList rebuilds from the page helper each time a popup opens.
 */
#include "ui/pel/view/actionmodule.h"

#include <QAction>
#include <QApplication>
#include <QFontDatabase>
#include <QTimer>
#include <QWidget>

#include "ui/pel/menus.h"
#include "ui/pel/pagehelper.h"
#include "ui/pel/ui_services.h"
#include "vante/exceptions.h"
#include "vante/inistore.h"

namespace pel {

namespace {

QString Q(const std::string& s) { return QString::fromUtf8(s.data(), static_cast<int>(s.size())); }
std::string S(const QString& s) { return s.toUtf8().toStdString(); }

// Set by the constructor and cleared by the destructor; Instance and InitGridFont read it.
QtActionModule* gQtModule = nullptr;
// Name of the dynamic property under which SetHelper keeps a helper pointer on a widget.
const char* const kHelperProperty = "pelActionHelper";

// Runs f inside a Qt slot so that no exception leaves it: a std::exception goes to the UI
// services, and anything else is dropped.
template <class F>
void Guarded(UiServices& ui, F f) {
  try {
    f();
  } catch (const std::exception& e) {
    ui.ShowException(e);
  } catch (...) {}
}

}  // namespace

// ---- popups ----

TPelPopupMenu::TPelPopupMenu(QWidget* parent) : QMenu(parent) {
  // OnPopup runs first, so file-list submenus are already filled when UpdateMenuItem decides what
  // to hide.
  connect(this, &QMenu::aboutToShow, this, [this] {
    if (OnPopup) OnPopup(*this);
    for (QAction* a : actions()) UpdateMenuItem(a);
  });
}

// Recurses into submenus, and a submenu's visibility is derived from its children. For example, a
// submenu with one visible action and two separators stays shown, but one holding only separators
// and "-" items is hidden.
bool UpdateMenuItem(QAction* item) {
  if (QMenu* sub = item->menu()) {
    bool any = false;
    for (QAction* a : sub->actions())
      if (UpdateMenuItem(a) && !a->isSeparator() && a->text() != QLatin1String("-")) any = true;
    item->setVisible(any);
    return any;
  }
  if (!item->isSeparator()) {
    const QVariant id = item->data();
    // Items without an id in their data, or with an id outside the action table, keep their state.
    // Nothing is updated while no module exists.
    if (id.isValid() && TActionModule::Instance()) {
      const int i = id.toInt();
      if (i >= 0 && i < kAllActionCount) TActionModule::Instance()->Action(i).Update();
    }
  }
  return item->isVisible();
}

// ---- the module ----

QtActionModule::QtActionModule(UiServices& ui, QWidget* host)
    : QObject(host), module_(this), ui_(ui), host_(host) {
  // Only one module may exist, because Instance and the popups rely on the single global pointer.
  ZUL_ASSERT_MSG(gQtModule == nullptr, "A second action module");
  gQtModule = this;
  setObjectName(QStringLiteral("ActionModule"));
  for (int i = 0; i < kAllActionCount; ++i) {
    const ActionInfo& info = ActionInfoOf(i);
    auto* a = new QAction(Q(info.caption), this);
    a->setObjectName(QString::fromLatin1(info.name));
    a->setData(i);
    a->setToolTip(Q(info.hint));
    a->setStatusTip(Q(info.hint));
    if (*info.shortcut) {
      // PortableText parses the stored text independently of the platform. ApplicationShortcut
      // lets the key work in any window of the application, not only the focused one.
      a->setShortcut(QKeySequence(QString::fromLatin1(info.shortcut), QKeySequence::PortableText));
      a->setShortcutContext(Qt::ApplicationShortcut);
    }
    // Hidden and disabled until the module reports the action's real state through ActionChanged.
    a->setVisible(false);
    a->setEnabled(false);
    // `i` is captured by value, so each QAction executes its own module action.
    connect(a, &QAction::triggered, this, [this, i] { Guarded(ui_, [&] { module_.Action(i).Execute(); }); });
    // A QAction's shortcut only fires while the action belongs to a widget, so every action is
    // added to the host even if no menu shows it.
    if (host_) host_->addAction(a);
    actions_.push_back(a);
  }
  // The grid font's own action is always there.
  module_.SetDynamicAction(module_.Action(ActEditGridFont), nullptr, [this] { EditGridFont(); });
  // File lists are cleared on the module's request. The destructor unhooks this callback.
  module_.OnClearFileListItems = [this] { ClearFileLists(); };
  BuildPopups();
  connect(qApp, &QApplication::focusChanged, this, [this](QWidget*, QWidget* now) {
    // Under a modal dialog without helpers the bindings of the window below stay as they are.
    if (!QApplication::activeModalWidget() || module_.RebindRequested() || FindHelper(now))
      ActivateHelpers(now);
  });
  updateTimer_ = new QTimer(this);
  updateTimer_->setInterval(250);
  connect(updateTimer_, &QTimer::timeout, this, [this] { Guarded(ui_, [&] { module_.UpdateActions(); }); });
  updateTimer_->start();
  GridFontHolder.Font = DefaultGridFont();
}

QtActionModule::~QtActionModule() {
  // Unhooked before the members go away, so the module holds no callback into this object while it
  // is torn down.
  module_.OnClearFileListItems = nullptr;
  gQtModule = nullptr;
}

QtActionModule* QtActionModule::Instance() { return gQtModule; }

void QtActionModule::ActionChanged(TAction& action) {
  // Ids past the QAction table are ignored.
  if (static_cast<size_t>(action.Id()) >= actions_.size()) return;
  QAction* a = actions_[static_cast<size_t>(action.Id())];
  a->setText(Q(action.Caption()));
  a->setVisible(action.Visible());
  a->setEnabled(action.Enabled());
}

void QtActionModule::SetHelper(QWidget* widget, TActionHelper* helper) {
  // The pointer is stored as a plain integer. The widget does not own the helper, so the helper
  // must outlive the property or be reset.
  widget->setProperty(kHelperProperty, QVariant::fromValue(reinterpret_cast<quintptr>(helper)));
}

TActionHelper* QtActionModule::HelperOf(QWidget* widget) {
  const QVariant v = widget ? widget->property(kHelperProperty) : QVariant();
  // Yields nullptr for a null widget or when the property was never set.
  return v.isValid() ? reinterpret_cast<TActionHelper*>(v.value<quintptr>()) : nullptr;
}

TActionHelper* QtActionModule::FindHelper(QWidget* control) {
  // Walks from the control up through its parents; the nearest widget carrying a helper wins.
  for (QWidget* w = control; w; w = w->parentWidget())
    if (TActionHelper* h = HelperOf(w)) return h;
  return nullptr;
}

void QtActionModule::ActivateHelpers(QWidget* control) {
  // Without a control, the active window is used, or the host when no window is active.
  if (!control) control = QApplication::activeWindow() ? QApplication::activeWindow() : host_;
  Guarded(ui_, [&] { module_.ActivateHelpers(FindHelper(control)); });
}

void QtActionModule::RequestRebind() {
  module_.RequestRebind();
  // Coalesces requests: many calls during one event queue a single zero-delay rebind, while the
  // module is still told each time.
  if (rebindQueued_) return;
  rebindQueued_ = true;
  QTimer::singleShot(0, this, [this] {
    rebindQueued_ = false;
    ActivateHelpers(QApplication::focusWidget());
  });
}

void QtActionModule::EditGridFont() {
  // A cancelled dialog changes nothing. The font is written and flushed only when a store was
  // given.
  if (!GridFontHolder.Execute(ui_)) return;
  if (FontStore) {
    GridFontHolder.SaveToIni(*FontStore);
    FontStore->Flush();
  }
}

// ---- popups and file lists ----

TPageHelper* QtActionModule::PageHelperOfChain() const {
  // Takes the first page helper in the active chain; with none bound, file lists stay empty.
  for (TActionHelper* h : module_.Chain())
    if (auto* p = dynamic_cast<TPageHelper*>(h)) return p;
  return nullptr;
}

void QtActionModule::AddMarkItems(QMenu* m, int fileList) {
  for (int id : {ActMarkVisible, ActUnmarkVisible, ActClearMarks, ActInvertMarked}) m->addAction(Action(id));
  m->addSeparator();
  for (int id : {ActShowMarked, ActHideMarked, ActCancelMarkFilter, ActCancelFilters})
    m->addAction(Action(id));
  m->addSeparator();
  for (int id : {ActUndo, ActRedo, ActCancelSort}) m->addAction(Action(id));
  m->addSeparator();
  m->addAction(Action(ActGotoNextMark));
  // fileList indexes fileLists_, so BuildPopups must have sized the vector before this runs.
  FileList& list = fileLists_[static_cast<size_t>(fileList)];
  list.plain = Proxy(ActLoadMarked, m);
  m->addAction(list.plain);
  // The submenu starts hidden; FillFileList shows it instead of the plain item when files exist.
  list.menu = m->addMenu(Q(FileListCaption(ActionInfoOf(ActLoadMarked).caption, true)));
  list.menu->menuAction()->setVisible(false);
  m->addAction(Action(ActSaveMarked));
}

// A menu item of its own for a shared action: a file-list item shows it only when there are no files.
QAction* QtActionModule::Proxy(int id, QObject* parent) {
  auto* a = new QAction(Q(ActionInfoOf(id).caption), parent);
  a->setData(id);
  connect(a, &QAction::triggered, this, [this, id] { Guarded(ui_, [&] { module_.Action(id).Execute(); }); });
  return a;
}

void QtActionModule::BuildPopups() {
  // Four file lists: 0 for the mark popup, 1 for the main grid, 2 for the auxiliary grid, and 3
  // for the tab's filter settings. Only index 3 lists filter files.
  fileLists_.assign(4, FileList{nullptr, nullptr, true});
  fileLists_[3].marks = false;

  MainGridPopup = new TPelPopupMenu(host_);
  MainGridPopup->setObjectName(QStringLiteral("MainGridPopup"));
  auto* marking = new QMenu(QStringLiteral("Маркировка"), MainGridPopup);
  AddMarkItems(marking, 1);
  MainGridPopup->addMenu(marking);
  MarkGridPopup = new TPelPopupMenu(host_);
  MarkGridPopup->setObjectName(QStringLiteral("MarkGridPopup"));
  AddMarkItems(MarkGridPopup, 0);
  AuxGridPopup = new TPelPopupMenu(host_);
  AuxGridPopup->setObjectName(QStringLiteral("AuxGridPopup"));
  auto* auxMarking = new QMenu(QStringLiteral("Маркировка"), AuxGridPopup);
  AddMarkItems(auxMarking, 2);
  AuxGridPopup->addMenu(auxMarking);

  TabPopup = new TPelPopupMenu(host_);
  TabPopup->setObjectName(QStringLiteral("TabPopup"));
  for (int id : {ActClonePage, ActCopyVisibleRows, ActCopyVisibleRowsToFile, ActCopyVisibleRowsToExcel,
                 ActPasteAllCells, ActPasteFromFile})
    TabPopup->addAction(Action(id));
  auto* settings = new QMenu(QStringLiteral("Настройки"), TabPopup);
  for (int id : {ActLoadSettings, ActSaveSettings, ActClearSettings}) settings->addAction(Action(id));
  fileLists_[3].plain = Proxy(ActLoadFilters, settings);
  settings->addAction(fileLists_[3].plain);
  fileLists_[3].menu = settings->addMenu(Q(FileListCaption(ActionInfoOf(ActLoadFilters).caption, true)));
  fileLists_[3].menu->menuAction()->setVisible(false);
  settings->addAction(Action(ActSaveFilters));
  TabPopup->addMenu(settings);
  TabPopup->addAction(Action(ActClosePage));

  for (TPelPopupMenu* p : {MainGridPopup, MarkGridPopup, AuxGridPopup})
    p->OnPopup = [this](TPelPopupMenu&) {
      // Any grid popup refills all three mark lists, since each of them may appear in it.
      for (int i = 0; i < 3; ++i) FillFileList(fileLists_[static_cast<size_t>(i)]);
    };
  TabPopup->OnPopup = [this](TPelPopupMenu&) { FillFileList(fileLists_[3]); };
}

void QtActionModule::ClearFileLists() {
  for (FileList& l : fileLists_) {
    // Lists whose submenu was never built are skipped.
    if (!l.menu) continue;
    l.menu->clear();
    l.menu->menuAction()->setVisible(false);
  }
}

// With files, the item becomes a submenu of their names, then "-" and "Прочие..."; without, the plain
// action (whose caption ends in "...") opens the dialog.
void QtActionModule::FillFileList(FileList& list) {
  // Reset first, so a list that returns early is left with the plain item only.
  list.menu->clear();
  list.menu->menuAction()->setVisible(false);
  const int id = list.marks ? ActLoadMarked : ActLoadFilters;
  TAction& shared = module_.Action(id);
  // The shared action is brought up to date here, because the plain proxy copies its caption and
  // state rather than following it.
  Guarded(ui_, [&] { shared.Update(); });
  list.plain->setText(Q(shared.Caption()));
  list.plain->setVisible(shared.Visible());
  list.plain->setEnabled(shared.Enabled());
  TPageHelper* page = PageHelperOfChain();
  // Without a page helper, with the shared action hidden, or when the page keeps no files of this
  // kind, only the plain item is shown.
  if (!page || !shared.Visible() || !(list.marks ? page->BindsMarkFiles() : page->BindsFilterFiles())) return;
  std::vector<FileListEntry> files;
  // If fetching throws, the exception is shown and files stays empty, so the submenu stays hidden.
  Guarded(ui_, [&] { files = list.marks ? page->MarkFiles() : page->FilterFiles(); });
  if (files.empty()) return;
  const bool marks = list.marks;
  // For example, two files give two items, then a separator and the item that opens the dialog;
  // the submenu is titled and shown, and the plain item hidden.
  for (const FileListEntry& f : files) {
    QAction* a = list.menu->addAction(Q(f.caption));
    // The path is copied into the slot so it stays valid after files goes away.
    const std::string path = f.path;
    connect(a, &QAction::triggered, this, [this, marks, path] {
      // The page helper is looked up again on click, as the chain may have changed since the menu
      // was filled.
      TPageHelper* p = PageHelperOfChain();
      if (p) Guarded(ui_, [&] { marks ? p->LoadMarksFrom(path) : p->LoadFiltersFrom(path); });
    });
  }
  list.menu->addSeparator();
  QAction* other = list.menu->addAction(QStringLiteral("Прочие..."));
  connect(other, &QAction::triggered, this,
          [this, id] { Guarded(ui_, [&] { module_.Action(id).Execute(); }); });
  list.menu->setTitle(Q(FileListCaption(shared.Caption(), true)));
  list.menu->menuAction()->setVisible(true);
  list.plain->setVisible(false);
}

void InitGridFont() {
  const QFont f = QFontDatabase::systemFont(QFontDatabase::TitleFont);
  // pointSize is -1 for a font given in pixels; such a font falls back to 10 points.
  SetDefaultGridFont(S(f.family()), f.pointSize() > 0 ? f.pointSize() : 10);
  if (QtActionModule* m = QtActionModule::Instance()) {
    // Only name and size are replaced in an existing module; the holder's other font fields stay
    // as they are.
    m->GridFontHolder.Font.name = DefaultGridFont().name;
    m->GridFontHolder.Font.size = DefaultGridFont().size;
  }
}

}  // namespace pel
