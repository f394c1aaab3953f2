/*
 * Implements the client side shared by every OPC back end: name tables for the enums, the
 * access-kind to tag-type mapping, and one global client. The client keeps groups in a
 * case-insensitive map keyed by server key and group name, with share counts. Its constructor
 * takes over the kernel's serve-cycle and finalise hooks, chaining to the previous serve hook, and
 * ScanHook then transfers all due groups each scan. Descendants make groups through NewGroup and
 * free them with FreeAllGroups, because the base destructor only clears the map.
 */
#include "blocks/opc/qvopcbase.h"

#include <algorithm>
#include <chrono>
#include <thread>

#include "kolt/base/qvbputil.h"
#include "kolt/block/qvaccess.h"
#include "vante/exceptions.h"
#include "vante/log.h"

namespace blocks::opc {

namespace {

TOPCClient* gClient = nullptr;

int64_t SteadyMs() {
  return std::chrono::duration_cast<std::chrono::milliseconds>(
             std::chrono::steady_clock::now().time_since_epoch())
      .count();
}

}  // namespace

const char* GroupKindName(int kind) {
  static const char* const k[4] = {"Read", "Write", "R-W", "Custom"};
  return kind >= 0 && kind < 4 ? k[kind] : "?";
}
const char* TagTypeName(int type) {
  static const char* const k[5] = {"Read", "Write Cmd", "Write Data", "R/W Cmd", "R/W Data"};
  return type >= 0 && type < 5 ? k[type] : "?";
}
const char* TagStatusName(int status) {
  static const char* const k[5] = {"Start", "Inited", "Dirty", "WriteStarted", "NeedRead"};
  return status >= 0 && status < 5 ? k[status] : "?";
}
const char* GroupStateName(int state) {
  static const char* const k[4] = {"All Bad", "Many Bad", "Some Bad", "All Good"};
  // Unlike the other tables, an unknown state gives empty text.
  return state >= 0 && state < 4 ? k[state] : "";
}

// Any other access kind raises EAbort naming it, or "?" when it lies outside the kernel's name
// table.
uint8_t TagTypeOfAccess(int accessKind) {
  switch (accessKind) {
    case 15:  // "Статус СУ"
      return ttRead;
    case 8:  // "Директива СУ"
      return ttWriteCmd;
    case 11:  // "Уставка СУ"
      return ttWriteData;
    case 21:  // "RW уставки"
      return ttRWCmd;
    default: {
      const char* name =
          accessKind >= 0 && accessKind < kolt::kAccessKindCount ? kolt::kAccessKindNames[accessKind] : "?";
      throw vante::EAbort(std::string("Поля с таким типом доступа (") + name +
                          ")НЕЛЬЗЯ использовать в ФБ OPC");
    }
  }
}

// --- groups ---

TOPCGroup::TOPCGroup(std::string serverKey, int32_t updateRate, uint8_t kind, std::string name)
    : WriteTimeout(3 * updateRate),
      ReadTimeout(2 * updateRate),
      ServerKey(std::move(serverKey)),
      Name(std::move(name)),
      Kind(kind),
      UpdateRate(updateRate) {}

void TOPCGroup::Activate() {
  kolt::StartTimer(Timer);
  AllInitialised = true;
}

void TOPCGroup::Deactivate() { kolt::StopTimer(Timer); }

// --- the client ---

TOPCClient::TOPCClient() {
  ZUL_ASSERT_MSG(gClient == nullptr, "QVOPCBase: клиент OPC уже создан");
  // The old hooks are kept so ScanHook can call the old serve hook first and the destructor can
  // put both back.
  savedHook_ = kolt::Hooks().OnServeCycle;
  kolt::Hooks().OnServeCycle = [this](int arg) { ScanHook(arg); };
  savedFinalize_ = kolt::Hooks().OnFinalizeOPC;
  kolt::Hooks().OnFinalizeOPC = [] {
    if (TOPCClient* c = TOPCClient::Current()) c->Stop();
  };
  gClient = this;
}

TOPCClient::~TOPCClient() {
  if (gClient == this) {
    gClient = nullptr;
    kolt::Hooks().OnServeCycle = savedHook_;
    kolt::Hooks().OnFinalizeOPC = savedFinalize_;
  }
  // Descendants free their groups (they alone know their kind); what is left here has no owner.
  groups_.clear();
}

void TOPCClient::FreeAllGroups() {
  for (auto& [key, g] : groups_) delete g;
  groups_.clear();
}

TOPCClient* TOPCClient::Current() { return gClient; }

void TOPCClient::Start() {
  kolt::StartTimer(TransferTimer);
  for (auto& [key, g] : groups_) g->Activate();
  Started = true;
}

void TOPCClient::Stop() {
  for (auto& [key, g] : groups_) g->Deactivate();
  kolt::StopTimer(TransferTimer);
  Started = false;
}

TOPCGroup* TOPCClient::GetGroup(const std::string& serverKey, const std::string& name, int32_t updateRate,
                                uint8_t kind) {
  // For example, server key ".\S" and name "B" give ".\S\B"; FreeGroup rebuilds the same key from
  // the group.
  const std::string key = serverKey + "\\" + name;
  if (auto it = groups_.find(key); it != groups_.end()) {
    TOPCGroup* g = it->second;
    ZUL_ASSERT_MSG(g->Kind == kind,
                   ("QVOPCBase: группа " + name + " уже есть с типом " + GroupKindName(g->Kind)).c_str());
    // The latest joiner's update rate applies to all sharers.
    g->UpdateRate = updateRate;
    ++g->Shares;
    return g;
  }
  TOPCGroup* g = NewGroup(serverKey, updateRate, kind, name);
  g->Shares = 1;
  groups_[key] = g;
  return g;
}

void TOPCClient::FreeGroup(TOPCGroup*& group) {
  if (!group) return;
  auto it = groups_.find(group->ServerKey + "\\" + group->Name);
  ZUL_ASSERT_MSG(it != groups_.end() && it->second == group, "QVOPCBase: группа не зарегистрирована");
  // The caller's pointer is nulled even when other shares remain.
  if (--group->Shares <= 0) {
    groups_.erase(it);
    delete group;
  }
  group = nullptr;
}

int TOPCClient::AddTag(TOPCGroup* group, const std::string& tagName, void* field, uint8_t tagType,
                       uint8_t dataType) {
  ZUL_ASSERT_MSG(group != nullptr, "QVOPCBase: тэг без группы");
  return group->AddTag(tagName, field, tagType, dataType);
}

bool TOPCClient::TransferAll() {
  bool ok = true;
  for (auto& [key, g] : groups_) {
    // A group is due once its timer shows a twentieth of its update rate, e.g. 50 for rate 1000. A
    // negative rate counts as 0, so such a group is due at every scan.
    if (kolt::TimerElapsed(g->Timer) < uint32_t(std::max(g->UpdateRate, 0)) / 20) continue;
    if (g->TryActualTransfer())
      kolt::StartTimer(g->Timer);
    else
      ok = false;
  }
  return ok;
}

bool TOPCClient::TransferWait() {
  const int64_t start = SteadyMs();
  int tries = 0;
  for (;;) {
    if (TransferAll()) return true;
    // Between tries: four yields, then one message pump (or a 1 ms sleep without a pump hook), and
    // again.
    if (SteadyMs() - start >= 20) break;
    if (++tries <= 4) {
      std::this_thread::yield();
    } else {
      if (auto& pump = kolt::Hooks().OnProcessMessages)
        pump();
      else
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
      tries = 0;
    }
  }
  const int64_t now = SteadyMs();
  // The initial value lies far in the past, so the first failure logs at once.
  if (now - lastWaitLog_ >= 60000) {
    lastWaitLog_ = now;
    vante::Log("OPC: обмен не выполнен за 20 мс, отложен до следующего цикла", 3);
  }
  return false;
}

void TOPCClient::ScanHook(int arg) {
  if (savedHook_) savedHook_(arg);
  try {
    if (TransferAll()) {
      kolt::StartTimer(TransferTimer);
      hookErrorShown_ = false;
    } else if (kolt::TimerElapsed(TransferTimer) > 99) {
      if (TransferWait()) {
        kolt::StartTimer(TransferTimer);
        hookErrorShown_ = false;
      }
    }
  } catch (const std::exception& e) {
    ErrorFlag = true;
    // Raised again at every scan until a transfer succeeds: shown once.
    if (!hookErrorShown_) {
      hookErrorShown_ = true;
      kolt::ShowError(e.what());
    }
  }
}

uint8_t TOPCClient::WorstState(const std::string& serverKey) {
  bool any = false;
  // States rise from All Bad (0) to All Good (3), so the minimum is the worst; with no matching
  // group the result is 0.
  uint8_t worst = gsAllGood;
  for (auto& [key, g] : groups_)
    if (vante::SameText(g->ServerKey, serverKey)) {
      any = true;
      worst = std::min(worst, g->State);
    }
  return any ? worst : 0;
}

bool TOPCClient::AllInited(const std::string& serverKey) {
  bool any = false;
  for (auto& [key, g] : groups_)
    if (vante::SameText(g->ServerKey, serverKey)) {
      any = true;
      if (!g->AllInitialised) return false;
    }
  // False when no group has this key.
  return any;
}

bool TOPCClient::AnyCreated(const std::string& serverKey) {
  for (auto& [key, g] : groups_)
    if (vante::SameText(g->ServerKey, serverKey) && g->Created) return true;
  return false;
}

}  // namespace blocks::opc
