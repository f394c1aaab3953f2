// TFBIPXPort, the IPX datagram port (13.6): each Write is one datagram to the partner address, each
// Read one received datagram. Linux has no IPX: the port sends and reads whole frames on one
// interface through a packet socket (CAP_NET_RAW), in the framing the machine settings choose
// (IPXInterface, IPXFrame), and takes all four framings in. One Ethernet segment: no routing, no SAP
// or RIP; network numbers come from the address text.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "blocks/ports/ipx_frame.h"
#include "blocks/ports/port_settings.h"
#include "kolt/ports/qvfbport.h"
#include "platform/packetsocket.h"

namespace blocks {

constexpr uint16_t kIPXPortSub = 6;
constexpr uint16_t kIPXDefaultSocket = 0x8001;

class TFBIPXPort : public kolt::TFBPort {
public:
  TFBIPXPort(uint8_t agr, uint16_t pos);
  ~TFBIPXPort() override;

  uint32_t IPXAddr = 0;    // 6, string handle
  uint8_t InvLowAddr = 1;  // 7: the lower-level controller swaps the two addresses
  uint8_t ServerMode = 1;  // 8: the lower-level controller answers to the request's address
  uint32_t AppliedIPXAddr = 0;

  void* FieldByIndex(int i) override;
  kolt::TFieldInfoFull* FieldInfoByIndex(int i) override;
  bool SettingsChanged() override;
  void ApplySettings() override;

  void Close() override;
  uint16_t Write(const void* buf, uint16_t len) override;
  uint16_t Read(void* buf, uint16_t cap) override;
  void Open() override;

  std::string IPXAddrText() const;
  void SetIPXAddr(const std::string& text);
  const IpxAddress& Own() const { return own_; }
  const IpxAddress& Partner() const { return partner_; }

private:
  void Fail(const std::string& text);
  bool Accepts(const IpxDatagram& d) const;

  platform::PacketSocket sock_;
  IpxFraming framing_ = IpxFraming::EthernetII;
  IpxAddress own_, partner_;
  uint8_t mac_[6] = {};
  std::vector<uint8_t> frame_;
  TFailureLog log_;
};

}  // namespace blocks
