// The project compiler over the test project: parameter lists, name resolution and the placement rules
// of the lower and middle level, constants and value names, routines from the kernel's registry, the
// apply step while stopped and while running, the check-only mode and the report of a failure.
#include "calc/compiler/project_compiler.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "calc/calc_project.h"
#include "calc/exec_fixture.h"
#include "calc/front/bytecode.h"
#include "kolt/base/qvbputil.h"
#include "kolt/block/fbtypes.h"
#include "kolt/block/qvfbutil.h"
#include "kolt/procs/qvstreg.h"
#include "platform/blockmem.h"
#include "vante/codepage.h"
#include "vante/exceptions.h"
#include "vante/scope_exit.h"

namespace calc::testing {
namespace {

using kolt::PackRef;

// Packed references to fields of the test project.
uint32_t BankRef(int field) { return PackRef(1, 1, uint32_t(field)); }

class ProjectCompilerTest : public CalcProject {
protected:
  // Gives the project compiler that Compile drives, so a test can read its byte code, error span
  // and parameter list after the call.
  static TQVPrjCompiler& Pc() { return ProjectCompiler(); }
};

// Parameter 0 is the result entry, and a statement program has none; parameters 1 and 2 are IntVal
// and WordVal, in order of first appearance.
TEST_F(ProjectCompilerTest, AStatementProgramHasNoResultEntryAnExpressionItsOwnFieldOne) {
  EXPECT_EQ(Compile(program, "B.IntVal := B.WordVal + 1"), "");
  ASSERT_EQ(program->RefCount(), 2);
  EXPECT_EQ(program->Refs, (std::vector<uint32_t>{BankRef(TCalcBank::fInt), BankRef(TCalcBank::fWord)}));
  // Only parameter 1 is marked written, because the code assigns IntVal and only reads WordVal.
  EXPECT_FALSE(program->Calc.Written(0));
  EXPECT_TRUE(program->Calc.Written(1));
  EXPECT_FALSE(program->Calc.Written(2));
  // Serve runs the compiled code: 41 + 1 gives 42 in IntVal.
  bank->WordVal = 41;
  program->Serve();
  EXPECT_EQ(bank->IntVal, 42);

  // An expression calculator puts its value in its own result entry, parameter 0, which counts as
  // written though the text assigns nothing.
  EXPECT_EQ(Compile(logical, "B.BoolVal AND (B.WordVal > 3)"), "");
  EXPECT_TRUE(logical->Calc.Written(0)) << "the result, field 1, counts as written";
  // Parameter 0 holds the guest address of the block's own XT, so the expression's value lands in
  // XT on Serve.
  EXPECT_EQ(logical->Calc.Params[0], platform::ToGuest(&logical->XT));
  EXPECT_EQ(logical->RefCount(), 2);
  // WordVal is still 41 from above, so 41 > 3 holds and AND with BoolVal 1 gives 1.
  bank->BoolVal = 1;
  logical->Serve();
  EXPECT_EQ(logical->XT, 1);
  // The slot descriptors follow the references and what the code writes.
  EXPECT_EQ(program->RefInfoByIndex(1)->Name, "RW-поле");
  EXPECT_EQ(program->RefInfoByIndex(2)->Name, "RO-поле");
  EXPECT_EQ(program->RefInfoByIndex(3), nullptr);
}

TEST_F(ProjectCompilerTest, TwoSpellingsOfOneFieldAreOneParameter) {
  // A1.B.WordVal and B.WordVal resolve to one field, but bare WordVal is not found, and that
  // failure rejects the whole text.
  EXPECT_EQ(Compile(program, "B.IntVal := A1.B.WordVal + B.WordVal + WordVal"),
            "Имя параметра (WordVal) не найдено "
            "в списке параметров.");
  EXPECT_EQ(Compile(program, "B.IntVal := A1.B.WordVal + B.WordVal"), "");
  // Both spellings share one parameter, so only two references are taken and 5 + 5 gives 10.
  EXPECT_EQ(program->Refs, (std::vector<uint32_t>{BankRef(TCalcBank::fInt), BankRef(TCalcBank::fWord)}));
  bank->WordVal = 5;
  program->Serve();
  EXPECT_EQ(bank->IntVal, 10);
}

TEST_F(ProjectCompilerTest, DesignDataIsCompiledInAndTakesNoReference) {
  bank->Design = 41;
  // B.Design is read at compile time and emitted as the constant CONSTI 41 instead of a parameter.
  EXPECT_EQ(Compile(program, "B.IntVal := B.Design + 1"), "");
  EXPECT_EQ(program->Refs, (std::vector<uint32_t>{BankRef(TCalcBank::fInt)})) << "the last name was released";
  EXPECT_NE(Disassemble(Pc().ByteCode()).find("CONSTI 41"), std::string::npos)
      << Disassemble(Pc().ByteCode());
  // Changing Design after the compile has no effect: the code still computes 41 + 1.
  bank->Design = 99;
  program->Serve();
  EXPECT_EQ(bank->IntVal, 42) << "the value at compile time";
  // Used twice, the second use finds the released reference again and releases it again.
  EXPECT_EQ(Compile(program, "B.IntVal := B.Design + B.Design"), "");
  EXPECT_EQ(program->RefCount(), 1);
  program->Serve();
  EXPECT_EQ(bank->IntVal, 198);
}

TEST_F(ProjectCompilerTest, PlacementAreaAndWriteRulesGiveTheirMessages) {
  // The fbOnlySU flag makes MidCalc a middle-level calculator, the other side of the placement
  // rules from program.
  auto* midCalc = Add<TSCV>(a1, 19, "MidCalc", kolt::catCalculator, kMultiLineCalcSub);
  midCalc->Flags |= kolt::fbOnlySU;
  struct Row {
    TFBCalc* fb;
    const char* text;
    uint8_t area;
    const char* message;
  };
  // Each row is the block compiled, its text, the area passed to Compile, and the exact message
  // expected, empty for success.
  const Row rows[] = {
      {program, "B.IntVal := Mid.IntVal", 0, "Мы комплируем для НУ, а ФБ K1.A1.Mid нет на НУ"},
      {program, "B.IntVal := B.SuStat", 0, "Мы комплируем для НУ, а поля B.SuStat нет на НУ"},
      // Design data is not placed: it becomes a constant.
      {program, "B.IntVal := Mid.Design", 0, ""},
      {program, "B.IntVal := B.IntVal + 1", 2, "Ссылка B.IntVal должна указывать на свой ФБ или контроллер"},
      {program, "B.IntVal := A2.B2.IntVal", 1, "K1.A2.B2 находится в чужом агрегате"},
      {program, "B.IntVal := B.IntVal", 1, ""},
      {program, "Mid.Design := 1", 0,
       "Нельзя присваивать на НУ полю A1.Mid.Design , так как ФБ A1.Mid отсутствует на НУ"},
      {program, "B.SuDesign := 1", 0,
       "Нельзя присваивать на НУ полю A1.B.SuDesign (тип доступа Редактор СУ), так его нет на НУ"},
      {program, "B.Setp := 1", 0,
       "Нельзя присваивать на НУ полю A1.B.Setp (тип доступа Уставка), так как оно передаётся с СУ"},
      {midCalc, "B.Stat := 1", 0,
       "Нельзя присваивать на CУ полю A1.B.Stat (тип доступа Статус), так как оно передаётся с НУ"},
      {midCalc, "Low.Stat := 1", 0,
       "Нельзя присваивать на CУ полю A1.Low.Stat (тип доступа Статус), так как оно передаётся с НУ"},
      {midCalc, "Mid.Stat := 1", 0, ""},  // the target is on the middle level too
      {program, "B.Stat := 1", 0, ""},    // on the lower level the status is its own
  };
  // SCOPED_TRACE labels any failure with the row's text, since every row goes through one EXPECT.
  for (const Row& row : rows) {
    SCOPED_TRACE(row.text);
    EXPECT_EQ(Compile(row.fb, row.text, 0, row.area), row.message);
  }
}

// Each name is looked up in the parameter list, and its value type is checked; a block name or a
// block field gives vtNone.
TEST_F(ProjectCompilerTest, ValueTypesOfParameters) {
  struct Row {
    const char* name;
    int type;
  };
  const Row rows[] = {
      {"B.BoolVal", vtBoolean},    {"B.Mode", vtByte},         {"B.WordVal", vtWord},
      {"B.SmallVal", vtInt},       {"B.IntVal", vtLong},       {"B.RealVal", vtFloat},
      {"B.StrVal", vtString},      {"FV", vtFloatVector},      {"IV", vtIntVector},
      {"BV", vtBooleanVector},     {"SV", vtStringVector},     {"BlkV", vtBlockVector},
      {"ByV", vtOpaqueVector},     {"RV", vtFloatVectorRef},   {"RVI", vtIntVectorRef},
      {"RVB", vtBooleanVectorRef}, {"RVS", vtStringVectorRef}, {"B", vtNone},
      {"B.BlockVal", vtNone},
  };
  // BuildParamList must run first, because OnParamByName searches the list it builds; names are
  // passed in CP1251, the code page the compiler reads.
  Pc().BuildParamList(program);
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    int n = -1;
    std::string message;
    ASSERT_TRUE(Pc().OnParamByName(vante::Utf8ToCp1251(row.name), n, true, message)) << message;
    EXPECT_EQ(Pc().OnParamType(n), row.type);
  }
  // The result: by the calculator's type.
  auto* arch = Add<TASCV>(a1, 20, "Arch", kolt::catArchitecture, kArchitectureCalcSub);
  // The type of entry 0 follows the calculator's kind: boolean for logical, float for analog,
  // rmProgram for program and architecture blocks.
  const std::pair<TFBCalc*, int> results[] = {
      {logical, rmBoolean}, {analog, rmFloat}, {program, rmProgram}, {arch, rmProgram}};
  for (auto [fb, type] : results) {
    Pc().BuildParamList(fb);
    EXPECT_EQ(Pc().OnParamType(0), type) << fb->Name;
  }
}

// 253 target names plus the empty result entry make 254 parameters, the most allowed; adding
// W.F254 makes 255 and is refused.
TEST_F(ProjectCompilerTest, AtMost254Parameters) {
  std::string text;
  for (int k = 1; k <= 253; ++k) text += "W.F" + std::to_string(k) + " := 1; ";
  EXPECT_EQ(Compile(program, text), "");
  EXPECT_EQ(program->RefCount(), 253) << "253 names and the empty result entry";
  EXPECT_EQ(Compile(program, text + "W.F254 := 1"),
            "Слишком много параметров в калькуляторе. Разделите его на два");
}

// A block whose fixed references would need parameter 255: nothing is compiled.
TEST_F(ProjectCompilerTest, AFixedReferenceBeyondParameter254CompilesNothing) {
  // TManyFixed reports 255 fixed references through GetNRefs, so the limit is passed before any
  // name in the text is resolved.
  class TManyFixed : public TSCV {
  public:
    using TSCV::TSCV;
    int GetNRefs() override { return 255; }
  };
  auto* fb = new TManyFixed(1, 21);
  fb->Name = "Many";
  a1->PutFB(fb);
  fb->InitFields();
  EXPECT_EQ(Compile(fb, "B.IntVal := 1"), "Слишком много параметров в калькуляторе. Разделите его на два");
  // Calc.Mode stays 0 and no references are taken, so the failure is found before anything is
  // applied to the block.
  EXPECT_EQ(fb->Calc.Mode, 0);
  EXPECT_EQ(fb->RefCount(), 0) << "nothing applied";
}

TEST_F(ProjectCompilerTest, ValueNamesAreTheFieldsIdentifiers) {
  bank->Mode = 2;
  // Mode!Run and Bits!Failure compile to the named values, not to reads of Mode and Bits, so
  // neither field keeps a reference.
  EXPECT_EQ(Compile(program, "B.IntVal := B.Mode!Run + B.Bits!Failure"), "");
  EXPECT_EQ(program->Refs, (std::vector<uint32_t>{BankRef(TCalcBank::fInt)}))
      << "fields named for a value go";
  // The result, 9, is the sum of the two named values and does not depend on the Mode of 2 set
  // above.
  program->Serve();
  EXPECT_EQ(bank->IntVal, 9);
  // The value's display text is not accepted; only the field's identifiers name values.
  EXPECT_EQ(Compile(program, "B.IntVal := B.Mode!Пуск"), "Неверное имя значения Пуск для поля <A1.B.Mode>.")
      << "identifiers, not display texts";
  // "!Value" names a value of the field the code reads already: that field stays.
  EXPECT_EQ(Compile(program, "IF B.Mode = !Fault THEN B.IntVal := 7; CASE B.Mode OF [!Run: B.IntVal := 8]"),
            "");
  EXPECT_EQ(program->Refs, (std::vector<uint32_t>{BankRef(TCalcBank::fMode), BankRef(TCalcBank::fInt)}));
  // The expected 7 with Mode 2 and then 8 with Mode 1 show the IF branch taken for one mode and
  // the CASE branch for the other.
  program->Serve();
  EXPECT_EQ(bank->IntVal, 7);
  bank->Mode = 1;
  program->Serve();
  EXPECT_EQ(bank->IntVal, 8);
}

TEST_F(ProjectCompilerTest, RoutinesOfTheRegistryCompileForBothTargetsAndRun) {
  bank->SmallVal = 4;
  // LogN appends its argument to gLog and BumpInt raises the field, so the log holds 4 before the
  // bump and 5 after.
  EXPECT_EQ(Compile(program, "LogN(B.SmallVal); BumpInt(B.SmallVal); LogN(B.SmallVal)"), "");
  program->Serve();
  EXPECT_EQ(gLog, (std::vector<int>{4, 5}));
  EXPECT_EQ(bank->SmallVal, 5);
  EXPECT_NE(program->Calc.Code16.Size, 0) << "a block on the lower level gets 16-bit code too";
  // Each of the three calls adds one define, joined by CRLF, and AddTargetDefines gives the same
  // three entries.
  EXPECT_EQ(program->Calc.ProcNames, "M/QVLow\r\nM/QVLow\r\nM/QVLow");
  std::vector<std::string> defines;
  program->AddTargetDefines(defines);
  EXPECT_EQ(defines, (std::vector<std::string>(3, "M/QVLow")));
  // The kernel checks the argument against the routine's descriptor.
  const std::string error = Compile(program, "BumpInt(B.IntVal)");
  // rfind at position 0 checks only the prefix, because the rest of the message comes from the
  // kernel's check.
  EXPECT_EQ(error.rfind("В параметре (B.IntVal) ST-процедуры BumpInt ошибка - ", 0), 0u) << error;
  // A middle-only routine on the lower level.
  EXPECT_EQ(Compile(program, "B.RealVal := Half(B.RealVal, 1)"),
            "ST-процедура Half не может быть вызвана на НУ");
  auto* midCalc = Add<TSCV>(a1, 19, "MidCalc", kolt::catCalculator, kMultiLineCalcSub);
  midCalc->Flags |= kolt::fbOnlySU;
  bank->RealVal = 3;
  // On the middle-level block Half compiles and runs: 3 becomes 2.5.
  EXPECT_EQ(Compile(midCalc, "B.RealVal := Half(B.RealVal, 1)"), "");
  EXPECT_EQ(midCalc->Calc.Code16.Size, 0) << "a middle-only block gets no 16-bit code";
  midCalc->Serve();
  EXPECT_EQ(bank->RealVal, 2.5f);
}

TEST_F(ProjectCompilerTest, AFailedCompileWhileRunningKeepsTheReferencesAndTheRunningCode) {
  EXPECT_EQ(Compile(program, "B.IntVal := B.WordVal"), "");
  const std::vector<uint32_t> refs = program->Refs;
  // With the project running, a failed compile must leave the block's running code and references
  // as they were.
  kolt::ProjectRunning = 1;
  EXPECT_EQ(Compile(program, "B.IntVal := B.SmallVal + zz"),
            "Имя параметра (zz) не найдено в списке параметров.");
  // The compiler marks a non-empty span of the text where the error was found.
  EXPECT_GT(Pc().ErrorEnd(), Pc().ErrorStart());
  EXPECT_EQ(program->Refs, refs);
  bank->WordVal = 17;
  // The old code still copies WordVal into IntVal, so 17 arrives.
  program->Serve();
  EXPECT_EQ(bank->IntVal, 17) << "the image in use goes on";
  // Stopped, the same failure applies the list it got.
  kolt::ProjectRunning = 0;
  // Stopped, the same failure applies the list built up to the error: IntVal and SmallVal, without
  // zz.
  Compile(program, "B.IntVal := B.SmallVal + zz");
  EXPECT_EQ(program->Refs, (std::vector<uint32_t>{BankRef(TCalcBank::fInt), BankRef(TCalcBank::fSmall)}));
}

TEST_F(ProjectCompilerTest, ACheckTouchesNeitherTheBlockNorTheRun) {
  int stops = 0;
  // The hook counts stop requests, so the test can show that a normal compile stops the run and a
  // check does not.
  kolt::Hooks().OnStopProject = [&](bool) { ++stops; };
  EXPECT_EQ(Compile(program, "B.IntVal := B.WordVal"), "");
  EXPECT_EQ(stops, 1) << "a calculator without online compilation stops the run before it is compiled";
  kolt::ProjectRunning = 1;
  const std::vector<uint32_t> refs = program->Refs;
  const uint8_t* code = program->Calc.Code32.Ptr;
  const uint16_t flags = program->Flags;
  // The text is set directly rather than through Compile, so only CheckFB sees it.
  program->Calc.Text = CalcText::FromUtf8("B.IntVal := B.SmallVal + zz");
  const std::string text = Pc().CheckFB(program);
  // CheckFB wraps the compiler's message with the block's description and leaves references, code,
  // mode and flags unchanged.
  EXPECT_EQ(text, "В " + kolt::DescribeFB(program) +
                      " при компиляции найдены ошибки -- Имя параметра (zz) не найдено в списке параметров.");
  EXPECT_EQ(stops, 1) << "a check stops nothing";
  EXPECT_EQ(program->Refs, refs);
  EXPECT_EQ(program->Calc.Code32.Ptr, code);
  EXPECT_EQ(program->Calc.Mode, rmProgram);
  EXPECT_EQ(program->Flags, flags);
  program->Calc.Text = CalcText::FromUtf8("B.IntVal := B.SmallVal");
  EXPECT_EQ(Pc().CheckFB(program), "");
  EXPECT_EQ(program->Refs, refs) << "a successful check applies nothing either";
  // The design check of the block: the compiler's text, then the field-name clashes.
  std::string check;
  // CheckSettings runs the same compiler check plus the field-name checks; the valid text leaves
  // nothing to report.
  program->CheckSettings(check);
  EXPECT_EQ(check, "");
}

TEST_F(ProjectCompilerTest, AFailureInsideIsReportedForTheBlockAndTheCompilingControllerRestored) {
  // The data procedures' lookup is put back for the later tests of the binary.
  vante::ScopeExit restore([saved = kolt::STHooks().FindFallback] { kolt::STHooks().FindFallback = saved; });
  kolt::STHooks().FindFallback = [](std::string_view, kolt::TFB*) -> const kolt::TSTProcDesc* {
    throw vante::EZul("сбой поиска");
  };
  // The compile switches the current controller; the check below shows it is restored even though
  // the lookup threw.
  kolt::TDevice* before = kolt::CurrentDevice();
  Compile(program, "Unknown(1)");
  EXPECT_EQ(kolt::CurrentDevice(), before);
  ASSERT_EQ(shown.size(), 1u);
  // The failure is not returned but shown once, naming CompileFB and carrying the thrown text.
  EXPECT_NE(shown[0].find("TQVPrjCompiler.CompileFB"), std::string::npos) << shown[0];
  EXPECT_NE(shown[0].find("сбой поиска"), std::string::npos) << shown[0];
  // A compile from inside a compile is refused the same way.
  kolt::STHooks().FindFallback = [this](std::string_view, kolt::TFB*) -> const kolt::TSTProcDesc* {
    ProjectCompiler().CompileFB(logical);
    return nullptr;
  };
  shown.clear();
  Compile(program, "Unknown(1)");
  ASSERT_EQ(shown.size(), 1u);
  EXPECT_NE(shown[0].find("re-entered"), std::string::npos) << shown[0];
}

TEST_F(ProjectCompilerTest, AnOnlineCalculatorBeyondTheControllersLimit) {
  kolt::ProjectRunning = 1;
  // An online compile is checked against the controller's QvcMaxOnlineData; a limit of 10 is too
  // small, so the block is left with Mode 0.
  dev->QvcMaxOnlineData = 10;
  const std::string error = Compile(program, "B.IntVal := B.WordVal", cfOnlineCompile);
  EXPECT_NE(error.find("больше предельного (10). Такой калькулятор не может иметь призак Online-компиляции."),
            std::string::npos)
      << error;
  EXPECT_EQ(program->Calc.Mode, 0);
  dev->QvcMaxOnlineData = 8000;
  // fbInternalChanged is cleared first, so its presence afterwards shows the successful online
  // compile set it.
  program->Flags &= uint16_t(~kolt::fbInternalChanged);
  EXPECT_EQ(Compile(program, "B.IntVal := B.WordVal", cfOnlineCompile), "");
  EXPECT_NE(program->Flags & kolt::fbInternalChanged, 0);
  EXPECT_TRUE(program->HasExtra()) << "it fits the limit";
}

}  // namespace
}  // namespace calc::testing
