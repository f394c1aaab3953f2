// What the fuzz targets share outside GoogleTest: a named starting input, and the entry points' way of
// reporting a broken invariant (print it and abort, so the fuzzer keeps the input).
#pragma once

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

namespace fuzz_common {

// An input built from a real sender, kept in the corpus folder under its name.
struct NamedInput {
  std::string name;
  std::vector<uint8_t> bytes;
};

// The entry points' answer: 0 when the run held every invariant, else an abort with what broke.
inline int AbortOnFault(const char* target, const std::string& fault) {
  if (!fault.empty()) {
    std::fprintf(stderr, "%s fuzz: %s\n", target, fault.c_str());
    std::abort();
  }
  return 0;
}

}  // namespace fuzz_common
