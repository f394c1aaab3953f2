// The field editor's rules on the data blocks' project: inserting, deleting and exchanging fields with
// the rest of the project's references following, binding a field to another block's field, the cells
// by mode, and the data calculators' additions (procedure kinds, templates with their instances,
// declarations).
#include <gtest/gtest.h>

#include "calc/blocks/alarm_modifier.h"
#include "calc/blocks/qvfbdecl.h"
#include "calc/data_project.h"
#include "kolt/block/fbstring.h"
#include "kolt/block/fbtypes.h"
#include "kolt/block/qvaccess.h"
#include "kolt/block/qvfbutil.h"
#include "kolt/io/qvfbio.h"
#include "kolt/project/qvproject.h"
#include "platform/blockmem.h"
#include "project_golden.h"
#include "ui/forms/calc/data_field_editor.h"

namespace calc::testing {
namespace {

using namespace kolt;
using forms::EditResult;
using forms::TDataFieldEditor;
using forms::TDataSCVEditor;

// Access kind given to most defined fields; in the board test a Boolean field of this kind is
// passed over, while kind 12 fields are bound.
constexpr uint8_t kRulesWork = 20;

// Each structural edit on D is checked through R's three references to D's fields, so those
// references must follow every insert, delete and exchange. SetUp puts the editor in designer mode
// with full access, and single tests lower either setting to check that edits are refused.
class DataFormRules : public DataProject {
protected:
  void SetUp() override {
    DataProject::SetUp();
    // Designer mode: the test that sets ProgramKind to 2 finds EditMode false and every structural
    // edit refused.
    ProgramKind = 1;
    // Level 4 allows structural edits; at level 3, the running project, insertion is refused and
    // only value cells stay editable.
    AccessLevel = 4;
    // D: five word fields; R: a data calculator whose references read D.2, D.3 and D.5.
    d = AddData<TFBData>(a3, 1, "D", kDataContainerSub);
    for (int i = 1; i <= 5; ++i) Define(d, i, ("F" + std::to_string(i)).c_str(), dtWord, kRulesWork);
    r = AddData<TFBDataCalc>(a3, 2, "R", kDataCalcSub);
    for (int i = 1; i <= 3; ++i) Define(r, i, ("X" + std::to_string(i)).c_str(), dtWord, kRulesWork);
    // The first two arguments repeat D's place given to AddData (3 and position 1); the third is
    // the field number that RFields reads back, so R starts reading fields 2, 3 and 5.
    r->Refs[0] = PackRef(3, 1, 2);
    r->Refs[1] = PackRef(3, 1, 3);
    r->Refs[2] = PackRef(3, 1, 5);
    // Resolves the packed references into targets; the interrupted-insert test compares R's
    // Targets, which are only right after this call.
    prj.InitRefs();
  }
  // ProgramKind and AccessLevel are shared settings, so they are reset here; otherwise a later
  // test would inherit designer mode.
  void TearDown() override {
    AccessLevel = 0;
    ProgramKind = 0;
    DataProject::TearDown();
  }
  // Field numbers of R's three references in order, {2, 3, 5} right after SetUp.
  std::vector<int> RFields() { return {RefField(r->Refs[0]), RefField(r->Refs[1]), RefField(r->Refs[2])}; }

  TFBData* d = nullptr;
  TFBDataCalc* r = nullptr;
};

// Inserting into an empty container adds one default field: name and comment numbered 1, word
// type, access kind 10, and one OnChanged call.
TEST_F(DataFormRules, InsertGivesTheNumberedDefaultFieldAfterTheFixedOnes) {
  // The new field's number counts the fields that are not fixed after the insert: 1 here, and 6
  // when D's five fields grow to six.
  auto* empty = AddData<TFBData>(a3, 3, "E", kDataContainerSub);
  TDataFieldEditor e(empty, dev, &prj);
  int told = 0;
  e.OnChanged = [&] { ++told; };
  ASSERT_TRUE(e.InsertField(1).ok);
  ASSERT_EQ(empty->OwnFieldCount, 1);
  const TFieldInfoFull& f = empty->Infos[0];
  EXPECT_EQ(f.Name, "Field1");
  EXPECT_EQ(f.Comment, "Поле1");
  EXPECT_EQ(f.DataType, dtWord);
  EXPECT_EQ(f.AccessKind, 10);
  EXPECT_EQ(kAccessKindNames[f.AccessKind], std::string("Уставка"));
  EXPECT_EQ(told, 1);

  // A template's field 1 is its own: the first user field is numbered 1 and stands at field 2.
  auto* t = AddData<TDataClass>(a3, 4, "T", kTemplateSub);
  TDataSCVEditor te(t, dev, &prj);
  // The template keeps one fixed field, so insert position 1 counts from after it and the
  // descriptor lands at Infos[1], with FldInd 2.
  ASSERT_EQ(te.FixedFields(), 1);
  ASSERT_TRUE(te.InsertField(1).ok);
  ASSERT_EQ(t->OwnFieldCount, 2);
  EXPECT_EQ(t->Infos[1].Name, "Field1");
  EXPECT_EQ(t->Infos[1].FldInd, 2);
}

// Inserting at 3 gives D six fields, and R's references from field 3 onward move up by one:
// {2,3,5} becomes {2,4,6}. Deleting that same field again clears R's reference to it and moves the
// later one down, 6 to 5.
TEST_F(DataFormRules, InsertAndDeleteMoveTheOtherBlocksReferences) {
  TDataFieldEditor e(d, dev, &prj);
  ASSERT_TRUE(e.InsertField(3).ok);
  EXPECT_EQ(d->OwnFieldCount, 6);
  // The new field stands at the insert position; its name counts user fields after the insert, so
  // six fields give Field6.
  EXPECT_EQ(d->Infos[2].Name, "Field6");
  EXPECT_EQ(d->Infos[3].Name, "F3");
  EXPECT_EQ(d->Infos[3].FldInd, 4);
  EXPECT_EQ(RFields(), (std::vector<int>{2, 4, 6})) << "from field 3 on, one up";

  // DeleteFields takes numbers as they stand after the insert, so 4 here is the field that was F3.
  ASSERT_TRUE(e.DeleteFields({4}).ok);  // F3 again
  EXPECT_EQ(d->OwnFieldCount, 5);
  EXPECT_EQ(RFields(), (std::vector<int>{2, 0, 5})) << "the reference to it cleared, later ones down";
  EXPECT_EQ(r->Refs[1], 0u);
  // After the delete, FldInd runs 1..5 with no gap, so descriptor positions and field numbers
  // agree again.
  for (int i = 1; i <= 5; ++i) EXPECT_EQ(d->Infos[size_t(i - 1)].FldInd, i);
  // The saved project must match the golden file byte for byte, which catches any other state the
  // edits leave behind.
  ExpectProjectGolden(prj, "container_insert_delete");
}

// One fixed field in the request makes the whole call fail, so Kp, listed with it, is not deleted
// either; the message names the fixed field.
TEST_F(DataFormRules, DeletingAFixedFieldRefusesTheWholeDeletion) {
  auto* t = AddData<TDataClass>(a3, 4, "T", kTemplateSub);
  Define(t, 2, "Kp", dtInteger, kRulesWork);
  TDataSCVEditor e(t, dev, &prj);
  const EditResult res = e.DeleteFields({1, 2});
  EXPECT_FALSE(res.ok);
  EXPECT_EQ(res.message, "Нельзя удалять поля " + t->Infos[0].Name);
  EXPECT_EQ(t->OwnFieldCount, 2);
  EXPECT_EQ(t->Infos[1].Name, "Kp");
}

// C's fifth field is given values, states and references that differ from its fourth, so
// MoveField(4, +1) can be seen to swap them. The names, values, archive flags and own references
// trade places, FldInd stays by position, and R's references to C.4 and C.5 trade their field
// numbers.
TEST_F(DataFormRules, ExchangeSwapsValuesStatesOwnAndOthersReferences) {
  auto* c = AddData<TFBDataCalc>(a3, 3, "C", kDataCalcSub);
  for (int i = 1; i <= 5; ++i) Define(c, i, ("C" + std::to_string(i)).c_str(), dtString, kRulesWork);
  StrSet(c->Values[3], "four");
  StrSet(c->Values[4], "five");
  c->FieldStates[3].Archive = 1;
  // C's own reference on field 4, pointing to the bank's string field, must travel with the field
  // to position 5.
  c->Refs[3] = PackRef(1, 1, TCalcBank::fStr);
  // R now reads C.4 and C.5 instead of D's fields, so the exchange is checked on another block's
  // references too.
  r->Refs[0] = PackRef(3, 3, 4);
  r->Refs[1] = PackRef(3, 3, 5);
  prj.InitRefs();
  TDataFieldEditor e(c, dev, &prj);
  ASSERT_TRUE(e.RefsShown());
  ASSERT_TRUE(e.MoveField(4, +1).ok);
  EXPECT_EQ(c->Infos[3].Name, "C5");
  EXPECT_EQ(c->Infos[4].Name, "C4");
  EXPECT_EQ(c->Infos[3].FldInd, 4);
  EXPECT_EQ(StrView(c->Values[3]), "five");
  EXPECT_EQ(StrView(c->Values[4]), "four");
  EXPECT_EQ(c->FieldStates[4].Archive, 1);
  EXPECT_EQ(c->FieldStates[3].Archive, 0);
  EXPECT_EQ(c->Refs[4], PackRef(1, 1, TCalcBank::fStr));
  EXPECT_EQ(c->Refs[3], 0u);
  EXPECT_EQ(RefField(r->Refs[0]), 5);
  EXPECT_EQ(RefField(r->Refs[1]), 4);
  // Moving the last field down has no neighbour to swap with and is refused.
  EXPECT_FALSE(e.MoveField(5, +1).ok) << "the last field has no lower neighbour";
}

// EditRef copies name, comment and type from the target while the field's name still equals the
// old target's name. Once the user renames the field, later retargeting changes only the type.
TEST_F(DataFormRules, AReferenceNamesTheFieldUnlessTheUserRenamedIt) {
  auto* c = AddData<TFBDataCalc>(a3, 3, "C", kDataCalcSub);
  TDataFieldEditor e(c, dev, &prj);
  // Inserting at OwnFieldCount + 1 appends each time, so after seven calls Infos[6] is the seventh
  // field, Field7.
  for (int k = 0; k < 7; ++k) ASSERT_TRUE(e.InsertField(c->OwnFieldCount + 1).ok);
  ASSERT_EQ(c->Infos[6].Name, "Field7");
  ASSERT_TRUE(e.EditRef(7, PackRef(1, 1, TCalcBank::fInt)).ok);
  const TFieldInfoFull* intInfo = bank->FieldInfoByIndex(TCalcBank::fInt);
  EXPECT_EQ(c->Infos[6].Name, intInfo->Name);
  EXPECT_EQ(c->Infos[6].Comment, intInfo->Comment);
  EXPECT_EQ(c->Infos[6].DataType, dtInteger);

  // Still the old target's name: follows the new target.
  ASSERT_TRUE(e.EditRef(7, PackRef(1, 1, TCalcBank::fReal)).ok);
  EXPECT_EQ(c->Infos[6].Name, bank->FieldInfoByIndex(TCalcBank::fReal)->Name);
  EXPECT_EQ(c->Infos[6].DataType, dtReal);
  // Renamed by the user: keeps the name, takes the type.
  ASSERT_TRUE(e.SetName(7, " Mine ").ok);
  EXPECT_EQ(c->Infos[6].Name, "Mine") << "trimmed";
  ASSERT_TRUE(e.EditRef(7, PackRef(1, 1, TCalcBank::fWord)).ok);
  EXPECT_EQ(c->Infos[6].Name, "Mine");
  EXPECT_EQ(c->Infos[6].DataType, dtWord);
  EXPECT_FALSE(e.CellEditable(7, TDataFieldEditor::colType)) << "a bound field takes its target's type";

  // A blank inside the name is refused with a message, and the previous name stays.
  const EditResult blank = e.SetName(7, "a b");
  EXPECT_FALSE(blank.ok);
  EXPECT_EQ(blank.message, "В имени поля не могут быть пробелы!");
  EXPECT_EQ(c->Infos[6].Name, "Mine");
}

// At access level 3 the project counts as running: no structural edits and no renaming, but values
// and references stay editable. A reference change is accepted only when the new target has the
// field's type.
TEST_F(DataFormRules, WhileRunningATargetOfAnotherTypeIsRefusedAndTheOldReferenceStays) {
  auto* c = AddData<TFBDataCalc>(a3, 3, "C", kDataCalcSub);
  Define(c, 1, "W", dtWord, kRulesWork);
  c->Refs[0] = PackRef(1, 1, TCalcBank::fWord);
  prj.InitRefs();
  TDataFieldEditor e(c, dev, &prj);
  // Lowered after the editor is built, so the running rules are read at each call, not fixed at
  // construction.
  AccessLevel = 3;
  // The running project: the editor offers no structural edit, the reference cell is the value rule's.
  EXPECT_FALSE(e.InsertField(1).ok);
  EXPECT_FALSE(e.CellEditable(1, TDataFieldEditor::colName));
  EXPECT_TRUE(e.CellEditable(1, TDataFieldEditor::colValue));
  // The cell has already written the new reference, to a real field; SetFieldRef gets the previous
  // one and, refusing the type, writes it back into Refs[0].
  c->Refs[0] = PackRef(1, 1, TCalcBank::fReal);
  const EditResult res = e.SetFieldRef(PackRef(1, 1, TCalcBank::fWord), 1, 1);
  EXPECT_FALSE(res.ok);
  EXPECT_EQ(res.message, "Неверная ссылка или не того типа");
  EXPECT_EQ(c->Refs[0], PackRef(1, 1, TCalcBank::fWord));
  EXPECT_EQ(c->Infos[0].DataType, dtWord);
  // The same type is accepted while running; the name stays.
  c->Refs[0] = PackRef(1, 1, TCalcBank::fWord);
  EXPECT_TRUE(e.SetFieldRef(0, 1, 1).ok);
  EXPECT_EQ(c->Infos[0].Name, "W");
}

// Outside the designer, with ProgramKind 2, every structural or name edit fails and D is left as
// SetUp built it.
TEST_F(DataFormRules, OutsideTheDesignerNothingIsEditableButValues) {
  ProgramKind = 2;
  TDataFieldEditor e(d, dev, &prj);
  EXPECT_FALSE(e.EditMode());
  EXPECT_FALSE(e.InsertField(1).ok);
  EXPECT_FALSE(e.DeleteFields({1}).ok);
  EXPECT_FALSE(e.SetName(1, "x").ok);
  EXPECT_EQ(d->OwnFieldCount, 5);
  EXPECT_EQ(d->Infos[0].Name, "F1");
}

// A field at the 255 limit: refused as a message, the fields before stay.
TEST_F(DataFormRules, TheFieldLimitIsAMessageAndTheAddedFieldsStay) {
  // Defining field 254 gives the block 254 fields, so exactly one insert fits before the 255
  // limit.
  auto* big = AddData<TFBData>(a3, 3, "Big", kDataContainerSub);
  Define(big, 254, "Last", dtWord, kRulesWork);
  TDataFieldEditor e(big, dev, &prj);
  EXPECT_TRUE(e.InsertField(255).ok);
  // The 256th field is refused with a message rather than a throw, and the 255th field added
  // before stays.
  const EditResult res = e.InsertField(256);
  EXPECT_FALSE(res.ok);
  EXPECT_EQ(res.message, "Слишком много полей");
  EXPECT_EQ(big->OwnFieldCount, 255);
}

// An exception in the hook after the structure changed: the count, the descriptors and the project's
// references agree.
TEST_F(DataFormRules, AnInterruptedInsertLeavesTheFieldsAndReferencesConsistent) {
  // The hook throws after the insert has changed the structure, so the count, renumbering and
  // reference moves must all be finished before FieldsChanged is called.
  struct Throwing : TDataFieldEditor {
    using TDataFieldEditor::TDataFieldEditor;
    void FieldsChanged() override { throw std::runtime_error("hook"); }
  } e(d, dev, &prj);
  EXPECT_THROW(e.InsertField(1), std::runtime_error);
  EXPECT_EQ(d->OwnFieldCount, 6);
  for (int i = 1; i <= 6; ++i) EXPECT_EQ(d->Infos[size_t(i - 1)].FldInd, i);
  // An insert at 1 moves every R reference up by one: {2,3,5} becomes {3,4,6}.
  EXPECT_EQ(RFields(), (std::vector<int>{3, 4, 6}));
  // R's first target points at D's field 3, where F2 now stands, so the references were resolved
  // again before the hook threw.
  EXPECT_EQ(r->Targets[0], platform::ToGuest(d->FieldByIndex(3))) << "resolved again";
}

// The alarm modifier's watched references (kind "Байтовое") become the hub's fields; a second reference
// of the same name is a skip.
TEST_F(DataFormRules, AddingABlocksReferencesMakesTheContainerTheirHub) {
  // The modifier's first two references are left empty; only the two that point at bank fields can
  // become hub fields.
  auto* m = static_cast<TFBAlm*>(AddOn(dev, a1, 21, "M", catCalculator, kAlarmModifierSub));
  m->SetNRefs(4);
  m->Refs[2] = PackRef(1, 1, TCalcBank::fMode);
  m->Refs[3] = PackRef(1, 1, TCalcBank::fWord);
  auto* hub = AddData<TFBDataCalc>(a3, 4, "H", kDataCalcSub);
  prj.InitRefs();
  TDataFieldEditor e(hub, dev, &prj);
  // Only the first reference becomes a field: the hub gets one byte field, and its reference takes
  // over the modifier's old target, bank fMode. The modifier is then pointed at hub field 1.
  const EditResult res = e.AddRefsOf(m, false, 0);
  EXPECT_EQ(res.message,
            "Ссылки ByteAlarm ФБ M не добавлены потому, что одноименные поля уже присутствуют в списке.");
  ASSERT_EQ(hub->OwnFieldCount, 1) << "the vectors are no field references";
  const TFieldInfoFull& f = hub->Infos[0];
  EXPECT_EQ(f.Name, "M_ByteAlarm");
  EXPECT_EQ(f.Comment, "M Перечислимый аларм");
  EXPECT_EQ(f.DataType, dtByte);
  // Bit 0 of the modifier's Flags decides the access kind: set gives 14, clear gives 12.
  EXPECT_EQ(f.AccessKind, (m->Flags & 1) ? 14 : 12)
      << "a read-only reference: computed, or status on the middle level";
  EXPECT_EQ(hub->Refs[0], PackRef(1, 1, TCalcBank::fMode)) << "the field stands for the old target";
  EXPECT_EQ(m->Refs[2], PackRef(3, 4, 1)) << "the modifier now reads the hub";
  EXPECT_EQ(m->Refs[3], PackRef(1, 1, TCalcBank::fWord)) << "skipped, untouched";
}

// Channels 1-4 of a discrete input board, channel 2 already read elsewhere: the free Boolean fields of
// input kinds take channels 1, 3 and 4 in order; word fields and an output kind are passed over.
TEST_F(DataFormRules, BindingABoardFillsTheFreeFieldsThatFit) {
  // The board sits at position 20 of aggregate 3, so references to its channel k are packed as
  // PackRef(3, 20, ChannelOfField(k)).
  auto* board = static_cast<TFBIOBoard*>(CreateFbByType(dev, PackRef(3, 20, 0), catIoBoard, 1, 0));
  board->Name = "DI";
  a3->PutFB(board);
  board->InitFields();
  board->SetNRefs(4);
  ASSERT_EQ(board->Channels, 4);
  auto* c = AddData<TFBDataCalc>(a3, 3, "C", kDataCalcSub);
  Define(c, 1, "W", dtWord, kRulesWork);       // wrong type
  Define(c, 2, "Out", dtBoolean, kRulesWork);  // "Рабочие данные (RW)": may change running
  Define(c, 3, "In1", dtBoolean, 12);          // "Вычисляемое"
  Define(c, 4, "In2", dtBoolean, 12);
  Define(c, 5, "In3", dtBoolean, 12);
  // R reads channel 2, so BindBoard must leave that channel out and use channels 1, 3 and 4.
  r->Refs[0] = PackRef(3, 20, ChannelOfField(2));
  prj.InitRefs();
  TDataFieldEditor e(c, dev, &prj);
  // Three fields are bound: In1, In2 and In3, in field order. W has the wrong type and Out has
  // kind kRulesWork, so both are skipped.
  EXPECT_EQ(e.BindBoard(board), 3);
  EXPECT_EQ(c->Refs[0], 0u);
  EXPECT_EQ(c->Refs[1], 0u) << "an input board's channel is no field that may change while running";
  EXPECT_EQ(c->Refs[2], PackRef(3, 20, ChannelOfField(1)));
  EXPECT_EQ(c->Refs[3], PackRef(3, 20, ChannelOfField(3)));
  EXPECT_EQ(c->Refs[4], PackRef(3, 20, ChannelOfField(4)));
  // With every channel now read by some block, a second call binds nothing and returns 0.
  EXPECT_EQ(e.BindBoard(board), 0) << "every channel is read now";
}

// --- data calculators ---------------------------------------------------------------------------------

class DataSCVRules : public DataFormRules {
protected:
  // Template T has fixed field 1 and then Kp, In and Out; In and Out are flagged as instance
  // parameters and compiled as Out := In * Kp. Three instances at positions 6 to 8 point to T
  // through their field 1 reference.
  void SetUp() override {
    DataFormRules::SetUp();
    t = AddData<TDataClass>(a3, 5, "T", kTemplateSub);
    Define(t, 2, "Kp", dtInteger, kRulesWork);
    Define(t, 3, "In", dtInteger, kRulesWork);
    Define(t, 4, "Out", dtInteger, kRulesWork);
    t->SetParamFlag(3, true);
    t->SetParamFlag(4, true);
    ASSERT_EQ(CompileData(t, "Out := In * Kp"), "");
    for (int k = 0; k < 3; ++k) {
      auto* e = AddData<TDataExample>(a3, 6 + k, ("E" + std::to_string(k + 1)).c_str(), kInstanceSub);
      e->Ref(1) = PackRef(3, 5, 0);
      inst.push_back(e);
    }
    // Resolved once so the instances take T's structure before their own references are set;
    // resolving again afterwards picks up R's reference to E2 and E1's reference to the bank.
    prj.InitRefs();
    // R reads E2.Out.
    r->Refs[0] = PackRef(3, 7, 4);
    inst[0]->Ref(3) = PackRef(1, 1, TCalcBank::fInt);
    prj.InitRefs();
  }
  TDataClass* t = nullptr;
  std::vector<TDataExample*> inst;
};

TEST_F(DataSCVRules, ATemplateInsertReachesEveryInstanceAndSurvivesTheRecompile) {
  TDataSCVEditor e(t, dev, &prj);
  // With a fixed field plus three user fields, the insert makes four user fields, so every
  // instance gets Field4 at field 3; In moves to 4 and keeps its parameter flag.
  ASSERT_TRUE(e.InsertField(3).ok);  // before In
  for (TDataExample* x : inst) {
    SCOPED_TRACE(x->Name);
    ASSERT_EQ(x->OwnFieldCount, 5);
    EXPECT_EQ(x->FieldInfoByIndex(4)->Name, "In");
    EXPECT_EQ(x->FieldInfoByIndex(3)->Name, "Field4");
    EXPECT_TRUE(x->ParamFlag(4));
    EXPECT_FALSE(x->ParamFlag(3));
  }
  // E1's own reference belongs to In and so moves from field 3 to field 4.
  EXPECT_EQ(inst[0]->Ref(4), PackRef(1, 1, TCalcBank::fInt)) << "the instance's reference moved with In";
  EXPECT_EQ(RefField(r->Refs[0]), 5) << "E2.Out moved up";
  // The compile ran in FieldsChanged: the code runs on each instance as the insert left it.
  bank->IntVal = 4;
  // Values[1] is field 2, Kp. E1's In reads bank IntVal 4 and Out is field 5 after the insert, so
  // a correct recompile gives 4 * 3 = 12.
  t->Values[1] = 3;
  for (TDataExample* x : inst) x->Serve();
  EXPECT_EQ(*static_cast<int32_t*>(inst[0]->FieldByIndex(5)), 12);

  // Deleting field 3 undoes the insert: four fields again, R back at field 4, and E1's reference
  // back at 3.
  ASSERT_TRUE(e.DeleteFields({3}).ok);
  EXPECT_EQ(inst[2]->OwnFieldCount, 4);
  EXPECT_EQ(RefField(r->Refs[0]), 4);
  EXPECT_EQ(inst[0]->Ref(3), PackRef(1, 1, TCalcBank::fInt));
  ExpectProjectGolden(prj, "template_three_instances");
}

// The parameter flag decides which side edits what. An unflagged field's value is edited in the
// template and its reference follows the template; a flagged field's reference is edited in each
// instance. Instances never edit names or structure.
TEST_F(DataSCVRules, TheInstanceFlagDecidesWhichSideEditsValueAndReference) {
  TDataSCVEditor te(t, dev, &prj);
  TDataSCVEditor ie(inst[0], dev, &prj);
  // Fixed field 1 is hidden in the template editor, so the first shown field is 2.
  EXPECT_EQ(te.FirstShownField(), 2);
  EXPECT_FALSE(te.CellEditable(3, TDataSCVEditor::colValue))
      << "an instance field has no value in the template";
  EXPECT_TRUE(te.CellEditable(2, TDataSCVEditor::colValue));
  EXPECT_TRUE(ie.CellEditable(3, TDataSCVEditor::colRef));
  EXPECT_FALSE(ie.CellEditable(2, TDataSCVEditor::colRef)) << "follows the template";
  EXPECT_FALSE(ie.CellEditable(3, TDataSCVEditor::colName));
  EXPECT_FALSE(ie.StructureEditable());

  // Setting the flag in the template reaches every instance at once and moves the editing from
  // template value to instance reference.
  ASSERT_TRUE(te.SetParamFlag(2, true).ok);
  EXPECT_FALSE(te.CellEditable(2, TDataSCVEditor::colValue));
  for (TDataExample* x : inst) EXPECT_TRUE(x->ParamFlag(2)) << x->Name;
  EXPECT_TRUE(ie.CellEditable(2, TDataSCVEditor::colRef));
}

TEST_F(DataSCVRules, ExchangingProcedureFieldsExchangesTheirKinds) {
  auto* p = AddData<TFBDataProc>(a3, 10, "P", kDataProcSub);
  Define(p, 1, "A", dtInteger, kRulesWork);
  Define(p, 2, "B", dtInteger, kRulesWork);
  Define(p, 3, "C", dtInteger, kRulesWork);
  // Only two kind bytes are stored for three fields; a field past the end of the text reads as
  // kind 0.
  p->Kinds = std::string("\x01\x02", 2);
  TDataSCVEditor e(p, dev, &prj);
  EXPECT_EQ(e.ParamKind(3), 0) << "past the text's end";
  // Swapping fields 1 and 2 swaps their kinds, giving 2 then 1.
  ASSERT_TRUE(e.MoveField(1, +1).ok);
  EXPECT_EQ(e.ParamKind(1), 2);
  EXPECT_EQ(e.ParamKind(2), 1);
  ASSERT_TRUE(e.InsertField(2).ok);
  // The inserted field gets kind 0 at position 2, and the text is padded to one byte per field:
  // four fields give four bytes.
  EXPECT_EQ(p->Kinds, std::string("\x02\x00\x01\x00", 4));
  ASSERT_TRUE(e.DeleteFields({1}).ok);
  // Deleting field 1 drops its byte: {2,0,1,0} becomes {0,1,0}.
  EXPECT_EQ(e.ParamKind(1), 0);
  EXPECT_EQ(e.ParamKind(2), 1);
}

// In a project that is not a library, a declaration is not in edit mode. Only the references of
// fields carrying its parameter flag stay editable, and that flag's second name shows it.
TEST_F(DataSCVRules, ADeclarationOutsideALibraryEditsOnlyItsExternalReferences) {
  ASSERT_FALSE(prj.IsLibraryProject());
  auto* decl = AddData<TFBDecl>(a3, 11, "Decl", kDeclarationSub);
  Define(decl, 1, "Inner", dtInteger, kRulesWork);
  Define(decl, 2, "Outer", dtInteger, kRulesWork);
  decl->SetParamFlag(2, true);
  TDataSCVEditor e(decl, dev, &prj);
  EXPECT_EQ(e.ParamFlagNames().second, std::string("Внешняя ссылка"));
  EXPECT_FALSE(e.EditMode());
  EXPECT_FALSE(e.InsertField(1).ok);
  EXPECT_FALSE(e.CellEditable(1, TDataSCVEditor::colRef));
  EXPECT_FALSE(e.CellEditable(2, TDataSCVEditor::colName));
  EXPECT_TRUE(e.CellEditable(2, TDataSCVEditor::colRef));
}

}  // namespace
}  // namespace calc::testing
