// The state of one SFC sequence (TSFCManager): which step of the sequence is active, which step it
// starts in, which step it falls back to when its interlock rises, and the operator command waiting for
// the next scan. The record is embedded, in block memory, in the block that owns the sequence (the SFC
// manager block, the SFC-driven ULU); calculators read CurStep where the owner shows it as a field.
//
// The steps (sfc_step.h) find their manager through the registry below: an owner type registers, by its
// type triple, the function that answers its embedded record.
#pragma once

#include <cstdint>
#include <string>

namespace kolt {
class TFB;
class TAgr;
class TDevice;
struct TRefInfo;
}  // namespace kolt

namespace calc {

class TFBSfc;

// Operator commands (PostCommand): bits 0-15 the step the command concerns; a jump (bit 31 clear) has
// the target step in bits 16-31; a suspension command (bit 31 set) the condition number in bits 16-29
// and the value in bit 30.
constexpr uint32_t kSfcSuspendCommand = 0x80000000u;
constexpr uint32_t kSfcSuspendValue = 0x40000000u;
constexpr int kMaxSfcPosition = 8191;

class TSFCManager {
public:
  // --- the record, in this order ---
  uint16_t CurStep = 0;  // position of the active step in the aggregate, 0 = none
  uint16_t ILStep = 0;   // activated when the interlock rises, 0 = none
  uint16_t InitStep = 0;
  const uint8_t* ILCond = nullptr;  // the interlock value; nil: constant false
  uint8_t LastIL = 0;
  uint8_t Running = 0;
  uint8_t Log = 0;  // step changes are shown
  kolt::TAgr* Agr = nullptr;
  kolt::TFB* Owner = nullptr;
  uint16_t CmdTarget = 0;  // jump request: its target
  uint32_t CmdCond = 0;    // suspension command: its condition (1-based), 0 = none
  uint8_t CmdValue = 0;  // suspension command: 1 "Можно разрешить", 0 "Можно запретить"
  uint16_t CmdStep = 0;  // the step a pending command concerns, 0 = no command
  uint8_t Started = 0;   // the first serve has run
  uint8_t SameScan = 0;  // no step change was shown yet in this scan

  // Owners call it from their constructor.
  void Init(kolt::TFB* owner);
  // The owner's references 1-3 (StartStep, ILStep, ILCond); nil for other numbers.
  static kolt::TRefInfo* RefInfo(int n);
  // Appends the findings on the initial and interlock steps.
  void CheckSettings(std::string& text);
  // Binds the record from the owner's references 1-3.
  void InitRefsPtr(kolt::TDevice* dev);
  // The parts of binding, for owners whose step references have other numbers: the aggregate whose
  // blocks are the steps (the owner itself when it is an aggregate; none for a block that is not
  // placed), and the position word of the owner's reference r (0 when it does not resolve; a reference
  // into another aggregate raises).
  void BindAggregate(kolt::TDevice* dev);
  uint16_t ResolveStepRef(kolt::TDevice* dev, int r);
  // Appends a finding when a nonzero step position is not an SFC step of this sequence; `word` names
  // the role of the step ("начальный").
  void CheckStepRef(uint16_t step, const char* word, std::string& text);
  // Before each run: no active step, no command, running when there is an initial step.
  void Initialize();
  // Once per scan from the owner's Serve.
  void Serve();
  // Stores an operator command; one that names no step of this sequence, no valid target or no
  // condition of its step is refused with a message. A new command replaces a pending one.
  void PostCommand(int32_t value);
  // Makes step n active (0: none). A target that is not a step of this sequence raises and changes
  // nothing.
  void ActivateStep(int n);
  // Applies a pending suspension command; nothing when none is pending. An owner that runs on the lower
  // level calls it alone on the middle level.
  void ApplyGoOnCommand();
  // The SFC step of this sequence at position n; nil for any other position.
  TFBSfc* StepAt(int n) const;

private:
  void Refuse(int32_t value, const std::string& why) const;
  void ClearCommand();
};

// --- owners of a sequence ---
using TSFCManagerAccess = TSFCManager* (*)(kolt::TFB* owner);
// Registers the record of an owner type; once per type, at start-up.
void RegisterSFCManagerOwner(uint16_t baseType, uint16_t subType, uint16_t modifier,
                             TSFCManagerAccess access);
// The record embedded in a block whose type registered one; nil for every other block.
TSFCManager* FindSFCManager(kolt::TFB* fb);

}  // namespace calc
