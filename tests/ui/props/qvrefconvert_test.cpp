/*
 * Tests the props rules for block references and designer flags, all against a project built by
 * PropsProject. RefRules makes one TRefFB with 17 references, looks up its catalogue entry, and
 * each test changes that shared entry and block before calling the rule under test. The first
 * tests cover which references may be edited, re-targeted, trusted or permitted, depending on
 * RefMode, RefEditCount, registration, the block's own count, AccessLevel, PermitBits and
 * ProgramKind. DesignerFlags checks how CheckDesignerFlags restores automatic flags and asks
 * before clearing the designer's own flags; each expected message is queued on ui before the call
 * that shows it. The last tests cover listing block types and collecting the objects under a
 * device or aggregate.
 */
#include "ui/props/qvrefconvert.h"

#include <gtest/gtest.h>

#include "kolt/block/qvaccess.h"
#include "propsfixture.h"

namespace propstest {
namespace {

class RefRules : public PropsProject {
protected:
  void SetUp() override {
    PropsProject::SetUp();
    // The catalogue is registered before FindFBTypeEntry so the block's type can be found;
    // TearDown resets it so later tests start without it.
    RegisterPropsCatalogue();
    fb = AddBlock<TRefFB>(1, "R1");
    // Reference numbers are 1-based, so refs[1] is reference 2 and the 17 entries cover references
    // 1 to 17.
    std::vector<TRefInfo> refs(17, TRefInfo{6, "", "", 0, 0, 0, nullptr});
    refs[1].ReqKind = 11;  // reference 2 is not used by the type
    fb->SetRefs(refs);
    entry = FindFBTypeEntry(fb);
    // An ASSERT in SetUp stops the test before any case can dereference a null entry.
    ASSERT_NE(entry, nullptr);
  }
  void TearDown() override {
    PropsProject::TearDown();
    ResetCatalogueForTests();
  }
  TRefFB* fb = nullptr;
  TFBTypeEntry* entry = nullptr;
};

TEST_F(RefRules, EditableReferencesByTypeAndBlock) {
  struct Case {
    const char* what;
    int mode, count, blockCount;
    bool registered;
    int refNo;
    bool editable;
  };
  // A blockCount of -1 leaves the decision to the type entry. Mode 0 allows every described
  // reference except the unused one, mode 1 allows references 1 to count (3 yes, 4 no), and mode 2
  // allows none. A block count of its own wins both ways: reference 3 stays editable under mode 2
  // on an unregistered type, and reference 4 is refused under mode 0. Reference 18 has no
  // descriptor and is never editable.
  const Case cases[] = {
      {"mode 0", 0, 0, -1, true, 1, true},
      {"mode 0, last", 0, 0, -1, true, 17, true},
      {"mode 0, unused reference", 0, 0, -1, true, 2, false},
      {"mode 1, within B", 1, 3, -1, true, 3, true},
      {"mode 1, beyond B", 1, 3, -1, true, 4, false},
      {"mode 2", 2, 0, -1, true, 1, false},
      {"unregistered", 0, 0, -1, false, 1, false},
      {"the block's own count", 2, 0, 3, false, 3, true},
      {"beyond the block's own count", 0, 0, 3, true, 4, false},
      {"no descriptor", 0, 0, -1, true, 18, false},
  };
  // Every case sets all four inputs again, so no case depends on the one before it.
  for (const Case& c : cases) {
    entry->RefMode = uint8_t(c.mode);
    entry->RefEditCount = uint8_t(c.count);
    entry->SubType = c.registered ? kRefSub : uint16_t(kRefSub + 100);  // out of the catalogue's reach
    fb->editableRefs = c.blockCount;
    EXPECT_EQ(props::RefEditable(fb, c.refNo), c.editable) << c.what;
  }
}

// Reference 17 can be re-targeted from level 2 upward. Reference 5 also needs its permit bit clear
// unless the level is 4: level 3 locked gives false, level 4 locked gives true, and level 1 gives
// false either way.
TEST_F(RefRules, ReTargetingByLevelAndPermit) {
  entry->RefMode = 0;
  for (int level = 1; level <= 4; ++level) {
    AccessLevel = uint8_t(level);
    for (const bool locked : {false, true}) {
      // In these tests the lock for reference n is bit n - 1 of PermitBits: 1 << 4 for reference 5
      // here, and 1 for reference 1 in the next test.
      fb->PermitBits = locked ? uint16_t(1u << 4) : 0;
      const bool ref5 = level == 4 || (level >= 2 && !locked);
      EXPECT_EQ(props::CanEditRefTarget(fb, 5), ref5) << "level " << level << " locked " << locked;
      EXPECT_EQ(props::CanEditRefTarget(fb, 17), level >= 2) << "level " << level;
    }
  }
}

// All references get a 1 in the sixth TRefInfo field, and reference 3 has its ReqKind cleared. At
// level 4 with no lock, reference 1 allows both trust and permit, while references 3 and 17 allow
// no trust. Then a lock, a lower level and another program kind each take something away.
TEST_F(RefRules, TrustAndPermitOnlyForTrustReferencesOfOwnProjects) {
  entry->RefMode = 0;
  std::vector<TRefInfo> refs(17, TRefInfo{6, "", "", 0, 0, 1, nullptr});
  refs[2].ReqKind = 0;
  fb->SetRefs(refs);
  AccessLevel = 4;
  EXPECT_TRUE(props::CanEditRefTrust(fb, 1));
  EXPECT_TRUE(props::CanEditRefPermit(fb, 1));
  EXPECT_FALSE(props::CanEditRefTrust(fb, 3));  // no trust flag
  EXPECT_FALSE(props::CanEditRefTrust(fb, 17));
  fb->PermitBits = 1;
  EXPECT_FALSE(props::CanEditRefTrust(fb, 1));
  EXPECT_TRUE(props::CanEditRefPermit(fb, 1));  // the permit itself stays editable
  AccessLevel = 3;
  EXPECT_FALSE(props::CanEditRefPermit(fb, 1));
  // The lock is cleared first so it is not what makes the last trust check false.
  fb->PermitBits = 0;
  ProgramKind = 3;
  EXPECT_FALSE(props::CanEditRefTrust(fb, 1));
}

// DesignerFlags uses one plain cell block; State(i) maps the 1-based field number i to
// FieldStates[i - 1], with no range check.
class DesignerFlags : public PropsProject {
protected:
  void SetUp() override {
    PropsProject::SetUp();
    fb = AddBlock(1, "B1");
  }
  TFieldState& State(int i) { return fb->FieldStates[size_t(i - 1)]; }
  TCellFB* fb = nullptr;
};

// Field 7 has only an automatic flag, so it is put back to 1 with a single notice. Field 8 has the
// designer's Override set, so its 0 is kept without a word. The second call queues no message, so
// any report it made would be unexpected.
TEST_F(DesignerFlags, AutomaticFlagsFollowTheirDefaultsSilently) {
  State(7).Archive = 0;  // set automatically, now off its default
  State(8).Archive = 0;
  State(8).Override = 1;  // the designer's choice stays
  ui.Expect(pel::MsgKind::Information, "Теперь у поля Byte типа <Уставка> установлен флаг архивации");
  props::CheckDesignerFlags(ui, fb);
  EXPECT_EQ(State(7).Archive, 1);
  EXPECT_EQ(State(8).Archive, 0);
  props::CheckDesignerFlags(ui, fb);  // nothing left to report
}

// Once the block is fed by the lower level, an archive flag that the designer set on field 16
// conflicts with the field's defaults. The answer No leaves the flag as it is. The answer Yes
// clears Archive and bit 0 of Override, and a notice confirms the change.
TEST_F(DesignerFlags, DesignerFlagsAgainstTheLowerLevelAreResetOnlyOnYes) {
  fb->Flags = fbOnlyNU;  // fed by the lower level
  // The states are rebuilt after Flags changes so the defaults match the new placement before the
  // designer bits are set over them.
  fb->InitAllFieldStates();
  State(16).Archive = 1;
  State(16).Override = 1;
  const std::string question =
      "У поля Kept типа <Сохраняемый статус> проектантом установлен флаг архивации, не согласующийся c "
      "местом "
      "выполнения ФБ и типом поля\r\n\r\nСбросить флаги, установленные проектантом?";
  // The third argument is the answer the fake ui gives to this question.
  ui.Expect(pel::MsgKind::Information, question, pel::mbNo);
  props::CheckDesignerFlags(ui, fb);
  EXPECT_EQ(State(16).Archive, 1);
  ui.Expect(pel::MsgKind::Information, question, pel::mbYes);
  ui.Expect(pel::MsgKind::Information, "Теперь у поля Kept типа <Сохраняемый статус> сброшен флаг архивации");
  props::CheckDesignerFlags(ui, fb);
  EXPECT_EQ(State(16).Archive, 0);
  EXPECT_EQ(State(16).Override & 1, 0);
}

// Override 3 sets bits 0 and 1, which marks both Archive and SendUp as the designer's. Both
// conflicts go into one question joined by \r\n, archive first, and Yes brings one combined notice
// and clears both flags.
TEST_F(DesignerFlags, BothFlagsOfOneFieldAreReportedInOrder) {
  fb->Flags = fbOnlyNU;
  fb->InitAllFieldStates();
  State(16).Archive = State(16).SendUp = 1;
  State(16).Override = 3;
  ui.Expect(
      pel::MsgKind::Information,
      "У поля Kept типа <Сохраняемый статус> проектантом установлен флаг архивации, не согласующийся c "
      "местом выполнения ФБ и типом поля\r\nУ поля Kept типа <Сохраняемый статус> проектантом установлен "
      "флаг передачи на ВУ, не согласующийся c местом выполнения ФБ и типом поля\r\n\r\nСбросить флаги, "
      "установленные проектантом?",
      pel::mbYes);
  ui.Expect(pel::MsgKind::Information,
            "Теперь у поля Kept типа <Сохраняемый статус> сброшен флаг архивации\r\nТеперь у поля Kept типа "
            "<Сохраняемый статус> сброшен флаг передачи на ВУ");
  props::CheckDesignerFlags(ui, fb);
  EXPECT_EQ(State(16).SendUp, 0);
}

// The list has one line per type, in the order of first appearance, so the repeated c1 adds
// nothing. Each key has the category in the upper 16 bits and the subtype in the lower 16. The
// same list is reused for the second call and ends up holding only that call's result.
TEST_F(RefRules, BlockTypesAmongBlocks) {
  auto* c1 = AddBlock(2, "C1");
  auto* c2 = AddBlock(3, "C2");
  auto* board = AddBoard(4, "DO1", ioDiscreteOut, 8);
  props::TypeList types;
  props::ListFBTypes({c1, fb, c2, board, c1}, types, 0);
  const props::TypeList expected = {
      {"ФБ типа 14.970  (CellFB)", (uint32_t(catMiddleLevel) << 16) | kCellSub},
      {"ФБ типа 14.971  (RefFB)", (uint32_t(catMiddleLevel) << 16) | kRefSub},
      {"ФБ типа 9.2  (DO)", (uint32_t(catIoBoard) << 16) | ioDiscreteOut},
  };
  EXPECT_EQ(types, expected);
  // Only types one of whose fields has an alarm kind.
  props::ListFBTypes({c1, fb, board}, types, akAlarms);
  EXPECT_EQ(types, (props::TypeList{expected[0], expected[2]}));
}

// With nullptr the whole project is listed depth-first: each device, then each of its aggregates
// followed by that aggregate's blocks. A device yields everything under it but not itself, and an
// aggregate yields its blocks. A plain block fails an assertion. Each call overwrites list.
TEST_F(RefRules, ObjectsOfTheProjectAControllerOrAnAggregate) {
  auto* b2 = AddBlock(3, "B3");
  TAgr* a2 = build.Agr(dev, 2, "A2", 4);
  auto* c1 = AddBlock(2, "C1", a2);
  TDevice* k2 = build.Device(2, "K2");
  std::vector<TFB*> list;
  props::CollectObjects(nullptr, list);
  EXPECT_EQ(list, (std::vector<TFB*>{dev, agr, fb, b2, a2, c1, k2}));
  props::CollectObjects(dev, list);
  EXPECT_EQ(list, (std::vector<TFB*>{agr, fb, b2, a2, c1}));
  props::CollectObjects(a2, list);
  EXPECT_EQ(list, (std::vector<TFB*>{c1}));
  EXPECT_THROW(props::CollectObjects(fb, list), vante::EAssertionFailed);
}

}  // namespace
}  // namespace propstest
