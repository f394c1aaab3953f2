// The emulated i386 CPU that runs calculator code. One engine per thread, created on first use; each maps
// all of block memory at the same addresses, so a guest address is the host address.
//
// A run: ESP is reset to the engine's own 64 KiB stack (over an unmapped guard page), the FPU is reset
// (control word 0x037F: all exceptions masked, extended precision, round to nearest), the sentinel address
// is pushed as the return address, EAX holds the argument, and the code runs until it returns into the
// sentinel. The result is EAX.
//
// Code leaves the emulator through trap sites: a two-byte `int kTrapVector` instruction whose address is
// registered with a handler. The handler runs C++ with the engine paused, may read and write registers
// and the guest stack, and may start a nested run (up to kMaxRunDepth runs deep). Guest execution then
// continues after the trap instruction.
//
// Errors: interrupt 0 (`div`/`idiv` by zero, INT_MIN / -1) is a CpuDivideError; any other interrupt, an
// unmapped or write-protected access, an invalid instruction is a CpuFault naming the guest EIP (for a
// memory fault the emulator knows only the start of the translated block holding the access); after a
// run the x87 status word is checked and IE/ZE/OE become a CpuFloatError; a run whose guest time exceeds
// the watchdog limit is stopped with CpuTimeout. An exception thrown by a trap handler stops the run and
// is rethrown to the caller of Run unchanged. C++ exceptions never unwind through the emulator. After a
// failed run the engine starts the next one from a clean CPU.
//
// Host writes to code are invisible to the emulator's translation cache: whoever patches, links,
// unlinks or frees code calls BumpCodeEpoch(range), and each engine drops its translations of the range
// before its next run.
//
// The emulator is not a sandbox: guest code can write any byte of block memory.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <stdexcept>
#include <string>

namespace platform {

class CpuError : public std::runtime_error {
public:
  using std::runtime_error::runtime_error;
};

// The guest did something the CPU refuses; Eip() is where.
class CpuFault : public CpuError {
public:
  CpuFault(const std::string& what, uint32_t eip, int interrupt = -1)
      : CpuError(what), eip_(eip), interrupt_(interrupt) {}
  uint32_t Eip() const { return eip_; }
  // The interrupt that raised it (`int n` in guest code leaves EIP after the instruction), or -1 for
  // memory and instruction faults.
  int Interrupt() const { return interrupt_; }

private:
  uint32_t eip_;
  int interrupt_;
};

class CpuDivideError : public CpuFault {
public:
  using CpuFault::CpuFault;
};

// An x87 invalid operation, zero divide or overflow was flagged during the run.
class CpuFloatError : public CpuError {
public:
  CpuFloatError(const std::string& what, uint16_t status) : CpuError(what), status_(status) {}
  uint16_t Status() const { return status_; }

private:
  uint16_t status_;
};

// The watchdog stopped the run: its guest time exceeded the limit.
class CpuTimeout : public CpuError {
public:
  using CpuError::CpuError;
};

// A nested run beyond kMaxRunDepth.
class CpuNestingError : public CpuError {
public:
  using CpuError::CpuError;
};

constexpr uint8_t kTrapVector = 0x80;  // trap sites are `int 0x80` (bytes CD 80)
constexpr unsigned kTrapSize = 2;
constexpr unsigned kMaxRunDepth = 16;  // a top-level run and its nested runs together
constexpr uint32_t kGuestStackSize = 64 * 1024;

// x87 status word bits that stop a run. This emulator sets only the zero-divide flag (0/0 included);
// invalid operations and overflow pass unflagged, so generated code checks what it must (an unordered
// compare) itself.
constexpr uint16_t kFpuInvalid = 0x0001, kFpuZeroDivide = 0x0004, kFpuOverflow = 0x0008;

enum class CpuReg { Eax, Ecx, Edx, Ebx, Esp, Ebp, Esi, Edi, Eip, Eflags };

struct CpuEngine;

// The calling thread's engine. Only that thread uses it.
class Cpu {
public:
  static Cpu& ForThisThread();

  // Runs code at `entry` with EAX = arg; returns EAX. From inside a trap handler this is a nested run: it
  // runs below the current guest ESP, leaving the 64 bytes just below it untouched (a stub's scratch),
  // and the interrupted run's registers, flags and FPU are restored afterwards.
  uint32_t Run(uint32_t entry, uint32_t arg);

  uint32_t Reg(CpuReg reg) const;
  void SetReg(CpuReg reg, uint32_t value);
  // At a trap reached by `call stub`: argument dword `index` above the return address, [ESP + 4 + 4*index].
  uint32_t StackArg(unsigned index) const;
  // A host pointer to `size` guest bytes at `address`; throws CpuFault unless they lie wholly in block
  // memory.
  void* GuestPtr(uint32_t address, size_t size) const;
  uint32_t Read32(uint32_t address) const;
  void Write32(uint32_t address, uint32_t value);

  unsigned Depth() const;       // runs active on this engine (0 outside a run)
  uint64_t RunId() const;       // the current (or last) top-level run
  uint32_t StackTop() const;    // ESP before the sentinel is pushed for a top-level run
  uint32_t StackLimit() const;  // lowest stack byte; the unmapped guard page lies below it

  // What the watchdog does when a run is over its limit: stops the engine if `runId` is still running,
  // otherwise the stop is ignored and the run it lands in resumes. Callable from any thread while the
  // engine's thread lives.
  void StopRun(uint64_t runId);

  Cpu(const Cpu&) = delete;
  Cpu& operator=(const Cpu&) = delete;

private:
  friend struct CpuEngine;
  explicit Cpu(CpuEngine* engine) : e_(engine) {}
  CpuEngine* e_;
};

using TrapHandler = std::function<void(Cpu&)>;

// The address a run returns to; an `int kTrapVector` in a read+execute page.
uint32_t SentinelAddress();

// Trap sites: `site` is the address of the `int kTrapVector` instruction. Registering again replaces.
void RegisterTrap(uint32_t site, TrapHandler handler);
void UnregisterTrap(uint32_t site);

// Marks whole pages read+execute for the guest in every engine (trap stub pages), or undoes it.
void ProtectCodePages(const void* start, size_t size);
void UnprotectCodePages(const void* start, size_t size);

// Host code changed (link, unlink, patch, freed or reused image): engines drop what they translated from
// [start, start+size) before their next run (nested runs included). Without a range, everything.
void BumpCodeEpoch(const void* start, size_t size);
void BumpCodeEpoch();
uint64_t CodeEpoch();

// The watchdog limit on the guest time of one run, nested runs included, routine traps excluded.
void SetCpuTimeLimit(uint32_t milliseconds);  // default 100
uint32_t CpuTimeLimit();

// The time source of the watchdog in nanoseconds (default: the coarse monotonic clock); nullptr restores
// the default.
using CpuClockFn = int64_t (*)();
void SetCpuClock(CpuClockFn clock);
// One pass of the watchdog, as its thread does on every tick.
void CheckCpuWatchdog();

}  // namespace platform
