/*
 * Builds the built-in tables of the two blend libraries and the providers that hand them out.
 * "blend_mixing" entries work on a byte buffer of packed silo records: they read the argument
 * records and write the blend into the record right after the last one. "mixing" works through one
 * shared state object: the caller passes the address of 13 run pointers, then fills 9 use-mode
 * bytes and 9 volumes through the returned arrays, sets the tech card, and finally asks for a mix
 * or optimum into a result row. Both libraries mix through MixPortions and search through
 * OptimizeBlend, so they produce the same results. One mutex guards both providers, and an empty
 * provider falls back to the built-in table.
 */
#include "blocks/plant/blend/blend_libraries.h"

#include <mutex>
#include <vector>

#include "blocks/plant/blend/blend_optimal.h"
#include "blocks/plant/blend/silo_record.h"

namespace blocks {

namespace {

// Guards both provider slots, so one lock serves Set and Load of either library.
std::mutex providerLock;
BlendMixingProvider blendProvider;
MixingProvider mixingProvider;

// The oxides are read from consecutive SiloValue slots starting at Ca, so this depends on the
// kOxideCount oxide values following Ca in that order.
MixPortion PortionOfRecord(const TSiloRecord& r) {
  MixPortion p{r.Get(SiloValue::Volume), r.Get(SiloValue::Density), r.Get(SiloValue::Humidity), {}};
  for (size_t j = 0; j < kOxideCount; ++j) p.oxides[j] = r.Get(SiloValue(size_t(SiloValue::Ca) + j));
  return p;
}

// The run is indexed by SiloValue positions. The volume comes in separately because MixingMix
// takes it from the volumes array, while MixingOptimal takes it from the run itself.
MixPortion PortionOfRun(const float* run, float volume) {
  MixPortion p{volume, run[size_t(SiloValue::Density)], run[size_t(SiloValue::Humidity)], {}};
  for (size_t j = 0; j < kOxideCount; ++j) p.oxides[j] = run[size_t(SiloValue::Ca) + j];
  return p;
}

// The blend's values into a run of singles (the record's values without the use-mode byte).
void StoreBlend(float* run, const MixOutcome& m, float volume) {
  run[size_t(SiloValue::Volume)] = volume;
  run[size_t(SiloValue::Density)] = m.density;
  run[size_t(SiloValue::Humidity)] = m.humidity;
  run[size_t(SiloValue::WetMass)] = m.wetMass;
  run[size_t(SiloValue::DryMass)] = m.dryMass;
  // A Humid or None outcome writes only volume, density, humidity and the two masses, and leaves
  // the run's oxides and moduli as they were.
  if (m.kind != MixOutcome::Full) return;
  for (size_t j = 0; j < kOxideCount; ++j) run[size_t(SiloValue::Ca) + j] = m.oxides[j];
  for (size_t k = 0; k < 3; ++k) run[size_t(SiloValue::Kh) + k] = m.moduli[k];
}

// The slot must hold kSiloRecordSize bytes; the record is a byte-for-byte copy.
TSiloRecord LoadRecord(const uint8_t* slot) {
  TSiloRecord r;
  std::copy(slot, slot + kSiloRecordSize, r.bytes.begin());
  return r;
}

void StoreRecord(uint8_t* slot, const TSiloRecord& r) { std::copy(r.bytes.begin(), r.bytes.end(), slot); }

// The run starts zeroed, so every value StoreBlend does not set ends up 0 in the result record.
// That includes the oxides and moduli when the outcome is not Full. The criterion goes into
// MinCriterion and the use mode is marked not used.
void StoreResultRecord(uint8_t* slot, const MixOutcome& m, float volume, float criterion) {
  float run[kSiloRunSingles] = {};
  StoreBlend(run, m, volume);
  run[size_t(SiloValue::MinCriterion)] = criterion;
  TSiloRecord r;
  r.LoadRun(run);
  r.SetUseMode(kUseNotUsed);
  StoreRecord(slot, r);
}

// ---- "mixing"'s own state: what the complex hands over and the two arrays it fills ----
struct MixingState {
  float* const* pools = nullptr;
  const float* card = nullptr;
  uint8_t useModes[kMixingRows] = {};
  float volumes[kMixingRows] = {};
};
// This is the single state shared by every "mixing" entry, with no lock. MixingPutPools must run
// before MixingMix or MixingOptimal, or they return kBlendBadCall.
MixingState mixing;

uint8_t MixingPutPools(float* const* pools) {
  mixing.pools = pools;
  // A nil address is stored as well, but it reports 0 and later leaves every calculation with
  // kBlendBadCall.
  return pools ? 1 : 0;
}
uint8_t* MixingUseModes() { return mixing.useModes; }
float* MixingVolumes() { return mixing.volumes; }
void MixingPutCard(const float* card) { mixing.card = card; }

// The result row may be any of the 13 pools (0 to 12), but only rows 0 to 8 can take part in a
// blend.
float* MixingResultRun(int32_t row) {
  if (!mixing.pools || row < 0 || row >= kMixingPools) return nullptr;
  return mixing.pools[row];
}

uint8_t MixingMix(int32_t row) {
  float* result = MixingResultRun(row);
  if (!result) return kBlendBadCall;
  std::vector<MixPortion> portions;
  double total = 0;
  for (int r = 0; r < kMixingRows; ++r) {
    const uint8_t mode = mixing.useModes[r];
    // A row takes part only if its mode lies from kUseInUse to kUseCorrBas and its run pointer is
    // set. Any other mode, including "not used", skips the row.
    if (mode < kUseInUse || mode > kUseCorrBas || !mixing.pools[r]) continue;
    portions.push_back(PortionOfRun(mixing.pools[r], mixing.volumes[r]));
    total += mixing.volumes[r];
  }
  // With nothing to mix, the result run is left untouched.
  if (total == 0) return kBlendNothing;
  StoreBlend(result, MixPortions(portions.data(), portions.size()), float(total));
  return kBlendOk;
}

// Unlike BlendOptimal, this path gives no share bounds. The start volume is the run's own Volume,
// and the bounds are its MinVolume and AvailableVolume.
uint8_t MixingOptimal(int32_t row) {
  float* result = MixingResultRun(row);
  if (!result) return kBlendBadCall;
  std::vector<BlendComponent> comps;
  std::vector<int> rows;
  for (int r = 0; r < kMixingRows; ++r) {
    const uint8_t mode = mixing.useModes[r];
    const float* run = mixing.pools[r];
    if (mode < kUseInUse || mode > kUseCorrBas || !run) continue;
    // Only the basins dosing a set volume vary; a full sink and the receiving basin bring their stock.
    BlendComponent c;
    c.portion = PortionOfRun(run, run[size_t(SiloValue::Volume)]);
    c.varies = mode == kUseInUse;
    c.minVolume = run[size_t(SiloValue::MinVolume)];
    c.maxVolume = run[size_t(SiloValue::AvailableVolume)];
    comps.push_back(c);
    rows.push_back(r);
  }
  const BlendOptimum o = OptimizeBlend(comps, mixing.card);
  // Zeroing first means rows that did not take part read 0. The chosen volumes are written even
  // when the result is kBlendNothing.
  for (float& v : mixing.volumes) v = 0;
  for (size_t i = 0; i < rows.size(); ++i) mixing.volumes[rows[i]] = o.volumes[i];
  if (o.code == kBlendNothing) return o.code;
  StoreBlend(result, o.mix, o.totalVolume);
  result[size_t(SiloValue::MinCriterion)] = o.objective;
  return o.code;
}

// The order must match the fields of MixingTable.
const MixingTable builtinMixing = {MixingPutPools, MixingUseModes, MixingVolumes,
                                   MixingPutCard,  MixingMix,      MixingOptimal};
// Calculation types 2, 3 and 4 all run the same optimal search.
const BlendMixingTable builtinBlend = {{BlendMixBlend, BlendOptimal, BlendOptimal, BlendOptimal}};

}  // namespace

// The tech card is ignored. The buffer must hold count + 1 records; for count 2, the blend goes
// into the record at offset 2 * kSiloRecordSize. A zero total writes no result record.
uint8_t BlendMixBlend(uint8_t* buffer, uint32_t count, const float*) {
  std::vector<MixPortion> portions;
  double total = 0;
  for (uint32_t i = 0; i < count; ++i) {
    portions.push_back(PortionOfRecord(LoadRecord(buffer + i * kSiloRecordSize)));
    total += portions.back().volume;
  }
  if (total == 0) return kBlendNothing;
  StoreResultRecord(buffer + count * kSiloRecordSize, MixPortions(portions.data(), portions.size()),
                    float(total), 0);
  return kBlendOk;
}

// Only records in mode kUseInUse vary, and only those get their MinX to MaxX share bound. Every
// argument record is written back with its chosen or fixed volume before the result, even when the
// result is kBlendNothing.
uint8_t BlendOptimal(uint8_t* buffer, uint32_t count, const float* techCard) {
  std::vector<BlendComponent> comps;
  std::vector<TSiloRecord> recs;
  for (uint32_t i = 0; i < count; ++i) {
    recs.push_back(LoadRecord(buffer + i * kSiloRecordSize));
    const TSiloRecord& r = recs.back();
    BlendComponent c;
    c.portion = PortionOfRecord(r);
    c.varies = r.UseMode() == kUseInUse;
    c.minVolume = r.Get(SiloValue::MinVolume);
    c.maxVolume = r.Get(SiloValue::AvailableVolume);
    c.shareBound = c.varies;
    c.minShare = r.Get(SiloValue::MinX);
    c.maxShare = r.Get(SiloValue::MaxX);
    comps.push_back(c);
  }
  const BlendOptimum o = OptimizeBlend(comps, techCard);
  for (uint32_t i = 0; i < count; ++i) {
    recs[i].Set(SiloValue::Volume, o.volumes[i]);
    StoreRecord(buffer + i * kSiloRecordSize, recs[i]);
  }
  if (o.code == kBlendNothing) return o.code;
  StoreResultRecord(buffer + count * kSiloRecordSize, o.mix, o.totalVolume, o.objective);
  return o.code;
}

const BlendMixingTable* BuiltinBlendMixing() { return &builtinBlend; }

void SetBlendMixingProvider(BlendMixingProvider provider) {
  std::lock_guard<std::mutex> g(providerLock);
  blendProvider = std::move(provider);
}

// The provider runs under the lock and may return nil, which callers treat as an absent library.
const BlendMixingTable* LoadBlendMixing() {
  std::lock_guard<std::mutex> g(providerLock);
  return blendProvider ? blendProvider() : &builtinBlend;
}

const MixingTable* BuiltinMixing() { return &builtinMixing; }

void SetMixingProvider(MixingProvider provider) {
  std::lock_guard<std::mutex> g(providerLock);
  mixingProvider = std::move(provider);
}

const MixingTable* LoadMixing() {
  std::lock_guard<std::mutex> g(providerLock);
  return mixingProvider ? mixingProvider() : &builtinMixing;
}

}  // namespace blocks
