// Calculator templates and instances: a template with three instances on two controllers runs its code on
// each instance's table; renaming, inserting and deleting template fields (as the field editor does it)
// and recompiling; parameter flags on both sides; the re-map's translations; failures of the shared code;
// binding; the lower-level image; the archive and send-up flags, the watched fields and the stored extra.
#include "calc/blocks/calc_template.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "calc/blocks/calc_kinds.h"
#include "calc/compiler/project_compiler.h"
#include "calc/data_project.h"
#include "kolt/block/fbtypes.h"
#include "kolt/block/qvfbutil.h"
#include "kolt/files/fbrecord.h"
#include "kolt/files/qvfile.h"
#include "kolt/project/qvproject.h"
#include "vante/exceptions.h"

namespace calc::testing {
namespace {

using namespace kolt;

constexpr uint8_t kWork = 20, kSetpoint = 10;

class TemplateTest : public DataProject {
protected:
  void SetUp() override {
    DataProject::SetUp();
    // T: Kp a template field (its value in the template); In and Out instance fields.
    t = AddData<TDataClass>(a3, 1, "T", kTemplateSub);
    Define(t, 2, "Kp", dtInteger, kWork);
    Define(t, 3, "In", dtInteger, kWork);
    Define(t, 4, "Out", dtInteger, kWork);
    t->SetParamFlag(3, true);
    t->SetParamFlag(4, true);
    t->Values[1] = 3;
    ASSERT_EQ(CompileData(t, "Out := In * Kp"), "");
    e1 = Instance(a3, 2, "E1");
    e2 = Instance(a3, 3, "E2");
    e3 = Instance(b1, 2, "E3");
    prj.InitRefs();
    // E1 reads A1.B.IntVal and writes A1.B.Bits; E2 keeps its own values; E3 reads K2's bank.
    e1->Ref(3) = PackRef(1, 1, TCalcBank::fInt);
    e1->Ref(4) = PackRef(1, 1, TCalcBank::fBits);
    e2->Values[2] = 5;
    e3->Ref(3) = PackRef(1, 1, TCalcBank::fInt);
    prj.InitRefs();
    bank->IntVal = 4;
    kbank->IntVal = 7;
  }

  TDataExample* Instance(TAgr* agr, int pos, const char* name) {
    auto* e = AddData<TDataExample>(agr, pos, name, kInstanceSub);
    e->Ref(1) = agr->DevIndex == t->DevIndex ? PackRef(t->AgrIndex, t->FBIndex, 0)
                                             : PackRef(kRefByGlobalId, t->GlobalId, 0);
    return e;
  }
  void ServeAll() {
    for (TDataExample* e : {e1, e2, e3}) e->Serve();
  }
  int32_t Int(TFB* fb, int i) { return *static_cast<int32_t*>(fb->FieldByIndex(i)); }

  // What the field editor does to a template: the field at the same place in every instance, their
  // reference slots, the references of the project to them; then the count and a compile.
  void InsertTemplateField(int n, const char* name, bool instanceField) {
    t->SetNRefs(t->OwnFieldCount + 1);
    std::vector<TFBData*> all{t};
    for (TDataExample* e : t->Examples()) all.push_back(e);
    for (TFBData* fb : all) {
      fb->InsertField(n);
      fb->InsertRefSlot(n);
      prj.RefsOnFieldInserted(fb, n, false);
    }
    Define(t, n, name, dtInteger, kWork);
    t->RenumberFields();
    t->SetParamFlag(n, instanceField);
  }
  void DeleteTemplateField(int n) {
    std::vector<TFBData*> all{t};
    for (TDataExample* e : t->Examples()) all.push_back(e);
    for (TFBData* fb : all) {
      fb->DeleteField(n);
      fb->DeleteRefSlot(n);
      prj.RefsOnFieldDeleted(fb, n, false);
    }
    t->SetNRefs(t->OwnFieldCount - 1);
    t->RenumberFields();
  }

  TDataClass* t = nullptr;
  TDataExample *e1 = nullptr, *e2 = nullptr, *e3 = nullptr;
};

TEST_F(TemplateTest, TheTemplatesCodeRunsOnEachInstancesTable) {
  EXPECT_EQ(t->Examples(), (std::vector<TDataExample*>{e1, e2, e3}));
  for (TDataExample* e : {e1, e2, e3}) {
    SCOPED_TRACE(e->Name);
    EXPECT_EQ(e->Template, t);
    EXPECT_EQ(e->GetCalc(), &t->Calc);
    EXPECT_EQ(e->OwnFieldCount, 4);
    EXPECT_EQ(e->FieldInfoByIndex(3), &t->Infos[2]) << "the template's descriptor";
    EXPECT_EQ(e->RefCount(), t->RefCount());
  }
  ServeAll();
  EXPECT_EQ(bank->Bits, 12);
  EXPECT_EQ(Int(e2, 4), 15);
  EXPECT_EQ(Int(e3, 4), 21) << "on another controller, with its own parameters";
  EXPECT_EQ(Int(t, 4), 0) << "the template's code runs only in its instances";
  t->Serve();
  EXPECT_EQ(Int(t, 4), 0);
  // The template field stands for the template's own field.
  t->Values[1] = 10;
  ServeAll();
  EXPECT_EQ(bank->Bits, 40);
  EXPECT_EQ(Int(e3, 4), 70);
  EXPECT_TRUE(shown.empty());
}

// A pass that compiles and checks every calculator of the project meets the instances: each is reported
// for its block and the pass goes on to the rest.
TEST_F(TemplateTest, APassOverEveryCalculatorReportsTheInstancesAndGoesOn) {
  ASSERT_EQ(Compile(program, "B.IntVal := 1"), "");
  std::vector<TFB*> all;
  prj.ForEachObject([&](TFB* fb) {
    if (HasCalculator(fb)) all.push_back(fb);
  });
  ASSERT_GE(all.size(), 7u);
  std::vector<std::string> checks;
  for (TFB* fb : all) {
    EXPECT_NO_THROW(ProjectCompiler().CompileFB(fb)) << fb->Name;
    EXPECT_NO_THROW(checks.push_back(ProjectCompiler().CheckFB(fb))) << fb->Name;
  }
  ASSERT_EQ(shown.size(), 6u) << "each instance, compiled and checked";
  for (const std::string& text : shown) {
    EXPECT_NE(text.find("TQVPrjCompiler.CompileFB"), std::string::npos) << text;
    EXPECT_NE(text.find("a calculator instance uses its template's code"), std::string::npos) << text;
  }
  EXPECT_NE(t->Calc.Mode, 0) << "the template compiled";
  EXPECT_NE(program->Calc.Mode, 0);
}

TEST_F(TemplateTest, RenamingKeepsInsertingAndDeletingMoveTheInstancesFields) {
  // A block of the project refers to E2's Out.
  program->SetRefCount(1);
  program->Ref(1) = PackRef(3, 3, 4);
  t->Infos[2].Name = "Inp";
  ASSERT_EQ(CompileData(t, "Out := Inp * Kp"), "");
  EXPECT_EQ(e1->FieldInfoByIndex(3)->Name, "Inp");
  EXPECT_EQ(e1->Infos[2].Name, "Inp") << "the instance's own descriptor follows";
  EXPECT_EQ(e1->Ref(3), PackRef(1, 1, TCalcBank::fInt)) << "the reference stays";
  EXPECT_EQ(e2->Values[2], 5u) << "the value stays";
  ServeAll();
  EXPECT_EQ(bank->Bits, 12);
  EXPECT_EQ(Int(e2, 4), 15);

  InsertTemplateField(3, "Bias", true);
  ASSERT_EQ(CompileData(t, "Out := Inp * Kp + Bias"), "");
  e2->Values[2] = 1;  // E2's new Bias
  for (TDataExample* e : {e1, e2, e3}) {
    SCOPED_TRACE(e->Name);
    EXPECT_EQ(e->OwnFieldCount, 5);
    EXPECT_EQ(e->FieldInfoByIndex(3)->Name, "Bias");
    EXPECT_EQ(e->FieldInfoByIndex(4)->Name, "Inp");
  }
  EXPECT_EQ(e1->Ref(4), PackRef(1, 1, TCalcBank::fInt));
  EXPECT_EQ(e1->Ref(5), PackRef(1, 1, TCalcBank::fBits));
  EXPECT_EQ(program->Ref(1), PackRef(3, 3, 5)) << "references to the instance's fields moved up";
  EXPECT_EQ(e2->Values[3], 5u);
  ServeAll();
  EXPECT_EQ(bank->Bits, 12);
  EXPECT_EQ(Int(e2, 5), 16);

  DeleteTemplateField(3);
  ASSERT_EQ(CompileData(t, "Out := Inp * Kp"), "");
  EXPECT_EQ(e1->OwnFieldCount, 4);
  EXPECT_EQ(e1->Ref(3), PackRef(1, 1, TCalcBank::fInt));
  EXPECT_EQ(e2->Values[2], 5u) << "Bias went, Inp moved back";
  EXPECT_EQ(program->Ref(1), PackRef(3, 3, 4));
  ServeAll();
  EXPECT_EQ(Int(e2, 4), 15);
  EXPECT_TRUE(shown.empty());
}

TEST_F(TemplateTest, ParameterFlagsOnBothSides) {
  // On the template, an instance field has no reference; a template field may.
  t->Ref(2) = PackRef(1, 1, TCalcBank::fSmall);
  t->SetParamFlag(2, true);
  EXPECT_EQ(t->Ref(2), 0u);
  EXPECT_FALSE(t->FieldWritable(t->FieldInfoByIndex(2)))
      << "an instance field is not written on the template";
  // On an instance, setting clears its reference; clearing takes the template's, or the template's field.
  e3->Ref(2) = PackRef(1, 1, TCalcBank::fSmall);
  e3->SetParamFlag(2, true);
  EXPECT_EQ(e3->Ref(2), 0u);
  e3->SetParamFlag(2, false);
  EXPECT_EQ(e3->Ref(2), PackRef(kRefByGlobalId, t->GlobalId, 2));
  EXPECT_EQ(e3->FieldByIndex(2), &t->Values[1]);
  t->SetParamFlag(2, false);
  t->Ref(2) = PackRef(1, 1, TCalcBank::fSmall);
  e3->SetParamFlag(2, true);
  e3->SetParamFlag(2, false);
  EXPECT_EQ(e3->Ref(2), PackRef(kRefByGlobalId, bank->GlobalId, TCalcBank::fSmall))
      << "K1's bank, not K2's at the same place";
  EXPECT_EQ(e3->FieldByIndex(2), &bank->SmallVal);
}

// The text's parameters: the template's instance field becomes the instance's own, the template's
// controller the instance's controller, any other block is named by its GlobalId.
TEST_F(TemplateTest, TheReMapTranslatesTheTextsReferences) {
  ASSERT_EQ(CompileData(t, "Out := In * Kp + A1.B.SmallVal; K1.IsMaster := In > 0"), "");
  auto paramOf = [&](uint32_t ref) {
    for (int r = 5; r <= t->RefCount(); ++r)
      if (t->Ref(r) == ref) return r;
    return 0;
  };
  const int out = paramOf(PackRef(3, 1, 4)), kp = paramOf(PackRef(3, 1, 2));
  const int small = paramOf(PackRef(1, 1, TCalcBank::fSmall));
  int master = 0;
  for (int r = 5; r <= t->RefCount(); ++r)
    if (RefField(t->Ref(r)) == 27) master = r;
  ASSERT_TRUE(out && kp && small && master);
  for (TDataExample* e : {e1, e3}) {
    SCOPED_TRACE(e->Name);
    EXPECT_EQ(e->Ref(out), PackRef(kRefByGlobalId, e->GlobalId, 4));
    EXPECT_EQ(e->Ref(kp), PackRef(kRefByGlobalId, t->GlobalId, 2));
    EXPECT_EQ(e->Ref(small), PackRef(kRefByGlobalId, bank->GlobalId, TCalcBank::fSmall));
    EXPECT_EQ(e->Ref(master), PackRef(kRefDevice, 0, 27));
  }
  dev->IsMaster = dev2->IsMaster = 0;
  e3->Serve();
  EXPECT_EQ(dev2->IsMaster, 1) << "the instance's own controller";
  EXPECT_EQ(dev->IsMaster, 0);
}

TEST_F(TemplateTest, OneRaisingInstanceSwitchesTheTemplateOffForAll) {
  ASSERT_EQ(CompileData(t, "Out := 100 DIV In"), "");
  e2->Values[2] = 0;
  ServeAll();
  ASSERT_EQ(shown.size(), 1u);
  EXPECT_NE(shown[0].find("TDataClass Калькуляторы данного шаблона отключены до перекомпиляции."),
            std::string::npos)
      << shown[0];
  EXPECT_NE(shown[0].find("(ФБ = K1.A3.T)"), std::string::npos) << "the template is named: " << shown[0];
  EXPECT_EQ(bank->Bits, 25) << "E1 ran before";
  EXPECT_EQ(Int(e3, 4), 0) << "E3 after E2: off";
  bank->IntVal = 50;
  ServeAll();
  EXPECT_EQ(bank->Bits, 25);
  ASSERT_EQ(CompileData(t, "Out := 100 DIV In"), "");
  e1->Serve();
  EXPECT_EQ(bank->Bits, 2);
}

TEST_F(TemplateTest, AShortTableIsRefusedAndNewCodeRemapsTheInstancesFirst) {
  // A table shorter than the code's parameter list.
  e1->SetRefCount(t->RefCount() - 1);
  e1->InitRefsPtr(dev);
  e1->Serve();
  ASSERT_EQ(shown.size(), 1u);
  EXPECT_NE(shown[0].find("короче, чем нужно коду калькулятора"), std::string::npos) << shown[0];
  EXPECT_EQ(t->Calc.ModeInUse, 0);
  shown.clear();
  // New code handed to the running template (as a detail form does): the instances follow it first.
  auto* t2 = AddData<TDataClass>(a3, 6, "T2", kTemplateSub);
  for (int i = 2; i <= 4; ++i) Define(t2, i, t->Infos[size_t(i - 1)].Name.c_str(), dtInteger, kWork);
  t2->ParamFlags = t->ParamFlags;
  ASSERT_EQ(CompileData(t, "Out := In * Kp"), "");
  ASSERT_EQ(CompileData(t2, "Out := In * Kp + A1.B.SmallVal"), "");
  t->SetRefCount(t2->RefCount());
  for (int r = 1; r <= t2->RefCount(); ++r) {
    const uint32_t ref = t2->Ref(r);
    t->Ref(r) = RefAgr(ref) == 3 && RefPos(ref) == 6 ? PackRef(3, 1, RefField(ref)) : ref;
  }
  t->PreInitRefs(dev);
  t->InitRefsPtr(dev);
  t->Calc.TakeCode(t2->Calc);
  ASSERT_NE(t->Calc.Code32.Ptr, t->Calc.CodeInUse.Ptr);
  bank->SmallVal = 100;
  e1->Serve();
  EXPECT_TRUE(shown.empty()) << (shown.empty() ? "" : shown[0]);
  EXPECT_EQ(e1->RefCount(), t->RefCount());
  EXPECT_EQ(bank->Bits, 112);
}

TEST_F(TemplateTest, OnlyATemplateBindsAnInstance) {
  TDataExample* e4 = Instance(a3, 4, "E4");
  e4->Ref(1) = PackRef(3, 2, 0);  // E1, an instance
  prj.InitRefs();
  EXPECT_EQ(e4->Template, nullptr);
  EXPECT_EQ(e4->GetCalc(), &e4->Calc);
  e4->Serve();
  EXPECT_TRUE(shown.empty());
  // Re-pointed to the template, it binds and takes the fields.
  e4->Ref(1) = PackRef(3, 1, 0);
  prj.InitRefs();
  EXPECT_EQ(e4->Template, t);
  EXPECT_EQ(e4->OwnFieldCount, 4);
  // A template that goes leaves no dangling binding.
  a3->TakeFB(1);
  delete t;
  t = nullptr;
  EXPECT_EQ(e1->Template, nullptr);
  EXPECT_EQ(e1->GetCalc(), &e1->Calc);
  e1->Serve();
}

TEST_F(TemplateTest, TheLowerLevelImageCarriesTheCodeOncePerOtherController) {
  TDataExample* e5 = Instance(b1, 3, "E5");
  prj.InitRefs();
  // K1 holds the template: its instances there carry nothing; on K2 the first instance carries it.
  EXPECT_EQ(Extra(e1, 0), (Bytes{0, 0}));
  const Bytes carried = Extra(e3, 0);
  EXPECT_EQ(Extra(e5, 0), (Bytes{0, 0}));
  EXPECT_EQ(Extra(e3, sfFullRecord), (Bytes{0, 0}));
  EXPECT_EQ(carried, Extra(t, 0)) << "as the template writes it";
  ASSERT_GT(carried.size(), 36u);
  EXPECT_EQ(carried[35], cfSharedCode) << "size word, 32 flag bytes, mode, flags: shared code only";
  // A middle-only first instance is not in the image: the next one carries the code.
  e3->Flags |= fbOnlySU;
  EXPECT_EQ(Extra(e3, 0), (Bytes{0, 0}));
  EXPECT_EQ(Extra(e5, 0), carried);
  // An instance reads such data and the next record's byte stays (the size word is one short).
  Bytes tail = carried;
  tail.push_back(0xA5);
  TQVMemStream s;
  s.Write(tail.data(), uint16_t(tail.size()));
  s.Seek(0);
  e1->LoadExtra(s, 0);
  EXPECT_EQ(s.ReadByteValue(), 0xA5);
  // The flag is cleared only for the writing, also when the writing fails.
  t->Calc.Flags |= cfCodeNotOwned;
  EXPECT_EQ(Extra(e5, 0)[35], cfSharedCode);
  uint8_t small[8];
  TQVMemBuf full(small, sizeof small);
  EXPECT_ANY_THROW(e5->SaveExtra(full, 0));
  EXPECT_EQ(t->Calc.Flags, cfSharedCode | cfCodeNotOwned);
  t->Calc.Flags = cfSharedCode;
}

TEST_F(TemplateTest, ArchiveAndSendUpFlagsCountOnTheirSide) {
  for (TFB* fb : std::initializer_list<TFB*>{t, e1}) {
    for (int i = 2; i <= 3; ++i) {
      fb->FieldStates[size_t(i - 1)].Archive = 1;
      fb->FieldStates[size_t(i - 1)].SendUp = 1;
    }
  }
  // Kp (2) is a template field, In (3) an instance field.
  EXPECT_EQ(t->FieldArchiveFlag(2), 1);
  EXPECT_EQ(t->FieldSendUpFlag(2), 1);
  EXPECT_EQ(t->FieldArchiveFlag(3), 0);
  EXPECT_EQ(t->FieldSendUpFlag(3), 0);
  EXPECT_EQ(e1->FieldArchiveFlag(2), 0);
  EXPECT_EQ(e1->FieldSendUpFlag(2), 0);
  EXPECT_EQ(e1->FieldArchiveFlag(3), 1);
  EXPECT_EQ(e1->FieldSendUpFlag(3), 1);
  // A flag changed on the template reaches every instance's state.
  t->FieldStates[3].Archive = 1;
  t->FieldStates[3].Override |= 1;
  t->FieldFlagsChanged(4);
  for (TDataExample* e : {e1, e2, e3}) {
    EXPECT_EQ(e->FieldStates[3].Archive, 1);
    EXPECT_EQ(e->FieldStates[3].Override & 1, 1);
  }
}

TEST_F(TemplateTest, TheTemplateWatchesTemplateFieldsAndInstancesTheirOwn) {
  SetAllOnSU(false);
  for (TDataExample* e : {e1, e2}) e->Flags |= fbOnlyNU;
  t->Flags |= fbOnlyNU;
  t->Infos[1].AccessKind = kSetpoint;
  t->Infos[2].AccessKind = kSetpoint;
  ASSERT_EQ(CompileData(t, "Out := In * Kp"), "");  // the instances take the access kinds
  t->Serve();
  e1->Serve();
  EXPECT_TRUE(InSet(t->Watched, 2));
  EXPECT_FALSE(InSet(t->Watched, 3));
  EXPECT_FALSE(InSet(e1->Watched, 2));
  EXPECT_TRUE(InSet(e1->Watched, 3));
}

TEST_F(TemplateTest, TheExtraDataIsTheFlagsAndTheCalculator) {
  auto* plain = AddData<TDataClass>(a3, 5, "Plain", kTemplateSub);
  Define(plain, 2, "A", dtInteger, kWork);
  plain->SetParamFlag(2, true);
  plain->Calc.Text = CalcText::FromUtf8("A := A + 1");
  ExpectHexGolden("data_template_extra", Extra(plain, sfFullRecord));
  auto* back = AddData<TDataClass>(a3, 6, "Back", kTemplateSub);
  const Bytes bytes = HexGolden("data_template_extra");
  TQVMemStream s;
  s.Write(bytes.data(), uint16_t(bytes.size()));
  s.Seek(0);
  back->LoadExtra(s, sfFullRecord);
  EXPECT_EQ(s.Position(), bytes.size());
  EXPECT_EQ(back->ParamFlags, plain->ParamFlags);
  EXPECT_EQ(back->Calc.Text, plain->Calc.Text);
  EXPECT_EQ(back->Calc.Flags, cfSharedCode);
}

// The kernel asks it while loading a library into an aggregate: a field that is not a parameter keeps
// its value.
TEST_F(TemplateTest, TheLibraryHookKeepsTheFieldsThatAreNotParameters) {
  InstallNotParamHook();
  const auto& keep = PrjHooks().OnKeepLibraryField;
  ASSERT_TRUE(keep);
  EXPECT_TRUE(keep(t, 2));
  EXPECT_FALSE(keep(t, 3));
  EXPECT_FALSE(keep(bank, 1));
  EXPECT_FALSE(keep(t, 9));
  EXPECT_THROW(InstallNotParamHook(), vante::EAssertionFailed);
}

}  // namespace
}  // namespace calc::testing
