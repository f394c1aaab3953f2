// The module dispatcher: the command strings it builds, how it takes replies apart, and the exchange
// over a scripted port with simulated modules behind it (ticks driven by hand).
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <string>
#include <vector>

#include "blocks/io/dcon_fixture.h"
#include "kolt/base/qvbputil.h"
#include "kolt/block/fbstring.h"
#include "kolt/block/qvfbutil.h"
#include "kolt/io/qvfbios.h"
#include "kolt/project/device.h"

namespace blocks_test {
namespace {

using namespace kolt;
using namespace blocks;

// Builds single commands and feeds single replies straight into the dispatcher, with no port
// exchange between them.
class Dcon : public DconFixture {
protected:
  // The command prepared for the point when it alone is due.
  std::string CommandFor(TFBIOBoard* p, uint8_t state = 2) {
    // Every other point is marked as awaiting, so none of the earlier points added by a loop takes
    // the turn. State 2 asks for the usual exchange; state 0 asks for the reset command.
    for (TFBIOBoard* q : d->Boards) q->ExchState = kExchAwaitingReply;
    p->SetState(state);
    d->PrepareCommand();
    std::string c(d->Command());
    // The CR is dropped so the expected strings can be written without it.
    if (!c.empty() && c.back() == '\r') c.pop_back();
    return c;
  }
  // Only the low 16 bits are stored, so -5 becomes 0xFFFB; the signHEX case shows the dispatcher
  // reads it back as signed.
  static void SetAO(TFBIOBoard* p, int32_t v) { static_cast<TFBIOFlt*>(p)->Values[0] = uint16_t(v); }
  static void SetDO(TFBIOBoard* p, std::initializer_list<int> on) {
    auto* b = static_cast<TFBIOBool*>(p);
    std::fill(b->Chan, b->Chan + b->Channels, uint8_t(0));
    // The channel numbers in on start at 1.
    for (int k : on) b->Chan[k - 1] = 1;
  }
  bool Reply(TFBIOBoard* p, uint8_t kind, const std::string& text) {
    d->AwaitReply(p, kind);
    // TakeReply returns whether the reply is complete; state and alarms are checked on the point
    // afterwards.
    return d->TakeReply(reinterpret_cast<const uint8_t*>(text.data()), int(text.size()));
  }
};

TEST_F(Dcon, CommandStrings) {
  struct Case {
    const char* what;
    uint16_t sub;
    uint8_t row, address;
    uint16_t prop1, prop2;
    int32_t value;  // analogue output value, or the bits of the discrete output channels
    bool checksum, main8000;
    uint16_t inverse;
    const char* command;
    uint8_t reply;
  };
  // Worked examples: with checksums, "#0A" sums to 0x23+0x30+0x41 = 0x94. signHEX 4096 is 0x1000,
  // so "+1000". 0-5 V at 32768 gives half scale, "+02.500". With two hex digits only the low byte
  // of the inverse counts: 0x03 XOR 0x0F gives "0C". The one-digit form keeps channel 1 and drops
  // channel 6. The last column is the reply kind NextReply reports afterwards.
  const Case cases[] = {
      {"analogue input, checksum", ioAnalogIn, 11, 10, 2, 7, 0, true, false, 0, "#0A94", 4},
      {"address 255", ioAnalogIn, 11, 255, 2, 7, 0, false, false, 0, "#FF", 4},
      {"Main8000 writes 00", ioAnalogIn, 11, 5, 2, 7, 0, false, true, 0, "#00", 4},
      {"signHEX -5", ioAnalogOut, 62, 1, 11, 0xFFFF, -5, false, false, 0, "$019-0005", 2},
      {"signHEX +4096", ioAnalogOut, 62, 1, 11, 0xFFFF, 4096, false, false, 0, "$019+1000", 2},
      {"HEX", ioAnalogOut, 12, 1, 0, 0xFFFF, 65535, false, false, 0, "#010FFF", 3},
      {"percent 65535", ioAnalogOut, 12, 1, 1, 0xFFFF, 65535, false, false, 0, "#01+100.00", 3},
      {"percent 0", ioAnalogOut, 12, 1, 1, 0xFFFF, 0, false, false, 0, "#01+000.00", 3},
      {"0-10 V, 0, subchannel 2", ioAnalogOut, 14, 1, 7, 2, 0, false, false, 0, "#012+00.000", 3},
      {"0-20 ma, 0", ioAnalogOut, 12, 1, 2, 0xFFFF, 0, false, false, 0, "#0100.000", 3},
      {"0-20 ma, 65535", ioAnalogOut, 12, 1, 2, 0xFFFF, 65535, false, false, 0, "#0120.000", 3},
      {"4-20 ma, 0", ioAnalogOut, 12, 1, 3, 0xFFFF, 0, false, false, 0, "#0104.000", 3},
      {"0-20 ma signed form, 0", ioAnalogOut, 14, 1, 5, 0, 0, false, false, 0, "#010+00.000", 3},
      {"4-20 ma signed form, 65535", ioAnalogOut, 14, 1, 6, 1, 65535, false, false, 0, "#011+20.000", 3},
      {"-10..+10 V, -32768", ioAnalogOut, 14, 1, 8, 0, -32768, false, false, 0, "#010-10.000", 3},
      {"-5..+5 V, 32767", ioAnalogOut, 14, 1, 10, 3, 32767, false, false, 0, "#013+05.000", 3},
      {"0-5 V, 32768", ioAnalogOut, 14, 1, 9, 0, 32768, false, false, 0, "#010+02.500", 3},
      {"discrete 2 hex digits, inverse above 8 masked", ioDiscreteOut, 18, 1, 5, 0, 0x3, false, false, 0xFF0F,
       "@010C", 3},
      {"87063: one digit, channels 1 and 6", ioDiscreteOut, 50, 1, 6, 0, 0x21, false, false, 0, "@011", 3},
      {"four digits", ioDiscreteOut, 17, 1, 4, 0, 0x8001, false, false, 0, "@018001", 3},
      {"7012 output", ioDiscreteOut, 6, 1, 1, 0, 0x2, false, false, 0, "@0102DI", 2},
      {"7017 iHEX", ioAnalogIn, 11, 1, 0, 7, 0, false, false, 0, "$01A", 4},
      {"7017 wHEX", ioAnalogIn, 11, 1, 1, 7, 0, false, false, 0, "$01A", 4},
      {"7017 i10000", ioAnalogIn, 11, 1, 2, 7, 0, false, false, 0, "#01", 4},
      {"7012 input", ioAnalogIn, 5, 1, 0, 8, 0, false, false, 0, "#01", 4},
      {"cold junction", ioAnalogIn, 61, 1, 0, 9, 0, false, false, 0, "$013", 4},
      {"7012 discrete input", ioDiscreteIn, 7, 1, 2, 0, 0, false, false, 0, "@01DI", 5},
      {"7041 discrete input", ioDiscreteIn, 15, 0x2B, 3, 0, 0, false, false, 0, "@2B", 4},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    d->UseCheckSum = c.checksum;
    d->Main8000 = c.main8000;
    // Each case adds a fresh point while the earlier ones stay registered; CommandFor keeps those
    // from taking the turn.
    TFBIOBoard* p = Module(c.sub, c.row, c.address, c.prop1, c.prop2);
    if (c.sub == ioAnalogOut) SetAO(p, c.value);
    if (c.sub == ioDiscreteOut) {
      static_cast<TFBIOBool*>(p)->Inverse = c.inverse;
      std::vector<int> on;
      // Bit k of value turns on channel k+1.
      for (int k = 0; k < 16; ++k)
        if ((c.value >> k) & 1) static_cast<TFBIOBool*>(p)->Chan[k] = 1;
    }
    EXPECT_EQ(CommandFor(p), c.command);
    EXPECT_EQ(d->NextReply(), c.reply);
  }
  d->UseCheckSum = 0;
  d->Main8000 = 0;
  TFBIOBoard* p = Module(ioAnalogIn, 11, 0x1F, 2, 7);
  // State 0 gives the reset "~AA1", which expects reply kind 1.
  EXPECT_EQ(CommandFor(p, 0), "~1F1");
  EXPECT_EQ(d->NextReply(), 1);
  d->UseCheckSum = 1;
  // With checksums on, the reset is followed by the byte sum of its four characters as two hex
  // digits.
  EXPECT_EQ(CommandFor(p, 0), "~1F1" + ByteToHex(uint8_t('~' + '1' + 'F' + '1')));
}

TEST_F(Dcon, FormatsOutsideTheTableAreNotFormatted) {
  // text starts as "x", so a buffer emptied by the failed call is visible.
  char text[12] = "x";
  EXPECT_FALSE(FormatOutputValue(11, 5, text));
  EXPECT_FALSE(FormatOutputValue(-1, 5, text));
  EXPECT_STREQ(text, "");
}

// Each case uses a new address and adds an analogue input point on the same module, already in
// state 1. A watchdog alarm raised on the tested point must then show on that sibling too.
TEST_F(Dcon, ReplyHandling) {
  h->Start();
  struct Case {
    const char* what;
    uint16_t sub;
    uint8_t row;
    uint16_t prop1, prop2;
    bool checksum;
    uint8_t kind;
    std::string reply;
    bool complete;
    // expected afterwards
    uint8_t state;
    bool error, checksumAlarm, watchdog;
    std::vector<int32_t> channels;  // analogue channels, or the discrete input word
  };
  const std::string full64(64, '>');
  // The states seen are 1 after a good reply, 2 after a rejected one, 3 while a reply is
  // incomplete, and 0 after "!" to an output command, which also raises the watchdog. In the
  // rounding case, -15, -14, 14 and 15 thousandths become -2, -1, 1 and 2, so halves round away
  // from zero. 99999.9 saturates at 32767. 64 bytes with no CR count as an error, not as an
  // incomplete reply. ">A5FF" packs only the first byte, 0xA5, while ">A5F" is too short and is
  // rejected.
  const Case cases[] = {
      {"noise, then a reply",
       ioAnalogIn,
       5,
       1,
       8,
       false,
       4,
       "\x01zz>00FF\r",
       true,
       1,
       false,
       false,
       false,
       {0xFF}},
      {"noise alone", ioAnalogIn, 5, 1, 8, false, 4, "\x01zz12", false, 3, false, false, false, {0}},
      {"wrong address", ioAnalogOut, 62, 11, 0xFFFF, false, 2, "!BB\r", true, 2, true, false, false, {}},
      {"acknowledged", ioAnalogOut, 62, 11, 0xFFFF, false, 2, "!AA\r", true, 1, false, false, false, {}},
      {"bad checksum", ioAnalogIn, 5, 1, 8, true, 4, ">00FF00\r", true, 2, false, true, false, {0}},
      {"good checksum",
       ioAnalogIn,
       5,
       1,
       8,
       true,
       4,
       ">00FF" + ByteToHex(uint8_t('>' + '0' + '0' + 'F' + 'F')) + "\r",
       true,
       1,
       false,
       false,
       false,
       {0xFF}},
      {"two characters with checksum",
       ioAnalogOut,
       12,
       0,
       0xFFFF,
       true,
       3,
       ">3\r",
       true,
       2,
       false,
       true,
       false,
       {}},
      {"! to an output command",
       ioAnalogOut,
       12,
       0,
       0xFFFF,
       false,
       3,
       "!AA\r",
       true,
       0,
       true,
       false,
       true,
       {}},
      {"? to an output command",
       ioAnalogOut,
       12,
       0,
       0xFFFF,
       false,
       3,
       "?AA\r",
       true,
       2,
       true,
       false,
       false,
       {}},
      {"output acknowledged", ioAnalogOut, 12, 0, 0xFFFF, false, 3, ">\r", true, 1, false, false, false, {}},
      {"hex of wrong length", ioAnalogIn, 5, 1, 8, false, 4, ">00FF0\r", true, 2, true, false, false, {0}},
      {"bad hex digit", ioAnalogIn, 5, 1, 8, false, 4, ">00G0\r", true, 2, true, false, false, {0}},
      {"engineering count differs",
       ioAnalogIn,
       32,
       2,
       8,
       false,
       4,
       ">+01.000+02.000\r",
       true,
       2,
       true,
       false,
       false,
       {0, 0, 0, 0}},
      {"engineering values",
       ioAnalogIn,
       32,
       2,
       8,
       false,
       4,
       ">+01.000-02.000+00.005-10.000\r",
       true,
       1,
       false,
       false,
       false,
       {1000, -2000, 5, -10000}},
      {"rounded half away from zero",
       ioAnalogIn,
       32,
       4,
       8,
       false,
       4,
       ">-00.015-00.014+00.014+00.015\r",
       true,
       1,
       false,
       false,
       false,
       {-2, -1, 1, 2}},
      {"engineering value too large saturates",
       ioAnalogIn,
       5,
       2,
       8,
       false,
       4,
       ">+99999.9\r",
       true,
       1,
       false,
       false,
       false,
       {32767}},
      {"sign without digits", ioAnalogIn, 5, 2, 8, false, 4, ">+\r", true, 2, true, false, false, {0}},
      {"64 bytes without CR", ioAnalogIn, 5, 1, 8, false, 4, full64, false, 2, true, false, false, {0}},
      {"discrete input DI", ioDiscreteIn, 7, 2, 0, false, 5, "!AA00001\r", true, 1, false, false, false, {1}},
      {"discrete input DI, bad flag",
       ioDiscreteIn,
       7,
       2,
       0,
       false,
       5,
       "!AA00002\r",
       true,
       2,
       true,
       false,
       false,
       {0}},
      {"discrete word shifted",
       ioDiscreteIn,
       22,
       3,
       8,
       false,
       4,
       ">A5FF\r",
       true,
       1,
       false,
       false,
       false,
       {0xA5}},
      {"discrete word short", ioDiscreteIn, 22, 3, 8, false, 4, ">A5F\r", true, 2, true, false, false, {0}},
  };
  uint8_t address = 1;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    d->UseCheckSum = c.checksum;
    TFBIOBoard* p = Module(c.sub, c.row, address, c.prop1, c.prop2);
    TFBIOBoard* sibling = Module(ioAnalogIn, 5, address, 1, 8);
    sibling->SetState(1);
    // "AA" stands for the module's address, "BB" for the next one.
    std::string reply = c.reply;
    // Only the first "AA" and the first "BB" are replaced; address 1 turns "AA" into "01".
    for (auto [tag, a] : {std::pair{"AA", address}, std::pair{"BB", uint8_t(address + 1)}})
      if (const size_t at = reply.find(tag); at != std::string::npos) reply.replace(at, 2, ByteToHex(a));
    EXPECT_EQ(Reply(p, c.kind, reply), c.complete);
    EXPECT_EQ(p->ExchState, c.state);
    EXPECT_EQ(p->Al_Error != 0, c.error);
    EXPECT_EQ(p->Al_Checksum != 0, c.checksumAlarm);
    EXPECT_EQ(p->Al_WatchDog != 0, c.watchdog);
    EXPECT_EQ(sibling->Al_WatchDog != 0, c.watchdog) << "every point of the module";
    if (c.sub == ioAnalogIn) {
      auto* a = static_cast<TFBIOFlt*>(p);
      for (size_t k = 0; k < c.channels.size(); ++k) {
        // Values are compared as signed 16-bit unless the point is a word point, so -2000 matches.
        const int32_t got = a->IsWord ? int32_t(a->Values[k]) : int32_t(int16_t(a->Values[k]));
        EXPECT_EQ(got, c.channels[k]) << "channel " << k + 1;
      }
      // DataArrived is set only by a reply that leaves the point in state 1.
      EXPECT_EQ(p->DataArrived != 0, c.state == 1);
    } else if (c.sub == ioDiscreteIn) {
      EXPECT_EQ(static_cast<TFBIOBool*>(p)->Packed, c.channels[0]);
    }
    if (c.state == 1) {
      EXPECT_EQ(p->Ready, 1);
    }
    ++address;
    // Clears the awaited point and kind, so the next case starts without a stale expectation.
    d->AwaitReply(nullptr, 0);
  }
}

TEST_F(Dcon, DiscreteInputReadsTheOutputsBack) {
  TFBIOBoard* in = Module(ioDiscreteIn, 27, 3, 3, 0);  // 7063: 8 inputs, 3 outputs
  TFBIOBoard* outP = Module(ioDiscreteOut, 26, 3, 6);
  auto* out = static_cast<TFBIOBoolOut*>(outP);
  out->Inverse = 0x1;
  h->Start();
  // No reply has arrived yet, so the input point is not ready.
  ASSERT_EQ(in->Ready, 0);
  // In ">0503" the first byte is the module's outputs (0x05) and the second its inputs (0x03).
  ASSERT_TRUE(Reply(in, 4, ">0503\r"));
  EXPECT_EQ(static_cast<TFBIOBool*>(in)->Packed, 0x03);
  // 0x05 from the module, XOR the inverse: channel 3 on.
  EXPECT_EQ(out->PackedImage, 0x04);
  EXPECT_EQ(out->Packed, 0x04) << "outputs start from what the module holds";
  EXPECT_EQ(out->Chan[2], 1);
  EXPECT_EQ(out->Chan[0], 0);
  // Once the input point is OK only the sent image follows the module.
  out->Chan[0] = 1;
  out->PackChannels();
  ASSERT_TRUE(Reply(in, 4, ">0003\r"));
  // The outputs now read 0x00, which XOR the inverse 0x1 gives 0x01 in the image. Chan still holds
  // channel 1 as just set and channel 3 as first read back.
  EXPECT_EQ(out->PackedImage, 0x01);
  EXPECT_EQ(out->Chan[0], 1);
  EXPECT_EQ(out->Chan[2], 1);
}

}  // namespace
}  // namespace blocks_test
