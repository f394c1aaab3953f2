// The valve forms: the learned-parameter frames, the positioning tests' sequencer and buttons, and the
// imitator's edits, stone and mode lists.
#include <QCheckBox>
#include <QComboBox>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QTabWidget>
#include <QTest>

#include "blocks/control/ivc.h"
#include "blocks/control/ivci.h"
#include "control_fixture.h"
#include "kolt/time/random_source.h"
#include "ui/forms/control/valve_props.h"
#include "ui/forms/control/valve_rules.h"
#include "ui/pel/qtfixture.h"
#include "vante/exceptions.h"

namespace propstest {
namespace {

using namespace forms::valve;
using peltest::U;

TEST(ValveRules, LearnedParameterTexts) {
  EXPECT_EQ(U(ExpText(12.6f, 0)), "Нет данных");
  EXPECT_EQ(U(ExpText(12.6f, -1)), "Нет данных");
  EXPECT_EQ(U(ExpText(12.6f, 4)), "13 (4 измерений)");
  EXPECT_EQ(ClampedAverage(70000.4f, dtWord), 65535);
  EXPECT_EQ(ClampedAverage(-3.0f, dtWord), 0);
  EXPECT_EQ(ClampedAverage(-40000.0f, dtSmallint), -32768);
  EXPECT_EQ(ClampedAverage(261.5f, dtInteger), 262);
  // ClampedAverage does not handle a byte field; it trips an assertion instead of clamping.
  EXPECT_THROW(ClampedAverage(1.0f, dtByte), vante::EAssertionFailed);
}

// The case columns are the run mode, Man mode, the regulation lock, the dead band and the running
// test. They are followed by the expected visible flag, the three start buttons and the stop
// button.
TEST(ValveRules, TestButtonsEnabling) {
  struct Case {
    int runMode;
    bool man, regLocked;
    float db;
    int test;
    bool visible, t1, t2, t3, stop;
  };
  // Only run modes 1 and 3 make the buttons visible, yet modes 0, 2 and 4 still compute all three
  // starts as enabled. In the cases shown, test 2 goes off where round(db × 5) reaches 20 or 40.
  // The regulation lock leaves only test 1. Outside Man no start is on, and while a test runs the
  // stop button is on only in Man.
  const Case cases[] = {
      {1, true, false, 4.0f, 0, true, true, false, true, false},   // round(4.0 × 5) = 20
      {1, true, false, 3.8f, 0, true, true, true, true, false},    // 19
      {3, true, false, 8.0f, 0, true, true, false, false, false},  // 40
      {1, true, true, 1.0f, 0, true, true, false, false, false},   // regulation locked
      {1, false, false, 1.0f, 0, true, false, false, false, false},
      {1, true, false, 1.0f, 2, true, false, false, false, true},  // a test runs
      {1, false, false, 1.0f, 2, true, false, false, false, false},
      {0, true, false, 1.0f, 0, false, true, true, true, false},
      {2, true, false, 1.0f, 0, false, true, true, true, false},
      {4, true, false, 1.0f, 0, false, true, true, true, false},
  };
  for (const Case& c : cases) {
    const TestEnabling e = EnableTests(c.runMode, c.man, c.regLocked, c.db, c.test);
    SCOPED_TRACE(std::to_string(c.runMode) + " db " + std::to_string(c.db) + " test " +
                 std::to_string(c.test));
    EXPECT_EQ(e.visible, c.visible);
    EXPECT_EQ(e.test1, c.t1);
    // The pause edit is enabled exactly when the test 1 button is, so it is checked against the
    // same column.
    EXPECT_EQ(e.pause, c.t1);
    EXPECT_EQ(e.test2, c.t2);
    EXPECT_EQ(e.test3, c.t3);
    EXPECT_EQ(e.stop, c.stop);
  }
  EXPECT_DOUBLE_EQ(DefaultPause(6000, 1.0f), 3.0);
}

// MustStop takes the regulation lock first and Man mode second. With nothing started it never
// stops. Test 1 stops when Man is gone but ignores the lock, and test 3 stops on the lock even in
// Man.
TEST(ValveRules, SequencerStopsWaitsAndAlternatesBySetpoint) {
  TestSequencer s;
  EXPECT_FALSE(s.MustStop(false, true)) << "nothing runs";
  s.Start(1);
  EXPECT_TRUE(s.MustStop(false, false));
  EXPECT_FALSE(s.MustStop(true, true)) << "test 1 ignores the regulation lock";
  s.Start(3);
  EXPECT_TRUE(s.MustStop(true, true));

  s.Start(2);  // (80, 20): the middle is 50
  TestSequencer::Input in;
  // 49.9 lies below the middle 50, so the first step heads for the upper setpoint 80.
  in.position = 49.9;
  in.tm = 1000;
  in.wTSW = 10;
  in.impuls = 5;
  in.gap = 3;
  in.pauseSeconds = 1.5;
  in.r = 4.4;
  auto sp = s.Step(in);
  ASSERT_TRUE(sp.has_value()) << "the first step runs at once";
  EXPECT_EQ(*sp, 80);
  // |80 − 49.9| × 1000 / 100 + 2 × (10 + 5 + 3) + 150 + 4.4 = 301 + 36 + 154.4 = 491.4
  EXPECT_EQ(s.wait, 491);
  // The wait is compared with elapsed: 490 is short of 491, so no setpoint comes yet.
  in.elapsed = 490;
  in.position = 80;
  EXPECT_FALSE(s.Step(in).has_value()) << "the wait has not passed";
  in.elapsed = 491;
  // A non-zero tls holds the next step back even after the wait has passed.
  in.tls = 7;
  EXPECT_FALSE(s.Step(in).has_value()) << "a pulse runs";
  in.tls = 0;
  // With tls back at zero and the position at 80, above the middle, the sequencer turns to the
  // lower setpoint 20.
  sp = s.Step(in);
  ASSERT_TRUE(sp.has_value());
  EXPECT_EQ(*sp, 20);
  in.position = 50;  // at the middle: the second setpoint
  in.elapsed = 100000;
  EXPECT_EQ(*s.Step(in), 20);
  // After Stop no further setpoint comes, however long the wait has run.
  s.Stop();
  EXPECT_FALSE(s.Step(in).has_value());
}

// The scale's zero code is 1000 and its 100 % code is 11000, a span of 10000 codes; travel is
// measured against the third value, 5000. Span 2500 is 2500/10000 = 25 %. Position 3500 is (3500 −
// 1000)/10000 = 25 %. Travel 1250 is 1250/5000 = 25 %. Per-cent kinds show three decimals and Real
// shows one.
TEST(ValveRules, ImitatorDisplayKinds) {
  const Scale s{1000, 11000, 5000};
  struct Case {
    Kind kind;
    double value;
    const char* shown;
  };
  const Case shows[] = {
      {Kind::Integer, 6300, "6300"},    {Kind::Real, 12.345, "12.3"},   {Kind::Span, 2500, "25.000"},
      {Kind::Position, 3500, "25.000"}, {Kind::Travel, 1250, "25.000"},
  };
  for (const Case& c : shows) EXPECT_EQ(U(ShowValue(c.kind, c.value, s)), c.shown) << int(c.kind);
  // Reading inverts the display. 120 % clamps to 100 % (11000) and −5 % clamps to 0 % (1000). A
  // decimal comma is accepted (12,5 % of 10000 = 1250), and travel 10 % of 5000 gives 500.
  EXPECT_EQ(ReadValue(Kind::Position, "120", s), 11000) << "clamped to 100 %: FB100";
  EXPECT_EQ(ReadValue(Kind::Position, "-5", s), 1000);
  EXPECT_EQ(ReadValue(Kind::Span, "12,5", s), 1250);
  EXPECT_EQ(ReadValue(Kind::Travel, "10", s), 500);
  EXPECT_EQ(ReadValue(Kind::Integer, "70000", s), 70000) << "the caller checks the word range";
  // Integer text must be whole and per-cent text must be numeric; otherwise either raises
  // EConvertError.
  EXPECT_THROW(ReadValue(Kind::Integer, "1.5", s), vante::EConvertError);
  EXPECT_THROW(ReadValue(Kind::Span, "x", s), vante::EConvertError);
  const Scale wide{0, 65535, 70000};
  // 100 % of a travel of 70000 gives 70000, which no word can hold.
  EXPECT_THROW(ReadValue(Kind::Travel, "100", wide), vante::ERangeError) << "beyond a word";
  // Without a span (or TM) the per-cent kinds show and read codes.
  const Scale flat{5000, 5000, 0};
  // With the zero code equal to the 100 % code and travel 0 there is no span, so 5000 and 77 show
  // as plain codes and 300 reads back unchanged.
  EXPECT_EQ(U(ShowValue(Kind::Position, 5000, flat)), "5000");
  EXPECT_EQ(U(ShowValue(Kind::Travel, 77, flat)), "77");
  EXPECT_EQ(ReadValue(Kind::Span, "300", flat), 300);
  // KindComment swaps a field comment's unit wording for per-cent wording only when the wording
  // fits the kind: ADC-code wording for Span, timer-tick wording for Travel. A Travel comment with
  // ADC-code wording gives no value.
  EXPECT_EQ(KindComment(Kind::Span, "Выбег ИМ в кодах АЦП"), "Выбег ИМ в процентах");
  EXPECT_EQ(KindComment(Kind::Travel, "Люфт ИМ в тиках таймера"), "Люфт ИМ в процентах");
  EXPECT_FALSE(KindComment(Kind::Travel, "Люфт ИМ в кодах АЦП").has_value());
}

// With no stone (0), the stone goes to the clicked code 3000. A stone at 3040 lies 40 codes away,
// within KBOff 50, so it is removed; one at 3051 lies 51 away and moves to 3000. A clicked code of
// 0, or ticks equal to TM, gives no stone.
TEST(ValveRules, StoneByDoubleClick) {
  // code, ticks, TM, stone, KBOff -> stone
  EXPECT_EQ(StoneAfterDoubleClick(3000, 100, 500, 0, 50), 3000);
  EXPECT_EQ(StoneAfterDoubleClick(3000, 100, 500, 3040, 50), 0) << "near the stone removes it";
  EXPECT_EQ(StoneAfterDoubleClick(3000, 100, 500, 3051, 50), 3000) << "farther away moves it";
  EXPECT_EQ(StoneAfterDoubleClick(0, 100, 500, 3000, 50), 0);
  EXPECT_EQ(StoneAfterDoubleClick(3000, 500, 500, 0, 50), 0) << "at TM";
}

// Each valve test gets a TIVC block at position 3 in Man mode, the mode the start buttons need.
class ValveForms : public ControlForms {
protected:
  void SetUp() override {
    ControlForms::SetUp();
    ivc = AddControl<blocks::TIVC>(3, "V1", blocks::kIvcSub);
    ivc->Comment = "Клапан";
    ivc->Mode = blocks::UluMode::Man;
  }
  blocks::TIVC* ivc = nullptr;
};

// The frame shows the learned SW statistics, and with no measurements both buttons are off. An
// average of 40000.4 from 3 measurements shows rounded. Set writes it clamped to the smallint
// maximum 32767. Reset drops the count and restarts the average from the present value. The value
// edit's key filter beeps once for the three keys typed.
TEST_F(ValveForms, TuneFrameShowsNoDataThenAppliesTheClampedAverage) {
  Detail(ivc);
  forms::TIVCProps form(ui);
  form.TuningsShow(&form);
  form.tuneSW->Refresh();
  EXPECT_EQ(U(form.tuneSW->edtExp->text()), "Нет данных");
  EXPECT_FALSE(form.tuneSW->btnSet->isEnabled());
  EXPECT_FALSE(form.tuneSW->btnReset->isEnabled());
  EXPECT_EQ(U(form.tuneSW->title()), ivc->FieldComment(28));
  ivc->StSW.Avg = 40000.4f;  // beyond the smallint field
  ivc->StSW.N = 3;
  form.tuneSW->Refresh();
  EXPECT_EQ(U(form.tuneSW->edtExp->text()), "40000 (3 измерений)");
  ASSERT_TRUE(form.tuneSW->btnSet->isEnabled());
  QTest::mouseClick(form.tuneSW->btnSet, Qt::LeftButton);
  EXPECT_EQ(ivc->SW, 32767);
  form.tuneSW->Refresh();
  EXPECT_EQ(U(form.tuneSW->edtVal->text()), "32767");
  QTest::mouseClick(form.tuneSW->btnReset, Qt::LeftButton);
  EXPECT_EQ(ivc->StSW.N, 0);
  EXPECT_EQ(ivc->StSW.Avg, 32767.0f) << "reset to the present value";
  ui.beeps = 0;
  QTest::keyClicks(form.tuneSW->edtVal, "a-1");
  EXPECT_EQ(ui.beeps, 1);
}

// Dead band 4.0 gives round(4.0 × 5) = 20 and disables the SW test, while 3.8 gives 19 and enables
// it, as in the rule table.
TEST_F(ValveForms, PositioningTestsRunOnTheValve) {
  Detail(ivc);
  AccessLevel = 3;
  forms::TIVCProps form(ui);
  form.show();
  Pump();
  form.SetActivePage(forms::pgTunings);
  form.TuningsShow(&form);
  ivc->DB = 4.0f;
  form.TestStep();
  EXPECT_TRUE(form.btnTestTM->isEnabled());
  EXPECT_FALSE(form.btnTestSW->isEnabled());
  ivc->DB = 3.8f;
  form.TestStep();
  EXPECT_TRUE(form.btnTestSW->isEnabled());
  peltest::SaveShot(form, "control_ivc_settings");

  // Seeding makes the wait's random part repeatable. FB at FB0 means 0 %, below the middle, so
  // test 1 first heads for 100.
  kolt::SeedRandom(7);
  ivc->FB = ivc->FB0;  // at 0 %: the first setpoint is 100
  QTest::mouseClick(form.btnTestTM, Qt::LeftButton);
  EXPECT_EQ(form.tests.test, 1);
  form.TestStep();
  EXPECT_EQ(ivc->SP, 100.0f);
  EXPECT_TRUE(form.btnStop->isEnabled());
  // The base follows the sequencer's formula: |100 − 0| × TM / 100, plus twice the sum of wTSW,
  // impulse time and gap, plus the pause edit's value times 100 (1.5 gives 150). The random part
  // stays within ten above it.
  const int64_t base = std::llround(100.0 * ivc->TM / 100 + 2.0 * (ivc->wTSW + ivc->ImpulsTime + ivc->Gap) +
                                    form.edtPause->text().toDouble() * 100);
  EXPECT_GE(form.tests.wait, base);
  EXPECT_LE(form.tests.wait, base + 10);
  // Out of Man the test stops.
  ivc->Mode = blocks::UluMode::Auto;
  // Leaving Man stops test 1 at the next TestStep, as MustStop requires.
  form.TestStep();
  EXPECT_EQ(form.tests.test, 0);
  // Test 2 stops when the regulation locks.
  ivc->Mode = blocks::UluMode::Man;
  // Back in Man, a TestStep refreshes the buttons before test 2 is started.
  form.TestStep();
  QTest::mouseClick(form.btnTestSW, Qt::LeftButton);
  ASSERT_EQ(form.tests.test, 2);
  // Unlike test 1, test 2 ends at the next step once the regulation locks.
  ivc->RegLocked = 1;
  form.TestStep();
  EXPECT_EQ(form.tests.test, 0);
}

// With reference 13 set and BaseSt 1, the TM test first asks the shown question. No leaves no test
// running, and Yes starts test 1.
TEST_F(ValveForms, DO2AsksBeforeTheTravelTest) {
  auto* b = AddBlock(5, "B5");
  ivc->Ref(13) = RefTo(b, 2);
  ivc->BaseSt = 1;
  Detail(ivc);
  AccessLevel = 1;
  forms::TIVCProps form(ui);
  const std::string q =
      "Вы используете быстрый перевод в безопасное состояние (назначена ссылка DO2). В таком режиме нельзя "
      "точно измерить TM и FB100. Рекомендуется отключить DO2. Выполнять тест?";
  ui.Expect(pel::MsgKind::Confirmation, q, pel::mbNo);
  form.btnTestTMClick();
  EXPECT_EQ(form.tests.test, 0);
  ui.Expect(pel::MsgKind::Confirmation, q, pel::mbYes);
  form.btnTestTMClick();
  EXPECT_EQ(form.tests.test, 1);
}

// TuningsHide converts every edit before writing any. A bad precision text raises EConvertError,
// and a gap of 40000 beyond the smallint range raises ERangeError; in both cases DB and Gap keep
// 1.0 and 15. Only when all texts convert are DB (from 2,5 with a comma), Prec, kToff from the
// first K edit and Gap written.
TEST_F(ValveForms, SettingsAreWrittenOnlyWhenEveryTextConverts) {
  Detail(ivc);
  forms::TIVCProps form(ui);
  form.TuningsShow(&form);
  EXPECT_EQ(U(form.edtDB->text()), "1.0");
  form.edtDB->setText("2,5");
  form.edK[0]->setText("4.5");
  form.tuneGap->edtVal->setText("20");
  form.edtPrec->setText("x");
  EXPECT_THROW(form.TuningsHide(&form), vante::EConvertError);
  EXPECT_EQ(ivc->DB, 1.0f);
  EXPECT_EQ(ivc->Gap, 15);
  form.edtPrec->setText("0.5");
  form.tuneGap->edtVal->setText("40000");  // beyond the smallint field
  EXPECT_THROW(form.TuningsHide(&form), vante::ERangeError);
  EXPECT_EQ(ivc->DB, 1.0f);
  form.tuneGap->edtVal->setText("20");
  form.TuningsHide(&form);
  EXPECT_EQ(ivc->DB, 2.5f);
  EXPECT_EQ(ivc->Prec, 0.5f);
  EXPECT_EQ(ivc->kToff, 4.5f);
  EXPECT_EQ(ivc->Gap, 20);
}

// The imitator fixture adds a TIvcI block at position 4. Row finds an edit row by its widget's
// object name and throws with that name when none matches, so a missing widget fails the test at
// once.
class ImitForms : public ControlForms {
protected:
  void SetUp() override {
    ControlForms::SetUp();
    imit = AddControl<blocks::TIvcI>(4, "I1", blocks::kIvcISub);
    imit->Comment = "Имитатор";
  }
  forms::TIvcImitProps::EditRow& Row(forms::TIvcImitProps& f, const char* name) {
    for (auto& r : f.edits)
      if (r.edit->objectName() == name) return r;
    throw std::runtime_error(name);
  }
  blocks::TIvcI* imit = nullptr;
};

// A safe position of 120 % is clamped to FB100 when written. TM 70000 exceeds a word, so an error
// shows and TuningsHide aborts; even the valid TMB 5 is not written. With FB100 equal to FB0 there
// is no span, so WSC shows as its plain number and the SW label switches to ADC-code wording.
TEST_F(ImitForms, EditsShowPerCentAndRefuseAWordOverflow) {
  Detail(imit);
  forms::TIvcImitProps form(ui);
  form.show();
  Pump();
  form.TuningsShow(&form);
  EXPECT_EQ(U(Row(form, "edtSW").label->text()), "Выбег ИМ в процентах");
  Row(form, "edtSafePos").edit->setText("120");
  form.TuningsHide(&form);
  EXPECT_EQ(imit->SafePos, imit->FB100);
  peltest::SaveShot(form, "control_imit_settings");

  const uint16_t tm = imit->TM, tmb = imit->TMB;
  Row(form, "edtTM").edit->setText("70000");
  Row(form, "edtTMB").edit->setText("5");
  ui.Expect(pel::MsgKind::Error, "Значение, заданнное для поля TM, (70000) должно быть в диапазоне 0-65535");
  EXPECT_THROW(form.TuningsHide(&form), vante::EAbort);
  EXPECT_EQ(imit->TM, tm);
  EXPECT_EQ(imit->TMB, tmb) << "nothing of the edit is written";

  imit->FB100 = imit->FB0;  // no span: codes
  form.TuningsShow(&form);
  EXPECT_EQ(U(Row(form, "edtWSC").edit->text()), QString::number(imit->WSC).toStdString());
  EXPECT_EQ(U(Row(form, "edtSW").label->text()), "Выбег ИМ в кодах АЦП");
}

// Presses are in ticks, and the stone is stored as the code TicksToCode gives. A press at 1005
// lands close enough to remove the stone. After it is set again at 1000, a press at 2000 moves it.
TEST_F(ImitForms, DoubleClickSetsMovesAndRemovesTheStone) {
  Detail(imit);
  forms::TIvcImitProps form(ui);
  imit->KBOff = 100;
  form.pressTicks = 1000;
  form.RxSliderDblClick();
  const uint16_t at = uint16_t(imit->TicksToCode(1000));
  EXPECT_EQ(imit->Stone, at);
  form.pressTicks = 1005;  // near the stone
  form.RxSliderDblClick();
  EXPECT_EQ(imit->Stone, 0);
  form.pressTicks = 1000;
  form.RxSliderDblClick();
  form.pressTicks = 2000;  // farther away
  form.RxSliderDblClick();
  EXPECT_EQ(imit->Stone, uint16_t(imit->TicksToCode(2000)));
}

// The timer is stopped so that only the explicit SimTimerTimer call refreshes the page. Choosing
// in list 3 writes OutMode[2]. After MirrorOnly, a mode change also raises fbSetpointsChanged; the
// flag is cleared beforehand so the check sees it newly set.
TEST_F(ImitForms, ModeListWritesItsFieldAndFlagsADownloadWhereTheBlockDoesNotRunHere) {
  Detail(imit);
  forms::TIvcImitProps form(ui);
  form.SimulateShow(&form);
  form.SimTimer.stop();
  ASSERT_GT(form.modes[3]->count(), 1);
  form.modes[3]->setCurrentIndex(1);
  form.cbModeChange(3);
  EXPECT_EQ(imit->OutMode[2], 1) << "field 50: the S2 mode";
  MirrorOnly(imit);
  imit->Flags = uint16_t(imit->Flags & ~kolt::fbSetpointsChanged);
  form.modes[3]->setCurrentIndex(2);
  form.cbModeChange(3);
  EXPECT_EQ(imit->OutMode[2], 2);
  EXPECT_NE(imit->Flags & kolt::fbSetpointsChanged, 0);
  form.SetActivePage(forms::pgSimulate);
  form.show();
  Pump();
  form.SimTimerTimer();
  peltest::SaveShot(form, "control_imit_simulator");
}

}  // namespace
}  // namespace propstest
