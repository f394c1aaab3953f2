// The project tree's copy of a project of 60,480 blocks (15 controllers of 63 aggregates of 64 blocks):
// the part taken under the project lock, which the scan waits on, beside a bare walk of the same blocks
// under the lock that reads what the copy reads without keeping it. The whole snapshot (with the type
// names looked up after the lock) and the tree built from it are measured too.
#include <benchmark/benchmark.h>

#include <cstddef>

#include "bench_project.h"
#include "kolt/project/project_lock.h"
#include "ui/server/prjtree.h"

namespace {

using namespace kolt;

struct Project {
  TProject prj;
  Project() { bench::BuildProject(prj, bench::ProjectSize{15, 63, 64}); }
};

Project& Shared() {
  static Project p;
  return p;
}

void BM_TreeCopyUnderLock(benchmark::State& state) {
  Project& p = Shared();
  for (auto _ : state) {
    serverui::ProjectSnapshot snap = serverui::CopyProject(p.prj);
    benchmark::DoNotOptimize(snap.Devices.data());
    benchmark::ClobberMemory();
  }
}
BENCHMARK(BM_TreeCopyUnderLock)->Unit(benchmark::kMillisecond);

// The same blocks read under the lock, summing the lengths of what the copy keeps.
void BM_BareWalkUnderLock(benchmark::State& state) {
  Project& p = Shared();
  for (auto _ : state) {
    size_t sum = 0;
    {
      const ProjectLockGuard lock;
      const ProjectScope scope(&p.prj);
      for (int d = 1; d <= kMaxDevices && p.prj.Devices[d]; ++d) {
        const TDevice* dev = p.prj.Devices[d];
        for (int a = 1; a <= kMaxAgrs; ++a) {
          const TAgr* agr = dev->Agrs[a];
          if (!agr) continue;
          sum += agr->Name.size() + agr->Comment.size() + agr->Groups.size() + agr->Children.size();
          for (int pos = 1; pos <= agr->Count(); ++pos)
            if (const TFB* fb = agr->FBAt(pos))
              sum += fb->Name.size() + fb->Comment.size() + fb->GlobalId + fb->Category + fb->SubType;
        }
      }
    }
    benchmark::DoNotOptimize(sum);
  }
}
BENCHMARK(BM_BareWalkUnderLock)->Unit(benchmark::kMillisecond);

void BM_TreeSnapshotAndBuild(benchmark::State& state) {
  Project& p = Shared();
  serverui::TreeOptions options;
  options.GroupMode = 1;
  for (auto _ : state) {
    const auto tree = serverui::BuildProjectTree(serverui::TakeProjectSnapshot(p.prj), options);
    benchmark::DoNotOptimize(tree.get());
    benchmark::ClobberMemory();
  }
}
BENCHMARK(BM_TreeSnapshotAndBuild)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
