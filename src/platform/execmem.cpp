/*
 * Hands out runs of pages from one area that is reserved at first use with no access. Free runs
 * and handed-out runs live in two maps keyed by first page, guarded by one mutex. ExecAlloc takes
 * the first free run that fits and makes it read+write, and ExecSeal turns it read+execute.
 * ExecFree makes the run inaccessible, drops its backing and merges it with neighbouring free
 * runs.
 */
#include "platform/execmem.h"

#include <sys/mman.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <iterator>
#include <map>
#include <mutex>
#include <string>

#if defined(__x86_64__)
#include <cpuid.h>
#endif

#include "platform/blockmem.h"

namespace platform {

namespace {

struct Area {
  std::mutex lock;
  uint8_t* base = nullptr;
  size_t page = 4096;
  std::map<size_t, size_t> free;                   // first page -> pages, coalesced
  std::map<size_t, std::pair<size_t, bool>> used;  // first page -> pages, sealed
  size_t inUse = 0;
};

[[noreturn]] void Fail(const std::string& what) {
  throw ExecMemoryError("executable memory: " + what + ": " + std::strerror(errno));
}

Area& A() {
  static Area* area = [] {
    auto* a = new Area;  // lives for the whole process: images may be freed during exit
    a->page = static_cast<size_t>(sysconf(_SC_PAGESIZE));
    // PROT_NONE with MAP_NORESERVE takes address space only; pages become usable only through
    // Protect.
    void* p = mmap(nullptr, kExecAreaSize, PROT_NONE, MAP_PRIVATE | MAP_ANONYMOUS | MAP_NORESERVE, -1, 0);
    if (p == MAP_FAILED) Fail("cannot reserve the area");
    a->base = static_cast<uint8_t*>(p);
    // The whole area starts as one free run: 65536 pages when pages are 4096 bytes.
    a->free[0] = kExecAreaSize / a->page;
    return a;
  }();
  return *area;
}

void Protect(Area& a, size_t first, size_t pages, int prot) {
  if (mprotect(a.base + first * a.page, pages * a.page, prot) != 0) Fail("cannot change page protection");
}

}  // namespace

void* ExecAlloc(size_t size) {
  Area& a = A();
  // Rounds up: 5000 bytes over 4096-byte pages gives (5000 + 4095) / 4096 = 2 pages. Zero bytes
  // still takes one page.
  const size_t pages = size == 0 ? 1 : (size + a.page - 1) / a.page;
  std::lock_guard<std::mutex> g(a.lock);
  for (auto it = a.free.begin(); it != a.free.end(); ++it) {
    if (it->second < pages) continue;
    const size_t first = it->first, left = it->second - pages;
    // Protect runs before the maps change, so a throw leaves them as they were.
    Protect(a, first, pages, PROT_READ | PROT_WRITE);
    a.free.erase(it);
    if (left) a.free[first + pages] = left;
    a.used[first] = {pages, false};
    a.inUse += pages;
    return a.base + first * a.page;
  }
  errno = ENOMEM;
  Fail("the " + std::to_string(kExecAreaSize >> 20) + " MiB area cannot supply " + std::to_string(size) +
       " bytes");
}

void ExecSeal(void* block) {
  Area& a = A();
  std::lock_guard<std::mutex> g(a.lock);
  const size_t first = size_t(static_cast<uint8_t*>(block) - a.base) / a.page;
  auto it = a.used.find(first);
  if (!InExecMemory(block) || it == a.used.end() || it->second.second)
    throw ExecMemoryError("executable memory: sealing a block that is not an open one");
  Protect(a, first, it->second.first, PROT_READ | PROT_EXEC);
  it->second.second = true;
}

void ExecFree(void* block) noexcept {
  if (!block) return;
  Area& a = A();
  std::lock_guard<std::mutex> g(a.lock);
  const size_t first = size_t(static_cast<uint8_t*>(block) - a.base) / a.page;
  auto it = a.used.find(first);
  if (it == a.used.end()) return;
  const size_t pages = it->second.first;
  a.used.erase(it);
  a.inUse -= pages;
  // Inaccessible and unbacked until handed out again: a stale jump into a freed image faults.
  mprotect(a.base + first * a.page, pages * a.page, PROT_NONE);
  // Drops the pages' contents and backing while the range stays reserved.
  madvise(a.base + first * a.page, pages * a.page, MADV_DONTNEED);
  size_t start = first, count = pages;
  // Merges first with the run that starts right at the block's end, then with the one that ends
  // right at its start. Freeing pages 4..5 between free runs 0..3 and 6..9 leaves one run of 10
  // pages at 0.
  auto next = a.free.lower_bound(first);
  if (next != a.free.end() && next->first == first + pages) {
    count += next->second;
    next = a.free.erase(next);
  }
  if (next != a.free.begin()) {
    auto prev = std::prev(next);
    if (prev->first + prev->second == first) {
      start = prev->first;
      count += prev->second;
      a.free.erase(prev);
    }
  }
  a.free[start] = count;
}

bool InExecMemory(const void* p, size_t size) {
  const Area& a = A();
  const auto at = reinterpret_cast<uintptr_t>(p), base = reinterpret_cast<uintptr_t>(a.base);
  // Compared as a distance from base rather than as at + size, so no sum can wrap.
  return at >= base && size <= kExecAreaSize && at - base <= kExecAreaSize - size;
}

size_t ExecPagesInUse() {
  Area& a = A();
  std::lock_guard<std::mutex> g(a.lock);
  return a.inUse;
}

bool HostRunsNativeCode() {
#if defined(__x86_64__)
  static const bool runs = [] {
    unsigned eax = 0, ebx = 0, ecx = 0, edx = 0;
    if (!__get_cpuid(0x80000001u, &eax, &ebx, &ecx, &edx) || !(ecx & 1u)) return false;  // LAHF/SAHF
    const uint64_t end = uint64_t(BlockMemoryBase()) + BlockMemorySizeReserved();
    // All block memory must end at or below 2 GiB.
    return end <= 0x80000000u;
  }();
  return runs;
#else
  return false;
#endif
}

}  // namespace platform
