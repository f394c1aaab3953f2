// The data-link packet: what a writer and a reader exchange over any packet port. All numbers are
// little-endian, written and read byte by byte at their offsets.
//
//   0  4  CRC-32 (kolt::Crc32) over bytes 4 to the end
//   4  2  body length: packet length minus 15
//   6  4  area id: CRC-32 of the area name's bytes; 0 in an idle packet
//  10  4  reconfiguration request: 0 none, an area id, or 0xFFFFFFFF for every writer
//  14  1  command: 0 idle, 1 data, 2 configuration
//  15 ..  body
//
// A configuration body starts with the 33-byte configuration header (TConfigHeader) followed by one
// entry per tag: the name as a length byte and its bytes, then the tag's data type code. A data body
// holds the values of all tags in tag order, then the strings, each a length byte and its bytes, at
// the offsets their 2-byte slots give (0: not in this packet).
//
// Names on the link are CP1251 bytes: area and project names of at most 8, tag names of at most 255.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "vante/codepage.h"

namespace kolt {

class TQVStream;

constexpr uint16_t kLinkHeaderSize = 15;
constexpr uint16_t kConfigHeaderSize = 33;
constexpr uint16_t kDefaultPktSize = 1467;
constexpr uint8_t kMaxConfigPackets = 15;
constexpr int kMaxAnnouncedTags = 3825;
// Tags are numbered with one byte.
constexpr int kMaxAreaTags = 255;
constexpr uint32_t kReconfigAll = 0xFFFFFFFF;

enum LinkCommand : uint8_t { lcIdle = 0, lcData = 1, lcConfig = 2 };

// Offsets of the packet header and of the tag count word of a configuration header.
constexpr uint16_t kPktCrc = 0, kPktBodyLength = 4, kPktAreaId = 6, kPktReconfig = 10, kPktCommand = 14;
constexpr uint16_t kPktConfigCount = 43;

template <size_t Max>
class TLinkText {
public:
  TLinkText() = default;
  static TLinkText FromCp1251(std::string_view bytes) {
    TLinkText t;
    t.b_ = std::string(bytes.substr(0, Max));
    return t;
  }
  static TLinkText FromUtf8(std::string_view utf8) { return FromCp1251(vante::Utf8ToCp1251(utf8)); }
  std::string_view Bytes() const { return b_; }
  size_t Size() const { return b_.size(); }
  bool Empty() const { return b_.empty(); }
  std::string ToUtf8() const { return vante::Cp1251ToUtf8(b_); }
  bool operator==(const TLinkText&) const = default;

private:
  std::string b_;
};
using TAreaName = TLinkText<8>;
using TTagName = TLinkText<255>;

uint32_t LinkAreaId(const TAreaName& name);

struct TConfigHeader {
  uint32_t AreaId = 0;
  TAreaName AreaName;
  TAreaName ProjectName;
  uint8_t RealFormat = 0;
  uint16_t TagCount = 0;    // N of the whole area
  uint8_t PacketCount = 0;  // configuration packets of the area
  uint16_t FirstTag = 0;    // 1-based number of this packet's first tag
  uint16_t Count = 0;       // tags in this packet
  uint8_t PacketNo = 0;     // this packet's number, 1-based
  uint16_t DataOffset = 0;  // where this packet's first tag lies in a data packet
};
void WriteConfigHeader(TQVStream& s, const TConfigHeader& h);
TConfigHeader ReadConfigHeader(TQVStream& s);

// Little-endian numbers through a stream.
void PutWord(TQVStream& s, uint16_t v);
void PutDword(TQVStream& s, uint32_t v);
uint16_t GetWord(TQVStream& s);
uint32_t GetDword(TQVStream& s);
// Little-endian numbers in memory.
uint16_t LoadLE16(const uint8_t* p);
uint32_t LoadLE32(const uint8_t* p);
void StoreLE16(uint8_t* p, uint16_t v);
void StoreLE32(uint8_t* p, uint32_t v);
// A length-byte text (at most 255 bytes are written).
void PutLinkText(TQVStream& s, std::string_view bytes);
std::string GetLinkText(TQVStream& s);

// Bytes of a value of the data type in a data packet: 6 for singles in the 6-byte real format; 0 for
// block references and unknown codes.
uint16_t LinkValueSize(uint8_t type, bool realFormat);

// A single as a 6-byte real, saturated: beyond the largest 6-byte real (and infinities) the largest of
// the sign, NaN 0. Answers false when it had to saturate.
bool SingleToLinkReal(float v, uint8_t out[6]);

// Why a received packet was refused.
enum class LinkFault : uint8_t {
  None,
  Short,       // fewer than 15 bytes
  Long,        // longer than the packet size
  LengthWord,  // body length word differs from the length received
  Crc,         // CRC mismatch
  Command,     // unknown command
  Config,      // a configuration body that does not hold together
  Data,        // a data packet shorter than its configuration says
  Parse,       // any other fault found while taking the packet apart
  Records,     // too many configuration records: a new area id ignored
  Count_
};
const char* LinkFaultText(LinkFault f);

// Refused packets are logged one line per kind of fault and minute: a flood must not flood the log.
class TLinkFaultLog {
public:
  static constexpr size_t kSlots = 16;
  // Whether a line about the fault of this slot (below kSlots) is due now; when it is, `held` is the
  // number of faults held back since the slot's last line.
  bool Due(size_t slot, uint32_t& held);

private:
  struct Slot {
    uint32_t last = 0;  // tick timer of the last line
    bool logged = false;
    uint32_t held = 0;
  };
  Slot slots_[kSlots];
};

// The checks of the header of a received packet of len bytes.
LinkFault CheckLinkPacket(const uint8_t* p, size_t len, size_t pktSize);
// A configuration body of a packet of len bytes that passed CheckLinkPacket: the data offset is at
// least 15, the tags of the packet lie inside 1..N, N is at most 3825, every entry lies inside the
// packet, and the data offsets it implies stay within pktSize.
bool CheckLinkConfig(const uint8_t* p, size_t len, size_t pktSize);
// Fills in the body length, area id, reconfiguration request and CRC of a packet of len bytes.
void SealLinkPacket(uint8_t* p, size_t len, uint32_t areaId, uint32_t reconfig);

}  // namespace kolt
