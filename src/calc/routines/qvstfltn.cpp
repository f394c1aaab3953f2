// The Float library: a timer in hours (39), absolute values (40, 50), rounding (49) and a single built
// from two words (42).
#include <cfenv>
#include <cmath>
#include <cstdint>
#include <cstring>

#include "calc/exec/routine_stubs.h"
#include "calc/routines/routine_support.h"
#include "kolt/block/fbtypes.h"
#include "kolt/procs/qvstproc.h"
#include "kolt/procs/qvstreg.h"
#include "kolt/time/qvtimer.h"
#include "vante/exceptions.h"

namespace calc::routines {

namespace {

const char* const kModule = "QVSTFltn";
// The tick count per hour, that is 100 ticks per second. An elapsed count of 90000 ticks gives
// 0.25 hours.
constexpr long double kTicksPerHour = 360000;

void GetHTm(platform::Cpu&) {
  RoutineCall& c = CurrentRoutineCall();
  c.SetFloatResult(kolt::TimerElapsed(*static_cast<const kolt::TTickTimer*>(c.Ptr(1))) / kTicksPerHour);
}

void AbsD(platform::Cpu&) {
  RoutineCall& c = CurrentRoutineCall();
  // The comparison is strict: argument -3 with threshold 3 answers 0, and -3.5 with threshold 3
  // answers 1.
  c.SetResult(std::fabs(c.Float(1)) > c.Float(2) ? 1 : 0);
}

void Round(platform::Cpu&) {
  RoutineCall& c = CurrentRoutineCall();
  const long double v = c.Float(1);
  // Halves go to the even neighbour: the default rounding mode, which calculator code keeps.
  const long double r = std::nearbyint(v);
  // Examples: 2.5 rounds to 2, 3.5 to 4 and -2.5 to -2. NaN, or a result outside the 32-bit signed
  // range, throws ERangeError instead of wrapping.
  if (std::isnan(r) || r < -2147483648.0L || r > 2147483647.0L) throw vante::ERangeError();
  // The signed value is passed on as its 32-bit pattern.
  c.SetResult(uint32_t(int32_t(r)));
}

void Abs(platform::Cpu&) {
  RoutineCall& c = CurrentRoutineCall();
  c.SetFloatResult(std::fabs(c.Float(1)));
}

void WordToReal(platform::Cpu&) {
  RoutineCall& c = CurrentRoutineCall();
  // HWord fills the upper 16 bits and LWord the lower 16. The word is then read as an IEEE single,
  // so 0x3F80 and 0x0000 give 1.0.
  const uint32_t bits =
      uint32_t(*static_cast<const uint16_t*>(c.Ptr(1))) << 16 | *static_cast<const uint16_t*>(c.Ptr(2));
  float f;
  std::memcpy(&f, &bits, 4);
  c.SetFloatResult(f);
}

const kolt::TRefInfo kGetHTm{11, "GetHTm", "Время от старта таймера в часах", 0, 0, 0, nullptr};
const kolt::TRefInfo kTmr{10, "Tmr", "Таймер", 0, 0, 0, nullptr};
const kolt::TRefInfo kAbsD{6, "AbsD", "Abs и сравнение в одном флаконе", 0, 0, 0, nullptr};
const kolt::TRefInfo kArg{11, "Arg", "Аргумент", 0, 0, 1, nullptr};
const kolt::TRefInfo kDA{11, "DA", "Порог", 0, 0, 1, nullptr};
const kolt::TRefInfo kRound{9, "Round", "Вещественное в целое с округлением", 0, 0, 0, nullptr};
const kolt::TRefInfo kAbs{11, "Abs", "Абсолютное значение (модуль)", 0, 0, 0, nullptr};
const kolt::TRefInfo kWordToReal{11, "Word_To_Real", "Преобразование слов в вещественное число", 0, 0,
                                 0,  nullptr};
const kolt::TRefInfo kHWord{8, "HWord", "Старшее слово", 0, 0, 0, nullptr};
const kolt::TRefInfo kLWord{8, "LWord", "Младшее слово", 0, 0, 0, nullptr};

}  // namespace

// Routine numbers 39, 40, 49, 50 and 42. Each list names the routine first, then its arguments in
// order.
void RegisterFloatRoutines() {
  kolt::RegisterSTProc(GetHTm, 39);
  kolt::RegisterSTProc(AbsD, 40);
  kolt::RegisterSTProc(Round, 49);
  kolt::RegisterSTProc(Abs, 50);
  kolt::RegisterSTProc(WordToReal, 42);
  kolt::RegisterSTFunction(GetHTm, kModule, {&kGetHTm, &kTmr});
  kolt::RegisterSTFunction(AbsD, kModule, {&kAbsD, &kArg, &kDA});
  kolt::RegisterSTFunction(Round, kModule, {&kRound, &kArg});
  kolt::RegisterSTFunction(Abs, kModule, {&kAbs, &kArg});
  kolt::RegisterSTFunction(WordToReal, kModule, {&kWordToReal, &kHWord, &kLWord});
}

}  // namespace calc::routines
