// Length-prefixed strings on the kernel's streams. Texts are UTF-8 in memory and Windows-1251 on the
// stream; the limits count Windows-1251 bytes.
#pragma once

#include <string>
#include <string_view>

namespace kolt {

class TQVStream;

constexpr size_t kMaxStreamString = 16384;

// A word length, then the bytes. Above 16,384 bytes: assertion failure.
void WriteString(TQVStream& s, std::string_view utf8);
std::string ReadString(TQVStream& s);
void SkipString(TQVStream& s);
void WriteEmptyString(TQVStream& s);
// Bytes WriteString writes: length + 2; 65,535 for a text above the limit.
size_t StringSize(std::string_view utf8);
// The same for bytes already in Windows-1251 (field string values).
void WriteStringCp1251(TQVStream& s, std::string_view bytes);
std::string ReadStringCp1251(TQVStream& s);

// A byte length (the text cut to 255 bytes), then the bytes.
void WriteShortString(TQVStream& s, std::string_view utf8);
std::string ReadShortString(TQVStream& s);
size_t ShortStringSize(std::string_view utf8);

}  // namespace kolt
