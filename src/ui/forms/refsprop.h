// The references page of a detail window: one row per reference with its name, target, comment, trust
// mode, permit, kind and requirement kind; and the small trust frame that property forms place for one
// trusted reference of the detail block.
#pragma once

#include <QWidget>
#include <cstdint>
#include <memory>
#include <string>
#include <utility>
#include <vector>

class QComboBox;
class QGroupBox;

namespace kolt {
class TFB;
class TDevice;
struct TRefInfo;
}  // namespace kolt

namespace pel {
class UiServices;
class TTabListGrid;
class TabListGridView;
}  // namespace pel

namespace forms {

// Trust mode texts: [mode][0] for Boolean reference kinds (2, 3, 6), [mode][1] for the others.
extern const char* const kTrustTexts[4][2];
bool IsBooleanRefKind(int kind);
// The trust choices of a reference: (text, mode); no "Всегда On" for other kinds, no "Имитация" for
// requirement kind 1.
using TrustChoices = std::vector<std::pair<std::string, int>>;
TrustChoices FillTrustChoices(const kolt::TRefInfo& info);
// A typed trust text to its mode: the offered choices first, then any of the seven texts; -1 when none.
int TrustTextToMode(const std::string& text, const TrustChoices& offered);
// Stores a trust mode into reference refNo of the block (the caller holds the project lock). Mode 3
// ("Всегда On") is accepted for the Boolean kinds only; otherwise it raises the user's error.
void SetTrustMode(kolt::TFB* fb, int refNo, int mode);

class TFbRefsProp : public QWidget {
  Q_OBJECT
public:
  enum Col { cIdent, cName, cComment, cTrust, cPermit, cRefType, cCanTrust, kColCount };
  // The block being edited (the working copy), the live block and their controller; all required.
  TFbRefsProp(pel::UiServices& ui, kolt::TFB* work, kolt::TFB* fb, kolt::TDevice* dev,
              QWidget* parent = nullptr);
  ~TFbRefsProp() override;

  // The row count follows the edited block's references; the grid repaints.
  void Refresh();
  pel::TTabListGrid& Grid() const { return *grid_; }
  pel::TabListGridView* View() const { return view_; }
  // The visible columns in grid order (tests, and the layout at low access levels).
  std::vector<int> VisibleColumns() const;
  std::string CellText(int row, Col col) const;
  // What typing `text` into a cell does (tests); false when refused (the refusal was shown).
  bool SetCellText(int row, Col col, const std::string& text);

private:
  void BuildColumns();
  bool CellEditable(int obj, Col col) const;
  pel::UiServices& ui_;
  std::unique_ptr<pel::TTabListGrid> grid_;
  pel::TabListGridView* view_;
  kolt::TFB* work_;
  kolt::TFB* fb_;
  kolt::TDevice* dev_;
};

// The trust mode of one reference of kolt::DetailFB in a drop-down list.
class TTrustRefFrame : public QWidget {
  Q_OBJECT
public:
  explicit TTrustRefFrame(QWidget* parent = nullptr);
  // Binds the frame to reference refNo (1-16) of kolt::DetailFB.
  void Setup(int refNo, bool showName);
  // Shows the current mode; a mode the list does not offer becomes 2 in the block.
  void UpdateTrust();
  // The user chose an entry.
  void TrustChanged();
  QComboBox* List() const { return cbTrust_; }
  QGroupBox* Box() const { return box_; }
  int RefNo() const { return refNo_; }

private:
  QGroupBox* box_;
  QComboBox* cbTrust_;
  int refNo_ = 0;
  int lastIndex_ = -1;
  bool updating_ = false;
};

}  // namespace forms
