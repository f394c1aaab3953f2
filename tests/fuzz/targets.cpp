/*
 * Names each fuzz target and runs target bodies under a common check. Targets holds one entry per
 * target: its name, its run function and a list of data folders, which is empty for some targets.
 * FindTarget looks an entry up by name. Checked runs a body and lets the system's own EZul errors
 * pass as refusals. It turns any other std::exception into a fault text and compares block memory
 * before and after the run.
 */
#include <exception>
#include <functional>

#include "fuzz/datalink_harness.h"
#include "fuzz/fuzz_targets.h"
#include "platform/blockmem.h"
#include "vante/exceptions.h"

namespace kolt_fuzz {

namespace {

// A fault the harness itself found wins over what Checked reports about exceptions or kept memory.
std::string RunDataLink(const uint8_t* data, size_t size) {
  std::string fault;
  const std::string kept = Checked("datalink", [&] { fault = RunDataLinkInput(data, size).fault; });
  return fault.empty() ? kept : fault;
}

}  // namespace

const std::vector<Target>& Targets() {
  // Built once on first call, so the pointers FindTarget returns stay valid for the rest of the
  // run.
  static const std::vector<Target> targets = {
      {"datalink", &RunDataLink, {}},
      {"project",
       &RunProjectInput,
       {"data/kolt", "data/kolt/extender", "data/kolt/io", "data/blocks/control", "data/calc"}},
      {"library", &RunLibraryInput, {}},
      {"lowerlevel", &RunLowerLevelInput, {"data/kolt", "data/blocks/control", "data/calc"}},
      {"settings", &RunSettingsInput, {"data/kolt"}},
      {"calcrecord", &RunCalcRecordInput, {}},
      {"registry", &RunRegistryInput, {"data/platform/registry"}},
      {"ini", &RunIniInput, {"data/pel"}},
      {"textstream", &RunTextStreamInput, {}},
      {"csv", &RunCsvInput, {}},
      {"marks", &RunMarksInput, {"data/pel"}},
      {"filters", &RunFilterInput, {"data/pel"}},
      {"memstreams", &RunMemStreamInput, {}},
  };
  return targets;
}

const Target* FindTarget(const std::string& name) {
  for (const Target& t : Targets())
    if (name == t.name) return &t;
  return nullptr;
}

// A first attempt that leaves block memory changed is not yet a fault: the body runs again, and
// only a second change is reported. Example: 1000 bytes before and 1064 after, then 1064 and 1128,
// gives "block memory kept: 64 bytes".
std::string Checked(const std::string& what, const std::function<void()>& run) {
  for (int attempt = 0;; ++attempt) {
    const size_t before = platform::BlockAllocatedBytes();
    try {
      run();
    } catch (const vante::EZul&) {
      // The system's own errors are how damaged input is refused.
    } catch (const std::exception& e) {
      return what + ": an exception of another kind escaped: " + e.what();
    }
    const size_t after = platform::BlockAllocatedBytes();
    if (after == before) return {};
    if (attempt == 1)
      return what + ": block memory kept: " + std::to_string(int64_t(after) - int64_t(before)) + " bytes";
  }
}

}  // namespace kolt_fuzz
