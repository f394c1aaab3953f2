// The settings store: the server's profiles in the local-machine hive, one key per project profile
// under kBasePath, one value per setting. The configuration program reads and writes every value
// here; the server reads what it needs at each initialization.
//
// Every reader and writer takes the profile's section path (kBasePath + "\" + profile name) and
// opens the registry afresh: nothing is cached. Storage of a value:
//   text     REG_SZ;
//   integer  REG_SZ holding the decimal text: optional leading blanks, an optional sign, digits that
//            fit 32 bits; anything else (empty, hex, trailing text) reads as the default;
//   Boolean  an integer, written "1" or "0"; any non-zero integer reads as true;
//   mask     REG_BINARY of exactly one byte; no bytes read as the default.
// A missing key or value reads as the default; a value stored with another type (or a mask of two
// or more bytes) raises platform::RegistryReadError. Writers create the section key when missing.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace settings {

inline constexpr const char* kBasePath = "SOFTWARE\\Harnit\\Kest";
inline constexpr int kDefaultPartnerPort = 19020;
inline constexpr const char* kDefaultPartnerAddres = "LocalHost";
// How the settings report shows Booleans: off, on.
inline constexpr const char* kBoolTexts[2] = {"Выкл.", "Вкл."};

// The values every registry root must hold (the default administrator's verifier), shipped as this
// fragment of the data folder. Whoever sets up a root (the programs at start, test fixtures) imports
// it; only missing values are added, so nothing set later is overwritten. Answers how many were
// added; an unreadable or broken fragment raises platform::RegistryError.
inline constexpr const char* kRegistryDefaultsFile = "registry/machine-defaults.reg";
int ImportRegistryDefaults(const std::string& dataDir);
// The data folder the programs ship with: $KEST_DATA_DIR, else "data" beside the program, else the
// source tree's.
std::string DataFolder();

// The section path of a profile.
std::string ProfileSection(const std::string& profileName);

// Strips bytes up to and including the blank (control characters too) at both ends.
std::string TrimBlanks(const std::string& text);

// --- The profile list and the default profile ---

// Fills the list with the profile names (sorted ignoring case) and answers whether there is one;
// defaultIndex is the first profile whose DefaultPrj reads true, -1 when none. A null list, or any
// failure, answers false.
bool GetProjectList(std::vector<std::string>* list, int& defaultIndex);
// The default profile's name; empty when there is none or the list cannot be read.
std::string GetDefaultProject();

// Finds the default profile now. Programs call it once the registry root is known (tests again after
// seeding); until then, and when no profile is marked default, both names below are empty.
void InitSettingsStore();
std::string DefaultPrjName();
std::string DefaultSection();

// --- Values of a profile ---

bool ReadDefaultPrj(const std::string& section);
void WriteDefaultPrj(const std::string& section, bool value);
std::string ReadPrjFileName(const std::string& section);                      // trimmed
void WritePrjFileName(const std::string& section, const std::string& value);  // trimmed
std::string ReadSQLInitStr(const std::string& section);
void WriteSQLInitStr(const std::string& section, const std::string& value);
std::string ReadReserveSQLDB(const std::string& section);
void WriteReserveSQLDB(const std::string& section, const std::string& value);
std::string ReadSysDbFileName(const std::string& section);
void WriteSysDbFileName(const std::string& section, const std::string& value);
// The system database's login: `SysDbUser` and `SysDbPassword` of the local-machine key kBasePath, shipped
// with the installation's defaults (data/registry/machine-defaults.reg); empty when missing.
std::string ReadSysDbUser();
std::string ReadSysDbPassword();
int ReadTepInterval(const std::string& section);  // seconds
void WriteTepInterval(const std::string& section, int seconds);
// Trimmed; a dotted IPv4 address that resolves back to a host name gives that name in upper case.
// The reverse lookup can block for the resolver's time-out: never on a serving path.
std::string ReadPartnerAddres(const std::string& section);
// The stored text alone, trimmed, without the reverse lookup: what the server's peer checks resolve.
std::string ReadPartnerAddresText(const std::string& section);
void WritePartnerAddres(const std::string& section, const std::string& value);
int ReadPartnerPort(const std::string& section);
void WritePartnerPort(const std::string& section, int port);
bool ReadTwoServers(const std::string& section);
void WriteTwoServers(const std::string& section, bool value);
bool ReadIsPriorityServer(const std::string& section);
void WriteIsPriorityServer(const std::string& section, bool value);
bool ReadEnableSimulate(const std::string& section);
void WriteEnableSimulate(const std::string& section, bool value);
bool ReadWithoutLowLevel(const std::string& section);
void WriteWithoutLowLevel(const std::string& section, bool value);
bool ReadImitMode(const std::string& section);
void WriteImitMode(const std::string& section, bool value);
bool ReadVeltaImit(const std::string& section);
void WriteVeltaImit(const std::string& section, bool value);
std::string ReadImitIP(const std::string& section);
void WriteImitIP(const std::string& section, const std::string& value);
// The peers the frame exchange and the command channel admit besides the partner: IPv4 addresses,
// "a.b.c.d/n" networks or host names separated by ";", "*" for any; empty by default.
std::string ReadAllowedPeers(const std::string& section);
void WriteAllowedPeers(const std::string& section, const std::string& value);
// The one local IPv4 address the server's sockets bind to; empty means every interface.
std::string ReadBindAddress(const std::string& section);
void WriteBindAddress(const std::string& section, const std::string& value);
std::string ReadShareMountRoot(const std::string& section);
void WriteShareMountRoot(const std::string& section, const std::string& value);
// Kept for the operator workstations, which read them themselves.
bool ReadEnableCurrData(const std::string& section);
void WriteEnableCurrData(const std::string& section, bool value);
int ReadRefreshInterval(const std::string& section);  // seconds
void WriteRefreshInterval(const std::string& section, int seconds);
std::string ReadMainKadr(const std::string& section);
void WriteMainKadr(const std::string& section, const std::string& value);
std::string ReadMenuPath(const std::string& section);
void WriteMenuPath(const std::string& section, const std::string& value);

// The message viewer's options, read and written together; bit n of a mask stands for message
// level n.
struct AlerterOptions {
  bool ShowAlerter = false;
  bool ShowOnTop = true;
  bool AutoPopup = false;
  bool SetNewPos = false;
  bool EnableBlink = false;
  bool FixedWndPos = false;
  uint8_t MsgShowMask = 0x70;
  uint8_t MsgSoundMask = 0x70;
  uint8_t MsgLoopMask = 0x40;
};
AlerterOptions ReadAlerterOptions(const std::string& section);
void WriteAlerterOptions(const std::string& section, const AlerterOptions& options);

// --- Host names ---

// The IPv4 addresses of a host in dotted form; the first, or empty when the name does not resolve.
// When it resolves and a list is given, the list is replaced by every address in the order returned.
std::string ResolveHostAddresses(const std::string& host, std::vector<std::string>* list = nullptr);
// A dotted IPv4 address by the classic rule (short forms such as "10.1" included), except
// 255.255.255.255, which that rule cannot tell from a failure.
bool IsIPAddress(const std::string& text);
// Whether every ";"-separated entry of an AllowedPeers text is an address, "a.b.c.d/n" with n 0-32, a
// host name (letters, digits, "-", ".") or "*"; blanks around entries and empty entries are allowed.
bool IsAllowedPeersText(const std::string& text);
// The host name of a dotted IPv4 address by reverse lookup; empty when none.
std::string GetHostNameByAddr(const std::string& address);

}  // namespace settings
