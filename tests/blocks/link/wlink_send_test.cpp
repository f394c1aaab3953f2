// The link's sending side: what a port that takes part of a send leaves queued, a change of the
// online-data maximum, the middle-level short cut, and singles beyond the 6-byte real.
#include <gtest/gtest.h>

#include <cstring>
#include <limits>

#include "blocks/link/link_fixture.h"
#include "kolt/files/fbrecord.h"
#include "kolt/project/agr.h"
#include "kolt/project/device.h"

namespace blocks_test {
namespace {

using namespace kolt;

class WLinkSend : public LinkFixture {
protected:
  // Blocks whose internal data make the image about `bytes` long.
  void BigImage(std::initializer_list<size_t> extras) {
    char c = 'a';
    for (size_t n : extras) {
      auto* fb = h.Add<TLayoutFB>(TLayoutFB::kSub, "Big");
      fb->Extra.assign(n, c++);
      big.push_back(fb);
    }
    link->Period = 1;
  }
  void Connect() {
    Start();
    h.Scan(2);
  }
  // The stream as the lower level sees it once every byte has gone.
  Bytes SendAll(int scans = 40) {
    for (int k = 0; k < scans && link->Queued() > 0; ++k) h.Scan();
    EXPECT_EQ(link->Queued(), 0u);
    return port->Taken();
  }
  void ExpectWholeImage(const Bytes& stream) {
    const std::vector<Bytes> recs = Split(stream);
    size_t total = 0;
    for (const Bytes& r : recs) total += r.size();
    EXPECT_EQ(total, stream.size()) << "the stream is whole records only";
    ASSERT_GE(recs.size(), 2u);
    EXPECT_EQ(recs.front(), Control(251));
    EXPECT_EQ(recs.back(), Control(255));
    for (TLayoutFB* fb : big) {
      const uint16_t id = uint16_t(1024 + fb->FBIndex);
      bool found = false;
      for (const Bytes& r : recs) {
        if ((r[2] | r[3] << 8) != id) continue;
        found = true;
        ASSERT_TRUE(r[4] & blocks::lpInternal);
        EXPECT_EQ(std::string(r.end() - std::ptrdiff_t(fb->Extra.size()), r.end()), fb->Extra);
      }
      EXPECT_TRUE(found) << fb->FBIndex;
    }
  }
  std::vector<TLayoutFB*> big;
};

TEST_F(WLinkSend, PortTakingPartKeepsTheRestQueuedInOrder) {
  BigImage({1000, 1000});
  port->MaxTake = 100;
  Connect();
  ASSERT_EQ(port->Writes.size(), 1u);
  EXPECT_EQ(port->Writes[0].size(), 100u);
  EXPECT_EQ(h.errors,
            std::vector<std::string>{"WLink send overflow. Planning sended=1450 Actual sended=100"});
  EXPECT_GT(link->Queued(), 1900u);
  port->MaxTake = 0xFFFF;
  ExpectWholeImage(SendAll());
}

TEST_F(WLinkSend, PortTakingAWholeChunkKeepsTheTail) {
  BigImage({1000, 800});
  Connect();
  ASSERT_EQ(port->Writes.size(), 1u);
  EXPECT_EQ(port->Writes[0].size(), 1450u);
  EXPECT_GT(link->Queued(), 300u) << "the bytes behind the chunk stay queued";
  EXPECT_TRUE(h.errors.empty());
  ExpectWholeImage(SendAll());
}

// A record longer than the largest record length (1,578 here), or longer than the room left in the
// send buffer (3,036 bytes), is taken back whole: nothing of it is queued, the block keeps its change
// bits and is reported once, and the link carries on with the blocks behind it.
TEST_F(WLinkSend, RecordTooLongIsTakenBackWholeAndTheOthersGo) {
  auto stringsBlock = [&](const char* name, int fields) {
    auto* fb = h.Add<TLayoutFB>(TLayoutFB::kSub, name);
    for (int i = 1; i <= fields; ++i) {
      fb->AddField(dtString, kSetpoint);
      fb->SetString(i, std::string(250, char('a' + i)));
    }
    return fb;
  };
  TLayoutFB* longer = stringsBlock("Long", 8);   // about 2,030 bytes
  TLayoutFB* larger = stringsBlock("Huge", 16);  // about 4,050 bytes
  auto* small = h.Add<TLayoutFB>(TLayoutFB::kSub, "Small");
  small->AddField(dtWord, kSetpoint);
  small->Value<uint16_t>(1) = 0x4D2;
  link->Period = 1;
  Connect();
  ASSERT_EQ(link->Connected, 1);
  h.Scan(3);

  auto recordsOf = [&](TLayoutFB* fb) {
    std::vector<Bytes> found;
    for (const Bytes& r : Split(port->Taken()))
      if ((r[2] | r[3] << 8) == 1024 + fb->FBIndex) found.push_back(r);
    return found;
  };
  const Bytes stream = port->Taken();
  size_t total = 0;
  for (const Bytes& r : Split(stream)) total += r.size();
  EXPECT_EQ(total, stream.size()) << "whole records only: nothing of a long one was left queued";
  EXPECT_EQ(Split(stream).back(), Control(255)) << "the image ends all the same";
  EXPECT_TRUE(recordsOf(longer).empty());
  EXPECT_TRUE(recordsOf(larger).empty());
  const std::vector<Bytes> smalls = recordsOf(small);
  ASSERT_EQ(smalls.size(), 1u);
  EXPECT_EQ(Bytes(smalls[0].end() - 2, smalls[0].end()), (Bytes{0xD2, 0x04}));
  for (TLayoutFB* fb : {longer, larger}) EXPECT_TRUE(fb->Flags & fbSetpointsChanged) << fb->Name;
  EXPECT_EQ(h.errors, (std::vector<std::string>{"WLink: запись ФБ Long длиннее 1578 байт, не передана",
                                                "WLink: запись ФБ Huge длиннее 1578 байт, не передана"}));

  // Once it fits it goes, and nothing more is reported.
  for (int i = 1; i <= 8; ++i) longer->SetString(i, "x");
  h.Scan(2);
  const std::vector<Bytes> longs = recordsOf(longer);
  ASSERT_EQ(longs.size(), 1u);
  EXPECT_EQ(longs[0].size(), 5u + 8 * 3);
  EXPECT_FALSE(longer->Flags & fbSetpointsChanged);
  EXPECT_TRUE(larger->Flags & fbSetpointsChanged);
  EXPECT_EQ(h.errors.size(), 2u);
  EXPECT_EQ(link->Connected, 1) << "the link carried on";
}

// Internal data that would make the record too long is cut off again: the rest of the record goes,
// the internal-data bit stays set, and the block is reported once. This holds also when the internal
// data would run past the end of the send buffer.
TEST_F(WLinkSend, InternalDataTooLongIsCutOffAndTheRestGoes) {
  std::vector<TLayoutFB*> fbs;
  for (size_t extra : {2000u, 5000u}) {
    auto* fb = h.Add<TLayoutFB>(TLayoutFB::kSub, extra == 2000u ? "Mid" : "Big");
    fb->AddField(dtWord, kSetpoint);
    fb->Value<uint16_t>(1) = uint16_t(extra);
    fb->Extra.assign(extra, 'x');
    fbs.push_back(fb);
  }
  link->Period = 1;
  Connect();
  h.Scan(3);
  for (TLayoutFB* fb : fbs) {
    std::vector<Bytes> recs;
    for (const Bytes& r : Split(port->Taken()))
      if ((r[2] | r[3] << 8) == 1024 + fb->FBIndex) recs.push_back(r);
    ASSERT_EQ(recs.size(), 1u) << fb->Name;
    EXPECT_EQ(recs[0][4], blocks::lpSetpoints | blocks::lpDirValues) << fb->Name;
    EXPECT_EQ(recs[0].size(), 7u) << fb->Name;
    EXPECT_EQ(recs[0][5] | recs[0][6] << 8, fb->Value<uint16_t>(1));
    EXPECT_TRUE(fb->Flags & fbInternalChanged) << fb->Name;
    EXPECT_FALSE(fb->Flags & fbSetpointsChanged) << fb->Name;
  }
  EXPECT_EQ(h.errors,
            (std::vector<std::string>{"WLink: внутренние данные ФБ Mid длиннее 1578 байт, не переданы",
                                      "WLink: внутренние данные ФБ Big длиннее 1578 байт, не переданы"}));
  EXPECT_EQ(link->Connected, 1);
}

TEST_F(WLinkSend, OnlineDataMaximumChangedWhileConnectedResizes) {
  Connect();
  ASSERT_EQ(link->Connected, 1);
  EXPECT_EQ(link->MaxRecord(), 1578u);
  h.dev->QvcMaxOnlineData = 3000;
  h.Scan();
  EXPECT_EQ(h.errors,
            std::vector<std::string>{"WLink QvcMaxOnlineData NOT Equal. Disconnect. Old=1024 New=3000"});
  EXPECT_EQ(link->Connected, 0);
  EXPECT_EQ(link->MaxRecord(), 3007u);
  EXPECT_GE(link->SendCapacity(), 1450u + 3007u);
  h.dev->QvcMaxOnlineData = 65535;
  h.Scan();
  EXPECT_EQ(link->MaxRecord(), 65535u) << "a record length is a word";
}

TEST_F(WLinkSend, LinkOnlyOnTheMiddleLevelIsConnectedAtOnce) {
  link->Flags |= fbOnlySU;
  Start();
  h.bank->Flags |= fbSetpointsChanged | fbRefsChanged;
  h.Scan();
  EXPECT_EQ(link->Connected, 2);
  EXPECT_TRUE(link->IsConnected);
  EXPECT_EQ(h.bank->Flags & (fbSetpointsChanged | fbRefsChanged), 0);
  EXPECT_TRUE(port->Writes.empty());
}

TEST_F(WLinkSend, EverythingOnTheMiddleLevelIsConnectedAtOnce) {
  SwitchScope all(2, false, true);
  Start();
  h.Scan();
  EXPECT_EQ(link->Connected, 2);
  EXPECT_TRUE(port->Writes.empty());
}

TEST_F(WLinkSend, NaNSingleInTheSixByteFormatIsSaturatedAndTheLinkConnects) {
  auto* fb = h.Add<TLayoutFB>(TLayoutFB::kSub, "Sp");
  fb->AddField(dtReal, kSetpoint);
  fb->AddField(dtReal, kSetpoint);
  fb->Value<float>(1) = std::numeric_limits<float>::quiet_NaN();
  fb->Value<float>(2) = std::numeric_limits<float>::infinity();
  ASSERT_EQ(h.dev->Real48, 1);
  Connect();
  ASSERT_EQ(link->Connected, 1);
  const uint16_t id = uint16_t(1024 + fb->FBIndex);
  for (const Bytes& r : Split(port->Taken())) {
    if ((r[2] | r[3] << 8) != id) continue;
    ASSERT_EQ(r.size(), 5u + 12u);
    EXPECT_EQ(Bytes(r.begin() + 5, r.begin() + 11), Bytes(6, 0)) << "NaN goes as 0";
    EXPECT_EQ(r[16] & 0x80, 0) << "+infinity as the largest positive";
    EXPECT_NE(r[11], 0);
  }
  port->Deliver(Control(253));
  h.Scan();
  EXPECT_EQ(link->Connected, 2);
  EXPECT_TRUE(h.errors.empty()) << h.errors.front();
}

}  // namespace
}  // namespace blocks_test
