// Value images from the network applied to a fixture project's data cache: as a SLAVE's frame from
// its MASTER and as a peer's write (command 7) to a MASTER. Whatever the bytes, nothing escapes, the
// tag list stays as it was built, and the writes never reach what a peer may not write.
//
// Input: byte 0 chooses the side (even: the SLAVE's frame, odd: the MASTER's command 7); the rest is
// the value image.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "fuzz/fuzz_common.h"

namespace kest_fuzz {

// Empty when every invariant held, else what broke.
std::string RunCacheInput(const uint8_t* data, size_t size);

// Images a peer really sends for the fixture (a setpoint, a string, a reference, a SYSTEM value).
using CacheStartInput = fuzz_common::NamedInput;
std::vector<CacheStartInput> CacheStartInputs();

}  // namespace kest_fuzz
