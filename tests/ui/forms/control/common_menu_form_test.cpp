// The common menu's item editor: added items' names, refused texts, rows moved together, deletion by
// position and the limit of the stored joined text.
#include <QAction>

#include "blocks/control/common_menu.h"
#include "ui/forms/control/common_menu_form.h"
#include "ui/forms/control/control2_fixture.h"
#include "ui/pel/qtfixture.h"
#include "ui/pel/tablistgrid.h"

namespace propstest {
namespace {

using forms::TFormCommonMenuProp;
using Items = std::vector<std::string>;

// Each test gets a common menu block "Menu" at position 3 of A1 as the detail block.
class CommonMenuForm : public ControlForms2 {
protected:
  void SetUp() override {
    ControlForms2::SetUp();
    menu = AddCtl<blocks::TFBCommonMenu>(3, "Menu", kolt::catOperatorUi, blocks::kCommonMenuSub);
    Detail(menu);
  }
  // Old marks are cleared first, so after the call only the listed row indices are marked.
  void Mark(TFormCommonMenuProp& f, std::initializer_list<int> rows) {
    f.ItemsGrid().ClearMarks();
    for (const int r : rows) f.ItemsGrid().Marks().Add(r, 0, 0);
  }
  blocks::TFBCommonMenu* menu = nullptr;
};

// New items are named "Пункт - n" from the row's number. The status line shows the items joined
// with ';', the same text the block reports as JoinedItems.
TEST_F(CommonMenuForm, AddedItemsAreNumberedAndTheStatusShowsTheJoinedItems) {
  TFormCommonMenuProp form(ui);
  form.ItemsGrid().AddRow();
  form.ItemsGrid().AddRow();
  EXPECT_EQ(menu->ItemList(), (Items{"Пункт - 1", "Пункт - 2"}));
  EXPECT_EQ(form.StatusText(), "Пункт - 1;Пункт - 2");
  // SetCellText returns true when the edit is accepted and written into the block; the status line
  // follows at once.
  EXPECT_TRUE(form.SetCellText(1, "Стоп"));
  EXPECT_EQ(menu->JoinedItems(), "Пункт - 1;Стоп");
  EXPECT_EQ(form.StatusText(), "Пункт - 1;Стоп");
  form.show();
  Pump();
  peltest::SaveShot(form, "control_common_menu_form");
}

// Each refused text shows its own error and leaves the one item unchanged. ';' is refused because
// it separates the items in the joined text. Spaces alone count as empty, just like "".
TEST_F(CommonMenuForm, SemicolonsAndBlankTextsAreRefused) {
  menu->SetItems({"Пуск"});
  TFormCommonMenuProp form(ui);
  const std::pair<const char*, const char*> cases[] = {
      {"a;b", "Строка не должна содержать символ \\\";\\\"."},
      {"   ", "Строка не должна быть пустой."},
      {"", "Строка не должна быть пустой."},
  };
  for (const auto& [text, message] : cases) {
    ui.Expect(pel::MsgKind::Error, message);
    EXPECT_FALSE(form.SetCellText(0, text)) << text;
    EXPECT_EQ(menu->ItemList(), Items{"Пуск"}) << text;
  }
  // The script is empty only if every queued message was actually shown.
  EXPECT_TRUE(ui.script.empty());
}

// Rows 1 and 2 (B, C) move up past A as one block, and their marks move with them to rows 0 and 1.
// A second move up is refused because the first marked row is already at the top.
TEST_F(CommonMenuForm, MarkedRowsMoveTogetherAndStayMarked) {
  menu->SetItems({"A", "B", "C", "D"});
  TFormCommonMenuProp form(ui);
  Mark(form, {1, 2});
  form.MoveUpAction()->trigger();
  EXPECT_EQ(menu->ItemList(), (Items{"B", "C", "A", "D"}));
  EXPECT_TRUE(form.ItemsGrid().Marks().IsObjectMarked(0));
  EXPECT_TRUE(form.ItemsGrid().Marks().IsObjectMarked(1));
  form.MoveUpAction()->trigger();
  EXPECT_EQ(menu->ItemList(), (Items{"B", "C", "A", "D"})) << "the first marked row is the first";
  // With B (row 0) and A (row 2) marked, each moves down one place: B passes C and A passes D,
  // giving C B D A. A further move down is refused because A is last.
  Mark(form, {0, 2});
  form.MoveDownAction()->trigger();
  EXPECT_EQ(menu->ItemList(), (Items{"C", "B", "D", "A"}));
  form.MoveDownAction()->trigger();
  EXPECT_EQ(menu->ItemList(), (Items{"C", "B", "D", "A"})) << "the last marked row is the last";
  // A single marked row moves alone: B at row 1 passes D.
  Mark(form, {1});
  form.MoveDownAction()->trigger();
  EXPECT_EQ(menu->ItemList(), (Items{"C", "D", "B", "A"}));
}

// The first item's text equals the marker string the test is named for. Deleting the marked row 1
// removes only "B", because rows are deleted by position and not by text.
TEST_F(CommonMenuForm, DeletingGoesByPositionSoAnItemNamedLikeTheMarkSurvives) {
  menu->SetItems({"<<<--DELETE-->>>", "B", "C"});
  TFormCommonMenuProp form(ui);
  Mark(form, {1});
  ui.Expect(pel::MsgKind::Confirmation, "Удалить маркированную строку?", pel::mbOk);
  form.ItemsGrid().DeleteRows();
  EXPECT_EQ(menu->ItemList(), (Items{"<<<--DELETE-->>>", "C"}));
  EXPECT_EQ(form.ItemsGrid().ItemCount(), 2);
  EXPECT_EQ(form.StatusText(), "<<<--DELETE-->>>;C");
}

// The stored joined text may be at most 256 characters, counted in characters and not bytes.
// Adding any item (its text plus a ';') to the 249 characters would pass the limit, so AddRow is
// refused with the error.
TEST_F(CommonMenuForm, AChangeThatMakesTheJoinedTextLongerThan256IsRefused) {
  // 25 items of 9 characters and their 24 separators: 249 characters.
  Items items(25, "Пункт 123");
  menu->SetItems(items);
  TFormCommonMenuProp form(ui);
  ui.Expect(pel::MsgKind::Error, forms::kMenuItemsTooLongText);
  form.ItemsGrid().AddRow();
  EXPECT_EQ(menu->ItemList().size(), 25u);
  // Growing the first item from 9 to 13 characters gives 253. A 17-character text would give 257
  // and is refused, and the item keeps its last accepted text. A 16-character text gives exactly
  // 256, so the limit itself is allowed.
  EXPECT_TRUE(form.SetCellText(0, "Пункт 1234567")) << "253 characters";
  ui.Expect(pel::MsgKind::Error, forms::kMenuItemsTooLongText);
  EXPECT_FALSE(form.SetCellText(0, "Пункт 12345678901")) << "257 characters";
  EXPECT_EQ(menu->ItemList()[0], "Пункт 1234567");
  EXPECT_TRUE(form.SetCellText(0, "Пункт 1234567890")) << "256 characters";
  EXPECT_TRUE(ui.script.empty());
}

// With no detail block, the form edits a list of its own, and the block's list stays empty.
TEST_F(CommonMenuForm, WithoutABlockTheFormKeepsAListOfItsOwn) {
  kolt::DetailFB = nullptr;
  TFormCommonMenuProp form(ui);
  form.ItemsGrid().AddRow();
  EXPECT_EQ(form.Items().Joined(), "Пункт - 1");
  EXPECT_TRUE(menu->ItemList().empty());
}

}  // namespace
}  // namespace propstest
