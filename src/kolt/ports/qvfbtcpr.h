// The base of the ports that talk over IP: a partner address (optionally followed by a blank and the
// port's own address) and a pause between connection attempts. COMPort is the IP port number.
#pragma once

#include <cstdint>
#include <string>

#include "kolt/ports/qvfbport.h"
#include "kolt/time/qvtimer.h"

namespace kolt {

// The partner address of a new IP port.
extern const char* const kDefaultIPAddr;

class TFBIPPort : public TFBPort {
public:
  TFBIPPort(uint8_t agr, uint16_t pos);
  ~TFBIPPort() override;

  uint32_t IPAddr = 0;       // 6, string handle
  uint16_t ConPause = 1000;  // 7, ticks between two connection attempts

  TTickTimer ReconnectTimer = 0;  // started by ApplySettings
  uint32_t AppliedIPAddr = 0;     // string handle
  uint16_t AppliedConPause = 0;

  void* FieldByIndex(int i) override;
  TFieldInfoFull* FieldInfoByIndex(int i) override;
  // Also false, however the settings stand, until ConPause ticks have passed since the last attempt.
  bool SettingsChanged() override;
  void ApplySettings() override;

  std::string IPAddrText() const;  // CP1251 bytes
  void SetIPAddr(const std::string& cp1251);
};

}  // namespace kolt
