// The data-link packet parser under arbitrary input: a configurator with reader areas and a writer on
// an in-memory port is handed the packets an input describes, and must stay sane.
//
// Input: byte 0 holds flags (bit 0: give every packet a correct length word and CRC, so that the
// input reaches the parsers behind those checks; bit 1: a packet size of 200 instead of 1,467);
// then packets, each a little-endian 16-bit length and that many bytes (cut at the input's end). The
// configurator serves after every fourth packet, one tick apart, and once at the end.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "fuzz/fuzz_common.h"

namespace kolt_fuzz {

struct RunResult {
  std::string fault;        // empty when every invariant held
  uint8_t readerState = 0;  // of the reader area "FUZZ"
  int32_t readerInt = 0;    // its integer tag
};

RunResult RunDataLinkInput(const uint8_t* data, size_t size);

// The starting input corpus: inputs built from a real writer of the same tags (a configuration and data,
// sealed or left to the harness, one in several packets, an idle request), and one of noise.
using StartInput = fuzz_common::NamedInput;
std::vector<StartInput> DataLinkStartInputs();

}  // namespace kolt_fuzz
