/*
 * Checks and performs additions to a project from the catalogue. InsertNewFB checks the limit for
 * the entry's level and builds the new object's packed reference (aggregate number and position)
 * from the target. It then creates and initialises the object, shifts its own references to match
 * the renumbering its insertion causes, and hands it to the project or the device. AddRefusal and
 * AddEntryOffered gate the Add command and menu. TreePopupItems picks popup groups by the shown
 * block's kind and reads the current project rather than a passed one.
 */
#include "apps/designer/core/add_rules.h"

#include "apps/designer/core/lowlevel_files.h"
#include "kolt/base/qvbputil.h"
#include "kolt/block/fbtypes.h"
#include "kolt/block/qvfbutil.h"
#include "kolt/names/qvprjreg.h"
#include "kolt/project/agr.h"
#include "kolt/project/device.h"
#include "kolt/project/qvproject.h"
#include "vante/exceptions.h"

namespace designer {

namespace {

// Every reference entry of the block itself.
template <class F>
void ForOwnRefs(kolt::TFB* fb, F&& fn) {
  // References are numbered from 1 to RefCount inclusive; the lambdas passed here take the entry
  // as uint32_t& and rewrite it in place.
  for (int r = 1; r <= fb->RefCount(); ++r) fn(fb->Ref(r));
}

}  // namespace

InsertOutcome InsertNewFB(kolt::TProject& prj, const kolt::TFBTypeEntry& entry, kolt::TFB* target,
                          TLowLevelSnapshot* snapshots) {
  using namespace kolt;
  ZUL_ASSERT(target != nullptr);
  ProjectScope scope(&prj);
  TDevice* dev = prj.GetDevice(target);
  ZUL_ASSERT(dev != nullptr);
  InsertOutcome out;
  uint32_t agrNo = 0, pos = 0;
  TDevice* owner = dev;
  // A new controller goes after the target's controller: the reference carries kRefDevice as its
  // aggregate part and DevIndex + 1 as its position, and it is created with no owner device.
  // Example: a target in controller 2 gives position 3.
  if (entry.BaseType == catController) {
    if (prj.DeviceCount() >= kMaxProjectDevices) {
      out.Refusal = FormatText("В проекте уже есть %d контроллеров", kMaxProjectDevices);
      return out;
    }
    agrNo = kRefDevice;
    pos = uint32_t(dev->DevIndex + 1);
    owner = nullptr;
  } else if (entry.BaseType == catAggregate) {
    if (dev->LastAgrIndex() >= kMaxDeviceAgrs) {
      out.Refusal = FormatText("В контроллере %s уже есть %d агрегатов", dev->Name.c_str(), kMaxDeviceAgrs);
      return out;
    }
    // The new aggregate's position part stays 0. A target aggregate numbered 4 gives number 5.
    agrNo = target == dev ? 1u : uint32_t(target->AgrIndex + 1);
  } else {
    // The target is either the aggregate itself (an aggregate that is not the device reference) or
    // a block, whose aggregate is then looked up through the project.
    TAgr* agr = target->BaseType == catAggregate && target->AgrIndex != kRefDevice
                    ? static_cast<TAgr*>(target)
                    : prj.GetAgr(target);
    ZUL_ASSERT(agr != nullptr);
    if (agr->Count() >= kMaxAgrBlocks) {
      out.Refusal = FormatText("В агрегате %s уже есть %d ФБ", agr->Name.c_str(), kMaxAgrBlocks);
      return out;
    }
    agrNo = agr->AgrIndex;
    // For example, a target block with FBIndex 7 gives position 8.
    pos = target == agr ? 1u : uint32_t(target->FBIndex + 1);
  }

  TFB* fb = CreateFbByType(owner, PackRef(agrNo, pos, 0), entry.BaseType, entry.SubType, entry.Modifier);
  ZUL_ASSERT(fb != nullptr);
  // Until the object is handed to the project or device below, it is owned here; an exception
  // during initialisation frees it and rethrows.
  try {
    fb->InitFields();
    // The default name is the short type name, an underscore and the GlobalId, e.g. a short name X
    // with GlobalId 42 gives X_42.
    fb->Name = ShortTypeName(GetFBTypeName(fb)) + "_" + std::to_string(fb->GlobalId);
    if (entry.BaseType == catAggregate) {
      auto* agr = static_cast<TAgr*>(fb);
      // Built-in blocks occupy positions 1 to FixedCount; the Count bound stops the loop early
      // when the aggregate holds fewer.
      for (int p = 1; p <= agr->FixedCount() && p <= agr->Count(); ++p)
        if (TFB* b = agr->FBAt(p)) b->InitFields();
    }
    // A controller gets no reference setup or Initialize here; every other object resolves its
    // references against dev.
    if (entry.BaseType != catController) {
      fb->InitRefsPtr(dev);
      fb->Initialize();
    }
    prj.RefreshNameList();
  } catch (...) {
    delete fb;
    throw;
  }

  if (entry.BaseType == catController) {
    auto* newDev = static_cast<TDevice*>(fb);
    prj.InsertDevice(newDev);
    if (snapshots) snapshots->InsertEntry(newDev->DevIndex);
  } else if (entry.BaseType == catAggregate) {
    auto* agr = static_cast<TAgr*>(fb);
    // Its own references to the aggregates that move up follow them, as every other block's do.
    auto raise = [n = int(agrNo)](uint32_t& r) {
      const int a = RefAgr(r);
      if (r != 0 && a >= n && a < kMaxDeviceAgrs) r = (r & ~0xFFu) | uint8_t(a + 1);
    };
    ForOwnRefs(agr, raise);
    // The blocks inside the new aggregate get the same adjustment before InsertAgr places it.
    for (int p = 1; p <= agr->Count(); ++p)
      if (TFB* b = agr->FBAt(p)) ForOwnRefs(b, raise);
    dev->InsertAgr(agr);
  } else {
    // Its own references into its aggregate at or after its position move with the blocks there.
    ForOwnRefs(fb, [a = agrNo, p = pos](uint32_t& r) {
      // An entry into the same aggregate at position p or later has its position raised by one,
      // with aggregate and field kept. Example: with p = 4, an entry to position 6 becomes 7 and
      // one to 3 stays.
      if (r != 0 && RefAgr(r) == a && RefPos(r) >= p) r = PackRef(a, RefPos(r) + 1u, RefField(r));
    });
    dev->AddFB(fb);
  }
  out.Block = fb;
  return out;
}

// Aggregates and controllers are never refused here; a block is refused only when the project says
// nothing may be inserted after the selection.
std::string AddRefusal(kolt::TProject& prj, const kolt::TFBTypeEntry& entry, kolt::TFB* selected) {
  if (entry.BaseType == kolt::catAggregate || entry.BaseType == kolt::catController) return {};
  if (prj.CanInsertAfter(selected)) return {};
  return "Новый ФБ можно вставить только после всех встроеннных ФБ агрегата.";
}

bool AddEntryOffered(const kolt::TFBTypeEntry& entry, const kolt::TFB* shown) {
  // With no block shown, or a shown block that is not a controller, every entry is offered.
  if (!shown || shown->BaseType != kolt::catController) return true;
  return entry.BaseType == kolt::catAggregate || entry.BaseType == kolt::catController;
}

PopupItems TreePopupItems(kolt::TFB* shown) {
  PopupItems items;
  if (!shown) return items;
  const bool controller = shown->BaseType == kolt::catController;
  const bool aggregate = shown->BaseType == kolt::catAggregate && !controller;
  items.controllerItems = controller;
  items.aggregateItems = aggregate;
  items.moveFrom = !controller;
  items.blockItems = true;
  // Rebuild is offered only for a plain block whose position lies among its aggregate's built-in
  // ones, and not when no current project or aggregate is found.
  if (!controller && !aggregate) {
    kolt::TProject* prj = kolt::CurrentProject();
    kolt::TAgr* agr = prj ? prj->GetAgr(shown) : nullptr;
    items.rebuild = agr && shown->FBIndex <= agr->FixedCount();
  }
  return items;
}

}  // namespace designer
