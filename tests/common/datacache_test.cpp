/*
 * Tests the OPC data cache. Tags are owned by a TCustomDataCache and filed by path into a global
 * TItemTree of branch nodes, where names match without regard to case. Each reader takes a change
 * slot on a tag; the slot starts marked, and a value change marks every slot again. The cache lock
 * is reentrant and records its owning thread, and a cached tag hands out slots only under that
 * lock. Destructions are counted to catch a tag freed twice or never.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstring>
#include <memory>
#include <ostream>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "common/datacache.h"
#include "vante/exceptions.h"

using namespace common;

namespace {

// Reset to 0 before each count; only CountedTag destructors add to it.
int g_destroyed = 0;

// Counts its destruction, so a tag freed twice or never shows.
class CountedTag : public TOPCDAValueTag<int32_t, kTagInteger> {
public:
  explicit CountedTag(std::string name) { Name = std::move(name); }
  ~CountedTag() override { ++g_destroyed; }
};

// The cache takes ownership. The raw pointer stays usable for as long as the cache holds the tag.
CountedTag* NewTag(TCustomDataCache& cache, const std::string& name) {
  auto tag = std::make_unique<CountedTag>(name);
  CountedTag* raw = tag.get();
  cache.Add(std::move(tag));
  return raw;
}

// Renders a node as "nil", or as "branch:" or "tag:" followed by its path, with "#" and its
// description if it has one. For example, "tag:B.Dup#first".
std::string Describe(const TNode* node) {
  if (node == nullptr) return "nil";
  std::string kind = dynamic_cast<const TBranchNode*>(node) ? "branch:" : "tag:";
  std::string text = kind + node->GetPath();
  if (!node->Description.empty()) text += "#" + node->Description;
  return text;
}

// root "Root"
//   A            (no branches) tags "x.y", "T"
//   B            branch C (tag Z), tags X, Dup#first, dup#second
//   Цех          tag Ток
//   tag Top
class TreeFixture : public testing::Test {
protected:
  // Filing runs under the cache lock because File takes a change slot, which a cached tag allows
  // only while locked.
  void SetUp() override {
    g_destroyed = 0;
    tree = CreateGlobalItemTree("Root");
    cache.Lock();
    File({"A"}, "x.y");
    File({"A"}, "T");
    // The empty first element adds no branch: Z ends up under B.C, and the root keeps three
    // branches.
    File({"", "B", "C"}, "Z");
    File({"B"}, "X");
    // "b" files into the existing B. Dup and dup stay two separate tags, so B holds X, Dup and
    // dup.
    File({"b"}, "Dup")->Description = "first";
    File({"B"}, "dup")->Description = "second";
    File({"Цех"}, "Ток");
    File({}, "Top");
    cache.SetTagsBuilt(true);
    cache.Unlock();
  }

  // Makes a cached tag, gives it one reader slot and files it under the path, creating any
  // branches still missing.
  CountedTag* File(const std::vector<std::string>& path, const std::string& name) {
    CountedTag* tag = NewTag(cache, name);
    tag->AllocChangeSlot();
    tree->AddTagPath(tag, path);
    return tag;
  }

  TItemTree* tree = nullptr;
  TCustomDataCache cache;  // frees the global tree
};

// The path searched, the search mode, and the expected Describe text.
struct FindCase {
  const char* path;
  int mode;
  const char* found;
};

void PrintTo(const FindCase& c, std::ostream* os) { *os << '"' << c.path << "\" mode " << c.mode; }

class FindNodeTable : public TreeFixture, public testing::WithParamInterface<FindCase> {};

TEST_P(FindNodeTable, Finds) {
  EXPECT_EQ(Describe(tree->FindNode(GetParam().path, GetParam().mode)), GetParam().found);
}

// The cases show paths matching without regard to case, and "A.x.y" taken whole as a tag name
// under A. " B.X" is not trimmed and finds nothing, while a trailing dot or mode 7 stops at branch
// B. Of two tags whose names differ only in case, the one filed first is found.
INSTANTIATE_TEST_SUITE_P(
    Paths, FindNodeTable,
    testing::Values(FindCase{"B.X", kFindTag, "tag:B.X"}, FindCase{"b.x", kFindTag, "tag:B.X"},
                    FindCase{"A.x.y", kFindTag, "tag:A.x.y"},  // no branch below A: the rest is one name
                    FindCase{"   ", kFindTag, "nil"}, FindCase{"", kFindBranchOrTag, "nil"},
                    FindCase{" B.X", kFindTag, "nil"},  // trimmed only to test for emptiness
                    FindCase{"B", kFindBranch, "branch:B"}, FindCase{"B", kFindTag, "nil"},
                    FindCase{"B.C", kFindBranchOrTag, "branch:B.C"},
                    FindCase{"B.X", kFindBranchOrTag, "tag:B.X"}, FindCase{"B.C.Z", kFindTag, "tag:B.C.Z"},
                    FindCase{"B.", kFindTag, "branch:B"}, FindCase{"B.X", 7, "branch:B"},
                    FindCase{"Q.X", kFindTag, "nil"}, FindCase{"Top", kFindTag, "tag:Top"},
                    FindCase{"B.DUP", kFindTag, "tag:B.Dup#first"},
                    FindCase{"цех.ТОК", kFindTag, "tag:Цех.Ток"}));

// The root holds A, B and Цех only, because "b" reused B and the empty element was skipped.
TEST_F(TreeFixture, AddTagPathReusesBranchesWithoutRegardToCase) {
  EXPECT_EQ(tree->Root().BranchCount(), 3);
  TBranchNode* b = tree->Root().FindBranch("B");
  ASSERT_NE(b, nullptr);
  EXPECT_EQ(b->BranchCount(), 1);
  EXPECT_EQ(b->TagCount(), 3);
  EXPECT_EQ(b->Tag(1)->Parent(), b);
}

// FindTag answers tags only: B.C is a branch, so it answers nullptr.
TEST_F(TreeFixture, CacheFindsTagsByPath) {
  EXPECT_EQ(Describe(cache.FindTag("B.C.Z")), "tag:B.C.Z");
  EXPECT_EQ(cache.FindTag("B.C"), nullptr);
}

// BrowseDown's last argument chooses a branch (0) or a tag (1). A null node fails, and a failed
// BrowseTo leaves the node where it was.
TEST_F(TreeFixture, Browsing) {
  TNode* node = &tree->Root();
  EXPECT_EQ(tree->BrowseUp(node), kE_FAIL);
  EXPECT_EQ(tree->BrowseDown(node, "b", 0), kS_OK);
  EXPECT_EQ(Describe(node), "branch:B");
  EXPECT_EQ(tree->BrowseDown(node, "X", 0), kE_INVALIDARG);  // X is a tag
  EXPECT_EQ(tree->BrowseDown(node, "X", 1), kS_OK);
  EXPECT_EQ(Describe(node), "tag:B.X");
  EXPECT_EQ(tree->BrowseDown(node, "X", 1), kE_INVALIDARG);  // a tag has no children
  EXPECT_EQ(tree->BrowseUp(node), kS_OK);
  EXPECT_EQ(Describe(node), "branch:B");
  TNode* none = nullptr;
  EXPECT_EQ(tree->BrowseDown(none, "B", 0), kE_FAIL);
  EXPECT_EQ(tree->BrowseUp(none), kE_FAIL);
  EXPECT_EQ(tree->BrowseTo(node, "A.T", kFindTag), kS_OK);
  EXPECT_EQ(Describe(node), "tag:A.T");
  EXPECT_EQ(tree->BrowseTo(node, "A.Q", kFindTag), kE_FAIL);
  EXPECT_EQ(Describe(node), "tag:A.T");
}

// An empty branch has no tag list and fails. A branch that does not hold the tag answers invalid
// argument. The tag belongs to no cache, so DeleteTag frees it; ownership is released from the
// unique_ptr first, and the one destruction is counted.
TEST_F(TreeFixture, DeleteTagResults) {
  TBranchNode* c = tree->Root().FindBranch("B")->FindBranch("C");
  TBranchNode empty;
  auto loose = std::make_unique<CountedTag>("loose");
  EXPECT_EQ(empty.DeleteTag(loose.get()), kE_FAIL);  // no tag list yet
  EXPECT_EQ(c->DeleteTag(loose.get()), kE_INVALIDARG);

  // A tag of no cache is freed.
  ASSERT_EQ(c->AddTag(loose.get()), kS_OK);
  EXPECT_EQ(loose->GetPath(), "B.C.loose");
  EXPECT_EQ(c->DeleteTag(loose.release()), kS_OK);
  EXPECT_EQ(g_destroyed, 1);
  EXPECT_EQ(c->TagCount(), 1);
}

// Deleting a cached tag raises an assertion, but by then the tag is unlisted, unparented and no
// longer findable. It is not freed: ClearTags later frees every tag exactly once.
TEST_F(TreeFixture, DeleteTagOfACachedTagLeavesItToTheCache) {
  const int count = cache.Count();
  TBranchNode* c = tree->Root().FindBranch("B")->FindBranch("C");
  TCustomTag* z = c->Tag(0);
  EXPECT_THROW(c->DeleteTag(z), vante::EAssertionFailed);
  EXPECT_EQ(c->TagCount(), 0);
  EXPECT_EQ(z->Parent(), nullptr);
  EXPECT_EQ(g_destroyed, 0);
  EXPECT_EQ(cache.FindTag("B.C.Z"), nullptr);

  cache.ClearTags();  // frees every tag once; ASan reports a second free
  EXPECT_EQ(g_destroyed, count);
  EXPECT_EQ(cache.Count(), 0);
}

// ClearTags also turns Active and TagsBuilt off and empties the root. The tree object stays the
// global one.
TEST_F(TreeFixture, ClearTagsEmptiesTreeAndCache) {
  const int count = cache.Count();
  cache.SetActive(true);
  cache.ClearTags();
  EXPECT_FALSE(cache.Active());
  EXPECT_FALSE(cache.TagsBuilt());
  EXPECT_EQ(tree->Root().BranchCount(), 0);
  EXPECT_EQ(tree->Root().TagCount(), 0);
  EXPECT_EQ(GlobalItemTree(), tree);  // the tree itself stays
  EXPECT_EQ(g_destroyed, count);
}

// RemoveBranch only unlinks the branch, and the caller deletes it. Deleting B frees its child
// branch C but only detaches its tags, so X's path becomes plain "X".
TEST_F(TreeFixture, RemovedBranchIsTheCallersAndFreesOnlyItsChildren) {
  TBranchNode* b = tree->Root().FindBranch("B");
  TCustomTag* x = b->FindTag("X");
  ASSERT_EQ(tree->Root().RemoveBranch(b), kS_OK);
  EXPECT_EQ(tree->Root().FindBranch("B"), nullptr);
  EXPECT_EQ(b->Parent(), nullptr);
  delete b;
  EXPECT_EQ(x->Parent(), nullptr);
  EXPECT_EQ(x->GetPath(), "X");
  EXPECT_EQ(g_destroyed, 0);  // the tags belong to the cache
}

// AddTags lists the tag under A without changing its parent, so its path stays B.X. The count goes
// from 2 to 3 and back to 2.
TEST_F(TreeFixture, AddTagsListsWithoutParentingAndRemoveTagsUnlists) {
  TBranchNode* a = tree->Root().FindBranch("A");
  TCustomTag* x = cache.FindTag("B.X");
  ASSERT_EQ(a->AddTags({x}), kS_OK);
  EXPECT_EQ(a->TagCount(), 3);
  EXPECT_EQ(x->GetPath(), "B.X");
  EXPECT_EQ(a->RemoveTags({x}), kS_OK);
  EXPECT_EQ(a->TagCount(), 2);
  EXPECT_EQ(x->GetPath(), "B.X");
}

// Destroying the cache frees both tags, even though they were never marked built and b was never
// filed, and it clears the global tree.
TEST(DataCache, DestroyFreesTagsNeverMarkedBuiltAndTheTree) {
  g_destroyed = 0;
  {
    TCustomDataCache cache;
    TItemTree* tree = CreateGlobalItemTree("");
    TCustomTag* t = NewTag(cache, "a");
    tree->AddTagPath(t, {"x"});
    NewTag(cache, "b");
  }
  EXPECT_EQ(g_destroyed, 2);
  EXPECT_EQ(GlobalItemTree(), nullptr);
}

// Extract hands over ownership of the tag at index 1 and detaches it from the cache. With one tag
// left, index 1 is out of range.
TEST(DataCache, ExtractGivesTheTagBack) {
  g_destroyed = 0;
  TCustomDataCache cache;
  NewTag(cache, "a");
  CountedTag* b = NewTag(cache, "b");
  std::unique_ptr<TCustomTag> taken = cache.Extract(1);
  EXPECT_EQ(taken.get(), b);
  EXPECT_EQ(taken->Cache(), nullptr);
  EXPECT_EQ(cache.Count(), 1);
  EXPECT_THROW(cache.Extract(1), EListError);
  EXPECT_THROW(cache.Add(nullptr), vante::EAssertionFailed);
}

// With a zero timeout, WaitActive answers false at once while inactive. SetActive(true) releases a
// thread waiting up to a minute.
TEST(DataCache, ActiveReleasesWaitingThreads) {
  TCustomDataCache cache;
  EXPECT_FALSE(cache.WaitActive(std::chrono::milliseconds(0)));
  std::atomic<bool> released{false};
  std::thread waiter([&] { released = cache.WaitActive(std::chrono::minutes(1)); });
  cache.SetActive(true);
  waiter.join();
  EXPECT_TRUE(released);
  cache.SetActive(false);
  EXPECT_FALSE(cache.WaitActive(std::chrono::milliseconds(0)));
}

// SetTimeStamp takes the double's bit pattern as its low 32 bits first, then its high 32 bits.
TEST(DataCache, TimeStampFromTwoHalves) {
  TCustomDataCache cache;
  const double stamp = 46004.5;  // 13.12.2025 12:00
  uint64_t bits = 0;
  std::memcpy(&bits, &stamp, sizeof bits);
  cache.SetTimeStamp(static_cast<uint32_t>(bits), static_cast<uint32_t>(bits >> 32));
  EXPECT_EQ(cache.TimeStamp(), stamp);
}

// Unlocking without holding the lock raises. Two Locks need two Unlocks, and ownership is per
// thread, so another thread sees the lock as not its own.
TEST(DataCache, LockIsReentrantAndOwned) {
  TCustomDataCache cache;
  EXPECT_THROW(cache.Unlock(), vante::EZulG);
  cache.Lock();
  cache.Lock();
  cache.Unlock();
  EXPECT_TRUE(cache.LockedByThisThread());
  bool otherSeesIt = true;
  std::thread([&] { otherSeesIt = cache.LockedByThisThread(); }).join();
  EXPECT_FALSE(otherSeesIt);
  cache.Unlock();
  EXPECT_FALSE(cache.LockedByThisThread());
}

// SetAllChanged sets or clears every slot of every tag; each tag here has two.
TEST(DataCache, SetAllChangedMarksOrClearsEveryReader) {
  TCustomDataCache cache;
  cache.Lock();
  CountedTag* a = NewTag(cache, "a");
  CountedTag* b = NewTag(cache, "b");
  for (TCustomTag* t : {static_cast<TCustomTag*>(a), static_cast<TCustomTag*>(b)}) {
    t->AllocChangeSlot();
    t->AllocChangeSlot();
  }
  cache.SetAllChanged(false);
  EXPECT_FALSE(a->IsChanged());
  EXPECT_FALSE(b->IsChanged());
  cache.SetAllChanged(true);
  EXPECT_TRUE(a->HasFlag(1));
  EXPECT_TRUE(b->HasFlag(0));
  cache.Unlock();
}

// ---- tags ----

TEST(Tag, ChangeSlotsStartChanged) {
  // A fresh tag has Index -1 and no slots, so MarkChanged has nothing to mark. Each new slot
  // starts marked, and IsChanged holds while any slot is marked. The two slots fit in one 32-bit
  // word, so slot 32 is out of bounds.
  TOPCDAIntegerTag tag;
  EXPECT_EQ(tag.Index, -1);
  EXPECT_FALSE(tag.IsChanged());
  tag.MarkChanged();  // no reader yet: nobody to mark
  EXPECT_FALSE(tag.IsChanged());
  EXPECT_EQ(tag.AllocChangeSlot(), 0);
  EXPECT_TRUE(tag.HasFlag(0));
  EXPECT_EQ(tag.AllocChangeSlot(), 1);
  tag.SetFlags(0, false);
  EXPECT_TRUE(tag.IsChanged());
  tag.SetFlags(1, false);
  EXPECT_FALSE(tag.IsChanged());
  EXPECT_THROW(tag.HasFlag(32), EBitsError);
}

// Once a tag is in a cache, taking a slot raises unless that cache is locked.
TEST(Tag, SlotsOfACachedTagNeedTheCacheLock) {
  TCustomDataCache cache;
  CountedTag* tag = NewTag(cache, "t");
  EXPECT_THROW(tag->AllocChangeSlot(), vante::EAssertionFailed);
  cache.Lock();
  EXPECT_EQ(tag->AllocChangeSlot(), 0);
  cache.Unlock();
}

// Quality follows SetActive only on a real switch. The second SetActive(false) finds the tag
// already inactive, so it neither marks the tag nor resets the quality of 7.
TEST(Tag, SetActiveSetsQualityAndMarksOnChangeOnly) {
  TOPCDAWordTag tag;
  tag.AllocChangeSlot();
  tag.SetActive(true);
  EXPECT_EQ(tag.Quality(), kQualityGood);
  tag.ClearChanged();
  tag.SetActive(false);
  EXPECT_FALSE(tag.Active());
  EXPECT_EQ(tag.Quality(), kQualityBad);
  EXPECT_TRUE(tag.HasFlag(0));
  tag.ClearChanged();
  tag.SetQuality(7);
  tag.SetActive(false);
  EXPECT_FALSE(tag.IsChanged());
  EXPECT_EQ(tag.Quality(), 7);
}

// For each tag type: the DataType code expected, a value equal to a new tag's value, and a value
// that differs from it.
template <class Tag>
struct TagValues;
template <>
struct TagValues<TOPCDAByteTag> {
  static constexpr uint8_t code = 12;
  static uint8_t Same() { return 0; }
  static uint8_t Other() { return 200; }
};
template <>
struct TagValues<TOPCDABooleanTag> {
  static constexpr uint8_t code = 11;
  static bool Same() { return false; }
  static bool Other() { return true; }
};
template <>
struct TagValues<TOPCDAWordTag> {
  static constexpr uint8_t code = 1;
  static uint16_t Same() { return 0; }
  static uint16_t Other() { return 65535; }
};
template <>
struct TagValues<TOPCDASmallIntTag> {
  static constexpr uint8_t code = 2;
  static int16_t Same() { return 0; }
  static int16_t Other() { return -5; }
};
template <>
struct TagValues<TOPCDAIntegerTag> {
  static constexpr uint8_t code = 3;
  static int32_t Same() { return 0; }
  static int32_t Other() { return 1 << 30; }
};
template <>
struct TagValues<TOPCDASingleTag> {
  static constexpr uint8_t code = 4;
  static float Same() { return -0.0f; }  // equal to the stored 0 as a number
  static float Other() { return 0.1f; }
};
template <>
struct TagValues<TOPCDAStringTag> {
  static constexpr uint8_t code = 10;
  static std::string Same() { return ""; }
  static std::string Other() { return "Ток"; }
};

template <class Tag>
class TypedTag : public testing::Test {};
using TagTypes = testing::Types<TOPCDAByteTag, TOPCDABooleanTag, TOPCDAWordTag, TOPCDASmallIntTag,
                                TOPCDAIntegerTag, TOPCDASingleTag, TOPCDAStringTag>;
TYPED_TEST_SUITE(TypedTag, TagTypes);

// With slots 0 and 2 cleared, writing the same value marks nothing. A different value marks all
// three slots, reads back through GetValue and the value address, and writing its own variant back
// marks nothing.
TYPED_TEST(TypedTag, SetValueMarksEveryReaderOnlyOnAChange) {
  using V = TagValues<TypeParam>;
  TypeParam tag;
  EXPECT_EQ(tag.DataType(), V::code);
  tag.AllocChangeSlot();
  tag.AllocChangeSlot();
  tag.AllocChangeSlot();
  tag.SetFlags(0, false);
  tag.SetFlags(2, false);
  tag.SetValue(V::Same());
  EXPECT_FALSE(tag.HasFlag(0));
  EXPECT_TRUE(tag.HasFlag(1));
  EXPECT_FALSE(tag.HasFlag(2));

  const auto other = V::Other();
  tag.SetValueFrom(&other);
  EXPECT_TRUE(tag.HasFlag(0) && tag.HasFlag(1) && tag.HasFlag(2));
  typename TypeParam::ValueType out{};
  tag.GetValue(&out);
  EXPECT_EQ(out, other);
  EXPECT_EQ(*static_cast<typename TypeParam::ValueType*>(tag.ValueAddress()), other);

  tag.ClearChanged();
  tag.SetVariant(tag.GetVariant());
  EXPECT_FALSE(tag.IsChanged());
}

// String values compare with case, so "abc" changing to "ABC" counts as a change.
TEST(Tag, TextsCompareWithCase) {
  TOPCDAStringTag tag;
  tag.AllocChangeSlot();
  tag.SetValue("abc");
  tag.ClearChanged();
  tag.SetValue("ABC");
  EXPECT_TRUE(tag.IsChanged());
}

// A string is trimmed before parsing, and true converts to -1. A failed conversion raises and
// leaves the value unchanged. Byte conversion rejects 256 and accepts 255. Single texts are short:
// 0.1f prints as "0.1".
TEST(Tag, VariantConversions) {
  TOPCDAIntegerTag i;
  i.SetVariant(std::string(" 42 "));
  EXPECT_EQ(i.Value(), 42);
  i.SetVariant(2.5f);  // halves to even
  EXPECT_EQ(i.Value(), 2);
  i.SetVariant(true);
  EXPECT_EQ(i.Value(), -1);
  try {
    i.SetVariant(std::string("abc"));
    ADD_FAILURE() << "no exception";
  } catch (const vante::EZul& e) {
    EXPECT_STREQ(e.what(), "Could not convert variant of type (String) into type (Integer)");
  }
  EXPECT_EQ(i.Value(), -1);

  TOPCDAByteTag b;
  EXPECT_THROW(b.SetVariant(int32_t(256)), vante::ERangeError);
  b.SetVariant(int32_t(255));
  EXPECT_EQ(b.Value(), 255);

  TOPCDABooleanTag flag;
  flag.SetVariant(std::string("TRUE"));
  EXPECT_TRUE(flag.Value());
  EXPECT_EQ(flag.AsText(), "True");

  TOPCDAStringTag s;
  s.SetVariant(1.5f);
  EXPECT_EQ(s.Value(), "1.5");
  TOPCDASingleTag f;
  f.SetValue(0.1f);
  EXPECT_EQ(f.AsText(), "0.1");
}

// Codes 0 to 20 have names and any other code answers nullptr; code 15 is named "UNDEFINED".
TEST(VariantTypeNames, Table) {
  EXPECT_STREQ(VariantTypeName(0), "VT_EMPTY");
  EXPECT_STREQ(VariantTypeName(8), "VT_BSTR");
  EXPECT_STREQ(VariantTypeName(15), "UNDEFINED");
  EXPECT_STREQ(VariantTypeName(20), "VT_I8");
  EXPECT_EQ(VariantTypeName(21), nullptr);
  EXPECT_EQ(VariantTypeName(-1), nullptr);
}

// Readers take their slots while the scan writes values: a slot may move the mark arrays, so both run
// under the cache lock. Sanitizer builds catch a mark written into freed memory.
TEST(DataCacheThreads, ReadersTakeSlotsWhileValuesChange) {
  constexpr int kTags = 50;
  constexpr int kReaders = 6;
  constexpr int kSlotsEach = 7;  // 42 readers' slots: the arrays grow past one word meanwhile
  constexpr int kRounds = 300;
  TCustomDataCache cache;
  std::vector<TOPCDAIntegerTag*> tags;
  cache.Lock();
  for (int i = 0; i < kTags; ++i) {
    auto tag = std::make_unique<TOPCDAIntegerTag>();
    tags.push_back(tag.get());
    cache.Add(std::move(tag));
  }
  cache.Unlock();

  // Every round writes a new value to every tag under the lock, marking every slot taken so far.
  std::thread writer([&] {
    for (int round = 1; round <= kRounds; ++round) {
      cache.Lock();
      for (auto* t : tags) t->SetValue(round);
      cache.Unlock();
    }
  });

  std::vector<std::vector<int>> slots(kReaders);
  std::vector<int> seen(kReaders, 0);
  std::vector<std::thread> readers;
  for (int r = 0; r < kReaders; ++r) {
    // Each reader takes its slot on every tag within one hold of the lock, so all tags agree on
    // the slot. It then counts and clears its own marks in a second hold.
    readers.emplace_back([&, r] {
      for (int k = 0; k < kSlotsEach; ++k) {
        cache.Lock();
        int slot = -1;
        for (auto* t : tags) {
          const int s = t->AllocChangeSlot();
          if (slot < 0) slot = s;
          EXPECT_EQ(s, slot);  // every tag hands this reader the same slot
        }
        cache.Unlock();
        slots[r].push_back(slot);
        cache.Lock();
        for (auto* t : tags) {
          if (t->HasFlag(slot)) {
            ++seen[r];
            t->SetFlags(slot, false);
          }
        }
        cache.Unlock();
        (void)tags[0]->IsChanged();  // under the slot lock only
      }
    });
  }
  writer.join();
  for (auto& t : readers) t.join();

  std::set<int> all;
  for (int r = 0; r < kReaders; ++r) {
    EXPECT_GE(seen[r], kTags);  // at least the first slot's initial mark on every tag
    all.insert(slots[r].begin(), slots[r].end());
  }
  // 42 distinct slots numbered 0 to 41: no slot was handed out twice.
  EXPECT_EQ(all.size(), static_cast<size_t>(kReaders * kSlotsEach));
  EXPECT_EQ(*all.begin(), 0);
  EXPECT_EQ(*all.rbegin(), kReaders * kSlotsEach - 1);

  cache.Lock();
  // -1 differs from every round's value, so this write marks every slot on every tag.
  for (auto* t : tags) t->SetValue(-1);
  for (auto* t : tags)
    for (int s : all) EXPECT_TRUE(t->HasFlag(s));
  cache.Unlock();
}

}  // namespace
