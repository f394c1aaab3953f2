// A registry root of its own in a temporary folder with the shipped defaults imported, a fake
// resolver, and every log line captured (nothing reaches the system log).
#pragma once

#include <cstdlib>
#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <gtest/gtest.h>

#include "kolt/names/kernel_registration.h"
#include "platform/hostlookup.h"
#include "platform/registry.h"
#include "settings/store.h"
#include "vante/log.h"

namespace settings_test {

// One captured log line, holding the level the log hook was called with.
struct LogLine {
  int level;
  std::string text;
};

class SettingsFixture : public ::testing::Test {
protected:
  // Each test gets a fresh registry under its own mkdtemp folder; KEST_REGISTRY_DIR must be set
  // before ImportRegistryDefaults so the defaults land there, and the store is initialized last,
  // once the hooks are in place.
  void SetUp() override {
    std::string tmpl = (std::filesystem::temp_directory_path() / "kest-settings-XXXXXX").string();
    // mkdtemp replaces the XXXXXX in place, so tmpl holds the real folder name only after the call
    // succeeds.
    ASSERT_NE(nullptr, mkdtemp(tmpl.data()));
    temp_ = tmpl;
    if (const char* old = std::getenv("KEST_REGISTRY_DIR")) saved_ = old;
    setenv("KEST_REGISTRY_DIR", (temp_ + "/registry").c_str(), 1);
    settings::ImportRegistryDefaults(KEST_DATA_DIR);

    // Both lookups answer only from the maps: an unknown name gives no addresses and an unknown
    // address gives an empty name.
    platform::SetHostResolver({[this](const std::string& name) {
                                 auto it = forward.find(name);
                                 return it == forward.end() ? std::vector<uint32_t>{} : it->second;
                               },
                               [this](uint32_t addr) {
                                 auto it = reverse.find(addr);
                                 return it == reverse.end() ? std::string() : it->second;
                               }});
    platform::SetLocalHostNameSource([this] { return localName; });

    // The null sinks drop event, console and debug output, while the hook records every line with
    // its level.
    vante::SetLogSinks(&sinks_);
    vante::SetLogHook([this](std::string_view text, int level) {
      log.push_back({level, std::string(text)});
    });
    settings::InitSettingsStore();
  }

  // The hooks are removed and the environment variable restored before the folder is deleted; the
  // store is then initialized again, so no profile list from this test stays in it.
  void TearDown() override {
    vante::SetLogHook(nullptr);
    vante::SetLogSinks(nullptr);
    platform::SetHostResolver({});
    platform::SetLocalHostNameSource(nullptr);
    if (saved_)
      setenv("KEST_REGISTRY_DIR", saved_->c_str(), 1);
    else
      unsetenv("KEST_REGISTRY_DIR");
    std::filesystem::remove_all(temp_);
    settings::InitSettingsStore();
    kolt::ResetKernelState();  // the settings reader sets the kernel's switches
  }

  // A profile key; marked default when asked, then the store looks for the default again.
  std::string Profile(const std::string& name, bool isDefault = true) {
    // ProfileSection only builds the path; WriteDefaultPrj is what creates the key.
    const std::string section = settings::ProfileSection(name);
    settings::WriteDefaultPrj(section, isDefault);
    settings::InitSettingsStore();
    return section;
  }
  static platform::RegistryKey Key(const std::string& path,
                                   platform::Hive hive = platform::Hive::LocalMachine) {
    // Create opens the key and makes it when missing, so calling Key alone can create a profile
    // that has no DefaultPrj value.
    return platform::RegistryKey::Create(hive, path);
  }
  // Tests use it for warnings at level 4 and for report lines at level 2.
  std::vector<LogLine> LinesAt(int level) const {
    std::vector<LogLine> out;
    for (const LogLine& l : log)
      if (l.level == level) out.push_back(l);
    return out;
  }
  std::string AllLogText() const {
    std::string all;
    for (const LogLine& l : log) all += l.text + "\n";
    return all;
  }

  // The fake resolver reads these maps at call time, so a test can fill them at any point before
  // the code under test resolves.
  std::map<std::string, std::vector<uint32_t>> forward;
  std::map<uint32_t, std::string> reverse;
  // Returned by the local host-name source; tests set it before calling GetLocalComputerName.
  std::string localName = "testhost";
  std::vector<LogLine> log;
  // The temporary folder, visible to tests so they can build paths under it that do not exist.
  std::string temp_;

private:
  struct NullSinks : vante::LogSinks {
    void Event(int, int, std::string_view) override {}
    void Console(std::string_view) override {}
    void Debug(std::string_view) override {}
  };
  NullSinks sinks_;
  // Stays empty when the variable was unset, and TearDown then unsets it rather than writing an
  // empty value.
  std::optional<std::string> saved_;
};

}  // namespace settings_test
