// The port switch between two redundant lines and the port activity monitor.
#include <gtest/gtest.h>

#include "blocks/harness.h"
#include "blocks/ports/qvfbpcom.h"
#include "blocks/ports/qvfbpmon.h"
#include "blocks/ports/scripted_port.h"

namespace blocks_test {
namespace {

using namespace blocks;
using namespace kolt;

// Fixture: scripted ports P1 and P2 go into the commutator's references 1 and 2, and all wiring is
// done before Start; before any command the tests expect Current() to be P1.
class PortSwitch : public ::testing::Test {
protected:
  void SetUp() override {
    RegisterPortTestTypes();
    h = std::make_unique<ControlHarness>();
    p1 = h->Add<TScriptedPort>(TScriptedPort::kSub, "P1", catPort);
    p2 = h->Add<TScriptedPort>(TScriptedPort::kSub, "P2", catPort);
    sw = h->Add<TPortCommutator>(kPortCommutatorSub, "Sw", catPort);
    sw->Ref(1) = ControlHarness::FieldRef(p1, 0);
    sw->Ref(2) = ControlHarness::FieldRef(p2, 0);
    h->Start();
  }
  std::unique_ptr<ControlHarness> h;
  TScriptedPort *p1 = nullptr, *p2 = nullptr;
  TPortCommutator* sw = nullptr;
};

// A command acts only when its value rises from 0 to 1 between scans; a command held at 1 does
// nothing more.
TEST_F(PortSwitch, PassesToTheWorkingPortAndSwitchesOnARisingCommand) {
  sw->Speed = 9600;
  ASSERT_TRUE(EnsureConnected(sw));
  // Opening through the commutator opens the current port with the commutator's own Speed.
  EXPECT_EQ(p1->Speed, 9600) << "Open hands its speed on";
  EXPECT_EQ(sw->Write("one", 3), 3);
  p1->Deliver(ToBytes("r1"));
  char buf[8];
  EXPECT_EQ(sw->Read(buf, 8), 2);
  EXPECT_EQ(p1->Writes.size(), 1u);
  // Field 6 shows the port in use as text, "Порт1" while the first line is current.
  EXPECT_EQ(sw->FormatFieldValue(6), "Порт1");

  // Both raised in one scan: Port2 only.
  sw->UsePort1 = sw->UsePort2 = 1;
  // Both commands rise in this one scan and port 2 wins; the port that was in use is closed, and
  // the commutator's state becomes port 2's.
  h->Scan();
  EXPECT_EQ(sw->IsPort2, 1);
  EXPECT_EQ(sw->Current(), p2);
  EXPECT_EQ(p1->Connected, psClosed) << "the port left is closed";
  EXPECT_EQ(sw->Connected, p2->Connected);
  h->Scan();
  EXPECT_EQ(sw->IsPort2, 1) << "UsePort1 is acted on only when it changes again";
  ASSERT_TRUE(EnsureConnected(sw));
  EXPECT_EQ(sw->Write("two", 3), 3);
  EXPECT_EQ(p2->Writes.size(), 1u);

  // UsePort1 is still 1 from the earlier scan, so it is dropped to 0 for one scan; the next 1 is
  // then a fresh rise, and without that scan the switch back would not happen.
  sw->UsePort1 = 0;
  h->Scan();
  sw->UsePort1 = 1;
  h->Scan();
  EXPECT_EQ(sw->IsPort2, 0);
  EXPECT_EQ(sw->Current(), p1);
  EXPECT_EQ(p2->Connected, psClosed);
  // P1 was closed when it was left and the switch back does not reopen it, so the commutator
  // reports P1's closed state until someone opens it again.
  EXPECT_EQ(sw->Connected, psClosed) << "the state is the current port's";
}

// With neither reference set, a scan leaves the commutator failed, it cannot be connected, and
// Write accepts no bytes.
TEST(PortSwitchAlone, WithoutPortsItFails) {
  RegisterPortTestTypes();
  ControlHarness h;
  auto* sw = h.Add<TPortCommutator>(kPortCommutatorSub, "Sw", catPort);
  h.Start();
  h.Scan();
  EXPECT_EQ(sw->Connected, psFailed);
  EXPECT_FALSE(EnsureConnected(sw));
  EXPECT_EQ(sw->Write("x", 1), 0);
}

// Monitor fixture: the line is reference 1 and field 2 is wired to harness bit 1, which is set to
// 1 unless a test clears it; with Interval 100 and MinIOCount 10, activity means at least ten
// bytes read within an interval.
class Monitor : public ::testing::Test {
protected:
  void SetUp() override {
    RegisterPortTestTypes();
    h = std::make_unique<ControlHarness>();
    line = h->Add<TScriptedPort>(TScriptedPort::kSub, "Line", catPort);
    mon = h->Add<TFBPortMonitor>(kPortMonitorSub, "Mon", catMiddleLevel);
    mon->Ref(1) = ControlHarness::FieldRef(line, 0);
    h->Wire(mon, 2, TBankFB::Bool(1));
    h->Bit(1) = 1;
    mon->Interval = 100;
    mon->MinIOCount = 10;
  }
  std::unique_ptr<ControlHarness> h;
  TScriptedPort* line = nullptr;
  TFBPortMonitor* mon = nullptr;
};

TEST_F(Monitor, ActivityBelowAndAtTheMinimum) {
  h->Start();
  h->Scan();
  EXPECT_EQ(mon->IOPresent, 1) << "present until an interval passes without activity";
  line->Deliver(Bytes(9, 1));
  // Scan(99) stays inside the first interval of 100, so the state is unchanged; Scan(2) crosses it
  // with only 9 bytes counted, one short of MinIOCount.
  h->Scan(99);
  EXPECT_EQ(mon->IOPresent, 1);
  h->Scan(2);
  EXPECT_EQ(mon->IOPresent, 0) << "nine bytes are below the minimum";
  // The ten bytes arrive in two pieces split at offset 4 (4 + 6); the count adds both, and the
  // empty Script shows every piece was read.
  line->DeliverSplit(Bytes(10, 2), {4});
  h->Scan(3);
  EXPECT_EQ(mon->IOPresent, 1) << "ten bytes, whenever they come";
  EXPECT_TRUE(line->Script.empty());
}

// With the condition bit cleared before Start, the monitor never opens the line and never calls
// Read, even though 50 bytes wait.
TEST_F(Monitor, AFalseConditionReportsNoActivityWithoutReading) {
  h->Bit(1) = 0;
  h->Start();
  line->Deliver(Bytes(50, 1));
  h->Scan();
  EXPECT_EQ(mon->IOPresent, 0);
  EXPECT_EQ(line->ReadCalls, 0);
  EXPECT_EQ(line->Connected, psClosed) << "not even opened";
}

}  // namespace
}  // namespace blocks_test
