// The data procedure: its descriptor, its design check, the lookup by name (per controller, after a
// rename) and the help list, calls with inputs, outputs, in-outs and a result, recursion ending at the
// emulated CPU's nesting limit, routine 45 given a block that is not a procedure, the fields it watches
// and its stored extra data.
#include "calc/blocks/data_procedure.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "calc/data_project.h"
#include "kolt/block/fbtypes.h"
#include "kolt/block/qvfbutil.h"
#include "kolt/files/qvfile.h"
#include "kolt/files/qvflutil.h"
#include "kolt/procs/qvstreg.h"
#include "vante/exceptions.h"

namespace calc::testing {
namespace {

using namespace kolt;

// Access codes passed to Define. The design check rejects a kSetpoint field as a procedure
// parameter unless the procedure is middle-only, and Serve watches kSetpoint fields that are not
// parameters.
constexpr uint8_t kWork = 20, kSetpoint = 10;

// One field of a test procedure: its name, data type, access code and the parameter kind stored in
// Kinds.
struct FieldSpec {
  const char* name;
  uint8_t type, access, kind;
};

class DataProcTest : public DataProject {
protected:
  // Adds a data procedure at pos and defines fields 1..n in list order. Kinds is zero-based while
  // field numbers start at 1, so field i's kind goes to Kinds[i - 1]. The comment "Процедура
  // <name>" becomes the first descriptor entry's comment and the help line's text.
  TFBDataProc* Proc(TAgr* agr, int pos, const char* name, const std::vector<FieldSpec>& fields) {
    auto* p = AddData<TFBDataProc>(agr, pos, name, kDataProcSub);
    for (size_t k = 0; k < fields.size(); ++k) {
      const int i = int(k + 1);
      Define(p, i, fields[k].name, fields[k].type, fields[k].access);
      p->Kinds[size_t(i - 1)] = char(fields[k].kind);
    }
    p->Comment = std::string("Процедура ") + name;
    return p;
  }
  // Runs the design check and returns all its messages as one string, so a test can search it for
  // each expected line.
  std::string Check(TFB* fb) {
    std::string text;
    fb->CheckSettings(text);
    return text;
  }
};

TEST_F(DataProcTest, TheDescriptorFollowsTheParameterKinds) {
  TFBDataProc* p = Proc(a3, 1, "Mix",
                        {{"A", dtInteger, kWork, pkInput},
                         {"B", dtReal, kWork, pkInOut},
                         {"N", dtInteger, kWork, pkNone},
                         {"C", dtBoolean, kWork, pkOutput},
                         {"R", dtReal, kWork, pkResult},
                         {"R2", dtInteger, kWork, pkResult},
                         {"L", dtWord, kWork, pkReference}});
  // Descriptor is taken again after Kinds changes, so it is rebuilt from the current kinds rather
  // than fixed at creation.
  const TSTProcDesc& d = p->Descriptor();
  EXPECT_EQ(d.Form, '-');
  EXPECT_EQ(d.ProcNumber, kExecDataProcRoutine);
  EXPECT_EQ(d.Targets, "QVFBPSCV");
  EXPECT_EQ(d.Owner, p);
  struct Row {
    const char* name;
    uint8_t kind, mode;
    int field;
  };
  // Each row gives the entry name, the type kind (integer 10, real 11, boolean 6, word 8), the
  // mode (input 1, output 2, in-out 3, reference 0) and the field number. N (pkNone) gets no
  // entry. The first result R is not listed as a parameter: it gives entry 0 its kind 11 and its
  // field 5.
  const Row rows[] = {
      {"Mix", 11, 0, 5},  // the procedure: a function of its first result's type
      {"A", 10, 1, 1},   {"B", 11, 3, 2}, {"C", 6, 2, 4}, {"R2", 10, 2, 6},  // a second result is an output
      {"L", 8, 0, 7},
  };
  // Seven fields give six entries: N is dropped and R folds into entry 0.
  ASSERT_EQ(d.Params.size(), std::size(rows));
  for (size_t n = 0; n < std::size(rows); ++n) {
    SCOPED_TRACE(rows[n].name);
    EXPECT_EQ(d.Params[n]->Name, rows[n].name);
    EXPECT_EQ(d.Params[n]->Kind, rows[n].kind);
    EXPECT_EQ(d.Params[n]->ReqKind, rows[n].mode);
    // DescriptorField maps an entry back to its field number, so entry 0 maps to 5 because R is
    // field 5.
    EXPECT_EQ(p->DescriptorField(int(n)), rows[n].field);
  }
  EXPECT_EQ(d.Params[0]->Comment, "Процедура Mix");
  // Without a result field it is a procedure.
  p->Kinds[4] = char(pkNone);
  // With both results cleared, the entries are the procedure plus A, B, C and L. Entry 0 then has
  // kind 0 and maps to field 0.
  p->Kinds[5] = char(pkNone);
  const TSTProcDesc& q = p->Descriptor();
  EXPECT_EQ(q.Params.size(), 5u);
  EXPECT_EQ(q.Params[0]->Kind, 0);
  EXPECT_EQ(p->DescriptorField(0), 0);
}

TEST_F(DataProcTest, TheDesignCheckNamesEveryMisuse) {
  TFBDataProc* p = Proc(a3, 1, "Bad",
                        {{"Sp", dtInteger, kSetpoint, pkInput},
                         {"Out", dtInteger, kWork, pkOutput},
                         {"R1", dtReal, kWork, pkResult},
                         {"R2", dtReal, kWork, pkResult},
                         {"Blk", dtBlock, kWork, pkInput},
                         {"Ref", dtWord, kWork, pkReference}});
  // Giving the output field Out a reference produces the "назначена ссылка" message.
  p->Ref(2) = PackRef(1, 1, TCalcBank::fInt);
  TFBDataProc* s = Proc(a3, 2, "Str", {{"Res", dtString, kWork, pkResult}});
  // Its only field is a reference, which does not count as a parameter, so the "ДОЛЖНЫ быть
  // параметры" message appears.
  TFBDataProc* none = Proc(a3, 3, "Empty", {{"Only", dtWord, kWork, pkReference}});
  const std::string d = DescribeFB(p);
  const std::string text = Check(p);
  for (const std::string& line :
       {"В процедуре данных " + d +
            " обнаружено поле Sp типа Уставка, передающееся на НУ или СУ. Такие поля " +
            "нельзя использовать в качестве формальных параметров в процедурах данных.",
        "В " + d + " для параметра Out типа <Выход> назначена ссылка.",
        "В " + d + " может быть ТОЛЬКО ОДИН параметр-результат. Смените тип параметра для поля R2",
        "В " + d + " параметр <вход> не может быть типа <фб>",
        "В " + d + " параметры не должны быть типа <ссылка>. Замените на <вход-вых>"})
    EXPECT_NE(text.find(line), std::string::npos) << line << "\n in \n" << text;
  // p has real parameters, so the missing-parameters message must not appear for it.
  EXPECT_EQ(text.find("ДОЛЖНЫ быть параметры"), std::string::npos);
  EXPECT_NE(Check(s).find("В " + DescribeFB(s) + " параметр-результат не может быть типа строка"),
            std::string::npos);
  EXPECT_NE(Check(none).find("В " + DescribeFB(none) + " ДОЛЖНЫ быть параметры. Добавьте их."),
            std::string::npos);
  // A middle-only procedure may have fields that travel: it has no lower level.
  p->Flags |= fbOnlySU;
  EXPECT_EQ(Check(p).find("передающееся на НУ"), std::string::npos);
}

TEST_F(DataProcTest, TwoProceduresOfOneNameClashOnOneControllerOrWhenBothAreMiddleOnly) {
  TFBDataProc* a = Proc(a3, 1, "Mix", {{"A", dtInteger, kWork, pkInput}});
  // Names are compared without regard to case, so "Mix" and "MIX" on one controller clash.
  TFBDataProc* b = Proc(a3, 2, "MIX", {{"A", dtInteger, kWork, pkInput}});
  TFBDataProc* c = Proc(b1, 2, "mix", {{"A", dtInteger, kWork, pkInput}});
  const std::string clash = " имя процедуры СОВПАДАЕТ с ";
  std::string text = Check(a);
  EXPECT_NE(
      text.find("В K1.A3.Mix имя процедуры СОВПАДАЕТ с K1.A3.MIX. При этом обе процедуры находятся в одном и "
                "том же контроллере."),
      std::string::npos)
      << text;
  // c is on another controller and both procedures still have a lower level, so there is no clash.
  EXPECT_EQ(text.find("K2.B1.mix"), std::string::npos) << "another controller, both on the lower level";
  // b is detached from its aggregate before it is deleted, so only a and c remain.
  a3->TakeFB(2);
  delete b;
  a->Flags |= fbOnlySU;
  c->Flags |= fbOnlySU;
  text = Check(a);
  EXPECT_NE(text.find("В K1.A3.Mix имя процедуры СОВПАДАЕТ с K2.B1.mix. При этом обе процедуры выполняются "
                      "ТОЛЬКО на СУ."),
            std::string::npos)
      << text;
}

TEST_F(DataProcTest, ANameIsLookedUpOnTheCallersControllerOrEverywhereAndFollowsARename) {
  TFBDataProc* k1 = Proc(a3, 1, "Mix", {{"A", dtInteger, kWork, pkInput}});
  TFBDataProc* k2 = Proc(b1, 2, "mix", {{"A", dtInteger, kWork, pkInput}});
  // The caller's controller decides which procedure answers: program sees K1's Mix and kbank sees
  // K2's mix.
  EXPECT_EQ(FindDataProcedure("MIX", program), k1);
  EXPECT_EQ(FindDataProcedure("MIX", kbank), k2);
  EXPECT_EQ(FindDataProcedure("MIX", nullptr), k1) << "the first in list order";
  EXPECT_EQ(FindDataProcedure("MIX", mid), k1) << "a middle-only caller sees every controller";
  // The registry's lookup by name returns the descriptor of the procedure the hook finds.
  EXPECT_EQ(FindSTProcByName("mix", kbank), &k2->Descriptor()) << "the registry asks the hook";
  // After the rename, lookup uses the new name and entry 0 carries it. The comment keeps
  // "Процедура Mix", as the help line below shows.
  k1->Name = "Blend";
  EXPECT_EQ(FindDataProcedure("blend", program), k1);
  EXPECT_EQ(FindDataProcedure("Mix", program), nullptr);
  EXPECT_EQ(k1->Descriptor().Params[0]->Name, "Blend");
  // The calculator help lists each procedure, by controller when it has a lower level.
  k2->Flags |= fbOnlySU;
  std::vector<std::pair<std::string, const TSTProcDesc*>> lines;
  ListSTProcs(lines);
  auto listed = [&](const std::string& line) {
    for (const auto& [text, desc] : lines)
      if (text == line) return desc;
    return static_cast<const TSTProcDesc*>(nullptr);
  };
  EXPECT_EQ(listed("K1.Blend\tПроцедура Mix"), &k1->Descriptor());
  EXPECT_EQ(listed("mix\tПроцедура mix"), &k2->Descriptor());
  // The procedure is detached and destroyed; lookup must then no longer return it.
  a3->TakeFB(1);
  delete k1;
  EXPECT_EQ(FindDataProcedure("blend", nullptr), nullptr) << "a destroyed procedure leaves the list";
}

class DataProcCallTest : public DataProcTest {
protected:
  void SetUp() override {
    DataProcTest::SetUp();
    sum = Proc(a3, 1, "Sum3",
               {{"A", dtInteger, kWork, pkInput},
                {"B", dtInteger, kWork, pkInOut},
                {"C", dtInteger, kWork, pkOutput},
                {"R", dtInteger, kWork, pkResult}});
    // The body computes B := B + A, C := A * 2 and R := A + B. A failed compile stops the whole
    // fixture.
    ASSERT_EQ(CompileData(sum, "B := B + A; C := A * 2; R := A + B"), "");
  }
  TFBDataProc* sum = nullptr;
};

TEST_F(DataProcCallTest, InputsOutputsInOutsAndTheResultPassThroughTheFields) {
  ASSERT_EQ(Compile(program, "B.IntVal := Sum3(B.SmallVal, B.Bits, B.Stat) + 1"), "");
  EXPECT_NE(program->Calc.Code16.Size, 0) << "the call compiles for the lower level too";
  // With A = 3 and B = 10, B becomes 13, C becomes 6, R = 3 + 13 = 16, and the caller adds 1 for
  // 17.
  bank->SmallVal = 3;
  bank->Bits = 10;
  program->Serve();
  EXPECT_EQ(bank->Bits, 13);
  EXPECT_EQ(bank->Stat, 6);
  EXPECT_EQ(bank->IntVal, 17);
  // Values[3] is field 4, R.
  EXPECT_EQ(int32_t(sum->Values[3]), 16) << "the procedure's own fields hold the last call";
  sum->Serve();
  EXPECT_EQ(bank->Bits, 13) << "a procedure never runs by itself";
  // An empty shown list means no error was reported.
  EXPECT_TRUE(shown.empty());
}

// Recursion ends at the emulated CPU's nesting limit: the procedure is reported and goes off, the caller
// finishes.
TEST_F(DataProcCallTest, SelfRecursionSwitchesTheProcedureOffAndTheCallerGoesOn) {
  // N is not a parameter, so it keeps its count in the block's own field from one nested call to
  // the next.
  TFBDataProc* rec = Proc(a3, 2, "Rec", {{"X", dtInteger, kWork, pkInput}, {"N", dtInteger, kWork, pkNone}});
  ASSERT_EQ(CompileData(rec, "N := N + 1; Rec(N)"), "");
  ASSERT_EQ(Compile(program, "Rec(0); B.IntVal := 5"), "");
  program->Serve();
  EXPECT_EQ(rec->Values[1], 15u) << "the caller's run and 15 nested ones";
  ASSERT_EQ(shown.size(), 1u);
  EXPECT_NE(shown[0].find("STExecDataProc Calc Exec. Калькулятор отключен до перекомпиляции."),
            std::string::npos)
      << shown[0];
  EXPECT_NE(shown[0].find("Stack overflow"), std::string::npos) << shown[0];
  EXPECT_NE(shown[0].find("Rec"), std::string::npos) << "reported for the procedure";
  EXPECT_EQ(bank->IntVal, 5) << "the caller finished";
  // Only the procedure's calculator is switched off; the caller's stays on.
  EXPECT_EQ(rec->Calc.ModeInUse, 0);
  EXPECT_NE(program->Calc.ModeInUse, 0);
  // A second run calls the switched-off procedure again, but nothing is counted and no new message
  // is shown.
  program->Serve();
  EXPECT_EQ(rec->Values[1], 15u) << "off until compiled again";
  EXPECT_EQ(shown.size(), 1u);
}

// Routine 45's argument comes from a reference: a block that is not a procedure is the caller's error.
TEST_F(DataProcCallTest, RoutineFortyFiveGivenAVectorRaisesInTheCaller) {
  ASSERT_EQ(Compile(program, "B.IntVal := Sum3(1, B.Bits, B.Stat)"), "");
  // Finds the reference slot that the compiled call holds to Sum3 at A3 position 1.
  int slot = 0;
  for (int r = 1; r <= program->RefCount(); ++r)
    if (program->Ref(r) == PackRef(3, 1, 0)) slot = r;
  ASSERT_NE(slot, 0);
  program->Ref(slot) = PackRef(1, 4, 0);  // A1.FV
  // References are resolved again so the edited slot takes effect before Serve.
  program->InitRefsPtr(dev);
  program->Serve();
  ASSERT_EQ(shown.size(), 1u);
  EXPECT_NE(shown[0].find("ExecProc: параметр не является процедурой данных"), std::string::npos) << shown[0];
  EXPECT_NE(shown[0].find("TFBCalc.Serve"), std::string::npos) << shown[0];
  // The error switches off the caller's calculator before its assignment, so IntVal stays 0.
  EXPECT_EQ(program->Calc.ModeInUse, 0);
  EXPECT_EQ(bank->IntVal, 0);
}

TEST_F(DataProcTest, ParametersAreNotWatched) {
  // A lower level is kept, and the procedure runs only there.
  SetAllOnSU(false);
  TFBDataProc* p =
      Proc(a3, 1, "W", {{"P", dtInteger, kSetpoint, pkInput}, {"S", dtInteger, kSetpoint, pkNone}});
  p->Flags |= fbOnlyNU;
  p->Serve();
  // Only S, the setpoint field that is not a parameter, gets a shadow entry and is watched; the
  // input parameter P is not.
  EXPECT_EQ(p->Shadow.size(), 1u);
  EXPECT_FALSE(InSet(p->Watched, 1));
  EXPECT_TRUE(InSet(p->Watched, 2));
}

TEST_F(DataProcTest, TheExtraDataCarriesOneKindPerFieldAndTheCalculator) {
  TFBDataProc* p =
      Proc(a3, 1, "Mix",
           {{"A", dtInteger, kWork, pkInput}, {"B", dtReal, kWork, pkInOut}, {"R", dtReal, kWork, pkResult}});
  p->Calc.Text = CalcText::FromUtf8("R := A + B");
  const Bytes bytes = Extra(p, sfFullRecord);
  ExpectHexGolden("data_procedure_extra", bytes);
  // Builds a fresh block Q at position 2 with the given field count and loads b into it. SetNRefs
  // must come first because the kinds are padded or cut to the field count. The position check
  // proves the whole buffer was consumed.
  auto load = [&](const Bytes& b, int fields) {
    auto* q = AddData<TFBDataProc>(a3, 2, "Q", kDataProcSub);
    q->SetNRefs(fields);
    TQVMemStream s;
    s.Write(b.data(), uint16_t(b.size()));
    s.Seek(0);
    q->LoadExtra(s, sfFullRecord);
    EXPECT_EQ(s.Position(), b.size());
    return q;
  };
  TFBDataProc* q = load(HexGolden("data_procedure_extra"), 3);
  EXPECT_EQ(q->Kinds, p->Kinds);
  EXPECT_EQ(q->Calc.Text, p->Calc.Text);
  // Q is removed each time so the next load can reuse position 2.
  a3->TakeFB(2);
  delete q;
  // Kinds for fewer fields than the block has are "Нет" for the rest; more are dropped; the writer
  // writes exactly one per field.
  auto withKinds = [&](const std::string& kinds) {
    TQVMemStream s;
    const uint32_t size = p->Calc.StoredSize(sfFullRecord) + uint32_t(kinds.size()) + 2;
    s.WriteWord(uint16_t(size));
    WriteStringCp1251(s, kinds);
    p->Calc.Store(s, sfFullRecord);
    return Bytes(s.Data(), s.Data() + s.Size());
  };
  q = load(withKinds(std::string{char(pkInput)}), 3);
  EXPECT_EQ(q->Kinds, (std::string{char(pkInput), char(pkNone), char(pkNone)}));
  // The byte after the size word is the kind count. It is 3, the field count, although only one
  // kind was loaded.
  EXPECT_EQ(Extra(q, sfFullRecord)[2], 3) << "three kind bytes written";
  a3->TakeFB(2);
  delete q;
  // Five kinds for three fields: the extra two are dropped.
  q = load(withKinds(std::string(5, char(pkOutput))), 3);
  EXPECT_EQ(q->Kinds, std::string(3, char(pkOutput)));
  a3->TakeFB(2);
  delete q;
  // A kind this system does not know, or no calculator at all, fails the block's load.
  auto* r = AddData<TFBDataProc>(a3, 3, "R", kDataProcSub);
  r->SetNRefs(1);
  // Kind 6 is unknown, and Bytes{0, 0} is a size word of 0 with no calculator. Each must throw
  // EZul.
  for (const Bytes& bad : {withKinds(std::string{char(6)}), Bytes{0, 0}}) {
    TQVMemStream s;
    s.Write(bad.data(), uint16_t(bad.size()));
    s.Seek(0);
    EXPECT_THROW(r->LoadExtra(s, sfFullRecord), vante::EZul);
  }
}

}  // namespace
}  // namespace calc::testing
