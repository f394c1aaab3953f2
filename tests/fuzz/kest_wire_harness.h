// The server's wire parsers under arbitrary input: the frame reader of the TCP exchange, the
// datagram decoder of the command channel and the value buffer's unpacking, each checked against
// what it answered.
//
// Input: byte 0 chooses the parser (0 frames, 1 datagram, 2 value image, modulo 3); for frames,
// byte 1 sets the size of the pieces the stream arrives in (1-64 bytes); the rest is the wire data.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace kest_fuzz {

struct RunResult {
  std::string fault;  // empty when every invariant held
  int accepted = 0;   // frames, datagrams or records taken
};

RunResult RunWireInput(const uint8_t* data, size_t size);

// The starting input corpus: frames, datagrams and value images the server really sends, and some noise.
struct StartInput {
  std::string name;
  std::vector<uint8_t> bytes;
  int accepted;  // what RunWireInput must answer for it
};
std::vector<StartInput> WireStartInputs();

}  // namespace kest_fuzz
