// TASBus, the ModBus master ("ModBus_"): command 1 sends one ModBus RTU request built from a vector
// block over a raw port (serial, null, TCP: the master adds and checks the CRC itself), and the reply
// is gathered over the following scans and delivered into a Byte vector and, as text, into Got.
// Command 2 opens the port.
//
// The request: the first N elements of the Send vector, one byte each; or, with Forming, the device
// address, element 1 as the function code and, for the codes 1-6, 8 and 24, elements 2..N as words,
// high byte first; then the CRC-16, low byte first. A request that does not fit its frame is not sent.
#pragma once

#include <cstdint>
#include <string>

#include "kolt/block/fb.h"
#include "kolt/time/qvtimer.h"

namespace kolt {
class TFBPort;
class TFBPrimVect;
}  // namespace kolt

namespace blocks {

constexpr uint16_t kASBusSub = 1;  // category 22
constexpr uint16_t kMbRequestSize = 521;
constexpr uint16_t kMbReplySize = 520;
constexpr uint8_t kMbMaxN = 250;

class TASBus : public kolt::TFBCmd {
public:
  TASBus(uint8_t agr, uint16_t pos);
  ~TASBus() override;

  uint32_t Got = 0;          // 2, string handle: the reply's data bytes as decimal numbers
  int32_t Waiting_time = 0;  // 3: ticks to wait for a reply
  uint8_t Message = 0;       // 4
  uint8_t N = 0;             // 5: data bytes of the last reply, CRC not counted
  uint8_t Forming = 0;       // 6

  void* FieldByIndex(int i) override;
  kolt::TFieldInfoFull* FieldInfoByIndex(int i) override;
  std::string FieldValueText(int i, const void* value) override;
  void CommandNames(int variant, std::string& text) override;
  void InitRefsPtr(kolt::TDevice* dev) override;
  int RefCount() override { return 5; }
  kolt::TRefInfo* RefInfoByIndex(int r) override;
  void UnpackCommand(int i) override;
  void Serve() override;
  void CheckSettings(std::string& text) override;

  bool Waiting() const { return waiting_; }
  // The request as last sent, CRC included.
  std::string LastRequest() const {
    return std::string(reinterpret_cast<const char*>(request_), requestLen_);
  }
  std::string LastReply() const {
    return std::string(reinterpret_cast<const char*>(lastGood_), lastGoodLen_);
  }

private:
  void RunCommand();
  void SendRequest();
  // The request into request_; false (with the reason logged once) when it cannot be built.
  bool BuildRequest();
  void TakeReply();

  kolt::TFBPort* port_ = nullptr;
  kolt::TFBPrimVect* send_ = nullptr;
  kolt::TFBPrimVect* got_ = nullptr;
  const void* adr_ = nullptr;
  uint8_t adrType_ = 0;
  const void* n_ = nullptr;
  uint8_t nType_ = 0;

  uint8_t request_[kMbRequestSize] = {};
  uint16_t requestLen_ = 0;
  uint8_t reply_[kMbReplySize] = {};
  uint16_t fill_ = 0;
  uint8_t lastGood_[kMbReplySize] = {};
  uint16_t lastGoodLen_ = 0;
  bool waiting_ = false;
  bool refusalLogged_ = false;
  kolt::TTickTimer timer_ = 0;
};

}  // namespace blocks
