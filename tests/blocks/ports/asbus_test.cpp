// The ModBus master over a null-port pair to a scripted device (a raw line: the master adds and checks
// the CRC itself).
#include "blocks/ports/asbus.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "blocks/harness.h"
#include "blocks/ports/qvfbcros.h"
#include "blocks/ports/scripted_port.h"
#include "kolt/base/qvbputil.h"
#include "kolt/block/fbstring.h"
#include "vante/log.h"

namespace blocks_test {
namespace {

using namespace blocks;
using namespace kolt;

// Each test runs a master wired as in the device's design: Ref(1) is its port N1, Ref(2) and
// Ref(3) are its send and receive vectors, and inputs 4 and 5 come from the bank. N1's partner N2
// is read by the scripted device.
class Master : public ::testing::Test {
protected:
  void SetUp() override {
    RegisterPortTestTypes();
    h = std::make_unique<ControlHarness>();
    n1 = h->Add<TCrossPort>(kCrossPortSub, "N1", catPort);
    n2 = h->Add<TCrossPort>(kCrossPortSub, "N2", catPort);
    // The two null ports refer to each other, so what the master writes on N1 reaches the device
    // on N2.
    n1->Ref(1) = ControlHarness::FieldRef(n2, 0);
    n2->Ref(1) = ControlHarness::FieldRef(n1, 0);
    send = h->Add<TTestVect>(TTestVect::kSub, "Send", catVector);
    got = h->Add<TTestVect>(TTestVect::kSub, "GotV", catVector);
    // 250 bytes is the largest receive vector the design check accepts; DesignCheckTexts shows 251
    // refused and 10 to 250 required.
    got->Make(dtByte, 250);
    m = h->Add<TASBus>(kASBusSub, "Bus", catFieldBus);
    m->Ref(1) = ControlHarness::FieldRef(n1, 0);
    m->Ref(2) = ControlHarness::FieldRef(send, 0);
    m->Ref(3) = ControlHarness::FieldRef(got, 0);
    // Input 4 is bank byte 1 and input 5 is bank word 1, which Request fills with the slave
    // address and N.
    h->Wire(m, 4, TBankFB::Byte(1));
    h->Wire(m, 5, TBankFB::Word(1));
    // The time-out case checks that giving up took at least this many scans.
    m->Waiting_time = 50;
    dev = h->Add<TScriptedDevice>(TScriptedDevice::kSub, "Device", catMiddleLevel);
    dev->Ref(1) = ControlHarness::FieldRef(n2, 0);
  }
  void Start() {
    h->Start();
    h->Scan();  // the master's first serve, which forgets a request of an earlier run
    // Command 2 opens the port; PortStatesAndABusyMaster shows message 4 when the open fails.
    Command(2);
    ASSERT_EQ(n1->Connected, psConnected);
  }
  void Command(int c) {
    m->Command = c;
    // UnpackCommand runs the command at once, so a test can check Message right after it. A
    // command only written to the field waits for the next scan.
    m->UnpackCommand(1);
  }
  // Send vector of words; Adr and N in the bank.
  void Request(std::vector<int> elems, int n, int adr = 1) {
    send->Make(dtWord, int(elems.size()));
    for (size_t i = 0; i < elems.size(); ++i)
      *static_cast<uint16_t*>(send->ElemAddr(int(i + 1))) = uint16_t(elems[i]);
    // Words[0] and Bytes[0] are bank word 1 and byte 1, wired to inputs 5 and 4.
    h->bank->Words[0] = uint16_t(n);
    h->bank->Bytes[0] = uint8_t(adr);
  }
  // Got holds the received bytes as decimal numbers separated by spaces, as the first test
  // expects.
  std::string GotText() { return std::string(StrView(m->Got)); }

  std::unique_ptr<ControlHarness> h;
  TCrossPort *n1 = nullptr, *n2 = nullptr;
  TTestVect *send = nullptr, *got = nullptr;
  TASBus* m = nullptr;
  TScriptedDevice* dev = nullptr;
};

// The reply is 9 data bytes and 2 CRC bytes, sent in chunks of 4, 3 and 4 bytes. The master must
// gather them across scans before it checks the CRC.
TEST_F(Master, SendsAFormedRequestAndTakesAReplyDeliveredInPieces) {
  Request({3, 0, 10}, 3);
  m->Forming = 1;
  dev->Expect = FromHex("01 03 00 00 00 0A C5 CD");
  Bytes data = FromHex("01 03 06 00 00 80 FF 12 34");
  const Bytes reply = WithCrc(data);
  dev->Reply = {Bytes(reply.begin(), reply.begin() + 4), Bytes(reply.begin() + 4, reply.begin() + 7),
                Bytes(reply.begin() + 7, reply.end())};
  Start();
  Command(1);
  // Message 5 means the request is out and a reply is awaited.
  EXPECT_EQ(m->Message, 5);
  EXPECT_EQ(Hex(ToBytes(m->LastRequest())), "01 03 00 00 00 0A C5 CD");
  ASSERT_TRUE(h->ScanUntil([&] { return !m->Waiting(); }, 40));
  EXPECT_EQ(dev->ChunksSent, 3);
  EXPECT_EQ(m->Message, 7);
  // N = 11 bytes received less the 2 CRC bytes.
  EXPECT_EQ(m->N, 9);
  EXPECT_EQ(GotText(), "1 3 6 0 0 128 255 18 52");
  for (int i = 0; i < 9; ++i) EXPECT_EQ(*static_cast<uint8_t*>(got->ElemAddr(i + 1)), data[size_t(i)]) << i;
  EXPECT_EQ(*static_cast<uint8_t*>(got->ElemAddr(10)), 0) << "the CRC is not data";
}

// Without forming, the low byte of each of the first N words goes out as is, so 0x1FF gives FF.
// With forming, element 1 is the function code and the bank byte is the address. Codes 3, 6 and 8
// add two words high byte first, code 24 adds one, and codes 7 and 16 add none.
TEST_F(Master, RequestBytesByFunctionCode) {
  struct Case {
    bool forming;
    std::vector<int> elems;
    int n;
    std::string frame;  // without the CRC
  };
  const std::vector<Case> cases = {
      {false, {1, 3, 0, 0, 0, 10}, 6, "01 03 00 00 00 0A"},
      {false, {0x1FF, 0x280}, 2, "FF 80"},  // low bytes
      {true, {3, 0x0102, 0x0304}, 3, "05 03 01 02 03 04"},
      {true, {6, 7, 0xABCD}, 3, "05 06 00 07 AB CD"},
      {true, {8, 0, 0x1234}, 3, "05 08 00 00 12 34"},
      {true, {24, 0x0100}, 2, "05 18 01 00"},
      {true, {7, 0x1111, 0x2222}, 3, "05 07"},  // a code without words: address and code only
      {true, {16, 0x1111}, 2, "05 10"},
  };
  Start();
  for (const Case& c : cases) {
    SCOPED_TRACE(c.frame);
    Request(c.elems, c.n, 5);
    m->Forming = c.forming;
    Command(1);
    ASSERT_EQ(m->Message, 5);
    EXPECT_EQ(Hex(ToBytes(m->LastRequest())), Hex(WithCrc(FromHex(c.frame))));
    // Nothing answers, so scanning past Waiting_time ends the wait with message 2, the time-out.
    // This leaves the master free for the next case.
    h->Scan(m->Waiting_time + 1);
    EXPECT_EQ(m->Message, 2);
  }
}

// Message 2 and N = 0 are a time-out, message 1 with N = 5 is a bad CRC, and message 7 with N =
// 250 is an overflow. In the overflow, 298 data bytes plus the CRC are cut to the receive vector's
// 250.
TEST_F(Master, RepliesThatFailTimeOutOrOverflow) {
  Request({3, 0, 1}, 3);
  m->Forming = 1;
  dev->Expect = WithCrc(FromHex("01 03 00 00 00 01"));
  Start();
  struct Case {
    const char* what;
    Bytes reply;
    int message, n;
  };
  Bytes bad = WithCrc(FromHex("01 03 02 00 05"));
  // Flipping the low bit of the last data byte leaves a frame whose CRC no longer matches.
  bad[4] ^= 1;
  Bytes big(298);
  for (size_t i = 0; i < big.size(); ++i) big[i] = uint8_t(i);
  const std::vector<Case> cases = {
      {"two bytes wait for the time-out", FromHex("01 03"), 2, 0},
      {"bad CRC", bad, 1, 5},
      {"300 bytes", WithCrc(big), 7, 250},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // Resetting N keeps a count left by the previous case from passing for this one.
    m->N = 0;
    dev->Reply = {c.reply};
    // Each case must be answered exactly once, so a reply from an earlier case cannot be the one
    // judged.
    const int before = dev->Answered;
    Command(1);
    ASSERT_EQ(m->Message, 5);
    int scans = 0;
    while (m->Waiting() && scans < 100) {
      h->Scan();
      ++scans;
    }
    EXPECT_EQ(dev->Answered, before + 1);
    EXPECT_EQ(m->Message, c.message);
    EXPECT_EQ(m->N, c.n);
    // Only the time-out case has to wait out the full Waiting_time.
    if (c.message == 2) {
      EXPECT_GE(scans, m->Waiting_time);
    }
  }
  // Of the 300 bytes, the first 250 were kept, so element i holds i - 1.
  for (int i = 1; i <= 250; ++i) ASSERT_EQ(*static_cast<uint8_t*>(got->ElemAddr(i)), uint8_t(i - 1));
}

// A request whose N is below 1 or above the send vector's elements is refused. The refusal gives
// message 0, sends nothing and is logged once, with N and the block's name, until a request goes
// out again.
TEST_F(Master, RequestsThatDoNotFitAreNotSent) {
  std::vector<std::string> logged;
  vante::SetLogHook([&](std::string_view t, int) { logged.emplace_back(t); });
  Start();
  struct Case {
    bool forming;
    int elems, n;
  };
  // N below 1 or above the vector's elements (a vector holds at most 255, so no frame outgrows 521).
  for (const Case c : {Case{false, 4, 0}, Case{false, 4, 5}, Case{true, 4, 5}, Case{true, 255, 1000}}) {
    SCOPED_TRACE(c.n);
    std::vector<int> elems(size_t(c.elems), 3);
    Request(elems, c.n);
    m->Forming = c.forming;
    logged.clear();
    // Two refused commands in a row must still give only one log line.
    Command(1);
    Command(1);
    EXPECT_EQ(m->Message, 0);
    EXPECT_FALSE(m->Waiting());
    ASSERT_EQ(logged.size(), 1u) << "once until a good send";
    EXPECT_NE(logged[0].find("N=" + std::to_string(c.n)), std::string::npos) << logged[0];
    EXPECT_NE(logged[0].find("Bus"), std::string::npos);
    // A good request in between lets the next refusal be logged again.
    Request({1}, 1);
    m->Forming = 0;
    Command(1);
    EXPECT_EQ(m->Message, 5);
    h->Scan(m->Waiting_time + 1);
  }
  vante::SetLogHook(nullptr);
  // Refusals go to the log hook, never to the harness's errors.
  EXPECT_TRUE(h->errors.empty());
}

TEST_F(Master, PortStatesAndABusyMaster) {
  Request({1, 2}, 2);
  h->Start();
  h->Scan();
  Command(1);
  // Message 3: a send was asked before the port was opened.
  EXPECT_EQ(m->Message, 3) << "the port is not connected";
  n1->Ref(1) = 0;  // a null port without a partner fails to open
  // The references are set up again so the changed Ref(1) takes effect before the open.
  h->dev->InitRefsInAllFB();
  Command(2);
  EXPECT_EQ(m->Message, 4);
  n1->Ref(1) = ControlHarness::FieldRef(n2, 0);
  h->dev->InitRefsInAllFB();
  // Closing first makes Command 2 open the port anew with its partner restored.
  n1->Close();
  Command(2);
  ASSERT_EQ(n1->Connected, psConnected);
  Command(1);
  EXPECT_EQ(m->Message, 5);
  Command(1);
  // Message 6: a send while the first still waits for its reply is refused.
  EXPECT_EQ(m->Message, 6);
  m->Command = 1;  // a command set by another block runs in the next scan
  h->Scan();
  // The scan ran the command and cleared it, and Message stays 6 because the first request still
  // waits.
  EXPECT_EQ(m->Command, 0);
  EXPECT_EQ(m->Message, 6);
}

TEST_F(Master, DesignCheckTexts) {
  h->Start();
  const std::string d = DescribeFB(m);
  auto check = [&] {
    std::string t;
    m->CheckSettings(t);
    return t;
  };
  EXPECT_EQ(check(), "");
  got->Make(dtByte, 251);
  // Each check text begins with DescribeFB of the master. A wrong type and a wrong size are
  // reported together, one per line.
  EXPECT_EQ(check(), d + " Слишком большой вектор приема данных необходимо не более 250 элементов вектора");
  got->Make(dtWord, 9);
  EXPECT_EQ(check(),
            JoinLines(d + " Слишком маленький вектор приема данных необходимо от 10 до 250 элементов вектора",
                      d + " Вектор приема данных должен иметь тип Byte"));
  got->Make(dtByte, 10);
  // Clearing any one reference gives the unassigned-reference text.
  m->Ref(4) = 0;
  EXPECT_EQ(check(), d + " Не назначена хотябы одна из ссылок");
}

}  // namespace
}  // namespace blocks_test
