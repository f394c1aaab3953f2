// The server's scan as MASTER on a project of the kernel scan benchmark's size (15 controllers on the
// middle level, 64,260 simple blocks): the real scan thread on its 10 ms timer for a set time
// (KEST_BENCH_SECONDS, 120 by default), then the mean and longest pass, the passes of 30 ms or more and
// the histogram of LastScanMs as counters. The parts are the program's own: the kernel side, the
// command channel, the cache of a program without replication.
#include <benchmark/benchmark.h>

#include <array>
#include <atomic>
#include <chrono>
#include <cstdlib>
#include <string>
#include <thread>

#include "kest/kernel_parts.h"
#include "kest/kest_server.h"
#include "kest/project_loading.h"
#include "kolt/block/fbtypes.h"
#include "kolt/block/qvfbutil.h"
#include "kolt/project/agr.h"
#include "kolt/project/device.h"
#include "kolt/project/qvproject.h"
#include "kolt/time/qvtimer.h"
#include "kolt/time/systimer.h"

namespace {

using namespace kolt;

class TBenchFB : public TFB {
public:
  TBenchFB(uint8_t agr, uint16_t pos) : TFB(agr, pos) {
    BaseType = 14;
    SubType = 950;
    NFields = 2;
  }
  int32_t Limit = 1000;  // 1
  int32_t Value = 0;     // 2
  static TFieldInfoFull* Fields() {
    static TFieldInfoFull f[3] = {{}, {"Limit", "Предел", 1, 10, 5}, {"Value", "Значение", 2, 14, 5}};
    return f;
  }
  void* FieldByIndex(int i) override {
    if (i == 1) return &Limit;
    if (i == 2) return &Value;
    return TFB::FieldByIndex(i);
  }
  TFieldInfoFull* FieldInfoByIndex(int i) override {
    return i == 1 || i == 2 ? &Fields()[i] : TFB::FieldInfoByIndex(i);
  }
  void InitRefsPtr(TDevice*) override {}
  void Serve() override {
    if (++Value > Limit) Value = 0;
  }
};

constexpr int kDevices = 15, kAgrs = 63, kPerAgr = 68;

// The program's kernel side with the big project built in place of a profile's file.
class BigProjectPart : public kest::KernelServerProject {
public:
  std::string AppLine(const char* word) override { return word; }
  bool ReadSettings() override { return true; }
  kest::ServerModes Modes() const override {
    kest::ServerModes m;
    m.PrjFileName = "big.qvp";
    m.WithoutLowLevel = true;
    return m;
  }
  bool FileExists(const std::string&) override { return true; }
  bool ProjectLoaded() override { return true; }
  bool LoadProject() override {
    TProject& prj = MainProject();
    if (prj.DeviceCount() > 0) return true;
    ProjectScope scope(&prj);
    for (int n = 1; n <= kDevices; ++n) {
      auto* dev = static_cast<TDevice*>(CreateFbByType(nullptr, PackRef(0, uint32_t(n), 0), 7, 0, 0));
      dev->Name = "Dev" + std::to_string(n);
      dev->Flags |= fbOnlySU;
      prj.AddDevice(dev);
      for (int a = 1; a <= kAgrs; ++a) {
        auto* agr = static_cast<TAgr*>(CreateFbByType(dev, PackRef(uint32_t(a), 0, 0), 6, 1, 0));
        agr->Name = "A" + std::to_string(a);
        agr->SetNRefs(kPerAgr);
        dev->PutAgr(agr);
        agr->InitFields();
        for (int p = 1; p <= kPerAgr; ++p) {
          TFB* fb = CreateFbByType(dev, PackRef(uint32_t(a), uint32_t(p), 0), 14, 950, 0);
          fb->Name = "B" + std::to_string(p);
          agr->PutFB(fb);
          fb->InitFields();
        }
      }
    }
    prj.InitRefs();
    prj.StartProject();
    return true;
  }
};

// Buckets: 0-9, 10, 11, 12-14, 15-19, 20-29, 30 and more (ms).
constexpr std::array<int, 7> kBucketStarts = {0, 10, 11, 12, 15, 20, 30};
const char* const kBucketNames[7] = {"ms_0_9",   "ms_10",    "ms_11",   "ms_12_14",
                                     "ms_15_19", "ms_20_29", "ms_30_up"};

void BM_MasterScan(benchmark::State& st) {
  static bool once = [] {
    InstallSystemTimer();
    InitTimerSystem();
    RegisterDevice();
    RegisterAgr();
    static TFbClassRec rec{&CreateFbOf<TBenchFB>, 14, 950, 0, 0, nullptr};
    RegisterFbClass(rec);
    SetAllOnSU(true);
    return true;
  }();
  (void)once;
  int seconds = 120;
  if (const char* s = std::getenv("KEST_BENCH_SECONDS"); s && std::atoi(s) > 0) seconds = std::atoi(s);

  std::array<std::atomic<int64_t>, 7> buckets{};
  std::atomic<int64_t> passes{0}, total{0};
  std::atomic<kest::TKest*> running{nullptr};
  kest::KestParts parts = kest::ProgramParts();
  parts.Project = std::make_shared<BigProjectPart>();
  parts.ReportLongScan = [](const std::string&) {};
  parts.OnScanPass = [&](int32_t ms) {
    const kest::TKest* srv = running.load();
    if (!srv || srv->State() != kest::kStateMaster) return;
    size_t b = kBucketStarts.size() - 1;
    while (b > 0 && ms < kBucketStarts[b]) --b;
    ++buckets[b];
    ++passes;
    total += ms;
  };
  for (auto _ : st) {
    kest::TKest server(parts);
    running = &server;
    if (!server.Start()) {
      st.SkipWithError("the server did not start");
      return;
    }
    std::this_thread::sleep_for(std::chrono::seconds(seconds));
    server.Stop();
    running = nullptr;
  }
  const double n = double(passes.load());
  st.counters["passes"] = n;
  st.counters["mean_ms"] = n > 0 ? double(total.load()) / n : 0;
  st.counters["max_ms"] = kest::MaxScanMs.load();
  st.counters["avg_scan_ms"] = kest::AvgScanMs.load();
  for (size_t b = 0; b < kBucketStarts.size(); ++b) st.counters[kBucketNames[b]] = double(buckets[b].load());
}
BENCHMARK(BM_MasterScan)->Iterations(1)->Unit(benchmark::kSecond);

}  // namespace

BENCHMARK_MAIN();
