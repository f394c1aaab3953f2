/*
 * Carries port traffic in the Send and Recv string fields. Write queues bytes in pending_, and
 * SendNext moves up to 253 of them into a new numbered message in Send. Poll runs from Serve and
 * around each Read. It takes a new message from Recv into input_ and keeps its number as inNo_ for
 * the acknowledgement. On an acknowledgement of outNo_ it sends what is pending. RefreshSend
 * rewrites Send with the current numbers whenever one changes, so a bare acknowledgement goes out
 * repeating the last data. Open acts only when settings changed; it closes and connects.
 */
#include "blocks/ports/qvfbiprt.h"

#include <algorithm>
#include <cstring>

#include "kolt/block/fbstring.h"
#include "kolt/block/fbtypes.h"
#include "kolt/project/device.h"
#include "kolt/project/device_sim.h"
#include "kolt/project/qvddev.h"
#include "kolt/project/qvproject.h"

namespace blocks {

using namespace kolt;

static_assert(kImitPortSub == kImitPortSubType, "the simulation finds the imitation port by its subtype");

namespace {

// Fields 6 to 9 are gFields[i - 6].
TFieldInfoFull gFields[] = {
    {"Mode", "Режим передачи", 6, 5, dtByte},
    {"Send", "Передаваемые данные", 7, 12, dtString},
    {"Recv", "Принимаемые данные", 8, 20, dtString},
    {"PortType", "Принимаемые данные", 9, 3, dtWord},
};

// Indexed by Mode; FieldValueText shows values 3 and up as empty text.
const char* const kModeNames[3] = {"Быстрыми сообщениями", "Надёжными сообщениями", "Поточный"};
// The profile counter of transfers to the imitation.
constexpr int kProfileWriteImit = 4;

}  // namespace

TImitPort::TImitPort(uint8_t agr, uint16_t pos) : TFBPort(agr, pos) {
  SubType = kImitPortSub;
  NFields = 9;
  Imited = 1;
  Connected = psClosed;
}

TImitPort::~TImitPort() {
  StrClear(Send);
  StrClear(Recv);
}

void* TImitPort::FieldByIndex(int i) {
  switch (i) {
    case 6: return &Mode;
    case 7: return &Send;
    case 8: return &Recv;
    case 9: return &PortType;
    default: return TFBPort::FieldByIndex(i);
  }
}

TFieldInfoFull* TImitPort::FieldInfoByIndex(int i) {
  if (i >= 6 && i <= 9) return &gFields[i - 6];
  return TFBPort::FieldInfoByIndex(i);
}

std::string TImitPort::FieldValueText(int i, const void* value) {
  if (i == 6 && value) {
    const uint8_t m = *static_cast<const uint8_t*>(value);
    return m < 3 ? kModeNames[m] : std::string();
  }
  return TFBPort::FieldValueText(i, value);
}

void TImitPort::Close() {
  // Numbers restart at 0, so the next message is number 1, and an incoming number 0 is ignored by
  // Poll.
  outNo_ = inNo_ = 0;
  awaitingAck_ = false;
  pending_.clear();
  sentData_.clear();
  input_.clear();
  StrClear(Send);
  StrClear(Recv);
  Connected = psClosed;
}

void TImitPort::Open() {
  if (!SettingsChanged()) return;
  ApplySettings();
  Close();
  Ready = 1;
  Connected = psConnected;
}

// Two number bytes, then the data: outNo_ 3, inNo_ 7 and data "ab" give the bytes 3, 7, 'a', 'b'.
void TImitPort::RefreshSend() {
  std::string text;
  text.reserve(2 + sentData_.size());
  text.push_back(char(outNo_));
  text.push_back(char(inNo_));
  text += sentData_;
  StrSet(Send, text);
  if (ProfilingOn) ProfileAdd(GlobalId, kProfileWriteImit, 1);
  if (dev_ && dev_->Simulation) dev_->Simulation->OutputsChangedBy(this);
}

void TImitPort::SendNext() {
  // 255 wraps to 1, skipping 0.
  outNo_ = outNo_ >= 255 ? 1 : uint8_t(outNo_ + 1);
  const size_t n = std::min<size_t>(pending_.size(), kImitMessageData);
  sentData_.assign(pending_.begin(), pending_.begin() + std::ptrdiff_t(n));
  pending_.erase(pending_.begin(), pending_.begin() + std::ptrdiff_t(n));
  awaitingAck_ = true;
  RefreshSend();
}

uint16_t TImitPort::Write(const void* buf, uint16_t len) {
  if (Connected != psConnected) return 0;
  const auto* p = static_cast<const uint8_t*>(buf);
  uint16_t taken;
  if (Mode == 0 || Mode == 1) {
    // Modes 0 and 1 replace pending_ with at most 253 bytes of this write; the return value tells
    // how many were taken. Mode 1 refuses while the last message is unacknowledged.
    if (Mode == 1 && awaitingAck_) return 0;
    taken = std::min(len, kImitMessageData);
    pending_.assign(p, p + taken);
  } else {
    // Checked before appending, so pending_ can pass the limit by the length of one write.
    if (pending_.size() > kImitStreamLimit) return 0;
    pending_.insert(pending_.end(), p, p + len);
    taken = len;
  }
  // Mode 0 sends at once whatever awaits. In mode 2 data written while a message is unacknowledged
  // stays in pending_ until Poll sees the acknowledgement.
  if (Mode == 0 || !awaitingAck_) SendNext();
  return taken;
}

void TImitPort::Poll() {
  if (Connected != psConnected) return;
  const std::string_view r = StrView(Recv);
  if (r.empty()) return;
  if (r.size() >= 2) {
    const auto no = uint8_t(r[0]);
    const auto ack = uint8_t(r[1]);
    bool fresh = false;
    // Number 0, or the number last accepted, is a repeat: its data is ignored but its
    // acknowledgement is still read.
    if (no != 0 && no != inNo_) {
      const std::string_view data = r.substr(2, kImitMessageData);
      if (Mode == 0 || Mode == 1) {
        input_.assign(data.begin(), data.end());
        fresh = true;
      } else if (input_.size() + data.size() <= kImitStreamLimit) {
        input_.insert(input_.end(), data.begin(), data.end());
        fresh = true;
      }
      // A message that does not fit stays unacknowledged: the partner keeps it until we have room.
      if (fresh) inNo_ = no;
    }
    if (awaitingAck_ && ack == outNo_) {
      awaitingAck_ = false;
      if (!pending_.empty())
        SendNext();
      else if (fresh)
        RefreshSend();
    } else if (fresh) {
      RefreshSend();
    }
  }
  // Emptied each time, so each text in Recv is handled once; a text under 2 bytes is just dropped.
  StrClear(Recv);
}

void TImitPort::Serve() { Poll(); }

uint16_t TImitPort::Read(void* buf, uint16_t cap) {
  Poll();
  const auto n = uint16_t(std::min<size_t>(cap, input_.size()));
  if (n > 0) std::memcpy(buf, input_.data(), n);
  if (Mode == 0 || Mode == 1) {
    // A message longer than cap loses its rest: a 100-byte message read with cap 40 gives 40
    // bytes, and the other 60 are gone. A stream removes only the bytes copied.
    if (cap > 0) input_.clear();  // a message is read whole or not at all
  } else
    input_.erase(input_.begin(), input_.begin() + n);
  Poll();
  return n;
}

}  // namespace blocks
