// The project as the designer saves it, against tests/data/forms/calc/<name>.hex (KEST_REGEN_GOLDEN=1
// rewrites it on purpose).
#pragma once

#include <string>
#include <vector>

#include "kolt/files/qvfile.h"
#include "kolt/files/qvprjfile.h"
#include "kolt/project/qvproject.h"
#include "support/golden.h"

namespace calc::testing {

inline void ExpectProjectGolden(kolt::TProject& prj, const std::string& name) {
  kolt::TQVMemStream s;
  kolt::SaveProjectStream(prj, s);
  const std::vector<uint8_t> bytes(s.Data(), s.Data() + s.Size());
  testsupport::ExpectHexGoldenFile(std::string(KEST_TEST_DATA) + "/forms/calc/" + name + ".hex", bytes);
}

}  // namespace calc::testing
