// The front end's outcome (byte code, or the message and its span) over a fixed corpus of texts, most
// of them wrong, against a golden file: the memo of failed attempts and the pruning of split points are
// shortcuts, and must leave every message exactly as trying each alternative in turn leaves it.
// Regenerate on purpose with KEST_REGEN_GOLDEN=1.
#include <gtest/gtest.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <random>
#include <sstream>
#include <string>
#include <vector>

#include "calc/fake_events.h"
#include "calc/front/qvcomp.h"
#include "support/golden.h"

namespace calc {
namespace {

using testing::CompileText;
using testing::FakeEvents;

const char* const kTokens[] = {
    "a",     "b",    "x",    "y",     "f",    "g",      "i",   "s",  "k",   "zz",   "fv[1]", "iv[i]",
    "bv[x]", "x[3]", "s[2]", "Режим", "Стоп", "cst",    "n",   "1",  "2.5", "'ab'", "$F",    "True",
    "NOT",   "^",    "AND",  "OR",    "XOR",  "DIV",    "MOD", "|",  "&",   "#",    "+",     "-",
    "*",     "/",    "<",    ">",     "=",    "<=",     ">=",  "<>", ":=",  "?",    ":",     "(",
    ")",     "[",    "]",    ",",     "Len(", "Twice(", "|",   "+",  "("};

// A random expression of the grammar's shapes, then with a token or two thrown in, most of them wrong.
std::string Grammar(std::mt19937& rng, int depth) {
  static const char* const operands[] = {"a", "b", "x",   "f",    "g",     "i",
                                         "s", "1", "2.5", "'ab'", "fv[1]", "zz"};
  static const char* const ops[] = {" OR ", "|", " AND ", "&", "#", "+", "-",
                                    "*",    "/", " DIV ", "<", "=", "<>"};
  std::uniform_int_distribution<int> shape(0, depth > 3 ? 0 : 5), op(0, int(std::size(ops)) - 1),
      operand(0, int(std::size(operands)) - 1);
  switch (shape(rng)) {
    case 0: return operands[operand(rng)];
    case 1: return "(" + Grammar(rng, depth + 1) + ")";
    case 2: return "NOT " + Grammar(rng, depth + 1);
    default: return Grammar(rng, depth + 1) + ops[op(rng)] + Grammar(rng, depth + 1);
  }
}

std::string RandomText(std::mt19937& rng) {
  if (rng() % 2) {
    std::string t = Grammar(rng, 0);
    for (auto n = rng() % 3; n > 0; --n)
      t.insert(rng() % (t.size() + 1), kTokens[rng() % std::size(kTokens)]);
    return t;
  }
  std::uniform_int_distribution<int> length(1, 9), token(0, int(std::size(kTokens)) - 1), blank(0, 3);
  std::string out;
  for (int n = length(rng); n > 0; --n) {
    if (!out.empty() && blank(rng) == 0) out += ' ';
    out += kTokens[token(rng)];
  }
  return out;
}

// Shapes whose failed attempts are many: runs of one operator around a comparison, sums compared.
std::vector<std::string> Shapes() {
  std::vector<std::string> out;
  for (const char* op : {"|", "&", "+", "*", "-"})
    for (int left = 0; left <= 7; ++left)
      for (int right = 0; right <= 7; right += 3) {
        std::string l, r;
        for (int n = 0; n < left; ++n) l += op;
        for (int n = 0; n < right; ++n) r += op;
        out.push_back(l + "=" + r);
        out.push_back("a" + l + "b=" + r + "x");
        out.push_back(l + "(" + r + ")");
      }
  std::string sum;
  for (int n = 0; n < 12; ++n) {
    sum += n ? "+f*g-i" : "f*g-i";
    out.push_back(sum + "<" + sum);
    out.push_back(sum + "<" + sum + "+");
    out.push_back(sum + "=" + sum + "|");
    out.push_back("(" + sum + ")*zz<" + sum);
  }
  // Past the nesting limit, where the message of the deepest attempt is the limit's.
  out.push_back(std::string(384, '|') + "=" + std::string(384, '|'));
  out.push_back(std::string(410, '(') + "a" + std::string(410, ')') + "|");
  return out;
}

std::string Outcome(FakeEvents& ev, const std::string& text, int mode, bool hashMessage) {
  const testing::Outcome o = CompileText(ev, text, mode);
  std::string out = std::to_string(mode) + " " + (o.ok ? "ok " : "no ");
  if (o.ok) {
    uint64_t h = 14695981039346656037ull;  // the byte code's listing, hashed
    for (unsigned char c : o.code) h = (h ^ c) * 1099511628211ull;
    char hex[17];
    std::snprintf(hex, sizeof hex, "%016llx", static_cast<unsigned long long>(h));
    return out + hex;
  }
  // Messages in full for the shapes; the random texts' hashed, to keep the file small.
  if (hashMessage) {
    uint64_t h = 14695981039346656037ull;
    for (unsigned char c : o.error) h = (h ^ c) * 1099511628211ull;
    char hex[17];
    std::snprintf(hex, sizeof hex, "%016llx", static_cast<unsigned long long>(h));
    return out + std::to_string(o.start) + "-" + std::to_string(o.end) + " #" + hex;
  }
  return out + std::to_string(o.start) + "-" + std::to_string(o.end) + " " + o.error;
}

TEST(CompilerCorpus, OutcomesMatchTheGoldenFile) {
  FakeEvents ev;
  ev.params[0].type = 2;
  std::vector<std::string> texts = Shapes();
  const size_t shapes = texts.size();
  std::mt19937 rng(20240611);
  for (int n = 0; n < 1500; ++n) texts.push_back(RandomText(rng));

  std::ostringstream all;
  for (size_t n = 0; n < texts.size(); ++n) {
    const std::string& t = texts[n];
    const bool hash = n >= shapes;
    all << "[" << t << "]\n";
    for (int mode : {rmBoolean, rmInteger, rmFloat, rmString}) all << Outcome(ev, t, mode, hash) << "\n";
    all << Outcome(ev, "b := " + t + "; x := 1", rmProgram, hash) << "\n";
  }

  const std::string want =
      testsupport::CurrentGolden(std::string(KEST_TEST_DATA) + "/calc/qvcomp_corpus.txt", all.str());
  ASSERT_FALSE(want.empty());
  // Compared line by line, so that a difference names its text.
  std::istringstream got(all.str()), exp(want);
  std::string g, e, text;
  int line = 0;
  while (std::getline(exp, e)) {
    ++line;
    ASSERT_TRUE(std::getline(got, g)) << "line " << line;
    if (!e.empty() && e[0] == '[') text = e;
    ASSERT_EQ(g, e) << "line " << line << " of " << text;
  }
  EXPECT_FALSE(std::getline(got, g)) << "more outcomes than the golden file holds";
}

}  // namespace
}  // namespace calc
