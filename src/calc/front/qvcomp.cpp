/*
 * Holds the parser's shared scanning and message helpers and TQVComp, which runs one compile: it
 * dispatches by result mode to the expression, formula or program parser and appends END. It then
 * hands the byte code to the 32- and 16-bit generators and keeps it. StoreResult copies a
 * successful result into a TCalc; a failure leaves ErrorText and an error span instead.
 */
#include "calc/front/qvcomp.h"

#include <cstring>
#include <string>

#include "calc/front/bytecode.h"
#include "calc/front/calc.h"
#include "calc/front/program_text.h"
#include "calc/front/qvcomp_parser.h"
#include "vante/exceptions.h"

namespace calc {

namespace parse {

Tuning& TestTuning() {
  static Tuning tuning;
  return tuning;
}

// strchr also finds the terminating zero, so c != 0 keeps '\0' from counting as an operator.
bool IsOperatorChar(char c) { return std::strchr("#%&()*+,-/:;<=>?^|", c) != nullptr && c != 0; }

// Each %s or %d takes the next argument whatever its letter; surplus placeholders become empty.
// Fmt("%d of %s", {"3"}) gives "3 of ".
std::string Fmt(const char* fmt, std::initializer_list<std::string> args) {
  std::string out;
  auto it = args.begin();
  for (const char* p = fmt; *p; ++p) {
    if (*p == '%' && (p[1] == 's' || p[1] == 'd')) {
      if (it != args.end()) out += *it++;
      ++p;
    } else if (*p == '%' && p[1] == '%') {
      out += '%';
      ++p;
    } else {
      out += *p;
    }
  }
  return out;
}

std::string U(Sv cp1251) { return Utf8Fragment(cp1251); }

std::string Message::Text() const {
  if (head_) return head_ + U(span_) + tail_;
  return text_ ? *text_ : std::string();
}

bool Message::operator==(const Message& o) const {
  if (head_ && o.head_ && head_ == o.head_ && tail_ == o.tail_ && span_ == o.span_) return true;
  if (!head_ && !o.head_ && text_ == o.text_) return true;
  return Text() == o.Text();
}
std::string N(long long v) { return std::to_string(v); }

size_t FindWord(Sv t, Sv word, size_t from) {
  // The scan starts at 0 even when `from` is later, so bracket and quote state is right by the
  // time `from` is reached.
  TopLevel top(false);
  for (size_t i = 0; i < t.size(); ++i)
    if (top.At(t[i]) && i >= from && WordAt(t, i, word)) return i;
  return npos;
}

size_t FindAssign(Sv t) {
  TopLevel top;
  for (size_t i = 0; i + 1 < t.size(); ++i)
    if (top.At(t[i]) && t[i] == ':' && t[i + 1] == '=') return i;
  return npos;
}

size_t FindChar(Sv t, char ch, size_t from) {
  TopLevel top;
  for (size_t i = 0; i < t.size(); ++i) {
    if (!top.At(t[i]) || i < from || t[i] != ch) continue;
    // A ':' that begins ':=' is an assignment, not the character sought.
    if (ch == ':' && i + 1 < t.size() && t[i + 1] == '=') continue;
    return i;
  }
  return npos;
}

// Any opener other than '(' is matched with ']'; quoted text is skipped and the other bracket kind
// not counted. "(a[1])" from 0 gives 5.
size_t MatchForward(Sv t, size_t i) {
  char open = t[i], close = open == '(' ? ')' : ']';
  bool q = false;
  int d = 0;
  for (size_t j = i; j < t.size(); ++j) {
    char c = t[j];
    if (c == '\'') q = !q;
    if (q) continue;
    if (c == open)
      ++d;
    else if (c == close && --d == 0)
      return j;
  }
  return npos;
}

bool IsWholeParen(Sv t) { return t.size() >= 2 && t[0] == '(' && MatchForward(t, 0) == t.size() - 1; }

// Outside quotes, blank runs go and one space stays between identifier characters: "a + b c"
// becomes "a+b c". Each kept byte records its source offset, plus one past the end, so error spans
// map back to the submitted text.
Src Parser::Normalize(Src s) {
  bufs_.emplace_back();
  Buf& b = bufs_.back();
  b.s.reserve(s.t.size());
  b.off.reserve(s.t.size() + 1);
  bool q = false;
  bool pendingSpace = false;
  int spaceOff = 0;
  for (size_t i = 0; i < s.t.size(); ++i) {
    char c = s.t[i];
    if (!q && IsBlank(static_cast<unsigned char>(c))) {
      if (!pendingSpace) spaceOff = s.off[i];
      pendingSpace = true;
      continue;
    }
    if (pendingSpace) {
      if (!b.s.empty() && Ident(b.s.back()) && Ident(c) && !q) {
        b.s += ' ';
        b.off.push_back(spaceOff);
      }
      pendingSpace = false;
    }
    if (c == '\'') q = !q;
    b.s += c;
    b.off.push_back(s.off[i]);
  }
  b.off.push_back(s.t.empty() ? s.off[0] : s.off[s.t.size() - 1] + 1);
  return b.src();
}

}  // namespace parse

namespace {

// Trims, drops control characters other than CR and LF, collapses runs of spaces.
std::string Tidy(const std::string& s) {
  std::string out;
  for (char c : s) {
    auto u = static_cast<unsigned char>(c);
    if (u < 32 && c != '\r' && c != '\n') continue;
    if (c == ' ' && !out.empty() && out.back() == ' ') continue;
    out += c;
  }
  // " a\t  b\r\n" becomes "a b": the tab is dropped, the double space collapsed and the CR LF
  // trimmed.
  size_t a = out.find_first_not_of(" \r\n\t");
  if (a == std::string::npos) return {};
  size_t b = out.find_last_not_of(" \r\n\t");
  return out.substr(a, b - a + 1);
}

}  // namespace

TQVComp::TQVComp(CompilerEvents* events) : events_(events) {}
TQVComp::~TQVComp() = default;

bool TQVComp::Compile(const CalcText& text, int mode) {
  text_ = text;
  mode_ = mode;
  Compiled = false;
  ErrorText.clear();
  ErrorStart = ErrorEnd = 0;
  byteCode_.clear();

  parse::Parser ps(events_, (Targets & 2) != 0);
  parse::Buf base = parse::Buf::Of(text);

  bool ok = false;
  bool aborted = false;
  try {
    switch (mode) {
      case rmFloat:
      case rmBoolean:
      case rmInteger:
      case rmString:
      case rmFormula: {
        parse::Src n = ps.Normalize(base.src()).Trimmed();
        if (n.t.empty()) {
          ps.SetMsg("Выражение пусто");
          break;
        }
        if (mode == rmFormula)
          ok = ps.Formula(n.t);
        else
          ok = ps.Expression(mode == rmFloat     ? parse::kFloat
                             : mode == rmBoolean ? parse::kBool
                             : mode == rmInteger ? parse::kInt
                                                 : parse::kStr,
                             n.t);
        break;
      }
      case rmProgram:
        if (text.empty()) {
          ps.SetMsg("Выражение пусто");
        } else if (!ps.Has(CompilerEvents::kStPar)) {
          ps.SetMsg("Не назначена событие OnStPar в компиляторе");
        } else {
          ok = ps.Program(base);
        }
        break;
      default: ps.SetMsg("Неизвестен тип результата"); break;
    }
  } catch (const vante::EAbort&) {
    ok = false;
    aborted = true;
  }

  if (ok) {
    ps.w.Emit(Op::END);
    ZUL_ASSERT_MSG(ps.w.Pos() <= 8191, "Слишком длинный код калькулятора");
    // A generator's assertion passes out of the compile, which then has not succeeded.
    if (gen32_) gen32_->Generate(ps.w.Bytes(), mode, SharedCode != 0, SoftReal != 0);
    if (gen16_) {
      // Without bit 1 of Targets the 16-bit generator's output is cleared, so none from an earlier
      // compile remains.
      if (Targets & 2)
        gen16_->Generate(ps.w.Bytes(), mode, SharedCode != 0, SoftReal != 0);
      else
        gen16_->ClearOutput();
    }
    byteCode_ = ps.w.Bytes();
    Compiled = true;
    ErrorText = "Компиляция успешна";
    return true;
  }
  if (aborted) return false;
  // With no stored message the failure reads as an internal fault; with no span the whole text is
  // marked.
  ErrorText = ps.msg.has ? ps.msg.text.Text() : "Внутренний сбой";
  if (ps.spanSet) {
    ErrorStart = ps.spanStart;
    ErrorEnd = ps.spanEnd;
  } else {
    ErrorStart = 0;
    ErrorEnd = static_cast<int>(text.size());
  }
  ErrorText = Tidy(ErrorText);
  return false;
}

void TQVComp::StoreResult(TCalc& calc) const {
  if (!Compiled) return;
  ZUL_ASSERT_MSG(text_.size() <= kMaxCalcText, "Превышен размер текста калькулятора");
  // Earlier compiled code is released first, since SetBlock requires an empty block.
  calc.ClearCompiled();
  calc.Text = text_;
  auto put = [&](CodeGenerator* g, CodeBlock& code, CodeBlock& links, bool image) {
    if (!g) return;
    const std::vector<uint8_t>& c = g->Code();
    const std::vector<uint16_t>& l = g->Links();
    ZUL_ASSERT_MSG(c.size() <= kMaxCodeBlock, "Слишком длинный код калькулятора");
    ZUL_ASSERT_MSG(l.size() <= 4095, "Слишком длинный список связей калькулятора");
    std::vector<uint8_t> bytes;
    // Link words go out low byte first: 0x1234 as 0x34, 0x12. So 4095 words fill at most 8190
    // bytes.
    for (uint16_t w : l) {
      bytes.push_back(static_cast<uint8_t>(w));
      bytes.push_back(static_cast<uint8_t>(w >> 8));
    }
    calc.SetBlock(code, c.data(), c.size(), image);
    calc.SetBlock(links, bytes.data(), bytes.size(), false);
  };
  if (gen16_) calc.ProcNames = gen16_->ProcNames();
  if (Targets & 1) {
    put(gen32_, calc.Code32, calc.Links32, true);
    if (gen32_) calc.ByteCode32 = byteCode_;
  }
  if (Targets & 2) put(gen16_, calc.Code16, calc.Links16, false);
  calc.Mode = static_cast<uint8_t>(mode_);
}

CalcText NormalizeText(const CalcText& text) {
  parse::Parser ps(nullptr, false);
  parse::Buf base = parse::Buf::Of(text);
  return CalcText::FromBytes(ps.Normalize(base.src()).t);
}

// "A&B" becomes "A&&B".
std::string DoubleAmpersands(std::string_view text) {
  std::string out;
  for (char c : text) {
    out += c;
    if (c == '&') out += '&';
  }
  return out;
}

}  // namespace calc
