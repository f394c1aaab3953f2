/*
 * Parses IPX address text and framing names, and builds and parses Ethernet frames carrying IPX in
 * four framings: Ethernet II, raw 802.3, 802.2 LLC and SNAP. IpxLinkHeader gives the link-layer
 * size each framing uses. BuildIpxFrame and ParseIpxFrame both place the IPX header right after
 * that link-layer header, so the two stay symmetric. Addresses are net, node and socket byte
 * arrays stored high byte first.
 */
#include "blocks/ports/ipx_frame.h"

#include <cctype>
#include <cstring>

namespace blocks {

namespace {

constexpr uint8_t kLlc[3] = {0xE0, 0xE0, 0x03};
constexpr uint8_t kSnap[8] = {0xAA, 0xAA, 0x03, 0x00, 0x00, 0x00, 0x81, 0x37};
constexpr uint16_t kIpxType = 0x8137;

// An empty string counts as hex; ParseOne rejects empty parts before relying on this.
bool IsHex(std::string_view s) {
  for (char c : s)
    if (!std::isxdigit(static_cast<unsigned char>(c))) return false;
  return true;
}

// Hex digits into bytes, right-aligned (left-padded with zeros).
bool HexBytes(std::string_view s, uint8_t* out, size_t n) {
  // Text with more digits than n bytes can hold fails. Example: "1A3" into two bytes starts at
  // digit position 1 and yields 01 A3.
  if (!IsHex(s) || s.size() > n * 2) return false;
  std::memset(out, 0, n);
  size_t pos = n * 2 - s.size();
  for (char c : s) {
    const int v = std::isdigit(static_cast<unsigned char>(c)) ? c - '0' : (std::tolower(c) - 'a' + 10);
    // Even digit positions fill a byte's high nibble and odd positions its low nibble.
    out[pos / 2] = uint8_t(out[pos / 2] | (pos % 2 ? v : v << 4));
    ++pos;
  }
  return true;
}

// Text is net:node/socket. Without a colon the net is 0, and without a slash the socket is
// defaultSocket, stored high byte first. On failure, why names the failing part with its text, and
// a may be partly written.
bool ParseOne(std::string_view text, uint16_t defaultSocket, IpxAddress& a, std::string& why) {
  std::string_view net = "0", rest = text;
  if (const size_t c = text.find(':'); c != std::string_view::npos) {
    net = text.substr(0, c);
    rest = text.substr(c + 1);
  }
  std::string_view node = rest, sock;
  bool hasSocket = false;
  if (const size_t s = rest.find('/'); s != std::string_view::npos) {
    node = rest.substr(0, s);
    sock = rest.substr(s + 1);
    hasSocket = true;
  }
  if (net.empty() || !HexBytes(net, a.net, 4)) return why = "сеть \"" + std::string(net) + "\"", false;
  if (node.empty() || !HexBytes(node, a.node, 6)) return why = "узел \"" + std::string(node) + "\"", false;
  if (hasSocket) {
    if (sock.empty() || !HexBytes(sock, a.socket, 2))
      return why = "сокет \"" + std::string(sock) + "\"", false;
  } else {
    a.socket[0] = uint8_t(defaultSocket >> 8);
    a.socket[1] = uint8_t(defaultSocket);
  }
  return true;
}

void Put16(std::vector<uint8_t>& v, size_t at, uint16_t x) {
  v[at] = uint8_t(x >> 8);
  v[at + 1] = uint8_t(x);
}

uint16_t Get16(const uint8_t* p) { return uint16_t(p[0] << 8 | p[1]); }

}  // namespace

// Text is own,partner or just the partner; with one address, own takes the partner's net and
// socket. The outputs are written only when every part parses.
bool ParseIpxAddresses(std::string_view text, uint16_t defaultSocket, IpxAddress& own, IpxAddress& partner,
                       std::string& why) {
  IpxAddress o, p;
  if (const size_t comma = text.find(','); comma != std::string_view::npos) {
    if (!ParseOne(text.substr(0, comma), defaultSocket, o, why)) return false;
    if (!ParseOne(text.substr(comma + 1), defaultSocket, p, why)) return false;
  } else {
    if (!ParseOne(text, defaultSocket, p, why)) return false;
    std::memcpy(o.net, p.net, 4);
    std::memcpy(o.socket, p.socket, 2);
  }
  static const uint8_t zero[6] = {};
  // An all-zero partner node becomes all 0xFF; BuildIpxFrame uses this node as the destination
  // MAC.
  if (std::memcmp(p.node, zero, 6) == 0) std::memset(p.node, 0xFF, 6);
  own = o;
  partner = p;
  return true;
}

// Names are matched case-insensitively, so "ETHERNET_II" and "Snap" are accepted; an unknown name
// returns false and leaves framing unchanged.
bool ParseIpxFraming(std::string_view text, IpxFraming& framing) {
  std::string t(text);
  for (char& c : t) c = char(std::tolower(static_cast<unsigned char>(c)));
  if (t == "ethernet_ii")
    framing = IpxFraming::EthernetII;
  else if (t == "802.3")
    framing = IpxFraming::Raw8023;
  else if (t == "802.2")
    framing = IpxFraming::Llc8022;
  else if (t == "snap")
    framing = IpxFraming::Snap;
  else
    return false;
  return true;
}

// The size is the 14-byte Ethernet header plus the 3-byte LLC or 8-byte SNAP header that follows
// it.
size_t IpxLinkHeader(IpxFraming framing) {
  switch (framing) {
    case IpxFraming::Llc8022: return 14 + sizeof kLlc;
    case IpxFraming::Snap: return 14 + sizeof kSnap;
    default: return 14;
  }
}

// Data bytes that fit in one frame: the Ethernet payload less any LLC or SNAP header and less the
// IPX header.
size_t IpxRoom(IpxFraming framing) { return kEthernetPayload - (IpxLinkHeader(framing) - 14) - kIpxHeader; }

std::vector<uint8_t> BuildIpxFrame(IpxFraming framing, const uint8_t srcMac[6], const IpxAddress& dst,
                                   const IpxAddress& src, const uint8_t* data, size_t len) {
  const size_t link = IpxLinkHeader(framing);
  std::vector<uint8_t> f(link + kIpxHeader + len);
  std::memcpy(&f[0], dst.node, 6);
  std::memcpy(&f[6], srcMac, 6);
  const size_t ipxLen = kIpxHeader + len;
  switch (framing) {
    case IpxFraming::EthernetII: Put16(f, 12, kIpxType); break;
    // In the 802.3 framings, the field at offset 12 is the length of what follows, so LLC and SNAP
    // add their own header size to it.
    case IpxFraming::Raw8023: Put16(f, 12, uint16_t(ipxLen)); break;
    case IpxFraming::Llc8022:
      Put16(f, 12, uint16_t(ipxLen + sizeof kLlc));
      std::memcpy(&f[14], kLlc, sizeof kLlc);
      break;
    case IpxFraming::Snap:
      Put16(f, 12, uint16_t(ipxLen + sizeof kSnap));
      std::memcpy(&f[14], kSnap, sizeof kSnap);
      break;
  }
  uint8_t* h = &f[link];
  h[0] = h[1] = 0xFF;  // no checksum
  // Header bytes 2 and 3 hold the IPX length, header plus data, high byte first.
  h[2] = uint8_t(ipxLen >> 8);
  h[3] = uint8_t(ipxLen);
  h[4] = 0;  // transport control
  h[5] = 4;  // packet type
  std::memcpy(h + 6, dst.net, 4);
  std::memcpy(h + 10, dst.node, 6);
  std::memcpy(h + 16, dst.socket, 2);
  std::memcpy(h + 18, src.net, 4);
  std::memcpy(h + 22, src.node, 6);
  std::memcpy(h + 28, src.socket, 2);
  if (len) std::memcpy(h + kIpxHeader, data, len);
  return f;
}

// On success, out.data points into frame rather than into a copy, so it is valid only while the
// caller keeps that buffer.
bool ParseIpxFrame(const uint8_t* frame, size_t len, IpxDatagram& out) {
  if (len < 14 + kIpxHeader) return false;
  const uint16_t typeLen = Get16(frame + 12);
  IpxFraming framing;
  size_t avail = len - 14;  // the bytes after the Ethernet header the frame vouches for
  // A type/length value equal to kIpxType means Ethernet II. A value up to kEthernetPayload is an
  // 802.3 length that must fit in the frame, and any other value is rejected.
  if (typeLen == kIpxType) {
    framing = IpxFraming::EthernetII;
  } else if (typeLen <= kEthernetPayload) {
    if (typeLen > len - 14) return false;
    avail = typeLen;  // padding past the 802.3 length is not data
    const uint8_t* p = frame + 14;
    // A raw 802.3 frame starts directly with the IPX checksum FFFF, which is tested before the LLC
    // and SNAP headers.
    if (avail >= 2 && p[0] == 0xFF && p[1] == 0xFF)
      framing = IpxFraming::Raw8023;
    else if (avail >= sizeof kLlc && std::memcmp(p, kLlc, sizeof kLlc) == 0)
      framing = IpxFraming::Llc8022;
    else if (avail >= sizeof kSnap && std::memcmp(p, kSnap, sizeof kSnap) == 0)
      framing = IpxFraming::Snap;
    else
      return false;
  } else {
    return false;
  }
  const size_t extra = IpxLinkHeader(framing) - 14;
  if (avail < extra + kIpxHeader) return false;
  avail -= extra;
  const uint8_t* h = frame + 14 + extra;
  const size_t ipxLen = Get16(h + 2);
  // The IPX length field must cover at least the header and no more than the bytes left, so
  // padding after the datagram is ignored.
  if (ipxLen < kIpxHeader || ipxLen > avail) return false;
  out.framing = framing;
  out.packetType = h[5];
  std::memcpy(out.dst.net, h + 6, 4);
  std::memcpy(out.dst.node, h + 10, 6);
  std::memcpy(out.dst.socket, h + 16, 2);
  std::memcpy(out.src.net, h + 18, 4);
  std::memcpy(out.src.node, h + 22, 6);
  std::memcpy(out.src.socket, h + 28, 2);
  out.data = h + kIpxHeader;
  out.len = ipxLen - kIpxHeader;
  return true;
}

}  // namespace blocks
