/*
 * Tests the contract that the TFBPort base keeps for every port, using TFakePort, whose Open ends
 * in a state chosen per test and counts its calls. EnsureConnected reopens only closed and failed
 * ports. Changed settings wait for a direct Open. OnlySpeedChanged compares the pending settings
 * with the applied ones. The field descriptors and the state texts are checked. A stopped
 * controller closes its ports.
 */
#include "kolt/ports/qvfbport.h"

#include <gtest/gtest.h>

#include <memory>

#include "kolt/block/fbstring.h"
#include "kolt/block/qvfbutil.h"
#include "kolt/testblocks.h"

namespace {

using namespace kolt;

// A port whose opening ends in the state the test asks for; it counts what the contract calls.
class TFakePort : public TFBPort {
public:
  TFakePort(uint8_t agr, uint16_t pos) : TFBPort(agr, pos) { SubType = 251; }
  ~TFakePort() override { TFakePort::Close(); }
  // opens counts every Open; openings counts only those where the settings differed and were
  // applied.
  int opens = 0, openings = 0, closes = 0;
  uint8_t outcome = psConnected;
  void Close() override {
    ++closes;
    Connected = psClosed;
  }
  void Open() override {
    ++opens;
    // With the settings already applied, Open does nothing, so repeated opens do not reopen the
    // port.
    if (!SettingsChanged()) return;
    ++openings;
    ApplySettings();
    // This Close is counted as well, which is why the reopened rows expect two closes.
    Close();
    Connected = outcome;
  }
  uint16_t Write(const void*, uint16_t) override { return 0; }
  uint16_t Read(void*, uint16_t) override { return 0; }
};

TEST(PortBase, EnsureConnectedReopensOnlyClosedAndFailedPorts) {
  struct Row {
    uint8_t state, outcome;
    int opens, closes;
    bool result;
    uint8_t after;
  };
  const Row rows[] = {
      {psClosed, psConnected, 1, 2, true, psConnected},  // Close, then Open's own Close
      {psFailed, psConnected, 1, 2, true, psConnected},
      {psFailed, psFailed, 1, 2, false, psFailed},
      {psConnecting, psConnected, 0, 0, false, psConnecting},
      {psConnected, psFailed, 0, 0, true, psConnected},
  };
  for (const Row& r : rows) {
    SCOPED_TRACE(int(r.state));
    std::unique_ptr<TFakePort> p(new TFakePort(0, 0));
    p->Connected = r.state;
    p->outcome = r.outcome;
    EXPECT_EQ(EnsureConnected(p.get()), r.result);
    EXPECT_EQ(p->opens, r.opens);
    EXPECT_EQ(p->closes, r.closes);
    EXPECT_EQ(p->Connected, r.after);
  }
}

TEST(PortBase, SettingsChangedWhileConnectedWaitForADirectOpen) {
  std::unique_ptr<TFakePort> p(new TFakePort(0, 0));
  ASSERT_TRUE(EnsureConnected(p.get()));
  EXPECT_FALSE(p->SettingsChanged());
  p->COMPort = 7;
  StrSet(p->Format, "7E2");
  // The port stays connected with its old settings: still one opening, and COMPort 2 still
  // applied.
  EXPECT_TRUE(EnsureConnected(p.get()));
  EXPECT_EQ(p->openings, 1);
  EXPECT_EQ(p->AppliedPort, 2);
  // Only a direct Open applies the new port number and format.
  p->Open();
  EXPECT_EQ(p->openings, 2);
  EXPECT_EQ(p->AppliedPort, 7);
  EXPECT_EQ(StrView(p->AppliedFormat), "7E2");
}

TEST(PortBase, OnlySpeedChanged) {
  std::unique_ptr<TFakePort> p(new TFakePort(0, 0));
  ASSERT_TRUE(EnsureConnected(p.get()));
  p->Speed = 9600;
  EXPECT_TRUE(OnlySpeedChanged(p.get()));
  EXPECT_EQ(p->AppliedSpeed, 115200);  // restored after the question
  p->COMPort = 3;
  // A change other than speed makes the answer false.
  EXPECT_FALSE(OnlySpeedChanged(p.get()));
}

TEST(PortBase, FieldsAndStateTexts) {
  std::unique_ptr<TFakePort> p(new TFakePort(0, 0));
  EXPECT_EQ(p->BaseType, catPort);
  EXPECT_EQ(p->NFields, 5);
  EXPECT_EQ(p->Connected, psClosed);
  EXPECT_EQ(p->COMPort, 2);
  EXPECT_EQ(p->Speed, 115200);
  EXPECT_EQ(p->FormatText(), "8N1");
  EXPECT_EQ(p->FieldByIndex(4), &p->Format);
  EXPECT_EQ(p->FieldInfoByIndex(5)->Name, "Imited");
  EXPECT_EQ(p->FieldInfoByIndex(6), nullptr);
  const uint8_t states[] = {0, 3, 4, 255};
  EXPECT_EQ(p->FieldValueText(1, &states[0]), "Не соединено");
  EXPECT_EQ(p->FieldValueText(1, &states[1]), "Таймаут");
  // Only some state values have a text; 4 and 255 give an empty one.
  EXPECT_EQ(p->FieldValueText(1, &states[2]), "");
  EXPECT_EQ(p->FieldValueText(1, &states[3]), "");
}

class PortInProject : public kolt_test::ProjectFixture {};

TEST_F(PortInProject, AStoppedControllerClosesItsPorts) {
  static TFbClassRec rec{&CreateFbOf<TFakePort>, catPort, 251, 0, 0, nullptr};
  // Registered only when absent, because the class registry outlives kernel resets within the
  // process.
  if (!FindFbClass(catPort, 251, 0)) RegisterFbClass(rec);
  auto* port = Add<TFakePort>(1, "Port", catPort, 251);
  ASSERT_TRUE(EnsureConnected(port));
  dev->Stop();
  EXPECT_EQ(port->Connected, psClosed);
}

}  // namespace
