// Stream sockets over IPv4: a listener and a connection, for the server's frame exchange and the TCP
// port blocks. Addresses are host order with the first octet in the high byte, as in hostlookup.h.
// Reads never block; writes wait for room within a deadline and never raise SIGPIPE. Failures answer
// false or a negative count with errno kept in LastError().
//
// One thread may read while others write and another shuts the connection down; only Close (and
// destruction) must wait until no other thread uses the connection.
#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>

#include "platform/wakeevent.h"

namespace platform {

class TcpConnection {
public:
  TcpConnection() = default;
  ~TcpConnection();
  TcpConnection(TcpConnection&& other) noexcept;
  TcpConnection& operator=(TcpConnection&& other) noexcept;
  TcpConnection(const TcpConnection&) = delete;
  TcpConnection& operator=(const TcpConnection&) = delete;

  // Connects within timeoutMs (an open connection is closed first). A bind address other than 0 is
  // bound first, so that the peer sees that source address. False with LastError() (ETIMEDOUT when
  // the time ran out).
  bool Connect(uint32_t addr, uint16_t port, int timeoutMs, uint32_t bindAddr = 0);
  bool IsOpen() const { return fd_ >= 0; }
  int LastError() const { return error_.load(); }

  // SO_SNDTIMEO: also bounds any write the system blocks on.
  bool SetSendTimeout(int ms);
  // Writes all bytes, looping over partial writes, within deadlineMs. False on an error, the peer's
  // close or the deadline (ETIMEDOUT); part of the bytes may have left then, so the stream is lost.
  bool SendAll(const void* buf, size_t len, int deadlineMs);
  // Reads what is waiting without blocking: the count read; 0 when the peer closed; -1 when nothing
  // is waiting; -2 on an error.
  long Receive(void* buf, size_t cap);
  // Until bytes or the peer's close can be read, the wake event fires, or ms pass.
  WaitResult WaitReadable(int ms, const WakeEvent* wake = nullptr) const;

  uint32_t PeerAddress() const { return peerAddr_; }
  uint16_t PeerPort() const { return peerPort_; }
  bool LocalAddress(uint32_t& addr, uint16_t& port) const;

  // Ends both directions: a reader sees the close, writers fail. The descriptor stays until Close.
  void Shutdown();
  void Close();

private:
  friend class TcpListener;
  void Fail();
  int fd_ = -1;
  std::atomic<int> error_{0};
  uint32_t peerAddr_ = 0;
  uint16_t peerPort_ = 0;
};

class TcpListener {
public:
  TcpListener() = default;
  ~TcpListener();
  TcpListener(const TcpListener&) = delete;
  TcpListener& operator=(const TcpListener&) = delete;

  // Listens on the address (0: every interface) and port (0: one the system picks). The address is
  // reusable at once, so that a restarted server binds again while old connections linger.
  bool Listen(uint32_t bindAddr, uint16_t port, int backlog = 64);
  bool IsOpen() const { return fd_ >= 0; }
  int LastError() const { return error_; }
  uint16_t LocalPort() const;

  WaitResult WaitAcceptable(int ms, const WakeEvent* wake = nullptr) const;
  // Takes one waiting connection without blocking; false when none waits or on an error.
  bool Accept(TcpConnection& conn);
  void Close();

private:
  int fd_ = -1;
  int error_ = 0;
};

}  // namespace platform
