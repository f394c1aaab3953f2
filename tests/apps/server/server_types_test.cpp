// The block types of the server program: a project holding blocks of every family the designer can
// place (here the monitors, which the server once lacked) is saved and loaded again by the server.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>

#include "apps/server/server_app.h"
#include "blocks/control/pls.h"
#include "blocks/monitor/monitors.h"
#include "kolt/files/qvprjfile.h"
#include "kolt/manualtime.h"
#include "kolt/names/kernel_registration.h"
#include "kolt/project/agr.h"
#include "kolt/project/qvproject.h"
#include "kolt/testblocks.h"

namespace {

using namespace kolt;

TEST(ServerTypes, AProjectWithMonitorBlocksLoads) {
  serverapp::RegisterServerTypes();
  kolt_rec::ManualTime::Install(45000.5);
  const auto dir = std::filesystem::temp_directory_path() /
                   ("kest-monitors-" + std::to_string(::testing::UnitTest::GetInstance()->random_seed()));
  std::filesystem::create_directories(dir);
  const std::string path = (dir / "monitors.qvp").string();
  const uint16_t monitors[] = {blocks::kListMonitorSub, blocks::kTableMonitorSub, blocks::kArchiveMonitorSub};
  {
    TProject prj;
    ProjectScope scope(&prj);
    kolt_test::Builder b(prj);
    TDevice* dev = b.Device(1, "K1");
    dev->Flags |= fbOnlySU;
    b.Agr(dev, 1, "A1", 4);
    b.Block<blocks::TPls>(dev, 1, 1, "Gen", blocks::kPlsSub, catDiscrete);
    // Position 1 holds the generator block, so the monitors take positions 2 to 4 in array order:
    // kListMonitorSub at 2, kArchiveMonitorSub at 4.
    int pos = 2;
    for (uint16_t sub : monitors) {
      TFB* m = b.Block<TFB>(dev, 1, pos++, ("Mon" + std::to_string(sub)).c_str(), sub, catMonitor);
      m->SetRefCount(1);
      // Each monitor gets one reference; the load step checks that the same packed value comes
      // back.
      m->Ref(1) = PackRef(1, 1, 13);
    }
    SaveProjectFile(prj, path);
    // The project is cleared inside its scope, so the second block loads into a fresh project.
    prj.Clear();
  }
  {
    TProject prj;
    ProjectScope scope(&prj);
    LoadProjectFile(prj, path);
    TAgr* a1 = prj.Devices[1]->Agrs[1];
    for (int k = 0; k < 3; ++k) {
      // FBAt(2 + k) pairs with monitors[k] because the save loop placed the blocks in that order
      // from position 2.
      TFB* m = a1->FBAt(2 + k);
      ASSERT_NE(m, nullptr);
      EXPECT_EQ(m->BaseType, catMonitor);
      EXPECT_EQ(m->SubType, monitors[k]);
      EXPECT_EQ(m->Ref(1), PackRef(1, 1, 13));
    }
    prj.Clear();
  }
  std::filesystem::remove_all(dir);
  ResetKernelState();
}

}  // namespace
