// The module dispatcher's step: 64 analogue input points (eight channels each, read in hex) on a
// null-port pair whose far end answers every command at once. One iteration is a tick and one
// pre-serve step: the point check, the choice of the next point, its command, and the parse of the
// reply that came in. Beside it, plain C++ doing the same parse and the same command text. Reports the
// heap allocations counted in the steady state, which must be none.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <new>

#include "blocks/io/io_registration.h"
#include "blocks/io/qvio7188.h"
#include "blocks/ports/ports_registration.h"
#include "blocks/ports/qvfbcros.h"
#include "kolt/block/fbtypes.h"
#include "kolt/block/qvfbutil.h"
#include "kolt/io/qvfbios.h"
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

constexpr int kPoints = 64;
constexpr int kChannels = 8;

uint32_t gTicks = 1000;
uint32_t Ticks() { return gTicks & kTickMask; }
void NoInit() {}

int Hex(char c) { return c <= '9' ? c - '0' : c - 'A' + 10; }

// The module's reply to "$AAA": eight channel words.
int Reply(uint8_t address, uint32_t round, char* out) {
  int n = std::snprintf(out, 8, ">");
  for (int k = 0; k < kChannels; ++k)
    n += std::snprintf(out + n, 8, "%04X", unsigned((address * 256 + k * 16 + round) & 0xFFFF));
  out[n++] = '\r';
  return n;
}

struct Line {
  TProject prj;
  TDevice* dev = nullptr;
  TCrossPort *mine = nullptr, *far = nullptr;
  TFBDisp7188* disp = nullptr;
  uint32_t round = 0;
  uint64_t replies = 0;
  char cmd[128] = {};
  char reply[64] = {};

  TFB* Add(int pos, uint16_t base, uint16_t sub) {
    TFB* fb = CreateFbByType(dev, PackRef(1, uint32_t(pos), 0), base, sub, 0);
    fb->Name = "B" + std::to_string(pos);
    dev->Agrs[1]->PutFB(fb);
    fb->InitFields();
    return fb;
  }

  Line() {
    static const bool once = [] {
      SetTickSource(&Ticks, &NoInit);
      RegisterKernelTypes();
      RegisterPortBlocks();
      RegisterIOBlocks();
      return true;
    }();
    (void)once;
    ProjectScope scope(&prj);
    dev = static_cast<TDevice*>(CreateFbByType(nullptr, PackRef(0, 1, 0), catController, 0, 0));
    dev->Name = "K1";
    dev->Flags |= fbOnlySU;
    prj.AddDevice(dev);
    auto* agr = static_cast<TAgr*>(CreateFbByType(dev, PackRef(1, 0, 0), catAggregate, 1, 0));
    agr->Name = "A1";
    agr->SetNRefs(3 + kPoints);
    dev->PutAgr(agr);
    agr->InitFields();
    mine = static_cast<TCrossPort*>(Add(1, catPort, kCrossPortSub));
    far = static_cast<TCrossPort*>(Add(2, catPort, kCrossPortSub));
    mine->Ref(1) = PackRef(1, 2, 0);
    far->Ref(1) = PackRef(1, 1, 0);
    disp = static_cast<TFBDisp7188*>(Add(3, catIoDispatcher, kDisp7188Sub));
    disp->Ref(1) = PackRef(1, 1, 0);
    for (int k = 0; k < kPoints; ++k) {
      auto* p = static_cast<TFBIOBoard*>(Add(4 + k, catIoBoard, ioAnalogIn));
      p->UnitType = 11;  // 7017
      p->UnitNo = uint8_t(k + 1);
      p->Prop1 = 1;  // wHEX: "$AAA"
      p->Prop2 = 7;
      p->MinNoServe = 0;
      p->Ref(1) = PackRef(1, 3, 0);
    }
    dev->InitRefsInAllFB();
    for (int k = 0; k < kPoints; ++k) static_cast<TFBIOBoard*>(dev->Agrs[1]->FBAt(4 + k))->UpdateChannels();
    for (int k = 1; k <= 3 + kPoints; ++k) dev->Agrs[1]->FBAt(k)->Initialize();
    EnsureConnected(mine);
    EnsureConnected(far);
  }
  ~Line() { prj.Clear(); }

  // One tick: the modules answer what the dispatcher sent, then its step.
  void Step() {
    ++gTicks;
    const uint16_t n = far->Read(cmd, sizeof cmd);
    for (int at = 0; at + 3 < n;) {
      const char* c = cmd + at;
      const char* end = static_cast<const char*>(std::memchr(c, '\r', size_t(n - at)));
      if (!end) break;
      if (c[0] == '~' && c[1] != '*') {
        const char ack[4] = {'!', c[1], c[2], '\r'};
        far->Write(ack, 4);
      } else if (c[0] == '$') {
        const int len = Reply(uint8_t(Hex(c[1]) * 16 + Hex(c[2])), round, reply);
        far->Write(reply, uint16_t(len));
        ++replies;
      }
      at = int(end - cmd) + 1;
    }
    ++round;
    disp->PreServe();
  }
};

void BM_DispatcherStep64Points(benchmark::State& st) {
  Line line;
  for (int k = 0; k < 2000; ++k) line.Step();  // every module reset and read, the averages settled
  if (line.replies == 0 || !line.disp->Ready) st.SkipWithError("the dispatcher did not start");
  const uint64_t before = gAllocations.load();
  const uint64_t repliesBefore = line.replies;
  for (auto _ : st) {
    line.Step();
    benchmark::DoNotOptimize(line.disp->AveWait);
    benchmark::ClobberMemory();
  }
  const uint64_t allocs = gAllocations.load() - before;
  st.counters["allocations"] = double(allocs);
  st.counters["replies_per_step"] =
      double(line.replies - repliesBefore) / double(std::max<int64_t>(int64_t(st.iterations()), 1));
  if (allocs != 0) st.SkipWithError("the steady state allocated");
}
BENCHMARK(BM_DispatcherStep64Points);

// The same work in plain C++: the next address round robin, its command text, the reply's eight words.
void BM_PlainParseAndCommand(benchmark::State& st) {
  char reply[64];
  char cmd[16];
  uint16_t values[kChannels];
  uint32_t round = 0;
  for (auto _ : st) {
    const auto address = uint8_t(round % kPoints + 1);
    std::snprintf(cmd, sizeof cmd, "$%02XA\r", unsigned(address));
    const int len = Reply(address, round, reply);
    bool ok = reply[0] == '>' && len == 4 * kChannels + 2;
    for (int k = 0; k < kChannels && ok; ++k) {
      uint32_t w = 0;
      for (int d = 0; d < 4; ++d) w = w * 16 + uint32_t(Hex(reply[1 + 4 * k + d]));
      values[k] = uint16_t(w);
    }
    benchmark::DoNotOptimize(cmd);
    benchmark::DoNotOptimize(values);
    benchmark::ClobberMemory();
    ++round;
  }
}
BENCHMARK(BM_PlainParseAndCommand);

}  // namespace
BENCHMARK_MAIN();
