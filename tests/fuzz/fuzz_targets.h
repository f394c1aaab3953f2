// The fuzz targets: the parsers and loaders of bytes that come from outside (files, the network), each
// driven by one input and checked after it. Every run also checks that block memory is as it was, so a
// failed load that keeps what it made is found like a crash.
//
// Each target has a corpus folder tests/fuzz/corpus/<name> (reproducers of faults found so far, starting
// inputs from real writers) and may name further starting input folders (the golden files of the tests).
// Every test run replays all of them (replay_test.cpp); `make fuzz` runs each target under libFuzzer.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

namespace kolt_fuzz {

struct Target {
  const char* name;
  // One input; "" when every check held, else what broke.
  std::string (*run)(const uint8_t* data, size_t size);
  // StartInput folders below tests/ beyond the target's own corpus folder.
  std::vector<const char*> corpusDirs;
};

const std::vector<Target>& Targets();
const Target* FindTarget(const std::string& name);

// Runs one input of a target: an exception of another kind than the system's own errors escaping it is
// a fault, and so is block memory that the input kept (a repeat of the input must keep the same, so
// that memory taken once for good by the first use of something is not counted).
std::string Checked(const std::string& what, const std::function<void()>& run);

// The target runs.
std::string RunProjectInput(const uint8_t* data, size_t size);
std::string RunLibraryInput(const uint8_t* data, size_t size);
std::string RunLowerLevelInput(const uint8_t* data, size_t size);
std::string RunSettingsInput(const uint8_t* data, size_t size);
std::string RunCalcRecordInput(const uint8_t* data, size_t size);
std::string RunRegistryInput(const uint8_t* data, size_t size);
std::string RunIniInput(const uint8_t* data, size_t size);
std::string RunTextStreamInput(const uint8_t* data, size_t size);
std::string RunCsvInput(const uint8_t* data, size_t size);
std::string RunMarksInput(const uint8_t* data, size_t size);
std::string RunFilterInput(const uint8_t* data, size_t size);
std::string RunMemStreamInput(const uint8_t* data, size_t size);

}  // namespace kolt_fuzz
