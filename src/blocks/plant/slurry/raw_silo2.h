// TRawSilo2: a simple slurry basin. It keeps a basin's geometry and converts between emptiness and
// volume in the direction its mode says (3: volume from emptiness, 5: emptiness from volume, 1: none),
// with a warning and an alarm level. Its values are written by the operator or by other blocks.
#pragma once

#include <cstdint>
#include <string>

#include "blocks/plant/slurry/basin_geometry.h"
#include "kolt/block/fb.h"

namespace blocks {

constexpr uint16_t kRawSilo2Base = 17, kRawSilo2Sub = 20;

class TRawSilo2 : public kolt::TFBCmd {
public:
  TRawSilo2(uint8_t agr, uint16_t pos);

  float DCell = 0;       // 3
  float DCon = 0;        // 4
  float HBas = 0;        // 5
  float TowerDiam = 0;   // 6
  float LTube = 0;       // 7
  float HWarn = 0;       // 8
  float HAlarm = 0;      // 9
  float LCur = 0;        // 10: emptiness
  float Vnet = 0;        // 11
  uint8_t Mode = 1;      // 12
  uint8_t Fill = 0;      // 13
  uint8_t OverFill = 0;  // 14

  virtual float VolumeAt(float l) const;
  virtual float EmptinessAt(float v) const;

  void* FieldByIndex(int i) override;
  kolt::TFieldInfoFull* FieldInfoByIndex(int i) override;
  void InitRefsPtr(kolt::TDevice*) override {}
  void UnpackCommand(int) override {}
  void Initialize() override;
  void Serve() override;
  void CheckSettings(std::string& text) override;
  void CommandNames(int, std::string& text) override { text.clear(); }

private:
  TBasinGeometry Shape() const;
  float hc_ = 0, vcon_ = 0;
};

}  // namespace blocks
