// The math library of the middle level: the standard functions of a Float (routines 83-90). A result
// that is no number stops the calculator with its invalid-operation text, an infinite one with its
// overflow text, as the same fault in calculator code would.
#include <cmath>

#include "calc/exec/exec.h"
#include "calc/exec/routine_stubs.h"
#include "calc/routines/routine_support.h"
#include "kolt/block/fbtypes.h"
#include "kolt/procs/qvstproc.h"
#include "kolt/procs/qvstreg.h"
#include "vante/exceptions.h"

namespace calc::routines {

namespace {

const char* const kModule = "QVSTMath//";

void Answer(long double r) {
  if (std::isnan(r)) throw vante::EZul(kFloatInvalidText);
  if (std::isinf(r)) throw vante::EZul(kFloatOverflowText);
  CurrentRoutineCall().SetFloatResult(r);
}

long double Arg() { return CurrentRoutineCall().Float(1); }

void Sqrt(platform::Cpu&) { Answer(std::sqrt(Arg())); }
void Pow(platform::Cpu&) { Answer(std::pow(Arg(), CurrentRoutineCall().Float(2))); }
void Exp(platform::Cpu&) { Answer(std::exp(Arg())); }
void Ln(platform::Cpu&) { Answer(std::log(Arg())); }
void Sin(platform::Cpu&) { Answer(std::sin(Arg())); }
void Tan(platform::Cpu&) { Answer(std::tan(Arg())); }
void ArcSin(platform::Cpu&) { Answer(std::asin(Arg())); }
void ArcTan(platform::Cpu&) { Answer(std::atan(Arg())); }

// Floats by value come first on the coprocessor's stack in the libraries of the middle level.
const kolt::TRefInfo kArg{11, "Arg", "Аргумент", 0, 0, 4, nullptr};
const kolt::TRefInfo kY{11, "Y", "Степень", 0, 0, 4, nullptr};
const kolt::TRefInfo kSqrt{11, "Sqrt", "Квадратный корень", 0, 0, 0, nullptr};
const kolt::TRefInfo kPow{11, "Pow", "Возведение числа X в степень Y", 0, 0, 0, nullptr};
const kolt::TRefInfo kExp{11, "Exp", "Экспонента", 0, 0, 0, nullptr};
const kolt::TRefInfo kLn{11, "Ln", "Логарифм", 0, 0, 0, nullptr};
const kolt::TRefInfo kSin{11, "Sin", "Синус", 0, 0, 0, nullptr};
const kolt::TRefInfo kTan{11, "Tan", "Тангенс", 0, 0, 0, nullptr};
const kolt::TRefInfo kArcSin{11, "ArcSin", "Арксинус", 0, 0, 0, nullptr};
const kolt::TRefInfo kArcTan{11, "ArcTan", "Арктангенс", 0, 0, 0, nullptr};

}  // namespace

void RegisterMathRoutines() {
  const struct {
    kolt::TSTProcExec exec;
    int number;
    const kolt::TRefInfo* self;
  } unary[] = {{Sqrt, 83, &kSqrt}, {Exp, 85, &kExp},       {Ln, 86, &kLn},        {Sin, 87, &kSin},
               {Tan, 88, &kTan},   {ArcSin, 89, &kArcSin}, {ArcTan, 90, &kArcTan}};
  for (const auto& r : unary) kolt::RegisterSTProc(r.exec, r.number);
  kolt::RegisterSTProc(Pow, 84);
  kolt::RegisterSTFunction(Sqrt, kModule, {&kSqrt, &kArg});
  kolt::RegisterSTFunction(Pow, kModule, {&kPow, &kArg, &kY});
  for (const auto& r : unary)
    if (r.number != 83) kolt::RegisterSTFunction(r.exec, kModule, {r.self, &kArg});
}

}  // namespace calc::routines
