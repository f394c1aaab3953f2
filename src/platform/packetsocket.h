// Link-level frames on one network interface (packet sockets), for the IPX layer of our own: Linux
// carries no IPX, so its frames are built and read whole. Needs CAP_NET_RAW.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace platform {

struct LinkInterface {
  int index = 0;
  std::string name;
  bool up = false;
  bool loopback = false;
  bool hasMac = false;  // a 6-byte hardware address
  uint8_t mac[6] = {};
};

// Every interface the system lists, in its order.
std::vector<LinkInterface> LinkInterfaces();

class PacketSocket {
public:
  PacketSocket() = default;
  ~PacketSocket();
  PacketSocket(const PacketSocket&) = delete;
  PacketSocket& operator=(const PacketSocket&) = delete;

  // All frames of the interface, non-blocking. False with LastError() (EPERM without CAP_NET_RAW).
  bool Open(int ifindex);
  bool IsOpen() const { return fd_ >= 0; }
  int LastError() const { return error_; }
  // One frame, link header included: its length (cut to cap; `full` tells the length on the line), 0
  // when none waits, -1 on an error. `outgoing` marks this machine's own transmissions seen back.
  long Receive(void* buf, size_t cap, size_t& full, bool& outgoing);
  // One whole frame, link header included: true when it went.
  bool Send(const void* frame, size_t len);
  void Close();

private:
  int fd_ = -1;
  int ifindex_ = 0;
  int error_ = 0;
};

}  // namespace platform
