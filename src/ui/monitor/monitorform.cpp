/*
 * Runs monitor windows as top-level Qt widgets that can dock into one another as tabs. Each window
 * is registered under a process-unique handle in a static map, and the block records the handle of
 * the window that shows it. Docking moves a window's sheet into the outermost host's QTabWidget,
 * hides the guest and keeps guests_ and host_ in step. Pages move by dragging mime data carrying
 * process id and handle, or through a tab context menu. Placement, host, page order and active
 * page are saved on close; RestorePlacement reads them back, docking later through a posted
 * message and listing hosts not yet open.
 */
#include "ui/monitor/monitorform.h"

#include <QApplication>
#include <QCloseEvent>
#include <QContextMenuEvent>
#include <QCursor>
#include <QDrag>
#include <QGuiApplication>
#include <QMenu>
#include <QMimeData>
#include <QMouseEvent>
#include <QScreen>
#include <QTabBar>
#include <QTabWidget>
#include <QTimer>
#include <QVBoxLayout>
#include <algorithm>
#include <map>
#include <memory>

#include "blocks/monitor/fbmon.h"
#include "kolt/base/connectionnotify.h"
#include "kolt/block/fbtypes.h"
#include "kolt/project/qvproject.h"
#include "ui/pel/csv.h"
#include "ui/pel/ui_services.h"
#include "vante/exceptions.h"
#include "vante/inistore.h"
#include "vante/textcase.h"
#include "vante/winsys.h"

namespace monitorui {

namespace {

// UTF-8 conversions between std::string and QString.
QString Q(const std::string& s) { return QString::fromUtf8(s.c_str()); }
std::string U(const QString& s) { return s.toUtf8().toStdString(); }

// QPointer values turn null once a widget is gone, so every walk skips null entries; each
// destructor also erases its own handle.
std::map<blocks::TMonitorHandle, QPointer<TMonitorForm>>& Windows() {
  static std::map<blocks::TMonitorHandle, QPointer<TMonitorForm>> windows;
  return windows;
}
// Pre-incremented, so the first handle is 1 and 0 is left to mean no window in block->Window.
blocks::TMonitorHandle gNextHandle = 0;
// Set by UpdateMonitorFormsVisibility.
kolt::TProject* gActiveProject = nullptr;
// Section of a host not open yet -> the windows that want to dock into it.
std::multimap<std::string, QPointer<TMonitorForm>, vante::TextLess>& WaitingDocks() {
  static std::multimap<std::string, QPointer<TMonitorForm>, vante::TextLess> waiting;
  return waiting;
}
// When set by SetMonitorPlacementStore it replaces the user registry store.
vante::IniStore* gStore = nullptr;
pel::UiServices* gUi = nullptr;
// The one window subscribed to the link notifications.
QPointer<TMonitorForm> gLinkWatcher;
// Set while CloseMonitorFormsOnLostLink deletes every window, so guests of deleted hosts are not
// shown again.
bool gClosingAll = false;

const char kDockMime[] = "application/x-kest-monitor-page";

// Windows of the active project show (all of them before a project was made active).
bool ProjectShown(const kolt::TProject* p) { return !gActiveProject || p == gActiveProject; }

// Follows Host() until a window with none; null stays null.
TMonitorForm* Outermost(TMonitorForm* w) {
  while (w && w->Host()) w = w->Host();
  return w;
}

std::string PlacementSection(const std::string& section) { return "MonitorForms\\" + section; }

// Writes left,top,right,bottom with Qt's inclusive right and bottom: a 100-wide rect at x = 10
// gives 10 and 109, and RestorePlacement adds the 1 back.
std::string Bounds(const QRect& r) {
  return std::to_string(r.left()) + "," + std::to_string(r.top()) + "," + std::to_string(r.right()) + "," +
         std::to_string(r.bottom());
}

}  // namespace

vante::IniStore& MonitorPlacementStore() {
  // One registry store is opened on first use and kept for the rest of the process.
  if (gStore) return *gStore;
  static std::unique_ptr<vante::IniStore> registry = vante::OpenUserRegistryStore("Software\\Harnit\\QV");
  return *registry;
}

void SetMonitorPlacementStore(vante::IniStore* store) { gStore = store; }

pel::UiServices* MonitorUi() { return gUi; }
void SetMonitorUi(pel::UiServices* ui) { gUi = ui; }

TMonitorForm* MonitorLinkWatcher() { return gLinkWatcher.data(); }

TMonitorForm::TMonitorForm(blocks::TFBGUIMon* block, kolt::TDevice* dev, QWidget* parent)
    : QWidget(parent, Qt::Window), block_(block), dev_(dev), project_(kolt::CurrentProject()) {
  ZUL_ASSERT(block != nullptr);
  // Registered before anything can fail, so FindMonitorForm finds the window at once.
  handle_ = ++gNextHandle;
  Windows()[handle_] = this;
  // Only the first window opened for a block becomes its window; a later one leaves the earlier
  // handle in place.
  if (block_->Window == 0) block_->Window = handle_;
  // The section is the title, tab caption, ini section and the key other windows name as their
  // host.
  section_ = project_ ? project_->GetFullFBName(block_) : block_->Name;
  setWindowTitle(Q(section_));
  resize(380, 214);
  pages_ = new QTabWidget(this);
  pages_->setObjectName("PageControl");
  pages_->setDocumentMode(true);
  sheet_ = new QWidget;
  sheet_->setObjectName("TabSheet");
  sheet_->setToolTip(Q(section_));
  sheetLayout_ = new QVBoxLayout(sheet_);
  sheetLayout_->setContentsMargins(0, 0, 0, 0);
  sheetLayout_->setSpacing(0);
  pages_->addTab(sheet_, Q(section_));
  auto* layout = new QVBoxLayout(this);
  layout->setContentsMargins(0, 0, 0, 0);
  layout->addWidget(pages_);
  connect(pages_, &QTabWidget::currentChanged, this, [this] {
    // A tab chosen by the user voids the saved active page; moves made by ApplySavedOrder do not.
    if (!restoring_) savedActive_.clear();
  });
  // Tabs are dragged onto another window to dock there; their menu docks and undocks too.
  pages_->tabBar()->installEventFilter(this);
  setAcceptDrops(true);
  UpdateLayout();
  // The first window created subscribes to link notices.
  if (!gLinkWatcher) BecomeLinkWatcher();
}

void TMonitorForm::BecomeLinkWatcher() {
  gLinkWatcher = this;
  kolt::RegisterTagsNotify(&TMonitorForm::LinkNotify, this);
}

void TMonitorForm::LinkNotify(void* form, bool connected) {
  // Only a lost link matters.
  if (connected) return;
  // Runs under the notification list's lock on the announcing thread: only post. The watcher
  // unregisters before it is destroyed, so it is alive here. The call runs on the application object,
  // since it deletes the watcher too; a call whose watcher went before it ran does nothing, so a loss
  // announced twice warns once.
  const QPointer<TMonitorForm> watcher(static_cast<TMonitorForm*>(form));
  QMetaObject::invokeMethod(
      QCoreApplication::instance(),
      [watcher] {
        // When the application is closing down, the windows close without the warning.
        if (watcher && gUi) CloseMonitorFormsOnLostLink(*gUi, QCoreApplication::closingDown());
      },
      Qt::QueuedConnection);
}

TMonitorForm::~TMonitorForm() {
  Windows().erase(handle_);
  // This was the watcher, or none is left: the subscription passes to the first remaining window
  // in handle order. This window's handle was erased above, so it is never picked.
  if (gLinkWatcher == this || !gLinkWatcher) {
    kolt::UnregisterTagsNotify(&TMonitorForm::LinkNotify, this);
    gLinkWatcher = nullptr;
    for (TMonitorForm* w : MonitorForms()) {
      w->BecomeLinkWatcher();
      break;
    }
  }
  // Drops waiting docks of this window and of windows already gone.
  for (auto it = WaitingDocks().begin(); it != WaitingDocks().end();)
    it = it->second == this || !it->second ? WaitingDocks().erase(it) : std::next(it);
  // Guests go back to their own windows; a host takes our page back.
  const std::vector<QPointer<TMonitorForm>> guests = guests_;  // undocking edits the list
  for (const auto& g : guests) {
    if (!g) continue;
    g->DockInto(nullptr);
    // A guest floats on its own again, unless every window is going.
    if (!gClosingAll && ProjectShown(g->Project()))
      QTimer::singleShot(0, g.data(), [w = g.data()] { w->show(); });
  }
  if (host_) DockInto(nullptr);
  // When this window showed the block, another window of the same block takes over and is shown;
  // with none left Window stays 0.
  if (block_ && block_->Window == handle_) {
    block_->Window = 0;
    // A window hidden when this one opened shows again.
    for (auto& [h, w] : Windows())
      if (w && w->Block() == block_) {
        block_->Window = h;
        w->show();
        break;
      }
  }
}

void TMonitorForm::UpdateLayout() {
  // A window that hosts nobody shows no tab.
  const bool own = sheet_->parent() && pages_->indexOf(sheet_) >= 0;
  // A docked window has lost its own page, so its tab bar shows.
  pages_->tabBar()->setVisible(!(own && pages_->count() == 1));
}

void TMonitorForm::DockInto(TMonitorForm* host) {
  // Pages go to the window that shows them; a window never docks into one of its own guests.
  host = Outermost(host);
  if (host == this) host = nullptr;
  // Docking where it already is does nothing, so guests are not moved again.
  if (host_ == host) return;
  if (host) {
    // The pages this window hosts go along.
    const std::vector<QPointer<TMonitorForm>> guests = guests_;
    for (const auto& g : guests)
      if (g) g->DockInto(host);
  }
  // Leaving the old host: the page is taken from the host's tabs and put back first in this
  // window's own tabs.
  if (host_) {
    TMonitorForm* old = host_;
    const int at = old->pages_->indexOf(sheet_);
    if (at >= 0) old->pages_->removeTab(at);
    old->guests_.erase(std::remove(old->guests_.begin(), old->guests_.end(), QPointer<TMonitorForm>(this)),
                       old->guests_.end());
    old->UpdateLayout();
    host_ = nullptr;
    pages_->insertTab(0, sheet_, Q(section_));
    pages_->setCurrentIndex(0);
  }
  if (host) {
    pages_->removeTab(pages_->indexOf(sheet_));
    host->pages_->addTab(sheet_, Q(section_));
    host->pages_->setTabToolTip(host->pages_->count() - 1, Q(section_));
    host->guests_.push_back(this);
    host_ = host;
    // The guest window hides; its page now shows in the host.
    hide();
    // A restore puts the host's pages in its saved order; a user's dock makes that order void.
    if (dockRestoring_) {
      host->ApplySavedOrder();
    } else {
      host->savedPages_.clear();
      host->savedActive_.clear();
    }
    host->UpdateLayout();
  }
  UpdateLayout();
}

void TMonitorForm::DockByMessage(blocks::TMonitorHandle host) {
  dockPending_ = false;
  // Host 0 undocks.
  TMonitorForm* to = host ? FindMonitorForm(host) : nullptr;
  if (host && !to) {
    // The host went before the message came: the window stays on its own.
    if (!host_ && ProjectShown(project_)) show();
    return;
  }
  const bool wasDocked = host_ != nullptr;
  dockRestoring_ = true;
  DockInto(to);
  dockRestoring_ = false;
  // A window shows again only when it was docked, the dock undid that and its project is shown.
  if (wasDocked && !host_ && ProjectShown(project_)) show();
}

// Maps a tab index to the window whose page it is: this one, a guest, or null for -1 or an unknown
// page.
TMonitorForm* TMonitorForm::PageOwner(int i) const {
  QWidget* page = pages_->widget(i);
  if (!page) return nullptr;
  if (page == sheet_) return const_cast<TMonitorForm*>(this);
  for (const auto& g : guests_)
    if (g && g->sheet_ == page) return g;
  return nullptr;
}

// Undocked windows of the same project other than this one and its host, sorted by section with
// CompareText.
std::vector<TMonitorForm*> TMonitorForm::DockTargets() const {
  std::vector<TMonitorForm*> out;
  for (TMonitorForm* w : MonitorForms())
    if (w != this && !w->host_ && w != host_ && w->project_ == project_) out.push_back(w);
  std::sort(out.begin(), out.end(), [](TMonitorForm* a, TMonitorForm* b) {
    return vante::CompareText(a->section_, b->section_) < 0;
  });
  return out;
}

void TMonitorForm::AddDockMenu(QMenu* menu) {
  if (!menu->isEmpty()) menu->addSeparator();
  QMenu* to = menu->addMenu(QStringLiteral("Пристыковать к"));
  to->setObjectName("DockToMenu");
  QAction* undock = menu->addAction(QStringLiteral("Отстыковать"));
  undock->setObjectName("UndockItem");
  const QPointer<TMonitorForm> self(this);
  connect(undock, &QAction::triggered, this, [self] {
    if (!self || !self->host_) return;
    // The freed window opens 24 pixels right of and below its former host's corner.
    const QPoint at = self->host_->geometry().topLeft() + QPoint(24, 24);
    self->DockInto(nullptr);
    self->move(at);
    self->show();
    self->raise();
  });
  // The targets are those open when the menu shows.
  connect(menu, &QMenu::aboutToShow, this, [self, to, undock] {
    if (!self) return;
    to->clear();
    for (TMonitorForm* w : self->DockTargets()) {
      const QPointer<TMonitorForm> target(w);
      connect(to->addAction(Q(w->section_)), &QAction::triggered, self.data(), [self, target] {
        if (!self || !target) return;
        self->DockInto(target);
        // The page is activated in the outermost window, since DockInto puts it there.
        Outermost(target.data())->ActivatePage(self->section_);
      });
    }
    to->setEnabled(!to->isEmpty());
    undock->setEnabled(self->host_ != nullptr);
  });
}

QMimeData* TMonitorForm::DockMimeData(const TMonitorForm* w) {
  // The handle means something in this process only: the process id goes along.
  auto* mime = new QMimeData;
  // The data reads "pid:handle", e.g. "4120:7".
  mime->setData(kDockMime, QByteArray::number(QCoreApplication::applicationPid()) + ":" +
                               QByteArray::number(w->handle_));
  return mime;
}

// Rejects data from another process, an unknown handle, this window, one of its guests, another
// project, or any drop while this window is docked.
TMonitorForm* TMonitorForm::DockDropSource(const QMimeData* mime) const {
  if (!mime || !mime->hasFormat(kDockMime)) return nullptr;
  const QList<QByteArray> parts = mime->data(kDockMime).split(':');
  bool pidOk = false, ok = false;
  if (parts.size() != 2 || parts[0].toLongLong(&pidOk) != QCoreApplication::applicationPid() || !pidOk)
    return nullptr;
  const uint32_t handle = parts[1].toUInt(&ok);
  TMonitorForm* w = ok ? FindMonitorForm(handle) : nullptr;
  if (!w || w == this || w->host_ == this || w->project_ != project_ || host_) return nullptr;
  return w;
}

void TMonitorForm::dragEnterEvent(QDragEnterEvent* e) {
  if (DockDropSource(e->mimeData()))
    e->acceptProposedAction();
  else
    e->ignore();
}

void TMonitorForm::dragMoveEvent(QDragMoveEvent* e) {
  if (DockDropSource(e->mimeData()))
    e->acceptProposedAction();
  else
    e->ignore();
}

void TMonitorForm::dropEvent(QDropEvent* e) {
  TMonitorForm* w = DockDropSource(e->mimeData());
  if (!w) return e->ignore();
  e->acceptProposedAction();
  w->DockInto(this);
  ActivatePage(w->section_);
}

bool TMonitorForm::eventFilter(QObject* watched, QEvent* e) {
  QTabBar* bar = pages_->tabBar();
  if (watched != bar) return QWidget::eventFilter(watched, e);
  switch (e->type()) {
    case QEvent::MouseButtonPress: {
      auto* me = static_cast<QMouseEvent*>(e);
      // A press away from the left button clears the candidate tab with -1.
      dragTab_ = me->button() == Qt::LeftButton ? bar->tabAt(me->position().toPoint()) : -1;
      dragStart_ = me->position().toPoint();
      break;
    }
    case QEvent::MouseMove: {
      auto* me = static_cast<QMouseEvent*>(e);
      if (dragTab_ < 0 || !(me->buttons() & Qt::LeftButton)) break;
      // The drag starts only after the pointer moves the platform's drag distance.
      if ((me->position().toPoint() - dragStart_).manhattanLength() < QApplication::startDragDistance())
        break;
      const int tab = dragTab_;
      dragTab_ = -1;
      StartPageDrag(tab);
      // The move is consumed so the tab bar does not also move the tab.
      return true;
    }
    case QEvent::MouseButtonRelease: dragTab_ = -1; break;
    case QEvent::ContextMenu: {
      auto* ce = static_cast<QContextMenuEvent*>(e);
      // The menu is built for the window owning the page under the cursor.
      TMonitorForm* owner = PageOwner(bar->tabAt(ce->pos()));
      if (!owner) break;
      QMenu menu;
      owner->AddDockMenu(&menu);
      menu.exec(ce->globalPos());
      return true;
    }
    default: break;
  }
  return QWidget::eventFilter(watched, e);
}

void TMonitorForm::StartPageDrag(int tab) {
  const QPointer<TMonitorForm> owner(PageOwner(tab));
  if (!owner) return;
  QTabBar* bar = pages_->tabBar();
  auto* drag = new QDrag(bar);
  drag->setMimeData(DockMimeData(owner));
  drag->setPixmap(bar->grab(bar->tabRect(tab)));
  // Dropped where no monitor window takes it: a docked page floats there on its own.
  if (drag->exec(Qt::MoveAction) == Qt::IgnoreAction && owner && owner->host_) {
    owner->DockInto(nullptr);
    owner->move(QCursor::pos());
    owner->show();
  }
}

std::vector<std::string> TMonitorForm::PageList() const {
  std::vector<std::string> out;
  // A window with fewer than two pages saves no list and no active page.
  if (pages_->count() < 2) return out;
  for (int i = 0; i < pages_->count(); ++i) out.push_back(U(pages_->tabText(i)));
  return out;
}

std::string TMonitorForm::ActivePage() const {
  return pages_->count() < 2 ? std::string() : U(pages_->tabText(pages_->currentIndex()));
}

void TMonitorForm::ActivatePage(const std::string& caption) {
  // With equal captions the last match becomes current.
  for (int i = 0; i < pages_->count(); ++i)
    if (vante::CompareText(U(pages_->tabText(i)), caption) == 0) pages_->setCurrentIndex(i);
}

void TMonitorForm::ApplySavedOrder() {
  if (savedPages_.empty()) return;
  restoring_ = true;
  // Pages in the saved order; captions without a page are dropped.
  int place = 0;
  for (const std::string& caption : savedPages_) {
    for (int i = place; i < pages_->count(); ++i) {
      if (vante::CompareText(U(pages_->tabText(i)), caption) != 0) continue;
      pages_->tabBar()->moveTab(i, place++);
      break;
    }
  }
  if (!savedActive_.empty()) ActivatePage(savedActive_);
  restoring_ = false;
}

void TMonitorForm::SavePlacement(vante::IniStore& store) {
  const std::string s = PlacementSection(section_);
  // Geometry is taken from the outermost window, where the page shows.
  const TMonitorForm* outer = this;
  while (outer->host_) outer = outer->host_;
  const QRect r = outer->geometry();
  const QSize screen = QGuiApplication::primaryScreen() ? QGuiApplication::primaryScreen()->size() : QSize();
  // Written both under a key carrying the primary screen size and under plain NormPos;
  // RestorePlacement reads only the plain key.
  store.WriteString(s,
                    "NormPos(" + std::to_string(screen.width()) + "x" + std::to_string(screen.height()) + ")",
                    Bounds(r));
  store.WriteString(s, "NormPos", Bounds(r));
  store.WriteString(s, "HostDockSite", host_ ? host_->section_ : std::string());
  const std::vector<std::string> pages = PageList();
  pel::WriteStringsToIni(store, s, "PageList", &pages);
  store.WriteString(s, "ActivePage", ActivePage());
}

void TMonitorForm::RestorePlacement(vante::IniStore& store) {
  const std::string s = PlacementSection(section_);
  const std::string hostName = store.ReadString(s, "HostDockSite", "");
  savedPages_.clear();
  pel::ReadStringsFromIni(store, s, "PageList", savedPages_);
  savedActive_ = store.ReadString(s, "ActivePage", "");
  // Geometry is restored only while undocked; a box with right not past left or bottom not past
  // top is ignored.
  if (host_ == nullptr) {
    int l = 0, t = 0, r = 0, b = 0;
    const std::string pos = store.ReadString(s, "NormPos", "");
    if (std::sscanf(pos.c_str(), "%d,%d,%d,%d", &l, &t, &r, &b) == 4 && r > l && b > t)
      setGeometry(l, t, r - l + 1, b - t + 1);
  }
  TMonitorForm* host = hostName.empty() ? nullptr : FindMonitorFormBySection(hostName);
  // A host of another project is ignored.
  if (host && host->project_ != project_) host = nullptr;
  // The wish to dock is kept until a window with that section restores its placement.
  if (!hostName.empty() && !host) WaitingDocks().emplace(hostName, this);
  // Docking goes through message 3264, so that it happens after the window is made and placed.
  if (host != host_) {
    // dockPending_ lets ShowMonitorForm skip showing a window that is about to be hidden in its
    // host.
    dockPending_ = host != nullptr;
    blocks::PostMonitorMessage(handle_, blocks::kMsgMonitorDock, host ? host->handle_ : 0);
  }
  // Windows that waited for this one dock now.
  for (auto it = WaitingDocks().find(section_);
       it != WaitingDocks().end() && vante::CompareText(it->first, section_) == 0;) {
    QPointer<TMonitorForm> w = it->second;
    it = WaitingDocks().erase(it);
    if (w && w->project_ == project_) {
      w->dockPending_ = true;
      blocks::PostMonitorMessage(w->handle_, blocks::kMsgMonitorDock, handle_);
    }
  }
  ApplySavedOrder();
}

void TMonitorForm::closeEvent(QCloseEvent* e) {
  // The placement is saved before the window is deleted.
  SavePlacement(MonitorPlacementStore());
  e->accept();
  deleteLater();
}

TMonitorForm* FindMonitorForm(blocks::TMonitorHandle handle) {
  auto it = Windows().find(handle);
  return it == Windows().end() ? nullptr : it->second.data();
}

TMonitorForm* FindMonitorFormBySection(const std::string& section) {
  for (auto& [h, w] : Windows())
    if (w && vante::CompareText(w->Section(), section) == 0) return w;
  return nullptr;
}

std::vector<TMonitorForm*> MonitorForms() {
  std::vector<TMonitorForm*> out;
  for (auto& [h, w] : Windows())
    if (w) out.push_back(w);
  return out;
}

TMonitorForm* ShowMonitorForm(blocks::MonitorWindowKind kind, blocks::TFBGUIMon* block, kolt::TDevice* dev) {
  TMonitorForm* w = block->Window ? FindMonitorForm(block->Window) : nullptr;
  if (!w) {
    w = CreateMonitorWindow(kind, block, dev);
    // A new window shows only when it is neither docked nor waiting to dock.
    if (!w->Host() && !w->DockPending()) w->show();
    return w;
  }
  TMonitorForm* outer = w;
  // The page is made current in each host up the chain, then the outermost window is brought to
  // the front.
  outer->ActivatePage(outer->Section());
  while (outer->Host()) {
    outer->Host()->ActivatePage(outer->Section());
    outer = outer->Host();
  }
  outer->show();
  outer->raise();
  outer->activateWindow();
  return w;
}

void UpdateMonitorFormsVisibility(bool show) {
  // Windows of the active project show. Going up the hosts, a window stops at the first one whose
  // wanted state differs, and only a window with no host above is shown or hidden. A guest of a
  // host with another state is left alone.
  gActiveProject = kolt::CurrentProject();
  for (TMonitorForm* w : MonitorForms()) {
    const bool want = show && w->Project() == gActiveProject;
    TMonitorForm* top = w;
    while (top->Host() && (show && top->Host()->Project() == gActiveProject) == want) top = top->Host();
    if (!top->Host() && top->isVisible() != want) top->setVisible(want);
  }
}

void CloseMonitorFormsOnLostLink(pel::UiServices& ui, bool terminating) {
  gClosingAll = true;
  // Each window's destructor undocks its guests, and gClosingAll keeps them hidden until their own
  // turn to be deleted.
  for (TMonitorForm* w : MonitorForms()) delete w;
  gClosingAll = false;
  // When terminating, the warning is left out.
  if (!terminating)
    ui.Ask(pel::MsgKind::Warning, "Окна мониторов будут закрыты по причине разрыва связи с сервером.",
           pel::mbOk, pel::AskOptions{"Предупреждение", 0, {}, 0});
}

}  // namespace monitorui
