// The time-scale dialog: the slider's arithmetic and texts, and the dialog on the offscreen platform
// over a manual time base (grabbed to a PNG to be looked at).
#include <gtest/gtest.h>

#include <QLabel>
#include <QPushButton>
#include <QSlider>
#include <QTimer>

#include "kolt/manualtime.h"
#include "kolt/names/kernel_registration.h"
#include "kolt/time/qvtimer.h"
#include "ui/pel/qtfixture.h"
#include "ui/props/timescale.h"
#include "ui/props/view/qvtimescale.h"

namespace propstest {
namespace {

using peltest::U;

// Position 0 gives a factor of 1, and ±100 give 100 and 1/100. The steps in between are uneven:
// ±15 give 2 and 0.5, ±50 give 10 and 0.1, 55 gives 13, and -70 gives 1/25. A slowdown text shows
// the reciprocal, so 0.5 reads as a slowdown by 2.
TEST(TimeScale, PositionsProposalsAndTexts) {
  struct Case {
    int position;
    double proposed;
    const char* text;
  } cases[] = {
      {-100, 0.01, "Замедление в 100 раз"},
      {100, 100, "Ускорение в 100 раз"},
      {15, 2, "Ускорение в 2 раз"},
      {-15, 0.5, "Замедление в 2 раз"},
      {0, 1, "Норма"},
      {50, 10, "Ускорение в 10 раз"},
      {-50, 0.1, "Замедление в 10 раз"},
      {20, 2.5, "Ускорение в 2.5 раз"},
      {55, 13, "Ускорение в 13 раз"},
      {-70, 1.0 / 25, "Замедление в 25 раз"},
      {-30, 10.0 / 40, "Замедление в 4 раз"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.position);
    EXPECT_DOUBLE_EQ(props::ProposedTimeScale(c.position), c.proposed);
    EXPECT_EQ(props::TimeScaleText(props::ProposedTimeScale(c.position)), c.text);
  }
  // A factor of zero or below reads as real time.
  EXPECT_EQ(props::TimeScaleText(0), "Естественное время");
  EXPECT_EQ(props::TimeScaleText(-3), "Естественное время");
  EXPECT_EQ(props::TimeScaleText(12.34), "Ускорение в 12.3 раз");
  // Positions: real time at the centre, a factor out of reach at the slider's end.
  struct Pos {
    double factor;
    int position;
  } positions[] = {{0, 0}, {-1, 0}, {1, 0}, {12.34, 55}, {0.01, -100}, {1000, 100}, {0.0001, -100}, {2, 15}};
  for (const Pos& p : positions) EXPECT_EQ(props::TimeScalePosition(p.factor), p.position) << p.factor;
  struct Number {
    double x;
    const char* text;
  } numbers[] = {{2.5, "2.5"}, {10, "10"},   {12.34, "12.3"}, {100, "100"},
                 {1.995, "2"}, {0.5, "0.5"}, {123.4, "123"}};
  for (const Number& n : numbers) EXPECT_EQ(props::FactorNumberText(n.x), n.text) << n.x;
}

class TimeScaleDialog : public ::testing::Test {
protected:
  TimeScaleDialog() { peltest::App(); }
  void SetUp() override {
    // A fixed manual clock makes the true-now label predictable; TearDown resets the kernel state
    // so later tests run in real time again.
    kolt_rec::ManualTime::Install(vante::EncodeDate(2026, 12, 13) + vante::EncodeTime(10, 0, 0, 0));
  }
  void TearDown() override { kolt::ResetKernelState(); }
};

TEST_F(TimeScaleDialog, OpensAtTheFactorNowSetAndAppliesOnlyWhatIsAsked) {
  {
    props::TTimeScaleForm form;
    EXPECT_EQ(form.TrackBar->value(), 0);
    EXPECT_EQ(U(form.lblStatus->text()), "Естественное время");
    EXPECT_EQ(U(form.lblCurStatus->text()), "Норма");
    EXPECT_EQ(U(form.lblNowStr->text()), kolt::GetFBDateTimeText());
    EXPECT_EQ(U(form.lblTrueNow->text()), "13.12.2026 10:00:00");
    EXPECT_EQ(form.Timer->interval(), 1000);
    form.TrackBar->setValue(15);
    EXPECT_EQ(U(form.lblCurStatus->text()), "Ускорение в 2 раз");
    EXPECT_TRUE(kolt::RealTime());  // moving the slider sets nothing
    form.btnApply->click();
    EXPECT_FLOAT_EQ(kolt::GetTimeScale(), 2.0f);
    EXPECT_EQ(U(form.lblStatus->text()), "Ускорение в 2 раз");
    form.show();
    peltest::SaveShot(form, "time_scale");
    // "Сброс" goes back to real time at once; "Отмена" keeps it.
    form.btnReset->click();
    EXPECT_EQ(form.TrackBar->value(), 0);
    EXPECT_TRUE(kolt::RealTime());
    EXPECT_EQ(U(form.lblStatus->text()), "Естественное время");
    EXPECT_EQ(U(form.lblCurStatus->text()), "Норма");
    form.btnCancel->click();
    EXPECT_EQ(form.result(), QDialog::Rejected);
  }
  EXPECT_TRUE(kolt::RealTime());

  // A factor set elsewhere that the slider cannot express.
  props::ApplyTimeScale(12.34);
  props::TTimeScaleForm again;
  EXPECT_EQ(again.TrackBar->value(), 55);
  EXPECT_EQ(U(again.lblStatus->text()), "Ускорение в 12.3 раз");
  EXPECT_EQ(U(again.lblCurStatus->text()), "Ускорение в 13 раз");
}

TEST_F(TimeScaleDialog, OkAtTheCentreRunsTheSimulatedClockAtOne) {
  // The lambda runs inside the modal loop that ShowTimeScaleForm starts, finds the dialog and
  // clicks OK. A failed ASSERT there returns only from the lambda.
  QTimer::singleShot(0, [] {
    auto* form = dynamic_cast<props::TTimeScaleForm*>(QApplication::activeModalWidget());
    ASSERT_NE(form, nullptr);
    form->btnOK->click();
  });
  props::ShowTimeScaleForm();
  // OK at the centre keeps a simulated clock at factor 1 instead of going back to real time.
  EXPECT_FALSE(kolt::RealTime());
  EXPECT_FLOAT_EQ(kolt::GetTimeScale(), 1.0f);
}

}  // namespace
}  // namespace propstest
