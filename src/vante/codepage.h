// Conversion between UTF-8 (the program side) and the single-byte code pages of the system's files:
// Windows-1251 (ANSI) and 866 (OEM). A character a code page lacks becomes "?".
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

namespace vante {

enum class CodePage { Cp1251, Cp866 };

std::string ToUtf8(std::string_view bytes, CodePage cp);
std::string FromUtf8(std::string_view utf8, CodePage cp);
std::string Utf8ToCp1251(std::string_view utf8);
std::string Cp1251ToUtf8(std::string_view bytes);

// Converts single-byte text in place between two code pages.
void Recode(char* data, size_t size, CodePage from, CodePage to);

// UTF-8 helpers: the code point at i (advancing i; a malformed sequence gives U+FFFD), appending one,
// the number of code points, and a prefix of at most n code points that never cuts a sequence.
char32_t NextCodePoint(std::string_view s, size_t& i);
void AppendCodePoint(std::string& out, char32_t c);
size_t Utf8Length(std::string_view utf8);
std::string Utf8Prefix(std::string_view utf8, size_t codePoints);

}  // namespace vante
