#include "kolt/block/qvfbprvc.h"

#include <cstring>
#include <memory>

#include "kolt/base/qvbputil.h"
#include "kolt/block/fbstring.h"
#include "kolt/block/fbtypes.h"
#include "kolt/block/qvfbutil.h"
#include "kolt/procs/qvstproc.h"
#include "platform/blockmem.h"
#include "vante/exceptions.h"

namespace kolt {

uint8_t VectElemSize(uint8_t type) {
  if (type >= 1 && type <= 6) return uint8_t(DataTypeSize(type));
  return 4;
}

TFBPrimVect::TFBPrimVect(uint8_t agr, uint16_t pos) : TFB(agr, pos) {
  BaseType = catVector;
  ElemType = dtReal;
  ElemSize = VectElemSize(dtReal);
}

TFBPrimVect::~TFBPrimVect() {
  // Derived types normally free their storage; whatever is left goes here.
  if (Storage == 0) return;
  if (ElemType == dtString)
    for (int i = 1; i <= int(Count); ++i) StrClear(*static_cast<uint32_t*>(ElemAddr(i)));
  platform::BlockFree(platform::FromGuest(Storage));
  Storage = 0;
}

void* TFBPrimVect::ElemAddr(int i) {
  if (Storage == 0 || i < 1 || i > ElemCount() || i > int(Count)) return nullptr;
  return static_cast<uint8_t*>(platform::FromGuest(Storage)) + size_t(i - 1) * ElemSize;
}

void TFBPrimVect::SetElemType(uint8_t type) {
  const uint8_t size = VectElemSize(type);
  ZUL_ASSERT(size > 0);
  if (type != ElemType) {
    if (Storage != 0) {  // a derived type may not have allocated its storage yet
      if (ElemType == dtString)
        for (int i = 1; i <= ElemCount(); ++i)
          if (void* p = ElemAddr(i)) StrClear(*static_cast<uint32_t*>(p));
      if (size > ElemSize) {
        // Larger elements would run past the storage (and calculator code writes them): new zeroed
        // storage of the full size. Element addresses change: references must be resolved again.
        void* p = platform::BlockAlloc(size_t(ElemCount()) * size);
        platform::BlockFree(platform::FromGuest(Storage));
        Storage = platform::ToGuest(p);
      } else {
        std::memset(platform::FromGuest(Storage), 0, size_t(ElemCount()) * ElemSize);
      }
    }
  }
  ElemType = type;
  ElemSize = size;
}

void* TFBPrimVect::FieldByIndex(int i) {
  // Without storage (a derived type that has not sized it yet) there is no element to address.
  if (i >= 1 && i <= ElemCount()) return ElemAddr(i);
  return TFB::FieldByIndex(i);
}

void TFBPrimVect::SetNRefs(int n) {
  if (ElemCount() == 0)
    ZUL_ASSERT(n == NFields);
  else
    ZUL_ASSERT(n == ElemCount());
}

void TFBPrimVect::CheckSettings(std::string& text) {
  TFB::CheckSettings(text);
  if (ElemType == dtString && !FBRunsOnlyOnSU(this))
    text = JoinLines(text, "В " + DescribeFB(this) + " НЕЛЬЗЯ использовать на НУ строковый вектор.");
}

void TFBPrimVect::ResizeStorage(int n) {
  const int old = ElemCount();
  // Lent virtual fields stay behind the elements: all of them must still fit the byte-wide count.
  if (n < 0 || n > 255 || int(NFields) - old + n > 255) throw vante::ERangeError();
  if (n == old && (Storage != 0 || n == 0)) return;
  ZUL_ASSERT(NFields >= OwnFieldCount);
  if (ElemType == dtString)
    for (int i = n + 1; i <= old; ++i) StrClear(*static_cast<uint32_t*>(ElemAddr(i)));
  void* p = Storage ? platform::FromGuest(Storage) : nullptr;
  ReallocArray(uint16_t(old), uint16_t(n), p, ElemSize);
  if (n > old) std::memset(static_cast<uint8_t*>(p) + size_t(old) * ElemSize, 0, size_t(n - old) * ElemSize);
  Storage = p ? platform::ToGuest(p) : 0;
  Count = uint32_t(n);
  // A block that started without fields has no state array yet: it gets one for every field.
  const bool fresh = FieldStates.empty();
  if (fresh)
    FieldStates.resize(size_t(NFields - old + n));
  else if (n > old)
    FieldStates.insert(FieldStates.begin() + old, size_t(n - old), TFieldState{});
  else
    FieldStates.erase(FieldStates.begin() + n, FieldStates.begin() + old);
  NFields = uint8_t(NFields - old + n);
  OwnFieldCount = uint8_t(n);
  for (int i = fresh ? 1 : old + 1; i <= (fresh ? int(NFields) : n); ++i) InitFieldState(i);
  // Virtual fields follow the own ones: their numbers in this block moved.
  for (size_t k = 0; k < VirtFields.size(); ++k) VirtFields[k].Info.FldInd = uint8_t(n + 1 + k);
}

uint32_t VectStorageOffset() {
  static const uint32_t offset = [] {
    std::unique_ptr<TFBPrimVect> v(new TFBPrimVect(0, 0));
    const TFB* base = v.get();
    return uint32_t(reinterpret_cast<const char*>(&v->Storage) - reinterpret_cast<const char*>(base));
  }();
  return offset;
}

void RegisterPrimVect() { RegisterSTProcValue(VectStorageOffset(), kSTVectorStorageEntry); }

}  // namespace kolt
