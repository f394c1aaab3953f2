// The work-shifts form: which shifts overlap, the list it shows and what its buttons do to the
// project's shift table.
#include <QListWidget>
#include <QPushButton>
#include <QTest>
#include <QTimeEdit>

#include "blocks/control/shifts.h"
#include "kolt/base/qvbputil.h"
#include "ui/forms/control/control2_fixture.h"
#include "ui/forms/control/shifts_form.h"
#include "ui/pel/qtfixture.h"

namespace propstest {
namespace {

using forms::ShiftsOverlap;
using kolt::TShiftRec;
using peltest::U;

// Converts hours, minutes and seconds into a fraction of a day, the time part of a date-time
// value. For example, T(8) = 28800 / 86400 = 0.333….
double T(int h, int m = 0, int s = 0) { return (h * 3600 + m * 60 + s) / 86400.0; }

TEST(ShiftRules, OverlapMeansAMomentSharedOtherThanAnEnd) {
  struct Case {
    TShiftRec existing, added;
    bool overlap;
    const char* what;
  };
  // A whole number of days, so adding it changes only the date part.
  const double day = 46000;  // a date part, which does not count
  const Case cases[] = {
      {{T(20), T(8)}, {T(8), T(20)}, false, "touching ends"},
      {{T(20), T(8)}, {T(7), T(9)}, true, "across the night shift's end"},
      {{T(8), T(20)}, {T(7), T(9)}, true, "across the day shift's start"},
      {{T(8), T(20)}, {T(8), T(21)}, true, "same start, longer"},
      {{T(20), T(8)}, {T(0), T(9)}, true, "from midnight past the night shift's end"},
      {{T(1), T(3)}, {T(22), T(4)}, true, "over midnight around a short shift"},
      {{T(22), T(4)}, {T(1), T(3)}, true, "inside a shift over midnight"},
      {{T(8), T(20)}, {T(8), T(20)}, true, "the same shift"},
      {{T(8), T(20)}, {T(10), T(11)}, true, "inside"},
      {{T(8), T(20)}, {T(6), T(22)}, true, "around"},
      {{T(10), T(10)}, {T(1), T(2)}, true, "an existing shift of zero length covers the day"},
      {{T(1), T(2)}, {T(5), T(5)}, true, "a new shift of zero length covers the day"},
      {{T(9), T(12)}, {T(13), T(15)}, false, "apart"},
      {{T(22), T(2)}, {T(2), T(6)}, false, "after a shift over midnight"},
      {{T(22), T(2)}, {T(13), T(22)}, false, "before a shift over midnight"},
      {{T(20), T(8)}, {T(8), T(20, 0, 1)}, true, "one second into the night shift"},
      {{day + T(20), day + T(8)}, {T(8), T(20)}, false, "date-times count by their time of day"},
      {{T(0), T(12)}, {T(12), T(0)}, false, "halves of the day"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(ShiftsOverlap(c.existing, c.added), c.overlap) << c.what;
    // Every case is also checked with its arguments swapped, so overlap must come out the same in
    // both directions.
    EXPECT_EQ(ShiftsOverlap(c.added, c.existing), c.overlap) << c.what << " (swapped)";
  }
  EXPECT_EQ(forms::ShiftLine({T(8), T(20)}), "от 08:00:00 до 20:00:00");
  // The date part is dropped, and a shift across midnight prints with its end before its start.
  EXPECT_EQ(forms::ShiftLine({46000 + T(23, 59, 59), T(0, 0, 1)}), "от 23:59:59 до 00:00:01");
}

// Fixture with a shift block at position 3, whose list is the project's shift table, seeded with
// one night shift from 20:00 to 08:00. Form-change notifications are counted.
class ShiftsForm : public ControlForms2 {
protected:
  void SetUp() override {
    ControlForms2::SetUp();
    shifts = AddCtl<blocks::TShift>(3, "Shifts", kolt::catMiddleLevel, blocks::kShiftSub);
    // The form edits prj.Shifts, so this must be the block's own list for Table() to see the
    // edits.
    ASSERT_EQ(prj.Shifts, &shifts->List());
    shifts->List().Add({T(20), T(8)});
    kolt::Hooks().OnFBFormChanged = [this](void*) { ++changes; };
  }
  void TearDown() override {
    kolt::Hooks().OnFBFormChanged = nullptr;
    ControlForms2::TearDown();
  }
  static void SetTimes(forms::TShiftsForm& f, double begin, double end) {
    // ShiftTimeMs gives milliseconds since midnight, which is what QTime::fromMSecsSinceStartOfDay
    // takes.
    f.BeginEdit()->setTime(QTime::fromMSecsSinceStartOfDay(int(forms::ShiftTimeMs(begin))));
    f.EndEdit()->setTime(QTime::fromMSecsSinceStartOfDay(int(forms::ShiftTimeMs(end))));
  }
  std::vector<std::string> Lines(const forms::TShiftsForm& f) const {
    std::vector<std::string> out;
    for (int i = 0; i < f.List()->count(); ++i) out.push_back(U(f.List()->item(i)->text()));
    return out;
  }
  // Returns the table as start and end seconds since midnight. For example, the night shift is
  // {72000, 28800}.
  std::vector<std::pair<int64_t, int64_t>> Table() const {
    std::vector<std::pair<int64_t, int64_t>> out;
    for (int i = 0; i < shifts->List().Count(); ++i) {
      TShiftRec r;
      shifts->List().Get(i, r);
      out.emplace_back(forms::ShiftTimeMs(r.Start) / 1000, forms::ShiftTimeMs(r.End) / 1000);
    }
    return out;
  }
  blocks::TShift* shifts = nullptr;
  int changes = 0;
};

TEST_F(ShiftsForm, AddsShiftsThatTouchAndRefusesOneThatOverlaps) {
  forms::TShiftsForm form(ui);
  form.show();
  Pump();
  EXPECT_EQ(Lines(form), (std::vector<std::string>{"от 20:00:00 до 08:00:00"}));
  EXPECT_EQ(form.List()->currentRow(), 0);
  EXPECT_EQ(form.BeginEdit()->time(), QTime(20, 0));
  EXPECT_EQ(form.EndEdit()->time(), QTime(8, 0));

  // From 08:00 to 20:00 touches the night shift only at its ends, so it is added.
  SetTimes(form, T(8), T(20));
  QTest::mouseClick(form.AddButton(), Qt::LeftButton);
  EXPECT_EQ(Lines(form), (std::vector<std::string>{"от 20:00:00 до 08:00:00", "от 08:00:00 до 20:00:00"}));
  EXPECT_EQ(form.List()->currentRow(), 0) << "the selection stays";
  EXPECT_EQ(changes, 1);
  peltest::SaveShot(form, "control_shifts_form");

  SetTimes(form, T(7), T(9));
  // From 07:00 to 09:00 crosses the night shift's end. It is refused with this error, and neither
  // the table nor changes moves.
  ui.Expect(pel::MsgKind::Error, forms::kShiftsOverlapText, pel::mbCancel);
  QTest::mouseClick(form.AddButton(), Qt::LeftButton);
  EXPECT_TRUE(ui.script.empty());
  EXPECT_EQ(Table(), (std::vector<std::pair<int64_t, int64_t>>{{72000, 28800}, {28800, 72000}}));
  EXPECT_EQ(form.List()->count(), 2);
  EXPECT_EQ(changes, 1);

  // Selecting a row loads that shift's times into the editors.
  form.List()->setCurrentRow(1);
  EXPECT_EQ(form.BeginEdit()->time(), QTime(8, 0)) << "a click shows the shift's times";
}

TEST_F(ShiftsForm, DeletingKeepsThePositionOrSelectsTheNewLast) {
  shifts->List().Add({T(8), T(12)});
  shifts->List().Add({T(12), T(20)});
  forms::TShiftsForm form(ui);
  form.show();
  Pump();
  // Deleting the last of three rows moves the selection to the new last row, 1.
  form.List()->setCurrentRow(2);
  QTest::mouseClick(form.DeleteButton(), Qt::LeftButton);
  EXPECT_EQ(Lines(form), (std::vector<std::string>{"от 20:00:00 до 08:00:00", "от 08:00:00 до 12:00:00"}));
  EXPECT_EQ(form.List()->currentRow(), 1) << "the new last line";
  form.List()->setCurrentRow(0);
  // Deleting row 0 keeps the selection at row 0, and only 08:00 to 12:00 ({28800, 43200}) is left.
  QTest::mouseClick(form.DeleteButton(), Qt::LeftButton);
  EXPECT_EQ(Table(), (std::vector<std::pair<int64_t, int64_t>>{{28800, 43200}}));
  EXPECT_EQ(form.List()->currentRow(), 0);
  EXPECT_EQ(changes, 2);
}

TEST_F(ShiftsForm, DeletingTheShiftInForceLeavesTheScanNoPointerToIt) {
  shifts->List().Add({T(8), T(20)});
  // The shift in force is the second one, 08:00 to 20:00.
  prj.CurrentShift = shifts->List().Item(1);
  forms::TShiftsForm form(ui);
  form.show();
  Pump();
  form.List()->setCurrentRow(0);
  // Deleting the first shift moves the one in force to index 0, and CurrentShift follows it.
  QTest::mouseClick(form.DeleteButton(), Qt::LeftButton);
  EXPECT_EQ(prj.CurrentShift, shifts->List().Item(0)) << "another shift's removal keeps it";
  // Row 0 is still selected, so this deletes the shift in force, and CurrentShift becomes null.
  QTest::mouseClick(form.DeleteButton(), Qt::LeftButton);
  EXPECT_EQ(shifts->List().Count(), 0);
  EXPECT_EQ(prj.CurrentShift, nullptr);
}

}  // namespace
}  // namespace propstest
