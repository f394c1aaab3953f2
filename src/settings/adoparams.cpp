#include "settings/adoparams.h"

namespace settings {

namespace {

// Only ASCII letters change, so byte positions in the copy are those of the UTF-8 original (a full
// upper-casing may change the length of Cyrillic letters).
std::string AsciiUpper(std::string_view s) {
  std::string out(s);
  for (char& c : out)
    if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
  return out;
}

std::string_view TrimmedName(std::string_view s) {
  while (!s.empty() && (s.front() == ' ' || s.front() == '\t')) s.remove_prefix(1);
  while (!s.empty() && (s.back() == ' ' || s.back() == '\t')) s.remove_suffix(1);
  return s;
}

bool IsSecretName(std::string_view name) {
  const std::string n = AsciiUpper(TrimmedName(name));
  return n == "PASSWORD" || n == "PWD";
}

// The end of a value that starts at i: the next ";" outside quotes, or the end of the text. A value
// that opens with a quote runs to its closing quote (a doubled quote stands for itself).
size_t ValueEnd(std::string_view s, size_t i) {
  size_t j = i;
  while (j < s.size() && (s[j] == ' ' || s[j] == '\t')) ++j;
  if (j < s.size() && (s[j] == '"' || s[j] == '\'')) {
    const char q = s[j++];
    for (;;) {
      if (j >= s.size()) return s.size();  // unterminated: the rest belongs to the value
      if (s[j] == q) {
        if (j + 1 < s.size() && s[j + 1] == q) {
          j += 2;
          continue;
        }
        ++j;
        break;
      }
      ++j;
    }
  }
  const size_t semi = s.find(';', j);
  return semi == s.npos ? s.size() : semi;
}

}  // namespace

int PosEx(std::string_view sub, std::string_view text, int offset) {
  if (sub.empty() || offset < 1 || static_cast<size_t>(offset) > text.size()) return 0;
  const size_t p = text.find(sub, static_cast<size_t>(offset) - 1);
  return p == text.npos ? 0 : static_cast<int>(p) + 1;
}

std::string TADOParams::GetParam(std::string_view name) const {
  const int p = PosEx(name, AsciiUpper(ConnectionString));
  if (p == 0) return {};
  const size_t start = static_cast<size_t>(p) - 1 + name.size();
  const size_t end = ConnectionString.find(';', start);
  return ConnectionString.substr(start, end == std::string::npos ? std::string::npos : end - start);
}

void TADOParams::SetParam(std::string_view name, std::string_view value) {
  const int p = PosEx(name, AsciiUpper(ConnectionString));
  if (p == 0) {
    ConnectionString += ';';
    ConnectionString += name;
    ConnectionString += value;
    return;
  }
  const size_t start = static_cast<size_t>(p) - 1 + name.size();
  const size_t end = ConnectionString.find(';', start);
  std::string out = ConnectionString.substr(0, start);
  out += value;
  if (end != std::string::npos) out += ConnectionString.substr(end);
  ConnectionString = std::move(out);
}

bool TADOParams::AcceptEditedString(const std::string& edited) {
  if (edited.empty() || edited == ConnectionString) return false;
  ConnectionString = edited;
  if (GetCurrentLanguage().empty()) SetCurrentLanguage("Russian");
  return true;
}

std::string GetLocation(const TADOParams& params) { return params.GetParam("LOCATION="); }

void SetLocation(TADOParams& params, std::string_view value) { params.SetParam("LOCATION=", value); }

std::string MaskConnectionSecrets(std::string_view s) {
  std::string out;
  out.reserve(s.size());
  size_t i = 0;
  for (;;) {
    const size_t semi = s.find(';', i);
    const size_t eq = s.find('=', i);
    size_t end;
    if (eq != s.npos && (semi == s.npos || eq < semi)) {
      end = ValueEnd(s, eq + 1);
      if (IsSecretName(s.substr(i, eq - i))) {
        out.append(s.substr(i, eq + 1 - i));
        out += "***";
      } else {
        out.append(s.substr(i, end - i));
      }
    } else {
      end = semi == s.npos ? s.size() : semi;
      out.append(s.substr(i, end - i));
    }
    if (end >= s.size()) break;
    out += ';';
    i = end + 1;
  }
  return out;
}

}  // namespace settings
