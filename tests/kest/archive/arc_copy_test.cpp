// A SLAVE's copies of the MASTER's hour files: the share mapped under the mount root, older copies
// replaced, newer ones kept, forced copies always made, the hour being written never replaced; the
// take-over's share check.
#include "kest/archive/arc_copy.h"

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <fstream>

#include "kest/arc_fixture.h"
#include "kest/archive/arc_fields.h"
#include "kest/archive/arc_utils.h"
#include "settings/server_config.h"
#include "settings/store.h"

namespace kest_test {
namespace {

namespace fs = std::filesystem;
const double t0 = 45000.5;  // 12:00
constexpr double kHour = 1.0 / 24;

class ArcCopy : public ArcFixture {
protected:
  void SetUp() override {
    ArcFixture::SetUp();
    places.MasterRoot = temp_ + "/master/";
    places.OwnRoot = root;
  }
  // An hour file with the text, modified the given seconds from a fixed moment.
  std::string Put(const std::string& r, double t, const std::string& text, int age) {
    const std::string path = kest::GetArcPath(r, true, t) + kest::GetArcName(t);
    std::ofstream(path, std::ios::binary | std::ios::trunc) << text;
    fs::last_write_time(path, base + std::chrono::seconds(age));
    return path;
  }
  static std::string Text(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  }
  kest::ArcCopyPlaces places;
  fs::file_time_type base = fs::file_time_type::clock::now() - std::chrono::hours(1);
};

TEST_F(ArcCopy, TheShareMapsUnderTheMountRootByItsHostOnly) {
  struct Case {
    const char *share, *mount, *want;
  };
  for (const Case& c : {Case{"\\\\MILL-1\\Kest\\", "/mnt/%HOST%", "/mnt/MILL-1/"},
                        Case{"\\\\srv.plant\\Kest\\", "/mnt/kest/", "/mnt/kest/"},
                        Case{"\\\\MILL-1\\Kest\\", "", ""}, Case{"\\\\..\\Kest\\", "/mnt/%HOST%/", ""},
                        Case{"\\\\a/b\\Kest\\", "/mnt/%HOST%/", ""}, Case{"MILL-1", "/mnt/%HOST%/", ""}}) {
    EXPECT_EQ(kest::MapSharePath(c.share, c.mount), c.want) << c.share << " " << c.mount;
  }
}

TEST_F(ArcCopy, OlderCopiesAreReplacedNewerKeptForcedAlwaysAndTheHourBeingWrittenNever) {
  const double h1 = t0 - 3 * kHour, h2 = t0 - 2 * kHour, h3 = t0 - kHour;
  Put(places.MasterRoot, h1, "master1", 100);
  const std::string own1 = Put(root, h1, "own1", 50);  // older: replaced
  Put(places.MasterRoot, h2, "master2", 100);
  const std::string own2 = Put(root, h2, "own2", 200);  // newer: kept
  Put(places.MasterRoot, h3, "master3", 100);
  EXPECT_TRUE(kest::CopyHourArchive(places, false, h1));
  EXPECT_EQ(Text(own1), "master1");
  EXPECT_FALSE(kest::CopyHourArchive(places, false, h2));
  EXPECT_EQ(Text(own2), "own2");
  EXPECT_TRUE(kest::CopyHourArchive(places, true, h2));
  EXPECT_EQ(Text(own2), "master2");
  EXPECT_FALSE(kest::CopyHourArchive(places, false, h3 - kHour * 10)) << "no source";
  EXPECT_EQ(CountLines(2, "Скопирован часовой архив"), 2);

  const std::string own3 = Put(root, h3, "writing", 0);
  places.Writing = own3;
  EXPECT_FALSE(kest::CopyHourArchive(places, true, h3));
  EXPECT_EQ(Text(own3), "writing");
  EXPECT_EQ(CountLines(2, "сейчас записывается"), 1);
  for (const auto& e : fs::recursive_directory_iterator(root))
    EXPECT_EQ(e.path().extension(), e.is_directory() ? e.path().extension() : fs::path(".HAR")) << e.path();
}

TEST_F(ArcCopy, TheMergeTakesTheLastHoursAndTheHourlyStepTheFinishedOne) {
  for (int h = 0; h <= 3; ++h) Put(places.MasterRoot, t0 - h * kHour, "m" + std::to_string(h), 100);
  kest::MergeArchive(places, 2, t0 + 0.5 * kHour);
  EXPECT_EQ(kest::LastCopiedHour(), t0);
  for (int h = 0; h <= 2; ++h)
    EXPECT_EQ(Text(kest::GetArcPath(root, false, t0 - h * kHour) + kest::GetArcName(t0 - h * kHour)),
              "m" + std::to_string(h));
  EXPECT_FALSE(fs::exists(kest::GetArcPath(root, false, t0 - 3 * kHour) + kest::GetArcName(t0 - 3 * kHour)));

  const double next = t0 + kHour + 0.1 * kHour;
  EXPECT_FALSE(kest::CopyFinishedHour(places, next)) << "the MASTER has not begun the new hour";
  Put(places.MasterRoot, next, "m-next", 100);
  EXPECT_FALSE(kest::NewHourReady(places, next, t0)) << "nor has this server";
  Put(places.MasterRoot, t0, "m0-final", 300);
  Put(root, next, "own-next", 100);
  EXPECT_TRUE(kest::CopyFinishedHour(places, next));
  EXPECT_EQ(Text(kest::GetArcPath(root, false, t0) + kest::GetArcName(t0)), "m0-final");
  EXPECT_EQ(kest::LastCopiedHour(), t0 + kHour);
  EXPECT_FALSE(kest::CopyFinishedHour(places, next + 0.1 * kHour)) << "once an hour";
  kest::SetLastCopiedHour(0);
}

TEST_F(ArcCopy, TheTakeOverChecksTheShareFirstAndCopiesIntoTheRunningArchive) {
  kest::ArcListOptions o;
  o.Writer = Options();
  o.ProjectFile = PathOf("none.qvp");
  ASSERT_TRUE(kest::CreateArcWriter(2, o)) << LogText();
  settings::WriteShareMountRoot(section, "");
  ASSERT_TRUE(settings::ReadServerSettings());
  EXPECT_FALSE(kest::TakeOverMasterArchive("\\\\MILL-1\\Kest\\", t0));
  EXPECT_EQ(CountLines(3, "ShareMountRoot"), 1);

  settings::WriteShareMountRoot(section, temp_ + "/mnt/%HOST%");
  ASSERT_TRUE(settings::ReadServerSettings());
  EXPECT_FALSE(kest::TakeOverMasterArchive("\\\\MILL-1\\Kest\\", t0));
  EXPECT_EQ(CountLines(4, "Не найден ресурс " + temp_ + "/mnt/MILL-1/ на MASTER-сервере ("), 1) << LogText();

  Put(temp_ + "/mnt/MILL-1/", t0 - kHour, "m1", 100);
  EXPECT_TRUE(kest::TakeOverMasterArchive("\\\\MILL-1\\Kest\\", t0));
  EXPECT_EQ(CountLines(2, "Скопирован часовой архив"), 1);
  EXPECT_TRUE(fs::exists(kest::GetArcPath(root, false, t0 - kHour) + kest::GetArcName(t0 - kHour)));
  kest::CloseArcWriter();
  kest::SetLastCopiedHour(0);
}

}  // namespace
}  // namespace kest_test
