// The configurator's logic without widgets: the profile list with its default marks, the profile
// operations (which act on the registry at once), the values of the pages as the window shows them,
// their check and their save (all values or none), the level grid of the message viewer and the list
// of the lower-level controllers' files. The Qt window copies its boxes into these values and back.
#pragma once

#include <array>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "settings/store.h"
#include "ui/pel/ui_services.h"

namespace configapp {

inline constexpr size_t kMaxProfileName = 32;  // characters

struct ProfileItem {
  std::string name;
  int mark = 0;  // 1: marked default while editing
};

// Page "Общие": the boxes' texts.
struct TepValues {
  std::string PrjFileName, SQLInitStr, SysDbFileName, MenuPath, MainKadr, TepInterval;
};

// Page "Сеть".
struct NetValues {
  std::string PartnerAddres, PartnerPort, RefreshInterval, ReserveSQLDB;
  bool TwoServers = false, IsPriorityServer = false, EnableCurrData = false;
  std::string AllowedPeers, BindAddress, ShareMountRoot;
};

// Page "Отладка".
struct DebugValues {
  bool EnableSimulate = false, WithoutLowLevel = false, ImitMode = false, VeltaImit = false;
  std::vector<std::string> Addresses;  // the list's items
  std::string ImitIP;                  // the list's text
};

// One check box of the level grid.
struct LevelBox {
  bool checked = false;
  bool enabled = true;
};
struct LevelRow {
  LevelBox visible, sound, loop;
};

// Page "Верхний уровень": the options and the level grid over the three masks. Clearing a parent box
// clears and disables its children but keeps their bits, so checking it again brings them back.
class AlerterPage {
public:
  static constexpr int kLevels = 6;
  static const char* const kLevelNames[kLevels + 1];  // [1..6]

  void Load(const settings::AlerterOptions& options);
  void Visible(int level, bool on);
  void Sound(int level, bool on);
  void Loop(int level, bool on);
  // Whether the option boxes and the grid are enabled.
  bool OptionsEnabled() const { return options.ShowAlerter; }

  settings::AlerterOptions options;
  std::array<LevelRow, kLevels + 1> rows{};  // [1..6]

private:
  static void SetBit(uint8_t& mask, int level, bool on);
  static bool Bit(uint8_t mask, int level) { return (mask >> level) & 1; }
};

class ConfigModel {
public:
  // The local addresses for "Отладка"; tests give their own.
  using AddressSource = std::function<std::vector<std::string>()>;
  explicit ConfigModel(pel::UiServices& ui, AddressSource addresses = {});

  // --- Profiles ---
  void LoadProjects();
  void LoadPages();
  const std::vector<ProfileItem>& Items() const { return items_; }
  int SelectedIndex() const { return selected_; }
  const std::string& SelectedSection() const { return section_; }
  bool HasSelection() const { return selected_ >= 0; }
  // The default box shows the selected item's mark.
  bool DefaultChecked() const { return selected_ >= 0 && items_[selected_].mark == 1; }
  void Select(int index);
  // The default box was clicked: the selected item is marked, every other unmarked, whatever the box.
  void DefaultClicked();
  void AddProfile();
  void RenameProfile();
  void DeleteProfile();

  // --- Pages ---
  TepValues tep;
  NetValues net;
  DebugValues debug;
  AlerterPage alerter;
  std::vector<std::string> files;  // the lower-level controllers' project files

  bool PriorityEnabled() const { return net.TwoServers; }
  bool RefreshEnabled() const { return !net.EnableCurrData; }
  bool ImitListEnabled() const { return !debug.VeltaImit; }

  // The port box after a key: above 65535 the error box and the text before the key come back.
  std::string PortAfterKey(const std::string& before, const std::string& after);

  // The first invalid value as (field caption, text); nothing when every value can be saved.
  std::optional<std::pair<std::string, std::string>> FindInvalidValue() const;
  // "Применить" and "ОК": the default marks, then, for a selected profile, the file list and the
  // pages. An invalid value shows its box and writes nothing: false. Registry failures raise.
  bool SaveAll();

  // --- The file list ---
  void LoadFileList();
  void SaveFileList() const;
  // Adds the name unless the list holds it (exactly); else the information box.
  bool AddFile(const std::string& name);
  void ReplaceFile(int index, const std::string& name);
  void RemoveFile(int index);
  // The open dialog; the chosen name, empty when cancelled.
  std::string ChooseFile();

  // --- "..." buttons ---
  // A file of the page "Общие" (index 0 project, 1 system database, 2 menu, 3 main frame): the dialog
  // starts in the folder of the current file when it exists; the chosen name goes into the box.
  void ChooseTepFile(int which);
  // "..." of "Адрес:": a host name asked in an input box; its first IPv4 address, or nothing.
  void ChoosePartnerAddress();

private:
  std::optional<std::string> AskName(const std::string& caption, const std::string& prompt,
                                     const std::string& text);
  int IndexOf(const std::string& name) const;
  void LoadOptions();
  void SaveOptions() const;

  pel::UiServices& ui_;
  AddressSource addresses_;
  std::vector<ProfileItem> items_;
  int selected_ = -1;
  std::string section_;
};

}  // namespace configapp
