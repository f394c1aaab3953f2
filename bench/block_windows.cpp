// The block windows that refresh on their own: the profiler's totals and grid reload over a profile of
// 65,535 block entries (every row shown), and one tick of the execution-control window over 15
// controllers with imitation links when nothing changed. Each beside a bare loop over the same records
// (the profile's counters summed; the controllers' states and link bytes compared with the last tick).
// Widgets on the offscreen platform.
#include <benchmark/benchmark.h>

#include <QApplication>
#include <array>
#include <cstdint>
#include <cstring>
#include <memory>
#include <vector>

#include "bench_project.h"
#include "kolt/base/qvbputil.h"
#include "kolt/project/device.h"
#include "kolt/project/project_lock.h"
#include "kolt/project/qvddev.h"
#include "kolt/project/qvproject.h"
#include "ui/forms/datamodule.h"
#include "ui/forms/qvimitform.h"
#include "ui/forms/qvprofform.h"
#include "ui/pel/view/qt_ui_services.h"

namespace {

using namespace kolt;

// Link states that never change, as a quiet imitation shows them.
class QuietSim : public TDeviceSim {
public:
  uint8_t states[4] = {7, 7, 7, 7};
  void Start() override {}
  void Stop() override {}
  bool Step() override { return true; }
  bool Enabled() const override { return true; }
  void SetEnabled(bool) override {}
  const uint8_t* LinkState(int n) override { return &states[n]; }
  bool InputsArrived(TFBIODisp*) override { return false; }
  void OutputsChanged(TFBIODisp*) override {}
  bool Active() const override { return true; }
  bool OutputsEnabled() const override { return true; }
};

struct Windows {
  TProject prj;
  pel::QtUiServices ui;
  std::unique_ptr<forms::TKOLTDataModule> module;
  std::unique_ptr<ProjectScope> scope;
  Windows() {
    bench::BuildProject(prj, bench::ProjectSize{});
    scope = std::make_unique<ProjectScope>(&prj);
    for (int n = 1; n <= kMaxDevices; ++n) prj.Devices[n]->Simulation = std::make_unique<QuietSim>();
    ProgramKind = 1;
    AccessLevel = 4;
    ExternalImitation = 1;
    ProjectRunning = 1;
    module = std::make_unique<forms::TKOLTDataModule>(ui);
    // Every entry a GlobalId can have, each with a measurement.
    prj.Profile.assign(65535 + 12, TProfileRec{});
    uint32_t k = 1;
    for (TProfileRec& r : prj.Profile) {
      r.Total = uint64_t(k) * 7919;
      r.Max = k % 977 + 1;
      for (uint32_t c = 0; c < 5; ++c) r.Counters[c] = k % (c + 3);
      ++k;
    }
    ProfiledScans = 1000;
  }
};

Windows& W() {
  static auto* w = new Windows;  // built once for all benchmarks
  return *w;
}

void BM_ProfilerTotalsAndReload(benchmark::State& st) {
  Windows& w = W();
  forms::TProfForm form(w.ui);
  form.resize(800, 600);
  for (auto _ : st) {
    form.Refresh();
    benchmark::DoNotOptimize(form.Profile().Totals().data());
  }
  st.SetItemsProcessed(int64_t(st.iterations()) * int64_t(w.prj.Profile.size()));
}
BENCHMARK(BM_ProfilerTotalsAndReload)->Unit(benchmark::kMillisecond);

// The same records copied and summed under the lock, nothing named or shown.
void BM_ProfilerBareSum(benchmark::State& st) {
  Windows& w = W();
  std::vector<TProfileRec> copy;
  for (auto _ : st) {
    std::array<uint64_t, 7> sums{};
    {
      ProjectLockGuard lock;
      copy = w.prj.Profile;
    }
    for (const TProfileRec& r : copy) {
      sums[0] += r.Total;
      sums[1] += r.Max;
      for (size_t c = 0; c < 5; ++c) sums[c + 2] += r.Counters[c];
    }
    benchmark::DoNotOptimize(sums.data());
    benchmark::ClobberMemory();
  }
  st.SetItemsProcessed(int64_t(st.iterations()) * int64_t(w.prj.Profile.size()));
}
BENCHMARK(BM_ProfilerBareSum)->Unit(benchmark::kMillisecond);

void BM_ExecControlQuietTick(benchmark::State& st) {
  Windows& w = W();
  forms::TImitForm form(w.ui);
  form.TimerTimer(false);  // everything shown once
  for (auto _ : st) {
    form.TimerTimer(true);
    benchmark::DoNotOptimize(&form);
  }
  (void)w;
}
BENCHMARK(BM_ExecControlQuietTick)->Unit(benchmark::kMicrosecond);

// The same controllers read under the lock and compared with the last reading.
void BM_ExecControlBareLoop(benchmark::State& st) {
  Windows& w = W();
  struct Row {
    uint8_t flags[4];
    uint8_t links[4];
  };
  std::array<Row, kMaxDevices + 1> last{};
  for (auto _ : st) {
    int changed = 0;
    {
      ProjectLockGuard lock;
      for (int n = 1; n <= kMaxDevices; ++n) {
        TDevice* dev = w.prj.Devices[n];
        Row r{{uint8_t(dev->Flags & (fbOnlySU | fbOnlyNU)), dev->TurnedOff, dev->CanImit, dev->Status}, {}};
        for (int l = 0; l < 4; ++l) r.links[l] = *dev->Simulation->LinkState(l);
        Row& old = last[size_t(n)];
        if (std::memcmp(&old, &r, sizeof r) != 0) {
          old = r;
          ++changed;
        }
      }
    }
    benchmark::DoNotOptimize(changed);
    benchmark::ClobberMemory();
  }
}
BENCHMARK(BM_ExecControlBareLoop)->Unit(benchmark::kMicrosecond);

}  // namespace

int main(int argc, char** argv) {
  qputenv("QT_QPA_PLATFORM", "offscreen");
  QApplication app(argc, argv);
  benchmark::Initialize(&argc, argv);
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  return 0;
}
