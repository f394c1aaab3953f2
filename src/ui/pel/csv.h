// Separated text fields (CSV and TSV), control characters, common prefixes and string lists in INI
// sections.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace vante {
class IniStore;
}

namespace pel {

// Kinds: 0 "<System>", 1 "<Tab>", 2 "<;>", 3 "<,>". The system's list separator is "," and its
// decimal separator ".".
extern const char* const kCsvSeparatorNames[4];
constexpr char kListSeparator = ',';
constexpr char kDecimalSeparator = '.';

char GetCsvSeparator(int kind, char& decimalSeparator);
int DetectCsvSeparator(bool preferExplicit, std::string_view text);
// pos is 1-based and points at the field's first character; it moves past the separator.
void ExtractCsvField(std::string_view line, size_t& pos, std::string_view separators, std::string& field,
                     char quote = '"');
void ControlCharsToBlanks(std::string& s);
int CommonPrefixLength(std::string_view a, std::string_view b);

// An INI "...Count" comes from a file: never below 0 nor above the number of keys of the section.
int CappedIniCount(vante::IniStore& ini, const std::string& section, const std::string& key);
void ReadStringsFromIni(vante::IniStore& ini, const std::string& section, const std::string& name,
                        std::vector<std::string>& strings);
void WriteStringsToIni(vante::IniStore& ini, const std::string& section, const std::string& name,
                       const std::vector<std::string>* strings);

}  // namespace pel
