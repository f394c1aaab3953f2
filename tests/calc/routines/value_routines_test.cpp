// The libraries of values, run from calculator text compiled by the project compiler on both paths:
// timers, random numbers, Float and math functions, strings, Float vectors and formatting.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <limits>
#include <string>

#include "calc/exec/exec.h"
#include "calc/routine_project.h"
#include "kolt/block/fbstring.h"
#include "kolt/manualtime.h"
#include "kolt/time/qvtimer.h"
#include "kolt/time/random_source.h"
#include "vante/codepage.h"

namespace calc::testing {
namespace {

using kolt_rec::ManualTime;

// Each test of the timer fixture below runs twice, once per execution path, and Native() tells
// which path the current run is on.
class Timers : public RoutineTest {};
KEST_ON_BOTH_PATHS(Timers);

// B.Mode picks the operation, then the timer is read three ways.
const char* const kTimerText =
    "CASE B.Mode OF [1: StartTimer(B.IntVal); 2: StopTimer(B.IntVal); 3: ClearTimer(B.IntVal)]; "
    "B.Bits := GetTimer(B.IntVal); B.BoolVal := IsTimerStarted(B.IntVal); B.RealVal := GetHTm(B.IntVal)";

TEST_P(Timers, StartReadStopClearAndAcrossTheWrap) {
  ManualTime::Install(46000.0);
  // Clearing fbOnlySU makes the program compile for the lower level as well, so the Code16 check
  // below has code to find.
  program->Flags &= uint16_t(~kolt::fbOnlySU);
  ASSERT_EQ(Compile(program, kTimerText), "");
  EXPECT_EQ(program->Calc.RunsNatively(), Native());
  EXPECT_NE(program->Calc.Code16.Size, 0) << "the timer library serves the lower level too";
  // Each step sets the operation, moves the manual clock on by the given ticks, then reruns the
  // compiled text. Mode 0 matches no CASE branch and only reads. Trace: start; +150 reads 150;
  // stop after +50 more reads 200; a further +1000 still reads 200.
  auto step = [&](int mode, uint32_t ticks) {
    bank->Mode = uint8_t(mode);
    ManualTime::Advance(ticks);
    Again();
  };
  step(0, 0);
  EXPECT_EQ(bank->Bits, 0) << "never started";
  EXPECT_EQ(bank->BoolVal, 0);
  step(1, 0);
  EXPECT_EQ(bank->BoolVal, 1);
  step(0, 150);
  EXPECT_EQ(bank->Bits, 150);
  step(2, 50);
  EXPECT_EQ(bank->Bits, 200) << "stopped: the ticks it ran";
  EXPECT_EQ(bank->BoolVal, 0);
  step(0, 1000);
  EXPECT_EQ(bank->Bits, 200) << "kept";
  step(3, 0);
  // After ClearTimer, B.IntVal, which names the timer for every call, reads 0.
  EXPECT_EQ(bank->IntVal, 0);
  // Across the 31-bit wrap of the tick counter.
  ManualTime::tick = kolt::kTickMask - 20;
  // Started 20 ticks below the mask and read 70 ticks later, the raw counter has wrapped past
  // zero, yet the elapsed count still comes out as 70.
  step(1, 0);
  step(0, 70);
  EXPECT_EQ(bank->Bits, 70);
  // 360,000 ticks are an hour.
  step(3, 0);
  step(1, 0);
  step(2, 360000);
  // GetHTm gives the stopped timer's run time in hours as a real.
  EXPECT_FLOAT_EQ(bank->RealVal, 1.0f);
  // No message may have been shown during the whole sequence.
  EXPECT_TRUE(shown.empty());
}

class FloatRoutines : public RoutineTest {};
KEST_ON_BOTH_PATHS(FloatRoutines);

TEST_P(FloatRoutines, RoundTiesToEvenAndRefusesWhatDoesNotFit) {
  ASSERT_EQ(Compile(program, "B.Bits := Round(B.RealVal)"), "");
  const struct {
    float in;
    int32_t out;
  } cases[] = {{0.5f, 0}, {1.5f, 2}, {2.5f, 2}, {-2.5f, -2}, {-0.4f, 0}, {1234.6f, 1235}};
  for (const auto& c : cases) {
    bank->RealVal = c.in;
    // Preset so that a run which never wrote Bits fails the check.
    bank->Bits = 99;
    Again();
    EXPECT_EQ(bank->Bits, c.out) << c.in;
  }
  // 2147483648 is 2^31, one past the largest int32, and NaN has no integer value, so both must
  // stop the calculator with a range error.
  for (float bad : {2147483648.0f, std::numeric_limits<float>::quiet_NaN()}) {
    // Compiled afresh for each bad value, so each stop comes from its own run.
    ASSERT_EQ(Compile(program, "B.Bits := Round(B.RealVal)"), "");
    bank->RealVal = bad;
    Again();
    ExpectStopped("Range check error");
  }
}

TEST_P(FloatRoutines, AbsAbsDAndWordsToReal) {
  ASSERT_EQ(Compile(program,
                    "B.BoolVal := AbsD(B.RealVal, 2.5); B.Setp := Abs(B.RealVal); "
                    "B.SuDesign := Word_To_Real(B.WordVal, Low.WordVal)"),
            "");
  bank->RealVal = -3;
  bank->WordVal = 0x3F80;
  low->WordVal = 0;
  Again();
  // AbsD compares |B.RealVal| with the threshold: |-3| = 3 is above 2.5.
  EXPECT_EQ(bank->BoolVal, 1);
  EXPECT_EQ(bank->Setp, 3.0f);
  // Word_To_Real takes the high half first: 0x3F80 over a zero low half is the IEEE single 1.0.
  EXPECT_EQ(bank->SuDesign, 1.0f);
  bank->RealVal = 2.5f;
  Again();
  EXPECT_EQ(bank->BoolVal, 0) << "not above the threshold";
  EXPECT_TRUE(shown.empty());
}

TEST_P(FloatRoutines, MathResultsAndTheirFaults) {
  ASSERT_EQ(Compile(program,
                    "B.Setp := Sqrt(B.RealVal) + Pow(2, 3) + Ln(Exp(1)) + ArcTan(Tan(0)) + "
                    "ArcSin(Sin(0))"),
            "");
  bank->RealVal = 16;
  Again();
  // Sqrt(16) = 4, Pow(2, 3) = 8, Ln(Exp(1)) = 1 and both inverse trigonometric terms are 0, so the
  // sum is 13.
  EXPECT_FLOAT_EQ(bank->Setp, 4 + 8 + 1);
  bank->RealVal = -1;
  Again();
  // The square root of -1 is an invalid operation.
  ExpectStopped(kFloatInvalidText);
  // With B.RealVal at -1, Exp is in range and the run succeeds. Exp(100000) then overflows single
  // precision.
  ASSERT_EQ(Run("B.Setp := Exp(B.RealVal)"), "");
  bank->RealVal = 100000;
  ASSERT_EQ(Run("B.Setp := Exp(B.RealVal)"), "");
  ExpectStopped(kFloatOverflowText);
}

TEST_P(FloatRoutines, RandomNumbersFollowTheKernelSource) {
  // Two draws are taken straight from the kernel source with seed 7. The seed is then reset, so
  // the calculator's Rand and RandG must yield the same two values in the same order, with
  // RandG(10, 2) giving 10 + 2 * g.
  kolt::SeedRandom(7);
  const double u = kolt::RandomUniform();
  const double g = kolt::RandomGaussian();
  kolt::SeedRandom(7);
  ASSERT_EQ(Run("B.Setp := Rand(); B.SuDesign := RandG(10, 2)"), "");
  EXPECT_EQ(bank->Setp, float(u));
  EXPECT_EQ(bank->SuDesign, float(10 + 2 * g));
}

class StringRoutines : public RoutineTest {};
KEST_ON_BOTH_PATHS(StringRoutines);

// Block strings are held in Windows-1251, and converting back to UTF-8 lets the expectations be
// plain literals.
std::string Text(uint32_t h) { return vante::Cp1251ToUtf8(kolt::StrView(h)); }

TEST_P(StringRoutines, CodesFromAVectorStopAtTheFirstOutOfRange) {
  auto* iv = static_cast<TTestVector*>(a1->FBAt(5));
  // 300 does not fit a character code, so conversion ends there and 67 is never reached: the text
  // is "AB", length 2.
  const int16_t codes[] = {65, 66, 300, 67};
  iv->Resize(4);
  for (int i = 1; i <= 4; ++i) *static_cast<int16_t*>(iv->ElemAddr(i)) = codes[i - 1];
  // Swap exchanges the two bytes of a word: $1234 becomes $3412.
  ASSERT_EQ(Run("IntVectToStr(IV, B.StrVal); B.Bits := Length(B.StrVal); B.IntVal := Swap($1234)"), "");
  EXPECT_EQ(Text(bank->StrVal), "AB");
  EXPECT_EQ(bank->Bits, 2);
  EXPECT_EQ(bank->IntVal, 0x3412);
}

TEST_P(StringRoutines, SetLengthGrowsWithBlanksEmptiesAndRefusesTooLong) {
  ASSERT_EQ(Compile(program, "SetLength(B.StrVal, B.Bits)"), "");
  const struct {
    int32_t len;
    const char* out;
  } cases[] = {{-1, ""}, {3, "abc"}, {5, "abc  "}, {2, "ab"}, {0, ""}};
  for (const auto& c : cases) {
    kolt::StrSet(bank->StrVal, "abc");
    bank->Bits = c.len;
    Again();
    EXPECT_EQ(Text(bank->StrVal), c.out) << c.len;
  }
  // 20000 is beyond the length a block string may have.
  bank->Bits = 20000;
  Again();
  ExpectStopped("Range check error");
}

TEST_P(StringRoutines, CompareByAlphabetThenByCase) {
  ASSERT_EQ(Compile(program, "B.Bits := StrCompare(B.StrVal, A2.B2.StrVal, B.BoolVal)"), "");
  const struct {
    const char *a, *b;
    bool useCase;
    int sign;
  } cases[] = {
      {"ёж", "Еж", false, 1},   {"ёж", "Еж", true, 1},   {"еж", "Ёж", false, -1},  {"abc", "ABC", false, 0},
      {"abc", "ABC", true, -1}, {"ABC", "abc", true, 1}, {"abc", "abd", true, -1}, {"", "", true, 0},
  };
  // Letters compare by alphabet first, with ё after е, so "ёж" > "Еж" and "еж" < "Ёж" whatever the
  // case flag. Only when the alphabet ties does case decide: with the flag off "abc" equals "ABC",
  // with it on a lowercase letter ranks below its capital.
  for (const auto& c : cases) {
    kolt::StrSet(bank->StrVal, vante::Utf8ToCp1251(c.a));
    kolt::StrSet(bank2->StrVal, vante::Utf8ToCp1251(c.b));
    bank->BoolVal = c.useCase;
    Again();
    EXPECT_EQ(bank->Bits, c.sign) << c.a << " " << c.b << " " << c.useCase;
  }
  kolt::StrClear(bank2->StrVal);
}

// PutWord through a character of one of two copies of a text changes that copy only.
TEST_P(StringRoutines, WordsAtACharacter) {
  kolt::StrSet(bank2->StrVal, "abcd");
  // PutWord stores $4443 low byte first, so 'C' lands at character 2 and 'D' at 3, giving "aCDd".
  // GetWord at character 1 reads 'a' (0x61) as the low byte and 'C' (0x43) as the high byte,
  // giving 0x4361.
  ASSERT_EQ(Run("B.StrVal := A2.B2.StrVal; PutWord(B.StrVal[2], $4443); B.Bits := GetWord(B.StrVal[1])"), "");
  EXPECT_EQ(Text(bank->StrVal), "aCDd");
  EXPECT_EQ(Text(bank2->StrVal), "abcd") << "the other copy is unchanged";
  EXPECT_EQ(bank->Bits, 0x4361);
  // At the last character the second byte is the body's terminator: it lies in block memory.
  ASSERT_EQ(Run("B.Bits := GetWord(B.StrVal[4])"), "");
  EXPECT_EQ(bank->Bits, 'd');
  kolt::StrClear(bank2->StrVal);
}

class VectorRoutines : public RoutineTest {};
KEST_ON_BOTH_PATHS(VectorRoutines);

TEST_P(VectorRoutines, SlinpOverATable) {
  // Abscissae are in FV {1, 2, 2, 4} and ordinates in A2.Ord {10, 20, 30, 50}.
  SetFloats(fv, {1, 2, 2, 4});
  auto* b = static_cast<TTestVector*>(AddBlock(a2, 2, "Ord", kolt::catVector, kFloatVectorSub));
  SetFloats(b, {10, 20, 30, 50});
  ASSERT_EQ(Compile(program, "B.Setp := Slinp(B.RealVal, FV, A2.Ord)"), "");
  const struct {
    float x, y;
  } cases[] = {
      {0, 10}, {std::numeric_limits<float>::quiet_NaN(), 10}, {9, 50}, {1.5f, 15}, {2, 20}, {3, 40}, {1, 10},
      {4, 50}};
  // Below the first abscissa, or at NaN, the result is the first ordinate 10, and beyond the last
  // it is 50. 1.5 lies halfway between (1, 10) and (2, 20), giving 15. At the repeated abscissa 2
  // the first point, 20, wins. 3 lies halfway between (2, 30) and (4, 50), giving 40.
  for (const auto& c : cases) {
    bank->RealVal = c.x;
    Again();
    EXPECT_FLOAT_EQ(bank->Setp, c.y) << c.x;
  }
  // Abscissae that give no segment.
  SetFloats(fv, {1, std::numeric_limits<float>::quiet_NaN(), 5, 6});
  bank->RealVal = 3;
  Again();
  // With a NaN among the abscissae there is no segment for 3 to fall in, and the stop message
  // names Slinp.
  ExpectStopped("Slinp");
}

TEST_P(VectorRoutines, ArithmeticInSinglePrecision) {
  auto* c = static_cast<TTestVector*>(AddBlock(a2, 2, "C", kolt::catVector, kFloatVectorSub));
  c->Resize(3);
  SetFloats(fv, {1e8f, 1, -1e8f});
  // Adv writes FV + FV into A2.C, then Msv overwrites A2.C with 0.5 * FV, so C[1] = 0.5 * 1e8 =
  // 5e7.
  ASSERT_EQ(Run("B.Setp := Sum(FV); Adv(FV, FV, A2.C); B.RealVal := Sum(A2.C); Msv(0.5, FV, A2.C); "
                "B.SuDesign := Sum(A2.C)"),
            "");
  EXPECT_EQ(bank->Setp, 0.0f) << "1 is lost beside 1e8 in single precision";
  EXPECT_EQ(FloatAt(c, 1), 5e7f);
  // Sbv writes FV - FV into A2.C, and Clm zeroes FV itself.
  ASSERT_EQ(Run("Sbv(FV, FV, A2.C); Clm(FV)"), "");
  EXPECT_EQ(FloatAt(c, 2), 0.0f);
  EXPECT_EQ(FloatAt(fv, 1), 0.0f);
  EXPECT_TRUE(shown.empty());
}

TEST_P(VectorRoutines, AVectorThatShrankStopsTheCalculator) {
  auto* c = static_cast<TTestVector*>(AddBlock(a2, 2, "C", kolt::catVector, kFloatVectorSub));
  c->Resize(3);
  ASSERT_EQ(Compile(program, "Adv(FV, FV, A2.C)"), "");
  // Shrinking after compilation gets past the compile-time element-count check, so only the
  // run-time index check can catch the mismatch.
  c->Resize(1);
  Again();
  ExpectStopped("индекс вне диапазона");
}

class FormatRoutines : public RoutineTest {};
KEST_ON_BOTH_PATHS(FormatRoutines);

TEST_P(FormatRoutines, IntegersFloatsAndTheirErrors) {
  ASSERT_EQ(Compile(program, "B.StrVal := FormatInt(B.Bits, A2.B2.StrVal)"), "");
  const struct {
    int32_t v;
    const char *format, *out;
  } ints[] = {{-5, "%4d|", "  -5|"},    {-5, "%-4d|", "-5  |"}, {255, "%x", "FF"},
              {-1, "%u", "4294967295"}, {7, "%.3d%%", "007%"},  {3, "%0:d-%0:d", "3-3"}};
  // %x prints upper case, %u reads -1 as 4294967295, %.3d pads the digits to 3, %% is a literal
  // percent and %0:d reuses argument 0.
  for (const auto& c : ints) {
    bank->Bits = c.v;
    kolt::StrSet(bank2->StrVal, c.format);
    Again();
    EXPECT_EQ(Text(bank->StrVal), c.out) << c.format;
  }
  const struct {
    const char *format, *message;
  } errors[] = {{"%s", "Неверный формат '%s' или аргумент не того типа"},
                {"%1:d", "Нет аргумента для формата '%1:d'"},
                {"%300d", "Неверный формат '%300d' или аргумент не того типа"}};
  // %s does not fit an integer argument, %1:d asks for a second argument FormatInt does not pass,
  // and a width of 300 is refused.
  for (const auto& e : errors) {
    ASSERT_EQ(Compile(program, "B.StrVal := FormatInt(B.Bits, A2.B2.StrVal)"), "");
    kolt::StrSet(bank2->StrVal, e.format);
    Again();
    ExpectStopped(e.message);
  }
  ASSERT_EQ(Compile(program, "B.StrVal := FormatFlt(B.RealVal, A2.B2.StrVal)"), "");
  const struct {
    float v;
    const char *format, *out;
  } floats[] = {{1234.5f, "%n", "1 234.50"},
                {2.5f, "%.0f", "2"},
                {3.5f, "%.0f", "4"},
                {1234.5f, "%e", "1.23450000000000E+003"},
                {0.125f, "%.2f", "0.12"},
                {1234.5f, "%g", "1234.5"},
                {1e20f, "%g", "1.00000002004088E+020"},
                {-1234567.0f, "%.1m", "-1 234 567.0"},
                {1.5f, "%8.3f|", "   1.500|"}};
  // %n groups thousands with a space and keeps two decimals. %.0f and %.2f round exact ties to
  // even: 2.5 to 2, 3.5 to 4, 0.125 to 0.12. %e prints 15 significant digits with a three-digit
  // exponent. %g of 1e20f shows the float's exact value carried to 15 digits.
  for (const auto& c : floats) {
    bank->RealVal = c.v;
    kolt::StrSet(bank2->StrVal, c.format);
    Again();
    EXPECT_EQ(Text(bank->StrVal), c.out) << c.format;
  }
  kolt::StrClear(bank2->StrVal);
}

TEST_P(FormatRoutines, ABlocksOwnFieldsAreTheArguments) {
  ASSERT_EQ(Compile(program, "B.StrVal := FormatFB(A2.B2, A2.B2.StrVal)"), "");
  bank2->BoolVal = 1;
  bank2->Mode = 2;
  bank2->SmallVal = -3;
  bank2->RealVal = 0.5f;
  // The arguments are the block's fields from field 1 on. %0:s rereads field 1 as the text True,
  // and the next plain %d resumes at field 2. %.2s takes the first two characters of this very
  // format text, and %p prints field 8 as a zero pointer.
  kolt::StrSet(bank2->StrVal, "%d %0:s %d %d %d %d %.1f [%.2s] %p");
  Again();
  EXPECT_EQ(Text(bank->StrVal), "1 True 2 0 -3 0 0.5 [%d] 00000000") << "fields 1-8";
  // More specifiers than fields: the entries past them are empty pointers.
  kolt::StrSet(bank2->StrVal, "%14:d %15:d");
  Again();
  ExpectStopped("Неверный формат '%14:d %15:d' или аргумент не того типа");
  kolt::StrClear(bank2->StrVal);
}

}  // namespace
}  // namespace calc::testing
