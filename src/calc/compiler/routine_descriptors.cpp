/*
 * Registry descriptors become the front end's STProcDesc once each: Of caches them by the registry
 * record's address, ByName (after converting the name to UTF-8) and ByNumber both go through it,
 * and CheckRoutineArgument hands an argument back to the kernel's check.
 */
#include "calc/compiler/routine_descriptors.h"

#include "calc/blocks/data_procedure.h"
#include "kolt/block/fb.h"
#include "kolt/block/fbtypes.h"
#include "kolt/procs/qvstreg.h"
#include "kolt/project/qvproject.h"
#include "vante/codepage.h"

namespace calc {

STProcDesc ToCompilerDesc(const kolt::TSTProcDesc& desc) {
  STProcDesc out;
  out.number = desc.ProcNumber;
  out.module = desc.Targets;
  out.form = desc.Form;
  if (desc.Owner) {
    // A procedure of a block: its fields are written as the block's full name, "." and the field.
    kolt::TProject* prj = kolt::CurrentProject();
    // Without a current project the block's own name stands in for its full name.
    out.blockName = CalcText::FromUtf8(prj ? prj->GetFullFBName(desc.Owner, false) : desc.Owner->Name);
  }
  for (const kolt::TRefInfo* p : desc.Params) {
    STParamDesc param;
    param.refKind = p->Kind;
    param.passMode = p->ReqKind;
    param.field = CalcText::FromUtf8(p->Name);
    // Keeping the registry record lets CheckRoutineArgument run the kernel's check for this
    // parameter later.
    param.info = p;
    out.params.push_back(std::move(param));
  }
  // A data procedure's value is its result field; the other parameters name their fields already.
  if (auto* proc = dynamic_cast<TFBDataProc*>(desc.Owner); proc && !out.params.empty())
    out.params[0].field = CalcText::FromUtf8(proc->FieldName(proc->DescriptorField(0)));
  return out;
}

// A null registry result passes through as null; repeated lookups answer the same cached object
// until Clear.
const STProcDesc* RoutineDescriptors::Of(const kolt::TSTProcDesc* desc) {
  if (!desc) return nullptr;
  auto it = converted_.find(desc);
  if (it == converted_.end()) it = converted_.emplace(desc, ToCompilerDesc(*desc)).first;
  return &it->second;
}

const STProcDesc* RoutineDescriptors::ByName(std::string_view cp1251Name, kolt::TFB* fb) {
  return Of(kolt::FindSTProcByName(vante::Cp1251ToUtf8(cp1251Name), fb));
}

const STProcDesc* RoutineDescriptors::ByNumber(int number) { return Of(kolt::FindSTProcByIndex(number)); }

std::string CheckRoutineArgument(uint32_t ref, const STParamDesc& param) {
  if (!param.info) return {};
  std::string message;
  if (kolt::CheckSTParam(ref, *param.info, message)) return {};
  // A failed check with no message still answers non-empty text, so callers always see the
  // failure.
  return message.empty() ? "параметр не подходит" : message;
}

}  // namespace calc
