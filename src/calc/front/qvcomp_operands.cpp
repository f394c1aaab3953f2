/*
 * Turns operand texts into stack code for the parser. Analyze resolves a name, a "%N" number or a
 * bracketed element, including an element of a vector held in a reference vector, into an Operand.
 * The typed loaders, the literal parsers and Assign emit loads, constants and stores from it. Call
 * and Argument compile ST-procedure calls, with arguments passed by value through Expr or by
 * reference after checks by the events. BlockProcCall wraps a block procedure's call in field
 * assignments. Names, constants, write permission and routine descriptions come from ev_ only when
 * Has reports the matching event.
 */
#include "calc/front/qvcomp_parser.h"

#include <charconv>
#include <cmath>
#include <cstring>
#include <deque>
#include <string>
#include <vector>

#include "vante/exceptions.h"

namespace calc::parse {

namespace {

// Kind names indexed by a non-negative expression kind; KindNeuter and KindFem answer "ФБ" for a
// negative kind instead of indexing.
const char* const kKindNeuter[] = {"логическое", "целое", "вещественное", "строковое"};
const char* const kKindFem[] = {"логическая", "целая", "вещественная", "строковая"};
// Type names in the genitive, by value type vtFloat-vtString.
const char* const kGenitive[] = {"",       "вещественного", "логического", "ФБ",        "длинного целого",
                                 "целого", "словного",      "байтового",   "строкового"};

// Reads a raw constant by its type in native byte order: four signed bytes for vtLong, two signed
// for vtInt, two unsigned for vtWord, otherwise one unsigned byte. memcpy avoids misaligned reads.
// Two bytes of all ones give -1 as vtInt but 65535 as vtWord.
int32_t IntValue(const void* a, int type) {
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

// Accepts only digits, an optional '.' with digits after it, and an optional exponent with an
// optional sign and digits, covering the whole text. A leading sign, ".5" or "1." are refused
// before from_chars sees them.
bool ParseSingle(Sv t, float& out) {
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
  // Example: "1e-50" is out of float range but below 1 as a double, so it is kept as that double's
  // float rounding; "1e50" is above 1 and refused.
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

// Expression kind of a routine result: kNone for a procedure, kBlock for a block.
int ResultKind(const STProcDesc& d) {
  // params[0] describes the result, so a routine with no entries counts as a procedure. Every
  // integer reference kind and rkBooleanOrNumber give kInt, and any unlisted kind gives kBlock.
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

const char* KindNeuter(int k) { return k >= 0 ? kKindNeuter[k] : "ФБ"; }

const char* KindFem(int k) { return k >= 0 ? kKindFem[k] : "ФБ"; }

}  // namespace

// Kind a value stored into the operand must have. Scalars go by their own type and elements by the
// vector's type; a bit element counts as Boolean and a char element as integer. Anything else is
// kNone, which Assign refuses.
int TargetKind(const Operand& o) {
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

// Splits "name(args)" at the first '(' and needs the text to end in ')'; bracket balance inside
// args is left to Call. Example: "f(a)+g(b)" gives args "a)+g(b", which Call's splitter rejects as
// an extra closing bracket.
bool CallShape(Sv t, Sv& name, Sv& args) {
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

// --- parameter names and operands ---------------------------------------------------------------------

std::string Parser::ParamText(int p) {
  std::string name;
  // The events are asked only for numbers 0-254; an empty answer falls back to the numeric form,
  // with parameter 0 shown as "(%0)".
  if (Has(CompilerEvents::kParamName) && p >= 0 && p <= 254) name = ev_->OnParamName(p);
  if (!name.empty()) return "<" + name + ">";
  return p == 0 ? "(%0)" : "%" + N(p);
}

bool Parser::ResolveName(Sv name, int& p, bool arrayAllowed) {
  Depth dg(depth_);
  if (name.empty()) return Fail("Параметр пуст");
  // "%" followed only by digits is a parameter number; "%" alone or with other characters goes on
  // to the name checks below. Example: "%12" gives 12, "%300" fails the range check, and a digit
  // run too long for long long is shown as its text.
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
      // An operator character answers false without setting a message, unlike the other rejected
      // characters.
      if (IsOperatorChar(c)) return false;
      return Fail(
          Fmt("Имя параметра (%s) должно начинаться с буквы или подчеркивания,\r\nв имени "
              "допустимы буквы, цифры, точки и подчеркивания, а не <%s>.",
              {U(name), U(Sv(&c, 1))}));
    }
  }
  if (!Has(CompilerEvents::kParamByName)) {
    unresolved_.emplace(name);
    return Fail(Fmt("Имена параметров (%s) не поддерживаются, используйте номера параметров.", {U(name)}));
  }
  std::string own;
  int n = -1;
  if (!ev_->OnParamByName(name, n, arrayAllowed, own)) {
    // A name the events refused leaves them as they were: asked again they refuse it again.
    if (!arrayAllowed) {
      unresolved_.emplace(name);
      plain_.MarkNotInteger(name);
    }
    return Fail(own.empty() ? Fmt("Имя параметра (%s) не найдено в списке параметров.", {U(name)}) : own);
  }
  // The events' number must fit the one-byte parameter operand, 0-254.
  if (n < 0 || n > 254) return Fail("Слишком много параметров в калькуляторе. Разделите его на два");
  p = n;
  return true;
}

// Resolves a name without leaving messages behind.
bool Parser::ResolveQuiet(Sv name, int& p) {
  // Only msg is restored; entries that ResolveName adds to unresolved_ and plain_ stay.
  MsgState saved = msg;
  bool ok = ResolveName(name, p, false);
  msg = saved;
  return ok;
}

bool Parser::Analyze(Sv t, Operand& o) {
  Depth dg(depth_);
  t = Trim(t);
  if (t.empty()) return Fail("Параметр пуст");
  // Text not ending in ']' is a whole parameter whose type comes from ParamType of the resolved
  // number.
  if (t.back() != ']') {
    if (!ResolveName(t, o.p, false)) return false;
    o.type = ParamType(o.p);
    return true;
  }
  // Matching "[" from the right.
  int d = 0;
  size_t open = npos;
  // Scanning from the right pairs the final ']' with its own '[', so nested brackets stay inside
  // the index. Example: "v[i[2]]" opens at position 1, giving name "v" and index "i[2]".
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
  Sv idx = Trim(t.substr(open + 1, t.size() - open - 2));
  if (name.empty()) return Fail(Fmt("Имя массива пусто (%s).", {U(t)}));
  if (idx.empty()) return Fail(Fmt("Индексное выражение пусто (%s).", {U(t)}));
  o.indexed = true;
  o.index = idx;
  // A name ending in ']' is an element of an element, as in "r[1][j]". "r[1]" is analyzed first
  // and must be an element of a reference vector. The result then names that vector through
  // kPushedVector, innerP and innerIndex, and its own index is j.
  if (name.back() == ']') {
    Operand inner;
    if (!Analyze(name, inner)) return false;
    // The vector of an element must itself be a parameter; an element of an element is not one.
    if (inner.p == kPushedVector) return Fail(Fmt("Параметр (%s) не может быть массивом.", {U(name)}));
    if (inner.type < vtFloatVectorRef || inner.type > vtStringVectorRef)
      return Fail(Fmt("Имя массива (%s) не является массивом скалярных векторов.", {U(name)}));
    o.p = kPushedVector;
    // An element of a reference vector is a vector of the type it refers to.
    static const int kReferred[] = {vtFloatVector, vtIntVector, vtBooleanVector, vtStringVector};
    // kReferred is indexed by the offset from vtFloatVectorRef, so it relies on the four reference
    // types following in the order Float, Int, Boolean, String.
    o.type = kReferred[inner.type - vtFloatVectorRef];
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
bool Parser::EmitIndex(const Operand& o) {
  // Stack order: the element index first, then, for a pushed vector, the inner index and an
  // ARG_ELEM_REF of kind erVector on innerP.
  if (!Expr(kInt, o.index)) return false;
  if (o.p == kPushedVector) {
    if (!Expr(kInt, o.innerIndex)) return false;
    w.EmitByte2(Op::ARG_ELEM_REF, erVector, static_cast<uint8_t>(o.innerP));
  }
  return true;
}

// An element operation: the index code, then `op` on the operand's vector.
bool Parser::EmitElement(const Operand& o, Op op) {
  if (!EmitIndex(o)) return false;
  w.EmitP(op, static_cast<uint8_t>(o.p));
  return true;
}

// Stores the Boolean on top into a Boolean target (TargetKind kBool).
void Parser::EmitBoolStore(const Operand& o) {
  // The stored value is left on the stack: Assign adds DROPB in a statement, and Formula keeps it
  // for its next terms. An indexed target that is not a Boolean vector is taken as a bit element.
  auto p = static_cast<uint8_t>(o.p);
  if (!o.indexed)
    w.EmitP(o.type == vtFlag ? Op::STOREB_EDGE : Op::STOREB, p);
  else
    w.EmitP(o.type == vtBooleanVector ? Op::STOREB_ELEM : Op::STOREBIT, p);
}

// A scalar operand of another type than wanted; the result (parameter 0) has a text of its own.
bool Parser::WrongType(int p, const char* asResult, const char* asParam) {
  return Fail(Fmt(p == 0 ? asResult : asParam, {ParamText(p)}));
}

// The element check of an indexed operand that is not of the wanted element type (a ValueType).
bool Parser::ElementTypeError(Sv t, const Operand& o, int wanted) {
  // Checks run from most to least specific: an opaque vector, then a non-vector, then a named
  // element type when wanted lies in vtFloat-vtString, else a generic message.
  if (o.type == vtOpaqueVector)
    return Fail(Fmt("Имя массива (%s) является массивом неидексируемого типа", {U(t)}));
  if (!IsVectorType(o.type)) return Fail(Fmt("Имя массива (%s) не является массивом", {U(t)}));
  if (wanted >= vtFloat && wanted <= vtString)
    return Fail(Fmt("Имя массива (%s) не является массивом с элементами %s типа", {U(t), kGenitive[wanted]}));
  return Fail(Fmt("Имя массива (%s) не является массивом нужного типа", {U(t)}));
}

const void* Parser::ConstOf(int p) {
  // There is no constant for a pushed vector or when the events lack kParamConst; callers read the
  // returned bytes by the parameter's type.
  if (p == kPushedVector || !Has(CompilerEvents::kParamConst)) return nullptr;
  return ev_->OnParamConst(p);
}

bool Parser::BoolOperand(Sv t) {
  Depth dg(depth_);
  Operand o;
  if (!Analyze(t, o)) return false;
  if (!o.indexed) {
    if (!IsBooleanScalar(o.type))
      return WrongType(o.p, "Параметр-результат %s должен быть типа Boolean",
                       "Параметр %s должен быть типа Boolean");
    // A Boolean constant is folded from its first byte, and any non-zero byte gives TRUE.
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

bool Parser::IntOperand(Sv t) {
  Depth dg(depth_);
  // A leading '$' or digit with no '!' is an integer literal; any '!' makes a named value such as
  // "mode!Run", or "!Run" for the default field.
  if (!t.empty() && (t[0] == '$' || (t[0] >= '0' && t[0] <= '9')) && t.find('!') == npos)
    return IntLiteral(t);
  if (t.find('!') != npos) return NamedValue(t);
  Operand o;
  if (!Analyze(t, o)) return false;
  if (!o.indexed) {
    if (!IsIntegerScalar(o.type)) {
      // Names of a non-integer type are marked in plain_; the numeric "%N" form is not.
      if (t[0] != '%') plain_.MarkNotInteger(t);
      return WrongType(o.p, "Параметр-результат %s должен быть типа Long, Int, Word или Byte",
                       "Параметр %s должен быть типа Long, Int, Word или Byte");
    }
    // lastParam_ records the integer parameter just compiled, constants included; NamedValue sets
    // it too.
    lastParam_ = o.p;
    if (const void* c = ConstOf(o.p)) {
      w.EmitInt(Op::CONSTI, IntValue(c, o.type));
    } else {
      static const Op ops[] = {Op::LOADL, Op::LOADI, Op::LOADW, Op::LOADBY};
      // Load tables are indexed by o.type - vtLong and follow the order Long, Int, Word, Byte.
      w.EmitP(ops[o.type - vtLong], static_cast<uint8_t>(o.p));
    }
    return true;
  }
  if (o.type == vtIntVector) return EmitElement(o, Op::LOADI_ELEM);
  if (o.IsChar()) return EmitElement(o, Op::LOADCHAR);
  return ElementTypeError(t, o, vtInt);
}

bool Parser::FloatOperand(Sv t) {
  Depth dg(depth_);
  Operand o;
  if (!Analyze(t, o)) return false;
  if (!o.indexed) {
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
    // An integer constant is folded to a float at compile time, so a vtLong of 16777217 becomes
    // 16777216.0; a non-constant integer is converted by the *_F loads.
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

bool Parser::StrOperand(Sv t) {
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

// --- literals -----------------------------------------------------------------------------------------

bool Parser::IntLiteral(Sv t) {
  Depth dg(depth_);
  bool ok = false;
  int32_t v = 0;
  // Hex form: '$' and one to eight hex digits of either case, read as 32 bits, so "$FFFFFFFF"
  // gives -1; "$" alone or "$123456789" is refused.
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
    // Decimal form: digits only, no sign, within int32, so "2147483647" passes and "2147483648" is
    // refused. IntOperand calls this only for non-empty text.
    for (char c : t) dec = dec && c >= '0' && c <= '9';
    int32_t n = 0;
    if (dec) {
      auto r = std::from_chars(t.data(), t.data() + t.size(), n, 10);
      ok = r.ec == std::errc() && r.ptr == t.data() + t.size();
      v = n;
    }
  }
  if (!ok) return Fail("Неверная запись целого числа (" + U(t) + ")");
  w.EmitInt(Op::CONSTI, v);
  return true;
}

bool Parser::FloatLiteral(Sv t) {
  Depth dg(depth_);
  float f;
  if (!ParseSingle(t, f)) return Fail("Неверная запись вещественого числа (" + U(t) + ")");
  w.EmitSingle(Op::CONSTF, f);
  return true;
}

// A string literal: quoted pieces that touch each other (a doubled quote) are refused.
// Answers 0 not a literal, 1 compiled, -1 error.
int Parser::StrLiteral(Sv t) {
  // Each quote inside the outer pair must be doubled or the text is not one literal. "'a'+'b'"
  // answers 0, "'it''s'" answers -1 with a message, and "''" compiles an empty string.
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
  if (body.size() > 254) return -1;
  w.EmitString(Op::CONSTS, body);
  return 1;
}

bool Parser::NamedValue(Sv t) {
  Depth dg(depth_);
  // Splits at the first '!': the field comes before it and the value name after it. Example:
  // "%3!Run" asks the events for value "Run" of parameter 3, and "!Run" uses defaultField_.
  size_t bang = t.find('!');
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
  int type = ParamType(p);
  if (type != vtLong && type != vtByte)
    return Fail(Fmt("Ошибка в %s. Именованные значения могут быть только у типов Byte и Long", {U(t)}));
  if (!Has(CompilerEvents::kNamedValue))
    return Fail(Fmt("Ошибка в %s. Именованные значения не поддерживаются", {U(t)}));
  int32_t v = 0;
  // resolvedForIt is true only when the field was given by name, not as "%N" or left empty.
  const bool resolvedForIt = !field.empty() && field[0] != '%';
  if (!ev_->OnNamedValue(p, value, v, resolvedForIt))
    return Fail(Fmt("Неверное имя значения %s для поля %s.", {U(value), ParamText(p)}));
  lastParam_ = p;
  w.EmitInt(Op::CONSTI, v);
  return true;
}

// --- assignment ---------------------------------------------------------------------------------------

bool Parser::ParamWrite(int p) {
  // Writes are allowed when the events lack kParamWrite; a refusal keeps a text only if the events
  // gave one.
  if (!Has(CompilerEvents::kParamWrite)) return true;
  std::string m;
  if (ev_->OnParamWrite(p, m)) return true;
  if (!m.empty()) SetMsg(m);
  return false;
}

// Stores `rhs` into `target`. In a statement the value is dropped, inside an expression it stays.
// `want` is the expression kind inside an expression, kNone in a statement (the target decides).
bool Parser::Assign(int want, Sv target, Sv rhs, bool statement) {
  Depth dg(depth_);
  Operand o;
  if (!Analyze(target, o)) return false;
  int k = TargetKind(o);
  // In a statement want is kNone, which this check lets through so the target's kind decides.
  // Inside an expression a mismatch names the parameter, or quotes the target text for a pushed
  // vector, which has no number.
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
  // The message count tells whether any step below set a text. Only failures without one get the
  // kind-specific fallback, and a Boolean target gets none.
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
  // Float and string stores have _POP forms for statements, while Boolean and integer stores are
  // followed by DROPB or DROP instead.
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
        static const Op ops[] = {Op::STOREL, Op::STOREI, Op::STOREW, Op::STOREBY};
        w.EmitP(ops[o.type - vtLong], p);
      } else {
        w.EmitP(o.type == vtIntVector ? Op::STOREI_ELEM : Op::STORECHAR, p);
      }
      if (statement) w.EmitByte2(Op::DROP, 1, kDropValues);
      break;
  }
  return true;
}

// --- routine calls ------------------------------------------------------------------------------------

// want: the EK of a function, kNone for a procedure statement, kBlock for a block-valued function.
bool Parser::Call(int want, Sv t) {
  Depth dg(depth_);
  Sv name, argText;
  // Text not shaped like a call answers false without a message.
  if (!CallShape(Trim(t), name, argText)) return false;
  std::string un = U(name);
  const STProcDesc* d = Has(CompilerEvents::kFindSTProc) ? ev_->OnFindSTProc(name) : nullptr;
  if (!d) return Fail("Неизвестное имя ST-процедуры " + un);
  if (gen16_) {
    // The lower-level module: the part after the first "/", or the whole text without one.
    size_t slash = d->module.find('/');
    Sv low = slash == npos ? Sv(d->module) : Sv(d->module).substr(slash + 1);
    // Examples: module "A/B" checks "B" and passes, "A/" and "A//" leave an empty or "/" part and
    // are refused, and "A" is checked whole.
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
      // i runs one past the end with a virtual ',' that flushes the last argument, even inside an
      // unclosed quote. Quotes hide commas and brackets, so "a, f(b,c), 'x,y'" gives three
      // arguments.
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
  // params[0] is the result, so the argument count is one less than the entries.
  size_t nparams = d->params.empty() ? 0 : d->params.size() - 1;
  if (args.size() > nparams || args.size() > 17) {
    // The surplus text runs from the first argument past the allowed count to the end of argText.
    // Example: with two parameters, "a,b,c,d" quotes "c,d".
    size_t first = std::min(nparams, size_t(17));
    Sv extra(args[first].data(), argText.data() + argText.size() - args[first].data());
    return Fail(Fmt("Лишние параметры <%s> (должно быть %d параметров) в вызове ST-процедуры %s",
                    {U(Trim(extra)), N(static_cast<long long>(nparams)), un}));
  }
  if (args.size() < nparams)
    return Fail(Fmt("Отсутствует параметр %d в ST-процедуре %s", {N(args.size() + 1), un}));
  // Form '-' marks a block procedure, compiled by BlockProcCall instead of a CALL with arguments.
  if (d->form == '-') return BlockProcCall(*d, want, args, un);
  w.Emit(Op::CALL_BEGIN);
  for (size_t i = 0; i < args.size(); ++i)
    if (!Argument(d->params[i + 1], static_cast<int>(i + 1), args[i], un)) return false;
  w.EmitByte2(Op::CALL, static_cast<uint8_t>(args.size()), static_cast<uint8_t>(d->number));
  return true;
}

bool Parser::Argument(const STParamDesc& pd, int n, Sv a, const std::string& proc) {
  Depth dg(depth_);
  // Passing by value needs a value pass mode and a refKind from rkBoolean up; every other argument
  // is passed by reference as a parameter or element.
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
    // Analyze's text counts only if it set one different from the earlier message; msg is reset so
    // the wrapped message replaces it.
    bool own = msg.has && (!before.has || msg.text != before.text);
    std::string inner = msg.text.Text();
    msg = before;
    return Fail(own ? Fmt("Ошибка в %d-ом параметре (%s) в ST-процедуре %s - %s", {N(n), U(a), proc, inner})
                    : Fmt("Неверный %d-ый параметр (%s) в ST-процедуре %s", {N(n), U(a), proc}));
  }
  if (o.IsBit())
    return Fail(
        Fmt("Нельзя использовать элемент логического множества в качестве %d-го VAR-параметра "
            "(%s) в ST-процедуре %s",
            {N(n), U(a), proc}));
  // vante::EAbort passes through unchanged; any other std::exception from the events becomes a
  // compile error for this procedure.
  try {
    int vp = o.Written();
    const void* block = Has(CompilerEvents::kStPar) ? ev_->OnStPar(vp, o.indexed) : nullptr;
    if (!block)
      return Fail(
          Fmt("Неизвестное или недопустимое имя %d-го параметра (%s) в ST-процедуре %s", {N(n), U(a), proc}));
    std::string err = ev_->CheckSTParam(block, pd);
    if (!err.empty()) return Fail(Fmt("В параметре (%s) ST-процедуры %s ошибка - %s", {U(a), proc, err}));
  } catch (const vante::EAbort&) {
    throw;
  } catch (const std::exception&) {
    return Fail(Fmt("Ошибка в реализации проверок параметров ST-процедуры %s", {proc}));
  }
  if (!o.indexed) {
    w.EmitP(Op::ARG_REF, static_cast<uint8_t>(o.p));
    return true;
  }
  // Element reference kind by vector type: Boolean elements as bytes, integers as words, floats
  // and strings as dwords, block and reference vectors as vectors, and a vtString char as char.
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
bool Parser::BlockProcCall(const STProcDesc& d, int want, const std::vector<Sv>& args,
                           const std::string& proc) {
  std::string block(d.blockName.Bytes());
  auto fieldName = [&](const CalcText& f) { return block + "." + std::string(f.Bytes()); };
  // The field names stay for the whole compile: remembered attempts and messages refer to their bytes.
  std::deque<std::string>& texts = blockTexts_;
  // Inputs are assigned field from argument before the call, and outputs argument from field after
  // it, both as statements. Example: input field "x" of block "B" with argument "a+1" assigns
  // "a+1" to "B.x".
  for (size_t i = 0; i < args.size(); ++i) {
    const STParamDesc& pd = d.params[i + 1];
    if (pd.passMode == pmInput || pd.passMode == pmInOut) {
      texts.push_back(fieldName(pd.field));
      if (!Assign(kNone, texts.back(), args[i], true)) return false;
    }
  }
  int bp = -1;
  // The block is itself a parameter, found by its name and passed by reference as the only
  // argument.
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
  // A function's value is its result field compiled as an expression of the wanted kind; otherwise
  // only want == kNone succeeds.
  if (want >= 0) {
    texts.push_back(fieldName(d.params[0].field));
    return Expr(static_cast<EK>(want), texts.back());
  }
  return want == kNone;
}

}  // namespace calc::parse
