// The mix entries of both blend libraries and the library providers.
#include <gtest/gtest.h>

#include <vector>

#include "blend_fixtures.h"
#include "blocks/plant/blend/blend_libraries.h"

namespace {

using blend_test::Basin;
using blend_test::Basins;
using blocks::SiloValue;
using blocks::TSiloRecord;

// Holds 26 records of 85 bytes each, back to back, as the library entries take them. Record i
// starts at byte i * 85, so record 4 starts at 340.
struct CallBuffer {
  std::vector<uint8_t> bytes = std::vector<uint8_t>(26 * 85, 0);
  void Put(size_t i, const TSiloRecord& r) {
    std::copy(r.bytes.begin(), r.bytes.end(), bytes.begin() + long(i * 85));
  }
  TSiloRecord Get(size_t i) const {
    TSiloRecord r;
    std::copy(bytes.begin() + long(i * 85), bytes.begin() + long(i * 85 + 85), r.bytes.begin());
    return r;
  }
};

// Density, humidity, each oxide and the moduli must match the history rule exactly, so the library
// has to reach the same float results. Only the volume gets a float tolerance. Both loops rely on
// Ca onward and Kh, P, N being consecutive SiloValue entries.
void ExpectBlendIsHistoryMix(const TSiloRecord& got, const blocks::TBasInfo& want, float volume) {
  EXPECT_FLOAT_EQ(volume, got.Get(SiloValue::Volume));
  EXPECT_EQ(want.Density, got.Get(SiloValue::Density));
  EXPECT_EQ(want.Humidity, got.Get(SiloValue::Humidity));
  for (size_t j = 0; j < blocks::kOxideCount; ++j)
    EXPECT_EQ(want.Oxide[j], got.Get(SiloValue(size_t(SiloValue::Ca) + j))) << j;
  for (size_t k = 0; k < 3; ++k) EXPECT_EQ(want.Modul[k], got.Get(SiloValue(size_t(SiloValue::Kh) + k))) << k;
}

// Four fixture records go into slots 0 to 3 with use modes 1, 2, 3, 1 (from 1 + i % 3), and
// entries[0] writes the blend into slot 4, right after the last argument. The volumes add up to
// 120 + 80 + 60 + 40 = 300. Wet mass is the sum of volume times density, and dry mass takes off
// the humidity percentage. The result's use mode is 0, the 7.5 reserve value is not carried over,
// and every byte from slot 5 on stays zero.
TEST(PlantBlendMixEntry, BlendMixingMixIsTheHistoryRuleAndKeepsTheArguments) {
  CallBuffer buf;
  const std::vector<Basin>& b = Basins();
  for (size_t i = 0; i < b.size(); ++i) buf.Put(i, blend_test::Record(b[i], uint8_t(1 + i % 3)));
  // A copy of the argument bytes, so the check below can show the call left them as they were.
  const std::vector<uint8_t> args(buf.bytes.begin(), buf.bytes.begin() + 4 * 85);
  // Byte 0 of slot 4 is the result's use mode; the call must overwrite this 9 with 0.
  buf.bytes[4 * 85] = 9;  // stale result byte
  ASSERT_EQ(0, blocks::BuiltinBlendMixing()->entries[0](buf.bytes.data(), 4, nullptr));
  EXPECT_TRUE(std::equal(args.begin(), args.end(), buf.bytes.begin()));
  const TSiloRecord res = buf.Get(4);
  EXPECT_EQ(0, res.UseMode());
  ExpectBlendIsHistoryMix(res, blend_test::HistoryMix(b), 300);
  const float wet = 120 * 1.62f + 80 * 1.58f + 60 * 1.60f + 40 * 1.65f;
  EXPECT_NEAR(wet, res.Get(SiloValue::WetMass), 1e-3);
  EXPECT_NEAR(wet * (1 - res.Get(SiloValue::Humidity) / 100), res.Get(SiloValue::DryMass), 1e-2);
  EXPECT_EQ(0, res.Get(SiloValue::RESERV));
  EXPECT_TRUE(std::all_of(buf.bytes.begin() + 5 * 85, buf.bytes.end(), [](uint8_t c) { return c == 0; }));
}

// A record whose volume is zero, and a call with no records at all, both give code 1.
TEST(PlantBlendMixEntry, BlendMixingNothingToMix) {
  CallBuffer buf;
  Basin empty = Basins()[0];
  empty.volume = 0;
  buf.Put(0, blend_test::Record(empty, 1));
  EXPECT_EQ(1, blocks::BlendMixBlend(buf.bytes.data(), 1, nullptr));
  EXPECT_EQ(1, blocks::BlendMixBlend(buf.bytes.data(), 0, nullptr));
}

// The complex's side of "mixing": 13 runs, their pointers, the use modes and the volumes.
struct MixingCall {
  // One run of singles per pool. The library reaches them only through the pointer array passed to
  // PutPoolsPtr.
  float runs[blocks::kMixingPools][blocks::kSiloRunSingles] = {};
  float* pools[blocks::kMixingPools] = {};
  const blocks::MixingTable* lib = blocks::BuiltinMixing();
  uint8_t* modes = nullptr;
  float* volumes = nullptr;

  // The use mode and volume arrays belong to the library and are shared between tests. Each
  // MixingCall therefore zeros the first kMixingRows entries of both and clears the card pointer
  // before use.
  MixingCall() {
    for (int i = 0; i < blocks::kMixingPools; ++i) pools[i] = runs[i];
    EXPECT_EQ(1, lib->PutPoolsPtr(pools));
    modes = lib->GetBlendCompUseMode();
    volumes = lib->GetBlendV();
    for (int i = 0; i < blocks::kMixingRows; ++i) modes[i] = 0, volumes[i] = 0;
    lib->PutTCardPtr(nullptr);
  }
  // Copies the record's singles, without the use mode byte, into the pool row.
  void PutBasin(int row, const Basin& b) { blend_test::Record(b, 0).StoreRun(runs[row]); }
};

// The blend takes its volumes from the library's volume array, not from the runs. Rows 0 to 3
// therefore give 30 + 20 + 10 + 40 = 100 into run 10. Row 5 has volume 500 but use mode 0, so it
// stays out.
TEST(PlantBlendMixEntry, MixingMixesTheUsedRowsWithTheArrayVolumesIntoTheResultRow) {
  MixingCall c;
  const std::vector<Basin>& b = Basins();
  for (size_t i = 0; i < b.size(); ++i) c.PutBasin(int(i), b[i]);
  c.PutBasin(5, b[0]);  // a row whose use mode is 0 stays out
  c.volumes[5] = 500;
  const uint8_t modes[4] = {1, 2, 1, 3};
  const float doses[4] = {30, 20, 10, 40};
  std::vector<Basin> taken;
  for (int i = 0; i < 4; ++i) {
    c.modes[i] = modes[i];
    c.volumes[i] = doses[i];
    Basin t = b[size_t(i)];
    t.volume = doses[i];
    taken.push_back(t);
  }
  ASSERT_EQ(0, c.lib->MixBlend(10));
  TSiloRecord res;
  res.LoadRun(c.runs[10]);
  ExpectBlendIsHistoryMix(res, blend_test::HistoryMix(taken), 100);
  EXPECT_EQ(120, c.runs[0][size_t(SiloValue::Volume)]);  // argument runs stay

  // With every used row at volume 0 there is nothing to mix, so the code is 1. Target rows 13 and
  // -1 give code 2.
  for (int i = 0; i < 4; ++i) c.volumes[i] = 0;
  EXPECT_EQ(1, c.lib->MixBlend(10));
  EXPECT_EQ(2, c.lib->MixBlend(13));
  EXPECT_EQ(2, c.lib->MixBlend(-1));
}

// The Load functions answer the built-in tables until a provider is set. A provider that returns
// null makes them return null, and setting the provider to nullptr brings the built-ins back. The
// providers are global, so resetting them keeps later tests on the built-ins.
TEST(PlantBlendMixEntry, ProvidersAnswerTheBuiltInTablesUntilReplaced) {
  EXPECT_EQ(blocks::BuiltinBlendMixing(), blocks::LoadBlendMixing());
  EXPECT_EQ(blocks::BuiltinMixing(), blocks::LoadMixing());
  blocks::SetBlendMixingProvider([]() -> const blocks::BlendMixingTable* { return nullptr; });
  blocks::SetMixingProvider([]() -> const blocks::MixingTable* { return nullptr; });
  EXPECT_EQ(nullptr, blocks::LoadBlendMixing());
  EXPECT_EQ(nullptr, blocks::LoadMixing());
  blocks::SetBlendMixingProvider(nullptr);
  blocks::SetMixingProvider(nullptr);
  EXPECT_EQ(blocks::BuiltinBlendMixing(), blocks::LoadBlendMixing());
  for (auto e : blocks::BuiltinBlendMixing()->entries) EXPECT_NE(nullptr, e);
  const blocks::MixingTable* m = blocks::BuiltinMixing();
  EXPECT_TRUE(m->PutPoolsPtr && m->GetBlendCompUseMode && m->GetBlendV && m->PutTCardPtr && m->MixBlend &&
              m->MixOptBlend);
  // PutPoolsPtr answers 0 for a null pointer array and 1 for a real one, as in MixingCall.
  EXPECT_EQ(0, m->PutPoolsPtr(nullptr));
}

}  // namespace
