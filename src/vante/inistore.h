// INI-style settings stores: sections (paths separated by "\") holding named, typed values. Two
// backends: the registry hives of the platform, and INI text files (".flt" filter files, INI pages).
#pragma once

#include <memory>
#include <string>
#include <string_view>
#include <vector>

namespace vante {

using TDateTime = double;

class IniStore {
public:
  virtual ~IniStore() = default;

  virtual std::string ReadString(std::string_view section, std::string_view key, std::string_view def) = 0;
  virtual void WriteString(std::string_view section, std::string_view key, std::string_view value) = 0;
  virtual int ReadInteger(std::string_view section, std::string_view key, int def) = 0;
  virtual void WriteInteger(std::string_view section, std::string_view key, int value) = 0;
  virtual bool ReadBool(std::string_view section, std::string_view key, bool def) = 0;
  virtual void WriteBool(std::string_view section, std::string_view key, bool value) = 0;
  virtual double ReadFloat(std::string_view section, std::string_view key, double def) = 0;
  virtual void WriteFloat(std::string_view section, std::string_view key, double value) = 0;
  virtual TDateTime ReadDateTime(std::string_view section, std::string_view key, TDateTime def) = 0;
  virtual void WriteDateTime(std::string_view section, std::string_view key, TDateTime value) = 0;

  virtual void DeleteKey(std::string_view section, std::string_view key) = 0;
  // Removes the section and every section below it (S + "\" ...).
  virtual void EraseSection(std::string_view section) = 0;
  virtual bool SectionExists(std::string_view section) = 0;
  virtual bool ValueExists(std::string_view section, std::string_view key) = 0;
  // The names of the values of a section, in stored order.
  virtual std::vector<std::string> ReadKeys(std::string_view section) = 0;
  // Writes pending changes out; the file backend writes nothing before it.
  virtual void Flush() {}
};

// An INI text file in Windows-1251 with CRLF lines. Names compare without case; the order of sections
// and keys is kept and new entries are appended. Booleans are "1"/"0"; date-times "dd.mm.yyyy hh:nn:ss",
// except values outside the years 1..9999, which are written as plain numbers (both forms are read).
// A value with blanks at its edges is written in double quotes; reading strips one pair.
// The file is read when the object is made (a missing file is an empty store) and written as a whole,
// through a temporary file, by Flush.
class IniFile : public IniStore {
public:
  explicit IniFile(std::string path);
  ~IniFile() override;  // flushes pending changes; a failure there is logged

  const std::string& Path() const { return path_; }
  bool Modified() const { return modified_; }
  // The whole file as it would be written (Windows-1251 bytes).
  std::string Encode() const;
  // Replaces the contents by the given Windows-1251 bytes.
  void Decode(std::string_view bytes);

  std::string ReadString(std::string_view section, std::string_view key, std::string_view def) override;
  void WriteString(std::string_view section, std::string_view key, std::string_view value) override;
  int ReadInteger(std::string_view section, std::string_view key, int def) override;
  void WriteInteger(std::string_view section, std::string_view key, int value) override;
  bool ReadBool(std::string_view section, std::string_view key, bool def) override;
  void WriteBool(std::string_view section, std::string_view key, bool value) override;
  double ReadFloat(std::string_view section, std::string_view key, double def) override;
  void WriteFloat(std::string_view section, std::string_view key, double value) override;
  TDateTime ReadDateTime(std::string_view section, std::string_view key, TDateTime def) override;
  void WriteDateTime(std::string_view section, std::string_view key, TDateTime value) override;
  void DeleteKey(std::string_view section, std::string_view key) override;
  void EraseSection(std::string_view section) override;
  bool SectionExists(std::string_view section) override;
  bool ValueExists(std::string_view section, std::string_view key) override;
  std::vector<std::string> ReadKeys(std::string_view section) override;
  void Flush() override;

private:
  struct Entry {
    std::string key;    // empty for a line kept as it is (comments)
    std::string value;  // UTF-8, unquoted
    std::string raw;
  };
  struct Section {
    std::string name;
    std::vector<Entry> entries;
  };
  Section* FindSection(std::string_view name);
  Entry* FindEntry(std::string_view section, std::string_view key);
  const std::string* FindValue(std::string_view section, std::string_view key);

  std::string path_;
  std::vector<Section> sections_;
  bool modified_ = false;
};

// Integer text as the stores read it: optional sign and decimal digits, or "$"/"0x" and hexadecimal
// digits, within 32 bits. False on anything else.
bool ParseIniInteger(std::string_view text, int& out);

// Opens a registry key of the current user's hive as a store: sections are subkeys of rootKey
// (e.g. "Software\Harnit\QV"). Integers and Booleans are 32-bit values, doubles and date-times
// 8-byte binaries; a numeric string is accepted where a number is read.
std::unique_ptr<IniStore> OpenUserRegistryStore(std::string rootKey);

}  // namespace vante
