// The route table's form: three routes for a new table, the code pictures and the codes offered,
// routes added up to 30 and deleted with their references, references resolved on closing.
#include <algorithm>

#include "blocks/control/marsh_tab.h"
#include "ui/forms/control/control2_fixture.h"
#include "ui/forms/control/marsh_tab_form.h"
#include "ui/pel/qtfixture.h"
#include "ui/pel/tablistgrid.h"

namespace propstest {
namespace {

using forms::TMarshTabForm;

// Each test gets a route table "Routes" at position 3 of A1 as the detail block.
class MarshTabForm : public ControlForms2 {
protected:
  void SetUp() override {
    ControlForms2::SetUp();
    tab = AddCtl<blocks::TMarshTab>(3, "Routes", kolt::catLowerLevel, blocks::kMarshTabSub);
    Detail(tab);
  }
  blocks::TMarshTab* tab = nullptr;
};

// A table with no routes gets 3 when the form opens. The 24 references give 8 per route, and the
// grid shows 3 rows.
TEST_F(MarshTabForm, ANewTableGetsThreeRoutesAndThePicturesOfTheCodes) {
  TMarshTabForm form(ui);
  EXPECT_EQ(tab->Count, 3);
  EXPECT_EQ(tab->RefCount(), 24);
  EXPECT_EQ(form.Grid().ItemCount(), 3);
  EXPECT_EQ(form.CellText(0, 0), "");

  // 12 codes are offered, and "?" is not among them.
  const std::vector<std::string> offered = form.Picklist(0);
  EXPECT_EQ(offered.size(), 12u) << "16 codes less the four single directions";
  EXPECT_EQ(std::count(offered.begin(), offered.end(), "?"), 0);

  // Form rows and columns count from 0, while the block's Cell counts from 1. Form cell (1, 7) is
  // Cell(2, 8), and form cell (1, 2) is Cell(2, 3).
  EXPECT_TRUE(form.SetCellText(1, 7, "══╬══"));
  EXPECT_EQ(tab->Cell(2, 8).Code, 15);
  EXPECT_EQ(form.CellText(1, 7), "══╬══");
  EXPECT_TRUE(form.SetCellText(1, 2, "  ╚══"));
  EXPECT_EQ(tab->Cell(2, 3).Code, 3);
  // "?" is refused with a beep, and the cell keeps code 15.
  EXPECT_FALSE(form.SetCellText(1, 7, "?")) << "a single direction cannot be chosen";
  EXPECT_EQ(tab->Cell(2, 8).Code, 15);
  EXPECT_EQ(ui.beeps, 1);
  form.show();
  Pump();
  peltest::SaveShot(form, "control_marsh_tab_form");
}

// Route 3, column 1 gets a reference and code 10. From 3 routes, 27 AddRow calls reach 30; the
// 28th only beeps.
TEST_F(MarshTabForm, RoutesGrowTo30AndDeletedRoutesTakeTheirReferences) {
  TMarshTabForm form(ui);
  tab->Ref(blocks::TMarshTab::RefIndex(3, 1)) = RefTo(cell, 0);
  tab->Cell(3, 1).Code = 10;
  for (int k = 3; k < 30; ++k) form.Grid().AddRow();
  EXPECT_EQ(tab->Count, 30);
  EXPECT_EQ(ui.beeps, 0);
  form.Grid().AddRow();
  EXPECT_EQ(tab->Count, 30);
  EXPECT_EQ(ui.beeps, 1);

  form.Grid().Marks().Add(0, 0, 0);
  form.Grid().Marks().Add(1, 0, 0);
  // Two marked rows bring the plural confirmation.
  ui.Expect(pel::MsgKind::Confirmation, "Удалить маркированные строки?", pel::mbOk);
  form.Grid().DeleteRows();
  // Deleting routes 1 and 2 leaves 28 routes with 8 references each, 224 in all. Route 3's
  // reference and code move to route 1, and Ref(1) is route 1, column 1.
  EXPECT_EQ(tab->Count, 28);
  EXPECT_EQ(tab->RefCount(), 224);
  EXPECT_EQ(tab->Ref(1), RefTo(cell, 0)) << "route 3 is now route 1";
  EXPECT_EQ(tab->Cell(1, 1).Code, 10);
  EXPECT_EQ(form.Grid().ItemCount(), 28);
}

// A table given one route keeps it, so the form adds none. Route 1, column 2 is set while the form
// is open, and closing the form resolves it to B1.
TEST_F(MarshTabForm, ClosingResolvesTheReferences) {
  tab->SetNRefs(1);
  {
    TMarshTabForm form(ui);
    EXPECT_EQ(tab->Count, 1) << "a table with routes keeps them";
    tab->Ref(2) = RefTo(cell, 0);
  }
  EXPECT_EQ(tab->Cell(1, 2).Ulu, cell);
}

}  // namespace
}  // namespace propstest
