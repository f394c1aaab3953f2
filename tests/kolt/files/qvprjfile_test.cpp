// Project, library and lower-level controller files, the settings file, and the vertical slice: a
// project built in code is saved, compared with golden files, loaded, resolved, run on a hand-driven
// time base and reloaded within the settings window.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <functional>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include "kolt/base/qvbputil.h"
#include "kolt/block/qvaccess.h"
#include "kolt/files/crc32.h"
#include "kolt/files/qvprjfile.h"
#include "kolt/files/qvsettings.h"
#include "kolt/files/settings_writer.h"
#include "kolt/fixtureproject.h"
#include "kolt/manualtime.h"
#include "kolt/names/kernel_registration.h"
#include "platform/blockmem.h"
#include "vante/exceptions.h"

namespace kolt_rec {
namespace {

namespace fs = std::filesystem;

// 14 March 2026 10:00:00, local and UTC alike.
double StartTime() { return vante::EncodeDateTime({2026, 3, 14, 10, 0, 0, 0}); }
// The TEP interval start written into the settings file.
double TepStart() { return vante::EncodeDateTime({2026, 3, 14, 9, 0, 0, 0}); }

class FileTest : public ::testing::Test {
protected:
  void SetUp() override {
    ResetKernelState();
    RegisterRecordTypes();
    ManualTime::Install(StartTime());
    Hooks().OnShowError = [this](const std::string& t) { shown.push_back(t); };
    dir = fs::temp_directory_path() / ("prjfile_" + std::to_string(::getpid()) + "_" +
                                       ::testing::UnitTest::GetInstance()->current_test_info()->name());
    fs::remove_all(dir);
    fs::create_directories(dir);
    ProgramKind = 1;
    TepIntervalStart = TepStart();
  }
  void TearDown() override {
    for (auto& p : projects) p->Clear();
    projects.clear();
    ResetKernelState();
    fs::remove_all(dir);
  }
  TProject& NewProject() {
    projects.push_back(std::make_unique<TProject>());
    return *projects.back();
  }
  std::string PathOf(const std::string& name) const { return (dir / name).string(); }
  // The fixture, saved as fixture.qvp with its settings file.
  TProject& SavedFixture(Fixture* out = nullptr) {
    TProject& prj = NewProject();
    ProjectScope scope(&prj);
    Fixture f = BuildFixture(prj);
    if (out) *out = f;
    prj.FileName = PathOf("fixture.qvp");
    SaveProjectFile(prj, prj.FileName);
    return prj;
  }
  TProject& Load(const std::string& path) {
    TProject& prj = NewProject();
    LoadProjectFile(prj, path);
    return prj;
  }

  std::vector<std::string> shown;
  fs::path dir;
  std::vector<std::unique_ptr<TProject>> projects;
};

TEST_F(FileTest, GoldenFilesOfTheFixture) {
  Fixture f;
  TProject& prj = SavedFixture(&f);
  ProjectScope scope(&prj);
  const Bytes qvp = ReadFileBytes(PathOf("fixture.qvp"));
  ExpectGolden("fixture.qvp", qvp, SectionMarks(prj, {f.d1, f.d2}, skProject, true));
  ASSERT_GE(qvp.size(), 11u);
  EXPECT_EQ(qvp[4], 2);                                      // controller count
  EXPECT_EQ(qvp[5] | qvp[6] << 8 | qvp[7] << 16, 0x1517AD);  // structure sections: bit 2 added

  const Bytes qvs = ReadFileBytes(PathOf("fixture_Settings.qvs"));
  std::vector<Mark> sm = {
      {0, "magic 0x51565301, version 1, stamp (seconds since 1980, UTC), controller count"},
      {10, "controller set: 256 bits, bits 1 and 2"},
      {42, "TEP interval start (date-time)"},
      {50, "Dev1: structure checksum, QvcCrc32; Dev2: the same"},
      {66, "Dev1's block: magic, version, stamp, QvcCrc32, then the raw saved fields"}};
  ExpectGolden("fixture_Settings.qvs", qvs, sm);
  ASSERT_GE(qvs.size(), 66u);
  EXPECT_EQ(qvs[10], 0x06);

  SaveToFile(f.d1, PathOf("dev1.qvc"), skLowerLevel);
  SaveToFile(f.d2, PathOf("dev2.qvc"), skLowerLevel);
  const Bytes dev1 = ReadFileBytes(PathOf("dev1.qvc"));
  const Bytes dev2 = ReadFileBytes(PathOf("dev2.qvc"));
  ExpectGolden("dev1.qvc", dev1, SectionMarks(prj, {f.d1}, skLowerLevel, true));
  ExpectGolden("dev2.qvc", dev2, SectionMarks(prj, {f.d2}, skLowerLevel, true));
  EXPECT_EQ(dev1[5] | dev1[6] << 8 | dev1[7] << 16, 0x40314);
  EXPECT_EQ(dev2[5] | dev2[6] << 8 | dev2[7] << 16, 0x40300);
  // The stored values were swapped in for the lower-level file and back out again.
  EXPECT_EQ(f.cnt->Setpoint, 42);
  ASSERT_EQ(f.d1->StoredValues.size(), 2u);
  EXPECT_EQ(f.d1->StoredValues[0].Value, 7u);

  // Golden numbers: the structure checksums and Dev1's compatibility code (the CRC-32 of its
  // design-data stream).
  EXPECT_EQ(f.d1->StructCrc, DeviceStructureChecksum(f.d1));
  const uint32_t crc1 = DeviceStructureChecksum(f.d1), crc2 = DeviceStructureChecksum(f.d2);
  TQVMemStream design;
  f.d1->QvcCrc32 = 0;
  f.d1->QvcMaxFBSize = 0;
  f.d1->QvcMaxOnlineData = 0xFB00;
  SaveToStream(f.d1, design, skDesignData);
  const uint32_t qvcCrc = design.Crc();
  if (testsupport::RegenGolden()) std::printf("golden numbers: 0x%08X 0x%08X 0x%08X\n", crc1, crc2, qvcCrc);
  EXPECT_EQ(crc1, 0x0657FF1Bu);
  EXPECT_EQ(crc2, 0xDA8BD838u);
  EXPECT_EQ(qvcCrc, 0x6E1C2671u);
}

TEST_F(FileTest, LowerLevelFileLeavesOutMiddleLevelParts) {
  Fixture f;
  TProject& prj = SavedFixture(&f);
  ProjectScope scope(&prj);
  TQVMemStream s;
  const uint32_t flags = GetStreamFlags(f.d1, skLowerLevel);
  EXPECT_EQ(flags, 0x40314u);
  EXPECT_EQ(GetStreamFlags(f.d2, skLowerLevel), 0x40300u);
  EXPECT_EQ(GetStreamFlags(f.d1, skProject), 0x1517ADu);
  EXPECT_THROW(GetStreamFlags(f.d1, 4), vante::EAssertionFailed);
  // The middle-level-only block is not counted; Mill keeps 3 positions.
  EXPECT_EQ(SectionRecordCount(f.d1, flags), 1 + 1 + 3 + 1 + 1);
  EXPECT_EQ(f.mill->LowerLevelCount(), 3);
  f.feed->Flags |= fbOnlySU;  // takes its blocks with it
  EXPECT_EQ(SectionRecordCount(f.d1, flags), 1 + 1 + 3);
  EXPECT_EQ(f.feed->LowerLevelCount(), 0);
}

TEST_F(FileTest, StructureChecksumFollowsSavedFieldsOnly) {
  Fixture f;
  TProject& prj = NewProject();
  ProjectScope scope(&prj);
  f = BuildFixture(prj);
  const uint32_t before = DeviceStructureChecksum(f.d1);
  f.cnt->Setpoint = 9999;
  f.val->Real = 2.0f;
  EXPECT_EQ(DeviceStructureChecksum(f.d1), before);
  Builder(prj).Block<TValuesFB>(f.d1, 2, 2, "Extra", kValuesSub);  // adds saved fields
  EXPECT_NE(DeviceStructureChecksum(f.d1), before);
}

TEST_F(FileTest, LoadAndSaveAgainGiveTheSameBytes) {
  SavedFixture();
  const Bytes first = ReadFileBytes(PathOf("fixture.qvp"));
  TProject& loaded = Load(PathOf("fixture.qvp"));
  ProjectScope scope(&loaded);
  ASSERT_EQ(loaded.DeviceCount(), 2);
  TDevice* d1 = loaded.Devices[1];
  EXPECT_EQ(d1->Name, "Dev1");
  EXPECT_EQ(d1->Comment, "Печь обжига");
  TAgr* mill = d1->Agrs[1];
  ASSERT_NE(mill, nullptr);
  EXPECT_EQ(mill->Groups, (std::vector<std::string>{"<Остальные ФБ>", "Приводы"}));
  EXPECT_EQ(mill->Libraries, (std::vector<std::string>{"lib/mill.qvl", "common.qvl"}));
  EXPECT_EQ(d1->Agrs[2]->MasterAgr, mill->GlobalId);
  EXPECT_EQ(mill->Children, std::vector<int>{d1->Agrs[2]->GlobalId});
  auto* val = dynamic_cast<TValuesFB*>(mill->FBAt(2));
  ASSERT_NE(val, nullptr);
  EXPECT_EQ(val->Target, platform::ToGuest(loaded.Devices[2]->Agrs[1]->FBAt(1)));
  EXPECT_EQ(val->Real, 0.1f);
  ASSERT_EQ(d1->StoredValues.size(), 2u);
  EXPECT_EQ(StrView(d1->StoredValues[1].Value), vante::Utf8ToCp1251("сохр"));
  // References resolved as their values records were read.
  auto* cnt = dynamic_cast<TCounterFB*>(mill->FBAt(1));
  ASSERT_NE(cnt, nullptr);
  EXPECT_EQ(cnt->In, &val->Flag);
  EXPECT_EQ(static_cast<const void*>(cnt->Gate), static_cast<const void*>(ConstZeroDword()));
  auto* feedCnt = dynamic_cast<TCounterFB*>(d1->Agrs[2]->FBAt(1));
  EXPECT_EQ(static_cast<void*>(feedCnt->In),
            static_cast<void*>(&dynamic_cast<TCounterFB*>(loaded.Devices[2]->Agrs[1]->FBAt(1))->Setpoint));

  loaded.FileName = PathOf("again.qvp");
  SaveProjectFile(loaded, loaded.FileName);
  ExpectSameBytes(first, ReadFileBytes(PathOf("again.qvp")), "again.qvp");
  EXPECT_TRUE(shown.empty()) << shown.front();
}

TEST_F(FileTest, SaveRequestWritesTheProjectOnceAndSurvivesAFailedSave) {
  TProject& prj = SavedFixture();
  fs::remove(prj.FileName);
  SaveRequest = 0;
  EXPECT_FALSE(SaveProjectIfRequested(prj));
  EXPECT_FALSE(fs::exists(prj.FileName));
  SaveRequest = 1;
  EXPECT_TRUE(SaveProjectIfRequested(prj));
  EXPECT_TRUE(fs::exists(prj.FileName));
  EXPECT_EQ(SaveRequest.load(), 0);
  prj.FileName = PathOf("no-such-folder/fixture.qvp");
  SaveRequest = 1;
  EXPECT_ANY_THROW(SaveProjectIfRequested(prj));
  EXPECT_EQ(SaveRequest.load(), 1);  // asked again at the next check
  SaveRequest = 0;
}

TEST_F(FileTest, LoadingIntoAFilledSlotKeepsTheController) {
  SavedFixture();
  TProject& prj = NewProject();
  ProjectScope scope(&prj);
  TDevice* mine = Builder(prj).Device(1, "Mine");
  Builder(prj).Device(2, "Other");
  TDevice* second = prj.Devices[2];
  LoadProjectFile(prj, PathOf("fixture.qvp"));
  EXPECT_EQ(prj.Devices[1], mine);
  EXPECT_EQ(prj.Devices[2], second);
  EXPECT_EQ(mine->Name, "Dev1");  // the file's name wins
  EXPECT_NE(second->Agrs[1], nullptr);
}

TEST_F(FileTest, TheLoaderRejectsBrokenFiles) {
  SavedFixture();
  const Bytes good = ReadFileBytes(PathOf("fixture.qvp"));
  const Bytes settings = ReadFileBytes(PathOf("fixture_Settings.qvs"));
  ProgramKind = 2;
  auto loadBytes = [&](const Bytes& b) {
    WriteFileBytes(PathOf("broken.qvp"), b);
    WriteFileBytes(PathOf("broken_Settings.qvs"), settings);
    shown.clear();
    const size_t before = platform::BlockAllocatedBytes();
    {
      TProject prj;
      EXPECT_THROW(LoadProjectFile(prj, PathOf("broken.qvp")), vante::EZul);
    }
    EXPECT_EQ(platform::BlockAllocatedBytes(), before) << "the failed load kept block memory";
    // The operators' snapshot survives a failed load.
    EXPECT_EQ(ReadFileBytes(PathOf("broken_Settings.qvs")), settings);
  };
  {
    SCOPED_TRACE("magic");
    Bytes b = good;
    b[0] ^= 1;
    loadBytes(b);
    ASSERT_EQ(shown.size(), 1u);
    EXPECT_EQ(shown[0], "Неверный формат QVP-файла");
  }
  for (uint8_t n : {uint8_t(0), uint8_t(16), uint8_t(255)}) {
    SCOPED_TRACE(n);
    Bytes b = good;
    b[4] = n;
    loadBytes(b);
    ASSERT_EQ(shown.size(), 1u);
    EXPECT_EQ(shown[0], "Неверный формат QVP-файла");
  }
  // Truncated at every section boundary and inside records.
  std::vector<size_t> cuts = {5};
  {
    TProject& prj = Load(PathOf("fixture.qvp"));
    ProjectScope scope(&prj);
    for (const Mark& m : SectionMarks(prj, {prj.Devices[1], prj.Devices[2]}, skProject, true))
      if (m.offset > 5) cuts.push_back(m.offset);
  }
  cuts.push_back(good.size() - 1);
  for (size_t cut : cuts) {
    SCOPED_TRACE(cut);
    loadBytes(Bytes(good.begin(), good.begin() + long(cut)));
  }
  // An unknown block type: the record's message names the pass and the record.
  {
    SCOPED_TRACE("unknown type");
    Bytes b = good;
    // The first block record of Dev1's structure section: Mill's Cnt, right after Mill's record.
    TProject& prj = Load(PathOf("fixture.qvp"));
    ProjectScope scope(&prj);
    const auto marks = SectionMarks(prj, {prj.Devices[1], prj.Devices[2]}, skProject, true);
    const size_t at = marks[4].offset;  // header, section, Dev1, Mill, Cnt
    ASSERT_NE(marks[4].text.find("Cnt"), std::string::npos);
    b[at + 6] = 0xE7;  // SubType 999
    b[at + 7] = 0x03;
    loadBytes(b);
    ASSERT_FALSE(shown.empty());
    EXPECT_NE(shown[0].find("На первом проходе не удалось загрузить ФБ 1.1.0"), std::string::npos)
        << shown[0];
  }
  // The good file still loads.
  ProgramKind = 1;
  TProject& ok = Load(PathOf("fixture.qvp"));
  EXPECT_EQ(ok.DeviceCount(), 2);
}

// Single-byte changes of the header of every values record: each file is either refused with a message
// or loads to the same project (saved again, the same bytes).
TEST_F(FileTest, AChangedValuesRecordHeaderIsRefusedOrHarmless) {
  SavedFixture();
  const Bytes good = ReadFileBytes(PathOf("fixture.qvp"));
  std::vector<size_t> headers;
  {
    TProject& prj = Load(PathOf("fixture.qvp"));
    ProjectScope scope(&prj);
    for (const Mark& m : SectionMarks(prj, {prj.Devices[1], prj.Devices[2]}, skProject, true))
      if (m.text.rfind("  values record", 0) == 0) headers.push_back(m.offset);
  }
  ASSERT_EQ(headers.size(), 11u);
  ProgramKind = 2;
  int refused = 0, harmless = 0;
  for (size_t at : headers) {
    for (size_t k = 0; k < 4; ++k) {
      for (uint8_t change : {uint8_t(0x01), uint8_t(0x02), uint8_t(0x80), uint8_t(0xFF)}) {
        Bytes b = good;
        b[at + k] ^= change;
        SCOPED_TRACE(::testing::Message() << "offset " << at + k << " ^ " << int(change));
        WriteFileBytes(PathOf("changed.qvp"), b);
        shown.clear();
        const size_t before = platform::BlockAllocatedBytes();
        auto prj = std::make_unique<TProject>();
        try {
          LoadProjectFile(*prj, PathOf("changed.qvp"));
        } catch (const vante::EZul&) {
          EXPECT_FALSE(shown.empty()) << "refused without a message";
          prj.reset();
          EXPECT_EQ(platform::BlockAllocatedBytes(), before) << "the failed load kept block memory";
          ++refused;
          continue;
        }
        EXPECT_TRUE(shown.empty()) << shown.front();
        TQVMemStream again;
        SaveProjectStream(*prj, again);
        ExpectSameBytes(good, Bytes(again.Data(), again.Data() + again.Size()), "saved again");
        ++harmless;
      }
    }
  }
  EXPECT_GT(refused, 0);
  EXPECT_GT(harmless, 0);  // 254 and the aggregate's own number say the same
}

// Bytes the loader used to accept without a word: what would corrupt the project is refused, a Boolean
// is made 0 or 1, and the bit no reader tests stays free.
TEST_F(FileTest, ToleratedBytesAreRefusedOrNormalised) {
  SavedFixture();
  const Bytes good = ReadFileBytes(PathOf("fixture.qvp"));
  std::vector<Mark> marks;
  {
    TProject& prj = Load(PathOf("fixture.qvp"));
    ProjectScope scope(&prj);
    marks = SectionMarks(prj, {prj.Devices[1], prj.Devices[2]}, skProject, true);
  }
  auto offsetOf = [&](const std::string& text) {
    for (const Mark& m : marks)
      if (m.text.find(text) != std::string::npos) return m.offset;
    ADD_FAILURE() << "no mark " << text;
    return size_t(0);
  };
  // Val's Boolean "Flag" in its values record: the field number 4, its name, its type, the value.
  const size_t valValues = offsetOf("values record Dev1.Mill.Val ");
  const Bytes flagEntry = {4, 4, 0, 'F', 'l', 'a', 'g', dtBoolean};
  const auto flagAt =
      std::search(good.begin() + long(valValues), good.end(), flagEntry.begin(), flagEntry.end());
  ASSERT_NE(flagAt, good.end());
  const size_t flagValue = size_t(flagAt - good.begin()) + flagEntry.size();
  ASSERT_EQ(good[flagValue], 1);
  const size_t cntValues = offsetOf("values record Dev1.Mill.Cnt ");
  const size_t cntStructure = offsetOf("structure record Dev1.Mill.Cnt ");
  const size_t dev1Section = offsetOf("structure section of Dev1");

  struct Case {
    const char* what;
    std::function<void(Bytes&)> change;
    const char* refusal;  // the start of the message, or nullptr when the file loads
  } cases[] = {
      {"a byte after the project", [](Bytes& b) { b.push_back(0); }, "Лишние байты за концом проекта"},
      {"a record flag outside the defined ones", [&](Bytes& b) { b[cntStructure + 12] |= 0x20; },
       "На первом проходе не удалось загрузить"},
      {"an undefined section flag", [&](Bytes& b) { b[dev1Section + 2] |= 0x02; },
       "Неизвестные флаги секции"},
      {"a reference position beyond 8191", [&](Bytes& b) { b[cntValues + 7] = 0x20; },
       "На втором проходе не удалось загрузить"},
      {"the section bit no reader tests", [&](Bytes& b) { b[dev1Section] &= uint8_t(~sfKindMark); }, nullptr},
      {"a Boolean of 2", [&](Bytes& b) { b[flagValue] = 2; }, nullptr},
  };
  ProgramKind = 2;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    Bytes b = good;
    c.change(b);
    WriteFileBytes(PathOf("changed.qvp"), b);
    shown.clear();
    const size_t before = platform::BlockAllocatedBytes();
    TProject& prj = NewProject();
    std::string raised;
    try {
      LoadProjectFile(prj, PathOf("changed.qvp"));
    } catch (const vante::EAbort&) {
      raised = "(abort)";
    } catch (const vante::EZul& e) {
      raised = e.what();
    }
    if (!raised.empty()) {
      prj.Clear();
      EXPECT_EQ(platform::BlockAllocatedBytes(), before) << "the failed load kept block memory";
    }
    if (!c.refusal) {
      EXPECT_EQ(raised, "");
      EXPECT_TRUE(shown.empty()) << shown.front();
      ProjectScope scope(&prj);
      EXPECT_EQ(dynamic_cast<TValuesFB*>(prj.Devices[1]->Agrs[1]->FBAt(2))->Flag, 1);
      continue;
    }
    ASSERT_NE(raised, "");
    const std::string message = shown.empty() ? raised : shown[0];
    EXPECT_EQ(message.rfind(c.refusal, 0), 0u) << message;
    // The operator learns the file and where it stopped, not a source file of ours.
    EXPECT_NE(message.find(PathOf("changed.qvp") + ", смещение "), std::string::npos) << message;
    EXPECT_EQ(message.find(".cpp"), std::string::npos) << message;
  }
}

TEST_F(FileTest, OlderStoredValuesWithoutTypeBytes) {
  TProject& prj = NewProject();
  ProjectScope scope(&prj);
  Builder b(prj);
  TDevice* dev = b.Device(1, "Old");
  b.Agr(dev, 1, "A", 2);
  b.Block<TCounterFB>(dev, 1, 1, "C", kCounterSub);
  b.Block<TValuesFB>(dev, 1, 2, "V", kValuesSub);
  // Written by hand: the controller's values record ends in a table of 8-byte entries.
  TQVMemStream s;
  std::vector<Mark> marks = {{0, "magic, one controller"}};
  WriteProjectHeader(s, 1);
  const uint32_t flags = GetStreamFlags(dev, skProject);
  marks.push_back({s.Position(), "structure section"});
  SaveSectionHeader(dev, s, flags);
  SaveSection(dev, s, flags);
  marks.push_back({s.Position(), "values section"});
  SaveSectionHeader(dev, s, flags | sfValuesPass);
  LastAgrNumber = 0;
  marks.push_back({s.Position(), "  controller's values record"});
  s.WriteByte(255);
  s.WriteWord(1);
  s.WriteByte(0);
  SaveFbValues(s, dev, dev, flags | sfValuesPass);
  marks.push_back(
      {s.Position(), "  its stored values: length 18, count 2, then reference + 4-byte value each"});
  s.WriteWord(8 * 2 + 2);
  s.WriteWord(2);
  s.WriteDword(PackRef(1, 1, 2));
  s.WriteDword(1234);
  s.WriteDword(PackRef(1, 2, 4));
  s.WriteDword(1);
  LastAgrNumber = 255;
  for (TFB* fb : RecordOrder(dev, false)) {
    if (fb == dev) continue;
    marks.push_back({s.Position(), "  values record " + fb->Name});
    SaveFbRecord(s, fb, dev, flags | sfValuesPass);
  }
  const Bytes bytes(s.Data(), s.Data() + s.Size());
  ExpectGolden("oldvalues.qvp", bytes, marks);

  TProject& loaded = Load(GoldenPath("oldvalues.qvp"));
  TDevice* d = loaded.Devices[1];
  ASSERT_EQ(d->StoredValues.size(), 2u);
  EXPECT_EQ(d->StoredValues[0].Type, dtInteger);
  EXPECT_EQ(d->StoredValues[0].Value, 1234u);
  EXPECT_EQ(d->StoredValues[1].Type, dtBoolean);
}

// --- settings file ---

TEST_F(FileTest, SettingsAgeWindowAndRejections) {
  SavedFixture();
  const std::string qvs = PathOf("fixture_Settings.qvs");
  const Bytes saved = ReadFileBytes(qvs);
  struct Case {
    int seconds;  // since the save
    bool accepted;
  } cases[] = {{0, true}, {179, true}, {180, true}, {181, false}, {-1, false}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.seconds);
    WriteFileBytes(qvs, saved);
    ManualTime::Install(StartTime() + c.seconds / 86400.0);
    shown.clear();
    TProject& prj = Load(PathOf("fixture.qvp"));
    EXPECT_EQ(fs::exists(qvs), c.accepted);
    if (!c.accepted) {
      ASSERT_EQ(shown.size(), 1u);
      EXPECT_EQ(shown[0], "Файл сеттингов проекта fixture устарел или из будущего");
    } else {
      EXPECT_TRUE(shown.empty());
      EXPECT_EQ(SavedTepStart, TepStart());
    }
    (void)prj;
  }
}

TEST_F(FileTest, SettingsStampWrapsAt31Bits) {
  // 2^31 - 10 seconds after 1 January 1980.
  const double wrap = vante::EncodeDateTime({1980, 1, 1, 0, 0, 0, 0}) + (2147483648.0 - 10.0) / 86400.0;
  ManualTime::Install(wrap);
  SavedFixture();
  ManualTime::Install(wrap + 20.0 / 86400.0);
  Load(PathOf("fixture.qvp"));
  EXPECT_TRUE(fs::exists(PathOf("fixture_Settings.qvs")));
  EXPECT_TRUE(shown.empty());
}

TEST_F(FileTest, SettingsOfAnotherStructureAreRejected) {
  Fixture f;
  TProject& prj = SavedFixture(&f);
  {
    ProjectScope scope(&prj);
    Builder(prj).Block<TValuesFB>(f.d1, 2, 2, "Extra", kValuesSub);  // a saved field more
    TQVMemStream m;
    SaveProjectStream(prj, m);
    m.SaveToFileSafe(PathOf("fixture.qvp"));  // the project file alone
  }
  Load(PathOf("fixture.qvp"));
  ASSERT_EQ(shown.size(), 1u);
  EXPECT_EQ(shown[0], "Поля ФБ несоответствуют файлу сеттингов, вероятно из-за изменений в программах ФБ");
  EXPECT_FALSE(fs::exists(PathOf("fixture_Settings.qvs")));
}

TEST_F(FileTest, ControllerBlockMismatchKeepsTheFile) {
  SavedFixture();
  const std::string qvs = PathOf("fixture_Settings.qvs");
  Bytes b = ReadFileBytes(qvs);
  // Dev1's block starts at 66: magic, version, stamp, then its QvcCrc32 at 75.
  b[75] ^= 0xFF;
  WriteFileBytes(qvs, b);
  Load(PathOf("fixture.qvp"));
  ASSERT_EQ(shown.size(), 1u);
  EXPECT_EQ(shown[0], "Настройки контроллера Dev1 изменились, поэтому уставки не могут быть прочитаны");
  EXPECT_EQ(ReadFileBytes(qvs), b);
  // The header's copy differs: every controller named, the file deleted.
  b[75] ^= 0xFF;
  b[54] ^= 0xFF;
  WriteFileBytes(qvs, b);
  shown.clear();
  Load(PathOf("fixture.qvp"));
  ASSERT_EQ(shown.size(), 1u);
  EXPECT_EQ(shown[0], "Настройки контроллеров Dev1 изменились, поэтому уставки не могут быть прочитаны");
  EXPECT_FALSE(fs::exists(qvs));
}

// A settings file cut or damaged anywhere is applied whole or not at all: every saved field then holds
// the project file's value. The cut points lie at the controller blocks' boundaries and inside them
// (the layout is in fixture_Settings.qvs.txt).
TEST_F(FileTest, ACutSettingsFileIsAppliedWholeOrNotAtAll) {
  Fixture f;
  TProject& prj = SavedFixture(&f);
  {
    ProjectScope scope(&prj);
    f.cnt->Setpoint = 43;
    f.val->Real = 2.5f;
    f.val->Flag = 0;
    f.td->Value = 6;
    f.feedCnt->Setpoint = 4;
    f.rcnt->Setpoint = 2000;
    SaveSettings(prj);  // the snapshot differs from the project file in every saved field
  }
  const std::string qvs = PathOf("fixture_Settings.qvs");
  const Bytes whole = ReadFileBytes(qvs);
  ASSERT_EQ(whole.size(), 129u);
  struct Case {
    size_t size;  // bytes kept (a size above the file's appends a zero byte)
    const char* where;
  } cases[] = {{0x42, "before Dev1's block"},   {0x4F, "after Dev1's block header"},
               {0x55, "inside Cnt's setpoint"}, {0x69, "Dev1's block less one byte"},
               {0x6A, "between the blocks"},    {0x7B, "inside Dev2's block"},
               {0x80, "one byte short"},        {0x82, "a byte too many"}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.where);
    Bytes cut(whole.begin(), whole.begin() + long(std::min(c.size, whole.size())));
    cut.resize(c.size, 0);
    WriteFileBytes(qvs, cut);
    shown.clear();
    TProject& again = Load(PathOf("fixture.qvp"));
    ProjectScope scope(&again);
    TDevice* d1 = again.Devices[1];
    auto* cnt = dynamic_cast<TCounterFB*>(d1->Agrs[1]->FBAt(1));
    auto* val = dynamic_cast<TValuesFB*>(d1->Agrs[1]->FBAt(2));
    auto* td = dynamic_cast<TTypeDataFB*>(d1->Agrs[1]->FBAt(3));
    auto* feedCnt = dynamic_cast<TCounterFB*>(d1->Agrs[2]->FBAt(1));
    auto* rcnt = dynamic_cast<TCounterFB*>(again.Devices[2]->Agrs[1]->FBAt(1));
    ASSERT_TRUE(cnt && val && td && feedCnt && rcnt);
    EXPECT_EQ(cnt->Setpoint, 42);
    EXPECT_EQ(val->Real, 0.1f);
    EXPECT_EQ(val->Flag, 1);
    EXPECT_EQ(platform::FromGuest(val->Target), static_cast<void*>(rcnt));
    EXPECT_EQ(td->Value, -5);
    EXPECT_EQ(feedCnt->Setpoint, 3);
    EXPECT_EQ(rcnt->Setpoint, 1000);
    EXPECT_EQ(SavedTepStart, 0.0);
    EXPECT_FALSE(fs::exists(qvs));
    ASSERT_EQ(shown.size(), 1u);
    EXPECT_EQ(shown[0].rfind("Ошибка при загрузке настроек\r\n" + qvs + ", смещение ", 0), 0u) << shown[0];
  }
  // The whole file is applied.
  WriteFileBytes(qvs, whole);
  shown.clear();
  TProject& again = Load(PathOf("fixture.qvp"));
  ProjectScope scope(&again);
  EXPECT_EQ(dynamic_cast<TCounterFB*>(again.Devices[2]->Agrs[1]->FBAt(1))->Setpoint, 2000);
  EXPECT_EQ(dynamic_cast<TTypeDataFB*>(again.Devices[1]->Agrs[1]->FBAt(3))->Value, 6);
  EXPECT_TRUE(shown.empty());
}

TEST_F(FileTest, WhoWritesSettings) {
  TProject& prj = NewProject();
  ProjectScope scope(&prj);
  BuildFixture(prj);
  for (uint8_t kind : {uint8_t(0), uint8_t(3), uint8_t(4)}) {
    ProgramKind = kind;
    prj.FileName = PathOf("p.qvp");
    SaveSettings(prj);
    EXPECT_FALSE(fs::exists(PathOf("p_Settings.qvs"))) << int(kind);
  }
  ProgramKind = 2;
  prj.FileName = PathOf("lib.QVL");
  SaveSettings(prj);
  EXPECT_FALSE(fs::exists(PathOf("lib_Settings.qvs")));
  prj.FileName = PathOf("p.QVP");
  for (int n = 1; n <= 2; ++n) prj.Devices[n]->SaveSettingsPeriod = 0;
  SaveSettings(prj);
  EXPECT_FALSE(fs::exists(PathOf("p_Settings.qvs")));
  prj.Devices[2]->SaveSettingsPeriod = 1;
  SaveSettings(prj);
  const Bytes b = ReadFileBytes(PathOf("p_Settings.qvs"));
  ASSERT_GT(b.size(), 11u);
  EXPECT_EQ(b[10], 0x04);  // controller 2 alone
  // A library never reads one either.
  WriteFileBytes(PathOf("lib_Settings.qvs"), b);
  prj.FileName = PathOf("lib.QVL");
  LoadSettings(prj);
  EXPECT_EQ(ReadFileBytes(PathOf("lib_Settings.qvs")), b);
}

// --- the vertical slice ---

TEST_F(FileTest, VerticalSlice) {
  ProgramKind = 2;
  // 1. Built in code and saved: the golden bytes (compared by GoldenFilesOfTheFixture).
  SavedFixture();
  ExpectSameBytes(ReadFileBytes(GoldenPath("fixture.qvp")), ReadFileBytes(PathOf("fixture.qvp")),
                  "fixture.qvp");
  // 2. Loaded into a fresh project and saved again: identical (LoadAndSaveAgainGiveTheSameBytes).
  TProject& prj = Load(PathOf("fixture.qvp"));
  ProjectScope scope(&prj);
  TDevice* d1 = prj.Devices[1];
  auto* cnt = dynamic_cast<TCounterFB*>(d1->Agrs[1]->FBAt(1));
  auto* val = dynamic_cast<TValuesFB*>(d1->Agrs[1]->FBAt(2));
  ASSERT_NE(cnt, nullptr);
  // 3. References: addresses and trust-mode cells; nesting stops at ten.
  prj.InitRefs();
  EXPECT_EQ(cnt->In, &val->Flag);
  EXPECT_EQ(static_cast<const void*>(cnt->Gate), static_cast<const void*>(ConstZeroDword()));
  {
    Builder b(prj);
    TAgr* chain = b.Agr(d1, 3, "Chain", 10);
    TProxyFB* proxies[11] = {};
    for (int k = 1; k <= 10; ++k)
      proxies[k] = b.Block<TProxyFB>(d1, 3, k, ("P" + std::to_string(k)).c_str(), kProxySub);
    for (int k = 1; k < 10; ++k) proxies[k]->Ref(1) = PackRef(3, uint32_t(k + 1), 1);
    proxies[10]->Ref(1) = PackRef(1, 2, 4);  // Val.Flag
    // From P3.Out nine resolutions reach Val.Flag; from P2.Out it takes ten.
    EXPECT_EQ(d1->ResolveRef(PackRef(3, 3, 1)), &val->Flag);
    try {
      d1->ResolveRef(PackRef(3, 2, 1));
      ADD_FAILURE() << "ten nested references resolved";
    } catch (const vante::EZul& e) {
      EXPECT_EQ(std::string(e.what()), "Рекурсивная ссылка на Mill.Val.Flag");
    }
    EXPECT_EQ(d1->RefDepth, 0);
    d1->DeleteAgrAt(3);
    (void)chain;
  }
  // 4. Run: the first scan raises all four calendar flags and writes the settings file.
  fs::remove(PathOf("fixture_Settings.qvs"));
  auto* port = Builder(prj).Block<TStubPort>(d1, 2, 2, "Port", kStubSub, catPort);
  port->ready = false;
  prj.PrepareRun();
  prj.StartProject();
  ProjectRunning = 1;
  prj.ServeProject();
  EXPECT_EQ(d1->Status, 1);
  EXPECT_EQ(NewDay + NewHour + NewMinute + NewSecond, 4);
  FlushSettingsWrites();  // the settings writer's thread writes the snapshot
  EXPECT_TRUE(fs::exists(PathOf("fixture_Settings.qvs")));
  ManualTime::Advance(1);
  prj.ServeProject();
  EXPECT_EQ(d1->Status, 3);
  EXPECT_EQ(cnt->served, 0);
  port->ready = true;
  ManualTime::Advance(1);
  prj.ServeProject();
  EXPECT_EQ(d1->Status, 7);
  EXPECT_EQ(cnt->served, 1);
  EXPECT_EQ(cnt->Count, 1);  // its input Val.Flag is 1
  // 5. A setpoint changes; a minute later the snapshot takes it.
  cnt->Setpoint = 4242;
  ManualTime::Advance(6000);
  prj.ServeProject();
  ProjectRunning = 0;
  // Saved one minute after the start: reloading 180 s after that save takes the snapshot ...
  ManualTime::Install(StartTime() + (60 + 180) / 86400.0);
  {
    TProject& again = Load(PathOf("fixture.qvp"));
    auto* c = dynamic_cast<TCounterFB*>(again.Devices[1]->Agrs[1]->FBAt(1));
    EXPECT_EQ(c->Setpoint, 4242);
    EXPECT_TRUE(fs::exists(PathOf("fixture_Settings.qvs")));
  }
  // ... 181 s after it, the project file's value, and the snapshot is gone.
  ManualTime::Install(StartTime() + (60 + 181) / 86400.0);
  {
    TProject& late = Load(PathOf("fixture.qvp"));
    auto* c = dynamic_cast<TCounterFB*>(late.Devices[1]->Agrs[1]->FBAt(1));
    EXPECT_EQ(c->Setpoint, 42);
    EXPECT_FALSE(fs::exists(PathOf("fixture_Settings.qvs")));
  }
}

// --- the project's cycle ---

TEST_F(FileTest, TepIntervalContinuesOrStartsAnew) {
  TepInterval = 3600;
  struct Case {
    double saved;  // minutes back, < 0: no file
    bool continues;
  } cases[] = {{20, true}, {120, false}, {-1, false}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.saved);
    TProject& prj = NewProject();
    ProjectScope scope(&prj);
    Fixture f = BuildFixture(prj);
    TepIntervalStart = 0;
    SavedTepStart = c.saved < 0 ? 0 : StartTime() - c.saved / 1440.0;
    prj.StartProject();
    if (c.continues) {
      EXPECT_EQ(TepIntervalStart, SavedTepStart);
      EXPECT_EQ(f.cnt->tepInits, 0);
    } else {
      EXPECT_DOUBLE_EQ(TepIntervalStart, StartTime());  // 10:00 is a full hour
      EXPECT_EQ(f.cnt->tepInits, 1);
      EXPECT_EQ(SavedTepStart, TepIntervalStart);
    }
    ReleaseCycleOwner(&prj);
  }
}

TEST_F(FileTest, ReferenceEditsDuringARunResolveAtTheNextScan) {
  TProject& prj = NewProject();
  ProjectScope scope(&prj);
  Fixture f = BuildFixture(prj);
  prj.InitRefs();
  ProjectRunning = 1;
  std::vector<int> passed;
  PrjHooks().OnRefChanged = [&passed](int n, uint32_t*, uint16_t) { passed.push_back(n); };
  f.cnt->Ref(1) = PackRef(2, 1, 2);
  prj.RefChanged(f.cnt, 1);
  EXPECT_EQ(f.cnt->In, &f.val->Flag);  // not yet
  EXPECT_EQ(passed, std::vector<int>{1});
  prj.StartProject();
  prj.ServeProject();
  EXPECT_EQ(static_cast<void*>(f.cnt->In), static_cast<void*>(&f.feedCnt->Setpoint));
  PrjHooks().OnRefChanged = nullptr;
  ProjectRunning = 0;
  // Outside a run, inside BeginUpdate: at the last EndUpdate.
  prj.BeginUpdate();
  prj.BeginUpdate();
  f.cnt->Ref(1) = PackRef(1, 2, 4);
  prj.RefChanged(f.cnt, 1);
  prj.EndUpdate();
  EXPECT_NE(f.cnt->In, &f.val->Flag);
  prj.EndUpdate();
  EXPECT_EQ(f.cnt->In, &f.val->Flag);
  ReleaseCycleOwner(&prj);
}

TEST_F(FileTest, AControllerBehindAGapIsNotServed) {
  TProject& prj = NewProject();
  ProjectScope scope(&prj);
  Builder b(prj);
  TDevice* d1 = b.Device(1, "D1");
  TDevice* d3 = b.Device(3, "D3");
  b.Agr(d3, 1, "A", 1);
  auto* c = b.Block<TCounterFB>(d3, 1, 1, "C", kCounterSub);
  prj.StartProject();
  for (int k = 0; k < 3; ++k) prj.ServeProject();
  EXPECT_EQ(d1->Status, 7);
  EXPECT_EQ(d3->Status, 0);
  EXPECT_EQ(c->served, 0);
  ReleaseCycleOwner(&prj);
}

TEST_F(FileTest, ResetGlobalIdsNumbersInOrderAndRewritesReferences) {
  TProject& prj = NewProject();
  ProjectScope scope(&prj);
  Fixture f = BuildFixture(prj);
  const uint16_t rcntOld = f.rcnt->GlobalId;
  (void)rcntOld;
  prj.ResetGlobalIds(100);
  std::vector<int> ids;
  prj.ForEachObject([&ids](TFB* fb) { ids.push_back(fb->GlobalId); });
  for (size_t k = 0; k < ids.size(); ++k) EXPECT_EQ(ids[k], int(101 + k));
  EXPECT_EQ(prj.HighestGlobalId, 100 + ids.size());
  EXPECT_EQ(f.feedCnt->Ref(1), PackRef(kRefByGlobalId, f.rcnt->GlobalId, 2));
  EXPECT_EQ(f.feed->MasterAgr, f.mill->GlobalId);
  EXPECT_EQ(f.d1->Incarn, 1);
  EXPECT_EQ(prj.FindFBByGlobalId(f.rcnt->GlobalId), f.rcnt);
}

}  // namespace
}  // namespace kolt_rec

namespace kolt_rec {
namespace {

TEST_F(FileTest, LibraryReplacesBlocksByNameKeepingIdentityAndSetpoints) {
  // The library: one controller, one aggregate: Cnt (a newer version) and Extra.
  {
    TProject& lib = NewProject();
    ProjectScope scope(&lib);
    Builder b(lib);
    TDevice* d = b.Device(1, "LibDev");
    b.Agr(d, 1, "LibAgr", 2);
    auto* c = b.Block<TCounterFB>(d, 1, 1, "cnt", kCounterSub);  // names match ignoring case
    c->Setpoint = 5;
    c->Ref(1) = PackRef(1, 2, 4);  // Extra.Flag, inside the library
    auto* e = b.Block<TValuesFB>(d, 1, 2, "Extra", kValuesSub);
    e->Flag = 1;
    lib.FileName = PathOf("mill.qvl");
    SaveProjectFile(lib, lib.FileName);
    EXPECT_FALSE(fs::exists(PathOf("mill_Settings.qvs")));
  }
  TProject& prj = NewProject();
  ProjectScope scope(&prj);
  Builder b(prj);
  TDevice* d1 = b.Device(1, "Dev1");
  TDevice* d2 = b.Device(2, "Dev2");
  TAgr* other = b.Agr(d2, 1, "Other", 1);
  TAgr* mill = b.Agr(d2, 2, "Mill", 2);
  auto* old = b.Block<TCounterFB>(d2, 2, 1, "Cnt", kCounterSub);
  auto* keep = b.Block<TValuesFB>(d2, 2, 2, "Keep", kValuesSub);
  old->Setpoint = 77;
  const uint16_t id = old->GlobalId;
  auto* user = b.Block<TCounterFB>(d2, 1, 1, "User", kCounterSub);
  user->Ref(1) = PackRef(2, 1, 2);                // Mill.Cnt.Setpoint by position
  user->Ref(2) = PackRef(kRefByGlobalId, id, 3);  // Mill.Cnt.Count by GlobalId
  mill->Libraries = {"mill.qvl", "missing.qvl"};
  prj.FileName = PathOf("plant.qvp");
  (void)d1;
  (void)other;
  mill->ReloadLibraries();

  ASSERT_EQ(mill->Count(), 3);
  auto* now = dynamic_cast<TCounterFB*>(mill->FBAt(1));
  ASSERT_NE(now, nullptr);
  EXPECT_NE(static_cast<TFB*>(now), static_cast<TFB*>(old));  // the library's object ...
  EXPECT_EQ(now->GlobalId, id);                               // ... with the replaced block's identity
  EXPECT_EQ(now->Name, "cnt");
  EXPECT_EQ(now->Setpoint, 77);  // a saved field carries over
  EXPECT_TRUE(now->Flags & fbSetpointsChanged);
  EXPECT_EQ(mill->FBAt(2), keep);  // a block the library does not name stays
  auto* extra = dynamic_cast<TValuesFB*>(mill->FBAt(3));
  ASSERT_NE(extra, nullptr);
  EXPECT_EQ(extra->DevIndex, 2);
  EXPECT_EQ(extra->AgrIndex, 2);
  EXPECT_GT(extra->GlobalId, id);
  EXPECT_EQ(now->Ref(1), PackRef(2, 3, 4));  // its own reference followed Extra
  EXPECT_EQ(now->In, &extra->Flag);
  EXPECT_EQ(static_cast<void*>(user->In), static_cast<void*>(&now->Setpoint));
  EXPECT_EQ(prj.FindFBByGlobalId(id), now);
  EXPECT_TRUE(shown.empty()) << shown.front();
}

}  // namespace
}  // namespace kolt_rec

namespace kolt_rec {
namespace {

TEST_F(FileTest, ReferencesFollowMovedFields) {
  TProject& prj = NewProject();
  ProjectScope scope(&prj);
  Fixture f = BuildFixture(prj);
  prj.InitRefs();
  prj.RefsOnFieldDeleted(f.val, 2);  // Flag (4) becomes 3
  EXPECT_EQ(f.cnt->Ref(1), PackRef(1, 2, 3));
  prj.RefsOnFieldInserted(f.val, 1);  // and 4 again
  EXPECT_EQ(f.cnt->Ref(1), PackRef(1, 2, 4));
  prj.UpdateFieldRefs(f.rcnt, 2, 3);  // exchanged: the GlobalId reference follows too
  EXPECT_EQ(f.feedCnt->Ref(1), PackRef(kRefByGlobalId, f.rcnt->GlobalId, 3));
  EXPECT_EQ(static_cast<void*>(f.feedCnt->In), static_cast<void*>(&f.rcnt->Count));
  prj.RefsOnFieldDeleted(f.val, 4);
  EXPECT_EQ(f.cnt->Ref(1), 0u);
  EXPECT_EQ(f.cnt->In, nullptr);
}

TEST_F(FileTest, AppendedProjectFollowsTheGlobalIds) {
  TProject& prj = NewProject();
  TProject& other = NewProject();
  Fixture f;
  {
    ProjectScope scope(&other);
    f = BuildFixture(other);
  }
  ProjectScope scope(&prj);
  Builder(prj).Device(1, "Main");
  const uint16_t before = prj.HighestGlobalId;
  prj.AppendProject(other);
  EXPECT_EQ(prj.DeviceCount(), 3);
  EXPECT_EQ(other.DeviceCount(), 0);
  EXPECT_EQ(prj.Devices[3], f.d2);
  EXPECT_EQ(f.rcnt->DevIndex, 3);
  EXPECT_GT(f.d1->GlobalId, before);
  EXPECT_EQ(prj.FindFBByGlobalId(RefPos(f.feedCnt->Ref(1))), f.rcnt);
  EXPECT_EQ(static_cast<void*>(f.feedCnt->In), static_cast<void*>(&f.rcnt->Setpoint));
  EXPECT_EQ(prj.GetFullFBName(f.rcnt), "Dev2.Remote.RCnt");
}

TEST_F(FileTest, EditedDirectiveValuesAreStoredAgain) {
  TProject& prj = NewProject();
  ProjectScope scope(&prj);
  Builder b(prj);
  TDevice* dev = b.Device(1, "D");
  dev->Flags |= fbOnlySU;
  b.Agr(dev, 1, "A", 1);
  auto* fb = static_cast<kolt_test::TTestFB*>(
      CreateFbByType(dev, PackRef(1, 1, 0), kolt_test::kTestBase, kolt_test::kTestSub, 0));
  dev->Agrs[1]->PutFB(fb);
  fb->InitFields();
  CurrentFB = fb;
  TQVMemStream snap;
  SnapshotEditedFB(snap, akDirectiveValueChannel);
  EXPECT_EQ(snap.Size(), 4u);  // DirValue alone
  TQVMemStream scratch;
  ApplyEditedFBChanges(scratch, snap);
  EXPECT_EQ(fb->unpacked, 0);
  fb->DirValue = 12;
  ApplyEditedFBChanges(scratch, snap);
  EXPECT_EQ(fb->unpacked, 1);  // the block's own change handling ran
  CurrentFB = nullptr;
}

}  // namespace
}  // namespace kolt_rec

namespace kolt_rec {
namespace {

TEST_F(FileTest, ReferenceTextsAndNameLookups) {
  TProject& prj = NewProject();
  ProjectScope scope(&prj);
  Fixture f = BuildFixture(prj);
  auto* g = Builder(prj).Block<TStubData>(f.d1, 2, 2, "G", 14, catData, kStubSub);
  g->SharedInDevice = 1;
  CurrentFB = f.cnt;
  struct Case {
    uint32_t ref;
    const char* text;
  } cases[] = {
      {0, "<Nil>"},
      {PackRef(1, 2, 4), "Val.Flag"},               // CurrentFB's own aggregate
      {PackRef(2, 1, 2), "Feed.FeedCnt.Setpoint"},  // another aggregate
      {PackRef(2, 0, 0), "Feed"},                   // an aggregate
      {PackRef(255, 0, 4), "Dev1.Real48"},          // the controller
      {PackRef(2, 2, 0), ""},                       // a global data block
      {PackRef(kRefByGlobalId, f.rcnt->GlobalId, 2), "Dev2.Remote.RCnt.Setpoint"},
      {PackRef(1, 9, 0), "<Error: 1.9.0>"},
  };
  for (const Case& c : cases) EXPECT_EQ(f.d1->GetFBRefText(c.ref), c.text) << c.text;
  CurrentFB = nullptr;
  EXPECT_EQ(prj.FindFBByName("dev1.mill.VAL"), f.val);
  EXPECT_EQ(prj.FindFBByName("Dev1.Nope"), nullptr);
  EXPECT_EQ(f.d1->ParseFieldRef("Mill.Cnt.Setpoint"), PackRef(1, 1, 2));
  EXPECT_EQ(prj.ParseFieldRef("Dev2.Remote.RCnt.Count", f.cnt), PackRef(kRefByGlobalId, f.rcnt->GlobalId, 3));
  EXPECT_EQ(prj.ParseFieldRef("Dev1.Mill.Val.Flag", f.cnt), PackRef(1, 2, 4));
  EXPECT_EQ(prj.GetAgrPath(f.feed->GlobalId), "Mill.Feed");
  EXPECT_TRUE(prj.MasterChainValid(f.feed->GlobalId));
  EXPECT_EQ(prj.CountObjects(), 2 + 3 + 7);
}

}  // namespace
}  // namespace kolt_rec

namespace kolt_rec {
namespace {

TEST_F(FileTest, PartialAndSizingSections) {
  TProject& prj = NewProject();
  ProjectScope scope(&prj);
  Fixture f = BuildFixture(prj);
  // A partial save writes SaveFBPerScan records per call and says when the section is complete.
  const uint32_t flags = GetStreamFlags(f.d1, skLowerLevel) | sfValuesPass;
  TQVMemStream whole;
  SaveSectionHeader(f.d1, whole, flags);
  ASSERT_TRUE(SaveSection(f.d1, whole, flags));
  f.d1->SaveFBPerScan = 3;
  TQVMemStream parts;
  SaveSectionHeader(f.d1, parts, flags);
  int calls = 1;
  while (!SaveSection(f.d1, parts, flags | sfPartial)) ++calls;
  EXPECT_EQ(calls, 3);  // 7 records, 3 per call
  EXPECT_EQ(f.d1->SavedRecords, 7);
  // The same records, except that each call's first block names its aggregate instead of 254.
  EXPECT_EQ(parts.Size(), whole.Size());
  // The sizing pass measures the largest record and sets the online-data limit.
  TQVMemStream sizing;
  const uint32_t sz = GetStreamFlags(f.d1, skSizing);
  SaveSection(f.d1, sizing, sz);
  EXPECT_EQ(f.d1->QvcMaxOnlineData, 0xFB00);
  SaveSection(f.d1, sizing, sz | sfValuesPass);
  EXPECT_EQ(f.d1->QvcMaxOnlineData, 1024);  // no block has extra data
  EXPECT_GE(f.d1->QvcMaxFBSize, 100);
}

}  // namespace
}  // namespace kolt_rec

namespace kolt_rec {
namespace {

// Asks for a resolution from inside one, once.
class TNestingFB : public TFB {
public:
  TNestingFB(uint8_t agr, uint16_t pos) : TFB(agr, pos) {
    BaseType = kCat;
    SubType = 905;
  }
  static inline int calls = 0;
  static inline bool ask = false;
  void InitRefsPtr(TDevice*) override {
    ++calls;
    if (ask) {
      ask = false;
      CurrentProject()->InitRefs();
    }
  }
};

TEST_F(FileTest, ANestedInitRefsRunsTheResolutionOnceMore) {
  static TFbClassRec rec{&CreateFbOf<TNestingFB>, kCat, 905, 0, 0, nullptr};
  static bool registered = (RegisterFbClass(rec), true);
  (void)registered;
  TProject& prj = NewProject();
  ProjectScope scope(&prj);
  Builder b(prj);
  TDevice* dev = b.Device(1, "D");
  b.Agr(dev, 1, "A", 1);
  b.Block<TNestingFB>(dev, 1, 1, "N", 905);
  TNestingFB::calls = 0;
  prj.InitRefs();
  EXPECT_EQ(TNestingFB::calls, 1);
  TNestingFB::calls = 0;
  TNestingFB::ask = true;
  prj.InitRefs();
  EXPECT_EQ(TNestingFB::calls, 2);
  EXPECT_EQ(prj.Resolving, 0);
}

}  // namespace
}  // namespace kolt_rec

namespace kolt_rec {
namespace {

TEST_F(FileTest, ReplacedControllerKeepsIdentitiesByName) {
  TProject& prj = NewProject();
  TProject& other = NewProject();
  Fixture f, g;
  {
    ProjectScope scope(&prj);
    f = BuildFixture(prj);
    prj.InitRefs();
  }
  const uint16_t rcntId = f.rcnt->GlobalId, highest = prj.HighestGlobalId;
  TCounterFB *fresh = nullptr, *there = nullptr;
  TValuesFB* vals = nullptr;
  TAgr* extra = nullptr;
  {
    // A newer version of the project: its Dev2 has a changed setpoint and an added aggregate whose
    // blocks name objects of Dev1; its numbering differs from the running project's.
    ProjectScope scope(&other);
    Builder b(other);
    g = BuildFixture(other);
    g.rcnt->Setpoint = 2000;
    there = b.Block<TCounterFB>(g.d1, 2, 2, "OnlyThere", kCounterSub);
    extra = b.Agr(g.d2, 2, "Extra", 2);
    fresh = b.Block<TCounterFB>(g.d2, 2, 1, "New", kCounterSub);
    vals = b.Block<TValuesFB>(g.d2, 2, 2, "Vals", kValuesSub);
    fresh->Ref(1) = PackRef(kRefByGlobalId, g.cnt->GlobalId, 2);  // Dev1.Mill.Cnt.Setpoint
    fresh->Ref(2) = PackRef(kRefByGlobalId, there->GlobalId, 3);  // nothing of that name here
    vals->Target = platform::ToGuest(g.feedCnt);                  // a block value into Dev1
    other.ResetGlobalIds(100);
  }
  ProjectScope scope(&prj);
  EXPECT_EQ(prj.ReplaceDeviceFrom(other, f.d2, g.d2), g.d2);
  EXPECT_EQ(prj.Devices[2], g.d2);
  EXPECT_EQ(prj.DeviceCount(), 2);
  EXPECT_EQ(other.DeviceCount(), 1);
  EXPECT_EQ(other.Devices[1], g.d1);
  EXPECT_EQ(fresh->DevIndex, 2);
  EXPECT_EQ(prj.GetFullFBName(fresh), "Dev2.Extra.New");
  // The same-named block keeps the replaced one's identity: Dev1's references reach the new version.
  EXPECT_EQ(g.rcnt->GlobalId, rcntId);
  EXPECT_EQ(prj.FindFBByGlobalId(rcntId), g.rcnt);
  EXPECT_EQ(f.feedCnt->Ref(1), PackRef(kRefByGlobalId, rcntId, 2));
  EXPECT_EQ(static_cast<void*>(f.feedCnt->In), static_cast<void*>(&g.rcnt->Setpoint));
  EXPECT_EQ(f.val->Target, platform::ToGuest(g.rcnt));  // a block value of Dev1 follows too
  // Added objects get new identities; what they named in the other project's Dev1 follows the names.
  EXPECT_GT(fresh->GlobalId, highest);
  EXPECT_GT(extra->GlobalId, highest);
  EXPECT_EQ(fresh->Ref(1), PackRef(kRefByGlobalId, f.cnt->GlobalId, 2));
  EXPECT_EQ(static_cast<void*>(fresh->In), static_cast<void*>(&f.cnt->Setpoint));
  EXPECT_EQ(fresh->Ref(2), 0u);
  EXPECT_EQ(vals->Target, platform::ToGuest(f.feedCnt));
  EXPECT_TRUE(prj.MasterChainValid(extra->GlobalId));
  EXPECT_EQ(prj.HighestGlobalId, std::max<uint16_t>(fresh->GlobalId, vals->GlobalId));
  std::set<uint16_t> ids;
  prj.ForEachObject([&](TFB* fb) { EXPECT_TRUE(ids.insert(fb->GlobalId).second) << prj.GetFullFBName(fb); });
  EXPECT_TRUE(shown.empty()) << shown.front();
}

// Another version of the counter: Count first, a new field, Setpoint last, no Command.
class TCounterV2 : public TFB {
public:
  TCounterV2() : TFB(1, 1) {
    BaseType = kCat;
    SubType = kCounterSub;
    NFields = 3;
  }
  int32_t v[3] = {};
  TFieldInfoFull* FieldInfoByIndex(int i) override {
    static TFieldInfoFull f[4] = {
        {}, {"COUNT", "Счёт", 1, 14, 5}, {"Extra", "Новое", 2, 10, 5}, {"setpoint", "Уставка", 3, 10, 5}};
    return i >= 1 && i <= 3 ? &f[i] : TFB::FieldInfoByIndex(i);
  }
  void* FieldByIndex(int i) override { return i >= 1 && i <= 3 ? &v[i - 1] : TFB::FieldByIndex(i); }
  void InitRefsPtr(TDevice*) override {}
};

TEST_F(FileTest, FieldsMatchByNameAndReferencesFollowThem) {
  TProject& prj = NewProject();
  ProjectScope scope(&prj);
  Fixture f = BuildFixture(prj);
  TCounterV2 v2;
  // Command has no counterpart; names compare without case.
  EXPECT_EQ(prj.MatchFieldsByName(f.rcnt, &v2), (std::vector<std::pair<int, int>>{{2, 3}, {3, 1}}));
  EXPECT_TRUE(prj.MatchFieldsByName(&v2, f.val).empty());
  prj.RemapRefsByFieldNames(f.rcnt, &v2);
  EXPECT_EQ(f.feedCnt->Ref(1), PackRef(kRefByGlobalId, f.rcnt->GlobalId, 3));
}

}  // namespace
}  // namespace kolt_rec
