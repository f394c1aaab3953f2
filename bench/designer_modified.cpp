// The designer's modified test (asked before every load and every close) over a project near the
// GlobalId limit without calculators (15 controllers of 63 aggregates of 60 blocks): the preparation
// (checksums, trimmed names, the calculator pass), the image and the comparison with the baseline;
// beside the bare image and comparison, what any such test must at least do.
#include <benchmark/benchmark.h>

#include <cstring>
#include <optional>
#include <string>

#include "apps/designer/core/saver.h"
#include "apps/designer/core/windows.h"
#include "bench_project.h"
#include "kolt/files/qvfile.h"
#include "kolt/files/qvprjfile.h"
#include "kolt/project/qvproject.h"
#include "ui/pel/ui_services.h"

namespace {

using namespace kolt;

constexpr bench::ProjectSize kSize{15, 63, 60};

// A screen that is never asked anything in these runs.
class SilentUi : public pel::UiServices {
public:
  using UiServices::Ask;
  int Ask(pel::MsgKind, const std::string&, int) override { return pel::mbNo; }
  std::optional<std::string> AskText(const std::string&, const std::string&, const std::string&) override {
    return std::nullopt;
  }
  void ShowExceptionText(const std::string&) override {}
  void BeginWait() override {}
  void EndWait() override {}
  void SetClipboardText(const std::string&) override {}
  void Beep() override {}
  pel::DialogResult RunDialog(pel::DialogState&) override { return pel::DialogResult::Cancel; }
  pel::FileChoice ChooseFile(pel::FileDialogKind, const std::string&, const std::vector<pel::FileFilter>&,
                             const std::string&, const std::string&, const std::string&) override {
    return {};
  }
  bool ChooseFont(pel::TFontDesc&, const std::function<void(const pel::TFontDesc&)>&) override {
    return false;
  }
  void OpenDocument(const std::string&) override {}
  std::string GetClipboardText() override { return {}; }
};

class Host : public designer::WindowHost {
public:
  void HideFBPages() override {}
  bool PagesShown() const override { return false; }
  void RebuildTree() override {}
  void ClearTree() override {}
  void SelectAndShow(TFB*) override {}
  void UpdateDebugMenu() override {}
  void UpdateMonitorForms() override {}
  void AddRecentFile(const std::string&) override {}
  void ProjectFileNameCleared() override {}
  void RunFinished(bool) override {}
  void PrepareProjectForSave() override { saver->PrepareProjectForSave(); }
  designer::TProjectSaver* saver = nullptr;
};

struct Designer {
  SilentUi ui;
  Host host;
  designer::TProjectWindows windows{host};
  designer::TProjectSaver saver{ui, windows, host};
  Designer() {
    host.saver = &saver;
    MainProject().Clear();
    bench::BuildProject(MainProject(), kSize);
    SetCurrentProject(&MainProject());
    MainProject().FileName = "bench.qvp";
    windows.TakeSavedImage(false);
  }
  ~Designer() {
    host.saver = nullptr;
    MainProject().Clear();
  }
};

void BM_ModifiedTest(benchmark::State& state) {
  Designer d;
  bool modified = true;
  for (auto _ : state) {
    modified = d.saver.IsProjectModified();
    benchmark::DoNotOptimize(modified);
  }
  if (modified) state.SkipWithError("an unchanged project counted as modified");
  state.counters["image_bytes"] = double(d.windows.Baseline().Size());
}
BENCHMARK(BM_ModifiedTest)->Unit(benchmark::kMillisecond);

// Only the image into a fresh stream and the comparison with the baseline.
void BM_BareImageAndCompare(benchmark::State& state) {
  Designer d;
  const TQVMemStream& base = d.windows.Baseline();
  for (auto _ : state) {
    TQVMemStream image;
    image.Reserve(base.Size());
    SaveProjectStream(MainProject(), image);
    const bool same = image.Size() == base.Size() && std::memcmp(image.Data(), base.Data(), base.Size()) == 0;
    benchmark::DoNotOptimize(same);
    benchmark::ClobberMemory();
  }
}
BENCHMARK(BM_BareImageAndCompare)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
