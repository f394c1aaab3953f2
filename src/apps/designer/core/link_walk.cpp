/*
 * Visits every calculator of a project in controller, aggregate and position order and applies a
 * callback, with the owning block passed along. LinkAllCalculators uses the walk to link each
 * calculator to its block, and UnlinkAllCalculators uses it to clear the patched code. The walk
 * runs inside a ProjectScope of prj.
 */
#include "apps/designer/core/link_walk.h"

#include "calc/blocks/calc_kinds.h"
#include "calc/blocks/sfc_step.h"
#include "calc/codegen/link.h"
#include "calc/front/calc.h"
#include "kolt/project/agr.h"
#include "kolt/project/device.h"
#include "kolt/project/qvproject.h"

namespace designer {

void ForEachLinkedCalculator(kolt::TProject& prj, const std::function<void(calc::TCalc&, kolt::TFB&)>& fn) {
  kolt::ProjectScope scope(&prj);
  const int devices = prj.DeviceCount();
  for (int d = 1; d <= devices; ++d) {
    kolt::TDevice* dev = prj.Devices[d];
    if (!dev) continue;
    // Aggregate slots run from 1 to the device's GetNRefs; empty slots are skipped.
    const int agrs = dev->GetNRefs();
    for (int a = 1; a <= agrs; ++a) {
      kolt::TAgr* agr = dev->Agrs[a];
      if (!agr) continue;
      for (int p = 1; p <= agr->Count(); ++p) {
        kolt::TFB* fb = agr->FBAt(p);
        if (!fb || !calc::HasCalculator(fb)) continue;
        if (calc::HasOwnCalcText(fb)) {
          if (calc::TCalc* c = fb->GetCalc()) fn(*c, *fb);
        } else if (calc::IsSFCStep(fb)) {
          auto* step = static_cast<calc::TFBSfc*>(fb);
          fn(step->Action, *fb);
          // Conditions run from 1 to the step's GetNRefs, each with the step itself as owner.
          for (int k = 1; k <= step->GetNRefs(); ++k) fn(step->Cond(k).Calc, *fb);
        }
      }
    }
  }
}

void LinkAllCalculators(kolt::TProject& prj) {
  ForEachLinkedCalculator(prj, [](calc::TCalc& c, kolt::TFB& owner) { c.Link(&owner); });
}

void UnlinkAllCalculators(kolt::TProject& prj) {
  ForEachLinkedCalculator(
      prj, [](calc::TCalc& c, kolt::TFB&) { calc::UnlinkCalcCode(c.Code32, c.Links32, false); });
}

}  // namespace designer
