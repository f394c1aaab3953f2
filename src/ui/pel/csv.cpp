/*
 * Helpers for the pel grid code: they blank control bytes, measure how far two strings agree, and
 * read and write numbered string lists in an INI section. The list readers cap the stored count
 * through CappedIniCount.
 */
#include "ui/pel/csv.h"

#include <algorithm>

#include "vante/inistore.h"

namespace pel {

// The byte is cast to unsigned first. With a signed char, UTF-8 bytes of 128 and up would be
// negative and so below 32, and would be blanked. Tab and newline are below 32 and become spaces.
void ControlCharsToBlanks(std::string& s) {
  for (char& c : s)
    if (static_cast<unsigned char>(c) < 32) c = ' ';
}

// On a mismatch this returns the index of the first differing byte: "abc" and "abd" give 2. If
// either side is empty it returns 0.
int CommonPrefixLength(std::string_view a, std::string_view b) {
  const size_t n = std::min(a.size(), b.size());
  if (n == 0) return 0;
  for (size_t i = 0; i < n; ++i)
    if (a[i] != b[i]) return static_cast<int>(i);
  return static_cast<int>(n) - 1;
}

// Example: a stored Count of 50 in a section with 3 keys gives 3, and a stored -1 gives 0.
int CappedIniCount(vante::IniStore& ini, const std::string& section, const std::string& key) {
  const int n = ini.ReadInteger(section, key, 0);
  const int keys = static_cast<int>(ini.ReadKeys(section).size());
  return std::clamp(n, 0, keys);
}

// Values that read back empty are skipped, so the list can be shorter than the stored count.
void ReadStringsFromIni(vante::IniStore& ini, const std::string& section, const std::string& name,
                        std::vector<std::string>& strings) {
  strings.clear();
  const int n = CappedIniCount(ini, section, name + "Count");
  for (int i = 0; i < n; ++i) {
    std::string s = ini.ReadString(section, name + std::to_string(i), "");
    if (!s.empty()) strings.push_back(std::move(s));
  }
}

// A null list writes a count of 0 and no values. Only keys 0..n-1 are written, and readers go by
// the count.
void WriteStringsToIni(vante::IniStore& ini, const std::string& section, const std::string& name,
                       const std::vector<std::string>* strings) {
  const int n = strings ? static_cast<int>(strings->size()) : 0;
  ini.WriteInteger(section, name + "Count", n);
  for (int i = 0; i < n; ++i) ini.WriteString(section, name + std::to_string(i), (*strings)[i]);
}

}  // namespace pel
