/*
 * Manages a client's connections to data-access servers as a tree: TOPCDAClient owns servers
 * (TServerMgr), each server owns groups (TGroupMgr), and each group owns items (TOPCDAItem). Every
 * group and item is identified to the server by its index in its parent's list, and incoming
 * callbacks are routed back by those same indexes. Activate(true) connects each server, then
 * creates its groups and their items and subscribes each group to callbacks; Activate(false)
 * undoes these steps in reverse. An item keeps two raw byte buffers: Written holds the values that
 * AsyncWrite sends, and Client receives values from reads and data changes, converted to the
 * item's requested type. Synchronous reads are queued in an inbox and applied later by TakeInbox,
 * while asynchronous results arrive through one callback object per server.
 */
#include "blocks/opc/opcdaclient.h"

#include <algorithm>
#include <cstring>

#include "platform/registry.h"
#include "vante/codepage.h"
#include "vante/exceptions.h"
#include "vante/log.h"

namespace blocks::opc {

namespace {

// Copies a T out of the buffer's leading bytes with memcpy, so there is no alignment or aliasing
// concern; the buffer must hold at least sizeof(T) bytes.
template <class T>
T Get(const TValueBuf& b) {
  T v;
  std::memcpy(&v, b.Bytes, sizeof v);
  return v;
}
// The whole buffer is zeroed first, so a narrow value leaves no stale bytes behind: an I2 stored
// after an R8 leaves bytes 2 to 7 at zero.
template <class T>
void Put(TValueBuf& b, T v) {
  std::memset(b.Bytes, 0, sizeof b.Bytes);
  std::memcpy(b.Bytes, &v, sizeof v);
}

// Prefixes the message with the failing method's name; callers in this file pass level 1 for
// subscription and activation failures and 4 otherwise.
void LogFail(const char* where, const std::exception& e, int level = 4) {
  vante::Log(std::string(where) + ": " + e.what(), level);
}

}  // namespace

// The size is in bytes as the item's buffer holds the value. BSTR counts 4 even though its text
// lives in the buffer's Str field. An unknown type asserts, and yields 0 if the assertion returns.
int ValueSizeOf(uint16_t vt) {
  switch (vt) {
    case VT_I2:
    case VT_UI2: return 2;
    case VT_I4:
    case VT_R4:
    case VT_BSTR: return 4;
    case VT_R8:
    case VT_CY:
    case VT_DATE: return 8;
    case VT_BOOL:
    case VT_UI1: return 1;
    case VT_EMPTY: return 0;
    default:
      ZUL_ASSERT_MSG(false, ("OPCDAClient: неизвестный тип значения " + std::to_string(vt)).c_str());
      return 0;
  }
}

// --- items ---

TOPCDAItem::TOPCDAItem(std::string name, const TOPCItemDef& def, TGroupMgr* group)
    : Group(group), Name(std::move(name)), Def(def) {
  // ValueSize is always derived from the requested type, overriding whatever the caller's
  // definition held; for example, R8 gives 8.
  Def.ValueSize = ValueSizeOf(Def.RequestedDataType);
}

TOPCDAItem::~TOPCDAItem() = default;

// A pending flag older than the group's WritePendingTimeout is cleared when it is read here, so
// AsyncWrite stops resending an item whose completion never came. An item without a group never
// expires.
bool TOPCDAItem::WritePending() {
  if (writePending_ && Group &&
      vante::TimeStampDiffMs(vante::GetTimeStamp(), pendingSince_) >= Group->WritePendingTimeout)
    writePending_ = false;
  return writePending_;
}

void TOPCDAItem::SetWritePending(bool on) {
  // The start time is taken only on the off-to-on change, so repeated calls with true do not
  // restart the timeout.
  if (on && !writePending_) pendingSince_ = vante::GetTimeStamp();
  writePending_ = on;
}

// Builds the value that AsyncWrite sends from the Written buffer, read as the requested type. DATE
// is held as a double, BOOL as one byte where any nonzero means true, and BSTR text is converted
// from code page 1251 to UTF-8. CY and EMPTY produce an empty Variant.
Variant TOPCDAItem::ValueToVariant() const {
  switch (Def.RequestedDataType) {
    case VT_I2: return Variant::I2(Get<int16_t>(Written));
    case VT_I4: return Variant::I4(Get<int32_t>(Written));
    case VT_R4: return Variant::R4(Get<float>(Written));
    case VT_R8: return Variant::R8(Get<double>(Written));
    case VT_DATE: return Variant::Date(Get<double>(Written));
    case VT_BSTR: return Variant::Str(vante::Cp1251ToUtf8(Written.Str));
    case VT_BOOL: return Variant::Bool(Get<uint8_t>(Written) != 0);
    case VT_UI2: return Variant::UI2(Get<uint16_t>(Written));
    case VT_UI1: return Variant::UI1(Get<uint8_t>(Written));
    case VT_EMPTY:
    case VT_CY: return Variant{};
    default:
      ZUL_ASSERT_MSG(
          false, ("OPCDAClient: неизвестный тип значения " + std::to_string(Def.RequestedDataType)).c_str());
      return Variant{};
  }
}

void TOPCDAItem::StoreVariant(const Variant& v) {
  const uint16_t req = Def.RequestedDataType;
  // An empty string arriving for a non-string item zeroes the buffer instead of being converted;
  // for example, "" for an I4 item reads back as 0.
  if (req != VT_BSTR && v.vt == VT_BSTR && v.str.empty()) {
    Client = TValueBuf{};
    return;
  }
  try {
    switch (req) {
      case VT_I2: Put(Client, ChangeType(v, VT_I2).i2); break;
      case VT_UI2: Put(Client, ChangeType(v, VT_UI2).ui2); break;
      case VT_I4: Put(Client, ChangeType(v, VT_I4).i4); break;
      case VT_R4: Put(Client, ChangeType(v, VT_R4).r4); break;
      case VT_R8:
      // DATE shares the R8 layout, a double, which matches how ValueToVariant reads it.
      case VT_DATE: Put(Client, ChangeType(v, VT_R8).r8); break;
      case VT_BSTR: Client.Str = vante::Utf8ToCp1251(ChangeType(v, VT_BSTR).str); break;
      // BOOL is normalised to a single byte of 0 or 1, matching Get<uint8_t> in ValueToVariant.
      case VT_BOOL: Put(Client, uint8_t(ChangeType(v, VT_BOOL).boolVal != 0 ? 1 : 0)); break;
      case VT_UI1: Put(Client, ChangeType(v, VT_UI1).ui1); break;
      case VT_EMPTY:
      case VT_CY: break;
      default:
        ZUL_ASSERT_MSG(false, ("OPCDAClient: неизвестный тип значения " + std::to_string(req)).c_str());
    }
  } catch (const vante::EAssertionFailed&) {
    throw;
  } catch (const std::exception&) {
    Client = TValueBuf{};
  }
}

// --- groups ---

TGroupMgr::TGroupMgr(std::string name, TServerMgr* server) : Server(server), Name(std::move(name)) {}

TGroupMgr::~TGroupMgr() {
  // The group owns its items and transactions and deletes both.
  for (int i = 0; i < items_.Count(); ++i) delete items_.Items(i);
  for (int i = 0; i < transactions_.Count(); ++i) delete transactions_.Items(i);
}

int TGroupMgr::AddItem(TOPCDAItem* item) {
  std::lock_guard l(mutex_);
  // An item already placed in a group (Index of 0 or more) is refused. The index it gets here
  // becomes its client handle in CreateItems, and ItemByHandle maps it back.
  if (!item || item->Index >= 0) return -1;
  item->Index = items_.Add(item);
  item->Group = this;
  return item->Index;
}

TOPCDAItem* TGroupMgr::RemoveItem(int index) {
  std::lock_guard l(mutex_);
  if (index < 0 || index >= items_.Count()) return nullptr;
  TOPCDAItem* item = items_.Remove(index);
  if (item) item->Index = -1;
  return item;
}

TOPCDAItem* TGroupMgr::ItemByHandle(uint32_t handle) const {
  // A handle outside the list yields nullptr, which ApplyStates and ApplyWriteResults log once and
  // skip.
  if (handle >= uint32_t(items_.Count())) return nullptr;
  return items_.Items(int(handle));
}

void TGroupMgr::LogBadOnce(const std::string& what) {
  // exchange makes only the first bad-data report of the group reach the log; no shown code resets
  // the flag.
  if (!badLogged_.exchange(true))
    vante::Log("OPC-сервер прислал группе " + Name + " недопустимые данные: " + what, 4);
}

uint32_t TGroupMgr::AddTransaction() {
  std::lock_guard l(transMutex_);
  // Transaction IDs are the list index plus 1, so the first transaction is 1 and 0 never names
  // one. Callers use 0 as "no transaction yet".
  return uint32_t(transactions_.Add(new Transaction)) + 1;
}

void TGroupMgr::RemoveTransaction(uint32_t transaction) {
  std::lock_guard l(transMutex_);
  // Zero or out-of-range IDs are ignored, so the error paths can pass a tid of 0 when they fail
  // before AddTransaction.
  if (transaction == 0 || transaction > uint32_t(transactions_.Count())) return;
  delete transactions_.Remove(int(transaction - 1));
}

void TGroupMgr::SetCancelId(uint32_t transaction, uint32_t cancelId) {
  std::lock_guard l(transMutex_);
  if (transaction == 0 || transaction > uint32_t(transactions_.Count())) return;
  // Stores the server's cancel ID so that a later AsyncCancel can pass it to Cancel2.
  if (Transaction* t = transactions_.Items(int(transaction - 1))) t->cancelId = cancelId;
}

int TGroupMgr::PendingTransactions() {
  std::lock_guard l(transMutex_);
  int n = 0;
  // Only occupied slots are counted, because the loops of this class treat a null entry as empty.
  for (int i = 0; i < transactions_.Count(); ++i) n += transactions_.Items(i) != nullptr;
  return n;
}

// Sends a single AddItems call for every item not yet created, each using its Index as the client
// handle. The call as a whole can succeed while single items fail, so each item takes its own
// error. On success an item receives its server handle, canonical type, rights and blob size; on
// failure its handle becomes -1.
HRESULT TGroupMgr::CreateItems() {
  std::lock_guard l(mutex_);
  try {
    std::vector<TOPCDAItem*> list;
    for (int i = 0; i < items_.Count(); ++i)
      if (TOPCDAItem* it = items_.Items(i); it && !it->Created) list.push_back(it);
    // Having nothing to create counts as success, even when there is no interface.
    if (list.empty()) return S_OK;
    if (!Intf) return LastResult = E_FAIL;
    std::vector<ItemDef> defs;
    for (TOPCDAItem* it : list)
      defs.push_back({it->Def.AccessPath, it->Def.ItemID, it->Def.Active != 0, uint32_t(it->Index),
                      it->Def.RequestedDataType});
    std::vector<ItemResult> res;
    const HRESULT hr = Intf->AddItems(defs, res);
    LastResult = hr;
    if (Failed(hr)) return hr;
    // If the answer's length does not match, no item is updated and all stay uncreated, because
    // results cannot be matched to items.
    if (res.size() != list.size()) {
      LogBadOnce("ответ на AddItems другой длины");
      return LastResult = E_FAIL;
    }
    for (size_t k = 0; k < list.size(); ++k) {
      TOPCDAItem* it = list[k];
      it->LastError = res[k].Error;
      it->Created = Succeeded(res[k].Error);
      if (it->Created) {
        it->ServerHandle = res[k].ServerHandle;
        it->Def.CanonicalDataType = res[k].CanonicalDataType;
        it->Def.AccessRights = res[k].AccessRights;
        it->Def.BlobSize = res[k].BlobSize;
      } else {
        it->ServerHandle = uint32_t(-1);
      }
    }
    return hr;
  } catch (const std::exception& e) {
    LogFail("TGroupMgr.CreateItems", e);
    return LastResult = E_FAIL;
  }
}

// A null list means every created item. Items that were never created are skipped, and an empty
// selection returns S_FALSE without calling the server.
HRESULT TGroupMgr::DeleteItems(const std::vector<TOPCDAItem*>* list) {
  std::lock_guard l(mutex_);
  try {
    std::vector<TOPCDAItem*> sel;
    if (list) {
      for (TOPCDAItem* it : *list)
        if (it && it->Created) sel.push_back(it);
    } else {
      for (int i = 0; i < items_.Count(); ++i)
        if (TOPCDAItem* it = items_.Items(i); it && it->Created) sel.push_back(it);
    }
    if (sel.empty()) return S_FALSE;
    if (!Intf) return LastResult = E_FAIL;
    std::vector<uint32_t> handles;
    for (TOPCDAItem* it : sel) handles.push_back(it->ServerHandle);
    std::vector<HRESULT> errors;
    const HRESULT hr = Intf->RemoveItems(handles, errors);
    LastResult = hr;
    // When the call succeeds, every selected item drops Created even if its own entry failed, but
    // only items whose removal succeeded lose their server handle. A missing entry counts as
    // E_FAIL. If the whole call fails, no item changes.
    if (Succeeded(hr)) {
      for (size_t k = 0; k < sel.size(); ++k) {
        const HRESULT e = k < errors.size() ? errors[k] : E_FAIL;
        sel[k]->LastError = e;
        sel[k]->Created = false;
        if (Succeeded(e)) sel[k]->ServerHandle = uint32_t(-1);
      }
    }
    return hr;
  } catch (const std::exception& e) {
    LogFail("TGroupMgr.DeleteItems", e);
    return LastResult = E_FAIL;
  }
}

HRESULT TGroupMgr::SetActiveState(const std::vector<TOPCDAItem*>* list, bool active) {
  std::lock_guard l(mutex_);
  // Uses the same selection rules as DeleteItems, but the group must already be created and every
  // selected item must hold a server handle.
  ZUL_ASSERT_MSG(Created, "OPCDAClient: группа не создана");
  try {
    std::vector<TOPCDAItem*> sel;
    if (list) {
      for (TOPCDAItem* it : *list)
        if (it && it->Created) sel.push_back(it);
    } else {
      for (int i = 0; i < items_.Count(); ++i)
        if (TOPCDAItem* it = items_.Items(i); it && it->Created) sel.push_back(it);
    }
    if (sel.empty()) return S_FALSE;
    std::vector<uint32_t> handles;
    for (TOPCDAItem* it : sel) {
      ZUL_ASSERT_MSG(it->ServerHandle != uint32_t(-1), "OPCDAClient: элемент без описателя сервера");
      handles.push_back(it->ServerHandle);
    }
    if (!Intf) return LastResult = E_FAIL;
    std::vector<HRESULT> errors;
    const HRESULT hr = Intf->SetActiveState(handles, active, errors);
    if (Failed(hr)) return LastResult = hr;
    for (size_t k = 0; k < sel.size(); ++k) {
      sel[k]->LastError = k < errors.size() ? errors[k] : E_FAIL;
      // Def.Active follows the request only for the items the server accepted.
      if (Succeeded(sel[k]->LastError)) sel[k]->Def.Active = active;
    }
    return hr;
  } catch (const vante::EAssertionFailed&) {
    throw;
  } catch (const std::exception& e) {
    LogFail("TGroupMgr.SetActiveState", e);
    return LastResult = E_FAIL;
  }
}

// For a cache read, items are skipped when the group or the item is inactive. The results are not
// applied here; they are queued in the inbox and applied later by TakeInbox as data changes.
HRESULT TGroupMgr::SyncRead(int source, const std::vector<TOPCDAItem*>& list) {
  std::lock_guard l(mutex_);
  try {
    std::vector<uint32_t> handles;
    for (TOPCDAItem* it : list) {
      if (!it || !it->Created) continue;
      if (source == OPC_DS_CACHE && (!Active || !it->Def.Active)) continue;
      handles.push_back(it->ServerHandle);
    }
    if (handles.empty()) return S_FALSE;
    if (!Intf) return LastResult = E_FAIL;
    std::vector<ItemState> states;
    std::vector<HRESULT> errors;
    const HRESULT hr = Intf->Read(source, handles, states, errors);
    LastResult = hr;
    if (Failed(hr)) return hr;
    // A length mismatch is logged once and returns S_OK with nothing queued.
    if (states.size() != errors.size()) {
      LogBadOnce("ответ на Read другой длины");
      return S_OK;
    }
    std::lock_guard in(inboxMutex_);
    for (size_t k = 0; k < states.size(); ++k) {
      inbox_.push_back(std::move(states[k]));
      inboxErrors_.push_back(errors[k]);
    }
    return hr;
  } catch (const std::exception& e) {
    LogFail("TGroupMgr.SyncRead", e);
    return LastResult = E_FAIL;
  }
}

// The inbox is swapped out under its lock so that SyncRead can keep filling it while this call
// applies the taken batch. The spare vector is reused between calls. The array of states is then
// split into the parallel arrays that ApplyStates expects, with dataChange set so that
// OnDataChange fires.
void TGroupMgr::TakeInbox() {
  std::vector<HRESULT> errors;
  {
    std::lock_guard in(inboxMutex_);
    if (inbox_.empty()) return;
    inboxSpare_.swap(inbox_);
    errors.swap(inboxErrors_);
  }
  std::vector<uint32_t> handles;
  std::vector<Variant> values;
  std::vector<uint16_t> qualities;
  std::vector<FileTime> stamps;
  for (ItemState& s : inboxSpare_) {
    handles.push_back(s.ClientHandle);
    values.push_back(std::move(s.Value));
    qualities.push_back(s.Quality);
    stamps.push_back(s.TimeStamp);
  }
  inboxSpare_.clear();
  ApplyStates(ItemStates{uint32_t(handles.size()), handles, values, qualities, stamps, errors}, true);
}

void TGroupMgr::ApplyStates(const ItemStates& s, bool dataChange) {
  const size_t n = s.Count;
  // If Count exceeds any of the arrays, the whole batch is rejected before any item is touched.
  if (n > s.ClientHandles.size() || n > s.Values.size() || n > s.Qualities.size() ||
      n > s.TimeStamps.size() || n > s.Errors.size()) {
    LogBadOnce("число элементов больше переданного");
    return;
  }
  for (size_t k = 0; k < n; ++k) {
    TOPCDAItem* it = ItemByHandle(s.ClientHandles[k]);
    if (!it) {
      LogBadOnce("неизвестный описатель элемента " + std::to_string(s.ClientHandles[k]));
      continue;
    }
    const Variant& v = s.Values[k];
    // A string longer than kMaxOpcString is dropped for that item alone; the item's error, quality
    // and stamp stay as they were.
    if (v.vt == VT_BSTR && v.str.size() > kMaxOpcString) {
      LogBadOnce("строка длиннее " + std::to_string(kMaxOpcString) + " байт");
      continue;
    }
    it->LastError = s.Errors[k];
    if (Succeeded(s.Errors[k])) {
      it->Def.TimeStamp = s.TimeStamps[k];
      it->Def.Quality = s.Qualities[k];
      // Only a quality whose masked bits equal good stores the value. Other qualities update the
      // quality and stamp but keep the last stored value. A failed item is set to BAD quality and
      // keeps its old stamp.
      if ((s.Qualities[k] & OPC_QUALITY_MASK) == OPC_QUALITY_GOOD) it->StoreVariant(v);
    } else {
      it->Def.Quality = OPC_QUALITY_BAD;
    }
    it->Transferred = false;
    // Read completions pass dataChange as false, so OnDataChange fires only for data changes and
    // inbox batches.
    if (dataChange && OnDataChange) OnDataChange(DataChangeOwner, it);
  }
}

void TGroupMgr::ApplyWriteResults(const WriteResults& r) {
  const size_t n = r.Count;
  // Applies the same all-or-nothing length check as ApplyStates.
  if (n > r.ClientHandles.size() || n > r.Errors.size()) {
    LogBadOnce("число результатов записи больше переданного");
    return;
  }
  for (size_t k = 0; k < n; ++k) {
    TOPCDAItem* it = ItemByHandle(r.ClientHandles[k]);
    if (!it) {
      LogBadOnce("неизвестный описатель элемента " + std::to_string(r.ClientHandles[k]));
      continue;
    }
    it->LastError = r.Errors[k];
    // Each reported item leaves the pending state whatever its error, so a failed write is not
    // resent on its own.
    it->SetWritePending(false);
    if (OnWriteComplete) OnWriteComplete(WriteCompleteOwner, it);
  }
}

// The transaction is registered before Refresh2 so that the completion callback can find it. It is
// removed again when the call fails or throws; in the exception path tid may still be 0, which
// RemoveTransaction ignores.
HRESULT TGroupMgr::AsyncRefresh(int source) {
  std::lock_guard l(mutex_);
  uint32_t tid = 0;
  try {
    if (!Intf) return LastResult = E_FAIL;
    tid = AddTransaction();
    uint32_t cancel = 0;
    const HRESULT hr = Intf->Refresh2(source, tid, cancel);
    LastResult = hr;
    if (Failed(hr))
      RemoveTransaction(tid);
    else
      SetCancelId(tid, cancel);
    return hr;
  } catch (const std::exception& e) {
    LogFail("TGroupMgr.AsyncRefresh", e);
    RemoveTransaction(tid);
    return LastResult = E_FAIL;
  }
}

// Gathers every created item whose write is pending and sends all their Written values in one
// Write call under a new transaction.
HRESULT TGroupMgr::AsyncWrite() {
  std::lock_guard l(mutex_);
  uint32_t tid = 0;
  try {
    std::vector<TOPCDAItem*> sel;
    std::vector<uint32_t> handles;
    std::vector<Variant> values;
    for (int i = 0; i < items_.Count(); ++i) {
      TOPCDAItem* it = items_.Items(i);
      if (!it || !it->Created || !it->WritePending()) continue;
      sel.push_back(it);
      handles.push_back(it->ServerHandle);
      values.push_back(it->ValueToVariant());
    }
    if (sel.empty()) return S_FALSE;
    if (!Intf) return LastResult = E_FAIL;
    tid = AddTransaction();
    uint32_t cancel = 0;
    std::vector<HRESULT> errors;
    const HRESULT hr = Intf->Write(handles, values, tid, cancel, errors);
    LastResult = hr;
    if (Failed(hr)) {
      RemoveTransaction(tid);
      return hr;
    }
    SetCancelId(tid, cancel);
    // Only failed per-item errors are stored. Accepted items stay pending until OnWriteComplete
    // clears them or their timeout passes.
    for (size_t k = 0; k < sel.size() && k < errors.size(); ++k)
      if (Failed(errors[k])) sel[k]->LastError = errors[k];
    return hr;
  } catch (const vante::EAssertionFailed&) {
    throw;
  } catch (const std::exception& e) {
    LogFail("TGroupMgr.AsyncWrite", e);
    RemoveTransaction(tid);
    return LastResult = E_FAIL;
  }
}

// The cancel ID is read under transMutex_, which is released before Cancel2 is called. The
// transaction is removed whatever Cancel2 answers, and also when there is no interface. A zero,
// unknown or already removed ID gives E_INVALIDARG.
HRESULT TGroupMgr::AsyncCancel(uint32_t transaction) {
  std::lock_guard l(mutex_);
  try {
    uint32_t cancel = 0;
    {
      std::lock_guard t(transMutex_);
      if (transaction == 0 || transaction > uint32_t(transactions_.Count()) ||
          !transactions_.Items(int(transaction - 1)))
        return E_INVALIDARG;
      cancel = transactions_.Items(int(transaction - 1))->cancelId;
    }
    HRESULT hr = S_OK;
    if (Intf) hr = Intf->Cancel2(cancel);
    RemoveTransaction(transaction);
    return hr;
  } catch (const std::exception& e) {
    LogFail("TOPCDAClient.AsyncCancel", e);
    return E_FAIL;
  }
}

// The count is taken once, and each slot is rechecked under the transaction lock. A created group
// cancels each transaction at the server, while an uncreated one only drops it locally.
void TGroupMgr::CancelAll() {
  std::lock_guard l(mutex_);
  int n;
  {
    std::lock_guard t(transMutex_);
    n = transactions_.Count();
  }
  for (int i = 0; i < n; ++i) {
    bool present;
    {
      std::lock_guard t(transMutex_);
      present = transactions_.Items(i) != nullptr;
    }
    if (!present) continue;
    if (Created)
      AsyncCancel(uint32_t(i + 1));
    else
      RemoveTransaction(uint32_t(i + 1));
  }
}

HRESULT TGroupMgr::Advise() {
  try {
    // A group that already holds a cookie is marked advised again without calling the server.
    if (Cookie != 0) {
      Advised = true;
      return S_OK;
    }
    if (!Intf) return E_FAIL;
    uint32_t cookie = 0;
    // All groups of a server subscribe with the same callback object. On failure Advised stays
    // false and Cookie keeps its old value.
    const HRESULT hr = Intf->Advise(Server->Callback(), cookie);
    Advised = Succeeded(hr);
    if (Advised) Cookie = cookie;
    return hr;
  } catch (const std::exception& e) {
    LogFail("TGroupMgr.Advise", e, 1);
    return E_FAIL;
  }
}

HRESULT TGroupMgr::Unadvise() {
  try {
    // The cookie is cleared even when the call throws or there is no interface, so the next Advise
    // subscribes anew.
    if (!Advised) return S_FALSE;
    HRESULT hr = S_OK;
    if (Intf) hr = Intf->Unadvise(Cookie);
    Advised = false;
    Cookie = 0;
    return hr;
  } catch (const std::exception& e) {
    LogFail("TGroupMgr.Unadvise", e, 1);
    Advised = false;
    Cookie = 0;
    return E_FAIL;
  }
}

void TGroupMgr::ClearErrors() {
  std::lock_guard l(mutex_);
  for (int i = 0; i < items_.Count(); ++i)
    if (TOPCDAItem* it = items_.Items(i)) it->LastError = S_OK;
}

// --- the callback object ---

class TOPCDataCallback : public IDataCallback {
public:
  // Keeps a plain pointer to the server that created it; the server holds the shared_ptr that it
  // hands to Advise.
  explicit TOPCDataCallback(TServerMgr* server) : server_(server) {}

  // The group handle is the client handle passed to AddGroup, which is the group's index in its
  // server. The per-call HRESULT is ignored and only masterError decides whether the states are
  // applied.
  HRESULT OnDataChange(uint32_t transaction, uint32_t groupHandle, HRESULT, HRESULT masterError,
                       const ItemStates& states) override {
    return Pass(transaction, groupHandle, masterError, states, true, "TOPCDataCallback.OnDataChange");
  }
  HRESULT OnReadComplete(uint32_t transaction, uint32_t groupHandle, HRESULT, HRESULT masterError,
                         const ItemStates& states) override {
    return Pass(transaction, groupHandle, masterError, states, false, "TOPCDataCallback.OnReadComplete");
  }
  HRESULT OnWriteComplete(uint32_t transaction, uint32_t groupHandle, HRESULT masterError,
                          const WriteResults& results) override {
    try {
      // Locks are always taken server first and then group, the same order as in Pass. Every
      // outcome returns S_OK to the server, and exceptions are logged here.
      std::lock_guard s(server_->Mutex());
      TGroupMgr* g = Find(groupHandle);
      if (!g) return S_OK;
      std::lock_guard gl(g->Mutex());
      if (Succeeded(masterError)) {
        // The catch-all unlocks the tags and rethrows, so LockTags and UnlockTags stay paired even
        // when applying the results throws.
        g->LockTags();
        try {
          g->ApplyWriteResults(results);
        } catch (...) {
          g->UnlockTags();
          throw;
        }
        g->UnlockTags();
      }
      // The transaction is removed even when masterError failed and the results were dropped.
      g->RemoveTransaction(transaction);
    } catch (const std::exception& e) {
      LogFail("TOPCDataCallback.OnWriteComplete", e);
    }
    return S_OK;
  }
  HRESULT OnCancelComplete(uint32_t, uint32_t) override { return S_OK; }

private:
  TGroupMgr* Find(uint32_t handle) {
    // A handle beyond the server's group list gives nullptr, and the callback is then ignored.
    if (handle >= uint32_t(server_->GroupCount())) return nullptr;
    return server_->Group(int(handle));
  }
  HRESULT Pass(uint32_t transaction, uint32_t groupHandle, HRESULT masterError, const ItemStates& states,
               bool dataChange, const char* where) {
    try {
      std::lock_guard s(server_->Mutex());
      TGroupMgr* g = Find(groupHandle);
      if (!g) return S_OK;
      std::lock_guard gl(g->Mutex());
      // An empty batch skips the tag lock, but the transaction is still removed below;
      // RemoveTransaction ignores a transaction of 0.
      if (Succeeded(masterError) && states.Count > 0) {
        g->LockTags();
        try {
          g->ApplyStates(states, dataChange);
        } catch (...) {
          g->UnlockTags();
          throw;
        }
        g->UnlockTags();
      }
      g->RemoveTransaction(transaction);
    } catch (const std::exception& e) {
      LogFail(where, e);
    }
    return S_OK;
  }
  TServerMgr* server_;
};

// --- servers ---

TServerMgr::TServerMgr(std::string host, TOPCDAClient* client, std::string progId)
    : Client(client), ProgID(std::move(progId)), Host(NormalHost(host)) {
  // One callback object is made per server, and its groups share it.
  callback_ = std::make_shared<TOPCDataCallback>(this);
}

TServerMgr::~TServerMgr() {
  // No callback may run into a freed server: every subscription goes first.
  for (int i = 0; i < groups_.Count(); ++i)
    if (TGroupMgr* g = groups_.Items(i)) g->Unadvise();
  // Groups are deleted only after the loop above has unsubscribed all of them.
  for (int i = 0; i < groups_.Count(); ++i) delete groups_.Items(i);
}

std::shared_ptr<IDataCallback> TServerMgr::Callback() const { return callback_; }

HRESULT TServerMgr::GetStatus() {
  try {
    if (!Intf) return E_FAIL;
    ServerStatus st;
    const HRESULT hr = Intf->GetStatus(st);
    if (Failed(hr)) return hr;
    // Status changes only on success; a failed call leaves the last good status in place.
    Status = st;
    return hr;
  } catch (const std::exception& e) {
    LogFail("TServerMgr.GetStatus", e);
    return E_FAIL;
  }
}

bool TServerMgr::Connect() {
  std::lock_guard l(mutex_);
  try {
    // A connection that already answers is kept as it is. Otherwise the interface is dropped and a
    // fresh one is created, and LastCheck marks the time of the attempt.
    if (Connected && Intf && Succeeded(GetStatus())) return true;
    Intf.reset();
    Intf = CreateServerObject(Host, ProgID);
    Connected = Intf != nullptr;
    LastCheck = vante::GetTimeStamp();
    const HRESULT hr = GetStatus();
    if (Failed(hr)) {
      // Reached but not answering: as good as absent.
      LastError = hr;
      Connected = false;
      Intf.reset();
    }
    return Connected;
  } catch (const EOleSysError& e) {
    // The system error code of the failed connection attempt becomes LastError.
    LastError = e.Code;
  } catch (const std::exception&) {
    LastError = E_FAIL;
  }
  Connected = false;
  return false;
}

void TServerMgr::Disconnect() {
  std::lock_guard l(mutex_);
  Intf.reset();
  Connected = false;
}

bool TServerMgr::CheckConnection() {
  std::lock_guard l(mutex_);
  if (!Connected || !Intf) return false;
  const vante::TimeStamp now = vante::GetTimeStamp();
  // The status is polled at most once per StatusPeriod milliseconds; between polls the link is
  // reported as alive without asking the server.
  if (vante::TimeStampDiffMs(now, LastCheck) < StatusPeriod) return true;
  const HRESULT hr = GetStatus();
  if (Failed(hr)) {
    Disconnect();
    vante::Log("Потеряно соединение с ОРС-сервером (" + Host + "\\\\" + ProgID + ").", 4);
  }
  LastCheck = now;
  return Succeeded(hr);
}

// The group's Index becomes its client handle, and a negative UpdateRate is sent as 0. An already
// created group returns S_OK without calling the server.
HRESULT TServerMgr::CreateGroup(TGroupMgr* g) {
  std::lock_guard l(mutex_);
  if (g->Created) {
    ZUL_ASSERT_MSG(g->Intf != nullptr, "OPCDAClient: созданная группа без интерфейса");
    return S_OK;
  }
  try {
    if (!Intf) return E_FAIL;
    uint32_t handle = 0, revised = 0;
    std::shared_ptr<IGroup> intf;
    const HRESULT hr =
        Intf->AddGroup(g->Name, g->Active, uint32_t(std::max(g->UpdateRate, 0)), uint32_t(g->Index),
                       g->TimeBias, g->PercentDeadband, g->Locale, handle, revised, intf);
    g->LastResult = hr;
    g->Created = Succeeded(hr) && intf != nullptr;
    if (g->Created) {
      g->ServerHandle = handle;
      g->RevisedRate = revised;
      g->Intf = std::move(intf);
    }
    // Success without an interface counts as failure: an S_OK with a null group gives E_FAIL,
    // while a failed hr is passed through unchanged.
    return g->Created ? hr : (Failed(hr) ? hr : E_FAIL);
  } catch (const std::exception& e) {
    LogFail("TServerMgr.CreateGroup", e);
    return E_FAIL;
  }
}

HRESULT TServerMgr::DeleteGroup(TGroupMgr* g) {
  // Unadvise waits for a running callback, which may wait for this server's lock: not under it.
  g->Unadvise();
  std::lock_guard l(mutex_);
  try {
    // Items are removed before the group. An uncreated group returns S_FALSE, and the group's
    // state is cleared only when RemoveGroup succeeds.
    g->DeleteItems(nullptr);
    if (!g->Created) return S_FALSE;
    HRESULT hr = E_FAIL;
    if (Intf) hr = Intf->RemoveGroup(g->ServerHandle, false);
    if (Succeeded(hr)) {
      g->ServerHandle = uint32_t(-1);
      g->Intf.reset();
      g->Created = false;
    }
    return hr;
  } catch (const std::exception& e) {
    LogFail("TServerMgr.DeleteGroup", e);
    return E_FAIL;
  }
}

int TServerMgr::AddGroup(TGroupMgr* g) {
  std::lock_guard l(mutex_);
  // A group already placed in a server is refused. Its index in this list is the handle by which
  // callbacks find it.
  if (!g || g->Index >= 0) return -1;
  g->Index = groups_.Add(g);
  g->Server = this;
  return g->Index;
}

TGroupMgr* TServerMgr::RemoveGroup(int index) {
  std::lock_guard l(mutex_);
  if (index < 0 || index >= groups_.Count()) return nullptr;
  TGroupMgr* g = groups_.Remove(index);
  if (g) g->Index = -1;
  return g;
}

// --- the client ---

TOPCDAClient::TOPCDAClient(std::string makerKey, std::string clientName)
    : MakerKey(std::move(makerKey)), ClientName(std::move(clientName)) {}

TOPCDAClient::~TOPCDAClient() {
  try {
    // Activate(false) tears everything down only when the client is active; its exceptions are
    // logged so that the servers are still deleted.
    Activate(false);
  } catch (const std::exception& e) {
    LogFail("TOPCDAClient.Destroy", e);
  }
  for (int i = 0; i < servers_.Count(); ++i) delete servers_.Items(i);
}

int TOPCDAClient::AddServer(TServerMgr* server) {
  std::lock_guard l(mutex_);
  // A server already added (Index of 0 or more) is refused and logged.
  if (!server || server->Index >= 0) {
    vante::Log("OPCDAClient: Нельзя дважды добавлять один и тот же сервер.", 4);
    return -1;
  }
  server->Index = servers_.Add(server);
  return server->Index;
}

TServerMgr* TOPCDAClient::RemoveServer(int index) {
  std::lock_guard l(mutex_);
  if (index < 0 || index >= servers_.Count()) return nullptr;
  TServerMgr* s = servers_.Remove(index);
  if (s) s->Index = -1;
  return s;
}

int TOPCDAClient::AddGroup(TServerMgr* server, TGroupMgr* group) {
  std::lock_guard l(mutex_);
  if (!server || !group || group->ClientIndex >= 0 || group->Index >= 0) {
    vante::Log("OPCDAClient: Нельзя дважды добавлять одну и ту же группу.", 4);
    return -1;
  }
  // The group is entered in both the client's list and the server's list. If the server refuses
  // it, the client entry is rolled back so that neither list keeps it.
  group->ClientIndex = groups_.Add(group);
  if (server->AddGroup(group) < 0) {
    groups_.Remove(group->ClientIndex);
    group->ClientIndex = -1;
    return -1;
  }
  return group->ClientIndex;
}

TGroupMgr* TOPCDAClient::RemoveGroup(TServerMgr* server, int index) {
  std::lock_guard l(mutex_);
  if (!server || index < 0 || index >= server->GroupCount()) return nullptr;
  TGroupMgr* g = server->Group(index);
  if (!g) return nullptr;
  server->RemoveGroup(index);
  // The client entry is removed only if the slot at ClientIndex still holds this group.
  if (g->ClientIndex >= 0 && g->ClientIndex < groups_.Count() && groups_.Items(g->ClientIndex) == g)
    groups_.Remove(g->ClientIndex);
  g->ClientIndex = -1;
  return g;
}

int TOPCDAClient::AddItem(TGroupMgr* group, TOPCDAItem* item) {
  std::lock_guard l(mutex_);
  // Works like AddGroup: the item goes into the client's list and the group's list, and a refusal
  // by the group rolls back the client entry.
  if (!group || !item || item->Def.ClientIndex >= 0 || item->Index >= 0) {
    vante::Log("OPCDAClient: Нельзя дважды добавлять один и тот же элемент.", 4);
    return -1;
  }
  item->Def.ClientIndex = items_.Add(item);
  if (group->AddItem(item) < 0) {
    items_.Remove(item->Def.ClientIndex);
    item->Def.ClientIndex = -1;
    return -1;
  }
  return item->Def.ClientIndex;
}

TOPCDAItem* TOPCDAClient::RemoveItem(TGroupMgr* group, int index) {
  std::lock_guard l(mutex_);
  if (!group) return nullptr;
  TOPCDAItem* it = group->RemoveItem(index);
  if (!it) return nullptr;
  // Like RemoveGroup, the client entry is removed only if its slot still holds this item.
  if (it->Def.ClientIndex >= 0 && it->Def.ClientIndex < items_.Count() &&
      items_.Items(it->Def.ClientIndex) == it)
    items_.Remove(it->Def.ClientIndex);
  it->Def.ClientIndex = -1;
  return it;
}

void TOPCDAClient::Activate(bool on) {
  if (on == Active) return;
  if (on)
    ConnectAll();
  else
    DisconnectAll();
  // Active follows the request even when some servers failed to connect.
  Active = on;
}

// A server that does not connect is skipped entirely. For each group of a connected server, the
// group is created, then its items, then the subscription. A failure in one group is logged at
// level 1 and the next group is tried.
void TOPCDAClient::ConnectAll() {
  std::lock_guard l(mutex_);
  for (int s = 0; s < servers_.Count(); ++s) {
    TServerMgr* srv = servers_.Items(s);
    if (!srv || !srv->Connect()) continue;
    for (int i = 0; i < srv->GroupCount(); ++i) {
      TGroupMgr* g = srv->Group(i);
      if (!g) continue;
      try {
        if (Succeeded(srv->CreateGroup(g))) {
          ZUL_ASSERT_MSG(g->Intf != nullptr, "OPCDAClient: группа без интерфейса");
          ZUL_ASSERT_MSG(Succeeded(g->CreateItems()), "OPCDAClient: элементы не созданы");
          if (!g->Advised) ZUL_ASSERT_MSG(Succeeded(g->Advise()), "OPCDAClient: подписка не оформлена");
        }
      } catch (const std::exception& e) {
        vante::Log("TOPCDAClient.Activate " + g->Name + " - " + e.what(), 1);
      }
    }
  }
}

// Per group, items are removed first, then the subscription, then the group at the server. After
// that the local state is reset whatever the server answered, and the server is disconnected last.
void TOPCDAClient::DisconnectAll() {
  std::lock_guard l(mutex_);
  for (int s = 0; s < servers_.Count(); ++s) {
    TServerMgr* srv = servers_.Items(s);
    if (!srv) continue;
    for (int i = 0; i < srv->GroupCount(); ++i) {
      TGroupMgr* g = srv->Group(i);
      if (!g) continue;
      g->DeleteItems(nullptr);
      g->Unadvise();
      srv->DeleteGroup(g);
      // The connection goes below: whatever the server did not confirm is gone with it.
      std::lock_guard gl(g->Mutex());
      g->Created = false;
      g->Intf.reset();
      g->ServerHandle = uint32_t(-1);
      g->Cookie = 0;
      for (int k = 0; k < g->ItemCount(); ++k)
        if (TOPCDAItem* it = g->Item(k)) {
          it->Created = false;
          it->ServerHandle = uint32_t(-1);
        }
    }
    srv->Disconnect();
  }
}

// Reads SOFTWARE\<MakerKey>\OPC\Clients\<ClientName>, with one subkey per ProgID, one per group
// under each, and one per item under each group. All servers are on the local host ".". A missing
// root key loads nothing and still returns true.
bool TOPCDAClient::LoadFromRegistry() {
  try {
    const std::string path = "SOFTWARE\\" + MakerKey + "\\OPC\\Clients\\" + ClientName;
    auto root = platform::RegistryKey::Open(platform::Hive::LocalMachine, path);
    if (!root) return true;
    for (const std::string& progId : root->SubKeyNames()) {
      auto* srv = new TServerMgr(".", this, progId);
      if (AddServer(srv) < 0) {
        delete srv;
        continue;
      }
      auto skey = root->OpenSubKey(progId);
      if (!skey) continue;
      for (const std::string& gname : skey->SubKeyNames()) {
        auto* g = new TGroupMgr(gname, srv);
        if (AddGroup(srv, g) < 0) {
          delete g;
          continue;
        }
        try {
          auto gkey = skey->OpenSubKey(gname);
          g->Active = gkey->ReadDword("Active", 1) != 0;
          g->UpdateRate = int32_t(gkey->ReadDword("RequestedUpdateRate", 1000));
          g->TimeBias = int32_t(gkey->ReadDword("TimeBias", 0));
          // The dead band is read as a DWORD, so only whole percents can be configured.
          g->PercentDeadband = float(gkey->ReadDword("PercentDeadband", 0));
          for (const std::string& iname : gkey->SubKeyNames()) {
            auto ikey = gkey->OpenSubKey(iname);
            TOPCItemDef def;
            def.AccessPath = ikey->ReadString("AccessPath");
            def.Active = ikey->ReadDword("Active", 1) != 0;
            // ItemID defaults to the item's key name.
            def.ItemID = ikey->ReadString("ItemID", iname);
            def.RequestedDataType = uint16_t(ikey->ReadDword("RequestedDataType", 0));
            def.AccessRights = 3;
            auto* it = new TOPCDAItem(iname, def, g);
            if (AddItem(g, it) < 0) delete it;
          }
        } catch (...) {
          // A group whose keys fail to read is removed from both lists and deleted, and the error
          // is rethrown to be logged. Servers and groups loaded before it stay in place, and the
          // result is false.
          RemoveGroup(srv, g->Index);
          delete g;
          throw;
        }
      }
    }
    return true;
  } catch (const std::exception& e) {
    vante::Log(std::string("TOPCDAClient.LoadFromRegistry: ") + e.what(), 4);
    return false;
  }
}

}  // namespace blocks::opc
