// The profile values, the profile list and the host-name helpers of the settings store.
#include "settings/store.h"

#include <gmock/gmock.h>

#include "settings_fixture.h"

namespace settings_test {
namespace {

using namespace settings;
using platform::Hive;
using platform::RegistryReadError;
using ::testing::ElementsAre;

using StoreTest = SettingsFixture;

// An empty profile and one that was never created read the same defaults.
TEST_F(StoreTest, AnEmptyOrMissingProfileReadsTheDefaults) {
  const std::string empty = Profile("Пустой");
  for (const std::string& section : {empty, ProfileSection("Нет такого")}) {
    SCOPED_TRACE(section);
    EXPECT_EQ(19020, ReadPartnerPort(section));
    EXPECT_EQ("LocalHost", ReadPartnerAddres(section));
    EXPECT_EQ(1, ReadRefreshInterval(section));
    EXPECT_TRUE(ReadEnableCurrData(section));
    EXPECT_EQ(0, ReadTepInterval(section));
    EXPECT_FALSE(ReadTwoServers(section));
    EXPECT_EQ("", ReadPrjFileName(section));
    EXPECT_EQ("", ReadAllowedPeers(section));
    const AlerterOptions o = ReadAlerterOptions(section);
    EXPECT_FALSE(o.ShowAlerter);
    EXPECT_TRUE(o.ShowOnTop);
    EXPECT_FALSE(o.FixedWndPos);
    // The mask defaults are 0x70 for show and sound and 0x40 for loop.
    EXPECT_EQ(0x70, o.MsgShowMask);
    EXPECT_EQ(0x70, o.MsgSoundMask);
    EXPECT_EQ(0x40, o.MsgLoopMask);
  }
  EXPECT_FALSE(platform::RegistryKey::Exists(Hive::LocalMachine, ProfileSection("Нет такого")))
      << "reading must not create a profile";
}

// One text is stored into three values per row; a whole signed decimal that fits in int reads as
// that number, and anything else reads as the value's default. For a boolean any nonzero number is
// true and 0 is false.
TEST_F(StoreTest, IntegerAndBooleanTextsReadByTheDecimalRule) {
  const std::string s = Profile("P");
  struct Row {
    const char* text;
    int integer;    // RefreshInterval, default 1
    bool offByDef;  // TwoServers, default false
    bool onByDef;   // EnableCurrData, default true
  };
  // " 1" reads as 1, but "1 " reads as the default, because leading blanks are skipped and
  // trailing ones are not; "2147483648" is one past the int maximum and falls back, while
  // "-2147483648" is kept.
  const Row rows[] = {
      {"2", 2, true, true},
      {"yes", 1, false, true},
      {" 1", 1, true, true},
      {"0", 0, false, false},
      {"12x", 1, false, true},
      {"$1F", 1, false, true},
      {"0x1F", 1, false, true},
      {"-5", -5, true, true},
      {"+7", 7, true, true},
      {"", 1, false, true},
      {" ", 1, false, true},
      {"1 ", 1, false, true},
      {"- 5", 1, false, true},
      {"2147483647", 2147483647, true, true},
      {"2147483648", 1, false, true},
      {"-2147483648", -2147483647 - 1, true, true},
      {"99999999999999999999", 1, false, true},
  };
  const auto key = Key(s);
  for (const Row& r : rows) {
    SCOPED_TRACE(std::string("\"") + r.text + "\"");
    key.WriteString("RefreshInterval", r.text);
    key.WriteString("TwoServers", r.text);
    key.WriteString("EnableCurrData", r.text);
    EXPECT_EQ(r.integer, ReadRefreshInterval(s));
    EXPECT_EQ(r.offByDef, ReadTwoServers(s));
    EXPECT_EQ(r.onByDef, ReadEnableCurrData(s));
  }
}

// Writers create the key themselves, store integers and booleans as decimal text and masks as one
// binary byte, and trim names.
TEST_F(StoreTest, WritersStoreTextsMasksAndTrimmedNames) {
  const std::string s = ProfileSection("Цех 1");  // writers create the key
  WritePrjFileName(s, "  /srv/kest/Цех 1.qvp\t");
  // Nothing is range-checked on write: -12 is stored as "-12".
  WritePartnerPort(s, -12);
  WriteTwoServers(s, true);
  WriteEnableCurrData(s, false);
  AlerterOptions o;
  o.AutoPopup = true;
  o.MsgShowMask = 0x1F;
  o.MsgLoopMask = 0;
  WriteAlerterOptions(s, o);

  const auto key = Key(s);
  EXPECT_EQ("/srv/kest/Цех 1.qvp", key.ReadString("PrjFileName"));
  EXPECT_EQ("-12", key.ReadString("PartnerPort"));
  EXPECT_EQ("1", key.ReadString("TwoServers"));
  EXPECT_EQ("0", key.ReadString("EnableCurrData"));
  EXPECT_EQ(std::vector<uint8_t>{0x1F}, key.ReadBinary("MsgShowMask"));
  EXPECT_EQ(std::vector<uint8_t>{0x00}, key.ReadBinary("MsgLoopMask"));

  const AlerterOptions back = ReadAlerterOptions(s);
  EXPECT_TRUE(back.AutoPopup);
  EXPECT_TRUE(back.ShowOnTop);
  EXPECT_EQ(0x1F, back.MsgShowMask);
  EXPECT_EQ(0x70, back.MsgSoundMask);
  EXPECT_EQ(0x00, back.MsgLoopMask);

  // A name edited by hand with blanks around it is trimmed on reading as well.
  key.WriteString("PrjFileName", " a.qvp ");
  EXPECT_EQ("a.qvp", ReadPrjFileName(s));
}

// A value of the wrong type or length throws RegistryReadError instead of falling back: a two-byte
// mask, a one-byte binary boolean, a DWORD connection string and a text mask all throw.
TEST_F(StoreTest, ValuesOfAnotherTypeRaiseTheReadError) {
  const std::string s = Profile("P");
  const auto key = Key(s);
  const uint8_t two[2] = {0x70, 0x01};
  key.WriteBinary("MsgShowMask", two, 2);
  EXPECT_THROW(ReadAlerterOptions(s), RegistryReadError);
  // A zero-length binary mask is the one case here that reads as the default.
  key.WriteBinary("MsgShowMask", two, 0);  // no bytes: the default
  EXPECT_EQ(0x70, ReadAlerterOptions(s).MsgShowMask);

  key.WriteBinary("TwoServers", two, 1);
  EXPECT_THROW(ReadTwoServers(s), RegistryReadError);
  key.WriteDword("SQLInitStr", 5);
  EXPECT_THROW(ReadSQLInitStr(s), RegistryReadError);
  key.WriteString("MsgLoopMask", "64");
  EXPECT_THROW(ReadAlerterOptions(s), RegistryReadError);
}

// With no profiles, the list is cleared and the index set to -1, whatever they held before, and a
// null list also gives false.
TEST_F(StoreTest, TheFirstDefaultMarkedProfileInCaseBlindOrderWins) {
  EXPECT_EQ("", DefaultSection()) << "no profile at all";
  EXPECT_EQ("", DefaultPrjName());
  std::vector<std::string> list{"stale"};
  int index = 7;
  EXPECT_FALSE(GetProjectList(&list, index));
  EXPECT_TRUE(list.empty());
  EXPECT_EQ(-1, index);
  EXPECT_FALSE(GetProjectList(nullptr, index));

  Key(ProfileSection("c"));  // no DefaultPrj at all: never the default
  Profile("b");
  Profile("A");
  Profile("Ёлка", false);
  ASSERT_TRUE(GetProjectList(&list, index));
  // Sorting ignores case, so "A" comes before "b" and "c", with the Cyrillic name last; index 0 is
  // "A", the first marked profile in that order, even though "b" was marked first.
  EXPECT_THAT(list, ElementsAre("A", "b", "c", "Ёлка"));
  EXPECT_EQ(0, index);
  EXPECT_EQ("A", GetDefaultProject());
  EXPECT_EQ("A", DefaultPrjName());
  EXPECT_EQ("SOFTWARE\\Harnit\\Kest\\A", DefaultSection());

  // Only the profile list read at initialization counts.
  WriteDefaultPrj(ProfileSection("A"), false);
  EXPECT_EQ("b", GetDefaultProject());
  EXPECT_EQ("A", DefaultPrjName());
  InitSettingsStore();
  EXPECT_EQ("b", DefaultPrjName());
}

// Case is ignored for Cyrillic too, so the three workshops sort by their number, and only "Цех 1"
// is marked.
TEST_F(StoreTest, CyrillicProfilesSortIgnoringCase) {
  Profile("цех 2", false);
  Profile("Цех 1");
  Profile("ЦЕХ 3", false);
  std::vector<std::string> list;
  int index = -1;
  ASSERT_TRUE(GetProjectList(&list, index));
  EXPECT_THAT(list, ElementsAre("Цех 1", "цех 2", "ЦЕХ 3"));
  EXPECT_EQ(0, index);
  EXPECT_EQ("SOFTWARE\\Harnit\\Kest\\Цех 1", DefaultSection());
}

// A DefaultPrj of the wrong type in one profile makes the whole list unreadable, so there is no
// default even though "B" is marked properly.
TEST_F(StoreTest, AnUnreadableProfileListGivesNoDefault) {
  const uint8_t b = 1;
  Key(ProfileSection("A")).WriteBinary("DefaultPrj", &b, 1);
  Profile("B");
  std::vector<std::string> list;
  int index = 5;
  EXPECT_FALSE(GetProjectList(&list, index));
  EXPECT_EQ(-1, index);
  EXPECT_EQ("", GetDefaultProject());
  EXPECT_EQ("", DefaultSection());
}

TEST_F(StoreTest, PartnerAddressReadsAsTheHostItResolvesBackTo) {
  const std::string s = Profile("P");
  reverse[0x0A000005] = "srv1.plant.local";
  struct Row {
    const char* stored;
    const char* expect;
  };
  // Stored text is trimmed of blanks and control characters; an IP address with a reverse entry
  // reads as that name upper-cased, an address without one stays as its text, and a host name is
  // kept as written.
  const Row rows[] = {
      {" 10.0.0.5 ", "SRV1.PLANT.LOCAL"},  // resolves back
      {"10.0.0.6", "10.0.0.6"},            // has no name
      {"\t10.0.0.6\x01", "10.0.0.6"},
      {"10.5", "SRV1.PLANT.LOCAL"},  // the short form of the same address
      {"255.255.255.255", "255.255.255.255"},
      {" partner-b ", "partner-b"},  // names are kept as written
      {"", ""},
  };
  for (const Row& r : rows) {
    SCOPED_TRACE(r.stored);
    WritePartnerAddres(s, r.stored);
    EXPECT_EQ(r.expect, ReadPartnerAddres(s));
  }
}

// The table shows that short forms such as "10.1" and hex parts such as "0x0A.1" count as
// addresses, while five parts or a part over 255 do not.
TEST_F(StoreTest, HostNamesAndAddresses) {
  struct Row {
    const char* text;
    bool ip;
  };
  const Row rows[] = {{"255.255.255.255", false},
                      {"10.1", true},
                      {"1.2.3.4.5", false},
                      {"10.0.0.5", true},
                      {"0.0.0.0", true},
                      {"srv1", false},
                      {"", false},
                      {"1.2.3.256", false},
                      {"0x0A.1", true}};
  for (const Row& r : rows) EXPECT_EQ(r.ip, IsIPAddress(r.text)) << r.text;

  // srv1 has two addresses; the call returns the first as text and fills the list with all of them
  // in order, while an unknown name returns empty and leaves the list as it was.
  forward["srv1"] = {0x0A000005, 0x0A000105};
  std::vector<std::string> list{"old"};
  EXPECT_EQ("", ResolveHostAddresses("nowhere", &list));
  EXPECT_THAT(list, ElementsAre("old"));
  EXPECT_EQ("10.0.0.5", ResolveHostAddresses("srv1", &list));
  EXPECT_THAT(list, ElementsAre("10.0.0.5", "10.0.1.5"));
  // The list argument is optional; the first address is returned either way.
  EXPECT_EQ("10.0.0.5", ResolveHostAddresses("srv1"));

  reverse[0x0A000005] = "srv1";
  // Only address text is looked up, so a host name, or an address with no reverse entry, gives
  // empty.
  EXPECT_EQ("srv1", GetHostNameByAddr("10.0.0.5"));
  EXPECT_EQ("", GetHostNameByAddr("10.0.0.6"));
  EXPECT_EQ("", GetHostNameByAddr("srv1"));
}

// Re-importing writes only values that are missing: a changed value survives the re-import, which
// returns 0, and a data folder that does not exist throws RegistryError.
TEST_F(StoreTest, ShippedDefaultsAreImportedOnlyWhereMissing) {
  const auto base = Key(kBasePath);
  const std::string shipped = base.ReadString("DefaultAdminPwd");
  EXPECT_EQ(0u, shipped.rfind("$y$", 0)) << "a verifier, never a password";
  base.WriteString("DefaultAdminPwd", "$y$changed");
  EXPECT_EQ(0, ImportRegistryDefaults(KEST_DATA_DIR));
  EXPECT_EQ("$y$changed", base.ReadString("DefaultAdminPwd"));
  EXPECT_THROW(ImportRegistryDefaults(temp_ + "/no-data"), platform::RegistryError);
}

// The system database login comes from the base key in the machine hive; changes are seen on the
// next read, and a deleted value reads as empty.
TEST_F(StoreTest, TheSystemDatabaseLoginComesFromTheMachineSettings) {
  EXPECT_EQ("SYSDBA", ReadSysDbUser());
  EXPECT_EQ("quillodon", ReadSysDbPassword());
  Key(kBasePath).WriteString("SysDbPassword", "n3w");
  EXPECT_EQ("n3w", ReadSysDbPassword());
  Key(kBasePath).DeleteValue("SysDbUser");
  EXPECT_EQ("", ReadSysDbUser());
}

}  // namespace
}  // namespace settings_test
