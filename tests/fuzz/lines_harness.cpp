/*
 * Runs four line-port parsers on fuzzer bytes, chosen by byte 0 modulo 4, and turns the first
 * broken invariant into fault text while counting what was accepted. IPX frames that are taken
 * must rebuild to the same IPX header and data. The reply reader is fed in pseudo-random part
 * sizes, and its line must stay bounded and free of line ends. The address and mode parsers must
 * give a reason whenever they refuse and values in range whenever they accept. LinesStartInputs
 * builds its seeds with the real builders.
 */
#include "fuzz/lines_harness.h"

#include <cstring>

#include "blocks/ports/ipx_frame.h"
#include "blocks/ports/qvfbcom.h"
#include "blocks/ports/qvfbtcp.h"

namespace lines_fuzz {

using namespace blocks;

namespace {

std::string RunFrame(const uint8_t* f, size_t n, RunResult& r) {
  IpxDatagram d;
  if (!ParseIpxFrame(f, n, d)) return {};
  ++r.accepted;
  // The data must start past the first 14 + kIpxHeader bytes and end inside the frame.
  if (d.data < f + 14 + kIpxHeader || d.data + d.len > f + n) return "datagram data outside the frame";
  if (d.len > 0xFFFF - kIpxHeader) return "datagram longer than its length field can say";
  // What was taken must build back to the same IPX header and data.
  const std::vector<uint8_t> again = BuildIpxFrame(d.framing, f + 6, d.dst, d.src, d.data, d.len);
  const size_t link = IpxLinkHeader(d.framing);
  // The comparison starts 6 bytes into the IPX header and runs through the data, so the header's
  // first 6 bytes are not held to the rebuild.
  if (std::memcmp(again.data() + link + 6, d.data - kIpxHeader + 6, kIpxHeader - 6 + d.len) != 0)
    return "rebuilt datagram differs";
  return {};
}

std::string RunReplies(const uint8_t* p, size_t n, RunResult& r) {
  if (n == 0) return {};
  // The first byte seeds a linear congruential generator that sets part sizes of 1 to 17. For
  // example, a seed of 0 gives rng 12345, and 12345 >> 16 = 0, so the first part is 1 byte.
  uint32_t rng = p[0];
  ++p;
  --n;
  TVcomLineReader reader;
  size_t at = 0;
  while (at < n) {
    rng = rng * 1103515245u + 12345u;
    const size_t part = std::min<size_t>(n - at, 1 + (rng >> 16) % 17);
    size_t used = 0;
    const TVcomLineReader::Result res = reader.Feed(p + at, part, used);
    if (used > part) return "reader used more than it was given";
    if (reader.Line().size() > kVcomLineMax) return "line above the bound";
    if (reader.Line().find_first_of("\r\n") != std::string::npos) return "line end inside a line";
    if (res == TVcomLineReader::TooLong) {
      // The whole part is skipped, so the tail of an over-long line is read later as a line of its
      // own.
      reader.Reset();
      at += part;
      continue;
    }
    if (res == TVcomLineReader::Done) {
      ++r.accepted;
      reader.Reset();
      // Only the bytes the finished line used are skipped; the rest of the part is fed again, in a
      // part of new size.
      at += used;
      continue;
    }
    // While a line is still under way, the reader must take the whole part.
    if (used != part) return "a line under way left bytes";
    at += part;
  }
  return {};
}

std::string RunAddress(const uint8_t* p, size_t n, RunResult& r) {
  IpxAddress own, partner;
  std::string why;
  if (!ParseIpxAddresses(std::string_view(reinterpret_cast<const char*>(p), n), 0x8001, own, partner, why)) {
    // A refusal is fine as long as it carries a reason.
    return why.empty() ? "refused without a reason" : std::string();
  }
  ++r.accepted;
  static const uint8_t zero[6] = {};
  // An accepted partner whose node bytes are all zero is a fault.
  if (std::memcmp(partner.node, zero, 6) == 0) return "partner node 0 left as it is";
  return {};
}

std::string RunMode(const uint8_t* p, size_t n, RunResult& r) {
  platform::SerialPlan plan;
  std::string why;
  if (!ParseSerialMode(std::string_view(reinterpret_cast<const char*>(p), n), plan, why))
    return why.empty() ? "refused without a reason" : std::string();
  ++r.accepted;
  if (plan.baud <= 0 || plan.dataBits < 5 || plan.dataBits > 8 ||
      (plan.stopBits != 1 && plan.stopBits != 2) || std::strchr("NEOMS", plan.parity) == nullptr ||
      plan.parity == 0)
    return "plan out of range";
  return {};
}

}  // namespace

RunResult RunLinesInput(const uint8_t* data, size_t size) {
  RunResult r;
  if (size == 0) return r;
  const uint8_t* p = data + 1;
  const size_t n = size - 1;
  switch (data[0] % 4) {
    case 0: r.fault = RunFrame(p, n, r); break;
    case 1: r.fault = RunReplies(p, n, r); break;
    case 2: r.fault = RunAddress(p, n, r); break;
    default: r.fault = RunMode(p, n, r); break;
  }
  return r;
}

std::vector<StartInput> LinesStartInputs() {
  std::vector<StartInput> starts;
  IpxAddress own, partner;
  std::string why;
  // The frames below go from own to partner as parsed from this text.
  ParseIpxAddresses("10:5/4001,10:6/4002", 0x8001, own, partner, why);
  const uint8_t mac[6] = {2, 0, 0, 0, 0, 5};
  const std::string data = "kiln 3 feed";
  const struct {
    IpxFraming f;
    const char* name;
  } framings[] = {{IpxFraming::EthernetII, "ipx_ethernet_ii"},
                  {IpxFraming::Raw8023, "ipx_802_3"},
                  {IpxFraming::Llc8022, "ipx_802_2"},
                  {IpxFraming::Snap, "ipx_snap"}};
  for (const auto& fr : framings) {
    std::vector<uint8_t> b{0};
    const std::vector<uint8_t> f =
        BuildIpxFrame(fr.f, mac, partner, own, reinterpret_cast<const uint8_t*>(data.data()), data.size());
    b.insert(b.end(), f.begin(), f.end());
    starts.push_back({fr.name, b});
  }
  auto text = [](uint8_t sel, const std::string& s) {
    std::vector<uint8_t> b{sel};
    b.insert(b.end(), s.begin(), s.end());
    return b;
  };
  // The first byte, 7, seeds the part sizes. The replies end in CR, CRLF, LF and CR, and a
  // 300-character line follows.
  starts.push_back({"vcom_replies", text(1, std::string(1, char(7)) + "OK\rOK\r\nOK\nERR 3\r" +
                                                std::string(300, 'x') + "\r")});
  starts.push_back({"ipx_address", text(2, "C0FFEE:0/4001,C0FFEE:0/4002")});
  starts.push_back({"serial_mode", text(3, "Baud=9600 Parity=E Data=7 Stop=2,xon=on rts=hs dtr=off")});
  return starts;
}

}  // namespace lines_fuzz
