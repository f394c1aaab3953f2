#include "kolt/time/qvtimer.h"

#include <chrono>
#include <cmath>
#include <mutex>
#include <thread>

#include "vante/datetime.h"
#include "vante/exceptions.h"

namespace kolt {

namespace {

uint32_t TicksNotInstalled() { vante::AssertFailed("Не установлен источник тиков", __FILE__, __LINE__); }
void InitNotInstalled() { vante::AssertFailed("Не установлен источник тиков", __FILE__, __LINE__); }

// Scaled-time state. The scan thread switches it under `writer`; readers on any thread take the real
// source, the factor and both bases as one consistent set under a sequence count (odd while a switch
// is under way), and read again when a switch came between. A reader thus never combines the real
// source of one moment with the bases of another. The order comes from the operations themselves, not
// from fences (which ThreadSanitizer cannot follow): a switch marks the count odd with a
// read-modify-write before it changes anything and stores the state with release, and readers load it
// with acquire, so a reader that sees any of a switch's values sees the count moved on. A source that
// counts in memory reads its counter with acquire or stronger, so that the re-check comes after it. On
// x86-64 these are the plain moves that relaxed ones were.
struct Scale {
  std::mutex writer;
  std::atomic<uint32_t> seq{0};
  std::atomic<float> factor{0.0f};
  std::atomic<bool> realTime{true};
  std::atomic<uint32_t> modelBase{0}, realBase{0};
};
Scale& S() {
  static Scale s;
  return s;
}

uint32_t ScaledModel(uint32_t modelBase, uint32_t realBase, float factor, uint32_t r) {
  return (modelBase + uint32_t(std::llround(double((r - realBase) & kTickMask) * factor))) & kTickMask;
}

// A switch of the scaled-time state: readers wait for its end (or read again), and the real tick it
// takes comes after every read that used the state before it.
class ScaleSwitch {
public:
  explicit ScaleSwitch(Scale& s) : s_(s), lock_(s.writer) {
    s_.seq.fetch_add(1);  // odd; nothing of the switch, the real tick it takes included, comes before it
  }
  ~ScaleSwitch() { s_.seq.store(s_.seq.load(std::memory_order_relaxed) + 1, std::memory_order_release); }
  ScaleSwitch(const ScaleSwitch&) = delete;
  ScaleSwitch& operator=(const ScaleSwitch&) = delete;

private:
  Scale& s_;
  std::lock_guard<std::mutex> lock_;
};

// Model time continues from where it is, at the factor in force so far.
void SyncScaledTime(Scale& s) {
  const uint32_t r = GetTicksHook.load(std::memory_order_relaxed)();
  const float f = s.factor.load(std::memory_order_relaxed);
  const uint32_t mb = s.modelBase.load(std::memory_order_relaxed);
  const uint32_t rb = s.realBase.load(std::memory_order_relaxed);
  s.modelBase.store(f > 0 ? ScaledModel(mb, rb, f, r) : (mb + ((r - rb) & kTickMask)) & kTickMask,
                    std::memory_order_release);
  s.realBase.store(r, std::memory_order_release);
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
  ScaleSwitch sw(S());
  GetTicksHook.store(get ? get : &TicksNotInstalled);
  InitTimerSystemHook.store(init ? init : &InitNotInstalled);
}

void ResetTimeBase() {
  {
    Scale& s = S();
    ScaleSwitch sw(s);
    s.factor.store(0.0f, std::memory_order_release);
    s.realTime.store(true, std::memory_order_release);
    s.modelBase.store(0, std::memory_order_release);
    s.realBase.store(0, std::memory_order_release);
    GetTicksHook.store(&TicksNotInstalled);
    InitTimerSystemHook.store(&InitNotInstalled);
  }
  DtCache& d = D();
  std::lock_guard<std::mutex> g(d.lock);
  d.curTick = 0;
  d.lastCompTick = 0xFFFFFFFF;
  d.lastReadTick = 0;
  d.lastReading = d.lastDt = 0.0;
  d.text.clear();
}

uint32_t GetTicks() {
  Scale& s = S();
  for (;;) {
    const uint32_t before = s.seq.load();
    if (before & 1) {
      std::this_thread::yield();  // a switch is under way on the scan thread
      continue;
    }
    const TickFn real = GetTicksHook.load(std::memory_order_acquire);
    const float f = s.factor.load(std::memory_order_acquire);
    const uint32_t mb = s.modelBase.load(std::memory_order_acquire);
    const uint32_t rb = s.realBase.load(std::memory_order_acquire);
    const uint32_t r = real();
    if (s.seq.load() != before) continue;
    return f > 0 ? ScaledModel(mb, rb, f, r) : r;
  }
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

float GetTimeScale() { return S().factor.load(); }

bool RealTime() { return S().realTime.load(); }

void SetTimeScale(float x) {
  Scale& s = S();
  ScaleSwitch sw(s);
  const bool newReal = x <= 0;
  const bool wasReal = s.realTime.load(std::memory_order_relaxed);
  if (newReal && !wasReal) {
    // Back to the real counter.
    s.modelBase.store(0, std::memory_order_release);
    s.realBase.store(0, std::memory_order_release);
  } else if (!newReal) {
    // Into simulated time, model time starts at the real count (the old factor is still <= 0); with a
    // new factor it stays continuous.
    if (wasReal || x != s.factor.load(std::memory_order_relaxed)) SyncScaledTime(s);
  }
  s.realTime.store(newReal, std::memory_order_release);
  s.factor.store(x, std::memory_order_release);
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
  // A new run: the last run's boundaries must not show in its first scan.
  HourBoundary = MinuteBoundary = SecondBoundary = 0;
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
