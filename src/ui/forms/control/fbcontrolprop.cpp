/*
 * Implements the command frame: two lists filled from the source block's command names, and
 * buttons that write the chosen command into the target block. FbControlRules keeps list building
 * and command writing apart from the widgets so they can run alone. Each button is enabled only
 * while its list selects a real command rather than the leading no-command entry.
 */
#include "ui/forms/control/fbcontrolprop.h"

#include <QComboBox>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QPushButton>
#include <QVBoxLayout>

#include "kolt/block/fb.h"
#include "kolt/project/project_lock.h"
#include "ui/forms/fbprops.h"
#include "vante/exceptions.h"

namespace forms {

std::vector<std::string> FbControlRules::Entries(kolt::TFB* source, int variant) {
  // Entry 0 is always the no-command entry, so list index n is command n of the source.
  std::vector<std::string> out{kNoCommand};
  std::string text;
  {
    kolt::ProjectLockGuard lock;
    source->CommandNames(variant, text);
  }
  // The names arrive as one ';'-separated string, and empty text gives only the no-command entry.
  // Every piece, empty ones included, becomes an entry: "A;;B" gives "A", "" and "B".
  if (text.empty()) return out;
  size_t from = 0;
  for (;;) {
    const size_t at = text.find(';', from);
    out.push_back(text.substr(from, at == std::string::npos ? std::string::npos : at - from));
    if (at == std::string::npos) break;
    from = at + 1;
  }
  return out;
}

bool FbControlRules::Execute(kolt::TFB* source, kolt::TFB* target, int index, bool table) {
  // Index 0 is the no-command entry and writes nothing.
  if (index < 1) return false;
  kolt::ProjectLockGuard lock;
  const kolt::TFieldInfoFull* src = table ? source->FindFieldInfo("Command") : source->CommandFieldInfo();
  if (!src) {
    // Only the ordinary path asserts here. A source without a "Command" field on the table path
    // just returns false.
    ZUL_ASSERT_MSG(table, "TFbControlProp: the block has no command field");
    return false;
  }
  const int field = src->FldInd;
  // The number comes from the source block: a target of another type may hold something else there.
  const kolt::TFieldInfoFull* dst = field <= target->NFields ? target->FieldInfoByIndex(field) : nullptr;
  if (!dst || dst->Name != src->Name || dst->DataType != src->DataType) return false;
  if (!target->CanEditField(field)) return false;
  // The value is the list index, with bit 31 marking a table command: index 3 from the table list
  // gives 0x80000003.
  uint32_t value = uint32_t(index);
  if (table) value |= 0x80000000u;
  switch (dst->DataType) {
    case kolt::dtInteger: {
      // An integer field receives that bit pattern as int32, so a table command is stored as a
      // negative number.
      const int32_t v = int32_t(value);
      target->SetFieldValue(field, &v);
      return true;
    }
    case kolt::dtByte: {
      // A byte command field takes the index itself; a table command does not fit it.
      if (table || index > 255) return false;
      const uint8_t b = uint8_t(index);
      target->SetFieldValue(field, &b);
      return true;
    }
    default: return false;
  }
}

// The frame is created without a parent and is embedded into the page only when one is given.
TFbControlProp::TFbControlProp(QWidget* page, kolt::TFB* source, kolt::TFB* target)
    : QWidget(nullptr), source_(source), target_(target) {
  ZUL_ASSERT_MSG(source && target, "TFbControlProp: a block is missing");
  setObjectName("FbControlProp");
  auto* box = new QVBoxLayout(this);
  auto group = [&](const char* caption, QComboBox*& list, QPushButton*& button, int variant) {
    auto* g = new QGroupBox(QString::fromUtf8(caption), this);
    auto* row = new QHBoxLayout(g);
    list = new QComboBox(g);
    list->setMinimumWidth(220);
    for (const auto& e : FbControlRules::Entries(source_, variant)) list->addItem(QString::fromStdString(e));
    list->setCurrentIndex(0);
    button = new QPushButton(QString::fromUtf8("Выполнить"), g);
    button->setEnabled(false);
    row->addWidget(list, 1);
    row->addWidget(button);
    box->addWidget(g);
  };
  group(" Обычные комманды ", cbxNormal, btnExecNormal, 0);
  group(" Табличные комманды ", cbxTable, btnExecTable, 1);
  box->addStretch(1);
  cbxNormal->setObjectName("cbxNormal");
  cbxTable->setObjectName("cbxTable");
  btnExecNormal->setObjectName("btnExecNormal");
  btnExecTable->setObjectName("btnExecTable");
  connect(cbxNormal, &QComboBox::currentIndexChanged, this, [this] { cbxNormalChange(); });
  connect(cbxTable, &QComboBox::currentIndexChanged, this, [this] { cbxTableChange(); });
  connect(btnExecNormal, &QPushButton::clicked, this, [this] { btnExecNormalClick(); });
  connect(btnExecTable, &QPushButton::clicked, this, [this] { btnExecTableClick(); });
  if (page) EmbedFormInSheet(page, this);
}

void TFbControlProp::cbxNormalChange() { btnExecNormal->setEnabled(cbxNormal->currentIndex() > 0); }
void TFbControlProp::cbxTableChange() { btnExecTable->setEnabled(cbxTable->currentIndex() > 0); }

void TFbControlProp::btnExecNormalClick() {
  FbControlRules::Execute(source_, target_, cbxNormal->currentIndex(), false);
}
void TFbControlProp::btnExecTableClick() {
  FbControlRules::Execute(source_, target_, cbxTable->currentIndex(), true);
}

}  // namespace forms
