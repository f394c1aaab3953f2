// The DataLink configurator's receiving side and the ".dlk" reader under arbitrary input, on a
// controller built in code: a configurator on a null-port pair with a writer, a reader and a reader by
// reference of one area (whose fields are the writer's), in the designer, so that area records are
// kept.
//
// dataconf input: the bytes, taken as one packet, arrive after a valid configuration of the readers'
// area (so that data reaches the readers), then a valid data packet follows. dlk input: the bytes are a
// ".dlk" file loaded into the configurator, which holds two areas before.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "fuzz/fuzz_common.h"

namespace dataconf_fuzz {

struct RunResult {
  std::string fault;  // empty when every invariant held
  uint8_t state = 0;  // the plain reader's state after the input
  size_t areas = 0;   // area records after the input
};

RunResult RunDataConfInput(const uint8_t* data, size_t size);
RunResult RunDlkInput(const uint8_t* data, size_t size);

using StartInput = fuzz_common::NamedInput;
std::vector<StartInput> DataConfStartInputs();
std::vector<StartInput> DlkStartInputs();

}  // namespace dataconf_fuzz
