// The DataLink blocks' packet work on 8 areas of 250 tags of mixed types with strings, each figure
// beside plain C++ doing the same work: parsing a full configuration packet, building a full data
// packet, applying one to a reader by reference, and a configurator scan with nothing due. Heap
// allocations are counted in the steady state, which must have none.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <atomic>
#include <cstdlib>
#include <cstring>
#include <new>
#include <string>
#include <vector>

#include "blocks/datalink/datalink_registration.h"
#include "blocks/datalink/qvfbdcnf.h"
#include "blocks/datalink/qvfbdlnk.h"
#include "blocks/ports/ports_registration.h"
#include "blocks/ports/qvfbcros.h"
#include "kolt/block/fbstring.h"
#include "kolt/block/fbtypes.h"
#include "kolt/block/qvfbutil.h"
#include "kolt/datalink/linkpacket.h"
#include "kolt/files/qvfile.h"
#include "kolt/names/kernel_registration.h"
#include "kolt/project/agr.h"
#include "kolt/project/device.h"
#include "kolt/project/qvproject.h"
#include "kolt/time/qvtimer.h"

namespace {

// Relaxed ordering is enough because only the total is read, before and after each measured loop.
std::atomic<uint64_t> gAllocations{0};

}  // namespace

// Every heap allocation of the program is counted.
void* operator new(size_t n) {
  // Every allocation through this operator, and through the array form that forwards to it, adds
  // one to the counter.
  gAllocations.fetch_add(1, std::memory_order_relaxed);
  // A zero-byte request is raised to one byte, so a null result from malloc always means failure
  // and leads to bad_alloc.
  if (void* p = std::malloc(n ? n : 1)) return p;
  throw std::bad_alloc();
}
void* operator new[](size_t n) { return operator new(n); }
// Each delete form pairs with the malloc in operator new by calling free.
void operator delete(void* p) noexcept { std::free(p); }
void operator delete[](void* p) noexcept { std::free(p); }
void operator delete(void* p, size_t) noexcept { std::free(p); }
void operator delete[](void* p, size_t) noexcept { std::free(p); }

namespace {

using namespace blocks;
using namespace kolt;

// 8 writer areas of 250 tags each.
constexpr int kAreas = 8, kTags = 250;
// The tags cycle through these seven types in order.
const uint8_t kTypes[] = {dtInteger, dtReal, dtWord, dtBoolean, dtString, dtByte, dtSmallint};

uint32_t gTicks = 1000;
// Masked with kTickMask before being handed to the timers.
uint32_t Ticks() { return gTicks & kTickMask; }
void NoInit() {}

// Names run from Tag1001 to Tag1250. All have four digits, so sorting them as strings keeps index
// order.
std::string TagName(int i) { return "Tag" + std::to_string(1000 + i); }
// Tag 1 is dtInteger and tag 5 is dtString; tag 8 starts the cycle again, so strings sit at tags
// 5, 12, 19, and so on.
uint8_t TagType(int i) { return kTypes[size_t(i - 1) % std::size(kTypes)]; }

// One project: a configurator on a null-port pair, 8 writer areas, a plain reader and a reader by
// reference of area 1 (bound to the fields of a second writer of another area).
struct Link {
  TProject prj;
  TDevice* dev = nullptr;
  TAgr* agr = nullptr;
  TFBDataConf* conf = nullptr;
  std::vector<TFBDataLinkWrite*> writers;
  TFBDataLinkWrite* holder = nullptr;
  TFBDataLinkRead* reader = nullptr;
  TFBDataLinkRead* byRef = nullptr;
  // The configuration packet and the area-1 data packet, captured once in the constructor and
  // sealed.
  std::vector<uint8_t> config, data;

  // Appends a block at the aggregate's next free position and grows the aggregate to hold it. The
  // first three calls give the ports positions 1 and 2 and the configurator position 3.
  TFB* Add(uint16_t base, uint16_t sub) {
    const int pos = agr->Count() + 1;
    agr->GrowTo(pos);
    TFB* fb = CreateFbByType(dev, PackRef(1, uint32_t(pos), 0), base, sub, 0);
    fb->Name = "B" + std::to_string(pos);
    agr->PutFB(fb);
    fb->InitFields();
    return fb;
  }
  template <class T>
  T* AddArea(uint16_t sub, const std::string& area) {
    T* fb = static_cast<T*>(Add(catData, sub));
    fb->SetNRefs(kTags);
    for (int i = 1; i <= kTags; ++i) {
      fb->Infos[size_t(i - 1)].Name = TagName(i);
      fb->SetFieldType(i, TagType(i));
    }
    fb->AreaName = area;
    fb->Ref(1) = PackRef(1, conf->FBIndex, 0);
    return fb;
  }

  Link() {
    // Registration happens once per process, even if a Link were built twice.
    static const bool once = [] {
      SetTickSource(&Ticks, &NoInit);
      RegisterKernelTypes();
      RegisterPortBlocks();
      RegisterDataLinkBlocks();
      return true;
    }();
    (void)once;
    // The scope covers only the constructor; each benchmark opens its own.
    ProjectScope scope(&prj);
    prj.FileName = "/srv/Bench.qvp";
    dev = static_cast<TDevice*>(CreateFbByType(nullptr, PackRef(0, 1, 0), catController, 0, 0));
    dev->Name = "K1";
    dev->Flags |= fbOnlySU;
    prj.AddDevice(dev);
    agr = static_cast<TAgr*>(CreateFbByType(dev, PackRef(1, 0, 0), catAggregate, 1, 0));
    agr->Name = "A1";
    dev->PutAgr(agr);
    agr->InitFields();
    // The two ports refer to each other, forming the null-port pair the configurator is attached
    // to.
    auto* p1 = static_cast<TCrossPort*>(Add(catPort, kCrossPortSub));
    auto* p2 = static_cast<TCrossPort*>(Add(catPort, kCrossPortSub));
    p1->Ref(1) = PackRef(1, p2->FBIndex, 0);
    p2->Ref(1) = PackRef(1, p1->FBIndex, 0);
    conf = static_cast<TFBDataConf*>(Add(catMiddleLevel, kDataConfSub));
    conf->Flags = uint16_t((conf->Flags & ~fbOnlyNU) | fbOnlySU);
    conf->Ref(1) = PackRef(1, p1->FBIndex, 0);
    conf->PktTimeOut = 60000;  // nothing falls due while measuring
    conf->DownTimeCnt = 1;
    // The writers take positions 4 to 11. After them come holder at 12, reader at 13 and byRef at
    // 14.
    for (int a = 1; a <= kAreas; ++a)
      writers.push_back(AddArea<TFBDataLinkWrite>(kDataLinkWriteSub, "AREA" + std::to_string(a)));
    holder = AddArea<TFBDataLinkWrite>(kDataLinkWriteSub, "HOLDER");
    reader = AddArea<TFBDataLinkRead>(kDataLinkReadSub, "AREA1");
    byRef = AddArea<TFBDataLinkRead>(kDataLinkRefReadSub, "AREA1");
    // Tag i of byRef is bound through Ref(i + 2) to field i of holder, from Ref(3) up to Ref(252).
    for (int i = 1; i <= kTags; ++i) byRef->Ref(i + 2) = PackRef(1, holder->FBIndex, uint32_t(i));
    for (TFBDataLinkWrite* w : writers)
      for (int i = 1; i <= kTags; ++i) {
        // String tags get 30 copies of 'a' + i % 26, so tag 5 gets thirty 'f'. Every other tag has
        // its first byte set to i & 0x7F, so tag 200 gets 72.
        if (TagType(i) == dtString)
          StrSet(*static_cast<uint32_t*>(w->FieldByIndex(i)), std::string(30, char('a' + i % 26)));
        else
          std::memset(w->FieldByIndex(i), i & 0x7F, 1);
      }
    prj.PrepareRun();
    prj.StartProject();
    conf->Serve();  // opens the port and starts: every area due once
    // The first configuration packet and a data packet of area 1, as a partner would send them.
    TFBDataLinkWrite* first = writers[0];
    // Both packets are built into the configurator's single buffer. Each is copied out, up to
    // Position(), before the next build overwrites it.
    first->Initialize();
    TQVMemBuf& b = conf->Buffer();
    first->BuildConfig(first->AreaId());
    config.assign(b.Buffer(), b.Buffer() + b.Position());
    // Sealed with area 1's id, as a partner would send it.
    SealLinkPacket(config.data(), config.size(), first->AreaId(), 0);
    first->BuildData();
    data.assign(b.Buffer(), b.Buffer() + b.Position());
    SealLinkPacket(data.data(), data.size(), first->AreaId(), 0);
    // Both readers parse the configuration first, so their offsets exist before any data is
    // applied.
    for (TFBDataLinkRead* r : {reader, byRef}) {
      r->Initialize();
      r->ParseConfig(config.data(), config.size(), conf->PktSize);
    }
  }
  ~Link() { prj.Clear(); }
};

// One function-local static Link is built on first use and shared by every benchmark. What one
// benchmark leaves in it, such as holder's fields, carries into the next.
Link& TheLink() {
  static Link link;
  return link;
}

// Call before any counter is set: the counters' map allocates.
void CheckSteady(benchmark::State& st, uint64_t allocsBefore) {
  // Any allocation between the snapshot and this call fails the run; the counter itself is set
  // either way.
  const uint64_t allocs = gAllocations.load() - allocsBefore;
  st.counters["allocations"] = double(allocs);
  if (allocs != 0) st.SkipWithError("the steady state allocated");
}

void BM_ParseConfigPacket(benchmark::State& st) {
  Link& l = TheLink();
  ProjectScope scope(&l.prj);
  // One call outside the counted loop, so allocations made on first use are not counted.
  l.reader->ParseConfig(l.config.data(), l.config.size(), l.conf->PktSize);
  const uint64_t before = gAllocations.load();
  for (auto _ : st) {
    benchmark::DoNotOptimize(l.reader->ParseConfig(l.config.data(), l.config.size(), l.conf->PktSize));
    benchmark::ClobberMemory();
  }
  CheckSteady(st, before);
  st.counters["bytes"] = double(l.config.size());
}
BENCHMARK(BM_ParseConfigPacket);

// The same walk in plain C++: each entry's name looked up in a sorted table, its offset set.
void BM_ParseConfigPacketPlain(benchmark::State& st) {
  Link& l = TheLink();
  // The sorted name table is built before the snapshot, so its allocations are not counted.
  std::vector<std::pair<std::string, int>> names;
  for (int i = 1; i <= kTags; ++i) names.emplace_back(TagName(i), i);
  std::sort(names.begin(), names.end());
  std::vector<uint16_t> offsets(kTags);
  const uint64_t before = gAllocations.load();
  for (auto _ : st) {
    const uint8_t* p = l.config.data();
    // Entries start right after the link and configuration headers.
    size_t at = kLinkHeaderSize + kConfigHeaderSize;
    uint32_t o = LoadLE16(p + kLinkHeaderSize + 31);
    const uint16_t count = LoadLE16(p + kPktConfigCount);
    for (uint16_t n = 0; n < count; ++n) {
      // Each entry is a length byte, the name and a type byte. For example, Tag1001 is 7 + 7 + 1
      // bytes, so at advances by 9.
      const std::string_view name(reinterpret_cast<const char*>(p + at + 1), p[at]);
      at += 1 + p[at];
      const uint8_t type = p[at++];
      auto it = std::lower_bound(
          names.begin(), names.end(), name,
          [](const std::pair<std::string, int>& e, std::string_view v) { return e.first < v; });
      // Only names found in the table get an offset, but the running offset o advances for every
      // entry, matched or not.
      if (it != names.end() && it->first == name) offsets[size_t(it->second - 1)] = uint16_t(o);
      o += LinkValueSize(type, false);
    }
    benchmark::DoNotOptimize(offsets.data());
    benchmark::ClobberMemory();
  }
  CheckSteady(st, before);
}
BENCHMARK(BM_ParseConfigPacketPlain);

void BM_BuildDataPacket(benchmark::State& st) {
  Link& l = TheLink();
  ProjectScope scope(&l.prj);
  TFBDataLinkWrite* w = l.writers[0];
  // Warm-up build outside the counted loop.
  w->BuildData();
  const uint64_t before = gAllocations.load();
  for (auto _ : st) {
    w->BuildData();
    benchmark::DoNotOptimize(l.conf->Buffer().Buffer());
    benchmark::ClobberMemory();
  }
  CheckSteady(st, before);
  st.counters["bytes"] = double(l.conf->Buffer().Position());
}
BENCHMARK(BM_BuildDataPacket);

// The same packet in plain C++: each value copied at its offset, the strings that fit behind them.
void BM_BuildDataPacketPlain(benchmark::State& st) {
  Link& l = TheLink();
  TFBDataLinkWrite* w = l.writers[0];
  std::vector<uint8_t> out(kDefaultPktSize + 262);
  const uint64_t before = gAllocations.load();
  for (auto _ : st) {
    // Values follow the link header; strings go from the writer's StringAreaStart upward.
    size_t at = kLinkHeaderSize, s = w->StringAreaStart;
    out[kPktCommand] = lcData;
    for (int i = 1; i <= kTags; ++i) {
      const uint8_t type = TagType(i);
      const void* v = w->FieldByIndex(i);
      // A string's value cell holds the offset of its length byte and text. A 30-character string
      // takes 31 bytes; if it would pass kDefaultPktSize, the cell holds 0 instead.
      if (type == dtString) {
        const std::string_view text = StrView(*static_cast<const uint32_t*>(v));
        if (s + 1 + text.size() <= kDefaultPktSize) {
          StoreLE16(&out[at], uint16_t(s));
          out[s] = uint8_t(text.size());
          std::memcpy(&out[s + 1], text.data(), text.size());
          s += 1 + text.size();
        } else {
          StoreLE16(&out[at], 0);
        }
      } else {
        std::memcpy(&out[at], v, LinkValueSize(type, false));
      }
      at += LinkValueSize(type, false);
    }
    benchmark::DoNotOptimize(out.data());
    benchmark::ClobberMemory();
  }
  CheckSteady(st, before);
}
BENCHMARK(BM_BuildDataPacketPlain);

void BM_ApplyDataByReference(benchmark::State& st) {
  Link& l = TheLink();
  ProjectScope scope(&l.prj);
  // Warm-up apply outside the counted loop.
  l.byRef->ApplyData(l.data.data(), l.data.size(), l.conf->PktSize);
  const uint64_t before = gAllocations.load();
  for (auto _ : st) {
    l.byRef->ApplyData(l.data.data(), l.data.size(), l.conf->PktSize);
    benchmark::ClobberMemory();
  }
  CheckSteady(st, before);
  st.counters["bytes"] = double(l.data.size());
}
BENCHMARK(BM_ApplyDataByReference);

// The same copy in plain C++: every offset checked against the packet, then each value copied into
// the bound field, strings through their handles.
void BM_ApplyDataByReferencePlain(benchmark::State& st) {
  Link& l = TheLink();
  ProjectScope scope(&l.prj);
  std::vector<void*> cells;
  for (int i = 1; i <= kTags; ++i) cells.push_back(l.holder->FieldByIndex(i));
  // Copies the offsets byRef derived from the configuration packet, before the snapshot.
  const std::vector<uint16_t> offsets = l.byRef->Offsets;
  const uint64_t before = gAllocations.load();
  for (auto _ : st) {
    const uint8_t* p = l.data.data();
    const size_t len = l.data.size();
    bool ok = true;
    // The first pass only checks. Offsets below the header size are skipped, and every value must
    // fit in the packet.
    for (int i = 1; i <= kTags; ++i) {
      const uint16_t at = offsets[size_t(i - 1)];
      if (at < kLinkHeaderSize) continue;
      if (at + LinkValueSize(TagType(i), false) > len) ok = false;
      if (TagType(i) == dtString) {
        const uint16_t slot = LoadLE16(p + at);
        // Slot 0 means no string. Otherwise the length byte and its text must end inside the
        // packet: slot 500 with length 30 needs at least 531 bytes.
        if (slot && (slot >= len || slot + 1u + p[slot] > len)) ok = false;
      }
    }
    // Copies happen only if every check passed, so a bad packet changes no field.
    if (ok)
      for (int i = 1; i <= kTags; ++i) {
        const uint16_t at = offsets[size_t(i - 1)];
        if (at < kLinkHeaderSize) continue;
        if (TagType(i) == dtString) {
          const uint16_t slot = LoadLE16(p + at);
          if (slot)
            StrSet(*static_cast<uint32_t*>(cells[size_t(i - 1)]),
                   std::string_view(reinterpret_cast<const char*>(p + slot + 1), p[slot]));
        } else {
          std::memcpy(cells[size_t(i - 1)], p + at, LinkValueSize(TagType(i), false));
        }
      }
    benchmark::ClobberMemory();
  }
  CheckSteady(st, before);
}
BENCHMARK(BM_ApplyDataByReferencePlain);

void BM_ScanNothingDue(benchmark::State& st) {
  Link& l = TheLink();
  ProjectScope scope(&l.prj);
  for (int k = 0; k < 20; ++k) l.conf->Serve();  // every area sent once: nothing due for a long time
  const uint64_t before = gAllocations.load();
  for (auto _ : st) {
    l.conf->Serve();
    benchmark::ClobberMemory();
  }
  CheckSteady(st, before);
}
BENCHMARK(BM_ScanNothingDue);

// The same decision in plain C++: one empty read, each area's timer against the period.
void BM_ScanNothingDuePlain(benchmark::State& st) {
  Link& l = TheLink();
  // Nine timers, one more than the areas, all started together.
  std::vector<TTickTimer> timers(kAreas + 1);
  for (TTickTimer& t : timers) StartTimer(t);
  uint8_t sink[64];
  // Position 1 is the first cross port; if the cast fails, the read is skipped and due starts at
  // 0.
  auto* port = dynamic_cast<TCrossPort*>(l.agr->FBAt(1));
  const uint64_t before = gAllocations.load();
  for (auto _ : st) {
    int due = port ? port->Read(sink, sizeof sink) : 0;
    // Each timer that has reached PktTimeOut adds one to due.
    for (TTickTimer& t : timers) due += TimerElapsed(t) >= l.conf->PktTimeOut;
    benchmark::DoNotOptimize(due);
  }
  CheckSteady(st, before);
}
BENCHMARK(BM_ScanNothingDuePlain);

}  // namespace

BENCHMARK_MAIN();
