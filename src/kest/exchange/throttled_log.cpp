/*
 * Throttles repeated log lines. Note keys each line by source and kind, logs the first at once and
 * counts the rest. EndMinutes runs first in both Note and Flush and closes every minute that is
 * over, oldest first. Lines are gathered under the lock and written to vante::Log only after it is
 * released.
 */
#include "kest/exchange/throttled_log.h"

#include <algorithm>

#include "vante/log.h"

namespace kest {

namespace {

// Joins source and kind into one key. A key of two separators and the kind is the shared entry for
// sources beyond the bound.
constexpr char kSeparator = '\x1f';

std::string Counted(const std::string& line, int held, bool others) {
  return line + " За минуту ещё " + std::to_string(held) +
         (others ? " таких же, в том числе с других адресов." : " таких же.");
}

}  // namespace

ThrottledLog::ThrottledLog(MsClock clock, size_t maxEntries)
    : clock_(std::move(clock)), max_(std::max<size_t>(maxEntries, 1)) {}

void ThrottledLog::EndMinutes(int64_t now, Lines& out) {
  // Example: an entry begun at 0 gets three more lines by 30 s. At 61000 the last line is logged
  // with the count 3 and its minute restarts at 61000; with no line by 121000 the entry is erased.
  while (!order_.empty() && now - order_.front().first >= kPeriodMs) {
    std::pair<int64_t, std::string> oldest = std::move(order_.front());
    order_.pop_front();
    const auto it = entries_.find(oldest.second);
    if (it == entries_.end() || it->second.start != oldest.first) continue;
    Entry& e = it->second;
    if (e.held == 0) {
      entries_.erase(it);
      continue;
    }
    out.emplace_back(Counted(e.line, e.held, e.others), e.level);
    e.held = 0;
    e.start = now;
    order_.emplace_back(now, std::move(oldest.second));
  }
}

void ThrottledLog::Note(std::string_view source, std::string_view kind, const std::string& line, int level) {
  Lines out;
  {
    std::lock_guard<std::mutex> g(lock_);
    const int64_t now = clock_();
    EndMinutes(now, out);
    std::string key;
    key.reserve(source.size() + kind.size() + 1);
    key.append(source).append(1, kSeparator).append(kind);
    auto it = entries_.find(key);
    bool others = false;
    // A full map sends a new source to its kind's shared entry. That entry is created when
    // missing, so the map can pass the bound by one entry per kind.
    if (it == entries_.end() && entries_.size() >= max_) {
      // Beyond the bound one entry per kind stands for every further source.
      key.assign(1, kSeparator).append(1, kSeparator).append(kind);
      it = entries_.find(key);
      others = true;
    }
    if (it == entries_.end()) {
      entries_.emplace(key, Entry{now, 0, level, others, line});
      order_.emplace_back(now, std::move(key));
      out.emplace_back(line, level);
    } else {
      ++it->second.held;
      it->second.line = line;
      it->second.level = level;
    }
  }
  for (const auto& [text, lvl] : out) vante::Log(text, lvl);
}

void ThrottledLog::Flush() {
  Lines out;
  {
    std::lock_guard<std::mutex> g(lock_);
    EndMinutes(clock_(), out);
  }
  for (const auto& [text, lvl] : out) vante::Log(text, lvl);
}

size_t ThrottledLog::Entries() const {
  std::lock_guard<std::mutex> g(lock_);
  return entries_.size();
}

}  // namespace kest
