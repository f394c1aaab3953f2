// Link areas: the sending side (writer) and the receiving side (reader) of one list of named, typed
// tags. A writer sends its configuration (names and types, in up to 15 packets) and then data packets
// with the values at fixed offsets; a reader matches the names against its own tags, by name and
// type, and copies the values of each data packet into the tags it found. Both meet by the area name.
//
// The areas build and read packets in their configurator's buffer (qvdconf.h); the concrete area
// types answer the tag table (name, type, value address of tag i, 1-based). Tag values live where
// TagAddress says: a string tag's address is that of a string handle cell (fbstring.h).
#pragma once

#include <bitset>
#include <cstdint>
#include <vector>

#include "kolt/datalink/linkpacket.h"
#include "kolt/datalink/linkreader.h"
#include "vante/exceptions.h"

namespace kolt {

class TDataLinkConf;

class TDataLinkArea {
public:
  explicit TDataLinkArea(bool writer);
  // Leaves its configurator, when it still belongs to one.
  virtual ~TDataLinkArea();
  TDataLinkArea(const TDataLinkArea&) = delete;
  TDataLinkArea& operator=(const TDataLinkArea&) = delete;

  TDataLinkConf* Conf = nullptr;
  const uint8_t* EnableFlag = nullptr;  // nullptr: always on
  TAreaName AreaName;                   // the current project's name until the owner sets it
  int TagCount = 0;                     // N; at most 255 for an area of this program
  const bool Writer;

  virtual TTagName TagName(uint8_t i) = 0;
  virtual uint8_t TagType(uint8_t i) = 0;
  virtual void* TagAddress(uint8_t i) = 0;

  bool Enabled() const { return EnableFlag == nullptr || *EnableFlag != 0; }
};

// The match state (offsets, received packets, guard, the writer's real format) is the shared
// TLinkReaderState; a tag that a complete round marked missing stays missing in the next.
class TDataLinkReader : public TDataLinkArea, public TLinkReaderState, private TLinkTags {
public:
  TDataLinkReader() : TDataLinkArea(false) {}

  bool Configured = false;  // a data packet has been applied

  // Resizes the offsets to n (at most 255); the caller sets TagCount.
  void SetTagCount(int n);
  void ResetReader();
  // Takes the received configuration packet: 1 more packets due, 2 the writer's layout changed, 3 not
  // all own tags found, 4 a type differs, 5 all found with their types.
  uint8_t ParseLinkConfig();
  // Copies the values of the received data packet into the tags found. Raises ELinkData, before any
  // tag is touched, when a value or string lies beyond the bytes received.
  void ApplyLinkData();

private:
  int LinkTagCount() override { return TagCount; }
  int FindLinkTag(std::string_view name) override;
  uint8_t LinkTagType(int i) override { return TagType(uint8_t(i)); }
  void* LinkTagAddress(int i) override { return TagAddress(uint8_t(i)); }
};

class TDataLinkWriter : public TDataLinkArea {
public:
  TDataLinkWriter() : TDataLinkArea(true) {}

  uint16_t StringAreaStart = 0;  // right after the values; 0 until prepared
  uint16_t DataOffset = 15;      // of the next configuration packet's first tag
  uint8_t FirstTag = 1;          // of the next configuration packet
  uint8_t ConfigPackets = 0;
  uint8_t NextPacket = 1;
  uint8_t RotationMark = 0;  // strings 1..mark wait for a later data packet; 0 when all fit

  // Once the tag list is complete: the string area start and the number of configuration packets.
  void PrepareWriter();
  // The next configuration packet into the buffer: 1 when more are due, 5 after the last.
  uint8_t BuildLinkConfig(uint32_t areaId);
  // The data packet into the buffer.
  void BuildLinkData();
  void ResetWriterConfig();

private:
  std::bitset<256> saturated_;  // tags whose saturation is already logged
};

}  // namespace kolt
