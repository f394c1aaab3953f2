// The execution-control window: link statuses, colours and enabling as rules, and the window over
// projects of no, one and three controllers with simulation objects of the test's own, on the offscreen
// platform (grabbed to PNGs to be looked at).
#include <gtest/gtest.h>

#include <QCheckBox>
#include <QComboBox>
#include <QLabel>
#include <QPushButton>
#include <QTabWidget>
#include <QTimer>

#include "forms_fixture.h"
#include "kolt/base/qvbputil.h"
#include "kolt/project/qvddev.h"
#include "ui/forms/datamodule.h"
#include "ui/forms/qvimitform.h"
#include "ui/pel/qtfixture.h"
#include "ui/pel/tablistgrid.h"
#include "ui/props/execcontrol.h"

namespace propstest {
namespace {

using namespace forms;
using peltest::U;
using props::ExecControlInputs;
using props::LinkStatuses;

// A simulation object whose link states and activity the test sets.
class FakeSim : public kolt::TDeviceSim {
public:
  // Returned by Active(); the tests leave it true, so each FakeSim counts as active.
  bool active = true;
  // Each of the four link slots starts at 5, which LinkStatusText shows as "Всё OK". LinkState
  // returns a pointer into this array, so a later write such as sims[1]->states[2] = 3 is what the
  // form shows after its next TimerTimer.
  uint8_t states[4] = {5, 5, 5, 5};
  void Start() override {}
  void Stop() override {}
  bool Step() override { return true; }
  bool Enabled() const override { return true; }
  void SetEnabled(bool) override {}
  const uint8_t* LinkState(int n) override { return &states[n]; }
  bool InputsArrived(kolt::TFBIODisp*) override { return false; }
  void OutputsChanged(kolt::TFBIODisp*) override {}
  bool Active() const override { return active; }
  bool OutputsEnabled() const override { return true; }
};

// Each case changes one input of the fully running `on` inputs. Only with imitation on,
// permission, a simulation object, the run going and the object active do the links' own states
// come through. With imitation off or without permission every link reads 7; in the other failing
// cases every link reads 0.
TEST(ExecControlRules, LinkStatusesAndTheWorst) {
  props::DeviceLinkInputs on;
  on.canImit = true;
  on.hasSimulation = true;
  on.simulationActive = true;
  // The 3 here is the value that WorstLinkStatus is expected to pick out further down.
  on.linkStates = {5, 3, 6, 5};
  struct Case {
    const char* what;
    bool ext, running;
    props::DeviceLinkInputs in;
    LinkStatuses expected;
  } cases[] = {
      {"imitation off", false, true, on, {7, 7, 7, 7}},
      {"not permitted",
       true,
       true,
       [&] {
         auto i = on;
         i.canImit = false;
         return i;
       }(),
       {7, 7, 7, 7}},
      {"no simulation object",
       true,
       true,
       [&] {
         auto i = on;
         i.hasSimulation = false;
         return i;
       }(),
       {0, 0, 0, 0}},
      {"not running", true, false, on, {0, 0, 0, 0}},
      {"not active",
       true,
       true,
       [&] {
         auto i = on;
         i.simulationActive = false;
         return i;
       }(),
       {0, 0, 0, 0}},
      {"running", true, true, on, {5, 3, 6, 5}},
  };
  // `what` is streamed into the failure message so a failing case can be told apart from the
  // others.
  for (const Case& c : cases)
    EXPECT_EQ(props::DeviceLinkStatuses(c.ext, c.running, c.in), c.expected) << c.what;
  // With no controllers at all the result is 5, the same status as all OK; NoControllersIsAllOk
  // relies on this through the window's label.
  EXPECT_EQ(props::WorstLinkStatus({}), 5);
  // Statuses 6 and 7 rank no worse than 5, so two controllers with {7,7,7,7} and {6,5,7,7} still
  // give 5, while a single 3 in the next call outranks 5.
  EXPECT_EQ(props::WorstLinkStatus({{7, 7, 7, 7}, {6, 5, 7, 7}}), 5);
  EXPECT_EQ(props::WorstLinkStatus({{7, 7, 7, 7}, {5, 3, 6, 5}}), 3);
  EXPECT_EQ(props::LinkStatusText(0), "Нет связи");
  EXPECT_EQ(props::LinkStatusText(5), "Всё OK");
  EXPECT_EQ(props::LinkStatusText(6), "Неизвестно (НУ)");
  EXPECT_EQ(props::LinkStatusText(7), "Не выполняется");
  // Colours: the state by the run, the links by their status.
  EXPECT_EQ(props::DeviceStateColor(7, true), props::kGreen);
  for (int s : {0, 5, 6}) EXPECT_EQ(props::DeviceStateColor(uint8_t(s), true), props::kYellow) << s;
  EXPECT_EQ(props::DeviceStateColor(3, true), props::kRed);
  EXPECT_EQ(props::DeviceStateColor(0, false), props::kGreen);
  EXPECT_EQ(props::DeviceStateColor(7, false), props::kYellow);
  // Link colours take no run flag: 5 and 7 are green, 6 is yellow and 2 is red.
  for (int s : {5, 7}) EXPECT_EQ(props::LinkStatusColor(uint8_t(s)), props::kGreen);
  EXPECT_EQ(props::LinkStatusColor(6), props::kYellow);
  EXPECT_EQ(props::LinkStatusColor(2), props::kRed);
  EXPECT_EQ(props::ExecLevelTexts(true)[0], "Сейчаc на CУ");  // Latin "c" and "C", as shown before
  EXPECT_EQ(props::ExecLevelTexts(false)[0], "Сейчаc на НУ");
}

// Each named set of inputs adds to the one before it, so a row of the table differs from its
// neighbour by only a few switches. The expected booleans are read against the column comment
// above the table.
TEST(ExecControlRules, EnablingByProgramRunAndSwitches) {
  struct Case {
    const char* what;
    ExecControlInputs in;
    bool level, imitMode, start, stop, inPrj, inPrjVisible, velta, veltaChecked, ip, autoOn, autoVisible,
        links;
  };
  // The baseline is the designer at access level 4 with nothing paired and nothing running; row
  // switches are editable at this level.
  ExecControlInputs idle;
  idle.designer = true;
  idle.accessLevel = 4;
  // "paired" turns on external imitation with a found pair, differing addresses and the
  // auto-imitation hook. This is what makes inPrjImit visible and the auto button enabled.
  ExecControlInputs paired = idle;
  paired.externalImitation = true;
  paired.pairFound = true;
  paired.addressesDiffer = true;
  paired.autoImitationHook = true;
  // Running on top of "paired" disables the level, imitation mode and start, enables stop, and
  // shows the link columns.
  ExecControlInputs running = paired;
  running.running = true;
  running.imitModeChecked = true;
  running.anyCanImit = true;
  // The server is "paired" with designer turned off, and every expectation in its row is false.
  ExecControlInputs server = paired;
  server.designer = false;
  // Velta is only enabled and checked when every device is on SU; veltaLow, with one device lower,
  // leaves it disabled and unchecked.
  ExecControlInputs velta = idle;
  velta.useVelta = true;
  velta.allDevicesOnSU = true;
  velta.externalImitation = true;
  ExecControlInputs veltaLow = velta;
  veltaLow.allDevicesOnSU = false;
  ExecControlInputs simulator = paired;
  simulator.simulatorProject = true;
  const Case cases[] = {
      // level imit start stop inPrj vis velta chk ip auto vis links
      {"designer, idle", idle, true, true, true, false, false, false, false, false, true, false, false,
       false},
      {"designer, paired", paired, true, true, true, false, true, true, false, false, true, true, true,
       false},
      {"designer, running", running, false, false, false, true, false, true, false, false, false, false, true,
       true},
      {"server", server, false, false, false, false, false, false, false, false, false, false, false, false},
      {"velta on the middle level", velta, true, true, true, false, false, false, true, true, false, true,
       false, false},
      {"velta with a lower level", veltaLow, true, true, true, false, false, false, false, false, false,
       false, false, false},
      {"simulator project", simulator, true, true, true, false, true, true, false, false, true, true, false,
       false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const props::ExecControlState s = props::ExecControlRules(c.in);
    EXPECT_EQ(s.levelEditable, c.level);
    EXPECT_EQ(s.imitMode.enabled, c.imitMode);
    // The without-low-level box is checked against the imitMode column as well, so the two always
    // enable together.
    EXPECT_EQ(s.withoutLowLevel.enabled, c.imitMode);
    EXPECT_EQ(s.start.enabled, c.start);
    EXPECT_EQ(s.stop.enabled, c.stop);
    EXPECT_EQ(s.inPrjImit.enabled, c.inPrj);
    EXPECT_EQ(s.inPrjImit.visible, c.inPrjVisible);
    EXPECT_EQ(s.useVelta.enabled, c.velta);
    EXPECT_EQ(s.useVelta.checked, c.veltaChecked);
    EXPECT_EQ(s.imitIP.enabled, c.ip);
    EXPECT_EQ(s.autoButton.enabled, c.autoOn);
    EXPECT_EQ(s.autoButton.visible, c.autoVisible);
    EXPECT_EQ(s.linkColumnsVisible, c.links);
    // The sheet's visibility is derived from the inputs, not from the table: it shows for the
    // designer or under external imitation.
    EXPECT_EQ(s.imitSheetVisible, c.in.designer || c.in.externalImitation);
  }
  // The switches of the rows are the access level's.
  ExecControlInputs low = idle;
  low.accessLevel = 1;
  EXPECT_FALSE(props::ExecControlRules(low).switchesEditable);
  EXPECT_TRUE(props::ExecControlRules(idle).switchesEditable);
  // ImitAddrOptionRule answers true only when its first argument is true, as far as these two
  // calls show.
  EXPECT_TRUE(props::ImitAddrOptionRule(true, true));
  EXPECT_FALSE(props::ImitAddrOptionRule(false, true));
  // A velta box clicked on is turned back off when the second argument is false, matching the
  // velta check in SwitchesInTheDesignerAndTheServer.
  EXPECT_FALSE(props::UseVeltaAfterClick(true, false));
}

// Runs the window over the fixture's project; every hook a test installs captures that test's
// locals and is cleared in TearDown.
class ExecControl : public FormsFixture {
protected:
  void SetUp() override {
    FormsFixture::SetUp();
    // Kind 1 is what the tests treat as the designer; SwitchesInTheDesignerAndTheServer switches
    // to 2 for the server.
    ProgramKind = 1;
  }
  void TearDown() override {
    // The hooks are reset before the base teardown so no lambda holding a finished test's locals
    // stays installed.
    kolt::Hooks().OnStopProject = nullptr;
    kolt::Hooks().OnInitAndStart = nullptr;
    kolt::Hooks().OnFindImitationPair = nullptr;
    kolt::Hooks().OnAutoImitation = nullptr;
    FormsFixture::TearDown();
  }
  // Controllers K2, K3 after K1, each with a simulation object.
  std::vector<FakeSim*> ThreeControllers() {
    // Controller 1 already comes from the base fixture; devices are indexed from 1 up to 3 here.
    build.Device(2, "K2");
    build.Device(3, "K3");
    std::vector<FakeSim*> sims;
    for (int n = 1; n <= 3; ++n) {
      // Each device takes ownership of its FakeSim, and the returned raw pointers stay valid for
      // as long as the project holds them.
      auto sim = std::make_unique<FakeSim>();
      sims.push_back(sim.get());
      prj.Devices[n]->Simulation = std::move(sim);
    }
    return sims;
  }
  // A private network, so that an automatic address exists.
  static std::vector<kolt::TLocalAddress> Addresses() {
    // The second entry's nonzero fields are what give the window an automatic address, which
    // TheAutomaticAddressComesFirst checks.
    return {{0x7F000001, 0, 0}, {0xC0A80A05, 0xC0A80AFF, 0xFFFFFF00}};
  }
  TKOLTDataModule module{ui};
};

// With an empty project in scope the grid has no rows and the label is green, the colour the test
// looks for as "008000" in the style sheet.
TEST_F(ExecControl, NoControllersIsAllOk) {
  kolt::TProject empty;
  kolt::ProjectScope scope(&empty);
  TImitForm form(ui, Addresses());
  EXPECT_EQ(form.Grid().ItemCount(), 0);
  EXPECT_EQ(U(form.lblStatus->text()), "Всё OK");
  EXPECT_NE(form.lblStatus->styleSheet().indexOf("008000"), -1);
}

TEST_F(ExecControl, LinksWhileNothingRunsAndWithoutPermission) {
  std::vector<FakeSim*> sims = ThreeControllers();
  // With imitation on but nothing running, this is the "not running" rule: every link is 0 ("Нет
  // связи") and the label is red.
  ExternalImitation = 1;
  {
    TImitForm form(ui, Addresses());
    ASSERT_EQ(form.Grid().ItemCount(), 3);
    EXPECT_EQ(U(form.lblStatus->text()), "Нет связи");
    EXPECT_NE(form.lblStatus->styleSheet().indexOf("ff0000"), -1);
    EXPECT_EQ(form.CellText(0, TImitForm::cReadH), "Нет связи");
    EXPECT_EQ(form.CellText(2, TImitForm::cState), kolt::kDeviceStatusTexts[0]);
    // While the run goes on the links' own states show; the worst is in the label.
    ProjectRunning = 1;
    sims[1]->states[2] = 3;
    form.TimerTimer(true);
    EXPECT_EQ(form.CellText(1, TImitForm::cReadL), "Нашлись не все тэги");
    EXPECT_EQ(U(form.lblStatus->text()), "Нашлись не все тэги");
    EXPECT_TRUE(form.Grid().Columns()[TImitForm::cReadH].Visible());
    form.resize(1260, 480);
    form.show();
    peltest::SaveShot(form, "exec_control_running");
    // ProjectRunning is global, so it is reset before the next window is built.
    ProjectRunning = 0;
  }
  // Withdrawing permission gives the "not permitted" rule: every link column reads 7 ("Не
  // выполняется"), and since 7 ranks no worse than 5 the label says all OK.
  for (int n = 1; n <= 3; ++n) prj.Devices[n]->CanImit = 0;
  TImitForm form(ui, Addresses());
  for (int c = TImitForm::cReadH; c <= TImitForm::cWriteL; ++c)
    EXPECT_EQ(form.CellText(0, TImitForm::Col(c)), "Не выполняется");
  EXPECT_EQ(U(form.lblStatus->text()), "Всё OK");
}

TEST_F(ExecControl, TheAutomaticAddressComesFirst) {
  TImitForm form(ui, Addresses());
  ASSERT_GE(form.cbImitIP->count(), 2);
  EXPECT_EQ(U(form.cbImitIP->itemText(0)), "<Автомат>");
  EXPECT_EQ(form.cbImitIP->currentIndex(), 0);
  // The stored ImitIP setting follows the combo's first choice as soon as the window is built.
  EXPECT_EQ(kolt::ImitIP(), "<Автомат>");
  EXPECT_FALSE(form.AutoAddress().empty());
  // A machine without a private address has no automatic choice.
  SetImitIP({});
  TImitForm bare(ui, {{0x7F000001, 0, 0}, {0x08080808, 0, 0}});
  EXPECT_TRUE(bare.AutoAddress().empty());
  EXPECT_NE(U(bare.cbImitIP->itemText(0)), "<Автомат>");
  EXPECT_EQ(kolt::ImitIP(), "");
}

TEST_F(ExecControl, SwitchesInTheDesignerAndTheServer) {
  build.Device(2, "K2");
  prj.Devices[2]->Flags |= kolt::fbOnlyNU;  // this one runs on its lower level
  {
    TImitForm form(ui, Addresses());
    // In the designer the imitation sheet is both shown and current, with start enabled and stop
    // disabled while idle.
    EXPECT_TRUE(form.PageVisible(form.ImitSheet));
    EXPECT_EQ(form.PageControl->currentWidget(), form.ImitSheet);
    EXPECT_TRUE(form.btnStart->isEnabled());
    EXPECT_FALSE(form.btnStop->isEnabled());
    // Velta cannot be had with a controller on the lower level.
    form.chkUseVelta->setChecked(true);
    // setChecked emits no clicked signal, so the click handler is called by hand after each change
    // of a box.
    form.chkUseVeltaClick();
    EXPECT_FALSE(form.chkUseVelta->isChecked());
    EXPECT_EQ(UseVelta.load(), 0);
    form.chkImitMode->setChecked(true);
    form.chkImitModeClick();
    // The imitation-mode click writes the global ExternalImitation.
    EXPECT_EQ(ExternalImitation.load(), 1);
    form.chkWithoutLowLevel->setChecked(true);
    form.chkWithoutLowLevelClick();
    EXPECT_TRUE(kolt::AllOnSUSetting());
    // After the without-low-level click, the first row's level text changes to the one
    // ExecLevelTexts(true) gives.
    EXPECT_EQ(form.CellText(0, TImitForm::cLevel), "Сейчаc на CУ");
  }
  // The globals changed above are reset before the server window is built.
  SetAllOnSU(false);
  ExternalImitation = 0;
  ProgramKind = 2;
  {
    TImitForm server(ui, Addresses());
    // Without external imitation the server hides the sheet and disables all six controls, as in
    // the "server" rule.
    EXPECT_FALSE(server.PageVisible(server.ImitSheet));
    for (QWidget* w :
         std::initializer_list<QWidget*>{server.chkImitMode, server.chkWithoutLowLevel, server.chkInPrjImit,
                                         server.chkUseVelta, server.btnStart, server.btnStop})
      EXPECT_FALSE(w->isEnabled()) << w->objectName().toStdString();
  }
  // With external imitation the server shows the sheet again, following imitSheetVisible =
  // designer || externalImitation.
  ExternalImitation = 1;
  TImitForm server(ui, Addresses());
  EXPECT_TRUE(server.PageVisible(server.ImitSheet));
}

TEST_F(ExecControl, PairingOffClearsThePairAndStartAndStopGoThroughTheHooks) {
  kolt::TProject partner;
  // A pair and an address option are set in advance only so the check after construction can see
  // the window clear them.
  kolt::ImitPairA = &prj;
  kolt::ImitPairB = &partner;
  kolt::ImitPairAllOnSU = 1;
  kolt::ImitAddrOption = 1;
  std::vector<bool> searches;
  int starts = 0, stops = 0;
  // The hook records each search's argument and reports success. The first recorded call passes
  // false and the one from the start click passes true.
  kolt::Hooks().OnFindImitationPair = [&](bool bind) {
    searches.push_back(bind);
    return true;
  };
  kolt::Hooks().OnInitAndStart = [&](int) { ++starts; };
  kolt::Hooks().OnStopProject = [&](bool) { ++stops; };
  {
    TImitForm form(ui, Addresses());
    EXPECT_EQ(kolt::ImitPairA, nullptr);
    EXPECT_EQ(kolt::ImitPairB, nullptr);
    EXPECT_EQ(kolt::ImitAddrOption.load(), 0);
    form.btnStartClick();
    EXPECT_EQ(searches.back(), true);
    EXPECT_EQ(starts, 1);
    // The start hook starts nothing, so the run is marked by hand; the timer tick then enables
    // stop.
    ProjectRunning = 1;
    form.TimerTimer(true);
    EXPECT_TRUE(form.btnStop->isEnabled());
    form.btnStopClick();
    EXPECT_EQ(stops, 1);
    ProjectRunning = 1;  // the hook of the test stops nothing
  }
  // Closing the window does not stop the run.
  EXPECT_EQ(stops, 1);
  EXPECT_EQ(ProjectRunning.load(), 1);
  EXPECT_EQ(searches.front(), false);
}

TEST_F(ExecControl, TheRowsSwitchesWriteThroughTheCells) {
  // At level 4 the row switches are editable, as ExecControlRules(idle) showed.
  AccessLevel = 4;
  TImitForm form(ui, Addresses());
  pel::TTabListGrid& g = form.Grid();
  form.Grid().GoToCell(0, TImitForm::cTurnOff);
  EXPECT_TRUE(g.Columns()[TImitForm::cTurnOff].SetEditText(0, "Отключен"));
  // The text "Отключен" is stored as TurnedOff 2, and the cell reads it back the same way.
  EXPECT_EQ(prj.Devices[1]->TurnedOff, 2);
  EXPECT_EQ(form.CellText(0, TImitForm::cTurnOff), "Отключен");
  form.Grid().GoToCell(0, TImitForm::cLevel);
  EXPECT_TRUE(g.Columns()[TImitForm::cLevel].SetEditText(0, "Только на СУ"));
  // "Только на СУ" leaves exactly fbOnlySU set of the two level flags.
  EXPECT_EQ(prj.Devices[1]->Flags & (kolt::fbOnlySU | kolt::fbOnlyNU), kolt::fbOnlySU);
  // At a lower access level the switches stay as they are.
  AccessLevel = 1;
  // The timer tick takes in the new access level before the editor is asked whether it may open.
  form.TimerTimer(false);
  bool can = true;
  g.Columns()[TImitForm::cCanImit].OnEditShow(0, can);
  EXPECT_FALSE(can);
}

}  // namespace
}  // namespace propstest
