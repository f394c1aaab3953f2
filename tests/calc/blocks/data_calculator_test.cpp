// The data calculator: fields that stand for other blocks' fields (type adoption, whole-block
// references), the calculator's parameter table shared with the resolved targets, field counts and the
// text's parameters, running and failing; and the project compiler's data-container branches (a timer
// flag's parameter type, a calculator with 255 fields).
#include "calc/blocks/data_calculator.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "calc/compiler/project_compiler.h"
#include "calc/data_project.h"
#include "kolt/block/fbstring.h"
#include "kolt/block/fbtypes.h"
#include "kolt/files/fbrecord.h"
#include "kolt/files/qvfile.h"
#include "platform/blockmem.h"

namespace calc::testing {
namespace {

using namespace kolt;

constexpr uint8_t kWork = 20, kEditor = 1;

class DataCalcTest : public DataProject {
protected:
  void SetUp() override {
    DataProject::SetUp();
    dc = AddData<TFBDataCalc>(a3, 1, "DC", kDataCalcSub);
  }
  TFBDataCalc* dc = nullptr;
};

TEST_F(DataCalcTest, ABoundFieldTakesItsTargetsTypeAfterClearingItsOwnValue) {
  Define(dc, 1, "V", dtString, kWork);
  const uint32_t h = StrNew("старое значение");
  StrAssign(dc->Values[0], h);
  ASSERT_EQ(StrRefCount(h), 2);
  dc->Ref(1) = PackRef(1, 1, TCalcBank::fWord);
  dc->InitRefsPtr(dev);
  EXPECT_EQ(dc->FieldInfoByIndex(1)->DataType, dtWord);
  EXPECT_EQ(StrRefCount(h), 1) << "the string was released, not read as a word";
  EXPECT_EQ(dc->Values[0], 0u);
  StrRelease(h);
  EXPECT_EQ(dc->FieldByIndex(1), &bank->WordVal);
  // The field's target is the calculator's parameter 1; the result entry stays nil.
  EXPECT_EQ(dc->Calc.Params[1], platform::ToGuest(&bank->WordVal));
  EXPECT_EQ(dc->Calc.Params[0], 0u);
  EXPECT_EQ(dc->Targets, dc->Calc.Params + 1);
  EXPECT_TRUE(dc->Calc.ParamsBorrowed());
  // Unbound, the field resolves on demand.
  dc->PreInitRefs(dev);
  dc->Ref(1) = PackRef(1, 1, TCalcBank::fSmall);
  EXPECT_EQ(dc->FieldByIndex(1), &bank->SmallVal);
}

TEST_F(DataCalcTest, ABlockFieldBoundToAVectorShowsAndSavesThatVector) {
  Define(dc, 1, "Vec", dtBlock, kEditor);
  dc->Ref(1) = PackRef(1, 4, 0);  // A1.FV as a whole
  dc->InitRefsPtr(dev);
  EXPECT_EQ(dc->FieldByIndex(1), &dc->Values[0]) << "the own cell, never the block's first bytes";
  EXPECT_EQ(dc->Values[0], platform::ToGuest(fv));
  EXPECT_EQ(dc->Calc.Params[1], platform::ToGuest(fv)) << "the parameter stays the block";
  EXPECT_NE(dc->FormatFieldValue(1).find("FV"), std::string::npos) << dc->FormatFieldValue(1);
  TQVMemStream s;
  WriteTypedValue(s, dtBlock, dc->FieldByIndex(1), sfMiddleLevel);
  s.Seek(0);
  EXPECT_EQ(s.ReadDword(), fv->GlobalId);
}

TEST_F(DataCalcTest, TheTextsParametersGoWithAFieldCountChange) {
  Define(dc, 1, "A", dtInteger, kWork);
  Define(dc, 2, "B", dtInteger, kWork);
  dc->Ref(2) = PackRef(1, 1, TCalcBank::fInt);
  ASSERT_EQ(CompileData(dc, "B := A + A1.B.SmallVal + A1.B.Bits"), "");
  // Own fields named in the text are parameters too: B (3), A (4), then A1.B.SmallVal and A1.B.Bits.
  ASSERT_EQ(dc->RefCount(), 6);
  EXPECT_EQ(dc->Ref(3), PackRef(3, 1, 2));
  EXPECT_EQ(dc->Ref(5), PackRef(1, 1, TCalcBank::fSmall));
  dc->SetNRefs(3);
  EXPECT_EQ(dc->RefCount(), 3);
  EXPECT_EQ(dc->Ref(3), 0u) << "the new field does not take a parameter's reference";
  EXPECT_EQ(dc->Ref(2), PackRef(1, 1, TCalcBank::fInt));
  dc->SetNRefs(1);
  EXPECT_EQ(dc->RefCount(), 1);
  EXPECT_EQ(dc->Calc.ParamCount, 1);
}

TEST_F(DataCalcTest, ItRunsOverItsFieldsAndAFailureSwitchesItOff) {
  Define(dc, 1, "A", dtInteger, kWork);
  Define(dc, 2, "B", dtInteger, kWork);
  dc->Ref(2) = PackRef(1, 1, TCalcBank::fInt);
  ASSERT_EQ(CompileData(dc, "A := A + 1; B := 100 DIV (3 - A)"), "");
  dc->Serve();
  EXPECT_EQ(dc->Values[0], 1u);
  EXPECT_EQ(bank->IntVal, 50);
  dc->Serve();
  EXPECT_EQ(bank->IntVal, 100);
  dc->Serve();  // 100 DIV 0
  ASSERT_EQ(shown.size(), 1u);
  EXPECT_NE(shown[0].find("TFBDataCalc.Serve Calc Exec. Калькулятор отключен до перекомпиляции."),
            std::string::npos)
      << shown[0];
  EXPECT_EQ(dc->Calc.ModeInUse, 0);
  dc->Serve();
  EXPECT_EQ(dc->Values[0], 3u) << "off until compiled again";
  EXPECT_EQ(shown.size(), 1u);
}

TEST_F(DataCalcTest, AStoredCalculatorOfAnotherKindIsTheBlocksError) {
  ASSERT_EQ(Compile(analog, "B.RealVal + 1"), "");
  TQVMemStream s;
  analog->SaveExtra(s, sfFullRecord);
  s.Seek(0);
  dc->LoadExtra(s, sfFullRecord);
  ASSERT_EQ(dc->Calc.Mode, rmFloat);
  dc->Initialize();
  EXPECT_EQ(dc->Calc.Mode, 0);
  ASSERT_EQ(shown.size(), 1u);
  EXPECT_NE(shown[0].find("Неверный режим калькулятора: 1"), std::string::npos) << shown[0];
}

TEST_F(DataCalcTest, ABooleanFieldOnATimersFlagIsAFlagParameter) {
  auto* timer = static_cast<TTimerStandIn*>(AddOn(dev, a3, 2, "Tmr", catMiddleLevel, TTimerStandIn::kSub));
  Define(dc, 1, "Go", dtBoolean, kWork);
  Define(dc, 2, "Plain", dtBoolean, kWork);
  dc->Ref(1) = PackRef(3, 2, 1);
  dc->Ref(2) = PackRef(1, 1, TCalcBank::fBool);
  dc->InitRefsPtr(dev);
  ASSERT_EQ(CompileData(dc, "Go := TRUE; Plain := TRUE"), "");
  TQVPrjCompiler& pc = ProjectCompiler();
  pc.BuildParamList(dc);
  std::string message;
  int go = -1, plain = -1;
  ASSERT_TRUE(pc.OnParamByName("Go", go, false, message));
  ASSERT_TRUE(pc.OnParamByName("Plain", plain, false, message));
  EXPECT_EQ(pc.OnParamType(go), vtFlag);
  EXPECT_EQ(pc.OnParamType(plain), vtBoolean);
  // A timer's own field is an ordinary Boolean; so is the flag through a plain container.
  int own = -1;
  ASSERT_TRUE(pc.OnParamByName("Tmr.Active", own, false, message));
  EXPECT_EQ(pc.OnParamType(own), vtBoolean);
  // The flag store: the low byte := low AND high AND the value, the high byte := the value.
  timer->Active = 0x0001;
  dc->Serve();
  EXPECT_EQ(timer->Active, 0x0100);
  EXPECT_EQ(bank->BoolVal, 1);
}

TEST_F(DataCalcTest, TwoHundredFiftyFiveFieldsAreTooManyParameters) {
  dc->SetNRefs(255);
  EXPECT_EQ(dc->RefCount(), 254) << "a parameter table holds 254";
  for (int i = 1; i <= 255; ++i) Define(dc, i, ("F" + std::to_string(i)).c_str(), dtInteger, kWork);
  const std::string error = CompileData(dc, "F1 := 1");
  EXPECT_NE(error.find("Слишком много параметров в калькуляторе. Разделите его на два"), std::string::npos)
      << error;
  EXPECT_EQ(dc->Calc.Mode, 0);
}

}  // namespace
}  // namespace calc::testing
