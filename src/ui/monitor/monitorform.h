// The monitor windows: a top-level window per window-bound monitor block, whose page control holds the
// block's own page and the pages of other monitor windows docked into it. Windows live on the window
// thread; blocks reach them through handles (blocks/monitor/monitor_window.h), so a post for a window
// that has gone finds nothing and is dropped.
#pragma once

#include <QPointer>
#include <QWidget>
#include <string>
#include <vector>

#include "blocks/monitor/monitor_window.h"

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

  // Moves this window's page into the host's page control and hides this window's frame; nullptr
  // takes the page back.
  void DockInto(TMonitorForm* host);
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
  // Places the own controls (on the page, or straight on the page control with the tab bar hidden).
  void UpdateLayout();
  QVBoxLayout* SheetLayout() const { return sheetLayout_; }

private:
  void ApplySavedOrder();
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
  bool restoring_ = false;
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
// closing.
void CloseMonitorFormsOnLostLink(pel::UiServices& ui, bool terminating);

// Installs the monitor blocks' window hooks (program start, on the window thread).
void InstallMonitorWindowHooks(pel::UiServices& ui);

// The placement store of the monitor windows ("Software\Harnit\QV", sections "MonitorForms\" + name);
// tests put an INI file in its place.
vante::IniStore& MonitorPlacementStore();
void SetMonitorPlacementStore(vante::IniStore* store);

}  // namespace monitorui
