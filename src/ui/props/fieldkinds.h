// The field-kind table: which flag bits each access kind's flag word sets, as rows of bits and columns
// of kinds 1-23, and the height of its header row of vertical captions.
#pragma once

namespace props {

constexpr int kFieldKindRows = 24;     // flag bits 0-23
constexpr int kFieldKindColumns = 23;  // kinds 1-23 (kind 0 has no column)

// Bit `bit` of kind `kind`'s flag word: 1 "Да", 0 empty; 0 for a row of 32 or more.
int FieldKindCell(int bit, int kind);
// room for seven lines of a vertical caption: round(row height × 7 / lines per row).
int FieldKindHeaderHeight(int defaultRowHeight, double defaultRowLines);

}  // namespace props
