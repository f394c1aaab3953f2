/*
 * Simulates a regulating valve's drive for TIvcI. A command derived from the Close, Open and Quick
 * inputs, or a Cmd written from outside, moves a position SimPos counted in timer ticks from 0 to
 * TM, with backlash, coasting, a quick return to SafePos and braking at a "stone". The position
 * becomes an ADC code FB with Gaussian noise, together with limit, travel, torque, thermal and
 * duty outputs. Serve runs StageInputs, StageMotion and StageOutputs, each on its own period
 * timer, and they share State, Motion, Backlash, TravelRef and the timers. TIvcLim is a
 * six-element real vector of thresholds.
 */
#include "blocks/control/ivci.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <vector>

#include "blocks/control/checked_math.h"
#include "blocks/control/dofb.h"
#include "blocks/control/exec_place.h"
#include "blocks/control/ref_guard.h"
#include "kolt/base/qvbputil.h"
#include "kolt/block/fberror.h"
#include "kolt/block/fbtypes.h"
#include "kolt/block/qvfbutil.h"
#include "kolt/project/device.h"
#include "kolt/time/random_source.h"
#include "vante/exceptions.h"

namespace blocks {

using namespace kolt;

namespace {

// Output values take fields 29..42 and their modes 48..61, one per entry of the kOuts-long name
// tables, so CurTemp starts at 43 and Stone at 62.
constexpr int kFirstOut = 29, kFirstMode = 48;

// The outputs' names and the comments their fields and references share.
const char* const kOutNames[TIvcI::kOuts] = {"S0", "S1", "S2",   "WS0",  "WS1", "AMS", "TS",
                                             "OS", "MS", "AMS0", "AMS1", "LS",  "RS",  "AL"};
const char* const kOutComments[TIvcI::kOuts] = {"Выход конечника Закрыто",
                                                "Выход конечника Открыто",
                                                "Выход датчика \"включено\"",
                                                "Выход путевого выключателя закрытия",
                                                "Выход путевого выключателя открытия",
                                                "Выход общего датчика момента",
                                                "Выход теплового реле",
                                                "Превышение продолжительности включений",
                                                "Превышение количества включений",
                                                "Выход датчика момента закрытия",
                                                "Выход датчика момента открытия",
                                                "Выход ключа МПУ",
                                                "Выход готовности УЛУ",
                                                "Выход внутреннего отказ устройства"};
const char* const kModeComments[TIvcI::kOuts] = {"Режим выхода конечника Закрыто",
                                                 "Режим выхода конечника Открыто",
                                                 "Режим выхода датчика \"включено\"",
                                                 "Режим выхода путевого выключателя закрытия",
                                                 "Режим выхода путевого выключателя открытия",
                                                 "Режим выхода общего датчика момента",
                                                 "Режим выхода теплового реле",
                                                 "Режим выхода продолжительности включений",
                                                 "Режим выхода количества включений",
                                                 "Режим выхода датчика момента закрытия",
                                                 "Режим выхода датчика момента открытия",
                                                 "Режим выхода ключа МПУ",
                                                 "Режим выхода готовности УЛУ",
                                                 "Режим выхода внутреннего отказ устройства"};
const char* const kCmdTexts[4] = {"Стоять", "Открыть", "Закрыть", "Ошибка(оба)!"};
const char* const kOutModeTexts[4] = {"Норма", "Off", "On", "Дребезг"};

// Entry 0 stays empty so that a field's number is its index; every entry repeats that number
// inside its own info.
std::vector<TFieldInfoFull> BuildFields() {
  std::vector<TFieldInfoFull> f(67);
  auto set = [&](int n, const std::string& name, const std::string& comment, uint8_t kind, uint8_t type) {
    f[size_t(n)] = {name, comment, uint8_t(n), kind, type};
  };
  set(1, "TM", "Время хода ИМ от 0% до 100% в тиках таймера", 5, dtWord);
  set(2, "TMB", "Время быстрого перевода в безопасное положение", 5, dtWord);
  set(3, "FB0", "Положении 0% (закрыто) в кодах АЦП", 5, dtWord);
  set(4, "FB100", "Положении 100% (открыто) в кодах АЦП", 5, dtWord);
  set(5, "WSC", "Положение WS0 в кодах АЦП", 5, dtWord);
  set(6, "WSO", "Положении WS1 в кодах АЦП", 5, dtWord);
  set(7, "SafePos", "Безопасное положение в кодах АЦП", 5, dtWord);
  set(8, "SW", "Выбег ИМ в кодах АЦП", 5, dtWord);
  set(9, "Gap", "Люфт ИМ в тиках таймера", 5, dtWord);
  set(10, "Dev", "Максимальное случайное отклонение в кодах АЦП", 5, dtWord);
  set(11, "MaxTemp", "Максимально допустимая \"температура\"", 5, dtWord);
  set(12, "MaxOver", "Максимально допустимая \"перегрузка\" в тиках таймера", 5, dtWord);
  set(13, "MaxOnTime", "Максимальная паспортная продолжительность включений в %", 5, dtWord);
  set(14, "MinPeriod", "Минимальный средний период между включениям в тиках таймера", 5, dtWord);
  set(15, "FBScan", "Период между передачей FB в тиках таймера", 5, dtWord);
  set(16, "KBScan", "Период между передачей КВ в тиках таймера", 5, dtWord);
  set(17, "InpScan", "Период между анализом входов в тиках таймера", 5, dtWord);
  set(18, "KBOff", "Зона (гистерезис) КВ в кодах АЦП", 5, dtWord);
  set(19, "AMSOff", "Отступ датчиков моментов в тиках таймера", 5, dtWord);
  set(20, "OutTyp", "Тип управления", 1, dtByte);
  set(21, "Close", "Вход команды Закрыть", 22, dtBoolean);
  set(22, "Open", "Вход команды Открыть", 22, dtBoolean);
  set(23, "Quick", "Вход команды быстрого перехода в базовое состояние", 22, dtBoolean);
  set(24, "Cmd", "Команда (стоять, открывать, закрывать)", 22, dtByte);
  set(25, "State", "Состояние (стоит, открывается, закрывается)", 14, dtByte);
  set(26, "SimPos", "Положение регулятора в тиках таймера", 12, dtSmallint);
  set(27, "SimFB", "Положение регулятора без учёта шума в кодах АЦП", 14, dtInteger);
  set(28, "FB", "Положение регулятора в кодах АЦП", 14, dtWord);
  // Each output gets a value field and a mode field whose name adds "Mode" to the output's name
  // and whose comment comes from the matching table.
  for (int k = 0; k < TIvcI::kOuts; ++k) {
    set(kFirstOut + k, kOutNames[k], kOutComments[k], 14, dtBoolean);
    set(kFirstMode + k, std::string(kOutNames[k]) + "Mode", kModeComments[k], 10, dtByte);
  }
  set(43, "CurTemp", "Текущая \"температура\"", 14, dtWord);
  set(44, "CurOver", "Текущая общая \"перегрузка\" в тиках таймера", 14, dtWord);
  set(45, "CurOnTime", "Текущая продолжительность включений в %", 14, dtWord);
  set(46, "CurPeriod", "Текущий период между включенияи в тиках таймера", 14, dtInteger);
  set(47, "FBMode", "Режим положения регулятора", 10, dtByte);
  set(62, "Stone", "Положение камня в кодах АЦП или 0", 10, dtWord);
  set(63, "StoneKind", "Торможение на камне, раз", 10, dtWord);
  set(64, "FBProc", "Положение регулятора в процентах", 15, dtReal);
  set(65, "FBMin", "Положение FB0 в физ. ед.", 6, dtReal);
  set(66, "FBMax", "Положение FB100 в физ. ед.", 6, dtReal);
  return f;
}

// Built once, on first use, and then shared by every block of this type.
std::vector<TFieldInfoFull>& Fields() {
  static std::vector<TFieldInfoFull> f = BuildFields();
  return f;
}
// These replace entries 28, 21 and 22 when FB is taken from outside (FBMode 1) or when
// SingleInput() holds.
TFieldInfoFull gExternalFB{"FB", "Внешнее положение регулятора в кодах АЦП", 28, 20, dtWord};
TFieldInfoFull gSingleClose{"Close", "Вход (единственный)", 21, 22, dtBoolean};
TFieldInfoFull gUnusedOpen{"Open", "Неиспользуемый вход", 22, 22, dtBoolean};

// Entry 0 stays empty. References 1..3 are the inputs, 4 is the sensor, and 5..18 are the outputs,
// matching Cells[0..13] in InitRefsPtr.
std::vector<TRefInfo> BuildRefs() {
  std::vector<TRefInfo> r(19);
  r[1] = {2, "Close", "Вход Закрывать", 0, 0, 1, nullptr};
  r[2] = {2, "Open", "Вход Открывать", 0, 0, 1, nullptr};
  r[3] = {2, "Quick", "Вход быстрого перехода в базовое состояние", 0, 0, 1, nullptr};
  r[4] = {5, "FB", "Аналоговый датчик", 0, 0, 6, nullptr};
  for (int k = 0; k < TIvcI::kOuts; ++k)
    r[size_t(5 + k)] = {3, kOutNames[k], kOutComments[k], 0, 0, 6, nullptr};
  return r;
}
std::vector<TRefInfo>& RefTable() {
  static std::vector<TRefInfo> r = BuildRefs();
  return r;
}
TRefInfo gExternalFBRef{9, "FB", "Внешнее положение регулятора", 0, 0, 0, nullptr};
TRefInfo gSingleCloseRef{2, "Close", "Вход (единственный)", 0, 0, 1, nullptr};
TRefInfo gUnusedOpenRef{2, "Open", "Неиспользуемый Вход", 0, 0, 1, nullptr};

// Descriptions for TIvcLim's six elements, numbered 1..6 in the same order as its defaults.
TFieldInfoFull gLimFields[6] = {
    {"wTOff", "Время контроля схода с конечника в DB", 1, 2, dtReal},
    {"wDFB", "Предел расхождения сравниваемых оценок ДП в DB", 2, 2, dtReal},
    {"wDOff", "Зона схода с конечника в DB", 3, 2, dtReal},
    {"wDOn", "Зона установки конечника в DB", 4, 2, dtReal},
    {"wNoReg", "Зона отсутствия регулирования в DB", 5, 2, dtReal},
    {"wLim", "Зона неверного ДП в DB", 6, 2, dtReal},
};

// A value at or beyond size gives an empty text instead of reading past the table.
std::string TableText(const char* const* table, int size, const void* value) {
  const uint8_t v = *static_cast<const uint8_t*>(value);
  return v < size ? table[v] : "";
}

}  // namespace

// --- TIvcI ---

TIvcI::TIvcI(uint8_t agr, uint16_t pos) : TFB(agr, pos) {
  // NFields is 66 because field 0 is unused and the fields run from 1 to 66.
  BaseType = catLowerLevel;
  SubType = kIvcISub;
  NFields = 66;
  Flags |= fbComplex;
  FBProc = FBMin;
  // Derived settings start out consistent with the default FB0, FB100, TM and MaxOnTime.
  CalcDerivedSettings();
}

// Fills dependent settings from the span. With FB0 1000, FB100 21000, TM 1000 and MaxOnTime 25
// this gives WSC 6000, WSO 16000, TMB 50, Gap 10, SW, Dev and KBOff 100, MaxTemp 1500 and AMSOff
// 10 ticks.
void TIvcI::CalcDerivedSettings() {
  const int64_t d = Span();
  // A negative span, where FB100 lies below FB0, is reported instead of producing wrapped codes.
  if (d < 0) RaiseNarrowingError(d);
  WSC = CheckedNarrow<uint16_t>(FB0 + d * 25 / 100);
  WSO = CheckedNarrow<uint16_t>(FB0 + d * 75 / 100);
  TMB = uint16_t(TM / 20);
  Gap = uint16_t(TM / 100);
  SW = Dev = KBOff = CheckedNarrow<uint16_t>(d / 200);
  MaxTemp = CheckedNarrow<uint16_t>((100 - int64_t(MaxOnTime)) * TM * 2 / 100);
  // AMSOff is the coasting SW converted from codes to ticks and then doubled; it bounds how far
  // past either end the model can travel.
  AMSOff = CheckedNarrow<uint16_t>(CheckedDiv(int64_t(SW) * 2 * TM, d));
}

void* TIvcI::FieldByIndex(int i) {
  if (i >= kFirstOut && i < kFirstOut + kOuts) return &OutVal[i - kFirstOut];
  if (i >= kFirstMode && i < kFirstMode + kOuts) return &OutMode[i - kFirstMode];
  switch (i) {
    case 1: return &TM;
    case 2: return &TMB;
    case 3: return &FB0;
    case 4: return &FB100;
    case 5: return &WSC;
    case 6: return &WSO;
    case 7: return &SafePos;
    case 8: return &SW;
    case 9: return &Gap;
    case 10: return &Dev;
    case 11: return &MaxTemp;
    case 12: return &MaxOver;
    case 13: return &MaxOnTime;
    case 14: return &MinPeriod;
    case 15: return &FBScan;
    case 16: return &KBScan;
    case 17: return &InpScan;
    case 18: return &KBOff;
    case 19: return &AMSOff;
    case 20: return &OutTyp;
    case 21: return &Close;
    case 22: return &Open;
    case 23: return &Quick;
    case 24: return &Cmd;
    case 25: return &State;
    case 26: return &SimPos;
    case 27: return &SimFB;
    case 28: return &FB;
    case 43: return &CurTemp;
    case 44: return &CurOver;
    case 45: return &CurOnTime;
    case 46: return &CurPeriod;
    case 47: return &FBMode;
    case 62: return &Stone;
    case 63: return &StoneKind;
    case 64: return &FBProc;
    case 65: return &FBMin;
    case 66: return &FBMax;
    default: return TFB::FieldByIndex(i);
  }
}

TFieldInfoFull* TIvcI::FieldInfoByIndex(int i) {
  // The alternates are chosen on every call, so changing FBMode or the input type changes the
  // description without rebuilding the tables.
  if (i == 28 && FBMode == 1) return &gExternalFB;
  if (i == 21 && SingleInput()) return &gSingleClose;
  if (i == 22 && SingleInput()) return &gUnusedOpen;
  if (i >= 1 && i <= 66) return &Fields()[size_t(i)];
  return TFB::FieldInfoByIndex(i);
}

TRefInfo* TIvcI::RefInfoByIndex(int r) {
  if (r == 4 && FBMode == 1) return &gExternalFBRef;
  if (r == 1 && SingleInput()) return &gSingleCloseRef;
  if (r == 2 && SingleInput()) return &gUnusedOpenRef;
  // Any number outside 1..18 that no alternate matches has no reference.
  if (r >= 1 && r <= 18) return &RefTable()[size_t(r)];
  return nullptr;
}

std::string TIvcI::FieldValueText(int i, const void* value) {
  if (value) {
    if (i == 20) return TableText(kOutKindTexts, 6, value);
    if (i == 24 || i == 25) return TableText(kCmdTexts, 4, value);
    // FBMode uses only the first two mode texts, because it knows just the values 0 and 1.
    if (i == 47) return TableText(kOutModeTexts, 2, value);
    if (i >= kFirstMode && i < kFirstMode + kOuts) return TableText(kOutModeTexts, 4, value);
  }
  return TFB::FieldValueText(i, value);
}

void TIvcI::InitRefsPtr(TDevice* dev) {
  ZUL_ASSERT(dev != nullptr);
  CloseIn = static_cast<const uint8_t*>(GetRefValueAddr(1, dev));
  OpenIn = static_cast<const uint8_t*>(GetRefValueAddr(2, dev));
  QuickIn = static_cast<const uint8_t*>(GetRefValueAddr(3, dev));
  // The position is written through as a code: only a word or a signed word may take it.
  FBRef = TypedRefFieldAddr(this, dev, Ref(4), {dtWord, dtSmallint});
  // A smallint target stores the code shifted by 0x8000, as ReadFBRef and WriteFBRef do.
  FBIsWord = FBRef && RefFieldType(dev, Ref(4)) == dtWord;
  // Unlinked outputs leave Target null; WriteOutputs skips them.
  for (int k = 0; k < kOuts; ++k) Cells[k].Target = static_cast<uint8_t*>(GetRefFieldAddr(dev, Ref(5 + k)));
}

void TIvcI::CheckSettings(std::string& text) {
  TFB::CheckSettings(text);
  // The quick return divides by TMB, so TMB must be positive whenever a Quick reference or
  // okBernard can drop QuickNow. It is shown as TMB/100 seconds.
  if ((Ref(3) != 0 || OutTyp == okBernard) && TMB == 0)
    text = JoinLines(text, FormatText("В %s поле TMB (%3.2f) должно быть БОЛЬШЕ 0 секунд",
                                      DescribeFB(this).c_str(), TMB / 100.0));
}

int32_t TIvcI::CodeToTicks(int32_t code) const {
  // A linear map from a code to ticks: with FB0 1000, span 20000 and TM 1000, code 11000 gives 500
  // ticks.
  return int32_t(std::nearbyint(double(code - FB0) / PositiveDivisor(double(Span()), "FB100 - FB0") * TM));
}

int32_t TIvcI::TicksToCode(int32_t ticks) const {
  return int32_t(std::nearbyint(double(ticks) / PositiveDivisor(TM, "TM") * double(Span()) + FB0));
}

float TIvcI::Percent(int64_t code) const {
  // With FBMin 0 and FBMax 100, code 11000 in the span above gives 50.
  return FBMin + (FBMax - FBMin) * float(code - FB0) / float(PositiveDivisor(double(Span()), "FB100 - FB0"));
}

uint16_t TIvcI::ReadFBRef() const {
  uint16_t w;
  // memcpy reads the two bytes whatever the target's alignment. For a smallint, flipping bit 15
  // turns -32768..32767 back into 0..65535; 7232 becomes 40000.
  std::memcpy(&w, FBRef, 2);
  return FBIsWord ? w : uint16_t(w ^ 0x8000);
}

void TIvcI::WriteFBRef() {
  if (!FBRef) return;
  const uint16_t w = FBIsWord ? FB : uint16_t(FB ^ 0x8000);  // a signed target takes the code minus 0x8000
  std::memcpy(FBRef, &w, 2);
}

void TIvcI::WriteOutputs() {
  for (int k = 0; k < kOuts; ++k)
    if (Cells[k].Target) *Cells[k].Target = OutVal[k];
}

// Timers restart here, so the first scan measures from initialization.
void TIvcI::Initialize() {
  TFB::Initialize();
  StartTimer(ModelTmr);
  StartTimer(FbOutTmr);
  StartTimer(KbOutTmr);
  StartTimer(InpTmr);
  ResetTimer(RunTmr);
  ResetTimer(DutyTmr);
  State = Motion = 0;
  Backlash = 0;
  TravelRef = SimPos;
  TempRest = 0;
  CurPeriod = MinPeriod;
  CurOnTime = 0;
  StartCount = 0;
  // With QuickNow set, StageMotion starts no quick return before the inputs have been read.
  Quick = QuickNow = 1;
  // The safe position may not lie below the closed end.
  if (SafePos < FB0) SafePos = FB0;
  if (FBMode == 1) {
    if (FBRef) FB = ReadFBRef();
    SimFB = FB;
  } else {
    // The clamp uses min and max, so it also holds when FB100 is below FB0.
    FB = std::clamp(FB, std::min(FB0, FB100), std::max(FB0, FB100));
    WriteFBRef();
  }
  WriteOutputs();
  // A zero FirstDone makes the next Serve run all three stages at once.
  FirstDone = 0;
}

void TIvcI::SetSimPos(int32_t ticks) {
  // UpdateTorque runs before SimPos changes so that it compares the new position with the old one.
  // The load grows by twice the jump plus two.
  UpdateTorque(ticks, (std::abs(ticks - SimPos) + 1) * 2);
  // TravelRef moves by the same amount, so a travel in progress continues from the new position.
  TravelRef += ticks - SimPos;
  SimPos = ticks;
}

// --- the scan ---

void TIvcI::Serve() {
  // A block executed elsewhere only refreshes its percentage, from SimFB when FB comes from
  // outside.
  if (!BlockExecutesHere(this)) {
    FBProc = Percent(FBMode == 1 ? SimFB : FB);
    return;
  }
  const bool first = !FirstDone;
  // Each stage has its own try, so a failing stage does not skip the others.
  try {
    if (first || TimerElapsed(InpTmr) >= InpScan) {
      StartTimer(InpTmr);
      StageInputs();
    }
  } catch (const std::exception&) {
    ReportFbException("TIvcI.Serve Input", this);
  }
  try {
    const uint32_t e = TimerElapsed(ModelTmr);
    // An elapsed count of 1 leaves the model for the next scan, so it advances by at least two
    // ticks. A count of 0 only clears HalfTick.
    if (first || e > 1)
      StageMotion(e);
    else if (e == 0)
      HalfTick = 0;
  } catch (const std::exception&) {
    ReportFbException("TIvcI.Serve Count", this);
  }
  try {
    const bool position = first || TimerElapsed(FbOutTmr) >= FBScan;
    const bool switches = first || TimerElapsed(KbOutTmr) >= KBScan;
    if (position) StartTimer(FbOutTmr);
    if (switches) StartTimer(KbOutTmr);
    if (position || switches) StageOutputs(position, switches);
    // FirstDone is set only after the outputs stage succeeds; if it throws, the next scan again
    // runs every stage.
    FirstDone = 1;
  } catch (const std::exception&) {
    ReportFbException("TIvcI.Serve Out", this);
  }
}

void TIvcI::StageInputs() {
  if (CloseIn) Close = *CloseIn != 0;
  if (OpenIn) Open = *OpenIn != 0;
  if (QuickIn) Quick = *QuickIn != 0;
  // c and o are the wanted close and open commands. Each OutTyp case below turns the raw inputs
  // and the limit outputs into them.
  uint8_t c = Close != 0, o = Open != 0;
  QuickNow = Quick != 0;
  const bool s0 = OutVal[S0], s1 = OutVal[S1];
  switch (OutTyp) {
    case okSolenoid:  // the single input in Close: on opens, off closes
      if (Close) {
        // Opening stops once the open limit S1 is on, and closing stops once S0 is on.
        o = !s1;
        c = 0;
      } else {
        o = 0;
        c = !s0;
      }
      break;
    case okTwoWithFb: break;
    case okPulseTwo: {  // pulses latched until the end or the other pulse
      // A command stays latched through LastOpen and LastClose until its end switch or the
      // opposite input clears it.
      const uint8_t no = (s1 || c) ? 0 : (o ? 1 : LastOpen);
      const uint8_t nc = (s0 || o) ? 0 : (c ? 1 : LastClose);
      o = no;
      c = nc;
      break;
    }
    case okPulseOne: {  // a pulse at an end starts the travel to the other end
      const bool in = Close != 0;
      o = LastOpen;
      c = LastClose;
      // Only a pulse at an end starts a travel; in between, the latched command goes on.
      if (in && s1) {
        c = 1;
        o = 0;
      } else if (in && s0) {
        o = 1;
        c = 0;
      }
      if (Cmd == 1 && s1) o = 0;
      if (Cmd == 2 && s0) c = 0;
      break;
    }
    case okOneWithFb:
      if (!Close) {
        o = c = 0;
      } else if (Cmd == 1 || s0) {
        o = 1;
        c = 0;
      } else if (Cmd == 0) {  // towards the safe position
        o = SafePos >= FB100;
        c = !o;
      } else {
        o = 0;
        c = 1;
      }
      break;
    case okBernard:  // the input towards the safe position holds; dropping it returns at quick speed
      if (SafeAboveMiddle()) {
        QuickNow = o;
        o = 0;
      } else {
        QuickNow = c;
        c = 0;
      }
      break;
    default:
      vante::AssertFailed(("TIvcI: неверный тип управления OutTyp=" + std::to_string(OutTyp)).c_str(),
                          __FILE__, __LINE__);
  }
  // Cmd bit 0 means open and bit 1 means close, so both together give 3, the error state. LastCmd
  // follows each change made here.
  if (c != LastClose) {
    Cmd = uint8_t((Cmd & ~2) | (c ? 2 : 0));
    LastClose = c;
    LastCmd = Cmd;
  }
  if (o != LastOpen) {
    Cmd = uint8_t((Cmd & ~1) | (o ? 1 : 0));
    LastOpen = o;
    LastCmd = Cmd;
  }
  // Once the inputs' own changes are recorded, only a write to field 24 can make Cmd differ from
  // LastCmd.
  if (Cmd != LastCmd) {  // written from outside: the inputs follow it
    const uint8_t b0 = Cmd & 1, b1 = (Cmd >> 1) & 1;
    switch (OutTyp) {
      case okSolenoid: Close = b0; break;  // the single input: a written close or stand closes
      case okTwoWithFb:
        Close = b1;
        Open = b0;
        break;
      case okBernard:
        // In this mode the input towards the safe side is the holding one, so its value is the
        // inverse of the command bit.
        if (SafeAboveMiddle()) {
          Close = b1;
          Open = !b0;
        } else {
          Close = !b1;
          Open = b0;
        }
        break;
      default: Close = Open = 0; break;
    }
    LastClose = b1;
    LastOpen = b0;
    LastCmd = Cmd;
  }
}

void TIvcI::UpdateTorque(int32_t p, int32_t a) {
  // Each overload counter saturates at three times MaxOver, so after a jam it takes a bounded time
  // to fall below the threshold again.
  const int32_t cap = 3 * int32_t(MaxOver);
  // Blocked means the commanded direction made no progress, for example opening while p stays at
  // or below SimPos. Load grows by a while blocked and decays by a otherwise. With MaxOver 100,
  // 150 blocked ticks set AMS.
  const bool blocked = (State == 1 && p <= SimPos) || (State == 2 && p >= SimPos);
  CurOver = uint16_t(blocked ? std::min<int32_t>(CurOver + a, cap) : std::max<int32_t>(CurOver - a, 0));
  if (State == 2 && p >= SimPos)
    CloseOver = std::min(CloseOver + a, cap);
  else if (p > SimPos)
    CloseOver = std::max(CloseOver - a, 0);
  if (State == 1 && p <= SimPos)
    OpenOver = std::min(OpenOver + a, cap);
  else if (p < SimPos)
    OpenOver = std::max(OpenOver - a, 0);
}

void TIvcI::StageMotion(uint32_t elapsed) {
  // Elapsed ticks are capped at 255, so a long stall moves the model by at most 255 ticks per
  // scan.
  const int32_t a = int32_t(std::min<uint32_t>(elapsed, 255));
  StartTimer(ModelTmr);
  const int64_t d = Span();
  // Inside the stone zone StoneCount cycles 0..StoneKind and the drive is braked whenever it is
  // nonzero. With StoneKind 3 it is braked on three of every four scans; with StoneKind 0 it is
  // never braked.
  if (InStone)
    StoneCount = StoneCount >= StoneKind ? 0 : uint16_t(StoneCount + 1);
  else
    StoneCount = 0;
  const bool braked = StoneCount != 0;

  if (!QuickNow && !braked && !InSafe) {  // the quick return towards the safe position
    ZUL_ASSERT_MSG(TMB != 0, "TIvcI: быстрый возврат при TMB = 0");
    // g is the travel a full TMB run allows in a ticks, rounded. With TM 1000, TMB 50 and a 2, g
    // is 40 ticks. The target is SafePos converted to ticks.
    const int64_t g = CheckedDiv(int64_t(a) * TM + TMB / 2, TMB);
    const int64_t target = CheckedDiv(int64_t(TM) * (int64_t(SafePos) - FB0) + d / 2, d);
    const int32_t step = int32_t(std::clamp<int64_t>(target - SimPos, -g, g));
    SimPos += step;
    TravelRef += step;
    CurOver = 0;
    CloseOver = OpenOver = 0;
  }

  // Each new start first spends Gap ticks taking up the backlash before the position moves.
  if ((Cmd == 1 || Cmd == 2) && State != Cmd) {  // a start: first the backlash
    Backlash = Gap;
    State = Cmd;
    StartTimer(RunTmr);
    TravelRef = SimPos;
    if (TimerRunning(DutyTmr)) {
      const int64_t h = TimerElapsed(DutyTmr);
      StartCount = uint8_t(std::min(StartCount + 1, 10));
      const int64_t n = StartCount;
      // h is the time since the previous start. Period and on-time are averaged over up to ten
      // starts, so later starts weigh 1/10. A 300-tick run restarted 1200 ticks after its own
      // start gives an on-time of 25 %.
      CurPeriod = CheckedNarrow<int32_t>(CheckedDiv(h + int64_t(CurPeriod) * (n - 1) + n / 2, n));
      const int64_t onTime = CheckedDiv(int64_t(RunTicks) * 100 + h / 2, h);
      CurOnTime = CheckedNarrow<uint16_t>(CheckedDiv(onTime + int64_t(CurOnTime) * (n - 1) + n / 2, n));
    }
    StartTimer(DutyTmr);
  }

  if (braked) {
    // While braked, the run timer is held back by this scan's ticks, or restarted when fewer have
    // elapsed, so the travel does not advance.
    if (uint32_t(a) > TimerElapsed(RunTmr))
      StartTimer(RunTmr);
    else
      ShiftTimer(RunTmr, uint32_t(a));
    if (State != 1 && State != 2) Backlash = 0;
  }
  // Run time is capped at twice TM; the clamp at the ends bounds the position anyway.
  int64_t m = std::min<int64_t>(TimerElapsed(RunTmr), 2 * int64_t(TM));
  if (!braked) {
    // Every second unbraked call adds one more tick to the run time.
    if (HalfTick) ++m;
    HalfTick = !HalfTick;
  }

  int64_t p = SimPos;
  if (State == 1 || State == 2) {
    // Until the run time exceeds the backlash, the position stays at TravelRef. With Gap 10, 25
    // ticks of opening from 400 give 415.
    if (m > Backlash) {
      Motion = State;
      p = TravelRef + (State == 1 ? 1 : -1) * (m - Backlash);
    } else {
      Motion = 0;
      p = TravelRef;
    }
  }
  if ((Cmd == 0 || Cmd == 3) && State != Cmd) {  // a stop: coasting of up to SW codes follows
    // After a stop, Backlash is reused as the coasting limit in codes, and only if the drive was
    // moving. RunTicks keeps the on-time for the next start's statistics, and CoastRef holds the
    // stop position in codes relative to FB0.
    Backlash = Motion != 0 ? SW : 0;
    State = Cmd;
    StartTimer(RunTmr);
    RunTicks = int32_t(TimerElapsed(DutyTmr));
    TravelRef = int32_t(p);
    CoastRef = int32_t(CheckedDiv(p * d + TM / 2, TM));
  } else if (State == 0 || State == 3) {
    if (Backlash > 0) {
      p = TravelRef + (Motion == 1 ? m : Motion == 2 ? -m : 0);
      // Coasting ends once it would carry more than SW codes from the stop. With 20 codes per tick
      // and SW 100, the sixth tick would reach 120, so p falls back to the last accepted SimPos.
      if (std::abs(CheckedDiv(p * d + TM / 2, TM) - CoastRef) > Backlash) {
        p = SimPos;
        Backlash = 0;
      }
    }
    if (Backlash == 0) {
      ResetTimer(RunTmr);
      TravelRef = int32_t(p);
      Motion = 0;
    }
  }
  p = std::clamp<int64_t>(p, -int64_t(AMSOff), int64_t(TM) + AMSOff);  // beyond: the torque switches trip
  // Torque counters change only while the drive moves in its commanded direction or both stand;
  // standing lets CurOver decay.
  if (Motion == State) UpdateTorque(int32_t(p), a);

  // Heat is kept in hundredths: moving adds 100 - MaxOnTime per tick, and standing removes
  // MaxOnTime. With MaxOnTime 25, 1 moving tick (+75) and 3 standing ticks (-75) balance.
  // Continuous travel reaches MaxTemp 1500 after two full travels of TM 1000.
  if (p == SimPos) {
    TempRest -= a * int32_t(MaxOnTime);
  } else {
    SimPos = int32_t(p);
    TempRest += (100 - int32_t(MaxOnTime)) * a;
  }
  if (TempRest > 100) {
    const int32_t add = TempRest / 100;
    // CurTemp saturates: an increase that would pass 65535 is dropped, and a decrease stops at 0.
    // TempRest keeps the remainder.
    if (int32_t(CurTemp) + add <= 65535) CurTemp = uint16_t(CurTemp + add);
    TempRest %= 100;
  } else if (TempRest < -99) {
    const int32_t sub = -TempRest / 100;
    CurTemp = uint16_t(std::max<int32_t>(int32_t(CurTemp) - sub, 0));
    TempRest = -(-TempRest % 100);
  }
}

// A hysteresis window on SimFB around t. When on, it stays on within t ± KBOff. When off, it turns
// on only on reaching t from the side it last lay on. With t 1000 and KBOff 100, approaching from
// below it is off at 950, on at 1000, still on at 1100 and off at 1101.
bool TIvcI::Window(int64_t t, bool on, uint8_t& wasAbove) const {
  const int64_t f = SimFB, k = KBOff;
  bool v;
  if (on)
    v = t - k <= f && f <= t + k;
  else if (wasAbove)
    v = t - k <= f && f <= t;
  else
    v = t <= f && f <= t + k;
  wasAbove = f >= t;
  return v;
}

uint8_t TIvcI::ApplyMode(int k, uint8_t raw) {
  Cell& c = Cells[k];
  const uint8_t shown = OutVal[k];
  switch (OutMode[k]) {
    // Each fixed mode clears the chatter phase, so a later switch to chatter starts from phase 0.
    case omNormal: c.Phase = 0; return raw;
    case omOff: c.Phase = 0; return 0;
    case omOn: c.Phase = 0; return 1;
    // A change passes at once and is followed by two calls that ignore raw and flip the shown
    // value.
    case omChatter:
      switch (c.Phase) {
        case 0:
          if (raw != shown) c.Phase = 1;
          return raw;
        case 1: c.Phase = 2; return !shown;  // the old value once more
        case 2: c.Phase = 0; return !shown;  // and the new again
        default: break;
      }
      [[fallthrough]];
    default:
      vante::AssertFailed(
          FormatText("TIvcI: режим выхода %s = %d, фаза %d", kOutNames[k], OutMode[k], c.Phase).c_str(),
          __FILE__, __LINE__);
  }
}

void TIvcI::StageOutputs(bool position, bool switches) {
  const int64_t d = Span();
  if (FBMode == 1) {
    SimFB = FB;
  } else {
    // The code is built from half-span steps and then doubled. With span 20000, TM 1000 and FB0
    // 1000, SimPos 500 gives 5000, then 11000.
    const int64_t half = CheckedDiv(int64_t(SimPos) * (d / 2) + TM / 4, TM);
    SimFB = CheckedNarrow<int32_t>(half * 2 + FB0 + ((TM % 2 == 1 && SimPos >= TM / 2) ? 1 : 0));
  }
  if (Stone == 0) {
    InStone = 0;
  } else {
    // w is three quarters of KBOff, rounded, so 75 for KBOff 100. A travel approaching the stone
    // enters its zone KBOff away, on the side it comes from.
    const int64_t w = (3 * int64_t(KBOff) + 2) / 4, s = Stone, f = SimFB;
    InStone = (s - w < f && f < s + w) || (Motion == 2 && s + w <= f && f <= s + KBOff) ||
              (Motion == 1 && s - KBOff <= f && f <= s - w);
  }
  if (position) {
    if (FBMode == 1) {
      if (FBRef) FB = ReadFBRef();
    } else {
      double n = 0;
      // The noise is RandomGaussian scaled by Dev/2 and clipped to ±Dev; it reaches FB but not
      // SimFB.
      if (Dev > 0) n = std::clamp(RandomGaussian() * Dev / 2.0, -double(Dev), double(Dev));
      FB = uint16_t(std::clamp<int64_t>(SimFB + int64_t(std::nearbyint(n)), 0, 65535));
      WriteFBRef();
    }
    FBProc = Percent(FB);
  }
  // The switch outputs below are computed from the noiseless SimFB.
  if (!switches) return;
  const int64_t f = SimFB;
  const bool w0 = Window(FB0, OutVal[S0], Cells[S0].WasAbove);
  const bool w1 = Window(FB100, OutVal[S1], Cells[S1].WasAbove);
  OutVal[S0] = ApplyMode(S0, f <= FB0 || w0);  // forced at the ends
  OutVal[S1] = ApplyMode(S1, f >= FB100 || w1);
  OutVal[WS0] = ApplyMode(WS0, Window(WSC, OutVal[WS0], Cells[WS0].WasAbove));
  OutVal[WS1] = ApplyMode(WS1, Window(WSO, OutVal[WS1], Cells[WS1].WasAbove));
  InSafe = Window(SafePos, InSafe, SafeWasAbove);
  // S2 latches on when S1 turns on and drops only when S0 turns on.
  OutVal[S2] = ApplyMode(S2, OutVal[S1] || (OutVal[S2] && !OutVal[S0]));
  OutVal[TS] = ApplyMode(TS, CurTemp > MaxTemp);
  OutVal[AMS] = ApplyMode(AMS, CurOver > MaxOver);
  OutVal[OS] = ApplyMode(OS, CurOnTime > MaxOnTime);
  OutVal[MS] = ApplyMode(MS, CurPeriod < MinPeriod);
  OutVal[AMS0] = ApplyMode(AMS0, CloseOver > MaxOver);
  OutVal[AMS1] = ApplyMode(AMS1, OpenOver > MaxOver);
  OutVal[LS] = ApplyMode(LS, 0);
  // RS always reports ready and LS always reports off, unless a mode overrides them.
  OutVal[RS] = ApplyMode(RS, 1);
  OutVal[AL] = ApplyMode(AL, OutVal[TS] || OutVal[OS] || OutVal[MS]);
  WriteOutputs();
}

// --- TIvcLim ---

TIvcLim::TIvcLim(uint8_t agr, uint16_t pos) : TFBPrimVect(agr, pos) {
  // fbOnlySU and the element type are set before storage is sized, so the six elements are reals.
  SubType = kIvcLimSub;
  Flags |= fbOnlySU;
  SetElemType(dtReal);
  ResizeStorage(6);
  static const float defaults[6] = {3.5f, 1.5f, 3.0f, 1.5f, 5.0f, 3.0f};
  // Elements are numbered from 1, so the defaults fill elements 1..6.
  for (int k = 1; k <= 6; ++k) *static_cast<float*>(ElemAddr(k)) = defaults[k - 1];
}

TFieldInfoFull* TIvcLim::FieldInfoByIndex(int i) {
  if (i >= 1 && i <= 6) return &gLimFields[i - 1];
  return TFBPrimVect::FieldInfoByIndex(i);
}

// The vector always keeps exactly six elements; any other count trips the assertion.
void TIvcLim::SetNRefs(int n) { ZUL_ASSERT_MSG(n == 6, "QVFBIVCl: у вектора границ шесть элементов"); }

}  // namespace blocks
