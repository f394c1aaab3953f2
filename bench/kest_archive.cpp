// The hour archive at full rate: 1,000 fields over 4 controllers, all changing every scan (100 scans a
// second: 100,000 records a second), through the pool, the channel queues, the merge and the file, for
// 10 simulated minutes per iteration. Reports records per second, the pool's high-water mark and the
// resident size at the end (both must stay flat however long the hour grows). Also the SQL writer's
// Write while its database is down, and the queue's append and execute through the history file.
#include <benchmark/benchmark.h>

#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>

#include "kest/arc_writer.h"
#include "kest/sql_queue.h"
#include "kest/sql_writer.h"
#include "kolt/time/qvtimer.h"
#include "vante/log.h"

namespace {

namespace fs = std::filesystem;
constexpr int kFields = 1000, kChannels = 4, kScansPerSecond = 100;
constexpr double kTick = 1.0 / 86400.0 / kScansPerSecond;

std::string TempRoot(const char* name) {
  const std::string root = (fs::temp_directory_path() / name).string() + std::to_string(getpid()) + "/";
  fs::remove_all(root);
  fs::create_directories(root);
  return root;
}

double ResidentMb() {
  std::ifstream statm("/proc/self/statm");
  long pages = 0, resident = 0;
  statm >> pages >> resident;
  return double(resident) * double(sysconf(_SC_PAGESIZE)) / 1048576.0;
}

// The kernel's time, fixed at the start of the simulated hour.
uint32_t Ticks() { return 1000; }
void InitTicks() {}
double Wall() { return 45000.5; }

void BM_ArchiveTenMinutes(benchmark::State& state) {
  vante::MinLogLevel = 5;
  kolt::SetTickSource(&Ticks, &InitTicks);
  kolt::SetWallClock(&Wall, &Wall);
  const std::string root = TempRoot("kest-bench-arc-");
  int64_t ms = 0;
  size_t highWater = 0;
  for (auto _ : state) {
    kest::ArcWriterOptions o;
    o.Root = root;
    o.ProgramName = "kestgui7";
    o.Clock = [&ms] { return ms; };
    o.Sleep = [](int) {};
    o.ManualDisk = true;
    kest::TArcWriter w(0b11110, nullptr, o);
    if (!w.StartWrite(true)) {
      state.SkipWithError("archive did not start");
      break;
    }
    double t = 45000.5;
    int32_t value = 0;
    for (int scan = 0; scan < 600 * kScansPerSecond; ++scan) {
      t += kTick;
      ms += 1000 / kScansPerSecond;
      ++value;
      for (int f = 0; f < kFields; ++f) {
        kest::TArcRecord* r = w.GetRecord();
        if (!r) continue;
        r->Channel = uint8_t(1 + f % kChannels);
        r->GlobalId = uint16_t(1 + f);
        r->FldInd = 1;
        r->Category = 6;
        r->Length = 4;
        std::memcpy(r->Value, &value, 4);
        r->Time = t;
        w.Push(r);
      }
      w.PublishComplete(t);
      w.DiskStep();
    }
    w.StopWrite();
    highWater = std::max(highWater, w.Pool().HighWater());
    benchmark::ClobberMemory();
  }
  state.SetItemsProcessed(int64_t(state.iterations()) * 600 * kScansPerSecond * kFields);
  state.counters["pool_high_water"] = double(highWater);
  state.counters["resident_MB"] = ResidentMb();
  fs::remove_all(root);
}
BENCHMARK(BM_ArchiveTenMinutes)->Unit(benchmark::kMillisecond)->Iterations(1);

kolt::SqlStatement Statement(int n) {
  kolt::SqlStatement st;
  st.Template = "insert into HIST (TM, N, S) values (?, ?, ?)";
  st.Params = {kolt::SqlParam::DateTime(45000.5), kolt::SqlParam::Integer(n),
               kolt::SqlParam::Text1251("value")};
  return st;
}

class DownSession : public kest::ISqlSession {
public:
  bool Open(std::string& error) override {
    error = "down";
    return false;
  }
  bool Execute(const kolt::SqlStatement&, std::string&) override { return false; }
  void Close() override {}
};

// What a SQL-writer block pays per statement while the database is down: Write appends to the inbox,
// the write thread moves the inbox to the history file.
void BM_SqlWriteWhileDown(benchmark::State& state) {
  vante::MinLogLevel = 5;
  const std::string root = TempRoot("kest-bench-sql-");
  kest::SqlConnectionConfig c;
  c.DisplayName = "bench";
  c.HistoryFile = root + "msqlhist.dat";
  kest::TADOWriteThread t(std::make_unique<DownSession>(), c);
  t.StartManual();
  int n = 0;
  for (auto _ : state) {
    t.Write(Statement(++n));
    if (n % 1000 == 0) benchmark::DoNotOptimize(t.Step());
  }
  state.SetItemsProcessed(state.iterations());
  t.Stop();
  fs::remove_all(root);
}
BENCHMARK(BM_SqlWriteWhileDown);

}  // namespace

BENCHMARK_MAIN();
