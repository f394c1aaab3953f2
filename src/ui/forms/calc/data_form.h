// The field editor of data containers and of every block whose fields the user defines ("Поля ФБ"),
// its descendant for data calculators with the parameter columns, and the data calculators' form with
// the pages "Калькулятор", "Переменные", "Настройки" and "Связи".
#pragma once

#include <QTimer>
#include <QWidget>
#include <memory>
#include <string>
#include <vector>

#include "ui/forms/calc/data_field_editor.h"
#include "ui/forms/fbprops.h"

class QAction;
class QCheckBox;
class QGroupBox;
class QMenu;

namespace pel {
class TTabListGrid;
class TabListGridView;
class TColumnData;
}  // namespace pel
namespace kolt {
struct TRefInfo;
}

namespace forms {

class TDCVForm;

class TDataForm : public QWidget {
  Q_OBJECT
public:
  // The block being edited (a data container or a descendant) and its controller; kolt::DetailFB and
  // DetailDevice unless given.
  explicit TDataForm(pel::UiServices& ui, kolt::TFB* fb = nullptr, QWidget* parent = nullptr);
  ~TDataForm() override;

  // The operations the descendants override, in their fixed order.
  virtual void TimerTimer();
  virtual void InsertRef(int field) { editor_->InsertRef(field); }
  virtual void DeleteRef(int field) { editor_->DeleteRef(field); }
  virtual void ExchangeFields(int a, int b) { editor_->ExchangeFields(a, b); }
  virtual void FieldsChanged() { editor_->FieldsChanged(); }
  virtual void ApplyEditMode();
  virtual int RefOfRow(int row) const { return editor_->RefOfField(row + 1); }
  virtual EditResult SetFieldRef(uint32_t old, int row, int n) {
    return editor_->SetFieldRef(old, row + 1, n);
  }
  virtual bool EditMode() const { return editor_->EditMode(); }

  enum Col { cName, cComment, cType, cAccess, cValue, cRef, kBaseColCount };
  enum MenuItem {
    miInsert,
    miAddFBFields,
    miAddChannels,
    miAddFBRefs,
    miAddFBIORefs,
    miAddAgrIORefs,
    miAddIO,
    miAddDisp,
    miCopy,
    miSaveCSV,
    miSaveExcel,
    miPaste,
    miLoadCSV,
    miHex,
    miIdent,
    miProp,
    miDoComutate,
    miUnComutate,
    miMoveUp,
    miMoveDown,
    kMenuCount
  };

  TDataFieldEditor& Editor() const { return *editor_; }
  pel::TTabListGrid& Grid() const { return *grid_; }
  pel::TabListGridView* View() const { return view_; }
  QMenu* Popup() const { return popup_; }
  QAction* Item(MenuItem m) const { return items_[m]; }
  QGroupBox* Head() const { return gbHead_; }
  QCheckBox* AgrVis() const { return cbAgrVis_; }
  QCheckBox* GlobVis() const { return cbGlobVis_; }
  // Row r (from 0) is field r + 1.
  int RowCount() const;
  int CurrentRow() const;
  void SetCurrentRow(int row);
  std::string CellText(int row, int col) const;
  // What typing into a cell does; false when refused (the refusal was shown).
  bool SetCellText(int row, int col, const std::string& text);
  bool CellEditable(int row, int col) const;
  // The menu as it stands before it pops up.
  void PopupMenuPopup();
  // The commands (the menu items' actions).
  void InsertRow();
  void AppendRow();
  void DeleteRows(const std::vector<int>& rows);
  void MoveRow(int delta);
  // The block tree pickers the add commands use (the tree by default): a reference, or none.
  std::function<bool(uint32_t& ref, const kolt::TRefInfo& info)> PickRef;
  // The access kinds "Добавить поля ФБ" offers; nothing chosen beeps.
  std::function<std::vector<uint8_t>()> PickAccessKinds;
  void AddFBFields();
  void AddFBRefs(bool ioOnly);
  // "Привязать плату УСО" / "Привязать диспетчер УСО" (each board of the dispatcher).
  void BindBoards(bool dispatcher);
  // The grid follows the block's field count and repaints.
  void Refresh();

protected:
  // Descendants set up with their own editor (Setup) once they are constructed.
  struct Deferred {};
  TDataForm(pel::UiServices& ui, kolt::TFB* fb, QWidget* parent, Deferred);
  // Builds the columns; descendants add theirs after calling it.
  virtual void BuildColumns();
  virtual bool FilterRow(int row) const;
  // Rows may be neither added nor deleted (instances take their fields from their template).
  virtual bool StructureLocked() const { return false; }
  void Show(const EditResult& r);
  pel::TColumnData& Column(int c) const;

  pel::UiServices& ui_;
  kolt::TFB* fb_;
  kolt::TDevice* dev_;
  std::unique_ptr<TDataFieldEditor> editor_;
  std::unique_ptr<pel::TTabListGrid> grid_;
  pel::TabListGridView* view_ = nullptr;

  void Setup(std::unique_ptr<TDataFieldEditor> editor);

private:
  void BuildMenu();
  void VisibilityClicked(bool global);
  uint32_t ValueRef(int row) const;
  QGroupBox* gbHead_ = nullptr;
  QCheckBox *cbAgrVis_ = nullptr, *cbGlobVis_ = nullptr;
  QMenu* popup_ = nullptr;
  QAction* items_[kMenuCount] = {};
  QTimer timer_;
  std::vector<bool> designEditable_;
  bool editMode_ = false;
  bool destroying_ = false;
};

// Data calculators, procedures, templates, instances and declarations: "Тип параметра" twice.
class TDataSCVForm : public TDataForm {
  Q_OBJECT
public:
  explicit TDataSCVForm(pel::UiServices& ui, kolt::TFB* fb = nullptr, QWidget* parent = nullptr);
  enum ExtraCol { cParamKind = kBaseColCount, cExtParams, kColCount };
  TDataSCVEditor& SCV() const { return static_cast<TDataSCVEditor&>(*editor_); }

protected:
  void BuildColumns() override;
  bool FilterRow(int row) const override;
  bool StructureLocked() const override;
};

// The detail window of a data container: the field editor on its one page.
class TDataFormProps : public TFbProps {
  Q_OBJECT
public:
  explicit TDataFormProps(pel::UiServices& ui, QWidget* parent = nullptr);
  ~TDataFormProps() override;
  TDataForm* Fields() const { return form_; }

private:
  TDataForm* form_;
};

// "Калькулятор данных": the calculator, the fields and, for declarations, their settings or links.
class TDataCalcForm : public TFbProps {
  Q_OBJECT
public:
  explicit TDataCalcForm(pel::UiServices& ui, QWidget* parent = nullptr);
  ~TDataCalcForm() override;

  QTabWidget* Book() const { return book_; }
  TDCVForm* CalcPage() const { return dcv_; }
  TDataSCVForm* DataPage() const { return data_; }
  QWidget* ValueSheet() const { return valueSheet_; }
  QWidget* LinkSheet() const { return linkSheet_; }
  void DataSheetShow();

private:
  QTabWidget* book_;
  TDCVForm* dcv_;
  TDataSCVForm* data_;
  QWidget *calcSheet_, *dataSheet_, *valueSheet_, *linkSheet_;
  QWidget* hosted_ = nullptr;
};

}  // namespace forms
