// The lower-to-middle link's receiving side under arbitrary input: a lower-level controller built in
// code (a link block over a null-port pair, a discrete, an analogue and a real input board, a block
// with status and alarm fields) takes the bytes the "lower level" writes on the partner port.
//
// Input: byte 0 holds flags (bit 0: a keep-alive record with the right CRC goes first, so the link is
// connected); then chunks, each a little-endian 16-bit length and that many bytes (cut at the input's
// end). Each chunk is written on the partner port at once and followed by one scan, a tick apart.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "fuzz/fuzz_common.h"

namespace wlink_fuzz {

struct RunResult {
  std::string fault;       // empty when every invariant held
  int connectedScans = 0;  // scans that ended with the link connected (state 2)
  int disconnects = 0;     // scans that ended with the link dropped
};

RunResult RunWLinkInput(const uint8_t* data, size_t size);

using StartInput = fuzz_common::NamedInput;
std::vector<StartInput> WLinkStartInputs();

}  // namespace wlink_fuzz
