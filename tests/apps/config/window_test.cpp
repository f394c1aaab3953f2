// The configurator's window on the offscreen platform: a scripted run whose hive is compared with a
// golden file, the enabling rules as the boxes show them, the masked connection strings, and every
// page and the connection dialog grabbed to PNG (KEST_SCREENSHOT_DIR, or the test's temporary folder).
#include <QCheckBox>
#include <QComboBox>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QPushButton>
#include <QTabWidget>
#include <QTest>

#include "apps/config/config_window.h"
#include "config_fixture.h"
#include "support/golden.h"
#include "ui/pel/qtfixture.h"

namespace configtest {
namespace {

using configapp::ConnectionParts;
using configapp::TKestconfig;
using peltest::Q;
using peltest::U;

class Window : public ConfigFixture {
protected:
  // A Qt application must exist before any window is built.
  Window() { peltest::App(); }
  // Fills every page of the selected profile; `n` tells the two profiles' values apart.
  void FillPages(TKestconfig& w, const std::string& n) {
    w.edtQVPFileName->setText(Q("/srv/kest/Цех " + n + ".qvp"));
    // Replacing connectionDialog lets both connection buttons take the edited parts without a
    // modal dialog, so main and reserve strings both get db<n>, SYSDBA and secret<n>.
    w.connectionDialog = [n](const ConnectionParts& in) {
      ConnectionParts p = in;
      p.Source = "db" + n + ":/data/tech.fdb";
      p.User = "SYSDBA";
      p.Password = "secret" + n;
      return std::optional<ConnectionParts>(p);
    };
    w.btnDBFileName->click();
    w.edtSystemDb->setText(Q("/srv/kest/sys" + n + ".gdb"));
    w.edtMenuFileName->setText(Q("/srv/kest/main" + n + ".mnu"));
    w.edtMainKadr->setText(Q("/srv/kest/kadr" + n + ".dk"));
    w.edtTepInterval->clear();
    // Keys pass through the box's own input check, so profile 1 ends with "61".
    QTest::keyClicks(w.edtTepInterval, Q("6" + n + "x"));  // the letter is not taken

    w.edtAddres->setText(Q("10.0.0." + n));
    w.edtPort->clear();
    QTest::keyClicks(w.edtPort, Q("1902" + n));
    w.chb_TwoServers->click();
    w.cbxIsMainServer->click();
    w.chb_ReceiveCurData->click();
    w.chb_ReceiveCurData->click();
    w.edt_RefreshPeriod->setText(Q(n + "5"));
    w.btnReserveSQLDB->click();
    w.edtAllowedPeers->setText(Q("10.0.0.0/24;ws-" + n));
    w.edtBindAddress->setText(Q("10.0.0." + n));
    w.edtShareMountRoot->setText(Q("/mnt/partner" + n));

    w.cbxEnableSimulate->click();
    w.cbxImitMode->click();
    w.cbImitIP->setCurrentText(Q("10.1." + n + ".255/10.1." + n + ".3"));

    w.cbxShowAlerter->click();
    w.alerterBoxes[1]->click();
    w.alerterBoxes[4]->click();
    w.levelBoxes[6][0]->click();  // visibility of "Аварийный" off
    w.levelBoxes[2][0]->click();  // "Отладочный" on, with sound
    w.levelBoxes[2][1]->click();
  }
};

// The first profile is checked as default and Apply saves it without closing; the second opens on
// its own empty pages and takes the default mark by a click, and nothing reaches the registry
// until OK. The hive is then compared with the golden file, and no log line may hold a password.
TEST_F(Window, AScriptedRunWritesTheGoldenHive) {
  TKestconfig w(ui);
  // With no profile yet, the pages are hidden and the default box is disabled.
  EXPECT_FALSE(w.pages->isVisibleTo(&w));
  EXPECT_FALSE(w.chb_DefaultPrj->isEnabled());
  ui.textAnswers.push_back("Цех 1");
  w.btn_AddPrj->click();
  EXPECT_TRUE(w.chb_DefaultPrj->isChecked());
  FillPages(w, "1");
  // The password never shows; the box is read-only.
  EXPECT_EQ(U(w.edtDBFileName->text()),
            "Data Source=db1:/data/tech.fdb;User ID=SYSDBA;Password=***;CURRENT LANGUAGE=Russian");
  EXPECT_TRUE(w.edtDBFileName->isReadOnly());
  EXPECT_TRUE(w.edtReserveSQLDB->isReadOnly());
  EXPECT_EQ(U(w.edtTepInterval->text()), "61");
  EXPECT_TRUE(w.Apply());

  ui.textAnswers.push_back("Цех 2");
  w.btn_AddPrj->click();
  EXPECT_FALSE(w.chb_DefaultPrj->isChecked());
  EXPECT_EQ(U(w.edtQVPFileName->text()), "");  // the new profile's own pages
  FillPages(w, "2");
  w.chb_DefaultPrj->click();
  EXPECT_EQ(ConfigFixture::HiveText().find("secret2"), std::string::npos);  // nothing before OK
  w.btnOK->click();
  EXPECT_EQ(w.result(), QDialog::Accepted);
  testsupport::ExpectGoldenFile(std::filesystem::path(KEST_TEST_DATA) / "configapp/scripted_run.reg",
                                HiveText());
  EXPECT_EQ(AllLogText().find("secret"), std::string::npos);

  // Reopened, the window shows the default profile as saved.
  TKestconfig again(ui);
  EXPECT_EQ(U(again.cb_Projects->currentText()), "Цех 2");
  EXPECT_EQ(U(again.edtPort->text()), "19022");
  EXPECT_EQ(U(again.edtReserveSQLDB->text()),
            "Data Source=db2:/data/tech.fdb;User ID=SYSDBA;Password=***;CURRENT LANGUAGE=Russian");
  EXPECT_EQ(U(again.cbImitIP->currentText()), "10.1.2.255/10.1.2.3");
  EXPECT_FALSE(again.levelBoxes[6][0]->isChecked());
  // That level's visibility is off, so its sound box is disabled.
  EXPECT_FALSE(again.levelBoxes[6][1]->isEnabled());
  again.reject();
}

// A refused OK leaves the dialog unaccepted and writes nothing, not even the project file changed
// alongside the bad address.
TEST_F(Window, ARefusedOKKeepsTheWindowOpenAndTheHive) {
  Profile("A");
  TKestconfig w(ui);
  w.edtBindAddress->setText("10.0.0.300");
  w.edtQVPFileName->setText("/srv/new.qvp");
  const std::string before = HiveText();
  ui.Expect(MsgKind::Error, "Неверное значение в поле \"Локальный адрес\": '10.0.0.300'.");
  w.btnOK->click();
  EXPECT_NE(w.result(), QDialog::Accepted);
  EXPECT_EQ(HiveText(), before);
}

// Each click changes the enabled state of the widgets that depend on that box, their labels
// included.
TEST_F(Window, TheEnablingRulesFollowTheirBoxes) {
  settings::WriteEnableCurrData(Profile("A"), false);
  TKestconfig w(ui);
  ASSERT_FALSE(w.chb_TwoServers->isChecked());
  EXPECT_FALSE(w.cbxIsMainServer->isEnabled());
  w.chb_TwoServers->click();
  EXPECT_TRUE(w.cbxIsMainServer->isEnabled());
  EXPECT_TRUE(w.edt_RefreshPeriod->isEnabled());
  w.chb_ReceiveCurData->click();
  EXPECT_FALSE(w.edt_RefreshPeriod->isEnabled());
  EXPECT_FALSE(w.lblRefreshPeriod->isEnabled());
  w.cbxUseVelta->click();
  EXPECT_FALSE(w.cbImitIP->isEnabled());
  EXPECT_FALSE(w.lblImitIP->isEnabled());
  // The message viewer off: every option and the grid.
  ASSERT_FALSE(w.cbxShowAlerter->isChecked());
  for (QCheckBox* b : w.alerterBoxes) EXPECT_FALSE(b->isEnabled());
  EXPECT_FALSE(w.levelGrid->isEnabled());
  w.cbxShowAlerter->click();
  for (QCheckBox* b : w.alerterBoxes) EXPECT_TRUE(b->isEnabled());
  EXPECT_TRUE(w.levelGrid->isEnabled());
  // The port: above 65535 the box comes back; digits only.
  w.edtPort->clear();
  ui.Expect(MsgKind::Error, "Номер порта не должен превышать 65535.");
  // The letter is dropped, so the last "0" makes "70000", which raises the error and puts "7000"
  // back; backspace then edits normally.
  QTest::keyClicks(w.edtPort, "7000a0");
  EXPECT_EQ(U(w.edtPort->text()), "7000");
  QTest::keyClick(w.edtPort, Qt::Key_Backspace);
  EXPECT_EQ(U(w.edtPort->text()), "700");
}

// Page 0 is shown and grabbed as its own widget, the other pages with the whole window. The
// connection dialog takes the user from the lower-case "user id" key, and editing it rewrites only
// that value, keeping the password, X and Role in place.
TEST_F(Window, EveryPageAndTheConnectionDialogAreGrabbed) {
  const std::string a = Profile("Цех 1");
  settings::WriteSQLInitStr(
      a, "Data Source=db1:/data/tech.fdb;User ID=SYSDBA;Password=secret;CURRENT LANGUAGE=Russian");
  settings::WritePrjFileName(a, "/srv/kest/Цех 1.qvp");
  settings::WriteAllowedPeers(a, "10.0.0.0/24;ws-1");
  Key(a + "\\Devices").WriteString("File1", "/srv/kest/c1.qvc");
  Profile("Цех 2", false);
  TKestconfig w(ui);
  w.show();
  const char* names[] = {"configapp_controllers", "configapp_general", "configapp_network", "configapp_debug",
                         "configapp_highlevel"};
  for (int i = 0; i < 5; ++i) {
    w.pages->setCurrentIndex(i);
    if (i == 0) w.pages->widget(0)->show();
    peltest::SaveShot(i == 0 ? *w.pages->widget(0) : static_cast<QWidget&>(w), names[i]);
  }
  EXPECT_EQ(w.lbFiles->count(), 1);
  configapp::TConnectionDialog dlg(ui, "user id=sysdba;Password=secret;X=1;Role=R");
  EXPECT_EQ(dlg.edtPassword->echoMode(), QLineEdit::NoEcho);
  EXPECT_EQ(U(dlg.edtUser->text()), "sysdba");
  dlg.edtUser->setText("admin");
  EXPECT_EQ(dlg.EditedString(), "user id=admin;Password=secret;X=1;Role=R");
  dlg.show();
  peltest::SaveShot(dlg, "configapp_connection");
  w.reject();
}

}  // namespace
}  // namespace configtest
