// The server grid's widgets: the grid view with its popup menu, and the settings dialog
// "Настройка параметров таблицы".
#pragma once

#include <QDialog>
#include <functional>

#include "ui/pel/view/tablistgridview.h"
#include "ui/server/rodbgrid.h"

class QListWidget;
class QLineEdit;
class QMenu;
class QPushButton;
class QSpinBox;
class QToolButton;

namespace serverui {

class TForm_GridEditr : public QDialog {
public:
  TForm_GridEditr(TGridEditorModel& model, pel::UiServices& ui, QWidget* parent = nullptr);

  // The colour dialog: in the colour shown, out the one chosen; false when cancelled. Tests replace it.
  std::function<bool(int& color)> OnChooseColor;

  QListWidget* ListBox = nullptr;
  QSpinBox* edt_FixedCols = nullptr;
  QLineEdit* edt_Color = nullptr;
  QToolButton* btnColor = nullptr;
  QLineEdit* edt_FontEditor = nullptr;
  QToolButton* btnFont = nullptr;
  QPushButton* BtnSave = nullptr;
  QPushButton* BtnCancel = nullptr;

  void ChooseColor();
  void ChooseFont();

protected:
  void accept() override;

private:
  void ShowLine(int row);
  TGridEditorModel& model_;
  pel::UiServices& ui_;
  std::vector<int> colors_;
  pel::TFontDesc font_;
};

class TRoDBGridView : public pel::TabListGridView {
public:
  // Restores the grid's settings (with AutoSave) and saves them when the view goes.
  TRoDBGridView(TRoDBGridEh& grid, pel::UiServices& ui, QWidget* parent = nullptr);
  ~TRoDBGridView() override;
  // Builds the popup menu again from the grid's menu (after the built-in items were turned on or off).
  void RebuildMenu();
  QMenu* Menu() const { return menu_; }

private:
  TRoDBGridEh& rgrid_;
  pel::UiServices& ui_;
  QMenu* menu_;
};

}  // namespace serverui
