// Log lines that outside traffic can repeat (refused peers, dropped connections, bad frames, requests
// on the command channel), at most one a minute per source and kind of line.
//
// The first line of a source and kind is logged at once; more of them within that minute are only
// counted, and when the minute is over the last of them is logged with the count, which begins another
// minute; a minute without any ends the entry. An entry is dropped as soon as its minute is over
// (Flush ends the minutes when no line comes), and at most maxEntries are kept: lines of further
// sources are counted together per kind, so spoofed sources grow neither the map nor the log.
#pragma once

#include <cstddef>
#include <cstdint>
#include <deque>
#include <map>
#include <mutex>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "kest/exchange/ms_clock.h"

namespace kest {

class ThrottledLog {
public:
  static constexpr int64_t kPeriodMs = 60000;
  explicit ThrottledLog(MsClock clock, size_t maxEntries = 256);

  // source: who caused the line (an address), kind: which line it is.
  void Note(std::string_view source, std::string_view kind, const std::string& line, int level);
  // Ends the minutes that are over: a count is logged, an entry without one dropped.
  void Flush();
  size_t Entries() const;

private:
  struct Entry {
    int64_t start = 0;
    int held = 0;  // lines counted, not logged, in this minute
    int level = 0;
    bool others = false;  // the entry of the sources beyond maxEntries
    std::string line;
  };
  using Lines = std::vector<std::pair<std::string, int>>;
  void EndMinutes(int64_t now, Lines& out);

  MsClock clock_;
  const size_t max_;
  mutable std::mutex lock_;
  std::map<std::string, Entry, std::less<>> entries_;
  std::deque<std::pair<int64_t, std::string>> order_;  // (start, key), oldest first
};

}  // namespace kest
