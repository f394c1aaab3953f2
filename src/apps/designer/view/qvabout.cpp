/*
 * Builds the program's About box, a fixed-size tool dialog with a large bold title, the version
 * line and an OK button that accepts it.
 */
#include "apps/designer/view/qvabout.h"

#include <QFont>
#include <QLabel>
#include <QPushButton>
#include <QVBoxLayout>

#include "apps/designer/core/pages.h"
#include "vante/misc.h"

namespace designer {

// Joins VersionText with the program file's date.
std::string AboutVersionText() { return "Версия " + VersionText() + " от " + vante::ProgramFileDateText(); }

TPrjAboutForm::TPrjAboutForm(QWidget* parent) : QDialog(parent, Qt::Tool) {
  setObjectName("PrjAboutForm");
  setWindowTitle("О программе");
  setFixedSize(357, 274);
  auto* l = new QVBoxLayout(this);
  l->setContentsMargins(16, 24, 16, 16);
  title_ = new QLabel("Проектировщик KOLT", this);
  title_->setObjectName("TitleLabel");
  QFont big = title_->font();
  // The title is 6 points larger than the dialog's default font; for example, 9 points becomes 15.
  big.setPointSize(big.pointSize() + 6);
  big.setBold(true);
  title_->setFont(big);
  title_->setAlignment(Qt::AlignCenter);
  // The UTF-8 text is converted for the label, so the Cyrillic words display correctly.
  version_ = new QLabel(QString::fromUtf8(AboutVersionText().c_str()), this);
  version_->setObjectName("VersionLabel");
  version_->setAlignment(Qt::AlignCenter);
  ok_ = new QPushButton("OK", this);
  ok_->setObjectName("OKButton");
  ok_->setDefault(true);
  ok_->setAutoDefault(true);
  connect(ok_, &QPushButton::clicked, this, &QDialog::accept);
  l->addStretch(1);
  l->addWidget(title_);
  l->addSpacing(12);
  l->addWidget(version_);
  l->addStretch(1);
  auto* row = new QHBoxLayout;
  row->addStretch(1);
  row->addWidget(ok_);
  row->addStretch(1);
  l->addLayout(row);
}

}  // namespace designer
