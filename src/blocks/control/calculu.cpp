/*
 * Runs a ULU whose key, readiness and failure signals come from a calculator program, not from
 * sensors. Fields 20-27 live in this block and are described by a local table. InitRefsPtr points
 * the base's LS, RS and AL_IN at three of those fields, then binds the program's parameters to the
 * device and links the program to the block. Serve runs the base modes, executes the program and
 * publishes the state each scan.
 */
#include "blocks/control/calculu.h"

#include "calc/compiler/project_compiler.h"
#include "calc/front/calc_binding.h"
#include "kolt/base/qvbputil.h"
#include "kolt/block/fberror.h"
#include "kolt/block/fbtypes.h"
#include "kolt/names/qvrefutil.h"
#include "kolt/project/device.h"
#include "vante/exceptions.h"

namespace blocks {

using namespace kolt;

namespace {

// The access kind given to every field in the table below.
constexpr uint8_t kComputed = 12;

// Indexed by field number minus 20; the order must match the cases of FieldByIndex.
TFieldInfoFull gCalcUluFields[8] = {
    {"LS", "Ключ МПУ", 20, kComputed, dtBoolean},
    {"RS", "Готовность УЛУ", 21, kComputed, dtBoolean},
    {"AL", "Внутренний отказ устройства", 22, kComputed, dtBoolean},
    {"S0", "Состояние датчика 0", 23, kComputed, dtBoolean},
    {"S1", "Состояние датчика 1", 24, kComputed, dtBoolean},
    {"TempBool", "Временная логическая переменная", 25, kComputed, dtBoolean},
    {"TempInt", "Временная целая переменная", 26, kComputed, dtSmallint},
    {"TempLong", "Временная длинная целая переменная", 27, kComputed, dtInteger},
};

// The mode that Initialize passes to CheckCalcMode.
constexpr uint8_t kStatementMode = 3;

}  // namespace

TCalcUlu::TCalcUlu(uint8_t agr, uint16_t pos) : TUlu(agr, pos) {
  SubType = kCalcUluSub;
  // The highest field number this block answers, matching the last case of FieldByIndex.
  NFields = 27;
  Flags |= fbReinitRefsOnNU;
  Calc.Mode = 0;
  // No reference slots until SetRefCount sizes them together with the program's parameter table.
  Refs.clear();
  Calc.SetParamCount(0);  // a table from the start: loading and resolving need one
}

TCalcUlu::~TCalcUlu() {
  Refs.clear();
  Calc.Clear();
}

void* TCalcUlu::FieldByIndex(int i) {
  switch (i) {
    case 20: return &LSValue;
    case 21: return &RSValue;
    case 22: return &ALValue;
    case 23: return &Feedback0;
    case 24: return &Feedback1;
    case 25: return &TempBool;
    case 26: return &TempInt;
    case 27: return &TempLong;
    // Numbers below 20 or above 27 belong to the base ULU.
    default: return TUlu::FieldByIndex(i);
  }
}

TFieldInfoFull* TCalcUlu::FieldInfoByIndex(int i) {
  // For example, i = 26 gives entry 6, TempInt; any other number is passed to the base.
  return i >= 20 && i <= 27 ? &gCalcUluFields[i - 20] : TUlu::FieldInfoByIndex(i);
}

void TCalcUlu::InitRefsPtr(TDevice* dev) {
  LS = &LSValue;
  RS = &RSValue;
  AL_IN = &ALValue;
  // The base pointers are redirected first, so the base logic reads what the program writes into
  // these fields; the program is bound and linked only after that.
  calc::BindCalcParams(Calc, dev, Refs, FieldByIndex(1));
  Calc.Link(this);
}

bool TCalcUlu::HasExtra() { return calc::CalcFitsOnline(Calc, *this); }

void TCalcUlu::SetRefCount(int n) {
  // Refs and the parameter table are resized together, so Refs.size() always equals RefCount(),
  // which reads Calc.ParamCount; new slots start at 0.
  ZUL_ASSERT(n >= 0 && n <= calc::kMaxParamNumber);
  Refs.resize(size_t(n), 0);
  Calc.SetParamCount(n);
}

// The size word, then the record, as the calculator blocks store it.
void TCalcUlu::LoadExtra(TQVStream& s, uint32_t streamFlags) { calc::LoadCalcExtra(Calc, s, streamFlags); }

// Writes the same layout that LoadExtra reads.
void TCalcUlu::SaveExtra(TQVStream& s, uint32_t streamFlags) { calc::SaveCalcExtra(Calc, s, streamFlags); }

void TCalcUlu::ExportText(int n, std::string& text) {
  TUlu::ExportText(n, text);
  // The program text goes after the base text on a new CRLF line, in UTF-8.
  text += "\r\n" + Calc.Text.ToUtf8();
}

void TCalcUlu::CheckSettings(std::string& text) {
  TUlu::CheckSettings(text);
  // The compiler's findings are joined after the base checks, and the field-name clashes after
  // both.
  text = JoinLines(text, calc::ProjectCompiler().CheckFB(this));
  std::string clashes;
  CheckFieldNameClashes(this, clashes);
  text = JoinLines(text, clashes);
}

void TCalcUlu::AddTargetDefines(std::vector<std::string>& defines) { calc::AddProcNameLines(Calc, defines); }

TRefInfo* TCalcUlu::RefInfoByIndex(int r) {
  // Constant descriptors handed out as the kernel's mutable pointer type; nobody writes through it.
  return const_cast<TRefInfo*>(Calc.ParamRefInfo(r, Refs.data()));
}

// The four operator commands as one semicolon-separated list.
void TCalcUlu::CommandNames(int, std::string& text) { text = "Автомат;Ручное;Включить;Выключить"; }

void TCalcUlu::Initialize() {
  TUlu::Initialize();
  // The mode is checked only after the base initialisation has run.
  calc::CheckCalcMode(Calc, kStatementMode, *this, "TCalcUlu.Initialize");
}

void TCalcUlu::LeaveStart() {
  // Clears the stable state before the preferred mode is chosen.
  SetStable(0, 0);
  PreferredMode();
}

void TCalcUlu::Serve() {
  // Nothing runs on a device where this block does not execute.
  if (!ExecutesHere()) return;
  try {
    RunModes();
    // A raising program is off until it compiles again; the ULU keeps its values.
    calc::ExecuteCalc(Calc, *this, "TCalcUlu.Serve Calc Exec");
    PublishState();
  } catch (...) {
    // An exception from the modes, the program or publishing is caught here and handed to
    // ReportFbException, so it does not leave Serve.
    ReportFbException("TCalcUlu.Serve", this);
  }
}

}  // namespace blocks
