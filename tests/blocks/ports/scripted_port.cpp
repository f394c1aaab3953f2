/*
 * Byte-string helpers for tests, and the three test-only blocks with their registration. The
 * scripted port records each Write and serves Read from a queue of chunks. With Peer set, each
 * write it takes is pushed into the peer's queue, through Line when that is set, so two such ports
 * form a datagram line. The scripted device drains its port on each Serve and waits until the
 * expected request ends what it has received. It then writes one reply chunk per call.
 * RegisterPortTestTypes registers the classes once per process so a harness can create them by
 * subtype.
 */
#include "blocks/ports/scripted_port.h"

#include <algorithm>
#include <cstring>
#include <mutex>
#include <sstream>

#include "blocks/harness.h"
#include "blocks/ports/modbus_crc.h"
#include "blocks/ports/ref_port.h"
#include "kolt/block/fbtypes.h"
#include "kolt/block/qvfbutil.h"

namespace blocks_test {

using namespace kolt;

Bytes ToBytes(const std::string& s) { return Bytes(s.begin(), s.end()); }

std::string Hex(const Bytes& b) {
  std::string out;
  char buf[4];
  for (size_t i = 0; i < b.size(); ++i) {
    // Two uppercase hex digits per byte; buf has room for them and the terminator.
    std::snprintf(buf, sizeof buf, "%02X", b[i]);
    if (i) out += ' ';
    out += buf;
  }
  return out;
}

Bytes FromHex(const std::string& hex) {
  Bytes out;
  std::istringstream in(hex);
  // Takes whitespace-separated tokens, parses each in base 16 and keeps the low byte; a token that
  // is not hex makes stoul throw.
  std::string t;
  while (in >> t) out.push_back(uint8_t(std::stoul(t, nullptr, 16)));
  return out;
}

Bytes WithCrc(Bytes b) {
  const uint16_t crc = blocks::ModBusCrc16(b.data(), b.size());
  // Low byte first: a CRC of 0x1234 appends 34 and then 12.
  b.push_back(uint8_t(crc));
  b.push_back(uint8_t(crc >> 8));
  return b;
}

// --- scripted port ---

TScriptedPort::TScriptedPort(uint8_t agr, uint16_t pos) : TFBPort(agr, pos) { SubType = kSub; }

TScriptedPort::~TScriptedPort() { Connected = psClosed; }

void TScriptedPort::DeliverSplit(const Bytes& bytes, const std::vector<size_t>& sizes) {
  size_t at = 0, k = 0;
  while (at < bytes.size()) {
    // The k-th size, or the last one once k runs past the list, at least 1 so a zero size cannot
    // stall the loop, and never more than what is left. For example, 10 bytes with sizes {3, 0}
    // give chunks of 3 and then seven of 1.
    const size_t n = std::min(bytes.size() - at, std::max<size_t>(sizes[std::min(k, sizes.size() - 1)], 1));
    Script.emplace_back(bytes.begin() + std::ptrdiff_t(at), bytes.begin() + std::ptrdiff_t(at + n));
    at += n;
    ++k;
  }
}

Bytes TScriptedPort::Taken() const {
  Bytes all;
  for (const Bytes& w : Writes) all.insert(all.end(), w.begin(), w.end());
  return all;
}

void TScriptedPort::Close() {
  ++Closes;
  Connected = psClosed;
}

void TScriptedPort::Open() {
  // Returns early when SettingsChanged reports false, so Opens and OpenSpeeds count only the opens
  // that applied settings.
  if (!SettingsChanged()) return;
  ApplySettings();
  ++Opens;
  OpenSpeeds.push_back(Speed);
  // OpenFails lets a test make an open end in the failed state.
  Connected = OpenFails ? psFailed : psConnected;
}

uint16_t TScriptedPort::Write(const void* buf, uint16_t len) {
  // In any state but connected the port takes nothing and records no write.
  if (Connected != psConnected) return 0;
  // MaxTake caps each write, so a test can force short writes; only the part taken is recorded and
  // forwarded.
  const uint16_t n = std::min(len, MaxTake);
  const auto* p = static_cast<const uint8_t*>(buf);
  Writes.emplace_back(p, p + n);
  // The recorded copy goes to the peer, through Line when set, which then decides what reaches
  // Peer->Script; otherwise it arrives as one chunk.
  if (Peer) {
    if (Line)
      Line(Writes.back(), Peer->Script);
    else
      Peer->Script.push_back(Writes.back());
  }
  return n;
}

uint16_t TScriptedPort::Read(void* buf, uint16_t cap) {
  ++ReadCalls;
  // At most one chunk per call, so bytes never merge across chunks and a scripted split reaches
  // the reader as scripted.
  if (Script.empty() || cap == 0) return 0;
  Bytes& chunk = Script.front();
  const auto n = uint16_t(std::min<size_t>(cap, chunk.size()));
  std::memcpy(buf, chunk.data(), n);
  // When a chunk is larger than cap, its rest stays at the front for the next Read.
  if (n < chunk.size())
    chunk.erase(chunk.begin(), chunk.begin() + n);
  else
    Script.pop_front();
  return n;
}

// --- scripted device ---

namespace {
// The device's only reference, number 1, of the port category; RefInfoByIndex returns it.
TRefInfo gDevicePort{1, "Port", "Порт устройства", catPort, 0, 0, nullptr};
}

TScriptedDevice::TScriptedDevice(uint8_t agr, uint16_t pos) : TFB(agr, pos) {
  BaseType = catMiddleLevel;
  SubType = kSub;
}

// If ResolvePortRef yields no port, port_ stays null and Serve does nothing.
void TScriptedDevice::InitRefsPtr(TDevice* dev) { port_ = blocks::ResolvePortRef(this, dev, 1); }

TRefInfo* TScriptedDevice::RefInfoByIndex(int r) { return r == 1 ? &gDevicePort : nullptr; }

void TScriptedDevice::Serve() {
  if (!port_ || !EnsureConnected(port_)) return;
  uint8_t buf[600];
  // Drains every byte the port has right now into Received.
  for (uint16_t n; (n = port_->Read(buf, sizeof buf)) > 0;) Received.insert(Received.end(), buf, buf + n);
  // A request counts only once Expect ends Received, so bytes before it are ignored. Received is
  // then cleared, so the next request is matched from scratch. While a reply is under way, new
  // input only accumulates.
  if (!replying_ && !Expect.empty() && Received.size() >= Expect.size() &&
      std::equal(Expect.begin(), Expect.end(), Received.end() - std::ptrdiff_t(Expect.size()))) {
    replying_ = true;
    next_ = 0;
    Received.clear();
  }
  if (!replying_) return;
  // One chunk per Serve: a three-chunk reply takes three calls, and Answered rises on the third.
  // With an empty Reply, Answered rises on the same call as the match and nothing is written.
  if (next_ < Reply.size()) {
    const Bytes& chunk = Reply[next_++];
    port_->Write(chunk.data(), uint16_t(chunk.size()));
    ++ChunksSent;
  }
  if (next_ >= Reply.size()) {
    replying_ = false;
    ++Answered;
  }
}

// --- vector ---

TTestVect::TTestVect(uint8_t agr, uint16_t pos) : TFBPrimVect(agr, pos) { SubType = kSub; }

void TTestVect::Make(uint8_t type, int n) {
  SetElemType(type);
  ResizeStorage(n);
}

TFieldInfoFull* TTestVect::FieldInfoByIndex(int i) {
  // Elements take field indexes 1 to ElemCount, named E1, E2 and so on; any other index goes to
  // the base. The record lives in info_, so each call overwrites the one the previous call
  // returned.
  if (i >= 1 && i <= ElemCount()) {
    info_ = {"E" + std::to_string(i), "Элемент", uint8_t(i), 10, ElemType};
    return &info_;
  }
  return TFB::FieldInfoByIndex(i);
}

void RegisterPortTestTypes() {
  // call_once runs the registration once, however many tests call it; the class records are static
  // so they outlive the lambda.
  static std::once_flag once;
  std::call_once(once, [] {
    RegisterHarnessTypes();
    static TFbClassRec port{&CreateFbOf<TScriptedPort>, catPort, TScriptedPort::kSub, 0, 0, nullptr};
    static TFbClassRec device{
        &CreateFbOf<TScriptedDevice>, catMiddleLevel, TScriptedDevice::kSub, 0, 0, nullptr};
    static TFbClassRec vect{&CreateFbOf<TTestVect>, catVector, TTestVect::kSub, 0, 0, nullptr};
    RegisterFbClass(port);
    RegisterFbClass(device);
    RegisterFbClass(vect);
  });
}

}  // namespace blocks_test
