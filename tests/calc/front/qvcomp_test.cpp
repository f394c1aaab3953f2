/*
 * Tests the calc front-end compiler end to end. Source text is compiled through
 * testing::CompileText against a FakeEvents parameter table, and the result is compared either as
 * a textual byte-code listing or as an error message with start and end byte offsets. Two
 * parameterized suites, CompilesTo and FailsWith, share one helper that sets the type of parameter
 * 0 before compiling, and each suite is instantiated once for expressions and once for statements.
 * The remaining tests drive TQVComp directly or through FakeEvents fields. They cover literals,
 * text normalization, call checks, write reporting, message rules, size and nesting limits, and
 * how StoreResult copies the code generators' output into a TCalc.
 */
#include "calc/front/qvcomp.h"

#include <gtest/gtest.h>

#include <string>

#include "calc/fake_events.h"
#include "calc/front/bytecode.h"
#include "calc/front/calc.h"
#include "vante/exceptions.h"

namespace calc {
namespace {

using testing::CompileText;
using testing::FakeEvents;
using testing::Outcome;

// One expected compile. The mode is passed to the compiler as is, resultType becomes the type of
// parameter 0, and code is the whole listing, with instructions separated by "; " and ending in
// END.
struct CodeCase {
  int mode;
  // In the Expressions suite most rows give the mode's own number here, while integer mode 5 is
  // paired with 4.
  int resultType;
  const char* text;
  const char* code;
};

// gtest prints a parameter through a PrintTo overload found by argument-dependent lookup, so a
// failing case is named by its source text instead of a byte dump.
void PrintTo(const CodeCase& c, std::ostream* os) { *os << c.text; }

// A compile with the result parameter of the given type.
Outcome CompileWithResult(int resultType, const char* text, int mode) {
  // A fresh FakeEvents for each call, so writes and answers recorded by one compile never reach
  // the next; only the type of parameter 0 differs from the defaults.
  FakeEvents ev;
  ev.params[0].type = resultType;
  return CompileText(ev, text, mode);
}

// Fixture with no state of its own; GetParam supplies one CodeCase for each instantiated value.
class CompilesTo : public ::testing::TestWithParam<CodeCase> {};

// The numbers in the expected listings are the parameter numbers FakeEvents gives each name, e.g.
// a 1, b 2, x 3, y 4, f 5, g 6, i 7, s 9 and Режим 21; the same numbers appear in the write and
// refusal tests further down.
TEST_P(CompilesTo, ByteCode) {
  const CodeCase& c = GetParam();
  // ASSERT stops on a failed compile, so the listing comparison never runs on an empty listing;
  // the streamed error text shows why it failed.
  Outcome o = CompileWithResult(c.resultType, c.text, c.mode);
  ASSERT_TRUE(o.ok) << o.error;
  // The listing is compared as one string, so conversions show up exactly. In "x = 1.5" the
  // integer x is loaded with LOADL_F after FCMP and compared with EQF, while "x <= y" stays
  // integer and uses LEI.
  EXPECT_EQ(o.code, c.code);
}

// Expressions, operands and their conversions.
INSTANTIATE_TEST_SUITE_P(
    Expressions, CompilesTo,
    ::testing::Values(
        CodeCase{2, 2, "a AND b", "LOADB 1; LOADB 2; AND; END"},
        CodeCase{2, 2, "NOT a AND b", "LOADB 1; NOT; LOADB 2; AND; END"},
        CodeCase{5, 4, "NOT x AND y", "LOADL 3; LOADL 4; ANDI; NOTI; END"},
        CodeCase{2, 2, "a OR b & ^a # b", "LOADB 1; LOADB 2; LOADB 1; NOT; AND; OR; LOADB 2; XOR; END"},
        CodeCase{5, 4, "x - y - 1", "LOADL 3; LOADL 4; SUBI; CONSTI 1; SUBI; END"},
        CodeCase{5, 4, "x + y * 2 DIV w MOD by",
                 "LOADL 3; LOADL 4; CONSTI 2; MULI; LOADW 10; DIVI; LOADBY 11; MODI; ADDI; END"},
        CodeCase{5, 4, "(x + y) * i", "LOADL 3; LOADL 4; ADDI; LOADI 7; MULI; END"},
        CodeCase{5, 4, "x | y XOR 3", "LOADL 3; LOADL 4; ORI; CONSTI 3; XORI; END"},
        CodeCase{2, 2, "x = 1.5", "FCMP; LOADL_F 3; CONSTF 1.5; EQF; END"},
        CodeCase{2, 2, "x <= y", "LOADL 3; LOADL 4; LEI; END"},
        CodeCase{2, 2, "x <> y", "LOADL 3; LOADL 4; NEI; END"},
        CodeCase{2, 2, "f >= g", "FCMP; LOADF 5; LOADF 6; GEF; END"},
        CodeCase{2, 2, "a AND (x < 3)", "LOADB 1; LOADL 3; CONSTI 3; LTI; AND; END"},
        CodeCase{1, 1, "f + 1", "LOADF 5; CONSTF 1; ADDF; END"},
        CodeCase{1, 1, "f / 2 - i", "LOADF 5; CONSTF 2; DIVF; LOADI_F 7; SUBF; END"},
        CodeCase{1, 1, "w * by", "LOADW_F 10; LOADBY_F 11; MULF; END"},
        CodeCase{1, 1, "$10", "CONSTI 16; ITOF; END"},
        CodeCase{1, 1, "iv[2]", "CONSTI 2; LOADI_ELEM 13; ITOF; END"},
        CodeCase{1, 1, "a ? f : 2", "LOADB 1; JMPF 6; LOADF 5; JOINF; JMP 5; CONSTF 2; LABEL; END"},
        CodeCase{5, 4, "a ? x : 2", "LOADB 1; JMPF 6; LOADL 3; JOINI; JMP 5; CONSTI 2; LABEL; END"},
        CodeCase{1, 1, "f := g := 0", "CONSTF 0; STOREF 6; STOREF 5; END"},
        CodeCase{2, 2, "a := b", "LOADB 2; STOREB 1; END"},
        CodeCase{2, 2, "bits[3]", "CONSTI 3; LOADBIT 28; END"},
        CodeCase{2, 2, "bv[i + 1] AND edge", "LOADI 7; CONSTI 1; ADDI; LOADB_ELEM 14; LOADB 16; AND; END"},
        CodeCase{2, 2, "cst AND TRUE", "TRUE; TRUE; AND; END"},
        CodeCase{5, 4, "n + 1", "CONSTI 7; CONSTI 1; ADDI; END"}, CodeCase{1, 1, "n", "CONSTF 7; END"},
        CodeCase{8, 8, "s + 'ab' + sv[1]",
                 "LOADS 9; CONSTS 'ab'; CONCAT; CONSTI 1; LOADS_ELEM 15; CONCAT; END"},
        CodeCase{8, 8, "''", "CONSTS ''; END"}, CodeCase{8, 8, "'a;b, (c)'", "CONSTS 'a;b, (c)'; END"},
        CodeCase{5, 4, "s[2] + iv[1]", "CONSTI 2; LOADCHAR 9; CONSTI 1; LOADI_ELEM 13; ADDI; END"},
        CodeCase{1, 1, "rv[1][2]", "CONSTI 2; CONSTI 1; ARG_ELEM_REF 3 17; LOADF_ELEM 255; END"},
        CodeCase{2, 2, "Режим = !Пуск", "LOADL 21; CONSTI 1; EQI; END"},
        CodeCase{5, 4, "Режим!Стоп + 1", "CONSTI 0; CONSTI 1; ADDI; END"},
        CodeCase{2, 2, "%1 AND %3 = 0", "LOADB 1; LOADL 3; CONSTI 0; EQI; AND; END"},
        CodeCase{1, 1, "FMax(f, 2) * 2",
                 "CALL_BEGIN; LOADF 5; ARG_FLOAT_FPU; CONSTF 2; ARG_FLOAT; CALL 2 7; CONSTF 2; MULF; END"},
        CodeCase{2, 2, "BFun(x + 1) OR a",
                 "CALL_BEGIN; LOADL 3; CONSTI 1; ADDI; ARG_INT; CALL 1 8; LOADB 1; OR; END"},
        CodeCase{2, 2, "GetFB(i) = GetFB(j)",
                 "CALL_BEGIN; LOADI 7; ARG_INT; CALL 1 9; CALL_RESULT; CALL_BEGIN; LOADI 8; ARG_INT; "
                 "CALL 1 9; CALL_RESULT; EQI; END"},
        CodeCase{9, 9, "-A*B+/C=D;", "LOADB_NEW 1; LOADB 2; AND; LOADB 25; NOT; OR; STOREB 26; END"},
        CodeCase{9, 9, "-A*(-B+C)!D comment;",
                 "LOADB_NEW 1; PUSHB; LOADB_NEW 2; LOADB 25; OR; AND; STOREB 26; END"},
        CodeCase{9, 9, "-bits[2]=bv[1];", "CONSTI 2; LOADBIT_NEW 28; CONSTI 1; STOREB_ELEM 14; END"}));

// Statements and their shapes.
INSTANTIATE_TEST_SUITE_P(
    Statements, CompilesTo,
    ::testing::Values(
        CodeCase{3, 3, ";  // nothing", "END"},
        CodeCase{3, 3, "x := 1; ; y := 2",
                 "CONSTI 1; STOREL 3; DROP 1 0; END_STMT; CONSTI 2; STOREL 4; DROP 1 0; END_STMT; END"},
        CodeCase{3, 3, "x := 1 {comment ; {nested;} } ; y := 2 // tail; z := 3",
                 "CONSTI 1; STOREL 3; DROP 1 0; END_STMT; CONSTI 2; STOREL 4; DROP 1 0; END_STMT; END"},
        CodeCase{3, 3, "s := ''", "CONSTS ''; STORES_POP 9; END_STMT; END"},
        CodeCase{3, 3, "f := 1; a := b; s := s + 'x'",
                 "CONSTF 1; STOREF_POP 5; END_STMT; LOADB 2; STOREB 1; DROPB; END_STMT; LOADS 9; "
                 "CONSTS 'x'; CONCAT; STORES_POP 9; END_STMT; END"},
        CodeCase{3, 3, "fv[i] := 1; iv[2] := x; s[1] := 65; bits[3] := a; edge := b; sv[1] := s",
                 "LOADI 7; CONSTF 1; STOREF_ELEM_POP 12; END_STMT; CONSTI 2; LOADL 3; STOREI_ELEM 13; "
                 "DROP 1 0; END_STMT; CONSTI 1; CONSTI 65; STORECHAR 9; DROP 1 0; END_STMT; CONSTI 3; "
                 "LOADB 1; STOREBIT 28; DROPB; END_STMT; LOADB 2; STOREB_EDGE 16; DROPB; END_STMT; "
                 "CONSTI 1; LOADS 9; STORES_ELEM_POP 15; END_STMT; END"},
        CodeCase{3, 3, "IF a THEN x := 1",
                 "LOADB 1; JMPF 11; CONSTI 1; STOREL 3; DROP 1 0; END_STMT; LABEL; END_STMT; END"},
        // ELSE binds to the outer IF unless the inner one is in brackets.
        CodeCase{3, 3, "IF a THEN IF b THEN x := 1 ELSE x := 2",
                 "LOADB 1; JMPF 21; LOADB 2; JMPF 11; CONSTI 1; STOREL 3; DROP 1 0; END_STMT; LABEL; "
                 "END_STMT; JMP 11; CONSTI 2; STOREL 3; DROP 1 0; END_STMT; LABEL; END_STMT; END"},
        CodeCase{3, 3, "IF a THEN [IF b THEN x := 1 ELSE x := 2]",
                 "LOADB 1; JMPF 33; LOADB 2; JMPF 14; CONSTI 1; STOREL 3; DROP 1 0; END_STMT; JMP 11; "
                 "CONSTI 2; STOREL 3; DROP 1 0; END_STMT; LABEL; END_STMT; END_STMT; LABEL; END_STMT; END"},
        CodeCase{3, 3, "FOR i := 1 TO x DO y := y + i",
                 "CONSTI 1; STOREI 7; FOR_BEGIN; LOADL 3; LEI; JMPF 19; LOADL 4; LOADI 7; ADDI; "
                 "STOREL 4; DROP 1 0; END_STMT; FOR_NEXT 7; LOOP 22; DROP 1 0; LABEL; FOR_END; "
                 "END_STMT; END"},
        CodeCase{3, 3, "FOR i := 1 TO 10 DO CASE x OF [1: BREAK; ELSE CONTINUE]",
                 "CONSTI 1; STOREI 7; FOR_BEGIN; CONSTI 10; LEI; JMPF 40; LOADL 3; CASE_BEGIN; "
                 "CASE_TEST 1; CONSTI 1; EQI; JMPF 9; DROP 1 1; BREAK 0; END_STMT; JMP 6; DROP 1 1; "
                 "CONTINUE 0; END_STMT; LABEL; CASE_END; END_STMT; FOR_NEXT 7; LOOP 46; DROP 1 0; "
                 "LABEL; FOR_END; END_STMT; END"},
        CodeCase{3, 3, "FOR i := 1 TO 3 DO FOR j := 1 TO 3 DO BREAK i",
                 "CONSTI 1; STOREI 7; FOR_BEGIN; CONSTI 3; LEI; JMPF 39; CONSTI 1; STOREI 8; "
                 "FOR_BEGIN; CONSTI 3; LEI; JMPF 11; BREAK 0; END_STMT; FOR_NEXT 8; LOOP 17; DROP 1 0; "
                 "LABEL; FOR_END; END_STMT; FOR_NEXT 7; LOOP 45; DROP 1 0; LABEL; FOR_END; END_STMT; "
                 "END"},
        CodeCase{3, 3, "CASE x OF [ <0-5: y := 1; >=2: y := 2; ]",
                 "LOADL 3; CASE_BEGIN; CASE_TEST 1; CONSTI 0; CONSTI 5; SUBI; LTI; JMPF 14; CONSTI 1; "
                 "STOREL 4; DROP 1 0; END_STMT; JMP 26; CASE_TEST 0; CONSTI 2; GEI; JMPF 14; "
                 "CONSTI 2; STOREL 4; DROP 1 0; END_STMT; JMP 0; LABEL; LABEL; CASE_END; END_STMT; END"},
        CodeCase{3, 3, "CASE Режим OF [!Пуск: EXIT; ELSE y := 2]",
                 "LOADL 21; CASE_BEGIN; CASE_TEST 1; CONSTI 1; EQI; JMPF 8; DROP 1 1; EXIT; END_STMT; "
                 "JMP 11; CONSTI 2; STOREL 4; DROP 1 0; END_STMT; LABEL; CASE_END; END_STMT; END"},
        CodeCase{3, 3, "EXIT", "EXIT; END_STMT; END"},
        CodeCase{3, 3, "Proc1(x, f)", "CALL_BEGIN; ARG_REF 3; LOADF 5; ARG_FLOAT; CALL 2 5; END_STMT; END"},
        CodeCase{3, 3, "VecP(fv[i + 1])",
                 "CALL_BEGIN; LOADI 7; CONSTI 1; ADDI; ARG_ELEM_REF 2 12; CALL 1 11; END_STMT; END"},
        CodeCase{3, 3, "VecP(rv[2])", "CALL_BEGIN; CONSTI 2; ARG_ELEM_REF 3 17; CALL 1 11; END_STMT; END"},
        CodeCase{3, 3, "VecP(fv)", "CALL_BEGIN; ARG_REF 12; CALL 1 11; END_STMT; END"},
        CodeCase{3, 3, "BlockProc(f, g)",
                 "LOADF 5; STOREF_POP 23; CALL_BEGIN; ARG_REF 22; CALL 1 62; LOADF 24; STOREF_POP 6; "
                 "END_STMT; END"}));

// The expected failure: the message exactly as the compiler builds it, plus start and end as byte
// offsets into the source. For an expression error the span is the whole text, e.g. 0 to 8 for "a
// AND zz".
struct ErrorCase {
  int mode;
  int resultType;
  const char* text;
  const char* error;
  int start, end;
};

// Same printing rule as for CodeCase: the source text names the case.
void PrintTo(const ErrorCase& c, std::ostream* os) { *os << c.text; }

class FailsWith : public ::testing::TestWithParam<ErrorCase> {};

TEST_P(FailsWith, MessageAndSpan) {
  const ErrorCase& c = GetParam();
  Outcome o = CompileWithResult(c.resultType, c.text, c.mode);
  // On an unexpected success the produced listing is streamed, so the wrong code can be read from
  // the failure.
  ASSERT_FALSE(o.ok) << o.code;
  EXPECT_EQ(o.error, c.error);
  // In the statement suite the span picks out a single statement. Examples are 8 to 16 for
  // CONTINUE in "x := 1; CONTINUE", and 10 to 17 for the inner assignment of "IF a THEN x := zz".
  EXPECT_EQ(o.start, c.start);
  EXPECT_EQ(o.end, c.end);
}

// Expression errors cover empty text, references by number and by name, literals, array indexing,
// value names, calls, and the mode 9 form, whose statements start with '-' and end with ';'. Mode
// 4 is refused because its result type is unknown.
INSTANTIATE_TEST_SUITE_P(
    Expressions, FailsWith,
    ::testing::Values(
        ErrorCase{3, 3, "", "Выражение пусто", 0, 0},
        ErrorCase{2, 2, "%254", "Параметр %254 должен быть типа Boolean", 0, 4},
        ErrorCase{2, 2, "%255", "Номер параметра (%255) должен быть в диапазоне 0-255", 0, 4},
        ErrorCase{8, 8, "'it''s'", "В строковой константе не могут быть кавычки ('it''s')", 0, 7},
        ErrorCase{1, 1, "1,5", "Неверная запись вещественого числа (1,5)", 0, 3},
        ErrorCase{1, 1, "f +", "Пустое вещественное выражение недопустимо", 0, 3},
        ErrorCase{5, 4, "-1", "Пустое целочисленное выражение недопустимо", 0, 2},
        ErrorCase{2, 2, "", "Выражение пусто", 0, 0},
        ErrorCase{2, 2, "a AND zz", "Имя параметра (zz) не найдено в списке параметров.", 0, 8},
        ErrorCase{2, 2, "x y", "В имени параметра (x y) пробел не допустим.", 0, 3},
        ErrorCase{5, 4, "x + b!Пуск",
                  "Ошибка в b!Пуск. Именованные значения могут быть только у типов Byte и Long", 0, 10},
        ErrorCase{2, 2, "x = !Пуск AND a", "Неверное имя значения Пуск для поля <x>.", 0, 15},
        ErrorCase{5, 4, "!Пуск", "Для имени значения Пуск не найти дефолтное поле.", 0, 5},
        ErrorCase{2, 2, "x", "Параметр <x> должен быть типа Boolean", 0, 1},
        ErrorCase{2, 1, "%0 AND a", "Параметр-результат (%0) должен быть типа Boolean", 0, 8},
        ErrorCase{8, 8, "s + x", "Параметр <x> должен быть типа String", 0, 5},
        ErrorCase{2, 2, "fv[1]", "Имя массива (fv[1]) не является массивом с элементами логического типа", 0,
                  5},
        ErrorCase{2, 2, "a[1]", "Имя массива (a[1]) не является массивом", 0, 4},
        ErrorCase{2, 2, "xv[1]", "Имя массива (xv[1]) является массивом неидексируемого типа", 0, 5},
        ErrorCase{2, 2, "bv[]", "Индексное выражение пусто (bv[]).", 0, 4},
        ErrorCase{2, 2, "[1]", "Имя массива пусто ([1]).", 0, 3},
        ErrorCase{2, 2, "bv1]", "Непарные квадратные скобки (bv1]).", 0, 4},
        ErrorCase{1, 1, "fv[1][2]", "Имя массива (fv[1]) не является массивом скалярных векторов.", 0, 8},
        ErrorCase{1, 1, "Nope(f)", "Неизвестное имя ST-процедуры Nope", 0, 7},
        ErrorCase{1, 1, "BFun(x)", "ST-функция BFun выдаёт логическое значение, а требуется вещественное", 0,
                  7},
        ErrorCase{2, 2, "Proc1(x, f)", "ST-процедура Proc1 не может быть вызвана как логическая функция", 0,
                  11},
        ErrorCase{9, 9, "-A*B=D", "Неоконченный оператор (НЕТ точки с запятой). Лишний хвост - -A*B=D", 0, 6},
        ErrorCase{9, 9, "A*B=D;", "Отсутвует код операции (A)", 0, 6},
        ErrorCase{9, 9, "-A*=D;", "Пустое имя параметра, возможно, два знака действия идут подряд.", 0, 6},
        ErrorCase{9, 9, "-A*/=D;",
                  "Пустое имя параметра, возможно, что за знаком инверсии (/) вместо имени параметра идёт "
                  "знак действия.",
                  0, 7},
        ErrorCase{9, 9, "-A*(B=D;", "Отсутвует завершаюшая круглая скобка <-A*(B=D>", 0, 8},
        ErrorCase{9, 9, "-A*B)=D;", "Лишняя завершающая круглая скобка <-A*B)=D>", 0, 8},
        ErrorCase{9, 9, "-A=x;", "Неверное имя логической переменной (x)", 0, 5},
        ErrorCase{4, 4, "x", "Неизвестен тип результата", 0, 1},
        // The vector of an element must be a parameter itself, not another element.
        ErrorCase{1, 1, "rv[1][2][3]", "Параметр (rv[1][2]) не может быть массивом.", 0, 11},
        ErrorCase{2, 2, "a$b",
                  "Имя параметра (a$b) должно начинаться с буквы или подчеркивания,\r\nв имени "
                  "допустимы буквы, цифры, точки и подчеркивания, а не <$>.",
                  0, 3},
        ErrorCase{5, 4, "bv[1]!Пуск", "В данном контексте НЕЛЬЗЯ использовать элементы массивов(bv[1]).", 0,
                  10},
        ErrorCase{1, 1, "x := 1.5",
                  "Параметр <x> должен быть вещественным, поскольку ему присваивается вещественое выражение",
                  0, 8},
        ErrorCase{5, 4, "f := 1",
                  "Параметр <f> должен быть типа Long, Int, Word или Byte, поскольку ему присваивается целое "
                  "выражение",
                  0, 6},
        ErrorCase{2, 2, "a OR", "Пустое Boolean выражение недопустимо", 0, 4},
        ErrorCase{8, 8, "s +", "Пустое строковое выражение недопустимо", 0, 3},
        ErrorCase{2, 2, "(a", "Такое Boolean выражение ((a) недопустимо", 0, 2},
        ErrorCase{8, 8, "(s", "Такое строковое выражение ((s) недопустимо", 0, 2},
        ErrorCase{9, 9, "-A*;", "Неверный формат операции (*)", 0, 4}));

// Statement errors in mode 3. An error inside one of several statements reports only that
// statement's span, and a nested statement reports the inner one, e.g. 19 to 44 for the inner FOR
// that reuses i.
INSTANTIATE_TEST_SUITE_P(
    Statements, FailsWith,
    ::testing::Values(
        ErrorCase{3, 3, "BREAK", "Break вне цикла", 0, 5},
        ErrorCase{3, 3, "x := 1; CONTINUE", "Continue вне цикла", 8, 16},
        ErrorCase{3, 3, "x := -a", "Пустое целочисленное выражение недопустимо", 0, 7},
        // An error in the third statement: the span is that statement, comments before it included.
        ErrorCase{3, 3, "x := 1; {c;} y := 2;\n // z\n zz := 3",
                  "Имя параметра (zz) не найдено в списке параметров.", 28, 35},
        // Positions count Windows-1251 bytes: "Режим" is five of them.
        ErrorCase{3, 3, "Режим := 1; zz := 2", "Имя параметра (zz) не найдено в списке параметров.", 12, 19},
        ErrorCase{3, 3, "IF a x := 1", "Отсутствует THEN в (IF a x:=1)", 0, 11},
        ErrorCase{3, 3, "IF a THEN", "Пустая ветка THEN", 0, 9},
        ErrorCase{3, 3, "IF a THEN ELSE x := 1", "Пустая ветка THEN..ELSE", 0, 21},
        ErrorCase{3, 3, "IF a THEN x := 1 ELSE", "Пустая ветка ELSE", 0, 21},
        ErrorCase{3, 3, "IF a THEN x := zz", "Имя параметра (zz) не найдено в списке параметров.", 10, 17},
        ErrorCase{3, 3, "FOR i := 1 x DO y := 1", "В операторе FOR отсутствует TO в (FOR i:=1 x DO y:=1)", 0,
                  22},
        ErrorCase{3, 3, "FOR i TO 3 DO y := 1", "В операторе For пропущено присваивание (FOR i TO 3 DO y:=1)",
                  0, 20},
        ErrorCase{3, 3, "FOR i := 1 TO 3 y := 1", "В операторе FOR отсутствует DO в (FOR i:=1 TO 3 y:=1)", 0,
                  22},
        ErrorCase{3, 3, "FOR x := 1 TO 3 DO y := 1", "Управляющая переменная цикла (x) должна быть типа Int",
                  0, 25},
        ErrorCase{3, 3, "FOR q := 1 TO 3 DO y := 1", "Неверное имя управляющей переменной цикла (q)", 0, 25},
        ErrorCase{3, 3, "FOR i := 1 TO 3 DO FOR i := 1 TO 2 DO y := 1",
                  "Управляющая переменная цикла (i) уже используется в объемлющем цикле", 19, 44},
        ErrorCase{3, 3, "FOR i := 1 TO 3 DO BREAK j",
                  "Управляющая переменная j (использованная в BREAK j) не используется в объемлющих циклах",
                  19, 26},
        ErrorCase{3, 3, "CASE x [1: y := 1]", "В операторе CASE отсутствует OF в (CASE x[1:y:=1])", 0, 18},
        ErrorCase{3, 3, "CASE x OF 1: y := 1",
                  "В операторе CASE отсутствует открывающая квадратная скобка (CASE x OF 1:y:=1)", 0, 19},
        ErrorCase{3, 3, "CASE x OF [1: y := 1] x",
                  "В операторе CASE отсутствует закрывающая квадратная скобка (CASE x OF[1:y:=1]x)", 0, 23},
        ErrorCase{3, 3, "CASE x OF [ ]", "В операторе CASE отсутствуют ветки условий (CASE x OF[])", 0, 13},
        ErrorCase{3, 3, "CASE x OF [ ELSE y := 1 ]",
                  "ELSE не может быть в первой ветке оператора CASE в (ELSE y:=1)", 0, 25},
        ErrorCase{3, 3, "CASE x OF [ 1: y := 1; ELSE y := 2; ELSE y := 3 ]",
                  "В ветке оператора CASE два раза присутствует ELSE в (ELSE y:=3)", 0, 49},
        ErrorCase{3, 3, "CASE x OF [ 1: y := 1; ELSE y := 2; 3: y := 3 ]",
                  "Ветка оператора CASE не может быть после ELSE в (3:y:=3)", 0, 47},
        ErrorCase{3, 3, "CASE x OF [ 1: y := 1; ; 2: y := 3 ]", "Пустая ветка в операторе CASE недопустима",
                  0, 36},
        ErrorCase{3, 3, "CASE x OF [ y := 1 ]",
                  "В ветке оператора CASE отсутствует и двоеточие и ELSE в (y:=1)", 0, 20},
        ErrorCase{3, 3, "CASE x OF [ : y := 1 ]", "Пустое условие в ветке операторе CASE в (:y:=1)", 0, 22},
        ErrorCase{3, 3, "[x := 1; y := 2",
                  "Отсутвует 1 завершаюшая(их) квадратная(ых) скобка(ок) <[x := 1; y := 2>", 0, 15},
        ErrorCase{3, 3, "x := 1]", "Лишняя завершающая квадратная скобка <x := 1]>", 0, 7},
        ErrorCase{3, 3, "[x := 1] y := 2",
                  "Нет закрывающей квадратной скобки или точки с запятой после неё ([x:=1]y:=2)", 0, 15},
        ErrorCase{3, 3, "x := 1 {open", "Лишняя открывающая фигурная скобка <{open>", 0, 12},
        ErrorCase{3, 3, "s := 'abc\n'", "Незакрытая строковая константа <'abc>", 0, 11},
        ErrorCase{3, 3, "x := 1 }", "Такое целочисленное выражение (1}) недопустимо", 0, 8},
        ErrorCase{3, 3, "x + 1", "Оператор непонятного типа (x+1)", 0, 5},
        ErrorCase{3, 3, "fv := 1", "Неверный тип переменной (fv), которой присваивается значение", 0, 7},
        ErrorCase{3, 3, "Proc1(x, f, 1)",
                  "Лишние параметры <1> (должно быть 2 параметров) в вызове ST-процедуры Proc1", 0, 14},
        ErrorCase{3, 3, "Proc1(x)", "Отсутствует параметр 2 в ST-процедуре Proc1", 0, 8},
        ErrorCase{3, 3, "Proc1(x, (f)", "Отсутствует завершающая скобка в параметре <(f> ST-процедуры Proc1",
                  0, 12},
        ErrorCase{3, 3, "Proc1(x), f)", "Лишняя завершающая скобка в параметре <x)> ST-процедуры Proc1", 0,
                  12},
        ErrorCase{3, 3, "Proc1(bits[3], f)",
                  "Нельзя использовать элемент логического множества в качестве 1-го VAR-параметра (bits[3]) "
                  "в ST-процедуре Proc1",
                  0, 17},
        ErrorCase{3, 3, "Proc1(zz, f)",
                  "Ошибка в 1-ом параметре (zz) в ST-процедуре Proc1 - Имя параметра (zz) не найдено в "
                  "списке параметров.",
                  0, 12},
        ErrorCase{3, 3, "Proc1(x+1, f)", "Неверный 1-ый параметр (x+1) в ST-процедуре Proc1", 0, 13},
        ErrorCase{3, 3, "f := FMax(f, g) + BFun(x)",
                  "ST-функция BFun выдаёт логическое значение, а требуется вещественное", 0, 25},
        ErrorCase{3, 3, "BFun(x)", "логическая ST-функция BFun не может быть вызвана как процедура", 0, 7},
        ErrorCase{3, 3, "Proc1(, f)", "Ошибка в 1-ом параметре () в ST-процедуре Proc1 - Параметр пуст", 0,
                  10}));

TEST(Compiler, LiteralTable) {
  // Each row checks either a listing or a message, depending on whether the compile succeeds.
  struct {
    const char* text;
    int mode;
    const char* result;  // code or error
  } cases[] = {
      {"$FF", 5, "CONSTI 255; END"},
      {"$ff", 5, "CONSTI 255; END"},
      {"$FFFFFFFF", 5, "CONSTI -1; END"},
      {"$123456789", 5, "Неверная запись целого числа ($123456789)"},
      {"$", 5, "Неверная запись целого числа ($)"},
      {"2147483647", 5, "CONSTI 2147483647; END"},
      {"2147483648", 5, "Неверная запись целого числа (2147483648)"},
      {"12abc", 5, "Неверная запись целого числа (12abc)"},
      {"1.5", 1, "CONSTF 1.5; END"},
      {"1e-5", 1, "CONSTF 1E-05; END"},
      {"25", 1, "CONSTF 25; END"},
      {"1.", 1, "Неверная запись вещественого числа (1.)"},
      {"1e39", 1, "Неверная запись вещественого числа (1e39)"},
      {".5", 1, "Имя параметра (.5) не найдено в списке параметров."},
      {"-1", 1, "Пустое вещественное выражение недопустимо"},
  };
  // Mode 1 runs with result type 1 and every other row with type 4. The hex rows show 32-bit
  // wrapping, "$FFFFFFFF" giving -1 while nine digits are refused; the decimal rows show the int32
  // bound, 2147483647 accepted and 2147483648 refused.
  for (const auto& c : cases) {
    Outcome o = CompileWithResult(c.mode == 1 ? 1 : 4, c.text, c.mode);
    // o.ok chooses which field is compared. ".5" shows that a token starting with a dot is looked
    // up as a parameter name, and "-1" that a leading minus fails as an empty Float expression.
    EXPECT_EQ(o.ok ? o.code : o.error, c.result) << c.text;
  }
}

TEST(Compiler, NormalizationKeepsOneSpaceBetweenIdentifiers) {
  // The \x01 row is split into two literals because a hex escape takes every following hex digit:
  // "\x01b" would be the single byte 0x1B. The control byte is then normalized like a space.
  struct {
    const char* in;
    const char* out;
  } cases[] = {
      {"  a  AND\r\n\tb  ", "a AND b"},
      {"x := ( y + 1 )", "x:=(y+1)"},
      {"s := ' a  b '", "s:=' a  b '"},
      {"a\x01"
       "b",
       "a b"},
      {"Режим  =  1", "Режим=1"},
      {"Режим  Пуск", "Режим Пуск"},
  };
  // NormalizeText takes and returns CalcText, and the UTF-8 round trip lets the cases be written
  // as literals. A space survives only between two identifier characters, as in "Режим  Пуск";
  // spaces beside operators and brackets go, and string constants keep theirs.
  for (const auto& c : cases) EXPECT_EQ(NormalizeText(CalcText::FromUtf8(c.in)).ToUtf8(), c.out) << c.in;
}

TEST(Compiler, CallChecksGoThroughTheEvents) {
  FakeEvents ev;
  ev.params[0].type = 3;
  // checkError is the answer FakeEvents gives when the compiler asks it to check a call's
  // parameter; the compiler wraps that answer with the parameter and procedure names.
  ev.checkError = "нужен ФБ другого типа";
  EXPECT_EQ(CompileText(ev, "Proc1(x, f)", 3).error,
            "В параметре (x) ST-процедуры Proc1 ошибка - нужен ФБ другого типа");
  ev.checkError.clear();
  // A throwing check does not escape CompileText; it becomes a message about the checks of the
  // procedure rather than about the parameter.
  ev.checkThrows = true;
  EXPECT_EQ(CompileText(ev, "Proc1(x, f)", 3).error,
            "Ошибка в реализации проверок параметров ST-процедуры Proc1");
  // A routine of the middle level only cannot be called from 16-bit code; nor can block identity.
  FakeEvents ev2;
  ev2.params[0].type = 3;
  // CompileText gets a fourth argument here, 1 and then 3. With 3 the FMax call is refused until
  // its module entry is "M", and "M//" is refused again.
  EXPECT_TRUE(CompileText(ev2, "f := FMax(f, g)", 3, 1).ok);
  EXPECT_EQ(CompileText(ev2, "f := FMax(f, g)", 3, 3).error, "ST-процедура FMax не может быть вызвана на НУ");
  ev2.procs["fmax"].module = "M";  // one module for both levels
  EXPECT_TRUE(CompileText(ev2, "f := FMax(f, g)", 3, 3).ok);
  ev2.procs["fmax"].module = "M//";
  EXPECT_FALSE(CompileText(ev2, "f := FMax(f, g)", 3, 3).ok);
  ev2.params[0].type = 2;
  // GetFB compiled in the Expressions suite, where no fourth argument is given, but the same text
  // fails here with 3.
  EXPECT_FALSE(CompileText(ev2, "GetFB(i) = GetFB(j)", 2, 3).ok);
}

// A value name tells whether its field was named for it alone: only then may the owner drop the
// parameter again (the "!Value" form takes a field the code already reads).
TEST(Compiler, ValueNamesSayWhetherTheirFieldWasNamedForThem) {
  struct Row {
    const char* text;
    int mode;
    // Holds the single answer expected for the text; only its first element is read.
    std::vector<bool> resolvedForIt;
  };
  const Row rows[] = {
      {"Режим!Стоп + 1", 5, {true}},
      {"Режим = !Пуск", 2, {false}},
      {"%21!Пуск = 1", 2, {false}},
      {"CASE Режим OF [!Пуск: EXIT; ELSE y := 2]", 3, {false}},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.text);
    FakeEvents ev;
    // Result type follows the mode: Boolean mode 2 gets 2, integer mode 5 gets 4, and statement
    // mode 3 gets 3, matching the pairs used in the suites.
    ev.params[0].type = row.mode == 2 ? 2 : row.mode == 5 ? 4 : 3;
    Outcome o = CompileText(ev, row.text, row.mode);
    ASSERT_TRUE(o.ok) << o.error;
    // namedResolvedForIt gets one entry each time the compiler reports a value name. An empty list
    // would make the loop below pass without checking anything, so it is refused first.
    ASSERT_FALSE(ev.namedResolvedForIt.empty());
    // Alternatives may ask more than once; every answer for the text says the same.
    for (bool r : ev.namedResolvedForIt) EXPECT_EQ(r, row.resolvedForIt[0]);
  }
}

TEST(Compiler, WritesAreReportedAndMayBeRefused) {
  FakeEvents ev;
  ev.params[0].type = 3;
  ASSERT_TRUE(CompileText(ev, "x := 1; FOR i := 1 TO 2 DO f := 1", 3).ok);
  // Writes are reported by parameter number in source order: x is 3, the FOR control variable i is
  // 7, and f in the loop body is 5. i appears once although the loop runs twice, since this is
  // recorded at compile time.
  EXPECT_EQ(ev.writes, (std::vector<int>{3, 7, 5}));
  // Refusing parameter 4, which is y, fails the second statement, and the refusal text becomes the
  // compile error unchanged.
  ev.refused = {4};
  ev.refusedMessage = "Нельзя присваивать полю y";
  EXPECT_EQ(CompileText(ev, "x := 1; y := 2", 3).error, "Нельзя присваивать полю y");
}

TEST(Compiler, MessageRules) {
  FakeEvents ev;
  ev.params[0].type = 9;
  // A failure that sets no message at all.
  ev.refused = {26};
  ev.refusedMessage = "";
  EXPECT_EQ(CompileText(ev, "-A=D;", 9).error, "Внутренний сбой");
  // A successful alternative leaves nothing: the comparison's integer attempt fails first.
  FakeEvents ev2;
  ev2.params[0].type = 3;
  Outcome o = CompileText(ev2, "a := x = 1.5; zz := 1", 3);
  EXPECT_EQ(o.error, "Имя параметра (zz) не найдено в списке параметров.");
  // No parameter names without the event; statement programs need OnStPar.
  FakeEvents ev3;
  // provided is a bit mask of the events FakeEvents offers. Without kParamByName only numbered
  // references such as %1 can be compiled, so a name is refused with a hint to use numbers.
  ev3.provided &= ~CompilerEvents::kParamByName;
  ev3.params[0].type = 2;
  EXPECT_EQ(CompileText(ev3, "a", 2).error,
            "Имена параметров (a) не поддерживаются, используйте номера параметров.");
  // 0xFF keeps all eight low bits set before kStPar is cleared, so the failure of the statement
  // program can only come from the missing kStPar.
  ev3.provided = 0xFF & ~CompilerEvents::kStPar;
  EXPECT_EQ(CompileText(ev3, "x := 1", 3).error, "Не назначена событие OnStPar в компиляторе");
}

// Alternatives that failed inside a construct that compiled leave no message behind: the integer
// attempt of "x = 1.5" and the Float literal attempt of "1 DIV 2" must not hide the real error.
TEST(Compiler, FailedAlternativesInsideASuccessLeaveNoMessage) {
  const std::string zz = "Имя параметра (zz) не найдено в списке параметров.";
  FakeEvents ev;
  ev.params[0].type = 2;
  // Each text compiles an alternative that fails inside a construct that succeeds, then hits zz;
  // the reported message must be zz's, in Boolean mode and in statement mode alike.
  EXPECT_EQ(CompileText(ev, "x = 1.5 AND zz", 2).error, zz);
  ev.params[0].type = 3;
  EXPECT_EQ(CompileText(ev, "a := b AND (x = 1.5) AND zz", 3).error, zz);
  EXPECT_EQ(CompileText(ev, "f := 1 DIV 2 + zz", 3).error, zz);
  // TQVComp is used directly here to read ErrorText after a successful compile, which must hold
  // the success text rather than the message of the failed integer attempt.
  TQVComp comp(&ev);
  ASSERT_TRUE(comp.Compile(CalcText::FromUtf8("a := x = 1.5"), 3));
  EXPECT_EQ(comp.ErrorText, "Компиляция успешна");
}

// A write refused without a text of its own: the assignment names the target, other kinds fall back
// to the statement message.
TEST(Compiler, RefusedWriteWithoutText) {
  struct {
    int param;
    const char* text;
    const char* error;
  } cases[] = {
      {5, "f := 1", "Неверное имя вещественной переменной (f)"},
      {3, "x := 1", "Неверное имя целой переменной (x)"},
      {9, "s := ''", "Неверное имя строковой переменной (s)"},
      {1, "a := b", "Такой оператор (a:=b) недопустим"},
  };
  // A fresh FakeEvents for each case, so only the listed parameter is refused. The numbers are
  // those of the assigned names: f 5, x 3, s 9 and a 1.
  for (const auto& c : cases) {
    FakeEvents ev;
    ev.params[0].type = 3;
    ev.refused = {c.param};
    ev.refusedMessage = "";
    EXPECT_EQ(CompileText(ev, c.text, 3).error, c.error) << c.text;
  }
}

// Branches and loop bodies whose byte code does not fit a 16-bit jump.
TEST(Compiler, TooLongBranchesAreRefused) {
  std::string block = "[";
  // 7000 statements of 11 bytes give 77000 bytes, more than a 16-bit offset can hold, so each
  // branch kind fails on its own.
  for (int i = 0; i < 7000; ++i) block += "x := 1;";  // 11 bytes of byte code each
  block += "]";
  struct {
    std::string text;
    std::string error;
  } cases[] = {
      {"IF a THEN " + block, "Слишком длинная ветка THEN"},
      {"IF a THEN " + block + " ELSE y := 1", "Слишком длинная ветка THEN..ELSE"},
      {"IF a THEN y := 1 ELSE " + block, "Слишком длинная ветка ELSE"},
      {"FOR i := 1 TO 3 DO " + block, "Слишком длинное тело оператора FOR"},
      {"CASE x OF [1: " + block + "]", "Очень длинная ветка в Case в (1:[x:=1;x:=1;"},
  };
  for (const auto& c : cases) {
    FakeEvents ev;
    ev.params[0].type = 3;
    Outcome o = CompileText(ev, c.text, 3);
    ASSERT_FALSE(o.ok) << c.error;
    // Only the message prefix is compared because the CASE message goes on to quote the branch
    // text, which here is thousands of characters long.
    EXPECT_EQ(o.error.substr(0, c.error.size()), c.error);
    // The span covers the whole text because the failing construct is the only statement.
    EXPECT_EQ(o.start, 0) << c.error;
    EXPECT_EQ(o.end, static_cast<int>(c.text.size())) << c.error;
  }
  // Branches that fit alone, but the first branch's jump would have to pass over both others.
  std::string half = "[";
  // 3500 statements make about 38500 bytes, so each half fits a 16-bit jump alone. The first
  // branch's jump must pass over both halves, about 77000 bytes, and that is refused with the
  // message for several branches.
  for (int i = 0; i < 3500; ++i) half += "x := 1;";
  half += "]";
  FakeEvents ev;
  ev.params[0].type = 3;
  EXPECT_EQ(CompileText(ev, "CASE x OF [1: y := 1; 2: " + half + "; 3: " + half + "]", 3).error,
            "Слишком длинные ветки в Case");
}

// Integer and String expression modes parse (the i386 generator refuses them later).
TEST(Compiler, IntegerAndStringModesParse) {
  FakeEvents ev;
  ev.params[0].type = 4;
  // Type 4 goes with integer mode 5 and type 8 with String mode 8; only success is checked here,
  // since their listings are covered in the Expressions suite.
  EXPECT_TRUE(CompileText(ev, "x + 1", 5).ok);
  ev.params[0].type = 8;
  EXPECT_TRUE(CompileText(ev, "s + 'a'", 8).ok);
}

// A long Float sum compared with 0 made the rightmost-split rule retry every failing side at every
// split point; failed attempts are remembered now.
TEST(Compiler, LongSumsCompileInPolynomialTime) {
  FakeEvents ev;
  ev.params[0].type = 2;
  std::string sum = "f";
  // Alternating g and f builds 60 Float terms. Compared with 0 in Boolean mode the comparison is
  // Float, so the listing must start with FCMP and then load f, parameter 5.
  for (int i = 1; i < 60; ++i) sum += i % 2 ? " + g" : " + f";
  Outcome o = CompileText(ev, sum + " = 0", 2);
  ASSERT_TRUE(o.ok) << o.error;
  // The first 17 characters are enough to show the Float comparison prefix and the first load.
  EXPECT_EQ(o.code.substr(0, 17), "FCMP; LOADF 5; LO");

  ev.params[0].type = 4;
  std::string isum = "x";
  for (int i = 1; i < 60; ++i) isum += " + y";
  Outcome big = CompileText(ev, isum + " + zz", 5);
  // The 61-term and 3-term integer sums must give the same message, so zz's error is never
  // replaced by a message from a failed split of the longer sum.
  Outcome small = CompileText(ev, "x + y + zz", 5);
  ASSERT_FALSE(big.ok);
  EXPECT_EQ(big.error, small.error);
  EXPECT_EQ(big.error, "Имя параметра (zz) не найдено в списке параметров.");
}

// Code generator that ignores the byte code. Generate fills codeSize bytes of 0x90 and linkWords
// link words, sets the first link word to the code size, and counts runs so a test can see which
// generator was used.
class FakeGen : public CodeGenerator {
public:
  // Public sizes let a test push the output past a TCalc limit between compiles.
  size_t codeSize = 10, linkWords = 1;
  int runs = 0;
  std::vector<uint8_t> code;
  std::vector<uint16_t> links;
  void Generate(const std::vector<uint8_t>&, int, bool, bool) override {
    ++runs;
    code.assign(codeSize, 0x90);
    links.assign(linkWords, 0);
    // Writing links[0] needs linkWords of at least 1, which every test keeps.
    links[0] = static_cast<uint16_t>(codeSize);
  }
  // Empties both vectors, so Code and Links then return empty vectors.
  void ClearOutput() override {
    code.clear();
    links.clear();
  }
  const std::vector<uint8_t>& Code() const override { return code; }
  const std::vector<uint16_t>& Links() const override { return links; }
  // A fixed name list lets the test see ProcNames copied into the record.
  std::string ProcNames() const override { return "P1\r\n"; }
};

TEST(Compiler, StoreResultCopiesTheTargetsAndChecksLimits) {
  FakeEvents ev;
  ev.params[0].type = 3;
  FakeGen g32, g16;
  TQVComp comp(&ev);
  // g32 and g16 are the 32-bit and 16-bit generators in that order, as Code32 and Code16 of the
  // stored record show.
  comp.SetGenerators(&g32, &g16);
  // With Targets 1 only the first generator runs, so g16.runs stays 0 and Code16 stays empty. With
  // 3 both run, and g16 has run once after the second compile.
  comp.Targets = 1;
  CalcText text = CalcText::FromUtf8("x := 1 // Счётчик");
  ASSERT_TRUE(comp.Compile(text, 3));
  EXPECT_EQ(g16.runs, 0);
  {
    TCalc calc;
    comp.StoreResult(calc);
    EXPECT_EQ(calc.Mode, 3);
    // The stored text is the source as given, comment included, not the normalized text.
    EXPECT_EQ(calc.Text, text);
    EXPECT_EQ(calc.Code32.Size, 10);
    // Links32 holds 2 words although FakeGen produced one, so StoreResult stores one word more
    // than the generator gives.
    EXPECT_EQ(calc.Links32.Size, 2);
    EXPECT_TRUE(calc.Code16.Empty());
  }
  comp.Targets = 3;
  ASSERT_TRUE(comp.Compile(text, 3));
  EXPECT_EQ(g16.runs, 1);
  {
    TCalc calc;
    comp.StoreResult(calc);
    EXPECT_EQ(calc.Code16.Size, 10);
    EXPECT_EQ(calc.ProcNames, "P1\r\n");
  }
  // Beyond a limit of the record: the code, the link list, the text.
  struct Limit {
    const char* what;
    size_t codeSize, linkWords;
    std::string text;
  };
  // Each row pushes one size past its limit while the others stay small: 8192 code bytes, 4096
  // link words, or a text of more than 16384 characters. The compile still succeeds, and only
  // StoreResult throws.
  const Limit limits[] = {
      {"code", 8192, 1, "x := 1 // Счётчик"},
      {"link list", 10, 4096, "x := 1 // Счётчик"},
      {"text", 10, 1, "x := 1 //" + std::string(16384, 'a')},
  };
  for (const Limit& l : limits) {
    SCOPED_TRACE(l.what);
    g32.codeSize = l.codeSize;
    // Both fields are set on every row, so a row never inherits the oversized value of the row
    // before it.
    g32.linkWords = l.linkWords;
    ASSERT_TRUE(comp.Compile(CalcText::FromUtf8(l.text), 3));
    TCalc calc;
    EXPECT_THROW(comp.StoreResult(calc), vante::EAssertionFailed);
  }
}

// The i386 generator refuses the integer and String expression modes; the compile then fails whole.
TEST(Compiler, GeneratorAssertionFailsTheCompile) {
  class Refusing : public FakeGen {
  public:
    void Generate(const std::vector<uint8_t>& bc, int mode, bool s, bool r) override {
      // ZUL_ASSERT on a false condition throws vante::EAssertionFailed, which the EXPECT_THROW
      // below relies on; other modes fall through to FakeGen.
      ZUL_ASSERT(mode != 5 && mode != 8);
      FakeGen::Generate(bc, mode, s, r);
    }
  } gen;
  FakeEvents ev;
  ev.params[0].type = 4;
  TQVComp comp(&ev);
  // nullptr is passed for the 16-bit generator; only the first one is exercised.
  comp.SetGenerators(&gen, nullptr);
  EXPECT_THROW(comp.Compile(CalcText::FromUtf8("x + 1"), 5), vante::EAssertionFailed);
  // After the throw the compiler holds no result: Compiled is false, the byte code is empty, and
  // StoreResult writes a record with Mode 0 and no code rather than a half-built one.
  EXPECT_FALSE(comp.Compiled);
  EXPECT_TRUE(comp.ByteCode().empty());
  TCalc calc;
  comp.StoreResult(calc);
  EXPECT_EQ(calc.Mode, 0);
  EXPECT_TRUE(calc.Code32.Empty());
}

// Each '&' becomes two, so the three ampersands of "a&b&&" give six.
TEST(Compiler, DoubleAmpersands) { EXPECT_EQ(DoubleAmpersands("a&b&&"), "a&&b&&&&"); }

}  // namespace
}  // namespace calc

namespace calc {
namespace {

// A pathological nesting is refused with a message instead of exhausting the stack.
TEST(Compiler, DeepNestingIsRefused) {
  FakeEvents ev;
  ev.params[0].type = 4;
  const std::string tooDeep = "Слишком глубокая вложенность выражений или операторов";
  // 100 round brackets compile and 16000 are refused with the nesting message. The 2000 square
  // brackets below are the statement counterpart and are refused too.
  EXPECT_TRUE(CompileText(ev, std::string(100, '(') + "x" + std::string(100, ')'), 5).ok);
  EXPECT_EQ(CompileText(ev, std::string(16000, '(') + "x" + std::string(16000, ')'), 5).error, tooDeep);
  ev.params[0].type = 3;
  std::string p;
  for (int i = 0; i < 2000; ++i) p += "[";
  p += "x := 1";
  for (int i = 0; i < 2000; ++i) p += "]";
  EXPECT_EQ(CompileText(ev, p, 3).error, tooDeep);
}

}  // namespace
}  // namespace calc

// BREAK's loop number and DROP's count are byte operands: nesting beyond them is refused, never cut.
TEST(Compiler, NestingBeyondByteOperandsIsRefused) {
  // This test leaves the type of parameter 0 at its FakeEvents default, unlike the others.
  calc::testing::FakeEvents ev;
  // Builds one FOR with n nested CASE statements around a BREAK, so the BREAK must first drop n
  // CASE levels, which is listed as "DROP n 1; BREAK 0".
  auto nestedCases = [](int n) {
    std::string t = "FOR i := 1 TO 3 DO ";
    for (int k = 0; k < n; ++k) t += "CASE x OF [1: ";
    t += "BREAK";
    for (int k = 0; k < n; ++k) t += "]";
    return t;
  };
  // 3 and 255 fit a byte operand, while 256 and 300 do not. A compile that succeeds must carry the
  // exact count, and only n above 255 may fail, with the nesting message.
  for (int n : {3, 255, 256, 300}) {
    SCOPED_TRACE(n);
    calc::testing::Outcome o = calc::testing::CompileText(ev, nestedCases(n), 3);
    if (o.ok) {
      EXPECT_NE(o.code.find("DROP " + std::to_string(n) + " 1; BREAK 0"), std::string::npos);
    } else {
      EXPECT_GT(n, 255);
      EXPECT_EQ(o.error, "Слишком глубокая вложенность выражений или операторов");
    }
  }
}
