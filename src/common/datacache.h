// The generic tag cache: named values of a fixed type with one change mark per reader, the tree of
// branches that files every tag under a dotted path, and the cache that owns the tags.
//
// Locking: threads that read or write tag values, or walk the tree, hold the cache lock. Change marks
// are read and written under the program-wide slot lock as well, so IsChanged may be asked without the
// cache lock; a new slot is taken only under both locks, because taking one may move the mark arrays.
#pragma once

#include <chrono>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "common/flags.h"
#include "vante/datetime.h"

namespace common {

// Result codes of the tree operations (Windows result values).
using HResult = int32_t;
constexpr HResult kS_OK = 0;
constexpr HResult kE_FAIL = static_cast<HResult>(0x80004005u);
constexpr HResult kE_INVALIDARG = static_cast<HResult>(0x80070057u);

constexpr char kPathSeparator = '.';

// Names of the variant types 0-20, used by the OPC client in its messages; nil above 20.
const char* VariantTypeName(int type);

// Data type codes of tags.
enum TagDataType : uint8_t {
  kTagWord = 1,
  kTagSmallInt = 2,
  kTagInteger = 3,
  kTagSingle = 4,
  kTagString = 10,
  kTagBoolean = 11,
  kTagByte = 12,
};

constexpr uint16_t kQualityGood = 192;
constexpr uint16_t kQualityBad = 0;

class TBranchNode;
class TCustomTag;
class TCustomDataCache;

class TNode {
public:
  TNode() = default;
  TNode(const TNode&) = delete;
  TNode& operator=(const TNode&) = delete;
  virtual ~TNode() = default;

  std::string Description;
  std::string Name;

  TBranchNode* Parent() const { return parent_; }
  // The names from below the root down to this node, joined with ".".
  std::string GetPath() const;

private:
  friend class TBranchNode;
  TBranchNode* parent_ = nullptr;
};

// A branch owns its child branches; the tags under it belong to the cache.
class TBranchNode : public TNode {
public:
  TBranchNode() = default;
  explicit TBranchNode(std::string name) { Name = std::move(name); }
  ~TBranchNode() override;

  // Takes ownership of the branch on success.
  virtual HResult AddBranch(TBranchNode* branch);
  virtual HResult AddTag(TCustomTag* tag);
  // Lists the tags here without making this their parent.
  virtual HResult AddTags(const std::vector<TCustomTag*>& tags);
  // Gives the branch back to the caller, who then owns it.
  virtual HResult RemoveBranch(TBranchNode* branch);
  // Takes the tag out of this branch and frees it. A tag owned by a cache is taken out but stays
  // with its cache: freeing it here is a programming error, reported by an assertion.
  virtual HResult DeleteTag(TCustomTag* tag);
  virtual HResult RemoveTags(const std::vector<TCustomTag*>& tags);

  int BranchCount() const { return static_cast<int>(branches_.size()); }
  TBranchNode* Branch(int i) const;  // nil outside the list
  int TagCount() const { return tags_ ? static_cast<int>(tags_->size()) : 0; }
  TCustomTag* Tag(int i) const;  // nil outside the list
  bool HasTagList() const { return tags_ != nullptr; }

  // First match in insertion order, without regard to case; nil when none.
  TBranchNode* FindBranch(std::string_view name) const;
  TCustomTag* FindTag(std::string_view name) const;

private:
  friend class TItemTree;
  friend class TCustomTag;
  void ClearTagList();
  void ForgetTag(TCustomTag* tag);

  std::unique_ptr<std::vector<TCustomTag*>> tags_;  // made on first use
  std::vector<std::unique_ptr<TBranchNode>> branches_;
};

// What FindNode and BrowseTo look for at the end of a path.
enum FindMode : int { kFindBranch = 0, kFindTag = 1, kFindBranchOrTag = 2 };

class TItemTree {
public:
  explicit TItemTree(std::string rootName);
  virtual ~TItemTree() = default;

  TBranchNode& Root() { return root_; }

  virtual HResult BrowseUp(TNode*& node);
  // kind 1 looks for a tag, anything else for a branch.
  virtual HResult BrowseDown(TNode*& node, std::string_view name, int kind);
  virtual HResult BrowseTo(TNode*& node, std::string_view path, int mode);

  // Frees every branch under the root and empties the root's tag list; the tags stay.
  void ClearTree();
  // Files the tag under the branches named, creating the missing ones; empty names are skipped.
  void AddTagPath(TCustomTag* tag, const std::vector<std::string>& names);
  TNode* FindNode(std::string_view path, int mode);

private:
  TBranchNode root_;
};

// The program's one item tree, created by the owner of the data cache and freed with the cache.
TItemTree* GlobalItemTree();
TItemTree* CreateGlobalItemTree(std::string rootName);
void FreeGlobalItemTree();

using TagVariant =
    std::variant<std::monostate, bool, uint8_t, uint16_t, int16_t, int32_t, float, std::string>;

class TCustomTag : public TNode {
public:
  TCustomTag(const TCustomTag&) = delete;
  TCustomTag& operator=(const TCustomTag&) = delete;
  // Leaves the branch that lists it.
  ~TCustomTag() override;

  // Owner-defined.
  uint32_t Access = 0;
  int32_t Index = -1;
  uint8_t OwnerByte = 0;
  void* OwnerRef = nullptr;
  vante::TDateTime TimeStamp = 0;

  uint8_t DataType() const { return dataType_; }
  bool Active() const { return active_; }
  uint16_t Quality() const { return quality_; }
  void SetQuality(uint16_t quality) { quality_ = quality; }
  TCustomDataCache* Cache() const { return cache_; }

  // A change of the flag sets the quality (good when active) and marks every reader.
  virtual void SetActive(bool active);
  virtual void* ValueAddress() = 0;
  virtual TagVariant GetVariant() const = 0;
  virtual void SetVariant(const TagVariant& value) = 0;
  // Copies the value to / from memory holding the tag's value type (std::string for texts).
  virtual void GetValue(void* out) const = 0;
  virtual void SetValueFrom(const void* value) = 0;
  virtual std::string AsText() const = 0;

  // A new reader's slot, starting as changed. With the tag in a cache, the cache lock must be held.
  int AllocChangeSlot();
  bool HasFlag(int slot) const;
  void SetFlags(int slot, bool value);
  void ClearChanged();
  void MarkChanged();
  // Whether any reader's mark is set.
  bool IsChanged() const;

protected:
  explicit TCustomTag(uint8_t dataType) : dataType_(dataType) {}

private:
  friend class TCustomDataCache;
  uint8_t dataType_;
  bool active_ = false;
  uint16_t quality_ = kQualityBad;
  TFlags flags_;
  TCustomDataCache* cache_ = nullptr;
};

class TOPCDATag : public TCustomTag {
public:
  std::string AsText() const override;

protected:
  using TCustomTag::TCustomTag;
};

template <class T, uint8_t Code>
class TOPCDAValueTag : public TOPCDATag {
public:
  using ValueType = T;
  TOPCDAValueTag() : TOPCDATag(Code) {}

  const T& Value() const { return value_; }
  // Stores a different value and marks every reader; the same value changes nothing.
  void SetValue(const T& value);

  void* ValueAddress() override { return &value_; }
  TagVariant GetVariant() const override { return TagVariant(value_); }
  void SetVariant(const TagVariant& value) override;
  void GetValue(void* out) const override { *static_cast<T*>(out) = value_; }
  void SetValueFrom(const void* value) override { SetValue(*static_cast<const T*>(value)); }

private:
  T value_{};
};

extern template class TOPCDAValueTag<uint8_t, kTagByte>;
extern template class TOPCDAValueTag<bool, kTagBoolean>;
extern template class TOPCDAValueTag<uint16_t, kTagWord>;
extern template class TOPCDAValueTag<int16_t, kTagSmallInt>;
extern template class TOPCDAValueTag<int32_t, kTagInteger>;
extern template class TOPCDAValueTag<float, kTagSingle>;
extern template class TOPCDAValueTag<std::string, kTagString>;

class TOPCDAByteTag final : public TOPCDAValueTag<uint8_t, kTagByte> {};
class TOPCDABooleanTag final : public TOPCDAValueTag<bool, kTagBoolean> {};
class TOPCDAWordTag final : public TOPCDAValueTag<uint16_t, kTagWord> {};
class TOPCDASmallIntTag final : public TOPCDAValueTag<int16_t, kTagSmallInt> {};
class TOPCDAIntegerTag final : public TOPCDAValueTag<int32_t, kTagInteger> {};
class TOPCDASingleTag final : public TOPCDAValueTag<float, kTagSingle> {};
class TOPCDAStringTag final : public TOPCDAValueTag<std::string, kTagString> {};

// Owns its tags; a tag's place in the list is the owner's to give meaning to.
class TCustomDataCache {
public:
  TCustomDataCache();
  TCustomDataCache(const TCustomDataCache&) = delete;
  TCustomDataCache& operator=(const TCustomDataCache&) = delete;
  // Clears the tags when built, frees the global item tree and any tag still held.
  virtual ~TCustomDataCache();

  // The cache lock, re-entrant.
  void Lock();
  void Unlock();
  bool LockedByThisThread() const;

  // Releases the threads waiting in WaitActive when set.
  virtual void SetActive(bool active);
  bool Active() const;
  // False when the cache did not become active within the time.
  bool WaitActive(std::chrono::milliseconds timeout) const;

  // The two 32-bit halves of a date-time.
  virtual void SetTimeStamp(uint32_t low, uint32_t high);
  vante::TDateTime TimeStamp() const { return timeStamp_; }

  bool TagsBuilt() const { return tagsBuilt_; }
  void SetTagsBuilt(bool built) { tagsBuilt_ = built; }

  // Takes ownership; returns the tag's place in the list.
  int Add(std::unique_ptr<TCustomTag> tag);
  // Takes the tag at the index out of the list; later tags move down by one.
  std::unique_ptr<TCustomTag> Extract(int index);
  int Count() const { return static_cast<int>(tags_.size()); }
  TCustomTag* Tags(int index) const;

  // The tag at the dotted path in the global item tree, or nil.
  TCustomTag* FindTag(std::string_view path);
  // Marks every tag changed for every reader, or clears all marks.
  void SetAllChanged(bool changed);
  // Inactive, tree emptied, every tag freed, tags no longer built.
  virtual void ClearTags();

private:
  struct Sync;
  std::unique_ptr<Sync> sync_;
  std::vector<TCustomTag*> tags_;  // owned
  vante::TDateTime timeStamp_ = 0;
  bool tagsBuilt_ = false;
};

}  // namespace common
