/*
 * Builds TCellData values, formats them as text and parses text back by cell type. It also
 * compares two cells three ways, for both sorting and searching. Each factory fills only the field
 * its type uses, so operator== can compare every field. CompareCellValues puts nulls first and
 * orders incompatible types by their ordinal. Otherwise it applies per-type rules; in search mode
 * strings test for a prefix or a substring, and a pair without a second part matches any second
 * part.
 */
#include "ui/pel/cells.h"

#include <cmath>
#include <cstdio>
#include <cstring>

#include "vante/codepage.h"
#include "vante/datetime.h"
#include "vante/textcase.h"

namespace pel {

TCellData TCellData::Str(std::string s, TCellDataType t) {
  TCellData c;
  // An empty string becomes a null cell that still keeps its type.
  c.IsNull = s.empty();
  c.DataType = t;
  c.Text = std::move(s);
  return c;
}
TCellData TCellData::Int(uint32_t v, TCellDataType t) {
  TCellData c;
  c.IsNull = false;
  c.DataType = t;
  c.Value = v;
  return c;
}
// The signed value is kept as its bit pattern: Signed(-1) stores Value 0xFFFFFFFF, and SignedValue
// reads it back as -1.
TCellData TCellData::Signed(int32_t v) { return Int(static_cast<uint32_t>(v), cdtSignedInt); }
TCellData TCellData::Float(double v, TCellDataType t) {
  TCellData c;
  c.IsNull = false;
  c.DataType = t;
  c.FloatValue = v;
  return c;
}
TCellData TCellData::Pair(uint16_t first, uint16_t second) {
  // First in the low half and second in the high half: Pair(9, 7) gives 0x00070009, and the
  // default second part 0xFFFF means none.
  return Int(static_cast<uint32_t>(first) | (static_cast<uint32_t>(second) << 16), cdtIntPair);
}

bool operator==(const TCellData& a, const TCellData& b) {
  // Doubles are compared by their bits, so 0.0 and -0.0 differ while two identical NaN patterns
  // are equal.
  return a.IsNull == b.IsNull && a.DataType == b.DataType && a.Value == b.Value &&
         std::memcmp(&a.FloatValue, &b.FloatValue, sizeof(double)) == 0 && a.Text == b.Text;
}

TDateTime NowTime() { return vante::Now(); }

int PivotYear() { return vante::DecodeDateTime(NowTime()).year; }

std::string Fmt(std::string_view pattern, std::string_view arg) {
  std::string out(pattern);
  const size_t p = out.find("%s");
  // Only the first "%s" is replaced; a pattern without one comes back unchanged.
  if (p != std::string::npos) out.replace(p, 2, arg);
  return out;
}

std::string FormatDate(TDateTime v, std::string_view format) {
  return format.empty() ? vante::FixedFormat::Date(v) : vante::FormatPattern(v, format);
}

std::string FormatDateTime(TDateTime v, std::string_view format) {
  if (!format.empty()) return vante::FormatPattern(v, format);
  // A value with a zero whole part prints as a time only; for example 0.5 gives the time text, and
  // 1.5 gives date and time.
  if (std::trunc(v) != 0) return vante::FixedFormat::DateTime(v);
  return vante::FixedFormat::Time(v);
}

std::string UnsignedText(uint32_t v) { return std::to_string(v); }
std::string SignedText(int32_t v) { return std::to_string(v); }

std::string HexText(uint32_t v) {
  char b[16];
  // At least four digits with zero padding: 255 gives "$00FF", and 0x12345 gives "$12345".
  std::snprintf(b, sizeof b, "$%04X", v);
  return b;
}

std::string PairText(uint32_t v) {
  std::string s = std::to_string(v & 0xFFFF);
  const uint32_t second = v >> 16;
  if (second != 0xFFFF) {
    s += ".";
    // The second part is padded to two digits: (9, 7) prints "9.07", (9, 12) prints "9.12", and a
    // second of 0xFFFF prints just "9".
    if (second < 10) s += "0";
    s += std::to_string(second);
  }
  return s;
}

bool ParseInt32(std::string_view text, int32_t& out) {
  // Only spaces are trimmed here, not tabs or other control characters.
  size_t b = 0, e = text.size();
  while (b < e && text[b] == ' ') ++b;
  while (e > b && text[e - 1] == ' ') --e;
  text = text.substr(b, e - b);
  if (text.empty()) return false;
  size_t i = 0;
  bool neg = false;
  if (text[0] == '-' || text[0] == '+') {
    neg = text[0] == '-';
    i = 1;
  }
  if (i >= text.size()) return false;
  int64_t v = 0;
  for (; i < text.size(); ++i) {
    if (text[i] < '0' || text[i] > '9') return false;
    v = v * 10 + (text[i] - '0');
    // The cap of 2^31 lets "-2147483648" through and stops long digit strings before int64 could
    // overflow. "2147483648" passes this loop but fails the range check below.
    if (v > 2147483648LL) return false;
  }
  if (neg) v = -v;
  if (v > INT32_MAX || v < INT32_MIN) return false;
  out = static_cast<int32_t>(v);
  return true;
}

std::string Trimmed(std::string_view s) {
  size_t b = 0, e = s.size();
  while (b < e && static_cast<unsigned char>(s[b]) <= ' ') ++b;
  while (e > b && static_cast<unsigned char>(s[e - 1]) <= ' ') --e;
  return std::string(s.substr(b, e - b));
}

std::vector<std::string> SplitCommas(std::string_view s) {
  std::vector<std::string> parts;
  size_t b = 0;
  // Empty pieces are skipped: "a,,b," gives ["a", "b"], and "" gives nothing.
  while (b <= s.size()) {
    size_t e = s.find(',', b);
    if (e == std::string_view::npos) e = s.size();
    if (e > b) parts.emplace_back(s.substr(b, e - b));
    b = e + 1;
  }
  return parts;
}

size_t CharCount(std::string_view utf8) { return vante::Utf8Length(utf8); }
std::string CharPrefix(std::string_view utf8, size_t n) { return vante::Utf8Prefix(utf8, n); }

bool TypesCompatible(TCellDataType a, TCellDataType b) {
  auto integer = [](TCellDataType t) { return t == cdtInt || t == cdtSignedInt || t == cdtHex; };
  // The three integer types are interchangeable; enumerations match only their own type.
  return a == b || (integer(a) && integer(b));
}

namespace {

template <class T>
int Three(T a, T b) {
  // Needs only operator< on T.
  return a < b ? -1 : (b < a ? 1 : 0);
}

// Case-insensitive "B begins with A" / "B contains A"; the answer is 0 on a match.
int StringSearch(const std::string& a, const std::string& b, bool caseSensitive, bool substring) {
  const std::string fa = caseSensitive ? a : vante::FoldCase(a);
  const std::string fb = caseSensitive ? b : vante::FoldCase(b);
  if (substring) return fb.find(fa) != std::string::npos ? 0 : 1;
  // The prefix is cut by characters, not bytes, so Cyrillic text compares whole letters.
  const std::string prefix = CharPrefix(fb, CharCount(fa));
  if (prefix == fa) return 0;
  // A miss still returns a direction, so a caller can tell on which side B lies; substring mode
  // reports a miss only as 1.
  return caseSensitive ? (fa < prefix ? -1 : 1) : vante::CompareText(fa, prefix);
}

}  // namespace

int CompareCellValues(const TCellData& a, const TCellData& b, bool caseSensitive, bool searchMode) {
  // Nulls sort first, and two nulls are equal.
  if (a.IsNull) return b.IsNull ? 0 : -1;
  if (b.IsNull) return 1;
  if (!TypesCompatible(a.DataType, b.DataType))
    return static_cast<int>(a.DataType) - static_cast<int>(b.DataType);
  switch (a.DataType) {
    case cdtString:
    case cdtLongString:
      if (!searchMode) return vante::CompareText(a.Text, b.Text);
      return StringSearch(a.Text, b.Text, caseSensitive, a.DataType == cdtLongString);
    case cdtDate:
    case cdtDateTime:
    case cdtDouble: return Three(a.FloatValue, b.FloatValue);
    case cdtIntPair: {
      if (a.PairFirst() != b.PairFirst()) return Three(a.PairFirst(), b.PairFirst());
      const bool absent = a.PairSecond() == 0xFFFF || b.PairSecond() == 0xFFFF;
      if (searchMode && a.PairSecond() == 0xFFFF) return 0;
      const int r = Three(a.PairSecond(), b.PairSecond());
      // When sorting, a missing second part is flipped to sort first. Trace a = 9 (second 0xFFFF)
      // and b = 9.01: Three gives 1, which the flip turns into -1, so "9" precedes "9.01".
      return !searchMode && absent ? -r : r;
    }
    case cdtInt:
    case cdtSignedInt:
    case cdtHex:
    case cdtEnum:
    case cdtLongEnum:
      // Signed when either side is signed; a difference of the two would overflow.
      if (a.DataType == cdtSignedInt || b.DataType == cdtSignedInt)
        return Three(a.SignedValue(), b.SignedValue());
      return Three(a.Value, b.Value);
    // Reached for cdtOwner, whose cells only the owner's callbacks can compare.
    default: throw EGridError("cdtOwner cells cannot be compared");
  }
}

}  // namespace pel
