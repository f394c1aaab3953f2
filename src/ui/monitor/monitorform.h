// The monitor windows: a top-level window per window-bound monitor block, whose page control holds the
// block's own page and the pages of other monitor windows docked into it. Windows live on the window
// thread; blocks reach them through handles (blocks/monitor/monitor_window.h), so a post for a window
// that has gone finds nothing and is dropped.
#pragma once

#include <QPoint>
#include <QPointer>
#include <QWidget>
#include <string>
#include <vector>

#include "blocks/monitor/monitor_window.h"

class QMenu;
class QMimeData;
class QTabWidget;
class QVBoxLayout;

namespace kolt {
class TDevice;
class TProject;
}  // namespace kolt

namespace vante {
class IniStore;
}

namespace pel {
class UiServices;
}

namespace monitorui {

class TMonitorForm : public QWidget {
  Q_OBJECT
public:
  TMonitorForm(blocks::TFBGUIMon* block, kolt::TDevice* dev, QWidget* parent = nullptr);
  ~TMonitorForm() override;

  blocks::TMonitorHandle Handle() const { return handle_; }
  blocks::TFBGUIMon* Block() const { return block_; }
  kolt::TDevice* Controller() const { return dev_; }
  kolt::TProject* Project() const { return project_; }
  // The placement section and caption: the block's full name.
  const std::string& Section() const { return section_; }
  QTabWidget* PageControl() const { return pages_; }
  // The page that carries the window's own controls.
  QWidget* TabSheet() const { return sheet_; }
  // The window whose page control holds this window's page; nullptr when not docked.
  TMonitorForm* Host() const { return host_; }

  // Messages from the block.
  virtual void HandleMessage(blocks::MonitorPost& post) = 0;

  // Moves this window's page (and the pages it hosts) into the outermost window of host and hides this
  // window's frame; nullptr takes the page back. A user's dock forgets the host's saved page order.
  void DockInto(TMonitorForm* host);
  // Message 3264: docks as a restore does (the host's saved page order applies); 0 undocks.
  void DockByMessage(blocks::TMonitorHandle host);
  // A dock message for this window is on its way (the window shows when it arrives, if at all).
  bool DockPending() const { return dockPending_; }
  // Appends the docking items to a menu: "Пристыковать к" (the other open windows of the project) and
  // "Отстыковать".
  void AddDockMenu(QMenu* menu);
  // The windows this one may dock into from its menu.
  std::vector<TMonitorForm*> DockTargets() const;
  // The window whose page is page i of this window's page control.
  TMonitorForm* PageOwner(int i) const;
  // What a dragged tab carries, and the window a drop of it docks (nullptr: not a monitor page, or one
  // that cannot dock here).
  static QMimeData* DockMimeData(const TMonitorForm* w);
  TMonitorForm* DockDropSource(const QMimeData* mime) const;
  // The captions of the pages in order (empty with fewer than two pages) and of the active page.
  std::vector<std::string> PageList() const;
  std::string ActivePage() const;
  void ActivatePage(const std::string& caption);

  void SavePlacement(vante::IniStore& store);
  // Reads the saved host, page order and active page: docks into the host when it is open, or waits
  // for it; windows that wait for this one dock now.
  void RestorePlacement(vante::IniStore& store);

protected:
  void closeEvent(QCloseEvent* e) override;
  bool eventFilter(QObject* watched, QEvent* e) override;
  void dragEnterEvent(QDragEnterEvent* e) override;
  void dragMoveEvent(QDragMoveEvent* e) override;
  void dropEvent(QDropEvent* e) override;
  // Places the own controls (on the page, or straight on the page control with the tab bar hidden).
  void UpdateLayout();
  QVBoxLayout* SheetLayout() const { return sheetLayout_; }

private:
  void ApplySavedOrder();
  void StartPageDrag(int tab);
  void BecomeLinkWatcher();
  static void LinkNotify(void* form, bool connected);
  blocks::TFBGUIMon* block_;
  kolt::TDevice* dev_;
  kolt::TProject* project_;
  std::string section_;
  blocks::TMonitorHandle handle_;
  QTabWidget* pages_;
  QWidget* sheet_;
  QVBoxLayout* sheetLayout_;
  QPointer<TMonitorForm> host_;
  std::vector<QPointer<TMonitorForm>> guests_;
  std::vector<std::string> savedPages_;
  std::string savedActive_;
  bool restoring_ = false;      // pages are being put in the saved order
  bool dockRestoring_ = false;  // docking by message 3264
  bool dockPending_ = false;
  int dragTab_ = -1;
  QPoint dragStart_;
};

TMonitorForm* FindMonitorForm(blocks::TMonitorHandle handle);
TMonitorForm* FindMonitorFormBySection(const std::string& section);
std::vector<TMonitorForm*> MonitorForms();

// Makes the window of the kind for a block (the block's window becomes it when it has none).
TMonitorForm* CreateMonitorWindow(blocks::MonitorWindowKind kind, blocks::TFBGUIMon* block,
                                  kolt::TDevice* dev);
// Shows the block's window, making one when needed, and brings its outermost host to the front.
TMonitorForm* ShowMonitorForm(blocks::MonitorWindowKind kind, blocks::TFBGUIMon* block, kolt::TDevice* dev);
// The current project becomes the active one; windows of other projects hide.
void UpdateMonitorFormsVisibility(bool show);
// The link to the server was lost: every monitor window closes, with one warning unless the program is
// closing. The first open window (the link watcher) is subscribed to the link notifications and calls
// this on the window thread when the link is lost.
void CloseMonitorFormsOnLostLink(pel::UiServices& ui, bool terminating);
// The window subscribed to the link notifications (nullptr with no window open).
TMonitorForm* MonitorLinkWatcher();

// Installs the monitor blocks' window hooks (program start, on the window thread).
void InstallMonitorWindowHooks(pel::UiServices& ui);
// The services the windows ask and warn through (set by InstallMonitorWindowHooks).
pel::UiServices* MonitorUi();
void SetMonitorUi(pel::UiServices* ui);

// The placement store of the monitor windows ("Software\Harnit\QV", sections "MonitorForms\" + name);
// tests put an INI file in its place.
vante::IniStore& MonitorPlacementStore();
void SetMonitorPlacementStore(vante::IniStore* store);

}  // namespace monitorui
