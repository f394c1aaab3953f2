// A ModBus master in a project and a scripted device in its imitation project talk through imitation
// ports, whose Send and Recv fields the controller simulation carries over the Velta shared-memory
// link. Both projects run side by side in one thread on hand-driven ticks. The mapping names are fixed
// by the controller number ("R21501", "W21501"), so this test holds the kernel scenario's CTest lock.
#include <gtest/gtest.h>
#include <sys/mman.h>

#include <functional>
#include <string>
#include <vector>

#include "blocks/harness.h"
#include "blocks/ports/asbus.h"
#include "blocks/ports/qvfbiprt.h"
#include "blocks/ports/scripted_port.h"
#include "kolt/base/qvbputil.h"
#include "kolt/block/fbstring.h"
#include "kolt/block/qvfbutil.h"
#include "kolt/manualtime.h"
#include "kolt/names/kernel_registration.h"
#include "kolt/project/agr.h"
#include "kolt/project/device.h"
#include "kolt/project/device_sim.h"
#include "kolt/project/qvproject.h"
#include "platform/sharedmem.h"

namespace blocks_test {
namespace {

using namespace blocks;
using namespace kolt;
using kolt_rec::ManualTime;

// The mapping names are fixed, so SetUp unlinks them before the test and the test checks that they
// are gone after both sides finish.
const char* const kMappings[] = {"R21501", "W21501"};

// One project of the pair. Both projects are built and served in this one thread, one after the
// other.
struct Side {
  TProject prj;
  TDevice* dev = nullptr;
  TImitPort* port = nullptr;
  std::string address;

  // Makes a block of a registered type at position pos of aggregate 1, names it, places it in the
  // aggregate and initialises its fields. The caller gets the concrete type back.
  template <class T>
  T* Block(int pos, const char* name, uint16_t base, uint16_t sub) {
    auto* fb = static_cast<T*>(CreateFbByType(dev, PackRef(1, uint32_t(pos), 0), base, sub, 0));
    fb->Name = name;
    dev->Agrs[1]->PutFB(fb);
    fb->InitFields();
    return fb;
  }
  // Controller 1 with one middle-level aggregate whose first block is the imitation port; the rest
  // is the caller's.
  void Build(const char* name, bool imitation, const std::function<void()>& blocks) {
    // The scope makes prj the current project while its blocks are created and placed.
    ProjectScope scope(&prj);
    prj.FileName = name;
    dev = static_cast<TDevice*>(CreateFbByType(nullptr, PackRef(0, 1, 0), catController, 0, 0));
    dev->Name = name;
    prj.AddDevice(dev);
    auto* agr = static_cast<TAgr*>(CreateFbByType(dev, PackRef(1, 0, 0), catAggregate, 1, 0));
    agr->Name = "Mid";
    agr->SetNRefs(8);
    // The aggregate only runs on the middle level, as the flag requires.
    agr->Flags |= fbOnlySU;
    dev->PutAgr(agr);
    agr->InitFields();
    // The imitation port always sits at position 1, so PackRef(1, 1, 0) in the callers refers to
    // it.
    port = Block<TImitPort>(1, "Line", catPort, kImitPortSub);
    port->COMPort = 3;
    blocks();
    // The two sides get the same address pair in opposite order, so each one names the other as
    // its partner.
    address = imitation ? "127.0.0.1 127.0.0.2" : "127.0.0.2 127.0.0.1";
    prj.PrepareRun();
    prj.StartProject();
  }
  void Scan() {
    // Both sides run in one process and need different address pairs, so each scan sets its own
    // pair before serving.
    SetImitIP(address);
    prj.ServeProject();
  }
  bool Active() {
    // The cast gives null while the device has no simulation of this type, and Active then answers
    // false.
    auto* sim = dynamic_cast<TDeviceSimulation*>(dev->Simulation.get());
    return sim && sim->Active();
  }
  void Finish() {
    // Ports are closed before the project is cleared, so the shared-memory mappings can be
    // released and checked afterwards.
    prj.ClosePorts();
    ReleaseCycleOwner(&prj);
    prj.Clear();
  }
};

class PortsImitation : public ::testing::Test {
protected:
  void SetUp() override {
    RegisterPortTestTypes();
    ManualTime::Install(45000.0);
    // POSIX shared-memory names take a leading slash. Unlinking first removes mappings that an
    // earlier run left behind.
    for (const char* m : kMappings) shm_unlink((std::string("/") + m).c_str());
    Hooks().OnShowError = [this](const std::string& t) { shown.push_back(t); };
    ExternalImitation = 1;
    UseVelta = 1;
    SetAllOnSU(true);
  }
  void TearDown() override { ResetKernelState(); }
  // Each round serves the simulated side first, then the imitation, then moves time on by one
  // tick. done is checked after the tick, and false comes back after n rounds without it.
  bool Rounds(int n, const std::function<bool()>& done) {
    for (int k = 0; k < n; ++k) {
      sim.Scan();
      imit.Scan();
      ManualTime::Advance(1);
      if (done()) return true;
    }
    return false;
  }

  Side sim, imit;
  std::vector<std::string> shown;
};

TEST_F(PortsImitation, AModBusRequestAndItsReplyCrossTheSharedMemoryLink) {
  TASBus* master = nullptr;
  TTestVect *send = nullptr, *got = nullptr;
  TBankFB* bank = nullptr;
  sim.Build("Pech1", false, [&] {
    send = sim.Block<TTestVect>(2, "Send", catVector, TTestVect::kSub);
    send->Make(dtWord, 3);
    got = sim.Block<TTestVect>(3, "GotV", catVector, TTestVect::kSub);
    got->Make(dtByte, 250);
    bank = sim.Block<TBankFB>(4, "Bank", TBankFB::kBase, TBankFB::kSub);
    master = sim.Block<TASBus>(5, "Bus", catFieldBus, kASBusSub);
    // References 1–3 point to the port, the send vector and the receive vector. References 4 and 5
    // point to the bank's first byte and first word.
    master->Ref(1) = PackRef(1, 1, 0);
    master->Ref(2) = PackRef(1, 2, 0);
    master->Ref(3) = PackRef(1, 3, 0);
    master->Ref(4) = PackRef(1, 4, uint32_t(TBankFB::Byte(1)));
    master->Ref(5) = PackRef(1, 4, uint32_t(TBankFB::Word(1)));
    master->Forming = 1;
    master->Waiting_time = 3000;
  });
  const uint16_t words[3] = {3, 0x0080, 0x00FF};
  // ElemAddr counts from 1, so the three words fill elements 1–3 of the send vector.
  for (int i = 0; i < 3; ++i) *static_cast<uint16_t*>(send->ElemAddr(i + 1)) = words[i];
  bank->Bytes[0] = 0x11;
  bank->Words[0] = 3;
  const Bytes request = WithCrc(FromHex("11 03 00 80 00 FF"));
  // The reply without its CRC. master->N and the vector got are compared with it, and Got holds
  // the same bytes in decimal: 0x11 becomes 17.
  const Bytes replyData = FromHex("11 03 0A 00 80 FF 00 81 FE 7F 00 C0 A0");
  const Bytes reply = WithCrc(replyData);

  TScriptedDevice* device = nullptr;
  imit.Build("_Pech1", true, [&] {
    device = imit.Block<TScriptedDevice>(2, "Device", catMiddleLevel, TScriptedDevice::kSub);
    device->Ref(1) = PackRef(1, 1, 0);
    device->Expect = request;
    device->Reply = {reply};
  });

  // The simulation needs many rounds to come up over the link, hence the large limit.
  ASSERT_TRUE(Rounds(2000, [&] { return sim.Active(); })) << "the simulated side never became active";
  master->Command = 2;
  // Command 2 has to bring the port to psConnected before Command 1 asks for the exchange.
  ASSERT_TRUE(Rounds(10, [&] { return sim.port->Connected == psConnected; }));
  master->Command = 1;
  // Once Message reaches 5, the request the master sent is compared with the device's expected
  // request.
  ASSERT_TRUE(Rounds(10, [&] { return master->Message == 5; }));
  EXPECT_EQ(Hex(ToBytes(master->LastRequest())), Hex(request));
  // Waits until Message leaves 5, then expects 7, one answer from the device and the full reply in
  // master->N, LastReply and got.
  ASSERT_TRUE(Rounds(500, [&] { return master->Message != 5; })) << int(master->Message);
  EXPECT_EQ(master->Message, 7);
  EXPECT_EQ(device->Answered, 1);
  EXPECT_EQ(master->N, replyData.size());
  EXPECT_EQ(Hex(ToBytes(master->LastReply())), Hex(reply));
  for (size_t i = 0; i < replyData.size(); ++i)
    EXPECT_EQ(*static_cast<uint8_t*>(got->ElemAddr(int(i + 1))), replyData[i]) << i;
  EXPECT_EQ(std::string(StrView(master->Got)), "17 3 10 0 128 255 0 129 254 127 0 192 160");
  // gtest streams the message only on failure, so shown.front() is read only when shown is not
  // empty.
  EXPECT_TRUE(shown.empty()) << shown.front();

  sim.Finish();
  imit.Finish();
  // Finish on both sides must have removed both mappings.
  for (const char* m : kMappings) EXPECT_FALSE(platform::SharedMemory::Exists(m)) << m;
}

}  // namespace
}  // namespace blocks_test
