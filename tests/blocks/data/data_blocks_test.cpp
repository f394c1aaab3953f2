// The data family: the data commutator, whose fields stand for other blocks' fields, and the table
// row, whose fields carry column descriptions.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "blocks/data/qvfbdref.h"
#include "blocks/data/qvfbtabs.h"
#include "blocks/harness.h"
#include "kolt/block/fbtypes.h"
#include "kolt/block/qvaccess.h"
#include "kolt/files/qvfile.h"
#include "support/golden.h"
#include "vante/exceptions.h"

namespace blocks_test {
namespace {

using namespace kolt;
using blocks::TFBDataRef;
using blocks::TFBTabStr;

// The harness registers the data family with the other families.
void RegisterDataTypesOnce() { RegisterHarnessTypes(); }

// Sizes the block to the field list and gives each field its name, access kind and type. Infos is
// 0-based while SetFieldType takes 1-based numbers, which is why i is incremented after the call.
void AddDataFields(calc::TFBData* fb, std::initializer_list<std::pair<const char*, uint8_t>> fields,
                   uint8_t access) {
  fb->SetNRefs(int(fields.size()));
  int i = 1;
  for (const auto& [name, type] : fields) {
    fb->Infos[size_t(i - 1)].Name = name;
    fb->Infos[size_t(i - 1)].AccessKind = access;
    fb->SetFieldType(i++, type);
  }
}

// Field 1 references a bank word and field 2 references the whole bank block. After Start, field
// 1's type follows its target (declared integer, now word), and its storage is the target field
// itself, so a write through the commutator changes the bank.
TEST(Commutator, FieldsStandForTheFieldsTheyReference) {
  RegisterDataTypesOnce();
  ControlHarness h;
  auto* c = h.Add<TFBDataRef>(blocks::kDataRefSub, "Com", catData);
  AddDataFields(c, {{"Speed", dtInteger}, {"Whole", dtWord}}, 5);
  EXPECT_EQ(c->RefCount(), 2);
  h.Wire(c, 1, TBankFB::Word(1));
  c->Ref(2) = ControlHarness::FieldRef(h.bank, 0);  // the whole block: no field to stand for
  h.bank->Words[0] = 1234;
  h.Start();
  EXPECT_EQ(c->Infos[0].DataType, dtWord);
  EXPECT_EQ(c->FieldByIndex(1), &h.bank->Words[0]);
  const uint16_t v = 4321;
  c->SetFieldValue(1, &v);
  EXPECT_EQ(h.bank->Words[0], 4321);
  // A whole-block reference has no field to stand for, so field 2 keeps its own storage: 77
  // written there reads back and the bank is not used.
  EXPECT_NE(c->FieldByIndex(2), static_cast<void*>(h.bank));
  const uint16_t own = 77;
  c->SetFieldValue(2, &own);
  EXPECT_EQ(*static_cast<uint16_t*>(c->FieldByIndex(2)), 77);
  // A field added later has an empty reference and holds its own value.
  c->SetNRefs(3);
  EXPECT_EQ(c->RefCount(), 3);
  EXPECT_EQ(c->Ref(3), 0u);
  EXPECT_EQ(c->FieldByIndex(1), &h.bank->Words[0]);
  EXPECT_NE(c->FieldByIndex(3), nullptr);
  EXPECT_NE(c->FieldByIndex(3), c->FieldByIndex(2));
  // Starting registers the commutator in its device's global data list.
  EXPECT_NE(std::find(c->MyDevice()->GlobalDataList.begin(), c->MyDevice()->GlobalDataList.end(), c),
            c->MyDevice()->GlobalDataList.end());
}

TEST(Commutator, ReferenceDescriptorsFollowTheRunModeAndTheTarget) {
  RegisterDataTypesOnce();
  ControlHarness h;
  auto* target = h.Add<TFBTabStr>(blocks::kTabStrSub, "Target", catData);
  AddDataFields(target, {{"Setpoint", dtReal}, {"State", dtWord}}, 5);
  target->Infos[1].AccessKind = 14;  // "Статус"
  auto* c = h.Add<TFBDataRef>(blocks::kDataRefSub, "Com", catData);
  AddDataFields(c, {{"Sp", dtReal}, {"St", dtWord}}, 12);
  c->Infos[0].Comment = "Уставка";
  c->Ref(1) = ControlHarness::FieldRef(target, 1);
  c->Ref(2) = ControlHarness::FieldRef(target, 2);
  // In the design scope a reference accepts any kind and carries the field's name and comment. In
  // the running scope its kind follows the field's data type, and field 2, whose target has access
  // kind 14, comes out read-only.
  h.Start();
  {
    SwitchScope designing(1, false, false, 4);
    const TRefInfo* r = c->RefInfoByIndex(1);
    ASSERT_NE(r, nullptr);
    EXPECT_EQ(r->Name, "Sp");
    EXPECT_EQ(r->Comment, "Уставка");
    EXPECT_STREQ(kRefKindSingular[r->Kind], "Любая");
  }
  SwitchScope running(1, false, false, 2);
  EXPECT_STREQ(kReqKindNames[c->RefInfoByIndex(1)->ReqKind], "Опциональная RW");
  EXPECT_STREQ(kReqKindNames[c->RefInfoByIndex(2)->ReqKind], "Опциональная RO");
  EXPECT_EQ(c->RefInfoByIndex(1)->Kind, calc::RefKindOfDataType(dtReal));
  // Indices 0 and above the field count have no descriptor.
  EXPECT_EQ(c->RefInfoByIndex(3), nullptr);
  EXPECT_EQ(c->RefInfoByIndex(0), nullptr);
}

TEST(TabStr, ColumnRecordsFollowTheirFields) {
  RegisterDataTypesOnce();
  ControlHarness h;
  auto* t = h.Add<TFBTabStr>(blocks::kTabStrSub, "Row", catData);
  AddDataFields(t, {{"A", dtWord}, {"B", dtReal}}, 5);
  t->SetColumnName(2, "Температура1");  // 12 characters: 10 kept
  t->SetColumnUnit(2, "°C");
  t->Columns[1].Color = 0x0000FF;
  // A new field 3 at the end.
  t->SetNRefs(3);
  EXPECT_EQ(t->Columns[2].Name, "Колонка3");
  EXPECT_EQ(t->Columns[2].Unit, "Ед.Изм.3");
  EXPECT_EQ(t->Columns[2].Color, blocks::kColorWhite);
  EXPECT_EQ(t->Columns[1].Name, "Температур");
  // Inserting before field 2: B's column goes with B, now field 3.
  t->SetNRefs(4);
  t->InsertField(2);
  EXPECT_EQ(t->Infos[2].Name, "B");
  EXPECT_EQ(t->Columns[2].Name, "Температур");
  EXPECT_EQ(t->Columns[2].Number, 3);
  EXPECT_EQ(t->Columns[1].Name, "Колонка2");
  // Exchanging fields 1 and 3 exchanges their columns.
  t->ExchangeColumns(1, 3);
  EXPECT_EQ(t->Columns[0].Name, "Температур");
  EXPECT_EQ(t->Columns[0].Unit, "°C");
  EXPECT_EQ(t->Columns[0].Color, 0x0000FF);
  EXPECT_EQ(t->Columns[0].Number, 1);
  EXPECT_EQ(t->Columns[2].Name, "Колонка1");
  // Deleting field 1 moves the rest down.
  t->DeleteField(1);
  t->SetNRefs(3);
  EXPECT_EQ(t->Columns[0].Name, "Колонка2");
  EXPECT_EQ(t->Columns[0].Number, 1);
}

TEST(TabStr, AFiftyFirstFieldIsRefusedAndTheBlockStaysAsItWas) {
  RegisterDataTypesOnce();
  ControlHarness h;
  auto* t = h.Add<TFBTabStr>(blocks::kTabStrSub, "Row", catData);
  t->SetNRefs(50);
  t->SetColumnName(50, "Last");
  // The throw comes before any change, so the field counts, the info and column vectors, and the
  // last column's name all stay at 50.
  EXPECT_THROW(t->SetNRefs(51), vante::ERangeError);
  EXPECT_EQ(t->OwnFieldCount, 50);
  EXPECT_EQ(t->NFields, 50);
  EXPECT_EQ(t->Columns.size(), 50u);
  EXPECT_EQ(t->Infos.size(), 50u);
  EXPECT_EQ(t->Columns[49].Name, "Last");
}

TEST(TabStr, ExportAndStoredColumns) {
  RegisterDataTypesOnce();
  ControlHarness h;
  auto* t = h.Add<TFBTabStr>(blocks::kTabStrSub, "Row", catData);
  AddDataFields(t, {{"Level", dtReal}, {"Mode", dtWord}}, 5);
  t->Infos[0].Comment = "Уровень";
  t->SetColumnName(1, "Уровень");
  t->SetColumnUnit(1, "м");
  t->Columns[0].Color = 0x00FFFF;
  t->Columns[1].Color = 0x123456;
  std::string text;
  // One line per field, joined by CRLF. A colour that has a name prints as that name (0x00FFFF as
  // clYellow); any other colour prints in decimal (0x123456 as 1193046).
  t->ExportText(0, text);
  EXPECT_EQ(text, "Level ('Уровень') Тип='" + std::string(DataTypeName(dtReal)) + "' Доступ='" +
                      kAccessKindNames[5] +
                      "' ClmnName='Уровень' ClmnUnit='м' Color=clYellow\r\nMode ('') Тип='" +
                      DataTypeName(dtWord) + "' Доступ='" + kAccessKindNames[5] +
                      "' ClmnName='Колонка2' ClmnUnit='Ед.Изм.2' Color=1193046");
  int32_t color = 0;
  // Colour text accepts a known name or a signed decimal number; an unknown name returns false.
  EXPECT_TRUE(blocks::ColorFromText("clAqua", color));
  EXPECT_EQ(color, 0xFFFF00);
  EXPECT_TRUE(blocks::ColorFromText("-5", color));
  EXPECT_EQ(color, -5);
  EXPECT_FALSE(blocks::ColorFromText("clNope", color));

  // Each field's column as the record stores it, and back.
  TQVMemStream m;
  std::vector<uint8_t> bytes;
  // For each field, the bytes written must match the size FieldExtraSize reports, which is the
  // size a reader relies on.
  for (int i = 1; i <= 2; ++i) {
    const uint32_t at = m.Position();
    t->WriteFieldExtra(m, i);
    EXPECT_EQ(int(m.Position() - at), t->FieldExtraSize(i));
  }
  bytes.assign(m.Data(), m.Data() + m.Size());
  testsupport::ExpectGoldenFile(
      std::string(KEST_TEST_DATA) + "/blocks/data/tabstr_columns.bin", bytes,
      {{0, "field 1: name, unit, colour"}, {size_t(t->FieldExtraSize(1)), "field 2"}});
  // A fresh block with two fields reads the records back from the start of the stream and must
  // restore each column's name, unit and colour.
  auto* again = h.Add<TFBTabStr>(blocks::kTabStrSub, "Again", catData);
  again->SetNRefs(2);
  m.Seek(0);
  for (int i = 1; i <= 2; ++i) again->ReadFieldExtra(m, i);
  for (size_t k = 0; k < 2; ++k) {
    EXPECT_EQ(again->Columns[k].Name, t->Columns[k].Name);
    EXPECT_EQ(again->Columns[k].Unit, t->Columns[k].Unit);
    EXPECT_EQ(again->Columns[k].Color, t->Columns[k].Color);
  }
}

}  // namespace
}  // namespace blocks_test
