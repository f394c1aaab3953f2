// The interfaces through which the OPC client talks to data servers: a server (status, groups,
// browsing, item properties), a group (items, activation, reads, writes, subscription), the client's
// data callback, the variant subset the client uses, 32-bit result codes, and a registry of server
// backends by host and ProgID. Shaped like the calls the client makes; ownership is shared, not counted
// by hand. Strings travel as UTF-8 here.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <span>
#include <string>
#include <vector>

#include "vante/datetime.h"

namespace blocks::opc {

// --- result codes ---
using HRESULT = int32_t;
constexpr HRESULT S_OK = 0;
constexpr HRESULT S_FALSE = 1;
constexpr HRESULT E_FAIL = int32_t(0x80004005u);
constexpr HRESULT E_NOINTERFACE = int32_t(0x80004002u);
constexpr HRESULT E_OUTOFMEMORY = int32_t(0x8007000Eu);
constexpr HRESULT E_INVALIDARG = int32_t(0x80070057u);
constexpr HRESULT RPC_E_DISCONNECTED = int32_t(0x80010108u);
constexpr HRESULT CONNECT_E_NOCONNECTION = int32_t(0x80040200u);
constexpr HRESULT REGDB_E_CLASSNOTREG = int32_t(0x80040154u);
constexpr HRESULT OPC_E_INVALIDHANDLE = int32_t(0xC0040001u);
constexpr HRESULT OPC_E_BADTYPE = int32_t(0xC0040004u);
constexpr HRESULT OPC_E_BADRIGHTS = int32_t(0xC0040006u);
constexpr HRESULT OPC_E_UNKNOWNITEMID = int32_t(0xC0040007u);
constexpr HRESULT OPC_E_INVALIDITEMID = int32_t(0xC0040008u);
constexpr HRESULT OPC_E_PUBLIC = int32_t(0xC0040015u);
inline bool Failed(HRESULT hr) { return hr < 0; }
inline bool Succeeded(HRESULT hr) { return hr >= 0; }
// The name and a text of a code ("E_FAIL: Unspecified error"); unknown codes as "ошибка OPC %.8x".
std::string ResultText(HRESULT hr);

// An error raised with a result code (what the client stores as a call's last error).
class EOleSysError : public std::runtime_error {
public:
  explicit EOleSysError(HRESULT hr);
  EOleSysError(HRESULT hr, const std::string& text) : std::runtime_error(text), Code(hr) {}
  HRESULT Code;
};

// --- variants ---
enum VarType : uint16_t {
  VT_EMPTY = 0,
  VT_NULL = 1,
  VT_I2 = 2,
  VT_I4 = 3,
  VT_R4 = 4,
  VT_R8 = 5,
  VT_CY = 6,
  VT_DATE = 7,
  VT_BSTR = 8,
  VT_DISPATCH = 9,
  VT_ERROR = 10,
  VT_BOOL = 11,
  VT_VARIANT = 12,
  VT_UNKNOWN = 13,
  VT_DECIMAL = 14,
  VT_I1 = 16,
  VT_UI1 = 17,
  VT_UI2 = 18,
  VT_UI4 = 19,
  VT_I8 = 20,
  VT_UI8 = 21,
  VT_INT = 22,
  VT_UINT = 23,
  VT_LPSTR = 30,
  VT_LPWSTR = 31,
};

// The subset the client uses: EMPTY, I2, I4, R4, R8, CY (64-bit count of 1/10000), DATE, BSTR (UTF-8),
// BOOL (0 or -1), UI1, UI2. Other codes may arrive from a server; they carry no value.
struct Variant {
  uint16_t vt = VT_EMPTY;
  union {
    int16_t i2;
    int32_t i4;
    float r4;
    double r8;
    int64_t cy;
    double date;
    int16_t boolVal;
    uint8_t ui1;
    uint16_t ui2;
    int64_t raw = 0;
  };
  std::string str;

  static Variant I2(int16_t v) {
    Variant r;
    r.vt = VT_I2;
    r.i2 = v;
    return r;
  }
  static Variant I4(int32_t v) {
    Variant r;
    r.vt = VT_I4;
    r.i4 = v;
    return r;
  }
  static Variant R4(float v) {
    Variant r;
    r.vt = VT_R4;
    r.r4 = v;
    return r;
  }
  static Variant R8(double v) {
    Variant r;
    r.vt = VT_R8;
    r.r8 = v;
    return r;
  }
  static Variant Date(vante::TDateTime v) {
    Variant r;
    r.vt = VT_DATE;
    r.date = v;
    return r;
  }
  static Variant Str(std::string v) {
    Variant r;
    r.vt = VT_BSTR;
    r.str = std::move(v);
    return r;
  }
  static Variant Bool(bool v) {
    Variant r;
    r.vt = VT_BOOL;
    r.boolVal = v ? -1 : 0;
    return r;
  }
  static Variant UI1(uint8_t v) {
    Variant r;
    r.vt = VT_UI1;
    r.ui1 = v;
    return r;
  }
  static Variant UI2(uint16_t v) {
    Variant r;
    r.vt = VT_UI2;
    r.ui2 = v;
    return r;
  }
  static Variant Cy(int64_t v) {
    Variant r;
    r.vt = VT_CY;
    r.cy = v;
    return r;
  }

  // Conversions as the client needs them; a value that cannot convert raises EConvertError.
  double AsDouble() const;
  int64_t AsInt() const;
  std::string AsText() const;
  bool operator==(const Variant& o) const;
};

// Converts a variant to another type of the subset; raises EConvertError when it cannot.
Variant ChangeType(const Variant& v, uint16_t vt);

// --- records ---
// Time stamps are 64-bit counts of 100 ns since 1601-01-01 (UTC).
using FileTime = int64_t;
FileTime FileTimeNow();

enum OpcServerState : int {
  OPC_STATUS_RUNNING = 1,
  OPC_STATUS_FAILED,
  OPC_STATUS_NOCONFIG,
  OPC_STATUS_SUSPENDED
};

struct ServerStatus {
  FileTime StartTime = 0, CurrentTime = 0, LastUpdateTime = 0;
  int ServerState = 0;
  uint32_t GroupCount = 0, BandWidth = 0;
  uint16_t MajorVersion = 0, MinorVersion = 0, BuildNumber = 0;
  std::string VendorInfo;
};

struct ItemDef {
  std::string AccessPath, ItemID;
  bool Active = false;
  uint32_t ClientHandle = 0;
  uint16_t RequestedDataType = VT_EMPTY;
};

struct ItemResult {
  uint32_t ServerHandle = 0;
  uint16_t CanonicalDataType = VT_EMPTY;
  uint32_t AccessRights = 0;
  uint32_t BlobSize = 0;
  HRESULT Error = S_OK;
};

// One pass of values as a server hands it over: Count names how many entries of each array are meant.
// The arrays may be shorter than Count (a faulty server); the client checks.
struct ItemStates {
  uint32_t Count = 0;
  std::span<const uint32_t> ClientHandles;
  std::span<const Variant> Values;
  std::span<const uint16_t> Qualities;
  std::span<const FileTime> TimeStamps;
  std::span<const HRESULT> Errors;
};

struct WriteResults {
  uint32_t Count = 0;
  std::span<const uint32_t> ClientHandles;
  std::span<const HRESULT> Errors;
};

// A synchronous read's answer, one per server handle asked.
struct ItemState {
  uint32_t ClientHandle = 0;
  FileTime TimeStamp = 0;
  uint16_t Quality = 0;
  Variant Value;
};

struct ItemProperty {
  uint32_t PropertyID = 0;
  std::string Description;
  uint16_t DataType = VT_EMPTY;
  Variant Value;
  HRESULT Error = S_OK;
};

constexpr uint32_t OPC_READABLE = 1, OPC_WRITEABLE = 2;
enum DataSource : int { OPC_DS_CACHE = 1, OPC_DS_DEVICE = 2 };
enum BrowseType : int { OPC_BRANCH = 1, OPC_LEAF = 2, OPC_FLAT = 3 };
enum BrowseDirection : int { OPC_BROWSE_UP = 1, OPC_BROWSE_DOWN = 2, OPC_BROWSE_TO = 3 };
enum NamespaceType : int { OPC_NS_HIERARCHIAL = 1, OPC_NS_FLAT = 2 };
// Quality bits.
constexpr uint16_t OPC_QUALITY_MASK = 0xC0, OPC_QUALITY_GOOD = 0xC0, OPC_QUALITY_BAD = 0;

// --- the client's callback ---
class IDataCallback {
public:
  virtual ~IDataCallback() = default;
  virtual HRESULT OnDataChange(uint32_t transaction, uint32_t groupHandle, HRESULT masterQuality,
                               HRESULT masterError, const ItemStates& states) = 0;
  virtual HRESULT OnReadComplete(uint32_t transaction, uint32_t groupHandle, HRESULT masterQuality,
                                 HRESULT masterError, const ItemStates& states) = 0;
  virtual HRESULT OnWriteComplete(uint32_t transaction, uint32_t groupHandle, HRESULT masterError,
                                  const WriteResults& results) = 0;
  virtual HRESULT OnCancelComplete(uint32_t transaction, uint32_t groupHandle) = 0;
};

// --- a group on a server ---
class IGroup {
public:
  virtual ~IGroup() = default;
  virtual HRESULT AddItems(const std::vector<ItemDef>& items, std::vector<ItemResult>& results) = 0;
  virtual HRESULT RemoveItems(const std::vector<uint32_t>& serverHandles, std::vector<HRESULT>& errors) = 0;
  virtual HRESULT SetActiveState(const std::vector<uint32_t>& serverHandles, bool active,
                                 std::vector<HRESULT>& errors) = 0;
  virtual HRESULT Read(int source, const std::vector<uint32_t>& serverHandles, std::vector<ItemState>& states,
                       std::vector<HRESULT>& errors) = 0;
  virtual HRESULT Refresh2(int source, uint32_t transaction, uint32_t& cancelId) = 0;
  virtual HRESULT Write(const std::vector<uint32_t>& serverHandles, const std::vector<Variant>& values,
                        uint32_t transaction, uint32_t& cancelId, std::vector<HRESULT>& errors) = 0;
  virtual HRESULT Cancel2(uint32_t cancelId) = 0;
  // Subscription (the connection point). Unadvise returns only when no callback of the group runs,
  // and none starts after it.
  virtual HRESULT Advise(std::shared_ptr<IDataCallback> callback, uint32_t& cookie) = 0;
  virtual HRESULT Unadvise(uint32_t cookie) = 0;
};

class IItemProperties {
public:
  virtual ~IItemProperties() = default;
  virtual HRESULT GetItemProperties(const std::string& itemId, std::vector<ItemProperty>& props) = 0;
};

class IBrowseServerAddressSpace {
public:
  virtual ~IBrowseServerAddressSpace() = default;
  virtual HRESULT QueryOrganization(int& organization) = 0;
  virtual HRESULT ChangeBrowsePosition(int direction, const std::string& name) = 0;
  // Names of the current position (flat: every item); filter is a pattern with "*" and "?".
  virtual HRESULT BrowseOPCItemIDs(int browseType, const std::string& filter, uint16_t dataTypeFilter,
                                   uint32_t accessRightsFilter, std::vector<std::string>& names) = 0;
  virtual HRESULT GetItemID(const std::string& name, std::string& itemId) = 0;
};

class IServer {
public:
  virtual ~IServer() = default;
  virtual HRESULT GetStatus(ServerStatus& status) = 0;
  virtual HRESULT AddGroup(const std::string& name, bool active, uint32_t requestedRate,
                           uint32_t clientHandle, int32_t timeBias, float percentDeadband, uint32_t locale,
                           uint32_t& serverHandle, uint32_t& revisedRate, std::shared_ptr<IGroup>& group) = 0;
  virtual HRESULT RemoveGroup(uint32_t serverHandle, bool force) = 0;
  // Nil when the server does not offer the interface.
  virtual std::shared_ptr<IItemProperties> ItemProperties() = 0;
  virtual std::shared_ptr<IBrowseServerAddressSpace> Browser() = 0;
};

// --- backends: which server a host and ProgID reach ---
using ServerFactory = std::function<std::shared_ptr<IServer>()>;
// Host "." and "" are this machine; names compare without case. A second registration replaces.
void RegisterServerBackend(const std::string& host, const std::string& progId, ServerFactory factory);
void UnregisterServerBackend(const std::string& host, const std::string& progId);
void ClearServerBackends();
// A new server object; raises EOleSysError(REGDB_E_CLASSNOTREG) when nothing is registered for it.
std::shared_ptr<IServer> CreateServerObject(const std::string& host, const std::string& progId);
// The ProgIDs registered for a host, in registration order.
std::vector<std::string> ServerProgIds(const std::string& host);
// "." for "" and ".", else the name as given.
std::string NormalHost(const std::string& host);

}  // namespace blocks::opc
