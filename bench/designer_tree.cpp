// The designer's project tree over a project near the GlobalId limit (15 controllers of 63 aggregates of
// 60 blocks, 56,700 blocks): the whole tree rebuilt in the main window, beside a bare walk that reads the
// same names into a list. Widgets on the offscreen platform.
#include <benchmark/benchmark.h>

#include <unistd.h>
#include <QApplication>
#include <QStandardItemModel>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "apps/designer/view/qvprjform.h"
#include "bench_project.h"
#include "kolt/project/agr.h"
#include "kolt/project/device.h"
#include "kolt/project/qvproject.h"
#include "ui/pel/view/qt_ui_services.h"

namespace {

using namespace kolt;

constexpr bench::ProjectSize kSize{15, 63, 60};

struct Designer {
  pel::QtUiServices ui;
  std::unique_ptr<designer::TPrjForm> form;
  Designer() {
    form = std::make_unique<designer::TPrjForm>(ui);
    MainProject().Clear();
    bench::BuildProject(MainProject(), kSize);
    SetCurrentProject(&MainProject());
  }
  ~Designer() {
    form.reset();
    MainProject().Clear();
  }
};

void BM_TreeRebuild(benchmark::State& state) {
  Designer d;
  for (auto _ : state) {
    d.form->RebuildTree();
    benchmark::DoNotOptimize(d.form->TreeModel()->rowCount());
  }
  state.counters["nodes"] = double(kSize.Devices * (1 + kSize.Agrs * (1 + kSize.PerAgr)));
}
BENCHMARK(BM_TreeRebuild)->Unit(benchmark::kMillisecond);

// The same walk over the project with each node's caption and identity kept in a plain list.
void BM_TreeBareWalk(benchmark::State& state) {
  Designer d;
  struct Node {
    std::string caption;
    uint16_t id;
    int parent;
  };
  std::vector<Node> nodes;
  for (auto _ : state) {
    nodes.clear();
    TProject& prj = MainProject();
    for (int n = 1; n <= kMaxDevices && prj.Devices[n]; ++n) {
      TDevice* dev = prj.Devices[n];
      const int top = int(nodes.size());
      nodes.push_back({dev->Name, dev->GlobalId, -1});
      for (int a = 1; a <= dev->LastAgrIndex(); ++a) {
        TAgr* agr = dev->Agrs[a];
        const int an = int(nodes.size());
        nodes.push_back({agr ? agr->Name : "<Nil>", agr ? agr->GlobalId : uint16_t(0), top});
        for (int p = 1; agr && p <= agr->Count(); ++p) {
          TFB* fb = agr->FBAt(p);
          nodes.push_back({fb ? fb->Name : "<Nil>", fb ? fb->GlobalId : uint16_t(0), an});
        }
      }
    }
    benchmark::DoNotOptimize(nodes.data());
    benchmark::ClobberMemory();
  }
}
BENCHMARK(BM_TreeBareWalk)->Unit(benchmark::kMillisecond);

}  // namespace

int main(int argc, char** argv) {
  qputenv("QT_QPA_PLATFORM", "offscreen");
  // The window keeps its settings in a registry root of this run's own.
  const auto reg =
      std::filesystem::temp_directory_path() / ("kest_bench_designer_" + std::to_string(::getpid()));
  std::filesystem::create_directories(reg);
  ::setenv("KEST_REGISTRY_DIR", reg.c_str(), 1);
  QApplication app(argc, argv);
  benchmark::Initialize(&argc, argv);
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  std::filesystem::remove_all(reg);
  return 0;
}
