// Monitor sets: named lists of block fields a user watches together, each element naming a field by
// its block's GlobalId and the field's number, kept per user in the current-user hive:
//
//   <root>             Count = number of sets (text; absent with no sets)
//   <root>\CollectionN Name, Count (texts), ItemK = 3 bytes: GlobalId (little-endian), field number
//
// An element copies its texts from the project once, when it is made, under the project lock; it keeps
// no pointer into the project.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace kolt {
class TProject;
}

namespace serverui {

struct TFieldItem {
  uint16_t GlobalId = 0;
  uint8_t Field = 0;
  std::string DeviceText, AgrText, BlockText;
  std::string FieldName, FieldComment, FullName;
  uint8_t DataType = 0, AccessKind = 0, ArchiveFlag = 0;
};

// The element of a field. Takes the project lock. A GlobalId the project lacks raises (an assertion
// failure) unless the field number is 0.
TFieldItem MakeFieldItem(kolt::TProject& prj, uint16_t globalId, uint8_t field);

// Where the sets' writes go; tests put a failing writer in its place.
class SetsWriter {
public:
  virtual ~SetsWriter() = default;
  virtual void WriteString(const std::string& key, const std::string& name, const std::string& text);
  virtual void WriteBinary(const std::string& key, const std::string& name, const void* data, size_t size);
};

class TItemsCollection {
public:
  std::string Name;

  int Count() const { return int(items_.size()); }
  const TFieldItem& Items(int i) const { return items_.at(size_t(i)); }
  void Add(TFieldItem item) { items_.push_back(std::move(item)); }
  // The first element of the field, or -1.
  int IndexOf(uint16_t globalId, uint8_t field) const;
  void Delete(int i) { items_.erase(items_.begin() + i); }
  void Clear() { items_.clear(); }
  // Every field of the block not yet in the set, in number order (takes the project lock).
  void AddFieldsOf(kolt::TProject& prj, uint16_t globalId);
  // One field unless it is in the set already.
  void AddField(kolt::TProject& prj, uint16_t globalId, uint8_t field);

  // The elements stored under the set's key. Stops at the first missing or zero element or one whose
  // block the project lacks (logged); the elements read before stay.
  void LoadFromRegistry(kolt::TProject& prj, const std::string& key);
  void SaveToRegistry(const std::string& key, SetsWriter& writer) const;

private:
  std::vector<TFieldItem> items_;
};

// All the sets of one root key.
class TMonitorSets {
public:
  std::vector<TItemsCollection> Sets;

  // Reads the sets (failures logged; what was read stays). An empty name reads as "Набор №<n>".
  void LoadFromRegistry(kolt::TProject& prj, const std::string& root);
  // Writes the sets beside the root ("<root>.new") and puts them in its place in one step, so that a
  // failure leaves the previous sets whole (logged). With no sets the root is removed. False on failure.
  bool SaveToRegistry(const std::string& root, SetsWriter& writer) const;
  bool SaveToRegistry(const std::string& root) const;
};

// The server's root: the default profile's key, the program name and "Collections".
std::string MonitorSetsRoot();

}  // namespace serverui
