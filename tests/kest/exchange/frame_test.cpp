// The frame header against its golden bytes, and the frame reader over bytes that arrive in pieces.
#include "kest/exchange/frame.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

#include "kest/golden.h"
#include "kest/net_fixture.h"
#include "kolt/files/crc32.h"

namespace kest_test {
namespace {

using kest::FrameReader;
using Status = FrameReader::Status;

// Hands the reader at most step bytes per round through Space and Commit, then calls Next. It
// stops early on any status other than NeedMore while bytes remain, and otherwise returns the last
// status.
Status Feed(FrameReader& r, const Bytes& b, size_t step = SIZE_MAX) {
  Status st = Status::NeedMore;
  for (size_t at = 0; at < b.size();) {
    size_t room = 0;
    uint8_t* p = r.Space(room);
    const size_t n = std::min({room, step, b.size() - at});
    std::memcpy(p, b.data() + at, n);
    r.Commit(n);
    at += n;
    st = r.Next();
    if (st != Status::NeedMore && at < b.size()) return st;
  }
  return st;
}

// A header with arbitrary fields and a correct CRC.
Bytes Header(int32_t code, int32_t size, double dt) {
  // The 20-byte header holds the code at 0, the size at 4, an 8-byte double date-time at 8, and
  // the CRC-32 of bytes 0 to 15 at 16.
  Bytes b(20);
  std::memcpy(b.data(), &code, 4);
  std::memcpy(b.data() + 4, &size, 4);
  std::memcpy(b.data() + 8, &dt, 8);
  const uint32_t crc = kolt::Crc32(b.data(), 16);
  std::memcpy(b.data() + 16, &crc, 4);
  return b;
}

TEST(Frame, HeaderGoldenBytes) {
  const Bytes h = Frame(3);
  ExpectGolden(
      "frame_header.bin", h,
      {{0, "command 3"}, {4, "payload size 0"}, {8, "date-time 45000.5"}, {16, "CRC-32 of bytes 0-15"}});
  kest::TFrameHeader back;
  ASSERT_EQ(kest::DecodeFrameHeader(h.data(), back), kest::FrameCheck::Ok);
  EXPECT_EQ(back.Command, 3);
  EXPECT_EQ(back.Size, 0);
  EXPECT_EQ(back.DateTime, 45000.5);
}

TEST(Frame, ReaderCases) {
  const double nan = std::numeric_limits<double>::quiet_NaN();
  Bytes flipped = Frame(4, {1, 2, 3});
  // Byte 9 lies inside the date-time, so the CRC no longer matches and the result is BadFormat,
  // while the command still reads 4.
  flipped[9] ^= 0x10;
  struct Case {
    const char* what;
    Bytes bytes;
    size_t step;
    Status expect;
    int32_t code;
  };
  // Codes 12 and −1 carry valid CRCs and are refused as BadCommand. A negative size, a size over
  // the cap, NaN and a date past 9999 are refused as BadFormat, and a missing payload waits with
  // NeedMore.
  const Case cases[] = {
      {"valid, one byte at a time", Frame(7, {9, 8, 7, 6}), 1, Status::Frame, 7},
      {"valid, whole", Frame(11, Bytes(100, 5)), SIZE_MAX, Status::Frame, 11},
      {"one bit flipped", flipped, SIZE_MAX, Status::BadFormat, 4},
      {"code 12", Frame(12), SIZE_MAX, Status::BadCommand, 12},
      {"code -1", Header(-1, 0, 45000.5), SIZE_MAX, Status::BadCommand, -1},
      {"size -1", Header(1, -1, 45000.5), SIZE_MAX, Status::BadFormat, 1},
      {"size over the cap", Header(1, kest::kMaxFramePayload + 1, 45000.5), SIZE_MAX, Status::BadFormat, 1},
      {"NaN date-time", Header(3, 0, nan), SIZE_MAX, Status::BadFormat, 3},
      {"date-time past the year 9999", Header(3, 0, 2958466.0), SIZE_MAX, Status::BadFormat, 3},
      {"payload never completes", Header(1, 1000, 45000.5), SIZE_MAX, Status::NeedMore, 1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    FrameReader r;
    EXPECT_EQ(Feed(r, c.bytes, c.step), c.expect);
    if (c.expect != Status::NeedMore) {
      EXPECT_EQ(r.Header().Command, c.code);
    }
    if (c.expect == Status::Frame) {
      EXPECT_EQ(Bytes(r.Payload(), r.Payload() + r.Header().Size),
                Bytes(c.bytes.begin() + 20, c.bytes.end()));
      EXPECT_EQ(r.Next(), Status::NeedMore) << "one frame";
    }
    // A refused stream keeps its status on later calls and never allocated past 64 KiB.
    if (c.expect == Status::BadFormat || c.expect == Status::BadCommand) {
      EXPECT_EQ(r.Next(), c.expect) << "a bad stream stays bad";
      EXPECT_LE(r.Capacity(), 64u * 1024) << "refused before allocating";
    }
  }
}

TEST(Frame, ReaderSplitsAStreamIntoItsFramesAndGrowsOnlyForAcceptedOnes) {
  // The 70000-byte payload exceeds 64 KiB, so the reader must grow. Every step size must still
  // yield codes 1, 3 and 5 and leave nothing buffered.
  Bytes stream = Frame(1, Bytes(70000, 1));
  const Bytes second = Frame(3), third = Frame(5, {2});
  stream.insert(stream.end(), second.begin(), second.end());
  stream.insert(stream.end(), third.begin(), third.end());
  for (size_t step : {size_t(1), size_t(7), size_t(4096), SIZE_MAX}) {
    SCOPED_TRACE(step);
    FrameReader r;
    std::vector<int32_t> codes;
    for (size_t at = 0; at < stream.size();) {
      size_t room = 0;
      uint8_t* p = r.Space(room);
      const size_t n = std::min({room, step, stream.size() - at});
      std::memcpy(p, stream.data() + at, n);
      r.Commit(n);
      at += n;
      // One commit can complete several frames, so Next is drained until it stops returning Frame.
      for (Status st; (st = r.Next()) == Status::Frame;) {
        codes.push_back(r.Header().Command);
        if (r.Header().Command == 1) {
          EXPECT_EQ(r.Payload()[69999], 1);
        }
      }
    }
    EXPECT_EQ(codes, (std::vector<int32_t>{1, 3, 5}));
    EXPECT_EQ(r.Buffered(), 0u);
  }
}

TEST(Frame, MemoryFollowsTheBytesReceivedNotTheSizeAHeaderAnnounces) {
  FrameReader r;
  // A header announcing the maximum payload, followed by 100 empty reads, keeps capacity within 64
  // KiB.
  EXPECT_EQ(Feed(r, Header(1, kest::kMaxFramePayload, 45000.5)), Status::NeedMore);
  for (int i = 0; i < 100; ++i) {  // the reads of a peer that sends nothing more
    size_t room = 0;
    r.Space(room);
    EXPECT_EQ(r.Next(), Status::NeedMore);
  }
  EXPECT_LE(r.Capacity(), 64u * 1024) << "an announcement alone costs no memory";

  // A real frame of several megabytes, in the pieces a socket gives, arrives whole; the buffer stays
  // within twice the frame.
  Bytes big(5 * 1024 * 1024 + 3);
  for (size_t i = 0; i < big.size(); ++i) big[i] = uint8_t(i * 7);
  FrameReader whole;
  // A frame of 5 MiB + 3 bytes fed in 64 KiB pieces arrives whole, with capacity at most twice the
  // frame's size of payload plus 20.
  ASSERT_EQ(Feed(whole, Frame(7, big), 65536), Status::Frame);
  EXPECT_EQ(whole.Header().Size, int32_t(big.size()));
  EXPECT_EQ(Bytes(whole.Payload(), whole.Payload() + big.size()), big);
  EXPECT_LE(whole.Capacity(), 2 * (big.size() + 20));
}

}  // namespace
}  // namespace kest_test
