// One scan of a controller full of control blocks: 1,000 lower-level analogue points reading analogue
// input channels (sliding median of 15 points, windows of 5 ticks), 500 OR and AND blocks of 31
// conditions each on discrete input channels, and 100 group-mode blocks of 31 motors each (the motors
// shared). Reported beside plain C++ doing the same arithmetic on plain arrays. The ticks advance by one
// per scan from a counter of the benchmark's own.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <cstdio>
#include <vector>

#include "blocks/control/apoint.h"
#include "blocks/control/buzz.h"
#include "blocks/control/control_registration.h"
#include "blocks/control/group_mode.h"
#include "blocks/control/motor.h"
#include "kolt/base/qvbputil.h"
#include "kolt/block/qvfbutil.h"
#include "kolt/io/qvfbios.h"
#include "kolt/names/kernel_registration.h"
#include "kolt/project/agr.h"
#include "kolt/project/device.h"
#include "kolt/project/qvproject.h"
#include "kolt/time/qvtimer.h"

namespace {

using namespace kolt;
using namespace blocks;

// kAIBoards works out to 1000 / 200 = 5 analogue boards. Each point therefore has one channel of
// its own: point k uses board k / 200 and slot k % 200.
constexpr int kPoints = 1000, kLogic = 500, kGroups = 100, kMembers = 31, kMedian = 15;
constexpr int kChannelsPerBoard = 200, kAIBoards = kPoints / kChannelsPerBoard;

// Starts at 1000, and Ticks returns it unchanged as the tick source. Scan advances it by exactly
// one before each pass, so tick-based windows and timers follow the scan count.
uint32_t gTicks = 1000;
uint32_t Ticks() { return gTicks; }
void NoInit() {}

// The static lambda runs only on the first call. Every later ControlProject, one per benchmark
// run, reuses the tick source and registrations instead of registering the block types again.
void RegisterOnce() {
  static const bool once = [] {
    SetTickSource(&Ticks, &NoInit);
    RegisterKernelTypes();
    RegisterControlBlocks();
    Hooks().OnShowError = [](const std::string& text) {
      std::fprintf(stderr, "control: %s\n", text.c_str());
    };
    return true;
  }();
  (void)once;
}

// scope is declared after prj, so it is built once prj exists and destroyed before prj. dev stays
// null until the constructor creates the controller.
struct ControlProject {
  TProject prj;
  ProjectScope scope{&prj};
  TDevice* dev = nullptr;

  // Creates aggregate n with room for the given number of positions and hands it to the device.
  // InitFields runs last, once the aggregate is in place.
  TAgr* Agr(int n, int positions) {
    auto* a = static_cast<TAgr*>(CreateFbByType(dev, PackRef(uint32_t(n), 0, 0), catAggregate, 1, 0));
    a->Name = "A" + std::to_string(n);
    a->SetNRefs(positions);
    dev->PutAgr(a);
    a->InitFields();
    return a;
  }
  template <class T>
  T* Add(TAgr* a, int pos, uint16_t base, uint16_t sub) {
    auto* fb = static_cast<T*>(CreateFbByType(dev, PackRef(a->AgrIndex, uint32_t(pos), 0), base, sub, 0));
    fb->Name = "B" + std::to_string(pos);
    a->PutFB(fb);
    fb->InitFields();
    return fb;
  }

  ControlProject() {
    RegisterOnce();
    // The controller is created first, because Agr and Add create every other block under dev.
    dev = static_cast<TDevice*>(CreateFbByType(nullptr, PackRef(0, 1, 0), catController, 0, 0));
    dev->Name = "K1";
    dev->Flags |= fbOnlySU;
    prj.AddDevice(dev);
    // Aggregate 1: the input boards (5 analogue of 200 channels, 1 discrete of 31) and the 31 motors.
    constexpr int kDI = kAIBoards + 1;
    // kDI is 6, so positions 1 to 5 hold analogue boards, 6 the discrete board and 7 to 37 the 31
    // motors: 6 + 31 = 37 positions.
    TAgr* io = Agr(1, kDI + kMembers);
    TFBIOFltInp* ai[kAIBoards];
    for (int b = 0; b < kAIBoards; ++b) {
      ai[b] = Add<TFBIOFltInp>(io, b + 1, catIoBoard, ioAnalogIn);
      ai[b]->IsWord = 1;
      ai[b]->SetNRefs(kChannelsPerBoard);
      // Channel k of board b reads 1000 + 50k + b. For example, board 4, channel 199 gives 10954,
      // well inside uint16_t.
      for (int k = 0; k < kChannelsPerBoard; ++k) ai[b]->Values[k] = uint16_t(1000 + 50 * k + b);
    }
    auto* di = Add<TFBIOBoolInp>(io, kDI, catIoBoard, ioDiscreteIn);
    di->SetNRefs(kMembers);
    // Channels 0, 3, …, 30 are set, which is 11 of the 31. Channel 1 is clear, so no AND block can
    // be fully true.
    for (int k = 0; k < kMembers; ++k) di->Chan[k] = uint8_t(k % 3 == 0);
    std::vector<TMotor*> motors;
    for (int k = 0; k < kMembers; ++k)
      motors.push_back(Add<TMotor>(io, kDI + 1 + k, catLowerLevel, kMotorSub));
    // Aggregate 2: the analogue points.
    TAgr* pts = Agr(2, kPoints);
    for (int k = 0; k < kPoints; ++k) {
      auto* p = Add<TIAPoint>(pts, k + 1, catAnalog, kIAPointSub);
      // Point k refers to aggregate 1, position k / 200 + 1 (a board), third part 255 - k % 200.
      // For example, point 201 gives position 2 and 254.
      p->Ref(1) = PackRef(1, uint32_t(k / kChannelsPerBoard + 1), uint32_t(255 - k % kChannelsPerBoard));
      p->FilterType = 2;
      p->MidPts = kMedian;
      p->TimH = p->Tim1H = 5;
    }
    // Aggregate 3: OR and AND blocks, then the group-mode blocks.
    TAgr* logic = Agr(3, kLogic + kGroups);
    for (int k = 0; k < kLogic; ++k) {
      // Odd k gives an AND block and even k an OR block, so 250 of each sit at positions 1 to 500.
      TFBBuzz* b = k % 2 ? static_cast<TFBBuzz*>(Add<TFBAND>(logic, k + 1, catCalculator, kAndSub))
                         : static_cast<TFBBuzz*>(Add<TFBOR>(logic, k + 1, catCalculator, kOrSub));
      b->SetRefCount(kMembers);
      // All 500 logic blocks read the same 31 references into the discrete board at position kDI.
      // Condition i carries third part 256 - i.
      for (int i = 1; i <= kMembers; ++i) b->Ref(i) = PackRef(1, kDI, uint32_t(256 - i));
    }
    for (int k = 0; k < kGroups; ++k) {
      auto* g = Add<TGroupMode>(logic, kLogic + k + 1, catCalculator, kGroupModeSub);
      g->SetRefCount(kMembers);
      // Member i of every group refers to position kDI + i, so all 100 groups share the same
      // motors at positions 7 to 37.
      for (int i = 1; i <= kMembers; ++i) g->Ref(i) = PackRef(1, uint32_t(kDI + i), 0);
    }
    // PrepareRun comes before StartProject; only then does Scan drive the project.
    prj.PrepareRun();
    prj.StartProject();
  }
  ~ControlProject() {
    // The cycle owner is released before Clear empties the project.
    ReleaseCycleOwner(&prj);
    prj.Clear();
  }
  void Scan() {
    // The tick moves before ServeProject, so every scan sees a tick one higher than the previous
    // scan.
    ++gTicks;
    prj.ServeProject();
  }
};

void BM_ControlScan(benchmark::State& st) {
  ControlProject p;
  // A full median needs 15 windows of 5 ticks, which is 75 scans, so 100 warm-up scans pass it.
  for (int k = 0; k < 100; ++k) p.Scan();  // past the first passes and the first full medians
  for (auto _ : st) {
    p.Scan();
    benchmark::ClobberMemory();
  }
  // Each iteration counts 1000 + 500 + 100 = 1600 blocks.
  st.SetItemsProcessed(st.iterations() * (kPoints + kLogic + kGroups));
}
BENCHMARK(BM_ControlScan)->Unit(benchmark::kMicrosecond);

// The same arithmetic on plain arrays: the points' windows and sliding medians, the conditions' masks
// and the groups' facts over shared motor states.
struct PlainPoint {
  // sum and count gather raw codes until a window closes. ring keeps the last 15 window averages,
  // pos is the next slot to write and filled counts the valid slots. xt is the instant scaled
  // value and xi the filtered one.
  uint32_t sum = 0;
  uint16_t count = 0, filtered = 0;
  int ring[kMedian] = {}, pos = 0, filled = 0;
  float xt = 0, xi = 0;
};

void BM_PlainCpp(benchmark::State& st) {
  std::vector<uint16_t> codes(kPoints);
  // Reproduces the boards' channel values: point k gets board k / 200 and slot k % 200, for
  // example point 201 reads 1000 + 50 + 1 = 1051.
  for (int k = 0; k < kPoints; ++k)
    codes[size_t(k)] = uint16_t(1000 + 50 * (k % kChannelsPerBoard) + k / kChannelsPerBoard);
  std::vector<PlainPoint> points(kPoints);
  uint8_t chan[kMembers];
  for (int k = 0; k < kMembers; ++k) chan[k] = uint8_t(k % 3 == 0);
  std::vector<int32_t> masks(kLogic);
  std::vector<uint8_t> states(kLogic);
  uint8_t mode[kMembers], ssf[kMembers], gs[kMembers];
  // Motor k has mode k % 8 and ssf alternating 0, 1. gs starts clear for every member.
  for (int k = 0; k < kMembers; ++k) mode[k] = uint8_t(k % 8), ssf[k] = uint8_t(k & 1), gs[k] = 0;
  // Six masks per group, stored in the order nr, loc, alm, il, on, au.
  std::vector<int32_t> groupMasks(size_t(kGroups) * 6);
  // Maps code 0 to 65535 onto 0 to 100. For example, code 1000 becomes about 1.526.
  const float scale = 100.0f / 65535;
  // The inputs escape, so that each pass reads them as the scan reads its fields.
  benchmark::DoNotOptimize(codes.data());
  benchmark::DoNotOptimize(&chan[0]);
  benchmark::DoNotOptimize(&mode[0]);
  benchmark::DoNotOptimize(&ssf[0]);
  benchmark::DoNotOptimize(&gs[0]);
  int tick = 0;
  for (auto _ : st) {
    ++tick;
    // A window closes on ticks 6, 12, 18, and so on.
    const bool window = tick % 6 == 0;
    for (int k = 0; k < kPoints; ++k) {
      PlainPoint& p = points[size_t(k)];
      const uint16_t c = codes[size_t(k)];
      p.sum += c;
      ++p.count;
      p.xt = c * scale;
      if (window) {
        // The window average: six readings of 1051 give 1051. sum and count then restart for the
        // next window.
        p.filtered = uint16_t(p.sum / p.count);
        p.sum = 0;
        p.count = 0;
        p.ring[p.pos] = p.filtered;
        // pos wraps modulo 15, so the ring overwrites its oldest average.
        p.pos = (p.pos + 1) % kMedian;
        // Until 15 averages are stored, xi simply follows the latest average; the median starts
        // with the 15th window onward.
        if (p.filled < kMedian) {
          ++p.filled;
          p.xi = p.filtered * scale;
        } else {
          int sorted[kMedian];
          std::copy(p.ring, p.ring + kMedian, sorted);
          // nth_element works on a copy so the ring's order stays intact; index 7 is the middle of
          // 15.
          std::nth_element(sorted, sorted + kMedian / 2, sorted + kMedian);
          p.xi = float(sorted[kMedian / 2]) * scale;
        }
      }
    }
    // Every logic block builds the same mask from the 31 shared channels. With channels 0, 3, …,
    // 30 set, 11 bits are set and all ends false.
    for (int k = 0; k < kLogic; ++k) {
      uint32_t mask = 0;
      bool all = true;
      for (int i = 0; i < kMembers; ++i) {
        if (chan[i])
          mask |= 1u << i;
        else
          all = false;
      }
      // The state is recomputed only when the mask changes. masks start at 0 and the channels
      // never change, so only the first pass writes.
      if (int32_t(mask) != masks[size_t(k)]) {
        masks[size_t(k)] = int32_t(mask);
        // Odd k gives an AND over all 31 conditions and even k an OR, matching how the scan laid
        // out its blocks.
        states[size_t(k)] = k % 2 ? all : mask != 0;
      }
    }
    for (int g = 0; g < kGroups; ++g) {
      uint32_t nr = 0, loc = 0, alm = 0, il = 0, on = 0, au = 0;
      for (int i = 0; i < kMembers; ++i) {
        const uint32_t bit = 1u << i;
        if (mode[i] == 0) nr |= bit;
        if (mode[i] == 1) loc |= bit;
        if (mode[i] == 3) alm |= bit;
        if (mode[i] == 4 || mode[i] == 5) il |= bit;
        // A member counts as on when its mode is neither 0 nor 2, gs is clear and ssf is set. For
        // example, member 3 has mode 3 and ssf 1, so it is on.
        const bool isOn = mode[i] != 0 && mode[i] != 2 && !gs[i] && ssf[i];
        if (isOn) on |= bit;
        // au holds every on member plus those in mode 7, such as member 7.
        if (isOn || mode[i] == 7) au |= bit;
      }
      int32_t* m = &groupMasks[size_t(g) * 6];
      m[0] = int32_t(nr), m[1] = int32_t(loc), m[2] = int32_t(alm), m[3] = int32_t(il), m[4] = int32_t(on),
      m[5] = int32_t(au);
    }
    // The outputs escape and memory is clobbered, so the compiler keeps every pass's stores.
    benchmark::DoNotOptimize(points.data());
    benchmark::DoNotOptimize(masks.data());
    benchmark::DoNotOptimize(groupMasks.data());
    benchmark::ClobberMemory();
  }
  // Counts items the same way as the scan: 1600 blocks per pass.
  st.SetItemsProcessed(st.iterations() * (kPoints + kLogic + kGroups));
}
BENCHMARK(BM_PlainCpp)->Unit(benchmark::kMicrosecond);

}  // namespace

BENCHMARK_MAIN();
