/*
 * Tests the calendar dialog, the date edit with its button, and the interval chooser, all on a
 * fixture whose wall clock is fixed. Each test builds a model or form, drives its widgets through
 * QTest or setters, and checks both the widgets and the values handed back. The placement test
 * opens the grid store "kestgui7" in four scopes in turn, so each scope sees what the windows of
 * the previous one wrote.
 */
#include "ui/server/view/calendarform.h"

#include <gtest/gtest.h>

#include <QCalendarWidget>
#include <QComboBox>
#include <QGuiApplication>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QScreen>
#include <QSpinBox>
#include <QTest>
#include <QTimeEdit>
#include <QToolButton>

#include "serverui_fixture.h"
#include "ui/pel/qtfixture.h"
#include "ui/server/gridsettings.h"
#include "vante/inistore.h"

namespace serveruitest {
namespace {

using serverui::TCalendarModel;
using vante::EncodeDate;
using vante::EncodeTime;

// The application comes before the base SetUp so that it exists before any widget does. The clock
// is fixed so that "now" is known: an empty edit starts from December 2026. The clock is released
// before the base TearDown.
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
  // Index 1 is February, so the day of 31 January is cut to the month's last day: 29 in 2024, and
  // 28 once the year is 2023.
  frm.MonthBox->setCurrentIndex(1);
  EXPECT_EQ(frm.Calendar->selectedDate(), QDate(2024, 2, 29));
  frm.YearEdit->setValue(2023);
  EXPECT_EQ(frm.Calendar->selectedDate(), QDate(2023, 2, 28));
  // The model takes 1700 as 1800. Setting 2023 again brings back 28 February 2023 with the earlier
  // time.
  frm.YearEdit->setValue(1700);
  EXPECT_EQ(model.Year(), 1800);
  frm.YearEdit->setValue(2023);
  EXPECT_EQ(peltest::U(frm.TimeTxt->text()), "28 Февраль 2023 08:30:00");
  peltest::SaveShot(frm, "serverui_calendar");
  QTest::mouseClick(frm.ChoiceBtn, Qt::LeftButton);
  EXPECT_EQ(frm.result(), QDialog::Accepted);
  EXPECT_DOUBLE_EQ(model.Value(), EncodeDate(2023, 2, 28) + EncodeTime(8, 30, 0, 0));
  // With false the model holds a date only, and the dialog hides its time edit.
  TCalendarModel dateOnly(false, EncodeDate(2024, 1, 31));
  serverui::TCalendarFrm plain(dateOnly);
  plain.show();
  EXPECT_FALSE(plain.TimeEdit->isVisible());
}

// The edit starts at 0, which counts as empty. Its dialog callback only sets the day to 1, so the
// button gives 1 December 2026 from the fixed clock. Typing "31022024" makes 31.02.2024, which is
// no date, so OnChange gets an empty value. Post then throws EDateTimeEntry before its writer is
// called.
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

// Equal ends are refused with an error box and the dialog stays open. An end 2.25 days later (3
// March 18:00) is accepted, and Start and End come back as whole days: 1 March and 3 March.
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

// The chooser lives for the whole run; where the user left it is read back by the next run's window.
TEST_F(CalendarWindows, TheIntervalChooserKeepsItsPlacementBetweenRuns) {
  // The section comes from the class constant, so the reads below use the very keys the window
  // writes.
  const char* section = serverui::TFrm_ChoiceInterval::kPlacementSection;
  {
    serverui::TFrm_ChoiceInterval frm(ui);
    frm.KeepPlacement(serverui::OpenGridStore("kestgui7"));
    frm.show();
    // Nothing stored yet: centred on the screen.
    const QRect screen = QGuiApplication::primaryScreen()->availableGeometry();
    // Centring is checked to within 2 pixels, to allow for rounding.
    EXPECT_LE((frm.frameGeometry().center() - screen.center()).manhattanLength(), 2);
    frm.move(40, 60);
    frm.resize(420, 170);
    QTest::mouseClick(frm.Btn_Cancel, Qt::LeftButton);
    EXPECT_FALSE(frm.isVisible());
  }
  {
    const auto store = serverui::OpenGridStore("kestgui7");
    EXPECT_EQ(store->ReadInteger(section, "Left", -1), 40);
    EXPECT_EQ(store->ReadInteger(section, "Top", -1), 60);
    EXPECT_EQ(store->ReadInteger(section, "Width", -1), 420);
    EXPECT_EQ(store->ReadInteger(section, "Height", -1), 170);
  }
  {
    serverui::TFrm_ChoiceInterval frm(ui);
    frm.KeepPlacement(serverui::OpenGridStore("kestgui7"));
    frm.show();
    EXPECT_EQ(frm.pos(), QPoint(40, 60));
    EXPECT_EQ(frm.size(), QSize(420, 170));
    peltest::SaveShot(frm, "serverui_interval_placed");
    // Still open when the program ends: the place is kept all the same.
    frm.move(70, 90);
  }
  {
    // A damaged size keeps the window's own size, but the stored position holds.
    const auto store = serverui::OpenGridStore("kestgui7");
    EXPECT_EQ(store->ReadInteger(section, "Left", -1), 70);
    // Width 0 is flushed so that the next store opened reads it.
    store->WriteInteger(section, "Width", 0);
    store->Flush();
    // A window without KeepPlacement shows its own default size, which is what the damaged width
    // must fall back to.
    serverui::TFrm_ChoiceInterval plain(ui);
    plain.show();
    const QSize own = plain.size();
    serverui::TFrm_ChoiceInterval frm(ui);
    frm.KeepPlacement(serverui::OpenGridStore("kestgui7"));
    frm.show();
    EXPECT_EQ(frm.pos(), QPoint(70, 90));
    EXPECT_EQ(frm.size(), own);
  }
}

}  // namespace
}  // namespace serveruitest
