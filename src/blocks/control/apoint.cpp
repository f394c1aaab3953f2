/*
 * Turns an analogue input code into physical values, borders and alarms. The base point holds the
 * physical range, borders and alarm flags, checks them, and reads the code from reference 1 at the
 * width of the field it names. The lower-level point keeps each physical setting paired with a
 * code copy, and SetFieldValue recomputes one side from the other. Each Serve reads or simulates
 * the code and averages it over a transfer window (ACPf) and an averaging window (ACPf2). It then
 * sets alarms from ACPf2 with hysteresis, filters XI from the averages and keeps a time-weighted
 * mean in XTep.
 */
#include "blocks/control/apoint.h"

#include <algorithm>
#include <cmath>
#include <cstring>

#include "blocks/control/checked_math.h"
#include "blocks/control/exec_place.h"
#include "blocks/control/ref_guard.h"
#include "kolt/base/qvbputil.h"
#include "kolt/block/fbtypes.h"
#include "kolt/block/qvaccess.h"
#include "kolt/block/qvfbutil.h"
#include "kolt/io/qvfbios.h"
#include "kolt/project/device.h"
#include "kolt/project/qvproject.h"
#include "vante/codepage.h"
#include "vante/exceptions.h"
#include "vante/floattext.h"

namespace blocks {

using namespace kolt;

namespace {

// Access kind codes of the field tables; IAPointView remaps them for the lower-level point.
constexpr uint8_t akEditor = 1, akTuning = 5, akTuningSU = 6, akDirSU = 8, akSavedDir = 9, akSetpointSU = 11,
                  akStatus = 14, akAlarm = 17, akTep = 19, akAutoTune = 23, akEditorSU = 2;

// IAPointView puts this back after its remapping, so field 1 keeps kind akDirSU.
TFieldInfoFull gCommand{"Command", "Команда", 1, akDirSU, dtInteger};

// Fields 1-21 as TAPoint declares them.
const TFieldInfoFull kAPointFields[22] = {
    {},
    {"Command", "Команда", 1, akDirSU, dtInteger},
    {"XI", "Фильтрованное значение показаний АД (физ. ед.)", 2, akStatus, dtReal},
    {"XT", "Текущее значение показаний АД (физ. ед.)", 3, akStatus, dtReal},
    {"DXT", "Отклонение тек. измерения (XT) от фильтрованного (XI) (физ. ед.)", 4, akStatus, dtReal},
    {"ADMin", "АЦП. Минимум диапазона показаний АД", 5, akEditor, dtWord},
    {"ADMax", "АЦП. Максимум диапазона показаний АД", 6, akEditor, dtWord},
    {"XBmin", "Минимум диапазона показаний АД (физ. ед.)", 7, akEditor, dtReal},
    {"XBmax", "Максимум диапазона показаний АД (физ. ед.)", 8, akEditor, dtReal},
    {"XBLL", "Нижняя критическая граница (физ. ед.)", 9, akTuning, dtReal},
    {"XBL", "Нижняя предупредительная граница (физ. ед.)", 10, akTuning, dtReal},
    {"XBH", "Верхняя предупредительная граница (физ. ед.)", 11, akTuning, dtReal},
    {"XBHH", "Верхняя критическая граница (физ. ед.)", 12, akTuning, dtReal},
    {"XdBH", "Верхняя граница отклонения XT на такте опроса (физ. ед.)", 13, akTuning, dtReal},
    {"EU", "Инженерные единицы измерения", 14, akTuningSU, dtString},
    {"FltFmt", "Формат отображения вещественных величин", 15, akTuningSU, dtString},
    {"XAL", "Выход за нижнюю предупредительную границу", 16, akAlarm, dtBoolean},
    {"XAH", "Выход за верхнюю предупредительную границу", 17, akAlarm, dtBoolean},
    {"XALL", "Выход за нижнюю критическую границу", 18, akAlarm, dtBoolean},
    {"XAHH", "Выход за верхнюю критическую границу", 19, akAlarm, dtBoolean},
    {"XADH", "Слишком быстрое изменение величины", 20, akAlarm, dtBoolean},
    {"XALINT", "Недопустимое напряжение либо ток на УСО", 21, akAlarm, dtBoolean},
};
// A writable copy of kAPointFields that FieldInfoByIndex hands out; the constant table stays the
// source for IAPointView.
TFieldInfoFull gAPointFields[22] = {
    kAPointFields[0],  kAPointFields[1],  kAPointFields[2],  kAPointFields[3],  kAPointFields[4],
    kAPointFields[5],  kAPointFields[6],  kAPointFields[7],  kAPointFields[8],  kAPointFields[9],
    kAPointFields[10], kAPointFields[11], kAPointFields[12], kAPointFields[13], kAPointFields[14],
    kAPointFields[15], kAPointFields[16], kAPointFields[17], kAPointFields[18], kAPointFields[19],
    kAPointFields[20], kAPointFields[21]};

// Entry 0 is empty, so reference r is entry r: 1 is the code input, 2 the Boolean that suppresses
// technological alarms.
TRefInfo gAPointRefs[3] = {
    {},
    {4, "AIACP", "Аналоговый вход", 0, 0, 2, nullptr},
    {6, "IlAlm", "Признак блокировки технологических алармов", 0, 0, 1, nullptr},
};

// The lower-level point's view of fields 1-21: the codes' range is a tuning, the rest but the alarms
// takes the middle-level twin of its kind.
TFieldInfoFull* IAPointView() {
  // Built once on the first call, since a function-local static is initialised once. Fields 5-6
  // become tunings, 2-4 and 7-15 take kAccessKindOnSU of their kind, and 16-21 keep theirs; field
  // 1 is then restored from gCommand.
  static TFieldInfoFull view[22];
  static const bool built = [] {
    for (int i = 1; i <= 21; ++i) {
      view[i] = kAPointFields[i];
      if (i == 5 || i == 6)
        view[i].AccessKind = akTuning;
      else if (i < 16)
        view[i].AccessKind = kAccessKindOnSU[view[i].AccessKind];
    }
    view[1] = gCommand;
    return true;
  }();
  (void)built;
  return view;
}

// Fields 22-47 in order, found at i - 22.
TFieldInfoFull gIAPointFields[26] = {
    {"ACP", "Текущее значение АЦП", 22, akStatus, dtWord},
    {"ACPf", "Среднее значение кода АЦП за время между передачами на СУ", 23, akStatus, dtWord},
    {"dACPf", "Разность последних фильтрованных значений кода АЦП", 24, akStatus, dtSmallint},
    {"ACPf2", "Фильтрованное значение кода АЦП", 25, akStatus, dtWord},
    {"XTep", "ТЭП (физ. ед.)", 26, akTep, dtReal},
    {"wBL", "Предупредительная нижняя граница АЦП", 27, akAutoTune, dtWord},
    {"wBLL", "Аварийная нижняя граница АЦП", 28, akAutoTune, dtWord},
    {"wBH", "Предупредительная верхняя граница АЦП", 29, akAutoTune, dtWord},
    {"wBHH", "Аварийная верхняя граница АЦП", 30, akAutoTune, dtWord},
    {"wDBL", "Зона нечувствительности изменения сигнала", 31, akAutoTune, dtWord},
    {"wDBH", "Верхняя граница скорости изменения АЦП", 32, akAutoTune, dtWord},
    {"TimH", "Время между передачей данных с НУ на СУ", 33, akTuning, dtInteger},
    {"Tim1H", "Время между усреднением показаний АД", 34, akTuning, dtInteger},
    {"fDBL", "Зона нечувствительности изменения сигнала (физ. ед.)", 35, akTuningSU, dtReal},
    {"TArj", "Интервал между записями в архив на СУ", 36, akTuningSU, dtInteger},
    {"XSim", "Затравка имитации сигнала", 37, akSetpointSU, dtReal},
    {"SimF", "Фильтр имитации сигнала", 38, akTuningSU, dtReal},
    {"Sim", "Включена имитация сигнала", 39, akTuning, dtBoolean},
    {"SimACP", "Имитируемое значение ACP", 40, akSavedDir, dtWord},
    {"FilterType", "Тип фильтра", 41, akTuningSU, dtByte},
    {"MidPts", "Число точек усреднения", 42, akEditorSU, dtWord},
    {"Pong", "Мигалка для передачи XI на СУ", 43, akStatus, dtWord},
    {"TepSum", "Суммарное значение ТЭП за TepCnt", 44, akTep, dtReal},
    {"wSimF", "Коэффициэнт фильтра имитации сигнала на НУ", 45, akAutoTune, dtWord},
    {"fHist", "Гистерезис", 46, akTuningSU, dtReal},
    {"wHist", "Гистерезис в кодах АЦП", 47, akAutoTune, dtWord},
};

// Names for FilterType 0-3, in the order of ServeFilter's cases.
const char* const kFilterNames[4] = {"Нет фильтра", "Скачущая медиана", "Скользящая медиана",
                                     "Фильтр 1-ого порядка"};

// Each sample adds at most 65535, and a sum above this closes its window in the same pass, so a
// sum never exceeds 0x7FFF0000 + 0xFFFF = 0x7FFFFFFF.
constexpr uint32_t kWindowSumLimit = 0x7FFF0000;

// Data blocks of the listed subtypes; CheckBoardRange follows their references on to a board.
bool IsChannelVector(const TFB* fb) {
  if (!fb || fb->BaseType != catData) return false;
  switch (fb->SubType) {
    case 18:
    case 19:
    case 20:
    case 22:
    case 23:
    case 27:
    case 28:
    case 29:
    case 30: return true;
    default: return false;
  }
}

// Clamped before rounding, so negative or oversized values end at 0 or 65535 instead of wrapping.
uint16_t ClampCode(double c) { return uint16_t(Round(std::clamp(c, 0.0, 65535.0))); }

// The largest code a SimF from a file may give: 65535 means "leave SimF as it is".
constexpr uint16_t kMaxSimFWord = 65534;

}  // namespace

// The mask is stored as CP1251 and converted to UTF-8 before formatting.
std::string FormatByMask(uint32_t maskHandle, float v) {
  return vante::FormatFloatMask(vante::Cp1251ToUtf8(StrView(maskHandle)), v);
}

void CheckBoardRange(TFB* fb, TDevice* dev, uint32_t ref, uint16_t adMin, uint16_t adMax, std::string& text) {
  // Only a reference to a field is checked; a whole-block reference or no device adds nothing.
  if (!dev || RefField(ref) == 0) return;
  TFB* target = dev->GetFBByRef(ref);
  // Through a channel vector, the field number selects which of its references leads to the board;
  // a number past its references ends the check.
  if (IsChannelVector(target)) {
    const int n = RefField(ref);
    target = n <= int(target->Refs.size()) ? dev->GetFBByRef(target->Ref(n)) : nullptr;
  }
  if (!target || target->BaseType != catIoBoard ||
      (target->SubType != ioAnalogIn && target->SubType != ioAnalogOut))
    return;
  auto* board = dynamic_cast<TFBIOFlt*>(target);
  if (!board) return;
  // For signed boards the XOR moves values onto the unsigned code scale, as ReadCode does: 0x8000
  // becomes 0, 0 becomes 0x8000 and 0x7FFF becomes 0xFFFF.
  const uint16_t flip = board->IsWord ? 0 : 0x8000;
  const int low = uint16_t(board->MinValue ^ flip), high = uint16_t(board->MaxValue ^ flip);
  const std::string d = DescribeFB(fb), b = DescribeFB(board);
  if (adMin < low)
    text =
        JoinLines(text, FormatText("В %s минимум диапазона показаний АД (%d) должна быть БОЛЬШЕ (или равен) "
                                   "минимума диапазона %s (%d)",
                                   d.c_str(), int(adMin), b.c_str(), low));
  if (high < adMax)
    text =
        JoinLines(text, FormatText("В %s максимум диапазона показаний АД (%d) должна быть МЕНЬШЕ (или равен) "
                                   "максимума диапазона %s (%d)",
                                   d.c_str(), int(adMax), b.c_str(), high));
}

// --- TAPoint ---

TAPoint::TAPoint(uint8_t agr, uint16_t pos) : TFBCmd(agr, pos) {
  BaseType = catAnalog;
  NFields = kAPointFieldCount;
  StrSet(FltFmt, "####0.00");
}

TAPoint::~TAPoint() {
  StrClear(EU);
  StrClear(FltFmt);
}

void* TAPoint::FieldByIndex(int i) {
  switch (i) {
    case 2: return &XI;
    case 3: return &XT;
    case 4: return &DXT;
    case 5: return &ADMin;
    case 6: return &ADMax;
    case 7: return &XBmin;
    case 8: return &XBmax;
    case 9: return &XBLL;
    case 10: return &XBL;
    case 11: return &XBH;
    case 12: return &XBHH;
    case 13: return &XdBH;
    case 14: return &EU;
    case 15: return &FltFmt;
    case 16: return &XAL;
    case 17: return &XAH;
    case 18: return &XALL;
    case 19: return &XAHH;
    case 20: return &XADH;
    case 21: return &XALINT;
    default: return TFBCmd::FieldByIndex(i);
  }
}

TFieldInfoFull* TAPoint::FieldInfoByIndex(int i) {
  if (i >= 1 && i <= kAPointFieldCount) return &gAPointFields[i];
  return TFBCmd::FieldInfoByIndex(i);
}

TRefInfo* TAPoint::RefInfoByIndex(int r) { return r == 1 || r == 2 ? &gAPointRefs[r] : nullptr; }

bool TAPoint::IsTepField(int i) { return (i >= 2 && i <= 4) || TFBCmd::IsTepField(i); }

uint8_t TAPoint::FieldKindCode(int i) { return i >= 2 && i <= 4 ? 2 : TFBCmd::FieldKindCode(i); }

void TAPoint::InitRefsPtr(TDevice* dev) {
  ZUL_ASSERT(dev != nullptr);
  // The code is read at its field's width; a constant of the trust mode reads as a word.
  AIACP = TypedRefValueAddr(this, dev, 1, {dtByte, dtWord, dtSmallint});
  // A nonzero reference mode reads the code as a word whatever the field type; no input gives type
  // 0.
  AIACPType = !AIACP ? 0 : GetRefMode(1) != 0 ? uint8_t(dtWord) : RefFieldType(dev, Ref(1));
  Unsigned = AIACPType == dtByte || AIACPType == dtWord;
  IlAlm = static_cast<const uint8_t*>(TypedRefValueAddr(this, dev, 2, {dtBoolean}));
}

// Requires AIACP to be set. A smallint is flipped at bit 15 so that -32768..32767 maps in order
// onto 0..65535; e.g. -1 (0xFFFF) reads as 0x7FFF.
uint16_t TAPoint::ReadCode() const {
  switch (AIACPType) {
    case dtByte: return *static_cast<const uint8_t*>(AIACP);
    case dtWord: return *static_cast<const uint16_t*>(AIACP);
    default: return uint16_t(*static_cast<const uint16_t*>(AIACP) ^ 0x8000);
  }
}

uint8_t TAPoint::FieldStatus(int i) {
  switch (i) {
    case 21: return 6;
    case 16:
    case 17: return 4;
    default: return 5;
  }
}

std::string TAPoint::FieldValueText(int i, const void* value) {
  // Every real field is formatted with the FltFmt mask, the lower-level point's too except SimF.
  if (value && FieldType(i) == dtReal) return FormatByMask(FltFmt, *static_cast<const float*>(value));
  return TFBCmd::FieldValueText(i, value);
}

void TAPoint::InitFieldState(int i) {
  TFBCmd::InitFieldState(i);
  TFieldState& s = FieldStates[size_t(i - 1)];
  // XI, XT and DXT go to the upper level and only XI is archived; FltFmt goes up without
  // archiving; fields of an alarm access kind are archived.
  if (i >= 2 && i <= 4) {
    s.SendUp = 1;
    if (i == 2) s.Archive = 1;
  } else if (i == 15) {
    s.SendUp = 1;
    s.Archive = 0;
  } else if (AccessKindFlags(FieldAccessKind(i)) & akAlarms) {
    s.Archive = 1;
  }
}

void TAPoint::CommandNames(int, std::string& text) { text = "Нижняя граница;-5%;+5%;Верхняя граница"; }

TAVRec TAPoint::AVRec() {
  TAVRec r;
  r.XT = XT;
  r.XBmin = XBmin;
  r.XBmax = XBmax;
  r.XBL = XBL;
  r.XBH = XBH;
  r.EU = FbString(StrView(EU));
  r.FltFmt = FbString(StrView(FltFmt));
  return r;
}

// Works whichever of XBmin and XBmax is larger, so an inverted range clamps too.
float TAPoint::ClampToRange(float x) const {
  const float lo = std::min(XBmin, XBmax), hi = std::max(XBmin, XBmax);
  return std::clamp(x, lo, hi);
}

void TAPoint::ArchiveXIXT() {
  // With no field states yet there is nothing to archive into.
  if (FieldStates.empty()) return;
  ArchiveField(2);
  ArchiveField(3);
}

void TAPoint::CheckPoint(bool invertible, std::string& text) {
  const std::string d = DescribeFB(this);
  auto v = [this](int field) { return FormatFieldValue(field); };
  auto add = [&](const char* format, int a, int b) {
    text = JoinLines(text, FormatText(format, d.c_str(), v(a).c_str(), v(b).c_str()));
  };
  // An invertible point accepts XBmin > XBmax and then checks the borders in mirrored order;
  // otherwise XBmin must be below XBmax.
  if (invertible) {
    if (XBmin == XBmax) add("В %s минимум диапазона АД (%s) должен быть НЕ РАВЕН максимуму (%s)", 7, 8);
  } else if (!(XBmin < XBmax)) {
    add("В %s минимум диапазона АД (%s) должен быть МЕНЬШЕ максимума (%s)", 7, 8);
  }
  // For an inverted range the chain runs XBmin >= XBLL >= XBL >= XBH >= XBHH >= XBmax.
  if (invertible && !(XBmin < XBmax)) {
    if (XBmin < XBLL)
      add("В %s нижняя красная граница (%s) должна быть МЕНЬШЕ (или равна) минимума диапазона АД (%s)", 9, 7);
    if (XBHH < XBmax)
      add("В %s верхняя красная граница (%s) должна быть БОЛЬШЕ (или равна) максимума диапазона АД (%s)", 12,
          8);
    if (XBLL < XBHH)
      add("В %s нижняя красная граница (%s) должна быть БОЛЬШЕ (или равна) верхней красной границы (%s)", 9,
          12);
    if (XBL > XBLL)
      add("В %s нижняя жёлтая граница (%s) должна быть МЕНЬШЕ (или равна) нижней красной границы (%s)", 10,
          9);
    if (XBH < XBHH)
      add("В %s верхняя жёлтая граница (%s) должна быть БОЛЬШЕ (или равна) верхней красной границы (%s)", 11,
          12);
    if (XBL < XBH)
      add("В %s нижняя жёлтая граница (%s) должна быть БОЛЬШЕ (или равна) верхней жёлтой границы (%s)", 10,
          11);
  } else {
    // For a normal range the chain runs XBmin <= XBLL <= XBL <= XBH <= XBHH <= XBmax.
    if (XBmin > XBLL)
      add("В %s нижняя красная граница (%s) должна быть БОЛЬШЕ (или равна) минимума диапазона АД (%s)", 9, 7);
    if (XBHH > XBmax)
      add("В %s верхняя красная граница (%s) должна быть МЕНЬШЕ (или равна) максимума диапазона АД (%s)", 12,
          8);
    if (XBLL > XBHH)
      add("В %s нижняя красная граница (%s) должна быть МЕНЬШЕ (или равна) верхней красной границы (%s)", 9,
          12);
    if (XBL < XBLL)
      add("В %s нижняя жёлтая граница (%s) должна быть БОЛЬШЕ (или равна) нижней красной границы (%s)", 10,
          9);
    if (XBH > XBHH)
      add("В %s верхняя жёлтая граница (%s) должна быть МЕНЬШЕ (или равна) верхней красной границы (%s)", 11,
          12);
    if (XBL > XBH)
      add("В %s нижняя жёлтая граница (%s) должна быть МЕНЬШЕ (или равна) верхней жёлтой границы (%s)", 10,
          11);
  }
  // The check is written as a negation so that NaN fails it too.
  if (!(XdBH > 0))
    text = JoinLines(text, FormatText("В %s верхняя граница отклонения XT на такте опроса (%s) должна быть "
                                      "БОЛБШЕ НУЛЯ",
                                      d.c_str(), v(13).c_str()));
  if (!(ADMin < ADMax))
    text = JoinLines(text, FormatText("В %s минимум диапазона показаний АД (%d) должна быть МЕНЬШЕ максимума "
                                      "диапазона показаний АД (%d)",
                                      d.c_str(), int(ADMin), int(ADMax)));
  // The code range is also checked against the board reached through reference 1.
  CheckBoardRange(this, MyDevice(), Ref(1), ADMin, ADMax, text);
}

// --- TIAPoint ---

TIAPoint::TIAPoint(uint8_t agr, uint16_t pos) : TAPoint(agr, pos) {
  SubType = kIAPointSub;
  NFields = 47;
  Flags |= fbComplex;
  // Code borders are set first here, and RecalcPhys derives the physical borders from them.
  wBL = uint16_t(ADMin + (ADMax - ADMin) / 30);
  wBLL = uint16_t(ADMin + (ADMax - ADMin) / 50);
  wBH = uint16_t(ADMax - wBL);
  wBHH = uint16_t(ADMax - wBLL);
  wDBH = uint16_t((ADMax - ADMin) / 20);
  RecalcPhys();
}

void* TIAPoint::FieldByIndex(int i) {
  switch (i) {
    case 22: return &ACP;
    case 23: return &ACPf;
    case 24: return &dACPf;
    case 25: return &ACPf2;
    case 26: return &XTep;
    case 27: return &wBL;
    case 28: return &wBLL;
    case 29: return &wBH;
    case 30: return &wBHH;
    case 31: return &wDBL;
    case 32: return &wDBH;
    case 33: return &TimH;
    case 34: return &Tim1H;
    case 35: return &fDBL;
    case 36: return &TArj;
    case 37: return &XSim;
    case 38: return &SimF;
    case 39: return &Sim;
    case 40: return &SimACP;
    case 41: return &FilterType;
    case 42: return &MidPts;
    case 43: return &Pong;
    case 44: return &TepSum;
    case 45: return &wSimF;
    case 46: return &fHist;
    case 47: return &wHist;
    default: return TAPoint::FieldByIndex(i);
  }
}

TFieldInfoFull* TIAPoint::FieldInfoByIndex(int i) {
  // Fields 1-21 use the lower-level view, not gAPointFields.
  if (i >= 1 && i <= kAPointFieldCount) return &IAPointView()[i];
  if (i >= 22 && i <= 47) return &gIAPointFields[i - 22];
  return TAPoint::FieldInfoByIndex(i);
}

uint8_t TIAPoint::FieldKindCode(int i) { return i == 26 ? 2 : TAPoint::FieldKindCode(i); }

void TIAPoint::InitFieldState(int i) {
  TAPoint::InitFieldState(i);
  TFieldState& s = FieldStates[size_t(i - 1)];
  const uint8_t kind = FieldAccessKind(i);
  // Status fields and word tunings are not archived; DXT and Pong are not sent up; SimACP and
  // TepSum are neither.
  if (kind == akStatus || (kind == akTuning && FieldType(i) == dtWord)) s.Archive = 0;
  if (i == 4 || i == 43) s.SendUp = 0;
  if (i == 40 || i == 44) s.Archive = s.SendUp = 0;
}

void TIAPoint::ComputeScale() {
  // An empty code range is widened by one: 100..100 becomes 100..101, and 65535..65535 becomes
  // 65534..65535.
  if (ADMin == ADMax) {
    // The repair must not wrap at the top of the code range.
    if (ADMax < 65535)
      ADMax = uint16_t(ADMin + 1);
    else
      ADMin = uint16_t(ADMax - 1);
  }
  if (XBmax == XBmin) XBmax = XBmin + 1.0f;
  // Physical units per code, negative when the two ranges run opposite ways; e.g. 0..100 over
  // codes 0..10000 gives 0.01.
  Scale = float((double(XBmax) - XBmin) / (double(ADMax) - ADMin));
}

uint16_t TIAPoint::PhysToCode(double x) const {
  // Bounded before rounding: a value far outside the range is the end code all the same.
  const double q = std::clamp((x - XBmin) / Scale, -131072.0, 131072.0);
  // E.g. XBmin 0, Scale 0.01 and ADMin 0 turn x = 25 into 2500.
  return ClampCode(double(Round(q)) + ADMin);
}

uint16_t TIAPoint::DeltaPhysToCode(double x) const {
  // Uses |Scale|, so a delta is a positive code count on inverted ranges too; a negative delta
  // becomes 0.
  return ClampCode(std::clamp(x / std::fabs(Scale), -131072.0, 131072.0));
}

double TIAPoint::DeltaCodeToPhys(double d) const { return d * std::fabs(Scale); }

void TIAPoint::SimFToWord() {
  // wSimF is the divisor Serve uses when stepping towards the simulated code. SimF of 0.1 or more
  // gives 1 (a jump), 0 or less or NaN gives 0, and otherwise 0.1 / SimF is rounded (0.01 gives
  // 10) and kept within 1-65534.
  if (SimF >= 0.1f)
    wSimF = 1;
  else if (!(SimF > 0))
    wSimF = 0;
  else
    wSimF = uint16_t(std::clamp<int64_t>(Round(0.1 / SimF), 1, kMaxSimFWord));
}

void TIAPoint::RecalcCodes() {
  ComputeScale();
  wBL = PhysToCode(XBL);
  wBLL = PhysToCode(XBLL);
  wBH = PhysToCode(XBH);
  wBHH = PhysToCode(XBHH);
  wDBL = DeltaPhysToCode(fDBL);
  wDBH = DeltaPhysToCode(XdBH);
  wHist = DeltaPhysToCode(fHist);
  SimFToWord();
  const uint8_t level = AccessLevel.load(std::memory_order_relaxed);
  if (level == 1 || level == 2) Flags |= fbSetpointsChanged;
}

void TIAPoint::RecalcPhys() {
  ComputeScale();
  // A physical value is replaced only when it no longer maps to its code, so a value entered in
  // physical units survives the code's rounding.
  auto phys = [this](uint16_t code, float& x) {
    if (PhysToCode(x) != code) x = float(CodeToPhys(code));
  };
  phys(wBL, XBL);
  phys(wBLL, XBLL);
  phys(wBH, XBH);
  phys(wBHH, XBHH);
  auto delta = [this](uint16_t code, float& x) {
    if (DeltaPhysToCode(x) != code) x = float(DeltaCodeToPhys(code));
  };
  delta(wDBL, fDBL);
  delta(wDBH, XdBH);
  delta(wHist, fHist);
  // The reverse of SimFToWord: 1 gives SimF 1 rather than 0.1, and 65535 leaves SimF as it is.
  if (wSimF == 1)
    SimF = 1.0f;
  else if (wSimF == 0)
    SimF = 0.0f;
  else if (wSimF != 65535)
    SimF = float(0.1 / wSimF);
}

void TIAPoint::UnpackCommand(int i) {
  // A new SimACP restarts the stepping counter.
  if (i == 40) {
    SimStep = 0;
    return;
  }
  if (i != 1) return;
  const float span = XBmax - XBmin;
  // The low byte follows the order of CommandNames: XSim goes to the lower bound, down or up by 5%
  // of the span (span / 20) within the range, or to the upper bound.
  switch (Command & 0xFF) {
    case 1: XSim = XBmin; break;
    case 2: XSim = ClampToRange(XSim - span / 20); break;
    case 3: XSim = ClampToRange(XSim + span / 20); break;
    case 4: XSim = XBmax; break;
    default: break;
  }
  Command = 0;
}

void TIAPoint::EmptyFilterHistory() {
  RingPos = 0;
  Filled = 0;
  FirstOrderSum = 0;
}

void TIAPoint::SetFieldValue(int i, const void* value) {
  if (i == 38 && value) {
    float f;
    // memcpy makes no demand on the alignment of value.
    std::memcpy(&f, value, 4);
    // Rejects a SimF so small that 0.1 / SimF exceeds a word (below about 1.53e-6), before
    // anything is stored.
    if (f > 0 && f < 0.1f && 0.1 / f > 65535.0)
      throw vante::ERangeError("Range check error (SimF " + vante::FloatToText(f) + ")");
  }
  TAPoint::SetFieldValue(i, value);
  // Changing either range drops the filter history.
  if (i >= 5 && i <= 8) EmptyFilterHistory();
  // Physical settings (5-13, 46) recompute the codes, and code settings (27-32, 47) the physical
  // values, keeping each pair in step.
  if ((i >= 5 && i <= 13) || i == 46)
    RecalcCodes();
  else if ((i >= 27 && i <= 32) || i == 47)
    RecalcPhys();
  else if (i == 38)
    SimFToWord();
}

std::string TIAPoint::FieldValueText(int i, const void* value) {
  if (value && i == 41) {
    const uint8_t t = *static_cast<const uint8_t*>(value);
    return t <= 3 ? kFilterNames[t] : "";
  }
  // Five decimals, since CheckSettings allows SimF only within 0-0.1 or exactly 1.
  if (value && i == 38) return vante::FormatFloatMask("0.00000", *static_cast<const float*>(value));
  return TAPoint::FieldValueText(i, value);
}

void TIAPoint::InitTepField(int i) {
  // Resetting the count with either TEP field restarts the time-weighted mean.
  if (i == 26) {
    XTep = 0;
    TepCnt = 0;
  } else if (i == 44) {
    TepSum = 0;
    TepCnt = 0;
  }
}

void TIAPoint::Initialize() {
  // Physical settings are derived from the stored codes first.
  RecalcPhys();
  LastPong = 0;
  SimFToWord();
  Pong = 0;
  ACP = ADMin;
  // Dropping AllClear makes the following ClearAlarms really clear.
  AllClear = 0;
  XADH = 0;
  ClearAlarms();
}

void TIAPoint::ClearAlarms() {
  // Repeat calls do nothing: flags are cleared and XI/XT archived once, until an alarm drops
  // AllClear again. XADH is left as it is.
  if (AllClear) return;
  XAL = XALL = XAH = XAHH = XALINT = 0;
  StartTimer(ArcTmr);
  ArchiveXIXT();
  AllClear = 1;
}

void TIAPoint::SetAlarm(uint8_t& flag, bool value) {
  if (flag == uint8_t(value)) return;
  // A change of the rate alarm also archives DXT.
  if (&flag == &XADH && !FieldStates.empty()) ArchiveField(4);
  flag = value;
  StartTimer(ArcTmr);
  ArchiveXIXT();
}

bool TIAPoint::Simulating() const {
  // Simulation needs Sim, plus either the global simulation switch or no bound input.
  return (SimulationEnabled.load(std::memory_order_relaxed) || !AIACP) && Sim;
}

void TIAPoint::Serve() {
  // On the first pass, or the first after the input was lost, windows, timers and filter history
  // start afresh.
  if (!Ready) {
    ACPf = ACPf2 = ACP;
    SampleSum = AvgSum = 0;
    SampleCount = AvgCount = 0;
    SimStep = 0;
    ACP = SimACP;
    StartTimer(SampleTmr);
    StartTimer(AvgTmr);
    StartTimer(SimTmr);
    StartTimer(FilterTmr);
    Ring.assign(MidPts, 0);
    Sorted.assign(MidPts, 0);
    EmptyFilterHistory();
    StartTimer(TepTmr);
    // The count is rebuilt from the kept sum and mean, so XTep carries on; with XTep 0 it
    // restarts.
    TepCnt = XTep != 0 ? TepSum / XTep : 0;
    StartTimer(ArcTmr);
    LastPong = uint16_t(~Pong);  // so that the filter runs on this pass
    Ready = 1;
  }
  const bool simulating = Simulating();
  if (simulating) {
    // The target code follows XSim clamped to the range. A new target restarts the stepping and
    // flags the directive values as changed.
    const uint16_t c = PhysToCode(ClampToRange(XSim));
    if (c != SimACP) {
      SimACP = c;
      SimStep = 0;
      Flags |= fbDirValuesChanged;
    }
  }
  if (BlockExecutesHere(this)) {
    if (!simulating) {
      StartTimer(SimTmr);
      // No input and no simulation clear the alarms and drop Ready, so the next pass initialises
      // again.
      if (!AIACP) {
        ClearAlarms();
        Ready = 0;
        return;
      }
      ACP = ReadCode();
    } else if (TimerElapsed(SimTmr) >= 10) {
      StartTimer(SimTmr);
      if (SimACP == ACP) {
        SimStep = 0;
      } else if (wSimF > SimStep) {
        const int32_t next = int32_t(ACP) + (int32_t(SimACP) - int32_t(ACP)) / int32_t(wSimF / (SimStep + 1));
        if (next == ACP) {
          ++SimStep;
        } else {
          ACP = uint16_t(next);
          SimStep = 0;
        }
      } else {
        SimStep = 0;
      }
    }
    // Both windows take every code, simulated or read.
    SampleSum += ACP;
    ++SampleCount;
    AvgSum += ACP;
    ++AvgCount;
    if (int64_t(TimerElapsed(SampleTmr)) > int64_t(TimH) || SampleCount == 65535 ||
        SampleSum > kWindowSumLimit) {
      // The averaging window closes early when it already holds more than half the transfer window.
      if (AvgCount > SampleCount / 2 + 1) StartTimerAt(AvgTmr, uint32_t(std::max<int32_t>(Tim1H, 0)) + 1);
      // ACPf is the mean code of the transfer window.
      ACPf = uint16_t(SampleSum / SampleCount);
      SampleSum = 0;
      SampleCount = 0;
      StartTimer(SampleTmr);
    }
    if (int64_t(TimerElapsed(AvgTmr)) > int64_t(Tim1H) || AvgCount == 65535 || AvgSum > kWindowSumLimit)
      ServeAveraging();
  }
  // XT follows the latest code, and DXT the last change of the averaged code.
  XT = float(CodeToPhys(ACP));
  DXT = float(dACPf * double(Scale));
  ServeFilter();
  // TepSum adds the physical ACPf weighted by elapsed time and TepCnt adds the time, so XTep is a
  // time-weighted mean; e.g. 10 units at 5 then 30 at 9 give 8.
  if (TepInterval > 0) {
    const uint32_t dt = TimerElapsed(TepTmr);
    if (dt > 0) {
      StartTimer(TepTmr);
      TepCnt += float(dt);
      TepSum = float(TepSum + CodeToPhys(ACPf) * dt);
      XTep = TepSum / TepCnt;
    }
  }
  // XI and XT are archived at least every TArj, and alarm changes archive them sooner.
  if (int64_t(TimerElapsed(ArcTmr)) >= int64_t(TArj)) {
    StartTimer(ArcTmr);
    ArchiveXIXT();
  }
}

void TIAPoint::ServeAveraging() {
  const uint16_t old = ACPf2;
  // AvgCount is at least 1 here, since Serve adds a sample before it calls this.
  ACPf2 = uint16_t(AvgSum / AvgCount);
  AvgSum = 0;
  AvgCount = 0;
  StartTimer(AvgTmr);
  // Pong counts new averages; ServeFilter runs when it changes.
  ++Pong;
  // The difference is taken modulo 2^16 and read as signed; e.g. going from 100 to 90 gives -10.
  dACPf = int16_t(uint16_t(ACPf2 - old));
  // Changes within the dead band wDBL are dropped: ACPf2 keeps its old value and the difference
  // counts as 0.
  if (std::abs(int32_t(dACPf)) <= int32_t(wDBL)) {
    ACPf2 = old;
    dACPf = 0;
  }
  const int32_t v = ACPf2;
  // With alarms suppressed, only XALINT (a code outside ADMin..ADMax) is evaluated; the rest are
  // cleared.
  if (IlAlm && *IlAlm) {
    ClearAlarms();
    SetAlarm(XADH, false);
    SetAlarm(XALINT, v > ADMax || v < ADMin);
    return;
  }
  SetAlarm(XADH, std::abs(int32_t(dACPf)) > int32_t(wDBH));
  // Above wBH, XAH is set and the low flags are cleared. XAHH is set above wBHH and cleared only
  // at wBHH - wHist or below; e.g. with wBHH 9000 and wHist 100 it is set at 9001, held down to
  // 8901 and cleared at 8900.
  if (v > wBH) {
    AllClear = 0;
    XAL = XALL = 0;
    XAH = 1;
    if (v > wBHH)
      XAHH = 1;
    else if (v <= int32_t(wBHH) - int32_t(wHist))
      XAHH = 0;
    XALINT = v > ADMax;
  } else if (v < wBL) {
    AllClear = 0;
    XAH = XAHH = 0;
    XAL = 1;
    if (v < wBLL)
      XALL = 1;
    else if (v >= int32_t(wBLL) + int32_t(wHist))
      XALL = 0;
    XALINT = v < ADMin;
  } else if (!AllClear) {
    if (v <= int32_t(wBH) - int32_t(wHist)) XAH = 0;
    if (v >= int32_t(wBL) + int32_t(wHist)) XAL = 0;
    AllClear = !XAL && !XAH;
    XALL = XAHH = XALINT = 0;
  }
}

void TIAPoint::ServeFilter() {
  // Runs on a new average, or after 2 * (TimH + Tim1H) without one, so XI is refreshed from the
  // current ACPf2 even when no new average arrives.
  if (Pong == LastPong && int64_t(TimerElapsed(FilterTmr)) < 2 * (int64_t(TimH) + Tim1H)) return;
  LastPong = Pong;
  StartTimer(FilterTmr);
  const int n = MidPts;
  if (Ring.size() != size_t(n)) {
    // The number of points changed under the running filter: it starts again.
    Ring.assign(size_t(n), 0);
    Sorted.assign(size_t(n), 0);
    EmptyFilterHistory();
  }
  switch (FilterType) {
    case 0: XI = float(CodeToPhys(ACPf2)); break;
    case 1:
      // With fewer than 3 points, XI follows ACPf2 directly.
      if (n < 3) {
        XI = float(CodeToPhys(ACPf2));
        break;
      }
      if (RingPos >= n) RingPos = 0;
      Ring[RingPos++] = ACPf2;
      // Jumping median: XI changes once every n averages, to the lower middle of the sorted batch
      // (index 2 of 5, index 1 of 4). The ring is then refilled from 0.
      if (RingPos >= n) {
        std::sort(Ring.begin(), Ring.end());
        XI = float(CodeToPhys(Ring[size_t((n - 1) / 2)]));
        RingPos = 0;
      }
      break;
    case 2:
      if (n < 3) {
        XI = float(CodeToPhys(ACPf2));
        break;
      }
      if (RingPos >= n) RingPos = 0;
      Ring[RingPos++] = ACPf2;
      if (RingPos >= n) RingPos = 0;
      // Sliding median: XI follows ACPf2 until n averages have arrived. After that each average
      // gives the value at index n / 2 of the last n, the upper middle for even n. It is taken
      // from a copy so the ring order is kept.
      if (Filled < n) {
        ++Filled;
        XI = float(CodeToPhys(ACPf2));
      } else {
        Sorted = Ring;
        std::nth_element(Sorted.begin(), Sorted.begin() + n / 2, Sorted.end());
        XI = float(CodeToPhys(Sorted[size_t(n / 2)]));
      }
      break;
    case 3: {
      if (n == 0) {
        XI = float(CodeToPhys(ACPf2));
        break;
      }
      // First-order filter: RingPos holds the last output code and FirstOrderSum gathers input
      // minus output, so the output moves about 1/n of the gap per average. E.g. n 4, output 0 and
      // input 100: sum 100 gives 25, then 175 gives 44, heading for 100.
      FirstOrderSum += int64_t(ACPf2) - RingPos;
      const int64_t out = (FirstOrderSum + n / 2) / n;
      RingPos = uint16_t(std::clamp<int64_t>(out, 0, 65535));
      XI = float(CodeToPhys(RingPos));
      break;
    }
    default: vante::AssertFailed("Неизвестный тип фильтра", __FILE__, __LINE__);
  }
}

void TIAPoint::CheckSettings(std::string& text) {
  text.clear();
  CheckPoint(true, text);
  const std::string d = DescribeFB(this);
  const char* ds = d.c_str();
  const std::string eu = vante::Cp1251ToUtf8(StrView(EU));
  const char* e = eu.c_str();
  const double range = std::fabs(double(XBmax) - XBmin);
  // One percent of the physical span; a range of 0..200 gives 2, so fDBL may be at most 20 and
  // XdBH at least 9.
  const double pc = range / 100;
  auto add = [&](const std::string& line) { text = JoinLines(text, line); };
  // The bounds 5-300 appear in the messages divided by 100 as seconds, i.e. 0.05-3 s.
  if (TimH < 5 || TimH > 300)
    add(FormatText(
        "В %s время между передачами данных с НУ на СУ (TimH) должно быть от 50 мсек до 3 сек, а не "
        "%.3f сек.",
        ds, TimH / 100.0));
  if (Tim1H < 5 || Tim1H > 300)
    add(FormatText(
        "В %s время между усреднением показаний датчика (Tim1H) должно быть от 50 мсек до 3 сек, а "
        "не %.3f сек.",
        ds, Tim1H / 100.0));
  // The averaging interval may not exceed the transfer interval.
  if (TimH < Tim1H)
    add(
        FormatText("В %s время между усреднением показаний датчика (Tim1H=%.3f сек) НЕ должно быть больше "
                   "времени между передачами данных с НУ на СУ (TimH=%.3f сек).",
                   ds, Tim1H / 100.0, TimH / 100.0));
  if (fDBL > 10 * pc)
    add(
        FormatText("В %s зона нечувствительности изменения сигнала (fDBL=%.3f %s) НЕ должно быть больше 10%% "
                   "диапазона (%.3f %s).",
                   ds, double(fDBL), e, range, e));
  if (!(fDBL < XdBH))
    add(
        FormatText("В %s зона нечувствительности изменения сигнала (fDBL=%.3f %s) НЕ должно быть больше XdBH "
                   "(%.3f %s).",
                   ds, double(fDBL), e, double(XdBH), e));
  if (XdBH < 4.5 * pc)
    add(
        FormatText("В %s верхняя граница отклонения XT на такте опроса (XdBH=%.3f %s) НЕ должно быть меньше "
                   "4.5%% диапазона (%.3f %s).",
                   ds, double(XdBH), e, range, e));
  if (XdBH > range)
    add(
        FormatText("В %s верхняя граница отклонения XT на такте опроса (XdBH=%.3f %s) НЕ должно быть больше "
                   "100%% диапазона (%.3f %s).",
                   ds, double(XdBH), e, range, e));
  // SimF must lie within 0-0.1 or be exactly 1.
  if (SimF < 0 || (SimF > 0.1f && SimF != 1.0f))
    add(FormatText("В %s фильтр имитации сигнала (SimF=%.3f) должен быть в диапазоне 0.0-0.1 или равен 1.",
                   ds, double(SimF)));
  // fHist must stay below a third of the gap between the yellow borders.
  const double band = std::fabs(double(XBH) - XBL) / 3;
  if (!(fHist < band))
    add(
        FormatText("В %s гистерезис (fHist=%.3f %s) должен быть меньше трети разницы (%.3f %s) верхней "
                   "(XBH=%.3f %s) и нижней (XBL=%.3f %s) жёлтой границ.",
                   ds, double(fHist), e, band, e, double(XBH), e, double(XBL), e));
}

}  // namespace blocks
