// The TCP port blocks: the client (13.4), the virtual COM port that reaches a serial port of a
// lower-level controller through its serial-to-TCP service (13.2), and the server that serves all its
// peers as one channel (13.11).
//
// Connecting and accepting run on threads of their own; the scan only ever reads and writes without
// waiting. The client's thread hands its connection over when EnsureConnected next looks (state 1
// until then); Close cancels a connect under way and joins the thread.
#pragma once

#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

#include "blocks/ports/port_settings.h"
#include "kolt/ports/qvfbtcpr.h"
#include "platform/tcpsocket.h"
#include "platform/wakeevent.h"

namespace blocks {

constexpr uint16_t kTCPPortSub = 4;
constexpr uint16_t kVcomPortSub = 2;
constexpr uint16_t kTCPServerPortSub = 11;
constexpr int kTcpConnectMs = 10000;
constexpr size_t kVcomLineMax = 256;
constexpr int kVcomLineMs = 2000;
constexpr int kTcpServerMaxPeers = 64;

// The control port of the controllers' serial-to-TCP service; data port n is this plus n. Tests move it.
uint16_t VcomControlPort();
void SetVcomControlPort(uint16_t port);

// Gathers one reply line of the serial-to-TCP service: it ends at CR, LF or CR LF, and is at most
// kVcomLineMax bytes.
class TVcomLineReader {
public:
  enum Result { NeedMore, Done, TooLong };
  // Takes bytes; `used` tells how many were consumed (the rest follow the line).
  Result Feed(const uint8_t* data, size_t len, size_t& used);
  const std::string& Line() const { return line_; }
  void Reset();

private:
  std::string line_;
  bool done_ = false;
  bool lastCR_ = false;  // the last line ended at a CR
  bool skipLF_ = false;
};

// The dialogue's command texts.
std::string VcomSpeedCommand(uint16_t port, int32_t speed);             // "06%1.1d%d\r"
std::string VcomFormatCommand(uint16_t port, std::string_view format);  // "07%1.1d%s\r"

class TFBTCPPort : public kolt::TFBIPPort {
public:
  TFBTCPPort(uint8_t agr, uint16_t pos);
  ~TFBTCPPort() override;

  void Close() override;
  uint16_t Write(const void* buf, uint16_t len) override;
  uint16_t Read(void* buf, uint16_t cap) override;
  void Open() override;

  bool Connecting() const { return thread_ != nullptr; }

protected:
  void ContinueConnecting() override;
  // On the connect thread, before the data connection: answers whether to connect, and to which
  // port. The plain port connects to COMPort.
  virtual bool PrepareConnect(uint32_t host, uint32_t bind, uint16_t& port, std::string& why,
                              const platform::WakeEvent& wake);
  // On the scan thread before the thread starts: an empty answer, or why the settings cannot work.
  virtual std::string CheckConnectSettings() { return {}; }

  struct Attempt;
  class ConnectThread;

private:
  void Fail(const std::string& text, uint8_t state);

  std::unique_ptr<ConnectThread> thread_;
  std::shared_ptr<Attempt> attempt_;
  platform::TcpConnection conn_;
  TFailureLog log_;
};

class TTCP7188Port : public TFBTCPPort {
public:
  TTCP7188Port(uint8_t agr, uint16_t pos);
  // The connect thread calls this type's PrepareConnect: it is joined before this part goes.
  ~TTCP7188Port() override;

protected:
  bool PrepareConnect(uint32_t host, uint32_t bind, uint16_t& port, std::string& why,
                      const platform::WakeEvent& wake) override;
  std::string CheckConnectSettings() override;

private:
  // Settings as the scan thread saw them at Open; the thread reads only these.
  std::atomic<uint16_t> line_{0};
  std::atomic<int32_t> speed_{0};
  std::string format_;
};

class TTCPServerPort : public kolt::TFBIPPort {
public:
  TTCPServerPort(uint8_t agr, uint16_t pos);
  ~TTCPServerPort() override;

  void Close() override;
  uint16_t Write(const void* buf, uint16_t len) override;
  uint16_t Read(void* buf, uint16_t cap) override;
  void Open() override;

  size_t PeerCount();
  uint16_t ListeningPort() const { return listener_.LocalPort(); }

protected:
  // State 1 after a peer left while others remain: connected again, so that consumers, which read
  // and write only when EnsureConnected says so, keep serving the rest.
  void ContinueConnecting() override;

private:
  class AcceptThread;
  struct Peer {
    platform::TcpConnection conn;
  };
  void AcceptOne();
  // Drops a peer under the lock: state 1.
  void DropPeer(size_t i, const std::string& why);
  bool Admitted(uint32_t addr) const;
  void ReportRefused(uint32_t addr, const char* why);

  platform::TcpListener listener_;
  platform::WakeEvent wake_;
  std::unique_ptr<AcceptThread> thread_;
  std::mutex lock_;  // peers_ and refused_
  std::vector<std::unique_ptr<Peer>> peers_;
  std::vector<uint32_t> admit_;                        // empty: any peer
  std::vector<std::pair<uint32_t, int64_t>> refused_;  // address, last log time (ms)
  TFailureLog log_;
};

}  // namespace blocks
