/*
 * Helpers for choosing OPC items for block fields. Type tables map a field data type to a
 * requested variant type and to a compatibility class. Item properties are read and turned into
 * form text. A server's address space is browsed, optionally filtered by a field descriptor.
 * Servers are listed per host. BrowseServer first climbs to the root, then either lists a flat
 * namespace or lets Walk descend the branches, calling Leaves at every level. The only shared
 * state is the per-host server list cache, guarded by gListMutex and emptied by
 * ClearServerListCache.
 */
#include "blocks/opc/qvopcproperties.h"

#include <algorithm>
#include <cstdio>
#include <map>
#include <mutex>
#include <set>

#include "kolt/time/qvtimer.h"
#include "vante/exceptions.h"
#include "vante/textcase.h"

namespace blocks::opc {

// Out-of-range data types, negative or 8 and above, fall to VT_NULL rather than indexing past the
// table.
uint16_t FieldVariantType(int dataType) {
  static const uint16_t kTypes[8] = {VT_NULL, VT_BOOL, VT_UI1, VT_UI2, VT_I2, VT_I4, VT_R4, VT_BSTR};
  return dataType >= 0 && dataType < 8 ? kTypes[dataType] : uint16_t(VT_NULL);
}

int TypeClass(uint16_t vt) {
  switch (vt) {
    case VT_BOOL: return 1;
    case VT_I1:
    case VT_UI1: return 2;
    case VT_UI2: return 3;
    case VT_I2: return 4;
    case VT_I4:
    case VT_UI4:
    case VT_I8:
    case VT_UI8:
    case VT_INT:
    case VT_UINT: return 5;
    case VT_R4:
    case VT_R8:
    case VT_CY: return 6;
    case VT_BSTR:
    case VT_LPSTR:
    case VT_LPWSTR: return 7;
    case VT_EMPTY: return 12;
    default: return 0;
  }
}

// The other members come from scanning variant types 0 to 31 in ascending order. For data type 5,
// VT_I4 comes first, then VT_UI4, VT_I8, VT_UI8, VT_INT and VT_UINT. A class-0 type such as data
// type 0 yields only itself, because class 0 collects unrelated types.
std::vector<uint16_t> FieldVariantTypes(int dataType) {
  const uint16_t own = FieldVariantType(dataType);
  std::vector<uint16_t> out{own};
  const int cls = TypeClass(own);
  if (cls == 0) return out;
  for (uint16_t vt = 0; vt < 32; ++vt)
    if (vt != own && TypeClass(vt) == cls) out.push_back(vt);
  return out;
}

// Data type 0 has class 0, so it matches every variant type the table puts in class 0, not only
// VT_NULL.
bool TypeMatches(int dataType, uint16_t vt) { return TypeClass(FieldVariantType(dataType)) == TypeClass(vt); }

// Properties reporting an error are skipped. A numeric property 1 in 0..0xFFFF always wins, and a
// later one overwrites an earlier one. Property 2 contributes its value's own variant type only
// while nothing numeric has been seen. A textual property 1 (the first one kept) is consulted by
// name only when no numeric result exists, and an unknown name leaves VT_NULL.
uint16_t CanonicalTypeOf(const std::vector<ItemProperty>& props) {
  bool numeric = false, haveText = false;
  uint16_t result = VT_NULL;
  std::string text;
  for (const ItemProperty& p : props) {
    if (p.Error != S_OK) continue;
    if (p.PropertyID == 1) {
      if (p.Value.vt == VT_BSTR) {
        if (!haveText) {
          text = p.Value.str;
          haveText = true;
        }
      } else {
        try {
          const int64_t v = p.Value.AsInt();
          if (v >= 0 && v <= 0xFFFF) {
            result = uint16_t(v);
            numeric = true;
          }
        } catch (const std::exception&) {}
      }
    } else if (p.PropertyID == 2 && !numeric) {
      result = p.Value.vt;
      numeric = true;
    }
  }
  if (!numeric && haveText) {
    static const std::pair<const char*, uint16_t> kNames[] = {
        {"String", VT_BSTR}, {"integer", VT_I4}, {"bool", VT_BOOL}, {"float", VT_R4}, {"double", VT_R8}};
    for (auto& [name, vt] : kNames)
      if (vante::SameText(text, name)) return vt;
  }
  return result;
}

std::string VariantTypeName(uint16_t vt) {
  static const char* const kNames[32] = {
      "VT_EMPTY",   "VT_NULL",    "VT_I2",      "VT_I4",        "VT_R4",     "VT_R8",
      "VT_CY",      "VT_DATE",    "VT_BSTR",    "VT_DISPATCH",  "VT_ERROR",  "VT_BOOL",
      "VT_VARIANT", "VT_UNKNOWN", "VT_DECIMAL", "???",          "VT_I1",     "VT_UI1",
      "VT_UI2",     "VT_UI4",     "VT_I8",      "VT_UI8",       "VT_INT",    "VT_UINT",
      "VT_VOID",    "VT_HRESULT", "VT_PTR",     "VT_SAFEARRAY", "VT_CARRAY", "VT_USERDEFINED",
      "VT_LPSTR",   "VT_LPWSTR"};
  return vt < 32 ? kNames[vt] : std::to_string(vt);
}

std::string QualityText(uint16_t q) {
  std::string s;
  // The low two bits carry the limit and are appended separately. For example, 193 gives base 192,
  // "Good", then ", Limit Low". 26 gives base 24, "Comm failure, Limit High".
  const int base = q & ~3;
  if (q <= 27) {
    switch (base) {
      case 4: s = "Config error"; break;
      case 8: s = "Not connected"; break;
      case 12: s = "Device failure"; break;
      case 16: s = "Sensor failure"; break;
      case 20: s = "Last known"; break;
      case 24: s = "Comm failure"; break;
      default: s = "Bad";
    }
  } else if (base == 28) {
    s = "Out of service";
  } else if (base == 64) {
    s = "Uncertain";
  } else if (base == 68) {
    s = "Last usable";
  } else if (base == 80) {
    s = "Sensor cal";
  } else if (base == 84) {
    s = "Egu exceeded";
  } else if (base == 88) {
    s = "sub normal";
  } else if (base == 192) {
    s = "Good";
  } else if (base == 216) {
    s = "Local override";
  } else {
    // An unlisted base is shown in hex, so 100 gives "Status=$64".
    char buf[24];
    std::snprintf(buf, sizeof buf, "Status=$%.2X", unsigned(base & 0xFF));
    s = buf;
  }
  switch (q & 3) {
    case 1: s += ", Limit Low"; break;
    case 2: s += ", Limit High"; break;
    case 3: s += ", Limit Const"; break;
    default: break;
  }
  return s;
}

std::string AccessRightsText(uint32_t rights) {
  switch (rights) {
    case 0: return "None";
    case 1: return "Read";
    case 2: return "Write";
    case 3: return "Read / Write";
    default: return std::to_string(rights);
  }
}

// Boolean and string values are shown as values whatever the property ID. For other values, IDs 1,
// 3 and 5 are decoded as type, quality and access rights, and ID 6 gets a units suffix. Any
// conversion exception yields an empty text.
std::string PropertyValueText(const ItemProperty& p) {
  try {
    if (p.Value.vt == VT_BSTR) return p.Value.str;
    if (p.Value.vt == VT_BOOL) return kolt::kBooleanTexts[p.Value.boolVal != 0 ? 1 : 0];
    switch (p.PropertyID) {
      case 1: return VariantTypeName(uint16_t(p.Value.AsInt()));
      case 3: return QualityText(uint16_t(p.Value.AsInt()));
      case 5: return AccessRightsText(uint32_t(p.Value.AsInt()));
      case 6: return p.Value.AsText() + " мсек";
      default: return p.Value.AsText();
    }
  } catch (const std::exception&) {
    return "";
  }
}

std::vector<ItemProperty> GetItemProperties(IItemProperties* props, const std::string& itemId) {
  std::vector<ItemProperty> out;
  if (!props) return out;
  try {
    // A failed result discards anything the call may already have put into out.
    if (Failed(props->GetItemProperties(itemId, out))) out.clear();
  } catch (const std::exception&) {
    out.clear();
  }
  return out;
}

namespace {

// Only these three requirement kinds make the browse ask for writeable items; every other kind
// asks for readable ones.
bool ReadWriteRequirement(uint8_t reqKind) { return reqKind == 6 || reqKind == 7 || reqKind == 10; }

void Leaves(IBrowseServerAddressSpace& b, const std::string& prefix, bool flat, const kolt::TRefInfo* ref,
            std::vector<std::string>& leaves) {
  std::vector<uint16_t> types{VT_EMPTY};
  uint32_t access = 0;
  if (ref) {
    // Descriptor kinds 6..12 map to field data types 1..7, so kind 10 browses the VT_I4 family.
    // Other kinds give data type 0, that is VT_NULL alone.
    const int dataType = ref->Kind >= 6 && ref->Kind <= 12 ? ref->Kind - 5 : 0;
    types = FieldVariantTypes(dataType);
    access = ReadWriteRequirement(ref->ReqKind) ? OPC_WRITEABLE : OPC_READABLE;
  }
  const size_t first = leaves.size();
  int listed = 0;
  for (uint16_t vt : types) {
    std::vector<std::string> names;
    // One browse per acceptable variant type. A type the server rejects is skipped instead of
    // aborting the whole listing.
    const HRESULT hr = b.BrowseOPCItemIDs(flat ? OPC_FLAT : OPC_LEAF, "", vt, access, names);
    if (Failed(hr)) continue;
    ++listed;
    for (const std::string& n : names) {
      if (flat) {
        leaves.push_back(n);
      } else {
        std::string id;
        // Where the server cannot build a full ID, the dotted browse path is used instead.
        if (Failed(b.GetItemID(n, id))) id = prefix + n;
        leaves.push_back(id);
      }
    }
  }
  // Only this call's own appended range is sorted. Sorting happens only when two or more type
  // lists were merged, so a single list keeps the server's order.
  if (listed > 1) std::sort(leaves.begin() + std::ptrdiff_t(first), leaves.end());
}

void Walk(IBrowseServerAddressSpace& b, const std::string& prefix, const kolt::TRefInfo* ref,
          std::vector<std::string>& branches, std::vector<std::string>& leaves, int depth) {
  // The depth cap stops recursion on a server whose branch tree never ends.
  if (depth > 64) return;  // a server that never ends its tree
  std::vector<std::string> names;
  if (Succeeded(b.BrowseOPCItemIDs(OPC_BRANCH, "", VT_EMPTY, 0, names))) {
    std::vector<std::string> unique;
    for (const auto& n : names)
      if (std::find(unique.begin(), unique.end(), n) == unique.end()) unique.push_back(n);
    for (const auto& n : unique) {
      // A branch that cannot be entered is neither recorded nor searched.
      if (Failed(b.ChangeBrowsePosition(OPC_BROWSE_DOWN, n))) continue;
      branches.push_back(prefix + n);
      Walk(b, prefix + n + ".", ref, branches, leaves, depth + 1);
      // Going back up restores the position, so the next sibling is entered from the same level.
      b.ChangeBrowsePosition(OPC_BROWSE_UP, "");
    }
  }
  // Leaves of the current level are listed after all its sub-branches.
  Leaves(b, prefix, false, ref, leaves);
}

}  // namespace

void BrowseServer(IServer& server, std::vector<std::string>& branches, std::vector<std::string>& leaves,
                  const kolt::TRefInfo* ref) {
  auto b = server.Browser();
  if (!b)
    throw EOleSysError(E_NOINTERFACE,
                       "Интерфейс браузера данным сервером не поддерживается. " + ResultText(E_NOINTERFACE));
  int org = 0;
  HRESULT hr = b->QueryOrganization(org);
  if (Failed(hr)) throw EOleSysError(hr);
  // Climbs to the root. E_FAIL is taken as having reached the top; any other failure raises. The
  // guard bounds the loop at 1000 steps.
  for (int guard = 0; guard < 1000; ++guard) {
    hr = b->ChangeBrowsePosition(OPC_BROWSE_UP, "");
    if (Failed(hr)) {
      if (hr != E_FAIL) throw EOleSysError(hr);
      break;
    }
  }
  // A flat namespace adds no branches. Results are appended to the caller's vectors, which are not
  // cleared.
  if (org == OPC_NS_FLAT)
    Leaves(*b, "", true, ref, leaves);
  else
    Walk(*b, "", ref, branches, leaves, 0);
}

namespace {

struct CachedList {
  std::vector<std::string> names;
  kolt::TTickTimer timer = 0;
};
std::mutex gListMutex;
// The cache is keyed by normalised host name, compared with TextLess.
std::map<std::string, CachedList, vante::TextLess> gLists;

}  // namespace

void ListOpcServers(const std::string& host, std::vector<std::string>& out) {
  std::lock_guard l(gListMutex);
  CachedList& c = gLists[NormalHost(host)];
  // The list is rebuilt when it was never filled or is older than 5999 ticks. The lock is held
  // through the enumeration, so concurrent callers wait and then share the result.
  if (!kolt::TimerRunning(c.timer) || kolt::TimerElapsed(c.timer) > 5999) {
    c.names = {"<Не выбрано>"};
    for (std::string id : ServerProgIds(host)) {
      // A single-digit version suffix is dropped, so "Vendor.Server.1" becomes "Vendor.Server".
      // Versions of the same server then collapse to one entry, the first one seen.
      if (id.size() > 2 && id[id.size() - 2] == '.' && id.back() >= '0' && id.back() <= '9')
        id.resize(id.size() - 2);
      if (std::find(c.names.begin(), c.names.end(), id) == c.names.end()) c.names.push_back(id);
    }
    kolt::StartTimer(c.timer);
  }
  out = c.names;
}

void ClearServerListCache() {
  std::lock_guard l(gListMutex);
  gLists.clear();
}

std::string ServerHost(const std::string& key) {
  const size_t p = key.find('\\');
  // A backslash at position 0 counts as no host, so "\Prog" has host ".".
  if (p == std::string::npos || p == 0) return ".";
  return key.substr(0, p);
}

std::string ServerProgID(const std::string& key) {
  const size_t p = key.find('\\');
  return p == std::string::npos ? key : key.substr(p + 1);
}

}  // namespace blocks::opc
