// Test-only packet ports: a pair of in-memory ports whose writes land in the other's inbox, with a
// switch that cuts the line, a hook that may drop or repeat each packet, and a receive filter that drops
// packets the way a real port drops a stray sender's (read on past them, a bounded number per Read).
#pragma once

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <deque>
#include <functional>
#include <vector>

#include "kolt/ports/qvfbport.h"

namespace kolt_test {

using Packet = std::vector<uint8_t>;

class TMemPort : public kolt::TFBPort {
public:
  TMemPort() : TFBPort(0, 0) { SubType = 250; }
  ~TMemPort() override { TMemPort::Close(); }

  TMemPort* Peer = nullptr;
  bool LineUp = true;        // opening fails (state 3) while the line is cut
  std::deque<Packet> Inbox;  // what Read hands out, front first
  std::vector<Packet> Sent;  // every packet written, for inspection
  // How many copies of a written packet reach the peer (0 drops it); one when empty.
  std::function<int(const Packet&)> Copies;
  // Whether a packet at the front of the inbox is one the port drops on receipt (none when empty).
  std::function<bool(const Packet&)> DropsOnReceipt;
  int DroppedOnReceipt = 0;

  static void Connect(TMemPort& a, TMemPort& b) {
    a.Peer = &b;
    b.Peer = &a;
  }

  void Close() override { Connected = kolt::psClosed; }
  void Open() override {
    if (!SettingsChanged()) return;
    ApplySettings();
    Close();
    Connected = LineUp ? kolt::psConnected : kolt::psFailed;
  }
  uint16_t Write(const void* buf, uint16_t len) override {
    if (Connected != kolt::psConnected) return 0;
    const auto* p = static_cast<const uint8_t*>(buf);
    Packet pkt(p, p + len);
    Sent.push_back(pkt);
    if (!LineUp || !Peer || !Peer->LineUp) return len;  // gone on the wire
    const int n = Copies ? Copies(pkt) : 1;
    for (int k = 0; k < n; ++k) Peer->Inbox.push_back(pkt);
    return len;
  }
  uint16_t Read(void* buf, uint16_t cap) override {
    for (int dropped = 0; !Inbox.empty() && DropsOnReceipt && DropsOnReceipt(Inbox.front());) {
      if (dropped++ == kolt::kMaxDroppedPerRead) return 0;
      Inbox.pop_front();
      ++DroppedOnReceipt;
    }
    if (Inbox.empty()) return 0;
    const Packet pkt = std::move(Inbox.front());
    Inbox.pop_front();
    const uint16_t n = uint16_t(std::min<size_t>(pkt.size(), cap));
    if (n) std::memcpy(buf, pkt.data(), n);
    return n;
  }
  // Cuts the line: the port drops to state 3 (as a real port that lost its channel) and stays there
  // until the line is up again.
  void Cut() {
    LineUp = false;
    Connected = kolt::psFailed;
  }
};

}  // namespace kolt_test
