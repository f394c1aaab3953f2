#include "fuzz/dcon_harness.h"

#include <algorithm>
#include <cstring>
#include <exception>
#include <functional>
#include <tuple>

#include "blocks/io/io_registration.h"
#include "blocks/io/qvio7188.h"
#include "blocks/ports/qvfbcros.h"
#include "fuzz/link_controller.h"
#include "kolt/block/fbstring.h"
#include "kolt/block/qvfbutil.h"
#include "kolt/io/qvfbios.h"
#include "kolt/manualtime.h"
#include "kolt/project/agr.h"
#include "kolt/project/device.h"
#include "platform/blockmem.h"

namespace dcon_fuzz {

namespace {

using namespace blocks;
using namespace kolt;
using Bytes = std::vector<uint8_t>;

// A stand-in block class the link fixture's registration asks for; never created.
class TUnused : public TFB {
public:
  TUnused(uint8_t agr, uint16_t pos) : TFB(agr, pos) {
    BaseType = catLowerLevel;
    SubType = 247;
  }
  void InitRefsPtr(TDevice*) override {}
};

void EnsureSetUp() {
  static const bool done = [] {
    static TFbClassRec unused{&CreateFbOf<TUnused>, catLowerLevel, 247, 0, 0, nullptr};
    link_fuzz::RegisterTypes(unused);
    RegisterIOBlocks();
    return true;
  }();
  (void)done;
}

struct PointSpec {
  uint16_t sub;
  uint8_t row, address;
  uint16_t prop1, prop2;
};
// One point of each reply kind the dispatcher expects, each on a module of its own except the
// discrete output that the word input reads back.
const PointSpec kPoints[] = {
    {ioAnalogIn, 11, 1, 1, 7},         // 7017 in hex: "$01A", 8 channels
    {ioAnalogIn, 32, 2, 4, 8},         // 87013 in engineering units, rounded: "#02"
    {ioDiscreteIn, 27, 3, 3, 0},       // 7063 inputs by word
    {ioDiscreteOut, 26, 3, 6, 0},      // its outputs, read back
    {ioDiscreteIn, 7, 4, 2, 0},        // 7012 input by one flag: "@04DI"
    {ioDiscreteOut, 18, 5, 5, 0},      // 7044 outputs: ">" acknowledged
    {ioDiscreteOut, 6, 6, 1, 0},       // 7012 output: "!06" acknowledged
    {ioAnalogOut, 62, 7, 11, 0xFFFF},  // signHEX: "!07" acknowledged
    {ioAnalogOut, 14, 8, 8, 1},        // 7024 subchannel 1
};

struct Fixture : link_fuzz::Controller {
  TCrossPort* mine = nullptr;
  TCrossPort* modules = nullptr;
  TFBDisp7188* disp = nullptr;
  std::vector<TFBIOBoard*> points;

  Fixture() : Controller(0x13572468) {
    dev->Flags |= fbOnlySU;
    std::tie(mine, modules) = AddCrossPorts();
    modules->BufSize = 4096;
    mine->BufSize = 4096;
    disp = static_cast<TFBDisp7188*>(Add(catIoDispatcher, kDisp7188Sub));
    disp->Ref(1) = Ref(mine);
    disp->HostOKPause = 5;
    for (const PointSpec& s : kPoints) {
      auto* p = static_cast<TFBIOBoard*>(Add(catIoBoard, s.sub));
      p->UnitType = s.row;
      p->UnitNo = s.address;
      p->Prop1 = s.prop1;
      p->Prop2 = s.prop2;
      p->MaxTimeout = 3;
      p->MinNoServe = 2;
      p->Ref(1) = Ref(disp);
      points.push_back(p);
    }
    prj.ResetGlobalIds(0);
  }
};

// What an input point holds: its channel bytes, to be compared before and after a scan.
Bytes Data(TFBIOBoard* p) {
  Bytes b;
  if (auto* a = dynamic_cast<TFBIOFltInp*>(p)) {
    const auto* v = reinterpret_cast<const uint8_t*>(a->Values);
    b.assign(v, v + 2 * a->Channels);
  } else if (auto* d = dynamic_cast<TFBIOBoolInp*>(p)) {
    b.assign(d->Chan, d->Chan + d->Channels);
    b.push_back(uint8_t(d->Packed));
    b.push_back(uint8_t(d->Packed >> 8));
  }
  return b;
}

std::string CheckScan(Fixture& f, const std::vector<Bytes>& before, RunResult& r) {
  for (size_t k = 0; k < f.points.size(); ++k) {
    TFBIOBoard* p = f.points[k];
    if (p->ExchState > 3) return "a point in state " + std::to_string(p->ExchState);
    if (Data(p) != before[k]) {
      // Channels change only with a reply the point accepted in this scan.
      if (p->Al_Error || p->Al_Checksum || p->ExchState != 1) return "channels changed by a refused reply";
      ++r.accepted;
    }
  }
  if (f.disp->NoDatas > f.points.size() || f.disp->Errors > f.points.size())
    return "alarm counts out of range";
  return {};
}

// The next chunk for the modules' side, given what the dispatcher wrote in the last scan: 0 a chunk
// (empty: a quiet scan), 1 twenty ticks without a scan, -1 the end.
using Source = std::function<int(const std::string& written, Bytes& chunk)>;

std::string Run(Fixture& f, uint8_t flags, const Source& next, RunResult& r) {
  f.disp->UseCheckSum = flags & 1;
  f.disp->Main8000 = (flags >> 1) & 1;
  f.prj.PrepareRun();
  f.prj.StartProject();
  for (TFBIOBoard* p : f.points) p->UpdateChannels();
  uint8_t sink[4096];
  std::string written;
  auto scan = [&]() -> std::string {
    std::vector<Bytes> before;
    for (TFBIOBoard* p : f.points) before.push_back(Data(p));
    kolt_rec::ManualTime::Advance(1);
    f.prj.ServeProject();
    written.clear();
    for (uint16_t got; (got = f.modules->Read(sink, sizeof sink)) > 0;) {
      written.append(reinterpret_cast<const char*>(sink), got);
      r.commands.emplace_back(reinterpret_cast<const char*>(sink), got);
    }
    return CheckScan(f, before, r);
  };
  if (std::string fault = scan(); !fault.empty()) return fault;  // the ports open
  if (flags & 4) StrSet(f.disp->SendDebugStr, "$01M");
  Bytes chunk;
  for (int code; (code = next(written, chunk)) >= 0;) {
    if (code == 1) {
      kolt_rec::ManualTime::Advance(20);
      written.clear();
      continue;
    }
    if (!chunk.empty()) f.modules->Write(chunk.data(), uint16_t(chunk.size()));
    if (std::string fault = scan(); !fault.empty()) return fault;
  }
  return {};
}

RunResult RunWith(uint8_t flags, const Source& next) {
  EnsureSetUp();
  RunResult result;
  // A second run when block memory differs: the first use of a pool may keep what every later run
  // reuses.
  for (int attempt = 0; attempt < 2; ++attempt) {
    result = RunResult{};
    const size_t blockBytes = platform::BlockAllocatedBytes();
    try {
      Fixture f;
      result.fault = Run(f, flags, next, result);
    } catch (const std::exception& e) {
      result.fault = std::string("exception: ") + e.what();
    } catch (...) {
      result.fault = "unknown exception";
    }
    if (!result.fault.empty() || platform::BlockAllocatedBytes() == blockBytes) break;
    result.fault = "block memory kept: " +
                   std::to_string(int64_t(platform::BlockAllocatedBytes()) - int64_t(blockBytes)) + " bytes";
  }
  return result;
}

// The fixture's modules: the reply to one command (without its CR), empty for none.
std::string Respond(const std::string& c) {
  if (c.size() < 3 || c == "~**") return {};
  const std::string aa = c.substr(1, 2);
  if (c[0] == '~') return "!" + aa;
  if (c == "$01A") return ">0001000200030004000500060007FFFF";
  if (c == "$01M") return "!01 7017";
  if (c[0] == '#' && aa == "02") return ">+00.015-00.014+01.000-02.500";
  if (c == "@03") return ">0503";
  if (c == "@04DI") return "!0400001";
  if (c[0] == '@' && aa == "05") return ">";
  if (c[0] == '@' && aa == "06") return "!06";
  if (c[0] == '$' && aa == "07") return "!07";
  if (c[0] == '#' && aa == "08") return ">";
  return "?" + aa;
}

// An input recorded from the fixture answering its own commands for a number of scans, each reply
// changed by `shape` (which may drop it by answering empty).
Bytes Record(uint8_t flags, int scans, const std::function<std::string(const std::string&)>& shape) {
  Bytes input{flags};
  int left = scans;
  RunWith(flags, [&](const std::string& written, Bytes& chunk) {
    if (left-- <= 0) return -1;
    std::string replies;
    for (size_t from = 0, at; (at = written.find('\r', from)) != std::string::npos; from = at + 1) {
      const std::string reply = Respond(written.substr(from, at - from));
      if (!reply.empty()) replies += shape(reply + "\r");
    }
    replies = replies.substr(0, 254);
    chunk.assign(replies.begin(), replies.end());
    input.push_back(uint8_t(chunk.size()));
    input.insert(input.end(), chunk.begin(), chunk.end());
    return 0;
  });
  return input;
}

}  // namespace

RunResult RunDconInput(const uint8_t* data, size_t size) {
  if (size == 0) return {};
  size_t at = 1;
  return RunWith(data[0], [&](const std::string&, Bytes& chunk) {
    if (at >= size) return -1;
    const size_t word = data[at++];
    if (word == 255) return 1;
    const size_t len = std::min(word, size - at);
    chunk.assign(data + at, data + at + len);
    at += len;
    return 0;
  });
}

std::vector<StartInput> DconStartInputs() {
  const auto same = [](const std::string& r) { return r; };
  return {
      {"answered", Record(0, 60, same)},
      {"answered_with_checksums_missing", Record(1, 30, same)},
      {"noise_before_every_reply", Record(0, 60, [](const std::string& r) { return "\x01zz" + r; })},
      {"main_rack_and_debug", Record(6, 40, same)},
      {"every_reply_overlong", Record(0, 20, [](const std::string& r) { return std::string(70, r[0]); })},
      {"replies_without_cr", Record(0, 20, [](const std::string& r) { return r.substr(0, r.size() - 1); })},
      {"silence_then_late_replies",
       Bytes{2, 0, 255, 4, '!', '0', '0', '\r', 255, 6, '>', '0', '0', '0', '1', '\r'}},
  };
}

}  // namespace dcon_fuzz
