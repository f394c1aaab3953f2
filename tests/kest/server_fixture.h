// The server runtime's test fixture: a registry root of its own with a default profile, the kernel's
// record test types plus a block that counts its Initialize calls, hand-driven kernel time, every log
// line captured (from any thread), error boxes and window-thread posts caught, and a temporary folder
// for project files.
#pragma once

#include <gtest/gtest.h>

#include <atomic>
#include <filesystem>
#include <functional>
#include <mutex>
#include <string>
#include <vector>

#include "kest/cache/fb_data_cache.h"
#include "kest/server/project_loading.h"
#include "kolt/base/qvbputil.h"
#include "kolt/fixtureproject.h"
#include "kolt/manualtime.h"
#include "kolt/names/kernel_registration.h"
#include "settings/settings_fixture.h"
#include "vante/leak.h"
#include "vante/log.h"
#include "vante/winsys.h"

namespace kest_test {

using namespace kolt;

// A counter that counts how often it is initialized, in any project.
constexpr uint16_t kInitCountSub = 950;
class TInitCountFB : public kolt_rec::TCounterFB {
public:
  TInitCountFB(uint8_t agr, uint16_t pos) : TCounterFB(agr, pos) { SubType = kInitCountSub; }
  static inline std::atomic<int> initialized{0};
  void Initialize() override {
    ++initialized;
    TCounterFB::Initialize();
  }
};

inline void RegisterServerTestTypes() {
  static std::once_flag once;
  std::call_once(once, [] {
    kolt_rec::RegisterRecordTypes();
    static TFbClassRec rec{&CreateFbOf<TInitCountFB>, kolt_rec::kCat, kInitCountSub, 0, 0, nullptr};
    RegisterFbClass(rec);
  });
}

class ServerFixture : public settings_test::SettingsFixture {
protected:
  void SetUp() override {
    SettingsFixture::SetUp();
    vante::SetLogHook([this](std::string_view text, int level) {
      std::lock_guard<std::mutex> g(logLock_);
      lines_.push_back({level, std::string(text)});
    });
    RegisterServerTestTypes();
    kolt_rec::ManualTime::Install(45000.5);
    Hooks().OnShowError = [this](const std::string& t) { Keep(kernelErrors, t); };
    vante::SetOnErrorBox([this](std::string_view t) { Keep(boxes, std::string(t)); });
    vante::SetPostHook([this](std::function<void()> call) {
      std::lock_guard<std::mutex> g(logLock_);
      posted_.push_back(std::move(call));
    });
    TInitCountFB::initialized = 0;
    section = Profile("Цех1");
  }
  void TearDown() override {
    RunPosted();
    vante::SetPostHook(nullptr);
    vante::SetOnErrorBox([](std::string_view text) { vante::ShowAppError(text, 4); });
    kest::CleanProject(&MainProject());
    kest::SetServerArguments({});
    kest::HangMainLoop = 0;  // an update pass on an advanced clock sets it for the whole program
    SettingsFixture::TearDown();
  }

  // Runs what other threads posted to the window thread; answers how many calls ran.
  int RunPosted() {
    std::vector<std::function<void()>> calls;
    {
      std::lock_guard<std::mutex> g(logLock_);
      calls.swap(posted_);
    }
    for (auto& c : calls) c();
    return int(calls.size());
  }

  std::vector<settings_test::LogLine> Lines() {
    std::lock_guard<std::mutex> g(logLock_);
    return lines_;
  }
  // Lines at the level that contain the text.
  int CountLines(int level, const std::string& text) {
    int n = 0;
    for (const auto& l : Lines())
      if (l.level == level && l.text.find(text) != std::string::npos) ++n;
    return n;
  }
  std::string LogText() {
    std::string all;
    for (const auto& l : Lines()) all += std::to_string(l.level) + " " + l.text + "\n";
    return all;
  }

  std::string PathOf(const std::string& name) const { return temp_ + "/" + name; }

  // The kernel's file fixture with a counting block in Dev1.Feed position 2, saved to the name.
  std::string SaveFixture(const std::string& name, const std::function<void(kolt_rec::Fixture&)>& edit = {}) {
    TProject prj;
    ProjectScope scope(&prj);
    kolt_rec::Fixture f = kolt_rec::BuildFixture(prj);
    kolt_test::Builder(prj).Block<TInitCountFB>(f.d1, 2, 2, "Counted", kInitCountSub);
    if (edit) edit(f);
    const std::string path = PathOf(name);
    SaveProjectFile(prj, path);
    prj.Clear();
    return path;
  }

  std::string section;
  std::vector<std::string> kernelErrors, boxes;

private:
  void Keep(std::vector<std::string>& list, std::string text) {
    std::lock_guard<std::mutex> g(logLock_);
    list.push_back(std::move(text));
  }
  std::mutex logLock_;
  std::vector<settings_test::LogLine> lines_;
  std::vector<std::function<void()>> posted_;
};

}  // namespace kest_test
