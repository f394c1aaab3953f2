/*
 * Runs the IPX port over a packet socket. Open acts only when the settings differ from the applied
 * ones. It parses IPXAddr with COMPort into own and partner addresses, takes the framing and
 * interface name from the machine settings, and chooses an interface. It then opens the socket on
 * that interface and keeps its MAC as the frame source. Any failure closes the socket, sets
 * psFailed and reports through log_. Read pulls frames until one parses and passes Accepts; Write
 * builds one frame to partner_. A socket error in either goes through Fail.
 */
#include "blocks/ports/qvfbipx.h"

#include <cstring>

#include "kolt/block/fbstring.h"
#include "kolt/block/fbtypes.h"

namespace blocks {

using namespace kolt;

namespace {

// Six empty entries, so gFields[i] is field i for 6 to 8.
TFieldInfoFull gFields[9] = {
    {},
    {},
    {},
    {},
    {},
    {},
    {"IPXAddr", "IPX адрес ([свой,]чужой)", 6, 1, dtString},
    {"InvLowAddr", "На НУ поменять адреса местами", 7, 1, dtBoolean},
    {"ServerMode", "Ответ по адресу запроса", 8, 1, dtBoolean},
};

// A frame longer than the buffer comes with its full length above the buffer size, and Read skips
// it.
constexpr size_t kFrameBuffer = 2048;  // above any Ethernet frame; longer ones are cut and dropped
// Also bounds the frames one Read looks at.
constexpr int kCloseDrain = 64;

bool IsZero(const uint8_t* p, size_t n) {
  for (size_t i = 0; i < n; ++i)
    if (p[i]) return false;
  return true;
}

bool IsBroadcast(const uint8_t node[6]) {
  for (int i = 0; i < 6; ++i)
    if (node[i] != 0xFF) return false;
  return true;
}

}  // namespace

TFBIPXPort::TFBIPXPort(uint8_t agr, uint16_t pos) : TFBPort(agr, pos) {
  SubType = kIPXPortSub;
  NFields = 8;
  COMPort = kIPXDefaultSocket;
  StrSet(IPXAddr, "0:5/8001,0:6/8001");
}

TFBIPXPort::~TFBIPXPort() {
  // Qualified, so this class's Close runs without virtual dispatch from the destructor.
  TFBIPXPort::Close();
  StrClear(IPXAddr);
  StrClear(AppliedIPXAddr);
}

void* TFBIPXPort::FieldByIndex(int i) {
  switch (i) {
    case 6: return &IPXAddr;
    case 7: return &InvLowAddr;
    case 8: return &ServerMode;
    default: return TFBPort::FieldByIndex(i);
  }
}

TFieldInfoFull* TFBIPXPort::FieldInfoByIndex(int i) {
  return i >= 6 && i <= 8 ? &gFields[i] : TFBPort::FieldInfoByIndex(i);
}

bool TFBIPXPort::SettingsChanged() {
  return TFBPort::SettingsChanged() || StrView(IPXAddr) != StrView(AppliedIPXAddr);
}

void TFBIPXPort::ApplySettings() {
  TFBPort::ApplySettings();
  StrAssign(AppliedIPXAddr, IPXAddr);
}

std::string TFBIPXPort::IPXAddrText() const { return std::string(StrView(IPXAddr)); }
void TFBIPXPort::SetIPXAddr(const std::string& text) { StrSet(IPXAddr, text); }

void TFBIPXPort::Fail(const std::string& text) {
  sock_.Close();
  Connected = psFailed;
  log_.Report("IPX " + IPXAddrText() + ": " + text);
}

void TFBIPXPort::Open() {
  if (!SettingsChanged()) return;
  // The failure log starts afresh only when the address text or COMPort differs from the applied
  // one, and again after a successful open.
  if (StrView(IPXAddr) != StrView(AppliedIPXAddr) || COMPort != AppliedPort) log_.Clear();
  ApplySettings();
  Close();
  Connected = psConnecting;
  std::string why;
  if (!ParseIpxAddresses(IPXAddrText(), COMPort, own_, partner_, why))
    return Fail("IPXAddr \"" + IPXAddrText() + "\" не разобран: " + why);
  const std::string frameText = PortsMachineSetting("IPXFrame", "ethernet_ii");
  if (!ParseIpxFraming(frameText, framing_)) return Fail("IPXFrame \"" + frameText + "\" неизвестен");
  const std::string ifName = PortsMachineSetting("IPXInterface", "");
  const std::vector<platform::LinkInterface> all = platform::LinkInterfaces();
  const platform::LinkInterface* use = nullptr;
  // The last matching interface found is used, and with IPXInterface set it must also have that
  // name.
  if (!IsZero(own_.node, 6)) {
    // A node of our own must be the hardware address of an interface that is up.
    for (const auto& li : all)
      if (li.up && li.hasMac && std::memcmp(li.mac, own_.node, 6) == 0 &&
          (ifName.empty() || li.name == ifName))
        use = &li;
    if (!use) return Fail("Ошибка Bind 99");
  } else {
    // Without an own node, the first interface that is up and has a MAC is used: the first
    // non-loopback one, or the one named by IPXInterface. Its MAC becomes the own node.
    for (const auto& li : all) {
      if (!li.up || !li.hasMac) continue;
      if (ifName.empty() ? !li.loopback : li.name == ifName) {
        use = &li;
        break;
      }
    }
    if (!use) return Fail("Ошибка Bind 99 (нет интерфейса \"" + ifName + "\")");
    std::memcpy(own_.node, use->mac, 6);
  }
  std::memcpy(mac_, use->mac, 6);
  if (!sock_.Open(use->index)) return Fail("Ошибка открытия сокета " + std::to_string(sock_.LastError()));
  // Read and Close receive into this buffer.
  frame_.resize(kFrameBuffer);
  log_.Clear();
  Connected = psConnected;
}

void TFBIPXPort::Close() {
  if (sock_.IsOpen()) {
    // What waits goes with the socket; bounded, so a busy segment cannot hold Close.
    for (int k = 0; k < kCloseDrain; ++k) {
      size_t full = 0;
      bool out = false;
      // Stops at the first empty receive or error.
      if (sock_.Receive(frame_.data(), frame_.size(), full, out) <= 0) break;
    }
    sock_.Close();
  }
  Connected = psClosed;
}

// The destination socket must be ours, the node ours or broadcast, and the network zero or ours.
bool TFBIPXPort::Accepts(const IpxDatagram& d) const {
  if (std::memcmp(d.dst.socket, own_.socket, 2) != 0) return false;
  if (std::memcmp(d.dst.node, own_.node, 6) != 0 && !IsBroadcast(d.dst.node)) return false;
  if (!IsZero(d.dst.net, 4) && std::memcmp(d.dst.net, own_.net, 4) != 0) return false;
  // Our own transmissions heard back: on the loopback interface they come in as well.
  if (std::memcmp(d.src.node, own_.node, 6) == 0 && std::memcmp(d.src.socket, own_.socket, 2) == 0)
    return false;
  if (d.dst == partner_) return false;
  return true;
}

uint16_t TFBIPXPort::Read(void* buf, uint16_t cap) {
  if (!sock_.IsOpen()) return 0;
  for (int k = 0; k < kCloseDrain; ++k) {
    size_t full = 0;
    bool outgoing = false;
    const long n = sock_.Receive(frame_.data(), frame_.size(), full, outgoing);
    // Nothing waiting.
    if (n == 0) return 0;
    if (n < 0) {
      Fail("ошибка приёма " + std::to_string(sock_.LastError()));
      return 0;
    }
    IpxDatagram d;
    // Frames the socket reports as outgoing, cut frames, unparseable frames and frames not
    // accepted are skipped; each counts towards the kCloseDrain bound.
    if (outgoing || full > frame_.size() || !ParseIpxFrame(frame_.data(), size_t(n), d) || !Accepts(d))
      continue;
    // The datagram is consumed and lost, and the caller sees 0.
    if (d.len > cap) return 0;  // too large for the reader: dropped
    std::memcpy(buf, d.data, d.len);
    return uint16_t(d.len);
  }
  return 0;
}

uint16_t TFBIPXPort::Write(const void* buf, uint16_t len) {
  if (!sock_.IsOpen()) return 0;
  // Longer than the framing holds: logged, nothing sent, nothing taken.
  if (len > IpxRoom(framing_)) {
    log_.Report("IPX " + IPXAddrText() + ": датаграмма " + std::to_string(len) + " байт длиннее " +
                std::to_string(IpxRoom(framing_)));
    return 0;
  }
  const std::vector<uint8_t> f =
      BuildIpxFrame(framing_, mac_, partner_, own_, static_cast<const uint8_t*>(buf), len);
  // A failed send closes the socket and sets psFailed.
  if (!sock_.Send(f.data(), f.size())) {
    Fail("ошибка передачи " + std::to_string(sock_.LastError()));
    return 0;
  }
  return len;
}

}  // namespace blocks
