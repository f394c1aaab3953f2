// Control characters, common prefixes and string lists in INI sections (the separated-field reader
// is vante/csvfields.h).
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace vante {
class IniStore;
}

namespace pel {

void ControlCharsToBlanks(std::string& s);
int CommonPrefixLength(std::string_view a, std::string_view b);

// An INI "...Count" comes from a file: never below 0 nor above the number of keys of the section.
int CappedIniCount(vante::IniStore& ini, const std::string& section, const std::string& key);
void ReadStringsFromIni(vante::IniStore& ini, const std::string& section, const std::string& name,
                        std::vector<std::string>& strings);
void WriteStringsToIni(vante::IniStore& ini, const std::string& section, const std::string& name,
                       const std::vector<std::string>* strings);

}  // namespace pel
