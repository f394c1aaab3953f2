#include "ui/monitor/monitorform.h"

#include <QCloseEvent>
#include <QGuiApplication>
#include <QScreen>
#include <QTabBar>
#include <QTabWidget>
#include <QVBoxLayout>
#include <algorithm>
#include <map>
#include <memory>

#include "blocks/monitor/fbmon.h"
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

QString Q(const std::string& s) { return QString::fromUtf8(s.c_str()); }
std::string U(const QString& s) { return s.toUtf8().toStdString(); }

std::map<blocks::TMonitorHandle, QPointer<TMonitorForm>>& Windows() {
  static std::map<blocks::TMonitorHandle, QPointer<TMonitorForm>> windows;
  return windows;
}
blocks::TMonitorHandle gNextHandle = 0;
kolt::TProject* gActiveProject = nullptr;
// Section of a host not open yet -> the windows that want to dock into it.
std::multimap<std::string, QPointer<TMonitorForm>, vante::TextLess>& WaitingDocks() {
  static std::multimap<std::string, QPointer<TMonitorForm>, vante::TextLess> waiting;
  return waiting;
}
vante::IniStore* gStore = nullptr;

std::string PlacementSection(const std::string& section) { return "MonitorForms\\" + section; }

std::string Bounds(const QRect& r) {
  return std::to_string(r.left()) + "," + std::to_string(r.top()) + "," + std::to_string(r.right()) + "," +
         std::to_string(r.bottom());
}

}  // namespace

vante::IniStore& MonitorPlacementStore() {
  if (gStore) return *gStore;
  static std::unique_ptr<vante::IniStore> registry = vante::OpenUserRegistryStore("Software\\Harnit\\QV");
  return *registry;
}

void SetMonitorPlacementStore(vante::IniStore* store) { gStore = store; }

TMonitorForm::TMonitorForm(blocks::TFBGUIMon* block, kolt::TDevice* dev, QWidget* parent)
    : QWidget(parent, Qt::Window), block_(block), dev_(dev), project_(kolt::CurrentProject()) {
  ZUL_ASSERT(block != nullptr);
  handle_ = ++gNextHandle;
  Windows()[handle_] = this;
  if (block_->Window == 0) block_->Window = handle_;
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
    if (!restoring_) savedActive_.clear();
  });
  UpdateLayout();
}

TMonitorForm::~TMonitorForm() {
  Windows().erase(handle_);
  for (auto it = WaitingDocks().begin(); it != WaitingDocks().end();)
    it = it->second == this || !it->second ? WaitingDocks().erase(it) : std::next(it);
  // Guests go back to their own windows; a host takes our page back.
  const std::vector<QPointer<TMonitorForm>> guests = guests_;  // undocking edits the list
  for (const auto& g : guests)
    if (g) g->DockInto(nullptr);
  if (host_) DockInto(nullptr);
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
  pages_->tabBar()->setVisible(!(own && pages_->count() == 1));
}

void TMonitorForm::DockInto(TMonitorForm* host) {
  if (host == this) host = nullptr;
  if (host_ == host) return;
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
    hide();
    host->ApplySavedOrder();
    host->UpdateLayout();
  }
  UpdateLayout();
}

std::vector<std::string> TMonitorForm::PageList() const {
  std::vector<std::string> out;
  if (pages_->count() < 2) return out;
  for (int i = 0; i < pages_->count(); ++i) out.push_back(U(pages_->tabText(i)));
  return out;
}

std::string TMonitorForm::ActivePage() const {
  return pages_->count() < 2 ? std::string() : U(pages_->tabText(pages_->currentIndex()));
}

void TMonitorForm::ActivatePage(const std::string& caption) {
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
  const TMonitorForm* outer = this;
  while (outer->host_) outer = outer->host_;
  const QRect r = outer->geometry();
  const QSize screen = QGuiApplication::primaryScreen() ? QGuiApplication::primaryScreen()->size() : QSize();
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
  if (host_ == nullptr) {
    int l = 0, t = 0, r = 0, b = 0;
    const std::string pos = store.ReadString(s, "NormPos", "");
    if (std::sscanf(pos.c_str(), "%d,%d,%d,%d", &l, &t, &r, &b) == 4 && r > l && b > t)
      setGeometry(l, t, r - l + 1, b - t + 1);
  }
  TMonitorForm* host = hostName.empty() ? nullptr : FindMonitorFormBySection(hostName);
  if (!hostName.empty() && !host) WaitingDocks().emplace(hostName, this);
  if (host != host_) DockInto(host);
  // Windows that waited for this one dock now.
  for (auto it = WaitingDocks().find(section_);
       it != WaitingDocks().end() && vante::CompareText(it->first, section_) == 0;) {
    QPointer<TMonitorForm> w = it->second;
    it = WaitingDocks().erase(it);
    if (w) w->DockInto(this);
  }
  ApplySavedOrder();
}

void TMonitorForm::closeEvent(QCloseEvent* e) {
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
    w->show();
    return w;
  }
  TMonitorForm* outer = w;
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
  gActiveProject = kolt::CurrentProject();
  for (TMonitorForm* w : MonitorForms()) {
    const bool want = show && w->Project() == gActiveProject;
    TMonitorForm* top = w;
    while (top->Host() && (show && top->Host()->Project() == gActiveProject) == want) top = top->Host();
    if (!top->Host() && top->isVisible() != want) top->setVisible(want);
  }
}

void CloseMonitorFormsOnLostLink(pel::UiServices& ui, bool terminating) {
  for (TMonitorForm* w : MonitorForms()) delete w;
  if (!terminating)
    ui.Ask(pel::MsgKind::Warning, "Окна мониторов будут закрыты по причине разрыва связи с сервером.",
           pel::mbOk, pel::AskOptions{"Предупреждение", 0, {}, 0});
}

}  // namespace monitorui
