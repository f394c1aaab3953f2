/*
 * Tests how the designer finds and identifies its logo picture. DetectLogoFormat judges a buffer
 * by its leading bytes. LogoCandidates lists the file names beside the program in search order.
 * FindLogoFile returns the first candidate that exists and is not a folder, or an empty string.
 * The LogoFiles fixture makes a fresh temporary folder for each test and removes it afterwards.
 */
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

#include "apps/designer/core/logo.h"

namespace {

namespace fs = std::filesystem;
using designer::DetectLogoFormat;
using designer::LogoFormat;

TEST(Logo, TheFirstTwoBytesTellTheFormat) {
  struct Case {
    std::vector<uint8_t> bytes;
    LogoFormat expect;
  } cases[] = {
      {{'B', 'M', 0, 0}, LogoFormat::Bitmap},
      {{0xFF, 0xD8, 0xFF}, LogoFormat::Jpeg},
      {{0x89, 'P', 'N', 'G'}, LogoFormat::Other},
      {{'M', 'B'}, LogoFormat::Other},
      {{'B'}, LogoFormat::Other},
      {{}, LogoFormat::Other},
  };
  for (const Case& c : cases)
    EXPECT_EQ(DetectLogoFormat(c.bytes.data(), c.bytes.size()), c.expect) << c.bytes.size();
}

class LogoFiles : public ::testing::Test {
protected:
  void SetUp() override {
    // The folder name carries the random seed and the test name, so separate tests and runs do not
    // share files.
    dir = fs::temp_directory_path() /
          ("kest_logo_" + std::to_string(::testing::UnitTest::GetInstance()->random_seed()) +
           ::testing::UnitTest::GetInstance()->current_test_info()->name());
    fs::remove_all(dir);
    fs::create_directories(dir);
    // The program path has no extension, and each candidate appends one to it.
    program = (dir / "qvprj5").string();
  }
  void TearDown() override { fs::remove_all(dir); }
  // Writes a small file so the name exists; FindLogoFile is checked here only for which name it
  // picks.
  void Put(const char* name) { std::ofstream(dir / name) << "BM"; }
  std::string Name(const char* n) const { return (dir / n).string(); }
  fs::path dir;
  std::string program;
};

TEST_F(LogoFiles, SearchOrderIsJpgJpegBmpEachAlsoInLowerCase) {
  EXPECT_EQ(designer::LogoCandidates(program),
            (std::vector<std::string>{Name("qvprj5.JPG"), Name("qvprj5.jpg"), Name("qvprj5.JPEG"),
                                      Name("qvprj5.jpeg"), Name("qvprj5.BMP"), Name("qvprj5.bmp")}));
  EXPECT_EQ(designer::FindLogoFile(program), "") << "none beside the program: the built-in picture";
  // Each file added next comes earlier in the search order and wins: bmp, then BMP, then jpeg,
  // then JPG.
  Put("qvprj5.bmp");
  EXPECT_EQ(designer::FindLogoFile(program), Name("qvprj5.bmp"));
  Put("qvprj5.BMP");
  EXPECT_EQ(designer::FindLogoFile(program), Name("qvprj5.BMP"));
  Put("qvprj5.jpeg");
  EXPECT_EQ(designer::FindLogoFile(program), Name("qvprj5.jpeg"));
  Put("qvprj5.JPG");
  EXPECT_EQ(designer::FindLogoFile(program), Name("qvprj5.JPG"));
  // A folder carrying a picture extension is skipped, so nothing is found.
  fs::create_directory(dir / "other.JPG");
  EXPECT_EQ(designer::FindLogoFile(Name("other")), "") << "a folder is no picture";
}

}  // namespace
