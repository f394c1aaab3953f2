// Random programs, each run natively and in the emulated CPU from the same fields: every field after
// the run, and the fault with its place in the image, must be the same bit for bit.
#include <gtest/gtest.h>

#include <chrono>
#include <cstring>
#include <random>
#include <string>
#include <vector>

#include "calc/codegen/codegen386.h"
#include "calc/exec/native_exec.h"
#include "calc/exec_fixture.h"
#include "calc/front/calc.h"
#include "calc/front/program_text.h"
#include "calc/front/qvcomp.h"
#include "kolt/block/fberror.h"
#include "kolt/block/fbstring.h"
#include "platform/blockmem.h"
#include "platform/runwatch.h"

namespace calc::testing {
namespace {

// A generator of programs over a b (Boolean), x y (Long), f g h (Float), i j k (Int), s t (String),
// with the test routines Scale, Half and Rep.
class ProgramGen {
public:
  // The same start value always yields the same sequence of programs.
  explicit ProgramGen(uint32_t start) : rnd_(start) {}

  // One to five top-level statements, joined by "; ".
  std::string Program() {
    std::string out;
    const int n = Pick(1, 5);
    for (int i = 0; i < n; ++i) out += (i ? "; " : "") + Stmt(0);
    return out;
  }

private:
  // Both bounds are inclusive.
  int Pick(int lo, int hi) { return std::uniform_int_distribution<int>(lo, hi)(rnd_); }
  template <size_t N>
  const char* One(const char* const (&names)[N]) {
    return names[Pick(0, int(N) - 1)];
  }

  // Operands are parenthesised and literals non-negative (negation is 0 - e): the language's unary
  // minus and its mixed comparisons are the front end's tests, not this one's.
  std::string IntExpr(int d) {
    // Past depth 2 only a literal or a variable is picked, which bounds the recursion. DIV and MOD
    // by a zero operand let programs fault.
    static const char* const vars[] = {"x", "y", "i", "j", "k"};
    static const char* const ops[] = {" + ", " - ", " * ", " DIV ", " MOD ", " AND ", " OR ", " XOR "};
    switch (d > 2 ? Pick(0, 1) : Pick(0, 5)) {
      case 0: return std::to_string(Pick(0, 40));
      case 1: return One(vars);
      // Indexes 1 to 4, while Arrange gives s three or four characters, so s[4] can read past the
      // text.
      case 2: return "s[" + std::to_string(Pick(1, 4)) + "]";
      case 3: return "(0 - " + IntExpr(d + 1) + ")";
      case 4: return "((" + BoolExpr(d + 1) + ") ? " + IntExpr(d + 1) + " : " + IntExpr(d + 1) + ")";
      default: return "(" + IntExpr(d + 1) + One(ops) + IntExpr(d + 1) + ")";
    }
  }

  std::string FloatExpr(int d) {
    static const char* const vars[] = {"f", "g", "h"};
    // With 1e30 among Arrange's values, products such as g * g can overflow the Float range.
    static const char* const lits[] = {"1.5", "0.25", "3e5", "0.1", "2.0", "1e-3"};
    static const char* const ops[] = {" + ", " - ", " * ", " / "};
    switch (d > 2 ? Pick(0, 1) : Pick(0, 5)) {
      case 0: return One(lits);
      case 1: return One(vars);
      case 2: return "(" + std::string(One(vars)) + " + " + IntExpr(d + 1) + ")";
      case 3: return "Scale(" + FloatExpr(d + 1) + ", " + IntExpr(d + 1) + ")";
      case 4: return "Half(" + FloatExpr(d + 1) + ", " + IntExpr(d + 1) + ")";
      default: return "(" + FloatExpr(d + 1) + One(ops) + FloatExpr(d + 1) + ")";
    }
  }

  std::string BoolExpr(int d) {
    static const char* const cmps[] = {" < ", " > ", " = ", " <> ", " <= ", " >= "};
    switch (d > 2 ? Pick(0, 1) : Pick(0, 5)) {
      case 0: return Pick(0, 1) ? "a" : "b";
      // A bit of a Long field, 0 to 31.
      case 1: return std::string(Pick(0, 1) ? "x" : "y") + "[" + std::to_string(Pick(0, 31)) + "]";
      case 2: return "(" + IntExpr(d + 1) + One(cmps) + IntExpr(d + 1) + ")";
      case 3: return "(" + std::string(Pick(0, 1) ? "f" : "g") + One(cmps) + FloatExpr(d + 1) + ")";
      case 4: return "NOT (" + BoolExpr(d + 1) + ")";
      default: return "(" + BoolExpr(d + 1) + (Pick(0, 1) ? " AND " : " OR ") + BoolExpr(d + 1) + ")";
    }
  }

  // Strings never nest, so this takes no depth.
  std::string StrExpr() {
    static const char* const lits[] = {"'ab'", "'Печь'", "''", "'z'"};
    switch (Pick(0, 3)) {
      case 0: return One(lits);
      case 1: return Pick(0, 1) ? "s" : "t";
      case 2: return "Rep(t, " + std::to_string(Pick(0, 2)) + ")";
      default: return std::string(Pick(0, 1) ? "s" : "t") + " + " + One(lits);
    }
  }

  // Past depth 1 only the six plain assignments (cases 0 to 5) are drawn. Inside a FOR the pick
  // stops at 7, so loops never nest. Since ints leaves out k, no body ever assigns the loop
  // variable.
  std::string Stmt(int d, bool inFor = false) {
    static const char* const ints[] = {"x", "y", "i", "j"};
    static const char* const floats[] = {"f", "g", "h"};
    switch (d > 1 ? Pick(0, 5) : Pick(0, inFor ? 7 : 8)) {
      case 0: return std::string(One(ints)) + " := " + IntExpr(0);
      case 1: return std::string(One(floats)) + " := " + FloatExpr(0);
      case 2: return std::string(Pick(0, 1) ? "a" : "b") + " := " + BoolExpr(0);
      case 3: return Pick(0, 1) ? "t := " + StrExpr() : "s := s + " + StrExpr();
      case 4: return "x[" + std::to_string(Pick(0, 31)) + "] := " + BoolExpr(1);
      // Stores a character code from 65 to 90 at index 1 to 3.
      case 5: return "s[" + std::to_string(Pick(1, 3)) + "] := " + std::to_string(Pick(65, 90));
      case 6:
        return "IF " + BoolExpr(0) + " THEN [" + Stmt(d + 1, inFor) + "; " + Stmt(d + 1, inFor) + "]" +
               (Pick(0, 1) ? " ELSE " + Stmt(d + 1, inFor) : "");
      case 7:
        return "CASE " + IntExpr(1) + " OF [" + std::to_string(Pick(0, 3)) + ": " + Stmt(d + 1, inFor) +
               "; <" + std::to_string(Pick(0, 5)) + ": " + Stmt(d + 1, inFor) + "; ELSE " +
               Stmt(d + 1, inFor) + "]";
      // The upper bound is at most 6, so every loop is short.
      default: return "FOR k := 1 TO " + std::to_string(Pick(0, 6)) + " DO [" + Stmt(d + 1, true) + "]";
    }
  }

  std::mt19937 rnd_;
};

class Differential : public ExecTest {
protected:
  // Parameter numbers of the fields a program may touch.
  static constexpr int kA = 1, kB = 2, kX = 3, kY = 4, kF = 5, kG = 6, kI = 7, kJ = 8, kS = 9, kK = 18,
                       kT = 29, kH = 30;

  // The values come only from rnd, so two generators seeded alike give both runs the same starting
  // fields. Booleans set just the first byte of their cell.
  void Arrange(std::mt19937& rnd) {
    auto pick = [&](int lo, int hi) { return std::uniform_int_distribution<int>(lo, hi)(rnd); };
    static const float floats[] = {0.0f, 1.0f, -2.5f, 1e30f, 3.25e-3f, 7.0f};
    for (int p : {kA, kB}) *static_cast<uint8_t*>(Field(p)) = uint8_t(pick(0, 1));
    for (int p : {kX, kY}) L(p) = pick(-1000, 1000);
    for (int p : {kI, kJ, kK}) I(p) = int16_t(pick(-30, 30));
    for (int p : {kF, kG, kH}) F(p) = floats[pick(0, 5)];
    kolt::StrSet(S(kS), pick(0, 1) ? "abcd" : "abc");
    kolt::StrSet(S(kT), pick(0, 1) ? "xy" : "");
  }

  // Every field's bytes, strings by their text.
  std::vector<std::string> Snapshot() {
    // Each non-string cell is taken as 8 raw bytes whatever its width. Strings are compared by
    // text, so the comparison does not depend on where each run's texts were allocated.
    std::vector<std::string> out;
    for (int p : {kA, kB, kX, kY, kF, kG, kI, kJ, kK, kH})
      out.emplace_back(static_cast<const char*>(Field(p)), 8);
    for (int p : {kS, kT}) out.emplace_back(kolt::StrView(S(p)));
    return out;
  }

  bool TryCompile(TCalc& c, const std::string& text) {
    TQVComp comp(&ev_);
    comp.Targets = 1;
    TQVComp32 gen;
    // Routine numbers are resolved by a linear search of the fixture's procedures. An unknown
    // number yields nullptr.
    gen.SetRoutineDescriptors([this](int n) -> const STProcDesc* {
      for (const auto& [name, d] : ev_.procs)
        if (d.number == n) return &d;
      return nullptr;
    });
    comp.SetGenerators(&gen, nullptr);
    // StoreResult is reached only after a successful compile, so a refused text leaves the
    // calculator untouched.
    if (!comp.Compile(CalcText::FromUtf8(text), 3)) return false;
    comp.StoreResult(c);
    return true;
  }

  // An empty fault means the run ended normally. The offset is taken from the image's own start,
  // so images at different addresses compare equal.
  struct Outcome {
    std::vector<std::string> fields;
    std::string fault;
    uint32_t offset = 0;
  };

  // Only guest faults are caught; any other exception fails the test. Fields are snapshotted
  // whether or not the run faulted.
  Outcome Run(TCalc& c) {
    Outcome o;
    try {
      c.Execute();
    } catch (const kolt::EGuestFault& e) {
      o.fault = e.what();
      o.offset = e.Address() - platform::ToGuest(c.CodeInUse.Ptr);
    }
    o.fields = Snapshot();
    return o;
  }
};

TEST_F(Differential, RandomProgramsGiveTheSameFieldsAndFaultsOnBothPaths) {
  constexpr int kPrograms = 3000;
  // The loop stops at 3000 programs or after 60 seconds, whichever comes first. Fixed seeds make
  // every run reproducible.
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
  ProgramGen gen(20261214);
  std::mt19937 fields(7);
  int made = 0, compiled = 0, faulted = 0, ran = 0;
  for (int n = 0; n < kPrograms && std::chrono::steady_clock::now() < deadline; ++n) {
    const std::string text = gen.Program();
    ++made;
    SCOPED_TRACE(text);
    auto native = NewCalc(), emulated = NewCalc();
    // Programs the generator makes may be refused (a type a statement cannot take): skip those.
    if (!TryCompile(*native, text)) continue;
    ++compiled;
    ASSERT_TRUE(TryCompile(*emulated, text));
    native->Link();
    // The switch takes effect at link time. Turning it off only around the second link makes that
    // image emulated, then native execution is restored for the rest.
    SetNativeExecution(false);
    emulated->Link();
    SetNativeExecution(true);
    ASSERT_TRUE(native->RunsNatively()) << native->PlanInUse->why;
    ASSERT_FALSE(emulated->RunsNatively());

    // Both runs share the fixture's fields, so they are arranged again before the second run, from
    // the same seed, to undo what the first run wrote.
    const uint32_t seed = uint32_t(fields());
    std::mt19937 a(seed), b(seed);
    Arrange(a);
    const Outcome onNative = Run(*native);
    Arrange(b);
    const Outcome onEmulated = Run(*emulated);
    EXPECT_EQ(onNative.fault, onEmulated.fault);
    EXPECT_EQ(onNative.offset, onEmulated.offset);
    ASSERT_EQ(onNative.fields, onEmulated.fields);
    ++ran;
    faulted += !onNative.fault.empty();
  }
  // The generator must mostly make programs that compile and run, and some that fault.
  EXPECT_GT(compiled, made / 2);
  EXPECT_GT(ran, 200);
  EXPECT_GT(faulted, 0);
  EXPECT_LT(faulted, ran / 2);
  RecordProperty("programs", ran);
  RecordProperty("faulted", faulted);
}

}  // namespace
}  // namespace calc::testing
