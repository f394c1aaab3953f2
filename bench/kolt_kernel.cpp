// Kernel hot paths: the tick source every block timer reads each scan, the registry lookup the loader
// makes per block, and creating and destroying blocks in block memory.
#include <benchmark/benchmark.h>

#include <deque>

#include "kolt/block/qvfbutil.h"
#include "kolt/project/agr.h"
#include "kolt/project/device.h"
#include "kolt/project/qvproject.h"
#include "kolt/time/qvtimer.h"
#include "kolt/time/systimer.h"

namespace {

using namespace kolt;

void InitOnce() {
  static bool done = [] {
    InstallSystemTimer();
    InitTimerSystem();
    RegisterDevice();
    RegisterAgr();
    return true;
  }();
  (void)done;
}

void BM_GetTicksReal(benchmark::State& st) {
  InitOnce();
  for (auto _ : st) benchmark::DoNotOptimize(GetTicks());
}
BENCHMARK(BM_GetTicksReal);

void BM_GetTicksScaled(benchmark::State& st) {
  InitOnce();
  SetTimeScale(2.0f);
  for (auto _ : st) benchmark::DoNotOptimize(GetTicks());
  SetTimeScale(0.0f);
}
BENCHMARK(BM_GetTicksScaled);

void BM_TimerElapsed(benchmark::State& st) {
  InitOnce();
  TTickTimer t;
  StartTimer(t);
  for (auto _ : st) benchmark::DoNotOptimize(TimerElapsed(t));
}
BENCHMARK(BM_TimerElapsed);

// About two hundred block types are registered in a program; the loader looks one up per block.
void BM_FindFbClassOf200(benchmark::State& st) {
  InitOnce();
  static std::deque<TFbClassRec> recs;
  if (recs.empty())
    for (uint16_t i = 0; i < 200; ++i) {
      recs.push_back({&CreateAgr, 30, uint16_t(i + 1), 0, 1, nullptr});
      LinkFbClass(recs.back());
    }
  for (auto _ : st) benchmark::DoNotOptimize(FindFbClass(6, 1, 0));  // the oldest: the whole chain
}
BENCHMARK(BM_FindFbClassOf200);

void BM_CreateAndDestroyAggregate(benchmark::State& st) {
  InitOnce();
  TProject prj;
  ProjectScope scope(&prj);
  auto* dev = static_cast<TDevice*>(CreateFbByType(nullptr, PackRef(0, 1, 0), 7, 0, 0));
  prj.AddDevice(dev);
  for (auto _ : st) {
    TFB* fb = CreateFbByType(dev, PackRef(1, 0, 0), 6, 1, 0);
    delete fb;
  }
}
BENCHMARK(BM_CreateAndDestroyAggregate);

}  // namespace

BENCHMARK_MAIN();
