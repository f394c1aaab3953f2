// The project tree of the block chooser: a copy of the running project's controllers, aggregates and
// blocks taken under the project lock, and the tree built from that copy by the view options (names or
// comments, aggregates nested under their masters, blocks plain or grouped by type or by category,
// alphabetical order). Building never touches the project, so the window thread holds the lock only for
// the copy.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

namespace kolt {
class TProject;
}

namespace platform {
class RegistryKey;
}

namespace serverui {

struct TreeBlock {
  uint16_t GlobalId = 0;
  std::string Name, Comment, TypeName;
  uint8_t Category = 0;
  uint16_t BaseType = 0, SubType = 0, Modifier = 0;
};

struct TreeAgr {
  uint16_t GlobalId = 0;
  std::string Name, Comment;
  uint16_t Master = 0;              // GlobalId of the master aggregate, 0 for none
  std::vector<uint16_t> Children;   // child aggregates that resolve to an aggregate, in list order
  std::vector<std::string> Groups;  // the category names
  std::vector<TreeBlock> Blocks;    // in position order, empty positions left out
};

struct TreeDevice {
  uint16_t GlobalId = 0;
  std::string Name, Comment;
  std::vector<TreeAgr> Agrs;  // aggregate numbers 1-63 in order
};

struct ProjectSnapshot {
  std::vector<TreeDevice> Devices;
  const TreeAgr* FindAgr(uint16_t globalId) const;
};

// Copies what the tree shows, under the project lock (taken here); the type names are looked up after
// the lock is released, once per type.
ProjectSnapshot TakeProjectSnapshot(kolt::TProject& prj);
// The part under the lock alone: the copy without the type names.
ProjectSnapshot CopyProject(kolt::TProject& prj);

struct TreeNode {
  std::string Text;
  uint16_t GlobalId = 0;  // 0 for the root and group nodes
  bool Group = false;
  std::vector<std::unique_ptr<TreeNode>> Children;
};

inline constexpr const char* kTreeRootCaption = "Проект";

struct TreeOptions {
  bool AlphaSort = false;
  bool ViewComment = false;
  bool ViewSubAgrs = false;
  int GroupMode = 0;  // 0 none, 1 by type, 2 by category

  // Under <owner key>\PrjTreeView of the current-user hive. Booleans are text "0"/"1" (a number reads
  // too), GroupMode a 32-bit number; a mode outside 0-2 reads as 0.
  void Load(const std::string& ownerKey);
  void Save(const std::string& ownerKey) const;
};

// The tree: the root "Проект", controllers, aggregates and blocks.
std::unique_ptr<TreeNode> BuildProjectTree(const ProjectSnapshot& prj, const TreeOptions& options);

// The blocks of the chosen nodes, in the order given; group nodes and the root give none.
std::vector<uint16_t> SelectedBlocks(const std::vector<const TreeNode*>& chosen);

}  // namespace serverui
