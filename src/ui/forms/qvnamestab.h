// The group table of names "Имена и комментарии ФБ": one row per object of the project, a controller
// or an aggregate, where the designer renames objects, sets a block's category within its aggregate,
// sets where an object executes and writes comments.
#pragma once

#include <memory>
#include <vector>

#include "ui/props/view/qvformutil.h"

namespace kolt {
class TFB;
}

namespace pel {
class UiServices;
class TTabListGrid;
class TabListGridView;
}  // namespace pel

namespace forms {

class TNamesForm : public props::TPropsForm {
public:
  enum Col { cBaseType, cType, cDev, cAgr, cName, cCategory, cLevel, cComment, kColCount };

  explicit TNamesForm(pel::UiServices& ui, QWidget* parent = nullptr);
  ~TNamesForm() override;

  // The objects of the container (null: the whole project); editing only in the designer while
  // nothing runs.
  void Load(kolt::TFB* container);
  pel::TTabListGrid& Grid() const { return *grid_; }
  pel::TabListGridView* GridView() const { return view_; }
  const std::vector<kolt::TFB*>& Objects() const { return objects_; }
  bool Changed() const { return changed_; }
  void GridItemDblClick(int obj);

private:
  void BuildColumns();
  pel::UiServices& ui_;
  std::vector<kolt::TFB*> objects_;
  bool changed_ = false;
  std::unique_ptr<pel::TTabListGrid> grid_;
  pel::TabListGridView* view_;
};

void ShowNamesTable(pel::UiServices& ui, kolt::TFB* container);

}  // namespace forms
