// The SFC-driven ULU: it follows the stand, start-up, work and shut-down steps of its own sequence,
// requests the start-up or the shut-down step from its directive, times a switching from the moment it
// leaves a stable state, reports a sequence that moved by itself, jumps the sequence to its interlock
// step on an internal failure, checks its step references, and travels through the project file.
#include "blocks/control/sfculu.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "blocks/harness.h"
#include "calc/blocks/sfc_step.h"
#include "calc/compiler/project_compiler.h"
#include "kolt/files/qvfile.h"
#include "kolt/files/qvprjfile.h"

namespace blocks_test {
namespace {

using namespace blocks;
using calc::TFBSfc;
using kolt::PackRef;

// U1 (Auto by its base mode) runs Stand → Pusk → Work → Shut → Stand, with Fail as its interlock step
// and Bank.B5 as its internal failure. The sequence moves when the bank says so: Pusk to Work on B1,
// Shut to Stand on B2, Work to Stand on B3, Stand to Pusk on B4.
class SfcUluRig {
public:
  SfcUluRig() {
    RegisterCalcTypesOnce();
    u = h.Add<TSfcUlu>(kSfcUluSub, "U1");
    u->CTm = 50;
    stand = Step("Stand");
    pusk = Step("Pusk");
    work = Step("Work");
    shut = Step("Shut");
    fail = Step("Fail");
    const int refs[] = {6, 7, 8, 9, 10, 11};
    TFBSfc* steps[] = {stand, fail, stand, pusk, work, shut};
    for (int k = 0; k < 6; ++k) u->Ref(refs[k]) = PackRef(1, steps[k]->FBIndex, 0);
    h.Wire(u, 3, TBankFB::Bool(5));
    Go(pusk, work, "Bank.B1");
    Go(shut, stand, "Bank.B2");
    Go(work, stand, "Bank.B3");
    Go(stand, pusk, "Bank.B4");
  }
  TFBSfc* Step(const char* name) {
    auto* s = h.Add<TFBSfc>(calc::kSfcStepSub, name, kolt::catSfcStep);
    s->Ref(1) = PackRef(1, u->FBIndex, 0);
    s->SetNRefs(1);  // the rollback condition, which never fires uncompiled
    return s;
  }
  void Go(TFBSfc* from, TFBSfc* to, const char* condition) {
    from->SetNRefs(2);
    calc::TSfcCondition& c = from->Cond(2);
    c.Kind = calc::ckToStep;
    c.Step = to->FBIndex;
    c.GoOn = calc::goNever;
    c.Calc.Text = calc::CalcText::FromUtf8(condition);
    from->Ref(4) = PackRef(1, to->FBIndex, 0);
    calc::ProjectCompiler().CompileFB(from);
    ASSERT_EQ(calc::ProjectCompiler().ErrorText(), "") << from->Name;
  }
  // Starts the run and scans until the ULU stands in Auto at the stand step.
  void StartAtStand() {
    h.Start();
    h.Scan(2);
    ASSERT_EQ(u->Mode, UluMode::Auto);
    ASSERT_EQ(u->Mgr.CurStep, stand->FBIndex);
    ASSERT_EQ(u->SfcState, SfcUluState::Stand);
  }
  // Drives the ULU to a stable run at the work step.
  void RunToWork() {
    u->ADir = 1;
    h.Bit(1) = 1;
    ASSERT_TRUE(h.ScanUntil([&] { return u->State == 2; }, 10));
    h.Bit(1) = 0;
    h.Scan();
  }

  SwitchScope sw{2};
  ControlHarness h;
  TSfcUlu* u = nullptr;
  TFBSfc *stand = nullptr, *pusk = nullptr, *work = nullptr, *shut = nullptr, *fail = nullptr;
};

TEST(SfcUlu, TheStepsFindTheUlusSequenceAndItsFieldsShowIt) {
  SfcUluRig r;
  ASSERT_NO_FATAL_FAILURE(r.StartAtStand());
  EXPECT_EQ(calc::FindSFCManager(r.u), &r.u->Mgr);
  for (TFBSfc* s : {r.stand, r.pusk, r.work, r.shut, r.fail}) EXPECT_EQ(s->Mgr, &r.u->Mgr) << s->Name;
  EXPECT_EQ(r.u->StandStep, r.stand->FBIndex);
  EXPECT_EQ(r.u->PuskStep, r.pusk->FBIndex);
  EXPECT_EQ(r.u->WorkStep, r.work->FBIndex);
  EXPECT_EQ(r.u->ShutStep, r.shut->FBIndex);
  EXPECT_EQ(r.u->DO0, nullptr);
  EXPECT_EQ(r.u->DO1, nullptr);
  EXPECT_EQ(r.u->State, 0);
  EXPECT_EQ(r.u->Feedback0, 1);
  EXPECT_EQ(r.u->Feedback1, 0);
  EXPECT_EQ(r.u->FieldValueText(20, r.u->FieldByIndex(20)), "Stand");
  EXPECT_EQ(*static_cast<uint8_t*>(r.u->FieldByIndex(22)), 1) << "Active";
  const uint8_t five = 5;
  EXPECT_EQ(r.u->FieldValueText(14, &five), "Нет останова");
  EXPECT_EQ(r.u->RefInfoByIndex(8)->Comment, "Шаг \"СТОЯНКА\"");
  EXPECT_TRUE(r.h.errors.empty()) << r.h.errors.front();
}

TEST(SfcUlu, TheDirectiveRunsTheSequenceThroughStartUpWorkAndShutDown) {
  SfcUluRig r;
  ASSERT_NO_FATAL_FAILURE(r.StartAtStand());
  r.u->ADir = 1;
  r.h.Scan();
  EXPECT_EQ(r.u->Mgr.CurStep, r.pusk->FBIndex) << "the start-up step is requested";
  EXPECT_EQ(r.u->State, 1);
  EXPECT_TRUE(kolt::TimerRunning(r.u->Tmr));
  r.h.Scan(20);
  EXPECT_EQ(r.u->State, 1) << "starting until the work step is active";
  r.h.Bit(1) = 1;
  ASSERT_TRUE(r.h.ScanUntil([&] { return r.u->State == 2; }, 3));
  EXPECT_EQ(r.u->Mgr.CurStep, r.work->FBIndex);
  EXPECT_EQ(r.u->Feedback1, 1);
  EXPECT_FALSE(kolt::TimerRunning(r.u->Tmr)) << "the switching ended";
  r.h.Bit(1) = 0;
  r.h.Scan(60);
  EXPECT_EQ(r.u->State, 2);

  r.u->ADir = 0;
  r.h.Scan();
  EXPECT_EQ(r.u->Mgr.CurStep, r.shut->FBIndex) << "the shut-down step is requested";
  EXPECT_EQ(r.u->State, 3);
  r.h.Bit(2) = 1;
  ASSERT_TRUE(r.h.ScanUntil([&] { return r.u->State == 0; }, 3));
  EXPECT_EQ(r.u->Mgr.CurStep, r.stand->FBIndex);
  EXPECT_EQ(r.u->AlarmNo, 0);
  EXPECT_EQ(r.u->Mode, UluMode::Auto);
  EXPECT_TRUE(r.h.errors.empty()) << r.h.errors.front();
}

TEST(SfcUlu, NoWorkStepWithinTheControlTimeGivesAlarm4AndItStays) {
  SfcUluRig r;
  ASSERT_NO_FATAL_FAILURE(r.StartAtStand());
  r.u->ADir = 1;
  r.h.Scan();
  const uint32_t started = r.h.Now();
  ASSERT_EQ(r.u->State, 1);
  ASSERT_TRUE(r.h.ScanUntil([&] { return r.u->AlarmNo != 0; }, 100));
  EXPECT_EQ(r.h.Now() - started, uint32_t(r.u->CTm));
  EXPECT_EQ(r.u->AlarmNo, 4);
  for (int k = 0; k < 3 * r.u->CTm; ++k) {
    r.h.Scan();
    ASSERT_EQ(r.u->AlarmNo, 4) << "the failed start is not turned into a spontaneous one, tick " << r.h.Now();
  }
  EXPECT_EQ(r.u->Mode, UluMode::Alarm);
  EXPECT_EQ(r.u->Mgr.CurStep, r.pusk->FBIndex) << "the sequence is left where it stands";
}

// The ULU stands stable; the sequence moves to the other side's step by itself.
TEST(SfcUlu, ASequenceThatMovesByItselfGivesTheSpontaneousAlarms) {
  struct Case {
    bool atWork;
    int bit;  // what moves the sequence
    uint8_t alarm;
  };
  for (const Case c : {Case{false, 4, 2}, Case{true, 3, 3}}) {
    SCOPED_TRACE(c.alarm);
    SfcUluRig r;
    ASSERT_NO_FATAL_FAILURE(r.StartAtStand());
    if (c.atWork) {
      ASSERT_NO_FATAL_FAILURE(r.RunToWork());
    }
    ASSERT_EQ(r.u->AlarmNo, 0);
    r.h.Bit(c.bit) = 1;
    r.h.Scan(2);
    EXPECT_EQ(r.u->AlarmNo, c.alarm);
    r.h.Scan();
    EXPECT_EQ(r.u->Mode, UluMode::Alarm);
  }
}

TEST(SfcUlu, AnInternalFailureJumpsTheSequenceToItsInterlockStep) {
  SfcUluRig r;
  ASSERT_NO_FATAL_FAILURE(r.StartAtStand());
  ASSERT_NO_FATAL_FAILURE(r.RunToWork());
  r.h.Bit(5) = 1;
  r.h.Scan();
  EXPECT_EQ(r.u->Mgr.CurStep, r.fail->FBIndex);
  EXPECT_EQ(r.work->AL_IL, 1);
  EXPECT_EQ(*static_cast<uint8_t*>(r.u->FieldByIndex(21)), 1) << "AgrIL";
  EXPECT_EQ(r.u->AlarmNo, 1);
  EXPECT_EQ(r.u->Mode, UluMode::NotReady);
}

// The repair and local commands switch the trust modes of this type's own RS and LS references (2
// and 1), not those at the base ULU's numbers, which here are the interlocks.
TEST(SfcUlu, RepairAndLocalCommandsActOnItsOwnReadinessAndLocalKey) {
  SfcUluRig r;
  r.u->SetRefMode(2, kTrustOn);
  r.u->SetRefMode(1, kTrustOn);  // local
  ASSERT_NO_FATAL_FAILURE(r.h.Start());
  r.h.Scan(2);
  ASSERT_EQ(r.u->Mode, UluMode::Loc);
  EXPECT_EQ(r.u->MenuMask & 0x70, 0x50);
  auto command = [&](int32_t c) { r.u->SetFieldValue(1, &c); };
  command(UluCmd::FromLocal);
  r.h.Scan();
  EXPECT_EQ(r.u->GetRefMode(1), kTrustOff);
  EXPECT_EQ(r.u->Mode, UluMode::Auto);
  command(UluCmd::ToRepair);
  r.h.Scan();
  EXPECT_EQ(r.u->GetRefMode(2), kTrustOff);
  EXPECT_EQ(r.u->Mode, UluMode::NotReady) << "in that very scan";
  EXPECT_EQ(r.u->MenuMask & 0x30, 0x20);
  EXPECT_EQ(r.u->GetRefMode(4), kTrustInput);
  command(UluCmd::FromRepair);
  r.h.Scan(2);
  EXPECT_EQ(r.u->GetRefMode(2), kTrustOn);
  EXPECT_EQ(r.u->Mode, UluMode::Auto);
  EXPECT_EQ(r.u->Mgr.CurStep, r.stand->FBIndex) << "the steps are still resolved";
}

TEST(SfcUlu, CheckSettingsNamesStepReferencesThatAreNoStepsOfTheSequence) {
  SfcUluRig r;
  auto* other = r.h.Add<TSfcUlu>(kSfcUluSub, "U2");
  auto* foreign = r.Step("X1");
  foreign->Ref(1) = PackRef(1, other->FBIndex, 0);
  r.u->Ref(10) = r.h.BankRef(0);                   // the work step: the bank block
  r.u->Ref(11) = PackRef(1, foreign->FBIndex, 0);  // the shut-down step: another sequence's
  r.h.Start();
  std::string text;
  r.u->CheckSettings(text);
  EXPECT_NE(text.find("рабочий шаг указывает на ФБ Bank, не являющийся шагом SFC."), std::string::npos)
      << text;
  EXPECT_NE(text.find("остановочный шаг указывает на шаг X1, относящийся к другой SFC-последовательности."),
            std::string::npos)
      << text;
  EXPECT_EQ(text.find("стояночный"), std::string::npos) << text;
}

TEST(SfcUlu, TheBlockTravelsThroughTheProjectFile) {
  SfcUluRig r;
  r.u->Mgr.Log = 1;  // Debug, a setting
  r.u->BaseMode = UluBaseMode::PriorMan;
  r.u->CTm = 1234;
  kolt::TQVMemStream s;
  kolt::SaveProjectStream(r.h.prj, s);

  kolt::TProject loaded;
  s.Seek(0);
  kolt::LoadProjectStream(loaded, s);
  kolt::ProjectScope scope(&loaded);
  kolt::TDevice* dev = loaded.Devices[1];
  ASSERT_NE(dev, nullptr);
  auto* u = dynamic_cast<TSfcUlu*>(dev->Agrs[1]->FBAt(r.u->FBIndex));
  ASSERT_NE(u, nullptr);
  EXPECT_EQ(u->Refs, r.u->Refs);
  EXPECT_EQ(u->Mgr.Log, 1);
  EXPECT_EQ(u->BaseMode, UluBaseMode::PriorMan);
  EXPECT_EQ(u->CTm, 1234);
  dev->InitRefsInAllFB();
  EXPECT_EQ(u->StandStep, r.stand->FBIndex);
  EXPECT_EQ(u->ShutStep, r.shut->FBIndex);
  EXPECT_EQ(u->Mgr.InitStep, r.stand->FBIndex);
  EXPECT_EQ(u->Mgr.ILStep, r.fail->FBIndex);
  auto* step = dynamic_cast<TFBSfc*>(dev->Agrs[1]->FBAt(r.work->FBIndex));
  ASSERT_NE(step, nullptr);
  EXPECT_EQ(step->Mgr, &u->Mgr);

  kolt::TQVMemStream again;
  kolt::SaveProjectStream(loaded, again);
  ASSERT_EQ(again.Size(), s.Size());
  EXPECT_EQ(std::memcmp(again.Data(), s.Data(), s.Size()), 0);
}

}  // namespace
}  // namespace blocks_test
