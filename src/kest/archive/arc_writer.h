// The hour-archive writer: records from the scan thread go through a capped pool into one queue per
// controller channel; the disk writer merges the queues in time order and appends to the current hour
// file through a bounded write buffer, so an hour is never held in memory. At each save point (every
// 60 s, at an hour change, at stop) the header is rewritten with the CRC continued over every byte
// after it, and the file is synced; a crash loses at most what followed the last whole record.
#pragma once

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "kest/archive/arc_file.h"
#include "kest/exchange/ms_clock.h"
#include "platform/fileio.h"
#include "platform/lockfile.h"
#include "vante/exceptions.h"

namespace kest {

constexpr int kArcChannels = 32;
constexpr size_t kArcPoolChunk = 1024;
constexpr size_t kArcPoolCap = 262144;

class EArcError : public vante::EZul {
public:
  using EZul::EZul;
};

class TFBStoreDataCash;

struct TArcRecord {
  uint8_t Channel = 0;
  uint16_t GlobalId = 0;
  uint8_t FldInd = 0;
  uint8_t Category = 0;
  uint16_t Length = 0;
  double Time = 0;
  uint8_t Value[kMaxArcValueBytes] = {};
  TFBStoreDataCash* Pool = nullptr;
  bool InUse = false;
};

// The record pool: records in chunks of 1024 at stable addresses, a stack of free ones, at most
// kArcPoolCap in all. A record refused at the cap is counted and logged at level 4 at most once a
// minute; the caller archives the value again on its next change.
class TFBStoreDataCash {
public:
  explicit TFBStoreDataCash(size_t cap = kArcPoolCap, MsClock clock = MonotonicMs);
  ~TFBStoreDataCash();
  TFBStoreDataCash(const TFBStoreDataCash&) = delete;
  TFBStoreDataCash& operator=(const TFBStoreDataCash&) = delete;

  TArcRecord* Get();  // nullptr at the cap
  // Up to n records into out under one lock; those beyond the cap are refused as by Get. Answers how
  // many were taken.
  size_t GetMany(size_t n, TArcRecord** out);
  // Grows the pool, off its lock, until wanted records are free or the cap is reached: writing starts by
  // making the whole pool this way, so the scan thread does not allocate and zero new chunks itself
  // under load.
  void Reserve(size_t wanted);
  void Return(TArcRecord* r);                       // a second return of the same record does nothing
  void ReturnMany(TArcRecord* const* r, size_t n);  // under one lock
  size_t Allocated() const;
  size_t HighWater() const;  // most records in use at once
  size_t InUse() const;
  size_t Cap() const { return cap_; }
  uint64_t Refused() const;

private:
  void AddChunk(std::unique_ptr<TArcRecord[]> chunk);  // under the lock

  mutable std::mutex lock_;
  size_t cap_;
  MsClock clock_;
  std::vector<std::unique_ptr<TArcRecord[]>> chunks_;
  std::vector<TArcRecord*> free_;
  size_t inUse_ = 0, highWater_ = 0;
  uint64_t refused_ = 0;
  int64_t refusalLogged_ = 0;
  bool everLogged_ = false;
};

// A channel's queue; destroying it returns every queued record to its pool. A ring of pointers: the
// scan thread's pushes and the disk writer's pops share its lock, so neither frees or allocates memory
// under it once the ring has grown to the load (a deque freed its blocks in the pop, and the scan's push
// then waited on the allocator).
class TDataQueue {
public:
  TDataQueue() = default;
  ~TDataQueue();
  void Push(TArcRecord* r);
  void PushMany(TArcRecord* const* r, size_t n);
  // The head's time; false when empty.
  bool HeadTime(double& t);
  // The leading records whose time is not later than m, at most max, appended to out under one lock.
  // Answers how many.
  size_t PopNotLater(double m, std::vector<TArcRecord*>& out, size_t max);
  // Puts records taken but not written back at the head, in their order.
  void PushFront(TArcRecord* const* r, size_t n);
  int Count();

private:
  TArcRecord*& At(size_t i) { return ring_[(head_ + i) & (ring_.size() - 1)]; }
  void Reserve(size_t n);  // under the lock; the ring's size stays a power of two

  std::mutex lock_;
  std::vector<TArcRecord*> ring_ = std::vector<TArcRecord*>(4096);
  size_t head_ = 0, count_ = 0;
};

// A new hour file's description block in its parts: the 13-byte head, the project file (read once per
// project and shared, with its CRC from a zero state, so that the disk writer neither copies nor checks
// it again) and the value image of the moment. Size 0: no description.
struct TArcDescription {
  std::vector<uint8_t> Head;
  std::shared_ptr<const std::vector<uint8_t>> Project;
  uint32_t ProjectCrc = 0;  // kolt::Crc32Continue(0, project)
  std::vector<uint8_t> Values;
  size_t Size() const { return Head.size() + (Project ? Project->size() : 0) + Values.size(); }
};
// Builds the description of a new hour file.
using DescriptionWriter = std::function<TArcDescription()>;

struct ArcWriterOptions {
  std::string Root;  // with a trailing "/"
  std::string ProgramName;
  MsClock Clock = MonotonicMs;
  // Pause between save tries at an hour change and at stop.
  std::function<void(int ms)> Sleep;
  // Tests drive the disk writer through DiskStep instead of its thread.
  bool ManualDisk = false;
  size_t PoolCap = kArcPoolCap;
  size_t WriteBuffer = 256 * 1024;
};

class TArcDiskWriter;

// The hour files that writers of this process have open, and merges waiting for them. A copy that
// would change such a file hands its staged source to the writer instead, which merges it into the file
// at its next step (or as it closes the file); any other hour file is merged by the copy itself while it
// holds the lock, so that no writer opens it meanwhile.
std::mutex& HourFilesLock();
// Under HourFilesLock.
bool HourFileOpenLocked(const std::string& path);
// Under HourFilesLock: the staged file is merged into the open file by its writer and then removed.
void OfferHourMergeLocked(const std::string& path, const std::string& staged);

class TArcWriter {
public:
  TArcWriter(uint32_t enabledChannels, DescriptionWriter description, ArcWriterOptions options);
  ~TArcWriter();
  TArcWriter(const TArcWriter&) = delete;
  TArcWriter& operator=(const TArcWriter&) = delete;

  // Takes the single-writer guard ("Archive/ArcMgr.Flg"), checks the folder and starts the disk
  // writer. Errors are logged at level 4; false. True when already writing.
  bool StartWrite(bool newFile);
  // The disk writer drains every queue, saves and ends; the guard is released.
  void StopWrite();
  bool IsWriting() const { return writing_.load(); }

  TArcRecord* GetRecord() { return pool_.Get(); }
  size_t GetRecords(size_t n, TArcRecord** out) { return pool_.GetMany(n, out); }
  void ReturnRecord(TArcRecord* r) { pool_.Return(r); }
  // Raises EArcError "Запись остановлена" when not writing.
  void Push(TArcRecord* r);
  // Records in scan order, each to its channel's queue; one lock per run of a channel.
  void PushMany(TArcRecord* const* r, size_t n);
  void WriteTimeMark(int channel, uint16_t globalId, double time);
  bool IsChannelEnabled(int channel) const;
  int QueueCount(int channel);
  // After each collection: every channel is complete up to this date-time.
  void PublishComplete(double time) { complete_.store(time, std::memory_order_release); }

  std::string ArchiveRoot() const;
  const std::string& Root() const { return options_.Root; }
  // The newest (mode 2) or oldest (mode 0) archived time from the files' headers; 0 without archive.
  double GetHourArc(int mode);
  // The hour file the disk writer appends to, "" when none.
  std::string CurrentFile() const;

  // Tests with ManualDisk: one pass of the disk writer's loop (merge, and the 60-s save when due);
  // answers the merge rounds.
  int DiskStep();
  TFBStoreDataCash& Pool() { return pool_; }
  uint64_t DroppedRecords() const;

private:
  friend class TArcDiskWriter;
  ArcWriterOptions options_;
  TFBStoreDataCash pool_;
  std::vector<std::unique_ptr<TDataQueue>> queues_;
  uint32_t enabled_;
  mutable std::mutex lock_;
  DescriptionWriter description_;
  std::unique_ptr<TArcDiskWriter> disk_;
  platform::LockFile guard_;
  std::atomic<bool> writing_{false};
  std::atomic<double> complete_{0};
  std::atomic<uint64_t> dropped_{0};
  bool newFile_ = false;
  mutable std::mutex nameLock_;
  std::string currentFile_;
  // The disk writer's pause: ended by a stop, or by PushMany when the pool fills during a long one.
  std::mutex wakeLock_;
  std::condition_variable wakeCv_;
  bool wake_ = false;  // under wakeLock_
  std::atomic<bool> dozing_{false};
};

}  // namespace kest
