// The vector library: Float vectors cleared, added, subtracted, scaled and summed, and piecewise-linear
// interpolation over two of them (routines 16-20, 48). Every vector is checked again when the routine
// runs: its elements must still be Floats, as many as the first vector's.
#include <cmath>
#include <cstdint>

#include "calc/exec/routine_stubs.h"
#include "calc/routines/routine_support.h"
#include "kolt/block/fbtypes.h"
#include "kolt/block/qvfbprvc.h"
#include "kolt/procs/qvstproc.h"
#include "kolt/procs/qvstreg.h"
#include "platform/blockmem.h"
#include "vante/exceptions.h"

namespace calc::routines {

namespace {

const char* const kModule = "QVSTFVct";

// A view over a vector's guest storage. operator[] does no bounds check, so callers loop only up
// to n.
struct Floats {
  float* at;
  int n;
  float& operator[](int i) const { return at[i]; }
};

// Storage holds a guest address, which FromGuest turns into a host pointer. A count of 0 is used
// for a first vector; later vectors pass the first vector's count, so VectorArg can hold them to
// the same length.
Floats Vector(int arg, int count = 0) {
  kolt::TFBPrimVect* v = VectorArg(arg, kolt::dtReal, count);
  return {static_cast<float*>(platform::FromGuest(v->Storage)), v->ElemCount()};
}

// The first vector of a signature must hold Floats. Later vectors go through CheckFurtherVector,
// which gets no element type here.
bool CheckFirst(uint32_t ref, std::string& message) { return CheckFirstVector(ref, message, kolt::dtReal); }
bool CheckFurther(uint32_t ref, std::string& message) { return CheckFurtherVector(ref, message); }

void Clm(platform::Cpu&) {
  const Floats v = Vector(1);
  for (int i = 0; i < v.n; ++i) v[i] = 0;
}

// Arguments 1 and 2 are the inputs and argument 3 the result. Each index is read before it is
// written, so a result vector that is also an input still gets element-wise values.
template <class Op>
void Combine(Op op) {
  const Floats a = Vector(1);
  const Floats b = Vector(2, a.n);
  const Floats r = Vector(3, a.n);
  for (int i = 0; i < a.n; ++i) r[i] = op(a[i], b[i]);
}

void Adv(platform::Cpu&) {
  Combine([](float x, float y) { return x + y; });
}
void Sbv(platform::Cpu&) {
  Combine([](float x, float y) { return x - y; });
}

// The multiplier comes first and is narrowed to float before use. The vector is argument 2 and the
// result argument 3.
void Msv(platform::Cpu&) {
  RoutineCall& c = CurrentRoutineCall();
  const float k = float(c.Float(1));
  const Floats a = Vector(2);
  const Floats r = Vector(3, a.n);
  for (int i = 0; i < a.n; ++i) r[i] = k * a[i];
}

void Sum(platform::Cpu&) {
  const Floats v = Vector(1);
  float s = 0;  // single precision, in element order
  for (int i = 0; i < v.n; ++i) s += v[i];
  CurrentRoutineCall().SetFloatResult(s);
}

// Below the first abscissa the result is b[0], and at or above the last it is b[n-1]. Between them
// the result comes from the first segment that holds x, computed in long double. For example, with
// a={0,10}, b={0,100} and x=2.5, the result is 0+2.5*100/10=25.
void Slinp(platform::Cpu&) {
  RoutineCall& c = CurrentRoutineCall();
  const long double x = c.Float(1);
  const Floats a = Vector(2);
  const Floats b = Vector(3, a.n);
  const int n = a.n;
  if (!(x > a[0])) {  // below the table, or unordered with its first abscissa
    c.SetFloatResult(b[0]);
    return;
  }
  // At or above the last abscissa the result is clamped to the last ordinate.
  if (x >= a[n - 1]) {
    c.SetFloatResult(b[n - 1]);
    return;
  }
  // Segments with equal ends are skipped, so the division never has a zero denominator.
  for (int j = 0; j + 1 < n; ++j) {
    if (a[j] != a[j + 1] && a[j] < x && x <= a[j + 1]) {
      c.SetFloatResult(b[j] + (x - a[j]) * ((long double)b[j + 1] - b[j]) / ((long double)a[j + 1] - a[j]));
      return;
    }
  }
  // Reached when no segment has a[j] < x <= a[j+1]. For example, abscissas {0,5,3,10} with x=7
  // match no segment and end here.
  throw vante::EZul("Slinp: абсциссы не возрастают, отрезок не найден");
}

// Every signature puts FltVect1 first, so the type check runs on that vector and the length check
// on the ones after it.
const kolt::TRefInfo kFltVect1{1, "FltVect1", "Вектор вещественных", kolt::catVector, 0, 0, CheckFirst};
const kolt::TRefInfo kFltVectN{1, "FltVectN", "Вектор вещественных", kolt::catVector, 0, 0, CheckFurther};
const kolt::TRefInfo kR{11, "R", "Множитель", 0, 0, 1, nullptr};
const kolt::TRefInfo kX{11, "X", "Аргумент", 0, 0, 1, nullptr};
const kolt::TRefInfo kClm{0, "Clm", "Очистка вектора", 0, 0, 0, nullptr};
const kolt::TRefInfo kAdv{0, "Adv", "Сложение векторов", 0, 0, 0, nullptr};
const kolt::TRefInfo kSbv{0, "Sbv", "Вычитание векторов", 0, 0, 0, nullptr};
const kolt::TRefInfo kMsv{0, "Msv", "Произведение вектора на число", 0, 0, 0, nullptr};
const kolt::TRefInfo kSum{11, "Sum", "Сумма вектора", 0, 0, 0, nullptr};
const kolt::TRefInfo kSlinp{11, "Slinp", "Кусочно-линейная интерполяция", 0, 0, 0, nullptr};

}  // namespace

// In Adv and Sbv the parameter order is first input, second input, result; Msv and Slinp take
// their number before the vectors.
void RegisterVectorRoutines() {
  kolt::RegisterSTProc(Clm, 16);
  kolt::RegisterSTProc(Adv, 17);
  kolt::RegisterSTProc(Sbv, 18);
  kolt::RegisterSTProc(Msv, 19);
  kolt::RegisterSTProc(Sum, 20);
  kolt::RegisterSTProc(Slinp, 48);
  kolt::RegisterSTFunction(Clm, kModule, {&kClm, &kFltVect1});
  kolt::RegisterSTFunction(Adv, kModule, {&kAdv, &kFltVect1, &kFltVectN, &kFltVectN});
  kolt::RegisterSTFunction(Sbv, kModule, {&kSbv, &kFltVect1, &kFltVectN, &kFltVectN});
  kolt::RegisterSTFunction(Msv, kModule, {&kMsv, &kR, &kFltVect1, &kFltVectN});
  kolt::RegisterSTFunction(Sum, kModule, {&kSum, &kFltVect1});
  kolt::RegisterSTFunction(Slinp, kModule, {&kSlinp, &kX, &kFltVect1, &kFltVectN});
}

}  // namespace calc::routines
