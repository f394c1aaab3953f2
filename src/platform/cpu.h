// The emulated i386 CPU that runs calculator code the native back end does not run. One engine per
// thread, created on first use; each maps all of block memory at the same addresses, so a guest
// address is the host address. Only the code area of block memory is executable for the guest.
//
// The guest runs at privilege level 3 in flat segments, so privileged instructions (cli, hlt, in/out,
// lgdt, mov crN, wrmsr, ...) fault. Every top-level run starts from the same clean CPU state: ESP at the
// engine's own 64 KiB stack (over an unmapped guard page), the FPU reset (control word 0x037F: all
// exceptions masked, extended precision, round to nearest), EFLAGS 0x202. The sentinel address is
// pushed as the return address, EAX holds the argument, and the code runs until it returns into the
// sentinel. The result is EAX.
//
// Code leaves the emulator through trap sites: a two-byte `int kTrapVector` instruction whose address is
// registered with a handler. The handler runs C++ with the engine paused, may read and write registers
// and the guest stack, and may start a nested run. Guest execution then continues after the trap.
//
// Errors, each carrying the guest address where it happened: interrupt 0 (`div`/`idiv` by zero,
// INT_MIN / -1) is a CpuDivideError; a CpuFault otherwise, of the kind of its cause (a memory access the
// guest may not make, a privileged instruction, an invalid instruction, a trap address with no routine,
// another interrupt); after a run the x87 status word is checked and IE/ZE/OE become a CpuFloatError;
// a run the watchdog stopped (platform/runwatch.h) ends with CpuTimeout; runs nested deeper than
// kMaxRunDepth, counted with native runs on the same thread, end with CpuNestingError. An exception
// thrown by a trap handler stops the run and is rethrown to the caller of Run unchanged. C++
// exceptions never unwind through the emulator.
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

#include "platform/runwatch.h"

namespace platform {

class CpuError : public std::runtime_error {
public:
  explicit CpuError(const std::string& what, uint32_t eip = 0) : std::runtime_error(what), eip_(eip) {}
  // Where the guest was (0 when no guest address applies).
  uint32_t Eip() const { return eip_; }

private:
  uint32_t eip_;
};

enum class CpuFaultKind {
  Memory,              // an address outside what the guest may touch, or a write to read+execute code
  Privileged,          // an instruction the guest's privilege level may not execute
  InvalidInstruction,  // bytes that are no instruction
  NoRoutine,           // a trap instruction at an address with no routine registered
  Interrupt,           // another interrupt or exception: Interrupt() says which
};

// The guest did something the CPU refuses; Eip() is where.
class CpuFault : public CpuError {
public:
  // A memory fault (interrupt -1) or the interrupt given.
  CpuFault(const std::string& what, uint32_t eip, int interrupt = -1)
      : CpuError(what, eip),
        kind_(interrupt < 0 ? CpuFaultKind::Memory : CpuFaultKind::Interrupt),
        interrupt_(interrupt) {}
  CpuFault(const std::string& what, uint32_t eip, CpuFaultKind kind, int interrupt = -1)
      : CpuError(what, eip), kind_(kind), interrupt_(interrupt) {}
  CpuFaultKind Kind() const { return kind_; }
  // The interrupt that raised it (`int n` in guest code leaves EIP after the instruction), or -1.
  int Interrupt() const { return interrupt_; }

private:
  CpuFaultKind kind_;
  int interrupt_;
};

class CpuDivideError : public CpuFault {
public:
  CpuDivideError(const std::string& what, uint32_t eip) : CpuFault(what, eip, CpuFaultKind::Interrupt, 0) {}
};

// An x87 invalid operation, zero divide or overflow was flagged during the run.
class CpuFloatError : public CpuError {
public:
  CpuFloatError(const std::string& what, uint16_t status, uint32_t eip = 0)
      : CpuError(what, eip), status_(status) {}
  uint16_t Status() const { return status_; }

private:
  uint16_t status_;
};

// The watchdog stopped the run.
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
constexpr uint32_t kGuestStackSize = 64 * 1024;

// x87 status word bits that stop a run. This emulator sets only the zero-divide flag, for every
// division by a zero divisor (0/0 included); invalid operations and overflow pass unflagged, so
// generated code checks what it must (an unordered compare) itself.
constexpr uint16_t kFpuInvalid = 0x0001, kFpuZeroDivide = 0x0004, kFpuOverflow = 0x0008;

enum class CpuReg { Eax, Ecx, Edx, Ebx, Esp, Ebp, Esi, Edi, Eip, Eflags };

// What a routine's executor sees of the code that called it: the registers and stack arguments of the
// call, guest memory checked against block memory, and nested runs. The thread's emulated engine is
// one; the native back end gives executors another, over the registers of its own call.
class Cpu {
public:
  // The calling thread's engine. Only that thread uses it.
  static Cpu& ForThisThread();

  // Runs code at `entry` with EAX = arg; returns EAX. From inside a trap handler this is a nested run: it
  // runs below the current guest ESP, leaving the 64 bytes just below it untouched (a stub's scratch),
  // and the interrupted run's registers, flags and FPU are restored afterwards.
  virtual uint32_t Run(uint32_t entry, uint32_t arg);

  virtual uint32_t Reg(CpuReg reg) const = 0;
  virtual void SetReg(CpuReg reg, uint32_t value) = 0;
  // At a routine call: argument slot `index` above the return address.
  virtual uint32_t StackArg(unsigned index) const = 0;
  // A host pointer to `size` guest bytes at `address`; throws CpuFault unless they lie wholly in block
  // memory.
  void* GuestPtr(uint32_t address, size_t size) const;
  uint32_t Read32(uint32_t address) const;
  void Write32(uint32_t address, uint32_t value);

  virtual unsigned Depth() const;       // runs active on the thread's engine (0 outside a run)
  virtual uint64_t RunId() const;       // the thread's current (or last) top-level run
  virtual uint32_t StackTop() const;    // the engine's ESP before the sentinel is pushed for a run
  virtual uint32_t StackLimit() const;  // its lowest stack byte; the unmapped guard page lies below it

  // What the watchdog does when a run is over its limit: stops the thread's run `runId` if it is still
  // running, otherwise the stop lands nowhere. Callable from any thread while the engine's thread lives.
  virtual void StopRun(uint64_t runId);

  Cpu(const Cpu&) = delete;
  Cpu& operator=(const Cpu&) = delete;
  virtual ~Cpu() = default;

protected:
  Cpu() = default;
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

}  // namespace platform
