// The DataLink reader against configurations and data built by a real writer: matching tags by name
// and type, fragments in any order, a changed layout, the real format, and untrusted packets that
// are dropped or that make the reader start over.
#include <gtest/gtest.h>

#include <vector>

#include "blocks/datalink/datalink_fixture.h"
#include "kolt/block/fbtypes.h"
#include "kolt/datalink/linkpacket.h"
#include "kolt/datalink/qvdtypes.h"
#include "kolt/manualtime.h"
#include "kolt/project/device.h"

namespace blocks_test {
namespace {

using namespace kolt;
using blocks::TFBDataLinkRead;
using blocks::TFBDataLinkWrite;
using kolt_rec::ManualTime;
using kolt_test::Packet;

// Packet accessors: the command byte, and the fragment number and fragment count in the
// configuration part after the header.
uint8_t PacketCommand(const Packet& p) { return p[kPktCommand]; }
uint8_t PacketFragmentNo(const Packet& p) { return p[kLinkHeaderSize + 30]; }
uint8_t PacketFragmentCount(const Packet& p) { return p[kLinkHeaderSize + 25]; }

// A writer project and a reader project, both on memory ports that the test carries packets between.
class DataLinkReader : public ::testing::Test {
protected:
  // Both sides use memory configurators with 64-byte packets, so the five-tag area below needs
  // three configuration fragments; DownTimeCnt is set to 1000.
  DataLinkReader() : designer_(1) {
    ManualTime::Install(45000.0);
    for (DataLinkSide* s : {&w, &r}) {
      s->AddMemConf();
      s->conf->PktSize = 64;
      s->conf->PktTimeOut = 10;
      s->conf->DownTimeCnt = 1000;
    }
  }

  // Scans the writer until it has sent a whole configuration round (from a fresh start or after a
  // request); answers its packets in order.
  std::vector<Packet> ConfigRound() {
    // Gives up after 1000 scans; it stops at the first scan whose last packet is a configuration
    // fragment numbered as the count, and fragment 1 restarts the collection, so only the last
    // whole round is returned and data packets are skipped.
    w.MemPort()->Sent.clear();
    for (int k = 0; k < 1000; ++k) {
      w.Scan();
      ManualTime::Advance(1);
      const std::vector<Packet>& sent = w.MemPort()->Sent;
      if (!sent.empty() && PacketCommand(sent.back()) == lcConfig &&
          PacketFragmentNo(sent.back()) == PacketFragmentCount(sent.back())) {
        std::vector<Packet> round;
        for (const Packet& p : sent)
          if (PacketCommand(p) == lcConfig) {
            if (PacketFragmentNo(p) == 1) round.clear();
            round.push_back(p);
          }
        return round;
      }
    }
    ADD_FAILURE() << "the writer sent no whole configuration";
    return {};
  }
  // Scans the writer until it sends a data packet.
  Packet NextData() {
    // Sent grows over the loop and is searched from the start, so the first data packet sent since
    // the call is returned.
    w.MemPort()->Sent.clear();
    for (int k = 0; k < 1000; ++k) {
      w.Scan();
      ManualTime::Advance(1);
      for (const Packet& p : w.MemPort()->Sent)
        if (PacketCommand(p) == lcData) return p;
    }
    ADD_FAILURE() << "the writer sent no data";
    return {};
  }
  // The writer side receives a request for every area.
  void RequestAll() {
    // A header-only packet sealed with area 0 and kReconfigAll; the writer reads it from its inbox
    // on its next scan.
    Packet p(kLinkHeaderSize, 0);
    SealLinkPacket(p.data(), p.size(), 0, kReconfigAll);
    w.MemPort()->Inbox.push_back(p);
  }
  // Hands the reader's configurator one packet and scans it once.
  void Deliver(const Packet& p) {
    // Clearing Sent here lets NextRequest see only what the reader sends in reply to this packet;
    // no time passes.
    r.MemPort()->Sent.clear();
    r.MemPort()->Inbox.push_back(p);
    r.Scan();
  }
  // The request field of the first packet the reader side sent since the last delivery.
  uint32_t NextRequest() {
    // Waits up to 100 ticks for the reader to send; 0 means that nothing was sent, and a packet
    // whose request field is 0 reads the same.
    for (int k = 0; k < 100 && r.MemPort()->Sent.empty(); ++k) {
      ManualTime::Advance(1);
      r.Scan();
    }
    return r.MemPort()->Sent.empty() ? 0 : LoadLE32(r.MemPort()->Sent.front().data() + kPktReconfig);
  }
  void StartBoth() {
    w.Start();
    r.Start();
    r.MemPort()->Sent.clear();
    // Consuming the startup request keeps it from being taken as the answer to a later delivery.
    NextRequest();  // the start's request for everything goes out
  }

  SwitchScope designer_;
  DataLinkSide w{"Writer"}, r{"Reader"};
};

const std::initializer_list<TagDef> kFive = {{"Alpha", dtInteger},
                                             {"Beta", dtInteger},
                                             {"Gamma", dtInteger},
                                             {"Delta", dtInteger},
                                             {"Eps", dtInteger}};

// Fragments come as 2, 1, 3; the state stays configuring until the third, and the five 4-byte
// integers then sit at 15, 19, 23, 27 and 31, so Eps (field 5) is read from 31.
TEST_F(DataLinkReader, FragmentsInAnyOrderCompleteTheConfiguration) {
  TFBDataLinkWrite* out = w.AddWriter("Out", "AREA", kFive);
  TFBDataLinkRead* in = r.AddReader("In", "AREA", kFive);
  StartBoth();
  const std::vector<Packet> config = ConfigRound();
  ASSERT_EQ(config.size(), 3u);
  std::vector<int> states;
  for (int k : {1, 0, 2}) {
    Deliver(config[size_t(k)]);
    states.push_back(r.State(in));
  }
  EXPECT_EQ(states, (std::vector<int>{lsConfiguring, lsConfiguring, lsOK}));
  EXPECT_EQ(in->Offsets, (std::vector<uint16_t>{15, 19, 23, 27, 31}));
  w.Set<int32_t>(out, 5, 77);
  Deliver(NextData());
  EXPECT_EQ(r.Get<int32_t>(in, 5), 77);
}

TEST_F(DataLinkReader, MissingAndMismatchedTags) {
  // 200-byte packets fit the whole area in one configuration packet.
  w.conf->PktSize = r.conf->PktSize = 200;
  w.AddWriter("Out", "AREA", {{"Level", dtInteger}, {"Temp", dtReal}});
  struct Case {
    const char* what;
    std::initializer_list<TagDef> fields;
    std::vector<uint16_t> offsets;
    uint8_t state;
  };
  // A found tag gets its data offset (Level 15, Temp 15 + 4 = 19), a missing tag gets 1 and a type
  // mismatch gets 2; when both happen the state is lsTagsMissing, and names match only byte for
  // byte.
  const Case cases[] = {
      {"all found", {{"Temp", dtReal}, {"Level", dtInteger}}, {19, 15}, lsOK},
      {"no such tag", {{"Level", dtInteger}, {"Nope", dtInteger}}, {15, 1}, lsTagsMissing},
      {"other type", {{"Level", dtWord}, {"Temp", dtReal}}, {2, 19}, lsTypeMismatch},
      {"missing wins over type", {{"Level", dtWord}, {"Nope", dtReal}}, {2, 1}, lsTagsMissing},
      {"names are exact bytes", {{"level", dtInteger}}, {1}, lsTagsMissing},
  };
  std::vector<TFBDataLinkRead*> readers;
  for (const Case& c : cases) readers.push_back(r.AddReader(c.what, "AREA", c.fields));
  StartBoth();
  const std::vector<Packet> config = ConfigRound();
  ASSERT_EQ(config.size(), 1u);
  Deliver(config[0]);
  for (size_t k = 0; k < std::size(cases); ++k) {
    SCOPED_TRACE(cases[k].what);
    EXPECT_EQ(readers[k]->Offsets, cases[k].offsets);
    EXPECT_EQ(r.State(readers[k]), cases[k].state);
  }
  // The same configuration again, without a reset: a tag marked missing no longer lowers the state.
  Deliver(config[0]);
  EXPECT_EQ(r.State(readers[1]), lsOK);
  EXPECT_EQ(readers[1]->Offsets, (std::vector<uint16_t>{15, 1}));
}

TEST_F(DataLinkReader, AChangedLayoutResetsAndAsksForTheArea) {
  TFBDataLinkWrite* out = w.AddWriter("Out", "AREA", kFive);
  TFBDataLinkRead* in = r.AddReader("In", "AREA", kFive);
  StartBoth();
  for (const Packet& p : ConfigRound()) Deliver(p);
  ASSERT_EQ(r.State(in), lsOK);
  // Alpha becomes a single of the 6-byte format: every later offset moves by 2.
  w.conf->UseReal48 = 1;
  {
    // The writer's field change and re-initialisation run with the writer's project in scope.
    ProjectScope scope(&w.prj);
    out->SetFieldType(1, dtReal);
    out->Initialize();
  }
  RequestAll();
  const std::vector<Packet> changed = ConfigRound();
  ASSERT_EQ(changed.size(), 3u);
  // After the first fragment, Alpha is a real against the reader's integer (2), Beta is at 15 + 6
  // = 21, and the rest are still unresolved (0); the reader then asks for the area by its link id.
  Deliver(changed[0]);
  EXPECT_EQ(r.State(in), lsRequested);
  EXPECT_EQ(in->Offsets, (std::vector<uint16_t>{2, 21, 0, 0, 0}));
  EXPECT_EQ(NextRequest(), LinkAreaId(TAreaName::FromCp1251("AREA")));
  Deliver(changed[1]);
  Deliver(changed[2]);
  EXPECT_EQ(r.State(in), lsTypeMismatch);
  EXPECT_EQ(in->Offsets, (std::vector<uint16_t>{2, 21, 25, 29, 33}));
}

// With UseReal48 each real takes 6 bytes: A 15..20, B (word) 21..22, C 23..28, D at 29.
TEST_F(DataLinkReader, SinglesInTheSixByteFormatShiftLaterOffsets) {
  w.conf->PktSize = r.conf->PktSize = 200;
  const std::initializer_list<TagDef> tags = {{"A", dtReal}, {"B", dtWord}, {"C", dtReal}, {"D", dtByte}};
  TFBDataLinkWrite* out = w.AddWriter("Out", "AREA", tags);
  TFBDataLinkRead* in = r.AddReader("In", "AREA", tags);
  w.conf->UseReal48 = 1;
  StartBoth();
  w.Set<float>(out, 1, -1.5f);
  w.Set<uint16_t>(out, 2, 4242);
  w.Set<float>(out, 3, 1e30f);
  w.Set<uint8_t>(out, 4, 9);
  Deliver(ConfigRound().at(0));
  EXPECT_EQ(in->Offsets, (std::vector<uint16_t>{15, 21, 23, 29}));
  Deliver(NextData());
  // -1.5 must come back exactly, while 1e30 is only required within 1e24.
  EXPECT_EQ(r.Get<float>(in, 1), -1.5f);
  EXPECT_EQ(r.Get<uint16_t>(in, 2), 4242);
  EXPECT_NEAR(r.Get<float>(in, 3), 1e30f, 1e24f);
  EXPECT_EQ(r.Get<uint8_t>(in, 4), 9);
}

TEST_F(DataLinkReader, AShortDataPacketChangesNothingAndStartsOver) {
  w.conf->PktSize = r.conf->PktSize = 200;
  const std::initializer_list<TagDef> tags = {{"N", dtInteger}, {"S", dtString}};
  TFBDataLinkWrite* out = w.AddWriter("Out", "AREA", tags);
  TFBDataLinkRead* in = r.AddReader("In", "AREA", tags);
  StartBoth();
  w.Set<int32_t>(out, 1, 5);
  w.SetStr(out, 2, "hello");
  const std::vector<Packet> config = ConfigRound();
  Deliver(config.at(0));
  Deliver(NextData());
  ASSERT_EQ(r.Str(in, 2), "hello");
  w.Set<int32_t>(out, 1, 6);
  w.SetStr(out, 2, "world");
  const Packet good = NextData();
  // Reseals with the packet's own area id and request 0, so the packet is rejected only for its
  // content.
  auto reseal = [](Packet p) {
    SealLinkPacket(p.data(), p.size(), LoadLE32(p.data() + kPktAreaId), 0);
    return p;
  };
  // With N at offset 15, 17 bytes hold only two of its four bytes.
  Packet shortOne(good.begin(), good.begin() + 17);  // the integer is cut
  Packet pastEnd = good;                             // the string's slot points past the packet
  // Stores size - 2 as a 16-bit little-endian value at byte 19, which the test treats as the
  // string's slot.
  StoreLE16(pastEnd.data() + 19, uint16_t(pastEnd.size() - 2));
  // Each bad packet comes after a fresh configuration; it must leave the fields unchanged, clear
  // the offsets to 0 and make the reader ask for AREA again.
  for (const Packet& bad : {reseal(shortOne), reseal(pastEnd)}) {
    SCOPED_TRACE(bad.size());
    Deliver(config[0]);
    ASSERT_EQ(r.State(in), lsOK);
    Deliver(bad);
    EXPECT_EQ(r.Get<int32_t>(in, 1), 5);
    EXPECT_EQ(r.Str(in, 2), "hello");
    EXPECT_EQ(in->Offsets, (std::vector<uint16_t>{0, 0}));
    EXPECT_EQ(NextRequest(), LinkAreaId(TAreaName::FromCp1251("AREA")));
  }
  // The earlier good packet is still accepted once the configuration is delivered again.
  Deliver(config[0]);
  Deliver(good);
  EXPECT_EQ(r.Get<int32_t>(in, 1), 6);
  EXPECT_EQ(r.Str(in, 2), "world");
}

TEST_F(DataLinkReader, InconsistentConfigurationsAreDropped) {
  w.conf->PktSize = r.conf->PktSize = 200;
  w.AddWriter("Out", "AREA", {{"N", dtInteger}});
  TFBDataLinkRead* in = r.AddReader("In", "AREA", {{"N", dtInteger}});
  StartBoth();
  const std::vector<Packet> config = ConfigRound();
  ASSERT_EQ(config.size(), 1u);
  struct Case {
    const char* what;
    size_t at;
    std::vector<uint8_t> bytes;
  };
  const size_t h = kLinkHeaderSize;
  // Each case patches a copy of the one configuration packet and reseals it; 0xF2 0x0E is
  // little-endian 0x0EF2 = 3826, one above the limit.
  const Case cases[] = {
      {"data offset 14", h + 31, {14, 0}},
      {"first + count beyond the total", h + 26, {2, 0}},
      {"fragment 16", h + 30, {16}},
      {"fragment count 0", h + 25, {0}},
      {"tag total above 3825", h + 23, {0xF2, 0x0E}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    Packet p = config[0];
    std::copy(c.bytes.begin(), c.bytes.end(), p.begin() + std::ptrdiff_t(c.at));
    SealLinkPacket(p.data(), p.size(), LoadLE32(p.data() + kPktAreaId), 0);
    Deliver(p);
    // A dropped packet leaves the reader with no link, unresolved offsets and no known areas; the
    // cases run one after another with no reset in between.
    EXPECT_EQ(r.State(in), lsNoLink);
    EXPECT_EQ(in->Offsets, (std::vector<uint16_t>{0}));
    EXPECT_TRUE(r.conf->Areas().empty());
  }
  // The unpatched packet still works after all the rejected ones.
  Deliver(config[0]);
  EXPECT_EQ(r.State(in), lsOK);
}

TEST_F(DataLinkReader, ANameOfNineCharactersIsCutWhenResolved) {
  TFBDataLinkRead* in = r.AddReader("In", "ABCDEFGHI", {{"N", dtInteger}});
  EXPECT_EQ(in->AreaName, "ABCDEFGHI");
  // The block keeps the 9-character name until Start, which cuts it to 8, and the reader is
  // registered under the id of the cut name.
  r.Start();
  EXPECT_EQ(in->AreaName, "ABCDEFGH");
  ASSERT_EQ(r.conf->Readers().size(), 1u);
  EXPECT_EQ(r.conf->Readers()[0].Id, LinkAreaId(TAreaName::FromCp1251("ABCDEFGH")));
}

}  // namespace
}  // namespace blocks_test
