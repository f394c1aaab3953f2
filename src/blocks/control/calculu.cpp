#include "blocks/control/calculu.h"

#include "calc/compiler/project_compiler.h"
#include "kolt/base/qvbputil.h"
#include "kolt/block/fberror.h"
#include "kolt/block/fbtypes.h"
#include "kolt/files/qvfile.h"
#include "kolt/names/qvrefutil.h"
#include "kolt/project/device.h"
#include "platform/blockmem.h"
#include "vante/exceptions.h"

namespace blocks {

using namespace kolt;

namespace {

constexpr uint8_t kComputed = 12;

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

constexpr uint8_t kStatementMode = 3;

}  // namespace

TCalcUlu::TCalcUlu(uint8_t agr, uint16_t pos) : TUlu(agr, pos) {
  SubType = kCalcUluSub;
  NFields = 27;
  Flags |= fbReinitRefsOnNU;
  Calc.Mode = 0;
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
    default: return TUlu::FieldByIndex(i);
  }
}

TFieldInfoFull* TCalcUlu::FieldInfoByIndex(int i) {
  return i >= 20 && i <= 27 ? &gCalcUluFields[i - 20] : TUlu::FieldInfoByIndex(i);
}

void TCalcUlu::InitRefsPtr(TDevice* dev) {
  LS = &LSValue;
  RS = &RSValue;
  AL_IN = &ALValue;
  ZUL_ASSERT(Calc.Params != nullptr);
  for (int i = 0; i < Calc.ParamCount; ++i) {
    void* target = dev && size_t(i) < Refs.size() ? dev->ResolveRef(Refs[size_t(i)]) : nullptr;
    Calc.Params[i + 1] = platform::ToGuest(target);
  }
  Calc.Params[0] = platform::ToGuest(FieldByIndex(1));
  Calc.Link(this);
}

bool TCalcUlu::HasExtra() {
  TDevice* dev = MyDevice();
  return dev && Calc.FitsOnline(dev->QvcMaxOnlineData);
}

void TCalcUlu::SetRefCount(int n) {
  ZUL_ASSERT(n >= 0 && n <= calc::kMaxParamNumber);
  Refs.resize(size_t(n), 0);
  Calc.SetParamCount(n);
}

// The size word, then the record, as the calculator blocks store it.
void TCalcUlu::LoadExtra(TQVStream& s, uint32_t streamFlags) {
  if (s.ReadWordValue() == 0) {
    Calc.ClearCompiled();
    return;
  }
  Calc.Load(s, streamFlags);
}

void TCalcUlu::SaveExtra(TQVStream& s, uint32_t streamFlags) {
  s.WriteWord(uint16_t(Calc.StoredSize(streamFlags)));
  Calc.Store(s, streamFlags);
}

void TCalcUlu::ExportText(int n, std::string& text) {
  TUlu::ExportText(n, text);
  text += "\r\n" + Calc.Text.ToUtf8();
}

void TCalcUlu::CheckSettings(std::string& text) {
  TUlu::CheckSettings(text);
  text = JoinLines(text, calc::ProjectCompiler().CheckFB(this));
  std::string clashes;
  CheckFieldNameClashes(this, clashes);
  text = JoinLines(text, clashes);
}

void TCalcUlu::AddTargetDefines(std::vector<std::string>& defines) {
  const std::string& names = Calc.ProcNames;
  size_t start = 0;
  while (start < names.size()) {
    size_t end = names.find('\n', start);
    if (end == std::string::npos) end = names.size();
    std::string line = names.substr(start, end - start);
    if (!line.empty() && line.back() == '\r') line.pop_back();
    if (!line.empty()) defines.push_back(std::move(line));
    start = end + 1;
  }
}

TRefInfo* TCalcUlu::RefInfoByIndex(int r) {
  // Constant descriptors handed out as the kernel's mutable pointer type; nobody writes through it.
  return const_cast<TRefInfo*>(Calc.ParamRefInfo(r, Refs.data()));
}

void TCalcUlu::CommandNames(int, std::string& text) { text = "Автомат;Ручное;Включить;Выключить"; }

void TCalcUlu::Initialize() {
  TUlu::Initialize();
  if (Calc.Mode == 0 || Calc.Mode == kStatementMode) return;
  const int mode = Calc.Mode;
  // Code of another result kind would write a result the block has no field for.
  Calc.ClearCode();
  Calc.ModeInUse = 0;
  try {
    throw vante::EZul(FormatText("Неверный режим калькулятора: %d", mode));
  } catch (const vante::EZul&) {
    ReportFbException("TCalcUlu.Initialize", this);
  }
}

void TCalcUlu::LeaveStart() {
  SetStable(0, 0);
  PreferredMode();
}

void TCalcUlu::Serve() {
  if (!ExecutesHere()) return;
  try {
    RunModes();
    try {
      Calc.Execute();
    } catch (...) {
      // Execute has already switched the calculator off; the ULU keeps its values.
      ReportFbException("TCalcUlu.Serve Calc Exec. Калькулятор отключен до перекомпиляции.", this);
    }
    PublishState();
  } catch (...) {
    ReportFbException("TCalcUlu.Serve", this);
  }
}

}  // namespace blocks
