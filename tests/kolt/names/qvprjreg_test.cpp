/*
 * Tests the block-type catalogue: the target and name texts, registration, lookups by type triple,
 * the hooks installed into the block utilities, and palette categories. The Catalogue fixture
 * clears the catalogue before the project is built and again after it is torn down. Its hook
 * collects every shown error in shown. A rejected registration, whether a duplicate triple or a
 * failing self-check, therefore appears as one shown text while the catalogue stays unchanged. The
 * CatalogueTexts tests need no fixture because they call only text helpers.
 */
#include "kolt/names/qvprjreg.h"

#include <gtest/gtest.h>

#include "kolt/base/qvbputil.h"
#include "kolt/catalogue_blocks.h"
#include "kolt/names/kernel_registration.h"
#include "vante/exceptions.h"

namespace catalogue_test {
namespace {

class Catalogue : public CatalogueProject {
protected:
  void SetUp() override {
    // Cleared first, so entries from earlier tests do not count in the size checks.
    ResetKernelState(kResetCatalogue);
    CatalogueProject::SetUp();
    Hooks().OnShowError = [this](const std::string& t) { shown.push_back(t); };
  }
  void TearDown() override {
    CatalogueProject::TearDown();
    ResetKernelState(kResetCatalogue);  // the catalogue entries these tests made
  }
  std::vector<std::string> shown;
};

TEST(CatalogueTexts, DescribeTargets) {
  // The text splits on '/': first the upper level, then the lower-level ids; a single id serves
  // both levels, and empty trailing parts leave "only upper level".
  EXPECT_EQ(DescribeTargets("QVFBArchIMon//"), "Только СУ (win32): QVFBArchIMon");
  EXPECT_EQ(DescribeTargets("QVFBArchIMon/"), "Только СУ (win32): QVFBArchIMon");
  EXPECT_EQ(DescribeTargets("QVFBGUIMon/QVFBCMon/"), "СУ (win32): QVFBGUIMon, НУ (Micro PC): QVFBCMon");
  EXPECT_EQ(DescribeTargets("QVFBGUIMon//QVFBIMon"), "СУ (win32): QVFBGUIMon, НУ (ICP DAS): QVFBIMon");
  EXPECT_EQ(DescribeTargets("QVFBListMon/QVFBSMon"), "СУ (win32): QVFBListMon, все НУ: QVFBSMon");
  EXPECT_EQ(DescribeTargets("QVFBData"), "СУ и НУ: QVFBData");
  EXPECT_EQ(DescribeTargets(""), "");
  // Without a slash, the "rest" form hands back the whole string.
  EXPECT_EQ(SplitTargetIds("A/B/C", false), "A");
  EXPECT_EQ(SplitTargetIds("A/B/C", true), "B/C");
  EXPECT_EQ(SplitTargetIds("A", true), "A");
}

TEST(CatalogueTexts, ShortTypeName) {
  // A leading "PFB" (in any case) or "P" is dropped; a name with neither stays as it is.
  EXPECT_EQ(ShortTypeName("PFBPortMonitor"), "PortMonitor");
  EXPECT_EQ(ShortTypeName("PAgr"), "Agr");
  EXPECT_EQ(ShortTypeName("pfbX"), "X");
  EXPECT_EQ(ShortTypeName("Data"), "Data");
}

TEST_F(Catalogue, EntriesNamesAndLookups) {
  // The fifth argument is the reference edit mode that GetFBTypeRefMode reports: 1 for PAgr and 0
  // for PComPort.
  RegisterFBType(&CreateAgr, "PAgr", "Простой агрегат", "QVAgr", 1, nullptr, 1, 1, 0);
  RegisterFBType(&CreateFbOf<TCatSound>, "PComPort", "", "QVComPort//", 0, nullptr, 0, 1, 7);
  // shown[0] is evaluated only when the assertion fails, which is when shown is non-empty.
  ASSERT_TRUE(shown.empty()) << shown[0];
  ASSERT_EQ(FBTypeCatalogue().size(), 2u);

  TCatSound* port = Add(agr, 8, "P");
  port->FBIndex = 12;
  // The short type name plus FBIndex: PComPort with index 12 gives "ComPort12".
  EXPECT_EQ(DefaultFBName(port), "ComPort12");
  TAgr* third = AddAgr(dev, 3, "A3");
  EXPECT_EQ(DefaultFBName(third), "Agr3");
  EXPECT_EQ(GetFBTypeName(port), "PComPort");

  EXPECT_EQ(CatalogueTypeName(6, 1, 0), "Простой агрегат");
  EXPECT_EQ(CatalogueTypeName(6, 1, 9), "Простой агрегат");       // unregistered modifier: the base entry
  EXPECT_EQ(CatalogueTypeName(kCatBase, kCatSub, 0), "ComPort");  // no caption: the type name without P
  EXPECT_EQ(CatalogueTypeName(0, 0, 0), "Любой ФБ");
  EXPECT_EQ(CatalogueTypeName(14, 999, 0), "ФБ типа 14.999");

  EXPECT_EQ(GetFBTypeRefMode(agr), 1);
  EXPECT_EQ(GetFBTypeRefMode(dev), 2);  // no entry
  EXPECT_EQ(GetFBTypeTargets(port), "QVComPort//");
  // A block without an entry gets the generic name "PFB".
  EXPECT_EQ(GetFBTypeName(dev), "PFB");

  // Static, so the address stays valid; the form is only stored and compared by pointer.
  static const int form = 0;
  EXPECT_EQ(GetFBPropertyForm(agr), nullptr);
  EXPECT_TRUE(AttachFBForm(6, 1, 0, &form));
  EXPECT_EQ(GetFBPropertyForm(agr), &form);
  // False because no entry has the triple 6.77.0.
  EXPECT_FALSE(AttachFBForm(6, 77, 0, &form));

  InstallCatalogueHooks();
  EXPECT_FALSE(FbUtilHooksRef().OnCanSetRefCount(port));  // mode 0: every reference is the user's
  std::string name;
  FbUtilHooksRef().OnDefaultFBName(port, name);
  EXPECT_EQ(name, "ComPort12");
}

TEST_F(Catalogue, DuplicateTripleIsShownOnceAndNotAdded) {
  // Both registrations create the same block type, so the second clashes with the first on its
  // triple and only the first is kept.
  RegisterFBType(&CreateFbOf<TCatSound>, "PCat", "Первый", "M", 0, nullptr, 0, 1, 1);
  RegisterFBType(&CreateFbOf<TCatSound>, "PCatB", "Второй", "M", 0, nullptr, 0, 1, 1);
  ASSERT_EQ(shown.size(), 1u);
  EXPECT_NE(shown[0].find("Процедура создания <Второй> создала ФБ типа 14.950. Однако этот ФБ уже "
                          "зарегистрирован как <Первый>."),
            std::string::npos)
      << shown[0];
  EXPECT_EQ(FBTypeCatalogue().size(), 1u);
}

TEST_F(Catalogue, FailingSelfCheckLeavesTheTypeOut) {
  // Registration runs the type self-check, and the shown text carries its finding.
  RegisterFBType(&CreateFbOf<TCatBlock<kFldIndOff>>, "PBad", "Плохой", "M", 0, nullptr, 0, 1, 1);
  ASSERT_EQ(shown.size(), 1u);
  EXPECT_NE(shown[0].find("FieldInfoByIndex(3).FldInd <> 3"), std::string::npos) << shown[0];
  EXPECT_TRUE(FBTypeCatalogue().empty());
}

TEST_F(Catalogue, HooksPlaceNewBlocksByByteC) {
  // The targets name only the upper level ("M//"), so the hook marks each new block of this type
  // fbOnlySU.
  RegisterFBType(&CreateFbOf<TCatSound>, "PCat", "Только СУ", "M//", 2, nullptr, 0, 0, 1);
  InstallCatalogueHooks();
  TCatSound* fb = Add(agr, 1, "B");
  EXPECT_TRUE(fb->Flags & fbOnlySU);
  TCatVect* v = Add<TCatVect>(agr, 2, "V", catVector, kVectSub);  // no entry: not allowed on the lower level
  EXPECT_TRUE(v->Flags & fbOnlySU);
  // FBTypeName answers with the entry's caption.
  EXPECT_EQ(FBTypeName(kCatBase, kCatSub, 0), "Только СУ");
  // Reference edit mode 2 (and no entry at all) is "not 0": the count may be set from a file.
  EXPECT_TRUE(FbUtilHooksRef().OnCanSetRefCount(fb));
  EXPECT_TRUE(FbUtilHooksRef().OnCanSetRefCount(agr));
}

TEST_F(Catalogue, PaletteCategories) {
  RegisterPaletteCategory(3, "&УСО\\&Порты");
  // Category 0 and group -1 are rejected.
  EXPECT_THROW(RegisterPaletteCategory(0, "x"), vante::EAssertionFailed);
  EXPECT_THROW(MapGroupToCategory(-1, 6), vante::EAssertionFailed);
  RegisterFBType(&CreateAgr, "PAgr", "Агрегат", "QVAgr", 0, nullptr, 0, 1, 0);
  RegisterFBType(&CreateFbOf<TCatSound>, "PCat", "Cat", "M", 0, nullptr, 0, 1, 0);
  ASSERT_EQ(FBTypeCatalogue().size(), 2u);
  // Entries stay in registration order.
  const TFBTypeEntry& agrEntry = *FBTypeCatalogue()[0];
  const TFBTypeEntry& k3Entry = *FBTypeCatalogue()[1];
  EXPECT_THROW(PaletteCategoryOf(agrEntry), vante::EAssertionFailed);  // nothing maps it yet
  // The first argument is the category that PaletteCategoryOf later returns: 3 for the aggregate
  // entry, 9 for the other one.
  MapGroupToCategory(3, 6);
  MapGroupToCategory(9, 0);
  EXPECT_EQ(PaletteCategoryOf(agrEntry), 3);
  EXPECT_EQ(PaletteCategoryOf(k3Entry), 9);
}

}  // namespace
}  // namespace catalogue_test
