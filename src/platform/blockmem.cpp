/*
 * Maps one 512 MiB anonymous region with MAP_32BIT on first use. Its lower part is for data and
 * its top 32 MiB is for code, each run by a Boost.Interprocess external-buffer heap under its own
 * mutex. Data blocks are 16-aligned, zeroed and added to inUse at their managed size. Code blocks
 * are whole pages. A guest address is the low 32 bits of a host pointer into the region.
 */
#include "platform/blockmem.h"

#include <sys/mman.h>
#include <unistd.h>

#include <atomic>
#include <boost/interprocess/managed_external_buffer.hpp>
#include <cerrno>
#include <cstring>
#include <mutex>
#include <string>

namespace platform {

namespace {

namespace bip = boost::interprocess;

// The first part of the region holds data, the last part code pages.
constexpr size_t kCodeAreaSize = 32u * 1024 * 1024;
// 512 − 32 = 480 MiB for data.
constexpr size_t kDataAreaSize = kBlockMemorySize - kCodeAreaSize;

struct Region {
  uintptr_t base = 0;
  std::mutex dataLock, codeLock;
  bip::managed_external_buffer* data = nullptr;
  bip::managed_external_buffer* code = nullptr;
  std::atomic<size_t> inUse{0};
};

Region& R() {
  static Region* region = [] {
    auto* r = new Region;  // lives for the whole process: blocks may be freed during exit
    void* p = mmap(nullptr, kBlockMemorySize, PROT_READ | PROT_WRITE,
                   MAP_PRIVATE | MAP_ANONYMOUS | MAP_NORESERVE | MAP_32BIT, -1, 0);
    if (p == MAP_FAILED)
      throw BlockMemoryError("block memory: cannot reserve " + std::to_string(kBlockMemorySize >> 20) +
                             " MiB below 4 GiB: " + std::strerror(errno));
    r->base = reinterpret_cast<uintptr_t>(p);
    r->data = new bip::managed_external_buffer(bip::create_only, p, kDataAreaSize);
    r->code = new bip::managed_external_buffer(bip::create_only, static_cast<char*>(p) + kDataAreaSize,
                                               kCodeAreaSize);
    return r;
  }();
  return *region;
}

[[noreturn]] void Exhausted(const char* area, size_t size) {
  throw BlockMemoryError(std::string("block memory exhausted: ") + area + " area of the " +
                         std::to_string(kBlockMemorySize >> 20) + " MiB region cannot supply " +
                         std::to_string(size) + " bytes");
}

}  // namespace

void InitBlockMemory() { (void)R(); }
uintptr_t BlockMemoryBase() { return R().base; }
size_t BlockMemorySizeReserved() { return kBlockMemorySize; }

void* BlockAlloc(size_t size) {
  Region& r = R();
  // A zero-byte request becomes one byte, so every call returns a distinct non-null block.
  if (size == 0) size = 1;
  void* p;
  size_t got = 0;
  {
    std::lock_guard<std::mutex> g(r.dataLock);
    p = r.data->allocate_aligned(size, 16, std::nothrow);
    // The segment manager's size can exceed the request; BlockFree subtracts the same figure, so
    // inUse balances.
    if (p) got = r.data->get_segment_manager()->size(p);
  }
  // Thrown after the lock is released.
  if (!p) Exhausted("data", size);
  std::memset(p, 0, size);
  r.inUse += got;
  return p;
}

void BlockFree(void* p) noexcept {
  if (!p) return;
  Region& r = R();
  std::lock_guard<std::mutex> g(r.dataLock);
  r.inUse -= r.data->get_segment_manager()->size(p);
  r.data->deallocate(p);
}

size_t BlockAllocatedBytes() { return R().inUse.load(); }

void* CodeAlloc(size_t size) {
  Region& r = R();
  const size_t page = static_cast<size_t>(sysconf(_SC_PAGESIZE));
  // With 4096-byte pages, a 5000-byte request becomes 8192; a zero request stays 0 here and asks
  // for one page below.
  const size_t rounded = (size + page - 1) / page * page;
  void* p;
  {
    std::lock_guard<std::mutex> g(r.codeLock);
    p = r.code->allocate_aligned(rounded == 0 ? page : rounded, page, std::nothrow);
  }
  if (!p) Exhausted("code", size);
  std::memset(p, 0, rounded);
  return p;
}

void CodeFree(void* p) noexcept {
  if (!p) return;
  Region& r = R();
  std::lock_guard<std::mutex> g(r.codeLock);
  r.code->deallocate(p);
}

uintptr_t CodeAreaBase() { return R().base + kDataAreaSize; }
size_t CodeAreaSize() { return kCodeAreaSize; }

bool InBlockMemory(const void* p, size_t size) {
  const auto a = reinterpret_cast<uintptr_t>(p);
  const Region& r = R();
  // Compares the offset with the room left rather than adding size to the address, so a large size
  // cannot wrap past zero.
  return a >= r.base && size <= kBlockMemorySize && a - r.base <= kBlockMemorySize - size;
}

uint32_t ToGuest(const void* p) {
  if (!p) return 0;
  if (!InBlockMemory(p)) throw BlockMemoryError("address outside block memory");
  return static_cast<uint32_t>(reinterpret_cast<uintptr_t>(p));
}

void* FromGuest(uint32_t guest) {
  // Guest 0 stands for null, matching ToGuest.
  return guest ? reinterpret_cast<void*>(static_cast<uintptr_t>(guest)) : nullptr;
}

}  // namespace platform
