// The receiving side's two steps, shared by every reader of the link (the kernel's reader areas and
// the DataLink reader blocks): matching a configuration packet against the reader's own tags, with the
// one re-parse when a known tag moved, and copying a data packet's values into the tags it found.
//
// Both work on exactly the bytes received: the configuration packet has passed CheckLinkPacket and
// CheckLinkConfig; the data packet is checked here, whole, before any tag changes.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string_view>
#include <vector>

#include "vante/exceptions.h"

namespace kolt {

// A received data packet that does not hold what its configuration promised.
class ELinkData : public vante::EZul {
public:
  ELinkData() : vante::EZul("DataLink: пакет данных короче своей конфигурации") {}
};

// What the steps need of a reader's own tags, numbered from 1.
class TLinkTags {
public:
  virtual int LinkTagCount() = 0;
  // The first own tag whose name equals the CP1251 bytes exactly; 0 when there is none.
  virtual int FindLinkTag(std::string_view name) = 0;
  virtual uint8_t LinkTagType(int i) = 0;
  // Where tag i's value lives (a string handle cell for strings); nil: the value is not kept.
  virtual void* LinkTagAddress(int i) = 0;

protected:
  ~TLinkTags() = default;
};

// A reader's match of its tags against the writer's layout.
struct TLinkReaderState {
  // Per tag: 0 unknown, 1 not in the writer's configuration, 2 found with another type, 15 and more
  // the offset of its value in a data packet.
  std::vector<uint16_t> Offsets;
  uint16_t ReceivedPackets = 0;   // bit n: configuration packet n received since the last reset
  bool Guard = false;             // inside the re-parse of a changed layout
  bool WriterRealFormat = false;  // from the last configuration packet

  // No configuration packet received, every offset 0.
  void ClearOffsets();
};

// How a tag that an earlier complete round marked missing (offset 1) counts in the next one.
enum class MarkedTags : uint8_t {
  StayMissing,  // it keeps the result at 3
  Settled,      // only tags still unknown (offset 0) give 3
};

// Takes the configuration packet of len bytes: 1 more packets due, 2 the writer's layout changed, 3 not
// all own tags found, 4 a type differs, 5 all found with their types. Raises (the stream's read error
// or an assertion) on a packet that CheckLinkConfig would refuse.
uint8_t ParseLinkConfigPacket(TLinkReaderState& st, TLinkTags& tags, const uint8_t* p, size_t len,
                              size_t pktSize, MarkedTags marked);
// Copies the values of the data packet of len bytes into the tags found. Raises ELinkData, before any
// tag is touched, when a value or a string lies beyond the bytes received or the packet size.
void ApplyLinkDataPacket(const TLinkReaderState& st, TLinkTags& tags, const uint8_t* p, size_t len,
                         size_t pktSize);

}  // namespace kolt
