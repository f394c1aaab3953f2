// The IP parity block against the DataLink blocks: the pair's two controllers name their areas by
// parity, and the writer each one names after itself meets the reader the other names after its
// partner. Area names are CP1251 bytes cut to 8, so a Cyrillic name is cut by its CP1251 bytes, and
// the area ids on the wire follow from those bytes.
#include <gtest/gtest.h>

#include <algorithm>
#include <string>

#include "blocks/datalink/datalink_fixture.h"
#include "blocks/datalink/qvfbdcnf.h"
#include "blocks/datalink/qvfbdlnk.h"
#include "blocks/link/link_fixture.h"
#include "blocks/link/master_slave.h"
#include "kolt/block/fbstring.h"
#include "kolt/block/qvfbutil.h"
#include "kolt/datalink/qvdtypes.h"
#include "kolt/manualtime.h"
#include "vante/codepage.h"

namespace blocks_test {
namespace {

using namespace kolt;
using kolt_rec::ManualTime;

// A writer or reader block with the tags "Level" (integer) and "Temp" (single) on a configurator.
template <class T>
T* AddArea(ControlHarness& h, uint16_t sub, const char* name, blocks::TFBDataConf* conf) {
  T* fb = h.Add<T>(sub, name, catData);
  fb->SetNRefs(2);
  fb->Infos[0].Name = "Level";
  fb->SetFieldType(1, dtInteger);
  fb->Infos[1].Name = "Temp";
  fb->SetFieldType(2, dtReal);
  fb->Ref(1) = ControlHarness::FieldRef(conf, 0);
  return fb;
}

template <class T>
T AreaField(TFB* fb, int i) {
  T v;
  std::memcpy(&v, fb->FieldByIndex(i), sizeof v);
  return v;
}

TEST(ParityDataLink, AreasNamedByParityMeetAcrossThePair) {
  RegisterLinkTestTypes();
  RegisterDataLinkTestTypes();
  SwitchScope all(2, false, true);
  ControlHarness h;

  // One configurator per controller of the pair, on the two ends of one line.
  struct Member {
    blocks::TIPodd* parity;
    blocks::TFBDataConf* conf;
    blocks::TFBDataLinkWrite* own;
    blocks::TFBDataLinkRead* partner;
  };
  auto* oddPort = h.Add<TDlMemPort>(TDlMemPort::kSub, "OddPort", catPort);
  auto* evenPort = h.Add<TDlMemPort>(TDlMemPort::kSub, "EvenPort", catPort);
  kolt_test::TMemPort::Connect(*oddPort, *evenPort);
  const std::string oddName = vante::Utf8ToCp1251("Печь1_нечёт");  // 11 bytes: cut to "Печь1_не"
  const std::string evenName = "Pech1Even";
  auto member = [&](bool odd) {
    Member m;
    m.conf = h.Add<blocks::TFBDataConf>(blocks::kDataConfSub, odd ? "OddConf" : "EvenConf", catMiddleLevel);
    m.conf->Ref(1) = ControlHarness::FieldRef(odd ? oddPort : evenPort, 0);
    m.conf->PktTimeOut = 5;
    m.own =
        AddArea<blocks::TFBDataLinkWrite>(h, blocks::kDataLinkWriteSub, odd ? "OddOwn" : "EvenOwn", m.conf);
    m.partner = AddArea<blocks::TFBDataLinkRead>(h, blocks::kDataLinkReadSub,
                                                 odd ? "OddPartner" : "EvenPartner", m.conf);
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
  EXPECT_EQ(odd.own->AreaName, oddCut);
  EXPECT_EQ(odd.partner->AreaName, evenCut);
  EXPECT_EQ(even.own->AreaName, evenCut);
  EXPECT_EQ(even.partner->AreaName, oddCut);
  // The log is UTF-8: the CP1251 name is converted for it.
  EXPECT_NE(std::find(h.errors.begin(), h.errors.end(), "TIPodd.InitRefsPtr DLink1=Печь1_не"),
            h.errors.end());
  EXPECT_NE(std::find(h.errors.begin(), h.errors.end(), "TIPodd.InitRefsPtr DLink2=Pech1Eve"),
            h.errors.end());
  // The blocks took their new names to their configurators: registered under the ids of the cut bytes.
  EXPECT_EQ(odd.conf->Writers().at(0).Id, LinkAreaId(TAreaName::FromCp1251(oddCut)));
  EXPECT_EQ(odd.conf->Readers().at(0).Id, LinkAreaId(TAreaName::FromCp1251(evenCut)));
  EXPECT_EQ(even.conf->Writers().at(0).Id, LinkAreaId(TAreaName::FromCp1251(evenCut)));
  EXPECT_EQ(even.conf->Readers().at(0).Id, LinkAreaId(TAreaName::FromCp1251(oddCut)));

  // Each controller sends its own area and receives its partner's.
  int32_t level = 11;
  float temp = 1.5f;
  odd.own->SetFieldValue(1, &level);
  odd.own->SetFieldValue(2, &temp);
  level = -22;
  temp = -0.25f;
  even.own->SetFieldValue(1, &level);
  even.own->SetFieldValue(2, &temp);
  ASSERT_TRUE(h.ScanUntil(
      [&] {
        return odd.conf->ReaderState(odd.partner) == lsOK && even.conf->ReaderState(even.partner) == lsOK &&
               AreaField<int32_t>(even.partner, 1) == 11 && AreaField<int32_t>(odd.partner, 1) == -22;
      },
      200))
      << int(odd.conf->ReaderState(odd.partner)) << " " << int(even.conf->ReaderState(even.partner));
  EXPECT_EQ(AreaField<float>(even.partner, 2), 1.5f);
  EXPECT_EQ(AreaField<float>(odd.partner, 2), -0.25f);
}

}  // namespace
}  // namespace blocks_test
