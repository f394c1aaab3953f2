/*
 * Compiles calculator text into byte code in one of three forms: an expression of one kind
 * (Boolean, integer, float or string), a logic formula, or a program of statements. Parser tries
 * the possible forms of each piece of text in turn. For each precedence level it splits at the
 * rightmost top-level operator, and when a form fails it truncates the byte-code writer and
 * restores the message state. Parameter names, types, constants, named values, write permission
 * and ST procedures are all resolved through CompilerEvents callbacks. TQVComp::Compile normalizes
 * and parses the text, appends END, hands the bytes to the code generators, and records either
 * success or the deepest error message with its source span; StoreResult then copies the generated
 * code into a TCalc.
 */
#include "calc/qvcomp.h"

#include <charconv>
#include <cmath>
#include <cstring>
#include <deque>
#include <limits>
#include <unordered_map>
#include <unordered_set>

#include "calc/bytecode.h"
#include "calc/calc.h"
#include "calc/program_text.h"
#include "vante/exceptions.h"

namespace calc {

namespace {

using Sv = std::string_view;
// Shorthand for "not found", returned by the search helpers below, and for "to the end" in substr
// calls.
constexpr size_t npos = Sv::npos;

// Expression kinds.
enum EK : int { kBool = 0, kInt = 1, kFloat = 2, kStr = 3 };
// Where a kind is wanted or found beside them: no value (a procedure, an assignment statement), a block.
constexpr int kNone = -1;
// Both sentinels are negative, so a test `want >= 0` separates a real expression kind from them;
// Call, Assign and BlockProcCall rely on this.
constexpr int kBlock = -2;

// Every byte up to 32 counts as blank: space, tab, CR, LF and all control bytes. This includes
// byte 1, which Split writes over comments, so Trim and Normalize drop blanked comments with the
// spaces.
bool IsBlank(unsigned char c) { return c <= 32; }

// Returns a subview of the same text, never a copy; Src::Trimmed depends on this to recover the
// offset of the trimmed part by pointer difference.
Sv Trim(Sv t) {
  size_t a = 0, b = t.size();
  while (a < b && IsBlank(t[a])) ++a;
  while (b > a && IsBlank(t[b - 1])) --b;
  return t.substr(a, b - a);
}

bool Ident(char c) { return IsIdentChar(static_cast<unsigned char>(c)); }

// The extra test is needed because strchr also finds the terminating zero when c is 0. ResolveName
// returns false without a message when a name contains one of these characters, so text such as
// "a+b" reaching the operand stage is left to other forms without a misleading name error.
bool IsOperatorChar(char c) { return std::strchr("#%&()*+,-/:;<=>?^|", c) != nullptr && c != 0; }

// Fills %s and %d of a message in order; "%%" is a percent sign.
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

// Every piece of source text that goes into a message passes through Utf8Fragment first.
std::string U(Sv cp1251) { return Utf8Fragment(cp1251); }
// Decimal text of a count or parameter number, used for the %d places of Fmt.
std::string N(long long v) { return std::to_string(v); }

// Whether a keyword starts at t[i] as a whole word (case folded through the one fold).
bool WordAt(Sv t, size_t i, Sv word) {
  // Checks the bounds first so the substr below never runs past the end. The neighbour checks make
  // "OR" match in "A OR B" but not in "A ORB", where it is followed by the identifier character
  // 'B'.
  if (i + word.size() > t.size()) return false;
  if (!SameName(t.substr(i, word.size()), word)) return false;
  if (i > 0 && Ident(t[i - 1])) return false;
  if (i + word.size() < t.size() && Ident(t[i + word.size()])) return false;
  return true;
}

bool StartsWithWord(Sv t, Sv word) { return WordAt(t, 0, word); }

// Follows a text character by character: At(c) answers whether c stands outside quotes and outside
// brackets, and is no bracket itself. Square brackets always count, parentheses unless told otherwise.
class TopLevel {
public:
  // With parens false only square brackets and quotes hide text; FindWord uses this so that a
  // keyword after a parenthesised condition is still found.
  explicit TopLevel(bool parens = true) : parens_(parens) {}
  // The quote toggle runs before the test, so both the opening and the closing quote answer false.
  // Depth can drop below zero after a stray closing bracket, and then every character answers
  // false. The state depends on all earlier characters, so callers always scan from index 0 and
  // filter by their start index afterwards.
  bool At(char c) {
    if (c == '\'') quoted_ = !quoted_;
    if (quoted_) return false;
    if (c == '[' || (parens_ && c == '(')) {
      ++depth_;
      return false;
    }
    if (c == ']' || (parens_ && c == ')')) {
      --depth_;
      return false;
    }
    return depth_ == 0;
  }

private:
  bool parens_;
  bool quoted_ = false;
  int depth_ = 0;
};

// The first whole word at square-bracket depth 0, outside quotes, from `from`.
size_t FindWord(Sv t, Sv word, size_t from) {
  TopLevel top(false);
  // The scan begins at 0 even when `from` is larger, so that the quote and bracket state at `from`
  // is correct.
  for (size_t i = 0; i < t.size(); ++i)
    if (top.At(t[i]) && i >= from && WordAt(t, i, word)) return i;
  return npos;
}

// Index of the first ":=" at bracket depth 0 outside quotes.
size_t FindAssign(Sv t) {
  TopLevel top;
  // Stops one short of the end because the operator takes two characters.
  for (size_t i = 0; i + 1 < t.size(); ++i)
    if (top.At(t[i]) && t[i] == ':' && t[i + 1] == '=') return i;
  return npos;
}

// The first char `ch` at depth 0 outside quotes from `from`; a ":" must not be followed by "=".
size_t FindChar(Sv t, char ch, size_t from) {
  TopLevel top;
  for (size_t i = 0; i < t.size(); ++i) {
    if (!top.At(t[i]) || i < from || t[i] != ch) continue;
    // Skipping the colon of ":=" keeps CondForm and CaseBranch from splitting an assignment at its
    // colon.
    if (ch == ':' && i + 1 < t.size() && t[i + 1] == '=') continue;
    return i;
  }
  return npos;
}

// Position of the bracket matching the opening one at i; npos when unbalanced.
size_t MatchForward(Sv t, size_t i) {
  // Only the bracket kind found at i is counted, and quotes hide brackets. For "(a)(b)" from 0 the
  // answer is 2.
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

// For "(a)+(b)" the bracket at 0 closes at 2, not at the end, so the text is not a whole
// parenthesis and Paren leaves it to Binary.
bool IsWholeParen(Sv t) { return t.size() >= 2 && t[0] == '(' && MatchForward(t, 0) == t.size() - 1; }

// A binary operator found at a split point: for SplitPoints the index of its OpSpec, for
// ComparisonPoints a CmpId.
struct OpTok {
  // Byte index of the operator in the text that was scanned.
  size_t pos;
  size_t len;
  // For SplitPoints, the index into the ops list passed in; Binary looks the opcode up with it.
  int id;
};

// A binary operator of one precedence level: its text, whether it is a word, its opcode.
struct OpSpec {
  Sv text;
  bool word;
  Op op;
};

// Candidate split points, rightmost first, at depth 0 of both bracket kinds and outside quotes.
std::vector<OpTok> SplitPoints(Sv t, std::initializer_list<OpSpec> ops) {
  std::vector<OpTok> out;
  TopLevel top;
  for (size_t i = 0; i < t.size(); ++i) {
    if (!top.At(t[i])) continue;
    for (const OpSpec& o : ops) {
      if (o.word ? WordAt(t, i, o.text) : t.compare(i, o.text.size(), o.text) == 0) {
        out.push_back({i, o.text.size(), static_cast<int>(&o - ops.begin())});
        break;
      }
    }
  }
  return {out.rbegin(), out.rend()};
}

// Comparison operators: a character of a longer operator is never a split point for a shorter one.
enum CmpId { kLE, kGE, kNE, kGT, kLT, kEQ };

// The order of CmpId matches the intOps and fltOps tables in Comparison, which index by it. For
// "a<=b" there is one point, kLE at 1 with length 2, and the '=' at 2 is never a kEQ point. An '='
// right after ':' belongs to ":=" and is passed over.
std::vector<OpTok> ComparisonPoints(Sv t) {
  std::vector<OpTok> out;
  TopLevel top;
  auto two = [&](size_t i, Sv s) { return i + 1 < t.size() && t[i] == s[0] && t[i + 1] == s[1]; };
  for (size_t i = 0; i < t.size(); ++i) {
    char c = t[i];
    // The second character of a two-character operator is skipped below: no quote, no bracket.
    if (!top.At(c) || (c != '<' && c != '>' && c != '=')) continue;
    if (two(i, "<="))
      out.push_back({i++, 2, kLE});
    else if (two(i, ">="))
      out.push_back({i++, 2, kGE});
    else if (two(i, "<>"))
      out.push_back({i++, 2, kNE});
    else if (i > 0 && t[i - 1] == ':' && c == '=')
      continue;
    else if (c == '>')
      out.push_back({i, 1, kGT});
    else if (c == '<')
      out.push_back({i, 1, kLT});
    else
      out.push_back({i, 1, kEQ});
  }
  return {out.rbegin(), out.rend()};
}

// A piece of text with the submitted-text offset of each of its bytes.
struct Src {
  // The bytes of this piece; `off` is parallel to it.
  Sv t;
  // Points into a Buf's offset array, which has one entry more than the text, so off[t.size()] is
  // valid and is the end offset.
  const int* off;
  Src Sub(size_t a, size_t n = npos) const {
    // Clamps the start so a Sub past the end gives an empty piece whose offset pointer still lies
    // inside the array.
    if (a > t.size()) a = t.size();
    return Src{t.substr(a, n), off + a};
  }
  Src Trimmed() const {
    Sv trimmed = Trim(t);
    // The pointer difference is valid only because Trim returns a subview of t.
    return Sub(static_cast<size_t>(trimmed.data() - t.data()), trimmed.size());
  }
};

// Text with its offsets (one more than bytes: the end's).
struct Buf {
  // Offsets let error spans point back into the submitted text after Normalize has removed blanks
  // and built new buffers.
  std::string s;
  std::vector<int> off;
  Src src() const { return Src{s, off.data()}; }
  // The submitted text, each byte at its own offset.
  static Buf Of(const CalcText& text) {
    Buf b;
    b.s = std::string(text.Bytes());
    b.off.resize(b.s.size() + 1);
    // Identity map including the end entry: for "a:=1" the offsets are 0, 1, 2, 3 and 4.
    for (size_t i = 0; i <= b.s.size(); ++i) b.off[i] = static_cast<int>(i);
    return b;
  }
};

struct MsgState {
  // The message that will be reported if the compile fails.
  std::string text;
  // The value of depth_ when the message was set; SetMsg only lets a message at the same or
  // greater depth replace it.
  int depth = 0;
  bool has = false;
  // Counts every SetMsg call, including those that did not replace the text, so callers can tell
  // whether a routine tried to report something by comparing counts.
  int count = 0;
};

struct MemoEffect {
  // What one failed Expr did to msg: whether it changed the message, the resulting text, and its
  // depth relative to depth_ at the call. A replay at another absolute depth can then reproduce
  // the same state.
  bool changed;
  std::string text;
  int relDepth;
  // Number of SetMsg calls the failed attempt made; a replay adds it to msg.count.
  int countDelta;
};

// Indexed by EK (kBool to kStr) for the wording of call-result messages; KindNeuter and KindFem
// guard the negative kinds.
const char* const kKindNeuter[] = {"логическое", "целое", "вещественное", "строковое"};
const char* const kKindFem[] = {"логическая", "целая", "вещественная", "строковая"};
// Type names in the genitive, by value type vtFloat-vtString.
const char* const kGenitive[] = {"",       "вещественного", "логического", "ФБ",        "длинного целого",
                                 "целого", "словного",      "байтового",   "строкового"};

// An operand name analysed: a parameter, maybe indexed, maybe an element of a vector reached through
// an element of a reference vector (p = 255).
struct Operand {
  // A parameter number 0..254, kPushedVector for an element reached through a reference vector, or
  // -1 before analysis.
  int p = -1;
  int type = vtNone;
  bool indexed = false;
  // A view into the analysed text, compiled later by EmitIndex, so that text must stay alive as
  // long as the Operand is used.
  Sv index;
  // For kPushedVector, the reference vector's parameter; its element index is innerIndex.
  int innerP = -1;
  Sv innerIndex;
  // An indexed Long where a Boolean is wanted, an indexed String where an integer is wanted.
  bool IsBit() const { return indexed && type == vtLong && p != kPushedVector; }
  bool IsChar() const { return indexed && type == vtString && p != kPushedVector; }
  // The parameter the code writes when it stores into this operand.
  int Written() const { return p == kPushedVector ? innerP : p; }
};

// These range tests assume the vector codes are contiguous from vtFloatVector to vtStringVectorRef
// and the integer scalars run Long, Int, Word, Byte. The op tables of IntOperand, FloatOperand and
// Assign are indexed by type - vtLong in that order.
bool IsVectorType(int t) { return t >= vtFloatVector && t <= vtStringVectorRef; }
bool IsBooleanScalar(int t) { return t == vtBoolean || t == vtFlag; }
bool IsIntegerScalar(int t) { return t >= vtLong && t <= vtByte; }

// Holds the byte-code writer, the message state and the context of one compile: open loops, open
// CASE statements and the default field of named values. Each routine answers bool, and on false
// it may have left bytes in w. Routines that try alternatives wrap them in Try, which removes
// those bytes. Texts built during the parse live in deques (bufs_, formulaTexts_), so the views
// taken into them stay valid while more are added.
class Parser {
public:
  // gen16 limits calls to procedures that have a lower-level module and turns off the comparison
  // of block-valued calls.
  Parser(CompilerEvents* ev, bool gen16) : ev_(ev), gen16_(gen16) {}

  ByteCodeWriter w;
  MsgState msg;
  // Set by the first RecordSpan only. Failures return outward through nested Statement calls, so
  // the innermost failing statement records its span first and keeps it.
  bool spanSet = false;
  int spanStart = 0, spanEnd = 0;

  // With no events object, as in NormalizeText, every feature counts as absent.
  bool Has(unsigned e) const { return ev_ && (ev_->Provided() & e); }

  // A new message replaces the stored one only when it is set at the same or a greater depth_.
  // Deeper failures explain more precisely, so of several failed alternatives the deepest
  // explanation survives. For example, with a message stored at depth 5, a message at depth 3 is
  // not kept, but count still grows by one.
  void SetMsg(const std::string& text) {
    ++msg.count;
    if (!msg.has || depth_ >= msg.depth) {
      msg.text = text;
      msg.depth = depth_;
      msg.has = true;
    }
  }
  // Appends on a new line to the stored text, and is still subject to SetMsg's depth rule.
  void AddMsg(const std::string& text) { SetMsg(msg.has ? msg.text + "\r\n" + text : text); }
  // Sets the message of a failure and answers false.
  bool Fail(const std::string& text) {
    SetMsg(text);
    return false;
  }

  // ---- alternatives -----------------------------------------------------------------------------

  // Raises a level counter for the lifetime of a scope.
  struct Level {
    // Scoped so that every early return also lowers the counter again.
    explicit Level(int& n) : n_(n) { ++n_; }
    ~Level() { --n_; }
    int& n_;
  };
  using Depth = Level;  // of the parse, for the message rule

  // Nesting of expressions and statements: a pathological text must not exhaust the stack.
  static constexpr int kMaxNesting = 400;
  using Nesting = Level;
  bool TooDeep() { return Fail("Слишком глубокая вложенность выражений или операторов"); }

  template <class F>
  bool Try(F&& fn) {
    // When no message is stored yet, a failed alternative keeps its message and count, so there is
    // always something to report. Once a message exists, a failed alternative leaves no trace in
    // msg. A success always restores msg, dropping the messages of forms that failed along the
    // way.
    MsgState saved = msg;
    size_t pos = w.Pos();
    bool ok = fn();
    // Removes whatever bytes the failed alternative wrote, so the next alternative starts at the
    // same position.
    if (!ok) w.Truncate(pos);
    if (ok || saved.has) msg = saved;
    return ok;
  }

  // ---- parameters -------------------------------------------------------------------------------

  std::string ParamText(int p) {
    std::string name;
    // The callback is asked only for numbers 0..254, which excludes kPushedVector.
    if (Has(CompilerEvents::kParamName) && p >= 0 && p <= 254) name = ev_->OnParamName(p);
    if (!name.empty()) return "<" + name + ">";
    // Without a name, parameter 7 reads "%7" and the result parameter 0 reads "(%0)".
    return p == 0 ? "(%0)" : "%" + N(p);
  }

  // Answers 0 when no type callback is provided.
  int ParamType(int p) { return Has(CompilerEvents::kParamType) ? ev_->OnParamType(p) : 0; }

  bool ResolveName(Sv name, int& p, bool arrayAllowed) {
    Depth dg(depth_);
    if (name.empty()) return Fail("Параметр пуст");
    // A '%' followed only by digits is a number: "%12" gives 12, while "%300" or an overflowing
    // digit string fails with the range message. "%12a" is not all digits, so it falls to the name
    // check, where '%' is an operator character and the call answers false silently.
    if (name[0] == '%' && name.size() > 1) {
      Sv digits = name.substr(1);
      bool all = true;
      for (char c : digits) all = all && c >= '0' && c <= '9';
      if (all) {
        long long n = 0;
        auto r = std::from_chars(digits.data(), digits.data() + digits.size(), n);
        if (r.ec != std::errc() || n > 254)
          return Fail(Fmt("Номер параметра (%%%d) должен быть в диапазоне %d-%d",
                          {r.ec == std::errc() ? N(n) : U(digits), "0", "255"}));
        p = static_cast<int>(n);
        return true;
      }
    }
    for (char c : name) {
      if (c == ' ') return Fail(Fmt("В имени параметра (%s) пробел не допустим.", {U(name)}));
      if (!Ident(c)) {
        if (IsOperatorChar(c)) return false;
        return Fail(
            Fmt("Имя параметра (%s) должно начинаться с буквы или подчеркивания,\r\nв имени "
                "допустимы буквы, цифры, точки и подчеркивания, а не <%s>.",
                {U(name), U(Sv(&c, 1))}));
      }
    }
    // Every character is now an identifier character; only the callback can turn the text into a
    // number.
    if (!Has(CompilerEvents::kParamByName))
      return Fail(Fmt("Имена параметров (%s) не поддерживаются, используйте номера параметров.", {U(name)}));
    std::string own;
    int n = -1;
    if (!ev_->OnParamByName(name, n, arrayAllowed, own))
      return Fail(own.empty() ? Fmt("Имя параметра (%s) не найдено в списке параметров.", {U(name)}) : own);
    // Whatever the callback answers, the number must fit the one-byte parameter field of the byte
    // code, and kPushedVector stays reserved.
    if (n < 0 || n > 254) return Fail("Слишком много параметров в калькуляторе. Разделите его на два");
    p = n;
    return true;
  }

  // Resolves a name without leaving messages behind.
  bool ResolveQuiet(Sv name, int& p) {
    // Used where the caller reports its own message instead (the FOR variable, the BREAK or
    // CONTINUE target).
    MsgState saved = msg;
    bool ok = ResolveName(name, p, false);
    msg = saved;
    return ok;
  }

  bool Analyze(Sv t, Operand& o) {
    Depth dg(depth_);
    t = Trim(t);
    if (t.empty()) return Fail("Параметр пуст");
    // Without a trailing ']' the whole text is a name.
    if (t.back() != ']') {
      if (!ResolveName(t, o.p, false)) return false;
      o.type = ParamType(o.p);
      return true;
    }
    // Matching "[" from the right.
    int d = 0;
    size_t open = npos;
    // Scans from the right for the '[' that matches the last ']', ignoring quotes. "v[a[1]]" gives
    // name "v" and index "a[1]"; "r[2][i]" gives name "r[2]", which is analysed again as an
    // element of a reference vector, giving kPushedVector.
    for (size_t i = t.size(); i-- > 0;) {
      if (t[i] == ']')
        ++d;
      else if (t[i] == '[' && --d == 0) {
        open = i;
        break;
      }
    }
    if (open == npos) return Fail(Fmt("Непарные квадратные скобки (%s).", {U(t)}));
    Sv name = Trim(t.substr(0, open));
    // Drops the '[' and the final ']'; both name and index must then be non-empty.
    Sv idx = Trim(t.substr(open + 1, t.size() - open - 2));
    if (name.empty()) return Fail(Fmt("Имя массива пусто (%s).", {U(t)}));
    if (idx.empty()) return Fail(Fmt("Индексное выражение пусто (%s).", {U(t)}));
    o.indexed = true;
    o.index = idx;
    if (name.back() == ']') {
      Operand inner;
      if (!Analyze(name, inner)) return false;
      // The vector of an element must itself be a parameter; an element of an element is not one.
      if (inner.p == kPushedVector) return Fail(Fmt("Параметр (%s) не может быть массивом.", {U(name)}));
      if (inner.type < vtFloatVectorRef || inner.type > vtStringVectorRef)
        return Fail(Fmt("Имя массива (%s) не является массивом скалярных векторов.", {U(name)}));
      o.p = kPushedVector;
      // The element's vector type lies seven codes below the reference vector's.
      o.type = inner.type - (vtFloatVectorRef - vtFloatVector);
      o.innerP = inner.p;
      o.innerIndex = inner.index;
      return true;
    }
    if (!ResolveName(name, o.p, true)) return false;
    o.type = ParamType(o.p);
    return true;
  }

  // Index code of an element: the index, then for an element reached through a reference vector the
  // inner index and the pushed vector.
  bool EmitIndex(const Operand& o) {
    // Both indexes are full integer expressions. The order is fixed: element index, then inner
    // index, then the pushed vector, which is what the element operation after them expects.
    if (!Expr(kInt, o.index)) return false;
    if (o.p == kPushedVector) {
      if (!Expr(kInt, o.innerIndex)) return false;
      w.EmitByte2(Op::ARG_ELEM_REF, erVector, static_cast<uint8_t>(o.innerP));
    }
    return true;
  }

  // An element operation: the index code, then `op` on the operand's vector.
  bool EmitElement(const Operand& o, Op op) {
    if (!EmitIndex(o)) return false;
    w.EmitP(op, static_cast<uint8_t>(o.p));
    return true;
  }

  // Stores the Boolean on top into a Boolean target (TargetKind kBool).
  void EmitBoolStore(const Operand& o) {
    // A vtFlag scalar takes STOREB_EDGE. An indexed target is either a Boolean vector element or a
    // bit of a Long (IsBit). A statement drops the value afterwards with DROPB.
    auto p = static_cast<uint8_t>(o.p);
    if (!o.indexed)
      w.EmitP(o.type == vtFlag ? Op::STOREB_EDGE : Op::STOREB, p);
    else
      w.EmitP(o.type == vtBooleanVector ? Op::STOREB_ELEM : Op::STOREBIT, p);
  }

  // A scalar operand of another type than wanted; the result (parameter 0) has a text of its own.
  bool WrongType(int p, const char* asResult, const char* asParam) {
    return Fail(Fmt(p == 0 ? asResult : asParam, {ParamText(p)}));
  }

  // The element check of an indexed operand that is not of the wanted element type (a ValueType).
  bool ElementTypeError(Sv t, const Operand& o, int wanted) {
    // `wanted` outside vtFloat..vtString, as Argument passes with vtNone, gives the generic "wrong
    // vector" message.
    if (o.type == vtOpaqueVector)
      return Fail(Fmt("Имя массива (%s) является массивом неидексируемого типа", {U(t)}));
    if (!IsVectorType(o.type)) return Fail(Fmt("Имя массива (%s) не является массивом", {U(t)}));
    if (wanted >= vtFloat && wanted <= vtString)
      return Fail(
          Fmt("Имя массива (%s) не является массивом с элементами %s типа", {U(t), kGenitive[wanted]}));
    return Fail(Fmt("Имя массива (%s) не является массивом нужного типа", {U(t)}));
  }

  // A constant parameter is compiled as its value (TRUE or FALSE, CONSTI, CONSTF) instead of a
  // load. Elements are never constants, and a String scalar is always loaded.
  const void* ConstOf(int p) {
    if (p == kPushedVector || !Has(CompilerEvents::kParamConst)) return nullptr;
    return ev_->OnParamConst(p);
  }

  static int32_t IntValue(const void* a, int type) {
    // Reads as many bytes as the type holds, and memcpy avoids any alignment requirement. Two 0xFF
    // bytes read as Int give -1 and as Word give 65535; any type other than the three listed reads
    // one unsigned byte.
    switch (type) {
      case vtLong: {
        int32_t v;
        std::memcpy(&v, a, 4);
        return v;
      }
      case vtInt: {
        int16_t v;
        std::memcpy(&v, a, 2);
        return v;
      }
      case vtWord: {
        uint16_t v;
        std::memcpy(&v, a, 2);
        return v;
      }
      default: return *static_cast<const uint8_t*>(a);
    }
  }

  // ---- operands by kind ---------------------------------------------------------------------------

  bool BoolOperand(Sv t) {
    Depth dg(depth_);
    Operand o;
    if (!Analyze(t, o)) return false;
    // A Boolean scalar must be vtBoolean or vtFlag. An indexed Long is a bit set (LOADBIT) and a
    // Boolean vector element is LOADB_ELEM; any other indexed operand gets the element type error.
    if (!o.indexed) {
      if (!IsBooleanScalar(o.type))
        return WrongType(o.p, "Параметр-результат %s должен быть типа Boolean",
                         "Параметр %s должен быть типа Boolean");
      if (const void* c = ConstOf(o.p)) {
        w.Emit(*static_cast<const uint8_t*>(c) ? Op::TRUE : Op::FALSE);
      } else {
        w.EmitP(Op::LOADB, static_cast<uint8_t>(o.p));
      }
      return true;
    }
    if (o.IsBit()) return EmitElement(o, Op::LOADBIT);
    if (o.type == vtBooleanVector) return EmitElement(o, Op::LOADB_ELEM);
    return ElementTypeError(t, o, vtBoolean);
  }

  bool IntOperand(Sv t) {
    Depth dg(depth_);
    // A text that starts with '$' or a digit and has no '!' is a literal. Any '!' makes it a named
    // value "field!value"; everything else is a parameter or element.
    if (!t.empty() && (t[0] == '$' || (t[0] >= '0' && t[0] <= '9')) && t.find('!') == npos)
      return IntLiteral(t);
    if (t.find('!') != npos) return NamedValue(t);
    Operand o;
    if (!Analyze(t, o)) return false;
    if (!o.indexed) {
      if (!IsIntegerScalar(o.type))
        return WrongType(o.p, "Параметр-результат %s должен быть типа Long, Int, Word или Byte",
                         "Параметр %s должен быть типа Long, Int, Word или Byte");
      // Remembers the scalar so that Comparison and CaseStatement can make it the default field of
      // named values on the other side. In "Mode = !Run", the right side "!Run" takes its value
      // name from Mode.
      lastParam_ = o.p;
      if (const void* c = ConstOf(o.p)) {
        w.EmitInt(Op::CONSTI, IntValue(c, o.type));
      } else {
        static const Op ops[] = {Op::LOADL, Op::LOADI, Op::LOADW, Op::LOADBY};
        // Indexed by type - vtLong in the order Long, Int, Word, Byte.
        w.EmitP(ops[o.type - vtLong], static_cast<uint8_t>(o.p));
      }
      return true;
    }
    // Only Int vector elements and characters of a String (IsChar) are integer elements.
    if (o.type == vtIntVector) return EmitElement(o, Op::LOADI_ELEM);
    if (o.IsChar()) return EmitElement(o, Op::LOADCHAR);
    return ElementTypeError(t, o, vtInt);
  }

  bool FloatOperand(Sv t) {
    Depth dg(depth_);
    Operand o;
    if (!Analyze(t, o)) return false;
    if (!o.indexed) {
      // Integer scalars are widened by the _F loads or by converting a constant. Integer elements
      // are refused here; FloatForms handles them later through an integer expression and ITOF.
      if (o.type == vtFloat) {
        if (const void* c = ConstOf(o.p)) {
          float f;
          std::memcpy(&f, c, 4);
          w.EmitSingle(Op::CONSTF, f);
        } else {
          w.EmitP(Op::LOADF, static_cast<uint8_t>(o.p));
        }
        return true;
      }
      if (!IsIntegerScalar(o.type))
        return WrongType(o.p, "Параметр-результат %s должен быть вещественным",
                         "Параметр %s должен быть типа Float, Long, Int, Word или Byte");
      if (const void* c = ConstOf(o.p)) {
        w.EmitSingle(Op::CONSTF, static_cast<float>(IntValue(c, o.type)));
      } else {
        static const Op ops[] = {Op::LOADL_F, Op::LOADI_F, Op::LOADW_F, Op::LOADBY_F};
        w.EmitP(ops[o.type - vtLong], static_cast<uint8_t>(o.p));
      }
      return true;
    }
    if (o.type == vtFloatVector) return EmitElement(o, Op::LOADF_ELEM);
    return ElementTypeError(t, o, vtFloat);
  }

  bool StrOperand(Sv t) {
    Depth dg(depth_);
    Operand o;
    if (!Analyze(t, o)) return false;
    if (!o.indexed) {
      if (o.type != vtString) return Fail(Fmt("Параметр %s должен быть типа String", {ParamText(o.p)}));
      w.EmitP(Op::LOADS, static_cast<uint8_t>(o.p));
      return true;
    }
    if (o.type == vtStringVector) return EmitElement(o, Op::LOADS_ELEM);
    return ElementTypeError(t, o, vtString);
  }

  // ---- literals -------------------------------------------------------------------------------------

  bool IntLiteral(Sv t) {
    Depth dg(depth_);
    bool ok = false;
    int32_t v = 0;
    // Hexadecimal needs 1 to 8 digits, read as unsigned 32 bits and then reinterpreted, so
    // "$FFFFFFFF" gives -1 and "$" alone or nine digits fail. The caller has already checked that
    // t is non-empty.
    if (t[0] == '$') {
      Sv h = t.substr(1);
      bool hex = !h.empty() && h.size() <= 8;
      for (char c : h)
        hex = hex && ((c >= '0' && c <= '9') || (c >= 'A' && c <= 'F') || (c >= 'a' && c <= 'f'));
      if (hex) {
        uint32_t u = 0;
        std::from_chars(h.data(), h.data() + h.size(), u, 16);
        v = static_cast<int32_t>(u);
        ok = true;
      }
    } else {
      bool dec = true;
      for (char c : t) dec = dec && c >= '0' && c <= '9';
      int32_t n = 0;
      if (dec) {
        // Decimal must fit a signed 32-bit value: "2147483647" compiles, "2147483648" is out of
        // range and fails.
        auto r = std::from_chars(t.data(), t.data() + t.size(), n, 10);
        ok = r.ec == std::errc() && r.ptr == t.data() + t.size();
        v = n;
      }
    }
    if (!ok) return Fail("Неверная запись целого числа (" + U(t) + ")");
    w.EmitInt(Op::CONSTI, v);
    return true;
  }

  static bool ParseSingle(Sv t, float& out) {
    // Accepts digits[.digits][(e|E)[+|-]digits] with no sign and no bare dot: "1.5e3" gives 1500,
    // while "1." and ".5" fail. The manual grammar check runs before from_chars, so from_chars
    // never sees forms the language does not allow.
    size_t i = 0;
    auto digits = [&] {
      size_t s = i;
      while (i < t.size() && t[i] >= '0' && t[i] <= '9') ++i;
      return i > s;
    };
    if (!digits()) return false;
    if (i < t.size() && t[i] == '.') {
      ++i;
      if (!digits()) return false;
    }
    if (i < t.size() && (t[i] == 'e' || t[i] == 'E')) {
      ++i;
      if (i < t.size() && (t[i] == '+' || t[i] == '-')) ++i;
      if (!digits()) return false;
    }
    if (i != t.size()) return false;
    float f = 0;
    auto r = std::from_chars(t.data(), t.data() + t.size(), f);
    // Parsing again as double separates the two range cases. For "1e-50", |d| < 1 and the cast
    // gives 0 or a denormal; for "1e50" the value is at least 1 and the literal is refused.
    if (r.ec == std::errc::result_out_of_range) {
      // Underflow rounds to zero or a denormal; overflow is a bad literal.
      double d = 0;
      std::from_chars(t.data(), t.data() + t.size(), d);
      if (!(std::fabs(d) < 1.0)) return false;
      f = static_cast<float>(d);
    } else if (r.ec != std::errc()) {
      return false;
    }
    if (!std::isfinite(f)) return false;
    out = f;
    return true;
  }

  bool FloatLiteral(Sv t) {
    Depth dg(depth_);
    float f;
    if (!ParseSingle(t, f)) return Fail("Неверная запись вещественого числа (" + U(t) + ")");
    w.EmitSingle(Op::CONSTF, f);
    return true;
  }

  // A string literal: quoted pieces that touch each other (a doubled quote) are refused.
  // Answers 0 not a literal, 1 compiled, -1 error.
  int StrLiteral(Sv t) {
    // An answer of 0 means "not one literal", so other forms may try. "'a'+'b'" gives 0 because
    // the second quote is followed by '+', and Binary then compiles the concatenation. "'a''b'"
    // holds a doubled quote and gives -1 with a message.
    if (t.size() < 2 || t[0] != '\'' || t.back() != '\'') return 0;
    bool inner = false;
    for (size_t i = 1; i + 1 < t.size(); ++i) {
      if (t[i] != '\'') continue;
      if (t[i + 1] != '\'') return 0;  // text between quoted pieces: not one literal
      inner = true;
      ++i;
    }
    Depth dg(depth_);
    if (inner) {
      SetMsg("В строковой константе не могут быть кавычки (" + U(t) + ")");
      return -1;
    }
    Sv body = t.substr(1, t.size() - 2);
    // A body over 254 bytes also gives -1, but without a message of its own; ExprRaw's generic
    // message then applies.
    if (body.size() > 254) return -1;
    w.EmitString(Op::CONSTS, body);
    return 1;
  }

  bool NamedValue(Sv t) {
    Depth dg(depth_);
    size_t bang = t.find('!');
    // Text before the first '!' is the field and text after it is the value name. With an empty
    // field, the default field set by a comparison or a CASE selector is used.
    Sv field = Trim(t.substr(0, bang));
    Sv value = Trim(t.substr(bang + 1));
    int p = -1;
    if (field.empty()) {
      if (defaultField_ < 0) return Fail(Fmt("Для имени значения %s не найти дефолтное поле.", {U(value)}));
      p = defaultField_;
    } else {
      Operand o;
      if (!Analyze(field, o)) return false;
      if (o.indexed)
        return Fail(Fmt("В данном контексте НЕЛЬЗЯ использовать элементы массивов(%s).", {U(field)}));
      p = o.p;
    }
    // The field must be a scalar Long or Byte parameter; the callback turns the value name into a
    // number, which is compiled as CONSTI.
    int type = ParamType(p);
    if (type != vtLong && type != vtByte)
      return Fail(Fmt("Ошибка в %s. Именованные значения могут быть только у типов Byte и Long", {U(t)}));
    if (!Has(CompilerEvents::kNamedValue))
      return Fail(Fmt("Ошибка в %s. Именованные значения не поддерживаются", {U(t)}));
    int32_t v = 0;
    if (!ev_->OnNamedValue(p, value, v))
      return Fail(Fmt("Неверное имя значения %s для поля %s.", {U(value), ParamText(p)}));
    lastParam_ = p;
    w.EmitInt(Op::CONSTI, v);
    return true;
  }

  // ---- expressions --------------------------------------------------------------------------------

  // Failed attempts are remembered for the whole compile: without it a failing side is compiled again
  // at every split point and a long sum costs about 2^n attempts. Successes write byte code and are
  // not remembered.
  bool Expr(EK k, Sv t) {
    t = Trim(t);
    // The key includes whether a message is stored and its depth relative to now, because that
    // decides what a failure does to msg. A replay adds the recorded count and, when the failure
    // changed the message, restores the text at the same relative depth.
    std::string key = MemoKey(k, t, true);
    auto it = memo_.find(key);
    if (it != memo_.end()) {
      const MemoEffect& e = it->second;
      msg.count += e.countDelta;
      if (e.changed) {
        msg.text = e.text;
        msg.depth = depth_ + e.relDepth;
        msg.has = true;
      }
      return false;
    }
    MsgState before = msg;
    size_t pos = w.Pos();
    bool ok = ExprRaw(k, t);
    // An expression that compiled is an alternative that succeeded: the forms that failed on the way
    // (the integer side of a Float comparison, a digit string that is no Float literal) leave nothing.
    if (ok) msg = before;
    if (!ok) {
      w.Truncate(pos);
      bool changed = msg.has != before.has || msg.depth != before.depth || msg.text != before.text;
      memo_.emplace(std::move(key),
                    MemoEffect{changed, msg.text, msg.depth - depth_, msg.count - before.count});
      failed_.insert(MemoKey(k, t, false));
    }
    return ok;
  }

  bool ExprRaw(EK k, Sv t) {
    Depth dg(depth_);
    Nesting ng(nesting_);
    if (nesting_ > kMaxNesting) return TooDeep();
    static const char* const empty[] = {
        "Пустое Boolean выражение недопустимо", "Пустое целочисленное выражение недопустимо",
        "Пустое вещественное выражение недопустимо", "Пустое строковое выражение недопустимо"};
    static const char* const bad[] = {"Такое Boolean выражение (", "Такое целочисленное выражение (",
                                      "Такое вещественное выражение (", "Такое строковое выражение ("};
    // The stored message is chosen by kind, so k must be one of the four EK values.
    if (t.empty()) return Fail(empty[k]);
    int count0 = msg.count;
    bool ok = false;
    switch (k) {
      case kBool: ok = BoolForms(t); break;
      case kInt: ok = IntForms(t); break;
      case kFloat: ok = FloatForms(t); break;
      case kStr: ok = StrForms(t); break;
    }
    // The generic message is set only when no form below called SetMsg, so it never hides a more
    // specific explanation.
    if (!ok && msg.count == count0) SetMsg(std::string(bad[k]) + U(t) + ") недопустимо");
    return ok;
  }

  // Operators of one precedence level, both sides of kind k.
  bool Binary(EK k, Sv t, std::initializer_list<OpSpec> ops) {
    // Each split compiles left, then right, then the operator, giving postfix order. "a+b*c" at
    // the '+' level splits into "a" and "b*c", and the right side splits again at the '*' level. A
    // level tried earlier therefore binds more loosely.
    for (const OpTok& op : SplitPoints(t, ops)) {
      Sv left = t.substr(0, op.pos), right = t.substr(op.pos + op.len);
      // With a message already stored a failing attempt leaves no trace, so a right side that cannot
      // compile rules the split out without compiling the (possibly long) left side first.
      if (msg.has && !RightSideCompiles(k, right)) continue;
      if (Try([&] {
            Depth dg(depth_);
            if (!Expr(k, left) || !Expr(k, right)) return false;
            w.Emit(ops.begin()[op.id].op);
            return true;
          }))
        return true;
    }
    return false;
  }

  bool RightSideCompiles(EK k, Sv right) {
    // A trial compile whose bytes, message and lastParam_ are all undone afterwards. A remembered
    // failure answers false at once. A success is not remembered, so the real attempt compiles the
    // right side again.
    right = Trim(right);
    std::string key = MemoKey(k, right, false);
    if (failed_.count(key)) return false;
    MsgState saved = msg;
    size_t pos = w.Pos();
    int savedLast = lastParam_;
    bool ok;
    {
      Depth dg(depth_);
      ok = Expr(k, right);
    }
    w.Truncate(pos);
    msg = saved;
    lastParam_ = savedLast;
    return ok;
  }

  // What an attempt at a text depends on besides the text: the kind, the default field of named
  // values and, for the remembered message, how the stored message relates to the current depth.
  std::string MemoKey(EK k, Sv t, bool withMessage) const {
    // Layout: kind byte, default field, optional message marker with relative depth, '|', text.
    // For kind kInt, default field -1 and no stored message, the key is byte 1, "-1", "-", "|" and
    // then the text.
    std::string key;
    key.reserve(t.size() + 16);
    key += static_cast<char>(k);
    key += std::to_string(defaultField_);
    if (withMessage) {
      key += msg.has ? 'm' : '-';
      if (msg.has) key += std::to_string(msg.depth - depth_);
    }
    key += '|';
    key.append(t);
    return key;
  }

  bool Prefix(EK k, Sv t, Op op) {
    Sv rest;
    // Only '^' or the whole word NOT counts. In BoolForms the binary levels come first, so "NOT a
    // AND b" compiles as (NOT a) AND b. In IntForms Prefix comes before the binary levels, so
    // "^a+b" compiles as ^(a+b) whenever "a+b" compiles.
    if (t[0] == '^')
      rest = t.substr(1);
    else if (StartsWithWord(t, "NOT"))
      rest = t.substr(3);
    else
      return false;
    return Try([&] {
      Depth dg(depth_);
      if (!Expr(k, rest)) return false;
      w.Emit(op);
      return true;
    });
  }

  bool Paren(EK k, Sv t) {
    if (!IsWholeParen(t)) return false;
    // Compiles only the inner text; the parentheses themselves produce no code.
    return Try([&] { return Expr(k, t.substr(1, t.size() - 2)); });
  }

  // name ":=" expression inside an expression: stored, the value kept.
  bool AssignForm(EK k, Sv t) {
    // Checked before any operator, so "x := a + b" assigns the whole sum. Because the first ":="
    // is taken, "x := y := 1" assigns the expression "y := 1", which in turn stores 1 into y and
    // keeps the value, to x.
    size_t as = FindAssign(t);
    if (as == npos) return false;
    return Try([&] {
      Depth dg(depth_);
      return Assign(k, Trim(t.substr(0, as)), Trim(t.substr(as + 2)), false);
    });
  }

  // Conditional c "?" a ":" b.
  bool CondForm(EK k, Sv t) {
    // Takes the first top-level '?' and the first top-level ':' after it that is not part of ":=".
    size_t qm = FindChar(t, '?', 0);
    if (qm == npos) return false;
    size_t colon = FindChar(t, ':', qm + 1);
    if (colon == npos) return false;
    return Try([&] {
      Depth dg(depth_);
      if (!Expr(kBool, t.substr(0, qm))) return false;
      // Emitted layout: condition, JMPF to the else value, then value, JOIN, JMP to the end, else
      // value, LABEL. A jump that cannot be patched makes the form fail.
      size_t j1 = w.EmitJump(Op::JMPF);
      if (!Expr(k, t.substr(qm + 1, colon - qm - 1))) return false;
      // JOINF for Float; the integer kinds use JOINI.
      w.Emit(k == kFloat ? Op::JOINF : Op::JOINI);
      size_t j2 = w.EmitJump(Op::JMP);
      if (!w.PatchForward(j1, w.Pos())) return false;
      if (!Expr(k, t.substr(colon + 1))) return false;
      if (!w.PatchForward(j2, w.Pos())) return false;
      w.Emit(Op::LABEL);
      return true;
    });
  }

  bool BoolForms(Sv t) {
    if (AssignForm(kBool, t)) return true;
    // The order here sets precedence from loosest to tightest: assignment, XOR, OR, AND, NOT,
    // comparison, parentheses, call, the constants True and False, and finally an operand. "a OR b
    // AND c" therefore compiles as a OR (b AND c).
    if (Binary(kBool, t, {{"XOR", true, Op::XOR}, {"#", false, Op::XOR}})) return true;
    if (Binary(kBool, t, {{"OR", true, Op::OR}, {"|", false, Op::OR}})) return true;
    if (Binary(kBool, t, {{"AND", true, Op::AND}, {"&", false, Op::AND}})) return true;
    if (Prefix(kBool, t, Op::NOT)) return true;
    if (Comparison(t)) return true;
    if (Paren(kBool, t)) return true;
    if (CallForm(kBool, t)) return true;
    if (SameName(t, "True")) {
      w.Emit(Op::TRUE);
      return true;
    }
    if (SameName(t, "False")) {
      w.Emit(Op::FALSE);
      return true;
    }
    return Try([&] { return BoolOperand(t); });
  }

  bool Comparison(Sv t) {
    static const Op intOps[] = {Op::LEI, Op::GEI, Op::NEI, Op::GTI, Op::LTI, Op::EQI};
    static const Op fltOps[] = {Op::LEF, Op::GEF, Op::NEF, Op::GTF, Op::LTF, Op::EQF};
    // At each comparison point, from the rightmost, three forms are tried: integer sides, float
    // sides, and for = and <> two block-valued calls. The first form that compiles wins.
    for (const OpTok& op : ComparisonPoints(t)) {
      Sv left = t.substr(0, op.pos), right = t.substr(op.pos + op.len);
      auto sides = [&](EK k) {
        Depth dg(depth_);
        int savedDefault = defaultField_;
        lastParam_ = -1;
        if (!Expr(k, left)) return false;
        // The left side's last scalar parameter becomes the default field for the right side, then
        // the old default is restored.
        defaultField_ = lastParam_;
        bool ok = Expr(k, right);
        defaultField_ = savedDefault;
        return ok;
      };
      if (Try([&] {
            if (!sides(kInt)) return false;
            w.Emit(intOps[op.id]);
            return true;
          }))
        return true;
      if (Try([&] {
            // FCMP goes before the float sides; Try removes it with everything else if they fail.
            w.Emit(Op::FCMP);
            if (!sides(kFloat)) return false;
            w.Emit(fltOps[op.id]);
            return true;
          }))
        return true;
      // Comparing block-valued calls is allowed only when not generating for the 16-bit target,
      // and only for equality and inequality.
      if ((op.id == kEQ || op.id == kNE) && !gen16_ && Try([&] {
            Depth dg(depth_);
            if (!Call(kBlock, left)) return false;
            w.Emit(Op::CALL_RESULT);
            if (!Call(kBlock, right)) return false;
            w.Emit(Op::CALL_RESULT);
            w.Emit(op.id == kEQ ? Op::EQI : Op::NEI);
            return true;
          }))
        return true;
    }
    return false;
  }

  bool IntForms(Sv t) {
    // Precedence from loosest to tightest: assignment, conditional, prefix ^/NOT, OR/XOR, AND,
    // +/-, and * DIV MOD, then parentheses, call and operand.
    if (AssignForm(kInt, t)) return true;
    if (CondForm(kInt, t)) return true;
    if (Prefix(kInt, t, Op::NOTI)) return true;
    if (Binary(
            kInt, t,
            {{"OR", true, Op::ORI}, {"|", false, Op::ORI}, {"XOR", true, Op::XORI}, {"#", false, Op::XORI}}))
      return true;
    if (Binary(kInt, t, {{"AND", true, Op::ANDI}, {"&", false, Op::ANDI}})) return true;
    if (Binary(kInt, t, {{"+", false, Op::ADDI}, {"-", false, Op::SUBI}})) return true;
    if (Binary(kInt, t, {{"*", false, Op::MULI}, {"DIV", true, Op::DIVI}, {"MOD", true, Op::MODI}}))
      return true;
    if (Paren(kInt, t)) return true;
    if (CallForm(kInt, t)) return true;
    return Try([&] { return IntOperand(t); });
  }

  bool FloatForms(Sv t) {
    if (AssignForm(kFloat, t)) return true;
    if (CondForm(kFloat, t)) return true;
    if (Binary(kFloat, t, {{"+", false, Op::ADDF}, {"-", false, Op::SUBF}})) return true;
    if (Binary(kFloat, t, {{"*", false, Op::MULF}, {"/", false, Op::DIVF}})) return true;
    if (Paren(kFloat, t)) return true;
    if (CallForm(kFloat, t)) return true;
    // After the operator levels, a text that starts with a digit is tried as a Float literal, and
    // one that starts with neither a digit nor '$' is tried as a float operand. Anything else is
    // tried as an integer expression converted by ITOF. "$10" becomes 16 and then ITOF; "a DIV b"
    // fails at every float level and succeeds on this last path.
    bool digit = t[0] >= '0' && t[0] <= '9';
    if (digit && Try([&] { return FloatLiteral(t); })) return true;
    if (!digit && t[0] != '$' && Try([&] { return FloatOperand(t); })) return true;
    return Try([&] {
      Depth dg(depth_);
      if (!Expr(kInt, t)) return false;
      w.Emit(Op::ITOF);
      return true;
    });
  }

  bool StrForms(Sv t) {
    bool lit = false;
    if (Try([&] {
          int r = StrLiteral(t);
          lit = r != 0;
          return r > 0;
        }))
      return true;
    // A text shaped like a literal but refused (-1) is not tried again as a concatenation or an
    // operand.
    if (lit) return false;
    if (AssignForm(kStr, t)) return true;
    if (Binary(kStr, t, {{"+", false, Op::CONCAT}})) return true;
    if (Paren(kStr, t)) return true;
    if (CallForm(kStr, t)) return true;
    return Try([&] { return StrOperand(t); });
  }

  // ---- assignment -----------------------------------------------------------------------------------

  // The kind a target takes, kNone when it takes none.
  static int TargetKind(const Operand& o) {
    // Answers the kind a store accepts: a Flag is a Boolean target, a bit of an indexed Long is
    // Boolean, and a character of an indexed String is an integer.
    if (!o.indexed) {
      if (o.type == vtFloat) return kFloat;
      if (IsBooleanScalar(o.type)) return kBool;
      if (IsIntegerScalar(o.type)) return kInt;
      if (o.type == vtString) return kStr;
      return kNone;
    }
    if (o.type == vtFloatVector) return kFloat;
    if (o.type == vtBooleanVector || o.IsBit()) return kBool;
    if (o.type == vtIntVector || o.IsChar()) return kInt;
    if (o.type == vtStringVector) return kStr;
    return kNone;
  }

  bool ParamWrite(int p) {
    // Writing is allowed when the callback is absent. A refusal with an empty text sets no
    // message, and Assign then adds its generic statement message.
    if (!Has(CompilerEvents::kParamWrite)) return true;
    std::string m;
    if (ev_->OnParamWrite(p, m)) return true;
    if (!m.empty()) SetMsg(m);
    return false;
  }

  // Stores `rhs` into `target`. In a statement the value is dropped, inside an expression it stays.
  // `want` is the expression kind inside an expression, kNone in a statement (the target decides).
  bool Assign(int want, Sv target, Sv rhs, bool statement) {
    Depth dg(depth_);
    Operand o;
    if (!Analyze(target, o)) return false;
    int k = TargetKind(o);
    // Inside an expression the target's kind must equal the expression's kind. In a statement
    // `want` is kNone, so the target alone decides the kind.
    if (want >= 0 && k != want) {
      std::string pt = o.p == kPushedVector ? U(target) : ParamText(o.p);
      switch (want) {
        case kFloat:
          return Fail(
              Fmt("Параметр %s должен быть вещественным, поскольку ему присваивается "
                  "вещественое выражение",
                  {pt}));
        case kInt:
          return Fail(
              Fmt("Параметр %s должен быть типа Long, Int, Word или Byte, поскольку ему "
                  "присваивается целое выражение",
                  {pt}));
        case kBool: return Fail(Fmt("Параметр %s должен быть типа Boolean", {pt}));
        default: return Fail(Fmt("Параметр %s должен быть типа String", {pt}));
      }
    }
    if (k == kNone)
      return Fail(Fmt("Неверный тип переменной (%s), которой присваивается значение", {U(target)}));
    int count0 = msg.count;
    // A refused write without a text of its own is reported below like any failed store.
    bool ok = ParamWrite(o.Written()) && (!o.indexed || EmitIndex(o)) && Expr(static_cast<EK>(k), rhs);
    if (!ok) {
      if (statement && msg.count == count0) {
        if (k == kFloat)
          SetMsg(Fmt("Неверное имя вещественной переменной (%s)", {U(target)}));
        else if (k == kInt)
          SetMsg(Fmt("Неверное имя целой переменной (%s)", {U(target)}));
        else if (k == kStr)
          SetMsg(Fmt("Неверное имя строковой переменной (%s)", {U(target)}));
      }
      return false;
    }
    auto p = static_cast<uint8_t>(o.p);
    switch (k) {
      case kFloat:
        if (o.indexed)
          w.EmitP(statement ? Op::STOREF_ELEM_POP : Op::STOREF_ELEM, p);
        else
          w.EmitP(statement ? Op::STOREF_POP : Op::STOREF, p);
        break;
      case kStr:
        if (o.indexed)
          w.EmitP(statement ? Op::STORES_ELEM_POP : Op::STORES_ELEM, p);
        else
          w.EmitP(statement ? Op::STORES_POP : Op::STORES, p);
        break;
      case kBool:
        EmitBoolStore(o);
        if (statement) w.Emit(Op::DROPB);
        break;
      case kInt:
        if (!o.indexed) {
          // Indexed by type - vtLong in the order Long, Int, Word, Byte.
          static const Op ops[] = {Op::STOREL, Op::STOREI, Op::STOREW, Op::STOREBY};
          w.EmitP(ops[o.type - vtLong], p);
        } else {
          w.EmitP(o.type == vtIntVector ? Op::STOREI_ELEM : Op::STORECHAR, p);
        }
        // Integer and Boolean stores keep the value, so a statement drops it explicitly; Float and
        // String statements use their _POP variants instead.
        if (statement) w.EmitByte2(Op::DROP, 1, kDropValues);
        break;
    }
    return true;
  }

  // ---- calls ----------------------------------------------------------------------------------------

  // Expression kind of a routine result: kNone for a procedure, kBlock for a block.
  static int ResultKind(const STProcDesc& d) {
    // params[0] describes the result. Every integer width and rkBooleanOrNumber give the integer
    // kind, and any refKind not listed is taken as a block.
    int rk = d.params.empty() ? int(rkNone) : d.params[0].refKind;
    switch (rk) {
      case rkNone: return kNone;
      case rkBoolean: return kBool;
      case rkByte:
      case rkWord:
      case rkInt:
      case rkLong:
      case rkBooleanOrNumber: return kInt;
      case rkFloat: return kFloat;
      case rkString: return kStr;
      default: return kBlock;
    }
  }

  static const char* KindNeuter(int k) { return k >= 0 ? kKindNeuter[k] : "ФБ"; }
  static const char* KindFem(int k) { return k >= 0 ? kKindFem[k] : "ФБ"; }

  // Whether a text has the shape name(args).
  static bool CallShape(Sv t, Sv& name, Sv& args) {
    // The name is the text before the first '(' and must consist only of identifier characters.
    // CallForm comes after the operator levels, so "f(a)+g(b)" has already been split at '+'
    // before this shape test sees it.
    size_t lp = t.find('(');
    if (lp == npos || lp == 0 || t.back() != ')') return false;
    Sv n = Trim(t.substr(0, lp));
    if (n.empty()) return false;
    for (char c : n)
      if (!Ident(c)) return false;
    name = n;
    args = t.substr(lp + 1, t.size() - lp - 2);
    return true;
  }

  bool CallForm(EK k, Sv t) {
    Sv name, args;
    if (!CallShape(t, name, args)) return false;
    return Try([&] { return Call(k, t); });
  }

  // want: the EK of a function, kNone for a procedure statement, kBlock for a block-valued function.
  bool Call(int want, Sv t) {
    Depth dg(depth_);
    Sv name, argText;
    if (!CallShape(Trim(t), name, argText)) return false;
    std::string un = U(name);
    // The checks run in order: procedure known, lower-level module when generating for 16 bits,
    // result kind against `want`, argument split, argument count. Only then is code emitted:
    // CALL_BEGIN, each argument, and CALL with the argument count and the procedure's number.
    const STProcDesc* d = Has(CompilerEvents::kFindSTProc) ? ev_->OnFindSTProc(name) : nullptr;
    if (!d) return Fail("Неизвестное имя ST-процедуры " + un);
    if (gen16_) {
      // The lower-level module: the part after the first "/", or the whole text without one.
      size_t slash = d->module.find('/');
      Sv low = slash == npos ? Sv(d->module) : Sv(d->module).substr(slash + 1);
      // A module text with no part after its first "/", or with only blanks or "/" there, has no
      // lower-level part.
      if (Trim(low).empty() || Trim(low) == "/")
        return Fail(Fmt("ST-процедура %s не может быть вызвана на НУ", {un}));
    }
    int rk = ResultKind(*d);
    if (want == kNone && rk != kNone)
      return Fail(Fmt("%s ST-функция %s не может быть вызвана как процедура", {KindFem(rk), un}));
    if (want != kNone && rk == kNone)
      return Fail(Fmt("ST-процедура %s не может быть вызвана как %s функция", {un, KindFem(want)}));
    if (want != kNone && rk != want)
      return Fail(
          Fmt("ST-функция %s выдаёт %s значение, а требуется %s", {un, KindNeuter(rk), KindNeuter(want)}));
    // Arguments at commas at depth 0 outside quotes.
    std::vector<Sv> args;
    {
      Sv all = Trim(argText);
      if (!all.empty()) {
        bool q = false;
        int depth = 0;
        size_t start = 0;
        // The loop runs one step past the end with a virtual ',' so the last argument is pushed
        // like the others. That virtual comma is not skipped even inside an open quote, so an
        // unclosed string still ends the last argument.
        for (size_t i = 0; i <= all.size(); ++i) {
          char c = i < all.size() ? all[i] : ',';
          if (c == '\'') q = !q;
          if (q && i < all.size()) continue;
          if (c == '(' || c == '[')
            ++depth;
          else if (c == ')' || c == ']') {
            if (--depth < 0) {
              size_t end = all.find(',', i);
              return Fail(Fmt("Лишняя завершающая скобка в параметре <%s> ST-процедуры %s",
                              {U(Trim(all.substr(start, end == npos ? npos : end - start))), un}));
            }
          } else if (c == ',' && depth == 0) {
            args.push_back(Trim(all.substr(start, i - start)));
            start = i + 1;
          }
        }
        if (depth > 0)
          return Fail(Fmt("Отсутствует завершающая скобка в параметре <%s> ST-процедуры %s",
                          {U(Trim(all.substr(start))), un}));
      }
    }
    // params[0] is the result, so a descriptor with three entries takes two arguments, and
    // "f(a,b,c)" reports "c" as extra. No call may take more than 17 arguments.
    size_t nparams = d->params.empty() ? 0 : d->params.size() - 1;
    if (args.size() > nparams || args.size() > 17) {
      size_t first = std::min(nparams, size_t(17));
      // The extra text runs from the first surplus argument to the end of the argument list,
      // whatever commas follow.
      Sv extra(args[first].data(), argText.data() + argText.size() - args[first].data());
      return Fail(Fmt("Лишние параметры <%s> (должно быть %d параметров) в вызове ST-процедуры %s",
                      {U(Trim(extra)), N(static_cast<long long>(nparams)), un}));
    }
    if (args.size() < nparams)
      return Fail(Fmt("Отсутствует параметр %d в ST-процедуре %s", {N(args.size() + 1), un}));
    // A procedure whose form is '-' belongs to a block and is compiled through field assignments
    // instead of by-reference arguments.
    if (d->form == '-') return BlockProcCall(*d, want, args, un);
    w.Emit(Op::CALL_BEGIN);
    for (size_t i = 0; i < args.size(); ++i)
      if (!Argument(d->params[i + 1], static_cast<int>(i + 1), args[i], un)) return false;
    w.EmitByte2(Op::CALL, static_cast<uint8_t>(args.size()), static_cast<uint8_t>(d->number));
    return true;
  }

  bool Argument(const STParamDesc& pd, int n, Sv a, const std::string& proc) {
    Depth dg(depth_);
    // By value only for pmByValue or pmFloatFpu with a refKind from rkBoolean on: the argument is
    // then any expression of the matching kind followed by an ARG op. Everything else passes a
    // reference and must name a parameter or element.
    bool byValue = (pd.passMode == pmByValue || pd.passMode == pmFloatFpu) && pd.refKind >= rkBoolean;
    if (byValue) {
      switch (pd.refKind) {
        case rkBoolean:
          if (!Expr(kBool, a)) return false;
          w.Emit(Op::ARG_BOOL);
          return true;
        case rkFloat:
          if (!Expr(kFloat, a)) return false;
          w.Emit(pd.passMode == pmFloatFpu ? Op::ARG_FLOAT_FPU : Op::ARG_FLOAT);
          return true;
        case rkString:
          if (!Expr(kStr, a)) return false;
          w.Emit(Op::ARG_STR);
          return true;
        default:
          if (!Expr(kInt, a)) return false;
          w.Emit(Op::ARG_INT);
          return true;
      }
    }
    Operand o;
    MsgState before = msg;
    if (!Analyze(a, o)) {
      // The failure counts as the argument's own message only if Analyze produced a new text; that
      // text is then embedded in the argument message.
      bool own = msg.has && (!before.has || msg.text != before.text);
      std::string inner = msg.text;
      msg = before;
      return Fail(own ? Fmt("Ошибка в %d-ом параметре (%s) в ST-процедуре %s - %s", {N(n), U(a), proc, inner})
                      : Fmt("Неверный %d-ый параметр (%s) в ST-процедуре %s", {N(n), U(a), proc}));
    }
    if (o.IsBit())
      return Fail(
          Fmt("Нельзя использовать элемент логического множества в качестве %d-го VAR-параметра "
              "(%s) в ST-процедуре %s",
              {N(n), U(a), proc}));
    try {
      int vp = o.Written();
      const void* block = Has(CompilerEvents::kStPar) ? ev_->OnStPar(vp, o.indexed) : nullptr;
      if (!block)
        return Fail(Fmt("Неизвестное или недопустимое имя %d-го параметра (%s) в ST-процедуре %s",
                        {N(n), U(a), proc}));
      std::string err = ev_->CheckSTParam(block, pd);
      if (!err.empty()) return Fail(Fmt("В параметре (%s) ST-процедуры %s ошибка - %s", {U(a), proc, err}));
    } catch (const vante::EAbort&) {
      // An abort passes through so that Compile can end without an error text; any other exception
      // from the checks becomes a message.
      throw;
    } catch (const std::exception&) {
      return Fail(Fmt("Ошибка в реализации проверок параметров ST-процедуры %s", {proc}));
    }
    if (!o.indexed) {
      w.EmitP(Op::ARG_REF, static_cast<uint8_t>(o.p));
      return true;
    }
    // An element reference carries its element width: a byte for Boolean vectors, a word for Int
    // vectors, a dword for Float and String vectors, a vector for block and reference vectors, and
    // a char for a String.
    ElemRefKind kind;
    switch (o.type) {
      case vtBooleanVector: kind = erByte; break;
      case vtIntVector: kind = erWord; break;
      case vtFloatVector:
      case vtStringVector: kind = erDword; break;
      case vtBlockVector:
      case vtFloatVectorRef:
      case vtIntVectorRef:
      case vtBooleanVectorRef:
      case vtStringVectorRef: kind = erVector; break;
      case vtString: kind = erChar; break;
      default: return ElementTypeError(a, o, vtNone);
    }
    if (!EmitIndex(o)) return false;
    w.EmitByte2(Op::ARG_ELEM_REF, static_cast<uint8_t>(kind), static_cast<uint8_t>(o.p));
    return true;
  }

  // A procedure of a block: inputs are assigned to the block's fields, the block is called with
  // itself as the one argument, outputs are assigned back, a function's value is its result field.
  bool BlockProcCall(const STProcDesc& d, int want, const std::vector<Sv>& args, const std::string& proc) {
    // With block "B", input field "X" and argument "a+1", the statement "B.X := a+1" is compiled.
    // The block is then called with itself as the only argument, and each output argument gets
    // "arg := B.Y". A function finally compiles its result field as an expression of the wanted
    // kind.
    std::string block(d.blockName.Bytes());
    auto fieldName = [&](const CalcText& f) { return block + "." + std::string(f.Bytes()); };
    std::deque<std::string> texts;
    for (size_t i = 0; i < args.size(); ++i) {
      const STParamDesc& pd = d.params[i + 1];
      if (pd.passMode == pmInput || pd.passMode == pmInOut) {
        texts.push_back(fieldName(pd.field));
        // The generated field texts live in a deque, so earlier strings keep their addresses while
        // more are added and the views taken into them stay valid.
        if (!Assign(kNone, texts.back(), args[i], true)) return false;
      }
    }
    int bp = -1;
    if (!ResolveName(block, bp, false)) return false;
    w.Emit(Op::CALL_BEGIN);
    w.EmitP(Op::ARG_REF, static_cast<uint8_t>(bp));
    w.EmitByte2(Op::CALL, 1, static_cast<uint8_t>(d.number));
    for (size_t i = 0; i < args.size(); ++i) {
      const STParamDesc& pd = d.params[i + 1];
      if (pd.passMode == pmOutput || pd.passMode == pmInOut) {
        texts.push_back(fieldName(pd.field));
        if (!Assign(kNone, args[i], texts.back(), true)) return false;
      }
    }
    (void)proc;
    if (want >= 0) {
      texts.push_back(fieldName(d.params[0].field));
      return Expr(static_cast<EK>(want), texts.back());
    }
    // A block procedure can only serve as a statement or as a function of a real kind; a kBlock
    // request fails here.
    return want == kNone;
  }

  // ---- logic formula --------------------------------------------------------------------------------

  bool Formula(Sv text) {
    Depth dg(depth_);
    std::string f;
    // Each ';'-ended part is trimmed and cut at its first space, and the parts are joined. Text
    // after the last ';' must be blank. Because Compile normalizes first, "-A; *B; =C;" becomes
    // "-A*B=C".
    size_t start = 0;
    while (true) {
      size_t semi = text.find(';', start);
      if (semi == npos) {
        Sv tail = Trim(text.substr(start));
        if (!tail.empty())
          return Fail(Fmt("Неоконченный оператор (НЕТ точки с запятой). Лишний хвост - %s", {U(tail)}));
        break;
      }
      Sv part = Trim(text.substr(start, semi - start));
      f.append(part.substr(0, part.find(' ')));
      start = semi + 1;
    }
    // The joined text is kept in a deque because the views FormulaSeq takes into it must stay
    // valid.
    formulaTexts_.push_back(std::move(f));
    return FormulaSeq(formulaTexts_.back());
  }

  static bool FormulaOp(char c) { return c == '!' || c == '*' || c == '+' || c == '-' || c == '='; }

  bool FormulaSeq(Sv f) {
    Depth dg(depth_);
    if (f.empty()) return Fail("Выражение пусто");
    // Terms at the operator characters at parenthesis depth 0.
    std::vector<Sv> terms;
    int depth = 0;
    size_t start = 0;
    for (size_t i = 0; i < f.size(); ++i) {
      char c = f[i];
      if (c == '(')
        ++depth;
      else if (c == ')') {
        if (--depth < 0) return Fail(Fmt("Лишняя завершающая круглая скобка <%s>", {U(f)}));
      } else if (depth == 0 && FormulaOp(c) && i > start) {
        // The test i > start makes a term's own first character never split again, so "=A" stays
        // one term.
        terms.push_back(f.substr(start, i - start));
        start = i;
      }
    }
    if (depth > 0) return Fail(Fmt("Отсутвует завершаюшая круглая скобка <%s>", {U(f)}));
    terms.push_back(f.substr(start));
    for (size_t ti = 0; ti < terms.size(); ++ti) {
      Sv term = terms[ti];
      char op = term[0];
      if (!FormulaOp(op)) return Fail(Fmt("Отсутвует код операции (%s)", {U(term)}));
      Sv operand = term.substr(1);
      if (operand.empty())
        return Fail(ti + 1 < terms.size() ? "Пустое имя параметра, возможно, два знака действия идут подряд."
                                          : Fmt("Неверный формат операции (%s)", {U(term)}));
      bool invert = operand[0] == '/';
      if (invert) {
        operand = operand.substr(1);
        if (operand.empty())
          return Fail(
              "Пустое имя параметра, возможно, что за знаком инверсии (/) вместо имени "
              "параметра идёт знак действия.");
      }
      // A store target must be a writable Boolean or bit and cannot be inverted. The value stays
      // in place, so later terms continue from it.
      if (op == '=' || op == '!') {
        Operand o;
        if (!Analyze(operand, o) || invert || TargetKind(o) != kBool)
          return Fail(Fmt("Неверное имя логической переменной (%s)", {U(operand)}));
        if (!ParamWrite(o.Written())) return false;
        if (o.indexed && !EmitIndex(o)) return false;
        EmitBoolStore(o);
        continue;
      }
      // A parenthesised operand after '*' or '+' pushes the value so far with PUSHB, compiles the
      // inner sequence, optionally inverts it, and then combines the two.
      if (IsWholeParen(operand) && (op == '*' || op == '+')) {
        w.Emit(Op::PUSHB);
        if (!FormulaSeq(operand.substr(1, operand.size() - 2))) return false;
        if (invert) w.Emit(Op::NOT);
        w.Emit(op == '*' ? Op::AND : Op::OR);
        continue;
      }
      if (!FormulaOperand(operand, op == '-')) return false;
      if (invert) w.Emit(Op::NOT);
      if (op == '*')
        w.Emit(Op::AND);
      else if (op == '+')
        w.Emit(Op::OR);
    }
    return true;
  }

  bool FormulaOperand(Sv t, bool fresh) {
    Depth dg(depth_);
    Operand o;
    if (Analyze(t, o)) {
      if (!o.indexed && IsBooleanScalar(o.type)) {
        // `fresh` is true for '-' terms and selects the _NEW load variants.
        w.EmitP(fresh ? Op::LOADB_NEW : Op::LOADB, static_cast<uint8_t>(o.p));
        return true;
      }
      if (o.indexed && o.type == vtBooleanVector)
        return EmitElement(o, fresh ? Op::LOADB_ELEM_NEW : Op::LOADB_ELEM);
      if (o.IsBit()) return EmitElement(o, fresh ? Op::LOADBIT_NEW : Op::LOADBIT);
    }
    return Fail(Fmt("Неверное имя логической переменной (%s)", {U(t)}));
  }

  // ---- statements -----------------------------------------------------------------------------------

  // Normalization: outside quotes, code 1 and runs of blanks go, except one space between two
  // identifier characters.
  Src Normalize(Src s) {
    // The result lives in bufs_, a deque, so earlier Src views stay valid as more buffers are
    // added. For example "a  :=  b + 1" becomes "a:=b+1", while "IF  x" keeps one space because
    // both neighbours are identifier characters.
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
        // The one space kept between identifier characters takes the offset of the first blank of
        // its run.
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
    // The end entry is one past the last source byte, or the start offset for empty input, so
    // Src::Sub and RecordSpan can always read it.
    b.off.push_back(s.t.empty() ? s.off[0] : s.off[s.t.size() - 1] + 1);
    return b.src();
  }

  void RecordSpan(Src s) {
    // Only the first call takes effect; see spanSet.
    if (spanSet || s.t.empty()) return;
    spanSet = true;
    spanStart = s.off[0];
    spanEnd = s.off[s.t.size() - 1] + 1;
  }

  // Splits at ";" outside strings and comments and at square-bracket depth 0; comments are blanked.
  // `piece(src, last)` compiles each part.
  template <class Piece>
  bool Split(Src s, char* mutableText, Piece piece) {
    // A single pass tracks four states: a line comment, a brace comment with nested braces
    // counted, a string, and plain text. ';' separates pieces only in plain text at square depth
    // 0, so "[a:=1; b:=2]" stays one piece. A comment is blanked when it ends, before the ';' that
    // closes its statement, so each piece handed on already has its comments blanked.
    Sv t = s.t;
    size_t n = t.size();
    size_t stmt = 0, strStart = 0, braceStart = 0, lineStart = 0;
    bool inStr = false, line = false;
    int brace = 0, sq = 0;
    // Nested Splits (blocks, CASE bodies) run on normalized copies made after the outer pass
    // blanked the comments, and pass no buffer.
    auto blank = [&](size_t a, size_t b) {
      if (mutableText)
        for (size_t k = a; k < b; ++k) mutableText[k] = 1;
    };
    auto rest = [&](size_t a) { return U(t.substr(a, 200)); };
    for (size_t i = 0; i < n; ++i) {
      char c = t[i];
      if (line) {
        if (c == '\n' || c == '\r') {
          blank(lineStart, i);
          line = false;
        }
        continue;
      }
      if (brace > 0) {
        if (c == '{')
          ++brace;
        else if (c == '}' && --brace == 0)
          blank(braceStart, i + 1);
        continue;
      }
      if (inStr) {
        if (c == '\'')
          inStr = false;
        else if (c == '\n' || c == '\r')
          return Fail(Fmt("Незакрытая строковая константа <%s>", {U(t.substr(strStart, i - strStart))}));
        continue;
      }
      switch (c) {
        case '\'':
          inStr = true;
          strStart = i;
          break;
        case '/':
          if (i + 1 < n && t[i + 1] == '/') {
            line = true;
            lineStart = i++;
          }
          break;
        case '{':
          brace = 1;
          braceStart = i;
          break;
        // A stray '}' only adds a message and does not stop the pass; a stray ']' fails at once.
        case '}': AddMsg(Fmt("Лишняя закрывающая фигурная скобка <%s>", {rest(stmt)})); break;
        case '[': ++sq; break;
        case ']':
          if (sq == 0) return Fail(Fmt("Лишняя завершающая квадратная скобка <%s>", {rest(stmt)}));
          --sq;
          break;
        case ';':
          if (sq == 0) {
            if (!piece(s.Sub(stmt, i - stmt), false)) return false;
            stmt = i + 1;
          }
          break;
        default: break;
      }
    }
    if (line) blank(lineStart, n);
    if (brace > 0) return Fail(Fmt("Лишняя открывающая фигурная скобка <%s>", {rest(braceStart)}));
    if (inStr) return Fail(Fmt("Незакрытая строковая константа <%s>", {rest(strStart)}));
    if (sq > 0)
      return Fail(Fmt("Отсутвует %d завершаюшая(их) квадратная(ых) скобка(ок) <%s>", {N(sq), rest(stmt)}));
    // The last piece, possibly empty text after a final ';', is handed on with last = true.
    return piece(s.Sub(stmt), true);
  }

  // With `mutableText`, the bytes of s in a modifiable copy: its comments are blanked.
  bool Statements(Src s, char* mutableText = nullptr) {
    return Split(s, mutableText, [&](Src p, bool) { return Statement(p); });
  }

  bool Statement(Src raw) {
    Depth dg(depth_);
    Nesting ng(nesting_);
    if (nesting_ > kMaxNesting) return TooDeep();
    Src s = raw.Trimmed();
    // An empty piece is accepted, so ";;" and a trailing ';' compile to nothing.
    if (s.t.empty()) return true;
    MsgState saved = msg;
    size_t pos = w.Pos();
    Src n = Normalize(s).Trimmed();
    // On success END_STMT follows each non-empty statement, and messages left by failed
    // alternatives are discarded.
    bool ok = n.t.empty() || StatementBody(n);
    if (ok) {
      if (!n.t.empty()) w.Emit(Op::END_STMT);
      msg = saved;  // a statement that compiled leaves no message
      return true;
    }
    w.Truncate(pos);
    // On failure the code is removed, a generic message is set only if nothing below tried to
    // report, and this statement's span is recorded if none was yet.
    if (msg.count == saved.count) SetMsg("Такой оператор (" + U(n.t) + ") недопустим");
    RecordSpan(s);
    return false;
  }

  bool StatementBody(Src s) {
    Sv t = s.t;
    std::string ut = U(t);
    if (StartsWithWord(t, "IF")) return IfStatement(s);
    if (StartsWithWord(t, "FOR")) return ForStatement(s);
    if (SameName(t, "EXIT")) {
      if (!DropCaseSelectors(cases_.size())) return false;
      w.Emit(Op::EXIT);
      return true;
    }
    bool brk = StartsWithWord(t, "BREAK");
    if (brk || StartsWithWord(t, "CONTINUE")) return BreakContinue(t, brk);
    if (StartsWithWord(t, "CASE")) return CaseStatement(s);
    // A statement in square brackets is a block compiled as statements; IF, FOR and CASE branches
    // are single statements, so several statements need a block.
    if (t[0] == '[') {
      if (t.back() != ']')
        return Fail(Fmt("Нет закрывающей квадратной скобки или точки с запятой после неё (%s)", {ut}));
      return Statements(s.Sub(1, t.size() - 2));
    }
    Sv name, args;
    // The call shape comes before assignment; an assignment such as "x:=f(y)" is not taken as a
    // call because ":=" puts non-identifier characters into the name before '('.
    if (CallShape(t, name, args)) return Call(kNone, t);
    size_t as = FindAssign(t);
    if (as != npos) return Assign(kNone, Trim(t.substr(0, as)), Trim(t.substr(as + 2)), true);
    return Fail(Fmt("Оператор непонятного типа (%s)", {ut}));
  }

  bool IfStatement(Src s) {
    Depth dg(depth_);
    Sv t = s.t;
    size_t th = FindWord(t, "THEN", 2);
    if (th == npos) return Fail(Fmt("Отсутствует THEN в (%s)", {U(t)}));
    if (!Expr(kBool, t.substr(2, th - 2))) return false;
    // The first ELSE after THEN at square depth 0 is taken. In "IF a THEN IF b THEN x:=1 ELSE
    // y:=1" the ELSE therefore belongs to the outer IF, and square brackets group it differently.
    size_t el = FindWord(t, "ELSE", th + 4);
    Src thenPart = s.Sub(th + 4, el == npos ? npos : el - th - 4).Trimmed();
    if (el == npos) {
      if (thenPart.t.empty()) return Fail("Пустая ветка THEN");
      size_t j = w.EmitJump(Op::JMPF);
      if (!Statement(thenPart)) return false;
      if (!w.PatchForward(j, w.Pos())) return Fail("Слишком длинная ветка THEN");
      w.Emit(Op::LABEL);
      return true;
    }
    Src elsePart = s.Sub(el + 4).Trimmed();
    if (thenPart.t.empty()) return Fail("Пустая ветка THEN..ELSE");
    if (elsePart.t.empty()) return Fail("Пустая ветка ELSE");
    size_t j1 = w.EmitJump(Op::JMPF);
    if (!Statement(thenPart)) return false;
    size_t j2 = w.EmitJump(Op::JMP);
    if (!w.PatchForward(j1, w.Pos())) return Fail("Слишком длинная ветка THEN..ELSE");
    if (!Statement(elsePart)) return false;
    if (!w.PatchForward(j2, w.Pos())) return Fail("Слишком длинная ветка ELSE");
    w.Emit(Op::LABEL);
    return true;
  }

  bool ForStatement(Src s) {
    Depth dg(depth_);
    Sv t = s.t;
    std::string ut = U(t);
    size_t to = FindWord(t, "TO", 3);
    if (to == npos) return Fail(Fmt("В операторе FOR отсутствует TO в (%s)", {ut}));
    Sv head = t.substr(3, to - 3);
    size_t as = FindAssign(head);
    if (as == npos) return Fail(Fmt("В операторе For пропущено присваивание (%s)", {ut}));
    size_t dw = FindWord(t, "DO", to + 2);
    if (dw == npos) return Fail(Fmt("В операторе FOR отсутствует DO в (%s)", {ut}));
    Sv var = Trim(head.substr(0, as));
    int v = -1;
    // The control variable must be an Int parameter, must not control an enclosing loop, and must
    // be writable.
    if (!ResolveQuiet(var, v)) return Fail(Fmt("Неверное имя управляющей переменной цикла (%s)", {U(var)}));
    if (ParamType(v) != vtInt)
      return Fail(Fmt("Управляющая переменная цикла (%s) должна быть типа Int", {U(var)}));
    for (const Loop& l : loops_)
      if (l.var == v)
        return Fail(Fmt("Управляющая переменная цикла (%s) уже используется в объемлющем цикле", {U(var)}));
    if (!ParamWrite(v)) return false;
    auto pv = static_cast<uint8_t>(v);
    // Start value, STOREI into the variable, FOR_BEGIN; the loop head then compiles the limit
    // expression, so it is evaluated again on every pass.
    if (!Expr(kInt, head.substr(as + 2))) return false;
    w.EmitP(Op::STOREI, pv);
    w.Emit(Op::FOR_BEGIN);
    size_t loopHead = w.Pos();
    if (!Expr(kInt, t.substr(to + 2, dw - to - 2))) return false;
    w.Emit(Op::LEI);
    size_t j = w.EmitJump(Op::JMPF);
    // Each loop records the CASE depth at its start so that BREAK and CONTINUE know how many
    // selectors of CASE statements opened inside it to drop.
    loops_.push_back({v, cases_.size()});
    bool ok = Statement(s.Sub(dw + 2));
    loops_.pop_back();
    if (!ok) return false;
    w.EmitP(Op::FOR_NEXT, pv);
    if (!w.EmitLoop(loopHead)) return Fail("Слишком длинное тело оператора FOR");
    w.EmitByte2(Op::DROP, 1, kDropValues);
    if (!w.PatchForward(j, w.Pos())) return Fail("Очень длинное тело оператора FOR");
    w.Emit(Op::LABEL);
    w.Emit(Op::FOR_END);
    return true;
  }

  bool BreakContinue(Sv t, bool brk) {
    Depth dg(depth_);
    const char* word = brk ? "Break" : "Continue";
    if (loops_.empty()) return Fail(Fmt("%s вне цикла", {word}));
    Sv rest = Trim(t.substr(brk ? 5 : 8));
    // k counts loops from the outermost, which is 0. Inside loops over i (0) and j (1), "BREAK i"
    // gives k = 0; without a name the innermost loop is used.
    size_t k = loops_.size() - 1;
    if (!rest.empty()) {
      int v = -1;
      bool found = false;
      if (ResolveQuiet(rest, v)) {
        for (size_t i = loops_.size(); i-- > 0;)
          if (loops_[i].var == v) {
            k = i;
            found = true;
            break;
          }
      }
      if (!found)
        return Fail(
            Fmt("Управляющая переменная %s (использованная в %s) не используется в объемлющих "
                "циклах",
                {U(rest), U(t)}));
    }
    if (k > 255) return TooDeep();  // BREAK and CONTINUE count loops in a byte
    if (!DropCaseSelectors(cases_.size() - loops_[k].caseDepth)) return false;
    w.EmitP(brk ? Op::BREAK : Op::CONTINUE, static_cast<uint8_t>(k));
    return true;
  }

  // Control leaves the innermost `count` CASE statements: their saved selectors go.
  bool DropCaseSelectors(size_t count) {
    if (count > 255) return TooDeep();  // DROP counts in a byte
    // A count of 0 emits nothing.
    if (count > 0) w.EmitByte2(Op::DROP, static_cast<uint8_t>(count), kDropSelectors);
    return true;
  }

  bool CaseStatement(Src s) {
    Depth dg(depth_);
    Sv t = s.t;
    std::string ut = U(t);
    size_t of = FindWord(t, "OF", 4);
    if (of == npos) return Fail(Fmt("В операторе CASE отсутствует OF в (%s)", {ut}));
    Src body = s.Sub(of + 2).Trimmed();
    if (body.t.empty() || body.t[0] != '[')
      return Fail(Fmt("В операторе CASE отсутствует открывающая квадратная скобка (%s)", {ut}));
    if (body.t.back() != ']' || body.t.size() < 2)
      return Fail(Fmt("В операторе CASE отсутствует закрывающая квадратная скобка (%s)", {ut}));
    Src inside = body.Sub(1, body.t.size() - 2);
    if (Trim(inside.t).empty()) return Fail(Fmt("В операторе CASE отсутствуют ветки условий (%s)", {ut}));
    lastParam_ = -1;
    // The selector is an integer expression, and its last scalar parameter becomes the default
    // field for named values in the branch tests.
    if (!Expr(kInt, t.substr(4, of - 4))) return false;
    int selector = lastParam_;
    w.Emit(Op::CASE_BEGIN);
    // The entry is open only while the body compiles, so EXIT, BREAK and CONTINUE inside it drop
    // this selector too.
    cases_.push_back({'0', {}});
    bool ok = Split(inside, nullptr, [&](Src piece, bool last) { return CaseBranch(piece, last, selector); });
    if (ok) {
      std::vector<size_t> jumps = cases_.back().jumps;
      // The JMP at the end of each tested branch is patched to the end, in reverse order of the
      // branches, each followed by a LABEL; CASE_END follows.
      for (size_t i = jumps.size(); i-- > 0;) {
        if (!w.PatchForward(jumps[i], w.Pos())) {
          SetMsg("Слишком длинные ветки в Case");
          ok = false;
          break;
        }
        w.Emit(Op::LABEL);
      }
    }
    cases_.pop_back();
    if (!ok) return false;
    w.Emit(Op::CASE_END);
    return true;
  }

  bool CaseBranch(Src raw, bool last, int selector) {
    Depth dg(depth_);
    Src b = raw.Trimmed();
    if (b.t.empty()) {
      if (last) return true;  // a ";" before the closing bracket
      return Fail("Пустая ветка в операторе CASE недопустима");
    }
    Src n = Normalize(b).Trimmed();
    Sv t = n.t;
    std::string ut = U(t);
    CaseState& cs = cases_.back();
    if (StartsWithWord(t, "ELSE")) {
      if (cs.state == '0') return Fail(Fmt("ELSE не может быть в первой ветке оператора CASE в (%s)", {ut}));
      if (cs.state == 'E') return Fail(Fmt("В ветке оператора CASE два раза присутствует ELSE в (%s)", {ut}));
      cs.state = 'E';
      return Statement(n.Sub(4));
    }
    if (cs.state == 'E') return Fail(Fmt("Ветка оператора CASE не может быть после ELSE в (%s)", {ut}));
    size_t colon = FindChar(t, ':', 0);
    if (colon == npos) return Fail(Fmt("В ветке оператора CASE отсутствует и двоеточие и ELSE в (%s)", {ut}));
    Sv test = Trim(t.substr(0, colon));
    if (test.empty()) return Fail(Fmt("Пустое условие в ветке операторе CASE в (%s)", {ut}));
    // The operand is 1 for the first branch and 0 for later ones.
    w.EmitP(Op::CASE_TEST, cs.state == '0' ? 1 : 0);
    Op cmp = Op::EQI;
    static const struct {
      Sv text;
      Op op;
    } prefixes[] = {{"<>", Op::NEI}, {"<=", Op::LEI}, {">=", Op::GEI},
                    {"<", Op::LTI},  {">", Op::GTI},  {"=", Op::EQI}};
    // Two-character prefixes come first so "<=" is never taken as "<". Without a prefix the test
    // is equality: "<>5: x:=1" compares with NEI, and "!Run: ..." compares with a named value of
    // the selector's field.
    for (const auto& pf : prefixes)
      if (test.substr(0, pf.text.size()) == pf.text) {
        cmp = pf.op;
        test = test.substr(pf.text.size());
        break;
      }
    int savedDefault = defaultField_;
    // The selector's field is the default only for this test, then the previous default returns.
    defaultField_ = selector;
    bool ok = Expr(kInt, test);
    defaultField_ = savedDefault;
    if (!ok) return false;
    w.Emit(cmp);
    size_t j = w.EmitJump(Op::JMPF);
    if (!Statement(n.Sub(colon + 1))) return false;
    // After the branch a JMP to the end is recorded, and the branch's JMPF is patched to just
    // after it, where the next branch begins.
    size_t jmp = w.EmitJump(Op::JMP);
    if (!w.PatchForward(j, w.Pos())) return Fail(Fmt("Очень длинная ветка в Case в (%s)", {ut}));
    cases_.back().jumps.push_back(jmp);
    cases_.back().state = '1';
    return true;
  }

  // Compiles a statement program over a modifiable copy of the submitted text (comments get blanked).
  bool Program(Buf& text) { return Statements(text.src(), text.s.data()); }

  bool Expression(EK k, Sv t) { return Expr(k, t); }

  Src Norm(Src s) { return Normalize(s); }

private:
  struct Loop {
    // The loop's control parameter.
    int var;
    // The number of open CASE statements when the loop began.
    size_t caseDepth;
  };
  struct CaseState {
    char state;  // '0' no branch yet, '1' a tested branch compiled, 'E' the ELSE branch compiled
    std::vector<size_t> jumps;
  };

  CompilerEvents* ev_;
  bool gen16_;
  int depth_ = 0;
  int nesting_ = 0;
  // The parameter whose named values a "!value" with an empty field uses, or -1 for none.
  int defaultField_ = -1;
  // The last integer scalar or named-value field compiled, or -1 when reset by a comparison or
  // CASE.
  int lastParam_ = -1;
  std::vector<Loop> loops_;
  std::vector<CaseState> cases_;
  std::deque<Buf> bufs_;
  std::deque<std::string> formulaTexts_;
  // Failed attempts by full key, kept for the whole compile.
  std::unordered_map<std::string, MemoEffect> memo_;
  std::unordered_set<std::string> failed_;
};

// Trims, drops control characters other than CR and LF, collapses runs of spaces.
std::string Tidy(const std::string& s) {
  // For "  a\t  b  " the tab goes, the space runs collapse to " a b ", and the trim gives "a b".
  std::string out;
  for (char c : s) {
    auto u = static_cast<unsigned char>(c);
    if (u < 32 && c != '\r' && c != '\n') continue;
    if (c == ' ' && !out.empty() && out.back() == ' ') continue;
    out += c;
  }
  size_t a = out.find_first_not_of(" \r\n\t");
  if (a == std::string::npos) return {};
  size_t b = out.find_last_not_of(" \r\n\t");
  return out.substr(a, b - a + 1);
}

}  // namespace

TQVComp::TQVComp(CompilerEvents* events) : events_(events) {}
TQVComp::~TQVComp() = default;

// Resets all result state first, so a failed compile never leaves the code of an earlier one.
bool TQVComp::Compile(const CalcText& text, int mode) {
  text_ = text;
  mode_ = mode;
  Compiled = false;
  ErrorText.clear();
  ErrorStart = ErrorEnd = 0;
  byteCode_.clear();

  // Bit 2 of Targets selects the 16-bit target, which puts the parser in its restricted mode.
  Parser ps(events_, (Targets & 2) != 0);
  Buf base = Buf::Of(text);

  bool ok = false;
  bool aborted = false;
  try {
    switch (mode) {
      case rmFloat:
      case rmBoolean:
      case rmInteger:
      case rmString:
      case rmFormula: {
        // The normalized text lives in the parser's bufs_, which outlives the parse below.
        Src n = ps.Norm(base.src()).Trimmed();
        if (n.t.empty()) {
          ps.SetMsg("Выражение пусто");
          break;
        }
        if (mode == rmFormula)
          ok = ps.Formula(n.t);
        else
          ok = ps.Expression(mode == rmFloat     ? kFloat
                             : mode == rmBoolean ? kBool
                             : mode == rmInteger ? kInt
                                                 : kStr,
                             n.t);
        break;
      }
      case rmProgram:
        // A program is compiled over base, with comment blanking, and requires the OnStPar
        // callback because by-reference arguments need it.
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
    // The byte code may not exceed 8191 bytes once END is appended.
    ZUL_ASSERT_MSG(ps.w.Pos() <= 8191, "Слишком длинный код калькулятора");
    // A generator's assertion passes out of the compile, which then has not succeeded.
    if (gen32_) gen32_->Generate(ps.w.Bytes(), mode, SharedCode != 0, SoftReal != 0);
    if (gen16_) {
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
  // An abort has returned above without an error text. Otherwise the stored message is used, with
  // a fallback text if none was ever set.
  ErrorText = ps.msg.has ? ps.msg.text : "Внутренний сбой";
  // The span is that of the innermost failing statement, or the whole text when no statement
  // recorded one, as in the expression modes.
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
  // Does nothing unless the last Compile succeeded; the code blocks come from the generators'
  // current output.
  if (!Compiled) return;
  ZUL_ASSERT_MSG(text_.size() <= kMaxCalcText, "Превышен размер текста калькулятора");
  calc.ClearCompiled();
  calc.Text = text_;
  auto put = [&](CodeGenerator* g, CodeBlock& code, CodeBlock& links, bool image) {
    if (!g) return;
    const std::vector<uint8_t>& c = g->Code();
    const std::vector<uint16_t>& l = g->Links();
    ZUL_ASSERT_MSG(c.size() <= kMaxCodeBlock, "Слишком длинный код калькулятора");
    ZUL_ASSERT_MSG(l.size() <= 4095, "Слишком длинный список связей калькулятора");
    std::vector<uint8_t> bytes;
    // Each 16-bit link is stored low byte first: 0x1234 becomes 34 12.
    for (uint16_t w : l) {
      bytes.push_back(static_cast<uint8_t>(w));
      bytes.push_back(static_cast<uint8_t>(w >> 8));
    }
    calc.SetBlock(code, c.data(), c.size(), image);
    calc.SetBlock(links, bytes.data(), bytes.size(), false);
  };
  // Bit 1 of Targets stores the 32-bit code and bit 2 the 16-bit code, each with its link list.
  if (gen16_) calc.ProcNames = gen16_->ProcNames();
  if (Targets & 1) put(gen32_, calc.Code32, calc.Links32, true);
  if (Targets & 2) put(gen16_, calc.Code16, calc.Links16, false);
  calc.Mode = static_cast<uint8_t>(mode_);
}

CalcText NormalizeText(const CalcText& text) {
  // A parser without events is used only for Normalize, which needs no callbacks.
  Parser ps(nullptr, false);
  Buf base = Buf::Of(text);
  return CalcText::FromBytes(ps.Norm(base.src()).t);
}

// Each '&' is written twice: "a&b" gives "a&&b".
std::string DoubleAmpersands(std::string_view text) {
  std::string out;
  for (char c : text) {
    out += c;
    if (c == '&') out += '&';
  }
  return out;
}

}  // namespace calc
