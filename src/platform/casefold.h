// The case rule for names: Latin and Cyrillic letters (Ё/ё included) fold to lower case, with no
// locale, and ё sorts right after е. The registry's keys use it here; everything else reaches it
// through the base library's text comparisons, so that there is one rule in the whole system.
#pragma once

#include <string_view>

namespace platform {

char32_t FoldLetter(char32_t c);
// <0, 0, >0 over UTF-8 texts, ignoring case. A byte that is no part of a valid sequence stands for
// itself, apart from every character.
int CompareFolded(std::string_view a, std::string_view b);

}  // namespace platform
