/*
 * Holds bounds-checked containers that throw EListError on a bad index. TList keeps untyped
 * pointers. TListD may free its items, by delete or by free, according to its owning mode. TCash
 * adds a chained hash index over a key at a fixed offset inside each item: a zero-terminated
 * string, or fixed-length bytes in TBinCash. TLargeArray keeps fixed-size records in calloc'd
 * chunks whose size is a power of two. TLargeCash pairs such an array, which owns the records,
 * with a non-owning byte-key index of 2·chunk−1 buckets. The file also holds a bit list, a memory
 * stream growing in power-of-two steps, file-open errors extended with the system's error text,
 * and a mutex-guarded pointer list.
 */
#include "vante/cash.h"

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "platform/fileio.h"

namespace vante {

namespace {

std::string Fmt(const char* format, long long v) {
  char buf[96];
  std::snprintf(buf, sizeof buf, format, v);
  return buf;
}

[[noreturn]] void ListIndexError(int i) { throw EListError(Fmt("List index out of bounds (%lld)", i)); }

}  // namespace

// ---- TList

void TList::SetCount(int n) {
  // Growing the list fills the new slots with null; shrinking only drops pointers and frees
  // nothing.
  if (n < 0) throw EListError(Fmt("List count out of bounds (%lld)", n));
  items_.resize(static_cast<size_t>(n), nullptr);
}

void TList::SetCapacity(int n) {
  // Capacity may never fall below Count; above it, the call only reserves storage.
  if (n < Count()) throw EListError(Fmt("List capacity out of bounds (%lld)", n));
  items_.reserve(static_cast<size_t>(n));
}

void* TList::Get(int i) const {
  if (i < 0 || i >= Count()) ListIndexError(i);
  return items_[static_cast<size_t>(i)];
}

void TList::Put(int i, void* item) {
  if (i < 0 || i >= Count()) ListIndexError(i);
  items_[static_cast<size_t>(i)] = item;
}

int TList::Add(void* item) {
  items_.push_back(item);
  return Count() - 1;
}

void TList::Insert(int i, void* item) {
  // i == Count is allowed and appends at the end.
  if (i < 0 || i > Count()) ListIndexError(i);
  items_.insert(items_.begin() + i, item);
}

void TList::Delete(int i) {
  if (i < 0 || i >= Count()) ListIndexError(i);
  items_.erase(items_.begin() + i);
}

int TList::IndexOf(const void* item) const {
  const auto it = std::find(items_.begin(), items_.end(), item);
  return it == items_.end() ? -1 : static_cast<int>(it - items_.begin());
}

// Removes only the first match and returns its former index, or -1 when the item is absent.
int TList::Remove(const void* item) {
  const int i = IndexOf(item);
  if (i >= 0) Delete(i);
  return i;
}

void TList::Exchange(int i, int j) {
  if (i < 0 || i >= Count()) ListIndexError(i);
  if (j < 0 || j >= Count()) ListIndexError(j);
  std::swap(items_[static_cast<size_t>(i)], items_[static_cast<size_t>(j)]);
}

// Removes every null slot and keeps the order of the rest.
void TList::Pack() { items_.erase(std::remove(items_.begin(), items_.end(), nullptr), items_.end()); }

// Stable, so items that compare equal keep their order. compare returns a negative value for "less
// than", as in qsort.
void TList::Sort(const std::function<int(const void*, const void*)>& compare) {
  std::stable_sort(items_.begin(), items_.end(),
                   [&](const void* a, const void* b) { return compare(a, b) < 0; });
}

void TList::Clear() {
  items_.clear();
  // Also gives the storage back, unlike SetCount(0).
  items_.shrink_to_fit();
}

// The destination ends with exactly the source's pointers, in order; nothing is copied deeper.
void CopyList(TList& destination, const TList& source) {
  destination.SetCount(source.Count());
  for (int i = 0; i < source.Count(); ++i) destination.Put(i, source.Get(i));
}

// ---- TListD

TListD::TListD(uint8_t owningMode) : owningMode_(owningMode) { ZUL_ASSERT(owningMode <= kOwnNothing); }

TListD::~TListD() { FreeItems(); }

// Walks from last to first and nulls each slot before freeing it. kOwnObjects deletes through a
// TObject pointer, kOwnMemory calls free, and any other mode only drops the pointers.
void TListD::FreeItems() {
  for (size_t i = items_.size(); i-- > 0;) {
    void* item = items_[i];
    items_[i] = nullptr;
    if (item == nullptr) continue;
    if (owningMode_ == kOwnObjects)
      delete static_cast<TObject*>(item);
    else if (owningMode_ == kOwnMemory)
      std::free(item);
  }
  TList::Clear();
}

void TListD::Clear() { FreeItems(); }

void TListD::SortUnique() {
  if (items_.size() < 2) return;
  // Orders by address and keeps one copy of each pointer, so duplicate entries of the same item
  // collapse to one.
  std::sort(items_.begin(), items_.end(), std::less<void*>());
  items_.erase(std::unique(items_.begin(), items_.end()), items_.end());
}

// ---- TCash

TCash::TCash(uint8_t owningMode, uint32_t hashSize, int keyOffset)
    : TListD(owningMode), hashSize_(hashSize), keyOffset_(keyOffset), buckets_(hashSize, 0), chain_(1, 0) {
  // chain_[0] is a terminator. Chain entry k belongs to items_[k-1], so a bucket value of 0 means
  // empty. The index stays in step with the items only while they are appended through Add.
  ZUL_ASSERT(hashSize > 0);
  ZUL_ASSERT(keyOffset >= 0);
  items_.reserve(hashSize);
}

TCash::~TCash() { FreeItems(); }

// Multiplies by 17 and adds each byte up to the terminating zero, then reduces modulo the bucket
// count. For "AB": 65, then 65·17+66 = 1171, then 1171 % hashSize_.
uint32_t TCash::HashKey(const void* key) const {
  uint32_t h = 0;
  for (auto* p = static_cast<const unsigned char*>(key); *p != 0; ++p) h = h * 17 + *p;
  return h % hashSize_;
}

bool TCash::KeyEquals(const void* item, const void* key) const {
  return std::strcmp(static_cast<const char*>(item) + keyOffset_, static_cast<const char*>(key)) == 0;
}

void TCash::IndexItem(void* item) {
  ZUL_ASSERT(item != nullptr);
  const uint32_t h = HashKey(static_cast<const char*>(item) + keyOffset_);
  // Pushes the new entry at the head of its bucket. It links to the old head, and the bucket then
  // holds chain_.size()-1, which equals the list position the item is about to take plus one.
  chain_.push_back(buckets_[h]);
  buckets_[h] = static_cast<uint32_t>(chain_.size() - 1);
}

// The index is updated before the item is appended; that order is what keeps chain_'s size one
// above the item count.
int TCash::Add(void* item) {
  IndexItem(item);
  return TListD::Add(item);
}

void* TCash::Find(const void* key) const {
  ZUL_ASSERT(key != nullptr);
  uint32_t n = buckets_[HashKey(key)];
  // Follows the bucket's chain from the newest entry back and returns the first item whose key
  // matches. Null means the key is not present.
  while (n != 0) {
    void* item = items_[n - 1];
    if (KeyEquals(item, key)) return item;
    n = chain_[n];
  }
  return nullptr;
}

// Empties every bucket and the chains while keeping the items themselves.
void TCash::ClearIndex() {
  ZUL_ASSERT(buckets_.size() == hashSize_);
  std::fill(buckets_.begin(), buckets_.end(), 0);
  chain_.assign(1, 0);
}

void TCash::Clear() {
  ClearIndex();
  TListD::Clear();
}

// ---- TBinCash

TBinCash::TBinCash(uint8_t owningMode, uint32_t hashSize, int keyOffset, int keyLength)
    : TCash(owningMode, hashSize, keyOffset), keyLength_(keyLength) {
  ZUL_ASSERT(keyLength > 0);
}

// Hashes exactly keyLength_ bytes, zeros included, by the same multiply-by-17 scheme.
uint32_t TBinCash::HashKey(const void* key) const {
  uint32_t h = 0;
  const auto* p = static_cast<const unsigned char*>(key);
  for (int i = 0; i < keyLength_; ++i) h = h * 17 + p[i];
  return h % HashSize();
}

bool TBinCash::KeyEquals(const void* item, const void* key) const {
  return std::memcmp(static_cast<const char*>(item) + KeyOffset(), key, static_cast<size_t>(keyLength_)) == 0;
}

// ---- TLargeArray

int TLargeArray::ChunkItemsFor(int requested) {
  // Returns the largest power of two not above requested: 8192 stays 8192, and 1000 becomes 512.
  ZUL_ASSERT(requested >= 1);
  int n = 1;
  while (n <= requested / 2) n *= 2;
  return n;
}

TLargeArray::TLargeArray(int itemSize) : TLargeArray(itemSize, 8192) {}

TLargeArray::TLargeArray(int itemSize, int chunkItems)
    : itemSize_(itemSize), chunkItems_(ChunkItemsFor(chunkItems)) {
  ZUL_ASSERT(itemSize >= 1);
  // shift_ is log2 of the chunk size and offsetMask_ is the chunk size minus one. With 512 items
  // per chunk, index 1000 lives in chunk 1000>>9 = 1 at slot 1000&511 = 488.
  shift_ = 0;
  while ((1 << shift_) < chunkItems_) ++shift_;
  offsetMask_ = chunkItems_ - 1;
  chunkBytes_ = static_cast<size_t>(chunkItems_) * static_cast<size_t>(itemSize_);
}

// Destroying clears, free hook included: an owner whose hook uses its own members declares the
// array after them, so that it goes first.
TLargeArray::~TLargeArray() { Clear(); }

void TLargeArray::EnsureChunks(int count) {
  // Number of chunks needed for count items, rounded up: with 512 per chunk, 513 items need
  // (512>>9)+1 = 2 chunks. Existing chunks are never freed here.
  const size_t need = count == 0 ? 0 : (static_cast<size_t>(count - 1) >> shift_) + 1;
  while (chunks_.size() < need) {
    char* c = static_cast<char*>(std::calloc(1, chunkBytes_));
    ZUL_ASSERT_MSG(c != nullptr, "TLargeArray: chunk allocation failed");
    chunks_.push_back(c);
  }
}

// Shrinking keeps the chunks, and the records beyond n keep their bytes. Growing into a new chunk
// exposes zero bytes from calloc.
void TLargeArray::SetCount(int n) {
  ZUL_ASSERT(n >= 0);
  EnsureChunks(n);
  count_ = n;
}

// Grows the count to cover i, so writing past the end adds records. The slots in between read as
// zeros only if their chunk is newly allocated.
void* TLargeArray::GrowItemPtr(int i) {
  if (i < 0 || i == INT32_MAX)
    AssertFailed(Fmt("Index=%lld", i).append(Fmt(" Count=%lld", count_)).c_str(), __FILE__, __LINE__);
  EnsureChunks(i + 1);
  if (count_ < i + 1) count_ = i + 1;
  return chunks_[static_cast<size_t>(i) >> shift_] + static_cast<size_t>(i & offsetMask_) * itemSize_;
}

void* TLargeArray::AddItemPtr() { return GrowItemPtr(count_); }

void TLargeArray::Put(const void* item, int i) {
  // An existing record is handed to OnItemFree before being overwritten; a slot beyond the count
  // is not.
  if (OnItemFree && i >= 0 && i < count_) OnItemFree(GetItemPtr(i));
  std::memcpy(GrowItemPtr(i), item, static_cast<size_t>(itemSize_));
}

int TLargeArray::Add(const void* item) {
  const int i = count_;
  Put(item, i);
  return i;
}

void* TLargeArray::GetItemPtr(int i) const {
  if (i < 0 || i >= count_)
    AssertFailed(Fmt("Index=%lld", i).append(Fmt(" Count=%lld", count_)).c_str(), __FILE__, __LINE__);
  return chunks_[static_cast<size_t>(i) >> shift_] + static_cast<size_t>(i & offsetMask_) * itemSize_;
}

void TLargeArray::GetItem(int i, void* buffer) const {
  std::memcpy(buffer, GetItemPtr(i), static_cast<size_t>(itemSize_));
}

// Every live record goes through OnItemFree before its chunk is freed, so the hook still sees
// valid data.
void TLargeArray::Clear() {
  if (OnItemFree)
    for (int i = 0; i < count_; ++i) OnItemFree(GetItemPtr(i));
  for (char* c : chunks_) std::free(c);
  chunks_.clear();
  count_ = 0;
}

// ---- TLargeCash

TLargeCash::TLargeCash(int keyOffset, int keyLength, int itemSize, int chunkItems)
    : TBinCash(kOwnNothing, static_cast<uint32_t>(2 * TLargeArray::ChunkItemsFor(chunkItems) - 1), keyOffset,
               keyLength),
      records_((ZUL_ASSERT(itemSize >= keyOffset + keyLength), itemSize), chunkItems) {}

TLargeCash::~TLargeCash() = default;

// Appends a record slot without indexing it. IndexLast or DropLast must follow before the next
// slot is added.
void* TLargeCash::NewItem() { return records_.AddItemPtr(); }

void TLargeCash::IndexLast() {
  ZUL_ASSERT(records_.GetCount() > 0);
  TCash::Add(records_.GetItemPtr(records_.GetCount() - 1));
}

// Only an unindexed slot, one left over from NewItem, may be dropped.
void TLargeCash::DropLast() {
  const int n = records_.GetCount();
  ZUL_ASSERT(n > 0);
  // An indexed slot that is reused would leave Find pointing at the next record put there.
  ZUL_ASSERT_MSG(Count() == 0 || Last() != records_.GetItemPtr(n - 1),
                 "TLargeCash.DropLast: the last record is indexed");
  records_.SetCount(n - 1);
}

// Copies the record into a new slot and indexes it. The returned pointer stays valid because
// chunks never move.
void* TLargeCash::AddItem(const void* record) {
  void* slot = NewItem();
  std::memcpy(slot, record, static_cast<size_t>(records_.ItemSize()));
  IndexLast();
  return slot;
}

// Rebuilds the whole index from the records in order, for use after the records were changed or
// the index was cleared.
void TLargeCash::Reindex() {
  TCash::Clear();
  for (int i = 0; i < records_.GetCount(); ++i) TCash::Add(records_.GetItemPtr(i));
}

void TLargeCash::Clear() {
  records_.Clear();
  TCash::Clear();
}

// ---- TBitList

void TBitList::Clear() {
  // Resets the start offset as well as the bits.
  start_ = 0;
  Resize(0);
}

void TBitList::Resize(int n) {
  if (n < 0 || n > kMaxBits) throw EListError(Fmt("List count out of bounds (%lld)", n));
  // Bits dropped by shrinking are cleared, so that growing again brings back zeros only.
  for (int i = n; i < count_; ++i) {
    const int b = i + start_;
    words_[static_cast<size_t>(b >> 5)] &= ~(1u << (b & 31));
  }
  count_ = n;
  // Words needed for the bits plus the start offset: 40 bits from offset 0 need (40+31)/32 = 2
  // words.
  const int words = (n + start_ + 31) / 32;
  // The storage grows when needed and is released when empty, but shrinking to a smaller non-zero
  // size keeps the extra words.
  if (words > capacity_ || words == 0) SetCapacity(words);
}

void TBitList::SetCount(int n) {
  if (n != count_) Resize(n);
}

// The storage may not hold fewer words than the bits counted, nor more than kMaxWords.
void TBitList::SetCapacity(int words) {
  if (words < 0 || static_cast<long long>(words) * 32 < count_ || words > kMaxWords)
    throw EListError(Fmt("List capacity out of bounds (%lld)", words));
  if (words == capacity_) return;
  words_.resize(static_cast<size_t>(words), 0);
  words_.shrink_to_fit();
  capacity_ = words;
}

void TBitList::CheckIndex(int i) const {
  if (i < 0 || i >= count_) throw EBitsError(Fmt("List index out of bounds (%lld)", i));
}

bool TBitList::Get(int i) const {
  CheckIndex(i);
  // Bit b lives in word b>>5 at position b&31. With start_ 0, index 37 is bit 5 of word 1.
  const int b = i + start_;
  return (words_[static_cast<size_t>(b >> 5)] >> (b & 31)) & 1u;
}

void TBitList::Put(int i, bool value) {
  CheckIndex(i);
  const int b = i + start_;
  uint32_t& w = words_[static_cast<size_t>(b >> 5)];
  if (value)
    w |= 1u << (b & 31);
  else
    w &= ~(1u << (b & 31));
}

// An index at or past the count reads as false instead of throwing; a negative index still throws.
bool TBitList::GetSafe(int i) const { return i < count_ && Get(i); }

// Extends the list up to index i, with zeros, before setting the bit.
void TBitList::PutGrow(int i, bool value) {
  if (i >= count_) Resize(i + 1);
  Put(i, value);
}

// ---- TBigMemoryStream

TBigMemoryStream::TBigMemoryStream(int64_t step) : step_(step) {
  ZUL_ASSERT(step >= 16 && (step & (step - 1)) == 0);
}

void* TBigMemoryStream::Realloc(int64_t& newCapacity) {
  // Rounds the requested capacity up to a multiple of the power-of-two step: with a step of 65536,
  // a request of 100000 becomes 131072.
  if (newCapacity > 0) newCapacity = (newCapacity + step_ - 1) & ~(step_ - 1);
  if (newCapacity == Capacity()) return Memory();
  return ResizeStorage(newCapacity);
}

// Inserts the whole file at the memory stream's current position and grows the stream to end just
// after it. The position is left at the start of the inserted data.
void ReadFileIntoStream(TMemoryStream& memory, TFileStream& file) {
  const int64_t pos = memory.GetPosition();
  const int64_t size = file.GetSize();
  memory.SetSize(pos + size);
  file.SetPosition(0);
  file.ReadBuffer(static_cast<char*>(memory.Memory()) + pos, size);
  memory.SetPosition(pos);
}

// ---- TFileExStream

TFileExStream::TFileExStream(const std::string& fileName, uint16_t mode) try : TFileStream(fileName, mode) {
} catch (const EFCreateError& e) {
  // Rethrows the same exception type and code with the system's text for the code appended to the
  // message.
  throw EFCreateError(std::string(e.what()) + ". " + platform::ErrorText(e.Code()), e.Code());
} catch (const EFOpenError& e) {
  throw EFOpenError(std::string(e.what()) + ". " + platform::ErrorText(e.Code()), e.Code());
}

// ---- TThreadListEx

void TThreadListEx::Add(void* item) {
  std::lock_guard<std::mutex> g(lock_);
  // With Ignore the item is silently left out, and with Error it throws. Either way the check
  // scans the whole list under the lock.
  if (Duplicates != TDuplicates::Accept && list_.IndexOf(item) >= 0) {
    if (Duplicates == TDuplicates::Error) throw EListError("Duplicates not allowed");
    return;
  }
  list_.Add(item);
}

void TThreadListEx::Remove(void* item) {
  std::lock_guard<std::mutex> g(lock_);
  list_.Remove(item);
}

void TThreadListEx::Clear() {
  std::lock_guard<std::mutex> g(lock_);
  list_.Clear();
}

int TThreadListEx::Count() {
  std::lock_guard<std::mutex> g(lock_);
  return list_.Count();
}

// Returns with the mutex held until UnlockList. Calling Add, Remove, Clear or Count in between on
// the same thread blocks, because std::mutex does not allow the same thread to lock it twice.
TList& TThreadListEx::LockList() {
  lock_.lock();
  return list_;
}

void TThreadListEx::UnlockList() { lock_.unlock(); }

}  // namespace vante
