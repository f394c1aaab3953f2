// Compile time of the calculator front end over a 16 KB commented statement program with every statement
// kind, over one long Float sum compared with 0 (the case whose failed attempts are remembered), and
// over Boolean expressions whose failed attempts are many: bars around "=", long sums compared, and the
// slow text filed as a reproducer (tests/data/calc).
#include <benchmark/benchmark.h>

#include <fstream>
#include <sstream>
#include <string>

#include "calc/front/program_text.h"
#include "calc/front/qvcomp.h"
#include "vante/exceptions.h"
#include "vante/textcase.h"

namespace {

using calc::CompilerEvents;

// Parameters named b1..b9 (Boolean), l1..l9 (Long), f1..f9 (Float), i1..i9 (Int).
class BenchEvents : public CompilerEvents {
public:
  unsigned Provided() const override { return 0xFF; }
  bool OnParamByName(std::string_view name, int& number, bool, std::string&) override {
    if (name.size() != 2 || name[1] < '1' || name[1] > '9') return false;
    int base;
    switch (vante::FoldCp1251(static_cast<unsigned char>(name[0]))) {
      case 'b': base = 0; break;
      case 'l': base = 10; break;
      case 'f': base = 20; break;
      case 'i': base = 30; break;
      default: return false;
    }
    number = base + (name[1] - '0');
    return true;
  }
  std::string OnParamName(int n) override { return "p" + std::to_string(n); }
  int OnParamType(int n) override {
    static const int types[] = {2, 4, 1, 5};
    return n == 0 ? 3 : types[n / 10 % 4];
  }
  const void* OnStPar(int, bool) override { return this; }
  bool OnParamWrite(int, std::string&) override { return true; }
  const void* OnParamConst(int) override { return nullptr; }
  bool OnNamedValue(int, std::string_view, int32_t&, bool) override { return false; }
  const calc::STProcDesc* OnFindSTProc(std::string_view) override { return nullptr; }
  std::string CheckSTParam(const void*, const calc::STParamDesc&) override { return {}; }
};

std::string Program16K() {
  std::string text;
  int n = 0;
  while (text.size() < 16 * 1024) {
    int k = n % 9 + 1;
    std::string d = std::to_string(k);
    switch (n % 5) {
      case 0: text += "f" + d + " := (f1 + l" + d + " * 2.5) / (f2 - 1) + i" + d + "; // сумма\r\n"; break;
      case 1:
        text += "IF b" + d + " AND (l1 > l" + d + " + 10) OR NOT b2 THEN l" + d + " := l" + d +
                " + 1 ELSE b3 := f1 >= 0.5;\r\n";
        break;
      case 2:
        text += "FOR i" + d + " := 1 TO l2 DO [ l3 := l3 + i" + d + "; IF l3 > 100 THEN BREAK ];\r\n";
        break;
      case 3:
        text += "CASE l" + d + " OF [ 1: f4 := 0; <0-5: f5 := f5 * f6; ELSE l4 := l4 MOD 7 ];\r\n";
        break;
      default: text += "{ коментарий } b" + d + " := b1 XOR b2 & (l5 = $FF) # b" + d + ";\r\n"; break;
    }
    // Real calculators explain themselves; the comment also keeps the byte code below its limit.
    text += "// шаг " + std::to_string(n) + ": пояснение к оператору выше, как пишут наладчики\r\n";
    ++n;
  }
  return text;
}

void BM_Compile16K(benchmark::State& state) {
  BenchEvents ev;
  calc::CalcText text = calc::CalcText::FromUtf8(Program16K());
  calc::TQVComp comp(&ev);
  comp.Targets = 1;
  for (auto _ : state) {
    bool ok = comp.Compile(text, 3);
    if (!ok) state.SkipWithError(comp.ErrorText.c_str());
    benchmark::DoNotOptimize(comp.ByteCode().data());
  }
  state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(text.size()));
}
BENCHMARK(BM_Compile16K)->Unit(benchmark::kMillisecond);

void BM_LongFloatComparison(benchmark::State& state) {
  BenchEvents ev;
  std::string sum = "f1";
  for (int i = 1; i < state.range(0); ++i) sum += " + f" + std::to_string(i % 9 + 1);
  calc::CalcText text = calc::CalcText::FromUtf8(sum + " = 0");
  calc::TQVComp comp(&ev);
  comp.Targets = 1;
  for (auto _ : state) {
    if (!comp.Compile(text, 2)) state.SkipWithError(comp.ErrorText.c_str());
  }
}
BENCHMARK(BM_LongFloatComparison)->Arg(15)->Arg(30)->Arg(60)->Unit(benchmark::kMillisecond);

// Texts compiled as Boolean expressions; each must fail or compile in milliseconds.
std::string Bars(size_t bytes) {
  const std::string side((bytes - 1) / 2, '|');
  return side + "=" + side;
}

std::string Terms(size_t count) {
  std::string out;
  for (size_t i = 0; i < count; ++i)
    out += (i ? "+f" : "f") + std::to_string(i % 9 + 1) + "*i" + std::to_string(i % 7 + 1);
  return out;
}

std::string ComparedSums(size_t bytes) {
  size_t terms = 1;
  // Both sides and the "<" within the size asked (the text limit is 16,384 characters).
  while (Terms(2 * terms).size() * 2 + 1 <= bytes) terms *= 2;
  while (Terms(terms + 1).size() * 2 + 1 <= bytes) ++terms;
  return Terms(terms) + "<" + Terms(terms);
}

// The reproducer's shape at any size: as many groups of names the events do not know as names on the
// right (512 a side in 4 KB).
std::string UnknownSums(size_t bytes) {
  std::string left = "f*g-i", right = "x";
  for (size_t n = 1; 8 * (n + 1) - 1 <= bytes; ++n) {
    left += "+f*g-i";
    right += "+x";
  }
  return left + "<" + right;
}

std::string Reproducer(size_t) {
  // From the source tree, wherever the benchmark runs (a cached build sees __FILE__ relative).
  const std::string path = std::string(KEST_DATA_DIR) + "/../tests/data/calc/qvcomp-slow-mode2-4097B.txt";
  std::ifstream in(path, std::ios::binary);
  std::stringstream all;
  all << in.rdbuf();
  return all.str();
}

void BM_SlowShapes(benchmark::State& state, std::string (*make)(size_t)) {
  BenchEvents ev;
  const std::string utf8 = make(size_t(state.range(0)));
  if (utf8.empty()) {
    state.SkipWithError("the text is missing");
    return;
  }
  calc::CalcText text = calc::CalcText::FromUtf8(utf8);
  calc::TQVComp comp(&ev);
  comp.Targets = 1;
  bool ok = false, tooLong = false;
  for (auto _ : state) {
    // Compiled, a long text's byte code may pass the limit of a calculator's code, which the compile
    // asserts once the text is parsed.
    try {
      ok = comp.Compile(text, 2);
    } catch (const vante::EAssertionFailed&) {
      ok = false;
      tooLong = true;
    }
    benchmark::DoNotOptimize(ok);
  }
  state.counters["bytes"] = double(utf8.size());
  state.counters["compiles"] = ok;
  state.counters["code_too_long"] = tooLong;
}
// Sums compared: 1 and 4 KB within the nesting limit (340 terms a side at 4 KB), 6 KB past it (512
// terms a side), 16 KB far past it (1,365 a side, whose code is longer than a calculator may hold).
BENCHMARK_CAPTURE(BM_SlowShapes, Bars, &Bars)->Arg(770)->Arg(16 * 1024)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_SlowShapes, ComparedSums, &ComparedSums)
    ->Arg(1024)
    ->Arg(4096)
    ->Arg(6144)
    ->Arg(16 * 1024)
    ->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_SlowShapes, UnknownSums, &UnknownSums)
    ->Arg(4097)
    ->Arg(16 * 1024)
    ->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_SlowShapes, Reproducer, &Reproducer)->Arg(4097)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
