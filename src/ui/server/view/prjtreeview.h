// The embeddable project tree for choosing blocks: built from a copy of the running project, rebuilt from
// that copy on every option change (the options in its popup menu), several blocks selectable. Nodes
// open and close only through their buttons and the keyboard, never by a double click; a press on a
// block's label hands the selected blocks to the owner.
#pragma once

#include <QTreeWidget>
#include <QWidget>
#include <functional>
#include <string>
#include <vector>

#include "ui/server/prjtree.h"

class QAction;
class QMenu;

namespace serverui {

class TPrjTreeView : public QWidget {
public:
  TPrjTreeView(ProjectSnapshot snapshot, QWidget* parent = nullptr);

  const TreeOptions& Options() const { return options_; }
  void SetAlphaSort(bool on);
  void SetViewComment(bool on);
  void SetViewSubAgrs(bool on);
  void SetGroupMode(int mode);
  void LoadSettings(const std::string& ownerKey);
  void SaveSettings(const std::string& ownerKey) const { options_.Save(ownerKey); }

  // The selected blocks' GlobalIds; empty when nothing is selected.
  std::function<void(const std::vector<uint16_t>&)> OnSelect;

  QTreeWidget* TreeView = nullptr;
  QMenu* PopupMenu = nullptr;
  QAction *miViewComment = nullptr, *miViewSubAgrs = nullptr, *miAlphaSort = nullptr;
  QAction *miNoGroup = nullptr, *miGroupByType = nullptr, *miGroupByCategory = nullptr;

  void Rebuild();

private:
  void Pressed(QTreeWidgetItem* item);
  void SyncMenu();

  ProjectSnapshot snapshot_;
  TreeOptions options_;
  bool updating_ = false;
};

}  // namespace serverui
