// The OPC parameters block (14.27): names one data server (ProgID and computer) and a connection
// time-out for the transfer blocks that reference it, and shows the condition of all their groups.
#pragma once

#include <cstdint>
#include <string>

#include "kolt/block/fb.h"
#include "kolt/block/fbstring.h"

namespace blocks {

constexpr uint16_t kOpcParamSub = 27;  // 14.27
constexpr const char* kNoServer = "<Не выбрано>";

class TFBOPCParam : public kolt::TFB {
public:
  TFBOPCParam(uint8_t agr, uint16_t pos);
  ~TFBOPCParam() override;

  kolt::FbString ServerName;      // field 1, CP1251
  kolt::FbString HostName;        // 2
  int32_t ConnectTimeout = 1000;  // 3, ticks
  uint8_t State = 0;              // 4
  uint8_t Connected = 0;          // 5
  uint8_t Inited = 0;             // 6

  // HostName + "\" + ServerName, UTF-8.
  std::string ServerKey() const;
  // ServerName is empty or "<Не выбрано>".
  bool NoServer() const;

  void* FieldByIndex(int i) override;
  kolt::TFieldInfoFull* FieldInfoByIndex(int i) override;
  void InitRefsPtr(kolt::TDevice*) override {}
  void Initialize() override;
  void Serve() override;
  std::string FieldValueText(int i, const void* value) override;
};

}  // namespace blocks
