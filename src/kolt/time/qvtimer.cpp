#include "kolt/time/qvtimer.h"

#include <chrono>
#include <cmath>
#include <mutex>

#include "vante/datetime.h"
#include "vante/exceptions.h"

namespace kolt {

namespace {

uint32_t TicksNotInstalled() { vante::AssertFailed("Не установлен источник тиков", __FILE__, __LINE__); }
void InitNotInstalled() { vante::AssertFailed("Не установлен источник тиков", __FILE__, __LINE__); }

// Scaled-time state, read by ScaledTicks on any thread.
struct Scale {
  std::mutex lock;
  float factor = 0.0f;
  bool realTime = true;
  TickFn savedReal = nullptr;
  uint32_t modelBase = 0, realBase = 0;
};
Scale& S() {
  static Scale s;
  return s;
}

uint32_t ScaledModel(Scale& s, uint32_t r) {
  return (s.modelBase + uint32_t(std::llround(double((r - s.realBase) & kTickMask) * s.factor))) & kTickMask;
}

uint32_t ScaledTicks() {
  Scale& s = S();
  std::lock_guard<std::mutex> g(s.lock);
  ZUL_ASSERT(s.factor > 0 && s.savedReal != nullptr);
  return ScaledModel(s, s.savedReal());
}

// Model time continues from where it is, at the factor in force so far.
void SyncScaledTime(Scale& s) {
  const uint32_t r = s.savedReal();
  if (s.factor > 0)
    s.modelBase = ScaledModel(s, r);
  else
    s.modelBase = (s.modelBase + ((r - s.realBase) & kTickMask)) & kTickMask;
  s.realBase = r;
}

// Date-time cache.
struct DtCache {
  std::mutex lock;
  uint32_t curTick = 0;
  uint32_t lastCompTick = 0xFFFFFFFF;
  uint32_t lastReadTick = 0;
  double lastReading = 0.0;
  double lastDt = 0.0;
  std::string text;
};
DtCache& D() {
  static DtCache d;
  return d;
}

// Flag bases and boundaries, kept masked.
uint32_t gDayBase, gHourBase, gMinuteBase, gSecondBase;
uint32_t gNextHour, gNextMinute, gNextSecond;

}  // namespace

std::atomic<TickFn> GetTicksHook{&TicksNotInstalled};
std::atomic<InitTimerFn> InitTimerSystemHook{&InitNotInstalled};

uint8_t NewDay, NewHour, NewMinute, NewSecond;
uint8_t HourBoundary, MinuteBoundary, SecondBoundary;
uint8_t NewTepInterval;
TTickTimer TepIntervalTimer;

void SetTickSource(TickFn get, InitTimerFn init) {
  ZUL_ASSERT(RealTime());
  GetTicksHook.store(get ? get : &TicksNotInstalled);
  InitTimerSystemHook.store(init ? init : &InitNotInstalled);
}

void ResetTimeBase() {
  {
    Scale& s = S();
    std::lock_guard<std::mutex> g(s.lock);
    s.factor = 0.0f;
    s.realTime = true;
    s.savedReal = nullptr;
    s.modelBase = s.realBase = 0;
  }
  GetTicksHook.store(&TicksNotInstalled);
  InitTimerSystemHook.store(&InitNotInstalled);
  DtCache& d = D();
  std::lock_guard<std::mutex> g(d.lock);
  d.curTick = 0;
  d.lastCompTick = 0xFFFFFFFF;
  d.lastReadTick = 0;
  d.lastReading = d.lastDt = 0.0;
  d.text.clear();
}

void SetWallClock(WallClockFn local, WallClockFn utc) { vante::SetWallClock(local, utc); }
double GetLocalDateTime() { return vante::Now(); }
double GetUtcDateTime() { return vante::UtcNow(); }

void StartTimer(TTickTimer& t) { t = GetTicks() | kTimerRunning; }
void StartTimerAt(TTickTimer& t, uint32_t ticksAgo) { t = (GetTicks() - ticksAgo) | kTimerRunning; }

uint32_t TimerElapsed(TTickTimer t) {
  if (t & kTimerRunning) return (GetTicks() - t) & kTickMask;
  return t;
}

void StopTimer(TTickTimer& t) {
  if (t & kTimerRunning) t = (GetTicks() - t) & kTickMask;
}

void ShiftTimer(TTickTimer& t, uint32_t n) {
  if ((t & kTickMask) == 0)
    t = (t + n) & kTickMask;
  else
    t = (((t & kTickMask) + n) & kTickMask) | kTimerRunning;
}

float GetTimeScale() {
  Scale& s = S();
  std::lock_guard<std::mutex> g(s.lock);
  return s.factor;
}

bool RealTime() {
  Scale& s = S();
  std::lock_guard<std::mutex> g(s.lock);
  return s.realTime;
}

void SetTimeScale(float x) {
  Scale& s = S();
  std::lock_guard<std::mutex> g(s.lock);
  const bool newReal = x <= 0;
  if (newReal && !s.realTime) {
    ZUL_ASSERT(s.savedReal != nullptr);
    GetTicksHook.store(s.savedReal, std::memory_order_release);
    s.savedReal = nullptr;
    s.modelBase = s.realBase = 0;
  } else if (!newReal && s.realTime) {
    ZUL_ASSERT(s.savedReal == nullptr);
    s.savedReal = GetTicksHook.load();
    SyncScaledTime(s);  // factor still the old one (<= 0): model time starts at the real count
    GetTicksHook.store(&ScaledTicks, std::memory_order_release);
  } else if (!newReal && x != s.factor) {
    SyncScaledTime(s);
  }
  s.realTime = newReal;
  s.factor = x;
}

bool TickChanged() {
  DtCache& d = D();
  std::lock_guard<std::mutex> g(d.lock);
  d.curTick = GetTicks();
  return d.curTick != d.lastCompTick;
}

double GetFBDateTime() {
  const bool real = RealTime();
  DtCache& d = D();
  const uint32_t cur = GetTicks();
  std::lock_guard<std::mutex> g(d.lock);
  d.curTick = cur;
  if (cur == d.lastCompTick) return d.lastDt;
  const uint32_t delta = (cur - d.lastReadTick) & kTickMask;
  double result;
  if (d.lastReading == 0.0 || (real && delta >= 6000)) {
    result = GetLocalDateTime();
    d.lastReading = result;
    d.lastReadTick = cur;
  } else {
    result = d.lastReading + double(delta) / 8640000.0;
  }
  d.lastDt = result;
  d.lastCompTick = cur;
  d.text.clear();
  return result;
}

std::string GetFBDateTimeText() {
  const double dt = GetFBDateTime();
  DtCache& d = D();
  std::lock_guard<std::mutex> g(d.lock);
  if (d.text.empty()) d.text = vante::FixedFormat::DateTime(dt);
  return d.text;
}

void InitTimeFlags() {
  NewDay = NewHour = NewMinute = NewSecond = 1;
  const uint32_t now = GetTicks() & kTickMask;
  gDayBase = gHourBase = gMinuteBase = gSecondBase = now;
  const vante::DateParts p = vante::DecodeDateTime(GetFBDateTime());
  gNextSecond = (now + uint32_t((1000 - p.msec) / 10 + 1)) & kTickMask;
  gNextMinute = (gNextSecond + uint32_t(59 - p.second) * 100) & kTickMask;
  gNextHour = (gNextMinute + uint32_t(59 - p.minute) * 6000) & kTickMask;
  NewTepInterval = 1;
  StartTimer(TepIntervalTimer);
}

namespace {
// A period flag: reached when a full period passed since its base (modulo 2^31); the base then
// advances by exactly one period so the rhythm survives late scans.
uint8_t Period(uint32_t r, uint32_t& base, uint32_t period) {
  if (((r - base) & kTickMask) < period) return 0;
  base = (base + period) & kTickMask;
  return 1;
}
// A wall-clock boundary: reached when r is at or past it, "past" meaning within 2^30 ticks after it.
uint8_t Boundary(uint32_t r, uint32_t& next, uint32_t period) {
  if (((r - next) & kTickMask) >= (1u << 30)) return 0;
  next = (next + period) & kTickMask;
  return 1;
}
}  // namespace

void UpdateTimeFlags() {
  const uint32_t r = GetTicks() & kTickMask;
  NewDay = Period(r, gDayBase, 8640000);
  NewHour = Period(r, gHourBase, 360000);
  NewMinute = Period(r, gMinuteBase, 6000);
  NewSecond = Period(r, gSecondBase, 100);
  HourBoundary = Boundary(r, gNextHour, 360000);
  MinuteBoundary = Boundary(r, gNextMinute, 6000);
  SecondBoundary = Boundary(r, gNextSecond, 100);
}

}  // namespace kolt
