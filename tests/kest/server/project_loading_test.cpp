// Loading and freeing projects on worker threads: the profile's file, boxes for a missing file, a
// failed load that leaves nothing behind and starts no controller, loads from memory, and projects
// that are only compared.
#include "kest/server/project_loading.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <thread>

#include "blocks/control/shifts.h"
#include "kest/server/server_globals.h"
#include "kest/server_fixture.h"
#include "kolt/block/fbstring.h"
#include "kolt/project/project_lock.h"
#include "kolt/testblocks.h"
#include "settings/store.h"
#include "vante/exceptions.h"

namespace kest_test {
namespace {

namespace fs = std::filesystem;

class ProjectLoading : public ServerFixture {};

// One profile goes through three loads: the first reads the file and starts its blocks, the second
// finds the project already loaded, and the third, with the second argument true, reloads from the
// file.
TEST_F(ProjectLoading, TheProfilesProjectLoadsOnceAndReloadsOnRequest) {
  const std::string file = SaveFixture("plant.qvp");
  settings::WritePrjFileName(section, file);
  ASSERT_TRUE(kest::LoadMainProject(true, false)) << LogText();
  EXPECT_TRUE(kest::ProjectLoaded.load());
  TProject& main = MainProject();
  EXPECT_EQ(main.DeviceCount(), 2);
  // The stored name is absolute and normalized, so the expectation normalizes the path SaveFixture
  // returned in the same way.
  EXPECT_EQ(main.FileName, fs::absolute(file).lexically_normal().string());
  // The fixture's only counting block is Dev1.Feed.Counted, so one Initialize call means the main
  // project was started once.
  EXPECT_EQ(TInitCountFB::initialized, 1) << "the main project is started";
  EXPECT_NE(main.FindFBByName("Dev1.Feed.Counted"), nullptr);

  // With the file deleted, the next call can only succeed by keeping what is already in memory.
  fs::remove(file);
  EXPECT_TRUE(kest::LoadMainProject(true, false)) << "a loaded project is kept without reading the file";
  EXPECT_EQ(main.DeviceCount(), 2);

  // A forced reload of a missing file fails and leaves the main project empty rather than holding
  // the old devices.
  EXPECT_FALSE(kest::LoadMainProject(true, true));
  EXPECT_FALSE(kest::ProjectLoaded.load());
  EXPECT_EQ(main.DeviceCount(), 0);
  const std::string text = "Файл проекта (" + file + ") не обнаружен на диске.";
  EXPECT_EQ(CountLines(5, text), 1);
  // The box does not appear on this thread; it waits in the posted calls until RunPosted runs
  // them.
  EXPECT_TRUE(boxes.empty()) << "the box is posted to the window thread";
  EXPECT_EQ(RunPosted(), 1);
  EXPECT_EQ(boxes, std::vector<std::string>{text});
}

TEST_F(ProjectLoading, ABlankFileNameShowsOneBoxAtATime) {
  settings::WritePrjFileName(section, "   ");
  EXPECT_FALSE(kest::LoadMainProject(true, false));
  // The second failure logs its line again but posts no second box while the first is still
  // pending.
  EXPECT_FALSE(kest::LoadMainProject(true, false)) << "the restart retries while the box is open";
  EXPECT_EQ(CountLines(5, "Не задан файл проекта."), 2);
  EXPECT_EQ(RunPosted(), 1);
  EXPECT_EQ(boxes, std::vector<std::string>{"Не задан файл проекта."});
  // After the pending box has run, an empty file name posts a new box.
  EXPECT_FALSE(kest::LoadProjectFromFile(&MainProject(), ""));
  EXPECT_EQ(RunPosted(), 1) << "once closed, the box may show again";

  // On the window thread itself the box shows at once.
  std::thread window([] {
    // Once this thread is marked as the window thread, ShowProjectErrorBox calls the box hook
    // directly and posts nothing.
    vante::MarkWindowThread();
    kest::ShowProjectErrorBox("на окне");
  });
  window.join();
  EXPECT_EQ(boxes.back(), "на окне");
  EXPECT_EQ(RunPosted(), 0);
}

TEST_F(ProjectLoading, TheFirstArgumentNamesTheFileUnlessTheProfileIsAsked) {
  const std::string fromArg = SaveFixture("arg.qvp");
  settings::WritePrjFileName(section, PathOf("profile.qvp"));
  // The spaces around the first argument are trimmed before it is used, since the load below
  // succeeds.
  kest::SetServerArguments({"  " + fromArg + " ", "-x"});
  EXPECT_TRUE(kest::LoadMainProject(false, false)) << LogText();
  // Asking for the profile's file with a forced reload reads profile.qvp, which was never saved.
  EXPECT_FALSE(kest::LoadMainProject(true, true)) << "the profile's file does not exist";
  EXPECT_EQ(CountLines(5, "profile.qvp"), 1);
}

TEST_F(ProjectLoading, AFileThatFailsToParseLeavesNothingAndStartsNoController) {
  // The values section cut off: the structure pass has created every block when the read fails.
  const std::string file = SaveFixture("cut.qvp");
  fs::resize_file(file, fs::file_size(file) - 40);
  const std::string garbage = PathOf("garbage.qvp");
  // This file of 64 identical bytes is not a project file at all.
  kolt_rec::WriteFileBytes(garbage, kolt_rec::Bytes(64, 0x5A));

  TProject& main = MainProject();
  // A good load comes first, so each failure below is checked against a target that held devices;
  // this load also accounts for the single Initialize call.
  ASSERT_TRUE(kest::LoadProjectFromFile(&main, SaveFixture("good.qvp")));
  EXPECT_EQ(TInitCountFB::initialized, 1);
  for (const std::string& bad : {file, garbage}) {
    SCOPED_TRACE(bad);
    EXPECT_FALSE(kest::LoadProjectFromFile(&main, bad));
    // Each failed load clears whatever the previous load left in the target.
    EXPECT_EQ(main.DeviceCount(), 0) << "a failed load leaves the target empty";
    EXPECT_EQ(CountLines(5, "при загрузке проекта " + bad + "."), 1) << LogText();
  }
  // The kernel reports what it could not read and aborts; the log points there and names the file.
  EXPECT_EQ(CountLines(5,
                       "Ошибка (файл поврежден или не является файлом проекта, причина указана выше) при "
                       "загрузке проекта " +
                           file + "."),
            1)
      << LogText();
  // One kernel error per bad file: the cut file names the block it could not read, and the garbage
  // file gets the format error.
  ASSERT_EQ(kernelErrors.size(), 2u);
  EXPECT_NE(kernelErrors[0].find("Dev2.Remote.RCnt"), std::string::npos) << kernelErrors[0];
  EXPECT_EQ(kernelErrors[1], "Неверный формат QVP-файла");
  EXPECT_EQ(TInitCountFB::initialized, 1) << "no controller of a half-read project was initialized";
}

TEST_F(ProjectLoading, FromMemoryTheFileNameIsClearedAndAShortImageFails) {
  const kolt_rec::Bytes image = kolt_rec::ReadFileBytes(SaveFixture("sent.qvp"));
  TProject& main = MainProject();
  main.FileName = "/old/name.qvp";
  // There is no file behind a memory image, so the old name is dropped.
  ASSERT_TRUE(kest::LoadProjectFromMemory(&main, image.data(), image.size())) << LogText();
  EXPECT_EQ(main.DeviceCount(), 2);
  EXPECT_TRUE(main.FileName.empty());

  // Half an image fails to load and empties the target, just as a bad file does.
  EXPECT_FALSE(kest::LoadProjectFromMemory(&main, image.data(), image.size() / 2));
  EXPECT_EQ(main.DeviceCount(), 0);
  EXPECT_EQ(CountLines(5, "при загрузке проекта из памяти."), 1) << LogText();
  EXPECT_FALSE(kest::LoadProjectFromMemory(&main, nullptr, 10));
  // The count is still one, from the successful load of the full image.
  EXPECT_EQ(TInitCountFB::initialized, 1);
}

TEST_F(ProjectLoading, AProjectOnlyComparedWithTheRunningOneIsNotStarted) {
  const std::string file = SaveFixture("plant.qvp");
  TProject scratch;
  // No main project is loaded yet, so any project loaded now is started.
  ASSERT_TRUE(kest::LoadProjectFromFile(&scratch, file));
  EXPECT_EQ(TInitCountFB::initialized, 1) << "nothing runs yet: a project loaded now is started";

  settings::WritePrjFileName(section, file);
  ASSERT_TRUE(kest::LoadMainProject(true, false));
  // Loading the main project starts its own copy of the counting block.
  EXPECT_EQ(TInitCountFB::initialized, 2);
  TProject compared;
  ASSERT_TRUE(kest::LoadProjectFromFile(&compared, file));
  EXPECT_EQ(compared.DeviceCount(), 2);
  EXPECT_EQ(TInitCountFB::initialized, 2)
      << "while the main project is loaded, another one only gets its extenders";

  // Cleaning projects other than the main one leaves the loaded flag set.
  kest::CleanProject(&compared);
  kest::CleanProject(&scratch);
  EXPECT_EQ(compared.DeviceCount(), 0);
  EXPECT_TRUE(kest::ProjectLoaded.load()) << "cleaning another project keeps the main one";
  // A null target is accepted before the main project is cleaned.
  kest::CleanProject(nullptr);
  kest::CleanProject(&MainProject());
  EXPECT_FALSE(kest::ProjectLoaded.load());
  // Cleaning the main project clears its file name as well as the loaded flag.
  EXPECT_TRUE(MainProject().FileName.empty());
}

TEST_F(ProjectLoading, TheLockIsFreedOnlyWhenNoLongerHeld) {
  kest::InitProjectLock();
  EXPECT_TRUE(kest::ProjectLockInUse());
  {
    ProjectLockGuard held;
    // Freeing the lock while a ProjectLockGuard holds it raises an assertion failure and leaves
    // the lock in use.
    EXPECT_THROW(kest::FreeProjectLock(), vante::EAssertionFailed);
  }
  kest::FreeProjectLock();
  EXPECT_FALSE(kest::ProjectLockInUse());
}

}  // namespace
}  // namespace kest_test

namespace kest_test {
namespace {

TEST(ServerGlobals, TheSystemDatabaseTextsAreStringCellsThatClear) {
  kolt::StrSet(kest::MasterDbName(), "SRV-A:/var/db/sys.fdb");
  kolt::StrSet(kest::SlaveDbName(), "SRV-B:/var/db/sys.fdb");
  const uint32_t master = kest::MasterDbName();
  // The extra reference lets the handle outlive the cell, so its count can be checked after the
  // clear.
  kolt::StrAddRef(master);  // a tag's copy
  EXPECT_EQ(kolt::StrView(kest::MasterDbName()), "SRV-A:/var/db/sys.fdb");
  // The clear zeroes both cells and drops each cell's reference; the test then releases the last
  // one itself.
  kest::ClearServerGlobals();
  EXPECT_EQ(kest::MasterDbName(), 0u);
  EXPECT_EQ(kest::SlaveDbName(), 0u);
  EXPECT_EQ(kolt::StrRefCount(master), 1) << "the cell let go of its reference";
  kolt::StrRelease(master);
}

TEST_F(ProjectLoading, AReloadPutsTheFilesWorkShiftsInForce) {
  static TFbClassRec shiftsType{
      &CreateFbOf<blocks::TShift>, catMiddleLevel, blocks::kShiftSub, 0, 0, nullptr};
  // The lookup keeps repeated runs in one process from registering the class twice.
  if (!FindFbClass(catMiddleLevel, blocks::kShiftSub, 0)) RegisterFbClass(shiftsType);
  // Saves the fixture with a Calendar aggregate on d2 whose Shifts block holds one shift; start
  // and end are fractions of a day, so 8.0 / 24 is 08:00.
  auto withShift = [this](const std::string& name, double start, double end) {
    return SaveFixture(name, [&](kolt_rec::Fixture& f) {
      kolt_test::Builder b(*CurrentProject());
      b.Agr(f.d2, 2, "Calendar", 1);
      b.Block<blocks::TShift>(f.d2, 2, 1, "Shifts", blocks::kShiftSub)->List().Add({start, end});
    });
  };
  auto shiftsBlock = [](TProject& p) {
    return dynamic_cast<blocks::TShift*>(p.FindFBByName("Dev2.Calendar.Shifts"));
  };
  // The fixture's clock stands at 12:00.
  TProject& main = MainProject();
  ASSERT_TRUE(kest::LoadProjectFromFile(&main, withShift("day.qvp", 8.0 / 24, 20.0 / 24))) << LogText();
  blocks::TShift* first = shiftsBlock(main);
  ASSERT_NE(first, nullptr);
  // The project's shift list is the block's own list, and the current shift is the one that
  // contains noon, here 08:00 to 20:00.
  EXPECT_EQ(main.Shifts, &first->List());
  ASSERT_NE(main.CurrentShift, nullptr);
  EXPECT_DOUBLE_EQ(main.CurrentShift->Start, 8.0 / 24);

  // The reloaded file's block takes the place the old one gives up.
  ASSERT_TRUE(kest::LoadProjectFromFile(&main, withShift("noon.qvp", 11.0 / 24, 13.0 / 24))) << LogText();
  EXPECT_TRUE(kernelErrors.empty()) << kernelErrors.front();
  blocks::TShift* second = shiftsBlock(main);
  ASSERT_NE(second, nullptr);
  // Both files have a shift that contains noon, so only the start time of 11:00 shows that the new
  // list is in force.
  EXPECT_EQ(main.Shifts, &second->List());
  ASSERT_NE(main.CurrentShift, nullptr);
  EXPECT_DOUBLE_EQ(main.CurrentShift->Start, 11.0 / 24);

  // Cleaning resets both pointers along with the blocks they point into.
  kest::CleanProject(&main);
  EXPECT_EQ(main.Shifts, nullptr);
  EXPECT_EQ(main.CurrentShift, nullptr);
}

}  // namespace
}  // namespace kest_test
