// The OPC layer under arbitrary input. The same bytes serve twice: as the text of a simulated server's
// address space (read, then browsed and its items' properties asked when it parses), and as callback
// records a server sends to a group of a fixture project (a parameters block, a read block and a write
// block connected to a fixture server, and a bystander read block outside the group).
//
// Records: a head of five bytes (kind: data change, read complete or write complete; the master error's
// low bit; the count the record claims; the entries it carries, at most 32; a group handle byte, 0 for
// the group's own), then per entry a client handle byte (255: a handle far out of range), a variant type,
// a quality, an error byte, eight value bytes and, for a text, a 16-bit length and that many bytes. One
// scan follows each record. After the input the bystander's and the parameters block's fields are as
// they were, and block memory is as it was.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "fuzz/fuzz_common.h"

namespace opc_fuzz {

struct RunResult {
  std::string fault;    // empty when every invariant held
  bool parsed = false;  // the bytes were an address space
  int records = 0;      // callback records delivered
};

RunResult RunOpcInput(const uint8_t* data, size_t size);

using StartInput = fuzz_common::NamedInput;
std::vector<StartInput> OpcStartInputs();

}  // namespace opc_fuzz
