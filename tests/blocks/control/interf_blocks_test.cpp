// The operator-interface members: a button's press shown for one scan with its receipt bit, refused
// entries while the primitive is hidden, the real and integer inputs' limits, the menus over items and
// over a table aggregate, the data input's typed value, and the common menu's choice and items.
#include <gtest/gtest.h>

#include <string>

#include "blocks/control/common_menu.h"
#include "blocks/control/data_input.h"
#include "blocks/control/interf_blocks.h"
#include "blocks/control/table_agr.h"
#include "blocks/control/table_rows.h"
#include "blocks/harness.h"
#include "kolt/block/fbstring.h"
#include "vante/codepage.h"
#include "vante/exceptions.h"

namespace blocks_test {
namespace {

using namespace blocks;
using kolt::catOperatorUi;

// Reads a string handle back as its raw bytes, with no codepage conversion, so it only suits text
// that is plain ASCII or that the test compares byte for byte.
std::string Text(uint32_t handle) { return std::string(kolt::StrView(handle)); }

// Reference 2 takes its hiding condition from bank Boolean 1, and reference 1 its receipt word
// from analogue integer 1. SelfBit 2 is the bit the block sets in that receipt, and field 2
// (Edited) is recorded scan by scan.
class ButtonRig : public ::testing::Test {
protected:
  void SetUp() override {
    b = h.Add<TFBBtn>(kBtnSub, "Btn", catOperatorUi);
    // Of the two placement flags, only the lower-level one may be set; the interface base refuses
    // a block that has both or neither.
    ASSERT_EQ(b->Flags & (kolt::fbOnlySU | kolt::fbOnlyNU), kolt::fbOnlyNU) << "made for the lower level";
    b->SelfBit = 2;
    h.Wire(b, 2, TBankFB::Bool(1));
    h.WireAnalog(b, 1, TAnalogBankFB::Int(1));
    h.rec.WatchField("Edited", b, 2);
  }
  // Goes through SetFieldValue as an operator's write does, so the block's own checks decide
  // whether field 1 is taken.
  void Press(int32_t c) { b->SetFieldValue(1, &c); }

  SwitchScope sw{2, false, false, 0};  // a running server
  ControlHarness h;
  TFBBtn* b = nullptr;
};

TEST_F(ButtonRig, APressShowsOnceAndOnlyAPressCounts) {
  h.Start();
  h.Scan();
  Press(1);
  // The press is unpacked as it is written, so Command and EdVal read 0 straight away; the event
  // appears only with the next scans.
  EXPECT_EQ(b->Command, 0);
  EXPECT_EQ(b->EdVal, 0);
  h.Scan(2);
  // Edited rises on tick 2 and drops on tick 3: the press is shown for exactly one scan. The
  // receipt then holds SelfBit, 2.
  EXPECT_EQ(h.rec.When("Edited", 1), 2);
  EXPECT_EQ(h.rec.When("Edited", 0, 2), 3);
  EXPECT_EQ(h.analog->Ints[0], 2);
  // Clearing the receipt makes the next check show whether a write of 2 sets it again.
  h.analog->Ints[0] = 0;
  Press(2);  // not a press
  h.Scan();
  EXPECT_EQ(b->Edited, 0);
  EXPECT_EQ(h.analog->Ints[0], 0);
  // Field 1 has a text for 0 and one for 1; any other value, 5 here, gives an empty text.
  EXPECT_EQ(b->FieldValueText(1, &b->Command), "Отжата");
  const int32_t one = 1, five = 5;
  EXPECT_EQ(b->FieldValueText(1, &one), "Нажата");
  EXPECT_EQ(b->FieldValueText(1, &five), "");
}

// Two scans with bank Boolean 1 high set Ilock. While it is set, writes to field 1 and field 5 are
// accepted by the call but not acted on: no Edited and no receipt.
TEST_F(ButtonRig, WhileHiddenAnEntryReportsSuccessAndIsNotTaken) {
  h.Start();
  h.Bit(1) = 1;
  h.Scan(2);
  ASSERT_EQ(b->Ilock, 1);
  b->Command = 7;
  Press(1);
  EXPECT_EQ(b->Command, 7) << "nothing stored";
  const uint8_t on = 1;
  b->SetFieldValue(5, &on);
  h.Scan();
  EXPECT_EQ(b->Edited, 0);
  EXPECT_EQ(h.analog->Ints[0], 0);
}

// A SelfBit above 16 bits with reference 1 wired to a bank word leaves InpQuits null after start.
// The press still shows, and neither word nor its neighbour is touched.
TEST(InterfBlocks, ABroadReceiptOrANarrowOneIsNotWritten) {
  SwitchScope sw{2, false, false, 0};
  ControlHarness h;
  auto* b = h.Add<TFBBtn>(kBtnSub, "Btn", catOperatorUi);
  b->SelfBit = 0x10000;
  h.Wire(b, 1, TBankFB::Word(1));  // a word: the 32-bit receipt would run into its neighbour
  h.bank->Words[0] = 0x1111;
  h.bank->Words[1] = 0x2222;
  h.Start();
  EXPECT_EQ(b->InpQuits, nullptr);
  h.Scan();
  const int32_t one = 1;
  b->SetFieldValue(1, &one);
  h.Scan();
  EXPECT_EQ(b->Edited, 1);
  EXPECT_EQ(h.bank->Words[0], 0x1111);
  EXPECT_EQ(h.bank->Words[1], 0x2222);
}

// The limits are crossed, XBL 50 above XBH 40. EdVal 45 is first raised to 50 and then lowered to
// 40, so the high limit wins. XBmax is 40 + (50 - 40)/10 = 41.
TEST(InterfBlocks, TheRealInputClampsItsValueUpThenDown) {
  SwitchScope sw{2};
  ControlHarness h;
  auto* in = h.Add<TFBInpFP>(kInpFPSub, "In", catOperatorUi);
  in->XBL = 50;
  in->XBH = 40;
  in->EdVal = 45;
  in->Initialize();
  EXPECT_EQ(in->EdVal, 40.0f);
  EXPECT_EQ(in->XBmin, 0.0f) << "already below the low limit";
  EXPECT_EQ(in->XBmax, 40.0f + 1.0f) << "widened by a tenth of the limits' span";
  // The bound check follows every new value.
  h.Start();
  h.Scan();
  // Setting EdVal directly bypasses the entry path; the next scan still runs the bound check, and
  // 60 sets XAH.
  in->EdVal = 60;
  h.Scan();
  EXPECT_EQ(in->XAL, 0);
  EXPECT_EQ(in->XAH, 1);
  EXPECT_EQ(in->FieldStatus(11), 4);
  EXPECT_EQ(in->FieldStatus(10), 1);
  std::string names;
  in->CommandNames(0, names);
  EXPECT_EQ(names, "Установка значения;");
  EXPECT_EQ(in->FieldInfoByIndex(1)->Comment, "Ввод уставки");
  EXPECT_EQ(in->FieldStates[5].SendUp, 1);
  EXPECT_EQ(in->FieldStates[6].SendUp, 1);
  // Only command index 0 has names; index 2 fails an assertion instead of returning text.
  EXPECT_THROW(in->CommandNames(2, names), vante::EAssertionFailed);
}

// A tenth of the span 64000 would widen the limits to -38400..38400. The result is clamped to the
// smallint range -32768..32767, and EdVal 32100 is clamped to XBH 32000.
TEST(InterfBlocks, TheIntegerInputWidensItsLimitsWithinTheSmallintRange) {
  SwitchScope sw{2};
  ControlHarness h;
  auto* in = h.Add<TFBInpInt>(kInpIntSub, "In", catOperatorUi);
  in->XBL = -32000;
  in->XBH = 32000;
  in->EdVal = 32100;
  EXPECT_NO_THROW(in->Initialize());
  EXPECT_EQ(in->XBmin, -32768);
  EXPECT_EQ(in->XBmax, 32767);
  EXPECT_EQ(in->EdVal, 32000);
  // The lower level sends its alarm bits with the command.
  in->Ilock = 0;
  in->Command = 0b101;
  in->UnpackCommand(1);
  EXPECT_EQ(in->XAL, 0);
  EXPECT_EQ(in->XAH, 1);
  EXPECT_EQ(in->Pending, 1);
}

TEST(InterfBlocks, TheDynamicMenuPicksItemsFromItsListOrFromATable) {
  struct Case {
    const char* list;
    int k;
    const char* item;
  };
  // Choice 0 or an empty list gives an empty item, and a choice past the end gives the last item.
  // A trailing slash adds no item, so "a/b/" with 3 yields "b".
  const Case cases[] = {{"a/b/", 0, ""}, {"a/b/", 1, "a"}, {"a/b/", 2, "b"}, {"a/b/", 3, "b"},
                        {"a/b", 2, "b"}, {"", 1, ""},      {"x", 4, "x"}};
  for (const Case& c : cases) EXPECT_EQ(MenuItem(c.list, c.k), c.item) << c.list << " " << c.k;

  RegisterTestRowTypes();
  SwitchScope sw{2};
  ControlHarness h;
  auto* menu = h.Add<TFBMenuDin>(kMenuDinSub, "Menu", catOperatorUi);
  auto* plain = h.Add<TFBMenuDin>(kMenuDinSub, "Plain", catOperatorUi);
  // Reference 3 of menu points at aggregate 2, a table, which the start resolves into Table.
  // Reference 3 of plain points at ordinary aggregate 1, which leaves Table null and keeps
  // ItemsPrj as the list.
  auto* table = static_cast<TTableAgr*>(AddAgr(h, 2, kTableAgrSub, "Silos"));
  AddTo(h, table, TTestRow::kBase, TTestRow::kSubA, "S1")->Comment = "Силос 1";
  AddTo(h, table, TTestRow::kBase, TTestRow::kSubA, "S2");
  menu->Ref(3) = kolt::PackRef(2, 0, 0);
  plain->Ref(3) = kolt::PackRef(1, 0, 0);  // an ordinary aggregate: no table
  kolt::StrSet(plain->ItemsPrj, "x/y");
  menu->Chs = 2;
  plain->Chs = 1;
  h.Start();
  EXPECT_EQ(menu->Table, table);
  EXPECT_EQ(plain->Table, nullptr);
  h.Scan();
  // Table rows give their Comment, or their name when the Comment is empty, each followed by a
  // slash and held in cp1251. Chs counts from 1, so 2 selects the second row.
  EXPECT_EQ(vante::Cp1251ToUtf8(kolt::StrView(menu->Items)), "Силос 1/S2/");
  EXPECT_EQ(Text(menu->SelectedItem), "S2");
  EXPECT_EQ(Text(plain->Items), "x/y");
  EXPECT_EQ(Text(plain->SelectedItem), "x");
  // A choice while the menu is open selects the table's row.
  menu->Ilock = 0;
  const uint16_t one = 1;
  menu->SetFieldValue(5, &one);
  menu->UnpackCommand(5);
  h.Scan();
  EXPECT_EQ(menu->Edited, 1);
  EXPECT_EQ(table->iRow, 1);
  EXPECT_EQ(vante::Cp1251ToUtf8(kolt::StrView(menu->SelectedItem)), "Силос 1");

  std::string text;
  plain->SelfBit = 1;
  kolt::StrSet(plain->ItemsPrj, "a//b");
  // CheckSettings appends its findings to text; an empty item between two slashes is reported.
  plain->CheckSettings(text);
  EXPECT_NE(text.find("Заданы пустые пункты меню."), std::string::npos) << text;
  kolt::StrClear(plain->ItemsPrj);
  plain->CheckSettings(text);
  EXPECT_NE(text.find("Необходимо запроектировать пункты меню либо задать ссылку на табличный агрегат."),
            std::string::npos);
}

TEST(InterfBlocks, TheStringMenuTakesItsListAndLockWordThroughItsReferences) {
  SwitchScope sw{2};
  ControlHarness h;
  auto* m = h.Add<TFBStrMenu>(kStrMenuSub, "Menu", catOperatorUi);
  auto* src = h.Add<TFBInpStr>(kInpStrSub, "Src", catOperatorUi);
  kolt::StrSet(src->EdVal, "один/два");
  // Reference 1 to the string field of another input copies that string into Items on each scan.
  // Reference 2 to a smallint carries its sign, so -2 reaches Permit.
  m->Ref(1) = ControlHarness::FieldRef(src, 5);
  h.Wire(m, 2, TBankFB::Small(1));
  h.bank->Smalls[0] = -2;
  h.Start();
  h.Scan();
  EXPECT_EQ(Text(m->Items), "один/два");
  EXPECT_EQ(m->Permit, -2) << "widened from a smallint";
  // A list reference to a non-string field stays unset: the items are left alone.
  m->Ref(1) = h.BankRef(TBankFB::Int(1));
  m->InitRefsPtr(h.dev);
  EXPECT_EQ(m->ItemsRef, nullptr);
  h.Scan();
  EXPECT_EQ(Text(m->Items), "один/два");
}

TEST(InterfBlocks, TheDataInputTypesItsValueAndDropsItOnANewType) {
  SwitchScope sw{2};
  ControlHarness h;
  auto* d = h.Add<TFBDataInp>(kDataInpSub, "Data", catOperatorUi);
  auto* other = h.Add<TFBDataInp>(kDataInpSub, "Other", catOperatorUi);
  EXPECT_EQ(d->FieldInfoByIndex(2)->DataType, kolt::dtReal);
  const uint8_t text = kolt::dtString, single = kolt::dtReal;
  // Writing field 1 changes the type of field 2's descriptor for this block only.
  d->SetFieldValue(1, &text);
  EXPECT_EQ(d->FieldInfoByIndex(2)->DataType, kolt::dtString);
  EXPECT_EQ(other->FieldInfoByIndex(2)->DataType, kolt::dtReal) << "each block has its own descriptor";
  const uint32_t value = kolt::StrNew("введено");
  // SetFieldValue takes its own reference to the string, so after the caller's release the count
  // is 1.
  d->SetFieldValue(2, &value);
  kolt::StrRelease(value);
  EXPECT_EQ(kolt::StrRefCount(d->XTText), 1);
  d->SetFieldValue(1, &single);  // the text is released, the value starts from 0
  EXPECT_EQ(d->XTText, 0u);
  EXPECT_EQ(*static_cast<float*>(d->FieldByIndex(2)), 0.0f);
  EXPECT_EQ(d->FieldValueText(1, &single), "Вещественное");
  // Type 0 is shown as a single space, and an unknown type such as 9 as an empty text.
  const uint8_t none = 0, nine = 9;
  EXPECT_EQ(d->FieldValueText(1, &none), " ");
  EXPECT_EQ(d->FieldValueText(1, &nine), "");
  d->DataType = 0;
  std::string check;
  d->CheckSettings(check);
  EXPECT_NE(check.find("Для элемента ввода не определен тип данных."), std::string::npos);

  // An entry shows once, as Enabled allows.
  d->DataType = kolt::dtReal;
  // Reference 1 is Enabled, from bank Boolean 3. While it is low, entries make no event; once it
  // is high, an entry shows for one scan.
  h.Wire(d, 1, TBankFB::Bool(3));
  h.Start();
  h.Scan();
  const float v = 2.5f;
  d->SetFieldValue(2, &v);
  h.Scan();
  EXPECT_EQ(d->Edited, 0) << "Enabled is off";
  h.Bit(3) = 1;
  d->SetFieldValue(2, &v);
  h.Scan();
  EXPECT_EQ(d->Edited, 1);
  h.Scan();
  EXPECT_EQ(d->Edited, 0);
}

TEST(InterfBlocks, TheCommonMenuShowsAChoiceForOneScan) {
  // DropIndex decides what ItemID holds after the choice's scan: 255 when it is 1, the chosen item
  // when it is 0. 255 is also the value before any choice.
  for (uint8_t drop : {uint8_t(1), uint8_t(0)}) {
    SCOPED_TRACE(int(drop));
    SwitchScope sw{2};
    ControlHarness h;
    auto* m = h.Add<TFBCommonMenu>(kCommonMenuSub, "Menu", catOperatorUi);
    m->DropIndex = drop;
    m->SetItems({"Пуск", "Стоп"});
    h.rec.WatchField("Edited", m, 4);
    h.Start();
    h.Scan();
    EXPECT_EQ(m->ItemID, 255);
    const uint8_t choice = 2;
    m->SetFieldValue(3, &choice);
    h.Scan(3);
    EXPECT_EQ(h.rec.When("Edited", 1), 2);
    EXPECT_EQ(h.rec.When("Edited", 0, 2), 3);
    EXPECT_EQ(m->ItemID, drop ? 255 : 2);
  }
}

// Items are joined with semicolons in cp1251, and CommandNames(1) returns the same list.
// CommandName counts from 1, so 2 is the second item.
TEST(InterfBlocks, TheCommonMenuJoinsItsItemsAsCommands) {
  SwitchScope sw{2};
  ControlHarness h;
  auto* m = h.Add<TFBCommonMenu>(kCommonMenuSub, "Menu", catOperatorUi);
  m->SetItems({"Пуск", "Стоп", "Авто"});
  std::string names;
  m->CommandNames(1, names);
  EXPECT_EQ(names, "Пуск;Стоп;Авто");
  EXPECT_EQ(vante::Cp1251ToUtf8(kolt::StrView(m->Items)), "Пуск;Стоп;Авто");
  EXPECT_EQ(m->CommandName(2, 0), "Стоп");
}

}  // namespace
}  // namespace blocks_test
