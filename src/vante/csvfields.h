// Separated text fields (CSV and TSV): the separator kinds, their detection in a text and the field
// reader.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

#include "vante/datetime.h"  // kDecimalSeparator

namespace vante {

// Kinds: 0 "<System>", 1 "<Tab>", 2 "<;>", 3 "<,>". The system's list separator is "," and its
// decimal separator ".".
extern const char* const kCsvSeparatorNames[4];
constexpr char kListSeparator = ',';

// The separator of a kind and the decimal separator that goes with it; another kind is a range error.
char GetCsvSeparator(int kind, char& decimalSeparator);
// The kind a text's content suggests.
int DetectCsvSeparator(bool preferExplicit, std::string_view text);
// pos is 1-based and points at the field's first character; it moves past the separator.
void ExtractCsvField(std::string_view line, size_t& pos, std::string_view separators, std::string& field,
                     char quote = '"');

}  // namespace vante
