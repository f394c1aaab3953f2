/*
 * Adds the partner address and the reconnect pause to the port base. Reopening is gated by a timer
 * that each ApplySettings starts, so connection attempts are spaced by ConPause ticks.
 */
#include "kolt/ports/qvfbtcpr.h"

#include "kolt/block/fbstring.h"

namespace kolt {

const char* const kDefaultIPAddr = "192.168.0.1";

namespace {

// Slots 0–5 stay empty because the base table serves those fields, and indexes 6 and 7 equal their
// field numbers.
TFieldInfoFull gIPFields[8] = {
    {},
    {},
    {},
    {},
    {},
    {},
    {"IPAddr", "IP адрес партнера (через пробел можно свой адрес)", 6, 1, dtString},
    {"ConPause", "Задержка между Connect", 7, 5, dtWord},
};

}  // namespace

TFBIPPort::TFBIPPort(uint8_t agr, uint16_t pos) : TFBPort(agr, pos) {
  SubType = 4;
  NFields = 7;
  COMPort = 21090;
  StrSet(IPAddr, kDefaultIPAddr);
  ResetTimer(ReconnectTimer);
}

TFBIPPort::~TFBIPPort() {
  StrClear(IPAddr);
  StrClear(AppliedIPAddr);
}

void* TFBIPPort::FieldByIndex(int i) {
  if (i == 6) return &IPAddr;
  if (i == 7) return &ConPause;
  return TFBPort::FieldByIndex(i);
}

TFieldInfoFull* TFBIPPort::FieldInfoByIndex(int i) {
  if (i == 6 || i == 7) return &gIPFields[i];
  return TFBPort::FieldInfoByIndex(i);
}

bool TFBIPPort::SettingsChanged() {
  if (!TFBPort::SettingsChanged() && StrView(IPAddr) == StrView(AppliedIPAddr) && ConPause == AppliedConPause)
    return false;
  // Example: with ConPause 1000 and 400 ticks since the last attempt, the answer is false even
  // when the settings differ; once 1000 ticks have passed, it is true.
  if (TimerRunning(ReconnectTimer) && TimerElapsed(ReconnectTimer) < ConPause) return false;
  return true;
}

void TFBIPPort::ApplySettings() {
  TFBPort::ApplySettings();
  StrAssign(AppliedIPAddr, IPAddr);
  AppliedConPause = ConPause;
  StartTimer(ReconnectTimer);
}

std::string TFBIPPort::IPAddrText() const { return std::string(StrView(IPAddr)); }

void TFBIPPort::SetIPAddr(const std::string& cp1251) { StrSet(IPAddr, cp1251); }

}  // namespace kolt
