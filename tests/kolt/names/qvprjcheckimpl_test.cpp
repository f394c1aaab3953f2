/*
 * Checks the block-type self-check and the instance and project checks by comparing exact finding
 * texts. Finding turns each check into a string, so a pass and every failure can be compared with
 * one EXPECT_EQ. EveryType runs each entry of kRegisteredTypes through CheckFBTypeNamed under the
 * manual clock and also checks that the block keeps its shape afterwards. SelfCheck builds
 * TCatBlock variants, each with one known defect, and expects a fixed text for each. It then
 * breaks blocks of the fixture's aggregate one at a time and restores them between checks.
 */
#include "kolt/names/qvprjcheckimpl.h"

#include <gtest/gtest.h>

#include "kolt/block/qvfbutil.h"
#include "kolt/catalogue_blocks.h"
#include "kolt/manualtime.h"
#include "kolt/names/kernel_registration.h"
#include "vante/exceptions.h"

namespace catalogue_test {
namespace {

// Returns the text of the EAssertionFailed the check throws, or the marker "<passed>" when it
// returns; any other exception goes on to the test.
std::string Finding(const std::function<void()>& fn) {
  try {
    fn();
  } catch (const vante::EAssertionFailed& e) {
    return e.Text();
  }
  return "<passed>";
}

// Every block type a program registers. The registration functions of the block families add their
// types here as they arrive, so CI checks each new type without a test of its own.
struct TypeCase {
  const char* caption;
  TFbCreateProc create;
};
// Each row becomes one parameterized case, so adding a row adds a test.
const TypeCase kRegisteredTypes[] = {
    {"Контроллер", &CreateDevice},
    {"Простой агрегат", &CreateAgr},
    {"Тестовый ФБ", &CreateFbOf<TCatSound>},
    {"Тестовый вектор", &CreateFbOf<TCatVect>},
};

class EveryType : public ::testing::TestWithParam<TypeCase> {
protected:
  void SetUp() override { kolt_rec::ManualTime::Install(45000.5); }
  void TearDown() override { ResetKernelState(); }
};

TEST_P(EveryType, PassesTheSelfCheck) {
  const TypeCase& c = GetParam();
  std::unique_ptr<TFB> fb(c.create(0));
  ASSERT_NE(fb, nullptr);
  // Taken before the check so the test can see that the probe leaves the block as it was.
  const uint8_t n = fb->NFields, own = fb->OwnFieldCount;
  EXPECT_EQ(Finding([&] { CheckFBTypeNamed(fb.get(), c.caption); }), "<passed>");
  EXPECT_EQ(fb->NFields, n);  // the virtual-field probe puts the block back
  EXPECT_EQ(fb->OwnFieldCount, own);
  EXPECT_TRUE(fb->VirtFields.empty());
}

INSTANTIATE_TEST_SUITE_P(Registered, EveryType, ::testing::ValuesIn(kRegisteredTypes),
                         [](const ::testing::TestParamInfo<TypeCase>& i) {
                           // Cases are named by row index, e.g. Type2 for the third row, because
                           // the Cyrillic captions are not valid googletest names.
                           return "Type" + std::to_string(i.index);
                         });

class SelfCheck : public CatalogueProject {
protected:
  void SetUp() override {
    // The clock is in place before CatalogueProject::SetUp builds the project.
    kolt_rec::ManualTime::Install(45000.5);
    CatalogueProject::SetUp();
  }
  template <int V>
  std::string CheckType() {
    // Every variant is checked under the caption "Тест", which is why each expected text ends with
    // it.
    std::unique_ptr<TFB> fb(CreateFbOf<TCatBlock<V>>(0));
    return Finding([&] { CheckFBTypeNamed(fb.get(), "Тест"); });
  }
};

TEST_F(SelfCheck, BrokenTypesAndTheirFindings) {
  EXPECT_EQ(CheckType<kFldIndOff>(), "FieldInfoByIndex(3).FldInd <> 3 (поле Level) в ФБ типа \"Тест\"");
  EXPECT_EQ(CheckType<kDescBeyond>(),
            "FieldInfoByIndex(6) <> Nil (поле Extra) при NFields=5 в ФБ типа \"Тест\"");
  EXPECT_EQ(CheckType<kDupRefNames>(),
            "Ссылка IN (2) в ФБ ФБ типа \"Тест\" имеет такое же имя, как и ссылка 1");
  EXPECT_EQ(CheckType<kNoVirtual>(), "Нет поддержки виртуальных полей в ФБ типа \"Тест\"");
  EXPECT_EQ(CheckType<kBareTypeData>(),
            "Данные типа ФБ типа \"Тест\" не начинаются с байта 255 и длины (поток 1517AD)");
}

TEST_F(SelfCheck, ProjectInstances) {
  TCatSound* b = Add(agr, 1, "B");
  TCatVect* v = Add<TCatVect>(agr, 2, "V", catVector, kVectSub);
  EXPECT_EQ(Finding([&] { CheckFBInstance(b); }), "<passed>");
  EXPECT_EQ(Finding([&] { CheckFBInstance(v); }), "<passed>");
  EXPECT_EQ(Finding([&] { CheckFBInstance(agr); }), "<passed>");

  b->Name.clear();
  EXPECT_EQ(Finding([&] { CheckFBInstance(b); }), "Нет имени у " + DescribeFB(b));
  b->Name = "B";
  // The copy lets the block be restored after the broken check, so later checks start from a valid
  // block.
  const std::vector<TFieldState> states = b->FieldStates;
  b->FieldStates.clear();
  EXPECT_NE(Finding([&] { CheckFBInstance(b); }), "<passed>");
  b->FieldStates = states;
  // A block the GlobalId table does not know.
  std::unique_ptr<TFB> stray(CreateFbOf<TCatSound>(PackRef(1, 5, 0)));
  stray->Name = "S";
  EXPECT_NE(Finding([&] { CheckFBInstance(stray.get()); }), "<passed>");
}

TEST_F(SelfCheck, WholeProject) {
  TCatSound* b = Add(agr, 1, "B");
  Add<TCatVect>(agr, 2, "V", catVector, kVectSub);
  // Positions 3 up to and including Count() are filled, so the first whole-project check can pass.
  for (int p = 3; p <= agr->Count(); ++p)
    Add(agr, p, ("C" + std::to_string(p)).c_str());  // no empty positions
  EXPECT_EQ(Finding([] { CheckAllDevices(); }), "<passed>");
  b->Name.clear();
  EXPECT_EQ(Finding([] { CheckAllDevices(); }), "Нет имени у " + DescribeFB(b));
  b->Name = "B";
  // An empty position inside an aggregate is a finding, not a crash.
  delete agr->TakeFB(5);
  EXPECT_EQ(Finding([] { CheckAllDevices(); }), "Пустая позиция 5 в " + DescribeFB(agr));
}

}  // namespace
}  // namespace catalogue_test
