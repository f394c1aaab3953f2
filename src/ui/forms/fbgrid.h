// The field table of a block: one row per field with name, type, access kind, value, archive and
// send-up flags, required access level, comment and alarm level; a field-kind mask limits the rows.
// Also the value table of one field and the legend of the alarm levels.
//
// The flag columns read and write the open detail form's working copy (kolt::DetailWorkCopy). The
// value and level cells show a snapshot of the shown block taken under the project lock on every
// refresh, so painting never reads a live block.
#pragma once

#include <QWidget>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "ui/pel/cells.h"

class QMenu;
class QAction;

namespace kolt {
class TFB;
class TDevice;
}  // namespace kolt

namespace pel {
class UiServices;
class TTabListGrid;
class TabListGridView;
class TColumnData;
class TPageHelper;
}  // namespace pel

namespace forms {

// Alarm levels 0-6: names and text colours (0xRRGGBB); the eighth colour is black.
constexpr int kLevelCount = 7;
extern const char* const kLevelNames[kLevelCount];
extern const uint32_t kLevelColors[kLevelCount + 1];
uint32_t LevelColor(int level);

// The flag kinds of a field's state: 0 archive, 1 send-up, 2 required level.
enum FlagKind : int { fkArchive, fkSendUp, fkPermit };
// Sets a flag of field `field` of the block: a value, or "По умолчанию" (the field's default for this
// byte only, the designer mark cleared); then FieldFlagsChanged. The caller holds the project lock.
void SetFieldFlag(kolt::TFB* fb, int field, FlagKind kind, uint8_t value, bool byDefault);
// Puts the chosen flags (bit 0 archive, 1 send-up, 2 level) of a field back to their defaults, keeping
// the other bytes and the archive handle.
void ResetFieldFlags(kolt::TFB* fb, int field, unsigned which);

// The value table of a field.
struct ValueRow {
  uint32_t value = 0;
  std::string ident, text;
  int level = -1;  // -1: none
};
struct ValueTable {
  std::string label;  // "K1.A1.B1.Mode  (Байт, Уставка)"
  bool bitSet = false, boolean = false, showLevel = false, showIdent = false;
  std::vector<ValueRow> rows;
};
// The rows of the field's values. The levels are asked once, each with the row's own value written
// into the field and the old value put back, all inside one hold of the project lock.
ValueTable BuildValueTable(kolt::TDevice* dev, uint32_t ref);

class TFBGridForm : public QWidget {
  Q_OBJECT
public:
  // The working copy (kolt::DetailWorkCopy) and its controller (kolt::DetailDevice) must be set.
  explicit TFBGridForm(pel::UiServices& ui, QWidget* parent = nullptr);
  ~TFBGridForm() override;

  // The page settings (column widths, sort, filters as the action module's mask says) are kept in this
  // section of the current user's registry key kSettingsRoot.
  static constexpr const char* kSettingsSection = "QVFBGrid";
  static constexpr const char* kSettingsRoot = "Software\\Harnit\\QV";
  enum Col { cName, cType, cAccess, cValue, cArchive, cSendUp, cPermit, cComment, cLevel, kColCount };

  void SetMask(uint32_t mask);
  uint32_t Mask() const { return mask_; }
  // The block the value column shows (null: the block of the working copy's place in the controller).
  void SetFB(kolt::TFB* fb);
  void ShowFlagColumns();
  // A new snapshot of the shown block, then the value and level columns repaint.
  void RefreshValues();
  // The field of a visible row (grid order), or 0.
  int FieldOfRow(int row) const;
  int CurrentField() const;

  pel::TTabListGrid& Grid() const { return *grid_; }
  pel::TPageHelper& PageHelper() const { return *pageHelper_; }
  pel::TabListGridView* View() const { return view_; }
  QMenu* PopupMenu() const { return popup_; }
  QAction* HexItem() const { return hexItem_; }
  QAction* IdentItem() const { return identItem_; }
  QAction* PropItem() const { return propItem_; }
  QAction* PasteItem() const { return pasteItem_; }
  QAction* PasteFileItem() const { return pasteFileItem_; }
  QAction* ResetMenuItem() const { return resetMenu_; }
  QAction* AddExtItem() const { return addExt_; }
  QAction* DelExtItem() const { return delExt_; }

  // The popup's state for the current row, and its commands.
  void PreparePopup();
  void ToggleHex();
  void ToggleIdent();
  void ShowFieldProps();
  // "Сбросить флаги полей": bit 0 archive, 1 send-up, 2 level.
  void ResetFlags(unsigned which);
  // The text of a cell (tests and the hint).
  std::string CellText(int field, Col col) const;

protected:
  void showEvent(QShowEvent* e) override;

private:
  struct Snapshot {
    pel::TCellData value, level;
    bool writable = false;
  };
  void BuildColumns();
  void Relayout();
  void TakeSnapshot();
  // Widens the value column to the widest value text the shown fields can give.
  void FitValueColumn();
  uint32_t RefOf(int field) const;
  bool RowShown(int field) const;
  void Refilter();
  void DisplayChanged();
  void LoadPageSettings();
  void SetFlagCell(int field, FlagKind kind, const pel::TCellData& data);
  int ObjField(int obj) const { return fields_[size_t(obj)]; }

  pel::UiServices& ui_;
  std::unique_ptr<pel::TTabListGrid> grid_;
  pel::TabListGridView* view_;
  std::unique_ptr<pel::TPageHelper> pageHelper_;  // goes before the grid it is bound to
  QMenu* popup_;
  QAction *hexItem_, *identItem_, *propItem_, *pasteItem_, *pasteFileItem_, *copyItem_, *resetMenu_, *addExt_,
      *delExt_;
  kolt::TDevice* dev_;
  kolt::TFB* work_;
  kolt::TFB* fb_ = nullptr;
  uint32_t ref_ = 0;  // aggregate and position of the working copy
  uint32_t mask_ = 0;
  std::vector<int> fields_;  // object i shows field fields_[i]
  std::vector<Snapshot> snap_;
  std::vector<std::string> nameTexts_;  // the value names of the shown fields
  bool editStyleAsked_ = false;
  bool settingsPending_ = true;  // the stored page settings wait for the first show
};

// The value table of a field, modal.
void ShowValueTable(pel::UiServices& ui, kolt::TDevice* dev, uint32_t ref);
// The legend of the alarm levels, modal.
void ShowLevelsLegend();

}  // namespace forms
