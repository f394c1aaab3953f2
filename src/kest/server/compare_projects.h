// Whether two loaded projects are the same project for replication: block values can be exchanged
// between them by GlobalId and field number. Every difference becomes a line "[severity]: text".
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace kolt {
class TProject;
class TFB;
}  // namespace kolt

namespace kest {

// Optional checks of the mask; every other comparison always runs.
enum CompareCheck : uint16_t {
  ccSendUpFlags = 0x40,  // and whether each field becomes a tag (archived or sent up)
  ccDataTypes = 0x80,
  ccBlockNames = 0x200,
  ccFieldNames = 0x400,
};
// What the server's callers use: data types and send-up flags, no names.
constexpr uint16_t kCompatibleProjectMask = 511;

class TCompareProjects {
public:
  // The first project is the running one.
  TCompareProjects(kolt::TProject* first, kolt::TProject* second) : first_(first), second_(second) {}

  uint16_t CheckMask = 0;

  // True when no difference at all was found. Runs on one thread with both projects unchanged
  // meanwhile; the thread's current project is switched and restored. An exception is logged
  // ("TCompareProjects.CompareProjects: ...", level 4) and answers false.
  bool CompareProjects();
  const std::vector<std::string>& Differences() const { return differences_; }

private:
  void CompareBlocks(kolt::TFB* a, kolt::TFB* b);
  void CompareFields(kolt::TFB* a, kolt::TFB* b);
  void Add(int severity, const char* format, unsigned field = 0);

  kolt::TProject* first_;
  kolt::TProject* second_;
  std::vector<std::string> differences_;
  uint16_t current_ = 0;  // the GlobalId being compared
};

}  // namespace kest
