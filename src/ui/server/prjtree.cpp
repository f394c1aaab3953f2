/*
 * Turns the running project into a display tree in two stages. CopyProject copies controllers,
 * aggregates and blocks into a ProjectSnapshot under the project lock, and TakeProjectSnapshot
 * adds each block's type name outside it. BuildProjectTree then builds TreeNode objects from the
 * snapshot alone according to TreeOptions: nested aggregates are reached through their masters'
 * Children lists, blocks are attached plain or grouped, and the whole tree may be sorted by text
 * at the end. SelectedBlocks maps chosen nodes back to GlobalIds, and TreeOptions reads and writes
 * its flags under the owner's PrjTreeView key.
 */
#include "ui/server/prjtree.h"

#include <algorithm>
#include <charconv>
#include <map>
#include <tuple>

#include "kolt/block/qvfbutil.h"
#include "kolt/project/agr.h"
#include "kolt/project/device.h"
#include "kolt/project/project_lock.h"
#include "kolt/project/qvproject.h"
#include "platform/registry.h"
#include "vante/textcase.h"

namespace serverui {

namespace {

constexpr const char* kTreeKey = "\\PrjTreeView";

std::string Display(const std::string& name, const std::string& comment, const TreeOptions& o) {
  return o.ViewComment && !comment.empty() ? comment : name;
}

// The node is owned by the parent's Children; the returned pointer stays valid while that vector
// grows or is rearranged, since only the unique_ptrs move.
TreeNode* AddNode(TreeNode* parent, std::string text, uint16_t globalId, bool group = false) {
  auto node = std::make_unique<TreeNode>();
  node->Text = std::move(text);
  node->GlobalId = globalId;
  node->Group = group;
  parent->Children.push_back(std::move(node));
  return parent->Children.back().get();
}

// Mode 0 appends the blocks in position order. Mode 1 keys each block by type name; any other mode
// keys by category name, where a category past the end of Groups falls back to the first group and
// an empty Groups puts every block under one empty key. A group node is made at the first block of
// its key, so groups follow first appearance, not map order.
void AddBlocks(TreeNode* node, const TreeAgr& agr, const TreeOptions& o) {
  if (o.GroupMode == 0) {
    for (const TreeBlock& b : agr.Blocks) AddNode(node, Display(b.Name, b.Comment, o), b.GlobalId);
    return;
  }
  // Children before this index are the sub-aggregate nodes added by FillAgr; the regrouping below
  // leaves them untouched.
  const size_t firstGroup = node->Children.size();
  std::map<std::string, TreeNode*> groups;
  for (const TreeBlock& b : agr.Blocks) {
    std::string key;
    if (o.GroupMode == 1) {
      key = b.TypeName;
    } else if (!agr.Groups.empty()) {
      key = b.Category < agr.Groups.size() ? agr.Groups[b.Category] : agr.Groups.front();
    }
    TreeNode*& group = groups[key];
    if (!group) group = AddNode(node, key, 0, true);
    AddNode(group, Display(b.Name, b.Comment, o), b.GlobalId);
  }
  if (o.GroupMode != 1) return;
  // A type with a single block shows that block directly, after the groups.
  std::vector<std::unique_ptr<TreeNode>> kept, single;
  // Example: type A with three blocks and type B with one give group A followed by B's block node;
  // the emptied B group is dropped by the resize.
  for (size_t i = firstGroup; i < node->Children.size(); ++i) {
    auto& g = node->Children[i];
    if (g->Children.size() == 1)
      single.push_back(std::move(g->Children.front()));
    else if (!g->Children.empty())
      kept.push_back(std::move(g));
  }
  node->Children.resize(firstGroup);
  for (auto& g : kept) node->Children.push_back(std::move(g));
  for (auto& b : single) node->Children.push_back(std::move(b));
}

void FillAgr(TreeNode* node, const ProjectSnapshot& prj, const TreeAgr& agr, const TreeOptions& o,
             int depth) {
  // A cycle of masters cannot come from the kernel, but a depth cap keeps a broken file from looping.
  if (o.ViewSubAgrs && depth < 64) {
    // Sub-aggregates come first, each filled recursively, and this aggregate's own blocks follow
    // them.
    for (uint16_t id : agr.Children) {
      const TreeAgr* child = prj.FindAgr(id);
      if (!child) continue;
      FillAgr(AddNode(node, Display(child->Name, child->Comment, o), child->GlobalId), prj, *child, o,
              depth + 1);
    }
  }
  AddBlocks(node, agr, o);
}

void SortTree(TreeNode* node) {
  // stable_sort keeps the build order among equal texts; groups, aggregates and blocks are sorted
  // together at each level, and every level is sorted in turn.
  std::stable_sort(node->Children.begin(), node->Children.end(),
                   [](const auto& a, const auto& b) { return vante::CompareText(a->Text, b->Text) < 0; });
  for (auto& c : node->Children) SortTree(c.get());
}

// Absent gives false; a DWORD is true when non-zero; a string is trimmed of spaces and must parse
// whole as an integer: "1" and " 2 " give true, while "0", "yes" and "" give false.
bool ReadBool(const platform::RegistryKey& key, const char* name) {
  if (!key.ValueExists(name)) return false;
  if (key.GetValueType(name) == platform::ValueType::Dword) return key.ReadDword(name) != 0;
  std::string text = key.ReadString(name);
  while (!text.empty() && text.back() == ' ') text.pop_back();
  while (!text.empty() && text.front() == ' ') text.erase(text.begin());
  long value = 0;
  const auto [p, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
  return ec == std::errc() && p == text.data() + text.size() && value != 0;
}

}  // namespace

const TreeAgr* ProjectSnapshot::FindAgr(uint16_t globalId) const {
  // GlobalId 0 means no master and gives null. Any other id is found by a linear search over every
  // controller's aggregates, and the pointer returned points into the snapshot.
  if (globalId == 0) return nullptr;
  for (const TreeDevice& d : Devices)
    for (const TreeAgr& a : d.Agrs)
      if (a.GlobalId == globalId) return &a;
  return nullptr;
}

ProjectSnapshot TakeProjectSnapshot(kolt::TProject& prj) {
  ProjectSnapshot snap = CopyProject(prj);
  // Blocks of one type share a name: FBTypeName runs once per distinct BaseType, SubType and
  // Modifier triple, and the lock taken inside CopyProject has already been released here.
  std::map<std::tuple<uint16_t, uint16_t, uint16_t>, std::string> names;
  for (TreeDevice& d : snap.Devices)
    for (TreeAgr& a : d.Agrs)
      for (TreeBlock& b : a.Blocks) {
        auto [it, fresh] = names.try_emplace({b.BaseType, b.SubType, b.Modifier});
        if (fresh) it->second = kolt::FBTypeName(b.BaseType, b.SubType, b.Modifier);
        b.TypeName = it->second;
      }
  return snap;
}

ProjectSnapshot CopyProject(kolt::TProject& prj) {
  ProjectSnapshot snap;
  const kolt::ProjectLockGuard lock;
  const kolt::ProjectScope scope(&prj);
  // Controllers are taken from number 1 up, and the loop stops at the first empty slot.
  for (int d = 1; d <= kolt::kMaxDevices && prj.Devices[d]; ++d) {
    const kolt::TDevice* dev = prj.Devices[d];
    TreeDevice& td = snap.Devices.emplace_back();
    td.GlobalId = dev->GlobalId;
    td.Name = dev->Name;
    td.Comment = dev->Comment;
    for (int a = 1; a <= kolt::kMaxAgrs; ++a) {
      const kolt::TAgr* agr = dev->Agrs[a];
      if (!agr) continue;
      TreeAgr& ta = td.Agrs.emplace_back();
      ta.GlobalId = agr->GlobalId;
      ta.Name = agr->Name;
      ta.Comment = agr->Comment;
      ta.Master = agr->MasterAgr;
      ta.Groups = agr->Groups;
      // The kernel keeps empty positions and unresolved children (its check reports them): skipped.
      for (int id : agr->Children) {
        // An id is resolved only within 1..HighestGlobalId, and only children that resolve to an
        // aggregate are kept.
        kolt::TFB* child = id > 0 && id <= prj.HighestGlobalId ? prj.FindFBByGlobalId(id) : nullptr;
        if (child && kolt::IsAggregate(child)) ta.Children.push_back(uint16_t(id));
      }
      for (int p = 1; p <= agr->Count(); ++p) {
        const kolt::TFB* fb = agr->FBAt(p);
        if (!fb) continue;
        // TypeName is left empty here; TakeProjectSnapshot fills it.
        ta.Blocks.push_back(
            {fb->GlobalId, fb->Name, fb->Comment, {}, fb->Category, fb->BaseType, fb->SubType, fb->Modifier});
      }
    }
  }
  return snap;
}

std::unique_ptr<TreeNode> BuildProjectTree(const ProjectSnapshot& prj, const TreeOptions& o) {
  auto root = std::make_unique<TreeNode>();
  root->Text = kTreeRootCaption;
  for (const TreeDevice& dev : prj.Devices) {
    TreeNode* devNode = AddNode(root.get(), Display(dev.Name, dev.Comment, o), dev.GlobalId);
    for (const TreeAgr& agr : dev.Agrs) {
      // Nested aggregates appear under their masters; one whose master is missing stays here.
      if (o.ViewSubAgrs && agr.Master != 0 && agr.Master != dev.GlobalId && prj.FindAgr(agr.Master)) continue;
      FillAgr(AddNode(devNode, Display(agr.Name, agr.Comment, o), agr.GlobalId), prj, agr, o, 0);
    }
  }
  if (o.AlphaSort) SortTree(root.get());
  return root;
}

std::vector<uint16_t> SelectedBlocks(const std::vector<const TreeNode*>& chosen) {
  std::vector<uint16_t> ids;
  for (const TreeNode* n : chosen)
    if (n && !n->Group && n->GlobalId != 0) ids.push_back(n->GlobalId);
  return ids;
}

void TreeOptions::Load(const std::string& ownerKey) {
  const auto key = platform::RegistryKey::Open(platform::Hive::CurrentUser, ownerKey + kTreeKey);
  if (!key) return;
  AlphaSort = ReadBool(*key, "AlphaSort");
  ViewComment = ReadBool(*key, "ViewComment");
  ViewSubAgrs = ReadBool(*key, "ViewSubAgrs");
  // A GroupMode stored as anything but a DWORD reads as 0, as does any number above 2.
  const uint32_t mode =
      key->GetValueType("GroupMode") == platform::ValueType::Dword ? key->ReadDword("GroupMode") : 0;
  GroupMode = mode <= 2 ? int(mode) : 0;
}

void TreeOptions::Save(const std::string& ownerKey) const {
  const auto key = platform::RegistryKey::Create(platform::Hive::CurrentUser, ownerKey + kTreeKey);
  // Booleans are written as text, which ReadBool also accepts; GroupMode goes as a DWORD, the only
  // type Load reads it from.
  key.WriteString("AlphaSort", AlphaSort ? "1" : "0");
  key.WriteString("ViewComment", ViewComment ? "1" : "0");
  key.WriteString("ViewSubAgrs", ViewSubAgrs ? "1" : "0");
  key.WriteDword("GroupMode", uint32_t(GroupMode));
}

}  // namespace serverui
