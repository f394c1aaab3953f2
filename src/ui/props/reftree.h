// The block tree picker's model: the project as a tree of controllers, aggregates, blocks, fields and
// value names, filtered to what a reference descriptor accepts and grouped by type, by category or not
// at all; the path of a chosen node, and which nodes are a valid choice. The picker window shows it.
//
// An object node keeps only the GlobalId of its block and finds the block again whenever it needs it:
// a block that vanished meanwhile has no children and is no valid choice. Building and expanding read
// the project under the project lock.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <unordered_map>
#include <vector>

#include "kolt/block/fbtypes.h"

namespace kolt {
class TFB;
class TDevice;
class TAgr;
class TProject;
}  // namespace kolt

namespace props {

enum class PickNodeKind : uint8_t { Object, Field, Group, Item };

// Image indexes: a field shows its data type (1-8).
enum PickImage : int {
  imgBlock = 9,
  imgAggregate = 10,
  imgController = 11,
  imgGroup = 12,
  imgFieldGroup = 13,
  imgItem = 14,
};

struct TPickNode {
  PickNodeKind Kind = PickNodeKind::Object;
  std::string Text;
  int Image = 0;
  uint16_t GlobalId = 0;    // objects
  int Field = 0;            // fields: the number in their block
  bool Expandable = false;  // gets its children when first expanded
  bool Expanded = false;
  TPickNode* Parent = nullptr;
  std::vector<std::unique_ptr<TPickNode>> Children;
};

enum class PickGrouping : int { ByType = 0, ByCategory = 1, None = 2 };

class TRefTree {
public:
  // Takes the filter, the acceptable data types and the caption from a descriptor.
  void Setup(const kolt::TRefInfo& info);
  const std::string& Caption() const { return caption_; }
  // "Совместимые" is offered.
  bool CompatVisible() const;
  // "Совместимые": one step wider (input/output channels, then any block, then any field); the caller
  // builds again.
  void Widen();

  PickGrouping Grouping = PickGrouping::ByType;
  // Blocks may be chosen whatever the descriptor's kind (the designer's search tree).
  bool BlocksChoosable = false;
  // The project shown (the current one when none is set), and what the initial selection starts from.
  kolt::TProject* Project = nullptr;
  kolt::TFB* CurrentFB = nullptr;
  kolt::TDevice* CurrentDevice = nullptr;
  std::string InitialPath;

  // Builds the tree and selects the initial node, its ancestors expanded.
  void Build();
  void Clear();
  const std::vector<std::unique_ptr<TPickNode>>& Roots() const { return roots_; }
  // Adds the children of an expandable node that has none yet.
  void Expand(TPickNode* node);
  TPickNode* Selected = nullptr;
  TPickNode* NodeOf(uint16_t globalId) const;

  // "block full name[.field[!value]]"; empty for a node whose block vanished. Makes the block's
  // controller the current one when none is set.
  std::string PathOf(const TPickNode* node);
  bool IsValidChoice(const TPickNode* node);

  // For tests and the window: the descriptor's flags as the picker now applies them.
  bool FieldsWanted() const { return accepts_ != 0; }
  bool BlocksWanted() const { return BlocksChoosable || kind_ == 1 || kind_ == 14; }
  uint16_t FilterCategory() const { return category_; }
  uint16_t FilterType() const { return type_; }
  bool WritableOnly() const { return writableOnly_; }
  bool IOKind() const { return ioKind_; }

private:
  kolt::TProject& Prj() const;
  kolt::TFB* Resolve(const TPickNode* node) const;
  TPickNode* AddNode(TPickNode* parent, PickNodeKind kind, std::string text, int image);
  TPickNode* AddObject(TPickNode* parent, kolt::TFB* fb, int image);
  void AddAgr(TPickNode* parent, kolt::TAgr* agr, kolt::TDevice* dev);
  void AddBlocks(TPickNode* parent, const std::vector<kolt::TFB*>& blocks, kolt::TAgr* agr);
  void AddObjectFields(TPickNode* node, kolt::TFB* fb, const char* groupText);
  void AddFields(TPickNode* parent, kolt::TFB* fb);
  void SelectInitial();

  bool CheckOk(kolt::TFB* fb, int field) const;
  bool BlockCompatible(kolt::TFB* fb) const;
  bool TypeAcceptable(int type) const;
  bool FieldCompatible(kolt::TFB* fb, int field, const kolt::TFieldInfoFull* d) const;
  bool HasCompatibleFields(kolt::TFB* fb) const;
  bool HasValueNames(kolt::TFB* fb, int field, const kolt::TFieldInfoFull* d) const;

  kolt::TRefInfo info_;
  uint8_t kind_ = 0;
  uint16_t category_ = 0, type_ = 0;
  uint16_t accepts_ = 0;
  bool namesWanted_ = false, writableOnly_ = false, ioKind_ = false;
  std::string caption_;
  std::vector<std::unique_ptr<TPickNode>> roots_;
  std::unordered_map<uint16_t, TPickNode*> table_;
};

// PickRefByTree's steps around the window: the reference as text, the user's choice (show answers false
// on Cancel) and the choice parsed back inside the controller. Cancel leaves the reference untouched; a
// value name after "!" is not part of the reference.
bool PickRefWith(kolt::TDevice* dev, uint32_t& ref, const kolt::TRefInfo& info,
                 const std::function<bool(std::string& path, const kolt::TRefInfo& info)>& show);

// The ready-made descriptors of the picker.
extern const kolt::TRefInfo AnyFieldsRef;
extern const kolt::TRefInfo AnyFBRef;
extern const kolt::TRefInfo AggregatesRef;
extern const kolt::TRefInfo IOBoardsRef;
extern const kolt::TRefInfo IODispatchersRef;

}  // namespace props
