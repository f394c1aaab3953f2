/*
 * Builds a trap stub for each executor in the routine table, packs the stubs into executable pages
 * and registers each stub's trap with the emulated CPU. It also installs the calling-convention
 * check that registration runs. AttachRoutineStubs walks the table. An entry with a parameter list
 * is checked, its argument classes and layout are placed, and it gets a handler that serves the
 * trapped call. Any other entry gets a bare stub whose handler passes the CPU straight to the
 * executor. PlaceStub shares its page state with AttachRoutineStubs and relies on that caller
 * holding the lock.
 */
#include "calc/exec/routine_stubs.h"

#include <cstring>
#include <mutex>

#include "calc/codegen/link.h"
#include "calc/exec/native_exec.h"
#include "kolt/block/fbtypes.h"
#include "kolt/procs/qvstproc.h"
#include "kolt/procs/qvstreg.h"
#include "platform/blockmem.h"
#include "platform/cpu.h"
#include "vante/exceptions.h"

namespace calc {

namespace {

constexpr size_t kStubPage = 4096;

std::string ProcName(const kolt::TSTProcDesc& d) {
  // An assertion message names the routine by its first parameter's name, or by its number when
  // that entry is missing.
  return d.Params.empty() || !d.Params[0] ? std::to_string(d.ProcNumber) : d.Params[0]->Name;
}

struct Stubs {
  std::mutex lock;
  std::vector<uint8_t*> pages;
  // Starting at a full page makes the first PlaceStub allocate a page.
  size_t used = kStubPage;  // in the last page
};

Stubs& S() {
  // The object is never deleted, so the stub page list stays valid during static destruction.
  static Stubs* s = new Stubs;
  return *s;
}

// Runs only under S().lock, which AttachRoutineStubs holds.
uint32_t PlaceStub(const std::vector<uint8_t>& bytes) {
  Stubs& s = S();
  if (s.used + bytes.size() > kStubPage) {
    auto* page = static_cast<uint8_t*>(platform::CodeAlloc(kStubPage));
    // Unused bytes are filled with int3 (0xCC), so a jump into free space traps.
    std::memset(page, 0xCC, kStubPage);
    s.pages.push_back(page);
    s.used = 0;
  }
  uint8_t* page = s.pages.back();
  // The page is read+execute for the guest only; the host writes it freely.
  std::memcpy(page + s.used, bytes.data(), bytes.size());
  platform::ProtectCodePages(page, kStubPage);
  platform::BumpCodeEpoch(page + s.used, bytes.size());
  const uint32_t at = platform::ToGuest(page + s.used);
  // The next stub starts on a 16-byte boundary: a 13-byte stub advances used by 16.
  s.used += (bytes.size() + 15) & ~size_t(15);
  return at;
}

}  // namespace

void CheckCallingConvention(const kolt::TSTProcDesc& desc) {
  if (desc.Params.empty()) return;
  const std::vector<ArgClass> args = ArgClassesOf(desc);
  CallLayout layout;
  std::string problem = PlaceCall(args, layout);
  int fpu = 0;
  // Counts the Floats passed in ST(0), since the stub's scratch below ESP holds at most
  // kMaxFpuArgs of them.
  for (ArgClass a : args) fpu += a == ArgClass::FloatFpu;
  if (problem.empty() && fpu > kMaxFpuArgs)
    problem = "Слишком много вещественных параметров в стеке сопроцессора у процедуры %s";
  if (problem.empty()) return;
  const size_t at = problem.find("%s");
  // Puts the routine's name or number in place of %s in either message.
  if (at != std::string::npos) problem.replace(at, 2, ProcName(desc));
  vante::AssertFailed(problem.c_str(), __FILE__, __LINE__);
}

void InstallCallingConvention() { kolt::STHooks().ConventionCheck = CheckCallingConvention; }

// --- stubs ---------------------------------------------------------------------------------------------

void AttachRoutineStubs() {
  Stubs& s = S();
  std::lock_guard<std::mutex> g(s.lock);
  for (int n = 0; n < kolt::kSTProcCount; ++n) {
    const kolt::TSTProcEntry* e = kolt::STProcEntry(n);
    // An entry that already has a stub is skipped, so a second call attaches only entries
    // registered since.
    if (!e || e->IsValue || e->Stub != 0) continue;
    const kolt::TSTProcExec exec = e->Exec;
    const kolt::TSTProcDesc* desc = kolt::FindSTProcByIndex(n);
    size_t trapAt = 0;
    platform::TrapHandler handler;
    std::vector<uint8_t> bytes;
    if (desc && !desc->Params.empty()) {
      CheckCallingConvention(*desc);
      std::vector<ArgClass> classes = ArgClassesOf(*desc);
      CallLayout layout;
      PlaceCall(classes, layout);
      bytes = StubBytes(classes, desc->Params[0]->Kind, trapAt);
      // The lambda captures its own copies of classes and layout, so the handler does not depend
      // on these locals.
      handler = [exec, desc, classes, layout](platform::Cpu& cpu) {
        ServeTrappedCall(cpu, exec, *desc, classes, layout);
      };
    } else {
      bytes = StubBytes({}, 0, trapAt);
      handler = [exec](platform::Cpu& cpu) { exec(cpu); };
    }
    const uint32_t at = PlaceStub(bytes);
    // The trap address is the stub's start plus the offset of its int 0x80.
    platform::RegisterTrap(at + uint32_t(trapAt), std::move(handler));
    kolt::SetSTProcStub(n, at);
  }
  SetRoutineLookup(kolt::STProcLinkValue);
  AttachNativeThunks();
}

}  // namespace calc
