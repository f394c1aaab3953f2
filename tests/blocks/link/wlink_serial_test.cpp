// The link scenario once more over a serial port on a pseudo-terminal pair: the link block on the
// slave end, the scripted lower level on the master end writing its records in pieces.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <pty.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <memory>
#include <string>

#include "blocks/link/link_fixture.h"
#include "blocks/ports/qvfbcom.h"
#include "kolt/block/fbstring.h"
#include "vante/registry_section.h"

namespace blocks_test {
namespace {

using namespace kolt;
namespace fs = std::filesystem;

class WLinkSerial : public ::testing::Test {
protected:
  // Each process gets its own registry directory, named from its pid, and the registry variable
  // points there before the test types are registered or the harness exists.
  void SetUp() override {
    dir = fs::temp_directory_path() / ("kest_wlink_serial_" + std::to_string(::getpid()));
    fs::create_directories(dir);
    ::setenv("KEST_REGISTRY_DIR", dir.c_str(), 1);
    RegisterLinkTestTypes();
    int slave = -1;
    char name[128];
    // The slave end is closed again at once; only its name is kept.
    ASSERT_EQ(::openpty(&master, &slave, name, nullptr, nullptr), 0);
    ::close(slave);  // the port opens it by name
    ::fcntl(master, F_SETFL, ::fcntl(master, F_GETFL) | O_NONBLOCK);
    // The slave's path is stored as the value COM1 before the port block named COM1 with COMPort 1
    // is created.
    vante::OpenLocalMachineSection("Software\\Harnit\\QV\\Ports", 2)->WriteString("", "COM1", name);
    h = std::make_unique<ControlHarness>(100000, false);
    // The CRC 77 must match the one passed to every LinkFixtureBytes::Control call below.
    h->dev->QvcCrc32 = 77;
  }
  void TearDown() override {
    // The harness, and with it the port on the slave end, goes before the master is closed.
    h.reset();
    if (master >= 0) ::close(master);
    ::unsetenv("KEST_REGISTRY_DIR");
    fs::remove_all(dir);
  }
  Bytes Drain() const {
    Bytes out;
    uint8_t buf[4096];
    for (;;) {
      // A read on the empty nonblocking master returns -1, and 0 means the end, so either ends the
      // loop.
      const ssize_t n = ::read(master, buf, sizeof buf);
      if (n <= 0) break;
      out.insert(out.end(), buf, buf + n);
    }
    return out;
  }
  void Put(const Bytes& b) const { ASSERT_EQ(::write(master, b.data(), b.size()), ssize_t(b.size())); }

  fs::path dir;
  int master = -1;
  std::unique_ptr<ControlHarness> h;
};

TEST_F(WLinkSerial, ConnectsAndTakesRecordsWrittenInPieces) {
  auto* com = h->Add<blocks::TComPort>(blocks::kComPortSub, "COM1", catPort);
  com->COMPort = 1;
  com->Speed = 115200;
  StrSet(com->Format, "8N1");
  auto* link = h->Add<blocks::TFBWLink>(blocks::kWLinkSub, "Link", catLink);
  link->Ref(1) = ControlHarness::FieldRef(com, 0);
  link->Period = 1;
  auto* probe = h->Add<TLayoutFB>(TLayoutFB::kSub, "Probe");
  probe->AddField(dtWord, kStatus);
  probe->AddField(dtBoolean, kAlarm);
  h->Start();
  ASSERT_TRUE(h->ScanUntil([&] { return link->Connected == 1; }, 5));

  Bytes sent;
  ASSERT_TRUE(h->ScanUntil(
      [&] {
        const Bytes got = Drain();
        sent.insert(sent.end(), got.begin(), got.end());
        // At least 16 bytes means room for the 8-byte start record and the 8-byte end record, and
        // the tail must be the end record with CRC 77.
        return sent.size() >= 16 && Bytes(sent.end() - 8, sent.end()) == LinkFixtureBytes::Control(255, 77);
      },
      20));
  EXPECT_EQ(Bytes(sent.begin(), sent.begin() + 8), LinkFixtureBytes::Control(251, 77));

  // The lower level answers in pieces: a keep-alive split in two, then a status and alarm record.
  const Bytes keepAlive = LinkFixtureBytes::Control(253, 77);
  // Three bytes are not yet a whole record, so the link must stay at 1.
  Put(Bytes(keepAlive.begin(), keepAlive.begin() + 3));
  h->Scan();
  EXPECT_EQ(link->Connected, 1);
  Put(Bytes(keepAlive.begin() + 3, keepAlive.end()));
  ASSERT_TRUE(h->ScanUntil([&] { return link->Connected == 2; }, 5));
  // Flags 0x03 carry status and alarm: 0x21, 0x43 make the word 0x4321, and the top bit of 0x80
  // sets the alarm Boolean, field 2.
  const Bytes rec = LinkFixtureBytes::Record(uint16_t(1024 + probe->FBIndex), 0x03, {0x21, 0x43, 0x80});
  // Six bytes are the 5-byte header and half the word, so field 1 must stay 0.
  Put(Bytes(rec.begin(), rec.begin() + 6));
  h->Scan();
  EXPECT_EQ(probe->Value<uint16_t>(1), 0);
  Put(Bytes(rec.begin() + 6, rec.end()));
  ASSERT_TRUE(h->ScanUntil([&] { return probe->Value<uint16_t>(1) == 0x4321; }, 5));
  EXPECT_EQ(probe->Value<uint8_t>(2), 1);
  EXPECT_TRUE(link->IsConnected);
  EXPECT_EQ(h->dev->NotLink, 0);
  EXPECT_EQ(h->dev->CanRemoteOutput, 1);
  EXPECT_TRUE(h->errors.empty()) << h->errors.front();
}

}  // namespace
}  // namespace blocks_test
