// The board and dispatcher bases: channel fields and their names, how boards join their dispatcher,
// the alarm bookkeeping, the type data and the settings check.
#include "kolt/io/qvfbio.h"

#include <gtest/gtest.h>

#include <random>

#include "kolt/base/qvbputil.h"
#include "kolt/block/qvfbvect.h"
#include "kolt/files/fbrecord.h"
#include "kolt/files/qvfile.h"
#include "kolt/fixtureproject.h"
#include "kolt/iotest.h"
#include "kolt/manualtime.h"
#include "kolt/names/qvrefutil.h"
#include "vante/codepage.h"
#include "vante/exceptions.h"

namespace kolt_io {
namespace {

// Each test starts from a project whose aggregate holds the test dispatcher at position 1, with
// the clock frozen at 45000.0 so that time moves only through explicit Advance calls.
class Boards : public kolt_test::ProjectFixture {
protected:
  void SetUp() override {
    RegisterIOTestTypes();
    ProjectFixture::SetUp();
    kolt_rec::ManualTime::Install(45000.0);
    disp = Add<TTestDisp>(1, "Disp", catIoDispatcher, kTestDispSub);
    disp->Flags &= uint16_t(~fbOnlyNU);  // placed on the middle level (new ones run on the lower one)
  }
  // Builds a board at pos and joins it to the dispatcher. The refs count packs the shift into its
  // high byte, so 8 channels with shift 10 give 8 + 2560 = 2568. Ref 1 must point at position 1
  // before InitRefsPtr, because InitRefsPtr is the step that attaches the board to its dispatcher.
  template <class T>
  T* Board(int pos, const char* name, uint16_t sub, int channels, int shift = 0) {
    T* b = Add<T>(pos, name, catIoBoard, sub);
    b->SetNRefs(channels + 256 * shift);
    b->Ref(1) = PackRef(1, 1, 0);
    b->InitRefsPtr(dev);
    return b;
  }
  TTestDisp* disp = nullptr;
};

// Channel k lives in field 256 - k. The shift renumbers the names: with shift 10, channel 1 is
// DI11 in field 255 and channel 8 is DI18 in field 248. Name lookup ignores case, and a name past
// the last channel gives 0.
TEST_F(Boards, ChannelFieldsAreNamedAndFoundFromTheTopDown) {
  auto* b = Board<TFBIOBoolInp>(2, "In", ioDiscreteIn, 8, 10);
  EXPECT_EQ(b->GetNRefs(), 2568);
  EXPECT_EQ(b->ChannelName(1), "DI11");
  EXPECT_EQ(b->FieldName(255), "DI11");
  EXPECT_EQ(b->FieldName(248), "DI18");
  EXPECT_EQ(b->FieldByName("di11"), 255);
  EXPECT_EQ(b->FieldByName("DI18"), 248);
  EXPECT_EQ(b->FieldByName("DI19"), 0);
  // Ordinary board fields still resolve by name alongside the channel names.
  EXPECT_EQ(b->FieldByName("Inverse"), 27);
  EXPECT_EQ(b->FieldByIndex(255), &b->Chan[0]);
  EXPECT_EQ(b->FieldType(255), dtBoolean);
  EXPECT_EQ(b->FieldInfoByIndex(255), nullptr);  // channels have no descriptor
  // Between the board's fields and its lowest channel there is nothing.
  EXPECT_EQ(b->FieldByIndex(247), nullptr);
  EXPECT_EQ(b->FieldName(247), "");
  // The mapping is 256 - x in both directions, so field 255 gives channel 1 and field 1 gives 255;
  // 0 has no counterpart and is rejected.
  EXPECT_EQ(ChannelOfField(255), 1);
  EXPECT_EQ(ChannelOfField(1), 255);
  EXPECT_THROW(ChannelOfField(0), vante::ERangeError);
  EXPECT_THROW(b->FieldByIndex(0), vante::EAssertionFailed);

  // Dotted names that end in a channel resolve, and references to channels read back as names.
  std::string full;
  // The viewer sits in the same aggregate, so the short form "In.di12" is enough. Channel 2 (DI12
  // under shift 10) becomes field 254 of position 2.
  uint32_t ref = 0;
  TFB* viewer = Add(5, "User");
  ResolveFieldRef(dev, agr, viewer, full, ref, "In.di12");
  EXPECT_EQ(ref, PackRef(1, 2, 254));
  // At device level the path carries the aggregate prefix, and the reverse conversion restores the
  // canonical capitalisation.
  EXPECT_EQ(dev->ParseFieldRef("A1.In.DI18"), PackRef(1, 2, 248));
  EXPECT_EQ(dev->RefToText(PackRef(1, 2, 254)), "A1.In.DI12");
  EXPECT_EQ(dev->ResolveRef(PackRef(1, 2, 254)), &b->Chan[1]);
}

// For each board subtype, the channels fill exactly the field numbers above the board's own
// fields. The limit is 255 - NFields, so a discrete input with limit 225 has NFields 30 and its
// lowest channel field is 31.
TEST_F(Boards, EveryChannelUpToTheTypesLimitIsAField) {
  struct Case {
    uint16_t sub;
    int limit;  // 255 - NFields
  } cases[] = {{ioDiscreteIn, 225}, {ioDiscreteOut, 227}, {ioAnalogIn, 225}, {ioAnalogOut, 226}};
  int pos = 2;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.sub);
    auto* b = Add<TFBIOBoard>(pos++, "B", catIoBoard, c.sub);
    // One channel past the limit is refused and leaves the count at its previous value, 0.
    EXPECT_THROW(b->SetNRefs(c.limit + 1), vante::EAssertionFailed);
    EXPECT_EQ(b->Channels, 0);
    b->SetNRefs(c.limit);
    ASSERT_EQ(b->Channels, c.limit);
    const int lowest = 256 - c.limit;
    EXPECT_EQ(lowest, b->NFields + 1);
    for (int k = 1; k <= c.limit; ++k) {
      ASSERT_EQ(b->FieldByIndex(256 - k), b->ChannelAddress(k)) << k;
      ASSERT_EQ(b->FieldByName(b->ChannelName(k)), 256 - k) << k;
    }
    // A channel beyond 16 takes a value like any field.
    const uint16_t one = 1;
    // The value is written as 16 bits. Discrete subtypes, which compare at or below ioDiscreteOut,
    // display it as True; analog ones display the number.
    b->SetFieldValue(lowest, &one);
    EXPECT_EQ(b->FormatFieldValue(lowest), c.sub <= ioDiscreteOut ? "True" : "1");
    // Through the field: a refused count leaves count and shift as they were.
    const uint8_t tooMany = uint8_t(c.limit + 1);
    // Field 6 holds the channel count as a byte. Writing one too many through it must be refused
    // in the same way as SetNRefs.
    EXPECT_THROW(b->SetFieldValue(6, &tooMany), vante::EAssertionFailed);
    EXPECT_EQ(b->Channels, c.limit);
  }
}

// ChanNames is field 26, a comma-separated CP1251 list. A space in a name becomes an underscore,
// and channels beyond the list keep their default DO<k> name. Lookup ignores case for Cyrillic
// letters as well.
TEST_F(Boards, ChannelNamesFromTheNameListThenTheDispatcher) {
  auto* b = Board<TFBIOBoolOut>(2, "Out", ioDiscreteOut, 3);
  const uint32_t names = StrNew(vante::Utf8ToCp1251("Печь 1,Air"));
  b->SetFieldValue(26, &names);
  // The names are still read after the test releases its own string handle.
  StrRelease(names);
  EXPECT_EQ(b->ChannelName(1), "Печь_1");
  EXPECT_EQ(b->ChannelName(2), "Air");
  EXPECT_EQ(b->ChannelName(3), "DO3");
  EXPECT_EQ(b->FieldByName("печь_1"), 255);
  // An empty entry falls back too; a trailing comma adds no name.
  StrSet(b->ChanNames, ",B,");
  EXPECT_EQ(b->ChannelName(1), "DO1");
  EXPECT_EQ(b->ChannelName(2), "B");
  // The empty first entry counts as a slot, so ",B," yields two entries, not three.
  EXPECT_EQ(b->ChannelNameList().size(), 2u);
}

TEST_F(Boards, SettingsCheckCountsTheNames) {
  auto* b = Board<TFBIOBoolInp>(2, "In", ioDiscreteIn, 3);
  std::string text;
  StrSet(b->ChanNames, "A,B,C");
  b->CheckSettings(text);
  EXPECT_EQ(text, "");
  StrSet(b->ChanNames, "A");
  b->CheckSettings(text);
  EXPECT_EQ(text,
            "ПРЕДУПРЕЖДЕНИЕ: в " + DescribeFB(b) + " заданы имена не для всех 3 каналов, а только для 1");
  StrSet(b->ChanNames, "A,B,C,D");
  b->CheckSettings(text);
  EXPECT_EQ(text, "В " + DescribeFB(b) + " задано 4 имён, хотя есть только 3 каналов");
}

TEST_F(Boards, BoardsJoinAndLeaveTheirDispatcher) {
  auto* a = Board<TFBIOBoolInp>(2, "A", ioDiscreteIn, 8);
  auto* b = Board<TFBIOFltInp>(3, "B", ioAnalogIn, 4);
  // Boards enter the dispatcher's list in the order they resolve their reference.
  EXPECT_EQ(disp->Boards, (std::vector<TFBIOBoard*>{a, b}));
  EXPECT_EQ(a->Dispatcher, disp);
  a->InitRefsPtr(dev);  // resolving again does not add twice
  // Resolving again moves a to the end rather than duplicating it.
  EXPECT_EQ(disp->Boards, (std::vector<TFBIOBoard*>{b, a}));
  // A cleared dispatcher reference makes the next resolve detach the board.
  a->Ref(1) = 0;
  a->InitRefsPtr(dev);
  EXPECT_EQ(a->Dispatcher, nullptr);
  EXPECT_EQ(disp->Boards, std::vector<TFBIOBoard*>{b});
  delete agr->TakeFB(3);  // a destroyed board leaves the list
  EXPECT_TRUE(disp->Boards.empty());
  a->Ref(1) = PackRef(1, 1, 0);
  a->InitRefsPtr(dev);
  // The board is re-attached first, so that deleting the dispatcher has a board to release.
  delete agr->TakeFB(1);  // a destroyed dispatcher lets its boards go
  EXPECT_EQ(a->Dispatcher, nullptr);
  a->UpdateChannels();  // without a dispatcher: no channels, no properties
  EXPECT_EQ(a->Channels, 0);
  EXPECT_EQ(a->Prop1, 0);
}

// The channel count comes from the dispatcher: TTestDisp gives analog boards 4. Field 1 shows the
// dispatcher's choice text for a listed unit type, and the bare number otherwise.
TEST_F(Boards, DispatcherOperationsReachTheBoard) {
  auto* b = Board<TFBIOFltOut>(2, "Out", ioAnalogOut, 0);
  b->UpdateChannels();
  EXPECT_EQ(b->Channels, 4);
  b->UnitType = 7;
  EXPECT_EQ(b->FormatFieldValue(1), "Модуль 7");
  b->UnitType = 3;
  EXPECT_EQ(b->FormatFieldValue(1), "3");  // not in the list
  // SetState is forwarded to the dispatcher's BoardStateChanged.
  b->SetState(kExchAwaitingReply);
  EXPECT_EQ(disp->lastBoard, b);
  EXPECT_EQ(disp->lastState, kExchAwaitingReply);
  b->MaxTimeout = 5;
  // The timeout fires only when the elapsed time exceeds MaxTimeout: at 5 of 5 it is not yet due,
  // at 6 it is.
  kolt_rec::ManualTime::Advance(5);
  EXPECT_FALSE(b->CheckTimeout());
  kolt_rec::ManualTime::Advance(1);
  EXPECT_TRUE(b->CheckTimeout());
  EXPECT_TRUE(b->TimedOut);
  b->SetState(1);
  // CheckTimeout is valid only while the board is awaiting a reply.
  EXPECT_THROW(b->CheckTimeout(), vante::EAssertionFailed);
  // A dispatcher running on the lower level only has nothing to read first on the middle level.
  disp->Flags |= fbOnlyNU;
  disp->Initialize();
  EXPECT_EQ(disp->Ready, 1);
  // Field 8 of the dispatcher reads 1 as a byte.
  EXPECT_EQ(*static_cast<uint8_t*>(disp->FieldByIndex(8)), 1);
  {
    AllOnSUScope all(true);
    // With everything placed on the middle level, Initialize leaves Ready at 0.
    disp->Initialize();
  }
  EXPECT_EQ(disp->Ready, 0);
}

// A reproducible random walk of 4000 alarm changes over four boards. After every step, each
// dispatcher counter must equal the number of boards that currently have that alarm, so repeated
// raises or clears must not move the counters twice. Case 5 adds extra timeout clears.
TEST_F(Boards, AlarmCountsFollowTheBoards) {
  std::vector<TFBIOBoard*> boards;
  for (int p = 2; p <= 5; ++p) boards.push_back(Board<TFBIOBoolInp>(p, "B", ioDiscreteIn, 1));
  std::mt19937 rnd(20260314);
  for (int step = 0; step < 4000; ++step) {
    TFBIOBoard* b = boards[rnd() % boards.size()];
    const bool on = rnd() % 2;
    switch (rnd() % 6) {
      case 0: b->SetTimeoutAlarm(on); break;
      case 1: b->SetChecksumAlarm(on); break;
      case 2: b->SetErrorAlarm(on); break;
      case 3: on ? b->RaiseNoServeAlarm() : b->ClearNoServeAlarm(); break;
      case 4: on ? b->RaiseWatchDogAlarm() : b->ClearWatchDogAndError(); break;
      default: b->SetTimeoutAlarm(false); break;
    }
    // Counts the boards whose flag, selected through a pointer to member, is nonzero.
    auto count = [&](uint8_t TFBIOBoard::*alarm) {
      int n = 0;
      for (TFBIOBoard* x : boards) n += x->*alarm ? 1 : 0;
      return n;
    };
    ASSERT_EQ(disp->TimeOuts, count(&TFBIOBoard::Al_TimeOut)) << step;
    ASSERT_EQ(disp->Checksums, count(&TFBIOBoard::Al_Checksum)) << step;
    ASSERT_EQ(disp->Errors, count(&TFBIOBoard::Al_Error)) << step;
    ASSERT_EQ(disp->NoServs, count(&TFBIOBoard::Al_NoServ)) << step;
    ASSERT_EQ(disp->WatchDogs, count(&TFBIOBoard::Al_WatchDog)) << step;
    ASSERT_EQ(disp->SlowServs, count(&TFBIOBoard::AL_SlowServ)) << step;
  }
}

// The third consecutive timeout raises slow service. NTimeOut counts events (3), while TimeOuts
// counts boards in timeout (1).
TEST_F(Boards, SlowServiceAndCounters) {
  auto* b = Board<TFBIOBoolInp>(2, "B", ioDiscreteIn, 1);
  for (int k = 0; k < 2; ++k) b->SetTimeoutAlarm(true);
  EXPECT_EQ(b->AL_SlowServ, 0);
  b->SetTimeoutAlarm(true);
  EXPECT_EQ(b->AL_SlowServ, 1);
  EXPECT_EQ(disp->SlowServs, 1);
  EXPECT_EQ(b->NTimeOut, 3);
  EXPECT_EQ(disp->NTimeOut, 3);
  EXPECT_EQ(disp->TimeOuts, 1);
  // The success that clears the timeout still finds it set; the next success ends the slow service.
  b->SetTimeoutAlarm(false);
  EXPECT_EQ(b->Al_TimeOut, 0);
  EXPECT_EQ(b->AL_SlowServ, 1);
  // Any later successful exchange, here a checksum clear, ends the slow service once the timeout
  // is already cleared.
  b->SetChecksumAlarm(false);
  EXPECT_EQ(b->AL_SlowServ, 0);
  EXPECT_EQ(disp->SlowServs, 0);
  EXPECT_EQ(disp->TimeOuts, 0);

  b->RaiseNoServeAlarm();
  b->RaiseNoServeAlarm();
  EXPECT_EQ(b->NNoServ, 2);
  EXPECT_EQ(disp->NNoServ, 2);
  EXPECT_EQ(disp->NoServs, 1);
  EXPECT_EQ(b->FieldStatus(12), 5);
  EXPECT_EQ(b->FieldStatus(13), 1);
  EXPECT_EQ(b->FieldStatus(21), 2);
  // The event counter saturates rather than wrapping to 0.
  b->NNoServ = 0xFFFF;
  b->RaiseNoServeAlarm();
  EXPECT_EQ(b->NNoServ, 0xFFFF);  // saturates
  b->ClearNoServeAlarm();
  EXPECT_EQ(disp->NoServs, 0);
  // Initialize resets the per-board counters.
  b->Initialize();
  EXPECT_EQ(b->NTimeOut, 0);
  EXPECT_EQ(b->SeqErrors, 0);
}

// Golden type data: a discrete board with names (the 254 form) and an analog board without (255).
TEST_F(Boards, TypeDataGolden) {
  auto* di = Board<TFBIOBoolInp>(2, "In", ioDiscreteIn, 3);
  StrSet(di->ChanNames, vante::Utf8ToCp1251("Пуск,Стоп"));
  di->Inverse = 0x8001;
  auto* ai = Board<TFBIOFltInp>(3, "Ai", ioAnalogIn, 4);
  ai->IsWord = 1;
  struct Case {
    TFBIOBoard* board;
    const char* file;
    std::vector<kolt_rec::Mark> marks;
  } cases[] = {
      {di,
       "io/typedata_di_named.bin",
       {{0, "254, names (word length, CP1251)"}, {12, "marker word 2, Inverse"}}},
      {ai, "io/typedata_ai.bin", {{0, "255: no names"}, {1, "marker word 1, IsWord byte"}}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.file);
    TQVMemStream s;
    // Each case is saved at middle level and compared with its golden bytes, then loaded into a
    // fresh board. The copy starts with the stale name "old" to prove the load replaces it. The
    // load must consume the whole stream, and re-saving must reproduce the same bytes.
    c.board->SaveTypeData(s, sfMiddleLevel);
    const kolt_rec::Bytes bytes(s.Data(), s.Data() + s.Size());
    kolt_rec::ExpectGolden(c.file, bytes, c.marks);
    auto* copy = Add<TFBIOBoard>(6, "Copy", catIoBoard, c.board->SubType);
    StrSet(copy->ChanNames, "old");
    s.Seek(0);
    copy->LoadTypeData(s, sfMiddleLevel);
    EXPECT_EQ(s.Position(), s.Size());
    EXPECT_EQ(StrView(copy->ChanNames), StrView(c.board->ChanNames));
    TQVMemStream again;
    copy->SaveTypeData(again, sfMiddleLevel);
    EXPECT_EQ(kolt_rec::Bytes(again.Data(), again.Data() + again.Size()), bytes);
    // Frees position 6 for the next case.
    delete agr->TakeFB(6);
  }
  // Lower-level streams carry none.
  TQVMemStream lower;
  // Level flag 0 writes no type data at all.
  di->SaveTypeData(lower, 0);
  EXPECT_EQ(lower.Size(), 0u);
}

// A first byte that is neither type-data marker (254 or 255) is left unread: the position stays at
// 0 and the board keeps its names and Inverse. A 255 marker on a discrete board is rejected.
TEST_F(Boards, RecordsWithoutOrWithBrokenTypeData) {
  auto* di = Board<TFBIOBoolInp>(2, "In", ioDiscreteIn, 3);
  StrSet(di->ChanNames, "A");
  di->Inverse = 5;
  // Written before boards had type data: the first byte belongs to what follows.
  TQVMemStream old;
  old.WriteByte(7);
  old.Seek(0);
  di->LoadTypeData(old, sfMiddleLevel);
  EXPECT_EQ(old.Position(), 0u);
  EXPECT_EQ(StrView(di->ChanNames), "A");
  EXPECT_EQ(di->Inverse, 5);
  // A discrete board's part with the analog marker.
  TQVMemStream wrong;
  wrong.WriteByte(255);
  wrong.WriteWord(1);
  wrong.WriteByte(0);
  wrong.Seek(0);
  EXPECT_THROW(di->LoadTypeData(wrong, sfMiddleLevel), vante::EAssertionFailed);
}

// A discrete input has 30 fields of its own, so 223 channels occupy fields 33 to 255 and leave 31
// and 32 free. Each AddElement lends the board one more field. The third would land on field 33,
// the lowest channel, so it is refused with NFields unchanged.
TEST_F(Boards, ExtendersLeaveTheChannelFieldsAlone) {
  // A board whose channels leave room for exactly two more fields.
  auto* b = Board<TFBIOBoolInp>(2, "In", ioDiscreteIn, 255 - 30 - 2);
  RegisterFBVect();
  struct TwoFields : TFBVect {
    TwoFields(uint8_t a, uint16_t p) : TFBVect(a, p) {
      SubType = 26;
      Modifier = 951;
      Extends = true;
      Templates = t;
    }
    TFieldInfoFull t[1] = {{"X", "Икс ", 1, 12, dtInteger}};
    int32_t v[255] = {};
    // Own fields map onto v; every other index goes to the base block.
    void* FieldByIndex(int i) override {
      return i >= 1 && i <= OwnFieldCount ? &v[i - 1] : TFB::FieldByIndex(i);
    }
    void InitRefsPtr(TDevice*) override { InitElements(); }
    TRefInfo* RefInfoByIndex(int r) override {
      // The returned record is rebuilt in the member on each call, and SetRefKind then adjusts it
      // for the index r.
      ref = TRefInfo{15, "", "Базовое поле", 0, 0, 0, nullptr};
      SetRefKind(ref, r);
      return &ref;
    }
    TRefInfo ref;
  };
  static TFbClassRec rec{&CreateFbOf<TwoFields>, catData, 26, 951, 0, nullptr};
  // The class record is static and registered only if absent, so repeated runs in one process
  // register it once.
  if (!FindFbClass(catData, 26, 951)) RegisterFbClass(rec);
  auto* e = build.Block<TwoFields>(dev, 1, 3, "E", 26, catData, 951);
  e->AddElement(b, 2);
  e->AddElement(b, 3);
  EXPECT_EQ(b->NFields, 32);
  try {
    e->AddElement(b, 4);
    ADD_FAILURE() << "lent a field onto the lowest channel";
  } catch (const vante::EAssertionFailed& ex) {
    EXPECT_EQ(ex.Text(), "Расширяемый ФБ заполнен");
  }
  EXPECT_EQ(b->NFields, 32);
  EXPECT_EQ(b->FieldByIndex(33), b->ChannelAddress(223));
  // The channel count cannot grow into the lent fields either.
  EXPECT_THROW(b->SetNRefs(224), vante::EAssertionFailed);
}

}  // namespace
}  // namespace kolt_io
