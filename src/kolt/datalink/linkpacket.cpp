/*
 * Encodes and checks the link packet format: little-endian helpers for memory and TQVStream, the
 * fixed 33-byte configuration header, the value size of each data type, saturating 6-byte reals,
 * and the checks on received packets. A sender builds a packet in a buffer and calls
 * SealLinkPacket last. A receiver runs CheckLinkPacket, then CheckLinkConfig for configuration
 * packets, before anything reads the body. TLinkFaultLog limits the log lines for refused packets
 * to one per slot and pause.
 */
#include "kolt/datalink/linkpacket.h"

#include <cmath>
#include <cstring>

#include "kolt/block/fbtypes.h"
#include "kolt/files/crc32.h"
#include "kolt/files/qvfile.h"
#include "kolt/files/real48.h"
#include "kolt/time/qvtimer.h"

namespace kolt {

// Both sides derive the id the same way, so a reader finds a writer's packets by the area name
// alone. The CRC covers only the name's CP1251 bytes, at most 8.
uint32_t LinkAreaId(const TAreaName& name) { return Crc32(name.Bytes().data(), name.Size()); }

uint16_t LoadLE16(const uint8_t* p) { return uint16_t(p[0] | (p[1] << 8)); }
uint32_t LoadLE32(const uint8_t* p) {
  return uint32_t(p[0]) | (uint32_t(p[1]) << 8) | (uint32_t(p[2]) << 16) | (uint32_t(p[3]) << 24);
}
void StoreLE16(uint8_t* p, uint16_t v) {
  p[0] = uint8_t(v);
  p[1] = uint8_t(v >> 8);
}
void StoreLE32(uint8_t* p, uint32_t v) {
  for (int k = 0; k < 4; ++k) p[k] = uint8_t(v >> (8 * k));
}

void PutWord(TQVStream& s, uint16_t v) {
  uint8_t b[2];
  StoreLE16(b, v);
  s.Write(b, 2);
}
void PutDword(TQVStream& s, uint32_t v) {
  uint8_t b[4];
  StoreLE32(b, v);
  s.Write(b, 4);
}
uint16_t GetWord(TQVStream& s) {
  uint8_t b[2];
  s.Read(b, 2);
  return LoadLE16(b);
}
uint32_t GetDword(TQVStream& s) {
  uint8_t b[4];
  s.Read(b, 4);
  return LoadLE32(b);
}

void PutLinkText(TQVStream& s, std::string_view bytes) {
  // Longer texts are cut to 255 bytes, so the length byte always matches the bytes that follow it.
  const uint8_t n = uint8_t(std::min<size_t>(bytes.size(), 255));
  s.WriteByte(n);
  if (n) s.Write(bytes.data(), n);
}

std::string GetLinkText(TQVStream& s) {
  const uint8_t n = s.ReadByteValue();
  std::string out(n, '\0');
  if (n) s.Read(out.data(), n);
  return out;
}

namespace {

// A name of at most 8 bytes as a length byte and 8 bytes, the unused ones 0.
void PutShortName(TQVStream& s, const TAreaName& name) {
  uint8_t b[9] = {};
  b[0] = uint8_t(name.Size());
  std::memcpy(b + 1, name.Bytes().data(), name.Size());
  s.Write(b, 9);
}

TAreaName GetShortName(TQVStream& s) {
  uint8_t b[9];
  s.Read(b, 9);
  // A length byte above 8 is clamped to 8, so the view never leaves the 9-byte field.
  return TAreaName::FromCp1251(
      std::string_view(reinterpret_cast<const char*>(b + 1), std::min<size_t>(b[0], 8)));
}

}  // namespace

// Field order and widths must match ReadConfigHeader exactly: 4+9+9+1+2+1+2+2+1+2 = 33 bytes,
// which is kConfigHeaderSize.
void WriteConfigHeader(TQVStream& s, const TConfigHeader& h) {
  PutDword(s, h.AreaId);
  PutShortName(s, h.AreaName);
  PutShortName(s, h.ProjectName);
  s.WriteByte(h.RealFormat);
  PutWord(s, h.TagCount);
  s.WriteByte(h.PacketCount);
  PutWord(s, h.FirstTag);
  PutWord(s, h.Count);
  s.WriteByte(h.PacketNo);
  PutWord(s, h.DataOffset);
}

TConfigHeader ReadConfigHeader(TQVStream& s) {
  TConfigHeader h;
  h.AreaId = GetDword(s);
  h.AreaName = GetShortName(s);
  h.ProjectName = GetShortName(s);
  h.RealFormat = s.ReadByteValue();
  h.TagCount = GetWord(s);
  h.PacketCount = s.ReadByteValue();
  h.FirstTag = GetWord(s);
  h.Count = GetWord(s);
  h.PacketNo = s.ReadByteValue();
  h.DataOffset = GetWord(s);
  return h;
}

uint16_t LinkValueSize(uint8_t type, bool realFormat) {
  switch (type) {
    case dtBoolean:
    case dtByte: return 1;
    case dtWord:
    case dtSmallint: return 2;
    case dtInteger: return 4;
    case dtReal: return realFormat ? 6 : 4;
    // A string's value in a data packet is a 2-byte slot holding the offset of its length-byte
    // text, not the text itself.
    case dtString: return 2;
    default: return 0;
  }
}

bool SingleToLinkReal(float v, uint8_t out[6]) {
  // NaN has no 6-byte form, so it is written as all zero bytes and reported as saturated.
  if (std::isnan(v)) {
    std::memset(out, 0, 6);
    return false;
  }
  // The largest 6-byte real is just below 2^127; the converter raises from there on.
  if (std::fabs(v) >= 0x1p127f) {
    const uint8_t largest[6] = {0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0x7F};
    std::memcpy(out, largest, 6);
    if (v < 0) out[5] |= 0x80;
    return false;
  }
  SingleToReal48(v, out);
  return true;
}

const char* LinkFaultText(LinkFault f) {
  switch (f) {
    case LinkFault::Short: return "короче заголовка";
    case LinkFault::Long: return "длиннее размера пакета";
    case LinkFault::LengthWord: return "длина тела не совпадает с принятой";
    case LinkFault::Crc: return "неверная CRC";
    case LinkFault::Command: return "неизвестная команда";
    case LinkFault::Config: return "неверная конфигурация";
    case LinkFault::Data: return "пакет данных короче своей конфигурации";
    case LinkFault::Parse: return "ошибка разбора";
    case LinkFault::Records: return "слишком много областей, новая область не учтена";
    default: return "";
  }
}

bool TLinkFaultLog::Due(size_t slot, uint32_t& held) {
  constexpr uint32_t kPause = 6000;  // ticks: one minute
  held = 0;
  if (slot >= kSlots) slot = kSlots - 1;
  Slot& f = slots_[slot];
  // Within 6000 ticks of a slot's last line, a fault is only counted. The first fault of a slot is
  // always due. For example, three more faults inside the pause return false, and the next call
  // after it returns true with held = 3.
  if (f.logged && TimerElapsed(f.last) < kPause) {
    ++f.held;
    return false;
  }
  held = f.held;
  f.logged = true;
  f.held = 0;
  StartTimer(f.last);
  return true;
}

LinkFault CheckLinkPacket(const uint8_t* p, size_t len, size_t pktSize) {
  if (len < kLinkHeaderSize) return LinkFault::Short;
  if (len > pktSize) return LinkFault::Long;
  if (LoadLE16(p + kPktBodyLength) != len - kLinkHeaderSize) return LinkFault::LengthWord;
  // The CRC field itself is excluded: the CRC covers bytes 4 to len-1, the same span that
  // SealLinkPacket hashes.
  if (LoadLE32(p + kPktCrc) != Crc32(p + 4, len - 4)) return LinkFault::Crc;
  if (p[kPktCommand] > lcConfig) return LinkFault::Command;
  return LinkFault::None;
}

bool CheckLinkConfig(const uint8_t* p, size_t len, size_t pktSize) {
  if (len < size_t(kLinkHeaderSize) + kConfigHeaderSize) return false;
  TQVMemBuf b(const_cast<uint8_t*>(p), len);
  b.Seek(kLinkHeaderSize);
  const TConfigHeader h = ReadConfigHeader(b);
  if (h.DataOffset < kLinkHeaderSize || h.TagCount > kMaxAnnouncedTags) return false;
  // The packet's tags must lie inside 1..TagCount. For example, FirstTag 4 with Count 3 needs a
  // TagCount of at least 6. The sum is taken in 32 bits, so FirstTag 0xFFFF plus Count cannot
  // wrap.
  if (h.FirstTag == 0 || uint32_t(h.FirstTag) + h.Count - 1 > h.TagCount) return false;
  size_t pos = b.Position(), offset = h.DataOffset;
  for (uint32_t n = 0; n < h.Count; ++n) {
    // The position is checked before the length byte and again before the type byte are read, so a
    // name running past len is refused here rather than read.
    if (pos >= len) return false;
    pos += 1 + size_t(p[pos]);  // the name
    if (pos >= len) return false;
    // Offsets add up the way ParseLinkConfigPacket adds them. For example, DataOffset 15 with two
    // reals in 6-byte format ends at 27, which must not exceed pktSize.
    offset += LinkValueSize(p[pos++], h.RealFormat != 0);
    if (offset > pktSize) return false;
  }
  return true;
}

void SealLinkPacket(uint8_t* p, size_t len, uint32_t areaId, uint32_t reconfig) {
  // The CRC is stored last because it covers the body length, area id and reconfiguration words
  // written just before it.
  StoreLE16(p + kPktBodyLength, uint16_t(len - kLinkHeaderSize));
  StoreLE32(p + kPktAreaId, areaId);
  StoreLE32(p + kPktReconfig, reconfig);
  StoreLE32(p + kPktCrc, Crc32(p + 4, len - 4));
}

}  // namespace kolt
