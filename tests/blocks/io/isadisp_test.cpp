// The ISA board dispatchers: base addresses, choices, channel counts, default points, the gain codes
// and multiplexer ranges of the AI16-5A, and every design-check text.
#include <gtest/gtest.h>

#include <string>
#include <utility>
#include <vector>

#include "blocks/io/io_fixture.h"
#include "blocks/io/qvioisa.h"
#include "kolt/base/qvbputil.h"
#include "kolt/block/qvfbutil.h"
#include "kolt/io/qvfbios.h"

namespace blocks_test {
namespace {

using namespace kolt;
using namespace blocks;

class IsaDisp : public IOFixture {
protected:
  // Adds a dispatcher of the subtype named "ISA" and casts it; only subtypes derived from
  // TFBISADisp may be passed.
  TFBISADisp* Isa(uint16_t sub) { return static_cast<TFBISADisp*>(Disp(sub, "ISA")); }
  // Returns the design check's text; empty when the check finds nothing.
  static std::string Check(TFB* d) {
    std::string text;
    d->CheckSettings(text);
    return text;
  }
  // Expands "#n" into the description of point n (1-based) and "#d" into the dispatcher's.
  static std::string Expand(std::string e, const std::vector<TFBIOBoard*>& pts, const TFB* d) {
    // Tags are replaced from the highest number down, so "#12" is replaced before "#1" could match
    // its first two characters.
    for (size_t n = pts.size(); n-- > 0;) {
      const std::string tag = "#" + std::to_string(n + 1);
      for (size_t at; (at = e.find(tag)) != std::string::npos;) e.replace(at, tag.size(), DescribeFB(pts[n]));
    }
    // "#d" is replaced after the points, with the dispatcher's description.
    for (size_t at; (at = e.find("#d")) != std::string::npos;) e.replace(at, 2, DescribeFB(d));
    return e;
  }
};

TEST_F(IsaDisp, DesignCheckTexts) {
  struct Pt {
    uint16_t sub;
    uint8_t unit, type;
    uint16_t prop1;
  };
  struct Case {
    const char* what;
    uint16_t disp;
    uint16_t size;  // PetType / AclType
    uint16_t base;
    std::vector<Pt> points;
    std::vector<std::string> expect;
  };
  // The subtypes' type names, as they appear in the messages, are fetched rather than written out.
  const std::string di = FBTypeName(catIoBoard, ioDiscreteIn, 0), ai = FBTypeName(catIoBoard, ioAnalogIn, 0),
                    ri = FBTypeName(catIoBoard, ioRealIn, 0), ao = FBTypeName(catIoBoard, ioAnalogOut, 0);
  // Each row gives the dispatcher subtype, board size, base address, the points as subtype, unit
  // number, unit type and Prop1, and the messages in order. An empty message list means the layout
  // passes.
  const Case cases[] = {
      {"A-821 complete",
       kDispA821Sub,
       0,
       0x220,
       {{1, 0, 0, 0}, {2, 0, 0, 0}, {3, 0, 1, 16}, {4, 0, 0, 0}},
       {}},
      {"A-821 input on unit 1",
       kDispA821Sub,
       0,
       0x220,
       {{3, 1, 1, 16}},
       {"Номер канала для A821 в #1 должен быть 0"}},
      {"A-821 real input", kDispA821Sub, 0, 0x220, {{5, 0, 0, 0}}, {"#1 для A821 не может быть типа " + ri}},
      {"PET-48DIO units 1-6", kDispP48DSub, 2, 0x300, {{1, 1, 0, 0}, {2, 6, 0, 0}}, {}},
      {"PET-48DIO unit 7 and a duplicate",
       kDispP48DSub,
       2,
       0x300,
       {{1, 3, 0, 0}, {2, 3, 0, 0}, {1, 7, 0, 0}},
       {"#1 и #2 для PET-48DIO должны иметь разные номера устройств (сейчас оба 3).",
        "У #3 номер канала для PET-48DIO должен быть от 1 до 6, а не 7"}},
      {"PET analogue input",
       kDispP48DSub,
       1,
       0x300,
       {{3, 1, 0, 0}},
       {"#1 для PET-24DIO не может быть типа " + ai}},
      {"ACL-7122 144 DIO at $2D0",
       kDisp7122Sub,
       6,
       0x2D0,
       {{1, 1, 0, 0}},
       {"Базовый адрес для #d должен быть кратен $20"}},
      {"ACL-7122 144 DIO at $2C0", kDisp7122Sub, 6, 0x2C0, {{1, 1, 0, 0}, {2, 18, 0, 0}}, {}},
      {"ACL-7124 units",
       kDisp7122Sub,
       1,
       0x204,
       {{2, 4, 0, 0}},
       {"У #1 номер канала для ACL-7124 24DIO должен быть от 1 до 3, а не 4"}},
      {"DO32-5 input",
       kDispDO32Sub,
       0,
       0x110,
       {{1, 1, 0, 0}, {2, 4, 0, 0}},
       {"#1 для DO32-5 не может быть типа " + di}},
      {"DI32-5 analogue input on unit 4",
       kDispDI32Sub,
       0,
       0x110,
       {{1, 1, 0, 0}, {3, 4, 1, 10}},
       {"Номер устройства #2 для DI32-5 D00 должен быть 5"}},
      {"DI32-5 analogue input on unit 5", kDispDI32Sub, 0, 0x110, {{3, 5, 1, 10}}, {}},
      {"UNIO96-1",
       kDispU96Sub,
       0,
       0x110,
       {{2, 1, 0, 0}, {4, 2, 0, 0}, {3, 12, 1, 0}},
       {"#2 для UNIO96-1 не может быть типа " + ao, "Номер устройства #3 для UNIO96-1 должен быть 13"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    TFBISADisp* d = Isa(c.disp);
    d->BaseAddr = c.base;
    // Only the group dispatchers have a board size; on the others the Size column is ignored.
    if (auto* g = dynamic_cast<TFBDispDIOGroups*>(d)) g->Size = c.size;
    std::vector<TFBIOBoard*> pts;
    // Point takes the unit type before the unit number, so the Pt fields are passed in the other
    // order.
    for (const Pt& p : c.points) pts.push_back(Point(d, p.sub, p.type, p.unit, p.prop1));
    std::string want;
    // Each expected pattern is expanded with this case's points and dispatcher, then joined in
    // order.
    for (const std::string& e : c.expect) want = JoinLines(want, Expand(e, pts, d));
    EXPECT_EQ(Check(d), want);
  }
}

TEST_F(IsaDisp, AI16DesignCheckTexts) {
  const std::string ao = FBTypeName(catIoBoard, ioAnalogOut, 0), ri = FBTypeName(catIoBoard, ioRealIn, 0);
  struct Pt {
    uint16_t sub;
    uint8_t unit, type;
    uint16_t prop1;
  };
  struct Case {
    const char* what;
    std::vector<Pt> points;
    std::vector<std::string> expect;
  };
  // Every row uses a fresh AI16-5A dispatcher; the points are subtype, unit number, unit type and
  // Prop1. The first row is the same layout CreateDefaultBoards makes, and it passes.
  const Case cases[] = {
      {"the defaults", {{3, 0, 1, 16}, {4, 0, 0, 0}, {3, 1, 3, 32}}, {}},
      {"a multiplexer without the board's input",
       {{3, 2, 2, 32}},
       {"Один из ФБ АЦП для AI16-5A должен иметь номер 0"}},
      {"differential with a multiplexer and a discrete output",
       {{3, 0, 1, 8}, {3, 1, 4, 32}, {2, 0, 0, 0}},
       {"При наличии AIMUX для AI16-5A у #1 должен быть установлен однопроводной (а не дифференциальный) "
        "режим",
        "При наличии AIMUX нельзя иметь ФБ дискретного вывода для AI16-5A",
        "#1 для подключения дочерних AIMUX к AI16-5A должна быть настроена на однопроводное, а не на "
        "дифференциальное подключение."}},
      {"differential without multiplexers", {{3, 0, 1, 8}}, {}},
      {"units and types",
       {{3, 0, 1, 16}, {4, 1, 0, 0}, {3, 17, 2, 32}, {3, 5, 1, 16}, {5, 0, 0, 0}},
       {"Номер канала для AI16-5A в #2 должен быть 0",
        "У #3 номер канала для AIMUX-32C должен быть от 1 до 16, а не 17",
        "У #4 номер канала для AI16-5A должен быть от 0, а не 5", "#5 для AI16-5A не может быть типа " + ri}},
      {"duplicates",
       {{3, 0, 1, 16}, {3, 2, 2, 32}, {3, 2, 3, 32}, {4, 0, 0, 0}, {4, 0, 0, 0}},
       {"#2 и #3 для AI16-5A должны иметь разные номера устройств (сейчас оба 2).",
        "#4 и #5 для AI16-5A должны иметь разные типы ФБ (сейчас оба " + ao + ")."}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    TFBISADisp* d = Isa(kDispAI16Sub);
    std::vector<TFBIOBoard*> pts;
    for (const Pt& p : c.points) pts.push_back(Point(d, p.sub, p.type, p.unit, p.prop1));
    std::string want;
    for (const std::string& e : c.expect) want = JoinLines(want, Expand(e, pts, d));
    EXPECT_EQ(Check(d), want);
  }
}

TEST_F(IsaDisp, PlacementIsCheckedAndEverythingOnTheMiddleLevelRefused) {
  TFBISADisp* d = Isa(kDispDO32Sub);
  // A dispatcher made through the type registry already carries fbOnlyNU.
  std::unique_ptr<TFB> created(CreateFbByType(nullptr, PackRef(1, 1, 0), catIoDispatcher, kDispA821Sub, 0));
  EXPECT_TRUE(created->Flags & fbOnlyNU);
  // Clearing the flag makes the check ask for it back; setting it again clears the message.
  d->Flags &= uint16_t(~fbOnlyNU);
  EXPECT_EQ(Check(d),
            DescribeFB(d) + " может выполняться только на НУ. Установите ошибочно сброшенный флаг.");
  d->Flags |= fbOnlyNU;
  EXPECT_EQ(Check(d), "");
  // Inside this scope the check refuses the dispatcher even with its flag set, reporting it cannot
  // run on the middle level.
  SwitchScope allOnSU(ProgramKind.load(), false, true);
  EXPECT_EQ(Check(d),
            DescribeFB(d) + " не может выполняться на СУ. Отключите режим \"Выполнять все на СУ\".");
}

TEST_F(IsaDisp, BaseAddressesAndChoices) {
  struct Case {
    uint16_t sub;
    size_t count;
    const char *first, *last, *def;
    uint16_t defAddr;
  };
  // Each row: subtype, number of base address choices, first and last choice text, the default
  // choice text and the default address.
  for (const Case& c : {Case{kDispA821Sub, 32, "$200", "$3F0", "$220", 0x220},
                        Case{kDispP48DSub, 512, "$000", "$3FE", "$300", 0x300},
                        Case{kDispDO32Sub, 64, "$000", "$3F0", "$110", 0x110},
                        Case{kDispDI32Sub, 64, "$000", "$3F0", "$110", 0x110},
                        Case{kDispU96Sub, 64, "$000", "$3F0", "$110", 0x110},
                        Case{kDispAI16Sub, 64, "$000", "$3F0", "$150", 0x150},
                        Case{kDisp7122Sub, 128, "$200", "$3FC", "$2C0", 0x2C0}}) {
    SCOPED_TRACE(c.sub);
    TFBISADisp* d = Isa(c.sub);
    TChoiceList list;
    int def = -1;
    // def is an index into the list; after the call the dispatcher's BaseAddr and DispatcherPort
    // both hold the default address.
    d->FillBaseAddresses(list, def);
    ASSERT_EQ(list.size(), c.count);
    EXPECT_EQ(list.front().Text, c.first);
    EXPECT_EQ(list.back().Text, c.last);
    ASSERT_GE(def, 0);
    EXPECT_EQ(list[size_t(def)].Text, c.def);
    EXPECT_EQ(d->BaseAddr, c.defAddr);
    EXPECT_EQ(d->DispatcherPort(), c.defAddr);
    // After Initialize every ISA dispatcher is Ready, and none offers timings, a poll pause or a
    // speed.
    d->Initialize();
    EXPECT_EQ(d->Ready, 1);
    EXPECT_FALSE(d->HasTimings() || d->HasPollPause(nullptr) || d->HasSpeed());
  }

  auto* di32 = static_cast<TFBDispDI32*>(Isa(kDispDI32Sub));
  TFBIOBoard* ain = Point(di32, ioAnalogIn, 1, 5, 10, 24);
  TChoiceList list;
  std::string caption;
  int32_t def = -1;
  // 255 choices whose values run from 1, so position 254 has value 255; the default is the point's
  // Prop2, 24.
  di32->FillProp2List(caption, def, ain, list);
  ASSERT_EQ(list.size(), 255u);
  EXPECT_EQ(caption, "Единица измерения");
  EXPECT_EQ(def, 24);
  EXPECT_EQ(list[0].Text, "12.50 Мгц");
  EXPECT_EQ(list[23].Text, " 1.00 Мгц");
  EXPECT_EQ(list[254].Text, " 0.10 Мгц");
  EXPECT_EQ(list[254].Value, 255);
  // 32 choices; value 11 at position 10 is "Unit 2 Ch 3", the third entry of the second group of
  // eight, as with eight channels per unit.
  di32->FillTypeList(list, ain);
  ASSERT_EQ(list.size(), 32u);
  EXPECT_EQ(list[10].Text, "Unit 2 Ch 3");
  EXPECT_EQ(list[10].Value, 11);
  di32->FillProp1List(caption, def, ain, list);
  EXPECT_EQ(def, 10);
  EXPECT_EQ(ListText(list),
            "1 период=0|10 периодов=10|25 периодов=25|50 периодов=50|100 периодов=100|150 "
            "периодов=150|200 периодов=200|255 периодов=255");
  // A discrete input on the same dispatcher gets a different Prop1 caption and list.
  di32->FillProp1List(caption, def, Point(di32, ioDiscreteIn, 0, 1), list);
  EXPECT_EQ(caption + ":" + ListText(list), "Время антидребезга:40 нс=0|400 нс=1|4.5 мс=2|140 мс=3");

  auto* u96 = static_cast<TFBDispU96*>(Isa(kDispU96Sub));
  u96->FillTypeList(list, Point(u96, ioAnalogIn, 0, 13));
  ASSERT_EQ(list.size(), 96u);
  EXPECT_EQ(list.back().Text, "Unit 12 Ch 8");
  EXPECT_EQ(list.back().Value, 96);
  int32_t value = -1;
  u96->AntiFlood = 2;
  // The board's AntiFlood, 2, comes back as the selected value.
  u96->FillBoardProps(caption, list, value);
  EXPECT_EQ(caption + ":" + std::to_string(value) + ":" + ListText(list),
            "Время анти-дребезга:2:40 нс=0|320 нс=1|2 мс=2|60 мс=3");

  auto* a821 = static_cast<TFBDispA821*>(Isa(kDispA821Sub));
  TFBIOBoard* low = Point(a821, ioAnalogIn, 1, 0, 16);
  TFBIOBoard* high = Point(a821, ioAnalogIn, 2, 0, 16);
  // Points of unit type 1 and 2 are offered different range lists.
  a821->FillProp2List(caption, def, low, list);
  EXPECT_EQ(ListText(list), "-5-+5V=0|-2.5-+2.5V=1|-1.25-+1.25V=2|-625-+625mV=3");
  a821->FillProp2List(caption, def, high, list);
  EXPECT_EQ(caption + ":" + ListText(list), "Диапазон измерений:-5-+5V=0|-0.5-+0.5V=1|-50-+50mV=2|-5-+5mV=3");
  // The Prop1 values are channel counts: 16 for single-ended and 8 for differential, which matches
  // the A-821 rows of ChannelCountsAndRanges.
  a821->FillProp1List(caption, def, low, list);
  EXPECT_EQ(caption + ":" + std::to_string(def) + ":" + ListText(list),
            "Тип входов:16:Однопроводной=16|Диференциальный=8");
  a821->FillTypeList(list, low);
  EXPECT_EQ(ListText(list), "A821L=1|A821H=2");

  auto* pet = static_cast<TFBDispDIOGroups*>(Isa(kDispP48DSub));
  // The PET dispatcher's size starts at 2, the value the "PET-48DIO" rows of the design check use.
  pet->FillBoardProps(caption, list, value);
  EXPECT_EQ(caption + ":" + std::to_string(value), "Тип платы:2");
  EXPECT_EQ(list.back().Text, "PET-144DIO");
  auto* acl = static_cast<TFBDispDIOGroups*>(Isa(kDisp7122Sub));
  acl->FillBoardProps(caption, list, value);
  EXPECT_EQ(value, 6);
  EXPECT_EQ(ListText(list),
            "ACL-7124 24DIO=1|ACL-712x 48 DIO=2|ACL-712x 72 DIO=3|ACL-7122 96 DIO=4|ACL-712x 120 "
            "DIO=5|ACL-7122 144 DIO=6");
}

TEST_F(IsaDisp, ChannelCountsAndRanges) {
  TFB* a821 = Isa(kDispA821Sub);
  TFB* pet = Isa(kDispP48DSub);
  // Size 4 is set so that the row for unit 12 has channels, while unit 13 has none.
  static_cast<TFBDispDIOGroups*>(pet)->Size = 4;
  TFB* do32 = Isa(kDispDO32Sub);
  TFB* di32 = Isa(kDispDI32Sub);
  TFB* u96 = Isa(kDispU96Sub);
  TFB* ai16 = Isa(kDispAI16Sub);
  TFB* acl = Isa(kDisp7122Sub);
  struct Case {
    TFB* d;
    uint16_t sub;
    uint8_t unit;
    uint16_t prop1;
    int channels;
  };
  // Each row: dispatcher, point subtype, unit number, Prop1, and the channel count UpdateChannels
  // should give; 0 means the dispatcher cannot serve that point.
  const Case cases[] = {
      {a821, ioDiscreteIn, 0, 0, 16}, {a821, ioAnalogIn, 0, 8, 8},    {a821, ioAnalogIn, 0, 16, 16},
      {a821, ioAnalogOut, 0, 0, 1},   {a821, ioAnalogIn, 1, 16, 0},   {a821, ioRealIn, 0, 0, 0},
      {pet, ioDiscreteOut, 12, 0, 8},  // PET-96DIO: every port up to 12
      {pet, ioDiscreteOut, 13, 0, 0}, {pet, ioAnalogIn, 1, 0, 0},     {acl, ioDiscreteIn, 18, 0, 8},
      {do32, ioDiscreteOut, 4, 0, 8}, {do32, ioDiscreteIn, 1, 0, 0},  {di32, ioAnalogIn, 5, 0, 1},
      {di32, ioAnalogIn, 4, 0, 0},    {di32, ioDiscreteIn, 4, 0, 8},  {u96, ioDiscreteIn, 12, 0, 8},
      {u96, ioAnalogIn, 13, 0, 1},    {ai16, ioAnalogIn, 16, 32, 32}, {ai16, ioAnalogIn, 0, 16, 16},
      {ai16, ioAnalogOut, 0, 0, 2},   {ai16, ioDiscreteOut, 0, 0, 8}, {ai16, ioAnalogOut, 1, 0, 0},
  };
  for (const Case& c : cases) {
    // Every point gets unit type 0; only the unit number and Prop1 vary.
    TFBIOBoard* p = Point(c.d, c.sub, 0, c.unit, c.prop1);
    p->UpdateChannels();
    EXPECT_EQ(p->Channels, c.channels) << DescribeFB(c.d) << " subtype " << c.sub << " unit " << int(c.unit);
  }
  struct Range {
    TFB* d;
    uint16_t sub;
    int32_t lo, hi;
    bool word;
  };
  // Each row: dispatcher, subtype, expected low and high value, and whether the values are
  // unsigned words.
  for (const Range& r :
       {Range{a821, ioAnalogIn, 0, 4095, true}, Range{a821, ioAnalogOut, 0, 4095, true},
        Range{di32, ioAnalogIn, 0, 65535, true}, Range{u96, ioAnalogIn, 0, 32767, true},
        Range{ai16, ioAnalogIn, -8192, 8191, false}, Range{ai16, ioAnalogOut, 0, 4095, true}}) {
    auto* p = static_cast<TFBIOFlt*>(Point(r.d, r.sub, 0, 0));
    static_cast<TFBIODisp*>(r.d)->InitBoard(p);
    EXPECT_EQ(p->IsWord != 0, r.word);
    // Signed ranges are read through int16_t, so -8192 comes back as stored; word ranges are read
    // as they are.
    EXPECT_EQ(r.word ? int32_t(p->MinValue) : int32_t(int16_t(p->MinValue)), r.lo);
    EXPECT_EQ(r.word ? int32_t(p->MaxValue) : int32_t(int16_t(p->MaxValue)), r.hi);
  }
}

TEST_F(IsaDisp, DefaultPoints) {
  struct Made {
    uint16_t sub;
    uint8_t unit, type;
    uint16_t prop1, prop2;
    uint8_t channels;
    bool operator==(const Made&) const = default;
  };
  // Runs CreateDefaultBoards with a callback that makes each point on unit 0 and records the unit
  // asked for; each board's UnitNo must then equal that unit, in creation order.
  auto make = [&](TFBISADisp* d) {
    std::vector<Made> made;
    std::vector<uint8_t> units;
    d->CreateDefaultBoards([&](uint16_t sub, uint8_t unit) {
      units.push_back(unit);
      return Point(d, sub, 0, 0);
    });
    for (size_t k = 0; k < units.size(); ++k) EXPECT_EQ(units[k], d->Boards[k]->UnitNo);
    // Each board is reduced to subtype, unit number, unit type, Prop1, Prop2 and channel count for
    // comparison.
    for (TFBIOBoard* p : d->Boards)
      made.push_back({p->SubType, p->UnitNo, p->UnitType, p->Prop1, p->Prop2, p->Channels});
    return made;
  };
  EXPECT_EQ(make(Isa(kDispA821Sub)),
            (std::vector<Made>{
                {1, 0, 0, 0, 0, 16}, {2, 0, 0, 0, 0, 16}, {3, 0, 1, 16, 0, 16}, {4, 0, 0, 0, 0, 1}}));
  EXPECT_EQ(make(Isa(kDispP48DSub)), (std::vector<Made>{{2, 1, 0, 0, 0, 8},
                                                        {2, 2, 0, 0, 0, 8},
                                                        {2, 3, 0, 0, 0, 8},
                                                        {1, 4, 0, 0, 0, 8},
                                                        {1, 5, 0, 0, 0, 8},
                                                        {1, 6, 0, 0, 0, 8}}));
  const std::vector<Made> acl = make(Isa(kDisp7122Sub));
  // The 144-line board makes 18 ports on units 1 to 18 in groups of three, alternating outputs and
  // inputs: units 1-3 outputs, 4-6 inputs, 7-9 outputs, and so on.
  ASSERT_EQ(acl.size(), 18u);
  for (size_t k = 0; k < acl.size(); ++k) {
    EXPECT_EQ(acl[k].unit, k + 1);
    EXPECT_EQ(acl[k].sub, (k / 3) % 2 == 0 ? ioDiscreteOut : ioDiscreteIn);
    EXPECT_EQ(acl[k].channels, 8) << "every port of the larger boards has its channels";
  }
  EXPECT_EQ(
      make(Isa(kDispDO32Sub)),
      (std::vector<Made>{{2, 1, 0, 0, 0, 8}, {2, 2, 0, 0, 0, 8}, {2, 3, 0, 0, 0, 8}, {2, 4, 0, 0, 0, 8}}));
  EXPECT_EQ(make(Isa(kDispDI32Sub)), (std::vector<Made>{{1, 1, 0, 0, 0, 8},
                                                        {1, 2, 0, 0, 0, 8},
                                                        {1, 3, 0, 0, 0, 8},
                                                        {1, 4, 0, 0, 0, 8},
                                                        {3, 5, 1, 10, 24, 1}}));
  const std::vector<Made> u96 = make(Isa(kDispU96Sub));
  // 13 boards: the expected rows show units 6 and 7 as the switch from one discrete subtype to the
  // other, and unit 13 as a one-channel analogue input.
  ASSERT_EQ(u96.size(), 13u);
  EXPECT_EQ(u96[5], (Made{2, 6, 0, 0, 0, 8}));
  EXPECT_EQ(u96[6], (Made{1, 7, 0, 0, 0, 8}));
  EXPECT_EQ(u96[12], (Made{3, 13, 1, 0, 0, 1}));
  EXPECT_EQ(make(Isa(kDispAI16Sub)),
            (std::vector<Made>{{3, 0, 1, 16, 0, 16}, {4, 0, 0, 0, 0, 2}, {3, 1, 3, 32, 0, 32}}));
}

TEST_F(IsaDisp, AI16GainsRangesAndChannelNames) {
  auto* d = static_cast<TFBDispAI16*>(Isa(kDispAI16Sub));
  // Each channel's gain code takes two bits, channels 1 to 8 in Amp1 and 9 to 16 in Amp2.
  d->Amp1 = 0x0003;  // channel 1: code 3
  d->Amp2 = 0x8001;  // channel 9: code 1, channel 16: code 2
  d->Initialize();
  EXPECT_EQ(d->Gains[0], 3);
  EXPECT_EQ(d->Gains[1], 0);
  EXPECT_EQ(d->Gains[8], 1);
  EXPECT_EQ(d->Gains[15], 2);
  d->Gains[4] = 2;
  // PackGains writes the codes back: code 2 for channel 5 lands in bits 8-9, turning 0x0003 into
  // 0x0203, and Amp2 is unchanged.
  d->PackGains();
  EXPECT_EQ(d->Amp1, 0x0203);
  EXPECT_EQ(d->Amp2, 0x8001);

  struct Case {
    uint16_t atype;
    int mux, item, code;
    const char* range;
  };
  // Each row: AType, then the multiplexer, item and code MuxRange takes, and the range text it
  // should return.
  for (const Case& c : {Case{0, 2, 0, 0, "10V"}, Case{0, 2, 3, 3, "1.25V"}, Case{0, 3, 3, 3, "156.25mV"},
                        Case{1, 4, 3, 3, "10mkV"}, Case{1, 3, 1, 1, "500mV"}, Case{0, 3, 2, 2, "625mV"}}) {
    d->AType = c.atype;
    EXPECT_EQ(d->MuxRange(c.mux, c.item, c.code), c.range) << c.mux << " " << c.item << " " << c.code;
  }
  d->AType = 0;
  TFBIOBoard* own = Point(d, ioAnalogIn, 1, 0, 16);
  TFBIOBoard* mux = Point(d, ioAnalogIn, 3, 5, 32);
  own->UpdateChannels();
  TChoiceList list;
  std::string caption;
  int32_t def = -1;
  // The multiplexer point is on unit 5, so its list is built from channel 5's gain code, 2, set
  // through Gains[4] above.
  d->FillProp2List(caption, def, mux, list);  // channel 5: code 2, gain 4
  EXPECT_EQ(
      caption + ":" + ListText(list),
      "Диапазон измерений:-2.5V  -  +2.5V=0|-1.25V  -  +1.25V=1|-625mV  -  +625mV=2|-312.5mV  -  +312.5mV=3");
  // The multiplexer's Prop1 default is 32 and no list is offered; with MuxDiff set the default
  // becomes 16.
  d->FillProp1List(caption, def, mux, list);
  EXPECT_EQ(def, 32);
  EXPECT_TRUE(list.empty());
  d->MuxDiff = 1;
  d->FillProp1List(caption, def, mux, list);
  EXPECT_EQ(def, 16);
  // For the board's own input, Prop2 is the averaging choice instead of a range.
  d->FillProp2List(caption, def, own, list);
  EXPECT_EQ(caption + ":" + ListText(list),
            "Усреднение выборок:Без усреднения=0|2 выборки=1|4 выборки=2|8 выборок=3|16 выборок=4");
  // With a multiplexer on unit 5, the board's own channel 5 has no name while the multiplexer's
  // channel 5 is AI5.
  EXPECT_EQ(own->ChannelName(5), "");
  EXPECT_EQ(own->ChannelName(4), "AI4");
  EXPECT_EQ(mux->ChannelName(5), "AI5");
  // Unit numbers are offered for the multiplexer input and with no point, but not for an analogue
  // output.
  EXPECT_TRUE(d->HasUnitNumbers(mux));
  EXPECT_TRUE(d->HasUnitNumbers(nullptr));
  EXPECT_FALSE(d->HasUnitNumbers(Point(d, ioAnalogOut, 0, 0)));
}

}  // namespace
}  // namespace blocks_test
