/*
 * A modal dialog that shows a TEmployeeCard for viewing or editing, and copies the typed name and
 * the status back into the card only on Apply. In Browse mode the name is read-only and the status
 * box is disabled. Visibility of the Apply button follows the card's ApplyVisible rule, checked on
 * a copy that carries the typed name.
 */
#include "ui/server/view/employeecard.h"

#include <QCheckBox>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>

#include "ui/props/view/qvformutil.h"

namespace serverui {

TEmployeeInfo::TEmployeeInfo(TEmployeeCard& card, QWidget* parent) : QDialog(parent), card_(card) {
  setObjectName("EmployeeInfo");
  setWindowTitle(QString::fromStdString(card_.Caption));
  auto* layout = new QGridLayout(this);
  layout->addWidget(new QLabel("Сотрудник", this), 0, 0);
  edtEmployeeName = new QLineEdit(QString::fromStdString(card_.Name), this);
  edtEmployeeName->setObjectName("edtEmployeeName");
  edtEmployeeName->setMinimumWidth(320);
  edtEmployeeName->setReadOnly(card_.Mode == CardMode::Browse);
  layout->addWidget(edtEmployeeName, 1, 0);
  chbStatus = new QCheckBox("Сотрудник доступен", this);
  chbStatus->setChecked(card_.Status);
  chbStatus->setEnabled(card_.Mode != CardMode::Browse);
  layout->addWidget(chbStatus, 2, 0);
  auto* buttons = new QHBoxLayout;
  btnApply = new QPushButton("Применить", this);
  btnClose = new QPushButton("Закрыть", this);
  buttons->addStretch();
  buttons->addWidget(btnApply);
  buttons->addWidget(btnClose);
  layout->addLayout(buttons, 3, 0);
  // Checks a copy so the real card stays unchanged until Apply; runs once now and again on every
  // text change.
  const auto follow = [this] {
    TEmployeeCard probe = card_;
    probe.Name = edtEmployeeName->text().toStdString();
    btnApply->setVisible(probe.ApplyVisible());
  };
  follow();
  connect(edtEmployeeName, &QLineEdit::textChanged, this, follow);
  connect(btnApply, &QPushButton::clicked, this, [this] { Apply(); });
  connect(btnClose, &QPushButton::clicked, this, &QDialog::reject);
}

void TEmployeeInfo::Apply() {
  // Writes the name and the status, then accepts so the caller's callback returns true.
  card_.Name = edtEmployeeName->text().toStdString();
  card_.Status = chbStatus->isChecked();
  accept();
}

CardDialog EmployeeCardDialog() {
  // Returns true only after Apply; Close rejects and leaves the card as it was.
  return [](TEmployeeCard& card) {
    TEmployeeInfo info(card);
    return props::ShowModalKeepOnTop(&info) == QDialog::Accepted;
  };
}

}  // namespace serverui
