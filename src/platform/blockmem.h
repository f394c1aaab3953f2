// Block memory: one region below 4 GiB, reserved once, from which every block object, string body,
// vector storage, calculator code image and the emulated stack are allocated, so that 32-bit guest
// addresses of the emulated CPU are host addresses.
#pragma once

#include <cstddef>
#include <cstdint>
#include <stdexcept>

namespace platform {

constexpr size_t kBlockMemorySize = 512u * 1024 * 1024;

class BlockMemoryError : public std::runtime_error {
public:
  using std::runtime_error::runtime_error;
};

// Reserves the region on first use (or explicitly at start-up). Thread-safe.
void InitBlockMemory();
uintptr_t BlockMemoryBase();
size_t BlockMemorySizeReserved();

// Thread-safe allocation in the data part of the region; raises BlockMemoryError when it is exhausted.
// Memory comes back zero-filled. Alignment is 16 bytes.
void* BlockAlloc(size_t size);
void BlockFree(void* p) noexcept;
size_t BlockAllocatedBytes();  // in use now, for tests and benchmarks

// Page-aligned allocation for code (never shares a page with data).
void* CodeAlloc(size_t size);
void CodeFree(void* p) noexcept;
// The part of the region that CodeAlloc draws from (the emulated CPU maps only it executable).
uintptr_t CodeAreaBase();
size_t CodeAreaSize();

bool InBlockMemory(const void* p, size_t size = 1);
// The 32-bit guest address of a pointer into block memory (asserts that it lies there); 0 for null.
uint32_t ToGuest(const void* p);
void* FromGuest(uint32_t guest);

}  // namespace platform
