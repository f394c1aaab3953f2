#include "calc/front/calc.h"

#include <cstring>
#include <vector>

#include "calc/codegen/link.h"
#include "kolt/block/fbtypes.h"
#include "kolt/files/qvfile.h"
#include "kolt/files/qvflutil.h"
#include "platform/blockmem.h"
#include "vante/exceptions.h"
#include "vante/log.h"
#include "vante/scope_exit.h"

namespace calc {

namespace {

class BlockMemoryAllocator : public CalcAllocator {
public:
  void* Alloc(size_t size, bool code) override {
    return code ? platform::CodeAlloc(size) : platform::BlockAlloc(size);
  }
  void Free(void* p, bool code) override {
    if (code)
      platform::CodeFree(p);
    else
      platform::BlockFree(p);
  }
};

CalcAllocator* g_allocator = nullptr;

CalcAllocator& Allocator() { return g_allocator ? *g_allocator : DefaultCalcAllocator(); }

// Format markers of a stored full record; a first byte below them is the Mode of the oldest format.
constexpr uint8_t kMarkerCurrent = 252;  // with the written-parameter set and the area
constexpr uint8_t kMarkerNoArea = 253;   // with the written-parameter set only

const kolt::TRefInfo kAnyFbInfo{1, "Любой ФБ", "", 0, 0, 3, nullptr};
const kolt::TRefInfo kRwFieldInfo{13, "RW-поле", "", 0, 0, 7, nullptr};
const kolt::TRefInfo kRoFieldInfo{13, "RO-поле", "", 0, 0, 3, nullptr};

}  // namespace

CalcAllocator& DefaultCalcAllocator() {
  static BlockMemoryAllocator a;
  return a;
}

void SetCalcAllocator(CalcAllocator* a) { g_allocator = a; }

TCalc::~TCalc() {
  try {
    Clear();
  } catch (const std::exception& e) {
    // A destructor must not throw: the block goes away, the fault goes to the log.
    vante::Log(std::string("TCalc: ") + e.what(), 4);
  }
}

void TCalc::FreeBlock(CodeBlock& b, bool code) {
  if (b.Ptr) {
    ZUL_ASSERT(b.Size >= 1);
    ZUL_ASSERT(b.Size <= kMaxCodeBlock);
    if (!(Flags & cfCodeNotOwned)) {
      if (code) NoteCodeChange(b.Ptr, b.Size);
      Allocator().Free(b.Ptr, code);
    }
  }
  b = CodeBlock{};
}

void TCalc::SetBlock(CodeBlock& b, const uint8_t* data, size_t size, bool code) {
  ZUL_ASSERT(b.Ptr == nullptr);
  ZUL_ASSERT(b.Size == 0);
  if (size == 0) return;
  ZUL_ASSERT(size <= kMaxCodeBlock);
  auto* p = static_cast<uint8_t*>(Allocator().Alloc(size, code));
  std::memcpy(p, data, size);
  if (code) NoteCodeChange(p, size);
  b.Ptr = p;
  b.Size = static_cast<uint16_t>(size);
}

void TCalc::Clear() {
  ClearCode();
  FreeParams();
  Flags = 0;
  Text.clear();
  RefArea = 0;
}

void TCalc::ClearCode() {
  ClearCompiled();
  ReleaseInUse();
}

void TCalc::ClearCompiled() {
  Mode = 0;
  CodeParams = 0;
  ProcNames.clear();
  ByteCode32.clear();
  // Strings made by a link attempt that never became the image in use. Code that belongs to another
  // record is never touched.
  if (!Code32.Empty() && Code32.Ptr != CodeInUse.Ptr && !(Flags & cfCodeNotOwned))
    UnlinkCalcCode(Code32, Links32, false);
  if (Code32.Ptr == CodeInUse.Ptr)
    Code32 = CodeBlock{};
  else
    FreeBlock(Code32, true);
  if (Links32.Ptr == LinksInUse.Ptr)
    Links32 = CodeBlock{};
  else
    FreeBlock(Links32, false);
  FreeBlock(Code16, false);
  FreeBlock(Links16, false);
}

void TCalc::ReleaseInUse() {
  PlanInUse.reset();
  if (CodeInUse.Empty()) return;
  ZUL_ASSERT(CodeInUse.Ptr != Code32.Ptr);
  ZUL_ASSERT(LinksInUse.Ptr == nullptr || Links32.Ptr != LinksInUse.Ptr);
  if (!(Flags & cfCodeNotOwned)) UnlinkCalcCode(CodeInUse, LinksInUse, false);
  FreeBlock(LinksInUse, false);
  FreeBlock(CodeInUse, true);
}

void TCalc::FreeParams() {
  if (Params && !paramsBorrowed_) Allocator().Free(Params, false);
  Params = nullptr;
  paramsBorrowed_ = false;
  ParamCount = 0;
  LinkTried = 0;
  WrittenParams.fill(0);
}

void TCalc::SetParamCount(int n) {
  ZUL_ASSERT(n >= 0 && n <= 254);
  FreeParams();
  Params = static_cast<uint32_t*>(Allocator().Alloc(size_t(n + 1) * 4, false));
  std::memset(Params, 0, size_t(n + 1) * 4);
  ParamCount = static_cast<uint8_t>(n);
}

void TCalc::BorrowParams(uint32_t* table, int count) {
  ZUL_ASSERT(table != nullptr && count >= 0 && count <= 254);
  const auto written = WrittenParams;  // the code's writes do not change with the table
  FreeParams();
  WrittenParams = written;
  Params = table;
  ParamCount = static_cast<uint8_t>(count);
  paramsBorrowed_ = true;
}

const kolt::TRefInfo* TCalc::ParamRefInfo(int n, const uint32_t* refs) const {
  if (n < 1 || n > ParamCount) return nullptr;
  if ((refs[n - 1] >> 24) == 0) return &kAnyFbInfo;
  return Written(n) ? &kRwFieldInfo : &kRoFieldInfo;
}

bool TCalc::FitsOnline(uint32_t limit) const {
  return (Flags & cfOnlineCompile) && Mode != 0 && StoredSize(0) <= limit;
}

uint32_t TCalc::StoredSize(uint32_t flags) const {
  if ((flags & sfSkipOnline) && (Flags & cfOnlineCompile)) return 0;
  uint32_t n;
  if (flags & sfFullRecord)
    n = 48 + uint32_t(Text.size()) + Code32.Size + Links32.Size + Code16.Size + Links16.Size;
  else
    n = 5 + uint32_t(Code16.Size) + Links16.Size;
  ZUL_ASSERT_MSG(n <= kMaxStoredSize, "Слишком большой текст или код калькулятора");
  return n;
}

namespace {

void WriteBlock(kolt::TQVStream& s, const CodeBlock& b) {
  ZUL_ASSERT(b.Size <= kMaxCodeBlock);
  s.WriteWord(b.Ptr ? b.Size : 0);
  if (b.Ptr && b.Size) s.Write(b.Ptr, b.Size);
}

}  // namespace

void TCalc::Store(kolt::TQVStream& s, uint32_t flags) {
  if ((flags & sfSkipOnline) && (Flags & cfOnlineCompile)) return;
  bool full = flags & sfFullRecord;
  if (full) s.WriteByte(kMarkerCurrent);
  s.WriteByte(Mode);
  if (full) {
    kolt::WriteStringCp1251(s, Text.Bytes());
    s.Write(WrittenParams.data(), 32);
    s.WriteByte(RefArea);
  }
  s.WriteByte(Flags);
  if (full) {
    s.WriteWord(0);
    if (!Code32.Empty() && Code32.Size) {
      // Files always carry unlinked code; the live strings stay with the running image.
      std::vector<uint8_t> copy(Code32.Ptr, Code32.Ptr + Code32.Size);
      CodeBlock tmp{Code32.Size, copy.data()};
      if (!Links32.Empty()) UnlinkCalcCode(tmp, Links32, true);
      WriteBlock(s, tmp);
    } else {
      s.WriteWord(0);
    }
    WriteBlock(s, Links32);
  }
  WriteBlock(s, Code16);
  WriteBlock(s, Links16);
}

void TCalc::ReadBlock(kolt::TQVStream& s, CodeBlock& b, bool code) {
  ZUL_ASSERT(b.Ptr == nullptr);
  uint16_t n = s.ReadWordValue();
  if (n == 0) return;
  ZUL_ASSERT(n <= kMaxCodeBlock);
  auto* p = static_cast<uint8_t*>(Allocator().Alloc(n, code));
  vante::ScopeExit freeUnread([p, code] { Allocator().Free(p, code); });
  s.Read(p, n);
  freeUnread.Release();
  if (code) NoteCodeChange(p, n);
  b.Ptr = p;
  b.Size = n;
}

void TCalc::Load(kolt::TQVStream& s, uint32_t flags) {
  ZUL_ASSERT(Params != nullptr);
  ClearCompiled();
  bool full = flags & sfFullRecord;
  // What was read belongs to this record whatever its flags say: a failed load frees it.
  vante::ScopeExit dropPartial([this] {
    Mode = 0;
    auto drop = [](CodeBlock& b, bool code) {
      if (b.Ptr) Allocator().Free(b.Ptr, code);
      b = CodeBlock{};
    };
    drop(Code32, true);
    drop(Links32, false);
    drop(Code16, false);
    drop(Links16, false);
  });
  const uint8_t b = s.ReadByteValue();
  const bool marked = b >= kMarkerCurrent;
  const uint8_t mode = marked ? s.ReadByteValue() : b;
  if (full) {
    Text = CalcText::FromBytes(kolt::ReadStringCp1251(s));
    if (b == kMarkerCurrent || b == kMarkerNoArea) s.Read(WrittenParams.data(), 32);
    if (b == kMarkerCurrent) RefArea = s.ReadByteValue();
  }
  // "Code not owned" describes a record in memory, never one just read: what Load reads is its own.
  if (marked || !full) Flags = s.ReadByteValue() & uint8_t(~cfCodeNotOwned);
  if (full) {
    s.Skip(s.ReadWordValue());
    ReadBlock(s, Code32, true);
    ReadBlock(s, Links32, false);
  }
  ReadBlock(s, Code16, false);
  ReadBlock(s, Links16, false);
  Mode = full ? mode : 0;
  CodeParams = ParamCount;
  // Stored code is linked later; a damaged list must fail here, before anything relies on it.
  if (!Code32.Empty() || !Links32.Empty()) ClearStringSlots(Code32, Links32);
  dropPartial.Release();
}

void TCalc::TakeCode(TCalc& source) {
  ClearCompiled();
  Mode = source.Mode;
  Text = source.Text;
  Flags = source.Flags;
  RefArea = source.RefArea;
  ProcNames = source.ProcNames;
  WrittenParams = source.WrittenParams;
  CodeParams = source.CodeParams;
  // The copy may have linked the new code itself: its string constants go with it, or the running
  // block's relink would overwrite the slots and leak them.
  if (!source.Code32.Empty() && source.Code32.Ptr == source.CodeInUse.Ptr) {
    UnlinkCalcCode(source.Code32, source.Links32, false);
    source.CodeInUse = CodeBlock{};
    source.LinksInUse = CodeBlock{};
    source.ModeInUse = 0;
    source.PlanInUse.reset();
  } else if (!source.CodeInUse.Empty()) {
    source.ReleaseInUse();
    source.ModeInUse = 0;
  }
  auto move = [](CodeBlock& to, CodeBlock& from) {
    ZUL_ASSERT(to.Ptr == nullptr);
    ZUL_ASSERT(to.Size == 0);
    to = from;
    from = CodeBlock{};
  };
  move(Code32, source.Code32);
  move(Links32, source.Links32);
  move(Code16, source.Code16);
  move(Links16, source.Links16);
  ByteCode32 = std::move(source.ByteCode32);
  source.ByteCode32.clear();
}

}  // namespace calc
