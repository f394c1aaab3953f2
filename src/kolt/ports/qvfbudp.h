// The datagram port: every Write goes to the partner as one datagram, every Read returns one received
// datagram. IPAddr holds the partner's address, optionally a blank and the port's own address; empty
// or "<Автомат>" chooses both automatically for external simulation.
//
// Opening never waits on the scan thread: numeric addresses open at once, a host name goes to a
// lookup thread while the port stays in state 1, and EnsureConnected finishes the opening once the
// answer is there (a failed lookup gives state 3 under the ConPause throttle).
//
// Received datagrams are accepted only from the partner's address (from inside the partner's network
// when the partner is a broadcast address); the port's own broadcasts coming back are dropped. A Read
// passes over what it drops (kMaxDroppedPerRead at most) and answers 0 only when nothing is waiting.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "kolt/ports/qvfbtcpr.h"
#include "kolt/ports/wsinit.h"
#include "platform/udpsocket.h"

namespace kolt {

constexpr uint16_t kUdpPortSubType = 10;
// The automatic address text, as CP1251 bytes.
std::string AutoAddressText();

class TFBUDPPort : public TFBIPPort {
public:
  TFBUDPPort(uint8_t agr, uint16_t pos);
  ~TFBUDPPort() override;

  TSockAddr Partner;
  TSockAddr Own;

  void Close() override;
  uint16_t Write(const void* buf, uint16_t len) override;
  uint16_t Read(void* buf, uint16_t cap) override;
  void Open() override;

  bool SocketOpen() const { return sock_.IsOpen(); }

protected:
  void ContinueConnecting() override;

private:
  struct Lookup;
  // The address text to open with: IPAddr, or the automatic choice.
  std::string AddressSetting();
  void OpenSockets(TSockAddr partner, TSockAddr own);
  void Fail();
  bool AcceptedSource(uint32_t from) const;
  void ReportForeign(uint32_t from);

  platform::UdpSocket sock_;
  platform::UdpSocket bcast_;  // receives the partner's broadcasts
  uint32_t partnerMask_ = 0xFFFFFFFF;
  std::shared_ptr<Lookup> lookup_;
  std::vector<uint32_t> reported_;  // foreign sources already logged
};

void RegisterUDPPort();

}  // namespace kolt
