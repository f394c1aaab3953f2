/*
 * Compiles statement programs into byte code. Program passes the whole text to Statements, and
 * Split cuts it at top-level ";" into pieces for Statement. Statement trims and normalizes each
 * piece, then StatementBody dispatches it to IF, FOR, BREAK/CONTINUE, EXIT, CASE, a bracketed
 * block, a call or an assignment; code from a failed statement is truncated away. Open loops and
 * CASE statements are tracked in loops_ and cases_, which BREAK, CONTINUE and EXIT read to drop
 * the selectors of the CASE statements they leave. Forward jumps are emitted before their branch
 * and patched once its end is known.
 */
#include "calc/front/qvcomp_parser.h"

#include <string>
#include <vector>

namespace calc::parse {

// Only the first span in a compile is kept, because spanSet stays set. The end is one past the
// last byte's offset, so bytes at offsets 10..14 give spanStart 10 and spanEnd 15.
void Parser::RecordSpan(Src s) {
  if (spanSet || s.t.empty()) return;
  spanSet = true;
  spanStart = s.off[0];
  spanEnd = s.off[s.t.size() - 1] + 1;
}

// Splits at ";" outside strings and comments and at square-bracket depth 0; comments are blanked.
// `piece(src, last)` compiles each part.
template <class Piece>
bool Parser::Split(Src s, char* mutableText, Piece piece) {
  // Scan state: `line` is inside a "//" comment, `brace` is the nesting of "{}" comments, `inStr`
  // is inside a quoted string, and `sq` is the square-bracket depth.
  Sv t = s.t;
  size_t n = t.size();
  size_t stmt = 0, strStart = 0, braceStart = 0, lineStart = 0;
  bool inStr = false, line = false;
  int brace = 0, sq = 0;
  auto blank = [&](size_t a, size_t b) {
    if (mutableText)
      for (size_t k = a; k < b; ++k) mutableText[k] = 1;
  };
  auto rest = [&](size_t a) { return U(t.substr(a, 200)); };
  for (size_t i = 0; i < n; ++i) {
    char c = t[i];
    // A line comment is blanked from its "//" up to the line break, which itself stays.
    if (line) {
      if (c == '\n' || c == '\r') {
        blank(lineStart, i);
        line = false;
      }
      continue;
    }
    // Brace comments nest. In "{a{b}c}" only the second "}" closes, and the whole comment with
    // both braces is blanked.
    if (brace > 0) {
      if (c == '{')
        ++brace;
      else if (c == '}' && --brace == 0)
        blank(braceStart, i + 1);
      continue;
    }
    // A line break inside a string fails at once, quoting the string from its opening quote.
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
          // The post-increment skips the second slash.
          lineStart = i++;
        }
        break;
      case '{':
        brace = 1;
        braceStart = i;
        break;
      // A stray "}" only appends a message to the stored one and does not stop the split.
      case '}': AddMsg(Fmt("Лишняя закрывающая фигурная скобка <%s>", {rest(stmt)})); break;
      case '[': ++sq; break;
      case ']':
        if (sq == 0) return Fail(Fmt("Лишняя завершающая квадратная скобка <%s>", {rest(stmt)}));
        --sq;
        break;
      case ';':
        // A ";" inside square brackets belongs to a block and stays in the current piece.
        if (sq == 0) {
          if (!piece(s.Sub(stmt, i - stmt), false)) return false;
          stmt = i + 1;
        }
        break;
      default: break;
    }
  }
  // A line comment that runs to the end of the text has no line break to close it, so it is
  // blanked here.
  if (line) blank(lineStart, n);
  if (brace > 0) return Fail(Fmt("Лишняя открывающая фигурная скобка <%s>", {rest(braceStart)}));
  if (inStr) return Fail(Fmt("Незакрытая строковая константа <%s>", {rest(strStart)}));
  if (sq > 0)
    return Fail(Fmt("Отсутвует %d завершаюшая(их) квадратная(ых) скобка(ок) <%s>", {N(sq), rest(stmt)}));
  // The text after the last ";" is the last piece and may be empty. For example, "a:=1;" gives
  // "a:=1" and then "" with last set.
  return piece(s.Sub(stmt), true);
}

bool Parser::Statements(Src s, char* mutableText) {
  return Split(s, mutableText, [&](Src p, bool) { return Statement(p); });
}

// Both the message depth and the nesting counter rise for this scope. Nesting beyond the tuned
// limit fails before any recursion goes deeper.
bool Parser::Statement(Src raw) {
  Depth dg(depth_);
  Nesting ng(nesting_);
  if (nesting_ > tune_.maxNesting) return TooDeep();
  Src s = raw.Trimmed();
  // An empty piece, such as the one after a trailing ";", compiles to nothing.
  if (s.t.empty()) return true;
  MsgState saved = msg;
  size_t pos = w.Pos();
  Src n = Normalize(s).Trimmed();
  bool ok = n.t.empty() || StatementBody(n);
  if (ok) {
    // END_STMT follows only a statement that is still non-empty after normalization, which drops
    // blanked comments.
    if (!n.t.empty()) w.Emit(Op::END_STMT);
    msg = saved;  // a statement that compiled leaves no message
    return true;
  }
  w.Truncate(pos);
  // If nothing in the attempt set a message (the count is unchanged), a generic one quoting the
  // normalized text is stored.
  if (msg.count == saved.count) SetMsg(Message("Такой оператор (", n.t, ") недопустим"));
  RecordSpan(s);
  return false;
}

bool Parser::StatementBody(Src s) {
  Sv t = s.t;
  std::string ut = U(t);
  // Keywords match only as whole words, so "IFX:=1" is not read as an IF.
  if (StartsWithWord(t, "IF")) return IfStatement(s);
  if (StartsWithWord(t, "FOR")) return ForStatement(s);
  // EXIT must be the whole statement. It first drops the selectors of every open CASE.
  if (SameName(t, "EXIT")) {
    if (!DropCaseSelectors(cases_.size())) return false;
    w.Emit(Op::EXIT);
    return true;
  }
  bool brk = StartsWithWord(t, "BREAK");
  if (brk || StartsWithWord(t, "CONTINUE")) return BreakContinue(t, brk);
  if (StartsWithWord(t, "CASE")) return CaseStatement(s);
  if (t[0] == '[') {
    if (t.back() != ']')
      return Fail(Fmt("Нет закрывающей квадратной скобки или точки с запятой после неё (%s)", {ut}));
    return Statements(s.Sub(1, t.size() - 2));
  }
  Sv name, args;
  // The call shape is tested before ":=", and the call is compiled as a procedure that yields no
  // value (kNone).
  if (CallShape(t, name, args)) return Call(kNone, t);
  size_t as = FindAssign(t);
  if (as != npos) return Assign(kNone, Trim(t.substr(0, as)), Trim(t.substr(as + 2)), true);
  return Fail(Fmt("Оператор непонятного типа (%s)", {ut}));
}

bool Parser::IfStatement(Src s) {
  Depth dg(depth_);
  Sv t = s.t;
  // THEN is searched from offset 2, just past "IF", and the condition is the text in between.
  size_t th = FindWord(t, "THEN", 2);
  if (th == npos) return Fail(Fmt("Отсутствует THEN в (%s)", {U(t)}));
  if (!Expr(kBool, t.substr(2, th - 2))) return false;
  // FindWord skips words inside square brackets. So in "IF a THEN IF b THEN x ELSE y" this IF
  // takes the ELSE, its THEN part is "IF b THEN x" and its ELSE part is "y".
  size_t el = FindWord(t, "ELSE", th + 4);
  Src thenPart = s.Sub(th + 4, el == npos ? npos : el - th - 4).Trimmed();
  if (el == npos) {
    if (thenPart.t.empty()) return Fail("Пустая ветка THEN");
    // JMPF skips the THEN branch when the condition is false. It is patched to the position right
    // after the branch.
    size_t j = w.EmitJump(Op::JMPF);
    if (!Statement(thenPart)) return false;
    if (!w.PatchForward(j, w.Pos())) return Fail("Слишком длинная ветка THEN");
    w.Emit(Op::LABEL);
    return true;
  }
  Src elsePart = s.Sub(el + 4).Trimmed();
  if (thenPart.t.empty()) return Fail("Пустая ветка THEN..ELSE");
  if (elsePart.t.empty()) return Fail("Пустая ветка ELSE");
  // With ELSE, the JMPF lands after the JMP, at the start of the ELSE code, and the JMP skips the
  // ELSE code.
  size_t j1 = w.EmitJump(Op::JMPF);
  if (!Statement(thenPart)) return false;
  size_t j2 = w.EmitJump(Op::JMP);
  if (!w.PatchForward(j1, w.Pos())) return Fail("Слишком длинная ветка THEN..ELSE");
  if (!Statement(elsePart)) return false;
  if (!w.PatchForward(j2, w.Pos())) return Fail("Слишком длинная ветка ELSE");
  w.Emit(Op::LABEL);
  return true;
}

bool Parser::ForStatement(Src s) {
  Depth dg(depth_);
  Sv t = s.t;
  std::string ut = U(t);
  // TO is searched from offset 3, past "FOR". DO must follow TO, and the head before TO must hold
  // ":=".
  size_t to = FindWord(t, "TO", 3);
  if (to == npos) return Fail(Fmt("В операторе FOR отсутствует TO в (%s)", {ut}));
  Sv head = t.substr(3, to - 3);
  size_t as = FindAssign(head);
  if (as == npos) return Fail(Fmt("В операторе For пропущено присваивание (%s)", {ut}));
  size_t dw = FindWord(t, "DO", to + 2);
  if (dw == npos) return Fail(Fmt("В операторе FOR отсутствует DO в (%s)", {ut}));
  Sv var = Trim(head.substr(0, as));
  int v = -1;
  // The control variable must resolve to an Int parameter that no enclosing loop already uses.
  if (!ResolveQuiet(var, v)) return Fail(Fmt("Неверное имя управляющей переменной цикла (%s)", {U(var)}));
  if (ParamType(v) != vtInt)
    return Fail(Fmt("Управляющая переменная цикла (%s) должна быть типа Int", {U(var)}));
  for (const Loop& l : loops_)
    if (l.var == v)
      return Fail(Fmt("Управляющая переменная цикла (%s) уже используется в объемлющем цикле", {U(var)}));
  if (!ParamWrite(v)) return false;
  auto pv = static_cast<uint8_t>(v);
  if (!Expr(kInt, head.substr(as + 2))) return false;
  w.EmitP(Op::STOREI, pv);
  w.Emit(Op::FOR_BEGIN);
  // The limit is compiled after loopHead, so each pass evaluates it again before LEI and JMPF can
  // leave the loop.
  size_t loopHead = w.Pos();
  if (!Expr(kInt, t.substr(to + 2, dw - to - 2))) return false;
  w.Emit(Op::LEI);
  size_t j = w.EmitJump(Op::JMPF);
  // Each loop records how many CASE statements were open when it began, so BREAK and CONTINUE know
  // how many selectors to drop.
  loops_.push_back({v, cases_.size()});
  bool ok = Statement(s.Sub(dw + 2));
  loops_.pop_back();
  if (!ok) return false;
  w.EmitP(Op::FOR_NEXT, pv);
  if (!w.EmitLoop(loopHead)) return Fail("Слишком длинное тело оператора FOR");
  w.EmitByte2(Op::DROP, 1, kDropValues);
  // The exit jump lands after the DROP, just before LABEL and FOR_END.
  if (!w.PatchForward(j, w.Pos())) return Fail("Очень длинное тело оператора FOR");
  w.Emit(Op::LABEL);
  w.Emit(Op::FOR_END);
  return true;
}

bool Parser::BreakContinue(Sv t, bool brk) {
  Depth dg(depth_);
  const char* word = brk ? "Break" : "Continue";
  if (loops_.empty()) return Fail(Fmt("%s вне цикла", {word}));
  // The keyword's length (5 or 8) is skipped, and any remaining text names the loop variable.
  Sv rest = Trim(t.substr(brk ? 5 : 8));
  size_t k = loops_.size() - 1;
  if (!rest.empty()) {
    int v = -1;
    bool found = false;
    if (ResolveQuiet(rest, v)) {
      // The search runs from the innermost loop outward. The operand is the loop's index from the
      // outermost, so a bare BREAK in three nested loops gives 2.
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
  // Only the selectors of CASE statements opened inside the target loop are dropped.
  if (!DropCaseSelectors(cases_.size() - loops_[k].caseDepth)) return false;
  w.EmitP(brk ? Op::BREAK : Op::CONTINUE, static_cast<uint8_t>(k));
  return true;
}

// Control leaves the innermost `count` CASE statements: their saved selectors go.
bool Parser::DropCaseSelectors(size_t count) {
  if (count > 255) return TooDeep();  // DROP counts in a byte
  if (count > 0) w.EmitByte2(Op::DROP, static_cast<uint8_t>(count), kDropSelectors);
  return true;
}

bool Parser::CaseStatement(Src s) {
  Depth dg(depth_);
  Sv t = s.t;
  std::string ut = U(t);
  // OF is searched from offset 4, past "CASE". The selector is the text in between, and the
  // branches sit in square brackets after OF.
  size_t of = FindWord(t, "OF", 4);
  if (of == npos) return Fail(Fmt("В операторе CASE отсутствует OF в (%s)", {ut}));
  Src body = s.Sub(of + 2).Trimmed();
  if (body.t.empty() || body.t[0] != '[')
    return Fail(Fmt("В операторе CASE отсутствует открывающая квадратная скобка (%s)", {ut}));
  if (body.t.back() != ']' || body.t.size() < 2)
    return Fail(Fmt("В операторе CASE отсутствует закрывающая квадратная скобка (%s)", {ut}));
  Src inside = body.Sub(1, body.t.size() - 2);
  if (Trim(inside.t).empty()) return Fail(Fmt("В операторе CASE отсутствуют ветки условий (%s)", {ut}));
  // lastParam_ is reset so that the selector is whatever the selector expression leaves there, or
  // -1 when it sets nothing.
  lastParam_ = -1;
  if (!Expr(kInt, t.substr(4, of - 4))) return false;
  int selector = lastParam_;
  w.Emit(Op::CASE_BEGIN);
  cases_.push_back({'0', {}});
  bool ok = Split(inside, nullptr, [&](Src piece, bool last) { return CaseBranch(piece, last, selector); });
  if (ok) {
    // The end jumps are patched in reverse order with a LABEL after each. So the last branch's
    // jump lands before all the labels, and each earlier one lands after the labels of the
    // branches that follow it.
    std::vector<size_t> jumps = cases_.back().jumps;
    for (size_t i = jumps.size(); i-- > 0;) {
      if (!w.PatchForward(jumps[i], w.Pos())) {
        SetMsg("Слишком длинные ветки в Case");
        ok = false;
        break;
      }
      w.Emit(Op::LABEL);
    }
  }
  // The CASE state is popped on failure too, so cases_ stays matched with the enclosing
  // statements.
  cases_.pop_back();
  if (!ok) return false;
  w.Emit(Op::CASE_END);
  return true;
}

bool Parser::CaseBranch(Src raw, bool last, int selector) {
  Depth dg(depth_);
  Src b = raw.Trimmed();
  if (b.t.empty()) {
    // Only the last piece may be empty.
    if (last) return true;  // a ";" before the closing bracket
    return Fail("Пустая ветка в операторе CASE недопустима");
  }
  Src n = Normalize(b).Trimmed();
  Sv t = n.t;
  std::string ut = U(t);
  CaseState& cs = cases_.back();
  // ELSE is allowed only after a tested branch and only once. Its statement runs with no test.
  if (StartsWithWord(t, "ELSE")) {
    if (cs.state == '0') return Fail(Fmt("ELSE не может быть в первой ветке оператора CASE в (%s)", {ut}));
    if (cs.state == 'E') return Fail(Fmt("В ветке оператора CASE два раза присутствует ELSE в (%s)", {ut}));
    cs.state = 'E';
    return Statement(n.Sub(4));
  }
  if (cs.state == 'E') return Fail(Fmt("Ветка оператора CASE не может быть после ELSE в (%s)", {ut}));
  // FindChar ignores a ":" that starts ":=", so an assignment inside the branch is not taken as
  // the colon.
  size_t colon = FindChar(t, ':', 0);
  if (colon == npos) return Fail(Fmt("В ветке оператора CASE отсутствует и двоеточие и ELSE в (%s)", {ut}));
  Sv test = Trim(t.substr(0, colon));
  if (test.empty()) return Fail(Fmt("Пустое условие в ветке операторе CASE в (%s)", {ut}));
  // The CASE_TEST operand is 1 for the first tested branch and 0 for the later ones.
  w.EmitP(Op::CASE_TEST, cs.state == '0' ? 1 : 0);
  Op cmp = Op::EQI;
  // Two-character prefixes are listed first, so "<=5" gives LEI with test "5" rather than "<" with
  // "=5". With no prefix the comparison is EQI.
  static const struct {
    Sv text;
    Op op;
  } prefixes[] = {{"<>", Op::NEI}, {"<=", Op::LEI}, {">=", Op::GEI},
                  {"<", Op::LTI},  {">", Op::GTI},  {"=", Op::EQI}};
  for (const auto& pf : prefixes)
    if (test.substr(0, pf.text.size()) == pf.text) {
      cmp = pf.op;
      test = test.substr(pf.text.size());
      break;
    }
  // While the test compiles, the selector is the default field for named values. It is restored
  // before the result is checked, even on failure.
  int savedDefault = defaultField_;
  defaultField_ = selector;
  bool ok = Expr(kInt, test);
  defaultField_ = savedDefault;
  if (!ok) return false;
  w.Emit(cmp);
  // When the test is false, JMPF skips this branch and lands at the next one. The JMP after the
  // branch is collected for CaseStatement to patch to the end.
  size_t j = w.EmitJump(Op::JMPF);
  if (!Statement(n.Sub(colon + 1))) return false;
  size_t jmp = w.EmitJump(Op::JMP);
  if (!w.PatchForward(j, w.Pos())) return Fail(Fmt("Очень длинная ветка в Case в (%s)", {ut}));
  cases_.back().jumps.push_back(jmp);
  cases_.back().state = '1';
  return true;
}

// The buffer's bytes start where its source does, so Split's indexes blank comments in place.
bool Parser::Program(Buf& text) { return Statements(text.src(), text.s.data()); }

}  // namespace calc::parse
