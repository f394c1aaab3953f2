// The extra-data readers of the control blocks under arbitrary input: the common menu's item list, the
// work-shifts table, the route table's cells and the conditions of OR and AND (their inversion flags,
// and their comments in design data), each in a small project of real blocks. Every input goes to every
// reader: the common menu, the work shifts, the route table with 0, 2, 3 and 30 routes, then OR and AND
// with 0, 1, 3, 31 and 255 conditions, with and without design data. What a reader took must save
// again with the length of what follows and read back the same; block memory must be as it was.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "fuzz/fuzz_common.h"

namespace control_fuzz {

struct RunResult {
  std::string fault;  // empty when every invariant held
  int taken = 0;      // reads that took the input without refusing it
};

RunResult RunControlInput(const uint8_t* data, size_t size);

// Starting inputs from real writers (a long menu after its items were cut, conditions in an older
// writer's length), and noise; the golden extra data of the tests are starting inputs too.
using StartInput = fuzz_common::NamedInput;
std::vector<StartInput> ControlStartInputs();

}  // namespace control_fuzz
