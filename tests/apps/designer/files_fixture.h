// The designer's project windows over the kernel's main project in a temporary folder, with a scripted
// screen and a host that records what the window would do, for the tests of saving and loading.
#pragma once

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

#include "apps/designer/core/saver.h"
#include "apps/designer/core/windows.h"
#include "blocks/block_families.h"
#include "kolt/base/qvbputil.h"
#include "kolt/block/fbtypes.h"
#include "kolt/names/kernel_registration.h"
#include "kolt/project/agr.h"
#include "kolt/project/device.h"
#include "kolt/project/qvproject.h"
#include "kolt/testblocks.h"
#include "ui/pel/fakes.h"

namespace designertest {

using namespace kolt;

// Records calls instead of acting on widgets: counters for hides, rebuilds, cleared names and
// prepares, plus lists of recent files and stop reports.
class FilesHost : public designer::WindowHost {
public:
  void HideFBPages() override {
    ++hides;
    // Hiding the pages also clears DetailFB, the block being shown.
    kolt::DetailFB = nullptr;
  }
  bool PagesShown() const override { return false; }
  void RebuildTree() override { ++rebuilds; }
  void ClearTree() override {}
  void SelectAndShow(kolt::TFB*) override {}
  void UpdateDebugMenu() override {}
  void UpdateMonitorForms() override {}
  void AddRecentFile(const std::string& name) override { recent.push_back(name); }
  void ProjectFileNameCleared() override { ++nameCleared; }
  void RunFinished(bool report) override { stops.push_back(report); }
  void PrepareProjectForSave() override {
    ++prepares;
    // Forwards to the saver only while one is attached; SetUp attaches it after the saver exists,
    // and TearDown detaches it first.
    if (saver) saver->PrepareProjectForSave();
  }
  designer::TProjectSaver* saver = nullptr;
  int hides = 0, rebuilds = 0, nameCleared = 0, prepares = 0;
  std::vector<std::string> recent;
  std::vector<bool> stops;
};

// Each test gets its own folder and registry, the block types, ProgramKind 1, errors collected in
// shown, and a new project opened through the windows object.
class DesignerFiles : public ::testing::Test {
protected:
  void SetUp() override {
    auto* info = ::testing::UnitTest::GetInstance()->current_test_info();
    dir = std::filesystem::temp_directory_path() / ("kest_designer_files_" + std::to_string(::getpid()) +
                                                    "_" + info->test_suite_name() + "_" + info->name());
    std::filesystem::remove_all(dir);
    std::filesystem::create_directories(dir / "registry");
    ::setenv("KEST_REGISTRY_DIR", (dir / "registry").c_str(), 1);
    blocks::StartBlockTypes();
    kolt_test::RegisterTestTypes();
    kolt::ProgramKind = 1;
    Hooks().OnShowError = [this](const std::string& t) { shown.push_back(t); };
    // The windows object is built on the host, and the saver is built on the screen, the windows
    // and the host, so the windows must exist first.
    windows = std::make_unique<designer::TProjectWindows>(host);
    saver = std::make_unique<designer::TProjectSaver>(ui, *windows, host);
    host.saver = saver.get();
    windows->NewProject();
  }
  // TearDown undoes SetUp in reverse: saver detached, windows closed, saver then windows
  // destroyed, current project unset, kernel reset.
  void TearDown() override {
    host.saver = nullptr;
    windows->CloseAll();
    saver.reset();
    windows.reset();
    kolt::SetCurrentProject(nullptr);
    ResetKernelState();
    ::unsetenv("KEST_REGISTRY_DIR");
    std::filesystem::remove_all(dir);
  }
  // Dereferences the current project, which is valid from NewProject in SetUp until TearDown
  // unsets it.
  TProject& Prj() { return *kolt::CurrentProject(); }
  // Empties the current project and builds controller n, only on the middle level (no lower-level
  // files to ask about), with aggregate 1 holding a test block.
  TDevice* AddDevice(int n, const char* name) {
    // Number 1 starts from an empty project, while any other number adds to what is already there.
    if (n == 1) Prj().Clear();
    TDevice* dev = build().Device(n, name);
    dev->Flags |= fbOnlySU;
    build().Agr(dev, 1, "A1", 4);
    build().Block<kolt_test::TTestFB>(dev, 1, 1, "P", kolt_test::kTestSub);
    return dev;
  }
  // Returns a new builder bound to whichever project is current at the time, so it follows a
  // project replaced by a load.
  kolt_test::Builder build() { return kolt_test::Builder(Prj()); }
  std::string File(const std::string& name) const { return (dir / name).string(); }
  bool Exists(const std::string& name) const { return std::filesystem::exists(dir / name); }

  std::filesystem::path dir;
  FilesHost host;
  peltest::FakeUi ui;
  std::unique_ptr<designer::TProjectWindows> windows;
  std::unique_ptr<designer::TProjectSaver> saver;
  std::vector<std::string> shown;
};

}  // namespace designertest
