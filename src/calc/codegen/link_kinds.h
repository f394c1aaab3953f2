// The kinds of a link list's entries: what linking writes into the 32-bit field at an entry's offset.
// The code generator writes them, the linker reads them.
#pragma once

namespace calc {

// Entry 21 of the routine table is no routine: its plain value is the offset of the element pointer
// inside a vector block.
constexpr int kVectorElemEntry = 21;

// Run-time string routines that generated code calls (routine-table numbers; the registers are the
// i386 code's).
constexpr int kRoutineStrAssign = 67;   // EAX: address of the variable, EDX: the string
constexpr int kRoutineStrConcat = 68;   // EAX: address of the temporary, EDX: left, ECX: right
constexpr int kRoutineStrRelease = 69;  // EAX: address of the variable
constexpr int kRoutineStrUnique = 70;   // EAX: address of the variable

constexpr int kLinkRoutineBase = 256;  // 256 + R: routine R's entry as a call's displacement
constexpr int kMaxRoutines = 128;      // routine numbers 0-127
constexpr int kLinkStringBase = -256;  // -256 - S: a string constant for pool slot S (see below)

enum class LinkKind {
  Param,    // 0-255: the parameter's address
  Routine,  // 256 + R
  Slot,     // -1 - S: the address of pool slot S
  String,   // -256 - S: the entry's offset holds the constant's length byte and bytes; linking puts a
            // string handle made from them into slot S
};

constexpr int ParamLink(int p) { return p; }
constexpr int RoutineLink(int routine) { return kLinkRoutineBase + routine; }
constexpr int SlotLink(int slot) { return -1 - slot; }
constexpr int StringLink(int slot) { return kLinkStringBase - slot; }

constexpr LinkKind KindOfLink(int kind) {
  if (kind >= kLinkRoutineBase) return LinkKind::Routine;
  if (kind >= 0) return LinkKind::Param;
  if (kind > kLinkStringBase) return LinkKind::Slot;
  return LinkKind::String;
}
constexpr int RoutineOfLink(int kind) { return kind - kLinkRoutineBase; }
constexpr int SlotOfLink(int kind) { return -1 - kind; }
constexpr int StringSlotOfLink(int kind) { return kLinkStringBase - kind; }

}  // namespace calc
