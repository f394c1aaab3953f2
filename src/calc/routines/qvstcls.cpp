// The template library: a template's instances appended to a vector of blocks (61), and an instance's
// code run even where its calculator is marked not to run at Serve (62).
#include <cstdint>
#include <string>
#include <vector>

#include "calc/blocks/calc_template.h"
#include "calc/exec/routine_stubs.h"
#include "calc/front/calc.h"
#include "calc/routines/routine_support.h"
#include "kolt/base/qvbputil.h"
#include "kolt/block/fberror.h"
#include "kolt/block/fbtypes.h"
#include "kolt/block/qvfbprvc.h"
#include "kolt/procs/qvstproc.h"
#include "kolt/procs/qvstreg.h"
#include "kolt/project/qvproject.h"
#include "vante/exceptions.h"

namespace calc::routines {

namespace {

const char* const kModule = "QVSTCls";
// An append that would leave the vector with more than this many elements is refused before it is
// resized: with 250 elements and 6 instances, 256 > 255 and VAddExamples throws ERangeError.
constexpr int kMaxElements = 255;

// Argument check for the vector parameter. It returns true when the reference does not resolve to
// a vector at all, or when it resolves to a vector of block elements. Only a vector of another
// element type fails, and the message names both element words.
bool CheckBlockVector(uint32_t ref, std::string& message) {
  kolt::TFB* fb = RefBlock(ref);
  auto* v = fb && fb->BaseType == kolt::catVector ? dynamic_cast<kolt::TFBPrimVect*>(fb) : nullptr;
  if (!v || v->ElemType == kolt::dtBlock) return true;
  message =
      kolt::FormatText("параметром должен быть ФБ вектор %s (а не \"%s\") элементов",
                       ElementWord(kolt::dtBlock, true).c_str(), ElementWord(v->ElemType, false).c_str());
  return false;
}

// Argument n must be a data-category block with the given subtype and must also be a T. Any other
// argument raises through RaiseNoBlock, so the pointer returned is never nil.
template <class T>
T* TypedArg(int n, uint16_t sub) {
  kolt::TFB* fb = BlockArg(n);
  T* t = fb->BaseType == kolt::catData && fb->SubType == sub ? dynamic_cast<T*>(fb) : nullptr;
  if (!t) RaiseNoBlock();
  return t;
}

// Appends one reference per instance of the template after the vector's existing elements. Each
// reference is packed by GlobalId with field 0. A template without instances returns before the
// vector is touched.
void VAddExamples(platform::Cpu&) {
  kolt::TFB* fb = BlockArg(1);
  auto* v = fb->BaseType == kolt::catVector ? dynamic_cast<kolt::TFBPrimVect*>(fb) : nullptr;
  if (!v || v->ElemType != kolt::dtBlock) RaiseIndex();
  TDataClass* tmpl = TypedArg<TDataClass>(2, kTemplateSub);
  const std::vector<TDataExample*> examples = tmpl->Examples();
  if (examples.empty()) return;
  // References are numbered from 1, so instance k goes to position first + k + 1. With 3 elements
  // and 2 instances, the vector is resized to 5 and Ref(4) and Ref(5) are written.
  const int first = v->ElemCount();
  if (first + int(examples.size()) > kMaxElements) throw vante::ERangeError();
  v->SetNRefs(first + int(examples.size()));
  // Checks that the resize actually produced the new count and enough storage before any entry is
  // written.
  if (v->ElemCount() != first + int(examples.size()) || v->RefCount() < v->ElemCount()) RaiseIndex();
  for (size_t k = 0; k < examples.size(); ++k)
    v->Ref(first + int(k) + 1) = kolt::PackRef(kolt::kRefByGlobalId, examples[k]->GlobalId, 0);
  v->InitRefsPtr(v->MyDevice());
  // The storage may have moved: references into it are resolved again before the next scan.
  if (kolt::TProject* prj = kolt::CurrentProject()) prj->RefsDirty = 1;
}

// Runs the instance's code with the instance's own parameters, with cfNoServeExec cleared for the
// duration of the run. The code is the template's calculator when the instance has a template, and
// the instance's own otherwise.
void ExecExampleAnyWay(platform::Cpu&) {
  TDataExample* e = TypedArg<TDataExample>(1, kInstanceSub);
  TCalc& code = e->Template ? e->Template->Calc : e->Calc;
  // The destructor puts back only the saved cfNoServeExec bit, so any other flag bits changed
  // during the run stay as the run left them.
  struct Restore {
    TCalc& code;
    uint8_t flags;
    ~Restore() { code.Flags = uint8_t((code.Flags & ~cfNoServeExec) | (flags & cfNoServeExec)); }
  } restore{code, code.Flags};
  code.Flags &= uint8_t(~cfNoServeExec);
  // For template code with a nonzero Mode whose Code32 is not the code in use, the template's
  // UpdateExamples runs before the call.
  if (e->Template && code.Mode != 0 && code.Code32.Ptr != code.CodeInUse.Ptr) e->Template->UpdateExamples();
  // Every exception from the run is caught here and reported, against the template when there is
  // one and against the instance otherwise; nothing propagates to the caller.
  try {
    code.ExecuteWith(e->Calc.Params, e->Calc.ParamCount);
  } catch (...) {
    if (e->Template)
      kolt::ReportFbException("ExecExampleAnyWay Калькуляторы данного шаблона отключены до перекомпиляции.",
                              e->Template);
    else
      kolt::ReportFbException("ExecExampleAnyWay Калькулятор отключен до перекомпиляции.", e);
  }
}

const kolt::TRefInfo kVAddExamples{0, "VAddExamples", "Добавление экземпляров в вектор", 0, 0, 0, nullptr};
const kolt::TRefInfo kVector{1, "Vector", "Вектор ФБ", kolt::catVector, 0, 0, CheckBlockVector};
const kolt::TRefInfo kDataClass{1, "DataClass", "Шаблон", kolt::catData, kTemplateSub, 0, nullptr};
const kolt::TRefInfo kExecAnyWay{0,      "ExecExampleAnyWay", "Выполнить неисполняемый экземпляр", 0, 0, 0,
                                 nullptr};
const kolt::TRefInfo kDataExample{1, "DataExample", "Экземпляр", kolt::catData, kInstanceSub, 0, nullptr};

}  // namespace

// Routine numbers 61 and 62. In each descriptor list the first entry describes the routine itself
// and the rest its arguments in order.
void RegisterTemplateRoutines() {
  kolt::RegisterSTProc(VAddExamples, 61);
  kolt::RegisterSTProc(ExecExampleAnyWay, 62);
  kolt::RegisterSTFunction(VAddExamples, kModule, {&kVAddExamples, &kVector, &kDataClass});
  kolt::RegisterSTFunction(ExecExampleAnyWay, kModule, {&kExecAnyWay, &kDataExample});
}

}  // namespace calc::routines
