/*
 * Builds the list of archived block fields and turns their changes into hour-archive records.
 * Initialize walks every device, aggregate and block under the project lock, gives each flagged
 * field an entry and a handle packing this list's generation with the entry's index, then checks
 * "Incarn.dat" and starts the writer. After each scan Collect compares the entries with their last
 * values, queues the changed ones in bulk and publishes the scan time; ArchiveNow, reached through
 * the kernel hook, archives one field at once and marks it Pending so Collect passes it over once.
 * The writer calls back WriteDescription, which carries a cached copy of the project file. The
 * process-wide list sits behind a mutex and is made, hooked and closed by the server functions.
 */
#include "kest/archive/arc_fields.h"

#include <algorithm>
#include <atomic>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <mutex>

#include "kest/archive/arc_file.h"
#include "kest/archive/arc_utils.h"
#include "kolt/block/fb.h"
#include "kolt/block/fbstring.h"
#include "kolt/block/qvaccess.h"
#include "kolt/files/crc32.h"
#include "kolt/project/agr.h"
#include "kolt/project/device.h"
#include "kolt/project/project_lock.h"
#include "kolt/project/qvproject.h"
#include "kolt/time/qvtimer.h"
#include "platform/fileio.h"
#include "platform/userdirs.h"
#include "settings/server_config.h"
#include "vante/codepage.h"
#include "vante/log.h"

namespace kest {

namespace fs = std::filesystem;

namespace {

// A handle keeps index+1 in the low 20 bits and the generation in the upper 12: generation 3,
// index 0 gives (3 << 20) | 1 = 0x300001, so 0 can mean no handle.
constexpr uint32_t kIndexBits = 20;
constexpr uint32_t kIndexMask = (1u << kIndexBits) - 1;
constexpr uint32_t kTimeMarkTicks = 6000;  // 60 s
// Shared by all lists, so that a handle left in a field by an earlier list fails the generation
// test of a later one.
std::atomic<uint32_t> gGeneration{0};

// Bytes compared and copied per type; any other type counts as 4. Strings fall here too but are
// handled apart by their callers.
size_t ValueSize(uint8_t type) {
  switch (type) {
    case kolt::dtBoolean:
    case kolt::dtByte: return 1;
    case kolt::dtWord:
    case kolt::dtSmallint: return 2;
    default: return 4;
  }
}

bool SameValue(const TArcDataInfo& e) {
  // Fixed sizes, so that the compiler compares in place: this runs for every archived field each scan.
  switch (ValueSize(e.DataType)) {
    case 1: return std::memcmp(e.Value, e.Last, 1) == 0;
    case 2: return std::memcmp(e.Value, e.Last, 2) == 0;
    default:
      // For a string field, Value points at a kernel string handle; the texts are compared, not
      // the handles.
      if (e.DataType == kolt::dtString)
        return kolt::StrView(*static_cast<const uint32_t*>(e.Value)) == kolt::StrView(e.LastString);
      return std::memcmp(e.Value, e.Last, 4) == 0;
  }
}

// Must run before a record is filled, since FillRecord reads Last and LastString, not the live
// field.
void TakeValue(TArcDataInfo& e) {
  if (e.DataType == kolt::dtString)
    kolt::StrAssign(e.LastString, *static_cast<const uint32_t*>(e.Value));
  else
    std::memcpy(e.Last, e.Value, ValueSize(e.DataType));
}

// Every record carries the scan's time. A string is stored with a one-byte length prefix, cut to
// 255 bytes: a 300-byte string gives Value[0] = 255 and Length = 256.
void FillRecord(TArcRecord& r, const TArcDataInfo& e) {
  r.Channel = e.Channel;
  r.GlobalId = e.GlobalId;
  r.FldInd = e.FldInd;
  r.Category = e.Category;
  r.Time = kolt::ScanDateTime;
  if (e.DataType == kolt::dtString) {
    const std::string_view s = kolt::StrView(e.LastString);
    const size_t n = std::min<size_t>(s.size(), 255);
    r.Value[0] = uint8_t(n);
    std::memcpy(r.Value + 1, s.data(), n);
    r.Length = uint16_t(n + 1);
  } else {
    r.Length = uint16_t(ValueSize(e.DataType));
    std::memcpy(r.Value, e.Last, r.Length);
  }
}

}  // namespace

uint32_t MakeArchiveHandle(uint32_t generation, int index) {
  return ((generation & 0xFFF) << kIndexBits) | ((uint32_t(index) + 1) & kIndexMask);
}

TArcWriteDataList::TArcWriteDataList(int controllerCount, ArcListOptions options)
    : controllers_(controllerCount), options_(std::move(options)), generation_(++gGeneration & 0xFFF) {
  // The 12-bit counter wraps to 0 every 4096 lists; 0 is stepped over, so a list's generation lies
  // in 1..4095.
  if (generation_ == 0) generation_ = ++gGeneration & 0xFFF;
  if (!options_.Project) options_.Project = &kolt::MainProject();
  if (options_.Writer.Root.empty()) options_.Writer.Root = platform::ProgramFolder() + "/";
  if (options_.Writer.ProgramName.empty()) options_.Writer.ProgramName = platform::ProgramName();
  if (options_.ProjectFile.empty()) options_.ProjectFile = settings::CurrentServerSettings()->PrjFileName;
  uint32_t channels = 0;
  // Bit c for controllers 1 up to kArcChannels-1; bit 0 is never set. Three controllers give
  // 0b1110.
  for (int c = 1; c <= controllerCount && c < kArcChannels; ++c) channels |= 1u << c;
  writer_ = std::make_unique<TArcWriter>(
      channels, [this] { return WriteDescription(); }, options_.Writer);
}

TArcWriteDataList::~TArcWriteDataList() { Close(); }

bool TArcWriteDataList::Initialize() {
  // Already writing: the entries are not rebuilt.
  if (writer_->IsWriting()) return true;
  try {
    {
      kolt::ProjectLockGuard lock;
      kolt::ProjectScope scope(options_.Project);
      for (int d = 1; d <= controllers_ && d <= kolt::kMaxDevices; ++d) {
        kolt::TDevice* dev = options_.Project->Devices[d];
        if (!dev) continue;
        AddFields(dev);
        for (int a = 1; a <= kolt::kMaxAgrs; ++a) {
          kolt::TAgr* agr = dev->Agrs[a];
          if (!agr) continue;
          AddFields(agr);
          for (int p = 1; p <= agr->Count(); ++p)
            if (kolt::TFB* fb = agr->FBAt(p)) AddFields(fb);
        }
      }
    }
    // Reads the project file now, so a missing one throws and fails Initialize through the catch
    // below, which closes the list.
    if (!entries_.empty()) CurrentProjectCopy();
    const bool same = CheckIncarnation(writer_->ArchiveRoot());
    if (!same) vante::Log("Удаляем текущий часовой архив из-за несовместимости проектов.", 3);
    // StartWrite gets true when the incarnation lines differed, as the logged removal of the
    // current hour file says.
    if (!writer_->StartWrite(!same)) {
      vante::Log("Архивная подсистема не инициализирована.", 3);
      return false;
    }
    // The first time mark follows a minute after the start.
    markStamp_ = kolt::GetTicks();
    return true;
  } catch (const std::exception& e) {
    vante::Log(std::string("TArcWriteDataList.Initialize: ") + e.what(), 4);
    Close();
    return false;
  }
}

void TArcWriteDataList::Close() {
  ZUL_ASSERT(!kolt::ProjectLockHeld());
  writer_->StopWrite();
  kolt::ProjectLockGuard lock;
  kolt::ProjectScope scope(options_.Project);
  // A field's handle is cleared only when it is still this list's, so a newer list's handle stays.
  // FldInd is 1-based.
  for (TArcDataInfo& e : entries_) {
    if (kolt::TFB* fb = options_.Project->FindFBByGlobalId(e.GlobalId)) {
      if (e.FldInd <= fb->FieldStates.size() &&
          fb->FieldStates[size_t(e.FldInd - 1)].ArchiveHandle == MakeArchiveHandle(generation_, e.Index))
        fb->SetFieldArchiveInfo(e.FldInd, 0);
    }
    kolt::StrClear(e.LastString);
  }
  entries_.clear();
}

void TArcWriteDataList::AddFields(kolt::TFB* fb) {
  for (int i = 1; i <= fb->NFields; ++i) {
    // Every field's handle is cleared first, so a field no longer archived keeps no stale handle.
    fb->SetFieldArchiveInfo(i, 0);
    const kolt::TFieldInfoFull* d = fb->FieldInfoByIndex(i);
    if (!d || !fb->FieldArchiveFlag(i)) continue;
    const uint8_t type = d->DataType;
    void* value = fb->FieldByIndex(i);
    if (type == kolt::dtNone || type >= kolt::dtBlock || !value) continue;
    // Keeps index+1 within the 20 index bits.
    ZUL_ASSERT(entries_.size() < kIndexMask);
    TArcDataInfo e;
    e.Value = value;
    e.DataType = type;
    e.FldInd = uint8_t(i);
    e.GlobalId = fb->GlobalId;
    e.Index = int(entries_.size());
    e.Category = kolt::FieldCategory(d->AccessKind, type);
    e.Tep = fb->IsTepField(i);
    e.Channel = uint8_t(fb->DevIndex);
    TakeValue(e);
    fb->SetFieldArchiveInfo(i, MakeArchiveHandle(generation_, e.Index));
    entries_.push_back(e);
  }
}

void TArcWriteDataList::ArchiveNow(uint32_t handle) {
  // Handles of 0, of another generation or beyond the entries are ignored: 0x300001 with
  // generation 3 selects entry 0.
  if (handle == 0 || (handle >> kIndexBits) != generation_) return;
  const uint32_t index = (handle & kIndexMask) - 1;
  if (index >= entries_.size()) return;
  TArcDataInfo& e = entries_[index];
  // A second hook call in the same scan is ignored until Collect clears Pending.
  if (e.Pending) return;
  TakeValue(e);
  // Pending is set only when the record was queued.
  e.Pending = WriteRecord(e);
}

void TArcWriteDataList::Collect() {
  changed_.clear();
  for (TArcDataInfo& e : entries_) {
    // A pending entry skips one comparison: its value was already taken and written by ArchiveNow.
    if (e.Pending) {
      e.Pending = false;
      continue;
    }
    // TEP fields are never compared here.
    if (e.Tep || SameValue(e)) continue;
    TakeValue(e);
    changed_.push_back(&e);
  }
  WriteRecords(changed_);
  if (kolt::ProfilingOn)
    for (const TArcDataInfo* e : changed_) kolt::ProfileAdd(e->GlobalId, 4, 1);
  const uint32_t now = kolt::GetTicks();
  // The masked tick difference survives counter wrap-around. Each enabled channel with an empty
  // queue gets a time mark once a minute; a channel with queued records gets none that time.
  if (((now - markStamp_) & kolt::kTickMask) >= kTimeMarkTicks) {
    for (int c = 1; c < kArcChannels; ++c)
      if (writer_->IsChannelEnabled(c) && writer_->QueueCount(c) == 0)
        writer_->WriteTimeMark(c, 0, kolt::ScanDateTime);
    markStamp_ = now;
  }
  // Published after every scan, changes or not.
  writer_->PublishComplete(kolt::ScanDateTime);
}

bool TArcWriteDataList::WriteRecord(TArcDataInfo& e) {
  // False, with no Pending, when not writing or the pool gives no record.
  if (!writer_->IsWriting()) return false;
  TArcRecord* r = writer_->GetRecord();
  if (!r) return false;
  try {
    FillRecord(*r, e);
    writer_->Push(r);
    return true;
  } catch (const std::exception&) {
    // The record goes back to the pool so it is not lost.
    writer_->ReturnRecord(r);
    return false;
  }
}

void TArcWriteDataList::WriteRecords(const std::vector<TArcDataInfo*>& changed) {
  if (changed.empty() || !writer_->IsWriting()) return;
  records_.resize(changed.size());
  // The pool and the queues are locked once per scan, not once per record: with many fields
  // changing every scan the disk writer would contend for each.
  const size_t n = writer_->GetRecords(changed.size(), records_.data());
  try {
    for (size_t i = 0; i < n; ++i) FillRecord(*records_[i], *changed[i]);
    writer_->PushMany(records_.data(), n);
  } catch (const std::exception&) {
    // Every record taken is returned to the pool.
    for (size_t i = 0; i < n; ++i) writer_->ReturnRecord(records_[i]);
  }
}

// The kernel replaces the project file atomically, so it is read without holding up the scan; read
// whole, once, since records pile up in the pool while a new hour file waits for its description.
const TArcWriteDataList::ProjectCopy& TArcWriteDataList::CurrentProjectCopy() {
  ZUL_ASSERT(!options_.ProjectFile.empty());
  platform::FileInfo info;
  if (!platform::StatPath(options_.ProjectFile, info) || !info.exists)
    throw EArcError("Ошибка открытия файла проекта " + options_.ProjectFile);
  // Same size and same modification second as the cached copy: the cached bytes are reused.
  if (project_.Bytes && info.size == project_.Size && info.mtimeSec == project_.Time) return project_;
  platform::File in =
      platform::File::Open(options_.ProjectFile, platform::kFileRead | platform::kFileSequential);
  if (!in.IsOpen()) throw EArcError("Ошибка открытия файла проекта " + options_.ProjectFile);
  // A negative size counts as 0. The loop stops early at end of file, and resize keeps only the
  // bytes actually read.
  auto project = std::make_shared<std::vector<uint8_t>>(size_t(std::max<int64_t>(in.Size(), 0)));
  size_t got = 0;
  while (got < project->size()) {
    const int64_t n = in.Read(project->data() + got, project->size() - got);
    if (n < 0) throw EArcError("Ошибка открытия файла проекта " + options_.ProjectFile);
    if (n == 0) break;
    got += size_t(n);
  }
  project->resize(got);
  project_.Size = info.size;
  project_.Time = info.mtimeSec;
  // The CRC covers the bytes read, starting from 0.
  project_.Crc = kolt::Crc32Continue(0, project->data(), project->size());
  // Descriptions already made hold their own shared_ptr and keep the old bytes.
  project_.Bytes = std::move(project);
  return project_;
}

TArcDescription TArcWriteDataList::WriteDescription() {
  // No entries: a default description of size 0.
  if (entries_.empty()) return {};
  TArcDescription d;
  const ProjectCopy& project = CurrentProjectCopy();
  d.Project = project.Bytes;
  d.ProjectCrc = project.Crc;
  description_.Clear();
  {
    kolt::ProjectLockGuard lock;
    // All values carry one time, read under the lock. The last archived values are described, not
    // the live ones.
    const double now = kolt::GetFBDateTime();
    for (const TArcDataInfo& e : entries_) {
      if (e.FldInd == 0) continue;
      try {
        const void* value = e.DataType == kolt::dtString ? static_cast<const void*>(&e.LastString) : e.Last;
        description_.AddValue(value, TValueKey{e.GlobalId, e.FldInd, e.Index}, now, e.DataType);
      } catch (const std::exception&) {}
    }
  }
  const uint8_t* image = description_.Pack();
  d.Values.assign(image, image + description_.Size());
  d.Head = DescriptionHead(d.Project->size(), d.Values.size());
  return d;
}

// One "Name_Incarn" line per device in index order, then the project file name, all in
// Windows-1251: device "K1" with incarnation 5 gives "K1_5".
std::vector<std::string> IncarnationLinesOf(kolt::TProject& project, const std::string& projectFile) {
  std::vector<std::string> lines;
  for (int d = 1; d <= kolt::kMaxDevices; ++d)
    if (kolt::TDevice* dev = project.Devices[d])
      lines.push_back(vante::Utf8ToCp1251(dev->Name) + "_" + std::to_string(dev->Incarn));
  lines.push_back(vante::Utf8ToCp1251(projectFile));
  return lines;
}

std::vector<std::string> TArcWriteDataList::IncarnationLines() const {
  return IncarnationLinesOf(*options_.Project, options_.ProjectFile);
}

namespace {
// Replaces "Incarn.dat" through a temporary file, so a crash leaves the old lines or the new ones.
void WriteIncarnation(const std::string& path, const std::vector<std::string>& lines) {
  std::string text;
  // CRLF endings; CheckIncarnation drops the '\r' when reading, so the lines compare equal.
  for (const std::string& l : lines) text += l + "\r\n";
  const std::string temp = path + ".tmp";
  std::error_code ec;
  {
    std::ofstream out(temp, std::ios::binary | std::ios::trunc);
    out.write(text.data(), std::streamsize(text.size()));
    out.flush();
    // A failed write skips the rename, and the temporary file is removed.
    if (!out) ec = std::make_error_code(std::errc::io_error);
  }
  if (!ec) fs::rename(temp, path, ec);
  if (ec) {
    vante::Log("Ошибка (" + ec.message() + ") при записи " + path, 4);
    fs::remove(temp, ec);
  }
}
}  // namespace

void ClaimArchiveFolder(const std::string& root) {
  const std::string folder = ArcFolder(root);
  std::error_code ec;
  // An existing folder is left alone, even without "Incarn.dat".
  if (fs::exists(folder, ec)) return;
  std::vector<std::string> lines;
  {
    kolt::ProjectLockGuard lock;
    const auto settings = settings::CurrentServerSettings();
    lines = IncarnationLinesOf(kolt::MainProject(), settings ? settings->PrjFileName : std::string());
  }
  if (platform::MakeDirs(folder, 0755)) WriteIncarnation(folder + "/Incarn.dat", lines);
}

bool TArcWriteDataList::CheckIncarnation(const std::string& folder) {
  const std::vector<std::string> lines = IncarnationLines();
  const std::string path = folder + "/Incarn.dat";
  std::error_code ec;
  if (!fs::is_directory(folder, ec)) {
    // A new archive belongs to this project from its first start: without the file, a second start
    // in the same hour would take the archive for another project's and discard the hour.
    if (!platform::MakeDirs(folder, 0755)) return false;
    WriteIncarnation(path, lines);
    return true;
  }
  std::vector<std::string> old;
  // A missing or unreadable file leaves old empty, so the lines differ: the file is rewritten and
  // false returned.
  if (std::ifstream in{path, std::ios::binary}) {
    std::string line;
    while (std::getline(in, line)) {
      if (!line.empty() && line.back() == '\r') line.pop_back();
      old.push_back(line);
    }
  }
  // Lines, their order and their count must all match.
  if (old == lines) return true;
  WriteIncarnation(path, lines);
  return false;
}

// ---- the server object's interface

namespace {
// Guards only the pointer; the list's methods run outside it.
std::mutex gListLock;
std::unique_ptr<TArcWriteDataList> gList;
}  // namespace

TArcWriteDataList* ArcWriteDataList() {
  std::lock_guard<std::mutex> g(gListLock);
  return gList.get();
}

bool CreateArcWriter(int controllerCount, ArcListOptions options) {
  try {
    std::lock_guard<std::mutex> g(gListLock);
    // With a list already made, the arguments are ignored and only the hook is set again.
    if (!gList) {
      auto list = std::make_unique<TArcWriteDataList>(controllerCount, std::move(options));
      // The failed list is destroyed on return, its destructor closing it.
      if (!list->Initialize()) {
        kolt::BlockHooks().OnArchiveField = nullptr;
        return false;
      }
      gList = std::move(list);
    }
    TArcWriteDataList* list = gList.get();
    // The hook holds a raw pointer; CloseArcWriter clears the hook before destroying the list.
    kolt::BlockHooks().OnArchiveField = [list](uint32_t handle) { list->ArchiveNow(handle); };
    return true;
  } catch (const std::exception& e) {
    vante::Log(std::string("CreateArcWriter: ") + e.what(), 4);
    return false;
  }
}

void CloseArcWriter() {
  try {
    std::unique_ptr<TArcWriteDataList> list;
    {
      std::lock_guard<std::mutex> g(gListLock);
      // Moved out under the mutex so ArcWriteDataList returns null at once; the list is destroyed
      // outside it, since its Close stops the writer and takes the project lock.
      list = std::move(gList);
    }
    kolt::BlockHooks().OnArchiveField = nullptr;
    list.reset();
  } catch (const std::exception& e) {
    vante::Log(std::string("CloseArcWriter: ") + e.what(), 4);
  }
}

void ArchiveCollect() {
  try {
    // Exceptions are swallowed so the scan goes on.
    if (TArcWriteDataList* list = ArcWriteDataList()) list->Collect();
  } catch (const std::exception&) {}
}

}  // namespace kest
