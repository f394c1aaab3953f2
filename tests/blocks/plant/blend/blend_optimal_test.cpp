// The optimal blends of both libraries, as properties over a few sets of basins and cards.
#include <gtest/gtest.h>

#include <cmath>
#include <vector>

#include "blend_fixtures.h"
#include "blocks/plant/blend/blend_libraries.h"
#include "blocks/plant/blend/blend_optimal.h"

namespace {

using blend_test::Basin;
using blend_test::Basins;
using blocks::SiloValue;
using blocks::TSiloRecord;

// A basin together with the bounds the optimizer reads from its record: the minimum and available
// volume, and a share range minX to maxX as a fraction of the blend.
struct Slot {
  Basin basin;
  uint8_t mode;
  float minV, availV, minX, maxX;
};

// The code starts at 255 so that a call which never returned shows up. For n slots the result
// lands at index n.
struct Call {
  std::vector<uint8_t> buf = std::vector<uint8_t>(26 * 85, 0);
  std::vector<Slot> slots;
  uint8_t code = 255;

  TSiloRecord Get(size_t i) const {
    TSiloRecord r;
    std::copy(buf.begin() + long(i * 85), buf.begin() + long(i * 85 + 85), r.bytes.begin());
    return r;
  }
  // Type 2 picks entries[1], so types 2 to 4 are the last three entries. Each slot is written into
  // buf at i * 85 before the call.
  void Run(const float* card, int type = 2) {
    for (size_t i = 0; i < slots.size(); ++i) {
      TSiloRecord r = blend_test::Record(slots[i].basin, slots[i].mode);
      r.Set(SiloValue::MinVolume, slots[i].minV);
      r.Set(SiloValue::AvailableVolume, slots[i].availV);
      r.Set(SiloValue::MinX, slots[i].minX);
      r.Set(SiloValue::MaxX, slots[i].maxX);
      std::copy(r.bytes.begin(), r.bytes.end(), buf.begin() + long(i * 85));
    }
    code = blocks::BuiltinBlendMixing()->entries[type - 1](buf.data(), uint32_t(slots.size()), card);
  }
};

// Two basins to choose, one fixed receiver.
std::vector<Slot> ThreeSlots() {
  const auto& b = Basins();
  // Slots 0 and 1 (use mode 1) get volumes chosen in 10..120 and 5..80. Slot 2 (use mode 3) keeps
  // its own volume of 60.
  return {{b[0], 1, 10, 120, 0, 1}, {b[1], 1, 5, 80, 0, 1}, {b[2], 3, 0, 0, 0, 1}};
}

// The same checks run for entry types 2, 3 and 4. Volumes chosen for mode-1 slots stay within
// their bounds, and every other record keeps its volume and use mode. The result at index 3 is the
// history mix of the chosen volumes, and its KH lies within the card's KH deviation of 0.05 around
// 0.95.
TEST(PlantBlendOptimal, VolumesInBoundsAndTheResultIsTheMixOfThem) {
  const auto card = blend_test::Card(0.95f, 1.4f, 2.4f, 0.05f, 0.2f, 0.2f);
  for (int type : {2, 3, 4}) {
    Call c;
    c.slots = ThreeSlots();
    c.Run(card.data(), type);
    ASSERT_EQ(0, c.code) << type;
    std::vector<Basin> chosen;
    for (size_t i = 0; i < c.slots.size(); ++i) {
      const TSiloRecord r = c.Get(i);
      const float v = r.Get(SiloValue::Volume);
      if (c.slots[i].mode == 1) {
        EXPECT_GE(v, c.slots[i].minV) << i;
        EXPECT_LE(v, c.slots[i].availV) << i;
      } else {
        EXPECT_EQ(c.slots[i].basin.volume, v) << "a fixed record keeps its volume";
      }
      EXPECT_EQ(c.slots[i].mode, r.UseMode());
      Basin t = c.slots[i].basin;
      t.volume = v;
      chosen.push_back(t);
    }
    const TSiloRecord res = c.Get(3);
    const blocks::TBasInfo want = blend_test::HistoryMix(chosen);
    EXPECT_EQ(want.Density, res.Get(SiloValue::Density));
    EXPECT_EQ(want.Humidity, res.Get(SiloValue::Humidity));
    for (size_t j = 0; j < blocks::kOxideCount; ++j)
      EXPECT_EQ(want.Oxide[j], res.Get(SiloValue(size_t(SiloValue::Ca) + j)));
    const float kh = res.Get(SiloValue::Kh);
    EXPECT_EQ(want.Modul[0], kh);
    EXPECT_NEAR(0.95f, kh, 0.05f);
    EXPECT_GE(res.Get(SiloValue::MinCriterion), 0);
    EXPECT_LE(res.Get(SiloValue::MinCriterion), 3);  // each held deviation adds at most 1
  }
}

// The whole buffer must match byte for byte, so the optimizer gives the same answer for the same
// input.
TEST(PlantBlendOptimal, SameInputSameOutput) {
  const auto card = blend_test::Card(0.95f, 1.4f, 2.4f, 0.05f, 0.2f, 0.2f);
  Call a, b;
  a.slots = b.slots = ThreeSlots();
  a.Run(card.data());
  b.Run(card.data());
  EXPECT_EQ(a.buf, b.buf);
}

TEST(PlantBlendOptimal, CodesForHeldBrokenAndEmptyBlends) {
  const auto& bs = Basins();
  const auto reachable = blend_test::Card(0.95f, 1.4f, 2.4f, 0.05f, 0.2f, 0.2f);
  // KH 2 lies beyond every mix of these slurries.
  const auto unreachable = blend_test::Card(2.0f, 1.4f, 2.4f, 0.05f, 0.2f, 0.2f);
  // Ca at most 30 %: no slurry here has so little.
  auto tight = reachable;
  // Card index 7 is the first upper bound, which is the one for Ca.
  tight[7] = 30;
  // The shares: the first basin must make 90-100 % of the blend, which the fixed receiver forbids.
  std::vector<Slot> shares = ThreeSlots();
  // The most slot 0 can make is 120 of 120 + 5 + 60 = 185, about 65 %, so 90 % can't be reached.
  shares[0].minX = 0.9f;

  struct Case {
    const char* name;
    std::vector<Slot> slots;
    const float* card;
    uint8_t code;
  };
  const std::vector<Case> cases = {
      {"reachable", ThreeSlots(), reachable.data(), 0},
      {"no card", ThreeSlots(), nullptr, 0},
      {"modulus out of reach", ThreeSlots(), unreachable.data(), 4},
      {"oxide bound", ThreeSlots(), tight.data(), 4},
      {"share bound", shares, reachable.data(), 4},
      {"nothing to take", {{bs[0], 1, 10, 5, 0, 1}, {bs[1], 2, 0, 0, 0, 1}}, reachable.data(), 1},
      {"no records", {}, reachable.data(), 1},
  };
  // Each case is taken by copy, so the volume set to zero below leaves the table unchanged. In
  // that case slot 0's minimum of 10 is above its available 5, and slot 1 brings no volume, so
  // there is nothing to take and the code is 1.
  for (Case cs : cases) {
    if (std::string(cs.name) == "nothing to take") cs.slots[1].basin.volume = 0;
    Call c;
    c.slots = cs.slots;
    c.Run(cs.card);
    EXPECT_EQ(cs.code, c.code) << cs.name;
    // A blend that can't meet the card or the shares still writes a result record, and its
    // criterion is above 1.
    if (cs.code == 4) {
      EXPECT_GT(c.Get(cs.slots.size()).Get(SiloValue::MinCriterion), 1) << cs.name;
    }
  }
}

// The fourth slot's minimum of 30 is above its available 20, so it gets volume 0 and the blend
// still succeeds. Slot 0's share must then land between 0.2 and 0.6 of the total at index 4.
TEST(PlantBlendOptimal, AnEmptyRangeTakesNothingAndSharesHoldWhenReachable) {
  const auto card = blend_test::Card(0.95f, 1.4f, 2.4f, 0.05f, 0.2f, 0.2f);
  Call c;
  c.slots = ThreeSlots();
  c.slots.push_back({Basins()[3], 1, 30, 20, 0, 1});  // minimum above the available volume
  c.slots[2].minX = 0;
  c.slots[0].minX = 0.2f;
  c.slots[0].maxX = 0.6f;
  c.Run(card.data());
  EXPECT_EQ(0, c.code);
  EXPECT_EQ(0, c.Get(3).Get(SiloValue::Volume));
  const float total = c.Get(4).Get(SiloValue::Volume);
  const float share = c.Get(0).Get(SiloValue::Volume) / total;
  EXPECT_GE(share, 0.2f - 1e-5f);
  EXPECT_LE(share, 0.6f + 1e-5f);
}

// Here the optimizer runs through the mixing library's runs and arrays. Every volume entry starts
// at 99, so the checks show that each row gets written: chosen volumes for rows 0 and 1, the fixed
// 60 for row 2, and 0 from row 3 on. The result run 10 gets their sum as its volume.
TEST(PlantBlendOptimal, MixingWritesTheVolumeArrayAndTheResultRun) {
  const auto card = blend_test::Card(0.95f, 1.4f, 2.4f, 0.05f, 0.2f, 0.2f);
  float runs[blocks::kMixingPools][blocks::kSiloRunSingles] = {};
  float* pools[blocks::kMixingPools];
  for (int i = 0; i < blocks::kMixingPools; ++i) pools[i] = runs[i];
  const blocks::MixingTable* lib = blocks::BuiltinMixing();
  ASSERT_EQ(1, lib->PutPoolsPtr(pools));
  uint8_t* modes = lib->GetBlendCompUseMode();
  float* vols = lib->GetBlendV();
  for (int i = 0; i < blocks::kMixingRows; ++i) modes[i] = 0, vols[i] = 99;
  const std::vector<Slot> s = ThreeSlots();
  for (size_t i = 0; i < s.size(); ++i) {
    TSiloRecord r = blend_test::Record(s[i].basin, 0);
    r.Set(SiloValue::MinVolume, s[i].minV);
    r.Set(SiloValue::AvailableVolume, s[i].availV);
    r.Set(SiloValue::MinX, 55);  // a basin's run holds other values there: no share bound
    r.StoreRun(runs[i]);
    modes[i] = s[i].mode;
  }
  // The library keeps this pointer into a local array, so it is cleared at the end before the
  // array goes away.
  lib->PutTCardPtr(card.data());
  ASSERT_EQ(0, lib->MixOptBlend(10));
  EXPECT_GE(vols[0], 10);
  EXPECT_LE(vols[0], 120);
  EXPECT_GE(vols[1], 5);
  EXPECT_LE(vols[1], 80);
  EXPECT_EQ(60, vols[2]);
  for (int i = 3; i < blocks::kMixingRows; ++i) EXPECT_EQ(0, vols[i]) << i;
  EXPECT_FLOAT_EQ(vols[0] + vols[1] + vols[2], runs[10][size_t(SiloValue::Volume)]);
  EXPECT_NEAR(0.95f, runs[10][size_t(SiloValue::Kh)], 0.05f);
  EXPECT_EQ(120, runs[0][size_t(SiloValue::Volume)]);  // a basin's own stock stays
  lib->PutTCardPtr(nullptr);
}

}  // namespace
