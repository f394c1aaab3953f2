/*
 * Implements the vector frame and its members. The frame maps each element's template group onto
 * Cells, where own field i is Cells[i - 1]. It resolves each element reference into an input
 * pointer only when the referenced field's type is one the member accepts. On each Serve it calls
 * the member's ServeElement for each resolved element. Members read their input through
 * InputValue, InputByte or InputInt and write their results into Cell(e, k). The mask members also
 * format their mask fields from the referenced field's own value texts.
 */
#include "blocks/control/vector_logic.h"

#include <algorithm>
#include <cstring>

#include "blocks/control/exec_place.h"
#include "blocks/control/ref_guard.h"
#include "kolt/base/qvbputil.h"
#include "kolt/block/fbtypes.h"
#include "kolt/project/device.h"
#include "vante/exceptions.h"

namespace blocks {

using namespace kolt;

namespace {

constexpr uint8_t akTuning = 5, akComputed = 12, akStatus = 14, akAlarm = 17;
constexpr uint8_t rkBoolean = 6, rkByte = 7, rkWord = 8, rkSmallint = 9, rkInteger = 10, rkReal = 11;

// "Исследуемоe" ends in a Latin e: the system's own text.
const TFieldInfoFull kInvE[1] = {{"INV_", "Инверсия от ", 1, akStatus, dtBoolean}};
const TFieldInfoFull kEnumOr[2] = {
    {"EORMask_", "Исследуемые биты ", 1, akTuning, dtInteger},
    {"EnumOR_", "Результат (перечислимое вошло в маску) от ", 2, akStatus, dtBoolean}};
const TFieldInfoFull kSetOr[2] = {
    {"SORMask_", "Исследуемые биты ", 1, akTuning, dtInteger},
    {"SetOR_", "Результат (перечислимое вошло в маску) от ", 2, akStatus, dtBoolean}};
const TFieldInfoFull kSetAnd[2] = {
    {"SANDMask_", "Исследуемые биты ", 1, akTuning, dtInteger},
    {"SetAND_", "Результат (перечислимое совпало с маской) от ", 2, akStatus, dtBoolean}};
const TFieldInfoFull kMinMax[5] = {
    {"Min_", "Минимальное значение величины ", 1, akTuning, dtReal},
    {"Max_", "Максимальное значение величины ", 2, akTuning, dtReal},
    {"AL_Min_", "Выход за НГ величниы ", 3, akAlarm, dtBoolean},
    {"AL_Max_", "Выход за ВГ величниы ", 4, akAlarm, dtBoolean},
    {"Lim_", "Ограниченное ", 5, akComputed, dtReal},
};
const TFieldInfoFull kI2W[1] = {{"Word_", "Word от ", 1, akStatus, dtWord}};
const TFieldInfoFull kW2I[1] = {{"Int_", "Integer от ", 1, akStatus, dtSmallint}};

}  // namespace

// --- frame ---

TVectorBlock::TVectorBlock(uint8_t agr, uint16_t pos, uint16_t subType, const TFieldInfoFull* templates,
                           uint8_t groupSize, uint8_t refKind, const char* refComment,
                           std::initializer_list<uint8_t> inputTypes)
    : TFBVect(agr, pos), refKind_(refKind), refComment_(refComment), inputTypes_(inputTypes) {
  SubType = subType;
  Templates = templates;
  GroupSize = groupSize;
  Extends = true;
  Flags |= fbComplex;
}

void* TVectorBlock::FieldByIndex(int i) {
  // Example with group size 2: field 3 is Cells[2], that is Cell(2, 0), the mask of element 2.
  if (i >= 1 && i <= OwnFieldCount) return &Cells[i - 1];
  return TFBVect::FieldByIndex(i);
}

TRefInfo* TVectorBlock::RefInfoByIndex(int r) {
  if (r < 1 || r > RefCount()) return nullptr;
  // One TRefInfo is rebuilt on each call and returned by address, so the pointer describes only
  // the reference asked for last. The reference's name is its number.
  refInfo_ = TRefInfo{refKind_, std::to_string(r), refComment_, 0, 0, 0, nullptr};
  SetRefKind(refInfo_, r);
  return &refInfo_;
}

void TVectorBlock::ResizeElements(int n) {
  // The values of elements beyond the new count are cleared, so that a later element starts from 0.
  for (int f = n * GroupSize; f < 255; ++f) Cells[f].raw = 0;
  Recs.resize(size_t(n));
}

void TVectorBlock::InitRefsPtr(TDevice* dev) {
  // The elements and Recs are sized to ElementCount before resolving, so Serve can index Recs by
  // element.
  InitElements();
  Recs.resize(size_t(ElementCount()));
  for (int e = 1; e <= ElementCount(); ++e) {
    Element& r = Recs[size_t(e - 1)];
    // Read at its own width only: an element that does not resolve to such a field stays nil.
    r.In = nullptr;
    r.InType = 0;
    if (!dev) continue;
    const uint8_t type = RefFieldType(dev, Ref(e));
    bool fits = false;
    // An input is accepted only if its type is in the member's list. The list keeps to one width
    // because InputByte and the conversions read at that width.
    for (uint8_t t : inputTypes_) fits = fits || t == type;
    r.In = fits ? GetRefFieldAddr(dev, Ref(e)) : nullptr;
    r.InType = r.In ? type : 0;
  }
}

// One scan at start so the results are valid at once; TFBMinMax overrides this with an empty
// Initialize.
void TVectorBlock::Initialize() { Serve(); }

void TVectorBlock::Serve() {
  // Ready is set even when the block does not execute here; only the element pass is skipped.
  Ready = 1;
  if (!BlockExecutesHere(this)) return;
  // Taking the smaller count keeps the loop inside Recs if ElementCount differs from the size Recs
  // was last given.
  const int n = std::min<int>(ElementCount(), int(Recs.size()));
  for (int e = 1; e <= n; ++e)
    if (Recs[size_t(e - 1)].In) ServeElement(e);
}

double TVectorBlock::InputValue(int e) const {
  const Element& r = Recs[size_t(e - 1)];
  switch (r.InType) {
    case dtBoolean:
    case dtByte: return *static_cast<const uint8_t*>(r.In);
    case dtWord: return *static_cast<const uint16_t*>(r.In);
    case dtSmallint: return *static_cast<const int16_t*>(r.In);
    case dtInteger: return *static_cast<const int32_t*>(r.In);
    case dtReal: return *static_cast<const float*>(r.In);
    default: return 0;
  }
}

int32_t TVectorBlock::InputInt(int e) const {
  const Element& r = Recs[size_t(e - 1)];
  int32_t v = 0;
  switch (r.InType) {
    case dtBoolean:
    case dtByte: v = *static_cast<const uint8_t*>(r.In); break;
    case dtWord: v = *static_cast<const uint16_t*>(r.In); break;
    case dtSmallint: v = *static_cast<const int16_t*>(r.In); break;
    // For Integer and Real inputs the 32 bits are taken as they are, so the set blocks test a
    // Real's bit pattern and do not convert it.
    default: std::memcpy(&v, r.In, 4); break;  // the 32 bits as they are
  }
  return v;
}

// --- inversion ---

TFBInvE::TFBInvE(uint8_t agr, uint16_t pos)
    : TVectorBlock(agr, pos, kInvESub, kInvE, 1, rkBoolean, "Инвертируемый вход", {dtBoolean, dtByte}) {}

// The byte is XORed with 1: 0 gives 1 and 1 gives 0, while a byte such as 2 has only its low bit
// flipped and gives 3.
void TFBInvE::ServeElement(int e) { Cell(e, 0).b = uint8_t(InputByte(e) ^ 1); }

std::string TFBInvE::FieldValueText(int i, const void* value) {
  if (i >= 1 && i <= OwnFieldCount) {
    std::string text;
    ElementValueText(FieldElement(i), value, text);
    return text;
  }
  return TVectorBlock::FieldValueText(i, value);
}

// --- masks ---

std::string TMaskVector::FieldValueText(int i, const void* value) {
  if (i < 1 || i > OwnFieldCount || !value) return TVectorBlock::FieldValueText(i, value);
  // The first field of each group is the mask: with group size 2, fields 1, 3 and 5 are masks and
  // fields 2, 4 and 6 are results.
  if ((i - 1) % GroupSize == 0) return MaskText(FieldElement(i), *static_cast<const int32_t*>(value));
  // The result is shown as the base shows its mask field for that value.
  const int32_t v = *static_cast<const uint8_t*>(value);
  return TVectorBlock::FieldValueText(i - 1, &v);
}

TFBEnumOR::TFBEnumOR(uint8_t agr, uint16_t pos)
    : TMaskVector(agr, pos, kEnumOrSub, kEnumOr, 2, rkByte, "Исследуемоe перечисление", {dtBoolean, dtByte}) {
}

void TFBEnumOR::ServeElement(int e) {
  const uint8_t v = InputByte(e);
  // Bit v of the mask stands for the enumerated value v: input 3 with mask 0x0C gives (0x0C >> 3)
  // & 1 = 1. Values of 32 and above give 0 without shifting.
  Cell(e, 1).b = v < 32 && ((uint32_t(Cell(e, 0).i) >> v) & 1);
}

std::string TFBEnumOR::MaskText(int e, int32_t mask) {
  // Each set bit is shown by the referenced field's name for that value. After the first bit, a
  // value without a name appears as its number in angle brackets.
  if (mask == 0) return "<Empty>";
  std::string text;
  bool first = true;
  for (int n = 0; n < 32; ++n) {
    if (!((uint32_t(mask) >> n) & 1)) continue;
    std::string name;
    const auto value = uint8_t(n);
    ElementValueText(e, &value, name);
    if (first)
      text = name;
    else if (!name.empty())
      text += ", " + name;
    else
      text += FormatText(", <%d>", n);
    first = false;
  }
  return text;
}

// The subtype picks the template: the set-OR fields, or the set-AND fields that TFBSetAND passes
// down.
TFBSetOR::TFBSetOR(uint8_t agr, uint16_t pos, uint16_t subType)
    : TMaskVector(agr, pos, subType, subType == kSetOrSub ? kSetOr : kSetAnd, 2, rkInteger,
                  "Исследуемоe множество", {dtInteger, dtReal}) {}

// Any common bit sets the result: input 0x05 with mask 0x04 gives 1.
void TFBSetOR::ServeElement(int e) { Cell(e, 1).b = (uint32_t(InputInt(e)) & uint32_t(Cell(e, 0).i)) != 0; }

std::string TFBSetOR::MaskText(int e, int32_t mask) {
  std::string text;
  ElementValueText(e, &mask, text);
  return text;
}

TFBSetAND::TFBSetAND(uint8_t agr, uint16_t pos) : TFBSetOR(agr, pos, kSetAndSub) {}

void TFBSetAND::ServeElement(int e) {
  const auto mask = uint32_t(Cell(e, 0).i);
  // Every mask bit must be set in the input: mask 0x06 with input 0x07 gives 1 and with 0x05 gives
  // 0. A zero mask gives 1 for any input.
  Cell(e, 1).b = (uint32_t(InputInt(e)) & mask) == mask;
}

// --- additional limits ---

TFBMinMax::TFBMinMax(uint8_t agr, uint16_t pos)
    : TVectorBlock(agr, pos, kMinMaxSub, kMinMax, 5, rkReal, "Ограничиваемая переменная",
                   {dtInteger, dtReal}) {}

void TFBMinMax::ServeElement(int e) {
  const auto in = float(InputValue(e));
  const float lo = Cell(e, 0).f, hi = Cell(e, 1).f;
  float lim = in;
  // Example with lo 0 and hi 10: input 12 sets AL_Max and gives Lim 10; input 0 sets AL_Min
  // because it is not above lo and gives Lim 0; input 5 sets neither and passes through. A NaN
  // input also sets AL_Min, since no comparison holds for it.
  Cell(e, 2).b = !(in > lo);
  Cell(e, 3).b = in >= hi;
  if (Cell(e, 3).b) lim = hi;
  if (Cell(e, 2).b) lim = lo;  // the lower limit wins when both hold
  Cell(e, 4).f = lim;
}

// --- code conversions ---

TFBI2W::TFBI2W(uint8_t agr, uint16_t pos, uint16_t subType)
    : TVectorBlock(agr, pos, subType, subType == kI2WSub ? kI2W : kW2I, 1,
                   subType == kI2WSub ? rkSmallint : rkWord,
                   subType == kI2WSub ? "Преобразуемое целое" : "Преобразуемое слово", {dtWord, dtSmallint}) {
}

void TFBI2W::ServeElement(int e) {
  // The input is read as 16 bits whether signed or not. XOR with 0x8000 maps smallint -32768 to
  // word 0 and 0 to 0x8000, and the same operation maps back, so TFBW2I uses this code and differs
  // only in its template and reference.
  Cell(e, 0).w = uint16_t(*static_cast<const uint16_t*>(Recs[size_t(e - 1)].In) ^ 0x8000);
}

TFBW2I::TFBW2I(uint8_t agr, uint16_t pos) : TFBI2W(agr, pos, kW2ISub) {}

}  // namespace blocks
