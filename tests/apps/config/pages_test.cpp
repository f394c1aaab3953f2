// The pages' values: loading, the checks that keep a save from writing anything, the save itself, the
// level grid, the network list and the controllers' file list.
#include "config_fixture.h"

namespace configtest {
namespace {

using Pages = ConfigFixture;

// PortAfterKey takes the box's text before and after a keystroke and returns what the box should
// show: "70000" exceeds 65535, so the error box appears and "7000" comes back, while "65535"
// itself is kept, so the bound is inclusive.
TEST_F(Pages, APortAbove65535BringsThePreviousTextBack) {
  ui.Expect(MsgKind::Error, "Номер порта не должен превышать 65535.");
  EXPECT_EQ(model->PortAfterKey("7000", "70000"), "7000");
  EXPECT_EQ(ui.askOptions.back().title, "Ошибка");
  EXPECT_EQ(model->PortAfterKey("6553", "65535"), "65535");
  EXPECT_EQ(model->PortAfterKey("1", ""), "");  // an emptied box shows nothing; the save refuses it
}

// Each case breaks one value and SaveAll must return false with a box quoting the field's caption
// and the bad value, while the hive text stays identical. The save's port range is narrower than
// the key check's: "65533" is refused here, though PortAfterKey keeps anything up to 65535, and
// the next test saves "65532".
TEST_F(Pages, AnInvalidValueNamesItsFieldAndWritesNothing) {
  struct Case {
    const char* what;
    std::function<void(configapp::ConfigModel&)> set;
    std::string box;
  };
  const std::vector<Case> cases = {
      {"port above the server's range", [](auto& m) { m.net.PartnerPort = "65533"; },
       "Неверное значение в поле \"Порт\": '65533'."},
      {"port 0", [](auto& m) { m.net.PartnerPort = "0"; }, "Неверное значение в поле \"Порт\": '0'."},
      {"port empty", [](auto& m) { m.net.PartnerPort = ""; }, "Неверное значение в поле \"Порт\": ''."},
      {"period empty", [](auto& m) { m.tep.TepInterval = ""; },
       "Неверное значение в поле \"Период вычисления ТЭП\": ''."},
      {"bind address", [](auto& m) { m.net.BindAddress = "10.0.0.300"; },
       "Неверное значение в поле \"Локальный адрес\": '10.0.0.300'."},
      {"allowed network", [](auto& m) { m.net.AllowedPeers = "10.0.0.0/33"; },
       "Неверное значение в поле \"Разрешенные адреса\": '10.0.0.0/33'."},
      {"allowed name", [](auto& m) { m.net.AllowedPeers = "host1; bad_name"; },
       "Неверное значение в поле \"Разрешенные адреса\": 'host1; bad_name'."},
  };
  Profile("A");
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // Reloading on each pass drops the value the previous case broke, so each case fails for its
    // own reason only.
    model->LoadProjects();
    model->DefaultClicked();
    // This value differs from the stored one, so any write made before the refusal would show in
    // the HiveText comparison.
    model->tep.SQLInitStr = "DATA SOURCE=new.fdb";  // the first value a save writes
    c.set(*model);
    const std::string before = HiveText();
    ui.Expect(MsgKind::Error, c.box);
    EXPECT_FALSE(model->SaveAll());
    EXPECT_EQ(HiveText(), before);
  }
}

// A peer list mixing a network, a host name with surrounding spaces, "*" and a plain address is
// stored verbatim; an empty bind address is allowed, and an empty refresh period reads back as 0.
TEST_F(Pages, AcceptedNetworkValuesAndAnEmptyRefreshPeriodSave) {
  const std::string a = Profile("A");
  model->LoadProjects();
  model->net.AllowedPeers = "10.0.0.0/8; host-2.plant ;*;192.168.1.5";
  model->net.BindAddress = "";
  model->net.PartnerPort = "65532";
  model->net.RefreshInterval = "";
  ASSERT_TRUE(model->SaveAll());
  EXPECT_EQ(settings::ReadAllowedPeers(a), "10.0.0.0/8; host-2.plant ;*;192.168.1.5");
  EXPECT_EQ(settings::ReadPartnerPort(a), 65532);
  EXPECT_EQ(settings::ReadRefreshInterval(a), 0);
}

// With no masks stored, the loaded defaults are written back on the first save, one byte per mask.
TEST_F(Pages, AnEmptyProfileWritesTheDefaultMasksBackUnchanged) {
  const std::string a = Profile("A");
  model->LoadProjects();
  ASSERT_TRUE(model->SaveAll());
  const RegistryKey key = Key(a);
  EXPECT_EQ(key.ReadBinary("MsgShowMask"), std::vector<uint8_t>{0x70});
  EXPECT_EQ(key.ReadBinary("MsgSoundMask"), std::vector<uint8_t>{0x70});
  EXPECT_EQ(key.ReadBinary("MsgLoopMask"), std::vector<uint8_t>{0x40});
}

// Row 3 maps to bit 0x08. Hiding a row clears its show bit and unchecks and disables sound and
// loop but leaves their bits set, so showing the row again restores both checks from those bits.
TEST_F(Pages, VisibilityOffAndOnBringsBackSoundAndLoop) {
  configapp::AlerterPage page;
  settings::AlerterOptions o;
  o.MsgShowMask = 0x08;
  o.MsgSoundMask = 0x08;
  o.MsgLoopMask = 0x08;
  page.Load(o);
  ASSERT_TRUE(page.rows[3].loop.checked);
  page.Visible(3, false);
  EXPECT_FALSE(page.rows[3].sound.checked);
  EXPECT_FALSE(page.rows[3].sound.enabled);
  EXPECT_FALSE(page.rows[3].loop.checked);
  EXPECT_FALSE(page.rows[3].loop.enabled);
  EXPECT_EQ(page.options.MsgShowMask, 0x00);
  EXPECT_EQ(page.options.MsgSoundMask, 0x08);  // kept while disabled
  EXPECT_EQ(page.options.MsgLoopMask, 0x08);
  page.Visible(3, true);
  EXPECT_TRUE(page.rows[3].sound.checked);
  EXPECT_TRUE(page.rows[3].loop.checked);
  EXPECT_TRUE(page.rows[3].loop.enabled);
  // Sound off by hand clears its bit; loop keeps its own.
  page.Sound(3, false);
  EXPECT_EQ(page.options.MsgSoundMask, 0x00);
  EXPECT_EQ(page.options.MsgLoopMask, 0x08);
  // With the sound bit gone the loop box is disabled, though its bit is still set.
  EXPECT_FALSE(page.rows[3].loop.enabled);
}

// The list is the local addresses, and an empty stored value selects the first. A stored value
// that is not local goes in front of them; one already in the list leaves the list unchanged, with
// no duplicate.
TEST_F(Pages, TheNetworkListTakesTheStoredAddress) {
  const std::string a = Profile("A");
  model->LoadProjects();
  EXPECT_EQ(model->debug.ImitIP, localAddresses[0]);  // empty: the first address
  EXPECT_EQ(model->debug.Addresses, localAddresses);
  settings::WriteImitIP(a, "172.16.0.255/172.16.0.1");
  model->LoadPages();
  EXPECT_EQ(model->debug.ImitIP, "172.16.0.255/172.16.0.1");
  EXPECT_EQ(model->debug.Addresses,
            (std::vector<std::string>{"172.16.0.255/172.16.0.1", localAddresses[0], localAddresses[1]}));
  settings::WriteImitIP(a, localAddresses[1]);
  model->LoadPages();
  EXPECT_EQ(model->debug.Addresses, localAddresses);
}

// Empty values are skipped and the rest keep their stored order, so File3, written first, comes
// before File1. The duplicate check is exact: "c1.qvc" is refused, "C1.qvc" becomes the third
// entry, and RemoveFile(2) takes that zero-based index off again. The save writes File1 and File2
// without gaps.
TEST_F(Pages, TheFileListLoadsNonEmptyValuesInOrderAndSavesThemRenumbered) {
  const std::string a = Profile("A");
  const RegistryKey devices = Key(a + "\\Devices");
  devices.WriteString("File3", "c3.qvc");
  devices.WriteString("File1", "c1.qvc");
  devices.WriteString("File2", "");
  model->LoadProjects();
  EXPECT_EQ(model->files, (std::vector<std::string>{"c3.qvc", "c1.qvc"}));
  ui.Expect(MsgKind::Information, "Файл 'c1.qvc' уже добавлен в список");
  EXPECT_FALSE(model->AddFile("c1.qvc"));
  EXPECT_TRUE(model->AddFile("C1.qvc"));  // file names are case-sensitive here
  model->RemoveFile(2);
  ASSERT_TRUE(model->SaveAll());
  const RegistryKey saved = Key(a + "\\Devices");
  EXPECT_EQ(saved.ValueNames(), (std::vector<std::string>{"File1", "File2"}));
  EXPECT_EQ(saved.ReadString("File1"), "c3.qvc");
  EXPECT_EQ(saved.ReadString("File2"), "c1.qvc");
}

// B is created without a Devices key; selecting it empties the file list, and saving an empty list
// does not create the key.
TEST_F(Pages, AProfileWithoutDevicesHasNoFiles) {
  Key(Profile("A") + "\\Devices").WriteString("File1", "a.qvc");
  const std::string b = Profile("B", false);
  model->LoadProjects();
  ASSERT_EQ(model->files, std::vector<std::string>{"a.qvc"});
  model->Select(1);
  EXPECT_TRUE(model->files.empty());
  ASSERT_TRUE(model->SaveAll());
  EXPECT_FALSE(RegistryKey::Exists(platform::Hive::LocalMachine, b + "\\Devices"));
}

// The dialog opens in the folder of the file the box names, with that box's single filter; index 2
// is the menu box. An empty answer is a cancel, and box 0 is empty, so its dialog gets no folder.
TEST_F(Pages, FileButtonsStartInTheCurrentFilesFolderWithTheirFilter) {
  const std::string a = Profile("A");
  settings::WriteMenuPath(a, temp_ + "/registry/machine.reg");  // a file that exists
  model->LoadProjects();
  ui.fileAnswers.push_back({"/srv/menu.mnu", 0});
  model->ChooseTepFile(2);
  EXPECT_EQ(model->tep.MenuPath, "/srv/menu.mnu");
  ASSERT_EQ(ui.fileRequests.size(), 1u);
  EXPECT_EQ(ui.fileRequests[0].folder, temp_ + "/registry");
  ASSERT_EQ(ui.fileRequests[0].filters.size(), 1u);
  EXPECT_EQ(ui.fileRequests[0].filters[0].description, "Файл меню (*.mnu)");
  ui.fileAnswers.push_back({});  // cancelled: the box keeps its text
  model->ChooseTepFile(0);
  EXPECT_EQ(model->tep.PrjFileName, "");
  EXPECT_EQ(ui.fileRequests[1].folder, "");
}

TEST_F(Pages, ThePartnerAddressComesFromAHostName) {
  Profile("A");
  model->LoadProjects();
  forward["partner"] = {0x0A000002, 0x0A000003};
  ui.textAnswers.push_back(" partner ");
  model->ChoosePartnerAddress();
  EXPECT_EQ(model->net.PartnerAddres, "10.0.0.2");
  EXPECT_EQ(ui.textCaptions.back(), "");
  ui.textAnswers.push_back("nowhere");
  model->ChoosePartnerAddress();
  EXPECT_EQ(model->net.PartnerAddres, "");
}

// AddProfile writes the DefaultPrj mark at once, but page values wait for a save.
TEST_F(Pages, CancelAfterAnAddKeepsOnlyTheKeyAndItsMark) {
  model->LoadProjects();
  AddProfile("A");
  model->tep.PrjFileName = "/srv/a.qvp";
  model.reset();  // the window closed without a save
  EXPECT_EQ(ValueNames(settings::ProfileSection("A")), std::vector<std::string>{"DefaultPrj"});
}

}  // namespace
}  // namespace configtest
