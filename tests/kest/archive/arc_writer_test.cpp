// The hour-archive writer: the time-ordered merge of the channel queues, appending and restarting
// hour files, repair of a cut file, a writer killed mid-write, the single-writer guard, the pool's
// cap, the newest archived time, and the faults of a disk: an hour file that cannot be made, a file
// system that fills up at an hour change and at stop.
#include "kest/archive/arc_writer.h"

#include <gtest/gtest.h>

#include <sys/mount.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>
#include <algorithm>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <deque>
#include <filesystem>
#include <fstream>

#include "kest/arc_fixture.h"
#include "kest/archive/arc_utils.h"
#include "kolt/files/crc32.h"
#include "vante/datetime.h"
#include "vante/misc.h"

namespace kest_test {
namespace {

namespace fs = std::filesystem;
using kest::TArcWriter;

constexpr double kSec = 1.0 / 86400.0;
const double t0 = 45000.5;  // 12:00 of the fixture's day
const double t1 = t0 + 1 * kSec, t2 = t0 + 2 * kSec, t3 = t0 + 3 * kSec;

void PushValue(TArcWriter& w, int channel, uint16_t gid, double t, uint8_t v) {
  kest::TArcRecord* r = w.GetRecord();
  ASSERT_NE(r, nullptr);
  r->Channel = uint8_t(channel);
  r->GlobalId = gid;
  r->FldInd = 1;
  r->Category = 6;
  r->Length = 1;
  r->Value[0] = v;
  r->Time = t;
  w.Push(r);
}

std::string M(double t) {
  char s[32];
  std::snprintf(s, sizeof s, "M %.6f", t);
  return s;
}
std::string R(uint16_t gid, uint8_t v) {
  char s[32];
  std::snprintf(s, sizeof s, "%u.1 c6 %02X", gid, v);
  return s;
}

class ArcWriter : public ArcFixture {
protected:
  std::string HourFile(double t) { return kest::GetArcPath(root, false, t) + kest::GetArcName(t); }
};

TEST_F(ArcWriter, TheMergeWritesInTimeOrderAndNeverStallsBehindAnIdleChannel) {
  using Items = std::vector<std::string>;
  {
    SCOPED_TRACE("1: t1 t2, 2: t1");
    TArcWriter w(0b110, nullptr, Options());
    ASSERT_TRUE(w.StartWrite(false)) << LogText();
    PushValue(w, 1, 10, t1, 1);
    PushValue(w, 1, 10, t2, 2);
    PushValue(w, 2, 20, t1, 3);
    w.DiskStep();
    EXPECT_EQ(w.QueueCount(1), 1) << "t2 waits: channel 2 may still bring records up to it";
    w.StopWrite();
    EXPECT_EQ(Listing(ReadHour(HourFile(t1))), (Items{M(t1), R(10, 1), R(20, 3), M(t2), R(10, 2)}));
    fs::remove_all(root + "Archive");
  }
  {
    SCOPED_TRACE("1: t1, 2: idle, published t1");
    TArcWriter w(0b110, nullptr, Options());
    ASSERT_TRUE(w.StartWrite(false));
    PushValue(w, 1, 10, t1, 1);
    w.DiskStep();
    EXPECT_EQ(w.QueueCount(1), 1) << "nothing published yet";
    w.PublishComplete(t1);
    w.DiskStep();
    EXPECT_EQ(w.QueueCount(1), 0) << "no stall";
    PushValue(w, 1, 10, t1, 5);
    PushValue(w, 1, 10, t0, 6);
    w.DiskStep();
    EXPECT_EQ(w.DroppedRecords(), 1u);
    EXPECT_EQ(CountLines(4, "время отступило назад"), 1);
    PushValue(w, 2, 20, t2, 7);
    w.StopWrite();
    EXPECT_EQ(Listing(ReadHour(HourFile(t1))), (Items{M(t1), R(10, 1), R(10, 5), M(t2), R(20, 7)}))
        << "a record at the last time written is appended without a marker; an older one is dropped";
  }
}

TEST_F(ArcWriter, StoppingWithAnIdleChannelWritesEveryQueuedRecord) {
  TArcWriter w(0b110, nullptr, Options());
  ASSERT_TRUE(w.StartWrite(false));
  // More than one batch of records going back to the pool, and a part batch at the end.
  for (int i = 0; i < 300; ++i) PushValue(w, 1, 10, t0 + i * kSec, uint8_t(i));
  w.StopWrite();
  const kest::THourFile f = ReadHour(HourFile(t0));
  EXPECT_EQ(f.Items.size(), 600u);
  EXPECT_TRUE(f.CrcMatches());
  EXPECT_EQ(f.Header.FirstTime, t0);
  EXPECT_EQ(f.Header.LastTime, t0 + 299 * kSec);
  EXPECT_EQ(f.Header.Program, "kestgui7");
  EXPECT_EQ(w.Pool().HighWater(), 300u);
  EXPECT_EQ(w.Pool().InUse(), 0u) << "every written record is back in the pool";
}

TEST_F(ArcWriter, ARestartInTheHourAppendsAndTheNewFileFlagRewrites) {
  {
    TArcWriter w(0b10, nullptr, Options());
    ASSERT_TRUE(w.StartWrite(false));
    PushValue(w, 1, 10, t1, 1);
    w.StopWrite();
  }
  {
    TArcWriter w(0b10, nullptr, Options());
    ASSERT_TRUE(w.StartWrite(false));
    PushValue(w, 1, 10, t1, 2);  // not older than the newest archived time
    PushValue(w, 1, 10, t2, 3);
    w.StopWrite();
  }
  kest::THourFile f = ReadHour(HourFile(t1));
  EXPECT_EQ(Listing(f), (std::vector<std::string>{M(t1), R(10, 1), R(10, 2), M(t2), R(10, 3)}));
  EXPECT_TRUE(f.CrcMatches());
  EXPECT_EQ(f.Header.FirstTime, t1);
  {
    TArcWriter w(0b10, nullptr, Options());
    ASSERT_TRUE(w.StartWrite(true));
    PushValue(w, 1, 10, t3, 4);
    w.StopWrite();
  }
  f = ReadHour(HourFile(t1));
  EXPECT_EQ(Listing(f), (std::vector<std::string>{M(t3), R(10, 4)}));
  EXPECT_EQ(f.Header.FirstTime, t3);
}

TEST_F(ArcWriter, AFileCutMidRecordReopensRepaired) {
  {
    TArcWriter w(0b10, nullptr, Options());
    ASSERT_TRUE(w.StartWrite(false));
    PushValue(w, 1, 10, t1, 1);
    PushValue(w, 1, 10, t2, 2);
    w.StopWrite();
  }
  const std::string path = HourFile(t1);
  fs::resize_file(path, fs::file_size(path) - 3);  // into the last value record
  std::ofstream(path + ".TMP") << "stale";
  {
    TArcWriter w(0b10, nullptr, Options());
    ASSERT_TRUE(w.StartWrite(false));
    PushValue(w, 1, 10, t3, 3);
    w.StopWrite();
  }
  EXPECT_EQ(CountLines(3, "Часовой архив " + path + " восстановлен, отброшено 4 байт."), 1) << LogText();
  const kest::THourFile f = ReadHour(path);
  EXPECT_EQ(Listing(f), (std::vector<std::string>{M(t1), R(10, 1), M(t2), M(t3), R(10, 3)}));
  EXPECT_TRUE(f.CrcMatches());
  EXPECT_FALSE(fs::exists(path + ".TMP"));
}

TEST_F(ArcWriter, AWriterKilledMidWriteLeavesAFileThatReopensWithEveryWholeRecord) {
  const std::string path = HourFile(t0);
  int ready[2];
  ASSERT_EQ(pipe(ready), 0);
  const pid_t child = fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    kest::ArcWriterOptions o = Options();
    o.WriteBuffer = 4096;
    TArcWriter w(0b10, nullptr, o);
    if (!w.StartWrite(false)) _exit(2);
    bool told = false;
    for (uint32_t i = 0;; ++i) {
      PushValue(w, 1, uint16_t(1 + i % 1000), t0 + (i / 100) * kSec / 10, uint8_t(i));
      if (i % 100 == 99) w.DiskStep();
      if (!told && i > 20000) {
        told = true;
        if (write(ready[1], "x", 1) != 1) _exit(3);
      }
    }
  }
  close(ready[1]);
  char c;
  ASSERT_EQ(read(ready[0], &c, 1), 1);
  close(ready[0]);
  kill(child, SIGKILL);
  int status = 0;
  waitpid(child, &status, 0);
  ASSERT_TRUE(WIFSIGNALED(status));

  {
    TArcWriter w(0b10, nullptr, Options());
    ASSERT_TRUE(w.StartWrite(false)) << LogText();
    PushValue(w, 1, 7, t0 + 1.0 / 24 - kSec, 0xEE);
    w.StopWrite();
  }
  EXPECT_EQ(CountLines(3, "восстановлен"), 1) << LogText();
  const kest::THourFile f = ReadHour(path);
  EXPECT_TRUE(f.CrcMatches());
  // Every record the killed writer left is the one it pushed in that place.
  uint32_t i = 0;
  double marker = 0;
  for (size_t k = 0; k + 2 < f.Items.size(); ++k) {
    const kest::THourItem& it = f.Items[k];
    if (it.Marker) {
      EXPECT_GT(it.Time, marker);
      marker = it.Time;
      continue;
    }
    ASSERT_EQ(it.GlobalId, 1 + i % 1000) << "record " << i;
    ASSERT_EQ(it.Value[0], uint8_t(i));
    ASSERT_EQ(it.Time, t0 + (i / 100) * kSec / 10);
    ++i;
  }
  EXPECT_GT(i, 15000u) << "the child had pushed 20000 records, all but the last buffer's written";
  EXPECT_EQ(Listing(f).back(), "7.1 c6 EE");
}

TEST_F(ArcWriter, ASecondWriterAndAnUnwritableFolderAreRefused) {
  TArcWriter a(0b10, nullptr, Options());
  TArcWriter b(0b10, nullptr, Options());
  ASSERT_TRUE(a.StartWrite(false));
  EXPECT_TRUE(a.StartWrite(false)) << "already writing";
  EXPECT_FALSE(b.StartWrite(false));
  EXPECT_EQ(CountLines(4, "TArcWriter.StartWrite: Запись уже ведется."), 1) << LogText();
  EXPECT_THROW(b.Push(b.GetRecord()), kest::EArcError);
  a.StopWrite();
  EXPECT_TRUE(b.StartWrite(false)) << "the guard ends with the writer";
  b.StopWrite();

  root = temp_ + "/plain/";
  fs::create_directories(root);
  std::ofstream(root + "Archive") << "not a folder";
  TArcWriter c(0b10, nullptr, Options());
  EXPECT_FALSE(c.StartWrite(false));
  EXPECT_EQ(CountLines(4, "Невозможна запись в каталог \"" + root + "Archive\""), 1) << LogText();
}

TEST_F(ArcWriter, ThePoolRefusesBeyondItsCapAndSaysSoOnceAMinute) {
  kest::ArcWriterOptions o = Options();
  o.PoolCap = kest::kArcPoolChunk;
  TArcWriter w(0b10, nullptr, o);
  std::vector<kest::TArcRecord*> taken;
  for (size_t i = 0; i < kest::kArcPoolChunk; ++i) taken.push_back(w.GetRecord());
  EXPECT_EQ(w.GetRecord(), nullptr);
  EXPECT_EQ(w.GetRecord(), nullptr);
  EXPECT_EQ(w.Pool().Refused(), 2u);
  EXPECT_EQ(CountLines(4, "пул записей заполнен"), 1);
  ms += 60000;
  EXPECT_EQ(w.GetRecord(), nullptr);
  EXPECT_EQ(CountLines(4, "пул записей заполнен"), 2);
  w.ReturnRecord(taken[0]);
  w.ReturnRecord(taken[0]);  // a second return has no effect
  EXPECT_NE(w.GetRecord(), nullptr);
  EXPECT_EQ(w.GetRecord(), nullptr);
  for (size_t i = 1; i < taken.size(); ++i) w.ReturnRecord(taken[i]);
}

TEST_F(ArcWriter, TheQueueHandsOverItsDueHeadInBatchesAndTakesBackWhatWasNotWritten) {
  kest::TFBStoreDataCash pool(kest::kArcPoolChunk);
  kest::TDataQueue q;
  const double times[] = {t1, t1, t2, t2, t3, t1};  // a late record stays behind the later one ahead
  std::vector<kest::TArcRecord*> pushed;
  for (double t : times) {
    kest::TArcRecord* r = pool.Get();
    ASSERT_NE(r, nullptr);
    r->Time = t;
    pushed.push_back(r);
  }
  q.PushMany(pushed.data(), pushed.size());
  std::vector<kest::TArcRecord*> out;
  EXPECT_EQ(q.PopNotLater(t0, out, 100), 0u);
  EXPECT_EQ(q.PopNotLater(t2, out, 3), 3u);  // the cap holds
  EXPECT_EQ(q.PopNotLater(t2, out, 100), 1u);
  ASSERT_EQ(out.size(), 4u);
  for (size_t i = 0; i < out.size(); ++i) EXPECT_EQ(out[i], pushed[i]);
  q.PushFront(out.data() + 2, 2);  // two of them not written: back at the head, in order
  EXPECT_EQ(q.Count(), 4);
  out.clear();
  EXPECT_EQ(q.PopNotLater(t3, out, 100), 4u);
  ASSERT_EQ(out.size(), 4u);
  for (size_t i = 0; i < out.size(); ++i) EXPECT_EQ(out[i], pushed[i + 2]);
  pool.ReturnMany(pushed.data(), pushed.size());
  EXPECT_EQ(pool.InUse(), 0u);
}

// The queue's ring wraps and grows while records sit in it, and takes records back at its head across
// the wrap: a deque beside it says what order must come out. Records still queued go back to the pool.
TEST_F(ArcWriter, TheQueueKeepsItsOrderAcrossTheWrapAndGrowth) {
  kest::TFBStoreDataCash pool(16 * kest::kArcPoolChunk);
  std::deque<kest::TArcRecord*> model;
  {
    kest::TDataQueue q;
    auto push = [&](size_t n) {
      std::vector<kest::TArcRecord*> rs(n);
      ASSERT_EQ(pool.GetMany(n, rs.data()), n);
      for (kest::TArcRecord* r : rs) r->Time = t1;
      q.PushMany(rs.data(), n);
      model.insert(model.end(), rs.begin(), rs.end());
    };
    // Records taken out are written, so they go back to the pool, unless kept to be put back.
    auto pop = [&](size_t n, bool keep = false) {
      std::vector<kest::TArcRecord*> out;
      EXPECT_EQ(q.PopNotLater(t1, out, n), n);
      for (kest::TArcRecord* r : out) {
        EXPECT_EQ(r, model.front());
        model.pop_front();
      }
      if (!keep) pool.ReturnMany(out.data(), out.size());
      return out;
    };
    push(3000);
    std::vector<kest::TArcRecord*> taken;
    for (int i = 0; i < 24; ++i) pop(100);
    taken = pop(100, true);                   // the head near the ring's end
    push(3000);                               // wraps
    q.PushFront(taken.data(), taken.size());  // back across the start
    model.insert(model.begin(), taken.begin(), taken.end());
    push(2000);  // grows while wrapped
    EXPECT_EQ(q.Count(), int(model.size()));
    pop(5000);
    EXPECT_EQ(q.Count(), int(model.size()));
    ASSERT_FALSE(model.empty());
  }
  EXPECT_EQ(pool.InUse(), 0u);  // the rest went back with the queue
}

// The scan's first records must find the pool made: starting to write makes it whole, on the caller's
// thread, before the disk writer runs.
TEST_F(ArcWriter, WritingStartsWithTheWholePoolMade) {
  kest::ArcWriterOptions o = Options();
  o.ManualDisk = false;
  o.Clock = kest::MonotonicMs;
  o.Sleep = [](int) {};
  o.PoolCap = 4 * kest::kArcPoolChunk;
  TArcWriter w(0b10, nullptr, o);
  EXPECT_EQ(w.Pool().Allocated(), 0u);
  ASSERT_TRUE(w.StartWrite(false)) << LogText();
  EXPECT_EQ(w.Pool().Allocated(), o.PoolCap);
  w.StopWrite();
}

TEST_F(ArcWriter, ThePoolGrowsAheadToWhatIsWantedButNeverPastItsCap) {
  kest::TFBStoreDataCash pool(4 * kest::kArcPoolChunk);
  pool.Reserve(kest::kArcPoolChunk + 1);
  EXPECT_EQ(pool.Allocated(), 2 * kest::kArcPoolChunk);
  pool.Reserve(100 * kest::kArcPoolChunk);
  EXPECT_EQ(pool.Allocated(), 4 * kest::kArcPoolChunk);
  std::vector<kest::TArcRecord*> taken(5 * kest::kArcPoolChunk);
  EXPECT_EQ(pool.GetMany(taken.size(), taken.data()), 4 * kest::kArcPoolChunk);
  EXPECT_EQ(pool.Refused(), kest::kArcPoolChunk);
  pool.ReturnMany(taken.data(), 4 * kest::kArcPoolChunk);
}

TEST_F(ArcWriter, TheNewestArchivedTimeSkipsABadHeaderAndNeverLiesAhead) {
  auto writeHeader = [&](double t, double last) {
    kest::THourHeader h;
    h.FirstTime = last;
    h.LastTime = last;
    uint8_t head[kest::kHourHeaderSize];
    kest::EncodeHourHeader(h, head);
    std::ofstream(kest::GetArcPath(root, true, t) + kest::GetArcName(t), std::ios::binary)
        .write(reinterpret_cast<const char*>(head), sizeof head);
  };
  TArcWriter w(0b10, nullptr, Options());
  EXPECT_EQ(w.GetHourArc(2), 0.0);
  writeHeader(t0 - 1.0, t0 - 1.0 + 5 * kSec);
  writeHeader(t0 - 1.0 / 24, t0 - 1.0 / 24 + 7 * kSec);
  writeHeader(t0, 0);
  EXPECT_DOUBLE_EQ(w.GetHourArc(2), t0 - 1.0 / 24 + 7 * kSec);
  EXPECT_EQ(CountLines(4, "GetHourArc: неверное время"), 1) << LogText();
  EXPECT_DOUBLE_EQ(w.GetHourArc(0), t0 - 1.0 + 5 * kSec);

  // A clock that was ahead: the newest time is taken as now, so new records are not all dropped.
  writeHeader(t0 + 2.0, t0 + 2.0);
  ASSERT_TRUE(w.StartWrite(false));
  EXPECT_EQ(CountLines(4, "позже текущего"), 1);
  PushValue(w, 1, 10, t0 + kSec, 1);
  w.StopWrite();
  EXPECT_EQ(w.DroppedRecords(), 0u);
}

// Disk-writer steps until channel 1's queue is empty (a step merges at most 999 distinct times).
void Drain(TArcWriter& w) {
  for (int i = 0; i < 100 && w.QueueCount(1) > 0; ++i) w.DiskStep();
}

// Records pushed since the start, one per 10 ms of archive time from t0, each its own GlobalId.
struct Pusher {
  TArcWriter& w;
  uint32_t n = 0;
  double base = t0;
  void Push(uint32_t count) {
    for (uint32_t k = 0; k < count; ++k, ++n)
      PushValue(w, 1, uint16_t(1 + n), base + n * kSec / 100, uint8_t(n));
  }
};

// The value records under the root's archive, in file-name order, as their GlobalIds.
std::vector<uint16_t> ArchivedIds(const std::string& root) {
  std::vector<std::string> files;
  for (const auto& e : fs::recursive_directory_iterator(root + "Archive"))
    if (e.path().extension() == ".HAR") files.push_back(e.path().string());
  std::sort(files.begin(), files.end());
  std::vector<uint16_t> ids;
  for (const std::string& f : files)
    for (const kest::THourItem& i : ReadHour(f).Items)
      if (!i.Marker) ids.push_back(i.GlobalId);
  return ids;
}

// The year folder is a plain file. Records wait in the pool while it has room; then the oldest make
// room, each counted; the file is tried once a second, the failure logged once; writing resumes by
// itself when the folder can be made, and records + dropped = pushed.
TEST_F(ArcWriter, AnHourFileThatCannotBeMadeIsTriedOnceASecondAndEveryLossIsCounted) {
  kest::ArcWriterOptions o = Options();
  o.PoolCap = 4 * kest::kArcPoolChunk;
  TArcWriter w(0b10, nullptr, o);
  const std::string year = root + "Archive/" + std::to_string(vante::DecodeDateTime(t0).year);
  fs::create_directories(root + "Archive");
  std::ofstream(year) << "not a folder";
  ASSERT_TRUE(w.StartWrite(false)) << LogText();
  Pusher p{w};
  for (int step = 0; step < 100; ++step) {
    p.Push(100);
    ms += 100;
    w.DiskStep();
  }
  EXPECT_GT(w.DroppedRecords(), 0u) << "10,000 records do not fit a pool of 4,096";
  EXPECT_EQ(w.Pool().Refused(), 0u) << "room is made before the pool refuses";
  EXPECT_EQ(CountLines(4, "Часовой архив не создан"), 1) << LogText();
  EXPECT_EQ(CountLines(4, "GetArcPath"), 0);
  fs::remove(year);
  p.Push(100);
  ms += 1000;
  w.DiskStep();
  const uint64_t dropped = w.DroppedRecords();
  EXPECT_EQ(CountLines(3, "пока его не было, отброшено " + std::to_string(dropped) + " записей"), 1)
      << LogText();
  p.Push(100);
  w.StopWrite();
  EXPECT_EQ(w.DroppedRecords(), dropped);
  const std::vector<uint16_t> ids = ArchivedIds(root);
  ASSERT_EQ(ids.size() + dropped, p.n);
  for (size_t i = 0; i < ids.size(); ++i) ASSERT_EQ(ids[i], dropped + 1 + i) << "the newest kept, in order";
}

// A file system that fills up, for real: a tmpfs of 256 KB filled by a plain file, or, where nothing can
// be mounted, a file-size limit on this process at the hour file's size (writes past it fail as on a
// full disk).
class FullDisk {
public:
  explicit FullDisk(const std::string& folder) : folder_(folder) {
    mounted_ = mount("tmpfs", folder.c_str(), "tmpfs", 0, "size=256k") == 0;
    std::printf("full disk: %s\n", mounted_ ? "a tmpfs of 256 KB" : "a file-size limit");
  }
  ~FullDisk() {
    Free();
    if (mounted_) umount2(folder_.c_str(), MNT_DETACH);
  }
  void Fill(const std::string& file) {
    if (mounted_) {
      std::ofstream filler(folder_ + "/filler", std::ios::binary);
      const std::string block(4096, 'f');
      while (filler.write(block.data(), std::streamsize(block.size()))) filler.flush();
    } else {
      signal(SIGXFSZ, SIG_IGN);
      const rlimit limit{rlim_t(fs::file_size(file)), RLIM_INFINITY};
      setrlimit(RLIMIT_FSIZE, &limit);
    }
  }
  void Free() {
    if (mounted_) {
      std::error_code ec;
      fs::remove(folder_ + "/filler", ec);
    } else {
      const rlimit limit{RLIM_INFINITY, RLIM_INFINITY};
      setrlimit(RLIMIT_FSIZE, &limit);
    }
  }

private:
  std::string folder_;
  bool mounted_ = false;
};

// The disk is full when the hour changes: the old file's last records go into the new file behind a
// marker of their time, and reach the disk once there is room. Full again at stop: what no file took
// is counted, in one line.
TEST_F(ArcWriter, ASaveThatFailsOnAFullDiskCarriesItsRecordsOnAndAtStopCountsThem) {
  FullDisk disk(root);
  kest::ArcWriterOptions o = Options();
  o.WriteBuffer = 64 * 1024;
  TArcWriter w(0b10, nullptr, o);
  ASSERT_TRUE(w.StartWrite(false)) << LogText();
  Pusher p{w};
  p.Push(50);
  Drain(w);
  ms += 1000;
  w.DiskStep();  // on disk
  const std::string first = w.CurrentFile();
  disk.Fill(first);
  p.Push(2000);  // 14 KB in the buffer; no second has passed, so nothing is flushed
  Drain(w);
  p.base = t0 + 1.0 / 24 + kSec - 2050 * kSec / 100;  // the next records lie in the next hour
  p.Push(10);
  Drain(w);
  EXPECT_EQ(CountLines(4, "2000 записей будут записаны в следующий файл"), 1) << LogText();
  const std::string second = w.CurrentFile();
  EXPECT_NE(second, first);
  disk.Free();
  ms += 1000;
  w.DiskStep();
  p.Push(10);
  Drain(w);
  ms += 1000;
  w.DiskStep();
  EXPECT_EQ(w.DroppedRecords(), 0u);
  disk.Fill(second);
  p.Push(300);
  w.StopWrite();
  EXPECT_EQ(w.DroppedRecords(), 300u);
  EXPECT_EQ(CountLines(4, "при останове не записано 300 записей"), 1) << LogText();
  disk.Free();

  const std::vector<uint16_t> ids = ArchivedIds(root);
  ASSERT_EQ(ids.size(), p.n - 300);
  for (size_t i = 0; i < ids.size(); ++i)
    ASSERT_EQ(ids[i], 1 + i) << "every record before the stop, in order";
  const kest::THourFile next = ReadHour(second);
  ASSERT_FALSE(next.Items.empty());
  EXPECT_TRUE(next.Items.front().Marker);
  EXPECT_TRUE(vante::TimeInSameHour(next.Items.front().Time, t0))
      << "the carried records keep their hour's time";
}

// A block's CRC taken from a zero state joins any earlier CRC: the project copy's is taken once.
TEST_F(ArcWriter, ACrcTakenOnceJoinsAtAnyPosition) {
  std::vector<uint8_t> data(70000);
  for (size_t i = 0; i < data.size(); ++i) data[i] = uint8_t(i * 131 + i / 7);
  for (size_t split : {size_t(0), size_t(1), size_t(7), size_t(8), size_t(4096), size_t(69999)}) {
    const uint32_t before = kolt::Crc32(data.data(), split);
    const size_t n = data.size() - split;
    EXPECT_EQ(kest::Crc32Shift(before, n) ^ kolt::Crc32Continue(0, data.data() + split, n),
              kolt::Crc32(data.data(), data.size()))
        << split;
  }
  EXPECT_EQ(kest::Crc32Shift(0x12345678u, 0), 0x12345678u);
}

// The write buffer reaches the file within a second, long before the 60-s save point, so a killed
// process loses at most that second.
TEST_F(ArcWriter, TheBufferReachesTheFileEverySecond) {
  TArcWriter w(0b10, nullptr, Options());
  ASSERT_TRUE(w.StartWrite(false));
  PushValue(w, 1, 10, t1, 1);
  w.DiskStep();
  const std::string path = w.CurrentFile();
  EXPECT_EQ(fs::file_size(path), 0u);
  ms += 1000;
  PushValue(w, 1, 10, t2, 2);
  w.DiskStep();
  kest::THourFile f = ReadHour(path);
  EXPECT_EQ(Listing(f), (std::vector<std::string>{M(t1), R(10, 1), M(t2), R(10, 2)}));
  EXPECT_FALSE(f.CrcMatches()) << "the header waits for the save point";
  w.StopWrite();
}

}  // namespace
}  // namespace kest_test
