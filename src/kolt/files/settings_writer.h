// The writer of settings snapshots: the scan builds a snapshot image on its own thread (it must agree
// with the scan) and hands it over; a thread of its own writes it with the safe save, so a slow disk
// never costs the scan a period. At most one image per file waits: a newer one replaces it. The
// program's stop calls FlushSettingsWrites so that the last snapshot is on disk before it ends.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace kolt {

// Hands an image over; an image of the same file that still waits is dropped for it.
void QueueSettingsImage(const std::string& fileName, std::vector<uint8_t> bytes);
// Waits until every image handed over so far is written or has failed.
void FlushSettingsWrites();
// Drops an image of the file that still waits and waits for one being written (a synchronous save or
// a load of the file comes next).
void CancelSettingsWrites(const std::string& fileName);

// The result of the latest write of a file that finished after the one numbered `seen` (0: none seen
// yet): true with `seen` moved on, or false when nothing new finished.
struct SettingsWriteOutcome {
  bool Ok = true;
  std::string Error;
};
bool TakeSettingsWriteOutcome(const std::string& fileName, uint64_t& seen, SettingsWriteOutcome& out);

// The write itself (the safe save by default); tests replace it to hold the writer or make it fail.
using SettingsWriteFn = void (*)(const std::string& fileName, const std::vector<uint8_t>& bytes);
void SetSettingsWriteFunctionForTests(SettingsWriteFn fn);  // nullptr restores the safe save

}  // namespace kolt
