// The tag transfer: blocks register their fields as tags of named groups; once per scan, through the
// kernel's OPC hook, the process-wide client moves new values from the server into the fields, notices
// which fields must be written, starts writes and read-backs, watches time-outs and condenses each
// group into a state and an all-initialised flag. The scan never waits on the server side: a group
// whose tag lock is busy is transferred at a later scan.
#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <string>

#include "kolt/time/qvtimer.h"
#include "vante/textcase.h"

namespace blocks::opc {

// Group kinds.
enum : uint8_t { gkRead = 0, gkWrite = 1, gkReadWrite = 2, gkCustom = 3 };
// Tag types.
enum : uint8_t { ttRead = 0, ttWriteCmd = 1, ttWriteData = 2, ttRWCmd = 3, ttRWData = 4 };
// Tag statuses.
enum : uint8_t { tsStart = 0, tsInited = 1, tsDirty = 2, tsWriteStarted = 3, tsNeedRead = 4 };
// Tag qualities.
enum : uint8_t { tqNone = 0, tqBad = 1, tqGood = 2 };
// Group states.
enum : uint8_t { gsAllBad = 0, gsManyBad = 1, gsSomeBad = 2, gsAllGood = 3 };

const char* GroupKindName(int kind);
const char* TagTypeName(int type);
const char* TagStatusName(int status);
const char* GroupStateName(int state);  // "All Bad" ... "All Good"; "" out of range
// The tag type of a field's access kind: "Статус СУ" read, "Директива СУ" write on command, "Уставка СУ"
// write on change, "RW уставки" read/write on command; any other kind raises.
uint8_t TagTypeOfAccess(int accessKind);

class TOPCGroup {
public:
  TOPCGroup(std::string serverKey, int32_t updateRate, uint8_t kind, std::string name);
  virtual ~TOPCGroup() = default;

  int32_t WriteTimeout;  // ms
  int32_t ReadTimeout;   // ms
  std::string ServerKey, Name;
  uint8_t Kind;
  int32_t UpdateRate;  // ms
  kolt::TTickTimer Timer = 0;
  uint8_t State = gsAllGood;
  bool AllInitialised = false;
  bool Created = false;
  int Shares = 0;  // blocks that hold the group

  virtual int AddTag(const std::string& tagName, void* field, uint8_t tagType, uint8_t dataType) = 0;
  virtual void RemoveTag(int index) = 0;
  virtual void MarkDirty(int index) = 0;
  virtual void Activate();
  virtual void Deactivate();
  // One pass; false when the tag lock was busy.
  virtual bool TryActualTransfer() = 0;
  virtual bool CheckConnection(int periodTicks) = 0;
};

class TOPCClient {
public:
  TOPCClient();
  virtual ~TOPCClient();
  TOPCClient(const TOPCClient&) = delete;
  TOPCClient& operator=(const TOPCClient&) = delete;

  // The one client of the process; nil when none.
  static TOPCClient* Current();

  bool ErrorFlag = false;
  kolt::TTickTimer TransferTimer = 0;
  bool Started = false;

  virtual void Start();
  virtual void Stop();

  // The group of a server key and name: an existing one (same kind, or an assertion) takes the new rate
  // and one more share; otherwise one is made and registered.
  TOPCGroup* GetGroup(const std::string& serverKey, const std::string& name, int32_t updateRate,
                      uint8_t kind);
  // Releases one share; the last share unregisters and frees the group. The reference becomes nil.
  void FreeGroup(TOPCGroup*& group);
  int AddTag(TOPCGroup* group, const std::string& tagName, void* field, uint8_t tagType, uint8_t dataType);

  bool TransferAll();
  // Tries for at most 20 ms, then gives up for this scan (one log line a minute).
  bool TransferWait();
  void ScanHook(int arg);

  uint8_t WorstState(const std::string& serverKey);
  bool AllInited(const std::string& serverKey);
  bool AnyCreated(const std::string& serverKey);
  int GroupCount() const { return int(groups_.size()); }

protected:
  // Frees every group whatever its shares (a descendant's destructor, while what the groups use lives).
  void FreeAllGroups();
  virtual TOPCGroup* NewGroup(const std::string& serverKey, int32_t updateRate, uint8_t kind,
                              const std::string& name) = 0;

private:
  std::map<std::string, TOPCGroup*, vante::TextLess> groups_;
  std::function<void(int)> savedHook_;
  std::function<void()> savedFinalize_;
  bool hookErrorShown_ = false;
  int64_t lastWaitLog_ = INT64_MIN / 2;
};

}  // namespace blocks::opc
