/*
 * Tests the INI store: writing typed values into backslash-separated sections, comparing the
 * flushed file with a golden copy and reading it back, decoding foreign text, line-ending rules,
 * deleting keys and sections, and the integer parser. Section and key names match regardless of
 * case, as the mixed-case reads show. Each fixture test works in its own temporary folder, which
 * TearDown removes.
 */
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <sstream>

#include "support/golden.h"
#include "vante/codepage.h"
#include "vante/datetime.h"
#include "vante/inistore.h"

using namespace vante;
namespace fs = std::filesystem;

namespace {

// Reads the whole file as bytes, so line ends and encoding reach the comparison unchanged.
std::string ReadFile(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  std::stringstream ss;
  ss << in.rdbuf();
  return ss.str();
}

// Compares bytes with a golden file; KEST_REGEN_GOLDEN=1 rewrites the file instead.
void ExpectGolden(const std::string& bytes, const std::string& name) {
  testsupport::ExpectGoldenFile(fs::path(KEST_TEST_DATA) / "pel" / name, bytes);
}

struct IniTest : ::testing::Test {
  fs::path dir;
  void SetUp() override {
    // The folder is named by process and test so that separate runs do not share files.
    dir = fs::temp_directory_path() / ("kest_ini_" + std::to_string(::getpid()) + "_" +
                                       ::testing::UnitTest::GetInstance()->current_test_info()->name());
    fs::create_directories(dir);
  }
  void TearDown() override { fs::remove_all(dir); }
};

}  // namespace

TEST_F(IniTest, CodecMatchesGoldenAndReadsBack) {
  const std::string path = (dir / "codec.ini").string();
  {
    IniFile ini(path);
    ini.WriteString("Grid\\Filters\\Name", "FilterHistoryCount", "2");
    // The leading and trailing spaces must survive the round trip checked below.
    ini.WriteString("Grid\\Filters\\Name", "FilterHistory0", "  Печь 1 ");
    ini.WriteString("Grid\\Filters\\Name", "FilterHistory1", "\"quoted\"");
    ini.WriteBool("Grid\\Filters\\Name", "ShowEmpty", true);
    ini.WriteDateTime("Grid\\Filters\\Date", "DateFrom", EncodeDate(2026, 3, 7) + EncodeTime(9, 5, 3, 0));
    ini.WriteDateTime("Grid\\Filters\\Date", "DateTo", 99999999.0);
    ini.WriteBool("Grid\\Filters\\Date", "HaveDateTo", false);
    ini.WriteFloat("Grid", "Ratio", 0.1);
    ini.WriteInteger("Grid", "Neg", -42);
    ini.WriteString("Grid\\Filters\\Name", "showempty", "0");  // same key, other case: replaced in place
    // Flush writes the file before its bytes are read; leaving the block destroys ini.
    ini.Flush();
  }
  const std::string bytes = ReadFile(path);
  ExpectGolden(bytes, "inicodec.ini");

  IniFile ini(path);
  EXPECT_EQ(ini.ReadString("grid\\filters\\name", "FilterHistory0", ""), "  Печь 1 ");
  EXPECT_EQ(ini.ReadString("Grid\\Filters\\Name", "FilterHistory1", ""), "\"quoted\"");
  // The replacement value "0" written under "showempty" reads back as false.
  EXPECT_FALSE(ini.ReadBool("Grid\\Filters\\Name", "ShowEmpty", true));
  EXPECT_EQ(ini.ReadDateTime("Grid\\Filters\\Date", "DateTo", 0), 99999999.0);
  EXPECT_EQ(ini.ReadDateTime("Grid\\Filters\\Date", "DateFrom", 0),
            EncodeDate(2026, 3, 7) + EncodeTime(9, 5, 3, 0));
  EXPECT_EQ(ini.ReadFloat("Grid", "Ratio", 0), 0.1);
  EXPECT_EQ(ini.ReadInteger("Grid", "Neg", 0), -42);
  EXPECT_EQ(ini.ReadInteger("Grid", "Missing", 7), 7);
  // ReadKeys lists keys in the order they were written.
  EXPECT_EQ(ini.ReadKeys("Grid"), (std::vector<std::string>{"Ratio", "Neg"}));
}

TEST_F(IniTest, ReadsForeignTextAndKeepsComments) {
  const std::string text =
      "; comment\r\n[Main]\r\nA = 12 \r\nB=\"  x  \"\r\nBad=zz\r\nD=5.5\r\nHex=$1F\n[main\\Sub]\r\nC=1\r\n";
  IniFile ini((dir / "none.ini").string());
  // The text is converted from UTF-8 to CP1251 first, so Decode is given single-byte text.
  ini.Decode(Utf8ToCp1251(text));
  // The value " 12 " is trimmed before parsing.
  EXPECT_EQ(ini.ReadInteger("MAIN", "a", 0), 12);
  // Surrounding quotes are removed, and the spaces inside them are kept.
  EXPECT_EQ(ini.ReadString("Main", "B", ""), "  x  ");
  // A value that is not a number gives the default.
  EXPECT_EQ(ini.ReadInteger("Main", "Bad", -1), -1);
  EXPECT_EQ(ini.ReadDateTime("Main", "D", 0), 5.5);  // a plain number is a date-time too
  // A '$' prefix marks hex: $1F is 31.
  EXPECT_EQ(ini.ReadInteger("Main", "Hex", 0), 31);
  EXPECT_TRUE(ini.SectionExists("Main\\sub"));
  EXPECT_NE(ini.Encode().find("; comment\r\n"), std::string::npos);
  ini.EraseSection("main");  // the subsection goes with it
  EXPECT_FALSE(ini.SectionExists("Main"));
  EXPECT_FALSE(ini.SectionExists("Main\\Sub"));
  EXPECT_TRUE(ini.Modified());
}

// A lone CR ends a line as CR LF does, so every value read can be written back (the writer refuses a CR).
TEST_F(IniTest, ALoneCrEndsALineSoWhatIsReadCanBeWritten) {
  IniFile ini((dir / "none.ini").string());
  // A lone CR ends a line, so "k=a\rb" yields k=a followed by a line "b" that holds no key.
  ini.Decode("[S]\r\nk=a\rb\r\nh0=x\ry=1\r");
  EXPECT_EQ(ini.ReadString("S", "k", "?"), "a");
  EXPECT_EQ(ini.ReadString("S", "h0", "?"), "x");
  EXPECT_EQ(ini.ReadInteger("S", "y", 0), 1);
  for (const std::string& key : ini.ReadKeys("S")) ini.WriteString("S", key, ini.ReadString("S", key, ""));
  const std::string again = ini.Encode();
  // Encoding writes CR LF after every line, keeps "b" as a line of its own, and ends with an empty
  // line.
  EXPECT_EQ(again, "[S]\r\nk=a\r\nb\r\nh0=x\r\ny=1\r\n\r\n");
}

TEST_F(IniTest, MissingFileIsEmptyAndDeleteKeyWorks) {
  const std::string path = (dir / "new.ini").string();
  {
    IniFile ini(path);
    EXPECT_FALSE(ini.SectionExists("A"));
    ini.WriteString("A", "K", "v");
    ini.WriteString("A", "L", "w");
    // DeleteKey matches "k" to the key "K".
    ini.DeleteKey("A", "k");
    EXPECT_FALSE(ini.ValueExists("A", "K"));
    EXPECT_TRUE(ini.ValueExists("A", "L"));
  }  // flushed by the destructor
  IniFile again(path);
  EXPECT_EQ(again.ReadString("A", "L", ""), "w");
  // No .tmp file is left beside the file after the flush.
  EXPECT_FALSE(fs::exists(path + ".tmp"));
}

TEST(IniInteger, Parsing) {
  int v = 0;
  // The full int32 range is accepted, one past the maximum is refused, and $FFFFFFFF wraps to -1.
  EXPECT_TRUE(ParseIniInteger("-2147483648", v));
  EXPECT_EQ(v, INT32_MIN);
  EXPECT_FALSE(ParseIniInteger("2147483648", v));
  EXPECT_TRUE(ParseIniInteger("$FFFFFFFF", v));
  EXPECT_EQ(v, -1);
  EXPECT_FALSE(ParseIniInteger("12a", v));
  EXPECT_FALSE(ParseIniInteger("", v));
}
