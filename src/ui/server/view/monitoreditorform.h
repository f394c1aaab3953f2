// The monitor-set editor "Редактор наборов": the project tree, the table of the chosen blocks' fields,
// the sets as tabs chosen also by a combo box, the tool bar of the set commands; and the name dialog.
#pragma once

#include <QDialog>
#include <memory>
#include <string>

#include "ui/server/monitoreditor.h"

class QAction;
class QComboBox;
class QGroupBox;
class QLineEdit;
class QMenu;
class QPushButton;
class QTabWidget;

namespace pel {
class TabListGridView;
}

namespace serverui {

class TPrjTreeView;

class TNameDlg : public QDialog {
public:
  TNameDlg(const std::string& caption, const std::string& group, const std::string& text,
           QWidget* parent = nullptr);
  QGroupBox* GroupBox = nullptr;
  QLineEdit* Edit = nullptr;
  QPushButton* btnOk = nullptr;
  QPushButton* btnCancel = nullptr;
};

// The name dialog, modal; the text becomes the edit's on OK and empty otherwise.
bool AskName(const std::string& caption, const std::string& group, std::string& text);

// The column menu of a table: rebuilt each time it opens.
class ColumnMenu {
public:
  static void Fill(QMenu* menu, const std::vector<ColumnMenuItem>& items,
                   const std::function<void(int)>& toggle);
};

class TCollectionCreater : public QDialog {
public:
  TCollectionCreater(kolt::TProject& prj, pel::UiServices& ui, uint16_t mask, bool archiveOnly,
                     const std::string& title, NameAsker ask, QWidget* parent = nullptr);
  ~TCollectionCreater() override;

  TFieldsTable& Upper() { return *upper_; }
  TTablesList& Sets() { return *sets_; }
  TCollectionEditor& Editor() { return *editor_; }
  TPrjTreeView* Tree() const { return tree_; }
  pel::TabListGridView* UpperView() const { return upperView_; }
  pel::TabListGridView* SetView(int i) const;

  QAction* ActionAddCollection = nullptr;
  QAction* ActionDelCollection = nullptr;
  QAction* ActionRenameCollection = nullptr;
  QAction* ActionAddItems = nullptr;
  QAction* ActionDelItems = nullptr;
  QAction* ActionClearItems = nullptr;
  QComboBox* Combo = nullptr;
  QTabWidget* Tabs = nullptr;
  QMenu* UpperMenu = nullptr;
  QMenu* SetsMenu = nullptr;
  QPushButton* btnOk = nullptr;
  QPushButton* btnCancel = nullptr;

  // The tabs and the combo follow the sets.
  void SyncSets();

private:
  void Run(void (TCollectionEditor::*command)());
  std::unique_ptr<TFieldsTable> upper_;
  std::unique_ptr<TTablesList> sets_;
  std::unique_ptr<TCollectionEditor> editor_;
  TPrjTreeView* tree_ = nullptr;
  pel::TabListGridView* upperView_ = nullptr;
  std::vector<pel::TabListGridView*> setViews_;
  bool syncing_ = false;
};

// Opens the editor on a root key: reads the sets, writes them back on OK; the tree's options and the
// upper table's layout are saved in every case. The dialog's result.
int EditMonitorSets(kolt::TProject& prj, pel::UiServices& ui, const std::string& root, uint16_t mask,
                    bool archiveOnly, const std::string& title = "Kestgui7");

}  // namespace serverui
