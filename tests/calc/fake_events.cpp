/*
 * Answers the compiler's queries about the project from fixed tables. The tables hold 29
 * parameters numbered by position, among them two constants, one Long with named values and a
 * block with two members, and seven routine descriptors keyed by case-folded name. Names are
 * matched case-insensitively after the program-text bytes are converted to UTF-8, and most answers
 * range-check the number. Writes are logged unless the parameter is listed in refused, and
 * CheckSTParam returns checkError or throws on request. CompileText runs a fresh compiler over
 * these tables and returns either the disassembly or the error and its range.
 */
#include "calc/fake_events.h"

#include "calc/front/bytecode.h"
#include "vante/textcase.h"

namespace calc::testing {

FakeEvents::FakeEvents() {
  auto add = [&](std::string n, int t) {
    FakeParam p;
    p.name = std::move(n);
    p.type = t;
    params.push_back(std::move(p));
  };
  // The order of the add calls sets the parameter numbers; ExecTest appends 29 to 33 after these.
  add("", 3);       // 0: the result (tests set its type)
  add("a", 2);      // 1
  add("b", 2);      // 2
  add("x", 4);      // 3 Long
  add("y", 4);      // 4 Long
  add("f", 1);      // 5 Float
  add("g", 1);      // 6 Float
  add("i", 5);      // 7 Int
  add("j", 5);      // 8 Int
  add("s", 8);      // 9 String
  add("w", 6);      // 10 Word
  add("by", 7);     // 11 Byte
  add("fv", 11);    // 12 Float vector
  add("iv", 12);    // 13 Int vector
  add("bv", 14);    // 14 Boolean vector
  add("sv", 15);    // 15 String vector
  add("edge", 10);  // 16 two-byte flag
  add("rv", 18);    // 17 reference to Float vectors
  add("k", 5);      // 18 Int
  add("cst", 2);    // 19 Boolean constant True
  // OnParamConst hands out these four value bytes for a constant.
  params.back().constant = true;
  params.back().value[0] = 1;
  add("n", 4);  // 20 Long constant 7
  params.back().constant = true;
  params.back().value[0] = 7;
  // OnNamedValue matches these value names case-insensitively.
  add("Режим", 4);  // 21 Long with named values
  params.back().named = {{"Стоп", 0}, {"Пуск", 1}};
  add("Блок", 3);        // 22 a block
  add("Блок.Вход", 1);   // 23
  add("Блок.Выход", 1);  // 24
  add("C", 2);           // 25
  add("D", 2);           // 26
  add("xv", 17);         // 27 vector of a type that cannot be indexed
  add("bits", 4);        // 28 Long

  // In each descriptor the first pair stands for the routine itself; the comment (var Long, Float)
  // names only the two pairs after it.
  STProcDesc p;
  p.number = 5;
  p.module = "M/L";
  p.params = {{0, 0, {}}, {10, 0, {}}, {11, 1, {}}};  // (var Long, Float)
  AddProc("Proc1", p);
  STProcDesc fmax;
  fmax.number = 7;
  fmax.module = "M/";
  fmax.params = {{11, 1, {}}, {11, 4, {}}, {11, 1, {}}};
  AddProc("FMax", fmax);
  STProcDesc bfun;
  bfun.number = 8;
  bfun.module = "M/L";
  bfun.params = {{6, 1, {}}, {10, 1, {}}};
  AddProc("BFun", bfun);
  STProcDesc getfb;
  getfb.number = 9;
  getfb.module = "M/L";
  getfb.params = {{1, 1, {}}, {9, 1, {}}};
  AddProc("GetFB", getfb);
  STProcDesc sfun;
  sfun.number = 10;
  sfun.module = "M/L";
  sfun.params = {{12, 1, {}}, {12, 1, {}}};
  AddProc("SFun", sfun);
  STProcDesc vecp;
  vecp.number = 11;
  vecp.module = "M/L";
  vecp.params = {{0, 0, {}}, {11, 0, {}}};
  AddProc("VecP", vecp);
  // A block routine also carries form '-', the block's name, and a member name on each argument.
  STProcDesc bp;  // a procedure of a block: (in Вход, out Выход)
  bp.number = 62;
  bp.form = '-';
  bp.module = "M/L";
  bp.blockName = CalcText::FromUtf8("Блок");
  bp.params = {{0, 0, {}}, {11, 1, CalcText::FromUtf8("Вход")}, {11, 2, CalcText::FromUtf8("Выход")}};
  AddProc("BlockProc", bp);
}

// Folding the key lets OnFindSTProc match any letter case; adding the same name twice keeps the
// last descriptor.
void FakeEvents::AddProc(const std::string& name, STProcDesc d) {
  procs[vante::FoldCase(name)] = std::move(d);
}

// Starts at 1, so the unnamed result, parameter 0, is never found by name. The first match wins,
// and -1 is returned when none matches.
int FakeEvents::Find(const std::string& utf8) const {
  for (size_t i = 1; i < params.size(); ++i)
    if (vante::SameText(params[i].name, utf8)) return static_cast<int>(i);
  return -1;
}

// The unnamed flag and message are ignored; only a match or no match is reported.
bool FakeEvents::OnParamByName(std::string_view name, int& number, bool, std::string&) {
  int n = Find(CalcText::FromBytes(name).ToUtf8());
  if (n < 0) return false;
  number = n;
  return true;
}

// Parameter 0 gets an empty name, just like an unknown number, although OnParamType does answer
// it.
std::string FakeEvents::OnParamName(int number) {
  return number > 0 && number < static_cast<int>(params.size()) ? params[number].name : "";
}

int FakeEvents::OnParamType(int number) {
  return number >= 0 && number < static_cast<int>(params.size()) ? params[number].type : 0;
}

// Every valid number gets the same address, &blockDummy.
const void* FakeEvents::OnStPar(int number, bool) {
  return number >= 0 && number < static_cast<int>(params.size()) ? &blockDummy : nullptr;
}

// Refusals are checked first and are not logged. Each accepted write is logged, repeats included.
bool FakeEvents::OnParamWrite(int number, std::string& message) {
  for (int r : refused)
    if (r == number) {
      message = refusedMessage;
      return false;
    }
  writes.push_back(number);
  return true;
}

const void* FakeEvents::OnParamConst(int number) {
  if (number < 0 || number >= static_cast<int>(params.size()) || !params[number].constant) return nullptr;
  return params[number].value;
}

// The flag is logged before the lookup, so failed lookups also appear in namedResolvedForIt.
bool FakeEvents::OnNamedValue(int number, std::string_view valueName, int32_t& value, bool resolvedForIt) {
  namedResolvedForIt.push_back(resolvedForIt);
  const auto& named = params[number].named;
  std::string v = CalcText::FromBytes(valueName).ToUtf8();
  for (const auto& [k, val] : named)
    if (vante::SameText(k, v)) {
      value = val;
      return true;
    }
  return false;
}

const STProcDesc* FakeEvents::OnFindSTProc(std::string_view name) {
  auto it = procs.find(vante::FoldCase(CalcText::FromBytes(name).ToUtf8()));
  return it == procs.end() ? nullptr : &it->second;
}

std::string FakeEvents::CheckSTParam(const void*, const STParamDesc&) {
  if (checkThrows) throw std::runtime_error("boom");
  return checkError;
}

// Start and end are copied whether or not the compile succeeded; code and error are left empty on
// the other outcome.
Outcome CompileText(FakeEvents& ev, const std::string& utf8, int mode, uint8_t targets) {
  TQVComp comp(&ev);
  comp.Targets = targets;
  bool ok = comp.Compile(CalcText::FromUtf8(utf8), mode);
  return {ok, ok ? Disassemble(comp.ByteCode()) : "", ok ? "" : comp.ErrorText, comp.ErrorStart,
          comp.ErrorEnd};
}

}  // namespace calc::testing
