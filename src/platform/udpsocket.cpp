/*
 * An IPv4 datagram socket over one descriptor, set up by calls made in order: Open, then options,
 * then Bind or Connect, then SendTo, Receive and WaitReadable. Each setter uses the pattern
 * "system call succeeded || Fail()". Fail records errno in error_ and answers false, so a setter's
 * result is false exactly when error_ was set. The socket opens blocking, so SendTo blocks unless
 * SetNonBlocking was called, while Receive does not wait on any call.
 */
#include "platform/udpsocket.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <utility>

namespace platform {

namespace {

sockaddr_in MakeAddr(uint32_t addr, uint16_t port) {
  sockaddr_in sa{};
  sa.sin_family = AF_INET;
  sa.sin_port = htons(port);
  sa.sin_addr.s_addr = htonl(addr);
  return sa;
}

}  // namespace

UdpSocket::~UdpSocket() { Close(); }

// The source keeps -1, so its destructor closes nothing.
UdpSocket::UdpSocket(UdpSocket&& other) noexcept : fd_(std::exchange(other.fd_, -1)), error_(other.error_) {}

UdpSocket& UdpSocket::operator=(UdpSocket&& other) noexcept {
  if (this != &other) {
    Close();
    fd_ = std::exchange(other.fd_, -1);
    error_ = other.error_;
  }
  return *this;
}

bool UdpSocket::Fail() {
  error_ = errno;
  return false;
}

bool UdpSocket::Open() {
  Close();
  fd_ = ::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, IPPROTO_UDP);
  // On success the || short-circuits and Fail is not called.
  return fd_ >= 0 || Fail();
}

bool UdpSocket::SetReuseAddress(bool on) {
  const int v = on ? 1 : 0;
  return setsockopt(fd_, SOL_SOCKET, SO_REUSEADDR, &v, sizeof v) == 0 || Fail();
}

bool UdpSocket::SetBroadcast(bool on) {
  const int v = on ? 1 : 0;
  return setsockopt(fd_, SOL_SOCKET, SO_BROADCAST, &v, sizeof v) == 0 || Fail();
}

bool UdpSocket::SetNonBlocking() {
  const int flags = fcntl(fd_, F_GETFL);
  // Reads the current flags first, so that only O_NONBLOCK is added.
  return (flags >= 0 && fcntl(fd_, F_SETFL, flags | O_NONBLOCK) == 0) || Fail();
}

bool UdpSocket::Bind(uint32_t addr, uint16_t port) {
  const sockaddr_in sa = MakeAddr(addr, port);
  return ::bind(fd_, reinterpret_cast<const sockaddr*>(&sa), sizeof sa) == 0 || Fail();
}

bool UdpSocket::Connect(uint32_t addr, uint16_t port) {
  const sockaddr_in sa = MakeAddr(addr, port);
  return ::connect(fd_, reinterpret_cast<const sockaddr*>(&sa), sizeof sa) == 0 || Fail();
}

bool UdpSocket::LocalAddress(uint32_t& addr, uint16_t& port) {
  sockaddr_in sa{};
  socklen_t len = sizeof sa;
  if (getsockname(fd_, reinterpret_cast<sockaddr*>(&sa), &len) != 0) return Fail();
  // An address of another family or size cannot be read as sockaddr_in, so it is reported as
  // EAFNOSUPPORT.
  if (len != sizeof sa || sa.sin_family != AF_INET) {
    error_ = EAFNOSUPPORT;
    return false;
  }
  addr = ntohl(sa.sin_addr.s_addr);
  port = ntohs(sa.sin_port);
  return true;
}

int UdpSocket::SendTo(uint32_t addr, uint16_t port, const void* buf, size_t len) {
  const sockaddr_in sa = MakeAddr(addr, port);
  ssize_t n;
  do {
    // A call interrupted by a signal is retried; any other error, EAGAIN included, returns -1.
    n = ::sendto(fd_, buf, len, MSG_NOSIGNAL, reinterpret_cast<const sockaddr*>(&sa), sizeof sa);
  } while (n < 0 && errno == EINTR);
  if (n < 0) {
    Fail();
    return -1;
  }
  return int(n);
}

int UdpSocket::Receive(void* buf, size_t cap, uint32_t& fromAddr, uint16_t& fromPort) {
  sockaddr_in sa{};
  socklen_t len = sizeof sa;
  ssize_t n;
  do {
    // len starts at sizeof sa for recvfrom to fill. An empty queue gives EAGAIN, which is reported
    // as -1 like any error, with errno kept in error_.
    n = ::recvfrom(fd_, buf, cap, MSG_DONTWAIT, reinterpret_cast<sockaddr*>(&sa), &len);
  } while (n < 0 && errno == EINTR);
  if (n < 0) {
    Fail();
    return -1;
  }
  fromAddr = ntohl(sa.sin_addr.s_addr);
  fromPort = ntohs(sa.sin_port);
  return int(n);
}

WaitResult UdpSocket::WaitReadable(int ms, const WakeEvent* wake) const {
  return WaitForHandle(fd_, false, ms, wake);
}

void UdpSocket::ShutdownSend() {
  if (fd_ >= 0) shutdown(fd_, SHUT_WR);
}

void UdpSocket::Close() {
  if (fd_ >= 0) ::close(fd_);
  fd_ = -1;
}

}  // namespace platform
