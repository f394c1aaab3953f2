// The ULU forms: the state panels' glyphs and texts, the settings page's write-back, the simulator's
// brake and switching statistics, the member forms' fields, and the switch-over's hour field.
#include <QCheckBox>
#include <QComboBox>
#include <QLabel>
#include <QLineEdit>
#include <QTabWidget>
#include <QToolButton>
#include <atomic>
#include <thread>

#include "blocks/control/abp.h"
#include "blocks/control/motor.h"
#include "blocks/control/vlv2.h"
#include "control_fixture.h"
#include "kolt/project/project_lock.h"
#include "kolt/time/qvtimer.h"
#include "ui/forms/control/fbcontrolprop.h"
#include "ui/forms/control/ulu_props.h"
#include "ui/forms/control/ulu_rules.h"
#include "ui/pel/qtfixture.h"
#include "vante/exceptions.h"

namespace propstest {
namespace {

using namespace forms::ulu;
using peltest::U;

// Each panel's values map to one glyph each; values beyond a panel's table, negative ones
// included, give empty text.
TEST(UluRules, GlyphsOfEveryPanelValue) {
  struct Case {
    Panel panel;
    int value;
    const char* text;
  };
  const Case cases[] = {
      {Panel::Go, 0, "0"},    {Panel::Go, 1, "→"},    {Panel::Go, 2, "1"},    {Panel::Go, 3, "←"},
      {Panel::Go, 4, "↔"},    {Panel::Go, 5, "ℜ"},    {Panel::Go, 6, "•"},    {Panel::Go, 7, "ℵ"},
      {Panel::SetDo, 0, " "}, {Panel::SetDo, 1, "←"}, {Panel::SetDo, 2, "→"}, {Panel::SetDo, 3, "⇐"},
      {Panel::SetDo, 4, "⇒"}, {Panel::SetDo, 5, "◦"}, {Panel::SetDo, 6, "≅"}, {Panel::SetDo, 7, ""},
      {Panel::Dir, 0, "←"},   {Panel::Dir, 1, "→"},   {Panel::Dir, 2, "•"},   {Panel::Dir, 3, "ℵ"},
      {Panel::ADir, 0, "←"},  {Panel::ADir, 1, "→"},  {Panel::ADir, 2, "ℜ"},  {Panel::ADir, 3, "◊"},
      {Panel::Dir, 4, ""},    {Panel::Go, 8, ""},     {Panel::ADir, -1, ""},
  };
  for (const Case& c : cases) EXPECT_EQ(U(Glyph(c.panel, c.value)), c.text) << int(c.panel) << " " << c.value;
  // SetDo 7 and Dir 4 both show as empty text, but GlyphCode tells them apart: 0 for the first and
  // -1 for the second.
  EXPECT_EQ(GlyphCode(Panel::SetDo, 7), 0x00);
  EXPECT_EQ(GlyphCode(Panel::Dir, 4), -1);
}

TEST(UluRules, SliderRangesBrakeAndSwitchingStatistics) {
  // UluSlider(800) spans -80 to 1200. UluSlider(15) gives -1 and 22, so the fractional ends -1.5
  // and 22.5 are truncated toward zero.
  EXPECT_EQ(UluSlider(800).lo, -80);
  EXPECT_EQ(UluSlider(800).hi, 1200);
  EXPECT_EQ(UluSlider(15).lo, -1);
  EXPECT_EQ(UluSlider(15).hi, 22);
  // Vlv2Slider(800, 201) widens both ends by 100 and MtrSlider(600, 99) by 49, matching half the
  // second argument, truncated.
  EXPECT_EQ(Vlv2Slider(800, 201).lo, -100);
  EXPECT_EQ(Vlv2Slider(800, 201).hi, 900);
  EXPECT_EQ(MtrSlider(600, 99).lo, -49);
  EXPECT_EQ(MtrSlider(600, 99).hi, 649);

  int b = 1;
  std::vector<int> seen;
  // With the brake on, the counter runs 0, 1, 2, 3 and wraps; with it off, 0 goes to 1.
  for (int k = 0; k < 6; ++k) seen.push_back(b = NextBrake(b, true));
  EXPECT_EQ(seen, (std::vector<int>{2, 3, 0, 1, 2, 3}));
  EXPECT_EQ(NextBrake(0, false), 1);

  SwitchStats s;
  s.Reset(0);
  // Tick's arguments are GS, SSF and the elapsed time; it returns true only when it records a
  // sample.
  EXPECT_FALSE(s.Tick(1, 0, 10)) << "still running";
  EXPECT_FALSE(s.Tick(1, 1, 20)) << "SSF changed but GS still 1";
  EXPECT_FALSE(s.Tick(0, 1, 30)) << "the change was already seen";
  s.Reset(1);
  // After Reset(1), two samples are taken, at 100 and 101. Their average is round(201 / 2) = 101,
  // and a later tick with the same SSF adds nothing.
  EXPECT_TRUE(s.Tick(0, 0, 100));
  EXPECT_TRUE(s.Tick(0, 1, 101));
  EXPECT_EQ(s.count, 2);
  EXPECT_EQ(s.average, 101) << "round(201 / 2)";
  EXPECT_FALSE(s.Tick(0, 1, 500));
  EXPECT_EQ(s.count, 2);
}

TEST(UluRules, TCircleHours) {
  // The text is hours, stored at 360000 per hour: 5000 h gives 1800000000 and 2 h gives 720000.
  // "0" keeps the previous value.
  EXPECT_EQ(TCircleFromHours("0", 3600000), 3600000) << "0 over 10 h leaves it";
  EXPECT_EQ(TCircleFromHours("0", 0), 0);
  EXPECT_EQ(TCircleFromHours("5000", 0), 1800000000);
  EXPECT_EQ(TCircleFromHours(" 2 ", 0), 720000);
  // Values of ±6000 are out of range and 1.5 is not a whole number, so all three throw.
  EXPECT_THROW(TCircleFromHours("6000", 0), vante::EConvertError);
  EXPECT_THROW(TCircleFromHours("-6000", 0), vante::EConvertError);
  EXPECT_THROW(TCircleFromHours("1.5", 0), vante::EConvertError);
  EXPECT_EQ(U(TCircleHours(1800000000)), "5000");
  // 540000 is 1.5 h, which is shown rounded to 2.
  EXPECT_EQ(U(TCircleHours(540000)), "2") << "1.5 h rounds";
}

// Fixture with a motor at position 3 carrying a comment.
class UluForms : public ControlForms {
protected:
  void SetUp() override {
    ControlForms::SetUp();
    motor = AddControl<blocks::TMotor>(3, "M1", blocks::kMotorSub);
    motor->Comment = "Мотор дымососа";
  }
  blocks::TMotor* motor = nullptr;
};

TEST_F(UluForms, HumanTextsComeFromTheBlockWithTheirFallbacks) {
  HumanTexts m = TakeHumanTexts(motor);
  EXPECT_EQ(m.dir, (std::vector<std::string>{"Выкл.", "Вкл."}));
  EXPECT_EQ(m.state[4], "Регулирование");
  // R1 names nothing but its byte field 3 ("Нет"/"Да"): the fallbacks fill the rest.
  HumanTexts r = TakeHumanTexts(ref);
  EXPECT_EQ(r.dir, (std::vector<std::string>{"Остановить", "Запустить"}));
  EXPECT_EQ(r.adir, (std::vector<std::string>{"Нет", "Да", "Регулирование"}));
  EXPECT_EQ(r.state, (std::vector<std::string>{"Стоянка", "Запуск", "Работа", "Останов", "Регулирование",
                                               "Рег.пауза"}));
  // An index past the list gives an empty string.
  EXPECT_EQ(HumanTexts::Pick(r.state, 6), "");
  EXPECT_EQ(SetDoText(3), "Держать закрытым");
  EXPECT_EQ(SetDoText(5), "");
}

TEST_F(UluForms, StateFramesShowTheBlockAndWriteOnlyChanges) {
  Detail(motor);
  forms::TMotorProps form(ui);
  motor->State = 4;
  motor->LastDir = 3;
  motor->Dir = 1;
  motor->ADir = 0;
  motor->Mode = blocks::UluMode::Man;
  // State 4 gives the Go glyph "↔", LastDir 3 the SetDo "⇐", Dir 1 "→" and ADir 0 "←", as in the
  // glyph table.
  form.StateFrame->Refresh();
  EXPECT_EQ(U(form.StateFrame->pnGo->text()), "↔");
  EXPECT_EQ(U(form.StateFrame->pnSetDo->text()), "⇐");
  EXPECT_EQ(U(form.StateFrame->pnDir->text()), "→");
  EXPECT_EQ(U(form.StateFrame->pnADir->text()), "←");
  EXPECT_EQ(U(form.StateFrame->pnMode->text()), blocks::kUluModeTexts[blocks::UluMode::Man]);
  form.StateFrame->pnGo->setText("x");  // unchanged value: the panel is not rewritten
  form.StateFrame->Refresh();
  EXPECT_EQ(U(form.StateFrame->pnGo->text()), "x");
  // The human frame shows texts instead: state 4 from m.state, SetDo 3 and Dir 1 from the motor's
  // dir texts.
  form.HumanStateFrame->Refresh();
  EXPECT_EQ(U(form.HumanStateFrame->pnGo->text()), "Регулирование");
  EXPECT_EQ(U(form.HumanStateFrame->pnSetDo->text()), "Держать закрытым");
  EXPECT_EQ(U(form.HumanStateFrame->pnDir->text()), "Вкл.");
}

TEST_F(UluForms, OutputKindChangesTheLabelAtOnceAndTheFieldWhenThePageIsLeft) {
  Detail(motor);
  forms::TMotorProps form(ui);
  form.show();
  Pump();
  form.SetActivePage(forms::pgTunings);
  EXPECT_EQ(form.cbOutTyp->currentIndex(), 0);
  form.cbOutTyp->setCurrentIndex(blocks::okPulseOne);
  // Changing the output kind relabels the impulse field at once, but OutTyp is written only when
  // the page is hidden.
  form.cbOutTypChange();
  EXPECT_EQ(U(form.lblImpulse->text()), "Длительность импульса и паузы в тиках таймера");
  EXPECT_EQ(motor->OutTyp, 0);
  form.edtCTm->setText("950");
  form.chkAutoBaseSt->setChecked(true);
  peltest::SaveShot(form, "control_motor_settings");
  form.TuningsHide(&form);
  EXPECT_EQ(motor->OutTyp, blocks::okPulseOne);
  EXPECT_EQ(motor->CTm, 950);
  EXPECT_EQ(motor->AutoBaseSt, 1);
}

TEST_F(UluForms, NothingIsWrittenInRunModeZeroOrWhenOneTextIsBad) {
  Detail(motor);
  forms::TMotorProps form(ui);
  form.TuningsShow(&form);
  form.edtCTm->setText("950");
  form.cbBaseSt->setCurrentIndex(1);
  AccessLevel = 0;
  // At access level 0, TuningsHide writes nothing, so CTm keeps its 800 and BaseSt its 0.
  form.TuningsHide(&form);
  EXPECT_EQ(motor->CTm, 800);
  EXPECT_EQ(motor->BaseSt, 0);
  AccessLevel = 4;
  form.edtImpulse->setText("12x");
  // One bad text makes TuningsHide throw, and none of the pending edits is written.
  EXPECT_THROW(form.TuningsHide(&form), vante::EConvertError);
  EXPECT_EQ(motor->CTm, 800) << "no part of the edit is written";
  EXPECT_EQ(motor->BaseSt, 0);
  form.edtImpulse->setText("70000");  // beyond the word field
  EXPECT_THROW(form.TuningsHide(&form), vante::ERangeError);
  EXPECT_EQ(motor->CTm, 800);
}

TEST_F(UluForms, BrakeHoldsTheTravelOnceInFourTicks) {
  Detail(motor);
  forms::TMotorProps form(ui);
  form.SimulateShow(&form);
  ASSERT_FALSE(form.rxSlider->isHidden()) << "the block executes here";
  EXPECT_EQ(form.rxSlider->minimum(), -80);
  EXPECT_EQ(form.rxSlider->maximum(), 1200);
  // The timer is stopped so that ticks come only from the direct calls below.
  form.SimTimer.stop();
  motor->TravelPos = 10;
  form.SimTimerTimer();  // brake up: the slider follows the travel
  EXPECT_EQ(form.rxSlider->value(), 10);
  form.btnStupid->setChecked(true);
  std::vector<int> counters, travel;
  // Worked trace: the slider shows 20 after the second tick. On the third tick the counter wraps
  // to 0 and TravelPos, having moved to 25, is put back to 20. The seventh tick does the same with
  // 35.
  for (int k = 0; k < 8; ++k) {
    motor->TravelPos += 5;  // the model moves between ticks
    form.SimTimerTimer();
    counters.push_back(form.brake);
    travel.push_back(motor->TravelPos);
  }
  EXPECT_EQ(counters, (std::vector<int>{2, 3, 0, 1, 2, 3, 0, 1}));
  // On the 0 ticks the travel goes back to where the slider showed it.
  EXPECT_EQ(travel, (std::vector<int>{15, 20, 20, 25, 30, 35, 35, 40}));
  // While dragging, the slider value is written into TravelPos. RxSliderChanged ends the drag.
  form.dragging = true;
  form.rxSlider->setValue(300);
  form.SimTimerTimer();
  EXPECT_EQ(motor->TravelPos, 300) << "a dragged slider drives the travel";
  form.RxSliderChanged();
  EXPECT_FALSE(form.dragging);
}

TEST_F(UluForms, OneSampleForASwitchingThatEndsNoneWhileItRuns) {
  Detail(motor);
  forms::TMotorProps form(ui);
  form.SimulateShow(&form);
  form.SimTimer.stop();
  // The block's timer is started at 40, so the first sample is at least 40.
  kolt::StartTimerAt(motor->Tmr, 40);
  motor->GS = 1;
  motor->SSF = 1;  // changed, but still switching
  // GS is still 1, so the switching has not ended and no sample is taken.
  form.SimTimerTimer();
  EXPECT_EQ(form.stats.count, 0);
  EXPECT_EQ(U(form.lblAvgCTm->text()), "0");
  motor->GS = 0;
  motor->SSF = 0;
  // Switching has ended, so one sample equal to the timer's elapsed value is recorded.
  form.SimTimerTimer();
  EXPECT_EQ(form.stats.count, 1);
  EXPECT_EQ(form.stats.average, int(kolt::TimerElapsed(motor->Tmr)));
  EXPECT_GE(form.stats.average, 40);
  // Nothing changed, so no second sample.
  form.SimTimerTimer();
  EXPECT_EQ(form.stats.count, 1);
}

TEST_F(UluForms, SimulationBoxFollowsTheRunModeAndWritesBitZero) {
  Detail(motor);
  // At level 3 the Sim box is enabled; at level 4 (below) it is disabled.
  AccessLevel = 3;
  forms::TMotorProps form(ui);
  form.SimulateShow(&form);
  EXPECT_TRUE(form.cbSim->isEnabled());
  EXPECT_FALSE(form.rxSlider->isEnabled());
  form.cbSim->setChecked(true);
  // cbSimClick sets bit 0 of Sim and enables the slider.
  form.cbSimClick();
  EXPECT_EQ(motor->Sim & 1, 1);
  EXPECT_TRUE(form.rxSlider->isEnabled());
  form.SimulateHide(&form);
  // Hiding the simulator page stops its timer.
  EXPECT_FALSE(form.SimTimer.isActive());
  AccessLevel = 4;
  form.SimulateShow(&form);
  EXPECT_FALSE(form.cbSim->isEnabled()) << "only the programmer's level switches the simulation";
}

TEST_F(UluForms, GateValveAndSwitchOverWriteTheirOwnFields) {
  auto* v = AddControl<blocks::TVLV2>(4, "V1", blocks::kVlv2Sub);
  Detail(v);
  {
    forms::TVLV2Props form(ui);
    form.show();
    Pump();
    form.TuningsShow(&form);
    EXPECT_EQ(U(form.edtToff->text()), "200");
    form.edtToff->setText("150");
    form.edtTMB->setText("600");
    form.edtEnaRclk0->setText("7");
    form.chkEna1KB->setChecked(true);
    form.TuningsHide(&form);
    EXPECT_EQ(v->TOff, 150);
    EXPECT_EQ(v->TMB, 600);
    EXPECT_EQ(v->EnaRclk0, 7);
    EXPECT_EQ(v->Ena1KB, 1);
    form.SetActivePage(forms::pgSimulate);
    form.SimulateShow(&form);
    // With TOff now 150, the slider widens by 75 at each end around 800.
    EXPECT_EQ(form.rxSlider->minimum(), -75);
    EXPECT_EQ(form.rxSlider->maximum(), 875);
    v->KV0 = 1;
    // With KV0 set, a tick adds a red KV0 mark at 75.
    form.SimTimerTimer();
    const auto& marks = form.rxSlider->Marks();
    ASSERT_FALSE(marks.empty());
    EXPECT_EQ(U(marks[0].text), "КВ0");
    EXPECT_EQ(marks[0].pos, 75);
    EXPECT_TRUE(marks[0].red);
    peltest::SaveShot(form, "control_vlv2_simulator");
  }
  auto* a = AddControl<blocks::TABP>(5, "ABP1", blocks::kAbpSub);
  a->TCircle = 3600000;
  Detail(a);
  forms::TABPProps form(ui);
  EXPECT_FALSE(form.PageVisible(forms::pgSimulate));
  form.show();
  Pump();
  form.TuningsShow(&form);
  // 3600000 is shown as 10 hours.
  EXPECT_EQ(U(form.edtTCircle->text()), "10");
  form.edtTCircle->setText("0");
  form.TuningsHide(&form);
  EXPECT_EQ(a->TCircle, 3600000);
  form.edtTCircle->setText("5000");
  form.TuningsHide(&form);
  EXPECT_EQ(a->TCircle, 1800000000);
  form.edtTCircle->setText("6000");
  form.edtPriPrcnt->setText("70");
  // The out-of-range hours throw, so the valid PriPrcnt of 70 is not written either.
  EXPECT_THROW(form.TuningsHide(&form), vante::EConvertError);
  EXPECT_EQ(a->TCircle, 1800000000);
  EXPECT_EQ(a->PriPrcnt, 50);
  ui.beeps = 0;
  form.LUMenuPopup(1);
  // With no ULU bound, the popup only beeps.
  EXPECT_EQ(ui.beeps, 1) << "no ULU bound";
  form.SetActivePage(forms::pgStatus);
  form.StatusShow(&form);
  form.StatusTimer();
  peltest::SaveShot(form, "control_abp_status");
}

}  // namespace
}  // namespace propstest

namespace propstest {
namespace {

// The server's case: the scan runs on its own thread while the window thread drives the simulator
// page and sends commands through the command frame; every touch of the block goes under the lock.
TEST_F(UluForms, SimulatorAndCommandFrameWriteWhileTheScanRuns) {
  {
    // Reference setup and initialization happen under the lock, before the scan thread starts.
    ProjectLockGuard lock;
    motor->InitRefsPtr(prj.Devices[1]);
    motor->Initialize();
  }
  Detail(motor);
  AccessLevel = 3;
  forms::TMotorProps form(ui);
  QWidget page;
  // The frame is a child of page, so Qt deletes it when page goes out of scope.
  auto* frame = new forms::TFbControlProp(&page, motor, motor);
  form.SimulateShow(&form);
  form.SimTimer.stop();
  std::atomic<bool> stop{false};
  std::atomic<int> scans{0};
  // Each pass holds the lock while it serves the motor, moves the travel and sets SSF, then yields
  // so the window thread can take the lock.
  std::thread scan([&] {
    while (!stop) {
      {
        ProjectLockGuard lock;
        motor->PreServe();
        motor->Serve();
        motor->TravelPos = (motor->TravelPos + 7) % 900;
        // SSF flips every 10 scans, which starts and ends switchings for the statistics.
        motor->SSF = uint8_t(scans.load() / 10 % 2);
      }
      ++scans;
      std::this_thread::yield();
    }
  });
  // Runs at least 300 rounds, and keeps going until the scan thread has done 50 passes, so the two
  // threads really overlap.
  for (int i = 0; i < 300 || scans < 50; ++i) {
    form.btnStupid->setChecked(i % 7 == 0);
    form.dragging = i % 5 == 0;
    form.rxSlider->setValue(i % 800);
    form.SimTimerTimer();
    if (i % 11 == 0) {
      form.cbSim->setChecked(i % 22 == 0);
      form.cbSimClick();
    }
    if (i % 13 == 0) {
      frame->Normal()->setCurrentIndex(1 + i % 2);
      frame->btnExecNormalClick();
    }
    form.HumanStateFrame->Refresh();
  }
  // The scan thread is joined before the results are read, and the final reads are taken under the
  // lock.
  stop = true;
  scan.join();
  ProjectLockGuard lock;
  EXPECT_GE(scans.load(), 50);
  EXPECT_GE(motor->TravelPos, 0);
}

}  // namespace
}  // namespace propstest

namespace propstest {
namespace {

TEST_F(UluForms, MotorWithThreeSensorsMarksItsSlider) {
  auto* m = AddControl<blocks::TMtr3>(6, "M3", blocks::kMtr3Sub);
  m->TAct = 100;
  m->ContactThreshold = 300;
  Detail(m);
  forms::TMtr2Props form(ui, true);
  form.show();
  Pump();
  form.SetActivePage(forms::pgSimulate);
  form.SimulateShow(&form);
  // The slider spans 50 below zero to 50 above CTm.
  EXPECT_EQ(form.rxSlider->minimum(), -50);
  EXPECT_EQ(form.rxSlider->maximum(), m->CTm + 50);
  // With the motor on, a tick adds at least three marks: a red one at the contact threshold 300,
  // S2 at 50, and TAct at 350.
  m->MotorON = 1;
  form.SimTimerTimer();
  const auto& marks = form.rxSlider->Marks();
  ASSERT_GE(marks.size(), 3u);
  EXPECT_EQ(U(marks[0].text), "ДОС ");
  EXPECT_EQ(marks[0].pos, 300);
  EXPECT_TRUE(marks[0].red);
  EXPECT_EQ(U(marks[1].text), "S2");
  EXPECT_EQ(marks[1].pos, 50);
  EXPECT_EQ(U(marks[2].text), "TAct");
  EXPECT_EQ(marks[2].pos, 350);
  form.TuningsShow(&form);
  form.edtTAct->setText("120");
  form.chkOneFromTwo->setChecked(true);
  form.TuningsHide(&form);
  EXPECT_EQ(m->TAct, 120);
  EXPECT_EQ(m->OneFromTwo, 1);
  peltest::SaveShot(form, "control_mtr3_simulator");
}

}  // namespace
}  // namespace propstest
