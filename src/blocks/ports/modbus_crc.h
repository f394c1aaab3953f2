// The ModBus RTU checksum: CRC-16 with the reflected polynomial 0xA001, start value 0xFFFF and no
// final inversion; a frame carries it low byte first. One function for the RTU port and the master.
#pragma once

#include <cstddef>
#include <cstdint>

namespace blocks {

uint16_t ModBusCrc16(const void* data, size_t len);
// Whether the last two of len bytes (len >= 3) are the checksum of the bytes before them.
bool ModBusFrameValid(const uint8_t* frame, size_t len);

}  // namespace blocks
