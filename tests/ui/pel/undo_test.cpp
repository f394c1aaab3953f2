/*
 * Checks the grid's undo history for edits of the pair column: undo and redo restore the shown
 * text, a new edit cuts off the redo part, a cell changed behind the history throws EGridError and
 * clears it, changes in the object count clear it, and a hidden column still undoes.
 */
#include <gtest/gtest.h>

#include "gridfixture.h"

using namespace pel;
using namespace peltest;

namespace {

struct UndoTest : GridFixture {
  void SetUp() override {
    GridFixture::SetUp();
    Col(cPair).OnSetEditValue = [this](int obj, const TCellData& d) {
      rows[obj].pairNull = d.IsNull;
      rows[obj].pair = d.Value;
    };
    Col(cPair).EditErrorsToCaller = true;
    Load({R("a", 1), R("b", 2)});
  }
  // An edit as the editable grid records it: the texts read back before and after.
  void Edit(int obj, const std::string& typed) {
    TColumnData& c = Col(cPair);
    const std::string before = c.GetCellText(obj);
    c.SetEditText(obj, typed);
    const std::string after = c.GetCellText(obj);
    // Only a change in the read-back text is recorded, with the text after the edit passed before
    // the text it replaces.
    if (after != before) grid.Undo().Add(0, obj, after, before, &c);
  }
};

}  // namespace

TEST_F(UndoTest, TypedTextThatShowsOtherwiseUndoes) {
  Edit(0, "9.7");
  // The typed 9.7 reads back as 9.07, and undo and redo restore read-back texts, not the typed
  // one.
  EXPECT_EQ(Col(cPair).GetCellText(0), "9.07");
  ASSERT_TRUE(grid.Undo().CanUndo());
  grid.Undo().Undo();
  EXPECT_EQ(Col(cPair).GetCellText(0), "");
  grid.Undo().Redo();
  EXPECT_EQ(Col(cPair).GetCellText(0), "9.07");
}

TEST_F(UndoTest, NewEditDropsTheRedoPart) {
  Edit(0, "1");
  Edit(0, "2");
  Edit(0, "3");
  grid.Undo().Undo();
  grid.Undo().Undo();
  // After two undos a new edit replaces both redoable entries, leaving two.
  Edit(1, "4");
  EXPECT_EQ(grid.Undo().Count(), 2);
  EXPECT_FALSE(grid.Undo().CanRedo());
  Edit(1, "4");  // no change, no entry
  EXPECT_EQ(grid.Undo().Count(), 2);
}

TEST_F(UndoTest, StaleCellGivesAnErrorAndClearsTheHistory) {
  Edit(0, "5");
  rows[0].pair = 6 | 0xFFFF0000u;  // a live value changed underneath
  // The cell no longer shows what the record expects, so Undo throws, drops the history and leaves
  // the live value.
  EXPECT_THROW(grid.Undo().Undo(), EGridError);
  EXPECT_FALSE(grid.Undo().CanUndo());
  EXPECT_EQ(Col(cPair).GetCellText(0), "6");
}

TEST_F(UndoTest, ObjectCountChangesClearTheHistory) {
  Edit(0, "5");
  rows.push_back(R("c", 3));
  grid.AppendItems(1);
  EXPECT_FALSE(grid.Undo().CanUndo());
  Edit(0, "7");
  grid.SetItemCount(3);
  EXPECT_FALSE(grid.Undo().CanUndo());
}

TEST_F(UndoTest, HiddenColumnStillUndoes) {
  Edit(1, "8.1");
  Col(cPair).SetVisible(false);
  // Undo works on the hidden column and makes object 1 current.
  grid.Undo().Undo();
  EXPECT_TRUE(rows[1].pairNull);
  EXPECT_EQ(grid.GetCurrentObjIndex(), 1);
}
