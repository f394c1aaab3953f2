/*
 * Exercises the containers and streams from vante/cash.h: owning pointer lists, text- and
 * binary-keyed hash caches over records, chunked large arrays whose records keep their addresses,
 * a large cache that indexes records as they are appended, a bit list, growable memory streams,
 * file streams and thread-safe lists. Each test builds its objects locally, drives them only
 * through public calls, and checks counts, contents, what an owning container frees and in which
 * order, and the exact texts of the errors thrown on bad input.
 */
#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "test_support.h"
#include "vante/cash.h"
#include "vante/exceptions.h"

using namespace vante;
using testing_support::TempDir;
using testing_support::WriteAll;

namespace {

// Appends its id to a shared log when destroyed, so a test can see which objects an owning list
// deleted and in what order; the log vector must outlive every instance.
struct Counted : TObject {
  explicit Counted(std::vector<int>& log, int id) : log_(log), id_(id) {}
  ~Counted() override { log_.push_back(id_); }
  std::vector<int>& log_;
  int id_;
};

TEST(ListD, ClearFreesByOwningModeLastToFirstSkippingNil) {
  std::vector<int> destroyed;
  {
    TListD objects(kOwnObjects);
    objects.Add(static_cast<TObject*>(new Counted(destroyed, 1)));
    objects.Add(nullptr);
    objects.Add(static_cast<TObject*>(new Counted(destroyed, 3)));
    // In kOwnObjects mode Clear deletes from last to first and skips the null entry, which gives
    // the log {3, 1}.
    objects.Clear();
    EXPECT_EQ(destroyed, (std::vector<int>{3, 1}));
    EXPECT_EQ(objects.Count(), 0);
    // Added after Clear, so only the list's destructor can delete it; the log then ends with 4.
    objects.Add(static_cast<TObject*>(new Counted(destroyed, 4)));
  }  // destroying clears
  EXPECT_EQ(destroyed, (std::vector<int>{3, 1, 4}));

  TListD blocks(kOwnMemory);  // the sanitizer would report a block that is not freed
  blocks.Add(std::malloc(16));
  blocks.Add(std::malloc(32));

  int a = 0;
  {
    // kOwnNothing: the destructor must neither free nor write through the stack address, so a
    // stays 0.
    TListD borrowed(kOwnNothing);
    borrowed.Add(&a);
  }
  EXPECT_EQ(a, 0);
}

TEST(ListD, SortUniqueAndCopyList) {
  int v[3];
  TListD l(kOwnNothing);
  // Five pointers with two repeats; SortUnique orders them by address and drops the duplicates,
  // leaving three.
  for (void* p : {static_cast<void*>(&v[2]), static_cast<void*>(&v[0]), static_cast<void*>(&v[2]),
                  static_cast<void*>(&v[1]), static_cast<void*>(&v[0])})
    l.Add(p);
  l.SortUnique();
  ASSERT_EQ(l.Count(), 3);
  EXPECT_TRUE(l[0] < l[1] && l[1] < l[2]);
  TList copy;
  copy.Add(&v[0]);
  copy.Add(&v[0]);
  copy.Add(&v[0]);
  copy.Add(&v[0]);
  // CopyList replaces the four entries of copy with the three of l, so the target shrinks to the
  // source's count.
  CopyList(copy, l);
  ASSERT_EQ(copy.Count(), 3);
  for (int i = 0; i < 3; ++i) EXPECT_EQ(copy[i], l[i]);
  try {
    // Index 3 on a three-entry list throws EListError, and the message carries the bad index.
    copy.Get(3);
    FAIL();
  } catch (const EListError& e) {
    EXPECT_STREQ(e.what(), "List index out of bounds (3)");
  }
}

struct Rec {
  int id;
  char name[12];
};

// calloc zeroes the record, so a name copied with at most 11 characters stays terminated; the
// record must be released with free, matching a kOwnMemory owner.
Rec* NewRec(int id, const char* name) {
  auto* r = static_cast<Rec*>(std::calloc(1, sizeof(Rec)));
  r->id = id;
  std::strncpy(r->name, name, sizeof r->name - 1);
  return r;
}

TEST(Cash, FindsByTextKeyNewestWins) {
  // 101 buckets, with each record's key text found at the offset of name.
  TCash c(kOwnMemory, 101, offsetof(Rec, name));
  // The hash folds each byte as h*17+byte and takes the remainder by the bucket count: 'A'=65,
  // 'B'=66 give 65*17+66 = 1171, and 1171 % 101 = 60.
  EXPECT_EQ(c.HashKey("AB"), (65u * 17 + 66) % 101);
  EXPECT_EQ(c.HashKey(""), 0u);
  c.Add(NewRec(1, "Pump"));
  c.Add(NewRec(2, "Valve"));
  // A second record with the key "Pump"; Find returns the newest one, id 3.
  c.Add(NewRec(3, "Pump"));
  EXPECT_EQ(static_cast<Rec*>(c.Find("Pump"))->id, 3);
  EXPECT_EQ(static_cast<Rec*>(c.Find("Valve"))->id, 2);
  EXPECT_EQ(c.Find("pump"), nullptr);  // case counts
  EXPECT_EQ(c.Find("Fan"), nullptr);
  // A null key fails an assertion instead of returning null.
  EXPECT_THROW(c.Find(nullptr), EAssertionFailed);
  // After Clear the cache is empty but still usable, as the re-add below shows.
  c.Clear();
  EXPECT_EQ(c.Count(), 0);
  EXPECT_EQ(c.Find("Pump"), nullptr);
  c.Add(NewRec(4, "Pump"));
  EXPECT_EQ(static_cast<Rec*>(c.Find("Pump"))->id, 4);
}

TEST(Cash, HashWrapsAroundInUnsigned32Bits) {
  TCash c(kOwnNothing, 7, 0);
  const std::string key(40, '\xFF');
  uint32_t h = 0;
  // Forty 0xFF bytes overflow 32 bits many times; this reference loop wraps in uint32_t, so the
  // cache must fold in the same unsigned 32-bit arithmetic before taking the remainder.
  for (unsigned char b : key) h = h * 17 + b;
  EXPECT_EQ(c.HashKey(key.c_str()), h % 7);
}

TEST(BinCash, KeysIncludeZeroBytes) {
  struct Item {
    unsigned char key[4];
    int value;
  } items[3] = {{{0, 0, 0, 1}, 10}, {{0, 0, 0, 2}, 20}, {{0, 0, 0, 1}, 30}};
  // Keys are 4 bytes at offset 0 and are compared by length, not up to a zero byte, so keys that
  // start with zeros still differ.
  TBinCash c(kOwnNothing, 13, 0, 4);
  for (auto& it : items) c.Add(&it);
  const unsigned char k1[4] = {0, 0, 0, 1}, k2[4] = {0, 0, 0, 2}, k3[4] = {0, 0, 1, 0};
  // Bytes 0,0,0,1 fold to 1, and 1 % 13 = 1.
  EXPECT_EQ(c.HashKey(k1), 1u % 13);
  // Two items share the key {0,0,0,1}; the later one, value 30, wins.
  EXPECT_EQ(static_cast<Item*>(c.Find(k1))->value, 30);
  EXPECT_EQ(static_cast<Item*>(c.Find(k2))->value, 20);
  EXPECT_EQ(c.Find(k3), nullptr);
}

// The requested chunk size is rounded down to a power of two: 5000 and 8191 give 4096, 3 gives 2,
// while 4096 and 1 stay as they are.
TEST(LargeArray, ChunkSizeIsThePowerOfTwoBelow) {
  const struct { int requested, chunk; } cases[] = {{5000, 4096}, {4096, 4096}, {1, 1}, {3, 2}, {8191, 4096}};
  for (const auto& c : cases) EXPECT_EQ(TLargeArray(8, c.requested).ChunkItems(), c.chunk) << c.requested;
  EXPECT_EQ(TLargeArray(8).ChunkItems(), 8192);
}

TEST(LargeArray, RecordsNeverMoveWhileGrowing) {
  TLargeArray a(sizeof(int), 1024);
  std::vector<int*> kept;
  // 100000 ints in chunks of 1024 need 98 chunks; pointers kept for every 997th item must still
  // equal the item addresses afterwards, so growth must never move records already handed out.
  for (int i = 0; i < 100000; ++i) {
    auto* p = static_cast<int*>(a.AddItemPtr());
    *p = i;
    if (i % 997 == 0) kept.push_back(p);
  }
  EXPECT_EQ(a.GetCount(), 100000);
  for (size_t k = 0; k < kept.size(); ++k) {
    const int i = static_cast<int>(k) * 997;
    EXPECT_EQ(a.GetItemPtr(i), kept[k]);
    EXPECT_EQ(*kept[k], i);
  }
}

TEST(LargeArray, ShrinkingKeepsOldBytesAndIndexErrorsAssert) {
  // Chunks of 4 items: ten items fill 3 chunks (4 + 4 + 2).
  TLargeArray a(sizeof(int), 4);
  for (int i = 0; i < 10; ++i) {
    const int v = 100 + i;
    a.Add(&v);
  }
  EXPECT_EQ(*static_cast<int*>(a.GetItemPtr(9)), 109);
  // Setting the count to 0 keeps all 3 chunks allocated and keeps their bytes.
  a.SetCount(0);
  EXPECT_EQ(a.ChunkCount(), 3);
  EXPECT_EQ(*static_cast<int*>(a.AddItemPtr()), 100);  // item 0 with its old bytes
  try {
    // The count is now 1, so index 1 is out of range; the assertion text names the index and the
    // count.
    a.GetItemPtr(1);
    FAIL();
  } catch (const EAssertionFailed& e) {
    EXPECT_EQ(e.Text(), "Index=1 Count=1");
  }
  EXPECT_THROW(a.GetItemPtr(-1), EAssertionFailed);
  EXPECT_THROW(a.SetCount(-1), EAssertionFailed);
  int buf = 0;
  // GetItem copies one item's bytes, here sizeof(int), into the caller's buffer.
  a.GetItem(0, &buf);
  EXPECT_EQ(buf, 100);
  // Growing far allocates zero-filled chunks in between.
  EXPECT_EQ(*static_cast<int*>(a.GrowItemPtr(40)), 0);
  // GrowItemPtr(40) returns item 40, so the count becomes 41.
  EXPECT_EQ(a.GetCount(), 41);
}

TEST(LargeArray, FreeHookSeesOverwrittenAndClearedRecords) {
  TLargeArray a(sizeof(int), 8);
  std::vector<int> freed;
  a.OnItemFree = [&](void* p) { freed.push_back(*static_cast<int*>(p)); };
  int v = 1;
  a.Put(&v, 0);  // beyond the count: nothing to free
  v = 2;
  // Item 0 now lies within the count, so the hook is called with the old value 1 before it is
  // overwritten.
  a.Put(&v, 0);
  v = 3;
  // Appending a new item frees nothing.
  a.Add(&v);
  EXPECT_EQ(freed, std::vector<int>{1});
  // Clear passes each item to the hook in index order (values 2 then 3) and then releases every
  // chunk.
  a.Clear();
  EXPECT_EQ(freed, (std::vector<int>{1, 2, 3}));
  EXPECT_EQ(a.GetCount(), 0);
  EXPECT_EQ(a.ChunkCount(), 0);
}

struct Row {
  char key[6];
  int value;
};

TEST(LargeCash, InsertIndexDropAndReindex) {
  // Keys are the 6-byte key field at the start of each Row, and records are sizeof(Row) bytes.
  TLargeCash c(offsetof(Row, key), sizeof(Row::key), sizeof(Row));
  EXPECT_EQ(c.HashSize(), 16383u);
  // A fourth argument sets a different hash size; a request of 5000 gives 8191.
  EXPECT_EQ(TLargeCash(0, 4, 8, 5000).HashSize(), 8191u);
  // Offset 4 plus an 8-byte key does not fit in an 8-byte record, so the constructor asserts.
  EXPECT_THROW(TLargeCash(4, 8, 8, 16), EAssertionFailed);  // the key would not fit

  // NewItem hands out space for the next record, which is not indexed until IndexLast adds it to
  // the hash.
  auto* r = static_cast<Row*>(c.NewItem());
  std::memcpy(r->key, "abcde", 6);
  r->value = 1;
  c.IndexLast();
  r = static_cast<Row*>(c.NewItem());
  std::memcpy(r->key, "zzzzz", 6);
  r->value = 2;
  // DropLast discards the unindexed last record, so the next NewItem reuses the same slot.
  c.DropLast();  // rejected
  r = static_cast<Row*>(c.NewItem());
  EXPECT_EQ(r->value, 2);  // the dropped record's bytes stay
  EXPECT_EQ(c.Find("zzzzz"), nullptr);
  std::memcpy(r->key, "fghij", 6);
  r->value = 3;
  c.IndexLast();
  // Dropping an indexed record would leave the index pointing at whatever comes next.
  EXPECT_THROW(c.DropLast(), EAssertionFailed);

  Row row{"abcde", 4};
  // AddItem copies the row in and indexes it; its key repeats "abcde", and the newer record, value
  // 4, wins.
  c.AddItem(&row);
  EXPECT_EQ(static_cast<Row*>(c.Find("abcde"))->value, 4);
  EXPECT_EQ(static_cast<Row*>(c.Find("fghij"))->value, 3);
  // Reindex rebuilds the hash from the stored records; the count stays 3 and the newest duplicate
  // still wins.
  c.Reindex();
  EXPECT_EQ(c.Count(), 3);
  EXPECT_EQ(static_cast<Row*>(c.Find("abcde"))->value, 4);
  // Clear drops both the index and the stored records.
  c.Clear();
  EXPECT_EQ(c.Find("abcde"), nullptr);
  EXPECT_EQ(c.Records().GetCount(), 0);
}

TEST(BitList, BoundsErrorsCarryTheirTexts) {
  TBitList b;
  const auto message = [](auto&& f) {
    try {
      f();
    } catch (const std::exception& e) {
      return std::string(e.what());
    }
    return std::string("no error");
  };
  // A count of 0x400000 is one past the limit and throws EListError with the count in its text.
  EXPECT_EQ(message([&] { b.Resize(0x400000); }), "List count out of bounds (4194304)");
  EXPECT_THROW(b.Resize(0x400000), EListError);
  EXPECT_THROW(b.Resize(-1), EListError);
  b.Resize(10);
  // Reading past the count throws EBitsError, although its text speaks of a list index.
  EXPECT_EQ(message([&] { b.Get(10); }), "List index out of bounds (10)");
  EXPECT_THROW(b.Get(10), EBitsError);
  EXPECT_THROW(b.Put(-1, true), EBitsError);
  // GetSafe returns false for an index out of range instead of throwing.
  EXPECT_FALSE(b.GetSafe(10));
  // Both a capacity of 0 and a capacity of 0x8000000 are refused.
  EXPECT_EQ(message([&] { b.SetCapacity(0); }), "List capacity out of bounds (0)");
  EXPECT_THROW(b.SetCapacity(0x8000000), EListError);
  // 0x3FFFFF is the largest count the limit allows.
  EXPECT_NO_THROW(b.Resize(0x3FFFFF));
}

TEST(BitList, BitsGrowAndShrink) {
  TBitList b;
  // PutGrow extends the list to index 40, which makes the count 41.
  b.PutGrow(40, true);
  EXPECT_EQ(b.Count(), 41);
  // A capacity of 2 for 41 bits shows that capacity is not counted in bits.
  EXPECT_EQ(b.Capacity(), 2);
  EXPECT_TRUE(b.Get(40));
  EXPECT_FALSE(b.Get(39));
  b.Put(0, true);
  b.Put(31, true);
  EXPECT_TRUE(b.GetSafe(31));
  // Shrinking to 5 keeps bit 0; growing back to 41 brings bits 5 to 40 back cleared.
  b.SetCount(5);
  b.SetCount(41);
  EXPECT_TRUE(b.Get(0));
  EXPECT_FALSE(b.Get(31));  // dropped bits come back clear
  EXPECT_FALSE(b.Get(40));
  // Clear also releases the storage, so the capacity falls to 0.
  b.Clear();
  EXPECT_EQ(b.Count(), 0);
  EXPECT_EQ(b.Capacity(), 0);
}

TEST(BigMemoryStream, GrowsInWholeSteps) {
  TBigMemoryStream s;
  s.WriteBuffer("0123456789", 10);
  // The default growth step is 1048576 bytes, so even 10 bytes reserve a whole step.
  EXPECT_EQ(s.Capacity(), 1048576);
  EXPECT_EQ(s.GetSize(), 10);
  TBigMemoryStream small(16);
  // With a step of 16, 17 bytes round up to two steps, 32.
  small.WriteBuffer("0123456789abcdefg", 17);
  EXPECT_EQ(small.Capacity(), 32);
  // Each of these steps makes the constructor fail an assertion.
  for (int step : {0, -16, 8, 24}) EXPECT_THROW(TBigMemoryStream bad(step), EAssertionFailed) << step;
  TMemoryStream plain;
  plain.WriteBuffer("x", 1);
  // A plain TMemoryStream reserves 8192 bytes for a single byte.
  EXPECT_EQ(plain.Capacity(), 8192);
}

TEST(Streams, ReadFileIntoStreamKeepsThePosition) {
  TempDir dir;
  WriteAll(dir.File("f.bin"), "file data");
  TMemoryStream m;
  m.WriteBuffer("abc", 3);
  TFileStream f(dir.File("f.bin"), fmOpenRead);
  // The 9 file bytes land after "abc", making 12, and the position is left at 3 rather than moved
  // to the end.
  ReadFileIntoStream(m, f);
  EXPECT_EQ(m.GetPosition(), 3);
  EXPECT_EQ(m.GetSize(), 12);
  EXPECT_EQ(std::string(static_cast<char*>(m.Memory()), 12), "abcfile data");
}

TEST(Streams, FileExStreamTellsWhyItCannotOpen) {
  TempDir dir;
  const std::string name = dir.File("missing.bin");
  try {
    // Opening a missing file throws EFOpenError, whose text adds the system's reason to the quoted
    // name.
    TFileExStream s(name, fmOpenRead);
    FAIL();
  } catch (const EFOpenError& e) {
    EXPECT_EQ(std::string(e.what()), "Cannot open file \"" + name + "\". No such file or directory");
  }
  try {
    // Creating a file in a missing folder throws EFCreateError with the same kind of reason.
    TFileExStream s(dir.File("no/such/x.bin"), fmCreate);
    FAIL();
  } catch (const EFCreateError& e) {
    EXPECT_NE(std::string(e.what()).find("\". No such file or directory"), std::string::npos) << e.what();
  }
  TFileExStream ok(dir.File("new.bin"), fmCreate);
  ok.WriteBuffer("12", 2);
  EXPECT_EQ(ok.GetSize(), 2);
}

TEST(ThreadLists, QueueAcceptsDuplicatesPlainListIgnoresThem) {
  int x = 0;
  TThrQueue q;
  // The queue keeps every Add, even a repeated pointer.
  q.Add(&x);
  q.Add(&x);
  EXPECT_EQ(q.Count(), 2);
  TThreadListEx l;
  // By default TThreadListEx silently ignores a pointer it already holds.
  l.Add(&x);
  l.Add(&x);
  EXPECT_EQ(l.Count(), 1);
  // With TDuplicates::Error a repeated pointer throws EListError instead.
  l.Duplicates = TDuplicates::Error;
  EXPECT_THROW(l.Add(&x), EListError);
  // LockList returns the guarded inner list and must be paired with UnlockList.
  TList& locked = q.LockList();
  EXPECT_EQ(locked.Count(), 2);
  q.UnlockList();
}

}  // namespace
