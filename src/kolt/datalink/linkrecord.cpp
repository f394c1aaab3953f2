/*
 * Merges a configuration packet into a TConfigRecord, reading the same header and entry layout
 * that the readers parse.
 */
#include "kolt/datalink/linkrecord.h"

#include <algorithm>

#include "kolt/files/qvfile.h"
#include "vante/exceptions.h"

namespace kolt {

void StoreLinkConfig(TConfigRecord& record, const uint8_t* p, size_t len) {
  TQVMemBuf b(const_cast<uint8_t*>(p), len);
  b.Seek(kLinkHeaderSize);
  const TConfigHeader h = ReadConfigHeader(b);
  // These mirror the CheckLinkConfig bounds that keep the table index below inside TagCount.
  ZUL_ASSERT(h.TagCount <= kMaxAnnouncedTags);
  ZUL_ASSERT(h.FirstTag >= 1 && uint32_t(h.FirstTag) + h.Count - 1 <= h.TagCount);
  record.AreaName = h.AreaName;
  record.ProjectName = h.ProjectName;
  record.RealFormat = h.RealFormat;
  record.PacketCount = h.PacketCount;
  // A changed tag total discards every name, because positions from the old layout no longer
  // apply.
  if (h.TagCount != record.TagCount || record.Table.size() != h.TagCount) {
    record.Table.assign(h.TagCount, {});
    record.TagCount = h.TagCount;
    record.Complete = false;
  }
  for (uint32_t n = 0; n < h.Count; ++n) {
    TConfigRecord::Tag& t = record.Table[h.FirstTag - 1 + n];
    t.Name = GetLinkText(b);
    t.Type = b.ReadByteValue();
  }
  // Once complete, the record stays complete until the total changes. A tag sent with an empty
  // name keeps the record incomplete.
  if (!record.Complete)
    record.Complete = std::all_of(record.Table.begin(), record.Table.end(),
                                  [](const TConfigRecord::Tag& t) { return !t.Name.empty(); });
}

}  // namespace kolt
