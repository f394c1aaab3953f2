// The hour archive at full rate: 1,000 fields over 4 controllers, all changing every scan (100 scans a
// second: 100,000 records a second), for 10 simulated minutes per iteration. Collected from a real
// project (the list of archived fields compared after each scan, the pool, the channel queues, the
// merge and the file), and, beside it, the writer alone fed made-up records. Reports records per
// second, the pool's high-water mark and the resident size at the end (both must stay flat however
// long the hour grows). Also the SQL writer's Write while its database is down, and statements per
// second into an embedded database made in a temporary folder.
#include <benchmark/benchmark.h>

#include <unistd.h>

#include <QCoreApplication>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "bench_project.h"
#include "kest/archive/arc_fields.h"
#include "kest/archive/arc_writer.h"
#include "kest/sql/sql_queue.h"
#include "kest/sql/sql_session.h"
#include "kest/sql/sql_writer.h"
#include "kolt/files/qvfile.h"
#include "kolt/files/qvprjfile.h"
#include "kolt/project/project_lock.h"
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

// The kernel's time: the tick moves by hand, one per scan; the wall clock stays at the hour's start.
uint32_t gTick = 1000;
uint32_t Ticks() { return gTick & kolt::kTickMask; }
void InitTicks() {}
double Wall() { return 45000.5; }

// 4 controllers of 5 aggregates of 50 blocks: 1,000 blocks, each archiving its Value, which changes
// every scan.
struct ArchivedProject {
  kolt::TProject prj;
  std::vector<bench::TBenchFB*> blocks;
  std::string file;
  explicit ArchivedProject(const std::string& dir) {
    bench::BuildProject(prj, {4, 5, 50}, [this](bench::TBenchFB& fb) {
      fb.FieldStates[0].Archive = 0;  // the setpoint, archived by default, does not change
      fb.FieldStates[1].Archive = 1;
      blocks.push_back(&fb);
    });
    kolt::ProjectScope scope(&prj);
    file = dir + "project.qvp";
    prj.FileName = file;
    prj.InitRefs();
    kolt::TQVMemStream m;  // each hour file's description carries the project file
    kolt::SaveProjectStream(prj, m);
    m.SaveToFileSafe(file);
  }
};

void BM_ArchiveProjectTenMinutes(benchmark::State& state) {
  vante::MinLogLevel = 5;
  kolt::SetTickSource(&Ticks, &InitTicks);
  kolt::SetWallClock(&Wall, &Wall);
  const std::string root = TempRoot("kest-bench-arcprj-");
  static auto* project = new ArchivedProject(root);  // once: GlobalIds stay as the saved file has them
  int64_t ms = 0;
  size_t highWater = 0;
  uint64_t dropped = 0;
  size_t listed = 0;
  double fileMb = 0;
  for (auto _ : state) {
    kest::ArcListOptions o;
    o.Writer.Root = root;
    o.Writer.ProgramName = "kestgui7";
    o.Writer.Clock = [&ms] { return ms; };
    o.Writer.Sleep = [](int) {};
    o.Writer.ManualDisk = true;
    o.ProjectFile = project->file;
    o.Project = &project->prj;
    kest::TArcWriteDataList list(4, o);
    // The controllers' and aggregates' own archived fields are listed too; they do not change.
    if (!list.Initialize() || list.Entries().size() < project->blocks.size()) {
      state.SkipWithError("the archive list did not start with every field");
      break;
    }
    double t = 45000.5;
    for (int scan = 0; scan < 600 * kScansPerSecond; ++scan) {
      t += kTick;
      ms += 1000 / kScansPerSecond;
      ++gTick;
      {
        kolt::ProjectLockGuard lock;
        kolt::ProjectScope scope(&project->prj);
        kolt::ScanDateTime = t;
        for (bench::TBenchFB* fb : project->blocks) ++fb->Value;  // what the scan changes
        list.Collect();
      }
      list.Writer().DiskStep();
    }
    listed = list.Entries().size();
    std::error_code ec;
    fileMb = double(fs::file_size(list.Writer().CurrentFile(), ec)) / 1048576.0;
    highWater = std::max(highWater, list.Writer().Pool().HighWater());
    dropped += list.Writer().DroppedRecords() + list.Writer().Pool().Refused();
    list.Close();
    benchmark::ClobberMemory();
  }
  if (dropped > 0 || fileMb <= 0) state.SkipWithError("records were dropped or no hour file was written");
  state.SetItemsProcessed(int64_t(state.iterations()) * 600 * kScansPerSecond *
                          int64_t(project->blocks.size()));
  state.counters["fields_listed"] = double(listed);
  state.counters["hour_file_MB"] = fileMb;
  state.counters["pool_high_water"] = double(highWater);
  state.counters["resident_MB"] = ResidentMb();
  fs::remove_all(root);
}
BENCHMARK(BM_ArchiveProjectTenMinutes)->Unit(benchmark::kMillisecond)->Iterations(1);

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

// Statements per second into an embedded database: batches of 1,000 inserts written, then drained by
// the write thread's steps into the engine.
void BM_SqlEmbeddedStatements(benchmark::State& state) {
  vante::MinLogLevel = 5;
  const std::string root = TempRoot("kest-bench-fdb-");
  const std::string db = root + "hist.fdb";
  std::ofstream(root + "create.sql")
      << "create database '" << db
      << "' user 'SYSDBA' default character set UTF8;\n"
         "create table HIST (TM timestamp, N integer, S varchar(200) character "
         "set WIN1251);\ncommit;\n";
  const std::string cmd = "isql-fb -q -b -i '" + root + "create.sql' > '" + root + "isql.log' 2>&1";
  if (std::system(cmd.c_str()) != 0) {
    state.SkipWithError("isql-fb could not make the database");
    fs::remove_all(root);
    return;
  }
  kest::SqlConnectionConfig c;
  c.DisplayName = "bench";
  c.HistoryFile = root + "msqlhist.dat";
  kest::TADOWriteThread t(kest::MakeFirebirdSession("DATA SOURCE=" + db + ";USER ID=SYSDBA", root), c);
  t.StartManual();
  constexpr int kBatch = 1000;
  int n = 0;
  for (auto _ : state) {
    for (int i = 0; i < kBatch; ++i) t.Write(Statement(++n));
    for (int guard = 0; guard < 100 * kBatch && t.Step() >= 0; ++guard) {}
  }
  const kest::SqlCounters counts = t.Counters();
  t.Stop();
  if (counts.Written != uint64_t(n)) state.SkipWithError("not every statement reached the database");
  state.SetItemsProcessed(int64_t(counts.Written));
  state.counters["written"] = double(counts.Written);
  fs::remove_all(root);
}
BENCHMARK(BM_SqlEmbeddedStatements)->Unit(benchmark::kMillisecond);

}  // namespace

// The SQL driver plugins need an application object; the engine's lock files go to a folder of the run.
int main(int argc, char** argv) {
  const std::string lock = TempRoot("kest-bench-fblock-");
  setenv("FIREBIRD_LOCK", lock.c_str(), 1);
  QCoreApplication app(argc, argv);
  benchmark::Initialize(&argc, argv);
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  fs::remove_all(lock);
  return 0;
}
