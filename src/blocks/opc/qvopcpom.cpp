/*
 * Implements groups and client on an OPC DA client library. The client is a lazily created
 * singleton that owns the library object and switches it with Start and Stop. Each group finds or
 * adds its server, connects, fetches item properties and registers a library group whose
 * data-change and write-complete callbacks point back at it. Per tag it keeps type, status,
 * quality, initialised flag and timer in arrays indexed like the library items. Callbacks change
 * status under the tag lock, and TryActualTransfer rates the group under that lock, then writes
 * and reads back after unlocking.
 */
#include "blocks/opc/qvopcpom.h"

#include <cstring>

#include "blocks/opc/qvopcproperties.h"
#include "kolt/base/qvbputil.h"
#include "kolt/block/fbstring.h"
#include "kolt/block/fbtypes.h"
#include "vante/exceptions.h"
#include "vante/log.h"
#include "vante/textcase.h"

namespace blocks::opc {

namespace {

TOPCPomClient* gPom = nullptr;

// A server may be removed only when no group slot of it is filled.
bool AnyGroup(TServerMgr* s) {
  for (int i = 0; i < s->GroupCount(); ++i)
    if (s->Group(i)) return true;
  return false;
}

}  // namespace

// --- the client ---

TOPCPomClient::TOPCPomClient() {
  ZUL_ASSERT_MSG(gPom == nullptr, "QVOPCPOM: клиент OPC уже создан");
  opc_ = std::make_unique<TLockOPCDAClient>();
  gPom = this;
}

TOPCPomClient::~TOPCPomClient() {
  try {
    // Errors from Stop are only logged so destruction goes on; groups are freed while the library
    // object they use still exists.
    if (Started) Stop();
  } catch (const std::exception& e) {
    vante::Log(std::string("TOPCPomClient.Destroy: ") + e.what(), 4);
  }
  FreeAllGroups();
  opc_.reset();
  if (gPom == this) gPom = nullptr;
}

TOPCPomClient* TOPCPomClient::Instance() {
  // The constructor registers itself in gPom, so the new object needs no other owner;
  // FreeOpcClient deletes it.
  if (!gPom) new TOPCPomClient();
  return gPom;
}

TOPCPomClient* TOPCPomClient::Existing() { return gPom; }

void FreeOpcClient() { delete gPom; }

void TOPCPomClient::Start() {
  // The library is switched on before the groups activate, and off after they deactivate.
  opc_->Activate(true);
  TOPCClient::Start();
}

void TOPCPomClient::Stop() {
  TOPCClient::Stop();
  opc_->Activate(false);
}

TOPCGroup* TOPCPomClient::NewGroup(const std::string& serverKey, int32_t updateRate, uint8_t kind,
                                   const std::string& name) {
  return new TOPCPomGroup(*this, serverKey, updateRate, kind, name);
}

// --- groups ---

TOPCPomGroup::TOPCPomGroup(TOPCPomClient& owner, const std::string& serverKey, int32_t updateRate,
                           uint8_t kind, const std::string& name)
    : TOPCGroup(serverKey, updateRate, kind, name), owner_(owner) {
  State = gsAllBad;
  TOPCDAClient& opc = owner_.Opc();
  // An already registered server with the same ProgID and host, compared case-insensitively, is
  // reused.
  const std::string progId = ServerProgID(serverKey), host = NormalHost(ServerHost(serverKey));
  for (int i = 0; i < opc.ServerCount() && !Server; ++i)
    if (TServerMgr* s = opc.Server(i);
        s && vante::SameText(s->ProgID, progId) && vante::SameText(s->Host, host))
      Server = s;
  bool ownServer = false;
  if (!Server) {
    Server = new TServerMgr(host, &opc, progId);
    if (opc.AddServer(Server) < 0) {
      delete Server;
      throw vante::EZul("QVOPCPOM: сервер не добавлен");
    }
    ownServer = true;
  }
  try {
    Server->Connect();
    EnsureProperties();
  } catch (...) {
    // A server made here is removed again after a failed connect or property fetch, unless a group
    // already uses it.
    if (ownServer && !AnyGroup(Server)) delete opc.RemoveServer(Server->Index);
    throw;
  }
  Group = new TGroupMgr(name, Server);
  Group->UpdateRate = updateRate;
  Group->Active = true;
  Group->OnDataChange = &OnDataChanged;
  Group->DataChangeOwner = this;
  Group->OnWriteComplete = &OnWriteDone;
  Group->WriteCompleteOwner = this;
  if (opc.AddGroup(Server, Group) < 0) {
    delete Group;
    Group = nullptr;
    throw vante::EZul("QVOPCPOM: группа не добавлена");
  }
  Created = true;
}

TOPCPomGroup::~TOPCPomGroup() {
  Properties.reset();
  readBack_.clear();
  TOPCDAClient& opc = owner_.Opc();
  if (Group) {
    if (Group->Created) Server->DeleteGroup(Group);
    Server->Disconnect();
    for (int i = 0; i < Group->ItemCount(); ++i)
      if (TOPCDAItem* it = Group->Item(i)) {
        // With the field pointer cleared, the value helpers, which return on a null field, leave
        // the block's field alone.
        it->Def.BlockValue = nullptr;
        delete opc.RemoveItem(Group, i);
      }
    opc.RemoveGroup(Server, Group->Index);
    delete Group;
    Group = nullptr;
  }
  if (Server && !AnyGroup(Server)) {
    opc.RemoveServer(Server->Index);
    delete Server;
  }
}

void TOPCPomGroup::EnsureProperties() {
  if (Properties) return;
  if (!Server->Connect()) throw EOleSysError(Server->LastError);
  Properties = Server->Intf->ItemProperties();  // nil: the server offers none
}

void TOPCPomGroup::Grow(int index) {
  if (size_t(index) < status_.size()) return;
  // Grows to twice the needed length plus 10, e.g. index 5 gives 22 slots. New slots are zero:
  // Read type, Start status, no quality, not initialised.
  const size_t n = size_t(2 * (index + 1) + 10);
  status_.resize(n, 0);
  type_.resize(n, 0);
  quality_.resize(n, 0);
  inited_.resize(n, 0);
  timer_.resize(n, 0);
}

int TOPCPomGroup::AddTag(const std::string& tagName, void* field, uint8_t tagType, uint8_t dataType) {
  const uint16_t fieldVt = FieldVariantType(dataType);
  uint16_t canonical = VT_NULL;
  if (Properties) {
    std::vector<ItemProperty> props;
    HRESULT hr;
    try {
      hr = Properties->GetItemProperties(tagName, props);
    } catch (const std::exception&) {
      hr = E_FAIL;
    }
    // An unknown or invalid item ID marks the tag missing. Any other failure, or no properties
    // interface, leaves VT_NULL so the field's own type is used.
    if (hr == OPC_E_UNKNOWNITEMID || hr == OPC_E_INVALIDITEMID)
      canonical = VT_EMPTY;
    else if (Succeeded(hr))
      canonical = CanonicalTypeOf(props);
  }
  if (canonical == VT_NULL) canonical = fieldVt;
  if (canonical == VT_EMPTY) throw vante::EAbort(kolt::FormatText("тэг %s отсутвует", tagName.c_str()));
  // Only the type class must match, not the exact type.
  if (TypeClass(fieldVt) != TypeClass(canonical))
    throw vante::EAbort(kolt::FormatText("тэг %s имеет тип %s несовместимый с типом <%s>", tagName.c_str(),
                                         VariantTypeName(canonical).c_str(),
                                         vante::FoldCase(kolt::DataTypeName(dataType)).c_str()));
  ZUL_ASSERT_MSG(tagType <= ttRWData, "QVOPCPOM: неверный тип тэга");
  ZUL_ASSERT_MSG(Kind != gkRead || tagType == ttRead, "QVOPCPOM: группа чтения принимает только тэги чтения");
  ZUL_ASSERT_MSG(Kind != gkWrite || tagType == ttWriteCmd || tagType == ttWriteData,
                 "QVOPCPOM: группа записи принимает только тэги записи");
  ZUL_ASSERT_MSG(Kind != gkReadWrite || tagType >= ttRWCmd, "QVOPCPOM: группа R-W принимает только тэги R/W");
  TOPCItemDef def;
  def.AccessRights = tagType == ttRead ? OPC_READABLE : tagType <= ttWriteData ? OPC_WRITEABLE : 3;
  def.Active = 0;
  def.CanonicalDataType = canonical;
  def.BlockValue = field;
  def.ItemID = tagName;
  def.RequestedDataType = fieldVt;
  auto* item = new TOPCDAItem(tagName, def, Group);
  if (owner_.Opc().AddItem(Group, item) < 0) {
    delete item;
    throw vante::EZul("QVOPCPOM: тэг " + tagName + " не добавлен");
  }
  const int i = item->Index;
  ZUL_ASSERT(i < Group->ItemCount());
  // The arrays may move: callbacks read them under the tag lock.
  Group->LockTags();
  Grow(i);
  type_[size_t(i)] = tagType;
  // A write-command tag starts initialised and Good: it has nothing to read and waits for
  // MarkDirty.
  inited_[size_t(i)] = tagType == ttWriteCmd;
  status_[size_t(i)] = tagType == ttWriteData ? tsDirty : tsStart;  // a setpoint is written at once
  quality_[size_t(i)] = tagType == ttWriteCmd ? tqGood : tqNone;
  // The time-out check needs a running timer for every readable tag, even in Start.
  if (Readable(i))
    kolt::StartTimer(timer_[size_t(i)]);
  else
    kolt::ResetTimer(timer_[size_t(i)]);
  // Marked as taken over, so no value is copied into the field until the flag is cleared.
  item->Transferred = true;
  Group->UnlockTags();
  // A block that joins a group already on the server (a shared group) gets its item there now.
  if (Group->Created) {
    Group->CreateItems();
    if (owner_.Started && item->Created) {
      std::vector<TOPCDAItem*> one{item};
      if (Succeeded(Group->SetActiveState(&one, true))) Group->AsyncRefresh(OPC_DS_CACHE);
    }
  }
  return i;
}

void TOPCPomGroup::RemoveTag(int index) {
  ZUL_ASSERT_MSG(index >= 0 && index < Group->ItemCount() && Group->Item(index), "QVOPCPOM: нет такого тэга");
  TOPCDAItem* item = Group->Item(index);
  item->Def.BlockValue = nullptr;
  if (item->Created) {
    std::vector<TOPCDAItem*> one{item};
    Group->DeleteItems(&one);
  }
  // Dropped from the pending read-backs so the next SyncRead does not get the deleted item.
  std::erase(readBack_, item);
  delete owner_.Opc().RemoveItem(Group, index);
}

void TOPCPomGroup::MarkDirty(int index) {
  ZUL_ASSERT_MSG(index >= 0 && size_t(index) < type_.size() && type_[size_t(index)] >= ttWriteCmd,
                 "QVOPCPOM: тэг не для записи");
  Group->LockTags();
  status_[size_t(index)] = tsDirty;
  Group->UnlockTags();
}

void TOPCPomGroup::ReportBadTags(const std::string& verb) {
  const std::string list = BadTagList();
  if (!list.empty()) kolt::ShowError("OPC-сервер " + ServerKey + " не " + verb + " тэги: " + list);
  Group->ClearErrors();
}

std::string TOPCPomGroup::BadTagList() {
  std::string out;
  for (int i = 0; i < Group->ItemCount(); ++i)
    if (TOPCDAItem* it = Group->Item(i); it && Failed(it->LastError))
      out += (out.empty() ? "" : ", ") + it->Def.ItemID;
  return out;
}

void TOPCPomGroup::CallFailed(const char* what, HRESULT hr, const std::vector<int>& tags) {
  // The tags are marked Bad at the next transfer. The message is shown once, and again only after
  // a pass whose server calls all succeed.
  failedTags_.insert(failedTags_.end(), tags.begin(), tags.end());
  if (!failureShown_) {
    failureShown_ = true;
    kolt::ShowError("OPC-сервер " + ServerKey + " группа " + Name + ": " + what + " - " + ResultText(hr));
  }
}

void TOPCPomGroup::Activate() {
  // If the group is still not on the server, only an error is shown; the group is still activated
  // locally and its timer started.
  if (!Group->Created) owner_.Opc().ConnectAll();
  if (Group->Created) {
    ReportBadTags("создал");
    const HRESULT hr = Group->SetActiveState(nullptr, true);
    if (Failed(hr)) {
      std::vector<int> all;
      for (int i = 0; i < Group->ItemCount(); ++i)
        if (Group->Item(i)) all.push_back(i);
      CallFailed("SetActiveState", hr, all);
    } else {
      Group->AsyncRefresh(OPC_DS_CACHE);
    }
    ReportBadTags("активировал");
  } else {
    kolt::ShowError(kolt::FormatText("OPC-сервер %s не создал группу %s", ServerKey.c_str(), Name.c_str()));
  }
  TOPCGroup::Activate();
  // Reset after the base sets it, so it waits for a transfer in which every tag is initialised.
  AllInitialised = false;
}

void TOPCPomGroup::Deactivate() {
  if (Group->Created) {
    Group->SetActiveState(nullptr, false);
    ReportBadTags("дезактивировал");
  }
  TOPCGroup::Deactivate();
}

bool TOPCPomGroup::CheckConnection(int periodTicks) {
  if (!Server) return false;
  Server->StatusPeriod = periodTicks * 10;
  return Server->CheckConnection();
}

// --- values ---

void TOPCPomGroup::TakeOver(TOPCDAItem* item) {
  void* field = item->Def.BlockValue;
  if (!field) return;
  // String fields hold a kernel string handle in a 32-bit cell, rewritten only when the text
  // differs; other types copy ValueSize raw bytes.
  if (item->Def.RequestedDataType == VT_BSTR) {
    auto& cell = *static_cast<uint32_t*>(field);
    if (kolt::StrView(cell) != item->Client.Str) kolt::StrSet(cell, item->Client.Str);
  } else {
    std::memcpy(field, item->Client.Bytes, size_t(item->Def.ValueSize));
  }
}

bool TOPCPomGroup::FieldDiffers(TOPCDAItem* item) {
  const void* field = item->Def.BlockValue;
  if (!field) return false;
  if (item->Def.RequestedDataType == VT_BSTR)
    return kolt::StrView(*static_cast<const uint32_t*>(field)) != item->Client.Str;
  return std::memcmp(field, item->Client.Bytes, size_t(item->Def.ValueSize)) != 0;
}

void TOPCPomGroup::SnapshotField(TOPCDAItem* item) {
  const void* field = item->Def.BlockValue;
  if (!field) return;
  if (item->Def.RequestedDataType == VT_BSTR)
    item->Written.Str.assign(kolt::StrView(*static_cast<const uint32_t*>(field)));
  else
    std::memcpy(item->Written.Bytes, field, size_t(item->Def.ValueSize));
}

void TOPCPomGroup::OnDataChanged(void* owner, TOPCDAItem* item) {
  auto* self = static_cast<TOPCPomGroup*>(owner);
  const size_t i = size_t(item->Index);
  if (i >= self->status_.size()) return;
  const uint8_t st = self->status_[i];
  if (st == tsDirty || st == tsWriteStarted) {
    item->Transferred = true;  // a write of the tag is pending: the value is dropped
    return;
  }
  // A value for a write-only tag leaves it in Start.
  self->status_[i] = self->Readable(int(i)) ? tsInited : tsStart;
}

void TOPCPomGroup::OnWriteDone(void* owner, TOPCDAItem* item) {
  auto* self = static_cast<TOPCPomGroup*>(owner);
  const size_t i = size_t(item->Index);
  // A completion that arrives after a time-out moved the tag out of WriteStarted is ignored.
  if (i >= self->status_.size() || self->status_[i] != tsWriteStarted) return;
  // A write-only tag is done, and the value snapshot at write start becomes its client value. A
  // readable tag waits for a read-back, with its timer restarted.
  if (!self->Readable(int(i))) {
    kolt::ResetTimer(self->timer_[i]);
    self->status_[i] = tsStart;
    self->inited_[i] = 1;
    item->Client = item->Written;  // counts as written
  } else {
    kolt::StartTimer(self->timer_[i]);
    self->status_[i] = tsNeedRead;
  }
  item->Transferred = true;
  self->quality_[i] = Failed(item->LastError) ? tqBad : tqGood;
}

bool TOPCPomGroup::TryActualTransfer() {
  // A busy lock means a callback holds it; the client retries this group at a later scan.
  if (!Group->TryLockTags()) return false;
  bool needWrite = false;
  written_.clear();
  readBackTags_.clear();
  try {
    Group->TakeInbox();
    // Tags of failed server calls become Bad. One still in WriteStarted moves on to read-back or
    // Start so it is not left waiting.
    for (int i : failedTags_) {
      if (size_t(i) >= status_.size()) continue;
      quality_[size_t(i)] = tqBad;
      if (status_[size_t(i)] == tsWriteStarted) status_[size_t(i)] = Readable(i) ? tsNeedRead : tsStart;
    }
    failedTags_.clear();
    int count = 0, bad = 0;
    bool allInit = true;
    const int n = Group->ItemCount();
    for (int i = 0; i < n; ++i) {
      TOPCDAItem* item = Group->Item(i);
      if (!item || size_t(i) >= status_.size()) continue;
      ++count;
      uint8_t& st = status_[size_t(i)];
      uint8_t& q = quality_[size_t(i)];
      kolt::TTickTimer& timer = timer_[size_t(i)];
      const uint8_t type = type_[size_t(i)];
      const bool readable = Readable(i);
      // Taking over a new value.
      if (readable && !item->Transferred && (st == tsStart || st == tsInited || st == tsNeedRead)) {
        TakeOver(item);
        item->Transferred = true;
        st = tsInited;
        inited_[size_t(i)] = 1;
        kolt::StartTimer(timer);
        // A Bad quality from a failed call or write time-out is kept; otherwise the OPC quality
        // bits decide.
        if (q != tqBad) q = (item->Def.Quality & OPC_QUALITY_MASK) == OPC_QUALITY_GOOD ? tqGood : tqNone;
      }
      // Writes and read-backs.
      if (type >= ttWriteCmd) {
        // Dirty always writes. A data tag in Start or Inited writes only when its field differs
        // from the client value. A read/write tag whose write finished queues a read-back from
        // cache.
        if (st == tsDirty)
          item->SetWritePending(true);
        else if (st < tsDirty && (type == ttWriteData || type == ttRWData))
          item->SetWritePending(FieldDiffers(item));
        else if (st == tsNeedRead && (type == ttRWCmd || type == ttRWData)) {
          readBack_.push_back(item);
          readBackTags_.push_back(i);
          st = tsInited;
          kolt::StartTimer(timer);
        }
        if (item->WritePending()) {
          needWrite = true;
          st = tsWriteStarted;
          kolt::StartTimer(timer);
          // The snapshot lets OnWriteDone record exactly the value sent.
          SnapshotField(item);
          written_.push_back(i);
        }
      }
      // Time-outs; a readable tag that never got a value times out from its start too.
      if (st == tsInited || st == tsWriteStarted || st == tsNeedRead || (st == tsStart && readable)) {
        if (!kolt::TimerRunning(timer))
          ZUL_ASSERT_MSG(
              false,
              kolt::FormatText("N=%d Typ=%s Status=%s", i, TagTypeName(type), TagStatusName(st)).c_str());
        // The limit scales the ms time-out by 100/1000, e.g. WriteTimeout 3000 gives 300 timer
        // units; a zero limit disables the check.
        const int32_t limit = (st == tsWriteStarted ? WriteTimeout : ReadTimeout) * 100 / 1000;
        if (limit > 0 && kolt::TimerElapsed(timer) >= uint32_t(limit)) {
          inited_[size_t(i)] = 1;
          if (readable)
            kolt::StartTimer(timer);
          else
            kolt::ResetTimer(timer);
          // An expired write makes the tag Bad; an expired read only drops its quality to none.
          if (st == tsWriteStarted) {
            q = tqBad;
            st = readable ? tsNeedRead : tsStart;
          } else {
            q = tqNone;
            st = tsInited;
          }
        }
      }
      if (q != tqGood) ++bad;
      if (!inited_[size_t(i)]) allInit = false;
    }
    // Only ever raised here; Activate lowers it.
    if (!AllInitialised) AllInitialised = allInit;
    // With 10 tags: 0 bad is All Good, 1 bad is Some Bad (1 < 10/5), 2 to 9 bad is Many Bad, and
    // 10 is All Bad. Under five tags, any bad tag gives at least Many Bad.
    if (bad == 0)
      State = gsAllGood;
    else if (bad < count / 5)
      State = gsSomeBad;
    else if (bad < count)
      State = gsManyBad;
    else
      State = gsAllBad;
  } catch (const std::exception& e) {
    // The lock is released and read-backs dropped before rethrowing with the group name.
    Group->UnlockTags();
    readBack_.clear();
    throw vante::EZul("TOPCPomGroup.TryActualTransfer (группа " + Name + ") - " + e.what());
  }
  Group->UnlockTags();
  // Server calls run without the tag lock: the server's callbacks wait for it.
  bool worked = true;
  if (needWrite) {
    const HRESULT hr = Group->AsyncWrite();
    // Pending flags are cleared whatever the write result.
    for (int i : written_)
      if (TOPCDAItem* it = Group->Item(i)) it->SetWritePending(false);
    if (Failed(hr)) {
      worked = false;
      CallFailed("AsyncWrite", hr, written_);
    }
  }
  if (!readBack_.empty()) {
    const HRESULT hr = Group->SyncRead(OPC_DS_CACHE, readBack_);
    readBack_.clear();
    if (Failed(hr)) {
      worked = false;
      CallFailed("SyncRead", hr, readBackTags_);
    }
  }
  // Failure messages may show again only after a pass whose calls all succeeded.
  if (worked && (needWrite || !readBackTags_.empty())) failureShown_ = false;
  // True even after a failed call; failures reach the user through CallFailed.
  return true;
}

}  // namespace blocks::opc
