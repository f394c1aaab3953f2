// The controller simulation's naming, tag tables, dispatchers and messages: everything that happens
// before a port opens. The exchange itself runs in the imitation scenario (tests/kolt/imitation).
#include "kolt/project/device_sim.h"

#include <gtest/gtest.h>

#include "kolt/base/qvbputil.h"
#include "kolt/block/fbstring.h"
#include "kolt/datalink/qvdtypes.h"
#include "kolt/iotest.h"
#include "kolt/manualtime.h"
#include "kolt/ports/qvfbudp.h"
#include "vante/codepage.h"
#include "vante/exceptions.h"

namespace kolt_io {
namespace {

TEST(SimulationNames, AreaNamesOfAControllerAndItsImitation) {
  struct Case {
    const char* controller;
    const char *mainReader, *mainWriter, *backReader, *backWriter;
  } cases[] = {
      {"Pech1", "_PECH1", "PECH1", "_pech1", "pech1"},
      {"_Pech1", "PECH1", "_PECH1", "pech1", "_pech1"},
      {"_1", "H_", "_H", "L_", "_L"},
      // Cut to 8 first: the writers come from the cut reader name, and still meet the partner's readers.
      {"Mill_Long_Name", "_MILL_LO", "MILL_LO", "_mill_lo", "mill_lo"},
      {"_Mill_Long_Name", "MILL_LO", "_MILL_LO", "mill_lo", "_mill_lo"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.controller);
    const TLinkAreaNames n = LinkAreaNames(c.controller);
    EXPECT_EQ(n.MainReader, c.mainReader);
    EXPECT_EQ(n.MainWriter, c.mainWriter);
    EXPECT_EQ(n.BackReader, c.backReader);
    EXPECT_EQ(n.BackWriter, c.backWriter);
  }
  // Only Latin letters change; a name without them is marked.
  EXPECT_EQ(vante::Cp1251ToUtf8(LinkName(vante::Utf8ToCp1251("Печь1"), true)), "Hечь1");
  EXPECT_EQ(LinkName("aB-c", false), "ab-c");
  EXPECT_THROW(LinkName("", true), vante::EAssertionFailed);
}

TEST(SimulationNames, CodeCharacters) {
  const std::pair<int32_t, unsigned char> cases[] = {{0, '0'},       {9, '9'},   {10, 'A'},  {35, 'Z'},
                                                     {201, ' '},     {233, '@'}, {255, '6'}, {1000, '"'},
                                                     {115200, 0xF9}, {-1, '5'}};
  for (const auto& [v, c] : cases) EXPECT_EQ(static_cast<unsigned char>(TagCodeChar(v)), c) << v;
}

class Simulation : public kolt_test::ProjectFixture {
protected:
  void SetUp() override {
    RegisterIOTestTypes();
    ProjectFixture::SetUp();
    kolt_rec::ManualTime::Install(45000.0);
    Hooks().OnShowError = [this](const std::string& t) { shown.push_back(t); };
    prj.FileName = "Pech1";
    dev->Name = "Pech1";
    dev->Flags |= fbOnlySU;  // on the middle level: with the back link
    agr->Flags |= fbOnlySU;  // A1: the main link
    a2 = build.Agr(dev, 2, "A2", 8);
    disp1 = Block<TTestDisp>(1, 1, "Disp1", catIoDispatcher, kTestDispSub);
    disp2 = Block<TTestDisp>(2, 1, "Disp2", catIoDispatcher, kTestDispSub);
  }
  template <class T>
  T* Block(int a, int pos, const char* name, uint16_t cat, uint16_t sub) {
    return build.Block<T>(dev, a, pos, name, sub, cat);
  }
  template <class T>
  T* Board(int a, int pos, const char* name, uint16_t sub, int channels, int unitNo) {
    T* b = Block<T>(a, pos, name, catIoBoard, sub);
    b->SetNRefs(channels);
    b->UnitNo = uint8_t(unitNo);
    b->Ref(1) = PackRef(uint32_t(a), 1, 0);
    b->InitRefsPtr(dev);
    return b;
  }
  static std::vector<std::string> Names(const std::vector<TSimTag>& tags) {
    std::vector<std::string> out;
    for (const TSimTag& t : tags) out.push_back(vante::Cp1251ToUtf8(t.Name));
    return out;
  }

  std::vector<std::string> shown;
  TAgr* a2 = nullptr;
  TTestDisp* disp1 = nullptr;
  TTestDisp* disp2 = nullptr;
};

TEST_F(Simulation, TagNamesComeFromTheBoardsIdentification) {
  auto* dout = Board<TFBIOBoolOut>(1, 2, "Do", ioDiscreteOut, 8, 1);
  dout->UnitType = 10;
  dout->Speed = 115200;
  dout->Prop1 = 35;
  dout->Prop2 = 1000;
  disp1->port = 3;
  TSimTag t = MakeTagName(dout, 28);
  EXPECT_EQ(vante::Cp1251ToUtf8(t.Name), "я31A\xD1\x89Z\"S");  // kind 200, port 3, unit 1, ..., field 28
  EXPECT_EQ(t.Type, dtWord);
  EXPECT_EQ(t.Address, &dout->RawIO);
  EXPECT_EQ(t.Block, dout);
  EXPECT_EQ(t.Field, 28);
  EXPECT_THROW(MakeTagName(dout, 27), vante::EAssertionFailed);  // a discrete board's tag is its word

  auto* ai = Board<TFBIOFltInp>(2, 2, "Ai", ioAnalogIn, 12, 4);
  t = MakeTagName(ai, 256 - 11);
  EXPECT_EQ(t.Name.substr(2, 1), "4");
  EXPECT_EQ(t.Name[7], 'B');  // channel 11
  EXPECT_EQ(t.Address, ai->ChannelAddress(11));
  EXPECT_EQ(t.Type, dtSmallint);

  // Ports: type and subtype, then number, speed and format; the imitation port names itself.
  auto* udp = Block<TFBUDPPort>(1, 3, "Udp", catPort, kUdpPortSubType);
  udp->COMPort = 21501;
  udp->Speed = 9;
  StrSet(udp->Format, "8N1");
  t = MakeTagName(udp, 2);
  EXPECT_EQ(t.Name, std::string("_D") + TagCodeChar(10) + TagCodeChar(21501) + "98N2");
  auto* imit = Block<TTestImitPort>(1, 4, "Imit", catPort, kImitPortSubType);
  imit->Number = 12;
  t = MakeTagName(imit, 7);
  EXPECT_EQ(t.Name[0], 'C');
  EXPECT_EQ(t.Address, &imit->Out);
  EXPECT_EQ(t.Type, dtInteger);
}

TEST_F(Simulation, TagTablesOfBothLinks) {
  auto* dout = Board<TFBIOBoolOut>(1, 2, "Do", ioDiscreteOut, 8, 1);
  auto* di = Board<TFBIOBoolInp>(1, 3, "Di", ioDiscreteIn, 8, 2);
  auto* imit = Block<TTestImitPort>(1, 4, "Imit", catPort, kImitPortSubType);
  auto* ao = Board<TFBIOFltOut>(2, 2, "Ao", ioAnalogOut, 2, 3);
  auto* ai = Board<TFBIOFltInp>(2, 3, "Ai", ioAnalogIn, 3, 4);
  TDeviceSimulation sim(dev);
  ASSERT_TRUE(sim.HasBack());
  const std::vector<TSimTag> mainWriter = sim.BuildTagTable(true, true);
  const std::vector<TSimTag> mainReader = sim.BuildTagTable(false, true);
  const std::vector<TSimTag> backWriter = sim.BuildTagTable(true, false);
  const std::vector<TSimTag> backReader = sim.BuildTagTable(false, false);
  ASSERT_EQ(mainWriter.size(), 5u);
  EXPECT_EQ(mainWriter[0].Block, dout);
  EXPECT_EQ(mainWriter[1].Block, imit);
  EXPECT_EQ(mainWriter[1].Field, 7);
  EXPECT_EQ(Names(mainWriter)[2], "LowRead");
  EXPECT_EQ(Names(mainWriter)[3], "LowWrt");
  EXPECT_EQ(Names(mainWriter)[4], "BackWrt");
  ASSERT_EQ(mainReader.size(), 5u);
  EXPECT_EQ(mainReader[0].Block, di);
  EXPECT_EQ(mainReader[1].Field, 8);
  EXPECT_EQ(mainReader[1].Name, mainWriter[1].Name) << "the port's two tags meet";
  EXPECT_EQ(mainReader[4].Address, sim.LinkState(1));
  EXPECT_EQ(mainReader[4].Type, dtByte);
  ASSERT_EQ(backWriter.size(), 3u);
  EXPECT_EQ(backWriter[0].Block, ao);
  EXPECT_EQ(backWriter[1].Field, 254);
  EXPECT_EQ(Names(backWriter)[2], "BackWrt");
  ASSERT_EQ(backReader.size(), 4u);
  EXPECT_EQ(backReader[2].Block, ai);
  EXPECT_EQ(backReader[3].Address, sim.LinkState(3));
}

TEST_F(Simulation, TagsAreNumberedByOneByteWithTheLinksOwn) {
  // The back link adds one tag of its own; the main link three.
  struct Case {
    int agr;
    int channels;  // over two analog boards
    bool fits;
  } cases[] = {{2, 254, true}, {2, 255, false}, {1, 252, true}, {1, 253, false}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.channels);
    auto* a = Board<TFBIOFltInp>(c.agr, 2, "A", ioAnalogIn, 200, 1);
    auto* b = Board<TFBIOFltInp>(c.agr, 3, "B", ioAnalogIn, c.channels - 200, 2);
    TDeviceSimulation sim(dev);
    if (c.fits)
      EXPECT_EQ(sim.BuildTagTable(false, c.agr == 1).size(), 255u);
    else
      EXPECT_THROW(sim.BuildTagTable(false, c.agr == 1), vante::EAssertionFailed);
    delete dev->Agrs[c.agr]->TakeFB(a->FBIndex);
    delete dev->Agrs[c.agr]->TakeFB(b->FBIndex);
  }
}

// Two boards with the same identification on one link: the start is abandoned with the message, no
// link starts and no port opens; the dispatchers go back with the controller's stop.
TEST_F(Simulation, ADuplicateIdentificationAbandonsTheStart) {
  Board<TFBIOBoolOut>(1, 2, "Do1", ioDiscreteOut, 8, 1);
  Board<TFBIOBoolOut>(1, 3, "Do2", ioDiscreteOut, 4, 1);
  auto* imitator = Block<TTestDisp>(1, 4, "Imit", catIoDispatcher, kTestDispSub);
  imitator->SubType = kDispImitSubType;  // the dispatcher imitator keeps its exchange
  ExternalImitation = 1;
  dev->Initialize();
  auto* sim = dynamic_cast<TDeviceSimulation*>(dev->Simulation.get());
  ASSERT_NE(sim, nullptr);
  EXPECT_TRUE(sim->Enabled());
  const std::vector<TFB*> preServe = dev->PreServeList;
  ASSERT_EQ(preServe.size(), 3u);
  EXPECT_THROW(sim->Step(), vante::EAbort);
  const std::string expected =
      "При создании DataLink для внешней имитации проекта Pech1 (записи поля DO ФБ A1.Do2 на СУ в "
      "контроллере Pech1) нашлись одинаковые имена (я010000S=я010000S) тэгов c полем DO ФБ A1.Do1";
  ASSERT_EQ(shown, std::vector<std::string>{expected});
  EXPECT_TRUE(sim->MainWriter().Tags.empty());
  EXPECT_EQ(sim->MainWriter().TagCount, 0);
  EXPECT_FALSE(sim->Conf().Started());
  EXPECT_EQ(sim->UdpPort().Connected, psClosed);
  EXPECT_FALSE(sim->Initialized());
  EXPECT_EQ(sim->TakenDispatchers(), (std::vector<TFBIODisp*>{disp2, disp1}));
  EXPECT_EQ(dev->PreServeList, std::vector<TFB*>{imitator});
  // Not tried again on every scan.
  EXPECT_FALSE(sim->Step());
  EXPECT_EQ(shown.size(), 1u);
  // The controller's stop gives the dispatchers back; a new start tries once more.
  sim->Stop();
  EXPECT_TRUE(sim->TakenDispatchers().empty());
  EXPECT_EQ(dev->PreServeList.size(), 3u);
  EXPECT_EQ(disp1->Ready, 0);
  sim->Start();
  EXPECT_THROW(sim->Step(), vante::EAbort);
  EXPECT_EQ(shown.size(), 2u);
  sim->Stop();
}

TEST_F(Simulation, StopAndResumeMessages) {
  TDeviceSimulation sim(dev);
  sim.Start();
  sim.SetEnabled(true);  // quiet after a start
  EXPECT_TRUE(shown.empty());
  sim.SetEnabled(false);
  sim.SetEnabled(true);
  EXPECT_EQ(shown, (std::vector<std::string>{"Имитация для контроллера Pech1 прекращена"}));
  // A step clears the quiet mark: the next resume speaks (a duplicate stops this step early).
  Board<TFBIOBoolOut>(1, 2, "Do1", ioDiscreteOut, 8, 1);
  Board<TFBIOBoolOut>(1, 3, "Do2", ioDiscreteOut, 8, 1);
  EXPECT_THROW(sim.Step(), vante::EAbort);
  shown.clear();
  sim.SetEnabled(false);
  sim.SetEnabled(true);
  EXPECT_EQ(shown, (std::vector<std::string>{"Имитация для контроллера Pech1 прекращена",
                                             "Имитация для контроллера Pech1 возобновлена"}));
}

TEST_F(Simulation, LevelsAndLinkStatesBeforeAnyLink) {
  TDeviceSimulation sim(dev);
  EXPECT_EQ(*sim.LinkState(0), lsNoLink);
  EXPECT_EQ(*sim.LinkState(1), lsNoLink);
  EXPECT_EQ(*sim.LinkState(2), lsNoLink);  // the back reader, not attached
  EXPECT_EQ(*sim.LinkState(3), lsNoLink);
  EXPECT_THROW(sim.LinkState(4), vante::ERangeError);
  EXPECT_FALSE(sim.Active());
  sim.OutputsChanged(disp2);
  EXPECT_FALSE(sim.InputsArrived(disp1));
  // A controller on the lower level has no back link: what the partner reports stands in for it.
  dev->Flags &= uint16_t(~fbOnlySU);
  TDeviceSimulation lower(dev);
  EXPECT_FALSE(lower.HasBack());
  EXPECT_EQ(*lower.LinkState(2), lsUnknown);
  lower.OutputsChanged(disp1);
  EXPECT_THROW(lower.OutputsChanged(disp2), vante::EAssertionFailed);
  EXPECT_THROW(lower.InputsArrived(disp2), vante::EAssertionFailed);
}

}  // namespace
}  // namespace kolt_io
