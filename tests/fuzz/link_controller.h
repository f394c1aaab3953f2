// The fixture controller both link harnesses build in code: controller K1 of a given CRC with one
// aggregate A1, blocks added at its next positions, and two cross ports that name each other.
#pragma once

#include <cstdint>
#include <utility>
#include <vector>

#include "kolt/project/qvproject.h"

namespace kolt {
class TAgr;
class TDevice;
class TFB;
struct TFbClassRec;
}  // namespace kolt

namespace blocks {
class TCrossPort;
}

namespace link_fuzz {

// Once per process: the manual tick source, the kernel's and the port blocks' types, and the
// harness's own block class.
void RegisterTypes(kolt::TFbClassRec& own);

struct Controller {
  kolt::TProject prj;
  kolt::ProjectScope scope{&prj};
  kolt::TDevice* dev = nullptr;
  kolt::TAgr* agr = nullptr;

  explicit Controller(int32_t crc);
  ~Controller();
  Controller(const Controller&) = delete;
  Controller& operator=(const Controller&) = delete;

  static uint32_t Ref(const kolt::TFB* fb);
  // A block of the type at the aggregate's next position, named "B<position>".
  kolt::TFB* Add(uint16_t base, uint16_t sub);
  // Two cross ports at the next positions, each naming the other as its partner.
  std::pair<blocks::TCrossPort*, blocks::TCrossPort*> AddCrossPorts();
};

// Appends a chunk to an input: a little-endian 16-bit word (the length, with `flags` in the bits above
// it) and the bytes.
void AddChunk(std::vector<uint8_t>& input, const std::vector<uint8_t>& chunk, uint16_t flags = 0);

}  // namespace link_fuzz
