/*
 * Tests the project tree shown in the editor. TakeProjectSnapshot copies the project and releases
 * the project lock, and BuildProjectTree turns that copy into TreeNodes under TreeOptions. The
 * options are alphabetic sort, grouping by block type or by category, subordinate aggregates and
 * comments in place of names. SelectedBlocks maps chosen nodes to block GlobalIds, and TreeOptions
 * are saved to and loaded from the hive. Dump renders a tree as indented text, so each test
 * compares one string.
 */
#include "ui/server/prjtree.h"

#include <gtest/gtest.h>

#include "kolt/block/qvfbutil.h"
#include "kolt/project/project_lock.h"
#include "serverui_fixture.h"

namespace serveruitest {
namespace {

using serverui::TreeNode;
using serverui::TreeOptions;

// One node a line, two spaces a level, groups in brackets.
std::string Dump(const TreeNode& n, int depth = 0) {
  // Two spaces per depth; a group's text is bracketed so it can't be taken for a block of the same
  // name.
  std::string line(size_t(depth) * 2, ' ');
  line += n.Group ? "[" + n.Text + "]" : n.Text;
  line += "\n";
  for (const auto& c : n.Children) line += Dump(*c, depth + 1);
  return line;
}

class PrjTree : public ServerUiTest {
protected:
  // Pump2, Ext and pump1 sit at positions 1, 3 and 5 of A1. Sub holds block S1 and gets A1 as its
  // parent, and Other has no blocks. pump1's lower-case name tests how sorting treats case.
  void SetUp() override {
    ServerUiTest::SetUp();
    pump2 = Add(1, "Pump2");
    pump2->Comment = "Насос 2";
    ext = Add<kolt_test::TTestExt>(3, "Ext", kolt_test::kExtBase, kolt_test::kExtSub);  // position 2 empty
    pump1 = Add(5, "pump1");
    sub = build.Agr(dev, 2, "Sub", 2);
    build.Block<kolt_test::TTestFB>(dev, 2, 1, "S1", kolt_test::kTestSub);
    sub->SetParent(agr->GlobalId);
    other = build.Agr(dev, 3, "Other", 1);
  }
  std::string Tree(const TreeOptions& o) {
    return Dump(*serverui::BuildProjectTree(serverui::TakeProjectSnapshot(prj), o));
  }

  kolt_test::TTestFB *pump1 = nullptr, *pump2 = nullptr;
  kolt_test::TTestExt* ext = nullptr;
  TAgr *sub = nullptr, *other = nullptr;
};

TEST_F(PrjTree, ProjectOrderSkipsEmptyPositions) {
  // Blocks follow their positions, and without ViewSubAgrs Sub stays beside A1 even though its
  // parent is A1.
  EXPECT_EQ(Tree({}),
            "Проект\n"
            "  K1\n"
            "    A1\n"
            "      Pump2\n"
            "      Ext\n"
            "      pump1\n"
            "    Sub\n"
            "      S1\n"
            "    Other\n");
}

TEST_F(PrjTree, AlphaSortAtEveryLevelAndOffAgain) {
  TreeOptions o;
  o.AlphaSort = true;
  // Sorting ignores case, putting pump1 before Pump2, and reorders aggregates too: Other before
  // Sub.
  EXPECT_EQ(Tree(o),
            "Проект\n"
            "  K1\n"
            "    A1\n"
            "      Ext\n"
            "      pump1\n"
            "      Pump2\n"
            "    Other\n"
            "    Sub\n"
            "      S1\n");
  o.AlphaSort = false;
  // Turning the sort off gives the project order again.
  EXPECT_EQ(Tree(o), Tree({}));
}

TEST_F(PrjTree, ByTypeShowsASingleBlockTypeDirectly) {
  TreeOptions o;
  o.GroupMode = 1;
  const std::string testType = FBTypeNameOf(pump1);
  // Pump2 and pump1 share a type and go under a group named by it. Ext, the only block of its
  // type, stays directly under A1, after the group, and S1 stays directly under Sub.
  EXPECT_EQ(Tree(o),
            "Проект\n"
            "  K1\n"
            "    A1\n"
            "      [" +
                testType +
                "]\n"
                "        Pump2\n"
                "        pump1\n"
                "      Ext\n"
                "    Sub\n"
                "      S1\n"
                "    Other\n");
}

TEST_F(PrjTree, ByCategoryKeepsEmptyNamesAndFirstAppearance) {
  // Categories index agr->Groups: 2 gives "Насосы", and 1 gives an empty name that still forms a
  // group. Groups appear in block order, not category order. Sub has no group names, so S1 falls
  // under the catch-all group.
  agr->Groups = {"Прочие", "", "Насосы"};
  pump2->Category = 2;
  ext->Category = 1;
  pump1->Category = 2;
  TreeOptions o;
  o.GroupMode = 2;
  EXPECT_EQ(Tree(o),
            "Проект\n"
            "  K1\n"
            "    A1\n"
            "      [Насосы]\n"
            "        Pump2\n"
            "        pump1\n"
            "      []\n"
            "        Ext\n"
            "    Sub\n"
            "      [<Остальные ФБ>]\n"
            "        S1\n"
            "    Other\n");
}

TEST_F(PrjTree, SubordinateAggregatesUnderTheirMasters) {
  agr->Children.push_back(999);  // a child that does not resolve: left out as the check reports it
  other->MasterAgr = 0;          // no master: stays under its controller
  TreeOptions o;
  // Sub moves under A1 ahead of A1's blocks. With ViewComment, Pump2 shows its comment, and blocks
  // without one keep their names.
  o.ViewSubAgrs = true;
  o.ViewComment = true;
  EXPECT_EQ(Tree(o),
            "Проект\n"
            "  K1\n"
            "    A1\n"
            "      Sub\n"
            "        S1\n"
            "      Насос 2\n"
            "      Ext\n"
            "      pump1\n"
            "    Other\n");
}

TEST_F(PrjTree, SelectionTakesBlocksOnly) {
  TreeOptions o;
  o.GroupMode = 1;
  const auto tree = serverui::BuildProjectTree(serverui::TakeProjectSnapshot(prj), o);
  const TreeNode* a1 = tree->Children[0]->Children[0].get();
  const TreeNode* group = a1->Children[0].get();
  ASSERT_TRUE(group->Group);
  // A group node and the root give no blocks. Otherwise ids come in selection order, and the group
  // in the list is skipped.
  EXPECT_TRUE(serverui::SelectedBlocks({group, tree.get()}).empty());
  EXPECT_EQ(serverui::SelectedBlocks({group->Children[1].get(), a1->Children[1].get(), group}),
            (std::vector<uint16_t>{pump1->GlobalId, ext->GlobalId}));
}

TEST_F(PrjTree, TheSnapshotReleasesTheLock) {
  serverui::TakeProjectSnapshot(prj);
  EXPECT_FALSE(kolt::ProjectLockHeld());
}

TEST_F(PrjTree, OptionsInTheHive) {
  const std::string owner = "SOFTWARE\\Harnit\\Kest\\Цех\\kestgui7\\Collections";
  TreeOptions o;
  o.AlphaSort = true;
  o.ViewSubAgrs = true;
  o.GroupMode = 2;
  // The options are saved under the owner's PrjTreeView subkey.
  o.Save(owner);
  EXPECT_TRUE(testsupport::ExpectGoldenFile(
      std::filesystem::path(KEST_TEST_DATA) / "serverui" / "tree_options.reg", HiveText()));
  TreeOptions back;
  back.Load(owner);
  EXPECT_TRUE(back.AlphaSort);
  EXPECT_FALSE(back.ViewComment);
  EXPECT_TRUE(back.ViewSubAgrs);
  EXPECT_EQ(back.GroupMode, 2);
  // A boolean stored as a number reads too; a mode out of range reads as none.
  const auto key = platform::RegistryKey::Create(platform::Hive::CurrentUser, owner + "\\PrjTreeView");
  key.WriteDword("ViewComment", 1);
  // A DWORD 1 reads as true, and a GroupMode of 7, outside the modes tested above, reads as 0.
  key.WriteDword("GroupMode", 7);
  back.Load(owner);
  EXPECT_TRUE(back.ViewComment);
  EXPECT_EQ(back.GroupMode, 0);
}

}  // namespace
}  // namespace serveruitest
