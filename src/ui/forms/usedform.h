// The usage page of the designer: every reference in the project that points at the detail block
// (kolt::DetailFB), with the field it points at and both comments. A double click shows the
// referencing object in the designer's tree.
#pragma once

#include <QWidget>
#include <memory>

#include "ui/forms/usage.h"

namespace pel {
class UiServices;
class TTabListGrid;
class TabListGridView;
}  // namespace pel

namespace forms {

class TUsedForm : public QWidget {
  Q_OBJECT
public:
  enum Col { cFld, cRef, cFldCmt, cRefCmt, kColCount };
  // Reads kolt::DetailFB and kolt::DetailDevice (both asserted) and builds the list.
  explicit TUsedForm(pel::UiServices& ui, QWidget* parent = nullptr);
  ~TUsedForm() override;

  pel::TTabListGrid& Grid() const { return *grid_; }
  pel::TabListGridView* View() const { return view_; }
  const Usage& Uses() const { return uses_; }
  // The usage entry of object `obj`, in list order.
  const UsageEntry& Entry(int obj) const { return uses_.entries[size_t(obj)]; }

  // The designer's tree selects the referencing object and shows its pages; without those hooks, or
  // when the object is gone, a beep.
  void GridItemDblClick(int obj);

private:
  void BuildColumns();
  pel::UiServices& ui_;
  std::unique_ptr<pel::TTabListGrid> grid_;
  pel::TabListGridView* view_;
  Usage uses_;
};

}  // namespace forms
