// Frames of the TCP exchange: a 20-byte header and a payload. Header (little-endian): command code
// (int32, 0-11), payload size (int32), the sender's date-time of the block system (double), CRC-32 of
// the first 16 bytes (the kernel's Crc32).
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

namespace kest {

constexpr size_t kFrameHeaderSize = 20;
constexpr int32_t kMaxFrameCommand = 11;
// Project images are the largest payloads.
constexpr int32_t kMaxFramePayload = 64 * 1024 * 1024;

struct TFrameHeader {
  int32_t Command = 0;
  int32_t Size = 0;
  double DateTime = 0;
  uint32_t Crc = 0;
};

void EncodeFrameHeader(int32_t command, int32_t size, double dateTime, uint8_t* out);

enum class FrameCheck {
  Ok,
  BadFormat,   // CRC, size below 0 or above the cap, or a date-time that is no date
  BadCommand,  // a code below 0 or above 11 ("Неверный код команды (%d).")
};
FrameCheck DecodeFrameHeader(const uint8_t* in, TFrameHeader& header);
// A date-time of the years 1-9999.
bool IsFrameDateTime(double dt);

// Frames out of a byte stream that arrives in pieces. Memory follows the bytes received, never what a
// header announces: the buffer grows by a fixed step, then at most doubles, and stops at the end of
// the frame being read.
class FrameReader {
public:
  enum class Status { NeedMore, Frame, BadFormat, BadCommand };

  // Room for the next read; at least one byte.
  uint8_t* Space(size_t& room);
  void Commit(size_t n);
  // The next frame when one is complete; Header and Payload stay valid until the next call. After a
  // bad header it keeps answering the same verdict.
  Status Next();
  const TFrameHeader& Header() const { return header_; }
  const uint8_t* Payload() const { return buf_.data() + start_ + kFrameHeaderSize; }
  size_t Buffered() const { return fill_ - start_; }
  size_t Capacity() const { return buf_.capacity(); }
  void Reset();

private:
  void Grow();

  std::vector<uint8_t> buf_;
  size_t start_ = 0, fill_ = 0;
  size_t want_ = 0;     // the whole size of a frame whose header arrived, from start_; 0 otherwise
  size_t consume_ = 0;  // the frame handed out last, taken off at the next call
  TFrameHeader header_;
  Status bad_ = Status::NeedMore;
};

}  // namespace kest
