// A MASTER replicating 10,000 sent-up tags that all change every 100 ms to 10 ready receivers on
// loopback (127.0.0.2 to 127.0.0.4). The receivers run in a child process, so that the CPU clock of
// this process holds the MASTER's threads: the update thread, the peer threads that send, and the
// benchmark thread, whose own thread clock (it changes the fields) is taken off. Reports the share of
// one core the MASTER spends, the update frame's size and the time one receiver spends applying it.
#include <benchmark/benchmark.h>

#include <signal.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "kest/command_channel.h"
#include "kest/fields_buffer.h"
#include "kest/frame.h"
#include "kest/project_loading.h"
#include "kest/server_data_cache.h"
#include "kolt/block/fbtypes.h"
#include "kolt/block/qvfbutil.h"
#include "kolt/names/kernel_registration.h"
#include "kolt/project/agr.h"
#include "kolt/project/device.h"
#include "kolt/project/project_lock.h"
#include "kolt/project/qvproject.h"
#include "kolt/time/qvtimer.h"
#include "kolt/time/systimer.h"
#include "platform/tcpsocket.h"
#include "settings/server_config.h"
#include "settings/store.h"

namespace {

using namespace kolt;

constexpr uint32_t kMasterAddr = 0x7F000002, kReceiverAddr = 0x7F000004;
constexpr int kReceivers = 10;
constexpr int kDevices = 2, kAgrs = 63, kPerAgr = 40;  // 5,040 blocks, two sent-up fields each

class TRepFB : public TFB {
public:
  TRepFB(uint8_t agr, uint16_t pos) : TFB(agr, pos) {
    BaseType = 14;
    SubType = 951;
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
};

int64_t CpuNs(clockid_t clock) {
  timespec t{};
  clock_gettime(clock, &t);
  return int64_t(t.tv_sec) * 1000000000 + t.tv_nsec;
}

uint16_t FreePort() {
  std::mt19937 rng(std::random_device{}());
  for (;;) {
    const uint16_t base = uint16_t(20000 + rng() % 30000);
    bool free = true;
    for (int k = 0; k <= 3 && free; ++k) {
      platform::TcpListener l;
      free = l.Listen(kMasterAddr, uint16_t(base + k));
    }
    if (free) return base;
  }
}

// The receivers: ready kind-2 workstations that read every frame and ping now and then.
[[noreturn]] void RunReceivers(uint16_t port) {
  std::vector<platform::TcpConnection> conns(kReceivers);
  uint8_t frame[kest::kFrameHeaderSize + 1];
  for (auto& c : conns) {
    while (!c.Connect(kMasterAddr, port, 1000, kReceiverAddr))
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
    kest::EncodeFrameHeader(5, 1, 45000.5, frame);
    frame[kest::kFrameHeaderSize] = 2;
    c.SendAll(frame, sizeof frame, 3000);
  }
  std::vector<uint8_t> buf(1 << 20);
  auto lastPing = std::chrono::steady_clock::now();
  for (;;) {
    for (auto& c : conns)
      if (c.WaitReadable(0) == platform::WaitResult::Ready && c.Receive(buf.data(), buf.size()) == 0)
        _exit(0);
    if (std::chrono::steady_clock::now() - lastPing > std::chrono::seconds(2)) {
      lastPing = std::chrono::steady_clock::now();
      kest::EncodeFrameHeader(3, 0, 45000.5, frame);
      for (auto& c : conns) c.SendAll(frame, kest::kFrameHeaderSize, 3000);
    }
    conns[0].WaitReadable(20);  // the receivers' CPU is not measured: only keep them from spinning
  }
}

struct Master {
  std::string dir;
  pid_t receivers = -1;
  std::unique_ptr<kest::TTCPServerDataCache> cache;
  std::vector<TRepFB*> blocks;

  Master() {
    const uint16_t port = FreePort();
    receivers = fork();
    if (receivers == 0) RunReceivers(port);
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

    InstallSystemTimer();
    InitTimerSystem();
    RegisterDevice();
    RegisterAgr();
    static TFbClassRec rec{&CreateFbOf<TRepFB>, 14, 951, 0, 0, nullptr};
    RegisterFbClass(rec);
    SelectMainProject();
    TProject& prj = MainProject();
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
          auto* fb =
              static_cast<TRepFB*>(CreateFbByType(dev, PackRef(uint32_t(a), uint32_t(p), 0), 14, 951, 0));
          fb->Name = "B" + std::to_string(p);
          agr->PutFB(fb);
          fb->InitFields();
          for (auto& s : fb->FieldStates) s.SendUp = 1;
          blocks.push_back(fb);
        }
      }
    }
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
    for (TRepFB* fb : blocks) {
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
  st.counters["frame_bytes"] = double(kest::PackedImageSize(uint64_t(changed), 0));
  st.counters["apply_ms"] = 1000.0 * applySec;
}
BENCHMARK(BM_MasterReplication)->Iterations(50)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
