// The lower-level analogue point scan by scan: codes to physical values, averaging windows with the
// dead band, the limits with hysteresis, blocked alarms, the three filters, simulation and its filter
// word, an inverted range, the settings checks; and the sensor simulator writing a real analogue
// input board that the point reads, signed and unsigned.
#include "blocks/control/apoint.h"

#include <gtest/gtest.h>

#include <cmath>
#include <string>

#include "blocks/control/sima.h"
#include "blocks/harness.h"
#include "calc/blocks/data_calculator.h"
#include "kolt/io/qvfbios.h"
#include "vante/exceptions.h"

namespace blocks_test {
namespace {

using namespace blocks;
using A = TAnalogBankFB;
// Both are 1 but name different cells: analogue word 1, which is Words[0] in Code(), and Boolean
// bit 1.
constexpr int kCode = 1, kIlAlm = 1;

class PointRig {
public:
  // An unwired point simulates, according to SimulationSteps.... Fields 33 and 34 are set to 5 for
  // short windows, so Window and Settle take few scans.
  explicit PointRig(bool wired = true) {
    p = h.Add<TIAPoint>(kIAPointSub, "P", kolt::catAnalog);
    if (wired) h.WireAnalog(p, 1, A::Word(kCode));
    h.Wire(p, 2, TBankFB::Bool(kIlAlm));
    Set(33, int32_t(5));  // TimH: short windows
    Set(34, int32_t(5));  // Tim1H
  }
  template <class T>
  void Set(int field, T v) {
    p->SetFieldValue(field, &v);
  }
  uint16_t& Code() { return h.analog->Words[kCode - 1]; }
  // Scans until the next averaging window has closed.
  void Window() {
    // Pong changes when a window closes. The ASSERT returns only from this helper, after at most
    // 50 scans.
    const uint16_t pong = p->Pong;
    ASSERT_TRUE(h.ScanUntil([&] { return p->Pong != pong; }, 50));
  }
  // The code held for two whole windows: the filtered code is then that code.
  void Settle(uint16_t code) {
    // Two whole windows, so even the averaged value carries no trace of the previous code.
    Code() = code;
    Window();
    Window();
  }

  SwitchScope sw{2};
  ControlHarness h;
  TIAPoint* p = nullptr;
};

TEST(APoint, DefaultsDeriveTheLimitsFromTheCodes) {
  PointRig r;
  TIAPoint* p = r.p;
  // The default limits are fractions of the 0..65535 code range. 2184·100/65535 is 3.33, 1310
  // gives 2.00, 63351 gives 96.67, 64225 gives 98.00 and 3276 gives 5.00.
  EXPECT_EQ(p->wBL, 2184);
  EXPECT_EQ(p->wBLL, 1310);
  EXPECT_EQ(p->wBH, 63351);
  EXPECT_EQ(p->wBHH, 64225);
  EXPECT_EQ(p->wDBH, 3276);
  EXPECT_NEAR(p->XBL, 3.33, 0.005);
  EXPECT_NEAR(p->XBLL, 2.00, 0.005);
  EXPECT_NEAR(p->XBH, 96.67, 0.005);
  EXPECT_NEAR(p->XBHH, 98.00, 0.005);
  EXPECT_NEAR(p->XdBH, 5.00, 0.005);
  EXPECT_EQ(p->NFields, 47);
  EXPECT_EQ(p->FormatFieldValue(10), "3.33");
  EXPECT_EQ(p->FieldInfoByIndex(3)->AccessKind, 15) << "Статус СУ in the point's own view";
  EXPECT_EQ(p->FieldInfoByIndex(5)->AccessKind, 5);
  EXPECT_EQ(p->FieldInfoByIndex(18)->AccessKind, 17) << "the alarms keep theirs";
  std::string text;
  p->CheckSettings(text);
  EXPECT_EQ(text, "");
  kolt::TAVRec rec = p->AVRec();
  EXPECT_EQ(rec.XBL, p->XBL);
  // The record carries the same two-decimal format that FormatFieldValue(10) shows as "3.33".
  EXPECT_EQ(rec.FltFmt.Bytes(), "####0.00");
}

TEST(APoint, CodesBecomePhysicalValuesAfterEachWindow) {
  PointRig r;
  r.h.Start();
  r.Settle(32768);
  EXPECT_EQ(r.p->ACPf2, 32768);
  // 32768·100/65535 is 50.00076, which the tolerance reads as 50.0008.
  EXPECT_NEAR(r.p->XT, 50.0008, 1e-4);
  EXPECT_NEAR(r.p->XI, 50.0008, 1e-4);
  EXPECT_EQ(r.p->ACPf, 32768) << "the transfer window's mean";
  EXPECT_EQ(r.p->Ready, 1);
  EXPECT_TRUE(r.h.errors.empty()) << r.h.errors.front();
}

TEST(APoint, TheDeadBandIgnoresAChangeOfItsOwnSize) {
  PointRig r;
  r.Set(31, uint16_t(10));  // wDBL
  // 10·100/65535 is about 0.0153 on the 0..100 range.
  EXPECT_NEAR(r.p->fDBL, 10 * 100.0 / 65535, 1e-5) << "the physical dead band follows";
  r.h.Start();
  r.Settle(30000);
  // A change of 10 from the held 30000 is inside the band, so nothing moves. 30011 passes, and
  // dACPf is 11, measured from the held 30000 rather than from 30010.
  r.Code() = 30010;
  r.Window();
  EXPECT_EQ(r.p->ACPf2, 30000);
  EXPECT_EQ(r.p->dACPf, 0);
  r.Code() = 30011;
  r.Window();
  EXPECT_EQ(r.p->ACPf2, 30011);
  EXPECT_EQ(r.p->dACPf, 11);
}

TEST(APoint, TheRedHighAlarmHoldsThroughItsHysteresis) {
  PointRig r;
  r.Set(47, uint16_t(100));  // wHist
  r.h.Start();
  r.Settle(30000);
  struct Step {
    uint16_t code;
    uint8_t xahh, xah;
  };
  const uint16_t bhh = r.p->wBHH;
  // wBHH is 64225. 64226 sets both alarms. 64126 is still within the 100-code hysteresis, so red
  // holds; 64125 clears red. Yellow stays, because 64125 is above wBH 63351.
  const Step steps[] = {
      {uint16_t(bhh + 1), 1, 1}, {uint16_t(bhh - 100 + 1), 1, 1}, {uint16_t(bhh - 100), 0, 1}};
  for (const Step& s : steps) {
    SCOPED_TRACE(s.code);
    r.Settle(s.code);
    EXPECT_EQ(r.p->XAHH, s.xahh);
    EXPECT_EQ(r.p->XAH, s.xah);
    EXPECT_EQ(r.p->XAL, 0);
  }
  r.Settle(30000);
  EXPECT_EQ(r.p->XAH, 0);
  EXPECT_EQ(r.p->FieldStatus(19), 5);
  EXPECT_EQ(r.p->FieldStatus(21), 6);
}

TEST(APoint, BlockedAlarmsLeaveOnlyTheChannelAlarm) {
  PointRig r;
  r.Set(5, uint16_t(1000));   // ADMin
  r.Set(6, uint16_t(60000));  // ADMax
  r.h.Start();
  // Code 100 lies below ADMin 1000, so besides the low alarms the channel alarm XALINT is raised.
  r.Settle(100);
  EXPECT_EQ(r.p->XAL, 1);
  EXPECT_EQ(r.p->XALL, 1);
  EXPECT_EQ(r.p->XALINT, 1);
  // Raising the blocking bit clears XAL and XALL within one window. The channel alarm keeps
  // following the code in both directions.
  r.h.Bit(kIlAlm) = 1;
  r.Window();
  EXPECT_EQ(r.p->XAL, 0) << "cleared once";
  EXPECT_EQ(r.p->XALL, 0);
  EXPECT_EQ(r.p->XALINT, 1) << "still below the channel's range";
  r.Settle(30000);
  EXPECT_EQ(r.p->XALINT, 0);
  r.Settle(100);
  EXPECT_EQ(r.p->XALINT, 1);
  EXPECT_EQ(r.p->XAL, 0);
  EXPECT_EQ(r.p->XADH, 0);
}

TEST(APoint, SimulationStepsTowardsItsCodeByTheFilterWord) {
  struct Case {
    float simF;
    uint16_t word;
  };
  // The filter word moves the simulated code every 10 ticks. Word 1 jumps straight to 32768 and
  // word 0 never moves. Word 10 steps a tenth of the rest: 3276 (32768/10), then 3276 + 2949,
  // where 2949 is (32768 − 3276)/10.
  for (const Case& c : {Case{1, 1}, Case{0, 0}, Case{0.01f, 10}}) {
    SCOPED_TRACE(c.simF);
    PointRig r(false);  // no input: the point simulates
    r.Set(38, c.simF);
    EXPECT_EQ(r.p->wSimF, c.word);
    r.Set(39, uint8_t(1));
    r.p->XSim = 50;
    r.h.Start();
    r.h.Scan();
    // XSim 50 is half of the 0..100 range, which gives code 32768.
    EXPECT_EQ(r.p->SimACP, 32768);
    EXPECT_EQ(r.p->ACP, 0);
    r.h.Scan(9);
    EXPECT_EQ(r.p->ACP, 0) << "nothing before the 10-tick step";
    r.h.Scan(1);
    EXPECT_EQ(r.p->ACP, c.word == 1 ? 32768 : c.word == 0 ? 0 : 3276);
    r.h.Scan(10);
    EXPECT_EQ(r.p->ACP, c.word == 1 ? 32768 : c.word == 0 ? 0 : 3276 + 2949);
  }
}

TEST(APoint, ATooSmallSimulationFilterIsRefusedAndAStoredOneStopsAtTheTop) {
  PointRig r;
  // The range check rejects 1e-6 before storing it, so SimF keeps its default 0.0001.
  EXPECT_THROW(r.Set(38, 1e-6f), vante::ERangeError);
  EXPECT_EQ(r.p->SimF, 0.0001f) << "nothing stored";
  r.p->SimF = 1e-6f;  // as a file gives it
  // A value set directly bypasses that check. Initialize then caps wSimF at 65534 and leaves SimF
  // untouched.
  r.p->Initialize();
  EXPECT_EQ(r.p->wSimF, 65534);
  EXPECT_EQ(r.p->SimF, 1e-6f);
}

TEST(APoint, FiltersWithTooFewPointsPassTheCodeThrough) {
  struct Case {
    uint8_t type;
    uint16_t points;
  };
  // Each filter type is tried with fewer points than it needs, and type 0 with 7. In every case XI
  // equals the raw code scaled, e.g. 10000 gives 15.259.
  const Case cases[] = {{1, 0}, {1, 1}, {1, 2}, {2, 0}, {2, 1}, {2, 2}, {3, 1}, {0, 7}};
  for (const Case& c : cases) {
    SCOPED_TRACE(std::to_string(c.type) + "/" + std::to_string(c.points));
    PointRig r;
    r.p->FilterType = c.type;
    r.p->MidPts = c.points;
    r.h.Start();
    for (int code : {10000, 40000, 20000}) {
      r.Code() = uint16_t(code);
      r.Window();
      r.Window();
      EXPECT_FLOAT_EQ(r.p->XI, float(code * 100.0 / 65535));
    }
  }
}

TEST(APoint, MediansDropASpike) {
  for (uint8_t type : {uint8_t(1), uint8_t(2)}) {
    SCOPED_TRACE(int(type));
    PointRig r;
    r.p->FilterType = type;
    r.p->MidPts = 3;
    r.h.Start();
    r.Code() = 10000;
    // Six windows at 10000 fill the filter's history before the spike.
    for (int k = 0; k < 6; ++k) r.Window();
    // One window of 60000 among windows of 10000.
    for (int code : {60000, 10000, 10000, 10000}) {
      r.Code() = uint16_t(code);
      r.Window();
      EXPECT_NEAR(r.p->XI, 10000 * 100.0 / 65535, 1e-3) << code;
    }
  }
}

TEST(APoint, AnInvertedRangeKeepsItsDeadBandAndHysteresis) {
  PointRig r;
  r.Set(7, 100.0f);  // XBmin
  r.Set(8, 0.0f);    // XBmax
  r.Set(13, 5.0f);   // XdBH
  r.Set(46, 1.0f);   // fHist
  // With XBmin above XBmax the scale is negative. XdBH 5 gives 3277 codes (3276.75 rounded) and
  // fHist 1 gives 655 codes (655.35), both kept positive.
  EXPECT_LT(r.p->Scale, 0.0f);
  EXPECT_EQ(r.p->wDBH, 3277);
  EXPECT_EQ(r.p->wHist, 655);
  EXPECT_GT(r.p->XdBH, 0.0f);
  r.h.Start();
  r.Settle(30000);
  r.Code() = 30100;  // a small step
  r.Window();
  EXPECT_EQ(r.p->XADH, 0);
  // A rise of 100 codes lowers XT by 100·100/65535, about 0.153. DXT is that negative deviation,
  // and it raises no deviation alarm.
  EXPECT_NEAR(r.p->XT, 100 - 30100 * 100.0 / 65535, 1e-3);
  EXPECT_NEAR(r.p->DXT, -100 * 100.0 / 65535, 1e-3) << "the deviation keeps its sign";
}

TEST(APoint, AnEmptyCodeRangeAtTheTopIsRepairedDownwards) {
  PointRig r;
  // ADMax is written first. When ADMin is then set equal to it at the top, ADMin moves down to
  // 65534, since ADMax cannot rise above 65535.
  r.Set(6, uint16_t(65535));
  r.Set(5, uint16_t(65535));
  EXPECT_EQ(r.p->ADMin, 65534);
  EXPECT_EQ(r.p->ADMax, 65535);
  EXPECT_TRUE(std::isfinite(r.p->Scale));
  r.h.Start();
  r.Settle(65535);
  EXPECT_TRUE(std::isfinite(r.p->XT));
  EXPECT_NEAR(r.p->XT, 100.0, 1e-3);
}

TEST(APoint, CommandsMoveTheSimulationSeed) {
  PointRig r;
  r.p->XSim = 97;
  // Starting from 97: command 3 gives 100 twice, 2 gives 95, 4 gives 100 and 1 gives 0. The
  // command field reads 0 after each one.
  const int32_t cmds[] = {3, 3, 2, 4, 1};
  const float seeds[] = {100, 100, 95, 100, 0};
  for (int k = 0; k < 5; ++k) {
    r.p->SetFieldValue(1, &cmds[k]);
    EXPECT_FLOAT_EQ(r.p->XSim, seeds[k]) << cmds[k];
    EXPECT_EQ(r.p->Command, 0);
  }
}

TEST(APoint, SettingsChecksNameEachBrokenRule) {
  struct Case {
    const char* name;
    void (*apply)(TIAPoint&);
    const char* text;
  };
  const Case cases[] = {
      {"empty range", [](TIAPoint& p) { p.XBmax = 0; },
       "минимум диапазона АД (0.00) должен быть НЕ РАВЕН максимуму (0.00)"},
      {"red low", [](TIAPoint& p) { p.XBLL = -1; },
       "нижняя красная граница (-1.00) должна быть БОЛЬШЕ (или равна) минимума диапазона АД (0.00)"},
      {"red high", [](TIAPoint& p) { p.XBHH = 101; },
       "верхняя красная граница (101.00) должна быть МЕНЬШЕ (или равна) максимума диапазона АД (100.00)"},
      {"yellow low", [](TIAPoint& p) { p.XBL = 1; },
       "нижняя жёлтая граница (1.00) должна быть БОЛЬШЕ (или равна) нижней красной границы (2.00)"},
      {"yellow high", [](TIAPoint& p) { p.XBH = 99; },
       "верхняя жёлтая граница (99.00) должна быть МЕНЬШЕ (или равна) верхней красной границы (98.00)"},
      {"inverted red low",
       [](TIAPoint& p) { p.XBmin = 100, p.XBmax = 0, p.XBLL = 101, p.XBL = 98, p.XBH = 3, p.XBHH = 2; },
       "нижняя красная граница (101.00) должна быть МЕНЬШЕ (или равна) минимума диапазона АД (100.00)"},
      {"zero deviation", [](TIAPoint& p) { p.XdBH = 0; }, "(0.00) должна быть БОЛБШЕ НУЛЯ"},
      {"codes", [](TIAPoint& p) { p.ADMin = 7, p.ADMax = 7; },
       "минимум диапазона показаний АД (7) должна быть МЕНЬШЕ максимума диапазона показаний АД (7)"},
      {"TimH", [](TIAPoint& p) { p.TimH = 400; }, "(TimH) должно быть от 50 мсек до 3 сек, а не 4.000 сек."},
      {"Tim1H", [](TIAPoint& p) { p.Tim1H = 120, p.TimH = 100; },
       "(Tim1H=1.200 сек) НЕ должно быть больше времени между передачами данных с НУ на СУ (TimH=1.000 "
       "сек)."},
      {"fDBL", [](TIAPoint& p) { p.fDBL = 11; },
       "(fDBL=11.000 ) НЕ должно быть больше 10% диапазона (100.000 )."},
      {"XdBH small", [](TIAPoint& p) { p.XdBH = 4; }, "(XdBH=4.000 ) НЕ должно быть меньше 4.5% диапазона"},
      {"SimF", [](TIAPoint& p) { p.SimF = 0.5f; },
       "фильтр имитации сигнала (SimF=0.500) должен быть в диапазоне 0.0-0.1 или равен 1."},
      {"fHist", [](TIAPoint& p) { p.fHist = 40; },
       "гистерезис (fHist=40.000 ) должен быть меньше трети разницы"},
  };
  // Each case breaks one rule on a fresh rig, so the expected line is not hidden among others.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    PointRig r;
    c.apply(*r.p);
    std::string text;
    r.p->CheckSettings(text);
    EXPECT_NE(text.find(c.text), std::string::npos) << text;
    // rfind with position 0 is a starts-with test.
    EXPECT_EQ(text.rfind("В ФБ K1.A1.P (", 0), 0u) << "lines begin with the block's description: " << text;
  }
}

TEST(APoint, TheBoardRangeIsFollowedThroughADataCalculator) {
  RegisterCalcTypesOnce();
  PointRig r(false);
  auto* board = r.h.Add<kolt::TFBIOFltInp>(kolt::ioAnalogIn, "AI", kolt::catIoBoard);
  board->SetNRefs(2);
  // −32000 and 32000 plus the 32768 offset give codes 768 and 64768. The point's default 0..65535
  // lies outside them at both ends.
  board->MinValue = uint16_t(int16_t(-32000));  // a signed board: offset codes 768..64768
  board->MaxValue = uint16_t(int16_t(32000));
  auto* calc = r.h.Add<calc::TFBDataCalc>(calc::kDataCalcSub, "DC", kolt::catData);
  calc->SetRefCount(2);
  // The point reads the board only through the data calculator, yet its check still finds the
  // board's range.
  calc->Ref(2) = ControlHarness::FieldRef(board, 254);
  r.p->Ref(1) = ControlHarness::FieldRef(calc, 2);
  std::string text;
  r.p->CheckSettings(text);
  EXPECT_NE(text.find("минимум диапазона показаний АД (0) должна быть БОЛЬШЕ (или равен) минимума диапазона"),
            std::string::npos)
      << text;
  EXPECT_NE(text.find("(768)"), std::string::npos);
  EXPECT_NE(
      text.find("максимум диапазона показаний АД (65535) должна быть МЕНЬШЕ (или равен) максимума диапазона"),
      std::string::npos);
  EXPECT_NE(text.find("(64768)"), std::string::npos);
  // 0x8000..0x7FFF is the full signed range, which with the offset is 0..65535, so the point's
  // codes fit.
  board->MinValue = 0x8000;  // the whole signed range: nothing to report
  board->MaxValue = 0x7FFF;
  r.p->CheckSettings(text);
  EXPECT_EQ(text.find("(или равен)"), std::string::npos) << text;
}

// --- the sensor simulator ---

TEST(SensorSimulator, WritesABoardChannelThatThePointReads) {
  for (uint8_t isWord : {uint8_t(1), uint8_t(0)}) {
    SCOPED_TRACE(int(isWord));
    PointRig r(false);
    auto* board = r.h.Add<kolt::TFBIOFltInp>(kolt::ioAnalogIn, "AI", kolt::catIoBoard);
    board->IsWord = isWord;
    board->SetNRefs(2);
    auto* sim = r.h.Add<TSimAP>(kSimAPSub, "Sim", kolt::catAnalog);
    sim->Ref(1) = ControlHarness::FieldRef(board, 254);  // channel 2
    r.p->Ref(1) = ControlHarness::FieldRef(board, 254);
    sim->XT = 25;
    // The simulator comes after the point: each scan the point reads last scan's code.
    r.h.Start();
    EXPECT_EQ(r.p->Unsigned, isWord);
    EXPECT_EQ(sim->Unsigned, isWord);
    r.Window();
    r.Window();
    // 25 % of 65535 is 16383.75, rounded to 16384. A signed board stores it with the top bit
    // flipped (49152), and the point reads back 16384.
    EXPECT_EQ(sim->wOut, 16384);
    EXPECT_EQ(board->Values[1], isWord ? 16384 : 16384 ^ 0x8000);
    EXPECT_EQ(r.p->ACPf2, 16384);
    EXPECT_NEAR(r.p->XT, 25.0, 1e-3);
  }
}

TEST(SensorSimulator, OutputsNoiseFreeValuesAtTheirCodesAndSaturates) {
  struct Case {
    float xt;
    uint16_t code;
  };
  // Without noise 50 gives 32768. Values below 0 and above 100 saturate at 0 and 65535.
  for (const Case& c : {Case{50, 32768}, Case{-10, 0}, Case{120, 65535}}) {
    SCOPED_TRACE(c.xt);
    SwitchScope sw{2};
    ControlHarness h;
    auto* sim = h.Add<TSimAP>(kSimAPSub, "Sim", kolt::catAnalog);
    h.WireAnalog(sim, 1, A::Word(1));
    sim->XT = c.xt;
    h.Start();
    h.Scan();
    EXPECT_EQ(sim->Out, c.xt);
    EXPECT_EQ(sim->wOut, c.code);
    EXPECT_EQ(h.analog->Words[0], c.code);
  }
}

TEST(SensorSimulator, RecomputesEveryTinqTicksWithItsNoise) {
  for (uint16_t tinq : {uint16_t(0), uint16_t(10)}) {
    SCOPED_TRACE(tinq);
    SwitchScope sw{2};
    ControlHarness h;
    auto* sim = h.Add<TSimAP>(kSimAPSub, "Sim", kolt::catAnalog);
    sim->XT = 50;
    sim->Dev = 2;
    sim->E = 1;
    sim->Tinq = tinq;
    h.rec.Watch("Out", [&] { return int64_t(sim->Out * 1000); });
    h.Start();
    h.Scan(20);
    const size_t changes = h.rec.Changes("Out").size();
    // With Tinq 0 the output is recomputed on every pass. With Tinq 10 it changes only three times
    // in 20 scans.
    if (tinq == 0)
      EXPECT_GE(changes, 20u) << "every pass";
    else
      EXPECT_EQ(changes, 3u) << "the start, the first pass and ten ticks later";
    double sum = 0;
    for (int k = 0; k < 2000; ++k) {
      // Each sample is taken after Tinq scans, so every sum term is a fresh value. The mean of
      // 2000 samples lands on XT + E = 51.
      h.Scan(int(tinq == 0 ? 1 : tinq));
      sum += sim->Out;
    }
    EXPECT_NEAR(sum / 2000, 51.0, 0.2) << "mean XT + E";
  }
}

TEST(SensorSimulator, OnTheLowerLevelItComputesButDoesNotWrite) {
  SwitchScope sw{2};
  ControlHarness h(100000, false);  // a lower-level controller, the all-on-SU mode off
  auto* sim = h.Add<TSimAP>(kSimAPSub, "Sim", kolt::catAnalog);
  ASSERT_TRUE(sim->Flags & kolt::fbOnlyNU);
  h.WireAnalog(sim, 1, A::Word(1));
  h.analog->Words[0] = 777;
  sim->XT = 50;
  h.Start();
  h.Scan(2);
  // The code is computed (50 gives 32768), but the wired word keeps its 777.
  EXPECT_EQ(sim->wOut, 32768);
  EXPECT_EQ(h.analog->Words[0], 777);
}

TEST(SensorSimulator, SettingsChecks) {
  SwitchScope sw{2};
  ControlHarness h;
  auto* sim = h.Add<TSimAP>(kSimAPSub, "Sim", kolt::catAnalog);
  std::string text;
  sim->CheckSettings(text);
  EXPECT_EQ(text, "");
  sim->XBL = -5;
  sim->XBH = 110;
  sim->ADMax = 0;
  // text is not cleared between the checks; the three broken fields each produce their own line.
  sim->CheckSettings(text);
  EXPECT_NE(
      text.find("нижняя красная граница (-5.00) должна быть БОЛЬШЕ (или равна) минимума диапазона АД (0.00)"),
      std::string::npos)
      << text;
  EXPECT_NE(
      text.find("верхняя красная граница (110.00) должна быть МЕНЬШЕ (или равна) максимума диапазона АД"),
      std::string::npos);
  EXPECT_NE(
      text.find("минимум диапазона показаний АД (0) должна быть МЕНЬШЕ максимума диапазона показаний АД (0)"),
      std::string::npos);
  // Field 13 formats by its own type, so XBH's bytes yield no text, while field 9 formats it as
  // 110.00.
  EXPECT_EQ(sim->FieldValueText(13, &sim->XBH), "") << "Dev by its type";
  EXPECT_EQ(sim->FieldValueText(9, &sim->XBH), "110.00");
}

}  // namespace
}  // namespace blocks_test
