/*
 * Tests the raw slurry basin block: level filtering into LCur and Vnet, the oxide moduli,
 * readiness, and use modes and commands with their refusals and messages. It also covers status
 * text and menus, settings checks, and the fill, sink and dose step sequences driven through gate
 * valves. BasinRig adds basins as rows of one shared TBasinLink, in order. Basin n reads analog
 * real n and gets RowBit 1 << (n - 1), a pre-start signal as reference 2, and optionally inlet and
 * outlet valves as references 4 and 5. Start scans past the start-up delay; MessageLog records
 * what the blocks post through the global hook.
 */
#include "blocks/plant/slurry/raw_silo.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "blocks/control/pls.h"
#include "blocks/control/vlv2.h"
#include "blocks/plant/blend/basin_history.h"
#include "blocks/plant/plant_fixture.h"
#include "kolt/block/fbstring.h"

namespace blocks_test {
namespace {

using namespace blocks;

// Messages posted by blocks, as (GlobalId, number).
struct MessageLog {
  // Pairs are kept in posting order. Count sums one message number over all blocks.
  std::vector<std::pair<uint16_t, int>> posted;
  MessageLog() {
    // The hook is global and captures this, so the destructor clears it; a later test must not
    // post into a destroyed log.
    kolt::BlockHooks().OnBlockMessage = [this](uint16_t id, int msg) { posted.emplace_back(id, msg); };
  }
  ~MessageLog() { kolt::BlockHooks().OnBlockMessage = nullptr; }
  int Count(int msg) const {
    int n = 0;
    for (const auto& p : posted) n += p.second == msg;
    return n;
  }
};

// Gives every basin the same shape: 10 m across and 12 m high, with the cylinder to 9 m and a 3 m
// cone to a 2 m bottom. The dead rest VO is 20, readings at or beyond StableMeasureZone 11 get
// special handling, and the level meter is on (IsLA 1).
void Shape(TRawSilo* s, uint8_t type) {
  s->BasType = type;
  s->D = 10;
  s->DCon = 2;
  s->Hbas = 12;
  s->Ltube = 9;
  s->LLB = 1;
  s->Lhmg = 6;
  s->VO = 20;
  s->DLLB = 0.5f;
  s->DLcntHB = 5;
  s->CLF = 0.5f;
  s->TCLF = 1;
  s->DVSink = 360;
  s->StableMeasureZone = 11;
  s->IsLA = 1;
  kolt::StrSet(s->EngName, "VB");
}

// A basin table complex stand-in: the shared link, the basins as rows, a pre-start signal and gate
// valves on their travel model.
struct BasinRig {
  SwitchScope sw{2};
  ControlHarness h;
  TBasinLink link;
  MessageLog messages;
  TPls* pps = nullptr;
  std::vector<TRawSilo*> basins;

  BasinRig() {
    RegisterPlantTestTypes();
    h.AddAnalogBank();
    // Every basin's reference 2 points at this pre-start signal, with 50 on both timers.
    pps = h.Add<TPls>(kPlsSub, "HA702", kolt::catDiscrete);
    pps->CntPrj = 1;
    pps->Tm0 = 50;
    pps->Tm1 = 50;
  }
  TRawSilo* AddBasin(const char* name, uint8_t type, bool valves) {
    auto* s = h.Add<TRawSilo>(kRawSiloSub, name, kRawSiloBase);
    Shape(s, type);
    // n is one-based: the second basin added reads Real(2) and gets RowBit 2.
    const int n = int(basins.size()) + 1;
    h.WireAnalog(s, 1, TAnalogBankFB::Real(n));
    s->Ref(2) = ControlHarness::FieldRef(pps, 0);
    if (valves) {
      for (int r : {4, 5}) {
        auto* v = h.Add<TVLV2>(kVlv2Sub, (std::string(name) + (r == 4 ? "In" : "Out")).c_str());
        // OnlyAuto lets a test drive the valve by setting ADir.
        v->BaseMode = UluBaseMode::OnlyAuto;
        v->CTm = 300;  // travels in about two seconds
        s->Ref(r) = ControlHarness::FieldRef(v, 0);
      }
    }
    // The complex is linked by pointer, not by reference, so rows are searched in the order they
    // were added.
    s->Complex = &link;
    s->RowBit = uint16_t(1u << basins.size());
    link.Rows.push_back(s);
    basins.push_back(s);
    return s;
  }
  float& Reading(int n) { return h.Real(n); }
  void Start() {
    h.Start();
    h.Scan(101);  // past the start-up delay
  }
};

TEST(PlantSlurryBasin, OnlyTheStartUpTimerRunsInTheFirstSecond) {
  BasinRig r;
  TRawSilo* s = r.AddBasin("GB1", btHorizontal, false);
  r.Reading(1) = 4;
  r.h.Start();
  const float l = s->LCur;
  r.h.Scan(99);
  EXPECT_EQ(s->LCur, l);
  EXPECT_EQ(s->Chem[chVolume], 0.0f);
  // 99 scans leave LCur as it was; only past about 100 scans does the block take the reading 4.
  r.h.Scan(3);
  EXPECT_EQ(s->LCur, 4.0f);
}

TEST(PlantSlurryBasin, NonLinearFilterTakesOnlyTheTenthJump) {
  // With DL_OK 0 every step is out of band, and the tenth takes nothing either: LCur never moves.
  for (const float dlOk : {0.05f, 0.0f}) {
    BasinRig r;
    TRawSilo* s = r.AddBasin("GB1", btHorizontal, false);
    s->DL_OK = dlOk;
    r.Reading(1) = 4;
    r.Start();
    ASSERT_EQ(s->LCur, 4.0f);
    r.Reading(1) = 4.2f;
    // Each filter step takes a reading, then weighs it TCLF later; count the steps that saw the jump.
    int steps = 0;
    bool pending = false;
    uint32_t movedAt = 0;
    // Runs each scan as plant code: pending is set once the filter timer has been seen stopped, so
    // only steps after that point are counted.
    r.h.plant.push_back([&] {
      if (!kolt::TimerRunning(s->FilterTimer())) pending = true;
    });
    // 1500 scans bound the wait; if LCur never moves, movedAt stays 0.
    for (int k = 0; k < 1500 && movedAt == 0; ++k) {
      const bool wasRunning = kolt::TimerRunning(s->FilterTimer());
      r.h.Scan();
      if (wasRunning && !kolt::TimerRunning(s->FilterTimer()) && pending) ++steps;
      if (s->LCur != 4.0f) movedAt = uint32_t(steps);
    }
    if (dlOk > 0) {
      // A 0.2 jump is outside the 0.05 band: nine steps reject it and the tenth takes it whole, so
      // LCur becomes 4.2 unsmoothed and Vnet follows.
      EXPECT_EQ(movedAt, 10u);
      EXPECT_FLOAT_EQ(s->LCur, 4.2f);
      EXPECT_FLOAT_EQ(s->Vnet, s->VolumeAt(4.2f));
    } else {
      EXPECT_EQ(movedAt, 0u);
      EXPECT_EQ(s->LCur, 4.0f);
    }
  }
}

TEST(PlantSlurryBasin, SmallStepsAreSmoothed) {
  BasinRig r;
  TRawSilo* s = r.AddBasin("GB1", btHorizontal, false);
  // A 0.5 band makes the 0.2 step in-band; with CLF 0.5 from Shape it gives 4 + 0.5 * 0.2 = 4.1.
  s->DL_OK = 0.5f;
  r.Reading(1) = 4;
  r.Start();
  r.Reading(1) = 4.2f;
  r.h.Scan(102);  // the timer takes the new reading
  r.h.Scan(102);  // and the step applies half of it
  EXPECT_NEAR(s->LCur, 4.1f, 1e-5);
  EXPECT_FLOAT_EQ(s->Vnet, s->VolumeAt(s->LCur));
}

TEST(PlantSlurryBasin, ModuliOfTheOxides) {
  BasinRig r;
  TRawSilo* s = r.AddBasin("B", btVertical, false);
  struct Case {
    float ca, si, al, fe, mg;
    float kh, p, n;
  };
  // First case: KH = (44 - 4.95 - 0.7) / 39.2 = 0.978, P = Al/Fe = 3/2 = 1.5, N = Si/(Al+Fe) =
  // 14/5 = 2.8. No silicon gives KH and N 0; no alumina and iron gives P and N 0.
  const Case cases[] = {
      {44, 14, 3, 2, 1, (44 - 1.65f * 3 - 0.35f * 2) / (2.8f * 14), 1.5f, 14.0f / 5},
      {44, 0, 3, 2, 1, 0, 1.5f, 0},                  // no silicon: no saturation
      {44, 14, 0, 0, 1, 44.0f / (2.8f * 14), 0, 0},  // no alumina and iron
  };
  for (const Case& c : cases) {
    s->Chem[chCa] = c.ca;
    s->Chem[chSi] = c.si;
    s->Chem[chAl] = c.al;
    s->Chem[chFe] = c.fe;
    s->Chem[chMg] = c.mg;
    s->ComputeModuli();
    EXPECT_NEAR(s->Chem[chKh], c.kh, 1e-5);
    EXPECT_NEAR(s->Chem[chP], c.p, 1e-5);
    EXPECT_NEAR(s->Chem[chN], c.n, 1e-5);
    // MinX depends only on Ca and Mg: 0.786 * 44 + 1.1 * 1 = 35.684 for every case here.
    EXPECT_NEAR(s->Chem[chMinX], 0.786f * c.ca + 1.1f * c.mg, 1e-4);
  }
  // The fields are views of the chemistry run.
  EXPECT_EQ(s->FieldByIndex(33), &s->Chem[chCa]);
  EXPECT_EQ(s->FieldByIndex(34), &s->Chem[chFe]);
  EXPECT_EQ(s->FieldByIndex(54), &s->Chem[chMinVolume]);
  EXPECT_EQ(s->FieldByIndex(47), &s->Chem[chMaxX]);
}

TEST(PlantSlurryBasin, ReadinessFollowsTheLevel) {
  BasinRig r;
  TRawSilo* s = r.AddBasin("GB1", btHorizontal, false);
  // A 20 m band with CLF 1 makes each filter step copy the reading, so LCur follows the meter
  // directly.
  s->DL_OK = 20;
  s->CLF = 1;
  r.Reading(1) = 4;
  r.Start();
  r.h.Scan(700);
  EXPECT_EQ(s->ReadyBits & 1, 1);  // the level has settled
  // After fixing readiness, an emptiness change from 4 to 3 is 1 m, more than DLLB 0.5.
  s->FixReadiness();
  s->UseMode = umCorrBas;
  // The level rises by more than DLLB: the analyses no longer describe the basin.
  r.Reading(1) = 3;
  r.h.Scan(300);
  EXPECT_EQ(s->ReadyBits & 0x0E, 0);
  EXPECT_EQ(s->UseMode, umNotUsed);
  // An empty basin is ready again.
  r.Reading(1) = 12;
  r.h.Scan(300);
  // Emptiness 12 is the bottom, so Vnet falls below VO + 1 = 21.
  EXPECT_LT(s->Vnet, s->VO + 1);
  EXPECT_EQ(s->ReadyBits & 0x0E, 0x0E);
}

TEST(PlantSlurryBasin, RepairKeepsTheDeadRest) {
  BasinRig r;
  TRawSilo* s = r.AddBasin("VB1", btVertical, false);
  s->IsLA = 0;
  s->Repair = 1;
  r.Start();
  r.h.Scan(200);
  // Under repair Vnet holds at the dead rest whatever the meter reads, and the status text carries
  // R in its last place.
  EXPECT_EQ(s->Vnet, s->VO);
  EXPECT_EQ(s->BasState, 0);
  EXPECT_TRUE(r.link.ReadyVBsChanged);
  EXPECT_EQ(std::string(kolt::StrView(s->StatStr)), "       R");
}

TEST(PlantSlurryBasin, StatusText) {
  BasinRig r;
  TRawSilo* s = r.AddBasin("VB1", btVertical, false);
  struct Case {
    uint8_t use, sink, adv, isla, next, repair;
    const char* text;
  };
  // Status text is eight characters: place 0 holds the use mode symbol (%, # or &) or A for an
  // advance sink, place 2 holds * for the meter, place 5 holds $ for next filling, place 6 holds
  // the sink mode symbol, and place 7 holds R for repair.
  const Case cases[] = {
      {0, 0, 0, 0, 0, 0, "        "}, {1, 1, 0, 1, 0, 0, "% *   % "}, {2, 2, 0, 0, 1, 1, "#    $#R"},
      {2, 2, 1, 0, 0, 0, "A     # "}, {3, 3, 0, 0, 0, 0, "&     & "},
  };
  for (const Case& c : cases) {
    s->UseMode = c.use;
    s->SinkMode = c.sink;
    s->AdvSinkState = c.adv;
    s->IsLA = c.isla;
    s->NextForFilling = c.next;
    s->Repair = c.repair;
    EXPECT_EQ(s->StatText(), c.text);
  }
}

TEST(PlantSlurryBasin, DoseInputsOfTheFirstFiveSlotsOnly) {
  BasinRig r;
  float inputs[7] = {};
  std::vector<TRawSilo*> vbs;
  for (int k = 0; k < 6; ++k)
    vbs.push_back(r.AddBasin(("VB" + std::to_string(k)).c_str(), btVertical, false));
  // Six basins sit in slots 2 to 7, but only slots 2 to 6 have inputs. SetDoseInput(k + 1) writes
  // 1 to 5 into inputs[2] to inputs[6], and the basin in slot 7 writes nowhere.
  for (int slot = 2; slot <= 7; ++slot) r.link.DoseSlots[size_t(slot)] = vbs[size_t(slot - 2)];
  for (int slot = 2; slot <= 6; ++slot) r.link.DoseInputs[size_t(slot)] = &inputs[slot];
  for (int k = 0; k < 6; ++k) vbs[size_t(k)]->SetDoseInput(float(k + 1));
  EXPECT_EQ(inputs[2], 1.0f);
  EXPECT_EQ(inputs[6], 5.0f);
  // The sixth basin has no input: nothing is written anywhere.
  EXPECT_EQ(inputs[0] + inputs[1], 0.0f);
  // Its "not used" still works.
  r.Start();
  vbs[5]->UseMode = umInUse;
  // Use item 1 is "not used", as the menu text at the end of MenusFollowTheState shows.
  vbs[5]->Command = UseModeCommand(1);
  vbs[5]->UnpackCommand(1);
  EXPECT_EQ(vbs[5]->UseMode, umNotUsed);
}

TEST(PlantSlurryBasin, CommandsOfAVerticalBasinRaiseTheComplexRequests) {
  BasinRig r;
  TRawSilo* s = r.AddBasin("VB1", btVertical, false);
  r.AddBasin("VB2", btVertical, false);
  TRawSilo* vb2 = r.basins[1];
  r.Reading(1) = r.Reading(2) = 5;
  r.Start();
  auto command = [&](TRawSilo* b, int32_t c) {
    b->Command = c;
    b->UnpackCommand(1);
  };
  command(vb2, 1);
  // The request equals VB2's RowBit, 2, and the open feed event is raised in VIMs.
  EXPECT_EQ(r.link.OpenFeedRequests, 2);
  EXPECT_EQ(r.link.VIMs, 1 << evOpenFeed);
  command(s, 2);
  EXPECT_EQ(r.link.CloseFeedRequests, 1);
  EXPECT_NE(r.link.VIMs & (1 << evCloseFeed), 0);
  command(s, 3);
  EXPECT_EQ(r.link.NextFillRequests, 1);
  s->NextForFilling = 1;
  r.link.NextFillRequests = 0;
  command(s, 3);  // a second time clears the mark
  EXPECT_EQ(s->NextForFilling, 0);
  EXPECT_EQ(r.link.NextFillRequests, 0);
  // A command the type lacks does nothing; no command is left behind.
  r.link.VIMs = 0;
  command(s, 9);
  EXPECT_EQ(r.link.VIMs, 0);
  // Even an unknown command is cleared from Command.
  EXPECT_EQ(s->Command, 0);
}

TEST(PlantSlurryBasin, UseModesWithTheirRefusals) {
  BasinRig r;
  TRawSilo* vb = r.AddBasin("VB1", btVertical, false);
  TRawSilo* gb = r.AddBasin("GB1", btHorizontal, false);
  float dose = -1;
  r.link.DoseSlots[2] = vb;
  r.link.DoseInputs[2] = &dose;
  r.Start();
  auto use = [&](TRawSilo* b, int item) {
    b->Command = UseModeCommand(item);
    b->UnpackCommand(1);
  };
  vb->Chem[chVolume] = 40;
  vb->Chem[chReserv] = 0;
  use(vb, 2);  // full sink: the whole volume as dose
  EXPECT_EQ(vb->UseMode, umFull);
  // The full-sink dose is Chem volume 40 less Reserv 0.
  EXPECT_EQ(dose, 40.0f);
  use(vb, 3);  // dosing: the operator enters the dose
  EXPECT_EQ(vb->UseMode, umInUse);
  EXPECT_EQ(dose, 0.0f);
  // Refused while being dosed.
  vb->SinkMode = 1;
  use(vb, 1);
  EXPECT_EQ(vb->UseMode, umInUse);
  vb->SinkMode = 0;
  // A basin used for an advance sink before needs its analyses first (message 8).
  vb->AdvSinkState = 2;
  use(vb, 2);
  // Both full (item 2) and advance (item 5) are refused with message 8, and the use mode stays as
  // dosing.
  use(vb, 5);
  EXPECT_EQ(r.messages.Count(8), 2);
  EXPECT_EQ(vb->UseMode, umInUse);
  use(vb, 1);
  EXPECT_EQ(vb->UseMode, umNotUsed);
  EXPECT_EQ(vb->AdvSinkState, 2);  // kept
  vb->AdvSinkState = 0;
  use(vb, 5);
  // With no earlier advance sink, item 5 marks the basin as advance-sunk (state 1) and sets it to
  // full.
  EXPECT_EQ(vb->AdvSinkState, 1);
  EXPECT_EQ(vb->UseMode, umFull);
  // The horizontal basin as receiver; another item toggles the meter through the field.
  use(gb, 1);
  EXPECT_EQ(gb->UseMode, umCorrBas);
  // ChosenGB takes GB1's RowBit, 2.
  EXPECT_EQ(r.link.ChosenGB, 2);
  EXPECT_NE(r.link.VIMs & (1 << evChooseGB), 0);
  use(gb, 3);
  // On a horizontal basin, item 3 toggles IsLA off from the 1 set by Shape.
  EXPECT_EQ(gb->IsLA, 0);
  use(gb, 2);
  EXPECT_EQ(gb->UseMode, umNotUsed);
  EXPECT_EQ(r.link.ChosenGB, 0);
  // A receiver with advance entries refuses doses of vertical basins (message 10), and may not be
  // chosen while a vertical basin waits to be dosed (message 11).
  use(gb, 1);
  // An advance entry naming VB1 in GB1's history drives the refusals and message texts below.
  TBasInfo& e = gb->History->Add();
  e.Basin = vb;
  e.SetAdvance(true);
  use(vb, 3);
  EXPECT_EQ(r.messages.Count(10), 1);
  vb->UseMode = umInUse;
  // GB1 is released first, so the next item 1 is a fresh choice and is refused while VB1 is
  // dosing.
  use(gb, 2);
  use(gb, 1);
  EXPECT_EQ(r.messages.Count(11), 1);
  EXPECT_EQ(gb->UseMode, umNotUsed);
}

TEST(PlantSlurryBasin, MessagesFillTheirNames) {
  BasinRig r;
  TRawSilo* vb = r.AddBasin("VB1", btVertical, false);
  TRawSilo* gb = r.AddBasin("GB1", btHorizontal, false);
  r.Start();
  TBasInfo& e = gb->History->Add();
  e.Basin = vb;
  e.SetAdvance(true);
  // Message 13 lists, in parentheses, the basins of the receiver's advance entries.
  const kolt::TMsgInfo* m = gb->GetMsgInfo(13);
  ASSERT_NE(m, nullptr);
  EXPECT_EQ(m->Severity, 3);
  EXPECT_EQ(
      m->Text,
      "Нельзя открывать бассейн GB1 на слив\n\rпо причине того, что в нем еще не произведен пересчет\n\r"
      "данных химического состава.Для произведения пересчета,\n\rнеобходимо ввести данные химического "
      "состава бассейнов (VB1).");
  gb->SunkGBVolume = 12.345f;
  // The sunk volume is printed eight wide with two decimals: 12.345 becomes "   12.35".
  EXPECT_EQ(gb->GetMsgInfo(20)->Text, "Слив бассейна GB1 прекращен\r\nслитый объем =    12.35");
  EXPECT_EQ(vb->GetMsgInfo(1)->Severity, 4);
  EXPECT_EQ(vb->GetMsgInfo(3)->Text, "Бассейн заполнен.");
  // Numbers outside 1 to 20 give no message.
  EXPECT_EQ(vb->GetMsgInfo(21), nullptr);
  EXPECT_EQ(vb->GetMsgInfo(0), nullptr);
  // A message of the other kind of basin is a broken invariant.
  EXPECT_ANY_THROW(vb->GetMsgInfo(13));
  EXPECT_ANY_THROW(gb->GetMsgInfo(16));
}

TEST(PlantSlurryBasin, CheckSettingsTexts) {
  BasinRig r;
  TRawSilo* s = r.AddBasin("B1", btVertical, false);
  const std::string name = r.h.prj.GetFullFBName(s, false);
  const std::string nl = "\r\n";
  // Clearing references 1 and 2, CLF 2 (outside 0 to 1) and Lhmg 0.5 (below LLB 1) make each
  // type-specific check fail. Every expected text starts with the block's full name.
  s->Ref(1) = 0;
  s->Ref(2) = 0;
  s->CLF = 2;
  s->Lhmg = 0.5f;
  struct Case {
    uint8_t type;
    std::string lines;
  };
  const Case cases[] = {
      {btUndefined, "Неопределен тип бассейна\r\n"},
      {btVertical,
       "Неопределена ссылка на впускную задвижку\r\n" + nl + "Неопределена ссылка на выпускную задвижку" +
           nl + nl + "Неопределена ссылка на фильтрованное показание уровнемера" + nl + nl +
           "Неопределена сылка на дискретный датчик загрузки " + nl + nl +
           "Уровень включения гомогенизации(Lhmg)должен быть больше минимальной пустоты заполнения" + nl +
           nl + "Значение коэффициента сглаживаня уровня(CLF)должно быть в пределах от 0 до 1 включительно"},
      {btHorizontal,
       "Неопределена ссылка на впускную задвижку" + nl + "Неопределена ссылка на выпускную задвижку" + nl +
           nl + "Неопределена ссылка на показания уровнемера" + nl + nl +
           "Значение коэффициента сглаживаня уровня(CLF)должно быть в пределах от 0 до 1 включительно"},
      {btAgitator,
       "Неопределена ссылка на статус выгрузки бассейна-агитатора" + nl +
           "Неопределена ссылка на показания уровнемера" + nl + nl +
           "Значение коэффициента сглаживаня уровня(CLF)должно быть в пределах от 0 до 1 включительно"},
  };
  for (const Case& c : cases) {
    s->BasType = c.type;
    std::string text;
    s->CheckSettings(text);
    EXPECT_EQ(text, name + c.lines) << int(c.type);
  }
  // Every type: the tower, the English name, the leak settings, the dead rest.
  s->BasType = btCalculated;
  s->Repair = 1;
  s->TowerDiam = 11;
  kolt::StrSet(s->EngName, "\xc2\xc1");  // Cyrillic in Windows-1251
  s->KnownLeak = 0;
  s->VO = 1e6f;
  std::string text;
  s->CheckSettings(text);
  EXPECT_EQ(text, name + nl + "Для рассчетного бассейна признак ремонта должен быть сброшен" + nl +
                      "Значение диаметра башни не должно превышать диаметр бассейна" + nl + nl +
                      "В английском названии бассейна присутствуют русские символы" + nl + nl +
                      "Параметр допустимой утечки (KnownLeak)должен быть >0" + nl);
  s->BasType = btAgitator;
  // The agitator's own references are now set, so only the blank English name and the dead rest of
  // 1e6 remain.
  s->Ref(7) = ControlHarness::FieldRef(r.h.bank, 1);
  s->Ref(1) = r.h.AnalogRef(1);
  s->CLF = 0.5f;
  s->TowerDiam = 0;
  s->KnownLeak = 0.1f;
  kolt::StrSet(s->EngName, "  ");
  s->CheckSettings(text);
  EXPECT_EQ(text, name + nl + "Неопределено английское название бассейна" + nl + nl +
                      "Значение объема мертвого остатка(VO)должно быть меньше рабочего объема бассейна" + nl);
  s->VO = 20;
  kolt::StrSet(s->EngName, "GBA");
  s->CheckSettings(text);
  // With every setting valid, the text is empty, without even the name line.
  EXPECT_EQ(text, "");
}

TEST(PlantSlurryBasin, MenusFollowTheState) {
  BasinRig r;
  TRawSilo* vb = r.AddBasin("VB1", btVertical, false);
  TRawSilo* gb = r.AddBasin("GB1", btHorizontal, false);
  r.Start();
  auto masks = [](TRawSilo* b) { return std::pair<uint16_t, uint16_t>{b->MenuMaskTabl, b->MenuMask}; };
  vb->Repair = 0;
  vb->SinkMode = 0;
  vb->UseMode = 0;
  vb->ReadyBits = 0x0E;
  vb->BasState = 3;
  vb->Vnet = 100;
  vb->LCur = 5;
  // SetMenuMask recomputes both masks from the state: MenuMaskTabl holds the use items and
  // MenuMask the commands, bit k for item k + 1.
  vb->SetMenuMask();
  // Use modes: "dosing" and "full" (ready, above the dead rest), meter; no "not used" for mode 0,
  // no advance sink with fixed analyses. Commands: open feed, close feed, sink (LCur > LLB), stop,
  // the meter's correction.
  EXPECT_EQ(masks(vb), (std::pair<uint16_t, uint16_t>{0x0E, 0x2F}));
  vb->ReadyBits = 0x06;
  vb->UseMode = 1;
  vb->SetMenuMask();
  // 0x19 is not used, meter and advance sink. Full and dosing drop out with ReadyBits 0x06.
  EXPECT_EQ(masks(vb), (std::pair<uint16_t, uint16_t>{0x19, 0x2F}));
  vb->SinkMode = 1;
  vb->SetMenuMask();
  // While sinking, only the meter stays among the use items, and the open and close feed commands
  // (bits 0 and 1) drop out: 0x2C.
  EXPECT_EQ(masks(vb), (std::pair<uint16_t, uint16_t>{0x08, 0x2C}));
  vb->Repair = 1;
  vb->SetMenuMask();
  // Repair empties both menus.
  EXPECT_EQ(masks(vb), (std::pair<uint16_t, uint16_t>{0, 0}));
  // The last filling basin may not be closed while the mill pumps run.
  vb->Repair = 0;
  vb->SinkMode = 0;
  r.link.nFillVBs = 1;
  r.link.Pumps = 1;
  vb->SetMenuMask();
  // Bit 1 is the close feed command.
  EXPECT_EQ(vb->MenuMask & 0x02, 0);
  // Horizontal basin without valves: the outlet is neither open nor closed.
  gb->UseMode = 3;
  gb->SetMenuMask();
  // 0x13 offers open feed, close feed and level correction; sink and stop are missing with no
  // valves.
  EXPECT_EQ(masks(gb), (std::pair<uint16_t, uint16_t>{0x06, 0x13}));
  gb->UseMode = 0;
  gb->SetMenuMask();
  EXPECT_EQ(masks(gb).first, 0x05);
  std::string text;
  vb->CommandNames(1, text);
  EXPECT_EQ(text, "Не использовать;Полный слив;Дозирование;Уровнемер;Слив авансом;");
  gb->CommandNames(0, text);
  // The use menu ends with a separator after its last item; the command menu does not.
  EXPECT_EQ(text, "Открыть подачу;Закрыть подачу;Слив бассейна;Прекратить слив;Коррекция уровня");
}

// Returns the inlet for reference 4 and the outlet otherwise, as the TUlu base.
TUlu* Valve(TRawSilo* s, int ref) { return s == nullptr ? nullptr : (ref == 4 ? s->VLVIn : s->VLVOut); }

TEST(PlantSlurryBasin, FillingReadingBeyondTheStableZoneIsAnEmptyBasin) {
  BasinRig r;
  TRawSilo* s = r.AddBasin("VB1", btVertical, true);
  r.Reading(1) = 11.5f;  // at or beyond StableMeasureZone 11
  r.Start();
  Valve(s, 4)->ADir = 1;
  r.h.Scan(400);
  ASSERT_EQ(s->VLVIn->SSF, 1);
  EXPECT_EQ(s->BasState, 1);
  // While filling from beyond the stable zone, LCur is forced to Hbas 12 and Vnet to zero.
  EXPECT_EQ(s->LCur, s->Hbas);
  EXPECT_NEAR(s->Vnet, 0.0f, 1e-3);
  r.Reading(1) = 8;
  r.h.Scan(101);
  EXPECT_EQ(s->LCur, 8.0f);
  EXPECT_FLOAT_EQ(s->Vnet, s->VolumeAt(8));
  // A reading back inside the zone is taken as is, and the basin accepts slurry again.
  EXPECT_EQ(s->CanAcceptSludge, 1);
}

TEST(PlantSlurryBasin, SinkingBeyondTheStableZoneRunsOnTheEstimate) {
  BasinRig r;
  TRawSilo* s = r.AddBasin("VB1", btVertical, true);
  r.Reading(1) = 5;
  r.Start();
  r.h.Scan(150);
  const float before = s->Vnet;
  ASSERT_GT(before, 100.0f);
  // Beyond the zone the meter is not believed: nothing changes while the basin waits.
  r.Reading(1) = 11.5f;
  r.h.Scan(200);
  EXPECT_EQ(s->Vnet, before);
  s->VLVOut->ADir = 1;
  ASSERT_TRUE(r.h.ScanUntil([&] { return s->BasState == 2; }, 1000));
  const float start = s->Vnet;
  r.h.Scan(500);
  // DVSink 360 m3/h: 0.1 m3 a second.
  EXPECT_NEAR(start - s->Vnet, 0.5f, 0.11f);
  EXPECT_FLOAT_EQ(s->LCur, s->EmptinessAt(s->Vnet));
  EXPECT_NEAR(s->LCalc, s->LCur, 1e-3);
}

TEST(PlantSlurryBasin, LeakWhileTheOutletIsClosed) {
  BasinRig r;
  TRawSilo* s = r.AddBasin("GB1", btHorizontal, true);
  s->DL_OK = 5;
  s->CLF = 1;
  // The hook raises the emptiness 0.0005 per scan up to 4.3, so 0.3 m is reached after 600 scans,
  // inside one 10-unit control period. That is more than KnownLeak 0.1 allows.
  s->LeakCtrlTime = 10;
  s->KnownLeak = 0.1f;
  r.Reading(1) = 4;
  r.Start();
  ASSERT_EQ(s->VLVOut->SSF, 0);
  // The level falls by 0.3 m within one control period.
  r.h.plant.push_back([&] { r.Reading(1) = std::min(4.3f, r.Reading(1) + 0.0005f); });
  r.h.Scan(1200);
  EXPECT_EQ(s->ALeak, 1);
  // A steady level clears it at the next period.
  r.h.Scan(1000);
  EXPECT_EQ(s->ALeak, 0);
}

TEST(PlantSlurryBasin, OpeningAHorizontalBasinWithAdvanceEntries) {
  BasinRig r;
  TRawSilo* vb = r.AddBasin("VB1", btVertical, false);
  TRawSilo* gb = r.AddBasin("GB1", btHorizontal, true);
  r.Reading(2) = 4;
  r.Start();
  TBasInfo& e = gb->History->Add();
  e.Basin = vb;
  e.SetAdvance(true);
  gb->ReadyBits = 0x0F;
  gb->VLVOut->ADir = 1;
  r.h.Scan(600);
  // Opening a horizontal basin's outlet while it still has advance entries marks WrongGBOpening
  // and posts message 14. Closing it clears the mark without posting again.
  EXPECT_EQ(gb->WrongGBOpening, 1);
  EXPECT_EQ(r.messages.Count(14), 1);
  gb->VLVOut->ADir = 0;
  r.h.Scan(600);
  EXPECT_EQ(gb->WrongGBOpening, 0);
  EXPECT_EQ(r.messages.Count(14), 1);
}

TEST(PlantSlurryBasin, VerticalFillCycleOverValvesAndSignal) {
  BasinRig r;
  TRawSilo* s = r.AddBasin("VB1", btVertical, true);
  s->HMGCloseDelay = 3;
  r.Reading(1) = 6.5f;
  r.Start();
  // Step 2 starts the fill cycle; the hook records each step value once, as it changes.
  s->Step = 2;
  std::vector<int> steps;
  r.h.plant.push_back([&] {
    if (steps.empty() || steps.back() != s->Step) steps.push_back(s->Step);
  });
  ASSERT_TRUE(r.h.ScanUntil([&] { return s->Step == 5; }, 2000));
  // The homogeniser starts when the slurry reaches its level.
  r.Reading(1) = 5.5f;
  ASSERT_TRUE(r.h.ScanUntil([&] { return s->Step == 6; }, 300));
  EXPECT_EQ(s->VLVIn->SSF, 1);
  EXPECT_EQ(r.link.FillMask, 1);
  EXPECT_EQ(r.link.LoadingBit, 1);
  r.Reading(1) = 4.5f;  // filled by a metre
  r.h.Scan(200);
  s->Step = 7;
  // Setting step 7 by hand ends the filling. Steps 8 to 10 then lead back to 1, closing the inlet
  // and clearing FillMask.
  ASSERT_TRUE(r.h.ScanUntil([&] { return s->Step == 1; }, 3000));
  steps.push_back(s->Step);
  EXPECT_EQ(s->VLVIn->SSF, 0);
  EXPECT_EQ(r.link.FillMask, 0);
  EXPECT_EQ(steps, (std::vector<int>{2, 3, 4, 5, 6, 7, 8, 9, 10, 1}));
}

TEST(PlantSlurryBasin, DoseOfAVerticalBasinIntoAHorizontalOne) {
  BasinRig r;
  TRawSilo* vb = r.AddBasin("VB1", btVertical, true);
  TRawSilo* gb = r.AddBasin("GB1", btHorizontal, true);
  vb->CloseLag = 0;
  r.Reading(1) = 5;
  r.Reading(2) = 6;
  r.Start();
  r.h.Scan(150);  // a second in which the waiting basin takes its level
  TBasInfo& e = gb->History->Add();
  e.Basin = vb;
  e.StartVolume = vb->Chem[chVolume];
  // GB1 is made the loading, filling receiver and VB1 the sink candidate, then step 12 starts the
  // dose.
  r.link.GBLoad = gb->RowBit;
  r.link.FillingGBs = gb->RowBit;
  r.link.FillingGBCount = 1;
  r.link.SinkCandidats = vb->RowBit;
  vb->DoseStartVolume = vb->Chem[chVolume];
  vb->SinkMode = umInUse;
  vb->VDoseReal = 30;
  vb->Step = 12;
  ASSERT_TRUE(r.h.ScanUntil([&] { return vb->Step == 17; }, 2000));
  EXPECT_EQ(r.link.SinkingVBs, vb->RowBit);
  EXPECT_FLOAT_EQ(r.link.SinkRateToGB, 360.0f);
  const float stop = vb->VStop;
  // The stop volume is the volume at emptiness 5 less VDoseReal 30.
  EXPECT_NEAR(stop, vb->VolumeAt(5) - 30, 1e-2);
  // The slurry leaves the vertical basin until the stop volume.
  r.h.plant.push_back([&] {
    // While the outlet is open, each scan deepens VB1's emptiness by 0.002 m.
    if (vb->VLVOut->SSF == 1) r.Reading(1) += 0.002f;
  });
  ASSERT_TRUE(r.h.ScanUntil([&] { return vb->Step == 1; }, 20000));
  EXPECT_LE(vb->Vnet, stop + 1.0f);
  EXPECT_EQ(vb->SinkMode, 0);
  EXPECT_EQ(vb->DosingDone, 1);
  EXPECT_EQ(r.link.SinkingVBs, 0);
  EXPECT_NE(r.link.VIMs & (1 << evDoseDone), 0);
  EXPECT_TRUE(e.Prepared());
  EXPECT_FLOAT_EQ(e.EndVolume, vb->Chem[chVolume]);
  // The outgoing volume lies near the 30 dosed; the bound allows for the closing lag and the
  // filter.
  EXPECT_GT(vb->OutVBVolume, 25.0f);
}

TEST(PlantSlurryBasin, StopSinkOutsideADosingClosesOnlyItsOwnAccounting) {
  BasinRig r;
  TRawSilo* vb = r.AddBasin("VB1", btVertical, true);
  r.Reading(1) = 5;
  r.Start();
  vb->VLVOut->ADir = 1;
  r.h.Scan(400);
  ASSERT_EQ(vb->VLVOut->SSF, 1);
  // DoseStartVolume is 10 above the present volume, so the stop books OutVBVolume as 10. Command 4
  // jumps straight to step 20.
  vb->DoseStartVolume = vb->Chem[chVolume] + 10;
  vb->VDoseReal = 7;
  vb->Command = 4;
  vb->UnpackCommand(1);
  EXPECT_EQ(vb->Step, 20);
  ASSERT_TRUE(r.h.ScanUntil([&] { return vb->Step == 1; }, 2000));
  EXPECT_TRUE(r.h.errors.empty());
  EXPECT_EQ(vb->VLVOut->SSF, 0);
  EXPECT_NEAR(vb->OutVBVolume, 10.0f, 1e-3);
  EXPECT_EQ(vb->VDoseReal, 0.0f);
  // Outside a dosing, no dose-done event is raised and DosingDone stays 0.
  EXPECT_EQ(r.link.VIMs & (1 << evDoseDone), 0);
  EXPECT_EQ(vb->DosingDone, 0);
}

}  // namespace
}  // namespace blocks_test
