// The employee card "Карточка сотрудника": the name and the "Сотрудник доступен" box; "Применить" is
// shown only while the name is not empty (never when viewing).
#pragma once

#include <QDialog>

#include "ui/server/employees.h"

class QCheckBox;
class QLineEdit;
class QPushButton;

namespace serverui {

class TEmployeeInfo : public QDialog {
public:
  explicit TEmployeeInfo(TEmployeeCard& card, QWidget* parent = nullptr);

  QLineEdit* edtEmployeeName = nullptr;
  QCheckBox* chbStatus = nullptr;
  QPushButton* btnApply = nullptr;
  QPushButton* btnClose = nullptr;

private:
  void Apply();
  TEmployeeCard& card_;
};

// The card as the employee list asks it (modal).
CardDialog EmployeeCardDialog();

}  // namespace serverui
