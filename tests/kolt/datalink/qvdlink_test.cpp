// Data-link packets and areas: golden packets, what a reader makes of configurations, and the
// packets a reader must drop.
#include "kolt/datalink/qvdlink.h"

#include <gtest/gtest.h>

#include <cfloat>
#include <cmath>
#include <functional>
#include <limits>

#include "kolt/datalink/linkpacket.h"
#include "kolt/datalink/qvdconf.h"
#include "kolt/datalink/qvdtypes.h"
#include "kolt/files/crc32.h"
#include "kolt/files/qvfile.h"
#include "kolt/fixtureproject.h"
#include "kolt/linkareas.h"
#include "kolt/manualtime.h"
#include "kolt/names/kernel_registration.h"
#include "kolt/project/qvproject.h"
#include "vante/codepage.h"

namespace {

using namespace kolt;
using kolt_rec::ExpectGolden;
using kolt_rec::ManualTime;
using kolt_rec::Mark;
using kolt_test::LinkSide;
using kolt_test::Packet;
using kolt_test::TTestReader;
using kolt_test::TTestWriter;

// The packet the writer's last Build left in the buffer, sealed as the configurator would.
Packet Sealed(LinkSide& side, uint32_t areaId, uint32_t reconfig = 0) {
  TQVMemBuf& b = side.conf.Buf();
  const uint32_t len = b.Position();
  SealLinkPacket(b.Buffer(), len, areaId, reconfig);
  return Packet(b.Buffer(), b.Buffer() + len);
}

// A packet changed by hand gets a valid CRC again, so that only the change is wrong.
void Reseal(Packet& p) { StoreLE32(p.data(), Crc32(p.data() + 4, p.size() - 4)); }

std::vector<Mark> HeaderMarks(uint8_t command) {
  return {{0, "CRC-32 over bytes 4 to the end"},
          {4, "body length (packet length - 15)"},
          {6, "area id: CRC-32 of the area name"},
          {10, "reconfiguration request"},
          {14, command == lcConfig ? "command 2: configuration"
               : command == lcData ? "command 1: data"
                                   : "command 0: idle"}};
}

std::vector<Mark> ConfigMarks(const Packet& p) {
  auto m = HeaderMarks(lcConfig);
  m.push_back({15, "configuration header: area id"});
  m.push_back({19, "area name: length byte, 8 bytes"});
  m.push_back({28, "project name: length byte, 8 bytes"});
  m.push_back({37,
               "real format, tag count N (word), packets (byte), first tag (word), count (word), packet no "
               "(byte), data offset (word)"});
  size_t at = 48;
  while (at < p.size()) {
    m.push_back({at, "tag: name (length byte, bytes), type byte"});
    at += 2 + p[at];
  }
  return m;
}

class LinkPackets : public ::testing::Test {
protected:
  void SetUp() override {
    ManualTime::Install(45000.0);
    prj.FileName = "/srv/kest/Цех1.qvp";
    scope = std::make_unique<ProjectScope>(&prj);
  }
  void TearDown() override {
    scope.reset();
    kolt::ResetKernelState();
  }
  // The four tags of the example: an integer, a Boolean, a three-letter string and an empty string.
  void FourTags(TTestWriter& w) {
    w.Add("Count", dtInteger);
    w.Add("Run", dtBoolean);
    w.Add("Text", dtString);
    w.Add("Empty", dtString);
    w.Set<int32_t>(1, 0x01020304);
    w.Set<uint8_t>(2, 1);
    w.SetStr(3, "abc");
  }
  TProject prj;
  std::unique_ptr<ProjectScope> scope;
};

TEST_F(LinkPackets, TheFourTagDataPacket) {
  LinkSide side;
  TTestWriter w("AREA1");
  FourTags(w);
  side.AttachWriter(w);
  EXPECT_EQ(w.StringAreaStart, 24);
  EXPECT_EQ(w.ConfigPackets, 1);
  side.conf.Buf().Seek(0);
  w.BuildLinkData();
  const Packet p = Sealed(side, LinkAreaId(w.AreaName));
  ASSERT_EQ(p.size(), 29u);
  EXPECT_EQ(LoadLE16(&p[4]), 14);
  EXPECT_EQ(LoadLE32(&p[6]), Crc32("AREA1", 5));
  EXPECT_EQ(p[14], lcData);
  EXPECT_EQ(LoadLE32(&p[15]), 0x01020304u);
  EXPECT_EQ(p[19], 1);
  EXPECT_EQ(LoadLE16(&p[20]), 24);
  EXPECT_EQ(LoadLE16(&p[22]), 28);
  EXPECT_EQ(std::string(p.begin() + 24, p.begin() + 28), std::string("\3abc"));
  EXPECT_EQ(p[28], 0);
  auto marks = HeaderMarks(lcData);
  marks.push_back({15, "Count: integer"});
  marks.push_back({19, "Run: Boolean"});
  marks.push_back({20, "Text: string slot (24), Empty: string slot (28)"});
  marks.push_back({24, "string area: \"abc\" with its length byte, then the empty string"});
  ExpectGolden("datalink/data_4tags.bin", p, marks);
}

TEST_F(LinkPackets, TheConfigurationOfTheFourTags) {
  LinkSide side;
  TTestWriter w("AREA1");
  FourTags(w);
  side.AttachWriter(w);
  const uint32_t id = LinkAreaId(w.AreaName);
  EXPECT_EQ(w.BuildLinkConfig(id), lsOK);
  const Packet p = Sealed(side, id, kReconfigAll);
  TQVMemBuf b(const_cast<uint8_t*>(p.data()), p.size());
  b.Seek(15);
  const TConfigHeader h = ReadConfigHeader(b);
  EXPECT_EQ(h.AreaId, id);
  EXPECT_EQ(h.AreaName.Bytes(), "AREA1");
  EXPECT_EQ(h.ProjectName.ToUtf8(), "Цех1");
  EXPECT_EQ(h.TagCount, 4);
  EXPECT_EQ(h.PacketCount, 1);
  EXPECT_EQ(h.FirstTag, 1);
  EXPECT_EQ(h.Count, 4);
  EXPECT_EQ(h.PacketNo, 1);
  EXPECT_EQ(h.DataOffset, 15);
  EXPECT_EQ(p.size(), 48u + 7 + 5 + 6 + 7);
  ExpectGolden("datalink/config_4tags.bin", p, ConfigMarks(p));
  // An idle packet carries nothing but the request.
  side.conf.Buf().Seek(14);
  side.conf.Buf().WriteByte(lcIdle);
  const Packet idle = Sealed(side, 0, id);
  ExpectGolden("datalink/idle.bin", idle, HeaderMarks(lcIdle));
}

// Five tags in packets of 60 bytes: three fit the first configuration packet, two the second.
class MultiPacket : public LinkPackets {
protected:
  template <class Area>
  void Fill(Area& a) {
    a.Add("A1", dtInteger);
    a.Add("B2", dtReal);
    a.Add("C3", dtString);
    a.Add("D4", dtByte);
    a.Add("E5", dtWord);
  }
};

TEST_F(MultiPacket, AConfigurationInSeveralPackets) {
  LinkSide ws, rs;
  ws.conf.SetPktSize(60);
  rs.conf.SetPktSize(60);
  TTestWriter w("MULTI");
  Fill(w);
  ws.AttachWriter(w);
  TTestReader r("MULTI");
  Fill(r);
  rs.Attach(r);
  EXPECT_EQ(w.ConfigPackets, 2);
  const uint32_t id = LinkAreaId(w.AreaName);
  ASSERT_EQ(w.BuildLinkConfig(id), lsConfiguring);
  const Packet first = Sealed(ws, id);
  ASSERT_EQ(w.BuildLinkConfig(id), lsOK);
  const Packet second = Sealed(ws, id);
  EXPECT_EQ(LoadLE16(&first[41]), 1);
  EXPECT_EQ(LoadLE16(&first[43]), 3);
  EXPECT_EQ(first[45], 1);
  EXPECT_EQ(LoadLE16(&first[46]), 15);
  EXPECT_EQ(LoadLE16(&second[41]), 4);
  EXPECT_EQ(LoadLE16(&second[43]), 2);
  EXPECT_EQ(second[45], 2);
  EXPECT_EQ(LoadLE16(&second[46]), 25);  // after 4 + 4 + 2 bytes of values
  ExpectGolden("datalink/config_multi_1.bin", first, ConfigMarks(first));
  ExpectGolden("datalink/config_multi_2.bin", second, ConfigMarks(second));
  // The reader answers 1 until it has them all, in any order.
  rs.Deliver(second);
  EXPECT_EQ(rs.State(r), lsConfiguring);
  rs.Deliver(second);
  EXPECT_EQ(rs.State(r), lsConfiguring);
  rs.Deliver(first);
  EXPECT_EQ(rs.State(r), lsOK);
  EXPECT_EQ(r.Offsets, (std::vector<uint16_t>{15, 19, 23, 25, 26}));
}

TEST_F(MultiPacket, AKnownTagThatMovedMakesTheReaderStartOverAndAsk) {
  LinkSide ws, rs;
  ws.conf.SetPktSize(60);
  rs.conf.SetPktSize(60);
  TTestWriter w("MULTI");
  Fill(w);
  ws.AttachWriter(w);
  TTestReader r("MULTI");
  Fill(r);
  rs.Attach(r);
  const uint32_t id = LinkAreaId(w.AreaName);
  w.BuildLinkConfig(id);
  rs.Deliver(Sealed(ws, id));
  w.BuildLinkConfig(id);
  rs.Deliver(Sealed(ws, id));
  ASSERT_EQ(rs.State(r), lsOK);
  // The writer gains a tag in front: every known tag moves by 2.
  TTestWriter w2("MULTI");
  w2.Add("Z0", dtWord);
  Fill(w2);
  ws.AttachWriter(w2);
  ws.conf.DetachArea(&w);
  // An idle packet takes the reader's start-up request away first.
  ManualTime::Advance(rs.conf.Period);
  rs.conf.Serve();
  ASSERT_EQ(rs.conf.PendingReconfig(), 0u);
  ASSERT_EQ(w2.BuildLinkConfig(id), lsConfiguring);
  rs.Deliver(Sealed(ws, id));
  EXPECT_EQ(rs.State(r), lsRequested);
  EXPECT_EQ(rs.conf.PendingReconfig(), id);
  ASSERT_EQ(w2.BuildLinkConfig(id), lsOK);
  rs.Deliver(Sealed(ws, id));
  EXPECT_EQ(rs.State(r), lsOK);
  EXPECT_EQ(r.Offsets, (std::vector<uint16_t>{17, 21, 25, 27, 28}));
}

// Runs both sides a number of ticks, one Serve each per tick.
void RunBoth(LinkSide& a, LinkSide& b, int ticks) {
  for (int k = 0; k < ticks; ++k) {
    a.conf.Serve();
    b.conf.Serve();
    ManualTime::Advance(1);
  }
}

TEST_F(LinkPackets, ReadersMatchByExactNameAndType) {
  LinkSide ws, rs;
  kolt_test::TMemPort::Connect(*ws.port, *rs.port);
  TTestWriter w("MATCH");
  w.Add("Level", dtInteger);
  w.Add("Flow", dtInteger);
  w.Add("Temp", dtInteger);
  w.Set<int32_t>(1, 11);
  w.Set<int32_t>(2, 22);
  w.Set<int32_t>(3, 33);
  ws.AttachWriter(w);
  TTestReader typed("MATCH"), cased("MATCH");
  typed.Add("Level", dtInteger);
  typed.Add("Flow", dtReal);  // another type
  typed.Set<float>(2, 7.5f);
  cased.Add("Level", dtInteger);
  cased.Add("temp", dtInteger);  // differs in letter case only
  rs.Attach(typed);
  rs.Attach(cased);
  RunBoth(ws, rs, 30);
  EXPECT_EQ(rs.State(typed), lsTypeMismatch);
  EXPECT_EQ(typed.Offsets, (std::vector<uint16_t>{15, 2}));
  EXPECT_EQ(typed.Get<int32_t>(1), 11);
  EXPECT_EQ(typed.Get<float>(2), 7.5f);  // never written
  EXPECT_EQ(rs.State(cased), lsTagsMissing);
  EXPECT_EQ(cased.Offsets, (std::vector<uint16_t>{15, 1}));
  EXPECT_STREQ(kTagMatchNames[TagMatch(cased.Offsets[1])], "Неверное имя");
  EXPECT_STREQ(kLinkStateNames[rs.State(cased)], "Нашлись не все тэги");
  // Once the configuration is sent again (a reader that fell silent asks for it), a tag still missing
  // keeps the state at 3.
  rs.conf.RequestReconfig(LinkAreaId(cased.AreaName));
  RunBoth(ws, rs, 30);
  EXPECT_EQ(ws.State(w), lsOK);
  EXPECT_EQ(rs.State(cased), lsTagsMissing);
}

TEST_F(LinkPackets, SinglesAsSixByteRealsSaturateAtTheEdges) {
  LinkSide ws, rs;
  kolt_test::TMemPort::Connect(*ws.port, *rs.port);
  ws.conf.RealFormat = true;
  TTestWriter w("REAL48");
  TTestReader r("REAL48");
  const float values[] = {1.0f,
                          -1.0f,
                          10.0f,
                          0.0f,
                          FLT_MAX,
                          -std::numeric_limits<float>::infinity(),
                          std::numeric_limits<float>::quiet_NaN()};
  for (int k = 0; k < 7; ++k) {
    const std::string name = "R" + std::to_string(k + 1);
    w.Add(name, dtReal);
    w.Set<float>(k + 1, values[k]);
    r.Add(name, dtReal);
    r.Set<float>(k + 1, 123.0f);
  }
  w.Add("After", dtInteger);
  w.Set<int32_t>(8, 77);
  r.Add("After", dtInteger);
  ws.AttachWriter(w);
  rs.Attach(r);
  ws.conf.Buf().Seek(0);
  w.BuildLinkData();
  const Packet p = Sealed(ws, LinkAreaId(w.AreaName));
  ASSERT_EQ(p.size(), 15u + 7 * 6 + 4);
  const Packet expected[] = {
      {0x81, 0, 0, 0, 0, 0},
      {0x81, 0, 0, 0, 0, 0x80},
      {0x84, 0, 0, 0, 0, 0x20},
      {0, 0, 0, 0, 0, 0},
      {0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0x7F},
      {0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF},
      {0, 0, 0, 0, 0, 0},
  };
  for (int k = 0; k < 7; ++k)
    EXPECT_EQ(Packet(p.begin() + 15 + 6 * k, p.begin() + 21 + 6 * k), expected[k]) << "R" << k + 1;
  auto marks = HeaderMarks(lcData);
  marks.push_back(
      {15, "R1..R7 as 6-byte reals: 1, -1, 10, 0, FLT_MAX (saturated), -inf (saturated), NaN (0)"});
  marks.push_back({57, "After: integer"});
  ExpectGolden("datalink/data_real48.bin", p, marks);
  // The reader takes the writer's format from its configuration and sees the same offsets.
  RunBoth(ws, rs, 30);
  ASSERT_EQ(rs.State(r), lsOK);
  EXPECT_EQ(r.Offsets[7], 57);
  EXPECT_EQ(r.Get<float>(1), 1.0f);
  EXPECT_EQ(r.Get<float>(2), -1.0f);
  EXPECT_EQ(r.Get<float>(3), 10.0f);
  EXPECT_EQ(r.Get<float>(4), 0.0f);
  EXPECT_NEAR(r.Get<float>(5), 1.7014118e38f, 1e31f);
  EXPECT_NEAR(r.Get<float>(6), -1.7014118e38f, 1e31f);
  EXPECT_EQ(r.Get<float>(7), 0.0f);
  EXPECT_EQ(r.Get<int32_t>(8), 77);
}

TEST_F(LinkPackets, StringsThatDoNotFitTakeTurns) {
  LinkSide side;
  side.conf.SetPktSize(60);
  TTestWriter w("ROT");
  for (int k = 1; k <= 3; ++k) {
    w.Add("S" + std::to_string(k), dtString);
    w.SetStr(k, std::string(20, char('a' + k - 1)));
  }
  side.AttachWriter(w);
  ASSERT_EQ(w.StringAreaStart, 21);  // 60 - 21 leaves room for one string of 21 bytes
  // Which string each packet carries, in turn: 1, 2, 3, then 1 again.
  for (int round = 0; round < 4; ++round) {
    SCOPED_TRACE(round);
    side.conf.Buf().Seek(0);
    w.BuildLinkData();
    const Packet p = Sealed(side, 1);
    const int carried = round % 3 + 1;
    for (int k = 1; k <= 3; ++k) EXPECT_EQ(LoadLE16(&p[15 + 2 * (k - 1)]), k == carried ? 21 : 0) << k;
    EXPECT_EQ(p.size(), 42u);
  }
  // A string longer than the room left is cut to it; it never runs past the packet size.
  w.SetStr(1, std::string(200, 'x'));
  w.RotationMark = 0;
  side.conf.Buf().Seek(0);
  w.BuildLinkData();
  const Packet cut = Sealed(side, 1);
  EXPECT_EQ(cut.size(), 60u);
  EXPECT_EQ(cut[21], 38);
  // Values that fill the packet leave no room for a string: its slot stays 0; one byte of room still
  // carries it, cut to nothing.
  LinkSide tight;
  tight.conf.SetPktSize(61);
  TTestWriter full("FULL");
  for (int k = 1; k <= 11; ++k) full.Add("I" + std::to_string(k), dtInteger);
  full.Add("S", dtString);
  full.SetStr(12, "late");
  tight.AttachWriter(full);
  ASSERT_EQ(full.StringAreaStart, 61);
  tight.conf.Buf().Seek(0);
  full.BuildLinkData();
  const Packet none = Sealed(tight, 1);
  EXPECT_EQ(none.size(), 61u);
  EXPECT_EQ(LoadLE16(&none[59]), 0);
  tight.conf.SetPktSize(62);
  tight.conf.Buf().Seek(0);
  full.BuildLinkData();
  const Packet empty = Sealed(tight, 1);
  EXPECT_EQ(empty.size(), 62u);
  EXPECT_EQ(LoadLE16(&empty[59]), 61);
  EXPECT_EQ(empty[61], 0);
}

// A reader side configured from the writer: every malformed packet is dropped without an exception,
// leaving the reader as it was, and a good packet afterwards is taken as before.
class MalformedPackets : public LinkPackets {
protected:
  void SetUp() override {
    LinkPackets::SetUp();
    kolt_test::TMemPort::Connect(*ws.port, *rs.port);
    w.Add("Count", dtInteger);
    w.Add("Text", dtString);
    w.Set<int32_t>(1, 5);
    w.SetStr(2, "five");
    r.Add("Count", dtInteger);
    r.Add("Text", dtString);
    ws.AttachWriter(w);
    rs.Attach(r);
    RunBoth(ws, rs, 30);
    ASSERT_EQ(rs.State(r), lsOK);
    ASSERT_EQ(r.Get<int32_t>(1), 5);
    id = LinkAreaId(w.AreaName);
    w.BuildLinkConfig(id);
    config = Sealed(ws, id);
    w.Set<int32_t>(1, 6);
    w.SetStr(2, "six");
    ws.conf.Buf().Seek(0);
    w.BuildLinkData();
    data = Sealed(ws, id);
  }
  LinkSide ws, rs;
  TTestWriter w{"AREA"};
  TTestReader r{"AREA"};
  uint32_t id = 0;
  Packet config, data;
};

TEST_F(MalformedPackets, AreDroppedAndTheReaderStaysSane) {
  struct Case {
    const char* what;
    bool fromData;
    bool askedAgain;  // the reader's own recovery: offsets cleared, configuration requested
    std::function<void(Packet&)> spoil;
  };
  const Case cases[] = {
      {"bad CRC", true, false, [](Packet& p) { p[0] ^= 1; }},
      {"length word mismatch", true, false, [](Packet& p) { p[4]++, Reseal(p); }},
      {"fewer than 15 bytes", true, false, [](Packet& p) { p.resize(10); }},
      {"command 3", true, false, [](Packet& p) { p[14] = 3, Reseal(p); }},
      {"data offset 14", false, false, [](Packet& p) { StoreLE16(&p[46], 14), Reseal(p); }},
      {"first + count beyond N", false, false, [](Packet& p) { StoreLE16(&p[41], 2), Reseal(p); }},
      {"first tag 0", false, false, [](Packet& p) { StoreLE16(&p[41], 0), Reseal(p); }},
      {"N above 3825", false, false, [](Packet& p) { StoreLE16(&p[38], 3826), Reseal(p); }},
      {"entries past the end", false, false,
       [](Packet& p) { p.resize(p.size() - 3), StoreLE16(&p[4], uint16_t(p.size() - 15)), Reseal(p); }},
      {"string slot past the end", true, true,
       [](Packet& p) { StoreLE16(&p[19], uint16_t(p.size())), Reseal(p); }},
      {"data shorter than its configuration", true, true,
       [](Packet& p) { p.resize(20), StoreLE16(&p[4], 5), Reseal(p); }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    Packet bad = c.fromData ? data : config;
    c.spoil(bad);
    const std::vector<uint16_t> offsets = r.Offsets;
    EXPECT_NO_THROW(rs.Deliver(bad));
    EXPECT_EQ(r.Get<int32_t>(1), 5);
    EXPECT_EQ(r.Str(2), "five");
    if (c.askedAgain) {
      EXPECT_EQ(r.Offsets, (std::vector<uint16_t>{0, 0}));
      EXPECT_EQ(rs.conf.PendingReconfig(), id);
    } else {
      EXPECT_EQ(rs.State(r), lsOK);
      EXPECT_EQ(r.Offsets, offsets);
    }
    // Sane afterwards: the configuration and the good data packet are taken.
    rs.Deliver(config);
    rs.Deliver(data);
    EXPECT_EQ(rs.State(r), lsOK);
    EXPECT_EQ(r.Get<int32_t>(1), 6);
    EXPECT_EQ(r.Str(2), "six");
    r.Set<int32_t>(1, 5);
    r.SetStr(2, "five");
  }
}

TEST_F(MalformedPackets, NewAreasBeyondTheRecordLimitAreIgnored) {
  for (uint32_t k = 0; k < kMaxConfigRecords + 5; ++k) {
    Packet p = data;
    StoreLE32(&p[6], 0x10000 + k);
    Reseal(p);
    rs.port->Inbox.push_back(p);
    if (rs.port->Inbox.size() == size_t(kMaxReadsPerServe)) {
      EXPECT_NO_THROW(rs.conf.Serve());
    }
  }
  EXPECT_NO_THROW(RunBoth(ws, rs, 3));
  EXPECT_EQ(rs.conf.RecordCount(), kMaxConfigRecords);
  EXPECT_TRUE(rs.port->Inbox.empty());
}

TEST_F(MalformedPackets, OneServeTakesAtMostItsShareOfAFlood) {
  for (int k = 0; k < 100; ++k) rs.port->Inbox.push_back(data);
  rs.conf.Serve();
  EXPECT_EQ(rs.port->Inbox.size(), size_t(100 - kMaxReadsPerServe));
}

// A stray sender's packets, dropped by the port, neither end the pass nor make it unbounded.
TEST_F(MalformedPackets, PacketsThePortDropsDoNotEndTheReadPass) {
  const Packet stray(20, 0xEE);
  rs.port->DropsOnReceipt = [&](const Packet& p) { return p == stray; };
  // Two strays before each of three partner packets: all three are taken in one pass.
  for (int k = 0; k < 3; ++k) {
    rs.port->Inbox.push_back(stray);
    rs.port->Inbox.push_back(stray);
    rs.port->Inbox.push_back(data);
  }
  rs.conf.Serve();
  EXPECT_TRUE(rs.port->Inbox.empty());
  EXPECT_EQ(rs.port->DroppedOnReceipt, 6);
  // A flood of strays in front of every packet: a pass still takes its share of packets, and each of
  // its reads passes over a bounded number of strays.
  rs.port->DroppedOnReceipt = 0;
  for (int k = 0; k < kMaxReadsPerServe + 10; ++k) {
    for (int s = 0; s < kMaxDroppedPerRead - 1; ++s) rs.port->Inbox.push_back(stray);
    rs.port->Inbox.push_back(data);
  }
  rs.conf.Serve();
  EXPECT_EQ(rs.port->DroppedOnReceipt, kMaxReadsPerServe * (kMaxDroppedPerRead - 1));
  EXPECT_EQ(rs.port->Inbox.size(), size_t(10 * kMaxDroppedPerRead));
  // More strays than one read passes over end that read, and the pass, until the next scan.
  rs.port->Inbox.clear();
  rs.port->DroppedOnReceipt = 0;
  for (int s = 0; s < kMaxDroppedPerRead + 1; ++s) rs.port->Inbox.push_back(stray);
  rs.port->Inbox.push_back(data);
  rs.conf.Serve();
  EXPECT_EQ(rs.port->DroppedOnReceipt, kMaxDroppedPerRead);
  rs.conf.Serve();
  EXPECT_TRUE(rs.port->Inbox.empty());
}

}  // namespace
