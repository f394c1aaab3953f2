/*
 * Compares two projects GlobalId by GlobalId. CompareProjects first looks for a controller present
 * in both with a different Incarn, then walks every id up to the larger HighestGlobalId. For each
 * id, CompareBlocks and CompareFields add a line through Add for each difference. Add formats with
 * current_, the id being compared.
 */
#include "kest/server/compare_projects.h"

#include <algorithm>
#include <cstdio>

#include "kolt/block/fb.h"
#include "kolt/block/fbtypes.h"
#include "kolt/project/agr.h"
#include "kolt/project/device.h"
#include "kolt/project/qvproject.h"
#include "vante/exceptions.h"
#include "vante/log.h"

namespace kest {

namespace {

const char* const kSeverityNames[3] = {"High", "Middle", "Low"};
constexpr int kHigh = 0, kMiddle = 1;

constexpr const char* kRenumbered =
    "Была выполнена перенумерация глобальных идентификаторов, либо сравниваются разные проекты.";
constexpr const char* kChecksums = "У контроллеров c GlobalId = %u не совпадают CRC32.";
constexpr const char* kMissingBlock = "В одном из проектов отсутствует ФБ с GlobalId = %u.";
constexpr const char* kTypes = "У ФБ c GlobalId = %u не совпадают типы.";
constexpr const char* kAgrCount = "Агрегаты с GlobalId = %u имеют разное количество ФБ.";
constexpr const char* kFieldMissing = "У обного из ФБ c GlobalId = %u отсутствует поле с индексом %u.";
constexpr const char* kSendUp = "У ФБ c GlobalId = %u различные флаги передачи на ВУ у поля с индексом %u.";
constexpr const char* kDataType = "У ФБ c GlobalId = %u различный тип данных у поля с индексом %u.";
constexpr const char* kMoved =
    "ФБ с GlobalId = %u был перемещен (не совпадает одна либо несколько координат: DevIndex, AgrIndex, "
    "FbIndex).";
constexpr const char* kNames = "У ФБ c GlobalId = %u не совпадают имена.";
constexpr const char* kFieldNames = "У ФБ c GlobalId = %u различные имена полей с индексом %u.";
// Not in the original list: fields that become tags in one project only shift every later tag index.
constexpr const char* kArchive = "У ФБ c GlobalId = %u различные флаги архивирования у поля с индексом %u.";

kolt::TFB* Find(kolt::TProject* prj, int id) {
  // An empty project has no index to look into.
  return prj->HighestGlobalId == 0 ? nullptr : prj->FindFBByGlobalId(id);
}

// Whether the field gets a tag in the server's data cache: archived or sent up, and of a value type.
bool BecomesTag(kolt::TFB* fb, int i, const kolt::TFieldInfoFull* d) {
  if (!fb->FieldArchiveFlag(i) && !fb->FieldSendUpFlag(i)) return false;
  // A field whose block has no value for it (FieldByIndex null) is not a tag either.
  return d->DataType != kolt::dtNone && d->DataType != kolt::dtBlock && fb->FieldByIndex(i) != nullptr;
}

}  // namespace

void TCompareProjects::Add(int severity, const char* format, unsigned field) {
  char text[512];
  // Every format takes the id first and the field index second. A format with one %u ignores the
  // field, and a longer text is cut to fit the 512-byte buffer.
  std::snprintf(text, sizeof text, format, unsigned(current_), field);
  differences_.push_back(std::string("[") + kSeverityNames[severity] + "]: " + text);
}

bool TCompareProjects::CompareProjects() {
  differences_.clear();
  // Restores the thread's current project when the function returns or throws, since CompareFields
  // switches it to each project in turn.
  kolt::ProjectScope restore(kolt::CurrentProject());
  try {
    ZUL_ASSERT(first_ != nullptr && second_ != nullptr);
    bool renumbered = false;
    for (int n = 1; n <= kolt::kMaxDevices; ++n) {
      const kolt::TDevice* a = first_->Devices[n];
      const kolt::TDevice* b = second_->Devices[n];
      if (a && b && a->Incarn != b->Incarn) renumbered = true;
    }
    // A renumbering yields this single High line and skips every per-id check, so the answer is
    // false with nothing else listed.
    if (renumbered) {
      Add(kHigh, kRenumbered);
    } else {
      // Example: highest ids 120 and 118 walk ids 1 to 120. An id found in only one project gives
      // a missing-block line instead of a block comparison.
      const int last = std::max(first_->HighestGlobalId, second_->HighestGlobalId);
      for (int g = 1; g <= last; ++g) {
        current_ = uint16_t(g);
        kolt::TFB* a = Find(first_, g);
        kolt::TFB* b = Find(second_, g);
        if ((a == nullptr) != (b == nullptr))
          Add(kHigh, kMissingBlock);
        else if (a)
          CompareBlocks(a, b);
      }
    }
    // Middle lines such as names count too: any line makes the answer false.
    return differences_.empty();
  } catch (const std::exception& e) {
    vante::Log(std::string("TCompareProjects.CompareProjects: ") + e.what(), 4);
    return false;
  }
}

void TCompareProjects::CompareBlocks(kolt::TFB* a, kolt::TFB* b) {
  // Different types end this block's comparison here: no move, checksum, count, name or field
  // lines follow.
  if (a->BaseType != b->BaseType || a->SubType != b->SubType) {
    Add(kHigh, kTypes);
    return;
  }
  // A moved block is reported but still compared further.
  if (a->DevIndex != b->DevIndex || a->AgrIndex != b->AgrIndex || a->FBIndex != b->FBIndex)
    Add(kHigh, kMoved);
  if (a->BaseType == kolt::catController) {
    // As it always was: one-sided (the first only on the middle level, the second only on the lower).
    if (!((a->Flags & kolt::fbOnlySU) && (b->Flags & kolt::fbOnlyNU)) &&
        static_cast<kolt::TDevice*>(a)->StructCrc != static_cast<kolt::TDevice*>(b)->StructCrc)
      Add(kHigh, kChecksums);
  }
  // The types are equal here, so b is an aggregate whenever a is.
  if (kolt::IsAggregate(a) && static_cast<kolt::TAgr*>(a)->Count() != static_cast<kolt::TAgr*>(b)->Count())
    Add(kHigh, kAgrCount);
  if ((CheckMask & ccBlockNames) && a->Name != b->Name) Add(kMiddle, kNames);
  CompareFields(a, b);
}

void TCompareProjects::CompareFields(kolt::TFB* a, kolt::TFB* b) {
  // Fields are numbered from 1. Example: 5 and 7 fields give a field-missing line for 6 and for 7,
  // and fields 1 to 5 are compared.
  const int count = std::max(a->NFields, b->NFields);
  for (int i = 1; i <= count; ++i) {
    if (i > a->NFields || i > b->NFields) {
      Add(kHigh, kFieldMissing, unsigned(i));
      continue;
    }
    const kolt::TFieldInfoFull* da;
    const kolt::TFieldInfoFull* db;
    bool tagA, tagB;
    uint8_t upA, upB;
    {
      kolt::ProjectScope scope(first_);
      da = a->FieldInfoByIndex(i);
      ZUL_ASSERT(da != nullptr);
      upA = a->FieldSendUpFlag(i);
      tagA = BecomesTag(a, i, da);
    }
    {
      kolt::ProjectScope scope(second_);
      db = b->FieldInfoByIndex(i);
      ZUL_ASSERT(db != nullptr);
      upB = b->FieldSendUpFlag(i);
      tagB = BecomesTag(b, i, db);
    }
    if ((CheckMask & ccFieldNames) && da->Name != db->Name) Add(kMiddle, kFieldNames, unsigned(i));
    if ((CheckMask & ccDataTypes) && da->DataType != db->DataType) Add(kHigh, kDataType, unsigned(i));
    // At most one line per field here. A differing tag result is reported only when the send-up
    // flags agree, so it then comes from the archive flag, the data type or a missing value.
    if (CheckMask & ccSendUpFlags) {
      if (upA != upB)
        Add(kHigh, kSendUp, unsigned(i));
      else if (tagA != tagB)
        Add(kHigh, kArchive, unsigned(i));
    }
  }
}

}  // namespace kest
