/*
 * Implements the controller block. It holds aggregates in Agrs, indexed 1..kMaxAgrs, and exposes
 * 32 fields through FieldByIndex and FieldInfoByIndex, with descriptors in gDevFields. A packed
 * reference carries aggregate, position and field parts. GetFBByRef turns the aggregate and
 * position into a block, ResolveRef turns the field into an address, and RefToName/RefToText turn
 * a reference into dotted text. Commands written to field 1 are acted on in UnpackCommand, which
 * switches low-level simulation or starts a low-level save. UpdateGlobalDataList keeps each
 * device's list of global-data blocks.
 */
#include "kolt/project/device.h"

#include <algorithm>
#include <cstdio>

#include "kolt/block/qvfbutil.h"
#include "kolt/project/agr.h"
#include "kolt/project/qvddev.h"
#include "kolt/project/qvproject.h"
#include "platform/blockmem.h"
#include "vante/exceptions.h"

namespace kolt {

// Indexed by the Status byte (field 32); FieldValueText checks the bound of 10.
const char* const kDeviceStatusTexts[10] = {"Отключен",
                                            "IsMaster=FALSE",
                                            "ИТОУ - нет связи",
                                            "УСО - ждём иницализации",
                                            "НУ - нет связи",
                                            "Архитектурный ФБ блокирует Serve",
                                            "Serve отключен",
                                            "Работает",
                                            "Подключение библиотеки",
                                            "Проверка проекта"};
// Same order as kDeviceStatusTexts; FieldCommandText uses these.
const char* const kDeviceStatusIds[10] = {"TurnOff", "NoMaster", "WaitImit", "WaitIO", "WaitLink",
                                          "Arch",    "NoServe",  "On",       "Attach", "Check"};

namespace {

// Entry 0 is empty so that the field number indexes the table directly.
TFieldInfoFull gDevFields[33] = {
    {},
    {"DevCmd", "Команда", 1, 7, 5},
    {"True", "Константа TRUE", 2, 13, 1},
    {"False", "Константа FALSE", 3, 13, 1},
    {"Real48", "На НУ нет сопроцессора", 4, 1, 1},
    {"MaxSaveDelay", "Min время между сохранениями в файл на НУ", 5, 6, 5},
    {"SavePause", "Задержка перед сохранением в файл на НУ", 6, 6, 5},
    {"SaveBytePerScan", "Количество байтов, сохраняемое за скан на НУ", 7, 5, 3},
    {"SaveFBPerScan", "Количество ФБ, сохраняемое за скан на НУ", 8, 5, 3},
    {"ShowSaveTime", "Выводить информацию о времени сохранения файла на НУ", 9, 5, 1},
    {"Incarn", "Количество переустановок GlobalId", 10, 4, 3},
    {"NotLink", "Нет связи с НУ", 11, 17, 1},
    {"ShiftEnd", "Окончание смены", 12, 15, 1},
    {"ShiftBegin", "Начало смены", 13, 15, 1},
    {"CanLocalOutput", "Разрешён локалный вывод данных", 14, 13, 1},
    {"CanRemoteOutput", "Разрешён удалённый вывод данных", 15, 22, 1},
    {"TurnedOff", "Контроллер временно выключен", 16, 5, 2},
    {"QvcCrc32", "Код совместимости с проектом НУ", 17, 3, 5},
    {"QvcMaxFBSize", "Максимальный размер одного ФБ в QVC-файле", 18, 3, 3},
    {"QvcMaxOnlineData", "Максимальный размер данных для одного Online ФБ", 19, 5, 3},
    {"LowSimPrj", "Имитация на НУ разрешена", 20, 14, 1},
    {"SaveSettingsPeriod", "Период сохранения уставок на НУ", 21, 1, 5},
    {"LowSaveCnt", "Счётчик сохранений контроллера на НУ", 22, 16, 3},
    {"LowSaveError", "Ошибка сохранения контроллера на НУ", 23, 18, 1},
    {"DevInited", "Выполняется Serve", 24, 13, 1},
    {"LowResetByPower", "НУ перезапущен из-за пропадания питания", 25, 14, 1},
    {"LowResetCount", "Количество перезапусков на НУ", 26, 16, 3},
    {"IsMaster", "Работа в режиме мастера", 27, 13, 1},
    {"UseLowLevel", "Проект имеет нижний уровень (NOT WithoutLowLevel)", 28, 15, 1},
    {"FirstScan", "Выполняется первый скан", 29, 13, 1},
    {"DevIndex", "Номер контроллера", 30, 3, 3},
    {"CanImit", "Разрешена внешняя имитация", 31, 5, 1},
    {"Status", "Состояние контроллера", 32, 15, 2},
};

// Indexed by the TurnedOff byte (field 16); kCanImitTexts by CanImit (field 31).
const char* const kTurnedOffTexts[3] = {"Включен", "Только PreServe", "Отключен"};
const char* const kTurnedOffIds[3] = {"On", "OnlyPreServe", "Off"};
const char* const kCanImitTexts[2] = {"Запрещена", "Разрешена"};

// Decrements the nesting depth on every exit of ResolveRef.
struct DepthGuard {
  // Constructed only after the increment in ResolveRef has passed the limit check.
  int& d;
  ~DepthGuard() { --d; }
};

}  // namespace

TDevice::TDevice(uint16_t number) : TFBCmd(kRefDevice, number) {
  // The base constructor must have left DevIndex at 0; it is set from the number just below.
  ZUL_ASSERT(DevIndex == 0);
  BaseType = catController;
  SubType = 0;
  NFields = 32;
  Flags = fbComplex;
  DevIndex = number;
  // LowSimPrj and RequestedLowSim both start from the process-wide SimulationEnabled flag.
  LowSimPrj = RequestedLowSim = SimulationEnabled.load(std::memory_order_relaxed);
}

TDevice::~TDevice() {
  try {
    Clear();
  } catch (...) {}
}

void TDevice::Clear() {
  Simulation.reset();
  ClearStoredValues();
  LinkBlock = nullptr;
  ArchBlock = nullptr;
  PreServeList.clear();
  ExtenderList.clear();
  GlobalDataList.clear();
  // Aggregates are freed from the highest index down, each slot emptied before its delete;
  // AgrCount is reset afterwards.
  for (int a = kMaxAgrs; a >= 1; --a) {
    TAgr* agr = Agrs[a];
    Agrs[a] = nullptr;
    try {
      delete agr;
    } catch (...) {}
  }
  AgrCount = 0;
}

void* TDevice::FieldByIndex(int i) {
  switch (i) {
    case 1: return &Command;
    // Fields 2 and 3 point at the device's constant TRUE and FALSE cells.
    case 2: return const_cast<uint8_t*>(ConstTrueCell());
    case 3: return const_cast<uint8_t*>(ConstFalseCell());
    case 4: return &Real48;
    case 5: return &MaxSaveDelay;
    case 6: return &SavePause;
    case 7: return &SaveBytePerScan;
    case 8: return &SaveFBPerScan;
    case 9: return &ShowSaveTime;
    case 10: return &Incarn;
    case 11: return &NotLink;
    case 12: return &ShiftEnd();
    case 13: return &ShiftBegin();
    case 14: return &CanLocalOutput;
    case 15: return &CanRemoteOutput;
    case 16: return &TurnedOff;
    case 17: return &QvcCrc32;
    case 18: return &QvcMaxFBSize;
    case 19: return &QvcMaxOnlineData;
    case 20: return &LowSimPrj;
    case 21: return &SaveSettingsPeriod;
    case 22: return &LowSaveCnt;
    case 23: return &LowSaveError;
    // Field 24, described as DevInited, is the Ready member.
    case 24: return &Ready;
    case 25: return &LowResetByPower;
    case 26: return &LowResetCount;
    case 27: return &IsMaster;
    case 28: return &UseLowLevel;
    case 29: return &FirstScan;
    case 30: return &DevIndex;
    case 31: return &CanImit;
    case 32: return &Status;
    default: return TFB::FieldByIndex(i);
  }
}

TFieldInfoFull* TDevice::FieldInfoByIndex(int i) {
  if (i >= 1 && i <= 32) return &gDevFields[i];
  return TFB::FieldInfoByIndex(i);
}

void TDevice::InitRefsPtr(TDevice*) {
  ZUL_ASSERT(RefCount() == 0);
  // A device has no references of its own; this only recomputes AgrCount as the highest occupied
  // aggregate index.
  AgrCount = uint16_t(LastAgrIndex());
}

// True when the device is SU-only, or when everything runs on SU and the device is not NU-only.
bool TDevice::RunsOnSU() const { return (Flags & fbOnlySU) || (AllOnSU() && !(Flags & fbOnlyNU)); }

// Returns null for aggregate part 0, a part above kMaxAgrs, an empty slot, a slot not of
// catAggregate, or a missing GlobalId. Position 0 names the aggregate itself; otherwise FBAt gives
// the block or null.
TFB* TDevice::GetFBByRef(uint32_t ref) {
  const uint8_t a = RefAgr(ref);
  if (a == 0) return nullptr;
  if (a == kRefDevice) return this;
  if (a == kRefByGlobalId) {
    TProject* prj = CurrentProject();
    if (!prj || prj->HighestGlobalId == 0) return nullptr;
    return prj->FindFBByGlobalId(RefPos(ref));
  }
  if (a > kMaxAgrs) return nullptr;
  TAgr* agr = Agrs[a];
  if (!agr || agr->BaseType != catAggregate) return nullptr;
  const int p = RefPos(ref);
  if (p == 0) return agr;
  return agr->FBAt(p);
}

void* TDevice::ResolveRef(uint32_t ref) {
  TFB* target = GetFBByRef(ref);
  // Field part 0 means the block itself.
  if (!target || RefField(ref) == 0) return target;
  // The depth counter bounds chains of references, since a field lookup may resolve further
  // references. At kMaxRefDepth the increment is undone by hand, because no guard exists yet, and
  // EZul is raised with the reference text.
  if (++RefDepth >= kMaxRefDepth) {
    --RefDepth;
    throw vante::EZul("Рекурсивная ссылка на " + RefToText(ref));
  }
  DepthGuard g{RefDepth};
  return target->FieldByIndex(RefField(ref));
}

TFieldInfoFull* TDevice::GetRefFieldInfo(uint32_t ref) {
  TFB* target = GetFBByRef(ref);
  // Field part 0 has no descriptor, so null is returned.
  if (!target || RefField(ref) == 0) return nullptr;
  return target->FieldInfoByIndex(RefField(ref));
}

int TDevice::LastAgrIndex() const {
  // The highest occupied slot, or 0 when the device has no aggregates.
  for (int a = kMaxAgrs; a >= 1; --a)
    if (Agrs[a]) return a;
  return 0;
}

void TDevice::PutAgr(TAgr* agr) {
  ZUL_ASSERT(agr != nullptr);
  const int a = agr->AgrIndex;
  // The aggregate's own index picks the slot, which must be empty; AgrCount is recomputed
  // afterwards.
  ZUL_ASSERT(a >= 1 && a <= kMaxAgrs && Agrs[a] == nullptr);
  Agrs[a] = agr;
  agr->DevIndex = DevIndex;
  AgrCount = uint16_t(LastAgrIndex());
}

std::string TDevice::GetLocalFBName(const TFB* fb) {
  if (!fb) return "<Nil>";
  // Blocks outside any aggregate, and the device itself, get their bare name.
  if (fb == this || fb->AgrIndex == 0) return fb->Name;
  // A block claiming the device's reference number as its aggregate is an assertion failure naming
  // both blocks.
  if (fb->AgrIndex == kRefDevice) {
    char buf[512];
    std::snprintf(buf, sizeof buf, "Self.Name=%s FB.Name=%s", Name.c_str(), fb->Name.c_str());
    vante::AssertFailed(buf, __FILE__, __LINE__);
  }
  // An aggregate itself (position 0) gets its bare name; any other block gets "Aggregate.Block".
  if (fb->BaseType == catAggregate && fb->FBIndex == 0) return fb->Name;
  if (fb->AgrIndex <= kMaxAgrs && Agrs[fb->AgrIndex]) return Agrs[fb->AgrIndex]->Name + "." + fb->Name;
  // When the aggregate slot is empty, its number takes the place of its name.
  return "<Agr №" + std::to_string(fb->AgrIndex) + ">." + fb->Name;
}

// Builds a dotted name, for example aggregate "A1", position 2 holding "T5", field "Out" gives
// "A1.T5.Out". Any part that fails to resolve yields an empty string.
std::string TDevice::RefToName(uint32_t ref) {
  const uint8_t a = RefAgr(ref);
  std::string name;
  if (a == 0) return {};
  if (a == kRefDevice) {
    name = Name;
  } else if (a == kRefByGlobalId) {
    TProject* prj = CurrentProject();
    TFB* fb = prj ? GetFBByRef(ref) : nullptr;
    if (!fb) return {};
    // GlobalId references take the project's full name of the block instead of an aggregate
    // prefix.
    name = prj->GetFullFBName(fb);
  } else if (a <= kMaxAgrs && Agrs[a]) {
    name = Agrs[a]->Name;
    if (RefPos(ref) != 0) {
      TFB* fb = Agrs[a]->FBAt(RefPos(ref));
      if (!fb) return {};
      name += "." + fb->Name;
    }
  } else {
    return {};
  }
  if (RefField(ref) != 0) {
    // By FieldName: a board's channel fields have a name but no descriptor.
    TFB* fb = GetFBByRef(ref);
    const std::string field = fb ? fb->FieldName(RefField(ref)) : std::string();
    if (field.empty()) return {};
    name += "." + field;
  }
  return name;
}

std::string TDevice::RefToText(uint32_t ref) {
  if (ref == 0) return "<Nil>";
  std::string n = RefToName(ref);
  if (!n.empty()) return n;
  char buf[64];
  // An unresolvable reference shows its three decoded parts, for example "<Error: 3.7.0>".
  std::snprintf(buf, sizeof buf, "<Error: %d.%d.%d>", RefAgr(ref), RefPos(ref), RefField(ref));
  return buf;
}

void TDevice::RemoveFromPreServeList(TFB* fb) {
  auto it = std::find(PreServeList.begin(), PreServeList.end(), fb);
  // The block must be in the list; only its first occurrence is removed.
  ZUL_ASSERT(it != PreServeList.end());
  PreServeList.erase(it);
}

void TDevice::ClearChangeFlags() {
  // Only the bits in kPlaceFlagsMask survive, on the device, on each aggregate up to AgrCount, and
  // on their blocks.
  Flags &= kPlaceFlagsMask;
  for (int a = 1; a <= AgrCount && a <= kMaxAgrs; ++a) {
    TAgr* agr = Agrs[a];
    if (!agr) continue;
    agr->Flags &= kPlaceFlagsMask;
    for (int p = 1; p <= agr->Count(); ++p)
      if (TFB* fb = agr->FBAt(p)) fb->Flags &= kPlaceFlagsMask;
  }
}

void TDevice::ResetLowSave() {
  // The counter snapshot is taken so that a later LowSaveCnt change can be told apart. The confirm
  // and change timers stop, and LastLowSaveTimer starts unless already running.
  LowSaveCntSnapshot = LowSaveCnt;
  LowSaveError = 0;
  StopTimer(SaveConfirmTimer);
  StopTimer(ChangedTimer);
  if (!TimerRunning(LastLowSaveTimer)) StartTimer(LastLowSaveTimer);
  // A pending command 3 counts as done once the reset has run.
  if (Command == 3) Command = 0;
}

void TDevice::UnpackCommand(int i) {
  if (i != 1) return;  // other command-kind fields (CanRemoteOutput) carry values, not commands
  switch (Command) {
    case 1: RequestedLowSim = 0; break;
    case 2: RequestedLowSim = 1; break;
    case 4: RequestedLowSim = SimulationEnabled.load(std::memory_order_relaxed); break;
    // Command 3 (save on the lower level) resets at once when the device runs on SU. Otherwise it
    // snapshots the counter, starts the confirmation timer and marks the command as changed.
    case 3:
      if (RunsOnSU()) {
        ResetLowSave();
      } else {
        LowSaveCntSnapshot = LowSaveCnt;
        StartTimer(SaveConfirmTimer);
        Flags |= fbCommandsChanged;  // the command travels down
      }
      break;
    default: break;
  }
}

// The names are in command order 1 to 4, separated by semicolons; the field index is ignored.
void TDevice::CommandNames(int, std::string& text) {
  text =
      "Запретить имитацию на НУ;Разрешить имитацию на НУ;Немедленно сохранить проект на НУ;Имитация на НУ "
      "как на СУ";
}

std::string TDevice::FieldValueText(int i, const void* value) {
  if (value) {
    const uint8_t b = *static_cast<const uint8_t*>(value);
    // A byte outside its table, a null value or any other field goes to TFBCmd.
    if (i == 32 && b < 10) return kDeviceStatusTexts[b];
    if (i == 16 && b < 3) return kTurnedOffTexts[b];
    if (i == 31 && b < 2) return kCanImitTexts[b];
  }
  return TFBCmd::FieldValueText(i, value);
}

std::string TDevice::FieldCommandText(int i, const void* value) {
  if (value) {
    const uint8_t b = *static_cast<const uint8_t*>(value);
    if (i == 32 && b < 10) return kDeviceStatusIds[b];
    // CanImit has no identifier table, so it always goes to TFBCmd here.
    if (i == 16 && b < 3) return kTurnedOffIds[b];
  }
  return TFBCmd::FieldCommandText(i, value);
}

void UpdateGlobalDataList(TFB* fb, bool global) {
  ZUL_ASSERT(fb != nullptr);
  TDevice* dev = nullptr;
  // A block with a device index finds its device in the current project and asserts that the
  // device exists. A block without one uses the device being created, and with no such device
  // nothing happens.
  if (fb->DevIndex != 0) {
    TProject* prj = CurrentProject();
    ZUL_ASSERT(prj != nullptr && fb->DevIndex <= kMaxDevices);
    dev = prj->Devices[fb->DevIndex];
    ZUL_ASSERT(dev != nullptr);
  } else {
    dev = CreatingDevice();
  }
  if (!dev) return;
  auto& list = dev->GlobalDataList;
  auto it = std::find(list.begin(), list.end(), fb);
  // The list gains no duplicates, and removing an absent block does nothing.
  if (global && it == list.end()) list.push_back(fb);
  if (!global && it != list.end()) list.erase(it);
}

TFB* CreateDevice(int32_t packed) {
  // Only bits 8 to 23 give the device number; the low byte is ignored. Example: 0x0500 gives
  // device 5.
  auto* dev = new TDevice(uint16_t((uint32_t(packed) >> 8) & 0xFFFF));
  dev->InitRefArray();
  return dev;
}

void RegisterDevice() {
  // Static, so the registered record lives as long as the program.
  static TFbClassRec rec{CreateDevice, catController, 0, 0, 0, nullptr};
  RegisterFbClass(rec);
}

}  // namespace kolt
