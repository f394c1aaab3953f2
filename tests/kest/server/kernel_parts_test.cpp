// The server object's kernel side: which blocks a SLAVE serves, and the structure guard.
#include "kest/server/kernel_parts.h"

#include <memory>

#include "kolt/base/qvbputil.h"
#include "kolt/names/kernel_registration.h"
#include "kolt/project/qvproject.h"
#include "kolt/testblocks.h"
#include "vante/exceptions.h"

namespace kest_test {
namespace {

using namespace kolt;

class ServedListTest : public kolt_test::ProjectFixture {
protected:
  TFB* Monitor(int pos, uint16_t flags, uint16_t base = catMonitor) {
    TFB* fb = Add(pos, ("M" + std::to_string(pos)).c_str());
    fb->BaseType = base;
    fb->Flags = flags;
    return fb;
  }
};

TEST_F(ServedListTest, MonitorsServedOnTheMiddleLevelInPositionOrder) {
  TFB* plain = Monitor(1, 0);
  TFB* lowOnly = Monitor(2, fbOnlyNU);
  Monitor(3, fbOnlySU | fbOnlyNU);  // nowhere
  Monitor(4, 0, kolt_test::kTestBase);
  TFB* complex = Monitor(5, fbOnlyNU | fbComplex);
  EXPECT_EQ(kest::ServedFBList(prj), (std::vector<TFB*>{plain, complex}));
  dev->Flags |= fbOnlySU;  // the controller runs on the middle level: its lower-level monitors too
  EXPECT_EQ(kest::ServedFBList(prj), (std::vector<TFB*>{plain, lowOnly, complex}));
}

// The controller search and the lower-level tests run over the main project.
class MainControllersTest : public ::testing::Test {
protected:
  void SetUp() override {
    kolt_test::RegisterTestTypes();
    scope_ = std::make_unique<ProjectScope>(&MainProject());
    kolt_test::Builder b(MainProject());
    d1 = b.Device(1, "K1");
    d2 = b.Device(2, "K2");
  }
  void TearDown() override {
    MainProject().Clear();
    scope_.reset();
    ResetKernelState();
  }
  TDevice *d1 = nullptr, *d2 = nullptr;
  kest::KernelServerProject part;

private:
  std::unique_ptr<ProjectScope> scope_;
};

TEST_F(MainControllersTest, SearchRunsTheArchitectureStepOfTheControllersCounted) {
  for (TDevice* d : {d1, d2}) {
    d->NotLink = 1;
    d->IsMaster = 0;
  }
  EXPECT_FALSE(part.IsLowLevelConnected());
  part.ServeDevices(1);
  // Without an architecture block a controller without a link block is master and linked.
  EXPECT_EQ(d1->IsMaster, 1);
  EXPECT_EQ(d1->NotLink, 0);
  EXPECT_EQ(d2->NotLink, 1);
  EXPECT_TRUE(part.IsLowLevelConnected());
}

TEST_F(MainControllersTest, WithoutLowLevelOnlyWhenEveryControllerRunsOnTheMiddleLevel) {
  SetAllOnSU(false);
  d1->Flags |= fbOnlySU;
  d2->Flags |= fbOnlySU;
  EXPECT_FALSE(part.RunsWithoutLowLevel());  // the profile's switch is off
  SetAllOnSU(true);
  EXPECT_TRUE(part.RunsWithoutLowLevel());
  d2->Flags = uint16_t((d2->Flags & ~fbOnlySU) | fbOnlyNU);
  EXPECT_FALSE(part.RunsWithoutLowLevel());
  SetAllOnSU(false);
}

TEST(StructureGuard, RunningServerRefusesStructureEdits) {
  kest::KernelServerProject part;
  part.GuardStructure(true);
  ASSERT_TRUE(Hooks().OnRebuildTree);
  EXPECT_THROW(Hooks().OnRebuildTree(), vante::EAssertionFailed);
  part.GuardStructure(false);
  EXPECT_FALSE(Hooks().OnRebuildTree);
}

}  // namespace
}  // namespace kest_test
