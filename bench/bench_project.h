// The project the scan benchmarks build: controllers of whole aggregates full of one simple block that
// counts up to its setpoint on each scan. Also the ready workstations a MASTER benchmark sends to, in a
// child process of their own so that the parent's CPU clock holds the MASTER alone. Header only: every
// .cpp in this folder is a benchmark program of its own.
#pragma once

#include <unistd.h>

#include <chrono>
#include <functional>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "kest/exchange/frame.h"
#include "kolt/block/fbtypes.h"
#include "kolt/block/qvfbutil.h"
#include "kolt/names/kernel_registration.h"
#include "kolt/project/agr.h"
#include "kolt/project/device.h"
#include "kolt/project/qvproject.h"
#include "kolt/time/qvtimer.h"
#include "kolt/time/systimer.h"
#include "platform/tcpsocket.h"

namespace bench {

// Adds one to its value each scan and wraps at its saved setpoint.
class TBenchFB : public kolt::TFB {
public:
  TBenchFB(uint8_t agr, uint16_t pos) : TFB(agr, pos) {
    BaseType = 14;
    SubType = 950;
    NFields = 2;
  }
  int32_t Limit = 1000;  // 1
  int32_t Value = 0;     // 2
  static kolt::TFieldInfoFull* Fields() {
    static kolt::TFieldInfoFull f[3] = {{}, {"Limit", "Предел", 1, 10, 5}, {"Value", "Значение", 2, 14, 5}};
    return f;
  }
  void* FieldByIndex(int i) override {
    if (i == 1) return &Limit;
    if (i == 2) return &Value;
    return TFB::FieldByIndex(i);
  }
  kolt::TFieldInfoFull* FieldInfoByIndex(int i) override {
    return i == 1 || i == 2 ? &Fields()[i] : TFB::FieldInfoByIndex(i);
  }
  void InitRefsPtr(kolt::TDevice*) override {}
  void Serve() override {
    if (++Value > Limit) Value = 0;
  }
};

// The full size: GlobalIds are words, so a project holds at most 65,535 objects; 15 controllers of 63
// aggregates of 68 blocks (64,260 blocks) are the most that fit in whole aggregates.
struct ProjectSize {
  int Devices = 15, Agrs = 63, PerAgr = 68;
};

// The system timer, the controller and aggregate classes and the bench block, once per process.
inline void RegisterBenchClasses() {
  static bool once = [] {
    kolt::InstallSystemTimer();
    kolt::InitTimerSystem();
    kolt::RegisterDevice();
    kolt::RegisterAgr();
    static kolt::TFbClassRec rec{&kolt::CreateFbOf<TBenchFB>, 14, 950, 0, 0, nullptr};
    kolt::RegisterFbClass(rec);
    return true;
  }();
  (void)once;
}

// Fills an empty project with controllers that run on the middle level; onBlock sees each block as it
// is added (its field states made). Answers the number of blocks. The caller initializes the
// references and starts the project.
inline int BuildProject(kolt::TProject& prj, ProjectSize size,
                        const std::function<void(TBenchFB&)>& onBlock = {}) {
  using namespace kolt;
  RegisterBenchClasses();
  ProjectScope scope(&prj);
  int blocks = 0;
  for (int n = 1; n <= size.Devices; ++n) {
    auto* dev = static_cast<TDevice*>(CreateFbByType(nullptr, PackRef(0, uint32_t(n), 0), 7, 0, 0));
    dev->Name = "Dev" + std::to_string(n);
    dev->Flags |= fbOnlySU;
    prj.AddDevice(dev);
    for (int a = 1; a <= size.Agrs; ++a) {
      auto* agr = static_cast<TAgr*>(CreateFbByType(dev, PackRef(uint32_t(a), 0, 0), 6, 1, 0));
      agr->Name = "A" + std::to_string(a);
      agr->SetNRefs(size.PerAgr);
      dev->PutAgr(agr);
      agr->InitFields();
      for (int p = 1; p <= size.PerAgr; ++p) {
        auto* fb =
            static_cast<TBenchFB*>(CreateFbByType(dev, PackRef(uint32_t(a), uint32_t(p), 0), 14, 950, 0));
        fb->Name = "B" + std::to_string(p);
        agr->PutFB(fb);
        fb->InitFields();
        if (onBlock) onBlock(*fb);
        ++blocks;
      }
    }
  }
  return blocks;
}

// A run of span free ports on addr, from a random start.
inline uint16_t FreePorts(uint32_t addr, int span) {
  std::mt19937 rng(std::random_device{}());
  for (;;) {
    const uint16_t base = uint16_t(20000 + rng() % 30000);
    bool free = true;
    for (int k = 0; k < span && free; ++k) {
      platform::TcpListener l;
      free = l.Listen(addr, uint16_t(base + k));
    }
    if (free) return base;
  }
}

// Ready kind-2 workstations on one address of their own, connected to the MASTER at addr:port: each
// announces itself, then reads every frame and pings every 2 s. Ends the process when the MASTER
// closes a connection. Their CPU is not measured; they only keep from spinning.
[[noreturn]] inline void RunReceivers(uint32_t masterAddr, uint16_t port, uint32_t ownAddr, int count) {
  std::vector<platform::TcpConnection> conns(static_cast<size_t>(count));
  uint8_t frame[kest::kFrameHeaderSize + 1];
  for (auto& c : conns) {
    while (!c.Connect(masterAddr, port, 1000, ownAddr))
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
    kest::EncodeFrameHeader(5, 1, 45000.5, frame);
    frame[kest::kFrameHeaderSize] = 2;
    c.SendAll(frame, sizeof frame, 3000);
  }
  std::vector<uint8_t> buf(1 << 20);
  auto lastPing = std::chrono::steady_clock::now();
  for (;;) {
    for (auto& c : conns)
      if (c.WaitReadable(0) == platform::WaitResult::Ready && c.Receive(buf.data(), buf.size()) == 0)
        _exit(0);
    if (std::chrono::steady_clock::now() - lastPing > std::chrono::seconds(2)) {
      lastPing = std::chrono::steady_clock::now();
      kest::EncodeFrameHeader(3, 0, 45000.5, frame);
      for (auto& c : conns) c.SendAll(frame, kest::kFrameHeaderSize, 3000);
    }
    conns[0].WaitReadable(20);
  }
}

}  // namespace bench
