// A MASTER replicating 10,000 sent-up tags that all change every 100 ms to 10 ready receivers on
// loopback (127.0.0.2 to 127.0.0.4). The receivers run in a child process, so that the CPU clock of
// this process holds the MASTER's threads: the update thread, the peer threads that send, and the
// benchmark thread, whose own thread clock (it changes the fields) is taken off. Reports the share of
// one core the MASTER spends, per pass the update thread's time and the other threads' (peer, accept,
// command channel), the update frame's size and the time one receiver spends applying it.
#include <benchmark/benchmark.h>

#include <signal.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "bench_project.h"
#include "kest/cache/server_data_cache.h"
#include "kest/exchange/command_channel.h"
#include "kest/exchange/fields_buffer.h"
#include "kest/exchange/frame.h"
#include "kest/server/project_loading.h"
#include "kolt/block/fbtypes.h"
#include "kolt/project/device.h"
#include "kolt/project/project_lock.h"
#include "kolt/project/qvproject.h"
#include "settings/server_config.h"
#include "settings/store.h"

namespace {

using namespace kolt;

constexpr uint32_t kMasterAddr = 0x7F000002, kReceiverAddr = 0x7F000004;
constexpr int kReceivers = 10;
constexpr bench::ProjectSize kSize{2, 63, 40};  // 5,040 blocks, two sent-up fields each

int64_t CpuNs(clockid_t clock) {
  timespec t{};
  clock_gettime(clock, &t);
  return int64_t(t.tv_sec) * 1000000000 + t.tv_nsec;
}

// Each thread's run time so far (ns), by thread id, from the scheduler's own count.
std::map<int, int64_t> ThreadTimes() {
  std::map<int, int64_t> times;
  for (const auto& e : std::filesystem::directory_iterator("/proc/self/task")) {
    std::ifstream in(e.path() / "schedstat");
    int64_t ns = 0;
    if (in >> ns) times[std::atoi(e.path().filename().c_str())] = ns;
  }
  return times;
}

struct Master {
  std::string dir;
  pid_t receivers = -1;
  std::unique_ptr<kest::TTCPServerDataCache> cache;
  std::vector<bench::TBenchFB*> blocks;

  Master() {
    const uint16_t port = bench::FreePorts(kMasterAddr, 4);
    receivers = fork();
    if (receivers == 0) bench::RunReceivers(kMasterAddr, port, kReceiverAddr, kReceivers);
    dir = (std::filesystem::temp_directory_path() / ("kest_replication_" + std::to_string(::getpid())))
              .string();
    std::filesystem::create_directories(dir);
    setenv("KEST_REGISTRY_DIR", (dir + "/registry").c_str(), 1);
    settings::ImportRegistryDefaults(KEST_DATA_DIR);
    const std::string section = settings::ProfileSection("Bench");
    settings::WriteDefaultPrj(section, true);
    settings::WritePartnerPort(section, port);
    settings::WritePartnerAddres(section, "127.0.0.3");
    settings::WriteBindAddress(section, "127.0.0.2");
    settings::WriteAllowedPeers(section, "127.0.0.4");
    settings::InitSettingsStore();
    settings::ReadServerSettings();

    SelectMainProject();
    TProject& prj = MainProject();
    bench::BuildProject(prj, kSize, [this](bench::TBenchFB& fb) {
      for (auto& s : fb.FieldStates) s.SendUp = 1;
      blocks.push_back(&fb);
    });
    prj.FileName = dir + "/bench.qvp";
    prj.InitRefs();
    kest::ProjectLoaded = true;
    cache = std::make_unique<kest::TTCPServerDataCache>();
    if (!cache->InitializeMasterServer()) std::abort();
    for (int tries = 0; tries < 1000 && ReadyPeers() < kReceivers; ++tries)
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  ~Master() {
    cache->FinalizeMasterServer();
    cache.reset();
    kest::FreeCmdServer();
    if (receivers > 0) {
      kill(receivers, SIGKILL);
      waitpid(receivers, nullptr, 0);
    }
    std::filesystem::remove_all(dir);
  }
  int ReadyPeers() {
    int n = 0;
    for (const auto& p : cache->Exchange().Peers()) n += p->Ready() ? 1 : 0;
    return n;
  }
  // Every block's two fields change.
  void ChangeAll() {
    ProjectLockGuard lock;
    for (bench::TBenchFB* fb : blocks) {
      ++fb->Value;
      ++fb->Limit;
    }
  }
};

void BM_MasterReplication(benchmark::State& st) {
  static auto* m = new Master;  // once: one main project and one item tree per process
  if (m->ReadyPeers() < kReceivers) {
    st.SkipWithError("the receivers did not all announce themselves");
    return;
  }
  const int ownTid = int(gettid());
  const std::map<int, int64_t> threads0 = ThreadTimes();
  const int64_t proc0 = CpuNs(CLOCK_PROCESS_CPUTIME_ID), own0 = CpuNs(CLOCK_THREAD_CPUTIME_ID);
  const auto wall0 = std::chrono::steady_clock::now();
  const uint64_t passes0 = m->cache->UpdatePasses();
  for (auto _ : st) {
    m->ChangeAll();
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
  }
  const double wall = std::chrono::duration<double>(std::chrono::steady_clock::now() - wall0).count();
  const double masterCpu =
      double((CpuNs(CLOCK_PROCESS_CPUTIME_ID) - proc0) - (CpuNs(CLOCK_THREAD_CPUTIME_ID) - own0)) / 1e9;
  const uint64_t passes = m->cache->UpdatePasses() - passes0;
  // The busiest thread is the update thread, which compares and sends; the rest are the peer, accept
  // and command-channel threads.
  int64_t busiest = 0;
  for (const auto& [tid, ns] : ThreadTimes()) {
    const auto was = threads0.find(tid);
    if (tid != ownTid) busiest = std::max(busiest, ns - (was == threads0.end() ? 0 : was->second));
  }
  const int changed = int(m->blocks.size()) * 2;

  // One receiver's application of a full update frame.
  kest::TFieldsDataBuff b;
  {
    kest::CacheGuard g(*m->cache);
    for (int i = 0; i < m->cache->Count(); ++i) {
      const kest::TTagDesc& d = m->cache->Desc(i);
      if (d.GlobalId == 0 || d.FldInd == 0 || d.DataType != dtInteger) continue;
      kest::ValueCell scratch;
      b.AddValue(kest::DescValue(d, scratch), d.Key(), 45000.5, d.DataType);
    }
  }
  const uint8_t* image = b.Pack();
  const size_t size = b.Size();
  const auto apply0 = std::chrono::steady_clock::now();
  constexpr int kApplies = 5;
  for (int i = 0; i < kApplies; ++i) benchmark::DoNotOptimize(m->cache->ApplyImage(image, size, false));
  const double applySec =
      std::chrono::duration<double>(std::chrono::steady_clock::now() - apply0).count() / kApplies;

  st.counters["tags"] = m->cache->Count();
  st.counters["changed_per_pass"] = changed;
  st.counters["passes"] = double(passes);
  st.counters["cpu_share_pct"] = 100.0 * masterCpu / wall;
  st.counters["cpu_ms_per_pass"] = passes ? 1000.0 * masterCpu / double(passes) : 0;
  st.counters["update_thread_ms_per_pass"] = passes ? double(busiest) / 1e6 / double(passes) : 0;
  st.counters["other_threads_ms_per_pass"] =
      passes ? (1000.0 * masterCpu - double(busiest) / 1e6) / double(passes) : 0;
  st.counters["frame_bytes"] = double(kest::PackedImageSize(uint64_t(changed), 0));
  st.counters["apply_ms"] = 1000.0 * applySec;
}
BENCHMARK(BM_MasterReplication)->Iterations(50)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
