// OR and AND over Boolean conditions, and the group-mode block over ULUs and nested groups: masks,
// states written only on a change, the 32-bit masks' wrap, texts, and motors on a plant.
#include "blocks/control/buzz.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "blocks/control/group_mode.h"
#include "blocks/control/motor.h"
#include "blocks/harness.h"
#include "blocks/plant.h"
#include "calc/routines/group_owners.h"
#include "vante/exceptions.h"

namespace blocks_test {
namespace {

using namespace blocks;

class BuzzRig {
public:
  BuzzRig() {
    // TFBOR and TFBAND are both viewed as TFBBuzz just below, so a single loop gives each the same
    // three conditions.
    orB = h.Add<TFBOR>(kOrSub, "Or", kolt::catCalculator);
    andB = h.Add<TFBAND>(kAndSub, "And", kolt::catCalculator);
    for (TFBBuzz* b : {static_cast<TFBBuzz*>(orB), static_cast<TFBBuzz*>(andB)}) {
      b->SetRefCount(3);
      // Condition i reads bank Boolean i, so condition 1 maps to mask bit 0 and condition 3 to bit
      // 2.
      for (int i = 1; i <= 3; ++i) h.Wire(b, i, TBankFB::Bool(i));
    }
  }
  // Declared before h, so it is constructed before the harness and destroyed after it.
  SwitchScope sw{2};
  ControlHarness h;
  TFBOR* orB = nullptr;
  TFBAND* andB = nullptr;
};

TEST(Buzz, OrAndAndCombineTheirConditions) {
  BuzzRig r;
  r.andB->Entries[2].Inv = 1;  // the third condition holds while its input is off
  r.h.Start();
  struct Step {
    uint8_t b1, b2, b3;
    int32_t orMask, andMask;
    uint8_t orState, andState;
  };
  // Each row gives the mask bits of the conditions that hold. For 1,1,0: OR holds conditions 1 and
  // 2, giving mask 3. AND holds all three, because its third is inverted, giving mask 7 and state
  // 1.
  const Step steps[] = {
      {0, 0, 1, 4, 0, 1, 0},  // AND's third condition holds only with B3 off
      {1, 1, 1, 7, 3, 1, 0},  // two of three hold: false
      {1, 1, 0, 3, 7, 1, 1},
      {0, 0, 0, 0, 4, 0, 0},
  };
  for (const Step& s : steps) {
    // Failures are labelled with the three input bits, e.g. "110".
    SCOPED_TRACE(std::to_string(s.b1) + std::to_string(s.b2) + std::to_string(s.b3));
    r.h.Bit(1) = s.b1;
    r.h.Bit(2) = s.b2;
    r.h.Bit(3) = s.b3;
    r.h.Scan();
    EXPECT_EQ(r.orB->BitStates, s.orMask);
    EXPECT_EQ(r.andB->BitStates, s.andMask);
    EXPECT_EQ(r.orB->State, s.orState);
    EXPECT_EQ(r.andB->State, s.andState);
  }
}

TEST(Buzz, UnresolvedConditionsHoldNothingAndTheStateMovesOnlyWithTheMask) {
  BuzzRig r;
  for (int i = 1; i <= 3; ++i) {
    r.orB->Ref(i) = 0;
    // The bank Int is set to 1 below, so even a nonzero value that is not a Boolean leaves the
    // condition out of the mask.
    r.andB->Ref(i) = r.h.BankRef(TBankFB::Int(1));  // not a Boolean: unresolved
  }
  r.h.bank->Ints[0] = 1;
  r.h.Start();
  r.h.Scan();
  EXPECT_EQ(r.orB->BitStates, 0);
  EXPECT_EQ(r.orB->State, 0);
  EXPECT_EQ(r.andB->State, 0);
  // The next scan leaves the mask at 0. Since the state is written only when the mask changes, the
  // forced 1 survives.
  r.orB->State = 1;  // kept until the mask changes
  r.h.Scan();
  EXPECT_EQ(r.orB->State, 1);
  // Added after Start with no count set, and served directly rather than through a scan.
  auto* empty = r.h.Add<TFBAND>(kAndSub, "Empty", kolt::catCalculator);
  empty->Serve();
  EXPECT_EQ(empty->State, 0) << "an AND without conditions keeps false";
}

TEST(Buzz, TheThirtyThirdConditionSharesTheFirstBit) {
  SwitchScope sw{2};
  ControlHarness h;
  auto* b = h.Add<TFBOR>(kOrSub, "Or", kolt::catCalculator);
  b->SetRefCount(33);
  // Only condition 33 is wired. (33 - 1) wraps modulo 32 to bit 0, so the mask reads 1 rather than
  // needing a 33rd bit.
  h.Wire(b, 33, TBankFB::Bool(1));
  h.Start();
  h.Bit(1) = 1;
  h.Scan();
  EXPECT_EQ(b->BitStates, 1);
  EXPECT_EQ(b->State, 1);
}

TEST(Buzz, CommentsTextsAndTheirCount) {
  BuzzRig r;
  TFBOR* b = r.orB;
  b->Entries[0].Comment = "Давление 'высокое'";
  b->Entries[1].Inv = 1;
  // SetRefCount is called with the count the rig already set.
  b->SetRefCount(3);
  EXPECT_EQ(b->Entries[0].Comment, "Давление 'высокое'") << "the same count keeps the comments";
  std::string text;
  b->ExportText(0, text);
  // One line per condition, joined by CRLF. A comment goes in parentheses with its single quotes
  // doubled, and an inverted condition gets ", Inv".
  EXPECT_EQ(text,
            "A1.Bank.B1 ('Давление ''высокое''')\r\n"
            "A1.Bank.B2, Inv\r\n"
            "A1.Bank.B3");
  // 0b101 sets bits 0 and 2. Condition 1 is named by its comment and condition 3 by its reference,
  // since it has no comment.
  const int32_t zero = 0, both = 0b101;
  EXPECT_EQ(b->FieldValueText(2, &zero), "<Empty>");
  EXPECT_EQ(b->FieldValueText(2, &both), "Давление 'высокое', A1.Bank.B3");
  // Moving from 3 to 4 conditions rebuilds the entries, so the comments go and the new fourth
  // reference starts at 0.
  b->SetRefCount(4);
  EXPECT_EQ(b->Entries[0].Comment, "") << "a new count frees them";
  EXPECT_EQ(b->Ref(4), 0u);
  EXPECT_EQ(b->RefInfoByIndex(4)->Comment, "Логическое условие");
  // Only indexes up to the reference count have a descriptor.
  EXPECT_EQ(b->RefInfoByIndex(5), nullptr);
}

// --- group mode ---

class GroupRig {
public:
  GroupRig() {
    u = h.Add<TMotor>(kMotorSub, "M1");
    g = h.Add<TGroupMode>(kGroupModeSub, "G", kolt::catCalculator);
    g->SetRefCount(1);
    // The last argument 0 refers to the whole motor block. A field index such as 12 is refused
    // when references are resolved, as a later test shows.
    g->Ref(1) = kolt::PackRef(1, u->FBIndex, 0);
    g->Entries[0].Inv = 1;  // needed on
    // Resolving fills each entry's Member. Serve only sees what this call resolved, so the tests
    // call it again after changing references.
    g->InitRefsPtr(h.dev);
  }
  SwitchScope sw{2};
  ControlHarness h;
  TMotor* u = nullptr;
  TGroupMode* g = nullptr;
};

TEST(GroupMode, EachUluModeGivesItsFacts) {
  struct Case {
    uint8_t mode, ssf, gs;
    uint8_t groupMode, nr, loc, alm, il, on, autoOn;
  };
  // Columns: ULU Mode, SSF, GS, then the expected group Mode, NR, Loc, Alm, interlock (State), On,
  // Auto. With one member at bit 0, each mask equals its state. For example, mode 6 with SSF 1 is
  // on, but adding GS 1 takes the on away.
  const Case cases[] = {
      {0, 0, 0, 0, 1, 0, 0, 0, 0, 0}, {1, 1, 0, 1, 0, 1, 0, 0, 1, 1}, {2, 1, 0, 2, 0, 0, 0, 0, 0, 0},
      {3, 0, 0, 3, 0, 0, 1, 0, 0, 0}, {4, 0, 0, 5, 0, 0, 0, 1, 0, 0},  // forced: interlocked
      {5, 0, 0, 5, 0, 0, 0, 1, 0, 0}, {6, 1, 0, 6, 0, 0, 0, 0, 1, 1}, {6, 1, 1, 6, 0, 0, 0, 0, 0, 0},
      {7, 0, 0, 7, 0, 0, 0, 0, 0, 1}, {7, 1, 0, 7, 0, 0, 0, 0, 1, 1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::to_string(c.mode) + "/" + std::to_string(c.ssf) + std::to_string(c.gs));
    // A fresh rig for each case, so no state carries over between rows.
    GroupRig r;
    r.u->Mode = c.mode;
    r.u->SSF = c.ssf;
    r.u->GS = c.gs;
    r.g->Serve();
    EXPECT_EQ(r.g->Mode, c.groupMode);
    EXPECT_EQ(r.g->NRstate, c.nr);
    EXPECT_EQ(r.g->NRbitStates, c.nr);
    EXPECT_EQ(r.g->LocState, c.loc);
    EXPECT_EQ(r.g->AlmState, c.alm);
    EXPECT_EQ(r.g->AlmBitStates, c.alm);
    EXPECT_EQ(r.g->State, c.il);
    EXPECT_EQ(r.g->BitStates, c.il);
    EXPECT_EQ(r.g->OnState, c.on);
    EXPECT_EQ(r.g->OnBitStates, c.on);
    EXPECT_EQ(r.g->AutoState, c.autoOn);
  }
}

TEST(GroupMode, UnresolvedAndForeignMembersCountForNothing) {
  GroupRig r;
  r.g->SetRefCount(3);
  r.g->Ref(1) = 0;
  r.g->Ref(2) = kolt::PackRef(1, r.h.bank->FBIndex, 0);  // not a ULU nor a group
  r.g->Ref(3) = kolt::PackRef(1, 200, 0);                // no block there
  r.g->InitRefsPtr(r.h.dev);
  // Every Member stays null: a zero reference, a bank block, and an index with no block all fail
  // to resolve.
  for (const auto& e : r.g->Entries) EXPECT_EQ(e.Member, nullptr);
  r.g->Serve();
  EXPECT_EQ(r.g->Mode, UluMode::Auto);
  EXPECT_EQ(r.g->AutoState, 0);
  EXPECT_EQ(r.g->OnState, 0);
  // A mode no ULU has is reported and counts for nothing.
  r.g->SetRefCount(1);
  r.g->Ref(1) = kolt::PackRef(1, r.u->FBIndex, 0);
  r.g->InitRefsPtr(r.h.dev);
  r.u->Mode = 9;
  r.g->Serve();
  // Mode 9 is outside the table above; it raises exactly one error and sets no fact.
  EXPECT_EQ(r.h.errors.size(), 1u);
  EXPECT_EQ(r.g->AutoState, 0);
  EXPECT_EQ(r.g->FieldValueText(9, &r.u->Mode), "");
  // A reference to a field is refused when references are resolved.
  r.g->Ref(1) = kolt::PackRef(1, r.u->FBIndex, 12);
  // The same member referenced with field 12 instead of 0 is rejected by InitRefsPtr.
  EXPECT_THROW(r.g->InitRefsPtr(r.h.dev), vante::EAssertionFailed);
}

TEST(GroupMode, TheCalculatorsGroupRoutinesSeeItsMembersAndNeededStates) {
  GroupRig r;
  r.g->SetRefCount(2);
  r.g->Ref(1) = kolt::PackRef(1, r.u->FBIndex, 0);
  r.g->Entries[0].Inv = 1;
  r.g->Ref(2) = kolt::PackRef(1, r.h.bank->FBIndex, 0);  // not a ULU: nil for the routines as well
  r.g->InitRefsPtr(r.h.dev);
  const calc::GroupMembersFn members = calc::GroupOwnerOf(r.g);
  ASSERT_NE(members, nullptr);
  const std::vector<calc::GroupMember> got = members(r.g);
  // An unresolved member keeps its position as a null entry, so the list length matches the
  // reference count.
  ASSERT_EQ(got.size(), 2u);
  EXPECT_EQ(got[0].Block, r.u);
  // Needed follows the Inv flag set on that entry.
  EXPECT_TRUE(got[0].Needed);
  EXPECT_EQ(got[1].Block, nullptr);
  EXPECT_FALSE(got[1].Needed);
  // A motor is not a group, so it gets no members function.
  EXPECT_EQ(calc::GroupOwnerOf(r.u), nullptr);
  // The routines read the whole group's "on" through this field.
  EXPECT_EQ(r.g->FieldByIndex(calc::kGroupOnStateField), &r.g->OnState);
}

TEST(GroupMode, ANestedGroupPassesItsAlarmAndAThirtyThirdMemberSharesBitZero) {
  GroupRig r;
  auto* u2 = r.h.Add<TMotor>(kMotorSub, "M2");
  auto* outer = r.h.Add<TGroupMode>(kGroupModeSub, "Outer", kolt::catCalculator);
  outer->SetRefCount(33);
  // References 1 and 3 to 32 stay 0 and resolve to nothing. Only member 2 (the group g, at bit 1)
  // and member 33 (M2, wrapping to bit 0) take part.
  outer->Ref(2) = kolt::PackRef(1, r.g->FBIndex, 0);
  outer->Ref(33) = kolt::PackRef(1, u2->FBIndex, 0);
  outer->InitRefsPtr(r.h.dev);
  r.u->Mode = UluMode::Alarm;
  u2->Mode = UluMode::Loc;
  // The inner group is served first, so its alarm is current when the outer group reads it.
  r.g->Serve();
  outer->Serve();
  EXPECT_EQ(outer->AlmState, 1);
  EXPECT_EQ(outer->AlmBitStates, 2);
  EXPECT_EQ(outer->LocBitStates, 1) << "member 33 owns bit 0";
  EXPECT_EQ(outer->Mode, UluMode::Loc);
  const int32_t bits = 3;
  outer->Entries[1].Comment = "Подгруппа";
  // Mask 3 sets bits 0 and 1. Bit 1 names the subgroup by its comment, and bit 0 names M2, which
  // wrapped onto it.
  EXPECT_EQ(outer->FieldValueText(8, &bits), "Подгруппа, A1.M2");
  EXPECT_EQ(outer->FieldValueText(9, &outer->Mode), "Местный");
}

TEST(GroupMode, AReferenceToItselfIsReported) {
  GroupRig r;
  std::string text;
  r.g->CheckSettings(text);
  EXPECT_EQ(text, "");
  r.g->SetRefCount(2);
  r.g->Ref(2) = kolt::PackRef(1, r.g->FBIndex, 0);
  r.g->CheckSettings(text);
  // A reference to the group's own index is reported as this text.
  EXPECT_EQ(text, "В " + kolt::DescribeFB(r.g) + " ссылка на самого себя, что НЕДОПУСТИМО!");
}

TEST(GroupMode, FollowsMotorsRunningOnAPlant) {
  SwitchScope sw{2};
  ControlHarness h;
  TMotor* m[2];
  for (int k = 0; k < 2; ++k) {
    m[k] = h.Add<TMotor>(kMotorSub, k ? "M2" : "M1");
    // Each motor's output goes to an odd bank Boolean and its feedback is read from the next even
    // one; the follower entry below ties the two together.
    h.Wire(m[k], 1, TBankFB::Bool(1 + 2 * k));  // DO0
    h.Wire(m[k], 7, TBankFB::Bool(2 + 2 * k));  // S1
    m[k]->BaseMode = UluBaseMode::OnlyMan;
    h.plant.push_back(Follower{h, 1 + 2 * k, 2 + 2 * k, 20, 0});
  }
  auto* g = h.Add<TGroupMode>(kGroupModeSub, "G", kolt::catCalculator);
  g->SetRefCount(2);
  for (int k = 0; k < 2; ++k) {
    g->Ref(k + 1) = kolt::PackRef(1, m[k]->FBIndex, 0);
    g->Entries[size_t(k)].Inv = 1;
  }
  // Records the time of each change of the group's field 12 under the name "On".
  h.rec.WatchField("On", g, 12);
  h.Start();
  h.Scan(3);
  EXPECT_EQ(g->Mode, UluMode::Man);
  EXPECT_EQ(g->OnState, 0);
  const int32_t start = UluCmd::Start;
  m[0]->SetFieldValue(1, &start);
  h.Scan(30);
  EXPECT_EQ(g->OnBitStates, 1);
  // Only M1 runs, so the on mask is 1, but the group's on state needs every member.
  EXPECT_EQ(g->OnState, 0) << "not every member";
  m[1]->SetFieldValue(1, &start);
  const uint32_t t0 = h.Now();
  h.Scan(30);
  EXPECT_EQ(g->OnBitStates, 3);
  // Counted from t0, one pass plus the follower's 20 until M2's feedback comes on and the group's
  // on turns 1.
  EXPECT_EQ(h.rec.When("On", 1), int64_t(t0 + 1 + 20));
  EXPECT_EQ(g->AutoState, 1);
}

}  // namespace
}  // namespace blocks_test
