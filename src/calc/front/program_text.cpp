/*
 * Converts calculator texts between Windows-1251 and UTF-8, and classifies and compares their
 * bytes as the compiler's identifiers do.
 */
#include "calc/front/program_text.h"

#include "vante/codepage.h"
#include "vante/textcase.h"

namespace calc {

CalcText CalcText::FromUtf8(std::string_view utf8) { return CalcText(vante::Utf8ToCp1251(utf8)); }

std::string CalcText::ToUtf8() const { return vante::Cp1251ToUtf8(bytes_); }

bool IsIdentChar(unsigned char c) {
  // Every byte from 0xC0 up counts, so all Cyrillic letters of the code page qualify, and '.'
  // keeps dotted names one word.
  return c == '.' || (c >= '0' && c <= '9') || (c >= 'A' && c <= 'Z') || c == '_' || (c >= 'a' && c <= 'z') ||
         c >= 0xC0;
}

bool SameName(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (size_t i = 0; i < a.size(); ++i)
    if (vante::FoldCp1251(static_cast<unsigned char>(a[i])) !=
        vante::FoldCp1251(static_cast<unsigned char>(b[i])))
      return false;
  return true;
}

std::string Utf8Fragment(std::string_view cp1251, size_t maxBytes) {
  return vante::Cp1251ToUtf8(cp1251.substr(0, maxBytes));
}

}  // namespace calc
