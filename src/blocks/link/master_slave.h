// Middle-level helpers of lower-level controller pairs (category 14): the settings link that copies
// the controller's settings from the master to the slave over a port, the IP parity block that names
// the pair's DataLink areas, and the 7188/8000 detector and indicator blocks, which only hold the
// fields the lower-level run time fills and reads.
#pragma once

#include <cstdint>
#include <vector>

#include "kolt/block/fb.h"
#include "kolt/time/qvtimer.h"

namespace kolt {
class TFBPort;
}

namespace blocks {

constexpr uint16_t kIPParitySub = 23, kIs7188Sub = 24, kSettingsLinkSub = 25, kShowLedSub = 26;
// The settings block travels in one write of at most this many bytes, the limit the peer reads with.
constexpr uint32_t kSettingsBlockMax = 1023;

class TFBSettingsLink : public kolt::TFB {
public:
  TFBSettingsLink(uint8_t agr, uint16_t pos);

  int32_t Interval = 500;  // 1, ticks
  uint8_t Sended = 0;      // 2: sent in this scan
  uint8_t Mode = 0;        // 3: 0 no link, 1 receiving, 2 sending, 3 waiting for the I/O

  void* FieldByIndex(int i) override;
  kolt::TFieldInfoFull* FieldInfoByIndex(int i) override;
  void InitRefsPtr(kolt::TDevice* dev) override;
  int RefCount() override { return 1; }
  kolt::TRefInfo* RefInfoByIndex(int r) override;
  std::string FieldValueText(int i, const void* value) override;
  void Serve() override;

  uint32_t Gathered() const { return uint32_t(gather_.size()); }
  int Loaded() const { return loaded_; }

private:
  void SendSettings();
  void ReceivePieces();
  void LoadGathered();
  kolt::TFBPort* port_ = nullptr;
  kolt::TDevice* dev_ = nullptr;
  kolt::TTickTimer timer_ = 0;
  bool started_ = false;
  std::vector<uint8_t> gather_;
  bool gatherReported_ = false, tooBigReported_ = false, refusedReported_ = false;
  int loaded_ = 0;
};

class TIPodd : public kolt::TFB {
public:
  TIPodd(uint8_t agr, uint16_t pos);
  ~TIPodd() override;

  uint8_t Odd = 1;        // 1
  uint8_t Even = 0;       // 2
  uint32_t OddName = 0;   // 3, string handle, at most 8 bytes
  uint32_t EvenName = 0;  // 4

  void* FieldByIndex(int i) override;
  kolt::TFieldInfoFull* FieldInfoByIndex(int i) override;
  void InitRefsPtr(kolt::TDevice* dev) override { dev_ = dev; }
  int RefCount() override { return 2; }
  kolt::TRefInfo* RefInfoByIndex(int r) override;
  void SetFieldValue(int i, const void* value) override;
  void Initialize() override;
  void Serve() override { Ready = 1; }

private:
  kolt::TDevice* dev_ = nullptr;
};

class TFBIs7188 : public kolt::TFB {
public:
  TFBIs7188(uint8_t agr, uint16_t pos);
  uint8_t Is7188 = 0;  // 1
  uint8_t Is8000 = 0;  // 2
  void* FieldByIndex(int i) override;
  kolt::TFieldInfoFull* FieldInfoByIndex(int i) override;
  void InitRefsPtr(kolt::TDevice*) override {}
  void Serve() override { Ready = 1; }
};

class TFBShowLed : public kolt::TFB {
public:
  TFBShowLed(uint8_t agr, uint16_t pos);
  uint8_t Auto = 0;     // 1
  uint8_t Led[3] = {};  // 2-4
  uint8_t Seg[5] = {};  // 5-9
  void* FieldByIndex(int i) override;
  kolt::TFieldInfoFull* FieldInfoByIndex(int i) override;
  void InitRefsPtr(kolt::TDevice*) override {}
};

}  // namespace blocks
