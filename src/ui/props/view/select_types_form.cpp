/*
 * Builds a modal check list with one checkable item per access kind, all checked at first, and a
 * default "Готово" button that accepts the dialog. The check states map to a bit mask, bit k for
 * list item k, which LoadStates reads from one integer key of the caller's store and SaveStates
 * writes back. SelectFieldTypeMask runs the whole cycle: load the states, show the dialog modally,
 * save the states, then answer the mask only if the dialog was accepted.
 */
#include "ui/props/view/select_types_form.h"

#include <QHBoxLayout>
#include <QListWidget>
#include <QPushButton>
#include <QVBoxLayout>

#include "kolt/block/qvaccess.h"
#include "vante/inistore.h"

namespace props {

namespace {
constexpr const char* kSection = "MonitorForms";
constexpr const char* kKey = "SelectTypes";
// The low kAccessKindCount bits set, one per kind: the default when the store holds nothing, and
// the filter that drops any higher bits read back from it.
constexpr uint32_t kAllKinds = (1u << kolt::kAccessKindCount) - 1;
}  // namespace

TSelectTypesForm::TSelectTypesForm(QWidget* parent) : QDialog(parent) {
  setObjectName("SelectTypesForm");
  setWindowTitle(QString::fromUtf8("Выберите нужные типы полей"));
  auto* lay = new QVBoxLayout(this);
  cbTypes = new QListWidget(this);
  cbTypes->setObjectName("cbTypes");
  for (int k = 0; k < kolt::kAccessKindCount; ++k) {
    auto* item = new QListWidgetItem(QString::fromUtf8(kolt::kAccessKindNames[k]), cbTypes);
    item->setFlags(item->flags() | Qt::ItemIsUserCheckable);
    item->setCheckState(Qt::Checked);
  }
  lay->addWidget(cbTypes);
  auto* buttons = new QHBoxLayout;
  buttons->addStretch();
  OkButton = new QPushButton(QString::fromUtf8("Готово"), this);
  OkButton->setDefault(true);
  connect(OkButton, &QPushButton::clicked, this, &QDialog::accept);
  buttons->addWidget(OkButton);
  lay->addLayout(buttons);
  resize(260, 420);
}

uint32_t TSelectTypesForm::CheckedMask() const {
  uint32_t mask = 0;
  for (int k = 0; k < cbTypes->count(); ++k)
    if (cbTypes->item(k)->checkState() == Qt::Checked) mask |= 1u << k;
  return mask;
}

void TSelectTypesForm::SetCheckedMask(uint32_t mask) {
  // Bits beyond the list's item count are ignored, and a zero bit unchecks its item.
  for (int k = 0; k < cbTypes->count(); ++k)
    cbTypes->item(k)->setCheckState((mask >> k) & 1 ? Qt::Checked : Qt::Unchecked);
}

uint32_t TSelectTypesForm::ResultMask() const { return result() == QDialog::Accepted ? CheckedMask() : 0; }

void TSelectTypesForm::LoadStates(vante::IniStore& store) {
  SetCheckedMask(uint32_t(store.ReadInteger(kSection, kKey, int(kAllKinds))) & kAllKinds);
}

void TSelectTypesForm::SaveStates(vante::IniStore& store) const {
  store.WriteInteger(kSection, kKey, int(CheckedMask()));
}

uint32_t SelectFieldTypeMask(vante::IniStore& store, QWidget* parent) {
  TSelectTypesForm form(parent);
  form.LoadStates(store);
  form.exec();
  // Saving comes before the result is read, so the states the user left are stored even when the
  // dialog was closed without OK.
  form.SaveStates(store);
  return form.ResultMask();
}

}  // namespace props
