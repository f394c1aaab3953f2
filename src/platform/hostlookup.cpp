/*
 * Each lookup copies the function a test installed under gLock, then calls it outside the lock, so
 * a slow resolver does not hold up the setters or other lookups. When the copy is empty,
 * getaddrinfo, getnameinfo or gethostname answers instead. Addresses pass between host and network
 * order with ntohl and htonl.
 */
#include "platform/hostlookup.h"

#include <arpa/inet.h>
#include <netdb.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <mutex>

namespace platform {

namespace {

std::mutex gLock;
HostResolver gResolver;
std::function<std::string()> gLocalName;

std::vector<uint32_t> SystemForward(const std::string& name) {
  addrinfo hints{};
  hints.ai_family = AF_INET;
  hints.ai_socktype = SOCK_STREAM;  // one entry per address
  addrinfo* list = nullptr;
  std::vector<uint32_t> out;
  // A failed lookup answers an empty list, the same as a name with no addresses.
  if (getaddrinfo(name.c_str(), nullptr, &hints, &list) != 0) return out;
  for (addrinfo* a = list; a != nullptr; a = a->ai_next) {
    if (a->ai_family != AF_INET || a->ai_addr == nullptr) continue;
    const uint32_t addr = ntohl(reinterpret_cast<const sockaddr_in*>(a->ai_addr)->sin_addr.s_addr);
    // A linear search keeps the first occurrence of each address, in resolver order.
    if (std::find(out.begin(), out.end(), addr) == out.end()) out.push_back(addr);
  }
  freeaddrinfo(list);
  return out;
}

std::string SystemReverse(uint32_t addr) {
  sockaddr_in sa{};
  sa.sin_family = AF_INET;
  sa.sin_addr.s_addr = htonl(addr);
  char host[NI_MAXHOST];
  // NI_NAMEREQD makes a missing name a failure rather than the dotted address.
  if (getnameinfo(reinterpret_cast<const sockaddr*>(&sa), sizeof sa, host, sizeof host, nullptr, 0,
                  NI_NAMEREQD) != 0)
    return {};
  return host;
}

}  // namespace

bool ParseIPv4(const std::string& text, uint32_t& addr) {
  in_addr a{};
  if (inet_aton(text.c_str(), &a) == 0) return false;
  addr = ntohl(a.s_addr);
  return true;
}

std::string FormatIPv4(uint32_t addr) {
  char buf[16];
  std::snprintf(buf, sizeof buf, "%u.%u.%u.%u", addr >> 24, (addr >> 16) & 255u, (addr >> 8) & 255u,
                addr & 255u);
  return buf;
}

std::vector<uint32_t> ResolveHostIPv4(const std::string& name) {
  std::function<std::vector<uint32_t>(const std::string&)> f;
  {
    std::lock_guard<std::mutex> g(gLock);
    f = gResolver.forward;
  }
  return f ? f(name) : SystemForward(name);
}

std::string ReverseLookupIPv4(uint32_t addr) {
  std::function<std::string(uint32_t)> f;
  {
    std::lock_guard<std::mutex> g(gLock);
    f = gResolver.reverse;
  }
  return f ? f(addr) : SystemReverse(addr);
}

std::string LocalHostName() {
  std::function<std::string()> f;
  {
    std::lock_guard<std::mutex> g(gLock);
    f = gLocalName;
  }
  if (f) return f();
  char buf[256] = {};
  // One byte short of the buffer, so a truncated name still ends in the zeroed last byte.
  if (gethostname(buf, sizeof buf - 1) != 0) return {};
  return buf;
}

void SetHostResolver(HostResolver resolver) {
  std::lock_guard<std::mutex> g(gLock);
  gResolver = std::move(resolver);
}

void SetLocalHostNameSource(std::function<std::string()> source) {
  std::lock_guard<std::mutex> g(gLock);
  gLocalName = std::move(source);
}

}  // namespace platform
