// The library declaration: its descriptors (requirement kinds rewritten, inner fields in its own
// aggregate, external references in another), the flag clearing a field's reference, the design check
// running the "!Check" branch in the controller's state "Check", and its stored extra data.
#include "calc/blocks/qvfbdecl.h"

#include <gtest/gtest.h>

#include <string>

#include "calc/data_project.h"
#include "kolt/block/fbtypes.h"
#include "kolt/block/qvfbutil.h"
#include "kolt/files/qvfile.h"
#include "kolt/procs/qvstreg.h"
#include "kolt/project/device.h"
#include "vante/exceptions.h"

namespace calc::testing {
namespace {

using namespace kolt;

// Access codes for the declaration's fields. Field 1 (kDeclWork) gets requirement kind 7, and
// fields 2 and 3 (kDeclDesign) get kind 3.
constexpr uint8_t kDeclWork = 20, kDeclDesign = 1;

// The declaration Lib sits at A3 position 1 with Inner, Shown, and Ext, which is flagged as an
// external reference. Box at A3 position 2 supplies a target inside the same aggregate.
class DeclTest : public DataProject {
protected:
  void SetUp() override {
    DataProject::SetUp();
    ProgramKind = 2;
    d = AddData<TFBDecl>(a3, 1, "Lib", kDeclarationSub);
    Define(d, 1, "Inner", dtInteger, kDeclWork);    // RW: optional RW becomes required RW
    Define(d, 2, "Shown", dtInteger, kDeclDesign);  // RO
    Define(d, 3, "Ext", dtInteger, kDeclDesign);
    d->SetParamFlag(3, true);
    inner = AddData<TFBData>(a3, 2, "Box", kDataContainerSub);
    Define(inner, 1, "V", dtInteger, kDeclWork);
  }
  // Runs the reference check on field r's requirement info and returns "ok" or the message it
  // produced.
  std::string CheckRef(int r, uint32_t ref) {
    const TRefInfo* info = d->RefInfoByIndex(r);
    std::string message;
    return CheckSTParamByHook(ref, *info, message) ? std::string("ok") : message;
  }
  TFBDecl* d = nullptr;
  TFBData* inner = nullptr;
};

TEST_F(DeclTest, ItsDefaultsAndItsFlagNames) {
  EXPECT_EQ(d->Calc.Text.ToUtf8(), kDeclarationText);
  EXPECT_EQ(d->SharedInAgr, 1);
  std::string text;
  d->ExportText(0, text);
  EXPECT_NE(text.find("Тип параметра='Внутреннее поле'"), std::string::npos) << text;
  EXPECT_NE(text.find("Тип параметра='Внешняя ссылка'"), std::string::npos) << text;
}

TEST_F(DeclTest, FieldsAreRequiredAndTheTextsParametersOnlyOnTheMiddleLevel) {
  ASSERT_EQ(CompileData(d, "A1.B.Bits := A1.B.IntVal"), "");
  // An empty lower-level code block shows the text was compiled for the middle level only.
  EXPECT_EQ(d->Calc.Code16.Size, 0) << "compiled for the middle level only";
  const struct {
    int r;
    uint8_t kind;
  } cases[] = {{1, 7}, {2, 3}, {3, 3}};
  for (const auto& c : cases) EXPECT_EQ(d->RefInfoByIndex(c.r)->ReqKind, c.kind) << c.r;
  // The text's parameters follow the fields: B.Bits written, B.IntVal read.
  int rw = 0, ro = 0;
  // References from 4 onward are the text's parameters, added after the three fields: a written
  // field gets kind 10 and a read one kind 4.
  for (int r = 4; r <= d->RefCount(); ++r) {
    const uint8_t k = d->RefInfoByIndex(r)->ReqKind;
    rw += k == 10;
    ro += k == 4;
    EXPECT_TRUE(k == 10 || k == 4) << r << ": " << int(k);
  }
  EXPECT_EQ(rw, 1);
  EXPECT_EQ(ro, 1);
}

TEST_F(DeclTest, InnerFieldsStayInTheAggregateExternalReferencesLeaveIt) {
  CurrentDeviceScope scope(dev);
  const std::string own = "ссылка должна указывать на ФБ из ТОГО ЖЕ агрегата (A3), ";
  // Field 1 must point into A3; a target in A1, A1 itself or an empty reference is rejected. Field
  // 3, being flagged, must point outside A3.
  const struct {
    int r;
    uint32_t ref;
    std::string answer;
  } cases[] = {
      {1, PackRef(3, 2, 1), "ok"},
      {1, PackRef(1, 1, TCalcBank::fInt), own + "а не из A1 "},
      {1, PackRef(1, 0, 0), own + "а не на " + DescribeFB(a1) + " "},
      {2, 0, own + "а не быть ПУСТОЙ"},
      {3, PackRef(1, 1, TCalcBank::fInt), "ok"},
      {3, PackRef(3, 2, 1), "ссылка должна указывать на ФБ из ИНОГО агрегата, чем A3 "},
  };
  for (const auto& c : cases)
    EXPECT_EQ(CheckRef(c.r, c.ref), c.answer) << c.r << " " << PackedRefToText(c.ref);
}

TEST_F(DeclTest, SettingTheFlagClearsTheFieldsReference) {
  // Both fields point to Box.V and are resolved, so Targets[0] is set before the flag is raised.
  d->Ref(1) = PackRef(3, 2, 1);
  d->Ref(2) = PackRef(3, 2, 1);
  prj.InitRefs();
  d->SetParamFlag(1, true);
  EXPECT_EQ(d->Ref(1), 0u);
  EXPECT_EQ(d->Targets[0], 0u);
  EXPECT_EQ(d->Ref(2), PackRef(3, 2, 1));
  d->SetParamFlag(1, false);
  EXPECT_FALSE(d->ParamFlag(1));
}

// The design check runs the text once in the state "Check" and restores the state on every path.
TEST_F(DeclTest, TheDesignCheckRunsTheCheckBranch) {
  ASSERT_EQ(
      CompileData(d, "CASE K1.Status OF [!Attach: A1.B.Bits := 1; !Check: A1.B.Bits := 9 div A1.B.IntVal]"),
      "");
  // The status is set to a value other than "Check" so the test can see it restored.
  dev->Status = 7;
  bank->IntVal = 1;
  d->Serve();
  EXPECT_EQ(bank->Bits, 0) << "Serve does not run the calculator";
  std::string text;
  d->CheckSettings(text);
  // The "!Check" branch ran: 9 div 1 = 9.
  EXPECT_EQ(bank->Bits, 9);
  EXPECT_EQ(dev->Status, 7);
  // Division by zero makes the check raise, and the status must still come back as 7.
  bank->IntVal = 0;
  text.clear();
  EXPECT_THROW(d->CheckSettings(text), std::exception);
  EXPECT_EQ(dev->Status, 7) << "restored after the raise";
}

TEST_F(DeclTest, TheExtraDataIsTheFlagsAndTheCalculator) {
  d->Calc.Text = CalcText::FromUtf8("B.Bits := 1");
  const Bytes bytes = Extra(d, sfFullRecord);
  ExpectHexGolden("declaration_extra", bytes);
  auto* q = AddData<TFBDecl>(a3, 3, "Q", kDeclarationSub);
  q->SetNRefs(3);
  TQVMemStream s;
  const Bytes golden = HexGolden("declaration_extra");
  s.Write(golden.data(), uint16_t(golden.size()));
  s.Seek(0);
  q->LoadExtra(s, sfFullRecord);
  EXPECT_EQ(s.Position(), golden.size());
  // Field 3's flag, set in SetUp, survives the round trip; field 1 stays unset.
  EXPECT_TRUE(q->ParamFlag(3));
  EXPECT_FALSE(q->ParamFlag(1));
  EXPECT_EQ(q->Calc.Text, d->Calc.Text);
  // A size word of 0: no calculator.
  TQVMemStream empty;
  // Unlike the data procedure's load, a size word of 0 is accepted here and leaves the
  // calculator's mode at 0.
  empty.WriteWord(0);
  empty.Seek(0);
  q->LoadExtra(empty, sfFullRecord);
  EXPECT_EQ(q->Calc.Mode, 0);
}

}  // namespace
}  // namespace calc::testing
