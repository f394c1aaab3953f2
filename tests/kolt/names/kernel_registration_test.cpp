#include "kolt/names/kernel_registration.h"

#include <gtest/gtest.h>

#include "kolt/base/qvbputil.h"
#include "kolt/block/fbtypes.h"
#include "kolt/block/qvfbutil.h"
#include "kolt/catalogue_blocks.h"
#include "kolt/names/qvprjreg.h"
#include "kolt/procs/qvstproc.h"
#include "kolt/project/qvproject.h"
#include "kolt/time/qvtimer.h"
#include "vante/exceptions.h"

namespace catalogue_test {
namespace {

uint32_t FixedTicks() { return 5; }
void NoInit() {}
void Routine(platform::Cpu&) {}

// The reset a test fixture relies on: what a test changed is back at its start value, the block types
// registered once per process stay, and the registries go only when asked for.
TEST(KernelReset, LeavesAFreshKernelAndKeepsTheRegistriesUnlessAsked) {
  RegisterCatalogueTypes();
  ResetKernelState(kResetCatalogue | kResetProcedures);
  TProject prj;
  SetTickSource(&FixedTicks, &NoInit);
  SetCurrentProject(&prj);
  Hooks().OnShowError = [](const std::string&) {};
  ProgramKind = 2;
  StopOnEachError = 0;
  TepInterval = 60;
  RegisterFBType(&CreateFbOf<TCatSound>, "PCat", "Тест", "M", 0, nullptr, 0, 1, 1);
  RegisterSTProc(&Routine, 77);

  ResetKernelState();
  EXPECT_THROW(GetTicks(), vante::EAssertionFailed);
  EXPECT_EQ(CurrentProject(), nullptr);
  EXPECT_FALSE(Hooks().OnShowError);
  EXPECT_EQ(ProgramKind, 0);
  EXPECT_EQ(StopOnEachError, 1);
  EXPECT_EQ(TepInterval, 0);
  EXPECT_NE(FindFbClass(kCatBase, kCatSub, 0), nullptr);
  EXPECT_EQ(FBTypeCatalogue().size(), 1u);
  EXPECT_NE(STProcEntry(77), nullptr);

  ResetKernelState(kResetCatalogue | kResetProcedures);
  EXPECT_TRUE(FBTypeCatalogue().empty());
  EXPECT_EQ(STProcEntry(77), nullptr);
  EXPECT_NE(FindFbClass(kCatBase, kCatSub, 0), nullptr);
}

}  // namespace
}  // namespace catalogue_test
