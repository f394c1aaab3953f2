// A SLAVE's copies of the MASTER's hour files: the share mapped under the mount root, hour files merged
// by record time and never replaced by less, the hour the own writer has open merged by that writer,
// the take-over's share check and order, the archive folder claimed for the project, and a share
// whose reads hang given up off the scan thread.
#include "kest/archive/arc_copy.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <thread>

#include "kest/arc_fixture.h"
#include "kest/archive/arc_fields.h"
#include "kest/archive/arc_utils.h"
#include "kest/exchange/le_bytes.h"
#include "kolt/files/crc32.h"
#include "settings/server_config.h"
#include "settings/store.h"

namespace kest_test {
namespace {

namespace fs = std::filesystem;
const double t0 = 45000.5;  // 12:00
constexpr double kHour = 1.0 / 24;
constexpr double kMin = kHour / 60;

// Marker times with the GlobalIds of their records (field 1, category 6, one byte: the id's low byte).
using Groups = std::vector<std::pair<double, std::vector<uint16_t>>>;

std::vector<uint8_t> HourBytes(const Groups& groups) {
  std::vector<uint8_t> body;
  for (const auto& [t, ids] : groups) {
    uint8_t m[kest::kMarkerSize];
    kest::le::PutU16(m, kest::kTimeMarkerWord);
    kest::le::PutF64(m + 2, t);
    body.insert(body.end(), m, m + sizeof m);
    for (uint16_t id : ids) {
      uint8_t r[7];
      kest::le::PutU16(r, id);
      r[2] = 1;
      r[3] = 6;
      kest::le::PutU16(r + 4, 1);
      r[6] = uint8_t(id);
      body.insert(body.end(), r, r + sizeof r);
    }
  }
  kest::THourHeader h;
  h.FirstTime = groups.empty() ? 0 : groups.front().first;
  h.LastTime = groups.empty() ? 0 : groups.back().first;
  h.Program = "kestgui7";
  h.Crc = kolt::Crc32Continue(0xFFFFFFFFu, body.data(), body.size());
  std::vector<uint8_t> out(kest::kHourHeaderSize);
  kest::EncodeHourHeader(h, out.data());
  out.insert(out.end(), body.begin(), body.end());
  return out;
}

// What a file holds, as its groups.
Groups Held(const std::string& path) {
  Groups g;
  for (const kest::THourItem& i : ReadHour(path).Items) {
    if (i.Marker)
      g.push_back({i.Time, {}});
    else
      g.back().second.push_back(i.GlobalId);
  }
  return g;
}

class ArcCopy : public ArcFixture {
protected:
  void SetUp() override {
    ArcFixture::SetUp();
    places.MasterRoot = temp_ + "/master/";
    places.OwnRoot = root;
  }
  std::string Path(const std::string& r, double t) {
    return kest::GetArcPath(r, true, t) + kest::GetArcName(t);
  }
  // An hour file of the hour of t, modified the given seconds after a fixed moment.
  std::string Put(const std::string& r, double t, const Groups& groups, int age = 100) {
    const std::string path = Path(r, t);
    const std::vector<uint8_t> bytes = HourBytes(groups);
    std::ofstream(path, std::ios::binary | std::ios::trunc)
        .write(reinterpret_cast<const char*>(bytes.data()), std::streamsize(bytes.size()));
    fs::last_write_time(path, base + std::chrono::seconds(age));
    return path;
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

// The priority server A died at 12:20 and came back at 12:40; B served 12:20-12:40. Each file lacks
// what the other wrote: a copy either way gives both every record, each once, in time order.
TEST_F(ArcCopy, ACopyMergesByRecordTimeAndNeverReplacesAFileWithLess) {
  const Groups a = {{t0 + 1 * kMin, {1, 2}}, {t0 + 10 * kMin, {3}}, {t0 + 45 * kMin, {7}}};
  const Groups b = {{t0 + 1 * kMin, {1, 2}}, {t0 + 10 * kMin, {3, 4}}, {t0 + 25 * kMin, {5, 6}}};
  const Groups both = {
      {t0 + 1 * kMin, {1, 2}}, {t0 + 10 * kMin, {3, 4}}, {t0 + 25 * kMin, {5, 6}}, {t0 + 45 * kMin, {7}}};
  const std::string own = Put(root, t0, a);
  Put(places.MasterRoot, t0, b);
  EXPECT_TRUE(kest::CopyHourArchive(places, true, t0));
  EXPECT_EQ(Held(own), both);
  EXPECT_EQ(CountLines(2, "добавлено 3 записей"), 1) << LogText();
  const kest::THourFile merged = ReadHour(own);
  EXPECT_TRUE(merged.CrcMatches());
  EXPECT_EQ(merged.Header.FirstTime, t0 + kMin);
  EXPECT_EQ(merged.Header.LastTime, t0 + 45 * kMin);

  // The other way round: the same union.
  const std::string masterRoot = places.MasterRoot;
  places.MasterRoot = root;
  places.OwnRoot = masterRoot;
  EXPECT_TRUE(kest::CopyHourArchive(places, true, t0));
  EXPECT_EQ(Held(Path(masterRoot, t0)), both);

  // A file that covers less (or the same) changes nothing; nor does one that cannot be read.
  const auto before = fs::last_write_time(own);
  places = {masterRoot, root, {}};
  EXPECT_FALSE(kest::CopyHourArchive(places, true, t0));
  Put(places.MasterRoot, t0, {{t0 + 25 * kMin, {5}}});
  EXPECT_FALSE(kest::CopyHourArchive(places, true, t0));
  std::ofstream(Path(places.MasterRoot, t0), std::ios::trunc) << "not an hour file";
  EXPECT_FALSE(kest::CopyHourArchive(places, true, t0));
  EXPECT_EQ(CountLines(4, "при копировании часового архива"), 1) << LogText();
  EXPECT_EQ(fs::last_write_time(own), before);
  EXPECT_EQ(Held(own), both);

  // No own file: a copy. An own file newer than the source is kept unless forced.
  const double h2 = t0 - 2 * kHour;
  Put(places.MasterRoot, h2, {{h2, {9}}});
  EXPECT_TRUE(kest::CopyHourArchive(places, false, h2));
  EXPECT_EQ(Held(Path(root, h2)), (Groups{{h2, {9}}}));
  Put(places.MasterRoot, h2, {{h2, {9}}, {h2 + kMin, {10}}}, 100);
  Put(root, h2, {{h2, {9}}}, 200);
  EXPECT_FALSE(kest::CopyHourArchive(places, false, h2));
  EXPECT_TRUE(kest::CopyHourArchive(places, true, h2));
  EXPECT_EQ(Held(Path(root, h2)), (Groups{{h2, {9}}, {h2 + kMin, {10}}}));
  for (const auto& e : fs::recursive_directory_iterator(root))
    EXPECT_TRUE(e.is_directory() || e.path().extension() == ".HAR") << e.path() << ": nothing staged is left";
}

// The hour this server's writer has open: the copy hands it to the writer, which merges it at its next
// step and goes on appending.
TEST_F(ArcCopy, TheHourTheOwnWriterHasOpenIsMergedByTheWriter) {
  kest::TArcWriter w(0b10, nullptr, Options());
  ASSERT_TRUE(w.StartWrite(false));
  auto push = [&](uint16_t id, double t) {
    kest::TArcRecord* r = w.GetRecord();
    ASSERT_NE(r, nullptr);
    *r = kest::TArcRecord{1, id, 1, 6, 1, t, {uint8_t(id)}, r->Pool, r->InUse};
    w.Push(r);
    w.DiskStep();
  };
  push(1, t0 + 30 * kMin);
  Put(places.MasterRoot, t0, {{t0 + 5 * kMin, {20}}, {t0 + 31 * kMin, {21}}});
  EXPECT_TRUE(kest::CopyHourArchive(places, true, t0));
  EXPECT_EQ(CountLines(2, "будет объединён с записываемым"), 1) << LogText();
  push(2, t0 + 30.5 * kMin);  // the step merges first
  push(3, t0 + 32 * kMin);
  w.StopWrite();
  EXPECT_EQ(CountLines(2, "добавлено 2 записей MASTER-сервера"), 1) << LogText();
  const kest::THourFile f = ReadHour(Path(root, t0));
  EXPECT_TRUE(f.CrcMatches());
  EXPECT_EQ(Held(Path(root, t0)), (Groups{{t0 + 5 * kMin, {20}},
                                          {t0 + 30 * kMin, {1}},
                                          {t0 + 31 * kMin, {21}},
                                          {t0 + 30.5 * kMin, {2}},
                                          {t0 + 32 * kMin, {3}}}))
      << "own records go on under markers of their own, not held back by the MASTER's later times";
  EXPECT_FALSE(fs::exists(Path(root, t0) + ".copy"));
}

TEST_F(ArcCopy, TheMergeTakesNowsHourFirstThenTheLastHoursAndTheHourlyStepTheFinishedOne) {
  for (int h = 0; h <= 3; ++h) Put(places.MasterRoot, t0 - h * kHour, {{t0 - h * kHour, {uint16_t(10 + h)}}});
  kest::MergeArchive(places, 2, t0 + 0.5 * kHour);
  EXPECT_EQ(kest::LastCopiedHour(), t0);
  for (int h = 0; h <= 2; ++h)
    EXPECT_EQ(Held(Path(root, t0 - h * kHour)), (Groups{{t0 - h * kHour, {uint16_t(10 + h)}}}));
  EXPECT_FALSE(fs::exists(kest::GetArcPath(root, false, t0 - 3 * kHour) + kest::GetArcName(t0 - 3 * kHour)));
  const std::string order = LogText();
  EXPECT_LT(order.find(kest::GetArcName(t0)), order.find(kest::GetArcName(t0 - kHour)));

  const double next = t0 + kHour + 0.1 * kHour;
  EXPECT_FALSE(kest::CopyFinishedHour(places, next)) << "the MASTER has not begun the new hour";
  Put(places.MasterRoot, next, {{next, {30}}});
  EXPECT_FALSE(kest::NewHourReady(places, next, t0)) << "nor has this server";
  Put(places.MasterRoot, t0, {{t0, {10}}, {t0 + 50 * kMin, {31}}}, 300);
  Put(root, next, {{next, {30}}});
  EXPECT_TRUE(kest::CopyFinishedHour(places, next));
  EXPECT_EQ(Held(Path(root, t0)), (Groups{{t0, {10}}, {t0 + 50 * kMin, {31}}}));
  EXPECT_EQ(kest::LastCopiedHour(), t0 + kHour);
  EXPECT_FALSE(kest::CopyFinishedHour(places, next + 0.1 * kHour)) << "once an hour";
  kest::SetLastCopiedHour(0);
}

class ArcTakeOver : public ArcCopy {
protected:
  void SetUp() override {
    ArcCopy::SetUp();
    kest::ArcListOptions o;
    o.Writer = Options();
    o.ProjectFile = PathOf("none.qvp");
    ASSERT_TRUE(kest::CreateArcWriter(2, o)) << LogText();
  }
  void TearDown() override {
    kest::CloseArcWriter();
    kest::SetLastCopiedHour(0);
    ArcCopy::TearDown();
  }
  void Mount(const std::string& mountRoot) {
    settings::WriteShareMountRoot(section, mountRoot);
    ASSERT_TRUE(settings::ReadServerSettings());
  }
};

TEST_F(ArcTakeOver, TheTakeOverChecksTheShareFirstAndCopiesIntoTheRunningArchive) {
  Mount("");
  EXPECT_FALSE(kest::TakeOverMasterArchive("\\\\MILL-1\\Kest\\", t0));
  EXPECT_EQ(CountLines(3, "ShareMountRoot"), 1);

  Mount(temp_ + "/mnt/%HOST%");
  EXPECT_FALSE(kest::TakeOverMasterArchive("\\\\MILL-1\\Kest\\", t0));
  EXPECT_EQ(CountLines(4, "Не найден ресурс " + temp_ + "/mnt/MILL-1/ на MASTER-сервере ("), 1) << LogText();

  Put(temp_ + "/mnt/MILL-1/", t0 - kHour, {{t0 - kHour, {1}}});
  EXPECT_TRUE(kest::TakeOverMasterArchive("\\\\MILL-1\\Kest\\", t0));
  EXPECT_EQ(CountLines(2, "Скопирован часовой архив"), 1);
  EXPECT_TRUE(fs::exists(kest::GetArcPath(root, false, t0 - kHour) + kest::GetArcName(t0 - kHour)));
}

// The share's hour before last is a FIFO that nobody writes: its read never returns. The take-over
// returns at once; the copy of now's hour is made; the hung read is given up after the time-out with
// one line, and while it hangs no second thread goes to that share.
TEST_F(ArcTakeOver, AShareThatHangsIsGivenUpWithOneLineAndNeverHoldsTheCaller) {
  const std::string share = temp_ + "/mnt/MILL-1/";
  Mount(temp_ + "/mnt/%HOST%");
  const double now = t0 + 0.5 * kHour;
  Put(share, now, {{now, {1}}});
  Put(share, t0 - 2 * kHour, {{t0 - 2 * kHour, {3}}});
  const std::string fifo = Path(share, t0 - kHour);
  ASSERT_EQ(mkfifo(fifo.c_str(), 0644), 0);
  kest::TArcCopier copier(1000);
  copier.TakeOver("\\\\MILL-1\\Kest\\", now);
  EXPECT_FALSE(copier.Idle()) << "the caller does not wait for the copy";
  ASSERT_TRUE(copier.WaitIdle(20000));
  EXPECT_EQ(CountLines(4, "Ресурс \\\\MILL-1\\Kest\\ MASTER-сервера не отвечает 1 с"), 1) << LogText();
  EXPECT_EQ(Held(Path(root, now)), (Groups{{now, {1}}}));
  EXPECT_FALSE(fs::exists(Path(root, t0 - 2 * kHour))) << "the rest waits for the next take-over";

  copier.TakeOver("\\\\MILL-1\\Kest\\", now);
  ASSERT_TRUE(copier.WaitIdle(20000));
  EXPECT_EQ(CountLines(4, "не отвечает"), 1) << "skipped while the first read still hangs";

  // The read comes back; the thread left with it ends without touching the archive.
  const int fd = open(fifo.c_str(), O_WRONLY);
  ASSERT_GE(fd, 0);
  close(fd);
  const std::string staged = Path(root, t0 - kHour) + ".copy";
  for (int i = 0; i < 500 && fs::exists(staged); ++i)
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  EXPECT_FALSE(fs::exists(staged));
  EXPECT_FALSE(fs::exists(Path(root, t0 - kHour)));
  copier.Stop();
}

// A take-over into a program folder without an archive claims the folder for the running project
// first: the own writer then continues the copied hour instead of starting it anew.
TEST_F(ArcCopy, AClaimedArchiveFolderBelongsToTheRunningProject) {
  const std::string prog = temp_ + "/fresh/";
  kest::ClaimArchiveFolder(prog);
  ASSERT_TRUE(fs::exists(prog + "Archive/Incarn.dat"));
  kest::ArcListOptions o;
  o.Writer = Options();
  o.Writer.Root = prog;
  kest::TArcWriteDataList list(1, o);
  EXPECT_TRUE(list.CheckIncarnation(prog + "Archive"));

  std::ofstream(prog + "Archive/Incarn.dat", std::ios::trunc) << "OTHER_1\r\nother.qvp\r\n";
  kest::ClaimArchiveFolder(prog);
  EXPECT_FALSE(list.CheckIncarnation(prog + "Archive")) << "an existing archive is not claimed";
}

}  // namespace
}  // namespace kest_test
