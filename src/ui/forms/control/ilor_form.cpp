/*
 * Implements the group-mode form, a TBuzzForm whose rows are blocks in kUluGroup, with a context
 * menu holding the shared grid copy and paste commands and three bulk additions. TILORMembers adds
 * blocks through the inherited row store and skips duplicates. It can take them from an
 * aggregate's blocks, recursively from its sub-aggregates, or from the names the SFC steps of an
 * aggregate resolve to. Those names are found by running the project compiler over each step. A
 * bulk addition reloads the grid and announces the change only when at least one row was added.
 */
#include "ui/forms/control/ilor_form.h"

#include <QMenu>

#include "blocks/control/buzz.h"
#include "calc/blocks/sfc_step.h"
#include "calc/compiler/project_compiler.h"
#include "kolt/block/fb.h"
#include "kolt/block/fbtypes.h"
#include "kolt/block/qvfbutil.h"
#include "kolt/project/agr.h"
#include "kolt/project/device.h"
#include "kolt/project/project_lock.h"
#include "kolt/project/qvproject.h"
#include "ui/forms/control/control_grid.h"
#include "ui/forms/datamodule.h"
#include "ui/pel/actions.h"
#include "ui/pel/tablistgrid.h"
#include "ui/pel/view/tablistgridview.h"

namespace forms {

namespace {

const kolt::TRefInfo kAgrPick{1, "", "Агрегат", kolt::catAggregate, 0, 3, nullptr};
const kolt::TRefInfo kSfcPick{1, "", "SFC-менеджер", kolt::catGroup, 5, 3, nullptr};

// The project compiler of the form, which notes the blocks that the names of a program resolve to.
class TUluNameCollector : public calc::TQVPrjCompiler {
public:
  // Each successful lookup with a valid parameter number records that parameter's reference,
  // collecting every block a step names.
  bool OnParamByName(std::string_view name, int& number, bool arrayAllowed, std::string& message) override {
    const bool found = TQVPrjCompiler::OnParamByName(name, number, arrayAllowed, message);
    if (found && number >= 0 && size_t(number) < Params().size())
      refs.push_back(Params()[size_t(number)].Ref);
    return found;
  }
  std::vector<uint32_t> refs;
};

}  // namespace

uint32_t TILORMembers::MemberRef(const kolt::TFB* member) const {
  auto* m = const_cast<kolt::TFB*>(member);
  // A block of the form's own device is referenced by aggregate and block index. A block of
  // another device is referenced by its global id.
  if (m->MyDevice() == dev_) return kolt::PackRef(m->AgrIndex, m->FBIndex, 0);
  return kolt::PackRef(kolt::kRefByGlobalId, m->GlobalId, 0);
}

bool TILORMembers::Add(kolt::TFB* member) {
  if (!member) return false;
  const uint32_t ref = MemberRef(member);
  // A block already present under the same reference is refused. False also comes back when the
  // row store cannot add a row.
  for (int r = 0; r < rows_.Count(); ++r)
    if (rows_.Ref(r) == ref) return false;
  if (!rows_.Add()) return false;
  rows_.SetRef(rows_.Count() - 1, ref);
  return true;
}

int TILORMembers::AddAggregate(kolt::TAgr* agr, bool withSubAggregates) {
  if (!agr) return 0;
  int added = 0;
  std::vector<int> children;
  {
    // The child ids are copied under the lock before the walk and the recursion.
    kolt::ProjectLockGuard lock;
    children = agr->Children;
  }
  // Positions are 1-based, and only blocks in kUluGroup are added.
  for (int p = 1; p <= agr->Count(); ++p) {
    kolt::TFB* fb = agr->FBAt(p);
    if (fb && kolt::FBInGroup(fb, kUluGroup) && Add(fb)) ++added;
  }
  if (!withSubAggregates) return added;
  kolt::TProject* prj = kolt::CurrentProject();
  // Children are global ids looked up in the current project. A child equal to the aggregate
  // itself is skipped so it is not walked again.
  for (const int id : children)
    if (auto* child = dynamic_cast<kolt::TAgr*>(prj ? prj->FindFBByGlobalId(id) : nullptr);
        child && child != agr)
      added += AddAggregate(child, true);
  return added;
}

int TILORMembers::AddSfcSteps(kolt::TAgr* agr) {
  ZUL_ASSERT(agr != nullptr);
  TUluNameCollector compiler;
  int added = 0;
  for (int p = 1; p <= agr->Count(); ++p) {
    kolt::TFB* step = agr->FBAt(p);
    // Only SFC steps of subtype kSfcStepSub are compiled. `refs` is cleared so each step's names
    // are collected on their own.
    if (!step || step->BaseType != kolt::catSfcStep || step->SubType != calc::kSfcStepSub) continue;
    compiler.refs.clear();
    compiler.CheckFB(step);
    kolt::TDevice* dev = step->MyDevice();
    for (const uint32_t ref : compiler.refs) {
      kolt::TFB* fb;
      {
        kolt::ProjectLockGuard lock;
        // The top byte of each collected reference is masked off, and the step's own device
        // resolves the rest. Aggregates are never added.
        fb = dev->GetFBByRef(ref & 0x00FFFFFFu);
      }
      if (fb && fb->BaseType != kolt::catAggregate && kolt::FBInGroup(fb, kUluGroup) && Add(fb)) ++added;
    }
  }
  return added;
}

TILORForm::TILORForm(pel::UiServices& ui, QWidget* parent) : TBuzzForm(ui, parent), members_(*rows_, dev_) {
  setObjectName("ILORForm");
  popup_ = new QMenu(this);
  // The shared grid commands under the program's captions.
  const std::pair<int, GridCommand> shared[] = {
      {pel::ActCopyVisibleRows, GridCommand::Copy},
      {pel::ActCopyVisibleRowsToFile, GridCommand::CopyToFile},
      {pel::ActCopyVisibleRowsToExcel, GridCommand::CopyToExcel},
      {pel::ActPasteAllCells, GridCommand::Paste},
      {pel::ActPasteFromFile, GridCommand::PasteFromFile},
  };
  for (const auto& [id, cmd] : shared)
    popup_->addAction(QString::fromUtf8(pel::ActionInfoOf(id).caption), this,
                      [this, c = cmd] { RunGridCommand(*grid_, c); });
  popup_->addSeparator();
  items_[miAddAgr] = popup_->addAction("Добавить УЛУ агрегата", this, [this] { AddAgrItemClick(); });
  items_[miAddSubAgr] =
      popup_->addAction("Добавить УЛУ агрегата и его подъагрегатов", this, [this] { AddSubAgrItemClick(); });
  items_[miAddSfc] = popup_->addAction("Добавить УЛУ SFC-менеджера", this, [this] { AddSFCItemClick(); });
  const bool structural = StructuralEditsAllowed();
  // The add commands are enabled only if structural edits are allowed when the form opens. The
  // handlers check again when run.
  for (QAction* a : items_) a->setEnabled(structural);
  view_->setContextMenuPolicy(Qt::CustomContextMenu);
  connect(view_, &QWidget::customContextMenuRequested, this,
          [this](const QPoint& at) { popup_->popup(view_->mapToGlobal(at)); });
  Reload();
}

bool TILORForm::GridFilterRecord(int) const { return true; }

uint32_t TILORForm::StateRef(int row) const {
  const uint32_t ref = rows_->Ref(row);
  // Keeps the low 24 bits of the member reference and puts 12 in the top byte; an empty row gives
  // 0.
  return ref ? (ref & 0x00FFFFFFu) | (12u << 24) : 0;
}

void TILORForm::AddFromAggregate(bool sub) {
  if (!StructuralEditsAllowed()) return;
  // The aggregate picker starts at the form block's own aggregate.
  uint32_t ref = kolt::PackRef(fb_->AgrIndex, 0, 0);
  if (!PickRef || !PickRef(ref, kAgrPick)) return;
  kolt::TAgr* agr;
  {
    kolt::ProjectLockGuard lock;
    agr = dynamic_cast<kolt::TAgr*>(dev_->GetFBByRef(ref & 0x00FFFFFFu));
  }
  if (members_.AddAggregate(agr, sub) > 0) {
    Reload();
    AnnounceFormChanged(this);
  }
}

void TILORForm::AddAgrItemClick() { AddFromAggregate(false); }

void TILORForm::AddSubAgrItemClick() { AddFromAggregate(true); }

void TILORForm::AddSFCItemClick() {
  if (!StructuralEditsAllowed()) return;
  uint32_t ref = 0;
  if (!PickRef || !PickRef(ref, kSfcPick)) return;
  kolt::TAgr* agr = nullptr;
  {
    kolt::ProjectLockGuard lock;
    if (kolt::TFB* manager = dev_->GetFBByRef(ref & 0x00FFFFFFu)) {
      kolt::TDevice* dev = manager->MyDevice();
      // The steps come from the manager's own aggregate in its device. A manager that is not found
      // leaves agr null.
      agr = dev && manager->AgrIndex <= kolt::kMaxAgrs ? dev->Agrs[manager->AgrIndex] : nullptr;
    }
  }
  if (members_.AddSfcSteps(agr) > 0) {
    Reload();
    AnnounceFormChanged(this);
  }
}

}  // namespace forms
