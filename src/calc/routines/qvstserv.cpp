// The service library: a block's own operations called from calculator text (6-8), commands (9), the
// nil test (10), debugging output (22, 23), the flags that send a block's settings, commands, statuses
// and alarms between the levels (54, 55), and a field set again to its own value (80).
#include <cstdint>
#include <cstring>
#include <string>

#include "calc/exec/routine_stubs.h"
#include "calc/routines/routine_support.h"
#include "kolt/base/qvbputil.h"
#include "kolt/block/fb.h"
#include "kolt/block/fbstring.h"
#include "kolt/block/fbtypes.h"
#include "kolt/block/qvfbutil.h"
#include "kolt/procs/qvstproc.h"
#include "kolt/procs/qvstreg.h"
#include "kolt/project/agr.h"
#include "kolt/project/device.h"
#include "platform/blockmem.h"
#include "vante/codepage.h"
#include "vante/exceptions.h"

namespace calc::routines {

namespace {

using kolt::TFB;

const char* const kBoth = "QVSTServ";
const char* const kMiddle = "QVSTServ/";

// A block counts as taking commands only when its command field is field 1, the field that
// ExecCommand writes.
bool HasCommandField(TFB* fb) {
  const kolt::TFieldInfoFull* d = fb->CommandFieldInfo();
  return d && d->FldInd == 1;
}

// A reference that resolves to no block passes here. Only a real block without a command field at
// index 1 is rejected.
bool CheckDirFB(uint32_t ref, std::string& message) {
  TFB* fb = RefBlock(ref);
  if (!fb || HasCommandField(fb)) return true;
  message = "параметром должен быть ФБ, принимающий команды, а не просто ФБ";
  return false;
}

// Rejects only blocks that run solely on the upper level; unresolved references and blocks that
// run below pass.
bool CheckLowFB(uint32_t ref, std::string& message) {
  TFB* fb = RefBlock(ref);
  if (!fb || !kolt::FBRunsOnlyOnSU(fb)) return true;
  message = "параметром должен быть ФБ, выполняющийся на НУ, а не ФБ выполняющийся только на СУ";
  return false;
}

// Always passes. It resets the shared memory and records the block, so that the field check which
// follows can compare owners. This works only because the owner parameter precedes the field
// parameter, as it does in the SetField signature.
bool CheckFieldOwner(uint32_t ref, std::string&) {
  CheckMemory& m = Remembered();
  m = CheckMemory{};
  m.block = RefBlock(ref);
  m.has = m.block != nullptr;
  return true;
}

// An exception from GetFBByRef is treated as a missing owner. A reference whose field part is 0
// names a whole block and is refused. When an owner block was remembered, the field must belong to
// that same block.
bool CheckAnyField(uint32_t ref, std::string& message) {
  kolt::TDevice* dev = kolt::CurrentDevice();
  TFB* owner = nullptr;
  try {
    owner = dev ? dev->GetFBByRef(ref) : nullptr;
  } catch (const std::exception&) {}
  if (!owner) {
    message = "параметром должно быть поле существующего ФБ";
    return false;
  }
  if (kolt::RefField(ref) == 0) {
    message = "параметр должен быть полем, а не ФБ";
    return false;
  }
  const CheckMemory& m = Remembered();
  if (m.has && m.block != owner) {
    message =
        "параметром должен быть поле " + kolt::DescribeFB(m.block) + ", а не " + kolt::DescribeFB(owner);
    return false;
  }
  return true;
}

void Initialize(platform::Cpu&) { BlockArg(1)->Initialize(); }
void PreServe(platform::Cpu&) { BlockArg(1)->PreServe(); }

// Plain blocks are served directly. For an aggregate, Cond is cleared for this one call, and the
// Restore destructor puts the old pointer back even if Serve throws.
void Serve(platform::Cpu&) {
  TFB* fb = BlockArg(1);
  if (!kolt::IsAggregate(fb)) {
    fb->Serve();
    return;
  }
  // An aggregate served on request runs whatever its enabling reference says, this once.
  auto* agr = static_cast<kolt::TAgr*>(fb);
  struct Restore {
    kolt::TAgr* agr;
    uint8_t* cond;
    ~Restore() { agr->Cond = cond; }
  } restore{agr, agr->Cond};
  agr->Cond = nullptr;
  agr->Serve();
}

// The command number is written into field 1, the field that HasCommandField requires.
void ExecCommand(platform::Cpu&) {
  TFB* fb = BlockArg(1);
  if (!HasCommandField(fb))
    throw vante::EZul("ExecCommand: " + kolt::DescribeFB(fb) + " не принимает команды");
  SetIntField(fb, 1, CurrentRoutineCall().Int(2));
}

// The result is 1 for a reference to a block and 0 for nil.
void Assigned(platform::Cpu&) { CurrentRoutineCall().SetResult(BlockArgOrNil(1) ? 1 : 0); }

void Debug(platform::Cpu&) { kolt::ShowError("ST Debug " + std::to_string(CurrentRoutineCall().Int(1))); }

// The text is held as CP1251 and converted to UTF-8 before it is shown.
void DebugStr(platform::Cpu&) {
  kolt::ShowError(vante::Cp1251ToUtf8(kolt::StrView(CurrentRoutineCall().Str(1))));
}

// SendDown backs both SettingChanged and StatusChanged, and SendCommands backs both CommandChanged
// and AlarmChanged, so each pair sets the same flag.
void SendDown(platform::Cpu&) { BlockArg(1)->Flags |= kolt::fbSetpointsChanged; }
void SendCommands(platform::Cpu&) { BlockArg(1)->Flags |= kolt::fbCommandsChanged; }

// Finds the field index by comparing argument 2's address with each own field's address, then
// writes the field's current value back through SetFieldValue. The type comes from the field info
// when there is one, and from FieldType otherwise. An address that matches no own field throws.
void SetField(platform::Cpu&) {
  TFB* fb = BlockArg(1);
  const void* at = CurrentRoutineCall().Ptr(2);
  int field = 0;
  for (int i = 1; i <= fb->OwnFieldCount && field == 0; ++i)
    if (fb->FieldByIndex(i) == at) field = i;
  if (field == 0)
    throw vante::EZul(kolt::FormatText("ST SetField %s поле НЕ НАЙДЕНО", kolt::DescribeFB(fb).c_str()));
  const kolt::TFieldInfoFull* d = fb->FieldInfoByIndex(field);
  uint8_t value[8] = {};
  std::memcpy(value, at, size_t(kolt::DataTypeSize(d ? d->DataType : fb->FieldType(field))));
  fb->SetFieldValue(field, value);
}

const kolt::TRefInfo kFB{1, "FB", "ФБ", 0, 0, 0, nullptr};
const kolt::TRefInfo kInitialize{0, "Initialize", "Инициализировать ФБ", 0, 0, 0, nullptr};
const kolt::TRefInfo kServe{0, "Serve", "Выполнить ФБ (Serve)", 0, 0, 0, nullptr};
const kolt::TRefInfo kPreServe{0, "PreServe", "Выполнить PreServe ФБ", 0, 0, 0, nullptr};
const kolt::TRefInfo kExecCommand{0, "ExecCommand", "Выполнить команду для ФБ", 0, 0, 0, nullptr};
const kolt::TRefInfo kDirFB{1, "DirFB", "ФБ с командами", 0, 0, 0, CheckDirFB};
// Every command number fits 32 bits: a value in EAX, as the calling convention allows.
const kolt::TRefInfo kCommand{9, "Command", "Команда", 0, 0, 1, nullptr};
const kolt::TRefInfo kAssigned{6, "Assigned", "Проверить ссылку на ФБ на Nil", 0, 0, 0, nullptr};
const kolt::TRefInfo kDebug{0, "Debug", "Вывести отладочное значение", 0, 0, 0, nullptr};
const kolt::TRefInfo kValue{9, "Value", "Значение", 0, 0, 1, nullptr};
const kolt::TRefInfo kDebugStr{0, "DebugStr", "Вывести отладочную строку", 0, 0, 0, nullptr};
const kolt::TRefInfo kMsg{12, "Msg", "Строка", 0, 0, 1, nullptr};
const kolt::TRefInfo kSettingChanged{0, "SettingChanged", "Передать уставки и настройки на НУ", 0, 0,
                                     0, nullptr};
const kolt::TRefInfo kStatusChanged{0, "StatusChanged", "Передать статусы на СУ", 0, 0, 0, nullptr};
const kolt::TRefInfo kCommandChanged{0, "CommandChanged", "Передать команды на НУ", 0, 0, 0, nullptr};
const kolt::TRefInfo kAlarmChanged{0, "AlarmChanged", "Передать алармы на СУ", 0, 0, 0, nullptr};
const kolt::TRefInfo kLowFB{1, "LowFB", "ФБ на НУ", 0, 0, 0, CheckLowFB};
const kolt::TRefInfo kSetField{0, "SetField", "Пересчитать зависимости от поля", 0, 0, 0, nullptr};
const kolt::TRefInfo kFieldOwner{1, "FB", "ФБ", 0, 0, 0, CheckFieldOwner};
const kolt::TRefInfo kAnyFBField{13, "AnyFBField", "Поле ФБ", 0, 0, 0, CheckAnyField};

}  // namespace

// Routines registered under kMiddle belong to the middle level only; those under kBoth are offered
// to both levels.
void RegisterServiceRoutines() {
  kolt::RegisterSTProc(Initialize, 6);
  kolt::RegisterSTProc(Serve, 7);
  kolt::RegisterSTProc(PreServe, 8);
  kolt::RegisterSTProc(ExecCommand, 9);
  kolt::RegisterSTProc(Assigned, 10);
  kolt::RegisterSTProc(Debug, 22);
  kolt::RegisterSTProc(DebugStr, 23);
  kolt::RegisterSTProc(SendDown, 54);
  kolt::RegisterSTProc(SendCommands, 55);
  kolt::RegisterSTProc(SetField, 80);
  kolt::RegisterSTFunction(Initialize, kBoth, {&kInitialize, &kFB});
  kolt::RegisterSTFunction(Serve, kBoth, {&kServe, &kFB});
  kolt::RegisterSTFunction(PreServe, kBoth, {&kPreServe, &kFB});
  kolt::RegisterSTFunction(ExecCommand, kBoth, {&kExecCommand, &kDirFB, &kCommand});
  kolt::RegisterSTFunction(Assigned, kBoth, {&kAssigned, &kFB});
  kolt::RegisterSTFunction(Debug, kBoth, {&kDebug, &kValue});
  kolt::RegisterSTFunction(DebugStr, kBoth, {&kDebugStr, &kMsg});
  kolt::RegisterSTFunction(SendDown, kMiddle, {&kSettingChanged, &kLowFB});
  kolt::RegisterSTFunction(SendDown, kBoth, {&kStatusChanged, &kLowFB});
  kolt::RegisterSTFunction(SendCommands, kMiddle, {&kCommandChanged, &kLowFB});
  kolt::RegisterSTFunction(SendCommands, kBoth, {&kAlarmChanged, &kLowFB});
  kolt::RegisterSTFunction(SetField, kMiddle, {&kSetField, &kFieldOwner, &kAnyFBField});
}

}  // namespace calc::routines
