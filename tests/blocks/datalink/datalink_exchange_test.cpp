// Two DataLink configurators exchange areas scan by scan over real ports: UDP on loopback between two
// projects, and a null-port pair inside one project. Ticks are hand-driven.
#include <gtest/gtest.h>

#include <vector>

#include "blocks/datalink/datalink_fixture.h"
#include "blocks/ports/qvfbcros.h"
#include "kest/loopback_nets.h"
#include "kolt/block/fbtypes.h"
#include "kolt/datalink/linkpacket.h"
#include "kolt/datalink/qvdtypes.h"
#include "kolt/manualtime.h"
#include "kolt/ports/qvfbtcpr.h"
#include "kolt/ports/qvfbudp.h"
#include "platform/udpsocket.h"
#include "vante/codepage.h"

namespace blocks_test {
namespace {

using namespace kolt;
using blocks::TFBDataLinkRead;
using blocks::TFBDataLinkWrite;
using kolt_rec::ManualTime;

constexpr std::initializer_list<TagDef> kTags = {
    {"Level", dtInteger}, {"Temp", dtReal}, {"Text", dtString}, {"On", dtBoolean}};

// The consecutive distinct values a reader state took.
struct StateTrace {
  std::vector<int> seen;
  void Note(int s) {
    if (seen.empty() || seen.back() != s) seen.push_back(s);
  }
};

TEST(DataLinkExchange, TwoProjectsOverUdpLoopback) {
  SwitchScope designer(1);
  ManualTime::Install(45000.0);
  platform::UdpSocket probe;
  uint32_t a = 0;
  uint16_t number = 0;
  ASSERT_TRUE(probe.Open() && probe.Bind(kest_test::LoopbackHost(1), 0) && probe.LocalAddress(a, number));
  probe.Close();
  const auto host = [](uint8_t x) {
    const uint32_t h = kest_test::LoopbackHost(x);
    return std::to_string(h >> 24) + "." + std::to_string((h >> 16) & 255) + "." +
           std::to_string((h >> 8) & 255) + "." + std::to_string(h & 255);
  };
  const auto udp = [number](std::string addresses) {
    return [number, addresses](TFBPort* p) {
      p->COMPort = number;
      static_cast<TFBUDPPort*>(p)->SetIPAddr(addresses);
      static_cast<TFBUDPPort*>(p)->ConPause = 10;  // a dropped port is opened again 10 ticks on
    };
  };
  DataLinkSide kiln("Kiln"), mill("Mill");
  kiln.AddPort(kUdpPortSubType, udp(host(2) + " " + host(1)));
  mill.AddPort(kUdpPortSubType, udp(host(1) + " " + host(2)));
  for (DataLinkSide* s : {&kiln, &mill}) {
    s->AddConf();
    s->conf->PktSize = 64;  // the configuration of four tags takes two packets
    s->conf->PktTimeOut = 5;
    s->conf->DownTimeCnt = 4;
  }
  TFBDataLinkWrite* out = kiln.AddWriter("Out", "KILN", kTags);
  kiln.WireCond(out, 1);
  kiln.bank->B[0] = 0;  // Cond false: configuration only
  // Mill: a plain reader, and a by-reference reader whose fields land in the bank and, for the text,
  // in a writer of Mill's own area.
  TFBDataLinkRead* plain = mill.AddReader("In", "KILN", kTags);
  TFBDataLinkWrite* back = mill.AddWriter("Back", "MILL", {{"Echo", dtString}});
  TFBDataLinkRead* byRef =
      mill.AddReader("InRef", "KILN", kTags, true, {TBankFB::Int(1), TBankFB::Real(1), 0, TBankFB::Bool(2)});
  byRef->Ref(5) = ControlHarness::FieldRef(back, 1);
  TFBDataLinkRead* echo = kiln.AddReader("EchoIn", "MILL", {{"Echo", dtString}});
  kiln.Set<int32_t>(out, 1, 1234);
  kiln.Set<float>(out, 2, 2.5f);
  kiln.SetStr(out, 3, vante::Utf8ToCp1251("Печь 1"));
  kiln.Set<uint8_t>(out, 4, 1);
  kiln.Start();
  mill.Start();

  // Mill opens first, so that none of Kiln's configuration packets is sent before Mill listens.
  StateTrace trace;
  trace.Note(mill.State(plain));
  ASSERT_TRUE(ScanPair(
      mill, kiln,
      [&] {
        trace.Note(mill.State(plain));
        return mill.State(plain) == lsOK && mill.State(byRef) == lsOK;
      },
      200));
  EXPECT_EQ(trace.seen, (std::vector<int>{lsNoLink, lsConfiguring, lsOK}));
  // Configured, but Cond false: no data yet.
  ScanPair(
      kiln, mill, [] { return false; }, 30);
  EXPECT_EQ(mill.Get<int32_t>(plain, 1), 0);
  EXPECT_EQ(mill.bank->Ints[0], 0);

  kiln.bank->B[0] = 1;
  ASSERT_TRUE(ScanPair(
      kiln, mill, [&] { return mill.Get<int32_t>(plain, 1) == 1234; }, 100));
  ASSERT_TRUE(ScanPair(
      kiln, mill, [&] { return mill.bank->Ints[0] == 1234; }, 100));
  EXPECT_EQ(mill.Get<float>(plain, 2), 2.5f);
  EXPECT_EQ(vante::Cp1251ToUtf8(mill.Str(plain, 3)), "Печь 1");
  EXPECT_EQ(mill.Get<uint8_t>(plain, 4), 1);
  EXPECT_EQ(mill.bank->Reals[0], 2.5f);
  EXPECT_EQ(mill.bank->B[1], 1);
  EXPECT_EQ(vante::Cp1251ToUtf8(mill.Str(back, 1)), "Печь 1");
  // The by-reference reader's text went into Mill's writer, which sends it back.
  ASSERT_TRUE(ScanPair(
      kiln, mill, [&] { return kiln.Str(echo, 1) == mill.Str(back, 1); }, 200));

  // Mill's port drops and returns: its next connected scan asks for every configuration again, so
  // Kiln's writer resends its configuration.
  mill.port->Close();
  bool reconfigured = false;
  ScanPair(
      kiln, mill,
      [&] {
        reconfigured = reconfigured || kiln.conf->WriterState(out) < lsTagsMissing;
        return reconfigured && mill.State(plain) == lsOK;
      },
      100);
  EXPECT_TRUE(reconfigured);
  EXPECT_EQ(mill.State(plain), lsOK);
  kiln.Set<int32_t>(out, 1, 99);
  EXPECT_TRUE(ScanPair(
      kiln, mill, [&] { return mill.Get<int32_t>(plain, 1) == 99; }, 100));
}

// One project, two configurators on a null-port pair.
struct CrossPair {
  DataLinkSide side{"Pair"};
  blocks::TCrossPort *p1 = nullptr, *p2 = nullptr;
  blocks::TFBDataConf *c1 = nullptr, *c2 = nullptr;

  CrossPair() {
    p1 = static_cast<blocks::TCrossPort*>(side.AddBlock(catPort, blocks::kCrossPortSub, "P1"));
    p2 = static_cast<blocks::TCrossPort*>(side.AddBlock(catPort, blocks::kCrossPortSub, "P2"));
    for (auto* p : {p1, p2}) p->BufSize = 8192;
    p1->Ref(1) = ControlHarness::FieldRef(p2, 0);
    p2->Ref(1) = ControlHarness::FieldRef(p1, 0);
    c1 = side.AddConf("C1");
    c1->Ref(1) = ControlHarness::FieldRef(p1, 0);
    c2 = side.AddConf("C2");
    c2->Ref(1) = ControlHarness::FieldRef(p2, 0);
    for (auto* c : {c1, c2}) {
      c->PktTimeOut = 10;
      c->DownTimeCnt = 3;
    }
  }
  // The packets waiting to be read at a port, split by their length words.
  static std::vector<std::vector<uint8_t>> Drain(blocks::TCrossPort* p) {
    std::vector<uint8_t> bytes(p->Partner()->Waiting());
    bytes.resize(p->Read(bytes.data(), uint16_t(bytes.size())));
    std::vector<std::vector<uint8_t>> out;
    for (size_t at = 0; at + kLinkHeaderSize <= bytes.size();) {
      const size_t len = kLinkHeaderSize + LoadLE16(&bytes[at + kPktBodyLength]);
      out.emplace_back(bytes.begin() + std::ptrdiff_t(at), bytes.begin() + std::ptrdiff_t(at + len));
      at += len;
    }
    return out;
  }
};

TEST(DataLinkExchange, NullPortPairAndASilentPartner) {
  SwitchScope server(2);
  ManualTime::Install(45000.0);
  CrossPair x;
  x.side.conf = x.c1;
  TFBDataLinkWrite* w = x.side.AddWriter("W", "AREA", kTags);
  x.side.conf = x.c2;
  TFBDataLinkRead* r = x.side.AddReader("R", "AREA", kTags);
  x.side.Set<int32_t>(w, 1, -5);
  x.side.SetStr(w, 3, "mill");
  x.side.Start();
  auto scan = [&](int n, const std::function<bool()>& done) {
    for (int k = 0; k < n; ++k) {
      x.side.Scan();
      ManualTime::Advance(1);
      if (done()) return true;
    }
    return false;
  };
  ASSERT_TRUE(scan(200, [&] { return x.c2->ReaderState(r) == lsOK && x.side.Get<int32_t>(r, 1) == -5; }));
  EXPECT_EQ(x.side.Str(r, 3), "mill");
  // The server keeps no area records.
  EXPECT_TRUE(x.c1->Areas().empty());
  EXPECT_TRUE(x.c2->Areas().empty());

  // C1 falls silent: its port is taken off, so C2's packets wait at P1 unread.
  x.c1->Ref(1) = 0;
  {
    ProjectScope scope(&x.side.prj);
    x.c1->InitRefsPtr(x.side.dev);
  }
  CrossPair::Drain(x.p1);
  const uint32_t id = LinkAreaId(TAreaName::FromCp1251("AREA"));
  const int silence = x.c2->DownTimeCnt * x.c2->PktTimeOut;
  scan(silence + 1, [] { return false; });
  EXPECT_EQ(x.c2->ReaderState(r), lsNoLink);
  // From then on every silence period carries a request for the area (checked once a send period).
  CrossPair::Drain(x.p1);
  const int periods = 4;
  std::vector<uint32_t> requestTicks;
  for (int k = 0; k < periods * silence; ++k) {
    scan(1, [] { return false; });
    for (const auto& p : CrossPair::Drain(x.p1))
      if (LoadLE32(p.data() + kPktReconfig) == id) requestTicks.push_back(uint32_t(k));
  }
  ASSERT_GE(requestTicks.size(), size_t(periods - 1));
  ASSERT_LE(requestTicks.size(), size_t(periods));
  for (size_t k = 1; k < requestTicks.size(); ++k) {
    EXPECT_GE(requestTicks[k] - requestTicks[k - 1], uint32_t(silence)) << k;
    EXPECT_LE(requestTicks[k] - requestTicks[k - 1], uint32_t(silence + x.c2->PktTimeOut)) << k;
  }
  EXPECT_EQ(x.c2->ReaderState(r), lsNoLink);
}

}  // namespace
}  // namespace blocks_test
