/*
 * Runs the echo test. Each scan in which the port is connected and synchronised, SendPackets
 * writes packets until the expectation ring has no room for another four-byte record. CheckReplies
 * then compares each echoed byte with the fill value of the oldest record and retires that record
 * once its length is used up. A wrong or unexpected byte, or 500 ticks without a good byte while
 * packets are due, desynchronises the test. It then drains the line until 500 ticks have passed
 * since the desync and starts again with an empty ring. Initialize must run before Serve: it sizes
 * the data buffer from BufSize and the ring from UsePkt.
 */
#include "blocks/ports/qvfbetst.h"

#include <algorithm>

#include "blocks/ports/qvfberrp.h"
#include "blocks/ports/ref_port.h"
#include "kolt/base/qvbputil.h"
#include "kolt/block/fbtypes.h"
#include "kolt/ports/qvfbport.h"

namespace blocks {

using namespace kolt;

namespace {

// Entry 0 is empty so that gFields[i] is the description of field number i for i from 1 to 9.
TFieldInfoFull gFields[] = {
    {},
    {"Count", "Количество успешных посылок", 1, 12, dtInteger},
    {"Count30sec", "", 2, 14, dtInteger},
    {"Loops", "Количество сканов", 3, 12, dtWord},
    {"Loops30sec", "", 4, 14, dtWord},
    {"Errors", "Количество ошибок", 5, 12, dtWord},
    {"Errors30sec", "", 6, 14, dtWord},
    {"UsePkt", "Одновременно используемых пакетов", 7, 1, dtWord},
    {"BufSize", "Максимальный размер одной посылки", 8, 1, dtWord},
    {"ErrorsAll", "Количество ошибок за все время работы", 9, 14, dtInteger},
};

// Reference 1 is the port that is tested.
TRefInfo gPortRef{1, "Port", "Порт ввода-вывода", catPort, 0, 0, nullptr};

constexpr uint32_t kPeriod = 3000;      // 30 s
constexpr uint32_t kResyncTicks = 500;  // quiet line before the test starts again
// Compared with ">", so the error comes at 500 ticks without a good byte.
constexpr uint32_t kNoProgress = 499;   // ticks without a good byte that count as an error
// Bounds the reads in one scan, so a line that never goes quiet cannot hold the scan.
constexpr int kMaxReads = 64;

// Little-endian: the bytes {0x34, 0x12} give 0x1234.
uint16_t LoadLE16(const uint8_t* p) { return uint16_t(p[0] | (p[1] << 8)); }

}  // namespace

TFBEchoTest::TFBEchoTest(uint8_t agr, uint16_t pos) : TFB(agr, pos) {
  BaseType = catMiddleLevel;
  SubType = kEchoTestSub;
  NFields = 9;
}

void* TFBEchoTest::FieldByIndex(int i) {
  switch (i) {
    case 1: return &Count;
    case 2: return &Count30sec;
    case 3: return &Loops;
    case 4: return &Loops30sec;
    case 5: return &Errors;
    case 6: return &Errors30sec;
    case 7: return &UsePkt;
    case 8: return &BufSize;
    case 9: return &ErrorsAll;
    default: return TFB::FieldByIndex(i);
  }
}

TFieldInfoFull* TFBEchoTest::FieldInfoByIndex(int i) {
  if (i >= 1 && i <= 9) return &gFields[i];
  return TFB::FieldInfoByIndex(i);
}

TRefInfo* TFBEchoTest::RefInfoByIndex(int r) { return r == 1 ? &gPortRef : nullptr; }

void TFBEchoTest::InitRefsPtr(TDevice* dev) { port_ = ResolvePortRef(this, dev, 1); }

void TFBEchoTest::Initialize() {
  Count = Count30sec = 0;
  Loops = Loops30sec = 0;
  Errors = Errors30sec = 0;
  ErrorsAll = 0;
  data_.assign(BufSize, 0);
  // Room for one record more than UsePkt. UsePkt is cut to 16382, so 4 * (16382 + 1) = 65532 still
  // fits uint16_t; UsePkt 1 gives 8 bytes.
  expect_.Resize(uint16_t(4 * (std::min(UsePkt, kMaxEchoTestPackets) + 1)));
  headLeft_ = 0;
  first_ = true;
  synced_ = false;
  Ready = 1;
}

void TFBEchoTest::Drain() {
  if (data_.empty()) return;
  // Reads and throws away up to kMaxReads buffers, stopping at the first empty read.
  for (int k = 0; k < kMaxReads && port_->Read(data_.data(), uint16_t(data_.size())) > 0; ++k) {}
}

void TFBEchoTest::Desync() {
  synced_ = false;
  StartTimer(progress_);
}

void TFBEchoTest::Serve() {
  if (!port_) return;
  // The first scan starts the 30-second period with nothing expected and throws away what is
  // already waiting on a connected line.
  if (first_) {
    first_ = false;
    expect_.Clear();
    headLeft_ = 0;
    StartTimer(period_);
    if (port_->Connected == psConnected) Drain();
  }
  ++Loops;
  // A lost connection desynchronises, so a reconnection is followed by the full resync wait.
  if (port_->Connected != psConnected) Desync();
  if (EnsureConnected(port_)) {
    if (!synced_) {
      // Whatever an earlier exchange left on the line goes first.
      Drain();
      // Drain does not restart progress_, so the wait is counted from the desync however much
      // still arrives.
      if (TimerElapsed(progress_) >= kResyncTicks) {
        synced_ = true;
        expect_.Clear();
        headLeft_ = 0;
        StartTimer(progress_);
      }
    }
    if (synced_) {
      SendPackets();
      CheckReplies();
      // With nothing due, idle time must not count towards the no-progress error.
      if (expect_.Count() == 0) StartTimer(progress_);  // nothing due, nothing late
      if (TimerElapsed(progress_) > kNoProgress) {
        ++Errors;
        Desync();
      }
    }
  }
  // At the end of each period the counts move to the 30-second fields, Errors is added to
  // ErrorsAll, and Count, Loops and Errors start again from 0.
  if (TimerElapsed(period_) < kPeriod) return;
  Count30sec = Count;
  Loops30sec = Loops;
  Errors30sec = Errors;
  ErrorsAll += Errors;
  Count = 0;
  Loops = Errors = 0;
  StartTimer(period_);
  ShowError("Cnt30s=" + std::to_string(Count30sec) + " Loop30s=" + std::to_string(Loops30sec) +
            " Err30s=" + std::to_string(Errors30sec) + " ErrAll=" + std::to_string(ErrorsAll));
}

void TFBEchoTest::SendPackets() {
  if (data_.size() < 2) return;
  while (expect_.Free() >= 4) {
    // The length is 1 to size - 1 and the value 0 to 254; with BufSize 80 a packet is 1 to 79
    // bytes long.
    const auto len = uint16_t(1 + RandomIndex(uint32_t(data_.size()) - 1));
    const auto value = uint8_t(RandomIndex(255));
    std::fill(data_.begin(), data_.begin() + len, value);
    const uint16_t taken = port_->Write(data_.data(), len);
    if (taken == 0) break;
    // The record holds what the port took, which may be less than len, as a little-endian word,
    // then the fill value; exactly that many echoed bytes are expected.
    const uint8_t rec[4] = {uint8_t(taken), uint8_t(taken >> 8), value, 0};
    expect_.Write(rec, 4);
  }
}

void TFBEchoTest::CheckReplies() {
  for (int k = 0; k < kMaxReads && synced_; ++k) {
    const uint16_t n = port_->Read(data_.data(), uint16_t(data_.size()));
    if (n == 0) break;
    for (uint16_t i = 0; i < n; ++i) {
      uint8_t rec[4];
      // A byte with no record due, or with a value other than the oldest record's, is an error,
      // and the rest of this read is dropped.
      if (expect_.PeekCopy(rec, 4, 0) < 4 || data_[i] != rec[2]) {
        ++Errors;
        Desync();
        return;
      }
      // headLeft_ 0 marks the first byte of the oldest packet, so its length is loaded here.
      if (headLeft_ == 0) headLeft_ = LoadLE16(rec);
      if (--headLeft_ == 0) {
        expect_.Read(nullptr, 4);
        ++Count;
      }
      // Every good byte restarts the no-progress timer.
      StartTimer(progress_);
    }
  }
}

}  // namespace blocks
