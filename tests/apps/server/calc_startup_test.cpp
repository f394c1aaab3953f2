// The server's start-up puts the calculators' settings from the registry in force.
#include <gtest/gtest.h>
#include <stdlib.h>

#include <filesystem>
#include <string>

#include "apps/server/server_app.h"
#include "calc/exec/calc_startup.h"
#include "calc/exec/native_exec.h"
#include "platform/registry.h"
#include "platform/runwatch.h"

namespace {

// Writes a time limit of 250 and the emulated flag into a registry under a per-run temporary
// folder. It then checks that RegisterServerTypes applies both: the CPU time limit becomes 250 and
// native execution is switched off.
TEST(ServerStartUp, AppliesTheCalculatorSettingsOfTheRegistry) {
  const auto dir = std::filesystem::temp_directory_path() /
                   ("kest-calc-startup-" + std::to_string(::testing::UnitTest::GetInstance()->random_seed()));
  std::filesystem::create_directories(dir);
  setenv("KEST_REGISTRY_DIR", dir.string().c_str(), 1);
  {
    // The key exists only inside this block; its writes land in the folder named by
    // KEST_REGISTRY_DIR.
    const auto key = platform::RegistryKey::Create(platform::Hive::LocalMachine, calc::kCalcSettingsKey);
    key.WriteDword(calc::kTimeLimitValue, 250);
    key.WriteDword(calc::kEmulatedValue, 1);
  }
  if (!calc::NativeExecution()) GTEST_SKIP() << "KEST_CALC_EMULATED forces the emulated CPU already";
  // The limit must differ from 250 beforehand, or the later check would pass without the start-up
  // changing anything.
  ASSERT_NE(platform::CpuTimeLimit(), 250u);

  serverapp::RegisterServerTypes();
  EXPECT_EQ(platform::CpuTimeLimit(), 250u);
  EXPECT_FALSE(calc::NativeExecution());

  unsetenv("KEST_REGISTRY_DIR");
  std::filesystem::remove_all(dir);
}

}  // namespace
