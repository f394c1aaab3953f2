// The PID controller scan by scan: start-up, sampling, the incremental and the P/PD laws computed by
// hand, forced modes, pairs, limits, dead zones and the actuator-wear alarm, the pairs' extra data.
#include "blocks/control/pid.h"

#include <gtest/gtest.h>

#include <array>
#include <limits>
#include <vector>

#include "blocks/harness.h"
#include "kolt/files/qvfile.h"
#include "kolt/time/qvtimer.h"
#include "vante/exceptions.h"

namespace blocks_test {
namespace {

using namespace blocks;
using A = TAnalogBankFB;

// Analogue bank singles.
constexpr int kPV = 1, kOut = 2, kFB = 3, kFF = 4, kRem = 5, kPair1 = 6, kPair2 = 7;
// Bank Booleans.
constexpr int kXiNok = 1, kFbNok = 2, kRemNok = 3, kRS = 4, kLS = 5, kCond1 = 6, kCond2 = 7;
constexpr float kUnwritten = -12345.0f;

class PidRig : public ::testing::Test {
protected:
  void SetUp() override {
    pid = h.Add<TPID>(kPidSub, "PID");
    h.WireAnalog(pid, 3, A::Real(kPV));
    h.WireAnalog(pid, 11, A::Real(kOut));
    pid->HL_OP = pid->HL_SP = pid->XBMax = 100;
    pid->HAA = pid->HDV = pid->HDZ = 1000;
    pid->LAA = pid->LDV = pid->LDZ = -1000;
    pid->TS = 0.01f;  // a control step every tick
    pid->KP = 2;
    pid->KPP = 1;
    pid->TI = 0.1f;
    h.Real(kPV) = 45;
    // Each scan starts with the output marked, so that a scan that writes it shows.
    h.plant.push_back([this] { h.Real(kOut) = kUnwritten; });
  }
  // The first scan and the three start-up scans: afterwards the block is in manual.
  void Start() {
    h.Start();
    h.Scan(4);
    ASSERT_EQ(pid->Mode, PidMode::Manual);
  }
  void Command(int32_t c) { pid->SetFieldValue(1, &c); }
  // Manual at `op`, then automatic; answers after the scan that gave the command.
  void AutoFrom(float op, float sp) {
    pid->EdValOP = op;
    pid->EdVal = sp;
    h.Scan();
    ASSERT_EQ(pid->OP, op);
    Command(2);
    ASSERT_EQ(pid->Mode, PidMode::Auto);
  }
  bool Written() const { return h.analog->Reals[kOut - 1] != kUnwritten; }
  // Scans n times; answers how many of them wrote the output.
  int Writes(int n) {
    int w = 0;
    for (int k = 0; k < n; ++k) {
      h.Scan();
      w += Written();
    }
    return w;
  }

  SwitchScope sw{2};
  ControlHarness h;
  TPID* pid = nullptr;
};

TEST_F(PidRig, StartUpPrimesThenFollowsTheFeedbackForThreeScans) {
  h.WireAnalog(pid, 5, A::Real(kFB));
  h.Start();
  h.Real(kFB) = 10;
  h.Scan();  // scan 1 primes only
  EXPECT_EQ(pid->Ilock, 1);
  EXPECT_FALSE(Written());
  Command(2);  // still locked: swallowed
  EXPECT_EQ(pid->Mode, PidMode::Manual);
  EXPECT_EQ(pid->Command, 0);
  for (float fb : {20.0f, 30.0f, 40.0f}) {  // scans 2-4
    h.Real(kFB) = fb;
    h.Scan();
    EXPECT_EQ(pid->EdValOP, fb);
    EXPECT_FALSE(Written());
  }
  h.Real(kFB) = 50;
  h.Scan();  // scan 5 controls: manual puts the last entry out
  EXPECT_EQ(pid->OP, 40);
  EXPECT_EQ(h.Real(kOut), 40);
  Command(2);
  EXPECT_EQ(pid->Mode, PidMode::Auto);
}

TEST_F(PidRig, ThreeIncrementalStepsByHand) {
  // KP 2, KPP 1, TS/TI 0.1, TD/TS 2; PV 45, 44, 44 against SP 40. The first step's setpoint change is
  // suppressed (SPStep), so each step is DOP = s·2·(DE + 0.1·ER + 2·D2PV).
  for (uint8_t inv : {uint8_t(0), uint8_t(1)}) {
    SCOPED_TRACE(inv ? "InvPid" : "direct");
    ControlHarness hh;
    auto* p = hh.Add<TPID>(kPidSub, "PID");
    hh.WireAnalog(p, 3, A::Real(kPV));
    p->HL_OP = p->HL_SP = p->XBMax = 100;
    p->TS = 0.01f;
    p->KP = 2;
    p->KPP = 1;
    p->TI = 0.1f;
    p->TD = 0.02f;
    p->InvPid = inv;
    hh.Real(kPV) = 45;
    hh.Start();
    hh.Scan(4);
    p->EdValOP = 50;
    p->EdVal = 40;
    hh.Scan();
    int32_t c = 2;
    p->SetFieldValue(1, &c);
    const float s = inv ? 1.0f : -1.0f;
    hh.Scan();
    EXPECT_FLOAT_EQ(p->SP, 40);
    EXPECT_FLOAT_EQ(p->ER, 5);
    EXPECT_NEAR(p->OP, 50 + s * 1.0f, 1e-4);
    hh.Real(kPV) = 44;
    hh.Scan();
    EXPECT_NEAR(p->OP, 50 + s * (1.0f - 5.2f), 1e-4);
    hh.Scan();
    EXPECT_NEAR(p->OP, 50 + s * (1.0f - 5.2f + 4.8f), 1e-4);
    EXPECT_EQ(p->EdValOP, p->OP);
  }
}

TEST_F(PidRig, RegulatingModesStepOncePerSamplePeriod) {
  pid->TS = 2.0f;
  pid->KP = 1;
  pid->KPP = 0;
  pid->TI = 10;
  Start();
  AutoFrom(50, 40);
  EXPECT_EQ(Writes(1000), 5);  // 1000 ticks at 200 ticks a step
  Command(1);
  EXPECT_EQ(Writes(100), 100);  // manual: every scan
}

TEST_F(PidRig, InvalidInputsAndAZeroIntegralTimeForceModes) {
  struct Case {
    const char* what;
    uint8_t startMode;
    uint8_t mode, fMan, fAuto, fTiZero;
  };
  for (const Case c : {Case{"DIXI_NOK", PidMode::Auto, PidMode::Manual, 1, 0, 0},
                       Case{"DIRemSP_NOK", PidMode::Remote, PidMode::Auto, 0, 1, 0},
                       Case{"TI 0", PidMode::Auto, PidMode::Manual, 0, 0, 1}}) {
    SCOPED_TRACE(c.what);
    ControlHarness hh;
    auto* p = hh.Add<TPID>(kPidSub, "PID");
    hh.WireAnalog(p, 3, A::Real(kPV));
    hh.WireAnalog(p, 9, A::Real(kRem));
    hh.Wire(p, 4, TBankFB::Bool(kXiNok));
    hh.Wire(p, 10, TBankFB::Bool(kRemNok));
    p->HL_OP = p->HL_SP = p->XBMax = 100;
    p->HAA = p->HDV = 1000;
    p->LAA = p->LDV = -1000;
    p->TS = 0.01f;
    p->TI = 1;
    p->EnaRem = 1;
    hh.Real(kRem) = 30;
    hh.Start();
    hh.Scan(5);
    int32_t cmd = c.startMode;
    p->SetFieldValue(1, &cmd);
    hh.Scan();
    ASSERT_EQ(p->Mode, c.startMode);
    if (std::string(c.what) == "DIXI_NOK") hh.Bit(kXiNok) = 1;
    if (std::string(c.what) == "DIRemSP_NOK") hh.Bit(kRemNok) = 1;
    if (std::string(c.what) == "TI 0") p->TI = 0;
    hh.Scan();
    EXPECT_EQ(p->Mode, c.mode);
    EXPECT_EQ(p->OldMode, c.startMode);
    EXPECT_EQ(p->F_Man, c.fMan);
    EXPECT_EQ(p->F_Auto, c.fAuto);
    EXPECT_EQ(p->FTiZero, c.fTiZero);
    EXPECT_EQ(p->CAlarms, c.fMan || c.fAuto) << "TI 0 ends the scan before the alarms are gathered";
  }
}

TEST_F(PidRig, NotReadyOrLocalWritesNothing) {
  h.Wire(pid, 13, TBankFB::Bool(kRS));
  h.Wire(pid, 14, TBankFB::Bool(kLS));
  Start();
  AutoFrom(50, 40);
  h.Scan();
  EXPECT_TRUE(Written());
  for (int b : {kRS, kLS}) {
    h.Bit(b) = 1;
    h.Scan(3);
    EXPECT_FALSE(Written());
    EXPECT_EQ(b == kRS ? pid->RS : pid->LS, 1);
    h.Bit(b) = 0;
    h.Scan();
    EXPECT_TRUE(Written());
  }
}

TEST_F(PidRig, TheFirstTruePairDecides) {
  pid->SetRefCount(18);
  ASSERT_EQ(pid->NPairs(), 2);
  pid->Pairs[0].Mode = PidMode::Hold;
  pid->Pairs[1].Mode = PidMode::Auto;
  h.Wire(pid, 15, TBankFB::Bool(kCond1));
  h.WireAnalog(pid, 16, A::Real(kPair1));
  h.Wire(pid, 17, TBankFB::Bool(kCond2));
  h.WireAnalog(pid, 18, A::Real(kPair2));
  h.Real(kPair1) = 11;
  h.Real(kPair2) = 22;
  Start();
  AutoFrom(50, 40);
  h.Scan();
  h.Bit(kCond1) = h.Bit(kCond2) = 1;
  h.Scan();
  EXPECT_EQ(pid->Mode, PidMode::Hold);
  EXPECT_EQ(h.Real(kOut), 11);
  EXPECT_EQ(pid->ReturnMode, PidMode::Auto);
  EXPECT_EQ(pid->F_Man, 0);
  h.Bit(kCond1) = 0;  // the second pair now acts: the control step starts from its value
  pid->KP = 0;
  h.Scan();
  EXPECT_EQ(pid->Mode, PidMode::Auto);
  EXPECT_EQ(pid->F_Auto, 1);
  EXPECT_EQ(h.Real(kOut), 22);
  EXPECT_EQ(pid->RefInfoByIndex(17)->Comment, "Условие выбора 2");
  EXPECT_EQ(pid->RefInfoByIndex(18)->Comment, "Значение выхода 2");
  EXPECT_EQ(pid->RefInfoByIndex(19), nullptr);
  std::string text;
  pid->Pairs[0].Priority = 7;
  pid->ExportText(0, text);
  EXPECT_EQ(text, "<7> A1.Bank.B6 <Удержание> A1.Analog.R6\r\n<0> A1.Bank.B7 <Автомат> A1.Analog.R7");
}

TEST_F(PidRig, HoldEndsWhenNoPairAsksForItAnyMore) {
  pid->SetRefCount(16);
  pid->Pairs[0].Mode = PidMode::Hold;
  h.Wire(pid, 15, TBankFB::Bool(kCond1));
  Start();
  AutoFrom(50, 40);
  h.Bit(kCond1) = 1;
  h.Scan(3);
  EXPECT_EQ(pid->Mode, PidMode::Hold);
  h.Bit(kCond1) = 0;
  h.Scan();
  EXPECT_EQ(pid->Mode, PidMode::Auto);
}

TEST_F(PidRig, OutputLimitsFollowTheMode) {
  pid->XBMin = 5;
  pid->XBMax = 95;
  pid->LL_OP = 20;
  pid->HL_OP = 80;
  Start();
  pid->EdValOP = 150;  // manual: clamped to XBMin..XBMax
  h.Scan();
  EXPECT_EQ(h.Real(kOut), 95);
  pid->EdValOP = -3;
  h.Scan();
  EXPECT_EQ(h.Real(kOut), 5);
  pid->EdValOP = 90;
  h.Scan();
  Command(2);  // automatic: LL_OP..HL_OP, and at a limit no further move that way
  pid->KP = 100;
  h.Real(kPV) = 0;  // far below SP: the reverse-acting law drives the output up
  pid->EdVal = 50;
  h.Scan(3);
  EXPECT_EQ(h.Real(kOut), 80);
  EXPECT_EQ(pid->FHiLimOP, 1);
}

TEST_F(PidRig, DeadZonesOnInputAndOutput) {
  pid->KP = 1;
  pid->KPP = 0;
  pid->Sigin = 4;  // |ER| < 2 counts as no error
  Start();
  AutoFrom(50, 44);
  h.Real(kPV) = 45.5f;
  h.Scan(5);
  EXPECT_EQ(pid->ER, 0);
  EXPECT_EQ(pid->OP, 50);
  pid->Sigin = 0;
  pid->Sigout = 0.5f;  // DOP = -0.1·1.5 = -0.15 per step: never made
  h.Scan(5);
  EXPECT_NEAR(pid->ER, 1.5f, 1e-6);
  EXPECT_EQ(pid->OP, 50);
  EXPECT_EQ(pid->EdValOP, 50);
  pid->Sigout = 0.1f;
  h.Scan();
  EXPECT_NEAR(pid->OP, 49.85f, 1e-4);
}

TEST_F(PidRig, TooFrequentMovesRaiseTheWearAlarmOnMoveNPlusOne) {
  // TAum is in TimeBase units: 5 × 10 ticks. Moves every 3 ticks average 3 ticks < 50.
  pid->N = 3;
  pid->TAum = 5;
  pid->TimeBase = 10;
  pid->TS = 0.03f;
  pid->KP = 1;
  pid->KPP = 0;
  pid->TI = 1;
  Start();
  AutoFrom(50, 40);  // scan 5: manual puts 50 out, the first move
  h.Scan(6);         // control steps move at scans 6 and 9
  EXPECT_EQ(pid->FTaumMax, 0);
  h.Scan();  // scan 12, the fourth move: 7 ticks for 3 moves
  EXPECT_EQ(pid->FTaumMax, 1);
  EXPECT_EQ(pid->CAlarms, 1);
  EXPECT_NEAR(pid->AvgSwitch, 7.0f / 3, 1e-5);
  // Without moves the alarm falls after 5 × TAum × TimeBase ticks.
  pid->Sigout = 100;
  h.Scan(250);
  EXPECT_EQ(pid->FTaumMax, 1);
  h.Scan(10);
  EXPECT_EQ(pid->FTaumMax, 0);
}

TEST_F(PidRig, AReversalRestartsFromTheFeedbackOnlyWithAFeedbackValue) {
  // Only DIFB_NOK (false) and AIFF are bound: FB_PID is stale and must not become the output.
  h.Wire(pid, 6, TBankFB::Bool(kFbNok));
  h.WireAnalog(pid, 7, A::Real(kFF));
  pid->KP = 1;
  pid->KPP = 0;
  pid->TI = 1;
  h.Real(kPV) = 30;
  Start();
  AutoFrom(50, 40);
  h.Scan(3);  // PV below SP: the output rises by 0.1 a step
  const float before = pid->OP;
  h.Real(kPV) = 50;  // reversal: the output falls, and the stale FB_PID 0 lies that way
  h.Scan();
  EXPECT_EQ(pid->FB_PID, 0);
  EXPECT_NEAR(pid->OP, before - 0.1f, 1e-4);

  // With a real feedback the reversal starts from it.
  h.WireAnalog(pid, 5, A::Real(kFB));
  pid->InitRefsPtr(h.dev);
  h.Real(kFB) = 70;
  h.Real(kPV) = 30;
  h.Scan();
  EXPECT_NEAR(pid->OP, 70 + 0.1f, 1e-4);
}

TEST_F(PidRig, AnOperatorMoveFreezesTheProportionalLawForTFix) {
  pid->AbsNol = 1;
  pid->TFix = 100;
  pid->KP = 1;
  pid->KPP = 1;
  Start();
  EXPECT_EQ(pid->SP_Stat, 1);  // the P/PD law balances always
  AutoFrom(50, 45);
  h.Scan(2);
  EXPECT_EQ(pid->Mode, PidMode::Auto);
  pid->SetFieldValue(89, std::array<float, 1>{70}.data());
  h.Scan();
  EXPECT_EQ(pid->Mode, PidMode::Manual);
  EXPECT_EQ(h.Real(kOut), 70);
  h.Scan(100);
  EXPECT_EQ(pid->Mode, PidMode::Manual);
  h.Scan(2);
  EXPECT_EQ(pid->Mode, PidMode::Auto);  // the freeze is over
  EXPECT_EQ(pid->FixTmr, 0u);
  h.Scan(2);
  Command(1);  // a manual command of the operator stays manual
  h.Scan(300);
  EXPECT_EQ(pid->Mode, PidMode::Manual);
  EXPECT_EQ(pid->TooSlow, 0);  // TI is 0, unused by the P/PD law
  Command(2);
  h.Scan(5);
  EXPECT_EQ(pid->Mode, PidMode::Auto);
  EXPECT_EQ(pid->TooSlow, 0);
  EXPECT_EQ(pid->CAlarms, 0);
}

TEST_F(PidRig, TheDeviationTimerStartsAgainAfterTheValueWasBack) {
  pid->HDV = 3;
  pid->TDV = 10;
  pid->HystV = 1;
  pid->KP = 0;
  h.Real(kPV) = 40;
  Start();
  AutoFrom(50, 40);
  h.Real(kPV) = 44;  // ER 4: over HDV for 6 ticks, then back
  h.Scan(6);
  h.Real(kPV) = 41;
  h.Scan(6);
  h.Real(kPV) = 44;
  h.Scan(8);
  EXPECT_EQ(pid->HighDV, 0);  // a fresh 10 ticks are due
  h.Scan(3);
  EXPECT_EQ(pid->HighDV, 1);
  h.Real(kPV) = 42.5f;  // back under HDV, not under HDV - HystV
  h.Scan();
  EXPECT_EQ(pid->HighDV, 1);
  h.Real(kPV) = 41;
  h.Scan();
  EXPECT_EQ(pid->HighDV, 0);
}

TEST_F(PidRig, CommandsOfferedByTheMenu) {
  struct Case {
    uint8_t mode, fAuto, enAuto, enaRem, absNol;
    uint16_t mask;
  };
  for (const Case c : {Case{PidMode::Manual, 0, 1, 1, 0, 0b110}, Case{PidMode::Manual, 1, 1, 0, 0, 0b000},
                       Case{PidMode::Manual, 0, 0, 1, 1, 0b000}, Case{PidMode::Auto, 0, 1, 1, 0, 0b101},
                       Case{PidMode::Remote, 0, 1, 1, 0, 0b001}}) {
    pid->Mode = c.mode;
    pid->ManSel = c.mode == PidMode::Manual;
    pid->F_Auto = c.fAuto;
    pid->EnAuto = c.enAuto;
    pid->EnaRem = c.enaRem;
    pid->AbsNol = c.absNol;
    pid->UpdateCommandMask();
    EXPECT_EQ(pid->MenuMask, c.mask) << int(c.mode) << int(c.fAuto) << int(c.enAuto) << int(c.enaRem);
  }
}

TEST_F(PidRig, ANonFiniteOutputIsTheBlocksErrorAndIsNotWritten) {
  Start();
  AutoFrom(50, 40);
  pid->KP = std::numeric_limits<float>::infinity();
  pid->HL_OP = std::numeric_limits<float>::infinity();
  pid->LL_OP = -std::numeric_limits<float>::infinity();
  h.Scan();
  EXPECT_FALSE(Written());
  ASSERT_EQ(h.errors.size(), 1u);
  EXPECT_NE(h.errors[0].find("Недопустимое значение OP"), std::string::npos);
}

// --- the pairs' extra data ---

std::vector<uint8_t> Bytes(const kolt::TQVMemStream& s) { return {s.Data(), s.Data() + s.Size()}; }

TEST_F(PidRig, PairsSaveTheirModeAndPriority) {
  pid->SetRefCount(18);
  pid->Pairs[0] = {nullptr, nullptr, PidMode::Auto, 5};
  kolt::TQVMemStream s;
  pid->SaveExtra(s, 1);
  EXPECT_EQ(Bytes(s), (std::vector<uint8_t>{0x06, 0x00, 0x02, 0x00, 0x02, 0x05, 0x00, 0x00}));

  auto* q = h.Add<TPID>(kPidSub, "PID2");
  q->SetRefCount(18);
  s.Seek(0);
  q->LoadExtra(s, 1);
  EXPECT_EQ(q->Pairs[0].Mode, PidMode::Auto);
  EXPECT_EQ(q->Pairs[0].Priority, 5);
  EXPECT_EQ(q->Pairs[1].Mode, 0);
  EXPECT_EQ(s.Position(), 8u);
}

TEST_F(PidRig, AnEmptyExtraStopsAndACountMismatchFails) {
  pid->SetRefCount(16);
  pid->Pairs[0].Mode = PidMode::Hold;
  kolt::TQVMemStream s;
  s.WriteWord(0);
  s.WriteWord(0xABCD);  // the next record
  s.Seek(0);
  pid->LoadExtra(s, 1);
  EXPECT_EQ(s.Position(), 2u);
  EXPECT_EQ(pid->Pairs[0].Mode, PidMode::Hold);

  kolt::TQVMemStream t;
  t.WriteWord(6);
  t.WriteWord(2);
  t.WriteWord(0);
  t.WriteWord(0);
  t.Seek(0);
  EXPECT_THROW(pid->LoadExtra(t, 1), vante::EAssertionFailed);
}

TEST_F(PidRig, ReferenceCountsComeInPairsAboveFourteen) {
  EXPECT_EQ(pid->RefCount(), 14);
  EXPECT_THROW(pid->SetRefCount(15), vante::EAssertionFailed);
  EXPECT_THROW(pid->SetRefCount(12), vante::EAssertionFailed);
  pid->SetRefCount(254);
  EXPECT_EQ(pid->NPairs(), 120);
  EXPECT_EQ(pid->Refs.size(), 254u);
}
}  // namespace
}  // namespace blocks_test
