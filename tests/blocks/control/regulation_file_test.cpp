// The regulation blocks in the project file and the lower-level controller file: golden bytes, and a
// round trip of every saved field, reference, the PID's pairs and the limits vector. KEST_REGEN_GOLDEN=1
// rewrites the files in tests/data/blocks/control (with annotated listings) on purpose.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "blocks/control/abp.h"
#include "blocks/control/interf.h"
#include "blocks/control/iservo.h"
#include "blocks/control/ivc.h"
#include "blocks/control/ivci.h"
#include "blocks/control/motor.h"
#include "blocks/control/pid.h"
#include "blocks/control/pidlow.h"
#include "blocks/control/pls.h"
#include "blocks/harness.h"
#include "kolt/block/qvaccess.h"
#include "kolt/files/qvfile.h"
#include "kolt/files/qvprjfile.h"
#include "kolt/fixtureproject.h"
#include "support/golden.h"

namespace blocks_test {
namespace {

using namespace blocks;
using namespace kolt;

// Builds the path under KEST_TEST_DATA and hands the bytes and the section marks to the
// golden-file helper; both tests call it, each with its own marks.
void ExpectRegulationGolden(const std::string& name, const kolt_rec::Bytes& actual,
                            const std::vector<kolt_rec::Mark>& marks) {
  const std::string path = std::string(KEST_TEST_DATA) + "/blocks/control/" + name;
  testsupport::ExpectGoldenFile(path, actual, marks);
}

// Copies exactly Size() bytes from the start of the stream's data, so the golden comparison sees
// only what was written.
kolt_rec::Bytes BytesOf(const TQVMemStream& s) { return kolt_rec::Bytes(s.Data(), s.Data() + s.Size()); }

class RegulationFile : public ::testing::Test {
protected:
  // The values set below are what the round trip and the golden files carry, so changing any of
  // them, or the blocks added, changes the saved bytes.
  void SetUp() override {
    auto* pls = h.Add<TPls>(kPlsSub, "Pls", catDiscrete);
    pls->CntPrj = 7;
    pls->Tm0 = 30;
    pls->Tm1 = 40;
    pls->StartImmediately = 1;
    h.Wire(pls, 1, TBankFB::Bool(1));
    auto* ui = h.Add<TInterf>(kInterfSub, "Ui", catOperatorUi);
    ui->SelfBit = 8;
    pid = h.Add<TPID>(kPidSub, "Pid");
    // The PID gets 18 references before reference 15 is wired, and two pairs; the pairs' modes and
    // priority are checked by hand after loading, apart from the field loop.
    pid->SetRefCount(18);
    pid->Pairs[0] = {nullptr, nullptr, PidMode::Auto, 5};
    pid->Pairs[1] = {nullptr, nullptr, PidMode::Track, 0};
    h.Wire(pid, 15, TBankFB::Bool(2));
    pid->KP = 1.25f;
    pid->TI = 30;
    pid->HL_OP = 90;
    pid->EdVal = 42.5f;
    pid->InvPid = 1;
    pid->N = 3;
    auto* low = h.Add<TPIDLow>(kPidLowSub, "Low");
    low->KP = 2;
    low->TimeBase = 3;
    auto* servo = h.Add<TIServo>(kIServoSub, "Servo");
    servo->UseShim = 1;
    servo->ADMax = 4095;
    servo->DB = 0.75f;
    servo->CntBH = 5;
    auto* imit = h.Add<TIvcI>(kIvcISub, "Imit");
    imit->OutMode[TIvcI::S2] = TIvcI::omChatter;
    imit->Stone = 30000;
    imit->FBMode = 0;
    // The next line writes one element of the limits vector through its raw address, so the saved
    // bytes carry that value.
    auto* lim = h.Add<TIvcLim>(kIvcLimSub, "Lim", catVector);
    *static_cast<float*>(lim->ElemAddr(2)) = 2.25f;
    auto* valve = h.Add<TIVC>(kIvcSub, "Valve");
    // Reference 14 of the valve points into the limits vector; the round trip checks references by
    // comparing each block's Refs after loading.
    valve->Ref(14) = ControlHarness::FieldRef(lim, 0);
    valve->LockMode = 3;
    valve->kNoReg = 4.5f;
    valve->SP = 33;
    auto* m1 = h.Add<TMotor>(kMotorSub, "M1");
    auto* m2 = h.Add<TMotor>(kMotorSub, "M2");
    auto* abp = h.Add<TABP>(kAbpSub, "Abp");
    abp->Ref(1) = ControlHarness::FieldRef(m1, 0);
    abp->Ref(2) = ControlHarness::FieldRef(m2, 0);
    abp->PriorLU = 1;
    abp->PriPrcnt = 60;
    abp->TPair = 1234;
  }

  // Declared before h, so it is constructed before the harness and destroyed after it.
  SwitchScope sw{1};
  ControlHarness h;
  TPID* pid = nullptr;
};

TEST_F(RegulationFile, ProjectFileRoundTrip) {
  TQVMemStream s;
  SaveProjectStream(h.prj, s);
  ExpectRegulationGolden("regulation.qvp", BytesOf(s),
                         kolt_rec::SectionMarks(h.prj, {h.dev}, skProject, true));

  TProject loaded;
  // The save left the position at the end; loading must start from the first byte.
  s.Seek(0);
  LoadProjectStream(loaded, s);
  ProjectScope scope(&loaded);
  TAgr* agr = loaded.Devices[1]->Agrs[1];
  ASSERT_EQ(agr->Count(), h.agr->Count());
  int compared = 0;
  // Positions 2 to Count() inclusive are compared; the first position is left out.
  for (int p = 2; p <= agr->Count(); ++p) {
    TFB* was = h.agr->FBAt(p);
    TFB* now = agr->FBAt(p);
    SCOPED_TRACE(was->Name);
    ASSERT_NE(now, nullptr);
    EXPECT_EQ(typeid(*now), typeid(*was));
    EXPECT_EQ(now->Refs, was->Refs);
    // Asserted rather than expected, so FieldByIndex on the loaded block never runs past its
    // fields.
    ASSERT_EQ(now->NFields, was->NFields);
    for (int i = 1; i <= was->NFields; ++i) {
      const TFieldInfoFull* d = was->FieldInfoByIndex(i);
      // Only fields flagged akSavedSU are compared; other fields need not survive the save.
      if (!(AccessKindFlags(d->AccessKind) & akSavedSU)) continue;
      SCOPED_TRACE(d->Name);
      // A bitwise comparison over the type's size, so two floats that compare equal but differ in
      // bits, such as -0 and 0, still fail.
      EXPECT_EQ(std::memcmp(now->FieldByIndex(i), was->FieldByIndex(i), size_t(DataTypeSize(d->DataType))),
                0);
      ++compared;
    }
  }
  // Guards the loop itself: if the flag test skipped nearly everything, the checks above would
  // pass with nothing compared.
  EXPECT_GT(compared, 150);
  auto* pidNow = dynamic_cast<TPID*>(agr->FindFBByName("Pid"));
  ASSERT_NE(pidNow, nullptr);
  ASSERT_EQ(pidNow->NPairs(), 2);
  EXPECT_EQ(pidNow->Pairs[0].Mode, PidMode::Auto);
  EXPECT_EQ(pidNow->Pairs[0].Priority, 5);
  EXPECT_EQ(pidNow->Pairs[1].Mode, PidMode::Track);
}

TEST_F(RegulationFile, LowerLevelControllerFile) {
  TQVMemStream s;
  SaveToStream(h.dev, s, skLowerLevel);
  ExpectRegulationGolden("regulation_stream.bin", BytesOf(s),
                         kolt_rec::SectionMarks(h.prj, {h.dev}, skLowerLevel, false));
}

}  // namespace
}  // namespace blocks_test
