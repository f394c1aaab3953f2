// The one report of an exception raised inside a block's operation: one line naming the operation,
// the message, the code address and the block, logged as an error, the run stopped through
// OnStopServe, and shown unless it was a silent abort. The caller goes on with the next block.
#pragma once

#include <cstdint>
#include <string>

#include "vante/exceptions.h"

namespace kolt {

class TFB;

// A fault with a code address (the emulated CPU's EIP of calculator code).
class EGuestFault : public vante::EZul {
public:
  EGuestFault(const std::string& msg, uint32_t eip) : vante::EZul(msg), eip_(eip) {}
  uint32_t Address() const { return eip_; }

private:
  uint32_t eip_;
};

extern const char* const kLogLevelNames[6];

// Call from inside a catch block. Never raises. With reportNameFault false a fault while naming the
// block is not reported again (the name lookup itself reports through here).
void ReportFbException(const std::string& context, TFB* fb, bool reportNameFault = true);
// The text the report builds for an exception (for callers that collect texts).
std::string FbExceptionText(const std::string& context, TFB* fb, const std::exception& e,
                            bool reportNameFault = true);

}  // namespace kolt
