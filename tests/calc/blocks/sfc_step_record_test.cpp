// The SFC step's stored extra data against golden bytes (tests/data/calc/sfc_step_*.hex, rewritten on
// purpose with KEST_REGEN_GOLDEN=1): the current form, the two older forms whose references move up
// behind the manager references they lacked, the lower-level image; a bad condition kind, a step too
// large to store; and a project with a sequence saved, loaded and run.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "calc/blocks/sfc_step.h"
#include "calc/sfc_fixture.h"
#include "kolt/block/fbtypes.h"
#include "kolt/files/qvfile.h"
#include "kolt/files/qvprjfile.h"
#include "kolt/manualtime.h"
#include "platform/blockmem.h"
#include "support/golden.h"
#include "vante/datetime.h"
#include "vante/exceptions.h"

namespace calc::testing {
namespace {

using namespace kolt;
using Bytes = std::vector<uint8_t>;

std::string GoldenPath(const std::string& name) {
  return std::string(KEST_TEST_DATA) + "/calc/" + name + ".hex";
}

// Compares with the golden file (or rewrites it when asked) and answers its bytes.
Bytes Golden(const std::string& name, const Bytes& actual) {
  return testsupport::ExpectHexGoldenFile(GoldenPath(name), actual);
}

Bytes Saved(TFBSfc* s, uint32_t flags) {
  TQVMemStream out;
  s->SaveExtra(out, flags);
  return Bytes(out.Data(), out.Data() + out.Size());
}

void LoadInto(TFBSfc* s, const Bytes& b, uint32_t flags) {
  TQVMemBuf in(const_cast<uint8_t*>(b.data()), b.size());
  s->LoadExtra(in, flags);
  EXPECT_EQ(in.Position(), b.size()) << "the record is parsed to its end";
}

Bytes BlockBytes(const CodeBlock& b) { return b.Ptr ? Bytes(b.Ptr, b.Ptr + b.Size) : Bytes(); }

class SfcRecordTest : public SfcProject {
protected:
  // A calculator record made by hand, so that the bytes depend on the record format alone.
  static void Fill(TCalc& c, const std::string& text, uint8_t mode, const Bytes& code32,
                   const Bytes& code16) {
    c.Text = CalcText::FromUtf8(text);
    c.Mode = mode;
    c.SetBlock(c.Code32, code32.data(), code32.size(), true);
    c.SetBlock(c.Code16, code16.data(), code16.size(), false);
    // Link lists with their pool start only: the code links nothing.
    const Bytes links32 = {uint8_t(code32.size()), 0}, links16 = {uint8_t(code16.size()), 0};
    c.SetBlock(c.Links32, links32.data(), links32.size(), false);
    c.SetBlock(c.Links16, links16.data(), links16.size(), false);
  }
  // Two conditions: a rollback, and a delayed one (150 ticks, "Можно запретить").
  TFBSfc* Sample(int pos, const char* name) {
    TFBSfc* s = Step(pos, name, 2);
    Fill(s->Action, "SB.IntVal := 1", rmProgram, {0x90, 0xC3}, {0xCB});
    s->Action.SetWritten(1);
    Fill(s->Cond(1).Calc, "SB.Mode = 2", rmBoolean, {0xC3}, {0x90, 0xCB});
    Fill(s->Cond(2).Calc, "SB.BoolVal", rmBoolean, {0x90, 0x90, 0xC3}, {0xCB});
    SetCond(s, 1, ckRollback, 0, 0, goNever, "SB.Mode = 2");
    SetCond(s, 2, ckDelayed, 0, 150, goMayForbid, "SB.BoolVal");
    return s;
  }
  static void ExpectSameRecords(TFBSfc* a, TFBSfc* b, bool full) {
    const std::vector<std::pair<const TCalc*, const TCalc*>> pairs = {
        {&a->Action, &b->Action}, {&a->Cond(1).Calc, &b->Cond(1).Calc}, {&a->Cond(2).Calc, &b->Cond(2).Calc}};
    for (auto [x, y] : pairs) {
      if (full) {
        EXPECT_EQ(x->Text, y->Text);
        EXPECT_EQ(x->Mode, y->Mode);
        EXPECT_EQ(x->WrittenParams, y->WrittenParams);
        EXPECT_EQ(BlockBytes(x->Code32), BlockBytes(y->Code32));
      }
      EXPECT_EQ(BlockBytes(x->Code16), BlockBytes(y->Code16));
    }
    for (int k = 1; k <= 2; ++k) {
      EXPECT_EQ(a->Cond(k).Timeout, b->Cond(k).Timeout) << k;
      EXPECT_EQ(a->Cond(k).Kind, b->Cond(k).Kind) << k;
      EXPECT_EQ(a->Cond(k).GoOn, b->Cond(k).GoOn) << k;
    }
  }
};

TEST_F(SfcRecordTest, TheCurrentFormRoundTripsAgainstGoldenBytes) {
  TFBSfc* s1 = Sample(2, "S1");
  const Bytes golden = Golden("sfc_step254", Saved(s1, sfFullRecord));
  ASSERT_GT(golden.size(), 3u);
  EXPECT_EQ(golden[0] | golden[1] << 8, int(golden.size()) - 2) << "the length of what follows";
  EXPECT_EQ(golden[2], 254);
  // The last condition's record comes first.
  EXPECT_EQ(golden[3], 252);
  EXPECT_EQ(golden[4], rmBoolean);
  EXPECT_EQ(golden[5] | golden[6] << 8, int(std::string("SB.BoolVal").size()));
  TFBSfc* s2 = Step(3, "S2", 2);
  LoadInto(s2, golden, sfFullRecord);
  ExpectSameRecords(s1, s2, true);
  EXPECT_EQ(Saved(s2, sfFullRecord), golden);
}

// A record from before the subordinate manager: its references 2.. move up by one.
TEST_F(SfcRecordTest, MarkerTwoFiveFiveMovesTheReferencesUpByOne) {
  Bytes bytes = Saved(Sample(2, "S1"), sfFullRecord);
  bytes[2] = 255;
  bytes = Golden("sfc_step255", bytes);
  TTestSfcManager* m = Manager(1, 3);
  TFBSfc* s2 = Step(3, "S2", 2);
  s2->SetRefCount(4);
  s2->Refs = {PackRef(3, 1, 0), PackRef(3, 5, 0), 0, PackRef(3, 16, TCalcBank::fMode)};
  LoadInto(s2, bytes, sfFullRecord);
  EXPECT_EQ(s2->Refs, (std::vector<uint32_t>{PackRef(3, 1, 0), 0, PackRef(3, 5, 0), 0,
                                             PackRef(3, 16, TCalcBank::fMode)}));
  EXPECT_EQ(s2->Mgr, &m->Mgr) << "bound again";
  EXPECT_EQ(s2->Cond(1).Step, 5);
  EXPECT_EQ(s2->Action.Params[5], platform::ToGuest(&sb->Mode));
  ExpectSameRecords(Sample(4, "S3"), s2, true);
  EXPECT_EQ(Saved(s2, sfFullRecord)[2], 254) << "saved again in the current form";
}

// A record from before both manager references: no marker; the references move up by two.
TEST_F(SfcRecordTest, NoMarkerIsTheOldestFormAndMovesTheReferencesUpByTwo) {
  Bytes bytes = Saved(Sample(2, "S1"), sfFullRecord);
  bytes.erase(bytes.begin() + 2);
  const uint16_t length = uint16_t(bytes.size() - 2);
  bytes[0] = uint8_t(length);
  bytes[1] = uint8_t(length >> 8);
  bytes = Golden("sfc_step_oldest", bytes);
  TFBSfc* s2 = Step(3, "S2", 2);
  s2->SetRefCount(2);
  s2->Refs = {PackRef(3, 5, 0), PackRef(3, 6, 0)};
  LoadInto(s2, bytes, sfFullRecord);
  EXPECT_EQ(s2->Refs, (std::vector<uint32_t>{0, 0, PackRef(3, 5, 0), PackRef(3, 6, 0)}));
  EXPECT_EQ(s2->Cond(2).Step, 6);
  ExpectSameRecords(Sample(4, "S3"), s2, true);
}

// Each calculator's 16-bit image; its size is one short, and the length word adds them up so.
TEST_F(SfcRecordTest, TheLowerLevelImageRoundTripsAgainstGoldenBytes) {
  TFBSfc* s1 = Sample(2, "S1");
  const Bytes golden = Golden("sfc_step_lower", Saved(s1, 0));
  EXPECT_EQ(golden[0] | golden[1] << 8, int(golden.size()) - 2 - 3) << "three calculators, each one short";
  TFBSfc* s2 = Step(3, "S2", 2);
  s2->Action.Text = CalcText::FromUtf8("kept");
  LoadInto(s2, golden, 0);
  ExpectSameRecords(s1, s2, false);
  EXPECT_EQ(s2->Action.Text.ToUtf8(), "kept") << "the image carries no text";
  EXPECT_EQ(s2->Action.Mode, 0);
}

TEST_F(SfcRecordTest, AConditionKindAboveThreeFailsTheLoad) {
  Bytes bytes = Saved(Sample(2, "S1"), sfFullRecord);
  bytes[bytes.size() - 2] = 4;  // the last condition's kind
  TFBSfc* s2 = Step(3, "S2", 2);
  TQVMemBuf in(bytes.data(), bytes.size());
  EXPECT_THROW(s2->LoadExtra(in, sfFullRecord), vante::EZul);
}

TEST_F(SfcRecordTest, AStepTooLargeForTheLengthWordIsNotSaved) {
  TFBSfc* s1 = Step(2, "S1", 5);
  for (int k = 1; k <= 5; ++k) s1->Cond(k).Calc.Text = CalcText::FromBytes(std::string(15000, 'x'));
  TQVMemStream out;
  EXPECT_THROW(s1->SaveExtra(out, sfFullRecord), vante::EZul);
  EXPECT_EQ(out.Size(), 0u) << "refused before anything is written";
}

// The sequence travels in the project file and runs from the loaded project.
TEST_F(SfcRecordTest, ASequenceSavedInTheProjectLoadsAndRuns) {
  TTestSfcManager* m = Manager(1, 2);
  TFBSfc* s1 = Step(2, "S1", 2, m);
  TFBSfc* s2 = Step(3, "S2", 2, m);
  SetCond(s1, 1, ckRollback, 0, 0, goNever, "");
  SetCond(s1, 2, ckDelayed, 3, 20, goNever, "SB.BoolVal");
  SetCond(s2, 1, ckRollback, 2, 0, goNever, "SB.Mode = 2");
  SetCond(s2, 2, ckElse, 0, 100000, goAlways, "");
  ASSERT_EQ(CompileStep(s1, "SB.IntVal := SB.IntVal + 1"), "");
  ASSERT_EQ(CompileStep(s2), "");
  s1->ContExe = 1;
  TQVMemStream file;
  SaveProjectStream(prj, file);

  TProject loaded;
  file.Seek(0);
  LoadProjectStream(loaded, file);
  ProjectScope scope(&loaded);
  TAgr* agr = loaded.Devices[1]->Agrs[3];
  auto* l1 = dynamic_cast<TFBSfc*>(agr->FBAt(2));
  auto* l2 = dynamic_cast<TFBSfc*>(agr->FBAt(3));
  auto* lb = dynamic_cast<TCalcBank*>(agr->FBAt(16));
  ASSERT_TRUE(l1 && l2 && lb);
  EXPECT_EQ(l1->Refs, s1->Refs);
  EXPECT_EQ(l1->Cond(2).Kind, ckDelayed);
  EXPECT_EQ(l1->Cond(2).Timeout, 20u);
  EXPECT_EQ(l2->Cond(2).GoOn, goAlways);
  EXPECT_EQ(l1->Action.Text, s1->Action.Text);
  EXPECT_EQ(l1->NFields, 16);

  kolt_rec::ManualTime::Install(vante::EncodeDateTime({2026, 3, 14, 10, 0, 0, 0}));
  loaded.PrepareRun();
  loaded.StartProject();
  loaded.ServeProject();
  auto scan = [&](uint32_t ticks) {
    kolt_rec::ManualTime::Advance(ticks);
    loaded.ServeProject();
  };
  scan(1);
  EXPECT_TRUE(l1->Active);
  lb->BoolVal = 1;
  scan(1);
  scan(20);
  EXPECT_TRUE(l1->Active);
  EXPECT_EQ(lb->IntVal, 3) << "ContExe: the action runs every scan";
  scan(1);
  EXPECT_TRUE(l2->Active);
  lb->Mode = 2;
  scan(1);
  EXPECT_TRUE(l1->Active) << "rolled back";
  loaded.Clear();
}

}  // namespace
}  // namespace calc::testing
