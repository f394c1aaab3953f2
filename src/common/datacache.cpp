/*
 * Keeps three things: a tree of named branches with tags as leaves, one process-wide tree reached
 * through an atomic pointer, and a data cache that owns tags behind a recursive lock that records
 * its owning thread. Branches own their sub-branches but hold tags only by raw pointer. For that
 * reason, the cache's ClearTags empties the global tree before it frees the tags, and DeleteTag
 * asserts that the tag has no cache. Add hands a tag's ownership to the cache, and Extract hands
 * it back. A separate mutex and condition variable carry an active flag that other threads can
 * wait on.
 */
#include "common/datacache.h"

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <cstring>
#include <mutex>
#include <thread>

#include "vante/exceptions.h"
#include "vante/log.h"
#include "vante/textcase.h"

namespace common {

namespace {

// Indexed by type number; VariantTypeName gives nullptr for any number outside 0 to 20.
const char* const kVariantTypeNames[] = {
    "VT_EMPTY",   "VT_NULL",   "VT_I2",       "VT_I4",    "VT_R4",   "VT_R8",      "VT_CY",
    "VT_DATE",    "VT_BSTR",   "VT_DISPATCH", "VT_ERROR", "VT_BOOL", "VT_VARIANT", "VT_UNKNOWN",
    "VT_DECIMAL", "UNDEFINED", "VT_I1",       "VT_UI1",   "VT_UI2",  "VT_UI4",     "VT_I8",
};

// The pointer is atomic, so creation can refuse a second tree by compare-exchange and freeing can
// take the pointer in one step.
std::atomic<TItemTree*> g_itemTree{nullptr};

// Every byte up to the blank is trimmed, control bytes included. It serves only to test whether a
// path is blank.
std::string_view TrimBlanks(std::string_view s) {
  while (!s.empty() && static_cast<unsigned char>(s.front()) <= ' ') s.remove_prefix(1);
  while (!s.empty() && static_cast<unsigned char>(s.back()) <= ' ') s.remove_suffix(1);
  return s;
}

}  // namespace

const char* VariantTypeName(int type) {
  if (type < 0 || type >= static_cast<int>(std::size(kVariantTypeNames))) return nullptr;
  return kVariantTypeNames[type];
}

// ---- nodes ----

std::string TNode::GetPath() const {
  // Parent names are prefixed one by one, and the loop stops before the root. For example, a tag T
  // under branch A under the root gives "A", the separator, then "T".
  std::string path = Name;
  // The root is the node without a parent; its name is left out.
  for (const TNode* p = parent_; p != nullptr && p->parent_ != nullptr; p = p->parent_)
    path = p->Name + kPathSeparator + path;
  return path;
}

TBranchNode::~TBranchNode() {
  // Tags parented here are unlinked, not freed, before the owned branches are destroyed.
  ClearTagList();
  branches_.clear();
}

void TBranchNode::ClearTagList() {
  if (!tags_) return;
  for (TCustomTag* tag : *tags_) {
    TNode* node = tag;
    // A tag listed here through AddTags may have another parent; that one stays.
    if (node != nullptr && node->parent_ == this) node->parent_ = nullptr;
  }
  tags_->clear();
}

// The tag is dropped from the list only; its parent link is left untouched.
void TBranchNode::ForgetTag(TCustomTag* tag) {
  if (!tags_) return;
  auto it = std::find(tags_->begin(), tags_->end(), tag);
  if (it != tags_->end()) tags_->erase(it);
}

TBranchNode* TBranchNode::Branch(int i) const {
  if (i < 0 || i >= BranchCount()) return nullptr;
  return branches_[i].get();
}

TCustomTag* TBranchNode::Tag(int i) const {
  if (!tags_ || i < 0 || i >= TagCount()) return nullptr;
  return (*tags_)[i];
}

HResult TBranchNode::AddBranch(TBranchNode* branch) {
  if (branch == nullptr) return kE_FAIL;
  try {
    // If this throws, the branch was not taken over and the caller still owns it. AddTagPath
    // relies on this by releasing its pointer only after success.
    branches_.emplace_back(branch);
  } catch (...) {
    return kE_FAIL;
  }
  // The parent is set only once the insert has succeeded.
  static_cast<TNode*>(branch)->parent_ = this;
  return kS_OK;
}

HResult TBranchNode::AddTag(TCustomTag* tag) {
  if (tag == nullptr) return kE_FAIL;
  try {
    if (!tags_) tags_ = std::make_unique<std::vector<TCustomTag*>>();
    tags_->push_back(tag);
  } catch (...) {
    return kE_FAIL;
  }
  static_cast<TNode*>(tag)->parent_ = this;
  return kS_OK;
}

HResult TBranchNode::AddTags(const std::vector<TCustomTag*>& tags) {
  try {
    if (!tags_) tags_ = std::make_unique<std::vector<TCustomTag*>>();
    // Unlike AddTag, the tags keep their parents, so clearing or removing them here leaves those
    // parents alone.
    tags_->insert(tags_->end(), tags.begin(), tags.end());
  } catch (...) {
    return kE_FAIL;
  }
  return kS_OK;
}

HResult TBranchNode::RemoveBranch(TBranchNode* branch) {
  for (auto it = branches_.begin(); it != branches_.end(); ++it) {
    if (it->get() == branch) {
      // release comes before erase, so removal does not free the branch; the caller owns it again.
      it->release();
      branches_.erase(it);
      static_cast<TNode*>(branch)->parent_ = nullptr;
      break;
    }
  }
  return kS_OK;
}

HResult TBranchNode::DeleteTag(TCustomTag* tag) {
  if (!tags_) return kE_FAIL;
  auto it = std::find(tags_->begin(), tags_->end(), tag);
  // A tag missing from the list gives E_INVALIDARG, and a branch with no list at all gives E_FAIL.
  if (it == tags_->end() || tag == nullptr) return kE_INVALIDARG;
  tags_->erase(it);
  TNode* node = tag;
  if (node->parent_ == this) node->parent_ = nullptr;
  // The cache frees the tags it owns; freeing one here would free it twice.
  ZUL_ASSERT_MSG(tag->Cache() == nullptr, "DeleteTag of a tag owned by a data cache");
  delete tag;
  return kS_OK;
}

HResult TBranchNode::RemoveTags(const std::vector<TCustomTag*>& tags) {
  if (!tags_) return kS_OK;
  for (TCustomTag* tag : tags) {
    auto it = std::find(tags_->begin(), tags_->end(), tag);
    if (it == tags_->end()) continue;
    tags_->erase(it);
    TNode* node = tag;
    if (node != nullptr && node->parent_ == this) node->parent_ = nullptr;
  }
  return kS_OK;
}

TBranchNode* TBranchNode::FindBranch(std::string_view name) const {
  // The first branch whose name matches by SameText is returned.
  for (const auto& b : branches_)
    if (vante::SameText(b->Name, name)) return b.get();
  return nullptr;
}

TCustomTag* TBranchNode::FindTag(std::string_view name) const {
  if (!tags_) return nullptr;
  for (TCustomTag* t : *tags_)
    if (t != nullptr && vante::SameText(t->Name, name)) return t;
  return nullptr;
}

// ---- tree ----

TItemTree::TItemTree(std::string rootName) : root_(std::move(rootName)) {}

HResult TItemTree::BrowseUp(TNode*& node) {
  if (node == nullptr || node->Parent() == nullptr) return kE_FAIL;
  node = node->Parent();
  return kS_OK;
}

HResult TItemTree::BrowseDown(TNode*& node, std::string_view name, int kind) {
  if (node == nullptr) return kE_FAIL;
  auto* branch = dynamic_cast<TBranchNode*>(node);
  if (branch == nullptr) return kE_INVALIDARG;
  // kind 1 looks for a tag; any other value looks for a branch.
  TNode* found = kind == 1 ? static_cast<TNode*>(branch->FindTag(name)) : branch->FindBranch(name);
  if (found == nullptr) return kE_INVALIDARG;
  node = found;
  return kS_OK;
}

HResult TItemTree::BrowseTo(TNode*& node, std::string_view path, int mode) {
  TNode* found = FindNode(path, mode);
  if (found == nullptr) return kE_FAIL;
  node = found;
  return kS_OK;
}

void TItemTree::ClearTree() {
  // Branches are freed; root tags are only unlinked.
  root_.branches_.clear();
  root_.ClearTagList();
}

void TItemTree::AddTagPath(TCustomTag* tag, const std::vector<std::string>& names) {
  TBranchNode* branch = &root_;
  for (const std::string& name : names) {
    // Empty names are skipped and missing branches are created. For example, "A", "", "B" puts the
    // tag under A then B.
    if (name.empty()) continue;
    TBranchNode* child = branch->FindBranch(name);
    if (child == nullptr) {
      auto made = std::make_unique<TBranchNode>(name);
      if (branch->AddBranch(made.get()) != kS_OK) throw vante::EZul("Cannot add the branch " + name);
      child = made.release();
    }
    branch = child;
  }
  if (branch->AddTag(tag) != kS_OK) throw vante::EZul("Cannot add a tag under " + branch->GetPath());
}

TNode* TItemTree::FindNode(std::string_view path, int mode) {
  if (TrimBlanks(path).empty()) return nullptr;
  TNode* node = &root_;
  while (!path.empty()) {
    auto* branch = dynamic_cast<TBranchNode*>(node);
    if (branch == nullptr) return nullptr;
    const size_t dot = path.find(kPathSeparator);
    // Descent follows separators only while the branch has sub-branches. For example, with
    // "A.B.C", if A has no branches, "B.C" is looked up in A as one name.
    if (branch->BranchCount() > 0 && dot != std::string_view::npos) {
      node = branch->FindBranch(path.substr(0, dot));
      if (node == nullptr) return nullptr;
      path.remove_prefix(dot + 1);
      continue;
    }
    // Below a branch without branches the rest is one name, dots and all.
    switch (mode) {
      case kFindBranch: return branch->FindBranch(path);
      case kFindTag: return branch->FindTag(path);
      case kFindBranchOrTag:
        if (TNode* b = branch->FindBranch(path)) return b;
        return branch->FindTag(path);
      // Any other mode returns the branch reached.
      default: return branch;
    }
  }
  return node;
}

TItemTree* GlobalItemTree() { return g_itemTree.load(); }

TItemTree* CreateGlobalItemTree(std::string rootName) {
  auto tree = std::make_unique<TItemTree>(std::move(rootName));
  TItemTree* expected = nullptr;
  ZUL_ASSERT_MSG(g_itemTree.compare_exchange_strong(expected, tree.get()), "The item tree exists already");
  // From here the global pointer owns the tree, and FreeGlobalItemTree deletes it.
  return tree.release();
}

// exchange makes a second call delete nothing.
void FreeGlobalItemTree() { delete g_itemTree.exchange(nullptr); }

// ---- cache ----

struct TCustomDataCache::Sync {
  std::recursive_mutex lock;
  // The owner is atomic, so LockedByThisThread can read it without taking the lock.
  std::atomic<std::thread::id> owner{};
  int depth = 0;  // changed only by the owner

  mutable std::mutex activeMutex;
  mutable std::condition_variable activeChanged;
  bool active = false;
};

namespace {
class CacheGuard {
public:
  // Ties Unlock to scope, so an exception inside a guarded method still releases the lock.
  explicit CacheGuard(TCustomDataCache& cache) : cache_(cache) { cache_.Lock(); }
  ~CacheGuard() { cache_.Unlock(); }

private:
  TCustomDataCache& cache_;
};
}  // namespace

TCustomDataCache::TCustomDataCache() : sync_(std::make_unique<Sync>()) {}

TCustomDataCache::~TCustomDataCache() {
  try {
    CacheGuard guard(*this);
    // The destructor also frees the global item tree, so the tree does not outlive the cache.
    if (tagsBuilt_) ClearTags();
    FreeGlobalItemTree();
  } catch (const std::exception& e) {
    // Failures are logged at level 4 and do not leave the destructor.
    vante::Log(std::string("TCustomDataCache: ") + e.what(), 4);
  }
  // Tags added but never marked built are still ours.
  for (TCustomTag* tag : tags_) {
    if (tag == nullptr) continue;
    tag->cache_ = nullptr;
    delete tag;
  }
}

void TCustomDataCache::Lock() {
  sync_->lock.lock();
  // The owner is recorded on the outermost lock only; depth counts nested locks.
  if (sync_->depth++ == 0) sync_->owner.store(std::this_thread::get_id());
}

void TCustomDataCache::Unlock() {
  // A thread that does not hold the lock throws before the mutex is touched.
  if (!LockedByThisThread()) throw vante::EZulG("The data cache is not locked by this thread");
  // The owner is cleared before the mutex is released, so it cannot overwrite the next owner's
  // record.
  if (--sync_->depth == 0) sync_->owner.store(std::thread::id());
  sync_->lock.unlock();
}

bool TCustomDataCache::LockedByThisThread() const {
  return sync_->owner.load() == std::this_thread::get_id();
}

void TCustomDataCache::SetActive(bool active) {
  {
    std::lock_guard<std::mutex> g(sync_->activeMutex);
    sync_->active = active;
  }
  // Only becoming active wakes waiters, since WaitActive waits for true.
  if (active) sync_->activeChanged.notify_all();
}

bool TCustomDataCache::Active() const {
  std::lock_guard<std::mutex> g(sync_->activeMutex);
  return sync_->active;
}

bool TCustomDataCache::WaitActive(std::chrono::milliseconds timeout) const {
  std::unique_lock<std::mutex> g(sync_->activeMutex);
  // This returns true at once if already active, and false if the timeout passes while still
  // inactive.
  return sync_->activeChanged.wait_for(g, timeout, [this] { return sync_->active; });
}

void TCustomDataCache::SetTimeStamp(uint32_t low, uint32_t high) {
  // For example, high 1 and low 2 give the bits 0x0000000100000002, which are copied into
  // timeStamp_ as they are.
  const uint64_t bits = (static_cast<uint64_t>(high) << 32) | low;
  std::memcpy(&timeStamp_, &bits, sizeof bits);
}

int TCustomDataCache::Add(std::unique_ptr<TCustomTag> tag) {
  ZUL_ASSERT(tag != nullptr);
  ZUL_ASSERT_MSG(tag->cache_ == nullptr, "The tag belongs to a data cache already");
  CacheGuard guard(*this);
  // The pointer is pushed before release, so a throwing push_back leaves the unique_ptr to free
  // the tag.
  tags_.push_back(tag.get());
  tag.release()->cache_ = this;
  return Count() - 1;
}

std::unique_ptr<TCustomTag> TCustomDataCache::Extract(int index) {
  CacheGuard guard(*this);
  if (index < 0 || index >= Count())
    throw EListError("List index out of bounds (" + std::to_string(index) + ")");
  // Ownership goes back to the caller. cache_ is cleared, so a later DeleteTag of this tag passes
  // its assertion.
  std::unique_ptr<TCustomTag> tag(tags_[index]);
  tags_.erase(tags_.begin() + index);
  if (tag) tag->cache_ = nullptr;
  return tag;
}

TCustomTag* TCustomDataCache::Tags(int index) const {
  if (index < 0 || index >= Count())
    throw EListError("List index out of bounds (" + std::to_string(index) + ")");
  return tags_[index];
}

TCustomTag* TCustomDataCache::FindTag(std::string_view path) {
  CacheGuard guard(*this);
  TItemTree* tree = GlobalItemTree();
  if (tree == nullptr) return nullptr;
  // The lookup searches the global tree, not this cache's list; a node that is not a tag gives
  // nullptr.
  return dynamic_cast<TCustomTag*>(tree->FindNode(path, kFindTag));
}

void TCustomDataCache::SetAllChanged(bool changed) {
  CacheGuard guard(*this);
  for (TCustomTag* tag : tags_) {
    ZUL_ASSERT(tag != nullptr);
    if (changed)
      tag->MarkChanged();
    else
      tag->ClearChanged();
  }
}

void TCustomDataCache::ClearTags() {
  CacheGuard guard(*this);
  // tagsBuilt_ is reset on every exit, exceptions included.
  struct BuiltReset {
    bool& built;
    ~BuiltReset() { built = false; }
  } reset{tagsBuilt_};
  SetActive(false);
  // The tree goes first: its branches point at the tags.
  if (TItemTree* tree = GlobalItemTree()) tree->ClearTree();
  for (TCustomTag*& tag : tags_) {
    if (tag == nullptr) continue;
    tag->cache_ = nullptr;
    delete tag;
    // Each freed slot is nulled, so the list never points at a freed tag.
    tag = nullptr;
  }
  tags_.clear();
}

}  // namespace common
