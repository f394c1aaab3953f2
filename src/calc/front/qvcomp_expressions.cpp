#include "calc/front/qvcomp_parser.h"

#include <algorithm>
#include <string>
#include <vector>

#include "vante/scope_exit.h"

namespace calc::parse {

namespace {

// The characters a level's operators start with, words in either case.
template <class Ops>
std::string StartChars(const Ops& ops) {
  std::string starts;
  for (const OpSpec& o : ops) {
    starts += o.text[0];
    if (o.word) starts += char(o.text[0] | 0x20);
  }
  return starts;
}

// The operator of one level that starts at t[i], if any (t[i] at the top level).
template <class Ops>
const OpSpec* OperatorAt(Sv t, size_t i, const Ops& ops) {
  // The first character rules out nearly every position before a comparison: the operators are ASCII.
  const char first = t[i], folded = char(first | 0x20);
  for (const OpSpec& o : ops) {
    if (o.word ? folded != char(o.text[0] | 0x20) || (i > 0 && Ident(t[i - 1])) : first != o.text[0])
      continue;
    if (o.word ? WordAt(t, i, o.text) : t.compare(i, o.text.size(), o.text) == 0) return &o;
  }
  return nullptr;
}

// The binary levels of each kind, loosest first, in the order its forms try them.
const std::initializer_list<OpSpec> kBoolXor = {{"XOR", true, Op::XOR}, {"#", false, Op::XOR}};
const std::initializer_list<OpSpec> kBoolOr = {{"OR", true, Op::OR}, {"|", false, Op::OR}};
const std::initializer_list<OpSpec> kBoolAnd = {{"AND", true, Op::AND}, {"&", false, Op::AND}};
const std::initializer_list<OpSpec> kIntOr = {
    {"OR", true, Op::ORI}, {"|", false, Op::ORI}, {"XOR", true, Op::XORI}, {"#", false, Op::XORI}};
const std::initializer_list<OpSpec> kIntAnd = {{"AND", true, Op::ANDI}, {"&", false, Op::ANDI}};
const std::initializer_list<OpSpec> kIntAdd = {{"+", false, Op::ADDI}, {"-", false, Op::SUBI}};
const std::initializer_list<OpSpec> kIntMul = {
    {"*", false, Op::MULI}, {"DIV", true, Op::DIVI}, {"MOD", true, Op::MODI}};
const std::initializer_list<OpSpec> kFloatAdd = {{"+", false, Op::ADDF}, {"-", false, Op::SUBF}};
const std::initializer_list<OpSpec> kFloatMul = {{"*", false, Op::MULF}, {"/", false, Op::DIVF}};
const std::initializer_list<OpSpec> kStrAdd = {{"+", false, Op::CONCAT}};

// The operators of the levels tried before the level whose first operator is `first` (of one kind),
// with the characters they start with (words in either case).
struct Earlier {
  std::vector<OpSpec> ops;
  std::string starts;
  explicit Earlier(std::initializer_list<std::initializer_list<OpSpec>> levels) {
    for (const auto& level : levels) ops.insert(ops.end(), level.begin(), level.end());
    starts = StartChars(ops);
  }
};

const Earlier& EarlierLevels(Op first) {
  static const Earlier none({}), boolOr({kBoolXor}), boolAnd({kBoolXor, kBoolOr}), intAnd({kIntOr}),
      intAdd({kIntOr, kIntAnd}), intMul({kIntOr, kIntAnd, kIntAdd}), floatMul({kFloatAdd});
  switch (first) {
    case Op::OR: return boolOr;
    case Op::AND: return boolAnd;
    case Op::ANDI: return intAnd;
    case Op::ADDI: return intAdd;
    case Op::MULI: return intMul;
    case Op::MULF: return floatMul;
    default: return none;
  }
}

// Candidate split points, rightmost first, at depth 0 of both bracket kinds and outside quotes.
std::vector<OpTok> SplitPoints(Sv t, std::initializer_list<OpSpec> ops) {
  std::vector<OpTok> out;
  TopLevel top;
  for (size_t i = 0; i < t.size(); ++i) {
    if (!top.At(t[i])) continue;
    if (const OpSpec* o = OperatorAt(t, i, ops))
      out.push_back({i, o->text.size(), static_cast<int>(o - ops.begin())});
  }
  std::reverse(out.begin(), out.end());
  return out;
}

// Comparison operators: a character of a longer operator is never a split point for a shorter one.
enum CmpId { kLE, kGE, kNE, kGT, kLT, kEQ };

// In a plain span of the index (at offset `at`) only the comparison characters are visited.
std::vector<OpTok> ComparisonPoints(Sv t, const PlainIndex* index = nullptr, size_t at = 0) {
  std::vector<OpTok> out;
  TopLevel top;
  auto two = [&](size_t i, Sv s) { return i + 1 < t.size() && t[i] == s[0] && t[i + 1] == s[1]; };
  for (size_t i = 0; i < t.size(); ++i) {
    if (index) {
      i = index->NextComparison(at + i) - at;
      if (i >= t.size()) break;
    }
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

}  // namespace

// Failed attempts are remembered for the whole compile: without it a failing side is compiled again
// at every split point and a long sum costs about 2^n attempts. Successes write byte code and are
// not remembered. An attempt that starts with a message stored fails with one message of its own
// (every alternative inside it restores the message state), so what it leaves depends only on whether
// a message was stored, not on how deep: one memo for each.
bool Parser::Expr(EK k, Sv t) {
  t = Trim(t);
  const SpanKey key = MemoKey(k, t);
  for (Replay& r : replays_) {
    if (r.taken || !(r.key == key) || r.withMessage != msg.has) continue;
    r.taken = true;
    auto& bytes = w.MutableBytes();
    bytes.insert(bytes.end(), r.code.begin(), r.code.end());
    lastParam_ = r.lastParam;
    return true;
  }
  if (const MemoEffect* found = Remembered(key, msg.has)) {
    const MemoEffect& e = *found;
    msg.count += e.countDelta;
    const int at = depth_ + e.relDepth;
    if (e.changed && (!msg.has || at >= msg.depth)) {
      msg.text = e.text;
      msg.depth = at;
      msg.has = true;
    }
    return false;
  }
  MsgState before = msg;
  lastSet_.has = false;
  size_t pos = w.Pos();
  bool ok = ExprRaw(k, t);
  // An expression that compiled is an alternative that succeeded: the forms that failed on the way
  // (the integer side of a Float comparison, a digit string that is no Float literal) leave nothing.
  if (ok) msg = before;
  if (!ok) {
    w.Truncate(pos);
    const int count = msg.count - before.count;
    if (!before.has) {
      Remember(key, false, MemoEffect{msg.has, msg.text, msg.depth - depth_, count});
    } else if (count == 1 && lastSet_.has) {
      Remember(key, true, MemoEffect{true, lastSet_.text, lastSet_.depth - depth_, count});
    }
    // Otherwise the attempt did not keep to the rule above: it is not remembered.
    spans_.Emplace(key, {}).failed = true;
  }
  return ok;
}

void Parser::Remember(const SpanKey& key, bool withMessage, MemoEffect effect) {
  SpanMemo& m = spans_.Emplace(key, {});
  // Remembered during the attempt already (the first effect stays): no second copy of the effect.
  if (m.effect[withMessage]) return;
  memoEffects_.push_back(std::move(effect));
  m.effect[withMessage] = static_cast<uint32_t>(memoEffects_.size());
}

bool Parser::ExprRaw(EK k, Sv t) {
  Depth dg(depth_);
  Nesting ng(nesting_);
  if (nesting_ > tune_.maxNesting) return TooDeep();
  static const char* const empty[] = {
      "Пустое Boolean выражение недопустимо", "Пустое целочисленное выражение недопустимо",
      "Пустое вещественное выражение недопустимо", "Пустое строковое выражение недопустимо"};
  static const char* const bad[] = {"Такое Boolean выражение (", "Такое целочисленное выражение (",
                                    "Такое вещественное выражение (", "Такое строковое выражение ("};
  if (t.empty()) return Fail(empty[k]);
  int count0 = msg.count;
  bool ok = false;
  // With a message stored every form restores it when it fails, so a text no form can compile is
  // refused at once with the message below, as trying each form would leave it.
  if (!msg.has || MayCompile(k, t)) {
    switch (k) {
      case kBool: ok = BoolForms(t); break;
      case kInt: ok = IntForms(t); break;
      case kFloat: ok = FloatForms(t); break;
      case kStr: ok = StrForms(t); break;
    }
  }
  if (!ok && msg.count == count0) SetMsg(Message(bad[k], t, ") недопустимо"));
  return ok;
}

// Operators of one precedence level, both sides of kind k.
bool Parser::Binary(EK k, Sv t, std::initializer_list<OpSpec> ops) {
  // Spans that end together share their split points right of where a shorter one starts: one whose
  // right sides all fail tells the longer ones that only their first part needs looking at.
  const SpanKey level{t.data() + t.size(), 0, static_cast<int16_t>(defaultField_),
                      static_cast<uint8_t>(ops.begin()->op), static_cast<uint8_t>(k)};
  size_t at = 0;
  const bool plain = plain_.Plain(t, at);
  const std::vector<OpTok> points = plain ? std::vector<OpTok>() : SplitPoints(t, ops);
  const size_t replays = replays_.size();
  if (const int run = Chain(k, t, ops, &points); run >= 0) return run == 1;
  // What a failed run left to replay is for the splits below only.
  const vante::ScopeExit dropReplay([&] {
    if (replays_.size() > replays) replays_.resize(replays);
  });
  if (msg.has && KnownWithoutSplit(k, t, ops, level)) return false;
  bool viable = false;
  // Every right side ends where t ends: when no text ending so can compile, no split is viable. Asked
  // once a message is stored, which may happen during the loop below, and again when names were
  // refused since.
  bool hopeless = false;
  size_t askedWith = npos;
  auto noRightSide = [&] {
    if (!hopeless && msg.has && tune_.shortcuts && askedWith != unresolved_.size()) {
      askedWith = unresolved_.size();
      hopeless = (!MayEnd(t.back()) && !plain_.HasBang(t)) || EndsInUnknownName(t);
    }
    return hopeless;
  };
  bool probed = false;
  auto split = [&](const OpTok& op) {
    Sv left = t.substr(0, op.pos), right = t.substr(op.pos + op.len);
    // With a message already stored a failing attempt leaves no trace, so a right side that cannot
    // compile rules the split out without compiling the (possibly long) left side first.
    if (msg.has) {
      // A left side remembered as failing fails the split whatever the right side does. The split is
      // counted as viable: whether its right side compiles is not known.
      if (tune_.shortcuts && Remembered(MemoKey(k, Trim(left)), true)) {
        viable = true;
        // The first such split still probes its right side, as every split did: that teaches
        // which names at the end are refused, and so whether any right side can compile.
        if (!probed) RightSideCompiles(k, right);
        probed = true;
        return false;
      }
      probed = true;
      if (!RightSideCompiles(k, right)) return false;
    }
    viable = true;
    return Try([&] {
      Depth dg(depth_);
      if (!Expr(k, left) || !Expr(k, right)) return false;
      w.Emit(ops.begin()[op.id].op);
      return true;
    });
  };
  if (noRightSide()) {
    // Nothing to try.
  } else if (plain) {
    // Every position is at the top level: the points are found from the right as they are tried,
    // jumping between the characters an operator of this level starts with.
    const std::vector<int32_t>& before = plain_.Before(ops);
    // Once a right side was probed and a split counted as viable, a point does nothing when it holds
    // no operator or its right side is refused without compiling (both stay so and depend only on
    // where t ends). Runs of such points are remembered by that end, and later spans ending there jump
    // over them: a side deeper than the nesting limit otherwise walks them again at each depth.
    // Every point of a run walked or jumped from is told where the run ends, so that a span entering
    // the run anywhere jumps.
    std::vector<int32_t> run;
    auto runKey = [&](int32_t from) {
      return SpanKey{t.data() + t.size(), uint32_t(from), static_cast<int16_t>(defaultField_),
                     static_cast<uint8_t>(ops.begin()->op), static_cast<uint8_t>(k)};
    };
    auto endRun = [&](int32_t next) {
      for (int32_t from : run) noSplitRuns_.Emplace(runKey(from), next) = next;
      run.clear();
    };
    size_t maxOpLen = 0;
    for (const OpSpec& o : ops) maxOpLen = std::max(maxOpLen, o.text.size());
    int32_t j = before[at + t.size()];
    while (j >= int32_t(at) && !noRightSide()) {
      const bool idle = tune_.shortcuts && msg.has && probed && viable;
      if (idle)
        if (const int32_t* to = noSplitRuns_.Find(runKey(j))) {
          run.push_back(j);
          j = *to;
          continue;
        }
      // An integer right side holding a name no integer operand takes is refused for good, and so is
      // every longer one up to the first "!", ":" or "?": the points below whose right sides are such
      // are jumped over at once (walked one by one, the walk was quadratic in a long sum of them).
      size_t lo = 0, hi = 0;
      if (idle && k == kInt && plain_.NotIntegerStarts(at + t.size(), lo, hi) && size_t(j) >= lo &&
          size_t(j) + maxOpLen <= hi) {
        run.push_back(j);
        j = before[lo];
        continue;
      }
      const size_t i = size_t(j) - at;
      const OpSpec* o = OperatorAt(t, i, ops);
      // Without the character before it, so that no other start of the span could make it one.
      const bool none = !o && !OperatorAt(t.substr(i), 0, ops);
      if (idle && (none || (o && RightSideRefused(k, t.substr(i + o->text.size()))))) {
        run.push_back(j);
      } else {
        endRun(j);
        if (o && split({i, o->text.size(), static_cast<int>(o - ops.begin())})) return true;
      }
      j = before[size_t(j)];
    }
    endRun(j);
  } else {
    for (const OpTok& op : points) {
      if (noRightSide()) break;
      if (split(op)) return true;
    }
  }
  if (msg.has && !viable) {
    const char*& from = noSplitFrom_.Emplace(level, t.data());
    if (t.data() < from) from = t.data();
  }
  return false;
}

// A run of one level's operator. The rightmost split compiles it one level deeper per operator, the
// left side first, down to the first operand, then each further operand and its operator on the way
// back. Compiled here operand by operand instead, in that order, at the depth of the message rule the
// recursion gives each, to the same code. Taken without a message stored, where that is all the
// recursion does (with a message stored it probes right sides first); and where the recursion would
// pass the nesting limit, so that well-formed long runs compile (there a failure made the outcome
// depend on the order of attempts and the time grow with the square of the run). A run that fails is
// handed back to the splits with what was learnt: the part before the failed operand compiles once
// (`replays_`), the failed operand is remembered. Answers 1 when compiled, 0 when refused, -1 when the
// splits are to be tried.
int Parser::Chain(EK k, Sv t, std::initializer_list<OpSpec> ops, const std::vector<OpTok>* rightmostFirst) {
  if (tune_.chains == 0 || k == kStr || t.empty()) return -1;
  const int room = tune_.maxNesting - nesting_;
  // At the limit itself every operand is too deep; with a message stored only a run deeper than the
  // room left is taken, and every operator takes a character at least.
  const bool eager = !msg.has || tune_.chains == 2;
  if (room <= 0 || (!eager && t.size() <= size_t(room))) return -1;
  // Most spans hold no operator of the level, or one.
  size_t at = 0;
  const bool plain = plain_.Plain(t, at);
  if (plain ? size_t(plain_.After(ops)[at]) >= at + t.size() : rightmostFirst->size() < 2) return -1;
  const char* const end = t.data() + t.size();
  const SpanKey key{t.data(), 0, static_cast<int16_t>(defaultField_), static_cast<uint8_t>(ops.begin()->op),
                    static_cast<uint8_t>(k)};
  const ChainMemo* found = chains_.Find(key);
  const ChainMemo known = found ? *found : ChainMemo{nullptr, nullptr};
  const bool cannotStart = known.cannotStart && end <= known.cannotStart;
  if (known.failsAt && known.failsAt <= end && !cannotStart) return -1;
  // Not taken below unless there are more points than room: every point holds a character an operator
  // starts with, so those counted settle it without collecting the points (a quadratic cost for long
  // left sides compiled level by level).
  if (plain && !eager) {
    const std::vector<uint32_t>& count = plain_.Count(ops);
    if (count[at + t.size()] - count[at] <= uint32_t(room)) return -1;
  }
  std::vector<OpTok> points;
  if (plain) {
    const std::vector<int32_t>& after = plain_.After(ops);
    for (size_t i = size_t(after[at]) - at; i < t.size(); i = size_t(after[at + i + 1]) - at)
      if (const OpSpec* o = OperatorAt(t, i, ops))
        points.push_back({i, o->text.size(), static_cast<int>(o - ops.begin())});
  } else {
    points.assign(rightmostFirst->rbegin(), rightmostFirst->rend());
  }
  // Every operator is a level of its own.
  const bool deep = int(points.size()) > room;
  // A single operator is a single split: nothing to gain.
  if (points.size() < 2 || (!eager && !deep)) return -1;
  // A left side remembered stops the recursion before it reaches the limit (or the first operand):
  // the run is then left to the splits.
  int stops = -1;
  auto recursionStops = [&] {
    if (stops < 0) {
      stops = 0;
      const size_t m = points.size(), reach = size_t(std::max(1, nesting_ + int(m) + 1 - tune_.maxNesting));
      for (size_t j = reach; j <= m && tune_.chains == 1 && !stops; ++j)
        stops = Remembered(MemoKey(k, Trim(t.substr(0, points[j - 1].pos))), msg.has) != nullptr;
    }
    return stops == 1;
  };
  auto refuse = [&] {
    ChainMemo& m = chains_.Emplace(key, {nullptr, nullptr});
    if (m.cannotStart < end) m.cannotStart = end;
    TooDeep();
    return 0;
  };
  if (cannotStart) return deep && !recursionStops() ? refuse() : -1;
  // Spans from this start that reach `from` are no such run (nullptr: only t is known to be none).
  auto noRun = [&](const char* from) {
    if (from) {
      ChainMemo& m = chains_.Emplace(key, {nullptr, nullptr});
      if (!m.failsAt || from < m.failsAt) m.failsAt = from;
    }
    return deep && (k == kInt || k == kFloat) && !recursionStops() && CannotCompileDeep(k, t, points)
               ? refuse()
               : -1;
  };
  // An empty operand fails as it stands.
  for (size_t j = 0; j <= points.size(); ++j) {
    const size_t from = j ? points[j - 1].pos + points[j - 1].len : 0,
                 to = j < points.size() ? points[j].pos : t.size();
    if (Trim(t.substr(from, to - from)).empty())
      return noRun(j < points.size() ? t.data() + to + points[j].len : nullptr);
  }
  // A form the kind tries before this level (an assignment, a conditional, a prefix operator, an
  // operator of an earlier level) could take a part of the run that ends at a split point.
  if (k == kInt && (t[0] == '^' || StartsWithWord(t, "NOT"))) return noRun(t.data() + 1);
  {
    const Earlier& earlier = EarlierLevels(ops.begin()->op);
    TopLevel top;
    for (size_t i = 0; i < t.size(); ++i) {
      const char c = t[i];
      if (!top.At(c)) continue;
      if (c == ':' || c == '?') return noRun(t.data() + i + 1);
      if (earlier.starts.find(c) == npos) continue;
      if (const OpSpec* o = OperatorAt(t, i, earlier.ops)) return noRun(t.data() + i + o->text.size());
    }
  }
  if (recursionStops()) return -1;
  // Past the limit the sign of a number's exponent is no split point: a left side ending in the
  // mantissa compiles in no way, so the recursion never splits there when its operands compile.
  if (deep && !plain_.HasBang(t)) {
    std::erase_if(points, [&](const OpTok& p) {
      if (p.pos < 2 || p.pos + 1 >= t.size() || (t[p.pos] != '+' && t[p.pos] != '-')) return false;
      if ((t[p.pos - 1] | 0x20) != 'e' || t[p.pos + 1] < '0' || t[p.pos + 1] > '9') return false;
      size_t i = p.pos - 1;
      while (i > 0 && Ident(t[i - 1])) --i;
      return t[i] >= '0' && t[i] <= '9';
    });
  }
  const int n = int(points.size()) + 1;
  // An operand remembered as failing fails the run: the splits then compile what comes before it (or
  // take it from a run around this one), as they would have.
  for (int j = 0, from = 0; j < n; ++j) {
    const size_t to = j + 1 < n ? points[size_t(j)].pos : t.size();
    if (Remembered(MemoKey(k, Trim(t.substr(size_t(from), to - size_t(from)))), msg.has))
      return noRun(j + 1 < n ? t.data() + to + points[size_t(j)].len : nullptr);
    if (j + 1 < n) from = int(to + points[size_t(j)].len);
  }
  const MsgState saved = msg;
  const size_t pos = w.Pos();
  const int savedLast = lastParam_, savedDepth = depth_;
  size_t from = 0, compiled = pos;
  int lastCompiled = lastParam_;
  for (int j = 0; j < n; ++j) {
    const size_t to = j + 1 < n ? points[size_t(j)].pos : t.size();
    depth_ = savedDepth + 2 * (n - std::max(j, 1)) - 1;
    const bool ok = Expr(k, t.substr(from, to - from));
    depth_ = savedDepth;
    if (!ok) {
      // The recursion compiles the part before this operand as its left side once more: it then
      // takes the code compiled here. The failed operand is remembered by Expr.
      if (j > 0 && !deep) {
        const auto& bytes = w.Bytes();
        replays_.push_back({MemoKey(k, Trim(t.substr(0, from - points[size_t(j - 1)].len))), saved.has,
                            std::vector<uint8_t>(bytes.begin() + std::ptrdiff_t(pos),
                                                 bytes.begin() + std::ptrdiff_t(compiled)),
                            lastCompiled, false});
      }
      w.Truncate(pos);
      msg = saved;
      lastParam_ = savedLast;
      // A failed operand before a split point fails every longer span from this start; the last one
      // may be only the start of a longer span's operand.
      return noRun(j + 1 < n ? t.data() + to + points[size_t(j)].len : nullptr);
    }
    if (j > 0) w.Emit(ops.begin()[points[size_t(j - 1)].id].op);
    compiled = w.Pos();
    lastCompiled = lastParam_;
    if (j + 1 < n) from = to + points[size_t(j)].len;
  }
  return 1;
}

// Whether a run past the nesting limit cannot compile at all, so that it is refused with the nesting
// message: no form compiles an integer or Float t whatever its operators group when every such parse
// starts with an operand that is the name at t's start (no prefix operator, assignment, conditional,
// call, index or named value can take it) and that name was refused as one. With a message stored,
// only where the recursion would reach the limit: the right sides it probes on the way compile.
bool Parser::CannotCompileDeep(EK k, Sv t, const std::vector<OpTok>& points) {
  if (k != kInt && k != kFloat) return false;
  size_t n = 0;
  while (n < t.size() && Ident(t[n])) ++n;
  if (n == 0 || n == t.size() || (t[0] >= '0' && t[0] <= '9') || !IsOperatorChar(t[n]) || t[n] == '(')
    return false;
  const Sv name = t.substr(0, n);
  if (SameName(name, "NOT") || plain_.HasBang(t)) return false;
  if (AssignAt(t) != npos || CharAt(t, ':', 0) != npos || CharAt(t, '?', 0) != npos) return false;
  if (RightSideCompiles(k, name)) return false;
  if (msg.has) {
    // Levels from t down: the right side at each is its last operand, down to the first too deep.
    const size_t m = points.size(), reach = size_t(std::max(1, nesting_ + int(m) + 1 - tune_.maxNesting));
    for (size_t j = m; j >= reach && j >= 1; --j) {
      const size_t from = points[j - 1].pos + points[j - 1].len, to = j < m ? points[j].pos : t.size();
      if (!RightSideCompiles(k, t.substr(from, to - from))) return false;
    }
  }
  return true;
}

// Whether no split point of t has a right side that compiles, from what a shorter span with the same
// end showed: only the points left of its start are tried. False when that cannot be told.
bool Parser::KnownWithoutSplit(EK k, Sv t, std::initializer_list<OpSpec> ops, const SpanKey& level) {
  const char** found = noSplitFrom_.Find(level);
  if (!found || *found < t.data()) return false;
  const size_t known = size_t(*found - t.data());
  // Whether the point i of t has an operator whose right side compiles.
  auto live = [&](size_t i) {
    for (const OpSpec& o : ops) {
      if (o.word ? !WordAt(t, i, o.text) : t.compare(i, o.text.size(), o.text) != 0) continue;
      return RightSideCompiles(k, t.substr(i + o.text.size()));
    }
    return false;
  };
  size_t at = 0;
  if (tune_.shortcuts && known > 0 && plain_.Plain(t, at)) {
    // A point that does nothing does so for good (see RightSideRefused), and past the first one of t
    // (which has no character before it) the same for every span with this end. Runs of such points are
    // remembered, so that the left-to-right walk below jumps to the first point that may do something:
    // the same points are tried in the same order, the ones skipped answer false without a trace.
    if (live(0)) return false;
    const std::vector<int32_t>& after = plain_.After(ops);
    auto upKey = [&](int32_t from) {
      return SpanKey{level.at, uint32_t(from), level.field, level.message, level.kind};
    };
    const size_t stop = at + known;
    std::vector<int32_t> walked;
    auto endWalk = [&](int32_t to) {
      for (int32_t from : walked) deadUpTo_.Emplace(upKey(from), to) = to;
    };
    size_t p = size_t(after[at + 1]);
    while (p < stop) {
      if (const int32_t* to = deadUpTo_.Find(upKey(int32_t(p))); to && size_t(*to) != p) {
        walked.push_back(int32_t(p));
        p = size_t(*to);
        continue;
      }
      if (live(p - at)) {
        endWalk(int32_t(p));
        deadUpTo_.Emplace(upKey(int32_t(p)), int32_t(p));
        return false;
      }
      walked.push_back(int32_t(p));
      p = size_t(after[p + 1]);
    }
    endWalk(int32_t(p));
  } else {
    TopLevel top;
    for (size_t i = 0; i < known; ++i) {
      if (!top.At(t[i])) continue;
      if (live(i)) return false;
    }
    // The shorter span's points are this one's only when the scan reaches its start as it starts.
    if (known < t.size() && !top.Fresh()) return false;
  }
  // Found again: the right sides tried above may have grown the table and moved its slots.
  const char*& from = noSplitFrom_.Emplace(level, t.data());
  if (t.data() < from) from = t.data();
  return true;
}

// Every form ends with the last operand, and one that is a bare name (not a number, not "%" or "$"
// and digits, not a named value, not True or False) compiles only when the name resolves.
bool Parser::EndsInUnknownName(Sv t) const {
  if (unresolved_.empty()) return false;
  size_t i = t.size();
  while (i > 0 && Ident(t[i - 1])) --i;
  if (i == t.size() || (t[i] >= '0' && t[i] <= '9')) return false;
  if (i > 0 && (t[i - 1] == '%' || t[i - 1] == '$')) return false;
  const Sv name = t.substr(i);
  if (SameName(name, "True") || SameName(name, "False")) return false;
  return unresolved_.find(name) != unresolved_.end() && !plain_.HasBang(t);
}

// Whether RightSideCompiles refuses a right side without compiling it: it then refuses it from now on,
// as names refused, names no integer takes and failures only accumulate.
bool Parser::RightSideRefused(EK k, Sv right) {
  right = Trim(right);
  if (tune_.shortcuts && (right.empty() || !MayCompile(k, right))) return true;
  return Failed(MemoKey(k, right));
}

bool Parser::RightSideCompiles(EK k, Sv right) {
  right = Trim(right);
  // Called with a message stored only: see ExprRaw.
  if (tune_.shortcuts && (right.empty() || !MayCompile(k, right))) return false;
  const SpanKey key = MemoKey(k, right);
  if (const SpanMemo* m = spans_.Find(key)) {
    if (m->failed) return false;
    if (m->compiled) return true;
  }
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
  if (ok) spans_.Emplace(key, {}).compiled = true;
  return ok;
}

// Keys by place, not by a copy of the text: copying every span into its key made long texts cubic.
SpanKey Parser::MemoKey(EK k, Sv t) const {
  return SpanKey{t.data(), static_cast<uint32_t>(t.size()), static_cast<int16_t>(defaultField_), 0,
                 static_cast<uint8_t>(k)};
}

void PlainIndex::Build(Sv t) {
  begin_ = t.data();
  size_ = t.size();
  const auto n = static_cast<uint32_t>(t.size());
  marks_.assign(n + 1, 0);
  bangs_.assign(n + 1, 0);
  others_.assign(n + 1, 0);
  notIntAt_.clear();
  notInt_.clear();
  notIntNames_.clear();
  before_.clear();
  after_.clear();
  counts_.clear();
  nextCmp_.assign(n + 1, n);
  nextColon_.assign(n + 1, n);
  nextQm_.assign(n + 1, n);
  for (uint32_t i = 0; i < n; ++i) {
    const char c = t[i];
    marks_[i + 1] = marks_[i] + (c == '\'' || c == '(' || c == ')' || c == '[' || c == ']');
    bangs_[i + 1] = bangs_[i] + (c == '!');
    others_[i + 1] = others_[i] + (c == '!' || c == ':' || c == '?');
  }
  for (uint32_t i = n; i-- > 0;) {
    const char c = t[i];
    nextCmp_[i] = c == '<' || c == '>' || c == '=' ? i : nextCmp_[i + 1];
    nextColon_[i] = c == ':' ? i : nextColon_[i + 1];
    nextQm_[i] = c == '?' ? i : nextQm_[i + 1];
  }
}

const std::vector<int32_t>& PlainIndex::Before(std::initializer_list<OpSpec> ops) {
  std::string starts = StartChars(ops);
  for (auto& [key, table] : before_)
    if (key == starts) return table;
  std::vector<int32_t> table(size_ + 1, -1);
  for (size_t i = 0; i < size_; ++i) table[i + 1] = starts.find(begin_[i]) != npos ? int32_t(i) : table[i];
  before_.emplace_back(std::move(starts), std::move(table));
  return before_.back().second;
}

const std::vector<int32_t>& PlainIndex::After(std::initializer_list<OpSpec> ops) {
  std::string starts = StartChars(ops);
  for (auto& [key, table] : after_)
    if (key == starts) return table;
  std::vector<int32_t> table(size_ + 1, int32_t(size_));
  for (size_t i = size_; i-- > 0;) table[i] = starts.find(begin_[i]) != npos ? int32_t(i) : table[i + 1];
  after_.emplace_back(std::move(starts), std::move(table));
  return after_.back().second;
}

const std::vector<uint32_t>& PlainIndex::Count(std::initializer_list<OpSpec> ops) {
  std::string starts = StartChars(ops);
  for (auto& [key, table] : counts_)
    if (key == starts) return table;
  std::vector<uint32_t> table(size_ + 1, 0);
  for (size_t i = 0; i < size_; ++i) table[i + 1] = table[i] + (starts.find(begin_[i]) != npos);
  counts_.emplace_back(std::move(starts), std::move(table));
  return counts_.back().second;
}

bool PlainIndex::NotIntegerStarts(size_t end, size_t& lo, size_t& hi) const {
  if (notInt_.empty() || end > size_) return false;
  const auto first = [&](const std::vector<uint32_t>& counts) {
    return size_t(std::lower_bound(counts.begin(), counts.begin() + std::ptrdiff_t(end) + 1, counts[end]) -
                  counts.begin());
  };
  // From just past the last of "!:?" before `end`, to the start of the last marked name before it.
  lo = first(others_);
  const size_t lastName = first(notInt_);
  if (lastName == 0) return false;
  hi = lastName - 1;
  return lo <= hi;
}

void PlainIndex::MarkNotInteger(Sv name) {
  if (name.empty() || (name[0] >= '0' && name[0] <= '9') || !notIntNames_.emplace(name).second) return;
  // The integer operators that are words are no operands.
  for (Sv word : {"OR", "XOR", "AND", "DIV", "MOD", "NOT"})
    if (SameName(name, word)) return;
  for (char c : name)
    if (!Ident(c)) return;
  const Sv t(begin_, size_);
  bool any = false;
  notIntAt_.resize(size_, 0);
  for (size_t i = t.find(name); i != npos; i = t.find(name, i + 1)) {
    const size_t end = i + name.size();
    if (i > 0 && (Ident(t[i - 1]) || t[i - 1] == '%' || t[i - 1] == '$')) continue;
    if (end < size_ && Ident(t[end])) continue;
    notIntAt_[i] = 1;
    any = true;
  }
  if (!any) return;
  notInt_.assign(size_ + 1, 0);
  for (size_t i = 0; i < size_; ++i) notInt_[i + 1] = notInt_[i] + notIntAt_[i];
}

// FindAssign and FindChar, jumping from candidate to candidate in a plain span.
size_t Parser::AssignAt(Sv t) const {
  size_t at;
  if (!plain_.Plain(t, at)) return FindAssign(t);
  for (size_t i = plain_.NextColon(at) - at; i + 1 < t.size(); i = plain_.NextColon(at + i + 1) - at)
    if (t[i + 1] == '=') return i;
  return npos;
}

size_t Parser::CharAt(Sv t, char ch, size_t from) const {
  size_t at;
  if ((ch != ':' && ch != '?') || !plain_.Plain(t, at)) return FindChar(t, ch, from);
  auto next = [&](size_t i) {
    return (ch == ':' ? plain_.NextColon(at + i) : plain_.NextQuestion(at + i)) - at;
  };
  for (size_t i = next(from); i < t.size(); i = next(i + 1)) {
    if (ch == ':' && i + 1 < t.size() && t[i + 1] == '=') continue;
    return i;
  }
  return npos;
}

bool Parser::Prefix(EK k, Sv t, Op op) {
  Sv rest;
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

bool Parser::Paren(EK k, Sv t) {
  if (!IsWholeParen(t)) return false;
  return Try([&] { return Expr(k, t.substr(1, t.size() - 2)); });
}

// name ":=" expression inside an expression: stored, the value kept.
bool Parser::AssignForm(EK k, Sv t) {
  size_t as = AssignAt(t);
  if (as == npos) return false;
  return Try([&] {
    Depth dg(depth_);
    return Assign(k, Trim(t.substr(0, as)), Trim(t.substr(as + 2)), false);
  });
}

// Conditional c "?" a ":" b.
bool Parser::CondForm(EK k, Sv t) {
  size_t qm = CharAt(t, '?', 0);
  if (qm == npos) return false;
  size_t colon = CharAt(t, ':', qm + 1);
  if (colon == npos) return false;
  return Try([&] {
    Depth dg(depth_);
    if (!Expr(kBool, t.substr(0, qm))) return false;
    size_t j1 = w.EmitJump(Op::JMPF);
    if (!Expr(k, t.substr(qm + 1, colon - qm - 1))) return false;
    w.Emit(k == kFloat ? Op::JOINF : Op::JOINI);
    size_t j2 = w.EmitJump(Op::JMP);
    if (!w.PatchForward(j1, w.Pos())) return false;
    if (!Expr(k, t.substr(colon + 1))) return false;
    if (!w.PatchForward(j2, w.Pos())) return false;
    w.Emit(Op::LABEL);
    return true;
  });
}

bool Parser::CallForm(EK k, Sv t) {
  Sv name, args;
  if (!CallShape(t, name, args)) return false;
  return Try([&] { return Call(k, t); });
}

bool Parser::BoolForms(Sv t) {
  if (AssignForm(kBool, t)) return true;
  if (Binary(kBool, t, kBoolXor)) return true;
  if (Binary(kBool, t, kBoolOr)) return true;
  if (Binary(kBool, t, kBoolAnd)) return true;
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

bool Parser::Comparison(Sv t) {
  static const Op intOps[] = {Op::LEI, Op::GEI, Op::NEI, Op::GTI, Op::LTI, Op::EQI};
  static const Op fltOps[] = {Op::LEF, Op::GEF, Op::NEF, Op::GTF, Op::LTF, Op::EQF};
  size_t at;
  const bool plain = plain_.Plain(t, at);
  for (const OpTok& op : ComparisonPoints(t, plain ? &plain_ : nullptr, at)) {
    Sv left = t.substr(0, op.pos), right = t.substr(op.pos + op.len);
    auto sides = [&](EK k) {
      Depth dg(depth_);
      int savedDefault = defaultField_;
      lastParam_ = -1;
      if (!Expr(k, left)) return false;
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
          w.Emit(Op::FCMP);
          if (!sides(kFloat)) return false;
          w.Emit(fltOps[op.id]);
          return true;
        }))
      return true;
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

bool Parser::IntForms(Sv t) {
  if (AssignForm(kInt, t)) return true;
  if (CondForm(kInt, t)) return true;
  if (Prefix(kInt, t, Op::NOTI)) return true;
  if (Binary(kInt, t, kIntOr)) return true;
  if (Binary(kInt, t, kIntAnd)) return true;
  if (Binary(kInt, t, kIntAdd)) return true;
  if (Binary(kInt, t, kIntMul)) return true;
  if (Paren(kInt, t)) return true;
  if (CallForm(kInt, t)) return true;
  return Try([&] { return IntOperand(t); });
}

bool Parser::FloatForms(Sv t) {
  if (AssignForm(kFloat, t)) return true;
  if (CondForm(kFloat, t)) return true;
  if (Binary(kFloat, t, kFloatAdd)) return true;
  if (Binary(kFloat, t, kFloatMul)) return true;
  if (Paren(kFloat, t)) return true;
  if (CallForm(kFloat, t)) return true;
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

bool Parser::StrForms(Sv t) {
  bool lit = false;
  if (Try([&] {
        int r = StrLiteral(t);
        lit = r != 0;
        return r > 0;
      }))
    return true;
  if (lit) return false;
  if (AssignForm(kStr, t)) return true;
  if (Binary(kStr, t, kStrAdd)) return true;
  if (Paren(kStr, t)) return true;
  if (CallForm(kStr, t)) return true;
  return Try([&] { return StrOperand(t); });
}

}  // namespace calc::parse
