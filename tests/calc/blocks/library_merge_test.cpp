// A library brings a data procedure and a template with an instance into a host that has a procedure
// and a template of the same names: the project's lists of procedures and instances hold exactly the
// merged project's blocks, calls by name reach the library's procedure, and every instance runs the
// library's template.
#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "calc/blocks/calc_template.h"
#include "calc/blocks/data_procedure.h"
#include "calc/data_project.h"
#include "kolt/block/fbtypes.h"
#include "kolt/block/qvfbutil.h"
#include "kolt/project/qvproject.h"

namespace calc::testing {
namespace {

using namespace kolt;

class LibraryMerge : public DataProject {
protected:
  static constexpr uint8_t kWork = 20;  // "Рабочие данные (RW)"

  // The procedure Sum3 (A input, B in-out, C output, R result) and the template T (Kp a template field,
  // In and Out instance fields) with its texts, at positions 1 and 2 of an aggregate.
  void Fill(TDevice* d, TAgr* agr, const char* sumText, const char* templateText) {
    auto* proc = static_cast<TFBDataProc*>(AddOn(d, agr, 1, "Sum3", catData, kDataProcSub));
    const char* names[] = {"A", "B", "C", "R"};
    const ParamKind kinds[] = {pkInput, pkInOut, pkOutput, pkResult};
    for (int i = 1; i <= 4; ++i) {
      Define(proc, i, names[i - 1], dtInteger, kWork);
      proc->Kinds[size_t(i - 1)] = char(kinds[i - 1]);
    }
    ASSERT_EQ(CompileData(proc, sumText), "");
    auto* t = static_cast<TDataClass*>(AddOn(d, agr, 2, "T", catData, kTemplateSub));
    Define(t, 2, "Kp", dtInteger, kWork);
    Define(t, 3, "In", dtInteger, kWork);
    Define(t, 4, "Out", dtInteger, kWork);
    t->SetParamFlag(3, true);
    t->SetParamFlag(4, true);
    t->Values[1] = 3;
    ASSERT_EQ(CompileData(t, templateText), "");
  }
  // Every block of the project of a data subtype.
  static std::vector<TFB*> BlocksOf(TProject& p, uint16_t sub) {
    std::vector<TFB*> out;
    p.ForEachObject([&](TFB* fb) {
      if (fb->BaseType == catData && fb->SubType == sub) out.push_back(fb);
    });
    std::sort(out.begin(), out.end());
    return out;
  }
  static std::vector<TFB*> Sorted(std::vector<TFB*> v) {
    std::sort(v.begin(), v.end());
    return v;
  }
};

TEST_F(LibraryMerge, ProceduresTemplatesAndInstancesOfTheLibraryJoinTheProjectsLists) {
  // The host: aggregate L with its own Sum3 and T, and an instance E of T in A3 reading B.IntVal.
  auto* l = static_cast<TAgr*>(CreateFbByType(dev, PackRef(4, 0, 0), catAggregate, 1, 0));
  l->Name = "L";
  l->SetNRefs(4);
  dev->PutAgr(l);
  l->InitFields();
  Fill(dev, l, "R := A + 1", "Out := In * Kp");
  auto* e = static_cast<TDataExample*>(AddOn(dev, a3, 1, "E", catData, kInstanceSub));
  e->Ref(1) = PackRef(4, 2, 0);
  prj.InitRefs();
  e->Ref(3) = PackRef(1, 1, TCalcBank::fInt);
  prj.InitRefs();
  TFB* const hostProc = l->FBAt(1);
  ASSERT_EQ(e->Template, l->FBAt(2));

  // The library: one controller, one aggregate with Sum3, T and an instance LE of its T.
  TProject lib;
  TFB *libProc = nullptr, *libTemplate = nullptr, *libInstance = nullptr;
  {
    ProjectScope scope(&lib);
    auto* ld = static_cast<TDevice*>(CreateFbByType(nullptr, PackRef(0, 1, 0), catController, 0, 0));
    ld->Name = "LK";
    lib.AddDevice(ld);
    auto* la = static_cast<TAgr*>(CreateFbByType(ld, PackRef(1, 0, 0), catAggregate, 1, 0));
    la->Name = "Lib";
    la->SetNRefs(3);
    ld->PutAgr(la);
    la->InitFields();
    Fill(ld, la, "R := A * 10", "Out := In * Kp + 100");
    libInstance = AddOn(ld, la, 3, "LE", catData, kInstanceSub);
    libInstance->Ref(1) = PackRef(1, 2, 0);
    lib.InitRefs();
    libProc = la->FBAt(1);
    libTemplate = la->FBAt(2);
  }
  ASSERT_EQ(lib.DataProcedures, std::vector<TFB*>{libProc});
  ASSERT_EQ(lib.CalcInstances, std::vector<TFB*>{libInstance});

  prj.LoadLibraryIntoAgr(lib, l);
  {
    ProjectScope scope(&lib);
    lib.Clear();
  }

  ASSERT_EQ(l->FBAt(1), libProc);
  ASSERT_EQ(l->FBAt(2), libTemplate);
  EXPECT_EQ(Sorted(prj.DataProcedures), BlocksOf(prj, kDataProcSub));
  EXPECT_EQ(Sorted(prj.CalcInstances), BlocksOf(prj, kInstanceSub));
  EXPECT_EQ(std::count(prj.DataProcedures.begin(), prj.DataProcedures.end(), hostProc), 0);
  EXPECT_EQ(std::count(prj.CalcInstances.begin(), prj.CalcInstances.end(), libInstance), 1);

  // Calls by name (routine 45 with the procedure's reference) reach the library's procedure.
  EXPECT_EQ(FindDataProcedure("Sum3", program), libProc);
  ASSERT_EQ(Compile(program, "B.IntVal := Sum3(4, B.Bits, B.Stat)"), "");
  program->Serve();
  EXPECT_EQ(bank->IntVal, 40);
  // Both instances are bound to the library's template and run its code on their own tables.
  EXPECT_EQ(e->Template, libTemplate);
  EXPECT_EQ(static_cast<TDataExample*>(libInstance)->Template, libTemplate);
  EXPECT_EQ(static_cast<TDataClass*>(libTemplate)->Examples().size(), 2u);
  bank->IntVal = 5;
  e->Serve();
  EXPECT_EQ(*static_cast<int32_t*>(e->FieldByIndex(4)), 115);
  EXPECT_TRUE(shown.empty()) << shown.front();
}

}  // namespace
}  // namespace calc::testing
