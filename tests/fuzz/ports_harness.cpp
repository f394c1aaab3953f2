/*
 * Runs one of five port parsers over chunked fuzz input inside a throwaway project and checks
 * ring, frame and state bounds after every chunk. RunPortsInput sets the kernel up once, splits
 * the input after its two leading bytes with Chunks, and picks a runner by byte 0 modulo 5. Each
 * runner builds a Project, joins its block under test to a null-port pair from Line, writes each
 * chunk into position 2, serves the block, and ticks manual time once per chunk (RtuRun ticks once
 * per serve). An exception out of a runner becomes the fault. PortsStartInputs builds the seed
 * corpus, partly by recording what a real channel writes to a partner.
 */
#include "fuzz/ports_harness.h"

#include <algorithm>
#include <exception>
#include <functional>
#include <memory>

#include "blocks/ports/asbus.h"
#include "blocks/ports/modbus_crc.h"
#include "blocks/ports/ports_registration.h"
#include "blocks/ports/qvfbcros.h"
#include "blocks/ports/qvfbiprt.h"
#include "blocks/ports/qvfbmbus.h"
#include "blocks/ports/qvsvport.h"
#include "kolt/block/fbstring.h"
#include "kolt/block/qvfbprvc.h"
#include "kolt/block/qvfbutil.h"
#include "kolt/files/crc32.h"
#include "kolt/manualtime.h"
#include "kolt/names/kernel_registration.h"
#include "kolt/project/agr.h"
#include "kolt/project/device.h"
#include "kolt/project/qvproject.h"

namespace ports_fuzz {

namespace {

using namespace blocks;
using namespace kolt;
using Bytes = std::vector<uint8_t>;

// The master's vectors.
class TFuzzVect : public TFBPrimVect {
public:
  // The subtype under which EnsureSetUp registers this class, so CreateFbByType with catVector and
  // kSub makes one.
  static constexpr uint16_t kSub = 243;
  TFuzzVect(uint8_t agr, uint16_t pos) : TFBPrimVect(agr, pos) { SubType = kSub; }
  // RunMaster gives its three vectors their element type and element count through this.
  void Make(uint8_t type, int n) {
    SetElemType(type);
    ResizeStorage(n);
  }
};

// The lambda initialises a function-local static, so manual time is installed at 45000.0 and the
// types are registered once per process, even though every input and every start-input build calls
// this.
void EnsureSetUp() {
  static const bool done = [] {
    kolt_rec::ManualTime::Install(45000.0);
    RegisterKernelTypes();
    RegisterPortBlocks();
    // Kept static so the record handed to RegisterFbClass lives for the whole process.
    static TFbClassRec vect{&CreateFbOf<TFuzzVect>, catVector, TFuzzVect::kSub, 0, 0, nullptr};
    RegisterFbClass(vect);
    return true;
  }();
  (void)done;
}

// One tick is one unit of manual time; the runners call it once per chunk, and RunRtu once per
// serve.
void Tick() { kolt_rec::ManualTime::Advance(1); }

// One controller with one aggregate; blocks by position.
struct Project {
  TProject prj;
  // Declared after prj, so it is built after the project and destroyed before it.
  ProjectScope scope{&prj};
  TDevice* dev = nullptr;

  // The controller sits at ref (0,1,0) and owns aggregate 1 with 8 refs, into which Add places
  // blocks.
  Project() {
    dev = static_cast<TDevice*>(CreateFbByType(nullptr, PackRef(0, 1, 0), catController, 0, 0));
    dev->Name = "K1";
    dev->Flags |= fbOnlySU;
    prj.AddDevice(dev);
    auto* agr = static_cast<TAgr*>(CreateFbByType(dev, PackRef(1, 0, 0), catAggregate, 1, 0));
    agr->Name = "A1";
    agr->SetNRefs(8);
    dev->PutAgr(agr);
    agr->InitFields();
  }
  ~Project() { prj.Clear(); }
  template <class T>
  T* Add(int pos, uint16_t base, uint16_t sub) {
    // The position becomes the block's slot in aggregate 1, and the block is named after it, e.g.
    // position 3 gives "B3".
    auto* fb = static_cast<T*>(CreateFbByType(dev, PackRef(1, uint32_t(pos), 0), base, sub, 0));
    fb->Name = "B" + std::to_string(pos);
    dev->Agrs[1]->PutFB(fb);
    fb->InitFields();
    return fb;
  }
  // A null-port pair at positions 1 and 2: the block under test uses 1, the input goes into 2.
  std::pair<TCrossPort*, TCrossPort*> Line() {
    auto* a = Add<TCrossPort>(1, catPort, kCrossPortSub);
    auto* b = Add<TCrossPort>(2, catPort, kCrossPortSub);
    // Each port's first ref names the other, so bytes written into one are read from the other.
    a->Ref(1) = PackRef(1, 2, 0);
    b->Ref(1) = PackRef(1, 1, 0);
    a->BufSize = b->BufSize = 16000;
    return {a, b};
  }
  // References are resolved in every block before any block is initialised, so each block sees its
  // partners; empty positions up to Count are skipped.
  void Resolve() {
    dev->InitRefsInAllFB();
    for (int p = 1; p <= dev->Agrs[1]->Count(); ++p)
      if (TFB* fb = dev->Agrs[1]->FBAt(p)) fb->Initialize();
  }
};

// Each chunk is a little-endian 16-bit length and that many bytes, cut to what is left. For
// example, 05 00 'a' 'b' gives the single chunk "ab", 00 00 gives an empty chunk, and a lone
// trailing byte is dropped.
std::vector<Bytes> Chunks(const uint8_t* data, size_t size) {
  std::vector<Bytes> out;
  size_t at = 0;
  while (at + 2 <= size) {
    const size_t n = std::min<size_t>(size_t(data[at] | data[at + 1] << 8), size - at - 2);
    out.emplace_back(data + at + 2, data + at + 2 + n);
    at += 2 + n;
  }
  return out;
}

// A chunk made a well-formed packet of the default header with CRC, (UseLen) and sequence fields.
void SealPacket(Bytes& b, bool useLen) {
  // With UseLen the header is 11 bytes, otherwise 9; a shorter chunk is left as it is.
  const size_t hdr = useLen ? 11 : 9;
  if (b.size() < hdr) return;
  // The payload length goes in bytes 4–5 before the CRC is taken, so the CRC covers it; a 30-byte
  // chunk with UseLen gets length 19.
  if (useLen) {
    b[4] = uint8_t(b.size() - hdr);
    b[5] = uint8_t((b.size() - hdr) >> 8);
  }
  // CRC-32 over everything from byte 4 on, stored little-endian in bytes 0–3.
  const uint32_t crc = Crc32(b.data() + 4, b.size() - 4);
  for (int k = 0; k < 4; ++k) b[size_t(k)] = uint8_t(crc >> (8 * k));
}

// The channel at position 3 works through port 1 while the input arrives at port 2. After each
// chunk it gets PreServe and Serve, its delivered bytes are counted, it is given 300 bytes of its
// own to send, and port 2 is drained so the partner ring never fills.
std::string RunChannel(const std::vector<Bytes>& chunks, bool useLen, bool seal, RunResult& r) {
  Project p;
  auto [mine, feed] = p.Line();
  auto* ch = p.Add<TSavePort>(3, catPort, kSavePortSub);
  ch->Ref(1) = PackRef(1, 1, 0);
  ch->UseLen = useLen;
  p.Resolve();
  EnsureConnected(mine);
  EnsureConnected(feed);
  EnsureConnected(ch);
  const Bytes out(300, 0x5A);
  uint8_t buf[8192];
  // Taken by value because SealPacket rewrites the chunk.
  for (Bytes c : chunks) {
    if (seal) SealPacket(c, useLen);
    // Write takes a 16-bit count, so a longer chunk is cut at 0xFFFF bytes.
    feed->Write(c.data(), uint16_t(std::min<size_t>(c.size(), 0xFFFF)));
    ch->PreServe();
    ch->Serve();
    for (uint16_t n; (n = ch->Read(buf, sizeof buf)) > 0;) r.delivered += n;
    ch->Write(out.data(), uint16_t(out.size()));
    uint8_t sink[4096];
    while (feed->Read(sink, sizeof sink) > 0) {}
    if (ch->Unacknowledged() > ch->PendingSend()) return "more unacknowledged bytes than the send ring holds";
    if (ch->PendingSend() >= ch->BufSize || ch->ReceivedWaiting() >= ch->BufSize)
      return "a ring above its size";
    Tick();
  }
  return {};
}

// Before the 1st, 5th, 9th… chunk the RTU port is given a six-byte request. Each chunk is then
// served 1 to 3 times by its size modulo 3, one tick apart: a 7-byte chunk gets two serves. A
// reply split across chunks or waiting across ticks is thereby reached.
std::string RunRtu(const std::vector<Bytes>& chunks, RunResult& r) {
  Project p;
  auto [mine, feed] = p.Line();
  auto* rtu = p.Add<TModBusPort>(3, catPort, kModBusPortSub);
  rtu->Ref(1) = PackRef(1, 1, 0);
  p.Resolve();
  EnsureConnected(mine);
  EnsureConnected(feed);
  EnsureConnected(rtu);
  uint8_t buf[1024];
  size_t k = 0;
  for (const Bytes& c : chunks) {
    if (k++ % 4 == 0) rtu->Write("\x01\x03\x00\x00\x00\x0A", 6);
    feed->Write(c.data(), uint16_t(std::min<size_t>(c.size(), 0xFFFF)));
    for (int t = 0; t < 1 + int(c.size() % 3); ++t) {
      rtu->Serve();
      const uint16_t n = rtu->Read(buf, sizeof buf);
      if (n > kRtuMaxData) return "a frame longer than its data can be";
      if (n > 0 && rtu->Al_CrcErr) return "a frame given despite its CRC";
      r.delivered += n;
      if (rtu->Buffered() > kRtuFrameSize) return "the frame buffer overran";
      Tick();
    }
  }
  return {};
}

// Three vectors at positions 3, 4 and 5 (3 words, 250 bytes, 2 bytes) are the master's send, Got
// and count refs. Refs 4 and 5 name single elements of the count vector.
std::string RunMaster(const std::vector<Bytes>& chunks, RunResult& r) {
  Project p;
  auto [mine, feed] = p.Line();
  auto* send = p.Add<TFuzzVect>(3, catVector, TFuzzVect::kSub);
  send->Make(dtWord, 3);
  auto* got = p.Add<TFuzzVect>(4, catVector, TFuzzVect::kSub);
  got->Make(dtByte, 250);
  auto* n = p.Add<TFuzzVect>(5, catVector, TFuzzVect::kSub);
  n->Make(dtByte, 2);
  auto* m = p.Add<TASBus>(6, catFieldBus, kASBusSub);
  m->Ref(1) = PackRef(1, 1, 0);
  m->Ref(2) = PackRef(1, 3, 0);
  m->Ref(3) = PackRef(1, 4, 0);
  m->Ref(4) = PackRef(1, 5, 1);
  m->Ref(5) = PackRef(1, 5, 2);
  m->Forming = 1;
  m->Waiting_time = 3;
  *static_cast<uint8_t*>(n->ElemAddr(1)) = 1;
  *static_cast<uint8_t*>(n->ElemAddr(2)) = 3;
  *static_cast<uint16_t*>(send->ElemAddr(1)) = 3;
  *static_cast<uint16_t*>(send->ElemAddr(3)) = 10;
  p.Resolve();
  // Served once before its ports are connected.
  m->Serve();
  EnsureConnected(mine);
  EnsureConnected(feed);
  uint8_t sink[1024];
  for (const Bytes& c : chunks) {
    // Whenever the master has stopped waiting, what it wrote is thrown away and command 1 is
    // issued again, so every chunk meets a master expecting a reply.
    if (!m->Waiting()) {
      while (feed->Read(sink, sizeof sink) > 0) {}
      m->Command = 1;
      m->UnpackCommand(1);
    }
    feed->Write(c.data(), uint16_t(std::min<size_t>(c.size(), 0xFFFF)));
    m->Serve();
    if (m->N > kMbMaxN) return "N above 250";
    if (m->Message > 7) return "an unknown message";
    if (kolt::StrView(m->Got).size() > 4u * kMbMaxN) return "Got longer than 250 numbers";
    // Only the last chunk's Message remains in the result.
    r.message = m->Message;
    Tick();
  }
  return {};
}

// Each chunk becomes the text of Recv. The port is served, and up to 1 + size % 512 bytes are
// read: a 600-byte chunk reads at most 89. Then 100 bytes are written, so both directions move
// every tick.
std::string RunImitation(const std::vector<Bytes>& chunks, uint8_t mode, RunResult& r) {
  Project p;
  auto* port = p.Add<TImitPort>(1, catPort, kImitPortSub);
  port->Mode = mode;
  p.Resolve();
  EnsureConnected(port);
  uint8_t buf[512];
  const Bytes out(100, 0x80);
  for (const Bytes& c : chunks) {
    StrSet(port->Recv, std::string_view(reinterpret_cast<const char*>(c.data()), c.size()));
    port->Serve();
    const uint16_t n = port->Read(buf, uint16_t(1 + c.size() % sizeof buf));
    r.delivered += n;
    port->Write(out.data(), uint16_t(out.size()));
    if (port->InputWaiting() > kImitStreamLimit) return "the input outgrew its cap";
    if (kolt::StrView(port->Send).size() > 2u + kImitMessageData) return "a message longer than 255";
    if (!kolt::StrView(port->Recv).empty()) return "Recv not emptied";
    Tick();
  }
  return {};
}

}  // namespace

// Inputs under two bytes return an empty result without building a project.
RunResult RunPortsInput(const uint8_t* data, size_t size) {
  EnsureSetUp();
  RunResult r;
  if (size < 2) return r;
  const std::vector<Bytes> chunks = Chunks(data + 2, size - 2);
  const uint8_t flags = data[1];
  try {
    switch (data[0] % 5) {
      // Flag bit 0 seals packets only in the two channel cases.
      case 0: r.fault = RunChannel(chunks, false, flags & 1, r); break;
      case 1: r.fault = RunChannel(chunks, true, flags & 1, r); break;
      case 2: r.fault = RunRtu(chunks, r); break;
      case 3: r.fault = RunMaster(chunks, r); break;
      // The imitation mode is (flags >> 1) % 3, so flags 4 give mode 2.
      default: r.fault = RunImitation(chunks, uint8_t((flags >> 1) % 3), r); break;
    }
  } catch (const std::exception& e) {
    r.fault = std::string("exception: ") + e.what();
  } catch (...) {
    r.fault = "unknown exception";
  }
  return r;
}

namespace {

// The inverse of Chunks: a little-endian 16-bit length, then the bytes.
void AddChunk(Bytes& in, const Bytes& c) {
  in.push_back(uint8_t(c.size()));
  in.push_back(uint8_t(c.size() >> 8));
  in.insert(in.end(), c.begin(), c.end());
}

// What a real channel writes to a partner channel that answers it: the announcement, then data and
// acknowledgements, chunked as the partner reads them.
Bytes ChannelStartInput(bool useLen) {
  Project p;
  auto [a1, a2] = p.Line();  // the sender's line: it writes into 1, the bytes come out of 2
  auto* b1 = p.Add<TCrossPort>(3, catPort, kCrossPortSub);
  auto* b2 = p.Add<TCrossPort>(4, catPort, kCrossPortSub);
  b1->Ref(1) = PackRef(1, 4, 0);
  b2->Ref(1) = PackRef(1, 3, 0);
  b1->BufSize = b2->BufSize = 16000;
  auto* sender = p.Add<TSavePort>(5, catPort, kSavePortSub);
  auto* partner = p.Add<TSavePort>(6, catPort, kSavePortSub);
  sender->Ref(1) = PackRef(1, 1, 0);
  partner->Ref(1) = PackRef(1, 3, 0);
  for (TSavePort* ch : {sender, partner}) {
    ch->UseLen = useLen;
    ch->PktLen = 200;
    ch->BufSize = 2000;
  }
  p.Resolve();
  for (TFBPort* port : std::initializer_list<TFBPort*>{a1, a2, b1, b2, sender, partner})
    EnsureConnected(port);
  // Byte 0 picks case 0 or 1 to match useLen, and flags 0 leave the recorded packets unsealed.
  Bytes in{uint8_t(useLen ? 1 : 0), 0};
  const Bytes text(500, 'k');
  sender->Write(text.data(), uint16_t(text.size()));
  uint8_t buf[4096];
  for (int k = 0; k < 8; ++k) {
    sender->PreServe();
    for (uint16_t n; (n = a2->Read(buf, sizeof buf)) > 0;) {
      AddChunk(in, Bytes(buf, buf + n));
      b2->Write(buf, n);
    }
    partner->PreServe();
    while (partner->Read(buf, sizeof buf) > 0) {}
    for (uint16_t n; (n = b2->Read(buf, sizeof buf)) > 0;) a2->Write(buf, n);
    Tick();
  }
  return in;
}

}  // namespace

// Byte 0 of each seed picks its runner: 2 RTU, 3 master, 4 imitation, 0 channel.
std::vector<StartInput> PortsStartInputs() {
  EnsureSetUp();
  std::vector<StartInput> starts;
  starts.push_back({"channel", ChannelStartInput(false)});
  starts.push_back({"channel_uselen", ChannelStartInput(true)});
  Bytes rtu{2, 0};
  const Bytes reply = {0x01, 0x03, 0x04, 0x00, 0x80, 0xFF, 0x00};
  // The CRC is appended low byte first, giving a 9-byte frame.
  const uint16_t crc = ModBusCrc16(reply.data(), reply.size());
  Bytes frame = reply;
  frame.push_back(uint8_t(crc));
  frame.push_back(uint8_t(crc >> 8));
  // Split 4 + 5 so the frame arrives across two chunks; the two empty chunks add serves and ticks
  // after it.
  AddChunk(rtu, Bytes(frame.begin(), frame.begin() + 4));
  AddChunk(rtu, Bytes(frame.begin() + 4, frame.end()));
  AddChunk(rtu, {});
  AddChunk(rtu, {});
  starts.push_back({"rtu_reply_split", rtu});
  Bytes master{3, 0};
  AddChunk(master, Bytes(frame.begin(), frame.begin() + 5));
  AddChunk(master, Bytes(frame.begin() + 5, frame.end()));
  AddChunk(master, {});
  // The frame's first two bytes again, followed by empty chunks, leave a reply that never
  // completes.
  AddChunk(master, Bytes(frame.begin(), frame.begin() + 2));
  for (int k = 0; k < 2; ++k) AddChunk(master, {});
  starts.push_back({"master_replies", master});
  Bytes imit{4, 4};  // stream mode
  AddChunk(imit, {1, 0, 'a', 0x00, 0x80, 0xFF});
  AddChunk(imit, {1, 1, 'a', 0x00, 0x80, 0xFF});
  AddChunk(imit, {2, 2});
  AddChunk(imit, Bytes(255, 3));
  starts.push_back({"imitation_messages", imit});
  Bytes noise{0, 1};
  // A fixed linear congruential sequence, so the 600 noise bytes are the same on every run; flags
  // 1 seal them as channel packets.
  uint32_t x = 12345;
  for (int k = 0; k < 600; ++k) {
    x = x * 1103515245u + 12345u;
    noise.push_back(uint8_t(x >> 16));
  }
  starts.push_back({"noise", noise});
  return starts;
}

}  // namespace ports_fuzz
