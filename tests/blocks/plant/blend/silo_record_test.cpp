// The 85-byte basin record: where each value lies, little-endian, and the lookup by name.
#include <gtest/gtest.h>

#include <cstring>

#include "blocks/plant/blend/silo_record.h"

namespace {

using blocks::SiloValue;
using blocks::TSiloRecord;

// Each value set alone to 1.5 lands as four little-endian bytes at offset 1 + 4 * index, so Kh at
// index 15 lies at 61, and all other bytes stay zero. Byte 0 holds the use mode.
TEST(PlantBlendRecord, EachValueAtItsOffsetLittleEndian) {
  struct Case {
    SiloValue v;
    size_t offset;
  };
  const Case cases[] = {
      {SiloValue::Volume, 1},
      {SiloValue::MinVolume, 5},
      {SiloValue::AvailableVolume, 9},
      {SiloValue::RESERV, 13},
      {SiloValue::Density, 17},
      {SiloValue::Humidity, 21},
      {SiloValue::WetMass, 25},
      {SiloValue::DryMass, 29},
      {SiloValue::Ca, 33},
      {SiloValue::Si, 37},
      {SiloValue::Al, 41},
      {SiloValue::Mg, 45},
      {SiloValue::K, 49},
      {SiloValue::S, 53},
      {SiloValue::Fe, 57},
      {SiloValue::Kh, 61},
      {SiloValue::P, 65},
      {SiloValue::N, 69},
      {SiloValue::MinCriterion, 73},
      {SiloValue::MinX, 77},
      {SiloValue::MaxX, 81},
  };
  static_assert(blocks::kSiloRecordSize == 85);
  for (const Case& c : cases) {
    TSiloRecord r;
    r.Set(c.v, 1.5f);  // 0x3FC00000
    const uint8_t want[4] = {0x00, 0x00, 0xC0, 0x3F};
    EXPECT_EQ(0, std::memcmp(r.bytes.data() + c.offset, want, 4)) << blocks::SiloValueName(c.v);
    for (size_t i = 0; i < r.bytes.size(); ++i) {
      if (i < c.offset || i >= c.offset + 4) {
        EXPECT_EQ(0, r.bytes[i]) << blocks::SiloValueName(c.v) << " at " << i;
      }
    }
    EXPECT_EQ(1.5f, r.Get(c.v));
  }
  TSiloRecord r;
  r.SetUseMode(3);
  EXPECT_EQ(3, r.bytes[0]);
}

// LoadRun fills the singles from byte 1 on and leaves the use mode byte alone. MaxX is the last of
// them, so it reads run[20] = 20.25. StoreRun gives back the same bits.
TEST(PlantBlendRecord, RunRoundTripsWithoutTheUseModeByte) {
  float run[blocks::kSiloRunSingles];
  for (size_t i = 0; i < blocks::kSiloRunSingles; ++i) run[i] = float(i) + 0.25f;
  TSiloRecord r;
  r.SetUseMode(2);
  r.LoadRun(run);
  EXPECT_EQ(2, r.UseMode());
  EXPECT_EQ(20.25f, r.Get(SiloValue::MaxX));
  float back[blocks::kSiloRunSingles] = {};
  r.StoreRun(back);
  EXPECT_EQ(0, std::memcmp(run, back, sizeof run));
}

// The lookup ignores case but otherwise needs the exact name, so a trailing space fails. It
// returns a pointer to the value's bytes in the record. RESERV and UseMode have no name, which
// leaves 20 named values.
TEST(PlantBlendRecord, FieldByNameIgnoresCaseAndHasNoUseModeOrReserve) {
  TSiloRecord r;
  EXPECT_EQ(r.bytes.data() + 1, blocks::SiloInfoFieldByName(r, "volume"));
  EXPECT_EQ(r.bytes.data() + 81, blocks::SiloInfoFieldByName(r, "MAXX"));
  EXPECT_EQ(r.bytes.data() + 61, blocks::SiloInfoFieldByName(r, "kh"));
  EXPECT_EQ(nullptr, blocks::SiloInfoFieldByName(r, "RESERV"));
  EXPECT_EQ(nullptr, blocks::SiloInfoFieldByName(r, "UseMode"));
  EXPECT_EQ(nullptr, blocks::SiloInfoFieldByName(r, "Volume "));
  EXPECT_EQ(20u, blocks::kNamedSiloValues.size());
  for (SiloValue v : blocks::kNamedSiloValues) EXPECT_NE(SiloValue::RESERV, v);
}

}  // namespace
