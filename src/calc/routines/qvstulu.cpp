// The ULU library: a mechanism's directive in automatic mode set or cleared (routines 12, 13), its
// local-mode imitation switched off (14) and commands written into its command field (51-53). Blocks
// of the control family are reached through their fields only.
#include <cstdint>

#include "calc/exec/routine_stubs.h"
#include "calc/routines/routine_support.h"
#include "kolt/block/fb.h"
#include "kolt/block/fbtypes.h"
#include "kolt/procs/qvstproc.h"
#include "kolt/procs/qvstreg.h"

namespace calc::routines {

namespace {

const char* const kModule = "QVSTUlu";
// Group numbers that the argument entries below name: kUlu takes group 2 only, and kMechanism
// takes group 18.
constexpr uint16_t kUluGroup = 2, kUluOrPulseGroup = 18;
constexpr uint16_t kValveCategory = kolt::catLowerLevel, kValveSub = 17;
// Field positions passed to SetIntField, which raises unless the field is Boolean or integer and
// has storage.
constexpr int kCommandField = 1, kADirField = 3;
constexpr int kLocalModeRef = 3;
constexpr uint8_t kTrustConstOne = 3;
constexpr int32_t kCmdOpen = 3, kCmdClose = 4, kCmdPermit = 10;

// Start and Stop differ only in the value written to the directive field, 1 or 0. BlockArg raises
// first if argument 1 does not designate a live block.
void Start(platform::Cpu&) { SetIntField(BlockArg(1), kADirField, 1); }
void Stop(platform::Cpu&) { SetIntField(BlockArg(1), kADirField, 0); }
// Unlike the other routines, this one changes the mode of the block's reference kLocalModeRef and
// writes no field.
void TrustOff(platform::Cpu&) { BlockArg(1)->SetRefMode(kLocalModeRef, kTrustConstOne); }
// All three commands share one field, so each write replaces the last. CmdOpen followed by
// CmdClose leaves 4, and CmdPermitReq leaves 10.
void CmdOpen(platform::Cpu&) { SetIntField(BlockArg(1), kCommandField, kCmdOpen); }
void CmdClose(platform::Cpu&) { SetIntField(BlockArg(1), kCommandField, kCmdClose); }
void CmdPermitReq(platform::Cpu&) { SetIntField(BlockArg(1), kCommandField, kCmdPermit); }

// The argument entries differ only in the category and subtype they name; the executors themselves
// check nothing beyond the field type.
const kolt::TRefInfo kMechanism{1, "Ulu",  "УЛУ или генератор импульсов", kolt::catGroup, kUluOrPulseGroup,
                                0, nullptr};
const kolt::TRefInfo kUlu{1, "Ulu", "УЛУ", kolt::catGroup, kUluGroup, 0, nullptr};
const kolt::TRefInfo kValve{1, "Valve", "Регулирующий клапан", kValveCategory, kValveSub, 0, nullptr};
const kolt::TRefInfo kStart{0, "Start", "Запустить мотор", 0, 0, 0, nullptr};
const kolt::TRefInfo kOpen{0, "Open", "Открыть клапан", 0, 0, 0, nullptr};
const kolt::TRefInfo kTurnOn{0, "TurnOn", "Запустить насос", 0, 0, 0, nullptr};
const kolt::TRefInfo kStop{0, "Stop", "Остановить мотор", 0, 0, 0, nullptr};
const kolt::TRefInfo kClose{0, "Close", "Закрыть клапан", 0, 0, 0, nullptr};
const kolt::TRefInfo kTurnOff{0, "TurnOff", "Остановить насос", 0, 0, 0, nullptr};
const kolt::TRefInfo kTrustOff{0, "UluLsTrustOff", "Отключить имитацию местного режима", 0, 0, 0, nullptr};
const kolt::TRefInfo kCmdOpenInfo{0, "CmdOpen", "Команда - открыть (запустить) УЛУ", 0, 0, 0, nullptr};
const kolt::TRefInfo kCmdCloseInfo{0, "CmdClose", "Команда - закрыть (остановить) УЛУ", 0, 0, 0, nullptr};
const kolt::TRefInfo kCmdPermitInfo{0, "CmdPermitReq", "Команда - разрешить регулирование", 0, 0, 0, nullptr};

}  // namespace

void RegisterUluRoutines() {
  kolt::RegisterSTProc(Start, 12);
  kolt::RegisterSTProc(Stop, 13);
  kolt::RegisterSTProc(TrustOff, 14);
  kolt::RegisterSTProc(CmdOpen, 51);
  kolt::RegisterSTProc(CmdClose, 52);
  kolt::RegisterSTProc(CmdPermitReq, 53);
  // One executor is registered under three names, so the motor, valve and pump wordings behave the
  // same; the Stop names below do the same with Stop.
  for (const kolt::TRefInfo* name : {&kStart, &kOpen, &kTurnOn})
    kolt::RegisterSTFunction(Start, kModule, {name, &kMechanism});
  for (const kolt::TRefInfo* name : {&kStop, &kClose, &kTurnOff})
    kolt::RegisterSTFunction(Stop, kModule, {name, &kMechanism});
  // TrustOff and the first two commands take the ULU-only entry, not kMechanism.
  kolt::RegisterSTFunction(TrustOff, kModule, {&kTrustOff, &kUlu});
  kolt::RegisterSTFunction(CmdOpen, kModule, {&kCmdOpenInfo, &kUlu});
  kolt::RegisterSTFunction(CmdClose, kModule, {&kCmdCloseInfo, &kUlu});
  // CmdPermitReq takes a valve argument, yet it writes the same command field that CmdOpen and
  // CmdClose write.
  kolt::RegisterSTFunction(CmdPermitReq, kModule, {&kCmdPermitInfo, &kValve});
}

}  // namespace calc::routines
