// The module dispatcher over a real serial port block on a pseudo-terminal, the simulated modules
// playing the bus on the master side at the line's present speed.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <pty.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <string>

#include "blocks/io/dcon_modules.h"
#include "blocks/io/io_fixture.h"
#include "blocks/io/qvio7188.h"
#include "blocks/ports/qvfbcom.h"
#include "kolt/block/fbstring.h"
#include "kolt/io/qvfbios.h"
#include "vante/registry_section.h"

namespace blocks_test {
namespace {

using namespace kolt;
using namespace blocks;
namespace fs = std::filesystem;

// Runs a real COM port block on a pseudo-terminal while the test plays the modules on the master
// end. Bytes pass through the kernel, and the speed the port block sets on the line decides which
// simulated modules hear a command.
class DconLine : public ::testing::Test {
protected:
  void SetUp() override {
    // The directory name includes the process id, so test runs in parallel don't share one
    // registry. It is set in the environment before any block reads the registry.
    dir = fs::temp_directory_path() / ("kest_dcon_" + std::to_string(::getpid()));
    fs::create_directories(dir);
    ::setenv("KEST_REGISTRY_DIR", dir.c_str(), 1);
    RegisterIOTestTypes();
    h = std::make_unique<ControlHarness>();
    char name[128];
    int slave = -1;
    // openpty writes the slave's device path into name. Only that path is needed, so the slave
    // descriptor is closed at once.
    ASSERT_EQ(::openpty(&master, &slave, name, nullptr, nullptr), 0);
    ::close(slave);  // the port block opens it by name
    ::fcntl(master, F_SETFL, ::fcntl(master, F_GETFL) | O_NONBLOCK);
    // Maps port 1 to the pseudo-terminal's path, so the port block with COMPort 1 opens the slave.
    vante::OpenLocalMachineSection("Software\\Harnit\\QV\\Ports", 2)->WriteString("", "COM1", name);
    port = static_cast<TComPort*>(h->AddBlock(catPort, kComPortSub, "COM1"));
    port->COMPort = 1;
    port->Speed = 9600;
    StrSet(port->Format, "8N1");
    d = static_cast<TFBDisp7188*>(h->AddBlock(catIoDispatcher, kDisp7188Sub, "Disp"));
    // The dispatcher's first reference is field 0 of the port, the port it writes its commands
    // through.
    d->Ref(1) = ControlHarness::FieldRef(port, 0);
  }
  void TearDown() override {
    h.reset();
    if (master >= 0) ::close(master);
    ::unsetenv("KEST_REGISTRY_DIR");
    fs::remove_all(dir);
  }
  TFBIOBoard* Point(uint16_t sub, uint8_t row, uint8_t address, uint16_t prop1, uint16_t prop2,
                    int32_t speed) {
    // The counter gives each point a distinct name, P1, P2 and so on, so several points can share
    // one module address.
    auto* p = static_cast<TFBIOBoard*>(h->AddBlock(catIoBoard, sub, ("P" + std::to_string(++n)).c_str()));
    p->UnitType = row;
    p->UnitNo = address;
    p->Prop1 = prop1;
    p->Prop2 = prop2;
    p->Speed = speed;
    // The pseudo-terminal passes bytes on in its own time: the ticks must not outrun it.
    p->MaxTimeout = 400;
    p->Ref(1) = ControlHarness::FieldRef(d, 0);
    d->AddBoard(p);
    // Channels are derived only after row and properties are set, because the channel count
    // follows them.
    p->UpdateChannels();
    return p;
  }
  // One scan, then the modules answer what has reached the master (waiting briefly for it).
  void Step() {
    h->Scan();
    // Waits at most 5 ms for the scan's command to reach the master before reading.
    pollfd pfd{master, POLLIN, 0};
    ::poll(&pfd, 1, 5);
    bus.Serve(master);
  }
  // Returns true at the first step after which cond holds, or false after limit steps.
  bool StepUntil(const std::function<bool()>& cond, int limit) {
    for (int k = 0; k < limit; ++k) {
      Step();
      if (cond()) return true;
    }
    return false;
  }

  fs::path dir;
  std::unique_ptr<ControlHarness> h;
  int master = -1;
  int n = 0;
  TComPort* port = nullptr;
  TFBDisp7188* d = nullptr;
  DconBus bus;
};

// Puts two modules at 9600 and one at 19200. Because the bus answers a module only at its own
// speed, the dispatcher must switch the line's speed from point to point.
TEST_F(DconLine, ThreeModulesOnTwoSpeeds) {
  DconModule ai;
  ai.Address = 1;
  ai.Values = {0x0102, 0x0304, 0, 0, 0, 0, 0, 0xFFFF};
  DconModule& in = bus.Add(ai);
  DconModule dio;
  dio.Type = DconModule::DigitalIO;
  dio.Address = 2;
  dio.Inputs = 0x81;
  dio.Outputs = 0x04;  // what the outputs hold before the dispatcher starts
  DconModule& io = bus.Add(dio);
  DconModule ao;
  ao.Type = DconModule::AnalogOut;
  ao.Address = 3;
  ao.Speed = 19200;
  DconModule& out = bus.Add(ao);

  // Channel 8 holds 0xFFFF, so waiting until it arrives confirms the whole value row was read.
  TFBIOBoard* pai = Point(ioAnalogIn, 11, 1, 1, 7, 9600);  // 7017, read in hex
  TFBIOBoard* pdi = Point(ioDiscreteIn, 27, 2, 3, 0, 9600);
  TFBIOBoard* pdo = Point(ioDiscreteOut, 26, 2, 6, 0, 9600);
  TFBIOBoard* pao = Point(ioAnalogOut, 12, 3, 0, 0xFFFF, 19200);
  h->Start();
  ASSERT_TRUE(StepUntil([&] { return d->Ready != 0; }, 400)) << "started when every module answered";
  ASSERT_GE(bus.Commands.size(), 3u);
  // The first three commands heard are resets, and each module counts exactly one.
  for (size_t k = 0; k < 3; ++k) EXPECT_EQ(bus.Commands[k][0], '~') << "every module is reset first";
  EXPECT_EQ(in.Resets + io.Resets + out.Resets, 3);
  EXPECT_TRUE(pai->Ready && pdi->Ready && pdo->Ready && pao->Ready);

  auto* a = static_cast<TFBIOFlt*>(pai);
  ASSERT_TRUE(StepUntil([&] { return a->Values[7] == 0xFFFF; }, 400));
  EXPECT_EQ(a->Values[0], 0x0102);
  EXPECT_EQ(static_cast<TFBIOBool*>(pdi)->Packed, 0x81);
  auto* o = static_cast<TFBIOBoolOut*>(pdo);
  // dio.Outputs 0x04 has bit 2 set, so channel 3 (index 2) reads back on.
  EXPECT_EQ(o->Chan[2], 1) << "outputs start from the module's own state";

  // Channel 1 on and channel 3 off make outputs 0x01. The HEX form drops the low four bits, so
  // 0x1230 is written as "0123".
  o->Chan[0] = 1;
  o->Chan[2] = 0;
  static_cast<TFBIOFlt*>(pao)->Values[0] = 0x1230;
  ASSERT_TRUE(StepUntil(
      [&] { return io.Outputs == 0x01 && !out.Written.empty() && out.Written.back() == "0123"; }, 400))
      << "outputs " << io.Outputs;
  in.Values[0] = 0x7777;
  io.Inputs = 0x02;
  ASSERT_TRUE(
      StepUntil([&] { return a->Values[0] == 0x7777 && static_cast<TFBIOBool*>(pdi)->Packed == 0x02; }, 400));
  EXPECT_EQ(pai->Al_NoData + pdi->Al_NoData + pdo->Al_NoData + pao->Al_NoData, 0);

  // A module set to another speed stays silent.
  pao->Speed = 9600;
  // The point now asks at 9600 while its module stays at 19200. Answer finds no module, so
  // timeouts rise and no new value is written.
  const uint16_t timeouts = pao->NTimeOut;
  static_cast<TFBIOFlt*>(pao)->Values[0] = 0x2000;
  // More steps are allowed here, since each timeout lasts up to MaxTimeout ticks.
  ASSERT_TRUE(StepUntil([&] { return pao->NTimeOut > timeouts; }, 2000));
  EXPECT_EQ(out.Written.back(), "0123");
}

}  // namespace
}  // namespace blocks_test
