/*
 * Drives a DataLink configurator through a pair of cross-connected ports on a test controller.
 * Fixture builds the ports, the configurator, one writer and two readers of the area AREA. Step
 * writes a packet into the partner port, advances manual time by one and calls Serve.
 * RunDataConfInput first configures the readers, then feeds the input as a single packet and
 * checks offsets, area records and string length. It then sends a fresh configuration and data
 * packet to confirm the link still works. RunDlkInput loads a two-area file and then the input as
 * a file, checking which areas each kind of failure leaves. Both run inside DesignerScope and
 * Checked.
 */
#include "fuzz/dataconf_harness.h"

#include <algorithm>
#include <cstring>
#include <exception>
#include <mutex>
#include <utility>

#include "blocks/datalink/datalink_registration.h"
#include "blocks/datalink/qvfbdcnf.h"
#include "blocks/datalink/qvfbdlnk.h"
#include "blocks/ports/ports_registration.h"
#include "blocks/ports/qvfbcros.h"
#include "fuzz/link_controller.h"
#include "kolt/base/qvbputil.h"
#include "kolt/block/fbstring.h"
#include "kolt/block/fbtypes.h"
#include "kolt/datalink/linkpacket.h"
#include "kolt/datalink/qvdtypes.h"
#include "kolt/files/qvfile.h"
#include "kolt/manualtime.h"
#include "kolt/names/kernel_registration.h"
#include "kolt/project/agr.h"
#include "kolt/project/device.h"
#include "platform/blockmem.h"
#include "vante/exceptions.h"
#include "vante/scope_exit.h"

namespace dataconf_fuzz {

namespace {

using namespace blocks;
using namespace kolt;
using Bytes = std::vector<uint8_t>;
using Tags = std::vector<std::pair<std::string, uint8_t>>;

// The order fixes the field numbers 1 to 4. DataPacket's layout and the FieldByIndex(1) and
// FieldByIndex(3) checks depend on it.
const Tags kTags = {{"I", dtInteger}, {"R", dtReal}, {"S", dtString}, {"B", dtBoolean}};
constexpr size_t kMaxInput = 8000;  // the partner port's ring holds 8191

void EnsureSetUp() {
  static std::once_flag once;
  // call_once installs manual time before any block exists, so Step's Advance has a clock to move.
  std::call_once(once, [] {
    kolt_rec::ManualTime::Install(45000.0);
    RegisterKernelTypes();
    RegisterPortBlocks();
    RegisterDataLinkBlocks();
  });
}

// Infos is 0-based while SetFieldType takes 1-based field numbers. Reference 1 ties the block to
// the configurator.
template <class T>
T* AddArea(link_fuzz::Controller& c, uint16_t sub, const char* area, TFBDataConf* conf) {
  T* fb = static_cast<T*>(c.Add(catData, sub));
  fb->SetNRefs(int(kTags.size()));
  for (size_t k = 0; k < kTags.size(); ++k) {
    fb->Infos[k].Name = kTags[k].first;
    fb->SetFieldType(int(k + 1), kTags[k].second);
  }
  fb->AreaName = area;
  fb->Ref(1) = link_fuzz::Controller::Ref(conf);
  return fb;
}

// A 4096-byte buffer is filled as a single packet carrying all tags, each tag a name text and a
// type byte. It is then trimmed to the written length and sealed. The area id comes from the name,
// so "AREA" matches the readers.
Bytes ConfigPacket(const std::string& area, const Tags& tags) {
  Bytes b(4096);
  TQVMemBuf m(b.data(), b.size());
  m.Seek(kPktCommand);
  m.WriteByte(lcConfig);
  TConfigHeader h;
  h.AreaName = TAreaName::FromCp1251(area);
  h.AreaId = LinkAreaId(h.AreaName);
  h.ProjectName = TAreaName::FromCp1251("Partner");
  h.TagCount = h.Count = uint16_t(tags.size());
  h.PacketCount = h.PacketNo = 1;
  h.FirstTag = 1;
  h.DataOffset = kLinkHeaderSize;
  WriteConfigHeader(m, h);
  for (const auto& [name, type] : tags) {
    PutLinkText(m, name);
    m.WriteByte(type);
  }
  b.resize(m.Position());
  SealLinkPacket(b.data(), b.size(), h.AreaId, 0);
  return b;
}

// The data of the readers' area: I 15, R 19, S's slot 23, B 25, the string from 26.
Bytes DataPacket(int32_t i, const std::string& s) {
  // The 26 bytes start as zeros, so every header byte other than the command stays zero until
  // sealing.
  Bytes b(26, 0);
  b[kPktCommand] = lcData;
  StoreLE32(&b[15], uint32_t(i));
  const float r = 2.5f;
  std::memcpy(&b[19], &r, 4);
  // The string slot holds 26, the offset of the length byte appended next. For example, "hello"
  // makes a 32-byte packet.
  StoreLE16(&b[23], 26);
  b[25] = 1;
  b.push_back(uint8_t(s.size()));
  b.insert(b.end(), s.begin(), s.end());
  SealLinkPacket(b.data(), b.size(), LinkAreaId(TAreaName::FromCp1251("AREA")), 0);
  return b;
}

// Each area is written as its 4-byte little-endian id, then its name and the partner name as a
// length byte plus 8 padded bytes. A 0 byte, the tag count as a 16-bit little-endian value and a 1
// byte follow, then the tags. The 8-byte header ends with the area count and the body size, both
// 16-bit little-endian. For example, the two one-tag areas in RunDlkInput make a 62-byte body and
// a 70-byte file.
Bytes DlkFile(const std::vector<std::pair<std::string, Tags>>& areas) {
  Bytes body = {0xFF, 0xFF, 0xFF, 0xFF};
  auto name9 = [&body](const std::string& n) {
    body.push_back(uint8_t(n.size()));
    for (size_t k = 0; k < 8; ++k) body.push_back(k < n.size() ? uint8_t(n[k]) : 0);
  };
  for (const auto& [area, tags] : areas) {
    const uint32_t id = LinkAreaId(TAreaName::FromCp1251(area));
    for (int k = 0; k < 4; ++k) body.push_back(uint8_t(id >> (8 * k)));
    name9(area);
    name9("Partner");
    body.insert(body.end(), {0, uint8_t(tags.size()), uint8_t(tags.size() >> 8), 1});
    for (const auto& [n, t] : tags) {
      body.push_back(uint8_t(n.size()));
      body.insert(body.end(), n.begin(), n.end());
      body.push_back(t);
    }
  }
  Bytes file = {0x01,
                0x4B,
                0x4C,
                0x44,
                uint8_t(areas.size()),
                uint8_t(areas.size() >> 8),
                uint8_t(body.size()),
                uint8_t(body.size() >> 8)};
  file.insert(file.end(), body.begin(), body.end());
  return file;
}

struct Fixture {
  link_fuzz::Controller c{0x13572468};
  TCrossPort* mine = nullptr;
  TCrossPort* partner = nullptr;
  TFBDataConf* conf = nullptr;
  TFBDataLinkWrite* out = nullptr;
  TFBDataLinkRead* plain = nullptr;
  TFBDataLinkRead* byRef = nullptr;

  Fixture() {
    // mine serves the configurator, and the test writes to partner, whose bytes arrive on mine.
    std::tie(mine, partner) = c.AddCrossPorts();
    mine->BufSize = partner->BufSize = 8192;
    conf = static_cast<TFBDataConf*>(c.Add(catMiddleLevel, kDataConfSub));
    conf->Ref(1) = link_fuzz::Controller::Ref(mine);
    conf->Flags = uint16_t((conf->Flags & ~fbOnlyNU) | fbOnlySU);  // placed on this controller
    conf->PktTimeOut = 5;
    out = AddArea<TFBDataLinkWrite>(c, kDataLinkWriteSub, "OUT", conf);
    plain = AddArea<TFBDataLinkRead>(c, kDataLinkReadSub, "AREA", conf);
    byRef = AddArea<TFBDataLinkRead>(c, kDataLinkRefReadSub, "AREA", conf);
    // Field f of the reader points at the writer's field f through reference f + 2; for example,
    // field 1 goes to reference 3.
    for (int f = 1; f <= int(kTags.size()); ++f) byRef->Ref(f + 2) = PackRef(1, out->FBIndex, uint32_t(f));
  }
  // Writes a packet on the partner's end and scans the configurator; false when it raised.
  bool Step(const Bytes& packet, std::string& fault) {
    // An empty packet writes nothing, so the step is only a clock tick and a scan.
    if (!packet.empty()) partner->Write(packet.data(), uint16_t(packet.size()));
    kolt_rec::ManualTime::Advance(1);
    try {
      conf->Serve();
    } catch (const std::exception& e) {
      fault = std::string("raised out of Serve: ") + e.what();
      return false;
    }
    return true;
  }
  // Discards whatever is still unread on the configurator's port, so the next packet starts on an
  // empty port.
  void Drain() {
    uint8_t sink[4096];
    while (mine->Read(sink, sizeof sink) > 0) {}
  }
};

// Offsets 0 to 2 are exempt from the range check. Any larger offset must lie between the link
// header and the packet size.
std::string CheckReader(TFBDataLinkRead* r, TFBDataConf* conf) {
  if (conf->ReaderState(r) > lsOK) return "reader state out of bounds";
  if (r->Offsets.size() > size_t(r->OwnFieldCount)) return "more offsets than fields";
  for (uint16_t o : r->Offsets)
    if (o > 2 && (o < kLinkHeaderSize || o >= conf->PktSize)) return "an offset outside the packet";
  return {};
}

// Runs the whole input in a fixture of its own and expects block memory as it was afterwards (a second
// run may find lazily made tables in place).
template <class Run>
RunResult Checked(Run&& run) {
  RunResult result;
  for (int attempt = 0; attempt < 2; ++attempt) {
    const size_t before = platform::BlockAllocatedBytes();
    result = run();
    if (!result.fault.empty()) return result;
    const size_t after = platform::BlockAllocatedBytes();
    if (after == before) return result;
    if (attempt == 1)
      result.fault = "block memory kept: " + std::to_string(int64_t(after) - int64_t(before)) + " bytes";
  }
  return result;
}

struct DesignerScope {
  // The saved value is read in the member initializer, before the constructor body sets 1, and
  // restored on destruction. The error hook is reset to nullptr rather than to its earlier value.
  uint8_t kind = ProgramKind.load();
  DesignerScope() {
    ProgramKind = 1;
    Hooks().OnShowError = [](const std::string&) {};
  }
  ~DesignerScope() {
    ProgramKind = kind;
    Hooks().OnShowError = nullptr;
  }
};

}  // namespace

RunResult RunDataConfInput(const uint8_t* data, size_t size) {
  EnsureSetUp();
  DesignerScope designer;
  return Checked([&] {
    RunResult result;
    Fixture f;
    try {
      f.c.prj.PrepareRun();
      f.c.prj.StartProject();
      // The first step sends nothing, giving the ports a scan in which to open.
      if (!f.Step({}, result.fault)) return result;  // the ports open
      if (!f.Step(ConfigPacket("AREA", kTags), result.fault)) return result;
      // The message carries the started state, the connection and the flags, to show why the
      // fixture did not configure.
      if (f.conf->ReaderState(f.plain) != lsOK) {
        result.fault = "the fixture's configuration did not configure the reader " +
                       std::to_string(f.conf->Started()) + " " + std::to_string(f.mine->Connected) + " " +
                       std::to_string(f.conf->Flags);
        return result;
      }
      f.Drain();
      const Bytes input(data, data + std::min(size, kMaxInput));
      // The trailing empty step gives the configurator one more scan over whatever the input left
      // in the port.
      if (!f.Step(input, result.fault) || !f.Step({}, result.fault)) return result;
      // Later checks overwrite result.fault, so only the last failed check is reported.
      for (TFBDataLinkRead* r : {f.plain, f.byRef}) {
        const std::string bad = CheckReader(r, f.conf);
        if (!bad.empty()) result.fault = bad;
      }
      if (f.conf->Areas().size() > kMaxConfigRecords) result.fault = "more area records than allowed";
      for (const auto& a : f.conf->Areas())
        if (a->Table.size() != a->TagCount || a->TagCount > kMaxAnnouncedTags)
          result.fault = "an area record out of shape";
      // Field 3 is the string field; its 32-bit value is read as a string handle.
      if (StrView(*static_cast<uint32_t*>(f.plain->FieldByIndex(3))).size() > 255)
        result.fault = "a string too long";
      result.state = f.conf->ReaderState(f.plain);
      result.areas = f.conf->Areas().size();
      // The link goes on: a configuration and data of the area are taken afterwards.
      f.Drain();
      if (!f.Step(ConfigPacket("AREA", kTags), result.fault) ||
          !f.Step(DataPacket(77, "after"), result.fault))
        return result;
      // Only a reader still configured after the input is expected to take the value 77.
      if (f.conf->ReaderState(f.plain) == lsOK && *static_cast<int32_t*>(f.plain->FieldByIndex(1)) != 77)
        result.fault = "a configured reader missed the data that followed";
      f.c.prj.ClosePorts();
    } catch (const vante::EZul& e) {
      result.fault = std::string("fixture: ") + e.what();
    }
    return result;
  });
}

RunResult RunDlkInput(const uint8_t* data, size_t size) {
  EnsureSetUp();
  DesignerScope designer;
  return Checked([&] {
    RunResult result;
    Fixture f;
    // A known two-area file is loaded first, so the test can see whether a failed load keeps or
    // clears areas.
    const Bytes before = DlkFile({{"A", {{"X", dtWord}}}, {"B", {{"Y", dtByte}}}});
    TQVMemStream first;
    first.Write(before.data(), uint16_t(before.size()));
    first.Seek(0);
    f.conf->LoadConfig(first);
    TQVMemStream s;
    // The input is capped at 65535 bytes, the most one 16-bit Write can take; an empty input
    // writes nothing.
    const size_t n = std::min<size_t>(size, 65535);
    if (n) s.Write(data, uint16_t(n));
    s.Seek(0);
    bool aborted = false, failed = false;
    try {
      f.conf->LoadConfig(s);
    } catch (const vante::EAbort&) {
      aborted = true;
    } catch (const vante::EZul&) {
      failed = true;
    } catch (const std::exception& e) {
      result.fault = std::string("an exception of another kind: ") + e.what();
      return result;
    }
    const auto& areas = f.conf->Areas();
    if (aborted && areas.size() != 2) result.fault = "a file of another magic changed the areas";
    // A file too short for its magic fails before anything is read, the areas untouched, as a file of
    // another magic leaves them.
    if (failed && n < 4 && areas.size() != 2)
      result.fault = "a file shorter than its magic changed the areas";
    // A failure at or beyond the magic must leave no areas. After success, each area must be
    // complete, its table size must match its tag count, and its id must come from its name.
    if (failed && n >= 4 && !areas.empty()) result.fault = "a damaged file left areas behind";
    if (areas.size() > kMaxConfigRecords) result.fault = "more area records than allowed";
    for (const auto& a : areas) {
      if (!a->Complete || a->Table.size() != a->TagCount) result.fault = "an area from a file out of shape";
      if (a->AreaId != LinkAreaId(a->AreaName)) result.fault = "an area whose id is not its name's";
    }
    result.areas = areas.size();
    return result;
  });
}

// data_cut is resealed at 20 bytes, keeping the integer at offset 15 and cutting into the real at
// 19. request_all is a header-only packet sealed with area id 0 and kReconfigAll.
std::vector<StartInput> DataConfStartInputs() {
  std::vector<StartInput> inputs;
  inputs.push_back({"data", DataPacket(5, "hello")});
  Bytes cut = DataPacket(5, "hello");
  cut.resize(20);
  SealLinkPacket(cut.data(), cut.size(), LinkAreaId(TAreaName::FromCp1251("AREA")), 0);
  inputs.push_back({"data_cut", cut});
  inputs.push_back(
      {"config_changed", ConfigPacket("AREA", {{"B", dtBoolean}, {"S", dtString}, {"I", dtInteger}})});
  inputs.push_back({"config_other_area", ConfigPacket("OTHER", {{"Z", dtWord}})});
  Bytes request(kLinkHeaderSize, 0);
  SealLinkPacket(request.data(), request.size(), 0, kReconfigAll);
  inputs.push_back({"request_all", request});
  return inputs;
}

// wrong_magic changes only the first byte, and truncated drops the last 4 bytes of the last tag.
std::vector<StartInput> DlkStartInputs() {
  std::vector<StartInput> inputs;
  const Bytes two = DlkFile({{"A", {{"New", dtReal}, {"Two", dtString}}}, {"C", {{"Z", dtInteger}}}});
  inputs.push_back({"two_areas", two});
  Bytes magic = two;
  magic[0] = 0x02;
  inputs.push_back({"wrong_magic", magic});
  inputs.push_back({"truncated", Bytes(two.begin(), two.end() - 4)});
  return inputs;
}

}  // namespace dataconf_fuzz
