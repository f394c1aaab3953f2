// Search in one column: the state each column keeps, and the reading of date-time intervals.
#pragma once

#include <string>
#include <vector>

#include "ui/pel/cells.h"

namespace pel {

class TColumnData;

class TSearchStatus {
public:
  explicit TSearchStatus(TColumnData* column) : column_(column) {}
  TColumnData* Column() const { return column_; }
  std::string Text;
  std::vector<std::string> History;  // newest first, at most 10
  TCellData Value;
  TDateTime IntervalEnd = 0;
  bool IsInterval = false;
  bool CaseSensitive = false;
  int Position = -1;
  void AddHistory(const std::string& s);

private:
  TColumnData* column_;
};

// Reads a date, a date and a time, or a time alone as a closed interval [from, to]. Parts left out
// span their whole range. A time alone gives an interval below 1.0. EConvertError
// "'%s' is not a valid date and time" on any other text.
void ParseDateTimeInterval(const std::string& text, TDateTime& from, TDateTime& to);

}  // namespace pel
