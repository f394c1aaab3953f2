// The compiler front end's parser, private to the calculator library. Its parts live by concern:
//   qvcomp.cpp             text scanning, normalization, the message rule and the driver (TQVComp)
//   qvcomp_statements.cpp  statement programs: splitting, IF, FOR, BREAK/CONTINUE/EXIT, CASE, blocks
//   qvcomp_expressions.cpp the four expression kinds, operators, comparisons, conditionals
//   qvcomp_operands.cpp    parameter names, operands and literals, assignment, routine calls
//   qvcomp_logic.cpp       logic formulas
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <deque>
#include <initializer_list>
#include <memory>
#include <new>
#include <string>
#include <string_view>
#include <type_traits>
#include <unordered_set>
#include <vector>

#include "calc/front/bytecode.h"
#include "calc/front/program_text.h"
#include "calc/front/qvcomp.h"

namespace calc::parse {

using Sv = std::string_view;
constexpr size_t npos = Sv::npos;

// Expression kinds.
enum EK : int { kBool = 0, kInt = 1, kFloat = 2, kStr = 3 };
// Where a kind is wanted or found beside them: no value (a procedure, an assignment statement), a block.
constexpr int kNone = -1;
constexpr int kBlock = -2;

// --- text scanning (qvcomp.cpp) -------------------------------------------------------------------------

inline bool IsBlank(unsigned char c) { return c <= 32; }

inline Sv Trim(Sv t) {
  size_t a = 0, b = t.size();
  while (a < b && IsBlank(t[a])) ++a;
  while (b > a && IsBlank(t[b - 1])) --b;
  return t.substr(a, b - a);
}

inline bool Ident(char c) { return IsIdentChar(static_cast<unsigned char>(c)); }

bool IsOperatorChar(char c);

// Fills %s and %d of a message in order; "%%" is a percent sign.
std::string Fmt(const char* fmt, std::initializer_list<std::string> args);
std::string U(Sv cp1251);  // a fragment of the text in UTF-8, for messages
std::string N(long long v);

// Whether a keyword starts at t[i] as a whole word (case folded through the one fold).
inline bool WordAt(Sv t, size_t i, Sv word) {
  if (i + word.size() > t.size()) return false;
  if (!SameName(t.substr(i, word.size()), word)) return false;
  if (i > 0 && Ident(t[i - 1])) return false;
  if (i + word.size() < t.size() && Ident(t[i + word.size()])) return false;
  return true;
}

inline bool StartsWithWord(Sv t, Sv word) { return WordAt(t, 0, word); }

// Follows a text character by character: At(c) answers whether c stands outside quotes and outside
// brackets, and is no bracket itself. Square brackets always count, parentheses unless told otherwise.
class TopLevel {
public:
  explicit TopLevel(bool parens = true) : parens_(parens) {}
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
  // Outside quotes and brackets, as at the start.
  bool Fresh() const { return !quoted_ && depth_ == 0; }

private:
  bool parens_;
  bool quoted_ = false;
  int depth_ = 0;
};

// The first whole word at square-bracket depth 0, outside quotes, from `from`.
size_t FindWord(Sv t, Sv word, size_t from);
// Index of the first ":=" at bracket depth 0 outside quotes.
size_t FindAssign(Sv t);
// The first char `ch` at depth 0 outside quotes from `from`; a ":" must not be followed by "=".
size_t FindChar(Sv t, char ch, size_t from);
// Position of the bracket matching the opening one at i; npos when unbalanced.
size_t MatchForward(Sv t, size_t i);
bool IsWholeParen(Sv t);

// Whether a trimmed, non-empty text may be an expression of some kind at all, from its two ends: every
// form starts with a name, a number, "%", "$", "(", "^", a quote or the "!" of a named value, and ends
// with a name, a number, a closing bracket or a quote, unless a named value (any text after "!") ends
// it. A text failing this fails every form, so where a failure leaves nothing behind it is not tried.
inline bool MayStart(char c) {
  return Ident(c) || c == '%' || c == '$' || c == '(' || c == '^' || c == '\'' || c == '!';
}
inline bool MayEnd(char c) { return Ident(c) || c == ')' || c == ']' || c == '\''; }

// A piece of text with the submitted-text offset of each of its bytes.
struct Src {
  Sv t;
  const int* off;
  Src Sub(size_t a, size_t n = npos) const {
    if (a > t.size()) a = t.size();
    return Src{t.substr(a, n), off + a};
  }
  Src Trimmed() const {
    Sv trimmed = Trim(t);
    return Sub(static_cast<size_t>(trimmed.data() - t.data()), trimmed.size());
  }
};

// Text with its offsets (one more than bytes: the end's).
struct Buf {
  std::string s;
  std::vector<int> off;
  Src src() const { return Src{s, off.data()}; }
  // The submitted text, each byte at its own offset.
  static Buf Of(const CalcText& text) {
    Buf b;
    b.s = std::string(text.Bytes());
    b.off.resize(b.s.size() + 1);
    for (size_t i = 0; i <= b.s.size(); ++i) b.off[i] = static_cast<int>(i);
    return b;
  }
};

// --- operands (qvcomp_operands.cpp) ---------------------------------------------------------------------

// An operand name analysed: a parameter, maybe indexed, maybe an element of a vector reached through
// an element of a reference vector (p = 255).
struct Operand {
  int p = -1;
  int type = vtNone;
  bool indexed = false;
  Sv index;
  int innerP = -1;
  Sv innerIndex;
  // An indexed Long where a Boolean is wanted, an indexed String where an integer is wanted.
  bool IsBit() const { return indexed && type == vtLong && p != kPushedVector; }
  bool IsChar() const { return indexed && type == vtString && p != kPushedVector; }
  // The parameter the code writes when it stores into this operand.
  int Written() const { return p == kPushedVector ? innerP : p; }
};

inline bool IsVectorType(int t) { return t >= vtFloatVector && t <= vtStringVectorRef; }
inline bool IsBooleanScalar(int t) { return t == vtBoolean || t == vtFlag; }
inline bool IsIntegerScalar(int t) { return t >= vtLong && t <= vtByte; }

// The kind a target takes, kNone when it takes none.
int TargetKind(const Operand& o);
// Whether a text has the shape name(args).
bool CallShape(Sv t, Sv& name, Sv& args);

// --- expressions (qvcomp_expressions.cpp) ---------------------------------------------------------------

// A binary operator of one precedence level: its text, whether it is a word, its opcode.
struct OpSpec {
  Sv text;
  bool word;
  Op op;
};

// A binary operator found at a split point: for the split points of a level the index of its OpSpec,
// for comparisons a comparison's number.
struct OpTok {
  size_t pos;
  size_t len;
  int id;
};

// What a test changes: without the shortcuts that refuse a text from its shape (MayCompile) every
// alternative is tried, to compare the two; a lower nesting limit reaches the limit with short texts.
// Runs of one operator compiled as runs (Chain): 0 never; 1 where that changes nothing but the
// depth (no message stored) and where the recursion would pass the nesting limit; 2 also with a
// message stored (to compare with 0 within the limit).
struct Tuning {
  bool shortcuts = true;
  int maxNesting = 400;
  int chains = 1;
};
Tuning& TestTuning();

// --- the parser -----------------------------------------------------------------------------------------

// A message as the parser keeps it. Most failures are tried and dropped again, so a message that quotes
// a span of the text is kept as that span and written out only when it is read: building each one at
// once made long texts cubic. The span lies in a buffer that stays put for the whole compile.
class Message {
public:
  Message() = default;
  explicit Message(std::string text) : text_(std::make_shared<const std::string>(std::move(text))) {}
  // head, the span in UTF-8, tail.
  Message(const char* head, Sv span, const char* tail) : head_(head), tail_(tail), span_(span) {}
  std::string Text() const;
  bool operator==(const Message& o) const;

private:
  std::shared_ptr<const std::string> text_;
  const char* head_ = nullptr;
  const char* tail_ = nullptr;
  Sv span_;
};

struct MsgState {
  Message text;
  int depth = 0;
  bool has = false;
  int count = 0;
};

// A span of the text being compiled, by where it lies (the buffers it lies in stay put and unchanged for
// the whole compile), with what an attempt at it depends on besides its bytes: the kind, the default
// field of named values and, for a remembered message, how the stored message relates to the depth.
struct SpanKey {
  const char* at;
  uint32_t size;
  int16_t field;
  uint8_t message;  // 0 for the span memo; by the end of a span, an Op
  uint8_t kind;
  bool operator==(const SpanKey&) const = default;
};
// Sixteen bytes: the tables hold millions of keys for long texts.
static_assert(sizeof(SpanKey) == 16);

struct SpanKeyHash {
  size_t operator()(const SpanKey& k) const noexcept {
    uint64_t h = reinterpret_cast<uintptr_t>(k.at) * 0x9E3779B97F4A7C15ull;
    h ^= (uint64_t(k.size) << 8 | k.kind) + 0x7F4A7C159E3779B9ull + (h << 6) + (h >> 2);
    h ^= (uint64_t(uint32_t(k.field)) << 32 | uint32_t(k.message)) + (h << 6) + (h >> 2);
    return size_t(h);
  }
};

// A table keyed by span, flat (open addressing): a long text makes hundreds of thousands of entries,
// and a node each made the allocator most of the compile's time. The slots are plain bytes taken
// zeroed from the allocator: large blocks come as fresh pages the system zeroes anyway, so a growing
// table is not cleared a second time (that was a third of a long compile).
template <class V>
class SpanTable {
public:
  SpanTable() = default;
  SpanTable(const SpanTable&) = delete;
  SpanTable& operator=(const SpanTable&) = delete;
  V* Find(const SpanKey& k) {
    if (size_ == 0) return nullptr;
    for (size_t i = Home(k);; i = (i + 1) & (size_ - 1)) {
      Slot& s = slots_[i];
      if (!s.used) return nullptr;
      if (s.key == k) return &s.value;
    }
  }
  bool Contains(const SpanKey& k) { return Find(k) != nullptr; }
  // Inserts v when k is absent; answers k's value.
  V& Emplace(const SpanKey& k, V v) {
    if (V* found = Find(k)) return *found;
    if (2 * (count_ + 1) > size_) Grow();
    ++count_;
    return Place(k, v);
  }

private:
  struct Slot {
    SpanKey key;
    V value;
    bool used;
  };
  static_assert(std::is_trivially_copyable_v<Slot>, "slots are zeroed and copied as bytes");
  struct Free {
    void operator()(Slot* p) const noexcept { std::free(p); }
  };
  size_t Home(const SpanKey& k) const {
    uint64_t h = SpanKeyHash{}(k);
    h ^= h >> 29;
    h *= 0xBF58476D1CE4E5B9ull;
    h ^= h >> 32;
    return size_t(h) & (size_ - 1);
  }
  V& Place(const SpanKey& k, V v) {
    size_t i = Home(k);
    while (slots_[i].used) i = (i + 1) & (size_ - 1);
    slots_[i] = Slot{k, v, true};
    return slots_[i].value;
  }
  void Grow() {
    std::unique_ptr<Slot[], Free> old = std::move(slots_);
    const size_t oldSize = size_;
    const size_t size = oldSize == 0 ? 256 : oldSize * 2;
    slots_.reset(static_cast<Slot*>(std::calloc(size, sizeof(Slot))));
    if (!slots_) throw std::bad_alloc();
    size_ = size;
    for (size_t i = 0; i < oldSize; ++i)
      if (old[i].used) Place(old[i].key, old[i].value);
  }
  std::unique_ptr<Slot[], Free> slots_;
  size_t size_ = 0;
  size_t count_ = 0;
};

// What a failed attempt did to the message. Started without a message: whether it left one, and which
// at what depth relative to the attempt. Started with one: the one message it offered (the stored
// message changes only when that one lies as deep or deeper).
struct MemoEffect {
  bool changed;
  Message text;
  int relDepth;
  int countDelta;
};

// An index over the text an expression compile starts from, which stays put and unchanged for the
// whole compile. A span of it without quotes and brackets is "plain": every character stands at the
// top level, so the scans for operators may jump from one candidate character to the next.
class PlainIndex {
public:
  void Build(Sv t);
  // Whether t lies in the indexed text and holds no quote and no bracket; `at` is then its offset.
  bool Plain(Sv t, size_t& at) const {
    if (t.data() < begin_ || t.data() + t.size() > begin_ + size_) return false;
    at = size_t(t.data() - begin_);
    return marks_[at + t.size()] == marks_[at];
  }
  // The first offset >= i (in the whole text) holding one of "<>=", ':' or '?'; the text's size when none.
  size_t NextComparison(size_t i) const { return nextCmp_[i]; }
  size_t NextColon(size_t i) const { return nextColon_[i]; }
  size_t NextQuestion(size_t i) const { return nextQm_[i]; }
  // Marks each bare name of the text equal to `name` (a whole run of name characters, not after "%" or
  // "$") as one that no integer operand takes.
  void MarkNotInteger(Sv name);
  // Whether t lies in the indexed text, holds no quote, bracket, "!", ":" or "?" (so every bare name
  // in it is an integer operand of any integer expression it is) and holds a name marked so.
  bool HoldsNotInteger(Sv t) const {
    if (notInt_.empty() || t.data() < begin_ || t.data() + t.size() > begin_ + size_) return false;
    const size_t at = size_t(t.data() - begin_), end = at + t.size();
    return marks_[end] == marks_[at] && others_[end] == others_[at] && notInt_[end] != notInt_[at];
  }
  // For the spans of the indexed text that end at offset `end`: whether HoldsNotInteger holds for every
  // one starting at an offset from `lo` to `hi` (they then hold a marked name and none of "!:?").
  bool NotIntegerStarts(size_t end, size_t& lo, size_t& hi) const;
  // For the operators of one level: the last offset before i (in the whole text) holding a character
  // one of them starts with (words in either case), or -1.
  const std::vector<int32_t>& Before(std::initializer_list<OpSpec> ops);
  // The same from the other side: the first offset >= i holding such a character, or the text's size.
  const std::vector<int32_t>& After(std::initializer_list<OpSpec> ops);
  // The same operators counted: how many offsets before i hold such a character.
  const std::vector<uint32_t>& Count(std::initializer_list<OpSpec> ops);
  // Whether t holds a "!", from the index when t lies in the indexed text.
  bool HasBang(Sv t) const {
    if (t.data() < begin_ || t.data() + t.size() > begin_ + size_) return t.find('!') != npos;
    const size_t at = size_t(t.data() - begin_);
    return bangs_[at + t.size()] != bangs_[at];
  }

private:
  const char* begin_ = nullptr;
  size_t size_ = 0;
  std::vector<uint32_t> marks_{0};  // quotes and brackets before each offset
  std::vector<uint32_t> bangs_{0};  // "!" before each offset
  std::vector<uint32_t> others_;    // "!", ":" and "?" before each offset
  std::vector<uint8_t> notIntAt_;   // where a name marked by MarkNotInteger starts
  std::vector<uint32_t> notInt_;    // such names before each offset; empty while none
  std::unordered_set<std::string> notIntNames_;
  std::deque<std::pair<std::string, std::vector<int32_t>>> before_;  // by the starting characters (stays put)
  std::deque<std::pair<std::string, std::vector<int32_t>>> after_;
  std::deque<std::pair<std::string, std::vector<uint32_t>>> counts_;
  std::vector<uint32_t> nextCmp_, nextColon_, nextQm_;
};

class Parser {
public:
  Parser(CompilerEvents* ev, bool gen16) : ev_(ev), gen16_(gen16) {}

  ByteCodeWriter w;
  MsgState msg;
  bool spanSet = false;
  int spanStart = 0, spanEnd = 0;

  bool Has(unsigned e) const { return ev_ && (ev_->Provided() & e); }

  // The message rule: a message is kept unless one set deeper in the parse is stored already.
  void SetMsg(const std::string& text) { SetMsg(Message(text)); }
  void SetMsg(const Message& text) {
    ++msg.count;
    lastSet_ = {text, depth_, true, 0};
    if (!msg.has || depth_ >= msg.depth) {
      msg.text = text;
      msg.depth = depth_;
      msg.has = true;
    }
  }
  void AddMsg(const std::string& text) { SetMsg(msg.has ? msg.text.Text() + "\r\n" + text : text); }
  // Sets the message of a failure and answers false.
  bool Fail(const std::string& text) {
    SetMsg(text);
    return false;
  }

  // The three kinds of text a compile starts from.
  bool Expression(EK k, Sv t) {
    plain_.Build(t);
    return Expr(k, t);
  }
  bool Formula(Sv text);
  // A statement program over a modifiable copy of the submitted text (comments get blanked).
  bool Program(Buf& text);
  // Normalization: outside quotes, code 1 and runs of blanks go, except one space between two
  // identifier characters.
  Src Normalize(Src s);

private:
  // ---- alternatives (qvcomp.cpp) ----

  // Raises a level counter for the lifetime of a scope.
  struct Level {
    explicit Level(int& n) : n_(n) { ++n_; }
    ~Level() { --n_; }
    int& n_;
  };
  using Depth = Level;  // of the parse, for the message rule

  // Nesting of expressions and statements: a pathological text must not exhaust the stack.
  const Tuning tune_ = TestTuning();
  using Nesting = Level;
  bool TooDeep() { return Fail("Слишком глубокая вложенность выражений или операторов"); }

  // Runs an alternative: on failure its byte code goes; on success, or when a message existed before,
  // the message state is restored.
  template <class F>
  bool Try(F&& fn) {
    MsgState saved = msg;
    size_t pos = w.Pos();
    bool ok = fn();
    if (!ok) w.Truncate(pos);
    if (ok || saved.has) msg = saved;
    return ok;
  }

  // ---- parameters, operands, literals (qvcomp_operands.cpp) ----
  std::string ParamText(int p);
  int ParamType(int p) { return Has(CompilerEvents::kParamType) ? ev_->OnParamType(p) : 0; }
  bool ResolveName(Sv name, int& p, bool arrayAllowed);
  bool ResolveQuiet(Sv name, int& p);
  bool Analyze(Sv t, Operand& o);
  bool EmitIndex(const Operand& o);
  bool EmitElement(const Operand& o, Op op);
  void EmitBoolStore(const Operand& o);
  bool WrongType(int p, const char* asResult, const char* asParam);
  bool ElementTypeError(Sv t, const Operand& o, int wanted);
  const void* ConstOf(int p);
  bool BoolOperand(Sv t);
  bool IntOperand(Sv t);
  bool FloatOperand(Sv t);
  bool StrOperand(Sv t);
  bool IntLiteral(Sv t);
  bool FloatLiteral(Sv t);
  int StrLiteral(Sv t);
  bool NamedValue(Sv t);

  // ---- assignment and calls (qvcomp_operands.cpp) ----
  bool ParamWrite(int p);
  bool Assign(int want, Sv target, Sv rhs, bool statement);
  bool Call(int want, Sv t);
  bool Argument(const STParamDesc& pd, int n, Sv a, const std::string& proc);
  bool BlockProcCall(const STProcDesc& d, int want, const std::vector<Sv>& args, const std::string& proc);

  // ---- expressions (qvcomp_expressions.cpp) ----
  bool Expr(EK k, Sv t);
  bool ExprRaw(EK k, Sv t);
  bool Binary(EK k, Sv t, std::initializer_list<OpSpec> ops);
  int Chain(EK k, Sv t, std::initializer_list<OpSpec> ops, const std::vector<OpTok>* rightmostFirst);
  bool CannotCompileDeep(EK k, Sv t, const std::vector<OpTok>& points);
  bool RightSideCompiles(EK k, Sv right);
  bool RightSideRefused(EK k, Sv right);
  // See MayStart: false when no form can compile the trimmed, non-empty t.
  bool MayCompile(Sv t) const {
    return MayStart(t.front()) && (MayEnd(t.back()) || plain_.HasBang(t)) && !EndsInUnknownName(t);
  }
  bool MayCompile(EK k, Sv t) const {
    return !tune_.shortcuts || (MayCompile(t) && (k != kInt || !plain_.HoldsNotInteger(t)));
  }
  bool EndsInUnknownName(Sv t) const;
  bool KnownWithoutSplit(EK k, Sv t, std::initializer_list<OpSpec> ops, const SpanKey& key);
  SpanKey MemoKey(EK k, Sv t) const;
  void Remember(const SpanKey& key, bool withMessage, MemoEffect effect);
  // What is known of an attempt at a span; the index is one more than the effect's in memoEffects_.
  struct SpanMemo {
    uint32_t effect[2];  // remembered effects, by whether a message was stored when it started
    bool failed;         // it failed (with or without a message)
    bool compiled;       // it compiled from RightSideCompiles
  };
  const MemoEffect* Remembered(const SpanKey& key, bool withMessage) {
    const SpanMemo* m = spans_.Find(key);
    return m && m->effect[withMessage] ? &memoEffects_[m->effect[withMessage] - 1] : nullptr;
  }
  bool Failed(const SpanKey& key) {
    const SpanMemo* m = spans_.Find(key);
    return m && m->failed;
  }
  size_t AssignAt(Sv t) const;
  size_t CharAt(Sv t, char ch, size_t from) const;
  bool Prefix(EK k, Sv t, Op op);
  bool Paren(EK k, Sv t);
  bool AssignForm(EK k, Sv t);
  bool CondForm(EK k, Sv t);
  bool CallForm(EK k, Sv t);
  bool BoolForms(Sv t);
  bool Comparison(Sv t);
  bool IntForms(Sv t);
  bool FloatForms(Sv t);
  bool StrForms(Sv t);

  // ---- logic formulas (qvcomp_logic.cpp) ----
  bool FormulaSeq(Sv f);
  bool FormulaOperand(Sv t, bool fresh);

  // ---- statements (qvcomp_statements.cpp) ----
  void RecordSpan(Src s);
  template <class Piece>
  bool Split(Src s, char* mutableText, Piece piece);
  // Statements split at ";"; with `mutableText`, the bytes of s in a modifiable copy whose comments
  // get blanked.
  bool Statements(Src s, char* mutableText = nullptr);
  bool Statement(Src raw);
  bool StatementBody(Src s);
  bool IfStatement(Src s);
  bool ForStatement(Src s);
  bool BreakContinue(Sv t, bool brk);
  bool DropCaseSelectors(size_t count);
  bool CaseStatement(Src s);
  bool CaseBranch(Src raw, bool last, int selector);

  struct Loop {
    int var;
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
  int defaultField_ = -1;
  int lastParam_ = -1;
  std::vector<Loop> loops_;
  std::vector<CaseState> cases_;
  std::deque<Buf> bufs_;
  std::deque<std::string> formulaTexts_;
  std::deque<std::string> blockTexts_;  // a block routine's field names (BlockProcCall)
  PlainIndex plain_;
  SpanTable<SpanMemo> spans_;           // one entry a span: the tables hold millions for long texts
  std::deque<MemoEffect> memoEffects_;  // kept apart: the table's slots stay small; never moved
  MsgState lastSet_;                    // the last message set, kept or not
  // Names the events refused (not as a vector): an expression whose last operand is one of them fails.
  struct NameHash {
    using is_transparent = void;
    size_t operator()(Sv s) const noexcept { return std::hash<Sv>{}(s); }
  };
  std::unordered_set<std::string, NameHash, std::equal_to<>> unresolved_;
  // By the end of a span, the operators of one level, the kind and the default field: the start of the
  // longest span seen whose right sides after every split point fail to compile.
  SpanTable<const char*> noSplitFrom_;
  // By the end of a span, a split point, the operators of one level, the kind and the default field: the
  // point below the run from there of points that do nothing once a split counted as viable.
  SpanTable<int32_t> noSplitRuns_;
  // The same from the other side, for KnownWithoutSplit: by the end of a span, a point, the operators of
  // one level, the kind and the default field: the first point at or right of it that is not yet known
  // to do nothing (no operator, or a right side refused for good).
  SpanTable<int32_t> deadUpTo_;
  // The code Chain compiled for a left side the splits compile next, to be taken once; the runs
  // being compiled from the outside in, each kept while its splits are tried.
  struct Replay {
    SpanKey key;
    bool withMessage;
    std::vector<uint8_t> code;
    int lastParam;
    bool taken;
  };
  std::vector<Replay> replays_;
  // What Chain learnt of the runs from one start, by the start of a span, the operators of one level,
  // the kind and the default field: spans reaching `failsAt` are no run that compiles operand by
  // operand; spans ending by `cannotStart` cannot compile at all (CannotCompileDeep).
  struct ChainMemo {
    const char* failsAt;
    const char* cannotStart;
  };
  SpanTable<ChainMemo> chains_;
};

}  // namespace calc::parse
