/*
 * Keeps the SFC manager's three references as pending edits in TSfcAgrRefs and writes them only
 * when the dialog closes. Each reference has three layers: the text shown at opening, a reference
 * picked in the tree, and a typed text. Text answers the newest of these, because a pick clears
 * the typed text and typing sets it. TSFCAgrForm connects an editable combo box and a "..." button
 * to each reference; done calls Apply and stays open while Apply answers a message.
 */
#include "ui/forms/control/sfc_agr_form.h"

#include <QComboBox>
#include <QGridLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <cstdio>

#include "blocks/control/sfc_block.h"
#include "kolt/block/fbtypes.h"
#include "kolt/project/device.h"
#include "kolt/project/project_lock.h"
#include "kolt/project/qvproject.h"
#include "ui/forms/control/control_grid.h"
#include "ui/pel/ui_services.h"
#include "ui/props/view/qvtreeview.h"
#include "vante/exceptions.h"

namespace forms {

const char* const kSfcStepOtherAgrText = "Можно выбрать шаг только в своём агрегате.";
const char* const kRefNotFoundText = "Не найден ФБ или поле: %s";

TSfcAgrRefs::TSfcAgrRefs(blocks::TFBSFCBlk* fb, kolt::TDevice* dev) : fb_(fb), dev_(dev) {
  // Index 0 of every array is unused, so n runs 1..3, matching the block's reference numbers.
  for (int n = 1; n <= 3; ++n) shown_[n] = BlockRefText(dev_, fb_, fb_->Ref(n));
}

std::string TSfcAgrRefs::Text(int n) const {
  // Typed text is checked first because SetText does not clear a pick, while Pick clears typed
  // text.
  if (typed_[n]) return *typed_[n];
  if (picked_[n]) return BlockRefText(dev_, fb_, *picked_[n]);
  return shown_[n];
}

std::string TSfcAgrRefs::Pick(int n, uint32_t ref) {
  // An out-of-range n is ignored with no message.
  if (n < 1 || n > 3) return {};
  // The steps belong to the sequence of the block's own aggregate.
  if (n != 3 && ref != 0 && kolt::RefAgr(ref) != fb_->AgrIndex) return kSfcStepOtherAgrText;
  // A pick of 0 is accepted, and Apply then writes 0 to the reference.
  picked_[n] = ref;
  typed_[n].reset();
  return {};
}

void TSfcAgrRefs::SetText(int n, const std::string& text) {
  // A text equal to what is already shown is not stored, so the reference does not count as
  // edited.
  if (n < 1 || n > 3 || text == Text(n)) return;
  typed_[n] = text;
}

std::string TSfcAgrRefs::Apply() {
  // All three references are resolved into locals first, and the block is touched only after every
  // one succeeds, so a refusal writes nothing.
  uint32_t refs[4] = {};
  bool changed[4] = {};
  for (int n = 1; n <= 3; ++n) {
    if (picked_[n]) {
      refs[n] = *picked_[n];
    } else if (typed_[n]) {
      const std::string& text = *typed_[n];
      // An empty typed text leaves refs[n] at 0 and still counts as a change, which clears the
      // reference.
      if (!text.empty()) {
        refs[n] = ParseBlockRefText(dev_, fb_, fb_->RefInfoByIndex(n), text);
        if (refs[n] == 0) {
          char buf[512];
          std::snprintf(buf, sizeof buf, kRefNotFoundText, text.c_str());
          return buf;
        }
        // As with Pick, steps 1 and 2 must be in the block's own aggregate; the condition (3) may
        // be in any aggregate.
        if (n != 3 && kolt::RefAgr(refs[n]) != fb_->AgrIndex) return kSfcStepOtherAgrText;
      }
    } else {
      continue;  // not edited: the reference stays, whatever its text shows
    }
    changed[n] = true;
  }
  kolt::ProjectLockGuard lock;
  for (int n = 1; n <= 3; ++n) {
    // Only references whose value really differs are written, and the current project is told of
    // each one.
    if (!changed[n] || fb_->Ref(n) == refs[n]) continue;
    fb_->Ref(n) = refs[n];
    if (kolt::TProject* prj = kolt::CurrentProject()) prj->RefChanged(fb_, n);
  }
  // After the block's reference pointers are rebuilt, the pending layers are cleared, so a second
  // Apply with no new edits writes nothing.
  fb_->InitRefsPtr(dev_);
  for (int n = 1; n <= 3; ++n) picked_[n].reset(), typed_[n].reset();
  return {};
}

namespace {
// Checks that the detail block is the SFC manager before the downcast; refs_ reads this block's
// references in the constructor's initialisers.
blocks::TFBSFCBlk* SfcBlockOf(kolt::TFB* fb) {
  ZUL_ASSERT(fb != nullptr && fb->BaseType == kolt::catSfcStep && fb->SubType == blocks::kSfcBlockSub);
  return static_cast<blocks::TFBSFCBlk*>(fb);
}
kolt::TDevice* DetailDeviceSet() {
  ZUL_ASSERT(kolt::DetailDevice != nullptr);
  return kolt::DetailDevice;
}
}  // namespace

TSFCAgrForm::TSFCAgrForm(pel::UiServices& ui, QWidget* parent)
    : QDialog(parent), ui_(ui), fb_(SfcBlockOf(kolt::DetailFB)), dev_(DetailDeviceSet()), refs_(fb_, dev_) {
  setObjectName("SFCAgrForm");
  setWindowTitle("SFC менеджер " + QString::fromStdString(fb_->Name));
  // PickRef is public so it can be replaced. By default it opens the tree picker on ref, and its
  // bool answer decides whether StepButtonClick goes on.
  PickRef = [this](uint32_t& ref, const kolt::TRefInfo& info) {
    return props::RefCellPickByTree(dev_, ref, &info);
  };
  auto* lay = new QGridLayout(this);
  const char* captions[4] = {nullptr, "Начальный шаг", "Шаг при срабатывании блокировок",
                             "Признак работы блокировки"};
  const char* names[4] = {nullptr, "ceStartStep", "ceILStep", "ceILCond"};
  // One CellEditsAllowed answer enables or disables every combo box and button together.
  const bool edits = CellEditsAllowed();
  for (int n = 1; n <= 3; ++n) {
    auto* edit = new QComboBox(this);
    edit->setEditable(true);
    edit->setObjectName(names[n]);
    edit->setMinimumWidth(260);
    edit->setEditText(QString::fromStdString(refs_.Text(n)));
    edit->setEnabled(edits);
    connect(edit->lineEdit(), &QLineEdit::textEdited, this,
            [this, n](const QString& t) { refs_.SetText(n, t.toStdString()); });
    auto* button = new QPushButton("...", this);
    button->setFixedWidth(28);
    button->setEnabled(edits);
    connect(button, &QPushButton::clicked, this, [this, n] { StepButtonClick(n); });
    lay->addWidget(new QLabel(captions[n], this), n - 1, 0);
    lay->addWidget(edit, n - 1, 1);
    lay->addWidget(button, n - 1, 2);
    edits_[n] = edit;
    buttons_[n] = button;
  }
  lay->setColumnStretch(1, 1);
}

void TSFCAgrForm::StepButtonClick(int n) {
  const kolt::TRefInfo* info = fb_->RefInfoByIndex(n);
  if (!info || !PickRef) return;
  uint32_t ref;
  {
    kolt::ProjectLockGuard lock;
    // The current reference is read under the lock and becomes the picker's starting value.
    ref = fb_->Ref(n);
  }
  if (!PickRef(ref, *info)) return;
  const std::string refused = refs_.Pick(n, ref);
  // A refused pick leaves the pending layers unchanged; the edit is then reset to whatever Text
  // answers.
  if (!refused.empty()) ui_.Ask(pel::MsgKind::Error, refused, pel::mbCancel);
  edits_[n]->setEditText(QString::fromStdString(refs_.Text(n)));
}

void TSFCAgrForm::done(int result) {
  const std::string refused = refs_.Apply();
  // A refused Apply shows its message and skips QDialog::done, so the dialog stays open.
  if (!refused.empty()) {
    ui_.Ask(pel::MsgKind::Error, refused, pel::mbOk);
    return;
  }
  QDialog::done(result);
}

}  // namespace forms
