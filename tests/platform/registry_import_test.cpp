// Importing a fragment of defaults into a hive: only what is missing is added.
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <optional>
#include <sstream>

#include <gtest/gtest.h>

#include "platform/registry.h"

namespace platform {
namespace {

namespace fs = std::filesystem;
constexpr Hive LM = Hive::LocalMachine;

std::string ReadFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream ss;
  ss << in.rdbuf();
  return ss.str();
}

void WriteFile(const std::string& path, const std::string& text) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out << text;
}

class RegistryImportTest : public ::testing::Test {
protected:
  void SetUp() override {
    // mkdtemp replaces the trailing XXXXXX in place, so the template must be a writable buffer; a
    // null return means no folder was made.
    std::string tmpl = (fs::temp_directory_path() / "kest-regimport-XXXXXX").string();
    ASSERT_NE(nullptr, mkdtemp(tmpl.data()));
    temp_ = tmpl;
    // The previous registry root is kept so TearDown can put it back, or unset it if there was
    // none, leaving later tests unaffected.
    if (const char* old = std::getenv("KEST_REGISTRY_DIR")) saved_ = old;
    setenv("KEST_REGISTRY_DIR", (temp_ + "/hives").c_str(), 1);
  }
  void TearDown() override {
    if (saved_)
      setenv("KEST_REGISTRY_DIR", saved_->c_str(), 1);
    else
      unsetenv("KEST_REGISTRY_DIR");
    fs::remove_all(temp_);
  }
  // Writes the text to one fixed file under the temporary folder, so each call overwrites the
  // previous fragment, and returns its path.
  std::string Fragment(const std::string& text) {
    const std::string path = temp_ + "/fragment.reg";
    WriteFile(path, text);
    return path;
  }

  std::string temp_;
  std::optional<std::string> saved_;
};

TEST_F(RegistryImportTest, AddsMissingKeysAndValuesAndKeepsEveryExistingValue) {
  const RegistryKey base = RegistryKey::Create(LM, "SOFTWARE\\Harnit\\Kest");
  base.WriteString("Kept", "mine");
  base.WriteDword("Typed", 7);  // another type than the fragment's: still kept
  const std::string fragment = Fragment(
      "Kest Registry Hive 1\n"
      "\n"
      "[SOFTWARE\\Harnit\\Kest]\n"
      "\"Kept\"=\"shipped\"\n"
      "\"Typed\"=\"shipped\"\n"
      "\"New\"=\"$y$j9T$a\\\\b\"\n"
      "\n"
      "[SOFTWARE\\Harnit\\Kest\\Профиль]\n"
      "\"Mask\"=hex:70\n");

  // Two values are new: New in the existing key and Mask in the key the fragment brings. Kept and
  // Typed already exist, whatever their type, so they are not counted.
  EXPECT_EQ(2, ImportMissingValues(LM, fragment));
  EXPECT_EQ("mine", base.ReadString("Kept"));
  EXPECT_EQ(7u, base.ReadDword("Typed"));
  // The fragment's doubled backslash is read as one.
  EXPECT_EQ("$y$j9T$a\\b", base.ReadString("New"));
  // The lookup spells both the Latin and the Cyrillic parts in another case, so the created key
  // must be found case-insensitively.
  const auto profile = RegistryKey::Open(LM, "software\\harnit\\kest\\ПРОФИЛЬ");
  ASSERT_TRUE(profile);
  EXPECT_EQ(std::vector<uint8_t>{0x70}, profile->ReadBinary("Mask"));

  // A second import finds nothing missing and leaves the file untouched.
  const std::string before = ReadFile(HiveFilePath(LM));
  // An unchanged inode together with unchanged bytes shows that the second import did not rewrite
  // the hive.
  struct stat st1 {};
  ASSERT_EQ(0, stat(HiveFilePath(LM).c_str(), &st1));
  EXPECT_EQ(0, ImportMissingValues(LM, fragment));
  struct stat st2 {};
  ASSERT_EQ(0, stat(HiveFilePath(LM).c_str(), &st2));
  EXPECT_EQ(st1.st_ino, st2.st_ino) << "the hive was written again";
  EXPECT_EQ(before, ReadFile(HiveFilePath(LM)));
}

TEST_F(RegistryImportTest, ABrokenOrMissingFragmentChangesNothing) {
  RegistryKey::Create(LM, "SOFTWARE\\Harnit\\Kest").WriteString("Kept", "mine");
  const std::string before = ReadFile(HiveFilePath(LM));

  const std::string broken = Fragment(
      "Kest Registry Hive 1\n"
      "[SOFTWARE\\Harnit\\Kest]\n"
      "\"New\"=\"x\"\n"
      "\"Bad\"=dword:xyz\n");
  try {
    ImportMissingValues(LM, broken);
    ADD_FAILURE() << "a broken fragment was imported";
  } catch (const RegistryFormatError& e) {
    EXPECT_EQ(broken, e.File());
    EXPECT_EQ(4, e.Line());
  }
  // A fragment that does not exist also throws, and the final check shows that neither failure
  // touched the hive.
  EXPECT_THROW(ImportMissingValues(LM, temp_ + "/none.reg"), RegistryError);
  EXPECT_EQ(before, ReadFile(HiveFilePath(LM)));
}

}  // namespace
}  // namespace platform
