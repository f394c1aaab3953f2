// The block data cache: every archived or sent-up field of the running project as a tag, beside a
// description whose first seven bytes key its value records; the six "SYSTEM" tags; the three
// menu-mask tags of every block with commands; the list of alarm messages a client received.
//
// Value records carry tag indexes from program to program, so the order in which BuildTagTree makes
// the tags is part of the protocol: every program that runs the same project builds the same tags at
// the same indexes.
//
// Locks, always taken in this order: the cache lock (the base cache's re-entrant lock), the project
// lock, the outgoing buffer's own mutex (innermost, held only to add, pack or clear). Tag values and
// descriptions are read and written under the cache lock; block fields and the server's string
// variables under the project lock.
#pragma once

#include <atomic>
#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "common/datacache.h"
#include "kest/exchange/fields_buffer.h"
#include "kest/exchange/ms_clock.h"
#include "kest/exchange/throttled_log.h"

namespace kolt {
class TFB;
struct TFieldInfoFull;
}  // namespace kolt

namespace kest {

// Description flags.
constexpr uint8_t kTagArchived = 2, kTagSentUp = 4, kTagArchivedAndSentUp = 8;
// The category of the "SYSTEM" tags.
constexpr uint8_t kSystemCategory = 9;
// Tag rights (TCustomTag::Access).
constexpr uint32_t kRightRead = 1, kRightWrite = 2;

// The "SYSTEM" tags, always indexes 0 to 5, in this order.
enum SystemTag : int {
  kSysSavePrj = 0,       // kolt::SaveRequest
  kSysSimPrj = 1,        // kolt::SimulationEnabled
  kSysSecureMode = 2,    // kolt::AccessLevel, 0-4
  kSysHangMainLoop = 3,  // HangMainLoop
  kSysMasterDbName = 4,  // MasterDbName()
  kSysSlaveDbName = 5,   // SlaveDbName()
};
constexpr int kSystemTagCount = 6;
// The longest text a SYSTEM name tag takes.
constexpr size_t kMaxDbNameLength = 255;

// The main-loop watchdog: the update pass of a MASTER sets it every 3000 ms, the server's main loop
// clears it on every pass, so that a true value tells clients that the main loop stands still.
extern std::atomic<uint8_t> HangMainLoop;

// What the cache keeps beside each tag.
struct TTagDesc {
  uint16_t GlobalId = 0;  // 0 for the SYSTEM tags
  uint8_t FldInd = 0;     // 0 for the SYSTEM and menu tags
  int32_t TagIndex = 0;
  int32_t Spare = -1;
  uint8_t DataType = 0;    // field data type 1-7
  void* Value = nullptr;   // the block's field or menu-mask word; nil for the SYSTEM tags
  int System = -1;         // the SystemTag, or -1
  uint8_t Category = 0;    // kolt::FieldCategory, 0 for alarms; 9 for SYSTEM
  uint8_t Flags = 0;       // kTagArchived | kTagSentUp | kTagArchivedAndSentUp
  uint8_t AccessKind = 0;  // the field's; 0 for the SYSTEM and menu tags

  TValueKey Key() const { return {GlobalId, FldInd, TagIndex}; }
  bool IsBlockField() const { return GlobalId != 0 && FldInd != 0; }
};

// A cell big enough for one value of any field data type: a string is its handle.
using ValueCell = uint32_t;

// The address of the value a description mirrors, as a cell of its data type: the field or mask word
// itself, or, for a SYSTEM tag, a copy of the variable in the scratch cell. Strings are read under the
// project lock.
const void* DescValue(const TTagDesc& d, ValueCell& scratch);
// Loads a tag from a cell of the field data type; the tag marks its readers when the value differs.
void LoadTagFrom(common::TCustomTag& tag, uint8_t dataType, const void* cell);
// A SYSTEM variable from a cell (a string cell holds Windows-1251 bytes, not a handle: text). Refused
// (false): a SecureMode outside 0-4, a name longer than 255 characters. Booleans are stored as 0/1.
// Names are written under the project lock.
bool WriteSystemValue(int system, const void* cell, const std::string* text);
// Whether a SLAVE takes a MASTER's value of a field of the access kind: fields written to the
// middle-level project file, and the kinds 7, 8, 19 and 22 that the MASTER's commands and TEP drive.
bool SlaveTakesAccessKind(int accessKind);

// One alarm a client received.
struct TMessInfo {
  double TimeStamp = 0;
  uint16_t GlobalId = 0;
  uint8_t FldInd = 0;
  common::TagVariant Value;
  std::string FBName;     // "NIL" for a tag that is not a block field
  std::string OwnerName;  // the block's aggregate, or its controller; "NIL" likewise
};

// The newest kMax entries, oldest first.
class TMessList {
public:
  static constexpr size_t kMax = 1000;
  void Add(TMessInfo info);
  void Clear();
  size_t Count() const;
  std::vector<TMessInfo> Entries() const;

private:
  mutable std::mutex lock_;
  std::deque<TMessInfo> entries_;
};

// Log lines at most once a minute per distinct text, repeats counted (ThrottledLog).
class LogThrottle {
public:
  explicit LogThrottle(MsClock clock) : log_(std::move(clock), 4096) {}
  void Log(int level, const std::string& text) { log_.Note(text, {}, text, level); }

private:
  ThrottledLog log_;
};

// Holds a cache's lock for a scope.
class CacheGuard {
public:
  explicit CacheGuard(common::TCustomDataCache& cache) : cache_(cache) { cache_.Lock(); }
  ~CacheGuard() { cache_.Unlock(); }
  CacheGuard(const CacheGuard&) = delete;
  CacheGuard& operator=(const CacheGuard&) = delete;

private:
  common::TCustomDataCache& cache_;
};

class TFbDataCache : public common::TCustomDataCache {
public:
  // Creates the program's item tree: one cache per program.
  explicit TFbDataCache(MsClock clock);
  ~TFbDataCache() override;

  // 0 not initialized, 1 a client of a MASTER, 2 SLAVE, 3 MASTER.
  std::atomic<uint8_t> Role{0};
  bool IsInitialized() const { return Role.load() != 0; }

  // Builds every tag once for the loaded main project; false (logged) on failure, leaving no tag.
  bool BuildTagTree();
  // The description of the tag at the index (range-checked).
  const TTagDesc& Desc(int index) const;
  static const TTagDesc& DescOf(const common::TCustomTag& tag);
  // The cache's time stamp from a date-time.
  void SetTime(double dateTime);

  // Copies the comments of controllers, aggregates and blocks into their branch nodes.
  void RefreshBranchDescriptions();
  // Writes true into SYSTEM.SavePrj and sends it at once.
  bool RequestSave();
  // Empties the cache and the main project (which must be current).
  virtual void ClearCache();
  // Queues, without sending, every reference of the block whose working copy differs from the
  // reference copy; nothing unless all three agree on the reference count.
  void CompareRefs(kolt::TFB* block, kolt::TFB* work, kolt::TFB* ref);

  virtual bool Initialize() = 0;
  virtual void Finalize() = 0;
  virtual bool LoadCut(bool wait) = 0;
  // Sends the outgoing buffer as the command; true here.
  virtual bool SendBuffer(int command);
  virtual void Start() = 0;
  virtual void Stop() = 0;
  virtual bool ApplyReceived() = 0;
  virtual bool WriteData(int tagIndex, const void* value, bool send) = 0;
  virtual bool WriteRef(int number, const void* ref, bool send, uint16_t globalId) = 0;

  TMessList& Messages() { return messages_; }
  // Called with the cache when a client's connect sequence succeeded or it was finalized.
  std::function<void(TFbDataCache&)> OnConnected, OnDisconnected;

  const MsClock& Clock() const { return clock_; }
  // Records waiting in the outgoing buffer.
  int OutgoingCount();

protected:
  // One tag of the field descriptor, registered with its description; nil when it could not be made.
  common::TCustomTag* CreateTag(uint16_t globalId, const kolt::TFieldInfoFull& info, void* value,
                                uint8_t category, int system);
  void AddFBTags(const std::vector<std::string>& path, kolt::TFB* fb);
  void AddMenuTags(const std::vector<std::string>& path, kolt::TFB* fb);
  void AddSystemTags(const std::vector<std::string>& path);
  TTagDesc& MutableDesc(int index);
  // The tag's dotted path, or its index when it has none.
  std::string TagPath(int index) const;

  // The outgoing buffer, under its own mutex.
  void QueueValue(const void* cell, const TTagDesc& d, double timeStamp);
  void QueueRef(const void* ref, uint8_t number, uint16_t globalId);
  // Packs the buffer into the image and empties it; false (image untouched) when it held nothing.
  bool TakeOutgoing(std::vector<uint8_t>& image);
  void ClearOutgoing();

  LogThrottle throttle_;

private:
  void DropLastTag();

  MsClock clock_;
  std::vector<std::unique_ptr<TTagDesc>> descs_;  // parallel to the tags
  TMessList messages_;
  std::mutex outLock_;
  TFieldsDataBuff outgoing_;
};

}  // namespace kest
