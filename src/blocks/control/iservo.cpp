/*
 * Drives a two-output actuator with position feedback toward a setpoint, using timed pulses. The
 * setpoint exists both as SP in physical units and as ISP in converter codes, tied together by
 * Scale; writes to the dead band or correction recompute the other form. Each Serve reads real or
 * simulated feedback, follows the local-mode key, and, while a move is wanted, pulses down (Set_0)
 * or up (Set_1) until IXT is within IDB of ISP. It raises an alarm when a pulse overruns TZH, the
 * move exceeds TMAX or the pulses exceed CntBH, and XT is recomputed from IXT at the end of every
 * scan.
 */
#include "blocks/control/iservo.h"

#include <algorithm>
#include <cmath>
#include <cstring>

#include "blocks/control/checked_math.h"
#include "blocks/control/exec_place.h"
#include "blocks/control/ref_guard.h"
#include "kolt/base/qvbputil.h"
#include "kolt/block/fberror.h"
#include "kolt/block/fbtypes.h"
#include "kolt/block/qvfbutil.h"
#include "kolt/io/qvfbio.h"
#include "kolt/project/device.h"
#include "vante/exceptions.h"

namespace blocks {

using namespace kolt;

namespace {

TFieldInfoFull gServoFields[] = {
    {"UseShim", "Использовать ШИМ", 7, 1, dtBoolean},
    {"ADMin", "Минимум диапазона показаний аналогового датчика (код АЦП)", 8, 1, dtWord},
    {"ADMax", "Максимум диапазона показаний аналогового датчика (код АЦП)", 9, 1, dtWord},
    {"XBmin", "Минимум диапазона показаний аналогового датчика (физ. ед.)", 10, 2, dtReal},
    {"XBmax", "Максимум диапазона показаний аналогового датчика (физ. ед.)", 11, 2, dtReal},
    {"TM", "Полное время перемещения", 12, 5, dtInteger},
    {"TZH", "Дополнительное время для отработки в одну сторону", 13, 5, dtInteger},
    {"TMAX", "Контрольное время вхождения в зону нечувствительности", 14, 5, dtInteger},
    {"DB", "Зона нечувствительности (физ. ед.)", 15, 6, dtReal},
    {"IDB", "Зона нечувствительности (код АЦП)", 16, 5, dtWord},
    {"Corr", "Коррекция на разбег(-) и выбег(+) (физ. ед.)", 17, 6, dtReal},
    {"ICorr", "Коррекция на разбег(-) и выбег(+) (код АЦП)", 18, 23, dtSmallint},
    {"CntBH", "Максимальное количество импульсов отработки", 19, 5, dtWord},
    {"TXT", "Период передачи IXT с НУ на СУ", 20, 5, dtInteger},
    {"SP", "Уставка в физических единицах", 21, 8, dtReal},
    {"ISP", "Уставка в кодах АЦП", 22, 9, dtWord},
    {"XT", "Сигнал обратной связи (физ. ед.)", 23, 15, dtReal},
    {"IXT", "Сигнал обратной связи (код АЦП)", 24, 14, dtWord},
    {"IXTPred", "IXT в момент конца импульса отработки (код АЦП)", 25, 14, dtWord},
    {"GS", "Состояние: останов/отработка", 26, 14, dtBoolean},
    {"LocMode", "Местный режим", 27, 14, dtBoolean},
    {"AL_NOUP", "Нет отработки <больше>", 28, 17, dtBoolean},
    {"AL_NODOWN", "Нет отработки <меньше>", 29, 17, dtBoolean},
    {"AL_TMO", "Нет вхождения в зону нечувствительности", 30, 17, dtBoolean},
};

// Slot 0 is empty, so references 1 to 4 index this table directly.
TRefInfo gServoRefs[] = {
    {},
    {3, "DO0", "Дискретный выход <меньше>", 0, 0, 7, nullptr},
    {3, "DO1", "Дискретный выход <больше>", 0, 0, 7, nullptr},
    {4, "AIXT", "Сигнал обратной связи", 0, 0, 3, nullptr},
    {2, "LS", "Ключ МПУ", 0, 0, 1, nullptr},
};

}  // namespace

TIServo::TIServo(uint8_t agr, uint16_t pos) : TDoFB(agr, pos) {
  BaseType = catLowerLevel;
  SubType = kIServoSub;
  NFields = 30;
  Flags |= fbComplex;
  MenuMask = 1;
  OutTyp = okTwoWithFb;
}

void* TIServo::FieldByIndex(int i) {
  switch (i) {
    case 7: return &UseShim;
    case 8: return &ADMin;
    case 9: return &ADMax;
    case 10: return &XBmin;
    case 11: return &XBmax;
    case 12: return &TM;
    case 13: return &TZH;
    case 14: return &TMAX;
    case 15: return &DB;
    case 16: return &IDB;
    case 17: return &Corr;
    case 18: return &ICorr;
    case 19: return &CntBH;
    case 20: return &TXT;
    case 21: return &SP;
    case 22: return &ISP;
    case 23: return &XT;
    case 24: return &IXT;
    case 25: return &IXTPred;
    case 26: return &GS;
    case 27: return &LocMode;
    case 28: return &AL_NOUP;
    case 29: return &AL_NODOWN;
    case 30: return &AL_TMO;
    default: return TDoFB::FieldByIndex(i);
  }
}

TFieldInfoFull* TIServo::FieldInfoByIndex(int i) {
  if (i >= 7 && i <= 30) return &gServoFields[i - 7];
  return TDoFB::FieldInfoByIndex(i);
}

TRefInfo* TIServo::RefInfoByIndex(int r) { return r >= 1 && r <= 4 ? &gServoRefs[r] : nullptr; }

void TIServo::InitRefsPtr(TDevice* dev) {
  ZUL_ASSERT(dev != nullptr);
  DO0 = static_cast<uint8_t*>(GetRefFieldAddr(dev, Ref(1)));
  DO1 = static_cast<uint8_t*>(GetRefFieldAddr(dev, Ref(2)));
  // The feedback is read as the code its field holds: a byte, a word, or a signed word in offset code.
  AIXT = TypedRefFieldAddr(this, dev, Ref(3), {dtByte, dtWord, dtSmallint});
  AIXTType = AIXT ? RefFieldType(dev, Ref(3)) : 0;
  LSKey = static_cast<const uint8_t*>(GetRefFieldAddr(dev, Ref(4)));
  // FbPeriod is fixed at 100 here. The settling wait, the simulated transfer and CheckSettings all
  // measure against it.
  FbPeriod = 100;
  // A feedback reference that names a field must resolve to an existing block.
  if (Ref(3) != 0 && RefField(Ref(3)) != 0)
    ZUL_ASSERT_MSG(dev->GetFBByRef(Ref(3)) != nullptr, "QVFBISrv: нет ФБ обратной связи");
}

void TIServo::UnpackCommand(int i) {
  // Only command value 1 on field 1 clears the alarms; any other value is left in Command.
  if (i == 1 && Command == 1) {
    ClearAlarms();
    Command = 0;
  }
}

void TIServo::CommandNames(int, std::string& text) { text = "Очистить слово алармов"; }

uint8_t TIServo::FieldStatus(int i) {
  switch (i) {
    case 28: return AL_NOUP ? 6 : 1;
    case 29: return AL_NODOWN ? 6 : 1;
    case 30: return AL_TMO ? 4 : 1;
    default: return TDoFB::FieldStatus(i);
  }
}

void TIServo::InitFieldState(int i) {
  TDoFB::InitFieldState(i);
  // Field 22, ISP, sits at state index 21 and is excluded from archiving.
  if (i == 22) FieldStates[21].Archive = 0;
}

void TIServo::SetFieldValue(int i, const void* value) {
  TDoFB::SetFieldValue(i, value);
  // Writing DB or Corr recomputes ISP, IDB and ICorr, and writing IDB or ICorr recomputes SP, DB
  // and Corr, so both forms stay in step.
  if (i == 15 || i == 17)
    CodesFromPhysical();
  else if (i == 16 || i == 18)
    PhysicalFromCodes();
}

// --- derived values ---

void TIServo::UpdateScale() {
  // A zero code span would divide by zero, so the range is widened by one code, downward when
  // ADMax is already 65535. For example, ADMin = ADMax = 100 gives ADMax 101.
  if (ADMin == ADMax) {
    if (ADMax == 65535)
      ADMin = 65534;
    else
      ADMax = uint16_t(ADMin + 1);
  }
  if (XBmax == XBmin) XBmax = XBmin + 1;
  // For example, codes 0 to 4000 for 0 to 100 units give a Scale of 0.025 units per code.
  Scale = (XBmax - XBmin) / float(int(ADMax) - int(ADMin));
}

uint16_t TIServo::CodeOf(float physical) const {
  // Kept inside the code range: a wrapped word would drive the servo the wrong way.
  const double code = std::nearbyint((physical - XBmin) / Scale) + ADMin;
  // With the scale above, 50 units gives code 2000, and 150 units gives 6000, which is clamped to
  // 4000. A NaN lands on the lower end.
  const double lo = std::min(ADMin, ADMax), hi = std::max(ADMin, ADMax);
  return uint16_t(std::isnan(code) ? lo : std::clamp(code, lo, hi));
}

void TIServo::CodesFromPhysical() {
  UpdateScale();
  ISP = CodeOf(SP);
  IDB = SaturateWord(Round(DB / Scale));
  // ICorr is clamped to int16 range, so a negative correction stays negative.
  ICorr = int16_t(std::clamp<int64_t>(Round(Corr / Scale), INT16_MIN, INT16_MAX));
  // Only program kinds 1 and 2 flag the new setpoints as changed.
  const uint8_t pk = ProgramKind.load(std::memory_order_relaxed);
  if (pk == 1 || pk == 2) Flags |= fbSetpointsChanged;
}

void TIServo::PhysicalFromCodes() {
  UpdateScale();
  SP = XBmin + float(int(ISP) - int(ADMin)) * Scale;
  DB = Scale * float(IDB);
  Corr = Scale * float(ICorr);
}

int32_t TIServo::PulseLength(int64_t d) const {
  // A distance inside the dead band gets a pulse of length 1. Otherwise the distance less the
  // correction is scaled by TM over the code span, so d 400, ICorr 0, TM 1000 and a span of 4000
  // give 100; the result is kept between 1 and INT32_MAX.
  if (d < IDB) return 1;
  const int64_t len = CheckedDiv((d - ICorr) * TM, int64_t(ADMax) - int64_t(ADMin));
  return int32_t(std::clamp<int64_t>(len, 1, INT32_MAX));
}

void TIServo::Initialize() {
  TDoFB::Initialize();
  CodesFromPhysical();
  try {
    const int64_t span = int64_t(ADMax) - int64_t(ADMin);
    // SimStep is the code travel per tick over the full travel time. For example, a span of 4000
    // and TM 1000 give 4, and the result is clamped to between 1 and the span.
    const int64_t step = Round(double(span) / PositiveDivisor(TM, "TM"));
    SimStep = uint16_t(std::clamp<int64_t>(step, 1, std::max<int64_t>(span, 1)));
  } catch (const vante::EZul&) {
    ReportFbException("TIServo.Initialize", this);
    SimStep = 1;
  }
}

// --- pulses ---

void TIServo::StartPulse(int64_t d) {
  GS = 1;
  StartTimer(PulseTmr);
  // The pulse timer restarts with every pulse, but the move timer starts and PulseCnt resets only
  // when no move is already timed, so PulseCnt counts the pulses of one move.
  if (!TimerRunning(MoveTmr)) {
    StartTimer(MoveTmr);
    PulseCnt = 0;
  }
  ++PulseCnt;
  PulseLen = PulseLength(d);
}

void TIServo::StopPulse() {
  // After a running pulse, its end position goes to IXTPred, and with UseShim a settling wait
  // timed by PulseTmr follows. Otherwise the pulse timer is reset. The outputs are cleared in
  // every case.
  if (GS) {
    GS = 0;
    IXTPred = IXT;
    Settling = UseShim;
  } else {
    Settling = 0;
  }
  if (Settling)
    StartTimer(PulseTmr);
  else
    ResetTimer(PulseTmr);
  Drive(ClrOuts);
}

void TIServo::ReadFeedback() {
  // In simulation, SimPos moves SimStep codes per elapsed tick in the ADir direction while a pulse
  // runs, bounded by ADMin and ADMax. For example, 3 ticks at 4 codes per tick going up from 100
  // reach 112. IXT takes the new position only once per FbPeriod.
  if (SimulationEnabled.load(std::memory_order_relaxed) && Sim != 0) {
    const int64_t ticks = TimerElapsed(SimTmr);
    if (ticks > 0) {
      StartTimer(SimTmr);
      if (GS) {
        const int64_t move = ticks * SimStep;
        SimPos = ADir ? uint16_t(std::min<int64_t>(SimPos + move, ADMax))
                      : uint16_t(std::max<int64_t>(int64_t(SimPos) - move, ADMin));
      }
    }
    if (int64_t(TimerElapsed(XferTmr)) >= FbPeriod) {
      StartTimer(XferTmr);
      IXT = SimPos;
    }
    return;
  }
  if (!AIXT) {
    IXT = 0;
  } else if (AIXTType == dtByte) {
    IXT = *static_cast<const uint8_t*>(AIXT);
  } else {
    uint16_t w;
    std::memcpy(&w, AIXT, 2);
    IXT = AIXTType == dtWord ? w : uint16_t(w ^ 0x8000);  // offset code of a signed channel
  }
  // SimPos follows the real feedback, so switching to simulation starts from the current position.
  SimPos = IXT;
}

void TIServo::Serve() {
  // On the first scan, LastISP and LastSP are seeded from the current setpoints so that no move
  // starts by itself, and the outputs are cleared.
  if (!Ready) {
    ClearAlarms();
    Ready = 1;
    MoveWanted = 0;
    LastISP = ISP;
    IXT = ADMin;
    GS = 0;
    StopPulse();
    StartTimer(XferTmr);
    StartTimer(SimTmr);
    LastSP = SP;
    UpdateScale();
  }
  // In local mode, the setpoint tracks the feedback, so nothing is pending when the key is
  // released. Otherwise a changed SP is converted to a code, and fbDirValuesChanged is set only if
  // the code actually differs.
  if (LocMode) {
    SP = XT;
    ISP = IXT;
    LastSP = XT;
  } else if (SP != LastSP) {
    const uint16_t code = CodeOf(SP);
    if (code != ISP) {
      ISP = code;
      Flags |= fbDirValuesChanged;
    }
    LastSP = SP;
  }
  // Feedback, key handling and pulsing run only where BlockExecutesHere allows; elsewhere, only
  // setpoint tracking and the XT update apply.
  if (BlockExecutesHere(this)) {
    ReadFeedback();
    if (LSKey) {
      // On each change of the key, entering local mode stops any motion and leaving it takes the
      // current position as IXTPred; the alarms are cleared either way.
      if ((*LSKey != 0) != (LocMode != 0)) {
        LocMode = *LSKey != 0;
        if (LocMode) {
          MoveWanted = 0;
          StopPulse();
        } else {
          IXTPred = IXT;
        }
        ClearAlarms();
      }
    } else {
      LocMode = 0;
    }
    ServicePulse();
    if (LocMode) ISP = LastISP = IXT;
    // A new code setpoint clears the alarms, requests a move and resets the move timer, so the
    // next StartPulse begins a fresh move with PulseCnt at 0.
    if (ISP != LastISP) {
      ClearAlarms();
      MoveWanted = 1;
      LastISP = ISP;
      ResetTimer(MoveTmr);
    }
    // After a pulse with UseShim, no new pulse starts until PulseTmr passes FbPeriod.
    if (Settling) {
      if (TimerElapsed(PulseTmr) > uint32_t(std::max(FbPeriod, 0))) {
        Settling = 0;
        ResetTimer(PulseTmr);
      }
    } else if (MoveWanted) {
      const int64_t isp = ISP, ixt = IXT, idb = IDB;
      const int64_t t = TimerElapsed(PulseTmr);
      // For example, ISP 1000, IXT 1100 and IDB 20 give 1000 < 1080, so the drive goes down. A
      // down pulse starts unless one is already running down, and a down pulse running longer than
      // TZH plus PulseLen is stopped with AL_NODOWN.
      if (isp < ixt - idb) {
        if (ADir || !GS) {
          StartPulse(ixt - isp);
          ADir = 0;
          Drive(Set_0);
        } else if (t > int64_t(TZH) + PulseLen) {
          StopPulse();
          AL_NODOWN = 1;
        }
      } else if (isp > ixt + idb) {
        if (!ADir || !GS) {
          StartPulse(isp - ixt);
          ADir = 1;
          Drive(Set_1);
        } else if (t > int64_t(TZH) + PulseLen) {
          StopPulse();
          AL_NOUP = 1;
        }
      } else if (GS) {
        StopPulse();
        ResetTimer(MoveTmr);
        ResetTimer(PulseTmr);
        ClearAlarms();
        Settling = 0;
      }
      if (GS) {
        // With UseShim, a pulse lasts only PulseLen ticks. Without it, the output stays on until
        // the dead band is reached or a limit trips.
        if (UseShim && int64_t(TimerElapsed(PulseTmr)) >= PulseLen) StopPulse();
        // TMAX bounds the whole move and CntBH the number of its pulses. Either one stops the
        // drive, raises AL_TMO and drops the move request until ISP changes again.
        if (int64_t(TimerElapsed(MoveTmr)) > TMAX || PulseCnt > CntBH) {
          StopPulse();
          ResetTimer(MoveTmr);
          AL_TMO = 1;
          MoveWanted = 0;
        }
      }
    }
  }
  // For example, IXT 2000 with codes 0 to 4000 for 0 to 100 units gives XT 50.
  XT = float(int(IXT) - int(ADMin)) * Scale + XBmin;
}

void TIServo::CheckSettings(std::string& text) {
  text.clear();
  TDevice* dev = MyDevice();
  ZUL_ASSERT(dev != nullptr);
  const std::string desc = DescribeFB(this);
  const char* d = desc.c_str();
  if (OutTyp != okTwoWithFb)
    text = JoinLines(text, "ФБ " + desc + " может работать только при дифференциальном управлении." +
                               " Установите OutTyp в TRUE.");
  TFB* source = RefField(Ref(3)) ? dev->GetFBByRef(Ref(3)) : nullptr;
  // The timing checks below apply only when the feedback comes from an I/O board block.
  if (!source || source->BaseType != catIoBoard) return;
  const int p = FbPeriod;
  const std::string ref = dev->RefToText(Ref(3));
  const char* r = ref.c_str();
  const int64_t span = int64_t(ADMax) - int64_t(ADMin);
  if (p >= TZH)
    text = JoinLines(text,
                     FormatText("В ФБ %s значение поля TZH (%d) должно быть больше %s (%d)", d, TZH, r, p));
  if (TM <= 0) return;  // the travel checks need a travel time
  // perPeriod is the travel in codes during one feedback period. A span of 4000, p 100 and TM 1000
  // give 400, which the dead band must exceed when UseShim is off.
  const int64_t perPeriod = Round(double(span) * p / TM);
  if (!UseShim && perPeriod >= IDB)
    text =
        JoinLines(text, FormatText("В ФБ %s значение поля DB (%d) должно быть больше пробега за %s (%lld). "
                                   "Увеличьте DB или установите UseShim",
                                   d, IDB, r, (long long)perPeriod));
  if (!UseShim && p >= TZH)
    text = JoinLines(
        text, FormatText("В ФБ %s значение поля TZH (%d) должно быть больше %s (%d). Увеличьте TZH или "
                         "установите UseShim",
                         d, TZH, r, p));
  // perTick is the travel per timer tick, which the message calls 10 ms; the numbers above give 4.
  // The dead band must exceed it whether or not UseShim is set.
  const int64_t perTick = Round(double(span) / TM);
  if (perTick >= IDB)
    text = JoinLines(
        text, FormatText("В ФБ %s значение поля DB (%d) должно быть больше пробега за 10 ms (%lld).", d, IDB,
                         (long long)perTick));
}

}  // namespace blocks
