#include "kolt/files/crc32.h"

#include <array>

namespace kolt {

namespace {

constexpr std::array<uint32_t, 256> MakeTable() {
  std::array<uint32_t, 256> t{};
  for (uint32_t i = 0; i < 256; ++i) {
    uint32_t c = i;
    for (int k = 0; k < 8; ++k) c = (c & 1) ? (0xEDB88320u ^ (c >> 1)) : (c >> 1);
    t[i] = c;
  }
  return t;
}

constexpr std::array<uint32_t, 256> kTable = MakeTable();

}  // namespace

uint32_t Crc32Step(uint8_t b, uint32_t crc) { return kTable[(crc ^ b) & 0xFF] ^ (crc >> 8); }

uint32_t Crc32(const void* buf, size_t len) {
  const auto* p = static_cast<const uint8_t*>(buf);
  uint32_t crc = 0xFFFFFFFFu;
  for (size_t i = 0; i < len; ++i) crc = kTable[(crc ^ p[i]) & 0xFF] ^ (crc >> 8);
  return crc;
}

uint32_t Crc32Continue(uint32_t crc, const void* buf, size_t len) {
  const auto* p = static_cast<const uint8_t*>(buf);
  for (size_t i = 0; i < len; ++i) crc = kTable[(crc ^ p[i]) & 0xFF] ^ (crc >> 8);
  return crc;
}

uint32_t Crc32Str(const char* text) {
  uint32_t crc = 0xFFFFFFFFu;
  if (text == nullptr) return crc;
  for (const char* p = text; *p; ++p) crc = Crc32Step(static_cast<uint8_t>(*p), crc);
  return crc;
}

}  // namespace kolt
