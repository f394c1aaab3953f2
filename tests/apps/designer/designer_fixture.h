// A project in a temporary folder with lower-level controllers of real block types, the registry root
// moved for the test, and the kernel's state reset afterwards.
#pragma once

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

#include "blocks/block_families.h"
#include "blocks/control/pls.h"
#include "kolt/base/qvbputil.h"
#include "kolt/block/fbtypes.h"
#include "kolt/names/kernel_registration.h"
#include "kolt/project/agr.h"
#include "kolt/project/device.h"
#include "kolt/project/qvproject.h"
#include "kolt/testblocks.h"

namespace designertest {

using namespace kolt;

class DesignerProject : public ::testing::Test {
protected:
  void SetUp() override {
    auto* info = ::testing::UnitTest::GetInstance()->current_test_info();
    dir = std::filesystem::temp_directory_path() / ("kest_designer_" + std::to_string(::getpid()) + "_" +
                                                    info->test_suite_name() + "_" + info->name());
    // Removing first means a folder left by an earlier run with the same process id and test name
    // starts empty.
    std::filesystem::remove_all(dir);
    std::filesystem::create_directories(dir / "registry");
    ::setenv("KEST_REGISTRY_DIR", (dir / "registry").c_str(), 1);
    // Real block types and the test block types are registered in every SetUp, and TearDown resets
    // the kernel state after each test.
    blocks::StartBlockTypes();
    kolt_test::RegisterTestTypes();
    scope_ = std::make_unique<ProjectScope>(&prj);
    prj.FileName = (dir / "Plant.QVP").string();
    // Error messages go into shown instead of a dialog, so tests can check how many were raised
    // and what they say.
    Hooks().OnShowError = [this](const std::string& t) { shown.push_back(t); };
  }
  // The project is cleared while its scope is still installed; only then is the scope dropped, the
  // kernel reset, the registry variable unset and the folder removed.
  void TearDown() override {
    prj.Clear();
    scope_.reset();
    ResetKernelState();
    ::unsetenv("KEST_REGISTRY_DIR");
    std::filesystem::remove_all(dir);
  }
  // Controller n with aggregate 1 holding a pulse generator; it runs on the lower level unless flagged.
  TDevice* AddDevice(int n, const char* name) {
    // Aggregate 1 gets two positions, and the pulse generator goes in position 1 with Tm0 = 100
    // and Tm1 = 50, which Pls(n) later reads back.
    TDevice* dev = build.Device(n, name);
    build.Agr(dev, 1, "A1", 2);
    blocks::TPls* pls = build.Block<blocks::TPls>(dev, 1, 1, "Gen", blocks::kPlsSub, catDiscrete);
    pls->Tm0 = 100;
    pls->Tm1 = 50;
    return dev;
  }
  // Assumes AddDevice(n) was called: it casts block 1 of aggregate 1 without a check.
  blocks::TPls* Pls(int n) { return static_cast<blocks::TPls*>(prj.Devices[n]->Agrs[1]->FBAt(1)); }
  std::string File(const std::string& name) const { return (dir / name).string(); }
  bool Exists(const std::string& name) const { return std::filesystem::exists(dir / name); }
  // Writes the text "old" so a test can tell whether a later step replaced the file or left it
  // alone.
  void Touch(const std::string& name) const { std::ofstream(dir / name) << "old"; }

  std::filesystem::path dir;
  TProject prj;
  kolt_test::Builder build{prj};
  std::vector<std::string> shown;

private:
  std::unique_ptr<ProjectScope> scope_;
};

}  // namespace designertest
