// Cost of running emulated code: a tiny routine with one trap, the sentinel stop against stopping at
// uc_emu_start's end address, and the first call after a translation-cache flush.
#include <benchmark/benchmark.h>
#include <unicorn/unicorn.h>

#include <cstdio>
#include <cstring>
#include <thread>
#include <vector>

#include "platform/blockmem.h"
#include "platform/cpu.h"

namespace {

using platform::Cpu;

uint32_t Place(const std::vector<uint8_t>& code) {
  void* p = platform::CodeAlloc(4096);
  std::memcpy(p, code.data(), code.size());
  platform::BumpCodeEpoch(p, code.size());
  return platform::ToGuest(p);
}

std::vector<uint8_t> Le32(uint32_t v) {
  return {uint8_t(v), uint8_t(v >> 8), uint8_t(v >> 16), uint8_t(v >> 24)};
}

// lea eax,[eax+1]; call stub; ret   with the stub `int 0x80; ret` adding 2 to EAX.
uint32_t RoutineWithTrap() {
  static const uint32_t entry = [] {
    const uint32_t stub = Place({0xCD, 0x80, 0xC3});
    platform::ProtectCodePages(platform::FromGuest(stub), 4096);
    platform::RegisterTrap(stub,
                           [](Cpu& c) { c.SetReg(platform::CpuReg::Eax, c.Reg(platform::CpuReg::Eax) + 2); });
    void* p = platform::CodeAlloc(4096);
    const uint32_t at = platform::ToGuest(p);
    std::vector<uint8_t> code = {0x8D, 0x40, 0x01, 0xE8};
    const auto rel = Le32(stub - (at + 8));
    code.insert(code.end(), rel.begin(), rel.end());
    code.push_back(0xC3);
    std::memcpy(p, code.data(), code.size());
    platform::BumpCodeEpoch(p, code.size());
    return at;
  }();
  return entry;
}

void BM_RunWithOneTrap(benchmark::State& state) {
  Cpu& cpu = Cpu::ForThisThread();
  const uint32_t entry = RoutineWithTrap();
  uint32_t x = 0;
  for (auto _ : state) x = cpu.Run(entry, x);
  benchmark::DoNotOptimize(x);
  state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_RunWithOneTrap);

void BM_RunWithoutTrap(benchmark::State& state) {
  Cpu& cpu = Cpu::ForThisThread();
  static const uint32_t entry = Place({0x8D, 0x40, 0x01, 0xC3});
  uint32_t x = 0;
  for (auto _ : state) x = cpu.Run(entry, x);
  benchmark::DoNotOptimize(x);
  state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_RunWithoutTrap);

// The two ways of ending a run, on a bare engine of their own: returning into an interrupt that the hook
// stops at (what the engine does) against returning to the address given to uc_emu_start as its end.
struct Bare {
  uc_engine* uc = nullptr;
  uint32_t code = 0, stop = 0, stackTop = 0;
  Bare() {
    uc_open(UC_ARCH_X86, UC_MODE_32, &uc);
    const uintptr_t base = platform::BlockMemoryBase();
    uc_mem_map_ptr(uc, base, platform::BlockMemorySizeReserved(), UC_PROT_ALL, reinterpret_cast<void*>(base));
    uc_hook h;
    uc_hook_add(uc, &h, UC_HOOK_INTR,
                reinterpret_cast<void*>(+[](uc_engine* u, uint32_t, void*) { uc_emu_stop(u); }), nullptr, 1,
                0);
    code = Place({0x8D, 0x40, 0x01, 0xC3});
    stop = Place({0xCD, 0x80, 0xCC});
    stackTop = platform::ToGuest(platform::BlockAlloc(65536)) + 65536 - 16;
  }
  ~Bare() { uc_close(uc); }
  void Run(uint32_t returnTo, uint32_t until) {
    const uint32_t esp = stackTop - 4;
    std::memcpy(platform::FromGuest(esp), &returnTo, 4);
    uc_reg_write(uc, UC_X86_REG_ESP, &esp);
    uc_emu_start(uc, code, until, 0, 0);
  }
};

void BM_StopAtSentinel(benchmark::State& state) {
  static Bare bare;
  for (auto _ : state) bare.Run(bare.stop, 0);
  state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_StopAtSentinel);

void BM_StopAtEndAddress(benchmark::State& state) {
  static Bare bare;
  for (auto _ : state) bare.Run(bare.stop + 2, bare.stop + 2);
  state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_StopAtEndAddress);

// After a relink of the routine's page (what a link does) and after a change of everything.
void BM_FirstCallAfterRelink(benchmark::State& state) {
  Cpu& cpu = Cpu::ForThisThread();
  const uint32_t entry = RoutineWithTrap();
  uint32_t x = 0;
  for (auto _ : state) {
    platform::BumpCodeEpoch(platform::FromGuest(entry), 16);
    x = cpu.Run(entry, x);
  }
  benchmark::DoNotOptimize(x);
  state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_FirstCallAfterRelink);

void BM_FirstCallAfterWholeFlush(benchmark::State& state) {
  Cpu& cpu = Cpu::ForThisThread();
  const uint32_t entry = RoutineWithTrap();
  uint32_t x = 0;
  for (auto _ : state) {
    platform::BumpCodeEpoch();
    x = cpu.Run(entry, x);
  }
  benchmark::DoNotOptimize(x);
  state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_FirstCallAfterWholeFlush);

// For comparison: the emulator's own whole translation-cache flush, which the engine avoids.
void BM_EmulatorTbFlush(benchmark::State& state) {
  static Bare bare;
  for (auto _ : state) {
    uc_ctl_flush_tlb(bare.uc);
    bare.Run(bare.stop, 0);
  }
  state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_EmulatorTbFlush)->Iterations(20);

long ResidentKiB() {
  long pages = 0, resident = 0;
  if (FILE* f = std::fopen("/proc/self/statm", "r")) {
    if (std::fscanf(f, "%ld %ld", &pages, &resident) != 2) resident = 0;
    std::fclose(f);
  }
  return resident * 4;
}

// A thread's first calculator: creating its engine (mapping block memory, the stack) and one run; the
// resident memory an engine adds while it lives.
void BM_CreateEngine(benchmark::State& state) {
  const uint32_t entry = RoutineWithTrap();
  long added = 0;
  for (auto _ : state) {
    std::thread([&] {
      const long before = ResidentKiB();
      Cpu::ForThisThread().Run(entry, 1);
      added = ResidentKiB() - before;
    }).join();
  }
  state.counters["resident_KiB"] = double(added);
}
BENCHMARK(BM_CreateEngine)->Unit(benchmark::kMillisecond)->Iterations(20);

}  // namespace

BENCHMARK_MAIN();
