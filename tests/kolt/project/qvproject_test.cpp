/*
 * Tests the project kernel: which project is current on each thread and how ProjectScope restores
 * it, how full block names and lookups by global id, name and owner work, and how a destroyed
 * block drops its global id. They also cover controller command unpacking and field access, flag
 * clearing, the depth limit on nested reference resolution and the controller's global data list.
 * Most tests run on the fixture's project, which holds controller K1 with aggregate A1 and is
 * current on the test's thread.
 */
#include "kolt/project/qvproject.h"

#include <gtest/gtest.h>

#include <thread>

#include "kolt/testblocks.h"
#include "vante/exceptions.h"

namespace kolt_test {
namespace {

using namespace kolt;

TEST(CurrentProject, NewThreadHasNone) {
  SelectMainProject();
  EXPECT_EQ(CurrentProject(), &MainProject());
  TProject* seen = &MainProject();
  // The lambda runs on a fresh thread, whose current project starts empty even though this thread
  // selected the main project.
  std::thread([&] { seen = CurrentProject(); }).join();
  EXPECT_EQ(seen, nullptr);
  EXPECT_FALSE(IsPackageBuild());
  // Clears the selection so later tests on this thread do not start with the main project current.
  SetCurrentProject(nullptr);
}

TEST(CurrentProject, ScopeRestoresAlsoOnAnException) {
  TProject other;
  SetCurrentProject(nullptr);
  try {
    // The scope is destroyed while the exception unwinds, and that is what puts the null project
    // back before the check after the catch.
    ProjectScope scope(&other);
    EXPECT_EQ(CurrentProject(), &other);
    throw std::runtime_error("x");
  } catch (const std::runtime_error&) {}
  EXPECT_EQ(CurrentProject(), nullptr);
  EXPECT_THROW(CheckIsMainProject(&other), vante::EAssertionFailed);
}

class Projects : public ProjectFixture {};

TEST_F(Projects, FullNamesAndLookups) {
  TTestFB* fb = Add(2, "Мельница");
  EXPECT_EQ(prj.GetFullFBName(nullptr), "<Nil>");
  EXPECT_EQ(prj.GetFullFBName(dev), "K1");
  EXPECT_EQ(prj.GetFullFBName(agr), "K1.A1");
  EXPECT_EQ(prj.GetFullFBName(fb), "K1.A1.Мельница");
  EXPECT_EQ(prj.FindFBByGlobalId(fb->GlobalId), fb);
  // One above HighestGlobalId is an id no block has been given, so the lookup yields null.
  EXPECT_EQ(prj.FindFBByGlobalId(prj.HighestGlobalId + 1), nullptr);
  EXPECT_EQ(prj.GetDevice(fb), dev);
  EXPECT_EQ(prj.GetAgr(fb), agr);
  EXPECT_EQ(prj.FindDeviceByName("k1"), dev);
  EXPECT_EQ(prj.DeviceCount(), 1);
  EXPECT_EQ(agr->FindFBByName("МЕЛЬНИЦА"), fb);  // the one case fold, Cyrillic included
  EXPECT_EQ(agr->IndexOfFBName("нет"), 0);
  prj.FileName = "/data/_IMIT_Цех.QVP";
  // The project name is the file name without directory and extension: "/data/_IMIT_Цех.QVP" gives
  // "_IMIT_Цех".
  EXPECT_EQ(prj.GetProjectName(), "_IMIT_Цех");
}

TEST_F(Projects, DestroyedBlockForgetsItsGlobalId) {
  TTestFB* fb = Add(2, "X");
  const uint16_t id = fb->GlobalId;
  EXPECT_EQ(prj.FindFBByGlobalId(id), fb);
  // TakeFB removes the block from position 2 and hands it over; deleting it must clear the
  // project's entry for its id.
  delete agr->TakeFB(2);
  EXPECT_EQ(prj.FindFBByGlobalId(id), nullptr);
}

TEST_F(Projects, DestroyingABlockOfAnotherProjectKeepsThisProjectsEntry) {
  TTestFB* fb = Add(2, "X");
  const uint16_t id = fb->GlobalId;
  ASSERT_EQ(prj.FindFBByGlobalId(id), fb);
  // A stray block (another project's, say) that carries the same GlobalId.
  std::unique_ptr<TFB> stray(CreateFbOf<TTestFB>(PackRef(1, 9, 0)));
  stray->GlobalId = id;
  // The entry for this id points at fb, not at the stray block, so destroying the stray must leave
  // it in place.
  stray.reset();
  EXPECT_EQ(prj.FindFBByGlobalId(id), fb);
}

TEST_F(Projects, BlockOfAnotherProjectIsNamedThroughTheCurrentOne) {
  TProject other;
  TTestFB* fb = Add(2, "X");
  ProjectScope scope(&other);
  EXPECT_EQ(CurrentProject(), &other);
  // fb belongs to prj while other is current, so naming it through other yields "<Error>".
  EXPECT_EQ(other.GetFullFBName(fb), "<Error>");
}

TEST_F(Projects, ControllerCommands) {
  dev->Command = 2;
  // Command 2 unpacks to a request of 1; command 1 below clears it to 0.
  dev->UnpackCommand(1);
  EXPECT_EQ(dev->RequestedLowSim, 1);
  dev->Command = 1;
  dev->UnpackCommand(1);
  EXPECT_EQ(dev->RequestedLowSim, 0);
  // CanRemoteOutput's access kind has the command bit too, but it carries a value: written, it is
  // stored and unpacks no command.
  const uint8_t on = 1;
  dev->Command = 2;
  EXPECT_NO_THROW(dev->SetFieldValue(15, &on));
  EXPECT_EQ(dev->CanRemoteOutput, 1);
  EXPECT_EQ(dev->RequestedLowSim, 0);
  dev->Command = 1;
  EXPECT_EQ(dev->FormatFieldValue(1), "Запретить имитацию на НУ");
  dev->Status = 7;
  EXPECT_EQ(dev->FormatFieldValue(32), "Работает");
  EXPECT_EQ(dev->GetFieldCommandText(32, &dev->Status), "On");
  EXPECT_EQ(dev->FieldByName("devindex"), 30);
  // Field 30, found by the lowercase name "devindex", holds the controller's number 1.
  EXPECT_EQ(*static_cast<uint16_t*>(dev->FieldByIndex(30)), 1);
  EXPECT_EQ(dev->FieldByIndex(24), &dev->Ready);
}

TEST_F(Projects, ClearChangeFlagsKeepsPlacement) {
  TTestFB* fb = Add(2, "X");
  fb->Flags = 0xFFFF;
  dev->Flags = 0xFFFF;
  dev->AgrCount = 1;
  // Both the block and the controller keep only their kPlaceFlagsMask bits.
  dev->ClearChangeFlags();
  EXPECT_EQ(fb->Flags, kPlaceFlagsMask);
  EXPECT_EQ(dev->Flags, kPlaceFlagsMask);
}

TEST_F(Projects, RecursiveReferenceLimit) {
  // The field is itself reached through a reference back to the same field, `hops` more times.
  struct TChain : TTestFB {
    using TTestFB::TTestFB;
    TDevice* d = nullptr;
    int hops = 0;
    void* FieldByIndex(int i) override {
      // Reference 1 points back at field 6 of this same block, so each positive hop nests one more
      // resolution.
      if (i == 6 && d && hops-- > 0) return d->ResolveRef(Ref(1));
      return TTestFB::FieldByIndex(i);
    }
  };
  auto* c = new TChain(1, 1);
  c->InitRefArray();
  c->Name = "C";
  agr->PutFB(c);
  c->InitFields();
  c->d = dev;
  c->Ref(1) = PackRef(1, 1, 6);
  c->hops = 8;  // nine nested resolutions
  EXPECT_EQ(dev->ResolveRef(PackRef(1, 1, 6)), &c->IntVal);
  c->hops = 9;  // the tenth raises
  try {
    dev->ResolveRef(PackRef(1, 1, 6));
    FAIL();
  } catch (const vante::EZul& e) {
    EXPECT_STREQ(e.what(), "Рекурсивная ссылка на A1.C.IntVal");
  }
  // RefDepth is back at 0 after the exception, so a failed resolution leaves no depth behind.
  EXPECT_EQ(dev->RefDepth, 0);
}

TEST_F(Projects, GlobalDataList) {
  TTestFB* fb = Add(2, "D");
  UpdateGlobalDataList(fb, true);
  // Adding the same block a second time keeps a single entry.
  UpdateGlobalDataList(fb, true);
  EXPECT_EQ(dev->GlobalDataList, std::vector<TFB*>{fb});
  UpdateGlobalDataList(fb, false);
  EXPECT_TRUE(dev->GlobalDataList.empty());
  TTestFB loose(0, 0);  // no controller, none being created: nothing happens
  EXPECT_NO_THROW(UpdateGlobalDataList(&loose, true));
}

}  // namespace
}  // namespace kolt_test
