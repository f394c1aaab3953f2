// Texts of the data-link states of an area and of the match of one tag.
#pragma once

#include <cstdint>

namespace kolt {

enum LinkState : uint8_t {
  lsNoLink = 0,        // reader: nothing heard; writer: configuration to be sent
  lsConfiguring = 1,   // more configuration packets due / being sent
  lsRequested = 2,     // reader: the writer's layout changed, configuration requested
  lsTagsMissing = 3,   // reader: configured, some own tags missing in the writer
  lsTypeMismatch = 4,  // reader: configured, some types differ
  lsOK = 5,            // reader: all tags matched; writer: data is being sent
  lsUnknown = 6,
  lsNotUsed = 7,
};
extern const char* const kLinkStateNames[8];

// The match of one reader tag, from its offset: 0 unknown, 1 wrong name, 2 wrong type, 3 OK.
extern const char* const kTagMatchNames[4];
int TagMatch(uint16_t offset);

}  // namespace kolt
