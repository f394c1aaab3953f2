// The calculator record that every calculator-carrying block embeds: source text, result mode, flags,
// compiled code for both targets with link lists, the linked image in use and the parameter table.
// It sits inside its block, in block memory; its i386 images come from the page-aligned code area and
// its parameter table holds 32-bit guest addresses (the code reads it as [edi+4N]).
#pragma once

#include <array>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "calc/front/program_text.h"

namespace kolt {
class TFB;
class TQVStream;
struct TRefInfo;
}  // namespace kolt

namespace calc {

struct RunPlan;

// A code block: a 16-bit size (0 = none, at most 8191) and the bytes.
struct CodeBlock {
  uint16_t Size = 0;
  uint8_t* Ptr = nullptr;
  bool Empty() const { return Ptr == nullptr; }
};

constexpr uint16_t kMaxCodeBlock = 8191;
constexpr size_t kMaxCalcText = 16384;
constexpr uint32_t kMaxStoredSize = 0xFB00;

// Flags bits.
constexpr uint8_t cfOnlineCompile = 0x01;
constexpr uint8_t cfSharedCode = 0x02;
constexpr uint8_t cfCodeNotOwned = 0x04;
constexpr uint8_t cfNoServeExec = 0x08;

// Stream flag bits that matter here.
constexpr uint32_t sfFullRecord = 0x0001;
constexpr uint32_t sfSkipOnline = 0x4000;

// Where code blocks and parameter tables come from. Block memory by default; tests count through it.
class CalcAllocator {
public:
  virtual ~CalcAllocator() = default;
  // `code`: an i386 image (page-aligned code area); otherwise data in block memory.
  virtual void* Alloc(size_t size, bool code) = 0;
  virtual void Free(void* p, bool code) = 0;
};
CalcAllocator& DefaultCalcAllocator();
// nullptr restores the default.
void SetCalcAllocator(CalcAllocator* a);

class TCalc {
public:
  TCalc() = default;  // every field zero
  virtual ~TCalc();   // Clear
  TCalc(const TCalc&) = delete;
  TCalc& operator=(const TCalc&) = delete;

  uint8_t Mode = 0;  // 1 Float, 2 Boolean, 3 statements, 5 integer, 8 String, 9 logic formula
  uint8_t Flags = 0;
  CalcText Text;
  std::string ProcNames;  // procedures the 16-bit code calls, one per line; never stored
  std::array<uint8_t, 32> WrittenParams{};
  uint8_t RefArea = 0;
  CodeBlock Code32, Links32, LinksInUse, Code16, Links16, CodeInUse;
  uint8_t ModeInUse = 0;
  uint32_t* Params = nullptr;  // ParamCount + 1 guest addresses
  uint8_t ParamCount = 0;
  uint8_t LinkTried = 0;
  // Never stored. The byte code Code32 was generated from in this process (the native back end's
  // input); empty for code read from a file until its text compiles again when it links.
  std::vector<uint8_t> ByteCode32;
  // Never stored. How CodeInUse runs: natively or in the emulated CPU (native_exec.h).
  std::shared_ptr<const RunPlan> PlanInUse;
  // The parameter count Code32 was compiled or loaded with, and that of the image in use: shared code
  // indexes a table by these numbers unchecked. Kept in memory only.
  uint8_t CodeParams = 0;
  uint8_t ParamsInUse = 0;

  bool Written(int n) const { return (WrittenParams[n >> 3] >> (n & 7)) & 1; }
  void SetWritten(int n) { WrittenParams[n >> 3] |= uint8_t(1u << (n & 7)); }

  void Clear();
  void ClearCode();
  void ClearCompiled();
  void ReleaseInUse();
  void FreeParams();
  void SetParamCount(int n);
  // Points the record at a parameter table its block owns (count + 1 guest addresses), as an SFC step
  // shares one table among its calculators: read, never freed here, as code not owned is never freed.
  // A table of the record's own is freed first; FreeParams and Clear only forget a borrowed one.
  void BorrowParams(uint32_t* table, int count);
  bool ParamsBorrowed() const { return paramsBorrowed_; }
  // The reference descriptor the owning block shows for parameter n, given its packed references.
  const kolt::TRefInfo* ParamRefInfo(int n, const uint32_t* refs) const;
  bool FitsOnline(uint32_t limit) const;

  void Load(kolt::TQVStream& s, uint32_t flags);
  virtual void Store(kolt::TQVStream& s, uint32_t flags);
  uint32_t StoredSize(uint32_t flags) const;

  // Links the compiled code for execution; a failure is shown and switches the calculator off (while a
  // project runs the previous image goes on running). Also decides how the image runs: `owner`, the
  // block carrying the record, lets its text be compiled again when the record has no byte code.
  void Link(kolt::TFB* owner = nullptr);
  // Runs the image in use once with the record's own parameter table, or with `table` of `count`
  // parameters (shared code; a table shorter than the image's parameter count is refused). A failure
  // switches the calculator off (Mode and ModeInUse 0) and raises: a fault of the code as
  // kolt::EGuestFault with the guest address.
  void Execute();
  void ExecuteWith(const uint32_t* table, int count);
  // The image in use runs as native code.
  bool RunsNatively() const;

  // Server: takes over the freshly compiled calculator of an edited copy.
  void TakeCode(TCalc& source);

  // Sets a block from bytes (the compiler's output); the block must be empty.
  void SetBlock(CodeBlock& b, const uint8_t* data, size_t size, bool code);
  // Frees a block, or only forgets it when the code is not owned.
  void FreeBlock(CodeBlock& b, bool code);

private:
  void ReadBlock(kolt::TQVStream& s, CodeBlock& b, bool code);
  bool paramsBorrowed_ = false;
};

}  // namespace calc
