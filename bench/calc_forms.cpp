// The calculator forms' costly edits beside the kernel work they are built on: inserting a field before
// field 1 of a container whose fields 10,000 references read, in a project of 20,000 blocks (the
// baseline moves the same references and resolves the project, as the insert must); and compressing a
// text of 16,384 characters (the baseline copies the text without its blanks, a bound for one pass).
#include <benchmark/benchmark.h>

#include <memory>
#include <string>

#include "calc/blocks/data_calculator.h"
#include "calc/exec/calc_registration.h"
#include "kolt/base/qvbputil.h"
#include "kolt/block/fbtypes.h"
#include "kolt/block/qvfbutil.h"
#include "kolt/names/kernel_registration.h"
#include "kolt/project/agr.h"
#include "kolt/project/device.h"
#include "kolt/project/qvproject.h"
#include "ui/forms/calc/calc_text_rules.h"
#include "ui/forms/calc/data_field_editor.h"

namespace {

using namespace kolt;

constexpr int kDevices = 4, kAgrs = 50, kPerAgr = 100;  // 20,000 blocks
constexpr int kReaders = 10000;

void Register() {
  static const bool once = [] {
    RegisterKernelTypes();
    calc::RegisterCalcTypes();
    Hooks().OnShowError = [](const std::string&) {};
    return true;
  }();
  (void)once;
}

// K1.A1.D: a container of 8 fields; the first 10,000 other blocks are data calculators whose one
// field reads D.1 (by GlobalId on the other controllers); the rest are empty containers.
struct FieldProject {
  TProject prj;
  std::unique_ptr<ProjectScope> scope;
  calc::TFBData* d = nullptr;

  FieldProject() {
    Register();
    ProgramKind = 1;
    AccessLevel = 4;
    scope = std::make_unique<ProjectScope>(&prj);
    int readers = 0;
    for (int k = 1; k <= kDevices; ++k) {
      auto* dev =
          static_cast<TDevice*>(CreateFbByType(nullptr, PackRef(0, uint32_t(k), 0), catController, 0, 0));
      dev->Name = "K" + std::to_string(k);
      prj.AddDevice(dev);
      for (int a = 1; a <= kAgrs; ++a) {
        auto* agr = static_cast<TAgr*>(CreateFbByType(dev, PackRef(uint32_t(a), 0, 0), catAggregate, 1, 0));
        agr->Name = "A" + std::to_string(a);
        agr->SetNRefs(kPerAgr);
        dev->PutAgr(agr);
        agr->InitFields();
        for (int p = 1; p <= kPerAgr; ++p) {
          const bool container = k == 1 && a == 1 && p == 1;
          const bool reader = !container && readers < kReaders;
          TFB* fb = CreateFbByType(dev, PackRef(uint32_t(a), uint32_t(p), 0), catData,
                                   reader ? calc::kDataCalcSub : calc::kDataContainerSub, 0);
          fb->Name = "B" + std::to_string(p);
          agr->PutFB(fb);
          fb->InitFields();
          auto* data = static_cast<calc::TFBData*>(fb);
          if (container) {
            d = data;
            data->SetNRefs(8);
          } else if (reader) {
            ++readers;
            data->SetNRefs(1);
          }
        }
      }
    }
    prj.InitRefs();
    // The readers point at D.1 once every block has its GlobalId.
    prj.ForEachObject([this](TFB* fb) {
      if (fb->SubType != calc::kDataCalcSub) return;
      fb->Refs[0] = fb->DevIndex == d->DevIndex ? PackRef(d->AgrIndex, d->FBIndex, 1)
                                                : PackRef(kRefByGlobalId, d->GlobalId, 1);
    });
    prj.InitRefs();
  }
  ~FieldProject() {
    AccessLevel = 0;
    ProgramKind = 0;
  }
};

void BM_InsertFieldBeforeTheFirst(benchmark::State& state) {
  FieldProject f;
  forms::TDataFieldEditor editor(f.d, f.prj.Devices[1], &f.prj);
  for (auto _ : state) {
    benchmark::DoNotOptimize(editor.InsertField(1).ok);
    state.PauseTiming();
    editor.DeleteFields({1});
    state.ResumeTiming();
  }
}
BENCHMARK(BM_InsertFieldBeforeTheFirst)->Unit(benchmark::kMillisecond);

// The kernel's part alone: the references move and the project resolves them again.
void BM_InsertFieldBaseline(benchmark::State& state) {
  FieldProject f;
  for (auto _ : state) {
    f.prj.RefsOnFieldInserted(f.d, 1, false);
    f.prj.InitRefs();
    benchmark::ClobberMemory();
    state.PauseTiming();
    f.prj.RefsOnFieldDeleted(f.d, 1, false);
    state.ResumeTiming();
  }
}
BENCHMARK(BM_InsertFieldBaseline)->Unit(benchmark::kMillisecond);

std::string LongText() {
  std::string text;
  const std::string line = "Agr1.Pump_2.Run := (x  +  y) * 2; s := 'a  b';\r\n";
  while (text.size() + line.size() <= 16384) text += line;
  text.resize(16384, ' ');
  return text;
}

void BM_Compress16K(benchmark::State& state) {
  const std::string text = LongText();
  for (auto _ : state) {
    std::string out = forms::CompressText(text);
    benchmark::DoNotOptimize(out.data());
    benchmark::ClobberMemory();
  }
  state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(text.size()));
}
BENCHMARK(BM_Compress16K)->Unit(benchmark::kMicrosecond);

void BM_Compress16KBaseline(benchmark::State& state) {
  const std::string text = LongText();
  for (auto _ : state) {
    std::string out;
    out.reserve(text.size());
    for (char c : text)
      if (static_cast<unsigned char>(c) > 32) out += c;
    benchmark::DoNotOptimize(out.data());
    benchmark::ClobberMemory();
  }
  state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(text.size()));
}
BENCHMARK(BM_Compress16KBaseline)->Unit(benchmark::kMicrosecond);

}  // namespace

BENCHMARK_MAIN();
