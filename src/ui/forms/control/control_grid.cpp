/*
 * Shared helpers for the control grid forms: edit-permission checks, reference text conversion,
 * reference column setup, grid-view creation and the form-changed notification. Reference texts
 * are resolved relative to kolt::CurrentFB. Reference work therefore sets that global to the
 * edited block through a scoped guard, which restores the previous block on every exit, exceptions
 * included.
 */
#include "ui/forms/control/control_grid.h"

#include "kolt/base/qvbputil.h"
#include "kolt/block/fb.h"
#include "kolt/block/fbtypes.h"
#include "kolt/names/qvrefutil.h"
#include "kolt/project/agr.h"
#include "kolt/project/device.h"
#include "kolt/project/project_lock.h"
#include "ui/pel/tablistgrid.h"
#include "ui/pel/view/tablistgridview.h"
#include "ui/props/qvgridconvert.h"

namespace forms {

namespace {

// Reference texts are relative to the block being edited.
class CurrentFBScope {
public:
  // Copying is deleted so the saved block is restored exactly once, when the one guard leaves
  // scope.
  explicit CurrentFBScope(kolt::TFB* fb) : saved_(kolt::CurrentFB) { kolt::CurrentFB = fb; }
  ~CurrentFBScope() { kolt::CurrentFB = saved_; }
  CurrentFBScope(const CurrentFBScope&) = delete;
  CurrentFBScope& operator=(const CurrentFBScope&) = delete;

private:
  kolt::TFB* saved_;
};

}  // namespace

// Needs both cell-edit rights and a project that is not running.
bool StructuralEditsAllowed() { return CellEditsAllowed() && kolt::ProjectRunning.load() == 0; }

bool CellEditsAllowed() { return kolt::ProgramKind.load() == 1 && kolt::AccessLevel.load() == 4; }

std::string BlockRefText(kolt::TDevice* dev, kolt::TFB* fb, uint32_t ref) {
  kolt::ProjectLockGuard lock;
  CurrentFBScope scope(fb);
  return dev->RefToText(ref);
}

uint32_t ParseBlockRefText(kolt::TDevice* dev, kolt::TFB* fb, const kolt::TRefInfo* info,
                           const std::string& text) {
  kolt::ProjectLockGuard lock;
  CurrentFBScope scope(fb);
  // An AgrIndex outside 1..kMaxAgrs gives no aggregate, and the text then resolves to 0.
  kolt::TAgr* agr = fb->AgrIndex >= 1 && fb->AgrIndex <= kolt::kMaxAgrs ? dev->Agrs[fb->AgrIndex] : nullptr;
  if (!agr) return 0;
  std::string fullName;
  uint32_t found = 0;
  // For kind 1 a full-name lookup is tried first. Text not found that way, and every other kind,
  // falls back to the field lookup. The result counts only when the device maps it to a block.
  if (info && info->Kind == 1) kolt::ResolveFieldRefByFullName(dev, agr, fb, fullName, found, text);
  if (found == 0) kolt::ResolveFieldRef(dev, agr, fb, fullName, found, text);
  return found && dev->GetFBByRef(found) ? found : 0;
}

void SetupRefColumn(pel::TColumnData& col, const std::string& ident, const std::string& caption, int width,
                    RefColumnBinding b) {
  col.Ident = ident;
  col.Caption = caption;
  col.DataType = pel::cdtString;
  col.Options |= pel::coEditEnable;
  col.EditStyle = pel::TColumnEditStyle::cesEllipsis;
  col.SetWidth(width);
  col.OnGetCellData = [b](int obj, pel::TCellData& d) {
    kolt::ProjectLockGuard lock;
    CurrentFBScope scope(b.fb);
    props::RefCellGetData(b.dev, b.get(obj), d);
  };
  col.OnItemHint = [b](int obj, int, pel::HintInfo& h) {
    kolt::ProjectLockGuard lock;
    CurrentFBScope scope(b.fb);
    props::RefCellItemHint(b.dev, b.get(obj), h);
  };
  // The old value is kept so that store runs only when the edit actually changed the reference.
  col.OnSetEditValue = [b](int obj, const pel::TCellData& d) {
    uint32_t r = b.get(obj);
    const uint32_t before = r;
    {
      CurrentFBScope scope(b.fb);
      props::RefCellSetEditValue(*b.ui, b.dev, b.fb, r, b.info(obj), d);
    }
    if (r != before) b.store(obj, r);
  };
  col.OnEditButtonClick = [b](int obj) { b.pick(obj); };
}

pel::TabListGridView* MakeGridView(pel::TTabListGrid& grid, pel::UiServices& ui, QWidget* parent) {
  grid.SetUi(&ui);
  auto* view = new pel::TabListGridView(grid, parent);
  view->setObjectName("Grid");
  grid.Loaded();
  return view;
}

void AnnounceFormChanged(void* sender) {
  if (auto& changed = kolt::Hooks().OnFBFormChanged) changed(sender);
}

}  // namespace forms
