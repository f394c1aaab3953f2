// The control blocks in the project file and the lower-level controller file: golden bytes, and a
// round trip of every saved field, reference and trust mode. KEST_REGEN_GOLDEN=1 rewrites the files
// in tests/data/blocks/control (with annotated listings) on purpose.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "blocks/control/motor.h"
#include "blocks/control/vlv2.h"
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

// Golden files sit under KEST_TEST_DATA/blocks/control. The marks label byte offsets in the
// listing that is written when the files are regenerated.
void ExpectControlGolden(const std::string& name, const kolt_rec::Bytes& actual,
                         const std::vector<kolt_rec::Mark>& marks) {
  const std::string path = std::string(KEST_TEST_DATA) + "/blocks/control/" + name;
  testsupport::ExpectGoldenFile(path, actual, marks);
}

kolt_rec::Bytes BytesOf(const TQVMemStream& s) { return kolt_rec::Bytes(s.Data(), s.Data() + s.Size()); }

// The motor, Mtr2, Mtr3 and gate valve blocks get the same wiring on references 1, 2, 4 and 7 and
// the same non-default saved settings. Each also gets a few settings of its own type and extra
// wired references. Mode and AlarmNo are given values too, and the round trip then shows these are
// not saved.
class ControlFile : public ::testing::Test {
protected:
  void SetUp() override {
    motor = h.Add<TMotor>(kMotorSub, "Motor");
    mtr2 = h.Add<TMtr2>(kMtr2Sub, "Mtr2");
    mtr3 = h.Add<TMtr3>(kMtr3Sub, "Mtr3");
    vlv = h.Add<TVLV2>(kVlv2Sub, "Vlv");
    motor->Comment = "Дымосос";
    for (TUlu* u : std::initializer_list<TUlu*>{motor, mtr2, mtr3, vlv}) {
      h.Wire(u, 1, TBankFB::Bool(1));
      h.Wire(u, 2, TBankFB::Bool(2));
      h.Wire(u, 4, TBankFB::Bool(3));
      h.Wire(u, 7, TBankFB::Bool(4));
      u->TrustModes = 0xC0;  // RS "Всегда On"
      u->PermitBits = 1 << 3;
      u->Sim = 1;
      u->ADir = 1;
      u->OutTyp = okTwoWithFb;
      u->ImpulsTime = 50;
      u->CTm = 1200;
      u->ILP = 1;
      u->BaseMode = UluBaseMode::PriorMan;
      u->SaveMode = UluSaveMode::PrMan_Auto;
      u->EnaForce = 1;
      u->Mode = UluMode::Man;  // statuses are not saved
      u->AlarmNo = 4;
    }
    motor->BaseSt = 1;
    motor->AutoBaseSt = 1;
    mtr2->TAct = 300;
    mtr2->TKB = 77;
    mtr3->OneFromTwo = 1;
    mtr3->TAct = 250;
    h.Wire(mtr3, 8, TBankFB::Bool(5));
    h.Wire(mtr3, 10, TBankFB::Bool(6));
    vlv->TOff = 150;
    vlv->Ena1KB = 1;
    vlv->EnaRclk0 = 7;
    vlv->TMB = 250;
    vlv->AutoBaseSt = 1;
    h.Wire(vlv, 10, TBankFB::Bool(7));
  }

  SwitchScope sw{1};
  ControlHarness h;
  TMotor* motor = nullptr;
  TMtr2* mtr2 = nullptr;
  TMtr3* mtr3 = nullptr;
  TVLV2* vlv = nullptr;
};

// Compares the saved project with the golden bytes, with sections marked, and then loads it back.
// From block position 2 on, every field with akSavedSU must be byte-equal, and more than 40 of
// them must be compared. Mode and AlarmNo must differ from the values set in SetUp.
TEST_F(ControlFile, ProjectFileRoundTrip) {
  TQVMemStream s;
  SaveProjectStream(h.prj, s);
  const kolt_rec::Bytes bytes = BytesOf(s);
  ExpectControlGolden("ulus.qvp", bytes, kolt_rec::SectionMarks(h.prj, {h.dev}, skProject, true));

  TProject loaded;
  s.Seek(0);
  LoadProjectStream(loaded, s);
  ProjectScope scope(&loaded);
  ASSERT_NE(loaded.Devices[1], nullptr);
  TAgr* agr = loaded.Devices[1]->Agrs[1];
  ASSERT_NE(agr, nullptr);
  ASSERT_EQ(agr->Count(), h.agr->Count());
  int compared = 0;
  for (int p = 2; p <= agr->Count(); ++p) {
    TFB* was = h.agr->FBAt(p);
    TFB* now = agr->FBAt(p);
    SCOPED_TRACE(was->Name);
    ASSERT_NE(now, nullptr);
    EXPECT_EQ(typeid(*now), typeid(*was));
    EXPECT_EQ(now->Name, was->Name);
    EXPECT_EQ(now->Comment, was->Comment);
    EXPECT_EQ(now->Refs, was->Refs);
    EXPECT_EQ(now->TrustModes, was->TrustModes);
    EXPECT_EQ(now->PermitBits, was->PermitBits);
    // Only the bits in kPlaceFlagsMask are compared. Other flag bits may differ after loading.
    EXPECT_EQ(now->Flags & kPlaceFlagsMask, was->Flags & kPlaceFlagsMask);
    ASSERT_EQ(now->NFields, was->NFields);
    for (int i = 1; i <= was->NFields; ++i) {
      const TFieldInfoFull* d = was->FieldInfoByIndex(i);
      SCOPED_TRACE(d->Name);
      const int size = DataTypeSize(d->DataType);
      const bool saved = AccessKindFlags(d->AccessKind) & akSavedSU;
      const bool same = std::memcmp(now->FieldByIndex(i), was->FieldByIndex(i), size_t(size)) == 0;
      if (saved) {
        EXPECT_TRUE(same);
        ++compared;
      } else if (d->Name == "Mode" || d->Name == "AlarmNo") {
        EXPECT_FALSE(same);
      }
    }
  }
  EXPECT_GT(compared, 40);
}

// Only golden bytes are checked for the lower-level stream. Nothing is loaded back from it.
TEST_F(ControlFile, LowerLevelControllerFile) {
  TQVMemStream s;
  SaveToStream(h.dev, s, skLowerLevel);
  ExpectControlGolden("ulus_stream.bin", BytesOf(s),
                      kolt_rec::SectionMarks(h.prj, {h.dev}, skLowerLevel, false));
}

TEST_F(ControlFile, BlocksStoredUnderTheSecondNumberAreGateValves) {
  // Creating a block with kVlv2AliasSub gives a TVLV2 whose SubType is kVlv2Sub. The caller owns
  // the returned block, so it is deleted here.
  TFB* fb = CreateFbByType(h.dev, PackRef(1, 9, 0), catLowerLevel, kVlv2AliasSub, 0);
  ASSERT_NE(fb, nullptr);
  EXPECT_NE(dynamic_cast<TVLV2*>(fb), nullptr);
  EXPECT_EQ(fb->SubType, kVlv2Sub);
  delete fb;
}

}  // namespace
}  // namespace blocks_test
