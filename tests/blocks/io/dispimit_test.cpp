// The dispatcher imitator: what it answers for the dispatcher it replaces, the choices it offers, and
// where it runs; and where every dispatcher type of the family is placed when created.
#include <gtest/gtest.h>

#include <algorithm>

#include "blocks/io/io_fixture.h"
#include "blocks/io/qvdispimit.h"
#include "blocks/io/qvio7188.h"
#include "blocks/io/qvio8000.h"
#include "blocks/ports/scripted_port.h"
#include "kolt/block/qvfbutil.h"
#include "kolt/project/device.h"
#include "kolt/project/device_sim.h"

namespace blocks_test {
namespace {

using namespace kolt;
using namespace blocks;

class DispImit : public IOFixture {
protected:
  // The flag goes to the harness as its level: by default the controller is the middle level;
  // DispImitBelow passes false.
  explicit DispImit(bool middle = true) : IOFixture(middle) {}
};

TEST_F(DispImit, AnswersForTheDispatcherItReplacesAndOffersThePointsOwnValues) {
  auto* d = static_cast<TFBDispImit*>(Disp(kDispImitSub));
  // DispKind and DispType are what the imitator reports for the dispatcher it replaces: kind 3
  // comes back as the port and type 1 as the kind.
  d->DispKind = 3;
  d->DispType = 1;
  EXPECT_EQ(d->DispatcherPort(), 3);
  EXPECT_EQ(d->DispatcherKind(), 1);

  TFBIOBoard* p = Point(d, ioAnalogOut, 38, 7, 6, 2);
  // The channel count is set directly; the test shows UpdateChannels keeps it rather than deriving
  // one.
  p->SetNRefs(5);
  p->UpdateChannels();
  EXPECT_EQ(p->Channels, 5) << "the count set under the real dispatcher is kept";
  TChoiceList list;
  // The imitator offers only the point's own values: type 38 gives one choice "Тип 38=38", and
  // Prop1 6 and Prop2 2 each come back as the only choice and the default. With no point the type
  // is 0.
  d->FillTypeList(list, p);
  EXPECT_EQ(ListText(list), "Тип 38=38");
  d->FillTypeList(list, nullptr);
  EXPECT_EQ(ListText(list), "Тип 0=0");
  std::string caption;
  int32_t def = -1;
  d->FillProp1List(caption, def, p, list);
  EXPECT_EQ(caption + ":" + std::to_string(def) + ":" + ListText(list), "Свойство 1:6:6=6");
  d->FillProp2List(caption, def, p, list);
  EXPECT_EQ(caption + ":" + std::to_string(def) + ":" + ListText(list), "Свойство 2:2:2=2");
  EXPECT_TRUE(d->HasUnitNumbers(p));
  EXPECT_TRUE(d->HasSpeed());
  EXPECT_FALSE(d->HasTimings());
  EXPECT_FALSE(d->HasPollPause(p));
}

TEST_F(DispImit, OnTheMiddleLevelServesItsPointsFromTheSimulation) {
  auto* d = static_cast<TFBDispImit*>(Disp(kDispImitSub));
  TFBIOBoard* in = Point(d, ioAnalogIn, 0, 1);
  in->SetNRefs(2);
  h->Start();
  // One scan on the middle level is enough for the imitator to be Ready and the input to count as
  // arrived.
  h->Scan();
  EXPECT_EQ(d->Ready, 1);
  EXPECT_EQ(in->DataArrived, 1) << "without a simulation object the inputs count as arrived";
  // On the middle level the imitator is put on the device's PreServeList.
  const auto& list = h->dev->PreServeList;
  EXPECT_NE(std::find(list.begin(), list.end(), d), list.end());
}

class DispImitBelow : public DispImit {
protected:
  DispImitBelow() : DispImit(false) {}
};

TEST_F(DispImitBelow, LowerLevelOnlyLeavesThePreServeList) {
  auto* d = static_cast<TFBDispImit*>(Disp(kDispImitSub));
  // Clears fbOnlySU and sets fbOnlyNU, moving the imitator to the lower level; there the scan
  // leaves its input not arrived and it stays off the PreServeList.
  d->Flags = uint16_t((d->Flags & ~fbOnlySU) | fbOnlyNU);
  TFBIOBoard* in = Point(d, ioAnalogIn, 0, 1);
  in->SetNRefs(2);
  h->Start();
  h->Scan(2);
  EXPECT_EQ(d->Ready, 1);
  EXPECT_EQ(in->DataArrived, 0);
  const auto& list = h->dev->PreServeList;
  EXPECT_EQ(std::find(list.begin(), list.end(), d), list.end());
}

// A point moved from the module dispatcher keeps its settings, and the simulation's tag of each of its
// channels stays the same when the imitator answers for the dispatcher it replaces.
TEST_F(DispImit, MovedPointsKeepTheirSettingsAndTags) {
  auto* port = h->AddBlock(catPort, TScriptedPort::kSub, "Line");
  static_cast<TFBPort*>(port)->COMPort = 3;
  auto* real = static_cast<TFBIODisp*>(Disp(kDisp7188Sub, "Real"));
  // The real dispatcher's first reference points at field 0 of the port block, whose COMPort is 3.
  real->Ref(1) = ControlHarness::FieldRef(port, 0);
  auto* imit = static_cast<TFBDispImit*>(Disp(kDispImitSub, "Imit"));
  // The imitator answers as the 7188 dispatcher on port 3, the same port the real one uses.
  imit->DispKind = 3;
  imit->DispType = kDisp7188Sub;
  TFBIOBoard* ai = Point(real, ioAnalogIn, 11, 7, 2, 7);
  ai->Speed = 19200;
  TFBIOBoard* ri = Point(real, ioRealIn, 0, 9, 0, 0);
  TFBIOBoard* ro = Point(real, ioRealOut, 0, 9, 0, 0);
  h->Start();
  ai->UpdateChannels();
  ri->SetNRefs(3);
  ro->SetNRefs(2);
  std::vector<std::string> before;
  for (TFBIOBoard* p : {ai, ri, ro})
    for (int k = 1; k <= p->Channels; ++k) before.push_back(MakeTagName(p, 256 - k).Name);
  // The 7188 gives the analogue input 8 channels; the real input and output take the counts set by
  // SetNRefs.
  ASSERT_EQ(ai->Channels, 8);
  // Each point is moved in this order: out of the real dispatcher's list, its reference repointed
  // at the imitator, into the imitator's list, then its channels recounted.
  for (TFBIOBoard* p : {ai, ri, ro}) {
    real->RemoveBoard(p);
    p->Ref(1) = ControlHarness::FieldRef(imit, 0);
    imit->AddBoard(p);
    p->UpdateChannels();
  }
  std::vector<std::string> after;
  for (TFBIOBoard* p : {ai, ri, ro})
    for (int k = 1; k <= p->Channels; ++k) after.push_back(MakeTagName(p, 256 - k).Name);
  EXPECT_EQ(after, before);
  EXPECT_EQ(ai->UnitType, 11);
  EXPECT_EQ(ai->Prop1, 2);
  EXPECT_EQ(ai->Prop2, 7);
  EXPECT_EQ(ai->Speed, 19200);
  EXPECT_EQ(ri->Channels, 3);
  EXPECT_EQ(ro->Channels, 2);
  TChoiceList list;
  imit->FillTypeList(list, ai);
  EXPECT_EQ(ListText(list), "Тип 11=11") << "only the values it has";
}

// The imitator runs on the middle level; the rack dispatchers stay below, as every complex type.
TEST(DispImitPlacement, CreatedFlagsOfTheFamily) {
  // Registration must come first so CreateFbByType knows the dispatcher subtypes.
  RegisterIOTestTypes();
  struct Case {
    uint16_t sub;
    bool onlySU, onlyNU;
  };
  for (const Case& c :
       {Case{kDispImitSub, true, false}, Case{kDisp7188Sub, true, false}, Case{kDisp8000Sub, false, true},
        Case{kDisp8024Sub, false, true}, Case{kDisp8017Sub, false, true}}) {
    // Created with no owner and held by unique_ptr. The flags set at creation are checked: the
    // imitator and the 7188 dispatcher carry only fbOnlySU, the three rack dispatchers only
    // fbOnlyNU.
    std::unique_ptr<TFB> fb(CreateFbByType(nullptr, PackRef(1, 1, 0), catIoDispatcher, c.sub, 0));
    ASSERT_NE(fb, nullptr);
    EXPECT_EQ((fb->Flags & fbOnlySU) != 0, c.onlySU) << c.sub;
    EXPECT_EQ((fb->Flags & fbOnlyNU) != 0, c.onlyNU) << c.sub;
  }
}

}  // namespace
}  // namespace blocks_test
