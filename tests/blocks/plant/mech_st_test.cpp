/*
 * Tests a mechanism block that follows a discrete signal and reports its run into a basin complex
 * aggregate. A mill (type 1) adds its VMill to VMills and sets its value in Mills while running,
 * and takes both away again when it stops. A pump (type 2) sets its value in Pumps and raises
 * event bit 4 in VIMs on each change. With no complex, the block only follows the signal and
 * counts its running seconds in UseTime. Under simulation, with Sim set, commands 1 and 2 switch
 * XT and the signal is ignored. MechRig builds and starts the harness, so each test only scans.
 */
#include <gtest/gtest.h>

#include <string>

#include "blocks/plant/plant_fixture.h"
#include "blocks/plant/slurry/mech_st.h"
#include "kolt/block/fbtypes.h"

namespace blocks_test {
namespace {

using blocks::TMechSt;

// Builds one block with VMill 12.5 and SelfBit 4, its signal wired to bank bit 1. Unless
// withComplex is false, reference 2 points at a complex created as aggregate 2.
struct MechRig {
  SwitchScope sw{2};
  ControlHarness h;
  TComplexStub* bc = nullptr;
  TMechSt* m = nullptr;
  explicit MechRig(uint8_t typ, bool withComplex = true) {
    RegisterPlantTestTypes();
    m = h.Add<TMechSt>(blocks::kMechStSub, "M1", blocks::kMechStBase);
    m->Typ = typ;
    m->VMill = 12.5f;
    // With SelfBit 4 the tests expect the value 4 in Mills and Pumps and the event bit 1 << 4 in
    // VIMs.
    m->SelfBit = 4;
    h.Wire(m, 1, TBankFB::Bool(1));
    if (withComplex) {
      bc = AddComplexStub(h, 2);
      // Aggregate 2 is the one AddComplexStub has just put on the controller. A reference to any
      // other aggregate is dropped at start, as the test AReferenceToAnotherBlockIsDropped shows.
      m->Ref(2) = kolt::PackRef(2, 0, 0);
    }
    h.Start();
  }
  void Signal(bool on) { h.Bit(1) = on; }
  void Command(int c) {
    m->Command = c;
    // UnpackCommand runs the command at once, outside a scan, so a test can check XT before
    // scanning.
    m->UnpackCommand(1);
  }
};

TEST(PlantSlurryMech, MillReportsItsRunOnceEachWay) {
  MechRig r(1);
  r.Signal(true);
  r.h.Scan();  // the first scan of the run only starts the block
  EXPECT_EQ(r.m->XT, 0);
  EXPECT_EQ(r.bc->VMills, 0.0f);
  struct Step {
    bool signal;
    uint8_t xt;
    float vmills;
    uint8_t mills;
  };
  // A signal that stays on (rises "again") adds the output once; the fall takes it away.
  const Step steps[] = {{true, 1, 12.5f, 4}, {true, 1, 12.5f, 4}, {false, 0, 0.0f, 0}, {true, 1, 12.5f, 4}};
  r.bc->Mills = 0x81;  // other mills' bits stay
  for (const Step& s : steps) {
    r.Signal(s.signal);
    r.h.Scan();
    EXPECT_EQ(r.m->XT, s.xt);
    EXPECT_FLOAT_EQ(r.bc->VMills, s.vmills);
    // While running, the expected mask is 0x81 | 4 = 0x85; when stopped it is back to 0x81.
    EXPECT_EQ(r.bc->Mills, uint8_t(0x81 | s.mills));
    EXPECT_EQ(r.bc->Pumps, 0);
    EXPECT_EQ(r.bc->VIMs, 0);
  }
}

TEST(PlantSlurryMech, PumpSetsItsBitAndRaisesTheComplexEvent) {
  MechRig r(2);
  r.h.Scan();
  r.Signal(true);
  r.h.Scan();
  EXPECT_EQ(r.bc->Pumps, 4);
  EXPECT_EQ(r.bc->VIMs, 1 << 4);
  EXPECT_EQ(r.bc->VMills, 0.0f);
  // Clearing VIMs and adding another pump's bit lets the fall show two things: the event is raised
  // again, and only this pump's value 4 is removed, leaving Pumps at 1.
  r.bc->VIMs = 0;
  r.bc->Pumps |= 1;
  r.Signal(false);
  r.h.Scan();
  EXPECT_EQ(r.bc->Pumps, 1);
  EXPECT_EQ(r.bc->VIMs, 1 << 4);
}

TEST(PlantSlurryMech, WithoutComplexFollowsTheSignalAndCountsSeconds) {
  MechRig r(1, false);
  r.h.Scan();
  r.Signal(true);
  r.h.Scan(500);
  EXPECT_EQ(r.m->XT, 1);
  // Five seconds of ticks: the count follows the kernel's second flag.
  EXPECT_GE(r.m->UseTime, 4.0f);
  EXPECT_LE(r.m->UseTime, 5.0f);
  // After the fall, UseTime may still take at most one more second, depending on where the
  // kernel's second flag falls.
  const float ran = r.m->UseTime;
  r.Signal(false);
  r.h.Scan(300);
  EXPECT_EQ(r.m->XT, 0);
  EXPECT_LE(r.m->UseTime, ran + 1);
  // InitTepFields resets the counted time.
  r.m->InitTepFields();
  EXPECT_EQ(r.m->UseTime, 0.0f);
}

TEST(PlantSlurryMech, CommandsActOnlyUnderSimulationWithSim) {
  struct Case {
    bool simulation;
    uint16_t sim;
    int command;
    uint8_t before, after;
  };
  // XT changes only when Simulation is on and Sim is nonzero: command 2 switches it on (0 to 1)
  // and command 1 switches it off. Commands 0 and 3, Sim 0, or simulation off all leave XT as it
  // was.
  const Case cases[] = {
      {true, 1, 2, 0, 1}, {true, 1, 1, 1, 0}, {true, 1, 3, 1, 1},  // another command is ignored
      {true, 1, 0, 0, 0}, {true, 0, 2, 0, 0}, {false, 1, 2, 0, 0}, {false, 1, 1, 1, 1},
  };
  for (const Case& c : cases) {
    MechRig r(1);
    r.h.Scan();
    r.sw.Simulation(c.simulation);
    r.m->Sim = c.sim;
    r.m->XT = c.before;
    r.Command(c.command);
    EXPECT_EQ(r.m->XT, c.after) << c.simulation << " " << c.sim << " " << c.command;
    // Every case clears Command, refused ones included.
    EXPECT_EQ(r.m->Command, 0);
  }
}

TEST(PlantSlurryMech, SwitchingSimulationNeverCountsARunTwice) {
  MechRig r(1);
  r.h.Scan();
  r.Signal(true);
  r.h.Scan();
  ASSERT_FLOAT_EQ(r.bc->VMills, 12.5f);
  // Simulation on while running: the run was reported already.
  r.m->Sim = 1;
  r.sw.Simulation(true);
  r.h.Scan(3);
  EXPECT_FLOAT_EQ(r.bc->VMills, 12.5f);
  r.Signal(false);  // the signal is not read under simulation
  r.h.Scan();
  EXPECT_EQ(r.m->XT, 1);
  r.Command(1);
  r.h.Scan();
  // Under simulation, command 1 takes VMill back out of VMills and command 2 adds it once more, so
  // a run is still counted once.
  EXPECT_FLOAT_EQ(r.bc->VMills, 0.0f);
  r.Command(2);
  r.h.Scan();
  EXPECT_FLOAT_EQ(r.bc->VMills, 12.5f);
  // Off again: XT stays until the signal differs from it.
  r.sw.Simulation(false);
  r.Signal(true);
  r.h.Scan(2);
  EXPECT_EQ(r.m->XT, 1);
  EXPECT_FLOAT_EQ(r.bc->VMills, 12.5f);
  r.Signal(false);
  r.h.Scan();
  EXPECT_EQ(r.m->XT, 0);
  EXPECT_FLOAT_EQ(r.bc->VMills, 0.0f);
  // Mills ends at 0 because this test never preset any other bits.
  EXPECT_EQ(r.bc->Mills, 0);
}

TEST(PlantSlurryMech, AReferenceToAnotherBlockIsDropped) {
  RegisterPlantTestTypes();
  SwitchScope sw{2};
  ControlHarness h;
  auto* m = h.Add<TMechSt>(blocks::kMechStSub, "M1", blocks::kMechStBase);
  m->Typ = 1;
  m->Ref(2) = kolt::PackRef(1, 0, 0);  // the harness's plain aggregate
  h.Start();
  EXPECT_EQ(m->Complex(), nullptr);
  // The reference field itself is zeroed at start, not just left unused.
  EXPECT_EQ(m->Ref(2), 0u);
}

TEST(PlantSlurryMech, CheckSettingsAndMenu) {
  RegisterPlantTestTypes();
  SwitchScope sw{2};
  ControlHarness h;
  auto* m = h.Add<TMechSt>(blocks::kMechStSub, "M1", blocks::kMechStBase);
  const std::string name = h.prj.GetFullFBName(m, false);
  // Only types 1 and 2 give an empty text. Starting from "stale" shows that CheckSettings replaces
  // the string rather than appending to it.
  const std::pair<uint8_t, std::string> cases[] = {
      {0, name + "\r\nФБ " + name + " Неопределенный тип механизма( 0 )"},
      {1, ""},
      {2, ""},
      {3, name + "\r\nТипа механизма может принимать значения ( 0 1 2)"},
  };
  for (const auto& [typ, text] : cases) {
    m->Typ = typ;
    std::string got = "stale";
    m->CheckSettings(got);
    EXPECT_EQ(got, text) << int(typ);
  }
  std::string menu;
  m->CommandNames(0, menu);
  EXPECT_EQ(menu, "Выключить в режиме имитации ;Включить в режиме имитации ;");
  EXPECT_EQ(m->FieldValueText(3, &m->XT), "");
  EXPECT_TRUE(m->IsTepField(7));
  EXPECT_FALSE(m->IsTepField(4));
}

TEST(PlantSlurryMech, AnUnknownTypeFailsItsServe) {
  MechRig r(3);
  r.h.Scan(2);
  // An unknown type is reported through the harness's error list within two scans.
  EXPECT_FALSE(r.h.errors.empty());
}

}  // namespace
}  // namespace blocks_test
