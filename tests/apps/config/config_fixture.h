// The configurator's tests: a registry root of their own (the settings store's fixture), a scripted
// screen, and the model over both with fixed local addresses.
#pragma once

#include <fstream>
#include <iterator>
#include <memory>
#include <string>
#include <vector>

#include "apps/config/config_model.h"
#include "platform/registry.h"
#include "settings/settings_fixture.h"
#include "ui/pel/fakes.h"

namespace configtest {

using pel::MsgKind;
using platform::Hive;
using platform::RegistryKey;

class ConfigFixture : public settings_test::SettingsFixture {
protected:
  void SetUp() override {
    SettingsFixture::SetUp();
    model = std::make_unique<configapp::ConfigModel>(ui, [this] { return localAddresses; });
  }
  void TearDown() override {
    model.reset();
    SettingsFixture::TearDown();
  }
  // The local-machine hive file as it stands.
  static std::string HiveText() {
    std::ifstream f(platform::HiveFilePath(platform::Hive::LocalMachine), std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(f), std::istreambuf_iterator<char>());
  }
  void AddProfile(const std::string& name) {
    ui.textAnswers.push_back(name);
    model->AddProfile();
  }
  std::vector<std::string> Names() const {
    std::vector<std::string> out;
    for (const auto& item : model->Items()) out.push_back(item.name);
    return out;
  }
  static std::vector<std::string> ValueNames(const std::string& path) {
    const auto key = RegistryKey::Open(platform::Hive::LocalMachine, path);
    return key ? key->ValueNames() : std::vector<std::string>{};
  }

  peltest::FakeUi ui;
  std::vector<std::string> localAddresses{"192.168.1.255/192.168.1.5", "10.0.0.255/10.0.0.7"};
  std::unique_ptr<configapp::ConfigModel> model;
};

}  // namespace configtest
