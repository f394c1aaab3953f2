// The replay tests' shared steps: a starting input's corpus file is current (KEST_REGEN_GOLDEN=1 writes
// it again), and every file of a corpus folder is replayed.
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <filesystem>
#include <functional>
#include <string>
#include <vector>

namespace fuzz_replay {

std::vector<uint8_t> ReadCorpusFile(const std::filesystem::path& file);

// Expects `file` to hold `bytes`; with KEST_REGEN_GOLDEN=1 it writes them first. `noun` names the input
// in the failure ("starting input", "input").
void ExpectCorpusFileCurrent(const std::filesystem::path& file, const std::vector<uint8_t>& bytes,
                             const std::string& noun);

// Checks every starting input's file (<folder>/<prefix><name>) is current, then hands the input to
// `check` (named in the trace).
template <class Inputs, class Check>
void CheckStartingInputs(const std::filesystem::path& folder, const std::string& prefix,
                         const std::string& noun, const Inputs& inputs, Check&& check) {
  for (const auto& s : inputs) {
    SCOPED_TRACE(s.name);
    ExpectCorpusFileCurrent(folder / (prefix + s.name), s.bytes, noun);
    check(s);
  }
}

// Hands the bytes of every regular file in `folder` to `run` (the file named in the trace); answers how
// many there were.
int ReplayCorpusFolder(const std::filesystem::path& folder,
                       const std::function<void(const std::vector<uint8_t>&)>& run);

}  // namespace fuzz_replay
