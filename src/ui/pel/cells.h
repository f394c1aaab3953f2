// Typed cell values of the owner-data grids, their texts and their comparison.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "vante/exceptions.h"

namespace pel {

using TDateTime = double;

// The ordinal is the stored and compared value.
enum TCellDataType : uint8_t {
  cdtOwner,
  cdtString,
  cdtLongString,
  cdtInt,
  cdtSignedInt,
  cdtEnum,
  cdtLongEnum,
  cdtDate,
  cdtDateTime,
  cdtIntPair,
  cdtDouble,
  cdtHex,
};
constexpr int kCellDataTypeCount = 12;

// One cell. A text cell owns its UTF-8 text; fields a type does not use stay zero, so that two cells of
// one type compare field by field.
struct TCellData {
  bool IsNull = true;
  TCellDataType DataType = cdtOwner;
  uint32_t Value = 0;     // unsigned, signed (as bits), enumeration index, or pair (low = first part)
  double FloatValue = 0;  // dates, date-times, doubles
  std::string Text;       // cdtString, cdtLongString

  static TCellData Null(TCellDataType t) {
    TCellData c;
    c.DataType = t;
    return c;
  }
  static TCellData Str(std::string s, TCellDataType t = cdtString);
  static TCellData Int(uint32_t v, TCellDataType t = cdtInt);
  static TCellData Signed(int32_t v);
  static TCellData Float(double v, TCellDataType t = cdtDouble);
  static TCellData Pair(uint16_t first, uint16_t second = 0xFFFF);

  int32_t SignedValue() const { return static_cast<int32_t>(Value); }
  uint16_t PairFirst() const { return static_cast<uint16_t>(Value & 0xFFFF); }
  uint16_t PairSecond() const { return static_cast<uint16_t>(Value >> 16); }
};

// Field by field; doubles by bit pattern.
bool operator==(const TCellData& a, const TCellData& b);

class EGridError : public vante::EZul {
public:
  using vante::EZul::EZul;
};

// The conversion errors of numbers and dates (the run time's own in the original).
class EConvertError : public vante::EZul {
public:
  using vante::EZul::EZul;
};

// "Today" and the year that two-digit years are completed around, from the kernel's wall clock (tests
// install a fixed one there).
TDateTime NowTime();
int PivotYear();

// printf-like "%s" substitution for the messages (the argument is inserted as it is).
std::string Fmt(std::string_view pattern, std::string_view arg);

// Texts and parsing by type, without a column (no enumeration texts, no owner events).
std::string FormatDate(TDateTime v, std::string_view format);  // format empty = dd.mm.yyyy
std::string FormatDateTime(TDateTime v, std::string_view format);
std::string UnsignedText(uint32_t v);
std::string SignedText(int32_t v);
std::string HexText(uint32_t v);   // "$" and at least four upper-case digits
std::string PairText(uint32_t v);  // 9.07
// Strict 32-bit decimal: optional sign, digits, blanks around allowed. False on anything else.
bool ParseInt32(std::string_view text, int32_t& out);

// The text without control characters and blanks at its edges.
std::string Trimmed(std::string_view s);
// The non-empty parts between commas.
std::vector<std::string> SplitCommas(std::string_view s);

// Character counts and prefixes: a character is one CP1251 byte, i.e. one UTF-8 code point.
size_t CharCount(std::string_view utf8);
std::string CharPrefix(std::string_view utf8, size_t n);

// Three-way comparison of two cells (the column's rules without the owner types). SearchMode: A is the
// searched value or a range bound, B the object's cell.
int CompareCellValues(const TCellData& a, const TCellData& b, bool caseSensitive, bool searchMode);
bool TypesCompatible(TCellDataType a, TCellDataType b);

}  // namespace pel
