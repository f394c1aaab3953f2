/*
 * Checks the registry section wrappers against a registry that the fixture redirects, through an
 * environment variable, into a fresh directory per test. The second argument of
 * OpenLocalMachineSection picks what happens on a missing key: 0 returns null, 1 throws EZulG, 2
 * and 3 create the key, and 4 fails an assertion. A section opened with 1 refuses writes.
 */
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>

#include "platform/registry.h"
#include "vante/exceptions.h"
#include "vante/registry_section.h"

using namespace vante;
namespace fs = std::filesystem;

namespace {

struct RegTest : ::testing::Test {
  fs::path dir;
  void SetUp() override {
    // The process id and test name keep concurrent runs and other tests from sharing a directory.
    dir = fs::temp_directory_path() / ("kest_regsec_" + std::to_string(::getpid()) + "_" +
                                       ::testing::UnitTest::GetInstance()->current_test_info()->name());
    fs::create_directories(dir);
    ::setenv("KEST_REGISTRY_DIR", dir.c_str(), 1);
  }
  void TearDown() override {
    ::unsetenv("KEST_REGISTRY_DIR");
    // Deleting the directory drops every key written, so the next test again starts with none.
    fs::remove_all(dir);
  }
};

}  // namespace

TEST_F(RegTest, ModesOnAMissingKey) {
  EXPECT_EQ(OpenLocalMachineSection("SOFTWARE\\Nope", 0), nullptr);
  try {
    OpenLocalMachineSection("SOFTWARE\\Nope", 1);
    FAIL();
  } catch (const EZulG& e) {
    EXPECT_STREQ(e.what(),
                 "Секция реестра HKEY_LOCAL_MACHINE\\SOFTWARE\\Nope не найдена. Видимо, нет прав для "
                 "доступа к реестру.");
  }
  EXPECT_THROW(OpenLocalMachineSection("SOFTWARE\\Nope", 4), EAssertionFailed);
  EXPECT_FALSE(platform::RegistryKey::Exists(platform::Hive::LocalMachine, "SOFTWARE\\Nope"));
}

TEST_F(RegTest, CreateWritableThenReadOnly) {
  auto w = OpenLocalMachineSection("SOFTWARE\\Harnit\\Test", 2);
  ASSERT_NE(w, nullptr);
  w->WriteInteger("", "DEFAULT", 0x4CC);
  w->WriteFloat("Sub", "F", 2.5);
  w->WriteString("Sub", "N", "17");
  auto r = OpenLocalMachineSection("SOFTWARE\\Harnit\\Test", 1);
  ASSERT_NE(r, nullptr);
  // The low byte of 0x4CC is 0xCC, which is 204.
  EXPECT_EQ(r->ReadInteger("", "DEFAULT", 0) & 0xFF, 204);
  EXPECT_EQ(r->ReadFloat("Sub", "F", 0), 2.5);
  EXPECT_EQ(r->ReadInteger("Sub", "N", 0), 17);   // a numeric string is read as a number
  // F holds the binary value that WriteFloat stored, so ReadInteger falls back to the default.
  EXPECT_EQ(r->ReadInteger("Sub", "F", -3), -3);  // a binary is not an integer
  EXPECT_THROW(r->WriteInteger("", "X", 1), platform::RegistryError);
  auto m3 = OpenLocalMachineSection("SOFTWARE\\Harnit\\Created", 3);
  ASSERT_NE(m3, nullptr);
  EXPECT_TRUE(platform::RegistryKey::Exists(platform::Hive::LocalMachine, "SOFTWARE\\Harnit\\Created"));
}

TEST_F(RegTest, UserStoreTypesAndEraseSubtree) {
  auto s = OpenUserRegistryStore("Software\\Harnit\\QV");
  // Bools are stored as DWORD values and date-times as binary ones, as the value types checked
  // below show.
  s->WriteBool("Grid\\Filters\\A", "Active", true);
  s->WriteDateTime("Grid\\Filters\\A", "DateTo", 99999999.0);
  s->WriteString("Grid\\Searchs\\A", "SearchHistory0", "x");
  auto key =
      platform::RegistryKey::Open(platform::Hive::CurrentUser, "Software\\Harnit\\QV\\Grid\\Filters\\A");
  ASSERT_TRUE(key);
  EXPECT_EQ(key->GetValueType("Active"), platform::ValueType::Dword);
  EXPECT_EQ(key->GetValueType("DateTo"), platform::ValueType::Binary);
  EXPECT_EQ(s->ReadDateTime("Grid\\Filters\\A", "DateTo", 0), 99999999.0);
  EXPECT_EQ(s->ReadKeys("Grid\\Filters\\A"), (std::vector<std::string>{"Active", "DateTo"}));
  // Erasing Grid removes its whole subtree, Filters and Searchs alike, so the reads after it fall
  // back to their defaults.
  s->EraseSection("Grid");
  EXPECT_FALSE(s->SectionExists("Grid\\Filters\\A"));
  EXPECT_FALSE(s->ValueExists("Grid\\Searchs\\A", "SearchHistory0"));
  EXPECT_FALSE(s->ReadBool("Grid\\Filters\\A", "Active", false));
}
