// What a configurator knows of an area's configuration (its own writers' included), and taking a
// configuration packet into that record. Shared by the kernel's configurator and the DataLink
// configurator block, which also reads and writes these records in its files.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "kolt/datalink/linkpacket.h"

namespace kolt {

// Area records a configurator keeps; a configuration of a further area is not recorded.
constexpr size_t kMaxConfigRecords = 255;
// Packets a configurator takes from its port in one scan; the rest wait for the next scan.
constexpr int kMaxReadsPerServe = 64;

struct TConfigRecord {
  uint32_t AreaId = 0;  // the id the record was found by: LinkAreaId of the area name
  TAreaName AreaName;
  TAreaName ProjectName;
  uint8_t RealFormat = 0;
  uint16_t TagCount = 0;
  uint8_t PacketCount = 0;
  bool Complete = false;  // every tag name has arrived
  struct Tag {
    std::string Name;  // CP1251
    uint8_t Type = 0;
  };
  std::vector<Tag> Table;
};

// Takes the configuration packet of len bytes (it passed CheckLinkConfig) into the record: a new tag
// total starts the table afresh; the packet's tags fill their places; the record becomes complete
// once every tag has a name. The record keeps its own AreaId.
void StoreLinkConfig(TConfigRecord& record, const uint8_t* p, size_t len);

}  // namespace kolt
