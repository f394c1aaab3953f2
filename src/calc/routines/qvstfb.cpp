// The block library: copying and clearing a block's fields by a bit mask (routines 29, 43) and a
// number turned into a one-bit mask (44).
#include <algorithm>
#include <cstdint>
#include <string>

#include "calc/exec/routine_stubs.h"
#include "calc/routines/routine_support.h"
#include "kolt/base/qvbputil.h"
#include "kolt/block/fb.h"
#include "kolt/block/fbtypes.h"
#include "kolt/block/qvfbutil.h"
#include "kolt/procs/qvstproc.h"
#include "kolt/procs/qvstreg.h"
#include "vante/exceptions.h"

namespace calc::routines {

namespace {

using kolt::TFB;

const char* const kModule = "QVSTFB";
// The mask is one 32-bit word: bit i-1 selects field i, so fields past 32 are never reached by
// FBCopy or ClearFBMask.
constexpr int kMaskFields = 32;

// A field without full info reports dtNone, so a missing field compares equal only to another
// missing one.
int FieldType(TFB* fb, int i) {
  const kolt::TFieldInfoFull* d = fb->FieldInfoByIndex(i);
  return d ? int(d->DataType) : int(kolt::dtNone);
}

// "" when `to` can take `from`'s fields: the same type (a vector of any subtype), the same number of
// own fields, the same data type field by field.
std::string Mismatch(TFB* from, TFB* to) {
  const bool vectors = from->BaseType == kolt::catVector && to->BaseType == kolt::catVector;
  // Two vectors pass this step even when their subtypes differ. Any other pair needs an equal base
  // type and an equal subtype.
  if (from->BaseType != to->BaseType || (!vectors && from->SubType != to->SubType))
    return kolt::FormatText("параметром должен быть ФБ типа \"%s\", а не \"%s\"",
                            kolt::FBTypeNameOf(from).c_str(), kolt::FBTypeNameOf(to).c_str());
  if (from->OwnFieldCount != to->OwnFieldCount)
    return kolt::FormatText("параметром должен быть ФБ из %d, а не из %d полей (без учёта расширителей)",
                            int(from->OwnFieldCount), int(to->OwnFieldCount));
  for (int i = 1; i <= from->OwnFieldCount; ++i) {
    const int want = FieldType(from, i), have = FieldType(to, i);
    if (want != have)
      return kolt::FormatText(
          "параметром должен быть ФБ, поле %d (%s) которого должно иметь тип данных <%s>, а не из <%s>", i,
          to->FieldName(i).c_str(), kolt::DataTypeName(want), kolt::DataTypeName(have));
  }
  return {};
}

// Clears the remembered state first, so a block left by an earlier check is never compared. It
// then stores the source block for CheckTo. A source that does not resolve fails here with its own
// message.
bool CheckFrom(uint32_t ref, std::string& message) {
  CheckMemory& m = Remembered();
  m = CheckMemory{};
  TFB* fb = RefBlock(ref);
  if (!fb) {
    message = "параметром должен быть существующий ФБ";
    return false;
  }
  m.has = true;
  m.block = fb;
  return true;
}

// Works only when FromFB was checked just before. With nothing remembered, or a target that does
// not resolve, it passes, since there is nothing to compare.
bool CheckTo(uint32_t ref, std::string& message) {
  const CheckMemory& m = Remembered();
  TFB* to = RefBlock(ref);
  if (!m.has || !m.block || !to) return true;
  message = Mismatch(m.block, to);
  return message.empty();
}

// The mask argument is read through its address as a 32-bit word.
uint32_t Mask(int n) { return *static_cast<const uint32_t*>(CurrentRoutineCall().Ptr(n)); }

// Copies each own field of the source whose mask bit is set; mask 0x5 copies fields 1 and 3.
// Fields the target refuses through CanSetField are skipped without error.
void FBCopy(platform::Cpu&) {
  TFB* from = BlockArg(1);
  TFB* to = BlockArg(2);
  const uint32_t mask = Mask(3);
  // The count comes from the source and is capped by the mask width. The target's own count is
  // checked per field inside the loop.
  const int n = std::min<int>(from->OwnFieldCount, kMaskFields);
  for (int i = 1; i <= n; ++i) {
    if (!((mask >> (i - 1)) & 1) || !to->CanSetField(i)) continue;
    // The blocks were checked alike when the text compiled; a field that differs now would be copied
    // by the wrong width.
    if (i > to->OwnFieldCount || FieldType(from, i) != FieldType(to, i) || !from->FieldByIndex(i))
      throw vante::EZul("FBCopy: " + Mismatch(from, to));
    to->SetFieldValue(i, from->FieldByIndex(i));
  }
}

void ClearFBMask(platform::Cpu&) {
  TFB* to = BlockArg(1);
  const uint32_t mask = Mask(2);
  // Eight zero bytes, wide enough for any field type, so one value serves every field.
  const uint64_t zero = 0;  // a zero of every field type (the empty string's handle too)
  const int n = std::min<int>(to->OwnFieldCount, kMaskFields);
  for (int i = 1; i <= n; ++i)
    if (((mask >> (i - 1)) & 1) && to->CanSetField(i)) to->SetFieldValue(i, &zero);
}

// Only the low five bits of the number are used: 5 gives 0x20, and 33 gives 0x2, the same as 1.
void Enum2Set(platform::Cpu&) {
  RoutineCall& c = CurrentRoutineCall();
  const uint8_t e = *static_cast<const uint8_t*>(c.Ptr(1));
  *static_cast<uint32_t*>(c.Ptr(2)) = 1u << (e & 31);
}

const kolt::TRefInfo kFBCopy{0, "FBCopy", "Копирование ФБ по маске", 0, 0, 0, nullptr};
const kolt::TRefInfo kFromFB{1, "FromFB", "Исходный ФБ", 0, 0, 0, CheckFrom};
const kolt::TRefInfo kToFB{1, "ToFB", "ФБ-приёмник", 0, 0, 0, CheckTo};
const kolt::TRefInfo kMask{10, "Mask", "Маска полей", 0, 0, 0, nullptr};
const kolt::TRefInfo kClearFBMask{0, "ClearFBMask", "Очистить поля ФБ по маске", 0, 0, 0, nullptr};
const kolt::TRefInfo kClearTo{1, "ToFB", "ФБ-приёмник", 0, 0, 0, nullptr};
const kolt::TRefInfo kEnum2Set{0, "Enum2Set", "Enum 0..31 -> в битовую маску", 0, 0, 0, nullptr};
const kolt::TRefInfo kEnum{7, "Enum", "Номер", 0, 0, 0, nullptr};
const kolt::TRefInfo kResMask{10, "ResMask", "Маска", 0, 0, 0, nullptr};

}  // namespace

// Routine numbers 29, 43 and 44, each with its routine entry first and its arguments after it.
void RegisterBlockRoutines() {
  kolt::RegisterSTProc(FBCopy, 29);
  kolt::RegisterSTProc(ClearFBMask, 43);
  kolt::RegisterSTProc(Enum2Set, 44);
  kolt::RegisterSTFunction(FBCopy, kModule, {&kFBCopy, &kFromFB, &kToFB, &kMask});
  kolt::RegisterSTFunction(ClearFBMask, kModule, {&kClearFBMask, &kClearTo, &kMask});
  kolt::RegisterSTFunction(Enum2Set, kModule, {&kEnum2Set, &kEnum, &kResMask});
}

}  // namespace calc::routines
