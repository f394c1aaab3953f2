// The aggregates with fields of their own (the table of rows, the technological aggregate over a ULU or
// over separate signals, the basket of boards, the designed placeholder), the architecture block of a
// controller without a lower level, and the SFC manager block running compiled steps.
#include "blocks/control/aggregates.h"

#include <gtest/gtest.h>

#include <string>

#include "blocks/control/group_mode.h"
#include "blocks/control/motor.h"
#include "blocks/control/sfc_block.h"
#include "blocks/control/table_agr.h"
#include "blocks/control/table_rows.h"
#include "blocks/harness.h"
#include "blocks/plant.h"
#include "calc/blocks/sfc_step.h"
#include "calc/compiler/project_compiler.h"
#include "kolt/io/qvfbios.h"

namespace blocks_test {
namespace {

using namespace blocks;
using kolt::PackRef;

// Only members of the type of the first row count as rows. With R1 of SubA first, OtherType (SubB)
// and NotARow are skipped and R2 is kept.
TEST(TableAgr, RowsAreTheMembersOfTheFirstRowType) {
  RegisterTestRowTypes();
  SwitchScope sw{2};
  ControlHarness h;
  auto* t = static_cast<TTableAgr*>(AddAgr(h, 2, kTableAgrSub, "T"));
  AddTo(h, t, TBankFB::kBase, TBankFB::kSub, "NotARow");
  AddTo(h, t, TTestRow::kBase, TTestRow::kSubA, "R1")->Comment = "Первая";
  AddTo(h, t, TTestRow::kBase, TTestRow::kSubB, "OtherType");
  AddTo(h, t, TTestRow::kBase, TTestRow::kSubA, "R2")->Comment = "  ";
  EXPECT_TRUE(t->IsTableAgr());
  h.Start();
  ASSERT_EQ(t->Rows.size(), 2u);
  EXPECT_EQ(t->Rows[1]->Name, "R2");
  EXPECT_EQ(t->RowKind, 3);
  // A row is named by its comment, but R2's blank comment falls back to its name. Each name is
  // followed by a slash.
  EXPECT_EQ(t->RowNames(), "Первая/R2/");
  struct Case {
    int32_t command;
    uint16_t row;
    int32_t left;
  };
  // The high byte goes to iRow and the low byte to Command. A zero high byte, as in 0x0001, leaves
  // the row as it was (3). 0x1207 selects row 0x12 with command 7.
  for (const Case& c : {Case{0x0300, 3, 0}, Case{0x0001, 3, 1}, Case{0x1207, 0x12, 7}}) {
    t->SetFieldValue(1, &c.command);
    EXPECT_EQ(t->iRow, c.row) << c.command;
    EXPECT_EQ(t->Command, c.left) << c.command;
  }
  // Row 0x12 (18) exceeds the two rows, so nothing is selected.
  EXPECT_EQ(t->ActiveRow(), nullptr) << "a row beyond the count selects nothing";
  // Rows are numbered from 1: iRow 1 is Rows[0], R1.
  t->iRow = 1;
  EXPECT_EQ(t->ActiveRow()->Name, "R1");
}

class UluAgrRig {
public:
  // The motor is a member of the aggregate. It is wired to bank bits 1 and 2, and its base mode is
  // manual only, which is why later it reads "Ручной".
  UluAgrRig() {
    a = static_cast<TUluAgr*>(AddAgr(h, 2, kUluAgrSub, "Tech"));
    m = static_cast<TMotor*>(AddTo(h, a, kolt::catLowerLevel, kMotorSub, "M1"));
    h.Wire(m, 1, TBankFB::Bool(1));
    h.Wire(m, 7, TBankFB::Bool(2));
    m->BaseMode = UluBaseMode::OnlyMan;
    h.plant.push_back(Follower{h, 1, 2, 10, 0});
  }
  SwitchScope sw{2};
  ControlHarness h;
  TUluAgr* a = nullptr;
  TMotor* m = nullptr;
};

// With no references set, fields 4 to 7 read the aggregate's own cells: zeros, and Auto for the
// mode.
TEST(UluAgr, WithoutReferencesItShowsItsOwnCellsAndIsReported) {
  UluAgrRig r;
  r.h.Start();
  r.h.Scan();
  EXPECT_EQ(*static_cast<uint8_t*>(r.a->FieldByIndex(4)), 0);
  EXPECT_EQ(*static_cast<uint8_t*>(r.a->FieldByIndex(5)), 0);
  EXPECT_EQ(*static_cast<uint8_t*>(r.a->FieldByIndex(6)), 0);
  EXPECT_EQ(*static_cast<uint8_t*>(r.a->FieldByIndex(7)), UluMode::Auto);
  EXPECT_EQ(r.a->FormatFieldValue(7), "Автомат");
  // A write into a fallback cell changes that cell only, never the kernel's constants.
  const uint8_t one = 1;
  r.a->SetFieldValue(4, &one);
  EXPECT_EQ(*kolt::ConstFalseCell(), 0);
  // The cell behind field 4 must be private to the aggregate, not the kernel's shared false
  // constant.
  EXPECT_FALSE(kolt::IsSharedConstCell(r.a->FieldByIndex(4)));
  EXPECT_EQ(r.a->FormatFieldValue(4), "Вкл.");
  std::string text;
  r.a->CheckSettings(text);
  EXPECT_EQ(text, "В " + kolt::DescribeFB(r.a) +
                      " должна быть назначена либо сcылка на УЛУ, либо все остальные ссылки.");
  std::string names;
  // Without a ULU the aggregate offers no command names.
  r.a->CommandNames(0, names);
  EXPECT_EQ(names, "");
}

TEST(UluAgr, OverAMotorItMirrorsTheUluAndPassesItsCommands) {
  UluAgrRig r;
  r.a->Ref(1) = PackRef(2, r.m->FBIndex, 0);
  r.h.Start();
  r.h.Scan(3);
  EXPECT_EQ(r.a->MainUlu, r.m);
  // Field 7 is the motor's own Mode address, so the aggregate reads the live value rather than a
  // copy.
  EXPECT_EQ(r.a->FieldByIndex(7), &r.m->Mode);
  EXPECT_EQ(r.a->FormatFieldValue(7), "Ручной");
  EXPECT_EQ(r.a->MenuMask, r.m->MenuMask) << "the aggregate offers the ULU's commands";
  EXPECT_EQ(r.a->SureMenuMask, r.m->SureMenuMask);
  EXPECT_NE(r.a->MenuMask, 0xFFFF);
  std::string mine, its;
  r.a->CommandNames(0, mine);
  r.m->CommandNames(0, its);
  EXPECT_EQ(mine, its);
  const int32_t start = UluCmd::Start;
  // A command written to the aggregate's field 1 reaches the motor. Fifteen scans later it runs,
  // and field 5 reads 1.
  r.a->SetFieldValue(1, &start);
  r.h.Scan(15);
  EXPECT_EQ(r.m->SSF, 1);
  EXPECT_EQ(*static_cast<uint8_t*>(r.a->FieldByIndex(5)), 1);
  EXPECT_EQ(r.a->FormatFieldValue(6), "Нет");
  std::string text;
  r.a->CheckSettings(text);
  EXPECT_EQ(text, "");
  r.a->Ref(3) = r.h.BankRef(TBankFB::Bool(5));  // a ULU and a signal besides: reported
  r.a->CheckSettings(text);
  EXPECT_NE(text.find("либо сcылка на УЛУ, либо все остальные ссылки"), std::string::npos);
}

// The group mode G refers to the motor, and the aggregate's Ref(2) refers to G. Ref(3) feeds field
// 4 from bank bit 5, and Ref(4) would feed field 5.
TEST(UluAgr, FromSignalsAndAGroupMode) {
  UluAgrRig r;
  auto* g = static_cast<TGroupMode*>(AddTo(r.h, r.a, kolt::catCalculator, kGroupModeSub, "G"));
  // The reference count is set before Ref(1) is written.
  g->SetRefCount(1);
  g->Ref(1) = PackRef(2, r.m->FBIndex, 0);
  r.a->Ref(2) = PackRef(2, g->FBIndex, 0);
  r.a->Ref(3) = r.h.BankRef(TBankFB::Bool(5));
  r.a->Ref(4) = r.h.BankRef(TBankFB::Int(1));  // not a Boolean: its own cell
  r.h.Bit(5) = 1;
  r.h.Start();
  r.h.Scan(3);
  EXPECT_EQ(r.a->FieldByIndex(7), &g->Mode);
  EXPECT_EQ(*static_cast<uint8_t*>(r.a->FieldByIndex(7)), UluMode::Man);
  EXPECT_EQ(*static_cast<uint8_t*>(r.a->FieldByIndex(4)), 1);
  // Ref(4) names an integer cell, so field 5 falls back to the aggregate's own OwnSSF.
  EXPECT_EQ(r.a->FieldByIndex(5), &r.a->OwnSSF);
  std::string text;
  r.a->CheckSettings(text);
  EXPECT_EQ(text, "");
}

TEST(IOAgr, CountsItsSlowBoards) {
  SwitchScope sw{2};
  ControlHarness h;
  auto* basket = static_cast<TIOAgr*>(AddAgr(h, 2, kIOAgrSub, "Basket"));
  kolt::TFBIOBoard* boards[4];
  for (int k = 0; k < 4; ++k)
    boards[k] = static_cast<kolt::TFBIOBoard*>(
        AddTo(h, basket, kolt::catIoBoard, kolt::ioDiscreteIn, ("DI" + std::to_string(k)).c_str()));
  h.Start();
  struct Case {
    int slow;
    uint8_t half;
  };
  // IsHalfDown is set for 3 slow boards of 4 but not for exactly 2. The count is rebuilt each
  // scan, so 0 clears it again.
  for (const Case& c : {Case{2, 0}, Case{3, 1}, Case{0, 0}}) {
    for (int k = 0; k < 4; ++k) boards[k]->AL_SlowServ = k < c.slow;
    h.Scan();
    EXPECT_EQ(basket->SlowServs, c.slow);
    EXPECT_EQ(basket->IsHalfDown, c.half);
  }
  h.dev->CanLocalOutput = 0;  // counted only while the controller may drive its outputs
  boards[0]->AL_SlowServ = 1;
  // Serve is called directly, with no scan. With local output off, the slow board on board 0 is
  // not counted.
  basket->Serve();
  EXPECT_EQ(basket->SlowServs, 0);
}

TEST(DesignAgr, ItsMembersAreNotServed) {
  RegisterTestRowTypes();
  SwitchScope sw{2};
  ControlHarness h;
  auto* d = AddAgr(h, 2, kDesignAgrSub, "Design");
  auto* c = static_cast<TPassCounter*>(AddTo(h, d, TPassCounter::kBase, TPassCounter::kSub, "C"));
  h.Start();
  h.Scan(3);
  // The counter never passes, so the design aggregate's members stay unserved.
  EXPECT_EQ(c->Passes, 0);
  EXPECT_EQ(d->RefCount(), 1);
  EXPECT_EQ(d->NFields, 2);
  EXPECT_EQ(d->FieldValueText(3, nullptr), "");
  // text starts as "x" and ends empty, so CheckSettings replaces the text rather than appending to
  // it.
  std::string text = "x";
  d->CheckSettings(text);
  EXPECT_EQ(text, "");
}

TEST(ArchNoLow, OutputsAfterTheExtraPassesOnce) {
  RegisterTestRowTypes();
  for (uint16_t delay : {uint16_t(0), uint16_t(3)}) {
    SCOPED_TRACE(delay);
    SwitchScope sw{2};
    ControlHarness h;
    auto* arch = h.Add<TArchNoLow>(kArchNoLowSub, "Arch", kolt::catArchitecture);
    auto* c = h.Add<TPassCounter>(TPassCounter::kSub, "C", TPassCounter::kBase);
    arch->OutputDelay = delay;
    h.Start();
    EXPECT_EQ(h.dev->ArchBlock, arch);
    EXPECT_EQ(h.dev->IsMaster, 1);
    EXPECT_EQ(h.dev->CanLocalOutput, 0) << "not ready in the first scan";
    h.Scan();
    EXPECT_EQ(h.dev->CanLocalOutput, 1);
    // In the first scan the counter passes 1 + delay times; each later scan adds one. With delay 3
    // that is 4 passes after the first scan and 6 after two more.
    EXPECT_EQ(c->Passes, 1 + delay);
    h.Scan(2);
    EXPECT_EQ(c->Passes, 3 + delay) << "the extra passes only once";
  }
}

// --- SFC manager block ---

class SfcBlockRig {
public:
  // The manager is added before the steps because each step refers to its FBIndex. Transitions are
  // added once both steps exist.
  explicit SfcBlockRig(bool middleLevel = true) : h(100000, middleLevel) {
    RegisterCalcTypesOnce();
    b = h.Add<TFBSFCBlk>(kSfcBlockSub, "Mgr", kolt::catSfcStep);
    s1 = Step("S1");
    s2 = Step("S2");
    // The manager's first reference names S1, which becomes the current step at start.
    b->Ref(1) = PackRef(1, s1->FBIndex, 0);
    // The first transition waits for the operator's leave, the second does not.
    Go(s1, s2, "Bank.B1", calc::goMayForbid);
    Go(s2, s1, "Bank.B2", calc::goNever);
  }
  calc::TFBSfc* Step(const char* name) {
    auto* s = h.Add<calc::TFBSfc>(calc::kSfcStepSub, name, kolt::catSfcStep);
    s->Ref(1) = PackRef(1, b->FBIndex, 0);
    s->SetNRefs(1);
    return s;
  }
  // The transition is condition 2 and Ref(4) names the target step. The step is compiled after
  // everything is filled in, so the compiled code matches the text. The ASSERT inside this void
  // helper returns only from Go, though the failure is still recorded.
  void Go(calc::TFBSfc* from, calc::TFBSfc* to, const char* condition, uint8_t goOn) {
    from->SetNRefs(2);
    calc::TSfcCondition& c = from->Cond(2);
    c.Kind = calc::ckToStep;
    c.Step = to->FBIndex;
    c.GoOn = goOn;
    c.Calc.Text = calc::CalcText::FromUtf8(condition);
    from->Ref(4) = PackRef(1, to->FBIndex, 0);
    calc::ProjectCompiler().CompileFB(from);
    ASSERT_EQ(calc::ProjectCompiler().ErrorText(), "") << from->Name;
  }

  SwitchScope sw{2};
  ControlHarness h;
  TFBSFCBlk* b = nullptr;
  calc::TFBSfc *s1 = nullptr, *s2 = nullptr;
};

TEST(SfcBlock, RunsItsAggregatesCompiledSteps) {
  SfcBlockRig r;
  r.h.Start();
  r.h.Scan(2);
  EXPECT_EQ(calc::FindSFCManager(r.b), &r.b->Mgr);
  EXPECT_EQ(r.s1->Mgr, &r.b->Mgr);
  EXPECT_EQ(r.b->Mgr.CurStep, r.s1->FBIndex);
  EXPECT_EQ(r.b->FormatFieldValue(2), "S1");
  EXPECT_EQ(*static_cast<uint8_t*>(r.b->FieldByIndex(4)), 1) << "Active";
  r.h.Bit(1) = 1;
  r.h.Scan(3);
  EXPECT_EQ(r.b->Mgr.CurStep, r.s1->FBIndex) << "waiting for the operator";
  // The command packs the condition number (2) into the high half and the step's index into the
  // low bits, alongside the suspend flags.
  const auto allow = int32_t(calc::kSfcSuspendCommand | calc::kSfcSuspendValue | (2u << 16) | r.s1->FBIndex);
  r.b->SetFieldValue(1, &allow);
  r.h.Scan(3);
  EXPECT_EQ(r.b->Mgr.CurStep, r.s2->FBIndex);
  EXPECT_EQ(r.b->FormatFieldValue(2), "S2");
  // S2's transition is goNever, so bit 2 alone moves the sequence back to S1 with no command.
  r.h.Bit(2) = 1;
  r.h.Scan(3);
  EXPECT_EQ(r.b->Mgr.CurStep, r.s1->FBIndex);
  const uint16_t none = 0, far = 9000;
  // Index 0 reads "<Нет>", while an index no block has reads as an empty text.
  EXPECT_EQ(r.b->FieldValueText(2, &none), "<Нет>");
  EXPECT_EQ(r.b->FieldValueText(2, &far), "");
  EXPECT_TRUE(r.h.errors.empty()) << r.h.errors.front();
}

// The manager carries fbOnlyNU, so CurStep stays 0 here. The suspension command still changes the
// condition's GoOn, but bit 1 never advances a step.
TEST(SfcBlock, OnTheLowerLevelTheMiddleLevelAppliesOnlySuspensions) {
  SfcBlockRig r(false);
  ASSERT_TRUE(r.b->Flags & kolt::fbOnlyNU);
  r.h.Start();
  r.h.Scan(2);
  EXPECT_EQ(r.b->Mgr.CurStep, 0) << "the lower level runs the sequence";
  // A suspension command for the first step's transition: "Можно разрешить".
  const auto cmd = int32_t(calc::kSfcSuspendCommand | calc::kSfcSuspendValue | (2u << 16) | r.s1->FBIndex);
  r.b->SetFieldValue(1, &cmd);
  r.h.Scan();
  EXPECT_EQ(r.s1->Cond(2).GoOn, calc::goMayAllow);
  EXPECT_EQ(r.b->Mgr.CurStep, 0);
  r.h.Bit(1) = 1;
  r.h.Scan(3);
  EXPECT_EQ(r.b->Mgr.CurStep, 0);
}

}  // namespace
}  // namespace blocks_test
