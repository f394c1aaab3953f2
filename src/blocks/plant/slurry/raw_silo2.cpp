/*
 * Holds one slurry basin's geometry and levels as numbered fields. On each scan it converts
 * between emptiness and volume in the direction Mode selects, then sets the warning and alarm
 * flags from the emptiness. Initialize runs the geometry's Prepare once and keeps the two derived
 * values it yields. Shape hands those values back, with the raw dimensions, to every later
 * conversion, so conversions depend on Initialize having run after the dimensions were set.
 */
#include "blocks/plant/slurry/raw_silo2.h"

#include "kolt/block/fbtypes.h"
#include "kolt/project/qvproject.h"

namespace blocks {

using namespace kolt;

namespace {

// Entry k describes field k + 2, so the table starts at the identifier, field 2, and ends at field
// 14.
TFieldInfoFull gRawSilo2Fields[] = {
    {"ID", "Идентификатор бассейна", 2, 14, dtWord},
    {"DCell", "Диаметр цилиндрической  части", 3, 1, dtReal},
    {"DCon", "Диаметр основания конической части(м)", 4, 1, dtReal},
    {"HBas", "Полная высота бассейна", 5, 1, dtReal},
    {"TowerDiam", "Диаметр башни в центре бассейна(м)", 6, 1, dtReal},
    {"LTube", "Уровень начала цилиндрической части силоса", 7, 1, dtReal},
    {"HWarn", "Уровень предупредительной границы", 8, 5, dtReal},
    {"HAlarm", "Уровень аварийной границы", 9, 5, dtReal},
    {"LCur", "Текущее верифицированное значение пустоты", 10, 10, dtReal},
    {"Vnet", "Объем шлама в бассейне, куб.м.", 11, 10, dtReal},
    {"Mode", "Режим использования", 12, 10, dtByte},
    {"Fill", "Заполнен до предупредительной границы", 13, 18, dtBoolean},
    {"OverFill", "Заполнен до аварийной границы", 14, 18, dtBoolean},
};

}  // namespace

TRawSilo2::TRawSilo2(uint8_t agr, uint16_t pos) : TFBCmd(agr, pos) {
  BaseType = kRawSilo2Base;
  SubType = kRawSilo2Sub;
  NFields = 14;
}

void* TRawSilo2::FieldByIndex(int i) {
  switch (i) {
    case 2: return &GlobalId;
    case 3: return &DCell;
    case 4: return &DCon;
    case 5: return &HBas;
    case 6: return &TowerDiam;
    case 7: return &LTube;
    case 8: return &HWarn;
    case 9: return &HAlarm;
    case 10: return &LCur;
    case 11: return &Vnet;
    case 12: return &Mode;
    case 13: return &Fill;
    case 14: return &OverFill;
    default: return TFBCmd::FieldByIndex(i);
  }
}

TFieldInfoFull* TRawSilo2::FieldInfoByIndex(int i) {
  if (i >= 2 && i <= 14) return &gRawSilo2Fields[i - 2];
  return TFBCmd::FieldInfoByIndex(i);
}

TBasinGeometry TRawSilo2::Shape() const {
  TBasinGeometry g;
  g.D = DCell;
  g.DCon = DCon;
  g.Hbas = HBas;
  g.Ltube = LTube;
  g.TowerDiam = TowerDiam;
  g.Hc = hc_;
  g.Vcon = vcon_;
  return g;
}

// Only hc_ and vcon_ are kept from the prepared copy; until this runs they stay 0 and Shape passes
// those zeros on.
void TRawSilo2::Initialize() {
  TBasinGeometry g = Shape();
  g.Prepare();
  hc_ = g.Hc;
  vcon_ = g.Vcon;
}

float TRawSilo2::VolumeAt(float l) const { return Shape().VolumeAt(l); }
float TRawSilo2::EmptinessAt(float v) const { return Shape().EmptinessAt(v); }

void TRawSilo2::Serve() {
  switch (Mode) {
    case 1: break;
    case 3: Vnet = VolumeAt(LCur); break;
    case 5: LCur = EmptinessAt(Vnet); break;
    // Any mode other than 1, 3 or 5 is reset to 1, so an unknown value stops conversion instead of
    // persisting.
    default: Mode = 1; break;
  }
  // LCur is emptiness, so a smaller value means a fuller basin: with HWarn 2, HAlarm 1 and LCur
  // 1.5, Fill is set and OverFill is not.
  Fill = LCur < HWarn;
  OverFill = LCur < HAlarm;
}

void TRawSilo2::CheckSettings(std::string& text) {
  text.clear();
  // Only the first failing rule is reported; HWarn below HAlarm is refused because the alarm flag
  // needs the smaller emptiness.
  const char* fault = HBas == 0        ? "Значение Hbas должно быть > 0"
                      : HWarn < HAlarm ? "Значение HWarn < HAlarm"
                                       : nullptr;
  if (!fault) return;
  // The project, when there is one, supplies the block's full name; otherwise the block's own Name
  // is used.
  TProject* prj = CurrentProject();
  text = "В ФБ " + (prj ? prj->GetFullFBName(this, false) : Name) + " " + fault;
}

}  // namespace blocks
