/*
 * Builds the texts of the calculator procedure help: a procedure's signature from its descriptor,
 * the registry lines sorted without case, the hint timeout, and the rows of one procedure's
 * description. In a descriptor, Params[0] describes the procedure itself (name, return kind,
 * comment) and Params[1] onwards its parameters; both the signature and the description depend on
 * that layout. Type and passing kinds index fixed name tables, and kinds outside them are
 * rejected.
 */
#include "ui/props/sthelp.h"

#include <algorithm>

#include "kolt/block/fbtypes.h"
#include "kolt/names/qvprjreg.h"
#include "kolt/procs/qvstreg.h"
#include "ui/pel/cells.h"
#include "vante/exceptions.h"
#include "vante/textcase.h"

namespace props {

const char* const kSTTypeNames[16] = {"<None>",  "PFB",    "<BoolInp>", "<BoolOut>", "<FltInp>", "<FltOut>",
                                      "Boolean", "Byte",   "Word",      "Integer",   "Long",     "Float",
                                      "String",  "<Calc>", "<FBCalc>",  "<Any>"};
const char* const kSTPassPrefixes[5] = {"Var ", "In ", "Out ", "InOut ", "Reg "};
const char* const kSTPassTexts[5] = {"Ссылка", "Значение", "Выход", "Вх-Вых", "Регистровое значение"};

namespace {

// Guards the table index: a kind outside 0-15 raises ERangeError rather than reading past
// kSTTypeNames.
const char* TypeName(int kind) {
  if (kind < 0 || kind > 15) throw vante::ERangeError();
  return kSTTypeNames[kind];
}

const char* PassPrefix(int pass) {
  if (pass < 0 || pass > 4) throw vante::ERangeError();
  return kSTPassPrefixes[pass];
}

}  // namespace

std::string STProcSignature(const kolt::TSTProcDesc& desc) {
  ZUL_ASSERT(!desc.Params.empty() && desc.Params[0] != nullptr);
  const kolt::TRefInfo& self = *desc.Params[0];
  // A nonzero Kind on the procedure's own element is its return type and makes it a function; e.g.
  // Kind 11 ends the text with "): Float;".
  std::string text = self.Kind != 0 ? "Function " : "Procedure ";
  text += self.Name + "(";
  // Starts at 1 because element 0 is the procedure itself; "; " goes before each parameter from
  // the second one on.
  for (size_t i = 1; i < desc.Params.size(); ++i) {
    const kolt::TRefInfo* p = desc.Params[i];
    ZUL_ASSERT(p != nullptr);
    if (i > 1) text += "; ";
    text += PassPrefix(p->ReqKind);
    text += p->Name + ": " + TypeName(p->Kind);
  }
  if (self.Kind != 0) return text + "): " + TypeName(self.Kind) + ";";
  return text + ");";
}

std::vector<STHelpLine> STHelpLines() {
  std::vector<STHelpLine> lines;
  kolt::ListSTProcs(lines);
  // stable_sort keeps lines that compare equal without case in the order ListSTProcs gave them.
  std::stable_sort(lines.begin(), lines.end(), [](const STHelpLine& a, const STHelpLine& b) {
    return vante::CompareText(a.first, b.first) < 0;
  });
  return lines;
}

// e.g. a 25-character text stays 1000 + 40 × 25 = 2000 ms.
int STHintTimeoutMs(const std::string& text) { return 1000 + 40 * int(pel::CharCount(text)); }

STProcDescription DescribeSTProc(const kolt::TSTProcDesc& desc) {
  ZUL_ASSERT(!desc.Params.empty() && desc.Params[0] != nullptr);
  STProcDescription d;
  d.caption = desc.Params[0]->Name + " - " + desc.Params[0]->Comment;
  d.signature = STProcSignature(desc);
  for (size_t i = 1; i < desc.Params.size(); ++i) {
    const kolt::TRefInfo& p = *desc.Params[i];
    d.params.push_back({p.Kind, p.ReqKind, p.Name, p.Comment});
  }
  d.modules = kolt::DescribeTargets(desc.Targets);
  return d;
}

}  // namespace props
