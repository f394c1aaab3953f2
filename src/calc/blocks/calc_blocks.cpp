/*
 * Implements the calculator blocks. TFBCalc keeps its reference list and its calculator's
 * parameter table the same size, binds the table to the resolved references in InitRefsPtr, and
 * runs the calculator from Serve where ExecutesHere allows; loading, saving, export and settings
 * checks go to the calculator's helpers. The four types add their fields, and in Initialize check
 * that the stored calculator is of their kind: Boolean, Float or statement program. TACV
 * recomputes its four limit alarms after each run, and TASCV runs its program in PreServe instead
 * of Serve.
 */
#include "calc/blocks/calc_blocks.h"

#include <stdexcept>

#include "calc/compiler/project_compiler.h"
#include "calc/front/calc_binding.h"
#include "kolt/base/qvbputil.h"
#include "kolt/block/fbtypes.h"
#include "kolt/names/qvrefutil.h"
#include "kolt/project/device.h"
#include "vante/exceptions.h"

namespace calc {

using kolt::TFieldInfoFull;

// CRLF-separated statements, loaded by the TASCV constructor.
const char* const kArchitectureCalcText =
    "IsMaster        := TRUE;\r\nNotLink         := NOT WLink.IsConnected;\r\nCanLocalOutput  := "
    "DevInited;\r\nCanRemoteOutput := NOT NotLink;";

namespace {

constexpr uint8_t kComputed = 12, kTuning = 5, kStatus = 14, kAlarm = 17;

// Entry 0 of each table is empty so the tables are indexed by field number.
TFieldInfoFull gDcvFields[2] = {{}, {"XT", "Результат", 1, kStatus, kolt::dtBoolean}};

TFieldInfoFull gAcvFields[10] = {
    {},
    {"XT", "Результат", 1, kComputed, kolt::dtReal},
    {"XBLL", "Нижняя критическая граница", 2, kTuning, kolt::dtReal},
    {"XBL", "Нижняя предупредительная граница", 3, kTuning, kolt::dtReal},
    {"XBH", "Верхняя предупредительная граница", 4, kTuning, kolt::dtReal},
    {"XBHH", "Верхняя критическая граница", 5, kTuning, kolt::dtReal},
    {"XALL", "Выход за нижнюю критическую границу", 6, kAlarm, kolt::dtBoolean},
    {"XAL", "Выход за нижнюю предупредительную границу", 7, kAlarm, kolt::dtBoolean},
    {"XAH", "Выход за верхнюю предупредительную границу", 8, kAlarm, kolt::dtBoolean},
    {"XAHH", "Выход за верхнюю критическую границу", 9, kAlarm, kolt::dtBoolean},
};

TFieldInfoFull gAscvFields[2] = {{},
                                 {"WasInit", "Начальные действия выполнены", 1, kComputed, kolt::dtBoolean}};

}  // namespace

// --- TFBCalc -----------------------------------------------------------------------------------------

TFBCalc::TFBCalc(uint8_t agr, uint16_t pos) : TFB(agr, pos) {
  BaseType = kolt::catCalculator;
  Flags |= kolt::fbComplex | kolt::fbReinitRefsOnNU;
  Calc.SetParamCount(0);  // a table from the start: loading and resolving need one
}

TFBCalc::~TFBCalc() {
  Refs.clear();
  Calc.Clear();
}

void TFBCalc::InitRefsPtr(kolt::TDevice* dev) {
  // FieldByIndex(1) is virtual, so each type binds its own field 1 as entry 0: XT for TDCV and
  // TACV, Ready for TASCV, and for TSCV whatever the base answers.
  BindCalcParams(Calc, dev, Refs, FieldByIndex(1));
  Calc.Link(this);
}

bool TFBCalc::HasExtra() { return CalcFitsOnline(Calc, *this); }

void TFBCalc::SetRefCount(int n) {
  ZUL_ASSERT(n >= 0 && n <= kMaxParamNumber);
  // Refs and the table are resized together, so RefCount, read from the table, matches
  // Refs.size().
  Refs.resize(size_t(n), 0);
  Calc.SetParamCount(n);
}

bool TFBCalc::ExecutesHere() {
  kolt::TDevice* dev = MyDevice();
  // Example: a block flagged fbOnlyNU runs only when its device runs on the middle level; an
  // unflagged block runs everywhere.
  return (dev && dev->RunsOnSU()) || !(Flags & kolt::fbOnlyNU);
}

void TFBCalc::RunCalc() {
  if (ExecutesHere()) ExecuteCalc(Calc, *this, "TFBCalc.Serve Calc Exec");
}

void TFBCalc::Serve() { RunCalc(); }

void TFBCalc::CheckMode(int allowed) { CheckCalcMode(Calc, allowed, *this, "TFBCalc.Initialize"); }

void TFBCalc::LoadExtra(kolt::TQVStream& s, uint32_t streamFlags) { LoadCalcExtra(Calc, s, streamFlags); }

void TFBCalc::SaveExtra(kolt::TQVStream& s, uint32_t streamFlags) { SaveCalcExtra(Calc, s, streamFlags); }

// The export index is ignored: the block has one text.
void TFBCalc::ExportText(int, std::string& text) { text = Calc.Text.ToUtf8(); }

void TFBCalc::CheckSettings(std::string& text) {
  TFB::CheckSettings(text);
  // The settings text gathers lines in order: base checks, the compiler's check of this block,
  // then field name clashes.
  text = kolt::JoinLines(text, ProjectCompiler().CheckFB(this));
  std::string clashes;
  kolt::CheckFieldNameClashes(this, clashes);
  text = kolt::JoinLines(text, clashes);
}

void TFBCalc::AddTargetDefines(std::vector<std::string>& defines) { AddProcNameLines(Calc, defines); }

kolt::TRefInfo* TFBCalc::RefInfoByIndex(int r) {
  // The record's descriptors are constants the slot hands out as the kernel's mutable pointer type;
  // nobody writes through it.
  return const_cast<kolt::TRefInfo*>(Calc.ParamRefInfo(r, Refs.data()));
}

// --- the four types ----------------------------------------------------------------------------------

TDCV::TDCV(uint8_t agr, uint16_t pos) : TFBCalc(agr, pos) {
  SubType = kLogicalCalcSub;
  NFields = 1;
}

void* TDCV::FieldByIndex(int i) { return i == 1 ? &XT : TFBCalc::FieldByIndex(i); }

TFieldInfoFull* TDCV::FieldInfoByIndex(int i) {
  return i == 1 ? &gDcvFields[1] : TFBCalc::FieldInfoByIndex(i);
}

void TDCV::Initialize() {
  XT = 0;
  CheckMode(rmBoolean);
}

TACV::TACV(uint8_t agr, uint16_t pos) : TFBCalc(agr, pos) {
  SubType = kAnalogCalcSub;
  NFields = 9;
}

void* TACV::FieldByIndex(int i) {
  switch (i) {
    case 1: return &XT;
    case 2: return &XBLL;
    case 3: return &XBL;
    case 4: return &XBH;
    case 5: return &XBHH;
    case 6: return &XALL;
    case 7: return &XAL;
    case 8: return &XAH;
    case 9: return &XAHH;
    default: return TFBCalc::FieldByIndex(i);
  }
}

TFieldInfoFull* TACV::FieldInfoByIndex(int i) {
  return i >= 1 && i <= 9 ? &gAcvFields[i] : TFBCalc::FieldInfoByIndex(i);
}

// Only 0 or 1 references pass the assertion; the count itself is not changed here.
void TACV::SetNRefs(int n) { ZUL_ASSERT(n == 0 || n == 1); }

// Written as the comparisons they are, so that an unordered result falls on the right side.
void TACV::CheckLimits() {
  // Example: XT = 5 with XBLL = 0, XBL = 10, XBH = 20 and XBHH = 30 sets XAL only.
  XALL = !(XT >= XBLL) ? 1 : 0;
  XAL = !(XT >= XBL) ? 1 : 0;
  XAH = XT > XBH ? 1 : 0;
  XAHH = XT > XBHH ? 1 : 0;
}

void TACV::Initialize() {
  XT = 0;
  // Alarms are recomputed from the zeroed result before the mode check.
  CheckLimits();
  CheckMode(rmFloat);
}

void TACV::Serve() {
  // Checked here as well, so CheckLimits is skipped too where the calculator does not run.
  if (!ExecutesHere()) return;
  RunCalc();
  CheckLimits();
}

uint8_t TACV::FieldKindCode(int i) { return i == 1 ? 1 : TFBCalc::FieldKindCode(i); }

TSCV::TSCV(uint8_t agr, uint16_t pos) : TFBCalc(agr, pos) { SubType = kMultiLineCalcSub; }

void TSCV::Initialize() {
  CheckMode(rmProgram);
  Ready = 1;
}

TASCV::TASCV(uint8_t agr, uint16_t pos) : TFBCalc(agr, pos) {
  BaseType = kolt::catArchitecture;
  SubType = kArchitectureCalcSub;
  NFields = 1;
  // Replaces whatever text the base constructor left.
  Calc.Text = CalcText::FromUtf8(kArchitectureCalcText);
}

// Field 1 is Ready itself, shown as WasInit.
void* TASCV::FieldByIndex(int i) { return i == 1 ? &Ready : TFBCalc::FieldByIndex(i); }

TFieldInfoFull* TASCV::FieldInfoByIndex(int i) {
  return i == 1 ? &gAscvFields[1] : TFBCalc::FieldInfoByIndex(i);
}

void TASCV::Initialize() { CheckMode(rmProgram); }

// Serve is empty, so the program runs only from here.
void TASCV::PreServe() { RunCalc(); }

}  // namespace calc
