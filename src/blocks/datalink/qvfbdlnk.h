// The DataLink readers and writers (18.16-18.18, 18.22): data containers whose fields are the tags of
// one exchange area. A writer publishes its fields; a reader in the partner project receives the area
// and matches the tags to its fields by name and type. Neither touches a port: each names a
// configurator (qvfbdcnf.h), which owns the port, the packet buffer and the schedule and calls the
// packet operations below. The by-reference types bind each field to a field of another block
// (reference field + 2), so that values land in, and are sent from, that field directly.
//
// Area names and tag names are CP1251 bytes, compared byte for byte; the area name is kept as typed
// and cut to 8 bytes when the references are resolved.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "blocks/link/datalink_area.h"
#include "calc/blocks/data_container.h"
#include "kolt/datalink/linkreader.h"

namespace blocks {

class TFBDataConf;

constexpr uint16_t kDataLinkWriteSub = 16;     // 18.16
constexpr uint16_t kDataLinkReadSub = 17;      // 18.17
constexpr uint16_t kDataLinkRefWriteSub = 18;  // 18.18
constexpr uint16_t kDataLinkRefReadSub = 22;   // 18.22
// References ahead of the field references: the configurator and the execution flag.
constexpr int kDataLinkOwnRefs = 2;
// Tags of one area, all its writers together.
constexpr int kMaxDataLinkTags = 3825;

// The common base; not registered by itself.
class TFBDataLink : public calc::TFBData, public blocks::TDataLinkArea {
public:
  TFBDataLink(uint8_t agr, uint16_t pos);
  // Done: leaves the configurator.
  ~TFBDataLink() override;

  TFBDataConf* Conf = nullptr;    // the resolved reference 1
  const uint8_t* Cond = nullptr;  // the Boolean of reference 2; nil: always on
  std::string AreaName;           // CP1251, as typed
  uint8_t RefusedByConf = 0;      // the configurator refused it (shown once)

  bool IsReader() const { return SubType == kDataLinkReadSub || SubType == kDataLinkRefReadSub; }
  bool ByReference() const { return SubType == kDataLinkRefWriteSub || SubType == kDataLinkRefReadSub; }
  bool Enabled() const { return Cond == nullptr || *Cond != 0; }
  // The area name as resolving cuts it, and its id.
  std::string_view AreaKey() const { return std::string_view(AreaName).substr(0, 8); }
  uint32_t AreaId() const;
  // The tag name of field i: its name's CP1251 bytes.
  std::string TagName(int i);

  void SetAreaName(std::string_view cp1251) override;

  void* FieldByIndex(int i) override;
  // A bound field shows the value text its target block gives that field; an unbound one the
  // container's.
  std::string FieldValueText(int i, const void* value) override;
  void InitRefsPtr(kolt::TDevice* dev) override;
  int RefCount() override;
  void SetRefCount(int n) override;
  void LoadExtra(kolt::TQVStream& s, uint32_t streamFlags) override;
  void SaveExtra(kolt::TQVStream& s, uint32_t streamFlags) override;
  kolt::TRefInfo* RefInfoByIndex(int r) override;
  void FieldCountChanged(int n) override;
  int FirstRefOffset() override { return kDataLinkOwnRefs; }

protected:
  // The access kind every field of a by-reference type is forced to.
  virtual uint8_t BoundAccessKind() const = 0;
  // Field i's binding changed its data type (a reader's match is then void).
  virtual void BoundTypeChanged() {}
  // Whether field i may be bound to that address (a reader never writes the shared constants).
  virtual bool MayBind(const void* target) const;

private:
  void BindFields(kolt::TDevice* dev);
  void* BindingOf(int i);
  std::vector<kolt::TRefInfo> fieldRefs_;
};

class TFBDataLinkRead : public TFBDataLink, public kolt::TLinkReaderState, private kolt::TLinkTags {
public:
  TFBDataLinkRead(uint8_t agr, uint16_t pos);

  void Initialize() override;
  void CheckSettings(std::string& text) override;
  void FieldCountChanged(int n) override;
  void InsertField(int n) override;
  void DeleteField(int n) override;

  // Clears the fragment mask and every tag offset.
  void Reset();
  // The configuration packet of len bytes (it passed the codec's checks): the reader state 1-5.
  uint8_t ParseConfig(const uint8_t* p, size_t len, size_t pktSize);
  // The data packet of len bytes into the fields; raises before any field changes when it does not
  // hold its layout.
  void ApplyData(const uint8_t* p, size_t len, size_t pktSize);

protected:
  uint8_t BoundAccessKind() const override { return 12; }  // "Вычисляемое"
  void BoundTypeChanged() override { Reset(); }
  bool MayBind(const void* target) const override;

private:
  int LinkTagCount() override { return OwnFieldCount; }
  int FindLinkTag(std::string_view name) override;
  uint8_t LinkTagType(int i) override;
  void* LinkTagAddress(int i) override { return FieldByIndex(i); }
  // Names by CP1251 bytes, then field number: the first match of a name decides.
  std::vector<std::pair<std::string, int>> names_;
};

class TFBDataLinkRefRead : public TFBDataLinkRead {
public:
  TFBDataLinkRefRead(uint8_t agr, uint16_t pos);
};

class TFBDataLinkWrite : public TFBDataLink {
public:
  TFBDataLinkWrite(uint8_t agr, uint16_t pos);

  uint16_t StringAreaStart = 0;  // where the strings of a data packet begin; 0 before Initialize
  // The configuration cursor.
  uint16_t CfgOffset = 15;    // data offset of the next configuration packet's first tag
  uint16_t NextTag = 1;       // this writer's next field to describe
  uint8_t FragCount = 1;      // configuration packets of the area
  uint8_t FragNo = 1;         // the next one's number
  uint16_t TagTotal = 0;      // tags of the area
  uint16_t FirstTag = 1;      // the next packet's first tag
  uint8_t Rotation = 0;       // strings 1..Rotation went out in an earlier packet of the rotation
  uint8_t ConfigTooLong = 0;  // the area's configuration needs more than 15 packets

  void Initialize() override;
  void Serve() override {}
  // Without the container's change watch: a writer is no lower-to-middle data block (flag bit 4 clear).
  void SetFieldValue(int i, const void* value) override { kolt::TFB::SetFieldValue(i, value); }

  // The area's next configuration packet into the configurator's buffer: 1 when more follow, 5 when
  // this was the last (the 15th always is).
  uint8_t BuildConfig(uint32_t areaId);
  // The area's data packet into the configurator's buffer.
  void BuildData();
  // Every writer of the area starts its strings over.
  void ClearStringRotation();
  // The area's cursor, tag total, string area and packet count, as Initialize sets them for the
  // area's first writer.
  void PrepareArea();

protected:
  uint8_t BoundAccessKind() const override { return 20; }  // "Рабочие данные (RW)"

private:
  void ResetCursor();
  std::vector<uint8_t> saturated_;  // fields whose 6-byte real saturation is already logged
};

class TFBDataLinkRefWrite : public TFBDataLinkWrite {
public:
  TFBDataLinkRefWrite(uint8_t agr, uint16_t pos);
};

}  // namespace blocks
