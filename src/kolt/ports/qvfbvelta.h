// The Velta port: packets between two programs on one machine through two shared memory mappings, one
// to read and one to write, each five slots of 1,500 bytes behind five 16-bit length words (0xFFFF: a
// free slot). The partner port uses the same number and the crossed Format ("RW" here, "WR" there),
// so each mapping has exactly one writer and one reader; no lock or event is involved.
//
// Mapping layout (shared by both programs byte for byte, length words little-endian):
//   0..9       length words of slots 0-4
//   10 + 1500k slot k
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>

#include "kolt/ports/qvfbport.h"

namespace kolt {

class TSharedMemoryStream;

constexpr uint16_t kVeltaPortSubType = 19;
constexpr int kVeltaSlots = 5;
constexpr uint16_t kVeltaSlotSize = 1500;
constexpr size_t kVeltaMappingSize = 10 + size_t(kVeltaSlots) * kVeltaSlotSize;  // 7,510
constexpr uint16_t kVeltaFreeSlot = 0xFFFF;

class TFBSharedMemPort : public TFBPort {
public:
  TFBSharedMemPort(uint8_t agr, uint16_t pos);
  ~TFBSharedMemPort() override;

  std::unique_ptr<TSharedMemoryStream> ReadStream;
  std::unique_ptr<TSharedMemoryStream> WriteStream;
  uint8_t ReadIndex = 0;
  uint8_t WriteIndex = 0;

  void Close() override;
  // Cut to 1,500 bytes; 0 when all five slots are taken (the packet is lost).
  uint16_t Write(const void* buf, uint16_t len) override;
  // One packet, cut to the capacity (the rest is lost); 0 when every slot is free.
  uint16_t Read(void* buf, uint16_t cap) override;
  void Open() override;

  // The mapping names (CP1251 bytes): a letter of Format followed by the decimal COMPort.
  std::string ReadMappingName() const;
  std::string WriteMappingName() const;
};

void RegisterVeltaPort();

}  // namespace kolt
