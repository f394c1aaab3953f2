// The module dispatcher's reply path under arbitrary input: a controller built in code (the dispatcher
// on one of two cross ports, the harness writing the "modules'" bytes on the other) with a point of
// every reply kind: analogue input read in hex and in engineering units, discrete input by word (with
// its module's outputs read back) and by one flag, discrete and analogue outputs, a module that is
// reset, and debug commands in between.
//
// Input: byte 0 holds flags (bit 0: UseCheckSum, bit 1: Main8000, bit 2: a debug command goes out
// first). Then chunks, each a length byte and that many bytes (cut at the input's end), written on the
// partner port, each followed by one scan a tick apart; a chunk of length 0 is a quiet scan, and a
// length of 255 lets 20 ticks pass without a scan (replies time out). After each scan every point's
// state is checked: its channels changed only with a reply it accepted, its state is one of four.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "fuzz/fuzz_common.h"

namespace dcon_fuzz {

struct RunResult {
  std::string fault;                  // empty when every invariant held
  int accepted = 0;                   // replies that changed an input point's data
  std::vector<std::string> commands;  // every command the dispatcher wrote, CR included
};

RunResult RunDconInput(const uint8_t* data, size_t size);

using StartInput = fuzz_common::NamedInput;
std::vector<StartInput> DconStartInputs();

}  // namespace dcon_fuzz
