// Two projects in one process exchange tag values through a test-only block that owns a configurator,
// over a real UDP port on loopback and over a real Velta port, scanned with hand-driven ticks.
#include <gtest/gtest.h>
#include <unistd.h>

#include <functional>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "kolt/block/fbstring.h"
#include "kolt/block/qvfbutil.h"
#include "kolt/datalink/qvdconf.h"
#include "kolt/datalink/qvdlink.h"
#include "kolt/datalink/qvdtypes.h"
#include "kolt/manualtime.h"
#include "kolt/names/kernel_registration.h"
#include "kolt/ports/qvfbudp.h"
#include "kolt/ports/qvfbvelta.h"
#include "kolt/project/agr.h"
#include "kolt/project/device.h"
#include "kolt/project/qvproject.h"
#include "kolt/testblocks.h"
#include "platform/sharedmem.h"
#include "platform/udpsocket.h"
#include "vante/codepage.h"

namespace {

using namespace kolt;
using kolt_rec::ManualTime;

// The subtype under which TLinkOwnerFB is registered in SetUp and created in Side::Build; its
// constructor sets SubType to it, so all three must agree for CreateFbByType to produce this
// class.
constexpr uint16_t kOwnerSub = 212;

class TLinkOwnerFB;

// The owner's fields first + 1 .. first + 3 as the tags Int, Real and Text.
template <class Base>
class TFieldArea : public Base {
public:
  // Tag i is numbered from 1 and maps to the owner's field first_ + i, so the writer (first 0)
  // covers fields 1..3 (OutInt, OutReal, OutText) and the reader (first 3) covers fields 4..6
  // (InInt, InReal, InText).
  TFieldArea(TFB* owner, int first) : owner_(owner), first_(first) { this->TagCount = 3; }
  TTagName TagName(uint8_t i) override {
    static const char* const names[] = {"Int", "Real", "Text"};
    return TTagName::FromCp1251(names[i - 1]);
  }
  // The tag type is read from the owner's field table, so it follows the dtInteger, dtReal and
  // dtString declared in FieldInfoByIndex rather than anything stored in the area.
  uint8_t TagType(uint8_t i) override { return owner_->FieldInfoByIndex(first_ + i)->DataType; }
  void* TagAddress(uint8_t i) override { return owner_->FieldByIndex(first_ + i); }

private:
  TFB* owner_;
  int first_;
};

// A middle-level block that owns a data-link configurator with one writer area over its Out fields
// and one reader area over its In fields; its port is found through reference 1 and it serves the
// configurator on each Serve.
class TLinkOwnerFB : public TFB {
public:
  TLinkOwnerFB(uint8_t agr, uint16_t pos) : TFB(agr, pos) {
    BaseType = catMiddleLevel;
    SubType = kOwnerSub;
    NFields = 6;
    // Exchange derives its silence from these two values, so with 4 periods of 5 ticks the partner
    // must stay quiet for more than 20 ticks before its reader falls to lsNoLink.
    Conf.Period = 5;
    Conf.SilenceLimit = 4;
  }
  // OutText and InText are string handles, released here through StrClear.
  ~TLinkOwnerFB() override {
    StrClear(OutText);
    StrClear(InText);
  }

  int32_t OutInt = 0;
  float OutReal = 0;
  uint32_t OutText = 0;
  int32_t InInt = 0;
  float InReal = 0;
  uint32_t InText = 0;
  TDataLinkConf Conf;
  TFieldArea<TDataLinkWriter> Writer{this, 0};
  TFieldArea<TDataLinkReader> Reader{this, 3};

  void* FieldByIndex(int i) override {
    // Index 0 has no field; indices 1..6 match the entries of FieldInfoByIndex, and any other
    // index goes to the base class.
    void* f[] = {nullptr, &OutInt, &OutReal, &OutText, &InInt, &InReal, &InText};
    return i >= 1 && i <= 6 ? f[i] : TFB::FieldByIndex(i);
  }
  TFieldInfoFull* FieldInfoByIndex(int i) override {
    // One static table shared by every instance; entry k describes the field that FieldByIndex
    // returns for k.
    static TFieldInfoFull f[7] = {{},
                                  {"OutInt", "", 1, 12, dtInteger},
                                  {"OutReal", "", 2, 12, dtReal},
                                  {"OutText", "", 3, 12, dtString},
                                  {"InInt", "", 4, 12, dtInteger},
                                  {"InReal", "", 5, 12, dtReal},
                                  {"InText", "", 6, 12, dtString}};
    return i >= 1 && i <= 6 ? &f[i] : TFB::FieldInfoByIndex(i);
  }
  int RefCount() override { return 1; }
  TRefInfo* RefInfoByIndex(int r) override {
    static TRefInfo port{1, "Port", "Порт", catPort, 0, 0, nullptr};
    return r == 1 ? &port : nullptr;
  }
  void InitRefsPtr(TDevice* dev) override {
    // Ref(1) holds the port's position (set in Build); dynamic_cast yields null when the block
    // there is not a port, and a missing device leaves no port.
    Conf.Port = dev ? dynamic_cast<TFBPort*>(dev->GetFBByRef(Ref(1))) : nullptr;
  }
  // Each area is pointed at Conf before it is attached; the reader is then sized to its three tags
  // and reset, and the writer prepared.
  void Initialize() override {
    Ready = 1;
    for (TDataLinkArea* area : {static_cast<TDataLinkArea*>(&Writer), static_cast<TDataLinkArea*>(&Reader)}) {
      area->Conf = &Conf;
      Conf.AttachArea(area);
    }
    Reader.SetTagCount(Reader.TagCount);
    Reader.ResetReader();
    Writer.PrepareWriter();
  }
  void Serve() override { Conf.Serve(); }
  // FindAreaEntry throws EAssertionFailed for an area that is not attached, so this is only valid
  // after Initialize has attached the reader.
  uint8_t ReaderState() { return Conf.FindAreaEntry(&Reader).State; }
};

// One project: controller 1 with an aggregate holding the port and the owner.
struct Side {
  TProject prj;
  TFBPort* port = nullptr;
  TLinkOwnerFB* owner = nullptr;

  // The device is at PackRef(0, 1, 0), the port at aggregate 1 position 1 and the owner at
  // position 2; out names the owner's writer area and in its reader area, so one side's out must
  // equal the other's in.
  void Build(const char* name, uint16_t portSub, const std::function<void(TFBPort*)>& setUp, const char* out,
             const char* in) {
    ProjectScope scope(&prj);
    prj.FileName = std::string("/srv/") + name + ".qvp";
    auto* dev = static_cast<TDevice*>(CreateFbByType(nullptr, PackRef(0, 1, 0), catController, 0, 0));
    dev->Name = name;
    dev->Flags |= fbOnlySU;
    prj.AddDevice(dev);
    auto* agr = static_cast<TAgr*>(CreateFbByType(dev, PackRef(1, 0, 0), catAggregate, 1, 0));
    agr->Name = "Link";
    agr->SetNRefs(2);
    dev->PutAgr(agr);
    agr->InitFields();
    port = static_cast<TFBPort*>(CreateFbByType(dev, PackRef(1, 1, 0), catPort, portSub, 0));
    port->Name = "Port";
    agr->PutFB(port);
    port->InitFields();
    // Port settings from the test are applied after the port's InitFields and before PrepareRun.
    setUp(port);
    owner = static_cast<TLinkOwnerFB*>(CreateFbByType(dev, PackRef(1, 2, 0), catMiddleLevel, kOwnerSub, 0));
    owner->Name = "Owner";
    agr->PutFB(owner);
    owner->InitFields();
    owner->Ref(1) = PackRef(1, 1, 0);
    owner->Writer.AreaName = TAreaName::FromUtf8(out);
    owner->Reader.AreaName = TAreaName::FromUtf8(in);
    prj.PrepareRun();
    prj.StartProject();  // ProjectRunning stays 0: two projects share the cycle state
  }
  void Finish() {
    prj.ClosePorts();
    EXPECT_EQ(port->Connected, psClosed);
    // Each side gives up the shared cycle state itself, since both projects run in one process.
    ReleaseCycleOwner(&prj);
    prj.Clear();
  }
};

class DataLinkExchange : public ::testing::Test {
protected:
  // Registrations are guarded by FindFbClass, so SetUp running again for each test registers
  // nothing twice; ManualTime starts at 45000.0 and then moves only through Advance.
  void SetUp() override {
    kolt_test::RegisterTestTypes();
    static TFbClassRec owner{&CreateFbOf<TLinkOwnerFB>, catMiddleLevel, kOwnerSub, 0, 0, nullptr};
    if (!FindFbClass(catMiddleLevel, kOwnerSub, 0)) RegisterFbClass(owner);
    if (!FindFbClass(catPort, kUdpPortSubType, 0)) RegisterUDPPort();
    if (!FindFbClass(catPort, kVeltaPortSubType, 0)) RegisterVeltaPort();
    ManualTime::Install(45000.0);
  }
  void TearDown() override { kolt::ResetKernelState(); }

  // Scans both projects (or only the second) tick by tick until the condition holds; false when it
  // does not within the ticks given.
  bool ScanUntil(const std::function<bool()>& done, int ticks, bool both = true) {
    // Each tick serves the projects, advances time by 1 and only then checks the condition, so
    // even a condition that already holds costs one tick.
    for (int k = 0; k < ticks; ++k) {
      if (both) p1.prj.ServeProject();
      p2.prj.ServeProject();
      ManualTime::Advance(1);
      if (done()) return true;
    }
    return false;
  }

  void Exchange() {
    // p1 sends 42, 2.5 and a Cyrillic text converted to CP1251; p2 sends -7 and "mill" and leaves
    // its real at 0.
    p1.owner->OutInt = 42;
    p1.owner->OutReal = 2.5f;
    StrSet(p1.owner->OutText, vante::Utf8ToCp1251("Печь"));
    p2.owner->OutInt = -7;
    StrSet(p2.owner->OutText, "mill");
    // Both readers must reach lsOK and both integers must have crossed within 200 ticks.
    ASSERT_TRUE(ScanUntil(
        [&] {
          return p1.owner->ReaderState() == lsOK && p2.owner->ReaderState() == lsOK &&
                 p2.owner->InInt == 42 && p1.owner->InInt == -7;
        },
        200));
    EXPECT_EQ(p2.owner->InReal, 2.5f);
    EXPECT_EQ(vante::Cp1251ToUtf8(StrView(p2.owner->InText)), "Печь");
    EXPECT_EQ(StrView(p1.owner->InText), "mill");
    // The first project falls silent for longer than its partner's silence limit...
    const int silence = p2.owner->Conf.SilenceLimit * p2.owner->Conf.Period;
    // Only p2 is scanned: with Period 5 and SilenceLimit 4 that is 20 + 10 = 30 ticks of silence
    // from p1.
    ScanUntil([] { return false; }, silence + 2 * p2.owner->Conf.Period, false);
    EXPECT_EQ(p2.owner->ReaderState(), lsNoLink);
    // ...and comes back: the link configures again and values flow.
    p1.owner->OutInt = 43;
    // The value changes to 43 so that only data sent after the link came back can satisfy the
    // check.
    EXPECT_TRUE(ScanUntil([&] { return p2.owner->ReaderState() == lsOK && p2.owner->InInt == 43; }, 200));
    p1.Finish();
    p2.Finish();
  }

  Side p1, p2;
};

TEST_F(DataLinkExchange, OverUdpOnLoopback) {
  platform::UdpSocket probe;
  uint32_t a = 0;
  uint16_t port = 0;
  ASSERT_TRUE(probe.Open() && probe.Bind(0x7F000001, 0) && probe.LocalAddress(a, port));
  probe.Close();
  // Both sides use the same port number and list the same two loopback addresses in opposite
  // order.
  auto udp = [port](const char* address) {
    return [port, address](TFBPort* p) {
      p->COMPort = port;
      static_cast<TFBUDPPort*>(p)->SetIPAddr(address);
    };
  };
  p1.Build("Kiln", kUdpPortSubType, udp("127.0.0.2 127.0.0.1"), "KILN", "MILL");
  p2.Build("Mill", kUdpPortSubType, udp("127.0.0.1 127.0.0.2"), "MILL", "KILN");
  Exchange();
}

// The scans at which each side sees each new value of the other's, with both sides scanned tick by
// tick; with `stray`, a host beside the partner (127.0.0.3) sends each port datagrams before every tick.
std::vector<std::pair<int, int32_t>> ValueArrivals(uint16_t port, bool stray) {
  // New values go out every 25 ticks, at ticks 0, 25, ... 275, which gives 12 values each way in
  // 300 ticks.
  auto udp = [port](const char* address) {
    return [port, address](TFBPort* p) {
      p->COMPort = port;
      static_cast<TFBUDPPort*>(p)->SetIPAddr(address);
    };
  };
  Side a, b;
  a.Build("Kiln", kUdpPortSubType, udp("127.0.0.2 127.0.0.1"), "KILN", "MILL");
  b.Build("Mill", kUdpPortSubType, udp("127.0.0.1 127.0.0.2"), "MILL", "KILN");
  platform::UdpSocket host;
  EXPECT_TRUE(host.Open() && host.Bind(0x7F000003, 0));
  // The 22 letters and the terminating zero fill 23 bytes; the 24th is zero too, and SendTo is
  // expected to send all 24.
  const char noise[24] = "not a data-link packet";
  std::vector<std::pair<int, int32_t>> seen;
  int32_t aSeen = 0, bSeen = 0;
  for (int tick = 0; tick < 300; ++tick) {
    if (tick % 25 == 0) {
      a.owner->OutInt = tick + 1;
      b.owner->OutInt = -(tick + 1);
    }
    // With stray set, 5 rounds to each of the two addresses give 10 foreign datagrams before every
    // tick.
    for (int k = 0; stray && k < 5; ++k) {
      for (uint32_t to : {0x7F000001u, 0x7F000002u}) {
        EXPECT_EQ(host.SendTo(to, port, noise, sizeof noise), 24);
      }
    }
    a.prj.ServeProject();
    b.prj.ServeProject();
    ManualTime::Advance(1);
    // b is checked before a, so within one tick the order of entries is fixed and two runs compare
    // equal only if every arrival falls on the same tick.
    if (b.owner->InInt != bSeen) seen.emplace_back(tick, bSeen = b.owner->InInt);
    if (a.owner->InInt != aSeen) seen.emplace_back(tick, aSeen = a.owner->InInt);
  }
  a.Finish();
  b.Finish();
  return seen;
}

TEST_F(DataLinkExchange, AStraySenderDelaysNoPartnerDatagram) {
  platform::UdpSocket probe;
  uint32_t addr = 0;
  uint16_t port = 0;
  ASSERT_TRUE(probe.Open() && probe.Bind(0x7F000001, 0) && probe.LocalAddress(addr, port));
  probe.Close();
  const auto quiet = ValueArrivals(port, false);
  // 12 values each way make 24 arrivals in the quiet run.
  ASSERT_EQ(quiet.size(), 24u) << "twelve values each way";
  // The stray run must match the quiet one tick for tick, so the foreign datagrams may not delay
  // any partner value.
  EXPECT_EQ(ValueArrivals(port, true), quiet);
}

TEST_F(DataLinkExchange, OverTheVeltaLink) {
  const unsigned pid = unsigned(getpid());
  // The port number comes from the low 16 bits of the process id.
  const uint16_t number = uint16_t(pid & 0xFFFF);
  // mine is upper-case and theirs is a lower-case letter chosen from the upper bits of the process
  // id, so the two never coincide.
  const char mine = 'K', theirs = char('a' + (pid >> 16) % 26);
  auto velta = [number](char r, char w) {
    return [number, r, w](TFBPort* p) {
      p->COMPort = number;
      // The format holds two letters, r then w, and the sides swap them so that each reads what
      // the other writes.
      const char f[3] = {r, w, 0};
      StrSet(p->Format, f);
    };
  };
  p1.Build("Kiln", kVeltaPortSubType, velta(mine, theirs), "KILN", "MILL");
  p2.Build("Mill", kVeltaPortSubType, velta(theirs, mine), "MILL", "KILN");
  const std::string names[] = {std::string(1, mine) + std::to_string(number),
                               std::string(1, theirs) + std::to_string(number)};
  Exchange();
  // Once both sides have finished, no shared-memory object named after a letter and the port
  // number may remain.
  for (const std::string& n : names) EXPECT_FALSE(platform::SharedMemory::Exists(n)) << n;
}

}  // namespace
