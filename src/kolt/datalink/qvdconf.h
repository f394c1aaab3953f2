// The data-link configurator: runs the link protocol for the reader and writer areas attached to it
// over one port block. Called once per scan (Serve), it reads the waiting packets, answers and asks
// for configurations, notices silent writers, and sends at most one packet: the next configuration
// or data packet of the most overdue writer, or an idle packet that carries a pending request.
//
// Packets from the port are untrusted: a packet that fails any check is dropped and logged (one line
// per kind of fault and minute), and nothing received raises out of Serve.
//
// Used only by the thread that serves its owner's scan; it takes no lock.
#pragma once

#include <cstdint>
#include <memory>
#include <vector>

#include "kolt/datalink/linkpacket.h"
#include "kolt/datalink/linkrecord.h"
#include "kolt/time/qvtimer.h"

namespace kolt {

class TDataLinkArea;
class TFBPort;
class TQVMemBuf;

struct TAreaEntry {
  uint32_t Id = 0;  // LinkAreaId of the area name
  TDataLinkArea* Area = nullptr;
  TTickTimer Timer = 0;  // reader: since its last packet; writer: since its last sending
  uint8_t State = 0;     // LinkState
};

constexpr size_t kMaxLinkAreas = 255;

class TDataLinkConf {
public:
  TDataLinkConf();
  // Detaches every area.
  ~TDataLinkConf();
  TDataLinkConf(const TDataLinkConf&) = delete;
  TDataLinkConf& operator=(const TDataLinkConf&) = delete;

  uint16_t Period = 10;       // ticks between two sendings of one writer; also of checks and idles
  uint16_t SilenceLimit = 5;  // periods without a packet before a reader asks again
  bool RealFormat = false;    // this configurator's writers send singles as 6-byte reals
  TFBPort* Port = nullptr;
  const uint8_t* ChangedFlag = nullptr;  // a rising edge makes every writer due

  uint16_t PktSize() const { return pktSize_; }
  // Reallocates the buffer (PktSize + 262 bytes); at least a configuration header must fit.
  void SetPktSize(uint16_t size);
  // The packet buffer the areas build packets in.
  TQVMemBuf& Buf() { return *buf_; }
  // The packet being taken apart: exactly the bytes received (or sent), so that reading past them
  // raises the read error.
  TQVMemBuf& Received() { return *rx_; }

  // Attaches an area whose Conf the caller has set; the entry number (1-based).
  int AttachArea(TDataLinkArea* area);
  // The entry number the area had, 0 when it was not attached.
  int DetachArea(TDataLinkArea* area);
  TAreaEntry& FindAreaEntry(TDataLinkArea* area);

  void Restart();
  void Serve();
  void RequestReconfig(uint32_t id);

  bool Started() const { return started_; }
  uint32_t PendingReconfig() const { return reconfig_; }
  const std::vector<TAreaEntry>& Readers() const { return readers_; }
  const std::vector<TAreaEntry>& Writers() const { return writers_; }
  const TConfigRecord* FindRecord(uint32_t id) const;
  size_t RecordCount() const { return records_.size(); }

private:
  void SendLinkPacket(TAreaEntry* entry);
  void SendNext();
  bool CheckPacket(uint16_t count);
  void ReceivePacket(uint16_t count);
  void Receive(uint16_t count);
  void CheckSilentReaders();
  void MakeWritersDue();
  void CheckChangedFlag();
  TConfigRecord* FindOrAddRecord(uint32_t id);
  void SetReceived(uint16_t length);
  void Drop(LinkFault fault);

  uint16_t pktSize_ = kDefaultPktSize;
  std::vector<uint8_t> mem_;
  std::unique_ptr<TQVMemBuf> buf_;
  std::unique_ptr<TQVMemBuf> rx_;
  std::vector<TAreaEntry> readers_;
  std::vector<TAreaEntry> writers_;
  std::vector<std::unique_ptr<TConfigRecord>> records_;
  bool started_ = false;
  bool prevChanged_ = false;
  uint32_t reconfig_ = kReconfigAll;
  TTickTimer silenceTimer_ = 0;
  TTickTimer sendTimer_ = 0;
  TLinkFaultLog faults_;
};

}  // namespace kolt
