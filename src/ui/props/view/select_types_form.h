// The field-kind chooser of the table monitor window and of the field editor: a check list of the 24
// access kinds whose check states are kept in the store the caller passes.
#pragma once

#include <QDialog>
#include <cstdint>

class QListWidget;
class QPushButton;

namespace vante {
class IniStore;
}

namespace props {

class TSelectTypesForm : public QDialog {
  Q_OBJECT
public:
  explicit TSelectTypesForm(QWidget* parent = nullptr);

  // Bit i = kind i checked.
  uint32_t CheckedMask() const;
  void SetCheckedMask(uint32_t mask);
  // The checked kinds when the form was closed with "Готово", else 0.
  uint32_t ResultMask() const;
  // The check states in the store (section "MonitorForms"); nothing saved leaves every kind checked.
  void LoadStates(vante::IniStore& store);
  void SaveStates(vante::IniStore& store) const;

  QListWidget* cbTypes;
  QPushButton* OkButton;
};

// Shows the chooser modally: the mask of the checked kinds, or 0 when it was closed otherwise than by
// "Готово". The check states are kept either way.
uint32_t SelectFieldTypeMask(vante::IniStore& store, QWidget* parent = nullptr);

}  // namespace props
