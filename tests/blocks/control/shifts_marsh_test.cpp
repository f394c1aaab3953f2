// The work-shifts block (the project's shift table: one block per project, its extra data, what the
// kernel's scan reads) and the route table (its routes, references and extra data).
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <string>
#include <vector>

#include "blocks/control/counters.h"
#include "blocks/control/marsh_tab.h"
#include "blocks/control/motor.h"
#include "blocks/control/shifts.h"
#include "blocks/harness.h"
#include "kolt/files/qvfile.h"
#include "kolt/files/qvprjfile.h"
#include "kolt/fixtureproject.h"
#include "kolt/manualtime.h"
#include "support/golden.h"
#include "vante/exceptions.h"

namespace blocks_test {
namespace {

using namespace blocks;
using namespace kolt;

constexpr double kEight = 8.0 / 24, kTwenty = 20.0 / 24;

kolt_rec::Bytes StreamBytes(const TQVMemStream& s) { return kolt_rec::Bytes(s.Data(), s.Data() + s.Size()); }

void ExpectShiftsGolden(const std::string& name, const kolt_rec::Bytes& actual,
                        const std::vector<kolt_rec::Mark>& marks) {
  testsupport::ExpectGoldenFile(std::string(KEST_TEST_DATA) + "/blocks/control/extra/" + name, actual, marks);
}

TShift* AddShifts(ControlHarness& h, const char* name = "Shifts") {
  return h.Add<TShift>(kShiftSub, name, catMiddleLevel);
}

void DayAndNight(TShift* s) {
  s->List().Add({kEight, kTwenty});
  s->List().Add({kTwenty, kEight});
}

std::vector<std::pair<double, double>> ShiftsOf(const TShiftList& l) {
  std::vector<std::pair<double, double>> out;
  for (int i = 0; i < l.Count(); ++i) {
    TShiftRec r;
    l.Get(i, r);
    out.emplace_back(r.Start, r.End);
  }
  return out;
}

TEST(WorkShifts, OneBlockPerProjectHoldsTheListTheKernelReads) {
  SwitchScope sw{2};
  ControlHarness h;
  TShift* s = AddShifts(h);
  EXPECT_EQ(h.prj.Shifts, &s->List());
  EXPECT_TRUE(s->Flags & fbOnlySU);
  DayAndNight(s);
  // A second block is refused with the system's text and takes nothing from the first.
  try {
    AddShifts(h, "Second");
    ADD_FAILURE() << "a second work-shifts block was created";
  } catch (const vante::EAssertionFailed& e) {
    EXPECT_EQ(e.Text(), kSecondShiftsBlockText);
  }
  EXPECT_EQ(h.prj.Shifts, &s->List());

  // The scan finds the shift in force (the harness starts at 10:00) and follows the clock into the next.
  h.Start();
  ASSERT_NE(h.prj.CurrentShift, nullptr);
  EXPECT_DOUBLE_EQ(h.prj.CurrentShift->Start, kEight);
  kolt_rec::ManualTime::Advance(6000);       // the kernel reads the wall clock again after a minute
  kolt_rec::ManualTime::local += 11.0 / 24;  // 21:01
  h.Scan();
  ASSERT_NE(h.prj.CurrentShift, nullptr);
  EXPECT_DOUBLE_EQ(h.prj.CurrentShift->Start, kTwenty);

  // Deleting the block clears the project's place (and the shift that pointed into its list); a new
  // block may then take it.
  TFB* taken = h.agr->TakeFB(s->FBIndex);
  ASSERT_EQ(taken, s);
  delete taken;
  EXPECT_EQ(h.prj.Shifts, nullptr);
  EXPECT_EQ(h.prj.CurrentShift, nullptr);
  h.Scan();  // the scan runs without a list
  TShift* again = AddShifts(h, "Again");
  EXPECT_EQ(h.prj.Shifts, &again->List());
}

TEST(WorkShifts, SamplesAndWorkingCopiesKeepListsOfTheirOwn) {
  SwitchScope sw{1};
  ControlHarness h;
  TShift* s = AddShifts(h);
  DayAndNight(s);
  // A sample instance (address 0) and a form's working copy at the holder's address.
  TFB* sample = CreateFbByType(h.dev, 0, catMiddleLevel, kShiftSub, 0);
  TFB* copy = CreateFbByType(h.dev, PackRef(1, s->FBIndex, 0), catMiddleLevel, kShiftSub, 0);
  for (TFB* other : {sample, copy}) {
    auto* o = dynamic_cast<TShift*>(other);
    ASSERT_NE(o, nullptr);
    EXPECT_NE(&o->List(), &s->List());
    EXPECT_FALSE(o->HoldsProjectPlace());
  }
  // A copy goes through the stored form; copied twice it still has the two shifts.
  copy->Assign(s);
  copy->Assign(s);
  EXPECT_EQ(ShiftsOf(static_cast<TShift*>(copy)->List()), ShiftsOf(s->List()));
  EXPECT_EQ(s->List().Count(), 2);
  // Read twice in place, the holder keeps two shifts too.
  s->Assign(copy);
  EXPECT_EQ(s->List().Count(), 2);
  copy->GlobalId = 0;
  delete copy;
  delete sample;
  EXPECT_EQ(h.prj.Shifts, &s->List());
  // A block at any other address is a second block.
  EXPECT_THROW(CreateFbByType(h.dev, PackRef(1, 60, 0), catMiddleLevel, kShiftSub, 0),
               vante::EAssertionFailed);
  EXPECT_EQ(h.prj.Shifts, &s->List());
}

TEST(WorkShifts, ExtraDataMatchesGoldenBytesAndLoadsBack) {
  SwitchScope sw{1};
  ControlHarness h;
  TShift* s = AddShifts(h);
  DayAndNight(s);
  TQVMemStream out;
  s->SaveExtra(out, sfMiddleLevel);
  ExpectShiftsGolden("shifts.bin", StreamBytes(out),
                     {{0, "word: byte length, 16 per shift"},
                      {2, "shift 1: start, end (little-endian doubles, fractions of a day) 08:00-20:00"},
                      {18, "shift 2: 20:00-08:00"}});
  auto* copy = static_cast<TShift*>(CreateFbByType(h.dev, 0, catMiddleLevel, kShiftSub, 0));
  copy->List().Add({0.1, 0.2});  // replaced by what is read
  out.Seek(0);
  copy->LoadExtra(out, sfMiddleLevel);
  EXPECT_TRUE(out.AtEnd());
  EXPECT_EQ(ShiftsOf(copy->List()), ShiftsOf(s->List()));
  delete copy;
}

TEST(WorkShifts, ALengthThatIsNotAWholeNumberOfShiftsFailsThatBlockOnly) {
  SwitchScope sw{1};  // the designer goes on loading after a failed record
  ControlHarness h;
  TShift* s = AddShifts(h);
  s->List().Add({kEight, kTwenty});
  h.Add<TFBCtrlTimer>(kCtrlTimerSub, "Timer", catMiddleLevel)->Delay = 77;
  TQVMemStream file;
  SaveProjectStream(h.prj, file);
  kolt_rec::Bytes bytes = StreamBytes(file);
  // The shift's bytes, after its length word 16: make the length 24 with 8 more bytes.
  kolt_rec::Bytes shift(18);
  shift[0] = 16;
  std::memcpy(&shift[2], &kEight, 8);
  std::memcpy(&shift[10], &kTwenty, 8);
  auto at = std::search(bytes.begin(), bytes.end(), shift.begin(), shift.end());
  ASSERT_NE(at, bytes.end());
  *at = 24;
  bytes.insert(at + 18, 8, 0);

  TProject loaded;
  TQVMemStream in;
  in.Write(bytes.data(), uint16_t(bytes.size()));
  in.Seek(0);
  h.errors.clear();
  LoadProjectStream(loaded, in);
  ProjectScope scope(&loaded);
  ASSERT_EQ(h.errors.size(), 1u);
  EXPECT_NE(h.errors[0].find("length % 16 == 0"), std::string::npos) << h.errors[0];
  auto* timer = dynamic_cast<TFBCtrlTimer*>(loaded.FindFBByName("K1.A1.Timer"));
  ASSERT_NE(timer, nullptr);
  EXPECT_EQ(timer->Delay, 77) << "the next record loads";
  loaded.Clear();
}

// --- route table ---

TEST(RouteTable, RoutesSizeTheReferencesAndResolveTheirUlus) {
  SwitchScope sw{1};
  ControlHarness h;
  auto* m1 = h.Add<TMotor>(kMotorSub, "M1");
  auto* m2 = h.Add<TMotor>(kMotorSub, "M2");
  auto* t = h.Add<TMarshTab>(kMarshTabSub, "Routes");
  EXPECT_EQ(t->GetNRefs(), 0);
  EXPECT_EQ(t->RefCount(), 0);
  t->SetNRefs(3);
  EXPECT_EQ(t->RefCount(), 24);
  EXPECT_EQ(t->Refs.size(), 24u);
  t->Ref(TMarshTab::RefIndex(1, 1)) = PackRef(1, m1->FBIndex, 0);
  t->Ref(TMarshTab::RefIndex(3, 8)) = PackRef(1, m2->FBIndex, 0);
  t->Cell(2, 5).Code = 10;
  h.Start();
  EXPECT_EQ(t->Cell(1, 1).Ulu, m1);
  EXPECT_EQ(t->Cell(3, 8).Ulu, m2);
  EXPECT_EQ(t->Cell(2, 1).Ulu, nullptr);
  for (int r = 1; r <= t->RefCount(); ++r) {
    const TRefInfo* info = t->RefInfoByIndex(r);
    ASSERT_NE(info, nullptr);
    EXPECT_EQ(info->Comment, "УЛУ");
    EXPECT_EQ(info->ReqCategory, catGroup);
    EXPECT_EQ(info->ReqType, 2);
  }
  EXPECT_EQ(t->RefInfoByIndex(25), nullptr);

  // More than the 30 route records, and a count that is not whole routes, are refused unchanged.
  EXPECT_THROW(t->SetNRefs(31), vante::EZul);
  EXPECT_THROW(t->SetRefCount(248), vante::EZul);
  EXPECT_THROW(t->SetRefCount(12), vante::EAssertionFailed);
  EXPECT_EQ(t->GetNRefs(), 3);
  EXPECT_EQ(t->Refs.size(), 24u);
  EXPECT_EQ(t->Cell(2, 5).Code, 10);
  t->SetRefCount(240);
  EXPECT_EQ(t->GetNRefs(), 30);
  EXPECT_EQ(t->Cell(30, 8).Code, 0) << "new routes are empty";
  t->SetNRefs(1);
  EXPECT_EQ(t->RefCount(), 8);
}

TEST(RouteTable, ExtraDataMatchesGoldenBytesAndAWrongLengthLeavesEmptyCells) {
  SwitchScope sw{1};
  ControlHarness h;
  auto* t = h.Add<TMarshTab>(kMarshTabSub, "Routes");
  t->SetNRefs(2);
  const uint8_t codes[2][8] = {{6, 10, 10, 14, 10, 12, 0, 0}, {0, 0, 0, 5, 0, 3, 10, 9}};
  for (int r = 1; r <= 2; ++r)
    for (int c = 1; c <= 8; ++c) t->Cell(r, c).Code = codes[r - 1][c - 1];
  TQVMemStream out;
  t->SaveExtra(out, sfMiddleLevel);
  ExpectShiftsGolden("route_table.bin", StreamBytes(out),
                     {{0, "word: length, 40 per route + 1"},
                      {2, "version byte 1"},
                      {3, "route 1: per column the code byte and four bytes written 0"},
                      {43, "route 2"}});

  auto* back = h.Add<TMarshTab>(kMarshTabSub, "Back");
  back->SetNRefs(2);
  out.WriteWord(0xBEEF);  // the next record
  out.Seek(0);
  back->LoadExtra(out, sfMiddleLevel);
  for (int r = 1; r <= 2; ++r)
    for (int c = 1; c <= 8; ++c) EXPECT_EQ(back->Cell(r, c).Code, codes[r - 1][c - 1]) << r << "," << c;
  EXPECT_EQ(out.ReadWordValue(), 0xBEEF);

  // Read by a table of another route count: the length does not match, the cells are emptied and the
  // next record still loads.
  back->SetNRefs(3);
  out.Seek(0);
  back->LoadExtra(out, sfMiddleLevel);
  for (int r = 1; r <= 3; ++r)
    for (int c = 1; c <= 8; ++c) EXPECT_EQ(back->Cell(r, c).Code, 0);
  EXPECT_EQ(out.ReadWordValue(), 0xBEEF);

  // Another version is skipped whole.
  TQVMemStream v2;
  v2.WriteWord(1 + 3 * 40);
  v2.WriteByte(2);
  for (int k = 0; k < 3 * 40; ++k) v2.WriteByte(7);
  v2.WriteWord(0xBEEF);
  v2.Seek(0);
  back->LoadExtra(v2, sfMiddleLevel);
  EXPECT_EQ(back->Cell(1, 1).Code, 0);
  EXPECT_EQ(v2.ReadWordValue(), 0xBEEF);
}

TEST(RouteTable, CellCodeTexts) {
  struct Case {
    int code;
    const char* bytes;
    const char* text;
    bool selectable;
  };
  const Case cases[] = {
      {0, "", "", true},
      {1, "?", "?", false},
      {2, "?", "?", false},
      {4, "?", "?", false},
      {8, "?", "?", false},
      {3, "\x20\x20\xC8\xCD\xCD", "  ╚══", true},
      {5, "\x20\x20\xBA\x20\x20", "  ║  ", true},
      {10, "\xCD\xCD\xCD\xCD\xCD", "═════", true},
      {13, "\xCD\xCD\xB9\x20\x20", "══╣  ", true},
      {15, "\xCD\xCD\xCE\xCD\xCD", "══╬══", true},
      {16, "", "", false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.code);
    EXPECT_EQ(MarshCodeBytes(c.code), c.bytes);
    EXPECT_EQ(MarshCodeText(c.code), c.text);
    EXPECT_EQ(MarshCodeSelectable(c.code), c.selectable);
  }
}

}  // namespace
}  // namespace blocks_test
