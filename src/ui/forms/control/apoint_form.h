// The settings window of the lower-level analogue point: every setting in one column, taken back when
// the window closes, and the code range copied from the analogue input board behind the point.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>
#include "ui/forms/control/settings_dialog.h"

class QCheckBox;
class QComboBox;
class QGroupBox;
class QLineEdit;
class QPushButton;
class QRadioButton;

namespace forms {

namespace apoint {
// The analogue input board behind a point's input reference 1 (through an element of a vector
// commutator where the reference names one), or nil.
kolt::TFBIOFlt* FindBoard(kolt::TFB* point, kolt::TDevice* dev);
// The board's lowest and highest code as the point reads them: signed codes with the top bit inverted.
std::pair<uint16_t, uint16_t> BoardCodes(const kolt::TFBIOFlt* board);
// Whether the key is accepted by the numeric edits (backspace, "-", digits, "E", "e", the separator).
bool NumericKey(char32_t key);
}  // namespace apoint

class TIAPointForm : public TSettingsDialog {
  Q_OBJECT
public:
  // Edits kolt::DetailFB in kolt::DetailDevice (both asserted).
  explicit TIAPointForm(pel::UiServices& ui, QWidget* parent = nullptr);

  void FormCreate();
  // Converts and checks every edit, then stores them all and derives the codes. On a bad text the
  // message names the field, nothing is stored and false is answered (the window stays open).
  bool FormDestroy() override;
  void btnSetADClick();

  QLineEdit* Edit(const char* name) const;
  QCheckBox* cbSim;
  QComboBox* cbFilterType;
  QGroupBox* rgSign;
  QRadioButton *rbInt, *rbWord;
  QPushButton* btnSetAD;
  kolt::TFBIOFlt* Board() const { return board_; }
};

}  // namespace forms
