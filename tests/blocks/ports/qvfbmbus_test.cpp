// The ModBus RTU port over a scripted line, and the one CRC-16 the port and the master share.
#include "blocks/ports/qvfbmbus.h"

#include <gtest/gtest.h>

#include <string>

#include "blocks/harness.h"
#include "blocks/ports/modbus_crc.h"
#include "blocks/ports/scripted_port.h"

namespace blocks_test {
namespace {

using namespace blocks;
using namespace kolt;

TEST(ModBusCrc, KnownValues) {
  // "123456789" is the usual check input, and 0x4B37 is the published CRC-16/MODBUS check value
  // for it.
  EXPECT_EQ(ModBusCrc16("123456789", 9), 0x4B37);
  // WithCrc appends the CRC with its low byte first, C5 then CD.
  EXPECT_EQ(Hex(WithCrc(FromHex("01 03 00 00 00 0A"))), "01 03 00 00 00 0A C5 CD");
  const Bytes frame = FromHex("01 03 00 00 00 0A C5 CD");
  EXPECT_TRUE(ModBusFrameValid(frame.data(), frame.size()));
  EXPECT_FALSE(ModBusFrameValid(frame.data(), 2)) << "a frame needs three bytes";
  Bytes bad = frame;
  // One flipped bit in the data is enough to fail the check.
  bad[3] ^= 1;
  EXPECT_FALSE(ModBusFrameValid(bad.data(), bad.size()));
}

class RtuPort : public ::testing::Test {
protected:
  // Each test starts with the ModBus port connected over a scripted line that the test can feed
  // and inspect.
  void SetUp() override {
    RegisterPortTestTypes();
    h = std::make_unique<ControlHarness>();
    s = h->Add<TScriptedPort>(TScriptedPort::kSub, "Line", catPort);
    m = h->Add<TModBusPort>(kModBusPortSub, "Rtu", catPort);
    m->Ref(1) = ControlHarness::FieldRef(s, 0);
    h->Start();
    ASSERT_TRUE(EnsureConnected(m));
  }
  // Scans until the port gives a frame; the ticks it took, -1 when none came.
  int ReadAfterScans(Bytes& got, int limit) {
    uint8_t buf[600];
    for (int k = 1; k <= limit; ++k) {
      h->Scan();
      // Read gives 0 until a whole frame is ready. k counts from 1, so a result of 5 means the
      // fifth scan.
      if (const uint16_t n = m->Read(buf, sizeof buf)) {
        got.assign(buf, buf + n);
        return k;
      }
    }
    return -1;
  }
  std::unique_ptr<ControlHarness> h;
  TScriptedPort* s = nullptr;
  TModBusPort* m = nullptr;
};

TEST_F(RtuPort, AFrameGoesOutWithItsCrcAndAReplyInPiecesComesAfterTwoQuietTicks) {
  s->Deliver(FromHex("01 02"));  // a stale reply, dropped before the request goes
  const Bytes req = FromHex("01 03 00 00 00 0A");
  // Write reports the request's six bytes while the line got eight, because the port adds the two
  // CRC bytes.
  EXPECT_EQ(m->Write(req.data(), uint16_t(req.size())), req.size());
  ASSERT_EQ(s->Writes.size(), 1u);
  EXPECT_EQ(Hex(s->Writes[0]), "01 03 00 00 00 0A C5 CD");
  // The stale reply was drained from the line when the request went out, so it cannot be taken for
  // the answer.
  EXPECT_TRUE(s->Script.empty());
  const Bytes reply = WithCrc(FromHex("01 03 04 00 07 80 FF"));
  s->DeliverSplit(reply, {3, 2, 4});  // one piece per scan
  Bytes got;
  // Pieces arrive in scans 1-3; the frame is whole two quiet ticks after the last.
  EXPECT_EQ(ReadAfterScans(got, 10), 5);
  // The reply comes back with its CRC stripped: nine bytes on the line, seven read.
  EXPECT_EQ(Hex(got), "01 03 04 00 07 80 FF");
  EXPECT_EQ(m->Al_CrcErr, 0);
}

TEST_F(RtuPort, ABadCrcGivesNothingAndTheAlarmUntilTheNextWrite) {
  Bytes reply = WithCrc(FromHex("01 03 02 12 34"));
  // Flipping every bit of the last byte spoils the CRC.
  reply.back() ^= 0xFF;
  s->Deliver(reply);
  Bytes got;
  EXPECT_EQ(ReadAfterScans(got, 5), -1);
  EXPECT_EQ(m->Al_CrcErr, 1);
  // The damaged frame is gone from the buffer, yet the alarm stays up until a new request is
  // written.
  EXPECT_EQ(m->Buffered(), 0);
  const uint8_t req[1] = {7};
  EXPECT_EQ(m->Write(req, 1), 1);
  EXPECT_EQ(m->Al_CrcErr, 0);
}

TEST_F(RtuPort, ALongReplyIsCutAtTheFrameSize) {
  s->Deliver(Bytes(600, 0x55));
  h->Scan();
  // One scan buffers at most kRtuFrameSize bytes, and the rest stays queued on the scripted line.
  EXPECT_EQ(m->Buffered(), kRtuFrameSize);
  ASSERT_EQ(s->Script.size(), 1u);
  EXPECT_EQ(s->Script.front().size(), 600u - kRtuFrameSize) << "the rest stays in the line";
  h->Scan(2);
  uint8_t buf[600];
  EXPECT_EQ(m->Read(buf, sizeof buf), 0) << "cut, its CRC fails";
  const uint8_t req[2] = {1, 2};
  EXPECT_EQ(m->Write(req, 2), 2);
  EXPECT_TRUE(s->Script.empty()) << "the next request drains the rest";
}

TEST_F(RtuPort, LengthsNoFrameCarriesAndPartialWritesTakeNothing) {
  const Bytes big(521, 1);
  // 521 bytes are refused whole, and so is an empty write; nothing reaches the line. 520 is the
  // largest write accepted.
  EXPECT_EQ(m->Write(big.data(), 521), 0);
  EXPECT_EQ(m->Write(big.data(), 0), 0);
  EXPECT_TRUE(s->Writes.empty());
  EXPECT_EQ(m->Write(big.data(), 520), 520);
  s->MaxTake = 2;
  // When the line takes 5 bytes the port reports 3, leaving the two CRC bytes out of the count.
  // When it takes 2, the port reports nothing.
  EXPECT_EQ(m->Write(big.data(), 10), 0) << "fewer than three bytes taken";
  s->MaxTake = 5;
  EXPECT_EQ(m->Write(big.data(), 10), 3);
}

}  // namespace
}  // namespace blocks_test
