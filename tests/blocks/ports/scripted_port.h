// Test-only blocks for the port family and the blocks that use ports, registered only in test
// binaries under subtypes no real type uses:
//   TScriptedPort (13.240) takes at most MaxTake bytes per Write and records what it took, and hands
//     out scripted chunks, one per Read (a chunk longer than the capacity leaves its rest in front);
//     the test splits, repeats or reorders chunks as it scripts them.
//   TScriptedDevice (14.241) plays a device behind a port: once the bytes it expects have arrived it
//     writes its reply, one chunk per scan.
//   TTestVect (21.242) a vector of any element type, sized by the test.
#pragma once

#include <cstdint>
#include <deque>
#include <functional>
#include <string>
#include <vector>

#include "kolt/block/qvfbprvc.h"
#include "kolt/ports/qvfbport.h"

namespace blocks_test {

using Bytes = std::vector<uint8_t>;

Bytes ToBytes(const std::string& s);
std::string Hex(const Bytes& b);  // "01 03 00 0A"
// Bytes from "01 03 00 0A".
Bytes FromHex(const std::string& hex);
// The bytes followed by their ModBus CRC, low byte first.
Bytes WithCrc(Bytes b);

class TScriptedPort : public kolt::TFBPort {
public:
  static constexpr uint16_t kSub = 240;
  TScriptedPort(uint8_t agr, uint16_t pos);
  ~TScriptedPort() override;

  uint16_t MaxTake = 0xFFFF;
  bool OpenFails = false;
  std::deque<Bytes> Script;
  // A datagram line to another scripted port: what this one takes lands in the peer's script, through
  // the line hook when one is set (which may drop, repeat, damage or reorder it).
  TScriptedPort* Peer = nullptr;
  std::function<void(const Bytes&, std::deque<Bytes>& peerScript)> Line;
  std::vector<Bytes> Writes;  // what each Write took
  int Opens = 0, Closes = 0, ReadCalls = 0;
  std::vector<int32_t> OpenSpeeds;  // the Speed of each Open

  void Deliver(const Bytes& chunk) { Script.push_back(chunk); }
  // The bytes as chunks of the given sizes (the last size repeats until the bytes run out).
  void DeliverSplit(const Bytes& bytes, const std::vector<size_t>& sizes);
  Bytes Taken() const;  // every byte written, in order

  void Close() override;
  uint16_t Write(const void* buf, uint16_t len) override;
  uint16_t Read(void* buf, uint16_t cap) override;
  void Open() override;
};

class TScriptedDevice : public kolt::TFB {
public:
  static constexpr uint16_t kSub = 241;
  TScriptedDevice(uint8_t agr, uint16_t pos);

  Bytes Expect;              // the request
  std::vector<Bytes> Reply;  // the reply, one chunk per scan
  Bytes Received;            // everything read
  int Answered = 0;          // requests answered
  int ChunksSent = 0;

  void InitRefsPtr(kolt::TDevice* dev) override;
  int RefCount() override { return 1; }
  kolt::TRefInfo* RefInfoByIndex(int r) override;
  void Serve() override;

private:
  kolt::TFBPort* port_ = nullptr;
  size_t next_ = 0;
  bool replying_ = false;
};

class TTestVect : public kolt::TFBPrimVect {
public:
  static constexpr uint16_t kSub = 242;
  TTestVect(uint8_t agr, uint16_t pos);
  // n elements of the type (1-6), zero.
  void Make(uint8_t type, int n);
  kolt::TFieldInfoFull* FieldInfoByIndex(int i) override;

private:
  kolt::TFieldInfoFull info_;
};

// The harness types (kernel, control and port families, banks) and these, once per binary.
void RegisterPortTestTypes();

}  // namespace blocks_test
