#include "blocks/ports/qvsvport.h"

#include <algorithm>
#include <cstring>

#include "kolt/base/qvbputil.h"
#include "kolt/block/fbtypes.h"
#include "kolt/block/qvfbutil.h"
#include "kolt/files/crc32.h"
#include "vante/log.h"

namespace blocks {

using namespace kolt;

namespace {

TFieldInfoFull gFields[] = {
    {"PktLen", "Длина пакета", 6, 5, dtWord},
    {"BufSize", "Размер буферов для приема и передачи", 7, 1, dtWord},
    {"UseFill", "Сколько сканов ждать заполнения пакета", 8, 5, dtWord},
    {"IdleTime", "Максимальное время между посылками", 9, 5, dtWord},
    {"TimeOut", "Время разрыва по таймауту (0 - без таймаута)", 10, 5, dtWord},
    {"CheckCRC32", "Проверять достоверность данных", 11, 1, dtBoolean},
    {"CheckSeq", "Проверять пропадание пакетов", 12, 1, dtBoolean},
    {"UseLen", "Используется поточный порт, нужно пересылать длину данных", 13, 1, dtBoolean},
    {"NTimeOuts", "Количество разрывов связи по таймауту", 14, 17, dtWord},
    {"NOverFlows", "Количество разрывов связи по переполнению буфера передачи", 15, 17, dtWord},
    {"NNoReadRecv", "Количество переполнений буфера приёма", 16, 17, dtWord},
    {"NCheckSum", "Количество ошибок контрольной суммы при приеме", 17, 17, dtWord},
    {"NSendSeqErr", "Количество перепосылок при передаче", 18, 17, dtWord},
    {"NRecvSeqErr", "Количество запросов перепосылок при приеме", 19, 17, dtWord},
};

constexpr uint8_t kAskResend = 1, kAnnounceRestart = 2, kAckRestart = 4;
// Counters closer than this below another are behind it; farther, they have wrapped past it.
constexpr uint16_t kWrapDistance = 20480;
// Reads of the lower port in one call at most; the rest waits for the next scan.
constexpr int kMaxReads = 64;

// a is behind b, modulo 2^16.
bool Below(uint16_t a, uint16_t b) {
  const uint16_t d = uint16_t(b - a);
  return d != 0 && d <= kWrapDistance;
}

uint16_t LoadLE16(const uint8_t* p) { return uint16_t(p[0] | (p[1] << 8)); }
uint32_t LoadLE32(const uint8_t* p) { return uint32_t(LoadLE16(p)) | (uint32_t(LoadLE16(p + 2)) << 16); }
void StoreLE16(uint8_t* p, uint16_t v) {
  p[0] = uint8_t(v);
  p[1] = uint8_t(v >> 8);
}
void StoreLE32(uint8_t* p, uint32_t v) {
  StoreLE16(p, uint16_t(v));
  StoreLE16(p + 2, uint16_t(v >> 16));
}

int HeaderOf(bool crc, bool len, bool seq) { return (crc ? 4 : 0) + (len ? 2 : 0) + (seq ? 5 : 0); }

}  // namespace

TSavePort::TSavePort(uint8_t agr, uint16_t pos) : TRefPort(agr, pos) {
  SubType = kSavePortSub;
  NFields = 19;
}

void* TSavePort::FieldByIndex(int i) {
  switch (i) {
    case 6: return &PktLen;
    case 7: return &BufSize;
    case 8: return &UseFill;
    case 9: return &IdleTime;
    case 10: return &TimeOut;
    case 11: return &CheckCRC32;
    case 12: return &CheckSeq;
    case 13: return &UseLen;
    case 14: return &NTimeOuts;
    case 15: return &NOverFlows;
    case 16: return &NNoReadRecv;
    case 17: return &NCheckSum;
    case 18: return &NSendSeqErr;
    case 19: return &NRecvSeqErr;
    default: return TRefPort::FieldByIndex(i);
  }
}

TFieldInfoFull* TSavePort::FieldInfoByIndex(int i) {
  if (i >= 6 && i <= 19) return &gFields[i - 6];
  return TRefPort::FieldInfoByIndex(i);
}

TSavePort::Settings TSavePort::Fields() const {
  Settings s;
  s.pktLen = PktLen;
  s.bufSize = BufSize;
  s.useFill = UseFill;
  s.idleTime = IdleTime;
  s.timeOut = TimeOut;
  s.crc = CheckCRC32 != 0;
  s.seq = CheckSeq != 0;
  s.len = UseLen != 0;
  return s;
}

bool TSavePort::SettingsChanged() { return TRefPort::SettingsChanged() || Fields() != applied_; }

void TSavePort::ApplySettings() {
  TRefPort::ApplySettings();
  applied_ = Fields();
}

void TSavePort::CheckSettings(std::string& text) {
  TRefPort::CheckSettings(text);
  const std::string d = DescribeFB(this);
  const char* name = d.c_str();
  auto add = [&](const std::string& line) { text = JoinLines(text, line); };
  if (TimeOut != 0 && !CheckSeq)
    add(kolt::FormatText("В %s нужно установить TimeOut в 0 (сейчас %d) или установить CheckSeq в TRUE", name,
                         int(TimeOut)));
  const int hdr = HeaderOf(CheckCRC32, UseLen, CheckSeq);
  if (hdr * 2 >= int(PktLen)) add(kolt::FormatText("В %s нужно установить PktLen больше %d", name, hdr * 2));
  if (PktLen > kMaxSavePacket)
    add(kolt::FormatText("В %s нужно установить PktLen меньше %d", name, int(kMaxSavePacket) + 1));
  if (int(PktLen) * 3 >= int(BufSize))
    add(kolt::FormatText("В %s нужно установить BufSize больше %d", name, int(PktLen) * 3));
  if (int(PktLen) * 5 >= int(BufSize))
    add(kolt::FormatText("В %s нужно установить BufSize  больше %d", name, int(PktLen) * 5));
  if (IdleTime <= 1) add(kolt::FormatText("В %s нужно установить IdleTime больше 1", name));
  // Four idle times equal to the time-out pass (the defaults, 75 and 300, do).
  else if (TimeOut != 0 && int(IdleTime) * 4 > int(TimeOut))
    add(kolt::FormatText("В %s нужно установить Timeout больше, чем четыре IdleTime (%d) или 0", name,
                         int(IdleTime) * 4));
}

void TSavePort::Initialize() {
  cfg_ = Fields();
  hdr_ = HeaderOf(cfg_.crc, cfg_.len, cfg_.seq);
  payload_ = int(cfg_.pktLen) - hdr_;
  window_ = uint16_t(cfg_.bufSize / 2);
  // Settings that can never carry a packet leave the channel closed, with the design check's text
  // in the log once for each such setting.
  configured_ = int(window_) > 2 * int(cfg_.pktLen) && cfg_.pktLen <= kMaxSavePacket && payload_ > 0;
  if (!Ready) NTimeOuts = NOverFlows = NNoReadRecv = NCheckSum = NSendSeqErr = NRecvSeqErr = 0;
  Ready = 1;
  if (!configured_) {
    send_.Done();
    recv_.Done();
    Connected = psFailed;
    std::string why;
    CheckSettings(why);
    if (why != loggedFault_) {
      loggedFault_ = why;
      vante::Log("Транспортный канал не открыт: " + why, 3);
    }
    return;
  }
  loggedFault_.clear();
  Restart(false);
}

void TSavePort::Restart(bool keepPacket) {
  send_.Resize(cfg_.bufSize);
  recv_.Resize(cfg_.bufSize);
  if (!keepPacket) {
    if (pkt_.size() != cfg_.pktLen) pkt_.assign(cfg_.pktLen, 0);
    fill_ = 0;
  }
  if (out_.size() != cfg_.pktLen) out_.assign(cfg_.pktLen, 0);
  unacked_ = sentCtr_ = recvCtr_ = 0;
  scans_ = 0;
  sendNow_ = true;
  askResend_ = false;
  announce_ = true;
  ackRestart_ = false;
  resendCounted_ = false;
  StartTimer(idle_);
  StartTimer(activity_);
  StartTimer(data_);
}

void TSavePort::Open() {
  TRefPort::Open();
  // The channel counts as connected only once a packet came through.
  if (Connected == psConnected) Connected = psConnecting;
}

void TSavePort::ContinueConnecting() {
  TRefPort::ContinueConnecting();
  if (!configured_)
    Connected = psFailed;
  else if (Connected == psConnected)
    Connected = psConnecting;
}

uint16_t TSavePort::SendPacket(uint16_t n, const uint8_t* src) {
  uint8_t* p = out_.data();
  size_t o = cfg_.crc ? 4 : 0;
  if (cfg_.len) {
    StoreLE16(p + o, n);
    o += 2;
  }
  if (cfg_.seq) {
    StoreLE16(p + o, sentCtr_);
    StoreLE16(p + o + 2, recvCtr_);
    p[o + 4] = uint8_t((askResend_ ? kAskResend : 0) | (announce_ ? kAnnounceRestart : 0) |
                       (ackRestart_ ? kAckRestart : 0));
    o += 5;
  }
  if (n > 0) {
    if (src)
      std::memcpy(p + o, src, n);
    else
      send_.PeekCopy(p + o, n, unacked_);
  }
  const uint16_t total = uint16_t(hdr_ + n);
  if (cfg_.crc) StoreLE32(p, Crc32(p + 4, size_t(total) - 4));
  const uint16_t w = LowerWrite(target_, p, total);
  uint16_t sent;
  if (w <= hdr_)
    sent = 0;
  else if (w < total)
    sent = (cfg_.crc || cfg_.len) ? 0 : uint16_t(w - hdr_);
  else
    sent = n;
  if (!cfg_.seq) {
    sentCtr_ = uint16_t(sentCtr_ + sent);
  } else if (!announce_) {
    // Bytes sent while a restart is announced count as unsent: they go again after the handshake.
    unacked_ = uint16_t(unacked_ + sent);
    sentCtr_ = uint16_t(sentCtr_ + sent);
  }
  sendNow_ = askResend_ = false;
  resendCounted_ = false;
  StartTimer(idle_);
  scans_ = 0;
  return sent;
}

uint16_t TSavePort::Write(const void* buf, uint16_t len) {
  if (!target_ || !configured_) return 0;
  const uint16_t free = send_.Free();
  if (len >= free) {
    Bump(NOverFlows);
    len = free > 0 ? uint16_t(free - 1) : 0;
  }
  const auto* src = static_cast<const uint8_t*>(buf);
  if (!cfg_.seq) {
    uint16_t done = 0;
    while (done < len) {
      const uint16_t chunk = uint16_t(std::min<int>(len - done, payload_));
      const uint16_t sent = SendPacket(chunk, src + done);
      done = uint16_t(done + sent);
      if (sent < chunk) break;
    }
    return done;
  }
  send_.Write(src, len);
  SendWaiting();
  return len;
}

// Full packets while the window has room, then the rest when it is due now.
void TSavePort::SendWaiting() {
  const uint16_t full = uint16_t(payload_);
  while (int(unacked_) + payload_ < int(window_) && Unsent() >= full)
    if (SendPacket(full, nullptr) == 0 || announce_) break;
  const uint16_t rest = Unsent();
  if (rest > 0 && (sendNow_ || (cfg_.useFill == 0 && int(unacked_) + rest < int(window_))))
    SendPacket(uint16_t(std::min<int>(rest, payload_)), nullptr);
}

uint16_t TSavePort::Read(void* buf, uint16_t cap) {
  if (!target_ || !configured_) return 0;
  if (target_->Connected == psConnected) ReceivePass();
  return recv_.Read(buf, cap);
}

void TSavePort::PreServe() {
  if (!target_ || !configured_ || target_->Connected != psConnected) return;
  for (int k = 0; k < kMaxReads && ReceivePass(); ++k) {}
  if (cfg_.timeOut != 0 && TimerElapsed(activity_) >= cfg_.timeOut) {
    Bump(NTimeOuts);
    Close();
    return;
  }
  if (scans_ < 0xFFFF) ++scans_;
  if (!sendNow_ && TimerElapsed(idle_) < cfg_.idleTime && (scans_ < cfg_.useFill || Unsent() == 0)) return;
  SendPacket(uint16_t(std::min<int>(Unsent(), payload_)), nullptr);
}

void TSavePort::Resync() {
  askResend_ = sendNow_ = true;
  fill_ = 0;
  // A stream has lost its packet boundary: what is waiting is dropped, so that the next packet the
  // partner sends starts a read.
  if (cfg_.len)
    for (int k = 0; k < kMaxReads && LowerRead(target_, pkt_.data(), cfg_.pktLen) > 0; ++k) {}
}

bool TSavePort::ReceivePass() {
  if (int(recv_.Free()) < payload_) {
    Bump(NNoReadRecv);
    return false;
  }
  const uint16_t got = LowerRead(target_, pkt_.data() + fill_, uint16_t(cfg_.pktLen - fill_));
  if (got == 0) return false;
  fill_ = uint16_t(fill_ + got);
  const uint16_t hdr = uint16_t(hdr_);
  uint16_t pos = 0;
  while (pos < fill_) {
    StartTimer(activity_);
    const uint16_t avail = uint16_t(fill_ - pos);
    const uint8_t* p = pkt_.data() + pos;
    if (avail < hdr) {
      if (cfg_.len) break;  // the rest of the header is on its way
      // A datagram shorter than a header can never become a packet.
      Bump(NCheckSum);
      Resync();
      return true;
    }
    size_t o = cfg_.crc ? 4 : 0;
    uint16_t len;
    if (cfg_.len) {
      len = LoadLE16(p + o);
      o += 2;
      if (len > payload_) {
        // A length no packet can have: the stream is out of step.
        Resync();
        return true;
      }
      if (avail < hdr + len) {
        const bool headersOnly = got % hdr == 0 && got <= 5 * hdr;
        const bool full = pos == 0 && fill_ == cfg_.pktLen;
        if (headersOnly || full) {
          Resync();
          return true;
        }
        break;
      }
    } else {
      len = uint16_t(avail - hdr);
    }
    const uint16_t size = uint16_t(hdr + len);
    if (cfg_.crc && Crc32(p + 4, size_t(size) - 4) != LoadLE32(p)) {
      Bump(NCheckSum);
      Resync();
      return true;
    }
    bool next = true;
    if (cfg_.seq) next = TakeSequence(LoadLE16(p + o), LoadLE16(p + o + 2), p[o + 4]);
    if (next) AcceptPayload(p + hdr, len);
    pos = uint16_t(pos + size);
  }
  if (TimerElapsed(data_) >= 5u * cfg_.idleTime) {
    askResend_ = sendNow_ = true;
    fill_ = 0;
  } else if (pos >= fill_) {
    fill_ = 0;
  } else if (pos > 0) {
    std::memmove(pkt_.data(), pkt_.data() + pos, size_t(fill_ - pos));
    fill_ = uint16_t(fill_ - pos);
  }
  return true;
}

bool TSavePort::TakeSequence(uint16_t sent, uint16_t ack, uint8_t flags) {
  if (flags & kAnnounceRestart) {
    // The partner started over. Its announcement repeats until our acknowledgement reaches it; a
    // repeat (the acknowledgement it carries still covers what we know acknowledged) must not throw
    // away what came through since the first one.
    const bool repeat = ackRestart_ && !Below(ack, uint16_t(sentCtr_ - unacked_));
    if (!announce_ && !repeat) Restart(true);
    announce_ = false;
    ackRestart_ = true;
    Connected = psConnected;
  } else {
    ackRestart_ = false;
    if (flags & kAckRestart) announce_ = false;
  }
  const uint16_t acked = uint16_t(sentCtr_ - unacked_);
  if (!Below(ack, acked)) {
    const uint16_t d = std::min<uint16_t>(uint16_t(ack - acked), unacked_);
    send_.Read(nullptr, d);
    unacked_ = uint16_t(unacked_ - d);
  }
  if (flags & kAskResend) {
    if (!resendCounted_) {
      Bump(NSendSeqErr);
      resendCounted_ = true;
    }
    if (unacked_ > 0) sendNow_ = true;
    sentCtr_ = uint16_t(sentCtr_ - unacked_);
    unacked_ = 0;
  }
  // The sender counts what it sends while announcing as unsent and sends it again.
  if (flags & kAnnounceRestart) return false;
  if (sent != recvCtr_) {
    Bump(NRecvSeqErr);
    // Ahead of us: something was lost. Behind: a duplicate, only skipped.
    if (Below(recvCtr_, sent)) askResend_ = sendNow_ = true;
    return false;
  }
  askResend_ = false;
  return true;
}

void TSavePort::AcceptPayload(const uint8_t* p, uint16_t len) {
  if (len > recv_.Free()) {
    // Several packets in one read can outgrow the room checked before it: this one is asked for
    // again (the next packet is then out of sequence) rather than cut.
    Bump(NNoReadRecv);
    return;
  }
  recv_.Write(p, len);
  Connected = psConnected;
  StartTimer(data_);
  recvCtr_ = uint16_t(recvCtr_ + len);
}

}  // namespace blocks
