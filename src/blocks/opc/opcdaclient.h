// The OPC client: a tree that mirrors the servers it talks to. The client holds servers, a server
// holds groups, a group holds items; each object's index in its parent's list is the handle the
// parent knows it by (a group's index in its server is its client handle, an item's index in its group
// is the item's). The client connects servers, creates groups and items on them, subscribes to data
// changes, refreshes, reads and writes, and converts values between variants and the fixed buffers in
// which blocks keep their fields.
//
// Locks, always in this order: client (its lists), server, group, the group's tag lock. Server callbacks
// take server, group, then tag lock for their pass over the values; the transfer only tries the tag lock
// (TryLockTags). Unadvise is called with no server, group or tag lock held: it waits for a running
// callback, which may be waiting for those.
//
// Buffers of an item: the block side (the field, touched by the scan thread only), the client side
// (what the server sent; under the tag lock), and the write snapshot (what the transfer copied from the
// field to write; written under the tag lock by the scan thread). Strings are CP1251 in the buffers and
// UTF-8 in variants.
#pragma once

#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "blocks/opc/opc_api.h"
#include "common/objlist.h"
#include "vante/winsys.h"

namespace blocks::opc {

class TOPCDAClient;
class TServerMgr;
class TGroupMgr;
class TOPCDAItem;

constexpr size_t kMaxOpcString = 16384;  // bytes of a string value a server may send

// A value buffer: up to 8 bytes of a scalar, or a CP1251 string.
struct TValueBuf {
  alignas(8) uint8_t Bytes[8] = {};
  std::string Str;
};

// The item record (owned by the item).
struct TOPCItemDef {
  std::string AccessPath;
  uint32_t AccessRights = 0;  // 1 readable, 2 writeable, 3 both (before creation: requested)
  int32_t Active = 0;
  uint32_t BlobSize = 0;  // stored from the server; nothing reads it
  uint16_t CanonicalDataType = VT_EMPTY;
  void* BlockValue = nullptr;  // the field (a string field: its 32-bit string handle); nil: own cell
  int ClientIndex = -1;        // index in the client's item list
  std::string ItemID;
  uint16_t Quality = 0;
  uint16_t RequestedDataType = VT_EMPTY;
  FileTime TimeStamp = 0;
  int ValueSize = 0;
};

// Value size of a requested type: 2, 4 (BSTR: a string reference), 8, 1 or 0; other types assert.
int ValueSizeOf(uint16_t vt);

class TOPCDAItem {
public:
  TOPCDAItem(std::string name, const TOPCItemDef& def, TGroupMgr* group);
  ~TOPCDAItem();

  TGroupMgr* Group;
  std::string Name;
  bool Created = false;
  int Index = -1;  // in the group: the client handle
  bool Transferred = true;
  std::atomic<HRESULT> LastError{S_OK};  // the server's last word on the item (any thread)
  uint32_t ServerHandle = uint32_t(-1);
  TOPCItemDef Def;
  TValueBuf Client;   // the client side
  TValueBuf Written;  // the write snapshot

  // Write pending: reads as cleared once the group's write-pending time-out has passed since it rose.
  bool WritePending();
  void SetWritePending(bool on);

  // The write snapshot as a variant of the requested type (EMPTY, CY and UI1 leave it empty).
  Variant ValueToVariant() const;
  // A received value into the client side; a value that does not convert zero-fills it.
  void StoreVariant(const Variant& v);
  // The address of the block side: the field, or the item's own cell when it has no block.
  void* BlockAddr() { return Def.BlockValue ? Def.BlockValue : ownCell_; }

private:
  std::atomic<bool> writePending_{false};
  std::atomic<vante::TimeStamp> pendingSince_{0};
  alignas(8) uint8_t ownCell_[8] = {};
};

// The transfer's handlers, called on the server's thread under the tag lock.
using TItemHandler = void (*)(void* owner, TOPCDAItem* item);

class TGroupMgr {
public:
  TGroupMgr(std::string name, TServerMgr* server);
  ~TGroupMgr();

  TServerMgr* Server;
  std::string Name;
  bool Active = true;
  bool Created = false;
  int Index = -1;        // in the server: the client handle
  int ClientIndex = -1;  // in the client's group list
  int32_t UpdateRate = 1000;
  int32_t TimeBias = 0;
  float PercentDeadband = 0;
  uint32_t Locale = 0;
  uint32_t ServerHandle = uint32_t(-1);
  uint32_t RevisedRate = 0;
  std::shared_ptr<IGroup> Intf;
  bool Advised = false;
  uint32_t Cookie = 0;
  HRESULT LastResult = S_OK;
  TItemHandler OnDataChange = nullptr;
  void* DataChangeOwner = nullptr;
  TItemHandler OnWriteComplete = nullptr;
  void* WriteCompleteOwner = nullptr;
  int32_t WritePendingTimeout = 10000;  // ms

  void Lock() { mutex_.lock(); }
  void Unlock() { mutex_.unlock(); }
  std::recursive_mutex& Mutex() { return mutex_; }
  // The tag lock: callbacks wait for it, the transfer only tries it.
  bool TryLockTags() { return tags_.try_lock(); }
  void LockTags() { tags_.lock(); }
  void UnlockTags() { tags_.unlock(); }

  int AddItem(TOPCDAItem* item);
  TOPCDAItem* RemoveItem(int index);
  int ItemCount() const { return items_.Count(); }
  TOPCDAItem* Item(int index) const { return items_.Items(index); }
  // The item of a client handle a server named; nil when none (a faulty server).
  TOPCDAItem* ItemByHandle(uint32_t handle) const;

  HRESULT CreateItems();
  HRESULT DeleteItems(const std::vector<TOPCDAItem*>* list);
  HRESULT SetActiveState(const std::vector<TOPCDAItem*>* list, bool active);
  // Results go to the inbox, taken over by TakeInbox under the tag lock.
  HRESULT SyncRead(int source, const std::vector<TOPCDAItem*>& list);
  HRESULT AsyncRefresh(int source);
  HRESULT AsyncWrite();
  HRESULT AsyncCancel(uint32_t transaction);
  void CancelAll();
  HRESULT Advise();
  HRESULT Unadvise();
  void ClearErrors();

  // Under the tag lock: the synchronous reads' results become item values as a data change would.
  void TakeInbox();
  // Under server, group and tag lock: one pass of values from a server (data change or read complete).
  void ApplyStates(const ItemStates& states, bool dataChange);
  // Under server, group and tag lock.
  void ApplyWriteResults(const WriteResults& results);
  // Logs a faulty callback or item once for the group.
  void LogBadOnce(const std::string& what);
  // Transactions (number = index + 1).
  uint32_t AddTransaction();
  void RemoveTransaction(uint32_t transaction);
  void SetCancelId(uint32_t transaction, uint32_t cancelId);
  int PendingTransactions();

private:
  struct Transaction {
    uint32_t cancelId = 0;
  };
  std::recursive_mutex mutex_;
  std::mutex tags_;
  common::TObjList<TOPCDAItem> items_;
  common::TObjList<Transaction> transactions_;
  std::mutex transMutex_;
  std::mutex inboxMutex_;
  std::vector<ItemState> inbox_, inboxSpare_;
  std::vector<HRESULT> inboxErrors_;
  std::atomic<bool> badLogged_{false};
};

class TOPCDataCallback;

class TServerMgr {
public:
  TServerMgr(std::string host, TOPCDAClient* client, std::string progId);
  ~TServerMgr();

  TOPCDAClient* Client;
  std::string ProgID;
  std::string Host;             // "." for this machine
  int32_t StatusPeriod = 5000;  // ms
  vante::TimeStamp LastCheck = 0;
  bool Connected = false;
  HRESULT LastError = S_OK;
  ServerStatus Status;
  int Index = -1;
  std::shared_ptr<IServer> Intf;

  bool Connect();
  void Disconnect();
  bool CheckConnection();
  HRESULT GetStatus();
  HRESULT CreateGroup(TGroupMgr* group);
  HRESULT DeleteGroup(TGroupMgr* group);
  int AddGroup(TGroupMgr* group);
  TGroupMgr* RemoveGroup(int index);
  int GroupCount() const { return groups_.Count(); }
  TGroupMgr* Group(int index) const { return groups_.Items(index); }
  void Lock() { mutex_.lock(); }
  void Unlock() { mutex_.unlock(); }
  std::recursive_mutex& Mutex() { return mutex_; }
  std::shared_ptr<IDataCallback> Callback() const;

private:
  std::recursive_mutex mutex_;
  common::TObjList<TGroupMgr> groups_;
  std::shared_ptr<TOPCDataCallback> callback_;
};

class TOPCDAClient {
public:
  TOPCDAClient(std::string makerKey, std::string clientName);
  virtual ~TOPCDAClient();
  TOPCDAClient(const TOPCDAClient&) = delete;
  TOPCDAClient& operator=(const TOPCDAClient&) = delete;

  std::string MakerKey, ClientName;
  bool Active = false;

  void Lock() { mutex_.lock(); }
  void Unlock() { mutex_.unlock(); }

  int AddServer(TServerMgr* server);
  TServerMgr* RemoveServer(int index);
  int ServerCount() const { return servers_.Count(); }
  TServerMgr* Server(int index) const { return servers_.Items(index); }
  int AddGroup(TServerMgr* server, TGroupMgr* group);
  TGroupMgr* RemoveGroup(TServerMgr* server, int index);
  int AddItem(TGroupMgr* group, TOPCDAItem* item);
  TOPCDAItem* RemoveItem(TGroupMgr* group, int index);

  void Activate(bool on);
  void ConnectAll();
  void DisconnectAll();
  // Servers, groups and items from the registry key SOFTWARE\<maker>\OPC\Clients\<client>.
  virtual bool LoadFromRegistry();

private:
  std::recursive_mutex mutex_;
  common::TObjList<TServerMgr> servers_;
  common::TObjList<TGroupMgr> groups_;
  common::TObjList<TOPCDAItem> items_;
};

}  // namespace blocks::opc
