/*
 * Tests the block type registry and the text and placement helpers built on it. RegisterHere adds
 * three test triples once per process. CreateFbByType looks up a record, calls its create
 * procedure with the packed reference, sets the device index, and clears the creating-device and
 * creating-block context even when construction throws. Default execution flags depend on the type
 * and on the OnMayRunOnNU hook. ComplexTypesScope swaps in replacement records for a single test
 * and puts the real ones back afterwards. Other tests cover type and reference texts, merging
 * place flags, running only on SU, and group filters.
 */
#include "kolt/block/qvfbutil.h"

#include <gtest/gtest.h>

#include "kolt/base/qvbputil.h"
#include "kolt/block/loading_device.h"
#include "kolt/testblocks.h"
#include "platform/blockmem.h"
#include "vante/exceptions.h"

namespace kolt_test {
namespace {

using namespace kolt;

// Holds the packed integer most recently passed to CreateRecorded.
int gLastPacked = -1;

class TRecorded : public TFBCmd {
public:
  TRecorded(uint8_t agr, uint16_t pos) : TFBCmd(agr, pos) {
    BaseType = 14;
    SubType = 201;
  }
  void InitRefsPtr(TDevice*) override {}
};

TFB* CreateRecorded(int32_t packed) {
  gLastPacked = packed;
  return CreateFbOf<TRecorded>(packed);
}

// Raises inside its constructor, after TFB's part was built.
class TThrowingCtor : public TFBCmd {
public:
  TThrowingCtor(uint8_t agr, uint16_t pos) : TFBCmd(agr, pos) {
    BaseType = 14;
    SubType = 202;
    Name = "half";
    // Aggregate 9 makes the constructor throw.
    if (agr == 9) throw std::runtime_error("конструктор");
  }
  void InitRefsPtr(TDevice*) override {}
};

// Raises after its block was fully built.
TFB* CreateThenThrow(int32_t packed) {
  TFB* fb = CreateFbOf<TThrowingCtor>(packed);
  // The low byte of the packed value is the aggregate, so aggregate 8 throws after the block
  // exists.
  if ((packed & 0xFF) == 8) throw std::runtime_error("после создания");
  return fb;
}

// An alias: registered under 14.203 but builds blocks that report 14.202.
TFB* CreateAlias(int32_t packed) { return CreateFbOf<TThrowingCtor>(packed); }

// The efficient link: executes on the lower level by default.
class TComplex : public TFB {
public:
  TComplex(uint8_t agr, uint16_t pos) : TFB(agr, pos) {
    // The position's high and low bytes become the type, so position 0x0307 builds a 3.7 block.
    BaseType = uint16_t(pos >> 8);
    SubType = uint16_t(pos & 0xFF);
    Flags = fbComplex;
  }
  void InitRefsPtr(TDevice*) override {}
};

void RegisterHere() {
  // Registration is process-wide and a duplicate registration exits the process, so it must run
  // only once.
  static std::once_flag once;
  std::call_once(once, [] {
    RegisterTestTypes();
    static TFbClassRec rec{&CreateRecorded, 14, 201, 0, 0, nullptr};
    RegisterFbClass(rec);
    static TFbClassRec thr{&CreateThenThrow, 14, 202, 0, 0, nullptr};
    RegisterFbClass(thr);
    static TFbClassRec alias{&CreateAlias, 14, 203, 0, 1, nullptr};
    // The alias is linked rather than registered, and its record has NoCheck set to 1.
    LinkFbClass(alias);
  });
}

// Boards of subtypes 1 and 2 and an ordinary block, all with the efficient link, in place of the real
// types for one test only: the real records are unlinked meanwhile and linked again afterwards, so the
// other tests of the binary meet the real boards.
class ComplexTypesScope {
public:
  ComplexTypesScope() {
    for (TFbClassRec* r : {&b1_, &b2_, &o3_}) {
      // Any real record for the same triple is saved and unlinked before the replacement is
      // linked. The destructor unlinks the replacements and relinks the saved records.
      if (const TFbClassRec* real = FindFbClass(r->BaseType, r->SubType, r->Modifier)) {
        saved_.push_back(const_cast<TFbClassRec*>(real));
        UnlinkFbClassForTests(*saved_.back());
      }
      LinkFbClass(*r);
    }
  }
  ~ComplexTypesScope() {
    for (TFbClassRec* r : {&b1_, &b2_, &o3_}) UnlinkFbClassForTests(*r);
    for (TFbClassRec* r : saved_) LinkFbClass(*r);
  }

private:
  TFbClassRec b1_{&CreateFbOf<TComplex>, 9, 1, 0, 0, nullptr};
  TFbClassRec b2_{&CreateFbOf<TComplex>, 9, 2, 0, 0, nullptr};
  TFbClassRec o3_{&CreateFbOf<TComplex>, 3, 7, 0, 0, nullptr};
  std::vector<TFbClassRec*> saved_;
};

class Registry : public ProjectFixture {
protected:
  void SetUp() override {
    // Types are registered before the base fixture builds its project.
    RegisterHere();
    ProjectFixture::SetUp();
  }
};

TEST_F(Registry, CreateProcedureGetsThePackedInteger) {
  TFB* fb = CreateFbByType(dev, PackRef(5, 0x1234, 0), 14, 201, 0);
  // PackRef(5, 0x1234, 0) is 0x00123405, and it reaches the create procedure unchanged.
  EXPECT_EQ(gLastPacked, 0x123405);
  EXPECT_EQ(fb->AgrIndex, 5);
  EXPECT_EQ(fb->FBIndex, 0x1234);
  EXPECT_EQ(fb->DevIndex, dev->DevIndex);
  EXPECT_EQ(CreatingDevice(), nullptr);  // the context is cleared afterwards
  EXPECT_EQ(CreatingFB(), nullptr);
  delete fb;
}

TEST_F(Registry, ALoadingDeviceNumbersBlocksMadeWithoutOneAndOutlivesTheCreateCalls) {
  TDevice* other = build.Device(2, "K2");
  {
    // For the scope's lifetime, a constructor called directly takes the loading device.
    // CreateFbByType uses its own device argument and restores the loading device afterwards,
    // including when it throws.
    LoadingDeviceScope loading(other);
    EXPECT_EQ(LoadingDevice(), other);
    auto* plain = new TRecorded(1, 1);  // a constructor called directly, as a rebuild does
    EXPECT_EQ(plain->DevIndex, other->DevIndex);
    delete plain;
    TFB* made = CreateFbByType(dev, PackRef(1, 2, 0), 14, 201, 0);
    EXPECT_EQ(made->DevIndex, dev->DevIndex);
    EXPECT_EQ(LoadingDevice(), other) << "a create call inside the scope puts the controller back";
    delete made;
    EXPECT_THROW(CreateFbByType(dev, PackRef(9, 1, 0), 14, 202, 0), std::runtime_error);
    EXPECT_EQ(LoadingDevice(), other);
  }
  EXPECT_EQ(LoadingDevice(), nullptr);
}

TEST_F(Registry, ThrowingCreateProcedureLeavesNothingBehind) {
  // Both failure paths, throwing in the constructor (aggregate 9) and after it (aggregate 8),
  // return the block allocation to this baseline.
  const size_t base = platform::BlockAllocatedBytes();
  EXPECT_THROW(CreateFbByType(dev, PackRef(9, 1, 0), 14, 202, 0), std::runtime_error);
  EXPECT_EQ(platform::BlockAllocatedBytes(), base);
  EXPECT_EQ(CreatingFB(), nullptr);
  EXPECT_THROW(CreateFbByType(dev, PackRef(8, 1, 0), 14, 202, 0), std::runtime_error);
  EXPECT_EQ(platform::BlockAllocatedBytes(), base);
  EXPECT_EQ(CreatingFB(), nullptr);
  EXPECT_EQ(CreatingDevice(), nullptr);
}

TEST_F(Registry, UnregisteredTypeNamesTheReference) {
  try {
    CreateFbByType(dev, PackRef(2, 3, 4), 3, 0, 0);
    FAIL();
  } catch (const vante::EAssertionFailed& e) {
    // Subtype 0 of base 3 is written as 3.*, and the reference is written with commas.
    EXPECT_EQ(e.Text(), "Незарегистрированный тип 3.* Ref=2,3,4");
  }
}

TEST_F(Registry, AliasBuildsAnotherTriple) {
  TFB* fb = CreateFbByType(dev, PackRef(1, 1, 0), 14, 203, 0);
  EXPECT_EQ(fb->SubType, 202);
  delete fb;
  EXPECT_EQ(FindFbClass(14, 203, 0)->NoCheck, 1);
}

TEST_F(Registry, DefaultExecutionPlace) {
  const ComplexTypesScope complex;
  // An ordinary block and board 9.1 gain fbOnlyNU, while board 9.2 and a controller keep only
  // fbComplex. The controller, made without a device, takes its device index from position 9.
  TFB* ordinary = CreateFbByType(dev, PackRef(1, 0x0307, 0), 3, 7, 0);
  EXPECT_EQ(ordinary->Flags, fbComplex | fbOnlyNU);
  TFB* board1 = CreateFbByType(dev, PackRef(1, 0x0901, 0), 9, 1, 0);
  EXPECT_EQ(board1->Flags, fbComplex | fbOnlyNU);
  TFB* board2 = CreateFbByType(dev, PackRef(1, 0x0902, 0), 9, 2, 0);
  EXPECT_EQ(board2->Flags, fbComplex);  // boards with outputs stay as they are
  TFB* ctrl = CreateFbByType(nullptr, PackRef(0, 9, 0), 7, 0, 0);
  EXPECT_EQ(ctrl->Flags, fbComplex);  // controllers too
  EXPECT_EQ(ctrl->DevIndex, 9);
  // When the hook forbids the lower level, the same type gets fbOnlySU instead.
  FbUtilHooksRef().OnMayRunOnNU = [](TFB*) { return false; };
  TFB* su = CreateFbByType(dev, PackRef(1, 0x0307, 0), 3, 7, 0);
  EXPECT_EQ(su->Flags, fbComplex | fbOnlySU);
  FbUtilHooksRef().OnMayRunOnNU = nullptr;
  for (TFB* fb : {ordinary, board1, board2, ctrl, su}) delete fb;
}

TEST_F(Registry, NewestRecordWins) {
  static TFbClassRec newer{&CreateRecorded, 14, 204, 0, 1, nullptr};
  // The record is linked only on this test's first run in the process.
  static TFbClassRec* linked = nullptr;
  if (!linked) {
    LinkFbClass(newer);
    linked = &newer;
  }
  EXPECT_EQ(FindFbClass(14, 204, 0), &newer);
  EXPECT_EQ(FindFbClass(14, 205, 0), nullptr);
}

TEST(RegistryDeathTest, DuplicateAtStartUpExitsWithFive) {
  RegisterHere();
  static TFbClassRec dup{&CreateFbOf<TTestFB>, kTestBase, kTestSub, 0, 0, nullptr};
  // Registering the test type's triple again exits with code 5 and names the triple 14.200.0.
  EXPECT_EXIT(RegisterFbClass(dup), ::testing::ExitedWithCode(5), "14\\.200\\.0");
}

TEST(FbTexts, TypeTexts) {
  // Bases 4 and 7 with subtype 0 print as "x.0", base 3 prints as "3.*", and a nonzero modifier
  // adds a third part.
  EXPECT_EQ(FBTypeToText(4, 0, 0), "4.0");
  EXPECT_EQ(FBTypeToText(7, 0, 0), "7.0");
  EXPECT_EQ(FBTypeToText(3, 0, 0), "3.*");
  EXPECT_EQ(FBTypeToText(3, 5, 2), "3.5.2");
  EXPECT_EQ(FBTypeName(3, 5, 0), "ФБ типа 3.5");
  // The hook may replace the generic "ФБ типа" text.
  FbUtilHooksRef().OnFBTypeName = [](uint16_t, uint16_t, uint16_t, std::string& t) { t = "Насос"; };
  EXPECT_EQ(FBTypeName(3, 5, 0), "Насос");
  FbUtilHooksRef().OnFBTypeName = nullptr;
  EXPECT_EQ(PackedRefToText(PackRef(253, 1000, 7)), "253.1000.7");
}

TEST(FbTexts, ToggleUnderscore) {
  // Two leading underscores are removed; otherwise one is added in front.
  EXPECT_EQ(ToggleUnderscore("__a"), "a");
  EXPECT_EQ(ToggleUnderscore("a"), "_a");
  EXPECT_EQ(ToggleUnderscore(""), "_");
  EXPECT_EQ(ToggleUnderscore("__"), "");
}

TEST(FbTexts, SetPlaceFlags) {
  // Bits 1 and 4 stay as the type set them; bits 0, 2, 3, 14, 15 come from the file.
  EXPECT_EQ(SetPlaceFlags(0xFFFF, 0x0000), 0xC00D);
  EXPECT_EQ(SetPlaceFlags(0x0000, 0xFFFF), 0x0012);
  // 0x0009 keeps its bits 0 and 3 from the first argument, and 0x0010 supplies bit 4 from the
  // second: 0x0019.
  EXPECT_EQ(SetPlaceFlags(0x0009, 0x0010), 0x0019);
}

TEST_F(Registry, DescribeAndPlaceTexts) {
  TTestFB* fb = Add(4, "Насос");
  EXPECT_EQ(DescribeFB(nullptr), "<Nil>");
  // The description joins the full name, the type text and the reference.
  EXPECT_EQ(DescribeFB(fb), "ФБ K1.A1.Насос (ФБ типа 14.200, Ref=1.4.0)");
  EXPECT_EQ(DescribeFB(agr), "агрегат K1.A1 (ФБ типа 6.1, Ref=1.0.0)");
  EXPECT_EQ(DescribeFBRef(fb, 2),
            "ФБ K1.A1.Насос (ФБ типа 14.200, Ref=1.4.0) Refs[In2] \"Вещественный вход\"");
  EXPECT_EQ(FBRefText(fb), "FBRef=1,4");
  EXPECT_EQ(FBNameAndType(fb), "K1.A1.Насос (ФБ типа 14.200)");
  EXPECT_STREQ(ExecPlaceNames(dev)[0], "На НУ или СУ (когда \"всё на СУ\")");
  fb->Flags = fbComplex;
  EXPECT_STREQ(ExecPlaceNames(fb)[2], "Комплексно на НУ и СУ");
}

TEST_F(Registry, RunsOnlyOnSU) {
  TTestFB* fb = Add(4, "X");
  // A missing block counts as running only on SU.
  EXPECT_TRUE(FBRunsOnlyOnSU(nullptr));
  EXPECT_FALSE(FBRunsOnlyOnSU(fb));
  agr->Flags |= fbOnlySU;
  EXPECT_TRUE(FBRunsOnlyOnSU(fb));  // the aggregate's bit counts
  agr->Flags = 0;
  dev->Flags |= fbOnlySU;
  EXPECT_TRUE(FBRunsOnlyOnSU(fb));
  dev->Flags |= fbOnlyNU;
  EXPECT_FALSE(FBRunsOnlyOnSU(fb));  // bits 0 and 3 together: nowhere, not "only on SU"
  // Reference 0 on a device flagged for both places still counts as only on SU.
  EXPECT_TRUE(RefRunsOnlyOnSU(dev, 0));
  EXPECT_TRUE(FBServedOnSU(agr));
  fb->Flags = fbOnlyNU;
  EXPECT_FALSE(FBServedOnSU(fb));
}

TEST(FbGroups, GroupsAndFilters) {
  ClearFBGroupsForTests();
  // Subtype 0 enters the whole base into group 100, while (2, 5) enters a single type.
  AddGroupEntry(3, 0, 100);       // every analogue block
  AddGroupEntry(2, 5, 100);       // one discrete type
  RegisterFBGroup(20, 100, 101);  // group 101 copies group 100
  TRecorded probe(0, 0);
  probe.BaseType = 2;
  probe.SubType = 5;
  EXPECT_TRUE(FBInGroup(&probe, 100));
  EXPECT_TRUE(FBInGroup(&probe, 101));
  // Filter (2, 0) matches any subtype of base 2, (2, 6) fails for a 2.5 block, and (20, 101)
  // matches through group 101.
  EXPECT_TRUE(FBMatchesFilter(&probe, 20, 101));
  EXPECT_TRUE(FBMatchesFilter(&probe, 2, 0));
  EXPECT_FALSE(FBMatchesFilter(&probe, 2, 6));
  probe.SubType = 6;
  EXPECT_FALSE(FBInGroup(&probe, 100));
  probe.BaseType = 3;
  // A 3.6 block is in group 101 through group 100's whole-base entry.
  EXPECT_TRUE(FBInGroup(&probe, 101));
  // Groups are cleared so they do not carry over into other tests.
  ClearFBGroupsForTests();
}

}  // namespace
}  // namespace kolt_test
