// Loopback networking for the exchange and command-channel tests: local addresses of the test's own
// net that stand for machines, free ports, a hand-driven millisecond clock, a scripted TCP peer that speaks
// raw frames, and waiting for what other threads do (bounded; never for a time limit of the code under test).
#pragma once

#include <gtest/gtest.h>

#include <array>
#include <atomic>
#include <chrono>
#include <cstring>
#include <functional>
#include <optional>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "kest/exchange/frame.h"
#include "kest/exchange/ms_clock.h"
#include "kest/loopback_nets.h"
#include "platform/hostlookup.h"
#include "platform/tcpsocket.h"
#include "platform/udpsocket.h"

namespace kest_test {

// The machines of a test, on its own net 127.0.N.0/24 (loopback_nets.h).
inline uint32_t HostA() { return LoopbackHost(2); }  // 127.0.N.2: this server
inline uint32_t HostB() { return LoopbackHost(3); }  // 127.0.N.3: its partner
inline uint32_t HostC() { return LoopbackHost(4); }  // 127.0.N.4: a workstation
inline uint32_t HostD() { return LoopbackHost(5); }  // 127.0.N.5: anyone else
// An address as the profile and the log lines spell it.
inline std::string Ip(uint32_t address) { return platform::FormatIPv4(address); }

struct ManualClock {
  std::atomic<int64_t> ms{5'000'000};
  kest::MsClock Fn() {
    return [this] { return ms.load(); };
  }
  void Advance(int64_t d) { ms += d; }
};

// Until the condition holds or 10 s pass; answers the condition.
inline bool WaitFor(const std::function<bool()>& cond, int ms = 10000) {
  const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(ms);
  while (!cond()) {
    if (std::chrono::steady_clock::now() > end) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  return true;
}

// A TCP port free on both server addresses, away from the other tests' picks.
inline uint16_t FreeTcpPort() {
  static std::mt19937 rng(std::random_device{}());
  for (int tries = 0; tries < 200; ++tries) {
    const uint16_t port = uint16_t(20000 + rng() % 30000);
    platform::TcpListener a, b;
    if (a.Listen(HostA(), port) && b.Listen(HostB(), port)) return port;
  }
  ADD_FAILURE() << "no free port";
  return 0;
}

using Bytes = std::vector<uint8_t>;

inline Bytes Frame(int32_t code, const Bytes& payload = {}, double dt = 45000.5) {
  Bytes b(kest::kFrameHeaderSize);
  kest::EncodeFrameHeader(code, int32_t(payload.size()), dt, b.data());
  b.insert(b.end(), payload.begin(), payload.end());
  return b;
}

struct ReceivedFrame {
  kest::TFrameHeader header;
  Bytes payload;
};

// A peer that speaks raw bytes: what a workstation, a SLAVE or a broken program would send.
class ScriptedPeer {
public:
  bool Connect(uint32_t from, uint32_t to, uint16_t port) { return conn.Connect(to, port, 3000, from); }
  bool Send(const Bytes& b) { return conn.SendAll(b.data(), b.size(), 3000); }
  bool SendFrame(int32_t code, const Bytes& payload = {}) { return Send(Frame(code, payload)); }
  // The next frame within 5 s of real time.
  std::optional<ReceivedFrame> Read(int ms = 5000) {
    const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(ms);
    for (;;) {
      const auto st = reader.Next();
      if (st == kest::FrameReader::Status::Frame) {
        const auto& h = reader.Header();
        return ReceivedFrame{h, Bytes(reader.Payload(), reader.Payload() + h.Size)};
      }
      if (st != kest::FrameReader::Status::NeedMore) return std::nullopt;
      const auto left =
          std::chrono::duration_cast<std::chrono::milliseconds>(end - std::chrono::steady_clock::now());
      if (left.count() <= 0 || conn.WaitReadable(int(left.count())) != platform::WaitResult::Ready)
        return std::nullopt;
      size_t room = 0;
      uint8_t* p = reader.Space(room);
      const long n = conn.Receive(p, room);
      if (n <= 0 && n != -1) {
        closed = true;
        return std::nullopt;
      }
      if (n > 0) reader.Commit(size_t(n));
    }
  }
  // Whether the other end closed within the time (data before the close is skipped).
  bool WaitClosed(int ms = 5000) {
    const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(ms);
    char buf[4096];
    while (!closed) {
      const auto left =
          std::chrono::duration_cast<std::chrono::milliseconds>(end - std::chrono::steady_clock::now());
      if (left.count() <= 0) return false;
      if (conn.WaitReadable(int(left.count())) != platform::WaitResult::Ready) continue;
      const long n = conn.Receive(buf, sizeof buf);
      if (n == 0 || n < -1) closed = true;
    }
    return true;
  }

  platform::TcpConnection conn;
  kest::FrameReader reader;
  bool closed = false;
};

}  // namespace kest_test

namespace kest_test {

// A base port whose UDP ports B+1 to B+3 are free on the server addresses and on any interface.
inline uint16_t FreeUdpBase() {
  static std::mt19937 rng(std::random_device{}());
  for (int tries = 0; tries < 200; ++tries) {
    const uint16_t base = uint16_t(20000 + rng() % 30000);
    bool free = true;
    for (int k = 1; k <= 3 && free; ++k)
      for (uint32_t addr : {0u, HostA(), HostB()}) {
        platform::UdpSocket s;
        if (!s.Open() || !s.Bind(addr, uint16_t(base + k))) free = false;
      }
    if (free) return base;
  }
  ADD_FAILURE() << "no free UDP ports";
  return 0;
}

// A datagram sender on an address of its own, which also takes the answers.
class ScriptedUdp {
public:
  explicit ScriptedUdp(uint32_t from) {
    EXPECT_TRUE(sock.Open() && sock.Bind(from, 0));
    uint32_t a = 0;
    sock.LocalAddress(a, port);
  }
  void Send(uint32_t to, uint16_t toPort, const Bytes& d) {
    EXPECT_EQ(sock.SendTo(to, toPort, d.data(), d.size()), int(d.size()));
  }
  template <size_t N>
  void Send(uint32_t to, uint16_t toPort, const std::array<uint8_t, N>& d) {
    Send(to, toPort, Bytes(d.begin(), d.end()));
  }
  // The next datagram within the time, with its source.
  std::optional<Bytes> Receive(int ms, uint32_t* from = nullptr, uint16_t* fromPort = nullptr) {
    if (sock.WaitReadable(ms) != platform::WaitResult::Ready) return std::nullopt;
    uint8_t buf[2048];
    uint32_t a = 0;
    uint16_t p = 0;
    const int n = sock.Receive(buf, sizeof buf, a, p);
    if (n < 0) return std::nullopt;
    if (from) *from = a;
    if (fromPort) *fromPort = p;
    return Bytes(buf, buf + n);
  }
  platform::UdpSocket sock;
  uint16_t port = 0;
};

}  // namespace kest_test
