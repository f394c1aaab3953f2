/*
 * Builds monitor-set elements from the running project and moves the sets to and from the
 * current-user hive. MakeFieldItem finds a block by GlobalId under the project lock and copies its
 * controller, aggregate, block and field texts into an element. TItemsCollection adds elements
 * without duplicates and reads or writes one set's key, while TMonitorSets walks the numbered
 * Collection subkeys of a root. Counts are read through ParseCount, and a save sends every write
 * through a SetsWriter into a staging key that takes the root's place only after all writes
 * succeed.
 */
#include "ui/server/monitorsets.h"

#include <stdexcept>

#include "kolt/block/fb.h"
#include "kolt/project/agr.h"
#include "kolt/project/device.h"
#include "kolt/project/project_lock.h"
#include "kolt/project/qvproject.h"
#include "platform/registry.h"
#include "settings/server_config.h"
#include "settings/store.h"
#include "vante/exceptions.h"
#include "vante/log.h"

namespace serverui {

namespace {

using platform::Hive;
using platform::RegistryKey;

// A null object gives an empty text; otherwise the comment is shown when it has any text, else the
// name.
std::string DisplayText(const kolt::TFB* fb) {
  if (!fb) return {};
  return fb->Comment.empty() ? fb->Name : fb->Comment;
}

// GlobalId 0 and ids above the project's highest give null without a lookup, so only ids in
// 1..HighestGlobalId reach FindFBByGlobalId.
kolt::TFB* FindBlock(kolt::TProject& prj, uint16_t globalId) {
  return globalId != 0 && globalId <= prj.HighestGlobalId ? prj.FindFBByGlobalId(globalId) : nullptr;
}

// Accepts only text that stol reads to its end and that is above zero, capped at 1<<20: "12" gives
// 12, "12x" and "-3" give 0, "5000000" gives 1048576. Non-numeric or out-of-range text makes stol
// throw, which also gives 0, so a damaged Count loads nothing.
int ParseCount(const std::string& text) {
  try {
    size_t used = 0;
    const long n = std::stol(text, &used);
    return used == text.size() && n > 0 ? int(std::min<long>(n, 1 << 20)) : 0;
  } catch (const std::exception&) {
    return 0;
  }
}

}  // namespace

TFieldItem MakeFieldItem(kolt::TProject& prj, uint16_t globalId, uint8_t field) {
  // The lock and the project scope stay held until the element is returned, so every text below
  // comes from one state of the project.
  const kolt::ProjectLockGuard lock;
  const kolt::ProjectScope scope(&prj);
  TFieldItem item;
  item.GlobalId = globalId;
  item.Field = field;
  kolt::TFB* fb = FindBlock(prj, globalId);
  ZUL_ASSERT_MSG(fb || field == 0, ("нет блока с GlobalId " + std::to_string(globalId)).c_str());
  if (!fb) return item;
  item.DeviceText = DisplayText(prj.GetDevice(fb));
  item.AgrText = DisplayText(prj.GetAgr(fb));
  item.BlockText = DisplayText(fb);
  // Field 0 looks up no field info, so its element keeps the block texts with an empty field name
  // and zero types and archive flag.
  const kolt::TFieldInfoFull* info = field ? fb->FieldInfoByIndex(field) : nullptr;
  if (info) {
    item.FieldName = info->Name;
    item.FieldComment = info->Comment;
    item.DataType = info->DataType;
    item.AccessKind = info->AccessKind;
  }
  item.FullName = prj.GetFullFBName(fb, false);
  // The full name gets ".<field name>" only when a field name was found.
  if (!item.FieldName.empty()) item.FullName += "." + item.FieldName;
  item.ArchiveFlag = info ? fb->FieldArchiveFlag(field) : 0;
  return item;
}

void SetsWriter::WriteString(const std::string& key, const std::string& name, const std::string& text) {
  RegistryKey::Create(Hive::CurrentUser, key).WriteString(name, text);
}

void SetsWriter::WriteBinary(const std::string& key, const std::string& name, const void* data, size_t size) {
  RegistryKey::Create(Hive::CurrentUser, key).WriteBinary(name, data, size);
}

int TItemsCollection::IndexOf(uint16_t globalId, uint8_t field) const {
  for (size_t i = 0; i < items_.size(); ++i)
    if (items_[i].GlobalId == globalId && items_[i].Field == field) return int(i);
  return -1;
}

void TItemsCollection::AddFieldsOf(kolt::TProject& prj, uint16_t globalId) {
  int fields = 0;
  {
    const kolt::ProjectLockGuard lock;
    // The lock covers only reading the field count; each AddField below makes its element through
    // MakeFieldItem, which takes the lock again. Fields are numbered 1..NFields, and the cap of
    // 255 keeps every number inside uint8_t.
    if (kolt::TFB* fb = FindBlock(prj, globalId)) fields = std::min<int>(fb->NFields, 255);
  }
  for (int f = 1; f <= fields; ++f) AddField(prj, globalId, uint8_t(f));
}

void TItemsCollection::AddField(kolt::TProject& prj, uint16_t globalId, uint8_t field) {
  // A GlobalId and field pair already present is ignored; the check is a linear scan.
  if (IndexOf(globalId, field) < 0) items_.push_back(MakeFieldItem(prj, globalId, field));
}

void TItemsCollection::LoadFromRegistry(kolt::TProject& prj, const std::string& key) {
  try {
    const auto k = RegistryKey::Open(Hive::CurrentUser, key);
    if (!k) return;
    // A name the caller has already set is kept rather than replaced by the stored one.
    if (Name.empty()) Name = k->ReadString("Name");
    const int count = ParseCount(k->ReadString("Count"));
    for (int n = 0; n < count; ++n) {
      uint8_t raw[3] = {};
      const auto got = k->ReadBinary("Item" + std::to_string(n), raw, sizeof raw);
      // Item bytes are the GlobalId's low byte, its high byte, then the field number: bytes 44, 1,
      // 3 give GlobalId 300, field 3.
      const uint16_t id = uint16_t(raw[0] | (raw[1] << 8));
      // An absent value, one of another size, or one holding GlobalId 0 or field 0 ends the loop;
      // the elements read so far stay.
      if (!got || *got != sizeof raw || id == 0 || raw[2] == 0) break;
      items_.push_back(MakeFieldItem(prj, id, raw[2]));
    }
  } catch (const std::exception& e) {
    vante::Log(std::string("TItemsCollection.LoadFromRegistry: ") + e.what(), 4);
  }
}

void TItemsCollection::SaveToRegistry(const std::string& key, SetsWriter& writer) const {
  writer.WriteString(key, "Name", Name);
  writer.WriteString(key, "Count", std::to_string(items_.size()));
  for (size_t i = 0; i < items_.size(); ++i) {
    // The same layout LoadFromRegistry reads back: GlobalId 300 becomes bytes 44 and 1, followed
    // by the field number.
    const uint8_t raw[3] = {uint8_t(items_[i].GlobalId & 0xFF), uint8_t(items_[i].GlobalId >> 8),
                            items_[i].Field};
    writer.WriteBinary(key, "Item" + std::to_string(i), raw, sizeof raw);
  }
}

void TMonitorSets::LoadFromRegistry(kolt::TProject& prj, const std::string& root) {
  try {
    const auto k = RegistryKey::Open(Hive::CurrentUser, root);
    if (!k) return;
    const int count = ParseCount(k->ReadString("Count"));
    for (int n = 0; n < count; ++n) {
      const std::string key = root + "\\Collection" + std::to_string(n);
      const auto setKey = RegistryKey::Open(Hive::CurrentUser, key);
      TItemsCollection set;
      set.Name = setKey ? setKey->ReadString("Name") : std::string();
      // Keys are numbered from 0 but names from 1: an unnamed Collection0 becomes "Набор №1".
      if (set.Name.empty()) set.Name = "Набор №" + std::to_string(n + 1);
      set.LoadFromRegistry(prj, key);
      Sets.push_back(std::move(set));
    }
  } catch (const std::exception& e) {
    vante::Log(std::string("TTablesList.LoadFromRegistry: ") + e.what(), 4);
  }
}

bool TMonitorSets::SaveToRegistry(const std::string& root, SetsWriter& writer) const {
  const std::string staging = root + ".new";
  try {
    RegistryKey::Delete(Hive::CurrentUser, staging);  // a leftover of a save that failed
    // With no sets the root is removed outright and nothing is staged.
    if (Sets.empty()) {
      RegistryKey::Delete(Hive::CurrentUser, root);
      return true;
    }
    writer.WriteString(staging, "Count", std::to_string(Sets.size()));
    for (size_t n = 0; n < Sets.size(); ++n)
      Sets[n].SaveToRegistry(staging + "\\Collection" + std::to_string(n), writer);
    // Only after every set has been written to the staging key does it replace the root, so a
    // writer that throws leaves the old root as it was.
    RegistryKey::Replace(Hive::CurrentUser, staging, root);
    return true;
  } catch (const std::exception& e) {
    vante::Log(std::string("TTablesList.SaveToRegistry: ") + e.what(), 4);
    try {
      // The half-written staging key is removed; an error here is swallowed so that the call still
      // returns false.
      RegistryKey::Delete(Hive::CurrentUser, staging);
    } catch (const std::exception&) {}
    return false;
  }
}

bool TMonitorSets::SaveToRegistry(const std::string& root) const {
  SetsWriter writer;
  return SaveToRegistry(root, writer);
}

std::string MonitorSetsRoot() {
  return settings::DefaultSection() + "\\" + settings::GetProgramName() + "\\Collections";
}

}  // namespace serverui
