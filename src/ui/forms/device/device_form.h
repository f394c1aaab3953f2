// The controller's detail window: its message log, and the start values its lower-level run time is
// to take ("Настройки для НУ").
#pragma once

#include <QWidget>
#include <memory>
#include <string>

#include "ui/forms/fbprops.h"

class QTabWidget;

namespace kolt {
class TDevice;
}

namespace pel {
class UiServices;
class TTabListGrid;
class TabListGridView;
}  // namespace pel

namespace props {
class TErrorsForm;
}

namespace forms {

// The controller's start-value table in a grid: "Поле" (the field's reference) and "Значение для НУ".
class TLowDatasForm : public QWidget {
public:
  enum Col { cName, cValue, kColCount };
  TLowDatasForm(pel::UiServices& ui, kolt::TDevice* dev, QWidget* parent = nullptr);
  ~TLowDatasForm() override;

  pel::TTabListGrid& Grid() const { return *grid_; }
  pel::TabListGridView* View() const { return view_; }
  std::string CellText(int row, Col col) const;
  // What typing `text` into a cell does; what picking a reference in the tree does.
  void SetRefText(int row, const std::string& text);
  void SetRef(int row, uint32_t ref);
  void SetValueText(int row, const std::string& text);
  void PickRef(int row);
  // Follows the table's size (rows added or deleted elsewhere) and repaints.
  void Reload();

private:
  void BuildColumns();
  bool Editable() const;
  pel::UiServices& ui_;
  kolt::TDevice* dev_;
  std::unique_ptr<pel::TTabListGrid> grid_;
  pel::TabListGridView* view_ = nullptr;
};

class TDeviceForm : public TFbProps {
public:
  explicit TDeviceForm(pel::UiServices& ui, QWidget* parent = nullptr);
  ~TDeviceForm() override;

  QTabWidget* Inner() const { return inner_; }
  props::TErrorsForm* Messages() const { return messages_; }
  TLowDatasForm* LowDatas() const { return lowDatas_; }

private:
  QTabWidget* inner_;
  props::TErrorsForm* messages_;
  TLowDatasForm* lowDatas_;
};

}  // namespace forms
