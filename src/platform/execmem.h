// Executable memory for machine code made at run time (the calculators' native images and their
// thunks): one area reserved once, handed out in whole pages. A block comes back writable and not
// executable; once written it is sealed read+execute and can no longer be written. No page is ever
// writable and executable at once. Every block lies in the one area, so code in one block reaches any
// other with a 32-bit displacement.
#pragma once

#include <cstddef>
#include <cstdint>
#include <stdexcept>

namespace platform {

class ExecMemoryError : public std::runtime_error {
public:
  using std::runtime_error::runtime_error;
};

constexpr size_t kExecAreaSize = 256u * 1024 * 1024;  // address space only; pages are backed when used

// Whole pages, read+write, not executable; raises ExecMemoryError when the area is exhausted.
void* ExecAlloc(size_t size);
// Makes the block read+execute (asserts it came from ExecAlloc and is not sealed yet).
void ExecSeal(void* block);
// Frees a block, sealed or not; its pages become inaccessible until they are handed out again.
void ExecFree(void* block) noexcept;
bool InExecMemory(const void* p, size_t size = 1);
// Pages of the area handed out now, for tests and benchmarks.
size_t ExecPagesInUse();

// Whether this machine runs the native back end's code: x86-64 with LAHF/SAHF in 64-bit mode, and
// block memory wholly below 2 GiB so that a 32-bit absolute address is a valid operand.
bool HostRunsNativeCode();

}  // namespace platform
