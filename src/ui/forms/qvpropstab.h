// The group tables of one block type across many blocks: "Свойства ФБ" and "Алармы ФБ" (a column per
// setting or alarm field) and "Ссылки ФБ" (a column per reference), one row per block of the type
// chosen in "Выберите тип ФБ", after the fixed columns of controller, aggregate and name. Cells edit
// through the field and reference cells, so every write into a live block runs under the project lock.
#pragma once

#include <cstdint>
#include <memory>
#include <vector>

#include "ui/props/grouptables.h"
#include "ui/props/qvrefconvert.h"
#include "ui/props/view/qvformutil.h"

class QAction;
class QComboBox;
class QGroupBox;
class QMenu;
class QPushButton;

namespace kolt {
class TFB;
class TDevice;
}  // namespace kolt

namespace pel {
class UiServices;
class TTabListGrid;
class TabListGridView;
struct TCellData;
}  // namespace pel

namespace forms {

// What the settings, alarm and reference tables share: the objects, the type list, the grid with its
// three fixed columns and the type filter, renames, and the detail window on a double click.
class TGroupTableForm : public props::TPropsForm {
public:
  enum FixedCol { cDev, cAgr, cName, kFixedCols };

  ~TGroupTableForm() override;

  QGroupBox* gbTypes;
  QComboBox* cbTypes;
  pel::TTabListGrid& Grid() const { return *grid_; }
  pel::TabListGridView* GridView() const { return view_; }
  const std::vector<kolt::TFB*>& Objects() const { return objects_; }
  const props::TypeList& Types() const { return types_; }
  bool HasType() const { return hasType_; }
  uint32_t SelectedType() const { return type_; }
  bool Changed() const { return changed_; }
  // The columns built for the selected type.
  const std::vector<props::GroupColumn>& Columns() const { return columns_; }

  // Takes the selected item's type and builds its columns.
  void cbTypesChange();
  void GridItemDblClick(int obj);
  // The object a grid row shows (grid coordinates), or null.
  kolt::TFB* ObjectOfRow(int row) const;

protected:
  TGroupTableForm(pel::UiServices& ui, QWidget* parent);
  // Objects, type list (mask 0: every type), popups, fixed columns. False when the list is empty.
  bool LoadObjects(kolt::TFB* container, uint32_t mask);
  // The first type selected and its columns built, or the combo disabled.
  void SelectFirstType();
  void SetEditable(bool on);
  virtual std::vector<props::GroupColumn> ComputeColumns() = 0;
  virtual void ConfigureColumn(int columnIndex, const props::GroupColumn& c) = 0;
  kolt::TDevice* DeviceOf(kolt::TFB* fb) const;
  uint32_t LocalRef(kolt::TFB* fb, int field) const;

  pel::UiServices& ui_;
  std::vector<kolt::TFB*> objects_;
  props::TypeList types_;
  std::vector<props::GroupColumn> columns_;
  uint32_t type_ = 0;
  bool hasType_ = false;
  bool changed_ = false;
  int minColWidth_ = 40;  // a type column is never narrower

private:
  void BuildColumns();
  void AddFixedColumns();
  bool showDev_ = true, showAgr_ = true;
  std::unique_ptr<pel::TTabListGrid> grid_;
  pel::TabListGridView* view_;
};

// "Свойства ФБ" / "Алармы ФБ".
class TPropsTableForm : public TGroupTableForm {
public:
  explicit TPropsTableForm(pel::UiServices& ui, QWidget* parent = nullptr);
  ~TPropsTableForm() override;

  // False when there is nothing to show for a given container (the message was shown).
  bool Load(kolt::TFB* container, bool alarms);
  bool Alarms() const { return alarms_; }

  QPushButton* btnLegend;
  QMenu* PopupMenu;
  QAction* PropItem;
  void PopupMenuPopup();
  void PropItemClick();
  // The field of a grid column's tag, or 0 for the fixed columns.
  int FieldOfColumn(int columnIndex) const;

protected:
  std::vector<props::GroupColumn> ComputeColumns() override;
  void ConfigureColumn(int columnIndex, const props::GroupColumn& c) override;

private:
  bool alarms_ = false;
};

// "Ссылки ФБ".
class TRefsForm : public TGroupTableForm {
public:
  explicit TRefsForm(pel::UiServices& ui, QWidget* parent = nullptr);
  ~TRefsForm() override;
  void Load(kolt::TFB* container);

protected:
  std::vector<props::GroupColumn> ComputeColumns() override;
  void ConfigureColumn(int columnIndex, const props::GroupColumn& c) override;
};

void ShowPropsTable(pel::UiServices& ui, kolt::TFB* container, bool alarms);
void ShowRefsTable(pel::UiServices& ui, kolt::TFB* container);

}  // namespace forms
