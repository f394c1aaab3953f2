#include "kest/archive/arc_writer.h"

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <filesystem>
#include <map>
#include <set>
#include <utility>

#include "kest/archive/arc_utils.h"
#include "kest/exchange/le_bytes.h"
#include "kolt/files/crc32.h"
#include "kolt/time/qvtimer.h"
#include "platform/clock.h"
#include "platform/priority.h"
#include "platform/userdirs.h"
#include "vante/datetime.h"
#include "vante/log.h"
#include "vante/misc.h"
#include "vante/scope_exit.h"

namespace kest {

namespace fs = std::filesystem;

namespace {

constexpr int64_t kRefusalLinePeriodMs = 60000;
constexpr int64_t kSavePeriodMs = 60000;
// The write buffer reaches the file at least this often, so that a killed process loses at most it.
constexpr int64_t kFlushPeriodMs = 1000;
// An hour file that could not be made is tried again after this.
constexpr int64_t kOpenRetryMs = 1000;
constexpr int kMergeRounds = 999;
constexpr int kBusyPauseMs = 10;
// Written records go back to the pool this many at a time, one lock for the lot.
constexpr size_t kReturnBatch = 256;
// Records taken from a channel's queue under one lock.
constexpr size_t kPopBatch = 1024;
constexpr double kBeyondAnyTime = 100000.0;

// The disk writer's write buffer: a record's few bytes are stored in place rather than inserted
// through library calls, since millions of them may come each second.
class TByteBuffer {
public:
  // Room for n more bytes at the end; their address.
  uint8_t* Extend(size_t n) {
    if (cap_ - size_ < n) Grow(size_ + n);
    uint8_t* p = data_.get() + size_;
    size_ += n;
    return p;
  }
  void Append(const uint8_t* p, size_t n) {
    if (n > 0) std::memcpy(Extend(n), p, n);
  }
  void Assign(const uint8_t* p, size_t n) {
    size_ = 0;
    Append(p, n);
  }
  const uint8_t* data() const { return data_.get(); }
  size_t size() const { return size_; }
  bool empty() const { return size_ == 0; }
  void clear() { size_ = 0; }

private:
  void Grow(size_t need) {
    const size_t cap = std::max(need, cap_ * 2 + 4096);
    auto grown = std::make_unique_for_overwrite<uint8_t[]>(cap);
    if (size_ > 0) std::memcpy(grown.get(), data_.get(), size_);
    data_ = std::move(grown);
    cap_ = cap;
  }

  std::unique_ptr<uint8_t[]> data_;
  size_t size_ = 0, cap_ = 0;
};

}  // namespace

// ---- the hour files open in this process

namespace {
struct OpenHourFiles {
  std::mutex lock;
  std::set<std::string> open;
  std::multimap<std::string, std::string> offers;  // file, staged source
};
// Never destroyed: a copy abandoned in a hung read may still reach it as the program ends.
OpenHourFiles& HourFiles() {
  static OpenHourFiles* files = new OpenHourFiles;
  return *files;
}
std::string Normal(const std::string& path) { return fs::path(path).lexically_normal().string(); }
}  // namespace

std::mutex& HourFilesLock() { return HourFiles().lock; }

bool HourFileOpenLocked(const std::string& path) { return HourFiles().open.count(Normal(path)) > 0; }

void OfferHourMergeLocked(const std::string& path, const std::string& staged) {
  HourFiles().offers.emplace(Normal(path), staged);
}

// ---- the pool

TFBStoreDataCash::TFBStoreDataCash(size_t cap, MsClock clock) : cap_(cap), clock_(std::move(clock)) {}

TFBStoreDataCash::~TFBStoreDataCash() = default;

TArcRecord* TFBStoreDataCash::Get() {
  TArcRecord* r = nullptr;
  GetMany(1, &r);
  return r;
}

size_t TFBStoreDataCash::GetMany(size_t n, TArcRecord** out) {
  bool log = false;
  uint64_t refused = 0;
  size_t taken = 0;
  {
    std::lock_guard<std::mutex> g(lock_);
    while (taken < n) {
      if (free_.empty() && chunks_.size() * kArcPoolChunk < cap_)
        AddChunk(std::make_unique<TArcRecord[]>(kArcPoolChunk));
      if (free_.empty() || inUse_ >= cap_) break;
      TArcRecord* r = free_.back();
      free_.pop_back();
      r->InUse = true;
      ++inUse_;
      out[taken++] = r;
    }
    highWater_ = std::max(highWater_, inUse_);
    if (taken < n) {
      refused_ += n - taken;
      const int64_t now = clock_();
      if (!everLogged_ || now - refusalLogged_ >= kRefusalLinePeriodMs) {
        everLogged_ = true;
        refusalLogged_ = now;
        log = true;
        refused = refused_;
      }
    }
  }
  if (log)
    vante::LogFmt(4,
                  "Часовой архив: пул записей заполнен (%zu), отвергнуто %llu записей; значения будут "
                  "записаны при следующем изменении.",
                  cap_, static_cast<unsigned long long>(refused));
  return taken;
}

void TFBStoreDataCash::AddChunk(std::unique_ptr<TArcRecord[]> chunk) {
  TArcRecord* records = chunk.get();
  chunks_.push_back(std::move(chunk));
  for (size_t i = kArcPoolChunk; i-- > 0;) {
    records[i].Pool = this;
    free_.push_back(&records[i]);
  }
}

void TFBStoreDataCash::Reserve(size_t wanted) {
  for (;;) {
    {
      std::lock_guard<std::mutex> g(lock_);
      if (free_.size() >= wanted || chunks_.size() * kArcPoolChunk >= cap_) return;
    }
    auto chunk = std::make_unique<TArcRecord[]>(kArcPoolChunk);
    std::lock_guard<std::mutex> g(lock_);
    if (chunks_.size() * kArcPoolChunk >= cap_) return;
    AddChunk(std::move(chunk));
  }
}

void TFBStoreDataCash::Return(TArcRecord* r) { ReturnMany(&r, 1); }

void TFBStoreDataCash::ReturnMany(TArcRecord* const* r, size_t n) {
  std::lock_guard<std::mutex> g(lock_);
  for (size_t i = 0; i < n; ++i) {
    if (!r[i] || !r[i]->InUse) continue;
    r[i]->InUse = false;
    --inUse_;
    free_.push_back(r[i]);
  }
}

size_t TFBStoreDataCash::Allocated() const {
  std::lock_guard<std::mutex> g(lock_);
  return chunks_.size() * kArcPoolChunk;
}

size_t TFBStoreDataCash::InUse() const {
  std::lock_guard<std::mutex> g(lock_);
  return inUse_;
}

size_t TFBStoreDataCash::HighWater() const {
  std::lock_guard<std::mutex> g(lock_);
  return highWater_;
}

uint64_t TFBStoreDataCash::Refused() const {
  std::lock_guard<std::mutex> g(lock_);
  return refused_;
}

// ---- the queues

TDataQueue::~TDataQueue() {
  for (size_t i = 0; i < count_; ++i) At(i)->Pool->Return(At(i));
}

void TDataQueue::Reserve(size_t n) {
  if (count_ + n <= ring_.size()) return;
  size_t size = ring_.size();
  while (size < count_ + n) size *= 2;
  std::vector<TArcRecord*> grown(size);
  for (size_t i = 0; i < count_; ++i) grown[i] = At(i);
  ring_.swap(grown);
  head_ = 0;
}

void TDataQueue::Push(TArcRecord* r) { PushMany(&r, 1); }

void TDataQueue::PushMany(TArcRecord* const* r, size_t n) {
  std::lock_guard<std::mutex> g(lock_);
  Reserve(n);
  for (size_t i = 0; i < n; ++i) At(count_ + i) = r[i];
  count_ += n;
}

bool TDataQueue::HeadTime(double& t) {
  std::lock_guard<std::mutex> g(lock_);
  if (count_ == 0) return false;
  t = At(0)->Time;
  return true;
}

size_t TDataQueue::PopNotLater(double m, std::vector<TArcRecord*>& out, size_t max) {
  std::lock_guard<std::mutex> g(lock_);
  size_t n = 0;
  // The caller's vector keeps its capacity from batch to batch, so this appends without allocating.
  while (n < max && n < count_ && At(n)->Time <= m) out.push_back(At(n++));
  head_ = (head_ + n) & (ring_.size() - 1);
  count_ -= n;
  return n;
}

void TDataQueue::PushFront(TArcRecord* const* r, size_t n) {
  std::lock_guard<std::mutex> g(lock_);
  Reserve(n);
  head_ = (head_ + ring_.size() - n) & (ring_.size() - 1);
  count_ += n;
  for (size_t i = 0; i < n; ++i) At(i) = r[i];
}

int TDataQueue::Count() {
  std::lock_guard<std::mutex> g(lock_);
  return int(count_);
}

// ---- the disk writer

class TArcDiskWriter {
public:
  explicit TArcDiskWriter(TArcWriter& w) : w_(w), o_(w.options_) {
    lastWritten_ = w_.GetHourArc(2);
    const double now = kolt::GetFBDateTime();
    if (lastWritten_ > now) {
      vante::Log("Часовой архив: последнее записанное время " + vante::FixedFormat::DateTime(lastWritten_) +
                     " позже текущего; принято текущее " + vante::FixedFormat::DateTime(now) + ".",
                 4);
      lastWritten_ = now;
    }
    saveMark_ = flushMark_ = o_.Clock();
  }

  void Start() {
    if (!o_.ManualDisk) thread_ = std::thread([this] { Run(); });
  }

  // Ends the loop; the queues are drained and the file saved and closed.
  void Stop() {
    if (thread_.joinable()) {
      {
        std::lock_guard<std::mutex> g(w_.wakeLock_);
        stop_ = true;
      }
      w_.wakeCv_.notify_all();
      thread_.join();
    } else {
      Finish();
    }
  }

  int Step() {
    TakeOffers();
    const int rounds = ProcessQueues(false);
    if (o_.Clock() - saveMark_ >= kSavePeriodMs) {
      Save(false);
      saveMark_ = o_.Clock();
    } else if (o_.Clock() - flushMark_ >= kFlushPeriodMs) {
      Flush();
      flushMark_ = o_.Clock();
    }
    return rounds;
  }

private:
  void Run() {
    // Above ordinary programs, below the scan: on a machine of two cores a busy neighbour would
    // otherwise hold the writer off while the scan fills the pool.
    platform::SetThreadPriority(platform::CurrentThreadId(), 1);
    try {
      saveMark_ = o_.Clock();
      int64_t lastStep = saveMark_, busyUntil = 0;
      while (true) {
        const int64_t now = o_.Clock();
        const int rounds = Step();
        const int64_t span = std::max<int64_t>(1, now - lastStep);
        lastStep = now;
        const uint64_t taken = std::exchange(taken_, 0);
        // Many fields changing every scan fill the pool long before a second is up: while it is an
        // eighth full, or while records come at a pace that would fill half of it during the pause,
        // the writer comes back at once instead of after its pause. It stays busy for a long pause's
        // span after the last such step: a step that found the queues empty only because it ran just
        // before a scan's collection must not send it to sleep while a second of records piles up.
        const int longPause = 1000 - rounds;
        if (w_.pool_.InUse() >= w_.pool_.Cap() / 8 ||
            taken * uint64_t(longPause) >= w_.pool_.Cap() / 2 * uint64_t(span))
          busyUntil = now + longPause;
        const int pause = o_.Clock() < busyUntil ? kBusyPauseMs : longPause;
        std::unique_lock<std::mutex> g(w_.wakeLock_);
        w_.dozing_ = pause > kBusyPauseMs;
        w_.wakeCv_.wait_for(g, std::chrono::milliseconds(pause), [this] { return stop_ || w_.wake_; });
        w_.dozing_ = false;
        w_.wake_ = false;
        if (stop_) break;
      }
    } catch (const std::exception& e) {
      vante::Log(std::string("TArcDiskWriter - ") + e.what(), 4);
    }
    Finish();
  }

  void Finish() {
    try {
      openTried_ = o_.Clock() - kOpenRetryMs;  // one more try at a file that could not be made
      while (ProcessQueues(true) > 0) {}
      // What no file took at the stop is counted and said in one line: the buffer of a file that
      // could not be saved, and what still waits in the queues.
      uint64_t lost = SaveWithRetries() ? 0 : recordsInBuf_;
      if (!file_.IsOpen()) lost += carryRecords_;
      for (const auto& q : w_.queues_) lost += uint64_t(q->Count());
      if (lost > 0) {
        w_.dropped_.fetch_add(lost);
        const std::string name = w_.CurrentFile();
        vante::LogFmt(4, "Часовой архив%s%s: при останове не записано %llu записей.", name.empty() ? "" : " ",
                      name.c_str(), static_cast<unsigned long long>(lost));
      }
    } catch (const std::exception& e) {
      vante::Log(std::string("TArcDiskWriter - ") + e.what(), 4);
    }
    CloseFile();
  }

  // The time-ordered merge. A channel with an empty queue counts as complete up to the published
  // date-time (while draining, for ever), so an idle channel never holds the others back.
  int ProcessQueues(bool draining) {
    vante::ScopeExit giveBack([this] { ReturnWritten(); });
    std::vector<int> channels;
    for (int c = 0; c < kArcChannels; ++c)
      if (w_.IsChannelEnabled(c)) channels.push_back(c);
    if (channels.empty()) return 0;
    for (int round = 0; round < kMergeRounds; ++round) {
      const double complete = draining ? kBeyondAnyTime : w_.complete_.load(std::memory_order_acquire);
      double m = kBeyondAnyTime;
      bool any = false;
      for (int c : channels) {
        double t;
        if (w_.queues_[size_t(c)]->HeadTime(t)) {
          m = std::min(m, t);
          any = true;
        } else {
          m = std::min(m, complete);
        }
      }
      if (!any) return round;
      int taken = 0;
      for (int c : channels) {
        TDataQueue& q = *w_.queues_[size_t(c)];
        // A channel's due records come off its queue in batches, one lock each, so the scan thread
        // pushing a whole scan's records meets the lock rarely.
        while (true) {
          if (!HasRoom()) return round;
          batch_.clear();
          if (q.PopNotLater(m, batch_, kPopBatch) == 0) break;
          for (size_t i = 0; i < batch_.size(); ++i) {
            if (!HasRoom() || !FileFor(batch_[i])) {
              q.PushFront(batch_.data() + i, batch_.size() - i);
              return round;
            }
            WriteRecord(batch_[i]);
            ++taken;
          }
          if (batch_.size() < kPopBatch) break;
        }
      }
      if (taken == 0) return round;
    }
    return kMergeRounds;
  }

  // Hands the records written so far back to the pool.
  void ReturnWritten() {
    // Runs of records of one pool (in practice, the writer's own) under one lock each.
    for (size_t i = 0, j = 0; i < written_.size(); i = j) {
      for (j = i + 1; j < written_.size() && written_[j]->Pool == written_[i]->Pool;) ++j;
      written_[i]->Pool->ReturnMany(written_.data() + i, j - i);
    }
    written_.clear();
  }

  void WriteRecord(TArcRecord* r) {
    struct Back {
      TArcDiskWriter& w;
      TArcRecord* r;
      ~Back() {
        w.written_.push_back(r);
        if (w.written_.size() >= kReturnBatch) w.ReturnWritten();
      }
    } back{*this, r};
    ++taken_;
    if (r->Time < lastWritten_ && !Drop(r)) return;
    if (NeedsFile(r)) {
      // No file while the pool runs short: the record makes room, counted.
      w_.dropped_.fetch_add(1);
      ++shedUnlogged_;
      return;
    }
    steppedBack_ = false;
    if (r->Time > lastWritten_ || needMarker_) {
      uint8_t marker[kMarkerSize];
      le::PutU16(marker, kTimeMarkerWord);
      le::PutF64(marker + 2, r->Time);
      Append(marker, sizeof marker);
      header_.LastTime = r->Time;
      lastWritten_ = r->Time;
      needMarker_ = false;
    }
    if (r->Category == kTimeMarkCategory) return;
    const size_t length = std::min<size_t>(r->Length, kMaxArcValueBytes);
    uint8_t* head = buf_.Extend(kValueRecordHeadSize + length);
    le::PutU16(head, r->GlobalId);
    head[2] = r->FldInd;
    head[3] = r->Category;
    le::PutU16(head + 4, uint16_t(length));
    uint8_t* value = head + kValueRecordHeadSize;
    if (length <= 8) {
      for (size_t i = 0; i < length; ++i) value[i] = r->Value[i];
    } else {
      std::memcpy(value, r->Value, length);
    }
    ++recordsInBuf_;
    if (buf_.size() >= o_.WriteBuffer) Flush();
  }

  bool NeedsFile(const TArcRecord* r) const {
    return !file_.IsOpen() || (r->Time > lastWritten_ && !vante::TimeInSameHour(r->Time, fileTime_));
  }

  // The file the record goes to, opened when it needs one. False when none could be opened: the record
  // waits in its queue, and the file is tried again at most once a second. While the pool runs short
  // (three quarters in use, until half) the records go on to WriteRecord, which sheds them.
  bool FileFor(const TArcRecord* r) {
    if (r->Time < lastWritten_ || !NeedsFile(r)) return true;
    const size_t inUse = w_.pool_.InUse(), cap = w_.pool_.Cap();
    shedding_ = inUse >= cap / 4 * 3 || (shedding_ && inUse >= cap / 2);
    const int64_t now = o_.Clock();
    if (openFailing_ && now - openTried_ < kOpenRetryMs) return shedding_;
    openTried_ = now;
    std::string error;
    if (OpenHourFile(r->Time, &error)) {
      if (openFailing_) {
        openFailing_ = false;
        vante::LogFmt(3, "Часовой архив %s создан; пока его не было, отброшено %llu записей.",
                      w_.CurrentFile().c_str(), static_cast<unsigned long long>(shedUnlogged_));
        shedUnlogged_ = 0;
      }
      return true;
    }
    if (!openFailing_ || now - openLogged_ >= kRefusalLinePeriodMs) {
      if (!openFailing_)
        vante::LogFmt(4, "Часовой архив не создан (%s); записи ждут в памяти, попытка раз в секунду.",
                      error.c_str());
      else
        vante::LogFmt(4, "Часовой архив не создан (%s); за минуту отброшено %llu записей.", error.c_str(),
                      static_cast<unsigned long long>(shedUnlogged_));
      openLogged_ = now;
      if (openFailing_) shedUnlogged_ = 0;
    }
    openFailing_ = true;
    return shedding_;
  }

  // A record older than the last time written: counted, and one line for each step of the clock back.
  bool Drop(const TArcRecord* r) {
    w_.dropped_.fetch_add(1);
    if (!steppedBack_) {
      steppedBack_ = true;
      vante::Log("Часовой архив: время отступило назад (" + vante::FixedFormat::DateTime(r->Time) + " < " +
                     vante::FixedFormat::DateTime(lastWritten_) + "); более ранние записи отбрасываются.",
                 4);
    }
    return false;
  }

  bool OpenHourFile(double time, std::string* error) {
    if (file_.IsOpen()) {
      const std::string old = w_.CurrentFile();
      const bool saved = SaveWithRetries();
      if (!saved) CarryBuffer();
      const bool empty = onDisk_ == 0;
      CloseFile();
      if (!saved && empty) platform::RemoveFile(old);  // nothing of it reached the disk
    }
    const std::string folder = GetArcPath(o_.Root, true, time, error);
    const std::string base = GetArcName(time);
    if (folder.empty() || base.empty()) return false;
    const std::string name = folder + base;
    Claim(name);
    if (!OpenClaimed(name, time, error)) {
      Release(name);
      return false;
    }
    return true;
  }

  bool OpenClaimed(const std::string& name, double time, std::string* error) {
    std::error_code ec;
    for (const char* stale : {".TMP", ".BAK"}) fs::remove(name + stale, ec);
    if (first_ && !w_.newFile_ && fs::exists(name, ec)) {
      platform::File f = platform::File::Open(name, platform::kFileRead | platform::kFileWrite);
      THourScan scan;
      if (f.IsOpen() && ReopenHourFile(f, name, scan) != HourReopen::Broken) {
        file_ = std::move(f);
        header_ = scan.Header;
        crc_ = scan.CrcAll;
        onDisk_ = scan.Size;
        needMarker_ = !scan.HasMarker;
        if (scan.HasMarker) lastWritten_ = std::max(lastWritten_, scan.LastMarker);
        first_ = false;
        fileTime_ = time;
        SetName(name);
        buf_.clear();
        crcFrom_ = recordsFrom_ = 0;
        bufBaseTime_ = lastWritten_;
        PlaceCarried();
        return true;
      }
      f.Close();
      fs::rename(name, name + ".bad", ec);
      vante::Log("Часовой архив " + name + " не читается; сохранён как " + name + ".bad.", 4);
    }
    platform::File f = platform::File::Open(
        name, platform::kFileWrite | platform::kFileCreate | platform::kFileTruncate, 0644);
    if (!f.IsOpen()) {
      if (error) *error = platform::ErrorText(f.LastError()) + ": " + name;
      return false;
    }
    file_ = std::move(f);
    header_ = THourHeader{0, time, time, 0, o_.ProgramName};
    TArcDescription description;
    if (w_.description_) description = w_.description_();
    header_.DescriptionSize = uint32_t(description.Size());
    uint8_t head[kHourHeaderSize];
    EncodeHourHeader(header_, head);
    buf_.Assign(head, kHourHeaderSize);
    crcFrom_ = buf_.size();  // the CRC covers what follows the header
    onDisk_ = 0;
    crc_ = 0xFFFFFFFFu;
    Append(description.Head.data(), description.Head.size());
    if (description.Project) AppendProject(*description.Project, description.ProjectCrc);
    Append(description.Values.data(), description.Values.size());
    recordsFrom_ = buf_.size();
    needMarker_ = true;
    first_ = false;
    fileTime_ = time;
    SetName(name);
    PlaceCarried();
    return true;
  }

  // A file that could not be saved at an hour change: its unwritten records go to the next file that
  // can be opened, behind a marker of their time (each record keeps its own time that way).
  void CarryBuffer() {
    if (recordsInBuf_ == 0 || buf_.size() <= recordsFrom_) return;
    const uint8_t* from = buf_.data() + recordsFrom_;
    const size_t n = buf_.size() - recordsFrom_;
    if (n < 2 || le::GetU16(from) != kTimeMarkerWord) {
      uint8_t marker[kMarkerSize];
      le::PutU16(marker, kTimeMarkerWord);
      le::PutF64(marker + 2, bufBaseTime_);
      carry_.Append(marker, sizeof marker);
    }
    carry_.Append(from, n);
    carryRecords_ += recordsInBuf_;
    vante::LogFmt(4, "Часовой архив %s не сохранён: %llu записей будут записаны в следующий файл.",
                  w_.CurrentFile().c_str(), static_cast<unsigned long long>(recordsInBuf_));
    recordsInBuf_ = 0;
  }

  void PlaceCarried() {
    if (carry_.empty()) return;
    Append(carry_.data(), carry_.size());
    recordsInBuf_ += carryRecords_;
    carry_.clear();
    carryRecords_ = 0;
    needMarker_ = true;
  }

  void SetName(const std::string& name) {
    std::lock_guard<std::mutex> g(w_.nameLock_);
    w_.currentFile_ = name;
  }

  // The file is this writer's from before it is opened until its offered merges are done after closing.
  void Claim(const std::string& name) {
    std::lock_guard<std::mutex> g(HourFilesLock());
    HourFiles().open.insert(Normal(name));
  }
  void Release(const std::string& name) {
    while (true) {
      std::vector<std::string> staged;
      {
        std::lock_guard<std::mutex> g(HourFilesLock());
        auto [from, to] = HourFiles().offers.equal_range(Normal(name));
        for (auto it = from; it != to; ++it) staged.push_back(it->second);
        HourFiles().offers.erase(from, to);
        if (staged.empty()) {
          HourFiles().open.erase(Normal(name));
          return;
        }
      }
      for (const std::string& s : staged) MergeInto(name, s);
    }
  }
  std::vector<std::string> Offers(const std::string& name) {
    std::vector<std::string> staged;
    std::lock_guard<std::mutex> g(HourFilesLock());
    auto [from, to] = HourFiles().offers.equal_range(Normal(name));
    for (auto it = from; it != to; ++it) staged.push_back(it->second);
    HourFiles().offers.erase(from, to);
    return staged;
  }

  // The other server's file of the hour into the closed file; the staged copy is removed either way.
  void MergeInto(const std::string& name, const std::string& staged) {
    HourMergeResult r;
    std::string error;
    const std::string out = name + ".merge";
    std::error_code ec;
    if (MergeHourFiles(name, staged, out, r, &error)) {
      if (r.Added > 0 || !r.OwnReadable) fs::rename(out, name, ec);
      fs::remove(out, ec);
      if (r.Added > 0)
        vante::LogFmt(2, "В часовой архив %s добавлено %llu записей MASTER-сервера.", name.c_str(),
                      static_cast<unsigned long long>(r.Added));
    } else {
      vante::LogFmt(4, "Часовой архив %s не объединён (%s).", name.c_str(), error.c_str());
    }
    fs::remove(staged, ec);
  }

  // Merges offered for the open file: it is saved and closed, merged, and opened again at its end. Own
  // records go on after it under a marker of their own, their times not held back by the other's.
  void TakeOffers() {
    if (!file_.IsOpen()) return;
    const std::string name = w_.CurrentFile();
    std::vector<std::string> staged = Offers(name);
    if (staged.empty()) return;
    if (!Save(true)) {
      std::lock_guard<std::mutex> g(HourFilesLock());
      for (const std::string& s : staged) OfferHourMergeLocked(name, s);  // tried again at the next step
      return;
    }
    file_.Close();
    for (const std::string& s : staged) MergeInto(name, s);
    platform::File f = platform::File::Open(name, platform::kFileRead | platform::kFileWrite);
    THourScan scan;
    if (!f.IsOpen() || ReopenHourFile(f, name, scan) == HourReopen::Broken) {
      vante::Log("Часовой архив " + name + " не открыт после объединения.", 4);
      SetName({});
      Release(name);
      return;
    }
    file_ = std::move(f);
    header_ = scan.Header;
    crc_ = scan.CrcAll;
    onDisk_ = scan.Size;
    buf_.clear();
    crcFrom_ = recordsFrom_ = 0;
    recordsInBuf_ = 0;
    needMarker_ = true;
  }

  // The CRC runs over the buffer when it is flushed, in one pass rather than a call per record.
  void Append(const uint8_t* p, size_t n) {
    buf_.Append(p, n);
    if (buf_.size() >= o_.WriteBuffer) Flush();
  }

  // The project copy goes to the file straight from its shared buffer, its CRC joined from the one
  // taken when it was read; where the file refuses it, it is buffered like any bytes.
  void AppendProject(const std::vector<uint8_t>& project, uint32_t projectCrc) {
    if (project.empty()) return;
    if (Flush() && file_.IsOpen() &&
        file_.Seek(int64_t(onDisk_), platform::FileSeek::Begin) == int64_t(onDisk_)) {
      if (file_.Write(project.data(), project.size())) {
        file_.StartWriteback(int64_t(onDisk_), int64_t(project.size()));
        onDisk_ += project.size();
        crc_ = Crc32Shift(crc_, project.size()) ^ projectCrc;
        return;
      }
      file_.Truncate(int64_t(onDisk_));
    }
    Append(project.data(), project.size());
  }

  void UpdateCrc() {
    crc_ = kolt::Crc32Continue(crc_, buf_.data() + crcFrom_, buf_.size() - crcFrom_);
    crcFrom_ = buf_.size();
  }

  bool HasRoom() { return buf_.size() < o_.WriteBuffer || Flush(); }

  // Appends the buffer to the file; a short write is cut off again and the bytes stay buffered.
  bool Flush() {
    UpdateCrc();
    if (buf_.empty() || !file_.IsOpen()) return true;
    if (file_.Seek(int64_t(onDisk_), platform::FileSeek::Begin) == int64_t(onDisk_) &&
        file_.Write(buf_.data(), buf_.size())) {
      // Written out as it goes: otherwise a minute of appending at a high rate lies in the page cache
      // and the save point's sync holds the writer for seconds while the pool fills up.
      file_.StartWriteback(int64_t(onDisk_), int64_t(buf_.size()));
      onDisk_ += buf_.size();
      buf_.clear();
      crcFrom_ = recordsFrom_ = 0;
      recordsInBuf_ = 0;
      bufBaseTime_ = header_.LastTime;
      writeFailed_ = false;
      flushMark_ = o_.Clock();
      return true;
    }
    const int err = file_.LastError();
    file_.Truncate(int64_t(onDisk_));
    if (!writeFailed_) {
      writeFailed_ = true;
      vante::Log("Ошибка (" + platform::ErrorText(err) + ") записи часового архива " + w_.CurrentFile() + ".",
                 4);
    }
    return false;
  }

  // The save point: everything appended reaches the file, then the header with the continued CRC,
  // then the disk.
  bool Save(bool forced) {
    (void)forced;
    if (!file_.IsOpen()) return true;
    if (!Flush()) return false;
    header_.Crc = crc_;
    if (header_.FirstTime == 0 || header_.LastTime == 0) {
      if (header_.FirstTime == 0 && header_.LastTime == 0)
        header_.FirstTime = header_.LastTime = GetArcTime(w_.CurrentFile());
      else if (header_.LastTime == 0)
        header_.LastTime = header_.FirstTime;
      else
        header_.FirstTime = header_.LastTime;
    }
    uint8_t head[kHourHeaderSize];
    EncodeHourHeader(header_, head);
    const bool ok =
        file_.Seek(0, platform::FileSeek::Begin) == 0 && file_.Write(head, kHourHeaderSize) && file_.Sync();
    if (ok) saveMark_ = o_.Clock();
    return ok;
  }

  bool SaveWithRetries() {
    for (int attempt = 0; attempt < 3; ++attempt) {
      if (attempt > 0) o_.Sleep(1000);
      if (Save(true)) return true;
    }
    vante::Log("Часовой архив " + w_.CurrentFile() + " не сохранён.", 4);
    return false;
  }

  void CloseFile() {
    const std::string name = w_.CurrentFile();
    file_.Close();
    buf_.clear();
    crcFrom_ = recordsFrom_ = 0;
    recordsInBuf_ = 0;
    SetName({});
    if (!name.empty()) Release(name);
  }

  TArcWriter& w_;
  const ArcWriterOptions& o_;
  std::thread thread_;
  bool stop_ = false;  // under w_.wakeLock_

  bool first_ = true;
  double lastWritten_ = 0;
  double fileTime_ = 0;  // the time the open file was opened for (its hour)
  int64_t saveMark_ = 0, flushMark_ = 0;
  bool steppedBack_ = false;
  bool needMarker_ = false;
  bool writeFailed_ = false;
  platform::File file_;
  THourHeader header_;
  uint32_t crc_ = 0xFFFFFFFFu;
  uint64_t onDisk_ = 0;
  TByteBuffer buf_;
  size_t crcFrom_ = 0;         // buf_'s bytes before this are in crc_
  size_t recordsFrom_ = 0;     // buf_'s bytes before this are the header and description
  uint64_t recordsInBuf_ = 0;  // value records in buf_
  double bufBaseTime_ = 0;     // the time of the marker that buf_'s first records belong to
  TByteBuffer carry_;          // records of a file that could not be saved
  uint64_t carryRecords_ = 0;
  // The hour file that cannot be opened: tried at most once a second, said once a minute.
  bool openFailing_ = false, shedding_ = false;
  int64_t openTried_ = 0, openLogged_ = 0;
  uint64_t shedUnlogged_ = 0;
  std::vector<TArcRecord*> written_;  // written, not yet back in their pool
  std::vector<TArcRecord*> batch_;    // taken from a queue, being written
  uint64_t taken_ = 0;                // records taken from the queues since the last pause
};

// ---- the writer

TArcWriter::TArcWriter(uint32_t enabledChannels, DescriptionWriter description, ArcWriterOptions options)
    : options_(std::move(options)),
      pool_(options_.PoolCap, options_.Clock),
      enabled_(enabledChannels),
      description_(std::move(description)) {
  if (!options_.Sleep) options_.Sleep = [](int ms) { platform::SleepNs(int64_t(ms) * 1000000); };
  for (int c = 0; c < kArcChannels; ++c) queues_.push_back(std::make_unique<TDataQueue>());
}

TArcWriter::~TArcWriter() { StopWrite(); }

std::string TArcWriter::ArchiveRoot() const { return ArcFolder(options_.Root); }

bool TArcWriter::StartWrite(bool newFile) {
  if (writing_.load()) return true;
  newFile_ = newFile;
  const std::string folder = ArchiveRoot();
  try {
    const std::string unwritable = "Невозможна запись в каталог \"" + folder + "\"";
    if (!platform::MakeDirs(folder, 0755)) throw EArcError(unwritable);
    if (!guard_.TryAcquire(folder + "/ArcMgr.Flg")) {
      if (errno == EWOULDBLOCK) throw EArcError("Запись уже ведется.");
      throw EArcError(unwritable);
    }
    const std::string probe = folder + "/TMP$$TMP.$$$";
    platform::File f = platform::File::Open(probe, platform::kFileWrite | platform::kFileCreate, 0644);
    if (!f.IsOpen()) throw EArcError(unwritable);
    f.Close();
    platform::RemoveFile(probe);
    // The whole pool is made (its pages touched) before the first record comes: growing it under a
    // sudden load would cost the scan thread tens of milliseconds a pass in page faults, and made by
    // the disk writer it left no time for the first hour file's description while the scan's records
    // piled up, so the pool ran dry. This is the pass that starts the serving; it is not a serving one.
    if (!options_.ManualDisk) pool_.Reserve(pool_.Cap());
    disk_ = std::make_unique<TArcDiskWriter>(*this);
    writing_.store(true);
    disk_->Start();
    return true;
  } catch (const std::exception& e) {
    writing_.store(false);
    disk_.reset();
    guard_.Release();
    vante::Log(std::string("TArcWriter.StartWrite: ") + e.what(), 4);
    return false;
  }
}

void TArcWriter::StopWrite() {
  if (!writing_.exchange(false)) return;
  disk_->Stop();
  disk_.reset();
  guard_.Release();
}

void TArcWriter::Push(TArcRecord* r) {
  if (!writing_.load()) throw EArcError("Запись остановлена");
  ZUL_ASSERT(r->Channel < kArcChannels);
  ZUL_ASSERT(r->GlobalId != kTimeMarkerWord);
  queues_[r->Channel]->Push(r);
}

void TArcWriter::PushMany(TArcRecord* const* r, size_t n) {
  if (!writing_.load()) throw EArcError("Запись остановлена");
  for (size_t i = 0; i < n; ++i) {
    ZUL_ASSERT(r[i]->Channel < kArcChannels);
    ZUL_ASSERT(r[i]->GlobalId != kTimeMarkerWord);
  }
  for (size_t first = 0; first < n;) {
    size_t end = first + 1;
    while (end < n && r[end]->Channel == r[first]->Channel) ++end;
    queues_[r[first]->Channel]->PushMany(r + first, end - first);
    first = end;
  }
  // Records starting to come at a high rate while the disk writer is in its long pause: it is woken
  // before the pool runs dry.
  if (dozing_.load(std::memory_order_relaxed) && pool_.InUse() >= pool_.Cap() / 8) {
    {
      std::lock_guard<std::mutex> g(wakeLock_);
      wake_ = true;
    }
    wakeCv_.notify_all();
  }
}

void TArcWriter::WriteTimeMark(int channel, uint16_t globalId, double time) {
  if (!writing_.load()) return;
  TArcRecord* r = GetRecord();
  if (!r) return;
  r->Channel = uint8_t(channel);
  r->GlobalId = globalId;
  r->FldInd = 0;
  r->Category = kTimeMarkCategory;
  r->Length = 0;
  r->Time = time;
  try {
    Push(r);
  } catch (const EArcError&) {
    pool_.Return(r);
  }
}

bool TArcWriter::IsChannelEnabled(int channel) const {
  ZUL_ASSERT(channel >= 0 && channel < kArcChannels);
  std::lock_guard<std::mutex> g(lock_);
  return (enabled_ >> channel) & 1u;
}

int TArcWriter::QueueCount(int channel) {
  ZUL_ASSERT(channel >= 0 && channel < kArcChannels);
  return queues_[size_t(channel)]->Count();
}

std::string TArcWriter::CurrentFile() const {
  std::lock_guard<std::mutex> g(nameLock_);
  return currentFile_;
}

int TArcWriter::DiskStep() {
  ZUL_ASSERT(options_.ManualDisk);
  return disk_ ? disk_->Step() : 0;
}

uint64_t TArcWriter::DroppedRecords() const { return dropped_.load(); }

namespace {

bool AllDigits(const std::string& s) {
  return !s.empty() && std::all_of(s.begin(), s.end(), [](char c) { return c >= '0' && c <= '9'; });
}

std::vector<std::string> Listed(const std::string& folder, bool folders) {
  std::vector<std::string> out;
  std::error_code ec;
  for (fs::directory_iterator it(folder, ec), end; !ec && it != end; it.increment(ec)) {
    const std::string name = it->path().filename().string();
    if (folders ? it->is_directory(ec) && name.size() == 4 && AllDigits(name)
                : it->is_regular_file(ec) && name.size() > 4 && name.ends_with(".HAR"))
      out.push_back(name);
  }
  std::sort(out.begin(), out.end());
  return out;
}

}  // namespace

double TArcWriter::GetHourArc(int mode) {
  const bool newest = mode == 2;
  const std::string root = ArchiveRoot();
  std::vector<std::string> years = Listed(root, true);
  if (newest) std::reverse(years.begin(), years.end());
  for (const std::string& year : years) {
    for (int k = 0; k < 12; ++k) {
      const int month = newest ? 11 - k : k;
      const std::string folder = root + "/" + year + "/" + kArcMonthFolders[month];
      std::vector<std::string> files = Listed(folder, false);
      if (newest) std::reverse(files.begin(), files.end());
      for (const std::string& file : files) {
        const std::string path = folder + "/" + file;
        platform::File f = platform::File::Open(path, platform::kFileRead);
        if (!f.IsOpen()) {
          vante::LogFmt(4, "%s.GetHourArc: Ошибка открытия %s", "TArcWriter", path.c_str());
          continue;
        }
        uint8_t head[kHourHeaderSize];
        THourHeader h;
        if (f.Read(head, kHourHeaderSize) != int64_t(kHourHeaderSize) ||
            !DecodeHourHeader(head, kHourHeaderSize, h)) {
          vante::LogFmt(4, "%s.GetHourArc: Ошибка чтения %s", "TArcWriter", path.c_str());
          continue;
        }
        const double t = newest ? h.LastTime : h.FirstTime;
        if (t > 0) return t;
        vante::LogFmt(4, "%s.GetHourArc: неверное время в заголовке %s", "TArcWriter", path.c_str());
      }
    }
  }
  return 0;
}

}  // namespace kest
