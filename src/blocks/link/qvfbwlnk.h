// TFBWLink, the middle-level end of the link to a lower-level controller (12.1). Once per scan, before
// the aggregates, it sends the changed setpoints, commands, directive values, trust modes, references,
// board outputs and internal data of its controller's blocks as records over its port, and stores the
// status, alarms and input channels the lower level sends back.
//
// Record (both directions, little-endian): length word (header included, at least 5), block id word
// (0 the controller, else aggregate × 1024 + position), part flags byte, then the parts. A record of
// length 8 whose id word is 251-255 is a control record carrying the sender's project CRC.
//
// What arrives is outside input: every record is bounded to its own bytes, must name an existing block
// at the place it names, and may write only status and alarm fields and board channels.
#pragma once

#include <array>
#include <cstdint>
#include <vector>

#include "kolt/block/fb.h"
#include "kolt/project/device.h"
#include "kolt/time/qvtimer.h"

namespace kolt {
class TFBPort;
class TQVStream;
}  // namespace kolt

namespace blocks {

constexpr uint16_t kWLinkSub = 1;  // category 12

// Part flags of a record.
enum LinkPart : uint8_t {
  lpSetpoints = 0x01,
  lpCommands = 0x02,
  lpChannels = 0x04,
  lpTrust = 0x08,
  lpRefs = 0x10,
  lpInternal = 0x20,
  lpDirValues = 0x40,
};
// Control record codes.
constexpr uint16_t kLinkStart = 251, kLinkKeepAlive = 253, kLinkImageEnd = 255;
constexpr uint16_t kControlRecordLength = 8;
constexpr uint16_t kRecordHeader = 5;
// At most this many bytes go to the port per scan; packing stops past one less.
constexpr uint32_t kLinkSendChunk = 1450;
constexpr uint32_t kLinkReceiveBuffer = 1578;
// The change bits a record carries, and those a packed record clears.
constexpr uint16_t kLinkChangeBits = 0x2BE0;
constexpr uint16_t kLinkPackedBits = 0x23E0;

// The bytes of a control record.
std::array<uint8_t, kControlRecordLength> ControlRecord(uint16_t code, int32_t crc);

class TFBWLink : public kolt::TFB, public kolt::TLinkState, public kolt::TClosablePort {
public:
  TFBWLink(uint8_t agr, uint16_t pos);
  ~TFBWLink() override;

  uint16_t Period = 10;      // 1
  uint8_t Connected = 0;     // 2: 0 not connected, 1 connecting, 2 connected
  uint8_t IsConnected = 0;   // 3
  uint16_t MaxNoSend = 150;  // 4
  uint16_t MaxNoRecv = 500;  // 5

  void* FieldByIndex(int i) override;
  kolt::TFieldInfoFull* FieldInfoByIndex(int i) override;
  void InitRefsPtr(kolt::TDevice* dev) override;
  int RefCount() override { return 1; }
  kolt::TRefInfo* RefInfoByIndex(int r) override;
  void Initialize() override;
  void PreServe() override;
  std::string FieldValueText(int i, const void* value) override;

  virtual void Disconnect();
  bool LinkConnected() const override { return Connected == 2; }
  // Closing the link from calculator text is its Disconnect.
  void ClosePort() override { Disconnect(); }

  // --- what the tests and benchmarks look at ---
  uint32_t Queued() const { return sendLen_; }
  const uint8_t* QueuedBytes() const { return sendBuf_.data(); }
  uint32_t SendCapacity() const { return uint32_t(sendBuf_.size()); }
  uint32_t MaxRecord() const { return maxRecord_; }
  uint32_t Unparsed() const { return recvLen_; }
  // Marks every block for a full image (as at the start of a link).
  void MarkAllChanged();
  // One round-robin run of packing; whether its first part reached the end.
  bool PackChanged();
  // Parses one record (its exact bytes); false when it disconnected the link.
  bool ReceiveRecord(const uint8_t* rec, uint32_t len, uint32_t startPos = 0);
  // Sizes the buffers for the controller's online-data maximum (as the scan does before first use).
  void SizeBuffers();
  void SetStreamFlags(uint32_t flags) { streamFlags_ = flags; }

private:
  struct Pos {
    int agr = 1, fb = 1;
  };
  bool Changed(kolt::TFB* fb) const;
  kolt::TFB* BlockAt(int agr, int fb) const;
  // Visits positions from..to (exclusive; to.agr past the last aggregate: the end); false when it
  // stopped for want of room, with pos_ at the block not packed.
  bool Visit(Pos from, Pos to, bool toEnd);
  void PackFB(kolt::TFB* fb, uint16_t id);
  bool WriteRecordParts(kolt::TQVStream& s, kolt::TFB* fb, uint32_t start, uint8_t& flags);
  void WriteValues(kolt::TQVStream& s, kolt::TFB* fb, uint32_t mask);
  void ReadValues(kolt::TQVStream& s, kolt::TFB* fb, uint32_t mask);
  bool WriteChannels(kolt::TQVStream& s, kolt::TFB* fb);
  void Queue(const void* bytes, uint32_t n);
  void QueueControl(uint16_t code);
  void Send();
  // false: the scan ends here (disconnected, or the port left state 2).
  bool Receive();
  bool ParseReceived();
  void ReceiveError();
  void NoteOnce(std::vector<uint32_t>& seen, uint32_t key, const std::string& text, bool log);

  kolt::TFBPort* port_ = nullptr;
  kolt::TDevice* dev_ = nullptr;
  uint16_t agrCount_ = 0;
  kolt::TTickTimer sendTimer_ = 0, noSendTimer_ = 0, recvTimer_ = 0;
  std::vector<uint8_t> sendBuf_, recvBuf_;
  uint32_t sendLen_ = 0;
  uint32_t recvLen_ = 0;
  uint32_t streamFlags_ = 0;
  bool imagePending_ = false;
  bool runComplete_ = false;  // the last run visited every block without stopping
  Pos pos_;
  uint32_t maxRecord_ = 0;
  uint32_t sizedFor_ = 0;
  bool sized_ = false;
  std::vector<uint32_t> tooLong_;    // blocks reported for a record that does not fit
  std::vector<uint32_t> saturated_;  // fields reported for a single beyond the 6-byte real
  std::array<uint8_t, kLinkReceiveBuffer> scratch_{};
};

}  // namespace blocks
