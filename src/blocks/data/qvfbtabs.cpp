/*
 * Keeps one column record (number, name, unit, colour) per field of a table row and moves the
 * records with the field list. Resizing, inserting and exchanging fields shift and renumber the
 * records, so that Number matches the field's position. Column texts are cut to ten CP1251 bytes
 * wherever they enter: in the setters, the defaults and on loading. Each record is stored after
 * its field as name, unit and a four-byte colour, and exported as one text line per field. Colours
 * are written as a table name or a decimal number.
 */
#include "blocks/data/qvfbtabs.h"

#include <charconv>
#include <utility>

#include "kolt/base/qvbputil.h"
#include "kolt/files/qvfile.h"
#include "kolt/files/qvflutil.h"
#include "vante/codepage.h"
#include "vante/exceptions.h"

namespace blocks {

namespace {

struct TNamedColor {
  const char* Name;
  int32_t Value;
};
constexpr TNamedColor kColors[] = {
    {"clBlack", 0x000000},  {"clMaroon", 0x000080},  {"clGreen", 0x008000}, {"clOlive", 0x008080},
    {"clNavy", 0x800000},   {"clPurple", 0x800080},  {"clTeal", 0x808000},  {"clGray", 0x808080},
    {"clSilver", 0xC0C0C0}, {"clRed", 0x0000FF},     {"clLime", 0x00FF00},  {"clYellow", 0x00FFFF},
    {"clBlue", 0xFF0000},   {"clFuchsia", 0xFF00FF}, {"clAqua", 0xFFFF00},  {"clWhite", 0xFFFFFF},
};

// At most 10 characters: the texts are kept in 10 CP1251 bytes.
std::string CutColumnText(std::string_view utf8) {
  // The cut is made on the CP1251 form, so one Cyrillic letter counts as one byte: "Колонка12" is
  // 9 bytes and stays whole, while a longer text loses everything after the tenth byte.
  return vante::Cp1251ToUtf8(vante::Utf8ToCp1251(utf8).substr(0, kMaxColumnText));
}

}  // namespace

std::string ColorText(int32_t color) {
  for (const TNamedColor& c : kColors)
    if (c.Value == color) return c.Name;
  // A colour not in the table, for example -1, comes back as "-1".
  return std::to_string(color);
}

bool ColorFromText(std::string_view text, int32_t& color) {
  for (const TNamedColor& c : kColors)
    if (text == c.Name) {
      color = c.Value;
      return true;
    }
  int32_t v = 0;
  const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), v);
  // The whole text must be one decimal integer that fits int32_t. "12a", "+5" or an empty text
  // give false and leave color unchanged.
  if (ec != std::errc() || end != text.data() + text.size() || text.empty()) return false;
  color = v;
  return true;
}

TFBTabStr::TFBTabStr(uint8_t agr, uint16_t pos) : TFBData(agr, pos) { SubType = kTabStrSub; }

void TFBTabStr::DefaultColumn(int i) {
  TColumn& c = Columns[size_t(i - 1)];
  c.Number = uint8_t(i);
  c.Name = CutColumnText("Колонка" + std::to_string(i));
  c.Unit = CutColumnText("Ед.Изм." + std::to_string(i));
  c.Color = kColorWhite;
}

void TFBTabStr::FieldCountChanged(int n) {
  ZUL_ASSERT(n >= 0 && n <= kMaxTabStrFields);
  const size_t old = Columns.size();
  Columns.resize(size_t(n));
  for (size_t k = old; k < Columns.size(); ++k) DefaultColumn(int(k + 1));
  // Renumbering every record afterwards keeps Number equal to the position whether the count
  // shrank or grew.
  for (size_t k = 0; k < Columns.size(); ++k) Columns[k].Number = uint8_t(k + 1);
}

void TFBTabStr::InsertField(int n) {
  TFBData::InsertField(n);
  // The records from n move up with their fields; the new field's record gets the defaults.
  for (int i = OwnFieldCount; i > n; --i) Columns[size_t(i - 1)] = std::move(Columns[size_t(i - 2)]);
  for (int i = n + 1; i <= OwnFieldCount; ++i) Columns[size_t(i - 1)].Number = uint8_t(i);
  DefaultColumn(n);
}

void TFBTabStr::DeleteField(int n) {
  TFBData::DeleteField(n);
  for (int i = n; i < OwnFieldCount; ++i) {
    Columns[size_t(i - 1)] = std::move(Columns[size_t(i)]);
    Columns[size_t(i - 1)].Number = uint8_t(i);
  }
}

void TFBTabStr::ExchangeColumns(int a, int b) {
  ZUL_ASSERT(a >= 1 && a <= OwnFieldCount && b >= 1 && b <= OwnFieldCount);
  // std::swap moves the Number fields too, so both are reset to their new positions.
  std::swap(Columns[size_t(a - 1)], Columns[size_t(b - 1)]);
  Columns[size_t(a - 1)].Number = uint8_t(a);
  Columns[size_t(b - 1)].Number = uint8_t(b);
}

void TFBTabStr::SetColumnName(int i, std::string_view utf8) {
  ZUL_ASSERT(i >= 1 && i <= OwnFieldCount);
  Columns[size_t(i - 1)].Name = CutColumnText(utf8);
}

void TFBTabStr::SetColumnUnit(int i, std::string_view utf8) {
  ZUL_ASSERT(i >= 1 && i <= OwnFieldCount);
  Columns[size_t(i - 1)].Unit = CutColumnText(utf8);
}

int TFBTabStr::FieldExtraSize(int i) {
  const TColumn& c = Columns.at(size_t(i - 1));
  // The 4 bytes are the colour dword that WriteFieldExtra writes after the two strings; this size
  // must match what it writes.
  return int(kolt::StringSize(c.Name) + kolt::StringSize(c.Unit) + 4);
}

void TFBTabStr::WriteFieldExtra(kolt::TQVStream& s, int i) {
  const TColumn& c = Columns.at(size_t(i - 1));
  kolt::WriteString(s, c.Name);
  kolt::WriteString(s, c.Unit);
  s.WriteDword(uint32_t(c.Color));
}

void TFBTabStr::ReadFieldExtra(kolt::TQVStream& s, int i) {
  TColumn& c = Columns.at(size_t(i - 1));
  c.Number = uint8_t(i);
  // Texts are cut again on reading, so a stored text longer than ten bytes loads shortened.
  c.Name = CutColumnText(kolt::ReadString(s));
  c.Unit = CutColumnText(kolt::ReadString(s));
  c.Color = int32_t(s.ReadDword());
}

void TFBTabStr::ExportText(int, std::string& text) {
  text.clear();
  for (int i = 1; i <= OwnFieldCount; ++i) {
    const TColumn& c = Columns[size_t(i - 1)];
    text = kolt::JoinLines(text, ExportLine(i) + " ClmnName=" + calc::Quoted(c.Name) +
                                     " ClmnUnit=" + calc::Quoted(c.Unit) + " Color=" + ColorText(c.Color));
  }
}

void TFBTabStr::GetMemberKind(uint8_t& kind, void*& p) {
  kind = OwnFieldCount;
  // The pointer stays valid only until Columns is resized.
  p = Columns.data();
}

}  // namespace blocks
