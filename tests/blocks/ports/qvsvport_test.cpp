// The transport channel: against hand-made partner packets over a scripted port, in pairs over null
// ports and over a lossy scripted line, and over UDP on loopback with error ports in the path.
#include "blocks/ports/qvsvport.h"

#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "blocks/harness.h"
#include "blocks/ports/qvfbcros.h"
#include "blocks/ports/qvfberrp.h"
#include "blocks/ports/scripted_port.h"
#include "kolt/base/qvbputil.h"
#include "kolt/files/crc32.h"
#include "kolt/fixtureproject.h"
#include "kolt/ports/qvfbudp.h"
#include "platform/udpsocket.h"
#include "support/golden.h"
#include "vante/log.h"

namespace blocks_test {
namespace {

using namespace blocks;
using namespace kolt;

// Registering in a constructor lets a fixture do it as a member. Declared before the harness, it
// runs before the harness is built.
struct Registered {
  Registered() { RegisterPortTestTypes(); }
};

// --- packets as the partner writes them ---

struct Format {
  // These are the header parts the channel uses: a 4-byte CRC, a 2-byte length and 5 sequence
  // bytes (sent, ack, flags). The default header is 9 bytes, or 11 with the length.
  bool crc = true, len = false, seq = true;
  int Header() const { return (crc ? 4 : 0) + (len ? 2 : 0) + (seq ? 5 : 0); }
};

struct Pkt {
  // sent is the stream offset of the payload's first byte and ack the offset being acknowledged.
  // Both are 16-bit and wrap.
  uint16_t sent = 0, ack = 0;
  uint8_t flags = 0;
  Bytes payload;
};

// Little-endian, low byte first.
void Put16(Bytes& b, uint16_t v) {
  b.push_back(uint8_t(v));
  b.push_back(uint8_t(v >> 8));
}

Bytes Encode(const Pkt& p, Format f) {
  // Four zero bytes hold the CRC's place until the rest is built.
  Bytes b(f.crc ? 4 : 0, 0);
  if (f.len) Put16(b, uint16_t(p.payload.size()));
  if (f.seq) {
    Put16(b, p.sent);
    Put16(b, p.ack);
    b.push_back(p.flags);
  }
  b.insert(b.end(), p.payload.begin(), p.payload.end());
  if (f.crc) {
    // The CRC covers everything after its own four bytes and is stored low byte first.
    const uint32_t crc = Crc32(b.data() + 4, b.size() - 4);
    for (int k = 0; k < 4; ++k) b[size_t(k)] = uint8_t(crc >> (8 * k));
  }
  return b;
}

Pkt Decode(const Bytes& b, Format f) {
  Pkt p;
  // A packet shorter than the header fails the test and yields an empty Pkt.
  EXPECT_GE(b.size(), size_t(f.Header()));
  if (b.size() < size_t(f.Header())) return p;
  size_t o = 0;
  if (f.crc) {
    // The top byte is widened before the shift by 24, so a byte of 0x80 or more never goes through
    // a signed int.
    const uint32_t crc = uint32_t(b[0] | b[1] << 8 | b[2] << 16) | uint32_t(b[3]) << 24;
    EXPECT_EQ(crc, Crc32(b.data() + 4, b.size() - 4)) << "the channel's own CRC";
    o = 4;
  }
  if (f.len) {
    // The length field must equal the payload size, which is the bytes left after the header.
    EXPECT_EQ(size_t(b[o] | b[o + 1] << 8), b.size() - size_t(f.Header()));
    o += 2;
  }
  if (f.seq) {
    p.sent = uint16_t(b[o] | b[o + 1] << 8);
    p.ack = uint16_t(b[o + 2] | b[o + 3] << 8);
    p.flags = b[o + 4];
    o += 5;
  }
  p.payload.assign(b.begin() + std::ptrdiff_t(o), b.end());
  return p;
}

Bytes Pattern(size_t n, unsigned salt) {
  Bytes b(n);
  // i*131 alone repeats every 256 bytes; the i>>8 term shifts each 256-byte block, so a block
  // delivered out of place shows as a mismatch. salt makes each stream differ.
  for (size_t i = 0; i < n; ++i) b[i] = uint8_t((i * 131 + salt * 7 + (i >> 8)) & 0xFF);
  return b;
}

Bytes ReadAll(TSavePort* c) {
  Bytes out;
  uint8_t buf[4096];
  // Reads in 4096-byte chunks until Read returns 0, so everything buffered is taken.
  for (uint16_t n; (n = c->Read(buf, sizeof buf)) > 0;) out.insert(out.end(), buf, buf + n);
  return out;
}

// One channel over a scripted port; the test plays the partner with hand-made packets.
class ChannelOnScript : public ::testing::Test {
protected:
  // Settings go in before Start. The format is read from the channel afterwards, so hand-made
  // packets match whatever setup changed.
  void Build(const std::function<void(TSavePort*)>& setup = {}) {
    s = h.Add<TScriptedPort>(TScriptedPort::kSub, "Line", catPort);
    c = h.Add<TSavePort>(kSavePortSub, "Ch", catPort);
    c->Ref(1) = ControlHarness::FieldRef(s, 0);
    if (setup) setup(c);
    fmt = {c->CheckCRC32 != 0, c->UseLen != 0, c->CheckSeq != 0};
    h.Start();
    // The line opens at once, but the channel stays in psConnecting until the partner answers.
    EXPECT_FALSE(EnsureConnected(c)) << "connected only once a packet came through";
    EXPECT_EQ(c->Connected, psConnecting);
    EXPECT_EQ(s->Connected, psConnected);
  }
  // The packets the channel wrote since the last call.
  std::vector<Pkt> Sent() {
    std::vector<Pkt> out;
    // seen counts the writes already decoded, so each call returns only the newer packets.
    for (; seen < s->Writes.size(); ++seen) out.push_back(Decode(s->Writes[seen], fmt));
    return out;
  }
  void Feed(const Pkt& p) { s->Deliver(Encode(p, fmt)); }
  // The channel announces its restart; the partner, already running, restarts and acknowledges.
  void Handshake() {
    h.Scan();
    const std::vector<Pkt> first = Sent();
    ASSERT_FALSE(first.empty());
    // The first packet carries flags 2, the restart announcement. The answer fed back carries
    // flags 4 and no data.
    EXPECT_EQ(first[0].flags, 2);
    Feed({0, 0, 4, {}});
    h.Scan();
    ASSERT_EQ(c->Connected, psConnected);
    ASSERT_FALSE(c->AnnouncingRestart());
    // Packets written during the handshake are discarded, so each test sees only its own.
    Sent();
  }

  Registered reg_;
  ControlHarness h;
  TScriptedPort* s = nullptr;
  TSavePort* c = nullptr;
  Format fmt;
  size_t seen = 0;
};

TEST(ChannelPackets, FirstPacketsMatchTheGoldenBytes) {
  Registered reg;
  for (const bool useLen : {false, true}) {
    SCOPED_TRACE(useLen);
    ControlHarness h;
    auto* line = h.Add<TScriptedPort>(TScriptedPort::kSub, "Line", catPort);
    auto* ch = h.Add<TSavePort>(kSavePortSub, "Ch", catPort);
    ch->Ref(1) = ControlHarness::FieldRef(line, 0);
    ch->UseLen = useLen;
    const Format f{true, useLen, true};
    h.Start();
    // The result is not checked, because the channel connects only after the answer below.
    EnsureConnected(ch);
    // Written before the handshake: it goes out with the announcement and again once it is answered.
    ASSERT_EQ(ch->Write("Hello", 5), 5);
    // Hello goes out at once, inside the announcement packet.
    ASSERT_EQ(line->Writes.size(), 1u);
    line->Deliver(Encode({0, 0, 4, {}}, f));
    h.Scan();
    ASSERT_EQ(ch->Write("Kiln", 4), 4);
    h.Scan();
    // After the answer, the resent Hello and then Kiln make three writes in all.
    ASSERT_EQ(line->Writes.size(), 3u);
    const Pkt a = Decode(line->Writes[0], f), b = Decode(line->Writes[1], f), c = Decode(line->Writes[2], f);
    EXPECT_EQ(a.flags, 2);
    EXPECT_EQ(Hex(a.payload), Hex(ToBytes("Hello")));
    EXPECT_EQ(b.flags, 0);
    EXPECT_EQ(b.sent, 0) << "the announced bytes counted as unsent";
    EXPECT_EQ(Hex(b.payload), Hex(ToBytes("Hello")));
    // Kiln starts at stream offset 5, right after the five bytes of Hello.
    EXPECT_EQ(c.sent, 5);
    EXPECT_EQ(Hex(c.payload), Hex(ToBytes("Kiln")));
    kolt_rec::Bytes all;
    std::vector<kolt_rec::Mark> marks;
    const char* names[3] = {"announce-restart: sent 0, ack 0, flags 2, \"Hello\"",
                            "data: sent 0, ack 0, flags 0, \"Hello\" again",
                            "data: sent 5, ack 0, flags 0, \"Kiln\""};
    // The three packets are joined into one byte string, each marked with its offset and a label
    // for the golden-file comparison.
    for (int k = 0; k < 3; ++k) {
      marks.push_back({all.size(), names[k]});
      all.insert(all.end(), line->Writes[size_t(k)].begin(), line->Writes[size_t(k)].end());
    }
    const std::string path = std::string(KEST_TEST_DATA) + "/blocks/ports/" +
                             (useLen ? "channel_uselen_first.bin" : "channel_default_first.bin");
    // Each length setting has its own golden file.
    testsupport::ExpectGoldenFile(path, all, marks);
  }
}

TEST(ChannelPackets, DesignCheckTexts) {
  Registered reg;
  ControlHarness h;
  struct Case {
    std::function<void(TSavePort*)> set;
    std::vector<std::string> lines;
  };
  // Each case changes settings from the defaults and lists the lines it expects; an empty list
  // means the settings pass.
  const std::vector<Case> cases = {
      {[](TSavePort*) {}, {}},
      {[](TSavePort* p) { p->CheckSeq = 0; },
       {"нужно установить TimeOut в 0 (сейчас 300) или установить CheckSeq в TRUE"}},
      {[](TSavePort* p) { p->PktLen = 18; }, {"нужно установить PktLen больше 18"}},
      {[](TSavePort* p) {
         // BufSize is raised so that only the packet length is out of range.
         p->PktLen = 4001;
         p->BufSize = 30000;
       },
       {"нужно установить PktLen меньше 4001"}},
      {[](TSavePort* p) { p->BufSize = 4000; },
       {"нужно установить BufSize больше 4398", "нужно установить BufSize  больше 7330"}},
      {[](TSavePort* p) { p->BufSize = 7330; }, {"нужно установить BufSize  больше 7330"}},
      {[](TSavePort* p) { p->IdleTime = 1; }, {"нужно установить IdleTime больше 1"}},
      {[](TSavePort* p) { p->IdleTime = 76; },
       {"нужно установить Timeout больше, чем четыре IdleTime (304) или 0"}},
      {[](TSavePort* p) {
         p->IdleTime = 76;
         p->TimeOut = 0;
       },
       {}},
  };
  for (size_t k = 0; k < cases.size(); ++k) {
    SCOPED_TRACE(k);
    // One harness holds every case's channel. Each gets its own name and is checked without Start.
    auto* ch = h.Add<TSavePort>(kSavePortSub, ("Ch" + std::to_string(k)).c_str(), catPort);
    cases[k].set(ch);
    std::string text;
    ch->CheckSettings(text);
    std::string expected;
    for (const std::string& line : cases[k].lines)
      expected = JoinLines(expected, "В " + DescribeFB(ch) + " " + line);
    EXPECT_EQ(text, expected);
  }
}

TEST(ChannelPackets, SettingsThatCannotCarryAPacketLeaveItClosed) {
  Registered reg;
  struct Case {
    uint16_t pktLen, bufSize;
  };
  std::vector<std::string> logged;
  vante::SetLogHook([&](std::string_view text, int) { logged.emplace_back(text); });
  // Each case breaks a size rule. 9 equals the default header, so the third case leaves no room
  // for a payload byte.
  for (const Case k : {Case{466, 1000}, Case{4001, 30000}, Case{9, 7336}}) {
    SCOPED_TRACE(k.pktLen);
    logged.clear();
    ControlHarness local;
    auto* line = local.Add<TScriptedPort>(TScriptedPort::kSub, "Line", catPort);
    auto* ch = local.Add<TSavePort>(kSavePortSub, "Ch", catPort);
    ch->Ref(1) = ControlHarness::FieldRef(line, 0);
    ch->PktLen = k.pktLen;
    ch->BufSize = k.bufSize;
    local.Start();
    // Over three scans in a row the channel stays failed and never opens the line.
    for (int n = 0; n < 3; ++n) {
      EXPECT_FALSE(EnsureConnected(ch));
      EXPECT_EQ(ch->Connected, psFailed);
      local.Scan();
    }
    EXPECT_EQ(ch->Write("x", 1), 0);
    EXPECT_EQ(line->Opens, 0) << "the lower port stays closed";
    int lines = 0;
    for (const std::string& l : logged) lines += l.find("нужно установить") != std::string::npos;
    // The complaint is logged once, not on each attempt, and nothing goes to the harness errors.
    EXPECT_EQ(lines, 1) << "one log line for the setting";
    EXPECT_TRUE(local.errors.empty());
  }
  vante::SetLogHook(nullptr);
}

TEST_F(ChannelOnScript, AResendRequestSendsTheUnacknowledgedBytesFirst) {
  Build([](TSavePort* p) {
    p->PktLen = 100;  // 91 payload bytes
    p->BufSize = 1000;
  });
  Handshake();
  const Bytes data = Pattern(300, 1);
  // Packets go at offsets 0, 91 and 182. 3 × 91 = 273 bytes are out unacknowledged, and the last
  // 27 wait.
  ASSERT_EQ(c->Write(data.data(), 300), 300);
  std::vector<Pkt> out = Sent();
  ASSERT_EQ(out.size(), 3u) << "three full packets fit the window at once";
  EXPECT_EQ(out[2].sent, 182);
  EXPECT_EQ(c->Unacknowledged(), 273);
  // The partner took the first packet and lost the second: it acknowledges 91 and asks, twice.
  Feed({0, 91, 1, {}});
  Feed({0, 91, 1, {}});
  h.Scan();
  EXPECT_EQ(c->NSendSeqErr, 1) << "counted once until the next send";
  // A few scans give the channel time to resend from the acknowledged offset.
  for (int k = 0; k < 4; ++k) h.Scan();
  out = Sent();
  ASSERT_GE(out.size(), 3u);
  // The resend covers 91–182 and 182–273, then sends for the first time the 27 bytes from 273 to
  // 300.
  EXPECT_EQ(out[0].sent, 91);
  EXPECT_EQ(Hex(out[0].payload), Hex(Bytes(data.begin() + 91, data.begin() + 182)));
  EXPECT_EQ(out[1].sent, 182);
  EXPECT_EQ(Hex(out[1].payload), Hex(Bytes(data.begin() + 182, data.begin() + 273)));
  EXPECT_EQ(out[2].sent, 273);
  EXPECT_EQ(Hex(out[2].payload), Hex(Bytes(data.begin() + 273, data.end())));
  // 300 written less the 91 acknowledged leaves 209 pending.
  EXPECT_EQ(c->PendingSend(), 209) << "acknowledged bytes are gone, the rest wait for theirs";
}

TEST_F(ChannelOnScript, AShortDatagramIsAShortPacketAndOneShorterThanAHeaderIsDamage) {
  Build();
  Handshake();
  Feed({0, 0, 0, ToBytes("0123456789")});
  // Five raw bytes are shorter than the 9-byte header, so they count as damage and are not read as
  // data.
  s->Deliver(Bytes{1, 2, 3, 4, 5});
  h.Scan();
  EXPECT_EQ(Hex(ReadAll(c)), Hex(ToBytes("0123456789")));
  // Only the 10 good bytes count as received.
  EXPECT_EQ(c->ReceivedCounter(), 10);
  EXPECT_EQ(c->NCheckSum, 1);
  const std::vector<Pkt> out = Sent();
  ASSERT_FALSE(out.empty());
  EXPECT_EQ(out.back().flags & 1, 1) << "asks for what may have been lost";
}

TEST_F(ChannelOnScript, ADamagedPacketOnAStreamDrainsThePortAndAsksAgain) {
  Build([](TSavePort* p) { p->UseLen = 1; });
  Handshake();
  // Flipping a bit in the last byte spoils the CRC but leaves the length field as it was.
  Bytes bad = Encode({0, 0, 0, ToBytes("lost")}, fmt);
  bad.back() ^= 0x40;
  Bytes stream = bad;
  const Bytes good = Encode({4, 0, 0, ToBytes("after")}, fmt);
  stream.insert(stream.end(), good.begin(), good.end());
  s->DeliverSplit(stream, {7});  // the stream in pieces: the bad packet and more behind it
  h.Scan();
  EXPECT_EQ(c->NCheckSum, 1);
  EXPECT_TRUE(s->Script.empty()) << "the port was read empty to find the next packet boundary";
  // Nothing is delivered: the good packet queued behind the damaged one is discarded along with
  // it.
  EXPECT_TRUE(ReadAll(c).empty());
  std::vector<Pkt> out = Sent();
  ASSERT_FALSE(out.empty());
  EXPECT_EQ(out.back().flags & 1, 1);
  // The request asks again from offset 0, where the lost packet began.
  EXPECT_EQ(out.back().ack, 0);
  // Sent again from the lost packet on, the stream is whole.
  Feed({0, 0, 0, ToBytes("lost")});
  Feed({4, 0, 0, ToBytes("after")});
  h.Scan();
  EXPECT_EQ(Hex(ReadAll(c)), Hex(ToBytes("lostafter")));
  EXPECT_EQ(c->NRecvSeqErr, 0);
}

TEST_F(ChannelOnScript, ALengthNoPacketCanHaveIsALossAtOnce) {
  Build([](TSavePort* p) { p->UseLen = 1; });
  Handshake();
  Bytes b = Encode({0, 0, 0, ToBytes("abc")}, fmt);
  b[4] = 0xFF;  // length 0x05FF: above the payload size
  b[5] = 0x05;
  s->Deliver(b);
  // A valid packet queued behind the bad one is dropped too, as the port is drained.
  s->Deliver(Encode({0, 0, 0, ToBytes("late")}, fmt));
  h.Scan();
  EXPECT_TRUE(s->Script.empty());
  EXPECT_TRUE(ReadAll(c).empty());
  const std::vector<Pkt> out = Sent();
  ASSERT_FALSE(out.empty());
  // The channel asks for a resend.
  EXPECT_EQ(out.back().flags & 1, 1);
}

TEST_F(ChannelOnScript, ATimeOutClosesBothAndTheReopenedChannelAnnouncesARestart) {
  Build();
  Handshake();
  ASSERT_EQ(c->Write("abc", 3), 3);
  // abc is never acknowledged. 298 scans stay within TimeOut, and the time-out comes with scan
  // 300.
  h.Scan(298);
  EXPECT_EQ(c->NTimeOuts, 0);
  EXPECT_EQ(c->Connected, psConnected);
  h.Scan(2);
  EXPECT_EQ(c->NTimeOuts, 1);
  EXPECT_EQ(c->Connected, psClosed);
  // The time-out closes the lower port as well.
  EXPECT_EQ(s->Connected, psClosed);
  Sent();
  // Reopening opens the line a second time, but the channel waits again for the partner's answer.
  EXPECT_FALSE(EnsureConnected(c));
  EXPECT_EQ(s->Connected, psConnected);
  EXPECT_EQ(s->Opens, 2);
  EXPECT_EQ(c->PendingSend(), 0) << "a restart starts the stream anew";
  h.Scan();
  const std::vector<Pkt> out = Sent();
  ASSERT_EQ(out.size(), 1u);
  EXPECT_EQ(out[0].flags, 2);
  // The new announcement starts from offset 0.
  EXPECT_EQ(out[0].sent, 0);
  EXPECT_EQ(c->NTimeOuts, 1) << "the statistics survive the restart";
}

TEST_F(ChannelOnScript, AFullReceiveRingLeavesThePacketsWaitingInThePort) {
  Build([](TSavePort* p) {
    p->UseLen = 1;
    p->PktLen = 100;   // 89 payload bytes
    p->BufSize = 600;  // the receive ring holds 599
  });
  Handshake();
  const Bytes data = Pattern(700, 3);
  uint16_t at = 0;
  auto packet = [&](uint16_t n) {
    // Each packet carries the next n bytes at stream offset at, so the pieces join into one
    // stream.
    const Bytes b = Encode({at, 0, 0, Bytes(data.begin() + at, data.begin() + at + n)}, fmt);
    at = uint16_t(at + n);
    return b;
  };
  // Two reads each bring several packets; then the ring has less room than a payload.
  Bytes two;
  for (int n : {30, 20}) {
    const Bytes p = packet(uint16_t(n));
    two.insert(two.end(), p.begin(), p.end());
  }
  s->Deliver(two);
  // The first eight payloads total 30 + 20 + 5 × 89 + 16 = 511 bytes, leaving 599 − 511 = 88 free
  // in the ring, one short of a full payload.
  for (int n : {89, 89, 89, 89, 89, 16}) s->Deliver(packet(uint16_t(n)));
  // These two 89-byte packets must wait in the scripted line.
  for (int n : {89, 89}) s->Deliver(packet(uint16_t(n)));
  h.Scan();
  EXPECT_EQ(c->ReceivedWaiting(), 511);
  EXPECT_EQ(s->Script.size(), 2u) << "not read while the ring has no room for a payload";
  EXPECT_GE(c->NNoReadRecv, 1);
  Bytes got = ReadAll(c);
  h.Scan();
  const Bytes rest = ReadAll(c);
  got.insert(got.end(), rest.begin(), rest.end());
  // After a read and one more scan, the two waiting packets arrive too, 511 + 178 = 689 bytes in
  // order.
  EXPECT_EQ(Hex(got), Hex(Bytes(data.begin(), data.begin() + at)));
  EXPECT_EQ(c->NRecvSeqErr, 0);
  EXPECT_EQ(c->NCheckSum, 0);
}

TEST_F(ChannelOnScript, AFullSendRingCountsAnOverflow) {
  Build();
  Handshake();
  const Bytes big = Pattern(8000, 5);
  // The send ring cannot take 8000 bytes, so the write is cut short and counted as an overflow.
  const uint16_t first = c->Write(big.data(), 8000);
  EXPECT_EQ(first, 7334) << "one byte less than the room, as the rule goes";
  EXPECT_EQ(c->NOverFlows, 1);
  // With the ring full, a further write takes nothing and counts again.
  EXPECT_EQ(c->Write(big.data(), 10), 0);
  EXPECT_EQ(c->NOverFlows, 2);
  EXPECT_EQ(c->PendingSend(), 7334);
}

TEST_F(ChannelOnScript, AnnouncementsRepeatedBeforeTheAnswerRestartTheChannelOnce) {
  Build();
  Handshake();
  // The partner restarts: its announcement comes twice before our acknowledgement reaches it.
  ASSERT_EQ(c->Write("old", 3), 3);
  // flags 2 with data: the partner announces a restart that carries new.
  Feed({0, 0, 2, ToBytes("new")});
  h.Scan();
  EXPECT_EQ(c->PendingSend(), 0) << "the restart drops what the old stream had pending";
  // A write after the restart belongs to the new stream and stays pending until acknowledged.
  ASSERT_EQ(c->Write("mine", 4), 4);
  h.Scan();
  Feed({0, 0, 2, ToBytes("new")});
  h.Scan();
  EXPECT_EQ(c->PendingSend(), 4) << "a repeated announcement is not a second restart";
  EXPECT_TRUE(ReadAll(c).empty()) << "announced bytes arrive once, after the handshake";
  // The partner's data at offset 0 acknowledges our 4 bytes and carries new again, which is
  // delivered only now.
  Feed({0, 4, 0, ToBytes("new")});
  h.Scan();
  EXPECT_EQ(Hex(ReadAll(c)), Hex(ToBytes("new")));
  EXPECT_EQ(c->PendingSend(), 0);
}

// --- pairs ---

// Two channels over a pair of null ports (a stream: UseLen on).
class ChannelPair : public ::testing::Test {
protected:
  void SetUp() override {
    n1 = h.Add<TCrossPort>(kCrossPortSub, "N1", catPort);
    n2 = h.Add<TCrossPort>(kCrossPortSub, "N2", catPort);
    n1->Ref(1) = ControlHarness::FieldRef(n2, 0);
    n2->Ref(1) = ControlHarness::FieldRef(n1, 0);
    n1->BufSize = n2->BufSize = 16000;
    c1 = h.Add<TSavePort>(kSavePortSub, "C1", catPort);
    c2 = h.Add<TSavePort>(kSavePortSub, "C2", catPort);
    c1->Ref(1) = ControlHarness::FieldRef(n1, 0);
    c2->Ref(1) = ControlHarness::FieldRef(n2, 0);
    c1->UseLen = c2->UseLen = 1;
    h.Start();
    // The results are not checked, because the pair connects only as the scans carry each side's
    // handshake.
    EnsureConnected(c1);
    EnsureConnected(c2);
  }

  Registered reg_;
  ControlHarness h;
  TCrossPort *n1 = nullptr, *n2 = nullptr;
  TSavePort *c1 = nullptr, *c2 = nullptr;
};

// A consumer that writes what the send ring has room for and reads what came.
struct Pump {
  Pump(TSavePort* c, Bytes data) : ch(c), out(std::move(data)) {}
  TSavePort* ch;
  Bytes out;
  size_t sent = 0;
  Bytes in;
  void Step() {
    // Room follows the channel's rule: BufSize − 1 less what is pending, then one byte fewer, so a
    // write never overflows the send ring.
    const int room = int(ch->BufSize) - 1 - ch->PendingSend() - 1;
    if (sent < out.size() && room > 0) {
      const auto n = uint16_t(std::min<size_t>(out.size() - sent, size_t(room)));
      // sent moves on by what Write actually took.
      sent += ch->Write(out.data() + sent, n);
    }
    const Bytes got = ReadAll(ch);
    in.insert(in.end(), got.begin(), got.end());
  }
};

TEST_F(ChannelPair, CountersCrossTheirWrapWithoutAnError) {
  // 150000 bytes one way pass the wrap of the 16-bit counters at 65536 twice.
  Pump a{c1, Pattern(150000, 7)}, b{c2, {}};
  h.plant.push_back([&] {
    a.Step();
    b.Step();
  });
  ASSERT_TRUE(h.ScanUntil([&] { return b.in.size() >= a.out.size(); }, 10000)) << b.in.size();
  EXPECT_TRUE(b.in == a.out);
  // 150000 − 2 × 65536 = 18928 is where the receive counter must end.
  EXPECT_EQ(c2->ReceivedCounter(), uint16_t(150000 % 65536));
  for (TSavePort* ch : {c1, c2}) {
    EXPECT_EQ(ch->NRecvSeqErr, 0);
    EXPECT_EQ(ch->NSendSeqErr, 0);
    EXPECT_EQ(ch->NCheckSum, 0);
    EXPECT_EQ(ch->NOverFlows, 0);
    EXPECT_EQ(ch->Connected, psConnected);
  }
}

// Two channels over a scripted datagram line that loses, repeats, damages and reorders packets.
TEST(ChannelLine, LossDamageDuplicatesAndReorderingLeaveTheStreamsWhole) {
  Registered reg;
  ControlHarness h;
  auto* l1 = h.Add<TScriptedPort>(TScriptedPort::kSub, "L1", catPort);
  auto* l2 = h.Add<TScriptedPort>(TScriptedPort::kSub, "L2", catPort);
  l1->Peer = l2;
  l2->Peer = l1;
  int lost = 0, repeated = 0, damaged = 0, swapped = 0;
  // Per direction: a packet held back goes after the next one.
  struct Held {
    bool any = false;
    Bytes pkt;
  } held[2];
  // Builds the line function for one direction. It decides each packet's fate: queued once, twice,
  // damaged, late or not at all.
  auto line = [&](Held& hold) {
    return [&](const Bytes& pkt, std::deque<Bytes>& to) {
      // Out of 100: 0–7 lost, 8–12 repeated, 13–17 damaged and 18–22 held if nothing is held yet;
      // the rest, including a hold while one is already held, passes.
      const uint32_t r = RandomIndex(100);
      if (r < 8) {
        ++lost;
      } else if (r < 13) {
        ++repeated;
        to.push_back(pkt);
        to.push_back(pkt);
      } else if (r < 18) {
        ++damaged;
        Bytes d = pkt;
        // Flips one bit in one random byte, which is enough to fail the CRC.
        d[RandomIndex(uint32_t(d.size()))] ^= 0x10;
        to.push_back(d);
      } else if (r < 23 && !hold.any) {
        ++swapped;
        hold = {true, pkt};
        return;
      } else {
        to.push_back(pkt);
      }
      // A held packet is released after the next packet, whatever that packet's fate, so it
      // arrives behind it.
      if (hold.any) {
        to.push_back(hold.pkt);
        hold.any = false;
      }
    };
  };
  l1->Line = line(held[0]);
  l2->Line = line(held[1]);
  auto* c1 = h.Add<TSavePort>(kSavePortSub, "C1", catPort);
  auto* c2 = h.Add<TSavePort>(kSavePortSub, "C2", catPort);
  c1->Ref(1) = ControlHarness::FieldRef(l1, 0);
  c2->Ref(1) = ControlHarness::FieldRef(l2, 0);
  h.Start();
  EnsureConnected(c1);
  EnsureConnected(c2);
  Pump a{c1, Pattern(200000, 11)}, b{c2, Pattern(200000, 12)};
  h.plant.push_back([&] {
    a.Step();
    b.Step();
  });
  ASSERT_TRUE(h.ScanUntil([&] { return b.in.size() >= a.out.size() && a.in.size() >= b.out.size(); }, 60000))
      << b.in.size() << " / " << a.in.size();
  EXPECT_TRUE(b.in == a.out);
  EXPECT_TRUE(a.in == b.out);
  // The product is nonzero only if every kind of fault happened at least once.
  EXPECT_GT(lost * repeated * damaged * swapped, 0);
  for (TSavePort* ch : {c1, c2}) {
    // Each side saw damage and sequence errors both ways, yet no time-out.
    EXPECT_GT(ch->NCheckSum, 0);
    EXPECT_GT(ch->NRecvSeqErr, 0);
    EXPECT_GT(ch->NSendSeqErr, 0);
    EXPECT_EQ(ch->NTimeOuts, 0);
  }
}

// --- over UDP on loopback ---

uint16_t FreeUdpPort() {
  platform::UdpSocket probe;
  uint32_t a = 0;
  uint16_t port = 0;
  EXPECT_TRUE(probe.Open() && probe.Bind(0x7F000001, 0) && probe.LocalAddress(a, port));
  return port;
}

TEST(ChannelOverUdp, AMegabyteEachWayThroughLossAndDamageThenARestart) {
  Registered reg;
  ControlHarness h;
  const uint16_t number = FreeUdpPort();
  struct Side {
    TFBUDPPort* udp;
    TErrPort* err;
    TSavePort* ch;
  };
  auto side = [&](const char* name, const char* address) {
    Side s;
    s.udp = h.Add<TFBUDPPort>(kUdpPortSubType, (std::string("U") + name).c_str(), catPort);
    // Both sides use the same port number and are told apart by address.
    s.udp->COMPort = number;
    // The two sides name the same two loopback addresses in opposite order.
    s.udp->SetIPAddr(address);
    s.err = h.Add<TErrPort>(kErrPortSub, (std::string("E") + name).c_str(), catPort);
    // The error port sits between each channel and its UDP port, so its faults hit the traffic on
    // the way.
    s.err->Ref(1) = ControlHarness::FieldRef(s.udp, 0);
    s.err->SendLostPkt = 10;
    s.err->SendErrByte = 20;
    s.err->RecvLostPkt = 0;
    s.ch = h.Add<TSavePort>(kSavePortSub, name, catPort);
    s.ch->Ref(1) = ControlHarness::FieldRef(s.err, 0);
    return s;
  };
  Side a = side("A", "127.0.0.2 127.0.0.1"), b = side("B", "127.0.0.1 127.0.0.2");
  h.Start();
  Pump pa{a.ch, Pattern(1 << 20, 21)}, pb{b.ch, Pattern(1 << 20, 22)};
  // Calling EnsureConnected on each scan lets a closed channel reopen, as it must after the
  // time-out below.
  h.plant.push_back([&] {
    EnsureConnected(a.ch);
    EnsureConnected(b.ch);
    pa.Step();
    pb.Step();
  });
  ASSERT_TRUE(
      h.ScanUntil([&] { return pb.in.size() >= pa.out.size() && pa.in.size() >= pb.out.size(); }, 200000))
      << pb.in.size() << " / " << pa.in.size();
  EXPECT_TRUE(pb.in == pa.out);
  EXPECT_TRUE(pa.in == pb.out);
  for (const Side& s : {a, b}) {
    EXPECT_GT(s.ch->NCheckSum, 0);
    EXPECT_GT(s.ch->NRecvSeqErr, 0);
    EXPECT_GT(s.ch->NSendSeqErr, 0);
    EXPECT_EQ(s.ch->NTimeOuts, 0);
  }

  // B falls silent: A times out and closes, then reopens and announces a restart; B answers it and
  // new data flows both ways.
  b.err->SendLostPkt = 1;
  // A must time out within 400 scans of B falling silent.
  ASSERT_TRUE(h.ScanUntil([&] { return a.ch->NTimeOuts == 1; }, 400));
  EXPECT_EQ(a.udp->Connected, psClosed) << "the time-out closed the lower ports too";
  // B's sending is restored so that A's restart announcement can be answered.
  b.err->SendLostPkt = 10;
  // Data written before B has taken the restart would belong to the stream the restart ends.
  ASSERT_TRUE(
      h.ScanUntil([&] { return a.ch->Connected == psConnected && !a.ch->AnnouncingRestart(); }, 2000));
  // B had received a megabyte; a counter below 2000 means its stream began again.
  EXPECT_LT(b.ch->ReceivedCounter(), 2000) << "B started over";
  // The new pumps start only after the handshake, so all their data belongs to the new stream.
  pa = Pump{a.ch, Pattern(30000, 23)};
  pb = Pump{b.ch, Pattern(30000, 24)};
  ASSERT_TRUE(
      h.ScanUntil([&] { return pb.in.size() >= pa.out.size() && pa.in.size() >= pb.out.size(); }, 20000))
      << pb.in.size() << " / " << pa.in.size();
  EXPECT_TRUE(pb.in == pa.out);
  EXPECT_TRUE(pa.in == pb.out);
  // Only A timed out; B never did.
  EXPECT_EQ(b.ch->NTimeOuts, 0);
  // No block reported an error through the whole run.
  EXPECT_TRUE(h.errors.empty());
}

}  // namespace
}  // namespace blocks_test
