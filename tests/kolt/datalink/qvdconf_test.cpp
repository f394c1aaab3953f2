// The configurator's protocol between two sides on in-memory ports, with hand-driven ticks.
#include "kolt/datalink/qvdconf.h"

#include <gtest/gtest.h>

#include <functional>
#include <random>

#include "kolt/datalink/qvdlink.h"
#include "kolt/datalink/qvdtypes.h"
#include "kolt/files/qvfile.h"
#include "kolt/linkareas.h"
#include "kolt/manualtime.h"
#include "kolt/names/kernel_registration.h"

namespace {

using namespace kolt;
using kolt_rec::ManualTime;
using kolt_test::LinkSide;
using kolt_test::Packet;
using kolt_test::TMemPort;
using kolt_test::TTestReader;
using kolt_test::TTestWriter;

// Two sides on a line: a writer area here, a reader area of the same name there.
struct Link {
  // Side a holds the writer and side b the reader, both named MAIN with the same two tags, so b's
  // reader is configured from a's writer.
  LinkSide a, b;
  TTestWriter w{"MAIN"};
  TTestReader r{"MAIN"};
  int tick = 0;

  Link() {
    // The ports are joined before any area is attached.
    TMemPort::Connect(*a.port, *b.port);
    w.Add("Level", dtInteger);
    w.Add("Name", dtString);
    r.Add("Level", dtInteger);
    r.Add("Name", dtString);
    // The values differ from a fresh reader's 0 and empty string, so their arrival can be seen.
    w.Set<int32_t>(1, 42);
    w.SetStr(2, "kiln");
    a.AttachWriter(w);
    b.Attach(r);
  }
  // One scan of both sides, then one tick.
  void Step() {
    a.conf.Serve();
    b.conf.Serve();
    ManualTime::Advance(1);
    ++tick;
  }
  void Run(int ticks) {
    for (int k = 0; k < ticks; ++k) Step();
  }
  // Packets side a sent from the given index on, by command.
  int SentOf(uint8_t command, size_t from = 0) {
    int n = 0;
    for (size_t k = from; k < a.port->Sent.size(); ++k) n += a.port->Sent[k][14] == command;
    return n;
  }
};

// The area id that packets carry at byte 6 and, in requests, at byte 10.
uint32_t IdOf(const char* name) { return LinkAreaId(TAreaName::FromUtf8(name)); }

class Configurator : public ::testing::Test {
protected:
  void SetUp() override { ManualTime::Install(45000.0); }
  void TearDown() override { kolt::ResetKernelState(); }
};

TEST_F(Configurator, TheProtocolScenarios) {
  struct Scenario {
    const char* name;
    std::function<void(Link&)> run;
  };
  const Scenario scenarios[] = {
      {"the writer configures the reader, then sends data every period",
       [](Link& l) {
         // A single step is enough to configure the reader, but no data has gone yet, so Level is
         // still 0.
         l.Step();
         EXPECT_EQ(l.a.State(l.w), lsOK);  // its one configuration packet went out
         EXPECT_EQ(l.SentOf(lcConfig), 1);
         EXPECT_EQ(l.b.State(l.r), lsOK);
         EXPECT_EQ(l.r.Get<int32_t>(1), 0);
         l.Run(10);
         EXPECT_EQ(l.r.Get<int32_t>(1), 42);
         EXPECT_EQ(l.r.Str(2), "kiln");
         const size_t from = l.a.port->Sent.size();
         l.w.Set<int32_t>(1, 43);
         l.Run(100);
         EXPECT_EQ(l.r.Get<int32_t>(1), 43);
         // The reader's start-up request brought the configuration once more; otherwise data each period.
         EXPECT_EQ(l.SentOf(lcConfig, from), 1);
         // 9 data packets, no idle packet and one more configuration, which answers the reader's
         // start-up request.
         EXPECT_EQ(l.SentOf(lcData, from), 9);
         EXPECT_EQ(l.SentOf(lcIdle, from), 0);
       }},
      {"a silent writer makes the reader ask; after reconnecting the writer configures again",
       [](Link& l) {
         l.Run(25);  // past the configuration the reader's start-up request brings
         ASSERT_EQ(l.b.State(l.r), lsOK);
         ASSERT_EQ(l.a.State(l.w), lsOK);
         l.a.port->Cut();
         // One period past the silence limit, so the reader must have given up.
         l.Run(l.b.conf.SilenceLimit * l.b.conf.Period + l.b.conf.Period);
         EXPECT_EQ(l.b.State(l.r), lsNoLink);
         EXPECT_EQ(l.a.State(l.w), lsOK);  // nothing reached it
         l.a.port->LineUp = true;
         const size_t from = l.a.port->Sent.size();
         bool askedBack = false;
         // askedBack records that the reader's request reached the writer, which is seen as
         // lsConfiguring on a.
         for (int k = 0; k < 60 && l.b.State(l.r) != lsOK; ++k) {
           l.Step();
           askedBack |= l.a.State(l.w) == lsConfiguring;
         }
         EXPECT_TRUE(askedBack);
         EXPECT_EQ(l.SentOf(lcConfig, from), 1);
         EXPECT_EQ(l.b.State(l.r), lsOK);
       }},
      {"of two due writers the longer overdue goes first; on a tie the first attached",
       [](Link& l) {
         TTestWriter second("SECOND");
         second.Add("X", dtByte);
         l.a.AttachWriter(second);
         const auto sentId = [&l](size_t k) { return LoadLE32(&l.a.port->Sent.at(k)[6]); };
         // Both writers are due by the same amount, and one packet goes per Serve; MAIN was
         // attached first, so it goes first.
         l.a.conf.Serve();  // Restart: both due by exactly one period
         l.a.conf.Serve();
         EXPECT_EQ(sentId(0), IdOf("MAIN"));
         EXPECT_EQ(sentId(1), IdOf("SECOND"));
         // MAIN starts its period again five ticks later, so SECOND is the one overdue longer.
         ManualTime::Advance(5);
         // AttachArea on an area already attached adds no entry, but restarts MAIN's period here,
         // five ticks after SECOND's.
         l.a.conf.AttachArea(&l.w);
         ManualTime::Advance(10);
         l.a.conf.Serve();
         l.a.conf.Serve();
         EXPECT_EQ(sentId(2), IdOf("SECOND"));
         EXPECT_EQ(sentId(3), IdOf("MAIN"));
         l.a.conf.DetachArea(&second);
       }},
      {"a rising changed flag makes every writer due, one packet per Serve",
       [](Link& l) {
         TTestWriter second("SECOND");
         second.Add("X", dtByte);
         l.a.AttachWriter(second);
         uint8_t changed = 0;
         l.a.conf.ChangedFlag = &changed;
         l.Run(40);
         // Whatever is due now goes; then both writers are within their period.
         for (size_t n = 0; n != l.a.port->Sent.size();) {
           // The loop stops at the first Serve that sends nothing, after which neither writer is
           // due.
           n = l.a.port->Sent.size();
           l.a.conf.Serve();
         }
         const size_t before = l.a.port->Sent.size();
         // Only the change of the flag from 0 to 1 makes every writer due; the two writers take
         // two Serves, and a flag that stays at 1 sends nothing more.
         changed = 1;
         l.a.conf.Serve();
         EXPECT_EQ(l.a.port->Sent.size(), before + 1);
         l.a.conf.Serve();
         EXPECT_EQ(l.a.port->Sent.size(), before + 2);
         l.a.conf.Serve();  // the flag stays up: no new edge
         EXPECT_EQ(l.a.port->Sent.size(), before + 2);
         l.a.conf.DetachArea(&second);
       }},
      {"a switched-off writer sends its configuration but no data",
       [](Link& l) {
         // With the enable flag at 0 the writer still configures the reader, but its value stays 0
         // until the flag is 1.
         uint8_t on = 0;
         l.w.EnableFlag = &on;
         l.Run(100);
         EXPECT_GE(l.SentOf(lcConfig), 1);
         EXPECT_EQ(l.SentOf(lcData), 0);
         EXPECT_EQ(l.b.State(l.r), lsOK);
         EXPECT_EQ(l.r.Get<int32_t>(1), 0);
         on = 1;
         l.Run(20);
         EXPECT_EQ(l.r.Get<int32_t>(1), 42);
       }},
      {"data of an area heard but never configured asks for that area's configuration",
       [](Link& l) {
         l.Run(20);
         // A data packet of another writer that b has never seen configured.
         TTestWriter other("OTHER");
         other.Add("Y", dtByte);
         l.a.AttachWriter(other);
         // The writer builds into the configurator's shared buffer from position 0, and the packet
         // is sealed with OTHER's id; OTHER is detached again, so a never sends it.
         l.a.conf.Buf().Seek(0);
         other.BuildLinkData();
         TQVMemBuf& buf = l.a.conf.Buf();
         SealLinkPacket(buf.Buffer(), buf.Position(), IdOf("OTHER"), 0);
         l.a.conf.DetachArea(&other);
         ManualTime::Advance(l.b.conf.Period);
         l.b.Deliver(Packet(buf.Buffer(), buf.Buffer() + buf.Position()));
         ASSERT_FALSE(l.b.port->Sent.empty());
         // b's last sent packet carries OTHER's id in its request field at byte 10.
         EXPECT_EQ(LoadLE32(&l.b.port->Sent.back()[10]), IdOf("OTHER"));
       }},
      {"requests for two areas pending at once become the request for all",
       [](Link& l) {
         l.Run(20);
         // Repeating the same id keeps it pending; a second, different id turns the request into
         // kReconfigAll.
         l.b.conf.RequestReconfig(IdOf("ONE"));
         l.b.conf.RequestReconfig(IdOf("ONE"));
         EXPECT_EQ(l.b.conf.PendingReconfig(), IdOf("ONE"));
         l.b.conf.RequestReconfig(IdOf("TWO"));
         EXPECT_EQ(l.b.conf.PendingReconfig(), kReconfigAll);
         ManualTime::Advance(l.b.conf.Period);
         l.b.conf.Serve();
         EXPECT_EQ(LoadLE32(&l.b.port->Sent.back()[10]), kReconfigAll);
         // Sending the request clears it to 0.
         EXPECT_EQ(l.b.conf.PendingReconfig(), 0u);
       }},
  };
  for (const Scenario& s : scenarios) {
    SCOPED_TRACE(s.name);
    Link l;
    s.run(l);
  }
}

TEST_F(Configurator, AttachingAndDetaching) {
  LinkSide side;
  TTestReader r1("R1"), r2("R2");
  TTestWriter w("W");
  // Detaching an area that was never attached returns 0.
  EXPECT_EQ(side.conf.DetachArea(&r1), 0);
  side.Attach(r1);
  side.Attach(r2);
  side.Attach(w);
  // AttachArea returns the area's 1-based place among the readers, here 2 for r2, without adding
  // it again.
  EXPECT_EQ(side.conf.AttachArea(&r2), 2);  // attached once
  EXPECT_EQ(side.conf.Readers().size(), 2u);
  EXPECT_EQ(side.conf.Writers().size(), 1u);
  EXPECT_EQ(side.conf.Readers()[1].Id, IdOf("R2"));
  // Detaching returns the former place, and the readers behind it move up, so r2 becomes entry 0.
  EXPECT_EQ(side.conf.DetachArea(&r1), 1);
  EXPECT_EQ(side.conf.Readers()[0].Area, &r2);
  TTestReader unnamed;
  unnamed.AreaName = TAreaName();
  unnamed.Conf = &side.conf;
  // An area without a name is refused when it is attached.
  EXPECT_THROW(side.conf.AttachArea(&unnamed), vante::EAssertionFailed);
  unnamed.Conf = nullptr;
  EXPECT_THROW(side.conf.FindAreaEntry(&r1), vante::EAssertionFailed);
  // An area destroyed first leaves its configurator; a configurator destroyed first frees its areas.
  {
    // Destroying the area at the end of this block removes it from the configurator, leaving only
    // r2.
    TTestReader gone("GONE");
    side.Attach(gone);
  }
  EXPECT_EQ(side.conf.Readers().size(), 1u);
  auto conf = std::make_unique<TDataLinkConf>();
  r1.Conf = conf.get();
  conf->AttachArea(&r1);
  // A configurator destroyed before its area sets the area's Conf back to null.
  conf.reset();
  EXPECT_EQ(r1.Conf, nullptr);
  // More than 255 tags in an area of this program is refused.
  TTestReader big("BIG");
  EXPECT_THROW(big.SetTagCount(256), vante::EAssertionFailed);
}

TEST_F(Configurator, ASeededRunWithLossAndDuplicatesEndsConfiguredOnBothSides) {
  Link l;
  // The way back: a writer on b and a reader on a.
  TTestWriter back("BACK");
  // A second area in the opposite direction, so both sides send and both receive.
  TTestReader backReader("BACK");
  back.Add("Ack", dtWord);
  back.Add("Note", dtString);
  backReader.Add("Ack", dtWord);
  backReader.Add("Note", dtString);
  back.Set<uint16_t>(1, 7);
  back.SetStr(2, "ok");
  l.b.AttachWriter(back);
  l.a.Attach(backReader);
  // The fixed seed makes the losses and duplicates the same on every run.
  std::mt19937 rng(20240613);
  auto lossy = [&rng](const Packet&) {
    // x runs from 0 to 9: 0..2 are lost, 9 is delivered twice and 3..8 once.
    const auto x = rng() % 10;
    return x < 3 ? 0 : x == 9 ? 2 : 1;  // 30 % lost, 10 % twice
  };
  l.a.port->Copies = lossy;
  l.b.port->Copies = lossy;
  for (int k = 0; k < 2000; ++k) {
    // Level changes every 97 steps, so new data keeps flowing through the losses.
    if (k % 97 == 0) l.w.Set<int32_t>(1, k);
    l.Step();
  }
  l.a.port->Copies = nullptr;
  l.b.port->Copies = nullptr;
  // After losses end, new final values and 200 clean ticks must bring all four areas to lsOK with
  // the latest values.
  l.w.Set<int32_t>(1, -1);
  back.Set<uint16_t>(1, 9);
  l.Run(200);
  EXPECT_EQ(l.a.State(l.w), lsOK);
  EXPECT_EQ(l.b.State(back), lsOK);
  EXPECT_EQ(l.b.State(l.r), lsOK);
  EXPECT_EQ(l.a.State(backReader), lsOK);
  EXPECT_EQ(l.r.Get<int32_t>(1), -1);
  EXPECT_EQ(l.r.Str(2), "kiln");
  EXPECT_EQ(backReader.Get<uint16_t>(1), 9);
  EXPECT_EQ(backReader.Str(2), "ok");
  const TConfigRecord* rec = l.b.conf.FindRecord(IdOf("MAIN"));
  ASSERT_NE(rec, nullptr);
  EXPECT_TRUE(rec->Complete);
  // Table is 0-based, so entry 1 is the second tag, Name.
  EXPECT_EQ(rec->Table[1].Name, "Name");
  EXPECT_EQ(rec->Table[1].Type, dtString);
}

}  // namespace
