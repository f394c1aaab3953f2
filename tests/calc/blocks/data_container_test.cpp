// The data container: its stored field definitions (against golden bytes, older formats and damaged
// records included), field counts and positions, the change detection that keeps the lower level
// informed, commutation of the project's references, the texts of forwarded fields and the design
// check.
#include "calc/blocks/data_container.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <future>
#include <limits>
#include <string>
#include <thread>
#include <vector>

#include "calc/blocks/data_calculator.h"
#include "calc/data_project.h"
#include "kolt/block/fbstring.h"
#include "kolt/block/fbtypes.h"
#include "kolt/block/qvaccess.h"
#include "kolt/block/qvfbutil.h"
#include "kolt/files/fbrecord.h"
#include "kolt/files/qvfile.h"
#include "kolt/files/qvflutil.h"
#include "vante/exceptions.h"

namespace calc::testing {
namespace {

using namespace kolt;

// Access-kind codes for the fields below; in the change-detection rows, 10 raises the setpoint
// flag, while 12 and 20 raise no flag at all.
constexpr uint8_t kSetpoint = 10, kWork = 20, kComputed = 12;

// Builds on DataProject's controllers, bank and aggregates; every block these tests make sits in
// A3 of K1.
class DataContainerTest : public DataProject {
protected:
  // A data calculator in A3 with three fields: X (word, bound to B.WordVal), S (string), Y (Boolean,
  // directive-command), visible in its aggregate.
  TFBDataCalc* ThreeFields() {
    auto* c = AddData<TFBDataCalc>(a3, 1, "DC", kDataCalcSub);
    Define(c, 1, "X", dtWord, kSetpoint);
    Define(c, 2, "S", dtString, kWork);
    // Access kind 7 is the directive-command channel: the change-detection rows map it to
    // fbCommandsChanged.
    Define(c, 3, "Y", dtBoolean, 7);
    // The single quotes are doubled by ExportText, as the expected export text shows.
    c->Infos[1].Comment = "Строка 'с кавычкой'";
    c->Ref(1) = PackRef(1, 1, TCalcBank::fWord);
    // Only the full record keeps this flag; a block read back from the short record gets 0.
    c->SharedInAgr = 1;
    return c;
  }

  // Reads the bytes into a fresh block of the type with `fields` fields; answers it.
  template <class T>
  T* ReadBack(uint16_t sub, int fields, const Bytes& bytes, uint32_t flags, int pos = 2) {
    // Position 2 by default, so the block read back sits beside the source block at position 1.
    auto* fb = AddData<T>(a3, pos, "R", sub);
    // The field count is set before loading: the record's fields are read into the count given
    // here.
    fb->SetNRefs(fields);
    TQVMemStream s;
    s.Write(bytes.data(), uint16_t(bytes.size()));
    s.Seek(0);
    fb->LoadTypeData(s, flags);
    // The load must consume exactly the record's bytes; any left over would be read as the next
    // record.
    EXPECT_EQ(s.Position(), bytes.size());
    return fb;
  }
};

TEST_F(DataContainerTest, StoredDefinitionsRoundTripInEveryForm) {
  TFBDataCalc* c = ThreeFields();
  struct Form {
    const char* golden;
    uint32_t flags;
    bool names, refs;
  };
  // The full record keeps names, comments and references; flags 0 drops names and comments, and
  // sfDesignData drops the references.
  const Form forms[] = {
      {"data_typedata_full", sfFullRecord, true, true},
      {"data_typedata_short", 0, false, true},
      {"data_typedata_norefs", sfFullRecord | sfDesignData, true, false},
  };
  for (const Form& f : forms) {
    SCOPED_TRACE(f.golden);
    const Bytes bytes = TypeData(c, f.flags);
    ExpectHexGolden(f.golden, bytes);
    auto* r = ReadBack<TFBDataCalc>(kDataCalcSub, 3, bytes, f.flags);
    for (int i = 1; i <= 3; ++i) {
      const TFieldInfoFull* d = r->FieldInfoByIndex(i);
      EXPECT_EQ(d->FldInd, i);
      EXPECT_EQ(d->DataType, c->Infos[size_t(i - 1)].DataType);
      EXPECT_EQ(d->AccessKind, c->Infos[size_t(i - 1)].AccessKind);
      // Without stored names, the reader falls back to "Field<i>" and "Поле<i>" for field i.
      EXPECT_EQ(d->Name, f.names ? c->Infos[size_t(i - 1)].Name : "Field" + std::to_string(i));
      EXPECT_EQ(d->Comment, f.names ? c->Infos[size_t(i - 1)].Comment : "Поле" + std::to_string(i));
    }
    EXPECT_EQ(r->SharedInAgr, f.names ? 1 : 0);
    const std::vector<uint32_t> none(3, 0);
    EXPECT_EQ(r->Refs, f.refs ? c->Refs : none);
    // Detached from the aggregate before the delete, so the next form can reuse position 2.
    a3->TakeFB(2);
    delete r;
  }
}

// The oldest records have no format byte and no references: the first byte is already a field's.
TEST_F(DataContainerTest, TheOldestRecordIsReadAsFieldData) {
  TQVMemStream body;
  for (const char* name : {"A", "B"}) {
    // A leading space and a trailing tab are written on purpose; the read-back name is "A".
    WriteString(body, std::string(" ") + name + "\t");  // names are trimmed
    WriteString(body, "");
    body.WriteByte(dtInteger);
    body.WriteByte(kWork);
  }
  // A 255 mark and a little-endian length word counting only the bytes after these three; the body
  // is under 256 bytes, so the high byte is 0.
  Bytes bytes = {255, uint8_t(body.Size()), 0};
  bytes.insert(bytes.end(), body.Data(), body.Data() + body.Size());
  ExpectHexGolden("data_typedata_oldest", bytes);
  auto* r = ReadBack<TFBData>(kDataContainerSub, 2, HexGolden("data_typedata_oldest"), sfFullRecord);
  EXPECT_EQ(r->Infos[0].Name, "A");
  EXPECT_EQ(r->Infos[1].Name, "B");
  EXPECT_EQ(r->Infos[1].Comment, "Поле2");
  EXPECT_EQ(r->Infos[1].DataType, dtInteger);
  EXPECT_EQ(r->Infos[1].AccessKind, kWork);
}

TEST_F(DataContainerTest, ReadingCases) {
  // A length of 0 is an empty container of the oldest kind: the next record's byte stays.
  {
    // With a length of 0 there are no fields, and the block is read at position 3.
    auto* r = ReadBack<TFBData>(kDataContainerSub, 0, {255, 0, 0}, sfFullRecord, 3);
    EXPECT_EQ(r->OwnFieldCount, 0);
    TQVMemStream s;
    const uint8_t next[] = {255, 0, 0, 254, 1};
    s.Write(next, 5);
    s.Seek(0);
    // The second copy of the empty record is followed by a 254 byte, which must stay unread.
    r->LoadTypeData(s, sfFullRecord);
    EXPECT_EQ(s.Position(), 3u);
    EXPECT_EQ(s.ReadByteValue(), 254);
  }
  // Format 253 with another reference count: flagged, references skipped, fields read.
  {
    auto* c = AddData<TFBDataCalc>(a3, 4, "C253", kDataCalcSub);
    // Two references, while the record carries three; the mismatch is what this case checks.
    c->SetNRefs(2);
    c->Initialize();
    ASSERT_EQ(c->RefCount(), 2);
    // A marker value that stays in place shows that the record's references were skipped, not
    // copied.
    c->Ref(1) = 77;
    // The length 18 is the count of bytes after the three-byte header.
    const Bytes bytes = {255, 18, 0, 253, 3, 1, 0,      0,     0,      2,        0,
                         0,   0,  3, 0,   0, 0, dtReal, kWork, dtByte, kComputed};
    TQVMemStream t;
    t.Write(bytes.data(), uint16_t(bytes.size()));
    t.Seek(0);
    c->LoadTypeData(t, 0);
    EXPECT_EQ(c->RefsMismatch, 1);
    EXPECT_EQ(c->Refs, (std::vector<uint32_t>{77, 0}));
    EXPECT_EQ(c->Infos[0].DataType, dtReal);
    EXPECT_EQ(c->Infos[1].AccessKind, kComputed);
    EXPECT_EQ(t.Position(), bytes.size());
    c->Initialize();
    EXPECT_EQ(c->RefsMismatch, 0) << "Initialize clears it";
  }
  // Values this system cannot hold fail the block's load; a length that does not match too.
  struct Bad {
    const char* what;
    Bytes bytes;
  };
  // Type 9 and access 24 are outside what a field can hold; "length" carries a byte beyond the one
  // field; "no mark" starts with 254 instead of 255.
  const Bad bad[] = {
      {"type 9", {255, 4, 0, 251, 0, 9, kWork}},
      {"access 24", {255, 4, 0, 251, 0, dtWord, 24}},
      {"length", {255, 5, 0, 251, 0, dtWord, kWork, 0}},
      {"no mark", {254, 4, 0, 251, 0, dtWord, kWork}},
  };
  // One single-field block serves every damaged record; each load must throw vante::EZul.
  auto* r = AddData<TFBDataCalc>(a3, 5, "Bad", kDataCalcSub);
  r->SetNRefs(1);
  for (const Bad& b : bad) {
    SCOPED_TRACE(b.what);
    TQVMemStream s;
    s.Write(b.bytes.data(), uint16_t(b.bytes.size()));
    s.Seek(0);
    EXPECT_THROW(r->LoadTypeData(s, 0), vante::EZul);
  }
}

TEST_F(DataContainerTest, ALengthTheWordCannotHoldIsRefused) {
  auto* c = AddData<TFBData>(a3, 1, "Long", kDataContainerSub);
  // 255 fields whose comments are 255 characters each already take 65,025 bytes of comment text;
  // with the rest of the full record, the length word cannot hold it.
  c->SetNRefs(255);
  for (int i = 1; i <= 255; ++i) c->Infos[size_t(i - 1)].Comment = std::string(255, 'x');
  TQVMemStream s;
  EXPECT_THROW(c->SaveTypeData(s, sfFullRecord), vante::EAssertionFailed);
  EXPECT_EQ(s.Size(), 0u) << "nothing written";
  // The short record has no names and no comments, so it fits the same stream.
  EXPECT_NO_THROW(c->SaveTypeData(s, 0)) << "the short record fits";
}

TEST_F(DataContainerTest, FieldsComeAndGoWithTheirValues) {
  auto* c = AddData<TFBData>(a3, 1, "D", kDataContainerSub);
  // 255 is the most fields a container takes; the cell array and the field states grow with it,
  // and 256 fails an assertion.
  c->SetNRefs(255);
  EXPECT_EQ(c->NFields, 255);
  EXPECT_EQ(c->FieldStates.size(), 255u);
  EXPECT_THROW(c->SetNRefs(256), vante::EAssertionFailed);
  // Field 255 exists: it can be deleted and inserted.
  c->SetFieldType(255, dtInteger);
  // Field n's value lives in Values[n - 1], so this is field 255's cell, cleared by the delete.
  c->Values[254] = 9;
  c->DeleteField(255);
  EXPECT_EQ(c->Values[254], 0u);
  c->InsertField(255);
  // A string dropped with its field is released.
  const uint32_t h = StrNew("строка");
  c->SetFieldType(3, dtString);
  StrAssign(c->Values[2], h);
  c->SetFieldType(4, dtInteger);
  c->Values[3] = 44;
  ASSERT_EQ(StrRefCount(h), 2);
  c->DeleteField(3);
  EXPECT_EQ(StrRefCount(h), 1);
  EXPECT_EQ(c->Values[2], 44u) << "the fields above move down";
  EXPECT_EQ(c->Infos[2].DataType, dtInteger);
  // Inserting at 2 adds an untyped field and pushes the value 44 back up to Values[3].
  c->InsertField(2);
  EXPECT_EQ(c->Infos[1].DataType, dtNone);
  EXPECT_EQ(c->Values[3], 44u);
  c->SetFieldType(5, dtString);
  StrAssign(c->Values[4], h);
  // Shrinking to four fields drops field 5 and its string reference; StrRelease then drops the
  // test's own.
  c->SetNRefs(4);
  EXPECT_EQ(StrRefCount(h), 1);
  StrRelease(h);
  EXPECT_EQ(c->NFields, 4);
  // After the moves, RenumberFields makes each field's FldInd equal to its position.
  c->RenumberFields();
  for (int i = 1; i <= 4; ++i) EXPECT_EQ(c->FieldInfoByIndex(i)->FldInd, i);
}

// --- change detection --------------------------------------------------------------------------------

class ChangeDetectionTest : public DataContainerTest {
protected:
  void SetUp() override {
    DataContainerTest::SetUp();
    // fbOnlyNU with K1 off the middle level is the case where a block is watched at all.
    SetAllOnSU(false);  // K1 runs on its lower level
    d = AddData<TFBData>(a3, 1, "Watched", kDataContainerSub);
    d->Flags |= fbOnlyNU;
  }
  // Clears the three change flags, serves one scan and answers the flags that scan raised.
  uint16_t Raised() {
    d->Flags &= uint16_t(~(fbSetpointsChanged | fbCommandsChanged | fbDirValuesChanged));
    d->Serve();
    return d->Flags & (fbSetpointsChanged | fbCommandsChanged | fbDirValuesChanged);
  }
  TFBData* d = nullptr;
};

TEST_F(ChangeDetectionTest, EachChannelRaisesItsFlagOnceByTheBytes) {
  struct Row {
    uint8_t access;
    uint16_t flag;
  };
  const Row rows[] = {
      {5, fbSetpointsChanged}, {10, fbSetpointsChanged}, {23, fbSetpointsChanged}, {7, fbCommandsChanged},
      {9, fbDirValuesChanged}, {22, fbDirValuesChanged}, {kComputed, 0},           {kWork, 0}};
  for (const Row& row : rows) {
    SCOPED_TRACE(kAccessKindNames[row.access]);
    // Redefining field 1 for each row resets its value to zero, which matches the zero-filled
    // shadow, so the first scan raises nothing.
    Define(d, 1, "V", dtReal, row.access);
    EXPECT_EQ(Raised(), 0) << "zero is what the shadow starts from";
    auto& v = *static_cast<float*>(d->FieldByIndex(1));
    v = 2.5f;
    EXPECT_EQ(Raised(), row.flag);
    EXPECT_EQ(Raised(), 0) << "the same value again";
    // Values are compared as bytes: the same NaN written twice is not a change, although NaN !=
    // NaN as floats.
    v = std::numeric_limits<float>::quiet_NaN();
    EXPECT_EQ(Raised(), row.flag);
    EXPECT_EQ(Raised(), 0) << "the same NaN";
    // -0.0f == 0.0f as floats, yet each switch raises the flag, because the bytes differ.
    v = -0.0f;
    EXPECT_EQ(Raised(), row.flag);
    v = 0.0f;
    EXPECT_EQ(Raised(), row.flag) << "-0 and +0 differ as bytes";
  }
}

TEST_F(ChangeDetectionTest, OnlyABlockOfTheLowerLevelIsWatched) {
  Define(d, 1, "V", dtInteger, kSetpoint);
  auto& v = *static_cast<int32_t*>(d->FieldByIndex(1));
  v = 1;
  // Once the lower level runs on the middle level, nothing is watched, even for a changed value.
  SetAllOnSU(true);
  EXPECT_EQ(Raised(), 0) << "the lower level runs on the middle level";
  SetAllOnSU(false);
  d->Flags &= uint16_t(~fbOnlyNU);
  EXPECT_EQ(Raised(), 0) << "the block executes here";
  // A block marked for both levels is not watched; ResetWatch drops the prepared shadow, which
  // stays empty.
  d->Flags |= fbOnlyNU | fbOnlySU;
  d->ResetWatch();
  v = 2;
  EXPECT_EQ(Raised(), 0) << "nowhere on the lower level: nothing watched";
  EXPECT_TRUE(d->Shadow.empty());
  d->Flags &= uint16_t(~fbOnlySU);
  // Back to lower level only: the rebuilt shadow starts from zero, so the value 2 raises the
  // setpoint flag.
  d->ResetWatch();
  EXPECT_EQ(Raised(), fbSetpointsChanged);
}

// Everything that frees the shadow cells forgets that they were prepared (ASan sees a freed read).
TEST_F(ChangeDetectionTest, AStructuralChangeAfterPreparingReadsNoFreedCell) {
  for (int i = 1; i <= 3; ++i) Define(d, i, "V", dtInteger, kSetpoint);
  // The first scan prepares one shadow cell per setpoint field.
  EXPECT_EQ(Raised(), 0);
  ASSERT_EQ(d->Shadow.size(), 3u);
  d->SetNRefs(5);
  // Access 22 is a directive-value channel, so writing 1 into field 5 raises fbDirValuesChanged.
  Define(d, 5, "W", dtInteger, 22);
  *static_cast<int32_t*>(d->FieldByIndex(5)) = 1;
  EXPECT_EQ(Raised(), fbDirValuesChanged);
  EXPECT_EQ(d->Shadow.size(), 4u);
  // Field 5 becomes field 4 and the block shrinks; the shadow is prepared again from zero, so the
  // same value 1 raises the flag once more.
  d->DeleteField(1);
  d->SetNRefs(4);
  EXPECT_EQ(Raised(), fbDirValuesChanged) << "prepared afresh: the shadows start from zero";
  EXPECT_EQ(d->Shadow.size(), 3u);
  // Through the kernel's field write: the same detection.
  ProgramKind = 0;
  const int32_t three = 3;
  d->Flags &= uint16_t(~fbDirValuesChanged);
  // A write through SetFieldValue raises the flag straight away, with no Serve in between.
  d->SetFieldValue(4, &three);
  EXPECT_TRUE(d->Flags & fbDirValuesChanged);
}

// --- commutation ---------------------------------------------------------------------------------------

TEST_F(DataContainerTest, CommutationMovesTheProjectsReferencesToTheContainerAndBack) {
  TFBDataCalc* c = ThreeFields();
  Define(c, 4, "R", dtReal, kWork);
  c->Ref(4) = PackRef(1, 1, TCalcBank::fReal);
  // Two container fields on one field: the lower one wins.
  Define(c, 5, "X2", dtWord, kWork);
  c->Ref(5) = PackRef(1, 1, TCalcBank::fWord);
  // K1.A1.S refers locally; K2 has aggregates 1 and 3, the referrer behind the gap.
  program->SetRefCount(3);
  program->Refs = {PackRef(1, 1, TCalcBank::fWord), PackRef(1, 1, TCalcBank::fReal),
                   PackRef(1, 1, TCalcBank::fInt)};
  // K2 gets aggregate 3 while aggregate 2 is missing, so the referrer sits after a gap in the
  // aggregate list.
  auto* b3 = static_cast<TAgr*>(CreateFbByType(dev2, PackRef(3, 0, 0), catAggregate, 1, 0));
  b3->Name = "B3";
  b3->SetNRefs(2);
  dev2->PutAgr(b3);
  b3->InitFields();
  auto* far = static_cast<TSCV*>(AddOn(dev2, b3, 1, "Far", catCalculator, kMultiLineCalcSub));
  far->SetRefCount(2);
  // The first reference reaches K1's bank by GlobalId; the second is K2's own A1.B, which is not
  // the container's target.
  far->Refs = {PackRef(kRefByGlobalId, bank->GlobalId, TCalcBank::fWord), PackRef(1, 1, TCalcBank::fWord)};
  prj.InitRefs();
  const std::vector<uint32_t> before = program->Refs, farBefore = far->Refs;

  c->Comutate();
  EXPECT_EQ(program->Refs, (std::vector<uint32_t>{PackRef(3, 1, 1), PackRef(3, 1, 4), before[2]}));
  EXPECT_EQ(far->Refs, (std::vector<uint32_t>{PackRef(kRefByGlobalId, c->GlobalId, 1), farBefore[1]}))
      << "K2's own A1.B is another block; the other controller reaches the container by GlobalId";
  EXPECT_EQ(c->Ref(1), PackRef(1, 1, TCalcBank::fWord)) << "the container itself is left alone";

  // UnComutate restores both reference lists exactly as they were before Comutate.
  c->UnComutate();
  EXPECT_EQ(program->Refs, before);
  EXPECT_EQ(far->Refs, farBefore);
}

// --- texts ---------------------------------------------------------------------------------------------

TEST_F(DataContainerTest, AForwardedFieldAnswersTheTargetsTextOncePerThread) {
  auto* c1 = AddData<TFBDataCalc>(a3, 1, "C1", kDataCalcSub);
  Define(c1, 1, "M", dtByte, kWork);
  c1->Ref(1) = PackRef(1, 1, TCalcBank::fMode);
  auto* c2 = AddData<TFBDataCalc>(a3, 2, "C2", kDataCalcSub);
  Define(c2, 1, "M2", dtByte, kWork);
  // C2's field points at C1's field, so C2 forwards to a forwarder: a nested call that answers "".
  c2->Ref(1) = PackRef(3, 1, 1);
  prj.InitRefs();
  const uint8_t run = 1;
  EXPECT_EQ(c1->GetFieldValueText(1, &run), "Пуск");
  EXPECT_EQ(c1->GetFieldCommandText(1, &run), "Run");
  EXPECT_EQ(c2->GetFieldValueText(1, &run), "") << "a container standing for a container: nested";

  // Another thread inside the same text does not make this thread's call a nested one.
  std::promise<void> entered, release;
  std::shared_future<void> go = release.get_future().share();
  std::thread::id holder;
  // The hook blocks only the worker thread inside the bank's text; the main thread's call passes
  // straight through.
  gOnBankText = [&] {
    if (std::this_thread::get_id() != holder) return;
    entered.set_value();
    go.wait();
  };
  std::string held;
  // The worker names itself before it asks: naming it from here could come after its call.
  std::thread t([&] {
    holder = std::this_thread::get_id();
    ProjectScope scope(&prj);
    held = c1->GetFieldValueText(1, &run);
  });
  // The main thread asks only once the worker is inside the text, so both calls overlap.
  entered.get_future().wait();
  EXPECT_EQ(c1->GetFieldValueText(1, &run), "Пуск");
  release.set_value();
  t.join();
  // The hook is cleared after the join, so later tests see no hook.
  gOnBankText = nullptr;
  EXPECT_EQ(held, "Пуск");
}

// --- design check and export ------------------------------------------------------------------------

TEST_F(DataContainerTest, TheCheckReportsEachFieldOfAnotherTypeOnceAndTheExportListsTheFields) {
  TFBDataCalc* c = ThreeFields();
  // Y is Boolean and the integer target differs in type; binding has not run yet, so the check
  // must read the reference itself.
  c->Ref(3) = PackRef(1, 1, TCalcBank::fInt);  // Boolean field, integer target; not bound yet
  std::string text;
  c->CheckSettings(text);
  const std::string line = "поле типа <Логическое> ссылается на поле типа <Дл. целое>";
  ASSERT_NE(text.find(line), std::string::npos) << text;
  // find equals rfind only when the line occurs exactly once.
  EXPECT_EQ(text.find(line), text.rfind(line)) << "once";
  EXPECT_EQ(text.find("поле типа <Слово>"), std::string::npos) << "X matches B.WordVal";
  std::string exported;
  c->ExportText(0, exported);
  // Lines are joined by CRLF with none after the last; fields with no comment export as 'Поле N',
  // and the quotes are doubled.
  EXPECT_EQ(exported,
            "X ('Поле 1') Тип='Слово' Доступ='Уставка'\r\n"
            "S ('Строка ''с кавычкой''') Тип='Строка' Доступ='Рабочие данные (RW)'\r\n"
            "Y ('Поле 3') Тип='Логическое' Доступ='Директива-команда'");
  // At AccessLevel 4 the count is -1; at 0 it is the three fields.
  AccessLevel = 4;
  EXPECT_EQ(c->EditableRefCount(), -1);
  AccessLevel = 0;
  EXPECT_EQ(c->EditableRefCount(), 3);
}

}  // namespace
}  // namespace calc::testing
