/*
 * Encodes statements as escaped, tab-separated history lines and parses them back, and implements
 * the queue that keeps those lines in a file. Append writes each batch at the file's end (size_),
 * or into memory_ when the file refuses it or memory already holds statements. TakeHead refills a
 * window of parsed lines from readOffset_ and hands out a copy of the head. RemoveHead moves
 * executed_ past that line and may Compact, which rewrites the file from executed_ onward and
 * shifts every offset. Every public member takes lock_; taken_ records whether the outstanding
 * head came from the window or from memory, so that Spill and TrimMemory leave it in place.
 */
#include "kest/sql/sql_queue.h"

#include <cerrno>
#include <charconv>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <utility>

#include "vante/datetime.h"
#include "vante/log.h"

namespace kest {

namespace fs = std::filesystem;

namespace {

// The second paces syncing, compaction and retries after a file failure; the minute paces the
// failure and loss logs.
constexpr int64_t kSecondMs = 1000;
constexpr int64_t kMinuteMs = 60000;
constexpr size_t kReadChunk = 64 * 1024;

// Appends s to out with backslash doubled and tab, CR and LF written as two-character escapes, so
// a value never holds a field separator or line end; e.g. the three characters a, TAB, b become
// the four characters a, backslash, t, b.
void Escape(std::string& out, std::string_view s) {
  for (char c : s) {
    switch (c) {
      case '\\': out += "\\\\"; break;
      case '\t': out += "\\t"; break;
      case '\r': out += "\\r"; break;
      case '\n': out += "\\n"; break;
      default: out += c;
    }
  }
}

// Appends the decoded text to out; answers false on an unknown escape letter or a lone trailing
// backslash, and out may then hold part of the text.
bool Unescape(std::string_view s, std::string& out) {
  for (size_t i = 0; i < s.size(); ++i) {
    if (s[i] != '\\') {
      out += s[i];
      continue;
    }
    if (++i == s.size()) return false;
    switch (s[i]) {
      case '\\': out += '\\'; break;
      case 't': out += '\t'; break;
      case 'r': out += '\r'; break;
      case 'n': out += '\n'; break;
      default: return false;
    }
  }
  return true;
}

}  // namespace

// Example: template "x" with an Integer 5 and a Null parameter encodes as "P", TAB, "x", TAB,
// "I5", TAB, "N".
std::string EncodeHistoryLine(const kolt::SqlStatement& st) {
  std::string out = "P\t";
  Escape(out, st.Template);
  for (const kolt::SqlParam& p : st.Params) {
    out += '\t';
    switch (p.Type) {
      case kolt::SqlParamType::Null: out += 'N'; break;
      case kolt::SqlParamType::Integer: out += 'I' + std::to_string(p.Int); break;
      case kolt::SqlParamType::Double: {
        char buf[64];
        // Seventeen significant digits let strtod in the parser give back the same double.
        std::snprintf(buf, sizeof buf, "F%.17g", p.Real);
        out += buf;
        break;
      }
      // The parser accepts only the 19-character form this format writes.
      case kolt::SqlParamType::DateTime: out += 'T' + vante::FixedFormat::DateTime(p.Real); break;
      case kolt::SqlParamType::Text:
        out += 'S';
        Escape(out, p.Text);
        break;
    }
  }
  return out;
}

std::optional<kolt::SqlStatement> ParseHistoryLine(std::string_view line) {
  std::vector<std::string_view> parts;
  // Splits at every tab and keeps empty fields, so a line ending in a tab yields an empty last
  // part, which the check in the loop below rejects.
  for (size_t start = 0;;) {
    const size_t tab = line.find('\t', start);
    parts.push_back(line.substr(start, tab == line.npos ? line.npos : tab - start));
    if (tab == line.npos) break;
    start = tab + 1;
  }
  // A line needs the "P" marker and a non-empty template.
  if (parts.size() < 2 || parts[0] != "P" || parts[1].empty()) return std::nullopt;
  kolt::SqlStatement st;
  if (!Unescape(parts[1], st.Template)) return std::nullopt;
  for (size_t i = 2; i < parts.size(); ++i) {
    const std::string_view p = parts[i];
    if (p.empty()) return std::nullopt;
    // v is the value after the one-letter type.
    const std::string_view v = p.substr(1);
    switch (p[0]) {
      case 'N':
        if (!v.empty()) return std::nullopt;
        st.Params.push_back(kolt::SqlParam::Null());
        break;
      case 'I': {
        int64_t n = 0;
        const auto r = std::from_chars(v.data(), v.data() + v.size(), n);
        // The whole value must be the number: "12a" fails because ptr stops at "a", and an empty
        // value fails too.
        if (v.empty() || r.ec != std::errc() || r.ptr != v.data() + v.size()) return std::nullopt;
        st.Params.push_back(kolt::SqlParam::Integer(n));
        break;
      }
      case 'F': {
        // strtod needs a terminated string, so the view is copied first.
        const std::string text(v);
        char* end = nullptr;
        errno = 0;
        const double d = std::strtod(text.c_str(), &end);
        // Rejects any text that strtod does not consume to its end.
        if (text.empty() || end != text.c_str() + text.size()) return std::nullopt;
        st.Params.push_back(kolt::SqlParam::Double(d));
        break;
      }
      case 'T': {
        double t = 0;
        // The length check keeps only the exact "dd.mm.yyyy hh:nn:ss" width.
        if (!vante::FixedFormat::ParseDateTime(v, t, 2000) || v.size() != 19) return std::nullopt;
        st.Params.push_back(kolt::SqlParam::DateTime(t));
        break;
      }
      case 'S': {
        std::string text;
        if (!Unescape(v, text)) return std::nullopt;
        st.Params.push_back(kolt::SqlParam::Text1251(std::move(text)));
        break;
      }
      default: return std::nullopt;
    }
  }
  // The display text is not stored in the line; it is rebuilt from the template and the
  // parameters.
  st.Display = kolt::SqlDisplayText(st.Template, st.Params);
  return st;
}

// A zero window or memory bound becomes 1, so that the window can hold a line and memory can hold
// a statement.
TSqlQueue::TSqlQueue(std::string historyFile, size_t window, MsClock clock, size_t memoryCap)
    : file_(std::move(historyFile)),
      windowCap_(window == 0 ? 1 : window),
      memoryCap_(memoryCap == 0 ? 1 : memoryCap),
      clock_(std::move(clock)) {}

TSqlQueue::~TSqlQueue() = default;

// Reopens lazily after Compact closed or deleted the file; kFileCreate recreates a deleted file.
// Callers that pass log false do not mark the file as failing.
bool TSqlQueue::EnsureOpen(bool log) {
  if (f_.IsOpen()) return true;
  f_ = platform::File::Open(file_, platform::kFileRead | platform::kFileWrite | platform::kFileCreate, 0644);
  if (!f_.IsOpen()) {
    if (log) LogFileFailure(f_.LastError());
    return false;
  }
  return true;
}

// Each failure marks the file failing and restarts the one-second retry pause, but logs at most
// once a minute: failures at 0, 30000 and 61000 ms log at 0 and 61000.
void TSqlQueue::LogFileFailure(int error) {
  const int64_t now = clock_();
  fileFailing_ = true;
  fileRetry_ = now;
  if (fileEverLogged_ && now - fileLogged_ < kMinuteMs) return;
  fileEverLogged_ = true;
  fileLogged_ = now;
  vante::LogFmt(4, "Ошибка (%s) записи в файл %s; операторы ожидают в памяти.",
                platform::ErrorText(error).c_str(), file_.c_str());
}

void TSqlQueue::Open() {
  std::lock_guard<std::mutex> g(lock_);
  std::error_code ec;
  // A temporary file left by an interrupted compaction is discarded; the history file is still
  // whole.
  fs::remove(file_ + ".tmp", ec);
  // Without a history file there is nothing to resume, and the queue starts empty.
  if (!fs::exists(file_, ec) || !EnsureOpen(true)) return;
  size_ = uint64_t(std::max<int64_t>(f_.Size(), 0));
  // Lines of the earlier run; a last line without its end was cut by a crash and is completed.
  std::string chunk(kReadChunk, '\0');
  f_.Seek(0, platform::FileSeek::Begin);
  char last = '\n';
  // Every newline counts as one whole line still to be executed.
  for (int64_t n; (n = f_.Read(chunk.data(), chunk.size())) > 0;) {
    for (int64_t i = 0; i < n; ++i)
      if (chunk[size_t(i)] == '\n') ++linesBeyond_;
    last = chunk[size_t(n - 1)];
  }
  // CR LF is appended after a cut last line, so that Refill either parses it or moves it to the
  // .bad file.
  if (last != '\n' && f_.Seek(int64_t(size_), platform::FileSeek::Begin) >= 0 && f_.Write("\r\n", 2)) {
    size_ += 2;
    ++linesBeyond_;
  }
  // Both timers start now, so the first paced sync and compaction come a second later.
  lastSync_ = lastCompact_ = clock_();
}

// Encodes all the lines into one buffer and writes it in one call at size_; success advances size_
// and linesBeyond_ and marks the file for the next sync.
bool TSqlQueue::WriteLines(const std::deque<kolt::SqlStatement>& statements, size_t from) {
  if (from >= statements.size()) return true;
  if (!EnsureOpen(true)) return false;
  std::string text;
  for (size_t i = from; i < statements.size(); ++i) {
    text += EncodeHistoryLine(statements[i]);
    text += "\r\n";
  }
  if (f_.Seek(int64_t(size_), platform::FileSeek::Begin) < 0 || !f_.Write(text.data(), text.size())) {
    const int error = f_.LastError();
    // Cutting back to size_ keeps a partly written batch out of the file.
    f_.Truncate(int64_t(size_));
    LogFileFailure(error);
    return false;
  }
  size_ += text.size();
  linesBeyond_ += statements.size() - from;
  dirty_ = true;
  if (fileFailing_) {
    fileFailing_ = false;
    vante::LogFmt(3, "Файл %s снова принимает операторы.", file_.c_str());
  }
  return true;
}

// Only the whole memory moves, in its order, so that it stays behind the file's statements; not while
// its head is being executed (that one would otherwise run from memory and again from the file).
void TSqlQueue::Spill(bool force) {
  if (memory_.empty() || taken_ == Taken::Memory) return;
  // Without force, no write is tried within a second of the last failure.
  if (!force && fileFailing_ && clock_() - fileRetry_ < kSecondMs) return;
  // Memory is cleared only when its whole batch reached the file.
  if (WriteLines(memory_, 0)) memory_.clear();
}

uint64_t TSqlQueue::TrimMemory() {
  uint64_t dropped = 0;
  // The oldest go first, as a full ring overwrote them; never the one being executed.
  const size_t keep = taken_ == Taken::Memory ? 1 : 0;
  while (memory_.size() > memoryCap_ && memory_.size() > keep) {
    // Example: a cap of 3, memory [a, b, c, d, e] with a taken: b and then c are erased, which
    // leaves [a, d, e] and answers 2.
    memory_.erase(memory_.begin() + ptrdiff_t(keep));
    ++dropped;
  }
  if (dropped == 0) return 0;
  lost_ += dropped;
  lostUnlogged_ += dropped;
  const int64_t now = clock_();
  // lostUnlogged_ sums the drops between two logs, so each log reports every loss since the
  // previous one.
  if (!lostEverLogged_ || now - lostLogged_ >= kMinuteMs) {
    lostEverLogged_ = true;
    lostLogged_ = now;
    vante::LogFmt(4,
                  "Файл %s не принимает операторы, память очереди заполнена (%zu): потеряно %llu операторов.",
                  file_.c_str(), memoryCap_, static_cast<unsigned long long>(lostUnlogged_));
    lostUnlogged_ = 0;
  }
  return dropped;
}

uint64_t TSqlQueue::Append(std::deque<kolt::SqlStatement> statements, bool sync) {
  std::lock_guard<std::mutex> g(lock_);
  if (closed_) return 0;
  uint64_t dropped = 0;
  if (!statements.empty()) {
    // Memory goes to the file first, because its statements are older than the new batch.
    Spill(false);
    // While memory still holds statements, the batch must queue behind them to keep the order;
    // within the retry pause no write is tried.
    if (!memory_.empty() || (fileFailing_ && clock_() - fileRetry_ < kSecondMs) ||
        !WriteLines(statements, 0)) {
      for (kolt::SqlStatement& st : statements) memory_.push_back(std::move(st));
      dropped = TrimMemory();
    }
  } else {
    Spill(false);
  }
  const int64_t now = clock_();
  // Syncs when data was written and either the caller forces it or a second has passed.
  if (dirty_ && (sync || now - lastSync_ >= kSecondMs)) {
    f_.Sync();
    dirty_ = false;
    lastSync_ = now;
  }
  return dropped;
}

void TSqlQueue::Refill() {
  // Reads only when the window is empty and whole lines remain after readOffset_.
  if (!window_.empty() || linesBeyond_ == 0 || !EnsureOpen(false)) return;
  std::string pending;
  uint64_t at = readOffset_;
  std::string chunk(kReadChunk, '\0');
  f_.Seek(int64_t(at), platform::FileSeek::Begin);
  uint64_t bad = 0;
  while (window_.size() < windowCap_ && linesBeyond_ > 0) {
    const size_t nl = pending.find('\n');
    if (nl == std::string::npos) {
      const int64_t n = f_.Read(chunk.data(), chunk.size());
      // A read that returns nothing ends the refill. Bytes after the last consumed line are
      // discarded and read again from readOffset_ next time.
      if (n <= 0) break;
      pending.append(chunk.data(), size_t(n));
      continue;
    }
    std::string line = pending.substr(0, nl);
    pending.erase(0, nl + 1);
    // at becomes the offset just after the consumed line; it is stored as the entry's End.
    at += nl + 1;
    --linesBeyond_;
    if (!line.empty() && line.back() == '\r') line.pop_back();
    if (auto st = ParseHistoryLine(line)) {
      window_.push_back({std::move(*st), at});
      continue;
    }
    // Empty lines are skipped without being counted as bad.
    if (line.empty()) continue;
    if (FILE* b = std::fopen((file_ + ".bad").c_str(), "ab")) {
      std::fwrite(line.data(), 1, line.size(), b);
      std::fwrite("\r\n", 1, 2, b);
      std::fclose(b);
    }
    ++bad;
  }
  readOffset_ = at;
  // An empty window here means every line read was empty or bad, so executed_ jumps to at and
  // Compact can drop those lines.
  if (window_.empty()) executed_ = at;
  if (bad > 0)
    vante::LogFmt(4, "Файл %s: %llu строк не разобрано, перенесены в %s.bad.", file_.c_str(),
                  static_cast<unsigned long long>(bad), file_.c_str());
}

bool TSqlQueue::TakeHead(kolt::SqlStatement& out) {
  std::lock_guard<std::mutex> g(lock_);
  // Clears any earlier take that was neither removed nor released.
  taken_ = Taken::None;
  if (closed_) return false;
  Refill();
  if (!window_.empty()) {
    out = window_.front().St;
    taken_ = Taken::File;
    return true;
  }
  // Memory is served only once the file has no lines left, since memory's statements queue behind
  // the file's.
  if (linesBeyond_ == 0 && !memory_.empty()) {
    out = memory_.front();
    taken_ = Taken::Memory;
    return true;
  }
  return false;
}

void TSqlQueue::RemoveHead() {
  std::lock_guard<std::mutex> g(lock_);
  // The take mark is cleared even when the queue is closed; a call without a take does nothing.
  const Taken taken = std::exchange(taken_, Taken::None);
  if (closed_) return;
  if (taken == Taken::Memory && !memory_.empty()) {
    memory_.pop_front();
    return;
  }
  if (taken != Taken::File || window_.empty()) return;
  // The file keeps the executed line until Compact cuts everything before executed_.
  executed_ = window_.front().End;
  window_.pop_front();
  Compact(false);
}

void TSqlQueue::ReleaseHead() {
  std::lock_guard<std::mutex> g(lock_);
  taken_ = Taken::None;
}

uint64_t TSqlQueue::Pending() {
  std::lock_guard<std::mutex> g(lock_);
  // Counts the window, the unread whole lines of the file and memory.
  return window_.size() + linesBeyond_ + memory_.size();
}

uint64_t TSqlQueue::Lost() {
  std::lock_guard<std::mutex> g(lock_);
  return lost_;
}

// The file loses its executed lines: the rest goes to a temporary file that is synced and renamed
// over it. An empty queue deletes the file.
void TSqlQueue::Compact(bool force) {
  const int64_t now = clock_();
  // A zero executed_ means there is nothing to cut; without force, compaction waits a second after
  // the last one.
  if (executed_ == 0 || (!force && now - lastCompact_ < kSecondMs)) return;
  lastCompact_ = now;
  // When nothing is unread and everything read was executed, the file is deleted and every offset
  // returns to 0.
  if (window_.empty() && linesBeyond_ == 0 && executed_ >= readOffset_) {
    f_.Close();
    platform::RemoveFile(file_);
    size_ = readOffset_ = executed_ = 0;
    dirty_ = false;
    return;
  }
  const std::string temp = file_ + ".tmp";
  platform::File t = platform::File::Open(
      temp, platform::kFileWrite | platform::kFileCreate | platform::kFileTruncate, 0644);
  if (!t.IsOpen()) return;
  std::string chunk(kReadChunk, '\0');
  f_.Seek(int64_t(executed_), platform::FileSeek::Begin);
  bool ok = true;
  for (int64_t n; ok && (n = f_.Read(chunk.data(), chunk.size())) > 0;) ok = t.Write(chunk.data(), size_t(n));
  ok = ok && t.Sync();
  t.Close();
  std::error_code ec;
  // The rename happens only after a complete, synced copy. On failure the temporary file is
  // removed, and the original file and its offsets stay as they were.
  if (ok) fs::rename(temp, file_, ec);
  if (!ok || ec) {
    fs::remove(temp, ec);
    return;
  }
  f_.Close();
  // Example: executed_ 120, readOffset_ 300 and size_ 500 become 0, 180 and 380, and each window
  // End drops by 120.
  const uint64_t cut = executed_;
  size_ -= cut;
  readOffset_ -= cut;
  for (Entry& e : window_) e.End -= cut;
  executed_ = 0;
  dirty_ = false;
  // f_ pointed at the replaced file, so the renamed copy is opened again.
  EnsureOpen(false);
}

uint64_t TSqlQueue::Close() {
  std::lock_guard<std::mutex> g(lock_);
  if (closed_) return 0;
  // Dropping the take lets Spill move memory's head too.
  taken_ = Taken::None;
  Spill(true);
  uint64_t lost = 0;
  // Whatever the forced spill could not write is counted as lost.
  if (!memory_.empty()) {
    lost = memory_.size();
    lost_ += lost;
    vante::LogFmt(4, "Файл %s не принимает операторы: при останове потеряно %llu операторов.", file_.c_str(),
                  static_cast<unsigned long long>(lost));
    memory_.clear();
  }
  if (dirty_) {
    f_.Sync();
    dirty_ = false;
  }
  // Forced compaction ignores the one-second pace and deletes the file when nothing remains.
  Compact(true);
  f_.Close();
  closed_ = true;
  return lost;
}

}  // namespace kest
