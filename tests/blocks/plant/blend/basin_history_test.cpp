// Basin histories and the mix rule.
#include <gtest/gtest.h>

#include "blocks/plant/blend/basin_history.h"
#include "vante/exceptions.h"

namespace {

using blocks::TBasInfo;
using blocks::TBasInfos;

// Gives distinct non-null pointers that are only compared as keys and never dereferenced.
kolt::TFB* FakeBasin(int i) { return reinterpret_cast<kolt::TFB*>(uintptr_t(0x1000 * i)); }

TBasInfo& AddEntry(TBasInfos& h, float start, float end, float dens, float hum, blocks::Oxides ox) {
  TBasInfo& e = h.Add();
  e.StartVolume = start;
  e.EndVolume = end;
  e.Density = dens;
  e.Humidity = hum;
  e.Oxide = ox;
  return e;
}

// Seeds a known mix so a test can tell whether ComputeMix overwrote it.
void SetMix(TBasInfos& h) {
  h.Mix().Humidity = 33;
  h.Mix().Density = 1.5f;
  h.Mix().Oxide = {1, 2, 3, 4, 5, 6, 7};
  h.Mix().Modul = {8, 9, 10};
}

void ExpectMixUnchanged(TBasInfos& h) {
  EXPECT_EQ(33, h.Mix().Humidity);
  EXPECT_EQ(1.5f, h.Mix().Density);
  EXPECT_EQ(3, h.Mix().Oxide[2]);
  EXPECT_EQ(10, h.Mix().Modul[2]);
}

TEST(PlantBlendHistory, NothingMovedKeepsTheMix) {
  TBasInfos empty;
  SetMix(empty);
  empty.ComputeMix();
  ExpectMixUnchanged(empty);

  // An entry whose start and end volumes are equal moves nothing, so the mix stays as seeded, just
  // as with an empty list.
  TBasInfos still;
  SetMix(still);
  AddEntry(still, 50, 50, 1.6f, 35, {40, 12, 3, 1, 0.5f, 0.2f, 2});
  still.ComputeMix();
  ExpectMixUnchanged(still);
}

TEST(PlantBlendHistory, EqualDryMassesAverageTheOxidesAndModuliFollowTheAverage) {
  TBasInfos h;
  // Both move 10 m3 at 1.5 t/m3 with 40 % water: 15 t wet, 9 t dry each.
  AddEntry(h, 30, 20, 1.5f, 40, {40, 12, 3, 1, 0.4f, 0.2f, 2}).Modul = {99, 99, 99};
  AddEntry(h, 10, 0, 1.5f, 40, {44, 14, 5, 3, 0.6f, 0.4f, 4}).Modul = {99, 99, 99};
  h.ComputeMix();
  const TBasInfo& m = h.Mix();
  EXPECT_FLOAT_EQ(40, m.Humidity);
  EXPECT_FLOAT_EQ(1.5f, m.Density);
  const float want[7] = {42, 13, 4, 2, 0.5f, 0.3f, 3};
  for (int j = 0; j < 7; ++j) EXPECT_FLOAT_EQ(want[j], m.Oxide[size_t(j)]) << j;
  // The moduli are recomputed from the averaged oxides; the entries' own 99s play no part. For
  // example, (42 − 1.65·4 − 0.35·3)/(2.8·13).
  EXPECT_FLOAT_EQ((42 - 1.65f * 4 - 0.35f * 3) / (2.8f * 13), m.Modul[0]);
  EXPECT_FLOAT_EQ(4.0f / 3, m.Modul[1]);
  EXPECT_FLOAT_EQ(13.0f / 7, m.Modul[2]);
  EXPECT_FLOAT_EQ(15, h.Items(0).WetMass);
  EXPECT_FLOAT_EQ(9, h.Items(1).DryMass);
}

// The first entry gives 10 t dry with oxide 10, and the second gives 5 t dry with oxide 40: (100 +
// 200)/15 = 20. Both wet masses are 10 t, with 0 t and 5 t of water, so the humidity is 5/20 = 25
// %.
TEST(PlantBlendHistory, DryMassesWeighTheOxides) {
  TBasInfos h;
  AddEntry(h, 10, 0, 1, 0, {10, 1, 1, 1, 1, 1, 1});   // 10 t dry
  AddEntry(h, 10, 0, 1, 50, {40, 1, 1, 1, 1, 1, 1});  // 5 t dry
  h.ComputeMix();
  EXPECT_FLOAT_EQ(20, h.Mix().Oxide[0]);
  EXPECT_FLOAT_EQ(25, h.Mix().Humidity);
  EXPECT_FLOAT_EQ(1, h.Mix().Density);
}

// With no dry mass, the oxides and moduli keep the seeded mix, and only the humidity and density
// are taken.
TEST(PlantBlendHistory, AllWaterGivesMoistureAndDensityOnly) {
  TBasInfos h;
  SetMix(h);
  AddEntry(h, 10, 0, 1.2f, 100, {40, 12, 3, 1, 0.4f, 0.2f, 2});
  AddEntry(h, 5, 0, 1.2f, 100, {41, 12, 3, 1, 0.4f, 0.2f, 2});
  h.ComputeMix();
  EXPECT_FLOAT_EQ(100, h.Mix().Humidity);
  EXPECT_FLOAT_EQ(1.2f, h.Mix().Density);
  EXPECT_EQ(3, h.Mix().Oxide[2]);
  EXPECT_EQ(10, h.Mix().Modul[2]);
}

// Divisors as small as 0.0001 count as vanishing, as exact zeros do, and give 0. N's divisor of
// 3.0001 is not small, so N is computed.
TEST(PlantBlendHistory, ModuliWithVanishingDivisors) {
  struct Case {
    blocks::Oxides ox;
    blocks::Moduli want;
  };
  const Case cases[] = {
      {{40, 0, 3, 1, 0, 0, 2}, {0, 1.5f, 0}},            // Si 0: KH 0, N 0
      {{40, 12, 0, 1, 0, 0, 0}, {40.0f / 33.6f, 0, 0}},  // Al + Fe 0: P 0, N 0
      {{40, 0.0001f, 3, 1, 0, 0, 0.0001f}, {0, 0, 0.0001f / 3.0001f}},
  };
  for (const Case& c : cases) {
    const blocks::Moduli m = blocks::OxideModuli(c.ox);
    for (int k = 0; k < 3; ++k) EXPECT_FLOAT_EQ(c.want[size_t(k)], m[size_t(k)]) << k;
  }
}

// Setting the mark twice lists the entry once. Clearing one mark keeps the order of the rest, and
// Clear empties both the entries and the advance list.
TEST(PlantBlendHistory, AdvanceListFollowsTheMarkOnce) {
  TBasInfos h;
  TBasInfo& a = h.Add();
  TBasInfo& b = h.Add();
  a.Basin = FakeBasin(1);
  b.Basin = FakeBasin(2);
  a.SetAdvance(true);
  a.SetAdvance(true);
  b.SetAdvance(true);
  ASSERT_EQ(2, h.AdvanceCount());
  EXPECT_EQ(&a, &h.AdvanceItems(0));
  a.SetAdvance(false);
  ASSERT_EQ(1, h.AdvanceCount());
  EXPECT_EQ(&b, &h.AdvanceItems(0));
  EXPECT_EQ(1, h.IndexOfBasin(FakeBasin(2)));
  EXPECT_EQ(-1, h.IndexOfBasin(FakeBasin(3)));
  EXPECT_EQ(&a, h.FindByBasin(FakeBasin(1)));
  b.SetPrepared(true);
  EXPECT_EQ(1, h.PreparedCount());
  h.Clear();
  EXPECT_EQ(0, h.Count());
  EXPECT_EQ(0, h.AdvanceCount());

  // An entry whose owner does not hold it is a broken invariant.
  TBasInfo stray;
  // The owner does not hold this entry, so setting the mark asserts and the flag stays false.
  stray.Owner = &h;
  EXPECT_THROW(stray.SetAdvance(true), vante::EAssertionFailed);
  EXPECT_FALSE(stray.Advance());
}

}  // namespace
