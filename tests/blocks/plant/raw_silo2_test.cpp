#include <gtest/gtest.h>

#include <cmath>
#include <string>

#include "blocks/plant/plant_fixture.h"
#include "blocks/plant/slurry/basin_geometry.h"
#include "blocks/plant/slurry/raw_silo2.h"

namespace blocks_test {
namespace {

using blocks::TBasinGeometry;
using blocks::TRawSilo2;

constexpr double kPi = 3.14159265358979323846;

// A basin of 10 m diameter, 12 m high, the cylinder starting 9 m below the top over a 3 m cone to a
// 2 m bottom, with a 1 m tower.
TBasinGeometry Basin(float tower = 1.0f) {
  TBasinGeometry g;
  g.D = 10;
  g.DCon = 2;
  g.Hbas = 12;
  g.Ltube = 9;
  g.TowerDiam = tower;
  g.Prepare();
  return g;
}

TEST(PlantSlurryGeometry, BrimEmptyAndConeVolumes) {
  const TBasinGeometry g = Basin();
  const double cone = kPi / 12 * 3 * (100 + 20 + 4);
  EXPECT_FLOAT_EQ(g.Hc, 3.0f);
  EXPECT_NEAR(g.Vcon, cone, 1e-3);
  // Brim: the whole cylinder less the tower, over the cone.
  EXPECT_NEAR(g.VolumeAt(0), kPi * 100 * 9 / 4 + cone - kPi * 1 * 9 / 4, 1e-2);
  // The surface where the cylinder starts: the cone alone.
  EXPECT_NEAR(g.VolumeAt(9), cone, 1e-3);
  // Half way down the cone: the surface's diameter scales with its height.
  EXPECT_NEAR(g.VolumeAt(10.5f), kPi / 12 * 1.5 * (25 + 10 + 4), 1e-3);
  EXPECT_NEAR(g.VolumeAt(12), 0.0, 1e-4);
  // Without a tower (below 0.0001) nothing is taken away.
  EXPECT_NEAR(Basin(0.00005f).VolumeAt(0), kPi * 100 * 9 / 4 + cone, 1e-2);
}

TEST(PlantSlurryGeometry, EmptinessInvertsVolume) {
  const TBasinGeometry g = Basin();
  for (float l = 0; l <= 12.0f; l += 0.25f) {
    const float v = g.VolumeAt(l);
    EXPECT_NEAR(g.VolumeAt(g.EmptinessAt(v)), v, 1e-3) << l;
    EXPECT_NEAR(g.EmptinessAt(v), l, 1e-3) << l;
  }
  // A negative volume counts as an empty basin.
  EXPECT_NEAR(g.EmptinessAt(-5), g.EmptinessAt(0), 1e-6);
  EXPECT_NEAR(g.EmptinessAt(-5), 12.0f, 1e-3);
  // No cone: below the cylinder's start the volume goes negative.
  TBasinGeometry flat = g;
  flat.Ltube = 12;
  flat.Prepare();
  EXPECT_LT(flat.VolumeAt(12.5f), 0.0f);
}

struct SiloRig {
  SwitchScope sw{2};
  ControlHarness h;
  TRawSilo2* s = nullptr;
  SiloRig() {
    RegisterPlantTestTypes();
    s = h.Add<TRawSilo2>(blocks::kRawSilo2Sub, "RS2", blocks::kRawSilo2Base);
    s->DCell = 10;
    s->DCon = 2;
    s->HBas = 12;
    s->LTube = 9;
    s->TowerDiam = 1;
    s->HWarn = 2;
    s->HAlarm = 1;
    h.Start();
  }
};

TEST(PlantSlurrySimpleBasin, ModesConvertInTheirDirection) {
  SiloRig r;
  const TBasinGeometry g = Basin();
  EXPECT_EQ(r.s->Mode, 1);
  // Mode 1: nothing converted.
  r.s->LCur = 4;
  r.s->Vnet = 7;
  r.h.Scan();
  EXPECT_EQ(r.s->Vnet, 7.0f);
  EXPECT_EQ(r.s->LCur, 4.0f);
  // Mode 3: a written emptiness changes the volume on the next scan.
  r.s->Mode = 3;
  r.h.Scan();
  EXPECT_FLOAT_EQ(r.s->Vnet, g.VolumeAt(4));
  r.s->LCur = 6;
  r.h.Scan();
  EXPECT_FLOAT_EQ(r.s->Vnet, g.VolumeAt(6));
  // Mode 5: a written volume changes the emptiness.
  r.s->Mode = 5;
  r.s->Vnet = 300;
  r.h.Scan();
  EXPECT_FLOAT_EQ(r.s->LCur, g.EmptinessAt(300));
  // Any other mode becomes 1, and that scan converts nothing.
  for (int mode : {2, 4, 0, 200}) {
    r.s->Mode = uint8_t(mode);
    r.s->Vnet = 50;
    const float l = r.s->LCur;
    r.h.Scan();
    EXPECT_EQ(r.s->Mode, 1) << mode;
    EXPECT_EQ(r.s->LCur, l);
    EXPECT_EQ(r.s->Vnet, 50.0f);
  }
}

TEST(PlantSlurrySimpleBasin, LevelAlarms) {
  SiloRig r;
  struct Case {
    float l;
    uint8_t fill, over;
  };
  // Emptinesses: a smaller one is a fuller basin; the border itself raises nothing.
  const Case cases[] = {{3, 0, 0}, {2, 0, 0}, {1.5f, 1, 0}, {1, 1, 0}, {0.5f, 1, 1}};
  for (const Case& c : cases) {
    r.s->LCur = c.l;
    r.h.Scan();
    EXPECT_EQ(r.s->Fill, c.fill) << c.l;
    EXPECT_EQ(r.s->OverFill, c.over) << c.l;
  }
}

TEST(PlantSlurrySimpleBasin, CheckSettingsAndIdentity) {
  SiloRig r;
  const std::string name = r.h.prj.GetFullFBName(r.s, false);
  struct Case {
    float hbas, warn, alarm;
    std::string text;
  };
  const Case cases[] = {
      {12, 2, 1, ""},
      {12, 2, 2, ""},
      {12, 1, 2, "В ФБ " + name + " Значение HWarn < HAlarm"},
      {0, 1, 2, "В ФБ " + name + " Значение Hbas должно быть > 0"},
  };
  for (const Case& c : cases) {
    r.s->HBas = c.hbas;
    r.s->HWarn = c.warn;
    r.s->HAlarm = c.alarm;
    std::string text = "stale";
    r.s->CheckSettings(text);
    EXPECT_EQ(text, c.text);
  }
  EXPECT_EQ(r.s->FieldByIndex(2), &r.s->GlobalId);
  std::string menu = "x";
  r.s->CommandNames(0, menu);
  EXPECT_EQ(menu, "");
}

}  // namespace
}  // namespace blocks_test
