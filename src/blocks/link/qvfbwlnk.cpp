/*
 * Implements the link block that carries block data between the two levels over one port, driven
 * by PreServe each scan. Outgoing, PackChanged walks the controller, then each aggregate and its
 * members, and PackFB turns each block with link change bits into a record: a length word, an id
 * word and a flags byte, followed by the changed parts. Send writes at most one chunk and keeps
 * the rest queued. Incoming, Receive appends port bytes to recvBuf_, and ParseReceived splits off
 * whole records, checks control records against the device's QvcCrc32 and passes the rest to
 * ReceiveRecord. InitRefsPtr must run before Initialize.
 */
#include "blocks/link/qvfbwlnk.h"

#include <algorithm>
#include <bit>
#include <cmath>
#include <cstring>
#include <limits>

#include "blocks/ports/ref_port.h"
#include "kolt/base/qvbputil.h"
#include "kolt/block/fberror.h"
#include "kolt/block/qvaccess.h"
#include "kolt/block/qvfbutil.h"
#include "kolt/datalink/linkpacket.h"
#include "kolt/files/fbrecord.h"
#include "kolt/files/qvfile.h"
#include "kolt/files/qvprjfile.h"
#include "kolt/io/qvfbio.h"
#include "kolt/io/qvfbios.h"
#include "kolt/ports/qvfbport.h"
#include "kolt/project/agr.h"
#include "kolt/project/device.h"
#include "kolt/project/qvproject.h"
#include "vante/exceptions.h"
#include "vante/log.h"

namespace blocks {

using namespace kolt;

namespace {

TFieldInfoFull gFields[] = {
    {},
    {"Period", "Минимальный промежуток между посылками", 1, 5, dtWord},
    {"Connected", "Состояние соединения НУ и СУ", 2, 13, dtByte},
    {"IsConnected", "Соединены ли НУ и СУ", 3, 13, dtBoolean},
    {"MaxNoSend", "Максимальный промежуток между передачами", 4, 5, dtWord},
    {"MaxNoRecv", "Максимальный промежуток между приёмами данных", 5, 5, dtWord},
};

TRefInfo gPortRef{1, "Port", "Порт ввода-вывода", catPort, 0, 0, nullptr};

const char* const kStateTexts[4] = {"Не соединено", "Соединяется", "Соединено", "Таймаут"};

constexpr int kMaxDrainReads = 64;
constexpr uint32_t kMaxRecordLength = 0xFFFF;
// Record ids are aggregate * kMemberBits + position: aggregate 3, block 5 is 3 * 1024 + 5 = 3077,
// and id 0 is the controller.
constexpr uint16_t kMemberBits = 1024;
// Keys of the once-only reports of internal data that does not fit, beside those of whole records.
constexpr uint32_t kInternalNote = 0x10000;

// The stream fault that ends the receiving of a record: a read beyond its own bytes.
class ERecordBounds : public vante::EZul {
public:
  ERecordBounds() : vante::EZul("record bounds") {}
};

uint32_t CountBits(uint32_t v) { return uint32_t(std::popcount(v)); }

uint8_t RefKindOf(TFB* fb, int r) {
  const TRefInfo* info = fb->RefInfoByIndex(r);
  return info ? info->Kind : 0;
}

// Boolean packing: the byte of each group of eight is reserved where the group's first Boolean falls;
// the first Boolean is the most significant bit, also in a last incomplete group.
class BoolPacker {
public:
  // buf must be the base of the very buffer s writes into, because stream positions are used as
  // indexes into it to fill in the reserved bytes.
  BoolPacker(TQVStream& s, uint8_t* buf) : s_(s), buf_(buf) {}
  void Put(bool v) {
    // The first Boolean of each group of eight reserves a zero byte at the current stream
    // position; other values written meanwhile follow that byte, and ReadValues reads it back at
    // the same point.
    if (n_ % 8 == 0) {
      at_ = s_.Position();
      s_.WriteByte(0);
      acc_ = 0;
    }
    acc_ = uint8_t((acc_ << 1) | (v ? 1 : 0));
    if (++n_ % 8 == 0) buf_[at_] = acc_;
  }
  void Finish() {
    // Example: true, false, true gives acc 101b and n 3, which is shifted by 5 to 10100000b, 0xA0.
    if (n_ % 8 != 0) buf_[at_] = uint8_t(acc_ << (8 - n_ % 8));
  }

private:
  TQVStream& s_;
  uint8_t* buf_;
  uint32_t at_ = 0;
  uint32_t n_ = 0;
  uint8_t acc_ = 0;
};

}  // namespace

std::array<uint8_t, kControlRecordLength> ControlRecord(uint16_t code, int32_t crc) {
  // Bytes 0-1 hold the record length, 2-3 the code and 4-7 the CRC, all little-endian; any further
  // bytes stay zero.
  std::array<uint8_t, kControlRecordLength> r{};
  StoreLE16(r.data(), kControlRecordLength);
  StoreLE16(r.data() + 2, code);
  StoreLE32(r.data() + 4, uint32_t(crc));
  return r;
}

TFBWLink::TFBWLink(uint8_t agr, uint16_t pos) : TFB(agr, pos) {
  BaseType = catLink;
  SubType = kWLinkSub;
  NFields = 5;
}

TFBWLink::~TFBWLink() = default;

void* TFBWLink::FieldByIndex(int i) {
  switch (i) {
    case 1: return &Period;
    case 2: return &Connected;
    case 3: return &IsConnected;
    case 4: return &MaxNoSend;
    case 5: return &MaxNoRecv;
    default: return TFB::FieldByIndex(i);
  }
}

TFieldInfoFull* TFBWLink::FieldInfoByIndex(int i) {
  if (i >= 1 && i <= 5) return &gFields[i];
  return TFB::FieldInfoByIndex(i);
}

TRefInfo* TFBWLink::RefInfoByIndex(int r) { return r == 1 ? &gPortRef : nullptr; }

std::string TFBWLink::FieldValueText(int i, const void* value) {
  if (i == 2 && value) {
    const uint8_t v = *static_cast<const uint8_t*>(value);
    return v <= 3 ? kStateTexts[v] : std::string();
  }
  return TFB::FieldValueText(i, value);
}

void TFBWLink::InitRefsPtr(TDevice* dev) {
  ZUL_ASSERT(dev != nullptr);
  port_ = ResolvePortRef(this, dev, 1);
  dev_ = dev;
}

// Connected is set to 1 first so that Disconnect does not return early and really clears the
// buffers and closes the port; Ready is set again afterwards because Disconnect clears it.
void TFBWLink::Initialize() {
  ZUL_ASSERT(dev_ != nullptr);
  IsConnected = 0;
  Connected = 1;
  Disconnect();
  Ready = 1;
  streamFlags_ = GetStreamFlags(dev_, 1);
  agrCount_ = uint16_t(std::clamp(dev_->GetNRefs(), 0, int(kMaxAgrs)));
}

void TFBWLink::Disconnect() {
  // Already down: nothing to close, so a second call does nothing.
  if (Connected == 0) return;
  Connected = 0;
  Ready = 0;
  // A dead link is not connected, whichever step ends the scan.
  IsConnected = 0;
  sendLen_ = 0;
  recvLen_ = 0;
  if (!port_) return;
  if (port_->ConnectionState() == psConnected) {
    // Pending input is read away, with at most kMaxDrainReads reads, before the port closes.
    for (int k = 0; k < kMaxDrainReads; ++k)
      if (port_->Read(scratch_.data(), uint16_t(scratch_.size())) == 0) break;
  }
  port_->Close();
}

void TFBWLink::SizeBuffers() {
  const uint32_t m = uint32_t(dev_->QvcMaxOnlineData) + 7;
  // m is QvcMaxOnlineData plus 7; maxRecord_ is m raised to at least kLinkReceiveBuffer and capped
  // at 0xFFFF, the most a length word holds.
  maxRecord_ = std::min(std::max(m, kLinkReceiveBuffer), kMaxRecordLength);
  // Room for a whole chunk and a record of the largest length behind it, so that packing stops at the
  // chunk, not for want of room.
  const uint32_t partSize = m < kLinkSendChunk ? 2474 : m + 1024;
  sendBuf_.assign(std::max(partSize, kLinkSendChunk + maxRecord_ + kControlRecordLength), 0);
  recvBuf_.assign(kLinkReceiveBuffer, 0);
  sendLen_ = recvLen_ = 0;
  sizedFor_ = dev_->QvcMaxOnlineData;
  sized_ = true;
}

// --- marking and packing ---

TFB* TFBWLink::BlockAt(int agr, int fb) const {
  // Position 0 means the controller itself for aggregate 0 and the aggregate itself otherwise; an
  // aggregate index beyond kMaxAgrs, or an empty slot, gives null.
  if (agr == 0) return dev_;
  TAgr* a = agr <= kMaxAgrs ? dev_->Agrs[agr] : nullptr;
  if (!a) return nullptr;
  return fb == 0 ? a : a->FBAt(fb);
}

bool TFBWLink::Changed(TFB* fb) const { return !FBRunsOnlyOnSU(fb) && (fb->Flags & kLinkChangeBits) != 0; }

void TFBWLink::MarkAllChanged() {
  auto mark = [](TFB* fb) {
    if (!fb || FBRunsOnlyOnSU(fb)) return;
    fb->Flags |= fbSetpointsChanged | fbDirValuesChanged;
    for (int r = 1; r <= fb->RefCount(); ++r) {
      const uint8_t kind = RefKindOf(fb, r);
      // A reference of kind 1 or 2 marks trust and references and stops the reference loop. Kinds
      // 4, 5 and 10 mark nothing, and any other kind marks references.
      if (kind == 1 || kind == 2) {
        fb->Flags |= fbTrustChanged | fbRefsChanged;
        break;
      }
      if (kind != 4 && kind != 5 && kind != 10) fb->Flags |= fbRefsChanged;
    }
    // Analog and real output boards also send their channels.
    if (fb->BaseType == catIoBoard && (fb->SubType == ioAnalogOut || fb->SubType == ioRealOut) &&
        IsOutputBoard(fb))
      fb->Flags |= fbIOChanged;
    if (fb->HasExtra()) fb->Flags |= fbInternalChanged;
  };
  mark(dev_);
  for (int a = 1; a <= agrCount_; ++a) {
    TAgr* agr = dev_->Agrs[a];
    if (!agr || FBRunsOnlyOnSU(agr)) continue;
    mark(agr);
    for (int p = 1; p <= agr->Count(); ++p) mark(agr->FBAt(p));
  }
}

// Walks blocks from 'from' up to, but not including, 'to' (or to the end when toEnd is set),
// packing each changed one. It returns false and stores the block it stopped at in pos_ when the
// buffer is full, and true when the whole range was walked.
bool TFBWLink::Visit(Pos from, Pos to, bool toEnd) {
  // Order: the controller (0, 0), then each aggregate (a, 0) followed by its members (a, 1..n).
  auto reachedTo = [&](int a, int p) { return !toEnd && (a > to.agr || (a == to.agr && p >= to.fb)); };
  for (int a = from.agr; a <= agrCount_; ++a) {
    // A new aggregate at or beyond 'to' ends the walk before its aggregate block is visited.
    if (reachedTo(a, 0) && a != from.agr) return true;
    int last = 0;
    if (a != 0) {
      TAgr* agr = dev_->Agrs[a];
      if (!agr) continue;
      // Ids carry ten bits of position: blocks further on cannot be named by the link.
      last = std::min(agr->Count(), int(kMemberBits) - 1);
    }
    for (int p = a == from.agr ? from.fb : 0; p <= last; ++p) {
      if (reachedTo(a, p)) return true;
      TFB* fb = BlockAt(a, p);
      // Most blocks have nothing to send or clear: their change bits come before the costlier checks.
      if (!fb || !(fb->Flags & kLinkChangeBits)) continue;
      if (FBRunsOnlyOnSU(fb)) {
        fb->Flags &= uint16_t(~kLinkChangeBits);
        continue;
      }
      if (!Changed(fb)) continue;
      // Room is kept for a record of the largest length and the control record behind it.
      if (sendLen_ >= kLinkSendChunk || sendLen_ + maxRecord_ + kControlRecordLength > sendBuf_.size()) {
        // The next due scan resumes with this very block.
        pos_ = {a, p};
        return false;
      }
      PackFB(fb, a == 0 ? 0 : uint16_t(a * kMemberBits + p));
    }
  }
  return true;
}

// A run goes from pos_ to the end, then wraps to the start and continues up to where it began.
// Example: with pos_ {2, 5}, it walks (2, 5) onward, then (0, 0) through (2, 4). The return tells
// whether the first part finished; runComplete_ tells whether both did.
bool TFBWLink::PackChanged() {
  const Pos start = pos_;
  const bool reached = Visit(start, {}, true);
  runComplete_ = reached;
  if (reached) {
    // pos_ resets to (1, 1) before the second part, so a stop inside that part overwrites the
    // resume point. If the second part finishes, the next run starts at (1, 1) and wraps to (0,
    // 0).
    pos_ = {1, 1};
    runComplete_ = Visit({0, 0}, start, false);
  }
  return reached;
}

void TFBWLink::WriteValues(TQVStream& s, TFB* fb, uint32_t mask) {
  BoolPacker bools(s, sendBuf_.data());
  // OwnFieldCount, when nonzero, limits the walk to the block's own fields; ReadValues uses the
  // same count, so both sides agree on the order.
  const int n = fb->OwnFieldCount ? fb->OwnFieldCount : fb->NFields;
  for (int i = 1; i <= n; ++i) {
    const TFieldInfoFull* d = fb->FieldInfoByIndex(i);
    if (!d || (AccessKindFlags(d->AccessKind) & mask) == 0) continue;
    const void* addr = fb->FieldByIndex(i);
    if (!addr)
      throw vante::EZul(FormatText("Адрес Nil у поля %s в ФБ %s", d->Name.c_str(), fb->Name.c_str()));
    const int type = fb->FieldType(i);
    if (type == dtBoolean) {
      bools.Put(*static_cast<const uint8_t*>(addr) != 0);
    } else if (type == dtReal && (streamFlags_ & sfReal48)) {
      // The shared converter raises beyond the 6-byte real; one bad setpoint must not stop the image.
      float v;
      std::memcpy(&v, addr, 4);
      uint8_t r[6];
      // An out-of-range value is still written as the converter left it. The log note shows once
      // per block and field, keyed by GlobalId shifted left by 8 and combined with the field
      // number.
      if (!SingleToLinkReal(v, r))
        NoteOnce(saturated_, uint32_t(fb->GlobalId) << 8 | uint32_t(i),
                 "WLink: значение поля " + d->Name + " в ФБ " + fb->Name + " вне диапазона 6-байтного real",
                 true);
      s.Write(r, 6);
    } else {
      WriteTypedValue(s, type, addr, streamFlags_);
    }
  }
  bools.Finish();
}

bool TFBWLink::WriteChannels(TQVStream& s, TFB* fb) {
  // Only output boards with channels and a known channel size send channels; the size of channel 1
  // is used for all of them.
  if (fb->BaseType != catIoBoard || !IsOutputBoard(fb)) return false;
  auto* board = dynamic_cast<TFBIOBoard*>(fb);
  if (!board || board->Channels == 0) return false;
  const int size = DataTypeSize(board->ChannelType(1) & 0x7F);
  if (size <= 0) return false;
  for (int k = 1; k <= board->Channels; ++k) s.Write(board->ChannelAddress(k), uint16_t(size));
  // The sent values become the board's reference image, so unchanged values are not counted as
  // changes again.
  board->CommitImage();
  return true;
}

bool TFBWLink::WriteRecordParts(TQVStream& s, TFB* fb, uint32_t start, uint8_t& flags) {
  uint32_t mask = 0;
  // Each changed value kind adds its record flag and the access kinds to write; all the chosen
  // fields go out in one WriteValues pass.
  if (fb->Flags & fbSetpointsChanged) flags |= lpSetpoints, mask |= akSetpointChannel;
  if (fb->Flags & fbCommandsChanged) flags |= lpCommands, mask |= akCommandChannel;
  if (fb->Flags & fbDirValuesChanged) flags |= lpDirValues, mask |= akDirectiveValueChannel;
  if (mask) WriteValues(s, fb, mask);
  if ((fb->Flags & fbIOChanged) && WriteChannels(s, fb)) flags |= lpChannels;
  if (fb->Flags & fbTrustChanged) {
    s.WriteDword(fb->TrustModes);
    flags |= lpTrust;
  }
  if (fb->Flags & fbRefsChanged) {
    // At most 255 references go out: one count byte, then one dword each. Kinds 4, 5 and 10 go as
    // 0, and the others as global references after ApplyExtenderRef and NormalizeGlobalRef.
    const int n = std::min(fb->RefCount(), 255);
    s.WriteByte(uint8_t(n));
    for (int r = 1; r <= n; ++r) {
      const uint8_t kind = RefKindOf(fb, r);
      const uint32_t ref = kind == 4 || kind == 5 || kind == 10
                               ? 0
                               : NormalizeGlobalRef(dev_, ApplyExtenderRef(dev_, fb->Ref(r)));
      s.WriteDword(ref);
    }
    flags |= lpRefs;
  }
  // Internal data is tried only while QvcMaxOnlineData bytes still fit in the buffer behind the
  // current position; otherwise nothing is written and its bit stays set.
  if ((fb->Flags & fbInternalChanged) && s.Position() + dev_->QvcMaxOnlineData <= sendBuf_.size()) {
    const uint32_t at = s.Position();
    bool fits = true;
    try {
      fb->SaveExtra(s, streamFlags_);
      fits = s.Position() - start <= maxRecord_;
    } catch (const EReadError&) {
      fits = false;  // past the end of the buffer: longer than any record
    }
    if (!fits) {
      // Cut off again; the rest of the record goes, and the bit stays set for a later try.
      s.Seek(at);
      NoteOnce(tooLong_, kInternalNote | fb->GlobalId,
               "WLink: внутренние данные ФБ " + fb->Name + " длиннее " + std::to_string(maxRecord_) +
                   " байт, не переданы",
               false);
    } else {
      fb->Flags &= uint16_t(~fbInternalChanged);
      flags |= lpInternal;
    }
  }
  return s.Position() - start <= maxRecord_;
}

void TFBWLink::PackFB(TFB* fb, uint16_t id) {
  if (FBRunsOnlyOnSU(fb)) {
    fb->Flags &= uint16_t(~kLinkChangeBits);
    return;
  }
  // The flags are saved so that a record that does not fit can restore every change bit, including
  // those cleared while writing it.
  const uint16_t before = fb->Flags;
  const uint32_t start = sendLen_;
  TQVMemBuf s(sendBuf_.data(), sendBuf_.size());
  s.Seek(start);
  uint8_t flags = 0;
  bool fits = false;
  try {
    // The header is a length word written as 0, the id, and a flags byte; the length and flags are
    // filled in only once the record is known to be kept.
    s.WriteWord(0);
    s.WriteWord(id);
    s.WriteByte(0);
    fits = WriteRecordParts(s, fb, start, flags);
  } catch (const EReadError&) {
    fits = false;  // the stream's own bound: the record is longer than the buffer holds
  }
  if (!fits) {
    // Taken back whole; the block keeps its change bits and is sent when it fits again.
    fb->Flags = before;
    NoteOnce(tooLong_, fb->GlobalId,
             "WLink: запись ФБ " + fb->Name + " длиннее " + std::to_string(maxRecord_) + " байт, не передана",
             false);
    return;
  }
  if (ProfilingOn)
    ProfileAdd(fb->GlobalId, 2,
               CountBits(before & (fbSetpointsChanged | fbCommandsChanged | fbIOChanged | fbDirValuesChanged |
                                   fbTrustChanged | fbRefsChanged)));
  // The change bits are cleared once the record is written, before the header-only check, so a
  // block with nothing to send is not packed again.
  fb->Flags &= uint16_t(~kLinkPackedBits);
  const uint32_t len = s.Position() - start;
  if (len <= kRecordHeader) return;  // nothing but the header: taken back
  // Until sendLen_ moves past the record, the bytes after sendLen_ are only scratch, and the next
  // record overwrites them.
  StoreLE16(sendBuf_.data() + start, uint16_t(len));
  sendBuf_[start + 4] = flags;
  sendLen_ = start + len;
}

void TFBWLink::NoteOnce(std::vector<uint32_t>& seen, uint32_t key, const std::string& text, bool log) {
  // Each key is reported once for the block's life; the list grows by one key per distinct report.
  if (std::find(seen.begin(), seen.end(), key) != seen.end()) return;
  seen.push_back(key);
  if (log)
    vante::Log(text, 3);
  else
    ShowError(text);
}

// --- sending ---

void TFBWLink::Queue(const void* bytes, uint32_t n) {
  ZUL_ASSERT(sendLen_ + n <= sendBuf_.size());
  std::memcpy(sendBuf_.data() + sendLen_, bytes, n);
  sendLen_ += n;
}

void TFBWLink::QueueControl(uint16_t code) {
  // Control records carry the device's QvcCrc32, so each side can compare it with its own, as
  // ParseReceived does.
  const auto r = ControlRecord(code, dev_->QvcCrc32);
  Queue(r.data(), uint32_t(r.size()));
}

void TFBWLink::Send() {
  StartTimer(sendTimer_);
  StartTimer(noSendTimer_);
  const uint32_t offered = std::min(sendLen_, kLinkSendChunk);
  // The port's answer is capped at what was offered. Example: with 300 bytes queued and offered,
  // if the port takes 120, the remaining 180 bytes move to the front.
  const uint16_t taken = std::min(port_->Write(sendBuf_.data(), uint16_t(offered)), uint16_t(offered));
  if (taken < offered)
    ShowError("WLink send overflow. Planning sended=" + std::to_string(offered) +
              " Actual sended=" + std::to_string(taken));
  // Whatever the port did not take stays queued in order, also behind a full chunk.
  std::memmove(sendBuf_.data(), sendBuf_.data() + taken, sendLen_ - taken);
  sendLen_ -= taken;
}

// --- receiving ---

void TFBWLink::ReceiveError() {
  Disconnect();
  ShowError("WLink Receive Error. Disconnect.");
}

bool TFBWLink::Receive() {
  // Reads only into the free tail after the unparsed bytes, at most 0xFFFF bytes per call.
  const uint32_t room = uint32_t(recvBuf_.size()) - recvLen_;
  const uint16_t n =
      room ? port_->Read(recvBuf_.data() + recvLen_, uint16_t(std::min<uint32_t>(room, 0xFFFF))) : 0;
  // A port that dropped during the read ends the scan here without changing the link state.
  if (port_->ConnectionState() != psConnected) return false;
  if (n > 0) {
    recvLen_ += std::min<uint32_t>(n, room);
    if (!ParseReceived()) return false;
    // The receive timer restarts only when bytes arrived and parsed, so MaxNoRecv measures time
    // without valid input.
    StartTimer(recvTimer_);
  }
  if (TimerElapsed(recvTimer_) >= MaxNoRecv) {
    ShowError("WLink Timeout. Hard disconnect.");
    Disconnect();
    return false;
  }
  return true;
}

bool TFBWLink::ParseReceived() {
  uint32_t off = 0;
  // Each pass needs a full header to read the length; a record that is not yet complete waits for
  // more bytes.
  while (recvLen_ - off >= kRecordHeader) {
    const uint8_t* rec = recvBuf_.data() + off;
    const uint32_t len = LoadLE16(rec);
    // A record longer than the buffer could never complete.
    if (len < kRecordHeader || len > recvBuf_.size()) {
      ReceiveError();
      return false;
    }
    if (recvLen_ - off < len) break;
    const uint16_t code = LoadLE16(rec + 2);
    // A record of exactly the control length with a code from 251 to 255 is a control record; any
    // other record is block data.
    if (len == kControlRecordLength && code >= 251 && code <= 255) {
      const int32_t crc = int32_t(LoadLE32(rec + 4));
      if (crc != dev_->QvcCrc32) {
        ShowError("WLink QvCrc32 NOT Equal. Disconnect. Received Crc32=" + std::to_string(crc) +
                  " Our Side FDevice^.QvCrc32=" + std::to_string(dev_->QvcCrc32));
        Disconnect();
        return false;
      }
      // Codes 253 and 254 complete the connection; the other control codes only pass the CRC
      // check.
      if (code == 253 || code == 254) Connected = 2;
    } else if (!ReceiveRecord(rec, len, off)) {
      return false;
    }
    off += len;
  }
  // Consumed records are shifted out. Example: with 20 bytes held, a 12-byte record parsed and the
  // next header claiming 30 bytes, 8 bytes move to the front.
  std::memmove(recvBuf_.data(), recvBuf_.data() + off, recvLen_ - off);
  recvLen_ -= off;
  return true;
}

void TFBWLink::ReadValues(TQVStream& s, TFB* fb, uint32_t mask) {
  uint32_t n = 0;
  uint8_t byte = 0;
  const int count = fb->OwnFieldCount ? fb->OwnFieldCount : fb->NFields;
  for (int i = 1; i <= count; ++i) {
    const TFieldInfoFull* d = fb->FieldInfoByIndex(i);
    if (!d || (AccessKindFlags(d->AccessKind) & mask) == 0) continue;
    void* addr = fb->FieldByIndex(i);
    if (!addr) throw vante::EZul(FormatText("Не найдено поле номер %d в ФБ %s", i, fb->Name.c_str()));
    const int type = fb->FieldType(i);
    if (type == dtBoolean) {
      // A byte is read at the first Boolean of each group of eight, where the sender's BoolPacker
      // reserved it; bit 7 holds the group's first Boolean.
      if (n % 8 == 0) s.ReadByte(byte);
      *static_cast<uint8_t*>(addr) = (byte >> (7 - n % 8)) & 1;
      ++n;
    } else {
      // The stream holds only the record's bytes: a value running past them raises the read error.
      ReadTypedValue(s, type, addr, streamFlags_);
    }
  }
}

bool TFBWLink::ReceiveRecord(const uint8_t* rec, uint32_t len, uint32_t startPos) {
  if (len < kRecordHeader) {
    ReceiveError();
    return false;
  }
  const uint16_t id = LoadLE16(rec + 2);
  TFB* fb = nullptr;
  if (id == 0) {
    fb = dev_;
  } else {
    // Example: id 3077 is aggregate 3, position 5; id 5 has aggregate 0, so it means position 5 of
    // this link block's own aggregate.
    int a = id / kMemberBits;
    const int p = id % kMemberBits;
    if (a == 0) a = AgrIndex;
    TAgr* agr = a >= 1 && a <= kMaxAgrs ? dev_->Agrs[a] : nullptr;
    if (agr && p <= agr->Count()) fb = p == 0 ? agr : agr->FBAt(p);
    // The block found must carry the indexes it was looked up by; otherwise the record names no
    // block.
    if (fb && (fb->AgrIndex != a || (p != 0 && fb->FBIndex != p))) fb = nullptr;
  }
  if (!fb) {
    ReceiveError();
    return false;
  }
  // The stream holds exactly this record: no read reaches the next one, nor past the buffer.
  TQVMemBuf s(const_cast<uint8_t*>(rec), len);
  try {
    s.Seek(4);
    const uint8_t flags = s.ReadByteValue();
    uint32_t mask = 0;
    // Setpoints set fbGotFromNU and read the status-channel fields; commands read the
    // alarm-channel fields.
    if (flags & lpSetpoints) {
      fb->Flags |= fbGotFromNU;
      mask |= akStatusChannel;
    }
    if (flags & lpCommands) mask |= akAlarmChannel;
    if (mask) ReadValues(s, fb, mask);
    if (flags & lpChannels) {
      auto* board = fb->BaseType == catIoBoard ? dynamic_cast<TFBIOBoard*>(fb) : nullptr;
      const int size = board && board->Channels ? DataTypeSize(board->ChannelType(1) & 0x7F) : 0;
      // All channel bytes must lie within the record before any of them is read.
      if (size <= 0 || uint32_t(board->Channels) * uint32_t(size) > len - s.Position()) {
        ReceiveError();
        return false;
      }
      for (int k = 1; k <= board->Channels; ++k) s.Read(board->ChannelAddress(k), uint16_t(size));
      if (board->SubType == ioDiscreteIn)
        if (auto* bools = dynamic_cast<TFBIOBool*>(board)) bools->PackChannels();
      board->CommitImage();
    }
    if (ProfilingOn) ProfileAdd(fb->GlobalId, 3, CountBits(flags & (lpSetpoints | lpCommands | lpChannels)));
    // Every byte of the record must be consumed; a shorter or longer read means the two sides
    // disagree on the layout, and the link drops.
    if (s.Position() != len) {
      static constexpr char hex[] = "0123456789ABCDEF";
      std::string fbid;
      for (int shift = 12; shift >= 0; shift -= 4) fbid += hex[(id >> shift) & 15];
      ShowError("TFBWLink.ReceiveFB FBID=$" + fbid + " " + fb->Name +
                " Pos <> StartPos+Size Pos=" + std::to_string(startPos + s.Position()) +
                " StartPos=" + std::to_string(startPos) + " Size=" + std::to_string(len));
      Disconnect();
      return false;
    }
  } catch (const EReadError&) {
    // A value or a string that runs past the record's end.
    ReceiveError();
    return false;
  } catch (...) {
    Disconnect();
    ReportFbException("TFBWLink.ReceiveFB Exception", this);
    return false;
  }
  return true;
}

// --- the scan ---

void TFBWLink::PreServe() {
  // With everything on SU, or this link only there, no link is needed: the block reports connected
  // and clears the device's change flags each scan.
  if (AllOnSU() || FBRunsOnlyOnSU(this)) {
    Ready = 1;
    Connected = 2;
    IsConnected = 1;
    if (dev_) dev_->ClearChangeFlags();
    return;
  }
  try {
    if (!port_) {
      Disconnect();
    } else {
      if (!sized_ || sizedFor_ != dev_->QvcMaxOnlineData) {
        // A change of size is reported only when the link was up; either way the link drops and
        // the buffers are rebuilt before reconnecting.
        if (sized_ && Connected != 0)
          ShowError("WLink QvcMaxOnlineData NOT Equal. Disconnect. Old=" + std::to_string(sizedFor_) +
                    " New=" + std::to_string(dev_->QvcMaxOnlineData));
        Disconnect();
        SizeBuffers();
      }
      if (port_->Connected == psConnecting) {
        // waiting for the port
      } else if (port_->Connected != psConnected) {
        Disconnect();
        port_->Open();
      } else {
        // A fresh start sends at once; later sends wait until more than Period ticks have passed.
        const bool due = Connected == 0 || TimerElapsed(sendTimer_) > Period;
        // At the start of a connection, the timers, buffers and resume point are reset, every
        // block is marked for a full image, and the start record is queued first.
        if (Connected == 0) {
          StartTimer(sendTimer_);
          StartTimer(noSendTimer_);
          StartTimer(recvTimer_);
          Connected = 1;
          imagePending_ = true;
          pos_ = {1, 1};
          recvLen_ = 0;
          sendLen_ = 0;
          MarkAllChanged();
          QueueControl(kLinkStart);
        }
        if (due) {
          const bool reached = PackChanged();
          // The end of the image goes behind its last record: a run cut short in its second part
          // leaves blocks of the image still to come.
          if (reached && imagePending_ && runComplete_) {
            QueueControl(kLinkImageEnd);
            imagePending_ = false;
          } else if (sendLen_ == 0 && TimerElapsed(noSendTimer_) >= MaxNoSend) {
            QueueControl(kLinkKeepAlive);
          }
          if (sendLen_ > 0) {
            Send();
            if (port_->Connected != psConnected) return;
          }
        }
        if (!Receive()) return;
      }
    }
  } catch (...) {
    Disconnect();
    ReportFbException("TFBWLink.PreServe Exception", this);
  }
  // Ready reports any link activity; IsConnected reports only a completed connection.
  Ready = Connected != 0 ? 1 : 0;
  IsConnected = Connected == 2 ? 1 : 0;
}

}  // namespace blocks
