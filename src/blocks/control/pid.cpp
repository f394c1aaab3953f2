/*
 * Implements the PID controller block, which regulates a process value through a computed output
 * on each scan. Fields 5-92 are served by the switch and table here and lower numbers by TInterf.
 * References are fourteen fixed inputs and outputs plus condition/value pairs whose count follows
 * the reference count; the pairs' modes and priorities travel as extra data. Serve primes on the
 * first scan, lets the output entry follow the actuator for three scans, then evaluates pairs and
 * reads inputs. It then dispatches on Mode: Auto and Remote run ControlStep (incremental PID, or
 * proportional when AbsNol is set), and Tail clamps the output and writes it to AOOutPut.
 */
#include "blocks/control/pid.h"

#include <cmath>
#include <vector>

#include "blocks/control/checked_math.h"
#include "blocks/control/ref_guard.h"
#include "kolt/base/qvbputil.h"
#include "kolt/block/fbtypes.h"
#include "kolt/block/qvfbutil.h"
#include "kolt/files/qvfile.h"
#include "kolt/project/device.h"
#include "vante/exceptions.h"

namespace blocks {

using namespace kolt;

// Mode names indexed by mode number 0-4; FieldValueText and ExportText index it only after
// checking that range.
const char* const kPidModeTexts[5] = {"Слежение", "Ручной", "Автомат", "Удаленный", "Удержание"};

namespace {

// Access-kind codes for the field table's fourth column.
constexpr uint8_t kN = 5, kS = 10, kSt = 14, kC = 12, kA = 17;  // access kinds
// Highest field number; the table holds fields 5..92, so 92 - 4 = 88 entries.
constexpr int kPidFieldCount = 92;
// References 1-14 are fixed; the condition/value pairs start at reference 15.
constexpr int kFixedRefs = 14;

// Fields 5-92; the double blanks and quotes inside the comments are the system's own texts.
TFieldInfoFull gPidFields[kPidFieldCount - 4] = {
    {"Sim", "Тип имитации сигнала", 5, kN, dtWord},
    {"AbsNol", "Отказ от интегральной составляющей (ПД-алгоритм)", 6, kN, dtBoolean},
    {"KP", "Общий коэффициент передачи регулятора", 7, kS, dtReal},
    {"KPP", "Коэффициент при пропорциональной составляющей", 8, kN, dtReal},
    {"TimeBase", "Единица измерения времени", 9, kN, dtInteger},
    {"TI", "Постоянная интегрирования", 10, kS, dtReal},
    {"TD", "Постоянная дифференцирования", 11, kS, dtReal},
    {"TF_PID", "Постоянная фильтра регулируемой величины", 12, kN, dtReal},
    {"KFF", "Чувствительность к упреждению", 13, kS, dtReal},
    {"Sigin", "Зона нечувствительности по входу", 14, kN, dtReal},
    {"Sigout", "Зона нечувствительности по выходу", 15, kN, dtReal},
    {"Sigimp", "Мин. длительность импульса", 16, kN, dtReal},
    {"TAum", "Мин. допустимое время переключения исполнительного устройства", 17, kN, dtReal},
    {"N", "Число точек усреднения при расчете среднего времени переключения", 18, kN, dtWord},
    {"HRateSP", "Ограничение скорости изменения задания в сторону \"больше\"", 19, kS, dtReal},
    {"LRateSP", "Ограничение скорости изменения задания в сторону \"меньше\"", 20, kS, dtReal},
    {"HRateOP", "Ограничение скорости изменения выхода в сторону \"больше\"", 21, kS, dtReal},
    {"LRateOP", "Ограничение скорости изменения выхода в сторону \"меньше\"", 22, kS, dtReal},
    {"HL_OP", "Верхнее ограничение  для величины управляющего воздействия", 23, kS, dtReal},
    {"LL_OP", "Нижнее ограничение для  величины управляющего воздействия", 24, kS, dtReal},
    {"HL_SP", "Верхнее ограничение для  величины задания", 25, kS, dtReal},
    {"LL_SP", "Нижнее ограничение для  величины задания", 26, kS, dtReal},
    {"HAA", "Верхняя (предупредительная ) граница для регулируемой величины", 27, kN, dtReal},
    {"LAA", "Нижняя (предупредительная ) граница для регулируемой величины", 28, kN, dtReal},
    {"HDV", "Максимально допустимое положительное рассогласование на входе", 29, kN, dtReal},
    {"LDV", "Максимально допустимое отрицательное рассогласование на входе", 30, kN, dtReal},
    {"TDV", "Допустимое время нарушения ограничения по рассогласованию на входе", 31, kN, dtReal},
    {"HystV", "Гистерезис по рассогласованию на входе", 32, kN, dtReal},
    {"HDZ", "Максимально допустимая величина неотработки в сторону \"меньше\"", 33, kN, dtReal},
    {"LDZ", "Максимально допустимая абс. величина  неотработки в сторону \"больше\"", 34, kN, dtReal},
    {"TDZ", "Максимально допустимое время отработки воздействия", 35, kN, dtReal},
    {"HystZ", "Гистерезис по неотработке воздействия", 36, kN, dtReal},
    {"TFix", "Время \"замораживания\" П-регулятора после вмешательства оператора ", 37, kN, dtReal},
    {"InvPid", "Инверсия ПИД-алгоритма", 38, kN, dtBoolean},
    {"SP_Stat", "Требование статической балансировки (безударный переход)", 39, kS, dtBoolean},
    {"HLimSP", "Включение ограничения скорости роста задания", 40, kN, dtBoolean},
    {"LLimSP", "Включение ограничения скорости уменьшения задания", 41, kN, dtBoolean},
    {"HLimOP", "Включение ограничения скорости роста управляющего воздействия", 42, kN, dtBoolean},
    {"LLimOP", "Включение ограничения скорости уменьшения управляющего воздействия", 43, kN, dtBoolean},
    {"DisSPBal", "Отказ от интегрального баланса", 44, kN, dtBoolean},
    {"FBEnable", "Отказ от использования обратной связи (только для ПИД-алгоритма)", 45, kN, dtBoolean},
    {"NotAuto", "Неавтоматический режим", 46, kSt, dtBoolean},
    {"SP_Track", "Отслеживать заданием значение регулируемой величины в режиме Track", 47, kS, dtBoolean},
    {"EnbTrack", "Разрешение использования бита SP_Track", 48, kS, dtBoolean},
    {"DisSL", "Запрет изменения локальной уставки", 49, kN, dtBoolean},
    {"EnaRem", "Разрешение использования удаленной уставки контроллера", 50, kN, dtBoolean},
    {"EnAuto", "Разрешение работы в режиме Auto (т.е. без удаленной уставки)", 51, kN, dtBoolean},
    {"TimeBand", "Время наблюдения, в 500 миллисекунд", 52, kS, dtInteger},
    {"OP", "Расчетное управляющее воздействие", 53, kC, dtReal},
    {"SP", "Результирующее задание", 54, kC, dtReal},
    {"SL", "Локальная уставка", 55, kC, dtReal},
    {"TrimIn", "Компенсатор на входе (при статической балансировке)", 56, kC, dtReal},
    {"TrimOut", "Компенсатор на выходе (для П-регулятора)", 57, kC, dtReal},
    {"ER", "Рассогласование (отклонение  регулируемой величины от задания)", 58, kC, dtReal},
    {"ERZ", "Рассогласование по выходу (неотработка воздействия)", 59, kC, dtReal},
    {"Mode", "Режим работы", 60, kSt, dtByte},
    {"OldMode", "Предыдущее значение режима работы", 61, kSt, dtByte},
    {"PV", "Регулируемая величина", 62, kSt, dtReal},
    {"FB_PID", "Обратная связь", 63, kSt, dtReal},
    {"FF", "Упреждение", 64, kSt, dtReal},
    {"TS", "Период квантования регулятора", 65, kN, dtReal},
    {"RemSP", "Удаленная уставка", 66, kSt, dtReal},
    {"TrimSP", "Корректирующее воздействие", 67, kSt, dtReal},
    {"FFEnable", "Запрет использования упреждения", 68, kS, dtBoolean},
    {"FHiLimOP", "Управляющее воздействие на верхнем ограничении", 69, kC, dtBoolean},
    {"FLoLimOP", "Управляющее воздействие на нижнем ограничении", 70, kC, dtBoolean},
    {"FHiLimSP", "Задание на верхнем ограничении", 71, kC, dtBoolean},
    {"FLoLimSP", "Задание на нижнем ограничении", 72, kC, dtBoolean},
    {"RS", "Неготовность регулирующего клапана", 73, kSt, dtBoolean},
    {"LS", "Положение ключа дистанционное/местное", 74, kSt, dtBoolean},
    {"CAlarms", "Комплексный признак тревоги", 75, kA, dtBoolean},
    {"HighAbs", "Нарушение верхней границы по регулируемой величине", 76, kA, dtBoolean},
    {"LowAbs", "Нарушение нижней границы по регулируемой величине", 77, kA, dtBoolean},
    {"HighDV", "Нарушение верхней границы по рассогласованию на входе", 78, kA, dtBoolean},
    {"LowDV", "Нарушение нижней границы по рассогласованию на входе", 79, kA, dtBoolean},
    {"HighDZ", "Неотработка воздействия в сторону \"меньше\"", 80, kA, dtBoolean},
    {"LowDZ", "Неотработка воздействия в сторону \"больше\"", 81, kA, dtBoolean},
    {"TooSlow", "Слишком большой период квантования регулятора", 82, kA, dtBoolean},
    {"F_Man", "Отказ от автоматического управления (принудительный Manual-режим)", 83, kA, dtBoolean},
    {"F_Auto", "Недостоверность удаленной уставки (принудительный Auto-режим)", 84, kA, dtBoolean},
    {"ManSel", "Выбран ручной режим", 85, kSt, dtBoolean},
    {"EdVal", "задание (в режиме АВТО)", 86, kS, dtReal},
    {"XBMin", "Нижняя граница", 87, kN, dtReal},
    {"XBMax", "Верхняя граница", 88, kN, dtReal},
    {"EdValOP", "управляющие воздействие (в ручном режиме)", 89, kS, dtReal},
    {"FTiZero", "постоянная время интегрирования равна 0", 90, kA, dtBoolean},
    {"FTaumMax", "УВ выдается слишком часто", 91, kA, dtBoolean},
    {"TOL", "количество знаков после запятой в форме детализации", 92, kN, dtWord},
};

// Slot 0 stays empty so that gPidRefs[r] is the descriptor of reference r for r = 1..14.
TRefInfo gPidRefs[kFixedRefs + 1] = {
    {},
    {15, "InpQuits", "Ссылка на квитанцию о событиях ввода", 0, 0, 0, nullptr},
    {6, "IILock", "Признак блокировки ввода", 0, 0, 0, nullptr},
    {11, "AIXI", "Регулируемая величина", 0, 0, 3, nullptr},
    {6, "DIXI_NOK", "Регулируемая величина недостоверна", 0, 0, 0, nullptr},
    {11, "AIFB", "Обратная связь", 0, 0, 0, nullptr},
    {6, "DIFB_NOK", "Обратная связь недостоверна", 0, 0, 0, nullptr},
    {11, "AIFF", "Сигнал упреждения", 0, 0, 0, nullptr},
    {6, "DIFF_NOK", "Сигнал упреждения недостоверен", 0, 0, 0, nullptr},
    {11, "AIRemSP", "Удаленная уставка", 0, 0, 0, nullptr},
    {6, "DIRemSP_NOK", "Удаленная уставка недостоверна", 0, 0, 0, nullptr},
    {11, "AOOutPut", "Управляющее воздействие", 0, 0, 0, nullptr},
    {11, "AITrimSP", "Корректирующее воздействие", 0, 0, 0, nullptr},
    {2, "DIRS", "Неготовность регулирующего клапана", 0, 0, 0, nullptr},
    {2, "DILS", "Ключ- управление дистанционное/местное", 0, 0, 0, nullptr},
};

// Zero counts as non-negative, so ControlStep's sign comparisons treat 0 like a positive value;
// NaN counts as negative.
bool IsNonNegative(float v) { return v >= 0.0f; }
// An unconnected flag reference (null pointer) reads as cleared.
bool Set(const uint8_t* p) { return p && *p; }

}  // namespace

// NFields tells the base that fields run up to 92.
TPID::TPID(uint8_t agr, uint16_t pos) : TInterf(agr, pos) {
  BaseType = catLowerLevel;
  SubType = kPidSub;
  NFields = kPidFieldCount;
}

// --- fields and references ---

void* TPID::FieldByIndex(int i) {
  // Each case number must match the number in gPidFields, or a field's address and its description
  // disagree.
  switch (i) {
    case 5: return &Sim;
    case 6: return &AbsNol;
    case 7: return &KP;
    case 8: return &KPP;
    case 9: return &TimeBase;
    case 10: return &TI;
    case 11: return &TD;
    case 12: return &TF_PID;
    case 13: return &KFF;
    case 14: return &Sigin;
    case 15: return &Sigout;
    case 16: return &Sigimp;
    case 17: return &TAum;
    case 18: return &N;
    case 19: return &HRateSP;
    case 20: return &LRateSP;
    case 21: return &HRateOP;
    case 22: return &LRateOP;
    case 23: return &HL_OP;
    case 24: return &LL_OP;
    case 25: return &HL_SP;
    case 26: return &LL_SP;
    case 27: return &HAA;
    case 28: return &LAA;
    case 29: return &HDV;
    case 30: return &LDV;
    case 31: return &TDV;
    case 32: return &HystV;
    case 33: return &HDZ;
    case 34: return &LDZ;
    case 35: return &TDZ;
    case 36: return &HystZ;
    case 37: return &TFix;
    case 38: return &InvPid;
    case 39: return &SP_Stat;
    case 40: return &HLimSP;
    case 41: return &LLimSP;
    case 42: return &HLimOP;
    case 43: return &LLimOP;
    case 44: return &DisSPBal;
    case 45: return &FBEnable;
    case 46: return &NotAuto;
    case 47: return &SP_Track;
    case 48: return &EnbTrack;
    case 49: return &DisSL;
    case 50: return &EnaRem;
    case 51: return &EnAuto;
    case 52: return &TimeBand;
    case 53: return &OP;
    case 54: return &SP;
    case 55: return &SL;
    case 56: return &TrimIn;
    case 57: return &TrimOut;
    case 58: return &ER;
    case 59: return &ERZ;
    case 60: return &Mode;
    case 61: return &OldMode;
    case 62: return &PV;
    case 63: return &FB_PID;
    case 64: return &FF;
    case 65: return &TS;
    case 66: return &RemSP;
    case 67: return &TrimSP;
    case 68: return &FFEnable;
    case 69: return &FHiLimOP;
    case 70: return &FLoLimOP;
    case 71: return &FHiLimSP;
    case 72: return &FLoLimSP;
    case 73: return &RS;
    case 74: return &LS;
    case 75: return &CAlarms;
    case 76: return &HighAbs;
    case 77: return &LowAbs;
    case 78: return &HighDV;
    case 79: return &LowDV;
    case 80: return &HighDZ;
    case 81: return &LowDZ;
    case 82: return &TooSlow;
    case 83: return &F_Man;
    case 84: return &F_Auto;
    case 85: return &ManSel;
    case 86: return &EdVal;
    case 87: return &XBMin;
    case 88: return &XBMax;
    case 89: return &EdValOP;
    case 90: return &FTiZero;
    case 91: return &FTaumMax;
    case 92: return &TOL;
    default: return TInterf::FieldByIndex(i);
  }
}

TFieldInfoFull* TPID::FieldInfoByIndex(int i) {
  // Field 5 maps to gPidFields[0] and field 92 to gPidFields[87]; other numbers go to the base.
  if (i >= 5 && i <= kPidFieldCount) return &gPidFields[i - 5];
  return TInterf::FieldInfoByIndex(i);
}

// Fourteen fixed references plus two per pair, narrowed with a check to uint8_t, so at most 120
// pairs fit (14 + 240 = 254).
int TPID::RefCount() { return CheckedNarrow<uint8_t>(kFixedRefs + 2 * int64_t(Pairs.size())); }

TRefInfo* TPID::RefInfoByIndex(int r) {
  if (r >= 1 && r <= kFixedRefs) return &gPidRefs[r];
  // Past the first check, r <= kFixedRefs means r < 1; both that and numbers beyond the current
  // count yield null.
  if (r <= kFixedRefs || r > RefCount()) return nullptr;
  // The pairs' descriptors have no name of their own; they depend on the number only.
  static const std::vector<TRefInfo> pairs = [] {
    std::vector<TRefInfo> v;
    for (int n = kFixedRefs + 1; n <= 255; ++n) {
      // The odd offset from 14 is the condition and the even one the value: n = 15 gives condition
      // 1, n = 16 gives value 1 ((3)/2 = 1), n = 17 gives condition 2.
      const int k = (n - kFixedRefs + 1) / 2;
      const bool cond = (n - kFixedRefs) % 2 == 1;
      // Kind 6 for a condition and 11 for a value, the same codes as the fixed flag and real
      // references.
      v.push_back({uint8_t(cond ? 6 : 11), "",
                   (cond ? "Условие выбора " : "Значение выхода ") + std::to_string(k), 0, 0, 0, nullptr});
    }
    return v;
  }();
  // Reference 15 sits at index 0. The vector is const, so the returned descriptor must not be
  // written through despite the cast.
  return const_cast<TRefInfo*>(&pairs[size_t(r - kFixedRefs - 1)]);
}

// n must be even and at least 14; pairs = n/2 - 7 = (n - 14)/2, e.g. n = 18 gives 2 pairs. New
// reference slots are filled with 0.
void TPID::SetRefCount(int n) {
  ZUL_ASSERT(n >= kFixedRefs);
  ZUL_ASSERT(n % 2 == 0);
  Pairs.resize(size_t(n / 2 - 7));
  Refs.resize(size_t(n), 0);
  ZUL_ASSERT(RefCount() == n);
}

// Resolves every reference to a pointer; the reads elsewhere treat a null pointer as an
// unconnected input.
void TPID::InitRefsPtr(TDevice* dev) {
  ZUL_ASSERT(dev != nullptr);
  TInterf::InitRefsPtr(dev);
  auto flag = [&](int r) { return static_cast<const uint8_t*>(GetRefFieldAddr(dev, Ref(r))); };
  AIXI = RealRef(this, dev, 3);
  DIXI_NOK = flag(4);
  AIFB = RealRef(this, dev, 5);
  DIFB_NOK = flag(6);
  AIFF = RealRef(this, dev, 7);
  DIFF_NOK = flag(8);
  AIRemSP = RealRef(this, dev, 9);
  DIRemSP_NOK = flag(10);
  AOOutPut = RealRef(this, dev, 11);
  AITrimSP = RealRef(this, dev, 12);
  DIRS = flag(13);
  DILS = flag(14);
  // Set on every initialization from whether the feed-forward input resolved; ControlStep needs it
  // set before it restarts the output from feedback.
  FFEnable = AIFF != nullptr;
  // Pair k uses reference 15 + 2k as its condition and 16 + 2k as its value.
  for (size_t k = 0; k < Pairs.size(); ++k) {
    const int r = kFixedRefs + 1 + 2 * int(k);
    Pairs[k].Cond = flag(r);
    Pairs[k].Value = RealRef(this, dev, r + 1);
  }
}

// --- texts ---

uint8_t TPID::FieldStatus(int i) {
  // A cleared flag reports status 1 and a set flag its group's code: one code for the limit
  // alarms, another for TooSlow and FTiZero, a third for F_Man, F_Auto and FTaumMax.
  auto status = [](uint8_t v, uint8_t set) -> uint8_t { return v ? set : 1; };
  switch (i) {
    case 75: return status(CAlarms, 6);
    case 76: return status(HighAbs, 6);
    case 77: return status(LowAbs, 6);
    case 78: return status(HighDV, 6);
    case 79: return status(LowDV, 6);
    case 80: return status(HighDZ, 6);
    case 81: return status(LowDZ, 6);
    case 82: return status(TooSlow, 2);
    case 90: return status(FTiZero, 2);
    case 83: return status(F_Man, 4);
    case 84: return status(F_Auto, 4);
    case 91: return status(FTaumMax, 4);
    default: return TInterf::FieldStatus(i);
  }
}

// Variant 0 lists, separated by semicolons, the three commands in the order of UnpackCommand's
// command numbers 1-3.
void TPID::CommandNames(int variant, std::string& text) {
  switch (variant) {
    case 0:
      text = "Установить ручной режим;Установить автоматический режим;Установить удаленный режим;";
      break;
    case 1: text.clear(); break;
    default:
      vante::AssertFailed(("TPID.CommandNames: вариант " + std::to_string(variant)).c_str(), __FILE__,
                          __LINE__);
  }
}

// Field 1 holds an int32 and field 60 (Mode) a byte, so each is read at its own width; values
// outside 0-4 show empty text.
std::string TPID::FieldValueText(int i, const void* value) {
  if (value && i == 1) {
    const int32_t v = *static_cast<const int32_t*>(value);
    return v >= 0 && v <= 4 ? kPidModeTexts[v] : "";
  }
  if (value && i == 60) {
    const uint8_t v = *static_cast<const uint8_t*>(value);
    return v <= 4 ? kPidModeTexts[v] : "";
  }
  return TInterf::FieldValueText(i, value);
}

// One line per pair with its priority, condition, mode name and value. Without a device the
// references are shown in their packed form.
void TPID::ExportText(int, std::string& text) {
  text.clear();
  TDevice* dev = MyDevice();
  for (size_t k = 0; k < Pairs.size(); ++k) {
    const int r = kFixedRefs + 1 + 2 * int(k);
    const uint8_t m = Pairs[k].Mode;
    const std::string cond = dev ? dev->RefToText(Ref(r)) : PackedRefToText(Ref(r));
    const std::string val = dev ? dev->RefToText(Ref(r + 1)) : PackedRefToText(Ref(r + 1));
    text = JoinLines(text, FormatText("<%d> %s <%s> %s", Pairs[k].Priority, cond.c_str(),
                                      m <= 4 ? kPidModeTexts[m] : "", val.c_str()));
  }
}

// --- extra data: the pairs' modes and priorities ---

void TPID::SaveExtra(TQVStream& s, uint32_t) {
  // The length word counts the pair-count word plus two bytes per pair, e.g. 3 pairs write 8, then
  // 3, then six bytes.
  const uint16_t n = CheckedNarrow<uint16_t>(int64_t(Pairs.size()));
  s.WriteWord(uint16_t(2 + 2 * n));
  s.WriteWord(n);
  for (const Pair& p : Pairs) {
    s.WriteByte(p.Mode);
    s.WriteByte(p.Priority);
  }
}

// The pairs must already be sized from the reference count when this runs, or the count check
// fails.
void TPID::LoadExtra(TQVStream& s, uint32_t) {
  const uint16_t len = s.ReadWordValue();
  // A length below 2 cannot hold a pair count, so those 0 or 1 bytes are skipped.
  if (len < 2) {
    s.Skip(len);  // the base format's empty extra data
    return;
  }
  const uint16_t n = s.ReadWordValue();
  ZUL_ASSERT_MSG(n == Pairs.size(), FormatText("Pid: в файле %d пар, а ссылок на %d пар в %s", n,
                                               int(Pairs.size()), DescribeFB(this).c_str())
                                        .c_str());
  ZUL_ASSERT(len >= 2 + 2 * n);
  for (Pair& p : Pairs) {
    p.Mode = s.ReadByteValue();
    p.Priority = s.ReadByteValue();
  }
  // Bytes past the pairs are skipped so that a longer record still loads.
  s.Skip(uint16_t(len - 2 - 2 * n));
}

// --- life cycle ---

void TPID::Initialize() {
  // Clamps the settings that later act as divisors or counts; !(TS > 0) also replaces a NaN. The
  // block always starts in Manual.
  TInterf::Initialize();
  if (N == 0) N = 1;
  if (TOL < 4) TOL = 4;
  if (!(TS > 0)) TS = 1.0f;
  if (TimeBase <= 0) TimeBase = 1;
  Mode = OldMode = ReturnMode = PidMode::Manual;
  NotAuto = 1;
}

// A first-order filter: PV moves the fraction ts/TF_PID of the way to the raw value. For ts = 1,
// TF_PID = 4, PrevPV = 10, raw 14, PV becomes 11. Each call advances PrevPV, so every extra call
// in one scan filters once more.
void TPID::ReadInputs() {
  if (AIXI) RawPV = *AIXI;
  PrevPV = PV;
  PV = RawPV;
  const float ts = Ts();
  // This overwrites the setting itself and keeps the factor at most 1; with TF_PID equal to ts, PV
  // equals the raw value.
  if (TF_PID < ts) TF_PID = ts;  // the filter is never shorter than the sample period
  PV = PrevPV + ts / TF_PID * (RawPV - PrevPV);
  if (AIFB) FB_PID = *AIFB;
  if (AIFF) FF = *AIFF;
  if (AIRemSP) RemSP = *AIRemSP;
  if (AITrimSP) TrimSP = *AITrimSP;
  if (DIRS) RS = *DIRS;
  if (DILS) LS = *DILS;
}

void TPID::UpdateCommandMask() {
  // Bit n - 1 offers command n: 1 manual, 2 automatic, 3 remote.
  uint16_t m = 0;
  // With ManSel = 1, EnAuto = 1, EnaRem = 1, AbsNol = 0 and Mode not Remote, the mask is binary
  // 110 = 6: automatic and remote offered, manual not.
  if (!ManSel) m |= 1 << 0;
  if (!F_Auto && ManSel && EnAuto) m |= 1 << 1;
  if (EnaRem && !AbsNol && Mode != PidMode::Remote) m |= 1 << 2;
  MenuMask = m;
}

// F_Man and F_Auto are left alone, so a forced mode keeps CAlarms raised in Tail.
void TPID::ClearAlarms() {
  FLoLimOP = FHiLimOP = FHiLimSP = FLoLimSP = 0;
  HighDV = LowDV = HighAbs = LowAbs = HighDZ = LowDZ = 0;
  TooSlow = CAlarms = FTiZero = FTaumMax = 0;
}

// Runs one command at once and leaves Command at 0 afterwards.
void TPID::ForceCommand(int32_t cmd, int arg) {
  Command = cmd;
  UnpackCommand(arg);
  Command = 0;
}

void TPID::UnpackCommand(int i) {
  // OldMode is kept only when a command is present, so an empty call keeps the previous mode
  // memory.
  if (Command != 0) OldMode = Mode;
  switch (Command & 0xFF) {
    case 1:
      Mode = PidMode::Manual;
      LastEdValOP = EdValOP;
      NotAuto = 1;
      F_Man = F_Auto = 0;
      break;
    // Bumpless entry: the output base, the operator's output and the balance setpoint take the
    // current values, and SPStep keeps the next step from kicking on the setpoint change.
    case 2:
      Mode = PidMode::Auto;
      TrimOut = 0;
      OutBase = OP;
      EdValOP = OP;
      BalSP = SP;
      SPStep = 1;
      NotAuto = 0;
      F_Man = F_Auto = 0;
      if (SP_Stat && SP_Track) EdVal = SP;
      if (AbsNol) LastEdValOP = EdValOP;
      break;
    // Inputs are read first so that SP and ER start from the current remote setpoint and PV.
    case 3:
      Mode = PidMode::Remote;
      ReadInputs();
      SP = RemSP;
      ER = PV - SP;
      PrevFF = 0;
      SPStep = 1;
      NotAuto = 0;
      F_Man = F_Auto = 0;
      break;
    default: break;
  }
  TInterf::UnpackCommand(i);
  // For EdVal = 50, TrimSP = 5: TrimIn = -5 and SL = 50 - 5 + 5 = 50, so SP = SL + TrimSP + TrimIn
  // stays 50.
  if (OldMode == PidMode::Manual && SP_Stat) {  // static balancing: the resulting setpoint stays
    if (Mode == PidMode::Auto) {
      TrimIn = -TrimSP;
      SL = EdVal - TrimSP - TrimIn;
    } else if (Mode == PidMode::Remote && AIRemSP) {
      TrimSP = PV - *AIRemSP;
    }
  }
}

// Pairs are checked in stored order and the first one with a set condition decides; the Priority
// byte is not consulted here. With no pairs nothing changes.
void TPID::EvaluatePairs() {
  for (const Pair& p : Pairs) {
    // Each cleared condition ahead of the deciding pair ends a track request and takes Track or
    // Hold back to ReturnMode.
    if (!Set(p.Cond)) {
      TrackReq = 0;
      if (Mode == PidMode::Track || Mode == PidMode::Hold) Mode = ReturnMode;
      continue;
    }
    if (p.Value) OP = *p.Value;
    if (p.Mode != Mode) {
      // Entering Remote through a pair primes the setpoint as command 3 does, but leaves NotAuto
      // at 1.
      if (Mode != PidMode::Remote && p.Mode == PidMode::Remote) {
        ReadInputs();
        SP = RemSP;
        ER = PV - SP;
        PrevFF = 0;
        SPStep = 1;
        NotAuto = 1;
      }
      OldMode = Mode;
    }
    Mode = p.Mode;
    switch (Mode) {
      case PidMode::Manual:
        F_Man = 1;
        F_Auto = 0;
        NotAuto = 1;
        break;
      case PidMode::Auto:
        F_Auto = 1;
        F_Man = 0;
        NotAuto = 0;
        break;
      case PidMode::Track:
      case PidMode::Hold:
        F_Man = F_Auto = 0;
        NotAuto = 1;
        // ReturnMode is remembered only when coming from a non-holding mode, so Track followed by
        // Hold still returns to the mode before both.
        if (OldMode != PidMode::Track && OldMode != PidMode::Hold) ReturnMode = OldMode;
        if (Mode == PidMode::Track) TrackReq = 1;
        break;
      default: break;
    }
    return;
  }
}

void TPID::Serve() {
  // Primes state and returns without computing an output; Ready keeps this from running again.
  if (!Ready) {  // the first scan primes the filter and the timers
    PrevPV = PV;
    AvgSwitch = 0;
    SwitchCnt = 0;
    ReadInputs();
    StartCnt = 0;
    LastEdValOP = EdValOP;
    if (AbsNol) {
      SP_Stat = 1;
      SP_Track = 1;
      OP = 0;
      OutBase = 0;
    }
    StartTimer(SampleTmr);
    SPStep = 0;
    Ready = 1;
    StartUp = 1;
    return;
  }
  TInterf::Serve();
  // StartCnt runs 0, 1, 2 and StartUp clears on the third scan, so exactly three scans take the
  // actuator's valid feedback as the output entry.
  if (StartUp) {  // three scans in which the operator's output entry follows the actuator
    ReadInputs();
    if (AIFB && !Set(DIFB_NOK)) EdValOP = FB_PID;
    if (StartCnt == 2) StartUp = 0;
    ++StartCnt;
    return;
  }
  ManSel = Mode == PidMode::Manual;
  UpdateCommandMask();
  if (!TimerRunning(SwitchTmr)) StartTimer(SwitchTmr);
  EvaluatePairs();
  ReadInputs();
  if (Mode == PidMode::Auto || Mode == PidMode::Remote) {
    // Only Auto and Remote wait for the sample period: elapsed / 100 must reach Ts(), e.g. Ts() =
    // 1 waits until elapsed reaches 100. The other modes act every scan.
    if (TimerElapsed(SampleTmr) / 100.0 < Ts()) return;
    StartTimer(SampleTmr);
  }
  if (!EnbTrack) SP_Track = 0;
  PrevSP = SP;
  // PrevSP is already updated, but Tail is skipped, so nothing is written to AOOutPut.
  if (RS || LS) return;
  switch (Mode) {
    case PidMode::Track:
      ClearAlarms();
      // The track ends as soon as no pair requests it, going back to OldMode.
      if (!TrackReq) Mode = OldMode;
      NotAuto = 1;
      if (SP_Track) SP = PV;
      break;
    case PidMode::Manual:
      NotAuto = 1;
      ClearAlarms();
      if (SP_Track) SP = PV;
      PrevOP = OP;
      OP = EdValOP;
      // The base Serve runs a second time on a Manual scan.
      if (AbsNol && double(TimerElapsed(FixTmr)) > TFix) {
        // The operator's freeze is over: back to automatic. A freeze that ended leaves the timer at 0,
        // so a later manual command stays manual.
        Command = 2;
        UnpackCommand(0);
        ResetTimer(FixTmr);
      }
      TInterf::Serve();
      break;
    case PidMode::Hold:
      ClearAlarms();
      NotAuto = 1;
      break;
    case PidMode::Auto:
    case PidMode::Remote:
      // False means the step forced a mode change (TI = 0), so Tail and the output write are
      // skipped.
      if (!ControlStep()) return;
      break;
    default: break;
  }
  Tail();
}

void TPID::LimitAlarms(float value, float high, float low, float hyst, float time, TTickTimer& timer,
                       uint8_t& highFlag, uint8_t& lowFlag) {
  // time is in TimeBase units; Base() converts it to timer units.
  const double limit = double(Base()) * time;
  // The first violating scan starts the timer; the flag rises only once the violation has lasted
  // the limit, and the timer then stops.
  auto watch = [&](uint8_t& flag) {
    if (!TimerRunning(timer)) {
      StartTimer(timer);
    } else if (TimerElapsed(timer) >= limit) {
      flag = 1;
      StopTimer(timer);
    }
  };
  if (value >= high) watch(highFlag);
  if (value <= low) watch(lowFlag);
  // Flags clear only past the hysteresis: with high = 10, hyst = 1, HighDV rises at 10 or above
  // and clears below 9.
  if (value < high - hyst) highFlag = 0;
  if (value > low + hyst) lowFlag = 0;
  // Back inside both bounds: a short excursion must not leave the timer counting.
  if (value < high && value > low) ResetTimer(timer);
}

bool TPID::ControlStep() {
  const float ts = Ts();
  NotAuto = 0;
  // With AbsNol the setpoint is the operator's entry and the law is proportional; an operator move
  // of the output starts FixTmr, adds the difference to TrimOut and forces Manual.
  if (AbsNol) {
    SP = EdVal;
    if (LastEdValOP != EdValOP) {  // the operator moved the output: a freeze in manual
      if (!TimerRunning(FixTmr)) {
        StartTimer(FixTmr);
        TrimOut += EdValOP - OP;
        OP = EdValOP;
        LastEdValOP = EdValOP;
        ForceCommand(1, 3);
      } else if (double(TimerElapsed(FixTmr)) > TFix) {
        ResetTimer(FixTmr);
      }
    }
    LastEdValOP = EdValOP;
  } else if (Mode == PidMode::Auto) {
    // With DisSL, EdVal follows the local setpoint; otherwise only an actual change of EdVal
    // recomputes SL, so the trims stay applied.
    if (DisSL)
      EdVal = SL + TrimSP + TrimIn;
    else if (LastEdVal != EdVal)
      SL = EdVal - TrimSP - TrimIn;
    SP = SL + TrimSP + TrimIn;
  } else {
    if (AIRemSP) SP = *AIRemSP;
    // An invalid remote setpoint freezes SP at last scan's value and forces Auto, marked by
    // F_Auto.
    if (Set(DIRemSP_NOK)) {
      SP = PrevSP;
      ForceCommand(2, 2);
      F_Man = 0;
      F_Auto = 1;
    }
  }
  // An invalid process value forces Manual, marked by F_Man.
  if (Set(DIXI_NOK)) {
    Command = 1;
    UnpackCommand(1);
    F_Man = 1;
    F_Auto = 0;
  }
  if (SP > HL_SP) SP = HL_SP;
  if (SP < LL_SP) SP = LL_SP;
  FLoLimOP = OP <= LL_OP;
  FHiLimOP = OP >= HL_OP;
  // The previous scan's limit flags apply here, before they are recomputed below: the setpoint may
  // not move further in the direction in which the output is saturated.
  if ((SP > PrevSP && FHiLimSP) || (SP < PrevSP && FLoLimSP)) SP = PrevSP;
  // InvPid swaps which output limit blocks which setpoint direction.
  FHiLimSP = (FHiLimOP && !InvPid) || (FLoLimOP && InvPid) || SP == HL_SP;
  FLoLimSP = (FLoLimOP && !InvPid) || (FHiLimOP && InvPid) || SP == LL_SP;
  DSP = SP - PrevSP;
  // PrevSP = 50, SP = 60, HRateSP = 2 with HLimSP set gives SP = 52; a zero rate disables the
  // limit.
  if (DSP > HRateSP && HLimSP && HRateSP != 0) SP = PrevSP + HRateSP;
  if (-LRateSP > DSP && LLimSP && LRateSP != 0) SP = PrevSP - LRateSP;
  if (EdVal != LastEdVal && !SPStep && !DisSPBal) SPStep = 1;
  LastEdVal = EdVal;
  // Zeroing DSP leaves DE = DPV, so a setpoint step moves the output only through the integral
  // term.
  if (SPStep && !DisSPBal) {  // a setpoint step never kicks the incremental law
    DSP = 0;
    SPStep = 0;
  }
  DFF = FF - PrevFF;
  PrevDPV = DPV;
  if (Set(DIFF_NOK)) {
    DFF = 0;
    FF = 0;
  }
  DPV = PV - PrevPV;
  D2PV = DPV - PrevDPV;
  ER = PV - SP;
  ERZ = FB_PID - OP;
  if (!AbsNol) LimitAlarms(ER, HDV, LDV, HystV, TDV, DVTmr, HighDV, LowDV);
  if (AIFB) LimitAlarms(ERZ, HDZ, LDZ, HystZ, TDZ, DZTmr, HighDZ, LowDZ);
  // The balance setpoint is recomputed only while the output rests on a limit and PV moves in the
  // matching direction.
  if (!DisSPBal && AbsNol && ((FHiLimOP && DPV < 0) || (FLoLimOP && DPV >= 0)) && KP != 0) {
    // A zero gain leaves the balance setpoint as it is.
    BalSP = (TD / ts * DPV + PV) + (KFF * FF + OutBase - OP) / (InvPid ? KP : -KP);
  }
  DE = DPV - DSP;
  // For Sigin = 1, an ER of 0.4 is below 0.5 and zeroes ER, DE and D2PV.
  if (std::fabs(ER) < Sigin / 2.0f) {
    DE = 0;
    D2PV = 0;
    ER = 0;
  }
  PrevOP = OP;
  if (!Set(DIFF_NOK)) PrevFF = FF;
  PrevDOP = DOP;
  // ER is PV - SP, so without InvPid a PV above the setpoint drives the output down.
  const float s = InvPid ? 1.0f : -1.0f;
  if (!AbsNol) {
    if (TI == 0) {
      FTiZero = 1;
      ForceCommand(1, 2);
      return false;
    }
    if (TI > 0 && FTiZero) FTiZero = 0;
    const float ti = float(PositiveDivisor(TI, "TI"));
    // For KP = 2, KPP = 1, DE = 0.5, ts = 1, TI = 10, ER = 1, TD = 0, no InvPid and DFF = 0: DOP =
    // -2 * (0.5 + 0.1) = -1.2.
    DOP = s * KP * (KPP * DE + ts / ti * ER + TD / ts * D2PV) + KFF * DFF;
    if (DOP > HRateOP && HLimOP && HRateOP != 0) DOP = HRateOP;
    if (-LRateOP > DOP && LLimOP && LRateOP != 0) DOP = -LRateOP;
    // On a reversal the output restarts from where the actuator really is.
    const bool feedback = AIFB && !Set(DIFB_NOK) && !FBEnable && FFEnable;
    // Taken only when DOP changes sign and the actuator's offset from the last output has the same
    // sign as the new step.
    if (feedback && IsNonNegative(DOP) != IsNonNegative(PrevDOP) &&
        IsNonNegative(FB_PID - PrevOP) == IsNonNegative(DOP))
      OP = FB_PID + DOP;
    else
      OP = PrevOP + DOP;
    // Flags a sample period longer than a tenth of TI, e.g. TI = 5 with ts = 1.
    TooSlow = TI / 10.0f < ts;
  } else if (!TimerRunning(FixTmr)) {
    // While FixTmr runs, the operator's frozen output stays as set.
    OP = s * KP * ((PV - BalSP) * KPP + TD / ts * DPV) + KFF * FF + TrimOut + OutBase;
  }
  EdValOP = OP;
  LastEdValOP = OP;
  return true;
}

void TPID::Tail() {
  // Auto and Remote are clamped to HL_OP/LL_OP; the other modes to XBMin/XBMax.
  const bool regulating = Mode == PidMode::Auto || Mode == PidMode::Remote;
  if (Mode == PidMode::Track || Mode == PidMode::Manual || Mode == PidMode::Hold) {
    StopTimer(DVTmr);
    StopTimer(DZTmr);
  }
  HighAbs = PV > HAA;
  LowAbs = PV < LAA;
  const float hi = regulating ? HL_OP : XBMax, lo = regulating ? LL_OP : XBMin;
  if (OP > hi) OP = hi;
  if (OP < lo) OP = lo;
  // Blocks further movement against a limit flagged in ControlStep.
  if ((OP > PrevOP && FHiLimOP) || (OP < PrevOP && FLoLimOP)) OP = PrevOP;
  // A change smaller than Sigout is dropped, so the output keeps its last value.
  if (std::fabs(OP - PrevOP) < Sigout) {
    OP = PrevOP;
    if (!regulating) {
      FTaumMax = 0;
    } else if (FTaumMax) {
      if (!TimerRunning(OftenTmr))
        StartTimer(OftenTmr);
      else if (TimerElapsed(OftenTmr) > std::nearbyint(5.0 * TAum * Base())) {
        FTaumMax = 0;
        StopTimer(OftenTmr);
      }
    }
  } else {
    if (TimerRunning(OftenTmr)) ResetTimer(OftenTmr);
    // After Avg() + 1 real changes, the elapsed time is divided by Avg(), e.g. 500 over Avg() = 5
    // gives 100 per switch. The stopped timer is restarted by Serve on the next scan.
    if (++SwitchCnt > Avg()) {
      StopTimer(SwitchTmr);
      AvgSwitch = float(TimerElapsed(SwitchTmr)) / float(Avg());
      SwitchCnt = 0;
      // TAum is in TimeBase units, the average in ticks.
      FTaumMax = regulating && AvgSwitch < TAum * float(Base());
    }
  }
  EdValOP = OP;
  LastEdValOP = OP;
  // A non-finite output throws before it can reach AOOutPut.
  if (!std::isfinite(OP))
    throw vante::EZul(FormatText("Недопустимое значение OP в %s", DescribeFB(this).c_str()));
  if (AOOutPut) *AOOutPut = OP;
  // Recomputed on every Tail from the individual flags, so it clears once they all clear.
  CAlarms = HighAbs || LowAbs || HighDV || LowDV || LowDZ || HighDZ || F_Man || F_Auto || TooSlow ||
            FTiZero || FTaumMax;
}

}  // namespace blocks
