// The library declaration's extra-data reader: byte 0 holds the stream flags (bit 0 a whole record of a
// project file), the rest is the extra data as a project file stores it (the size word, the parameter
// flags, the calculator record). Every block the declaration's calculator allocates must come back when
// the declaration is destroyed.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "fuzz/fuzz_common.h"

namespace declextra_fuzz {

// "" when every check held, else what broke.
std::string RunDeclExtraInput(const uint8_t* data, size_t size);
// The starting input: the declaration's golden extra data, behind the flags byte of a project file.
fuzz_common::NamedInput GoldenInput(const std::vector<uint8_t>& extra);

}  // namespace declextra_fuzz
