/*
 * Tests the designer's edit rules on controller K1, which the shared fixture builds: deleting
 * empty aggregate slots and positions, which blocks may be deleted, moving blocks and aggregates
 * while references are renumbered, the drag and drop checks, and rebuilding a built-in block.
 * TTableAgr stands for an aggregate that creates its own first two blocks and records the
 * controller being loaded when it was made. Tests build their aggregates with Agr, Block and
 * Table, then check positions, packed references, global ids and refusal messages.
 */
#include "apps/designer/core/edit_rules.h"

#include <gtest/gtest.h>

#include "designer_fixture.h"
#include "kolt/block/loading_device.h"
#include "kolt/block/qvfbutil.h"

namespace designertest {
namespace {

using namespace designer;
using kolt_test::kTestSub;
using kolt_test::TTestFB;

// The subtype under which TTableAgr is registered in SetUp and created by Table.
constexpr uint16_t kTableSub = 240;

// A table aggregate: its first two positions are built-in blocks it makes itself, numbered for the
// controller being loaded.
class TTableAgr : public TAgr {
public:
  TTableAgr(uint8_t agr, uint16_t pos) : TAgr(agr, pos) {
    SubType = kTableSub;
    // Three positions: the two built-in cells plus one free position, which a test fills with
    // Extra at position 3.
    SetNRefs(3);
    for (uint16_t p = 1; p <= 2; ++p) {
      auto* b = new TTestFB(agr, p);
      b->InitRefArray();
      b->Name = "Cell" + std::to_string(p);
      PutFB(b);
    }
    // Records LoadingDevice() at construction, so a test can check which controller the kernel was
    // loading when the aggregate was made.
    made.push_back(LoadingDevice());
  }
  int FixedCount() override { return 2; }
  // Shared by all instances; a test clears it before the call whose aggregates it counts.
  static inline std::vector<TDevice*> made;
};

class Editing : public DesignerProject {
protected:
  void SetUp() override {
    DesignerProject::SetUp();
    static TFbClassRec rec{&CreateFbOf<TTableAgr>, catAggregate, kTableSub, 0, 0, nullptr};
    if (!FindFbClass(catAggregate, kTableSub, 0)) RegisterFbClass(rec);
    dev = AddDevice(1, "K1");
  }
  TAgr* Agr(int a, const char* name, int positions) { return build.Agr(dev, a, name, positions); }
  TTestFB* Block(int a, int pos, const char* name) {
    return build.Block<TTestFB>(dev, a, pos, name, kTestSub);
  }
  TTableAgr* Table(int a) {
    // The reference packs the aggregate number a with position 0; fields are initialised on the
    // aggregate and on both built-in cells after it is put in the controller.
    auto* agr =
        static_cast<TTableAgr*>(CreateFbByType(dev, PackRef(uint32_t(a), 0, 0), catAggregate, kTableSub, 0));
    agr->Name = "T" + std::to_string(a);
    dev->PutAgr(agr);
    agr->InitFields();
    for (int p = 1; p <= 2; ++p) agr->FBAt(p)->InitFields();
    return agr;
  }
  TDevice* dev = nullptr;
};

TEST_F(Editing, DeletingAnEmptyAggregateSlotRenumbersTheLaterOnesAndTheirReferences) {
  TAgr* a3 = Agr(3, "A3", 2);
  TTestFB* reader = Block(3, 1, "R");
  TTestFB* target = Block(3, 2, "X");
  // Ref 3 points at block 3.2 and ref 1 at block 1.1. Once slot 2 is removed, aggregate 3 becomes
  // 2, so 3.2 turns into 2.2, while 1.1 stays because earlier slots do not move.
  reader->Ref(3) = PackRef(3, 2, 0);
  reader->Ref(1) = PackRef(1, 1, 0);
  ASSERT_EQ(dev->Agrs[2], nullptr);
  DeleteEmptyAgrSlot(dev, 2);
  EXPECT_EQ(dev->Agrs[2], a3);
  EXPECT_EQ(dev->Agrs[3], nullptr);
  EXPECT_EQ(reader->Ref(3), PackRef(2, 2, 0));
  EXPECT_EQ(reader->Ref(1), PackRef(1, 1, 0));
  EXPECT_EQ(prj.FindFBByGlobalId(target->GlobalId), target);
}

TEST_F(Editing, BuiltInBlocksGoOnlyWithTheirAggregateAndClearingKeepsThem) {
  TTableAgr* t = Table(2);
  TTestFB* extra = Block(2, 3, "Extra");
  TFB* cell1 = t->FBAt(1);
  // A built-in cell is refused with a message, while an added block and the aggregate itself may
  // be deleted.
  EXPECT_EQ(DeleteRefusal(prj, cell1, "Cell1"), "ФБ Cell1 можно удалить только вместе с агрегатом.");
  EXPECT_EQ(DeleteRefusal(prj, extra, "Extra"), "");
  EXPECT_EQ(DeleteRefusal(prj, t, "T2"), "");
  t->Libraries.push_back("lib.qvl");
  // Clearing keeps the two built-in cells in place and removes Extra and the library list.
  ClearAggregate(dev, t);
  EXPECT_EQ(t->Count(), 2);
  EXPECT_EQ(t->FBAt(1), cell1);
  EXPECT_TRUE(t->Libraries.empty());

  // An empty position among the built-ins stays; one after them goes.
  t->SetNRefs(3);
  // Position 3 lies after the built-ins, so it is deleted; position 2, emptied by TakeFB, lies
  // among them, so it is refused.
  EXPECT_EQ(DeleteEmptyPosition(dev, t, 3), "");
  EXPECT_EQ(t->Count(), 2);
  delete t->TakeFB(2);
  EXPECT_EQ(DeleteEmptyPosition(dev, t, 2), "Этот ФБ можно удалить только вместе с агрегатом.");
  EXPECT_EQ(t->Count(), 2);
}

TEST_F(Editing, AMoveInsideOneAggregateKeepsNameGlobalIdReferencesAndTheCounter) {
  TAgr* a2 = Agr(2, "A2", 3);
  TTestFB* b1 = Block(2, 1, "B1");
  TTestFB* b2 = Block(2, 2, "B2");
  TTestFB* b3 = Block(2, 3, "B3");
  b1->Comment = "первый";
  b3->Ref(3) = PackRef(2, 1, 0);  // b3 reads b1
  b1->Ref(3) = PackRef(2, 3, 0);  // b1 reads b3
  const uint16_t id = b1->GlobalId;
  const uint16_t counter = prj.HighestGlobalId;

  // Moving b1 behind b3 gives the order b2, b3, b1: b3's reference to b1 goes from 2.1 to 2.3, and
  // b1's reference to b3 goes from 2.3 to 2.2.
  EXPECT_EQ(MoveBehind(prj, b1, b3), "");
  EXPECT_EQ(a2->FBAt(1), b2);
  EXPECT_EQ(a2->FBAt(2), b3);
  EXPECT_EQ(a2->FBAt(3), b1);
  EXPECT_EQ(b1->Name, "B1");
  EXPECT_EQ(b1->Comment, "первый");
  EXPECT_EQ(b1->GlobalId, id);
  EXPECT_EQ(b3->Ref(3), PackRef(2, 3, 0));
  EXPECT_EQ(b1->Ref(3), PackRef(2, 2, 0));
  EXPECT_EQ(prj.HighestGlobalId, counter);
  EXPECT_EQ(prj.FindFBByGlobalId(id), b1);

  // Behind the aggregate itself: the first position.
  EXPECT_EQ(MoveBehind(prj, b1, a2), "");
  EXPECT_EQ(a2->FBAt(1), b1);
  EXPECT_EQ(b3->Ref(3), PackRef(2, 1, 0));

  // Into an aggregate without blocks: its first position; the counter stays.
  TAgr* empty = Agr(3, "A3", 0);
  const uint16_t before = prj.HighestGlobalId;
  // The block keeps its global id and the counter does not move, so no new id is issued on a move
  // between aggregates.
  EXPECT_EQ(MoveBehind(prj, b1, empty), "");
  EXPECT_EQ(empty->Count(), 1);
  EXPECT_EQ(empty->FBAt(1), b1);
  EXPECT_EQ(a2->Count(), 2);
  EXPECT_EQ(b3->Ref(3), PackRef(3, 1, 0));
  EXPECT_EQ(b1->GlobalId, id);
  EXPECT_EQ(prj.HighestGlobalId, before);
}

TEST_F(Editing, AnAggregateMovesBehindAnotherAndReferencesFollowEveryAggregate) {
  TAgr* a1 = dev->Agrs[1];
  TAgr* a2 = Agr(2, "A2", 1);
  TAgr* a3 = Agr(3, "A3", 1);
  TTestFB* reader = Block(3, 1, "R");
  reader->Ref(3) = PackRef(1, 1, 0);
  reader->Ref(1) = PackRef(2, 0, 0);
  // Moving A1 behind A3 gives A2 = 1, A3 = 2, A1 = 3: the reference to 1.1 becomes 3.1, the
  // reference to aggregate 2 (2.0) becomes 1.0, and the reader's own index becomes 2.
  EXPECT_EQ(MoveBehind(prj, a1, a3), "");
  EXPECT_EQ(dev->Agrs[1], a2);
  EXPECT_EQ(dev->Agrs[2], a3);
  EXPECT_EQ(dev->Agrs[3], a1);
  EXPECT_EQ(a1->AgrIndex, 3);
  EXPECT_EQ(reader->AgrIndex, 2);
  EXPECT_EQ(reader->Ref(3), PackRef(3, 1, 0));
  EXPECT_EQ(reader->Ref(1), PackRef(1, 0, 0));
  // Behind the controller: number 1.
  EXPECT_EQ(MoveBehind(prj, a1, dev), "");
  EXPECT_EQ(dev->Agrs[1], a1);
  EXPECT_EQ(reader->Ref(3), PackRef(1, 1, 0));
}

TEST_F(Editing, MovesAndDropsStayInsideTheControllerAndDragsWaitForAStoppedProject) {
  TDevice* k2 = AddDevice(2, "K2");
  TFB* gen1 = Pls(1);
  TFB* gen2 = Pls(2);
  // A move to another controller is refused with a message, and neither block moves.
  EXPECT_EQ(MoveBehind(prj, gen1, gen2), "Перемещение в другой контроллер не реализовано.");
  EXPECT_EQ(dev->Agrs[1]->FBAt(1), gen1);
  EXPECT_EQ(k2->Agrs[1]->FBAt(1), gen2);
  // Drops onto a block of another controller, onto the dragged block itself, and of a controller
  // onto its own aggregate are refused; a block onto its own aggregate is accepted.
  EXPECT_FALSE(DropAccepted(prj, gen1, gen2));
  EXPECT_FALSE(DropAccepted(prj, gen1, gen1));
  EXPECT_FALSE(DropAccepted(prj, dev, dev->Agrs[1]));
  EXPECT_TRUE(DropAccepted(prj, gen1, dev->Agrs[1]));
  EXPECT_TRUE(DragMayStart(prj, gen1));
  // ProjectRunning is a global, so it is set back to 0 before the remaining checks.
  ProjectRunning = 1;
  EXPECT_FALSE(DragMayStart(prj, gen1));
  ProjectRunning = 0;
  TTableAgr* t = Table(2);
  // A built-in cell cannot be dragged; dropping behind Cell1 is refused, while behind Cell2, the
  // last built-in, is accepted.
  EXPECT_FALSE(DragMayStart(prj, t->FBAt(1)));
  EXPECT_FALSE(DropAccepted(prj, gen1, t->FBAt(1)));
  EXPECT_TRUE(DropAccepted(prj, gen1, t->FBAt(2)));
}

TEST_F(Editing, ABuiltInBlockIsRebuiltAsAFreshAggregateMakesItForItsController) {
  // A second controller is present so that the check that the fresh aggregate is made for K1 can
  // tell the two apart.
  TDevice* k2 = AddDevice(2, "K2");
  (void)k2;
  TTableAgr* t = Table(2);
  auto* old = static_cast<TTestFB*>(t->FBAt(2));
  old->IntVal = 7;
  // A reference by global id to the old cell; the rebuilt cell must take over that id so the
  // reference still finds a block.
  Block(2, 3, "R")->Ref(3) = PackRef(kRefByGlobalId, old->GlobalId, 0);
  const uint16_t id = old->GlobalId;
  TTableAgr::made.clear();
  TFB* made = RebuildBuiltIn(prj, old);
  ASSERT_EQ(TTableAgr::made.size(), 1u);
  EXPECT_EQ(TTableAgr::made[0], dev) << "the fresh aggregate is made for the block's controller";
  // After rebuilding, no controller is left marked as being loaded.
  EXPECT_EQ(LoadingDevice(), nullptr);
  ASSERT_NE(made, nullptr);
  EXPECT_EQ(t->FBAt(2), made);
  EXPECT_EQ(made->DevIndex, dev->DevIndex);
  // IntVal is 0 rather than 7, so the cell is a fresh one, not a copy of the old one.
  EXPECT_EQ(static_cast<TTestFB*>(made)->IntVal, 0);
  EXPECT_EQ(made->GlobalId, id);
  EXPECT_EQ(prj.FindFBByGlobalId(id), made);
}

}  // namespace
}  // namespace designertest
