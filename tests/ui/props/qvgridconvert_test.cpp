/*
 * Tests the grid cell adapters that show, parse, edit and write block field values and references.
 * The Cells fixture adds cell blocks B1 and B2, and each helper builds a field reference with
 * RefTo(fb, field) before calling one props function. Display, access and program switches are
 * global, so the case loops reset them before each case. Refusals and dialogs go through the fake
 * ui, which checks the expected message or lets a test act on the dialog. The References fixture
 * points R1's first entry at C2 and checks name parsing, clearing, hints, deleting entries and
 * copying field descriptions.
 */
#include "ui/props/qvgridconvert.h"

#include <gtest/gtest.h>

#include "kolt/block/fbstring.h"
#include "kolt/block/qvfbutil.h"
#include "platform/blockmem.h"
#include "propsfixture.h"
#include "ui/pel/column.h"
#include "ui/props/qvgridenum.h"
#include "vante/codepage.h"

namespace propstest {
namespace {

using pel::TCellData;
using pel::TCellDataType;
using props::FieldCellGetData;
using props::FieldCellSetData;

class Cells : public PropsProject {
protected:
  void SetUp() override {
    PropsProject::SetUp();
    fb = AddBlock(1, "B1");
    other = AddBlock(2, "B2");
  }
  TCellData Get(int field) {
    TCellData d;
    FieldCellGetData(dev, RefTo(fb, field), d);
    return d;
  }
  std::vector<std::string> Picklist(int field) {
    std::vector<std::string> list;
    props::FieldCellGetPicklist(dev, RefTo(fb, field), list);
    return list;
  }
  // Starts from a null cell of the column's type, so a test can see when the conversion changes
  // the type, as the bit names do to cdtInt.
  TCellData Parse(int field, const std::string& text, TCellDataType type) {
    TCellData d = TCellData::Null(type);
    props::FieldCellStringToData(column, text, d, RefTo(fb, field), dev);
    return d;
  }
  // Writes through the fake ui, so any refusal must be announced first with ui.Expect.
  void Set(int field, const TCellData& d) { FieldCellSetData(ui, dev, RefTo(fb, field), d); }

  TCellFB* fb = nullptr;
  TCellFB* other = nullptr;
  pel::TColumnData column{nullptr, 0};
};

TEST_F(Cells, ValueCellsByTypeAndSwitch) {
  struct Case {
    const char* what;
    std::function<void()> prepare;
    int field;
    TCellDataType type;
    uint32_t value;
    std::string text;
  };
  const std::vector<Case> cases = {
      {"byte 9 with hex", [&] { fb->Byte = 9, props::HexDisplay = 1; }, 7, pel::cdtInt, 9, ""},
      {"byte 10 with hex", [&] { fb->Byte = 10, props::HexDisplay = 1; }, 7, pel::cdtHex, 10, ""},
      {"byte 10 plain", [&] { fb->Byte = 10; }, 7, pel::cdtInt, 10, ""},
      {"smallint -1 with hex", [&] { fb->Small = -1, props::HexDisplay = 1; }, 9, pel::cdtHex, 0xFFFFFFFF,
       ""},
      {"word", [&] { fb->Word = 65535; }, 8, pel::cdtInt, 65535, ""},
      {"Boolean without names", [&] { fb->Flag = 1; }, 2, pel::cdtEnum, 1, ""},
      {"named Boolean", [&] { fb->Gate = 1; }, 3, pel::cdtString, 0, "Открыт"},
      {"named Boolean as identifier", [&] { fb->Gate = 1, props::IdentDisplay = 1; }, 3, pel::cdtString, 0,
       "Opened"},
      {"enumeration byte", [&] { fb->Mode = 2; }, 4, pel::cdtString, 0, "Авария"},
      {"string", [&] { StrSet(fb->Text, vante::Utf8ToCp1251("Насос №1")); }, 11, pel::cdtString, 0,
       "Насос №1"},
      {"nil block", [] {}, 12, pel::cdtString, 0, "<Nil>"},
      {"block", [&] { fb->Target = platform::ToGuest(other); }, 12, pel::cdtString, 0, "K1.A1.B2"},
      {"command", [&] { fb->Command = 2; }, 1, pel::cdtString, 0, "Стоп"},
  };
  for (const Case& c : cases) {
    // Resets both display switches first, so a switch set by one case does not carry into the
    // next.
    props::HexDisplay = props::IdentDisplay = 0;
    c.prepare();
    const TCellData d = Get(c.field);
    EXPECT_FALSE(d.IsNull) << c.what;
    EXPECT_EQ(d.DataType, c.type) << c.what;
    if (c.type == pel::cdtString)
      EXPECT_EQ(d.Text, c.text) << c.what;
    else
      EXPECT_EQ(d.Value, c.value) << c.what;
  }
  fb->Real = 2.5f;
  EXPECT_EQ(Get(10).DataType, pel::cdtDouble);
  EXPECT_DOUBLE_EQ(Get(10).FloatValue, 2.5);
}

TEST_F(Cells, ValueCellsThatCannotShowAValue) {
  TCellData d;
  // A position with no block shows <Nil> and does not fail.
  FieldCellGetData(dev, PackRef(1, 7, 2), d);  // an empty position
  EXPECT_EQ(d.Text, "<Nil>");
  // Carried up from the lower level, where the link is down: not available here.
  fb->Flags |= fbOnlyNU;
  dev->NotLink = 1;
  // The question marks are escaped so the literal cannot form a trigraph.
  EXPECT_EQ(Get(16).Text, "<\?\?\?\?\?>");
  fb->Flags = 0;
  // A hook that throws while a value's text is built makes the cell show <Exception>; the
  // exception does not propagate.
  BlockHooks().OnFieldValueText = [](TFB*, int, const void*, std::string&) { throw std::runtime_error("x"); };
  EXPECT_EQ(Get(6).Text, "<Exception>");
}

TEST_F(Cells, ValueNamesAndPicklists) {
  EXPECT_EQ(Picklist(2), (std::vector<std::string>{"False", "True"}));
  EXPECT_EQ(Picklist(3), (std::vector<std::string>{"Закрыт", "Открыт"}));
  // Stops at the value whose name is its own number.
  EXPECT_EQ(Picklist(4), (std::vector<std::string>{"Стоп", "Ход", "Авария"}));
  // Bit 3 answering "8" (1 shl 3) and bit 4 answering "4" count as unnamed.
  EXPECT_EQ(Picklist(5), (std::vector<std::string>{"a", "b", "c"}));
  EXPECT_TRUE(Picklist(6).empty());
  // The command field's list starts with an entry for "no command".
  EXPECT_EQ(Picklist(1), (std::vector<std::string>{"<Нет команды>", "Пуск", "Стоп"}));
  props::IdentDisplay = 1;
  EXPECT_EQ(Picklist(4), (std::vector<std::string>{"Stop", "Run", "Fault"}));
}

TEST_F(Cells, EditStyles) {
  struct Case {
    int field;
    TCellDataType column;
    pel::TInplaceEditStyle style;
    TCellDataType type;
  };
  using S = pel::TInplaceEditStyle;
  // Each case gives the column's type going in and the style and type expected back. Booleans and
  // the command field get a pick list whatever the column.
  const Case cases[] = {
      {2, pel::cdtInt, S::iePickList, pel::cdtEnum},       // Boolean whatever the column
      {4, pel::cdtOwner, S::iePickList, pel::cdtEnum},     // byte in an owner column
      {4, pel::cdtInt, S::ieSimple, pel::cdtInt},          // byte in a number column
      {1, pel::cdtInt, S::iePickList, pel::cdtEnum},       // the command field, though an integer
      {5, pel::cdtString, S::ieEllipsis, pel::cdtString},  // named bits: the set editor
      {6, pel::cdtOwner, S::ieSimple, pel::cdtSignedInt},  // no named bit: a plain number
      {9, pel::cdtOwner, S::ieSimple, pel::cdtSignedInt}, {10, pel::cdtOwner, S::ieSimple, pel::cdtDouble},
      {11, pel::cdtOwner, S::ieSimple, pel::cdtString},   {12, pel::cdtOwner, S::ieSimple, pel::cdtOwner},
  };
  for (const Case& c : cases) {
    S style = S::ieSimple;
    TCellDataType type = c.column;
    props::FieldCellGetEditStyle(dev, RefTo(fb, c.field), style, type);
    EXPECT_EQ(style, c.style) << "field " << c.field;
    EXPECT_EQ(type, c.type) << "field " << c.field;
  }
}

TEST_F(Cells, TypedTextToCells) {
  // Matching ignores case, as "ход" and "tr" show, and also takes a prefix of a single entry.
  EXPECT_EQ(Parse(4, "ход", pel::cdtEnum).Value, 1u);
  EXPECT_EQ(Parse(4, "Ав", pel::cdtEnum).Value, 2u);  // a prefix of one entry
  EXPECT_EQ(Parse(2, "tr", pel::cdtEnum).Value, 1u);
  EXPECT_EQ(Parse(1, "Пуск", pel::cdtEnum).Value, 1u);
  // A name that belongs to another field ("Пуск" is a command) raises ERangeError instead of being
  // taken as a value.
  EXPECT_THROW(Parse(4, "Пуск", pel::cdtEnum), vante::ERangeError);
  // Bit names separated by blanks or commas; words that are no bit name change nothing.
  const TCellData two = Parse(5, "a, c", pel::cdtString);
  EXPECT_EQ(two.DataType, pel::cdtInt);
  // "a" is bit 0 and "c" is bit 5 (the indexes the set editor shows), so 1 | 32 = 0x21.
  EXPECT_EQ(two.Value, 0x21u);
  EXPECT_EQ(Parse(5, "a x", pel::cdtString).Value, 1u);
  // An empty text sets no bit.
  EXPECT_EQ(Parse(5, "", pel::cdtString).Value, 0u);
  // Anything else: the column's conversion.
  EXPECT_EQ(Parse(9, "-7", pel::cdtSignedInt).SignedValue(), -7);
  EXPECT_EQ(Parse(11, "текст", pel::cdtString).Text, "текст");
}

TEST_F(Cells, WritesByTypeAndRefusesValuesOutOfRange) {
  Set(7, TCellData::Int(200));
  Set(9, TCellData::Signed(-5));
  Set(10, TCellData::Float(1.25));
  Set(11, TCellData::Str("Насос"));
  Set(3, TCellData::Int(1, pel::cdtEnum));
  EXPECT_EQ(fb->Byte, 200);
  EXPECT_EQ(fb->Small, -5);
  EXPECT_FLOAT_EQ(fb->Real, 1.25f);
  EXPECT_EQ(kolt::StrView(fb->Text), vante::Utf8ToCp1251("Насос"));
  EXPECT_EQ(fb->Gate, 1);
  // A text cell for a field that is no string is ignored.
  Set(7, TCellData::Str("17"));
  EXPECT_EQ(fb->Byte, 200);

  struct Bad {
    int field;
    TCellData data;
  };
  // Each value is beyond the field's range: 300 for a byte, 70000 and -32769 for a 16-bit signed
  // field, -1 for a word, and 2 for a Boolean.
  const Bad bad[] = {{7, TCellData::Int(300)},
                     {9, TCellData::Signed(70000)},
                     {9, TCellData::Signed(-32769)},
                     {8, TCellData::Signed(-1)},
                     {2, TCellData::Int(2, pel::cdtEnum)}};
  for (const Bad& b : bad) {
    EXPECT_THROW(Set(b.field, b.data), vante::ERangeError) << "field " << b.field;
  }
  // A refused write leaves the field as it was.
  EXPECT_EQ(fb->Byte, 200);
  EXPECT_EQ(fb->Small, -5);
  EXPECT_EQ(fb->Word, 0);
  EXPECT_EQ(fb->Flag, 0);
}

TEST_F(Cells, WritesIntoACopyShareTheStringBody) {
  // A working copy's string cell gets its own reference to a body, never a pointer copy.
  uint32_t cell = 0;
  // With a target cell and a block given, the value goes into the cell and not into the block
  // field; fb->Text stays 0.
  FieldCellSetData(ui, dev, RefTo(fb, 11), TCellData::Str("копия"), &cell, fb);
  EXPECT_EQ(kolt::StrView(cell), vante::Utf8ToCp1251("копия"));
  EXPECT_EQ(kolt::StrRefCount(cell), 1);
  EXPECT_EQ(fb->Text, 0u);
  // Releases the reference the write took, so the string body does not outlive the test.
  kolt::StrClear(cell);
  uint8_t byte = 0;
  FieldCellSetData(ui, dev, RefTo(fb, 7), TCellData::Int(77), &byte, fb);
  EXPECT_EQ(byte, 77);
  EXPECT_EQ(fb->Byte, 0);
}

TEST_F(Cells, CommandFieldsRunThroughTheBlock) {
  Set(1, TCellData::Int(1, pel::cdtEnum));
  EXPECT_EQ(fb->Command, 1);
  // Setting the command also runs the block's own command handling, which sets unpacked.
  EXPECT_EQ(fb->unpacked, 1);
}

// The refusal texts by the first rule that applies.
TEST_F(Cells, RefusedEditsName) {
  struct Case {
    const char* what;
    std::function<void()> prepare;
    int field;
    std::string text;
  };
  // Each case triggers a different rule, and the expected text shows which rule's message wins.
  const std::vector<Case> cases = {
      {"never edited", [] {}, 13,
       "Нельзя изменять значение поля Calc в ФБ A1.B1, потому что поля типа <вычисляемое> не редактируются "
       "вообще."},
      {"the designer's level",
       [&] {
         AccessLevel = 2;
         fb->FieldStates[6].UserLevel = 3;
         fb->FieldStates[6].Override = 4;
       },
       7,
       "Нельзя изменять значение поля Byte (уставка) в ФБ A1.B1, потому что это запрещено проектантом для "
       "текущего уровня доступа (администратор)."},
      {"the default level", [] { AccessLevel = 0; }, 14,
       "Нельзя изменять значение поля Tune (наладка) в ФБ A1.B1, потому что текущий уровень доступа по "
       "умолчанию (оператор) запрещает это."},
      {"another server's data",
       [&] {
         ProgramKind = 3;
         fb->FieldStates[6].SendUp = 0;
       },
       7,
       "Нельзя изменять значение поля Byte (уставка) в ФБ A1.B1, потому что такие поля нельзя менять на ВУ "
       "или "
       "СУ-слейве."},
      {"technically",
       [&] {
         fb->Flags |= fbOnlyNU;
         dev->NotLink = 1;
       },
       16,
       "Нельзя изменять значение поля Kept (сохраняемый статус) в ФБ A1.B1, потому что это технически "
       "невозможно."},
  };
  for (const Case& c : cases) {
    // Restores full access and the normal program kind before each case's own changes.
    AccessLevel = 4;
    ProgramKind = 1;
    c.prepare();
    ui.Expect(pel::MsgKind::Error, c.text, pel::mbCancel);
    Set(c.field, TCellData::Int(1));
    // The fake ui's list grows by exactly one per case, so each refused edit shows one message and
    // no more.
    EXPECT_EQ(ui.asked.size(), size_t(&c - &cases[0] + 1)) << c.what;
    // Clears the flags and field states a case changed, so it does not leak into the next.
    fb->Flags = 0;
    fb->InitAllFieldStates();
  }
  // No refused write reached its field.
  EXPECT_EQ(fb->Calc, 0);
  EXPECT_EQ(fb->Byte, 0);
  EXPECT_EQ(fb->Tune, 0);
  EXPECT_EQ(fb->Kept, 0);
}

TEST_F(Cells, TheSimulationLevelMayOverrideInTheDesignerOnly) {
  const std::string question =
      "Нельзя изменять значение поля Calc в ФБ A1.B1, потому что поля типа <вычисляемое> не редактируются "
      "вообще.\r\n\r\nИзменить значения поля невзирая на запрет?";
  // At level 3 the refusal becomes a question. No leaves Calc at 0 and Ok writes 5.
  AccessLevel = 3;
  ui.Expect(pel::MsgKind::Confirmation, question, pel::mbNo);
  Set(13, TCellData::Signed(5));
  EXPECT_EQ(fb->Calc, 0);
  ui.Expect(pel::MsgKind::Confirmation, question, pel::mbOk);
  Set(13, TCellData::Signed(5));
  EXPECT_EQ(fb->Calc, 5);
  // Working from another server's data it is an error, whatever the level.
  ProgramKind = 3;
  ui.Expect(
      pel::MsgKind::Error,
      "Нельзя изменять значение поля Calc в ФБ A1.B1, потому что поля типа <вычисляемое> не редактируются "
      "вообще.",
      pel::mbCancel);
  Set(13, TCellData::Signed(9));
  EXPECT_EQ(fb->Calc, 5);
}

TEST_F(Cells, WhichCellsMayBeEdited) {
  EXPECT_TRUE(props::FieldCellCanEdit(dev, RefTo(fb, 7)));
  // Block references are never edited in a cell, and a computed field is closed until level 3
  // opens it.
  EXPECT_FALSE(props::FieldCellCanEdit(dev, RefTo(fb, 12)));  // a block reference: never in a cell
  EXPECT_FALSE(props::FieldCellCanEdit(dev, RefTo(fb, 13)));
  AccessLevel = 3;  // the simulation level writes whatever reaches the middle level
  EXPECT_TRUE(props::FieldCellCanEdit(dev, RefTo(fb, 13)));
  // An empty position cannot be edited at any level.
  EXPECT_FALSE(props::FieldCellCanEdit(dev, PackRef(1, 7, 2)));
}

TEST_F(Cells, TheBitSetEditor) {
  fb->Bits = 1 | 8;  // "a" and the unnamed bit 3
  ui.ExpectDialog([](pel::DialogState& st) {
    EXPECT_EQ(st.form, "TSetColumnForm");
    EXPECT_EQ(st.caption, "Редактирование значения: Bits");
    std::vector<std::pair<std::string, int>> in, out;
    // List 0 holds the bits that are set and list 1 the named bits that are not. The unnamed bit 3
    // shows as "<3>" with its index.
    for (const pel::DialogEntry& e : st.entries) (e.list == 0 ? in : out).emplace_back(e.text, e.index);
    EXPECT_EQ(in, (std::vector<std::pair<std::string, int>>{{"a", 0}, {"<3>", 3}}));
    EXPECT_EQ(out, (std::vector<std::pair<std::string, int>>{{"b", 1}, {"c", 5}}));
    for (pel::DialogEntry& e : st.entries)
      if (e.text == "b") e.list = 0;
    return pel::DialogResult::Ok;
  });
  props::FieldCellEditSetValue(ui, dev, RefTo(fb, 5));
  // Moving b (bit 1) into the set list gives 1 | 2 | 8 = 11; the unnamed bit survives the edit.
  EXPECT_EQ(fb->Bits, 1 | 2 | 8);
  ui.ExpectDialog([](pel::DialogState&) { return pel::DialogResult::Cancel; });
  props::FieldCellEditSetValue(ui, dev, RefTo(fb, 5));
  // Cancel leaves the value unchanged.
  EXPECT_EQ(fb->Bits, 11);
  ui.ExpectDialog([](pel::DialogState&) { return pel::DialogResult::Abort; });  // "Установить пустое"
  props::FieldCellEditSetValue(ui, dev, RefTo(fb, 5));
  // Abort sets the value to zero.
  EXPECT_EQ(fb->Bits, 0);
}

TEST_F(Cells, CommentAndLevelCells) {
  TCellData d;
  props::FieldCellGetComment(dev, RefTo(fb, 4), d);
  EXPECT_EQ(d.Text, "Режим");
  // Field 40 is beyond the block's fields, so the comment cell is null.
  props::FieldCellGetComment(dev, RefTo(fb, 40), d);
  EXPECT_TRUE(d.IsNull);
  props::FieldCellGetLevel(dev, RefTo(fb, 15), d);
  EXPECT_FALSE(d.IsNull);
  EXPECT_EQ(d.Value, 1u);
  fb->Alarm = 1;
  props::FieldCellGetLevel(dev, RefTo(fb, 15), d);
  // Setting Alarm changes Kept's level cell from 1 to 5; a field without an alarm has a null level
  // cell.
  EXPECT_EQ(d.Value, 5u);
  props::FieldCellGetLevel(dev, RefTo(fb, 2), d);  // no alarm
  EXPECT_TRUE(d.IsNull);
}

class References : public PropsProject {
protected:
  void SetUp() override {
    PropsProject::SetUp();
    fb = AddBlock<TRefFB>(1, "R1");
    cells = AddBlock(2, "C2");
    fb->Ref(1) = RefTo(cells, 2);
  }
  void SetText(int r, const std::string& text) {
    // Parses the text against the kind in the reference entry's info and writes the result into
    // the entry.
    props::RefCellSetEditValue(ui, dev, fb, fb->Ref(r), fb->RefInfoByIndex(r), TCellData::Str(text));
  }
  TRefFB* fb = nullptr;
  TCellFB* cells = nullptr;
};

TEST_F(References, TypedTextIsCheckedAgainstTheKind) {
  SetText(1, "C2.Gate");
  // C2.Gate resolves to field 3 of C2.
  EXPECT_EQ(fb->Ref(1), RefTo(cells, 3));
  // A string field for a Boolean input, and a name that names nothing: refused, unchanged.
  for (const char* text : {"C2.Text", "C9.Gate"}) {
    // Each refusal shows the same warning and leaves the entry as it was.
    ui.Expect(pel::MsgKind::Warning, "Неверная ссылка или не того типа", pel::mbCancel);
    SetText(1, text);
    EXPECT_EQ(fb->Ref(1), RefTo(cells, 3)) << text;
  }
  // "Любые поля" takes any field.
  fb->SetRefs({{15, "Any", "", 0, 0, 0, nullptr}});
  SetText(1, "C2.Text");
  EXPECT_EQ(fb->Ref(1), RefTo(cells, 11));
  // Any block, by its full name.
  fb->SetRefs({{1, "Blk", "", 0, 0, 0, nullptr}});
  // A kind 1 entry takes a block by its full name; the stored reference resolves to C2 through the
  // controller.
  SetText(1, "K1.A1.C2");
  EXPECT_NE(fb->Ref(1), 0u);
  EXPECT_EQ(dev->GetFBByRef(fb->Ref(1)), cells);
}

TEST_F(References, AnEmptyTextClearsWithABeep) {
  SetText(1, "");
  // Clearing the entry sets it to 0 and beeps once.
  EXPECT_EQ(fb->Ref(1), 0u);
  EXPECT_EQ(ui.beeps, 1);
}

TEST_F(References, CellTextAndHint) {
  CurrentFB = fb;
  TCellData d;
  // Sets CurrentFB before reading; the cell text names the field as C2.Flag.
  props::RefCellGetData(dev, fb->Ref(1), d);
  EXPECT_EQ(d.Text, "C2.Flag");
  // Without a controller the cell is null.
  props::RefCellGetData(nullptr, fb->Ref(1), d);
  EXPECT_TRUE(d.IsNull);
  pel::HintInfo hint;
  props::RefCellItemHint(dev, fb->Ref(1), hint);
  // The hint is the target field's comment.
  EXPECT_EQ(hint.text, "Признак");
}

TEST_F(References, DeletingEntriesMovesTheLaterOnesDown) {
  std::vector<TRefInfo> six(6, TRefInfo{15, "", "", 0, 0, 0, nullptr});
  fb->SetRefs(six);
  for (int r = 1; r <= 6; ++r) fb->Ref(r) = RefTo(cells, r);
  std::vector<int> called;
  // The deleted entries are given as zero-based indexes 4 and 1; the callback gets 5 and 2 in that
  // same order.
  props::DeleteRefListItems(fb, {4, 1}, [&](int i) { called.push_back(i); });
  EXPECT_EQ(called, (std::vector<int>{5, 2}));
  // Trace: removing the fifth and the second of 1..6 leaves 1, 3, 4, 6, and the two freed slots at
  // the end are zeroed.
  EXPECT_EQ(fb->Refs, (std::vector<uint32_t>{RefTo(cells, 1), RefTo(cells, 3), RefTo(cells, 4),
                                             RefTo(cells, 6), 0, 0}));
}

TEST_F(References, CopyingAFieldDescriptionFromItsReference) {
  // Copying works on the detail block and controller, so both are set first.
  DetailFB = fb;
  DetailDevice = dev;
  fb->Ref(1) = RefTo(cells, 3);
  // With the first flag set, the name, the comment and the data type are taken from the referenced
  // field.
  props::CopyFieldDescFromRef(1, 1, true, false);
  EXPECT_EQ(fb->FieldInfoByIndex(1)->Name, "Gate");
  EXPECT_EQ(fb->FieldInfoByIndex(1)->Comment, "Значение");
  EXPECT_EQ(fb->FieldInfoByIndex(1)->DataType, dtBoolean);
  // With only the second flag set, the comment changes and the name stays Gate.
  props::CopyFieldDescFromRef(1, 1, false, true);
  EXPECT_EQ(fb->FieldInfoByIndex(1)->Comment, "Задвижка");
  fb->Ref(1) = 0;  // nothing to copy from
  // With the entry cleared there is nothing to copy from, and the description is left unchanged.
  props::CopyFieldDescFromRef(1, 1, true, true);
  EXPECT_EQ(fb->FieldInfoByIndex(1)->Name, "Gate");
}

}  // namespace
}  // namespace propstest
