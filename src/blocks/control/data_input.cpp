/*
 * Implements the operator data-entry block. The kernel reaches its three fields by index. A
 * command marks an entry as pending, and the next Serve shows it in Edited for one scan if the
 * Enabled reference allows. Field 2 is typed at run time: FieldByIndex and FieldInfoByIndex both
 * follow DataType, so a string goes to XTText and any other type goes to XT. Changing DataType
 * through SetFieldValue drops the old value.
 */
#include "blocks/control/data_input.h"

#include "blocks/control/ref_guard.h"
#include "kolt/base/qvbputil.h"
#include "kolt/block/fbtypes.h"
#include "kolt/block/qvfbutil.h"
#include "kolt/project/device.h"
#include "vante/exceptions.h"

namespace blocks {

using namespace kolt;

namespace {

TFieldInfoFull gDataInpFields[2] = {
    {"DataType", "Тип данных", 1, 1, dtByte},
    {"Edited", "Признак ввода данных", 3, 12, dtBoolean},
};
TRefInfo gEnabledRef{6, "Enabled", "Ссылка на признак разрешения установки поля Edited", 0, 0, 0, nullptr};

}  // namespace

TFBDataInp::TFBDataInp(uint8_t agr, uint16_t pos) : TFB(agr, pos) {
  BaseType = catOperatorUi;
  SubType = kDataInpSub;
  NFields = 3;
  Flags |= fbComplex;
  // xtInfo_ takes DataType as it stands at construction; FieldInfoByIndex rewrites its type on
  // each call, so the descriptor follows later changes of DataType.
  xtInfo_ = {"XT", "Последнее введенное значение", 2, 7, DataType};
}

TFBDataInp::~TFBDataInp() { StrClear(XTText); }

void* TFBDataInp::FieldByIndex(int i) {
  switch (i) {
    case 1: return &DataType;
    // With DataType dtString the field is the string handle in XTText; with any other type, e.g.
    // dtReal, it is XT. A numeric value is therefore never read as a handle.
    case 2: return DataType == dtString ? &XTText : &XT;
    case 3: return &Edited;
    default: return TFB::FieldByIndex(i);
  }
}

TFieldInfoFull* TFBDataInp::FieldInfoByIndex(int i) {
  switch (i) {
    case 1: return &gDataInpFields[0];
    case 2:
      // A type the kernel does not know has no value to carry.
      xtInfo_.DataType = DataType <= dtBlock ? DataType : uint8_t(dtNone);
      return &xtInfo_;
    case 3: return &gDataInpFields[1];
    default: return TFB::FieldInfoByIndex(i);
  }
}

// Only reference 1 exists, matching RefCount; any other index yields nullptr.
TRefInfo* TFBDataInp::RefInfoByIndex(int r) { return r == 1 ? &gEnabledRef : nullptr; }

void TFBDataInp::InitRefsPtr(TDevice* dev) {
  ZUL_ASSERT(dev != nullptr);
  // Enabled may stay null; Serve then treats every entry as enabled.
  Enabled = static_cast<const uint8_t*>(TypedRefFieldAddr(this, dev, Ref(1), {dtBoolean}));
}

void TFBDataInp::UnpackCommand(int) {
  const uint8_t pk = ProgramKind.load(std::memory_order_relaxed);
  // Only program kinds 1 and 2 touch Pending, and then the command may set it or clear it; other
  // kinds leave an earlier pending entry as it was.
  if (pk == 1 || pk == 2) Pending = AllOnSU() || FBRunsOnlyOnSU(this);
}

void TFBDataInp::Initialize() {
  Pending = 0;
  Edited = 0;
}

void TFBDataInp::Serve() {
  if (Pending) {
    // A pending entry shows as 1 when Enabled is unset, otherwise as Enabled's truth value.
    // Clearing Pending makes Edited drop on the next scan.
    Edited = Enabled ? *Enabled != 0 : 1;
    Pending = 0;
  } else {
    Edited = 0;
  }
}

void TFBDataInp::CheckSettings(std::string& text) {
  TFB::CheckSettings(text);
  // DataType 0 means no type was chosen; the message is appended to whatever the base check
  // reported.
  if (DataType == 0)
    text = JoinLines(text, DescribeFB(this) + ": Для элемента ввода не определен тип данных.");
}

std::string TFBDataInp::FieldValueText(int i, const void* value) {
  if (i == 1 && value) {
    const uint8_t t = *static_cast<const uint8_t*>(value);
    // Type 0 shows as a single space, a type beyond dtBlock as empty text, and the rest by
    // kDataTypeNames.
    if (t == 0) return " ";
    return t <= dtBlock ? kDataTypeNames[t] : "";
  }
  return TFB::FieldValueText(i, value);
}

void TFBDataInp::SetFieldValue(int i, const void* value) {
  // Only a real change of type resets the value; writing the same DataType again keeps XT and
  // XTText. The reset happens before the base class stores the new type.
  if (i == 1 && value && *static_cast<const uint8_t*>(value) != DataType) {
    StrClear(XTText);
    XT = 0;
  }
  TFB::SetFieldValue(i, value);
}

}  // namespace blocks
