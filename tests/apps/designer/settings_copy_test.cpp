/*
 * Tests how settings are copied between blocks, aggregates and controllers. The copies covered are
 * appending one controller's aggregates to another's within the 63-aggregate limit, rewriting
 * board-channel references by copy mode, copying one block's settings to another with or without
 * its identity, and copying an aggregate into one with built-in positions. Two test-only types, an
 * I/O board and an aggregate with two fixed positions, are registered once per process. Ids() must
 * run before each copy so that global ids and references are in place.
 */
#include "apps/designer/core/settings_copy.h"

#include <gtest/gtest.h>

#include "designer_fixture.h"
#include "kolt/files/fbrecord.h"
#include "ui/pel/fakes.h"

namespace designertest {
namespace {

using kolt_test::kTestSub;
using kolt_test::TTestFB;

// An input board of the tests: references to its fields above NFields are its channels.
class TTestBoard : public TTestFB {
public:
  // Category and subtype make the copy code treat this block as an I/O board, so fields above its
  // field count count as channels.
  TTestBoard(uint8_t agr, uint16_t pos) : TTestFB(agr, pos) {
    BaseType = catIoBoard;
    SubType = kBoardSub;
  }
  static constexpr uint16_t kBoardSub = 241;
};
// An aggregate type with two built-in positions.
class TFixedAgr : public TAgr {
public:
  TFixedAgr(uint8_t agr, uint16_t pos) : TAgr(agr, pos) { SubType = kFixedSub; }
  // Two built-in positions: copied blocks land after them.
  int FixedCount() override { return 2; }
  static constexpr uint16_t kFixedSub = 242;
};

// The type registry lives for the whole process while SetUp runs for every test, so the static
// flag registers the types once. The asserts check that the subtypes are still free, and the
// static records stay alive after the call.
void RegisterCopyTypes() {
  static bool done = false;
  if (done) return;
  done = true;
  ASSERT_EQ(FindFbClass(catIoBoard, TTestBoard::kBoardSub, 0), nullptr);
  ASSERT_EQ(FindFbClass(catAggregate, TFixedAgr::kFixedSub, 0), nullptr);
  static TFbClassRec board{&CreateFbOf<TTestBoard>, catIoBoard, TTestBoard::kBoardSub, 0, 0, nullptr};
  static TFbClassRec fixed{&CreateFbOf<TFixedAgr>, catAggregate, TFixedAgr::kFixedSub, 0, 0, nullptr};
  RegisterFbClass(board);
  RegisterFbClass(fixed);
}

class SettingsCopy : public DesignerProject {
protected:
  void SetUp() override {
    DesignerProject::SetUp();
    RegisterCopyTypes();
  }
  TTestFB* Block(TDevice* dev, int a, int pos, const char* name) {
    return build.Block<TTestFB>(dev, a, pos, name, kTestSub);
  }
  // Copies and appends work from global ids and resolved references, so these are set up again
  // after the fixture is built.
  void Ids() {
    prj.ResetGlobalIds(0);
    prj.InitRefs();
  }
  peltest::FakeUi ui;
};

// Appended aggregates keep their numbers plus the target's last number. In Dst, whose last is 53,
// aggregate 2 lands at 55 and aggregate 10 at 63. In Full, whose last is 54, aggregate 10 would
// reach 64, so that append is refused.
TEST_F(SettingsCopy, AppendingAggregatesStopsAt63AndReferencesFollow) {
  TDevice* src = build.Device(1, "Src");
  TDevice* full = build.Device(2, "Full");
  TDevice* dst = build.Device(3, "Dst");
  build.Agr(src, 2, "Two", 2);
  build.Agr(src, 10, "Ten", 2);
  TTestFB* a = Block(src, 2, 1, "A");
  TTestFB* b = Block(src, 2, 2, "B");
  TTestFB* c = Block(src, 10, 1, "C");
  a->Ref(1) = PackRef(10, 1, 2);  // C.BoolVal, another appended aggregate
  a->Ref(2) = PackRef(2, 2, 7);   // B.RealVal, its own aggregate
  (void)b;
  (void)c;
  build.Agr(full, 54, "Last", 1);
  build.Agr(dst, 1, "First", 1);
  build.Agr(dst, 53, "Last", 1);
  Ids();

  // The error is answered with Cancel, and nothing is added to Full.
  ui.Expect(pel::MsgKind::Error,
            "Невозможно добавить содержимое Src к Full из-за ограничения на количество агрегатов(63) в "
            "контроллере!",
            pel::mbCancel);
  EXPECT_FALSE(designer::AppendDeviceAggregates(src, full, ui));
  EXPECT_EQ(full->LastAgrIndex(), 54);
  EXPECT_EQ(full->Agrs[1], nullptr);

  EXPECT_TRUE(designer::AppendDeviceAggregates(src, dst, ui));
  // AgrNumberShift carries the offset during the append and must be 0 afterwards.
  EXPECT_EQ(AgrNumberShift, 0) << "the offset is put back";
  EXPECT_EQ(dst->LastAgrIndex(), 63);
  ASSERT_NE(dst->Agrs[55], nullptr);
  ASSERT_NE(dst->Agrs[63], nullptr);
  EXPECT_EQ(dst->Agrs[55]->Name, "Two");
  EXPECT_EQ(dst->Agrs[63]->Name, "Ten");
  TFB* copy = dst->Agrs[55]->FBAt(1);
  ASSERT_NE(copy, nullptr);
  EXPECT_EQ(copy->Name, "A");
  EXPECT_NE(copy->GlobalId, a->GlobalId) << "an append is no copy with identity";
  // References are shifted by the same 53: aggregate 10 becomes 63 and aggregate 2 becomes 55.
  EXPECT_EQ(copy->Ref(1), PackRef(63, 1, 2));
  EXPECT_EQ(copy->Ref(2), PackRef(55, 2, 7));
  EXPECT_EQ(a->Ref(1), PackRef(10, 1, 2)) << "the source is untouched";
}

// A reference to a board's channel (a field above its field count) by the mode of the copy.
TEST_F(SettingsCopy, ChannelReferencesByMode) {
  TDevice* dev = build.Device(1, "K");
  build.Agr(dev, 1, "A1", 3);
  build.Agr(dev, 2, "A2", 2);
  build.Block<TTestBoard>(dev, 1, 1, "BoardIn", TTestBoard::kBoardSub, catIoBoard);
  build.Block<TTestBoard>(dev, 2, 1, "BoardOut", TTestBoard::kBoardSub, catIoBoard);
  TTestFB* src = Block(dev, 1, 2, "S");
  TTestFB* dst = Block(dev, 1, 3, "T");
  Ids();
  struct Case {
    int mode;
    uint32_t ref;
    uint32_t expect;
  };
  const uint32_t own = PackRef(1, 1, 40), other = PackRef(2, 1, 40), field = PackRef(2, 1, 3);
  // Field 40 is above the board's field count, so it is a channel. Mode 2 keeps every channel
  // reference. Mode 1 keeps only those on its own aggregate's board and cuts the rest to field 0
  // of the board. Mode 0 cuts both to field 0. An ordinary field such as 3 is kept in every mode.
  const Case cases[] = {
      {2, own, own},
      {2, other, other},
      {1, own, own},
      {1, other, PackRef(2, 1, 0)},
      {0, own, PackRef(1, 1, 0)},
      {0, other, PackRef(2, 1, 0)},
      {0, field, field},
  };
  for (const Case& c : cases) {
    src->Ref(3) = c.ref;
    dst->Ref(3) = c.ref;
    // The target starts with the source's reference, because the function rewrites the copy in
    // place.
    designer::FixCopiedRefs(src, dst, dev, dev, c.mode);
    EXPECT_EQ(dst->Ref(3), c.expect) << "mode " << c.mode << " " << PackedRefToText(c.ref);
  }
}

TEST_F(SettingsCopy, ReferenceToAnotherTypeInTheTargetControllerIsCleared) {
  TDevice* k1 = build.Device(1, "K1");
  TDevice* k2 = build.Device(2, "K2");
  build.Agr(k1, 1, "A", 3);
  build.Agr(k2, 1, "A", 3);
  TTestFB* s = Block(k1, 1, 1, "S");
  Block(k1, 1, 2, "Same");
  build.Block<TTestBoard>(k1, 1, 3, "Other", TTestBoard::kBoardSub, catIoBoard);
  TTestFB* t = Block(k2, 1, 1, "T");
  Block(k2, 1, 2, "Same");
  Block(k2, 1, 3, "NotABoard");
  s->Ref(1) = PackRef(1, 2, 2);
  // In K1 this points at a board, but position 3 in K2 holds a plain test block.
  s->Ref(3) = PackRef(1, 3, 0);
  s->Comment = "source";
  s->RealVal = 4.5f;
  Ids();
  const uint16_t id = t->GlobalId;
  // Without identity the target keeps its name, its global id and an empty comment, while its
  // values and matching references are copied.
  designer::CopyFBSettings(s, t, k1, k2, false, ui);
  EXPECT_EQ(t->Ref(1), PackRef(1, 2, 2)) << "same type there: kept";
  EXPECT_EQ(t->Ref(3), 0u) << "another type there: cleared";
  EXPECT_FLOAT_EQ(t->RealVal, 4.5f);
  EXPECT_EQ(t->Name, "T");
  EXPECT_EQ(t->GlobalId, id);
  EXPECT_EQ(t->Comment, "") << "the comment goes only with identity";
}

TEST_F(SettingsCopy, CopyWithIdentityKeepsNameCommentAndGlobalId) {
  TDevice* dev = build.Device(1, "K");
  build.Agr(dev, 1, "A", 3);
  TTestFB* s = Block(dev, 1, 1, "S");
  TTestFB* t = Block(dev, 1, 2, "T");
  s->Comment = "исходный";
  s->ByteVal = 7;
  s->Ref(2) = PackRef(1, 1, 7);
  Ids();
  const uint16_t id = s->GlobalId;
  // With identity the name, comment and global id come from the source as well.
  designer::CopyFBSettings(s, t, dev, dev, true, ui);
  EXPECT_EQ(t->Name, "S");
  EXPECT_EQ(t->Comment, "исходный");
  EXPECT_EQ(t->GlobalId, id);
  EXPECT_EQ(t->ByteVal, 7);
  EXPECT_EQ(t->Ref(2), PackRef(1, 1, 7));
}

// An aggregate copied into one with two built-in positions keeps them and moves the copied blocks and
// their references inside the aggregate two positions on.
TEST_F(SettingsCopy, AggregateIntoAnotherSubtypeShiftsInternalReferences) {
  TDevice* dev = build.Device(1, "K");
  TAgr* src = build.Agr(dev, 1, "Src", 2);
  auto* dst =
      static_cast<TAgr*>(CreateFbByType(dev, PackRef(2, 0, 0), catAggregate, TFixedAgr::kFixedSub, 0));
  dst->Name = "Dst";
  dst->SetNRefs(3);
  dev->PutAgr(dst);
  dst->InitFields();
  TTestFB* x = Block(dev, 1, 1, "X");
  Block(dev, 1, 2, "Y");
  Block(dev, 2, 1, "Fix1");
  Block(dev, 2, 2, "Fix2");
  Block(dev, 2, 3, "Old");
  x->Ref(1) = PackRef(1, 2, 2);  // Y.BoolVal
  x->Ref(3) = PackRef(1, 0, 0);  // its aggregate
  Ids();
  // Old at position 3 is dropped. X and Y move from positions 1 and 2 to 3 and 4, so X's reference
  // PackRef(1, 2, 2) becomes PackRef(2, 4, 2).
  designer::CopyFBSettings(src, dst, dev, dev, false, ui);
  ASSERT_EQ(dst->Count(), 4);
  EXPECT_EQ(dst->FBAt(1)->Name, "Fix1");
  EXPECT_EQ(dst->FBAt(2)->Name, "Fix2");
  ASSERT_NE(dst->FBAt(3), nullptr);
  EXPECT_EQ(dst->FBAt(3)->Name, "X");
  EXPECT_EQ(dst->FBAt(4)->Name, "Y");
  EXPECT_EQ(dst->FindFBByName("Old"), nullptr);
  EXPECT_EQ(dst->FBAt(3)->Ref(1), PackRef(2, 4, 2));
  EXPECT_EQ(dst->Name, "Dst");
  EXPECT_TRUE(ui.errors.empty());
}

}  // namespace
}  // namespace designertest
