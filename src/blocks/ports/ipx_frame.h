// IPX datagrams as link-level frames, for the IPX port's layer of our own: the address text, the
// 30-byte IPX header (big endian) and the four framings. Received frames are checked against their
// own length fields before a byte is taken.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace blocks {

enum class IpxFraming : uint8_t { EthernetII, Raw8023, Llc8022, Snap };

constexpr size_t kIpxHeader = 30;
constexpr size_t kEthernetPayload = 1500;

struct IpxAddress {
  uint8_t net[4] = {};
  uint8_t node[6] = {};
  uint8_t socket[2] = {};
  bool operator==(const IpxAddress&) const = default;
};

// "[own,]partner", each "net:node/socket" in hex; without ":" the net is 0, without "/" the socket is
// defaultSocket. The partner alone gives own = partner's net and socket with node 0; a partner node of
// 0 becomes the broadcast node. False with the reason when a part is not hex or too long.
bool ParseIpxAddresses(std::string_view text, uint16_t defaultSocket, IpxAddress& own, IpxAddress& partner,
                       std::string& why);
// "ethernet_ii", "802.3", "802.2", "snap" (any case); false for anything else.
bool ParseIpxFraming(std::string_view text, IpxFraming& framing);
// The data bytes a frame of this framing holds at most.
size_t IpxRoom(IpxFraming framing);
size_t IpxLinkHeader(IpxFraming framing);

// A whole frame: to the destination's node as hardware address, from srcMac.
std::vector<uint8_t> BuildIpxFrame(IpxFraming framing, const uint8_t srcMac[6], const IpxAddress& dst,
                                   const IpxAddress& src, const uint8_t* data, size_t len);

struct IpxDatagram {
  IpxFraming framing = IpxFraming::EthernetII;
  IpxAddress dst, src;
  uint8_t packetType = 0;
  const uint8_t* data = nullptr;  // into the frame
  size_t len = 0;
};
// Any of the four framings; false (nothing taken) for other frames and for lengths that do not hold.
bool ParseIpxFrame(const uint8_t* frame, size_t len, IpxDatagram& out);

}  // namespace blocks
