/*
 * Feeds chunked fuzz input to a settings link over a null-port pair in a fixture controller, with
 * each chunk's scan played as master or slave. After every step it checks the following: the
 * settings image changes only with a load; only a master sends, and only its own image; no
 * non-setting field moves; and a block-valued setting still names a block. Fixture builds the
 * ports, link and setpoint blocks, and its Image serialises the settings. The step lambda serves
 * the project, then the link, and compares snapshots taken around it. SettingsLinkStartInputs
 * builds seeds from MasterBlock's image.
 */
#include "fuzz/settingslink_harness.h"

#include <algorithm>
#include <exception>
#include <tuple>

#include "blocks/link/master_slave.h"
#include "blocks/ports/qvfbcros.h"
#include "fuzz/link_controller.h"
#include "kolt/base/qvbputil.h"
#include "kolt/block/fbstring.h"
#include "kolt/block/qvfbutil.h"
#include "kolt/files/qvfile.h"
#include "kolt/manualtime.h"
#include "kolt/project/agr.h"
#include "kolt/project/device.h"
#include "platform/blockmem.h"
#include "vante/scope_exit.h"

namespace settingslink_fuzz {

namespace {

using namespace blocks;
using namespace kolt;
using Bytes = std::vector<uint8_t>;

// kCrc goes to the Controller constructor and kStamp becomes the project's settings stamp used by
// Image.
constexpr int32_t kCrc = 0x2468ACE0;
constexpr uint32_t kStamp = 0x20261214;
// Field kinds in FieldInfoByIndex: every field is kSetpoint except Status, which is kStatus.
constexpr uint8_t kSetpoint = 10, kStatus = 14;
constexpr size_t kHeader = 13;  // magic, version, stamp, CRC
// Status must still hold this after every step.
constexpr uint16_t kStatusValue = 0x1234;

// Setpoints of every kind the settings block carries, beside a status word and a string setpoint that
// a block never reaches.
class TFuzzSetpoints : public TFB {
public:
  // Nine fields served by index 1–9. The Text string is made in the constructor and cleared in the
  // destructor.
  static constexpr uint16_t kSub = 248;
  TFuzzSetpoints(uint8_t agr, uint16_t pos) : TFB(agr, pos) {
    BaseType = catLowerLevel;
    SubType = kSub;
    NFields = 9;
    StrSet(Text, "text");
  }
  ~TFuzzSetpoints() override { StrClear(Text); }
  uint8_t Flag = 1;                // 1
  uint8_t Byte = 2;                // 2
  uint16_t Word = 3;               // 3
  int16_t Small = -4;              // 4
  int32_t Int = 5;                 // 5
  float Real = 6.5f;               // 6
  uint32_t Target = 0;             // 7, a block's address
  uint16_t Status = kStatusValue;  // 8
  uint32_t Text = 0;               // 9, string handle
  // Indices outside 1–9 fall through to TFB.
  void* FieldByIndex(int i) override {
    switch (i) {
      case 1: return &Flag;
      case 2: return &Byte;
      case 3: return &Word;
      case 4: return &Small;
      case 5: return &Int;
      case 6: return &Real;
      case 7: return &Target;
      case 8: return &Status;
      case 9: return &Text;
      default: return TFB::FieldByIndex(i);
    }
  }
  TFieldInfoFull* FieldInfoByIndex(int i) override {
    // Entry 0 is empty so that an index equals its field number.
    static TFieldInfoFull f[10] = {{},
                                   {"Flag", "", 1, kSetpoint, dtBoolean},
                                   {"Byte", "", 2, kSetpoint, dtByte},
                                   {"Word", "", 3, kSetpoint, dtWord},
                                   {"Small", "", 4, kSetpoint, dtSmallint},
                                   {"Int", "", 5, kSetpoint, dtInteger},
                                   {"Real", "", 6, kSetpoint, dtReal},
                                   {"Target", "", 7, kSetpoint, dtBlock},
                                   {"Status", "", 8, kStatus, dtWord},
                                   {"Text", "", 9, kSetpoint, dtString}};
    return i >= 1 && i <= 9 ? &f[i] : TFB::FieldInfoByIndex(i);
  }
  void InitRefsPtr(TDevice*) override {}
};

// Where the texts shown during a run go.
std::vector<std::string>* gShown = nullptr;

// Runs once per process: registers the setpoint class and installs a hook that records shown texts
// only while gShown is set.
void EnsureSetUp() {
  static const bool done = [] {
    static TFbClassRec setpoints{
        &CreateFbOf<TFuzzSetpoints>, catLowerLevel, TFuzzSetpoints::kSub, 0, 0, nullptr};
    link_fuzz::RegisterTypes(setpoints);
    Hooks().OnShowError = [](const std::string& text) {
      if (gShown) gShown->push_back(text);
    };
    return true;
  }();
  (void)done;
}

// The fixture controller: ports at 1 and 2 (the link's and the master's), the link at 3, the
// setpoints at 4 and a block for the block-valued setpoint at 5.
struct Fixture : link_fuzz::Controller {
  TCrossPort* mine = nullptr;
  TCrossPort* master = nullptr;
  TFBSettingsLink* link = nullptr;
  TFuzzSetpoints* set = nullptr;

  // Position 5's extra setpoint block gives Target a real block address to start with.
  Fixture() : Controller(kCrc) {
    prj.SettingsStamp = kStamp;
    std::tie(mine, master) = AddCrossPorts();
    master->BufSize = 4096;  // a chunk longer than a block arrives in one scan
    link = static_cast<TFBSettingsLink*>(Add(catMiddleLevel, kSettingsLinkSub));
    link->Ref(1) = Ref(mine);
    link->Interval = 2;
    link->Flags |= fbOnlyNU | fbOnlySU;  // the scan passes it by; each step serves it itself
    set = static_cast<TFuzzSetpoints*>(Add(catLowerLevel, TFuzzSetpoints::kSub));
    set->Target = platform::ToGuest(Add(catLowerLevel, TFuzzSetpoints::kSub));
    prj.ResetGlobalIds(0);
  }
  // The settings saved with the project stamp, as bytes; steps compare this image byte for byte
  // before and after the link serves.
  Bytes Image() {
    TQVMemStream s;
    dev->SaveSettings(s, prj.SettingsStamp);
    return Bytes(s.Data(), s.Data() + s.Size());
  }
  // Whether a block-valued cell names a block of this controller, or nothing.
  bool NamesABlockOrNothing(uint32_t cell) {
    // Zero, the controller, the aggregate or any block of the aggregate counts.
    if (cell == 0 || cell == platform::ToGuest(dev) || cell == platform::ToGuest(agr)) return true;
    for (int k = 1; k <= agr->Count(); ++k)
      if (cell == platform::ToGuest(agr->FBAt(k))) return true;
    return false;
  }
};

}  // namespace

// Empty input returns before any fixture is built. Byte 0's low bit chooses whether slave chunks
// starting a block get the fixture's own header.
RunResult RunSettingsLinkInput(const uint8_t* data, size_t size) {
  EnsureSetUp();
  RunResult result;
  if (size == 0) return result;
  Fixture f;
  gShown = &result.shown;
  // Unbinds gShown on every way out, including an exception.
  const vante::ScopeExit stopShowing([] { gShown = nullptr; });
  const bool withHeader = data[0] & 1;
  Bytes sink(8192);
  // Everything the link wrote toward the master port, up to 8192 bytes.
  auto drain = [&] {
    uint32_t n = 0;
    for (uint16_t got; (got = f.master->Read(sink.data() + n, uint16_t(sink.size() - n))) > 0;) n += got;
    return Bytes(sink.begin(), sink.begin() + n);
  };

  // One step: the controller's scan (it serves the ports), then the link's own serve.
  auto step = [&](bool asMaster, bool quiet) {
    kolt_rec::ManualTime::Advance(1);
    f.prj.ServeProject();
    // Snapshots of the image, the load count and whether bytes were gathered, taken after the
    // project scan and before the link's own serve.
    const Bytes before = f.Image();
    const int loaded = f.link->Loaded();
    const bool gathering = f.link->Gathered() > 0;
    // Master is set only around the link's serve; the project scan always runs as slave.
    f.dev->IsMaster = asMaster ? 1 : 0;
    f.link->Serve();
    f.dev->IsMaster = 0;
    const Bytes sent = drain();
    const Bytes after = f.Image();
    if (f.link->Mode > 3 || f.link->Gathered() > kSettingsBlockMax) result.fault = "link state out of bounds";
    if (!asMaster && !sent.empty()) result.fault = "a slave sent";
    if (asMaster && !sent.empty() && sent != after) result.fault = "the master sent other than its own block";
    if (asMaster && f.link->Loaded() != loaded) result.fault = "a master loaded a block";
    // Any image change while the load count stayed the same is a fault.
    if (f.link->Loaded() == loaded && after != before) result.fault = "settings changed without a load";
    if (f.set->Status != kStatusValue || StrView(f.set->Text) != "text")
      result.fault = "a block wrote a field that is not a setting";
    if (!f.NamesABlockOrNothing(f.set->Target)) result.fault = "a block-valued setting names no block";
    // Counts a refusal when a slave step brought no bytes, the link held gathered bytes and
    // nothing loaded.
    if (!asMaster && quiet && gathering && f.link->Loaded() == loaded) ++result.refused;
    result.loaded = f.link->Loaded();
  };

  try {
    f.prj.PrepareRun();
    f.prj.StartProject();
    // Two quiet slave steps before any input.
    step(false, true);  // the ports open
    step(false, true);
    // The first kHeader bytes of the current image, prepended when byte 0 asks for a header.
    const Bytes header = [&] {
      const Bytes image = f.Image();
      return Bytes(image.begin(), image.begin() + kHeader);
    }();
    size_t at = 1;
    while (at < size && result.fault.empty()) {
      // A little-endian word whose high bit marks a master step and whose low 15 bits give the
      // length, capped at what remains: 05 80 is a 5-byte master chunk. At the last byte only the
      // low byte is read.
      size_t word = data[at];
      if (at + 1 < size) word |= size_t(data[at + 1]) << 8;
      at += 2;
      const bool asMaster = word & 0x8000;
      const size_t len = std::min(word & 0x7FFF, at < size ? size - at : 0);
      Bytes chunk;
      // The header is added only to a non-empty slave chunk arriving while the link has gathered
      // nothing.
      if (len && withHeader && !asMaster && f.link->Gathered() == 0) chunk = header;
      chunk.insert(chunk.end(), data + at, data + at + len);
      at += len;
      if (!chunk.empty() && f.master->Write(chunk.data(), uint16_t(chunk.size())) < chunk.size())
        continue;  // more than the partner's ring holds: the input is cut there
      // An empty chunk makes a quiet step.
      step(asMaster, chunk.empty());
    }
    // Two quiet slave steps after the last chunk, stopping at the first fault.
    for (int k = 0; k < 2 && result.fault.empty(); ++k) step(false, true);
    result.settings = f.Image();
  } catch (const std::exception& e) {
    result.fault = std::string("exception: ") + e.what();
  }
  return result;
}

namespace {

using link_fuzz::AddChunk;
// The high bit of the chunk word read by RunSettingsLinkInput.
constexpr uint16_t kAsMaster = 0x8000;  // the chunk's scan serves the link as the master

// The fixture's settings block with other values than it starts with: what a master sends.
Bytes MasterBlock() {
  EnsureSetUp();
  Fixture f;
  f.set->Flag = 0;
  f.set->Byte = 200;
  f.set->Word = 60000;
  f.set->Small = -30000;
  f.set->Int = -123456;
  f.set->Real = 1.25e6f;
  f.set->Target = platform::ToGuest(f.dev);
  return f.Image();
}

}  // namespace

// Each seed starts with byte 0 = 0 (no header added) except the last, which starts with 1.
std::vector<StartInput> SettingsLinkStartInputs() {
  const Bytes block = MasterBlock();
  std::vector<StartInput> inputs;
  {
    Bytes in{0};
    AddChunk(in, block);
    inputs.push_back({"whole_block", in});
  }
  {
    Bytes in{0};
    // Split seven bytes in, inside the 13-byte header.
    AddChunk(in, Bytes(block.begin(), block.begin() + 7));
    AddChunk(in, Bytes(block.begin() + 7, block.end()));
    inputs.push_back({"split_block", in});
  }
  {
    Bytes in{0};
    AddChunk(in, Bytes(block.begin(), block.end() - 3));
    // A copy with byte 9 changed, inside the header; before it come a block cut three bytes short
    // and an empty step.
    Bytes crc = block;
    crc[9] ^= 0x5A;
    AddChunk(in, {});
    AddChunk(in, crc);
    inputs.push_back({"cut_block_and_other_crc", in});
  }
  {
    Bytes crc = block;
    crc[9] ^= 0x5A;
    Bytes in{0};
    AddChunk(in, crc);
    AddChunk(in, {});
    AddChunk(in, block);
    AddChunk(in, {});
    AddChunk(in, crc);
    inputs.push_back({"other_crc_around_a_block", in});
  }
  {
    Bytes in{0};
    Bytes noise;
    // A fixed byte pattern, followed by a master step with a block and two quiet master steps,
    // then a slave block.
    for (int k = 0; k < 1100; ++k) noise.push_back(uint8_t(k * 37 + 11));
    AddChunk(in, noise);
    AddChunk(in, {});
    AddChunk(in, block, kAsMaster);
    AddChunk(in, {}, kAsMaster);
    AddChunk(in, {}, kAsMaster);
    AddChunk(in, block);
    inputs.push_back({"overlong_then_master_then_block", in});
  }
  {
    Bytes in{1};
    Bytes body;
    // Exactly as many bytes as follow the header, so with byte 0 = 1 the fixture's header plus
    // this body is the size of a block.
    for (size_t k = kHeader; k < block.size(); ++k) body.push_back(uint8_t(k * 91 + 7));
    AddChunk(in, body);
    inputs.push_back({"header_then_any_values", in});
  }
  return inputs;
}

}  // namespace settingslink_fuzz
