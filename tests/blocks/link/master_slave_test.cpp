// The settings link between a master and a slave controller, and the IP parity block naming the
// DataLink areas. The slave's link sits in the same controller, placed where the scan does not serve
// it: the test serves it itself with the controller taken for a slave (a controller that is not master
// serves no aggregate).
#include <gtest/gtest.h>

#include <string>

#include "blocks/link/datalink_area.h"
#include "blocks/link/link_fixture.h"
#include "blocks/link/master_slave.h"
#include "blocks/ports/qvfbcros.h"
#include "kolt/block/fbstring.h"
#include "kolt/files/qvfile.h"
#include "kolt/project/device.h"

namespace blocks_test {
namespace {

using namespace kolt;
using blocks::TFBSettingsLink;

class SettingsLink : public ::testing::Test {
protected:
  // The probe's two setpoint fields are what the settings block carries; their distinct starting
  // values let tests see whether a load wrote them.
  SettingsLink() {
    RegisterLinkTestTypes();
    probe = h.Add<TLayoutFB>(TLayoutFB::kSub, "Probe");
    probe->AddField(dtWord, kSetpoint);
    probe->AddField(dtInteger, kSetpoint);
    probe->Value<uint16_t>(1) = 1234;
    probe->Value<int32_t>(2) = -99;
  }
  TFBSettingsLink* AddLink(const char* name, TFB* port, bool scanned) {
    auto* l = h.Add<TFBSettingsLink>(blocks::kSettingsLinkSub, name, catMiddleLevel);
    l->Ref(1) = ControlHarness::FieldRef(port, 0);
    l->Interval = 5;
    // These flags keep the scan from serving this link, so a test serves it through ServeSlave
    // instead.
    if (!scanned) l->Flags |= fbOnlyNU | fbOnlySU;
    return l;
  }
  // The slave's serve: its controller is not master.
  void ServeSlave(TFBSettingsLink* l) {
    // The link acts as slave only while IsMaster is 0; the flag is restored so the scanned master
    // link keeps its role.
    h.dev->IsMaster = 0;
    l->Serve();
    h.dev->IsMaster = 1;
  }
  // The controller's settings block as SaveSettings writes it, the same bytes the master link is
  // expected to send.
  Bytes OwnBlock() {
    TQVMemStream s;
    h.dev->SaveSettings(s, h.prj.SettingsStamp);
    return Bytes(s.Data(), s.Data() + s.Size());
  }
  ControlHarness h;
  TLayoutFB* probe = nullptr;
};

TEST_F(SettingsLink, MasterSendsEveryIntervalOverANullPortPairAndTheSlaveLoads) {
  auto* a = h.Add<blocks::TCrossPort>(blocks::kCrossPortSub, "A", catPort);
  auto* b = h.Add<blocks::TCrossPort>(blocks::kCrossPortSub, "B", catPort);
  // Each cross port refers to the other, so what M writes to A, S reads from B.
  a->Ref(1) = ControlHarness::FieldRef(b, 0);
  b->Ref(1) = ControlHarness::FieldRef(a, 0);
  TFBSettingsLink* master = AddLink("M", a, true);
  TFBSettingsLink* slave = AddLink("S", b, false);
  h.Start();
  h.Scan();
  EXPECT_EQ(master->Mode, 3) << "the first served scan waits for the I/O";
  std::vector<uint32_t> sent;
  for (int k = 0; k < 20; ++k) {
    h.Scan();
    EXPECT_EQ(master->Mode, 2);
    if (master->Sended) sent.push_back(h.Now());
    ServeSlave(slave);
    EXPECT_EQ(slave->Mode, 1);
    EXPECT_FALSE(slave->Sended);
    EXPECT_EQ(b->Waiting(), 0) << "a slave never sends";
  }
  ASSERT_GE(sent.size(), 3u);
  // With Interval 5, consecutive sends lie 6 apart in h.Now().
  for (size_t k = 1; k < sent.size(); ++k) EXPECT_EQ(sent[k] - sent[k - 1], 6u) << "every Interval passed";
  EXPECT_GE(slave->Loaded(), 2);

  // The slave's own value gives way to the one the master sent (both share this controller).
  probe->Value<uint16_t>(1) = 7;
  // The value 7 goes out with this send; the local value is then set to 1, and two slave serves,
  // one to take the bytes and a quiet one to end the block, load 7 back.
  ASSERT_TRUE(h.ScanUntil([&] { return master->Sended != 0; }, 10));
  probe->Value<uint16_t>(1) = 1;
  ServeSlave(slave);
  ServeSlave(slave);
  EXPECT_EQ(probe->Value<uint16_t>(1), 7);
  EXPECT_TRUE(h.errors.empty()) << h.errors.front();
}

TEST_F(SettingsLink, BlockSplitOverTwoReadsLoadsOnce) {
  auto* port = h.Add<TScriptedPort>(TScriptedPort::kSub, "P", catPort);
  TFBSettingsLink* slave = AddLink("S", port, false);
  h.Start();
  h.Scan();
  const Bytes block = OwnBlock();
  probe->Value<uint16_t>(1) = 1;
  // The first 7 bytes alone load nothing, and the second part's arrival does not end the block
  // either; only the serve that finds no new bytes loads it, and only once.
  port->Deliver(Bytes(block.begin(), block.begin() + 7));
  ServeSlave(slave);
  EXPECT_EQ(slave->Loaded(), 0);
  EXPECT_EQ(probe->Value<uint16_t>(1), 1);
  port->Deliver(Bytes(block.begin() + 7, block.end()));
  ServeSlave(slave);
  EXPECT_EQ(slave->Loaded(), 0) << "still arriving";
  ServeSlave(slave);
  EXPECT_EQ(slave->Loaded(), 1) << "a quiet scan ends the block";
  EXPECT_EQ(probe->Value<uint16_t>(1), 1234);
  // A further quiet serve does not load the block again.
  ServeSlave(slave);
  EXPECT_EQ(slave->Loaded(), 1);
  EXPECT_TRUE(h.errors.empty()) << h.errors.front();
}

TEST_F(SettingsLink, RefusedOrCutBlockLeavesTheSettingsAndShowsOnce) {
  auto* port = h.Add<TScriptedPort>(TScriptedPort::kSub, "P", catPort);
  TFBSettingsLink* slave = AddLink("S", port, false);
  h.Start();
  h.Scan();
  Bytes block = OwnBlock();
  probe->Value<uint16_t>(1) = 1;
  for (int k = 0; k < 2; ++k) {
    // The last 3 bytes are missing, cutting the final integer field short; two rounds show that a
    // repeated cut block is not reported again.
    port->Deliver(Bytes(block.begin(), block.end() - 3));  // cut short inside the integer
    ServeSlave(slave);
    ServeSlave(slave);
  }
  // Whatever the cut block wrote into the probe is undone.
  EXPECT_EQ(probe->Value<uint16_t>(1), 1) << "what a cut block half wrote is put back";
  EXPECT_EQ(slave->Loaded(), 0);
  const size_t shown = h.errors.size();
  EXPECT_GE(shown, 1u);
  // The whole block then loads without adding an error.
  port->Deliver(block);
  ServeSlave(slave);
  ServeSlave(slave);
  EXPECT_EQ(slave->Loaded(), 1);
  EXPECT_EQ(h.errors.size(), shown) << "shown once";
  // More than a block without a pause is dropped.
  port->Deliver(Bytes(600, 1));
  port->Deliver(Bytes(600, 2));
  ServeSlave(slave);
  EXPECT_EQ(slave->Gathered(), 0u);
}

TEST_F(SettingsLink, TooLargeBlockIsNotSentAndShortWriteClosesThePort) {
  auto* port = h.Add<TScriptedPort>(TScriptedPort::kSub, "P", catPort);
  TFBSettingsLink* master = AddLink("M", port, true);
  h.Start();
  // Eight scans give exactly one send, matching the settings block byte for byte.
  h.Scan(8);
  ASSERT_EQ(port->Writes.size(), 1u);
  EXPECT_EQ(port->Writes[0], OwnBlock());

  // A port that takes only 10 bytes makes the write short; the link closes the port once and drops
  // to Mode 0.
  port->MaxTake = 10;
  const int closes = port->Closes;
  ASSERT_TRUE(h.ScanUntil([&] { return master->Sended != 0; }, 10));
  EXPECT_EQ(port->Closes, closes + 1);
  EXPECT_EQ(master->Mode, 0);
  port->MaxTake = 0xFFFF;

  // Grow the settings block past 1,023 bytes.
  TLayoutFB* big = nullptr;
  for (int n = 0; OwnBlock().size() <= blocks::kSettingsBlockMax; ++n) {
    // A new block every 30 fields stays under TLayoutFB's field limit.
    if (n % 30 == 0) big = h.Add<TLayoutFB>(TLayoutFB::kSub, "Big");
    big->AddField(dtByte, kSetpoint);
  }
  // The loop stops at the first size above kSettingsBlockMax, here 1024 bytes.
  EXPECT_EQ(OwnBlock().size(), 1024u);
  port->Writes.clear();
  h.errors.clear();
  for (int k = 0; k < 20; ++k) {
    h.Scan();
    EXPECT_FALSE(master->Sended);
  }
  EXPECT_TRUE(port->Writes.empty());
  // An oversized block is never written, and its error appears only once over 20 scans.
  EXPECT_EQ(h.errors.size(), 1u) << "reported once";
}

// A test-only DataLink area (category 18) that records its name and its references' resolution.
class TTestArea : public TFB, public blocks::TDataLinkArea {
public:
  static constexpr uint16_t kSub = 246;
  TTestArea(uint8_t agr, uint16_t pos) : TFB(agr, pos) {
    BaseType = catData;
    SubType = kSub;
  }
  // Records the name the parity block gives this area.
  void SetAreaName(std::string_view n) override { name = std::string(n); }
  // Counts resolutions, to show that the parity block resolves references again after naming the
  // areas.
  void InitRefsPtr(TDevice*) override { ++resolved; }
  std::string name;
  int resolved = 0;
};

TEST(IPParity, NamesTheAreasByParityCutTo8) {
  RegisterLinkTestTypes();
  static TFbClassRec area{&CreateFbOf<TTestArea>, catData, TTestArea::kSub, 0, 0, nullptr};
  // Registration runs once per process through a static initializer.
  static bool once = (RegisterFbClass(area), true);
  (void)once;
  for (bool odd : {true, false}) {
    SwitchScope all(2, false, true);
    ControlHarness h;
    auto* mine = h.Add<TTestArea>(TTestArea::kSub, "Mine", catData);
    auto* partner = h.Add<TTestArea>(TTestArea::kSub, "Partner", catData);
    auto* p = h.Add<blocks::TIPodd>(blocks::kIPParitySub, "Parity", catMiddleLevel);
    EXPECT_TRUE(p->Flags & fbOnlyNU);
    p->Ref(1) = ControlHarness::FieldRef(mine, 0);
    p->Ref(2) = ControlHarness::FieldRef(partner, 0);
    // The 12-byte name is cut to its first 8 bytes when the field is set; the local handle is
    // released afterwards.
    const uint32_t longName = StrNew("MainAreaLong");
    p->SetFieldValue(3, &longName);
    StrRelease(longName);
    EXPECT_EQ(StrView(p->OddName), "MainArea");
    // With Odd set, this controller's own area takes field 3's name and the partner's area takes
    // "Even"; when Odd is clear the two names swap.
    p->Odd = odd ? 1 : 0;
    h.Start();
    EXPECT_EQ(mine->name, odd ? "MainArea" : "Even");
    EXPECT_EQ(partner->name, odd ? "Even" : "MainArea");
    EXPECT_GE(mine->resolved, 2) << "resolved again after naming";
    EXPECT_EQ(h.errors.front(), odd ? "TIPodd.InitRefsPtr Odd" : "TIPodd.InitRefsPtr Even");
  }
}

}  // namespace
}  // namespace blocks_test
