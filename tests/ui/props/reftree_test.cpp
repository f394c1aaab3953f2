/*
 * Tests TRefTree, the tree in which a reference target is picked. It is set up from a TRefInfo,
 * given a grouping, and built into nodes for devices, aggregates and blocks; fields and values
 * appear only when Expand is called on a node. Dump renders a subtree as indented text so that
 * whole shapes can be compared at once. The Picker fixture adds cell blocks, a RefFB, two discrete
 * boards and an element block whose references lead to a board channel and to a block field, and
 * it registers groups so that input-kind filters can find them. PickRefWith turns the path the
 * user accepts back into a packed reference.
 */
#include "ui/props/reftree.h"

#include <gtest/gtest.h>

#include "propsfixture.h"
#include "ui/props/qvgridenum.h"

namespace propstest {
namespace {

using props::PickGrouping;
using props::PickNodeKind;
using props::TPickNode;
using props::TRefTree;

// The subtree as text, one node a line: "[group]", ".field", "!value", objects by name; "+" marks a node
// that gets its children when expanded.
std::string Dump(const TPickNode* n, int depth = 0) {
  // Each level of depth indents by two spaces.
  std::string line(size_t(depth) * 2, ' ');
  switch (n->Kind) {
    case PickNodeKind::Group: line += "[" + n->Text + "]"; break;
    case PickNodeKind::Field: line += "." + n->Text; break;
    case PickNodeKind::Item: line += "!" + n->Text; break;
    case PickNodeKind::Object: line += n->Text; break;
  }
  // The " +" mark appears only while an expandable node has no children, so it goes away once
  // Expand has filled the node.
  if (n->Expandable && n->Children.empty()) line += " +";
  line += "\n";
  for (const auto& c : n->Children) line += Dump(c.get(), depth + 1);
  return line;
}

class Picker : public PropsProject {
protected:
  void SetUp() override {
    PropsProject::SetUp();
    b1 = AddBlock(1, "B1");
    b2 = AddBlock(2, "B2");
    r1 = AddBlock<TRefFB>(3, "R1");
    di = AddBoard(4, "DI1", ioDiscreteIn, 3);
    dout = AddBoard(5, "DO1", ioDiscreteOut, 2);
    elem = AddBlock<TElemFB>(6, "E");
    elem->Ref(1) = RefTo(di, 254);  // E1 stands for input channel 2
    elem->Ref(2) = RefTo(r1, 1);    // E2 for a block's field
    // Discrete inputs are group 14; the element blocks belong to it too.
    RegisterFBGroup(catIoBoard, ioDiscreteIn, 14);
    RegisterFBGroup(catIoBoard, ioDiscreteOut, 13);
    // The discrete outputs get group 13, so a filter on group 14 leaves DO1 out.
    RegisterFBGroup(catData, kElemSub, 14);
  }
  // Build reads the grouping that is set here after Setup.
  void Build(const TRefInfo& info, PickGrouping grouping = PickGrouping::None) {
    tree.Setup(info);
    tree.Grouping = grouping;
    tree.Build();
  }
  // NodeOf finds a node by the block's GlobalId. Child looks only at direct children and returns
  // nullptr when no text matches.
  TPickNode* Node(const TFB* fb) { return tree.NodeOf(fb->GlobalId); }
  std::string DumpOf(const TFB* fb) { return Dump(Node(fb)); }
  TPickNode* Child(TPickNode* n, const std::string& text) {
    for (auto& c : n->Children)
      if (c->Text == text) return c.get();
    return nullptr;
  }

  TRefTree tree;
  TCellFB *b1 = nullptr, *b2 = nullptr;
  TRefFB* r1 = nullptr;
  TFBIOBool *di = nullptr, *dout = nullptr;
  TElemFB* elem = nullptr;
};

// A plain kind shows only its kind name. A named reference with passing flags shows "name (kind)
// <RW>" and makes the compatibility switch visible. The preset IOBoardsRef and AnyFieldsRef
// references show their own captions without the switch.
TEST_F(Picker, CaptionsAndFilters) {
  struct Case {
    TRefInfo info;
    std::string caption;
    bool compat;
  };
  const Case cases[] = {
      {{6, "", "", 0, 0, 0, nullptr}, "Логические", false},
      {{6, "", "Вход", 0, 0, 7, nullptr}, "Вход (Логические) <RW>", true},
      {{3, "", "", 0, 0, 0, nullptr}, "Дискретные выходы", true},
      {props::IOBoardsRef, "Платы УСО (ФБ типа 9.*)", false},
      {props::AnyFieldsRef, "Любые поля (Любые поля)", false},
  };
  for (const Case& c : cases) {
    tree.Setup(c.info);
    EXPECT_EQ(tree.Caption(), c.caption);
    EXPECT_EQ(tree.CompatVisible(), c.compat) << c.caption;
  }
  // Kind 2 filters by block group, here group 14, which holds the discrete inputs and the element
  // blocks.
  tree.Setup({2, "", "", 0, 0, 0, nullptr});
  EXPECT_EQ(tree.FilterCategory(), catGroup);
  EXPECT_EQ(tree.FilterType(), 14);
}

TEST_F(Picker, ControllersAggregatesAndBlocks) {
  TAgr* sub = build.Agr(dev, 2, "Sub", 2);
  sub->SetParent(agr->GlobalId);
  TAgr* free = build.Agr(dev, 3, "Free", 2);
  // With MasterAgr cleared the aggregate has no parent, and it is listed as a root ahead of K1.
  free->MasterAgr = 0;  // placed under no master: a root of its own
  Build(props::AnyFBRef);
  ASSERT_EQ(tree.Roots().size(), 2u);
  EXPECT_EQ(tree.Roots()[0]->Text, "Free");
  EXPECT_EQ(tree.Roots()[1]->Text, "K1");
  // A subordinate aggregate comes before the blocks, which then go under "<ФБ>".
  EXPECT_EQ(DumpOf(agr),
            "A1\n"
            "  Sub\n"
            "  [<ФБ>]\n"
            "    B1\n"
            "    B2\n"
            "    R1\n"
            "    DI1\n"
            "    DO1\n"
            "    E\n");
  // AggregatesRef leaves out the blocks, so only aggregates can be chosen and the device node is
  // not a valid choice.
  Build(props::AggregatesRef);  // no blocks at all
  EXPECT_EQ(DumpOf(agr), "A1\n  Sub\n");
  EXPECT_TRUE(tree.IsValidChoice(Node(sub)));
  EXPECT_FALSE(tree.IsValidChoice(Node(dev)));
}

// Only DI1 and E belong to group 14, so DO1 and the cell blocks are left out, and both nodes wait
// to be expanded. DI1 gives one field per channel (3). E gives only E1, because E2 leads to a
// block field and not to an input channel.
TEST_F(Picker, InputKindsShowChannelsAndTheElementsThatLeadToThem) {
  Build({2, "", "", 0, 0, 0, nullptr});
  EXPECT_EQ(DumpOf(agr), "A1\n  DI1 +\n  E +\n");
  tree.Expand(Node(di));
  tree.Expand(Node(elem));
  EXPECT_EQ(DumpOf(agr),
            "A1\n"
            "  DI1\n"
            "    .DI1_1\n"
            "    .DI1_2\n"
            "    .DI1_3\n"
            "  E\n"
            "    .E1\n");
  EXPECT_EQ(Node(di)->Children[1]->Field, 254);
  // The path joins the names of the node's ancestors with dots.
  EXPECT_EQ(tree.PathOf(Node(di)->Children[1].get()), "K1.A1.DI1.DI1_2");
}

TEST_F(Picker, GroupingOfFields) {
  // "Без группирования": the aggregate's field right under it.
  Build({6, "", "", 0, 0, 0, nullptr});
  EXPECT_EQ(Node(agr)->Children[0]->Text, "ClearCond");
  Build({6, "", "", 0, 0, 0, nullptr}, PickGrouping::ByType);
  EXPECT_EQ(Node(agr)->Children[0]->Text, "<Поля агрегата>");
  EXPECT_EQ(Node(agr)->Children[0]->Children[0]->Text, "ClearCond");
  // By type, only types of two or more fields get a group.
  Build(props::AnyFieldsRef, PickGrouping::ByType);
  tree.Expand(Node(b1));
  EXPECT_EQ(DumpOf(b1),
            "B1\n"
            "  [Дл. целое]\n"
            "    .Command\n"
            "    .Bits\n"
            "    .Plain\n"
            "    .Calc\n"
            "    .Kept\n"
            "  [Логическое]\n"
            "    .Flag\n"
            "    .Gate\n"
            "    .Alarm\n"
            "  [Байт]\n"
            "    .Mode\n"
            "    .Byte\n"
            "    .Tune\n"
            "  .Word\n"
            "  .Small\n"
            "  .Real\n"
            "  .Text\n"
            "  .Target\n");
}

// The two cell blocks share a type, so they get a group keyed by that type's name. R1, DI1, DO1
// and E are alone in their types and stay as plain nodes after the aggregate's field group.
TEST_F(Picker, GroupingOfBlocksLeavesSingleKeysUngrouped) {
  Build({6, "", "", 0, 0, 0, nullptr}, PickGrouping::ByType);
  const TPickNode* a = Node(agr);
  std::vector<std::string> children;
  for (const auto& c : a->Children) children.push_back(c->Text);
  EXPECT_EQ(children,
            (std::vector<std::string>{"<Поля агрегата>", FBTypeNameOf(b1), "R1", "DI1", "DO1", "E"}));
  EXPECT_EQ(Dump(a->Children[1].get()), "[" + FBTypeNameOf(b1) + "]\n  B1 +\n  B2 +\n");
}

// With kind 13, a field that has named values can be expanded. Expand adds one "!" item per value,
// and the value's path puts "!" between the field and the value name.
TEST_F(Picker, ValueNamesMakeAPathWithAValue) {
  Build({13, "", "", 0, 0, 0, nullptr});
  tree.Expand(Node(b1));
  TPickNode* mode = Child(Node(b1), "Mode");
  ASSERT_NE(mode, nullptr);
  EXPECT_TRUE(mode->Expandable);
  tree.Expand(mode);
  EXPECT_EQ(Dump(mode), ".Mode\n  !Stop\n  !Run\n  !Fault\n");
  EXPECT_EQ(props::IdentDisplay, 0);  // forced for the expansion only
  EXPECT_EQ(tree.PathOf(mode->Children[1].get()), "K1.A1.B1.Mode!Run");
  EXPECT_TRUE(tree.IsValidChoice(mode->Children[1].get()));
  EXPECT_FALSE(tree.IsValidChoice(Node(b1)));  // blocks are not wanted here
  // By default only fields and values can be chosen; BlocksChoosable makes block nodes valid as
  // well.
  tree.BlocksChoosable = true;
  EXPECT_TRUE(tree.IsValidChoice(Node(b1)));
}

TEST_F(Picker, CompatibleWidensStepByStep) {
  // Category catMiddleLevel with subtype kCellSub limits the tree to cell blocks and, with this
  // pass value, to writable Boolean fields. Each Widen is followed by Build, and Expand where
  // fields are checked. The first Widen brings in R1 and keeps the switch; the second adds Alarm
  // and hides the switch; the caption never changes.
  Build({6, "", "Вход", catMiddleLevel, kCellSub, 6, nullptr});
  const std::string caption = tree.Caption();
  EXPECT_EQ(DumpOf(agr), "A1\n  B1 +\n  B2 +\n");
  tree.Expand(Node(b1));
  EXPECT_EQ(DumpOf(b1), "B1\n  .Flag\n  .Gate\n");  // writable Boolean fields only
  tree.Widen();                                     // any block
  tree.Build();
  EXPECT_NE(Node(r1), nullptr);
  EXPECT_TRUE(tree.CompatVisible());
  tree.Widen();  // any field of the kind
  tree.Build();
  tree.Expand(Node(b1));
  EXPECT_EQ(DumpOf(b1), "B1\n  .Flag\n  .Gate\n  .Alarm\n");
  EXPECT_FALSE(tree.CompatVisible());
  EXPECT_EQ(tree.Caption(), caption);
}

// Build resolves InitialPath through the grouped tree, selects the node and expands every
// ancestor. A block path selects the block itself. A path that names nothing falls back on
// CurrentFB.
TEST_F(Picker, InitialSelection) {
  tree.CurrentDevice = dev;
  tree.InitialPath = "K1.A1.B2.Gate";
  Build({6, "", "", 0, 0, 0, nullptr}, PickGrouping::ByType);
  ASSERT_NE(tree.Selected, nullptr);
  EXPECT_EQ(tree.PathOf(tree.Selected), "K1.A1.B2.Gate");
  for (const TPickNode* p = tree.Selected->Parent; p; p = p->Parent) EXPECT_TRUE(p->Expanded) << p->Text;
  // A block's path; a path naming nothing falls back on the current block.
  tree.InitialPath = "K1.A1.R1";
  tree.Build();
  EXPECT_EQ(tree.Selected, Node(r1));
  tree.InitialPath = "K1.A1.Nothing.Here";
  tree.CurrentFB = b1;
  tree.Build();
  EXPECT_EQ(tree.Selected, Node(b1));
}

// The node outlives its block. Afterwards it is no valid choice, its path is empty, and Expand
// adds nothing even when the node is forced to be expandable. b2 is cleared so the fixture keeps
// no pointer to the deleted block.
TEST_F(Picker, AVanishedBlockIsNoChoice) {
  Build(props::AnyFBRef);
  TPickNode* node = Node(b2);
  ASSERT_NE(node, nullptr);
  dev->DeleteFBAt(1, 2);
  b2 = nullptr;
  EXPECT_FALSE(tree.IsValidChoice(node));
  EXPECT_EQ(tree.PathOf(node), "");
  node->Expandable = true;
  tree.Expand(node);
  EXPECT_TRUE(node->Children.empty());
}

TEST_F(Picker, PickingAReference) {
  const TRefInfo boolean{6, "", "", 0, 0, 0, nullptr};
  uint32_t ref = PackRef(1, 7, 3);  // broken: nothing at position 7
  std::string shown;
  // The callback gets the current path text and returns whether the user accepted it. A broken
  // reference is shown as an error text with its three numbers, and returning false leaves both
  // ref and the result untouched.
  EXPECT_FALSE(props::PickRefWith(dev, ref, boolean, [&](std::string& path, const TRefInfo&) {
    shown = path;
    return false;
  }));
  EXPECT_EQ(shown, "<Error: 1.7.3>");
  EXPECT_EQ(ref, PackRef(1, 7, 3));  // Cancel keeps it
  ASSERT_TRUE(props::PickRefWith(dev, ref, boolean, [](std::string& path, const TRefInfo&) {
    path = "K1.A1.B1.Mode!Run";
    return true;
  }));
  // The accepted value path gives the packed reference RefTo(b1, 4).
  EXPECT_EQ(ref, RefTo(b1, 4));
  // A block where blocks are wanted too.
  ASSERT_TRUE(
      props::PickRefWith(dev, ref, {14, "", "", 0, 0, 0, nullptr}, [](std::string& path, const TRefInfo&) {
        path = "K1.A1.R1";
        return true;
      }));
  EXPECT_EQ(dev->GetFBByRef(ref), r1);
  // Kind 14 also accepts a block path, which packs field 0.
  EXPECT_EQ(RefField(ref), 0);
}

}  // namespace
}  // namespace propstest
