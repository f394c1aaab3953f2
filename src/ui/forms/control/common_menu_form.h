// The common menu's item editor: one grid row per menu item, rows moved up and down together while
// marked, and a status line with the items joined as the block offers them.
#pragma once

#include <QDialog>
#include <memory>
#include <string>
#include <vector>

class QAction;
class QStatusBar;

namespace blocks {
class TFBCommonMenu;
}
namespace pel {
class TTabListGrid;
class TabListGridView;
class UiServices;
}  // namespace pel

namespace forms {

extern const char* const kMenuItemSemicolonText;
extern const char* const kMenuItemEmptyText;
extern const char* const kMenuItemsTooLongText;

// The items without a window: the block's list, or a list of its own without a block. Every answer of
// a refused change is the message to show; empty means done.
class TCommonMenuItems {
public:
  static constexpr size_t kMaxJoined = 256;  // characters of the joined items that are stored
  explicit TCommonMenuItems(blocks::TFBCommonMenu* fb);

  int Count() const { return int(items_.size()); }
  const std::string& Item(int i) const { return items_[size_t(i)]; }
  std::string Joined() const;
  // Appends "Пункт - n" (n the new count).
  std::string Add();
  std::string SetText(int row, const std::string& text);
  void Delete(std::vector<int> rows);
  // Moves the rows one place together; answers the rows where they are now (unchanged when the first
  // would leave the top, or the last the bottom).
  std::vector<int> MoveUp(std::vector<int> rows);
  std::vector<int> MoveDown(std::vector<int> rows);

private:
  static size_t JoinedLength(const std::vector<std::string>& items);
  std::string Store(std::vector<std::string> items);
  blocks::TFBCommonMenu* fb_;
  std::vector<std::string> items_;
};

class TFormCommonMenuProp : public QDialog {
  Q_OBJECT
public:
  // For kolt::DetailFB (a common menu), or a list of its own without one.
  explicit TFormCommonMenuProp(pel::UiServices& ui, QWidget* parent = nullptr);
  ~TFormCommonMenuProp() override;

  TCommonMenuItems& Items() { return items_; }
  pel::TTabListGrid& ItemsGrid() const { return *grid_; }
  QAction* MoveUpAction() const { return actUp_; }
  QAction* MoveDownAction() const { return actDown_; }
  std::string StatusText() const;
  bool SetCellText(int row, const std::string& text);

  void ItemsGridAddRow();
  void ItemsGridDelete(const std::vector<int>& rows);
  void MoveMarked(bool up);

private:
  void Refresh();
  std::vector<int> MarkedRows() const;
  pel::UiServices& ui_;
  TCommonMenuItems items_;
  std::unique_ptr<pel::TTabListGrid> grid_;
  pel::TabListGridView* view_ = nullptr;
  QAction *actUp_, *actDown_, *actDelete_;
  QStatusBar* status_;
};

}  // namespace forms
