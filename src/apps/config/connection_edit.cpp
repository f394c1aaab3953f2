/*
 * Reads and rewrites the four editable parts of a semicolon-separated name=value connection string
 * while keeping the rest of its text. Split cuts the string into pieces that keep each name and
 * value's raw text. Find and Set match pieces by trimmed, upper-cased name, and Join glues them
 * back, so parts that are not changed come back as they were written. EditConnectionString ties
 * the read, the dialog and the write to a TADOParams, and TestConnection opens and closes a
 * Firebird session.
 */
#include "apps/config/connection_edit.h"

#include <cctype>
#include <vector>

#include "kest/sql/sql_session.h"
#include "settings/adoparams.h"

namespace configapp {

namespace {

// Only spaces and tabs count as blanks: "  a b\t" gives "a b".
std::string Trimmed(const std::string& s) {
  size_t b = 0, e = s.size();
  while (b < e && (s[b] == ' ' || s[b] == '\t')) ++b;
  while (e > b && (s[e - 1] == ' ' || s[e - 1] == '\t')) --e;
  return s.substr(b, e - b);
}

// One parameter of the string as it stands: the text before its "=" (the name with its blanks) and
// the value's raw text; a piece without "=" is kept whole in `name` with no value.
struct Piece {
  std::string name;
  bool hasValue = false;
  std::string raw;    // the value's text as written
  std::string value;  // unquoted
  std::string key;    // the name trimmed and upper-cased
};

std::vector<Piece> Split(const std::string& text) {
  std::vector<Piece> pieces;
  size_t i = 0;
  while (i < text.size()) {
    const size_t semi = text.find(';', i), eq = text.find('=', i);
    Piece p;
    // When there is no "=" before the next ";", or none at all, the piece has no value and is kept
    // whole in name.
    if (eq == std::string::npos || (semi != std::string::npos && semi < eq)) {
      const size_t end = semi == std::string::npos ? text.size() : semi;
      p.name = text.substr(i, end - i);
      pieces.push_back(p);
      i = end + 1;
      // A ";" that ends the text adds an empty piece so that Join puts it back: "A;" splits into
      // "A" and an empty piece.
      if (semi != std::string::npos && i == text.size()) pieces.push_back({});
      continue;
    }
    p.name = text.substr(i, eq - i);
    p.hasValue = true;
    p.key = Trimmed(p.name);
    // The cast keeps bytes above 127 from reaching toupper as negative values.
    for (char& c : p.key) c = char(std::toupper(static_cast<unsigned char>(c)));
    size_t j = eq + 1;
    while (j < text.size() && (text[j] == ' ' || text[j] == '\t')) ++j;
    // A quoted value runs to the matching quote, with a doubled quote standing for one:
    // Password="a""b" gives a"b. Text after the closing quote up to the next ";" stays in raw but
    // not in value.
    if (j < text.size() && (text[j] == '"' || text[j] == '\'')) {
      const char q = text[j++];
      for (; j < text.size(); ++j) {
        if (text[j] != q) {
          p.value += text[j];
        } else if (j + 1 < text.size() && text[j + 1] == q) {
          p.value += q;
          ++j;
        } else {
          ++j;
          break;
        }
      }
      const size_t next = text.find(';', j);
      j = next == std::string::npos ? text.size() : next;
    } else {
      const size_t next = text.find(';', j);
      j = next == std::string::npos ? text.size() : next;
      // An unquoted value is the trimmed text up to the next ";".
      p.value = Trimmed(text.substr(eq + 1, j - eq - 1));
    }
    // raw is everything between "=" and the ";", quotes and blanks included, so Join reproduces it
    // exactly.
    p.raw = text.substr(eq + 1, j - eq - 1);
    pieces.push_back(p);
    i = j + 1;
    if (j < text.size() && i == text.size()) pieces.push_back({});  // a trailing ";" stays
  }
  return pieces;
}

std::string Join(const std::vector<Piece>& pieces) {
  std::string out;
  for (size_t k = 0; k < pieces.size(); ++k) {
    if (k) out += ';';
    out += pieces[k].name;
    if (pieces[k].hasValue) out += "=" + pieces[k].raw;
  }
  return out;
}

std::string Quoted(const std::string& value) {
  // A plain value is written as it is. A value with ";" or a quote, or with a leading or trailing
  // blank, is wrapped in double quotes with inner double quotes doubled: x"y becomes "x""y".
  const bool plain = value.find_first_of(";\"'") == std::string::npos &&
                     (value.empty() || (value.front() != ' ' && value.back() != ' ' &&
                                        value.front() != '\t' && value.back() != '\t'));
  if (plain) return value;
  std::string out = "\"";
  for (char c : value) {
    if (c == '"') out += '"';
    out += c;
  }
  return out + "\"";
}

const Piece* Find(const std::vector<Piece>& pieces, std::initializer_list<const char*> keys) {
  // The earliest piece in the string that matches any of the keys wins, whatever the order of the
  // keys.
  for (const Piece& p : pieces)
    for (const char* k : keys)
      if (p.hasValue && p.key == k) return &p;
  return nullptr;
}

void Set(std::vector<Piece>& pieces, std::initializer_list<const char*> keys, const char* newName,
         const std::string& value) {
  for (Piece& p : pieces)
    for (const char* k : keys)
      if (p.hasValue && p.key == k) {
        // raw is rewritten only when the value differs, so an unchanged value keeps its original
        // quoting. An empty value leaves the name with nothing after "=".
        if (p.value != value) {
          p.value = value;
          p.raw = Quoted(value);
        }
        return;
      }
  // A missing parameter with an empty value is not added.
  if (value.empty()) return;
  // Example: "Data Source=x;" with user u becomes "Data Source=x;User ID=u;".
  Piece p;
  p.name = newName;
  p.hasValue = true;
  p.value = value;
  p.raw = Quoted(value);
  // An empty last piece is the trailing ";": the new parameter takes its place and the ";" follows.
  if (!pieces.empty() && !pieces.back().hasValue && Trimmed(pieces.back().name).empty()) {
    pieces.back() = p;
    pieces.push_back({});
  } else {
    pieces.push_back(p);
  }
}

}  // namespace

ConnectionParts ReadConnectionParts(const std::string& connectionString) {
  const std::vector<Piece> pieces = Split(connectionString);
  ConnectionParts parts;
  // A part with no matching parameter stays empty.
  if (const Piece* p = Find(pieces, {"DATA SOURCE"})) parts.Source = p->value;
  if (const Piece* p = Find(pieces, {"USER ID", "USER"})) parts.User = p->value;
  if (const Piece* p = Find(pieces, {"PASSWORD", "PWD"})) parts.Password = p->value;
  if (const Piece* p = Find(pieces, {"ROLE"})) parts.Role = p->value;
  return parts;
}

std::string WriteConnectionParts(const std::string& connectionString, const ConnectionParts& parts) {
  std::vector<Piece> pieces = Split(connectionString);
  Set(pieces, {"DATA SOURCE"}, "Data Source", parts.Source);
  Set(pieces, {"USER ID", "USER"}, "User ID", parts.User);
  Set(pieces, {"PASSWORD", "PWD"}, "Password", parts.Password);
  Set(pieces, {"ROLE"}, "Role", parts.Role);
  return Join(pieces);
}

bool EditConnectionString(settings::TADOParams& params, const ConnectionDialogFn& dialog) {
  // nullopt from the dialog means cancel and reports no change. Otherwise TADOParams decides
  // whether the rebuilt string is taken.
  const std::optional<ConnectionParts> edited = dialog(ReadConnectionParts(params.ConnectionString));
  if (!edited) return false;
  return params.AcceptEditedString(WriteConnectionParts(params.ConnectionString, *edited));
}

bool TestConnection(const std::string& connectionString, const std::string& programFolder,
                    std::string& error) {
  // error is cleared first and then passed to Open, and Close runs whether or not Open succeeded.
  error.clear();
  std::unique_ptr<kest::ISqlSession> session = kest::MakeFirebirdSession(connectionString, programFolder);
  const bool ok = session->Open(error);
  session->Close();
  return ok;
}

}  // namespace configapp
