/*
 * Drives the receiving side of a lower-to-middle link with fuzz bytes. RunWLinkInput builds a
 * controller holding cross ports, a link block on port a, a TFuzzFields block and three input
 * boards. It writes each input chunk on port b and runs one scan per chunk. After each scan it
 * checks the link's state and buffers against their bounds, and checks that the fields block's
 * setpoint still holds its start value; a broken rule becomes the result's fault. WLinkStartInputs
 * builds seed inputs from Record and the link's ControlRecord.
 */
#include "fuzz/wlink_harness.h"

#include <exception>
#include <memory>

#include "blocks/link/qvfbior.h"
#include "blocks/link/qvfbwlnk.h"
#include "blocks/ports/qvfbcros.h"
#include "fuzz/link_controller.h"
#include "kolt/base/qvbputil.h"
#include "kolt/block/qvfbutil.h"
#include "kolt/io/qvfbios.h"
#include "kolt/manualtime.h"
#include "kolt/project/agr.h"
#include "kolt/project/device.h"

namespace wlink_fuzz {

namespace {

using namespace blocks;
using namespace kolt;
using Bytes = std::vector<uint8_t>;

// The project CRC, given both to the controller and to the keep-alive and control records that
// inputs may start with.
constexpr int32_t kCrc = 0x13572468;

// Status, alarm and setpoint fields in one block: what a record from below may and may not write.
class TFuzzFields : public TFB {
public:
  static constexpr uint16_t kSub = 247;
  TFuzzFields(uint8_t agr, uint16_t pos) : TFB(agr, pos) {
    BaseType = catLowerLevel;
    SubType = kSub;
    // Six fields, matching the indexes FieldByIndex and FieldInfoByIndex answer for; any other
    // index goes to TFB.
    NFields = 6;
  }
  uint16_t Word = 0;     // 1 status
  uint8_t B1 = 0;        // 2 status
  float Real = 0;        // 3 status
  uint8_t A1 = 0;        // 4 alarm
  // Starts at 5 and must stay 5: every scan reports a fault if a record from below changed it.
  int32_t Setpoint = 5;  // 5 setpoint
  uint8_t A2 = 0;        // 6 alarm
  void* FieldByIndex(int i) override {
    switch (i) {
      case 1: return &Word;
      case 2: return &B1;
      case 3: return &Real;
      case 4: return &A1;
      case 5: return &Setpoint;
      case 6: return &A2;
      default: return TFB::FieldByIndex(i);
    }
  }
  TFieldInfoFull* FieldInfoByIndex(int i) override {
    // Entry 0 is empty, so a field's index is its position in the table.
    static TFieldInfoFull f[7] = {{},
                                  {"Word", "", 1, 14, dtWord},
                                  {"B1", "", 2, 14, dtBoolean},
                                  {"Real", "", 3, 14, dtReal},
                                  {"A1", "", 4, 17, dtBoolean},
                                  {"Setpoint", "", 5, 10, dtInteger},
                                  {"A2", "", 6, 17, dtBoolean}};
    return i >= 1 && i <= 6 ? &f[i] : TFB::FieldInfoByIndex(i);
  }
  void InitRefsPtr(TDevice*) override {}
};

void EnsureSetUp() {
  // Runs once per process: it registers the fields block's class and sends shown errors nowhere,
  // so refused records print nothing.
  static const bool done = [] {
    static TFbClassRec fields{&CreateFbOf<TFuzzFields>, catLowerLevel, TFuzzFields::kSub, 0, 0, nullptr};
    link_fuzz::RegisterTypes(fields);
    Hooks().OnShowError = [](const std::string&) {};
    return true;
  }();
  (void)done;
}

uint32_t Ref(const TFB* fb) { return link_fuzz::Controller::Ref(fb); }

// Lays out a record as its little-endian total length (5 header bytes plus the parts), the
// little-endian id, the flags byte, then the parts. Example: id 1028 with 9 parts gives 0E 00 04
// 04, then the flags.
Bytes Record(uint16_t id, uint8_t flags, const Bytes& parts) {
  const size_t len = 5 + parts.size();
  Bytes r{uint8_t(len), uint8_t(len >> 8), uint8_t(id), uint8_t(id >> 8), flags};
  r.insert(r.end(), parts.begin(), parts.end());
  return r;
}

using link_fuzz::AddChunk;

}  // namespace

RunResult RunWLinkInput(const uint8_t* data, size_t size) {
  EnsureSetUp();
  RunResult result;
  if (size == 0) return result;
  link_fuzz::Controller p(kCrc);
  const auto [a, b] = p.AddCrossPorts();
  // The link reads from port a through its first reference; the input is written on the partner
  // port b.
  auto* link = static_cast<TFBWLink*>(p.Add(catLink, kWLinkSub));
  link->Ref(1) = Ref(a);
  link->Period = 1;
  p.Add(catLowerLevel, TFuzzFields::kSub);                                 // position 4
  static_cast<TFBIOBoard*>(p.Add(catIoBoard, ioDiscreteIn))->SetNRefs(8);  // 5
  static_cast<TFBIOBoard*>(p.Add(catIoBoard, ioAnalogIn))->SetNRefs(3);    // 6
  static_cast<TFBIOBoard*>(p.Add(catIoBoard, ioRealIn))->SetNRefs(4);      // 7
  auto* fields = static_cast<TFuzzFields*>(p.agr->FBAt(4));

  // Advances manual time one tick and serves the project, then checks. A broken rule is kept in
  // result.fault rather than thrown, and the input loop stops once it is set.
  auto scan = [&] {
    kolt_rec::ManualTime::Advance(1);
    p.prj.ServeProject();
    if (link->Connected > 2 || link->Unparsed() > kLinkReceiveBuffer || link->Queued() > link->SendCapacity())
      result.fault = "link state out of bounds";
    if (fields->Setpoint != 5) result.fault = "a record from below wrote a setpoint";
    if (link->Connected == 2) ++result.connectedScans;
    if (link->Connected == 0) ++result.disconnects;
  };
  try {
    p.prj.PrepareRun();
    p.prj.StartProject();
    p.prj.ServeProject();
    scan();  // the port opens
    scan();  // the link starts
    // The two setup scans are not counted, so the counters cover only the input's own scans.
    result.connectedScans = result.disconnects = 0;
    // The partner drains what the link sent, so its ring never fills.
    Bytes sink(4096);
    while (b->Read(sink.data(), uint16_t(sink.size())) > 0) {}
    // Bit 0 of byte 0 sends a keep-alive with the right CRC first, so the link can connect before
    // the chunks arrive.
    if (data[0] & 1) {
      const auto r = ControlRecord(kLinkKeepAlive, kCrc);
      b->Write(r.data(), uint16_t(r.size()));
    }
    size_t at = 1;
    while (at < size && result.fault.empty()) {
      // The length is read little-endian. A lone last byte still gives a length, but at then
      // passes the end and the length is cut to 0. Example: bytes 1, 05 00, then 3 more bytes:
      // length 5 is cut to 3.
      size_t len = data[at];
      if (at + 1 < size) len |= size_t(data[at + 1]) << 8;
      at += 2;
      len = std::min(len, at < size ? size - at : 0);
      // A chunk of length 0 writes nothing, but the scan below still runs.
      if (len) b->Write(data + at, uint16_t(std::min<size_t>(len, 0xFFFF)));
      at += len;
      scan();
      // Draining b after every scan keeps what the link sends from filling the partner's ring.
      while (b->Read(sink.data(), uint16_t(sink.size())) > 0) {}
    }
  } catch (const std::exception& e) {
    result.fault = std::string("exception: ") + e.what();
  }
  return result;
}

std::vector<StartInput> WLinkStartInputs() {
  // Records name a block by 1024 plus its position: 1028 is the fields block at 4, and 1029 to
  // 1031 are the discrete, analogue and real boards at 5 to 7.
  const uint16_t fieldsId = 1024 + 4, diId = 1024 + 5, aiId = 1024 + 6, riId = 1024 + 7;
  std::vector<StartInput> inputs;
  {
    Bytes in{1};
    AddChunk(in, Record(fieldsId, 0x01, {0x34, 0x12, 0x80, 1, 2, 3, 4, 5, 6}));
    AddChunk(in, Record(fieldsId, 0x03, {0x00, 0x00, 0xE0, 1, 2, 3, 4, 5, 6}));
    AddChunk(in, Record(0, 0x01, {0xC0, 0x07, 0x00, 0x03, 0x00}));
    inputs.push_back({"status_records", in});
  }
  {
    Bytes in{1};
    Bytes all = Record(diId, 0x04, {1, 0, 1, 1, 0, 0, 1, 1});
    const Bytes ai = Record(aiId, 0x04, {1, 0, 2, 0, 3, 0});
    const Bytes ri = Record(riId, 0x04, Bytes(16, 0x40));
    all.insert(all.end(), ai.begin(), ai.end());
    all.insert(all.end(), ri.begin(), ri.end());
    // Cut after 7 bytes, inside the first record's data, so that record straddles two chunks and
    // two scans.
    AddChunk(in, Bytes(all.begin(), all.begin() + 7));
    AddChunk(in, Bytes(all.begin() + 7, all.end()));
    inputs.push_back({"channels_split", in});
  }
  {
    // Flag 0 means no keep-alive. Instead comes a control record built with 254 where the
    // keep-alive uses kLinkKeepAlive, then a fields record with flags 0x08; the replay test
    // expects one disconnect.
    Bytes in{0};
    const auto r = ControlRecord(254, kCrc);
    AddChunk(in, Bytes(r.begin(), r.end()));
    AddChunk(in, Record(fieldsId, 0x08, {1, 2, 3, 4}));
    inputs.push_back({"control_then_bad_flags", in});
  }
  {
    Bytes in{1};
    Bytes noise;
    // 300 bytes of a fixed pattern, k*37+11 kept to its low byte, so this seed is the same on
    // every run.
    for (int k = 0; k < 300; ++k) noise.push_back(uint8_t(k * 37 + 11));
    AddChunk(in, noise);
    inputs.push_back({"noise", in});
  }
  return inputs;
}

}  // namespace wlink_fuzz
