// An aggregate's categories: the renumbering of the blocks' category bytes, the category list editor
// with its refusals, the library list, the picker's grouping by category, and the aggregate's pages on
// the offscreen platform (grabbed to PNGs to be looked at).
#include <gtest/gtest.h>

#include <QListWidget>
#include <QPushButton>

#include "propsfixture.h"
#include "ui/pel/qtfixture.h"
#include "ui/pel/tablistgrid.h"
#include "ui/props/categories.h"
#include "ui/props/reftree.h"
#include "ui/props/view/qvagrprop.h"
#include "vante/inistore.h"

namespace propstest {
namespace {

using props::CategoryEditor;

// Five blocks B1 to B5 are added per test; Set replaces the aggregate's category list and each
// block's byte, with blocks past the given bytes set to 0, and Cats reads the bytes back as ints.
class Categories : public PropsProject {
protected:
  Categories() { peltest::App(); }
  void SetUp() override {
    PropsProject::SetUp();
    for (int p = 1; p <= 5; ++p) blocks.push_back(AddBlock(p, ("B" + std::to_string(p)).c_str()));
  }
  void TearDown() override {
    // Tests point DetailFB at the aggregate; clearing it keeps it from outliving the project torn
    // down next.
    kolt::DetailFB = nullptr;
    PropsProject::TearDown();
  }
  // The list and the blocks' bytes.
  void Set(std::vector<std::string> list, std::vector<uint8_t> cats) {
    agr->Groups = std::move(list);
    for (size_t i = 0; i < blocks.size(); ++i) blocks[i]->Category = i < cats.size() ? cats[i] : 0;
  }
  std::vector<int> Cats() const {
    std::vector<int> out;
    for (const TFB* fb : blocks) out.push_back(fb->Category);
    return out;
  }
  std::vector<TFB*> blocks;
};

TEST_F(Categories, RenumberingFollowsInsertAndDelete) {
  // Insert at 3: bytes below 3 stay, bytes at or above move up one; 255 is out of any list and
  // stays.
  EXPECT_EQ(props::CategoryAfterInsert(2, 3), 2);
  EXPECT_EQ(props::CategoryAfterInsert(3, 3), 4);
  EXPECT_EQ(props::CategoryAfterInsert(255, 3), 255);  // a byte beyond any list stays put
  // Delete of 2: byte 2 falls back to 0, bytes above drop by one, bytes below stay.
  EXPECT_EQ(props::CategoryAfterDelete(2, 2), 0);
  EXPECT_EQ(props::CategoryAfterDelete(3, 2), 2);
  EXPECT_EQ(props::CategoryAfterDelete(1, 2), 1);

  struct Case {
    const char* what;
    std::vector<std::string> list;
    std::vector<uint8_t> before;
    int selected;
    std::function<void(CategoryEditor&, LockCheckingUi&)> act;
    std::vector<std::string> listAfter;
    std::vector<int> after;
    int selectedAfter;
  };
  const std::vector<std::string> five = {"a", "b", "c", "d", "e"};
  const Case cases[] = {
      {"add after entry 2",
       five,
       {0, 1, 2, 3, 4},
       2,
       [](CategoryEditor& e, LockCheckingUi& u) {
         // Selected entry 2 puts the new name at 3, so bytes 3 and 4 become 4 and 5 and the
         // selection moves to the new entry.
         u.textAnswers.push_back("X");
         e.Add();
       },
       {"a", "b", "c", "X", "d", "e"},
       {0, 1, 2, 4, 5},
       3},
      {"add without a selection goes first",
       {"a", "b"},
       {0, 1},
       -1,
       [](CategoryEditor& e, LockCheckingUi& u) {
         // With nothing selected the name goes to index 0 and every byte shifts, padded zeros
         // included: {0,1,0,0,0} becomes {1,2,1,1,1}.
         u.textAnswers.push_back("X");
         e.Add();
       },
       {"X", "a", "b"},
       {1, 2, 1, 1, 1},
       0},
      {"delete entry 2",
       {"a", "b", "c", "d"},
       {0, 2, 3},
       2,
       [](CategoryEditor& e, LockCheckingUi&) { e.Delete(); },
       {"a", "b", "d"},
       {0, 0, 2},
       1},
      {"edit renames in place",
       {"a", "b"},
       {1},
       1,
       [](CategoryEditor& e, LockCheckingUi& u) {
         u.textAnswers.push_back("Приводы");
         e.Edit();
       },
       {"a", "Приводы"},
       {1},
       1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    Set(c.list, c.before);
    CategoryEditor e(ui, agr);
    e.Select(c.selected);
    c.act(e, ui);
    EXPECT_EQ(e.Items(), c.listAfter);
    EXPECT_EQ(agr->Groups, c.listAfter);
    std::vector<int> expected = c.after;
    // Pads with zeros to match Set, which zeroes blocks past the given bytes.
    expected.resize(blocks.size(), 0);
    EXPECT_EQ(Cats(), expected);
    EXPECT_EQ(e.Selected(), c.selectedAfter);
  }
}

// Every case must leave the list, the aggregate's Groups and the bytes untouched; refusals with a
// message warn instead of beeping, the rest beep once.
TEST_F(Categories, RefusalsLeaveEverythingAsItWas) {
  struct Case {
    const char* what;
    std::vector<std::string> list;
    int selected;
    std::function<void(CategoryEditor&, LockCheckingUi&)> act;
    int beeps;
  };
  const Case cases[] = {
      {"the only category",
       {"a"},
       0,
       [](CategoryEditor& e, LockCheckingUi& u) {
         u.Expect(pel::MsgKind::Warning, "Единственную категорию удалять нельзя.");
         e.Delete();
       },
       0},
      {"the first category", {"a", "b", "c"}, 0, [](CategoryEditor& e, LockCheckingUi&) { e.Delete(); }, 1},
      {"delete without a selection",
       {"a", "b", "c"},
       -1,
       [](CategoryEditor& e, LockCheckingUi&) { e.Delete(); },
       1},
      {"255 entries", std::vector<std::string>(255, "k"), 3,
       [](CategoryEditor& e, LockCheckingUi& u) {
         // With 255 entries the warning comes before any name is asked for, so no prompt is
         // recorded.
         u.Expect(pel::MsgKind::Warning, "Больше 255 категорий добавлять нельзя.");
         e.Add();
       },
       0},
      {"add an empty name",
       {"a", "b"},
       1,
       [](CategoryEditor& e, LockCheckingUi& u) {
         u.textAnswers.push_back("");
         e.Add();
       },
       1},
      {"edit cancelled",
       {"a", "b"},
       1,
       [](CategoryEditor& e, LockCheckingUi& u) {
         // nullopt stands for a cancelled prompt, which changes nothing and does not beep, unlike
         // an empty name.
         u.textAnswers.push_back(std::nullopt);
         e.Edit();
       },
       0},
      {"edit to an empty name",
       {"a", "b"},
       1,
       [](CategoryEditor& e, LockCheckingUi& u) {
         u.textAnswers.push_back("");
         e.Edit();
       },
       1},
      {"edit without a selection", {"a", "b"}, -1, [](CategoryEditor& e, LockCheckingUi&) { e.Edit(); }, 1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    Set(c.list, {0, 1, 1, 0, 1});
    const std::vector<int> before = Cats();
    CategoryEditor e(ui, agr);
    e.Select(c.selected);
    const int beeps = ui.beeps;
    c.act(e, ui);
    EXPECT_EQ(ui.beeps - beeps, c.beeps);
    EXPECT_EQ(e.Items(), c.list);
    EXPECT_EQ(agr->Groups, c.list);
    EXPECT_EQ(Cats(), before);
  }
  // Only the empty add and the two edit cases got as far as a prompt, in this order.
  EXPECT_EQ(ui.textCaptions,
            (std::vector<std::string>{"Добавить категорию", "Изменить категорию", "Изменить категорию"}));
}

TEST_F(Categories, LibrariesAreRemovedFromTheHighestIndexDown) {
  TAgr* a = agr;
  a->Libraries = {"L0.qvl", "L1.qvl", "L2.qvl", "L3.qvl"};
  // Index 1 appears twice but goes once; removing from the highest index down keeps lower indices
  // pointing at their entries, leaving L0 and L2.
  props::DeleteLibraries(a, {1, 3, 1});
  EXPECT_EQ(a->Libraries, (std::vector<std::string>{"L0.qvl", "L2.qvl"}));
}

TEST_F(Categories, ThePickerGroupsBlocksByTheirCategory) {
  // Bytes {0,1,0,1,1} put B1 and B3 under entry 0 and B2, B4, B5 under entry 1.
  Set({"<Остальные ФБ>", "Приводы"}, {0, 1, 0, 1, 1});
  props::TRefTree tree;
  tree.Setup(props::AnyFieldsRef);
  tree.Grouping = props::PickGrouping::ByCategory;
  tree.Build();
  const props::TPickNode* a1 = tree.NodeOf(agr->GlobalId);
  ASSERT_NE(a1, nullptr);
  std::map<std::string, std::vector<std::string>> groups;
  for (const auto& g : a1->Children)
    if (g->Kind == props::PickNodeKind::Group)
      for (const auto& b : g->Children) groups[g->Text].push_back(b->Text);
  EXPECT_EQ(groups["<Остальные ФБ>"], (std::vector<std::string>{"B1", "B3"}));
  EXPECT_EQ(groups["Приводы"], (std::vector<std::string>{"B2", "B4", "B5"}));
}

TEST_F(Categories, ThePagesOverTheAggregate) {
  Set({"<Остальные ФБ>", "Приводы", "Задвижки"}, {0, 1, 2, 1, 0});
  // The forms below are given only ui; they show this aggregate once DetailFB points to it.
  kolt::DetailFB = agr;
  props::TAgrForm page(ui);
  ASSERT_EQ(page.lbCats->count(), 3);
  EXPECT_EQ(page.lbCats->currentRow(), 2);  // the last entry
  ui.textAnswers.push_back("Насосы");
  // The new name goes after the selected last entry, so it is appended and no byte moves.
  page.btnAddClick();
  EXPECT_EQ(page.lbCats->count(), 4);
  EXPECT_EQ(page.lbCats->currentItem()->text().toStdString(), "Насосы");
  EXPECT_EQ(agr->Groups.back(), "Насосы");
  page.lbCats->setCurrentRow(1);
  // Deleting entry 1 turns its blocks' bytes 1 into 0 and byte 2 into 1.
  page.btnDelClick();
  EXPECT_EQ(Cats(), (std::vector<int>{0, 0, 1, 0, 0}));
  page.resize(360, 220);
  page.show();
  peltest::SaveShot(page, "agr_categories");

  // The table gives each block its category by index.
  props::TCatTableForm table(ui);
  pel::TTabListGrid& g = table.Grid();
  ASSERT_EQ(g.ItemCount(), 5);
  // After the delete the list is {<Остальные ФБ>, Задвижки, Насосы}; block 2 holds byte 1, hence
  // Задвижки, and naming Насосы sets block 0's byte to 2.
  EXPECT_EQ(g.Columns()[2].GetCellText(2), "Задвижки");
  EXPECT_TRUE(g.Columns()[2].SetEditText(0, "Насосы"));
  EXPECT_EQ(blocks[0]->Category, 2);
  table.show();
  peltest::SaveShot(table, "cat_table");
}

TEST_F(Categories, TheCategoryTableKeepsItsPlacement) {
  kolt::DetailFB = agr;
  {
    // The size set here is stored when the form is destroyed at the block's end; the next form
    // reads it back from the user store.
    props::TCatTableForm table(ui);
    table.resize(517, 303);
  }
  props::TCatTableForm again(ui);
  EXPECT_EQ(again.size(), QSize(517, 303));
  const auto store = vante::OpenUserRegistryStore("Software\\Harnit\\QV\\QVPrj");
  EXPECT_EQ(store->ReadInteger("CatTableForm", "Width", 0), 517);
}

TEST_F(Categories, TheLibraryListDeletesAfterTheQuestion) {
  agr->Libraries = {"Насосы.qvl", "Задвижки.qvl", "Мельница.qvl"};
  props::TLibrsForm form(ui, agr);
  form.show();
  pel::TTabListGrid& g = form.Grid();
  ASSERT_EQ(g.ItemCount(), 3);
  // The first data column of the second data row, which is the second library.
  g.MoveToCell(g.FixedColCount(), g.FixedRows() + 1);
  // Cancelling the question keeps all three libraries; confirming removes the current one.
  ui.Expect(pel::MsgKind::Confirmation, "Удалить текущую строку?", pel::mbCancel);
  g.DeleteRows();
  EXPECT_EQ(agr->Libraries.size(), 3u);
  ui.Expect(pel::MsgKind::Confirmation, "Удалить текущую строку?", pel::mbOk);
  g.DeleteRows();
  EXPECT_EQ(agr->Libraries, (std::vector<std::string>{"Насосы.qvl", "Мельница.qvl"}));
  EXPECT_EQ(g.ItemCount(), 2);
  peltest::SaveShot(form, "librs_form");
}

}  // namespace
}  // namespace propstest
