// The settings link's receiving side under arbitrary input: a controller built in code (a settings link
// over a null-port pair, a block of setpoints of every kind beside a status word and a string, a second
// block the block-valued setpoint may name) takes the bytes the "master" writes on the partner port.
//
// Input: byte 0 holds flags (bit 0: a chunk that starts a block gets the controller's own header, magic,
// version, stamp and CRC, in front, so the bytes behind it reach the fields). Then chunks, each a
// little-endian 16-bit word and that many bytes (cut at the input's end): the low 15 bits are the length,
// bit 15 serves the link that scan with its controller taken for the master. Each chunk is written on
// the partner port at once and followed by one scan of the link, a tick apart; a chunk of length 0
// is a quiet scan. Two quiet scans end the input, so the last block gathered is loaded.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "fuzz/fuzz_common.h"

namespace settingslink_fuzz {

struct RunResult {
  std::string fault;               // empty when every invariant held
  int loaded = 0;                  // blocks the link loaded
  int refused = 0;                 // quiet scans that ended a gathering without a load
  std::vector<uint8_t> settings;   // the controller's settings block at the end
  std::vector<std::string> shown;  // the error texts shown, in order
};

RunResult RunSettingsLinkInput(const uint8_t* data, size_t size);

using StartInput = fuzz_common::NamedInput;
std::vector<StartInput> SettingsLinkStartInputs();

}  // namespace settingslink_fuzz
