// What the server archives: the archived fields of the running project, one record per change on the
// channel of the block's controller, TEP fields only through the hook; the golden hour file with its
// description over the fixture project; "Incarn.dat"; the archive's folder and file names.
#include "kest/archive/arc_fields.h"

#include <gtest/gtest.h>

#include <cmath>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>

#include "kest/arc_fixture.h"
#include "kest/archive/arc_utils.h"
#include "kest/golden.h"
#include "kolt/block/fbstring.h"
#include "kolt/project/project_lock.h"
#include "vante/codepage.h"
#include "vante/datetime.h"

namespace kest_test {
namespace {

namespace fs = std::filesystem;
// One second as a fraction of a day, the unit of these times: t0 + 2 * kSec is two seconds after
// t0, which is half a day past a whole day number.
constexpr double kSec = 1.0 / 86400.0;
const double t0 = 45000.5;

// Reads the whole file into Bytes. A file that cannot be opened gives an empty result, because the
// stream iterator then starts at end. The extra parentheses keep the line from parsing as a
// function declaration.
Bytes ReadBytes(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return Bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

// Builds the running project and drives one archive list: LoadProbes makes and loads the project,
// ListOptions points a list at it, and Scan plays one scan cycle followed by one disk-writer step.
class ArcFields : public ArcFixture {
protected:
  // The fixture project with a probe in each controller, loaded as the main project.
  void LoadProbes(bool probes = true) {
    // With probes off, the fixture is saved unchanged. Otherwise each controller gets an aggregate
    // "Probes" holding one probe block, in aggregate 3 of d1 and aggregate 2 of d2.
    projectFile = SaveFixture("arc.qvp", [&](kolt_rec::Fixture& f) {
      if (!probes) return;
      kolt_test::Builder b(*kolt::CurrentProject());
      b.Agr(f.d1, 3, "Probes", 1);
      b.Block<TArcProbeFB>(f.d1, 3, 1, "Probe1", kProbeSub);
      b.Agr(f.d2, 2, "Probes", 1);
      b.Block<TArcProbeFB>(f.d2, 2, 1, "Probe2", kProbeSub);
    });
    // Loading into MainProject is what lets the lookups below, and the list's Initialize, see the
    // probe blocks.
    ASSERT_TRUE(kest::LoadProjectFromFile(&MainProject(), projectFile)) << LogText();
    // Only the probes' fields are archived.
    MainProject().ForEachObject([](kolt::TFB* fb) {
      // Runs on the loaded objects before any list is built, so Initialize finds archived fields
      // only on blocks of kProbeSub.
      if (fb->SubType != kProbeSub)
        for (auto& state : fb->FieldStates) state.Archive = 0;
    });
    if (probes) {
      // These indices repeat the aggregate numbers and position 1 given to the builder above. If
      // either moves, the lookups fail the ASSERT rather than pointing at another block.
      p1 = static_cast<TArcProbeFB*>(MainProject().Devices[1]->Agrs[3]->FBAt(1));
      p2 = static_cast<TArcProbeFB*>(MainProject().Devices[2]->Agrs[2]->FBAt(1));
      ASSERT_TRUE(p1 && p2);
    }
  }
  kest::ArcListOptions ListOptions() {
    kest::ArcListOptions o;
    o.Writer = Options();
    o.ProjectFile = projectFile;
    o.Project = &MainProject();
    return o;
  }
  // ScanDateTime is set first, so the records Collect makes carry time t. The lock is scoped to
  // Collect alone and is released before DiskStep writes the file.
  void Scan(kest::TArcWriteDataList& list, double t) {
    kolt::ScanDateTime = t;
    {
      kolt::ProjectLockGuard lock;
      list.Collect();
    }
    list.Writer().DiskStep();
  }
  // With false, GetArcPath only names the hour's folder; NamesAndTimesOfHourFiles shows that true
  // creates it.
  std::string HourFile(double t) { return kest::GetArcPath(root, false, t) + kest::GetArcName(t); }

  std::string projectFile;
  TArcProbeFB *p1 = nullptr, *p2 = nullptr;
};

// The values set before Initialize (Level 7, "Пуск", Real 1.5) go into the description's value
// image, not into records. Only the later changes become records: Level 8 and Flag at the first
// scan, Level 9 and Note at the second.
TEST_F(ArcFields, TheGoldenHourFileHoldsDescriptionMarkersAndRecordsOfTwoChannels) {
  LoadProbes();
  p1->Level = 7;
  kolt::StrSet(p1->Note, vante::Utf8ToCp1251("Пуск"));
  p2->Real = 1.5f;
  {
    kest::TArcWriteDataList list(2, ListOptions());
    ASSERT_TRUE(list.Initialize()) << LogText();
    // Ten entries with the second probe's first at index 5 means five archived fields per probe,
    // the first probe's on channel 1 and the second's on channel 2.
    ASSERT_EQ(list.Entries().size(), 10u);
    EXPECT_EQ(list.Entries()[0].Channel, 1);
    EXPECT_EQ(list.Entries()[5].Channel, 2);
    p1->Level = 8;
    p2->Flag = 1;
    Scan(list, t0 + kSec);
    p1->Level = 9;
    kolt::StrSet(p1->Note, vante::Utf8ToCp1251("Стоп"));
    Scan(list, t0 + 2 * kSec);
    list.Close();
  }
  // Both scans fall in the hour of t0, so one file holds both markers.
  const std::string path = HourFile(t0 + kSec);
  const kest::THourFile f = ReadHour(path);
  EXPECT_TRUE(f.CrcMatches());
  EXPECT_EQ(Listing(f),
            (std::vector<std::string>{"M " + std::to_string(t0 + kSec).substr(0, 12), "14.1 c6 08000000",
                                      "16.5 c4 01", "M " + std::to_string(t0 + 2 * kSec).substr(0, 12),
                                      "14.1 c6 09000000", "14.3 c7 04D1F2EEEF"}))
      << "the probes are blocks 14 and 16 of this fixture";
  std::vector<uint8_t> project, values;
  ASSERT_TRUE(kest::SplitDescription(f.Description, project, values));
  EXPECT_EQ(project, ReadBytes(projectFile)) << "the project file, byte for byte";
  const Bytes bytes = ReadBytes(path);
  // The description starts right after the fixed header, and the records start DescriptionSize
  // bytes after that. The golden file's sections are labelled at these offsets.
  const size_t desc = kest::kHourHeaderSize;
  const size_t records = desc + f.Header.DescriptionSize;
  ExpectGolden("hour_file.HAR", bytes,
               {{0, "header: magic, version, CRC, first time, last time, description size, program"},
                {desc, "description: 00 D4 07 0B 01, P, B"},
                {desc + kest::kDescriptionHeadSize, "the project file"},
                {desc + kest::kDescriptionHeadSize + project.size(), "value image of the archived fields"},
                {records, "records: marker, 14.1 integer, 16.5 Boolean, marker, 14.1 integer, 14.3 string"}});
}

TEST_F(ArcFields, OneHookArchivedChangeGivesOneRecordAndTepFieldsOnlyThatWay) {
  LoadProbes();
  kest::TArcWriteDataList list(2, ListOptions());
  ASSERT_TRUE(list.Initialize());
  const uint32_t levelHandle = p1->FieldStates[0].ArchiveHandle;
  const uint32_t tepHandle = p1->FieldStates[1].ArchiveHandle;
  ASSERT_NE(levelHandle, 0u);
  kolt::ScanDateTime = t0 + kSec;
  p1->Level = 5;
  p1->Tep = 100;
  // The hook archives Level 5 at the current ScanDateTime. The scan that follows sees no change
  // left to record, so Level appears once.
  list.ArchiveNow(levelHandle);
  Scan(list, t0 + kSec);  // the change was archived through the hook: not again
  p1->Tep = 200;
  // Tep changed to 200, yet this scan adds nothing: TEP fields are archived only through
  // ArchiveNow, as at t0 + 3 s below. That record shows 200 as C8000000 under category 10.
  Scan(list, t0 + 2 * kSec);  // a TEP change alone is not archived
  kolt::ScanDateTime = t0 + 3 * kSec;
  list.ArchiveNow(tepHandle);
  // A handle of the next generation belongs to no live list, so this call must add no record.
  list.ArchiveNow(kest::MakeArchiveHandle(list.Generation() + 1, 0));  // another list's handle
  Scan(list, t0 + 3 * kSec);
  list.Close();
  EXPECT_EQ(p1->FieldStates[0].ArchiveHandle, 0u) << "closing clears the handles";
  const kest::THourFile f = ReadHour(HourFile(t0 + kSec));
  std::vector<std::string> values;
  for (const std::string& l : Listing(f))
    if (l[0] != 'M') values.push_back(l);
  const std::string g1 = std::to_string(p1->GlobalId);
  EXPECT_EQ(values, (std::vector<std::string>{g1 + ".1 c6 05000000", g1 + ".2 c10 C8000000"}));
}

TEST_F(ArcFields, WithoutArchivedFieldsTheFileHasNoDescription) {
  // Without probes no field is archived. The description is then empty, and the file holds just
  // the one time mark written below.
  LoadProbes(false);
  kest::TArcWriteDataList list(2, ListOptions());
  ASSERT_TRUE(list.Initialize());
  EXPECT_TRUE(list.Entries().empty());
  EXPECT_EQ(list.WriteDescription().Size(), 0u);
  list.Writer().WriteTimeMark(1, 0, t0 + kSec);
  list.Writer().DiskStep();
  list.Close();
  const kest::THourFile f = ReadHour(HourFile(t0 + kSec));
  EXPECT_EQ(f.Header.DescriptionSize, 0u);
  EXPECT_EQ(Listing(f).size(), 1u);
}

TEST_F(ArcFields, IncarnDatTellsWhetherTheArchiveBelongsToTheProject) {
  LoadProbes();
  const std::string folder = root + "Archive";
  {
    // The first check creates the Archive folder and Incarn.dat and returns true. Once the file is
    // removed, the next check returns false and writes it again, so the check after that is true.
    kest::TArcWriteDataList list(2, ListOptions());
    EXPECT_TRUE(list.CheckIncarnation(folder)) << "a new archive is this project's from the start";
    EXPECT_TRUE(fs::is_directory(folder));
    EXPECT_TRUE(fs::exists(folder + "/Incarn.dat"));
    EXPECT_TRUE(list.CheckIncarnation(folder));
    fs::remove(folder + "/Incarn.dat");
    EXPECT_FALSE(list.CheckIncarnation(folder)) << "an archive of unknown project: written";
    EXPECT_TRUE(list.CheckIncarnation(folder));
  }
  // Golden with the project's temporary path spelled "<project>".
  Bytes bytes = ReadBytes(folder + "/Incarn.dat");
  std::string text(bytes.begin(), bytes.end());
  // The project lives in a temporary folder, so its path is swapped for "<project>" to keep the
  // golden bytes the same from run to run.
  const size_t at = text.find(projectFile);
  ASSERT_NE(at, std::string::npos);
  text.replace(at, projectFile.size(), "<project>");
  ExpectGolden("Incarn.dat", Bytes(text.begin(), text.end()),
               {{0, "controllers (name_incarnation), project file"}});
}

// Two starts in one hour: the second appends to the hour file when the archive belongs to the same
// project (also when the first start made the archive's folder), and restarts the hour under the new
// project (rewriting "Incarn.dat") when the project file's name or a controller's incarnation changed.
TEST_F(ArcFields, AChangedProjectRestartsTheHourAndTheSameOneAppends) {
  LoadProbes();
  struct Case {
    const char* what;
    std::function<void()> change;
    bool restarted;
    bool newArchive = false;  // no "Archive" folder before the first start
  } cases[] = {
      {"the same project", [] {}, false},
      {"the same project, the first start made the archive", [] {}, false, true},
      {"a new project file name",
       [&] {
         const std::string renamed = PathOf("renamed.qvp");
         fs::copy_file(projectFile, renamed);
         projectFile = renamed;
       },
       true},
      {"a controller renumbered", [&] { ++MainProject().Devices[1]->Incarn; }, true},
  };
  int restarts = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // Each case gets its own program root, prog-0 to prog-3 by its index, so no case appends to
    // another's hour file.
    root = temp_ + "/prog-" + std::to_string(&c - cases) + "/";
    // The newArchive case leaves the folder out, so the first start must create it and still count
    // as the same project.
    if (!c.newArchive) fs::create_directories(root + "Archive");  // the first start writes "Incarn.dat"
    for (int32_t level : {1, 2}) {
      // The change is applied only before the second start. The restart count taken after the
      // first start is the baseline, so only the second start's restart is counted.
      if (level == 2) c.change();
      kest::TArcWriteDataList list(2, ListOptions());
      ASSERT_TRUE(list.Initialize()) << LogText();
      p1->Level = level;
      Scan(list, t0 + level * kSec);
      list.Close();
      if (level == 1)
        restarts = CountLines(3, "Удаляем текущий часовой архив из-за несовместимости проектов.");
    }
    EXPECT_EQ(CountLines(3, "Удаляем текущий часовой архив из-за несовместимости проектов."),
              restarts + (c.restarted ? 1 : 0));
    const kest::THourFile f = ReadHour(HourFile(t0));
    EXPECT_TRUE(f.CrcMatches());
    std::vector<std::string> levels;
    for (const std::string& l : Listing(f))
      if (l.rfind(std::to_string(p1->GlobalId) + ".1 ", 0) == 0) levels.push_back(l.substr(l.size() - 8));
    const std::vector<std::string> expected =
        c.restarted ? std::vector<std::string>{"02000000"} : std::vector<std::string>{"01000000", "02000000"};
    EXPECT_EQ(levels, expected);
    // A restart drops the first start's t0 + 1 s record, so the file then begins at the second
    // start's time, t0 + 2 s.
    EXPECT_EQ(f.Header.FirstTime, c.restarted ? t0 + 2 * kSec : t0 + kSec);
    std::vector<uint8_t> project, values;
    ASSERT_TRUE(kest::SplitDescription(f.Description, project, values));
    EXPECT_EQ(project, ReadBytes(projectFile));
    const Bytes incarn = ReadBytes(root + "Archive/Incarn.dat");
    const std::string text(incarn.begin(), incarn.end());
    // After a rename, Incarn.dat must name the new project file. Its controller entries carry "_"
    // followed by the incarnation.
    EXPECT_TRUE(text.ends_with(projectFile + "\r\n")) << text;
    EXPECT_NE(text.find("_" + std::to_string(MainProject().Devices[1]->Incarn) + "\r\n"), std::string::npos)
        << text;
  }
}

TEST_F(ArcFields, NamesAndTimesOfHourFiles) {
  struct Case {
    vante::DateParts at;
    const char* folder;
    const char* name;
  };
  // 14:59:59.999 still names hour 14. GetArcTime gives back the whole hour's start from the path.
  for (const Case& c : {Case{{2005, 3, 7, 14, 59, 59, 999}, "Archive/2005/03-Mar/", "2005-03-07.14.HAR"},
                        Case{{2024, 12, 31, 23, 30, 0, 0}, "Archive/2024/12-Dec/", "2024-12-31.23.HAR"},
                        Case{{2024, 1, 1, 0, 0, 0, 0}, "Archive/2024/01-Jan/", "2024-01-01.00.HAR"}}) {
    const double t = vante::EncodeDateTime(c.at);
    EXPECT_EQ(kest::GetArcPath("/r/", false, t), std::string("/r/") + c.folder);
    EXPECT_EQ(kest::GetArcName(t), c.name);
    EXPECT_EQ(kest::GetArcTime(std::string("/r/") + c.folder + c.name),
              vante::EncodeDateTime({c.at.year, c.at.month, c.at.day, c.at.hour, 0, 0, 0}));
  }
  double end = 0;
  // The optional second argument receives the hour's end: 23:30 on 31 December ends at midnight of
  // the new year.
  kest::GetArcName(vante::EncodeDateTime({2024, 12, 31, 23, 30, 0, 0}), &end);
  EXPECT_EQ(end, vante::EncodeDateTime({2025, 1, 1, 0, 0, 0, 0}));
  // Each name is rejected with 0: a non-digit in the hour, month 13, a short name, and a day that
  // does not exist (30 February).
  for (const char* bad : {"2005-03-07.1x.HAR", "2005-13-07.14.HAR", "short.HAR", "2005-02-30.14.HAR"})
    EXPECT_EQ(kest::GetArcTime(bad), 0) << bad;
  EXPECT_TRUE(fs::is_directory(kest::GetArcPath(root, true, t0))) << "created on request";
  EXPECT_TRUE(fs::is_directory(root + "Archive/TempView"));
  EXPECT_TRUE(fs::is_directory(root + "Archive/2023/12-Dec"));
}

}  // namespace
}  // namespace kest_test
