// The transport channel's throughput: two channels over a null-port pair, default channel settings,
// each consumer writing what its send ring has room for and reading what came, one tick per round.
// Reports payload bytes per second (both directions together) and the heap allocations counted in the
// steady state, which must be none.
#include <benchmark/benchmark.h>

#include <atomic>
#include <cstdlib>
#include <new>
#include <vector>

#include "blocks/ports/ports_registration.h"
#include "blocks/ports/qvfbcros.h"
#include "blocks/ports/qvsvport.h"
#include "kolt/block/fbtypes.h"
#include "kolt/block/qvfbutil.h"
#include "kolt/names/kernel_registration.h"
#include "kolt/project/agr.h"
#include "kolt/project/device.h"
#include "kolt/project/qvproject.h"
#include "kolt/time/qvtimer.h"

namespace {

std::atomic<uint64_t> gAllocations{0};

}  // namespace

// Every heap allocation of the program is counted.
void* operator new(size_t n) {
  gAllocations.fetch_add(1, std::memory_order_relaxed);
  if (void* p = std::malloc(n ? n : 1)) return p;
  throw std::bad_alloc();
}
void* operator new[](size_t n) { return operator new(n); }
void operator delete(void* p) noexcept { std::free(p); }
void operator delete[](void* p) noexcept { std::free(p); }
void operator delete(void* p, size_t) noexcept { std::free(p); }
void operator delete[](void* p, size_t) noexcept { std::free(p); }

namespace {

using namespace blocks;
using namespace kolt;

uint32_t gTicks = 1000;
uint32_t Ticks() { return gTicks & kTickMask; }
void NoInit() {}

struct Pair {
  TProject prj;
  TDevice* dev = nullptr;
  TCrossPort *n1 = nullptr, *n2 = nullptr;
  TSavePort *c1 = nullptr, *c2 = nullptr;
  std::vector<uint8_t> out, in;
  uint64_t moved = 0;

  template <class T>
  T* Add(int pos, uint16_t sub) {
    auto* fb = static_cast<T*>(CreateFbByType(dev, PackRef(1, uint32_t(pos), 0), catPort, sub, 0));
    fb->Name = "P" + std::to_string(pos);
    dev->Agrs[1]->PutFB(fb);
    fb->InitFields();
    return fb;
  }

  Pair() : out(8192), in(8192) {
    static const bool once = [] {
      SetTickSource(&Ticks, &NoInit);
      RegisterKernelTypes();
      RegisterPortBlocks();
      return true;
    }();
    (void)once;
    for (size_t i = 0; i < out.size(); ++i) out[i] = uint8_t(i * 7);
    ProjectScope scope(&prj);
    dev = static_cast<TDevice*>(CreateFbByType(nullptr, PackRef(0, 1, 0), catController, 0, 0));
    dev->Name = "K1";
    dev->Flags |= fbOnlySU;
    prj.AddDevice(dev);
    auto* agr = static_cast<TAgr*>(CreateFbByType(dev, PackRef(1, 0, 0), catAggregate, 1, 0));
    agr->Name = "A1";
    agr->SetNRefs(4);
    dev->PutAgr(agr);
    agr->InitFields();
    n1 = Add<TCrossPort>(1, kCrossPortSub);
    n2 = Add<TCrossPort>(2, kCrossPortSub);
    c1 = Add<TSavePort>(3, kSavePortSub);
    c2 = Add<TSavePort>(4, kSavePortSub);
    n1->Ref(1) = PackRef(1, 2, 0);
    n2->Ref(1) = PackRef(1, 1, 0);
    // The null ports (not the channels) hold a few packets each way.
    n1->BufSize = n2->BufSize = 16000;
    c1->Ref(1) = PackRef(1, 1, 0);
    c2->Ref(1) = PackRef(1, 2, 0);
    dev->InitRefsInAllFB();
    for (TFBPort* p : std::initializer_list<TFBPort*>{n1, n2, c1, c2}) {
      p->Initialize();
      EnsureConnected(p);
    }
  }
  ~Pair() { prj.Clear(); }

  // One round: both channels serve, both consumers write and read.
  void Round() {
    ++gTicks;
    for (TSavePort* c : {c1, c2}) {
      c->PreServe();
      // A whole number of payloads, so that packets keep their size on the stream.
      const int room = int(c->BufSize) - 2 - c->PendingSend();
      const int payloads = room / c->PayloadSize();
      if (payloads > 0)
        c->Write(out.data(), uint16_t(std::min<int>(payloads * c->PayloadSize(), int(out.size()))));
      for (uint16_t n; (n = c->Read(in.data(), uint16_t(in.size()))) > 0;) moved += n;
    }
  }
};

void BM_ChannelPairOverNullPorts(benchmark::State& st) {
  Pair pair;
  for (int k = 0; k < 2000; ++k) pair.Round();  // past the handshake, every buffer at its size
  if (pair.c1->Connected != psConnected || pair.c2->Connected != psConnected)
    st.SkipWithError("the channels did not connect");
  const uint64_t movedBefore = pair.moved;
  const uint64_t allocsBefore = gAllocations.load();
  for (auto _ : st) {
    pair.Round();
    benchmark::DoNotOptimize(pair.moved);
    benchmark::ClobberMemory();
  }
  const uint64_t allocs = gAllocations.load() - allocsBefore;
  st.SetBytesProcessed(int64_t(pair.moved - movedBefore));
  st.counters["allocations"] = double(allocs);
  st.counters["crc_errors"] = double(pair.c1->NCheckSum + pair.c2->NCheckSum);
  st.counters["resends"] = double(pair.c1->NSendSeqErr + pair.c2->NSendSeqErr);
  if (allocs != 0) st.SkipWithError("the steady state allocated");
}
BENCHMARK(BM_ChannelPairOverNullPorts);

}  // namespace

BENCHMARK_MAIN();
