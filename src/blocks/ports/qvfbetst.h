// TFBEchoTest, the echo test of a line: sends packets of random length, each filled with one random
// byte value, to a port whose far end echoes them (TFBEcho), checks every byte that comes back and
// counts good packets, scans and errors, reported every 30 seconds. UsePkt packets are in flight at
// once; after an error the test drains the line for 5 seconds before it starts again.
#pragma once

#include <cstdint>
#include <vector>

#include "blocks/ports/ring_buffer.h"
#include "kolt/block/fb.h"
#include "kolt/time/qvtimer.h"

namespace kolt {
class TFBPort;
}

namespace blocks {

constexpr uint16_t kEchoTestSub = 8;  // category 14
// Four bytes per packet in flight must fit a 16-bit ring: more are used as this many.
constexpr uint16_t kMaxEchoTestPackets = 16382;

class TFBEchoTest : public kolt::TFB {
public:
  TFBEchoTest(uint8_t agr, uint16_t pos);

  int32_t Count = 0;         // 1: good packets
  int32_t Count30sec = 0;    // 2
  uint16_t Loops = 0;        // 3: scans
  uint16_t Loops30sec = 0;   // 4
  uint16_t Errors = 0;       // 5
  uint16_t Errors30sec = 0;  // 6
  uint16_t UsePkt = 1;       // 7: packets in flight
  uint16_t BufSize = 80;     // 8: the longest packet plus one
  int32_t ErrorsAll = 0;     // 9

  void* FieldByIndex(int i) override;
  kolt::TFieldInfoFull* FieldInfoByIndex(int i) override;
  void InitRefsPtr(kolt::TDevice* dev) override;
  int RefCount() override { return 1; }
  kolt::TRefInfo* RefInfoByIndex(int r) override;
  void Initialize() override;
  void Serve() override;

  int Outstanding() const { return expect_.Count() / 4; }
  bool Synchronised() const { return synced_; }

private:
  void Drain();
  void Desync();
  void SendPackets();
  void CheckReplies();

  kolt::TFBPort* port_ = nullptr;
  std::vector<uint8_t> data_;
  TRingBuffer expect_;     // per packet: length word, fill-value word
  uint16_t headLeft_ = 0;  // bytes still due of the oldest packet
  bool first_ = true;
  bool synced_ = false;
  kolt::TTickTimer period_ = 0;
  kolt::TTickTimer progress_ = 0;
};

}  // namespace blocks
