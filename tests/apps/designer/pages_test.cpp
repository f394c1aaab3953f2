/*
 * Tests how the designer sets up its block pages: which fixed sheets a block gets, the window and
 * sheet captions, and TFBSnapshot. A snapshot records a block's values on Take, and on Commit it
 * either marks a setpoint change or stores a changed direct value again through the block's
 * setter. The fixture places blocks on aggregate agr of the fixture's project. It registers the
 * bare block class once per process, and each test's teardown resets the catalogue.
 */
#include <gtest/gtest.h>

#include <mutex>

#include "apps/designer/core/pages.h"
#include "kolt/manualtime.h"
#include "kolt/names/qvprjreg.h"
#include "kolt/testblocks.h"

namespace {

using namespace kolt;

// A test block that counts the values stored again through its setter, and a bare block whose type's
// catalogue entry asks for reference editing although it has no reference.
class TSetterFB : public kolt_test::TTestFB {
public:
  using TTestFB::TTestFB;
  // Records each field index before delegating, so tests can see which fields a commit stored
  // again; the value still reaches the base block.
  void SetFieldValue(int i, const void* value) override {
    set.push_back(i);
    TTestFB::SetFieldValue(i, value);
  }
  std::vector<int> set;
};

constexpr uint16_t kBareSub = 941;
// A block with no references and no fields, typed by catMiddleLevel and kBareSub so its catalogue
// entry is found by that pair.
class TBareFB : public TFB {
public:
  TBareFB(uint8_t agr, uint16_t pos) : TFB(agr, pos) {
    BaseType = catMiddleLevel;
    SubType = kBareSub;
  }
  // Left empty because the block has no reference pointers to set up.
  void InitRefsPtr(TDevice*) override {}
};

class Pages : public kolt_test::ProjectFixture {
protected:
  void SetUp() override {
    ProjectFixture::SetUp();
    // The static record outlives every test, and call_once keeps the class from being registered
    // more than once in the process.
    static std::once_flag once;
    std::call_once(once, [] {
      static TFbClassRec bare{&CreateFbOf<TBareFB>, catMiddleLevel, kBareSub, 0, 0, nullptr};
      RegisterFbClass(bare);
    });
  }
  void TearDown() override {
    ResetCatalogueForTests();
    ProjectFixture::TearDown();
  }
  template <class T>
  T* Place(int pos, const char* name) {
    // The block goes on aggregate 1 at pos. PutFB comes before InitFields, and ids are renumbered
    // from 1 so the new block gets one.
    auto* fb = new T(1, uint16_t(pos));
    fb->Name = name;
    agr->PutFB(fb);
    fb->InitFields();
    prj.ResetGlobalIds(1);
    return fb;
  }
};

TEST_F(Pages, WhichFixedSheetsABlockGets) {
  kolt_rec::ManualTime::Install(vante::EncodeDate(2026, 12, 13));
  // The catalogue is rebuilt holding only the bare type, with the given reference mode. The cases
  // below expect mode 0 to hide the reference sheet of a block without references, and modes 1 and
  // 2 to show it.
  auto catalogueRefMode = [](uint8_t mode) {
    ResetCatalogueForTests();
    RegisterFBType(&CreateFbOf<TBareFB>, "PBareFB", "Голый", "", mode, nullptr, 0, 1, 0);
  };
  TBareFB* bare = Place<TBareFB>(2, "Bare");
  TFB* withRefs = Add(1, "T1");
  struct Case {
    const char* what;
    TFB* fb;
    uint8_t refMode;
    bool categories, references, properties;
  } cases[] = {
      {"aggregate", agr, 0, true, true, true},
      {"block with references and fields", withRefs, 0, false, true, true},
      {"no reference, no field, editing all", bare, 0, false, false, false},
      {"no reference, the catalogue asks for reference editing", bare, 1, false, true, false},
      {"no reference, none editable", bare, 2, false, true, false},
  };
  // The catalogue is reset before each SheetsFor call, so the reference mode read is the current
  // case's mode.
  for (const Case& c : cases) {
    catalogueRefMode(c.refMode);
    const designer::SheetVisibility v = designer::SheetsFor(c.fb);
    EXPECT_EQ(v.categories, c.categories) << c.what;
    EXPECT_EQ(v.references, c.references) << c.what;
    EXPECT_EQ(v.properties, c.properties) << c.what;
  }
  // A null block gets none of the three sheets.
  const designer::SheetVisibility none = designer::SheetsFor(nullptr);
  EXPECT_FALSE(none.categories || none.references || none.properties);
}

TEST_F(Pages, CaptionWithAndWithoutFileAndBlock) {
  TFB* fb = Add(1, "Pump");
  const std::string base = "Проектировщик " + designer::VersionText();
  // The caption is the base text, then the file in parentheses if it is non-empty, then " - " and
  // the block's full path.
  EXPECT_EQ(designer::WindowCaption("", nullptr), base);
  EXPECT_EQ(designer::WindowCaption("/p/mill.qvp", nullptr), base + " (/p/mill.qvp)");
  EXPECT_EQ(designer::WindowCaption("/p/mill.qvp", fb), base + " (/p/mill.qvp) - K1.A1.Pump");
  EXPECT_EQ(designer::WindowCaption("", fb), base + " - K1.A1.Pump");
  const designer::SheetCaptions lent = designer::SheetCaptionsFor(fb, false);
  EXPECT_EQ(lent.fbSheet, "");
  // Eleven characters take in " K1.A1.Pump": a space, K1, a dot, A1, a dot and Pump.
  EXPECT_EQ(lent.nameSheet.substr(lent.nameSheet.size() - 11), " K1.A1.Pump");
  // With true, the path caption moves to fbSheet and nameSheet becomes "Описание". With false,
  // fbSheet stays empty.
  const designer::SheetCaptions whole = designer::SheetCaptionsFor(fb, true);
  EXPECT_EQ(whole.fbSheet, lent.nameSheet);
  EXPECT_EQ(whole.nameSheet, "Описание");
}

TEST_F(Pages, ASetpointEditMarksTheBlockOnLeavingAndNoEditDoesNot) {
  auto* fb = Place<TSetterFB>(3, "S");
  designer::TFBSnapshot snap;
  snap.Take(fb);
  EXPECT_EQ(snap.Block(), fb);
  // Take also leaves dev->StructCrc equal to a freshly computed checksum.
  EXPECT_EQ(dev->StructCrc, DeviceStructureChecksum(dev)) << "the structure checksum is taken too";
  // Committing with no change leaves the flag clear and releases the snapshot, so Block() returns
  // null.
  snap.Commit(fb);
  EXPECT_EQ(fb->Flags & fbSetpointsChanged, 0);
  EXPECT_EQ(snap.Block(), nullptr);
  snap.Take(fb);
  fb->RealVal = 12.5f;  // a setpoint field
  snap.Commit(fb);
  EXPECT_NE(fb->Flags & fbSetpointsChanged, 0);
  // A setpoint change only sets the flag; the setter is not called.
  EXPECT_TRUE(fb->set.empty());
}

TEST_F(Pages, AChangedDirectValueIsSetAgainThroughTheBlocksSetter) {
  auto* fb = Place<TSetterFB>(3, "S");
  designer::TFBSnapshot snap;
  snap.Take(fb);
  fb->DirValue = 77;
  snap.Commit(fb);
  // The expectation shows DirValue is field 11, stored again once with the value already written.
  EXPECT_EQ(fb->set, std::vector<int>{11});
  EXPECT_EQ(fb->DirValue, 77);
  EXPECT_EQ(fb->Flags & fbSetpointsChanged, 0) << "not a setpoint";
  fb->set.clear();
  // This Take records 77, so the commit that follows sees no change.
  snap.Take(fb);
  snap.Commit(fb);
  EXPECT_TRUE(fb->set.empty()) << "unchanged: not set again";
}

TEST_F(Pages, ASnapshotOfAnotherBlockIsAnAssertion) {
  TFB* a = Add(1, "A");
  TFB* b = Add(2, "B");
  designer::TFBSnapshot snap;
  snap.Take(a);
  // While a snapshot holds a, both taking and committing b throw.
  EXPECT_THROW(snap.Take(b), vante::EAssertionFailed);
  EXPECT_THROW(snap.Commit(b), vante::EAssertionFailed);
}

}  // namespace
