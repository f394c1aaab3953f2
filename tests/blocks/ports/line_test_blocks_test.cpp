// The blocks that test lines: echo, echo test, ping meter and speed meter, and the worker thread.
#include <gtest/gtest.h>

#include <atomic>
#include <stdexcept>
#include <string>
#include <thread>

#include "blocks/harness.h"
#include "blocks/ports/aethread.h"
#include "blocks/ports/qvfbcros.h"
#include "blocks/ports/qvfbecho.h"
#include "blocks/ports/qvfberrp.h"
#include "blocks/ports/qvfbetst.h"
#include "blocks/ports/qvfbping.h"
#include "blocks/ports/scripted_port.h"
#include "blocks/ports/speedmeter.h"
#include "kolt/project/project_lock.h"
#include "kolt/project/qvproject.h"
#include "vante/log.h"

namespace blocks_test {
namespace {

using namespace blocks;
using namespace kolt;

// A null-port pair: the block under test on N1, its far end on N2.
class LineTest : public ::testing::Test {
protected:
  // Each test gets a fresh harness with two null ports. Types are registered before any block is
  // added, and Start is left to the test so it can add and set up its blocks first.
  void SetUp() override {
    RegisterPortTestTypes();
    h = std::make_unique<ControlHarness>();
    n1 = h->Add<TCrossPort>(kCrossPortSub, "N1", catPort);
    n2 = h->Add<TCrossPort>(kCrossPortSub, "N2", catPort);
    // Each port's first reference names the other, so bytes written on N1 are read on N2 and back.
    // Blocks under test attach to field 0 of one end.
    n1->Ref(1) = ControlHarness::FieldRef(n2, 0);
    n2->Ref(1) = ControlHarness::FieldRef(n1, 0);
  }
  // Counts the harness error lines that begin with head. rfind from position 0 can only match at
  // the start, so a line with head further in is not counted.
  int Reports(const std::string& head) {
    int n = 0;
    for (const std::string& e : h->errors) n += e.rfind(head, 0) == 0;
    return n;
  }
  std::unique_ptr<ControlHarness> h;
  TCrossPort *n1 = nullptr, *n2 = nullptr;
};

TEST_F(LineTest, EchoDropsAboutOnePacketInNoErrCount) {
  auto* echo = h->Add<TFBEcho>(kEchoSub, "Echo", catMiddleLevel);
  echo->Ref(1) = ControlHarness::FieldRef(n2, 0);
  // The echo on the far end loses about one packet in NoErrCount, so 1000 one-byte writes should
  // come back roughly 900 times.
  echo->NoErrCount = 10;
  h->Start();
  ASSERT_TRUE(EnsureConnected(n1));
  int back = 0;
  for (int k = 0; k < 1000; ++k) {
    n1->Write("p", 1);
    h->Scan();
    uint8_t b[4];
    // back adds up the bytes read back, one per written packet that survived the echo.
    back += n1->Read(b, sizeof b);
  }
  // With NoErrCount 10 the expected loss is 100 of 1000, and the band from 70 to 130 leaves room
  // for spread.
  EXPECT_GE(1000 - back, 70);
  EXPECT_LE(1000 - back, 130);
  // The echo's own drop counter must equal the shortfall exactly, so no byte was lost anywhere but
  // in the echo.
  EXPECT_EQ(int(echo->Dropped()), 1000 - back);
}

TEST_F(LineTest, EchoTestWithOnePacketKeepsOneInFlight) {
  auto* echo = h->Add<TFBEcho>(kEchoSub, "Echo", catMiddleLevel);
  echo->Ref(1) = ControlHarness::FieldRef(n2, 0);
  auto* test = h->Add<TFBEchoTest>(kEchoTestSub, "Test", catMiddleLevel);
  test->Ref(1) = ControlHarness::FieldRef(n1, 0);
  h->Start();
  int most = 0;
  uint16_t waiting = 0;
  // Runs along with the scans and keeps the most packets the tester ever had outstanding and the
  // most bytes ever waiting on N1.
  h->plant.push_back([&] {
    most = std::max(most, test->Outstanding());
    waiting = std::max(waiting, n1->Waiting());
  });
  ASSERT_TRUE(h->ScanUntil([&] { return test->Synchronised(); }, 600));
  // Synchronising takes at least 500 ticks; the message pairs those 500 ticks with 5 s.
  EXPECT_GE(h->Now(), 500u) << "the line is drained for 5 s first";
  h->Scan(2000);
  EXPECT_GT(test->Count, 900);
  EXPECT_EQ(test->Errors, 0);
  EXPECT_LE(test->Outstanding(), 1);
  // A peak of exactly 1 means a packet was out at some point and never two at once.
  EXPECT_EQ(most, 1);
  EXPECT_LT(waiting, test->BufSize) << "never more than one packet on the line";
  // At least 3,500 ticks have now passed in all, past one report period, so exactly one summary
  // line is expected.
  h->Scan(1000);
  ASSERT_EQ(Reports("Cnt30s="), 1);
  EXPECT_GT(test->Count30sec, 900);
  // The summary carries the period's count and loops, then the period's and the total errors, both
  // zero here.
  EXPECT_EQ(h->errors.back(), "Cnt30s=" + std::to_string(test->Count30sec) +
                                  " Loop30s=" + std::to_string(test->Loops30sec) + " Err30s=0 ErrAll=0");
}

TEST_F(LineTest, EchoTestCountsDamageAndStartsAgainAfterAQuietLine) {
  auto* echo = h->Add<TFBEcho>(kEchoSub, "Echo", catMiddleLevel);
  echo->Ref(1) = ControlHarness::FieldRef(n2, 0);
  auto* err = h->Add<TErrPort>(kErrPortSub, "Err", catPort);
  err->Ref(1) = ControlHarness::FieldRef(n1, 0);
  // Loss is switched off in the error port, so the only fault is the byte damage turned on below.
  err->SendLostPkt = err->RecvLostPkt = 0;
  auto* test = h->Add<TFBEchoTest>(kEchoTestSub, "Test", catMiddleLevel);
  test->Ref(1) = ControlHarness::FieldRef(err, 0);
  test->UsePkt = 3;
  h->rec.WatchField("errors", test, 5);
  h->rec.WatchField("count", test, 1);
  h->Start();
  ASSERT_TRUE(h->ScanUntil([&] { return test->Count > 50; }, 2000));
  // Damage starts only after more than 50 counted round trips, and it is switched off again as
  // soon as the first error shows.
  err->SendErrByte = 2;
  ASSERT_TRUE(h->ScanUntil([&] { return test->Errors > 0; }, 100));
  const uint32_t failed = h->Now();
  const int32_t countAtFault = test->Count;
  err->SendErrByte = 0;
  // An error drops synchronisation at once, so counting can only resume after the tester has
  // synchronised again.
  EXPECT_FALSE(test->Synchronised());
  ASSERT_TRUE(h->ScanUntil([&] { return test->Synchronised(); }, 600));
  // Resynchronising after the error takes at least 500 quiet ticks, as it does at start-up.
  EXPECT_GE(h->Now() - failed, 500u);
  h->Scan(100);
  int64_t resumed = -1;
  // Finds the first recorded change of count after the failure that rises above the count at the
  // fault, which is the first new round trip.
  for (const Recorder::Event& e : h->rec.Changes("count"))
    if (e.tick > failed && e.value > countAtFault) {
      resumed = e.tick;
      break;
    }
  ASSERT_GE(resumed, 0) << "counting again";
  EXPECT_GE(resumed - int64_t(failed), 500) << "only after the quiet line";
  // Damage was off again before another packet could be hurt, so exactly one error is expected.
  EXPECT_EQ(test->Errors, 1);
}

TEST_F(LineTest, PingMeterCountsRoundTripsAndKicksAStalledLine) {
  auto* ping = h->Add<TFBPing>(kPingSub, "Ping", catMiddleLevel);
  // The meter's output goes to bank bit 2 and its input comes from bit 1. Bit 2 is the one that is
  // later kicked.
  h->Wire(ping, 1, TBankFB::Bool(1));
  h->Wire(ping, 2, TBankFB::Bool(2));
  bool echoing = true;
  h->plant.push_back([&] {
    // The plant plays the far end: while echoing, it copies the meter's output bit back into its
    // input.
    if (echoing) h->Bit(1) = h->Bit(2);
  });
  h->Start();
  // 3,001 scans give no report yet. The 3,002nd closes the first period, which is why the loop
  // count is 3002.
  h->Scan(3001);
  EXPECT_EQ(Reports("Cnt30s="), 0) << "a period is more than 3,000 ticks";
  h->Scan();
  EXPECT_EQ(Reports("Cnt30s="), 1);
  // More than 2,900 round trips in 3,002 loops means nearly every scan completes one toggle and
  // its echo.
  EXPECT_GT(ping->Count30sec, 2900);
  EXPECT_EQ(ping->Loops30sec, 3002);
  EXPECT_EQ(h->errors.back(), "Cnt30s=" + std::to_string(ping->Count30sec) + " Loop30s=3002");
  // The far end stops answering: after the next period the meter toggles once more by itself.
  echoing = false;
  // The output is kept before the line goes silent, so a later flip can be seen.
  const uint8_t out = h->Bit(2);
  h->Scan(3001);
  EXPECT_EQ(ping->Count30sec, 0);
  // With nothing echoed, the period ends with no round trips and the meter flips its output by
  // itself.
  EXPECT_NE(h->Bit(2), out) << "kicked";
  EXPECT_EQ(Reports("Cnt30s="), 2);
}

TEST_F(LineTest, SpeedMeterMeasuresRoundTripsInItsPeriod) {
  auto* echo = h->Add<TFBEcho>(kEchoSub, "Echo", catMiddleLevel);
  echo->Ref(1) = ControlHarness::FieldRef(n2, 0);
  auto* meter = h->Add<TSpeedMeter>(kSpeedMeterSub, "Meter", catMiddleLevel);
  meter->Ref(1) = ControlHarness::FieldRef(n1, 0);
  meter->ObsPeriod = 100;
  h->Start();
  ASSERT_TRUE(h->ScanUntil([&] { return meter->SpeedRes != 0; }, 300));
  EXPECT_GE(meter->SpeedRes, 99);
  EXPECT_LE(meter->SpeedRes, 101);
  EXPECT_EQ(meter->Errors, 0);
}

TEST(AEThreadTest, RunsItsHandlerUnderTheProjectLockWhileEnabled) {
  // The handler is expected to see the main project as current, so that project is selected first.
  kolt::SelectMainProject();
  std::atomic<int> calls{0};
  std::atomic<bool> locked{true}, mainProject{true};
  {
    AEThread t([&] {
      // Each call folds in its own check. One call without the lock or with another project leaves
      // the flag false for good.
      locked = locked && ProjectLockHeld();
      mainProject = mainProject && CurrentProject() == &MainProject();
      ++calls;
    });
    t.Start();
    EXPECT_EQ(calls, 0) << "idle until enabled";
    t.SetEnabled(true);
    while (calls < 1000) std::this_thread::yield();
    t.SetEnabled(false);
    t.Stop();
    EXPECT_TRUE(t.Finished());
  }
  // The flags are read after the thread object has left its scope, so no call can still change
  // them.
  EXPECT_TRUE(locked);
  EXPECT_TRUE(mainProject);
}

TEST(AEThreadTest, AnExceptionEndsTheLoopAndIsLogged) {
  std::vector<std::string> logged;
  std::mutex m;
  // The hook may be called from the worker thread, so appends are made under the mutex. Only
  // level-4 entries are kept.
  vante::SetLogHook([&](std::string_view t, int level) {
    std::lock_guard<std::mutex> g(m);
    if (level == 4) logged.emplace_back(t);
  });
  AEThread t([] { throw std::runtime_error("link gone"); });
  t.Start();
  t.SetEnabled(true);
  // The throw must end the loop by itself, with no SetEnabled(false) or Stop before the wait.
  EXPECT_TRUE(t.WaitFinished(-1));
  // The hook is removed before the checks, so nothing logs into logged while it is read.
  vante::SetLogHook(nullptr);
  ASSERT_EQ(logged.size(), 1u);
  // The logged text is the exception's message after a fixed prefix.
  EXPECT_EQ(logged[0], "AEThread.Execute: link gone");
}

}  // namespace
}  // namespace blocks_test
