#include "ui/server/view/calendarform.h"

#include <gtest/gtest.h>

#include <QCalendarWidget>
#include <QComboBox>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QSpinBox>
#include <QTest>
#include <QTimeEdit>
#include <QToolButton>

#include "serverui_fixture.h"
#include "ui/pel/qtfixture.h"

namespace serveruitest {
namespace {

using serverui::TCalendarModel;
using vante::EncodeDate;
using vante::EncodeTime;

class CalendarWindows : public ServerUiTest {
protected:
  void SetUp() override {
    peltest::App();
    ServerUiTest::SetUp();
    vante::SetWallClock(&peltest::FixedNow, &peltest::FixedNow);
  }
  void TearDown() override {
    vante::SetWallClock(nullptr, nullptr);
    ServerUiTest::TearDown();
  }
};

TEST_F(CalendarWindows, TheDialogFollowsItsControls) {
  TCalendarModel model(true, EncodeDate(2024, 1, 31) + EncodeTime(8, 30, 0, 0));
  serverui::TCalendarFrm frm(model);
  frm.show();
  EXPECT_TRUE(frm.TimeEdit->isVisible());
  frm.MonthBox->setCurrentIndex(1);
  EXPECT_EQ(frm.Calendar->selectedDate(), QDate(2024, 2, 29));
  frm.YearEdit->setValue(2023);
  EXPECT_EQ(frm.Calendar->selectedDate(), QDate(2023, 2, 28));
  frm.YearEdit->setValue(1700);
  EXPECT_EQ(model.Year(), 1800);
  frm.YearEdit->setValue(2023);
  EXPECT_EQ(peltest::U(frm.TimeTxt->text()), "28 Февраль 2023 08:30:00");
  peltest::SaveShot(frm, "serverui_calendar");
  QTest::mouseClick(frm.ChoiceBtn, Qt::LeftButton);
  EXPECT_EQ(frm.result(), QDialog::Accepted);
  EXPECT_DOUBLE_EQ(model.Value(), EncodeDate(2023, 2, 28) + EncodeTime(8, 30, 0, 0));
  TCalendarModel dateOnly(false, EncodeDate(2024, 1, 31));
  serverui::TCalendarFrm plain(dateOnly);
  plain.show();
  EXPECT_FALSE(plain.TimeEdit->isVisible());
}

TEST_F(CalendarWindows, TheEditsButtonAndTyping) {
  serverui::TRoDBDTEdit edit(0, nullptr, [](TCalendarModel& m) {
    m.SetDay(1);
    return true;
  });
  std::vector<std::optional<double>> changes;
  edit.OnChange = [&](std::optional<double> v) { changes.push_back(v); };
  QTest::mouseClick(edit.Button, Qt::LeftButton);  // empty: starts from now, the dialog picks the 1st
  ASSERT_EQ(changes.size(), 1u);
  EXPECT_EQ(changes[0], EncodeDate(2026, 12, 1));
  EXPECT_EQ(edit.Edit->text(), "01.12.2026");
  edit.Edit->selectAll();
  QTest::keyClicks(edit.Edit, "31022024");
  EXPECT_FALSE(changes.back());
  int writes = 0;
  EXPECT_THROW(edit.Post([&](std::optional<double>) { ++writes; }), serverui::EDateTimeEntry);
  EXPECT_EQ(writes, 0);
}

TEST_F(CalendarWindows, TheIntervalChooserRefusesEqualEnds) {
  serverui::TFrm_ChoiceInterval frm(ui);
  const double start = EncodeDate(2024, 3, 1) + EncodeTime(12, 0, 0, 0);
  frm.SetStart(start);
  frm.SetEnd(start);
  frm.show();
  EXPECT_EQ(frm.edt_StartDate->Edit->text(), "01.03.2024 12:00");
  peltest::SaveShot(frm, "serverui_interval");
  ui.Expect(pel::MsgKind::Error, "Дата начала интервала больше даты его окончания");
  QTest::mouseClick(frm.Dtn_Choice, Qt::LeftButton);
  EXPECT_TRUE(frm.isVisible());
  frm.SetEnd(start + 2.25);
  QTest::mouseClick(frm.Dtn_Choice, Qt::LeftButton);
  EXPECT_EQ(frm.result(), QDialog::Accepted);
  EXPECT_EQ(frm.Start(), EncodeDate(2024, 3, 1));  // without the time, whole days
  EXPECT_EQ(frm.End(), EncodeDate(2024, 3, 3));
}

}  // namespace
}  // namespace serveruitest
