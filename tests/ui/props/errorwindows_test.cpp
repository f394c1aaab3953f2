// The error display's windows on the offscreen platform: the error dialog filled by its rules (and
// grabbed to PNGs to be looked at), its stop button through the installed display, and the message
// log windows following the log.
#include <gtest/gtest.h>

#include <QCheckBox>
#include <QLabel>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QTimer>

#include "kolt/base/qvbputil.h"
#include "kolt/block/fbtypes.h"
#include "kolt/manualtime.h"
#include "kolt/names/kernel_registration.h"
#include "ui/pel/qtfixture.h"
#include "ui/props/errorlog.h"
#include "ui/props/view/qverrorsform.h"
#include "vante/winsys.h"

namespace propstest {
namespace {

using peltest::U;
using props::ErrorDialogInputs;

class ErrorWindows : public ::testing::Test {
protected:
  ErrorWindows() { peltest::App(); }
  void SetUp() override {
    vante::MarkWindowThread();
    kolt_rec::ManualTime::Install(vante::EncodeDate(2026, 12, 13) + vante::EncodeTime(10, 0, 0, 0));
    kolt::HideStopOnEachError = 0;
    kolt::StopOnEachError = 0;
    props::InstallErrorDisplay(&props::ShowErrorsDialog);
  }
  void TearDown() override {
    props::RemoveErrorDisplay();
    kolt::ResetKernelState();
  }
};

TEST_F(ErrorWindows, TheDialogFollowsItsRules) {
  struct Case {
    const char* name;
    ErrorDialogInputs in;
    bool stopVisible, stopEnabled, boxVisible;
    const char* cont;
  } cases[] = {
      {"error_dialog_idle", {true, false, false, false, false}, false, false, true, "OK"},
      {"error_dialog_running", {true, false, true, false, false}, true, false, true, "Продолжить"},
      {"error_dialog_stoppable", {false, false, true, false, true}, true, true, true, "Продолжить"},
      {"error_dialog_hidden_box", {true, true, false, true, false}, true, false, false, "OK"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    props::TErrorsDlg dlg;
    dlg.Fill("Деление на ноль в K1.A1.B1\nвторая строка сообщения", props::ErrorDialogRules(c.in));
    dlg.show();
    EXPECT_EQ(dlg.size(), QSize(451, 223));
    EXPECT_EQ(dlg.btnStop->isVisible(), c.stopVisible);
    EXPECT_EQ(dlg.btnStop->isEnabled(), c.stopEnabled);
    EXPECT_EQ(dlg.cbIgnore->isVisible(), c.boxVisible);
    EXPECT_EQ(dlg.cbIgnore->isChecked(), c.in.stopOnEachError);
    EXPECT_EQ(U(dlg.btnCont->text()), c.cont);
    EXPECT_TRUE(dlg.btnCont->isDefault());
    // The message ends 5 pixels above the box, or takes the hidden box's place.
    const QRect box = dlg.cbIgnore->geometry();
    EXPECT_EQ(dlg.lblMsg->geometry().bottom() + 1, c.boxVisible ? box.top() - 5 : box.bottom() + 1);
    peltest::SaveShot(dlg, c.name);
  }
}

TEST_F(ErrorWindows, StopCallsTheStopHookAndTheFrameContinues) {
  int stops = 0;
  kolt::Hooks().OnStopServe = [&] { ++stops; };
  kolt::ProjectRunning = 1;
  kolt::StopOnEachError = 1;
  QTimer::singleShot(0, [] {
    auto* dlg = dynamic_cast<props::TErrorsDlg*>(QApplication::activeModalWidget());
    ASSERT_NE(dlg, nullptr);
    dlg->cbIgnore->setChecked(false);
    dlg->btnStop->click();
  });
  kolt::ShowError("Авария насоса");
  EXPECT_EQ(stops, 1);
  EXPECT_EQ(kolt::StopOnEachError.load(), 0);  // the unticked box sends later texts to the log only

  kolt::StopOnEachError = 1;
  QTimer::singleShot(0, [] {
    auto* dlg = dynamic_cast<props::TErrorsDlg*>(QApplication::activeModalWidget());
    ASSERT_NE(dlg, nullptr);
    dlg->close();
  });
  kolt::ShowError("Второе сообщение");
  EXPECT_EQ(stops, 1);
  EXPECT_EQ(kolt::StopOnEachError.load(), 1);
}

TEST_F(ErrorWindows, LogWindowsShowEveryEntryOnceInOrder) {
  kolt::ShowError("первое");
  props::TErrorsForm one, two;
  EXPECT_FALSE(one.cbStop->isChecked());
  EXPECT_FALSE(one.cbStop->isEnabled());  // only the designer changes the switch here
  EXPECT_EQ(one.Timer->interval(), 1000);
  const std::string wide(400, 'W');
  kolt::ShowError("строка 1\nстрока 2\nстрока 3");
  kolt::ShowError(wide);
  kolt::ShowError("последнее");
  one.resize(480, 200);
  one.show();
  one.TimerTimer();
  one.TimerTimer();  // nothing new: nothing twice
  const std::string stamp = "13.12.2026 10:00:00\t";
  const std::string all = stamp + "первое\n" + stamp + "строка 1\nстрока 2\nстрока 3\n" + stamp + wide +
                          "\n" + stamp + "последнее";
  EXPECT_EQ(U(one.Memo->toPlainText()), all);
  peltest::SaveShot(one, "errors_form");

  // A clear in one window empties the log and that window; the other keeps its text and goes on.
  two.TimerTimer();
  one.btnClearClick();
  EXPECT_TRUE(one.Memo->toPlainText().isEmpty());
  kolt::ShowError("после очистки");
  one.TimerTimer();
  two.TimerTimer();
  EXPECT_EQ(U(one.Memo->toPlainText()), stamp + "после очистки");
  EXPECT_EQ(U(two.Memo->toPlainText()), all + "\n" + stamp + "после очистки");
  uint64_t last = 0;
  EXPECT_EQ(props::ErrorMessagesAfter(last).size(), 1u);

  // In the designer the box stands for the switch.
  kolt::ProgramKind = 1;
  kolt::StopOnEachError = 1;
  props::TErrorsForm designer;
  EXPECT_TRUE(designer.cbStop->isChecked());
  EXPECT_TRUE(designer.cbStop->isEnabled());
  designer.cbStop->click();
  EXPECT_EQ(kolt::StopOnEachError.load(), 0);
}

}  // namespace
}  // namespace propstest
