// The rack dispatchers: the choices they offer their points, the points' channel counts and first
// channel numbers, and the rack's design check.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "blocks/io/io_fixture.h"
#include "blocks/io/qvio8000.h"
#include "kolt/base/qvbputil.h"
#include "kolt/block/qvfbutil.h"
#include "kolt/io/qvfbios.h"

namespace blocks_test {
namespace {

using namespace kolt;
using namespace blocks;

class Disp8000 : public IOFixture {
protected:
  // Runs the dispatcher's design check and returns the text it gathers; an empty string means no
  // complaint, as the cases with no expected messages show.
  std::string Check(TFB* d) {
    std::string text;
    d->CheckSettings(text);
    return text;
  }
};

TEST_F(Disp8000, ChannelCountsAndFirstChannelNumbers) {
  TFB* dio = Disp(kDisp8000Sub, "DIO");
  TFB* ao = Disp(kDisp8024Sub, "AO");
  TFB* ai = Disp(kDisp8017Sub, "AI");
  struct Case {
    TFB* disp;
    uint16_t sub;
    uint8_t type, slot;
    uint16_t prop1;
    int channels, first;
  };
  // Each row gives the dispatcher, the point's subtype, board type (UnitType), slot (UnitNo) and
  // channel group (Prop1), then the channel count and first channel number UpdateChannels should
  // give. Rows with a count of 0 are settings the rack cannot serve.
  const Case cases[] = {
      {dio, ioDiscreteIn, 3, 0, 0, 16, 0},                                         // 8040, channels 1-16
      {dio, ioDiscreteIn, 3, 0, 1, 16, 16},                                        // 8040, channels 17-32
      {dio, ioDiscreteOut, 4, 7, 1, 16, 16}, {dio, ioDiscreteIn, 5, 1, 0, 16, 0},  // 8042 inputs
      {dio, ioDiscreteOut, 6, 1, 1, 16, 0},  // 8042 outputs: not split, the group names no channels
      {dio, ioDiscreteOut, 16, 2, 0, 6, 0},  // 8060
      {dio, ioDiscreteIn, 3, 8, 0, 0, 0},    // slot out of the rack
      {dio, ioDiscreteIn, 0, 2, 0, 0, 0},    // no board type
      {dio, ioDiscreteIn, 1, 2, 0, 0, 0},    // "<None>"
      {dio, ioAnalogIn, 3, 2, 0, 0, 0},      // not discrete
      {ao, ioAnalogOut, 0, 3, 0, 4, 0},      {ao, ioAnalogOut, 0, 8, 0, 0, 0},
      {ao, ioAnalogIn, 0, 3, 0, 0, 0},   // of the wrong type: no channels
      {ai, ioAnalogIn, 0, 0, 0, 8, 0},   // 8017H
      {ai, ioAnalogIn, 1, 0, 0, 16, 0},  // 8017HS
      {ai, ioAnalogOut, 1, 0, 0, 0, 0},
  };
  for (const Case& c : cases) {
    // Every row makes a fresh point already in its dispatcher's list, so rows sharing a slot do
    // not affect one another's counts here.
    TFBIOBoard* p = Point(c.disp, c.sub, c.type, c.slot, c.prop1);
    SCOPED_TRACE(DescribeFB(c.disp) + " type " + std::to_string(c.type) + " slot " + std::to_string(c.slot));
    // Channels and FstChanNum are only valid after UpdateChannels, which reads the type, slot and
    // group set by Point.
    p->UpdateChannels();
    EXPECT_EQ(p->Channels, c.channels);
    EXPECT_EQ(p->FstChanNum, c.first);
  }
  // The second group's channels are named from 17 on.
  TFBIOBoard* upper = Point(dio, ioDiscreteIn, 3, 5, 1);
  upper->UpdateChannels();
  // ChannelName takes the point's own 1-based channel and adds FstChanNum: channel 1 with first
  // number 16 becomes DI17, channel 16 becomes DI32.
  EXPECT_EQ(upper->ChannelName(1), "DI17");
  EXPECT_EQ(upper->ChannelName(16), "DI32");
}

TEST_F(Disp8000, ChoiceLists) {
  TFB* dio = Disp(kDisp8000Sub, "DIO");
  auto* d = static_cast<TFBIODisp*>(dio);
  TChoiceList list;
  // With no point, the full board type list is offered; values are not positions, e.g. position 22
  // holds value 23.
  d->FillTypeList(list, nullptr);
  ASSERT_EQ(list.size(), 23u);
  EXPECT_EQ(list[2].Text, "8040");
  EXPECT_EQ(list[22].Value, 23);
  TFBIOBoard* out = Point(dio, ioDiscreteOut, 0, 0);
  // For a discrete output point only the types listed in the expected text are offered, each with
  // its own value.
  d->FillTypeList(list, out);
  EXPECT_EQ(ListText(list),
            "<None>=2|8041=4|8042=6|8054=10|8055=12|8056=13|8057=14|8060=16|8063=18|8064=19|8065=20|8066=21|"
            "8068=22|8069=23");

  struct Case {
    uint16_t sub;
    uint8_t type;
    const char* caption;
    int def;
    const char* items;
  };
  // Each row gives subtype, board type, and the caption, default and items FillProp1List should
  // produce. Types 3 and 4 offer two channel groups; type 6 offers no list but defaults to group
  // 1; types 5 and 0 offer nothing.
  const Case cases[] = {
      {ioDiscreteIn, 3, "Каналы", 0, "1-16=0|17-32=1"},
      {ioDiscreteOut, 4, "Каналы", 0, "1-16=0|17-32=1"},
      {ioDiscreteOut, 6, "", 1, ""},  // the second function of the 8042 takes group 1
      {ioDiscreteIn, 5, "", 0, ""},
      {ioDiscreteIn, 0, "", 0, ""},
  };
  for (const Case& c : cases) {
    TFBIOBoard* p = Point(dio, c.sub, c.type, 0);
    // Caption and default start non-empty and at -1 so the rows show FillProp1List overwrites them
    // even when it offers no list.
    std::string caption = "x";
    int32_t def = -1;
    d->FillProp1List(caption, def, p, list);
    EXPECT_EQ(caption, c.caption) << int(c.type);
    EXPECT_EQ(def, c.def) << int(c.type);
    EXPECT_EQ(ListText(list), c.items) << int(c.type);
  }
  // The poll pause is offered with no point and for group 0 of type 3, but not for that type's
  // group 1 nor for the output point.
  EXPECT_TRUE(d->HasPollPause(nullptr));
  EXPECT_TRUE(d->HasPollPause(Point(dio, ioDiscreteIn, 3, 0, 0)));
  EXPECT_FALSE(d->HasPollPause(Point(dio, ioDiscreteIn, 3, 0, 1)));
  EXPECT_FALSE(d->HasPollPause(out));
  EXPECT_TRUE(d->HasUnitNumbers(out));
  EXPECT_FALSE(d->HasSpeed());
  EXPECT_FALSE(d->HasTimings());

  auto* ao = static_cast<TFBIODisp*>(Disp(kDisp8024Sub, "AO"));
  auto* ai = static_cast<TFBIODisp*>(Disp(kDisp8017Sub, "AI"));
  std::string caption;
  int32_t def = -1;
  // The analogue output rack offers only a Prop1 choice and no board types, while the analogue
  // input rack offers both.
  ao->FillProp1List(caption, def, nullptr, list);
  EXPECT_EQ(caption + ":" + ListText(list), "Выход:Напряжение=0|Ток=1");
  ao->FillTypeList(list, nullptr);
  EXPECT_TRUE(list.empty());
  ai->FillTypeList(list, nullptr);
  EXPECT_EQ(ListText(list), "8017H=0|8017HS=1");
  ai->FillProp1List(caption, def, nullptr, list);
  EXPECT_EQ(caption + ":" + ListText(list),
            "Диапазон:+/-10.0  V=0|+/- 5.0  V=1|+/- 2.5  V=2|+/- 1.25 V=3|+/- 20.0 mA=4");
  EXPECT_EQ(def, 0);
  EXPECT_TRUE(ai->HasPollPause(nullptr));
  EXPECT_FALSE(ao->HasPollPause(nullptr));

  // The 8017's channels are signed over -8192..8191.
  auto* a = static_cast<TFBIOFlt*>(Point(ai, ioAnalogIn, 0, 0));
  // InitBoard sets the value range; IsWord 0 marks the values as signed, so the test reads
  // MinValue and MaxValue through int16_t.
  ai->InitBoard(a);
  EXPECT_EQ(a->IsWord, 0);
  EXPECT_EQ(int16_t(a->MinValue), -8192);
  EXPECT_EQ(int16_t(a->MaxValue), 8191);
}

TEST_F(Disp8000, DesignCheckOfTheDiscreteRack) {
  struct Pt {
    uint16_t sub;
    uint8_t type, slot;
    uint16_t prop1;
  };
  struct Case {
    const char* what;
    std::vector<Pt> points;
    // Message patterns; "#n" stands for the description of point n (1-based).
    std::vector<std::string> expect;
  };
  // Each row names the case, lists its points and the messages the check must give, in order.
  // Empty expectations mean the layout is accepted.
  const Case cases[] = {
      {"8040 in two groups", {{ioDiscreteIn, 3, 0, 0}, {ioDiscreteIn, 3, 0, 1}}, {}},
      {"8042 split", {{ioDiscreteIn, 5, 2, 0}, {ioDiscreteOut, 6, 2, 1}}, {}},
      {"second group alone",
       {{ioDiscreteIn, 3, 4, 1}},
       {"Для слота 4 (8040) не найдено одно из УСО. Проверьте все УСО для этого слота"}},
      {"two boards in one slot",
       {{ioDiscreteIn, 3, 1, 0}, {ioDiscreteOut, 4, 1, 1}},
       {"В #2 указан неверный номер слота (1) или тип платы (8041). Проверьте все УСО для этого слота"}},
      {"duplicate",
       {{ioDiscreteIn, 7, 3, 0}, {ioDiscreteIn, 9, 3, 0}},
       {"В #2 указан неверный (дубликатный) номер слота (3). Проверьте все УСО для этого слота"}},
      {"wrong kind",
       {{ioAnalogIn, 3, 0, 0}},
       {"#1 неверного типа. Диспетчер 80xx DIO обсуживает только логический ввод-вывод"}},
      {"slot", {{ioDiscreteIn, 3, 9, 0}}, {"В #1 не настроен номер слота (0-7)"}},
      {"no board", {{ioDiscreteIn, 0, 2, 0}}, {"В #1 не настроен тип платы"}},
      {"group", {{ioDiscreteIn, 8, 2, 2}}, {"В #1 указан неверный номер группы каналов."}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // A fresh dispatcher per row, so points of earlier rows never meet those of this one in the
    // check.
    TFB* d = Disp(kDisp8000Sub, "DIO");
    std::vector<TFBIOBoard*> pts;
    for (const Pt& p : c.points) pts.push_back(Point(d, p.sub, p.type, p.slot, p.prop1));
    std::string want;
    // The pattern is taken by value so every "#n" in it can be replaced in place by that point's
    // description.
    for (std::string e : c.expect) {
      for (size_t n = 0; n < pts.size(); ++n) {
        const std::string tag = "#" + std::to_string(n + 1);
        for (size_t at; (at = e.find(tag)) != std::string::npos;)
          e.replace(at, tag.size(), DescribeFB(pts[n]));
      }
      // Messages are joined in the order listed; the analogue rack test shows they are separated
      // by CR LF.
      want = JoinLines(want, e);
    }
    EXPECT_EQ(Check(d), want);
  }
}

TEST_F(Disp8000, DesignCheckOfTheAnalogueRacks) {
  TFB* ao = Disp(kDisp8024Sub, "AO");
  // Three faults in one rack: an input on the output rack, a second point in slot 1 (only the
  // later one is flagged) and slot 8, which is out of range.
  TFBIOBoard* wrong = Point(ao, ioAnalogIn, 0, 0);
  Point(ao, ioAnalogOut, 0, 1);
  TFBIOBoard* dup = Point(ao, ioAnalogOut, 0, 1);
  TFBIOBoard* far = Point(ao, ioAnalogOut, 0, 8);
  EXPECT_EQ(Check(ao),
            DescribeFB(wrong) + " неверного типа. Диспетчер 8024 обсуживает только УСО ЦАП\r\nВ " +
                DescribeFB(dup) +
                " указан неверный (дубликатный) номер слота (1). Проверьте все УСО для этого слота\r\nВ " +
                DescribeFB(far) + " не настроен номер слота (0-7)");
  TFB* ai = Disp(kDisp8017Sub, "AI");
  TFBIOBoard* out = Point(ai, ioAnalogOut, 0, 0);
  Point(ai, ioAnalogIn, 1, 0);
  // Only the output point is reported; the input of type 1 in slot 0 passes the check.
  EXPECT_EQ(Check(ai), DescribeFB(out) + " неверного типа. Диспетчер 8017 обсуживает только УСО АЦП");
}

}  // namespace
}  // namespace blocks_test
