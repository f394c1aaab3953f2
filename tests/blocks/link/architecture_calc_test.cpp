// The architecture calculator a new block gets: its text names the controller's own fields bare
// (IsMaster, NotLink, DevInited, CanLocalOutput, CanRemoteOutput) and the link block's IsConnected; it
// compiles and runs in the controller's scan. A bare name that is no field anywhere stays an error.
#include <gtest/gtest.h>

#include "blocks/harness.h"
#include "blocks/link/qvfbwlnk.h"
#include "calc/blocks/calc_blocks.h"
#include "calc/compiler/project_compiler.h"

namespace blocks_test {
namespace {

using namespace kolt;

TEST(ArchitectureCalculator, ItsDefaultTextCompilesAndRuns) {
  RegisterCalcTypesOnce();
  SwitchScope sw{2};
  ControlHarness h;
  auto* link = h.Add<blocks::TFBWLink>(blocks::kWLinkSub, "WLink", catLink);
  auto* arch = h.Add<calc::TASCV>(calc::kArchitectureCalcSub, "Arch", catArchitecture);
  ASSERT_EQ(arch->Calc.Text.ToUtf8(), calc::kArchitectureCalcText);
  calc::ProjectCompiler().CompileFB(arch);
  ASSERT_EQ(calc::ProjectCompiler().ErrorText(), "");
  h.Start();
  h.Scan(2);
  EXPECT_EQ(h.dev->IsMaster, 1);
  EXPECT_EQ(h.dev->NotLink, link->IsConnected ? 0 : 1);
  EXPECT_EQ(h.dev->CanRemoteOutput, h.dev->NotLink ? 0 : 1);
  EXPECT_EQ(h.dev->CanLocalOutput, h.dev->Ready);  // DevInited
  // The link drops: the next scan's calculator says so.
  link->IsConnected = 0;
  arch->PreServe();
  EXPECT_EQ(h.dev->NotLink, 1);
  EXPECT_EQ(h.dev->CanRemoteOutput, 0);
  EXPECT_NE(arch->Calc.ModeInUse, 0);
  // A bare name that is neither a field of a block in sight nor of the controller.
  arch->Calc.Text = calc::CalcText::FromUtf8("IsMasterr := TRUE");
  calc::ProjectCompiler().CompileFB(arch);
  EXPECT_EQ(calc::ProjectCompiler().ErrorText(), "Имя параметра (IsMasterr) не найдено в списке параметров.");
}

}  // namespace
}  // namespace blocks_test
