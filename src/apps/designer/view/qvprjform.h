// The designer's main window: the tree of the current project on the left, the pages of the chosen
// block on the right, the menus, the tool bar, the hooks through which the kernel and the block screens
// reach the designer, and the project windows it switches between.
#pragma once

#include <QMainWindow>
#include <QPersistentModelIndex>
#include <QPointer>
#include <QTimer>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "apps/designer/core/loader.h"
#include "apps/designer/core/pages.h"
#include "apps/designer/core/saver.h"
#include "apps/designer/core/windows.h"
#include "ui/pel/menus.h"

class QAction;
class QActionGroup;
class QLabel;
class QMenu;
class QSplitter;
class QStandardItem;
class QStandardItemModel;
class QTabWidget;
class QToolBar;
class QTreeView;
class QWidget;

namespace kolt {
class TFB;
}
namespace pel {
class UiServices;
class TPelApplicationEvents;
}  // namespace pel
namespace forms {
class TGenProp;
class TUsedForm;
class TFBGridForm;
class TFbRefsProp;
}  // namespace forms
namespace props {
class TAgrForm;
class TTreeViewForm;
}  // namespace props
namespace vante {
class IniStore;
}

namespace designer {

class TRunCommands;
class TEditCommands;

// Node data of the tree: the block's GlobalId, or for an empty slot its controller, aggregate and
// position (aggregate slot: position 0).
constexpr int kNodeIdRole = Qt::UserRole + 1;
constexpr int kNodeDevRole = Qt::UserRole + 2;
constexpr int kNodeAgrRole = Qt::UserRole + 3;
constexpr int kNodePosRole = Qt::UserRole + 4;
// The dynamic property that marks a sheet lent by a property form.
constexpr const char* kLentSheetProperty = "designerLent";
// The window's messages as queued calls.
constexpr int kMsgMruChanged = 2681;
constexpr int kMsgChangeNFields = 2682;

class TPrjForm : public QMainWindow, public WindowHost {
  Q_OBJECT
public:
  explicit TPrjForm(pel::UiServices& ui, QWidget* parent = nullptr);
  ~TPrjForm() override;

  // Start-up after the window is made (FormShow): the stored options, then the command line's files
  // (empty: the most recent file, or the empty project as the baseline).
  void StartUp(const std::vector<std::string>& files);

  // --- tree and pages ---
  void RebuildTree() override;
  void ClearTree() override;
  void ShowSelectedFB();
  void HideFBPages() override;
  bool PagesShown() const override;
  QStandardItem* FindFBNode(kolt::TFB* fb);
  QStandardItem* FindTreeNode(int dev, int agr, int pos);
  kolt::TFB* NodeBlock(const QStandardItem* node) const;
  void SelectNode(QStandardItem* node);
  QStandardItem* SelectedNode() const;
  // A double click on a node (also a drop outside the tree).
  void NodeDoubleClicked(QStandardItem* node);
  void SelectAndShow(kolt::TFB* fb) override;
  void FBFormChanged(void* sender);
  void RefreshSearchTree(kolt::TFB* fb);
  void BackItemClick();
  void FwdItemClick();
  void UpdateHistoryItems();
  void UpdateSheetVisibility();
  void UpdateCaption();
  // Forgets every history entry of a block (its deletion).
  void ForgetHistory(uint16_t globalId);

  // --- windows ---
  TProjectWindows& Windows() { return *windows_; }
  void WindowMenuAboutToShow();
  void UpdateDebugMenu() override;
  void UpdateMonitorForms() override;
  void AddRecentFile(const std::string& name) override;
  void ProjectFileNameCleared() override;
  void RunFinished(bool report) override;
  void UpdateSaveAction();
  void NewProject() { windows_->NewProject(); }
  void ClearItemClick();

  // --- run hooks ---
  void StopRun(bool report);
  void StopRequest() { StopRun(false); }
  void InitItemClick(int);
  bool FindImitationPair(bool bind);
  bool AutoImitation();
  QStandardItem* LocateFB(kolt::TFB* fb) { return FindFBNode(fb); }
  void AddFBOfType(uint16_t category, uint16_t type, kolt::TFB*& created, kolt::TFB* after, bool flag);
  void ProcessMessages();

  // --- logo and about ---
  // Loads the picture from the file beside the program, else the built-in one; false (after the
  // message) when its format is unknown.
  bool LoadLogo(const std::string& programPath);
  void ShowAboutBox();

  // --- what tests and the program reach ---
  QMenu* FileMenu() const { return fileMenu_; }
  QMenu* EditMenu() const { return editMenu_; }
  QMenu* DebugMenu() const { return debugMenu_; }
  QMenu* WindowMenu() const { return windowMenu_; }
  QMenu* HelpMenu() const { return helpMenu_; }
  QMenu* TreePopup() const { return treePopup_; }
  QMenu* NavyPopup() const { return navyPopup_; }
  QMenu* AddMenu() const { return addMenu_; }
  QAction* Item(const char* name) const;
  QTreeView* Tree() const { return tree_; }
  QStandardItemModel* TreeModel() const { return model_; }
  QTabWidget* PageControl() const { return pages_; }
  QTabWidget* TreePageControl() const { return treePages_; }
  QWidget* FBSheet() const { return fbSheet_; }
  QWidget* NameSheet() const { return nameSheet_; }
  QWidget* AgrSheet() const { return agrSheet_; }
  QWidget* PropSheet() const { return propSheet_; }
  QWidget* RefSheet() const { return refSheet_; }
  QWidget* UsedSheet() const { return usedSheet_; }
  QLabel* Logo() const { return logo_; }
  QWidget* PropertyForm() const { return fbForm_; }
  QTabWidget* BorrowedPages() const { return borrowed_; }
  forms::TGenProp* GenProp() const { return genProp_; }
  props::TTreeViewForm* SearchForm() const { return navy_; }
  TFBSnapshot& Snapshot() { return snapshot_; }
  pel::TPelMRUManager& Mru() { return mru_; }
  QTimer& RunTimer() { return timer_; }
  vante::IniStore& Storage() { return *storage_; }
  // Builds the Add menu from the catalogue's categories.
  void BuildAddMenu();
  // The File menu's recent files changed.
  void MruChanged();
  // Sheet change handlers (entering and leaving).
  void PageControlChanging();
  void PageControlChange();
  // Stored options into the run options (FormShow's first step).
  void ApplyStoredOptions();
  void SaveStorage();

  // --- files: loading, saving, the question to save (file_commands.cpp) ---
  TProjectSaver& Saver() { return *saver_; }
  TProjectLoader& Loader() { return *loader_; }
  void PrepareProjectForSave() override;
  bool AskSaveProject() { return saver_->AskSaveProject(); }
  // Asks to save every window's project, window 0 first; false when one answer keeps the window open.
  bool FormCloseQuery();
  // The block of the selected tree node, or nil.
  kolt::TFB* SelectedBlock() const { return NodeBlock(SelectedNode()); }
  // --- run control ---
  TRunCommands& RunCommands() { return *runCommands_; }
  // The run mode changed while running: the properties grid shows what may now be edited.
  void RunModeChanged();

protected:
  void closeEvent(QCloseEvent* e) override;
  void dragEnterEvent(QDragEnterEvent* e) override;
  void dropEvent(QDropEvent* e) override;

private:
  void BuildMenus();
  void BuildParts();
  void InstallHooks();
  void RemoveHooks();
  void RestoreStorage();
  void BorrowFBPages();
  void ReturnFBPages();
  void EmbedFBForm();
  void CloseFBForm();
  void EnterSheet(QWidget* sheet);
  void LeaveSheet(QWidget* sheet);
  void Embed(QWidget* form, QWidget* sheet);
  void TakeOutRecentFiles();  // the recent files and the exit items out of the File menu
  void FillRecentFiles();
  void RestoreTreePane();
  QStandardItem* ChildNode(QStandardItem* parent, const QString& caption, int image, kolt::TFB* fb, int dev,
                           int agr, int pos);
  QAction* AddItem(QMenu* menu, const char* name, const char* caption, const QKeySequence& key = {});

  pel::UiServices& ui_;
  std::unique_ptr<pel::TPelApplicationEvents> appEvents_;
  std::unique_ptr<vante::IniStore> storage_;
  std::unique_ptr<TProjectWindows> windows_;
  TFBSnapshot snapshot_;
  pel::TPelMRUManager mru_;

  QMenu *fileMenu_ = nullptr, *editMenu_ = nullptr, *debugMenu_ = nullptr, *windowMenu_ = nullptr,
        *helpMenu_ = nullptr, *treePopup_ = nullptr, *navyPopup_ = nullptr, *addMenu_ = nullptr,
        *convertMenu_ = nullptr, *runModeMenu_ = nullptr, *usesMenu_ = nullptr, *fbMenu_ = nullptr,
        *navyFbMenu_ = nullptr;
  QAction *exitNewLine_ = nullptr, *exitItem_ = nullptr, *windowsSeparator_ = nullptr;
  std::vector<QAction*> recentItems_, windowItems_;
  QActionGroup* runModes_ = nullptr;
  QAction *openAction_ = nullptr, *saveAction_ = nullptr, *propAction_ = nullptr, *initStartAction_ = nullptr,
          *stopAction_ = nullptr;
  QToolBar* toolBar_ = nullptr;
  QTabWidget* treePages_ = nullptr;
  QWidget *createTreeSheet_ = nullptr, *navyTreeSheet_ = nullptr;
  QTreeView* tree_ = nullptr;
  QStandardItemModel* model_ = nullptr;
  QSplitter* splitter_ = nullptr;
  QWidget* client_ = nullptr;
  QLabel* logo_ = nullptr;
  QTabWidget* pages_ = nullptr;
  QWidget *fbSheet_ = nullptr, *nameSheet_ = nullptr, *agrSheet_ = nullptr, *propSheet_ = nullptr,
          *refSheet_ = nullptr, *usedSheet_ = nullptr;
  forms::TGenProp* genProp_ = nullptr;
  props::TTreeViewForm* navy_ = nullptr;
  QTimer timer_;

  // The shown node and the pages' forms.
  QPersistentModelIndex shownNode_;
  QPointer<QWidget> fbForm_;
  QPointer<QTabWidget> borrowed_;
  QPointer<props::TAgrForm> agrForm_;
  QPointer<forms::TFBGridForm> gridForm_;
  QPointer<forms::TFbRefsProp> refsForm_;
  QPointer<forms::TUsedForm> usedForm_;
  QWidget* enteredSheet_ = nullptr;
  bool reportStop_ = false;
  bool changingSheets_ = false;

  // --- files (file_commands.cpp) ---
  void ConnectFileCommands();
  // Runs a command; what it raises is shown (the silent abort stays silent).
  void RunCommand(const std::function<void()>& command);
  void OpenRecentFile(const std::string& file);
  std::unique_ptr<TProjectSaver> saver_;
  std::unique_ptr<TProjectLoader> loader_;
  // The run control and the tree's structural commands (made last, gone first).
  std::unique_ptr<TRunCommands> runCommands_;
  std::unique_ptr<TEditCommands> editCommands_;
};

}  // namespace designer
