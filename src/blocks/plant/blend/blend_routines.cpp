/*
 * Exposes the blend calculations to ST programs. It registers six procedures under numbers 71 to
 * 76 and as functions of module "STBlendCalculate". RunType reads the component vector, use-mode
 * vector and tech card. RunBlendFunction fills a TCalcParam from them through
 * FillCalcParamFromVectors, calls the bridge's Calculate, then copies the argument records and
 * finally the blend back into basin blocks by their named single fields. Exceptions along the way
 * become kBridgeRaised. One atomic flag, set by SetUseDebugLogging, decides whether calculations
 * write a log. SortVectors sorts a float vector and carries a second vector's elements along.
 */
#include "blocks/plant/blend/blend_routines.h"

#include <atomic>
#include <cstring>
#include <exception>
#include <vector>

#include "calc/exec/routine_call.h"
#include "calc/routines/routine_support.h"
#include "kolt/base/qvbputil.h"
#include "kolt/block/fb.h"
#include "kolt/block/fbtypes.h"
#include "kolt/block/qvfbprvc.h"
#include "kolt/procs/qvstproc.h"
#include "kolt/procs/qvstreg.h"
#include "kolt/project/device.h"
#include "platform/blockmem.h"

namespace blocks {

namespace {

const char* const kModule = "STBlendCalculate";
std::atomic<bool> debugLogging{false};

// Falls back to the current device when the block is nil or has no device.
kolt::TDevice* DeviceOf(kolt::TFB* fb) {
  kolt::TDevice* d = fb ? fb->MyDevice() : nullptr;
  return d ? d : kolt::CurrentDevice();
}

int VectorRefCount(kolt::TFB* v) { return v ? v->RefCount() : 0; }

// The executors: arguments 1-3 are the component vector, the use-mode vector and the tech card.
void RunType(uint8_t type) {
  calc::RoutineCall& c = calc::CurrentRoutineCall();
  uint8_t code;
  try {
    kolt::TFB* comp = calc::routines::BlockArgOrNil(1);
    kolt::TFB* modes = calc::routines::BlockArgOrNil(2);
    kolt::TFB* card = calc::routines::BlockArgOrNil(3);
    // A use-mode argument that is not a vector becomes nil, and the fill then fails with
    // kBlendRoutineBadBasin.
    auto* mv = modes && modes->BaseType == kolt::catVector ? static_cast<kolt::TFBPrimVect*>(modes) : nullptr;
    code = RunBlendFunction(type, comp, mv, card);
  } catch (const std::exception&) {
    code = kBridgeRaised;
  }
  c.SetResult(code);
}

void MixBlendProc(platform::Cpu&) { RunType(kCalcMix); }
void OptBlendProc(platform::Cpu&) { RunType(kCalcOptimal); }
void OptFlowProc(platform::Cpu&) { RunType(kCalcFlow); }
void OptFurProc(platform::Cpu&) { RunType(kCalcFurnace); }
void SetUseDebugLoggingProc(platform::Cpu&) { SetBlendDebugLogging(calc::CurrentRoutineCall().Bool(1)); }

void SortVectorsProc(platform::Cpu&) {
  calc::RoutineCall& c = calc::CurrentRoutineCall();
  kolt::TFB* f = calc::routines::BlockArgOrNil(1);
  kolt::TFB* o = calc::routines::BlockArgOrNil(2);
  auto vec = [](kolt::TFB* b) {
    return b && b->BaseType == kolt::catVector ? static_cast<kolt::TFBPrimVect*>(b) : nullptr;
  };
  // The third argument's sign picks the direction and its magnitude the number of elements.
  c.SetResult(SortVectors(vec(f), vec(o), c.Int(3)) ? 1 : 0);
}

bool CheckUseModes(uint32_t ref, std::string& message) {
  return calc::routines::CheckFirstVector(ref, message, kolt::dtSmallint);
}
bool CheckFloats(uint32_t ref, std::string& message) {
  return calc::routines::CheckFirstVector(ref, message, kolt::dtReal);
}

// The component vector is checked at registration by CheckCompVectorParam, and the use-mode and
// float vectors by the first-vector checks above.
const kolt::TRefInfo kCompVector{1, "CompVector",        "Массив векторов компонентов", kolt::catVector, 3,
                                 0, CheckCompVectorParam};
const kolt::TRefInfo kCompIndexes{
    1, "CompIndexes", "Вектор статусов используемых векторов компонентов", kolt::catVector, 0,
    0, CheckUseModes};
const kolt::TRefInfo kTechCard{1, "TechCard", "Технологическая карта", 17, 5, 0, nullptr};
const kolt::TRefInfo kValue{6, "Value", "режим отладки рассчетов смеси", 0, 0, 1, nullptr};
const kolt::TRefInfo kFloatVector{1, "FloatVector", "Вектор Float величин", kolt::catVector, 0,
                                  0, CheckFloats};
const kolt::TRefInfo kSomeVector{1, "SomeVector", "Вектор величин произвольного типа", kolt::catVector, 0,
                                 0, nullptr};
const kolt::TRefInfo kNElements{9, "NElements", "Количество элементов", 0, 0, 1, nullptr};

const kolt::TRefInfo kMixBlend{9, "MixBlend", "Расчет смеси", 0, 0, 0, nullptr};
const kolt::TRefInfo kOptBlend{9, "OptBlend", "Оптимальный расчет смеси", 0, 0, 0, nullptr};
const kolt::TRefInfo kOptFlow{9, "OptFlow", "Оптимальный расчет смеси(Поток)", 0, 0, 0, nullptr};
const kolt::TRefInfo kOptFur{9, "OptFur", "Расчет шихтовки", 0, 0, 0, nullptr};
const kolt::TRefInfo kSetUseDebugLogging{
    0, "SetUseDebugLogging", "Установить режим отладки рассчетов смеси", 0, 0, 0, nullptr};
const kolt::TRefInfo kSortVectors{6, "SortVectors", "Сортировать вектора", 0, 0, 0, nullptr};

}  // namespace

// Both bounds are inclusive.
bool InRange(double value, double lo, double hi) { return lo <= value && value <= hi; }

// The address is given only when the field exists with the asked type and resolves to a nonzero
// index; index 0 counts as not found.
bool FindSingleField(kolt::TFB* fb, std::string_view name, uint8_t type, float*& address) {
  address = nullptr;
  if (!fb) return false;
  const kolt::TFieldInfoFull* d = fb->FindFieldInfo(name);
  if (!d || d->DataType != type) return false;
  const int i = fb->FieldByName(name);
  address = i ? static_cast<float*>(fb->FieldByIndex(i)) : nullptr;
  return address != nullptr;
}

// Stops at the first field that is missing or not a single, leaving the fields read so far in the
// record. CopyRecordToBlock below does the same when writing.
bool CopyBlockToRecord(TSiloRecord* rec, kolt::TFB* fb) {
  if (!rec || !fb) return false;
  for (SiloValue v : kNamedSiloValues) {
    float* a;
    if (!FindSingleField(fb, SiloValueName(v), kolt::dtReal, a)) return false;
    rec->Set(v, *a);
  }
  return true;
}

bool CopyRecordToBlock(const TSiloRecord* rec, kolt::TFB* fb) {
  if (!rec || !fb) return false;
  for (SiloValue v : kNamedSiloValues) {
    float* a;
    if (!FindSingleField(fb, SiloValueName(v), kolt::dtReal, a)) return false;
    *a = rec->Get(v);
  }
  return true;
}

// Only references with no field part resolve, so a reference to a single field of a block gives
// nil.
kolt::TFB* BlockByRefInController(uint32_t ref, kolt::TDevice* dev) {
  if (!dev || kolt::RefField(ref) != 0) return nullptr;
  return static_cast<kolt::TFB*>(dev->ResolveRef(ref));
}

// On success, count is n, the number of vector entries examined, not the number of basins added;
// otherwise it is -1. n is the shorter of the two vectors: 5 references and 4 modes give 4. Mode 0
// skips a basin, modes 1 to 3 become its record's use mode, and any other mode fails. The tech
// card is the address of the card block's first field.
uint8_t FillCalcParamFromVectors(TCalcParam& params, kolt::TFB* compVector, kolt::TFBPrimVect* useModes,
                                 int& count, kolt::TFB* techCard) {
  count = -1;
  if (params.CalcType == kCalcNone) return kBlendRoutineNoType;
  try {
    // Clearing first means a failed fill leaves no entries from an earlier call.
    params.Clear();
    if (!compVector || !useModes) return kBlendRoutineBadBasin;
    const int n = std::min(VectorRefCount(compVector), useModes->ElemCount());
    kolt::TDevice* dev = DeviceOf(compVector);
    for (int i = 1; i <= n; ++i) {
      kolt::TFB* b = BlockByRefInController(compVector->Ref(i), dev);
      const void* u = useModes->ElemAddr(i);
      if (!b || !u || useModes->ElemType != kolt::dtSmallint) return kBlendRoutineBadBasin;
      int16_t mode;
      // The smallint is copied byte-wise, so the element address need not be aligned.
      std::memcpy(&mode, u, 2);
      if (!InRange(mode, 0, 3)) return kBlendRoutineBadBasin;
      if (mode == 0) continue;
      TSiloInfo& info = params.Add();
      info.SiloBlock = b;
      info.SiloRec.SetUseMode(uint8_t(mode));
      if (!CopyBlockToRecord(&info.SiloRec, b)) return kBlendRoutineBadBasin;
    }
    count = n;
    params.TechCard = techCard ? static_cast<const float*>(techCard->FieldByIndex(1)) : nullptr;
    return 0;
  } catch (const std::exception&) {
    return kBridgeRaised;
  }
}

uint8_t RunBlendFunction(uint8_t type, kolt::TFB* compVector, kolt::TFBPrimVect* useModes,
                         kolt::TFB* techCard) {
  try {
    TBlendCalc& bridge = GetBlendCalc();
    if (!bridge.IsAvailable()) return kBridgeNoLibrary;
    TCalcParam params;
    params.CalcType = type;
    int n = -1;
    uint8_t code = FillCalcParamFromVectors(params, compVector, useModes, n, techCard);
    if (code) return code;
    code = bridge.Calculate(params, BlendDebugLogging());
    if (code) return code;
    // The blend's target is the last examined vector entry, whatever its mode. An empty vector
    // gives n 0 and fails here after the calculation.
    if (!InRange(n, 1, VectorRefCount(compVector))) return kBlendRoutineBadBasin;
    kolt::TFB* target = BlockByRefInController(compVector->Ref(n), DeviceOf(compVector));
    if (!target) return kBlendRoutineBadBasin;
    // The arguments go back first and the blend last: when the result's block is also an argument,
    // the blend is what it must hold.
    for (int i = 0; i < params.Count(); ++i)
      if (!CopyRecordToBlock(&params.Items(i).SiloRec, params.Items(i).SiloBlock))
        return kBlendRoutineBadBasin;
    if (!CopyRecordToBlock(&params.ResultInfo.SiloRec, target)) return kBlendRoutineBadBasin;
    return 0;
  } catch (const std::exception&) {
    return kBridgeRaised;
  }
}

// A positive n sorts ascending and a negative one descending; n = -3 sorts the first three
// descending, and n = 0 fails. The float vector must hold reals. The other vector may be of any
// type except none or string, and both need at least |n| elements with storage.
bool SortVectors(kolt::TFBPrimVect* floats, kolt::TFBPrimVect* other, int n) {
  const bool ascending = n > 0;
  const int count = n < 0 ? -n : n;
  if (!floats || !other || floats->ElemType != kolt::dtReal || !floats->Storage) return false;
  if (other->ElemType == kolt::dtNone || other->ElemType == kolt::dtString) return false;
  if (count < 1 || floats->ElemCount() < count || other->ElemCount() < count || !other->Storage) return false;
  auto* f = static_cast<float*>(platform::FromGuest(floats->Storage));
  auto* o = static_cast<uint8_t*>(platform::FromGuest(other->Storage));
  // The other vector's elements are swapped as raw bytes of its element size, in step with the
  // floats.
  const size_t size = other->ElemSize;
  std::vector<uint8_t> tmp(size);
  // This is a bubble sort with |n| full passes. Equal values are never swapped, so their order is
  // kept.
  for (int pass = 0; pass < count; ++pass) {
    for (int j = 0; j + 1 < count; ++j) {
      const bool swap = ascending ? f[j] > f[j + 1] : !(f[j] >= f[j + 1]);
      if (!swap) continue;
      std::swap(f[j], f[j + 1]);
      std::memcpy(tmp.data(), o + size_t(j) * size, size);
      std::memcpy(o + size_t(j) * size, o + size_t(j + 1) * size, size);
      std::memcpy(o + size_t(j + 1) * size, tmp.data(), size);
    }
  }
  return true;
}

// Returns an empty string when the block fits a basin record. Otherwise it returns the first
// problem found: fewer than 20 fields, a named silo value missing, or a named field not of type
// real.
std::string CheckBasinRecordFields(kolt::TFB* fb) {
  if (!fb) return "Ссылка на ФБ не назначена";
  if (fb->NFields < 20)
    return kolt::FormatText("Количество полей блока %s (%d)меньше необходимого(%d)", fb->Name.c_str(),
                            int(fb->NFields), 20);
  for (SiloValue v : kNamedSiloValues) {
    const kolt::TFieldInfoFull* d = fb->FindFieldInfo(SiloValueName(v));
    if (!d) return kolt::FormatText("ФБ %s не содержит поля с именем %s", fb->Name.c_str(), SiloValueName(v));
    if (d->DataType != kolt::dtReal)
      return kolt::FormatText("Поле %s блока %s должно иметь тип %s", SiloValueName(v), fb->Name.c_str(),
                              kolt::DataTypeName(kolt::dtReal));
  }
  return "";
}

// Reads the vector from calc::routines::Remembered() after the first-vector check. Every reference
// must resolve to a block that passes CheckBasinRecordFields, and the first failure sets the
// message.
bool CheckCompVectorParam(uint32_t ref, std::string& message) {
  if (!calc::routines::CheckFirstVector(ref, message, kolt::dtBlock)) return false;
  kolt::TFB* v = calc::routines::Remembered().block;
  kolt::TDevice* dev = DeviceOf(v);
  for (int i = 1; i <= VectorRefCount(v); ++i) {
    kolt::TFB* b = BlockByRefInController(v->Ref(i), dev);
    if (!b) {
      // The first letter is a Latin "c", as the system has always shown it.
      message = kolt::FormatText("cсылка %d вектора ФБ %s не назначена.", i, v->Name.c_str());
      return false;
    }
    const std::string m = CheckBasinRecordFields(b);
    if (!m.empty()) {
      message = m;
      return false;
    }
  }
  return true;
}

bool BlendDebugLogging() { return debugLogging.load(); }
void SetBlendDebugLogging(bool on) { debugLogging.store(on); }

// Each function's descriptor list ends with the argument descriptors in the order the executors
// read them: component vector, use modes, tech card.
void RegisterBlendRoutines() {
  kolt::RegisterSTProc(MixBlendProc, 71);
  kolt::RegisterSTProc(OptBlendProc, 72);
  kolt::RegisterSTProc(OptFlowProc, 73);
  kolt::RegisterSTProc(OptFurProc, 74);
  kolt::RegisterSTProc(SetUseDebugLoggingProc, 75);
  kolt::RegisterSTProc(SortVectorsProc, 76);
  kolt::RegisterSTFunction(MixBlendProc, kModule, {&kMixBlend, &kCompVector, &kCompIndexes, &kTechCard});
  kolt::RegisterSTFunction(OptBlendProc, kModule, {&kOptBlend, &kCompVector, &kCompIndexes, &kTechCard});
  kolt::RegisterSTFunction(OptFlowProc, kModule, {&kOptFlow, &kCompVector, &kCompIndexes, &kTechCard});
  kolt::RegisterSTFunction(OptFurProc, kModule, {&kOptFur, &kCompVector, &kCompIndexes, &kTechCard});
  kolt::RegisterSTFunction(SetUseDebugLoggingProc, kModule, {&kSetUseDebugLogging, &kValue});
  kolt::RegisterSTFunction(SortVectorsProc, kModule,
                           {&kSortVectors, &kFloatVector, &kSomeVector, &kNElements});
}

}  // namespace blocks
