/*
 * Display-free rules of the vector window: the type choices per subtype, a type change, the names
 * texts met across the project, and an access change followed by a block check when it matters.
 */
#include "ui/forms/data/vect_rules.h"

#include <algorithm>

#include "blocks/data/universal_vectors.h"
#include "kolt/block/fbtypes.h"
#include "kolt/project/agr.h"
#include "kolt/project/device.h"
#include "kolt/project/qvproject.h"
#include "ui/props/qvcheck.h"

namespace forms {

std::vector<std::string> VectTypeChoices(uint16_t subType) {
  std::vector<std::string> out;
  // Example: the reference vector lists dtBoolean through dtBlock, while every other subtype stops
  // at dtString.
  const int last = subType == blocks::kRefVectorSub ? kolt::dtBlock : kolt::dtString;
  for (int t = kolt::dtBoolean; t <= last; ++t) out.emplace_back(kolt::DataTypeName(t));
  return out;
}

bool VectTypeEditable(uint16_t subType) {
  return subType == blocks::kUniVectorSub || subType == blocks::kRefVectorSub;
}

void SetVectType(blocks::TFBUniVector* v, uint8_t type) {
  if (type == v->ElemType) return;
  v->SetNRefs(0);
  v->SetElemType(type);
}

std::vector<std::string> ProjectVectorNames(kolt::TProject* prj) {
  std::vector<std::string> out;
  if (!prj) return out;
  // Devices, aggregates and blocks are numbered from 1; empty slots and blocks that are not
  // vectors are skipped.
  for (int d = 1; d <= kolt::kMaxDevices; ++d) {
    kolt::TDevice* dev = prj->Devices[d];
    if (!dev) continue;
    for (int a = 1; a <= kolt::kMaxAgrs; ++a) {
      kolt::TAgr* agr = dev->Agrs[a];
      if (!agr) continue;
      for (int p = 1; p <= agr->Count(); ++p) {
        auto* v = dynamic_cast<blocks::TFBUniVector*>(agr->FBAt(p));
        if (!v || v->NamesText.empty()) continue;
        // A linear search keeps the order first met and drops repeats.
        if (std::find(out.begin(), out.end(), v->NamesText) == out.end()) out.push_back(v->NamesText);
      }
    }
  }
  return out;
}

void SetVectAccess(blocks::TFBUniVector* v, uint8_t kind, std::vector<std::string>& findings) {
  findings.clear();
  v->SetVectAccessKind(kind);
  bool flagged = false;
  for (int i = 1; i <= v->ElemCount(); ++i)
    flagged = flagged || v->FieldArchiveFlag(i) || v->FieldSendUpFlag(i);
  if (!flagged) return;
  std::vector<std::string> lines;
  // Only a failing CheckFB hands over its lines, so findings stays empty when the check passes.
  if (!props::CheckFB(v, lines)) findings = std::move(lines);
}

}  // namespace forms
