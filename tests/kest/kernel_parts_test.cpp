// The server object's kernel side: which blocks a SLAVE serves, and the structure guard.
#include "kest/kernel_parts.h"

#include "kolt/base/qvbputil.h"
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
