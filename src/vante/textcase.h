// The one case fold of the system: Latin and Cyrillic letters (Ё/ё included), as Windows-1251 folding
// does, with no locale. Every name comparison and every sort of names goes through it.
#pragma once

#include <string>
#include <string_view>

namespace vante {

char32_t FoldChar(char32_t c);                // to lower case
char32_t UpperChar(char32_t c);               // to upper case
std::string FoldCase(std::string_view utf8);  // lower case
std::string UpperCase(std::string_view utf8);

// <0, 0, >0; ignores case. Letters order as in the alphabet, Ё right after Е.
int CompareText(std::string_view a, std::string_view b);
bool SameText(std::string_view a, std::string_view b);

// The same fold over Windows-1251 bytes (A-Z, А-Я, Ё and the other Cyrillic capitals).
unsigned char FoldCp1251(unsigned char b);
unsigned char UpperCp1251(unsigned char b);
int CompareTextCp1251(std::string_view a, std::string_view b);

struct TextLess {
  bool operator()(std::string_view a, std::string_view b) const { return CompareText(a, b) < 0; }
};

}  // namespace vante
