// The analogue value integrator: the five modes over three entries and their roll-back, the history,
// clearing, the command menu, and its entries taken from real analogue blocks.
#include "blocks/control/integrator.h"

#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <vector>

#include "blocks/control/apoint.h"
#include "blocks/control/sapoint.h"
#include "blocks/control/sima.h"
#include "blocks/harness.h"
#include "kolt/block/fbstring.h"

namespace blocks_test {
namespace integrator_test {

using namespace blocks;

// Stands for the analogue setpoint generator (3.4): its value is the word in field 3.
class TSetpointStandIn : public kolt::TFB {
public:
  TSetpointStandIn(uint8_t agr, uint16_t pos) : TFB(agr, pos) {
    BaseType = kolt::catAnalog;
    SubType = 4;
    NFields = 3;
  }
  uint16_t PV = 0;
  void* FieldByIndex(int i) override { return i == 3 ? &PV : TFB::FieldByIndex(i); }
  kolt::TFieldInfoFull* FieldInfoByIndex(int i) override {
    return i == 3 ? &info_ : TFB::FieldInfoByIndex(i);
  }
  void InitRefsPtr(kolt::TDevice*) override {}

private:
  kolt::TFieldInfoFull info_{"PV", "", 3, 14, kolt::dtWord};
};

// The integrator first in the aggregate (so that it reads its sources before they serve), its new-data
// condition on bank Boolean 1 with automatic reset, its weight on analogue real 1.
struct IntegratorRig {
  explicit IntegratorRig(int mode, bool weighted = true) {
    in = h.Add<TAIntegr>(kAIntegrSub, "Int", kolt::catAnalog);
    in->Mode = uint8_t(mode);
    in->AutoReset = 1;
    in->InitMask = 7;
    h.Wire(in, 2, TBankFB::Bool(1));
    if (weighted) h.WireAnalog(in, 1, TAnalogBankFB::Real(1));
    h.AddAnalogBank();
  }
  // An entry as an operator makes it: the value in CurAV, the weight, then the new-data condition.
  void Enter(float value, float weight = 1) {
    in->CurAV = value;
    h.Real(1) = weight;
    h.Bit(1) = 1;
    h.Scan();
    EXPECT_EQ(h.Bit(1), 0) << "reset by the block";
  }
  void Command(int c) {
    in->Command = c;
    in->UnpackCommand(1);
    EXPECT_EQ(in->Command, 0);
    h.Scan();
  }
  SwitchScope sw{2};
  ControlHarness h;
  TAIntegr* in = nullptr;
};

TEST(Integrator, ModesOverThreeEntriesAndARollBack) {
  struct Case {
    int mode;
    float xs, sxs, pxs;     // after entries 10, 20, 30 (weights 1, 2, 3)
    float bxs, bsxs, bpxs;  // after one roll-back
  };
  // Mode 1: PXS 1, 3, 6; XS 10, (20*2 + 1*10)/3 = 50/3, (30*3 + 3*50/3)/6 = 140/6; no integral.
  // Roll-back: (140/6*6 - 30*3)/(6 - 3) = 50/3, PXS 3, SXS 50/3*3.
  // Mode 2: the same average, with the integral XS*PXS = 140.
  // Mode 4 (history of 3): the weighted average goes to SXS, XS is the mean of the history: entry 1
  // averages 0, 0, 10; entry 2 weighs (20*2 + 1*10/3)/3 into SXS and averages 0, 10, 20; entry 3 gives
  // SXS (30*3 + 3*10)/6 = 20 and XS the mean of 10, 20, 30. Roll-back: XS := SXS, PXS stays.
  const Case cases[] = {
      {0, 30, 0, 1, 30, 0, 1},  // PXS - W is 0: the roll-back does nothing
      {1, 140.0f / 6, 0, 6, 50.0f / 3, 50, 3},
      {2, 140.0f / 6, 140, 6, 50.0f / 3, 50, 3},
      {3, 20, 60, 3, 15, 30, 2},
      {4, 20, 20, 6, 20, 20, 6},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.mode);
    IntegratorRig r(c.mode);
    r.in->nAVS = 3;
    r.in->XBH = 100;
    r.h.Start();
    r.Enter(10, 1);
    r.Enter(20, 2);
    r.Enter(30, 3);
    EXPECT_FLOAT_EQ(r.in->XS, c.xs);
    EXPECT_FLOAT_EQ(r.in->SXS, c.sxs);
    EXPECT_FLOAT_EQ(r.in->PXS, c.pxs);
    EXPECT_FLOAT_EQ(r.in->CfX, c.mode == 0 ? 0.0f : c.mode == 3 ? 1.0f / 3 : 0.5f);
    EXPECT_EQ((std::vector<float>{r.in->EdVal[0], r.in->EdVal[1], r.in->EdVal[2]}),
              (std::vector<float>{10, 20, 30}));
    r.Command(2);
    EXPECT_EQ(r.in->Back, 0);
    EXPECT_FLOAT_EQ(r.in->XS, c.bxs);
    EXPECT_FLOAT_EQ(r.in->SXS, c.bsxs);
    EXPECT_FLOAT_EQ(r.in->PXS, c.bpxs);
    // The history steps back towards its end; the first entry keeps its value (not for mode 0).
    const std::vector<float> history{r.in->EdVal[0], r.in->EdVal[1], r.in->EdVal[2]};
    const std::vector<float> kept{10, 20, 30}, stepped{10, 10, 20};
    EXPECT_EQ(history, c.mode == 0 ? kept : stepped);
    EXPECT_TRUE(r.h.errors.empty());
  }
}

TEST(Integrator, RollBackSubtractsTheLastEntryAgainAndTheMenuFollows) {
  IntegratorRig r(3);
  r.h.Start();
  r.Enter(10);
  r.h.Scan();
  EXPECT_EQ(r.in->MenuMask, 5) << "a single weight: nothing to roll back";
  r.Enter(20);
  r.Enter(30);
  r.h.Scan();
  EXPECT_EQ(r.in->MenuMask, 7);
  r.Command(2);
  r.Command(2);
  EXPECT_FLOAT_EQ(r.in->XS, 0.0f) << "(15*2 - 30)/1: the same entry twice";
  EXPECT_FLOAT_EQ(r.in->PXS, 1.0f);
  r.h.Scan();
  EXPECT_EQ(r.in->MenuMask, 5);
  // A roll-back written directly, past the menu, only clears the flag.
  r.in->Back = 1;
  r.h.Scan();
  EXPECT_EQ(r.in->Back, 0);
  EXPECT_FLOAT_EQ(r.in->XS, 0.0f);
  EXPECT_FLOAT_EQ(r.in->PXS, 1.0f);
  EXPECT_TRUE(std::isfinite(r.in->SXS));
}

TEST(Integrator, HistoryLengthAndLimits) {
  for (int n : {0, 3, 25}) {
    SCOPED_TRACE(n);
    IntegratorRig r(1);
    r.in->nAVS = uint16_t(n);
    r.in->XBL = 15;
    r.in->XBH = 35;
    r.h.Start();
    for (int k = 1; k <= 22; ++k) r.Enter(float(10 * k));
    EXPECT_EQ(r.in->XAL, 0);
    EXPECT_EQ(r.in->XAH, 1) << "220 lies above 35";
    const int used = n < 20 ? n : 20;
    for (int e = 0; e < TAIntegr::kHistory; ++e) {
      SCOPED_TRACE(e + 1);
      // Entry `used` holds the last value, 220; the ones before it the earlier values.
      const float want = e < used ? float(10 * (22 - used + 1 + e)) : 0.0f;
      EXPECT_FLOAT_EQ(r.in->EdVal[e], want);
      EXPECT_EQ(r.in->IsOk[e], e >= used || (want >= 15 && want <= 35));
    }
    r.Enter(5);
    EXPECT_EQ(r.in->XAL, 1);
    EXPECT_EQ(r.in->XAH, 0);
  }
}

TEST(Integrator, ClearingKeepsTheLastWeightInWeightedModes) {
  IntegratorRig r(1);
  r.in->nAVS = 2;
  r.in->XBH = 5;
  r.h.Start();
  r.Enter(10, 1);
  r.Enter(20, 3);
  EXPECT_EQ(r.in->IsOk[1], 0);
  r.Command(3);
  EXPECT_EQ(r.in->Clr, 0);
  EXPECT_FLOAT_EQ(r.in->PXS, 3.0f);
  EXPECT_EQ(r.in->XS, 0.0f);
  EXPECT_EQ(r.in->SXS, 0.0f);
  EXPECT_EQ((std::vector<float>{r.in->EdVal[0], r.in->EdVal[1]}), (std::vector<float>{0, 0}));
  EXPECT_EQ(r.in->IsOk[1], 1);
  r.Command(1);
  EXPECT_EQ(r.in->VisHist, 1);
  r.Command(1);
  EXPECT_EQ(r.in->VisHist, 0);
}

TEST(Integrator, SettingsOutsideTheirRange) {
  // A mode past 4 is the block's error, before anything of the entry is written.
  IntegratorRig r(5);
  r.h.Start();
  r.in->CurAV = 10;
  r.h.Bit(1) = 1;
  r.h.Scan();
  EXPECT_FALSE(r.h.errors.empty());
  EXPECT_EQ(r.in->PXS, 0.0f);
  EXPECT_EQ(r.in->XS, 0.0f);
  // The moving mean without a history: the weighted average stands.
  r.h.errors.clear();
  r.in->Mode = 4;
  r.Enter(10, 1);
  r.Enter(20, 1);
  EXPECT_TRUE(r.h.errors.empty());
  EXPECT_FLOAT_EQ(r.in->XS, 15.0f);
  EXPECT_FLOAT_EQ(r.in->SXS, 15.0f);
}

TEST(Integrator, UnsetWeightCountsAsOne) {
  // Without reference 1 the mass starts again from 1 on each entry, then takes the weight 1: every
  // entry weighs as much as all before it.
  IntegratorRig r(1, false);
  r.h.Start();
  r.Enter(10);
  EXPECT_FLOAT_EQ(r.in->XS, 5.0f);
  r.Enter(20);
  EXPECT_FLOAT_EQ(r.in->PXS, 2.0f);
  EXPECT_FLOAT_EQ(r.in->XS, 12.5f);
  EXPECT_FLOAT_EQ(r.in->W, 1.0f);
}

TEST(Integrator, EntriesComeFromAnalogueBlocks) {
  IntegratorRig r(3);
  auto* ap = r.h.Add<TIAPoint>(kIAPointSub, "AP", kolt::catAnalog);
  auto* sp = r.h.Add<TSAPoint>(kSAPointSub, "SAP", kolt::catAnalog);
  auto* other = r.h.Add<TAIntegr>(kAIntegrSub, "Int2", kolt::catAnalog);
  auto* sim = r.h.Add<TSimAP>(kSimAPSub, "Sim", kolt::catAnalog);
  const int genPos = r.h.agr->Count() + 1;
  r.h.agr->GrowTo(genPos);
  auto* gen = new TSetpointStandIn(1, uint16_t(genPos));
  r.h.agr->PutFB(gen);
  gen->InitFields();

  sp->XSim = 7.5f;
  sp->XBL = 2;
  sp->XBH = 8;
  other->XS = 42;
  other->XBL = 40;
  other->XBH = 50;
  gen->PV = 300;
  r.h.Start();
  // The point's limits once its start-up has placed them.
  ap->XBL = 1;
  ap->XBH = 9;
  kolt::StrSet(ap->EU, "kg");

  auto take = [&](kolt::TFB* src) {
    r.in->Ref(3) = ControlHarness::FieldRef(src, 0);
    r.in->InitRefsPtr(r.h.dev);
    r.h.Bit(1) = 1;
    r.h.plant.push_back([&] { ap->XT = 4.25f; });  // read before the point's own pass
    r.h.Scan();
    r.h.plant.clear();
  };
  take(ap);
  EXPECT_FLOAT_EQ(r.in->CurAV, 4.25f);
  EXPECT_FLOAT_EQ(r.in->XBL, 1.0f);
  EXPECT_FLOAT_EQ(r.in->XBH, 9.0f);
  EXPECT_EQ(kolt::StrView(r.in->EU), "kg");
  EXPECT_FLOAT_EQ(r.in->XS, 4.25f) << "the average stays the integrator's own";
  EXPECT_FLOAT_EQ(r.in->PXS, 1.0f);
  // Its own record: XS as the value, its limits and its strings, no range.
  {
    const kolt::TAVRec rec = r.in->AVRec();
    EXPECT_FLOAT_EQ(rec.XT, 4.25f);
    EXPECT_EQ(rec.XBmin, 0.0f);
    EXPECT_EQ(rec.XBmax, 0.0f);
    EXPECT_FLOAT_EQ(rec.XBH, 9.0f);
    EXPECT_EQ(rec.EU.Bytes(), "kg");
  }
  take(sp);
  EXPECT_FLOAT_EQ(r.in->CurAV, 7.5f);
  EXPECT_FLOAT_EQ(r.in->XBH, 8.0f);
  EXPECT_TRUE(kolt::StrView(r.in->EU).empty());
  take(other);
  EXPECT_FLOAT_EQ(r.in->CurAV, 42.0f);
  EXPECT_FLOAT_EQ(r.in->XBL, 40.0f);
  take(gen);
  EXPECT_FLOAT_EQ(r.in->CurAV, 300.0f);
  EXPECT_FLOAT_EQ(r.in->XBL, 40.0f) << "the generator has no limits: the integrator keeps its own";
  EXPECT_EQ(r.in->XAH, 1);
  EXPECT_FLOAT_EQ(r.in->XS, (4.25f + 7.5f + 42 + 300) / 4);
  EXPECT_FLOAT_EQ(r.in->PXS, 4.0f);
  EXPECT_TRUE(r.h.errors.empty());

  // Another kind of analogue block is refused before anything changes.
  take(sim);
  EXPECT_FALSE(r.h.errors.empty());
  EXPECT_FLOAT_EQ(r.in->PXS, 4.0f);
  EXPECT_FLOAT_EQ(r.in->CurAV, 300.0f);
  EXPECT_EQ(r.h.Bit(1), 1) << "the entry stays pending";
  // A block that is not analogue does not resolve: the entry is CurAV as it stands.
  r.h.errors.clear();
  r.in->CurAV = 100;
  take(r.h.bank);
  EXPECT_TRUE(r.h.errors.empty());
  EXPECT_FLOAT_EQ(r.in->PXS, 5.0f);
  EXPECT_FLOAT_EQ(r.in->CurAV, 100.0f);
}

}  // namespace integrator_test
}  // namespace blocks_test
