// Owning lists and hash-indexed stores for large collections: the owning list, hash indexes over a
// key at a fixed offset inside the items, a chunked array whose records never move, a store indexed
// over it, a bit list, a memory stream growing in large steps, a file stream with a fuller open
// error, a locked list that accepts duplicates, and the lock.
#pragma once

#include <cstdint>
#include <functional>
#include <mutex>
#include <string>
#include <vector>

#include "vante/exceptions.h"
#include "vante/stream.h"
#include "vante/winsys.h"

namespace vante {

// Base of the objects an owning list destroys.
class TObject {
public:
  virtual ~TObject() = default;
};

// A list of pointers. Index errors raise EListError "List index out of bounds (%d)".
class TList {
public:
  TList() = default;
  virtual ~TList() = default;
  TList(const TList&) = delete;
  TList& operator=(const TList&) = delete;

  int Count() const { return static_cast<int>(items_.size()); }
  void SetCount(int n);  // new entries are nil
  int Capacity() const { return static_cast<int>(items_.capacity()); }
  void SetCapacity(int n);
  void* Get(int i) const;
  void Put(int i, void* item);
  void* operator[](int i) const { return Get(i); }
  int Add(void* item);
  void Insert(int i, void* item);
  void Delete(int i);
  int IndexOf(const void* item) const;
  int Remove(const void* item);  // the index it had, or -1
  void* First() const { return Get(0); }
  void* Last() const { return Get(Count() - 1); }
  void Exchange(int i, int j);
  void Pack();  // drops nil entries
  void Sort(const std::function<int(const void*, const void*)>& compare);
  virtual void Clear();
  void** List() { return items_.data(); }

protected:
  std::vector<void*> items_;
};

void CopyList(TList& destination, const TList& source);

// Owning modes of TListD.
constexpr uint8_t kOwnObjects = 0;  // items are TObject descendants, destroyed
constexpr uint8_t kOwnMemory = 1;   // items are blocks from malloc, freed
constexpr uint8_t kOwnNothing = 2;

// A list that frees its items by its owning mode, from the last to the first, skipping nil entries.
class TListD : public TList {
public:
  explicit TListD(uint8_t owningMode);
  ~TListD() override;
  void Clear() override;
  // Sorts by pointer value and removes repeated pointers.
  void SortUnique();
  uint8_t OwningMode() const { return owningMode_; }

protected:
  void FreeItems();

private:
  uint8_t owningMode_;
};

// A hash index over zero-terminated text keys at keyOffset bytes into each item. Every item is
// indexed in list order; of several items with equal keys Find answers the last one added.
class TCash : public TListD {
public:
  TCash(uint8_t owningMode, uint32_t hashSize, int keyOffset);
  ~TCash() override;

  virtual uint32_t HashKey(const void* key) const;
  virtual bool KeyEquals(const void* item, const void* key) const;

  void IndexItem(void* item);
  int Add(void* item);  // indexes the item, then appends it; answers the list index
  void* Find(const void* key) const;
  void ClearIndex();
  void Clear() override;

  uint32_t HashSize() const { return hashSize_; }
  int KeyOffset() const { return keyOffset_; }

private:
  uint32_t hashSize_;
  int keyOffset_;
  std::vector<uint32_t> buckets_;  // 0 or a chain index
  std::vector<uint32_t> chain_;    // entry n (n >= 1) belongs to item n - 1; entry 0 is always 0
};

// The same over binary keys of a fixed length.
class TBinCash : public TCash {
public:
  TBinCash(uint8_t owningMode, uint32_t hashSize, int keyOffset, int keyLength);
  uint32_t HashKey(const void* key) const override;
  bool KeyEquals(const void* item, const void* key) const override;
  int KeyLength() const { return keyLength_; }

private:
  int keyLength_;
};

// Fixed-size records in chunks of a power-of-two count. A chunk is never moved or freed before
// Clear, so a record pointer stays valid while the array grows. Index errors are assertion failures
// "Index=%d Count=%d".
class TLargeArray {
public:
  explicit TLargeArray(int itemSize);         // 8,192 records per chunk
  TLargeArray(int itemSize, int chunkItems);  // the largest power of two not above chunkItems
  virtual ~TLargeArray();
  TLargeArray(const TLargeArray&) = delete;
  TLargeArray& operator=(const TLargeArray&) = delete;

  int GetCount() const { return count_; }
  // Growing allocates missing chunks, zero-filled; shrinking only lowers the count.
  void SetCount(int n);
  void* GrowItemPtr(int i);
  void* AddItemPtr();
  void Put(const void* item, int i);
  int Add(const void* item);
  void* GetItemPtr(int i) const;
  virtual void GetItem(int i, void* buffer) const;
  void Clear();

  int ItemSize() const { return itemSize_; }
  int ChunkItems() const { return chunkItems_; }
  int ChunkCount() const { return static_cast<int>(chunks_.size()); }

  // Called on a record about to be overwritten by Put or dropped by Clear.
  std::function<void(void*)> OnItemFree;

  static int ChunkItemsFor(int requested);

private:
  void EnsureChunks(int count);
  int count_ = 0;
  int itemSize_;
  int chunkItems_;
  int shift_;
  int offsetMask_;
  size_t chunkBytes_;
  std::vector<char*> chunks_;
};

// A store of fixed-size records in a TLargeArray, hash-indexed over a binary key inside them.
// Insertion: NewItem, fill the record, then IndexLast, or DropLast when the record is rejected.
class TLargeCash : public TBinCash {
public:
  TLargeCash(int keyOffset, int keyLength, int itemSize, int chunkItems = 8192);
  ~TLargeCash() override;

  void* NewItem();
  void IndexLast();
  void DropLast();  // the last record must not be indexed
  void* AddItem(const void* record);
  void Reindex();
  void Clear() override;
  TLargeArray& Records() { return records_; }
  const TLargeArray& Records() const { return records_; }

private:
  TLargeArray records_;
};

class EBitsError : public EZul {
public:
  using EZul::EZul;
};

// A growable list of bits: at most 0x3FFFFF bits in at most 0x7FFFFFF words.
class TBitList {
public:
  static constexpr int kMaxBits = 0x3FFFFF;
  static constexpr int kMaxWords = 0x7FFFFFF;

  TBitList() = default;
  virtual ~TBitList() = default;

  int Count() const { return count_; }
  int Capacity() const { return capacity_; }
  void Clear();
  void Resize(int n);     // EListError "List count out of bounds (%d)"
  void SetCount(int n);   // Resize when n differs
  bool Get(int i) const;  // EBitsError "List index out of bounds (%d)"
  void Put(int i, bool value);
  bool GetSafe(int i) const;  // false at or beyond the count
  void PutGrow(int i, bool value);
  virtual void SetCapacity(int words);  // EListError "List capacity out of bounds (%d)"

private:
  void CheckIndex(int i) const;
  int count_ = 0;
  int capacity_ = 0;
  int start_ = 0;
  std::vector<uint32_t> words_;
};

// A memory stream whose storage grows in steps of a power of two (1 MB by default).
class TBigMemoryStream : public TMemoryStream {
public:
  TBigMemoryStream() : TBigMemoryStream(0x100000) {}
  explicit TBigMemoryStream(int64_t step);  // at least 16 and a power of two
  int64_t Step() const { return step_; }

protected:
  void* Realloc(int64_t& newCapacity) override;

private:
  int64_t step_;
};

// Reads the whole file into the memory stream at its position; its size becomes position + file size
// and its position stays.
void ReadFileIntoStream(TMemoryStream& memory, TFileStream& file);

// A file stream whose open error also tells why: ". " and the system's text are appended.
class TFileExStream : public TFileStream {
public:
  TFileExStream(const std::string& fileName, uint16_t mode);
};

enum class TDuplicates { Ignore, Accept, Error };

// A list behind a lock. Add ignores a pointer already present unless the rule says otherwise.
class TThreadListEx {
public:
  TThreadListEx() = default;
  virtual ~TThreadListEx() = default;
  void Add(void* item);  // TDuplicates::Error raises EListError "Duplicates not allowed"
  void Remove(void* item);
  void Clear();
  int Count();
  TList& LockList();
  void UnlockList();
  TDuplicates Duplicates = TDuplicates::Ignore;

private:
  std::mutex lock_;
  TList list_;
};

class TThrQueue : public TThreadListEx {
public:
  TThrQueue() { Duplicates = TDuplicates::Accept; }
};

class TLock : public TThreadClass {
public:
  void Acquire() { Lock(); }
  void Release() { Unlock(); }
};

}  // namespace vante
