// The link block scan by scan against a scripted lower level: connecting with the start record and the
// full image, control records, records from below landing in their fields and boards, and every
// refusal of a record that does not hold together. Ticks are hand-driven.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <functional>
#include <iterator>
#include <limits>

#include "blocks/link/link_fixture.h"
#include "kolt/io/qvfbios.h"
#include "kolt/project/agr.h"
#include "kolt/project/device.h"

namespace blocks_test {
namespace {

using namespace kolt;
using blocks::TFBWLink;

class WLink : public LinkFixture {
protected:
  WLink() {
    probe = h.Add<TLayoutFB>(TLayoutFB::kSub, "Probe");
    probe->AddField(dtWord, kStatus, "S1");     // 1
    probe->AddField(dtBoolean, kStatus, "B1");  // 2
    probe->AddField(dtBoolean, kStatus, "B2");  // 3
    probe->AddField(dtBoolean, kAlarm, "A1");   // 4
    probe->AddField(dtWord, kSetpoint, "SP");   // 5
    probe->AddField(dtReal, kSetpoint, "R");    // 6
    link->Period = 1;
  }

public:
  uint16_t ProbeId() const { return uint16_t(1024 + 4); }
  Bytes Rec(uint16_t id, uint8_t flags, const Bytes& parts) const { return Record(id, flags, parts); }
  void MoveProbeId() { probe->FBIndex = 9; }
  using LinkFixture::ControlWith;

protected:
  // Start (the controller's first scan makes it master), then one scan that opens the port and one
  // that starts the link.
  void Connect() {
    Start();
    h.Scan(2);
    ASSERT_EQ(link->Connected, 1);
  }
  void Up() {
    Connect();
    port->Deliver(Control(blocks::kLinkKeepAlive));
    h.Scan();
    ASSERT_EQ(link->Connected, 2);
    port->Writes.clear();
    h.errors.clear();
  }
  TLayoutFB* probe = nullptr;
};

// Calculator text closes a link like a port: the link's own Disconnect.
TEST_F(WLink, ClosingItAsAPortDisconnects) {
  Up();
  auto* closable = dynamic_cast<TClosablePort*>(static_cast<TFB*>(link));
  ASSERT_NE(closable, nullptr);
  closable->ClosePort();
  EXPECT_EQ(link->Connected, 0);
  EXPECT_FALSE(link->IsConnected);
  EXPECT_EQ(port->Connected, psClosed);
}

TEST_F(WLink, ConnectsWithStartRecordImageAndEndRecord) {
  Start();
  h.Scan();
  EXPECT_EQ(port->Opens, 1) << "the first scan opens the closed port";
  EXPECT_EQ(link->Connected, 0);
  EXPECT_EQ(h.dev->Status, 4) << "the controller waits for the link";
  h.Scan();
  EXPECT_EQ(link->Connected, 1);
  EXPECT_TRUE(link->Ready);
  EXPECT_FALSE(link->IsConnected);
  const std::vector<Bytes> recs = Split(port->Taken());
  ASSERT_GE(recs.size(), 3u);
  EXPECT_EQ(recs.front(), Control(251));
  EXPECT_EQ(recs.back(), Control(255));
  h.Scan();
  EXPECT_NE(h.dev->Status, 4) << "a link that is connecting lets the controller serve";

  // The port hands out one chunk per read, the link reads once per scan.
  port->Deliver(Control(255));
  port->Deliver(Control(251));
  h.Scan(2);
  EXPECT_EQ(link->Connected, 1) << "251 and 255 from below leave the link connecting";
  EXPECT_EQ(h.dev->NotLink, 1);
  EXPECT_EQ(h.dev->CanRemoteOutput, 0);
  port->Deliver(Control(254));
  h.Scan();
  EXPECT_EQ(link->Connected, 2);
  EXPECT_TRUE(link->IsConnected);
  EXPECT_EQ(h.dev->NotLink, 0) << "the controller sees its link up in the same scan";
  EXPECT_EQ(h.dev->CanRemoteOutput, 1);
  EXPECT_EQ(link->FormatFieldValue(2), "Соединено");
  const uint8_t beyond = 4;
  EXPECT_EQ(link->FieldValueText(2, &beyond), "");
  EXPECT_TRUE(h.errors.empty()) << h.errors.front();
}

TEST_F(WLink, SilentLowerLevelGetsKeepAlivesThenTimesOut) {
  link->MaxNoSend = 5;
  link->MaxNoRecv = 20;
  Up();
  std::vector<uint32_t> keepAlives;
  for (int t = 1; t <= 19; ++t) {
    const size_t before = port->Writes.size();
    h.Scan();
    if (port->Writes.size() > before) {
      EXPECT_EQ(port->Writes.back(), Control(253));
      keepAlives.push_back(h.Now());
    }
  }
  ASSERT_GE(keepAlives.size(), 3u);
  for (size_t k = 1; k < keepAlives.size(); ++k) EXPECT_EQ(keepAlives[k] - keepAlives[k - 1], 5u);
  EXPECT_EQ(link->Connected, 2) << "still up before MaxNoRecv";
  EXPECT_EQ(h.dev->NotLink, 0);
  EXPECT_EQ(h.dev->CanRemoteOutput, 1);
  h.Scan();
  EXPECT_TRUE(Shown("WLink Timeout. Hard disconnect."));
  EXPECT_EQ(link->Connected, 0);
  EXPECT_FALSE(link->IsConnected);
  EXPECT_EQ(h.dev->NotLink, 1) << "a dropped link takes remote output away";
  EXPECT_EQ(h.dev->CanRemoteOutput, 0);
  EXPECT_GE(port->Closes, 2);
  // The next scans reopen the port and start over with a full image.
  port->Writes.clear();
  h.Scan(2);
  const std::vector<Bytes> recs = Split(port->Taken());
  ASSERT_FALSE(recs.empty());
  EXPECT_EQ(recs.front(), Control(251));
}

TEST_F(WLink, StatusAndAlarmsFromBelowLandInTheirFields) {
  Up();
  probe->Flags &= uint16_t(~fbGotFromNU);
  // Status only: S1, then B1 and B2 in the top bits of one byte.
  port->Deliver(Record(ProbeId(), 0x01, {0x34, 0x12, 0x80}));
  h.Scan();
  EXPECT_EQ(probe->Value<uint16_t>(1), 0x1234);
  EXPECT_EQ(probe->Value<uint8_t>(2), 1);
  EXPECT_EQ(probe->Value<uint8_t>(3), 0);
  EXPECT_TRUE(probe->Flags & fbGotFromNU);
  // Status and alarms: the alarm joins the Booleans' byte.
  port->Deliver(Record(ProbeId(), 0x03, {0x00, 0x00, 0x60}));
  h.Scan();
  EXPECT_EQ(probe->Value<uint8_t>(2), 0);
  EXPECT_EQ(probe->Value<uint8_t>(3), 1);
  EXPECT_EQ(probe->Value<uint8_t>(4), 1);
  EXPECT_EQ(probe->Value<uint16_t>(5), 0) << "a setpoint is never written from below";
  EXPECT_EQ(link->Connected, 2);
  EXPECT_TRUE(h.errors.empty()) << h.errors.front();
}

TEST_F(WLink, RecordSplitAcrossReadsIsParsedOnceComplete) {
  Up();
  port->DeliverSplit(Record(ProbeId(), 0x01, {0x07, 0x00, 0x00}), {5, 3});
  h.Scan();
  EXPECT_EQ(probe->Value<uint16_t>(1), 0);
  EXPECT_EQ(link->Unparsed(), 5u);
  h.Scan();
  EXPECT_EQ(probe->Value<uint16_t>(1), 7);
  EXPECT_EQ(link->Unparsed(), 0u);
}

TEST_F(WLink, IdZeroIsTheControllerAndPositionZeroTheAggregate) {
  Up();
  h.dev->Flags &= uint16_t(~fbGotFromNU);
  // The controller's status fields: LowSimPrj and LowResetByPower share a Boolean byte reserved at the
  // first, the words LowSaveCnt and LowResetCount follow in field order.
  port->Deliver(Record(0, 0x01, {0xC0, 0x07, 0x00, 0x03, 0x00}));
  port->Deliver(Record(1024, 0x01, {}));
  h.Scan(2);
  EXPECT_EQ(h.dev->LowSimPrj, 1);
  EXPECT_EQ(h.dev->LowResetByPower, 1);
  EXPECT_EQ(h.dev->LowSaveCnt, 7);
  EXPECT_EQ(h.dev->LowResetCount, 3);
  EXPECT_TRUE(h.agr->Flags & fbGotFromNU);
  EXPECT_EQ(link->Connected, 2);
}

TEST_F(WLink, DiscreteInputChannelsLandInTheirBoard) {
  auto* board = static_cast<TFBIOBoolInp*>(h.AddBlock(catIoBoard, ioDiscreteIn, "DI"));
  board->SetNRefs(4);
  Up();
  port->Deliver(Record(uint16_t(1024 + board->FBIndex), 0x04, {1, 0, 1, 1}));
  h.Scan();
  EXPECT_EQ(board->Chan[0], 1);
  EXPECT_EQ(board->Chan[1], 0);
  EXPECT_EQ(board->Packed, 0b1101) << "a discrete input packs its channels";
  EXPECT_EQ(link->Connected, 2);
}

struct BadCase {
  const char* what;
  std::function<Bytes(WLink&)> bytes;
  const char* text;
};
const char* const kReceiveError = "WLink Receive Error. Disconnect.";

const BadCase kBadCases[] = {
    {"unknown aggregate", [](WLink& t) { return t.Rec(5 * 1024 + 1, 0, {}); }, kReceiveError},
    {"position beyond the aggregate", [](WLink& t) { return t.Rec(1024 + 60, 0, {}); }, kReceiveError},
    {"block found at another place",
     [](WLink& t) {
       t.MoveProbeId();
       return t.Rec(t.ProbeId(), 0, {});
     },
     kReceiveError},
    {"length below 5",
     [](WLink&) {
       return Bytes{4, 0, 0, 4, 0};
     },
     kReceiveError},
    {"longer than the receive buffer",
     [](WLink&) {
       return Bytes{0x2B, 0x06, 0, 4, 0};
     },
     kReceiveError},
    {"value past the record's end", [](WLink& t) { return t.Rec(t.ProbeId(), 0x01, {0x34}); }, kReceiveError},
    {"channels on a block that is no board", [](WLink& t) { return t.Rec(t.ProbeId(), 0x04, {1}); },
     kReceiveError},
    {"trust word is not read here",
     [](WLink& t) {
       return t.Rec(t.ProbeId(), 0x08, {1, 2, 3, 4});
     },
     "TFBWLink.ReceiveFB FBID=$0404 Probe Pos <> StartPos+Size Pos=5 StartPos=0 Size=9"},
    {"wrong CRC", [](WLink& t) { return t.ControlWith(253, 42); },
     "WLink QvCrc32 NOT Equal. Disconnect. Received Crc32=42 Our Side FDevice^.QvCrc32=-123456789"},
    // A block record of length 8 whose id is 251-255 reads as a control record: both ends share it.
    {"length-8 record with id 251",
     [](WLink& t) {
       return t.Rec(251, 0x01, {0x00, 0x00, 0x00});
     },
     "WLink QvCrc32 NOT Equal. Disconnect. Received Crc32=1 Our Side FDevice^.QvCrc32=-123456789"},
};

class WLinkBadRecord : public WLink, public ::testing::WithParamInterface<size_t> {};

TEST_P(WLinkBadRecord, DisconnectsWithItsTextAndStoresNothing) {
  const BadCase& c = kBadCases[GetParam()];
  SCOPED_TRACE(c.what);
  Up();
  ASSERT_EQ(probe->FBIndex, 4);
  // A good record behind the bad one, in the same read, is not reached.
  Bytes bytes = c.bytes(*this);
  const Bytes good = Rec(uint16_t(1024 + 4), 0x01, {0x34, 0x12, 0x80});
  bytes.insert(bytes.end(), good.begin(), good.end());
  port->Deliver(bytes);
  h.Scan();
  probe->FBIndex = 4;
  EXPECT_EQ(link->Connected, 0);
  EXPECT_FALSE(link->IsConnected);
  EXPECT_EQ(h.dev->NotLink, 1);
  EXPECT_EQ(h.dev->CanRemoteOutput, 0);
  EXPECT_FALSE(link->Ready);
  ASSERT_EQ(h.errors.size(), 1u);
  EXPECT_EQ(h.errors[0], c.text);
  EXPECT_EQ(probe->Value<uint16_t>(1), 0);
  // The next scan reopens the port; the one after starts over with a full image.
  port->Writes.clear();
  h.Scan(2);
  const std::vector<Bytes> recs = Split(port->Taken());
  ASSERT_FALSE(recs.empty());
  EXPECT_EQ(recs.front(), Control(251));
}

INSTANTIATE_TEST_SUITE_P(Cases, WLinkBadRecord, ::testing::Range<size_t>(0, std::size(kBadCases)));

}  // namespace
}  // namespace blocks_test
