// The OPC tag transfer over one group of 1,000 integer tags on the simulated server, each figure beside
// plain C++ doing the same work: a pass with nothing changed, and a pass that takes over 1,000 changed
// values (delivered as a server's callback would, outside the timing). Heap allocations are counted in
// the steady state, which must have none.
#include <benchmark/benchmark.h>

#include <atomic>
#include <cstdlib>
#include <cstring>
#include <new>
#include <string>
#include <vector>

#include "blocks/opc/opc_sim.h"
#include "blocks/opc/qvopcpom.h"
#include "kolt/block/fbtypes.h"
#include "kolt/time/qvtimer.h"

namespace {

// Counts every call of the replaced global operator new (new[] forwards to it); the benchmarks
// read it before and after their loops, and relaxed order is enough because only the total is
// compared.
std::atomic<uint64_t> gAllocations{0};

}  // namespace

// A zero-byte request is turned into a one-byte malloc, because malloc(0) may return null and that
// would throw bad_alloc here.
void* operator new(size_t n) {
  gAllocations.fetch_add(1, std::memory_order_relaxed);
  if (void* p = std::malloc(n ? n : 1)) return p;
  throw std::bad_alloc();
}
void* operator new[](size_t n) { return operator new(n); }
// Every delete form calls free, so it pairs with the malloc above; the sized forms ignore the
// size.
void operator delete(void* p) noexcept { std::free(p); }
void operator delete[](void* p) noexcept { std::free(p); }
void operator delete(void* p, size_t) noexcept { std::free(p); }
void operator delete[](void* p, size_t) noexcept { std::free(p); }

namespace {

using namespace blocks::opc;

constexpr int kTags = 1000;
uint32_t gTicks = 1000;
// This file never changes gTicks, so the tick source handed to kolt::SetTickSource always returns
// the same masked value.
uint32_t Ticks() { return gTicks & kolt::kTickMask; }
void NoInit() {}

// Built once: a simulated server with kTags integer tags, registered under a backend name, one
// read group binding tag Tk to fields[k], and parallel arrays holding one full delivery in which
// index k is tag k.
struct Setup {
  std::shared_ptr<SimServer> sim;
  TOPCPomGroup* group = nullptr;
  // AddTag receives the address of each element, so the vector is sized here and never resized.
  std::vector<int32_t> fields = std::vector<int32_t>(kTags);
  // One pass of new values as a server delivers it.
  std::vector<uint32_t> handles;
  std::vector<Variant> values;
  std::vector<uint16_t> qualities;
  std::vector<FileTime> stamps;
  std::vector<HRESULT> errors;

  Setup() {
    kolt::SetTickSource(&Ticks, &NoInit);
    std::string space;
    for (int k = 0; k < kTags; ++k) space += "T" + std::to_string(k) + " I4 R 0 192\n";
    sim = SimServer::Create(ParseAddressSpace(space));
    auto s = sim;
    // The factory captures its own copy of the shared_ptr, so the server stays referenced wherever
    // the factory is kept.
    RegisterServerBackend(".", "Bench.OPC.1", [s] { return s; });
    TOPCPomClient* c = TOPCPomClient::Instance();
    // The group path names the same host "." and server name as the registration above.
    group = static_cast<TOPCPomGroup*>(c->GetGroup(".\\Bench.OPC.1", "G", 20, gkRead));
    group->ReadTimeout = 0;
    for (int k = 0; k < kTags; ++k)
      group->AddTag("T" + std::to_string(k), &fields[size_t(k)], ttRead, kolt::dtInteger);
    c->Start();
    sim->Flush();
    // A first transfer runs before any benchmark times one.
    group->TryActualTransfer();
    for (int k = 0; k < kTags; ++k) {
      handles.push_back(uint32_t(k));
      values.push_back(Variant::I4(k));
      qualities.push_back(OPC_QUALITY_GOOD);
      stamps.push_back(1);
      errors.push_back(S_OK);
    }
  }
  // Overwrites every value with base + k and applies all of them under the group's tag lock, as a
  // server callback would; with base 2000, tag T999 receives 2999.
  void Deliver(int32_t base) {
    for (int k = 0; k < kTags; ++k) values[size_t(k)].i4 = base + k;
    group->Group->LockTags();
    group->Group->ApplyStates(ItemStates{kTags, handles, values, qualities, stamps, errors}, true);
    group->Group->UnlockTags();
  }
};

Setup& Fixture() {
  // A function-local static, so the server, registration and group are built on first use and
  // shared by both OPC benchmarks.
  static Setup s;
  return s;
}

void BM_OpcTransferNothingChanged(benchmark::State& state) {
  Setup& s = Fixture();
  // A transfer before the allocation snapshot, so earlier work is neither timed nor counted.
  s.group->TryActualTransfer();
  const uint64_t before = gAllocations.load();
  for (auto _ : state) {
    benchmark::DoNotOptimize(s.group->TryActualTransfer());
    benchmark::ClobberMemory();
  }
  state.counters["allocations"] = double(gAllocations.load() - before);
}
BENCHMARK(BM_OpcTransferNothingChanged);

void BM_PlainNothingChanged(benchmark::State& state) {
  std::vector<int32_t> fields(kTags), client(kTags);
  std::vector<uint8_t> fresh(kTags, 0);
  for (auto _ : state) {
    for (int k = 0; k < kTags; ++k)
      if (fresh[size_t(k)]) {
        fields[size_t(k)] = client[size_t(k)];
        fresh[size_t(k)] = 0;
      }
    benchmark::DoNotOptimize(fields.data());
    benchmark::ClobberMemory();
  }
}
BENCHMARK(BM_PlainNothingChanged);

void BM_OpcTransferThousandChanged(benchmark::State& state) {
  Setup& s = Fixture();
  int32_t base = 0;
  // The first delivery uses base 1000; each later one adds kTags more, so every pass carries 1,000
  // new values.
  s.Deliver(base += kTags);
  s.group->TryActualTransfer();
  const uint64_t before = gAllocations.load();
  uint64_t outside = 0;
  for (auto _ : state) {
    state.PauseTiming();
    const uint64_t a = gAllocations.load();
    s.Deliver(base += kTags);
    // Allocations made by Deliver are summed apart and subtracted at the end, leaving only those
    // of the timed transfers.
    outside += gAllocations.load() - a;
    state.ResumeTiming();
    benchmark::DoNotOptimize(s.group->TryActualTransfer());
    benchmark::ClobberMemory();
  }
  state.counters["allocations"] = double(gAllocations.load() - before - outside);
  // After the last delivery with base b, tag T999 must hold b + 999; anything else means the
  // transfer did not reach the fields.
  if (s.fields[kTags - 1] != base + kTags - 1) state.SkipWithError("values not taken over");
}
BENCHMARK(BM_OpcTransferThousandChanged);

void BM_PlainThousandChanged(benchmark::State& state) {
  std::vector<int32_t> fields(kTags), client(kTags);
  // Every flag starts at zero and this benchmark never sets one, so each pass only scans.
  std::vector<uint8_t> fresh(kTags, 0);
  int32_t base = 0;
  for (auto _ : state) {
    state.PauseTiming();
    base += kTags;
    for (int k = 0; k < kTags; ++k) {
      client[size_t(k)] = base + k;
      fresh[size_t(k)] = 1;
    }
    state.ResumeTiming();
    for (int k = 0; k < kTags; ++k)
      if (fresh[size_t(k)]) {
        // Each of the 1,000 flags was set outside the timing, so every tag is copied and cleared
        // in each pass.
        std::memcpy(&fields[size_t(k)], &client[size_t(k)], 4);
        fresh[size_t(k)] = 0;
      }
    benchmark::DoNotOptimize(fields.data());
    benchmark::ClobberMemory();
  }
}
BENCHMARK(BM_PlainThousandChanged);

}  // namespace

BENCHMARK_MAIN();
