// The designer's run loop over running project windows of the generated project (15 controllers of 63
// aggregates of 60 blocks, no calculators): one pass of the loop, beside the same projects served by
// their plain scans under the project lock as the server serves them. The loop's own cost per window and
// pass is (pass - plain) / windows; it should stay under 20 microseconds.
#include <benchmark/benchmark.h>

#include <memory>
#include <string>

#include "apps/designer/core/run_control.h"
#include "apps/designer/core/windows.h"
#include "bench_project.h"
#include "kolt/base/qvbputil.h"
#include "kolt/project/project_lock.h"
#include "kolt/project/qvproject.h"

namespace {

constexpr bench::ProjectSize kSize{15, 63, 60};

class NullWindowHost : public designer::WindowHost {
public:
  void HideFBPages() override {}
  bool PagesShown() const override { return false; }
  void RebuildTree() override {}
  void ClearTree() override {}
  void SelectAndShow(kolt::TFB*) override {}
  void UpdateDebugMenu() override {}
  void UpdateMonitorForms() override {}
  void AddRecentFile(const std::string&) override {}
  void ProjectFileNameCleared() override {}
  void RunFinished(bool) override {}
};

class NullRunHost : public designer::RunHost {
public:
  int CheckedRunMode() override { return 3; }
  void StartTimer() override {}
  void StopTimer() override {}
  void UpdateRunMenu() override {}
  void ShowRunStopped(const std::string&) override {}
  void ShowException(const std::string&) override {}
};

// Windows 0 .. count-1, each over its own generated project, all running.
struct Running {
  NullWindowHost whost;
  NullRunHost rhost;
  std::unique_ptr<designer::TProjectWindows> windows;
  std::unique_ptr<designer::TRunControl> run;
  explicit Running(int count) {
    kolt::ProgramKind = 1;
    windows = std::make_unique<designer::TProjectWindows>(whost);
    run = std::make_unique<designer::TRunControl>(*windows, rhost, 1);
    windows->RunStopper = [this](bool report) { run->Stop(report); };
    for (int w = 0; w < count; ++w) {
      if (w > 0) windows->Create();
      kolt::TProject* prj = kolt::CurrentProject();
      prj->Clear();
      bench::BuildProject(*prj, kSize);
      prj->InitRefs();
      run->InitAndStart();
    }
    windows->Activate(0);
  }
  ~Running() {
    windows->CloseAll();
    run.reset();
    windows.reset();
  }
};

void BM_RunLoopPass(benchmark::State& state) {
  const int count = int(state.range(0));
  Running r(count);
  for (auto _ : state) {
    r.run->Pass();
    benchmark::ClobberMemory();
  }
  state.counters["windows"] = count;
}
BENCHMARK(BM_RunLoopPass)->Arg(1)->Arg(2)->Unit(benchmark::kMicrosecond);

// The same projects, each served by its whole scan under one hold of the lock.
void BM_PlainScans(benchmark::State& state) {
  const int count = int(state.range(0));
  Running r(count);
  std::vector<kolt::TProject*> projects;
  for (int w = 0; w < count; ++w) projects.push_back(r.windows->ProjectAt(w));
  for (auto _ : state) {
    for (kolt::TProject* prj : projects) {
      kolt::ProjectLockGuard hold;
      prj->ServeProject();
    }
    benchmark::ClobberMemory();
  }
  state.counters["windows"] = count;
}
BENCHMARK(BM_PlainScans)->Arg(1)->Arg(2)->Unit(benchmark::kMicrosecond);

}  // namespace

BENCHMARK_MAIN();
