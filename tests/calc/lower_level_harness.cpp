/*
 * Runs 16-bit calculator images in a unicorn real-mode engine that has the whole first megabyte
 * mapped. Run patches the image's link list, writes routine stubs and an exit stub, pushes a far
 * return to the exit stub and starts at kCodeSeg:0000. A routine call reaches the host through int
 * 0x60 raised in the stub segment. OnInterrupt logs the call and its DS, and Routine emulates it
 * by reading arguments from the guest stack. Heap allocations only grow for the harness's
 * lifetime. blocks_ remembers which parameters are vector blocks, so later links and tables point
 * at the block instead of the variable.
 */
#include "calc/lower_level_harness.h"

#include <gtest/gtest.h>
#include <unicorn/unicorn.h>

#include <cstring>

#include "calc/codegen/codegen16.h"
#include "calc/codegen/codegen386.h"
#include "calc/codegen/link_kinds.h"
#include "kolt/files/real48.h"

namespace calc::testing {

namespace {

// The interrupt numbers the stubs raise: routine stubs use kRoutineInt and the exit stub uses
// kExitInt. The UC_HOOK_INTR hook catches both.
constexpr uint8_t kRoutineInt = 0x60, kExitInt = 0x61;
// The offset of the exit stub inside kStubSeg. Routine stubs sit at 16n, so routine numbers below
// 128 stay clear of it.
constexpr uint16_t kExitStub = 0x800;
// Run places a 4-byte far return just below this top and expects SP to be back here after the
// image's final retf.
constexpr uint16_t kStackTop = 0xFFF0;
// A sentinel loaded into BP before the run and compared afterwards, to prove that the image
// restored BP.
constexpr uint16_t kBpMark = 0x1234;

// Gives the real-mode linear address: segment 0x2000 with offset 0x18 gives 0x20018.
uint32_t Linear(uint16_t seg, uint16_t off) { return uint32_t(seg) * 16 + off; }

// The bytes a built-in routine's stub pops with retf: 4 for the int-to-real conversion's long, 12
// for two 6-byte reals in every routine from kRoutineRealAdd to kRoutineRealCompare, 8 for the two
// far pointers of string assignment, and 0 for any other routine.
int RoutineArgBytes(int n) {
  if (n == kRoutineRealFromInt) return 4;
  if (n >= kRoutineRealAdd && n <= kRoutineRealCompare) return 12;
  if (n == kRoutineStrAssign) return 8;
  return 0;
}

}  // namespace

// Installs two hooks with this harness as user data. The interrupt hook gets begin 1 and end 0,
// which unicorn treats as every address. The code hook is limited to the single linear address
// kCodeSeg:0000. The hook handle is discarded, so both hooks stay until uc_close.
LowerLevelHarness::LowerLevelHarness() {
  uc_engine* uc = nullptr;
  EXPECT_EQ(uc_open(UC_ARCH_X86, UC_MODE_16, &uc), UC_ERR_OK);
  uc_ = uc;
  EXPECT_EQ(uc_mem_map(uc_, 0, 0x100000, UC_PROT_ALL), UC_ERR_OK);
  uc_hook hook;
  uc_hook_add(uc_, &hook, UC_HOOK_INTR, reinterpret_cast<void*>(&OnInterrupt), this, 1, 0);
  uc_hook_add(uc_, &hook, UC_HOOK_CODE, reinterpret_cast<void*>(&OnFirstInstruction), this,
              Linear(kCodeSeg, 0), Linear(kCodeSeg, 0));
}

LowerLevelHarness::~LowerLevelHarness() { uc_close(uc_); }

// ASSERT_EQ inside a void helper ends only this helper on failure; the calling test keeps going.
void LowerLevelHarness::SetBytes(uint32_t linear, const void* data, size_t n) {
  ASSERT_EQ(uc_mem_write(uc_, linear, data, n), UC_ERR_OK);
}

void LowerLevelHarness::GetBytes(uint32_t linear, void* data, size_t n) const {
  ASSERT_EQ(uc_mem_read(uc_, linear, data, n), UC_ERR_OK);
}

// Parameter slots are 8 bytes apart, and Word, Long and Byte read the first 2, 4 or 1 bytes of
// slot p.
int16_t LowerLevelHarness::Word(int p) const {
  int16_t v = 0;
  GetBytes(VarAddress(p), &v, 2);
  return v;
}

int32_t LowerLevelHarness::Long(int p) const {
  int32_t v = 0;
  GetBytes(VarAddress(p), &v, 4);
  return v;
}

uint8_t LowerLevelHarness::Byte(int p) const {
  uint8_t v = 0;
  GetBytes(VarAddress(p), &v, 1);
  return v;
}

// With soft, the value is converted to the 6-byte Real48 form and fills 6 of the slot's 8 bytes;
// without it, the float's own 4 bytes are written.
void LowerLevelHarness::SetFloat(int p, float v, bool soft) {
  if (!soft) return SetBytes(VarAddress(p), &v, 4);
  uint8_t r[6];
  kolt::SingleToReal48(v, r);
  SetBytes(VarAddress(p), r, 6);
}

float LowerLevelHarness::Float(int p, bool soft) const {
  if (!soft) {
    float v = 0;
    GetBytes(VarAddress(p), &v, 4);
    return v;
  }
  uint8_t r[6];
  GetBytes(VarAddress(p), r, 6);
  return kolt::Real48ToSingle(r);
}

// A bump allocator in kHeapSeg. It answers the current end and advances by n rounded up to even,
// so n = 5 takes 6 bytes. The test fails once usage reaches 64 KiB, and nothing is ever freed.
uint32_t LowerLevelHarness::Alloc(size_t n) {
  const uint32_t at = Linear(kHeapSeg, 0) + heapUsed_;
  heapUsed_ += uint32_t((n + 1) & ~size_t(1));
  EXPECT_LT(heapUsed_, 0x10000u);
  return at;
}

namespace {

// A linear address inside a segment as its far pointer (offset, segment).
void PutFar(uint8_t* out, uint16_t seg, uint32_t linear) {
  // The offset is the distance from seg*16, so the linear address must lie within 64 KiB above
  // that base.
  const auto off = uint16_t(linear - uint32_t(seg) * 16);
  std::memcpy(out, &off, 2);
  std::memcpy(out + 2, &seg, 2);
}

// The inverse of PutFar. A 0:0 pointer gives linear 0, which String treats as the empty string.
uint32_t FarToLinear(const uint8_t* in) {
  uint16_t off, seg;
  std::memcpy(&off, in, 2);
  std::memcpy(&seg, in + 2, 2);
  return uint32_t(seg) * 16 + off;
}

}  // namespace

// An empty text allocates nothing and stores 0:0. Any other text stores a single length byte
// followed by the characters in the heap, and the slot gets their far pointer.
void LowerLevelHarness::SetString(int p, const std::string& text) {
  uint8_t far[4] = {};
  if (!text.empty()) {
    const uint32_t at = Alloc(1 + text.size());
    const auto len = uint8_t(text.size());
    SetBytes(at, &len, 1);
    SetBytes(at + 1, text.data(), text.size());
    PutFar(far, kHeapSeg, at);
  }
  SetBytes(VarAddress(p), far, 4);
}

// Follows the slot's far pointer. It reads the length byte, then exactly that many characters
// after it.
std::string LowerLevelHarness::String(int p) const {
  uint8_t far[4];
  GetBytes(VarAddress(p), far, 4);
  const uint32_t at = FarToLinear(far);
  if (at == 0) return {};
  uint8_t len = 0;
  GetBytes(at, &len, 1);
  std::string text(len, '\0');
  if (len) GetBytes(at + 1, text.data(), len);
  return text;
}

// A vector is a header block whose bytes from kVectorElemOffset hold the elements' far pointer and
// a 16-bit count, plus a zero-filled element area. For example, size 4 and count 3 allocate 16
// header bytes and 12 element bytes.
uint32_t LowerLevelHarness::MakeVector(int p, int size, int count) {
  const uint32_t block = Alloc(kVectorElemOffset + 6);
  const uint32_t elems = Alloc(size_t(size * count));
  std::vector<uint8_t> zero(size_t(size * count), 0);
  if (!zero.empty()) SetBytes(elems, zero.data(), zero.size());
  uint8_t head[6];
  PutFar(head, kHeapSeg, elems);
  const auto n = uint16_t(count);
  std::memcpy(head + 4, &n, 2);
  SetBytes(block + kVectorElemOffset, head, 6);
  // The parameter's slot gets the block's far address instead of the variable's.
  uint8_t far[4];
  PutFar(far, kHeapSeg, block);
  SetBytes(VarAddress(p), far, 4);
  // Run's link pass, the shared table and MakeReferenceVector use this entry to point at the
  // block. A second call for the same p replaces it.
  blocks_[p] = block;
  return elems;
}

// blocks_.at throws for a target that was never made a vector, so every target's vector must be
// built before this call.
void LowerLevelHarness::MakeReferenceVector(int p, const std::vector<int>& targets) {
  const uint32_t elems = MakeVector(p, 4, int(targets.size()));
  for (size_t k = 0; k < targets.size(); ++k) {
    uint8_t far[4];
    PutFar(far, kHeapSeg, blocks_.at(targets[k]));
    SetBytes(elems + 4 * uint32_t(k), far, 4);
  }
}

// Reads only 16 bits, which is enough for the segment and 16-bit registers the harness uses.
uint16_t LowerLevelHarness::Reg(int reg) const {
  uint16_t v = 0;
  uc_reg_read(uc_, reg, &v);
  return v;
}

void LowerLevelHarness::SetReg(int reg, uint16_t v) { uc_reg_write(uc_, reg, &v); }

void LowerLevelHarness::SetAx(uint16_t v) { SetReg(UC_X86_REG_AX, v); }
void LowerLevelHarness::SetBx(uint16_t v) { SetReg(UC_X86_REG_BX, v); }
void LowerLevelHarness::SetDx(uint16_t v) { SetReg(UC_X86_REG_DX, v); }

// SS:SP plus offset, wrapped inside the stack segment by the uint16_t cast. Offset 0 is the far
// return of the call into the stub, so arguments start at offset 4.
uint16_t LowerLevelHarness::StackWord(int offset) const {
  uint16_t v = 0;
  GetBytes(Linear(Reg(UC_X86_REG_SS), uint16_t(Reg(UC_X86_REG_SP) + offset)), &v, 2);
  return v;
}

// The segment word sits at offset+2 and the offset word at offset, as in a stored far pointer.
uint32_t LowerLevelHarness::StackFar(int offset) const {
  return uint32_t(StackWord(offset + 2)) * 16 + StackWord(offset);
}

// Fires only at kCodeSeg:0000 and keeps the IP of the first hit. If the address is never reached,
// firstIp_ stays 0xFFFF and Run's check fails.
void LowerLevelHarness::OnFirstInstruction(uc_struct*, uint64_t, uint32_t, void* self) {
  auto* h = static_cast<LowerLevelHarness*>(self);
  if (h->firstSeen_) return;
  h->firstSeen_ = true;
  h->firstIp_ = h->Reg(UC_X86_REG_IP);
}

// Routine interrupts count only when raised in the stub segment. The stub for routine n sits at
// 16n and its int is 2 bytes, so (IP - 2) / 16 gives n; IP 0x52 gives routine 5. The number and DS
// are logged, and emulation continues after the int. An int 0x60 from elsewhere is handled like
// any other interrupt. Exit marks a normal stop, the index-fault vector also sets indexFault, and
// anything else becomes an error; all of these stop the engine.
void LowerLevelHarness::OnInterrupt(uc_struct* uc, uint32_t intno, void* self) {
  auto* h = static_cast<LowerLevelHarness*>(self);
  if (intno == kRoutineInt && h->Reg(UC_X86_REG_CS) == kStubSeg) {
    const int n = (h->Reg(UC_X86_REG_IP) - 2) / 16;
    h->outcome_.calls.push_back(n);
    h->outcome_.dsAtCall.push_back(h->Reg(UC_X86_REG_DS));
    h->Routine(n);
    return;
  }
  if (intno == kExitInt) {
    h->stopped_ = true;
  } else if (intno == kIndexFaultVector) {
    h->outcome_.indexFault = true;
    h->stopped_ = true;
  } else {
    h->error_ = "interrupt " + std::to_string(intno);
  }
  uc_emu_stop(uc);
}

// Runs while the guest is inside routine n's stub. Results go into registers or guest memory, and
// the stub's retf then pops the argument bytes.
void LowerLevelHarness::Routine(int n) {
  auto realAt = [&](int offset) {
    uint8_t r[6];
    GetBytes(Linear(Reg(UC_X86_REG_SS), uint16_t(Reg(UC_X86_REG_SP) + offset)), r, 6);
    return kolt::Real48ToSingle(r);
  };
  // A Real48 result comes back with bytes 0-1 in AX, bytes 2-3 in BX and bytes 4-5 in DX.
  auto answerReal = [&](float v) {
    uint8_t r[6];
    kolt::SingleToReal48(v, r);
    SetReg(UC_X86_REG_AX, uint16_t(r[0] | r[1] << 8));
    SetReg(UC_X86_REG_BX, uint16_t(r[2] | r[3] << 8));
    SetReg(UC_X86_REG_DX, uint16_t(r[4] | r[5] << 8));
  };
  switch (n) {
    case kRoutineRealFromInt:
      // The 32-bit integer argument starts at SP+4, low word first.
      answerReal(float(int32_t(uint32_t(StackWord(4)) | uint32_t(StackWord(6)) << 16)));
      return;
    // The right operand is at SP+4 and the left one 6 bytes higher, at SP+10.
    case kRoutineRealAdd: answerReal(realAt(10) + realAt(4)); return;
    case kRoutineRealSub: answerReal(realAt(10) - realAt(4)); return;
    case kRoutineRealMul: answerReal(realAt(10) * realAt(4)); return;
    case kRoutineRealDiv: answerReal(realAt(10) / realAt(4)); return;
    // Sets CF for less and ZF for equal, so the image can branch as after an unsigned compare. All
    // other flag bits keep their values.
    case kRoutineRealCompare: {
      const float left = realAt(10), right = realAt(4);
      uint32_t flags = 0;
      uc_reg_read(uc_, UC_X86_REG_EFLAGS, &flags);
      flags &= ~uint32_t(0x41);  // CF, ZF
      if (left < right) flags |= 0x01;
      if (left == right) flags |= 0x40;
      uc_reg_write(uc_, UC_X86_REG_EFLAGS, &flags);
      return;
    }
    // Copies the value's length byte and text into a fresh heap allocation, so the variable never
    // shares the source's text; a 0:0 value stores 0:0.
    case kRoutineStrAssign: {
      // value far pointer at +4, the variable's far address at +8
      const uint32_t value = StackFar(4), var = StackFar(8);
      uint8_t far[4] = {};
      if (value != 0) {
        uint8_t len = 0;
        GetBytes(value, &len, 1);
        std::vector<uint8_t> text(size_t(len) + 1);
        GetBytes(value, text.data(), text.size());
        const uint32_t at = Alloc(text.size());
        SetBytes(at, text.data(), text.size());
        PutFar(far, kHeapSeg, at);
      }
      SetBytes(var, far, 4);
      return;
    }
    default:
      // Routines registered in procs run their executor here. An unknown number only records an
      // error, which Run turns into a test failure; the emulation itself goes on.
      if (auto it = procs.find(n); it != procs.end()) return it->second.run(*this);
      error_ = "routine " + std::to_string(n) + " called";
  }
}

// Resets the per-run state but neither the heap nor blocks_. links[0] is the constant pool's
// offset in the image, followed by pairs of (kind, offset).
LowerLevelHarness::Outcome LowerLevelHarness::Run(const std::vector<uint8_t>& code,
                                                  const std::vector<uint16_t>& links, bool shared,
                                                  bool soft) {
  outcome_ = Outcome{};
  stopped_ = false;
  firstSeen_ = false;
  firstIp_ = 0xFFFF;
  error_.clear();
  EXPECT_FALSE(code.empty());
  EXPECT_FALSE(links.empty());
  if (code.empty() || links.empty()) return outcome_;
  std::vector<uint8_t> image = code;
  const size_t poolStart = links[0];
  EXPECT_EQ((links.size() - 1) % 2, 0u);
  // A kind from 0 to 255 is a parameter: the pool entry at poolStart+offset gets the far address
  // of its variable or vector block. The vector-element entry writes kVectorElemOffset as a word
  // into the code. A routine kind gets a stub at kStubSeg:16n, and its call site gets the stub's
  // far address. The stub is the procedure's own code of up to 16 bytes, or else int 0x60 then
  // retf with the pop count, such as CD 60 CA 0C 00 for 12 bytes.
  for (size_t e = 1; e + 1 < links.size(); e += 2) {
    const auto kind = int16_t(links[e]);
    const size_t off = links[e + 1];
    if (kind >= 0 && kind <= 255) {
      EXPECT_FALSE(shared) << "a parameter entry in shared code";
      const uint32_t far = blocks_.count(kind) ? blocks_[kind] : VarAddress(kind);
      const uint16_t seg = blocks_.count(kind) ? kHeapSeg : kVarSeg;
      EXPECT_LE(poolStart + off + 4, image.size());
      if (poolStart + off + 4 <= image.size()) PutFar(&image[poolStart + off], seg, far);
    } else if (kind == RoutineLink(kVectorElemEntry)) {
      EXPECT_LE(off + 2, poolStart);
      image[off] = uint8_t(kVectorElemOffset);
      image[off + 1] = uint8_t(kVectorElemOffset >> 8);
    } else if (kind >= kLinkRoutineBase) {
      const int n = RoutineOfLink(kind);
      EXPECT_LE(off + 4, poolStart);
      const uint16_t stubOff = uint16_t(n * 16);
      if (procs.count(n) && !procs[n].code.empty()) {
        EXPECT_LE(procs[n].code.size(), 16u);
        SetBytes(Linear(kStubSeg, stubOff), procs[n].code.data(), procs[n].code.size());
      } else {
        const int pops = procs.count(n) ? procs[n].argBytes : RoutineArgBytes(n);
        const uint8_t stub[5] = {0xCD, kRoutineInt, 0xCA, uint8_t(pops), uint8_t(pops >> 8)};
        SetBytes(Linear(kStubSeg, stubOff), stub, 5);
      }
      PutFar(&image[off], kStubSeg, Linear(kStubSeg, stubOff));
    } else {
      ADD_FAILURE() << "link kind " << kind << " in a 16-bit image";
    }
  }
  // The image goes to offset 0 of the code segment, and the exit stub is the target of the far
  // return pushed below.
  SetBytes(Linear(kCodeSeg, 0), image.data(), image.size());
  const uint8_t exitStub[2] = {0xCD, kExitInt};
  SetBytes(Linear(kStubSeg, kExitStub), exitStub, 2);
  // Code translated for an earlier image or stub is gone.
  uc_ctl_remove_cache(uc_, Linear(kCodeSeg, 0), Linear(kCodeSeg, 0) + 0x10000);
  uc_ctl_remove_cache(uc_, Linear(kStubSeg, 0), Linear(kStubSeg, 0) + 0x1000);
  if (shared) {
    // The table's far pointers: parameter p at index p + 1 with SoftReal, p without.
    for (int p = 0; p < 255; ++p) {
      uint8_t far[4];
      const bool block = blocks_.count(p) != 0;
      PutFar(far, block ? kHeapSeg : kVarSeg, block ? blocks_[p] : VarAddress(p));
      // Table slots are 4 bytes each, so with soft parameter 3 lands at offset 16, and without it
      // at offset 12.
      SetBytes(Linear(kTableSeg, uint16_t(4 * (soft ? p + 1 : p))), far, 4);
    }
  }
  // The far return to kStubSeg:kExitStub makes the image's final retf run the exit stub, after
  // which SP should equal kStackTop.
  SetReg(UC_X86_REG_SS, kStackSeg);
  SetReg(UC_X86_REG_SP, kStackTop - 4);
  const uint16_t ret[2] = {kExitStub, kStubSeg};
  SetBytes(Linear(kStackSeg, kStackTop - 4), ret, 4);
  SetReg(UC_X86_REG_CS, kCodeSeg);
  SetReg(UC_X86_REG_DS, kCallerDs);
  SetReg(UC_X86_REG_ES, 0);
  SetReg(UC_X86_REG_BP, kBpMark);
  // In shared mode DX:AX carries the table's far address, kTableSeg:0000; otherwise both registers
  // are 0.
  SetReg(UC_X86_REG_DX, shared ? kTableSeg : 0);
  SetReg(UC_X86_REG_AX, 0);
  // Runs with no reachable end address and no time limit, but at most 200000 instructions. A run
  // that hits the limit ends without stopped_, and the check below fails.
  const uc_err err = uc_emu_start(uc_, Linear(kCodeSeg, 0), 0xFFFFFFFF, 0, 200000);
  EXPECT_EQ(err, UC_ERR_OK) << uc_strerror(err);
  EXPECT_TRUE(error_.empty()) << error_;
  EXPECT_TRUE(stopped_) << "the image did not return (IP " << Reg(UC_X86_REG_IP) << ")";
  EXPECT_EQ(firstIp_, 0) << "the run started at the image's offset 0";
  // Stack, DS and BP are checked only after a normal exit, because an index fault stops in the
  // middle of the image.
  if (stopped_ && !outcome_.indexFault) {
    EXPECT_EQ(Reg(UC_X86_REG_SP), kStackTop) << "the stack is balanced";
    EXPECT_EQ(Reg(UC_X86_REG_DS), kCallerDs) << "DS restored";
    EXPECT_EQ(Reg(UC_X86_REG_BP), kBpMark) << "BP restored";
  }
  return outcome_;
}

}  // namespace calc::testing
