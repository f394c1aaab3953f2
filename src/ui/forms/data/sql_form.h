// The SQL writer's detail window: the object name, the Event and Enable references, the statement kind
// and its condition, the timer, the column names, and a grid of the parameter references. The fields
// are stored and the references resolved again when the window closes.
#pragma once

#include <memory>
#include <string>

#include "ui/forms/fbprops.h"

class QComboBox;
class QLineEdit;
class QSpinBox;
class QToolButton;

namespace blocks {
class TSQLWriter;
}

namespace pel {
class TTabListGrid;
class TabListGridView;
}  // namespace pel

namespace forms {

class TSQLUpdateForm : public TFbProps {
public:
  explicit TSQLUpdateForm(pel::UiServices& ui, QWidget* parent = nullptr);
  ~TSQLUpdateForm() override;

  // Reference n (1 Event, 2 Enable, 3.. the parameters): its text, a typed path (empty clears; a bad
  // one is refused with a warning), a pick in the block tree.
  std::string RefText(int n) const;
  void SetRefText(int n, const std::string& text);
  void PickRef(int n);
  void ClearRef(int n);
  void AddParam();
  // The fields from the boxes into the block, and its references resolved again.
  void StoreFields();

  pel::TTabListGrid& Grid() const { return *grid_; }
  pel::TabListGridView* View() const { return view_; }

  QLineEdit* edtObjName;
  QLineEdit* edtEvent;
  QLineEdit* edtEnable;
  QToolButton* btnEvent;
  QToolButton* btnEnable;
  QComboBox* cbSQLType;
  QComboBox* cbExecCond;
  QSpinBox* seTimer;
  QLineEdit* edtTimeField;
  QLineEdit* edtDataFields;

protected:
  bool eventFilter(QObject* watched, QEvent* e) override;

private:
  blocks::TSQLWriter* Writer() const;
  void BuildGrid();
  void RefsChanged();
  std::unique_ptr<pel::TTabListGrid> grid_;
  pel::TabListGridView* view_ = nullptr;
};

}  // namespace forms
