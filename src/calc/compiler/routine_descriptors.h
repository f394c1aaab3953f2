// The compiler's view of the kernel's routine registry: descriptors converted from the registry's
// (kolt::TSTProcDesc, whose parameters are TRefInfo records) into the front end's STProcDesc, looked up
// by name for calls in a text and by number for the code generators, and the kernel's check of a
// by-reference argument.
#pragma once

#include <cstdint>
#include <map>
#include <string>
#include <string_view>

#include "calc/front/qvcomp.h"

namespace kolt {
class TFB;
struct TSTProcDesc;
}  // namespace kolt

namespace calc {

// One registry descriptor as the compiler sees it: number, module text, and per parameter its
// reference kind, passing mode (the registry keeps it as the requirement kind), name and source.
STProcDesc ToCompilerDesc(const kolt::TSTProcDesc& desc);

// Converted descriptors, each made once when first met and kept until Clear: the project compiler keeps
// them for one block's compile (a lookup hook may answer descriptors that live no longer than that).
class RoutineDescriptors {
public:
  // The descriptor a name written in `fb` finds (the registry's lookup, with its fallback hook).
  const STProcDesc* ByName(std::string_view cp1251Name, kolt::TFB* fb);
  // The descriptor of a routine number; nil for a number without one.
  const STProcDesc* ByNumber(int number);
  void Clear() { converted_.clear(); }

private:
  const STProcDesc* Of(const kolt::TSTProcDesc* desc);
  std::map<const kolt::TSTProcDesc*, STProcDesc> converted_;
};

// The kernel's check of a by-reference argument (a packed reference) against a parameter descriptor;
// "" when it fits. Descriptors without a registry source accept anything.
std::string CheckRoutineArgument(uint32_t ref, const STParamDesc& param);

}  // namespace calc
