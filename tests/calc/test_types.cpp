/*
 * Implements the calculator tests' block types: element vectors whose descriptors are made per
 * element, a bank with one field of each data type, a bank of 255 integers, and a one-field timer
 * type. It also registers all of them once per process. Each type maps a field index to its member
 * through FieldByIndex and to its descriptor through FieldInfoByIndex. Both cover 1 to the field
 * count and hand every other index to the base class. Bank value texts come from a table keyed by
 * field and value. A test hook runs before each value text is produced.
 */
#include "calc/test_types.h"

#include <map>
#include <mutex>

#include "kolt/block/fbstring.h"
#include "kolt/block/fbtypes.h"
#include "kolt/block/qvfbutil.h"
#include "kolt/project/device.h"
#include "platform/blockmem.h"

namespace calc::testing {

using kolt::TFieldInfoFull;

// --- vectors -----------------------------------------------------------------------------------------

TTestVector::TTestVector(uint8_t agr, uint16_t pos, uint16_t sub, uint8_t elemType) : TFBPrimVect(agr, pos) {
  SubType = sub;
  SetElemType(elemType);
}

// infos_ is indexed by element number with slot 0 unused. For example, n = 3 gives four entries,
// with E1, E2 and E3 in slots 1 to 3, each carrying the vector's element type.
void TTestVector::Resize(int n) {
  // The descriptors first: the resize initialises the new fields' states from them.
  infos_.resize(size_t(n) + 1);
  for (int i = 1; i <= n; ++i) infos_[size_t(i)] = {"E" + std::to_string(i), "", uint8_t(i), 20, ElemType};
  ResizeStorage(n);
  // Refs is zero-based while elements count from 1: element k's reference is Refs[k-1]. New
  // references start at 0.
  if (ElemType == kolt::dtBlock) Refs.resize(size_t(n), 0);
}

TFieldInfoFull* TTestVector::FieldInfoByIndex(int i) {
  // Any index outside 1 to ElemCount is answered by TFBPrimVect.
  if (i >= 1 && i <= ElemCount()) return &infos_[size_t(i)];
  return TFBPrimVect::FieldInfoByIndex(i);
}

// A vector of block elements has one reference per element; every other element type has none.
int TTestVector::RefCount() { return ElemType == kolt::dtBlock ? ElemCount() : 0; }

// Only a vector of references has references: one per element.
void TTestVector::SetRefCount(int n) {
  // For a reference vector, setting the reference count resizes the elements too, so the two
  // counts stay equal.
  if (ElemType == kolt::dtBlock)
    Resize(n);
  else
    TFBPrimVect::SetRefCount(n);
}

void TTestVector::InitRefsPtr(kolt::TDevice* dev) {
  if (ElemType != kolt::dtBlock) return;
  for (int k = 1; k <= ElemCount(); ++k) {
    // The element's cell gets the guest address of what its reference resolves to. With no device,
    // or no reference for that element, it gets the guest form of nullptr.
    void* target = dev && size_t(k) <= Refs.size() ? dev->ResolveRef(Refs[size_t(k - 1)]) : nullptr;
    *static_cast<uint32_t*>(ElemAddr(k)) = platform::ToGuest(target);
  }
}

kolt::TRefInfo* TTestVector::RefInfoByIndex(int r) {
  // One shared descriptor answers every index from 1 to RefCount. A non-reference vector has a
  // RefCount of 0, so it answers nullptr for every index.
  static kolt::TRefInfo element{1, "", "Элемент вектора", 0, 0, 3, nullptr};
  return r >= 1 && r <= RefCount() ? &element : nullptr;
}

// --- the bank ----------------------------------------------------------------------------------------

namespace {

// Slot 0 is empty, so the array is indexed directly by field number, from 1 to kFieldCount.
TFieldInfoFull gBankFields[TCalcBank::kFieldCount + 1] = {
    {},
    {"BoolVal", "Логическое", 1, 20, kolt::dtBoolean},
    {"Mode", "Режим", 2, 20, kolt::dtByte},
    {"WordVal", "Слово", 3, 20, kolt::dtWord},
    {"SmallVal", "Целое", 4, 20, kolt::dtSmallint},
    {"IntVal", "Длинное целое", 5, 20, kolt::dtInteger},
    {"RealVal", "Вещественное", 6, 20, kolt::dtReal},
    {"StrVal", "Строка", 7, 20, kolt::dtString},
    {"BlockVal", "Ссылка на ФБ", 8, 12, kolt::dtBlock},
    {"Design", "Данные проектирования", 9, 1, kolt::dtSmallint},
    {"SuDesign", "Данные проектирования СУ", 10, 2, kolt::dtReal},
    {"SuStat", "Статус СУ", 11, 15, kolt::dtInteger},
    {"Stat", "Статус", 12, 14, kolt::dtInteger},
    {"Setp", "Уставка", 13, 10, kolt::dtReal},
    {"Bits", "Биты", 14, 20, kolt::dtInteger},
};

// (field, value) -> (display text, identifier)
const std::map<std::pair<int, int32_t>, std::pair<const char*, const char*>>& BankNames() {
  // Bits keys are whole values, not single bits. Value 1 and value 8 have names, but 9 (both bits
  // set) is not in the table, so it gets empty text.
  static const std::map<std::pair<int, int32_t>, std::pair<const char*, const char*>> names = {
      {{TCalcBank::fMode, 0}, {"Стоп", "Stop"}},    {{TCalcBank::fMode, 1}, {"Пуск", "Run"}},
      {{TCalcBank::fMode, 2}, {"Авария", "Fault"}}, {{TCalcBank::fBits, 1}, {"Готов", "Ready"}},
      {{TCalcBank::fBits, 8}, {"Сбой", "Failure"}},
  };
  return names;
}

// Answers empty text for a null value and for every field except Mode and Bits. Mode is read as
// its single byte and Bits as four bytes, matching the members' sizes. ident picks the identifier
// over the display text: Mode 2 gives "Авария", or "Fault" for a command.
std::string BankText(int i, const void* value, bool ident) {
  if (!value || (i != TCalcBank::fMode && i != TCalcBank::fBits)) return {};
  const int32_t v =
      i == TCalcBank::fMode ? *static_cast<const uint8_t*>(value) : *static_cast<const int32_t*>(value);
  auto it = BankNames().find({i, v});
  return it == BankNames().end() ? std::string() : ident ? it->second.second : it->second.first;
}

}  // namespace

TCalcBank::TCalcBank(uint8_t agr, uint16_t pos) : TFB(agr, pos) {
  BaseType = kolt::catMiddleLevel;
  SubType = kSub;
  NFields = kFieldCount;
}

// StrVal is a string handle, so the bank clears it when destroyed.
TCalcBank::~TCalcBank() { kolt::StrClear(StrVal); }

// Maps field numbers 1 to 14 onto the members in the order of the Field enum.
void* TCalcBank::FieldByIndex(int i) {
  switch (i) {
    case fBool: return &BoolVal;
    case fMode: return &Mode;
    case fWord: return &WordVal;
    case fSmall: return &SmallVal;
    case fInt: return &IntVal;
    case fReal: return &RealVal;
    case fStr: return &StrVal;
    case fBlock: return &BlockVal;
    case fDesign: return &Design;
    case fSuDesign: return &SuDesign;
    case fSuStat: return &SuStat;
    case fStat: return &Stat;
    case fSetp: return &Setp;
    case fBits: return &Bits;
    default: return TFB::FieldByIndex(i);
  }
}

TFieldInfoFull* TCalcBank::FieldInfoByIndex(int i) {
  return i >= 1 && i <= kFieldCount ? &gBankFields[i] : TFB::FieldInfoByIndex(i);
}

// When set, the hook runs before every value text, but not before command texts. An empty function
// is skipped.
std::function<void()> gOnBankText;

std::string TCalcBank::FieldValueText(int i, const void* value) {
  if (gOnBankText) gOnBankText();
  return BankText(i, value, false);
}
// Command texts use the identifier column of the same table.
std::string TCalcBank::FieldCommandText(int i, const void* value) { return BankText(i, value, true); }

// --- the wide bank -----------------------------------------------------------------------------------

TWideBank::TWideBank(uint8_t agr, uint16_t pos) : TFB(agr, pos) {
  BaseType = kolt::catMiddleLevel;
  SubType = kSub;
  NFields = 255;
}

// Field numbers start at 1, so field i is F[i-1].
void* TWideBank::FieldByIndex(int i) { return i >= 1 && i <= 255 ? &F[i - 1] : TFB::FieldByIndex(i); }

TFieldInfoFull* TWideBank::FieldInfoByIndex(int i) {
  // The descriptors are built on the first call and kept. Entry k is named "F" followed by k, and
  // entry 0 is unused.
  static std::vector<TFieldInfoFull> infos = [] {
    std::vector<TFieldInfoFull> v(256);
    for (int k = 1; k <= 255; ++k)
      v[size_t(k)] = {"F" + std::to_string(k), "", uint8_t(k), 20, kolt::dtInteger};
    return v;
  }();
  return i >= 1 && i <= 255 ? &infos[size_t(i)] : TFB::FieldInfoByIndex(i);
}

// --- the controller timer ----------------------------------------------------------------------------

TTimerStandIn::TTimerStandIn(uint8_t agr, uint16_t pos) : TFB(agr, pos) {
  BaseType = kolt::catMiddleLevel;
  SubType = kSub;
  NFields = 1;
}

// The only field, 1, is the two-byte Active member.
void* TTimerStandIn::FieldByIndex(int i) { return i == 1 ? &Active : TFB::FieldByIndex(i); }

TFieldInfoFull* TTimerStandIn::FieldInfoByIndex(int i) {
  static TFieldInfoFull active{"Active", "Таймер запущен", 1, 12, kolt::dtBoolean};
  return i == 1 ? &active : TFB::FieldInfoByIndex(i);
}

// std::call_once makes repeated calls, from any thread, register the types only once. The table is
// static, so its records outlive the lambda.
void RegisterCalcTestTypes() {
  static std::once_flag once;
  std::call_once(once, [] {
    using kolt::CreateFbOf;
    using kolt::TFbClassRec;
    static TFbClassRec types[] = {
        {&CreateFbOf<TTestVectorOf<kBoolVectorSub, kolt::dtBoolean>>, kolt::catVector, kBoolVectorSub, 0, 0,
         nullptr},
        {&CreateFbOf<TTestVectorOf<kIntVectorSub, kolt::dtSmallint>>, kolt::catVector, kIntVectorSub, 0, 0,
         nullptr},
        {&CreateFbOf<TTestVectorOf<kFloatVectorSub, kolt::dtReal>>, kolt::catVector, kFloatVectorSub, 0, 0,
         nullptr},
        {&CreateFbOf<TTestVectorOf<kStringVectorSub, kolt::dtString>>, kolt::catVector, kStringVectorSub, 0,
         0, nullptr},
        {&CreateFbOf<TTestVectorOf<kRefVectorSub, kolt::dtBlock>>, kolt::catVector, kRefVectorSub, 0, 0,
         nullptr},
        {&CreateFbOf<TTestVectorOf<kByteVectorSub, kolt::dtByte>>, kolt::catVector, kByteVectorSub, 0, 0,
         nullptr},
        {&CreateFbOf<TUniversalVector>, kolt::catVector, kUniversalSub, 0, 0, nullptr},
        {&CreateFbOf<TCalcBank>, kolt::catMiddleLevel, TCalcBank::kSub, 0, 0, nullptr},
        {&CreateFbOf<TWideBank>, kolt::catMiddleLevel, TWideBank::kSub, 0, 0, nullptr},
        {&CreateFbOf<TTimerStandIn>, kolt::catMiddleLevel, TTimerStandIn::kSub, 0, 0, nullptr},
    };
    // Registers the ten records in table order.
    for (TFbClassRec& rec : types) kolt::RegisterFbClass(rec);
  });
}

}  // namespace calc::testing
