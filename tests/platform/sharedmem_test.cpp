/*
 * Exercises SharedMemory through Open, Data, MappedSize, Close and Exists: one holder creates a
 * named object, a second attaches to the same bytes, and the Result code tells created, opened and
 * the two failures apart. Each name carries the process id. The last test points KEST_REGISTRY_DIR
 * at a temporary folder, because the mode of a new object follows the machine hive's mode.
 */
#include "platform/sharedmem.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>

namespace {

using platform::SharedMemory;
using R = SharedMemory::Result;

// Names unique to this process: the tests of other processes may run at the same time.
std::string UniqueName(const char* what) {
  return std::string("kest_test_") + what + "_" + std::to_string(getpid());
}

// Reads the object's mode through its entry under /dev/shm and keeps only the permission bits.
mode_t ModeOf(const std::string& name) {
  struct stat st;
  EXPECT_EQ(stat(("/dev/shm/" + name).c_str(), &st), 0) << name;
  return st.st_mode & 0777;
}

TEST(SharedMemory, CreatesZeroFilledAndTheSecondHolderSeesTheSameBytes) {
  const std::string name = UniqueName("same");
  SharedMemory a, b;
  ASSERT_EQ(a.Open(name, 7510, true), R::Created);
  // 7510 bytes are not a page multiple, so the mapping is rounded up to whole pages; the object
  // starts zero-filled up to the last requested byte, 7509.
  EXPECT_EQ(a.MappedSize() % size_t(sysconf(_SC_PAGESIZE)), 0u);
  EXPECT_GE(a.MappedSize(), 7510u);
  auto* pa = static_cast<uint8_t*>(a.Data());
  EXPECT_EQ(pa[0], 0);
  EXPECT_EQ(pa[7509], 0);
  pa[100] = 42;
  ASSERT_EQ(b.Open(name, 7510, true), R::Opened);
  EXPECT_EQ(static_cast<uint8_t*>(b.Data())[100], 42);
}

TEST(SharedMemory, TheLastHolderUnlinksSoAReopenFindsThePartnersObject) {
  const std::string name = UniqueName("last");
  SharedMemory a, b;
  ASSERT_EQ(a.Open(name, 4096, true), R::Created);
  ASSERT_EQ(b.Open(name, 4096, true), R::Opened);
  static_cast<uint8_t*>(b.Data())[7] = 7;
  // Closing one holder leaves the object for the other, and reopening it attaches rather than
  // creates; once both have closed, the name is gone.
  a.Close();
  EXPECT_TRUE(SharedMemory::Exists(name));  // b still holds it
  ASSERT_EQ(a.Open(name, 4096, true), R::Opened);
  EXPECT_EQ(static_cast<uint8_t*>(a.Data())[7], 7);
  a.Close();
  b.Close();
  EXPECT_FALSE(SharedMemory::Exists(name));
}

TEST(SharedMemory, AnObjectSmallerThanAskedForIsNotOpened) {
  const std::string name = UniqueName("small");
  SharedMemory small, big;
  ASSERT_EQ(small.Open(name, 100, true), R::Created);
  // An existing 100-byte object is not enlarged to 7510 bytes; the open fails and leaves the
  // holder closed.
  EXPECT_EQ(big.Open(name, 7510, true), R::OpenFailed);
  EXPECT_FALSE(big.IsOpen());
}

TEST(SharedMemory, ANameTheSystemRefusesFails) {
  SharedMemory m;
  // A slash inside the name is refused by the system, and with either flag the holder stays
  // closed.
  EXPECT_EQ(m.Open("a/b", 100, false), R::CreateFailed);
  EXPECT_EQ(m.Open("a/b", 100, true), R::OpenFailed);
  EXPECT_FALSE(m.IsOpen());
}

TEST(SharedMemory, CreatedPrivateUnlessTheRegistryRootIsSharedThroughAGroup) {
  const auto dir = std::filesystem::temp_directory_path() / UniqueName("reg");
  std::filesystem::create_directories(dir);
  const char* saved = std::getenv("KEST_REGISTRY_DIR");
  const std::string savedValue = saved ? saved : "";
  setenv("KEST_REGISTRY_DIR", dir.c_str(), 1);
  {
    SharedMemory m;
    ASSERT_EQ(m.Open(UniqueName("private"), 100, true), R::Created);
    // With no hive file in the root, the new object is readable and writable only by its owner.
    EXPECT_EQ(ModeOf(UniqueName("private")), 0600u);
  }
  const auto hive = dir / "machine.reg";
  std::ofstream(hive) << "Kest Registry Hive 1\n";
  // A machine hive that grants its group read and write makes new objects 0660 as well.
  std::filesystem::permissions(hive, std::filesystem::perms(0660));
  {
    SharedMemory m;
    ASSERT_EQ(m.Open(UniqueName("group"), 100, true), R::Created);
    EXPECT_EQ(ModeOf(UniqueName("group")), 0660u);
  }
  if (saved)
    setenv("KEST_REGISTRY_DIR", savedValue.c_str(), 1);
  else
    unsetenv("KEST_REGISTRY_DIR");
  std::filesystem::remove_all(dir);
}

}  // namespace
