// The real-valued input and output points: channel naming and sizing, the output permission, the
// middle-level dispatcher that keeps the link flag down, and the values travelling through the link's
// channel part in both directions.
#include <gtest/gtest.h>

#include <cstring>

#include "blocks/link/link_fixture.h"
#include "blocks/link/qvfbior.h"
#include "kolt/project/device.h"
#include "vante/exceptions.h"

namespace blocks_test {
namespace {

using namespace kolt;
using blocks::TFBIORealInp;
using blocks::TFBIORealOut;

Bytes FloatBytes(std::initializer_list<float> values) {
  Bytes b;
  for (float v : values) {
    uint8_t r[4];
    std::memcpy(r, &v, 4);
    b.insert(b.end(), r, r + 4);
  }
  return b;
}

class RealPoints : public LinkFixture {
protected:
  // A dispatcher that runs only on the lower level, so that outputs travel through the link.
  TQuietDisp* Dispatcher(bool onlyBelow) {
    auto* d = static_cast<TQuietDisp*>(h.AddBlock(catIoDispatcher, TQuietDisp::kSub, "Disp"));
    // Dispatchers are created to run below; one placed on the middle level drives its boards itself.
    if (!onlyBelow) d->Flags &= uint16_t(~fbOnlyNU);
    return d;
  }
  template <class T>
  T* Point(uint16_t sub, const char* name, TQuietDisp* d) {
    auto* p = static_cast<T*>(h.AddBlock(catIoBoard, sub, name));
    if (d) p->Ref(1) = ControlHarness::FieldRef(d, 0);
    p->SetNRefs(4);
    return p;
  }
};

TEST_F(RealPoints, ChannelsAreNamedFromTheFirstNumberAndCleared) {
  for (uint16_t sub : {ioRealIn, ioRealOut}) {
    auto* p = static_cast<blocks::TFBIOReal*>(h.AddBlock(catIoBoard, sub, "P"));
    p->SetNRefs(4);
    p->Values()[0] = 5.5f;
    p->SetNRefs(8 + 256 * 16);
    const std::string prefix = sub == ioRealIn ? "RI" : "RO";
    EXPECT_EQ(p->FieldName(255), prefix + "17");
    EXPECT_EQ(p->FieldName(248), prefix + "24");
    EXPECT_EQ(p->FieldType(255), dtReal);
    for (int k = 1; k <= 8; ++k) EXPECT_EQ(*static_cast<float*>(p->FieldByIndex(256 - k)), 0.0f);
    EXPECT_EQ(p->FieldByIndex(255), p->ChannelAddress(1)) << "a channel field is its value's address";
    EXPECT_EQ(p->GetNRefs(), 8 + 256 * 16);
  }
}

TEST_F(RealPoints, ChannelCountBoundByTheFields) {
  auto* in = static_cast<blocks::TFBIOReal*>(h.AddBlock(catIoBoard, ioRealIn, "I"));
  auto* out = static_cast<blocks::TFBIOReal*>(h.AddBlock(catIoBoard, ioRealOut, "O"));
  in->SetNRefs(228);
  out->SetNRefs(229);
  EXPECT_EQ(in->Channels, 228);
  EXPECT_THROW(in->SetNRefs(229), vante::EZul);
  EXPECT_THROW(out->SetNRefs(230), vante::EZul);
}

TEST_F(RealPoints, OutputPermissionTurningOnSendsAllValuesOnce) {
  TQuietDisp* d = Dispatcher(true);
  auto* out = Point<TFBIORealOut>(ioRealOut, "RO", d);
  Start();
  ASSERT_EQ(out->Channels, 4);
  ASSERT_TRUE(out->Remote);
  out->Flags &= uint16_t(~fbIOChanged);
  h.dev->CanRemoteOutput = 0;
  out->Values()[1] = 2.5f;
  out->Serve();
  EXPECT_FALSE(out->Flags & fbIOChanged) << "no permission, nothing to send";
  h.dev->CanRemoteOutput = 1;
  out->Values()[1] = 0.0f;  // unchanged since the last image: sent all the same
  out->Serve();
  EXPECT_TRUE(out->Flags & fbIOChanged);
  out->Flags &= uint16_t(~fbIOChanged);
  out->Serve();
  EXPECT_FALSE(out->Flags & fbIOChanged) << "sent once";
  out->Values()[3] = -1.25f;
  out->Serve();
  EXPECT_TRUE(out->Flags & fbIOChanged);
  EXPECT_EQ(out->Sent()[3], -1.25f);
}

TEST_F(RealPoints, DispatcherOnTheMiddleLevelNeverRaisesTheLinkFlag) {
  TQuietDisp* d = Dispatcher(false);
  auto* out = Point<TFBIORealOut>(ioRealOut, "RO", d);
  Start();
  EXPECT_FALSE(out->Remote);
  out->Flags &= uint16_t(~fbIOChanged);
  for (int k = 0; k < 3; ++k) {
    out->Values()[0] = float(k + 1);
    h.Scan();
    EXPECT_FALSE(out->Flags & fbIOChanged);
  }
}

TEST_F(RealPoints, ValuesTravelThroughTheLinksChannelPart) {
  TQuietDisp* d = Dispatcher(true);
  auto* out = Point<TFBIORealOut>(ioRealOut, "RO", d);
  auto* in = Point<TFBIORealInp>(ioRealIn, "RI", d);
  out->Values()[0] = 1.5f;
  out->Values()[3] = -2.0f;
  link->Period = 1;
  Start();
  // The first scan of the point may already have sent its values; the image sends them again.
  out->Values()[0] = 1.5f;
  out->Values()[3] = -2.0f;
  h.Scan(2);
  ASSERT_EQ(link->Connected, 1);
  bool found = false;
  for (const Bytes& r : Split(port->Taken())) {
    if ((r[2] | r[3] << 8) != 1024 + out->FBIndex) continue;
    found = true;
    ASSERT_EQ(r[4] & (blocks::lpChannels | blocks::lpTrust | blocks::lpRefs | blocks::lpInternal),
              blocks::lpChannels | blocks::lpTrust | blocks::lpRefs);
    // 4 bytes a channel, before the trust word and the one reference (the dispatcher's).
    ASSERT_GE(r.size(), 5u + 16 + 9);
    EXPECT_EQ(Bytes(r.end() - 25, r.end() - 9), FloatBytes({1.5f, 0, 0, -2.0f}));
  }
  EXPECT_TRUE(found);
  EXPECT_EQ(std::memcmp(out->Sent(), out->Values(), 16), 0) << "what went is the image sent";

  port->Deliver(Record(uint16_t(1024 + in->FBIndex), 0x04, FloatBytes({3.0f, 4.0f, 5.0f, 6.5f})));
  h.Scan();
  EXPECT_EQ(in->Values()[3], 6.5f);
  EXPECT_EQ(in->Sent()[3], 6.5f) << "the values received are recorded";
  EXPECT_EQ(link->Connected, 1);
  port->Deliver(Record(uint16_t(1024 + in->FBIndex), 0x04, FloatBytes({3.0f, 4.0f, 5.0f})));
  h.Scan();
  EXPECT_EQ(link->Connected, 0) << "three channels' values for four";
}

}  // namespace
}  // namespace blocks_test
