// A stand-in for the lower-level controller's run time, for running 16-bit calculator images in
// unicorn's 16-bit real mode: it fills the parameter slots and routine sites of an image's link list,
// implements the Real48 routines on the kernel's converter, string assignment and the test procedures,
// and calls the image as a far procedure.
//
// Memory: the image at kCodeSeg:0000, parameter p's variable at kVarSeg:p*8, the shared-code table,
// vectors and string texts in segments of their own, routine n's stub (int 0x60; retf 2k) at
// kStubSeg:16n.
#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <string>
#include <vector>

struct uc_struct;

namespace calc::testing {

class LowerLevelHarness {
public:
  static constexpr uint16_t kCodeSeg = 0x1000, kVarSeg = 0x2000, kStubSeg = 0x3000, kStackSeg = 0x4000,
                            kTableSeg = 0x5000, kHeapSeg = 0x6000, kCallerDs = 0x7000;
  // The offset of a vector block's element pointer (routine-table entry 21 on this run time).
  static constexpr uint16_t kVectorElemOffset = 10;

  LowerLevelHarness();
  ~LowerLevelHarness();
  LowerLevelHarness(const LowerLevelHarness&) = delete;
  LowerLevelHarness& operator=(const LowerLevelHarness&) = delete;

  // Parameter p's variable.
  uint32_t VarAddress(int p) const { return uint32_t(kVarSeg) * 16 + uint32_t(p) * 8; }
  void SetBytes(uint32_t linear, const void* data, size_t n);
  void GetBytes(uint32_t linear, void* data, size_t n) const;
  void SetWord(int p, uint16_t v) { SetBytes(VarAddress(p), &v, 2); }
  void SetLong(int p, int32_t v) { SetBytes(VarAddress(p), &v, 4); }
  void SetByte(int p, uint8_t v) { SetBytes(VarAddress(p), &v, 1); }
  int16_t Word(int p) const;
  int32_t Long(int p) const;
  uint8_t Byte(int p) const;
  // A Float variable: a 6-byte real with SoftReal, a single without.
  void SetFloat(int p, float v, bool soft);
  float Float(int p, bool soft) const;
  // A string variable: the far pointer of a length-prefixed text, 0:0 when empty.
  void SetString(int p, const std::string& text);
  std::string String(int p) const;
  // Parameter p becomes a vector block of `count` elements of `size` bytes (its far address in the
  // variable's place); answers the linear address of element 1.
  uint32_t MakeVector(int p, int size, int count);
  // A reference vector: element k (1-based) holds the far address of the vector block of parameter
  // targets[k - 1].
  void MakeReferenceVector(int p, const std::vector<int>& targets);

  // A test procedure: its executor and the bytes its stub pops (it reads its arguments at SS:SP + 4);
  // or, when `code` is given, a stub of its own that does the work in the guest.
  struct Proc {
    std::function<void(LowerLevelHarness&)> run;
    int argBytes = 0;
    std::vector<uint8_t> code;
  };
  std::map<int, Proc> procs;
  uint16_t StackWord(int offset) const;  // SS:[SP + offset] inside a routine
  uint32_t StackFar(int offset) const;   // a far pointer there, as a linear address
  void SetAx(uint16_t v);
  void SetBx(uint16_t v);
  void SetDx(uint16_t v);

  struct Outcome {
    bool indexFault = false;
    std::vector<int> calls;          // routine numbers in call order
    std::vector<uint16_t> dsAtCall;  // DS at each call
  };
  // Loads the image, links it (parameter slots, routine sites, entry 21), and runs it once. With
  // SharedCode the parameter table is built with the indexing the generator uses (p + 1 with SoftReal)
  // and passed in DX:AX. Failures of the run are test failures.
  Outcome Run(const std::vector<uint8_t>& code, const std::vector<uint16_t>& links, bool shared, bool soft);

private:
  static void OnInterrupt(uc_struct* uc, uint32_t intno, void* self);
  static void OnFirstInstruction(uc_struct* uc, uint64_t address, uint32_t size, void* self);
  void Routine(int n);
  uint16_t Reg(int reg) const;
  void SetReg(int reg, uint16_t v);
  uint32_t Alloc(size_t n);  // in the heap segment, as a linear address

  uc_struct* uc_ = nullptr;
  uint32_t heapUsed_ = 0;
  std::map<int, uint32_t> blocks_;  // parameters that are vector blocks: the block's linear address
  Outcome outcome_;
  bool stopped_ = false;
  bool firstSeen_ = false;
  uint16_t firstIp_ = 0xFFFF;
  std::string error_;
};

}  // namespace calc::testing
