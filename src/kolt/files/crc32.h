// CRC-32 of the kernel: the reflected table form (polynomial 0xEDB88320, initial value 0xFFFFFFFF)
// without the final inversion, so a value is the complement of the common CRC-32 of the same bytes.
// Project, settings and checksum streams store this variant; it must not change.
#pragma once

#include <cstddef>
#include <cstdint>

namespace kolt {

uint32_t Crc32(const void* buf, size_t len);
// Over the bytes of a zero-terminated text, without the terminator.
uint32_t Crc32Str(const char* text);
// One step: table[(crc ^ b) & 0xFF] ^ (crc >> 8).
uint32_t Crc32Step(uint8_t b, uint32_t crc);
// Continues a CRC over further bytes: Crc32Continue(Crc32(a), b) is the CRC of a followed by b.
uint32_t Crc32Continue(uint32_t crc, const void* buf, size_t len);

}  // namespace kolt
