// The parsers of the line ports under arbitrary input: the IPX frame parser (all four framings), the
// virtual COM port's reply-line reader, the IPX address text and the serial mode text.
//
// Input: byte 0 chooses the parser (modulo 4: IPX frame, reply lines, IPX address, serial mode); the
// rest is the frame, the reply bytes (fed in parts whose sizes follow from byte 1), or the text.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "fuzz/fuzz_common.h"

namespace lines_fuzz {

struct RunResult {
  std::string fault;  // empty when every invariant held
  int accepted = 0;   // frames, lines or texts taken
};

RunResult RunLinesInput(const uint8_t* data, size_t size);

using StartInput = fuzz_common::NamedInput;
// A frame of each framing, replies with each line end, address and mode texts.
std::vector<StartInput> LinesStartInputs();

}  // namespace lines_fuzz
