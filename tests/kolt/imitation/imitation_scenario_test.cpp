// A project and its imitation project run side by side in one thread on hand-driven ticks and exchange
// their boards over the simulation's real links: UDP on loopback, and the Velta shared-memory link.
// The ports and mapping names are fixed by the controller number (21501, "R21501", "W21501"), so these
// tests hold a CTest resource lock.
#include <gtest/gtest.h>
#include <sys/mman.h>

#include <functional>
#include <string>
#include <type_traits>
#include <vector>

#include "kolt/base/qvbputil.h"
#include "kolt/datalink/linkpacket.h"
#include "kolt/datalink/qvdtypes.h"
#include "kolt/iotest.h"
#include "kolt/manualtime.h"
#include "kolt/names/kernel_registration.h"
#include "kolt/ports/qvfbudp.h"
#include "platform/sharedmem.h"
#include "vante/codepage.h"

namespace kolt_io {
namespace {

using kolt_rec::ManualTime;

// One project: controller 1 with a middle-level aggregate (main link) and a lower-level one (back
// link), each with a dispatcher and two boards.
struct Side {
  TProject prj;
  TDevice* dev = nullptr;
  TFBIOBoolOut* dout = nullptr;
  TFBIOBoolInp* di = nullptr;
  TFBIOFltOut* ao = nullptr;
  TFBIOFltInp* ai = nullptr;
  std::string address;  // ImitIP while this side scans

  TDeviceSimulation& Sim() {
    auto* sim = dynamic_cast<TDeviceSimulation*>(dev->Simulation.get());
    if (!sim) throw std::logic_error("no simulation object");
    return *sim;
  }
  uint8_t State(int n) { return dev->Simulation ? *Sim().LinkState(n) : uint8_t(lsNoLink); }
  bool AllStates(uint8_t s) {
    for (int n = 0; n < 4; ++n)
      if (State(n) != s) return false;
    return true;
  }

  // The simulated side's outputs are the imitation's inputs, with the same identification.
  void Build(const char* name, bool imitation) {
    ProjectScope scope(&prj);
    prj.FileName = name;
    kolt_test::Builder b(prj);
    dev = b.Device(1, name);
    TAgr* mid = b.Agr(dev, 1, "Mid", 4);
    mid->Flags |= fbOnlySU;
    b.Agr(dev, 2, "Low", 4);
    for (int a = 1; a <= 2; ++a) b.Block<TTestDisp>(dev, a, 1, "Disp", kTestDispSub, catIoDispatcher);
    auto board = [&](auto* p, int a, int pos, const char* n, uint16_t sub, int channels, int unitNo) {
      using T = std::remove_pointer_t<decltype(p)>;
      T* x = b.Block<T>(dev, a, pos, n, sub, catIoBoard);
      x->SetNRefs(channels);
      x->UnitNo = uint8_t(unitNo);
      x->Ref(1) = PackRef(uint32_t(a), 1, 0);
      return x;
    };
    dout = board(dout, 1, imitation ? 3 : 2, "Do", ioDiscreteOut, 8, imitation ? 2 : 1);
    di = board(di, 1, imitation ? 2 : 3, "Di", ioDiscreteIn, 8, imitation ? 1 : 2);
    ao = board(ao, 2, imitation ? 3 : 2, "Ao", ioAnalogOut, 4, imitation ? 4 : 3);
    ai = board(ai, 2, imitation ? 2 : 3, "Ai", ioAnalogIn, 4, imitation ? 3 : 4);
    if (!imitation) di->Inverse = 1;
    address = imitation ? "127.0.0.1 127.0.0.2" : "127.0.0.2 127.0.0.1";
    prj.PrepareRun();
    prj.StartProject();  // ProjectRunning stays 0: the two projects share the cycle state
  }
  void Scan() {
    SetImitIP(address);
    prj.ServeProject();
  }
  void Finish() {
    prj.ClosePorts();
    ReleaseCycleOwner(&prj);
    prj.Clear();
  }
};

const char* const kMappings[] = {"R21501", "W21501"};

class ImitationScenario : public ::testing::Test {
protected:
  void SetUp() override {
    RegisterIOTestTypes();
    ManualTime::Install(45000.0);
    for (const char* m : kMappings) shm_unlink((std::string("/") + m).c_str());
    Hooks().OnShowError = [this](const std::string& t) { shown.push_back(t); };
    ExternalImitation = 1;
    SetAllOnSU(true);
  }
  void TearDown() override { ResetKernelState(); }

  // Rounds of: the simulated project scans, the imitation scans, one tick passes. True once the
  // condition holds after a round; false when it does not within the rounds given.
  bool Rounds(
      int rounds, const std::function<bool()>& done = [] { return false; }, bool both = true) {
    for (int k = 0; k < rounds; ++k) {
      Round(both);
      if (done()) return true;
    }
    return false;
  }
  void Round(bool both = true) {
    sim.Scan();
    if (both) imit.Scan();
    ManualTime::Advance(1);
    ++round;
  }
  int Count(const std::string& part) {
    int n = 0;
    for (const std::string& s : shown) n += s.find(part) != std::string::npos ? 1 : 0;
    return n;
  }

  void Run();

  Side sim, imit;
  std::vector<std::string> shown;
  int round = 0;
};

void ImitationScenario::Run() {
  sim.Build("Pech1", false);
  imit.Build("_Pech1", true);
  sim.dout->Packed = 5;
  imit.dout->Packed = 5;
  const int16_t analog[4] = {100, -200, 300, 32767};
  for (int k = 0; k < 4; ++k) sim.ao->Values[k] = uint16_t(analog[k]);
  for (int k = 0; k < 4; ++k) imit.ao->Values[k] = uint16_t(1000 + k);

  // Until the simulated side runs: the imitation is active first, and the simulated side waits for
  // data on both links even while all its reader states are 5.
  int imitActive = -1, simReady = -1, statesFiveFirst = -1;
  bool diArrived = false;
  for (int k = 0; k < 2000 && simReady < 0; ++k) {
    Round();
    if (!imit.dev->Simulation || !sim.dev->Simulation) continue;
    if (imitActive < 0 && imit.Sim().Active()) imitActive = round;
    if (statesFiveFirst < 0 && sim.State(0) == lsOK && sim.State(2) == lsOK) {
      statesFiveFirst = round;
      EXPECT_EQ(sim.dev->Status, 2) << "ready on link states alone";
    }
    if (sim.Sim().Active()) {
      EXPECT_TRUE(sim.Sim().MainDataArrived() && sim.Sim().BackDataArrived());
      simReady = round;
    } else if (sim.Sim().Initialized()) {
      EXPECT_EQ(sim.dev->Status, 2);
    }
  }
  ASSERT_GT(simReady, 0) << "the simulated side never became active";
  EXPECT_GT(imitActive, 0);
  EXPECT_LT(imitActive, simReady);
  EXPECT_GT(statesFiveFirst, 0);

  // 1. The area names pair up: upper case for the main link, lower case for the back link.
  EXPECT_EQ(sim.Sim().MainWriter().AreaName.Bytes(), "PECH1");
  EXPECT_EQ(sim.Sim().MainReader().AreaName.Bytes(), "_PECH1");
  EXPECT_EQ(sim.Sim().BackWriter().AreaName.Bytes(), "pech1");
  EXPECT_EQ(sim.Sim().BackReader().AreaName.Bytes(), "_pech1");
  EXPECT_EQ(sim.Sim().MainWriter().AreaName, imit.Sim().MainReader().AreaName);
  EXPECT_EQ(sim.Sim().MainReader().AreaName, imit.Sim().MainWriter().AreaName);
  EXPECT_EQ(sim.Sim().BackWriter().AreaName, imit.Sim().BackReader().AreaName);
  EXPECT_EQ(sim.Sim().BackReader().AreaName, imit.Sim().BackWriter().AreaName);
  EXPECT_TRUE(imit.Sim().ImitationSide());
  EXPECT_FALSE(sim.Sim().ImitationSide());

  // 3. Values cross both ways on both links.
  ASSERT_TRUE(Rounds(300,
                     [&] {
                       diArrived = diArrived || imit.di->DataArrived;
                       return imit.di->Packed == 5 && sim.di->Packed == 4 && imit.ai->Values[3] == 32767 &&
                              sim.ai->Values[0] == 1000 && sim.ai->Values[3] == 1003;
                     }))
      << "imitation DI " << imit.di->Packed << ", simulated DI " << sim.di->Packed;
  EXPECT_EQ(imit.di->Chan[0], 1);
  EXPECT_EQ(imit.di->Chan[1], 0);
  EXPECT_EQ(imit.di->Chan[2], 1);
  EXPECT_TRUE(diArrived || Rounds(100, [&] { return imit.di->DataArrived != 0; }));
  for (int k = 0; k < 4; ++k) EXPECT_EQ(int16_t(imit.ai->Values[k]), analog[k]) << k;

  // 4. Every link state is 5 on both sides.
  EXPECT_TRUE(Rounds(200, [&] { return sim.AllStates(lsOK) && imit.AllStates(lsOK); }))
      << int(sim.State(0)) << int(sim.State(1)) << int(sim.State(2)) << int(sim.State(3)) << " / "
      << int(imit.State(0)) << int(imit.State(1)) << int(imit.State(2)) << int(imit.State(3));
  EXPECT_TRUE(shown.empty()) << shown.front();

  // 5. The imitation stops: the simulated reader falls silent after 15 periods; it resumes and the
  // links and values come back.
  imit.dev->CanImit = 0;
  Round();
  EXPECT_EQ(Count("Имитация для контроллера _Pech1 прекращена"), 1);
  EXPECT_FALSE(Rounds(270, [&] { return sim.State(0) == lsNoLink; }));
  EXPECT_TRUE(Rounds(60, [&] { return sim.State(0) == lsNoLink; }));
  EXPECT_EQ(sim.dev->Status, 2);
  imit.dev->CanImit = 1;
  sim.dout->Packed = 0x0A;
  imit.dout->Packed = 2;
  EXPECT_TRUE(Rounds(1000,
                     [&] {
                       return sim.AllStates(lsOK) && imit.AllStates(lsOK) && sim.Sim().Active() &&
                              imit.di->Packed == 0x0A && sim.di->Packed == 3;
                     }))
      << "simulated DI " << sim.di->Packed << ", imitation DI " << imit.di->Packed;
  EXPECT_EQ(Count("Имитация для контроллера _Pech1 возобновлена"), 1);

  // 6. A type that differs on one board: the reader says so at once, the message comes after 600
  // ticks, once, and names the tags.
  imit.dev->CanImit = 0;
  Round();
  imit.ai->IsWord = 1;
  imit.dev->CanImit = 1;
  const int resumed = round;
  EXPECT_TRUE(Rounds(100, [&] { return imit.State(2) == lsTypeMismatch; })) << int(imit.State(2));
  const std::string missing = "НЕ НАШЛОСЬ соответствия имён для УСО контроллера _Pech1 на НУ";
  EXPECT_FALSE(Rounds(590 - (round - resumed), [&] { return Count(missing) > 0; }));
  EXPECT_TRUE(Rounds(20, [&] { return Count(missing) > 0; }));
  Rounds(1000);
  ASSERT_EQ(Count(missing), 1);
  for (const std::string& s : shown) {
    if (s.find(missing) == std::string::npos) continue;
    for (int k = 1; k <= 4; ++k)
      EXPECT_NE(s.find(vante::Cp1251ToUtf8(MakeTagName(imit.ai, 256 - k).Name)), std::string::npos) << s;
  }
  imit.ai->IsWord = 0;
  EXPECT_EQ(Count("Не удалось открыть"), 0) << "a port closed on purpose is no failure";

  // Losing the partner for good: after 90 s of silence the simulated side reports each link once.
  imit.dev->CanImit = 0;
  Round();
  shown.clear();
  Rounds(
      9500, [] { return false; }, false);
  EXPECT_EQ(Count("У контроллера Pech1 нет связи с ИТОУ или проектом по СУ."), 1);
  EXPECT_EQ(Count("У контроллера Pech1 нет связи с ИТОУ или проектом по НУ."), 1);
  EXPECT_EQ(shown.size(), 2u);
  EXPECT_EQ(sim.dev->Status, 2);

  sim.Finish();
  imit.Finish();
}

TEST_F(ImitationScenario, OverUdpOnLoopback) {
  UseVelta = 0;
  Run();
  for (const char* m : kMappings) EXPECT_FALSE(platform::SharedMemory::Exists(m)) << m;
}

TEST_F(ImitationScenario, OverTheVeltaLink) {
  UseVelta = 1;
  Run();
  for (const char* m : kMappings) EXPECT_FALSE(platform::SharedMemory::Exists(m)) << m;
}

}  // namespace
}  // namespace kolt_io
