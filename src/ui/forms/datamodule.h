// The shared popup of the field grids of detail windows: copy, copy to a file or to Excel, paste, paste
// from a file, hexadecimal and identifier display of the value column, and the owner form's field
// properties. Every editable grid without a popup of its own gets it.
#pragma once

#include <QObject>
#include <QPointer>
#include <cstdint>

class QAction;
class QWidget;

namespace pel {
class UiServices;
class TTabListGrid;
class TabListGridView;
class TPelPopupMenu;
}  // namespace pel

namespace forms {

// The value column of a grid: the column "Value", else the current column when its identifier begins
// with "Value"; -1 when neither.
int FindValueColumn(pel::TTabListGrid& grid);

// The state of the shared items over a grid, worked out without a display.
struct SharedPopupState {
  int valueColumn = -1;
  bool pasteVisible = false, pasteEnabled = false;
  bool displayVisible = false;  // "Показывать как &HEX" and "Показывать как Ident"
  bool propVisible = false, propEnabled = false;
};
// ownerProp: the owner form's "PropItem" (null: none); its state is read after the owner's popup ran.
SharedPopupState SharedPopupRule(pel::TTabListGrid& grid, const QAction* ownerProp);

// The grid commands the shared popup and the field table offer. Errors go to the grid's UiServices.
enum class GridCommand { Copy, CopyToFile, CopyToExcel, Paste, PasteFromFile };
void RunGridCommand(pel::TTabListGrid& grid, GridCommand command);

class TKOLTDataModule : public QObject {
  Q_OBJECT
public:
  // One per program, made at start-up and kept until the grids it served are gone; Instance() is null
  // before and after.
  explicit TKOLTDataModule(pel::UiServices& ui, QObject* parent = nullptr);
  ~TKOLTDataModule() override;
  static TKOLTDataModule* Instance();

  pel::TPelPopupMenu* GridPopupMenu() const { return menu_; }
  QAction *CopyItem, *SaveCSVItem, *SaveExcelItem, *PasteItem, *LoadCSVItem, *HexItem, *IdentItem, *PropItem;

  // The popup, its auxiliary popup and its mark popup become the shared ones where the grid has none.
  void AttachGridPopups(pel::TabListGridView* view);
  // AttachGridPopups for every editable grid inside the control.
  void AttachAllGridPopups(QWidget* control);

  // The popup is about to show over the view: the owner form's popup runs first, then the items take
  // their state. Also called by the menu itself with the view it was opened over.
  void GridPopupMenuPopup(pel::TabListGridView* view);
  pel::TabListGridView* PopupView() const;

  // The item handlers (each acts only on the remembered grid).
  void Command(GridCommand command);
  void ToggleHex();
  void ToggleIdent();
  void ClickProp();

signals:
  // HexDisplay or IdentDisplay changed: grids that show a snapshot take a new one.
  void displayChanged();

protected:
  bool eventFilter(QObject* watched, QEvent* e) override;

private:
  void ToggleDisplay(uint8_t& flag, QAction* item);
  pel::UiServices& ui_;
  pel::TPelPopupMenu* menu_;
  QPointer<pel::TabListGridView> view_;
  QPointer<QAction> ownerProp_;
  int valueColumn_ = -1;
};

// The owner form's "PropItem" for a grid view: such an action among the descendants of the widget the
// view sits in (the form that made it); null when none.
QAction* FindOwnerPropItem(QWidget* view);

}  // namespace forms
