// Connection strings: "NAME=value;NAME=value" texts of the process databases, read and changed one
// parameter at a time, and their secrets masked for logs.
#pragma once

#include <string>
#include <string_view>

namespace settings {

// The first 1-based position of sub in text at or after the 1-based offset; 0 when there is none
// (also for an empty sub or an offset outside the text). Offset 1 is a plain search.
int PosEx(std::string_view sub, std::string_view text, int offset = 1);

class TADOParams {
public:
  TADOParams() = default;
  explicit TADOParams(std::string connectionString) : ConnectionString(std::move(connectionString)) {}

  // The name is given in upper case with its "=" ("CURRENT LANGUAGE="). It is searched as plain text
  // in an upper-cased copy, so names match in any case (and also inside another parameter's value);
  // the value keeps its case and runs to the next ";" or the end. Empty when the name is missing.
  std::string GetParam(std::string_view name) const;
  // Replaces the value after the name up to the next ";"; a missing name is appended as ";NAMEvalue"
  // (so an empty string gets a leading ";").
  void SetParam(std::string_view name, std::string_view value);
  std::string GetCurrentLanguage() const { return GetParam(kCurrentLanguage); }
  void SetCurrentLanguage(std::string_view value) { SetParam(kCurrentLanguage, value); }

  // The result of the connection dialog: a non-empty string that differs from the current one is
  // stored and, when it names no language (or an empty one), gets CURRENT LANGUAGE=Russian. A
  // cancelled (empty) or unchanged result leaves the string as it was. Answers whether it was stored.
  bool AcceptEditedString(const std::string& edited);

  static constexpr std::string_view kCurrentLanguage = "CURRENT LANGUAGE=";

  std::string ConnectionString;
};

// The system database's file: the value of "LOCATION=" (any case), empty when absent; setting it
// replaces that value or appends ";LOCATION=<value>".
std::string GetLocation(const TADOParams& params);
void SetLocation(TADOParams& params, std::string_view value);

// The connection string with the value of every PASSWORD= and PWD= parameter (names in any case,
// blanks around them allowed, a quoted value taken whole) shown as "***"; the rest stays as it is.
// Every log line and report that carries a connection string passes it through here.
std::string MaskConnectionSecrets(std::string_view connectionString);

}  // namespace settings
