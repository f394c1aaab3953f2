// The line ports on the scan's path: one idle Read pass over 16 serial ports on pseudo-terminals, 16
// TCP clients and a TCP server with 16 peers (the aim: under 100 µs), and a 1,450-byte Write on each
// kind of port (the aim: under 10 µs a port). The far ends are drained outside the timed part.
#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <pty.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include "blocks/ports/ports_registration.h"
#include "blocks/ports/qvfbcom.h"
#include "blocks/ports/qvfbtcp.h"
#include "kolt/block/fbstring.h"
#include "kolt/block/fbtypes.h"
#include "kolt/block/qvfbutil.h"
#include "kolt/names/kernel_registration.h"
#include "kolt/project/agr.h"
#include "kolt/project/device.h"
#include "kolt/project/qvproject.h"
#include "kolt/time/qvtimer.h"
#include "platform/clock.h"
#include "platform/tcpsocket.h"
#include "vante/registry_section.h"

namespace {

using namespace blocks;
using namespace kolt;
namespace fs = std::filesystem;

uint32_t gTicks = 1000;
uint32_t Ticks() { return gTicks & kTickMask; }
void NoInit() {}

constexpr int kEach = 16;
// The address given to Listen and to each peer's Connect.
constexpr uint32_t kLoop = 0x7F000001;

// One controller with one aggregate holding kEach serial ports, kEach TCP clients and one TCP
// server; ok turns false if any step fails, and both benchmarks then skip.
struct Lines {
  TProject prj;
  TDevice* dev = nullptr;
  fs::path dir;
  std::vector<int> masters;
  std::vector<TComPort*> serial;
  std::vector<TFBTCPPort*> clients;
  TTCPServerPort* server = nullptr;
  platform::TcpListener listener;
  std::vector<platform::TcpConnection> accepted;  // the clients' far ends
  std::vector<platform::TcpConnection> peers;     // the server's peers
  bool ok = true;
  int pos = 0;

  template <class T>
  T* Add(uint16_t sub) {
    // Positions run from 1 to 33, within the 2 * kEach + 1 references set on the aggregate.
    ++pos;
    auto* fb = static_cast<T*>(CreateFbByType(dev, PackRef(1, uint32_t(pos), 0), catPort, sub, 0));
    fb->Name = "P" + std::to_string(pos);
    dev->Agrs[1]->PutFB(fb);
    fb->InitFields();
    return fb;
  }

  static bool Wait(const std::function<bool()>& cond) {
    // Polls up to 5,000 times, 1 ms apart, about five seconds in all.
    for (int k = 0; k < 5000; ++k) {
      if (cond()) return true;
      platform::SleepNs(1000000);
    }
    return false;
  }

  Lines() {
    static const bool once = [] {
      SetTickSource(&Ticks, &NoInit);
      RegisterKernelTypes();
      RegisterPortBlocks();
      return true;
    }();
    (void)once;
    // A directory per process; KEST_REGISTRY_DIR is pointed at it before the settings section is
    // opened, and the destructor unsets the variable and removes the directory.
    dir = fs::temp_directory_path() / ("kest_bench_lines_" + std::to_string(::getpid()));
    fs::create_directories(dir);
    ::setenv("KEST_REGISTRY_DIR", dir.c_str(), 1);
    auto settings = vante::OpenLocalMachineSection("Software\\Harnit\\QV\\Ports", 2);
    ProjectScope scope(&prj);
    dev = static_cast<TDevice*>(CreateFbByType(nullptr, PackRef(0, 1, 0), catController, 0, 0));
    dev->Name = "K1";
    dev->Flags |= fbOnlySU;
    prj.AddDevice(dev);
    auto* agr = static_cast<TAgr*>(CreateFbByType(dev, PackRef(1, 0, 0), catAggregate, 1, 0));
    agr->Name = "A1";
    agr->SetNRefs(2 * kEach + 1);
    dev->PutAgr(agr);
    agr->InitFields();
    for (int n = 1; n <= kEach; ++n) {
      int m = -1, s = -1;
      char name[128];
      if (::openpty(&m, &s, name, nullptr, nullptr) != 0) {
        ok = false;
        return;
      }
      ::close(s);
      ::fcntl(m, F_SETFL, ::fcntl(m, F_GETFL) | O_NONBLOCK);
      masters.push_back(m);
      // The pseudo-terminal's name is stored as the string value "COMn", and port n is given
      // COMPort n.
      settings->WriteString("", "COM" + std::to_string(n), name);
      auto* p = Add<TComPort>(kComPortSub);
      p->COMPort = uint16_t(n);
      serial.push_back(p);
    }
    // Port 0 lets the system choose, and the clients read the chosen port back from LocalPort.
    ok = listener.Listen(kLoop, 0);
    for (int n = 0; n < kEach; ++n) {
      auto* c = Add<TFBTCPPort>(kTCPPortSub);
      c->SetIPAddr("127.0.0.1");
      c->COMPort = listener.LocalPort();
      clients.push_back(c);
    }
    server = Add<TTCPServerPort>(kTCPServerPortSub);
    server->SetIPAddr("127.0.0.1");
    server->COMPort = 0;
    dev->InitRefsInAllFB();
    for (TComPort* p : serial) ok = ok && EnsureConnected(p);
    for (TFBTCPPort* c : clients) {
      // The first call starts the connection, then Wait retries until EnsureConnected reports
      // success.
      EnsureConnected(c);
      ok = ok && Wait([&] { return EnsureConnected(c); });
    }
    accepted.resize(kEach);
    for (auto& a : accepted) ok = ok && Wait([&] { return listener.Accept(a); });
    EnsureConnected(server);
    peers.resize(kEach);
    // After the peers connect, the wait below lasts until the server counts all sixteen of them.
    for (auto& p : peers) ok = ok && p.Connect(kLoop, server->ListeningPort(), 1000);
    ok = ok && Wait([&] { return server->PeerCount() == size_t(kEach); });
  }
  ~Lines() {
    {
      // The project is cleared inside its scope, before the pseudo-terminal masters are closed.
      ProjectScope scope(&prj);
      prj.Clear();
    }
    for (int m : masters) ::close(m);
    ::unsetenv("KEST_REGISTRY_DIR");
    fs::remove_all(dir);
  }

  // Reads until empty from every pseudo-terminal master and every far TCP end; the masters are
  // non-blocking, so the loops end rather than wait.
  void Drain() {
    static char sink[1 << 16];
    for (int m : masters)
      while (::read(m, sink, sizeof sink) > 0) {}
    for (auto* set : {&accepted, &peers})
      for (auto& c : *set)
        while (c.Receive(sink, sizeof sink) > 0) {}
  }
};

void BM_IdleReadPass(benchmark::State& st) {
  Lines lines;
  if (!lines.ok) return st.SkipWithError("the lines did not open");
  uint8_t buf[1024];
  uint64_t got = 0;
  for (auto _ : st) {
    for (TComPort* p : lines.serial) got += p->Read(buf, sizeof buf);
    for (TFBTCPPort* c : lines.clients) got += c->Read(buf, sizeof buf);
    got += lines.server->Read(buf, sizeof buf);
    benchmark::DoNotOptimize(got);
    benchmark::ClobberMemory();
  }
  st.counters["ports"] = double(2 * kEach + 1);
  // An idle pass must read nothing; any byte counted means a port returned stale data.
  if (got != 0) st.SkipWithError("an idle pass read bytes");
}
BENCHMARK(BM_IdleReadPass)->Unit(benchmark::kMicrosecond);

// Arg 0: a serial port; 1: a TCP client; 2: the TCP server with 16 peers.
void BM_Write1450(benchmark::State& st) {
  Lines lines;
  if (!lines.ok) return st.SkipWithError("the lines did not open");
  TFBPort* port = st.range(0) == 0   ? static_cast<TFBPort*>(lines.serial[0])
                  : st.range(0) == 1 ? static_cast<TFBPort*>(lines.clients[0])
                                     : static_cast<TFBPort*>(lines.server);
  std::vector<uint8_t> block(1450);
  for (size_t i = 0; i < block.size(); ++i) block[i] = uint8_t(i);
  uint64_t taken = 0, n = 0;
  for (auto _ : st) {
    taken += port->Write(block.data(), uint16_t(block.size()));
    // Every fourth write drains the far ends outside the timing, so at most 4 × 1450 = 5,800 bytes
    // wait unread.
    if (++n % 4 == 0) {
      st.PauseTiming();
      lines.Drain();
      st.ResumeTiming();
    }
    benchmark::DoNotOptimize(taken);
  }
  // Each Write must return all 1,450 bytes, so the total must be n × 1450.
  if (taken != n * block.size()) st.SkipWithError("a write was not taken whole");
  st.SetBytesProcessed(int64_t(taken));
}
BENCHMARK(BM_Write1450)->Arg(0)->Arg(1)->Arg(2)->Unit(benchmark::kMicrosecond);

}  // namespace

BENCHMARK_MAIN();
