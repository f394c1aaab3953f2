/*
 * Helpers every calculator-carrying block applies to its embedded TCalc: binding the parameter
 * table to resolved references, checking the online limit and result mode, running the code with
 * failures reported for the block, and framing the stored record behind a size word.
 */
#include "calc/front/calc_binding.h"

#include "calc/front/calc.h"
#include "kolt/base/qvbputil.h"
#include "kolt/block/fberror.h"
#include "kolt/files/qvfile.h"
#include "kolt/project/device.h"
#include "platform/blockmem.h"
#include "vante/exceptions.h"

namespace calc {

void BindCalcParams(TCalc& calc, kolt::TDevice* dev, const std::vector<uint32_t>& refs, void* result) {
  // The table must already exist; slot 0 is the result, so reference i fills slot i + 1. With
  // ParamCount 3 and two references, slot 3 is bound to nothing.
  ZUL_ASSERT(calc.Params != nullptr);
  for (int i = 0; i < calc.ParamCount; ++i) {
    void* target = dev && size_t(i) < refs.size() ? dev->ResolveRef(refs[size_t(i)]) : nullptr;
    calc.Params[i + 1] = platform::ToGuest(target);
  }
  calc.Params[0] = platform::ToGuest(result);
}

bool CalcFitsOnline(const TCalc& calc, kolt::TFB& owner) {
  kolt::TDevice* dev = owner.MyDevice();
  return dev && calc.FitsOnline(dev->QvcMaxOnlineData);
}

void CheckCalcMode(TCalc& calc, int allowed, kolt::TFB& owner, const std::string& where) {
  if (calc.Mode == 0 || calc.Mode == allowed) return;
  const int mode = calc.Mode;
  calc.ClearCode();
  calc.ModeInUse = 0;
  // ReportFbException takes no exception argument, so the message is raised and caught here to be
  // reported from inside the handler.
  try {
    throw vante::EZul(kolt::FormatText("Неверный режим калькулятора: %d", mode));
  } catch (const vante::EZul&) {
    kolt::ReportFbException(where, &owner);
  }
}

bool ExecuteCalc(TCalc& calc, kolt::TFB& owner, const std::string& where) {
  try {
    calc.Execute();
    return true;
  } catch (...) {
    kolt::ReportFbException(where + ". Калькулятор отключен до перекомпиляции.", &owner);
    return false;
  }
}

void LoadCalcExtra(TCalc& calc, kolt::TQVStream& s, uint32_t streamFlags) {
  if (s.ReadWordValue() == 0) {
    calc.ClearCompiled();
    return;
  }
  calc.Load(s, streamFlags);
}

void SaveCalcExtra(TCalc& calc, kolt::TQVStream& s, uint32_t streamFlags) {
  s.WriteWord(uint16_t(calc.StoredSize(streamFlags)));
  calc.Store(s, streamFlags);
}

void AddProcNameLines(const TCalc& calc, std::vector<std::string>& defines) {
  const std::string& names = calc.ProcNames;
  size_t start = 0;
  while (start < names.size()) {
    size_t end = names.find('\n', start);
    if (end == std::string::npos) end = names.size();
    std::string line = names.substr(start, end - start);
    // Handles LF and CRLF ends and skips empty lines: "A\r\n\r\nB" yields "A" then "B".
    if (!line.empty() && line.back() == '\r') line.pop_back();
    if (!line.empty()) defines.push_back(std::move(line));
    start = end + 1;
  }
}

}  // namespace calc
