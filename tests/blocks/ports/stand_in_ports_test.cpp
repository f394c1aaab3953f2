// The ports that stand in for real lines: the null port pair, the error-injection port, the file port
// and the imitation port.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <random>
#include <string>
#include <vector>

#include "blocks/harness.h"
#include "blocks/ports/qvfbcros.h"
#include "blocks/ports/qvfberrp.h"
#include "blocks/ports/qvfbfile.h"
#include "blocks/ports/qvfbiprt.h"
#include "blocks/ports/scripted_port.h"
#include "kolt/block/fbstring.h"
#include "kolt/project/qvddev.h"
#include "vante/codepage.h"
#include "vante/log.h"

namespace blocks_test {
namespace {

using namespace blocks;
using namespace kolt;
namespace fs = std::filesystem;

// Building one registers the harness and test types; as a member listed before the harness, it
// runs before the harness is constructed.
struct Registered {
  Registered() { RegisterPortTestTypes(); }
};

// --- null port ---

TEST(NullPort, APairIsALineEachWayAndHoldsOneByteLessThanItsSize) {
  Registered reg;
  ControlHarness h;
  auto* a = h.Add<TCrossPort>(kCrossPortSub, "A", catPort);
  auto* b = h.Add<TCrossPort>(kCrossPortSub, "B", catPort);
  auto* lone = h.Add<TCrossPort>(kCrossPortSub, "Lone", catPort);
  auto* tiny = h.Add<TCrossPort>(kCrossPortSub, "Tiny", catPort);
  // A and B refer to each other and form a pair. Lone refers to nothing. Tiny refers to A and has
  // a buffer size of 1.
  a->Ref(1) = ControlHarness::FieldRef(b, 0);
  b->Ref(1) = ControlHarness::FieldRef(a, 0);
  tiny->Ref(1) = ControlHarness::FieldRef(a, 0);
  tiny->BufSize = 1;
  h.Start();
  EXPECT_TRUE(EnsureConnected(a));
  EXPECT_TRUE(EnsureConnected(b));
  EXPECT_FALSE(EnsureConnected(lone)) << "no partner";
  EXPECT_EQ(lone->Connected, psFailed);
  const Bytes data(2000, 0xA5);
  // 1023 of 2000 bytes fit, one less than a 1024-byte buffer; the next write finds the buffer
  // full.
  EXPECT_EQ(a->Write(data.data(), 2000), 1023);
  EXPECT_EQ(a->Write(data.data(), 1), 0);
  // Each direction has its own buffer: B's writes reach A while A's bytes still wait for B.
  EXPECT_EQ(b->Write("pong", 4), 4);
  uint8_t buf[4096];
  EXPECT_EQ(b->Read(buf, sizeof buf), 1023);
  EXPECT_EQ(Bytes(buf, buf + 1023), Bytes(1023, 0xA5));
  EXPECT_EQ(a->Read(buf, sizeof buf), 4);
  EXPECT_EQ(std::string(reinterpret_cast<char*>(buf), 4), "pong");
  EXPECT_EQ(tiny->Write("x", 1), 0) << "a size below 2 holds nothing";
  b->Write("left", 4);
  // b had written "left" for a; after b closes, a finds nothing to read.
  b->Close();
  EXPECT_EQ(b->Connected, psClosed);
  EXPECT_EQ(a->Read(buf, sizeof buf), 0) << "closing empties what the port held";
}

// --- error port ---

class ErrorPort : public ::testing::Test {
protected:
  void SetUp() override {
    line = h.Add<TScriptedPort>(TScriptedPort::kSub, "Line", catPort);
    e = h.Add<TErrPort>(kErrPortSub, "Err", catPort);
    // Reference 1 names the scripted line, so the error port's writes show in line->Writes and its
    // reads come from line->Script.
    e->Ref(1) = ControlHarness::FieldRef(line, 0);
    h.Start();
  }
  // Sets the two loss rates and the two damage rates, then connects the port before any traffic.
  void Set(uint16_t sendLost, uint16_t recvLost, uint16_t sendErr, uint16_t recvErr) {
    e->SendLostPkt = sendLost;
    e->RecvLostPkt = recvLost;
    e->SendErrByte = sendErr;
    e->RecvErrByte = recvErr;
    ASSERT_TRUE(EnsureConnected(e));
  }
  Registered reg_;
  ControlHarness h;
  TScriptedPort* line = nullptr;
  TErrPort* e = nullptr;
};

TEST_F(ErrorPort, AllZeroPassesEverythingUnchanged) {
  Set(0, 0, 0, 0);
  for (int k = 0; k < 200; ++k) {
    // Packets of 1 to 50 bytes, each filled with the low byte of k, are written, delivered back
    // and read; all must pass unchanged.
    const Bytes pkt(size_t(1 + k % 50), uint8_t(k));
    ASSERT_EQ(e->Write(pkt.data(), uint16_t(pkt.size())), pkt.size());
    line->Deliver(pkt);
    uint8_t buf[64];
    ASSERT_EQ(e->Read(buf, sizeof buf), pkt.size());
    ASSERT_EQ(Bytes(buf, buf + pkt.size()), pkt);
  }
  EXPECT_EQ(line->Writes.size(), 200u);
  for (size_t k = 0; k < line->Writes.size(); ++k) ASSERT_EQ(line->Writes[k], Bytes(1 + k % 50, uint8_t(k)));
}

TEST_F(ErrorPort, DamageGoesToACopyOfOneByte) {
  Set(0, 0, 1, 1);  // every packet damaged both ways
  const Bytes pkt = ToBytes("the consumer's own buffer");
  Bytes mine = pkt;
  EXPECT_EQ(e->Write(mine.data(), uint16_t(mine.size())), mine.size());
  EXPECT_EQ(mine, pkt) << "the caller's buffer is never changed";
  ASSERT_EQ(line->Writes.size(), 1u);
  int changed = 0;
  for (size_t i = 0; i < pkt.size(); ++i) {
    // Bytes that differ from the packet must be the original plus one, and exactly one may differ.
    if (line->Writes[0][i] == pkt[i]) continue;
    ++changed;
    EXPECT_EQ(line->Writes[0][i], uint8_t(pkt[i] + 1));
  }
  EXPECT_EQ(changed, 1);
  line->Deliver(pkt);
  uint8_t buf[64];
  ASSERT_EQ(e->Read(buf, sizeof buf), pkt.size());
  changed = 0;
  // The received side is damaged too, again in exactly one byte.
  for (size_t i = 0; i < pkt.size(); ++i) changed += buf[i] != pkt[i];
  EXPECT_EQ(changed, 1);
}

TEST_F(ErrorPort, LossAtTheRateAsked) {
  Set(10, 1, 0, 0);  // one in ten sent packets lost; every received one
  int sent = 0;
  for (int k = 0; k < 1000; ++k) EXPECT_EQ(e->Write("p", 1), 1) << "a lost packet still counts as taken";
  sent = int(line->Writes.size());
  // About 100 of 1000 should be lost at one in ten; the bounds 70 to 130 leave room for chance.
  EXPECT_GE(1000 - sent, 70);
  EXPECT_LE(1000 - sent, 130);
  line->Deliver(ToBytes("gone"));
  uint8_t buf[8];
  // The line's chunk is consumed even though the reader gets nothing.
  EXPECT_EQ(e->Read(buf, sizeof buf), 0);
  EXPECT_TRUE(line->Script.empty()) << "read from the line, then lost";
}

TEST(ErrorPortAlone, WithoutALowerPortWritesAreTakenAndNothingIsRead) {
  Registered reg;
  ControlHarness h;
  auto* e = h.Add<TErrPort>(kErrPortSub, "Err", catPort);
  h.Start();
  // With no lower port, writes are accepted and discarded, reads give nothing, and connecting
  // fails.
  EXPECT_EQ(e->Write("abc", 3), 3);
  uint8_t buf[4];
  EXPECT_EQ(e->Read(buf, 4), 0);
  EXPECT_FALSE(EnsureConnected(e));
  EXPECT_EQ(e->Connected, psFailed);
}

// --- file port ---

class FilePort : public ::testing::Test {
protected:
  void SetUp() override {
    // A random directory name keeps runs apart. The project file sits in it, so relative names
    // such as data\*.dAt and out.log resolve inside it.
    dir = fs::temp_directory_path() / ("kest_fileport_" + std::to_string(std::random_device{}()));
    fs::create_directories(dir / "data");
    h.prj.FileName = (dir / "plant.qvp").string();
    p = h.Add<TFilePort>(kFilePortSub, "File", catPort);
    // The pause between files; the test expects gaps of 20 to 25 ticks.
    p->FilePause = 20;
  }
  void TearDown() override { fs::remove_all(dir); }
  void MakeFile(const std::string& name, const std::string& text) {
    std::ofstream(dir / "data" / name, std::ios::binary) << text;
  }
  // String fields hold CP1251 text, so UTF-8 names are converted first.
  void Set(uint32_t& field, const std::string& utf8) { StrSet(field, vante::Utf8ToCp1251(utf8)); }
  std::string ReadText(const fs::path& path) {
    std::ifstream f(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(f), std::istreambuf_iterator<char>());
  }

  Registered reg_;
  ControlHarness h;
  fs::path dir;
  TFilePort* p = nullptr;
};

TEST_F(FilePort, MatchingFilesReplayInNameOrderWithThePauseBetween) {
  MakeFile("b_second.DAT", "BB");
  MakeFile("A_first.dat", "AAA");
  MakeFile("c_Третий.Dat", "CCCC");
  MakeFile("other.txt", "no");
  // The backslash separator and the mixed-case mask still select the three .dat files, the
  // Cyrillic name among them, and leave other.txt out.
  Set(p->InputFiles, "data\\*.dAt");
  Set(p->OutputFile, "out.log");
  h.Start();
  ASSERT_TRUE(EnsureConnected(p));
  EXPECT_EQ(p->Write("rec", 3), 3);
  std::string got;
  std::vector<uint32_t> starts;  // tick at which each file's first byte came
  char buf[2];
  for (int t = 0; t < 200; ++t) {
    h.Scan();
    // At most two bytes per scan; each file repeats one letter, so a change of letter marks the
    // start of the next file, and its tick is recorded.
    if (const uint16_t n = p->Read(buf, sizeof buf)) {
      if (got.empty() || got.back() != buf[0]) starts.push_back(h.Now());
      got.append(buf, n);
    }
  }
  EXPECT_EQ(got, "AAABBCCCC");
  ASSERT_EQ(starts.size(), 3u);
  EXPECT_GE(starts[1] - starts[0], 20u);
  EXPECT_GE(starts[2] - starts[1], 20u);
  EXPECT_LE(starts[2] - starts[1], 25u);
  p->Close();
  // The bytes written reach the output file, read back after Close.
  EXPECT_EQ(ReadText(dir / "out.log"), "rec");
  EXPECT_TRUE(FileMaskMatches("*.dAt", "c_Третий.Dat"));
  // Mask matching folds case for Cyrillic letters as well as Latin ones.
  EXPECT_TRUE(FileMaskMatches("?_Т*.dat", "c_третий.DAT")) << "Cyrillic letters fold too";
  EXPECT_FALSE(FileMaskMatches("?_T*.dat", "c_третий.DAT")) << "a Latin T is not a Cyrillic Т";
}

TEST_F(FilePort, ItOpensAgainOnlyAfterAFileNameChanged) {
  MakeFile("one.dat", "1");
  Set(p->InputFiles, "data/one.dat");
  h.Start();
  ASSERT_TRUE(EnsureConnected(p));
  p->Close();
  // After Close, an unchanged setup does not reopen, and the port reads as closed, not failed.
  EXPECT_FALSE(EnsureConnected(p));
  EXPECT_EQ(p->Connected, psClosed);
  Set(p->OutputFile, "copy.log");
  // A changed output name is enough for EnsureConnected to open again.
  EXPECT_TRUE(EnsureConnected(p));
  Set(p->InputFiles, "data/none*.dat");
  p->Close();
  // A changed input mask that matches nothing leaves the port closed.
  EXPECT_FALSE(EnsureConnected(p)) << "a mask without matches";
  EXPECT_EQ(p->Connected, psClosed);
}

TEST_F(FilePort, TheOutputFileIsNeverMadeThroughALink) {
  MakeFile("target.txt", "keep");
  // link.log is a symbolic link to a file in data; opening must refuse it and leave the target as
  // it was.
  fs::create_symlink(dir / "data" / "target.txt", dir / "link.log");
  Set(p->OutputFile, "link.log");
  std::vector<std::string> logged;
  // Collects log lines, to check that the full path of the real output file is logged.
  vante::SetLogHook([&](std::string_view t, int) { logged.emplace_back(t); });
  h.Start();
  EXPECT_FALSE(EnsureConnected(p));
  EXPECT_EQ(p->Connected, psFailed);
  EXPECT_EQ(ReadText(dir / "data" / "target.txt"), "keep");
  Set(p->OutputFile, "real.log");
  EXPECT_TRUE(EnsureConnected(p));
  // The hook is removed while logged, which the lambda holds by reference, is still alive.
  vante::SetLogHook(nullptr);
  bool named = false;
  for (const std::string& l : logged)
    named = named || l.find((dir / "real.log").string()) != std::string::npos;
  EXPECT_TRUE(named) << "the full path goes to the log";
}

// --- imitation port ---

class FakeSim : public TDeviceSim {
public:
  // Counts OutputsChangedBy calls; the fast-mode test expects one per Write.
  int told = 0;
  void Start() override {}
  void Stop() override {}
  bool Step() override { return true; }
  bool Enabled() const override { return true; }
  void SetEnabled(bool) override {}
  // Every link reports the same zero state byte.
  const uint8_t* LinkState(int) override { return &state_; }
  bool InputsArrived(TFBIODisp*) override { return false; }
  void OutputsChanged(TFBIODisp*) override {}
  void OutputsChangedBy(TFB*) override { ++told; }
  bool Active() const override { return true; }
  bool OutputsEnabled() const override { return true; }

private:
  uint8_t state_ = 0;
};

class ImitPort : public ::testing::Test {
protected:
  // The tests below use modes 0, 1 and 2 for fast, reliable and stream messages. The fake takes
  // over the device's simulation before Start.
  void Open(uint8_t mode) {
    p = h.Add<TImitPort>(kImitPortSub, "Imit", catPort);
    p->Mode = mode;
    auto fake = std::make_unique<FakeSim>();
    sim = fake.get();
    h.dev->Simulation = std::move(fake);
    h.Start();
    ASSERT_TRUE(EnsureConnected(p));
  }
  // The outgoing message: byte 0 is its number, byte 1 is the number it acknowledges, and the data
  // follows.
  std::string Send() { return std::string(StrView(p->Send)); }
  // The imitating side's message.
  void Recv(uint8_t no, uint8_t ack, const std::string& data = {}) {
    std::string t{char(no), char(ack)};
    StrSet(p->Recv, t + data);
  }
  std::string ReadAll() {
    char buf[4096];
    const uint16_t n = p->Read(buf, sizeof buf);
    return std::string(buf, n);
  }
  static std::string Msg(uint8_t no, uint8_t ack, const std::string& data) {
    return std::string{char(no), char(ack)} + data;
  }

  Registered reg_;
  ControlHarness h;
  TImitPort* p = nullptr;
  FakeSim* sim = nullptr;
};

TEST_F(ImitPort, FastMessagesNumberFrom1To255AndCarryAnyByte) {
  Open(0);
  const std::string bytes{'\0', '\x80', '\xFF', 'a'};
  // 256 writes: numbers run from 1 to 255 and then wrap to 1, skipping 0, so the last message is
  // number 1 again.
  for (int k = 1; k <= 256; ++k) ASSERT_EQ(p->Write(bytes.data(), 4), 4);
  EXPECT_EQ(Send(), Msg(1, 0, bytes)) << "after 255 comes 1";
  EXPECT_EQ(sim->told, 256);
  const std::string big(300, 'x');
  // A write longer than one message's data is cut to kImitMessageData bytes in this mode.
  EXPECT_EQ(p->Write(big.data(), 300), kImitMessageData);
  Recv(7, 0, bytes);
  EXPECT_EQ(ReadAll(), bytes);
  EXPECT_TRUE(StrView(p->Recv).empty()) << "taken and cleared";
  // Taking the partner's message 7 makes the next outgoing message acknowledge it.
  EXPECT_EQ(uint8_t(Send()[1]), 7) << "the answer acknowledges it";
}

TEST_F(ImitPort, ReliableMessagesWaitForTheirAcknowledgement) {
  Open(1);
  EXPECT_EQ(p->Write("a", 1), 1);
  EXPECT_EQ(Send(), Msg(1, 0, "a"));
  // In reliable mode, an unacknowledged message blocks further writes; the acknowledgement takes
  // effect on the next scan.
  EXPECT_EQ(p->Write("b", 1), 0) << "the first is not acknowledged yet";
  Recv(0, 1);  // acknowledged, nothing of its own
  h.Scan();
  EXPECT_FALSE(p->AwaitingAck());
  EXPECT_EQ(p->Write("b", 1), 1);
  EXPECT_EQ(Send(), Msg(2, 0, "b"));
}

TEST_F(ImitPort, AStreamHoldsAtMost2530BytesEachWay) {
  Open(2);
  const std::string big(2700, 's');
  // The stream queues the whole write: one message of kImitMessageData bytes goes out and 2447
  // wait. Adding 100 makes 2547, more than 2530, so the write after that is refused.
  EXPECT_EQ(p->Write(big.data(), 2700), 2700);
  EXPECT_EQ(Send().size(), 2u + kImitMessageData);
  EXPECT_EQ(p->PendingOut(), 2700u - kImitMessageData);
  EXPECT_EQ(p->Write(big.data(), 100), 100);
  EXPECT_EQ(p->Write(big.data(), 1), 0) << "more than 2,530 bytes pending";
  // The partner streams 253-byte messages; nobody reads them.
  const std::string chunk(kImitMessageData, 'r');
  uint8_t no = 0;
  // The partner sends its next number only once the previous one was taken. Ten messages fill 2530
  // bytes, and the eleventh waits unacknowledged.
  for (int k = 1; k <= 11; ++k) {
    if (p->InNumber() == no) no = uint8_t(no + 1);
    Recv(no, 0, chunk);
    h.Scan();
  }
  EXPECT_EQ(p->InputWaiting(), 10u * kImitMessageData);
  EXPECT_EQ(p->InNumber(), 10) << "the eleventh is neither taken nor acknowledged";
  EXPECT_EQ(uint8_t(Send()[1]), 10);
  char buf[1000];
  // Reading 1000 bytes makes room, so the repeated eleventh is taken, leaving 11 × 253 − 1000 =
  // 1783 bytes.
  EXPECT_EQ(p->Read(buf, 1000), 1000);
  Recv(11, 0, chunk);  // the partner repeats what was not acknowledged
  h.Scan();
  EXPECT_EQ(p->InNumber(), 11);
  EXPECT_EQ(p->InputWaiting(), 11u * kImitMessageData - 1000);
  EXPECT_EQ(uint8_t(Send()[1]), 11);
}

TEST_F(ImitPort, AMessageAcknowledgedSendsTheNextAndCloseForgetsAll) {
  Open(2);
  const std::string big(300, 'q');
  // 253 of the 300 bytes go in message 1 and 47 wait. The partner's message with ack 1 frees
  // message 1, so the next scan sends message 2 with the 47 bytes and acknowledges the partner's
  // message 1.
  p->Write(big.data(), 300);
  EXPECT_EQ(uint8_t(Send()[0]), 1);
  Recv(1, 1, "hi");  // the partner's own message also acknowledges ours
  h.Scan();
  EXPECT_EQ(Send(), Msg(2, 1, std::string(47, 'q')));
  EXPECT_EQ(ReadAll(), "hi");
  Recv(1, 1, "hi");  // seen already: nothing new
  h.Scan();
  EXPECT_EQ(ReadAll(), "");
  // Close clears the outgoing message and the numbering, and a closed port refuses writes.
  p->Close();
  EXPECT_EQ(p->Connected, psClosed);
  EXPECT_TRUE(StrView(p->Send).empty());
  EXPECT_EQ(p->OutNumber(), 0);
  EXPECT_EQ(p->Write("x", 1), 0) << "a closed port takes nothing";
}

}  // namespace
}  // namespace blocks_test
