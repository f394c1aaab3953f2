// The server's reading of its default profile, its report, and the server's own helpers.
//
// The report's golden text tests/data/settings/settings_report.txt is regenerated on purpose with
//   KEST_REGEN_GOLDEN=1 ctest -R '^settings\.ServerConfig'
#include "settings/server_config.h"

#include <gmock/gmock.h>

#include "kolt/block/fbtypes.h"
#include "kolt/manualtime.h"
#include "kolt/names/kernel_registration.h"
#include "kolt/project/qvproject.h"
#include "platform/userdirs.h"
#include "settings_fixture.h"
#include "support/golden.h"
#include "vante/datetime.h"

namespace settings_test {
namespace {

using namespace settings;
using ::testing::HasSubstr;
using ::testing::Not;

// Undoes the process-wide kernel switches and IsPriorityServer that ReadServerSettings sets, so
// one test's published values cannot leak into the next.
class ServerConfigTest : public SettingsFixture {
protected:
  void TearDown() override {
    kolt::TepInterval = 0;
    kolt::SimulationEnabled = 0;
    kolt::SetAllOnSU(false);
    kolt::ExternalImitation = 0;
    kolt::UseVelta = 0;
    kolt::SetImitIP("");
    IsPriorityServer = false;
    // Runs last, because the base teardown deletes the registry root and reinitializes the store.
    SettingsFixture::TearDown();
  }

  // A profile with every value the report shows set away from its default.
  std::string FullProfile() {
    // Profile marks the section as default and reinitializes the store, and that is how
    // ReadServerSettings finds this section.
    const std::string s = Profile("Цех помола");
    WritePartnerPort(s, 19100);
    WritePartnerAddres(s, " 10.0.0.5 ");
    reverse[0x0A000005] = "srv2";
    WriteIsPriorityServer(s, true);
    WritePrjFileName(s, "/srv/kest/Помол.qvp");
    // Both connection strings hold passwords, so the report test can check that neither reaches
    // the log.
    WriteSQLInitStr(s,
                    "Provider=Firebird;Password=secret;User ID=SYSDBA;Data Source=db1:/var/lib/kest/p.fdb;"
                    "CURRENT LANGUAGE=Russian");
    // The reserve string is handed to the server unmasked, as the assertion below shows.
    WriteReserveSQLDB(s, "Password=reserve;Data Source=db2:/var/lib/kest/p.fdb");
    WriteSysDbFileName(s, "db1:/var/lib/kest/sys.fdb");
    WriteTepInterval(s, 3600);
    WriteEnableSimulate(s, true);
    WriteWithoutLowLevel(s, false);
    WriteTwoServers(s, true);
    WriteImitMode(s, true);
    WriteVeltaImit(s, true);
    WriteImitIP(s, "10.0.0.9");
    WriteAllowedPeers(s, "10.0.0.0/24;ws-1");
    return s;
  }
};

// Reads the full profile, then checks the published snapshot, the kernel switches and the two
// level 2 report lines.
TEST_F(ServerConfigTest, TheDefaultProfileIsReadPublishedAndReported) {
  FullProfile();
  ASSERT_TRUE(ReadServerSettings());

  const auto s = CurrentServerSettings();
  EXPECT_EQ(19100, s->PartnerPort);
  // PartnerAddres is the resolved, upper-cased name, while PartnerAddresText is the stored text
  // with its blanks trimmed.
  EXPECT_EQ("SRV2", s->PartnerAddres);
  EXPECT_EQ("10.0.0.5", s->PartnerAddresText) << "the peer checks take the address as stored";
  EXPECT_TRUE(IsPriorityServer.load());
  EXPECT_EQ("/srv/kest/Помол.qvp", s->PrjFileName);
  EXPECT_EQ("Password=reserve;Data Source=db2:/var/lib/kest/p.fdb", s->ReserveSQLDB) << "the server needs it";
  EXPECT_EQ("db1:/var/lib/kest/sys.fdb", s->SysDbFileName);
  EXPECT_EQ(3600, s->TepInterval);
  // Ticks are TepInterval times 100: 3600 gives 360000.
  EXPECT_EQ(360000, s->TepIntervalTicks);
  EXPECT_TRUE(s->TwoServers);
  EXPECT_EQ("10.0.0.0/24;ws-1", s->AllowedPeers);
  // No bind address was written, so it is empty and the second report line reads "все интерфейсы".
  EXPECT_EQ("", s->BindAddress);
  // The kernel's switches.
  EXPECT_EQ(3600, kolt::TepInterval);
  EXPECT_EQ(1, kolt::SimulationEnabled.load());
  // WithoutLowLevel was written false, and AllOnSUSetting follows it as false.
  EXPECT_FALSE(kolt::AllOnSUSetting());
  EXPECT_EQ(1, kolt::ExternalImitation.load());
  EXPECT_EQ(1, kolt::UseVelta.load());
  EXPECT_EQ("10.0.0.9", kolt::ImitIP());

  const auto info = LinesAt(2);
  ASSERT_EQ(2u, info.size()) << AllLogText();
  testsupport::ExpectGoldenFile(std::string(KEST_TEST_DATA) + "/settings/settings_report.txt", info[0].text);
  EXPECT_EQ(
      "Допущенные узлы : '10.0.0.0/24;ws-1'; адрес привязки : все интерфейсы; каталог ресурсов MASTER : ''",
      info[1].text);
  EXPECT_THAT(AllLogText(), Not(HasSubstr("secret")));
  EXPECT_THAT(AllLogText(), Not(HasSubstr("reserve")));
}

// A snapshot taken earlier keeps its values after a later read publishes a new one.
TEST_F(ServerConfigTest, APublishedSnapshotNeverChanges) {
  const std::string s = FullProfile();
  ASSERT_TRUE(ReadServerSettings());
  const auto first = CurrentServerSettings();
  WritePrjFileName(s, "/srv/kest/Новый.qvp");
  WriteBindAddress(s, "10.0.0.2");
  WriteShareMountRoot(s, "/mnt/kest/%HOST%/");
  // Every read logs a fresh level 2 line, so back() is the one from this read.
  ASSERT_TRUE(ReadServerSettings());
  EXPECT_EQ("/srv/kest/Помол.qvp", first->PrjFileName);
  EXPECT_EQ("/srv/kest/Новый.qvp", CurrentServerSettings()->PrjFileName);
  EXPECT_EQ("/mnt/kest/%HOST%/", CurrentServerSettings()->ShareMountRoot);
  EXPECT_EQ(
      "Допущенные узлы : '10.0.0.0/24;ws-1'; адрес привязки : '10.0.0.2'; каталог ресурсов MASTER : "
      "'/mnt/kest/%HOST%/'",
      LinesAt(2).back().text);
}

// PartnerPort outside 1..65532 falls back to 19020, and TepInterval outside 0..21474836 falls back
// to 0; each fallback writes one level 4 line, and the port's line comes first.
TEST_F(ServerConfigTest, OutOfRangeValuesFallBackWithALine) {
  const std::string s = Profile("P");
  struct Row {
    const char* port;
    const char* tep;
    int expectPort;
    int expectTep;
    size_t lines;
  };
  // The tep limit keeps the ticks inside int: 21474836 * 100 = 2147483600, while 21474837 * 100 =
  // 2147483700 exceeds 2147483647. "x" is not a decimal number, so it reads silently as its
  // default of 0.
  const Row rows[] = {
      {"70000", "0", 19020, 0, 1},        {"0", "-5", 19020, 0, 2}, {"65532", "21474836", 65532, 21474836, 0},
      {"65533", "21474837", 19020, 0, 2}, {"1", "x", 1, 0, 0},      {"-1", "2147483647", 19020, 0, 2},
  };
  for (const Row& r : rows) {
    SCOPED_TRACE(std::string(r.port) + " " + r.tep);
    log.clear();
    Key(s).WriteString("PartnerPort", r.port);
    Key(s).WriteString("TepInterval", r.tep);
    ASSERT_TRUE(ReadServerSettings());
    EXPECT_EQ(r.expectPort, CurrentServerSettings()->PartnerPort);
    EXPECT_EQ(r.expectTep, CurrentServerSettings()->TepInterval);
    // Checked for every row, so the ticks of a fallen-back tep are 0 as well.
    EXPECT_EQ(r.expectTep * 100, CurrentServerSettings()->TepIntervalTicks);
    EXPECT_EQ(r.expectTep, kolt::TepInterval);
    const auto lines = LinesAt(4);
    ASSERT_EQ(r.lines, lines.size()) << AllLogText();
    // Only a port that fell back is looked for in the first line; a port of 1 passes through
    // unchanged.
    if (r.expectPort != std::atoi(r.port)) {
      EXPECT_THAT(lines[0].text, HasSubstr(r.port));
    }
  }
}

// Neither a registry error nor a missing default profile touches the published snapshot or the
// kernel's switches.
TEST_F(ServerConfigTest, NothingChangesWithoutADefaultProfileOrOnARegistryError) {
  const std::string s = FullProfile();
  ASSERT_TRUE(ReadServerSettings());
  const auto before = CurrentServerSettings();

  const uint8_t b = 1;
  // A one-byte binary is the wrong type for TwoServers, and the read throws before publishing
  // anything, so the tep of 60 written afterwards never reaches the kernel.
  Key(s).WriteBinary("TwoServers", &b, 1);
  WriteTepInterval(s, 60);
  EXPECT_THROW(ReadServerSettings(), platform::RegistryReadError);
  EXPECT_EQ(before, CurrentServerSettings());
  EXPECT_EQ(3600, kolt::TepInterval);

  // Unmarking the profile and reinitializing removes the default; the read then returns false with
  // exactly one level 4 line.
  WriteDefaultPrj(s, false);
  InitSettingsStore();
  log.clear();
  EXPECT_FALSE(ReadServerSettings());
  ASSERT_EQ(1u, log.size());
  EXPECT_EQ(4, log[0].level);
  EXPECT_EQ("Не задан проект по умолчанию.", log[0].text);
  EXPECT_EQ(before, CurrentServerSettings());
  // IsPriorityServer keeps the value from the earlier successful read.
  EXPECT_TRUE(IsPriorityServer.load());
}

// As the table shows, a path is remote when text follows a colon and the part before that colon is
// not a single letter, so drive paths stay local and "1:/d" counts as remote.
TEST_F(ServerConfigTest, RemoteDatabasePaths) {
  struct Row {
    const char* path;
    bool remote;
  };
  const Row rows[] = {
      {"", false},
      {"x:", false},
      {":x", true},
      {"C:\\d", false},
      {"C:/d", false},
      {"srv:C:\\d", true},
      {"srv:/d", true},
      {"/var/d", false},
      {"srv:", false},
      {"srv2:/var/lib/kest/sys.fdb", true},
      {"c:d.fdb", false},
      {"1:/d", true},
      {"localhost:/d", true},
  };
  for (const Row& r : rows) EXPECT_EQ(r.remote, IsRemoteDbPath(r.path)) << r.path;
}

// The computer name is the host part before the first dot, upper-cased; an empty part, or one
// longer than 15 characters, gives "LOCALHOST".
TEST_F(ServerConfigTest, ComputerAndProgramNames) {
  struct Row {
    const char* host;
    const char* expect;
  };
  const Row rows[] = {
      {"srv-kest-01.plant.local", "SRV-KEST-01"},
      {"kest1", "KEST1"},
      {"abcdefghijklmno", "ABCDEFGHIJKLMNO"},  // 15
      {"abcdefghijklmnop", "LOCALHOST"},       // 16
      {"abcdefghijklmnop.plant", "LOCALHOST"},
      {"", "LOCALHOST"},  // the name cannot be had
      {".plant", "LOCALHOST"},
  };
  for (const Row& r : rows) {
    localName = r.host;
    EXPECT_EQ(r.expect, GetLocalComputerName()) << r.host;
  }

  // The directory is dropped and everything from the first dot of the file name is cut, with case
  // kept; a dot in a directory name such as "kest.d" has no effect.
  EXPECT_EQ("Kestgui7", ProgramNameFromPath("/opt/kest/Kestgui7.exe"));
  EXPECT_EQ("kestgui7", ProgramNameFromPath("/opt/kest.d/kestgui7"));
  EXPECT_EQ("kestgui7", ProgramNameFromPath("kestgui7.1.exe"));
  EXPECT_EQ("settings_tests", GetProgramName());
}

TEST_F(ServerConfigTest, AppInfoAndArcPath) {
  // Fixes the clock so the Date field is known; it is written as day-month-year with dashes.
  kolt_rec::ManualTime::Install(vante::EncodeDate(2024, 3, 7) + 0.5);
  TAppInfo info;
  info.Reserved = "x";
  GetAppInfo(info);
  kolt::ResetKernelState();
  EXPECT_EQ("settings_tests", info.ProgramName);
  EXPECT_EQ("1.0", info.Version);
  EXPECT_EQ("07-03-2024", info.Date);
  EXPECT_FALSE(info.LegalNotice.empty());
  // Reserved was filled beforehand to show that GetAppInfo clears it.
  EXPECT_EQ("", info.Reserved);

  const std::string s = ProfileSection("P");
  // Blanks around the path are trimmed on write, while the trailing slash is kept.
  WriteArcPath(s, "  /opt/kest/ ");
  EXPECT_EQ("/opt/kest/", Key(s).ReadString("ArcPath"));
  WriteProgramArcPath(s);
  const std::string arc = Key(s).ReadString("ArcPath");
  EXPECT_EQ('/', arc.back());
  // WriteProgramArcPath stores the program folder with a slash appended.
  EXPECT_EQ(platform::ProgramFolder() + "/", arc);
}

}  // namespace
}  // namespace settings_test
