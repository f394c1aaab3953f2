// The front end's shortcuts (a text refused from its shape once a message is stored) against trying
// every alternative: the same outcome, byte code or message and span, for random texts and for the
// shapes whose attempts are many, also with a nesting limit low enough that short texts reach it.
#include <gtest/gtest.h>

#include <random>
#include <string>
#include <vector>

#include "calc/fake_events.h"
#include "calc/front/qvcomp.h"
#include "calc/front/qvcomp_parser.h"

namespace calc {
namespace {

using testing::CompileText;
using testing::FakeEvents;

// Operands of every kind the fake events know, names they refuse, and a named value.
const char* const kShortcutOperands[] = {
    "a",          "b",       "x",  "f",    "g",     "i",          "s",   "1",     "zz",  "q1",    "2.5",
    "'ab'",       "fv[1]",   "%3", "$F",   "True",  "w",          "by",  "n",     "cst", "!Пуск", "Режим",
    "Режим!Стоп", "bits[2]", "k",  "edge", "iv[i]", "FMax(f, 1)", "(x)", "NOT b", "^x"};
const char* const kShortcutOps[] = {" OR ",  "|", " AND ", "&",  "#",  "+", "-", "*", "/", " DIV ",
                                    " MOD ", "<", "=",     "<>", ">=", "+", "-", "*", "|", " XOR "};
const char* const kShortcutJunk[] = {"|", "+", "-", "*", "=",  "(", ")", "[",
                                     "]", "'", "!", ":", ":=", "?", ",", "%"};

std::string ShortcutGrammar(std::mt19937& rng, int depth) {
  auto pick = [&](const auto& list) { return list[rng() % std::size(list)]; };
  switch (depth > 4 ? 0 : rng() % 7) {
    case 0: return pick(kShortcutOperands);
    case 1: return "(" + ShortcutGrammar(rng, depth + 1) + ")";
    case 2:
      return ShortcutGrammar(rng, depth + 1) + " ? " + ShortcutGrammar(rng, depth + 1) + " : " +
             pick(kShortcutOperands);
    default: return ShortcutGrammar(rng, depth + 1) + pick(kShortcutOps) + ShortcutGrammar(rng, depth + 1);
  }
}

std::vector<std::string> ShortcutTexts() {
  std::vector<std::string> out;
  std::mt19937 rng(977);
  for (int n = 0; n < 700; ++n) {
    std::string t = ShortcutGrammar(rng, 0);
    for (auto k = rng() % 3; k > 0; --k)
      t.insert(rng() % (t.size() + 1), kShortcutJunk[rng() % std::size(kShortcutJunk)]);
    out.push_back(t);
  }
  // Long runs around the nesting limit below: sums of known, wrongly typed and unknown names compared,
  // bars, and the same with a tail that cannot compile; a long left side against a short right one.
  for (const char* term : {"f*i", "x+i", "f*g-i", "q1", "x*zz", "a", "|"})
    for (int count : {3, 7, 12, 20}) {
      std::string sum;
      for (int k = 0; k < count; ++k) sum += (k && term[0] != '|' ? "+" : "") + std::string(term);
      out.push_back(sum + "<" + sum);
      out.push_back(sum + "=" + sum + "|");
      out.push_back("(" + sum + ")*x<" + sum);
      out.push_back(sum + " AND " + sum);
      out.push_back(sum + "<x+x+x");
      out.push_back("x-x<" + sum);
    }
  return out;
}

struct TuningScope {
  explicit TuningScope(parse::Tuning t) : saved(parse::TestTuning()) { parse::TestTuning() = t; }
  ~TuningScope() { parse::TestTuning() = saved; }
  parse::Tuning saved;
};

std::string Describe(const testing::Outcome& o) {
  return (o.ok ? "ok\n" + o.code
               : "no " + std::to_string(o.start) + "-" + std::to_string(o.end) + " " + o.error);
}

TEST(CompilerShortcuts, LeaveEveryOutcomeAsTryingEachAlternative) {
  FakeEvents ev;
  ev.params[0].type = 2;
  const std::vector<std::string> texts = ShortcutTexts();
  for (int limit : {400, 9, 4}) {
    for (const std::string& t : texts) {
      for (int mode : {rmBoolean, rmInteger, rmFloat, rmString, rmProgram}) {
        const std::string text = mode == rmProgram ? "b := " + t + "; x := 1" : t;
        testing::Outcome fast, slow;
        {
          TuningScope tune({true, limit});
          fast = CompileText(ev, text, mode);
        }
        {
          TuningScope tune({false, limit});
          slow = CompileText(ev, text, mode);
        }
        ASSERT_EQ(Describe(fast), Describe(slow))
            << "mode " << mode << ", nesting limit " << limit << ": " << text;
      }
    }
  }
}

}  // namespace
}  // namespace calc
