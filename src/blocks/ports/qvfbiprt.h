// TImitPort, the imitation port: its traffic travels as the texts of two string fields, so that an
// imitating project (through the controller simulation) or program can play the device. The
// imitating side writes Recv and reads Send.
//
// A message text is: the sender's message number (1-255, after 255 comes 1), the number of the last
// message received from the other side (the acknowledgement), then at most 253 data bytes, all as raw
// bytes (0 and 0x80-0xFF included). Mode 0 sends each write as a fast message that replaces the last,
// mode 1 holds a write back until the last one is acknowledged, mode 2 is a stream.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "kolt/ports/qvfbport.h"

namespace blocks {

constexpr uint16_t kImitPortSub = 20;
constexpr uint16_t kImitMessageData = 253;   // data bytes in one message at most
constexpr uint16_t kImitStreamLimit = 2530;  // mode 2: bytes held each way at most

class TImitPort : public kolt::TFBPort {
public:
  TImitPort(uint8_t agr, uint16_t pos);
  ~TImitPort() override;

  uint8_t Mode = 2;        // 6: 0 fast messages, 1 reliable messages, 2 stream
  uint32_t Send = 0;       // 7, string handle: the message to the imitating side
  uint32_t Recv = 0;       // 8, string handle: the message from it
  uint16_t PortType = 20;  // 9

  void* FieldByIndex(int i) override;
  kolt::TFieldInfoFull* FieldInfoByIndex(int i) override;
  std::string FieldValueText(int i, const void* value) override;
  void InitRefsPtr(kolt::TDevice* dev) override { dev_ = dev; }
  void Serve() override;

  void Close() override;
  uint16_t Write(const void* buf, uint16_t len) override;
  uint16_t Read(void* buf, uint16_t cap) override;
  void Open() override;

  // --- state, for tests ---
  uint8_t OutNumber() const { return outNo_; }
  uint8_t InNumber() const { return inNo_; }
  bool AwaitingAck() const { return awaitingAck_; }
  size_t PendingOut() const { return pending_.size(); }
  size_t InputWaiting() const { return input_.size(); }

private:
  // Takes what Recv brings and answers it; Recv is emptied.
  void Poll();
  void SendNext();
  void RefreshSend();

  kolt::TDevice* dev_ = nullptr;  // whose simulation is told when Send changes
  uint8_t outNo_ = 0;
  uint8_t inNo_ = 0;
  bool awaitingAck_ = false;
  std::vector<uint8_t> pending_;  // written, not yet in a message
  std::string sentData_;          // the data of the message in Send
  std::vector<uint8_t> input_;    // received, not yet read
};

}  // namespace blocks
