// The alarm modifier's rows: row r is reference r + 3, adding and deleting rows.
#include <gtest/gtest.h>

#include "calc/blocks/alarm_modifier.h"
#include "calc/calc_project.h"
#include "kolt/block/fbtypes.h"
#include "project_golden.h"
#include "ui/forms/calc/alarm_rows.h"

namespace calc::testing {
namespace {

using namespace kolt;

// Each test gets a fresh alarm modifier in `mod`, added by SetUp after the base project is set up,
// so no row or reference carries over between tests.
class AlmFormRules : public CalcProject {
protected:
  void SetUp() override {
    CalcProject::SetUp();
    mod = Add<TFBAlm>(a1, 21, "M", catCalculator, kAlarmModifierSub);
  }
  TFBAlm* mod = nullptr;
};

TEST_F(AlmFormRules, ANewModifierHasNoRows) {
  forms::TAlarmRows rows(mod, dev, &prj);
  EXPECT_EQ(rows.Count(), 0);
  rows.Add();
  EXPECT_EQ(rows.Count(), 1);
  // One row already needs three references: the first two entries are vector slots, as
  // SetVectorRef(1) writing Refs[0] shows below, and row 0 is entry 2.
  EXPECT_EQ(mod->GetNRefs(), 3);
}

TEST_F(AlmFormRules, DeletingTheFirstOfThreeMovesTheOthersDown) {
  forms::TAlarmRows rows(mod, dev, &prj);
  for (int k = 0; k < 3; ++k) rows.Add();
  const uint32_t refs[3] = {PackRef(1, 1, TCalcBank::fMode), PackRef(1, 1, TCalcBank::fBool),
                            PackRef(1, 1, TCalcBank::fInt)};
  for (int k = 0; k < 3; ++k) rows.SetRef(k, refs[k]);
  // Row r is stored in Refs[r + 2], so the three rows fill Refs[2] to Refs[4].
  EXPECT_EQ(mod->Refs[2], refs[0]) << "row 0 is reference 3";
  // Deleting row 0 shifts rows 1 and 2 down into Refs[2] and Refs[3] and zeroes Refs[4], so no
  // stale reference is left behind the last row.
  rows.Delete({0});
  ASSERT_EQ(rows.Count(), 2);
  EXPECT_EQ(mod->Refs[2], refs[1]);
  EXPECT_EQ(mod->Refs[3], refs[2]);
  EXPECT_EQ(mod->Refs[4], 0u) << "the vacated entry keeps no copy";
  EXPECT_EQ(rows.Ref(1), refs[2]);
  ExpectProjectGolden(prj, "alarm_row_deleted");
}

TEST_F(AlmFormRules, AVectorPickedShowsItsText) {
  forms::TAlarmRows rows(mod, dev, &prj);
  // Vector 1 is Refs[0]; before any pick it shows the device's text for reference 0.
  EXPECT_EQ(rows.VectorText(1), dev->RefToText(0));
  rows.SetVectorRef(1, PackRef(1, 7, 0));  // A1.SV
  EXPECT_EQ(mod->Refs[0], PackRef(1, 7, 0));
  EXPECT_NE(rows.VectorText(1).find("SV"), std::string::npos) << rows.VectorText(1);
}

}  // namespace
}  // namespace calc::testing
