// The field-kind table: the matrix of flag bits by access kind, and the window on the offscreen
// platform with its page settings kept between openings (grabbed to a PNG to be looked at).
#include <gtest/gtest.h>

#include "propsfixture.h"
#include "ui/pel/actions.h"
#include "ui/pel/qtfixture.h"
#include "ui/pel/tablistgrid.h"
#include "ui/pel/view/tablistgridview.h"
#include "ui/props/fieldkinds.h"
#include "ui/props/view/qqaccesstable.h"

namespace propstest {
namespace {

TEST(FieldKindTable, KindSevenAndTheEdges) {
  std::vector<int> rows;
  for (int b = 0; b < props::kFieldKindRows; ++b)
    if (props::FieldKindCell(b, 7)) rows.push_back(b);
  EXPECT_EQ(rows, (std::vector<int>{1, 2, 3, 5, 6, 15, 20}));
  EXPECT_EQ(props::FieldKindCell(9, 17), 1);  // an alarm kind has the alarm bit
  EXPECT_EQ(props::FieldKindCell(9, 10), 0);
  for (int b : {24, 31, 32, 40}) EXPECT_EQ(props::FieldKindCell(b, 9), 0) << b;
  EXPECT_EQ(props::FieldKindHeaderHeight(38, 2), 133);
  EXPECT_EQ(props::FieldKindHeaderHeight(18, 1), 126);
}

class FieldKindWindow : public ::testing::Test {
protected:
  FieldKindWindow() { peltest::App(); }
  void SetUp() override { UseTestRegistry(); }
  pel::TActionModule actions;  // the page settings are kept through it
  peltest::FakeUi ui;
};

TEST_F(FieldKindWindow, RowsColumnsAndSettingsThatSurviveAReopening) {
  {
    props::TAccessForm form(ui);
    pel::TTabListGrid& g = form.Grid();
    ASSERT_EQ(g.ItemCount(), 24);
    ASSERT_EQ(g.Columns().Count(), 24);  // the names and 23 kinds
    EXPECT_EQ(g.Columns()[0].Ident, "PropNames");
    EXPECT_EQ(g.Columns()[1].Ident, "Col1");
    EXPECT_EQ(g.Columns()[1].Caption, "Редактор");
    EXPECT_EQ(g.Columns()[23].Ident, "Col23");
    EXPECT_TRUE(g.Columns()[7].Options & pel::coVertCaption);
    EXPECT_EQ(g.Columns()[0].GetCellText(9), "Алармы");
    EXPECT_EQ(g.Columns()[7].GetCellText(1), "Да");
    EXPECT_EQ(g.Columns()[7].GetCellText(0), "");  // a clear bit is an empty cell
    EXPECT_EQ(g.HeaderRowHeight(), 133);
    EXPECT_EQ(g.DefaultRowHeight, 38);
    EXPECT_EQ(g.FixedColCount(), g.LeadingCols() + 1);
    EXPECT_FALSE(g.Editing());
    form.resize(800, 600);
    form.show();
    peltest::SaveShot(form, "access_table");
    g.SetColWidth(g.Columns()[0].GridCol(), 260);
  }
  props::TAccessForm again(ui);
  EXPECT_EQ(again.Grid().ColWidth(again.Grid().Columns()[0].GridCol()), 260);
}

}  // namespace
}  // namespace propstest
