/*
 * Shared helpers for the routine libraries, in three parts: registering every library, resolving
 * an executor's block and vector arguments against live blocks, and the compile-time checks on
 * packed argument references. The vector checks of one call share a per-thread CheckMemory.
 * CheckFirstVector resets it and records the first vector's count, and CheckFurtherVector compares
 * later arguments against that count. The first argument's check must therefore run before the
 * checks of later arguments in the same call. Failures at run time raise EZul; failures at compile
 * time come back as a message and false.
 */
#include "calc/routines/routine_support.h"

#include <cstring>

#include "calc/exec/exec.h"
#include "calc/exec/routine_stubs.h"
#include "kolt/base/qvbputil.h"
#include "kolt/block/fb.h"
#include "kolt/block/fbtypes.h"
#include "kolt/block/qvfbprvc.h"
#include "kolt/block/qvfbutil.h"
#include "kolt/procs/qvstreg.h"
#include "kolt/project/device.h"
#include "platform/blockmem.h"
#include "platform/cpu.h"
#include "vante/exceptions.h"
#include "vante/textcase.h"

namespace calc::routines {

using kolt::TFB;

const char* const kNoBlockText = "параметр указывает на несуществующий ФБ";

void RegisterRoutineLibraries() {
  RegisterTimerRoutines();
  RegisterRandomRoutines();
  RegisterBlockRoutines();
  RegisterServiceRoutines();
  RegisterPortRoutines();
  RegisterGroupRoutines();
  RegisterVectorRoutines();
  RegisterStringRoutinesLib();
  RegisterFloatRoutines();
  RegisterMathRoutines();
  RegisterTemplateRoutines();
  RegisterDeclRoutines();
  RegisterFormatRoutines();
  RegisterUluRoutines();
}

void RaiseNoBlock() { throw vante::EZul(kNoBlockText); }
void RaiseIndex() { throw vante::EZul(kIndexFaultText); }

namespace {

// The argument's address is a live block, or a type-8 cell (the stub checked that a block's size from
// there lies in block memory, so the cell can be read).
TFB* ArgBlock(int n, bool nilAllowed) {
  // The argument's address is first tried as a block itself. Only when it is not a live block is
  // it read as a 4-byte cell that holds a block address.
  RoutineCall& call = CurrentRoutineCall();
  const uint32_t at = call.Address(n);
  if (TFB* fb = kolt::FindLiveBlock(at)) return fb;
  uint32_t cell = 0;
  // memcpy reads the cell whatever its alignment.
  std::memcpy(&cell, call.Cpu().GuestPtr(at, 4), 4);
  // A zero cell gives nil only for BlockArgOrNil. A non-zero cell that is not a live block, or a
  // zero cell in BlockArg, ends in RaiseNoBlock, which does not return.
  if (cell == 0 && nilAllowed) return nullptr;
  if (TFB* fb = kolt::FindLiveBlock(cell)) return fb;
  RaiseNoBlock();
}

}  // namespace

TFB* BlockArg(int n) { return ArgBlock(n, false); }
TFB* BlockArgOrNil(int n) { return ArgBlock(n, true); }

kolt::TFBPrimVect* VectorArg(int n, uint8_t elemType, int count) {
  TFB* fb = BlockArg(n);
  // BaseType is tested before the cast; the cast still gives nil for a block of another class, and
  // that case raises below.
  auto* v = fb->BaseType == kolt::catVector ? dynamic_cast<kolt::TFBPrimVect*>(fb) : nullptr;
  // What the compile checked may have changed since: element type, count, storage.
  if (!v || v->ElemType != elemType || v->ElemCount() <= 0 || (count > 0 && v->ElemCount() != count) ||
      v->Storage == 0 || int64_t(v->Count) != v->ElemCount())
    RaiseIndex();
  // The whole element storage must lie in block memory. For example, Count 10 with ElemSize 8
  // needs 80 bytes from the host address of Storage.
  if (!platform::InBlockMemory(platform::FromGuest(v->Storage), size_t(v->Count) * v->ElemSize)) RaiseIndex();
  return v;
}

void SetIntField(TFB* fb, int i, int32_t value) {
  const kolt::TFieldInfoFull* d = fb->FieldInfoByIndex(i);
  // Every data type coded from dtBoolean through dtInteger is accepted. A field whose value has no
  // storage also raises.
  if (!d || d->DataType < kolt::dtBoolean || d->DataType > kolt::dtInteger || !fb->FieldByIndex(i))
    throw vante::EZul(kolt::FormatText("%s: поле %d не целое", kolt::DescribeFB(fb).c_str(), i));
  // Little-endian: the field's own width takes the low bytes.
  fb->SetFieldValue(i, &value);
}

TFB* RefBlock(uint32_t ref) {
  // With no current device, no reference resolves.
  kolt::TDevice* dev = kolt::CurrentDevice();
  if (!dev) return nullptr;
  try {
    TFB* fb = dev->GetFBByRef(ref);
    // Field 0 means the reference names the block itself. Otherwise the field must be block-typed,
    // and the 4 bytes in its cell are resolved as a block address; a missing cell gives address 0.
    const int f = kolt::RefField(ref);
    if (!fb || f == 0) return fb;
    const kolt::TFieldInfoFull* d = fb->FieldInfoByIndex(f);
    if (!d || d->DataType != kolt::dtBlock) return nullptr;
    const void* cell = fb->FieldByIndex(f);
    uint32_t target = 0;
    if (cell) std::memcpy(&target, cell, 4);
    return kolt::FindLiveBlock(target);
  } catch (const std::exception&) {
    return nullptr;
  }
}

CheckMemory& Remembered() {
  // The memory is per thread, so checks running on different threads do not see each other's first
  // argument.
  thread_local CheckMemory memory;
  return memory;
}

std::string ElementWord(uint8_t type, bool upper) {
  static const char* const kWords[9] = {"НЕТИПИЗИРОВАННЫХ", "ЛОГИЧЕСКИХ",   "БАЙТОВЫХ",  "СЛОВНЫХ", "ЦЕЛЫХ",
                                        "ДЛИННЫХ ЦЕЛЫХ",    "ВЕЩЕСТВЕННЫХ", "СТРОКОВЫХ", "ФБ"};
  // Codes above 8 give "?". The block word stays as written even when lower case is asked for.
  const std::string word = type <= 8 ? kWords[type] : "?";
  return upper || type == kolt::dtBlock ? word : vante::FoldCase(word);
}

namespace {

kolt::TFBPrimVect* VectorAt(uint32_t ref) {
  TFB* fb = RefBlock(ref);
  return fb && fb->BaseType == kolt::catVector ? dynamic_cast<kolt::TFBPrimVect*>(fb) : nullptr;
}

}  // namespace

bool CheckFirstVector(uint32_t ref, std::string& message, uint8_t elemType) {
  CheckMemory& m = Remembered();
  // The memory is reset first, so a failed first check leaves has false and later checks skip the
  // count comparison.
  m = CheckMemory{};
  kolt::TFBPrimVect* v = VectorAt(ref);
  if (!v || v->ElemCount() == 0) {
    message = "параметром должен быть ФБ вектор с НЕНУЛЕВЫМ числом элементов";
    return false;
  }
  // The count is remembered before the element type is tested, so later arguments are still
  // compared with it after a type mismatch.
  m.has = true;
  m.block = v;
  m.count = v->ElemCount();
  if (elemType != 0 && v->ElemType != elemType) {
    message = kolt::FormatText("параметром должен быть ФБ вектор %s (а не \"%s\") элементов",
                               ElementWord(elemType, true).c_str(), ElementWord(v->ElemType, false).c_str());
    return false;
  }
  return true;
}

bool CheckFurtherVector(uint32_t ref, std::string& message) {
  kolt::TFBPrimVect* v = VectorAt(ref);
  if (!v) {
    message = "параметром должен быть ФБ вектор с НЕНУЛЕВЫМ числом элементов";
    return false;
  }
  const CheckMemory& m = Remembered();
  // Later vectors must match the remembered count and hold Float elements, whatever elemType the
  // first check asked for. For example, a first vector of 5 and a later one of 4 give "из 5, а не
  // из 4".
  if (m.has && v->ElemCount() != m.count) {
    message = kolt::FormatText("параметром должен быть ФБ вектор из %d, а не из %d элементов", m.count,
                               v->ElemCount());
    return false;
  }
  if (v->ElemType != kolt::dtReal) {
    message = kolt::FormatText("параметром должен быть ФБ вектор ВЕЩЕСТВЕННЫХ (а не \"%s\") элементов",
                               ElementWord(v->ElemType, false).c_str());
    return false;
  }
  return true;
}

}  // namespace calc::routines
