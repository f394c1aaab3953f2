// Tags: change marks and the typed values.
#include <cfloat>
#include <cmath>
#include <mutex>

#include "common/datacache.h"
#include "vante/exceptions.h"
#include "vante/floattext.h"
#include "vante/textcase.h"

namespace common {

namespace {

// Program-wide: readers on different threads take slots of the same tags.
std::mutex& SlotLock() {
  static std::mutex lock;
  return lock;
}

// The names follow the order of TagVariant's alternatives, so index() picks the matching name;
// they appear only in the texts of conversion errors.
const char* VariantKindName(const TagVariant& v) {
  static const char* const names[] = {"Empty",    "Boolean", "Byte",   "Word",
                                      "Smallint", "Integer", "Single", "String"};
  return names[v.index()];
}

[[noreturn]] void CastError(const TagVariant& v, const char* to) {
  throw vante::EZul(std::string("Could not convert variant of type (") + VariantKindName(v) +
                    ") into type (" + to + ")");
}

// Strips leading and trailing bytes at or below a space, control characters included, so " 12\t"
// is parsed as "12".
std::string_view TrimBlanks(std::string_view s) {
  while (!s.empty() && static_cast<unsigned char>(s.front()) <= ' ') s.remove_prefix(1);
  while (!s.empty() && static_cast<unsigned char>(s.back()) <= ' ') s.remove_suffix(1);
  return s;
}

// A number for a numeric target. A true Boolean counts as -1, as variants have always done.
double NumberOf(const TagVariant& v, const char* to) {
  // The cases are TagVariant's alternative indexes: 0 is empty and gives 0, and the default case
  // is the string, which throws the cast error when it is not a number.
  switch (v.index()) {
    case 0: return 0;
    case 1: return std::get<bool>(v) ? -1 : 0;
    case 2: return std::get<uint8_t>(v);
    case 3: return std::get<uint16_t>(v);
    case 4: return std::get<int16_t>(v);
    case 5: return std::get<int32_t>(v);
    case 6: return std::get<float>(v);
    default: {
      double d = 0;
      if (!vante::TextToDouble(TrimBlanks(std::get<std::string>(v)), d)) CastError(v, to);
      return d;
    }
  }
}

template <class T>
T IntegerOf(const TagVariant& v, const char* to, double low, double high) {
  // Halves round to even, as variant conversions do.
  const double d = std::nearbyint(NumberOf(v, to));
  // The negated test also rejects NaN, because every comparison with it is false. For example,
  // 255.5 rounds to 256 and overflows a Byte, while 254.5 rounds to 254.
  if (!(d >= low && d <= high)) throw vante::ERangeError("Variant overflow");
  return static_cast<T>(d);
}

template <class T>
T FromVariant(const TagVariant& v);

template <>
uint8_t FromVariant<uint8_t>(const TagVariant& v) {
  return IntegerOf<uint8_t>(v, "Byte", 0, 255);
}
template <>
uint16_t FromVariant<uint16_t>(const TagVariant& v) {
  return IntegerOf<uint16_t>(v, "Word", 0, 65535);
}
template <>
int16_t FromVariant<int16_t>(const TagVariant& v) {
  return IntegerOf<int16_t>(v, "Smallint", -32768, 32767);
}
template <>
int32_t FromVariant<int32_t>(const TagVariant& v) {
  return IntegerOf<int32_t>(v, "Integer", -2147483648.0, 2147483647.0);
}
template <>
float FromVariant<float>(const TagVariant& v) {
  const double d = NumberOf(v, "Single");
  // Infinities and NaN pass to the float unchecked; only finite magnitudes beyond FLT_MAX
  // overflow.
  if (std::isfinite(d) && std::fabs(d) > FLT_MAX) throw vante::ERangeError("Variant overflow");
  return static_cast<float>(d);
}
template <>
bool FromVariant<bool>(const TagVariant& v) {
  // "true" and "false" in any case are tried first. Other text falls through to number parsing, so
  // "0" is false, "2" is true, and text that is not a number throws.
  if (const auto* s = std::get_if<std::string>(&v)) {
    const std::string_view t = TrimBlanks(*s);
    if (vante::SameText(t, "true")) return true;
    if (vante::SameText(t, "false")) return false;
  }
  return NumberOf(v, "Boolean") != 0;
}
template <>
std::string FromVariant<std::string>(const TagVariant& v) {
  switch (v.index()) {
    case 0: return std::string();
    case 1: return std::get<bool>(v) ? "True" : "False";
    case 2: return std::to_string(std::get<uint8_t>(v));
    case 3: return std::to_string(std::get<uint16_t>(v));
    case 4: return std::to_string(std::get<int16_t>(v));
    case 5: return std::to_string(std::get<int32_t>(v));
    case 6: return vante::FloatToText(std::get<float>(v));
    default: return std::get<std::string>(v);
  }
}

}  // namespace

// Unlisting the tag keeps its branch from holding a dangling pointer.
TCustomTag::~TCustomTag() {
  if (TBranchNode* parent = Parent()) parent->ForgetTag(this);
}

void TCustomTag::SetActive(bool active) {
  // Setting the same state returns early, leaving quality and marks untouched.
  if (active == active_) return;
  active_ = active;
  quality_ = active ? kQualityGood : kQualityBad;
  MarkChanged();
}

int TCustomTag::AllocChangeSlot() {
  // Taking a slot may move the mark arrays that the cache's writers are marking.
  ZUL_ASSERT_MSG(cache_ == nullptr || cache_->LockedByThisThread(),
                 "A change slot is taken without the data cache lock");
  std::lock_guard<std::mutex> g(SlotLock());
  // A new reader starts with its mark set, so its first poll sees the current value.
  return flags_.AllocSlot(true);
}

// Each mark operation takes the program-wide slot lock, because readers on other threads share
// these bit arrays.
bool TCustomTag::HasFlag(int slot) const {
  std::lock_guard<std::mutex> g(SlotLock());
  return flags_.Get(slot);
}

void TCustomTag::SetFlags(int slot, bool value) {
  std::lock_guard<std::mutex> g(SlotLock());
  flags_.Put(slot, value);
}

void TCustomTag::ClearChanged() {
  std::lock_guard<std::mutex> g(SlotLock());
  flags_.ClearAll();
}

void TCustomTag::MarkChanged() {
  std::lock_guard<std::mutex> g(SlotLock());
  flags_.SetAll();
}

bool TCustomTag::IsChanged() const {
  std::lock_guard<std::mutex> g(SlotLock());
  // Free slots are ignored, so a tag with no readers never counts as changed, even after
  // MarkChanged.
  return flags_.AnyUsedSet();
}

// Text comes from the string conversion: Booleans give "True" or "False", and singles are
// formatted by FloatToText.
std::string TOPCDATag::AsText() const { return FromVariant<std::string>(GetVariant()); }

template <class T, uint8_t Code>
void TOPCDAValueTag<T, Code>::SetValue(const T& value) {
  // Singles compare as numbers, texts byte for byte.
  if (value_ == value) return;
  value_ = value;
  MarkChanged();
}

template <class T, uint8_t Code>
void TOPCDAValueTag<T, Code>::SetVariant(const TagVariant& value) {
  // The conversion throws before SetValue is reached, so bad input leaves both the value and the
  // marks as they were.
  SetValue(FromVariant<T>(value));
}

// These match the extern declarations in the header, so the member definitions above are compiled
// only here.
template class TOPCDAValueTag<uint8_t, kTagByte>;
template class TOPCDAValueTag<bool, kTagBoolean>;
template class TOPCDAValueTag<uint16_t, kTagWord>;
template class TOPCDAValueTag<int16_t, kTagSmallInt>;
template class TOPCDAValueTag<int32_t, kTagInteger>;
template class TOPCDAValueTag<float, kTagSingle>;
template class TOPCDAValueTag<std::string, kTagString>;

}  // namespace common
