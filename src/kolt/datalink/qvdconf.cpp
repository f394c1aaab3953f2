/*
 * Runs one configurator's side of the link on each scan. Serve reads up to 64 packets into mem_,
 * checks each one, and routes it to the matching readers, the writers' states and the
 * configuration records. It then sends at most one packet, built in the same mem_ after all the
 * reads. Reconfiguration requests collect in reconfig_ and ride on the next packet sent, whatever
 * its kind. An entry whose state is below lsTagsMissing sends its configuration if it is a writer,
 * and asks for one if it is a reader.
 */
#include "kolt/datalink/qvdconf.h"

#include <algorithm>

#include "kolt/base/qvbputil.h"
#include "kolt/datalink/qvdlink.h"
#include "kolt/datalink/qvdtypes.h"
#include "kolt/files/crc32.h"
#include "kolt/files/qvfile.h"
#include "kolt/ports/qvfbport.h"
#include "vante/log.h"
#include "vante/scope_exit.h"

namespace kolt {

namespace {

// Room beyond the packet size: a configuration entry that does not fit is measured before it is
// written, and a string of the data area is written before its end is known.
constexpr uint16_t kBufferSlack = 262;

}  // namespace

TDataLinkConf::TDataLinkConf() {
  // With the cap in AttachArea, push_back on these lists never reallocates.
  readers_.reserve(kMaxLinkAreas);
  writers_.reserve(kMaxLinkAreas);
  SetPktSize(kDefaultPktSize);
}

TDataLinkConf::~TDataLinkConf() {
  for (auto* list : {&readers_, &writers_})
    for (TAreaEntry& e : *list) e.Area->Conf = nullptr;
}

void TDataLinkConf::SetPktSize(uint16_t size) {
  // The upper bound keeps PktSize plus the 262 spare bytes within 16 bits. The lower bound fits a
  // link header and a configuration header, 48 bytes.
  if (size < kLinkHeaderSize + kConfigHeaderSize || size > 0xFFFF - kBufferSlack) throw vante::ERangeError();
  pktSize_ = size;
  mem_.assign(size_t(size) + kBufferSlack, 0);
  buf_ = std::make_unique<TQVMemBuf>(mem_.data(), mem_.size());
  rx_ = std::make_unique<TQVMemBuf>(mem_.data(), 0);
}

void TDataLinkConf::SetReceived(uint16_t length) { rx_ = std::make_unique<TQVMemBuf>(mem_.data(), length); }

int TDataLinkConf::AttachArea(TDataLinkArea* area) {
  ZUL_ASSERT(area != nullptr);
  ZUL_ASSERT_MSG(!area->AreaName.Empty(), "DataLink: пустое имя области");
  const uint32_t id = LinkAreaId(area->AreaName);
  std::vector<TAreaEntry>& list = area->Writer ? writers_ : readers_;
  // Attaching an area twice reuses its entry: it takes a new id if its name changed, and its state
  // and timer restart.
  auto it = std::find_if(list.begin(), list.end(), [area](const TAreaEntry& e) { return e.Area == area; });
  if (it == list.end()) {
    if (list.size() >= kMaxLinkAreas) throw vante::ERangeError();
    list.push_back({});
    it = list.end() - 1;
  }
  it->Id = id;
  it->Area = area;
  StartTimer(it->Timer);
  it->State = lsNoLink;
  return int(it - list.begin()) + 1;
}

int TDataLinkConf::DetachArea(TDataLinkArea* area) {
  std::vector<TAreaEntry>& list = area->Writer ? writers_ : readers_;
  auto it = std::find_if(list.begin(), list.end(), [area](const TAreaEntry& e) { return e.Area == area; });
  if (it == list.end()) return 0;
  const int n = int(it - list.begin()) + 1;
  list.erase(it);
  return n;
}

TAreaEntry& TDataLinkConf::FindAreaEntry(TDataLinkArea* area) {
  std::vector<TAreaEntry>& list = area->Writer ? writers_ : readers_;
  auto it = std::find_if(list.begin(), list.end(), [area](const TAreaEntry& e) { return e.Area == area; });
  ZUL_ASSERT_MSG(it != list.end(), "DataLink: область не подключена к конфигуратору");
  return *it;
}

void TDataLinkConf::RequestReconfig(uint32_t id) {
  // The packet header carries one request, so two different ids pending before a sending become a
  // request for every writer.
  if (reconfig_ == 0)
    reconfig_ = id;
  else if (reconfig_ != id)
    reconfig_ = kReconfigAll;
}

void TDataLinkConf::Restart() {
  for (auto* list : {&readers_, &writers_})
    for (TAreaEntry& e : *list) StartTimerAt(e.Timer, Period);
  reconfig_ = kReconfigAll;
  StartTimer(silenceTimer_);
  StartTimer(sendTimer_);
  // A changed flag that is already set at start is not taken as a rising edge.
  prevChanged_ = true;
  started_ = true;
}

void TDataLinkConf::CheckChangedFlag() {
  if (!ChangedFlag) return;
  const bool now = *ChangedFlag != 0;
  if (now && !prevChanged_) MakeWritersDue();
  prevChanged_ = now;
}

void TDataLinkConf::MakeWritersDue() {
  for (TAreaEntry& e : writers_)
    if (TimerElapsed(e.Timer) < Period) StartTimerAt(e.Timer, Period);
}

void TDataLinkConf::CheckSilentReaders() {
  // With the defaults, a reader silent for 5 × 10 = 50 ticks asks again. Restarting its timer
  // makes it ask once per limit rather than on every scan.
  const uint32_t limit = uint32_t(SilenceLimit) * Period;
  for (TAreaEntry& e : readers_) {
    if (TimerElapsed(e.Timer) < limit) continue;
    RequestReconfig(e.Id);
    e.State = lsNoLink;
    StartTimer(e.Timer);
  }
}

void TDataLinkConf::Serve() {
  if (!Port) return;
  // Any connection state other than 2 clears started_, so the scan after the port is connected
  // again calls Restart.
  if (Port->ConnectionState() != 2) started_ = false;
  if (!EnsureConnected(Port)) return;
  if (!started_) Restart();
  CheckChangedFlag();
  for (int n = 0; n < kMaxReadsPerServe; ++n) {
    const uint16_t count = Port->Read(mem_.data(), pktSize_);
    if (count == 0) break;
    if (CheckPacket(count)) ReceivePacket(count);
  }
  if (TimerElapsed(silenceTimer_) >= Period) {
    CheckSilentReaders();
    StartTimer(silenceTimer_);
  }
  SendNext();
}

void TDataLinkConf::Drop(LinkFault fault) {
  uint32_t held = 0;
  // At most one line per kind of fault and minute is logged, with the count of faults held back
  // since the last line.
  if (!faults_.Due(size_t(fault), held)) return;
  std::string text = std::string("DataLink: пакет отброшен (") + LinkFaultText(fault) + ")";
  if (held) text += FormatText(", ещё %u таких с прошлого сообщения", held);
  vante::Log(text, 3);
}

bool TDataLinkConf::CheckPacket(uint16_t count) {
  const LinkFault fault = CheckLinkPacket(mem_.data(), count, pktSize_);
  if (fault == LinkFault::None) return true;
  Drop(fault);
  return false;
}

void TDataLinkConf::ReceivePacket(uint16_t count) {
  // Whatever a packet holds, the scan goes on: a fault found while taking it apart drops it.
  try {
    Receive(count);
  } catch (const ELinkData&) {
    Drop(LinkFault::Data);
  } catch (const std::exception&) {
    Drop(LinkFault::Parse);
  }
}

void TDataLinkConf::Receive(uint16_t count) {
  SetReceived(count);
  const uint8_t* p = mem_.data();
  const uint8_t cmd = p[kPktCommand];
  // A configuration body is checked whole here, because the parsers that follow assume its bounds.
  if (cmd == lcConfig && !CheckLinkConfig(p, count, pktSize_)) {
    Drop(LinkFault::Config);
    return;
  }
  const uint32_t request = LoadLE32(p + kPktReconfig);
  const uint32_t id = LoadLE32(p + kPktAreaId);
  // A request reaches every writer of this configurator whose id it names, in a packet of any
  // area, and makes that writer's next sending its configuration.
  if (request != 0)
    for (TAreaEntry& e : writers_)
      if (request == kReconfigAll || e.Id == request) e.State = lsConfiguring;
  if (id == 0) return;
  for (TAreaEntry& e : readers_) {
    if (e.Id != id) continue;
    StartTimer(e.Timer);
    auto* reader = static_cast<TDataLinkReader*>(e.Area);
    if (cmd == lcData) {
      // A reader that has not matched the configuration cannot place values, so a data packet only
      // triggers a request.
      if (e.State < lsTagsMissing) {
        RequestReconfig(id);
      } else if (reader->Enabled()) {
        // A packet that cannot be applied makes the reader ask for the configuration again; the
        // exception then drops the packet in ReceivePacket.
        vante::ScopeExit recover([&] {
          reader->ClearOffsets();
          RequestReconfig(id);
        });
        // If applying throws, recover clears the offsets and asks for the configuration before the
        // exception reaches ReceivePacket.
        reader->ApplyLinkData();
        recover.Release();
      }
    } else if (cmd == lcConfig) {
      e.State = reader->ParseLinkConfig();
      if (e.State == lsRequested) RequestReconfig(id);
    }
  }
  if (cmd == lcIdle) return;
  TConfigRecord* record = FindOrAddRecord(id);
  if (!record) return;
  // Data packets from an area whose record still lacks names ask for its configuration, so the
  // records fill in for every area heard.
  if (cmd == lcConfig)
    StoreLinkConfig(*record, p, count);
  else if (!record->Complete)
    RequestReconfig(id);
}

TConfigRecord* TDataLinkConf::FindOrAddRecord(uint32_t id) {
  for (auto& r : records_)
    if (r->AreaId == id) return r.get();
  if (records_.size() >= kMaxConfigRecords) {
    Drop(LinkFault::Records);
    return nullptr;
  }
  records_.push_back(std::make_unique<TConfigRecord>());
  records_.back()->AreaId = id;
  return records_.back().get();
}

const TConfigRecord* TDataLinkConf::FindRecord(uint32_t id) const {
  for (const auto& r : records_)
    if (r->AreaId == id) return r.get();
  return nullptr;
}

void TDataLinkConf::SendLinkPacket(TAreaEntry* entry) {
  const uint32_t len = buf_->Position();
  ZUL_ASSERT(len >= kLinkHeaderSize && len <= pktSize_);
  uint8_t* p = mem_.data();
  if (entry) {
    ZUL_ASSERT(p[kPktCommand] != lcIdle);
    ZUL_ASSERT(entry->Id != 0);
  } else {
    ZUL_ASSERT(p[kPktCommand] == lcIdle);
  }
  SealLinkPacket(p, len, entry ? entry->Id : 0, reconfig_);
  // A pending request rides on exactly one packet and is then cleared.
  reconfig_ = 0;
  if (entry) StartTimer(entry->Timer);
  StartTimer(sendTimer_);
  Port->Write(p, uint16_t(len));
}

void TDataLinkConf::SendNext() {
  TAreaEntry* pick = nullptr;
  uint32_t longest = 0;
  for (TAreaEntry& e : writers_) {
    const uint32_t t = TimerElapsed(e.Timer);
    // The most overdue writer wins, and on equal times the earlier entry stays. For example, with
    // Period 10 and elapsed times 12 and 15, the second writer is picked.
    if (t >= Period && (!pick || t > longest)) {
      pick = &e;
      longest = t;
    }
  }
  if (!pick) {
    if (TimerElapsed(sendTimer_) < Period) return;
    // An idle packet is the bare 15-byte header: writing the command byte leaves Position at 15.
    buf_->Seek(kPktCommand);
    buf_->WriteByte(lcIdle);
    SendLinkPacket(nullptr);
    return;
  }
  auto* writer = static_cast<TDataLinkWriter*>(pick->Area);
  if (pick->State < lsTagsMissing) {
    pick->State = writer->BuildLinkConfig(pick->Id);
    const uint32_t len = buf_->Position();
    SendLinkPacket(pick);
    // Our own writers' configurations are known like any other.
    if (TConfigRecord* record = FindOrAddRecord(pick->Id)) StoreLinkConfig(*record, mem_.data(), len);
  } else if (writer->Enabled()) {
    writer->BuildLinkData();
    SendLinkPacket(pick);
  } else {
    // A disabled writer sends nothing, but its timer restarts so it is not picked again on every
    // scan.
    StartTimer(pick->Timer);
  }
}

}  // namespace kolt
