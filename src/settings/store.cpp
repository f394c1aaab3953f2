/*
 * Implements the registry-backed settings store. Small helpers open the section read-only for each
 * read and fall back to the caller's default when the key or value is missing; each write creates
 * the key. Integers and Booleans pass through ParseInteger as decimal text, and masks are one-byte
 * binary values. The default profile is found by scanning the profile keys for DefaultPrj.
 * InitSettingsStore caches its name and section under gDefaultLock for DefaultPrjName and
 * DefaultSection. The rest are per-value readers and writers, plus IPv4 and AllowedPeers checks
 * built on the platform's parsing and lookup calls.
 */
#include "settings/store.h"

#include <algorithm>
#include <cstddef>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <limits>
#include <mutex>
#include <optional>

#include "platform/hostlookup.h"
#include "platform/registry.h"
#include "platform/userdirs.h"

namespace settings {

namespace {

using platform::Hive;
using platform::RegistryKey;

// Guards the two cached names below, which InitSettingsStore sets together and the two accessors
// copy out.
std::mutex gDefaultLock;
std::string gDefaultPrjName;
std::string gDefaultSection;

// Opens for reading only, so a read never creates a key; an empty optional means the section is
// missing.
std::optional<RegistryKey> OpenSection(const std::string& section) {
  return RegistryKey::Open(Hive::LocalMachine, section, platform::Access::Read);
}

// Both a missing section and, through ReadString's default, a missing value yield def.
std::string ReadText(const std::string& section, const char* name, const std::string& def = {}) {
  const auto key = OpenSection(section);
  return key ? key->ReadString(name, def) : def;
}

// Create opens the key or makes it, so writes also work on a new profile.
void WriteText(const std::string& section, const char* name, const std::string& value) {
  RegistryKey::Create(Hive::LocalMachine, section).WriteString(name, value);
}

// Accepts leading spaces or tabs, one sign and decimal digits only; trailing blanks, hex or other
// trailing text give nullopt.
std::optional<int> ParseInteger(const std::string& text) {
  size_t i = 0;
  while (i < text.size() && (text[i] == ' ' || text[i] == '\t')) ++i;
  bool negative = false;
  if (i < text.size() && (text[i] == '+' || text[i] == '-')) negative = text[i++] == '-';
  // Blanks alone, or a lone sign, leave no digits and are rejected.
  if (i == text.size()) return std::nullopt;
  int64_t value = 0;
  for (; i < text.size(); ++i) {
    if (text[i] < '0' || text[i] > '9') return std::nullopt;
    value = value * 10 + (text[i] - '0');
    // The running value may reach INT32_MAX + 1 so that "-2147483648" can parse. Anything larger
    // stops at once, which also keeps the int64 from overflowing on long digit strings.
    if (value > int64_t(std::numeric_limits<int32_t>::max()) + 1) return std::nullopt;
  }
  if (negative) value = -value;
  // Only a positive 2147483648 is left to reject here: "-2147483648" becomes INT32_MIN, while
  // "+2147483648" gives nullopt.
  if (value > std::numeric_limits<int32_t>::max()) return std::nullopt;
  return static_cast<int>(value);
}

// An unparsable value reads as def, the same as a missing one.
int ReadInteger(const std::string& section, const char* name, int def) {
  return ParseInteger(ReadText(section, name)).value_or(def);
}

void WriteInteger(const std::string& section, const char* name, int value) {
  WriteText(section, name, std::to_string(value));
}

// The default passes through as 1 or 0; any non-zero stored integer, such as "-5", reads as true.
bool ReadBool(const std::string& section, const char* name, bool def) {
  return ReadInteger(section, name, def ? 1 : 0) != 0;
}

void WriteBool(const std::string& section, const char* name, bool value) {
  WriteText(section, name, value ? "1" : "0");
}

// A mask of more than one byte raises the registry's read error.
uint8_t ReadMask(const RegistryKey& key, const char* name, uint8_t def) {
  // Pre-filled with def; a missing value, or a count other than one, returns def rather than
  // whatever was read.
  uint8_t b = def;
  const std::optional<size_t> n = key.ReadBinary(name, &b, 1);
  return n && *n == 1 ? b : def;
}

// The same ASCII-only upper-casing as in the server settings, used for reverse-looked-up partner
// names.
std::string AsciiUpper(std::string s) {
  for (char& c : s)
    if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
  return s;
}

}  // namespace

int ImportRegistryDefaults(const std::string& dataDir) {
  // The fragment path is dataDir joined with "/" and kRegistryDefaultsFile, so a dataDir that ends
  // in "/" gives a doubled slash.
  return platform::ImportMissingValues(Hive::LocalMachine, dataDir + "/" + kRegistryDefaultsFile);
}

std::string DataFolder() {
  // A KEST_DATA_DIR that is set but empty is ignored, and the search goes on.
  if (const char* dir = std::getenv("KEST_DATA_DIR"); dir && *dir) return dir;
  // The error_code overload makes a failing check count as "not a directory" instead of throwing.
  std::error_code ec;
  const std::string beside = platform::ProgramFolder() + "/data";
  if (std::filesystem::is_directory(beside, ec)) return beside;
  // This last fallback is the KEST_DATA_DIR symbol known at build time, not the environment
  // variable.
  return KEST_DATA_DIR;
}

std::string ProfileSection(const std::string& profileName) {
  // Uses a backslash, the registry's separator: "Plant1" gives kBasePath followed by "\Plant1".
  return std::string(kBasePath) + "\\" + profileName;
}

std::string TrimBlanks(const std::string& text) {
  // Any byte up to 0x20 counts as blank, tabs and line breaks included. The unsigned cast keeps
  // bytes above 0x7F, so UTF-8 text survives. Example: " \tabc\r\n" gives "abc".
  size_t b = 0;
  size_t e = text.size();
  while (b < e && static_cast<unsigned char>(text[b]) <= 0x20) ++b;
  while (e > b && static_cast<unsigned char>(text[e - 1]) <= 0x20) --e;
  return text.substr(b, e - b);
}

// --- The profile list ---

bool GetProjectList(std::vector<std::string>* list, int& defaultIndex) {
  // Set before the null check, so a caller sees -1 even when false returns early.
  defaultIndex = -1;
  if (!list) return false;
  try {
    list->clear();
    // A missing base key leaves the list empty, and the result is false.
    if (const auto base = RegistryKey::Open(Hive::LocalMachine, kBasePath)) *list = base->SubKeyNames();
    for (size_t i = 0; i < list->size(); ++i) {
      // DefaultPrj is read in list order and the first true one wins, so when two profiles are
      // marked, the earlier name is the default.
      if (ReadDefaultPrj(ProfileSection((*list)[i]))) {
        defaultIndex = static_cast<int>(i);
        break;
      }
    }
    return !list->empty();
  } catch (...) {
    return false;
  }
}

std::string GetDefaultProject() {
  try {
    std::vector<std::string> list;
    int index = -1;
    GetProjectList(&list, index);
    // Checked against the list size; -1, or a list that failed to load, gives an empty name.
    return index >= 0 && static_cast<size_t>(index) < list.size() ? list[static_cast<size_t>(index)]
                                                                  : std::string();
  } catch (...) {
    return {};
  }
}

void InitSettingsStore() {
  // The registry scan runs before the lock is taken, so threads reading the names are not held up
  // by registry access.
  const std::string name = GetDefaultProject();
  std::lock_guard<std::mutex> g(gDefaultLock);
  gDefaultPrjName = name;
  // An empty name leaves the section empty too, which ReadServerSettings takes as "no default
  // profile".
  gDefaultSection = name.empty() ? std::string() : ProfileSection(name);
}

std::string DefaultPrjName() {
  std::lock_guard<std::mutex> g(gDefaultLock);
  return gDefaultPrjName;
}

std::string DefaultSection() {
  std::lock_guard<std::mutex> g(gDefaultLock);
  return gDefaultSection;
}

// --- Values ---

bool ReadDefaultPrj(const std::string& section) { return ReadBool(section, "DefaultPrj", false); }
void WriteDefaultPrj(const std::string& section, bool value) { WriteBool(section, "DefaultPrj", value); }

std::string ReadPrjFileName(const std::string& section) {
  // Trimmed on reading as well, so blanks stored by another writer are dropped too.
  return TrimBlanks(ReadText(section, "PrjFileName"));
}
void WritePrjFileName(const std::string& section, const std::string& value) {
  WriteText(section, "PrjFileName", TrimBlanks(value));
}

std::string ReadSQLInitStr(const std::string& section) { return ReadText(section, "SQLInitStr"); }
void WriteSQLInitStr(const std::string& section, const std::string& value) {
  WriteText(section, "SQLInitStr", value);
}

std::string ReadReserveSQLDB(const std::string& section) { return ReadText(section, "ReserveSQLDB"); }
void WriteReserveSQLDB(const std::string& section, const std::string& value) {
  WriteText(section, "ReserveSQLDB", value);
}

std::string ReadSysDbFileName(const std::string& section) { return ReadText(section, "SysDbFileName"); }
void WriteSysDbFileName(const std::string& section, const std::string& value) {
  WriteText(section, "SysDbFileName", value);
}

// Read from the base key rather than a profile section, so every profile shares one
// system-database login.
std::string ReadSysDbUser() {
  const auto key = RegistryKey::Open(Hive::LocalMachine, kBasePath);
  return key ? key->ReadString("SysDbUser") : std::string();
}
std::string ReadSysDbPassword() {
  const auto key = RegistryKey::Open(Hive::LocalMachine, kBasePath);
  return key ? key->ReadString("SysDbPassword") : std::string();
}

int ReadTepInterval(const std::string& section) { return ReadInteger(section, "TepInterval", 0); }
void WriteTepInterval(const std::string& section, int seconds) {
  WriteInteger(section, "TepInterval", seconds);
}

std::string ReadPartnerAddresText(const std::string& section) {
  // The default "LocalHost" applies when the value is missing, and the result is trimmed either
  // way.
  return TrimBlanks(ReadText(section, "PartnerAddres", kDefaultPartnerAddres));
}

std::string ReadPartnerAddres(const std::string& section) {
  const std::string text = ReadPartnerAddresText(section);
  if (IsIPAddress(text)) {
    const std::string host = GetHostNameByAddr(text);
    if (!host.empty()) return AsciiUpper(host);
  }
  return text;
}
void WritePartnerAddres(const std::string& section, const std::string& value) {
  // Written as given, without the trimming the readers apply.
  WriteText(section, "PartnerAddres", value);
}

int ReadPartnerPort(const std::string& section) {
  // No range check here; ReadServerSettings applies 1-65532.
  return ReadInteger(section, "PartnerPort", kDefaultPartnerPort);
}
void WritePartnerPort(const std::string& section, int port) { WriteInteger(section, "PartnerPort", port); }

bool ReadTwoServers(const std::string& section) { return ReadBool(section, "TwoServers", false); }
void WriteTwoServers(const std::string& section, bool value) { WriteBool(section, "TwoServers", value); }

bool ReadIsPriorityServer(const std::string& section) { return ReadBool(section, "IsPriorityServer", false); }
void WriteIsPriorityServer(const std::string& section, bool value) {
  WriteBool(section, "IsPriorityServer", value);
}

bool ReadEnableSimulate(const std::string& section) { return ReadBool(section, "EnableSimulate", false); }
void WriteEnableSimulate(const std::string& section, bool value) {
  WriteBool(section, "EnableSimulate", value);
}

bool ReadWithoutLowLevel(const std::string& section) { return ReadBool(section, "WithoutLowLevel", false); }
void WriteWithoutLowLevel(const std::string& section, bool value) {
  WriteBool(section, "WithoutLowLevel", value);
}

bool ReadImitMode(const std::string& section) { return ReadBool(section, "ImitMode", false); }
void WriteImitMode(const std::string& section, bool value) { WriteBool(section, "ImitMode", value); }

bool ReadVeltaImit(const std::string& section) { return ReadBool(section, "VeltaImit", false); }
void WriteVeltaImit(const std::string& section, bool value) { WriteBool(section, "VeltaImit", value); }

std::string ReadImitIP(const std::string& section) { return ReadText(section, "ImitIP"); }
void WriteImitIP(const std::string& section, const std::string& value) {
  WriteText(section, "ImitIP", value);
}

std::string ReadAllowedPeers(const std::string& section) { return ReadText(section, "AllowedPeers"); }
void WriteAllowedPeers(const std::string& section, const std::string& value) {
  WriteText(section, "AllowedPeers", value);
}

std::string ReadShareMountRoot(const std::string& section) { return ReadText(section, "ShareMountRoot"); }
void WriteShareMountRoot(const std::string& section, const std::string& value) {
  WriteText(section, "ShareMountRoot", value);
}

std::string ReadBindAddress(const std::string& section) { return ReadText(section, "BindAddress"); }
void WriteBindAddress(const std::string& section, const std::string& value) {
  WriteText(section, "BindAddress", value);
}

// Unlike the other switches, a missing EnableCurrData reads as true.
bool ReadEnableCurrData(const std::string& section) { return ReadBool(section, "EnableCurrData", true); }
void WriteEnableCurrData(const std::string& section, bool value) {
  WriteBool(section, "EnableCurrData", value);
}

int ReadRefreshInterval(const std::string& section) { return ReadInteger(section, "RefreshInterval", 1); }
void WriteRefreshInterval(const std::string& section, int seconds) {
  WriteInteger(section, "RefreshInterval", seconds);
}

std::string ReadMainKadr(const std::string& section) { return ReadText(section, "MainKadr"); }
void WriteMainKadr(const std::string& section, const std::string& value) {
  WriteText(section, "MainKadr", value);
}

std::string ReadMenuPath(const std::string& section) { return ReadText(section, "MenuPath"); }
void WriteMenuPath(const std::string& section, const std::string& value) {
  WriteText(section, "MenuPath", value);
}

AlerterOptions ReadAlerterOptions(const std::string& section) {
  // Starts from the struct's defaults, and each read passes the current field as its default, so a
  // missing value keeps it.
  AlerterOptions o;
  o.ShowAlerter = ReadBool(section, "ShowAlerter", o.ShowAlerter);
  o.ShowOnTop = ReadBool(section, "ShowOnTop", o.ShowOnTop);
  o.AutoPopup = ReadBool(section, "AutoPopup", o.AutoPopup);
  o.SetNewPos = ReadBool(section, "SetNewPos", o.SetNewPos);
  o.EnableBlink = ReadBool(section, "EnableBlink", o.EnableBlink);
  o.FixedWndPos = ReadBool(section, "FixedWndPos", o.FixedWndPos);
  // The masks are read only when the section exists; otherwise the struct's mask defaults stay.
  if (const auto key = OpenSection(section)) {
    o.MsgShowMask = ReadMask(*key, "MsgShowMask", o.MsgShowMask);
    o.MsgSoundMask = ReadMask(*key, "MsgSoundMask", o.MsgSoundMask);
    o.MsgLoopMask = ReadMask(*key, "MsgLoopMask", o.MsgLoopMask);
  }
  return o;
}

void WriteAlerterOptions(const std::string& section, const AlerterOptions& o) {
  WriteBool(section, "ShowAlerter", o.ShowAlerter);
  WriteBool(section, "ShowOnTop", o.ShowOnTop);
  WriteBool(section, "AutoPopup", o.AutoPopup);
  WriteBool(section, "SetNewPos", o.SetNewPos);
  WriteBool(section, "EnableBlink", o.EnableBlink);
  WriteBool(section, "FixedWndPos", o.FixedWndPos);
  // The Boolean writes above have already made the key. Each mask is written as exactly one byte,
  // the only size ReadMask accepts.
  const RegistryKey key = RegistryKey::Create(Hive::LocalMachine, section);
  key.WriteBinary("MsgShowMask", &o.MsgShowMask, 1);
  key.WriteBinary("MsgSoundMask", &o.MsgSoundMask, 1);
  key.WriteBinary("MsgLoopMask", &o.MsgLoopMask, 1);
}

// --- Host names ---

std::string ResolveHostAddresses(const std::string& host, std::vector<std::string>* list) {
  const std::vector<uint32_t> addrs = platform::ResolveHostIPv4(host);
  // A name that does not resolve returns empty and leaves the caller's list untouched.
  if (addrs.empty()) return {};
  if (list) {
    list->clear();
    for (uint32_t a : addrs) list->push_back(platform::FormatIPv4(a));
  }
  // The first address in the resolver's order is the one returned.
  return platform::FormatIPv4(addrs.front());
}

bool IsIPAddress(const std::string& text) {
  uint32_t addr = 0;
  // Both a parse failure and the all-ones address give false.
  return platform::ParseIPv4(text, addr) && addr != 0xFFFFFFFFu;
}

namespace {

// True for an empty text; each character must be an ASCII letter or digit or appear in extra.
bool AllOf(const std::string& text, const char* extra) {
  for (const char c : text) {
    const bool alnum = (c >= '0' && c <= '9') || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z');
    if (!alnum && std::strchr(extra, c) == nullptr) return false;
  }
  return true;
}

bool IsPeerEntry(const std::string& entry) {
  // A lone "*" admits any peer.
  if (entry == "*") return true;
  if (const size_t slash = entry.find('/'); slash != std::string::npos) {
    const std::string bits = entry.substr(slash + 1);
    if (bits.empty() || bits.size() > 2 || bits.find_first_not_of("0123456789") != std::string::npos)
      return false;
    return std::stoi(bits) <= 32 && IsIPAddress(entry.substr(0, slash));
  }
  // Digits and dots alone are meant as an address, never as a host name.
  if (entry.find_first_not_of("0123456789.") == std::string::npos) return IsIPAddress(entry);
  // Otherwise the entry is taken as a host name: "plc-1.local" passes, "plc_1" does not.
  return AllOf(entry, "-.");
}

}  // namespace

bool IsAllowedPeersText(const std::string& text) {
  size_t start = 0;
  // The <= lets a text ending in ";" yield a final empty entry, and an empty text one empty entry;
  // the loop ends once start passes the size.
  while (start <= text.size()) {
    // Without a further ";", end is the text's size, so the last entry runs to the end.
    const size_t end = std::min(text.find(';', start), text.size());
    const std::string entry = TrimBlanks(text.substr(start, end - start));
    if (!entry.empty() && !IsPeerEntry(entry)) return false;
    start = end + 1;
  }
  return true;
}

std::string GetHostNameByAddr(const std::string& address) {
  uint32_t addr = 0;
  // Text that is not a dotted address gives empty without any lookup.
  if (!platform::ParseIPv4(address, addr)) return {};
  return platform::ReverseLookupIPv4(addr);
}

}  // namespace settings
