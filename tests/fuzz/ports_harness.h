// The parsers of the port blocks under arbitrary input: the transport channel's receive pass (with
// and without UseLen), the ModBus RTU port's frame check, the ModBus master's reply handling and the
// imitation port's message parser, each in a small project of real blocks.
//
// Input: byte 0 chooses the parser (modulo 5: channel, channel with UseLen, RTU port, master,
// imitation port); byte 1 holds flags (bit 0: give every channel packet a correct length and CRC so
// that the input reaches the checks behind them; bits 1-2: the imitation port's mode); then chunks,
// each a little-endian 16-bit length and that many bytes (cut at the input's end). Each chunk arrives
// as one piece on the line (as the text of Recv for the imitation port), one tick apart, with the
// consumer reading and writing between them.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "fuzz/fuzz_common.h"

namespace ports_fuzz {

struct RunResult {
  std::string fault;       // empty when every invariant held
  uint32_t delivered = 0;  // bytes the consumer read
  int message = 0;         // the master's last Message
};

RunResult RunPortsInput(const uint8_t* data, size_t size);

// The starting input corpus: inputs built from real senders (a channel's packets, a ModBus reply, imitation
// messages), and one of noise.
using StartInput = fuzz_common::NamedInput;
std::vector<StartInput> PortsStartInputs();

}  // namespace ports_fuzz
