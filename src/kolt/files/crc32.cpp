#include "kolt/files/crc32.h"

#include <array>

namespace kolt {

namespace {

// Slice-by-8: table k gives the CRC of a byte followed by k zero bytes, so eight bytes fold into one
// step of eight look-ups. Table 0 is the classic byte-wise table.
using Tables = std::array<std::array<uint32_t, 256>, 8>;

constexpr Tables MakeTables() {
  Tables t{};
  for (uint32_t i = 0; i < 256; ++i) {
    uint32_t c = i;
    for (int k = 0; k < 8; ++k) c = (c & 1) ? (0xEDB88320u ^ (c >> 1)) : (c >> 1);
    t[0][i] = c;
  }
  for (size_t k = 1; k < 8; ++k)
    for (size_t i = 0; i < 256; ++i) t[k][i] = (t[k - 1][i] >> 8) ^ t[0][t[k - 1][i] & 0xFF];
  return t;
}

constexpr Tables kTables = MakeTables();
constexpr const std::array<uint32_t, 256>& kTable = kTables[0];

// Little-endian whatever the host; compilers make this one load on x86.
inline uint32_t Load32(const uint8_t* p) {
  return uint32_t(p[0]) | uint32_t(p[1]) << 8 | uint32_t(p[2]) << 16 | uint32_t(p[3]) << 24;
}

}  // namespace

uint32_t Crc32Step(uint8_t b, uint32_t crc) { return kTable[(crc ^ b) & 0xFF] ^ (crc >> 8); }

uint32_t Crc32(const void* buf, size_t len) { return Crc32Continue(0xFFFFFFFFu, buf, len); }

uint32_t Crc32Continue(uint32_t crc, const void* buf, size_t len) {
  const auto* p = static_cast<const uint8_t*>(buf);
  for (; len >= 8; len -= 8, p += 8) {
    const uint32_t one = Load32(p) ^ crc;
    const uint32_t two = Load32(p + 4);
    crc = kTables[7][one & 0xFF] ^ kTables[6][(one >> 8) & 0xFF] ^ kTables[5][(one >> 16) & 0xFF] ^
          kTables[4][one >> 24] ^ kTables[3][two & 0xFF] ^ kTables[2][(two >> 8) & 0xFF] ^
          kTables[1][(two >> 16) & 0xFF] ^ kTables[0][two >> 24];
  }
  for (; len > 0; --len, ++p) crc = kTable[(crc ^ *p) & 0xFF] ^ (crc >> 8);
  return crc;
}

uint32_t Crc32Str(const char* text) {
  uint32_t crc = 0xFFFFFFFFu;
  if (text == nullptr) return crc;
  for (const char* p = text; *p; ++p) crc = Crc32Step(static_cast<uint8_t>(*p), crc);
  return crc;
}

}  // namespace kolt
