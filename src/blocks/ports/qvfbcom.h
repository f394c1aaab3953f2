// The serial port blocks: the COM port of this machine (13.1) and the COM0-COM4 and RS-485 ports of
// the lower-level controllers (13.12-13.16, 13.18), which open this machine's port of the same number
// only while their controller runs on the middle level.
//
// The device of COM n is the machine setting COM<n> (default /dev/ttyS<n-1>; COM0 has none). The line
// is raw, non-blocking and held exclusively; its first settings come back at Close.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "blocks/ports/port_settings.h"
#include "kolt/ports/qvfbport.h"
#include "platform/serial.h"

namespace blocks {

constexpr uint16_t kComPortSub = 1;
constexpr uint16_t kCom0PortSub = 12;  // COM1-COM4: 13-16
constexpr uint16_t kRS485PortSub = 18;

// The mode text of a line: "Baud=%d Parity=%s Data=%s Stop=%s" from Speed and Format, with InitStr
// appended (directly when it begins with ",", else after a blank).
std::string SerialModeText(int32_t speed, std::string_view format, std::string_view initStr);
// Parses a mode text into a plan; false with the reason. Keywords are baud, parity, data, stop, to,
// xon, octs, odsr, idsr, dtr, rts, separated by blanks or commas; a keyword given twice keeps the later.
bool ParseSerialMode(std::string_view text, platform::SerialPlan& plan, std::string& why);

// A port with a settings string (field 6 InitStr), applied like the base's settings.
class TFBStrPort : public kolt::TFBPort {
public:
  TFBStrPort(uint8_t agr, uint16_t pos);
  ~TFBStrPort() override;

  uint32_t InitStr = 0;         // 6, string handle
  uint32_t AppliedInitStr = 0;  // string handle

  void* FieldByIndex(int i) override;
  kolt::TFieldInfoFull* FieldInfoByIndex(int i) override;
  bool SettingsChanged() override;
  void ApplySettings() override;
  std::string InitStrText() const;
  void SetInitStr(const std::string& cp1251);
};

class TComPort : public TFBStrPort {
public:
  TComPort(uint8_t agr, uint16_t pos);
  ~TComPort() override;

  void Close() override;
  uint16_t Write(const void* buf, uint16_t len) override;
  uint16_t Read(void* buf, uint16_t cap) override;
  void Open() override;

  int Handle() const { return line_.Handle(); }
  const platform::SerialPlan& Plan() const { return plan_; }

protected:
  // Whether this block owns the line here (the lower-level ports only on the middle level).
  virtual bool Acts() const { return true; }

private:
  void Fail(const std::string& text);
  std::string DevicePath() const;

  platform::SerialLine line_;
  platform::SerialPlan plan_;
  TFailureLog log_;
};

// COM0-COM4 and RS-485 of a lower-level controller.
class TComNPort : public TComPort {
public:
  TComNPort(uint8_t agr, uint16_t pos, uint16_t sub, uint16_t port);

protected:
  bool Acts() const override;
};

template <uint16_t Sub, uint16_t Port>
class TComLowPort : public TComNPort {
public:
  TComLowPort(uint8_t agr, uint16_t pos) : TComNPort(agr, pos, Sub, Port) {
    if (Port == 0 && Sub == kCom0PortSub) Speed = 0;
  }
};

using TCom0Port = TComLowPort<kCom0PortSub, 0>;
using TCom1Port = TComLowPort<kCom0PortSub + 1, 1>;
using TCom2Port = TComLowPort<kCom0PortSub + 2, 2>;
using TCom3Port = TComLowPort<kCom0PortSub + 3, 3>;
using TCom4Port = TComLowPort<kCom0PortSub + 4, 4>;
using TRS485Port = TComLowPort<kRS485PortSub, 2>;

}  // namespace blocks
