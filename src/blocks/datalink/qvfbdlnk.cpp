/*
 * Implements the DataLink reader and writer blocks on a common base that registers with a
 * configurator through reference 1, reads its condition through reference 2, and in the
 * by-reference kinds binds each tag to another block's field. Readers take configuration packets
 * to learn the offset of each of their tags and then copy data packets into their fields; in the
 * designer they are checked against the area records the configurator keeps. Writers of one area
 * form a chain ordered by the configurator. The first writer in the chain sizes the area, then
 * fills the configurator's shared buffer with configuration fragments or data for the whole chain.
 */
#include "blocks/datalink/qvfbdlnk.h"

#include <algorithm>
#include <cstring>

#include "blocks/datalink/qvfbdcnf.h"
#include "kolt/base/qvbputil.h"
#include "kolt/block/fberror.h"
#include "kolt/block/fbstring.h"
#include "kolt/block/fbtypes.h"
#include "kolt/block/qvfbutil.h"
#include "kolt/datalink/linkpacket.h"
#include "kolt/datalink/qvdtypes.h"
#include "kolt/files/fbrecord.h"
#include "kolt/files/qvfile.h"
#include "kolt/project/device.h"
#include "kolt/project/qvproject.h"
#include "platform/blockmem.h"
#include "vante/codepage.h"
#include "vante/exceptions.h"
#include "vante/log.h"

namespace blocks {

using namespace kolt;

namespace {

// Returns the current project's name as area-name bytes, or an empty string when no project is
// open.
std::string OwnProjectName() {
  TProject* prj = CurrentProject();
  return prj ? std::string(TAreaName::FromUtf8(prj->GetProjectName()).Bytes()) : std::string();
}

// A name in a lower-level file: a length byte and 8 bytes, the unused ones 0.
constexpr size_t kLowerNameSize = 9;

}  // namespace

// --- the common base ---------------------------------------------------------------------------------

TFBDataLink::TFBDataLink(uint8_t agr, uint16_t pos) : TFBData(agr, pos) {
  Flags |= fbOnlySU;
  // A new block names its area after its own project until told otherwise.
  AreaName = OwnProjectName();
}

// Unregistering keeps the configurator from holding a pointer to a destroyed block.
TFBDataLink::~TFBDataLink() {
  if (Conf) Conf->RemoveSide(this);
  Conf = nullptr;
}

// Readers and writers with the same area key get the same id, which is how the configurator pairs
// them.
uint32_t TFBDataLink::AreaId() const { return LinkAreaId(TAreaName::FromCp1251(AreaKey())); }

std::string TFBDataLink::TagName(int i) {
  ZUL_ASSERT(i >= 1 && i <= OwnFieldCount);
  return vante::Utf8ToCp1251(Infos[size_t(i - 1)].Name);
}

// Areas are named by at most 8 bytes, the same limit InitRefsPtr enforces on stored names.
void TFBDataLink::SetAreaName(std::string_view cp1251) { AreaName = std::string(cp1251.substr(0, 8)); }

// References 1 and 2 are the configurator and Cond; by-reference blocks add one reference per tag
// after them.
int TFBDataLink::RefCount() { return ByReference() ? OwnFieldCount + kDataLinkOwnRefs : kDataLinkOwnRefs; }

// For by-reference blocks, n counts both own references and tags, so n = 5 gives three tags. Every
// tag then takes the bound access kind.
void TFBDataLink::SetRefCount(int n) {
  if (!ByReference()) {
    TFBData::SetRefCount(n);
    return;
  }
  ZUL_ASSERT(n >= kDataLinkOwnRefs && n <= 255);
  if (n != RefCount()) SetNRefs(n - kDataLinkOwnRefs);
  for (int i = 1; i <= OwnFieldCount; ++i) SetFieldAccessKind(i, BoundAccessKind());
}

void TFBDataLink::FieldCountChanged(int n) {
  if (!ByReference()) return;
  // New slots are 0, which BindingOf and BindFields treat as naming no field.
  Refs.resize(size_t(n + kDataLinkOwnRefs), 0);
  ResizeTargets(n + kDataLinkOwnRefs);
}

bool TFBDataLink::MayBind(const void*) const { return true; }

// Field i maps to the reference i plus the own references. Until BindFields has run, each call
// resolves the target again and caches it in Targets.
void* TFBDataLink::BindingOf(int i) {
  const int r = i + kDataLinkOwnRefs;
  if (!Targets || r > RefCount() || size_t(r) > Refs.size()) return nullptr;
  if (!Bound) {
    // Resolved on first use until the references are resolved as a whole.
    void* t = nullptr;
    // A reference whose field part is 0 names no field and stays unbound.
    if (RefField(Refs[size_t(r - 1)]) != 0) {
      try {
        t = GetRefTarget(r);
      } catch (const std::exception&) {
        t = nullptr;  // GetRefTarget dropped the reference
      }
    }
    // Readers refuse shared constant cells, so such a target stays unbound.
    if (t && !MayBind(t)) t = nullptr;
    Targets[r - 1] = platform::ToGuest(t);
  }
  return Targets[r - 1] ? platform::FromGuest(Targets[r - 1]) : nullptr;
}

// A bound tag reads and writes its target field; an unbound one uses the block's own storage.
void* TFBDataLink::FieldByIndex(int i) {
  if (ByReference() && i >= 1 && i <= OwnFieldCount)
    if (void* bound = BindingOf(i)) return bound;
  return TFBData::FieldByIndex(i);
}

// Formatting goes through the target block, so the text matches how the source field shows that
// value.
std::string TFBDataLink::FieldValueText(int i, const void* value) {
  if (ByReference() && i >= 1 && i <= OwnFieldCount && BindingOf(i)) {
    const uint32_t ref = Refs[size_t(i + kDataLinkOwnRefs - 1)];
    TDevice* dev = MyDevice();
    if (TFB* target = dev ? dev->GetFBByRef(ref) : nullptr)
      return target->FieldValueText(int(RefField(ref)), value);
  }
  return TFBData::FieldValueText(i, value);
}

// Resolves every tag in one pass and adopts the type of each target field.
void TFBDataLink::BindFields(TDevice* dev) {
  if (!Targets) ResizeTargets(RefCount());
  bool changed = false;
  for (int i = 1; i <= OwnFieldCount; ++i) {
    const int r = i + kDataLinkOwnRefs;
    const uint32_t ref = Refs[size_t(r - 1)];
    void* t = nullptr;
    int type = -1;
    if (dev && RefField(ref) != 0) {
      if (TFB* target = dev->GetFBByRef(ref)) {
        try {
          t = GetRefTarget(r);
        } catch (const std::exception&) {
          ReportFbException("TFBDataLink.InitRefsPtr", this);
          t = nullptr;
        }
        if (t && !MayBind(t)) t = nullptr;
        if (t) type = target->FieldType(RefField(ref));
      }
    }
    Targets[r - 1] = platform::ToGuest(t);
    // The type stays unchanged when nothing resolved (type -1) or the type is out of range;
    // BoundTypeChanged runs once after the loop.
    if (type >= dtNone && type <= dtBlock && type != Infos[size_t(i - 1)].DataType) {
      SetFieldType(i, uint8_t(type));
      changed = true;
    }
  }
  // From here BindingOf reads the cache instead of resolving again.
  Bound = 1;
  if (changed) BoundTypeChanged();
}

void TFBDataLink::InitRefsPtr(TDevice* dev) {
  if (AreaName.size() > 8) AreaName.resize(8);
  ZUL_ASSERT_MSG(Refs.size() >= size_t(kDataLinkOwnRefs), "DataLink: нет массива ссылок");
  ZUL_ASSERT_MSG(RefField(Refs[0]) == 0, "DataLink: ссылка на конфигуратор указывает на поле");
  // Refs[0] is the configurator; a target of any other kind leaves Conf null.
  TFBDataConf* conf = dev && Refs[0] ? dynamic_cast<TFBDataConf*>(dev->GetFBByRef(Refs[0])) : nullptr;
  // When the block moves to another configurator, it first leaves the old one.
  if (conf != Conf) {
    if (Conf) Conf->RemoveSide(this);
    Conf = conf;
  }
  if (Conf) {
    // An emptied name leaves the configurator: its old area id no longer names it.
    if (AreaName.empty())
      Conf->RemoveSide(this);
    else
      Conf->AddSide(this);
  }
  // Cond points at the value behind reference 2, or is null without a device.
  Cond = dev ? static_cast<const uint8_t*>(GetRefValueAddr(2, dev)) : nullptr;
  if (ByReference()) BindFields(dev);
}

// Writes a length word and the area name. Lower-level streams add a 9-byte entry per tag; name
// "AB" with 3 tags gives 1+2+27 = 30.
void TFBDataLink::SaveExtra(TQVStream& s, uint32_t streamFlags) {
  const bool lower = !(streamFlags & sfMiddleLevel);
  const size_t name = std::min<size_t>(AreaName.size(), 255);
  const size_t length = 1 + name + (lower ? kLowerNameSize * size_t(OwnFieldCount) : 0);
  ZUL_ASSERT(length <= 0xFFFF);
  s.WriteWord(uint16_t(length));
  PutLinkText(s, AreaName);
  if (!lower) return;
  for (int i = 1; i <= OwnFieldCount; ++i) {
    const std::string tag = TagName(i);
    uint8_t b[kLowerNameSize] = {};
    // Longer tag names are cut to 8 bytes in lower-level files.
    b[0] = uint8_t(std::min<size_t>(tag.size(), 8));
    std::memcpy(b + 1, tag.data(), b[0]);
    s.Write(b, kLowerNameSize);
  }
}

void TFBDataLink::LoadExtra(TQVStream& s, uint32_t streamFlags) {
  const uint16_t length = s.ReadWordValue();
  // A zero length keeps the current name.
  if (length == 0) return;
  // Read within its own length: a damaged word or name fails this block's load, nothing beyond.
  std::vector<uint8_t> bytes(length);
  s.Read(bytes.data(), length);
  TQVMemBuf b(bytes.data(), bytes.size());
  std::string name = GetLinkText(b);
  std::vector<std::string> tags;
  if (!(streamFlags & sfMiddleLevel)) {
    for (int i = 1; i <= OwnFieldCount; ++i) {
      uint8_t e[kLowerNameSize];
      b.Read(e, kLowerNameSize);
      tags.emplace_back(reinterpret_cast<const char*>(e + 1), std::min<size_t>(e[0], 8));
    }
  }
  // The block changes only after every byte has been parsed.
  AreaName = std::move(name);
  for (size_t k = 0; k < tags.size(); ++k) Infos[k].Name = vante::Cp1251ToUtf8(tags[k]);
  // Registers again under the loaded name when the configurator is already known.
  if (Conf && !AreaKey().empty()) Conf->AddSide(this);
}

// Infos 1 and 2 are static. Tag references from 3 are rebuilt in fieldRefs_ on each call.
TRefInfo* TFBDataLink::RefInfoByIndex(int r) {
  static TRefInfo conf{1, "DataConf", "Конфигуратор DataLink", catMiddleLevel, kDataConfSub, 3, nullptr};
  static TRefInfo cond{6, "Cond", "Флаг выполнения", 0, 0, 0, nullptr};
  if (r == 1) return &conf;
  if (r == 2) return &cond;
  if (!ByReference() || r < 3 || r > RefCount()) return nullptr;
  if (fieldRefs_.size() < size_t(r)) fieldRefs_.resize(size_t(r));
  TRefInfo& info = fieldRefs_[size_t(r - 1)];
  // The slot's name is the reference number minus 1: stored files match references by these names.
  info = TRefInfo{
      15, std::to_string(r - 1), IsReader() ? "Принимаемое поле" : "Передаваемое поле", 0, 0, 0, nullptr};
  return &info;
}

// --- readers -----------------------------------------------------------------------------------------

TFBDataLinkRead::TFBDataLinkRead(uint8_t agr, uint16_t pos) : TFBDataLink(agr, pos) {
  SubType = kDataLinkReadSub;
}

TFBDataLinkRefRead::TFBDataLinkRefRead(uint8_t agr, uint16_t pos) : TFBDataLinkRead(agr, pos) {
  SubType = kDataLinkRefReadSub;
}

void TFBDataLinkRead::Initialize() {
  TFBData::Initialize();
  // Guard is cleared before Reset so the offset table is rebuilt from scratch.
  Guard = false;
  Reset();
}

// Clearing names_ makes FindLinkTag rebuild its index on the next call.
void TFBDataLinkRead::Reset() {
  Offsets.resize(size_t(OwnFieldCount), 0);
  ClearOffsets();
  names_.clear();
}

void TFBDataLinkRead::FieldCountChanged(int n) {
  TFBDataLink::FieldCountChanged(n);
  Offsets.resize(size_t(n), 0);
  names_.clear();
}

void TFBDataLinkRead::InsertField(int n) {
  TFBDataLink::InsertField(n);
  Reset();
}

void TFBDataLinkRead::DeleteField(int n) {
  TFBDataLink::DeleteField(n);
  Reset();
}

bool TFBDataLinkRead::MayBind(const void* target) const { return !IsSharedConstCell(target); }

// Keeps (name, field number) pairs sorted and rebuilds them when the field count changed. It finds
// a name by binary search and returns 0 when the name is absent. With duplicate names, the lowest
// field number wins, because pairs with equal names sort by number.
int TFBDataLinkRead::FindLinkTag(std::string_view name) {
  if (names_.size() != size_t(OwnFieldCount)) {
    names_.clear();
    names_.reserve(size_t(OwnFieldCount));
    for (int i = 1; i <= OwnFieldCount; ++i) names_.emplace_back(TagName(i), i);
    std::sort(names_.begin(), names_.end());
  }
  auto it =
      std::lower_bound(names_.begin(), names_.end(), name,
                       [](const std::pair<std::string, int>& e, std::string_view n) { return e.first < n; });
  return it != names_.end() && it->first == name ? it->second : 0;
}

uint8_t TFBDataLinkRead::LinkTagType(int i) { return Infos[size_t(i - 1)].DataType; }

uint8_t TFBDataLinkRead::ParseConfig(const uint8_t* p, size_t len, size_t pktSize) {
  // The offset table must match the field count before a configuration is parsed into it.
  if (Offsets.size() != size_t(OwnFieldCount)) Reset();
  return ParseLinkConfigPacket(*this, *this, p, len, pktSize, MarkedTags::Settled);
}

void TFBDataLinkRead::ApplyData(const uint8_t* p, size_t len, size_t pktSize) {
  ApplyLinkDataPacket(*this, *this, p, len, pktSize);
}

// Runs only in the designer and only when the configurator has every area complete. A missing area
// gives one message and stops. Each tag then gets a message of its own: a type mismatch when the
// area gives it another type, and not found when the area gives 0.
void TFBDataLinkRead::CheckSettings(std::string& text) {
  TFBData::CheckSettings(text);
  if (!TFBDataConf::KeepsAreas() || !Conf || !Conf->AllAreasComplete()) return;
  const std::string area = vante::Cp1251ToUtf8(AreaKey());
  const std::string self = DescribeFB(this), conf = DescribeFB(Conf);
  if (!Conf->HasArea(AreaKey())) {
    text =
        JoinLines(text, FormatText("В %s конфигурация области %s не загружена в конфигуратор %s. ЗАГРУЗИТЕ "
                                   "НОВУЮ КОНФИГУРАЦИЮ!",
                                   self.c_str(), area.c_str(), conf.c_str()));
    return;
  }
  for (int i = 1; i <= OwnFieldCount; ++i) {
    const TFieldInfoFull& d = Infos[size_t(i - 1)];
    const uint8_t theirs = Conf->AreaTagType(AreaKey(), TagName(i));
    if (theirs == d.DataType) continue;
    if (theirs != 0)
      text = JoinLines(
          text, FormatText("В %s таг %s (%s) не совпал по типу с тем, что задано (%s) в конфигурации "
                           "области %s, загруженной в конфигуратор %s. ОБНОВИТЕ КОНФИГУРАЦИЮ!",
                           self.c_str(), d.Name.c_str(), DataTypeName(d.DataType), DataTypeName(theirs),
                           area.c_str(), conf.c_str()));
    else
      text =
          JoinLines(text, FormatText("В %s таг %s типа %s не найден в конфигурации области %s, загруженной в "
                                     "конфигуратор %s. ЗАГРУЗИТЕ НОВУЮ КОНФИГУРАЦИЮ!",
                                     self.c_str(), d.Name.c_str(), DataTypeName(d.DataType), area.c_str(),
                                     conf.c_str()));
  }
}

// --- writers -----------------------------------------------------------------------------------------

TFBDataLinkWrite::TFBDataLinkWrite(uint8_t agr, uint16_t pos) : TFBDataLink(agr, pos) {
  SubType = kDataLinkWriteSub;
  Flags &= uint16_t(~fbComplex);
}

TFBDataLinkRefWrite::TFBDataLinkRefWrite(uint8_t agr, uint16_t pos) : TFBDataLinkWrite(agr, pos) {
  SubType = kDataLinkRefWriteSub;
}

// Moves the configuration cursor to tag 1, the offset right after the header, fragment 1, and no
// string rotation.
void TFBDataLinkWrite::ResetCursor() {
  NextTag = 1;
  FirstTag = 1;
  CfgOffset = kLinkHeaderSize;
  FragNo = 1;
  Rotation = 0;
}

void TFBDataLinkWrite::Initialize() {
  TFBData::Initialize();
  // Only the chain's first writer sizes the area; the others count just their own tags.
  if (Conf && Conf->FirstWriter(this))
    PrepareArea();
  else
    TagTotal = OwnFieldCount;
  ResetCursor();
}

// Totals the tags of every writer in the chain and raises when that exceeds the tag limit.
void TFBDataLinkWrite::PrepareArea() {
  ZUL_ASSERT(Conf != nullptr);
  const std::vector<TFBDataLinkWrite*> chain = Conf->AreaWriters(AreaId());
  uint32_t total = 0;
  for (TFBDataLinkWrite* w : chain) total += w->OwnFieldCount;
  if (total > uint32_t(kMaxDataLinkTags)) throw vante::ERangeError();
  ResetCursor();
  TagTotal = uint16_t(total);
  for (TFBDataLinkWrite* w : chain) w->NextTag = 1;
  ClearStringRotation();
  // The strings begin right after the fixed values of every writer of the area.
  const bool real = Conf->UseReal48 != 0;
  uint32_t fixed = kLinkHeaderSize;
  for (TFBDataLinkWrite* w : chain)
    for (int i = 1; i <= w->OwnFieldCount; ++i)
      fixed += LinkValueSize(w->Infos[size_t(i - 1)].DataType, real);
  // Fixed values sized past 65,535 clamp the string start to 0xFFFF.
  StringAreaStart = uint16_t(std::min<uint32_t>(fixed, 0xFFFF));
  ConfigTooLong = 0;
  FragCount = 1;
  // Each BuildConfig call builds the next fragment, so n ends as the fragment that finished the
  // round. Tags needing 2.5 packets give FragCount 3, capped at kMaxConfigPackets. Sizing is
  // skipped when the packet size is invalid or the fixed values alone overflow a packet, and
  // FragCount stays 1.
  if (TFBDataConf::PktSizeValid(Conf->PacketSize()) && fixed <= Conf->PacketSize()) {
    for (uint8_t n = 1; n <= kMaxConfigPackets; ++n) {
      FragCount = n;
      if (BuildConfig(0) == lsOK) break;
    }
  }
  // Sizing moved every writer's cursor; resetting it makes real sending start at tag 1.
  for (TFBDataLinkWrite* w : chain) w->NextTag = 1;
  ResetCursor();
}

void TFBDataLinkWrite::ClearStringRotation() {
  if (!Conf) {
    Rotation = 0;
    return;
  }
  for (TFBDataLinkWrite* w = Conf->FirstWriterOf(AreaId()); w; w = Conf->NextWriter(w)) w->Rotation = 0;
  Rotation = 0;
}

// Writes the command and header, then one name-and-type entry per tag. It starts at this writer's
// NextTag and continues down the chain. The entry count is patched in after the loop.
uint8_t TFBDataLinkWrite::BuildConfig(uint32_t areaId) {
  ZUL_ASSERT(Conf != nullptr);
  if (TagTotal > kMaxDataLinkTags) throw vante::ERangeError();
  TQVMemBuf& b = Conf->Buffer();
  const uint32_t pkt = Conf->PacketSize();
  const bool real = Conf->UseReal48 != 0;
  TConfigHeader h;
  h.AreaId = areaId;
  h.AreaName = TAreaName::FromCp1251(AreaKey());
  h.ProjectName = TAreaName::FromCp1251(OwnProjectName());
  h.RealFormat = real ? 1 : 0;
  h.TagCount = TagTotal;
  h.PacketCount = FragCount;
  h.FirstTag = FirstTag;
  // Count runs from FirstTag to the area's last tag, not only the tags this packet holds.
  h.Count = uint16_t(TagTotal >= FirstTag ? TagTotal - FirstTag + 1 : 0);
  h.PacketNo = FragNo;
  h.DataOffset = CfgOffset;
  b.Seek(kPktCommand);
  b.WriteByte(lcConfig);
  WriteConfigHeader(b, h);
  uint32_t offset = CfgOffset, entries = 0;
  bool finished = true;
  // The loop stops at the first writer that runs out of room; that writer's NextTag stays on its
  // first unsent tag.
  for (TFBDataLinkWrite* w = this; w && finished; w = Conf->NextWriter(w)) {
    const bool cut = (w->Flags & fbOnlyNU) != 0;
    int i = w->NextTag;
    for (; i <= w->OwnFieldCount; ++i) {
      std::string name = w->TagName(i);
      // Writers flagged fbOnlyNU send names cut to 8 bytes.
      if (cut && name.size() > 8) name.resize(8);
      const uint8_t type = w->Infos[size_t(i - 1)].DataType;
      // An entry needs a length byte, the name and a type byte.
      if (b.Position() + 1 + std::min<size_t>(name.size(), 255) + 1 > pkt) {
        finished = false;  // the rest go in the next packet, from this tag on
        break;
      }
      PutLinkText(b, name);
      b.WriteByte(type);
      // offset tracks where each tag's value will sit in a data packet, so the next fragment's
      // DataOffset points at its first tag's value.
      offset += LinkValueSize(type, real);
      ++entries;
      ZUL_ASSERT(b.Position() <= pkt);
      ZUL_ASSERT(offset <= pkt);
    }
    w->NextTag = uint16_t(i);
  }
  StoreLE16(b.Buffer() + kPktConfigCount, uint16_t(entries));
  if (finished || FragNo >= kMaxConfigPackets) {
    // The last packet of the round; an area that needs more than 15 ends its round with the 15th.
    ConfigTooLong = finished ? 0 : 1;
    for (TFBDataLinkWrite* w = this; w; w = Conf->NextWriter(w)) w->NextTag = 1;
    CfgOffset = kLinkHeaderSize;
    FragNo = 1;
    FirstTag = 1;
    return lsOK;
  }
  ++FragNo;
  CfgOffset = uint16_t(offset);
  // A fragment that carried 40 entries from tag 1 makes the next one start at tag 41.
  FirstTag = uint16_t(FirstTag + entries);
  return lsConfiguring;
}

// Writes fixed values in chain order after the header. Each string slot holds a word offset into
// the string area that starts at StringAreaStart. Rotation marks the strings already sent, so
// strings too long for one packet are spread over several.
void TFBDataLinkWrite::BuildData() {
  ZUL_ASSERT(Conf != nullptr);
  TQVMemBuf& b = Conf->Buffer();
  const uint32_t pkt = Conf->PacketSize();
  const bool real = Conf->UseReal48 != 0;
  b.Seek(kPktCommand);
  b.WriteByte(lcData);
  uint32_t s = StringAreaStart;
  bool allFitted = true;
  for (TFBDataLinkWrite* w = this; w; w = Conf->NextWriter(w)) {
    for (int i = 1; i <= w->OwnFieldCount; ++i) {
      const uint8_t type = w->Infos[size_t(i - 1)].DataType;
      const uint16_t size = LinkValueSize(type, real);
      ZUL_ASSERT(b.Position() + size <= pkt);
      const void* value = w->FieldByIndex(i);
      if (type == dtString) {
        const std::string_view text =
            value ? StrView(*static_cast<const uint32_t*>(value)) : std::string_view();
        const uint32_t stored = 1 + uint32_t(std::min<size_t>(text.size(), 255));
        uint8_t& r = w->Rotation;
        if (s == 0 || r >= i) {
          PutWord(b, 0);  // sizing, or it went out in an earlier packet of the rotation
        } else if (s + stored > pkt && (r + 1 < i || s >= pkt)) {
          // It waits for a later packet; with no room even for its length byte, so does the first.
          PutWord(b, 0);
          // Only the first string that waits sets the rotation, so the next packet resumes there.
          if (allFitted) r = uint8_t(i - 1);
          allFitted = false;
        } else {
          PutWord(b, uint16_t(s));
          const uint32_t slotEnd = b.Position();
          // One byte is left for the length byte PutLinkText writes.
          const size_t room = pkt - s - 1;
          b.Seek(s);
          PutLinkText(b, text.substr(0, std::min(text.size(), room)));
          s = b.Position();
          b.Seek(slotEnd);
        }
      } else if (type == dtReal && real) {
        float v = 0;
        if (value) std::memcpy(&v, value, sizeof v);
        uint8_t r6[6];
        if (!SingleToLinkReal(v, r6)) {
          std::vector<uint8_t>& logged = w->saturated_;
          // The flags are indexed by field number, so each tag that overflows is logged only once.
          if (logged.size() <= size_t(i)) logged.resize(size_t(w->OwnFieldCount) + 1, 0);
          if (!logged[size_t(i)]) {
            logged[size_t(i)] = 1;
            vante::Log("DataLink " + vante::Cp1251ToUtf8(AreaKey()) + ": значение тэга " +
                           w->Infos[size_t(i - 1)].Name +
                           " не представимо 6-байтовым вещественным, передаётся ближайшее",
                       3);
          }
        }
        // The six bytes go out even when conversion failed; they then hold the nearest
        // representable value.
        b.Write(r6, 6);
      } else if (size > 0) {
        const uint8_t zero[4] = {};
        // A tag with no value sends zeros.
        b.Write(value ? value : zero, size);
      }
    }
  }
  // When every string fitted, the rotation starts over at the next packet.
  if (allFitted) ClearStringRotation();
  // Leaves the buffer position after the last string written; with no string area, it stays after
  // the fixed values.
  if (s != 0) b.Seek(s);
}

}  // namespace blocks
