/*
 * Checks where InsertNewFB puts a new catalogue entry relative to its target, when AddRefusal
 * refuses one, and which entries AddEntryOffered lists. Numbers, references and low-level snapshot
 * entries after the insertion point shift to follow it. The Adding fixture installs a manual clock
 * and the catalogues before each test, adds controller K1, and resets the catalogue afterwards.
 */
#include "apps/designer/core/add_rules.h"

#include <gtest/gtest.h>

#include <algorithm>

#include "apps/designer/core/lowlevel_files.h"
#include "blocks/catalogue/catalogue.h"
#include "designer_fixture.h"
#include "kolt/manualtime.h"
#include "kolt/names/kernel_catalogue.h"
#include "kolt/names/qvprjreg.h"
#include "vante/datetime.h"

namespace designertest {
namespace {

using designer::AddEntryOffered;
using designer::AddRefusal;
using designer::InsertNewFB;

// An aggregate whose first two positions hold built-in blocks.
class TBuiltInAgr : public TAgr {
public:
  using TAgr::TAgr;
  // Positions 1 and 2 count as built-in, so a new block may go only after position 2.
  int FixedCount() override { return 2; }
};

class Adding : public DesignerProject {
protected:
  void SetUp() override {
    DesignerProject::SetUp();
    // The kernel's own entries are made once per process; a test before this one may have reset them.
    // The catalogue's checks initialise a block of each type: they need a tick source.
    kolt_rec::ManualTime::Install(vante::EncodeDateTime({2026, 3, 14, 10, 0, 0, 0}));
    blocks::RegisterCatalogue();
    const auto& all = FBTypeCatalogue();
    // Registering the kernel's entries only when no controller entry exists keeps them from being
    // added twice in one process.
    if (std::none_of(all.begin(), all.end(), [](TFBTypeEntry* e) { return e->BaseType == catController; }))
      RegisterKernelCatalogue();
    InstallCatalogueHooks();
    dev = AddDevice(1, "K1");
  }
  void TearDown() override {
    DesignerProject::TearDown();
    ResetCatalogueForTests();
  }
  static const TFBTypeEntry& Entry(const char* typeName) {
    for (TFBTypeEntry* e : FBTypeCatalogue())
      if (e->TypeName == typeName) return *e;
    // A missing entry fails the test but still returns a valid reference, so the caller never
    // dereferences null.
    ADD_FAILURE() << typeName;
    return *FBTypeCatalogue().front();
  }
  static const TFBTypeEntry& OfBase(uint16_t base) {
    for (TFBTypeEntry* e : FBTypeCatalogue())
      if (e->BaseType == base) return *e;
    ADD_FAILURE() << base;
    return *FBTypeCatalogue().front();
  }
  TDevice* dev = nullptr;
  designer::TLowLevelSnapshot snapshots;
};

// Device 1 plus the fourteen built here make 15 controllers, K2 gets 63 aggregates and Full holds
// 1023 blocks; each refusal returns no block and its own text, and the counts stay unchanged.
TEST_F(Adding, EachLimitRefusesWithItsTextAndAddsNothing) {
  for (int n = 2; n <= 15; ++n) build.Device(n, ("K" + std::to_string(n)).c_str());
  auto refused = InsertNewFB(prj, OfBase(catController), dev, &snapshots);
  EXPECT_EQ(refused.Block, nullptr);
  EXPECT_EQ(refused.Refusal, "В проекте уже есть 15 контроллеров");
  EXPECT_EQ(prj.DeviceCount(), 15);

  TDevice* k2 = prj.Devices[2];
  for (int a = 1; a <= 63; ++a) build.Agr(k2, a, ("A" + std::to_string(a)).c_str(), 1);
  refused = InsertNewFB(prj, OfBase(catAggregate), k2->Agrs[5], &snapshots);
  EXPECT_EQ(refused.Refusal, "В контроллере K2 уже есть 63 агрегатов");
  EXPECT_EQ(k2->LastAgrIndex(), 63);

  TAgr* full = build.Agr(prj.Devices[3], 1, "Full", 1023);
  refused = InsertNewFB(prj, Entry("PComPort"), full, &snapshots);
  EXPECT_EQ(refused.Refusal, "В агрегате Full уже есть 1023 ФБ");
  EXPECT_EQ(full->Count(), 1023);
  EXPECT_EQ(full->FBAt(1), nullptr);
}

// The new block takes index 1 and pushes the generator to 2; "PComPort" gives the name "ComPort_"
// plus its own global id.
TEST_F(Adding, ABlockAfterTheAggregateGoesFirstAndIsNamedByItsShortTypeAndGlobalId) {
  TAgr* a1 = dev->Agrs[1];
  TFB* gen = a1->FBAt(1);
  const auto out = InsertNewFB(prj, Entry("PComPort"), a1, &snapshots);
  ASSERT_NE(out.Block, nullptr) << out.Refusal;
  EXPECT_EQ(a1->FBAt(1), out.Block);
  EXPECT_EQ(out.Block->FBIndex, 1);
  EXPECT_EQ(a1->FBAt(2), gen);
  EXPECT_EQ(out.Block->Name, "ComPort_" + std::to_string(out.Block->GlobalId));
  EXPECT_NE(out.Block->GlobalId, gen->GlobalId);
}

// The new aggregate becomes number 1 and the old ones move up one, and the reader's reference to
// A1's generator is rewritten to aggregate 2 along with them.
TEST_F(Adding, AnAggregateAfterTheControllerIsNumberOneAndReferencesToTheOldOneFollow) {
  TAgr* a2 = build.Agr(dev, 2, "A2", 2);
  auto* reader = build.Block<kolt_test::TTestFB>(dev, 2, 1, "R", kolt_test::kTestSub);
  reader->Ref(3) = PackRef(1, 1, 0);  // A1's generator
  TAgr* old1 = dev->Agrs[1];
  const auto out = InsertNewFB(prj, OfBase(catAggregate), dev, &snapshots);
  ASSERT_NE(out.Block, nullptr) << out.Refusal;
  EXPECT_EQ(dev->Agrs[1], out.Block);
  EXPECT_EQ(dev->Agrs[2], old1);
  EXPECT_EQ(dev->Agrs[3], a2);
  EXPECT_EQ(reader->Ref(3), PackRef(2, 1, 0));
  EXPECT_EQ(old1->AgrIndex, 2);
}

// The target is a block in K1, so the new controller takes position 2; K2 moves to 3 with its
// snapshot entry, leaving an empty entry at 2.
TEST_F(Adding, AControllerGoesAfterTheTargetsControllerAndOpensItsLowLevelEntry) {
  AddDevice(2, "K2");
  snapshots.Ensure(2).Text = "K2 snapshot";
  const auto out = InsertNewFB(prj, OfBase(catController), dev->Agrs[1]->FBAt(1), &snapshots);
  ASSERT_NE(out.Block, nullptr) << out.Refusal;
  EXPECT_EQ(prj.Devices[2], out.Block);
  EXPECT_EQ(prj.Devices[3]->Name, "K2");
  EXPECT_TRUE(snapshots.At(2).Text.empty());
  EXPECT_EQ(snapshots.At(3).Text, "K2 snapshot");
}

// B1 at position 1 is built-in, so a block after it is refused; after B2, the last built-in, it is
// accepted, and aggregate and controller types ignore the rule.
TEST_F(Adding, ABlockAmongBuiltInsIsRefusedButAggregatesAndControllersAreNot) {
  auto* agr = new TBuiltInAgr(2, 0);
  agr->Name = "Fixed";
  agr->SetNRefs(3);
  dev->PutAgr(agr);
  agr->InitFields();
  auto* builtIn = build.Block<kolt_test::TTestFB>(dev, 2, 1, "B1", kolt_test::kTestSub);
  auto* last = build.Block<kolt_test::TTestFB>(dev, 2, 2, "B2", kolt_test::kTestSub);
  EXPECT_EQ(AddRefusal(prj, Entry("PComPort"), builtIn),
            "Новый ФБ можно вставить только после всех встроеннных ФБ агрегата.");
  EXPECT_EQ(AddRefusal(prj, Entry("PComPort"), last), "");
  EXPECT_EQ(AddRefusal(prj, OfBase(catAggregate), builtIn), "");
  EXPECT_EQ(AddRefusal(prj, OfBase(catController), builtIn), "");
}

// A controller target offers only aggregate and controller types, an aggregate target offers all,
// and more than one structural type must exist.
TEST_F(Adding, UnderAControllerOnlyAggregateAndControllerTypesAreOffered) {
  int offered = 0;
  for (TFBTypeEntry* e : FBTypeCatalogue()) {
    const bool structural = e->BaseType == catAggregate || e->BaseType == catController;
    EXPECT_EQ(AddEntryOffered(*e, dev), structural) << e->TypeName;
    EXPECT_TRUE(AddEntryOffered(*e, dev->Agrs[1])) << e->TypeName;
    offered += structural;
  }
  EXPECT_GT(offered, 1);
}

}  // namespace
}  // namespace designertest
