// The usage page of a block: every reference in the project that points at it, with the field it
// points at, sorted by that field.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace kolt {
class TFB;
class TDevice;
}  // namespace kolt

namespace forms {

struct UsageEntry {
  uint32_t entry = 0;   // the referencing object's GlobalId in bits 8-23, its reference number in 0-7
  int fieldIndex = 0;   // 0 the block itself, 1..NFields its fields, then its channels
  std::string refText;  // "B1[In]"
  std::string fieldComment, refComment;
  bool hasRefInfo = false;  // the reference has a descriptor (else no reference comment at all)
  int devIndex = 0, agrIndex = 0, fbIndex = 0, refNo = 0;  // the "Ссылки" sort key
};

struct Usage {
  std::vector<std::string> fieldNames;  // "<ФБ>", the field names, then an I/O board's channel names
  std::vector<UsageEntry> entries;      // sorted by field, then by place and reference number
};

// Walks the current project (controllers up to the first empty slot, every aggregate and block; empty
// slots skipped) under the project lock. Objects without a GlobalId are left out.
Usage BuildUsage(kolt::TFB* target, kolt::TDevice* targetDev);

}  // namespace forms
