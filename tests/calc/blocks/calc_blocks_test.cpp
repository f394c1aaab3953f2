// The calculator blocks: the analogue calculator's limits, where a calculator runs, the architecture
// calculator's place in the scan, a calculator that raises, stored records of the wrong kind or none,
// the kind predicates, and a project of every kind saved (against golden bytes), loaded and run.
#include "calc/blocks/calc_blocks.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <string>
#include <vector>

#include "calc/blocks/calc_kinds.h"
#include "calc/calc_project.h"
#include "calc/exec_fixture.h"
#include "kolt/block/fbtypes.h"
#include "kolt/files/qvfile.h"
#include "kolt/files/qvprjfile.h"
#include "kolt/fixtureproject.h"
#include "kolt/manualtime.h"
#include "kolt/names/kernel_registration.h"
#include "support/golden.h"
#include "vante/datetime.h"

namespace calc::testing {
namespace {

using namespace kolt;

class CalcBlocksTest : public CalcProject {};

TEST_F(CalcBlocksTest, AnalogueLimitsCompareAsWritten) {
  const float nan = std::numeric_limits<float>::quiet_NaN();
  analog->XBLL = -10, analog->XBL = -5, analog->XBH = 5, analog->XBHH = 10;
  struct Row {
    float xt;
    uint8_t all, al, ah, ahh;
  };
  const Row rows[] = {
      // equal to a limit raises nothing for that limit
      {0, 0, 0, 0, 0},  {-5, 0, 0, 0, 0},  {5, 0, 0, 0, 0}, {-10, 0, 1, 0, 0}, {10, 0, 0, 1, 0},
      {-6, 0, 1, 0, 0}, {-11, 1, 1, 0, 0}, {6, 0, 0, 1, 0}, {11, 0, 0, 1, 1},  {nan, 1, 1, 0, 0},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.xt);
    analog->XT = row.xt;
    analog->CheckLimits();
    EXPECT_EQ(analog->XALL, row.all);
    EXPECT_EQ(analog->XAL, row.al);
    EXPECT_EQ(analog->XAH, row.ah);
    EXPECT_EQ(analog->XAHH, row.ahh);
  }
  // Serve computes, then checks.
  EXPECT_EQ(Compile(analog, "B.RealVal * 2"), "");
  bank->RealVal = 3;
  analog->Serve();
  EXPECT_EQ(analog->XT, 6.0f);
  EXPECT_EQ(analog->XAH, 1);
  analog->Initialize();
  EXPECT_EQ(analog->XT, 0.0f);
  EXPECT_EQ(analog->XAH, 0) << "Initialize checks too";
}

// A failed sensor's NaN or infinity passed on keeps the calculators on; the analogue calculator's NaN
// alarms follow its result.
TEST_F(CalcBlocksTest, AFailedSensorsValuePassedOnKeepsTheCalculatorsOn) {
  ASSERT_EQ(Compile(analog, "B.RealVal"), "");
  ASSERT_EQ(Compile(program, "A2.B2.RealVal := B.RealVal"), "");
  analog->XBLL = -10, analog->XBL = -5, analog->XBH = 5, analog->XBHH = 10;
  bank->RealVal = std::numeric_limits<float>::quiet_NaN();
  analog->Serve();
  EXPECT_TRUE(std::isnan(analog->XT));
  EXPECT_EQ(analog->XALL + analog->XAL, 2);
  EXPECT_EQ(analog->XAH + analog->XAHH, 0);
  bank->RealVal = std::numeric_limits<float>::infinity();
  program->Serve();
  EXPECT_EQ(bank2->RealVal, std::numeric_limits<float>::infinity());
  EXPECT_NE(analog->Calc.ModeInUse, 0);
  EXPECT_NE(program->Calc.ModeInUse, 0);
  EXPECT_TRUE(shown.empty()) << shown.front();
}

// Where the calculator runs: the controller on the middle level (its flag, or AllOnSU while the
// controller is not lower-only), or the block not flagged lower-only.
TEST_F(CalcBlocksTest, ItRunsWhereTheKernelSaysTheBlockExecutes) {
  ASSERT_EQ(Compile(program, "B.IntVal := B.IntVal + 1"), "");
  for (bool onlyNU : {false, true}) {
    for (bool allOnSU : {false, true}) {
      for (bool deviceOnSU : {false, true}) {
        SCOPED_TRACE(std::string(onlyNU ? "only NU" : "") + (allOnSU ? " AllOnSU" : "") +
                     (deviceOnSU ? " K1 on SU" : ""));
        program->Flags = uint16_t(onlyNU ? program->Flags | fbOnlyNU : program->Flags & ~fbOnlyNU);
        dev->Flags = uint16_t(deviceOnSU ? dev->Flags | fbOnlySU : dev->Flags & ~fbOnlySU);
        SetAllOnSU(allOnSU);
        bank->IntVal = 0;
        program->Serve();
        EXPECT_EQ(bank->IntVal, (deviceOnSU || allOnSU || !onlyNU) ? 1 : 0);
      }
    }
  }
}

TEST_F(CalcBlocksTest, TheArchitectureCalculatorRunsOncePerScanBeforeTheAggregates) {
  auto* arch = Add<TASCV>(a1, 20, "Arch", catArchitecture, kArchitectureCalcSub);
  EXPECT_EQ(arch->Calc.Text.ToUtf8(), kArchitectureCalcText);
  // The architecture calculator makes the controller master, or no aggregate is served.
  EXPECT_EQ(Compile(arch, "K1.IsMaster := TRUE; LogN(1)"), "");
  EXPECT_EQ(Compile(program, "LogN(2)"), "");
  StartRun();
  gLog.clear();
  for (int k = 0; k < 3; ++k) Scan();
  EXPECT_EQ(gLog, (std::vector<int>{1, 2, 1, 2, 1, 2}));
  // WasInit is the OK byte.
  arch->Ready = 1;
  EXPECT_EQ(*static_cast<uint8_t*>(arch->FieldByIndex(1)), 1);
}

TEST_F(CalcBlocksTest, ACalculatorThatRaisesIsReportedAndStaysOff) {
  ASSERT_EQ(Compile(program, "B.IntVal := 100 DIV B.SmallVal; B.WordVal := 5"), "");
  bank->SmallVal = 4;
  program->Serve();
  EXPECT_EQ(bank->IntVal, 25);
  bank->SmallVal = 0;
  program->Serve();
  ASSERT_EQ(shown.size(), 1u);
  EXPECT_NE(shown[0].find("TFBCalc.Serve Calc Exec. Калькулятор отключен до перекомпиляции."),
            std::string::npos)
      << shown[0];
  EXPECT_EQ(bank->IntVal, 25) << "the values stay";
  EXPECT_EQ(bank->WordVal, 5);
  EXPECT_EQ(program->Calc.ModeInUse, 0);
  bank->SmallVal = 1;
  bank->WordVal = 0;
  program->Serve();
  EXPECT_EQ(bank->WordVal, 0) << "off until compiled again";
  ASSERT_EQ(Compile(program, "B.IntVal := 100 DIV B.SmallVal"), "");
  program->Serve();
  EXPECT_EQ(bank->IntVal, 100);
}

TEST_F(CalcBlocksTest, AStoredCalculatorOfAnotherKindIsTheBlocksErrorAndSwitchesOff) {
  ASSERT_EQ(Compile(analog, "B.RealVal + 1"), "");
  // The analogue calculator's record in a logical calculator: its Float would land on a Boolean.
  TQVMemStream s;
  analog->SaveExtra(s, sfFullRecord);
  s.Seek(0);
  logical->LoadExtra(s, sfFullRecord);
  ASSERT_EQ(logical->Calc.Mode, rmFloat);
  logical->Initialize();
  EXPECT_EQ(logical->Calc.Mode, 0);
  EXPECT_EQ(logical->Calc.ModeInUse, 0);
  ASSERT_EQ(shown.size(), 1u);
  EXPECT_NE(shown[0].find("Неверный режим калькулятора: 1"), std::string::npos) << shown[0];
  logical->InitRefsPtr(dev);
  logical->XT = 0;
  logical->Serve();
  EXPECT_EQ(logical->XT, 0);
  // The others are fine.
  analog->Initialize();
  program->Initialize();
  EXPECT_EQ(shown.size(), 1u);
  EXPECT_EQ(program->Ready, 1) << "the multi-line calculator sets its OK byte";
}

TEST_F(CalcBlocksTest, ASizeWordOfZeroLoadsNoCalculator) {
  ASSERT_EQ(Compile(logical, "B.BoolVal"), "");
  const uint8_t zero[2] = {0, 0};
  TQVMemStream s;
  s.Write(zero, 2);
  s.Seek(0);
  logical->LoadExtra(s, sfFullRecord);
  EXPECT_EQ(logical->Calc.Mode, 0);
  EXPECT_EQ(s.Position(), 2u);
  bank->BoolVal = 1;
  logical->InitRefsPtr(dev);
  logical->XT = 0;
  logical->Serve();
  EXPECT_EQ(logical->XT, 0);
  // An online calculator is left out of a stream that asks so: the size word is 0.
  ASSERT_EQ(Compile(logical, "B.BoolVal", cfOnlineCompile), "");
  TQVMemStream out;
  logical->SaveExtra(out, sfFullRecord | sfSkipOnline);
  EXPECT_EQ(out.Size(), 2u);
}

TEST_F(CalcBlocksTest, KindPredicatesByCategoryAndSubtype) {
  struct Row {
    uint16_t base, sub;
    bool program, calculator, ownText, sfc, hasCalc;
  };
  const Row rows[] = {
      {1, 16, true, true, true, false, true},     {1, 1, false, false, false, false, false},
      {5, 1, false, true, true, false, true},     {5, 2, false, true, true, false, true},
      {5, 3, false, false, false, false, false},  {5, 7, false, true, true, false, true},
      {5, 8, true, true, true, false, true},      {5, 9, true, true, true, false, true},
      {8, 1, false, false, false, true, true},    {8, 2, false, false, false, false, false},
      {18, 23, true, true, true, false, true},    {18, 27, true, true, true, false, true},
      {18, 28, true, true, true, false, true},    {18, 29, true, true, false, false, true},
      {18, 30, true, true, true, false, true},    {18, 26, false, false, false, false, false},
      {19, 3, true, true, true, false, true},     {19, 1, false, false, false, false, false},
      {14, 8, false, false, false, false, false},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(std::to_string(row.base) + "." + std::to_string(row.sub));
    bank->BaseType = row.base;
    bank->SubType = row.sub;
    EXPECT_EQ(IsSTProgramFB(bank), row.program);
    EXPECT_EQ(IsCalculatorFB(bank), row.calculator);
    EXPECT_EQ(HasOwnCalcText(bank), row.ownText);
    EXPECT_EQ(IsSFCStep(bank), row.sfc);
    EXPECT_EQ(HasCalculator(bank), row.hasCalc);
  }
  bank->BaseType = catMiddleLevel;
  bank->SubType = TCalcBank::kSub;
}

// --- the project file ------------------------------------------------------------------------------

void ExpectCalcGolden(const std::string& name, const kolt_rec::Bytes& actual,
                      const std::vector<kolt_rec::Mark>& marks) {
  const std::string path = std::string(KEST_TEST_DATA) + "/calc/" + name;
  testsupport::ExpectGoldenFile(path, actual, marks);
}

kolt_rec::Bytes BytesOf(const TQVMemStream& s) { return kolt_rec::Bytes(s.Data(), s.Data() + s.Size()); }

// Every kind compiled, saved (against golden bytes), loaded into a second project and run: the results
// land in the fields scan by scan, from the loaded code.
TEST_F(CalcBlocksTest, AProjectOfEveryKindSavesLoadsAndRuns) {
  auto* arch = Add<TASCV>(a1, 20, "Arch", catArchitecture, kArchitectureCalcSub);
  ASSERT_EQ(Compile(logical, "B.IntVal > 2"), "");
  ASSERT_EQ(Compile(analog, "B.IntVal * 1.5", 0, 1), "");
  analog->XBH = 4;
  ASSERT_EQ(
      Compile(program,
              "B.IntVal := B.IntVal + 1; IF B.IntVal > 3 THEN B.Mode := B.Mode!Fault; FV[2] := B.IntVal",
              cfSharedCode),
      "");
  ASSERT_EQ(Compile(arch, "K1.IsMaster := TRUE; B.WordVal := B.WordVal + 10"), "");
  program->Comment = "Счётчик";

  TQVMemStream file;
  SaveProjectStream(prj, file);
  ExpectCalcGolden("calculators.qvp", BytesOf(file), kolt_rec::SectionMarks(prj, {dev}, skProject, true));
  TQVMemStream lower;
  SaveToStream(dev, lower, skLowerLevel);
  ExpectCalcGolden("calculators_lower_stream.bin", BytesOf(lower),
                   kolt_rec::SectionMarks(prj, {dev}, skLowerLevel, false));

  TProject loaded;
  file.Seek(0);
  LoadProjectStream(loaded, file);
  ProjectScope scope(&loaded);
  TDevice* k1 = loaded.Devices[1];
  ASSERT_NE(k1, nullptr);
  auto* b = static_cast<TCalcBank*>(k1->Agrs[1]->FBAt(1));
  auto* l = static_cast<TDCV*>(k1->Agrs[1]->FBAt(16));
  auto* an = static_cast<TACV*>(k1->Agrs[1]->FBAt(17));
  auto* s = static_cast<TSCV*>(k1->Agrs[1]->FBAt(18));
  auto* v = static_cast<TTestVector*>(k1->Agrs[1]->FBAt(4));
  for (TFBCalc* was : std::initializer_list<TFBCalc*>{logical, analog, program, arch}) {
    auto* now = static_cast<TFBCalc*>(k1->Agrs[1]->FBAt(was->FBIndex));
    SCOPED_TRACE(was->Name);
    EXPECT_EQ(now->Refs, was->Refs);
    EXPECT_EQ(now->Calc.Text, was->Calc.Text);
    EXPECT_EQ(now->Calc.Mode, was->Calc.Mode);
    EXPECT_EQ(now->Calc.Flags, was->Calc.Flags);
    EXPECT_EQ(now->Calc.RefArea, was->Calc.RefArea);
    EXPECT_EQ(now->Calc.WrittenParams, was->Calc.WrittenParams);
  }
  EXPECT_EQ(s->Comment, "Счётчик");

  kolt_rec::ManualTime::Install(vante::EncodeDateTime({2026, 3, 14, 10, 0, 0, 0}));
  loaded.PrepareRun();
  loaded.StartProject();
  loaded.ServeProject();
  struct Expect {
    int intVal;
    uint8_t mode;
    uint16_t word;
  };
  // The architecture calculator ran in the controller's first scan as well.
  const Expect scans[] = {{1, 0, 20}, {2, 0, 30}, {3, 0, 40}, {4, 2, 50}};
  // Within a scan the blocks run in position order: the logical and analogue calculators see the
  // program's count of the scan before.
  for (const Expect& e : scans) {
    kolt_rec::ManualTime::Advance(1);
    loaded.ServeProject();
    EXPECT_EQ(b->IntVal, e.intVal);
    EXPECT_EQ(l->XT, e.intVal - 1 > 2 ? 1 : 0);
    EXPECT_EQ(an->XT, float(e.intVal - 1) * 1.5f);
    EXPECT_EQ(an->XAH, an->XT > 4 ? 1 : 0);
    EXPECT_EQ(b->Mode, e.mode);
    EXPECT_EQ(b->WordVal, e.word) << "the architecture calculator, once per scan";
    EXPECT_EQ(*static_cast<float*>(v->ElemAddr(2)), float(e.intVal));
  }
  loaded.Clear();
}

}  // namespace
}  // namespace calc::testing
