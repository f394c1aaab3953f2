/*
 * Runs a regulating valve on top of TUlu: it turns a setpoint in physical units into an ADC-code
 * target, estimates the valve position from a sensor or a travel model, and moves the valve either
 * with short pulses or with a full travel to an end. Serve calls its steps in a fixed order on the
 * executing device: model, position estimate, zone, pulse accounting, stop command, modes,
 * positioning, full travel, pulse end, torque, motion state, and decision. Zone and MotionState
 * index kDirection and kAlarm, which give the state to settle in and the alarm to raise.
 * Code-based limits are derived from the percent settings whenever a related field is written.
 * Statistics gathered on completed motions can write travel time, coasting, backlash and end codes
 * back into the fields.
 */
#include "blocks/control/ivc.h"

#include <algorithm>
#include <cmath>
#include <cstring>

#include "blocks/control/checked_math.h"
#include "blocks/control/exec_place.h"
#include "blocks/control/ivci.h"
#include "blocks/control/motor.h"
#include "blocks/control/ref_guard.h"
#include "kolt/base/qvbputil.h"
#include "kolt/block/fberror.h"
#include "kolt/block/fbtypes.h"
#include "kolt/block/qvfbprvc.h"
#include "kolt/block/qvfbutil.h"
#include "kolt/io/qvfbio.h"
#include "kolt/project/device.h"
#include "vante/exceptions.h"

namespace blocks {

using namespace kolt;

namespace {

// Alarm names indexed by AlarmNo, 0 to 27. FieldValueText shows them for field 14 when the byte is
// below 28, and every entry of kAlarm stays below 28.
const char* const kIvcAlarms[28] = {"Нет аварии",
                                    "Внутренняя авария клапана",
                                    "Отказ датчика положения (ДП посередине)",
                                    "Нет открытия",
                                    "Нет закрытия",
                                    "Двойной отказ",
                                    "Нет сброса КВ0",
                                    "Нет сброса КВ100",
                                    "Нет включения КВ0",
                                    "Нет включения КВ100",
                                    "Самопроизвольный сход с КВ0",
                                    "Самопроизвольный сход с КВ100",
                                    "Самопроизвольная установка КВ0",
                                    "Самопроизвольная установка КВ100",
                                    "Самопроизвольное закрытие",
                                    "Самопроизвольное открытие",
                                    "Сработал момент закрытия",
                                    "Сработал момент открытия",
                                    "Выброс датчика положения (импульсная помеха)",
                                    "Самоход датчика положения (дрейф)",
                                    "Сбой датчика положения (слишком быстрое движение)",
                                    "Не идет открытие (слишком медленное движение)",
                                    "Не идет закрытие (слишком медленное движение)",
                                    "Обрыв цепи (ниже нижнего предела) датчика положения",
                                    "Перегрузка цепи (выше верхнего предела) датчика положения",
                                    "Авария - перепутаны КВ",
                                    "Отказ датчика положения (ДП в зоне КВ0)",
                                    "Отказ датчика положения (ДП в зоне КВ100)"};
// Names of the published State, shown for field 19. Serve overrides State with 4 or 5 while
// regulating.
const char* const kIvcStates[6] = {"Закрыто",     "Открывается",   "Открыто",
                                   "Закрывается", "Регулирование", "Рег.пауза"};
// Texts for LockMode (field 39), indexed 0-3. Position and FullTravel lock regulation for modes
// 2/3 and 1/3 respectively.
const char* const kLockModes[4] = {"Только защиты (режим \"Блокировка\")", "Блокировка по ЛУ и защитам",
                                   "Блокировка по управлению с НУ и защитам",
                                   "Блокировка по ЛУ, НУ и защитам"};
// Reasons appended by AlarmText when RegLocked is set, indexed by LockMode. Any value of 4 or more
// adds nothing.
const char* const kLockReasons[4] = {"из-за защит (режим \"Блокировка\")", "из-за логического управления",
                                     "из-за управления с НУ", "из-за ЛУ и/или управления с НУ"};

// Outcome by zone (rows 0-13) and motion state (columns 0-7): 1 closed, 2 regulating, 3 open; 4-6 the
// same, settled only together with an alarm.
const uint8_t kDirection[14][8] = {
    {1, 1, 1, 1, 1, 1, 1, 1}, {1, 1, 2, 1, 1, 4, 4, 1}, {3, 1, 3, 3, 3, 3, 3, 3}, {1, 4, 1, 1, 1, 1, 1, 1},
    {1, 1, 1, 1, 1, 1, 1, 1}, {2, 2, 5, 2, 2, 5, 5, 2}, {2, 3, 2, 3, 3, 2, 2, 3}, {2, 1, 2, 1, 1, 2, 2, 1},
    {2, 2, 2, 2, 2, 2, 2, 2}, {3, 3, 6, 3, 3, 6, 2, 3}, {3, 3, 3, 3, 6, 3, 3, 3}, {1, 1, 1, 1, 3, 1, 1, 1},
    {3, 3, 3, 3, 3, 3, 3, 3}, {3, 3, 3, 3, 3, 3, 3, 3}};
// The alarm number for the same zone and motion cell, where 0 means none. Decide raises it only
// when no alarm is active, and it drops outcomes 4-6 when this cell is 0. LeaveStart reads only
// column 0.
const uint8_t kAlarm[14][8] = {
    {8, 8, 26, 3, 5, 8, 8, 8},     {0, 10, 26, 3, 14, 0, 0, 8},   {5, 25, 5, 26, 26, 5, 5, 5},
    {0, 0, 3, 3, 14, 0, 0, 0},     {13, 13, 5, 5, 5, 13, 13, 13}, {0, 15, 0, 3, 14, 0, 0, 4},
    {7, 5, 13, 2, 2, 13, 7, 5},    {6, 2, 6, 5, 5, 12, 12, 2},    {5, 5, 5, 5, 5, 5, 5, 5},
    {0, 15, 0, 9, 11, 0, 27, 4},   {0, 15, 0, 0, 0, 0, 4, 4},     {5, 27, 5, 5, 25, 5, 5, 27},
    {12, 5, 12, 12, 12, 12, 5, 5}, {9, 5, 9, 9, 9, 9, 27, 4}};

constexpr uint8_t kA = 23, kN = 6;  // access kinds "АвтоНастройка", "Наладка СУ"

// FieldInfoByIndex returns entry i - 20 for fields 20 to 52. The 33 entries must therefore stay in
// field-number order and agree with the cases of FieldByIndex.
TFieldInfoFull gIvcFields[] = {
    {"TMB", "Контрольное время перевода в безопасное положение", 20, 5, dtWord},
    {"LowSP", "SP для НУ в процентах или -1", 21, 20, dtSmallint},
    {"SPFB", "Уставка в кодах АЦП", 22, 22, dtWord},
    {"FB", "Положение регулятора в кодах АЦП", 23, 14, dtWord},
    {"TargetFB", "Цель перемещения в кодах АЦП", 24, 14, dtWord},
    {"RegLocked", "Регулирование заблокировано", 25, 16, dtBoolean},
    {"FB0", "Код АЦП в положении КВ0 (закрыто)", 26, 5, dtWord},
    {"FB100", "Код АЦП в положении КВ100 (открыто)", 27, 5, dtWord},
    {"SW", "Выбег ИМ в кодах АЦП", 28, 5, dtSmallint},
    {"Gap", "Люфт ИМ в тиках таймера", 29, 5, dtSmallint},
    {"wDB", "Зона нечувствительности изменения уставки в кодах АЦП", 30, kA, dtWord},
    {"wTOff", "Время контроля схода с конечника без учета Gap и реверса в тиках таймера", 31, kA, dtWord},
    {"wDFB", "Предел расхождения сравниваемых оценок ДП в кодах АЦП", 32, kA, dtWord},
    {"wDOff", "Зона схода с конечника в кодах АЦП", 33, kA, dtWord},
    {"wDOn", "Зона установки конечника в кодах АЦП", 34, kA, dtWord},
    {"wNoReg", "Зона отсутствия регулирования в кодах АЦП", 35, kA, dtWord},
    {"wLim", "Зона неверного ДП в кодах АЦП", 36, kA, dtWord},
    {"wTSW", "Время контроля выбега", 37, kA, dtWord},
    {"AutoBaseSt", "Автоматический перевод в базовое состояние", 38, 5, dtBoolean},
    {"LockMode", "Режим блокировки регулирования", 39, 5, dtByte},
    {"DB", "Абсолютная зона нечувствительности изменения уставки в %", 40, kN, dtReal},
    {"Prec", "Точность датчика в %", 41, kN, dtReal},
    {"FBMin", "Положение FB0 в физ. ед.", 42, kN, dtReal},
    {"FBMax", "Положение FB100 в физ. ед.", 43, kN, dtReal},
    {"AutoCorrect", "Автоматическая коррекция настроек", 44, kN, dtBoolean},
    {"SP", "Уставка в процентах", 45, 8, dtReal},
    {"FBProc", "Положение регулятора в процентах", 46, 15, dtReal},
    {"kToff", "Коэффициент времени контроля схода с конечника", 47, kN, dtReal},
    {"kDFb", "Коэффициент придела расхождения сравниваемых оценок", 48, kN, dtReal},
    {"kDoff", "Коэффициент зоны схода с конечника", 49, kN, dtReal},
    {"kDon", "Коэффициент зоны установки с конечника", 50, kN, dtReal},
    {"kNoReg", "Коэффициент зоны отсутствия регулирования", 51, kN, dtReal},
    {"kLim", "Коэффициент зоны неверного ДП", 52, kN, dtReal},
};
// Replaces the base descriptions of fields 3, 7 and 11 with this block's meaning. Field 11 (TLS)
// also carries the special values decoded by FieldValueText.
TFieldInfoFull gIvcADir{"ADir", "Директива программы в авторежиме", 3, 20, dtByte};
TFieldInfoFull gIvcTM{"TM", "Время хода ИМ от 0% до 100% в тиках таймера", 7, 5, dtInteger};
TFieldInfoFull gIvcTLS{"TLS", "Показания таймера отработки в тиках таймера", 11, 14, dtWord};

// References 6 to 10, returned by RefInfoByIndex as entry r - 6. InitRefsPtr reads the sensor from
// 8 and the torque inputs from 9 and 10.
TRefInfo gIvcRefs[] = {
    {2, "S0", "Состояние КВ0", 0, 0, 2, nullptr},      // 6
    {2, "S100", "Состояние КВ100", 0, 0, 2, nullptr},  // 7
    {4, "FB", "Аналоговый датчик", 0, 0, 2, nullptr},  // 8
    {2, "AMS0", "Момент закрытия", 0, 0, 1, nullptr},  // 9
    {2, "AMS1", "Момент открытия", 0, 0, 1, nullptr},  // 10
};
// Reference 13. InitRefsPtr stores the address of its field as DO2, which UpdateFastReturn and
// DrivePulse write.
TRefInfo gIvcDO2{3, "DO2", "Дискретный выход быстрого перевода в базовое состояние", 0, 0, 6, nullptr};
// Reference 14. It is accepted only as a six-element real vector of this subtype with no modifier;
// otherwise LimVect stays null and the kToff..kLim fields are used.
TRefInfo gIvcLimVect{1, "LimVect", "Вектор границ диагностики", catVector, kIvcLimSub, 5, nullptr};

// True only for the two directional drive values. Driving uses it on LastDir.
bool Drives(uint8_t d) { return d == Set_0 || d == Set_1; }

}  // namespace

// NFields 52 matches the highest field index served by FieldByIndex. TM defaults to 6300 ticks.
TIVC::TIVC(uint8_t agr, uint16_t pos) : TUlu(agr, pos) {
  SubType = kIvcSub;
  NFields = 52;
  ilRef_ = 11;
  TM = 6300;
  OutTyp = okTwoWithFb;
  ADir = kRegulate;
  SP = FBProc = FBMin;
}

// No bounds check is done: zone must be 0-13 and motion 0-7, and there is no row for the "unknown"
// zone 14.
uint8_t TIVC::DirectionTable(int zone, int motion) { return kDirection[zone][motion]; }
uint8_t TIVC::AlarmTable(int zone, int motion) { return kAlarm[zone][motion]; }

// --- fields, references, texts ---

void* TIVC::FieldByIndex(int i) {
  // Maps field numbers to members. The numbers must agree with gIvcFields and FieldInfoByIndex,
  // and any other number goes to the base.
  switch (i) {
    case 11: return &TLS;
    case 20: return &TMB;
    case 21: return &LowSP;
    case 22: return &SPFB;
    case 23: return &FB;
    case 24: return &TargetFB;
    case 25: return &RegLocked;
    case 26: return &FB0;
    case 27: return &FB100;
    case 28: return &SW;
    case 29: return &Gap;
    case 30: return &wDB;
    case 31: return &wTOff;
    case 32: return &wDFB;
    case 33: return &wDOff;
    case 34: return &wDOn;
    case 35: return &wNoReg;
    case 36: return &wLim;
    case 37: return &wTSW;
    case 38: return &AutoBaseSt;
    case 39: return &LockMode;
    case 40: return &DB;
    case 41: return &Prec;
    case 42: return &FBMin;
    case 43: return &FBMax;
    case 44: return &AutoCorrect;
    case 45: return &SP;
    case 46: return &FBProc;
    case 47: return &kToff;
    case 48: return &kDFb;
    case 49: return &kDoff;
    case 50: return &kDon;
    case 51: return &kNoReg;
    case 52: return &kLim;
    default: return TUlu::FieldByIndex(i);
  }
}

TFieldInfoFull* TIVC::FieldInfoByIndex(int i) {
  if (i == 3) return &gIvcADir;
  if (i == 7) return &gIvcTM;
  if (i == 11) return &gIvcTLS;
  if (i >= 20 && i <= 52) return &gIvcFields[i - 20];
  return TUlu::FieldInfoByIndex(i);
}

TRefInfo* TIVC::RefInfoByIndex(int r) {
  if (r >= 6 && r <= 10) return &gIvcRefs[r - 6];
  // This block's own references take numbers 6-10, so the base's references 8 and 9 appear as 11
  // and 12.
  if (r == 11 || r == 12) return TUlu::RefInfoByIndex(r - 3);  // the base's interlocks
  if (r == 13) return &gIvcDO2;
  if (r == 14) return &gIvcLimVect;
  // Base references 1 to 5 keep their numbers. Reference 0 and anything above 14 yield null.
  if (r >= 1 && r <= 5) return TUlu::RefInfoByIndex(r);
  return nullptr;
}

void TIVC::CommandNames(int variant, std::string& text) {
  // Command numbers are the 1-based positions in the display list. The ninth name is the stop that
  // Serve handles as command 9, and the tenth is the unlock that UnpackCommand handles as command
  // 10. Variant 2 extends the base list with the same two.
  switch (variant) {
    case 0:
      text =
          "Автомат;Ручное;Открыть;Закрыть;В ремонт;Из ремонта;Из местного;Сбросить аварию;Стоп;Разрешить "
          "регулирование с СУ";
      break;
    case 2:
      TUlu::CommandNames(2, text);
      text += ";Stop;EnaHighReg";
      break;
    default: TUlu::CommandNames(variant, text); break;
  }
}

// Reads the first byte of the value for the enumerated fields. An unknown value gives an empty
// text and does not fall back to the base.
std::string TIVC::FieldValueText(int i, const void* value) {
  if (value) {
    const uint8_t b = *static_cast<const uint8_t*>(value);
    switch (i) {
      case 3: return b == 0 ? "Закр." : b == 1 ? "Откр." : b == 2 ? "Рег." : "";
      case 4:
      case 8:
      case 10:
      case 15: return b == 0 ? "Закр." : b == 1 ? "Откр." : "";
      case 11: {
        int16_t t;
        // TLS is 16-bit and may be unaligned here. AccountPulse stores -1 while the backlash runs
        // and -2 while coasting is timed, and 0 means standing.
        std::memcpy(&t, value, 2);
        if (t == -1) return "Люфт";
        if (t == -2) return "Выбег";
        if (t == 0) return "Стоим";
        return "";
      }
      case 14: return b < 28 ? kIvcAlarms[b] : "";
      case 19: return b < 6 ? kIvcStates[b] : "";
      case 39: return b < 4 ? kLockModes[b] : "";
      default: break;
    }
  }
  return TUlu::FieldValueText(i, value);
}

// Adds the lock reason while regulation is locked. On the device that runs on SU, it also adds a
// line when the fast-return output DO2 is cleared.
void TIVC::AlarmText(std::string& text) {
  TUlu::AlarmText(text);
  if (RegLocked)
    text = JoinLines(text, std::string("Регулирование на СУ заблокировано ") +
                               (LockMode < 4 ? kLockReasons[LockMode] : ""));
  TDevice* dev = MyDevice();
  if (DO2 && *DO2 == 0 && dev && dev->RunsOnSU()) text = JoinLines(text, "Быстрый возврат по пружине");
}

// SensorBoard is set only when the sensor's owner is an I/O board. ReadPosition then follows the
// board's readiness and data arrival instead of a fixed sampling period.
void TIVC::InitRefsPtr(TDevice* dev) {
  TUlu::InitRefsPtr(dev);
  // The sensor is read as the code its field holds: through its trust mode, a byte, word or signed word.
  if (GetRefMode(8) == 0) {
    SensorFB = TypedRefFieldAddr(this, dev, Ref(8), {dtByte, dtWord, dtSmallint});
    SensorType = SensorFB ? RefFieldType(dev, Ref(8)) : 0;
    TFB* owner = SensorFB ? dev->GetFBByRef(Ref(8)) : nullptr;
    SensorBoard = owner && owner->BaseType == catIoBoard ? dynamic_cast<TFBIOBoard*>(owner) : nullptr;
  } else {
    SensorBoard = nullptr;
    SensorFB = GetRefValueAddr(8, dev);  // a constant cell: 0 or 1 as a word
    SensorType = dtWord;
  }
  AMS0 = static_cast<const uint8_t*>(GetRefValueAddr(9, dev));
  AMS1 = static_cast<const uint8_t*>(GetRefValueAddr(10, dev));
  DO2 = static_cast<uint8_t*>(GetRefFieldAddr(dev, Ref(13)));
  // Only the diagnostic-limits vector: six singles of type 21.5.
  LimVect = nullptr;
  // The vector is looked up only when the reference's field part is 0. ElemAddr is 1-based, so
  // ElemAddr(6) confirms the sixth element that DeriveSettings reads.
  if (TFB* v = RefField(Ref(14)) == 0 ? dev->GetFBByRef(Ref(14)) : nullptr) {
    auto* vect = dynamic_cast<TFBPrimVect*>(v);
    if (vect && v->BaseType == catVector && v->SubType == kIvcLimSub && v->Modifier == 0 &&
        vect->ElemType == dtReal && vect->ElemCount() == 6 && vect->ElemAddr(6))
      LimVect = vect;
  }
}

// --- derived settings ---

void TIVC::DeriveSettings() {
  // Turns percent settings into ADC codes and ticks. Example: span 4000, DB 1 and Prec 0.5 give
  // wDB = 40 and p = 20 codes. kDFb 2 then gives wDFB = 40. A non-positive span throws before
  // anything is written.
  const int64_t span = Span();
  if (span <= 0) throw vante::ERangeError("Range check error (FB100 - FB0 = " + std::to_string(span) + ")");
  const float fspan = float(span);
  wDB = CheckedNarrow<uint16_t>(Round(DB * fspan / 100));
  const float p = Prec * fspan / 100, o = float(TM) * DB / 100, t = float(TM) * Prec / 100;
  float k[6] = {kToff, kDFb, kDoff, kDon, kNoReg, kLim};
  // The vector's six values replace kToff, kDFb, kDoff, kDon, kNoReg and kLim in that order.
  if (LimVect)
    for (int n = 0; n < 6; ++n) k[n] = *static_cast<float*>(LimVect->ElemAddr(n + 1));
  // The off-switch control time includes the backlash Gap and one extra tick, so it is never zero.
  wTOff = CheckedNarrow<uint16_t>(Gap + Round(t * k[0]) + 1);
  wDFB = CheckedNarrow<uint16_t>(Round(p * k[1]));
  wDOff = CheckedNarrow<uint16_t>(Round(p * k[2]));
  wDOn = CheckedNarrow<uint16_t>(Round(p * k[3]));
  wNoReg = CheckedNarrow<uint16_t>(Round(p * k[4]));
  wLim = CheckedNarrow<uint16_t>(Round(p * k[5]));
  // The no-regulation zone is never narrower than the dead band or the off-switch zone, whatever
  // kNoReg gives.
  wNoReg = std::max({wNoReg, wDB, wDOff});
  // Coasting time: SW as a share of the span in ticks, plus 60. The result is at least 75 and at
  // least half the dead band's travel time plus 60. Example: SW 40, span 4000, TM 6300 gives 63 +
  // 60 = 123.
  int64_t tsw = Round(double(SW) / double(span) * TM) + 60;
  tsw = std::max<int64_t>({tsw, 75, Round(o / 2 + 60)});
  wTSW = CheckedNarrow<uint16_t>(tsw);
  const uint8_t pk = ProgramKind.load(std::memory_order_relaxed);
  if (pk == 1 || pk == 2) Flags |= fbSetpointsChanged;
}

// Writing wDB directly recomputes DB in percent, rounded to two decimals; for example 40 codes
// over a span of 4000 gives 1.00. The re-derivation that follows then computes wDB again from that
// DB.
void TIVC::SetFieldValue(int i, const void* value) {
  TUlu::SetFieldValue(i, value);
  if (i == 30) {
    const double span = PositiveDivisor(double(Span()), "FB100 - FB0");
    DB = float(std::nearbyint(wDB * 100 / span * 100) / 100);
  }
  // Any write to TM, FB0, FB100, SW, Gap, wDB, DB, Prec or a coefficient re-derives every limit. A
  // limit written directly (fields 31-37) keeps its value only until the next such write.
  if (i == 7 || (i >= 26 && i <= 30) || i == 40 || i == 41 || (i >= 47 && i <= 52)) DeriveSettings();
}

// --- commands ---

void TIVC::UnpackCommand(int i) {
  // Only the command field (1) is handled. Start and Stop move both the code target and SP to the
  // matching end.
  if (i != 1) return;
  switch (Command) {
    case UluCmd::Start:
      SetpointCode = FB100;
      SP = FBMax;
      break;
    case UluCmd::Stop:
      SetpointCode = FB0;
      SP = FBMin;
      break;
    case 10:
      if (ExecutesHere()) {
        RegLocked = 0;
        LowSP = -1;
        ADir = kRegulate;
        // NaN never equals SP, so Sample sees SP != LastEvalSP and re-evaluates the setpoint.
        LastEvalSP = std::nanf("");  // the setpoint held off while locked is taken at the next scan
      }
      break;
    default: break;
  }
}

// On a device that does not execute the block, the setpoint is mirrored locally. It is then
// re-evaluated without forwarding, so no command is sent back.
void TIVC::ForwardCommand(int i) {
  TUlu::ForwardCommand(i);
  if (ExecutesHere() || i != 1) return;
  switch (Command) {
    case UluCmd::Start: SP = FBMax; break;
    case UluCmd::Stop: SP = FBMin; break;
    case 10: Flags |= fbDirValuesChanged; break;
    default: break;
  }
  CheckSetpoint(false);
}

// --- the family's operations ---

bool TIVC::Driving() const { return Drives(LastDir) || TimerRunning(Tmr); }

// DO2 held at 1 keeps the valve under drive control. A 0 lets it return by spring, and AlarmText
// reports that. In simulation the output is left alone, but FastReturn is still computed.
void TIVC::UpdateFastReturn() {
  FastReturn = 0;
  if (!DO2) return;
  bool v;
  if (Mode == UluMode::NotReady || (AutoBaseSt && (Mode == UluMode::Start || Mode == UluMode::Alarm)))
    v = false;
  else if (Mode == UluMode::Loc || Mode == UluMode::Start || Regulating)
    v = true;
  else
    v = ((SSF != 0) != (BaseSt != 0)) != (GS != 0);
  if (!(Sim != 0 && SimulationEnabled.load(std::memory_order_relaxed))) *DO2 = v;
  FastReturn = GS && !v;
}

// Regulating is cleared after every stable state. SettleState sets it again after this call, so
// that order must be kept.
void TIVC::SetStable(uint8_t state, uint8_t switching) {
  TUlu::SetStable(state, switching);
  Regulating = 0;
  UpdateFastReturn();
}

void TIVC::ResetSwitching() {
  // Read before the base call resets the switching state. If a pulse was running, the coasting
  // timer starts and PulseEndFB records where the drive stopped, so AccountPulse can measure the
  // coast.
  const bool pulse = Pulsing != 0;
  TUlu::ResetSwitching();
  UpdateFastReturn();
  PulseLen = 0;
  Pulsing = 0;
  GapPending = 0;
  NotedPlan = 0;
  if (pulse) {
    StartTimer(CoastTimer);
    PulseEndFB = FB;
  }
  LastChecked = FB;
}

void TIVC::StartSwitching(uint8_t target, bool force) {
  // In Auto while regulating, an open directive forces the switching.
  if (target == kRegulate) return;  // regulating is positioning, not a switching
  if (Mode == UluMode::Auto && Regulating && !force && ADir == 1) force = true;
  TUlu::StartSwitching(target, force);
}

void TIVC::SetMode(uint8_t m) {
  if (m == Mode) return;
  // Taken before the base changes the mode. Entering Auto returns to regulating if it was the
  // directive, regulation was active, or regulation is not locked.
  const bool wasRegulate = ADir == kRegulate;
  TUlu::SetMode(m);
  if (m == UluMode::Auto && (wasRegulate || Regulating || !RegLocked)) ADir = kRegulate;
  UpdateFastReturn();
}

void TIVC::ClearAlarms() {
  // Zone 14 is not a table row, so the next Decide sees a zone change and re-reads the tables for
  // the zone ClassifyZone computes then.
  if (AlarmNo != 0 || Alm) Zone = 14;
  TUlu::ClearAlarms();
}

void TIVC::SetAlarm(uint8_t n) {
  // Setting the same alarm again does nothing. A closing-torque alarm (16) is an alarm only unless
  // the drive is opening, and an opening-torque alarm (17) only unless it is closing.
  if (n == AlarmNo) return;
  AlarmNo = n;
  if (n == 16)
    Alm = LastDir != Set_1;
  else if (n == 17)
    Alm = LastDir != Set_0;
  else
    Alm = n != 0;
}

// Regulation always counts as a different direction.
bool TIVC::DirDiffers(uint8_t target) { return Regulating || (target != 0) != (Dir != 0); }

// Outcomes outside 1-6 are ignored. Outcomes 1 and 4 settle closed with the target at FB0, 3 and 6
// open at FB100, and 2 and 5 keep SPFB and mark regulation. A drive still running sets Resync, so
// Decide stops it on the next scan.
void TIVC::SettleState(uint8_t outcome) {
  if (outcome < 1 || outcome > 6) return;
  if (Driving()) Resync = 1;
  SetStable(outcome == 1 || outcome == 4 ? 0 : 1, 0);
  Regulating = outcome == 2 || outcome == 5;
  if (outcome == 1 || outcome == 4)
    SPFB = FB0;
  else if (outcome == 3 || outcome == 6)
    SPFB = FB100;
  TargetFB = SPFB;
  UpdateFastReturn();
}

void TIVC::LeaveStart() {
  ZUL_ASSERT(AlarmNo != 1);
  ResetSwitching();
  TargetFB = SPFB = FB;
  // An unknown zone leaves the state as it is.
  if (Zone == 14) return;
  SettleState(kDirection[Zone][0]);
  // Alarms 1, 16, 17, 18, 23 and 24 that are already active are kept, and the table's alarm does
  // not replace them.
  const uint8_t a = kAlarm[Zone][0];
  if (a != 0 && AlarmNo != 1 && AlarmNo != 16 && AlarmNo != 17 && AlarmNo != 18 && AlarmNo != 23 &&
      AlarmNo != 24)
    SetAlarm(a);
  if (AlarmNo != 0) {
    SetMode(UluMode::Alarm);
  } else {
    ClearAlarms();
    PreferredMode();
  }
}

// A full travel towards the base state clears DO2 and returns by spring within TMB ticks.
// Otherwise a full travel lasts TM plus a margin. Example: TM 6300, wDOn 20, Gap 30 and span 4000
// give (252000 + 30 + 2000) / 4000 = 63, so PulseLen is 6363. A short pulse keeps the PulseLen
// that Position set.
void TIVC::DrivePulse(bool open, bool full) {
  FastReturn = 0;
  uint8_t d = open ? Set_1 : Set_0;
  if (DO2) {
    FastReturn = full && (open == (BaseSt != 0));
    if (!(Sim != 0 && SimulationEnabled.load(std::memory_order_relaxed))) *DO2 = !FastReturn;
    if (FastReturn) d = open ? Support_1 : Support_0;  // kind 1 clears both outputs: the spring returns it
  }
  Drive(d);
  if (open) {
    if (LastDir == Set_0)
      LastDir = ClrOuts;  // the reversal pause runs
    else if (FastReturn)
      LastDir = Set_1;
  } else {
    if (LastDir == Set_1)
      LastDir = ClrOuts;
    else if (FastReturn)
      LastDir = Set_0;
  }
  PulseUp = open;
  if (full) {
    if (FastReturn) {
      PulseLen = TMB;
    } else {
      const int64_t span = int64_t(PositiveDivisor(double(Span()), "FB100 - FB0"));
      const int64_t t = std::max<int64_t>((2 * int64_t(TM) * wDOn + Gap + span / 2) / span, 50);
      PulseLen = int32_t(std::min<int64_t>(int64_t(TM) + t, 65535));
    }
  }
  TargetFB = SPFB;
  // -1 marks the backlash phase until AccountPulse replaces it.
  TLS = uint16_t(-1);
  Reference = FB;
  TravelStart = FB;
  // UpdateMotionState compares the current class with this one to tell whether the valve has left
  // its start zone.
  StartClass = uint8_t(PositionClass(FB));
  StartTimer(Tmr);
}

// With FB0 1000 and wDOff 30, a code of 1030 is class 0 and 1031 is class 1. Class 2 mirrors this
// below FB100.
int TIVC::PositionClass(int64_t code) const {
  if (code <= int64_t(FB0) + wDOff) return 0;
  if (code >= int64_t(FB100) - wDOff) return 2;
  return 1;
}

void TIVC::CheckSetpoint(bool forward) {
  // Both divisors must be positive, otherwise PositiveDivisor is called with its name.
  const double span = PositiveDivisor(double(Span()), "FB100 - FB0");
  const double range = PositiveDivisor(double(FBMax) - double(FBMin), "FBMax - FBMin");
  // wNoReg expressed as a percentage of the span, compared with SP.
  const float x = float(wNoReg * 100.0 / span);
  // "Minus" at the lower end as at the upper: the close still comes through SPFB <= FB0 + wNoReg.
  if (SP <= FBMin - x) {
    SP = FBMin;
    if (ADir == 1) ADir = 0;
  } else if (SP >= FBMax - x) {
    SP = FBMax;
    if (ADir == 0) ADir = 1;
  }
  LastEvalSP = SP;
  // With FB0 1000, span 4000, FBMin 0, FBMax 100 and SP 25, the code is 1000 + 1000 = 2000. It is
  // clamped to 16 bits.
  const int64_t code = std::clamp<int64_t>(Round(span * (SP - FBMin) / range) + FB0, 0, 65535);
  // The new code is only published in manual and automatic modes.
  if (Mode != UluMode::Man && Mode != UluMode::Auto) return;
  const int cls = PositionClass(code);
  // If the target and the valve are already at the same end, nothing changes.
  if (cls != 1 && cls == PositionClass(FB)) return;
  // While regulation is locked or the local panel setpoint is active, a mid-range request keeps
  // the current target.
  if ((RegLocked || LowSP >= 0) && ExecutesHere() && cls == 1) {
    SPFB = TargetFB;
    return;
  }
  // Changes below a quarter of the sensor precision are ignored; span 4000 and Prec 0.5 give 5
  // codes.
  if (std::fabs(double(code) - SPFB) < span * Prec / 400) return;
  SPFB = SetpointCode = uint16_t(code);
  Flags |= fbDirValuesChanged;
  // If the new target lies on the other side of the valve than the running target, TravelStart is
  // cleared so Learn takes no travel time from this motion.
  if (TLS != 0 && (int64_t(code) - FB) * (int64_t(TargetFB) - FB) < 0) TravelStart = 0;
  if (!forward) return;
  int32_t cmd = 0;
  // A forwarded target inside the no-regulation zone of an end becomes a Stop or Start command,
  // executed through the command field.
  if (SPFB <= int64_t(FB0) + wNoReg)
    cmd = UluCmd::Stop;
  else if (SPFB >= int64_t(FB100) - wNoReg)
    cmd = UluCmd::Start;
  if (cmd == 0) return;
  Command = cmd;
  ExecCommandField(CommandFieldInfo());
}

// --- life cycle ---

void TIVC::Initialize() {
  // Resets timers, the estimate and the statistics. SPFB 65535 means "no setpoint yet" to
  // Position.
  TUlu::Initialize();
  ResetTimer(Tmr);
  StartTimer(SampleTimer);
  StartTimer(CorrectTimer);
  ResetTimer(CoastTimer);
  Regulating = Resync = FastReturn = Pulsing = 0;
  LastUp = 2;
  FB = FB0;
  TLS = 0;
  Zone = PrevZone = 14;
  LowSP = -1;
  SPFB = SetpointCode = 65535;
  // With a limits vector the limits are derived at once. A range error is reported, not thrown, so
  // initialisation finishes.
  if (LimVect) {
    try {
      DeriveSettings();
    } catch (const vante::EZul&) {
      ReportFbException("TIVC.Initialize", this);
    }
  }
  SP = FBProc = FBMin;
  LastEvalSP = SP;
  LastTargetFB = TargetFB;
  // Statistics start from the current settings with no samples. AutoCorrectSettings needs more
  // than 10 samples before changing a field.
  StFB0 = {float(FB0), 0};
  StFB100 = {float(FB100), 0};
  StTM = {float(TM), 0};
  StSW = {float(SW), 0};
  StGap = {float(Gap), 0};
  StCorr = StRereg = {};
}

// --- the scan ---

void TIVC::Serve() {
  // Sample also runs where the block only mirrors. The steps below run only on the executing
  // device, and later steps read what earlier ones set this scan.
  Sample();
  if (ExecutesHere()) {
    const bool first = !Ready;
    UpdateModel();
    ReadPosition(first);
    ClassifyZone();
    AccountPulse();
    if (Command == 9) {  // Stop: the running drive is stopped and settled
      if (Driving()) Resync = 1;
      Command = 0;
      ClearAlarms();
    }
    RunModes();
    if (Mode == UluMode::Man || Mode == UluMode::Auto) Position();
    FullTravel();
    if (Pulsing) EndPulse();
    Torque();
    UpdateMotionState();
    Decide();
  }
  PublishState();
  // Regulating shows as state 4 while a pulse runs and as 5 otherwise.
  if (Regulating) State = GS ? 4 : 5;
  // Menu bits: 2 open, 3 close, 8 stop. A closing-torque alarm removes close and an opening-torque
  // alarm removes open. Stop is then offered exactly when open is.
  const uint16_t openBit = 1 << 2, closeBit = 1 << 3, stopBit = 1 << 8;
  if (AlarmNo == 16) {
    MenuMask &= uint16_t(~closeBit);
    SureMenuMask &= uint16_t(~closeBit);
  } else if (AlarmNo == 17) {
    MenuMask &= uint16_t(~openBit);
    SureMenuMask &= uint16_t(~openBit);
  }
  MenuMask = uint16_t((MenuMask & ~stopBit) | ((MenuMask & openBit) ? stopBit : 0));
  SureMenuMask = uint16_t((SureMenuMask & ~stopBit) | ((SureMenuMask & openBit) ? stopBit : 0));
  // Bit 9 offers the unlock command while regulation is locked.
  if (RegLocked) MenuMask |= 1 << 9;
  if (!(Flags & fbCommandsChanged)) Command = 0;
}

void TIVC::Sample() {
  // FBProc maps the code estimate linearly onto FBMin..FBMax.
  ApplySimulation();
  const double span = PositiveDivisor(double(Span()), "FB100 - FB0");
  if (!ExecutesHere()) TravelPos = int32_t(Round((double(FB) - FB0) / span * TM));
  FBProc = float(FBMin + (double(FBMax) - FBMin) * (double(FB) - FB0) / span);
  // A target set from outside, such as a full-travel end, is converted back into SP and re-checked
  // with forwarding.
  if (TargetFB != LastTargetFB) {
    LastTargetFB = TargetFB;
    SP = float(FBMin + (double(FBMax) - FBMin) * (double(TargetFB) - FB0) / span);
    CheckSetpoint(true);
  } else if (SP != LastEvalSP) {
    CheckSetpoint(true);  // a PID writes SP through its output reference
  }
  // Corrections are tried every 100 ticks.
  if (AutoCorrect && TimerElapsed(CorrectTimer) >= 100) {
    StartTimer(CorrectTimer);
    AutoCorrectSettings();
  }
}

void TIVC::AutoCorrectSettings() {
  // A statistic is applied only with more than 10 samples and an average within DB percent of the
  // current value. For TM 6300 and DB 1, the average must lie between 6237 and 6363. Writing
  // through SetFieldValue re-derives the limits.
  auto correct = [&](Stat& s, float current, int field, auto store) {
    if (s.N <= 10 || std::fabs(s.Avg - current) > std::fabs(current) * DB / 100) return;
    store(field, s.Avg);
    s.N = 0;
  };
  auto storeWord = [&](int field, float v) {
    const uint16_t w = uint16_t(std::clamp<int64_t>(Round(v), 0, 65535));
    SetFieldValue(field, &w);
  };
  auto storeSmall = [&](int field, float v) {
    const int16_t w = int16_t(std::clamp<int64_t>(Round(v), INT16_MIN, INT16_MAX));
    SetFieldValue(field, &w);
  };
  auto storeInt = [&](int field, float v) {
    const int32_t w = int32_t(Round(v));
    SetFieldValue(field, &w);
  };
  correct(StTM, float(TM), 7, storeInt);
  correct(StSW, float(SW), 28, storeSmall);
  correct(StGap, float(Gap), 29, storeSmall);
  correct(StFB0, float(FB0), 26, storeWord);
  correct(StFB100, float(FB100), 27, storeWord);
}

// The simulated travel counts one unit per tick, in steps of at most 100 and only after 5 ticks.
// When nothing drives, a closed end switch resets it to 0 or TM.
void TIVC::UpdateModel() {
  // Without a sensor, or simulated, the model is the position; with one it follows the estimate.
  if (!SensorFB || (Sim != 0 && SimulationEnabled.load(std::memory_order_relaxed))) {
    const uint32_t t = TimerElapsed(TravelTimer);
    if (t >= 5) {
      const int32_t step = int32_t(std::min<uint32_t>(t, 100));
      if (LastDir == Set_1 || LastDir == Support_1)
        TravelPos = std::min(TravelPos + step, TM);
      else if (LastDir == Set_0 || LastDir == Support_0)
        TravelPos = std::max(TravelPos - step, 0);
      else if (S0 && *S0)
        TravelPos = 0;
      else if (S1 && *S1)
        TravelPos = TM;
      StartTimer(TravelTimer);
    }
  } else {
    TravelPos = int32_t(Round((double(FB) - FB0) * TM / PositiveDivisor(double(Span()), "FB100 - FB0")));
  }
}

// Builds FB as a blend of the sensor reading and the drive model. The blend limits spikes and
// drift, and raises alarms 18 and 19 when they exceed twice wDFB.
void TIVC::ReadPosition(bool first) {
  const int64_t span = Span();
  const int64_t tm = int64_t(PositiveDivisor(TM, "TM"));
  if (SensorFB && !(Sim != 0 && SimulationEnabled.load(std::memory_order_relaxed))) {
    if (SensorType == dtByte) {
      Measured = *static_cast<const uint8_t*>(SensorFB);
    } else {
      uint16_t w;
      std::memcpy(&w, SensorFB, 2);
      // XOR 0x8000 maps the signed range -32768..32767 onto 0..65535.
      Measured = SensorType == dtWord ? w : uint16_t(w ^ 0x8000);  // a signed channel in offset code
    }
  } else {
    Measured = uint16_t(std::clamp<int64_t>(Round(double(span) * TravelPos / double(tm)) + FB0, 0, 65535));
  }
  // A board's reading is sampled when the board brings new data (at the latest every 100 ticks); a
  // reading of no board every 10 ticks. A board that starts again brings a position unrelated to the
  // estimate, so it restarts it like the first scan.
  const bool fromBoard = SensorBoard && !(Sim != 0 && SimulationEnabled.load(std::memory_order_relaxed));
  bool restart = first;
  if (fromBoard) {
    if (SensorBoard->Ready && !BoardWasReady) restart = true;
    BoardWasReady = SensorBoard->Ready;
  }
  if (restart) {
    FB = Model = LastChecked = Reference = Measured;
    StartTimer(SampleTimer);
  }
  const uint32_t elapsed = TimerElapsed(SampleTimer);
  const bool due = fromBoard ? SensorBoard->DataArrived != 0 || elapsed >= 100 : elapsed >= 10;
  if (!restart && !due) return;
  StartTimer(SampleTimer);
  // The model advances by what the drive covered since the last sample.
  const int64_t moved = span * std::min<uint32_t>(elapsed, 200) / tm;
  int64_t model = Model;
  if (LastDir == Set_1 || LastDir == Support_1)
    model += moved;
  else if (LastDir == Set_0 || LastDir == Support_0)
    model -= moved;
  // 65535 is kept out of the model.
  model = std::clamp<int64_t>(model, 0, 65534);
  const int64_t prev = FB;
  // The measurement is limited to the range between the previous estimate and the model. If it is
  // within wDFB of that limit, it pulls the estimate: halfway while driving, a quarter while
  // standing. Example: previous 2000, model 2063, measured 2100 and wDFB 40 give a limit of 2063
  // and, while driving, 2081.
  int64_t est = std::clamp<int64_t>(Measured, std::min(prev, model), std::max(prev, model));
  const int64_t diff = int64_t(Measured) - est;
  if (std::llabs(diff) <= wDFB) est = Driving() ? (Measured + est) / 2 : est + diff / 4;
  FB = uint16_t(est);
  Model = FB;  // the next sample's drive travel starts from the estimate
  // These alarms are checked only outside a switching, and not while a torque alarm or alarm 1 is
  // active.
  if (!GS && AlarmNo != 1 && AlarmNo != 16 && AlarmNo != 17) {
    if (std::llabs(int64_t(Measured) - FB) > 2 * int64_t(wDFB)) SetAlarm(18);
    if (std::llabs(int64_t(FB) - LastChecked) > 2 * int64_t(wDFB)) {
      SetAlarm(19);
      LastChecked = FB;
    }
  }
  // An estimate beyond an end by more than wLim raises 23 or 24 and is replaced by the raw
  // measurement.
  if (wLim < FB0 && FB < int64_t(FB0) - wLim) {
    SetAlarm(23);
    Model = FB = Measured;
  } else if (FB > int64_t(FB100) + wLim) {
    SetAlarm(24);
    Model = FB = Measured;
  }
}

void TIVC::ClassifyZone() {
  // Without a switch input, each end switch is emulated from FB, with wDOff as hysteresis. A real
  // switch closing resets the simulated travel.
  if (S0) {
    if (*S0 && !KV0) TravelPos = 0;
    KV0 = *S0 != 0;
  } else {
    KV0 = FB <= FB0 || (KV0 && FB <= int64_t(FB0) + wDOff);
  }
  if (S1) {
    if (*S1 && !KV100) TravelPos = TM;
    KV100 = *S1 != 0;
  } else {
    KV100 = FB >= FB100 || (KV100 && FB >= int64_t(FB100) - wDOff);
  }
  const int z = PositionClass(FB) == 2 ? 2 : FB > int64_t(FB0) + wDOff ? 1 : 0;
  // Zone = 4 × class + 2 × KV0 + KV100 + 1 gives 1-12. A mid position without switches is 5, and
  // closed with KV0 is 3. Zones 0 and 13 are the switchless end cells past an end by wDOn or more.
  Zone = uint8_t(4 * z + 2 * (KV0 != 0) + (KV100 != 0) + 1);
  if (Zone == 1 && FB <= int64_t(FB0) - wDOn) Zone = 0;
  if (Zone == 9 && FB >= int64_t(FB100) + wDOn) Zone = 13;
}

// While a pulse runs, TLS is -1 during the Gap ticks and then the elapsed time, clamped to
// 1..65533 so it never takes the two special values.
void TIVC::AccountPulse() {
  if (Pulsing) {
    const uint32_t t = TimerElapsed(Tmr);
    TLS =
        t < uint32_t(std::max<int16_t>(Gap, 0)) ? uint16_t(-1) : uint16_t(std::clamp<uint32_t>(t, 1, 65533));
    // The backlash of a reversal: the ticks until the valve left the reference, less its travel.
    if (GapPending && std::llabs(int64_t(FB) - Reference) > wDFB) {
      GapPending = 0;
      if ((Mode == UluMode::Man || Mode == UluMode::Auto) && !FastReturn) {
        const double travel = double(std::llabs(int64_t(FB) - Reference)) * double(TM) / double(Span());
        StGap.Add(float(std::max(0.0, t - travel)));
      }
    }
    return;
  }
  // After a pulse the valve coasts for wTSW ticks. Then the coast distance from PulseEndFB is
  // sampled, and Coasted doubles the next start threshold.
  if (Regulating && !GS && TimerRunning(CoastTimer)) {
    if (TimerElapsed(CoastTimer) < wTSW) {
      TLS = uint16_t(-2);
    } else {
      ResetTimer(CoastTimer);
      TLS = 0;
      Coasted = 1;
      if ((Mode == UluMode::Man || Mode == UluMode::Auto) && !FastReturn)
        StSW.Add(float(std::llabs(int64_t(FB) - PulseEndFB)));
      LastChecked = FB;
    }
  }
}

void TIVC::Position() {
  const int64_t span = Span();
  int64_t target = SPFB;
  // The local-panel setpoint is a percent of the span: span 4000 and LowSP 50 give FB0 + 2000. In
  // lock modes 2 and 3, a new target from it locks regulation.
  if (LowSP >= 0) {
    target = (span * LowSP + 50) / 100 + FB0;
    if (target != TargetFB && (LockMode == 2 || LockMode == 3)) RegLocked = 1;
  }
  if (Mode == UluMode::Auto && ADir != kRegulate) return;  // automatic open or close: a full travel
  if (SPFB == 65535 && LowSP < 0) return;                  // no setpoint yet
  const bool inRange = target > int64_t(FB0) + wNoReg && target < int64_t(FB100) - wNoReg;
  // Each scan the pulse length moves a quarter of the way to the plan. Example: t 100 and 200
  // codes left with TM 6300 and span 4000 give a plan of 415, so PulseLen 400 becomes 403.
  if (Pulsing) {
    // Adapt the expected length: the elapsed ticks plus what is left beyond the coasting.
    const int64_t t = TimerElapsed(Tmr);
    const int64_t left = std::max<int64_t>(std::llabs(target - FB) - SW, 0);
    const int64_t plan = t + CheckedDiv(left * TM, span);
    PulseLen += int32_t((plan - PulseLen) / 4);
    if (std::llabs(plan - NotedPlan) >= wTOff / 4) {
      StCorr.Add(float(plan - NotedPlan));
      NotedPlan = int32_t(plan);
    }
    // A plan that grows beyond the first length by 2 × wTOff raises 21 when opening or 22 when
    // closing. One that shrinks by wTOff raises 20.
    if (AlarmNo != 1 && AlarmNo != 16 && AlarmNo != 17 && AlarmNo == 0) {
      if (PulseLen > int64_t(LastPulse) + 2 * int64_t(wTOff))
        SetAlarm(PulseUp ? 21 : 22);
      else if (int64_t(LastPulse) >= int64_t(PulseLen) + wTOff)
        SetAlarm(20);
    }
    return;
  }
  // Pulses start only when standing, with the target outside the no-regulation zones. The distance
  // must be at least the dead band and the coast threshold.
  if (GS || !inRange) return;
  const int64_t d = std::llabs(target - FB);
  const int64_t sw = Coasted ? 2 * int64_t(SW) : SW;
  const bool standing = !Driving();
  if (!standing || d < wDB || d < sw) return;
  if (target == TargetFB && AlarmNo != 0) return;
  const bool up = target > FB;
  const bool reversal = LastUp != 2 && (LastUp != 0) != up;
  // Ticks cover only the distance beyond coasting. d 300, SW 40, TM 6300, span 4000 and Gap 30
  // give 260 codes, which is 410 + 30 = 440 ticks.
  int64_t beyond = d - SW - (Coasted ? SW / 2 : 0);
  if (reversal) beyond += SW;  // the coasting helps no more: it went the other way
  // The coasting alone covers the distance, so the target is taken as reached without a pulse.
  if (beyond <= 0) {
    TargetFB = uint16_t(target);
    return;
  }
  int64_t ticks = (beyond * TM + span / 2) / span + Gap;
  ZUL_ASSERT_MSG(ticks <= 65535, "TIVC: длительность импульса больше 65535 тиков");
  // A repeated pulse to the same target is recorded, negative when it reverses.
  if (target == TargetFB) StRereg.Add(float(reversal ? -d : d));
  PulseLen = int32_t(ticks);
  LastPulse = uint16_t(ticks);
  NotedPlan = int32_t(ticks);
  SPFB = uint16_t(target);
  GS = 1;  // a switching whose state stays: the valve keeps regulating while it moves
  Dir = SSF ^ GS;
  Pulsing = 1;
  Coasted = 0;
  // Only a reversal has backlash to measure in AccountPulse.
  GapPending = reversal;
  LastUp = up;
  ResetTimer(CoastTimer);
  DrivePulse(up, false);
}

void TIVC::FullTravel() {
  // A difference between SSF and Dir outside a pulse starts a full travel, unless the valve
  // already stands at that end with its switch set.
  if (Pulsing || GS) return;
  if (!SSF && Dir) {
    if (PositionClass(FB) == 2 && KV100) {
      SettleState(3);
    } else {
      Regulating = 0;
      SetStable(0, 1);
      DrivePulse(true, true);
    }
  } else if (SSF && !Dir) {
    if (PositionClass(FB) == 0 && KV0) {
      SettleState(1);
    } else {
      Regulating = 0;
      SetStable(1, 1);
      DrivePulse(false, true);
    }
  } else {
    return;
  }
  // A full travel drops the local-panel setpoint. Lock modes 1 and 3 then lock regulation.
  LowSP = -1;
  if (LockMode == 1 || LockMode == 3) RegLocked = 1;
}

void TIVC::EndPulse() {
  const int64_t t = TimerElapsed(Tmr);
  // The pulse ends when the estimate is within SW of the target in the drive's direction, or when
  // PulseLen has elapsed.
  const bool reached =
      PulseUp ? int64_t(FB) >= int64_t(TargetFB) - SW : int64_t(FB) <= int64_t(TargetFB) + SW;
  if (!reached && t < PulseLen) return;
  // Only a travel over at least half the span teaches the travel time.
  Learn(std::llabs(int64_t(FB) - TravelStart) * 2 >= Span());
  ResetSwitching();
  TLS = uint16_t(std::clamp<int64_t>(t, 1, 65533));
  Reference = FB;
  Resync = 0;
  SettleState(kDirection[Zone][0]);
}

// Scales the measured ticks, less Gap, to a full span. 2400 codes in 3810 ticks with Gap 30 and
// span 4000 give 3780 × 4000 / 2400 = 6300.
void TIVC::Learn(bool enough) {
  if ((Mode != UluMode::Man && Mode != UluMode::Auto) || FastReturn) return;
  if (enough && TravelStart != 0) {
    const double moved = double(std::llabs(int64_t(FB) - TravelStart));
    const double ticks = double(TimerElapsed(Tmr)) - std::max<int16_t>(Gap, 0);
    StTM.Add(float(ticks * double(Span()) / moved));
  }
}

void TIVC::Torque() {
  // If both torque inputs are on, only the one matching the motion is kept.
  bool a0 = AMS0 && *AMS0, a1 = AMS1 && *AMS1;
  if (a0 && a1) {
    if (LastDir == Set_1 || (Pulsing && PulseUp))
      a0 = false;  // opening: the closing torque cannot be meant
    else
      a1 = false;
  }
  auto handle = [&](bool on, uint8_t alarm) {
    // Acts only when an input and its alarm disagree. The alarms are cleared first, so an input
    // dropping clears its alarm.
    if (on == (AlarmNo == alarm)) return;
    ClearAlarms();
    if (!on) return;
    SetAlarm(alarm);
    // A full travel settles open on opening torque and closed on closing torque. A pulse settles
    // by its zone after the reset.
    if (GS) {  // the running switching counts as done
      const bool pulse = Pulsing != 0;
      if (!pulse) SetStable(alarm == 17 ? 1 : 0, 0);
      ResetSwitching();
      if (pulse) SettleState(kDirection[Zone][0]);
    }
  };
  if (AlarmNo != 1) {
    handle(a0, 16);
    handle(a1, 17);
  }
}

// Column 8 means "no decision yet" and Decide skips it. A full travel past PulseLen gives 3 or 7.
// A travel that has left its start class, or run wTOff ticks, gives 2 or 6.
void TIVC::UpdateMotionState() {
  if (Mode < UluMode::Alarm) {
    MotionState = 0;
  } else if (GS) {
    const bool opening = PulseUp != 0;
    const int64_t t = TimerElapsed(Tmr);
    if (!Pulsing && t >= PulseLen)
      MotionState = opening ? 3 : 7;
    else if (FastReturn)
      MotionState = 8;
    else if (t >= wTOff || PositionClass(FB) != StartClass)
      MotionState = opening ? 2 : 6;
    else
      MotionState = 8;
  } else if (!SSF) {
    MotionState = 1;
  } else if (Regulating) {
    // Shortly after a drive, unless the outputs are cleared, regulation is still undecided.
    MotionState = TimerElapsed(Tmr) < wTOff && LastDir != ClrOuts ? 8 : 5;
  } else {
    MotionState = 4;
  }
}

void TIVC::Decide() {
  // The tables are read only when zone or motion changed and both are known. Outcomes 4-6 need the
  // cell's alarm.
  uint8_t outcome = 0;
  const bool changed = Zone != PrevZone || MotionState != PrevMotion;
  PrevZone = Zone;
  PrevMotion = MotionState;
  if (changed && Zone != 14 && MotionState != 8) {
    outcome = kDirection[Zone][MotionState];
    const uint8_t alarm = kAlarm[Zone][MotionState];
    if (alarm != 0 && AlarmNo == 0) SetAlarm(alarm);
    if (alarm == 0 && outcome >= 4) outcome = 0;
  }
  const bool alarmed = Alm && Mode > UluMode::Alarm;
  // The drive stops on an alarm, a resync request, or an outcome reached while driving. A full
  // travel that reached an end first feeds the statistics.
  if (alarmed || Resync || (outcome >= 1 && outcome <= 3 && Driving())) {
    const bool up = PulseUp != 0, full = GS && !Pulsing;
    if (full && outcome >= 1 && outcome <= 3 && !alarmed) {
      // A full travel reached its end: what it took teaches the travel time and the end's code.
      Learn(std::llabs(int64_t(FB) - TravelStart) * 2 >= Span());
      if ((Mode == UluMode::Man || Mode == UluMode::Auto) && !FastReturn) {
        if (outcome == 3 && FB > int64_t(FB100) - wDOn) StFB100.Add(FB);
        if (outcome == 1 && FB < int64_t(FB0) + wDOn) StFB0.Add(FB);
      }
    }
    ResetSwitching();
    // The valve stops: the setpoint becomes where it will stand, the coasting beyond the estimate.
    int64_t stop = int64_t(FB) + (up ? SW : -SW);
    if (full && up && KV100 && stop >= int64_t(FB100) - wDOff) stop = FB100;
    if (full && !up && KV0 && stop <= int64_t(FB0) + wDOff) stop = FB0;
    SPFB = uint16_t(std::clamp<int64_t>(stop, 0, 65535));
    Resync = 0;
    SettleState(outcome >= 1 && outcome <= 3 ? outcome : kDirection[Zone][0]);
  } else if (outcome >= 1 && outcome <= 3) {
    SettleState(outcome);
  }
  // An alarm in a mode above Alarm switches to Alarm mode.
  if (Alm && Mode > UluMode::Alarm) SetMode(UluMode::Alarm);
}

// --- design check ---

void TIVC::CheckSettings(std::string& text) {
  // Each broken rule appends one line to text. Nothing here changes the settings.
  TUlu::CheckSettings(text);
  const std::string desc = DescribeFB(this);
  const char* d = desc.c_str();
  const int64_t span = Span();
  auto add = [&](const std::string& line) { text = JoinLines(text, line); };
  if (span < 4000)
    add(FormatText("В %s FB100(%d) должно быть больше FB0 (%d) минимум на %d", d, FB100, FB0, 4000));
  if (OutTyp != okTwoWithFb)
    add(FormatText("В %s поле OutTyp обязательно должно быть установлено в <%s>", d,
                   kOutKindTexts[okTwoWithFb]));
  if (wDB <= SW)
    add(FormatText("В %s зона нечувствительности (поля DB и wDB, %d) должна быть больше выбега (поле SW, %d)",
                   d, wDB, SW));
  if (FB0 == 65535)
    add(FormatText("В %s положение KB0 (поле FB0, %d) не должно быть равно специальному значению %d. ", d,
                   FB0, 65535));
  if (FB100 == 65535)
    add(FormatText("В %s положение KB100 (поле FB100, %d) не должно быть равно специальному значению %d. ", d,
                   FB100, 65535));
  if (FB0 <= wLim)
    add(FormatText(
        "ПРЕДУПРЕЖДЕНИЕ! В %s положение KB0 (поле FB0, %d) должно быть больше зоны неверного ДП (поле "
        "wLim, %d). При такой настройке НЕВОЗМОЖНО диагностировать обрыв цепи ДП, а измерение положения "
        "FB0 будет неточным",
        d, FB0, wLim));
  if (65535 - wLim <= FB100)
    add(FormatText(
        "ПРЕДУПРЕЖДЕНИЕ! В %s положение KB100 (поле FB100, %d) должно быть меньше %d (%d минус зона "
        "неверного ДП (поле wLim, %d)). При такой настройке НЕВОЗМОЖНО диагностировать перегрузку цепи "
        "ДП, а измерение положения FB100 будет неточным",
        d, FB100, 65535 - wLim, 65535, wLim));
  if (FB0 <= wDOn)
    add(FormatText(
        "ПРЕДУПРЕЖДЕНИЕ! В %s положение KB0 (поле FB0, %d) должно быть больше зоны установки конечника "
        "(поле wDon, %d). При такой настройке НЕВОЗМОЖНО диагностировать отказ КВ0, а измерение положения "
        "FB0 будет неточным",
        d, FB0, wDOn));
  if (65535 - wDOn <= FB100)
    add(FormatText(
        "ПРЕДУПРЕЖДЕНИЕ! В %s положение KB100 (поле FB100, %d) должно быть меньше %d (%d минус зона "
        "установки конечника (поле wDon, %d)). При такой настройке НЕВОЗМОЖНО диагностировать отказ КВ100, "
        "а измерение положения FB100 будет неточным",
        d, FB100, 65535 - wDOn, 65535, wDOn));
  if (FB0 <= SW)
    add(FormatText("В %s положение KB0 (поле FB0, %d) должно быть больше выбега (поле SW, %d).", d, FB0, SW));
  if (65535 - SW <= FB100)
    add(FormatText(
        "В %s положение KB100 (поле FB100, %d) должно быть меньше %d (%d минус выбег (поле SW, %d)).", d,
        FB100, 65535 - SW, 65535, SW));
  if (3 * int64_t(wNoReg) >= span)
    add(FormatText(
        "В %s расстояние между конечниками(поля FB0 и FB100) должно быть больше трёх зон отсутствия "
        "регулирования (поле wNoReg, %d)",
        d, wNoReg));
  if (wNoReg < wDOff)
    add(FormatText(
        "В %s зон отсутствия регулирования (поле wNoReg, %d) должно быть больше (или равно) зоне схода с "
        "конечника (поле wDOff, %d)",
        d, wNoReg, wDOff));
  // m10 is the off-switch zone in ticks plus Gap. m11 repeats the coasting-time formula of
  // DeriveSettings. m12 bounds TM so that pulse lengths fit 16 bits at the given DB.
  if (span > 0) {  // the travel checks scale by the span
    const int64_t m10 = Round(double(wDOff) / double(span) * TM) + Gap;
    if (m10 >= wTOff)
      add(FormatText("В %s зоны контроля конечника (поле wTOff, %d) должна быть больше %lld", d, wTOff,
                     (long long)m10));
    int64_t m11 = std::max<int64_t>(Round(double(SW) / double(span) * TM) + 60, 75);
    m11 = std::max<int64_t>(m11, Round(double(TM) * DB / 100 / 2 + 60));
    if (m11 - 1 >= wTSW)
      add(FormatText("В %s время контроля выбега (поле wTSW, %d) должно быть больше %lld тиков", d, wTSW,
                     (long long)(m11 - 1)));
    const int64_t m12 =
        int64_t(std::trunc((65535 - double(Gap) / double(span)) / (3 * double(DB) / 100 + 1)));
    if (m12 <= TM)
      add(FormatText("В %s время хода (поле TM, %d) должна быть меньше %lld (при DB=%3.1f%%)", d, TM,
                     (long long)m12, double(DB)));
  }
  if (AutoBaseSt && !DO2 && Ref(13) == 0)
    add(FormatText("В %s поле AutoBaseSt должно быть FALSE или назначена ссылка DO2", d));
  // TMB is printed divided by 100, with 1000 ticks shown as ten seconds. It must stay below a
  // fifth of TM and below 1000, and above 10.
  if (Ref(13) != 0) {
    if (TM / 5 < TMB)
      add(FormatText("В %s поле TMB (%3.2f) должно быть МЕНЬШЕ пятой части CTm (%3.2f)", d, TMB / 100.0,
                     (TM / 5) / 100.0));
    else if (TMB >= 1000)
      add(FormatText("В %s поле TMB (%3.2f) должно быть МЕНЬШЕ 10 секунд", d, TMB / 100.0));
    else if (TMB <= 10)
      add(FormatText("В %s поле TMB (%d) должно быть БОЛЬШЕ 10 тиков таймера", d, TMB));
  }
  if (FBMin >= FBMax)
    add(FormatText(
        "В %s Положение FB0 в физ. ед. (поле FBMin, %3.2f) должна быть меньше, чем положение FB100 в физ. "
        "ед. (поле FBMin, %3.2f)",
        d, double(FBMin), double(FBMax)));
}

}  // namespace blocks
