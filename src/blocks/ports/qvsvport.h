// TSavePort, the transport channel: a reliable, ordered byte stream over another port. The consumer's
// bytes go out in packets carrying, as configured, a CRC-32, the payload length and the two sequence
// counters with flags; what the partner did not acknowledge is sent again, and both sides start over
// together after a restart or a time-out.
//
// Packet, little-endian, fields present as configured:
//   CRC-32 of the rest of the packet (CheckCRC32), payload length (UseLen), the sender's sent counter
//   before this payload, its received counter (the acknowledgement) and flags 1 ask-resend,
//   2 announce-restart, 4 acknowledge-restart (CheckSeq), then the payload.
// Without UseLen a packet is what one read of the lower port gives, so the lower port must keep
// datagrams whole; with it the lower port may be a stream.
//
// Received packets are untrusted: lengths, counters and the CRC are checked before use, and a bad
// packet only moves the counters and asks for the data again.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "blocks/ports/ref_port.h"
#include "blocks/ports/ring_buffer.h"
#include "kolt/time/qvtimer.h"

namespace blocks {

constexpr uint16_t kSavePortSub = 7;
// The largest packet: the size of the copy the channel sends from.
constexpr uint16_t kMaxSavePacket = 4000;

class TSavePort : public TRefPort {
public:
  TSavePort(uint8_t agr, uint16_t pos);

  uint16_t PktLen = 1466;    // 6: whole packet, header included
  uint16_t BufSize = 7336;   // 7: each ring
  uint16_t UseFill = 1;      // 8: scans to wait for a packet to fill
  uint16_t IdleTime = 75;    // 9: ticks between packets at most
  uint16_t TimeOut = 300;    // 10: ticks of silence that break the line, 0 none
  uint8_t CheckCRC32 = 1;    // 11
  uint8_t CheckSeq = 1;      // 12
  uint8_t UseLen = 0;        // 13
  uint16_t NTimeOuts = 0;    // 14
  uint16_t NOverFlows = 0;   // 15
  uint16_t NNoReadRecv = 0;  // 16
  uint16_t NCheckSum = 0;    // 17
  uint16_t NSendSeqErr = 0;  // 18
  uint16_t NRecvSeqErr = 0;  // 19

  void* FieldByIndex(int i) override;
  kolt::TFieldInfoFull* FieldInfoByIndex(int i) override;
  void Initialize() override;
  void PreServe() override;
  void CheckSettings(std::string& text) override;

  void Open() override;
  uint16_t Write(const void* buf, uint16_t len) override;
  uint16_t Read(void* buf, uint16_t cap) override;
  bool SettingsChanged() override;
  void ApplySettings() override;

  // --- state, for tests and the property form ---
  uint16_t SentCounter() const { return sentCtr_; }
  uint16_t ReceivedCounter() const { return recvCtr_; }
  uint16_t Unacknowledged() const { return unacked_; }
  uint16_t PendingSend() const { return send_.Count(); }
  uint16_t ReceivedWaiting() const { return recv_.Count(); }
  bool AnnouncingRestart() const { return announce_; }
  // False while the settings break the size rules: the channel then stays closed.
  bool Configured() const { return configured_; }
  int HeaderSize() const { return hdr_; }
  int PayloadSize() const { return payload_; }

protected:
  bool ReadyToOpen() const override { return configured_; }
  void ContinueConnecting() override;

private:
  struct Settings {
    uint16_t pktLen = 0, bufSize = 0, useFill = 0, idleTime = 0, timeOut = 0;
    uint8_t crc = 0, seq = 0, len = 0;
    bool operator==(const Settings&) const = default;
  };
  Settings Fields() const;
  // The rings, counters and flags as a new channel has them; keepPacket leaves the bytes of the read
  // being parsed where they are.
  void Restart(bool keepPacket);
  uint16_t Unsent() const { return cfg_.seq ? uint16_t(send_.Count() - unacked_) : 0; }
  // One packet of n payload bytes, from src or (nil) from the unsent bytes of the send ring; the count
  // that went out.
  uint16_t SendPacket(uint16_t n, const uint8_t* src);
  void SendWaiting();
  // One read of the lower port and the packets in it; false when the read gave nothing.
  bool ReceivePass();
  // The counters and flags of a good packet; true when its payload is the next of the stream.
  bool TakeSequence(uint16_t sent, uint16_t ack, uint8_t flags);
  void AcceptPayload(const uint8_t* p, uint16_t len);
  void Resync();

  Settings applied_;  // as last applied by Open
  Settings cfg_;      // as the channel runs
  bool configured_ = false;
  std::string loggedFault_;

  TRingBuffer send_, recv_;
  std::vector<uint8_t> pkt_;  // received bytes being parsed
  std::vector<uint8_t> out_;  // the packet being sent
  uint16_t fill_ = 0;
  int hdr_ = 0;
  int payload_ = 0;
  uint16_t window_ = 0;
  uint16_t unacked_ = 0;
  uint16_t sentCtr_ = 0;
  uint16_t recvCtr_ = 0;
  uint16_t scans_ = 0;
  kolt::TTickTimer idle_ = 0;      // since the last send
  kolt::TTickTimer activity_ = 0;  // since bytes last arrived
  kolt::TTickTimer data_ = 0;      // since a packet last passed
  bool sendNow_ = false;
  bool askResend_ = false;
  bool announce_ = false;
  bool ackRestart_ = false;
  bool resendCounted_ = false;
};

}  // namespace blocks
