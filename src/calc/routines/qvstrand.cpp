// The random library of the middle level: uniform and normally distributed numbers from the kernel's
// random source (routines 46, 47).
#include "calc/exec/routine_stubs.h"
#include "calc/routines/routine_support.h"
#include "kolt/block/fbtypes.h"
#include "kolt/procs/qvstproc.h"
#include "kolt/procs/qvstreg.h"
#include "kolt/time/random_source.h"

namespace calc::routines {

namespace {

const char* const kModule = "QVSTRand//";

void Rand(platform::Cpu&) { CurrentRoutineCall().SetFloatResult(kolt::RandomUniform()); }

// Mean plus StdDev times a normal sample; for example, mean 10, StdDev 2 and a sample of 0.5 give
// 11.
void RandG(platform::Cpu&) {
  RoutineCall& c = CurrentRoutineCall();
  c.SetFloatResult(c.Float(1) + c.Float(2) * kolt::RandomGaussian());
}

const kolt::TRefInfo kRand{11, "Rand", "Случайное число", 0, 0, 0, nullptr};
const kolt::TRefInfo kRandG{11, "RandG", "Случайное число с гаусовским распределением", 0, 0, 0, nullptr};
const kolt::TRefInfo kMean{11, "Mean", "Среднее", 0, 0, 4, nullptr};
const kolt::TRefInfo kStdDev{11, "StdDev", "Отклонение", 0, 0, 4, nullptr};

}  // namespace

// Rand takes no parameters; RandG takes the mean, then the deviation.
void RegisterRandomRoutines() {
  kolt::RegisterSTProc(Rand, 46);
  kolt::RegisterSTProc(RandG, 47);
  kolt::RegisterSTFunction(Rand, kModule, {&kRand});
  kolt::RegisterSTFunction(RandG, kModule, {&kRandG, &kMean, &kStdDev});
}

}  // namespace calc::routines
