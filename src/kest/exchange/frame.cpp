/*
 * Encodes and checks the 20-byte frame header, and cuts whole frames out of a byte stream that
 * arrives in pieces. The CRC covers the first 16 header bytes, so encoding writes the fields
 * before the checksum, and decoding checks the CRC before the command, size and date-time.
 * FrameReader keeps one buffer with a live window [start_, fill_). The caller takes room from
 * Space, reads into it, reports the count with Commit, and calls Next until it answers NeedMore. A
 * frame handed out stays in the buffer until the next Space or Next, which is why its header and
 * payload stay readable until then.
 */
#include "kest/exchange/frame.h"

#include <algorithm>
#include <cmath>
#include <cstring>

#include "kest/exchange/le_bytes.h"
#include "kolt/files/crc32.h"

namespace kest {

namespace {
// The least free room Space keeps after fill_, and the least that Grow adds beyond the bytes
// already held.
constexpr size_t kReadStep = 16 * 1024;
// Year 1, January 1 and the day after 9999, December 31, as date-times.
constexpr double kFirstDate = -693593.0, kEndDate = 2958466.0;
}  // namespace

void EncodeFrameHeader(int32_t command, int32_t size, double dateTime, uint8_t* out) {
  le::PutI32(out, command);
  le::PutI32(out + 4, size);
  le::PutF64(out + 8, dateTime);
  // The CRC is taken over the 16 bytes just written, so the three Put calls must come first.
  le::PutU32(out + 16, kolt::Crc32(out, 16));
}

// NaN and infinities fail before the range test; the range is half-open, so kEndDate itself is
// rejected.
bool IsFrameDateTime(double dt) { return std::isfinite(dt) && dt >= kFirstDate && dt < kEndDate; }

FrameCheck DecodeFrameHeader(const uint8_t* in, TFrameHeader& h) {
  h.Command = le::GetI32(in);
  h.Size = le::GetI32(in + 4);
  h.DateTime = le::GetF64(in + 8);
  h.Crc = le::GetU32(in + 16);
  // A CRC mismatch is checked first, so damaged bytes give BadFormat even when the command field
  // is also out of range.
  if (h.Crc != kolt::Crc32(in, 16)) return FrameCheck::BadFormat;
  if (h.Command < 0 || h.Command > kMaxFrameCommand) return FrameCheck::BadCommand;
  if (h.Size < 0 || h.Size > kMaxFramePayload || !IsFrameDateTime(h.DateTime)) return FrameCheck::BadFormat;
  return FrameCheck::Ok;
}

uint8_t* FrameReader::Space(size_t& room) {
  // Drops the frame handed out by the last Next; its header and payload are no longer valid after
  // this.
  if (consume_ != 0) {
    start_ += consume_;
    consume_ = 0;
  }
  // An empty window restarts at offset 0, so no memmove is needed.
  if (start_ == fill_) start_ = fill_ = 0;
  // Compacts only when the tail has less than kReadStep free, moving the bytes of a partial frame
  // to the front. It grows only if compaction still leaves too little room.
  if (buf_.size() - fill_ < kReadStep) {
    if (start_ != 0) {
      std::memmove(buf_.data(), buf_.data() + start_, fill_ - start_);
      fill_ -= start_;
      start_ = 0;
    }
    if (buf_.size() - fill_ < kReadStep) Grow();
  }
  room = buf_.size() - fill_;
  return buf_.data() + fill_;
}

void FrameReader::Grow() {
  // At most double what holds the bytes received, and not past the end of the frame being read: a
  // header that announces megabytes costs nothing until they arrive.
  size_t size = std::max(buf_.size() * 2, fill_ + kReadStep);
  // With want_ 100K: buf 16K full gives min(32K, 100K) = 32K; full at 32K gives 64K; full at 64K
  // gives min(128K, max(100K, 80K)) = 100K. An empty buffer starts at max(0, 16K) = 16K.
  if (want_ != 0) size = std::min(size, std::max(want_, fill_ + kReadStep));
  buf_.reserve(size);
  buf_.resize(size);
}

// Adds n bytes written into the room Space returned to the live window.
void FrameReader::Commit(size_t n) { fill_ += n; }

FrameReader::Status FrameReader::Next() {
  // A bad header is a sticky verdict until Reset, because frame boundaries in the stream are lost
  // after it.
  if (bad_ != Status::NeedMore) return bad_;
  if (consume_ != 0) {
    start_ += consume_;
    consume_ = 0;
  }
  if (fill_ - start_ < kFrameHeaderSize) return Status::NeedMore;
  switch (DecodeFrameHeader(buf_.data() + start_, header_)) {
    case FrameCheck::BadFormat: return bad_ = Status::BadFormat;
    case FrameCheck::BadCommand: return bad_ = Status::BadCommand;
    case FrameCheck::Ok: break;
  }
  // Size is capped at kMaxFramePayload by the decode, so this sum stays small.
  const size_t whole = kFrameHeaderSize + size_t(header_.Size);
  if (fill_ - start_ < whole) {
    want_ = whole;  // Space grows toward it as the payload arrives
    return Status::NeedMore;
  }
  want_ = 0;
  // The frame stays in place for Header and Payload and is skipped at the next call.
  consume_ = whole;
  return Status::Frame;
}

void FrameReader::Reset() {
  // Keeps the buffer's memory; only the window, the pending frame size and the sticky verdict are
  // cleared.
  start_ = fill_ = consume_ = want_ = 0;
  bad_ = Status::NeedMore;
}

}  // namespace kest
