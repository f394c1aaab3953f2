// A registry root of its own in a temporary folder, every log line captured (nothing reaches the system
// log), a fake screen, and the kernel's test project (controller "K1", aggregate "A1" of 8 positions).
#pragma once

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

#include "kolt/block/fbtypes.h"
#include "kolt/testblocks.h"
#include "platform/registry.h"
#include "settings/store.h"
#include "ui/pel/fakes.h"
#include "vante/log.h"

namespace serveruitest {

using namespace kolt;

// One captured log line, with the level and text the log hook received.
struct LogLine {
  int level;
  std::string text;
};

class ServerUiTest : public kolt_test::ProjectFixture {
protected:
  void SetUp() override {
    std::string tmpl = (std::filesystem::temp_directory_path() / "kest-serverui-XXXXXX").string();
    // mkdtemp fills in the X's of the buffer in place and returns null on failure, so temp_ is set
    // only after it has succeeded.
    ASSERT_NE(nullptr, mkdtemp(tmpl.data()));
    temp_ = tmpl;
    // An earlier value is kept so that TearDown can put it back instead of just removing it.
    if (const char* old = std::getenv("KEST_REGISTRY_DIR")) saved_ = old;
    setenv("KEST_REGISTRY_DIR", (temp_ + "/registry").c_str(), 1);
    vante::SetLogSinks(&sinks_);
    vante::SetLogHook([this](std::string_view text, int level) {
      log.push_back({level, std::string(text)});
    });
    settings::InitSettingsStore();
    ProjectFixture::SetUp();
    AccessLevel = 0;
  }
  // Undoes SetUp in reverse: the project first, then the hook, which captures this, and the sinks.
  // The registry variable is then restored, the temporary folder removed, and the settings store
  // initialised again.
  void TearDown() override {
    ProjectFixture::TearDown();
    vante::SetLogHook(nullptr);
    vante::SetLogSinks(nullptr);
    if (saved_)
      setenv("KEST_REGISTRY_DIR", saved_->c_str(), 1);
    else
      unsetenv("KEST_REGISTRY_DIR");
    std::filesystem::remove_all(temp_);
    settings::InitSettingsStore();
    AccessLevel = 0;
  }

  // A default profile, as the configuration program leaves it.
  std::string Profile(const std::string& name = "Цех") {
    // Writes the default project settings under the profile's section and then reinitialises the
    // store. The section is returned so the test can read or write under it.
    const std::string section = settings::ProfileSection(name);
    settings::WriteDefaultPrj(section, true);
    settings::InitSettingsStore();
    return section;
  }
  static std::string HiveText(platform::Hive hive = platform::Hive::CurrentUser) {
    std::ifstream in(platform::HiveFilePath(hive), std::ios::binary);
    std::ostringstream s;
    s << in.rdbuf();
    return s.str();
  }
  // Keeps the order in which the lines arrived.
  std::vector<LogLine> LinesAt(int level) const {
    std::vector<LogLine> out;
    for (const LogLine& l : log)
      if (l.level == level) out.push_back(l);
    return out;
  }
  // Each line ends with a newline, so the lines "a" and "b" give "a\nb\n".
  std::string AllLogText() const {
    std::string all;
    for (const LogLine& l : log) all += l.text + "\n";
    return all;
  }

  std::vector<LogLine> log;
  peltest::FakeUi ui;
  std::string temp_;

private:
  // Discards event, console and debug output, so nothing reaches the system log while the hook
  // still records every line.
  struct NullSinks : vante::LogSinks {
    void Event(int, int, std::string_view) override {}
    void Console(std::string_view) override {}
    void Debug(std::string_view) override {}
  };
  NullSinks sinks_;
  // Stays empty when the variable was not set before the test.
  std::optional<std::string> saved_;
};

}  // namespace serveruitest
