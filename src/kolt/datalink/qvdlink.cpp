/*
 * Builds and reads an area's data-link packets in its configurator's buffers. A writer calls
 * PrepareWriter once its tag list is complete, then BuildLinkConfig once per configuration packet
 * and BuildLinkData for each data packet. FirstTag, DataOffset and NextPacket carry the
 * configuration cursor from one call to the next, and RotationMark carries string rotation from
 * one data packet to the next. A reader hands the received bytes to the shared packet parsers and
 * serves its own tag table through the TLinkTags overrides. Every packet routine needs the area to
 * be attached to a configurator.
 */
#include "kolt/datalink/qvdlink.h"

#include <algorithm>
#include <cstring>

#include "kolt/block/fbstring.h"
#include "kolt/block/fbtypes.h"
#include "kolt/datalink/qvdconf.h"
#include "kolt/datalink/qvdtypes.h"
#include "kolt/files/qvfile.h"
#include "kolt/project/qvproject.h"
#include "vante/log.h"

namespace kolt {

namespace {

// Empty when there is no current project; it is the default area name and the project name in each
// configuration header.
TAreaName OwnProjectName() {
  TProject* prj = CurrentProject();
  return prj ? TAreaName::FromUtf8(prj->GetProjectName()) : TAreaName();
}

TDataLinkConf& ConfOf(TDataLinkArea* area) {
  ZUL_ASSERT_MSG(area->Conf != nullptr, "DataLink: область не принадлежит конфигуратору");
  return *area->Conf;
}

}  // namespace

// --- area ---

TDataLinkArea::TDataLinkArea(bool writer) : AreaName(OwnProjectName()), Writer(writer) {}

TDataLinkArea::~TDataLinkArea() {
  if (Conf) Conf->DetachArea(this);
}

// --- reader ---

void TDataLinkReader::SetTagCount(int n) {
  ZUL_ASSERT_MSG(n >= 0 && n <= kMaxAreaTags, "DataLink: в области больше 255 тэгов");
  // New slots start at offset 0, which TagMatch reads as unknown.
  Offsets.resize(size_t(n), 0);
}

void TDataLinkReader::ResetReader() {
  Guard = false;
  Configured = false;
  ClearOffsets();
}

int TDataLinkReader::FindLinkTag(std::string_view name) {
  // Only tags that have both a count entry and an offset slot are searched; the result is the
  // 1-based index of the first exact byte-wise name match, or 0.
  const int n = std::min<int>(TagCount, int(Offsets.size()));
  for (int i = 1; i <= n; ++i)
    if (TagName(uint8_t(i)).Bytes() == name) return i;
  return 0;
}

uint8_t TDataLinkReader::ParseLinkConfig() {
  TDataLinkConf& conf = ConfOf(this);
  const TQVMemBuf& b = conf.Received();
  return ParseLinkConfigPacket(*this, *this, b.Buffer(), b.Size(), conf.PktSize(), MarkedTags::StayMissing);
}

void TDataLinkReader::ApplyLinkData() {
  TDataLinkConf& conf = ConfOf(this);
  const TQVMemBuf& b = conf.Received();
  ApplyLinkDataPacket(*this, *this, b.Buffer(), b.Size(), conf.PktSize());
  // Set only after the apply returns, so an ELinkData leaves it unchanged.
  Configured = true;
}

// --- writer ---

void TDataLinkWriter::ResetWriterConfig() {
  // Tag 1's value sits right after the header; packet 1; no string is pending.
  FirstTag = 1;
  DataOffset = kLinkHeaderSize;
  NextPacket = 1;
  RotationMark = 0;
}

void TDataLinkWriter::PrepareWriter() {
  ZUL_ASSERT_MSG(TagCount >= 0 && TagCount <= kMaxAreaTags, "DataLink: в области больше 255 тэгов");
  if (!Conf) return;
  ResetWriterConfig();
  // With StringAreaStart 0, BuildLinkData writes 0 in every string slot and places no text, so it
  // ends just past the values.
  StringAreaStart = 0;
  Conf->Buf().Seek(0);
  BuildLinkData();
  StringAreaStart = uint16_t(Conf->Buf().Position());
  int calls = 0;
  uint8_t r = 0;
  // Counts packets by building them; the headers built here carry the previous ConfigPackets.
  while (calls < kMaxConfigPackets && r != lsOK) {
    r = BuildLinkConfig(0);
    ++calls;
  }
  ConfigPackets = uint8_t(r == lsOK ? calls : 1);
  // Rewinds the cursor so the first real call starts at packet 1.
  ResetWriterConfig();
}

uint8_t TDataLinkWriter::BuildLinkConfig(uint32_t areaId) {
  TDataLinkConf& conf = ConfOf(this);
  TQVMemBuf& b = conf.Buf();
  const int n = TagCount;
  if (n > kMaxAnnouncedTags) throw vante::ERangeError();
  TConfigHeader h;
  h.AreaId = areaId;
  h.AreaName = AreaName;
  h.ProjectName = OwnProjectName();
  h.RealFormat = conf.RealFormat ? 1 : 0;
  h.TagCount = uint16_t(n);
  h.PacketCount = ConfigPackets;
  h.FirstTag = FirstTag;
  h.Count = uint16_t(n - FirstTag + 1);
  h.PacketNo = NextPacket;
  h.DataOffset = DataOffset;
  b.Seek(kPktCommand);
  b.WriteByte(lcConfig);
  WriteConfigHeader(b, h);
  // Keeps this packet's start tag, since FirstTag moves on when the packet fills.
  const uint32_t first = FirstTag;
  for (int i = FirstTag; i <= n; ++i) {
    const TTagName name = TagName(uint8_t(i));
    const uint8_t type = TagType(uint8_t(i));
    // One byte before the name plus the type byte; e.g. packet 256 at position 250 fits a 4-byte
    // name (250+1+4+1=256), not a 5-byte one.
    if (b.Position() + 1 + name.Size() + 1 > conf.PktSize()) {
      // The packet is full: the rest go in the next one.
      StoreLE16(b.Buffer() + kPktConfigCount, uint16_t(uint32_t(i) - first));
      FirstTag = uint8_t(i);
      if (++NextPacket > kMaxConfigPackets) throw vante::ERangeError();
      return lsConfiguring;
    }
    PutLinkText(b, name.Bytes());
    b.WriteByte(type);
    ZUL_ASSERT(b.Position() <= conf.PktSize());
    // Offsets add up over all configuration packets, giving each value's place in the data packet.
    DataOffset = uint16_t(DataOffset + LinkValueSize(type, conf.RealFormat));
    ZUL_ASSERT(DataOffset <= conf.PktSize());
  }
  // The position stays at the packet's end; only the cursor starts over.
  ResetWriterConfig();
  return lsOK;
}

void TDataLinkWriter::BuildLinkData() {
  TDataLinkConf& conf = ConfOf(this);
  TQVMemBuf& b = conf.Buf();
  const uint32_t pkt = conf.PktSize();
  b.Seek(kPktCommand);
  b.WriteByte(lcData);
  // s is where the next string text goes, after the values; 0 means unprepared.
  uint32_t s = StringAreaStart;
  int k = 0;
  bool heldBack = false;  // a string did not fit: the next packet goes on from it
  for (int i = 1; i <= TagCount; ++i) {
    const uint8_t type = TagType(uint8_t(i));
    const uint16_t size = LinkValueSize(type, conf.RealFormat);
    ZUL_ASSERT(b.Position() + size <= pkt);
    const void* value = TagAddress(uint8_t(i));
    if (type == dtString) {
      ++k;
      const std::string_view text =
          value ? StrView(*static_cast<const uint32_t*>(value)) : std::string_view();
      // A length byte plus at most 255 characters; a 300-character text counts as 256.
      const uint32_t stored = 1 + uint32_t(std::min<size_t>(text.size(), 255));
      if (s == 0) {
        PutWord(b, 0);
      } else if (k <= RotationMark) {
        PutWord(b, 0);  // went out in an earlier packet of this round
      } else if (k > RotationMark + 1 && s + stored > pkt) {
        PutWord(b, 0);
        if (!heldBack) RotationMark = uint8_t(k - 1);
        heldBack = true;
      } else if (s >= pkt) {
        PutWord(b, 0);  // the values fill the packet: no string fits, not even cut
      } else {
        PutWord(b, uint16_t(s));
        const uint32_t slotEnd = b.Position();
        // The first string after the mark always goes out, cut to what is left of the packet.
        const size_t room = pkt - s - 1;
        b.Seek(s);
        PutLinkText(b, text.substr(0, std::min(text.size(), room)));
        s = b.Position();
        b.Seek(slotEnd);
      }
    } else if (type == dtReal && conf.RealFormat) {
      uint8_t r[6];
      float v = 0;
      if (value) std::memcpy(&v, value, sizeof v);
      // Logged once per tag; nothing here clears saturated_.
      if (!SingleToLinkReal(v, r) && !saturated_[size_t(i)]) {
        saturated_[size_t(i)] = true;
        vante::Log("DataLink " + AreaName.ToUtf8() + ": значение тэга " + TagName(uint8_t(i)).ToUtf8() +
                       " не представимо 6-байтовым вещественным, передаётся ближайшее",
                   3);
      }
      b.Write(r, 6);
    } else if (size > 0) {
      uint8_t zero[4] = {};
      b.Write(value ? value : zero, size);
    }
  }
  // All strings went out: the next packet starts a new round.
  if (!heldBack) RotationMark = 0;
  // Leaves the position at the packet's end, which PrepareWriter reads.
  if (s != 0) b.Seek(s);
}

}  // namespace kolt
