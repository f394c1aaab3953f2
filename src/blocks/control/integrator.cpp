/*
 * Implements the analogue integrator. While the Boolean New reference holds, each scan makes an
 * entry. The entry takes a value from the AVsrc source, or keeps CurAV, and weights it by the XP
 * reference or by 1. It then updates the weighted average XS with its mass PXS, the integral SXS,
 * the limit alarms and a sliding history. Commands set VisHist, Back and Clr. Serve applies a new
 * entry, then a roll-back of the last one, then a clear. Mode selects how the weight and integral
 * are kept. AVRec lets other blocks copy the average with its limits and texts.
 */
#include "blocks/control/integrator.h"

#include <cmath>
#include <cstring>
#include <string>

#include "blocks/control/ref_guard.h"
#include "kolt/block/fbstring.h"
#include "kolt/block/fbtypes.h"
#include "kolt/project/device.h"
#include "vante/exceptions.h"

namespace blocks {

using namespace kolt;

namespace {

constexpr uint8_t akTuning = 5, akSetpoint = 10, akComputed = 12, akStatus = 14, akStatusSU = 15,
                  akAlarm = 17, akTep = 19;
constexpr uint8_t rkAnyBlock = 1, rkBoolean = 6, rkNumber = 13;
constexpr uint8_t rqOptionalRO = 0, rqOptionalRW = 6;
constexpr float kTiny = 1e-4f;
constexpr uint16_t kRollBackBit = 2;  // command 2
// The subtypes whose value record is copied whole, and the setpoint generator's, copied by its value.
constexpr uint16_t kSetpointGeneratorSub = 4, kSetpointGeneratorValueField = 3;

// Built on first use by Tables(). Fields from 19 come in pairs, EdVal k at 2k+17 and IsOk k at
// 2k+18, so k = 1 gives fields 19 and 20.
struct IntegrTables {
  TFieldInfoFull fields[59];
  IntegrTables() {
    fields[2] = {"XS", "Усредненное значение XT", 2, akStatus, dtReal};
    fields[3] = {"SXS", "Интеграл (Сумма) AV", 3, akStatus, dtReal};
    fields[4] = {"PXS", "Обобщенная масса, к которой относится XS", 4, akStatus, dtReal};
    fields[5] = {"XAL", "Выход за нижнюю границу", 5, akAlarm, dtBoolean};
    fields[6] = {"XAH", "Выход за верхнюю границу", 6, akAlarm, dtBoolean};
    fields[7] = {"CfX", "Коэффициент фильтрации показаний XT", 7, akSetpoint, dtReal};
    fields[8] = {"XBL", "Значение НГ XS", 8, akTuning, dtReal};
    fields[9] = {"XBH", "Значение ВГ XS", 9, akTuning, dtReal};
    fields[10] = {"mFltr", "Использование в режиме фильтрации", 10, akTuning, dtBoolean};
    fields[11] = {"VisHist", "Показывать историю", 11, akSetpoint, dtBoolean};
    fields[12] = {"nAVS", "Длина истории", 12, akTuning, dtWord};
    fields[13] = {"Mode", "Режим использования", 13, akTuning, dtByte};
    fields[14] = {"Back", "Откат", 14, akComputed, dtBoolean};
    fields[15] = {"Clr", "Очистка", 15, akComputed, dtBoolean};
    fields[16] = {"InitMask", "Начальная маска меню", 16, akTuning, dtWord};
    fields[17] = {"AutoReset", "Автоматический сброс условия новых данных", 17, akTuning, dtBoolean};
    fields[18] = {"CurAV", "Последнее введенное данное", 18, akTep, dtReal};
    for (int k = 1; k <= TAIntegr::kHistory; ++k) {
      fields[2 * k + 17] = {"EdVal" + std::to_string(k), "", uint8_t(2 * k + 17), akStatusSU, dtReal};
      fields[2 * k + 18] = {"IsOk" + std::to_string(k), "", uint8_t(2 * k + 18), akStatusSU, dtBoolean};
    }
  }
};
IntegrTables& Tables() {
  static IntegrTables t;
  return t;
}

TRefInfo gIntegrRefs[4] = {
    {},
    {rkNumber, "XP", "Масса (вес), к которой относится следующее значение", 0, 0, rqOptionalRO, nullptr},
    {rkBoolean, "New", "Условие ввода новых данных", 0, 0, rqOptionalRW, nullptr},
    {rkAnyBlock, "AVsrc", "Ссылка на источник данных", catAnalog, 0, rqOptionalRO, nullptr},
};

// Converts a referenced number of any supported integer or real type to float; any other type
// reads as 0.
float ReadNumber(const void* p, uint8_t type) {
  switch (type) {
    case dtByte: return float(*static_cast<const uint8_t*>(p));
    case dtWord: return float(*static_cast<const uint16_t*>(p));
    case dtSmallint: return float(*static_cast<const int16_t*>(p));
    case dtInteger: return float(*static_cast<const int32_t*>(p));
    case dtReal: return *static_cast<const float*>(p);
    default: return 0;
  }
}

}  // namespace

TAIntegr::TAIntegr(uint8_t agr, uint16_t pos) : TFBCmd(agr, pos) {
  BaseType = catAnalog;
  SubType = kAIntegrSub;
  NFields = 58;
  Flags |= fbOnlySU;
}

TAIntegr::~TAIntegr() {
  StrClear(EU);
  StrClear(FltFmt);
}

void* TAIntegr::FieldByIndex(int i) {
  switch (i) {
    case 2: return &XS;
    case 3: return &SXS;
    case 4: return &PXS;
    case 5: return &XAL;
    case 6: return &XAH;
    case 7: return &CfX;
    case 8: return &XBL;
    case 9: return &XBH;
    case 10: return &mFltr;
    case 11: return &VisHist;
    case 12: return &nAVS;
    case 13: return &Mode;
    case 14: return &Back;
    case 15: return &Clr;
    case 16: return &InitMask;
    case 17: return &AutoReset;
    case 18: return &CurAV;
    default:
      // Odd fields 19..57 map to EdVal and even fields 20..58 to IsOk; e.g. 21 gives EdVal[1] and
      // 22 gives IsOk[1].
      if (i >= 19 && i <= 58) return i % 2 ? static_cast<void*>(&EdVal[(i - 19) / 2]) : &IsOk[(i - 20) / 2];
      return TFBCmd::FieldByIndex(i);
  }
}

TFieldInfoFull* TAIntegr::FieldInfoByIndex(int i) {
  if (i >= 2 && i <= 58) return &Tables().fields[i];
  return TFBCmd::FieldInfoByIndex(i);
}

TRefInfo* TAIntegr::RefInfoByIndex(int r) { return r >= 1 && r <= 3 ? &gIntegrRefs[r] : nullptr; }

// Fields 2 and 18, XS and CurAV, get kind code 2; the rest keep the base code.
uint8_t TAIntegr::FieldKindCode(int i) { return i == 2 || i == 18 ? 2 : TFBCmd::FieldKindCode(i); }

void TAIntegr::CommandNames(int, std::string& text) { text = "Показать/скрыть историю;Откат;Очистить"; }

// Copies the average, not the last entry, together with the limits and texts; NewEntry reads this
// record when another integrator is its source.
TAVRec TAIntegr::AVRec() {
  TAVRec r;
  r.XT = XS;
  r.XBL = XBL;
  r.XBH = XBH;
  r.EU = FbString(StrView(EU));
  r.FltFmt = FbString(StrView(FltFmt));
  return r;
}

void TAIntegr::InitRefsPtr(TDevice* dev) {
  ZUL_ASSERT(dev != nullptr);
  dev_ = dev;
  XPType = RefFieldType(dev, Ref(1));
  XP = TypedRefFieldAddr(this, dev, Ref(1), {dtByte, dtWord, dtSmallint, dtInteger, dtReal});
  // XPType is zeroed whenever XP is null, keeping the pointer and its type consistent.
  if (!XP) XPType = 0;
  // New may stay null; Serve then does nothing past the menu mask.
  New = static_cast<uint8_t*>(TypedRefFieldAddr(this, dev, Ref(2), {dtBoolean}));
}

void TAIntegr::UnpackCommand(int) {
  switch (Command) {
    case 1: VisHist = !VisHist; break;
    case 2: Back = 1; break;
    case 3: Clr = 1; break;
    default: break;
  }
  // Commands are one-shot: the flags they set are consumed by Serve, RollBack and Clear.
  Command = 0;
}

void TAIntegr::Serve() {
  if (!Ready) {
    // Until the first scan, every history slot counts as within limits.
    for (uint8_t& ok : IsOk) ok = 1;
    Ready = 1;
  }
  MenuMask = InitMask;
  // Roll-back is hidden from the menu when there is no last weight, or only one weight is left,
  // which is the same case RollBack refuses.
  if (std::fabs(W) < kTiny || std::fabs(PXS - W) < kTiny) MenuMask &= uint16_t(~kRollBackBit);
  if (!New) return;
  // An entry, a roll-back and a clear may all happen in one scan, in that order, when their flags
  // are set.
  if (*New) NewEntry();
  if (Back) RollBack();
  if (Clr) Clear();
}

void TAIntegr::NewEntry() {
  // Every check comes before the first write: a refused entry leaves the block as it was.
  if (Mode > 4) vante::AssertFailed(("TAIntegr: режим " + std::to_string(Mode)).c_str(), __FILE__, __LINE__);
  TFB* src = dev_ ? dev_->GetFBByRef(Ref(3)) : nullptr;
  // Only a block reference with no field, to an analogue block, serves as a source; otherwise
  // CurAV keeps its value.
  if (src && (RefField(Ref(3)) != 0 || src->BaseType != catAnalog)) src = nullptr;
  TAVRec rec;
  bool haveRec = false, haveValue = false;
  float value = 0;
  if (src) {
    switch (src->SubType) {
      case kIAPointSub:
      case kAIntegrSub:
      case 9: {  // the composite analogue point
        auto* owner = dynamic_cast<TAnalogValueOwner*>(src);
        if (!owner) vante::AssertFailed("TAIntegr: источник без записи значения", __FILE__, __LINE__);
        rec = owner->AVRec();
        haveRec = true;
        break;
      }
      case kSetpointGeneratorSub: {
        const TFieldInfoFull* d = src->FieldInfoByIndex(kSetpointGeneratorValueField);
        const void* p = src->FieldByIndex(kSetpointGeneratorValueField);
        // The generator's value must be one of the numeric types ReadNumber knows.
        if (!d || !p || d->DataType < dtByte || d->DataType > dtReal)
          vante::AssertFailed("TAIntegr: у задатчика нет значения", __FILE__, __LINE__);
        value = ReadNumber(p, d->DataType);
        haveValue = true;
        break;
      }
      default:
        vante::AssertFailed(("TAIntegr: источник подтипа " + std::to_string(src->SubType)).c_str(), __FILE__,
                            __LINE__);
    }
  }

  // With AutoReset the trigger is consumed, so one setting of New gives one entry.
  if (AutoReset) *New = 0;
  // In mode 2 the previous CurAV seeds Filtered before CurAV is replaced, so the filter below
  // averages the previous and the new value.
  if (Mode == 2) Filtered = CurAV;
  if (haveRec) {
    // The source's value and limits; the average, the integral and the mass stay the integrator's own.
    CurAV = rec.XT;
    XBL = rec.XBL;
    XBH = rec.XBH;
    StrAssign(EU, rec.EU.Handle());
    StrAssign(FltFmt, rec.FltFmt.Handle());
  } else if (haveValue) {
    CurAV = value;
  }

  // Without XP in mode 1, PXS goes from 1 to 2 and W is 1, so each entry makes XS equal to (CurAV
  // + XS) / 2.
  if (!XP) PXS = 1;
  // Mode 0 keeps no memory: with W and PXS both 1, XS becomes CurAV.
  if (Mode == 0) {
    W = 1;
    PXS = 1;
  } else {
    // Mode 3 weights each entry by 1. Otherwise, with XP 3 and PXS 2 for example, W becomes 3, PXS
    // becomes 5 and CfX becomes 0.6.
    W = Mode == 3 || !XP ? 1.0f : ReadNumber(XP, XPType);
    PXS += W;
    CfX = W / PXS;
  }
  Filtered = Mode == 2 ? (Filtered == 0 ? CurAV : (Filtered + CurAV) / 2) : CurAV;
  // Weighted mean: e.g. XS 10, PXS 5, W 3 and CurAV 20 give (60 + 2 * 10) / 5 = 16.
  XS = (CurAV * W + (PXS - W) * XS) / PXS;

  // The oldest value drops out at index 0 and the newest lands at index n - 1.
  const int n = HistoryLength();
  if (n > 0) {
    std::memmove(&EdVal[0], &EdVal[1], sizeof(float) * size_t(n - 1));
    std::memmove(&IsOk[0], &IsOk[1], size_t(n - 1));
    EdVal[n - 1] = CurAV;
    // A history slot is OK when its value lies within XBL..XBH, inclusive.
    IsOk[n - 1] = XBL <= CurAV && CurAV <= XBH;
  }
  if (Mode == 4) {
    // Mode 4 keeps the weighted mean in SXS so that a roll-back can restore it, and shows the
    // plain history average in XS.
    SXS = XS;
    // With no history there is nothing to average: the weighted mean stands.
    if (n > 0) {
      float sum = 0;
      for (int k = 0; k < n; ++k) sum += EdVal[k];
      XS = sum / float(n);
    }
  } else if (Mode == 2 || Mode == 3) {
    // Modes 2 and 3 keep the integral as mean times mass.
    SXS = XS * PXS;
  }
  // Limits are checked on the latest entry, not on the average.
  XAL = CurAV < XBL;
  XAH = CurAV > XBH;
}

void TAIntegr::RollBack() {
  Back = 0;
  // Nothing to take back once a single weight is left: the average would divide by zero.
  if (std::fabs(PXS - W) < kTiny) return;
  const int n = HistoryLength();
  // The history shifts back one slot and the newest value is lost; slot 0 keeps its value, so that
  // value then appears twice.
  if (n > 1) {
    std::memmove(&EdVal[1], &EdVal[0], sizeof(float) * size_t(n - 1));
    std::memmove(&IsOk[1], &IsOk[0], size_t(n - 1));
  }
  if (Mode == 4) {
    // Mode 4 restores the weighted mean saved by the last entry and leaves the mass unchanged.
    XS = SXS;
    return;
  }
  // Inverse of the entry formula: e.g. XS 16, PXS 5, W 3 and CurAV 20 give (80 - 60) / 2 = 10.
  XS = (XS * PXS - CurAV * W) / (PXS - W);
  // The mass drops first, so that the integral is that of the entries that remain.
  if (Mode != 0) PXS -= W;
  SXS = XS * PXS;
}

void TAIntegr::Clear() {
  Clr = 0;
  const int n = HistoryLength();
  for (int k = 0; k < n; ++k) {
    EdVal[k] = 0;
    IsOk[k] = 1;
  }
  XS = PXS = SXS = 0;
  // Modes other than 0 restart the mass at the last weight, so RollBack and the menu see a single
  // weight left.
  if (Mode != 0) PXS = W;
}

}  // namespace blocks
