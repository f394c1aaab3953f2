// Golden files of the server's wire formats, in tests/data/kest. KEST_REGEN_GOLDEN=1 rewrites them
// (and their annotated hex listings, "<file>.txt") on purpose; review the listings before committing.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "support/golden.h"

namespace kest_test {

using Bytes = std::vector<uint8_t>;
using Mark = testsupport::GoldenMark;

inline void ExpectGolden(const std::string& name, const Bytes& actual, const std::vector<Mark>& marks) {
  testsupport::ExpectGoldenFile(std::string(KEST_TEST_DATA) + "/kest/" + name, actual, marks);
}

}  // namespace kest_test
