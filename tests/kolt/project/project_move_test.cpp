// Moving a project's whole contents into an empty project: what a load into a fresh project hands
// over to the project that is kept.
#include <gtest/gtest.h>

#include "kolt/project/qvproject.h"
#include "kolt/testblocks.h"
#include "vante/exceptions.h"

namespace kolt_test {
namespace {

using namespace kolt;

class ProjectMove : public ProjectFixture {
protected:
  void TearDown() override {
    {
      // The target is cleared under its own scope, because after a move the devices and blocks are
      // its own and prj no longer lists them.
      ProjectScope scope(&target);
      target.Clear();
    }
    ProjectFixture::TearDown();
  }
  TProject target;
};

TEST_F(ProjectMove, TheTargetTakesEverythingWithGlobalIdsUnchanged) {
  TTestFB* a = Add(1, "Насос");
  TTestFB* b = Add(2, "Клапан");
  a->Refs[0] = PackRef(1, 2, 2);  // a reads b's Boolean
  prj.InitRefs();
  prj.FileName = "/plant/prj.qvp";
  prj.NameList.emplace_back("Насос", a);
  const uint16_t idA = a->GlobalId, idB = b->GlobalId, highest = prj.HighestGlobalId;
  ASSERT_NE(idA, 0);
  // Finding b before the move builds the global-id index in prj; the checks after the move expect
  // the target to answer the same ids.
  ASSERT_EQ(prj.FindFBByGlobalId(idB), b);  // the index is built before the move

  TProject* seenFrom = nullptr;
  TProject* seenTo = nullptr;
  // The hook receives the source first and the destination second.
  PrjHooks().OnProjectMoved = [&](TProject& from, TProject& to) {
    seenFrom = &from;
    seenTo = &to;
  };
  target.TakeContentsFrom(prj);

  EXPECT_EQ(seenFrom, &prj);
  EXPECT_EQ(seenTo, &target);
  EXPECT_EQ(target.Devices[1], dev);
  EXPECT_EQ(target.FileName, "/plant/prj.qvp");
  EXPECT_EQ(target.HighestGlobalId, highest);
  EXPECT_EQ(a->GlobalId, idA);
  EXPECT_EQ(target.FindFBByGlobalId(idA), a);
  EXPECT_EQ(target.FindFBByGlobalId(idB), b);
  EXPECT_FALSE(target.NameList.empty());
  // The pointer that InitRefs resolved before the move still reaches b's Boolean, so references
  // need no new resolution.
  EXPECT_EQ(a->In1, &b->BoolVal) << "resolved references survive";

  // The source is left empty, with no devices, its highest id back at 0, and no file name or
  // names.
  EXPECT_EQ(prj.DeviceCount(), 0);
  EXPECT_EQ(prj.HighestGlobalId, 0);
  EXPECT_TRUE(prj.FileName.empty());
  EXPECT_TRUE(prj.NameList.empty());
}

TEST_F(ProjectMove, OnlyAnEmptyProjectTakesContents) {
  Builder other(target);
  {
    ProjectScope scope(&target);
    // Giving the target a device makes it non-empty, so the move into it is refused.
    other.Device(1, "K9");
  }
  EXPECT_THROW(target.TakeContentsFrom(prj), vante::EAssertionFailed);
  EXPECT_THROW(prj.TakeContentsFrom(prj), vante::EAssertionFailed);
  EXPECT_EQ(prj.Devices[1], dev) << "a refused move leaves both as they were";
}

}  // namespace
}  // namespace kolt_test
