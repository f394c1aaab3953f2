// The lower-to-middle link on a controller of 2,000 blocks (40 aggregates of 50): a link scan with
// nothing changed, packing and sending a full 1,450-byte chunk of changed setpoints, and parsing a
// full receive buffer of status and alarm records. Each runs in the single and the 6-byte real format
// (argument 0 and 1). The link runs over a port of this program's own that takes every byte offered
// (copied to a sink) and hands out what the benchmark gives it, so the figures hold the link alone.
//
// The baselines pack and parse the same records (checked byte for byte against the link at start) in
// plain C++ over the known field layout: no field descriptions, no streams, no change bits to walk.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "blocks/link/qvfbwlnk.h"
#include "blocks/ports/ports_registration.h"
#include "kolt/base/qvbputil.h"
#include "kolt/block/fbtypes.h"
#include "kolt/block/qvfbutil.h"
#include "kolt/files/fbrecord.h"
#include "kolt/files/real48.h"
#include "kolt/names/kernel_registration.h"
#include "kolt/ports/qvfbport.h"
#include "kolt/project/agr.h"
#include "kolt/project/device.h"
#include "kolt/project/qvproject.h"
#include "kolt/time/qvtimer.h"

namespace {

using namespace blocks;
using namespace kolt;

constexpr int kAgrs = 40, kPerAgr = 50;  // 2,000 blocks
constexpr uint16_t kIdPerAgr = 1024;     // a record id is aggregate × 1024 + position
constexpr int32_t kCrc = 0x0BADF00D;
constexpr uint8_t kSetpointKind = 10, kStatusKind = 14, kAlarmKind = 17;

uint32_t gTicks = 1000;
uint32_t Ticks() { return gTicks & kTickMask; }
void NoInit() {}

// Setpoints go down, status and an alarm come back.
class TLinkBenchFB : public TFB {
public:
  static constexpr uint16_t kSub = 951;
  TLinkBenchFB(uint8_t agr, uint16_t pos) : TFB(agr, pos) {
    BaseType = catLowerLevel;
    SubType = kSub;
    NFields = 9;
  }
  int32_t Setpoint = 0;  // 1 setpoint
  uint16_t Limit = 0;    // 2 setpoint
  uint8_t On = 0;        // 3 setpoint
  uint8_t Auto = 0;      // 4 setpoint
  float Gain = 0;        // 5 setpoint
  uint16_t State = 0;    // 6 status
  float Value = 0;       // 7 status
  uint8_t Run = 0;       // 8 status
  uint8_t Alarm = 0;     // 9 alarm
  void* FieldByIndex(int i) override {
    switch (i) {
      case 1: return &Setpoint;
      case 2: return &Limit;
      case 3: return &On;
      case 4: return &Auto;
      case 5: return &Gain;
      case 6: return &State;
      case 7: return &Value;
      case 8: return &Run;
      case 9: return &Alarm;
      default: return TFB::FieldByIndex(i);
    }
  }
  TFieldInfoFull* FieldInfoByIndex(int i) override {
    static TFieldInfoFull f[10] = {{},
                                   {"Setpoint", "", 1, kSetpointKind, dtInteger},
                                   {"Limit", "", 2, kSetpointKind, dtWord},
                                   {"On", "", 3, kSetpointKind, dtBoolean},
                                   {"Auto", "", 4, kSetpointKind, dtBoolean},
                                   {"Gain", "", 5, kSetpointKind, dtReal},
                                   {"State", "", 6, kStatusKind, dtWord},
                                   {"Value", "", 7, kStatusKind, dtReal},
                                   {"Run", "", 8, kStatusKind, dtBoolean},
                                   {"Alarm", "", 9, kAlarmKind, dtBoolean}};
    return i >= 1 && i <= 9 ? &f[i] : TFB::FieldInfoByIndex(i);
  }
  void InitRefsPtr(TDevice*) override {}
};

// Takes whatever is offered (copied into a sink, as a driver copies into its queue) and reads out the
// bytes the benchmark put before it, else every keepAliveEvery-th read the lower level's keep-alive.
class TBenchLinkPort : public TFBPort {
public:
  static constexpr uint16_t kSub = 240;
  TBenchLinkPort(uint8_t agr, uint16_t pos) : TFBPort(agr, pos) { SubType = kSub; }
  ~TBenchLinkPort() override { TBenchLinkPort::Close(); }
  void Close() override { Connected = psClosed; }
  void Open() override { Connected = psConnected; }
  bool SettingsChanged() override { return Connected != psConnected; }
  uint16_t Write(const void* buf, uint16_t len) override {
    if (record)
      written.insert(written.end(), static_cast<const uint8_t*>(buf), static_cast<const uint8_t*>(buf) + len);
    std::memcpy(sink.data(), buf, len);
    ++writes;
    minWrite = std::min<uint32_t>(minWrite, len);
    return len;
  }
  uint16_t Read(void* buf, uint16_t cap) override {
    if (!pending.empty()) {
      const auto n = uint16_t(std::min<size_t>(cap, pending.size()));
      std::memcpy(buf, pending.data(), n);
      pending.erase(pending.begin(), pending.begin() + n);
      return n;
    }
    if (keepAliveEvery && ++reads % keepAliveEvery == 0 && cap >= kControlRecordLength) {
      const auto r = ControlRecord(kLinkKeepAlive, kCrc);
      std::memcpy(buf, r.data(), r.size());
      return uint16_t(r.size());
    }
    return 0;
  }
  std::vector<uint8_t> sink = std::vector<uint8_t>(65536);
  std::vector<uint8_t> pending, written;
  bool record = false;
  uint32_t keepAliveEvery = 100, reads = 0, writes = 0, minWrite = 0xFFFFFFFF;
};

void RegisterOnce() {
  static const bool once = [] {
    SetTickSource(&Ticks, &NoInit);
    RegisterKernelTypes();
    RegisterPortBlocks();
    static TFbClassRec fb{&CreateFbOf<TLinkBenchFB>, catLowerLevel, TLinkBenchFB::kSub, 0, 0, nullptr};
    RegisterFbClass(fb);
    static TFbClassRec port{&CreateFbOf<TBenchLinkPort>, catPort, TBenchLinkPort::kSub, 0, 0, nullptr};
    RegisterFbClass(port);
    Hooks().OnShowError = [](const std::string& text) { std::fprintf(stderr, "link: %s\n", text.c_str()); };
    return true;
  }();
  (void)once;
}

// A lower-level controller: the port and the link in aggregate 1, then 2,000 bench blocks in
// aggregates 2-41, connected (the lower level's keep-alive answered) when the constructor returns.
struct LinkController {
  TProject prj;
  ProjectScope scope{&prj};
  TDevice* dev = nullptr;
  TBenchLinkPort* port = nullptr;
  TFBWLink* link = nullptr;
  std::vector<TLinkBenchFB*> blocks;
  uint32_t streamFlags = 0;

  explicit LinkController(bool real48) {
    RegisterOnce();
    dev = static_cast<TDevice*>(CreateFbByType(nullptr, PackRef(0, 1, 0), catController, 0, 0));
    dev->Name = "K1";
    dev->QvcCrc32 = kCrc;
    prj.AddDevice(dev);
    TAgr* own = AddAgr(1, 2);
    port = static_cast<TBenchLinkPort*>(AddFB(own, 1, catPort, TBenchLinkPort::kSub));
    link = static_cast<TFBWLink*>(AddFB(own, 2, catLink, kWLinkSub));
    link->Ref(1) = PackRef(1, 1, 0);
    link->Period = 0;  // every scan is a sending scan, the costlier kind
    for (int a = 0; a < kAgrs; ++a) {
      TAgr* agr = AddAgr(a + 2, kPerAgr);
      for (int p = 1; p <= kPerAgr; ++p) {
        auto* fb = static_cast<TLinkBenchFB*>(AddFB(agr, p, catLowerLevel, TLinkBenchFB::kSub));
        const int n = int(blocks.size());
        fb->Setpoint = n * 1000 - 7;
        fb->Limit = uint16_t(n * 3);
        fb->On = uint8_t(n & 1);
        fb->Auto = uint8_t((n >> 1) & 1);
        fb->Gain = 0.5f + float(n);
        blocks.push_back(fb);
      }
    }
    prj.ResetGlobalIds(0);
    prj.PrepareRun();
    prj.StartProject();
    streamFlags = real48 ? sfReal48 : 0;
    // The port opens, the link starts and sends its image, the keep-alive connects it.
    port->keepAliveEvery = 1;
    for (int k = 0; k < 100 && link->Connected != 2; ++k) Scan(true);
    port->keepAliveEvery = 100;
    link->SetStreamFlags(streamFlags);
    // The rest of the image goes out.
    auto pending = [&] {
      for (TLinkBenchFB* fb : blocks)
        if (fb->Flags & kLinkChangeBits) return true;
      return link->Queued() > 0;
    };
    for (int k = 0; k < 1000 && pending(); ++k) Scan(true);
    for (int k = 0; k < 3; ++k) Scan(true);
    if (link->Connected != 2 || link->Queued() != 0) {
      std::fprintf(stderr, "link did not connect (state %d, %u bytes queued)\n", link->Connected,
                   link->Queued());
      std::abort();
    }
  }
  ~LinkController() { prj.Clear(); }
  TAgr* AddAgr(int a, int count) {
    auto* agr = static_cast<TAgr*>(CreateFbByType(dev, PackRef(uint32_t(a), 0, 0), catAggregate, 1, 0));
    agr->Name = "A" + std::to_string(a);
    agr->SetNRefs(count);
    dev->PutAgr(agr);
    agr->InitFields();
    return agr;
  }
  TFB* AddFB(TAgr* agr, int pos, uint16_t base, uint16_t sub) {
    TFB* fb = CreateFbByType(dev, PackRef(agr->AgrIndex, uint32_t(pos), 0), base, sub, 0);
    fb->Name = "B" + std::to_string(pos);
    agr->PutFB(fb);
    fb->InitFields();
    return fb;
  }
  // The link's own step of a scan; with advance the tick moves on (a send is due every scan).
  void Scan(bool advance) {
    if (advance) ++gTicks;
    link->PreServe();
  }
  void MarkSetpoints() {
    for (TLinkBenchFB* fb : blocks) fb->Flags |= fbSetpointsChanged;
  }
};

uint16_t IdOf(const TFB* fb) { return uint16_t(fb->AgrIndex * kIdPerAgr + fb->FBIndex); }

// --- the plain C++ packer and parser of the same records ---

void PutReal(uint8_t*& out, float v, bool real48) {
  if (real48) {
    if (!std::isfinite(v)) v = 0;
    SingleToReal48(v, out);
    out += 6;
  } else {
    std::memcpy(out, &v, 4);
    out += 4;
  }
}

float GetReal(const uint8_t*& in, bool real48) {
  float v;
  if (real48) {
    v = Real48ToSingle(in);
    in += 6;
  } else {
    std::memcpy(&v, in, 4);
    in += 4;
  }
  return v;
}

// Packs the setpoint record of one block at out; answers its length.
uint32_t PackPlain(const TLinkBenchFB& fb, uint8_t* out, bool real48) {
  uint8_t* p = out + kRecordHeader;
  std::memcpy(p, &fb.Setpoint, 4);
  std::memcpy(p + 4, &fb.Limit, 2);
  p[6] = uint8_t((fb.On ? 0x80 : 0) | (fb.Auto ? 0x40 : 0));
  p += 7;
  PutReal(p, fb.Gain, real48);
  const auto len = uint16_t(p - out);
  const uint16_t id = IdOf(&fb);
  std::memcpy(out, &len, 2);
  std::memcpy(out + 2, &id, 2);
  out[4] = lpSetpoints;
  return len;
}

// The status-and-alarm record of one block as the lower level sends it.
uint32_t StatusRecord(const TLinkBenchFB& fb, uint16_t state, float value, bool run, bool alarm, uint8_t* out,
                      bool real48) {
  uint8_t* p = out + kRecordHeader;
  std::memcpy(p, &state, 2);
  p += 2;
  PutReal(p, value, real48);
  *p++ = uint8_t((run ? 0x80 : 0) | (alarm ? 0x40 : 0));
  const auto len = uint16_t(p - out);
  const uint16_t id = IdOf(&fb);
  std::memcpy(out, &len, 2);
  std::memcpy(out + 2, &id, 2);
  out[4] = lpSetpoints | lpCommands;
  return len;
}

struct PlainLink {
  std::vector<TLinkBenchFB*> blocks;
  std::vector<uint8_t> buf = std::vector<uint8_t>(4096), sink = std::vector<uint8_t>(65536);
  uint32_t len = 0;
  size_t next = 0;
  bool real48 = false;

  // Packs changed blocks round-robin past 1,449 bytes, sends 1,450 and keeps the tail queued.
  void PackAndSend() {
    while (len < kLinkSendChunk) {
      TLinkBenchFB* fb = blocks[next];
      next = next + 1 == blocks.size() ? 0 : next + 1;
      if (!(fb->Flags & fbSetpointsChanged)) continue;
      len += PackPlain(*fb, buf.data() + len, real48);
      fb->Flags &= uint16_t(~fbSetpointsChanged);
    }
    std::memcpy(sink.data(), buf.data(), kLinkSendChunk);
    std::memmove(buf.data(), buf.data() + kLinkSendChunk, len - kLinkSendChunk);
    len -= kLinkSendChunk;
  }

  // Parses status-and-alarm records with the link's bounds (length, aggregate, position, exact end).
  bool Parse(const uint8_t* in, uint32_t n, int perAgr) {
    uint32_t off = 0;
    while (n - off >= kRecordHeader) {
      const uint8_t* rec = in + off;
      uint16_t rlen, id;
      std::memcpy(&rlen, rec, 2);
      std::memcpy(&id, rec + 2, 2);
      if (rlen < kRecordHeader || rlen > n - off) return false;
      const int a = id / int(kIdPerAgr) - 2, p = id % int(kIdPerAgr);
      if (a < 0 || a >= kAgrs || p < 1 || p > perAgr) return false;
      TLinkBenchFB& fb = *blocks[size_t(a * perAgr + p - 1)];
      if (rec[4] != (lpSetpoints | lpCommands)) return false;
      const uint8_t* q = rec + kRecordHeader;
      std::memcpy(&fb.State, q, 2);
      q += 2;
      fb.Value = GetReal(q, real48);
      fb.Run = (*q >> 7) & 1;
      fb.Alarm = (*q >> 6) & 1;
      ++q;
      if (q != rec + rlen) return false;
      fb.Flags |= fbGotFromNU;
      off += rlen;
    }
    return true;
  }
};

// A full receive buffer of status records for consecutive blocks.
std::vector<uint8_t> StatusBuffer(const std::vector<TLinkBenchFB*>& blocks, bool real48, uint32_t salt) {
  std::vector<uint8_t> out(kLinkReceiveBuffer + 32);
  uint32_t n = 0;
  for (size_t k = 0; k < blocks.size(); ++k) {
    uint8_t rec[32];
    const uint32_t len = StatusRecord(*blocks[k], uint16_t(k + salt), float(k) * 0.25f + float(salt),
                                      (k + salt) % 3 == 0, (k + salt) % 5 == 0, rec, real48);
    if (n + len > kLinkReceiveBuffer) break;
    std::memcpy(out.data() + n, rec, len);
    n += len;
  }
  out.resize(n);
  return out;
}

// The link's records of the image (control records and the controller's own record left out) equal
// the plain packer's, and a status buffer parsed by the link lands as the plain parser puts it.
void CheckSameWork(bool real48) {
  LinkController c(real48);
  c.port->record = true;
  c.MarkSetpoints();
  for (int k = 0; k < 100; ++k) c.Scan(true);
  std::vector<uint8_t> fromLink;
  for (size_t off = 0; off + kRecordHeader <= c.port->written.size();) {
    uint16_t len, id;
    std::memcpy(&len, c.port->written.data() + off, 2);
    std::memcpy(&id, c.port->written.data() + off + 2, 2);
    const bool control = len == kControlRecordLength && id >= 251 && id <= 255;
    if (!control && id / kIdPerAgr >= 2)  // the bench blocks' records
      fromLink.insert(fromLink.end(), c.port->written.begin() + long(off),
                      c.port->written.begin() + long(off + len));
    off += len;
  }
  std::vector<uint8_t> plain(c.blocks.size() * 32);
  uint32_t n = 0;
  for (TLinkBenchFB* fb : c.blocks) n += PackPlain(*fb, plain.data() + n, real48);
  plain.resize(n);
  if (fromLink != plain) {
    size_t at = 0;
    while (at < fromLink.size() && at < plain.size() && fromLink[at] == plain[at]) ++at;
    std::fprintf(stderr, "the plain packer differs from the link (%zu and %zu bytes, from byte %zu)\n",
                 fromLink.size(), plain.size(), at);
    std::abort();
  }
  const std::vector<uint8_t> status = StatusBuffer(c.blocks, real48, 7);
  c.port->pending = status;
  c.Scan(false);
  std::vector<uint16_t> states;
  for (TLinkBenchFB* fb : c.blocks) states.push_back(fb->State), fb->State = 0;
  PlainLink plainLink{c.blocks};
  plainLink.real48 = real48;
  if (c.link->Connected != 2 || !plainLink.Parse(status.data(), uint32_t(status.size()), kPerAgr))
    std::abort();
  for (size_t k = 0; k < c.blocks.size(); ++k)
    if (c.blocks[k]->State != states[k]) {
      std::fprintf(stderr, "the plain parser differs from the link at block %zu\n", k);
      std::abort();
    }
}

void BM_LinkScanNothingChanged(benchmark::State& state) {
  LinkController c(state.range(0) != 0);
  for (auto _ : state) {
    c.Scan(true);
    benchmark::ClobberMemory();
  }
  if (c.link->Connected != 2) state.SkipWithError("the link dropped");
  state.counters["writes"] = double(c.port->writes);
}
BENCHMARK(BM_LinkScanNothingChanged)->Arg(0)->Arg(1)->Unit(benchmark::kMicrosecond);

void BM_LinkPackAndSendFullChunk(benchmark::State& state) {
  LinkController c(state.range(0) != 0);
  c.port->minWrite = 0xFFFFFFFF;
  uint64_t bytes = 0;
  for (auto _ : state) {
    state.PauseTiming();
    c.MarkSetpoints();  // every block changed: each scan packs past 1,449 bytes
    state.ResumeTiming();
    c.Scan(true);
    benchmark::DoNotOptimize(c.port->sink.data());
    benchmark::ClobberMemory();
    bytes += kLinkSendChunk;
  }
  if (c.link->Connected != 2) state.SkipWithError("the link dropped");
  if (c.port->minWrite != kLinkSendChunk) state.SkipWithError("a send was not a full chunk");
  state.SetBytesProcessed(int64_t(bytes));
}
BENCHMARK(BM_LinkPackAndSendFullChunk)->Arg(0)->Arg(1)->Unit(benchmark::kMicrosecond);

void BM_PlainPackAndSendFullChunk(benchmark::State& state) {
  LinkController c(state.range(0) != 0);
  PlainLink p{c.blocks};
  p.real48 = state.range(0) != 0;
  uint64_t bytes = 0;
  for (auto _ : state) {
    state.PauseTiming();
    c.MarkSetpoints();
    state.ResumeTiming();
    p.PackAndSend();
    benchmark::DoNotOptimize(p.sink.data());
    benchmark::ClobberMemory();
    bytes += kLinkSendChunk;
  }
  state.SetBytesProcessed(int64_t(bytes));
}
BENCHMARK(BM_PlainPackAndSendFullChunk)->Arg(0)->Arg(1)->Unit(benchmark::kMicrosecond);

void BM_LinkParseFullReceiveBuffer(benchmark::State& state) {
  const bool real48 = state.range(0) != 0;
  LinkController c(real48);
  c.link->Period = 0xFFFF;  // the tick stands: nothing is due to go out
  const std::vector<uint8_t> buffer = StatusBuffer(c.blocks, real48, 3);
  c.port->keepAliveEvery = 0;
  for (auto _ : state) {
    c.port->pending = buffer;  // one read hands the whole buffer over
    c.Scan(false);
    benchmark::ClobberMemory();
  }
  if (c.link->Connected != 2 || c.link->Unparsed() != 0) state.SkipWithError("the buffer was not parsed");
  state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(buffer.size()));
  state.counters["bytes"] = double(buffer.size());
}
BENCHMARK(BM_LinkParseFullReceiveBuffer)->Arg(0)->Arg(1)->Unit(benchmark::kMicrosecond);

void BM_PlainParseFullReceiveBuffer(benchmark::State& state) {
  const bool real48 = state.range(0) != 0;
  LinkController c(real48);
  const std::vector<uint8_t> buffer = StatusBuffer(c.blocks, real48, 3);
  PlainLink p{c.blocks};
  p.real48 = real48;
  std::vector<uint8_t> recv(kLinkReceiveBuffer);
  for (auto _ : state) {
    std::memcpy(recv.data(), buffer.data(), buffer.size());  // the read into the receive buffer
    benchmark::DoNotOptimize(recv.data());
    if (!p.Parse(recv.data(), uint32_t(buffer.size()), kPerAgr)) state.SkipWithError("refused");
    benchmark::ClobberMemory();
  }
  state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(buffer.size()));
}
BENCHMARK(BM_PlainParseFullReceiveBuffer)->Arg(0)->Arg(1)->Unit(benchmark::kMicrosecond);

}  // namespace

int main(int argc, char** argv) {
  CheckSameWork(false);
  CheckSameWork(true);
  benchmark::Initialize(&argc, argv);
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  return 0;
}
