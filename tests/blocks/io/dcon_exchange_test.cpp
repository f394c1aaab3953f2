// The module dispatcher's exchange over a scripted port: start-up, the urgency rule, host OK, the
// line kept busy, debug commands, the averages, another master on the line and the design check.
#include <gtest/gtest.h>

#include <algorithm>
#include <set>
#include <string>
#include <vector>

#include "blocks/io/dcon_fixture.h"
#include "kolt/base/qvbputil.h"
#include "kolt/block/fbstring.h"
#include "kolt/block/qvfbutil.h"
#include "kolt/io/qvfbios.h"
#include "kolt/manualtime.h"
#include "kolt/project/device.h"

namespace blocks_test {
namespace {

using namespace kolt;
using namespace blocks;

class DconExchange : public DconFixture {
protected:
  // Puts a module at the given address on the scripted bus, with its speed and its input values.
  // The caller may change the returned module later in the test.
  DconModule& Analog(uint8_t address, std::vector<int32_t> values, int32_t speed = 9600) {
    DconModule m;
    m.Address = address;
    m.Speed = speed;
    m.Values = std::move(values);
    return bus.Add(m);
  }
  DconModule& Digital(uint8_t address, int32_t speed = 9600) {
    DconModule m;
    m.Type = DconModule::DigitalIO;
    m.Address = address;
    m.Speed = speed;
    return bus.Add(m);
  }
  DconModule& AnalogOut(uint8_t address, int32_t speed = 9600) {
    DconModule m;
    m.Type = DconModule::AnalogOut;
    m.Address = address;
    m.Speed = speed;
    return bus.Add(m);
  }
  // Reads a string field by its handle.
  static std::string Text(uint32_t handle) { return std::string(StrView(handle)); }
};

// With no points the dispatcher is not ready after Start. It becomes ready on the first step.
TEST_F(DconExchange, WithoutPointsStartedOnTheFirstStep) {
  h->Start();
  EXPECT_EQ(d->Ready, 0);
  Step();

  EXPECT_EQ(d->Ready, 1);
  // Errors that the scan reported become test failures.
  for (auto& e : h->errors) ADD_FAILURE() << e;
}

TEST_F(DconExchange, StartUpResetsEveryModuleFirstThenValuesCrossBothWays) {
  Analog(1, {0x1234});
  DconModule& dio = Digital(2);
  DconModule& ao = AnalogOut(3);
  dio.Inputs = 0x05;
  TFBIOBoard* ai = Module(ioAnalogIn, 5, 1, 1, 8);     // 7012, wHEX
  TFBIOBoard* di = Module(ioDiscreteIn, 27, 2, 3);     // 7063 inputs
  TFBIOBoard* dout = Module(ioDiscreteOut, 26, 2, 6);  // 7063 outputs
  TFBIOBoard* aout = Module(ioAnalogOut, 12, 3, 0, 0xFFFF);
  h->Start();
  // After Start all four points are still unserved.
  EXPECT_EQ(d->NoServs, 4);
  Step(3);
  std::set<std::string> first;
  for (size_t k = 0; k < 3 && k < port->Writes.size(); ++k)
    first.insert(Sent(k).substr(0, Sent(k).find('|')));
  EXPECT_EQ(first, (std::set<std::string>{"~011", "~021", "~031"})) << Sent();
  // The scripted bus answers after every scan. Up to 50 scans are allowed for the dispatcher to
  // become ready.
  ASSERT_TRUE(h->ScanUntil(
      [&] {
        bus.Serve(*port);
        return d->Ready != 0;
      },
      50));
  EXPECT_EQ(static_cast<TFBIOFlt*>(ai)->Values[0], 0x1234);
  EXPECT_EQ(static_cast<TFBIOBool*>(di)->Packed, 0x05) << Sent();
  EXPECT_TRUE(ai->Ready && di->Ready && dout->Ready && aout->Ready);
  // Outputs waited for the controller's permission, which comes with the dispatcher's start.
  auto* out = static_cast<TFBIOBoolOut*>(dout);
  out->Chan[1] = 1;
  static_cast<TFBIOFlt*>(aout)->Values[0] = 0x8000;
  Step(20);
  // Channel 1 is bit 1 of the outputs: setting Chan[1] gives 1 << 1 = 0x02.
  EXPECT_EQ(dio.Outputs, 0x02);
  ASSERT_FALSE(ao.Written.empty());
  EXPECT_EQ(ao.Written.back(), "0800");
  // Once the exchange runs, no point is counted as without data or unserved.
  EXPECT_EQ(d->NoDatas, 0);
  EXPECT_EQ(d->NoServs, 0);
  // Inputs keep coming.
  bus.Modules[0].Values[0] = 0x4321;
  dio.Inputs = 0x80;
  Step(20);
  EXPECT_EQ(static_cast<TFBIOFlt*>(ai)->Values[0], 0x4321);
  EXPECT_EQ(static_cast<TFBIOBool*>(di)->Packed, 0x80);
}

TEST_F(DconExchange, OutputsWaitForTheControllersPermission) {
  AnalogOut(3);
  TFBIOBoard* aout = Module(ioAnalogOut, 12, 3, 0, 0xFFFF);
  h->Start();
  Step(2);
  // Answering the reset moved the output point on, but it still held its output.
  EXPECT_EQ(aout->ExchState, 1) << "reset answered while outputs are not allowed";
  EXPECT_EQ(aout->Ready, 1);
  const size_t sent = port->Writes.size();
  Step(10);
  // Writes are searched from the count before these steps, so only commands sent after the start
  // are checked.
  EXPECT_NE(Sent(sent).find("#03"), std::string::npos) << "released once started: " << Sent(sent);
}

TEST_F(DconExchange, SilentModuleTimesOutAndIsResetAgain) {
  DconModule& m = Analog(1, {1});
  m.Silent = true;
  TFBIOBoard* p = Module(ioAnalogIn, 5, 1, 1, 8);
  // Set small so that the timeout comes within the eight steps below.
  p->MaxTimeout = 5;
  h->Start();
  Step(8);
  EXPECT_EQ(p->Al_TimeOut, 1);
  EXPECT_EQ(d->Ready, 1) << "every point answered or failed";
  EXPECT_EQ(p->Al_WatchDog, 1) << "a failed reset resets the module again";
  // Only the first reset and its repeat went out: the module never answered.
  EXPECT_EQ(Sent(), "~011|~011");
  m.Silent = false;
  Step(15);
  EXPECT_EQ(p->Al_TimeOut, 0);
  EXPECT_EQ(p->Al_WatchDog, 0);
  EXPECT_EQ(p->Ready, 1);
  // Two timeouts are counted, one for each unanswered reset.
  EXPECT_EQ(p->NTimeOut, 2);
}

TEST_F(DconExchange, StartUpBudgetRunsOutWhenTheLineNeverOpens) {
  Analog(1, {1});
  TFBIOBoard* p = Module(ioAnalogIn, 5, 1, 1, 8);
  p->MaxNoServe = 40;
  p->MaxTimeout = 5;  // budget 2 × 45 ticks
  port->OpenFails = true;
  h->Start();
  // The timer starts at the first step, so 91 steps cover only 90 ticks, which is 2 × (40 + 5),
  // and the budget is not yet over.
  Step(91);  // the first step starts the budget's timer
  EXPECT_EQ(d->Ready, 0);
  // One more tick passes the budget. The dispatcher then counts the point as failed and becomes
  // ready without having written anything.
  Step();
  EXPECT_EQ(d->Ready, 1);
  EXPECT_TRUE(port->Writes.empty());
  EXPECT_EQ(p->Al_NoServ, 1);
}

TEST_F(DconExchange, UrgencyRule) {
  TFBIOBoard* a = Module(ioAnalogIn, 5, 1, 1, 8);
  TFBIOBoard* b = Module(ioAnalogIn, 5, 2, 1, 8);
  TFBIOBoard* c = Module(ioAnalogIn, 5, 3, 1, 8);
  auto set = [](TFBIOBoard* p, uint8_t state, uint32_t age, bool slow = false) {
    p->ExchState = state;
    StartTimerAt(p->StateTimer, age);
    p->AL_SlowServ = slow ? 1 : 0;
  };
  // state 0 ranks by its age, state 2 by its age less MaxNoServe (100), state 3 never.
  set(a, 0, 10);
  set(b, 2, 105);
  set(c, 3, 5000);
  // a ranks at 10 and b at 105 − 100 = 5, while c is never chosen, so a wins. Only one point
  // counts as ready.
  EXPECT_EQ(d->ChooseNextBoard(), a);
  EXPECT_EQ(d->ReadyCount(), 1);
  set(a, 0, 10, true);  // slow: less WathcDogTime (1000)
  // Slow a ranks at 10 − 1000 = −990, so b wins at 5.
  EXPECT_EQ(d->ChooseNextBoard(), b);
  set(b, 2, 1500, true);
  set(a, 0, 1400, true);
  EXPECT_EQ(d->ChooseNextBoard(), b);
  // State 1 ranks by its last exchange less WathcDogTime: far behind.
  set(a, 1, 0);
  set(b, 2, 0);
  EXPECT_EQ(d->ChooseNextBoard(), b);
  // Ties go to the first examined, which begins after the last winner's position.
  set(a, 0, 7);
  set(b, 0, 7);
  set(c, 0, 7);
  TFBIOBoard* first = d->ChooseNextBoard();
  TFBIOBoard* second = d->ChooseNextBoard();
  TFBIOBoard* third = d->ChooseNextBoard();
  // With equal ranks, three calls in a row must give three different points.
  EXPECT_EQ(std::set<TFBIOBoard*>({first, second, third}).size(), 3u) << "round robin over equal points";
  set(a, 3, 0);
  set(b, 3, 0);
  set(c, 3, 0);
  // With every point in state 3 nothing is chosen, and no point counts as ready.
  EXPECT_EQ(d->ChooseNextBoard(), nullptr);
  EXPECT_EQ(d->ReadyCount(), 0);
}

TEST_F(DconExchange, HostOKIsPacedAndKeepsTheWatchdogQuiet) {
  Analog(1, {1});
  TFBIOBoard* p = Module(ioAnalogIn, 5, 1, 1, 8);
  p->MinNoServe = 100000;  // read once, then idle
  d->HostOKPause = 50;
  h->Start();
  Step(10);
  ASSERT_EQ(p->ExchState, 1);
  std::vector<uint32_t> at;
  // Records the tick of every host-OK command ("~**") over 3000 steps.
  for (int k = 0; k < 3000; ++k) {
    const size_t before = port->Writes.size();
    Step();
    for (size_t w = before; w < port->Writes.size(); ++w)
      if (Sent(w) == "~**") at.push_back(h->Now());
  }
  ASSERT_GE(at.size(), 50u);
  for (size_t k = 1; k < at.size(); ++k) {
    // Gaps between host-OK commands must lie between HostOKPause and two ticks more.
    EXPECT_GE(at[k] - at[k - 1], 50u);
    EXPECT_LE(at[k] - at[k - 1], 52u);
  }
  EXPECT_EQ(p->Al_WatchDog, 0) << "host OK counts as an exchange of the line";
  // The module is reset only once: host-OK traffic keeps the watchdog from resetting it again.
  EXPECT_EQ(bus.Modules[0].Resets, 1);
}

TEST_F(DconExchange, NextCommandLeavesBeforeTheReplyIsDecodedExceptAfterAReset) {
  Analog(1, {1});
  TFBIOBoard* a = Module(ioAnalogIn, 5, 1, 1, 8);
  a->MinNoServe = 3;
  // The pause is set so large that no host-OK command mixes into the expected writes.
  d->HostOKPause = 100000;
  h->Start();
  Step();
  EXPECT_EQ(Sent(), "~011");
  // The reset's reply is processed first: the same step asks the module for its data.
  Step();
  EXPECT_EQ(Sent(), "~011|#01");
  // The data reply's step sends what was prepared before it was decoded: nothing, the only point
  // still awaited its reply then.
  Step();
  EXPECT_EQ(Sent(), "~011|#01");
  EXPECT_EQ(a->ExchState, 1);
  EXPECT_EQ(a->Ready, 1);
  // MinNoServe of 3 lets the point be read again within these steps.
  Step(4);
  EXPECT_EQ(Sent(), "~011|#01|#01");
}

TEST_F(DconExchange, DebugCommands) {
  Analog(1, {1});
  TFBIOBoard* p = Module(ioAnalogIn, 5, 1, 1, 8);
  p->MinNoServe = 100000;
  d->HostOKPause = 100000;
  h->Start();
  Step(5);
  // The project stands: the command goes out at once, with the checksum as set.
  ProjectRunning = 0;
  d->UseCheckSum = 1;
  bus.Checksum = true;
  StrSet(d->RecvDebugStr, "old");
  StrSet(d->SendDebugStr, "$01M");
  size_t from = port->Writes.size();
  d->UnpackCommand(20);
  // The checksum is the low byte of the characters' sum, 36 + 48 + 49 + 77 = 210, appended in hex.
  EXPECT_EQ(Sent(from), "$01M" + ByteToHex(uint8_t('$' + '0' + '1' + 'M')));
  // Sending clears the send string. It also clears the old reply.
  EXPECT_TRUE(Text(d->SendDebugStr).empty());
  EXPECT_TRUE(Text(d->RecvDebugStr).empty());
  // The bus answers the command before the script is dropped and the checksum switched off again.
  bus.Serve(*port);
  port->Script.clear();
  d->UseCheckSum = 0;
  bus.Checksum = false;

  // While it runs, the command waits for the next prepared command, and its reply is kept whole.
  ProjectRunning = 1;
  StrSet(d->SendDebugStr, std::string(70, 'x').insert(0, "$01M"));
  d->ForwardCommand(20);
  // "$01M" with 70 more characters is 74 long, and ForwardCommand cuts it to 64.
  EXPECT_EQ(Text(d->SendDebugStr).size(), 64u);
  StrSet(d->SendDebugStr, "$01M");
  from = port->Writes.size();
  d->UnpackCommand(20);
  // While the project runs, the command does not go out at once. It waits for the scan.
  EXPECT_EQ(port->Writes.size(), from);
  h->Scan();
  EXPECT_EQ(Sent(from), "$01M");
  // ExpectedReply stays 6 while a debug reply is awaited, as the timeout checks below show.
  EXPECT_EQ(d->ExpectedReply(), 6);
  port->Deliver(ToBytes("!01 7012\rtail"));
  h->Scan();
  // The reply is kept whole, text after the carriage return included.
  EXPECT_EQ(Text(d->RecvDebugStr), "!01 7012\rtail");

  // Nobody answers: the wait ends after DebugTimeout ticks.
  d->DebugTimeout = 10;
  StrSet(d->SendDebugStr, "$07M");
  from = port->Writes.size();
  h->Scan();
  EXPECT_EQ(Sent(from), "$07M");
  // After ten scans the wait is still on. The eleventh scan ends it.
  h->Scan(10);
  EXPECT_EQ(d->ExpectedReply(), 6);
  h->Scan();
  EXPECT_NE(d->ExpectedReply(), 6);
  ProjectRunning = 0;
}

TEST_F(DconExchange, DebugParamChoosesTheSpeedOfADebugCommand) {
  h->Start();
  Step();
  d->DebugParam = 19200;
  ProjectRunning = 1;
  StrSet(d->SendDebugStr, "$01M");
  Step(2);
  ProjectRunning = 0;
  ASSERT_FALSE(port->OpenSpeeds.empty());
  // The port's last opening used the speed from DebugParam, not a module's speed.
  EXPECT_EQ(port->OpenSpeeds.back(), 19200);
  EXPECT_EQ(Sent(port->Writes.size() - 1), "$01M");
}

TEST_F(DconExchange, Main8000CarriesTheSlotInThePortSpeed) {
  // Both modules sit at address 0 and differ only in speed, 2 and 5. The points' addresses 2 and 5
  // pick them out through the port speed.
  Analog(0, {1}, 2);
  Analog(0, {2}, 5);
  d->Main8000 = 1;
  TFBIOBoard* a = Module(ioAnalogIn, 5, 2, 1, 8);
  TFBIOBoard* b = Module(ioAnalogIn, 5, 5, 1, 8);
  h->Start();
  Step(12);
  EXPECT_TRUE(a->Ready && b->Ready);
  EXPECT_EQ(static_cast<TFBIOFlt*>(a)->Values[0], 1);
  EXPECT_EQ(static_cast<TFBIOFlt*>(b)->Values[0], 2);
  const std::set<int32_t> speeds(port->OpenSpeeds.begin(), port->OpenSpeeds.end());
  EXPECT_TRUE(speeds.count(2) && speeds.count(5));
  for (size_t k = 0; k < port->Writes.size(); ++k) {
    const std::string c = Sent(k).substr(0, Sent(k).find('|'));
    if (c != "~**") {
      // Every command except host OK is sent to address 00.
      EXPECT_EQ(c.substr(1, 2), "00") << c;
    }
  }
}

TEST_F(DconExchange, Averages) {
  TFBIOBoard* a = Module(ioAnalogIn, 5, 1, 1, 8);
  TFBIOBoard* b = Module(ioAnalogIn, 5, 2, 1, 8);
  h->Start();
  a->ExchState = 2;
  b->ExchState = 2;
  d->ChooseNextBoard();  // two ready
  StartTimerAt(a->StateTimer, 10);
  a->SetState(3);
  // AveWait holds ten times the mean wait in ticks, so a first wait of 10 ticks gives 100.
  EXPECT_EQ(d->AveWait, 100);  // 10 ticks
  EXPECT_EQ(d->AveReady, 2);
  b->ExchState = 2;
  a->ExchState = 3;
  d->ChooseNextBoard();  // one ready
  StartTimerAt(b->StateTimer, 20);
  b->SetState(3);
  // W = 1000 + 20 - 10 = 1010; R = 200 + 1 - 2 = 199
  EXPECT_EQ(d->AveWait, 101);
  EXPECT_EQ(d->AveReady, 2);
  // Only a move out of state 2 counts, and a moves from 3 to 0 here, so the average stays.
  a->SetState(0);  // not leaving state 2: ignored
  EXPECT_EQ(d->AveWait, 101);
}

TEST_F(DconExchange, AnotherMasterOnTheLine) {
  struct Case {
    int points, errors;
    bool another;
  };
  // Each case is points, points in error and whether another master is expected.
  for (const Case& c : {Case{5, 1, true}, Case{6, 1, false}, Case{6, 2, true}, Case{9, 2, false},
                        Case{9, 3, true}, Case{12, 3, true}}) {
    SCOPED_TRACE(std::to_string(c.points) + " points, " + std::to_string(c.errors) + " in error");
    // Each case gets a fresh dispatcher. Its first PreServe runs before any point is in error.
    auto* disp = static_cast<TFBDisp7188*>(Disp(kDisp7188Sub, "D2"));
    std::vector<TFBIOBoard*> pts;
    for (int k = 0; k < c.points; ++k) pts.push_back(Point(disp, ioAnalogIn, 5, uint8_t(k + 1), 1, 8));
    disp->InitRefsPtr(h->dev);
    disp->Initialize();
    disp->PreServe();
    for (int k = 0; k < c.errors; ++k) pts[size_t(k)]->SetErrorAlarm(true);
    disp->PreServe();
    EXPECT_EQ(disp->IsAnotherMaster != 0, c.another);
    for (int k = 0; k < c.errors; ++k) pts[size_t(k)]->SetErrorAlarm(false);
    disp->PreServe();
    // Clearing the errors does not clear the flag: only Initialize does.
    EXPECT_EQ(disp->IsAnotherMaster != 0, c.another) << "kept until Initialize";
    disp->Initialize();
    EXPECT_EQ(disp->IsAnotherMaster, 0);
  }
}

TEST_F(DconExchange, MisconfiguredPointIsInErrorAndTheOthersGoOn) {
  Analog(1, {7});
  Analog(2, {8});
  TFBIOBoard* good = Module(ioAnalogIn, 5, 1, 1, 8);
  struct Bad {
    uint16_t sub;
    uint8_t row;
    uint16_t prop1, prop2;
  };
  // Each row is a module type, properties or exchange format that the dispatcher rejects.
  const Bad bad[] = {{ioAnalogIn, 5, 1, 6},    {ioAnalogIn, 5, 9, 8},     {ioAnalogIn, 12, 1, 8},
                     {ioAnalogOut, 12, 12, 0}, {ioDiscreteOut, 18, 2, 0}, {ioDiscreteIn, 15, 4, 0},
                     {ioAnalogIn, 0, 1, 8},    {ioAnalogIn, 99, 1, 8}};
  std::vector<TFBIOBoard*> pts;
  for (const Bad& b : bad) pts.push_back(Module(b.sub, b.row, 2, b.prop1, b.prop2));
  for (TFBIOBoard* p : pts) EXPECT_FALSE(TFBDisp7188::PointConfigured(p)) << DescribeFB(p);
  std::string text;
  // The design check must name every rejected point with the same text.
  d->CheckSettings(text);
  for (TFBIOBoard* p : pts)
    EXPECT_NE(text.find("В " + DescribeFB(p) + " неверно настроены тип модуля, свойства или формат обмена"),
              std::string::npos);
  h->Start();
  Step(100);
  EXPECT_EQ(static_cast<TFBIOFlt*>(good)->Values[0], 7);
  EXPECT_EQ(good->Al_Error, 0);
  for (TFBIOBoard* p : pts) {
    EXPECT_EQ(p->Al_Error, 1) << DescribeFB(p);
    // A rejected point goes into error again on each turn, so NError passes 1, while the good
    // point keeps reading its value 7.
    EXPECT_GT(p->NError, 1) << "in error on each turn";
  }
}

TEST_F(DconExchange, DesignCheckTexts) {
  TFBIOBoard* a = Module(ioAnalogIn, 5, 4, 1, 8, 9600);
  TFBIOBoard* b = Module(ioDiscreteIn, 27, 4, 3, 0, 19200);
  // Also at 9600, but at address 5, so it does not appear in the speed message.
  Module(ioAnalogIn, 5, 5, 1, 8, 9600);
  d->Main8000 = 1;
  d->UseCheckSum = 1;
  std::string text;
  d->CheckSettings(text);
  // Both faults are reported, joined by CRLF: a and b share address 4 at different speeds, and the
  // checksum is set together with the 8000 main basket.
  EXPECT_EQ(text,
            DescribeFB(a) + " и " + DescribeFB(b) +
                " должны быть настроены на одинаковую скорость обмена\r\n" + "В " + DescribeFB(d) +
                " нельзя одновременно устанавливать использование контрольной суммы и работу с основной "
                "корзиной 8000");
}

TEST_F(DconExchange, ChoicesAndRanges) {
  TChoiceList list;
  d->FillTypeList(list, nullptr);
  ASSERT_EQ(list.size(), 62u);
  EXPECT_EQ(list[60].Text, "СJCtemp");
  TFBIOBoard* ao = Module(ioAnalogOut, 14, 1, 0, 0);
  // With a point given, the list keeps only the types that point can take.
  d->FillTypeList(list, ao);
  EXPECT_EQ(IOFixture::ListText(list),
            "7021=12|7022=13|7024=14|87022=37|87024=38|87026=39|<None>=4|CJCoffsset=62");
  std::string caption;
  int32_t def = -1;
  d->FillProp1List(caption, def, ao, list);
  EXPECT_EQ(caption + ":" + std::to_string(def) + ":" + IOFixture::ListText(list),
            "Формат обмена:5:0-20 ma=5|4-20 ma=6|0-10 V=7|-10-+10 V=8|0-5 V=9|-5-+5V=10");
  d->FillProp2List(caption, def, ao, list);
  EXPECT_EQ(caption + ":" + IOFixture::ListText(list),
            "Выбор подканала:Подканал 0=0|Подканал 1=1|Подканал 2=2|Подканал 3=3");
  TFBIOBoard* cjc = Module(ioAnalogOut, 62, 1, 11, 0xFFFF);
  d->FillProp1List(caption, def, cjc, list);
  // For row 62 the only format is signHEX. Property 2 stays at its value 0xFFFF and has no
  // choices.
  EXPECT_EQ(std::to_string(def) + ":" + IOFixture::ListText(list), "11:signHEX=11");
  d->FillProp2List(caption, def, cjc, list);
  EXPECT_EQ(def, 0xFFFF);
  EXPECT_TRUE(list.empty());
  TFBIOBoard* di = Module(ioDiscreteIn, 22, 1, 3, 8);
  d->FillProp1List(caption, def, di, list);
  EXPECT_EQ(def, 3);
  EXPECT_TRUE(list.empty());
  d->FillProp2List(caption, def, di, list);
  EXPECT_EQ(def, 8);
  TFBIOBoard* none = Module(ioAnalogIn, 0, 1, 0, 0);
  d->FillProp1List(caption, def, none, list);
  // Row 0 gives an empty list, a default of 0 and no channels.
  EXPECT_EQ(def, 0);
  EXPECT_TRUE(list.empty());
  EXPECT_EQ(none->Channels, 0);
  EXPECT_EQ(Module(ioAnalogIn, 11, 1, 0, 7)->Channels, 8);

  struct Range {
    uint16_t sub;
    uint8_t row;
    uint16_t format;
    int32_t lo, hi;
    bool word;
  };
  for (const Range& r :
       {Range{ioAnalogOut, 62, 11, -4096, 4096, false}, Range{ioAnalogOut, 14, 8, -32768, 32767, false},
        Range{ioAnalogOut, 12, 1, 0, 65535, true}, Range{ioAnalogIn, 5, 2, -10000, 10000, false},
        Range{ioAnalogIn, 5, 5, 0, 10000, true}}) {
    // InitBoard sets IsWord and the limits from the row and the format.
    auto* p = static_cast<TFBIOFlt*>(Module(r.sub, r.row, 1, r.format, 0));
    d->InitBoard(p);
    EXPECT_EQ(p->IsWord != 0, r.word) << r.format;
    // Signed limits are stored in 16 bits, so MinValue and MaxValue are read back as int16_t
    // unless the format is a word.
    EXPECT_EQ(r.word ? int32_t(p->MinValue) : int32_t(int16_t(p->MinValue)), r.lo) << r.format;
    EXPECT_EQ(r.word ? int32_t(p->MaxValue) : int32_t(int16_t(p->MaxValue)), r.hi) << r.format;
  }
}

TEST_F(DconExchange, APointRemovedWhileAwaitingItsReplyIsLeftAlone) {
  for (bool answered : {true, false}) {
    SCOPED_TRACE(answered ? "its reply comes" : "no reply comes");
    auto* disp = static_cast<TFBDisp7188*>(Disp(kDisp7188Sub, "D2"));
    disp->Ref(1) = ControlHarness::FieldRef(port, 0);
    // The new dispatcher takes d's place for the loop body. The second swap at its end puts the
    // fixture's dispatcher back.
    std::swap(d, disp);
    bus.Modules.clear();
    DconModule& ma = Analog(1, {1});
    DconModule& mb = Analog(2, {2});
    TFBIOBoard* a = Module(ioAnalogIn, 5, 1, 1, 8);
    TFBIOBoard* b = Module(ioAnalogIn, 5, 2, 1, 8);
    d->InitRefsPtr(h->dev);
    d->Initialize();
    ma.Silent = mb.Silent = !answered;
    d->PreServe();  // a reset goes out
    // The point whose reset is awaiting a reply.
    TFBIOBoard* gone = d->Receiving();
    ASSERT_NE(gone, nullptr);
    TFBIOBoard* kept = gone == a ? b : a;
    // The point is removed before its reply is processed. Its error and timeout counts are noted
    // so the test can check that nothing changed them.
    d->RemoveBoard(gone);
    const uint16_t errors = gone->NError, timeouts = gone->NTimeOut;
    bus.Serve(*port);
    ma.Silent = mb.Silent = false;
    // 40 ticks of exchange give the kept point time to become ready, whether or not the removed
    // point's reply came.
    for (int k = 0; k < 40; ++k) {
      kolt_rec::ManualTime::Advance(1);
      d->PreServe();
      bus.Serve(*port);
    }
    EXPECT_EQ(gone->ExchState, 3) << "nothing touched it";
    EXPECT_EQ(gone->NError + gone->NTimeOut, errors + timeouts);
    EXPECT_EQ(kept->Ready, 1) << "the exchange went on";
    std::swap(d, disp);
  }
}

TEST_F(DconExchange, AddedPointTakesThePortSpeedAndTheAddressIsTheComPort) {
  port->Speed = 38400;
  port->COMPort = 4;
  h->Start();
  TFBIOBoard* p = Point(nullptr, ioAnalogIn, 5, 1, 1, 8);
  p->Speed = 0;
  // A point added with speed 0 takes the port's speed.
  d->AddBoard(p);
  EXPECT_EQ(p->Speed, 38400);
  // The dispatcher reports the port's COMPort as its port.
  EXPECT_EQ(d->DispatcherPort(), 4);
  EXPECT_EQ(d->DispatcherKind(), 1);
}

}  // namespace
}  // namespace blocks_test
