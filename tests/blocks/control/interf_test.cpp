// The operator-interface base: an input event shown for one scan, the receipt word, the interlock
// that refuses entries, the design check of the receipt bit and its placement rule.
#include "blocks/control/interf.h"

#include <gtest/gtest.h>

#include "blocks/harness.h"
#include "kolt/block/qvfbutil.h"
#include "vante/exceptions.h"

namespace blocks_test {
namespace {

using namespace blocks;

constexpr int kLock = 1;

class InterfRig : public ::testing::Test {
protected:
  void SetUp() override {
    b = h.Add<TInterf>(kInterfSub, "Btn", kolt::catOperatorUi);
    b->SelfBit = 4;
    h.Wire(b, 2, TBankFB::Bool(kLock));
    h.WireAnalog(b, 1, TAnalogBankFB::Int(1));
    h.rec.WatchField("Edited", b, 2);
  }
  void Write(int32_t c) { b->SetFieldValue(1, &c); }
  int32_t& Receipt() { return h.analog->Ints[0]; }

  SwitchScope sw{2};
  ControlHarness h;
  TInterf* b = nullptr;
};

TEST_F(InterfRig, AnEntryShowsForOneScanAndLeavesItsBitInTheReceipt) {
  h.Start();
  Write(1);  // before the first scan the block is still locked: refused
  EXPECT_EQ(b->Pending, 0);
  h.Scan();  // the first scan clears the lock
  EXPECT_EQ(b->Ilock, 0);
  Receipt() = 1;
  Write(1);
  EXPECT_EQ(b->Command, 0);
  h.Scan(3);
  EXPECT_EQ(h.rec.When("Edited", 1), 2);
  EXPECT_EQ(h.rec.When("Edited", 0, 2), 3);
  EXPECT_EQ(Receipt(), 1 | 4);
  Write(2);  // an even value is no event
  h.Scan();
  EXPECT_EQ(b->Edited, 0);
}

TEST_F(InterfRig, TheInterlockHidesEntries) {
  h.Start();
  h.Bit(kLock) = 1;
  h.Scan(2);
  EXPECT_EQ(b->Ilock, 1);
  b->Command = 7;
  Write(1);  // refused: nothing stored
  EXPECT_EQ(b->Command, 7);
  b->UnpackCommand(1);  // even a direct unpack makes no event while locked
  h.Scan();
  EXPECT_EQ(b->Edited, 0);
  EXPECT_EQ(Receipt(), 0);
  h.Bit(kLock) = 0;
  h.Scan();
  Write(1);
  h.Scan();
  EXPECT_EQ(b->Edited, 1);
}

TEST_F(InterfRig, TheReceiptWordMustBeAnInteger) {
  h.WireAnalog(b, 1, TAnalogBankFB::Real(1));
  h.Start();
  EXPECT_EQ(b->InpQuits, nullptr);
  h.Scan();
  Write(1);
  h.Scan();
  EXPECT_EQ(b->Edited, 1);
  EXPECT_EQ(h.analog->Reals[0], 0.0f);
}

TEST(InterfMirror, TheMiddleLevelSetsTheReceiptOncePerEntry) {
  // A lower-level controller: the block runs there, the middle level mirrors its receipt.
  SwitchScope sw{2};
  ControlHarness h(100000, false);
  auto* b = h.Add<TInterf>(kInterfSub, "Btn", kolt::catOperatorUi);
  b->Flags = uint16_t((b->Flags & ~kolt::fbOnlySU) | kolt::fbOnlyNU | kolt::fbComplex);
  b->SelfBit = 8;
  h.WireAnalog(b, 1, TAnalogBankFB::Int(1));
  h.Start();
  h.Scan();  // the block's first scan
  b->Ilock = 0;
  b->Pending = 1;  // an entry forwarded from the lower level
  h.Scan();
  EXPECT_EQ(h.analog->Ints[0], 8);
  h.analog->Ints[0] = 0;  // the owner of the receipt clears it
  h.Scan(3);
  EXPECT_EQ(h.analog->Ints[0], 0);
  EXPECT_EQ(b->Edited, 0) << "the lower level shows the entry, not the mirror";
}

TEST_F(InterfRig, TheReceiptBitMustBeOneBit) {
  std::string text;
  b->CheckSettings(text);
  EXPECT_EQ(text, "");
  b->SelfBit = 0;
  b->CheckSettings(text);
  EXPECT_EQ(text, "K1.A1.Btn\r\nНе установлено значение бита идентификации\r\n");
  b->SelfBit = 6;
  b->CheckSettings(text);
  EXPECT_EQ(text, "K1.A1.Btn\r\nНеверное значение бита идентификации\r\n");
}

TEST_F(InterfRig, APlacementOnBothLevelsOrNeitherIsReported) {
  h.Start();
  for (uint16_t flags : {uint16_t(kolt::fbOnlySU | kolt::fbOnlyNU), uint16_t(0)}) {
    b->Flags = uint16_t((b->Flags & ~(kolt::fbOnlySU | kolt::fbOnlyNU)) | flags);
    try {
      b->Serve();
      ADD_FAILURE() << "served with flags " << flags;
    } catch (const vante::EAssertionFailed& e) {
      EXPECT_NE(e.Text().find("Интерфейсные ФБ пока могут работать ТОЛЬКО на НУ или ТОЛЬКО на СУ"),
                std::string::npos);
    }
  }
}

}  // namespace
}  // namespace blocks_test
