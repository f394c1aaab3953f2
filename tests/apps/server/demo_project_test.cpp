// The demonstration project of `make run`, built here from the registered block types and compared
// with the shipped file (KEST_REGEN_GOLDEN=1 rewrites it).
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>

#include "apps/server/server_app.h"
#include "blocks/control/pls.h"
#include "kolt/files/qvprjfile.h"
#include "kolt/manualtime.h"
#include "kolt/names/kernel_registration.h"
#include "kolt/project/qvproject.h"
#include "kolt/testblocks.h"

namespace {

using namespace kolt;

std::string ReadFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

// One controller on the middle level; a pulse generator that flips every scan and one that flips
// every second, both running without end, every field of theirs archived and sent up.
void BuildDemo(TProject& prj) {
  kolt_test::Builder b(prj);
  TDevice* dev = b.Device(1, "DEMO");
  dev->Flags |= fbOnlySU;
  b.Agr(dev, 1, "Pulses", 4);
  const std::pair<const char*, int32_t> gens[] = {{"Scan", 1}, {"Second", 100}};
  int pos = 1;
  for (const auto& [name, ticks] : gens) {
    auto* pls = b.Block<blocks::TPls>(dev, 1, pos++, name, blocks::kPlsSub, catDiscrete);
    // ADir follows the block's own StartImmediately, a setpoint kept in the file.
    pls->StartImmediately = 1;
    pls->Ref(3) = PackRef(1, uint32_t(pls->FBIndex), 13);
    pls->Tm0 = ticks;
    pls->Tm1 = ticks;
    for (auto& state : pls->FieldStates) state.Archive = state.SendUp = 1;
  }
}

TEST(DemoProject, BuiltFromRegisteredTypesMatchesTheShippedFile) {
  serverapp::RegisterServerTypes();
  kolt_rec::ManualTime::Install(45000.5);
  const std::string golden = std::string(KEST_DATA_DIR) + "/demo/demo.qvp";
  const auto dir = std::filesystem::temp_directory_path() /
                   ("kest-demo-" + std::to_string(::testing::UnitTest::GetInstance()->random_seed()));
  std::filesystem::create_directories(dir);
  const std::string path = (dir / "demo.qvp").string();
  {
    TProject prj;
    ProjectScope scope(&prj);
    BuildDemo(prj);
    SaveProjectFile(prj, path);
    prj.Clear();
  }
  if (const char* regen = std::getenv("KEST_REGEN_GOLDEN"); regen && std::string(regen) == "1")
    std::filesystem::copy_file(path, golden, std::filesystem::copy_options::overwrite_existing);
  const std::string built = ReadFile(path);
  EXPECT_FALSE(built.empty());
  EXPECT_EQ(built, ReadFile(golden));
  // The file loads back with its two generators running.
  {
    TProject prj;
    ProjectScope scope(&prj);
    LoadProjectFile(prj, golden);
    ASSERT_EQ(prj.DeviceCount(), 1);
    auto* pls = dynamic_cast<blocks::TPls*>(prj.Devices[1]->Agrs[1]->FBAt(1));
    ASSERT_NE(pls, nullptr);
    EXPECT_EQ(pls->StartImmediately, 1);
    EXPECT_EQ(pls->Ref(3), PackRef(1, 1, 13));
    EXPECT_TRUE(prj.Devices[1]->RunsOnSU());
    prj.Clear();
  }
  std::filesystem::remove_all(dir);
  ResetKernelState();
}

}  // namespace
