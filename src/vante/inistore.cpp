/*
 * Implements the two settings stores. IniFile reads and decodes the whole file in its constructor
 * and serves all reads and writes from sections_. It sets modified_ on each change and writes
 * everything back through Encode and a temporary file, either in Flush or in the destructor. Typed
 * values are kept as text: integers through ParseIniInteger, floats through the locale-free float
 * routines, and date-times in a fixed format with a numeric fallback. RegistryStore maps sections
 * to subkeys of a root and typed values to native registry types. It also accepts numeric strings
 * when reading.
 */
#include "vante/inistore.h"

#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <sstream>

#include "platform/registry.h"
#include "vante/codepage.h"
#include "vante/datetime.h"
#include "vante/exceptions.h"
#include "vante/floattext.h"
#include "vante/log.h"
#include "vante/registry_section.h"
#include "vante/textcase.h"

namespace vante {

namespace {

// Strips every byte at or below the space, control characters included. Multibyte UTF-8 bytes are
// above 0x7F and stay.
std::string_view Trim(std::string_view s) {
  size_t b = 0, e = s.size();
  while (b < e && static_cast<unsigned char>(s[b]) <= ' ') ++b;
  while (e > b && static_cast<unsigned char>(s[e - 1]) <= ' ') --e;
  return s.substr(b, e - b);
}

// Returns the current year, which is passed to the fixed-format date parser as its pivot-year
// argument.
int PivotYear() { return DecodeDateTime(Now()).year; }

// Date-times of the years 1..9999 as "dd.mm.yyyy hh:nn:ss"; anything else as a plain number.
const double kFirstDate = -693593.0;     // 01.01.0001
const double kPastLastDate = 2958466.0;  // 01.01.10000

// Values inside the range use the fixed form. A value such as 2958466.5 lies past the range and is
// written as "2958466.5".
std::string DateTimeText(TDateTime v) {
  if (v >= kFirstDate && v < kPastLastDate) return FixedFormat::DateTime(v);
  return DoubleToText(v);
}

// Tries the fixed date-time form first and then a plain number, so both forms DateTimeText writes
// are read back.
bool ParseDateTimeText(std::string_view text, TDateTime& out) {
  text = Trim(text);
  if (text.empty()) return false;
  if (FixedFormat::ParseDateTime(text, out, PivotYear())) return true;
  return TextToDouble(text, out);
}

// True only for a proper subsection: "Main\Sub" lies under "main", but "MainX" and "Main" itself
// do not.
bool SectionUnder(std::string_view name, std::string_view section) {
  return name.size() > section.size() && name[section.size()] == '\\' &&
         SameText(name.substr(0, section.size()), section);
}

}  // namespace

// Digits accumulate in 64 bits and are checked after each step, so a value past 32 bits fails
// before it can overflow. Decimal text must fit -2147483648..2147483647. Hexadecimal keeps its 32
// bits as they are, so "$FFFFFFFF" gives -1. A prefix with no digits, or a blank between digits,
// fails.
bool ParseIniInteger(std::string_view text, int& out) {
  text = Trim(text);
  if (text.empty()) return false;
  bool neg = false;
  size_t i = 0;
  if (text[0] == '-' || text[0] == '+') {
    neg = text[0] == '-';
    ++i;
  }
  int base = 10;
  if (i < text.size() && text[i] == '$') {
    base = 16;
    ++i;
  } else if (i + 1 < text.size() && text[i] == '0' && (text[i + 1] == 'x' || text[i + 1] == 'X')) {
    base = 16;
    i += 2;
  }
  if (i >= text.size()) return false;
  uint64_t v = 0;
  for (; i < text.size(); ++i) {
    const char c = text[i];
    int d;
    if (c >= '0' && c <= '9')
      d = c - '0';
    else if (base == 16 && c >= 'a' && c <= 'f')
      d = c - 'a' + 10;
    else if (base == 16 && c >= 'A' && c <= 'F')
      d = c - 'A' + 10;
    else
      return false;
    v = v * base + d;
    if (v > 0xFFFFFFFFull) return false;
  }
  if (base == 10) {
    if (neg ? v > 0x80000000ull : v > 0x7FFFFFFFull) return false;
    // Negating in 64 bits lets "-2147483648" reach the lowest int without an int overflow.
    out = neg ? static_cast<int>(-static_cast<int64_t>(v)) : static_cast<int>(v);
  } else {
    const int32_t w = static_cast<int32_t>(static_cast<uint32_t>(v));  // hexadecimal spans 32 bits
    out = neg ? -w : w;
  }
  return true;
}

// ---- INI file ----

IniFile::IniFile(std::string path) : path_(std::move(path)) {
  std::ifstream in(path_, std::ios::binary);
  if (!in) return;  // a missing file is an empty store
  std::stringstream ss;
  ss << in.rdbuf();
  if (in.bad()) throw EInOutError("Ошибка чтения файла " + path_);
  Decode(ss.str());
  // Decode marks the store as modified. The flag is cleared here so that merely opening a file
  // never makes the destructor rewrite it.
  modified_ = false;
}

// Writes only pending changes. An exception from Flush is logged, not let out of the destructor.
IniFile::~IniFile() {
  if (!modified_) return;
  try {
    Flush();
  } catch (const std::exception& e) {
    Log(std::string("Не записан файл ") + path_ + ": " + e.what(), 4);
  }
}

// Rebuilds sections_ from the bytes. Blank lines are dropped, and a repeated header continues the
// earlier section of that name. Comments, lines without "=" and lines starting with "=" are kept
// verbatim as keyless entries.
void IniFile::Decode(std::string_view bytes) {
  sections_.clear();
  const std::string text = Cp1251ToUtf8(bytes);
  Section* cur = nullptr;
  size_t pos = 0;
  while (pos < text.size()) {
    // A line ends at CR LF, LF or a lone CR: a CR inside a value could never be written back.
    size_t eol = text.find_first_of("\r\n", pos);
    if (eol == std::string::npos) eol = text.size();
    std::string_view line(text.data() + pos, eol - pos);
    // A CR LF pair counts as one ending. At the end of the text pos passes size, which ends the
    // loop.
    pos = eol + (text.compare(eol, 2, "\r\n") == 0 ? 2 : 1);
    const std::string_view t = Trim(line);
    if (t.empty()) continue;
    if (t.front() == '[' && t.back() == ']') {
      std::string name(Trim(t.substr(1, t.size() - 2)));
      cur = FindSection(name);
      if (!cur) {
        sections_.push_back(Section{name, {}});
        cur = &sections_.back();
      }
      continue;
    }
    if (!cur) {  // lines before the first section are kept under an unnamed one
      sections_.push_back(Section{"", {}});
      cur = &sections_.back();
    }
    const size_t eq = t.find('=');
    if (t.front() == ';' || eq == std::string_view::npos || eq == 0) {
      cur->entries.push_back(Entry{"", "", std::string(line)});
      continue;
    }
    std::string_view value = Trim(t.substr(eq + 1));
    if (value.size() >= 2 && value.front() == '"' && value.back() == '"')
      value = value.substr(1, value.size() - 2);
    cur->entries.push_back(Entry{std::string(Trim(t.substr(0, eq))), std::string(value), ""});
  }
  modified_ = true;
}

std::string IniFile::Encode() const {
  std::string out;
  for (const Section& s : sections_) {
    // The leading unnamed section gets no header, so lines that came before any header are written
    // back before the first one.
    if (!s.name.empty() || &s != &sections_.front()) out += "[" + s.name + "]\r\n";
    for (const Entry& e : s.entries) {
      if (e.key.empty()) {
        out += e.raw + "\r\n";
        continue;
      }
      const std::string& v = e.value;
      // Quoting protects values that Decode would alter. Edge blanks would be trimmed and an outer
      // quote pair stripped, so a value "x" that includes its quotes is written as ""x"" and read
      // back unchanged.
      const bool quote = !v.empty() && (static_cast<unsigned char>(v.front()) <= ' ' ||
                                        static_cast<unsigned char>(v.back()) <= ' ' ||
                                        (v.size() >= 2 && v.front() == '"' && v.back() == '"'));
      out += e.key + "=" + (quote ? "\"" + v + "\"" : v) + "\r\n";
    }
    // Each section ends with a blank line. Decode drops blank lines, so rewrites keep this layout.
    out += "\r\n";
  }
  return Utf8ToCp1251(out);
}

// Writes the whole file to path_ + ".tmp" and renames it over path_ only after the write
// succeeded. If the write fails, the temporary file is removed and path_ is left untouched. The
// inner block closes the stream before the rename, and modified_ is cleared only on success.
void IniFile::Flush() {
  const std::string bytes = Encode();
  const std::string tmp = path_ + ".tmp";
  {
    std::ofstream out(tmp, std::ios::binary | std::ios::trunc);
    if (!out) throw EInOutError("Не удалось создать файл " + tmp + ": " + std::strerror(errno), errno);
    out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
    out.flush();
    if (!out) {
      std::remove(tmp.c_str());
      throw EInOutError("Ошибка записи файла " + tmp);
    }
  }
  if (std::rename(tmp.c_str(), path_.c_str()) != 0) {
    // errno is saved because std::remove may change it.
    const int err = errno;
    std::remove(tmp.c_str());
    throw EInOutError("Не удалось записать файл " + path_ + ": " + std::strerror(err), err);
  }
  modified_ = false;
}

// Linear and case-insensitive search; the first matching section wins.
IniFile::Section* IniFile::FindSection(std::string_view name) {
  for (Section& s : sections_)
    if (SameText(s.name, name)) return &s;
  return nullptr;
}

IniFile::Entry* IniFile::FindEntry(std::string_view section, std::string_view key) {
  Section* s = FindSection(section);
  if (!s) return nullptr;
  // Keyless entries are skipped, so a comment line never matches a key.
  for (Entry& e : s->entries)
    if (!e.key.empty() && SameText(e.key, key)) return &e;
  return nullptr;
}

const std::string* IniFile::FindValue(std::string_view section, std::string_view key) {
  Entry* e = FindEntry(section, key);
  return e ? &e->value : nullptr;
}

std::string IniFile::ReadString(std::string_view section, std::string_view key, std::string_view def) {
  const std::string* v = FindValue(section, key);
  return v ? *v : std::string(def);
}

void IniFile::WriteString(std::string_view section, std::string_view key, std::string_view value) {
  // Each entry is one line split at the first "=", so a key containing "=" or a value containing
  // CR or LF could not be read back as written.
  ZUL_ASSERT(!Trim(key).empty() && key.find('=') == std::string_view::npos);
  ZUL_ASSERT(value.find('\n') == std::string_view::npos && value.find('\r') == std::string_view::npos);
  modified_ = true;
  // An existing key keeps its position and is marked modified even when its value is unchanged. A
  // new key is appended to its section, and a new section to the end.
  if (Entry* e = FindEntry(section, key)) {
    e->value = std::string(value);
    return;
  }
  Section* s = FindSection(section);
  if (!s) {
    sections_.push_back(Section{std::string(section), {}});
    s = &sections_.back();
  }
  s->entries.push_back(Entry{std::string(key), std::string(value), ""});
}

int IniFile::ReadInteger(std::string_view section, std::string_view key, int def) {
  const std::string* v = FindValue(section, key);
  int out;
  // A missing or unparseable value, such as "12a" or "1.5", gives def.
  return v && ParseIniInteger(*v, out) ? out : def;
}

void IniFile::WriteInteger(std::string_view section, std::string_view key, int value) {
  WriteString(section, key, std::to_string(value));
}

bool IniFile::ReadBool(std::string_view section, std::string_view key, bool def) {
  // Any non-zero integer is true; text that is not an integer gives def.
  return ReadInteger(section, key, def ? 1 : 0) != 0;
}

void IniFile::WriteBool(std::string_view section, std::string_view key, bool value) {
  WriteString(section, key, value ? "1" : "0");
}

double IniFile::ReadFloat(std::string_view section, std::string_view key, double def) {
  const std::string* v = FindValue(section, key);
  double out;
  // Parsing is locale-free, so "1,5" gives def, while WriteFloat's shortest text reads back as the
  // same double.
  return v && TextToDouble(Trim(*v), out) ? out : def;
}

void IniFile::WriteFloat(std::string_view section, std::string_view key, double value) {
  WriteString(section, key, DoubleToText(value));
}

TDateTime IniFile::ReadDateTime(std::string_view section, std::string_view key, TDateTime def) {
  const std::string* v = FindValue(section, key);
  TDateTime out;
  return v && ParseDateTimeText(*v, out) ? out : def;
}

void IniFile::WriteDateTime(std::string_view section, std::string_view key, TDateTime value) {
  WriteString(section, key, DateTimeText(value));
}

void IniFile::DeleteKey(std::string_view section, std::string_view key) {
  Section* s = FindSection(section);
  if (!s) return;
  for (auto it = s->entries.begin(); it != s->entries.end(); ++it) {
    // Removes only the first matching key, and marks a change only when one was removed.
    if (!it->key.empty() && SameText(it->key, key)) {
      s->entries.erase(it);
      modified_ = true;
      return;
    }
  }
}

void IniFile::EraseSection(std::string_view section) {
  const std::string name(section);
  const size_t before = sections_.size();
  std::erase_if(sections_,
                [&](const Section& s) { return SameText(s.name, name) || SectionUnder(s.name, name); });
  // The store is marked modified only if something was removed.
  if (sections_.size() != before) modified_ = true;
}

bool IniFile::SectionExists(std::string_view section) { return FindSection(section) != nullptr; }

bool IniFile::ValueExists(std::string_view section, std::string_view key) {
  return FindEntry(section, key) != nullptr;
}

std::vector<std::string> IniFile::ReadKeys(std::string_view section) {
  std::vector<std::string> keys;
  if (Section* s = FindSection(section))
    for (const Entry& e : s->entries)
      if (!e.key.empty()) keys.push_back(e.key);
  return keys;
}

// ---- registry ----

namespace {

// An empty section addresses the root itself, and an empty root uses the section alone: "Soft\App"
// and "Opts" give "Soft\App\Opts".
std::string JoinKey(const std::string& root, std::string_view section) {
  if (section.empty()) return root;
  if (root.empty()) return std::string(section);
  return root + "\\" + std::string(section);
}

// Opens the key afresh for each call. Reads use read-only access and return def on a missing key,
// a missing value or a read error. Writes and deletes go through RequireWrite and throw on a store
// opened for reading.
class RegistryStore : public IniStore {
public:
  RegistryStore(platform::Hive hive, std::string root, platform::Access access)
      : hive_(hive), root_(std::move(root)), access_(access) {}

  std::string ReadString(std::string_view s, std::string_view k, std::string_view def) override {
    auto key = Open(s);
    if (!key) return std::string(def);
    try {
      auto type = key->GetValueType(k);
      if (!type) return std::string(def);
      if (*type == platform::ValueType::String) return key->ReadString(k, def);
      // A DWORD is shown as signed text, so 0xFFFFFFFF reads as "-1".
      if (*type == platform::ValueType::Dword) return std::to_string(static_cast<int32_t>(key->ReadDword(k)));
    } catch (const platform::RegistryReadError&) {}
    return std::string(def);
  }
  void WriteString(std::string_view s, std::string_view k, std::string_view v) override {
    Create(s).WriteString(k, v);
  }
  int ReadInteger(std::string_view s, std::string_view k, int def) override {
    auto key = Open(s);
    if (!key) return def;
    try {
      auto type = key->GetValueType(k);
      if (!type) return def;
      // The 32 bits WriteInteger stored are taken as signed, so -1 round-trips.
      if (*type == platform::ValueType::Dword) return static_cast<int32_t>(key->ReadDword(k));
      if (*type == platform::ValueType::String) {
        int out;
        return ParseIniInteger(key->ReadString(k), out) ? out : def;
      }
    } catch (const platform::RegistryReadError&) {}
    return def;
  }
  void WriteInteger(std::string_view s, std::string_view k, int v) override {
    Create(s).WriteDword(k, static_cast<uint32_t>(v));
  }
  bool ReadBool(std::string_view s, std::string_view k, bool def) override {
    return ReadInteger(s, k, def ? 1 : 0) != 0;
  }
  void WriteBool(std::string_view s, std::string_view k, bool v) override { WriteInteger(s, k, v ? 1 : 0); }
  double ReadFloat(std::string_view s, std::string_view k, double def) override {
    auto key = Open(s);
    if (!key) return def;
    try {
      auto type = key->GetValueType(k);
      if (!type) return def;
      if (*type == platform::ValueType::Binary) {
        const std::vector<uint8_t> b = key->ReadBinary(k);
        // Only an 8-byte binary is taken as a double, copied bytewise as WriteFloat stored it.
        // Other sizes and types give def.
        if (b.size() != sizeof(double)) return def;
        double v;
        std::memcpy(&v, b.data(), sizeof v);
        return v;
      }
      if (*type == platform::ValueType::String) {
        double v;
        return TextToDouble(Trim(key->ReadString(k)), v) ? v : def;
      }
    } catch (const platform::RegistryReadError&) {}
    return def;
  }
  void WriteFloat(std::string_view s, std::string_view k, double v) override {
    Create(s).WriteBinary(k, &v, sizeof v);
  }
  TDateTime ReadDateTime(std::string_view s, std::string_view k, TDateTime def) override {
    auto key = Open(s);
    if (key) {
      try {
        // A string value is parsed as date-time text. Any other type, or a missing value, falls
        // through to ReadFloat, which reopens the key and reads the binary double WriteDateTime
        // stores.
        if (key->GetValueType(k) == platform::ValueType::String) {
          TDateTime v;
          return ParseDateTimeText(key->ReadString(k), v) ? v : def;
        }
      } catch (const platform::RegistryReadError&) {
        return def;
      }
    }
    return ReadFloat(s, k, def);
  }
  void WriteDateTime(std::string_view s, std::string_view k, TDateTime v) override { WriteFloat(s, k, v); }
  void DeleteKey(std::string_view s, std::string_view k) override {
    // Throws on a read-only store even when the key is absent; otherwise a missing key is ignored.
    if (auto key = OpenWritable(s)) key->DeleteValue(k);
  }
  void EraseSection(std::string_view s) override {
    RequireWrite();
    // With an empty section the path is the root itself, so the whole root key is deleted.
    platform::RegistryKey::Delete(hive_, JoinKey(root_, s));
  }
  bool SectionExists(std::string_view s) override {
    return platform::RegistryKey::Exists(hive_, JoinKey(root_, s));
  }
  bool ValueExists(std::string_view s, std::string_view k) override {
    auto key = Open(s);
    return key && key->ValueExists(k);
  }
  std::vector<std::string> ReadKeys(std::string_view s) override {
    auto key = Open(s);
    return key ? key->ValueNames() : std::vector<std::string>{};
  }

private:
  std::optional<platform::RegistryKey> Open(std::string_view s) {
    return platform::RegistryKey::Open(hive_, JoinKey(root_, s), platform::Access::Read);
  }
  std::optional<platform::RegistryKey> OpenWritable(std::string_view s) {
    RequireWrite();
    return platform::RegistryKey::Open(hive_, JoinKey(root_, s), platform::Access::ReadWrite);
  }
  platform::RegistryKey Create(std::string_view s) {
    RequireWrite();
    return platform::RegistryKey::Create(hive_, JoinKey(root_, s), platform::Access::ReadWrite);
  }
  void RequireWrite() {
    if (access_ != platform::Access::ReadWrite)
      throw platform::RegistryError("Раздел реестра " + root_ + " открыт только для чтения");
  }

  platform::Hive hive_;
  std::string root_;
  platform::Access access_;
};

}  // namespace

std::unique_ptr<IniStore> MakeRegistryStore(platform::Hive hive, std::string rootKey,
                                            platform::Access access) {
  while (!rootKey.empty() && rootKey.front() == '\\') rootKey.erase(0, 1);
  return std::make_unique<RegistryStore>(hive, std::move(rootKey), access);
}

std::unique_ptr<IniStore> OpenUserRegistryStore(std::string rootKey) {
  return MakeRegistryStore(platform::Hive::CurrentUser, std::move(rootKey), platform::Access::ReadWrite);
}

}  // namespace vante
