/*
 * Implements the DataLink configurator block, which runs the exchange over one port for every
 * DataLink reader and writer attached to it. Writers are grouped by area id and chained by index,
 * and only each area's first writer (index 0) is timed and sent. Each reader gets a state field
 * after the four own fields. Each Serve reads the pending packets, hands data and configuration to
 * the matching readers, and sends at most one packet: a config or data packet from the
 * longest-overdue first writer, or an idle packet. Configurations that are received or sent are
 * kept as area records, which are saved with the block and in configuration files, and which the
 * forms and the design check consult.
 */
#include "blocks/datalink/qvfbdcnf.h"

#include <algorithm>
#include <cstring>
#include <string_view>

#include "blocks/datalink/qvfbdlnk.h"
#include "kolt/base/qvbputil.h"
#include "kolt/block/fberror.h"
#include "kolt/block/fbtypes.h"
#include "kolt/block/qvfbutil.h"
#include "kolt/datalink/qvdtypes.h"
#include "kolt/files/fbrecord.h"
#include "kolt/files/qvfile.h"
#include "kolt/files/qvflutil.h"
#include "kolt/ports/qvfbport.h"
#include "kolt/project/device.h"
#include "kolt/project/qvproject.h"
#include "vante/codepage.h"
#include "vante/exceptions.h"
#include "vante/log.h"

namespace blocks {

using namespace kolt;

namespace {

// Room beyond the packet size: a configuration entry is measured before it is written, and a string
// of the data area is written before its end is known.
constexpr uint16_t kBufferSlack = 262;
// The first bytes of a configuration header an area record keeps: id, area name, link name, real
// format, tag total, packet count.
constexpr uint16_t kAreaHeaderSize = 26;
// Leads the stored area section; when a section does not start with it, ReadAreas yields no
// records.
constexpr uint32_t kAreaSectionMark = 0xFFFFFFFF;
// Fault-log slots beyond the kinds of refused packets.
constexpr size_t kSlotSend = size_t(LinkFault::Count_);
// Send failures have their own slot after the LinkFault kinds, so their messages are rate-limited
// apart from those of refused packets.
constexpr size_t kSlotReaders = kSlotSend + 1;

// Entry 0 is left empty so that field numbers 1 to 4 index the table directly, as FieldInfoByIndex
// does.
TFieldInfoFull gConfFields[kDataConfFields + 1] = {
    {},
    {"UseReal48", "Связь с НУ без сопроцессора", 1, 1, dtBoolean},
    {"PktTimeOut", "Таймаут отправки пакетов", 2, 5, dtWord},
    {"DownTimeCnt", "После скольких оборотов читать что сторона отключилась", 3, 5, dtWord},
    {"PktSize", "Размер пакета (Max 1467 для IPX, 65507 ддя UDP)", 4, 1, dtWord},
};

// Falls back to the block's own name when no project is current.
std::string FullName(TFB* fb) {
  TProject* prj = CurrentProject();
  return prj ? prj->GetFullFBName(fb) : fb->Name;
}

// Used as a reader's state-field name, so the full name is first made into an identifier.
std::string StateFieldName(TFB* fb) {
  std::string name = FullName(fb);
  SanitizeIdent(name);
  return name;
}

// An area record in its stored form: the 26 leading bytes of a configuration header, then the tags.
void WriteArea(TQVStream& s, const TConfigRecord& r) {
  TConfigHeader h;
  h.AreaId = r.AreaId;
  h.AreaName = r.AreaName;
  h.ProjectName = r.ProjectName;
  h.RealFormat = r.RealFormat;
  h.TagCount = r.TagCount;
  h.PacketCount = r.PacketCount;
  // The header is encoded whole into a scratch buffer, but only its first kAreaHeaderSize bytes
  // reach the stream.
  uint8_t head[kConfigHeaderSize];
  TQVMemBuf m(head, sizeof head);
  WriteConfigHeader(m, h);
  s.Write(head, kAreaHeaderSize);
  for (const TConfigRecord::Tag& t : r.Table) {
    PutLinkText(s, t.Name);
    s.WriteByte(t.Type);
  }
}

uint32_t AreaSize(const TConfigRecord& r) {
  uint32_t n = kAreaHeaderSize;
  // Each tag counts its name, cut at 255 bytes, plus two bytes. This must equal what WriteArea
  // emits, because WriteAreas asserts the section length. Example: tags "A" and "BC" give 26 + 3 +
  // 4 = 33.
  for (const TConfigRecord::Tag& t : r.Table) n += uint32_t(std::min<size_t>(t.Name.size(), 255)) + 2;
  return n;
}

// One stored area from a bounded stream: complete, its id the CRC of its name.
std::unique_ptr<TConfigRecord> ReadArea(TQVMemBuf& s) {
  // Zero-filled, so header fields past the stored 26 bytes decode as zeros.
  uint8_t head[kConfigHeaderSize] = {};
  s.Read(head, kAreaHeaderSize);
  TQVMemBuf m(head, sizeof head);
  const TConfigHeader h = ReadConfigHeader(m);
  // The count is checked before the table is sized from it, so no out-of-range count reaches
  // resize.
  if (h.TagCount > kMaxAnnouncedTags)
    throw vante::EZul(FormatText("в области %s %u тэгов", h.AreaName.ToUtf8().c_str(), unsigned(h.TagCount)));
  // An id that disagrees with its name would leave the record unreachable for HasArea and
  // AreaTagType, which look areas up by LinkAreaId of the name.
  if (h.AreaName.Empty() || h.AreaId != LinkAreaId(h.AreaName))
    throw vante::EZul("номер области " + h.AreaName.ToUtf8() + " не совпадает с её именем");
  auto r = std::make_unique<TConfigRecord>();
  r->AreaId = h.AreaId;
  r->AreaName = h.AreaName;
  r->ProjectName = h.ProjectName;
  r->RealFormat = h.RealFormat;
  r->TagCount = h.TagCount;
  r->PacketCount = h.PacketCount;
  r->Table.resize(h.TagCount);
  for (TConfigRecord::Tag& t : r->Table) {
    t.Name = GetLinkText(s);
    t.Type = s.ReadByteValue();
  }
  // Stored records count as complete, so Receive asks no configuration for them.
  r->Complete = true;
  return r;
}

// A section of `length` bytes read whole from the stream: what lies in it is read within it.
std::vector<uint8_t> ReadSection(TQVStream& s, uint16_t length) {
  std::vector<uint8_t> bytes(length);
  // Nothing is read for an empty section; a record that overruns the bytes fails inside this
  // buffer instead of consuming what follows the section.
  if (length) s.Read(bytes.data(), length);
  return bytes;
}

std::vector<std::unique_ptr<TConfigRecord>> ReadAreas(TQVMemBuf& m, size_t count) {
  std::vector<std::unique_ptr<TConfigRecord>> out;
  // Short input or a different first dword yields no records.
  if (m.Size() < 4 || GetDword(m) != kAreaSectionMark) return out;  // another layout: skipped whole
  // Exactly count records are read; the first failure throws, and the caller keeps none of them.
  for (size_t k = 0; k < count; ++k) out.push_back(ReadArea(m));
  return out;
}

}  // namespace

// EnsureBuffer gives writers a buffer before the first Serve.
TFBDataConf::TFBDataConf(uint8_t agr, uint16_t pos) : TFB(agr, pos) {
  BaseType = catMiddleLevel;
  SubType = kDataConfSub;
  NFields = kDataConfFields;
  Flags |= fbComplex;
  readers_.reserve(kMaxDataLinkReaders);
  EnsureBuffer();
}

// Clears Conf in every attached reader and writer, so none of them still refers to this block.
TFBDataConf::~TFBDataConf() {
  for (auto* list : {&readers_, &writers_})
    for (TSide& e : *list) e.Block->Conf = nullptr;
}

// Program kinds 2 to 4 keep no area records: SetNRefs, LoadConfig, SaveConfig and BuildAllConfigs
// return at once, LoadExtra skips the section, and Receive and SendOne never reach FindOrAddArea.
bool TFBDataConf::KeepsAreas() {
  const uint8_t kind = ProgramKind.load(std::memory_order_relaxed);
  return kind < 2 || kind > 4;
}

// --- fields and references ---------------------------------------------------------------------------

void* TFBDataConf::FieldByIndex(int i) {
  switch (i) {
    case 1: return &UseReal48;
    case 2: return &PktTimeOut;
    case 3: return &DownTimeCnt;
    case 4: return &PktSize;
    default: break;
  }
  // Fields past the own four are reader states up to the state-field count: field 5 is
  // ReaderStates[0], field 6 is ReaderStates[1].
  if (i > kDataConfFields && size_t(i - kDataConfFields) <= stateInfos_.size())
    return &ReaderStates[i - kDataConfFields - 1];
  return TFB::FieldByIndex(i);
}

TFieldInfoFull* TFBDataConf::FieldInfoByIndex(int i) {
  if (i >= 1 && i <= kDataConfFields) return &gConfFields[i];
  // k is the reader slot, so i = 5 gives k = 0.
  const int k = i - kDataConfFields - 1;
  if (k >= 0 && size_t(k) < stateInfos_.size()) return &stateInfos_[size_t(k)];
  return TFB::FieldInfoByIndex(i);
}

std::string TFBDataConf::FieldValueText(int i, const void* value) {
  if (i > kDataConfFields && size_t(i - kDataConfFields) <= stateInfos_.size()) {
    // A null value reads as state 0; states beyond lsNotUsed have no name and show as empty text.
    const uint8_t state = value ? *static_cast<const uint8_t*>(value) : 0;
    return state <= lsNotUsed ? kLinkStateNames[state] : "";
  }
  return TFB::FieldValueText(i, value);
}

TRefInfo* TFBDataConf::RefInfoByIndex(int r) {
  // Reference 1 must name a port; reference 2 names the byte flag that CheckSendImmediate watches.
  static TRefInfo port{1, "Port", "Порт ввода-вывода", catPort, 0, 3, nullptr};
  static TRefInfo now{6, "SendImmediate", "Флаг немедленной передачи данных", 0, 0, 0, nullptr};
  if (r == 1) return &port;
  if (r == 2) return &now;
  return nullptr;
}

void TFBDataConf::InitRefsPtr(TDevice* dev) {
  // With no device or an empty reference the port stays null, and Serve then does nothing.
  TFB* target = dev && Ref(1) ? dev->GetFBByRef(Ref(1)) : nullptr;
  ZUL_ASSERT_MSG(!target || target->BaseType == catPort, "Конфигуратор DataLink: ссылка Port не на порт");
  // port_ stays null if the referenced block is not a TFBPort.
  port_ = dynamic_cast<TFBPort*>(target);
  // If this address is null, CheckSendImmediate ignores the flag.
  sendImmediate_ = dev ? static_cast<const uint8_t*>(GetRefValueAddr(2, dev)) : nullptr;
}

void TFBDataConf::SetStateFieldCount(int n) {
  // New infos are named Reader<k+1> and numbered after the own fields, so reader 1 is field 5.
  // States past n are cleared, so a later grow starts them at 0.
  ZUL_ASSERT(n >= 0 && n <= kMaxDataLinkReaders);
  const size_t old = stateInfos_.size();
  stateInfos_.resize(size_t(n));
  for (size_t k = old; k < size_t(n); ++k)
    stateInfos_[k] = {"Reader" + std::to_string(k + 1), "Состояние читателя",
                      uint8_t(kDataConfFields + 1 + k), 14, dtByte};
  for (size_t k = size_t(n); k < size_t(kMaxDataLinkReaders); ++k) ReaderStates[k] = 0;
  // Virtual fields, if any, follow the reader states.
  const size_t own = size_t(kDataConfFields + n);
  // Virtual fields are numbered after the reader states, so their start moves with the reader
  // count; NFields is capped at 255.
  if (!VirtFields.empty()) OwnFieldCount = uint8_t(own);
  NFields = uint8_t(std::min<size_t>(own + VirtFields.size(), 255));
  if (!FieldStates.empty()) {
    // Per-field states exist only sometimes; when they do, they are resized and initialized from
    // the first added reader field through the virtual fields.
    FieldStates.resize(NFields);
    for (size_t i = kDataConfFields + old + 1; i <= NFields; ++i) InitFieldState(int(i));
  }
}

void TFBDataConf::NameStateField(size_t k) {
  // Slots without a reader keep their current name.
  if (k < stateInfos_.size() && k < readers_.size()) stateInfos_[k].Name = StateFieldName(readers_[k].Block);
}

// --- the buffer ---------------------------------------------------------------------------------------

void TFBDataConf::EnsureBuffer() {
  // A buffer already of PktSize is kept as it is.
  if (buf_ && bufSize_ == PktSize) return;
  // An out-of-range size keeps the buffer it has: the configurator stays idle until it is mended.
  if (buf_ && !PktSizeValid(PktSize)) return;
  // With no buffer yet and an invalid size, the default size is used, so writers still have a
  // buffer.
  const uint16_t size = PktSizeValid(PktSize) ? PktSize : kDefaultPktSize;
  // The memory is PktSize plus kBufferSlack zero bytes (1467 gives 1729). buf_ is rebuilt over it
  // because assign may move the data.
  mem_.assign(size_t(size) + kBufferSlack, 0);
  buf_ = std::make_unique<TQVMemBuf>(mem_.data(), mem_.size());
  bufSize_ = size;
}

// Applies any PktSize change before handing out the buffer.
TQVMemBuf& TFBDataConf::Buffer() {
  EnsureBuffer();
  return *buf_;
}

// --- sides --------------------------------------------------------------------------------------------

void TFBDataConf::AddSide(TFBDataLink* block) {
  // Attaches a reader or a writer, or refreshes one that is already attached. The block needs a
  // non-empty area name and a nonzero id.
  ZUL_ASSERT(block != nullptr);
  ZUL_ASSERT_MSG(!block->AreaKey().empty(), "DataLink: пустое имя области");
  const uint32_t id = block->AreaId();
  ZUL_ASSERT_MSG(id != 0, "DataLink: нулевой номер области");
  const bool reader = block->IsReader();
  std::vector<TSide>& list = reader ? readers_ : writers_;
  // A block already in the list is updated in place, so attaching it twice leaves a single entry.
  auto it = std::find_if(list.begin(), list.end(), [block](const TSide& e) { return e.Block == block; });
  if (it == list.end()) {
    // A refused reader sees the error only once: RefusedByConf marks it until it is accepted.
    if (reader && readers_.size() >= size_t(kMaxDataLinkReaders)) {
      if (!block->RefusedByConf)
        ShowError(
            FormatText("К конфигуратору %s нельзя подключить больше 251 читателя", DescribeFB(this).c_str()));
      block->RefusedByConf = 1;
      return;
    }
    list.push_back({});
    it = list.end() - 1;
    // A new reader slot adds a state field when there are fewer fields than readers.
    if (reader && StateFieldCount() < int(readers_.size())) SetStateFieldCount(int(readers_.size()));
  }
  block->RefusedByConf = 0;
  const uint32_t oldId = it->Id;
  it->Id = id;
  it->Block = block;
  // Index and State restart; for writers, RenumberWriters then assigns the real index.
  it->Index = 0;
  it->State = 0;
  StartTimer(it->Timer);
  if (reader) {
    const size_t k = size_t(it - list.begin());
    // Reader k's state field starts at lsNoLink and takes the reader's name.
    ReaderStates[k] = lsNoLink;
    NameStateField(k);
    return;
  }
  // A writer that moved to another area renumbers the old area's chain as well as the new one.
  if (oldId != 0 && oldId != id) RenumberWriters(oldId);
  RenumberWriters(id);
}

// A block that is not attached is ignored.
void TFBDataConf::RemoveSide(TFBDataLink* block) {
  const bool reader = block->IsReader();
  std::vector<TSide>& list = reader ? readers_ : writers_;
  auto it = std::find_if(list.begin(), list.end(), [block](const TSide& e) { return e.Block == block; });
  if (it == list.end()) return;
  const size_t k = size_t(it - list.begin());
  const uint32_t id = it->Id;
  list.erase(it);
  if (reader) {
    // The state fields after it move down with their names.
    const size_t count = size_t(StateFieldCount());
    // Example: with three readers, removing slot 0 copies the states and names of slots 1 and 2
    // down to 0 and 1. The count then drops to 2, which clears slot 2.
    for (size_t j = k; j + 1 < count; ++j) {
      ReaderStates[j] = ReaderStates[j + 1];
      stateInfos_[j].Name = stateInfos_[j + 1].Name;
    }
    if (count > 0) SetStateFieldCount(int(count - 1));
    return;
  }
  // The remaining writers of its area close the gap in their indices.
  RenumberWriters(id);
}

// Numbers the writers of area id 0, 1, 2 and so on, in list order. Once any index differs from
// before, every writer of that area, earlier ones included, goes back to state 0. Example: A
// (index 0) and B (index 1) share area 5; removing A makes B index 0 and resets its state.
void TFBDataConf::RenumberWriters(uint32_t id) {
  uint16_t index = 0;
  bool changed = false;
  for (size_t k = 0; k < writers_.size(); ++k) {
    TSide& e = writers_[k];
    if (e.Id != id) continue;
    if (!changed && e.Index != index) {
      changed = true;
      for (size_t j = 0; j < k; ++j)
        if (writers_[j].Id == id) writers_[j].State = 0;
    }
    e.Index = index++;
    if (changed) e.State = 0;
  }
  // No index changed, so the states and the area's sizing stand.
  if (!changed) return;
  // The area's chain changed: its first writer sizes the area again before it is sent anew.
  if (TFBDataLinkWrite* first = FirstWriterOf(id)) {
    try {
      first->PrepareArea();
    } catch (const std::exception&) {
      ReportFbException("TFBDataConf.AddSide", first);
    }
  }
}

// True only for an attached writer at index 0; a writer that is not attached gives false.
bool TFBDataConf::FirstWriter(const TFBDataLinkWrite* w) const {
  for (const TSide& e : writers_)
    if (e.Block == w) return e.Index == 0;
  return false;
}

TFBDataLinkWrite* TFBDataConf::FirstWriterOf(uint32_t id) const {
  for (const TSide& e : writers_)
    if (e.Id == id && e.Index == 0) return static_cast<TFBDataLinkWrite*>(e.Block);
  return nullptr;
}

// Finds the writer with w's id and w's index plus one. The result is null at the chain's end or
// when w is not attached.
TFBDataLinkWrite* TFBDataConf::NextWriter(const TFBDataLinkWrite* w) const {
  const TSide* own = nullptr;
  for (const TSide& e : writers_)
    if (e.Block == w) {
      own = &e;
      break;
    }
  if (!own) return nullptr;
  for (const TSide& e : writers_)
    if (e.Id == own->Id && e.Index == own->Index + 1) return static_cast<TFBDataLinkWrite*>(e.Block);
  return nullptr;
}

// Walks the chain from index 0 and stops at the first index that is missing.
std::vector<TFBDataLinkWrite*> TFBDataConf::AreaWriters(uint32_t id) const {
  std::vector<TFBDataLinkWrite*> out;
  for (TFBDataLinkWrite* w = FirstWriterOf(id); w; w = NextWriter(w)) out.push_back(w);
  return out;
}

// A block that is not attached reports lsNotUsed.
uint8_t TFBDataConf::ReaderState(const TFBDataLink* reader) const {
  for (size_t k = 0; k < readers_.size(); ++k)
    if (readers_[k].Block == reader) return ReaderStates[k];
  return lsNotUsed;
}

uint8_t TFBDataConf::WriterState(const TFBDataLink* writer) const {
  for (const TSide& e : writers_)
    if (e.Block == writer) return e.State;
  return lsNotUsed;
}

// Returns the first side of that kind with the id; later sides sharing the id are not found here.
TFBDataLink* TFBDataConf::FindSide(bool writer, uint32_t id) const {
  for (const TSide& e : writer ? writers_ : readers_)
    if (e.Id == id) return e.Block;
  return nullptr;
}

// --- the scan -----------------------------------------------------------------------------------------

void TFBDataConf::Initialize() {
  // Readers and first writers start their timers with PktTimeOut. Only index-0 writers are timed,
  // since SendOne sends each area through its first writer.
  for (TSide& e : readers_) StartTimerAt(e.Timer, PktTimeOut);
  for (TSide& e : writers_)
    if (e.Index == 0) StartTimerAt(e.Timer, PktTimeOut);
  // The first packet sent carries kReconfigAll, which puts the receiving side's writers of every
  // area into lsConfiguring.
  request_ = kReconfigAll;
  StartTimer(checkTimer_);
  StartTimer(idleTimer_);
  // Taken as already set, so a flag that is on at start is not treated as a rising edge.
  prevSendImmediate_ = 1;
  started_ = 1;
}

// Gathers area requests until the next packet carries them. A first id is kept, the same id again
// changes nothing, and a different id widens the request to kReconfigAll. Example: 5, 5, 7 gives
// kReconfigAll.
void TFBDataConf::Request(uint32_t id) {
  if (request_ == 0)
    request_ = id;
  else if (request_ != id)
    request_ = kReconfigAll;
}

void TFBDataConf::CheckSendImmediate() {
  if (!sendImmediate_) return;
  const uint8_t now = *sendImmediate_ != 0;
  // On the flag's rising edge, first writers that are not yet due get their timers restarted with
  // PktTimeOut, the same start Initialize gives them.
  if (now && !prevSendImmediate_)
    for (TSide& e : writers_)
      if (e.Index == 0 && TimerElapsed(e.Timer) < PktTimeOut) StartTimerAt(e.Timer, PktTimeOut);
  prevSendImmediate_ = now;
}

void TFBDataConf::Serve() {
  // Ready is set before any early return.
  Ready = 1;
  // With fbOnlyNU set, the scan runs only when AllOnSU holds.
  if ((Flags & fbOnlyNU) && !AllOnSU()) return;  // the lower level runs it
  if (!port_) return;
  // An invalid PktSize stops the exchange; it is logged once, until the size becomes valid again.
  if (!PktSizeValid(PktSize)) {
    if (!badSizeLogged_)
      vante::Log(FormatText("DataLink %s: размер пакета PktSize=%d вне пределов 64-65507, обмен остановлен",
                            DescribeFB(this).c_str(), int(PktSize)),
                 3);
    badSizeLogged_ = true;
    return;
  }
  badSizeLogged_ = false;
  EnsureBuffer();
  // A lost connection clears started_, so Initialize runs again once EnsureConnected succeeds.
  if (port_->Connected != psConnected) started_ = 0;
  if (!EnsureConnected(port_)) return;
  if (!started_) Initialize();
  CheckSendImmediate();
  // Reads up to kMaxReadsPerServe packets per scan, each into the start of mem_ and at most
  // PktSize bytes long; a zero count ends the loop.
  for (int n = 0; n < kMaxReadsPerServe; ++n) {
    buf_->Seek(0);
    const uint16_t count = port_->Read(mem_.data(), PktSize);
    if (count == 0) break;
    ReceivePacket(count);
  }
  // At most one packet is sent per scan.
  SendOne();
  // Reader timeouts are checked once per PktTimeOut, not on every scan.
  if (TimerElapsed(checkTimer_) >= PktTimeOut) {
    CheckTimeouts();
    StartTimer(checkTimer_);
  }
}

void TFBDataConf::Fault(LinkFault fault) {
  uint32_t held = 0;
  // Due rate-limits messages per slot and returns in held how many were suppressed since the last
  // message.
  if (!faults_.Due(size_t(fault), held)) return;
  std::string text = "DataLink " + DescribeFB(this) + ": пакет отброшен (" + LinkFaultText(fault) + ")";
  if (held) text += FormatText(", ещё %u таких с прошлого сообщения", held);
  vante::Log(text, 3);
}

void TFBDataConf::Fault(size_t slot, const std::string& text) {
  uint32_t held = 0;
  if (!faults_.Due(slot, held)) return;
  std::string line = "DataLink " + DescribeFB(this) + ": " + text;
  if (held) line += FormatText(", ещё %u таких с прошлого сообщения", held);
  vante::Log(line, 3);
}

void TFBDataConf::ReceivePacket(uint16_t count) {
  const uint8_t* p = mem_.data();
  // Packets that fail the codec's checks are logged and dropped before any reader or record sees
  // them.
  const LinkFault fault = CheckLinkPacket(p, count, PktSize);
  if (fault != LinkFault::None) {
    Fault(fault);
    return;
  }
  if (p[kPktCommand] == lcConfig) {
    // The codec's checks, and a fragment count and number that a round of 15 packets can hold.
    const uint8_t packets = p[kLinkHeaderSize + 25], number = p[kLinkHeaderSize + 30];
    if (!CheckLinkConfig(p, count, PktSize) || packets < 1 || packets > kMaxConfigPackets || number < 1 ||
        number > kMaxConfigPackets) {
      Fault(LinkFault::Config);
      return;
    }
  }
  // Whatever the packet holds, the scan goes on.
  try {
    Receive(p, count);
  } catch (const std::exception&) {
    Fault(LinkFault::Parse);
  }
}

void TFBDataConf::Receive(const uint8_t* p, uint16_t count) {
  const uint8_t cmd = p[kPktCommand];
  // Every packet carries a reconfiguration request and an area id.
  const uint32_t request = LoadLE32(p + kPktReconfig);
  const uint32_t id = LoadLE32(p + kPktAreaId);
  // A nonzero request puts the writers of that area, or of every area for kReconfigAll, into
  // lsConfiguring.
  if (request != 0)
    for (TSide& e : writers_)
      if (request == kReconfigAll || e.Id == request) e.State = lsConfiguring;
  // Idle packets and id 0 carry nothing for readers or records; only the request above applies to
  // them.
  if (id == 0 || cmd == lcIdle) return;
  for (size_t k = 0; k < readers_.size(); ++k) {
    TSide& e = readers_[k];
    if (e.Id != id) continue;
    // Any packet of the area restarts the reader's timer, which is what CheckTimeouts measures.
    StartTimer(e.Timer);
    auto* reader = static_cast<TFBDataLinkRead*>(e.Block);
    uint8_t& state = ReaderStates[k];
    if (cmd == lcData) {
      // A reader that is not yet configured cannot use data, so it asks for the configuration
      // instead.
      if (state <= lsRequested) {
        Request(id);
      } else if (reader->Enabled()) {
        try {
          reader->ApplyData(p, count, PktSize);
        } catch (const std::exception&) {
          // Nothing was changed: the reader starts over from the next configuration.
          reader->Reset();
          Request(id);
          Fault(LinkFault::Data);
        }
      }
    } else {
      try {
        // ParseConfig returns the reader's new state; on failure the reader is reset and asks
        // again.
        state = reader->ParseConfig(p, count, PktSize);
      } catch (const std::exception&) {
        reader->Reset();
        state = lsRequested;
        Fault(LinkFault::Parse);
      }
      // The request comes either from the parser's result or from the failure path above.
      if (state == lsRequested) Request(id);
    }
  }
  // Only program kinds that keep area records go on to update them.
  if (!KeepsAreas()) return;
  TConfigRecord* record = FindOrAddArea(id);
  // Null when the record table is full; FindOrAddArea has already logged the fault.
  if (!record) return;
  if (cmd == lcConfig) {
    // A record must name its area: a header of another area is not recorded under this id.
    TQVMemBuf b(const_cast<uint8_t*>(p), count);
    b.Seek(kLinkHeaderSize);
    const TConfigHeader h = ReadConfigHeader(b);
    // Both the header's id and the CRC of the header's name must equal the packet's id.
    if (h.AreaId != id || LinkAreaId(h.AreaName) != id) {
      Fault(LinkFault::Config);
      return;
    }
    StoreLinkConfig(*record, p, count);
  } else if (!record->Complete) {
    Request(id);
  }
}

void TFBDataConf::CheckTimeouts() {
  // Example: DownTimeCnt 3 and PktTimeOut 500 give 1500. A reader whose area has sent nothing for
  // that long drops to lsNoLink, asks for reconfiguration and restarts its timer, so it is not
  // flagged again at the next check.
  const uint32_t limit = uint32_t(DownTimeCnt) * PktTimeOut;
  for (size_t k = 0; k < readers_.size(); ++k) {
    TSide& e = readers_[k];
    if (TimerElapsed(e.Timer) < limit) continue;
    Request(e.Id);
    ReaderStates[k] = lsNoLink;
    StartTimer(e.Timer);
  }
}

void TFBDataConf::SendOne() {
  // Picks the first writer that has waited longest, among those due for at least PktTimeOut; on a
  // tie the earlier writer in the list wins.
  TSide* pick = nullptr;
  uint32_t longest = 0;
  for (TSide& e : writers_) {
    if (e.Index != 0) continue;
    const uint32_t t = TimerElapsed(e.Timer);
    if (t >= PktTimeOut && (!pick || t > longest)) {
      pick = &e;
      longest = t;
    }
  }
  // With nothing due, an idle packet goes out once no packet has been sent for PktTimeOut.
  if (!pick) {
    if (TimerElapsed(idleTimer_) < PktTimeOut) return;
    buf_->Seek(kPktCommand);
    buf_->WriteByte(lcIdle);
    SendPacket(nullptr);
    return;
  }
  auto* writer = static_cast<TFBDataLinkWrite*>(pick->Block);
  try {
    // States below lsTagsMissing send a configuration packet: BuildConfig fills the buffer and
    // returns the new state.
    if (pick->State < lsTagsMissing) {
      pick->State = writer->BuildConfig(pick->Id);
      // The length is read before SendPacket. The record then stores the bytes just sealed and
      // sent.
      const uint32_t len = buf_->Position();
      SendPacket(pick);
      if (KeepsAreas())
        if (TConfigRecord* record = FindOrAddArea(pick->Id)) StoreLinkConfig(*record, mem_.data(), len);
    } else if (pick->State == lsOK && writer->Enabled()) {
      writer->BuildData();
      SendPacket(pick);
    } else {
      StartTimer(pick->Timer);
    }
  } catch (const std::exception& e) {
    // An area that cannot be built (too many tags, data beyond the packet) waits a period and tries again.
    StartTimer(pick->Timer);
    Fault(kSlotSend,
          "пакет области " + vante::Cp1251ToUtf8(writer->AreaKey()) + " не собран: " + FailureText(e));
  }
}

void TFBDataConf::SendPacket(TSide* entry) {
  // The buffer's write position is the packet length, so builders must leave it at the packet's
  // end.
  const uint32_t len = buf_->Position();
  ZUL_ASSERT(len >= kLinkHeaderSize && len <= PktSize);
  uint8_t* p = mem_.data();
  if (entry) {
    ZUL_ASSERT(p[kPktCommand] != lcIdle && entry->Id != 0);
  } else {
    ZUL_ASSERT(p[kPktCommand] == lcIdle);
  }
  // The pending request rides on this packet and is then cleared.
  SealLinkPacket(p, len, entry ? entry->Id : 0, request_);
  request_ = 0;
  if (entry) StartTimer(entry->Timer);
  StartTimer(idleTimer_);
  // While portAside_ is set (by BuildAllConfigs), packets are built and sealed but not written to
  // the port.
  if (port_ && !portAside_) port_->Write(p, uint16_t(len));
}

// Builds every area's configuration into the records without sending. All writers are
// reinitialized and reset to state 0. Rounds then repeat while any first writer's build leaves it
// below lsTagsMissing.
void TFBDataConf::BuildAllConfigs() {
  if (!KeepsAreas()) return;
  const bool aside = portAside_;
  portAside_ = true;
  // Restores portAside_ on any exit, exceptions included.
  struct Restore {
    bool& flag;
    bool was;
    ~Restore() { flag = was; }
  } restore{portAside_, aside};
  for (TSide& e : writers_) {
    static_cast<TFBDataLinkWrite*>(e.Block)->Initialize();
    e.State = 0;
  }
  for (bool more = true; more;) {
    more = false;
    for (TSide& e : writers_) {
      if (e.Index != 0 || e.State >= lsTagsMissing) continue;
      e.State = static_cast<TFBDataLinkWrite*>(e.Block)->BuildConfig(e.Id);
      const uint32_t len = buf_->Position();
      SendPacket(&e);
      if (TConfigRecord* record = FindOrAddArea(e.Id)) StoreLinkConfig(*record, mem_.data(), len);
      more = more || e.State < lsTagsMissing;
    }
  }
}

// --- area records -------------------------------------------------------------------------------------

TConfigRecord* TFBDataConf::FindOrAddArea(uint32_t id) {
  for (auto& r : areas_)
    if (r->AreaId == id) return r.get();
  // At kMaxConfigRecords no record is added; a Records fault is logged and null is returned.
  if (areas_.size() >= kMaxConfigRecords) {
    Fault(LinkFault::Records);
    return nullptr;
  }
  areas_.push_back(std::make_unique<TConfigRecord>());
  areas_.back()->AreaId = id;
  return areas_.back().get();
}

const TConfigRecord* TFBDataConf::FindArea(uint32_t id) const {
  for (const auto& r : areas_)
    if (r->AreaId == id) return r.get();
  return nullptr;
}

// Reports the number of records that fit in a 65535-byte section, which is how many SaveExtra and
// SaveConfig write.
int TFBDataConf::GetNRefs() {
  uint32_t length = 0;
  return int(AreasThatFit(length));
}

void TFBDataConf::SetNRefs(int n) {
  ZUL_ASSERT(n >= 0);
  if (!KeepsAreas()) return;
  // The count is checked before any change; records added here start empty and incomplete.
  if (size_t(n) > kMaxConfigRecords) throw vante::ERangeError();
  while (areas_.size() > size_t(n)) areas_.pop_back();
  while (areas_.size() < size_t(n)) areas_.push_back(std::make_unique<TConfigRecord>());
}

void TFBDataConf::DeleteArea(size_t k) {
  if (k < areas_.size()) areas_.erase(areas_.begin() + std::ptrdiff_t(k));
}

// length starts at 4 for the section mark and grows by each area's size. The first area that would
// pass 65535 ends the count, so later areas are left out too, even smaller ones.
size_t TFBDataConf::AreasThatFit(uint32_t& length) const {
  length = 4;
  size_t n = 0;
  for (; n < areas_.size(); ++n) {
    const uint32_t next = length + AreaSize(*areas_[n]);
    if (next > 0xFFFF) break;
    length = next;
  }
  return n;
}

void TFBDataConf::WriteAreas(TQVStream& s, size_t count, uint32_t length) {
  // Areas past count are not saved, and the user is told their names.
  if (count < areas_.size()) {
    std::string left;
    for (size_t k = count; k < areas_.size(); ++k)
      left += (left.empty() ? "" : ", ") + areas_[k]->AreaName.ToUtf8();
    ShowError(FormatText("В %s не записаны области DataLink, не поместившиеся в 65535 байт: %s",
                         DescribeFB(this).c_str(), left.c_str()));
  }
  // The word counts the mark and the areas but not itself; the assert checks that the written
  // bytes agree with AreasThatFit.
  s.WriteWord(uint16_t(length));
  const uint32_t start = s.Position();
  s.WriteDword(kAreaSectionMark);
  for (size_t k = 0; k < count; ++k) WriteArea(s, *areas_[k]);
  ZUL_ASSERT(s.Position() - start == length);
}

void TFBDataConf::SaveExtra(TQVStream& s, uint32_t streamFlags) {
  // Outside middle-level saving, a zero length word stands for an empty section, on which
  // LoadExtra returns at once.
  if (!(streamFlags & sfMiddleLevel)) {
    s.WriteWord(0);
    return;
  }
  uint32_t length = 0;
  const size_t count = AreasThatFit(length);
  WriteAreas(s, count, length);
}

// Reads the section that SaveExtra wrote, one record for each slot areas_ already holds.
void TFBDataConf::LoadExtra(TQVStream& s, uint32_t) {
  const uint16_t length = s.ReadWordValue();
  if (length == 0) return;
  const uint32_t start = s.Position();
  // Program kinds without records still skip the bytes, keeping the stream in step.
  if (!KeepsAreas()) {
    s.Skip(length);
    return;
  }
  try {
    std::vector<uint8_t> bytes = ReadSection(s, length);
    TQVMemBuf m(bytes.data(), bytes.size());
    std::vector<std::unique_ptr<TConfigRecord>> read = ReadAreas(m, areas_.size());
    // Records read in order replace the existing slots; when the mark is missing, nothing is
    // replaced.
    for (size_t k = 0; k < read.size(); ++k) areas_[k] = std::move(read[k]);
  } catch (const std::exception&) {
    // On failure every record is dropped, and the stream moves past the section if the file
    // reaches that far.
    SetNRefs(0);
    try {
      s.Seek(start + length);
    } catch (const std::exception&) {
      // A file cut inside the section: the record's own reader reports where it stopped.
    }
    ReportFbException("TFBDataConf.LoadDataFromFile", this);
  }
}

void TFBDataConf::SaveTypeData(TQVStream& s, uint32_t streamFlags) {
  // Names go out only with sfMiddleLevel; the length counts the count word plus the names.
  const bool names = streamFlags & sfMiddleLevel;
  const int count = StateFieldCount();
  uint32_t length = 2;
  if (names)
    for (int k = 0; k < count; ++k) length += uint32_t(StringSize(stateInfos_[size_t(k)].Name));
  ZUL_ASSERT(length <= 0xFFFF);
  // The 255 byte marks this layout; when it is absent, LoadTypeData steps back one byte.
  s.WriteByte(255);
  s.WriteWord(uint16_t(length));
  s.WriteWord(uint16_t(count));
  if (names)
    for (int k = 0; k < count; ++k) WriteString(s, stateInfos_[size_t(k)].Name);
}

void TFBDataConf::LoadTypeData(TQVStream& s, uint32_t streamFlags) {
  // Without the marker nothing is consumed, and the field layout is left as it is.
  if (s.ReadByteValue() != 255) {
    s.SkipBack(1);
    return;
  }
  const uint16_t length = s.ReadWordValue();
  std::vector<uint8_t> bytes = ReadSection(s, length);
  TQVMemBuf m(bytes.data(), bytes.size());
  const uint16_t count = m.ReadWordValue();
  // A reader count above the configurator's limit is rejected before any change is made.
  if (count > kMaxDataLinkReaders)
    throw vante::EZul(FormatText("Конфигуратор DataLink: %u читателей в описании полей", unsigned(count)));
  std::vector<std::string> names;
  if (streamFlags & sfMiddleLevel)
    for (uint16_t k = 0; k < count; ++k) names.push_back(ReadString(m));
  SetStateFieldCount(count);
  // Without middle-level names, the Reader<k> default names stay.
  for (size_t k = 0; k < names.size(); ++k) stateInfos_[k].Name = names[k];
}

// Writes a magic dword and an area count word, then the same length word and section that
// SaveExtra writes.
void TFBDataConf::SaveConfig(TQVStream& s) {
  if (!KeepsAreas()) return;
  uint32_t length = 0;
  const size_t count = AreasThatFit(length);
  s.WriteDword(kDlkMagic);
  s.WriteWord(uint16_t(count));
  WriteAreas(s, count, length);
}

void TFBDataConf::LoadConfig(TQVStream& s) {
  if (!KeepsAreas()) return;
  // A file of another format aborts after the error is shown.
  if (s.ReadDword() != kDlkMagic) {
    ShowError("Неверный формат файла конфигурации DataLink");
    vante::Abort();
  }
  try {
    const uint16_t count = s.ReadWordValue();
    const uint16_t length = s.ReadWordValue();
    if (length == 0) return;
    std::vector<uint8_t> bytes = ReadSection(s, length);
    TQVMemBuf m(bytes.data(), bytes.size());
    std::vector<std::unique_ptr<TConfigRecord>> read = ReadAreas(m, count);
    ZUL_ASSERT_MSG(m.Position() == length, "Длина секции областей DataLink не совпадает с прочитанной");
    // Records are merged by AreaId: a record with the same id is replaced, a new id is appended,
    // up to the record limit.
    for (auto& r : read) {
      auto same = std::find_if(areas_.begin(), areas_.end(), [&r](const std::unique_ptr<TConfigRecord>& a) {
        return a->AreaId == r->AreaId;
      });
      if (same != areas_.end()) {
        *same = std::move(r);
      } else {
        if (areas_.size() >= kMaxConfigRecords) throw vante::ERangeError("больше 255 областей");
        areas_.push_back(std::move(r));
      }
    }
  } catch (...) {
    // Any failure, including one partway through the merge, leaves no records at all and rethrows.
    areas_.clear();
    throw;
  }
}

void TFBDataConf::LoadConfigFile(const std::string& path) {
  TQVDiskFile f(path, FileMode::Read);
  try {
    LoadConfig(f);
  } catch (const vante::EAbort&) {
    // An abort passes through unchanged; other failures are rethrown with the path added.
    throw;
  } catch (const std::exception& e) {
    throw vante::EZul("Файл конфигурации DataLink " + path +
                      " не прочитан, области очищены: " + FailureText(e));
  }
}

void TFBDataConf::SaveConfigFile(const std::string& path) {
  TQVDiskFile f(path, FileMode::Write);
  SaveConfig(f);
  f.Close();
}

// --- what the forms and the readers' check ask -------------------------------------------------------

std::vector<std::string> TFBDataConf::AreaNames() const {
  std::vector<std::string> out;
  for (const auto& r : areas_) out.push_back(r->AreaName.ToUtf8());
  return out;
}

// With an area name, returns that area's tags unprefixed, matching the name as CP1251. Without a
// name, returns every area's tags prefixed "project.area." and ordered by that prefix; the stable
// sort keeps records that share a prefix in their stored order. A negative refKind keeps tags of
// any type.
std::vector<TFBDataConf::TAreaTag> TFBDataConf::AreaTags(const std::string& areaName, int refKind) const {
  std::vector<TAreaTag> out;
  auto add = [&](const TConfigRecord& r, const std::string& prefix) {
    for (const TConfigRecord::Tag& t : r.Table)
      if (refKind < 0 || RefKindAccepts(refKind, t.Type))
        out.push_back({prefix + vante::Cp1251ToUtf8(t.Name), t.Type});
  };
  if (!areaName.empty()) {
    const std::string key = vante::Utf8ToCp1251(areaName);
    for (const auto& r : areas_)
      if (r->AreaName.Bytes() == key) {
        add(*r, "");
        break;
      }
    return out;
  }
  std::vector<std::pair<std::string, const TConfigRecord*>> order;
  for (const auto& r : areas_)
    order.emplace_back(r->ProjectName.ToUtf8() + "." + r->AreaName.ToUtf8() + ".", r.get());
  std::stable_sort(order.begin(), order.end(),
                   [](const auto& a, const auto& b) { return a.first < b.first; });
  for (const auto& [prefix, r] : order) add(*r, prefix);
  return out;
}

// False when there are no records at all.
bool TFBDataConf::AllAreasComplete() const {
  return !areas_.empty() &&
         std::all_of(areas_.begin(), areas_.end(), [](const auto& r) { return r->Complete; });
}

bool TFBDataConf::HasArea(std::string_view cp1251) const {
  return FindArea(LinkAreaId(TAreaName::FromCp1251(cp1251))) != nullptr;
}

// Returns 0 when the area or the tag is unknown; tag names are compared as CP1251 bytes.
uint8_t TFBDataConf::AreaTagType(std::string_view area, std::string_view tag) const {
  const TConfigRecord* r = FindArea(LinkAreaId(TAreaName::FromCp1251(area)));
  if (!r) return 0;
  for (const TConfigRecord::Tag& t : r->Table)
    if (t.Name == tag) return t.Type;
  return 0;
}

// --- the design check ---------------------------------------------------------------------------------

void TFBDataConf::CheckSettings(std::string& text) {
  TFB::CheckSettings(text);
  const std::string self = DescribeFB(this);
  // An invalid PktSize is reported on its own, and no writer sizes are checked against it.
  if (!PktSizeValid(PktSize)) {
    text = JoinLines(
        text, FormatText("В %s размер пакета PktSize=%d вне пределов 64-65507", self.c_str(), int(PktSize)));
  } else {
    for (const TSide& e : writers_) {
      if (e.Index != 0) continue;
      auto* w = static_cast<TFBDataLinkWrite*>(e.Block);
      const std::string area = vante::Cp1251ToUtf8(w->AreaKey());
      // At access level 4, each first writer is initialized again so its sizes reflect the current
      // design; a failure is reported and that area is skipped.
      if (AccessLevel.load() == 4) {
        try {
          w->Initialize();
        } catch (const std::exception& ex) {
          text = JoinLines(text, DescribeFB(w) + ": " + FailureText(ex));
          continue;
        }
      }
      // Data that exceeds the packet is reported first; the configuration length is checked only
      // when the data fits.
      if (w->StringAreaStart > PktSize)
        text = JoinLines(text,
                         FormatText("В конфигураторе %s суммарная длина данных для области %s (%d) превышает "
                                    "размер пакета (поле PktSize=%d)",
                                    self.c_str(), area.c_str(), int(w->StringAreaStart), int(PktSize)));
      else if (w->ConfigTooLong)
        text = JoinLines(text,
                         FormatText("В конфигураторе %s конфигурация области %s не помещается в 15 пакетов",
                                    self.c_str(), area.c_str()));
    }
  }
  // Only a configurator that does not run solely on SU checks its readers; any reader that runs
  // only on SU is reported.
  if (FBRunsOnlyOnSU(this)) return;
  for (const TSide& e : readers_)
    if (FBRunsOnlyOnSU(e.Block))
      text =
          JoinLines(text, FormatText("Поскольку %s выполняется на НУ, к нему НЕЛЬЗЯ подключать читателя %s, "
                                     "потому, что тот НЕ выполняется на НУ",
                                     self.c_str(), DescribeFB(e.Block).c_str()));
}

}  // namespace blocks
