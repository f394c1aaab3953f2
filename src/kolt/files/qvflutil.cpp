/*
 * Writes and reads length-prefixed strings on a TQVStream, converting UTF-8 text to Windows-1251
 * bytes on the way out and back on the way in. Long strings carry a 16-bit length capped at
 * kMaxStreamString; writing, reading or skipping past that cap is an assertion failure raised
 * through TooLong. Short strings carry a one-byte length and are cut to 255 bytes instead. The
 * size functions return exactly the byte count the matching writer produces.
 */
#include "kolt/files/qvflutil.h"

#include <cstdio>

#include "kolt/files/qvfile.h"
#include "vante/codepage.h"
#include "vante/exceptions.h"

namespace kolt {

namespace {
// Formats the limit and the offending length into a 160-byte buffer, which snprintf truncates if
// needed, and reports it through AssertFailed.
[[noreturn]] void TooLong(const char* what, size_t len) {
  char buf[160];
  std::snprintf(buf, sizeof buf, "Превышен максимальный размер строки (%d) при %s. Len=%d",
                int(kMaxStreamString), what, int(len));
  vante::AssertFailed(buf, __FILE__, __LINE__);
}
}  // namespace

void WriteStringCp1251(TQVStream& s, std::string_view bytes) {
  // The check comes before the cast, so the 16-bit length prefix written next always holds the
  // true length.
  if (bytes.size() > kMaxStreamString) TooLong("записи", bytes.size());
  s.WriteWord(uint16_t(bytes.size()));
  if (!bytes.empty()) s.Write(bytes.data(), uint16_t(bytes.size()));
}

std::string ReadStringCp1251(TQVStream& s) {
  const uint16_t len = s.ReadWordValue();
  // A damaged prefix up to 65,535 is refused here, before the string is allocated or the bytes are
  // read.
  if (len > kMaxStreamString) TooLong("чтении", len);
  // A prefix of 3 gives a 3-byte string filled by Read; a prefix of 0 returns an empty string
  // without calling Read.
  std::string out(len, '\0');
  if (len) s.Read(out.data(), len);
  return out;
}

void WriteString(TQVStream& s, std::string_view utf8) { WriteStringCp1251(s, vante::Utf8ToCp1251(utf8)); }

std::string ReadString(TQVStream& s) { return vante::Cp1251ToUtf8(ReadStringCp1251(s)); }

void SkipString(TQVStream& s) {
  const uint16_t len = s.ReadWordValue();
  if (len > kMaxStreamString) TooLong("пропуске", len);
  s.Skip(len);
}

void WriteEmptyString(TQVStream& s) { s.WriteWord(0); }

size_t StringSize(std::string_view utf8) {
  const size_t n = vante::Utf8ToCp1251(utf8).size();
  // For "abc" this is 3 bytes plus the 2-byte prefix, giving 5; 65535 marks a text that
  // WriteString would refuse.
  return n > kMaxStreamString ? 65535 : n + 2;
}

void WriteShortString(TQVStream& s, std::string_view utf8) {
  std::string b = vante::Utf8ToCp1251(utf8);
  // The cut counts converted Windows-1251 bytes, not UTF-8 bytes.
  if (b.size() > 255) b.resize(255);
  s.WriteByte(uint8_t(b.size()));
  if (!b.empty()) s.Write(b.data(), uint16_t(b.size()));
}

std::string ReadShortString(TQVStream& s) {
  // A one-byte length cannot exceed 255, so no limit check is needed.
  const uint8_t len = s.ReadByteValue();
  std::string b(len, '\0');
  if (len) s.Read(b.data(), len);
  return vante::Cp1251ToUtf8(b);
}

size_t ShortStringSize(std::string_view utf8) {
  return std::min<size_t>(vante::Utf8ToCp1251(utf8).size(), 255) + 1;
}

}  // namespace kolt
