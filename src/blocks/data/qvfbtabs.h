// The table row (18.2): a data container whose fields each carry a column description (a column name,
// a unit and a colour), by which a table aggregate lays such rows out as the lines of an operator
// table. An outdated type, kept so that old projects load. At most 50 fields.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "calc/blocks/data_container.h"

namespace blocks {

constexpr uint16_t kTabStrSub = 2;  // 18.2
constexpr int kMaxTabStrFields = 50;
constexpr int kMaxColumnText = 10;  // characters of a column name or unit
constexpr int32_t kColorWhite = 0xFFFFFF;

// A colour as the exports and the form show it: its name ("clWhite") or a signed decimal number.
std::string ColorText(int32_t color);
// The reverse; false when the text is neither a known name nor a number.
bool ColorFromText(std::string_view text, int32_t& color);

class TFBTabStr : public calc::TFBData {
public:
  struct TColumn {
    uint8_t Number = 0;  // the field's number
    std::string Name;    // UTF-8, at most 10 characters
    std::string Unit;    // UTF-8, at most 10 characters
    int32_t Color = kColorWhite;
  };

  TFBTabStr(uint8_t agr, uint16_t pos);

  std::vector<TColumn> Columns;  // one per field, in field order

  int MaxFields() const override { return kMaxTabStrFields; }
  void FieldCountChanged(int n) override;
  int FieldExtraSize(int i) override;
  void WriteFieldExtra(kolt::TQVStream& s, int i) override;
  void ReadFieldExtra(kolt::TQVStream& s, int i) override;
  void InsertField(int n) override;
  void DeleteField(int n) override;
  void ExportText(int n, std::string& text) override;
  // The field count and the column records, for the table aggregate's layout.
  void GetMemberKind(uint8_t& kind, void*& p) override;

  // What the field editor does beside the container's own steps: a new field's column gets the
  // default texts and white; an exchange of two fields exchanges their columns.
  void ExchangeColumns(int a, int b);
  void SetColumnName(int i, std::string_view utf8);
  void SetColumnUnit(int i, std::string_view utf8);

private:
  void DefaultColumn(int i);
};

}  // namespace blocks
