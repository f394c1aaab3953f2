// The kernel's time base: ticks of 1/100 s through a replaceable source, timer words, simulated time,
// the block system's date-time and the calendar flags the scan raises.
//
// Ticks are 31-bit and wrap after 2^31 (about 248.5 days); every difference is taken modulo 2^31, also
// in the calendar flags and in simulated time, so a long-running server keeps its flags.
#pragma once

#include <atomic>
#include <cstdint>
#include <string>

#include "vante/datetime.h"

namespace kolt {

constexpr uint32_t kTickMask = 0x7FFFFFFF;
constexpr uint32_t kTimerRunning = 0x80000000;

using TickFn = uint32_t (*)();
using InitTimerFn = void (*)();
using WallClockFn = vante::WallClockFn;

// The installed (real) tick source and its preparation; asserting stubs until a source is installed.
extern std::atomic<TickFn> GetTicksHook;
extern std::atomic<InitTimerFn> InitTimerSystemHook;
// The current tick: the real source, or model time while simulated time is in force. Any thread may
// read it while the scan thread switches the time scale: a read sees the source, factor and bases of
// one moment together, so a reader never meets a half-switched state and model time never runs
// backwards across a switch that keeps it continuous.
uint32_t GetTicks();
inline void InitTimerSystem() { InitTimerSystemHook.load(std::memory_order_acquire)(); }
// Installs a source (tests install a manual counter). Only valid in real time.
void SetTickSource(TickFn get, InitTimerFn init);
// Back to the asserting stubs; resets simulated time and the date-time cache (for tests).
void ResetTimeBase();

// The wall clock: local date-time (block system date-time) and UTC date-time (file stamps).
// Default: the system clock; tests install fixed clocks.
void SetWallClock(WallClockFn local, WallClockFn utc);
double GetLocalDateTime();
double GetUtcDateTime();

// Timer words (bit 31 running with the start tick below; clear: the elapsed ticks; 0 reset).
using TTickTimer = uint32_t;
void StartTimer(TTickTimer& t);
void StartTimerAt(TTickTimer& t, uint32_t ticksAgo);
void StopTimer(TTickTimer& t);
uint32_t TimerElapsed(TTickTimer t);
inline void ResetTimer(TTickTimer& t) { t = 0; }
inline void SetTimerValue(TTickTimer& t, uint32_t n) { t = n & kTickMask; }
inline bool TimerRunning(TTickTimer t) { return (t & kTimerRunning) != 0; }
inline bool TimerIsZero(TTickTimer t) { return t == 0; }
void ShiftTimer(TTickTimer& t, uint32_t n);

// Simulated time: factor > 0 runs model time at factor × real time; <= 0 is real time.
float GetTimeScale();
bool RealTime();
void SetTimeScale(float factor);

// Block system date-time.
bool TickChanged();
double GetFBDateTime();
std::string GetFBDateTimeText();

// Calendar flags, raised for exactly the scan in which they rose. Scan thread only. InitTimeFlags starts a
// run: the period flags rise, the wall-clock boundaries are cleared until the first UpdateTimeFlags.
extern uint8_t NewDay, NewHour, NewMinute, NewSecond;
extern uint8_t HourBoundary, MinuteBoundary, SecondBoundary;
extern uint8_t NewTepInterval;
extern TTickTimer TepIntervalTimer;
void InitTimeFlags();
void UpdateTimeFlags();

}  // namespace kolt
