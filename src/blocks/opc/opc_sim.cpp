/*
 * A simulated OPC server. ParseAddressSpace turns a text description into items; SimServer holds
 * them together with groups and a queue of pending refreshes and writes, and a background thread
 * runs Cycle to apply ramp and toggle rules, complete due operations and send subscription
 * changes. Server state is guarded by the server's Mutex; callbacks are collected under it and
 * invoked after releasing it, each under its group's CbMutex, so that Unadvise can wait for them.
 * The group, property and browser interfaces keep the server alive through shared pointers.
 * RegisterSimulatedServers turns each .txt file of a folder into a backend whose clients share one
 * server.
 */
#include "blocks/opc/opc_sim.h"

#include <algorithm>
#include <climits>
#include <cmath>
#include <filesystem>
#include <fstream>
#include <sstream>

#include "platform/registry.h"
#include "platform/userdirs.h"
#include "vante/exceptions.h"
#include "vante/log.h"
#include "vante/textcase.h"
#include "vante/winsys.h"

namespace blocks::opc {

namespace {

// Divides GetTimeStamp by one million to give the millisecond clock used for rules, write delays
// and update rates.
int64_t NowMs() { return vante::GetTimeStamp() / 1000000; }

// Every parse error carries the 1-based line number and is raised as EZul.
[[noreturn]] void BadLine(int line, const std::string& why) {
  throw vante::EZul("Адресное пространство OPC, строка " + std::to_string(line) + ": " + why);
}

// Names compare without case; 0xFFFF marks an unknown name and is not a VT code of the subset.
uint16_t TypeByName(const std::string& t) {
  static const std::pair<const char*, uint16_t> kTypes[] = {
      {"EMPTY", VT_EMPTY}, {"I2", VT_I2},   {"I4", VT_I4},     {"R4", VT_R4},
      {"R8", VT_R8},       {"CY", VT_CY},   {"DATE", VT_DATE}, {"BSTR", VT_BSTR},
      {"BOOL", VT_BOOL},   {"UI1", VT_UI1}, {"UI2", VT_UI2}};
  for (auto& [name, vt] : kTypes)
    if (vante::SameText(t, name)) return vt;
  return 0xFFFF;
}

// Splits a line into words; a word may be a double-quoted text with "" for a quote.
std::vector<std::string> Words(const std::string& line, int no) {
  std::vector<std::string> out;
  size_t i = 0;
  while (i < line.size()) {
    while (i < line.size() && (line[i] == ' ' || line[i] == '\t' || line[i] == '\r')) ++i;
    if (i >= line.size()) break;
    std::string w;
    // Inside quotes a doubled quote stands for one quote, and the closing quote ends the word even
    // without a following space, so "a""b"c yields a"b and then c.
    if (line[i] == '"') {
      ++i;
      bool closed = false;
      while (i < line.size()) {
        if (line[i] == '"') {
          if (i + 1 < line.size() && line[i + 1] == '"') {
            w += '"';
            i += 2;
            continue;
          }
          ++i;
          closed = true;
          break;
        }
        w += line[i++];
      }
      if (!closed) BadLine(no, "нет закрывающей кавычки");
    } else {
      while (i < line.size() && line[i] != ' ' && line[i] != '\t' && line[i] != '\r') w += line[i++];
    }
    // kMaxSimText bounds every word, quoted or not.
    if (w.size() > kMaxSimText) BadLine(no, "слишком длинное слово");
    out.push_back(std::move(w));
  }
  return out;
}

// Only whole-word finite numbers pass: "5ms" and "inf" both fail, and the message shows at most 40
// bytes of the word.
double Number(const std::string& w, int no) {
  try {
    size_t used = 0;
    const double d = std::stod(w, &used);
    if (used == w.size() && std::isfinite(d)) return d;
  } catch (const std::exception&) {}
  BadLine(no, "не число: " + w.substr(0, 40));
}

// Whether a name matches a pattern of "*" and "?" (case-insensitive, bytes).
bool Matches(const std::string& name, const std::string& pattern) {
  // An empty pattern or a lone star matches everything, including an empty name.
  if (pattern.empty() || pattern == "*") return true;
  // Greedy match with one backtrack point: star is the last * seen and mark the name position it
  // has absorbed up to; on a mismatch the star takes one more byte. For "ab*d" against "abcd", the
  // star first takes nothing, c fails against d, the star takes c, and d then matches.
  size_t n = 0, p = 0, star = std::string::npos, mark = 0;
  // Only ASCII letters are folded; other bytes, including UTF-8 sequences, must match exactly.
  auto low = [](char c) { return (c >= 'A' && c <= 'Z') ? char(c + 32) : c; };
  while (n < name.size()) {
    if (p < pattern.size() && (pattern[p] == '?' || low(pattern[p]) == low(name[n]))) {
      ++n;
      ++p;
    } else if (p < pattern.size() && pattern[p] == '*') {
      star = p++;
      mark = n;
    } else if (star != std::string::npos) {
      p = star + 1;
      n = ++mark;
    } else {
      return false;
    }
  }
  while (p < pattern.size() && pattern[p] == '*') ++p;
  return p == pattern.size();
}

}  // namespace

SimAddressSpace ParseAddressSpace(const std::string& text) {
  SimAddressSpace space;
  std::istringstream in(text);
  std::string line;
  int no = 0;
  bool first = true;
  // Folded names seen so far, for the duplicate check.
  std::set<std::string> seen;
  while (std::getline(in, line)) {
    ++no;
    auto w = Words(line, no);
    if (w.empty() || w[0][0] == '#' || w[0][0] == ';') continue;
    if (vante::SameText(w[0], "organization")) {
      if (!first) BadLine(no, "organization допустима только первой");
      if (w.size() != 2) BadLine(no, "ожидается flat или hierarchical");
      if (vante::SameText(w[1], "hierarchical"))
        space.Hierarchical = true;
      else if (!vante::SameText(w[1], "flat"))
        BadLine(no, "ожидается flat или hierarchical");
      first = false;
      continue;
    }
    // Once any item line is seen, a later organization line is refused.
    first = false;
    if (w.size() < 5) BadLine(no, "ожидается: имя тип доступ значение качество");
    SimItem it;
    it.ItemID = w[0];
    if (!seen.insert(vante::FoldCase(it.ItemID)).second) BadLine(no, "имя повторяется: " + it.ItemID);
    // This check depends on organization already having been read, which is why organization must
    // come first.
    if (space.Hierarchical &&
        (it.ItemID.front() == '.' || it.ItemID.back() == '.' || it.ItemID.find("..") != std::string::npos))
      BadLine(no, "пустая ветвь в имени");
    it.Type = TypeByName(w[1]);
    if (it.Type == 0xFFFF) BadLine(no, "неизвестный тип " + w[1].substr(0, 40));
    if (vante::SameText(w[2], "R"))
      it.Rights = OPC_READABLE;
    else if (vante::SameText(w[2], "W"))
      it.Rights = OPC_WRITEABLE;
    else if (vante::SameText(w[2], "RW"))
      it.Rights = OPC_READABLE | OPC_WRITEABLE;
    else
      BadLine(no, "доступ должен быть R, W или RW");
    try {
      // The value word is converted from text with ChangeType, so BOOL accepts true, false or
      // numbers, I2 rounds 3.6 to 4, and out-of-range text fails the line.
      it.Value = ChangeType(Variant::Str(w[3]), it.Type);
    } catch (const std::exception&) {
      BadLine(no, "значение не подходит к типу: " + w[3].substr(0, 40));
    }
    const double q = Number(w[4], no);
    // Quality must be a whole number from 0 to 255, although it is stored in 16 bits.
    if (q < 0 || q > 255 || q != std::floor(q)) BadLine(no, "качество 0-255");
    it.Quality = uint16_t(q);
    size_t k = 5;
    while (k < w.size()) {
      // A keyword without enough following words falls through to the "лишнее" error; a later ramp
      // or toggle overrides an earlier rule.
      if (vante::SameText(w[k], "ramp") && k + 2 < w.size()) {
        it.Rule = 1;
        // A fractional period is truncated, so 0.5 becomes 0 and fails the period check below.
        it.PeriodMs = int32_t(Number(w[k + 1], no));
        it.Step = Number(w[k + 2], no);
        k += 3;
      } else if (vante::SameText(w[k], "toggle") && k + 1 < w.size()) {
        it.Rule = 2;
        it.PeriodMs = int32_t(Number(w[k + 1], no));
        k += 2;
      } else if (vante::SameText(w[k], "range") && k + 2 < w.size()) {
        it.HasRange = true;
        it.Low = Number(w[k + 1], no);
        it.High = Number(w[k + 2], no);
        if (!(it.High > it.Low)) BadLine(no, "верх диапазона должен быть больше низа");
        k += 3;
      } else {
        BadLine(no, "лишнее: " + w[k].substr(0, 40));
      }
    }
    // Checked after all options, so the bounds apply to whichever rule came last; toggle is
    // allowed on any type, including text.
    if (it.Rule != 0 && (it.PeriodMs < 1 || it.PeriodMs > 86400000)) BadLine(no, "период 1-86400000 мс");
    if (it.Rule == 1 && (it.Type == VT_BSTR || it.Type == VT_EMPTY)) BadLine(no, "ramp только для чисел");
    // kMaxSimItems caps the space; the line that would exceed it fails.
    if (space.Items.size() >= kMaxSimItems) BadLine(no, "слишком много элементов");
    space.Items.push_back(std::move(it));
  }
  return space;
}

// --- groups ---

struct SimServer::Group {
  // Handle is the server handle, which also serves as the subscription cookie; ClientHandle is
  // what callbacks report back to the client.
  uint32_t Handle = 0, ClientHandle = 0;
  std::string Name;
  bool Active = false;
  // Milliseconds between subscription passes; AddGroup sets it from the requested rate, at least
  // 10.
  uint32_t Rate = 1000;
  // Percent of an item's range that a value must move before a subscription reports it; it applies
  // only to items with a range.
  float Deadband = 0;
  struct Item {
    uint32_t ClientHandle = 0;
    // Index into the server's Space.Items.
    int Index = 0;
    bool Active = false;
    // VT_EMPTY means the item's canonical type.
    uint16_t ReqType = VT_EMPTY;
    // LastSent and LastQuality hold what the last pass reported; 0xFFFF matches no quality from 0
    // to 255, so it forces the next pass to report the item.
    Variant LastSent;
    uint16_t LastQuality = 0xFFFF;
  };
  // Keyed by server handle; the map is ordered, so passes list items by handle.
  std::map<uint32_t, Item> Items;
  // Server handles start at 1 and are not reused after RemoveItems.
  uint32_t NextItem = 1;
  std::shared_ptr<IDataCallback> Callback;
  uint32_t Cookie = 0;
  std::mutex CbMutex;  // held while a callback of this group runs
  // Half of INT64_MIN keeps now minus this value from overflowing and makes the first pass due at
  // once.
  int64_t LastSendMs = INT64_MIN / 2;
  // Set by RemoveGroup so that group interfaces the client still holds answer RPC_E_DISCONNECTED.
  bool Removed = false;
};

namespace {

// One pass of states built under the server's mutex and handed over without it.
struct Pass {
  std::vector<uint32_t> handles;
  std::vector<Variant> values;
  std::vector<uint16_t> qualities;
  std::vector<FileTime> stamps;
  std::vector<HRESULT> errors;
  // Keeps the five arrays the same length, so the Count from View matches every span.
  void Add(uint32_t h, Variant v, uint16_t q, FileTime t, HRESULT e) {
    handles.push_back(h);
    values.push_back(std::move(v));
    qualities.push_back(q);
    stamps.push_back(t);
    errors.push_back(e);
  }
  // The spans point into this Pass, which must outlive the ItemStates.
  ItemStates View() const {
    return ItemStates{uint32_t(handles.size()), handles, values, qualities, stamps, errors};
  }
};

// The item's value in the requested type; a value that does not convert goes with bad quality.
void StateOf(const SimItem& it, uint16_t reqType, Variant& v, uint16_t& q, HRESULT& e) {
  // Quality and error start as the item's own; a failed conversion, such as BSTR "abc" requested
  // as I4, replaces the value with EMPTY, the quality with bad and the error with OPC_E_BADTYPE.
  q = it.Quality;
  e = S_OK;
  try {
    v = reqType == VT_EMPTY ? it.Value : ChangeType(it.Value, reqType);
  } catch (const std::exception&) {
    v = Variant{};
    q = OPC_QUALITY_BAD;
    e = OPC_E_BADTYPE;
  }
}

// Most calls take the server's Mutex and answer RPC_E_DISCONNECTED when the server is lost or the
// group removed; Advise and Unadvise work on the group's CbMutex instead.
class SimGroupIf : public IGroup {
public:
  SimGroupIf(std::shared_ptr<SimServer> s, std::shared_ptr<SimServer::Group> g)
      : s_(std::move(s)), g_(std::move(g)) {}

  // Each item is answered on its own: an unknown ID gives OPC_E_UNKNOWNITEMID, a refused ID
  // OPC_E_INVALIDITEMID, and a requested type is accepted only if the text "0" converts to it, so
  // I4 and BOOL pass while DISPATCH fails. Any failure makes the call return S_FALSE, and the good
  // items are still added.
  HRESULT AddItems(const std::vector<ItemDef>& items, std::vector<ItemResult>& results) override {
    std::lock_guard l(s_->Mutex);
    if (s_->Lost || g_->Removed) return RPC_E_DISCONNECTED;
    results.assign(items.size(), ItemResult{});
    bool any = false;
    for (size_t k = 0; k < items.size(); ++k) {
      ItemResult& r = results[k];
      const int idx = s_->FindItem(items[k].ItemID);
      if (idx < 0) {
        r.Error = OPC_E_UNKNOWNITEMID;
      } else if (s_->Refused.count(vante::FoldCase(items[k].ItemID))) {
        r.Error = OPC_E_INVALIDITEMID;
      } else {
        const SimItem& it = s_->Space.Items[size_t(idx)];
        if (items[k].RequestedDataType != VT_EMPTY && items[k].RequestedDataType != it.Type) {
          try {
            (void)ChangeType(Variant::Str("0"), items[k].RequestedDataType);
          } catch (const std::exception&) {
            r.Error = OPC_E_BADTYPE;
          }
        }
        if (r.Error == S_OK) {
          SimServer::Group::Item gi;
          gi.ClientHandle = items[k].ClientHandle;
          gi.Index = idx;
          gi.Active = items[k].Active;
          gi.ReqType = items[k].RequestedDataType;
          r.ServerHandle = g_->NextItem++;
          g_->Items[r.ServerHandle] = gi;
          r.CanonicalDataType = it.Type;
          r.AccessRights = it.Rights;
        }
      }
      if (Failed(r.Error)) any = true;
    }
    return any ? S_FALSE : S_OK;
  }

  // Unknown or already removed handles get OPC_E_INVALIDHANDLE per entry, but the call still
  // returns S_OK.
  HRESULT RemoveItems(const std::vector<uint32_t>& handles, std::vector<HRESULT>& errors) override {
    std::lock_guard l(s_->Mutex);
    if (s_->Lost || g_->Removed) return RPC_E_DISCONNECTED;
    errors.assign(handles.size(), S_OK);
    for (size_t k = 0; k < handles.size(); ++k)
      if (g_->Items.erase(handles[k]) == 0) errors[k] = OPC_E_INVALIDHANDLE;
    return S_OK;
  }

  HRESULT SetActiveState(const std::vector<uint32_t>& handles, bool active,
                         std::vector<HRESULT>& errors) override {
    std::lock_guard l(s_->Mutex);
    if (s_->Lost || g_->Removed) return RPC_E_DISCONNECTED;
    errors.assign(handles.size(), S_OK);
    for (size_t k = 0; k < handles.size(); ++k) {
      auto it = g_->Items.find(handles[k]);
      if (it == g_->Items.end()) {
        errors[k] = OPC_E_INVALIDHANDLE;
        continue;
      }
      if (active && !it->second.Active) it->second.LastQuality = 0xFFFF;  // reported at the next pass
      it->second.Active = active;
    }
    return S_OK;
  }

  // source is only validated, since cache and device reads both return the current simulated
  // value. A write-only item gets OPC_E_BADRIGHTS and keeps a default state.
  HRESULT Read(int source, const std::vector<uint32_t>& handles, std::vector<ItemState>& states,
               std::vector<HRESULT>& errors) override {
    std::lock_guard l(s_->Mutex);
    if (s_->Lost || g_->Removed) return RPC_E_DISCONNECTED;
    if (source != OPC_DS_CACHE && source != OPC_DS_DEVICE) return E_INVALIDARG;
    states.assign(handles.size(), ItemState{});
    errors.assign(handles.size(), S_OK);
    for (size_t k = 0; k < handles.size(); ++k) {
      auto it = g_->Items.find(handles[k]);
      if (it == g_->Items.end()) {
        errors[k] = OPC_E_INVALIDHANDLE;
        continue;
      }
      const SimItem& si = s_->Space.Items[size_t(it->second.Index)];
      if (!(si.Rights & OPC_READABLE)) {
        errors[k] = OPC_E_BADRIGHTS;
        continue;
      }
      states[k].ClientHandle = it->second.ClientHandle;
      states[k].TimeStamp = si.Stamp;
      StateOf(si, it->second.ReqType, states[k].Value, states[k].Quality, errors[k]);
    }
    return S_OK;
  }

  // Queues a refresh that the worker delivers as OnDataChange with this transaction, listing every
  // active readable item whether or not it changed.
  HRESULT Refresh2(int source, uint32_t transaction, uint32_t& cancelId) override {
    std::lock_guard l(s_->Mutex);
    if (s_->Lost || g_->Removed) return RPC_E_DISCONNECTED;
    if (source != OPC_DS_CACHE && source != OPC_DS_DEVICE) return E_INVALIDARG;
    SimOp op;
    op.kind = SimOp::Refresh;
    op.group = g_->Handle;
    op.transaction = transaction;
    s_->QueueOp(std::move(op));
    cancelId = s_->LastCancelId();
    s_->Kick();
    return S_OK;
  }

  // Only handles are checked now, giving OPC_E_INVALIDHANDLE per entry; values are converted and
  // rights checked when the op falls due, WriteDelayMs later, and the results arrive through
  // OnWriteComplete. FailWriteCall fails the whole call with E_FAIL, and a length mismatch gives
  // E_INVALIDARG before anything is queued.
  HRESULT Write(const std::vector<uint32_t>& handles, const std::vector<Variant>& values,
                uint32_t transaction, uint32_t& cancelId, std::vector<HRESULT>& errors) override {
    std::lock_guard l(s_->Mutex);
    if (s_->Lost || g_->Removed) return RPC_E_DISCONNECTED;
    if (s_->FailWriteCall) return E_FAIL;
    if (handles.size() != values.size()) return E_INVALIDARG;
    errors.assign(handles.size(), S_OK);
    for (size_t k = 0; k < handles.size(); ++k)
      if (!g_->Items.count(handles[k])) errors[k] = OPC_E_INVALIDHANDLE;
    SimOp op;
    op.kind = SimOp::Write;
    op.group = g_->Handle;
    op.transaction = transaction;
    op.dueMs = NowMs() + s_->WriteDelayMs.load();
    op.handles = handles;
    op.values = values;
    s_->QueueOp(std::move(op));
    cancelId = s_->LastCancelId();
    s_->Kick();
    return S_OK;
  }

  // Succeeds only while the op is still queued; once a cycle or RemoveGroup has taken it, the
  // answer is E_FAIL.
  HRESULT Cancel2(uint32_t cancelId) override {
    std::lock_guard l(s_->Mutex);
    if (s_->Lost) return RPC_E_DISCONNECTED;
    return s_->CancelOp(cancelId) ? S_OK : E_FAIL;
  }

  // A group takes one subscriber: a second Advise gets CONNECT_E_NOCONNECTION until Unadvise, and
  // the cookie is the group's server handle.
  HRESULT Advise(std::shared_ptr<IDataCallback> callback, uint32_t& cookie) override {
    if (s_->Lost) return RPC_E_DISCONNECTED;
    std::lock_guard cb(g_->CbMutex);
    if (g_->Callback) return CONNECT_E_NOCONNECTION;
    g_->Callback = std::move(callback);
    cookie = g_->Cookie = g_->Handle;
    return S_OK;
  }

  HRESULT Unadvise(uint32_t cookie) override {
    // Waits for a running callback: the mutex is held while one runs.
    std::lock_guard cb(g_->CbMutex);
    // No subscriber or a wrong cookie gives CONNECT_E_NOCONNECTION and leaves the subscription in
    // place.
    if (!g_->Callback || cookie != g_->Cookie) return CONNECT_E_NOCONNECTION;
    g_->Callback.reset();
    g_->Cookie = 0;
    return S_OK;
  }

private:
  std::shared_ptr<SimServer> s_;
  std::shared_ptr<SimServer::Group> g_;
};

class SimProperties : public IItemProperties {
public:
  explicit SimProperties(std::shared_ptr<SimServer> s) : s_(std::move(s)) {}
  // Returns property IDs 1 to 6 in order. For the time stamp, 864000000000 is the number of 100 ns
  // ticks in a day and 109205 the number of days between the two epochs.
  HRESULT GetItemProperties(const std::string& itemId, std::vector<ItemProperty>& props) override {
    std::lock_guard l(s_->Mutex);
    if (s_->Lost) return RPC_E_DISCONNECTED;
    const int idx = s_->FindItem(itemId);
    if (idx < 0) return OPC_E_UNKNOWNITEMID;
    const SimItem& it = s_->Space.Items[size_t(idx)];
    props.clear();
    props.push_back({1, "Item Canonical DataType", VT_I2, Variant::I2(int16_t(it.Type)), S_OK});
    props.push_back({2, "Item Value", it.Type, it.Value, S_OK});
    props.push_back({3, "Item Quality", VT_I2, Variant::I2(int16_t(it.Quality)), S_OK});
    // File time to a day count since 1899-12-30.
    const double days = double(it.Stamp) / 864000000000.0 - 109205.0;
    props.push_back({4, "Item Timestamp", VT_DATE, Variant::Date(days), S_OK});
    props.push_back({5, "Item Access Rights", VT_I4, Variant::I4(int32_t(it.Rights)), S_OK});
    // The scan rate is a fixed 10 and does not follow any group's rate.
    props.push_back({6, "Server Scan Rate", VT_R4, Variant::R4(10.0f), S_OK});
    return S_OK;
  }

private:
  std::shared_ptr<SimServer> s_;
};

// Keeps its own browse position in path_, so each Browser() call starts at the root; branches
// exist only as dotted prefixes of item IDs.
class SimBrowser : public IBrowseServerAddressSpace {
public:
  explicit SimBrowser(std::shared_ptr<SimServer> s) : s_(std::move(s)) {}

  HRESULT QueryOrganization(int& organization) override {
    std::lock_guard l(s_->Mutex);
    if (s_->Lost) return RPC_E_DISCONNECTED;
    organization = s_->Space.Hierarchical ? OPC_NS_HIERARCHIAL : OPC_NS_FLAT;
    return S_OK;
  }

  // A flat space refuses every move. UP fails at the root; TO with an empty name returns to the
  // root, otherwise it walks the dotted path from the root and goes back to the root if any part
  // is not a branch; DOWN enters one branch below the current position. TO "A.B" succeeds only if
  // some item starts with "A.B.", compared with case, unlike FindItem.
  HRESULT ChangeBrowsePosition(int direction, const std::string& name) override {
    std::lock_guard l(s_->Mutex);
    if (s_->Lost) return RPC_E_DISCONNECTED;
    if (!s_->Space.Hierarchical) return E_FAIL;
    if (direction == OPC_BROWSE_UP) {
      if (path_.empty()) return E_FAIL;
      path_.pop_back();
      return S_OK;
    }
    if (direction == OPC_BROWSE_TO) {
      path_.clear();
      if (name.empty()) return S_OK;
      std::string rest = name;
      std::vector<std::string> parts;
      size_t p;
      while ((p = rest.find('.')) != std::string::npos) {
        parts.push_back(rest.substr(0, p));
        rest = rest.substr(p + 1);
      }
      parts.push_back(rest);
      for (const auto& part : parts) {
        if (!HasBranch(part)) {
          path_.clear();
          return E_INVALIDARG;
        }
        path_.push_back(part);
      }
      return S_OK;
    }
    if (direction == OPC_BROWSE_DOWN) {
      if (!HasBranch(name)) return E_INVALIDARG;
      path_.push_back(name);
      return S_OK;
    }
    return E_INVALIDARG;
  }

  // In a hierarchical space with BRANCH or LEAF, only items under the current prefix count: text
  // before the next dot of the rest is a branch, and a rest without a dot is a leaf. FLAT, or a
  // flat space, lists full item IDs, and a flat space has no branches. Each branch is listed once,
  // in first-seen order; the type and access filters apply to leaves only, and the access filter
  // needs all of its bits. An empty result returns S_FALSE.
  HRESULT BrowseOPCItemIDs(int browseType, const std::string& filter, uint16_t dataTypeFilter,
                           uint32_t accessFilter, std::vector<std::string>& names) override {
    std::lock_guard l(s_->Mutex);
    if (s_->Lost) return RPC_E_DISCONNECTED;
    names.clear();
    const std::string prefix = Prefix();
    std::set<std::string> branches;
    for (const SimItem& it : s_->Space.Items) {
      const bool hier = s_->Space.Hierarchical;
      std::string rel;
      if (hier && browseType != OPC_FLAT) {
        if (it.ItemID.compare(0, prefix.size(), prefix) != 0) continue;
        rel = it.ItemID.substr(prefix.size());
      } else {
        rel = it.ItemID;
      }
      const size_t dot = (hier && browseType != OPC_FLAT) ? rel.find('.') : std::string::npos;
      if (browseType == OPC_BRANCH) {
        if (dot == std::string::npos) continue;
        const std::string b = rel.substr(0, dot);
        if (Matches(b, filter) && branches.insert(b).second) names.push_back(b);
        continue;
      }
      if (dot != std::string::npos) continue;
      if (!Matches(rel, filter)) continue;
      // A type filter lists items of that canonical type only.
      if (dataTypeFilter != VT_EMPTY && dataTypeFilter != it.Type) continue;
      if (accessFilter != 0 && (it.Rights & accessFilter) != accessFilter) continue;
      names.push_back(rel);
    }
    return names.empty() ? S_FALSE : S_OK;
  }

  HRESULT GetItemID(const std::string& name, std::string& itemId) override {
    std::lock_guard l(s_->Mutex);
    if (s_->Lost) return RPC_E_DISCONNECTED;
    // Prefixes the current position without checking that the item exists, so at A.B the name C
    // gives A.B.C.
    itemId = Prefix() + name;
    return S_OK;
  }

private:
  // Each branch is followed by a dot, so the root gives an empty prefix.
  std::string Prefix() const {
    std::string p;
    for (const auto& b : path_) p += b + ".";
    return p;
  }
  bool HasBranch(const std::string& name) const {
    const std::string p = Prefix() + name + ".";
    for (const SimItem& it : s_->Space.Items)
      if (it.ItemID.compare(0, p.size(), p) == 0) return true;
    return false;
  }
  std::shared_ptr<SimServer> s_;
  std::vector<std::string> path_;
};

}  // namespace

// --- the server ---

std::shared_ptr<SimServer> SimServer::Create(SimAddressSpace space, std::string vendor) {
  auto s = std::shared_ptr<SimServer>(new SimServer(std::move(space), std::move(vendor)));
  // The thread starts only after construction has finished; it captures a raw pointer so it does
  // not own the server, and the destructor stops and joins it.
  s->thread_ = std::thread([raw = s.get()] { raw->Run(); });
  return s;
}

// Every item starts stamped with the start time and with its rule clock at now, so the first ramp
// step comes one period after creation.
SimServer::SimServer(SimAddressSpace space, std::string vendor)
    : Space(std::move(space)), vendor_(std::move(vendor)) {
  started_ = FileTimeNow();
  const int64_t now = NowMs();
  for (SimItem& it : Space.Items) {
    it.Stamp = started_;
    it.LastRuleMs = now;
  }
}

// stop_ is set under Mutex so the worker cannot miss the wake-up between its check and its wait.
SimServer::~SimServer() {
  {
    std::lock_guard l(Mutex);
    stop_ = true;
  }
  cv_.notify_all();
  if (thread_.joinable()) thread_.join();
}

// Linear search without case; -1 when absent. Callers hold Mutex.
int SimServer::FindItem(const std::string& id) const {
  for (size_t k = 0; k < Space.Items.size(); ++k)
    if (vante::SameText(Space.Items[k].ItemID, id)) return int(k);
  return -1;
}

// Stored folded so that AddItems matches it without case; a refused item still exists but cannot
// be added to a group.
void SimServer::RefuseItem(const std::string& itemId) {
  std::lock_guard l(Mutex);
  Refused.insert(vante::FoldCase(itemId));
}

// Callers hold Mutex; kicked_ ends the worker's wait even when the notify comes before the wait
// starts.
void SimServer::Kick() {
  kicked_ = true;
  cv_.notify_all();
}

// Callers hold Mutex; each op gets the next cancel ID.
void SimServer::QueueOp(SimOp op) {
  op.cancelId = nextCancel_++;
  ops_.push_back(std::move(op));
}

// Only queued ops can be cancelled; the first match is removed.
bool SimServer::CancelOp(uint32_t cancelId) {
  for (auto it = ops_.begin(); it != ops_.end(); ++it)
    if (it->cancelId == cancelId) {
      ops_.erase(it);
      return true;
    }
  return false;
}

std::shared_ptr<SimServer::Group> SimServer::FindGroup(uint32_t handle) {
  auto it = groups_.find(handle);
  return it == groups_.end() ? nullptr : it->second;
}

// Only the start and current times, state, group count, major version 2 and vendor are set; other
// fields stay zero.
HRESULT SimServer::GetStatus(ServerStatus& status) {
  std::lock_guard l(Mutex);
  if (Lost) return RPC_E_DISCONNECTED;
  status = ServerStatus{};
  status.StartTime = started_;
  status.CurrentTime = FileTimeNow();
  status.LastUpdateTime = status.CurrentTime;
  status.ServerState = OPC_STATUS_RUNNING;
  status.GroupCount = uint32_t(groups_.size());
  status.MajorVersion = 2;
  status.VendorInfo = vendor_;
  return S_OK;
}

// Time bias and locale are ignored. A deadband outside 0 to 100 gives E_INVALIDARG; a rate under
// 10 ms is raised to 10 and reported back as the revised rate.
HRESULT SimServer::AddGroup(const std::string& name, bool active, uint32_t requestedRate,
                            uint32_t clientHandle, int32_t, float percentDeadband, uint32_t,
                            uint32_t& serverHandle, uint32_t& revisedRate, std::shared_ptr<IGroup>& group) {
  std::lock_guard l(Mutex);
  if (Lost) return RPC_E_DISCONNECTED;
  if (percentDeadband < 0 || percentDeadband > 100) return E_INVALIDARG;
  auto g = std::make_shared<Group>();
  g->Handle = nextGroup_++;
  g->ClientHandle = clientHandle;
  g->Name = name;
  g->Active = active;
  g->Rate = std::max<uint32_t>(requestedRate, 10);
  g->Deadband = percentDeadband;
  groups_[g->Handle] = g;
  serverHandle = g->Handle;
  revisedRate = g->Rate;
  group = std::make_shared<SimGroupIf>(shared_from_this(), g);
  return S_OK;
}

// force is ignored. The group is marked removed and dropped, and its queued refreshes and writes
// are discarded without callbacks; deliveries a running cycle has already collected can still
// arrive.
HRESULT SimServer::RemoveGroup(uint32_t serverHandle, bool) {
  std::lock_guard l(Mutex);
  if (Lost) return RPC_E_DISCONNECTED;
  auto it = groups_.find(serverHandle);
  if (it == groups_.end()) return E_INVALIDARG;
  it->second->Removed = true;
  groups_.erase(it);
  std::erase_if(ops_, [&](const SimOp& op) { return op.group == serverHandle; });
  return S_OK;
}

// The NoProperties and NoBrowser switches make the server behave as one without these interfaces.
std::shared_ptr<IItemProperties> SimServer::ItemProperties() {
  if (NoProperties) return nullptr;
  return std::make_shared<SimProperties>(shared_from_this());
}

std::shared_ptr<IBrowseServerAddressSpace> SimServer::Browser() {
  if (NoBrowser) return nullptr;
  return std::make_shared<SimBrowser>(shared_from_this());
}

// Converts to the item's own type, so an I2 item can be set from BSTR "7"; an unconvertible value
// returns false and leaves the item unchanged, while a success restamps the item and kicks the
// worker.
bool SimServer::SetValue(const std::string& itemId, const Variant& value, uint16_t quality) {
  {
    std::lock_guard l(Mutex);
    const int idx = FindItem(itemId);
    if (idx < 0) return false;
    SimItem& it = Space.Items[size_t(idx)];
    try {
      it.Value = ChangeType(value, it.Type);
    } catch (const std::exception&) {
      return false;
    }
    it.Quality = quality;
    it.Stamp = FileTimeNow();
    Kick();
  }
  return true;
}

// The current value in the item's own type; EMPTY for an unknown ID.
Variant SimServer::Value(const std::string& itemId) {
  std::lock_guard l(Mutex);
  const int idx = FindItem(itemId);
  return idx < 0 ? Variant{} : Space.Items[size_t(idx)].Value;
}

// Waiting for two increments ensures one whole Cycle started after the call, so a value set before
// the call has been seen by a full cycle; the wait ends early if the server stops.
void SimServer::Flush() {
  std::unique_lock l(Mutex);
  const uint64_t target = cycle_ + 2;  // the running cycle may have begun before the call
  Kick();
  cycleCv_.wait(l, [&] { return cycle_ >= target || stop_; });
}

// Wakes on a kick or every 2 ms, and Flood skips the wait. Cycle runs with Mutex released because
// it takes the lock itself and calls client callbacks outside it; cycle_ counts finished cycles
// for Flush.
void SimServer::Run() {
  std::unique_lock l(Mutex);
  while (!stop_) {
    if (!Flood) cv_.wait_for(l, std::chrono::milliseconds(2), [&] { return stop_ || kicked_; });
    if (stop_) break;
    kicked_ = false;
    l.unlock();
    Cycle();
    l.lock();
    ++cycle_;
    cycleCv_.notify_all();
  }
  cycleCv_.notify_all();
}

// Missed periods are applied together: with a 100 ms period and 350 ms elapsed, steps is 3 and
// LastRuleMs advances 300, keeping 50 ms toward the next step. A ramp adds Step times steps; a
// toggle flips only on an odd step count, text alternating "1" and "0", and a negative numeric
// result of true replaced by 1.
void SimServer::ApplyRules(int64_t nowMs) {
  for (SimItem& it : Space.Items) {
    if (it.Rule == 0 || nowMs - it.LastRuleMs < it.PeriodMs) continue;
    const int64_t steps = (nowMs - it.LastRuleMs) / it.PeriodMs;
    it.LastRuleMs += steps * it.PeriodMs;
    try {
      if (it.Rule == 1) {
        it.Value = ChangeType(Variant::R8(it.Value.AsDouble() + it.Step * double(steps)), it.Type);
      } else if (steps % 2 != 0) {
        if (it.Type == VT_BSTR)
          it.Value = Variant::Str(it.Value.str == "1" ? "0" : "1");
        else
          it.Value = ChangeType(Variant::Bool(it.Value.AsDouble() == 0), it.Type);
        if (it.Type != VT_BOOL && it.Type != VT_BSTR && it.Value.AsDouble() < 0)
          it.Value = ChangeType(Variant::I4(1), it.Type);
      }
    } catch (const std::exception&) {
      it.Rule = 0;  // out of the type's range: the item stops changing
    }
    // The stamp is renewed whenever a period passes, even when an even toggle count leaves the
    // value unchanged.
    it.Stamp = FileTimeNow();
  }
}

// Works in two phases. Under Mutex it applies rules, takes due ops off the queue and builds
// subscription passes; then, with Mutex released, it calls each group's callback under its
// CbMutex. A group unadvised in between gets nothing, and a lost server does no work.
void SimServer::Cycle() {
  struct Delivery {
    std::shared_ptr<Group> g;
    int kind;  // 0 data change, 1 write complete, 2 read complete
    uint32_t transaction;
    HRESULT master;
    Pass pass;
  };
  std::vector<Delivery> out;
  {
    std::lock_guard l(Mutex);
    if (Lost) return;
    const int64_t now = NowMs();
    ApplyRules(now);
    // Operations that are due.
    for (auto it = ops_.begin(); it != ops_.end();) {
      // Writes wait for their due time; refreshes are due at once.
      if (it->kind == SimOp::Write && it->dueMs > now) {
        ++it;
        continue;
      }
      auto g = FindGroup(it->group);
      // An op whose group is gone is dropped without a callback.
      if (g) {
        Delivery d{g, it->kind == SimOp::Write ? 1 : 0, it->transaction, S_OK, {}};
        if (it->kind == SimOp::Write) {
          for (size_t k = 0; k < it->handles.size(); ++k) {
            auto gi = g->Items.find(it->handles[k]);
            // Handles removed since the write was queued are skipped, so the result can list fewer
            // entries than the write had.
            if (gi == g->Items.end()) continue;
            HRESULT e = S_OK;
            SimItem& si = Space.Items[size_t(gi->second.Index)];
            // FailWrites gives E_FAIL for each item and changes no value.
            if (FailWrites) {
              e = E_FAIL;
            } else if (!(si.Rights & OPC_WRITEABLE)) {
              e = OPC_E_BADRIGHTS;
            } else {
              try {
                si.Value = ChangeType(it->values[k], si.Type);
                si.Stamp = FileTimeNow();
              } catch (const std::exception&) {
                e = OPC_E_BADTYPE;
              }
            }
            // OnWriteComplete receives only the handles and errors of this pass.
            d.pass.Add(gi->second.ClientHandle, Variant{}, 0, 0, e);
          }
          writesDone_ += 1;
        } else {
          // A refresh reports every active readable item, even in an inactive group, and records
          // it as sent, so the next subscription pass compares against it.
          for (auto& [h, gi] : g->Items) {
            if (!gi.Active) continue;
            const SimItem& si = Space.Items[size_t(gi.Index)];
            if (!(si.Rights & OPC_READABLE)) continue;
            Variant v;
            uint16_t q;
            HRESULT e;
            StateOf(si, gi.ReqType, v, q, e);
            gi.LastSent = v;
            gi.LastQuality = q;
            d.pass.Add(gi.ClientHandle, std::move(v), q, si.Stamp, e);
          }
        }
        out.push_back(std::move(d));
      }
      it = ops_.erase(it);
    }
    // Subscriptions: changes of active items of active groups, at most once per update rate.
    for (auto& [handle, g] : groups_) {
      // Inactive groups and groups that sent within the last Rate ms are skipped; Flood ignores
      // the rate.
      if (!g->Active || (!Flood && now - g->LastSendMs < int64_t(g->Rate))) continue;
      Delivery d{g, 0, 0, S_OK, {}};
      for (auto& [h, gi] : g->Items) {
        if (!gi.Active) continue;
        const SimItem& si = Space.Items[size_t(gi.Index)];
        if (!(si.Rights & OPC_READABLE)) continue;
        Variant v;
        uint16_t q;
        HRESULT e;
        StateOf(si, gi.ReqType, v, q, e);
        // An item is reported when its quality or value differs from the last report; a newly
        // activated item always is, since its LastQuality is 0xFFFF.
        bool changed = Flood || q != gi.LastQuality || !(v == gi.LastSent);
        // Deadband filters only value changes at unchanged quality, for ranged non-text items that
        // already sent a value: with range 0 to 100 and 5%, a move must exceed 5, so 10 to 14 is
        // held back and 10 to 16 is sent. A held-back change leaves LastSent alone, so small moves
        // add up.
        if (changed && !Flood && q == gi.LastQuality && si.HasRange && g->Deadband > 0 && v.vt != VT_BSTR &&
            gi.LastSent.vt != VT_EMPTY) {
          try {
            changed =
                std::fabs(v.AsDouble() - gi.LastSent.AsDouble()) > g->Deadband / 100.0 * (si.High - si.Low);
          } catch (const std::exception&) {}
        }
        if (!changed) continue;
        gi.LastSent = v;
        gi.LastQuality = q;
        d.pass.Add(gi.ClientHandle, std::move(v), q, si.Stamp, e);
      }
      // UnknownHandles appends an entry whose client handle the client never gave, but only to
      // passes that already have real entries.
      if (UnknownHandles && !d.pass.handles.empty())
        d.pass.Add(0x7FFFFFF0u, Variant::I4(1), 0xC0, FileTimeNow(), S_OK);
      if (d.pass.handles.empty()) continue;
      // LastSendMs advances only when something is sent, so a change after a quiet spell goes out
      // at the next cycle.
      g->LastSendMs = now;
      // FailMasterOnce puts E_FAIL as the master error of one pass and then clears itself.
      if (FailMasterOnce.exchange(false)) d.master = E_FAIL;
      out.push_back(std::move(d));
    }
  }
  // Each callback runs with its group's CbMutex held and Mutex released, so it may call back into
  // the server.
  for (Delivery& d : out) {
    std::lock_guard cb(d.g->CbMutex);
    if (!d.g->Callback) continue;
    if (d.kind == 1) {
      WriteResults r{uint32_t(d.pass.handles.size()), d.pass.handles, d.pass.errors};
      d.g->Callback->OnWriteComplete(d.transaction, d.g->ClientHandle, d.master, r);
    } else {
      // Refreshes and subscriptions both go out as OnDataChange, refreshes with their transaction
      // and subscriptions with 0; the master quality passed is S_OK.
      d.g->Callback->OnDataChange(d.transaction, d.g->ClientHandle, S_OK, d.master, d.pass.View());
    }
    callbacks_ += 1;
  }
}

// --- registration from a folder ---

std::string SimulatedServersFolder() {
  // A registry value names the folder; a missing key, an empty value or a read error (which is
  // logged) falls back to opcsim under the program folder.
  std::string folder;
  try {
    if (auto key = platform::RegistryKey::Open(platform::Hive::LocalMachine, "Software\\Harnit\\QV\\OPC"))
      folder = key->ReadString("SimulatedServers");
  } catch (const std::exception& e) {
    vante::Log(std::string("Настройка имитатора OPC не прочитана: ") + e.what(), 3);
  }
  if (folder.empty()) folder = platform::ProgramFolder() + "/opcsim";
  return folder;
}

// Each .txt file becomes a backend on this machine named by its stem, so Plant.Sim.txt gives
// ProgID Plant.Sim. The file is parsed once, here; a file that fails to parse is logged and
// skipped. Returns the number registered, 0 for a missing folder.
int RegisterSimulatedServers(const std::string& folder) {
  namespace fs = std::filesystem;
  std::error_code ec;
  if (!fs::is_directory(folder, ec)) {
    vante::Log("Папка имитаторов OPC-серверов " + folder + " отсутствует", 3);
    return 0;
  }
  int n = 0;
  for (const auto& entry : fs::directory_iterator(folder, ec)) {
    if (!entry.is_regular_file(ec) || entry.path().extension() != ".txt") continue;
    const std::string progId = entry.path().stem().string();
    // Read in binary, so Words sees the carriage returns it skips.
    std::ifstream in(entry.path(), std::ios::binary);
    std::stringstream text;
    text << in.rdbuf();
    try {
      auto space = std::make_shared<SimAddressSpace>(ParseAddressSpace(text.str()));
      // One server object per program: every client of the ProgID meets the same items.
      auto holder = std::make_shared<std::weak_ptr<SimServer>>();
      auto m = std::make_shared<std::mutex>();
      // The factory keeps only a weak pointer: while any client holds the server, later calls
      // return that same server; once all release it, the next call builds a fresh one from the
      // parsed space with its initial values. The mutex keeps two threads from creating two
      // servers at once.
      RegisterServerBackend(".", progId, [space, holder, m]() -> std::shared_ptr<IServer> {
        std::lock_guard l(*m);
        if (auto s = holder->lock()) return s;
        auto s = SimServer::Create(*space);
        *holder = s;
        return s;
      });
      ++n;
    } catch (const std::exception& e) {
      vante::Log("Имитатор OPC-сервера " + progId + " не загружен: " + e.what(), 4);
    }
  }
  return n;
}

}  // namespace blocks::opc
