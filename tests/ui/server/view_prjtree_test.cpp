/*
 * Tests the project tree view, built from a snapshot of the fixture's project with two pumps and
 * one extension block added. Presses on block rows fire OnSelect with the ids of the selection,
 * presses on group rows fire nothing, and a double click does not expand a row. The menu options
 * rebuild the tree, and they are saved to and loaded from a registry key, where a second view
 * reads them back.
 */
#include "ui/server/view/prjtreeview.h"

#include <gtest/gtest.h>

#include <QAction>
#include <QTest>

#include "serverui_fixture.h"
#include "ui/pel/qtfixture.h"

namespace serveruitest {
namespace {

using peltest::U;
using serverui::TPrjTreeView;

class PrjTreeWindow : public ServerUiTest {
protected:
  void SetUp() override {
    peltest::App();
    ServerUiTest::SetUp();
    Add(1, "Pump1");
    Add(2, "Pump2");
    // The extension block is kept in ext for tests that need it.
    ext = Add<kolt_test::TTestExt>(3, "Ext", kolt_test::kExtBase, kolt_test::kExtSub);
  }
  // Looks for an exact text match at any depth, returning the first match or null when nothing
  // matches.
  QTreeWidgetItem* Item(TPrjTreeView& view, const std::string& text) {
    const auto found = view.TreeView->findItems(peltest::Q(text), Qt::MatchExactly | Qt::MatchRecursive);
    return found.isEmpty() ? nullptr : found.front();
  }
  // The centre of the item's row, in viewport coordinates, which is where QTest clicks go.
  QPoint At(TPrjTreeView& view, QTreeWidgetItem* item) {
    return view.TreeView->visualItemRect(item).center();
  }
  kolt_test::TTestExt* ext = nullptr;
};

TEST_F(PrjTreeWindow, PressesSelectBlocksAndDoubleClicksDoNotExpand) {
  TPrjTreeView view(serverui::TakeProjectSnapshot(prj));
  std::vector<std::vector<uint16_t>> fired;
  view.OnSelect = [&](const std::vector<uint16_t>& ids) { fired.push_back(ids); };
  view.resize(260, 240);
  view.show();
  view.SetGroupMode(1);
  EXPECT_TRUE(view.miGroupByType->isChecked());
  QTreeWidgetItem* k1 = Item(view, "K1");
  ASSERT_TRUE(k1);
  EXPECT_FALSE(k1->isExpanded());
  QTest::mouseDClick(view.TreeView->viewport(), Qt::LeftButton, {}, At(view, k1));
  EXPECT_FALSE(k1->isExpanded());
  k1->setExpanded(true);  // as its button does
  QTreeWidgetItem* a1 = Item(view, "A1");
  ASSERT_TRUE(a1);
  a1->setExpanded(true);
  // The first child of A1 is a group row holding two blocks.
  QTreeWidgetItem* group = a1->child(0);
  ASSERT_EQ(group->childCount(), 2);
  group->setExpanded(true);
  QTest::mouseClick(view.TreeView->viewport(), Qt::LeftButton, {}, At(view, group));
  EXPECT_TRUE(fired.empty());
  QTest::mouseClick(view.TreeView->viewport(), Qt::LeftButton, {}, At(view, Item(view, "Pump2")));
  // A plain click on Pump2 followed by a Ctrl click on Ext gives two firings, the second with both
  // ids.
  QTest::mouseClick(view.TreeView->viewport(), Qt::LeftButton, Qt::ControlModifier,
                    At(view, Item(view, "Ext")));
  ASSERT_EQ(fired.size(), 2u);
  EXPECT_EQ(fired[1].size(), 2u);
  peltest::SaveShot(view, "serverui_prjtree");
}

TEST_F(PrjTreeWindow, MenuOptionsRebuildAndAreStored) {
  TPrjTreeView view(serverui::TakeProjectSnapshot(prj));
  view.miAlphaSort->trigger();
  EXPECT_TRUE(view.Options().AlphaSort);
  QTreeWidgetItem* a1 = Item(view, "A1");
  ASSERT_TRUE(a1);
  // With alphabetical sorting "Ext" comes first. Switching the option off again puts "Pump1"
  // first.
  EXPECT_EQ(U(a1->child(0)->text(0)), "Ext");
  view.miAlphaSort->trigger();
  EXPECT_EQ(U(Item(view, "A1")->child(0)->text(0)), "Pump1");
  // The key sits under the profile "Цех" of the fixture's temporary registry.
  const std::string owner = "SOFTWARE\\Harnit\\Kest\\Цех\\kestgui7\\Collections";
  view.miGroupByCategory->trigger();
  view.SaveSettings(owner);
  TPrjTreeView other(serverui::TakeProjectSnapshot(prj));
  other.LoadSettings(owner);
  // Group mode 2 is the category grouping, and it puts "Проект" at the top.
  EXPECT_EQ(other.Options().GroupMode, 2);
  EXPECT_TRUE(other.miGroupByCategory->isChecked());
  EXPECT_EQ(U(other.TreeView->topLevelItem(0)->text(0)), "Проект");
}

}  // namespace
}  // namespace serveruitest
