/*
 * IPv4 stream sockets built on non-blocking descriptors, with every wait measured against a
 * millisecond deadline from NowMs. Connect starts a non-blocking connect, polls for writability
 * until the deadline, then reads the outcome from SO_ERROR. SendAll alternates non-blocking sends
 * with waits for room, while Receive never waits and is paired with WaitReadable.
 * TcpListener::Accept is a friend, so it fills an existing TcpConnection directly with the
 * accepted descriptor and peer. Each failure keeps its errno in error_, which is atomic in
 * TcpConnection so that threads reading and writing one connection can both record a failure.
 */
#include "platform/tcpsocket.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <utility>

#include "platform/clock.h"

namespace platform {

namespace {

sockaddr_in MakeAddr(uint32_t addr, uint16_t port) {
  sockaddr_in sa{};
  sa.sin_family = AF_INET;
  sa.sin_port = htons(port);
  sa.sin_addr.s_addr = htonl(addr);
  return sa;
}

// MonotonicNs divided by 1000000: the millisecond clock that every deadline here is measured on.
int64_t NowMs() { return MonotonicNs() / 1000000; }

// Milliseconds left before end, floored at 0. With end 1000, a now of 400 gives 600 and a now of
// 1250 gives 0.
int Remaining(int64_t end) {
  const int64_t left = end - NowMs();
  return left <= 0 ? 0 : int(left);
}

}  // namespace

// ---- TcpConnection

TcpConnection::~TcpConnection() { Close(); }

// The atomic error_ cannot be moved, so its value is loaded. The source keeps -1 and so closes
// nothing when destroyed.
TcpConnection::TcpConnection(TcpConnection&& other) noexcept
    : fd_(std::exchange(other.fd_, -1)),
      error_(other.error_.load()),
      peerAddr_(other.peerAddr_),
      peerPort_(other.peerPort_) {}

TcpConnection& TcpConnection::operator=(TcpConnection&& other) noexcept {
  if (this != &other) {
    // Frees this object's own descriptor before taking the other's.
    Close();
    fd_ = std::exchange(other.fd_, -1);
    error_ = other.error_.load();
    peerAddr_ = other.peerAddr_;
    peerPort_ = other.peerPort_;
  }
  return *this;
}

void TcpConnection::Fail() { error_ = errno; }

bool TcpConnection::Connect(uint32_t addr, uint16_t port, int timeoutMs, uint32_t bindAddr) {
  Close();
  // SOCK_NONBLOCK makes connect answer EINPROGRESS at once instead of blocking, so the wait below
  // can enforce timeoutMs.
  fd_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, IPPROTO_TCP);
  if (fd_ < 0) {
    Fail();
    return false;
  }
  if (bindAddr != 0) {
    const sockaddr_in local = MakeAddr(bindAddr, 0);
    // Binding before connect fixes the source address; port 0 lets the system pick the local port.
    if (::bind(fd_, reinterpret_cast<const sockaddr*>(&local), sizeof local) != 0) {
      Fail();
      Close();
      return false;
    }
  }
  const sockaddr_in sa = MakeAddr(addr, port);
  if (::connect(fd_, reinterpret_cast<const sockaddr*>(&sa), sizeof sa) != 0) {
    if (errno != EINPROGRESS) {
      Fail();
      Close();
      return false;
    }
    const int64_t end = NowMs() + timeoutMs;
    WaitResult w;
    // A wait that ends as timed out while time is still left on the clock is repeated for the
    // remainder.
    do {
      w = WaitForHandle(fd_, true, Remaining(end), nullptr);
    } while (w == WaitResult::TimedOut && Remaining(end) > 0);
    int soError = 0;
    socklen_t len = sizeof soError;
    // Writability alone does not mean success: SO_ERROR holds the connect outcome, which is 0 when
    // the connection was made.
    if (w == WaitResult::TimedOut) {
      soError = ETIMEDOUT;
    } else if (w != WaitResult::Ready || getsockopt(fd_, SOL_SOCKET, SO_ERROR, &soError, &len) != 0) {
      soError = errno ? errno : EIO;
    }
    if (soError != 0) {
      error_ = soError;
      Close();
      return false;
    }
  }
  const int one = 1;
  setsockopt(fd_, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);  // frames are small and answered
  peerAddr_ = addr;
  peerPort_ = port;
  return true;
}

bool TcpConnection::SetSendTimeout(int ms) {
  // For example, 1500 ms becomes 1 s and 500000 µs.
  timeval tv{ms / 1000, (ms % 1000) * 1000};
  if (setsockopt(fd_, SOL_SOCKET, SO_SNDTIMEO, &tv, sizeof tv) == 0) return true;
  Fail();
  return false;
}

bool TcpConnection::SendAll(const void* buf, size_t len, int deadlineMs) {
  const auto* p = static_cast<const uint8_t*>(buf);
  const int64_t end = NowMs() + deadlineMs;
  while (len > 0) {
    // MSG_NOSIGNAL turns a closed peer into an EPIPE error instead of SIGPIPE. MSG_DONTWAIT keeps
    // each send from blocking, so the deadline below decides how long to wait.
    const ssize_t n = ::send(fd_, p, len, MSG_NOSIGNAL | MSG_DONTWAIT);
    if (n > 0) {
      p += n;
      len -= size_t(n);
      continue;
    }
    if (n < 0 && errno == EINTR) continue;
    if (n < 0 && errno != EAGAIN && errno != EWOULDBLOCK) {
      Fail();
      return false;
    }
    // This is reached on EAGAIN or EWOULDBLOCK, or on a zero-byte send. With deadlineMs 2000, a
    // buffer still full after 2000 ms ends here with ETIMEDOUT. A wait that times out loops back,
    // and the next full buffer then finds no time left.
    const int left = Remaining(end);
    if (left == 0 || WaitForHandle(fd_, true, left, nullptr) == WaitResult::Failed) {
      error_ = ETIMEDOUT;
      return false;
    }
  }
  return true;
}

long TcpConnection::Receive(void* buf, size_t cap) {
  ssize_t n;
  do {
    n = ::recv(fd_, buf, cap, MSG_DONTWAIT);
  } while (n < 0 && errno == EINTR);
  // 0 means the peer closed. error_ is set only for the -2 case.
  if (n >= 0) return long(n);
  if (errno == EAGAIN || errno == EWOULDBLOCK) return -1;
  Fail();
  return -2;
}

WaitResult TcpConnection::WaitReadable(int ms, const WakeEvent* wake) const {
  return WaitForHandle(fd_, false, ms, wake);
}

bool TcpConnection::LocalAddress(uint32_t& addr, uint16_t& port) const {
  sockaddr_in sa{};
  socklen_t len = sizeof sa;
  // After Connect, this gives the source address and port that the system chose.
  if (getsockname(fd_, reinterpret_cast<sockaddr*>(&sa), &len) != 0 || sa.sin_family != AF_INET) return false;
  addr = ntohl(sa.sin_addr.s_addr);
  port = ntohs(sa.sin_port);
  return true;
}

void TcpConnection::Shutdown() {
  // Unlike Close, this keeps fd_ valid, so other threads still using it see the end of the stream
  // or an error.
  if (fd_ >= 0) shutdown(fd_, SHUT_RDWR);
}

void TcpConnection::Close() {
  if (fd_ >= 0) ::close(fd_);
  fd_ = -1;
}

// ---- TcpListener

TcpListener::~TcpListener() { Close(); }

bool TcpListener::Listen(uint32_t bindAddr, uint16_t port, int backlog) {
  Close();
  fd_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, IPPROTO_TCP);
  if (fd_ < 0) {
    error_ = errno;
    return false;
  }
  const int one = 1;
  const sockaddr_in sa = MakeAddr(bindAddr, port);
  // SO_REUSEADDR must be set before bind to take effect. Whichever of the three steps fails leaves
  // its errno in error_.
  if (setsockopt(fd_, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one) != 0 ||
      ::bind(fd_, reinterpret_cast<const sockaddr*>(&sa), sizeof sa) != 0 || ::listen(fd_, backlog) != 0) {
    error_ = errno;
    Close();
    return false;
  }
  return true;
}

uint16_t TcpListener::LocalPort() const {
  sockaddr_in sa{};
  socklen_t len = sizeof sa;
  // After Listen with port 0, this is how the chosen port is learnt. It answers 0 on failure.
  if (getsockname(fd_, reinterpret_cast<sockaddr*>(&sa), &len) != 0) return 0;
  return ntohs(sa.sin_port);
}

WaitResult TcpListener::WaitAcceptable(int ms, const WakeEvent* wake) const {
  return WaitForHandle(fd_, false, ms, wake);
}

bool TcpListener::Accept(TcpConnection& conn) {
  sockaddr_in sa{};
  socklen_t len = sizeof sa;
  int fd;
  do {
    // accept4 sets close-on-exec and non-blocking as it creates the descriptor. With no connection
    // waiting it fails with EAGAIN, which Accept answers as false.
    fd = accept4(fd_, reinterpret_cast<sockaddr*>(&sa), &len, SOCK_CLOEXEC | SOCK_NONBLOCK);
  } while (fd < 0 && errno == EINTR);
  if (fd < 0) {
    error_ = errno;
    return false;
  }
  const int one = 1;
  setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
  // Any descriptor conn held is closed, and its old error cleared, before it takes the new one.
  conn.Close();
  conn.fd_ = fd;
  conn.error_ = 0;
  conn.peerAddr_ = ntohl(sa.sin_addr.s_addr);
  conn.peerPort_ = ntohs(sa.sin_port);
  return true;
}

void TcpListener::Close() {
  if (fd_ >= 0) ::close(fd_);
  fd_ = -1;
}

}  // namespace platform
