/*
 * Compiles a logic formula, a run of statements each closed by ';', into Boolean stack code.
 * Formula joins the statements into one text. FormulaSeq cuts that text into terms, each led by an
 * operator character, and emits each term's load, inversion, AND or OR, or store. FormulaOperand
 * loads one Boolean operand, and parenthesised groups recurse through FormulaSeq.
 */
#include "calc/front/qvcomp_parser.h"

#include <string>
#include <vector>

namespace calc::parse {

namespace {

bool FormulaOp(char c) { return c == '!' || c == '*' || c == '+' || c == '-' || c == '='; }

}  // namespace

// Only the text before the first space of each trimmed statement is kept, and nothing but blanks
// may follow the last ';'. Example: "=a; *b c;" becomes "=a*b".
bool Parser::Formula(Sv text) {
  Depth dg(depth_);
  std::string f;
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
  formulaTexts_.push_back(std::move(f));
  return FormulaSeq(formulaTexts_.back());
}

bool Parser::FormulaSeq(Sv f) {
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
    // '=' and '!' compile alike: the running Boolean is stored into the target and stays on the
    // stack for the later terms.
    if (op == '=' || op == '!') {
      Operand o;
      if (!Analyze(operand, o) || invert || TargetKind(o) != kBool)
        return Fail(Fmt("Неверное имя логической переменной (%s)", {U(operand)}));
      if (!ParamWrite(o.Written())) return false;
      if (o.indexed && !EmitIndex(o)) return false;
      EmitBoolStore(o);
      continue;
    }
    // A group operand of '*' or '+' emits PUSHB, then the group as its own sequence, a NOT if '/'
    // came first, then AND or OR.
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

// Accepts a scalar Boolean, an element of a Boolean vector or a bit element; any other operand,
// including one Analyze refuses, ends in the invalid-name failure.
bool Parser::FormulaOperand(Sv t, bool fresh) {
  Depth dg(depth_);
  Operand o;
  if (Analyze(t, o)) {
    if (!o.indexed && IsBooleanScalar(o.type)) {
      w.EmitP(fresh ? Op::LOADB_NEW : Op::LOADB, static_cast<uint8_t>(o.p));
      return true;
    }
    if (o.indexed && o.type == vtBooleanVector)
      return EmitElement(o, fresh ? Op::LOADB_ELEM_NEW : Op::LOADB_ELEM);
    if (o.IsBit()) return EmitElement(o, fresh ? Op::LOADBIT_NEW : Op::LOADBIT);
  }
  return Fail(Fmt("Неверное имя логической переменной (%s)", {U(t)}));
}

}  // namespace calc::parse
