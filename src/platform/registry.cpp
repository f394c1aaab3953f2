/*
 * Keeps two registry hives as text files under one root folder and gives key and value access to
 * them. Each public call opens a Session, which takes a shared or exclusive flock on a sibling
 * .lock file and parses the whole hive into a tree of Key nodes. After the call applies its
 * change, the Session writes the whole tree to a temporary file and renames it over the hive, but
 * only when something changed. Names compare ignoring case. A RegistryKey holds only hive, path
 * and access, so every read or write looks its path up afresh.
 */
#include "platform/registry.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>

#include "platform/casefold.h"
#include "platform/userdirs.h"

namespace platform {

RegistryFormatError::RegistryFormatError(const std::string& file, int line, const std::string& reason)
    : RegistryError("Registry file " + file + ", line " + std::to_string(line) + ": " + reason),
      file_(file),
      line_(line) {}

namespace {

// Serialize writes this as the first line, and Parser demands it exactly, after trailing blanks
// and CR are trimmed.
constexpr const char* kHeader = "Kest Registry Hive 1";

bool SameName(std::string_view a, std::string_view b) { return CompareFolded(a, b) == 0; }

// ---- The tree of one hive --------------------------------------------------------------------

struct Value {
  // All three payload fields exist on every value, but only the one matching type is written out.
  // The Write methods clear the other two, so WriteValue's field-by-field comparison flags only
  // real changes.
  std::string name;
  ValueType type = ValueType::String;
  std::string text;
  std::vector<uint8_t> bytes;
  uint32_t dword = 0;
};

// Subkeys are owned through unique_ptr, so a Key* from Find or Add stays valid while siblings are
// inserted or the vector grows.
struct Key {
  std::string name;
  std::vector<Value> values;                  // insertion order
  std::vector<std::unique_ptr<Key>> subkeys;  // sorted ignoring case

  // A linear scan that returns the first name equal ignoring case.
  Key* Find(std::string_view n) const {
    for (const auto& k : subkeys)
      if (SameName(k->name, n)) return k.get();
    return nullptr;
  }
  // Keeps subkeys sorted by folded name. It does not check for an equal name already present;
  // callers look the name up first.
  void Insert(std::unique_ptr<Key> k) {
    auto pos = std::lower_bound(
        subkeys.begin(), subkeys.end(), k->name,
        [](const std::unique_ptr<Key>& a, const std::string& n) { return CompareFolded(a->name, n) < 0; });
    subkeys.insert(pos, std::move(k));
  }
  Key* Add(std::string_view n) {
    auto k = std::make_unique<Key>();
    k->name = std::string(n);
    Key* raw = k.get();
    Insert(std::move(k));
    return raw;
  }
  // The pointer points into values and is invalidated by a later push_back or emplace_back on the
  // same key.
  Value* FindValue(std::string_view n) {
    for (auto& v : values)
      if (SameName(v.name, n)) return &v;
    return nullptr;
  }
};

bool HasLineBreakOrNul(std::string_view s) {
  // The explicit length 3 puts the NUL into the set; a plain literal would end at it.
  return s.find_first_of(std::string_view("\r\n\0", 3)) != s.npos;
}

using Components = std::vector<std::string_view>;

// Splits "A\B\C" (a leading "\" allowed) into its names; "" is the root.
Components SplitPath(std::string_view path) {
  // The views point into path's storage, so the caller's string must outlive them. For example,
  // "\A\B" gives {A, B}, while "A\\B" or "A\" holds an empty name and throws.
  Components out;
  if (!path.empty() && path.front() == '\\') path.remove_prefix(1);
  if (path.empty()) return out;
  size_t start = 0;
  for (;;) {
    const size_t end = path.find('\\', start);
    std::string_view part = path.substr(start, end == path.npos ? path.npos : end - start);
    if (part.empty() || HasLineBreakOrNul(part))
      throw RegistryError("Invalid registry key path \"" + std::string(path) + "\"");
    out.push_back(part);
    if (end == path.npos) break;
    start = end + 1;
  }
  return out;
}

// Follows count names from root and returns null at the first missing one. A count of 0 gives
// root, and a count of size minus 1 gives the parent.
Key* Walk(Key& root, const Components& names, size_t count) {
  Key* k = &root;
  for (size_t i = 0; i < count && k; ++i) k = k->Find(names[i]);
  return k;
}
Key* Walk(Key& root, const Components& names) { return Walk(root, names, names.size()); }

// Creates each missing name and then sets changed; it never clears changed.
Key& WalkCreate(Key& root, const Components& names, size_t count, bool& changed) {
  Key* k = &root;
  for (size_t i = 0; i < count; ++i) {
    Key* next = k->Find(names[i]);
    if (!next) {
      next = k->Add(names[i]);
      changed = true;
    }
    k = next;
  }
  return *k;
}
Key& WalkCreate(Key& root, const Components& names, bool& changed) {
  return WalkCreate(root, names, names.size(), changed);
}

// ---- Text form -------------------------------------------------------------------------------

void AppendQuoted(std::string& out, std::string_view s) {
  // Only backslash and quote are escaped, which is exactly what Parser::Quoted undoes. Line breaks
  // are refused before they get here, so each value stays on one line.
  out += '"';
  for (char c : s) {
    if (c == '\\' || c == '"') out += '\\';
    out += c;
  }
  out += '"';
}

// Writes the tree depth first, so a parent's section always comes before its children's. For
// example, root to A to B gives [A] then [A\B]. A key without values still gets its header, so it
// survives being read back. The root has no header unless it holds values.
void AppendKey(std::string& out, const Key& key, const std::string& path, bool isRoot) {
  static const char* hex = "0123456789abcdef";
  if (!isRoot || !key.values.empty()) {
    out += "\n[" + path + "]\n";
    for (const Value& v : key.values) {
      AppendQuoted(out, v.name);
      out += '=';
      switch (v.type) {
        case ValueType::String: AppendQuoted(out, v.text); break;
        case ValueType::Binary:
          out += "hex:";
          for (size_t i = 0; i < v.bytes.size(); ++i) {
            if (i) out += ',';
            // The high nibble comes first, so byte 0x3c gives "3c".
            out += hex[v.bytes[i] >> 4];
            out += hex[v.bytes[i] & 15];
          }
          break;
        case ValueType::Dword: {
          char buf[16];
          // Always eight lowercase digits: 255 gives dword:000000ff.
          std::snprintf(buf, sizeof buf, "dword:%08x", static_cast<unsigned>(v.dword));
          out += buf;
          break;
        }
      }
      out += '\n';
    }
  }
  for (const auto& sub : key.subkeys)
    AppendKey(out, *sub, isRoot ? sub->name : path + "\\" + sub->name, false);
}

std::string Serialize(const Key& root) {
  std::string out = std::string(kHeader) + "\n";
  AppendKey(out, root, "", true);
  return out;
}

// Returns -1 for anything that is not a hex digit in either case.
int HexDigit(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// Holds references to the file name and the text, so a Parser must not outlive them. line_ counts
// lines for error messages.
class Parser {
public:
  Parser(const std::string& file, std::string_view text) : file_(file), text_(text) {}

  void Run(Key& root) {
    if (text_.empty()) return;  // a file created empty by hand is an empty hive
    size_t pos = 0;
    Key* current = nullptr;
    while (pos < text_.size()) {
      const size_t nl = text_.find('\n', pos);
      std::string_view line = text_.substr(pos, nl == text_.npos ? text_.npos : nl - pos);
      // A last line without a newline is still read, and pos then ends at the text's size.
      pos = nl == text_.npos ? text_.size() : nl + 1;
      ++line_;
      while (!line.empty() && (line.back() == '\r' || line.back() == ' ' || line.back() == '\t'))
        line.remove_suffix(1);
      if (line_ == 1) {
        if (line != kHeader)
          Fail("not a registry hive: the first line must be \"" + std::string(kHeader) + "\"");
        continue;
      }
      while (!line.empty() && (line.front() == ' ' || line.front() == '\t')) line.remove_prefix(1);
      if (line.empty()) continue;
      if (line.front() == '[') {
        if (line.back() != ']') Fail("a section must end with \"]\"");
        // A repeated section finds the same key again, and values then add to it. "[]" selects the
        // root, because an empty path splits to no names.
        current = &Section(root, line.substr(1, line.size() - 2));
      } else if (line.front() == '"') {
        if (!current) Fail("a value before the first section");
        ParseValue(*current, line);
      } else {
        Fail("expected a [section] or a \"name\"=value line");
      }
    }
  }

private:
  [[noreturn]] void Fail(const std::string& reason) const { throw RegistryFormatError(file_, line_, reason); }

  // Turns SplitPath's error into a format error that carries the current line number.
  Key& Section(Key& root, std::string_view path) {
    Components names;
    try {
      names = SplitPath(path);
    } catch (const RegistryError&) {
      Fail("invalid key path \"" + std::string(path) + "\"");
    }
    bool changed = false;
    return WalkCreate(root, names, changed);
  }

  // Expects i on the opening quote and leaves it just past the closing one.
  std::string Quoted(std::string_view line, size_t& i) const {
    std::string out;
    ++i;  // the opening quote
    for (;;) {
      if (i >= line.size()) Fail("missing closing quote");
      const char c = line[i++];
      if (c == '"') return out;
      if (c == '\\') {
        if (i >= line.size() || (line[i] != '\\' && line[i] != '"'))
          Fail("only \\\\ and \\\" are escapes inside quotes");
        out += line[i++];
      } else {
        out += c;
      }
    }
  }

  static void SkipBlanks(std::string_view line, size_t& i) {
    while (i < line.size() && (line[i] == ' ' || line[i] == '\t')) ++i;
  }

  // Parses one name=value line. An empty name is allowed.
  void ParseValue(Key& key, std::string_view line) {
    size_t i = 0;
    Value v;
    v.name = Quoted(line, i);
    SkipBlanks(line, i);
    if (i >= line.size() || line[i] != '=') Fail("expected = after the value name");
    ++i;
    SkipBlanks(line, i);
    std::string_view rest = line.substr(i);
    if (!rest.empty() && rest.front() == '"') {
      size_t j = 0;
      v.type = ValueType::String;
      v.text = Quoted(rest, j);
      if (j != rest.size()) Fail("text after the closing quote");
    } else if (rest.substr(0, 4) == "hex:") {
      v.type = ValueType::Binary;
      rest.remove_prefix(4);
      while (!rest.empty()) {
        const int hi = rest.size() >= 2 ? HexDigit(rest[0]) : -1;
        const int lo = rest.size() >= 2 ? HexDigit(rest[1]) : -1;
        if (hi < 0 || lo < 0) Fail("binary data must be two-digit hex bytes separated by commas");
        v.bytes.push_back(static_cast<uint8_t>(hi * 16 + lo));
        rest.remove_prefix(2);
        if (!rest.empty()) {
          if (rest.front() != ',' || rest.size() == 1)
            Fail("binary data must be two-digit hex bytes separated by commas");
          rest.remove_prefix(1);
        }
      }
    } else if (rest.substr(0, 6) == "dword:") {
      v.type = ValueType::Dword;
      rest.remove_prefix(6);
      // At most 8 digits, so the value cannot pass 32 bits. For example, ff gives 255.
      if (rest.empty() || rest.size() > 8) Fail("a dword needs 1 to 8 hex digits");
      for (char c : rest) {
        const int d = HexDigit(c);
        if (d < 0) Fail("a dword needs 1 to 8 hex digits");
        v.dword = v.dword * 16 + static_cast<uint32_t>(d);
      }
    } else {
      Fail("a value must be \"text\", hex:.. or dword:..");
    }
    // The check ignores case, so "A" and "a" in one section also fail.
    if (key.FindValue(v.name)) Fail("value \"" + v.name + "\" appears twice in its section");
    key.values.push_back(std::move(v));
  }

  // A reference, so it relies on the caller's string.
  const std::string& file_;
  std::string_view text_;
  int line_ = 0;
};

// ---- Files -----------------------------------------------------------------------------------

[[noreturn]] void ThrowErrno(const std::string& what, const std::string& path) {
  // Reads errno when it throws, so callers call it straight after the failing call.
  throw RegistryError(what + " " + path + ": " + std::strerror(errno));
}

const char* HiveName(Hive hive) {
  return hive == Hive::LocalMachine ? "HKEY_LOCAL_MACHINE" : "HKEY_CURRENT_USER";
}

// Closes its descriptor when destroyed unless fd is -1.
struct Fd {
  int fd = -1;
  explicit Fd(int f = -1) : fd(f) {}
  Fd(const Fd&) = delete;
  Fd& operator=(const Fd&) = delete;
  ~Fd() {
    if (fd >= 0) ::close(fd);
  }
};

// The temporary file a commit writes: removed unless it has replaced the hive.
struct TempFile {
  std::string path;
  bool kept = false;
  explicit TempFile(std::string p) : path(std::move(p)) {}
  TempFile(const TempFile&) = delete;
  TempFile& operator=(const TempFile&) = delete;
  ~TempFile() {
    if (!kept) ::unlink(path.c_str());
  }
};

// One operation on one hive: lock, read, (apply), write if changed, unlock.
class Session {
public:
  // Only a writer creates the folder (mode 0700); a reader of a hive never written finds nothing
  // and sees it empty.
  Session(Hive hive, bool write) : path_(HiveFilePath(hive)), write_(write) {
    const std::string lockPath = path_ + ".lock";
    if (write_) {
      const std::string dir = path_.substr(0, path_.find_last_of('/'));
      if (!dir.empty() && !MakeDirs(dir, 0700)) ThrowErrno("Cannot create the registry folder", dir);
    }
    lock_.fd = OpenLock(lockPath);
    // Without the folder (nothing written yet) or the right to lock, a reader still sees a whole
    // file: writers replace it by rename.
    if (lock_.fd < 0 && write_) ThrowErrno("Cannot open the registry lock", lockPath);
    if (lock_.fd >= 0) {
      // A shared lock for readers and an exclusive one for writers, held until the Session ends. A
      // signal only retries the wait.
      while (flock(lock_.fd, write_ ? LOCK_EX : LOCK_SH) != 0)
        if (errno != EINTR) ThrowErrno("Cannot lock", lockPath);
    }
    // Loads under the lock, so the tree matches the file the lock protects.
    Load();
  }

  Key& Root() { return root_; }
  // Set by callers and helpers whenever the tree differs from the file; Commit writes only when it
  // is set.
  bool changed = false;

  // Serializes the tree and writes it to .tmp, then fsyncs it, closes it with the result checked,
  // and renames it over the hive so that readers see either the old or the new file whole. Last it
  // fsyncs the folder so the rename lasts.
  void Commit() {
    if (!changed) return;
    const std::string text = Serialize(root_);
    const std::string tmp = path_ + ".tmp";
    // A 0660 file shared through a group stays so; world bits are never kept.
    const mode_t mode = exists_ ? (mode_ & 0660) | 0600 : 0600;
    ::unlink(tmp.c_str());
    Fd out(::open(tmp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW, mode));
    if (out.fd < 0) ThrowErrno("Cannot create", tmp);
    {
      TempFile written(tmp);
      // Set again after open because the umask may have removed bits.
      if (fchmod(out.fd, mode) != 0) ThrowErrno("Cannot set the mode of", tmp);
      // Keeps the hive's group; a failure to change the group is ignored.
      if (exists_ && gid_ != getegid()) (void)!fchown(out.fd, static_cast<uid_t>(-1), gid_);
      size_t done = 0;
      while (done < text.size()) {
        const ssize_t n = ::write(out.fd, text.data() + done, text.size() - done);
        if (n < 0) {
          if (errno == EINTR) continue;
          ThrowErrno("Cannot write", tmp);
        }
        done += static_cast<size_t>(n);
      }
      if (fsync(out.fd) != 0) ThrowErrno("Cannot flush", tmp);
      // The descriptor is taken out of Fd so that the destructor cannot close it again, and
      // close's own error is reported.
      const int fd = out.fd;
      out.fd = -1;
      if (::close(fd) != 0) ThrowErrno("Cannot close", tmp);
      if (::rename(tmp.c_str(), path_.c_str()) != 0) ThrowErrno("Cannot replace", path_);
      // From here the temporary name no longer exists, so it must not be unlinked.
      written.kept = true;
    }
    const std::string dir = path_.substr(0, path_.find_last_of('/'));
    Fd d(::open(dir.empty() ? "/" : dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    // A failed folder sync is ignored; the rename has already happened.
    if (d.fd >= 0) fsync(d.fd);
    changed = false;
  }

private:
  // A new lock file takes the mode and group of the hive file, so that members of a group sharing
  // the root can lock too. A lock file readable only still locks.
  int OpenLock(const std::string& lockPath) {
    // Only the creator of the lock file copies the hive's mode and group. Otherwise an existing
    // lock file is opened read-write, then read-only, since flock works on either.
    int fd = ::open(lockPath.c_str(), O_RDWR | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW, 0600);
    if (fd >= 0) {
      struct stat st;
      if (::stat(path_.c_str(), &st) == 0) {
        (void)!fchmod(fd, (st.st_mode & 0660) | 0600);
        if (st.st_gid != getegid()) (void)!fchown(fd, static_cast<uid_t>(-1), st.st_gid);
      }
      return fd;
    }
    fd = ::open(lockPath.c_str(), O_RDWR | O_CLOEXEC | O_NOFOLLOW);
    if (fd < 0) fd = ::open(lockPath.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW);
    return fd;
  }

  // A missing file or folder is an empty hive with exists_ false, so a first Commit uses 0600.
  // Otherwise mode and group are kept for Commit.
  void Load() {
    Fd in(::open(path_.c_str(), O_RDONLY | O_CLOEXEC));
    if (in.fd < 0) {
      if (errno == ENOENT || errno == ENOTDIR) return;
      ThrowErrno("Cannot open", path_);
    }
    struct stat st;
    if (fstat(in.fd, &st) != 0) ThrowErrno("Cannot read", path_);
    exists_ = true;
    mode_ = st.st_mode & 07777;
    gid_ = st.st_gid;
    std::string text;
    char buf[65536];
    for (;;) {
      const ssize_t n = ::read(in.fd, buf, sizeof buf);
      if (n < 0) {
        if (errno == EINTR) continue;
        ThrowErrno("Cannot read", path_);
      }
      if (n == 0) break;
      text.append(buf, static_cast<size_t>(n));
    }
    Parser(path_, text).Run(root_);
  }

  std::string path_;
  bool write_;
  Fd lock_;
  Key root_;
  // The next three are set only by Load, from the hive file as it was read.
  bool exists_ = false;
  mode_t mode_ = 0600;
  gid_t gid_ = 0;
};

// Builds the stored form of a path, without a leading backslash, and with the caller's spelling of
// names rather than the stored case. For example, "\a\B" gives "a\B".
std::string JoinPath(const Components& names) {
  std::string out;
  for (auto n : names) {
    if (!out.empty()) out += '\\';
    out += n;
  }
  return out;
}

std::string Describe(Hive hive, const std::string& path, std::string_view name) {
  // For example: "X" in HKEY_CURRENT_USER\A\B, or with no backslash for the root.
  return "\"" + std::string(name) + "\" in " + HiveName(hive) + (path.empty() ? "" : "\\") + path;
}

const char* TypeName(ValueType t) {
  switch (t) {
    case ValueType::String: return "text";
    case ValueType::Binary: return "binary";
    case ValueType::Dword: return "dword";
  }
  return "?";
}

void CheckValueName(std::string_view name) {
  if (HasLineBreakOrNul(name)) throw RegistryError("A registry value name cannot hold line breaks or NUL");
}

}  // namespace

// ---- Root ------------------------------------------------------------------------------------

std::string RegistryRoot() {
  // A set environment folder wins, with trailing slashes trimmed but "/" kept; "/tmp/r//" gives
  // "/tmp/r". Otherwise XDG_CONFIG_HOME is used only when absolute, and then the home folder's
  // .config.
  if (const char* dir = std::getenv("KEST_REGISTRY_DIR"); dir && *dir) {
    std::string d = dir;
    while (d.size() > 1 && d.back() == '/') d.pop_back();
    return d;
  }
  std::string base;
  if (const char* x = std::getenv("XDG_CONFIG_HOME"); x && x[0] == '/') {
    base = x;
  } else {
    const std::string home = HomeDir();
    if (home.empty()) throw RegistryError("No home folder for the registry; set KEST_REGISTRY_DIR");
    base = home + "/.config";
  }
  return base + "/kest/registry";
}

std::string HiveFilePath(Hive hive) {
  return RegistryRoot() + (hive == Hive::LocalMachine ? "/machine.reg" : "/user.reg");
}

// ---- Import ----------------------------------------------------------------------------------

namespace {

std::string ReadFragment(const std::string& path) {
  Fd in(::open(path.c_str(), O_RDONLY | O_CLOEXEC));
  if (in.fd < 0) ThrowErrno("Cannot open the registry fragment", path);
  std::string text;
  char buf[65536];
  for (;;) {
    const ssize_t n = ::read(in.fd, buf, sizeof buf);
    if (n < 0) {
      if (errno == EINTR) continue;
      ThrowErrno("Cannot read the registry fragment", path);
    }
    if (n == 0) break;
    text.append(buf, static_cast<size_t>(n));
  }
  return text;
}

// Copies only the values whose names are absent, never overwriting, and creates missing keys. The
// return counts added values, not keys, so a run that only adds empty keys returns 0 yet still
// marks the hive changed.
int MergeMissing(Key& into, const Key& from, bool& changed) {
  int added = 0;
  for (const Value& v : from.values) {
    if (into.FindValue(v.name)) continue;
    into.values.push_back(v);
    ++added;
    changed = true;
  }
  for (const auto& sub : from.subkeys) {
    Key* k = into.Find(sub->name);
    if (!k) {
      k = into.Add(sub->name);
      changed = true;
    }
    added += MergeMissing(*k, *sub, changed);
  }
  return added;
}

}  // namespace

// The fragment is read and parsed before the lock, so a bad fragment throws without touching the
// hive. It needs the header line like a hive, unless it is empty.
int ImportMissingValues(Hive hive, const std::string& fragmentFile) {
  const std::string text = ReadFragment(fragmentFile);
  Key fragment;
  Parser(fragmentFile, text).Run(fragment);
  Session s(hive, true);
  const int added = MergeMissing(s.Root(), fragment, s.changed);
  s.Commit();
  return added;
}

// ---- Keys ------------------------------------------------------------------------------------

std::optional<RegistryKey> RegistryKey::Open(Hive hive, std::string_view path, Access access) {
  // Existence is checked under a shared lock. The key can vanish afterwards, which StillExists
  // detects.
  const Components names = SplitPath(path);
  Session s(hive, false);
  if (!Walk(s.Root(), names)) return std::nullopt;
  return RegistryKey(hive, JoinPath(names), access);
}

// Writes the file only when some key on the path was missing.
RegistryKey RegistryKey::Create(Hive hive, std::string_view path, Access access) {
  const Components names = SplitPath(path);
  Session s(hive, true);
  WalkCreate(s.Root(), names, s.changed);
  s.Commit();
  return RegistryKey(hive, JoinPath(names), access);
}

bool RegistryKey::Exists(Hive hive, std::string_view path) {
  const Components names = SplitPath(path);
  Session s(hive, false);
  return Walk(s.Root(), names) != nullptr;
}

// Removes the key with its whole subtree. Returns false when the key or its parent is missing.
bool RegistryKey::Delete(Hive hive, std::string_view path) {
  const Components names = SplitPath(path);
  if (names.empty()) throw RegistryError(std::string("The root of ") + HiveName(hive) + " cannot be deleted");
  Session s(hive, true);
  Key* parent = Walk(s.Root(), names, names.size() - 1);
  if (!parent) return false;
  auto& subs = parent->subkeys;
  auto it = std::find_if(subs.begin(), subs.end(),
                         [&](const std::unique_ptr<Key>& k) { return SameName(k->name, names.back()); });
  if (it == subs.end()) return false;
  subs.erase(it);
  s.changed = true;
  s.Commit();
  return true;
}

// Computes inside, meaning dst is src or lies under it, before locking. A missing src or an
// existing dst returns false before that check, so Move("A","a") returns false because a matches
// A. Missing parents of dst are created.
bool RegistryKey::Move(Hive hive, std::string_view from, std::string_view to) {
  const Components src = SplitPath(from);
  const Components dst = SplitPath(to);
  bool inside = src.size() <= dst.size();
  for (size_t i = 0; inside && i < src.size(); ++i) inside = SameName(src[i], dst[i]);
  Session s(hive, true);
  if (!Walk(s.Root(), src) || Walk(s.Root(), dst)) return false;
  if (inside)
    throw RegistryError("Cannot move registry key " + JoinPath(src) + " into itself (" + JoinPath(dst) + ")");
  // An empty src never reaches this point: an empty dst exists, and any other dst counts as
  // inside. So src has a parent here, and src is found in it.
  Key* srcParent = Walk(s.Root(), src, src.size() - 1);
  Key& dstParent = WalkCreate(s.Root(), dst, dst.size() - 1, s.changed);
  auto& subs = srcParent->subkeys;
  auto it = std::find_if(subs.begin(), subs.end(),
                         [&](const std::unique_ptr<Key>& k) { return SameName(k->name, src.back()); });
  std::unique_ptr<Key> moved = std::move(*it);
  subs.erase(it);
  moved->name = std::string(dst.back());
  dstParent.Insert(std::move(moved));
  s.changed = true;
  s.Commit();
  return true;
}

// Removes dst with its subtree, then moves src into its place under the name dst. Root paths and
// nested paths are refused before locking. If src is missing it returns false and leaves dst
// untouched.
bool RegistryKey::Replace(Hive hive, std::string_view from, std::string_view to) {
  const Components src = SplitPath(from);
  const Components dst = SplitPath(to);
  const auto within = [](const Components& inner, const Components& outer) {
    if (outer.size() > inner.size()) return false;
    for (size_t i = 0; i < outer.size(); ++i)
      if (!SameName(inner[i], outer[i])) return false;
    return true;
  };
  if (src.empty() || dst.empty() || within(src, dst) || within(dst, src))
    throw RegistryError("Cannot replace registry key " + JoinPath(dst) + " by " + JoinPath(src));
  Session s(hive, true);
  if (!Walk(s.Root(), src)) return false;
  if (Key* old = Walk(s.Root(), dst, dst.size() - 1)) {
    auto& subs = old->subkeys;
    subs.erase(std::remove_if(subs.begin(), subs.end(),
                              [&](const std::unique_ptr<Key>& k) { return SameName(k->name, dst.back()); }),
               subs.end());
  }
  // Removing dst cannot take src's parent away, because nested paths were refused above.
  Key* srcParent = Walk(s.Root(), src, src.size() - 1);
  Key& dstParent = WalkCreate(s.Root(), dst, dst.size() - 1, s.changed);
  auto& subs = srcParent->subkeys;
  auto it = std::find_if(subs.begin(), subs.end(),
                         [&](const std::unique_ptr<Key>& k) { return SameName(k->name, src.back()); });
  std::unique_ptr<Key> moved = std::move(*it);
  subs.erase(it);
  moved->name = std::string(dst.back());
  dstParent.Insert(std::move(moved));
  s.changed = true;
  s.Commit();
  return true;
}

std::optional<RegistryKey> RegistryKey::OpenSubKey(std::string_view path) const {
  // A leading backslash makes the path start at the hive root, and an empty path reopens this key.
  // Otherwise key A with "B\C" opens A\B\C.
  if (!path.empty() && path.front() == '\\') return Open(hive_, path, access_);
  const std::string full = path_.empty()  ? std::string(path)
                           : path.empty() ? path_
                                          : path_ + "\\" + std::string(path);
  return Open(hive_, full, access_);
}

RegistryKey RegistryKey::CreateSubKey(std::string_view path) const {
  // Checked first, so a read-only key cannot create keys, even ones that already exist.
  RequireWrite();
  if (!path.empty() && path.front() == '\\') return Create(hive_, path, access_);
  const std::string full = path_.empty()  ? std::string(path)
                           : path.empty() ? path_
                                          : path_ + "\\" + std::string(path);
  return Create(hive_, full, access_);
}

void RegistryKey::RequireWrite() const {
  if (access_ != Access::ReadWrite)
    throw RegistryError(std::string("Registry key ") + HiveName(hive_) + (path_.empty() ? "" : "\\") + path_ +
                        " is open for reading only");
}

bool RegistryKey::StillExists() const { return Exists(hive_, path_); }

std::vector<std::string> RegistryKey::ValueNames() const {
  // In insertion order. Empty when the key has gone.
  Session s(hive_, false);
  std::vector<std::string> out;
  if (Key* k = Walk(s.Root(), SplitPath(path_)))
    for (const Value& v : k->values) out.push_back(v.name);
  return out;
}

std::vector<std::string> RegistryKey::SubKeyNames() const {
  // Sorted ignoring case.
  Session s(hive_, false);
  std::vector<std::string> out;
  if (Key* k = Walk(s.Root(), SplitPath(path_)))
    for (const auto& sub : k->subkeys) out.push_back(sub->name);
  return out;
}

bool RegistryKey::ValueExists(std::string_view name) const { return GetValueType(name).has_value(); }

std::optional<ValueType> RegistryKey::GetValueType(std::string_view name) const {
  Session s(hive_, false);
  Key* k = Walk(s.Root(), SplitPath(path_));
  const Value* v = k ? k->FindValue(name) : nullptr;
  if (!v) return std::nullopt;
  return v->type;
}

namespace {

// Finds a value of the wanted type; nullptr when the key or the value is missing.
template <class F>
auto ReadValue(Hive hive, const std::string& path, std::string_view name, ValueType want, F take) {
  Session s(hive, false);
  Key* k = Walk(s.Root(), SplitPath(path));
  const Value* v = k ? k->FindValue(name) : nullptr;
  // A stored value of another type throws rather than yielding the default; only a missing value
  // reaches take as null.
  if (v && v->type != want)
    throw RegistryReadError("Invalid data type of registry value " + Describe(hive, path, name) +
                            ": stored as " + TypeName(v->type) + ", read as " + TypeName(want));
  // take runs while the shared lock is still held.
  return take(v);
}

template <class F>
void WriteValue(Hive hive, const std::string& path, std::string_view name, F set) {
  // Creates the key path and the value when they are missing. Then it compares the value before
  // and after set, so writing an identical value leaves the file alone.
  CheckValueName(name);
  const Components names = SplitPath(path);
  Session s(hive, true);
  Key& k = WalkCreate(s.Root(), names, s.changed);
  Value* v = k.FindValue(name);
  if (!v) {
    k.values.emplace_back();
    v = &k.values.back();
    v->name = std::string(name);
    s.changed = true;
  }
  const Value before = *v;
  set(*v);
  if (before.type != v->type || before.text != v->text || before.bytes != v->bytes ||
      before.dword != v->dword)
    s.changed = true;
  s.Commit();
}

}  // namespace

std::string RegistryKey::ReadString(std::string_view name, std::string_view def) const {
  // def is returned when the key or the value is missing.
  return ReadValue(hive_, path_, name, ValueType::String,
                   [&](const Value* v) { return v ? v->text : std::string(def); });
}

uint32_t RegistryKey::ReadDword(std::string_view name, uint32_t def) const {
  return ReadValue(hive_, path_, name, ValueType::Dword, [&](const Value* v) { return v ? v->dword : def; });
}

std::vector<uint8_t> RegistryKey::ReadBinary(std::string_view name, std::vector<uint8_t> def) const {
  // def is moved out on a miss, so the default is not copied.
  return ReadValue(hive_, path_, name, ValueType::Binary,
                   [&](const Value* v) { return v ? v->bytes : std::move(def); });
}

// Returns nullopt when the value is missing, and otherwise the count of bytes copied. A value
// larger than size throws with buf untouched; a 4-byte value read with size 8 copies 4 and returns
// 4.
std::optional<size_t> RegistryKey::ReadBinary(std::string_view name, void* buf, size_t size) const {
  return ReadValue(hive_, path_, name, ValueType::Binary, [&](const Value* v) -> std::optional<size_t> {
    if (!v) return std::nullopt;
    if (v->bytes.size() > size)
      throw RegistryReadError("Registry value " + Describe(hive_, path_, name) + " holds " +
                              std::to_string(v->bytes.size()) + " bytes, more than the " +
                              std::to_string(size) + " expected");
    // An empty value leaves buf untouched.
    if (!v->bytes.empty()) std::memcpy(buf, v->bytes.data(), v->bytes.size());
    return v->bytes.size();
  });
}

void RegistryKey::WriteString(std::string_view name, std::string_view text) const {
  RequireWrite();
  // The text must fit on one line of the file; the name is checked in WriteValue.
  if (HasLineBreakOrNul(text))
    throw RegistryError("Registry value " + Describe(hive_, path_, name) + " cannot hold line breaks or NUL");
  WriteValue(hive_, path_, name, [&](Value& v) {
    v.type = ValueType::String;
    v.text = std::string(text);
    v.bytes.clear();
    v.dword = 0;
  });
}

void RegistryKey::WriteDword(std::string_view name, uint32_t value) const {
  RequireWrite();
  WriteValue(hive_, path_, name, [&](Value& v) {
    v.type = ValueType::Dword;
    v.text.clear();
    v.bytes.clear();
    v.dword = value;
  });
}

void RegistryKey::WriteBinary(std::string_view name, const void* data, size_t size) const {
  RequireWrite();
  WriteValue(hive_, path_, name, [&](Value& v) {
    v.type = ValueType::Binary;
    v.text.clear();
    const auto* p = static_cast<const uint8_t*>(data);
    // A size of 0 stores an empty value, written as a bare hex:.
    v.bytes.assign(p, p + size);
    v.dword = 0;
  });
}

// Returns false, and writes nothing, when the key or the value is missing.
bool RegistryKey::DeleteValue(std::string_view name) const {
  RequireWrite();
  Session s(hive_, true);
  Key* k = Walk(s.Root(), SplitPath(path_));
  if (!k) return false;
  auto it = std::find_if(k->values.begin(), k->values.end(),
                         [&](const Value& v) { return SameName(v.name, name); });
  if (it == k->values.end()) return false;
  k->values.erase(it);
  s.changed = true;
  s.Commit();
  return true;
}

}  // namespace platform
