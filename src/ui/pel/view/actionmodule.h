// The program's one action module over Qt: a QAction per shared action, the grid and tab popups with
// their file lists, the shared grid font, and the binding of the actions to the focused page's helpers.
#pragma once

#include <QMenu>
#include <QObject>
#include <memory>
#include <vector>

#include "ui/pel/actions.h"
#include "ui/pel/fontholder.h"

class QAction;
class QTimer;
class QWidget;

namespace vante {
class IniStore;
}

namespace pel {

class UiServices;
class TPageHelper;

// A popup that brings its items up to date before it opens and hides submenus with nothing to show.
class TPelPopupMenu : public QMenu {
  Q_OBJECT
public:
  explicit TPelPopupMenu(QWidget* parent = nullptr);
  std::function<void(TPelPopupMenu&)> OnPopup;  // runs before the items are brought up to date
};

// Brings an item's action up to date; a submenu is visible when one of its visible items has a caption
// other than "-".
bool UpdateMenuItem(QAction* item);

class QtActionModule : public QObject, public ActionSink {
  Q_OBJECT
public:
  // host: the widget that carries the shortcuts (the main window).
  QtActionModule(UiServices& ui, QWidget* host);
  ~QtActionModule() override;
  static QtActionModule* Instance();

  TActionModule& Module() { return module_; }
  QAction* Action(int id) const { return actions_[static_cast<size_t>(id)]; }
  void ActionChanged(TAction& action) override;

  // The helper a widget carries; the chain of a control comes from its parents.
  static void SetHelper(QWidget* widget, TActionHelper* helper);
  static TActionHelper* HelperOf(QWidget* widget);
  static TActionHelper* FindHelper(QWidget* control);
  void ActivateHelpers(QWidget* control);
  void RequestRebind();  // a rebind once the current event is done

  TPelPopupMenu* MainGridPopup;
  TPelPopupMenu* MarkGridPopup;
  TPelPopupMenu* AuxGridPopup;
  TPelPopupMenu* TabPopup;
  // The file-list items: LoadMarkItem, LoadMarkedMainItem, LoadMarkedAuxItem, LoadFiltersItem.
  QMenu* FileListMenu(int i) const { return fileLists_[static_cast<size_t>(i)].menu; }

  TPelFontDialog GridFontHolder;
  // Where the grid font is kept (none: not kept).
  vante::IniStore* FontStore = nullptr;
  void EditGridFont();

private:
  struct FileList {
    QMenu* menu;
    QAction* plain;  // the action's item, shown instead when there are no files
    bool marks;
  };
  void BuildPopups();
  QAction* Proxy(int id, QObject* parent);
  void AddMarkItems(QMenu* menu, int fileList);
  void FillFileList(FileList& list);
  void ClearFileLists();
  TPageHelper* PageHelperOfChain() const;
  TActionModule module_;
  UiServices& ui_;
  QWidget* host_;
  std::vector<QAction*> actions_;
  std::vector<FileList> fileLists_;
  QTimer* updateTimer_;
  bool rebindQueued_ = false;
};

// Sets the library's default grid font to the system's caption font.
void InitGridFont();

}  // namespace pel
