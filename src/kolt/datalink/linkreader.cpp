/*
 * Matches a writer's configuration packets against a reader's own tags, and later copies data
 * packet values into them. TLinkReaderState carries the match between calls. Each configuration
 * packet records where each found tag's value will lie. Once every announced packet has arrived,
 * the result says whether all own tags were found with their types. ApplyLinkDataPacket uses only
 * offsets of 15 and above.
 */
#include "kolt/datalink/linkreader.h"

#include <algorithm>
#include <cstring>

#include "kolt/block/fbstring.h"
#include "kolt/block/fbtypes.h"
#include "kolt/datalink/linkpacket.h"
#include "kolt/datalink/qvdtypes.h"
#include "kolt/files/qvfile.h"
#include "kolt/files/real48.h"
#include "vante/scope_exit.h"

namespace kolt {

void TLinkReaderState::ClearOffsets() {
  ReceivedPackets = 0;
  std::fill(Offsets.begin(), Offsets.end(), 0);
}

uint8_t ParseLinkConfigPacket(TLinkReaderState& st, TLinkTags& tags, const uint8_t* p, size_t len,
                              size_t pktSize, MarkedTags marked) {
  TQVMemBuf b(const_cast<uint8_t*>(p), len);
  b.Seek(kLinkHeaderSize);
  const TConfigHeader h = ReadConfigHeader(b);
  uint32_t o = h.DataOffset;
  ZUL_ASSERT(o >= kLinkHeaderSize);
  st.WriterRealFormat = h.RealFormat != 0;
  // Only tags that have a slot in Offsets take part, and a negative tag count counts as none.
  const size_t own = std::min<size_t>(size_t(std::max(tags.LinkTagCount(), 0)), st.Offsets.size());
  for (uint32_t n = 0; n < h.Count; ++n) {
    // The name is looked at where it lies: the packet was checked to hold it.
    const uint8_t size = b.ReadByteValue();
    const uint32_t at = b.Position();
    b.Skip(size);
    const std::string_view name(reinterpret_cast<const char*>(p + at), size);
    const uint8_t type = b.ReadByteValue();
    ZUL_ASSERT(b.Position() <= pktSize);
    const int i = tags.FindLinkTag(name);
    // Names the reader lacks, or that lie beyond the offset table, still advance o below.
    if (i >= 1 && size_t(i) <= own) {
      uint16_t& offset = st.Offsets[size_t(i - 1)];
      if (tags.LinkTagType(i) != type) {
        offset = 2;
      } else if (offset != o) {
        // Guard allows only one re-parse. Inside it, a second move just takes the new offset.
        if (offset >= kLinkHeaderSize && !st.Guard) {
          // A known tag moved: the writer's layout changed. Start over from this packet.
          st.ClearOffsets();
          st.Guard = true;
          vante::ScopeExit unguard([&st] { st.Guard = false; });
          const uint8_t r = ParseLinkConfigPacket(st, tags, p, len, pktSize, marked);
          // A fresh round that still waits for more packets reports lsRequested, so the caller
          // asks for the whole configuration again.
          return r == lsConfiguring ? uint8_t(lsRequested) : r;
        }
        offset = uint16_t(o);
      }
    }
    o += LinkValueSize(type, st.WriterRealFormat);
    ZUL_ASSERT(o <= pktSize);
  }
  // PacketNo 1..15 sets its own bit, while packet 0 or a number above 15 sets nothing. A
  // PacketCount above 15 can never complete.
  if (h.PacketNo <= kMaxConfigPackets) st.ReceivedPackets = uint16_t(st.ReceivedPackets | (1u << h.PacketNo));
  for (unsigned k = 1; k <= h.PacketCount; ++k)
    if (k > kMaxConfigPackets || !(st.ReceivedPackets & (1u << k))) return lsConfiguring;
  bool missing = false, mismatch = false;
  for (size_t k = 0; k < own; ++k) {
    uint16_t& offset = st.Offsets[k];
    // Example: offsets {15, 0, 2} become {15, 1, 2} and the result is lsTagsMissing, because a
    // missing tag outranks a type mismatch. With Settled, a tag already at 1 no longer counts as
    // missing.
    if (offset == 0 || (offset == 1 && marked == MarkedTags::StayMissing)) {
      offset = 1;
      missing = true;
    } else if (offset == 2) {
      mismatch = true;
    }
  }
  if (missing) return lsTagsMissing;
  return mismatch ? lsTypeMismatch : lsOK;
}

void ApplyLinkDataPacket(const TLinkReaderState& st, TLinkTags& tags, const uint8_t* p, size_t len,
                         size_t pktSize) {
  const size_t limit = std::min(len, pktSize);
  const int n = std::min<int>(tags.LinkTagCount(), int(st.Offsets.size()));
  // Everything is checked against the bytes received before any tag changes.
  for (int i = 1; i <= n; ++i) {
    const uint16_t at = st.Offsets[size_t(i - 1)];
    if (at < kLinkHeaderSize) continue;
    const uint8_t type = tags.LinkTagType(i);
    // A tag whose type differed holds offset 2 and was skipped above, so the type read here is the
    // one the writer announced.
    if (size_t(at) + LinkValueSize(type, st.WriterRealFormat) > limit) throw ELinkData();
    if (type != dtString) continue;
    const uint16_t slot = LoadLE16(p + at);
    if (slot == 0) continue;
    // A string slot must point past the header, and its length byte and text must end within the
    // limit.
    if (slot < kLinkHeaderSize || size_t(slot) >= limit || size_t(slot) + 1 + p[slot] > limit)
      throw ELinkData();
  }
  for (int i = 1; i <= n; ++i) {
    const uint16_t at = st.Offsets[size_t(i - 1)];
    if (at < kLinkHeaderSize) continue;
    const uint8_t type = tags.LinkTagType(i);
    void* value = tags.LinkTagAddress(i);
    if (!value) continue;
    if (type == dtString) {
      const uint16_t slot = LoadLE16(p + at);
      if (slot != 0)
        StrSet(*static_cast<uint32_t*>(value),
               std::string_view(reinterpret_cast<const char*>(p + slot + 1), p[slot]));
    } else if (type == dtReal && st.WriterRealFormat) {
      const float v = Real48ToSingle(p + at);
      std::memcpy(value, &v, sizeof v);
    } else {
      // Other types, and singles when the writer sends 4-byte reals, are copied raw using the size
      // for the 4-byte real format.
      std::memcpy(value, p + at, LinkValueSize(type, false));
    }
  }
}

}  // namespace kolt
