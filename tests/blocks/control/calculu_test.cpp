// The calculator-driven ULU: its program decides readiness and commands its own ULU through the
// result field; a raising program is switched off and the ULU keeps its values.
#include "blocks/control/calculu.h"

#include <gtest/gtest.h>

#include "blocks/harness.h"
#include "calc/compiler/project_compiler.h"

namespace blocks_test {
namespace {

using namespace blocks;

class CalcUluRig {
public:
  CalcUluRig() {
    RegisterCalcTypesOnce();
    c = h.Add<TCalcUlu>(kCalcUluSub, "C1");
    c->BaseMode = UluBaseMode::OnlyMan;
  }
  std::string Compile(const char* text) {
    c->Calc.Text = calc::CalcText::FromUtf8(text);
    calc::ProjectCompiler().CompileFB(c);
    return calc::ProjectCompiler().ErrorText();
  }
  SwitchScope sw{2};
  ControlHarness h;
  TCalcUlu* c = nullptr;
};

TEST(CalcUlu, ReadinessAndCommandsComeFromTheProgram) {
  CalcUluRig r;
  ASSERT_EQ(r.Compile("C1.RS := Bank.B1; C1.Command := Bank.Int1; Bank.Int1 := 0"), "");
  r.h.Start();
  r.h.Scan(3);
  EXPECT_EQ(r.c->Mode, UluMode::NotReady) << "RS never set";
  EXPECT_EQ(r.c->DO0, nullptr);
  r.h.Bit(1) = 1;
  r.h.Scan(3);
  ASSERT_EQ(r.c->Mode, UluMode::Man);
  EXPECT_EQ(r.c->Dir, 0);
  r.h.bank->Ints[0] = UluCmd::Start;  // the program writes 3 into its result
  r.h.Scan();
  EXPECT_EQ(r.c->Command, UluCmd::Start);
  r.h.Scan();
  EXPECT_EQ(r.c->Dir, 1) << "the next scan takes it as the command Start";
  EXPECT_TRUE(r.h.errors.empty());
}

TEST(CalcUlu, ARaisingProgramIsSwitchedOffAndTheValuesStay) {
  CalcUluRig r;
  ASSERT_EQ(r.Compile("C1.RS := TRUE; Bank.Int2 := 100 DIV Bank.Int1"), "");
  r.h.bank->Ints[0] = 5;
  r.h.Start();
  r.h.Scan(3);
  ASSERT_EQ(r.c->Mode, UluMode::Man);
  ASSERT_EQ(r.h.bank->Ints[1], 20);
  r.h.bank->Ints[0] = 0;
  r.h.Scan();
  ASSERT_EQ(r.h.errors.size(), 1u);
  EXPECT_NE(r.h.errors[0].find("TCalcUlu.Serve Calc Exec. Калькулятор отключен до перекомпиляции."),
            std::string::npos);
  EXPECT_EQ(r.c->Calc.ModeInUse, 0);
  EXPECT_EQ(r.c->Mode, UluMode::Man);
  EXPECT_EQ(r.c->RSValue, 1);
  r.h.Scan(3);
  EXPECT_EQ(r.h.errors.size(), 1u) << "off until compiled again";
}

TEST(CalcUlu, AStoredCalculatorOfAnotherKindIsSwitchedOff) {
  CalcUluRig r;
  ASSERT_EQ(r.Compile("C1.RS := TRUE"), "");
  r.h.Start();
  r.h.Scan(3);
  ASSERT_FALSE(r.c->Calc.Code32.Empty());
  r.c->Calc.Mode = 1;  // a Float result has no field in this block
  r.c->Initialize();
  EXPECT_TRUE(r.c->Calc.Code32.Empty());
  EXPECT_EQ(r.c->Calc.ModeInUse, 0);
}

}  // namespace
}  // namespace blocks_test
