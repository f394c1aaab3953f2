/*
 * Implements the alarm modifier and the enumerated alarm. InstallAlarmHooks places three kernel
 * hooks; when a field's text, value name or status is asked for, a hook looks up the project's
 * HashStore by the block's GlobalId and field number, finds the modifier recorded there with its
 * watched index, and calls ModifyText or ModifyLevel. Those fill the modifier's fields, run its
 * calculator and return the answer. A modifier writes its records in Register, called from
 * InitRefsPtr and Initialize, and erases them in Unregister, on re-resolve and on destruction. The
 * enumerated alarm works alone: InitRefsPtr resolves a source field and two vectors, Serve copies
 * the source byte, and its text and status come from the vectors.
 */
#include "calc/blocks/alarm_modifier.h"

#include <algorithm>

#include "calc/compiler/project_compiler.h"
#include "kolt/base/qvbputil.h"
#include "kolt/block/fberror.h"
#include "kolt/block/fbstring.h"
#include "kolt/block/fbtypes.h"
#include "kolt/block/qvaccess.h"
#include "kolt/block/qvfbprvc.h"
#include "kolt/project/device.h"
#include "kolt/project/project_lock.h"
#include "kolt/project/qvproject.h"
#include "vante/codepage.h"
#include "vante/exceptions.h"
#include "vante/scope_exit.h"

namespace calc {

using kolt::TFieldInfoFull;

namespace {

constexpr uint8_t kTuning = 5, kComputed = 12, kAlarmSU = 18, kWorkRW = 20;
// Low byte of every record key this file writes; Unregister erases only keys carrying it, so other
// entries of the shared HashStore survive.
constexpr uint8_t kRecordMark = 253;
// Highest level accepted: a level above it from a vector or a calculator is dropped, and the
// severity tables are indexed only by 0..kMaxLevel.
constexpr int kMaxLevel = 6;

// Indexed by field number; entry 0 is empty so FieldInfoByIndex can use i directly for fields
// 1..9.
TFieldInfoFull gAlmFields[10] = {
    {},
    {"DefaultText", "Текст для значения 0", 1, kTuning, kolt::dtString},
    {"DefValName", "Имя значения 0", 2, kTuning, kolt::dtString},
    {"Index", "Номер поля в списке", 3, kComputed, kolt::dtSmallint},
    {"ForLevel", "Для какого рассчёта выпоняется калькулятор", 4, kComputed, kolt::dtByte},
    {"AlmValue", "Текущее значение аларма", 5, kComputed, kolt::dtByte},
    {"OldText", "Текущий текст", 6, kComputed, kolt::dtString},
    {"NewText", "Новый текст", 7, kWorkRW, kolt::dtString},
    {"OldLevel", "Текущий уровень аларма", 8, kComputed, kolt::dtByte},
    {"NewLevel", "Новый уровень аларма", 9, kWorkRW, kolt::dtByte},
};

// Indexed by the AlarmRequest value; both text methods check v <= arValueName before indexing.
const char* const kRequestIds[3] = {"FmtState", "Level", "ValName"};
const char* const kRequestNames[3] = {"Рассчёт текста", "Рассчёт уровня", "Рассчёт имени значения"};

kolt::TRefInfo gStrVectRef{1, "StrVect", "Вектор строк", kolt::catVector, 0, 0, nullptr};
kolt::TRefInfo gLevVectRef{1, "LevVect", "Вектор уровней", kolt::catVector, 0, 0, nullptr};
// One descriptor is handed out for every watched reference slot, 3 to 2 + watched_.
kolt::TRefInfo gWatchedRef{7, "ByteAlarm", "Перечислимый аларм", 0, 0, 0, nullptr};

TFieldInfoFull gEnumAlmField{"Alm", "Перечислимый аларм", 1, kAlarmSU, kolt::dtByte};
// TEnumAlm's references 1..3 in order: source field, levels vector, names vector; RefInfoByIndex
// maps r to r - 1.
kolt::TRefInfo gEnumAlmRefs[3] = {
    {13, "AlmSrc", "Перечислимое поле (логическое или байтовое)", 0, 0, 0, nullptr},
    {1, "AlmLevels", "Вектор уровней сообщений", kolt::catVector, 0, 0, nullptr},
    {1, "AlmNames", "Вектор сообщений", kolt::catVector, 0, 0, nullptr},
};

// Key layout: low byte kRecordMark, bits 8..23 the block's GlobalId, bits 24..31 the field number.
// Example: blockId 0x0102 and field 5 give 0x050102FD.
uint32_t RecordKey(uint16_t blockId, int field) {
  return kRecordMark | uint32_t(blockId) << 8 | uint32_t(uint8_t(field)) << 24;
}

// The hooks search the current project if there is one, otherwise the main project.
kolt::TProject* HookProject() {
  kolt::TProject* prj = kolt::CurrentProject();
  return prj ? prj : &kolt::MainProject();
}

std::string Text(uint32_t cell) { return std::string(kolt::StrView(cell)); }

// A vector block, or nil; anything else named there is the block's design error.
kolt::TFBPrimVect* VectorAt(kolt::TDevice* dev, uint32_t ref, const char* what) {
  kolt::TFB* fb = dev && ref != 0 ? dev->GetFBByRef(ref) : nullptr;
  // A zero or unresolved reference is no error: the modifier then works without that vector.
  if (!fb) return nullptr;
  auto* v = fb->BaseType == kolt::catVector ? dynamic_cast<kolt::TFBPrimVect*>(fb) : nullptr;
  if (!v)
    throw vante::EZul(
        kolt::FormatText("Ссылка %s указывает на %s, не являющийся вектором", what, fb->Name.c_str()));
  return v;
}

// Levels are read as one byte per element, so only byte and Boolean vectors serve for them.
bool IsByteElems(const kolt::TFBPrimVect* v) {
  return v->ElemType == kolt::dtByte || v->ElemType == kolt::dtBoolean;
}

// The element v (1-based) of a vector as a text (cp1251): a string element as it stands, another one
// as the vector shows it.
std::string ElementText(kolt::TFBPrimVect* v, int n) {
  void* at = v->ElemAddr(n);
  if (!at) return {};
  // A string element is a handle read through Text; any other type uses the vector's own
  // formatting, which is UTF-8 and is converted to cp1251.
  if (v->ElemType == kolt::dtString) return Text(*static_cast<const uint32_t*>(at));
  return vante::Utf8ToCp1251(v->FieldValueText(n, at));
}

// The universal vector (21.1) with elements of the given type, or nil.
kolt::TFBPrimVect* UniversalVector(kolt::TDevice* dev, uint32_t ref, bool strings) {
  kolt::TFB* fb = dev && ref != 0 ? dev->GetFBByRef(ref) : nullptr;
  // Unlike VectorAt this never raises: anything that is not a 21.1 vector of the wanted element
  // type is simply nil, and the enumerated alarm falls back to its source.
  if (!fb || fb->BaseType != kolt::catVector || fb->SubType != 1 || fb->Modifier != 0) return nullptr;
  auto* v = dynamic_cast<kolt::TFBPrimVect*>(fb);
  if (!v) return nullptr;
  // Names need string elements and levels byte elements; a Boolean vector is not accepted here,
  // unlike IsByteElems.
  if (strings ? v->ElemType != kolt::dtString : v->ElemType != kolt::dtByte) return nullptr;
  return v;
}

// --- the hooks ---------------------------------------------------------------------------------------

// The modifier recorded for a field of a block, with the watched index; nil when there is none or the
// record no longer names a live modifier.
TFBAlm* ModifierOf(kolt::TFB* fb, int field, int& index) {
  // Field numbers stop at 255 because RecordKey keeps one byte of the field; a block without
  // GlobalId has no records.
  if (!fb || fb->GlobalId == 0 || field < 1 || field > 255) return nullptr;
  kolt::TProject* prj = HookProject();
  if (prj->HashStore.empty()) return nullptr;
  // Modifiers run calculators that write their fields: only the scan, or a thread holding the project
  // lock, may get here.
  ZUL_ASSERT_MSG(kolt::ServingProjectHere() || kolt::ProjectLockHeld(),
                 "Модификатор алармов вызван без блокировки проекта");
  const auto it = prj->HashStore.find(RecordKey(fb->GlobalId, field));
  // The records are the current project's: a block of another one may carry the same GlobalId.
  if (it == prj->HashStore.end() || prj->FindFBByGlobalId(fb->GlobalId) != fb) return nullptr;
  // The stored value holds the modifier's GlobalId in the low 16 bits and the watched index in the
  // high 16, as Register wrote it; 0x00020007 means modifier 7, index 2.
  kolt::TFB* m = prj->FindFBByGlobalId(int(it->second & 0xFFFF));
  // A record can outlive the block it names; only a live 5.9 calculator is used, and an index
  // beyond its current watched count is ignored.
  if (!m || m->BaseType != kolt::catCalculator || m->SubType != kAlarmModifierSub) return nullptr;
  auto* alm = dynamic_cast<TFBAlm*>(m);
  index = int(it->second >> 16);
  if (!alm || index < 1 || index > alm->WatchedCount()) return nullptr;
  return alm;
}

// The watched field's value: only a Boolean or byte field is an enumerated alarm.
bool AlarmValue(kolt::TFB* fb, int field, const void* value, uint8_t& out) {
  const int type = fb->FieldType(field);
  if (type != kolt::dtBoolean && type != kolt::dtByte) return false;
  // A null value falls back to the field's current content.
  if (!value) value = fb->FieldByIndex(field);
  if (!value) return false;
  out = *static_cast<const uint8_t*>(value);
  return true;
}

// When no modifier applies or the field is not byte or Boolean, text is left as the kernel
// computed it.
void TextHook(kolt::TFB* fb, int field, const void* value, AlarmRequest request, std::string& text) {
  int index = 0;
  TFBAlm* m = ModifierOf(fb, field, index);
  uint8_t v = 0;
  if (m && AlarmValue(fb, field, value, v)) text = m->ModifyText(index, v, request, text);
}

void StatusHook(kolt::TFB* fb, int field, const void* value, uint8_t& status) {
  int index = 0;
  TFBAlm* m = ModifierOf(fb, field, index);
  uint8_t v = 0;
  // As in TextHook, status stays untouched when no modifier applies.
  if (m && AlarmValue(fb, field, value, v)) status = m->ModifyLevel(index, v, status);
}

}  // namespace

void InstallAlarmHooks() {
  kolt::FBHooks& h = kolt::BlockHooks();
  // Refuses to overwrite slots already filled by another installer.
  ZUL_ASSERT(!h.OnFieldValueText && !h.OnFieldCommandText && !h.OnFieldStatus);
  // The two text slots differ only in the request, so each is a lambda binding arText or
  // arValueName; StatusHook fits its slot directly.
  h.OnFieldValueText = [](kolt::TFB* fb, int i, const void* value, std::string& text) {
    TextHook(fb, i, value, arText, text);
  };
  h.OnFieldCommandText = [](kolt::TFB* fb, int i, const void* value, std::string& text) {
    TextHook(fb, i, value, arValueName, text);
  };
  h.OnFieldStatus = &StatusHook;
}

void RemoveAlarmHooks() {
  kolt::FBHooks& h = kolt::BlockHooks();
  h.OnFieldValueText = nullptr;
  h.OnFieldCommandText = nullptr;
  h.OnFieldStatus = nullptr;
}

// --- the alarm modifier ------------------------------------------------------------------------------

TFBAlm::TFBAlm(uint8_t agr, uint16_t pos) : TFBCalc(agr, pos) {
  SubType = kAlarmModifierSub;
  // Nine fields, matching FieldByIndex; SetRefCount(2) gives the two vector references and no
  // watched field.
  NFields = 9;
  // Only on the middle level, where the texts are asked for.
  Flags = uint16_t((Flags | kolt::fbOnlySU) & ~kolt::fbComplex);
  SetRefCount(2);
  // Both defaults are stored as cp1251 handles that the destructor frees.
  kolt::StrSet(DefaultText, vante::Utf8ToCp1251("<Нет>"));
  kolt::StrSet(DefValName, "None");
}

TFBAlm::~TFBAlm() {
  // Records are erased before the string handles are freed.
  Unregister();
  for (uint32_t* cell : {&DefaultText, &DefValName, &OldText, &NewText}) kolt::StrClear(*cell);
}

void* TFBAlm::FieldByIndex(int i) {
  switch (i) {
    case 1: return &DefaultText;
    case 2: return &DefValName;
    case 3: return &Index;
    case 4: return &ForLevel;
    case 5: return &AlmValue;
    case 6: return &OldText;
    case 7: return &NewText;
    case 8: return &OldLevel;
    case 9: return &NewLevel;
    default: return TFBCalc::FieldByIndex(i);
  }
}

TFieldInfoFull* TFBAlm::FieldInfoByIndex(int i) {
  // Field numbers above 9 belong to the base calculator.
  return i >= 1 && i <= 9 ? &gAlmFields[i] : TFBCalc::FieldInfoByIndex(i);
}

void TFBAlm::SetRefCount(int n) {
  TFBCalc::SetRefCount(n);
  // Keeps watched_ within the references after the two vectors: n = 4 allows at most 2, and n
  // below 2 allows none.
  watched_ = std::clamp(watched_, 0, std::max(0, n - 2));
}

void TFBAlm::SetNRefs(int n) {
  if (n < 2) throw vante::EZul(kolt::FormatText("У модификатора алармов не меньше 2 ссылок (задано %d)", n));
  if (n > kMaxParamNumber) throw vante::ERangeError();
  // References after the watched fields are the calculator's named parameters: they follow the list.
  if (RefCount() < n) SetRefCount(n);
  // Set after the resize, since SetRefCount clamps watched_. Example: n = 5 gives 3 watched fields
  // in references 3..5, and a larger existing count is kept.
  watched_ = n - 2;
}

kolt::TRefInfo* TFBAlm::RefInfoByIndex(int r) {
  if (r == 1) return &gStrVectRef;
  if (r == 2) return &gLevVectRef;
  // Slots 1 and 2 are the vectors, then the watched fields; later slots take the calculator's
  // parameter descriptors.
  if (r > 2 && r <= 2 + watched_) return &gWatchedRef;
  return TFBCalc::RefInfoByIndex(r);
}

std::string TFBAlm::FieldValueText(int i, const void* value) {
  if (!value) return TFBCalc::FieldValueText(i, value);
  const uint8_t v = *static_cast<const uint8_t*>(value);
  // Field 4 shows the request's name and fields 8 and 9 the severity name; an out-of-range value
  // gives an empty text.
  if (i == 4) return v <= arValueName ? kRequestNames[v] : std::string();
  if (i == 8 || i == 9) return v <= kMaxLevel ? kolt::kSeverityNames[v] : std::string();
  return TFBCalc::FieldValueText(i, value);
}

std::string TFBAlm::FieldCommandText(int i, const void* value) {
  if (!value) return TFBCalc::FieldCommandText(i, value);
  const uint8_t v = *static_cast<const uint8_t*>(value);
  // Same ranges as FieldValueText, answered with identifiers instead of names.
  if (i == 4) return v <= arValueName ? kRequestIds[v] : std::string();
  if (i == 8 || i == 9) return v <= kMaxLevel ? kolt::kSeverityIds[v] : std::string();
  return TFBCalc::FieldCommandText(i, value);
}

void TFBAlm::InitRefsPtr(kolt::TDevice* dev) {
  // Nothing stale is left when a reference raises: no vectors, no records.
  strVect_ = levVect_ = nullptr;
  Unregister();
  TFBCalc::InitRefsPtr(dev);
  // Clears table entry 0, which the base binding points at the block's field 1.
  Calc.Params[0] = 0;
  if (Calc.ParamCount < 2)
    throw vante::EZul(
        kolt::FormatText("У модификатора алармов %d ссылок, нужно не меньше 2", Calc.ParamCount));
  strVect_ = VectorAt(dev, Refs[0], "StrVect");
  levVect_ = VectorAt(dev, Refs[1], "LevVect");
  // Records are written only after both vectors resolved, so a raise above leaves the modifier
  // unregistered.
  Register();
}

void TFBAlm::Initialize() {
  CheckMode(rmProgram);
  Ready = 1;
  // Register erases the previous records first, so registering twice leaves one set.
  Register();
}

void TFBAlm::Unregister() {
  // registeredIn_ remembers the project written to, so records are erased from it even after the
  // current project has changed.
  if (!registeredIn_) return;
  auto& store = registeredIn_->HashStore;
  for (auto it = store.begin(); it != store.end();) {
    // A record is this modifier's when the key carries the mark byte and the value's low 16 bits
    // equal its GlobalId.
    if ((it->first & 0xFF) == kRecordMark && (it->second & 0xFFFF) == registeredAs_)
      it = store.erase(it);
    else
      ++it;
  }
  registeredIn_ = nullptr;
  registeredAs_ = 0;
}

void TFBAlm::Register() {
  Unregister();
  kolt::TDevice* dev = MyDevice();
  kolt::TProject* prj = kolt::CurrentProject();
  // Without GlobalId, device or current project nothing is recorded and registeredIn_ stays null.
  if (GlobalId == 0 || !dev || !prj) return;
  registeredIn_ = prj;
  registeredAs_ = GlobalId;
  // Watched index i reads Refs[i + 1], reference number i + 2; the loop also stops at the end of
  // Refs.
  for (int i = 1; i <= watched_ && 2 + i <= int(Refs.size()); ++i) {
    const uint32_t ref = Refs[size_t(1 + i)];
    kolt::TFB* fb = ref != 0 ? dev->GetFBByRef(ref) : nullptr;
    // A block without GlobalId cannot be told from the others by its records.
    if (!fb || fb->GlobalId == 0 || kolt::RefField(ref) == 0) continue;
    // With two modifiers on one field, the one recorded first keeps it.
    prj->HashStore.emplace(RecordKey(fb->GlobalId, kolt::RefField(ref)), uint32_t(GlobalId) | uint32_t(i)
                                                                                                  << 16);
  }
}

bool TFBAlm::RunForHook() {
  // With both modes 0 nothing runs, and the values the caller prepared count as the answer.
  if (Calc.Mode == 0 && Calc.ModeInUse == 0) return true;
  try {
    Calc.Execute();
    return true;
  } catch (...) {
    kolt::ReportFbException("TFBAlm Calc Exec. Калькулятор отключен до перекомпиляции.", this);
    return false;
  }
}

std::string TFBAlm::ModifyText(int index, uint8_t value, AlarmRequest request, const std::string& text) {
  if (running_) return text;
  running_ = true;
  // ScopeExit clears running_ on every exit, including an exception from a conversion or the
  // store.
  vante::ScopeExit done([this] { running_ = false; });
  Index = int16_t(index);
  AlmValue = value;
  ForLevel = request;
  // The calculator sees OldText and NewText in cp1251, while the kernel's text arrives and leaves
  // in UTF-8.
  const std::string so = vante::Utf8ToCp1251(text);
  kolt::StrSet(OldText, so);
  kolt::StrSet(NewText, so);
  OldLevel = NewLevel = 0;
  if (strVect_) {
    // Value 0 takes DefaultText or DefValName; value n up to ElemCount takes element n's text, or
    // for value names the vector's name of element n; a larger value keeps the incoming text.
    // Example: value 2, 3 strings, arText gives element 2.
    if (value == 0)
      kolt::StrSet(NewText, Text(request == arText ? DefaultText : DefValName));
    else if (value <= strVect_->ElemCount())
      kolt::StrSet(NewText, request == arText ? ElementText(strVect_, value)
                                              : vante::Utf8ToCp1251(strVect_->FieldName(value)));
  }
  // The prepared text is kept apart, so anything a failing run wrote into NewText is discarded.
  const std::string fallback = Text(NewText);
  return vante::Cp1251ToUtf8(RunForHook() ? Text(NewText) : fallback);
}

uint8_t TFBAlm::ModifyLevel(int index, uint8_t value, uint8_t level) {
  if (running_) return level;
  running_ = true;
  vante::ScopeExit done([this] { running_ = false; });
  Index = int16_t(index);
  AlmValue = value;
  ForLevel = arLevel;
  kolt::StrClear(OldText);
  kolt::StrClear(NewText);
  // Both levels start as the status the kernel computed so far.
  OldLevel = NewLevel = level;
  if (value == 0) {
    // Value 0 proposes level 1 before the calculator runs.
    NewLevel = 1;
  } else if (levVect_ && IsByteElems(levVect_) && value <= levVect_->ElemCount()) {
    // An element above the last level is no level.
    const uint8_t e = *static_cast<const uint8_t*>(levVect_->ElemAddr(value));
    if (e <= kMaxLevel) NewLevel = e;
  }
  const uint8_t fallback = NewLevel;
  const uint8_t answer = RunForHook() ? NewLevel : fallback;
  // A result above kMaxLevel is replaced by the incoming level: incoming 2 and a calculator
  // writing 9 answer 2.
  return answer <= kMaxLevel ? answer : level;
}

// --- the enumerated alarm ----------------------------------------------------------------------------

TEnumAlm::TEnumAlm(uint8_t agr, uint16_t pos) : TFB(agr, pos) {
  BaseType = kolt::catMiddleLevel;
  SubType = kEnumAlarmSub;
  NFields = 1;
  // Three zero references from the start, matching the fixed RefCount of 3.
  Refs.resize(3, 0);
}

void* TEnumAlm::FieldByIndex(int i) { return i == 1 ? &Alm : TFB::FieldByIndex(i); }

TFieldInfoFull* TEnumAlm::FieldInfoByIndex(int i) {
  return i == 1 ? &gEnumAlmField : TFB::FieldInfoByIndex(i);
}

kolt::TRefInfo* TEnumAlm::RefInfoByIndex(int r) { return r >= 1 && r <= 3 ? &gEnumAlmRefs[r - 1] : nullptr; }

void TEnumAlm::InitRefsPtr(kolt::TDevice* dev) {
  // Everything is cleared first, so a failed lookup keeps no pointer from the previous binding.
  src_ = nullptr;
  srcFb_ = nullptr;
  srcField_ = 0;
  levels_ = names_ = nullptr;
  ZUL_ASSERT(dev != nullptr && Refs.size() >= 3);
  srcFb_ = dev->GetFBByRef(Refs[0]);
  srcField_ = srcFb_ ? kolt::RefField(Refs[0]) : 0;
  if (srcField_ != 0) {
    const int type = srcFb_->FieldType(srcField_);
    // src_ is set only for a Boolean or byte field; any other type leaves Alm at 0, and
    // CheckSettings reports it.
    if (type == kolt::dtBoolean || type == kolt::dtByte)
      src_ = static_cast<const uint8_t*>(dev->ResolveRef(Refs[0]));
  }
  levels_ = UniversalVector(dev, Refs[1], false);
  names_ = UniversalVector(dev, Refs[2], true);
}

// Alm stays 0 while the source is unusable.
void TEnumAlm::Serve() { Alm = src_ ? *src_ : 0; }

std::string TEnumAlm::FieldValueText(int i, const void* value) {
  if (i != 1 || !value) return TFB::FieldValueText(i, value);
  const int v = *static_cast<const uint8_t*>(value);
  // Element value + 1: value 255 or a short vector has none.
  if (names_ && v + 1 <= names_->ElemCount()) return vante::Cp1251ToUtf8(ElementText(names_, v + 1));
  // With 3 names, v = 3 has no element, and the source block formats the value itself.
  if (src_) return srcFb_->GetFieldValueText(srcField_, value);
  return TFB::FieldValueText(i, value);
}

uint8_t TEnumAlm::FieldStatus(int i) {
  if (i != 1) return TFB::FieldStatus(i);
  // Level element Alm + 1, numbered like the names; an element above kMaxLevel is ignored.
  if (levels_ && Alm + 1 <= levels_->ElemCount()) {
    const uint8_t e = *static_cast<const uint8_t*>(levels_->ElemAddr(Alm + 1));
    if (e <= kMaxLevel) return e;
  }
  if (src_) {
    const TFieldInfoFull* d = srcFb_->FieldInfoByIndex(srcField_);
    // The source's own status is passed on only when its descriptor's access kind carries the
    // alarm flag; otherwise the answer is 0.
    if (d && (kolt::AccessKindFlags(d->AccessKind) & kolt::akAlarms))
      return srcFb_->GetFieldStatus(srcField_);
  }
  return 0;
}

void TEnumAlm::CheckSettings(std::string& text) {
  TFB::CheckSettings(text);
  kolt::TDevice* dev = MyDevice();
  kolt::TFB* src = dev ? dev->GetFBByRef(Refs[0]) : nullptr;
  const int field = src ? kolt::RefField(Refs[0]) : 0;
  // An empty or unresolved AlmSrc adds nothing; only a resolved field of another type adds a line.
  if (field == 0) return;
  const int type = src->FieldType(field);
  if (type == kolt::dtBoolean || type == kolt::dtByte) return;
  kolt::TProject* prj = kolt::CurrentProject();
  const std::string full = prj ? prj->GetFullFBName(this, false) : Name;
  text = kolt::JoinLines(
      text,
      kolt::FormatText("В %s ссылка AlmSrc должна указывать на ЛОГИЧЕСКОЕ или БАЙТОВОЕ поле.", full.c_str()));
}

}  // namespace calc
