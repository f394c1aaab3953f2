/*
 * Computes the ModBus RTU CRC one byte at a time from a 256-entry table built at compile time, and
 * checks frames whose last two bytes hold that CRC, low byte first.
 */
#include "blocks/ports/modbus_crc.h"

#include <array>

namespace blocks {

namespace {

// Each entry is the CRC state after pushing index i through eight bit steps, so the loop below
// needs one lookup per data byte.
constexpr std::array<uint16_t, 256> MakeTable() {
  std::array<uint16_t, 256> t{};
  for (uint32_t i = 0; i < 256; ++i) {
    uint32_t c = i;
    for (int k = 0; k < 8; ++k) c = (c & 1) ? (0xA001u ^ (c >> 1)) : (c >> 1);
    t[i] = uint16_t(c);
  }
  return t;
}

constexpr std::array<uint16_t, 256> kTable = MakeTable();

}  // namespace

uint16_t ModBusCrc16(const void* data, size_t len) {
  const auto* p = static_cast<const uint8_t*>(data);
  uint16_t crc = 0xFFFF;
  // Only the low byte of crc meets the data byte; the table value is folded into the remaining
  // high byte shifted down.
  for (size_t i = 0; i < len; ++i) crc = uint16_t(kTable[(crc ^ p[i]) & 0xFF] ^ (crc >> 8));
  return crc;
}

bool ModBusFrameValid(const uint8_t* frame, size_t len) {
  // Fewer than three bytes cannot hold one data byte plus the two checksum bytes.
  if (len < 3) return false;
  const uint16_t crc = ModBusCrc16(frame, len - 2);
  return frame[len - 2] == uint8_t(crc) && frame[len - 1] == uint8_t(crc >> 8);
}

}  // namespace blocks
