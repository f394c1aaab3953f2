// The routine libraries' registry as stored code relies on it (a golden listing of every descriptor),
// and the parameter checks' messages as the compiler reports them.
#include <gtest/gtest.h>

#include <sstream>
#include <string>
#include <vector>

#include "calc/routine_project.h"
#include "kolt/block/fbtypes.h"
#include "kolt/block/qvfbutil.h"
#include "kolt/procs/qvstreg.h"
#include "support/golden.h"

namespace calc::testing {
namespace {

using namespace kolt;

// One line per descriptor of the libraries, in registration order: number, targets, name, result, and
// per parameter its kind, mode and filter.
std::string Listing() {
  std::vector<std::pair<std::string, const TSTProcDesc*>> lines;
  ListSTProcs(lines);
  std::ostringstream out;
  for (const auto& [text, d] : lines) {
    if (d->Owner || d->Targets.rfind("QV", 0) != 0) continue;  // test routines and data procedures
    out << int(d->ProcNumber) << '\t' << d->Targets << '\t' << d->Params[0]->Name << '\t'
        << int(d->Params[0]->Kind);
    for (size_t i = 1; i < d->Params.size(); ++i) {
      const TRefInfo& p = *d->Params[i];
      out << '\t' << p.Name << ':' << int(p.Kind) << '/' << int(p.ReqKind);
      if (p.Kind == 1) out << '(' << p.ReqCategory << ',' << p.ReqType << ')';
      if (p.Check) out << '+';
    }
    out << '\n';
  }
  return out.str();
}

TEST(RoutineRegistry, EveryLibraryMatchesTheGoldenListing) {
  EnsureCalcRuntime();
  const std::string path = std::string(KEST_TEST_DATA) + "/calc/routine_registry.txt";
  const std::string actual = Listing();
  testsupport::ExpectGoldenFile(path, actual);
  // Names that share a number share its executor.
  for (const char* name : {"Open", "TurnOn", "Close", "TurnOff", "StatusChanged", "AlarmChanged"}) {
    const TSTProcDesc* d = FindSTProcByName(name, nullptr);
    ASSERT_NE(d, nullptr) << name;
    EXPECT_NE(STProcEntry(d->ProcNumber), nullptr) << name;
  }
  EXPECT_EQ(FindSTProcByName("ExecProc", nullptr)->ProcNumber, 45);
}

class CheckMessages : public RoutineProject {};

TEST_F(CheckMessages, EachArgumentThatDoesNotFitIsNamed) {
  const struct {
    const char* text;
    std::string message;
  } cases[] = {
      {"FBCopy(FV, FV2, B.Bits)", "параметром должен быть ФБ из 3, а не из 2 полей (без учёта расширителей)"},
      {"FBCopy(FV, IV, B.Bits)",
       "параметром должен быть ФБ, поле 1 (E1) которого должно иметь тип данных <Вещественное>, а не из "
       "<Целое>"},
      {"FBCopy(B, W, B.Bits)",
       "параметром должен быть ФБ типа \"" + FBTypeNameOf(bank) + "\", а не \"" + FBTypeNameOf(wide) + "\""},
      {"ExecCommand(B, 1)", "параметром должен быть ФБ, принимающий команды, а не просто ФБ"},
      {"SettingChanged(Mid)",
       "параметром должен быть ФБ, выполняющийся на НУ, а не ФБ выполняющийся только на СУ"},
      {"SetField(B, A2.B2.IntVal)",
       "параметром должен быть поле " + DescribeFB(bank) + ", а не " + DescribeFB(bank2)},
      {"B.RealVal := Sum(BlkV)", "параметром должен быть ФБ вектор с НЕНУЛЕВЫМ числом элементов"},
      {"B.RealVal := Sum(IV)", "параметром должен быть ФБ вектор ВЕЩЕСТВЕННЫХ (а не \"целых\") элементов"},
      {"Adv(FV, FV2, FV)", "параметром должен быть ФБ вектор из 3, а не из 2 элементов"},
      {"Adv(FV, FV, IV)", "параметром должен быть ФБ вектор ВЕЩЕСТВЕННЫХ (а не \"целых\") элементов"},
      {"IntVectToStr(FV, B.StrVal)",
       "параметром должен быть ФБ вектор ЦЕЛЫХ (а не \"вещественных\") элементов"},
      {"VAddExamples(FV, FV)", "параметром должен быть ФБ вектор ФБ (а не \"вещественных\") элементов"},
  };
  for (const auto& c : cases) {
    const std::string error = Compile(program, c.text);
    EXPECT_NE(error.find(c.message), std::string::npos) << c.text << "\n" << error;
  }
  // Later checks compare with the first argument's: a second call starts afresh.
  EXPECT_EQ(Compile(program, "FBCopy(FV, FV, B.Bits); FBCopy(B, A2.B2, B.Bits)"), "");
  // The libraries of the middle level do not compile for the lower level.
  program->Flags &= uint16_t(~fbOnlySU);
  EXPECT_NE(Compile(program, "B.RealVal := Rand()").find("не может быть вызвана на НУ"), std::string::npos);
  EXPECT_EQ(Compile(program, "B.Bits := Length(B.StrVal)"), "");
}

}  // namespace
}  // namespace calc::testing
