/*
 * Vector detail window: builds four boxes on the settings page, fills them from the block under
 * the project lock, and applies each box's change to the block at once. Each handler changes the
 * block inside a lock guard and then calls Changed, which reloads every box and notifies the
 * form-changed hook. loading_ keeps the signals raised by that reload from being taken as user
 * edits.
 */
#include "ui/forms/data/vect_form.h"

#include <QComboBox>
#include <QFormLayout>
#include <QLineEdit>
#include <QSpinBox>
#include <algorithm>

#include "blocks/data/universal_vectors.h"
#include "kolt/base/qvbputil.h"
#include "kolt/block/fbtypes.h"
#include "kolt/block/qvaccess.h"
#include "kolt/project/project_lock.h"
#include "kolt/project/qvproject.h"
#include "ui/forms/data/vect_rules.h"
#include "ui/props/view/qvcheckform.h"
#include "vante/exceptions.h"

namespace forms {

using kolt::ProjectLockGuard;

TUniVectForm::TUniVectForm(pel::UiServices& ui, QWidget* parent) : TFbProps(ui, kAllPages, parent) {
  setObjectName("UniVectForm");
  uint16_t sub;
  {
    ProjectLockGuard lock;
    ZUL_ASSERT(FWorkFB != nullptr && FWorkFB->BaseType == kolt::catVector);
    // The subtype is copied out so the boxes can be built after the lock is released.
    sub = FWorkFB->SubType;
    ZUL_ASSERT(sub == blocks::kUniVectorSub || sub == blocks::kRefVectorSub || sub == blocks::kVSetSub);
    // The static_cast in Vect relies on this assertion.
    ZUL_ASSERT(dynamic_cast<blocks::TFBUniVector*>(FWorkFB) != nullptr);
  }
  auto* page = new QWidget;
  auto* form = new QFormLayout(page);
  cbType = new QComboBox;
  cbType->setObjectName("cbType");
  // The choices begin at the first data type, so entry i stands for type i + 1; Reload and
  // TypeChosen convert both ways.
  for (const std::string& t : VectTypeChoices(sub)) cbType->addItem(QString::fromStdString(t));
  cbType->setEnabled(VectTypeEditable(sub));
  seCount = new QSpinBox;
  seCount->setObjectName("seCount");
  seCount->setRange(0, blocks::kMaxVectorElements);
  cbAccess = new QComboBox;
  cbAccess->setObjectName("cbAccess");
  for (const char* k : kolt::kAccessKindNames) cbAccess->addItem(QString::fromUtf8(k));
  cbNames = new QComboBox;
  cbNames->setObjectName("cbNames");
  cbNames->setEditable(true);
  // NoInsert keeps typed text out of the list of the project's names; it reaches the block only
  // through NamesEntered.
  cbNames->setInsertPolicy(QComboBox::NoInsert);
  cbNames->setMinimumWidth(260);
  form->addRow(QStringLiteral("Тип данных"), cbType);
  form->addRow(QStringLiteral("Количество элементов"), seCount);
  form->addRow(QStringLiteral("Доступ"), cbAccess);
  form->addRow(QStringLiteral("Имена полей (через запятую)"), cbNames);
  EmbedFormInSheet(Sheet(pgTunings), page);
  Reload();
  connect(cbType, &QComboBox::activated, this, [this](int i) { TypeChosen(i); });
  connect(seCount, &QSpinBox::valueChanged, this, [this](int n) { CountChanged(n); });
  connect(cbAccess, &QComboBox::activated, this, [this](int i) { AccessChosen(i); });
  // Both activated and editingFinished call NamesEntered, and its equality check keeps a second
  // call with the same text from applying it again.
  connect(cbNames, &QComboBox::activated, this, [this](int) { NamesEntered(cbNames->currentText()); });
  connect(cbNames->lineEdit(), &QLineEdit::editingFinished, this,
          [this] { NamesEntered(cbNames->currentText()); });
  resize(520, 360);
}

TUniVectForm::~TUniVectForm() = default;

blocks::TFBUniVector* TUniVectForm::Vect() const { return static_cast<blocks::TFBUniVector*>(FWorkFB); }

void TUniVectForm::Reload() {
  // Set while the boxes are filled: setValue emits valueChanged, which would otherwise reach
  // CountChanged and write back to the block.
  loading_ = true;
  std::vector<std::string> names;
  int type, count, access;
  std::string text;
  {
    ProjectLockGuard lock;
    names = ProjectVectorNames(kolt::CurrentProject());
    type = Vect()->ElemType;
    count = Vect()->ElemCount();
    access = Vect()->VectAccessKind;
    text = Vect()->NamesText;
  }
  cbType->setCurrentIndex(type - 1);
  seCount->setValue(count);
  // With a names text the count follows the names, so the spin box is locked; CountChanged refuses
  // such a change too.
  seCount->setEnabled(text.empty());
  cbAccess->setCurrentIndex(access);
  cbNames->clear();
  for (const std::string& n : names) cbNames->addItem(QString::fromStdString(n));
  cbNames->setEditText(QString::fromStdString(text));
  loading_ = false;
}

void TUniVectForm::Changed() {
  Reload();
  // The hook is called only when one is installed.
  if (kolt::Hooks().OnFBFormChanged) kolt::Hooks().OnFBFormChanged(this);
}

void TUniVectForm::TypeChosen(int index) {
  if (loading_ || index < 0) return;
  {
    ProjectLockGuard lock;
    SetVectType(Vect(), uint8_t(index + 1));
  }
  Changed();
}

void TUniVectForm::CountChanged(int count) {
  if (loading_) return;
  {
    ProjectLockGuard lock;
    // Returning here releases the lock and skips Changed, since nothing was changed.
    if (count == Vect()->ElemCount() || !Vect()->NamesText.empty()) return;
    Vect()->SetNRefs(count);
  }
  Changed();
}

void TUniVectForm::AccessChosen(int index) {
  if (loading_ || index < 0 || index >= kolt::kAccessKindCount) return;
  std::vector<std::string> findings;
  {
    ProjectLockGuard lock;
    SetVectAccess(Vect(), uint8_t(index), findings);
  }
  // The findings are shown after the lock is released; Changed runs whether or not there were any.
  if (!findings.empty()) props::ShowCheckResults(Ui(), findings, FWorkFB);
  Changed();
}

void TUniVectForm::NamesEntered(const QString& text) {
  if (loading_) return;
  const std::string s = text.toStdString();
  {
    ProjectLockGuard lock;
    std::string stored = s;
    // The text is compared with spaces turned to underscores, so an entry that differs from the
    // stored text only in that way is not applied again; SetNames still gets the text as typed.
    std::replace(stored.begin(), stored.end(), ' ', '_');
    if (stored == Vect()->NamesText) return;
    Vect()->SetNames(s);
  }
  Changed();
}

}  // namespace forms
