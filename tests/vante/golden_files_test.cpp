// The tests' golden-file helper (tests/support/golden.h) that every golden check goes through: only
// KEST_REGEN_GOLDEN=1 rewrites a file, and a missing file or a difference fails.
#include <gtest/gtest-spi.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "support/golden.h"

namespace {

namespace fs = std::filesystem;
using testsupport::ExpectGoldenFile;
using testsupport::ReadGoldenFile;
using testsupport::WriteGoldenFile;

// SetUp saves the regeneration variable and unsets it, so each test starts in compare mode;
// TearDown restores it and deletes the folder, which is named by process and test to keep runs
// apart.
class GoldenFiles : public ::testing::Test {
protected:
  void SetUp() override {
    if (const char* v = std::getenv("KEST_REGEN_GOLDEN")) saved_ = v;
    dir = fs::temp_directory_path() / ("kest_golden_" + std::to_string(::getpid()) + "_" +
                                       ::testing::UnitTest::GetInstance()->current_test_info()->name());
    fs::create_directories(dir);
    Regen(nullptr);
  }
  void TearDown() override {
    Regen(saved_ ? saved_->c_str() : nullptr);
    fs::remove_all(dir);
  }
  // A null value unsets the variable instead of setting it.
  static void Regen(const char* value) {
    if (value)
      ::setenv("KEST_REGEN_GOLDEN", value, 1);
    else
      ::unsetenv("KEST_REGEN_GOLDEN");
  }
  fs::path dir;

private:
  std::optional<std::string> saved_;
};

TEST_F(GoldenFiles, OnlyTheValueOneRewrites) {
  struct Case {
    const char* value;
    bool rewrites;
  };
  // Only the exact value "1" turns regeneration on; "10", "yes", "0" and an empty value do not.
  for (const Case& c : {Case{nullptr, false}, Case{"0", false}, Case{"", false}, Case{"yes", false},
                        Case{"10", false}, Case{"1", true}}) {
    SCOPED_TRACE(c.value ? std::string("'") + c.value + "'" : std::string("unset"));
    const fs::path file = dir / "report.txt";
    // The file is reset to "old" for each case, because a rewriting case changes it.
    WriteGoldenFile(file, "old\n");
    Regen(c.value);
    EXPECT_EQ(testsupport::RegenGolden(), c.rewrites);
    if (c.rewrites)
      EXPECT_TRUE(ExpectGoldenFile(file, "new\n"));
    else
      EXPECT_NONFATAL_FAILURE(ExpectGoldenFile(file, "new\n"), "first difference at offset 0");
    EXPECT_EQ(ReadGoldenFile(file), c.rewrites ? "new\n" : "old\n");
  }
}

TEST_F(GoldenFiles, AMissingFileFailsUntilItIsWritten) {
  const fs::path file = dir / "sub" / "frame.bin";
  const std::vector<uint8_t> bytes{1, 2, 3};
  // A missing golden file fails in compare mode and is not created.
  EXPECT_NONFATAL_FAILURE(ExpectGoldenFile(file, bytes), "KEST_REGEN_GOLDEN=1 writes it");
  EXPECT_FALSE(fs::exists(file));
  Regen("1");
  // In regeneration mode a binary file also gets a .txt hex dump beside it, with each label placed
  // before the byte at its offset.
  EXPECT_TRUE(ExpectGoldenFile(file, bytes, {{0, "header"}, {2, "tail"}}));
  EXPECT_EQ(ReadGoldenFile(file), std::string("\x01\x02\x03", 3));
  EXPECT_EQ(ReadGoldenFile(file.string() + ".txt"),
            "; frame.bin: 3 bytes, little-endian\n; header\n000000  01 02\n; tail\n000002  03\n");
  Regen(nullptr);
  // Back in compare mode, the file just written matches.
  EXPECT_TRUE(ExpectGoldenFile(file, bytes));
}

TEST_F(GoldenFiles, ADifferenceNamesItsOffsetAndForATextItsLine) {
  const fs::path text = dir / "tags.txt", binary = dir / "image.bin";
  WriteGoldenFile(text, "a\nb\nc\n");
  EXPECT_NONFATAL_FAILURE(ExpectGoldenFile(text, "a\nB\nc\n"), "first difference at offset 2, line 2");
  // When one side is a prefix of the other, the message gives both lengths.
  EXPECT_NONFATAL_FAILURE(ExpectGoldenFile(text, "a\nb\n"), "6 bytes golden vs 4 bytes now");
  WriteGoldenFile(binary, std::string("\x00\x01\x02", 3));
  EXPECT_NONFATAL_FAILURE(ExpectGoldenFile(binary, std::vector<uint8_t>{0, 1, 9}),
                          "first difference at offset 2");
}

TEST_F(GoldenFiles, HexFilesCompareByTheirBytes) {
  const fs::path file = dir / "record.hex";
  // Spacing and line breaks of a hand-written file do not matter; the bytes do.
  WriteGoldenFile(file, "0A  FF\n10");
  // The hex file is read as bytes whatever its spacing, and the bytes are returned.
  EXPECT_EQ(testsupport::ExpectHexGoldenFile(file, {0x0A, 0xFF, 0x10}),
            (std::vector<uint8_t>{0x0A, 0xFF, 0x10}));
  // A difference in a hex file is reported by its line.
  EXPECT_NONFATAL_FAILURE(testsupport::ExpectHexGoldenFile(file, {0x0A, 0xFE, 0x10}), "line 1");
  Regen("1");
  testsupport::ExpectHexGoldenFile(file, {0x0A, 0xFE, 0x10});
  // A regenerated hex file is written in single-spaced form on one line.
  EXPECT_EQ(ReadGoldenFile(file), "0A FE 10\n");
}

}  // namespace
