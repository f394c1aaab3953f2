// The file-backed hives. Every test moves the registry root to a fresh temporary folder.
//
// The golden hive tests/data/platform/registry/machine.reg is regenerated on purpose with
//   KEST_REGEN_GOLDEN=1 ctest -R '^platform\.Registry'
#include "platform/registry.h"
#include "support/golden.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

namespace platform {
namespace {

namespace fs = std::filesystem;
using ::testing::ElementsAre;
using ::testing::HasSubstr;

constexpr Hive LM = Hive::LocalMachine;
constexpr Hive CU = Hive::CurrentUser;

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

// Keeps the permission bits together with setuid, setgid and sticky and drops the file-type bits,
// so a comparison with 0600 also fails if any special bit is set.
mode_t FileMode(const std::string& path) {
  struct stat st {};
  EXPECT_EQ(0, stat(path.c_str(), &st)) << path;
  return st.st_mode & 07777;
}

class RegistryTest : public ::testing::Test {
protected:
  // Each test gets its own hive root inside a fresh folder; the old KEST_REGISTRY_DIR is saved so
  // TearDown can restore or unset it.
  void SetUp() override {
    std::string tmpl = (fs::temp_directory_path() / "kest-registry-XXXXXX").string();
    ASSERT_NE(nullptr, mkdtemp(tmpl.data()));
    temp_ = tmpl;
    root_ = temp_ + "/hives";  // not there yet: the first write creates it
    if (const char* old = std::getenv("KEST_REGISTRY_DIR")) saved_ = old;
    setenv("KEST_REGISTRY_DIR", root_.c_str(), 1);
  }
  void TearDown() override {
    if (saved_)
      setenv("KEST_REGISTRY_DIR", saved_->c_str(), 1);
    else
      unsetenv("KEST_REGISTRY_DIR");
    fs::remove_all(temp_);
  }
  // The path where the LocalMachine hive is expected; the first test checks that HiveFilePath
  // agrees with it.
  std::string Machine() const { return root_ + "/machine.reg"; }

  std::string temp_, root_;
  std::optional<std::string> saved_;
};

TEST_F(RegistryTest, RootFollowsTheEnvironmentAndHivesAreSeparateFiles) {
  EXPECT_EQ(root_, RegistryRoot());
  EXPECT_EQ(Machine(), HiveFilePath(LM));
  EXPECT_FALSE(RegistryKey::Exists(LM, "SOFTWARE"));
  EXPECT_FALSE(fs::exists(root_)) << "reading must not create the root";

  // Both hives use the same key path yet keep their own values, because each hive lives in its own
  // file under the root, machine.reg and user.reg.
  RegistryKey::Create(LM, "SOFTWARE\\Harnit\\Kest").WriteString("OperPwd", "1");
  RegistryKey::Create(CU, "SOFTWARE\\Harnit\\Kest").WriteString("OperPwd", "2");
  EXPECT_EQ("1", RegistryKey::Open(LM, "SOFTWARE\\Harnit\\Kest")->ReadString("OperPwd"));
  EXPECT_EQ("2", RegistryKey::Open(CU, "SOFTWARE\\Harnit\\Kest")->ReadString("OperPwd"));
  // New hive files are readable only by their owner, the root folder is open only to its owner,
  // and no .tmp file is left after writing.
  EXPECT_EQ(0600u, FileMode(Machine()));
  EXPECT_EQ(0600u, FileMode(root_ + "/user.reg"));
  EXPECT_EQ(0700u, FileMode(root_));
  EXPECT_FALSE(fs::exists(Machine() + ".tmp"));
}

// A write keeps the mode an existing hive already has but strips world bits, so 0664 becomes 0660
// after the next write.
TEST_F(RegistryTest, ExistingFileKeepsItsGroupModeButNeverWorldBits) {
  RegistryKey key = RegistryKey::Create(LM, "SOFTWARE");
  ASSERT_EQ(0, chmod(Machine().c_str(), 0660));
  key.WriteString("a", "1");
  EXPECT_EQ(0660u, FileMode(Machine()));
  ASSERT_EQ(0, chmod(Machine().c_str(), 0664));
  key.WriteString("a", "2");
  EXPECT_EQ(0660u, FileMode(Machine()));
}

TEST_F(RegistryTest, KeysDifferingOnlyInCaseAreOneKeyKeepingTheFirstSpelling) {
  RegistryKey::Create(LM, "SOFTWARE\\Harnit\\Kest\\Профиль").WriteString("DefaultPrj", "1");
  // Both the Latin and the Cyrillic parts of this path match the first in another case, so no
  // second key appears; the key and the value name keep the first spelling, while the value itself
  // takes the new data.
  RegistryKey again = RegistryKey::Create(LM, "software\\HARNIT\\kest\\ПРОФИЛЬ");
  again.WriteString("defaultprj", "0");

  EXPECT_THAT(RegistryKey::Open(LM, "Software\\Harnit\\KEST")->SubKeyNames(), ElementsAre("Профиль"));
  EXPECT_THAT(again.ValueNames(), ElementsAre("DefaultPrj"));
  EXPECT_EQ("0", again.ReadString("DEFAULTPRJ"));
  const std::string text = ReadFile(Machine());
  EXPECT_THAT(text, HasSubstr("[SOFTWARE\\Harnit\\Kest\\Профиль]\n\"DefaultPrj\"=\"0\"\n"));
  // The lower-case spelling used by the second Create never reaches the file.
  EXPECT_EQ(std::string::npos, text.find("software"));

  struct Case {
    const char* written;
    const char* probe;
    bool same;
  };
  const Case cases[] = {
      {"Ёлка", "ёЛКА", true},   {"Ґанок", "ґАНОК", true}, {"Їжак", "їЖАК", true},
      {"Mixed", "mIXED", true}, {"Ёж", "Еж", false},      {"Ink", "Іnk", false},
  };
  for (const Case& c : cases) {
    RegistryKey::Create(CU, std::string("T\\") + c.written);
    EXPECT_EQ(c.same, RegistryKey::Exists(CU, std::string("t\\") + c.probe)) << c.written << " / " << c.probe;
  }
}

TEST_F(RegistryTest, ValueNamesKeepTheirWriteOrder) {
  // Value names are listed in the order they were first written, not sorted.
  RegistryKey devices = RegistryKey::Create(LM, "SOFTWARE\\Harnit\\Kest\\P\\Devices");
  for (int i = 1; i <= 10; ++i)
    devices.WriteString("File" + std::to_string(i), "c" + std::to_string(i) + ".prj");
  const std::vector<std::string> order = {"File1", "File2", "File3", "File4", "File5",
                                          "File6", "File7", "File8", "File9", "File10"};
  EXPECT_EQ(order, devices.ValueNames());

  devices.WriteDword("file2", 5);  // rewriting, even with another type, keeps the place
  EXPECT_EQ(order, devices.ValueNames());
  // Deleting is case-insensitive, so FILE3 removes File3 and a second delete finds nothing;
  // writing File3 again puts it at the end, and the count stays 10.
  EXPECT_TRUE(devices.DeleteValue("FILE3"));
  EXPECT_FALSE(devices.DeleteValue("File3"));
  devices.WriteString("File3", "again");
  EXPECT_EQ("File3", devices.ValueNames().back());
  EXPECT_EQ(10u, devices.ValueNames().size());
}

TEST_F(RegistryTest, SubKeysComeSortedIgnoringCase) {
  RegistryKey base = RegistryKey::Create(LM, "Base");
  for (const char* name : {"ж", "b", "Ёж", "A", "еда", "в", "C"}) base.CreateSubKey(name);
  // Ordering ignores case for Latin and Cyrillic alike and puts Latin first; ё sorts between е and
  // ж, not after я where its raw UTF-8 bytes would place it.
  EXPECT_THAT(base.SubKeyNames(), ElementsAre("A", "b", "C", "в", "еда", "Ёж", "ж"));
}

TEST_F(RegistryTest, MissingKeyOrValueGivesTheCallersDefault) {
  EXPECT_FALSE(RegistryKey::Open(LM, "SOFTWARE\\Nothing").has_value());
  RegistryKey key = RegistryKey::Create(LM, "SOFTWARE\\Kest");
  EXPECT_EQ("LocalHost", key.ReadString("PartnerAddres", "LocalHost"));
  EXPECT_EQ(19020u, key.ReadDword("PartnerPort", 19020));
  uint8_t mask = 0x70;
  // Reading into a caller's buffer reports a missing value with an empty optional and leaves the
  // buffer untouched, so mask keeps 0x70.
  EXPECT_FALSE(key.ReadBinary("MsgShowMask", &mask, 1).has_value());
  EXPECT_EQ(0x70, mask);
  EXPECT_EQ(std::vector<uint8_t>{0x40}, key.ReadBinary("MsgLoopMask", {0x40}));

  key.WriteString("x", "1");
  ASSERT_TRUE(RegistryKey::Delete(LM, "SOFTWARE\\Kest"));  // someone else deletes it
  // The key object outlives its deletion: StillExists turns false, reads give the caller's default
  // and the value list is empty.
  EXPECT_FALSE(key.StillExists());
  EXPECT_EQ("def", key.ReadString("x", "def"));
  EXPECT_TRUE(key.ValueNames().empty());
  key.WriteString("x", "2");  // a write brings the key back
  // The key recreated by the write is found again under a lower-case spelling.
  EXPECT_EQ("2", RegistryKey::Open(LM, "software\\kest")->ReadString("x"));
}

TEST_F(RegistryTest, ReadingAnotherTypeRaisesTheReadError) {
  RegistryKey key = RegistryKey::Create(LM, "Types");
  const uint8_t one = 0x70;
  key.WriteString("s", "1");
  key.WriteDword("d", 1);
  key.WriteBinary("b", &one, 1);
  uint8_t buf[4];
  // Each of the three types, read as either of the other two, throws RegistryReadError instead of
  // converting; the type lookup ignores case, and a matching read still works.
  EXPECT_THROW(key.ReadDword("s"), RegistryReadError);
  EXPECT_THROW(key.ReadBinary("s", buf, 4), RegistryReadError);
  EXPECT_THROW(key.ReadString("d"), RegistryReadError);
  EXPECT_THROW(key.ReadBinary("d"), RegistryReadError);
  EXPECT_THROW(key.ReadString("b"), RegistryReadError);
  EXPECT_THROW(key.ReadDword("b"), RegistryReadError);
  EXPECT_EQ(ValueType::Binary, key.GetValueType("B"));
  EXPECT_EQ(1u, key.ReadDword("d"));
}

TEST_F(RegistryTest, BinaryLongerThanTheBufferRaises) {
  RegistryKey key = RegistryKey::Create(LM, "Masks");
  const uint8_t two[2] = {0x70, 0x01};
  key.WriteBinary("MsgShowMask", two, 2);
  uint8_t mask = 0;
  // A two-byte value does not fit a one-byte buffer, so the read throws an error naming the value
  // and writes nothing, leaving mask at 0.
  try {
    key.ReadBinary("MsgShowMask", &mask, 1);
    ADD_FAILURE() << "no error";
  } catch (const RegistryReadError& e) {
    EXPECT_THAT(e.what(), HasSubstr("MsgShowMask"));
  }
  EXPECT_EQ(0, mask);
  uint8_t wide[3] = {0, 0, 0xAA};
  // A larger buffer receives the two bytes and the return value is their count; the third byte
  // keeps 0xAA.
  EXPECT_EQ(2u, key.ReadBinary("MsgShowMask", wide, 3));
  EXPECT_EQ(0x70, wide[0]);
  EXPECT_EQ(0x01, wide[1]);
  EXPECT_EQ(0xAA, wide[2]);
  // An empty binary value, written from a null pointer, reads back as zero bytes.
  key.WriteBinary("Empty", nullptr, 0);
  EXPECT_EQ(0u, key.ReadBinary("Empty", &mask, 1));
}

TEST_F(RegistryTest, MoveOnlyFromAnExistingSourceToAMissingTarget) {
  RegistryKey::Create(LM, "A\\Sub").WriteString("deep", "1");
  RegistryKey::Create(LM, "A").WriteDword("v", 7);
  RegistryKey::Create(LM, "B").WriteString("w", "keep");
  const std::string before = ReadFile(Machine());

  // Move refuses a target that already exists, here B matched in lower case, and also a missing
  // source; both return false and leave the file byte for byte as it was.
  EXPECT_FALSE(RegistryKey::Move(LM, "A", "b"));
  EXPECT_FALSE(RegistryKey::Move(LM, "Missing", "C"));
  EXPECT_EQ(before, ReadFile(Machine()));

  // The moved key keeps its values and subkeys, the missing parent X is created, and the target's
  // spelling Моved is kept.
  EXPECT_TRUE(RegistryKey::Move(LM, "a", "X\\Моved"));
  EXPECT_FALSE(RegistryKey::Exists(LM, "A"));
  RegistryKey moved = *RegistryKey::Open(LM, "x\\моVED");
  EXPECT_EQ(7u, moved.ReadDword("v"));
  EXPECT_EQ("1", moved.OpenSubKey("sub")->ReadString("deep"));
  EXPECT_THAT(RegistryKey::Open(LM, "X")->SubKeyNames(), ElementsAre("Моved"));

  const std::string settled = ReadFile(Machine());
  // Moving a key beneath itself throws, and the hive stays as it was.
  EXPECT_THROW(RegistryKey::Move(LM, "X", "x\\Моved\\Inner"), RegistryError);
  EXPECT_EQ(settled, ReadFile(Machine()));
}

TEST_F(RegistryTest, ReplacePutsTheSourceInThePlaceOfTheTarget) {
  RegistryKey::Create(LM, "Sets\\Old").WriteString("gone", "1");
  RegistryKey::Create(LM, "Sets").WriteString("Count", "1");
  RegistryKey::Create(LM, "Sets.new\\Fresh").WriteString("kept", "2");
  const std::string before = ReadFile(Machine());
  // A missing source gives false, and a source that is the parent or a child of the target throws;
  // none of the three changes the file.
  EXPECT_FALSE(RegistryKey::Replace(LM, "Missing", "Sets"));
  EXPECT_EQ(before, ReadFile(Machine()));
  EXPECT_THROW(RegistryKey::Replace(LM, "Sets\\Old", "Sets"), RegistryError);
  EXPECT_THROW(RegistryKey::Replace(LM, "Sets", "Sets\\Old"), RegistryError);
  EXPECT_EQ(before, ReadFile(Machine()));

  // On success the source disappears and the target holds only the source's contents: the old
  // value Count and the subkey Old are gone, and Fresh remains.
  EXPECT_TRUE(RegistryKey::Replace(LM, "sets.NEW", "Sets"));
  EXPECT_FALSE(RegistryKey::Exists(LM, "Sets.new"));
  RegistryKey sets = *RegistryKey::Open(LM, "Sets");
  EXPECT_FALSE(sets.ValueExists("Count"));
  EXPECT_THAT(sets.SubKeyNames(), ElementsAre("Fresh"));
  // A missing target is simply created.
  RegistryKey::Create(LM, "Other").WriteString("v", "3");
  EXPECT_TRUE(RegistryKey::Replace(LM, "Other", "New\\Place"));
  // The missing parent New is created along the way.
  EXPECT_EQ("3", RegistryKey::Open(LM, "New\\Place")->ReadString("v"));
}

TEST_F(RegistryTest, DeleteRemovesTheWholeSubtree) {
  RegistryKey::Create(LM, "A\\B\\C").WriteString("v", "1");
  RegistryKey::Create(LM, "A\\B").WriteString("w", "2");
  RegistryKey::Create(LM, "A\\D").WriteString("x", "3");
  // Deletion matches the path in any case and removes B together with its child C, while the
  // sibling D stays.
  EXPECT_TRUE(RegistryKey::Delete(LM, "a\\b"));
  EXPECT_FALSE(RegistryKey::Exists(LM, "A\\B"));
  EXPECT_FALSE(RegistryKey::Exists(LM, "A\\B\\C"));
  EXPECT_EQ("3", RegistryKey::Open(LM, "A\\D")->ReadString("x"));
  // A second delete of the same path returns false, and the hive root itself cannot be deleted.
  EXPECT_FALSE(RegistryKey::Delete(LM, "A\\B"));
  EXPECT_THROW(RegistryKey::Delete(LM, "\\"), RegistryError);
  const std::string text = ReadFile(Machine());
  // No section header beginning with A\B remains, which also covers the child A\B\C.
  EXPECT_EQ(std::string::npos, text.find("[A\\B"));
}

TEST_F(RegistryTest, PathsRelativeToAnOpenKey) {
  const std::string section = "SOFTWARE\\Harnit\\Kest\\Профиль";
  RegistryKey profile = RegistryKey::Create(LM, section);
  // A path given to CreateSubKey is taken relative to the key, so the same path nested under
  // itself gives a distinct key whose values stay separate.
  RegistryKey doubled = profile.CreateSubKey(section);
  EXPECT_EQ(section + "\\" + section, doubled.Path());
  doubled.WriteString("AdminPwd", "3914213016");
  EXPECT_FALSE(profile.ValueExists("AdminPwd"));
  EXPECT_EQ("3914213016", RegistryKey::Open(LM, section + "\\" + section)->ReadString("AdminPwd"));

  // Path returns the spelling the caller gave, software, not the stored SOFTWARE.
  EXPECT_EQ("software", profile.OpenSubKey("\\software")->Path());  // leading "\" = from the root
  EXPECT_FALSE(profile.OpenSubKey("Nothing").has_value());
  // Two backslashes in a row, which make an empty path component, and a trailing backslash are
  // both errors.
  EXPECT_THROW(RegistryKey::Open(LM, "A\\\\B"), RegistryError);
  EXPECT_THROW(RegistryKey::Create(LM, "A\\"), RegistryError);
}

TEST_F(RegistryTest, KeyOpenedForReadingRefusesWrites) {
  RegistryKey::Create(LM, "K").WriteString("v", "1");
  const std::string before = ReadFile(Machine());
  // Open gives a read-only key: each kind of change throws, and the file is not touched.
  RegistryKey ro = *RegistryKey::Open(LM, "K");
  EXPECT_THROW(ro.WriteString("v", "2"), RegistryError);
  EXPECT_THROW(ro.DeleteValue("v"), RegistryError);
  EXPECT_THROW(ro.CreateSubKey("S"), RegistryError);
  EXPECT_EQ(before, ReadFile(Machine()));
  // Create with Access::Read still makes the key, but the handle it returns is read-only.
  EXPECT_EQ(Access::Read, RegistryKey::Create(LM, "K2", Access::Read).GetAccess());
  EXPECT_TRUE(RegistryKey::Exists(LM, "K2"));
}

TEST_F(RegistryTest, CyrillicQuotesAndBackslashesRoundTrip) {
  // Quotes, brackets and a trailing backslash in names and data must all survive a write and a
  // case-insensitive reread.
  const std::string keyName = "Профиль \"Печь\" [2]";
  const std::string name = "Путь\\к \"файлу\"";
  const std::string text = "C:\\Данные\\\"Печь №2\"\\";
  RegistryKey::Create(LM, "Кест\\" + keyName).WriteString(name, text);

  RegistryKey key = *RegistryKey::Open(LM, "КЕСТ\\" + keyName);
  EXPECT_THAT(key.ValueNames(), ElementsAre(name));
  EXPECT_EQ(text, key.ReadString(name));
  EXPECT_THAT(RegistryKey::Open(LM, "кест")->SubKeyNames(), ElementsAre(keyName));
  // In the file, section names appear unescaped between brackets, while value names and string
  // data escape each backslash and each quote with a backslash.
  EXPECT_THAT(ReadFile(Machine()),
              HasSubstr("[Кест\\Профиль \"Печь\" [2]]\n"
                        "\"Путь\\\\к \\\"файлу\\\"\"=\"C:\\\\Данные\\\\\\\"Печь №2\\\"\\\\\"\n"));

  RegistryKey::Create(LM, "").WriteDword("AtRoot", 1);  // values of the hive root get a "[]" section
  EXPECT_THAT(ReadFile(Machine()), HasSubstr("\n[]\n\"AtRoot\"=dword:00000001\n"));
  // Both a single backslash and the empty path name the hive root.
  EXPECT_EQ(1u, RegistryKey::Open(LM, "\\")->ReadDword("atroot"));

  // Line breaks are refused in data and in names, and a refused write creates nothing.
  EXPECT_THROW(key.WriteString("multi", "a\nb"), RegistryError);
  EXPECT_THROW(key.WriteString("a\rb", "x"), RegistryError);
  EXPECT_FALSE(key.ValueExists("multi"));
}

TEST_F(RegistryTest, DamagedFileRaisesNamingTheLineAndIsNeverWritten) {
  const std::string head = "Kest Registry Hive 1\n\n[A]\n\"ok\"=\"1\"\n";
  struct Case {
    std::string text;
    int line;
  };
  const Case cases[] = {
      {"Kest Registry\n[A]\n", 1},
      {"Kest Registry Hive 1\n\"x\"=\"1\"\n", 2},
      {head + "garbage\n", 5},
      {head + "\"x\"=\"unterminated\n", 5},
      {head + "\"x\"=\"bad \\n escape\"\n", 5},
      {head + "\"x\"=\"1\" tail\n", 5},
      {head + "\"x\"=hex:7\n", 5},
      {head + "\"x\"=hex:70,\n", 5},
      {head + "\"x\"=dword:123456789\n", 5},
      {head + "\"x\"=dword:\n", 5},
      {head + "\"x\"=qword:1\n", 5},
      {head + "\"OK\"=\"2\"\n", 5},
      {head + "\n[A\\\\B]\n", 6},
      {head + "[A\n", 5},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    fs::create_directories(root_);
    WriteFile(Machine(), c.text);
    try {
      RegistryKey::Exists(LM, "A");
      ADD_FAILURE() << "no error on reading";
    } catch (const RegistryFormatError& e) {
      EXPECT_EQ(c.line, e.Line());
      EXPECT_EQ(Machine(), e.File());
      EXPECT_THAT(e.what(), HasSubstr("line " + std::to_string(c.line)));
    }
    // Writes, deletes and moves also refuse the damaged hive, and afterwards the file holds
    // exactly the bytes written and no .tmp file exists.
    EXPECT_THROW(RegistryKey::Create(LM, "Other").WriteString("v", "1"), RegistryFormatError);
    EXPECT_THROW(RegistryKey::Delete(LM, "A"), RegistryFormatError);
    EXPECT_THROW(RegistryKey::Move(LM, "A", "B"), RegistryFormatError);
    EXPECT_EQ(c.text, ReadFile(Machine()));
    EXPECT_FALSE(fs::exists(Machine() + ".tmp"));
  }
}

// Two processes add values to the same key at once; if either overwrote the hive with a stale
// copy, some of the 80 values would be missing.
TEST_F(RegistryTest, TwoForkedWritersLoseNeitherValue) {
  constexpr int kWrites = 40;
  int go[2];
  // The pipe holds both children until the parent closes its ends, so their writes overlap.
  ASSERT_EQ(0, pipe(go));
  pid_t kids[2];
  for (int w = 0; w < 2; ++w) {
    kids[w] = fork();
    ASSERT_GE(kids[w], 0);
    // The child leaves through _exit with a status code rather than returning into the test
    // framework; status 2 means a write threw.
    if (kids[w] == 0) {
      close(go[1]);
      char b;
      if (read(go[0], &b, 1) < 0) _exit(3);  // returns 0 when the parent lets both go
      try {
        for (int i = 0; i < kWrites; ++i)
          RegistryKey::Create(LM, "SOFTWARE\\Race")
              .WriteString("W" + std::to_string(w) + "_" + std::to_string(i), std::to_string(w * 1000 + i));
      } catch (...) {
        _exit(2);
      }
      _exit(0);
    }
  }
  close(go[0]);
  close(go[1]);
  for (pid_t kid : kids) {
    int status = 0;
    ASSERT_EQ(kid, waitpid(kid, &status, 0));
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
  }
  RegistryKey race = *RegistryKey::Open(LM, "SOFTWARE\\Race");
  // Every value of both writers must be present with its own data.
  EXPECT_EQ(size_t{2 * kWrites}, race.ValueNames().size());
  for (int w = 0; w < 2; ++w)
    for (int i = 0; i < kWrites; ++i)
      EXPECT_EQ(std::to_string(w * 1000 + i),
                race.ReadString("W" + std::to_string(w) + "_" + std::to_string(i)));
}

// ---- Golden hive: the format administrators edit must not drift ----------------------------

const char* const kProfile = "SOFTWARE\\Harnit\\Kest\\Профиль";

// Covers a key without values, each value type, an empty string and an empty binary, the largest
// dword, ten values whose order must hold, and a key nested under its own path.
void WriteFixedValues() {
  RegistryKey::Create(LM, "SOFTWARE\\Harnit\\Kest\\Аглопечь");
  RegistryKey p = RegistryKey::Create(LM, kProfile);
  p.WriteString("DefaultPrj", "1");
  p.WriteString("PrjFileName", "/srv/kest/Печь \"2\".prj");
  p.WriteString("SQLInitStr", "Data Source=C:\\DB\\kest.fdb");
  p.WriteString("PartnerAddres", "");
  const uint8_t mask = 0x70, masks[3] = {0x70, 0x00, 0xff};
  p.WriteBinary("MsgShowMask", &mask, 1);
  p.WriteBinary("Masks", masks, 3);
  p.WriteBinary("Empty", nullptr, 0);
  p.WriteDword("Count", 0x1e);
  p.WriteDword("Max", 0xffffffffu);
  RegistryKey devices = p.CreateSubKey("Devices");
  for (int i = 1; i <= 10; ++i)
    devices.WriteString("File" + std::to_string(i), "c" + std::to_string(i) + ".prj");
  p.CreateSubKey(kProfile).WriteString("AdminPwd", "3914213016");
}

// Reads back what WriteFixedValues wrote, so it can check a hive loaded from the golden file.
void CheckFixedValues() {
  RegistryKey p = *RegistryKey::Open(LM, kProfile);
  EXPECT_THAT(p.ValueNames(), ElementsAre("DefaultPrj", "PrjFileName", "SQLInitStr", "PartnerAddres",
                                          "MsgShowMask", "Masks", "Empty", "Count", "Max"));
  EXPECT_EQ("/srv/kest/Печь \"2\".prj", p.ReadString("PrjFileName"));
  EXPECT_EQ("Data Source=C:\\DB\\kest.fdb", p.ReadString("SQLInitStr"));
  // A stored empty string is returned as it is, not replaced by the default; likewise an empty
  // binary wins over the {1} default.
  EXPECT_EQ("", p.ReadString("PartnerAddres", "default"));
  EXPECT_EQ((std::vector<uint8_t>{0x70, 0x00, 0xff}), p.ReadBinary("Masks"));
  EXPECT_TRUE(p.ReadBinary("Empty", {1}).empty());
  EXPECT_EQ(0x1eu, p.ReadDword("Count"));
  EXPECT_EQ(0xffffffffu, p.ReadDword("Max"));
  EXPECT_EQ("c10.prj", p.OpenSubKey("Devices")->ReadString("File10"));
  EXPECT_EQ("3914213016", p.OpenSubKey(kProfile)->ReadString("AdminPwd"));
  EXPECT_THAT(RegistryKey::Open(LM, "SOFTWARE\\Harnit\\Kest")->SubKeyNames(),
              ElementsAre("Аглопечь", "Профиль"));
}

// The golden copy under the test data folder.
const std::string kGolden = std::string(KEST_TEST_DATA) + "/platform/registry/machine.reg";

TEST_F(RegistryTest, HiveFileMatchesTheGoldenFileByteForByte) {
  WriteFixedValues();
  testsupport::ExpectGoldenFile(kGolden, ReadFile(Machine()));
}

// The golden bytes serve as the hive directly and then again with every LF turned into CRLF; both
// must parse to the same values.
TEST_F(RegistryTest, GoldenFileReadsBackWithLfOrCrLf) {
  const std::string golden = ReadFile(kGolden);
  ASSERT_FALSE(golden.empty());
  fs::create_directories(root_);
  WriteFile(Machine(), golden);
  CheckFixedValues();

  std::string crlf;
  for (char c : golden) crlf += c == '\n' ? std::string("\r\n") : std::string(1, c);
  WriteFile(Machine(), crlf);
  CheckFixedValues();
}

}  // namespace
}  // namespace platform
