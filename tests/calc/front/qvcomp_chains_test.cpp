// Runs of one operator compiled operand by operand: within the nesting limit the same outcome as the
// rightmost split (byte code, or message and span), and past it the code the split gives without a
// limit, or the nesting message where no grouping can compile.
#include <gtest/gtest.h>

#include <fstream>
#include <random>
#include <sstream>
#include <string>
#include <vector>

#include "calc/fake_events.h"
#include "calc/front/qvcomp.h"
#include "calc/front/qvcomp_parser.h"
#include "vante/exceptions.h"

namespace calc {
namespace {

using testing::CompileText;
using testing::FakeEvents;

// The names the compile asks the events for, in order: the project compiler counts uses by them.
class AskedEvents : public FakeEvents {
public:
  bool OnParamByName(std::string_view name, int& number, bool arrayAllowed, std::string& message) override {
    asked += std::string(name) + ",";
    return FakeEvents::OnParamByName(name, number, arrayAllowed, message);
  }
  std::string asked;
};

struct ChainTuning {
  explicit ChainTuning(parse::Tuning t) : saved(parse::TestTuning()) { parse::TestTuning() = t; }
  ~ChainTuning() { parse::TestTuning() = saved; }
  parse::Tuning saved;
};

std::string ChainOutcome(AskedEvents& ev, const std::string& text, int mode, parse::Tuning tuning,
                         bool withAsked = false) {
  ChainTuning tune(tuning);
  ev.asked.clear();
  const testing::Outcome o = CompileText(ev, text, mode);
  return (o.ok ? "ok\n" + o.code
               : "no " + std::to_string(o.start) + "-" + std::to_string(o.end) + " " + o.error) +
         (withAsked ? "\nasked " + ev.asked : "");
}

// Operands that compile as some kinds and not others, numbers whose exponent sign is an operator
// character, unary minus, word operators next to names, and a few that never compile.
const char* const kChainOperands[] = {"a",    "b",          "x",     "y",          "f",   "g",        "i",
                                      "k",    "w",          "by",    "s",          "1",   "2.5",      "1e-5",
                                      "1E+3", "-x",         "- 1",   "%3",         "$F",  "True",     "NOT b",
                                      "^x",   "fv[1]",      "iv[i]", "FMax(f, 1)", "(x)", "(f-1e-5)", "zz",
                                      "'ab'", "Режим!Стоп", "cst",   "n",          "e",   "1e",       ""};
const char* const kChainOps[] = {"+",     "-", "*",     "/", " DIV ", " MOD ", "|",  "&", " OR ",
                                 " AND ", "#", " XOR ", "<", "<=",    "<>",    ">=", "=", "+"};

std::string RandomChain(std::mt19937& rng) {
  auto pick = [&](const auto& list) { return std::string(list[rng() % std::size(list)]); };
  const int terms = 2 + int(rng() % 12);
  // Mostly one operator, now and then another.
  const std::string op = pick(kChainOps);
  std::string t;
  for (int n = 0; n < terms; ++n) {
    if (n) t += rng() % 5 ? op : pick(kChainOps);
    t += pick(kChainOperands);
  }
  switch (rng() % 4) {
    case 0: return "(" + t + ")" + pick(kChainOps) + pick(kChainOperands);
    case 1: return pick(kChainOperands) + pick(kChainOps) + t;
    default: return t;
  }
}

// Where runs are compiled as runs by default, the events are also asked the same names in the same order.
TEST(CompilerChains, LeaveEveryOutcomeWithinTheLimitAsTheSplits) {
  AskedEvents ev;
  ev.params[0].type = 2;
  std::mt19937 rng(1605);
  for (int n = 0; n < 1500; ++n) {
    const std::string t = RandomChain(rng);
    for (int mode : {rmBoolean, rmInteger, rmFloat, rmProgram}) {
      const std::string text = mode == rmProgram ? "b := " + t + "; x := 1" : t;
      const std::string splits = ChainOutcome(ev, text, mode, {true, 400, 0});
      ASSERT_EQ(ChainOutcome(ev, text, mode, {true, 400, 1}, true),
                ChainOutcome(ev, text, mode, {true, 400, 0}, true))
          << "mode " << mode << ": " << text;
      ASSERT_EQ(ChainOutcome(ev, text, mode, {true, 400, 2}), splits) << "mode " << mode << ": " << text;
      ASSERT_EQ(ChainOutcome(ev, text, mode, {false, 400, 2}), ChainOutcome(ev, text, mode, {false, 400, 0}))
          << "mode " << mode << ", no shortcuts: " << text;
    }
  }
}

std::string RunOf(const std::string& term, int count, const std::string& op = "+") {
  std::string out;
  for (int n = 0; n < count; ++n) out += (n ? op : "") + term;
  return out;
}

// At a nesting limit of 9 these runs pass it; the splits without a limit compile them.
TEST(CompilerChains, WellFormedRunsPastTheLimitCompileAsWithoutOne) {
  AskedEvents ev;
  ev.params[0].type = 2;
  const struct {
    std::string text;
    int mode;
  } cases[] = {
      {RunOf("f*i", 20) + "<" + RunOf("f*i", 20), rmBoolean},  // sums compared: Float, the integer side fails
      {RunOf("f*g-i", 12) + "<" + RunOf("x", 12), rmBoolean},  // the slow reproducer's shape
      {RunOf("x", 30, "-"), rmInteger},                        // left to right: x-x-x, not x-(x-x)
      {RunOf("1e-5", 15) + "<" + RunOf("x", 15), rmBoolean},   // exponent signs are no split points
      {RunOf("x-1e-5", 12), rmFloat},                          //
      {RunOf("(x+1)*y", 15) + "-(y DIV 2)", rmInteger},        // a lower level in every operand
      {RunOf("a", 25, " AND ") + " OR " + RunOf("b", 25, "&"), rmBoolean},  // two levels, each a long run
      {"b := " + RunOf("FMax(f, 1)", 14, "/") + " >= " + RunOf("2.5", 14, "*") + "; x := 1", rmProgram},
      {"(" + RunOf("iv[i]", 20, " DIV ") + ")", rmInteger},
  };
  for (const auto& c : cases) {
    const std::string unlimited = ChainOutcome(ev, c.text, c.mode, {true, 100000, 0});
    ASSERT_EQ(unlimited.substr(0, 3), "ok\n") << c.text << "\n" << unlimited;
    EXPECT_EQ(ChainOutcome(ev, c.text, c.mode, {true, 9, 1}), unlimited) << c.text;
    EXPECT_EQ(ChainOutcome(ev, c.text, c.mode, {false, 9, 1}), unlimited) << c.text;
  }
  // Around the limit, each side's run (taken as a run only with a message stored) one operator longer
  // at a time: every length compiles.
  for (int count = 4; count <= 14; ++count) {
    const std::string text = RunOf("f", count) + "<" + RunOf("f", count);
    const std::string unlimited = ChainOutcome(ev, text, rmBoolean, {true, 100000, 0});
    ASSERT_EQ(unlimited.substr(0, 3), "ok\n") << text << "\n" << unlimited;
    EXPECT_EQ(ChainOutcome(ev, text, rmBoolean, {true, 9, 1}), unlimited) << text;
  }
}

// A run past the limit that no grouping can compile is refused with the nesting message, whatever else
// the text holds; short enough, the same text is refused for its own fault.
TEST(CompilerChains, RunsPastTheLimitThatCannotCompileAreRefusedWithTheNestingMessage) {
  FakeEvents ev;
  ev.params[0].type = 2;
  const std::string tooDeep = "Слишком глубокая вложенность выражений или операторов";
  const struct {
    std::string term;
    int mode;
    std::string shallowMessage;
  } cases[] = {
      {"zz+x", rmInteger, "Имя параметра (zz) не найдено в списке параметров."},
      {"f+i", rmInteger, "Параметр <f> должен быть типа Long, Int, Word или Byte"},
      {"zz*g-i", rmFloat, "Имя параметра (zz) не найдено в списке параметров."},
  };
  for (const auto& c : cases) {
    const std::string deep = RunOf(c.term, 20);
    const testing::Outcome shallow = [&] {
      ChainTuning tune({true, 9, 1});
      return CompileText(ev, RunOf(c.term, 2), c.mode);
    }();
    EXPECT_FALSE(shallow.ok);
    EXPECT_EQ(shallow.error, c.shallowMessage) << c.term;
    for (bool shortcuts : {true, false}) {
      ChainTuning tune({shortcuts, 9, 1});
      const testing::Outcome o = CompileText(ev, deep, c.mode);
      EXPECT_FALSE(o.ok) << deep;
      EXPECT_EQ(o.error, tooDeep) << deep;
      EXPECT_EQ(o.start, 0);
      EXPECT_EQ(o.end, int(deep.size()));
    }
  }
  // The same run compared: the Boolean text is refused as a whole, its own message the deepest.
  ChainTuning tune({true, 9, 1});
  const testing::Outcome o = CompileText(ev, RunOf("zz*g-i", 20) + "<" + RunOf("x", 20), rmBoolean);
  EXPECT_FALSE(o.ok);
  EXPECT_EQ(o.error, tooDeep);
}

// At the normal limit: the filed slow reproducer, with events that know its names, and a sum of 16 KB,
// whose recursion would be thousands of levels deep; its code is longer than a calculator holds, which
// the compile asserts once the text is parsed.
TEST(CompilerChains, LongTextsAtTheNormalLimit) {
  FakeEvents ev;
  ev.params[0].type = 2;
  std::ifstream in(std::string(KEST_TEST_DATA) + "/calc/qvcomp-slow-mode2-4097B.txt", std::ios::binary);
  ASSERT_TRUE(in);
  std::stringstream text;
  text << in.rdbuf();
  const testing::Outcome repro = CompileText(ev, text.str(), rmBoolean);
  ASSERT_TRUE(repro.ok) << repro.error;
  EXPECT_EQ(repro.code.substr(0, 5), "FCMP;");

  std::string sum = RunOf("f*i", 4096);
  EXPECT_THROW(CompileText(ev, sum, rmFloat), vante::EAssertionFailed);
  const testing::Outcome refused = CompileText(ev, RunOf("zz+x", 3300), rmInteger);
  EXPECT_FALSE(refused.ok);
  EXPECT_EQ(refused.error, "Слишком глубокая вложенность выражений или операторов");
}

}  // namespace
}  // namespace calc
