// The IP parity block against the kernel's data links: the pair's two controllers name their areas by
// parity, and the writer each one names after itself meets the reader the other names after its
// partner. Area names are CP1251 bytes cut to 8, so a Cyrillic name is cut by its CP1251 bytes, and
// the area ids on the wire follow from those bytes.
#include <gtest/gtest.h>

#include <algorithm>
#include <mutex>
#include <string>
#include <string_view>

#include "blocks/link/datalink_area.h"
#include "blocks/link/link_fixture.h"
#include "blocks/link/master_slave.h"
#include "kolt/block/fbstring.h"
#include "kolt/block/qvfbutil.h"
#include "kolt/datalink/qvdtypes.h"
#include "kolt/linkareas.h"
#include "kolt/manualtime.h"
#include "vante/codepage.h"

namespace blocks_test {
namespace {

using namespace kolt;
using kolt_rec::ManualTime;
using kolt_test::LinkSide;
using kolt_test::TMemPort;

// A DataLink block stand-in (category 18): a kernel reader or writer area with the tags "Level"
// (integer) and "Temp" (single) that takes its name through the parity block's interface.
class TParityLinkArea : public TFB, public blocks::TDataLinkArea {
public:
  static constexpr uint16_t kSub = 247;
  TParityLinkArea(uint8_t agr, uint16_t pos) : TFB(agr, pos) {
    BaseType = catData;
    SubType = kSub;
    writer.Add("Level", dtInteger);
    writer.Add("Temp", dtReal);
    reader.Add("Level", dtInteger);
    reader.Add("Temp", dtReal);
  }
  void SetAreaName(std::string_view cp1251) override {
    writer.AreaName = reader.AreaName = TAreaName::FromCp1251(cp1251);
  }
  void InitRefsPtr(TDevice*) override { ++resolved; }

  kolt_test::TTestWriter writer;
  kolt_test::TTestReader reader;
  int resolved = 0;
};

void RegisterParityAreaType() {
  static std::once_flag once;
  std::call_once(once, [] {
    RegisterLinkTestTypes();
    static TFbClassRec area{&CreateFbOf<TParityLinkArea>, catData, TParityLinkArea::kSub, 0, 0, nullptr};
    RegisterFbClass(area);
  });
}

TEST(ParityDataLink, AreasNamedByParityMeetAcrossThePair) {
  RegisterParityAreaType();
  SwitchScope all(2, false, true);
  LinkSide oddSide, evenSide;
  TMemPort::Connect(*oddSide.port, *evenSide.port);
  ControlHarness h;

  // One parity block per controller of the pair, each with its own area for reference 1 (its own,
  // sent) and reference 2 (its partner's, received).
  const std::string oddName = vante::Utf8ToCp1251("Печь1_нечёт");  // 11 bytes: cut to "Печь1_не"
  const std::string evenName = "Pech1Even";
  struct Member {
    blocks::TIPodd* parity;
    TParityLinkArea *own, *partner;
  };
  auto member = [&](bool odd) {
    Member m;
    m.own = h.Add<TParityLinkArea>(TParityLinkArea::kSub, odd ? "OddOwn" : "EvenOwn", catData);
    m.partner = h.Add<TParityLinkArea>(TParityLinkArea::kSub, odd ? "OddPartner" : "EvenPartner", catData);
    m.parity = h.Add<blocks::TIPodd>(blocks::kIPParitySub, odd ? "OddParity" : "EvenParity", catMiddleLevel);
    m.parity->Odd = odd ? 1 : 0;
    m.parity->Ref(1) = ControlHarness::FieldRef(m.own, 0);
    m.parity->Ref(2) = ControlHarness::FieldRef(m.partner, 0);
    for (int f : {3, 4}) {
      const uint32_t name = StrNew(f == 3 ? oddName : evenName);
      m.parity->SetFieldValue(f, &name);
      StrRelease(name);
    }
    return m;
  };
  const Member odd = member(true), even = member(false);
  h.Start();

  const std::string oddCut = oddName.substr(0, 8), evenCut = "Pech1Eve";
  EXPECT_EQ(odd.own->writer.AreaName.Bytes(), oddCut);
  EXPECT_EQ(odd.partner->reader.AreaName.Bytes(), evenCut);
  EXPECT_EQ(even.own->writer.AreaName.Bytes(), evenCut);
  EXPECT_EQ(even.partner->reader.AreaName.Bytes(), oddCut);
  for (TParityLinkArea* a : {odd.own, odd.partner, even.own, even.partner})
    EXPECT_GE(a->resolved, 2) << a->Name;
  // The log is UTF-8: the CP1251 name is converted for it.
  EXPECT_NE(std::find(h.errors.begin(), h.errors.end(), "TIPodd.InitRefsPtr DLink1=Печь1_не"),
            h.errors.end());
  EXPECT_NE(std::find(h.errors.begin(), h.errors.end(), "TIPodd.InitRefsPtr DLink2=Pech1Eve"),
            h.errors.end());

  // Each controller sends its own area and receives its partner's over the kernel's data link.
  odd.own->writer.Set<int32_t>(1, 11);
  odd.own->writer.Set<float>(2, 1.5f);
  even.own->writer.Set<int32_t>(1, -22);
  even.own->writer.Set<float>(2, -0.25f);
  oddSide.AttachWriter(odd.own->writer);
  oddSide.Attach(odd.partner->reader);
  evenSide.AttachWriter(even.own->writer);
  evenSide.Attach(even.partner->reader);
  bool met = false;
  for (int k = 0; k < 200 && !met; ++k) {
    oddSide.conf.Serve();
    evenSide.conf.Serve();
    ManualTime::Advance(1);
    met = oddSide.State(odd.partner->reader) == lsOK && evenSide.State(even.partner->reader) == lsOK &&
          odd.partner->reader.Configured && even.partner->reader.Configured;
  }
  ASSERT_TRUE(met) << int(oddSide.State(odd.partner->reader)) << " "
                   << int(evenSide.State(even.partner->reader));
  EXPECT_EQ(even.partner->reader.Get<int32_t>(1), 11);
  EXPECT_EQ(even.partner->reader.Get<float>(2), 1.5f);
  EXPECT_EQ(odd.partner->reader.Get<int32_t>(1), -22);
  EXPECT_EQ(odd.partner->reader.Get<float>(2), -0.25f);
  // The ids on the wire are those of the cut CP1251 bytes.
  EXPECT_EQ(oddSide.conf.FindAreaEntry(&odd.own->writer).Id, LinkAreaId(TAreaName::FromCp1251(oddCut)));
  EXPECT_EQ(evenSide.conf.FindAreaEntry(&even.own->writer).Id, LinkAreaId(TAreaName::FromCp1251(evenCut)));
}

}  // namespace
}  // namespace blocks_test
