// The check's state and passes, shared by qvcheck.cpp (the walk and passes 1, 2, 5-8) and
// qvcheck_refs.cpp (passes 3 and 4). Not for other units.
#pragma once

#include <cstdint>
#include <map>
#include <string>
#include <unordered_map>
#include <vector>

#include "vante/textcase.h"

namespace kolt {
class TFB;
class TDevice;
class TProject;
}  // namespace kolt

namespace props::check {

// The sorted name dictionary of passes 2 and 4: names compare without case; each keeps the object it
// was first registered with and the text it was registered as.
struct DictEntry {
  kolt::TFB* block = nullptr;  // pass 2
  uint32_t identity = 0;       // pass 4: (253, GlobalId, reference or field number)
  std::string text;
};
using Dictionary = std::map<std::string, DictEntry, vante::TextLess>;

class Checker {
public:
  Checker(std::vector<std::string>& out, kolt::TProject& prj, bool project)
      : out_(out), prj_(prj), project_(project) {}

  void Add(std::string line) { out_.push_back(std::move(line)); }
  // An empty line after a pass that found something.
  void Separator() {
    if (!out_.empty() && !out_.back().empty()) out_.emplace_back();
  }
  void ClearDictionary() { dict_.clear(); }

  // Project check only: the highest GlobalId against the number of objects.
  void GlobalIdRatio();
  void Pass1(kolt::TFB* b);
  void Pass2(kolt::TFB* b);
  void Pass3(kolt::TFB* b);
  void Pass4(kolt::TFB* b);
  void Pass5(kolt::TFB* b);
  void Pass6(kolt::TFB* b);
  void Pass7(kolt::TFB* b);
  void Pass8(kolt::TFB* b);

private:
  kolt::TDevice* DeviceOf(kolt::TFB* b);
  // Pass 2: registers a name; false (and the clash reported) when it is taken.
  bool Register(kolt::TFB* b, const std::string& name, int field);
  std::string OwnerText(kolt::TFB* b, const std::string& name);
  bool IsOwnName(kolt::TFB* b, const std::string& name);

  std::vector<std::string>& out_;
  kolt::TProject& prj_;
  bool project_;
  std::unordered_map<uint16_t, kolt::TFB*> ids_;  // pass 1: the first object of each GlobalId
  Dictionary dict_;
};

// Data blocks whose elements stand for fields of other blocks: reference i designates field i's target.
bool IsElementBlock(const kolt::TFB* fb);
// The character of a name that the rule refuses, as UTF-8; empty when every one is allowed.
std::string ForbiddenChar(const std::string& name, bool fieldName);

}  // namespace props::check
