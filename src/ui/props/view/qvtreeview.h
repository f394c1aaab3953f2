// The block tree picker window: the project tree of TRefTree in a tree view, grouped as the user
// chooses, widened by "Совместимые"; shown modally for a reference, or embedded without waiting (the
// designer's search page). Also the entry points that pick a reference through it, and the hooks through
// which other windows reach the designer's main tree.
#pragma once

#include <QStandardItemModel>
#include <functional>
#include <string>

#include "ui/props/reftree.h"
#include "ui/props/view/qvformutil.h"

class QComboBox;
class QGroupBox;
class QPushButton;
class QStandardItem;
class QTreeView;

namespace kolt {
class TFB;
}

namespace props {

// Hooks of the designer's main tree; empty until the designer fills them.
struct TreeViewHooks {
  std::function<QStandardItem*(kolt::TFB* fb)> OnLocateFB;  // the block's node in the main tree
  std::function<void()> OnShowFBPages;                      // the pages of the selected block
  std::function<void()> OnHideFBPages;                      // closes the current block's pages
  std::function<void(kolt::TFB* fb)> OnRefreshSearchTree;   // when the search page shows
  // Creates a block of the type in the designer's current aggregate, after `after`.
  std::function<void(uint16_t category, uint16_t type, kolt::TFB*& created, kolt::TFB* after, bool flag)>
      OnAddFBOfType;
};
TreeViewHooks& TreeHooks();

// The tree's items over the picker's nodes; a node marked expandable gets its children on first
// expansion.
class TPickModel : public QStandardItemModel {
public:
  TPickModel(TRefTree& tree, QObject* parent) : QStandardItemModel(parent), tree_(tree) {}
  static constexpr int NodeRole = Qt::UserRole + 1;
  // Rebuilds the items from the tree's nodes.
  void Load();
  TPickNode* NodeAt(const QModelIndex& index) const;
  QModelIndex IndexOf(const TPickNode* node) const;

  bool hasChildren(const QModelIndex& parent = QModelIndex()) const override;
  bool canFetchMore(const QModelIndex& parent) const override;
  void fetchMore(const QModelIndex& parent) override;

private:
  void AddItems(QStandardItem* parent, TPickNode* node);
  TRefTree& tree_;
};

class TTreeViewForm : public TPropsForm {
public:
  explicit TTreeViewForm(QWidget* parent = nullptr);
  ~TTreeViewForm() override;

  TRefTree Tree;
  // Called on a confirmed choice instead of closing the window.
  std::function<void(TTreeViewForm*)> OnChoose;

  QTreeView* TreeView() const { return treeView_; }
  TPickModel* Model() const { return model_; }
  QPushButton* CompatButton() const { return btnCompat_; }
  QComboBox* Grouping() const { return cbCats_; }

  // Descriptor, current block and controller, initial path: what ShowRefTree sets before showing.
  void Setup(const kolt::TRefInfo& info);
  // Shows without waiting, the tree built for the path.
  void ShowPath(const std::string& path);
  void Reload();
  std::string GetSelectedPath();
  // The embedded tree's placement and grouping, under the parent form's class and this form's name;
  // blocks become choosable.
  void RestoreLayout();
  void SaveLayout();

  // The user's actions (also for tests).
  void Choose(const QModelIndex& index);  // double click, Enter
  void GroupingChanged(int index);
  void CompatClicked();

protected:
  void showEvent(QShowEvent* e) override;
  bool eventFilter(QObject* watched, QEvent* e) override;

private:
  void BuildTree();
  std::string LayoutSection() const;
  QTreeView* treeView_;
  TPickModel* model_;
  QPushButton* btnCompat_;
  QGroupBox* gbCats_;
  QComboBox* cbCats_;
  int rememberedGrouping_ = 0;
  bool pendingBuild_ = true;  // once per showing
};

// A descriptor of kind 0 only beeps. Otherwise the picker for the path, with kolt::DetailFB and
// DetailDevice as current block and controller; OK puts the chosen path into `path` and answers true.
bool ShowRefTree(std::string& path, const kolt::TRefInfo& info);
// The reference as seen from kolt::DetailDevice; Cancel leaves it untouched.
bool PickRefByTree(uint32_t& ref, const kolt::TRefInfo& info);
// PickRefByTree with the controller as DetailDevice for the call (AnyFieldsRef when no descriptor).
bool RefCellPickByTree(kolt::TDevice* dev, uint32_t& ref, const kolt::TRefInfo* info);

}  // namespace props
