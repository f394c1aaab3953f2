/*
 * Implements the start-value table rules that the device form calls: appending and deleting
 * entries, retargeting an entry to a field, and converting an entry's 32-bit Value to and from
 * display text according to its Type. Every function works on the device's table directly and
 * relies on the caller holding the project lock. Numbers sit in the low bytes of Value, a real is
 * kept as the float's bits, and a string goes through StrSet/StrView, shown as UTF-8 and stored in
 * code page 1251.
 */
#include "ui/forms/device/low_data_rules.h"

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <limits>

#include "kolt/block/fb.h"
#include "kolt/block/fbstring.h"
#include "kolt/block/fbtypes.h"
#include "kolt/project/device.h"
#include "vante/codepage.h"
#include "vante/exceptions.h"
#include "vante/floattext.h"
#include "vante/textcase.h"

namespace forms {

const char* const kLowDataRefused = "Такое поле добавлять нельзя";

bool AddLowData(kolt::TDevice* dev) {
  if (dev->StoredValues.size() >= kMaxLowDatas) return false;
  dev->StoredValues.emplace_back();
  return true;
}

// The rows are taken by value, so sorting never touches the caller's list. Dropping duplicates
// stops a row marked twice from being erased twice, which would delete its neighbour. For example,
// {2, 0, 2} becomes {0, 2}, and entry 2 is erased before entry 0.
void DeleteLowDatas(kolt::TDevice* dev, std::vector<int> rows) {
  std::sort(rows.begin(), rows.end());
  rows.erase(std::unique(rows.begin(), rows.end()), rows.end());
  // From the highest, so the lower rows keep their numbers.
  for (auto it = rows.rbegin(); it != rows.rend(); ++it) {
    if (*it < 0 || size_t(*it) >= dev->StoredValues.size()) continue;
    // The saved value is cleared by its 1-based number before the erase, while that number still
    // names this entry.
    dev->ClearSavedValue(*it + 1);
    dev->StoredValues.erase(dev->StoredValues.begin() + *it);
  }
}

bool RetargetLowData(kolt::TDevice* dev, size_t row, uint32_t ref) {
  ZUL_ASSERT(row < dev->StoredValues.size());
  dev->ClearSavedValue(int(row + 1));
  kolt::TStoredValue& e = dev->StoredValues[row];
  // Ref is stored before any check, so a refused entry still holds the reference the user chose.
  e.Ref = ref;
  const int f = kolt::RefField(ref);
  kolt::TFB* fb = ref ? dev->GetFBByRef(ref) : nullptr;
  // RefField gives 0 for a reference to a whole block, so p stays null and the field is refused.
  const void* p = fb && f ? fb->FieldByIndex(f) : nullptr;
  const int type = p ? fb->FieldType(f) : kolt::dtNone;
  // A block address is no value the lower level could start with.
  const bool sized = type >= kolt::dtBoolean && type <= kolt::dtString;
  if (!p || !sized || dev->NamesSharedConstant(ref)) return false;
  e.Type = uint8_t(type);
  if (type == kolt::dtString) {
    kolt::StrSet(e.Value, kolt::StrView(*static_cast<const uint32_t*>(p)));
  } else {
    e.Value = 0;
    // Value is zeroed first, so a smaller type fills only the low bytes. For example, a dtWord
    // copies 2 bytes and leaves the upper 16 bits at zero.
    std::memcpy(&e.Value, p, size_t(kolt::DataTypeSize(type)));
  }
  return true;
}

namespace {

std::string Trim(const std::string& s) {
  const size_t b = s.find_first_not_of(" \t");
  if (b == std::string::npos) return {};
  return s.substr(b, s.find_last_not_of(" \t") - b + 1);
}

// Only base 10 is accepted, and the whole trimmed text must be consumed. errno catches a long long
// overflow before the range test. For example, " 12 " gives 12, while "300" fails for a byte and
// "12a" fails for any type.
bool ParseInteger(const std::string& text, int64_t min, int64_t max, int64_t& out) {
  const std::string t = Trim(text);
  if (t.empty()) return false;
  char* end = nullptr;
  errno = 0;
  const long long v = std::strtoll(t.c_str(), &end, 10);
  if (errno != 0 || *end != '\0' || v < min || v > max) return false;
  out = v;
  return true;
}

}  // namespace

std::string LowDataValueText(const kolt::TStoredValue& e) {
  switch (e.Type) {
    case kolt::dtBoolean: return (e.Value & 0xFF) ? "True" : "False";
    case kolt::dtByte: return std::to_string(e.Value & 0xFF);
    case kolt::dtWord: return std::to_string(e.Value & 0xFFFF);
    // The low 16 bits are read as signed, so a Value of 0xFFFF shows as "-1".
    case kolt::dtSmallint: return std::to_string(int16_t(e.Value & 0xFFFF));
    case kolt::dtInteger: return std::to_string(int32_t(e.Value));
    case kolt::dtReal: {
      float f;
      std::memcpy(&f, &e.Value, 4);
      return vante::FloatToText(f);
    }
    case kolt::dtString: return vante::Cp1251ToUtf8(kolt::StrView(e.Value));
    default: return {};
  }
}

bool SetLowDataValue(kolt::TStoredValue& e, const std::string& text) {
  int64_t v = 0;
  switch (e.Type) {
    case kolt::dtBoolean: {
      const std::string t = Trim(text);
      if (vante::SameText(t, "True") || t == "1")
        v = 1;
      else if (vante::SameText(t, "False") || t == "0")
        v = 0;
      else
        return false;
      e.Value = uint32_t(v);
      return true;
    }
    case kolt::dtByte:
      if (!ParseInteger(text, 0, 255, v)) return false;
      e.Value = uint32_t(v);
      return true;
    case kolt::dtWord:
      if (!ParseInteger(text, 0, 0xFFFF, v)) return false;
      e.Value = uint32_t(v);
      return true;
    case kolt::dtSmallint:
      if (!ParseInteger(text, -32768, 32767, v)) return false;
      // A negative number is stored zero-extended: -1 becomes 0x0000FFFF, which the dtSmallint
      // display reads back as -1.
      e.Value = uint32_t(uint16_t(int16_t(v)));
      return true;
    case kolt::dtInteger:
      if (!ParseInteger(text, std::numeric_limits<int32_t>::min(), std::numeric_limits<int32_t>::max(), v))
        return false;
      e.Value = uint32_t(int32_t(v));
      return true;
    case kolt::dtReal: {
      std::string t = Trim(text);
      // A comma is taken as the decimal point, so "1,5" parses as 1.5.
      for (char& c : t)
        if (c == ',') c = '.';
      if (t.empty()) return false;
      char* end = nullptr;
      const double d = std::strtod(t.c_str(), &end);
      // The whole text must be consumed, and the value must stay finite as a float. For example,
      // "1e39" overflows to infinity as a float and is refused.
      if (*end != '\0' || !std::isfinite(float(d))) return false;
      const float f = float(d);
      std::memcpy(&e.Value, &f, 4);
      return true;
    }
    // Any text is accepted for a string, after conversion from UTF-8 to code page 1251.
    case kolt::dtString: kolt::StrSet(e.Value, vante::Utf8ToCp1251(text)); return true;
    default: return false;
  }
}

}  // namespace forms
