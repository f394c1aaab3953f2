/*
 * Builds and keeps the tag list that mirrors the running project. BuildTagTree walks the SYSTEM
 * variables first, then every device, its aggregates and their blocks. CreateTag makes each tag
 * together with a TTagDesc at the same index, so Desc(i) and Tags(i) describe the same value.
 * DescValue and LoadTagFrom turn a description into a value cell and load that cell into its tag,
 * and WriteSystemValue stores a received value back into a SYSTEM variable. TMessList keeps
 * received alarms, and a mutex-guarded outgoing buffer collects value and reference records until
 * TakeOutgoing packs them.
 */
#include "kest/cache/fb_data_cache.h"

#include <cstring>

#include "kest/server/project_loading.h"
#include "kest/server/server_globals.h"
#include "kolt/block/fb.h"
#include "kolt/block/fbstring.h"
#include "kolt/block/fbtypes.h"
#include "kolt/block/qvaccess.h"
#include "kolt/project/agr.h"
#include "kolt/project/device.h"
#include "kolt/project/project_lock.h"
#include "kolt/project/qvproject.h"
#include "kolt/time/qvtimer.h"
#include "vante/exceptions.h"
#include "vante/log.h"
#include "vante/textcase.h"

namespace kest {

// Starts clear. It is reached through SystemByte as the kSysHangMainLoop tag, so a peer's write to
// that tag lands here as 0 or 1.
std::atomic<uint8_t> HangMainLoop{0};

namespace {

// Picks the concrete tag class by field data type. Any other type asserts, which is why AddFBTags
// skips types below dtBoolean or above dtString before it calls CreateTag.
std::unique_ptr<common::TCustomTag> MakeTag(uint8_t dataType) {
  switch (dataType) {
    case kolt::dtBoolean: return std::make_unique<common::TOPCDABooleanTag>();
    case kolt::dtByte: return std::make_unique<common::TOPCDAByteTag>();
    case kolt::dtWord: return std::make_unique<common::TOPCDAWordTag>();
    case kolt::dtSmallint: return std::make_unique<common::TOPCDASmallIntTag>();
    case kolt::dtInteger: return std::make_unique<common::TOPCDAIntegerTag>();
    case kolt::dtReal: return std::make_unique<common::TOPCDASingleTag>();
    case kolt::dtString: return std::make_unique<common::TOPCDAStringTag>();
    default: break;
  }
  vante::AssertFailed(("DataType = " + std::to_string(dataType)).c_str(), __FILE__, __LINE__);
}

// Maps a SYSTEM tag number to the byte variable it mirrors. The two name tags are not bytes and go
// through SystemText instead; any other number asserts.
std::atomic<uint8_t>& SystemByte(int system) {
  switch (system) {
    case kSysSavePrj: return kolt::SaveRequest;
    case kSysSimPrj: return kolt::SimulationEnabled;
    case kSysSecureMode: return kolt::AccessLevel;
    case kSysHangMainLoop: return HangMainLoop;
    default: break;
  }
  vante::AssertFailed(("System = " + std::to_string(system)).c_str(), __FILE__, __LINE__);
}

// Returns a reference to the stored string handle, so StrSet on the result replaces the server's
// name text in place.
uint32_t& SystemText(int system) {
  ZUL_ASSERT(system == kSysMasterDbName || system == kSysSlaveDbName);
  return system == kSysMasterDbName ? MasterDbName() : SlaveDbName();
}

}  // namespace

// Block fields and menu masks return their live address, which is read under the project lock.
// SYSTEM tags have no address, so their current value is copied into the caller's scratch cell,
// and the returned pointer is valid only while that cell lives.
const void* DescValue(const TTagDesc& d, ValueCell& scratch) {
  if (d.System < 0) {
    ZUL_ASSERT(d.Value != nullptr);
    return d.Value;
  }
  scratch = 0;
  if (d.System == kSysMasterDbName || d.System == kSysSlaveDbName)
    scratch = SystemText(d.System);
  else
    scratch = SystemByte(d.System).load();
  return &scratch;
}

// Each case reads exactly its type's width, 1, 2 or 4 bytes, so a ValueCell is big enough for all
// of them. memcpy reads the cell without assuming its alignment.
void LoadTagFrom(common::TCustomTag& tag, uint8_t dataType, const void* cell) {
  switch (dataType) {
    case kolt::dtBoolean: {
      // A boolean cell is one byte, and any non-zero byte loads as true, so 1 and 2 give the same
      // tag value.
      const bool b = *static_cast<const uint8_t*>(cell) != 0;
      tag.SetValueFrom(&b);
      return;
    }
    case kolt::dtByte: tag.SetValueFrom(cell); return;
    case kolt::dtWord: {
      uint16_t v;
      std::memcpy(&v, cell, 2);
      tag.SetValueFrom(&v);
      return;
    }
    case kolt::dtSmallint: {
      int16_t v;
      std::memcpy(&v, cell, 2);
      tag.SetValueFrom(&v);
      return;
    }
    case kolt::dtInteger: {
      int32_t v;
      std::memcpy(&v, cell, 4);
      tag.SetValueFrom(&v);
      return;
    }
    case kolt::dtReal: {
      float v;
      std::memcpy(&v, cell, 4);
      tag.SetValueFrom(&v);
      return;
    }
    case kolt::dtString: {
      uint32_t handle;
      std::memcpy(&handle, cell, 4);
      // The cell holds a string handle, not text. The text is fetched through StrView and copied
      // into a std::string before the tag gets it.
      const std::string text(kolt::StrView(handle));
      tag.SetValueFrom(&text);
      return;
    }
    default: break;
  }
  vante::AssertFailed(("DataType = " + std::to_string(dataType)).c_str(), __FILE__, __LINE__);
}

// Returns false and changes nothing when the value is refused.
bool WriteSystemValue(int system, const void* cell, const std::string* text) {
  if (system == kSysMasterDbName || system == kSysSlaveDbName) {
    // A name arrives as text, not as a cell. With no text, or more than kMaxDbNameLength bytes,
    // the old name stays: 255 bytes are accepted and 256 are refused.
    if (text == nullptr || text->size() > kMaxDbNameLength) return false;
    kolt::StrSet(SystemText(system), *text);
    return true;
  }
  // Only the first byte of the cell is read for the byte tags.
  const uint8_t v = *static_cast<const uint8_t*>(cell);
  if (system == kSysSecureMode) {
    // Access levels run from 0 to 4; a 5 is refused rather than clamped.
    if (v > 4) return false;
    SystemByte(system) = v;
    return true;
  }
  // The remaining byte tags are flags, so any non-zero value, such as 7, is stored as 1.
  SystemByte(system) = v != 0 ? 1 : 0;
  return true;
}

bool SlaveTakesAccessKind(int accessKind) {
  // The flag test comes first; the four listed kinds are taken even without that flag.
  if (kolt::AccessKindFlags(accessKind) & kolt::akSavedSU) return true;
  return accessKind == 7 || accessKind == 8 || accessKind == 19 || accessKind == 22;
}

// ---- TMessList

void TMessList::Add(TMessInfo info) {
  // Appends under the lock and then trims from the front, so the list never holds more than kMax
  // entries; the 1001st Add drops the oldest.
  std::lock_guard<std::mutex> g(lock_);
  entries_.push_back(std::move(info));
  while (entries_.size() > kMax) entries_.pop_front();
}

void TMessList::Clear() {
  std::lock_guard<std::mutex> g(lock_);
  entries_.clear();
}

size_t TMessList::Count() const {
  std::lock_guard<std::mutex> g(lock_);
  return entries_.size();
}

std::vector<TMessInfo> TMessList::Entries() const {
  std::lock_guard<std::mutex> g(lock_);
  // Returns a copy taken under the lock, so callers can walk it while other threads keep adding.
  return {entries_.begin(), entries_.end()};
}

// ---- TFbDataCache

TFbDataCache::TFbDataCache(MsClock clock) : throttle_(clock), clock_(std::move(clock)) {
  // Creates the global item tree with an empty root name. Every tag made later is hung into this
  // tree through AddTagPath.
  common::CreateGlobalItemTree("");
}

// Clears everything under the cache lock, and logs an exception instead of letting it leave the
// destructor.
TFbDataCache::~TFbDataCache() {
  try {
    CacheGuard g(*this);
    ClearTags();
    descs_.clear();
    messages_.Clear();
    ClearOutgoing();
  } catch (const std::exception& e) {
    vante::Log(std::string("TFbDataCache.Destroy: ") + e.what(), 4);
  }
}

void TFbDataCache::SetTime(double dateTime) {
  uint64_t bits;
  std::memcpy(&bits, &dateTime, sizeof bits);
  // Passes the double's raw 64 bits as two halves, low 32 bits first, then high 32 bits. Nothing
  // is converted, so the stamp keeps the exact date-time.
  SetTimeStamp(uint32_t(bits), uint32_t(bits >> 32));
}

const TTagDesc& TFbDataCache::Desc(int index) const {
  // A negative index, or one at or past the end, throws EListError; with ten descriptions, index
  // 10 throws.
  if (index < 0 || size_t(index) >= descs_.size())
    throw vante::EListError("List index out of bounds (" + std::to_string(index) + ")");
  return *descs_[size_t(index)];
}

// Reuses Desc's bounds check. The descriptions are created non-const in descs_, so casting away
// const here is defined.
TTagDesc& TFbDataCache::MutableDesc(int index) { return const_cast<TTagDesc&>(Desc(index)); }

const TTagDesc& TFbDataCache::DescOf(const common::TCustomTag& tag) {
  ZUL_ASSERT(tag.OwnerRef != nullptr);
  // CreateTag points OwnerRef at the tag's description. ClearCache nulls it, and this assert fires
  // after that.
  return *static_cast<const TTagDesc*>(tag.OwnerRef);
}

std::string TFbDataCache::TagPath(int index) const {
  // Falls back to the index text when the index is out of range or the slot holds no tag, so a log
  // line is always produced.
  if (index >= 0 && index < Count())
    if (const common::TCustomTag* tag = Tags(index)) return tag->GetPath();
  return "TagIndex = " + std::to_string(index);
}

bool TFbDataCache::BuildTagTree() {
  CacheGuard g(*this);
  try {
    // Preconditions are a loaded project and an empty, unbuilt cache; building twice would
    // duplicate every index.
    ZUL_ASSERT_MSG(ProjectLoaded.load(), "Не загружен проект.");
    ZUL_ASSERT(!TagsBuilt());
    ZUL_ASSERT(Count() == 0 && descs_.empty());
    kolt::TProject& prj = kolt::MainProject();
    kolt::ProjectScope scope(&prj);
    // The project stays current and locked for the whole walk, so its device list cannot change
    // while indexes are handed out.
    kolt::ProjectLockGuard projectLock;
    try {
      // The time is set before any tag is made, because CreateTag stamps each new tag with it.
      SetTime(kolt::GetFBDateTime());
      std::vector<std::string> path{"SYSTEM"};
      // SYSTEM goes first, so its six tags take indexes 0 to 5, as AddSystemTags asserts.
      AddSystemTags(path);
      // Devices, aggregates and blocks are numbered from 1. Missing aggregates or blocks are
      // skipped and use no index.
      for (int n = 1; n <= prj.DeviceCount(); ++n) {
        kolt::TDevice* dev = prj.Devices[n];
        // path is reset to the device name and then pushed and popped like a stack, so each tag's
        // path is device, then aggregate, then block.
        path.assign(1, dev->Name);
        AddFBTags(path, dev);
        AddMenuTags(path, dev);
        for (int a = 1; a <= kolt::kMaxAgrs; ++a) {
          kolt::TAgr* agr = dev->Agrs[a];
          if (agr == nullptr) continue;
          path.push_back(agr->Name);
          AddFBTags(path, agr);
          AddMenuTags(path, agr);
          for (int p = 1; p <= agr->Count(); ++p) {
            kolt::TFB* fb = agr->FBAt(p);
            if (fb == nullptr) continue;
            path.push_back(fb->Name);
            // Boards show no commands.
            if (fb->BaseType == kolt::catIoBoard) {
              AddFBTags(path, fb);
            } else {
              AddMenuTags(path, fb);
              AddFBTags(path, fb);
            }
            path.pop_back();
          }
          path.pop_back();
        }
      }
    } catch (...) {
      // A half-built list would give wrong indexes to the next try.
      ClearTags();
      descs_.clear();
      throw;
    }
    // The cache is marked built only after the whole walk succeeded.
    SetTagsBuilt(true);
    RefreshBranchDescriptions();
    return true;
  } catch (const std::exception& e) {
    vante::Log(std::string("Ошибка при формировании дерева тегов (TTCPDataCache.Load: ") + e.what() + ").",
               4);
    return false;
  }
}

common::TCustomTag* TFbDataCache::CreateTag(uint16_t globalId, const kolt::TFieldInfoFull& info, void* value,
                                            uint8_t category, int system) {
  // The tag is added first to learn its index, and its description is then stored at that same
  // index. If any later step fails, both are removed, so the two lists stay parallel.
  std::unique_ptr<common::TCustomTag> made = MakeTag(info.DataType);
  made->Name = info.Name;
  made->Description = info.Comment;
  made->SetActive(true);
  made->TimeStamp = TimeStamp();
  // Only fields whose access kind carries akChangedByUpper are writable; ApplyWriteImage refuses
  // writes to a tag without kRightWrite.
  made->Access = (kolt::AccessKindFlags(info.AccessKind) & kolt::akChangedByUpper) ? kRightRead | kRightWrite
                                                                                   : kRightRead;
  const int index = Add(std::move(made));
  common::TCustomTag* tag = Tags(index);
  try {
    auto d = std::make_unique<TTagDesc>();
    d->GlobalId = globalId;
    d->FldInd = info.FldInd;
    d->TagIndex = index;
    d->DataType = info.DataType;
    d->Value = value;
    d->System = system;
    d->Category = category;
    descs_.push_back(std::move(d));
    // Every caller keeps the tag and description lists the same length, so an earlier mismatch
    // would fire here.
    ZUL_ASSERT(descs_.size() == size_t(index) + 1);
    tag->Index = index;
    // Change mark 0 is the cache's own: the first slot taken, left clear until the value changes.
    const int slot = tag->AllocChangeSlot();
    ZUL_ASSERT(slot == 0);
    tag->SetFlags(0, false);
    ZUL_ASSERT(!tag->IsChanged());
    // OwnerRef is set before the first load, so DescOf works from this point on.
    tag->OwnerRef = descs_.back().get();
    ValueCell scratch;
    // The first load reads the live value. A SYSTEM tag has a null Value, so its copy in the
    // scratch cell is used instead.
    LoadTagFrom(*tag, info.DataType, DescValue(*descs_.back(), scratch));
    return tag;
  } catch (...) {
    // The description is removed only if it was pushed, and then the tag, so a failure at any step
    // leaves both lists as they were.
    if (descs_.size() > size_t(index)) descs_.resize(size_t(index));
    Extract(index);
    throw;
  }
}

// Removes the newest description, if there is one, and the newest tag. It is called when a step
// after CreateTag fails, and does nothing on an empty cache.
void TFbDataCache::DropLastTag() {
  const int last = Count() - 1;
  if (last < 0) return;
  if (descs_.size() > size_t(last)) descs_.resize(size_t(last));
  Extract(last);
}

void TFbDataCache::AddFBTags(const std::vector<std::string>& path, kolt::TFB* fb) {
  const int fields = fb->NFields;
  // Fields are numbered from 1. Each field has its own try block, so a bad field is logged and
  // skipped without losing the block's other fields.
  for (int i = 1; i <= fields; ++i) {
    const int before = Count();
    try {
      const bool archived = fb->FieldArchiveFlag(i) != 0, sentUp = fb->FieldSendUpFlag(i) != 0;
      // Only archived or sent-up fields become tags; a field that is neither uses no index.
      if (!archived && !sentUp) continue;
      const kolt::TFieldInfoFull* info = fb->FieldInfoByIndex(i);
      void* value = fb->FieldByIndex(i);
      // A field with no descriptor, no storage, or a type outside dtBoolean to dtString is skipped
      // without a log line, since MakeTag would assert on it.
      if (info == nullptr || value == nullptr || info->DataType < kolt::dtBoolean ||
          info->DataType > kolt::dtString)
        continue;
      common::TCustomTag* tag =
          CreateTag(fb->GlobalId, *info, value, kolt::FieldCategory(info->AccessKind, info->DataType), -1);
      TTagDesc& d = MutableDesc(tag->Index);
      d.AccessKind = info->AccessKind;
      // A field that is both archived and sent up gets all three bits: 2 | 4 | 8 = 14.
      d.Flags = uint8_t((archived ? kTagArchived : 0) | (sentUp ? kTagSentUp : 0) |
                        (archived && sentUp ? kTagArchivedAndSentUp : 0));
      common::GlobalItemTree()->AddTagPath(tag, path);
    } catch (const std::exception& e) {
      // before shows whether this field already got a tag. If it did, that tag is dropped, so the
      // next field's index stays one past the last good one.
      if (Count() > before) DropLastTag();
      vante::LogFmt(4, "TFbDataCache.AddFBTags (FBId = %d, поле %d): %s", int(fb->GlobalId), i, e.what());
    }
  }
}

void TFbDataCache::AddMenuTags(const std::vector<std::string>& path, kolt::TFB* fb) {
  std::string ordinary, table;
  fb->CommandNames(0, ordinary);
  fb->CommandNames(1, table);
  // A block with neither ordinary nor table commands gets no menu tags; any other block gets
  // exactly three, one per mask word k = 0 to 2. Unlike AddFBTags, a failure here is not caught
  // and aborts the whole build.
  if (ordinary.empty() && table.empty()) return;
  for (int k = 0; k < 3; ++k) {
    const kolt::TFieldInfoFull& info = kolt::kMenuMaskInfo[k];
    common::TCustomTag* tag = CreateTag(fb->GlobalId, info, fb->MenuMaskAddr(k),
                                        kolt::FieldCategory(info.AccessKind, info.DataType), -1);
    TTagDesc& d = MutableDesc(tag->Index);
    d.AccessKind = 0;
    d.Flags = kTagSentUp;
    common::GlobalItemTree()->AddTagPath(tag, path);
  }
}

void TFbDataCache::AddSystemTags(const std::vector<std::string>& path) {
  for (int i = 0; i < kSystemTagCount; ++i) {
    // A SYSTEM tag has a null value address and its own number as System, so DescValue reads it
    // through SystemByte or SystemText.
    common::TCustomTag* tag = CreateTag(0, kolt::kSystemTags[i].Info, nullptr, kSystemCategory, i);
    ZUL_ASSERT(tag->Index == i);
    TTagDesc& d = MutableDesc(i);
    d.AccessKind = 0;
    d.Flags = kTagSentUp;
    common::GlobalItemTree()->AddTagPath(tag, path);
  }
}

// Branch nodes are matched to devices, aggregates and blocks by name. A node with no match keeps
// its old description, and its subtree is not visited.
void TFbDataCache::RefreshBranchDescriptions() {
  CacheGuard g(*this);
  common::TItemTree* tree = common::GlobalItemTree();
  if (tree == nullptr) return;
  kolt::TProject& prj = kolt::MainProject();
  kolt::ProjectScope scope(&prj);
  kolt::ProjectLockGuard projectLock;
  common::TBranchNode& root = tree->Root();
  for (int i = 0; i < root.BranchCount(); ++i) {
    common::TBranchNode* devNode = root.Branch(i);
    kolt::TDevice* dev = prj.FindDeviceByName(devNode->Name);
    if (dev == nullptr) continue;
    devNode->Description = dev->Comment;
    for (int j = 0; j < devNode->BranchCount(); ++j) {
      common::TBranchNode* agrNode = devNode->Branch(j);
      kolt::TAgr* agr = nullptr;
      for (int a = 1; a <= kolt::kMaxAgrs && agr == nullptr; ++a)
        if (dev->Agrs[a] && vante::SameText(dev->Agrs[a]->Name, agrNode->Name)) agr = dev->Agrs[a];
      if (agr == nullptr) continue;
      agrNode->Description = agr->Comment;
      for (int k = 0; k < agrNode->BranchCount(); ++k) {
        common::TBranchNode* fbNode = agrNode->Branch(k);
        if (kolt::TFB* fb = agr->FindFBByName(fbNode->Name)) fbNode->Description = fb->Comment;
      }
    }
  }
}

bool TFbDataCache::RequestSave() {
  const uint8_t yes = 1;
  // Goes through WriteData like any client write, with send set, so the request is forwarded as
  // well as stored.
  return WriteData(kSysSavePrj, &yes, true);
}

void TFbDataCache::ClearCache() {
  CacheGuard g(*this);
  try {
    // Throws when the current project is not the main one; the catch below then logs it and
    // nothing is cleared.
    kolt::CheckIsMainProject(kolt::CurrentProject());
    for (int i = 0; i < Count(); ++i)
      if (common::TCustomTag* tag = Tags(i)) tag->OwnerRef = nullptr;
    descs_.clear();
    messages_.Clear();
    ClearOutgoing();
    CleanProject(&kolt::MainProject());
    ClearTags();
  } catch (const std::exception& e) {
    vante::Log(std::string("TFbDataCache.ClearCache: ") + e.what(), 4);
  }
}

void TFbDataCache::CompareRefs(kolt::TFB* block, kolt::TFB* work, kolt::TFB* ref) {
  const int n = block->RefCount();
  // References are numbered from 1. Each working reference that differs from the reference copy is
  // queued; with three references where only the second differs, one record is queued.
  if (n <= 0 || work->RefCount() != n || ref->RefCount() != n) return;
  for (int r = 1; r <= n; ++r)
    if (work->Ref(r) != ref->Ref(r)) WriteRef(r, &work->Ref(r), false, block->GlobalId);
}

// Sends nothing and reports success.
bool TFbDataCache::SendBuffer(int) { return true; }

int TFbDataCache::OutgoingCount() {
  std::lock_guard<std::mutex> g(outLock_);
  return outgoing_.Count();
}

void TFbDataCache::QueueValue(const void* cell, const TTagDesc& d, double timeStamp) {
  std::lock_guard<std::mutex> g(outLock_);
  outgoing_.AddValue(cell, d.Key(), timeStamp, d.DataType);
}

void TFbDataCache::QueueRef(const void* ref, uint8_t number, uint16_t globalId) {
  std::lock_guard<std::mutex> g(outLock_);
  outgoing_.AddRef(ref, number, globalId);
}

bool TFbDataCache::TakeOutgoing(std::vector<uint8_t>& image) {
  std::lock_guard<std::mutex> g(outLock_);
  // Packing, copying and clearing happen in one hold of the lock. A record added at the same
  // moment is either in this image or left for the next one, never lost or taken twice.
  if (outgoing_.Count() == 0) return false;
  const uint8_t* packed = outgoing_.Pack();
  image.assign(packed, packed + outgoing_.Size());
  outgoing_.Clear();
  return true;
}

void TFbDataCache::ClearOutgoing() {
  std::lock_guard<std::mutex> g(outLock_);
  outgoing_.Clear();
}

}  // namespace kest
