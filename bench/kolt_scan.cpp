// The project scan at full size: 15 controllers of 63 aggregates full of simple blocks. GlobalIds are
// words, so a project holds at most 65,535 objects: 64,260 blocks here, the most that fit in whole
// aggregates. Reports the time per scan and, through the items counter, per block; also the minute save
// of the settings file (its snapshot taken on the scan thread, written by the settings writer), a whole
// simulated minute of scans with its worst period, and a whole project file save and load.
#include <benchmark/benchmark.h>

#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <ctime>
#include <filesystem>
#include <memory>
#include <string>

#include "bench_project.h"
#include "kolt/block/fbtypes.h"
#include "kolt/files/qvfile.h"
#include "kolt/files/qvprjfile.h"
#include "kolt/files/qvsettings.h"
#include "kolt/files/settings_writer.h"
#include "kolt/project/device.h"
#include "kolt/project/qvproject.h"
#include "kolt/time/qvtimer.h"
#include "kolt/time/systimer.h"

namespace {

using namespace kolt;

constexpr bench::ProjectSize kSize;  // 64,260 blocks + 945 aggregates + 15 controllers
constexpr int kDevices = kSize.Devices;

struct BigProject {
  TProject prj;
  std::string dir;
  int blocks = 0;
  BigProject() {
    dir = (std::filesystem::temp_directory_path() / ("kolt_scan_" + std::to_string(::getpid()))).string();
    std::filesystem::create_directories(dir);
    blocks = bench::BuildProject(prj, kSize);
    ProjectScope scope(&prj);
    prj.FileName = dir + "/big.qvp";
    prj.InitRefs();
    prj.StartProject();
  }
  ~BigProject() {
    ReleaseCycleOwner(&prj);
    prj.Clear();
    std::filesystem::remove_all(dir);
  }
};

BigProject& Big() {
  static auto* big = new BigProject;  // built once for all benchmarks
  return *big;
}

void BM_ServeProject(benchmark::State& st) {
  BigProject& big = Big();
  big.prj.ServeProject();  // past the first scan
  for (auto _ : st) big.prj.ServeProject();
  for (int n = 1; n <= kDevices; ++n)
    if (big.prj.Devices[n]->Status != 7) st.SkipWithError("a controller does not serve its aggregates");
  st.SetItemsProcessed(int64_t(st.iterations()) * big.blocks);
  st.counters["blocks"] = big.blocks;
  // Seconds per block served.
  st.counters["per_block"] = benchmark::Counter(double(st.iterations()) * big.blocks,
                                                benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
}
BENCHMARK(BM_ServeProject)->Unit(benchmark::kMillisecond);

void BM_MinuteSettingsSave(benchmark::State& st) {
  BigProject& big = Big();
  ProgramKind = 2;
  for (auto _ : st) SaveSettings(big.prj);
  ProgramKind = 0;
  st.SetItemsProcessed(int64_t(st.iterations()) * big.blocks);
}
BENCHMARK(BM_MinuteSettingsSave)->Unit(benchmark::kMillisecond);

// The part of the minute save the scan thread pays: the snapshot image, handed to the writer.
void BM_MinuteSettingsSnapshot(benchmark::State& st) {
  BigProject& big = Big();
  ProgramKind = 2;
  for (auto _ : st) QueueSettingsSave(big.prj);
  FlushSettingsWrites();
  ProgramKind = 0;
  st.SetItemsProcessed(int64_t(st.iterations()) * big.blocks);
}
BENCHMARK(BM_MinuteSettingsSnapshot)->Unit(benchmark::kMillisecond);

// A minute of 10 ms scans on a hand-driven tick source (one tick per scan), as the server runs them;
// the scan that raises NewMinute takes the settings snapshot. Reported: the worst scan of the minute
// (wall time, which a loaded machine inflates), and the wall and thread CPU time of the scan that took
// the snapshot.
uint32_t gMinuteTick = 1;
uint32_t MinuteTicks() { return gMinuteTick & kTickMask; }
void NoInit() {}

double ThreadCpuMs() {
  timespec ts{};
  clock_gettime(CLOCK_THREAD_CPUTIME_ID, &ts);
  return double(ts.tv_sec) * 1e3 + double(ts.tv_nsec) * 1e-6;
}

void BM_MinuteWithSettingsSave(benchmark::State& st) {
  BigProject& big = Big();
  ProgramKind = 2;
  SetTickSource(&MinuteTicks, &NoInit);
  // The server's first minute: the writer's thread and the image's size are known from then on.
  QueueSettingsSave(big.prj);
  FlushSettingsWrites();
  double worst = 0, total = 0, saveWall = 0, saveCpu = 0;
  int64_t scans = 0;
  for (auto _ : st) {
    big.prj.StartProject();
    for (int k = 0; k < 6000; ++k) {
      ++gMinuteTick;
      const double cpu0 = ThreadCpuMs();
      const auto t0 = std::chrono::steady_clock::now();
      big.prj.ServeProject();
      const double ms =
          std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - t0).count();
      if (NewMinute) {
        saveWall = std::max(saveWall, ms);
        saveCpu = std::max(saveCpu, ThreadCpuMs() - cpu0);
      }
      worst = std::max(worst, ms);
      total += ms;
      ++scans;
    }
    FlushSettingsWrites();
  }
  InstallSystemTimer();
  ProgramKind = 0;
  if (!std::filesystem::exists(big.dir + "/big_Settings.qvs"))
    st.SkipWithError("no settings file was written");
  st.counters["worst_scan_ms"] = worst;
  st.counters["mean_scan_ms"] = total / double(std::max<int64_t>(scans, 1));
  st.counters["save_scan_ms"] = saveWall;
  st.counters["save_scan_cpu_ms"] = saveCpu;
}
BENCHMARK(BM_MinuteWithSettingsSave)->Unit(benchmark::kSecond)->Iterations(1);

void BM_SaveProjectStream(benchmark::State& st) {
  BigProject& big = Big();
  for (auto _ : st) {
    TQVMemStream m;
    SaveProjectStream(big.prj, m);
    benchmark::DoNotOptimize(m.Size());
  }
  st.SetItemsProcessed(int64_t(st.iterations()) * big.blocks);
}
BENCHMARK(BM_SaveProjectStream)->Unit(benchmark::kMillisecond);

void BM_LoadProjectFile(benchmark::State& st) {
  BigProject& big = Big();
  const std::string name = big.dir + "/copy.qvp";
  {
    TQVMemStream m;
    SaveProjectStream(big.prj, m);
    m.SaveToFileSafe(name);
  }
  for (auto _ : st) {
    TProject p;
    LoadProjectFile(p, name);
    benchmark::DoNotOptimize(p.HighestGlobalId);
    p.Clear();
  }
  st.SetItemsProcessed(int64_t(st.iterations()) * big.blocks);
}
BENCHMARK(BM_LoadProjectFile)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
