/*
 * Tests the platform file layer and its neighbours: File opening flags and errors, OpenBeneath's
 * refusal of links and unusual names, in-process lock files, the private state directory and the
 * monotonic clock. Dir makes a unique temporary folder through mkdtemp and removes its whole tree
 * on destruction, so each test works apart.
 */
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <filesystem>
#include <string>

#include "platform/clock.h"
#include "platform/fileio.h"
#include "platform/lockfile.h"
#include "platform/userdirs.h"

using namespace platform;

namespace {

class Dir {
public:
  Dir() {
    // mkdtemp rewrites the six X characters in place, so it needs the string's writable buffer.
    std::string t = (std::filesystem::temp_directory_path() / "plat-XXXXXX").string();
    path = ::mkdtemp(t.data());
  }
  ~Dir() { std::filesystem::remove_all(path); }
  std::string path;
};

TEST(FileIo, ReadWriteSeekTruncateSync) {
  Dir d;
  const std::string name = d.path + "/f.bin";
  // Mode 0600 makes the file owner-only, which the mode check below relies on.
  File f = File::Open(name, kFileRead | kFileWrite | kFileCreate, 0600);
  ASSERT_TRUE(f.IsOpen());
  ASSERT_TRUE(f.Write("abcdef", 6));
  EXPECT_EQ(f.Size(), 6);
  EXPECT_TRUE(f.Truncate(4));
  EXPECT_EQ(f.Seek(0, FileSeek::Begin), 0);
  char buf[8] = {};
  // The buffer asks for 8 bytes but only the 4 left after truncation come back; the zeroed buffer
  // ends the string.
  EXPECT_EQ(f.Read(buf, sizeof buf), 4);
  EXPECT_EQ(std::string(buf), "abcd");
  EXPECT_TRUE(f.Sync());
  EXPECT_TRUE(f.StartWriteback(0, 4));
  File closed;
  // A default File has no open descriptor, so the call reports failure instead of throwing.
  EXPECT_FALSE(closed.StartWriteback(0, 4));
  FileInfo info;
  ASSERT_TRUE(StatPath(name, info));
  EXPECT_EQ(info.size, 4);
  EXPECT_EQ(info.mode & 0077, 0u);  // created private

  // An exclusive open of an existing name fails, with errno kept in LastError.
  File again = File::Open(name, kFileWrite | kFileExclusive);
  EXPECT_FALSE(again.IsOpen());
  EXPECT_EQ(again.LastError(), EEXIST);

  const std::string link = d.path + "/link";
  ASSERT_EQ(::symlink(name.c_str(), link.c_str()), 0);
  // The link points at a real file, yet kFileNoFollow refuses it because the final name is a link.
  EXPECT_FALSE(File::Open(link, kFileWrite | kFileNoFollow).IsOpen());
  EXPECT_TRUE(RemoveFile(name));
  EXPECT_FALSE(StatPath(name, info));
  EXPECT_EQ(ErrorText(ENOENT), "No such file or directory");
}

TEST(FileIo, OpenBeneathFollowsNoLinkOfTheName) {
  Dir d, outside;
  std::filesystem::create_directories(d.path + "/sub/deeper");
  ASSERT_EQ(::symlink(outside.path.c_str(), (d.path + "/away").c_str()), 0);
  ASSERT_EQ(::symlink((outside.path + "/f").c_str(), (d.path + "/sub/f").c_str()), 0);
  struct Row {
    const char* rel;
    int error;  // 0: opened
  };
  // ELOOP marks a link anywhere in the name, ENOENT a missing folder, and EINVAL "..", absolute
  // names and empty components.
  const Row rows[] = {
      {"sub/deeper/new.log", 0},   {"away/new.log", ELOOP},    {"sub/f", ELOOP},
      {"missing/new.log", ENOENT}, {"sub/../new.log", EINVAL}, {"/etc/passwd", EINVAL},
      {"sub//new.log", EINVAL},
  };
  for (const Row& row : rows) {
    File f = File::OpenBeneath(d.path, row.rel, kFileWrite | kFileCreate | kFileTruncate);
    EXPECT_EQ(f.IsOpen(), row.error == 0) << row.rel;
    EXPECT_EQ(f.LastError(), row.error) << row.rel;
  }
  EXPECT_TRUE(std::filesystem::exists(d.path + "/sub/deeper/new.log"));
  // Neither link may have let a file be created in the outside folder.
  EXPECT_TRUE(std::filesystem::is_empty(outside.path)) << "nothing made through a link";
}

TEST(LockFile, SecondHolderInTheSameProcessIsRefused) {
  Dir d;
  const std::string name = d.path + "/x.lock";
  LockFile a, b;
  ASSERT_TRUE(a.TryAcquire(name));
  EXPECT_FALSE(b.TryAcquire(name));
  EXPECT_FALSE(b.Held());
  a.Release();
  EXPECT_TRUE(b.TryAcquire(name));
  EXPECT_TRUE(std::filesystem::exists(name));
  // A lock in a missing folder fails rather than creating the folder.
  EXPECT_FALSE(LockFile().TryAcquire(d.path + "/missing/x.lock"));
}

TEST(UserDirs, StateFolderIsCreatedPrivate) {
  Dir d;
  const char* old = std::getenv("XDG_STATE_HOME");
  const std::string saved = old != nullptr ? old : "";
  ::setenv("XDG_STATE_HOME", (d.path + "/state").c_str(), 1);
  const std::string dir = StateDir();
  if (old != nullptr)
    ::setenv("XDG_STATE_HOME", saved.c_str(), 1);
  else
    ::unsetenv("XDG_STATE_HOME");
  EXPECT_EQ(dir, d.path + "/state/kest");
  FileInfo info;
  ASSERT_TRUE(StatPath(dir, info));
  EXPECT_TRUE(info.isDirectory);
  // The whole mode equals 0700, so the folder is private to its owner.
  EXPECT_EQ(info.mode, 0700u);
  EXPECT_FALSE(ProgramName().empty());
  EXPECT_EQ(ProgramName().find('/'), std::string::npos);
}

TEST(Clock, MonotonicNeverGoesBack) {
  const int64_t a = MonotonicNs();
  // SleepNs(0) gives no real wait; the check only needs the second reading not to be smaller.
  SleepNs(0);
  EXPECT_GE(MonotonicNs(), a);
}

}  // namespace
