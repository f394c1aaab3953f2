/*
 * Holds the configurator's state behind the window and moves it between the registry profiles and
 * the page values. LoadProjects reads the profile list and its default marks, then LoadPages fills
 * the file list and the page values for the selected profile's section. Adding, renaming and
 * deleting a profile change the registry at once. Default marks and page values are written only
 * by SaveAll, and only after FindInvalidValue finds nothing wrong. The alerter grid keeps three
 * bit masks in step with its check boxes, and each level cascades from visible to sound to loop.
 */
#include "apps/config/config_model.h"

#include <algorithm>
#include <climits>
#include <filesystem>
#include <stdexcept>

#include "kolt/ports/wsinit.h"
#include "platform/registry.h"
#include "vante/textcase.h"

namespace configapp {

using pel::MsgKind;
using platform::Hive;
using platform::RegistryKey;

// Entry 0 is empty so the array can be indexed by level 1-6 directly.
const char* const AlerterPage::kLevelNames[kLevels + 1] = {
    "", "Норма", "Отладочный", "Информационный", "Предупредительный", "Предаварийный", "Аварийный"};

namespace {

// A whole number as the strict conversion takes it: an optional sign and digits that fit 32 bits.
std::optional<int> StrictInt(const std::string& text) {
  size_t i = 0;
  if (i < text.size() && (text[i] == '+' || text[i] == '-')) ++i;
  // An empty text or a lone sign is not a number; blanks are not accepted anywhere.
  if (i == text.size()) return std::nullopt;
  long long v = 0;
  for (size_t k = i; k < text.size(); ++k) {
    if (text[k] < '0' || text[k] > '9') return std::nullopt;
    v = v * 10 + (text[k] - '0');
    // The running value may reach INT_MAX + 1 so that INT_MIN's digits pass; anything larger stops
    // here, long before long long could overflow.
    if (v > static_cast<long long>(INT_MAX) + 1) return std::nullopt;
  }
  // For example, "-2147483648" builds 2147483648, becomes INT_MIN and passes the next check, while
  // "+2147483648" stays above INT_MAX and fails.
  if (text[0] == '-') v = -v;
  if (v > INT_MAX || v < INT_MIN) return std::nullopt;
  return static_cast<int>(v);
}

// The first `count` characters of a UTF-8 text.
std::string CutChars(const std::string& text, size_t count, size_t& total) {
  total = 0;
  size_t cut = text.size();
  for (size_t i = 0; i < text.size(); ++i) {
    // Continuation bytes (10xxxxxx) are skipped, so total counts code points, not bytes.
    if ((static_cast<unsigned char>(text[i]) & 0xC0) == 0x80) continue;
    // cut ends up at the byte where character count + 1 begins. For example, "абв" with count 2
    // gives total 3 and cut at byte 4, so the result is "аб".
    if (total == count) cut = i;
    ++total;
  }
  return total > count ? text.substr(0, cut) : text;
}

std::string FolderOfExisting(const std::string& file) {
  std::error_code ec;
  // The error_code overload keeps a failed check from throwing. An empty or missing file gives an
  // empty folder, and the dialog gets that as its start.
  if (file.empty() || !std::filesystem::exists(file, ec)) return {};
  return std::filesystem::path(file).parent_path().string();
}

}  // namespace

// --- The level grid ---

void AlerterPage::SetBit(uint8_t& mask, int level, bool on) {
  mask = static_cast<uint8_t>(on ? (mask | (1u << level)) : (mask & ~(1u << level)));
}

void AlerterPage::Load(const settings::AlerterOptions& o) {
  options = o;
  // Each level goes through Visible, so the enabled states of its sound and loop boxes follow from
  // the loaded masks.
  for (int level = 1; level <= kLevels; ++level) Visible(level, Bit(options.MsgShowMask, level));
}

void AlerterPage::Visible(int level, bool on) {
  rows[level].visible.checked = on;
  SetBit(options.MsgShowMask, level, on);
  // The sound box shows checked only when the level is visible and its stored bit is set; the bit
  // itself is left for Sound to decide.
  Sound(level, on && Bit(options.MsgSoundMask, level));
}

void AlerterPage::Sound(int level, bool on) {
  LevelBox& box = rows[level].sound;
  box.checked = on;
  box.enabled = rows[level].visible.checked;
  // A disabled box writes nothing, so its bit survives. For example, with the sound bit set,
  // unchecking visible shows sound unchecked and disabled, and checking visible again brings it
  // back checked.
  if (box.enabled) SetBit(options.MsgSoundMask, level, on);
  // The loop box cascades from sound in the same way sound cascades from visible.
  Loop(level, on && box.enabled && Bit(options.MsgLoopMask, level));
}

void AlerterPage::Loop(int level, bool on) {
  LevelBox& box = rows[level].loop;
  box.checked = on;
  box.enabled = rows[level].sound.checked;
  if (box.enabled) SetBit(options.MsgLoopMask, level, on);
}

// --- Profiles ---

ConfigModel::ConfigModel(pel::UiServices& ui, AddressSource addresses)
    : ui_(ui), addresses_(std::move(addresses)) {
  // Without a source given, the local addresses are listed again on every page load.
  if (!addresses_)
    addresses_ = [] {
      std::vector<std::string> list;
      kolt::ListLocalAddresses(list);
      return list;
    };
}

void ConfigModel::LoadProjects() {
  items_.clear();
  // The selection is cleared first, so a failed list read leaves no profile and no pages loaded.
  selected_ = -1;
  section_.clear();
  std::vector<std::string> names;
  int first = -1;
  if (!settings::GetProjectList(&names, first)) return;
  for (size_t i = 0; i < names.size(); ++i) {
    ProfileItem item{names[i], 0};
    if (settings::ReadDefaultPrj(settings::ProfileSection(names[i]))) {
      item.mark = 1;
      selected_ = static_cast<int>(i);  // with several marked, the last one is shown
      section_ = settings::ProfileSection(names[i]);
    }
    items_.push_back(item);
  }
  // LoadPages does nothing when no profile was marked default.
  LoadPages();
}

void ConfigModel::LoadPages() {
  if (section_.empty()) return;
  LoadFileList();
  LoadOptions();
}

void ConfigModel::Select(int index) {
  if (index < 0 || index >= static_cast<int>(items_.size())) return;
  selected_ = index;
  section_ = settings::ProfileSection(items_[index].name);
  LoadPages();
}

void ConfigModel::DefaultClicked() {
  if (selected_ < 0) return;
  // This changes only the marks in memory; SaveAll writes them to the registry.
  for (size_t i = 0; i < items_.size(); ++i) items_[i].mark = static_cast<int>(i) == selected_ ? 1 : 0;
}

int ConfigModel::IndexOf(const std::string& name) const {
  // Names are compared in upper case, so "Main" and "MAIN" count as one profile.
  const std::string key = vante::UpperCase(name);
  for (size_t i = 0; i < items_.size(); ++i)
    if (vante::UpperCase(items_[i].name) == key) return static_cast<int>(i);
  return -1;
}

std::optional<std::string> ConfigModel::AskName(const std::string& caption, const std::string& prompt,
                                                const std::string& text) {
  const std::optional<std::string> answer = ui_.AskText(caption, prompt, text);
  if (!answer) return std::nullopt;
  // Blanks are trimmed first, so an all-blank answer counts as no name.
  std::string name = settings::TrimBlanks(*answer);
  if (name.empty()) {
    ui_.Ask(MsgKind::Information, "Не задано имя проекта, проект не будет добавлен.", pel::mbOk);
    return std::nullopt;
  }
  // A "\" would make a nested key, which the list shows as another profile.
  if (name.find('\\') != std::string::npos) {
    ui_.Ask(MsgKind::Error, "Имя проекта не может содержать символ '\\'.", pel::mbOk);
    return std::nullopt;
  }
  size_t chars = 0;
  const std::string cut = CutChars(name, kMaxProfileName, chars);
  if (chars > kMaxProfileName) {
    pel::AskOptions o;
    o.title = "Предупреждение";
    ui_.Ask(MsgKind::Warning,
            "Имя проекта превышает " + std::to_string(kMaxProfileName) +
                " символа, лишние символы будут удалены.",
            pel::mbOk, o);
    // The cut may end in a blank, so the name is trimmed again after cutting.
    name = settings::TrimBlanks(cut);
  }
  return name;
}

void ConfigModel::AddProfile() {
  const std::optional<std::string> name = AskName("Новый проект", "Введите имя проекта", "");
  if (!name) return;
  // Adding an existing name would list it twice and reset its default mark.
  if (IndexOf(*name) >= 0) {
    ui_.Ask(MsgKind::Error, "Проект '" + *name + "' уже существует.", pel::mbOk);
    return;
  }
  // A profile added to an empty list becomes the default, both in the registry and in the list.
  const bool first = items_.empty();
  const std::string section = settings::ProfileSection(*name);
  settings::WriteDefaultPrj(section, first);
  items_.push_back({*name, first ? 1 : 0});
  selected_ = static_cast<int>(items_.size()) - 1;
  section_ = section;
  LoadPages();
}

void ConfigModel::RenameProfile() {
  if (selected_ < 0) return;
  const std::string old = items_[selected_].name;
  const std::optional<std::string> name = AskName("Проект", "Введите новое имя проекта", old);
  // A cancelled dialog or an unchanged name leaves everything as it was.
  if (!name || *name == old) return;
  const std::string target = settings::ProfileSection(*name);
  const int other = IndexOf(*name);
  // Exists is checked before Move, so Move runs only when the target key is absent. A name held by
  // another item, an existing key or a failed move all give the same error, and the list stays
  // unchanged.
  if ((other >= 0 && other != selected_) || RegistryKey::Exists(Hive::LocalMachine, target) ||
      !RegistryKey::Move(Hive::LocalMachine, section_, target)) {
    ui_.Ask(MsgKind::Error, "Проект '" + *name + "' уже существует.", pel::mbOk);
    return;
  }
  items_[selected_].name = *name;
  // The section follows the moved key, so later saves go under the new name.
  section_ = target;
}

void ConfigModel::DeleteProfile() {
  if (selected_ < 0) return;
  if (ui_.Ask(MsgKind::Confirmation, "Удалить проект?", pel::mbYes | pel::mbNo) != pel::mbYes) return;
  // An item with an empty name has no key removed; only its list entry goes.
  if (!items_[selected_].name.empty()) RegistryKey::Delete(Hive::LocalMachine, section_);
  items_.erase(items_.begin() + selected_);
  selected_ = -1;
  section_.clear();
  // The first remaining profile is selected and its pages are loaded; an emptied list leaves no
  // selection.
  if (!items_.empty()) Select(0);
}

// --- Pages ---

void ConfigModel::LoadOptions() {
  const std::string& s = section_;
  tep.PrjFileName = settings::ReadPrjFileName(s);
  tep.SQLInitStr = settings::ReadSQLInitStr(s);
  tep.SysDbFileName = settings::ReadSysDbFileName(s);
  tep.MenuPath = settings::ReadMenuPath(s);
  tep.MainKadr = settings::ReadMainKadr(s);
  // Numbers are kept as text so the boxes show exactly what was typed and the save can check it.
  tep.TepInterval = std::to_string(settings::ReadTepInterval(s));

  // The stored text: the reverse lookup would put a host name where an address was saved.
  net.PartnerAddres = settings::ReadPartnerAddresText(s);
  net.TwoServers = settings::ReadTwoServers(s);
  net.IsPriorityServer = settings::ReadIsPriorityServer(s);
  net.PartnerPort = std::to_string(settings::ReadPartnerPort(s));
  net.EnableCurrData = settings::ReadEnableCurrData(s);
  net.RefreshInterval = std::to_string(settings::ReadRefreshInterval(s));
  net.ReserveSQLDB = settings::ReadReserveSQLDB(s);
  net.AllowedPeers = settings::ReadAllowedPeers(s);
  net.BindAddress = settings::ReadBindAddress(s);
  net.ShareMountRoot = settings::ReadShareMountRoot(s);

  debug.Addresses = addresses_();
  debug.EnableSimulate = settings::ReadEnableSimulate(s);
  debug.WithoutLowLevel = settings::ReadWithoutLowLevel(s);
  debug.ImitMode = settings::ReadImitMode(s);
  debug.VeltaImit = settings::ReadVeltaImit(s);
  debug.ImitIP = settings::ReadImitIP(s);
  if (debug.ImitIP.empty()) {
    if (!debug.Addresses.empty()) debug.ImitIP = debug.Addresses.front();
  } else if (std::find(debug.Addresses.begin(), debug.Addresses.end(), debug.ImitIP) ==
             debug.Addresses.end()) {
    debug.Addresses.insert(debug.Addresses.begin(), debug.ImitIP);
  }

  alerter.Load(settings::ReadAlerterOptions(s));
}

std::string ConfigModel::PortAfterKey(const std::string& before, const std::string& after) {
  // An emptied box is left alone: the save refuses it.
  const std::optional<int> port = StrictInt(after);
  // Any text that is not a number, or that is above 65535, brings back the text from before the
  // key. For example, "6553" followed by "65536" returns "6553". Negative numbers pass here and
  // are refused later, at the save.
  if (after.empty() || (port && *port <= 65535)) return after;
  pel::AskOptions o;
  o.title = "Ошибка";
  ui_.Ask(MsgKind::Error, "Номер порта не должен превышать 65535.", pel::mbOk, o);
  return before;
}

std::optional<std::pair<std::string, std::string>> ConfigModel::FindInvalidValue() const {
  // The interval may be any 32-bit integer; the port has to be 1-65532. The first failing field,
  // in this order, is the one reported.
  if (!StrictInt(tep.TepInterval)) return std::make_pair("Период вычисления ТЭП", tep.TepInterval);
  if (const std::optional<int> port = StrictInt(net.PartnerPort); !port || *port < 1 || *port > 65532)
    return std::make_pair("Порт", net.PartnerPort);
  // The bind address is checked after trimming, and an empty one is allowed.
  const std::string bind = settings::TrimBlanks(net.BindAddress);
  if (!bind.empty() && !settings::IsIPAddress(bind))
    return std::make_pair("Локальный адрес", net.BindAddress);
  if (!settings::IsAllowedPeersText(net.AllowedPeers))
    return std::make_pair("Разрешенные адреса", net.AllowedPeers);
  return std::nullopt;
}

bool ConfigModel::SaveAll() {
  // Values are checked only when a profile is selected, because the page values belong to that
  // profile.
  if (selected_ >= 0) {
    if (const auto bad = FindInvalidValue()) {
      ui_.Ask(MsgKind::Error, "Неверное значение в поле \"" + bad->first + "\": '" + bad->second + "'.",
              pel::mbOk);
      return false;
    }
  }
  // The marks are written before the pages, and nameless items are skipped. With no selection, the
  // save ends after the marks.
  for (const ProfileItem& item : items_)
    if (!item.name.empty()) settings::WriteDefaultPrj(settings::ProfileSection(item.name), item.mark == 1);
  if (selected_ < 0) return true;
  SaveFileList();
  SaveOptions();
  return true;
}

void ConfigModel::SaveOptions() const {
  const std::string& s = section_;
  settings::WriteSQLInitStr(s, tep.SQLInitStr);
  // The dereferences rely on SaveAll having checked these fields first. The unchecked refresh
  // interval writes 0 when its text is not a number.
  settings::WriteTepInterval(s, *StrictInt(tep.TepInterval));
  settings::WritePrjFileName(s, tep.PrjFileName);
  settings::WriteMenuPath(s, tep.MenuPath);
  settings::WriteMainKadr(s, tep.MainKadr);
  settings::WriteSysDbFileName(s, tep.SysDbFileName);

  settings::WritePartnerAddres(s, net.PartnerAddres);
  settings::WriteTwoServers(s, net.TwoServers);
  settings::WriteIsPriorityServer(s, net.IsPriorityServer);
  settings::WritePartnerPort(s, *StrictInt(net.PartnerPort));
  settings::WriteEnableCurrData(s, net.EnableCurrData);
  settings::WriteRefreshInterval(s, StrictInt(net.RefreshInterval).value_or(0));
  settings::WriteReserveSQLDB(s, net.ReserveSQLDB);
  settings::WriteAllowedPeers(s, net.AllowedPeers);
  // The bind address is trimmed the same way as when it was checked.
  settings::WriteBindAddress(s, settings::TrimBlanks(net.BindAddress));
  settings::WriteShareMountRoot(s, net.ShareMountRoot);

  settings::WriteEnableSimulate(s, debug.EnableSimulate);
  settings::WriteWithoutLowLevel(s, debug.WithoutLowLevel);
  settings::WriteImitMode(s, debug.ImitMode);
  settings::WriteVeltaImit(s, debug.VeltaImit);
  settings::WriteImitIP(s, debug.ImitIP);

  settings::WriteAlerterOptions(s, alerter.options);
}

// --- The file list ---

void ConfigModel::LoadFileList() {
  // A profile without "Devices" has no files: the previous profile's list must not stay.
  files.clear();
  const auto key = RegistryKey::Open(Hive::LocalMachine, section_ + "\\Devices");
  if (!key) return;
  for (const std::string& name : key->ValueNames()) {
    std::string value = key->ReadString(name);
    // Empty values are dropped, so they do not come back as blank list entries.
    if (!value.empty()) files.push_back(std::move(value));
  }
}

void ConfigModel::SaveFileList() const {
  const std::string path = section_ + "\\Devices";
  // The key is removed and written again, so files taken out of the list do not remain. The rest
  // are renumbered File1..FileN in list order, and an empty list leaves no Devices key.
  RegistryKey::Delete(Hive::LocalMachine, path);
  if (files.empty()) return;
  const RegistryKey key = RegistryKey::Create(Hive::LocalMachine, path);
  for (size_t i = 0; i < files.size(); ++i) key.WriteString("File" + std::to_string(i + 1), files[i]);
}

bool ConfigModel::AddFile(const std::string& name) {
  if (name.empty()) return false;
  // The comparison is exact and case-sensitive, unlike the comparison of profile names.
  if (std::find(files.begin(), files.end(), name) != files.end()) {
    ui_.Ask(MsgKind::Information, "Файл '" + name + "' уже добавлен в список", pel::mbOk);
    return false;
  }
  files.push_back(name);
  return true;
}

void ConfigModel::ReplaceFile(int index, const std::string& name) {
  // An index out of range or an empty name is ignored.
  if (index >= 0 && index < static_cast<int>(files.size()) && !name.empty()) files[index] = name;
}

void ConfigModel::RemoveFile(int index) {
  if (index >= 0 && index < static_cast<int>(files.size())) files.erase(files.begin() + index);
}

std::string ConfigModel::ChooseFile() {
  return ui_
      .ChooseFile(pel::FileDialogKind::Open, "",
                  {{"Файлы проекта ВУ (*.qvp)", "*.qvp"},
                   {"Файлы проекта НУ (*.qvc)", "*.qvc"},
                   {"Все файлы (*.*)", "*"}},
                  "qvp", ".")
      .path;
}

void ConfigModel::ChooseTepFile(int which) {
  struct Choice {
    std::string* box;
    const char* description;
    const char* mask;
  };
  const Choice choices[] = {{&tep.PrjFileName, "Файл проекта (*.qvp)", "*.qvp"},
                            {&tep.SysDbFileName, "Файл системной БД (*.gdb)", "*.gdb"},
                            {&tep.MenuPath, "Файл меню (*.mnu)", "*.mnu"},
                            {&tep.MainKadr, "Файл кадра (*.dk)", "*.dk"}};
  // The index is checked before choices is read.
  if (which < 0 || which > 3) throw std::out_of_range("file box");
  const Choice& c = choices[which];
  const pel::FileChoice chosen =
      ui_.ChooseFile(pel::FileDialogKind::Open, "", {{c.description, c.mask}}, "", FolderOfExisting(*c.box));
  // A cancelled dialog returns an empty path, which leaves the box unchanged.
  if (!chosen.path.empty()) *c.box = chosen.path;
}

void ConfigModel::ChoosePartnerAddress() {
  const std::optional<std::string> host = ui_.AskText("", "", "");
  if (!host) return;
  // A cancelled input leaves the address alone; otherwise whatever the lookup of the trimmed name
  // returns replaces it.
  net.PartnerAddres = settings::ResolveHostAddresses(settings::TrimBlanks(*host));
}

}  // namespace configapp
