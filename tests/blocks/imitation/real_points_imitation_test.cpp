// Real-valued input and output points in a project and its imitation project: the controller
// simulation carries their channel values over the Velta shared-memory link, on the main link for the
// middle-level aggregate and on the back link for the lower-level one. Both projects run side by side
// in one thread on hand-driven ticks. The mapping names are fixed by the controller number ("R21501",
// "W21501"), so this test holds the kernel scenario's CTest lock.
#include <gtest/gtest.h>
#include <sys/mman.h>

#include <array>
#include <functional>
#include <mutex>
#include <string>
#include <vector>

#include "blocks/harness.h"
#include "blocks/link/qvfbior.h"
#include "blocks/ports/scripted_port.h"
#include "kolt/base/qvbputil.h"
#include "kolt/block/qvfbutil.h"
#include "kolt/io/qvfbio.h"
#include "kolt/manualtime.h"
#include "kolt/names/kernel_registration.h"
#include "kolt/project/agr.h"
#include "kolt/project/device.h"
#include "kolt/project/device_sim.h"
#include "kolt/project/qvproject.h"
#include "platform/sharedmem.h"

namespace blocks_test {
namespace {

using namespace kolt;
using blocks::TFBIOReal;
using blocks::TFBIORealInp;
using blocks::TFBIORealOut;
using kolt_rec::ManualTime;
using Values = std::array<float, 4>;

// A dispatcher that exchanges nothing of its own (the simulation serves its boards): four channels a
// board, unit numbers in the boards' identification.
class TRealSimDisp : public TFBIODisp {
public:
  static constexpr uint16_t kSub = 247;
  TRealSimDisp(uint8_t agr, uint16_t pos) : TFBIODisp(agr, pos) { SubType = kSub; }
  void PreServe() override { Ready = 1; }
  int BoardChannels(TFBIOBoard*) override { return 4; }
  bool HasUnitNumbers(TFBIOBoard*) override { return true; }
};

void RegisterRealSimTypes() {
  static std::once_flag once;
  std::call_once(once, [] {
    RegisterPortTestTypes();
    static TFbClassRec disp{&CreateFbOf<TRealSimDisp>, catIoDispatcher, TRealSimDisp::kSub, 0, 0, nullptr};
    RegisterFbClass(disp);
  });
}

const char* const kRealSimMappings[] = {"R21501", "W21501"};

// Controller 1: aggregate 1 runs on the middle level (main link), aggregate 2 below (back link); each
// holds a dispatcher, a real output and a real input. A point meets the partner's point of the same
// unit number, so the simulated side's outputs are the imitation's inputs and the other way round.
struct RealSimSide {
  TProject prj;
  TDevice* dev = nullptr;
  TFBIORealOut* out[3] = {};  // by aggregate
  TFBIORealInp* in[3] = {};
  std::string address;

  template <class T>
  T* Block(int agr, int pos, const char* name, uint16_t base, uint16_t sub) {
    auto* fb = static_cast<T*>(CreateFbByType(dev, PackRef(uint32_t(agr), uint32_t(pos), 0), base, sub, 0));
    fb->Name = name;
    dev->Agrs[agr]->PutFB(fb);
    fb->InitFields();
    return fb;
  }
  template <class T>
  T* Point(int agr, int pos, const char* name, uint16_t sub, int unitNo) {
    T* p = Block<T>(agr, pos, name, catIoBoard, sub);
    p->SetNRefs(4);  // as the designer sets it from the dispatcher
    p->UnitNo = uint8_t(unitNo);
    p->Ref(1) = PackRef(uint32_t(agr), 1, 0);
    return p;
  }
  void Build(const char* name, bool imitation) {
    ProjectScope scope(&prj);
    prj.FileName = name;
    dev = static_cast<TDevice*>(CreateFbByType(nullptr, PackRef(0, 1, 0), catController, 0, 0));
    dev->Name = name;
    prj.AddDevice(dev);
    for (int a = 1; a <= 2; ++a) {
      auto* agr = static_cast<TAgr*>(CreateFbByType(dev, PackRef(uint32_t(a), 0, 0), catAggregate, 1, 0));
      agr->Name = a == 1 ? "Mid" : "Low";
      agr->SetNRefs(4);
      if (a == 1) agr->Flags |= fbOnlySU;
      dev->PutAgr(agr);
      agr->InitFields();
      Block<TRealSimDisp>(a, 1, "Disp", catIoDispatcher, TRealSimDisp::kSub);
      // Units 1 and 3 go from the simulated side to the imitation, 2 and 4 back.
      const int down = 2 * a - 1, up = 2 * a;
      out[a] = Point<TFBIORealOut>(a, imitation ? 3 : 2, "RO", ioRealOut, imitation ? up : down);
      in[a] = Point<TFBIORealInp>(a, imitation ? 2 : 3, "RI", ioRealIn, imitation ? down : up);
    }
    address = imitation ? "127.0.0.1 127.0.0.2" : "127.0.0.2 127.0.0.1";
    prj.PrepareRun();
    prj.StartProject();
  }
  void Scan() {
    SetImitIP(address);
    prj.ServeProject();
  }
  bool Active() {
    auto* sim = dynamic_cast<TDeviceSimulation*>(dev->Simulation.get());
    return sim && sim->Active();
  }
  void Finish() {
    prj.ClosePorts();
    ReleaseCycleOwner(&prj);
    prj.Clear();
  }
};

void SetValues(TFBIOReal* p, const Values& v) {
  for (size_t k = 0; k < v.size(); ++k) p->Values()[k] = v[k];
}
bool HasValues(TFBIOReal* p, const Values& v) {
  for (size_t k = 0; k < v.size(); ++k)
    if (p->Values()[k] != v[k]) return false;
  return true;
}
std::string Text(TFBIOReal* p) {
  std::string s;
  for (int k = 0; k < p->Channels; ++k) s += std::to_string(p->Values()[k]) + " ";
  return s;
}

class RealPointsImitation : public ::testing::Test {
protected:
  void SetUp() override {
    RegisterRealSimTypes();
    ManualTime::Install(45000.0);
    for (const char* m : kRealSimMappings) shm_unlink((std::string("/") + m).c_str());
    Hooks().OnShowError = [this](const std::string& t) { shown.push_back(t); };
    ExternalImitation = 1;
    UseVelta = 1;
    SetAllOnSU(true);
  }
  void TearDown() override { ResetKernelState(); }
  bool Rounds(int n, const std::function<bool()>& done) {
    for (int k = 0; k < n; ++k) {
      sim.Scan();
      imit.Scan();
      ManualTime::Advance(1);
      if (done()) return true;
    }
    return false;
  }

  RealSimSide sim, imit;
  std::vector<std::string> shown;
};

TEST_F(RealPointsImitation, OutputValuesReachThePartnersInputsOnBothLinks) {
  sim.Build("Pech1", false);
  imit.Build("_Pech1", true);
  for (int a = 1; a <= 2; ++a) {
    ASSERT_EQ(sim.out[a]->Channels, 4);
    ASSERT_EQ(imit.in[a]->Channels, 4);
    EXPECT_FALSE(sim.out[a]->Remote) << "run on the middle level: outputs go to the simulation";
  }
  // Singles travel as 6-byte reals: these survive the round trip exactly.
  const Values down1{1.5f, -2.25f, 0.1f, 1e30f}, down2{-0.0625f, 100.0f, 3.0e-20f, -7.0f};
  const Values up1{7.0f, 8.5f, -9.0f, 10.25f}, up2{0.5f, 0.25f, 0.125f, 65536.0f};
  SetValues(sim.out[1], down1);
  SetValues(sim.out[2], down2);
  SetValues(imit.out[1], up1);
  SetValues(imit.out[2], up2);

  ASSERT_TRUE(Rounds(2000, [&] { return sim.Active(); })) << "the simulated side never became active";
  bool arrived = false;
  EXPECT_TRUE(Rounds(300,
                     [&] {
                       arrived = arrived || imit.in[1]->DataArrived != 0;
                       return HasValues(imit.in[1], down1) && HasValues(imit.in[2], down2) &&
                              HasValues(sim.in[1], up1) && HasValues(sim.in[2], up2);
                     }))
      << "imitation main " << Text(imit.in[1]) << "| back " << Text(imit.in[2]) << "| simulated main "
      << Text(sim.in[1]) << "| back " << Text(sim.in[2]);
  EXPECT_TRUE(arrived || Rounds(100, [&] { return imit.in[1]->DataArrived != 0; }))
      << "a real input reports the values the simulation wrote";

  // A later change of one channel is noticed and carried over, on either link.
  sim.out[1]->Values()[2] = 42.0f;
  imit.out[2]->Values()[0] = -1.0f;
  EXPECT_TRUE(
      Rounds(300, [&] { return imit.in[1]->Values()[2] == 42.0f && sim.in[2]->Values()[0] == -1.0f; }))
      << Text(imit.in[1]) << "| " << Text(sim.in[2]);
  EXPECT_EQ(imit.in[1]->Values()[0], 1.5f);
  EXPECT_TRUE(shown.empty()) << shown.front();

  sim.Finish();
  imit.Finish();
  for (const char* m : kRealSimMappings) EXPECT_FALSE(platform::SharedMemory::Exists(m)) << m;
}

}  // namespace
}  // namespace blocks_test
