// The IPX layer's pure parts: the address text, the four framings (golden bytes) and the checks a
// received frame must pass.
#include "blocks/ports/ipx_frame.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "blocks/ports/scripted_port.h"
#include "kolt/fixtureproject.h"
#include "support/golden.h"

namespace blocks_test {
namespace {

using namespace blocks;

// Net, node and socket are fixed-size byte arrays, so the field's width is given with the pointer.
std::string HexOf(const uint8_t* p, size_t n) { return Hex(Bytes(p, p + n)); }

// The text is "net:node/socket", optionally followed by ",net:node/socket". All parts are hex, and
// numbers are stored high byte first. A missing ":" gives net 0 and a missing "/" gives the
// default socket. A single address is the partner's, and the own side gets the partner's net and
// socket with node 0.
TEST(IpxAddressText, Table) {
  struct Case {
    const char* text;
    bool ok;
    const char* ownNet = "";
    const char* ownNode = "";
    const char* ownSocket = "";
    const char* partnerNet = "";
    const char* partnerNode = "";
    const char* partnerSocket = "";
  };
  const Case cases[] = {
      {"0:5/8001,0:6/8001", true, "00 00 00 00", "00 00 00 00 00 05", "80 01", "00 00 00 00",
       "00 00 00 00 00 06", "80 01"},
      {"5/4002,6/4003", true, "00 00 00 00", "00 00 00 00 00 05", "40 02", "00 00 00 00", "00 00 00 00 00 06",
       "40 03"},  // no ":": net 0
      {"1A:5,2B:6", true, "00 00 00 1A", "00 00 00 00 00 05", "90 02", "00 00 00 2B", "00 00 00 00 00 06",
       "90 02"},  // no "/": the COMPort socket
      {"C0FFEE:20/4001", true, "00 C0 FF EE", "00 00 00 00 00 00", "40 01", "00 C0 FF EE",
       "00 00 00 00 00 20", "40 01"},  // the partner alone
      {"0:0/4001", true, "00 00 00 00", "00 00 00 00 00 00", "40 01", "00 00 00 00", "FF FF FF FF FF FF",
       "40 01"},                        // node 0 is the broadcast
      {"123456789:5/8001", false},      // net above 8 digits
      {"0:1234567890123/8001", false},  // node above 12
      {"0:5/18001", false},             // socket above 4
      {"0:5G/8001", false},             // not hex
      {"0:5/8001,", false},
      {"", false},
  };
  for (const Case& c : cases) {
    IpxAddress own, partner;
    std::string why;
    // 0x9002 is the default socket; the third case, which has no "/", gets 90 02 on both sides.
    ASSERT_EQ(ParseIpxAddresses(c.text, 0x9002, own, partner, why), c.ok) << c.text;
    if (!c.ok) {
      EXPECT_FALSE(why.empty());
      continue;
    }
    EXPECT_EQ(HexOf(own.net, 4), c.ownNet) << c.text;
    EXPECT_EQ(HexOf(own.node, 6), c.ownNode) << c.text;
    EXPECT_EQ(HexOf(own.socket, 2), c.ownSocket) << c.text;
    EXPECT_EQ(HexOf(partner.net, 4), c.partnerNet) << c.text;
    EXPECT_EQ(HexOf(partner.node, 6), c.partnerNode) << c.text;
    EXPECT_EQ(HexOf(partner.socket, 2), c.partnerSocket) << c.text;
  }
}

struct Framed {
  IpxFraming framing;
  const char* name;
};
// These are the framing names ParseIpxFraming accepts; each also names a golden file.
const Framed kFramings[] = {{IpxFraming::EthernetII, "ethernet_ii"},
                            {IpxFraming::Raw8023, "802.3"},
                            {IpxFraming::Llc8022, "802.2"},
                            {IpxFraming::Snap, "snap"}};

// The sample frame goes from own (socket 4001) to partner (node 6), with an own MAC and the 6-byte
// payload "kiln 3". Both addresses carry a socket, so 0x8001 is not used.
std::vector<uint8_t> Sample(IpxFraming f) {
  IpxAddress own, partner;
  std::string why;
  EXPECT_TRUE(ParseIpxAddresses("10:5/4001,10:6/4002", 0x8001, own, partner, why));
  const uint8_t mac[6] = {0x02, 0, 0, 0, 0, 0x05};
  const std::string data = "kiln 3";
  return BuildIpxFrame(f, mac, partner, own, reinterpret_cast<const uint8_t*>(data.data()), data.size());
}

TEST(IpxFrame, EachFramingMatchesItsGoldenBytesAndParsesBack) {
  for (const Framed& fr : kFramings) {
    IpxFraming parsed;
    ASSERT_TRUE(ParseIpxFraming(fr.name, parsed));
    EXPECT_EQ(parsed, fr.framing);
    const std::vector<uint8_t> f = Sample(fr.framing);
    const std::string path = std::string(KEST_TEST_DATA) + "/blocks/ports/ipx_" + fr.name + ".bin";
    testsupport::ExpectGoldenFile(path, f);

    IpxDatagram d;
    ASSERT_TRUE(ParseIpxFrame(f.data(), f.size(), d)) << fr.name;
    EXPECT_EQ(d.framing, fr.framing);
    EXPECT_EQ(std::string(reinterpret_cast<const char*>(d.data), d.len), "kiln 3");
    EXPECT_EQ(HexOf(d.dst.node, 6), "00 00 00 00 00 06");
    EXPECT_EQ(HexOf(d.src.socket, 2), "40 01");
    EXPECT_EQ(d.packetType, 4);
  }
  // 1470 = the 1500-byte Ethernet II payload less the 30-byte IPX header.
  EXPECT_EQ(IpxRoom(IpxFraming::EthernetII), 1470u);
  IpxFraming f;
  EXPECT_FALSE(ParseIpxFraming("token-ring", f));
}

TEST(IpxFrame, FramesWhoseLengthsDoNotHoldAreDropped) {
  for (const Framed& fr : kFramings) {
    const std::vector<uint8_t> good = Sample(fr.framing);
    // link is the framing's link-layer header length, so link + 2 and link + 3 are the IPX
    // length's high and low bytes.
    const size_t link = IpxLinkHeader(fr.framing);
    IpxDatagram d;
    // link + 29 is one byte short of the 30-byte IPX header.
    EXPECT_FALSE(ParseIpxFrame(good.data(), link + 29, d)) << fr.name << ": shorter than the header";
    std::vector<uint8_t> f = good;
    // 0x05 in the high byte makes the IPX length at least 1280, far beyond the sample frame.
    f[link + 2] = 0x05;  // IPX length past the frame
    EXPECT_FALSE(ParseIpxFrame(f.data(), f.size(), d)) << fr.name;
    f = good;
    f[link + 2] = 0;
    f[link + 3] = 29;  // below the header
    EXPECT_FALSE(ParseIpxFrame(f.data(), f.size(), d)) << fr.name;
    // Ethernet II carries a type at bytes 12 and 13, not a length, so only the other three
    // framings get the 802.3 checks.
    if (fr.framing != IpxFraming::EthernetII) {
      f = good;
      f[12] = 0x05;
      // 0x05DC = 1500 bytes of 802.3 payload, more than the frame holds.
      f[13] = 0xDC;  // an 802.3 length past the frame
      EXPECT_FALSE(ParseIpxFrame(f.data(), f.size(), d)) << fr.name;
      // Padding after the 802.3 length is not data.
      f = good;
      f.resize(f.size() + 20, 0);
      // Twenty zero bytes of padding are cut off by the 802.3 length, leaving the 6-byte payload.
      ASSERT_TRUE(ParseIpxFrame(f.data(), f.size(), d)) << fr.name;
      EXPECT_EQ(d.len, 6u);
    }
  }
  std::vector<uint8_t> other = Sample(IpxFraming::EthernetII);
  other[12] = 0x08;
  // Type 0x0800 is not IPX, so the frame is dropped.
  other[13] = 0x00;  // an IPv4 frame
  IpxDatagram d;
  EXPECT_FALSE(ParseIpxFrame(other.data(), other.size(), d));
}

}  // namespace
}  // namespace blocks_test
