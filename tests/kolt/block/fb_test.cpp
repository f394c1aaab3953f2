/*
 * Checks function blocks in a project fixture. It covers header defaults and global ids, field
 * state derived from access kinds, writability and edit rules, value setting with change flags,
 * value texts, packed references, string reference counts in block memory, virtual fields lent by
 * an extender, and Assign. FBTest puts blocks B1 and B2 at positions 1 and 2 of aggregate A1 in
 * controller K1. These blocks and the controller dev are then driven by the globals ProgramKind
 * and AccessLevel and by their Flags. A test that relies on those globals sets them itself. A test
 * that deletes a block through TakeFB nulls its pointer so the fixture no longer uses it.
 */
#include "kolt/block/fb.h"

#include <gtest/gtest.h>

#include "kolt/base/qvbputil.h"
#include "kolt/block/fbstring.h"
#include "kolt/block/qvaccess.h"
#include "kolt/files/fbrecord.h"
#include "kolt/files/qvfile.h"
#include "kolt/testblocks.h"
#include "platform/blockmem.h"
#include "vante/codepage.h"
#include "vante/exceptions.h"

namespace kolt_test {
namespace {

using namespace kolt;

class FBTest : public ProjectFixture {
protected:
  void SetUp() override {
    ProjectFixture::SetUp();
    // Positions 1 and 2 are what PackRef(1, 1, …) and PackRef(1, 2, …) address later, so c is
    // reached as PackRef(1, 2, field).
    b = Add(1, "B1");
    c = Add(2, "B2");
  }
  TTestFB* b = nullptr;
  TTestFB* c = nullptr;
};

TEST_F(FBTest, NewBlockHeaderDefaults) {
  // The packed reference supplies the aggregate index 1 and block index 7 of the new header, and
  // the controller supplies DevIndex.
  auto* fb = static_cast<TTestFB*>(CreateFbByType(dev, PackRef(1, 7, 0), kTestBase, kTestSub, 0));
  EXPECT_EQ(fb->MenuMask, 0xFFFF);
  EXPECT_EQ(fb->SureMenuMask, 0);
  EXPECT_EQ(fb->MenuMaskTabl, 0);
  EXPECT_EQ(fb->Flags, 0);
  EXPECT_EQ(fb->GlobalId, 0);
  EXPECT_EQ(fb->AgrIndex, 1);
  EXPECT_EQ(fb->FBIndex, 7);
  EXPECT_EQ(fb->DevIndex, 1);  // from the controller it is created for
  // The type has three reference slots, which is why Ref(4) throws in a later test.
  EXPECT_EQ(fb->Refs.size(), 3u);
  // Field 0 and fields past NFields give null, but from 256 up the index is refused with
  // ERangeError.
  EXPECT_EQ(fb->FieldByIndex(0), nullptr);
  EXPECT_EQ(fb->FieldByIndex(fb->NFields + 1), nullptr);
  EXPECT_THROW(fb->FieldByIndex(256), vante::ERangeError);
  EXPECT_EQ(fb->FieldArchiveFlag(fb->NFields + 1), 0);
  EXPECT_EQ(fb->FieldSendUpFlag(fb->NFields + 1), 0);
  const uint16_t before = prj.HighestGlobalId;
  // InitFields takes the next id after the project's highest and advances that counter, so two
  // fresh blocks never share an id.
  fb->InitFields();
  EXPECT_EQ(fb->GlobalId, before + 1);
  EXPECT_EQ(prj.HighestGlobalId, before + 1);
  EXPECT_EQ(fb->OwnFieldCount, fb->NFields);
  delete fb;
}

TEST_F(FBTest, GlobalIdAssignment) {
  auto* fb = static_cast<TTestFB*>(CreateFbByType(dev, PackRef(1, 7, 0), kTestBase, kTestSub, 0));
  fb->GlobalId = 500;  // arrives from a file above the project's highest
  // An id that is already set is kept, and the project's highest is raised to it when it is
  // larger.
  fb->AssignGlobalId();
  EXPECT_EQ(prj.HighestGlobalId, 500);
  auto* g = static_cast<TTestFB*>(CreateFbByType(dev, PackRef(1, 8, 0), kTestBase, kTestSub, 0));
  prj.HighestGlobalId = 0xFFFF;
  // At 0xFFFF no further id fits in 16 bits, so assignment raises EIntOverflow instead of wrapping
  // to 0.
  EXPECT_THROW(g->AssignGlobalId(), vante::EIntOverflow);
  // Reset so that the project's highest again matches the largest id that exists.
  prj.HighestGlobalId = 500;
  delete g;
  delete fb;
}

TEST_F(FBTest, MakeFieldStateFromAccessKind) {
  struct Case {
    int kind;
    uint16_t flags;
    uint8_t archive, sendUp, level;
  } cases[] = {
      {10, 0, 1, 1, 0},         // Уставка: both defaults, operator
      {5, 0, 1, 1, 1},          // Наладка: tuner
      {1, 0, 0, 0, 4},          // Редактор: designer only
      {14, 0, 0, 1, 4},         // Статус on the middle level
      {14, fbOnlyNU, 0, 0, 4},  // comes up from the lower level: not carried
      {14, fbOnlyNU | fbComplex, 0, 1, 4},
      {14, fbOnlyNU | fbOnlySU, 0, 1, 4},
      {17, fbOnlyNU, 0, 0, 4},  // Аларм over the alarm channel
      {17, 0, 1, 1, 4},
      {0, 0, 0, 0, 4},
  };
  // Flags matter only for kinds 14 and 17 here. With fbOnlyNU, status loses SendUp unless
  // fbComplex or fbOnlySU is also set, and kind 17 loses both Archive and SendUp.
  for (const Case& k : cases) {
    b->Flags = k.flags;
    const TFieldState s = b->MakeFieldState(k.kind);
    EXPECT_EQ(s.Archive, k.archive) << "kind " << k.kind << " flags " << k.flags;
    EXPECT_EQ(s.SendUp, k.sendUp) << "kind " << k.kind << " flags " << k.flags;
    EXPECT_EQ(s.UserLevel, k.level) << "kind " << k.kind;
    // A freshly made state never carries a user override or an archive handle.
    EXPECT_EQ(s.Override, 0);
    EXPECT_EQ(s.ArchiveHandle, 0u);
  }
}

TEST_F(FBTest, SetFieldAccessKindKeepsUserOverrides) {
  // SetFieldAccessKind changes the descriptor that all blocks of the type share, so it is saved
  // here and restored at the end.
  TFieldInfoFull saved = *b->FieldInfoByIndex(3);
  // Field 3 maps to FieldStates[2], because field numbers start at 1 and the states are indexed
  // from 0.
  b->FieldStates[2].Override = 1;  // the archive flag was set by the user
  b->FieldStates[2].Archive = 0;
  b->SetFieldAccessKind(3, 10);
  EXPECT_EQ(b->FieldStates[2].Archive, 0);
  // Only the overridden Archive survives; SendUp and UserLevel follow kind 10's defaults.
  EXPECT_EQ(b->FieldStates[2].SendUp, 1);
  EXPECT_EQ(b->FieldStates[2].UserLevel, 0);
  *b->FieldInfoByIndex(3) = saved;  // descriptors are shared by the type
}

struct WritableCase {
  const char* what;
  uint8_t pk;
  uint16_t devFlags, fbFlags;
  uint16_t baseType, subType;
  uint8_t notLink;
  int field;  // 0: no descriptor
  bool expect;
  // When set, the field's SendUp is cleared after the states are rebuilt, which tests the sent-up
  // branches of FieldWritable.
  bool clearSendUp = false;
};

TEST_F(FBTest, FieldWritableDecisionTable) {
  // Rows that differ in one column show which input decides. For example, "kind 4, sent up" and
  // "kind 4, not sent up" differ only in clearSendUp and give true and false.
  const WritableCase cases[] = {
      {"controller on SU", 1, fbOnlySU, fbOnlyNU, kTestBase, kTestSub, 1, 4, true},
      {"block only on SU", 1, 0, fbOnlySU, kTestBase, kTestSub, 1, 4, true},
      {"kind 4, sent up", 4, 0, fbOnlyNU, kTestBase, kTestSub, 1, 2, true},
      {"kind 4, designer-only kind", 4, 0, fbOnlyNU, kTestBase, kTestSub, 1, 5, true},
      {"kind 4, not sent up", 4, 0, fbOnlyNU, kTestBase, kTestSub, 1, 2, false, true},
      {"on NU, read on SU (bit 15)", 1, 0, fbOnlyNU, kTestBase, kTestSub, 1, 2, true},
      {"on NU, computed", 1, 0, fbOnlyNU, kTestBase, kTestSub, 0, 4, false},
      {"complex, status, link up", 1, 0, fbOnlyNU | fbComplex, kTestBase, kTestSub, 0, 6, true},
      {"complex, status, no link", 1, 0, fbOnlyNU | fbComplex, kTestBase, kTestSub, 1, 6, false},
      {"complex, computed", 1, 0, fbOnlyNU | fbComplex, kTestBase, kTestSub, 0, 4, false},
      {"not on NU", 1, 0, 0, kTestBase, kTestSub, 1, 4, true},
      {"server mode 3, not sent up", 3, 0, 0, kTestBase, kTestSub, 1, 2, false, true},
      {"server mode 3, designer-only kind", 3, 0, 0, kTestBase, kTestSub, 1, 4, true, true},
      {"server mode 3, sent up", 3, 0, 0, kTestBase, kTestSub, 1, 2, true},
      {"board 1 channel, link up", 1, 0, fbOnlyNU | fbComplex, 9, 1, 0, 0, true},
      {"board 1 channel, no link", 1, 0, fbOnlyNU | fbComplex, 9, 1, 1, 0, false},
      {"board 2 channel, on SU", 1, 0, fbComplex, 9, 2, 1, 0, true},
      {"board 2 channel, on NU", 1, 0, fbOnlyNU | fbComplex, 9, 2, 0, 0, false},
      {"board 3 channel", 1, 0, fbComplex, 9, 3, 0, 0, false},
      {"board 4 counts as NU, computed", 1, 0, fbComplex, 9, 4, 0, 4, false},
      {"board 4 counts as NU, status", 1, 0, fbComplex, 9, 4, 0, 6, true},
  };
  for (const WritableCase& k : cases) {
    ProgramKind = k.pk;
    // fbComplex is always set on the controller, so the rows vary only the extra placement bits.
    dev->Flags = uint16_t(fbComplex | k.devFlags);
    dev->NotLink = k.notLink;
    b->Flags = k.fbFlags;
    b->BaseType = k.baseType;
    b->SubType = k.subType;
    // States are rebuilt because MakeFieldState depends on the flags just set; stale states would
    // give wrong SendUp values.
    b->InitAllFieldStates();
    if (k.clearSendUp && k.field) b->FieldStates[size_t(k.field - 1)].SendUp = 0;
    // Rows with field 0 pass no descriptor, so the board-channel rows decide by base type, subtype
    // and link alone.
    const TFieldInfoFull* d = k.field ? b->FieldInfoByIndex(k.field) : nullptr;
    EXPECT_EQ(b->FieldWritable(d), k.expect) << k.what;
  }
  // The type is restored because the rows with base type 9 changed it for this block.
  b->BaseType = kTestBase;
  b->SubType = kTestSub;
}

TEST_F(FBTest, CanEditAndCanSetField) {
  ProgramKind = 1;
  AccessLevel = 0;
  // Fields 2 and 3 differ only in the level they need: 0 for the first and 1 for the second.
  EXPECT_TRUE(b->CanEditField(2));   // Уставка: operator level, saved and editable
  EXPECT_FALSE(b->CanEditField(3));  // Наладка needs the tuner
  AccessLevel = 1;
  EXPECT_TRUE(b->CanEditField(3));
  EXPECT_FALSE(b->CanEditField(4));  // computed: neither saved nor editable
  AccessLevel = 4;
  // Even at level 4 a block reference is not editable.
  EXPECT_FALSE(b->CanEditField(9));  // block reference
  // A status that comes up from the lower level cannot be set by a running program.
  b->Flags = fbOnlyNU | fbComplex;
  dev->NotLink = 0;
  EXPECT_TRUE(b->FieldWritable(b->FieldInfoByIndex(6)));
  // FieldWritable and CanSetField can disagree. This status is writable over the link, yet a
  // running program cannot set it.
  EXPECT_FALSE(b->CanSetField(6));
  ProgramKind = 3;
  // With ProgramKind 3, CanSetField refuses even the setpoint that mode 1 allowed.
  EXPECT_FALSE(b->CanSetField(2));
}

TEST_F(FBTest, ControllerConstantsCannotBeChanged) {
  ProgramKind = 1;
  AccessLevel = 4;
  dev->Flags |= fbOnlySU;
  for (int i : {2, 3}) {
    // Fields 2 and 3 of a controller on SU are constants, refused both for editing and for
    // setting.
    EXPECT_FALSE(dev->CanEditField(i)) << i;
    EXPECT_FALSE(dev->CanSetField(i)) << i;
  }
  const uint8_t zero = 0;
  // The refused write raises EZul and leaves the stored values 1 and 0 untouched.
  EXPECT_THROW(dev->SetFieldValue(2, &zero), vante::EZul);
  EXPECT_EQ(*static_cast<uint8_t*>(dev->FieldByIndex(2)), 1);
  EXPECT_EQ(*static_cast<uint8_t*>(dev->FieldByIndex(3)), 0);
  EXPECT_TRUE(dev->CanEditField(4));  // Real48 is an ordinary field
}

// A type-8 cell or a string handle damaged by calculator code or a file: the kernel's readers refuse it
// with a clear error instead of reading or freeing what is no block and no string.
TEST_F(FBTest, DamagedBlockCellsAndStringHandlesAreRefused) {
  // This is the guest address of the start of block memory; base + 64 lies inside it but is not
  // the start of any block.
  const uint32_t base = uint32_t(platform::BlockMemoryBase());
  const uint32_t text = StrNew(vante::Utf8ToCp1251("текст"));
  struct Case {
    const char* what;
    uint32_t value;
  } blocks[] = {{"below block memory", 0x1000},
                {"inside block memory, no block", base + 64},
                {"a string body", text},
                {"a block one byte off", platform::ToGuest(c) + 1}};
  // Each bad value must be refused by all three readers: formatting, copying into another block,
  // and writing to a stream.
  for (const Case& k : blocks) {
    SCOPED_TRACE(k.what);
    b->BlockVal = k.value;
    try {
      b->FormatFieldValue(9);
      ADD_FAILURE() << "formatted";
    } catch (const vante::EZul& e) {
      // rfind with position 0 tests only for the prefix, so the message may carry more detail
      // after it.
      EXPECT_EQ(std::string(e.what()).rfind("Неверный адрес ФБ", 0), 0u) << e.what();
    }
    EXPECT_THROW(c->SetFieldValue(9, &b->BlockVal), vante::EZul);
    TQVMemStream s;
    EXPECT_THROW(WriteTypedValue(s, dtBlock, &b->BlockVal, 0), vante::EZul);
  }
  b->BlockVal = platform::ToGuest(c);  // a live block still works
  EXPECT_EQ(b->FormatFieldValue(9), "K1.A1.B2");
  c->SetFieldValue(9, &b->BlockVal);
  EXPECT_EQ(c->BlockVal, platform::ToGuest(c));
  // Both cells are cleared so no block keeps a reference when the fixture tears down.
  b->BlockVal = c->BlockVal = 0;

  // None of these is a string body: an address below block memory, one inside it with no block,
  // and a block's own address.
  const uint32_t strings[] = {0x1000, base + 64, platform::ToGuest(c)};
  for (uint32_t h : strings) {
    SCOPED_TRACE(h);
    b->StrVal = h;
    EXPECT_THROW(StrView(h), vante::EZul);
    EXPECT_THROW(b->FormatFieldValue(8), vante::EZul);
    StrRelease(h);  // left alone: nothing is freed, nothing raised
    b->StrVal = 0;
  }
  // The valid string is still intact after all the refusals and is released once here.
  EXPECT_EQ(vante::Cp1251ToUtf8(StrView(text)), "текст");
  StrRelease(text);
}

TEST_F(FBTest, CommandOnMiddleLevelControllerIsUnpacked) {
  ProgramKind = 1;
  // The controller is on SU and the block on NU, so the command is unpacked locally instead of
  // forwarded.
  dev->Flags |= fbOnlySU;
  b->Flags = fbOnlyNU;
  const int32_t cmd = 2;
  b->SetFieldValue(1, &cmd);
  EXPECT_EQ(b->Command, 2);
  EXPECT_EQ(b->unpacked, 1);
  EXPECT_EQ(b->forwarded, 0);
  // AllOnSU was true while unpacking and is back to its earlier value afterwards. Unpacking does
  // not set the commands-changed flag.
  EXPECT_TRUE(b->allOnSUSeen);
  EXPECT_FALSE(AllOnSU());  // restored
  EXPECT_EQ(b->Flags & fbCommandsChanged, 0);
}

TEST_F(FBTest, CommandOnLowerLevelIsForwardedAndFlagged) {
  ProgramKind = 1;
  b->Flags = fbOnlyNU;
  const int32_t cmd = 1;
  // Without fbOnlySU on the controller, the command is forwarded and flagged on the command
  // channel.
  b->SetFieldValue(1, &cmd);
  EXPECT_EQ(b->forwarded, 1);
  EXPECT_EQ(b->unpacked, 0);
  EXPECT_FALSE(b->allOnSUSeen);
  EXPECT_NE(b->Flags & fbCommandsChanged, 0);  // directive-command channel
  EXPECT_EQ(b->Flags & fbDirValuesChanged, 0);
  // Field 11 is forwarded on the other channel, so fbDirValuesChanged is set and the count of
  // forwarded values reaches 2.
  b->SetFieldValue(11, &cmd);  // directive value
  EXPECT_EQ(b->forwarded, 2);
  EXPECT_NE(b->Flags & fbDirValuesChanged, 0);
  // Exchange mode 4 executes nothing locally.
  ProgramKind = 4;
  b->SetFieldValue(1, &cmd);
  // The count stays at 2, so mode 4 forwarded nothing.
  EXPECT_EQ(b->forwarded, 2);
}

TEST_F(FBTest, AllOnSURestoredWhenCommandRaises) {
  ProgramKind = 1;
  // AllOnSU starts false so the check after the throw shows it returned to its prior value.
  SetAllOnSU(false);
  dev->Flags |= fbOnlySU;
  b->throwOnUnpack = true;
  const int32_t cmd = 1;
  EXPECT_THROW(b->SetFieldValue(1, &cmd), std::runtime_error);
  EXPECT_TRUE(b->allOnSUSeen);
  // The prior value is restored even though the unpack raised an exception.
  EXPECT_FALSE(AllOnSU());
}

TEST_F(FBTest, SetFieldValueMarksChanges) {
  ProgramKind = 1;
  const uint8_t one = 1;
  b->SetFieldValue(2, &one);  // Уставка: setpoint channel, both project files
  EXPECT_EQ(b->BoolVal, 1);
  EXPECT_NE(b->Flags & fbSetpointsChanged, 0);
  // A setpoint marks the block's setpoint channel and both project files as changed.
  EXPECT_EQ(dev->SuPrjChanged, 1);
  EXPECT_EQ(dev->LowPrjChanged, 1);
  // A block field takes the block of the current project with the same GlobalId.
  const uint32_t target = platform::ToGuest(c);
  b->SetFieldValue(9, &target);
  EXPECT_EQ(b->BlockVal, target);
  EXPECT_EQ(b->FormatFieldValue(9), "K1.A1.B2");
  const uint32_t none = 0;
  // A null block reference is accepted and formats as "<Nil>".
  b->SetFieldValue(9, &none);
  EXPECT_EQ(b->FormatFieldValue(9), "<Nil>");
}

TEST_F(FBTest, CommandAndAlarmTexts) {
  b->Command = 2;
  // FormatFieldValue gives the display text, while GetFieldCommandText gives the command's
  // identifier.
  EXPECT_EQ(b->FormatFieldValue(1), "Стоп");
  EXPECT_EQ(b->GetFieldCommandText(1, &b->Command), "Stop");
  b->Command = 0;
  EXPECT_EQ(b->FormatFieldValue(1), "<Нет команды>");
  EXPECT_EQ(b->GetFieldCommandText(1, &b->Command), "NoCmd");
  b->Command = 3;
  // Command 3 has no text, so the result is empty rather than an error.
  EXPECT_EQ(b->GetFieldValueText(1, &b->Command), "");
  b->Alarm = 1;
  EXPECT_EQ(b->GetFieldValueText(10, &b->Alarm), "Выход за нижнюю предупредительную границу");
  b->Alarm = 0;
  EXPECT_EQ(b->GetFieldValueText(10, &b->Alarm), "ОТСУТСТВУЕТ выход за нижнюю предупредительную границу");
  b->Alarm = 2;
  // The alarm field has texts for 1 and 0 only; 2 gives an empty text.
  EXPECT_EQ(b->GetFieldValueText(10, &b->Alarm), "");
  // The hook may replace a text.
  BlockHooks().OnFieldValueText = [](TFB*, int i, const void*, std::string& t) {
    if (i == 10) t = "подменён";
  };
  // The hook runs after the built-in text and replaces it for field 10.
  EXPECT_EQ(b->FormatFieldValue(10), "подменён");
  BlockHooks().OnFieldValueText = nullptr;
}

TEST_F(FBTest, FormatByDataType) {
  b->BoolVal = 1;
  b->ByteVal = 200;
  b->WordVal = 65535;
  b->SmallVal = -5;
  b->IntVal = -100000;
  b->RealVal = 0.1f;
  // The string is stored in code page 1251, and formatting turns it back into UTF-8.
  StrSet(b->StrVal, vante::Utf8ToCp1251("Насос"));
  EXPECT_EQ(b->FormatFieldValue(2), "True");
  EXPECT_EQ(b->FormatFieldValue(3), "200");
  EXPECT_EQ(b->FormatFieldValue(4), "65535");
  EXPECT_EQ(b->FormatFieldValue(5), "-5");
  EXPECT_EQ(b->FormatFieldValue(6), "-100000");
  // 0.1f prints as "0.1", not with the float's full binary expansion.
  EXPECT_EQ(b->FormatFieldValue(7), "0.1");
  EXPECT_EQ(b->FormatFieldValue(8), "Насос");
  EXPECT_EQ(b->FormatFieldValue(12), "<Nil>");
}

TEST_F(FBTest, StatusFromAlarmFields) {
  b->Alarm = 1;
  // A set alarm maps to status 5, and a zero alarm to 1.
  EXPECT_EQ(b->GetFieldStatus(10), 5);
  b->Alarm = 0;
  EXPECT_EQ(b->GetFieldStatus(10), 1);                       // zero: normal without asking FieldStatus
  EXPECT_THROW(b->FieldStatus(2), vante::EAssertionFailed);  // not an alarm field
  BlockHooks().OnFieldStatus = [](TFB*, int, const void*, uint8_t& code) { code = 6; };
  // Alarm is still 0 here, yet the hook's code 6 wins, so the hook is consulted after the zero
  // shortcut.
  EXPECT_EQ(b->GetFieldStatus(10), 6);
  BlockHooks().OnFieldStatus = nullptr;
}

TEST_F(FBTest, EmptyStringIsHandleZero) {
  const uint32_t empty = StrNew("");
  // The empty string has no body and is handle 0, so setting it stores 0.
  EXPECT_EQ(empty, 0u);
  b->SetFieldValue(8, &empty);
  EXPECT_EQ(b->StrVal, 0u);
  EXPECT_TRUE(b->FieldIsZero(8));
  FbString s("x");
  const uint32_t h = s.Handle();
  b->SetFieldValue(8, &h);
  EXPECT_FALSE(b->FieldIsZero(8));
  b->SetFieldValue(8, nullptr);  // an absent value clears the string
  EXPECT_TRUE(b->FieldIsZero(8));
  b->BoolVal = 2;
  // Only 1 counts as true, so 2 counts as zero.
  EXPECT_TRUE(b->FieldIsZero(2));  // a Boolean is zero unless it holds 1
  b->RealVal = -0.0f;
  // Negative zero compares equal to 0.0f and counts as zero.
  EXPECT_TRUE(b->FieldIsZero(7));
  EXPECT_TRUE(b->FieldIsZero(9));  // block references count as zero
}

TEST_F(FBTest, BlocksValuesAndBodiesLiveInBlockMemory) {
  EXPECT_TRUE(platform::InBlockMemory(b, sizeof(TTestFB)));
  EXPECT_TRUE(platform::InBlockMemory(dev, sizeof(TDevice)));
  for (int i = 1; i <= b->NFields; ++i) {
    void* p = b->FieldByIndex(i);
    EXPECT_TRUE(platform::InBlockMemory(p)) << i;
    // Every field address is below 4 GiB, so each fits in a 32-bit guest handle.
    EXPECT_LT(reinterpret_cast<uintptr_t>(p), uintptr_t(1) << 32);
  }
  for (int i = 1; i <= dev->NFields; ++i)
    EXPECT_TRUE(platform::InBlockMemory(dev->FieldByIndex(i))) << "K" << i;
  StrSet(b->StrVal, "abc");
  // The handle converts back to a host pointer with at least 4 bytes inside block memory.
  EXPECT_TRUE(platform::InBlockMemory(platform::FromGuest(b->StrVal), 4));
  EXPECT_TRUE(platform::InBlockMemory(ConstTrueCell()));
  EXPECT_TRUE(platform::InBlockMemory(ConstZeroDword(), 4));
  EXPECT_EQ(*ConstTrueCell(), 1);
  EXPECT_EQ(*ConstFalseCell(), 0);
  EXPECT_EQ(*ConstZeroDword(), 0u);
}

TEST_F(FBTest, SharedBodiesAreReleasedOnce) {
  (void)ConstTrueCell();  // the shared cells are allocated once, on first use
  // The baseline is taken after the shared cells exist, so their one-time allocation is not
  // counted as a leak.
  const size_t base = platform::BlockAllocatedBytes();
  uint32_t h;
  {
    FbString s(vante::Utf8ToCp1251("Общий текст"));
    h = s.Handle();
    b->SetFieldValue(8, &h);
    c->SetFieldValue(8, &h);
    // Three holders: s, B1 and B2.
    EXPECT_EQ(StrRefCount(h), 3);
  }
  // The temporary s is gone, leaving B1 and B2.
  EXPECT_EQ(StrRefCount(h), 2);
  StrClear(c->StrVal);
  EXPECT_EQ(StrRefCount(h), 1);
  StrClear(b->StrVal);
  // The last release frees the body, so block memory returns exactly to the baseline.
  EXPECT_EQ(platform::BlockAllocatedBytes(), base);
}

TEST_F(FBTest, DestroyedBlockReleasesItsString) {
  FbString s("abc");
  const uint32_t h = s.Handle();
  b->SetFieldValue(8, &h);
  EXPECT_EQ(StrRefCount(h), 2);
  // TakeFB removes B1 from the aggregate; deleting it drops its string reference from 2 to 1.
  delete agr->TakeFB(1);
  b = nullptr;
  EXPECT_EQ(StrRefCount(h), 1);
}

TEST_F(FBTest, TrustModesChooseTheValue) {
  b->Ref(1) = PackRef(1, 2, 2);  // B2.BoolVal
  // Resolving the references with the controller turns field 2 of B2 into a pointer to its
  // BoolVal.
  b->InitRefsPtr(dev);
  EXPECT_EQ(b->In1, &c->BoolVal);
  b->Flags = 0;
  // Mode 1 leaves no input, mode 2 points at the shared zero dword, and mode 3 at the shared true
  // cell. Mode 0 resolves the reference again.
  b->SetRefMode(1, 1);
  EXPECT_EQ(b->In1, nullptr);
  // fbTrustChanged is set only when the mode actually changes, as the repeated mode 3 below shows.
  EXPECT_NE(b->Flags & fbTrustChanged, 0);
  b->SetRefMode(1, 2);
  EXPECT_EQ(b->In1, ConstZeroDword());
  b->SetRefMode(1, 3);
  EXPECT_EQ(b->In1, ConstTrueCell());
  EXPECT_EQ(b->GetRefMode(1), 3);
  b->Flags = 0;
  b->SetRefMode(1, 3);  // unchanged: no flag
  EXPECT_EQ(b->Flags & fbTrustChanged, 0);
  b->SetRefMode(1, 0);
  EXPECT_EQ(b->In1, &c->BoolVal);
  // A slot past the reference count reads as mode 0, while Ref(4) raises ERangeError.
  EXPECT_EQ(b->GetRefMode(17), 0);
  EXPECT_THROW(b->Ref(4), vante::ERangeError);
}

TEST_F(FBTest, PackedReferenceForms) {
  // The device is created with no parent controller and then added to the project as K2, so
  // global-id references can cross controllers.
  TDevice* dev2 = static_cast<TDevice*>(CreateFbByType(nullptr, PackRef(0, 2, 0), 7, 0, 0));
  dev2->Name = "K2";
  prj.AddDevice(dev2);
  // 253: by GlobalId, in any controller.
  EXPECT_EQ(dev->ResolveRef(PackRef(kRefByGlobalId, c->GlobalId, 3)), &c->ByteVal);
  EXPECT_EQ(dev2->ResolveRef(PackRef(kRefByGlobalId, c->GlobalId, 3)), &c->ByteVal);
  EXPECT_EQ(dev->GetFBByRef(PackRef(kRefByGlobalId, dev2->GlobalId, 0)), dev2);
  // 255: the controller itself.
  EXPECT_EQ(dev->ResolveRef(PackRef(kRefDevice, 0, 11)), &dev->NotLink);
  EXPECT_EQ(dev->GetFBByRef(PackRef(kRefDevice, 0, 0)), dev);
  // 254 exists only in files; nothing resolves it here.
  EXPECT_EQ(dev->ResolveRef(PackRef(kRefOwnAgr, 2, 3)), nullptr);
  // Aggregates: position 0 the aggregate, beyond the count nothing.
  EXPECT_EQ(dev->GetFBByRef(PackRef(1, 0, 0)), agr);
  EXPECT_EQ(dev->GetFBByRef(PackRef(1, 9, 0)), nullptr);
  // Field byte 0 gives the block itself, not one of its fields.
  EXPECT_EQ(dev->ResolveRef(PackRef(1, 2, 0)), c);  // field byte 0: the block
  EXPECT_EQ(dev->RefToText(PackRef(1, 2, 3)), "A1.B2.ByteVal");
  // Unresolved references format with their three numbers.
  EXPECT_EQ(dev->RefToText(PackRef(1, 9, 3)), "<Error: 1.9.3>");
  EXPECT_EQ(dev->RefToText(0), "<Nil>");
  // From the other controller, the text includes the controller name.
  EXPECT_EQ(dev2->RefToText(PackRef(kRefByGlobalId, c->GlobalId, 0)), "K1.A1.B2");
  b->Ref(2) = PackRef(1, 2, 7);
  // Field 7 is the float, so it is neither byte nor word; field 3 holds a byte and is.
  EXPECT_FALSE(b->RefIsByteOrWord(2, dev));
  b->Ref(2) = PackRef(1, 2, 3);
  EXPECT_TRUE(b->RefIsByteOrWord(2, dev));
}

// Test-only extender bookkeeping: element key = first own field; RemoveFieldsOf drops the groups.
class VirtualFieldTest : public FBTest {
protected:
  void SetUp() override {
    FBTest::SetUp();
    // The extender is added at position 3, so TakeFB(3) removes it later.
    ext = Add<TTestExt>(3, "E", kExtBase, kExtSub);
    // The element key is used directly as the extender's field number, so key 2 means field 2.
    BlockHooks().ElementFirstField = [](TFB*, uint32_t key) { return int(key); };
    // Counts calls, then pops trailing virtual fields owned by e and shrinks NFields, so it relies
    // on lent fields sitting at the end of the list.
    BlockHooks().RemoveFieldsOf = [this](TFB* e, TFB* fb) {
      ++removed;
      while (!fb->VirtFields.empty() && fb->VirtFields.back().Owner == e->GlobalId) {
        fb->VirtFields.pop_back();
        --fb->NFields;
      }
    };
    // Lend Ext2 (element key 2) to B1 as its field 12.
    b->VirtFields.push_back({{"Ext2_B1", "Второе B1", 12, 12, 5}, ext->GlobalId, 2, &ext->Vals[1]});
    // The virtual field is number 12, so NFields must include it for FieldByIndex(12) to reach it.
    b->NFields = 12;
    prj.LentVirtualFields = 1;
  }
  void TearDown() override {
    // Before the project goes: these hooks act on this fixture's blocks, not on real extenders.
    BlockHooks().ElementFirstField = nullptr;
    BlockHooks().RemoveFieldsOf = nullptr;
    FBTest::TearDown();
  }
  TTestExt* ext = nullptr;
  int removed = 0;
};

TEST_F(VirtualFieldTest, VirtualFieldReadsTheExtender) {
  ext->Vals[1] = 42;
  // The field's address is the extender's own cell, so writes through B1 reach the extender.
  EXPECT_EQ(b->FieldByIndex(12), &ext->Vals[1]);
  EXPECT_EQ(b->FieldInfoByIndex(12)->Name, "Ext2_B1");
  // Lookup by name ignores case.
  EXPECT_EQ(b->FieldByName("ext2_b1"), 12);
  TFB* owner;
  int of;
  ASSERT_TRUE(b->VirtualFieldOwner(12, owner, of));
  EXPECT_EQ(owner, ext);
  EXPECT_EQ(of, 2);
  EXPECT_EQ(b->FormatFieldValue(12), "ext2=42");  // the owner's text of its own field
}

// The extender still exists, so deleting B1 calls RemoveFieldsOf exactly once.
TEST_F(VirtualFieldTest, DestroyingBlockDetachesFromLivingExtender) {
  delete agr->TakeFB(1);
  b = nullptr;
  EXPECT_EQ(removed, 1);
}

TEST_F(VirtualFieldTest, DestroyingBlockWhoseExtenderIsGone) {
  delete agr->TakeFB(3);
  ext = nullptr;
  // The extender is already gone when B1 is deleted, so neither the removal hook nor an error
  // display may run.
  prj.FreeIndexes();
  BlockHooks().OnFieldStatus = nullptr;
  int shown = 0;
  kolt::Hooks().OnShowError = [&](const std::string&) { ++shown; };
  delete agr->TakeFB(1);
  b = nullptr;
  kolt::Hooks().OnShowError = nullptr;
  EXPECT_EQ(removed, 0);
  EXPECT_EQ(shown, 0);
}

}  // namespace
}  // namespace kolt_test

namespace kolt_test {
namespace {

TEST_F(FBTest, AssignCopiesTheBlock) {
  c->Name = "Источник";
  c->Comment = "Комментарий";
  c->Category = 2;
  // fbSQLAllowed is set on the source, but the copy below shows only fbOnlySU.
  c->Flags = fbOnlySU | fbSQLAllowed;
  // This value is not carried by any project file, so Assign leaves the copy's value at 0.
  c->IntVal = 77;  // a status: no project file carries it
  c->ByteVal = 9;
  c->RealVal = 2.5f;
  StrSet(c->StrVal, vante::Utf8ToCp1251("Строка"));
  c->FieldStates[1].Archive = 0;
  c->FieldStates[1].Override = 1;
  c->Ref(2) = PackRef(1, 1, 7);
  // A working copy built at B2's position; Assign takes B2's identity but the copy is not B2.
  auto* copy = static_cast<TTestFB*>(CreateFbByType(dev, PackRef(1, 2, 0), kTestBase, kTestSub, 0));
  copy->Assign(c);
  EXPECT_EQ(copy->GlobalId, c->GlobalId);
  EXPECT_EQ(copy->Name, "Источник");
  EXPECT_EQ(copy->Comment, "Комментарий");
  EXPECT_EQ(copy->Category, 2);
  EXPECT_EQ(copy->Flags, fbOnlySU);  // placement from the source, the type's own bits kept
  EXPECT_EQ(copy->IntVal, 0);
  EXPECT_EQ(copy->ByteVal, 9);
  EXPECT_EQ(copy->RealVal, 2.5f);
  EXPECT_EQ(copy->FormatFieldValue(8), "Строка");
  // Field states, including the user override, are copied with the values.
  EXPECT_EQ(copy->FieldStates[1].Archive, 0);
  EXPECT_EQ(copy->FieldStates[1].Override, 1);
  EXPECT_EQ(copy->Ref(2), c->Ref(2));
  // Assigning a block to itself is refused with EAssertionFailed.
  EXPECT_THROW(copy->Assign(copy), vante::EAssertionFailed);
  copy->GlobalId = 0;  // a working copy: it must not take the source's identity out of the index
  delete copy;
}

}  // namespace
}  // namespace kolt_test
