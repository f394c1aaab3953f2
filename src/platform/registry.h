// The registry: two hives (local machine, current user) kept as text files under one root folder.
//
// Root folder: $KEST_REGISTRY_DIR when set, otherwise $XDG_CONFIG_HOME/kest/registry (or
// ~/.config/kest/registry). Programs that must see the same settings (server, applet, designer) run
// as one user or point KEST_REGISTRY_DIR at one folder; tests always point it at a temporary folder.
// Files: "machine.reg" and "user.reg", created 0600; an existing file keeps its group and its mode
// (0660 when an administrator shares the root through a group; world bits are never kept).
//
// File format (UTF-8, LF line ends; CR LF is accepted on reading):
//
//   Kest Registry Hive 1
//
//   [SOFTWARE\Harnit\Kest\Профиль]
//   "PrjFileName"="/srv/kest/Цех 1.prj"
//   "Quoted"="a \"b\" c:\\d"
//   "MsgShowMask"=hex:70
//   "Count"=dword:0000001e
//
// One section per key, parents before children, subkeys sorted ignoring case; values in insertion
// order. In names and texts only `\\` and `\"` are escapes; line breaks and NUL cannot be stored.
// A file that does not parse raises RegistryFormatError naming the file and line, for reads and
// writes alike, and is never written back.
//
// Keys: paths are separated by "\"; a leading "\" means from the hive root (which matters for paths
// relative to an open key). Key and value names compare ignoring case (Latin and Cyrillic, Ё/ё
// included); a name keeps the spelling it was first written with.
//
// Every operation locks a sibling "<file>.lock" with flock (shared for reads, exclusive for writes),
// reads the file afresh, applies the change and, when something changed, writes "<file>.tmp",
// fsyncs it and renames it over the file. Nothing is cached, so any number of processes and threads
// may use the hives at once. A RegistryKey names a path; it holds no file or lock open.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace platform {

enum class Hive { LocalMachine, CurrentUser };

// REG_SZ, REG_BINARY, REG_DWORD.
enum class ValueType { String, Binary, Dword };

// Whether a key object may change its key (values and subkeys).
enum class Access { Read, ReadWrite };

// Any failure of the registry: input/output, a bad key path, a write through a read-only key.
class RegistryError : public std::runtime_error {
public:
  using std::runtime_error::runtime_error;
};

// A value read as another type than it is stored with, or binary data longer than the buffer.
class RegistryReadError : public RegistryError {
public:
  using RegistryError::RegistryError;
};

// A hive file that does not parse; the file is left as it is.
class RegistryFormatError : public RegistryError {
public:
  RegistryFormatError(const std::string& file, int line, const std::string& reason);
  const std::string& File() const { return file_; }
  int Line() const { return line_; }

private:
  std::string file_;
  int line_;
};

// The root folder and a hive's file, as the environment gives them now.
std::string RegistryRoot();
std::string HiveFilePath(Hive hive);

// Adds to the hive what a fragment in the hive-file format holds and the hive lacks: its keys and
// its values. A value the hive already has keeps its data, whatever its type, so defaults shipped
// this way never overwrite a setting. Answers the number of values added. A fragment that cannot be
// read raises RegistryError, one that does not parse RegistryFormatError naming it; either way the
// hive is left as it was.
int ImportMissingValues(Hive hive, const std::string& fragmentFile);

class RegistryKey {
public:
  // Opens an existing key; nullopt when it does not exist. "" (or "\") is the hive root.
  static std::optional<RegistryKey> Open(Hive hive, std::string_view path, Access access = Access::Read);
  // Opens a key, creating it and its missing parents. Existing keys keep their spelling.
  static RegistryKey Create(Hive hive, std::string_view path, Access access = Access::ReadWrite);
  static bool Exists(Hive hive, std::string_view path);
  // Deletes a key with all its subkeys and values; false when it did not exist. The root cannot go.
  static bool Delete(Hive hive, std::string_view path);
  // Copies the key's values and subkeys to `to` (parents created) and deletes `from`, in one locked
  // step; only when `from` exists and `to` does not, otherwise false and nothing changes. A target
  // inside the source raises RegistryError.
  static bool Move(Hive hive, std::string_view from, std::string_view to);
  // Puts `from` in the place of `to` in one locked step: `to` (when it exists) is deleted with all it
  // holds and `from` moved there. False when `from` does not exist (nothing changes); a key inside the
  // other, or the root, raises RegistryError.
  static bool Replace(Hive hive, std::string_view from, std::string_view to);

  // A path relative to this key, or from the hive root when it starts with "\". The result has this
  // key's access; CreateSubKey needs ReadWrite.
  std::optional<RegistryKey> OpenSubKey(std::string_view path) const;
  RegistryKey CreateSubKey(std::string_view path) const;

  Hive GetHive() const { return hive_; }
  // The path from the hive root as the caller spelled it, without a leading "\".
  const std::string& Path() const { return path_; }
  Access GetAccess() const { return access_; }

  // The key may have been deleted by someone else since it was opened: then reads give the defaults
  // and empty lists, and writes create it again.
  bool StillExists() const;
  std::vector<std::string> ValueNames() const;   // insertion order
  std::vector<std::string> SubKeyNames() const;  // sorted ignoring case
  bool ValueExists(std::string_view name) const;
  std::optional<ValueType> GetValueType(std::string_view name) const;

  // Reads give `def` when the value (or the key) is missing and raise RegistryReadError when the
  // value has another type.
  std::string ReadString(std::string_view name, std::string_view def = {}) const;
  uint32_t ReadDword(std::string_view name, uint32_t def = 0) const;
  std::vector<uint8_t> ReadBinary(std::string_view name, std::vector<uint8_t> def = {}) const;
  // Copies binary data into buf and returns its length; nullopt (buf untouched) when missing. Data
  // longer than `size` raise RegistryReadError.
  std::optional<size_t> ReadBinary(std::string_view name, void* buf, size_t size) const;

  // Writes replace a value of any type in its place in the order; new names go last.
  void WriteString(std::string_view name, std::string_view text) const;
  void WriteDword(std::string_view name, uint32_t value) const;
  void WriteBinary(std::string_view name, const void* data, size_t size) const;
  // False when there was no such value.
  bool DeleteValue(std::string_view name) const;

private:
  RegistryKey(Hive hive, std::string path, Access access)
      : hive_(hive), path_(std::move(path)), access_(access) {}
  void RequireWrite() const;

  Hive hive_;
  std::string path_;
  Access access_;
};

}  // namespace platform
