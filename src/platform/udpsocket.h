// Datagram sockets over IPv4 for the kernel's UDP ports. Addresses are host order with the first octet
// in the high byte, as in hostlookup.h. Failures are answered (false, -1) with errno kept in
// LastError(), so that the caller decides what a failure means.
#pragma once

#include <cstddef>
#include <cstdint>

#include "platform/wakeevent.h"

namespace platform {

class UdpSocket {
public:
  UdpSocket() = default;
  ~UdpSocket();
  UdpSocket(UdpSocket&& other) noexcept;
  UdpSocket& operator=(UdpSocket&& other) noexcept;
  UdpSocket(const UdpSocket&) = delete;
  UdpSocket& operator=(const UdpSocket&) = delete;

  // A new socket (an open one is closed first); not inherited by child programs.
  bool Open();
  bool IsOpen() const { return fd_ >= 0; }
  int LastError() const { return error_; }

  bool SetReuseAddress(bool on);
  bool SetBroadcast(bool on);
  bool SetNonBlocking();
  bool Bind(uint32_t addr, uint16_t port);
  // Fixes the peer; the system then knows the local address of the route to it.
  bool Connect(uint32_t addr, uint16_t port);
  bool LocalAddress(uint32_t& addr, uint16_t& port);

  // Bytes sent as one datagram, or -1 (a full send buffer of a non-blocking socket included).
  int SendTo(uint32_t addr, uint16_t port, const void* buf, size_t len);
  // One waiting datagram of at most cap bytes (a longer one arrives cut) and its source; -1 when none
  // is waiting or on an error.
  int Receive(void* buf, size_t cap, uint32_t& fromAddr, uint16_t& fromPort);
  // Until a datagram waits, the wake event fires, or ms pass.
  WaitResult WaitReadable(int ms, const WakeEvent* wake = nullptr) const;

  void ShutdownSend();
  void Close();

private:
  bool Fail();
  int fd_ = -1;
  int error_ = 0;
};

}  // namespace platform
