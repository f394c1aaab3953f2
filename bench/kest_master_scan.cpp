// The server's scan as MASTER on a project of the kernel scan benchmark's size (15 controllers on the
// middle level, 64,260 simple blocks) in the two-server mode: 20,000 archived fields and 10,000 sent-up
// tags, all changing every scan, and 2 ready workstations on loopback reading every update. The real
// scan thread runs on its 10 ms timer for a set time, 10 s by default, the full two minutes with
// KEST_BENCH_SECONDS=120; then the mean and longest pass, the passes of 30 ms or more and the histogram
// of LastScanMs as counters. The parts are the program's own (kernel side, command channel, replicating
// cache, hour archive) but for the hour archive's folder, a temporary one.
//
// The archive's pool must not refuse a record: archive_pool_refused_at_start counts the refusals from
// the start until a second before the hour changes (the start of serving: the pool made, the first hour
// file's description), archive_pool_refused_at_hour_change those after. The kernel's wall clock is set
// so that its hour ends 30 s after the benchmark starts, and the measured time runs on until 5 s after
// that. To see it on a loaded machine of two cores, run it on two cores beside a busy neighbour on the
// same cores:
//   taskset -c 0,1 sh -c 'while :; do :; done' & taskset -c 0,1 build/bench/bench_kest_master_scan; kill %1
#include <benchmark/benchmark.h>

#include <sched.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include "bench_project.h"
#include "kest/archive/arc_fields.h"
#include "kest/archive/arc_utils.h"
#include "kest/cache/server_data_cache.h"
#include "kest/server/kernel_parts.h"
#include "kest/server/kest_server.h"
#include "kest/server/project_loading.h"
#include "kolt/block/fbtypes.h"
#include "kolt/files/qvfile.h"
#include "kolt/files/qvprjfile.h"
#include "kolt/project/qvproject.h"
#include "kolt/time/qvtimer.h"
#include "platform/clock.h"
#include "settings/server_config.h"
#include "settings/store.h"
#include "vante/datetime.h"
#include "vante/misc.h"

namespace {

using namespace kolt;

constexpr bench::ProjectSize kSize;
constexpr int kArchivedBlocks = 20000, kSentUpBlocks = 10000;  // their Value field, which changes each scan
constexpr uint32_t kMasterAddr = 0x7F000002, kReceiverAddr = 0x7F000004;
constexpr int kReceivers = 2;

// The program's kernel side with the big project built in place of a profile's file.
class BigProjectPart : public kest::KernelServerProject {
public:
  std::string AppLine(const char* word) override { return word; }
  bool ReadSettings() override { return settings::ReadServerSettings(); }
  kest::ServerModes Modes() const override {
    kest::ServerModes m;
    m.PrjFileName = "big.qvp";
    m.WithoutLowLevel = true;
    m.TwoServers = true;
    return m;
  }
  bool FileExists(const std::string&) override { return true; }
  bool ProjectLoaded() override { return true; }
  bool LoadProject() override {
    TProject& prj = MainProject();
    if (prj.DeviceCount() > 0) return true;
    int n = 0;
    bench::BuildProject(prj, kSize, [&n](bench::TBenchFB& fb) {
      // The setpoint would be archived and sent up by default: only the changing value is.
      fb.FieldStates[0].Archive = fb.FieldStates[0].SendUp = 0;
      fb.FieldStates[1].Archive = n < kArchivedBlocks ? 1 : 0;
      fb.FieldStates[1].SendUp = n < kSentUpBlocks ? 1 : 0;
      ++n;
    });
    ProjectScope scope(&prj);
    prj.FileName = folder + "/big.qvp";
    prj.InitRefs();
    TQVMemStream m;  // each hour file's description carries the project file
    SaveProjectStream(prj, m);
    m.SaveToFileSafe(prj.FileName);
    prj.StartProject();
    kest::ProjectLoaded = true;
    return true;
  }
  std::string folder;
};

// The program's hour archive, in the benchmark's folder.
class BenchArchive : public kest::ArchivePart {
public:
  explicit BenchArchive(std::string root) : root_(std::move(root)) {}
  bool Create(int controllerCount) override {
    kest::ArcListOptions o;
    o.Writer.Root = root_ + "/";
    o.Writer.ProgramName = "kestgui7";
    o.ProjectFile = root_ + "/big.qvp";
    return kest::CreateArcWriter(controllerCount, o);
  }

private:
  std::string root_;
};

// The kernel's wall clock, moved on by a number of days from the measured time's start.
std::atomic<double> gClockShift{0};
double SystemLocalNow() {
  const platform::LocalTime t = platform::LocalTimeNow();
  return vante::EncodeDateTime({t.year, t.month, t.day, t.hour, t.minute, t.second, t.msec});
}
double ShiftedLocal() { return SystemLocalNow() + gClockShift.load(); }
double ShiftedUtc() {
  const auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(
                      std::chrono::system_clock::now().time_since_epoch())
                      .count();
  return 25569.0 + double(ms) / 86400000.0 + gClockShift.load();
}

// Buckets: 0-9, 10, 11, 12-14, 15-19, 20-29, 30 and more (ms).
constexpr std::array<int, 7> kBucketStarts = {0, 10, 11, 12, 15, 20, 30};
const char* const kBucketNames[7] = {"ms_0_9",   "ms_10",    "ms_11",   "ms_12_14",
                                     "ms_15_19", "ms_20_29", "ms_30_up"};

int64_t MonotonicNsNow() {
  timespec ts{};
  clock_gettime(CLOCK_MONOTONIC, &ts);
  return int64_t(ts.tv_sec) * 1000000000 + ts.tv_nsec;
}

int ReadyPeers() {
  int n = 0;
  if (auto* cache = kest::ServerDataCache())
    for (const auto& p : cache->Exchange().Peers()) n += p->Ready() ? 1 : 0;
  return n;
}

// The workstations stand for other machines: when the benchmark runs on a set of cores (taskset), their
// process moves to the cores outside it, so that they do not take the server's CPU.
void LeaveTheServersCores() {
  cpu_set_t mine, others;
  CPU_ZERO(&others);
  if (sched_getaffinity(0, sizeof mine, &mine) != 0) return;
  for (long cpu = 0; cpu < sysconf(_SC_NPROCESSORS_ONLN) && cpu < CPU_SETSIZE; ++cpu)
    if (!CPU_ISSET(int(cpu), &mine)) CPU_SET(int(cpu), &others);
  if (CPU_COUNT(&others) > 0) sched_setaffinity(0, sizeof others, &others);
}

double SentUpTags(kest::TTCPServerDataCache& cache) {
  kest::CacheGuard g(cache);
  int n = 0;
  for (int i = 0; i < cache.Count(); ++i)
    n += (cache.Desc(i).Flags & kest::kTagSentUp) && cache.Desc(i).FldInd ? 1 : 0;
  return n;
}

void BM_MasterScan(benchmark::State& st) {
  int seconds = 10;
  if (const char* v = std::getenv("KEST_BENCH_SECONDS"); v && std::atoi(v) > 0) seconds = std::atoi(v);

  // A profile of its own: this MASTER on 127.0.0.2, its partner on .3, the workstations on .4.
  const std::string dir =
      (std::filesystem::temp_directory_path() / ("kest_master_scan_" + std::to_string(::getpid()))).string();
  std::filesystem::create_directories(dir);
  const uint16_t port = bench::FreePorts(kMasterAddr, 4);
  const pid_t receivers = fork();
  if (receivers == 0) {
    LeaveTheServersCores();
    bench::RunReceivers(kMasterAddr, port, kReceiverAddr, kReceivers);
  }
  setenv("KEST_REGISTRY_DIR", (dir + "/registry").c_str(), 1);
  settings::ImportRegistryDefaults(KEST_DATA_DIR);
  const std::string section = settings::ProfileSection("Bench");
  settings::WriteDefaultPrj(section, true);
  settings::WritePartnerPort(section, port);
  settings::WritePartnerAddres(section, "127.0.0.3");
  settings::WriteBindAddress(section, "127.0.0.2");
  settings::WriteAllowedPeers(section, "127.0.0.4");
  settings::WriteTwoServers(section, true);
  settings::InitSettingsStore();
  bench::RegisterBenchClasses();
  // The hour ends 30 s from now on the kernel's clock.
  constexpr double kChangeAfterS = 30;
  const double started = SystemLocalNow();
  double hourEnd = 0;
  kest::GetArcName(started + kChangeAfterS / 86400, &hourEnd);
  gClockShift = hourEnd - kChangeAfterS / 86400 - started;
  const int64_t changeAtNs = MonotonicNsNow() + int64_t(kChangeAfterS * 1e9);
  kolt::SetWallClock(&ShiftedLocal, &ShiftedUtc);
  SetAllOnSU(true);

  std::array<std::atomic<int64_t>, 7> buckets{};
  std::atomic<int64_t> passes{0}, total{0};
  std::atomic<kest::TKest*> running{nullptr};
  std::atomic<bool> measuring{false};
  double archived = 0, sentUp = 0, refused = 0, refusedBefore = 0, refusedBeforeChange = 0;
  int measured = 0;
  // The passes of 20 ms or more: seconds into the measured time, length, the scan thread's CPU, and its
  // context switches in the pass: voluntary beyond the timer's one are waits (a lock, a page), the
  // involuntary ones are preemptions.
  struct LongPass {
    double At, EndClock;  // the latter on CLOCK_MONOTONIC, to find the pass in a profile
    int32_t Ms;
    double CpuMs;
    long Waits, Preempted;
  };
  std::vector<LongPass> longPasses;
  int64_t measureStart = 0;
  int64_t lastCpu = 0, cpuTotal = 0, cpuMax = 0;  // the scan thread's alone
  long lastVoluntary = 0, lastInvoluntary = 0;
  kest::KestParts parts = kest::ProgramParts();
  auto project = std::make_shared<BigProjectPart>();
  project->folder = dir;
  parts.Project = project;
  parts.Archive = std::make_shared<BenchArchive>(dir);
  parts.ReportLongScan = [](const std::string&) {};
  parts.OnScanPass = [&](int32_t ms) {
    const kest::TKest* srv = running.load();
    // The scan thread's own CPU time per pass: what the work costs, apart from waits and a loaded
    // machine's delays.
    timespec ts{};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &ts);
    const int64_t cpu = int64_t(ts.tv_sec) * 1000000000 + ts.tv_nsec, cpuPass = cpu - lastCpu;
    lastCpu = cpu;
    rusage ru{};
    getrusage(RUSAGE_THREAD, &ru);
    const long waits = ru.ru_nvcsw - lastVoluntary, preempted = ru.ru_nivcsw - lastInvoluntary;
    lastVoluntary = ru.ru_nvcsw;
    lastInvoluntary = ru.ru_nivcsw;
    if (!srv || !measuring || srv->State() != kest::kStateMaster) return;
    cpuTotal += cpuPass;
    cpuMax = std::max<int64_t>(cpuMax, cpuPass);
    size_t b = kBucketStarts.size() - 1;
    while (b > 0 && ms < kBucketStarts[b]) --b;
    ++buckets[b];
    ++passes;
    total += ms;
    if (ms >= 20 && longPasses.size() < 200)
      longPasses.push_back({double(MonotonicNsNow() - measureStart) / 1e9, double(MonotonicNsNow()) / 1e9, ms,
                            double(cpuPass) / 1e6, waits, preempted});
  };
  for (auto _ : st) {
    kest::TKest server(parts);
    running = &server;
    if (!server.Start()) {
      st.SkipWithError("the server did not start");
      return;
    }
    // The time runs from the first pass as MASTER with both workstations ready.
    for (int i = 0; i < 6000 && !(server.State() == kest::kStateMaster && ReadyPeers() >= kReceivers); ++i)
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    if (ReadyPeers() < kReceivers) st.SkipWithError("the workstations did not all announce themselves");
    if (kest::TArcWriteDataList* list = kest::ArcWriteDataList())
      refusedBefore = double(list->Writer().Pool().Refused());
    measureStart = MonotonicNsNow();
    measuring = true;
    // A line a second on the archive's pool shows whether the disk writer keeps up.
    bool beforeChange = true;
    for (int sec = 1; sec <= seconds || MonotonicNsNow() < changeAtNs + int64_t(5e9); ++sec) {
      measured = sec;
      std::this_thread::sleep_for(std::chrono::seconds(1));
      if (kest::TArcWriteDataList* list = kest::ArcWriteDataList()) {
        kest::TFBStoreDataCash& pool = list->Writer().Pool();
        if (beforeChange && MonotonicNsNow() >= changeAtNs - int64_t(1e9)) {
          beforeChange = false;
          refusedBeforeChange = double(pool.Refused());
        }
        std::fprintf(stderr, "%3d s: pool in use %zu of %zu allocated, refused %llu\n", sec, pool.InUse(),
                     pool.Allocated(), static_cast<unsigned long long>(pool.Refused()));
      }
    }
    if (beforeChange) st.SkipWithError("the measured time ended before the hour changed");
    measuring = false;
    if (kest::TArcWriteDataList* list = kest::ArcWriteDataList()) {
      archived = double(list->Entries().size());
      refused = double(list->Writer().Pool().Refused());
    }
    if (auto* cache = kest::ServerDataCache()) sentUp = SentUpTags(*cache);
    server.Stop();
    running = nullptr;
  }
  kolt::SetWallClock(nullptr, nullptr);
  kill(receivers, SIGKILL);
  waitpid(receivers, nullptr, 0);
  std::filesystem::remove_all(dir);
  const double n = double(passes.load());
  st.counters["passes"] = n;
  st.counters["mean_ms"] = n > 0 ? double(total.load()) / n : 0;
  st.counters["max_ms"] = kest::MaxScanMs.load();
  st.counters["seconds"] = measured;
  st.counters["scan_cpu_mean_ms"] = n > 0 ? double(cpuTotal) / 1e6 / n : 0;
  st.counters["scan_cpu_max_ms"] = double(cpuMax) / 1e6;
  st.counters["archived_fields"] = archived;
  st.counters["sent_up_tags"] = sentUp;
  st.counters["archive_pool_refused_at_start"] = refusedBeforeChange;
  st.counters["archive_pool_refused_at_hour_change"] = refused - refusedBeforeChange;
  st.counters["archive_pool_refused_measured"] = refused - refusedBefore;
  for (const LongPass& p : longPasses)
    std::fprintf(
        stderr,
        "long pass at %.2f s (ends %.3f): %d ms, scan CPU %.1f ms, switches %ld voluntary %ld preempted\n",
        p.At, p.EndClock, p.Ms, p.CpuMs, p.Waits, p.Preempted);
  st.counters["avg_scan_ms"] = kest::AvgScanMs.load();
  for (size_t b = 0; b < kBucketStarts.size(); ++b) st.counters[kBucketNames[b]] = double(buckets[b].load());
}
BENCHMARK(BM_MasterScan)->Iterations(1)->Unit(benchmark::kSecond);

}  // namespace

BENCHMARK_MAIN();
