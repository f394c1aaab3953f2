// The settings checksums of every controller of a project near the GlobalId limit (15 controllers of 63
// aggregates of 60 blocks), as each save prepares them, beside a bare walk that reads every stored
// field of the same blocks and folds it into a CRC.
#include <benchmark/benchmark.h>

#include "apps/designer/core/device_checksums.h"
#include "bench_project.h"
#include "kolt/block/fbtypes.h"
#include "kolt/block/qvaccess.h"
#include "kolt/files/crc32.h"
#include "kolt/project/agr.h"

namespace {

using namespace kolt;

TProject& Project() {
  static TProject* prj = [] {
    auto* p = new TProject;
    bench::BuildProject(*p, bench::ProjectSize{15, 63, 60});
    for (int n = 1; n <= kMaxDevices; ++n) p->Devices[n]->Flags &= uint16_t(~fbOnlySU);
    return p;
  }();
  return *prj;
}

void BM_AllSettingsChecksums(benchmark::State& st) {
  TProject& prj = Project();
  ProjectScope scope(&prj);
  for (auto _ : st) {
    designer::ComputeDeviceChecksums(prj);
    benchmark::DoNotOptimize(prj.Devices[15]->QvcCrc32);
    benchmark::ClobberMemory();
  }
}
BENCHMARK(BM_AllSettingsChecksums)->Unit(benchmark::kMillisecond);

// The same blocks and fields, without the stream: what any checksum over the settings must at least do.
void BM_BareWalkOverStoredFields(benchmark::State& st) {
  TProject& prj = Project();
  ProjectScope scope(&prj);
  for (auto _ : st) {
    uint32_t crc = 0xFFFFFFFF;
    for (int n = 1; n <= kMaxDevices; ++n)
      prj.Devices[n]->ForEachObject([&crc](TFB* fb) {
        for (int i = 1; i <= fb->NFields; ++i) {
          const TFieldInfoFull* d = fb->FieldInfoByIndex(i);
          if (!d || !(AccessKindFlags(d->AccessKind) & akSavedNU)) continue;
          const auto* v = static_cast<const uint8_t*>(fb->FieldByIndex(i));
          if (!v) continue;
          const int size = DataTypeSize(d->DataType);
          for (int k = 0; k < size; ++k) crc = Crc32Step(v[k], crc);
        }
      });
    benchmark::DoNotOptimize(crc);
  }
}
BENCHMARK(BM_BareWalkOverStoredFields)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
