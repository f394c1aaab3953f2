// The table of the calculator's executing procedures, indexed by the procedure number compiled code
// refers to. An entry holds either an executor (a plain function pointer, so registrations can be
// matched by identity) together with the guest address of the trap stub that linked code calls, or a
// plain 32-bit value that the linker writes into the code as it is (number 21: the offset of a vector's
// element storage).
//
// Filled at start-up (executors first, then the calculator attaches the stubs) and only read afterwards.
#pragma once

#include <cstdint>

namespace platform {
class Cpu;
}

namespace kolt {

constexpr int kSTProcCount = 128;
// Descriptors find their executor among the first 98 slots only.
constexpr int kSTProcSearchLimit = 98;
// The entry that holds the offset of a vector's element storage.
constexpr int kSTVectorStorageEntry = 21;

// Runs at a trap: the arguments are on the guest stack of the engine that trapped.
using TSTProcExec = void (*)(platform::Cpu& cpu);

struct TSTProcEntry {
  TSTProcExec Exec = nullptr;
  uint32_t Stub = 0;   // guest address of the trap stub (0 until the calculator attaches one)
  uint32_t Value = 0;  // the plain value of a value entry
  bool IsValue = false;
  bool Empty() const { return !Exec && !IsValue; }
};

// Stores the executor in slot (number AND 127); the slot must be empty (assertion).
void RegisterSTProc(TSTProcExec proc, int number);
// Stores a plain value instead of a procedure, as above.
void RegisterSTProcValue(uint32_t value, int number);
// The calculator attaches the trap stub of an executor entry (assertion for an empty or value entry).
void SetSTProcStub(int number, uint32_t guestAddress);

// The entry of a procedure number; nullptr for an empty slot and for numbers outside 0-127.
const TSTProcEntry* STProcEntry(int number);
// What linked code holds for the number: the stub's address, the plain value, or 0 for none.
uint32_t STProcLinkValue(int number);
// The first slot below `limit` that holds this executor; -1 when none.
int FindSTProcSlot(TSTProcExec proc, int limit = kSTProcSearchLimit);

// Empties the table (tests only: the program never clears it).
void ResetSTProcTableForTests();

}  // namespace kolt
