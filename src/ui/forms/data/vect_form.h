// The detail window of the universal, reference and set vectors: element type, count, access kind
// and the element names, each applied to the block as it is changed.
#pragma once

#include "ui/forms/fbprops.h"

class QComboBox;
class QSpinBox;
class QLabel;

namespace blocks {
class TFBUniVector;
}

namespace forms {

class TUniVectForm : public TFbProps {
public:
  explicit TUniVectForm(pel::UiServices& ui, QWidget* parent = nullptr);
  ~TUniVectForm() override;

  // What choosing or typing in each box does (the boxes call these).
  void TypeChosen(int index);
  void CountChanged(int count);
  void AccessChosen(int index);
  void NamesEntered(const QString& text);
  // Shows the block's present settings.
  void Reload();

  QComboBox* cbType;
  QSpinBox* seCount;
  QComboBox* cbAccess;
  QComboBox* cbNames;

private:
  blocks::TFBUniVector* Vect() const;
  void Changed();
  bool loading_ = false;
};

}  // namespace forms
