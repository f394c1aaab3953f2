/*
 * Checks kernel helpers: day and second counts from 1980, identifier and hex texts, TIntList
 * growth and errors, block-memory array allocation, shift lookups, error display guards, and
 * copying field values by type code. Each test stands alone. A test that installs a clock or a
 * hook removes it again before returning, so later tests see the defaults.
 */
#include "kolt/base/qvbputil.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <type_traits>

#include "kolt/base/intlist.h"
#include "kolt/block/fbstring.h"
#include "kolt/block/fldutils.h"
#include "kolt/time/qvshiftlist.h"
#include "kolt/time/qvtimer.h"
#include "platform/blockmem.h"
#include "vante/datetime.h"
#include "vante/exceptions.h"

namespace {

using namespace kolt;

TEST(KernelUtil, DaysSince1980) {
  // Day numbers start at 1 on 1 January 1980. Because 1980 is a leap year, 31 December is day 366
  // and the next day is 367.
  EXPECT_EQ(DaysSince1980(1980, 1, 1), 1);
  EXPECT_EQ(DaysSince1980(1980, 12, 31), 366);
  EXPECT_EQ(DaysSince1980(1981, 1, 1), 367);
  // A year beyond the supported range raises ERangeError instead of returning a number.
  EXPECT_THROW(DaysSince1980(2200, 1, 1), vante::ERangeError);
}

// 2 January 1980, 01:02:03, which is day 2 in DaysSince1980 terms.
double FixedUtc() { return vante::EncodeDateTime({1980, 1, 2, 1, 2, 3, 0}); }

TEST(KernelUtil, SecondsSince1980FromTheUtcClock) {
  SetWallClock(nullptr, &FixedUtc);
  // Day 2 times 86400 gives 172800, and 01:02:03 adds 3723, for 176523 seconds in all.
  EXPECT_EQ(SecondsSince1980(), 2u * 86400 + 3600 + 120 + 3);
  // Both clock sources are reset to null so other tests read the real clock.
  SetWallClock(nullptr, nullptr);
}

TEST(KernelUtil, Texts) {
  std::string id = "Насос 1-a_B";
  SanitizeIdent(id);
  EXPECT_EQ(id, "______1_a_B");  // one "_" per character, Cyrillic included
  // CRLF is inserted only when both parts are non-empty; an empty side yields the other part
  // unchanged.
  EXPECT_EQ(JoinLines("a", "b"), "a\r\nb");
  EXPECT_EQ(JoinLines("", "b"), "b");
  EXPECT_EQ(JoinLines("a", ""), "a");
  EXPECT_EQ(ByteToHex(0x3C), "3C");
  // Hex output is upper case and fixed width: two digits for a byte, four for a word.
  EXPECT_EQ(WordToHexStr(0xBEEF), "BEEF");
  EXPECT_TRUE(HexByteEquals(0xA5, "A5"));
  // The comparison is case-sensitive, so the lower-case form does not match.
  EXPECT_FALSE(HexByteEquals(0xA5, "a5"));
}

TEST(KernelUtil, TIntListGrowth) {
  struct Probe : TIntList {
    // Sets an exact capacity on an empty list, grows it once, and reports the new capacity.
    int GrowFrom(int cap) {
      Clear();
      SetCapacity(cap);
      Grow();
      return Capacity();
    }
  } l;
  // The cases fit steps of 4 up to a capacity of 8, 16 from 9 through 64, and a quarter above 64:
  // 8 gives 12, 9 gives 25, 64 gives 80 and 100 gives 125.
  EXPECT_EQ(l.GrowFrom(0), 4);
  EXPECT_EQ(l.GrowFrom(8), 12);
  EXPECT_EQ(l.GrowFrom(9), 25);
  EXPECT_EQ(l.GrowFrom(64), 80);
  EXPECT_EQ(l.GrowFrom(100), 125);
}

TEST(KernelUtil, TIntListOperationsAndErrors) {
  TIntList l;
  for (int v : {5, 3, 9, 3, 1}) l.Add(v);
  // The list goes from [5,3,9,3,1] to [7,5,3,9,3,1], so the first 3 is at index 2.
  l.Insert(0, 7);
  EXPECT_EQ(l.Get(0), 7);
  EXPECT_EQ(l.IndexOf(3), 2);
  // Remove deletes only the first 3 and returns its index, leaving [7,5,9,3,1].
  EXPECT_EQ(l.Remove(3), 2);
  // Move takes 7 out of position 0 and puts it at 3, giving [5,9,3,7,1].
  l.Move(0, 3);
  EXPECT_EQ(l.Get(3), 7);
  TIntList copy(l);
  EXPECT_TRUE(copy.Equals(l));
  // Sorting and dropping duplicates gives [1,3,5,7,9], while copy keeps the unsorted order.
  l.SortUnique();
  ASSERT_EQ(l.Count(), 5);
  EXPECT_EQ(l.Get(0), 1);
  EXPECT_EQ(l.Get(4), 9);
  EXPECT_FALSE(copy.Equals(l));
  try {
    l.Get(5);
    FAIL();
  } catch (const EIntListError& e) {
    EXPECT_STREQ(e.what(), "List index out of bounds (5)");
  }
  // Index 7 lies beyond the count of 5, so Insert raises the same error type as Get.
  EXPECT_THROW(l.Insert(7, 0), EIntListError);
  try {
    l.SetCount(-1);
    FAIL();
  } catch (const EIntListError& e) {
    EXPECT_STREQ(e.what(), "List count out of bounds (-1)");
  }
  try {
    // Capacity 2 is below the count of 5 and is refused with the value in the message.
    l.SetCapacity(2);
    FAIL();
  } catch (const EIntListError& e) {
    EXPECT_STREQ(e.what(), "List capacity out of bounds (2)");
  }
  // Growing the count pads the list with zeros.
  l.SetCount(7);
  EXPECT_EQ(l.Get(6), 0);
}

TEST(KernelUtil, ReallocArrayKeepsCommonPart) {
  void* p = nullptr;
  // Four elements of 2 bytes give an 8-byte block placed in block memory.
  ReallocArray(0, 4, p, 2);
  ASSERT_NE(p, nullptr);
  EXPECT_TRUE(platform::InBlockMemory(p, 8));
  std::memset(p, 0xAB, 8);
  // Going from 4 to 6 elements gives 12 bytes: the first 8 keep their contents and the 4 new bytes
  // are zero.
  ReallocArray(4, 6, p, 2);
  const auto* b = static_cast<const uint8_t*>(p);
  for (int i = 0; i < 8; ++i) EXPECT_EQ(b[i], 0xAB);
  for (int i = 8; i < 12; ++i) EXPECT_EQ(b[i], 0);
  // A new count of 0 frees the block and sets the pointer to null.
  ReallocArray(6, 0, p, 2);
  EXPECT_EQ(p, nullptr);
  EXPECT_THROW(ReallocArray(0, 32768, p, 2), vante::ERangeError);  // 65,536 bytes
  EXPECT_EQ(p, nullptr);
}

TEST(KernelUtil, AllocArrayDropsOldContents) {
  void* p = nullptr;
  AllocArray(0, 3, p, 4);
  ASSERT_NE(p, nullptr);
  static_cast<uint32_t*>(p)[0] = 7;
  void* same = p;
  AllocArray(3, 3, p, 4);  // unchanged count and an existing block: nothing happens
  EXPECT_EQ(p, same);
  // A different count gives a fresh zeroed block, so the 7 written earlier is lost, unlike with
  // ReallocArray.
  AllocArray(3, 5, p, 4);
  EXPECT_EQ(static_cast<uint32_t*>(p)[0], 0u);
  AllocArray(5, 0, p, 4);
  EXPECT_EQ(p, nullptr);
  void* stray = nullptr;
  EXPECT_THROW(AllocArray(2, 1, stray, 4), vante::EAssertionFailed);  // nil with a non-zero count
}

TEST(KernelUtil, ShiftOverMidnight) {
  TShiftList l;
  // A shift from 22:00 to 06:00 crosses midnight, so membership must wrap around the day.
  l.Add({vante::EncodeTime(22, 0, 0, 0), vante::EncodeTime(6, 0, 0, 0)});
  TShiftRec r;
  l.Get(0, r);
  const double day = vante::EncodeDate(2026, 1, 5);
  EXPECT_TRUE(TShiftList::InShift(r, day + vante::EncodeTime(23, 0, 0, 0)));
  // InShift includes the end time, but IndexOfTime does not, so 06:00 yields -1 below while 01:00
  // finds shift 0.
  EXPECT_TRUE(TShiftList::InShift(r, day + vante::EncodeTime(6, 0, 0, 0)));
  EXPECT_FALSE(TShiftList::InShift(r, day + vante::EncodeTime(12, 0, 0, 0)));
  EXPECT_EQ(l.IndexOfTime(day + vante::EncodeTime(6, 0, 0, 0)), -1);
  EXPECT_EQ(l.IndexOfTime(day + vante::EncodeTime(1, 0, 0, 0)), 0);
}

TEST(KernelUtil, ShiftLookups) {
  TShiftList l;
  // An empty list has no nearest shift.
  EXPECT_EQ(l.NearestShift(0.5), -1);
  l.Add({vante::EncodeTime(8, 0, 0, 0), vante::EncodeTime(16, 0, 0, 0)});
  l.Add({vante::EncodeTime(16, 0, 0, 0), vante::EncodeTime(23, 0, 0, 0)});
  const double day = vante::EncodeDate(2026, 1, 5);
  TShiftRec first;
  l.Get(0, first);
  ASSERT_NE(l.FindShift(day + vante::EncodeTime(16, 0, 0, 0)), nullptr);  // both ends belong to a shift
  EXPECT_EQ(l.FindShift(day + vante::EncodeTime(16, 0, 0, 0))->End, first.End);
  EXPECT_EQ(l.IndexOfTime(day + vante::EncodeTime(16, 0, 0, 0)), -1);  // the edge belongs to neither strictly
  // 23:30 is after every shift, and the nearest is the one that ended at 23:00.
  EXPECT_EQ(l.NearestShift(day + vante::EncodeTime(23, 30, 0, 0)), 1);
  EXPECT_EQ(l.NearestShift(day + vante::EncodeTime(7, 0, 0, 0)), 0);
  // At 17:00 the time is inside shift 1, so the previous shift is 0.
  EXPECT_EQ(l.PreviousShift(day + vante::EncodeTime(17, 0, 0, 0)), 0);
  EXPECT_EQ(l.PreviousShift(day + vante::EncodeTime(9, 0, 0, 0)), 1);  // the first shift: the last one
  // Outside all shifts, the previous shift is the last one that ended, here shift 1.
  EXPECT_EQ(l.PreviousShift(day + vante::EncodeTime(23, 30, 0, 0)), 1);
}

TEST(KernelUtil, ShowErrorFallsBackInsideTheHook) {
  std::vector<std::string> seen;
  // While the hook runs, the busy flag is set; a nested ShowError sees it and does not call the
  // hook again, so seen holds only "outer".
  Hooks().OnShowError = [&](const std::string& t) {
    seen.push_back(t);
    EXPECT_TRUE(ShowErrorBusy());
    ShowError("nested");  // takes the fallback instead of recursing
  };
  ShowError("outer");
  EXPECT_EQ(seen, std::vector<std::string>{"outer"});
  EXPECT_FALSE(ShowErrorBusy());
  Hooks().OnShowError = [](const std::string&) { throw std::runtime_error("box failed"); };
  EXPECT_THROW(ShowError("x"), std::runtime_error);
  EXPECT_FALSE(ShowErrorBusy());  // cleared also when the hook raises
  Hooks().OnShowError = nullptr;
}

// A scope keeps the sink's address: a sink that would die with the statement is refused when compiled.
static_assert(std::is_constructible_v<ThreadErrorSinkScope, ErrorSink&>);
// A const sink is accepted because the scope keeps only its address.
static_assert(std::is_constructible_v<ThreadErrorSinkScope, const ErrorSink&>);
static_assert(!std::is_constructible_v<ThreadErrorSinkScope, ErrorSink>);
// A bare function pointer is not a sink and cannot build a scope.
static_assert(!std::is_constructible_v<ThreadErrorSinkScope, void (*)(const std::string&)>);

TEST(KernelUtil, ShowErrorPlainRestoresBothBytesAfterAThrow) {
  // Both bytes start at 1 so that the zeros seen inside the hook and the 1s after the throw show
  // that they were cleared and then restored.
  StopOnEachError = 1;
  HideStopOnEachError = 1;
  uint8_t during[2] = {9, 9};
  Hooks().OnShowError = [&](const std::string&) {
    during[0] = StopOnEachError;
    during[1] = HideStopOnEachError;
    throw std::runtime_error("closed");
  };
  EXPECT_THROW(ShowErrorPlain("x"), std::runtime_error);
  Hooks().OnShowError = nullptr;
  EXPECT_EQ(during[0], 0);
  EXPECT_EQ(during[1], 0);
  EXPECT_EQ(StopOnEachError, 1);
  EXPECT_EQ(HideStopOnEachError, 1);
}

TEST(KernelUtil, CopyFieldValueByType) {
  uint32_t src = 0x11223344, dst = 0;
  // Type 3 copies only the low 16 bits, giving 0x3344; type 6 below copies all four bytes.
  CopyFieldValue(&src, &dst, 3);
  EXPECT_EQ(dst, 0x3344u);
  CopyFieldValue(&src, &dst, 6);
  EXPECT_EQ(dst, src);
  dst = 5;
  CopyFieldValue(&src, &dst, 8);  // block references are not copied
  EXPECT_EQ(dst, 5u);
  // Type codes 0 and 9 are outside the accepted set and raise EAssertionFailed.
  EXPECT_THROW(CopyFieldValue(&src, &dst, 0), vante::EAssertionFailed);
  EXPECT_THROW(CopyFieldValue(&src, &dst, 9), vante::EAssertionFailed);
  uint32_t a = StrNew("text"), b = 0;
  // Type 7 copies a string handle and adds a reference, so a and b share one body with a count of
  // 2; each must be cleared once.
  CopyFieldValue(&a, &b, 7);
  EXPECT_EQ(a, b);
  EXPECT_EQ(StrRefCount(a), 2);
  StrClear(b);
  StrClear(a);
}

}  // namespace
