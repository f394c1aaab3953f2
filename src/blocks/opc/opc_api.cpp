/*
 * Implements the non-virtual parts of the OPC client interface: texts for result codes, the
 * EOleSysError built from them, conversions between the variant types of the client's subset, the
 * current file time, and a process-wide registry of server factories keyed by host and ProgID.
 * Conversions funnel through AsDouble, with RangeChecked guarding each narrowing, and any failure
 * raises EConvertError through CannotConvert. The registry is a static vector guarded by one
 * static mutex; CreateServerObject copies the matching factory under the lock and calls it after
 * releasing it, so a factory may itself use the registry without deadlock.
 */
#include "blocks/opc/opc_api.h"

#include <chrono>
#include <cmath>
#include <cstdio>
#include <mutex>

#include "vante/exceptions.h"
#include "vante/textcase.h"

namespace blocks::opc {

// Looks the code up in a linear table and falls back to its hexadecimal form; for example
// 0xC0040099, absent from the table, gives the fallback text ending in c0040099.
std::string ResultText(HRESULT hr) {
  struct Code {
    HRESULT hr;
    const char* text;
  };
  static const Code kCodes[] = {
      {S_OK, "S_OK: успешно"},
      {S_FALSE, "S_FALSE: нечего делать"},
      {E_FAIL, "E_FAIL: неопределённая ошибка"},
      {E_NOINTERFACE, "E_NOINTERFACE: интерфейс не поддерживается"},
      {E_OUTOFMEMORY, "E_OUTOFMEMORY: не хватает памяти"},
      {E_INVALIDARG, "E_INVALIDARG: неверный аргумент"},
      {RPC_E_DISCONNECTED, "RPC_E_DISCONNECTED: сервер отключился"},
      {CONNECT_E_NOCONNECTION, "CONNECT_E_NOCONNECTION: нет такой подписки"},
      {REGDB_E_CLASSNOTREG, "REGDB_E_CLASSNOTREG: сервер не зарегистрирован"},
      {OPC_E_INVALIDHANDLE, "OPC_E_INVALIDHANDLE: неверный описатель"},
      {OPC_E_BADTYPE, "OPC_E_BADTYPE: тип не преобразуется"},
      {OPC_E_BADRIGHTS, "OPC_E_BADRIGHTS: нет такого права доступа"},
      {OPC_E_UNKNOWNITEMID, "OPC_E_UNKNOWNITEMID: элемент отсутствует"},
      {OPC_E_INVALIDITEMID, "OPC_E_INVALIDITEMID: неверное имя элемента"},
      {OPC_E_PUBLIC, "OPC_E_PUBLIC: операция недопустима для общей группы"},
  };
  for (const Code& c : kCodes)
    if (c.hr == hr) return c.text;
  // The fixed prefix (17 bytes in UTF-8) plus eight hex digits and the terminator fit in 32 bytes;
  // snprintf would truncate rather than overflow.
  char buf[32];
  std::snprintf(buf, sizeof buf, "ошибка OPC %.8x", uint32_t(hr));
  return buf;
}

// The message is the table text, while Code keeps the number for callers that branch on it.
EOleSysError::EOleSysError(HRESULT hr) : std::runtime_error(ResultText(hr)), Code(hr) {}

// --- variants ---

namespace {

// Types appear as their numeric VT codes in the message, for example 8 and 5 for BSTR to R8.
[[noreturn]] void CannotConvert(uint16_t from, uint16_t to) {
  throw vante::EConvertError("Значение типа " + std::to_string(from) + " не преобразуется в тип " +
                             std::to_string(to));
}

// Types that AsDouble reads straight from the union; BSTR is left out because it needs parsing,
// and ChangeType handles it separately.
bool IsNumeric(uint16_t vt) {
  switch (vt) {
    case VT_I2:
    case VT_I4:
    case VT_R4:
    case VT_R8:
    case VT_CY:
    case VT_DATE:
    case VT_BOOL:
    case VT_UI1:
    case VT_UI2: return true;
    default: return false;
  }
}

// The whole string must be a number: stod skips leading whitespace, trailing spaces and tabs are
// allowed, and anything else left over, an empty string, a value stod rejects or an infinity or
// NaN raises EConvertError naming the target type. For example "12.5 " gives 12.5 while "12x"
// fails.
double ParseNumber(const std::string& s, uint16_t to) {
  if (s.empty()) CannotConvert(VT_BSTR, to);
  size_t used = 0;
  double d = 0;
  try {
    d = std::stod(s, &used);
  } catch (const std::exception&) {
    CannotConvert(VT_BSTR, to);
  }
  while (used < s.size() && (s[used] == ' ' || s[used] == '\t')) ++used;
  if (used != s.size() || !std::isfinite(d)) CannotConvert(VT_BSTR, to);
  return d;
}

// Rounds to nearest (ties to even in the default mode) before the bounds test, so 32767.4 passes
// as I2 32767 while 32767.6 rounds to 32768 and fails.
int64_t RangeChecked(double d, double lo, double hi, uint16_t from, uint16_t to) {
  if (!std::isfinite(d)) CannotConvert(from, to);
  const double r = std::nearbyint(d);
  if (r < lo || r > hi) CannotConvert(from, to);
  return int64_t(r);
}

}  // namespace

// CY is scaled from its count of ten-thousandths, so 12345 becomes 1.2345; BOOL keeps the -1/0
// convention; text is parsed strictly; EMPTY, NULL and every type outside the subset raise.
double Variant::AsDouble() const {
  switch (vt) {
    case VT_I2: return i2;
    case VT_I4: return i4;
    case VT_R4: return r4;
    case VT_R8: return r8;
    case VT_CY: return double(cy) / 10000.0;
    case VT_DATE: return date;
    case VT_BOOL: return boolVal ? -1.0 : 0.0;
    case VT_UI1: return ui1;
    case VT_UI2: return ui2;
    case VT_BSTR: return ParseNumber(str, VT_R8);
    default: CannotConvert(vt, VT_R8);
  }
}

// Small integer types return exactly; all others go through AsDouble and rounding, so R8 2.5 gives
// 2 and text "7" gives 7. The ±9.2e18 bound keeps the cast to int64_t in range.
int64_t Variant::AsInt() const {
  switch (vt) {
    case VT_I2: return i2;
    case VT_I4: return i4;
    case VT_UI1: return ui1;
    case VT_UI2: return ui2;
    case VT_BOOL: return boolVal ? -1 : 0;
    default: return RangeChecked(AsDouble(), -9.2e18, 9.2e18, vt, VT_I4);
  }
}

// Integers print in decimal; floating, currency and date types print with up to 15 significant
// digits, so R8 0.1 reads "0.1" and CY 12345 reads "1.2345"; a date prints as its day count, not
// as calendar text.
std::string Variant::AsText() const {
  switch (vt) {
    case VT_BSTR: return str;
    case VT_EMPTY: return "";
    case VT_BOOL: return boolVal ? "True" : "False";
    case VT_I2:
    case VT_I4:
    case VT_UI1:
    case VT_UI2: return std::to_string(AsInt());
    case VT_R4:
    case VT_R8:
    case VT_CY:
    case VT_DATE: {
      char buf[40];
      std::snprintf(buf, sizeof buf, "%.15g", AsDouble());
      return buf;
    }
    default: CannotConvert(vt, VT_BSTR);
  }
}

// Types must match exactly, so I2 1 differs from I4 1; types outside the subset compare the raw 64
// bits of the union.
bool Variant::operator==(const Variant& o) const {
  if (vt != o.vt) return false;
  switch (vt) {
    case VT_EMPTY:
    case VT_NULL: return true;
    case VT_BSTR: return str == o.str;
    case VT_I2: return i2 == o.i2;
    case VT_I4: return i4 == o.i4;
    case VT_R4: return r4 == o.r4;
    case VT_R8: return r8 == o.r8;
    case VT_DATE: return date == o.date;
    case VT_CY: return cy == o.cy;
    case VT_BOOL: return boolVal == o.boolVal;
    case VT_UI1: return ui1 == o.ui1;
    case VT_UI2: return ui2 == o.ui2;
    default: return raw == o.raw;
  }
}

// The order of tests matters: a same-type request returns a copy, a BSTR target uses AsText, an
// EMPTY target drops the value, and only then are non-numeric sources rejected. Text
// "true"/"false" in any case becomes BOOL; other text parses as a number, so "0" gives false.
// Integer targets round and range-check, so R8 255.4 to UI1 gives 255 while 255.6 fails.
Variant ChangeType(const Variant& v, uint16_t to) {
  if (v.vt == to) return v;
  if (to == VT_BSTR) return Variant::Str(v.AsText());
  if (to == VT_EMPTY) return Variant{};
  if (!IsNumeric(v.vt) && v.vt != VT_BSTR) CannotConvert(v.vt, to);
  if (v.vt == VT_BSTR && to == VT_BOOL) {
    if (vante::SameText(v.str, "true")) return Variant::Bool(true);
    if (vante::SameText(v.str, "false")) return Variant::Bool(false);
  }
  const double d = v.AsDouble();
  switch (to) {
    case VT_I2: return Variant::I2(int16_t(RangeChecked(d, -32768, 32767, v.vt, to)));
    case VT_I4: return Variant::I4(int32_t(RangeChecked(d, -2147483648.0, 2147483647.0, v.vt, to)));
    case VT_UI1: return Variant::UI1(uint8_t(RangeChecked(d, 0, 255, v.vt, to)));
    case VT_UI2: return Variant::UI2(uint16_t(RangeChecked(d, 0, 65535, v.vt, to)));
    case VT_R4:
      // The largest finite float; a larger magnitude would become infinity.
      if (std::fabs(d) > 3.4028234663852886e38) CannotConvert(v.vt, to);
      return Variant::R4(float(d));
    case VT_R8: return Variant::R8(d);
    case VT_DATE: return Variant::Date(d);
    // Currency is stored in ten-thousandths, so R8 1.5 becomes 15000.
    case VT_CY: return Variant::Cy(RangeChecked(d * 10000.0, -9.2e18, 9.2e18, v.vt, to));
    // Any non-zero number, such as 0.001, is true.
    case VT_BOOL: return Variant::Bool(d != 0);
    default: CannotConvert(v.vt, to);
  }
}

// Converts the Unix-epoch system clock to 100 ns ticks and adds the gap between the two epochs in
// the same unit.
FileTime FileTimeNow() {
  // 1601-01-01 to 1970-01-01: 11644473600 s.
  const auto since1970 = std::chrono::system_clock::now().time_since_epoch();
  return std::chrono::duration_cast<std::chrono::nanoseconds>(since1970).count() / 100 +
         int64_t(11644473600) * 10000000;
}

// --- backends ---

namespace {

// One registered factory; host is stored already normalised.
struct Backend {
  std::string host, progId;
  ServerFactory factory;
};

// Function-local statics are built on first use, so registration works whatever the order of
// static initialisation.
std::mutex& BackendLock() {
  static std::mutex m;
  return m;
}
std::vector<Backend>& Backends() {
  static std::vector<Backend> b;
  return b;
}

}  // namespace

// Only the empty name is rewritten; "." passes through unchanged, so both reach the same entries.
std::string NormalHost(const std::string& host) { return host.empty() ? "." : host; }

// An existing pair gets its factory replaced in place, keeping its position for ServerProgIds and
// the name case of the first registration.
void RegisterServerBackend(const std::string& host, const std::string& progId, ServerFactory factory) {
  std::lock_guard g(BackendLock());
  const std::string h = NormalHost(host);
  for (Backend& b : Backends())
    if (vante::SameText(b.host, h) && vante::SameText(b.progId, progId)) {
      b.factory = std::move(factory);
      return;
    }
  Backends().push_back({h, progId, std::move(factory)});
}

// Removes every case-insensitive match; an absent pair is ignored.
void UnregisterServerBackend(const std::string& host, const std::string& progId) {
  std::lock_guard g(BackendLock());
  const std::string h = NormalHost(host);
  std::erase_if(Backends(), [&](const Backend& b) {
    return vante::SameText(b.host, h) && vante::SameText(b.progId, progId);
  });
}

void ClearServerBackends() {
  std::lock_guard g(BackendLock());
  Backends().clear();
}

// The factory is copied under the lock and called after releasing it, so a slow factory does not
// block the registry. An unknown pair raises REGDB_E_CLASSNOTREG, and a factory returning nil
// raises E_FAIL.
std::shared_ptr<IServer> CreateServerObject(const std::string& host, const std::string& progId) {
  ServerFactory f;
  {
    std::lock_guard g(BackendLock());
    const std::string h = NormalHost(host);
    for (const Backend& b : Backends())
      if (vante::SameText(b.host, h) && vante::SameText(b.progId, progId)) f = b.factory;
  }
  if (!f) throw EOleSysError(REGDB_E_CLASSNOTREG);
  auto server = f();
  if (!server) throw EOleSysError(E_FAIL);
  return server;
}

// The host is normalised and compared without case, so "" and "." list the same ProgIDs.
std::vector<std::string> ServerProgIds(const std::string& host) {
  std::lock_guard g(BackendLock());
  std::vector<std::string> out;
  const std::string h = NormalHost(host);
  for (const Backend& b : Backends())
    if (vante::SameText(b.host, h)) out.push_back(b.progId);
  return out;
}

}  // namespace blocks::opc
