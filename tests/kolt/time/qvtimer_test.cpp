#include "kolt/time/qvtimer.h"

#include <gtest/gtest.h>

#include <atomic>
#include <string>
#include <thread>

#include "kolt/names/kernel_registration.h"
#include "kolt/time/systimer.h"
#include "vante/datetime.h"
#include "vante/exceptions.h"

namespace {

using namespace kolt;

uint32_t gTick = 0;
int gClockReads = 0;
double gLocal = 0;

uint32_t ManualTicks() { return gTick & kTickMask; }
void ManualInit() {}
double ManualLocal() {
  ++gClockReads;
  return gLocal;
}
double ManualUtc() { return gLocal; }

class TimeBase : public ::testing::Test {
protected:
  void SetUp() override {
    ResetKernelState();
    gTick = 1000;
    gClockReads = 0;
    gLocal = vante::EncodeDateTime({2026, 3, 14, 10, 59, 59, 500});
    SetTickSource(&ManualTicks, &ManualInit);
    SetWallClock(&ManualLocal, &ManualUtc);
  }
  void TearDown() override { ResetKernelState(); }
};

TEST_F(TimeBase, StoppedTimerKeepsItsValue) {
  TTickTimer t;
  StartTimer(t);
  EXPECT_TRUE(TimerRunning(t));
  gTick += 250;
  EXPECT_EQ(TimerElapsed(t), 250u);
  StopTimer(t);
  EXPECT_FALSE(TimerRunning(t));
  EXPECT_EQ(t, 250u);
  gTick += 1000;
  EXPECT_EQ(TimerElapsed(t), 250u);
  StopTimer(t);
  EXPECT_EQ(t, 250u);
}

TEST_F(TimeBase, ElapsedAcrossTheWrap) {
  gTick = 0x7FFFFFF0;
  TTickTimer t;
  StartTimer(t);
  gTick = 0x80000000u + 10;  // the source wraps to 10
  EXPECT_EQ(ManualTicks(), 10u);
  EXPECT_EQ(TimerElapsed(t), 26u);
  StartTimerAt(t, 30);  // as if started 30 ticks ago, before the wrap
  EXPECT_EQ(TimerElapsed(t), 30u);
}

TEST_F(TimeBase, ShiftTimer) {
  TTickTimer t = 0;
  ShiftTimer(t, 5);
  EXPECT_EQ(t, 5u);
  EXPECT_FALSE(TimerRunning(t));
  t = kTimerRunning;
  ShiftTimer(t, 5);
  EXPECT_EQ(t, 5u);
  EXPECT_FALSE(TimerRunning(t));
  StartTimer(t);
  gTick += 100;
  ShiftTimer(t, 5);
  EXPECT_TRUE(TimerRunning(t));
  EXPECT_EQ(TimerElapsed(t), 95u);
  t = 7;  // a stopped non-zero timer becomes running
  ShiftTimer(t, 5);
  EXPECT_EQ(t, kTimerRunning | 12u);
}

TEST_F(TimeBase, ResetAndSetValue) {
  TTickTimer t;
  SetTimerValue(t, 0xFFFFFFFF);
  EXPECT_EQ(t, kTickMask);
  ResetTimer(t);
  EXPECT_TRUE(TimerIsZero(t));
}

TEST_F(TimeBase, TimeScaleTwoAndBack) {
  EXPECT_TRUE(RealTime());
  SetTimeScale(2.0f);
  EXPECT_FALSE(RealTime());
  EXPECT_EQ(GetTimeScale(), 2.0f);
  EXPECT_EQ(GetTicks(), 1000u);  // model time continues from the real count
  gTick += 100;
  EXPECT_EQ(GetTicks(), 1200u);
  SetTimeScale(4.0f);  // a new factor keeps model time continuous
  EXPECT_EQ(GetTicks(), 1200u);
  gTick += 10;
  EXPECT_EQ(GetTicks(), 1240u);
  SetTimeScale(0.0f);
  EXPECT_TRUE(RealTime());
  EXPECT_EQ(GetTicksHook.load(), &ManualTicks);
  EXPECT_EQ(GetTicks(), 1110u);
  SetTimeScale(-1.0f);  // real time stays: only the factor is stored
  EXPECT_EQ(GetTimeScale(), -1.0f);
  EXPECT_EQ(GetTicksHook.load(), &ManualTicks);
}

TEST_F(TimeBase, RealCounterWrapsWhileScaled) {
  gTick = 0x7FFFFF00;
  SetTimeScale(2.0f);
  gTick = 0x80000000u + 0x100;  // real counter wrapped; 0x200 real ticks passed
  EXPECT_EQ(GetTicks(), (0x7FFFFF00u + 0x400u) & kTickMask);
  SetTimeScale(3.0f);
  gTick += 1;
  EXPECT_EQ(GetTicks(), (0x7FFFFF00u + 0x403u) & kTickMask);
  SetTimeScale(0.0f);
}

TEST_F(TimeBase, SwitchingTwiceIntoSimulatedTimeAsserts) {
  SetTimeScale(2.0f);
  EXPECT_THROW(SetTickSource(&ManualTicks, &ManualInit), vante::EAssertionFailed);
  SetTimeScale(0.0f);
}

TEST_F(TimeBase, DateTimeReReadOncePerMinuteOfTicks) {
  const double first = GetFBDateTime();
  EXPECT_EQ(gClockReads, 1);
  EXPECT_DOUBLE_EQ(first, gLocal);
  EXPECT_FALSE(TickChanged());
  gLocal += 1.0;  // the wall clock jumps; only a re-read sees it
  gTick += 5999;
  EXPECT_TRUE(TickChanged());
  EXPECT_DOUBLE_EQ(GetFBDateTime(), first + 5999 / 8640000.0);
  EXPECT_EQ(gClockReads, 1);
  gTick += 1;
  EXPECT_DOUBLE_EQ(GetFBDateTime(), gLocal);
  EXPECT_EQ(gClockReads, 2);
  EXPECT_EQ(GetFBDateTimeText(), "15.03.2026 10:59:59");
}

TEST_F(TimeBase, SimulatedDateTimeRunsFromTheLastReading) {
  const double first = GetFBDateTime();
  SetTimeScale(10.0f);
  gTick += 6000;  // 60,000 model ticks
  EXPECT_DOUBLE_EQ(GetFBDateTime(), first + 60000 / 8640000.0);
  EXPECT_EQ(gClockReads, 1);
  SetTimeScale(0.0f);
}

TEST_F(TimeBase, CalendarFlagsFirstAndSecondScan) {
  InitTimeFlags();
  EXPECT_EQ(NewDay + NewHour + NewMinute + NewSecond, 4);
  EXPECT_EQ(NewTepInterval, 1);
  EXPECT_TRUE(TimerRunning(TepIntervalTimer));
  gTick += 1;
  UpdateTimeFlags();
  EXPECT_EQ(NewDay + NewHour + NewMinute + NewSecond, 0);
  gTick += 99;
  UpdateTimeFlags();
  EXPECT_EQ(NewSecond, 1);
  EXPECT_EQ(NewMinute, 0);
  UpdateTimeFlags();
  EXPECT_EQ(NewSecond, 0);
  // A late scan keeps the rhythm: the base advances by one period only.
  gTick += 250;
  UpdateTimeFlags();
  EXPECT_EQ(NewSecond, 1);
  gTick += 1;
  UpdateTimeFlags();
  EXPECT_EQ(NewSecond, 1);  // 351 ticks since start: base at 200 reached again
}

TEST_F(TimeBase, WallClockBoundariesAt105959500) {
  InitTimeFlags();  // 10:59:59.500: every boundary is 51 ticks away
  gTick += 50;
  UpdateTimeFlags();
  EXPECT_EQ(SecondBoundary + MinuteBoundary + HourBoundary, 0);
  gTick += 1;
  UpdateTimeFlags();
  EXPECT_EQ(SecondBoundary, 1);
  EXPECT_EQ(MinuteBoundary, 1);
  EXPECT_EQ(HourBoundary, 1);
  gTick += 100;
  UpdateTimeFlags();
  EXPECT_EQ(SecondBoundary, 1);
  EXPECT_EQ(MinuteBoundary, 0);
  EXPECT_EQ(HourBoundary, 0);
}

TEST_F(TimeBase, FlagsKeepRisingAcrossTheTickWrap) {
  gTick = (1u << 31) - 50;
  InitTimeFlags();
  gTick += 10;
  UpdateTimeFlags();
  EXPECT_EQ(NewSecond, 0);
  gTick += 190;  // 200 ticks after the start, the counter has wrapped
  UpdateTimeFlags();
  EXPECT_EQ(NewSecond, 1);
  // The second boundary (51 ticks after the start) lay before the wrap; it is raised and moves on by
  // one second per scan until it is ahead again (151, then 251).
  EXPECT_EQ(SecondBoundary, 1);
  gTick += 1;
  UpdateTimeFlags();
  EXPECT_EQ(SecondBoundary, 1);
  gTick += 1;
  UpdateTimeFlags();
  EXPECT_EQ(SecondBoundary, 0);
}

TEST_F(TimeBase, BoundaryBeyondTheWrapIsNotRaisedEarly) {
  gTick = (1u << 31) - 20;  // the second boundary falls at 31 after the wrap
  InitTimeFlags();
  gTick += 19;
  UpdateTimeFlags();
  EXPECT_EQ(SecondBoundary, 0);
  gTick += 32;  // 51 ticks after the start
  UpdateTimeFlags();
  EXPECT_EQ(SecondBoundary, 1);
}

TEST_F(TimeBase, InitTimeFlagsClearsTheLastRunsBoundaries) {
  InitTimeFlags();  // 10:59:59.500
  gTick += 51;
  UpdateTimeFlags();
  ASSERT_EQ(SecondBoundary + MinuteBoundary + HourBoundary, 3);
  InitTimeFlags();
  EXPECT_EQ(SecondBoundary + MinuteBoundary + HourBoundary, 0);
}

// Every read advances the real counter, so reads and switches interleave as densely as they can.
std::atomic<uint32_t> gRunningTick{1000};
uint32_t RunningTicks() { return gRunningTick.fetch_add(1) & kTickMask; }

// One thread reads ticks while the scan thread switches simulated time on and off and changes its
// factor. Every factor is at most 1, so each switch keeps model time continuous or moves it forward.
TEST_F(TimeBase, TickReadsOnAnotherThreadSurviveScaleSwitches) {
  SetTickSource(&RunningTicks, &ManualInit);
  std::atomic<bool> done{false}, failed{false};
  std::atomic<uint64_t> reads{0};
  std::string fault;  // written by the reader before it sets `failed`
  std::thread reader([&] {
    uint32_t last = 0;
    try {
      while (!done.load()) {
        const uint32_t t = GetTicks();
        if (t < last) {
          fault = "model time ran backwards: " + std::to_string(last) + " then " + std::to_string(t);
          failed = true;
          return;
        }
        last = t;
        ++reads;
      }
    } catch (const std::exception& e) {
      fault = std::string("a tick read raised: ") + e.what();
      failed = true;
    }
  });
  while (reads.load() == 0 && !failed.load()) std::this_thread::yield();  // the reader runs first
  for (int k = 0; !failed.load() && (k < 20000 || reads.load() < 100000); ++k) {
    SetTimeScale(0.5f);
    SetTimeScale(k % 2 ? 1.0f : 0.25f);
    SetTimeScale(0.0f);
  }
  done = true;
  reader.join();
  EXPECT_EQ(fault, "");
  EXPECT_TRUE(RealTime());
  EXPECT_EQ(GetTicksHook.load(), &RunningTicks);
}

TEST(TickSource, AssertsUntilInstalled) {
  ResetTimeBase();
  EXPECT_THROW(GetTicks(), vante::EAssertionFailed);
  InstallSystemTimer();
  try {
    SystemTicks();
    ADD_FAILURE() << "a tick was read before InitTimerSystem";
  } catch (const vante::EAssertionFailed& e) {
    EXPECT_EQ(e.Text(), "Не вызван InitTimerSystem");
  }
  InitTimerSystem();
  const uint32_t t = GetTicks();
  EXPECT_LE(t, kTickMask);
  ResetTimeBase();
}

}  // namespace
