// A project of data blocks end to end: a template with three instances on two controllers, a data
// container, and a data procedure called from a calculator and a data calculator; saved (against golden
// bytes, the project file and the lower-level image of the controller with two instances), loaded into
// another project, run scan by scan, and changed while loaded: a template change reaches every instance.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "calc/blocks/calc_template.h"
#include "calc/blocks/data_procedure.h"
#include "calc/data_project.h"
#include "kolt/block/fbtypes.h"
#include "kolt/files/qvfile.h"
#include "kolt/files/qvprjfile.h"
#include "kolt/fixtureproject.h"
#include "kolt/manualtime.h"
#include "support/golden.h"
#include "vante/datetime.h"

namespace calc::testing {
namespace {

using namespace kolt;

constexpr uint8_t kWork = 20, kSaved = 16;  // "Сохраняемый статус": its value is in the file

void ExpectFileGolden(const std::string& name, const kolt_rec::Bytes& actual,
                      const std::vector<kolt_rec::Mark>& marks) {
  const std::string path = std::string(KEST_TEST_DATA) + "/calc/" + name;
  testsupport::ExpectGoldenFile(path, actual, marks);
}

class DataBlocksProjectTest : public DataProject {
protected:
  void SetUp() override {
    DataProject::SetUp();
    // K1.A3: the container C, the procedure Add2, the template T, a data calculator DC, an instance.
    c = AddData<TFBData>(a3, 1, "C", kDataContainerSub);
    Define(c, 1, "Total", dtInteger, kWork);
    Define(c, 2, "Note", dtString, kSaved);
    StrSet(c->Values[1], "итог");
    p = AddData<TFBDataProc>(a3, 2, "Add2", kDataProcSub);
    Define(p, 1, "A", dtInteger, kWork);
    Define(p, 2, "B", dtInteger, kWork);
    Define(p, 3, "R", dtInteger, kWork);
    p->Kinds = {char(pkInput), char(pkInput), char(pkResult)};
    p->Comment = "Сумма двух";
    ASSERT_EQ(CompileData(p, "R := A + B"), "");
    t = AddData<TDataClass>(a3, 3, "T", kTemplateSub);
    Define(t, 2, "Kp", dtInteger, kSaved);
    Define(t, 3, "In", dtInteger, kSaved);
    Define(t, 4, "Out", dtInteger, kWork);
    t->SetParamFlag(3, true);
    t->SetParamFlag(4, true);
    t->Values[1] = 2;
    ASSERT_EQ(CompileData(t, "Out := In * Kp + A3.C.Total"), "");
    dc = AddData<TFBDataCalc>(a3, 4, "DC", kDataCalcSub);
    Define(dc, 1, "X", dtInteger, kWork);
    ASSERT_EQ(CompileData(dc, "X := Add2(X, 1)"), "");
    e1 = Instance(a3, 5, "E1");
    // K2.B1: two instances after the bank.
    e2 = Instance(b1, 2, "E2");
    e3 = Instance(b1, 3, "E3");
    prj.InitRefs();
    e1->Ref(3) = PackRef(1, 1, TCalcBank::fInt);
    e2->Ref(3) = PackRef(1, 1, TCalcBank::fInt);
    e3->Values[2] = 3;
    prj.InitRefs();
    kbank->IntVal = 100;
    ASSERT_EQ(Compile(program, "A3.C.Total := A3.C.Total + 1; B.IntVal := Add2(A3.C.Total, 10)"), "");
  }
  TDataExample* Instance(TAgr* agr, int pos, const char* name) {
    auto* e = AddData<TDataExample>(agr, pos, name, kInstanceSub);
    e->Ref(1) = agr->DevIndex == dev->DevIndex ? PackRef(3, 3, 0) : PackRef(kRefByGlobalId, t->GlobalId, 0);
    return e;
  }

  TFBData* c = nullptr;
  TFBDataProc* p = nullptr;
  TDataClass* t = nullptr;
  TFBDataCalc* dc = nullptr;
  TDataExample *e1 = nullptr, *e2 = nullptr, *e3 = nullptr;
};

TEST_F(DataBlocksProjectTest, SavedLoadedAndRunScanByScan) {
  TQVMemStream file;
  SaveProjectStream(prj, file);
  const kolt_rec::Bytes bytes(file.Data(), file.Data() + file.Size());
  ExpectFileGolden("data_blocks.qvp", bytes, kolt_rec::SectionMarks(prj, {dev, dev2}, skProject, true));
  TQVMemStream lower;
  SaveToStream(dev2, lower, skLowerLevel);
  ExpectFileGolden("data_blocks_lower_stream.bin", kolt_rec::Bytes(lower.Data(), lower.Data() + lower.Size()),
                   kolt_rec::SectionMarks(prj, {dev2}, skLowerLevel, false));
  // The lower level of K2 gets the template's code once: from E2, not from E3.
  EXPECT_GT(Extra(e2, 0).size(), 2u);
  EXPECT_EQ(Extra(e3, 0), (Bytes{0, 0}));

  // Loaded as the server loads: read whole into a fresh project, then moved into the running one.
  TProject fresh, loaded;
  file.Seek(0);
  LoadProjectStream(fresh, file);
  ASSERT_TRUE(shown.empty()) << (shown.empty() ? "" : shown[0]);
  loaded.TakeContentsFrom(fresh);
  EXPECT_TRUE(fresh.DataProcedures.empty() && fresh.CalcInstances.empty()) << "the lists moved too";
  ProjectScope scope(&loaded);
  TDevice* k1 = loaded.Devices[1];
  TDevice* k2 = loaded.Devices[2];
  ASSERT_TRUE(k1 && k2);
  auto* lc = dynamic_cast<TFBData*>(k1->Agrs[3]->FBAt(1));
  auto* lp = dynamic_cast<TFBDataProc*>(k1->Agrs[3]->FBAt(2));
  auto* lt = dynamic_cast<TDataClass*>(k1->Agrs[3]->FBAt(3));
  auto* ldc = dynamic_cast<TFBDataCalc*>(k1->Agrs[3]->FBAt(4));
  auto* le1 = dynamic_cast<TDataExample*>(k1->Agrs[3]->FBAt(5));
  auto* le2 = dynamic_cast<TDataExample*>(k2->Agrs[1]->FBAt(2));
  auto* le3 = dynamic_cast<TDataExample*>(k2->Agrs[1]->FBAt(3));
  auto* lb = static_cast<TCalcBank*>(k1->Agrs[1]->FBAt(1));
  auto* lkb = static_cast<TCalcBank*>(k2->Agrs[1]->FBAt(1));
  ASSERT_TRUE(lc && lp && lt && ldc && le1 && le2 && le3);
  // The lists belong to the loaded project, in its order.
  EXPECT_EQ(loaded.DataProcedures, (std::vector<TFB*>{lp}));
  EXPECT_EQ(loaded.CalcInstances, (std::vector<TFB*>{le1, le2, le3}));
  EXPECT_EQ(prj.CalcInstances, (std::vector<TFB*>{e1, e2, e3}));
  EXPECT_EQ(FindDataProcedure("ADD2", le2), nullptr) << "K2 has none";
  EXPECT_EQ(FindDataProcedure("add2", ldc), lp);
  // What was designed came back.
  EXPECT_EQ(lc->Infos[1].Name, "Note");
  EXPECT_EQ(StrView(lc->Values[1]), StrView(c->Values[1]));
  EXPECT_EQ(lp->Kinds, p->Kinds);
  EXPECT_EQ(lt->ParamFlags, t->ParamFlags);
  EXPECT_EQ(lt->Calc.Text, t->Calc.Text);
  for (TDataExample* e : {le1, le2, le3}) {
    SCOPED_TRACE(e->Name);
    EXPECT_EQ(e->Template, lt);
    EXPECT_EQ(e->OwnFieldCount, 4);
    EXPECT_EQ(e->RefCount(), lt->RefCount());
  }
  EXPECT_EQ(le3->Values[2], 3u);
  EXPECT_EQ(le2->Ref(3), PackRef(1, 1, TCalcBank::fInt));

  lkb->IntVal = 100;
  kolt_rec::ManualTime::Install(vante::EncodeDateTime({2026, 3, 14, 10, 0, 0, 0}));
  loaded.PrepareRun();
  loaded.StartProject();
  loaded.ServeProject();
  auto out = [](TDataExample* e) { return int32_t(e->Values[3]); };
  for (int k = 1; k <= 3; ++k) {
    SCOPED_TRACE(k);
    kolt_rec::ManualTime::Advance(1);
    loaded.ServeProject();
    // In block order: A1's calculator counts and calls the procedure, then A3's data calculator calls
    // it, then the instances run the template's code, K1's before K2's.
    EXPECT_EQ(int32_t(lc->Values[0]), k);
    EXPECT_EQ(lb->IntVal, k + 10);
    EXPECT_EQ(int32_t(ldc->Values[0]), k);
    EXPECT_EQ(out(le1), (k + 10) * 2 + k);
    EXPECT_EQ(out(le2), 100 * 2 + k) << "K2's own bank";
    EXPECT_EQ(out(le3), 3 * 2 + k);
  }
  // A template change reaches every instance: new text, and a new value of its template field.
  ASSERT_EQ(CompileData(lt, "Out := In * Kp - A3.C.Total"), "");
  lt->Values[1] = 5;
  kolt_rec::ManualTime::Advance(1);
  loaded.ServeProject();
  EXPECT_EQ(out(le1), 14 * 5 - 4);
  EXPECT_EQ(out(le2), 100 * 5 - 4);
  EXPECT_EQ(out(le3), 3 * 5 - 4);
  EXPECT_TRUE(shown.empty()) << (shown.empty() ? "" : shown[0]);
  loaded.Clear();
}

}  // namespace
}  // namespace calc::testing
