// The vectors of the data family: names and element fields, the type data in the project stream (golden
// files), the reference vector's mirror and write-back, and the set vector's member names.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "blocks/data/sql_writer_block.h"
#include "blocks/data/universal_vectors.h"
#include "blocks/harness.h"
#include "kolt/block/fbstring.h"
#include "kolt/files/fbrecord.h"
#include "kolt/files/qvfile.h"
#include "kolt/files/qvflutil.h"
#include "platform/blockmem.h"
#include "support/golden.h"
#include "vante/exceptions.h"

namespace {

using namespace kolt;
using blocks::TFBRefVector;
using blocks::TFBUniVector;
using blocks::TFBVSet;
using blocks_test::ControlHarness;
using blocks_test::SwitchScope;
using blocks_test::TBankFB;

// KEST_TEST_DATA comes from the build and points at the test data folder.
const std::string kGolden = std::string(KEST_TEST_DATA) + "/blocks/data/";

// Adds a vector under the catVector category, which all three vector types here use.
template <class T>
T* AddVector(ControlHarness& h, uint16_t sub, const char* name) {
  return h.Add<T>(sub, name, catVector);
}

// Saves the block's type data with the given flags into a memory stream and returns the bytes, for
// comparison with golden files.
std::string TypeData(TFB* fb, uint32_t flags) {
  TQVMemStream s;
  fb->SaveTypeData(s, flags);
  return std::string(reinterpret_cast<const char*>(s.Data()), s.Size());
}

// This is the guest address by which a block-type element refers to a block.
uint32_t Guest(const TFB* fb) { return platform::ToGuest(fb); }

TEST(UniVector, NamesSetTheElementsAndTheirFields) {
  ControlHarness h;
  auto* v = AddVector<TFBUniVector>(h, blocks::kUniVectorSub, "V");
  // A space inside a name becomes an underscore, and each name makes one element, two here.
  v->SetNames("a b,c");
  EXPECT_EQ(v->NamesText, "a_b,c");
  ASSERT_EQ(v->ElemCount(), 2);
  EXPECT_EQ(v->NFields, 2);
  const TFieldInfoFull* d = v->FieldInfoByIndex(1);
  EXPECT_EQ(d->Name, "a_b");
  EXPECT_EQ(d->Comment, "Элемент a_b вектора");
  // Without SetElemType the elements are reals, with access kind 16.
  EXPECT_EQ(d->DataType, dtReal);
  EXPECT_EQ(d->AccessKind, 16);
  EXPECT_EQ(v->FieldInfoByIndex(2)->Name, "c");
  // There is no field info past the last element.
  EXPECT_EQ(v->FieldInfoByIndex(3), nullptr);

  // A list shorter than the elements (as a file may hold it) names the rest by number.
  v->SetNRefs(4);
  EXPECT_EQ(v->FieldInfoByIndex(3)->Name, "x3");
  EXPECT_EQ(v->FieldInfoByIndex(4)->Name, "x4");
  // The access kind is set for the vector as a whole and read back per field.
  v->SetVectAccessKind(10);
  EXPECT_EQ(v->FieldAccessKind(4), 10);
}

TEST(UniVector, ChangingTheElementTypeClearsAndReleasesStrings) {
  ControlHarness h;
  auto* v = AddVector<TFBUniVector>(h, blocks::kUniVectorSub, "V");
  v->SetElemType(dtString);
  v->SetNRefs(2);
  const uint32_t text = StrNew("abc");
  // The vector's element now holds a second reference to the string.
  StrAssign(*static_cast<uint32_t*>(v->ElemAddr(1)), text);
  ASSERT_EQ(StrRefCount(text), 2);
  // Switching the type releases that reference, zeroes the elements and keeps their number.
  v->SetElemType(dtInteger);
  EXPECT_EQ(StrRefCount(text), 1);
  EXPECT_EQ(*static_cast<int32_t*>(v->ElemAddr(1)), 0);
  EXPECT_EQ(v->ElemCount(), 2);
  // This drops the test's own reference.
  StrRelease(text);
}

TEST(UniVector, TypeDataMatchesTheGoldenFiles) {
  ControlHarness h;
  auto* uni = AddVector<TFBUniVector>(h, blocks::kUniVectorSub, "U");
  auto* ref = AddVector<TFBRefVector>(h, blocks::kRefVectorSub, "R");
  auto* set = AddVector<TFBVSet>(h, blocks::kVSetSub, "S");
  const std::string plain =
      TypeData(uni, sfMiddleLevel) + TypeData(ref, sfMiddleLevel) + TypeData(set, sfMiddleLevel);
  testsupport::ExpectGoldenFile(kGolden + "vectors_plain.bin", plain);

  uni->SetElemType(dtWord);
  uni->SetNames("Вход,Выход");
  ref->SetElemType(dtBlock);
  ref->SetNames("a,b,c");
  set->SetNames("s1");
  const std::string named =
      TypeData(uni, sfMiddleLevel) + TypeData(ref, sfMiddleLevel) + TypeData(set, sfMiddleLevel);
  testsupport::ExpectGoldenFile(kGolden + "vectors_named.bin", named);
  // A stream of another kind carries no names.
  const std::string bare = TypeData(uni, 0) + TypeData(ref, 0) + TypeData(set, 0);
  testsupport::ExpectGoldenFile(kGolden + "vectors_no_names.bin", bare);

  // Read back into fresh blocks of each type.
  auto* uni2 = AddVector<TFBUniVector>(h, blocks::kUniVectorSub, "U2");
  uni2->SetNRefs(3);
  TQVMemStream s;
  // Only uni's part of the named stream is written for the load; the length taken is the size of
  // that part alone.
  s.Write(named.data(), uint16_t(TypeData(uni, sfMiddleLevel).size()));
  s.Seek(0);
  uni2->LoadTypeData(s, sfMiddleLevel);
  EXPECT_EQ(uni2->ElemType, dtWord);
  EXPECT_EQ(uni2->NamesText, "Вход,Выход");
  EXPECT_EQ(uni2->ElemCount(), 3);  // a loaded list does not size the vector
  // The element past the two loaded names falls back to its number.
  EXPECT_EQ(uni2->FieldInfoByIndex(3)->Name, "x3");
}

TEST(UniVector, BadTypeDataFailsTheLoad) {
  ControlHarness h;
  auto* uni = AddVector<TFBUniVector>(h, blocks::kUniVectorSub, "U");
  auto* ref = AddVector<TFBRefVector>(h, blocks::kRefVectorSub, "R");
  // Builds a stream of a marker byte, a size word, the element type and access kind bytes, and,
  // when size is above 2, a names length word and the names; size counts the bytes after itself.
  auto stream = [](uint8_t mark, uint16_t size, uint8_t type, uint8_t kind, const std::string& names) {
    auto s = std::make_unique<TQVMemStream>();
    s->WriteByte(mark);
    s->WriteWord(size);
    s->WriteByte(type);
    s->WriteByte(kind);
    if (size > 2) {
      s->WriteWord(uint16_t(names.size()));
      s->Write(names.data(), uint16_t(names.size()));
    }
    s->Seek(0);
    return s;
  };
  std::string many;
  // The list has 256 comma-separated entries.
  for (int i = 0; i < 256; ++i) many += (i ? "," : "") + std::to_string(i);
  // This is one byte past 16,384.
  const std::string huge(16385, 'a');
  struct Case {
    const char* what;
    uint8_t mark;
    uint16_t size;
    uint8_t type, kind;
    std::string names;
  } cases[] = {
      {"marker", 254, 2, 6, 16, ""},
      {"length", 255, 1, 6, 16, ""},
      {"element type", 255, 2, 9, 16, ""},
      {"access kind", 255, 2, 6, 24, ""},
      {"256 names", 255, uint16_t(2 + 2 + many.size()), 6, 16, many},
      {"names above 16,384 bytes", 255, uint16_t(2 + 2 + huge.size()), 6, 16, huge},
  };
  // Each case changes one thing from a valid stream: marker 254, size 1, type 9, access kind 24,
  // too many names, or names that are too long.
  for (const Case& c : cases) {
    auto s = stream(c.mark, c.size, c.type, c.kind, c.names);
    // A refused load throws EZul and leaves the element type at its default, real.
    EXPECT_THROW(uni->LoadTypeData(*s, sfMiddleLevel), vante::EZul) << c.what;
    EXPECT_EQ(uni->ElemType, dtReal) << c.what;
  }
  // A reference vector reads element type 0 as blocks.
  auto s = stream(255, 2, 0, 14, "");
  ref->LoadTypeData(*s, sfMiddleLevel);
  EXPECT_EQ(ref->ElemType, dtBlock);
}

class RefVector : public ::testing::Test {
protected:
  SwitchScope sw{2, false, false, 0};  // the server, an operator logged on
  ControlHarness h;
  TFBRefVector* v = AddVector<TFBRefVector>(h, blocks::kRefVectorSub, "RV");
  // The vector gets integer elements with one reference per element.
  void Ints(int n) {
    v->SetElemType(dtInteger);
    v->SetNRefs(n);
  }
};

TEST_F(RefVector, MirrorsItsFieldsAndWritesBackWithTheWriteBackLevel) {
  Ints(2);
  EXPECT_EQ(v->RefCount(), 2);
  auto* target = h.Add<blocks::TSQLWriter>(blocks::kSQLWriterSub, "W", catMiddleLevel);
  const int timerSet = blocks::TSQLWriter::fTimerSet;
  h.Wire(v, 1, TBankFB::Int(2));
  v->Ref(2) = ControlHarness::FieldRef(target, timerSet);
  // FieldStates is 0-based; the target asks for user level 3 to edit TimerSet.
  target->FieldStates[timerSet - 1].UserLevel = 3;
  h.bank->Ints[1] = 42;
  h.Start();
  h.Scan();
  // The scan copies the referenced field into element 1.
  EXPECT_EQ(*static_cast<int32_t*>(v->ElemAddr(1)), 42);

  // The operator may not edit the target, the vector's write-back level may.
  ASSERT_FALSE(target->CanEditField(timerSet));
  const int32_t seven = 7;
  // The vector writes to the field the operator cannot edit, and the global AccessLevel is left at
  // 0.
  v->SetFieldValue(2, &seven);
  EXPECT_EQ(target->TimerSet, 7);
  EXPECT_EQ(AccessLevel.load(), 0);

  // Above the write-back level nothing is written.
  target->FieldStates[timerSet - 1].UserLevel = 4;
  const int32_t nine = 9;
  // The element takes 9 while the target keeps 7.
  v->SetFieldValue(2, &nine);
  EXPECT_EQ(target->TimerSet, 7);
  EXPECT_EQ(*static_cast<int32_t*>(v->ElemAddr(2)), 9);
  EXPECT_EQ(AccessLevel.load(), 0);
  // WriteAllToRefs writes every element it may.
  target->FieldStates[timerSet - 1].UserLevel = 3;
  // With level 3 again, the 9 kept in the element is written out.
  v->WriteAllToRefs();
  EXPECT_EQ(target->TimerSet, 9);
}

TEST_F(RefVector, AReferenceToAFieldOfAnotherTypeIsNeitherReadNorWritten) {
  Ints(1);
  h.Wire(v, 1, TBankFB::Byte(1));
  h.bank->Bytes[0] = 5;
  h.Start();
  h.Scan();
  // An integer element does not mirror a byte field.
  EXPECT_EQ(*static_cast<int32_t*>(v->ElemAddr(1)), 0);
  const int32_t big = 0x12345678;
  // The write does not reach the byte either, which stays 5.
  v->SetFieldValue(1, &big);
  EXPECT_EQ(h.bank->Bytes[0], 5);
}

TEST_F(RefVector, ValueTextsComeFromTheReferencedField) {
  auto* sql = h.Add<blocks::TSQLWriter>(blocks::kSQLWriterSub, "W", catMiddleLevel);
  v->SetElemType(dtByte);
  v->SetNRefs(2);
  v->Ref(1) = ControlHarness::FieldRef(sql, blocks::TSQLWriter::fSQLType);
  const uint8_t one = 1;
  // The vector's byte element shows the SQLType name the writer gives to 1.
  EXPECT_EQ(v->FieldValueText(1, &one), "Процедура");
}

TEST_F(RefVector, ABlockListChecksFieldCountsTypesAndFlags) {
  v->SetElemType(dtBlock);
  v->SetNRefs(3);
  auto* a = h.Add<blocks::TSQLWriter>(blocks::kSQLWriterSub, "W1", catMiddleLevel);  // 6 fields
  auto* b = h.Add<blocks::TSQLWriter>(blocks::kSQLWriterSub, "W2", catMiddleLevel);
  v->Ref(1) = ControlHarness::FieldRef(a, 0);
  v->Ref(2) = ControlHarness::FieldRef(b, 0);
  v->Ref(3) = ControlHarness::FieldRef(h.bank, 0);  // 26 fields
  h.Start();
  // After Start, a block element holds the guest address of its block.
  EXPECT_EQ(*static_cast<uint32_t*>(v->ElemAddr(1)), Guest(a));
  const TRefInfo* info = v->RefInfoByIndex(2);
  // The reference asks for a block with the writer's category and subtype.
  EXPECT_EQ(info->Kind, 1);
  EXPECT_EQ(info->ReqKind, 3);
  EXPECT_EQ(info->ReqCategory, catMiddleLevel);
  EXPECT_EQ(info->ReqType, blocks::kSQLWriterSub);
  // FieldStates is 0-based, so entries 1 and 2 are fields 2 and 3, the numbers the messages use.
  v->FieldStates[1].Archive = 1;
  v->FieldStates[2].SendUp = 1;
  std::string text;
  v->CheckSettings(text);
  EXPECT_NE(text.find("ссылка 3 ссылается на ФБ"), std::string::npos) << text;
  // Reference 3 has 26 fields against the 6 of reference 1 and is reported; reference 2 matches
  // reference 1 and is not.
  EXPECT_NE(text.find("с 26 полями, а ссылка  1 ссылается на ФБ"), std::string::npos) << text;
  EXPECT_NE(text.find("с 6 полями"), std::string::npos) << text;
  EXPECT_NE(text.find("для поля 2 установлен флаг архивации. Список ФБ не допускает архивации своих полей."),
            std::string::npos)
      << text;
  EXPECT_NE(text.find("для поля 3 установлен флаг передачи на ВУ."), std::string::npos) << text;
  EXPECT_EQ(text.find("ссылка 2 ссылается"), std::string::npos) << text;
}

TEST(VSet, MembersNameTheBitsOfEachElement) {
  ControlHarness h;
  auto* s = AddVector<TFBVSet>(h, blocks::kVSetSub, "S");
  s->SetNRefs(1);
  // A set vector has integer elements and one reference per element, named NameFB.
  EXPECT_EQ(s->ElemType, dtInteger);
  EXPECT_EQ(s->RefCount(), 1);
  EXPECT_EQ(s->RefInfoByIndex(1)->Name, "NameFB");
  auto* names = AddVector<TFBUniVector>(h, blocks::kUniVectorSub, "N");
  names->SetElemType(dtString);
  names->SetNames("p,q,r");
  for (int i = 1; i <= 3; ++i)
    StrSet(*static_cast<uint32_t*>(names->ElemAddr(i)), std::string(1, char('K' + i)));
  s->Ref(1) = ControlHarness::FieldRef(names, 0);
  h.Start();
  const uint32_t bits05 = 1u | 1u << 5, none = 0, bit2 = 4;
  // Bit 0 names the first member, L; bit 5 has no sixth name and shows as <6>, its 1-based number;
  // no bits give <Empty>; and 4 is bit 2, N.
  EXPECT_EQ(s->FieldValueText(1, &bits05), "L, <6>");
  EXPECT_EQ(s->FieldValueText(1, &none), "<Empty>");
  EXPECT_EQ(s->FieldValueText(1, &bit2), "N");

  // Another block: the names of its fields, at most 32.
  s->Ref(1) = ControlHarness::FieldRef(h.bank, 0);
  // The references are resolved again because the harness is already running.
  s->InitRefsPtr(h.dev);
  // The member names are the bank's field names, 26 of them.
  EXPECT_EQ(s->MemberNames.size(), 26u);
  // Bits 0 and 5 name the bank's first and sixth fields.
  EXPECT_EQ(s->FieldValueText(1, &bits05), "B1, B6");
}

}  // namespace
