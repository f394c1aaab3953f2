// The serial port blocks: the mode-text plan, and the line on a pseudo-terminal with both ends driven
// (the block on the slave, the test playing the device on the master).
#include "blocks/ports/qvfbcom.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <pty.h>
#include <sys/file.h>
#include <termios.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "blocks/harness.h"
#include "blocks/ports/qvfbmbus.h"
#include "blocks/ports/scripted_port.h"
#include "kolt/block/fbstring.h"
#include "platform/registry.h"
#include "platform/serial.h"
#include "vante/registry_section.h"

namespace blocks_test {
namespace {

using namespace blocks;
using namespace kolt;
namespace fs = std::filesystem;

// Speed and the three-character format become Baud, Parity, Data and Stop keywords. An init string
// that starts with a comma is appended as it is; any other init string follows a space.
TEST(SerialMode, TextIsBuiltFromSpeedFormatAndInitStr) {
  EXPECT_EQ(SerialModeText(9600, "8N1", ""), "Baud=9600 Parity=N Data=8 Stop=1");
  EXPECT_EQ(SerialModeText(9600, "7E2", ",xon=on"), "Baud=9600 Parity=E Data=7 Stop=2,xon=on");
  EXPECT_EQ(SerialModeText(9600, "8N1", "rts=hs"), "Baud=9600 Parity=N Data=8 Stop=1 rts=hs");
}

// Each row runs the text from SerialModeText through ParseSerialMode and compares the plan; a row
// marked false must fail and give a reason.
TEST(SerialMode, PlanTable) {
  struct Case {
    int32_t speed;
    const char* format;
    const char* init;
    bool ok;
    int data = 8;
    char parity = 'N';
    int stop = 1;
    bool xon = false, rtsCts = false;
    int dtr = -1, rts = -1;
  };
  // In these rows, dtr and rts are -1 where the text sets neither. dtr=off gives 0 and rts=on
  // gives 1, and octs=on turns on rtsCts. In the data=7 parity=e row, the init keywords override
  // the format. Every failing row carries one rejected value, such as 1.5 stop bits, 9 data bits,
  // parity X or a speed of 0 or below.
  const Case cases[] = {
      {115200, "8N1", "", true, 8, 'N', 1, false, false, -1, -1},
      {9600, "7E2", "", true, 7, 'E', 2, false, false, -1, -1},
      {9600, "8M1", "", true, 8, 'M', 1, false, false, -1, -1},
      {9600, "5S1", "", true, 5, 'S', 1, false, false, -1, -1},
      {9600, "8O1", ",xon=on", true, 8, 'O', 1, true, false, -1, -1},
      {9600, "8N1", "rts=hs", true, 8, 'N', 1, false, true, -1, -1},
      {9600, "8N1", "octs=on dtr=off rts=on to=on", true, 8, 'N', 1, false, true, 0, 1},
      {9600, "8N1", "odsr=off idsr=off", true, 8, 'N', 1, false, false, -1, -1},
      {9600, "8N1", "data=7 parity=e", true, 7, 'E', 1, false, false, -1, -1},  // the later keyword holds
      {250000, "8N1", "", true, 8, 'N', 1, false, false, -1, -1},
      {9600, "8N1", "stop=1.5", false},
      {9600, "8N1", "odsr=on", false},
      {9600, "8N1", "dtr=hs", false},
      {9600, "8N1", "rts=tg", false},
      {9600, "8N1", "bogus=1", false},
      {9600, "9N1", "", false},
      {9600, "8X1", "", false},
      {0, "8N1", "", false},  // B0 would hang the line up
      {-5, "8N1", "", false},
  };
  for (const Case& c : cases) {
    const std::string text = SerialModeText(c.speed, c.format, c.init);
    platform::SerialPlan plan;
    std::string why;
    ASSERT_EQ(ParseSerialMode(text, plan, why), c.ok) << text << " / " << why;
    if (!c.ok) {
      EXPECT_FALSE(why.empty()) << text;
      continue;
    }
    EXPECT_EQ(plan.baud, c.speed) << text;
    EXPECT_EQ(plan.dataBits, c.data) << text;
    EXPECT_EQ(plan.parity, c.parity) << text;
    EXPECT_EQ(plan.stopBits, c.stop) << text;
    EXPECT_EQ(plan.xonXoff, c.xon) << text;
    EXPECT_EQ(plan.rtsCts, c.rtsCts) << text;
    EXPECT_EQ(plan.dtr, c.dtr) << text;
    EXPECT_EQ(plan.rts, c.rts) << text;
  }
}

// A registry of its own with COM<n> names, and pseudo-terminals to map them to.
class SerialLineTest : public ::testing::Test {
protected:
  void SetUp() override {
    // The directory name carries the process id, so two test processes never share it;
    // KEST_REGISTRY_DIR is set to it before the harness is built.
    dir = fs::temp_directory_path() / ("kest_serial_" + std::to_string(::getpid()));
    fs::create_directories(dir);
    ::setenv("KEST_REGISTRY_DIR", dir.c_str(), 1);
    RegisterPortTestTypes();
    h = std::make_unique<ControlHarness>();
  }
  void TearDown() override {
    h.reset();
    for (int fd : masters) ::close(fd);
    ::unsetenv("KEST_REGISTRY_DIR");
    fs::remove_all(dir);
  }
  // A pseudo-terminal pair; the slave's name becomes COM<n>. Answers the master.
  int Pty(int n) {
    int master = -1, slave = -1;
    char name[128];
    // openpty returns both ends and writes the slave's device path into name.
    EXPECT_EQ(::openpty(&master, &slave, name, nullptr, nullptr), 0);
    ::close(slave);  // the block opens it by name
    ::fcntl(master, F_SETFL, ::fcntl(master, F_GETFL) | O_NONBLOCK);
    masters.push_back(master);
    SetCom(n, name);
    return master;
  }
  static void SetCom(int n, const std::string& dev) {
    // Maps COM<n> to the device path in the Ports section of the local-machine registry.
    auto s = vante::OpenLocalMachineSection("Software\\Harnit\\QV\\Ports", 2);
    s->WriteString("", "COM" + std::to_string(n), dev);
  }
  template <class T>
  T* AddCom(uint16_t sub, int n, const char* format = "8N1", int32_t speed = 9600) {
    // Adds a port block named COM<n> and sets its port number, speed and format before Start.
    auto* p = h->Add<T>(sub, ("COM" + std::to_string(n)).c_str(), catPort);
    p->COMPort = uint16_t(n);
    p->Speed = speed;
    StrSet(p->Format, format);
    return p;
  }
  static std::string Drain(int master) {
    std::string out;
    char buf[4096];
    for (;;) {
      // On the non-blocking master, an empty line or a hang-up makes read return 0 or -1, and
      // either ends the drain.
      const ssize_t n = ::read(master, buf, sizeof buf);
      if (n <= 0) break;
      out.append(buf, size_t(n));
    }
    return out;
  }
  // On Linux the master answers the slave's settings.
  static termios Attrs(int master) {
    termios t{};
    EXPECT_EQ(::tcgetattr(master, &t), 0);
    return t;
  }
  static int32_t SpeedOf(int master) { return platform::SerialSpeed(master); }
  fs::path dir;
  std::unique_ptr<ControlHarness> h;
  std::vector<int> masters;
};

TEST_F(SerialLineTest, DataFlowsBothWaysAndTheLineKeepsItsSettings) {
  const int m = Pty(1);
  auto* p = AddCom<TComPort>(kComPortSub, 1, "8N2", 115200);
  h->Start();
  ASSERT_TRUE(EnsureConnected(p));
  termios t = Attrs(m);
  EXPECT_EQ(SpeedOf(m), 115200);
  EXPECT_TRUE(t.c_cflag & CSTOPB);
  // Raw mode, with VMIN and VTIME checked below as 0, so a read returns at once with whatever is
  // there.
  EXPECT_EQ(t.c_lflag & (ICANON | ECHO | ISIG), 0u) << "raw";
  EXPECT_EQ(t.c_cc[VMIN], 0);
  EXPECT_EQ(t.c_cc[VTIME], 0);

  ASSERT_EQ(::write(m, "abc", 3), 3);
  uint8_t buf[2048];
  // The bytes the test writes on the master come out of the block's Read, and a second Read on the
  // empty line returns 0 rather than waiting.
  EXPECT_EQ(p->Read(buf, sizeof buf), 3);
  EXPECT_EQ(std::string(reinterpret_cast<char*>(buf), 3), "abc");
  EXPECT_EQ(p->Read(buf, sizeof buf), 0);

  std::string sent(1450, '\0');
  for (size_t i = 0; i < sent.size(); ++i) sent[i] = char('A' + i % 26);
  // 1450 bytes of a repeating A to Z pattern must be taken whole and arrive on the master
  // unchanged.
  EXPECT_EQ(p->Write(sent.data(), uint16_t(sent.size())), 1450);
  EXPECT_EQ(Drain(m), sent);

  // A rate without a B constant.
  p->Speed = 250000;
  // After EnsureConnected, Open applies the new speed; 250000 has no termios B constant, yet
  // SpeedOf must read it back.
  EnsureConnected(p);
  p->Open();
  EXPECT_EQ(SpeedOf(m), 250000);
}

TEST_F(SerialLineTest, AFullLineTakesFewerAndNeverRaises) {
  Pty(1);
  auto* p = AddCom<TComPort>(kComPortSub, 1);
  h->Start();
  ASSERT_TRUE(EnsureConnected(p));
  const std::string block(1000, 'x');
  long total = 0;
  uint16_t last = 1;
  // Writes 1000-byte blocks until a Write returns 0, for at most 1000 tries; last starts at 1 so
  // the loop is entered.
  for (int k = 0; k < 1000 && last != 0; ++k) total += last = p->Write(block.data(), uint16_t(block.size()));
  EXPECT_EQ(last, 0) << "the master never reads: the line fills";
  EXPECT_GT(total, 0);
  // A full line is not an error: the port stays connected.
  EXPECT_EQ(p->Connected, psConnected);
}

TEST_F(SerialLineTest, SpeedAloneKeepsTheDescriptorFormatReopens) {
  const int m = Pty(1);
  auto* p = AddCom<TComPort>(kComPortSub, 1);
  h->Start();
  ASSERT_TRUE(EnsureConnected(p));
  // A change of speed alone is applied on the open descriptor, so Handle stays the same.
  const int fd = p->Handle();
  p->Speed = 19200;
  p->Open();
  EXPECT_EQ(p->Handle(), fd);
  EXPECT_EQ(p->Connected, psConnected);
  EXPECT_EQ(SpeedOf(m), 19200);
  // A format change reopens the line, and the new stop bits show on the master.
  StrSet(p->Format, "8N2");
  p->Open();
  EXPECT_EQ(p->Connected, psConnected);
  EXPECT_TRUE(Attrs(m).c_cflag & CSTOPB) << "reopened with the new format";
  // A changed init string also takes effect on Open, here turning on XON/XOFF input.
  p->SetInitStr(",xon=on");
  p->Open();
  EXPECT_TRUE(Attrs(m).c_iflag & IXON);
}

TEST_F(SerialLineTest, ASecondBlockOnTheDeviceAndAMissingDeviceFail) {
  Pty(1);
  // COM2 maps to a path that does not exist inside the test directory.
  SetCom(2, (dir / "no-such-tty").string());
  auto* a = AddCom<TComPort>(kComPortSub, 1);
  // b names the same COM1 as a, so it must fail while a holds the line.
  auto* b = AddCom<TComPort>(kComPortSub, 1);
  auto* missing = AddCom<TComPort>(kComPortSub, 2);
  // "8N" is one character short of a format.
  auto* bad = AddCom<TComPort>(kComPortSub, 1, "8N");
  h->Start();
  ASSERT_TRUE(EnsureConnected(a));
  EXPECT_FALSE(EnsureConnected(b));
  EXPECT_EQ(b->Connected, psFailed);
  EXPECT_FALSE(EnsureConnected(missing));
  EXPECT_EQ(missing->Connected, psFailed);
  EXPECT_FALSE(EnsureConnected(bad)) << "a format shorter than three characters";
  EXPECT_EQ(bad->Connected, psFailed);
}

TEST_F(SerialLineTest, CloseRestoresTheFirstSettingsAndReleasesTheLock) {
  const int m = Pty(1);
  // Taken before the block opens the line, to compare after Close.
  const int32_t before = SpeedOf(m);
  const tcflag_t lflag = Attrs(m).c_lflag;
  auto* p = AddCom<TComPort>(kComPortSub, 1, "8N1", 57600);
  h->Start();
  ASSERT_TRUE(EnsureConnected(p));
  // 57600 must differ from the pty's first speed, or the restore below would prove nothing.
  ASSERT_NE(SpeedOf(m), before);
  p->Close();
  EXPECT_EQ(p->Connected, psClosed);
  EXPECT_EQ(SpeedOf(m), before);
  EXPECT_EQ(Attrs(m).c_lflag, lflag);
  // The lock is gone: another opener takes it.
  char name[128];
  // Reopens the slave by its name and takes an exclusive non-blocking flock; success shows the
  // closed block holds no lock.
  ASSERT_EQ(::ptsname_r(m, name, sizeof name), 0);
  const int fd = ::open(name, O_RDWR | O_NOCTTY);
  ASSERT_GE(fd, 0);
  EXPECT_EQ(::flock(fd, LOCK_EX | LOCK_NB), 0);
  ::close(fd);
}

TEST_F(SerialLineTest, AHangUpReadsAsNothingAndFailsThePort) {
  const int m = Pty(1);
  auto* p = AddCom<TComPort>(kComPortSub, 1);
  h->Start();
  ASSERT_TRUE(EnsureConnected(p));
  ::close(m);
  // Closing the master hangs the line up; it leaves masters so TearDown does not close it again.
  masters.pop_back();
  uint8_t buf[16];
  // The hang-up reads as 0 bytes, marks the port failed and drops its descriptor.
  EXPECT_EQ(p->Read(buf, sizeof buf), 0);
  EXPECT_EQ(p->Connected, psFailed);
  EXPECT_EQ(p->Handle(), -1);
}

TEST_F(SerialLineTest, ALowerLevelPortOpensOnlyWhenItsControllerRunsOnTheMiddleLevel) {
  // Replaces the fixture's harness with one built from other arguments, before any block is added.
  h.reset();
  h = std::make_unique<ControlHarness>(100000, false);
  Pty(1);
  auto* p = AddCom<TCom1Port>(kCom0PortSub + 1, 1);
  h->Start();
  {
    // With the scope set to false, the lower-level port does not connect and holds no descriptor;
    // with it set to true, it opens.
    AllOnSUScope off(false);
    EXPECT_FALSE(EnsureConnected(p));
    EXPECT_EQ(p->Handle(), -1);
  }
  AllOnSUScope on(true);
  EXPECT_TRUE(EnsureConnected(p));
  EXPECT_GE(p->Handle(), 0);
}

TEST_F(SerialLineTest, Com0HasNoDeviceUnlessSet) {
  // No registry mapping is set for COM0, so the port has no device and fails.
  auto* p = AddCom<TCom0Port>(kCom0PortSub, 0);
  p->Speed = 9600;
  h->Start();
  AllOnSUScope all(true);
  EXPECT_FALSE(EnsureConnected(p));
  EXPECT_EQ(p->Connected, psFailed);
}

TEST_F(SerialLineTest, RtuPortTalksToADeviceOnTheMaster) {
  const int m = Pty(1);
  auto* p = AddCom<TComPort>(kComPortSub, 1);
  auto* rtu = h->Add<TModBusPort>(kModBusPortSub, "Rtu", catPort);
  // Reference 1 of the ModBus port points at field 0 of the COM port, which it writes and reads
  // through.
  rtu->Ref(1) = ControlHarness::FieldRef(p, 0);
  h->Start();
  ASSERT_TRUE(EnsureConnected(rtu));
  const Bytes req = FromHex("01 03 00 00 00 01");
  // The RTU port takes the six request bytes and puts them on the line with the CRC appended.
  ASSERT_EQ(rtu->Write(req.data(), uint16_t(req.size())), req.size());
  const std::string got = Drain(m);
  EXPECT_EQ(Hex(Bytes(got.begin(), got.end())), Hex(WithCrc(req)));
  // The device answers in pieces, one per scan.
  const Bytes reply = WithCrc(FromHex("01 03 02 12 34"));
  size_t at = 0;
  uint8_t buf[600];
  uint16_t n = 0;
  // The 7-byte reply goes in pieces of 3, 3 and 1, with a scan after each piece; the loop ends at
  // the first nonzero Read, after at most 20 scans. The expected result is the frame without its
  // two CRC bytes.
  for (int k = 0; k < 20 && n == 0; ++k) {
    if (at < reply.size()) {
      const size_t piece = std::min<size_t>(3, reply.size() - at);
      ASSERT_EQ(::write(m, reply.data() + at, piece), ssize_t(piece));
      at += piece;
    }
    h->Scan();
    n = rtu->Read(buf, sizeof buf);
  }
  EXPECT_EQ(Hex(Bytes(buf, buf + n)), "01 03 02 12 34");
}

}  // namespace
}  // namespace blocks_test
