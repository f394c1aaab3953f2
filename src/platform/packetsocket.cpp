/*
 * Gives raw link-layer access. LinkInterfaces lists each AF_PACKET entry from getifaddrs with its
 * index, name, flags and 6-byte hardware address. PacketSocket opens a non-blocking raw socket
 * bound to one interface index for receiving and sending whole frames, and stores errno in error_
 * on failure.
 */
#include "platform/packetsocket.h"

#include <arpa/inet.h>
#include <ifaddrs.h>
#include <linux/if_packet.h>
#include <net/ethernet.h>
#include <net/if.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

namespace platform {

std::vector<LinkInterface> LinkInterfaces() {
  std::vector<LinkInterface> out;
  ifaddrs* list = nullptr;
  if (::getifaddrs(&list) != 0) return out;
  for (ifaddrs* a = list; a; a = a->ifa_next) {
    if (!a->ifa_addr || a->ifa_addr->sa_family != AF_PACKET) continue;
    const auto* ll = reinterpret_cast<const sockaddr_ll*>(a->ifa_addr);
    LinkInterface li;
    li.index = ll->sll_ifindex;
    li.name = a->ifa_name;
    li.up = (a->ifa_flags & IFF_UP) != 0;
    li.loopback = (a->ifa_flags & IFF_LOOPBACK) != 0;
    // Only 6-byte hardware addresses are copied; other lengths leave hasMac false.
    li.hasMac = ll->sll_halen == 6;
    if (li.hasMac) std::memcpy(li.mac, ll->sll_addr, 6);
    out.push_back(li);
  }
  ::freeifaddrs(list);
  return out;
}

PacketSocket::~PacketSocket() { Close(); }

bool PacketSocket::Open(int ifindex) {
  // Any earlier socket is closed first, so reopening moves to the new interface.
  Close();
  fd_ = ::socket(AF_PACKET, SOCK_RAW | SOCK_NONBLOCK | SOCK_CLOEXEC, htons(ETH_P_ALL));
  if (fd_ < 0) {
    error_ = errno;
    return false;
  }
  sockaddr_ll sa{};
  sa.sll_family = AF_PACKET;
  sa.sll_protocol = htons(ETH_P_ALL);
  sa.sll_ifindex = ifindex;
  if (::bind(fd_, reinterpret_cast<const sockaddr*>(&sa), sizeof sa) != 0) {
    error_ = errno;
    Close();
    return false;
  }
  ifindex_ = ifindex;
  return true;
}

long PacketSocket::Receive(void* buf, size_t cap, size_t& full, bool& outgoing) {
  sockaddr_ll from{};
  socklen_t len = sizeof from;
  ssize_t n;
  do {
    n = ::recvfrom(fd_, buf, cap, MSG_DONTWAIT | MSG_TRUNC, reinterpret_cast<sockaddr*>(&from), &len);
  } while (n < 0 && errno == EINTR);
  if (n < 0) {
    // When no frame is waiting, the answer is 0 rather than an error.
    if (errno == EAGAIN || errno == EWOULDBLOCK) return 0;
    error_ = errno;
    return -1;
  }
  // MSG_TRUNC makes n the frame's real length even when the buffer is smaller. A 1514-byte frame
  // into a 1000-byte buffer sets full to 1514 and returns 1000.
  full = size_t(n);
  outgoing = from.sll_pkttype == PACKET_OUTGOING;
  return long(size_t(n) < cap ? size_t(n) : cap);
}

bool PacketSocket::Send(const void* frame, size_t len) {
  sockaddr_ll to{};
  to.sll_family = AF_PACKET;
  to.sll_ifindex = ifindex_;
  to.sll_halen = 6;
  // The frame's first six bytes, its destination MAC, become the link-layer destination address.
  std::memcpy(to.sll_addr, frame, 6);
  ssize_t n;
  do {
    n = ::sendto(fd_, frame, len, MSG_DONTWAIT, reinterpret_cast<const sockaddr*>(&to), sizeof to);
  } while (n < 0 && errno == EINTR);
  if (n == ssize_t(len)) return true;
  // A short send counts as EMSGSIZE.
  error_ = n < 0 ? errno : EMSGSIZE;
  return false;
}

void PacketSocket::Close() {
  if (fd_ >= 0) ::close(fd_);
  fd_ = -1;
}

}  // namespace platform
