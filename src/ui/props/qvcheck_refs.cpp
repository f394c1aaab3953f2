// Passes 3 (references) and 4 (input/output channels) of the check.
#include "kolt/base/qvbputil.h"
#include "kolt/block/fb.h"
#include "kolt/block/qvaccess.h"
#include "kolt/block/qvfbutil.h"
#include "kolt/io/qvfbio.h"
#include "kolt/procs/qvstreg.h"
#include "kolt/project/agr.h"
#include "kolt/project/device.h"
#include "kolt/project/qvproject.h"
#include "ui/props/qvcheck_passes.h"
#include "vante/exceptions.h"
#include "vante/scope_exit.h"

namespace props::check {

using kolt::FormatText;
using kolt::TFB;

namespace {

// Any one of these flags makes a field writable for pass 3's read-only test. A target counts as
// read-only only when neither it nor the field behind its element carries one.
constexpr uint32_t kWritableFlags = kolt::akChangedByUpper | kolt::akChangedByAny;

// A linear membership test over the small sets of required kinds that both passes compare against.
bool OneOf(int v, std::initializer_list<int> set) {
  for (int s : set)
    if (v == s) return true;
  return false;
}

// What the reference's target field is: its access kind, that kind's flag word and its data type.
struct FieldFacts {
  // known stays false for a null target, a whole-block reference (field 0), or an undescribed
  // field on a block that is not an I/O board. Every later test on the facts checks known first.
  bool known = false;
  const kolt::TFieldInfoFull* info = nullptr;
  int accessKind = 0;
  uint32_t flags = 0;
  int type = 0;
};

// A described field gives its own access kind. An undescribed field on an I/O board counts as a
// channel: info stays null and the flags come from one of two fixed access kinds, picked by the
// board's subtype.
FieldFacts FactsOf(TFB* t, int f) {
  FieldFacts facts;
  if (!t || f == 0) return facts;
  if (const kolt::TFieldInfoFull* d = t->FieldInfoByIndex(f)) {
    facts = {true, d, d->AccessKind, kolt::AccessKindFlags(d->AccessKind), d->DataType};
  } else if (t->BaseType == kolt::catIoBoard) {
    // A channel: computed on input boards, working data on output boards.
    const bool input =
        t->SubType == kolt::ioDiscreteIn || t->SubType == kolt::ioAnalogIn || t->SubType == kolt::ioRealIn;
    facts = {true, nullptr, 0, kolt::AccessKindFlags(input ? 12 : 20), t->FieldType(f)};
  }
  return facts;
}

std::string RefText(kolt::TDevice* dev, uint32_t r) { return dev->RefToText(r); }

// Sets kolt::DetailDevice for as long as the object lives and puts the previous value back on
// destruction, so the pass restores it on every exit, exceptions included. Copying is deleted so
// the restore happens only once.
class DetailDeviceScope {
public:
  explicit DetailDeviceScope(kolt::TDevice* dev) : saved_(kolt::DetailDevice) { kolt::DetailDevice = dev; }
  ~DetailDeviceScope() { kolt::DetailDevice = saved_; }
  DetailDeviceScope(const DetailDeviceScope&) = delete;
  DetailDeviceScope& operator=(const DetailDeviceScope&) = delete;

private:
  kolt::TDevice* saved_;
};

// Packs a (GlobalId, number) pair into the by-GlobalId reference form, giving pass 4 a single
// integer to compare. The pair is either the referencing block with its reference number or the
// target with its field number.
uint32_t Identity(uint16_t globalId, int number) {
  return kolt::PackRef(kolt::kRefByGlobalId, globalId, uint32_t(number));
}

}  // namespace

// Each reference of b can yield several findings, in this order: a link to another controller, an
// unsuitable data type, a read-only target where writing is required, a missing or incorrect
// reference, a block of the wrong type, the hook's refusal, and targets that are absent on the
// lower or middle level.
void Checker::Pass3(TFB* b) {
  kolt::TDevice* dev = DeviceOf(b);
  const bool lower = !kolt::FBRunsOnlyOnSU(b);
  kolt::TAgr* agr = prj_.GetAgr(b);
  const bool onMiddle = !(b->Flags & kolt::fbOnlyNU) && !(agr && agr != b && (agr->Flags & kolt::fbOnlyNU));
  const DetailDeviceScope detail(dev);
  for (int i = 1; i <= b->RefCount(); ++i) {
    const kolt::TRefInfo* info = b->RefInfoByIndex(i);
    ZUL_ASSERT(info != nullptr);
    const uint32_t r = b->Ref(i);
    TFB* t = dev->GetFBByRef(r);
    const int f = kolt::RefField(r);
    const int kind = info->Kind;
    const int q = info->ReqKind;
    const std::string where = kolt::DescribeFBRef(b, i);
    const auto text = [&] { return RefText(dev, r); };

    // A whole-block reference (field 0) resolves only for kinds 1 and 14, and a field reference
    // resolves only for other kinds and only when the field exists. Any other pairing, such as
    // field 0 with kind 5, stays unresolved and is reported further down.
    bool resolved = false;
    if (f == 0 && (kind == 1 || kind == 14))
      resolved = t != nullptr;
    else if (f != 0 && kind != 1)
      resolved = t && t->FieldByIndex(f) != nullptr;

    // This check runs before the resolution check, so it also reports a reference by GlobalId
    // whose target is not found at all.
    if (lower && kolt::RefAgr(r) == kolt::kRefByGlobalId && !OneOf(q, {4, 5, 10}) &&
        (!t || t->DevIndex != b->DevIndex))
      Add(FormatText("В %s ссылается на ФБ %s в другом контроллере, что недопустимо на НУ", where.c_str(),
                     text().c_str()));

    // The target field, and through an element block the field its element stands for.
    const FieldFacts first = FactsOf(t, f);
    FieldFacts second;
    TFB* t2 = nullptr;
    // The reference has to fall within the element block's reference list, and the element's own
    // reference has to name a field; otherwise second stays unknown and t2 stays null.
    if (t && f != 0 && IsElementBlock(t) && size_t(f) <= t->Refs.size() &&
        kolt::RefField(t->Refs[size_t(f - 1)])) {
      const uint32_t r2 = t->Refs[size_t(f - 1)];
      t2 = prj_.GetDevice(t)->GetFBByRef(r2);
      second = FactsOf(t2, kolt::RefField(r2));
    }
    const int shownKind = second.info ? second.accessKind : first.accessKind;

    // Records the type finding so that the hook check further down does not add a second message
    // for the same reference.
    bool typeReported = false;
    if (first.known && kind != 1) {
      // The reference passes if either the field itself or the field behind the element fits the
      // kind. The message names the element's type when that type is known.
      bool ok = kolt::RefKindAccepts(kind, first.type);
      if (!ok && second.known) ok = kolt::RefKindAccepts(kind, second.type);
      if (!ok) {
        Add(FormatText("%s типа \"%s\" ссылается на поле %s неподходящего типа \"%s\"", where.c_str(),
                       kolt::kRefKindSingular[kind % kolt::kRefKindCount], text().c_str(),
                       kolt::DataTypeName(second.known ? second.type : first.type)));
        typeReported = true;
      }
    }

    if (first.known && kind != 1 && OneOf(q, {6, 7, 10})) {
      const bool readOnly =
          !(first.flags & kWritableFlags) && (!second.known || !(second.flags & kWritableFlags));
      // t is not null here, because first.known requires a target. A block that refers to itself,
      // or to its own GlobalId, is excused when it has a calculation.
      bool excused = (t == b || t->GlobalId == b->GlobalId) && b->GetCalc() != nullptr;
      if (IsElementBlock(b))
        excused = excused || (i > b->NFields && t == b) ||
                  (b->SubType == 29 && b->RefCount() >= 1 && t == dev->GetFBByRef(b->Ref(1)));
      if (readOnly && !excused)
        Add(FormatText(
            "%s ссылается на поле только для чтения %s (доступ \"%s\"), а должна указывать на поле, в "
            "которое разрешена запись",
            where.c_str(), text().c_str(), kolt::kAccessKindNames[shownKind % kolt::kAccessKindCount]));
    }

    // Every later test dereferences t, so an unresolved reference ends here. A zero reference is
    // reported only when its required kind belongs to the mandatory set.
    if (!resolved) {
      if (r != 0)
        Add(FormatText("%s назначена НЕКОРРЕКТНАЯ ссылка на %s", where.c_str(), text().c_str()));
      else if (OneOf(q, {3, 4, 7, 9, 10}))
        Add(FormatText("НЕ назначена обязательная ссылка для %s", where.c_str()));
      continue;
    }
    ZUL_ASSERT(t != nullptr);
    bool filterReported = false;
    if ((kind == 1 || kind == 14) && !kolt::FBMatchesFilter(t, info->ReqCategory, info->ReqType)) {
      Add(FormatText("%s ссылается на ФБ неверного типа или подтипа %s", where.c_str(), text().c_str()));
      filterReported = true;
    }
    // The hook's message would repeat a type or filter finding already given, so the hook is asked
    // only when neither was reported.
    if (!typeReported && !filterReported) {
      std::string message;
      if (!kolt::CheckSTParamByHook(r, *info, message))
        Add(FormatText("%s ссылается на %s - %s", where.c_str(), text().c_str(), message.c_str()));
    }
    if (lower && !OneOf(q, {4, 5, 10})) {
      if (kolt::FBRunsOnlyOnSU(t))
        Add(FormatText("%s ссылается на ФБ %s, отсутствующий на НУ", where.c_str(), text().c_str()));
      else if (first.info && (first.flags & kolt::akNotOnNU))
        Add(FormatText("%s ссылается на поле %s, отсутствующее на НУ", where.c_str(), text().c_str()));
    }
    if (onMiddle && !OneOf(q, {8, 9})) {
      if (kind == 1 || kind == 14) {
        if ((t->Flags & kolt::fbOnlyNU) && !(t->Flags & kolt::fbComplex))
          Add(FormatText("%s ссылается на ФБ %s, не выполняющийся на CУ", where.c_str(), text().c_str()));
      } else if (!kolt::FBRunsOnlyOnSU(t)) {
        // Asked as if the controller's link were up.
        kolt::TDevice* tdev = prj_.GetDevice(t);
        // FieldWritable is asked with the target device's NotLink cleared. ScopeExit puts the
        // saved value back even if the call throws.
        const uint8_t notLink = tdev->NotLink;
        tdev->NotLink = 0;
        const vante::ScopeExit restore([tdev, notLink] { tdev->NotLink = notLink; });
        const bool gets =
            t->FieldWritable(first.info) || (t2 && second.known && t2->FieldWritable(second.info));
        if (!gets)
          Add(FormatText("%s ссылается на поле %s, которое не получает значения на СУ", where.c_str(),
                         text().c_str()));
      }
    }
  }
}

// Uses the shared dictionary, whose entries persist from block to block until ClearDictionary. It
// finds I/O-board channels (fields past NFields) that more than one reference reads, and channels
// that several writers write.
void Checker::Pass4(TFB* b) {
  if (b->BaseType == kolt::catMonitor) return;
  kolt::TDevice* dev = DeviceOf(b);
  // Turns a stored identity back into a description of the block and reference number that
  // registered it. When that block is no longer found, it falls back to the packed text.
  const auto storedText = [&](uint32_t identity) {
    TFB* s = dev->GetFBByRef(kolt::PackRef(kolt::kRefByGlobalId, kolt::RefPos(identity), 0));
    return s ? kolt::DescribeFBRef(s, kolt::RefField(identity)) : kolt::PackedRefToText(identity);
  };
  // Keys a channel by its board's device name and the channel's name, so the same channel gives
  // one key from whichever device it is reached.
  const auto channelKey = [this](TFB* board, uint32_t r) {
    kolt::TDevice* bdev = prj_.GetDevice(board);
    return bdev->Name + "." + bdev->RefToName(r);
  };
  for (int i = 1; i <= b->RefCount(); ++i) {
    uint32_t r = b->Ref(i);
    TFB* t = dev->GetFBByRef(r);
    if (!t) continue;
    const int f = kolt::RefField(r);
    // a identifies the referencing side and d the target field. Each dictionary entry keeps the a
    // of the first reference that registered it.
    uint32_t a = Identity(b->GlobalId, i);
    const uint32_t d = Identity(t->GlobalId, f);
    const std::string where = kolt::DescribeFBRef(b, i);
    if (t->BaseType == kolt::catIoBoard && f > t->NFields) {
      const std::string key = channelKey(t, r);
      if (const auto it = dict_.find(key); it != dict_.end())
        Add(FormatText(
            "%s ссылается на канал %s, на который уже ссылается %s. Если нужно ссылаться несколько раз, "
            "используйте коммутатор данных.",
            where.c_str(), key.c_str(), storedText(it->second.identity).c_str()));
      else
        dict_.emplace(key, DictEntry{nullptr, a, key});
    }
    const kolt::TRefInfo* info = b->RefInfoByIndex(i);
    ZUL_ASSERT(info != nullptr);
    if (!OneOf(info->ReqKind, {6, 7, 10})) continue;
    if (f != 0 && IsElementBlock(t) && size_t(f) <= t->Refs.size()) {
      // Writing an element's field writes what the element stands for.
      r = t->Refs[size_t(f - 1)];
      a = Identity(t->GlobalId, f);
      t = prj_.GetDevice(t)->GetFBByRef(r);
    }
    if (!t || t->BaseType != kolt::catIoBoard || kolt::RefField(r) <= t->NFields) continue;
    // The trailing comma keeps write entries apart from the read entries of the same channel in
    // the one dictionary.
    const std::string key = channelKey(t, r) + ",";
    const auto it = dict_.find(key);
    if (it == dict_.end()) {
      dict_.emplace(key, DictEntry{nullptr, a, key});
      continue;
    }
    const uint32_t s = it->second.identity;
    // A stored identity equal to neither a nor d means a second writer. Equality means the same
    // write path, which is tested below.
    if (s != d && s != a) {
      Add(FormatText("%s ПЕРЕЗАПИСЫВАЕТ канал %s в который уже пишет %s", where.c_str(), key.c_str(),
                     storedText(s).c_str()));
      continue;
    }
    // The same write path: a clash only where the value also travels down to the lower level.
    TFB* sb = dev->GetFBByRef(kolt::PackRef(kolt::kRefByGlobalId, kolt::RefPos(s), 0));
    ZUL_ASSERT(sb != nullptr);
    const uint32_t down = kolt::akSetpointChannel | kolt::akCommandChannel | kolt::akDirectiveValueChannel;
    // The same path still clashes when the stored field's access kind carries one of the flags in
    // down and neither block satisfies FBRunsOnlyOnSU.
    if ((kolt::AccessKindFlags(sb->FieldAccessKind(kolt::RefField(s))) & down) && !kolt::FBRunsOnlyOnSU(sb) &&
        !kolt::FBRunsOnlyOnSU(b))
      Add(FormatText("%s ПЕРЕЗАПИСЫВАЕТ на НУ канал %s в который на СУ уже пишет %s", where.c_str(),
                     key.c_str(), storedText(s).c_str()));
  }
}

}  // namespace props::check
