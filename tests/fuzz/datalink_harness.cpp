/*
 * Drives the data-link packet parser with fuzz input. RunDataLinkInput builds a Harness, a
 * LinkSide configurator with two reader areas and a writer. It splits the input into
 * length-prefixed packets, optionally seals each one, queues them in the port's inbox and serves
 * the configurator as they arrive, then checks the invariants. DataLinkStartInputs has a real
 * writer of the same tags produce configuration and data packets and frames them in that input
 * format. EnsureTime must run before any harness is built, because the configurator's timers need
 * the manual tick source.
 */
#include "fuzz/datalink_harness.h"

#include <algorithm>
#include <exception>

#include "kolt/datalink/linkpacket.h"
#include "kolt/datalink/qvdconf.h"
#include "kolt/datalink/qvdlink.h"
#include "kolt/datalink/qvdtypes.h"
#include "kolt/files/crc32.h"
#include "kolt/files/qvfile.h"
#include "kolt/linkareas.h"
#include "kolt/manualtime.h"

namespace kolt_fuzz {

namespace {

using namespace kolt;
using kolt_test::LinkSide;
using kolt_test::Packet;

// One tag of every type the link carries, with names long enough to need two configuration packets
// of 200 bytes.
template <class Area>
void AddTags(Area& a) {
  a.Add("Boolean value of the fuzz area", dtBoolean);
  a.Add("Byte value of the fuzz area", dtByte);
  a.Add("Word value of the fuzz area", dtWord);
  a.Add("Smallint value of the fuzz area", dtSmallint);
  a.Add("Integer value of the fuzz area", dtInteger);
  a.Add("Single value of the fuzz area", dtReal);
  a.Add("String value of the fuzz area", dtString);
  a.Add("Block value of the fuzz area", dtBlock);
}
// Tags count from 1 in AddTags' order, as Set<float>(6) and SetStr(7) use the Single and String
// tags, so 5 is the Integer tag.
constexpr int kIntTag = 5;

// Timers need a tick source; the ticks move only as the input is served.
void EnsureTime() {
  // The static initializer runs Install once per process, and later calls do nothing, so ticks
  // keep advancing across runs instead of being reset.
  static const bool installed = (kolt_rec::ManualTime::Install(45000.0), true);
  (void)installed;
}

struct Harness {
  LinkSide side;
  kolt_test::TTestReader reader{"FUZZ"};
  kolt_test::TTestReader other{"OTHER"};
  kolt_test::TTestWriter writer{"FUZZ"};

  // Bit 1 of the input's flag byte sets `small`, giving 200-byte packets, which the tag names
  // overflow into a second configuration packet.
  explicit Harness(bool small) {
    EnsureTime();
    if (small) side.conf.SetPktSize(200);
    side.conf.Period = 2;
    side.conf.SilenceLimit = 2;
    AddTags(reader);
    AddTags(writer);
    other.Add("X", dtByte);
    side.Attach(reader);
    side.Attach(other);
    side.AttachWriter(writer);
  }
};

// Returns the text of the first broken invariant, or an empty string when all of them hold.
std::string CheckInvariants(Harness& h) {
  const TDataLinkConf& c = h.side.conf;
  if (!c.Started()) return "the configurator did not start";
  for (const TAreaEntry& e : c.Readers()) {
    if (e.State > lsOK) return "a reader state beyond 5";
    for (uint16_t o : static_cast<TDataLinkReader*>(e.Area)->Offsets)
      if (o >= 3 && (o < kLinkHeaderSize || o > c.PktSize())) return "a reader offset outside the packet";
  }
  if (c.RecordCount() > kMaxConfigRecords) return "more configuration records than allowed";
  return {};
}

// Packets shorter than a header are left as they are. The length word is stored before the CRC is
// computed, so the CRC over bytes 4 onward reflects it.
void Seal(Packet& p) {
  if (p.size() < kLinkHeaderSize) return;
  StoreLE16(&p[kPktBodyLength], uint16_t(p.size() - kLinkHeaderSize));
  StoreLE32(&p[kPktCrc], Crc32(p.data() + 4, p.size() - 4));
}

// Writes the inverse of what RunDataLinkInput reads: a little-endian 16-bit length, then the
// packet's bytes.
void Frame(std::vector<uint8_t>& out, const Packet& p) {
  out.push_back(uint8_t(p.size()));
  out.push_back(uint8_t(p.size() >> 8));
  out.insert(out.end(), p.begin(), p.end());
}

}  // namespace

RunResult RunDataLinkInput(const uint8_t* data, size_t size) {
  RunResult r;
  Harness h(size > 0 && (data[0] & 2));
  const bool seal = size > 0 && (data[0] & 1);
  try {
    size_t at = 1;
    int n = 0;
    while (at + 2 <= size) {
      // The length is clipped to what remains. For example, size 10 at offset 1 with a length word
      // of 256 gives 10 - 1 - 2 = 7 bytes. A lone trailing byte cannot form a length word and is
      // ignored.
      const size_t len = std::min<size_t>(size_t(data[at]) | (size_t(data[at + 1]) << 8), size - at - 2);
      at += 2;
      Packet p(data + at, data + at + len);
      at += len;
      if (seal) Seal(p);
      h.side.port->Inbox.push_back(std::move(p));
      // Every fourth packet the configurator is served and time moves one tick, and the final
      // Serve handles any remainder. Empty input gets that single Serve only.
      if (++n % 4 == 0) {
        h.side.conf.Serve();
        kolt_rec::ManualTime::Advance(1);
      }
    }
    h.side.conf.Serve();
  } catch (const std::exception& e) {
    r.fault = std::string("an exception escaped Serve: ") + e.what();
    return r;
  }
  r.fault = CheckInvariants(h);
  r.readerState = h.side.State(h.reader);
  r.readerInt = h.reader.Get<int32_t>(kIntTag);
  return r;
}

std::vector<StartInput> DataLinkStartInputs() {
  EnsureTime();
  std::vector<StartInput> starts;
  for (const bool small : {false, true}) {
    LinkSide side;
    kolt_test::TTestWriter w("FUZZ");
    if (small) side.conf.SetPktSize(200);
    AddTags(w);
    w.Set<uint8_t>(1, 1);
    w.Set<int32_t>(kIntTag, 4242);
    w.Set<float>(6, 1.5f);
    w.SetStr(7, "seed");
    side.AttachWriter(w);
    const uint32_t id = LinkAreaId(w.AreaName);
    std::vector<Packet> packets;
    // Each BuildLinkConfig call fills the next configuration packet, until it reports lsOK. Every
    // packet is sealed with a reconfiguration word of 0.
    for (uint8_t r = 0; r != lsOK;) {
      r = w.BuildLinkConfig(id);
      const uint32_t len = side.conf.Buf().Position();
      SealLinkPacket(side.conf.Buf().Buffer(), len, id, 0);
      packets.emplace_back(side.conf.Buf().Buffer(), side.conf.Buf().Buffer() + len);
    }
    // The buffer is rewound so that the data packet starts at offset 0, after the last
    // configuration packet.
    side.conf.Buf().Seek(0);
    w.BuildLinkData();
    const uint32_t len = side.conf.Buf().Position();
    SealLinkPacket(side.conf.Buf().Buffer(), len, id, kReconfigAll);
    packets.emplace_back(side.conf.Buf().Buffer(), side.conf.Buf().Buffer() + len);
    // Sealed inputs leave flag bit 0 clear because their packets are already sealed. The loose
    // ones set it so that the harness seals them, and bit 1 marks the 200-byte size.
    StartInput sealed{small ? "config2_data_small" : "config_data", {uint8_t(small ? 2 : 0)}};
    StartInput loose{small ? "config2_data_small_unsealed" : "config_data_unsealed",
                     {uint8_t(small ? 3 : 1)}};
    // Each p is a copy, so it is framed into the sealed input before its header bytes are zeroed,
    // and the stored packets stay intact.
    for (Packet p : packets) {
      Frame(sealed.bytes, p);
      std::fill(p.begin(), p.begin() + 6, 0);  // left to the harness
      Frame(loose.bytes, p);
    }
    starts.push_back(std::move(sealed));
    starts.push_back(std::move(loose));
  }
  // An idle packet asking the writer for its configuration.
  Packet idle(15, 0);
  // Flag 1 below makes the harness give this all-zero 15-byte packet its length and CRC.
  StoreLE32(&idle[kPktReconfig], LinkAreaId(TAreaName::FromCp1251("FUZZ")));
  StartInput request{"idle_request", {1}};
  Frame(request.bytes, idle);
  starts.push_back(std::move(request));
  StartInput noise{"noise", {0}};
  // The noise is a fixed byte sequence (k * 37 + 11, wrapped to 8 bits), so the input is the same
  // on every run. Flag 0 leaves it unsealed.
  for (int k = 0; k < 200; ++k) noise.bytes.push_back(uint8_t(k * 37 + 11));
  starts.push_back(std::move(noise));
  return starts;
}

}  // namespace kolt_fuzz
