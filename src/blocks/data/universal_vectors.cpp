/*
 * Implements three vector blocks over the primitive vector's element storage. The universal vector
 * names its elements from a comma-separated text and gives all of them one data type and access
 * kind. It saves these in a type-data block marked by kTypeDataMark. The reference vector adds one
 * reference per element. For block elements, InitRefsPtr stores the referenced block's handle in
 * the element. For other types, Serve copies each referenced field into its element every pass,
 * and SetFieldValue writes an edited element back. The vector of sets holds 32-bit masks whose
 * members are named by the block its single reference names.
 */
#include "blocks/data/universal_vectors.h"

#include <algorithm>
#include <cstring>

#include "blocks/control/ref_guard.h"
#include "kolt/base/qvbputil.h"
#include "kolt/block/fbstring.h"
#include "kolt/block/fbtypes.h"
#include "kolt/block/qvaccess.h"
#include "kolt/block/qvfbutil.h"
#include "kolt/files/fbrecord.h"
#include "kolt/files/qvfile.h"
#include "kolt/files/qvflutil.h"
#include "kolt/project/device.h"
#include "platform/blockmem.h"
#include "vante/codepage.h"
#include "vante/exceptions.h"
#include "vante/scope_exit.h"

namespace blocks {

using namespace kolt;

namespace {

constexpr uint8_t kTypeDataMark = 255;
// The level whose rights a reference vector writes back with.
constexpr uint8_t kWriteBackLevel = 3;

std::vector<std::string> SplitNames(const std::string& text) {
  std::vector<std::string> out;
  // An empty text gives no names, so the element count is then left alone. Otherwise names are not
  // trimmed: "a,,b" gives "a", "" and "b".
  if (text.empty()) return out;
  size_t from = 0;
  for (;;) {
    const size_t comma = text.find(',', from);
    out.push_back(text.substr(from, comma == std::string::npos ? std::string::npos : comma - from));
    if (comma == std::string::npos) break;
    from = comma + 1;
  }
  return out;
}

// The reference kind a field of a data type is described with.
uint8_t RefKindOfType(int type) {
  // Example: dtBoolean maps to 5 + dtBoolean; block fields take kind 1 and any other type 15.
  if (type >= dtBoolean && type <= dtString) return uint8_t(5 + type);
  if (type == dtBlock) return 1;
  return 15;
}

// The guard is per thread, so FieldValueText's recursion guard never blocks another thread's
// formatting.
thread_local bool tInValueText = false;

TRefInfo gNameFBRef{1, "NameFB", "ФБ, поля которого дают имена элементов множества", 0, 0, 4, nullptr};

}  // namespace

// --- universal vector ---

TFBUniVector::TFBUniVector(uint8_t agr, uint16_t pos) : TFBPrimVect(agr, pos) { SubType = kUniVectorSub; }

TFBUniVector::~TFBUniVector() {
  NamesText.clear();
  NameList.clear();
  try {
    // Failures while freeing storage are reported and swallowed, since a destructor must not
    // throw.
    ResizeStorage(0);
  } catch (const std::exception&) {
    ReportDoneFault("TFBUniVector");
  }
}

void TFBUniVector::SetNames(std::string_view text) {
  std::string t(text);
  // Spaces become underscores, so "a b,c" names two elements, "a_b" and "c".
  std::replace(t.begin(), t.end(), ' ', '_');
  NamesText = std::move(t);
  NameList = SplitNames(NamesText);
  // A nonempty list whose count differs from the element count resizes the vector to the number of
  // names. The call is virtual, so a reference vector resizes its references as well.
  if (!NameList.empty() && int(NameList.size()) != ElemCount()) SetNRefs(int(NameList.size()));
}

std::string TFBUniVector::ElemName(int i) const {
  if (i >= 1 && size_t(i) <= NameList.size()) return NameList[size_t(i - 1)];
  // Unnamed elements are called "x" and their number, such as "x3".
  return "x" + std::to_string(i);
}

void TFBUniVector::SetVectAccessKind(uint8_t kind) {
  ZUL_ASSERT(kind < kAccessKindCount);
  VectAccessKind = kind;
  for (int i = 1; i <= ElemCount(); ++i) SetFieldAccessKind(i, kind);
}

TFieldInfoFull* TFBUniVector::FieldInfoByIndex(int i) {
  if (i < 1 || i > ElemCount()) return TFBPrimVect::FieldInfoByIndex(i);
  // Descriptions are rebuilt on every call so renamed elements show; the returned pointer stays
  // valid until infos_ is resized.
  if (infos_.size() < size_t(ElemCount())) infos_.resize(size_t(ElemCount()));
  TFieldInfoFull& d = infos_[size_t(i - 1)];
  d.Name = ElemName(i);
  d.Comment = "Элемент " + d.Name + " вектора";
  d.FldInd = uint8_t(i);
  d.DataType = ElemType;
  d.AccessKind = VectAccessKind;
  return &d;
}

void TFBUniVector::SetNRefs(int n) {
  ZUL_ASSERT(n >= 0 && n <= kMaxVectorElements);
  SetElemType(ElemType);
  // The element type is reapplied before storage is resized. Virtual field references are set up
  // again last, after the descriptions match the new count.
  ResizeStorage(n);
  infos_.resize(size_t(n));
  InitVirtualFieldRefs();
}

void TFBUniVector::SaveTypeData(TQVStream& s, uint32_t flags) {
  // The names are saved only with sfMiddleLevel set and a nonempty text; the size word counts the
  // type and access bytes plus the names.
  const bool names = (flags & sfMiddleLevel) != 0 && !NamesText.empty();
  const size_t size = 2 + (names ? StringSize(NamesText) : 0);
  ZUL_ASSERT(size <= 0xFFFF);
  s.WriteByte(kTypeDataMark);
  s.WriteWord(uint16_t(size));
  s.WriteByte(ElemType);
  s.WriteByte(VectAccessKind);
  if (names) WriteString(s, NamesText);
}

void TFBUniVector::LoadTypeData(TQVStream& s, uint32_t) {
  const std::string who = DescribeFB(this);
  if (s.ReadByteValue() != kTypeDataMark) throw vante::EZulG("В " + who + " неверные данные типа вектора");
  const uint16_t size = s.ReadWordValue();
  // Every check comes before the first assignment, so a block whose type data fails to load keeps
  // its previous type, access kind and names.
  if (size < 2) throw vante::EZulG("В " + who + " неверная длина данных типа вектора");
  const uint8_t type = LoadedElemType(s.ReadByteValue());
  const uint8_t kind = s.ReadByteValue();
  if (type > dtBlock) throw vante::EZulG("В " + who + " недопустимый тип элементов " + std::to_string(type));
  if (kind >= kAccessKindCount)
    throw vante::EZulG("В " + who + " недопустимый вид доступа " + std::to_string(kind));
  std::string names;
  if (size > 2) {
    // A text above the stream limit fails here.
    const uint32_t start = s.Position();
    names = ReadString(s);
    // The name string must end exactly where the size word says; with size 10 the string must take
    // 8 bytes.
    if (s.Position() - start != uint32_t(size - 2))
      throw vante::EZulG("В " + who + " неверная длина данных типа вектора");
  }
  std::vector<std::string> list = SplitNames(names);
  if (list.size() > size_t(kMaxVectorElements))
    throw vante::EZulG("В " + who + " больше " + std::to_string(kMaxVectorElements) + " имён элементов");
  // The element count is not changed here, even when the number of names differs from it.
  SetElemType(type);
  VectAccessKind = kind;
  NamesText = std::move(names);
  NameList = std::move(list);
}

// --- reference vector ---

TFBRefVector::TFBRefVector(uint8_t agr, uint16_t pos) : TFBUniVector(agr, pos) {
  SubType = kRefVectorSub;
  VectAccessKind = 14;  // "Статус"
}

void TFBRefVector::SetNRefs(int n) {
  ZUL_ASSERT(n >= 0 && n <= kMaxVectorElements);
  // The references and their per-element tables are sized before the base class resizes the
  // element storage.
  Refs.resize(size_t(n), 0);
  ptrs_.assign(size_t(n), nullptr);
  refInfos_.resize(size_t(n));
  TFBUniVector::SetNRefs(n);
}

TRefInfo* TFBRefVector::RefInfoByIndex(int r) {
  if (r < 1 || r > ElemCount()) return nullptr;
  if (refInfos_.size() < size_t(ElemCount())) refInfos_.resize(size_t(ElemCount()));
  TRefInfo& info = refInfos_[size_t(r - 1)];
  info.Name = ElemName(r);
  info.Comment = "Элемент " + info.Name + " вектора";
  info.Check = nullptr;
  // For block elements, every reference must match the category and subtype of the first live
  // block among the elements; a vector as that block imposes subtype 0.
  if (ElemType == dtBlock) {
    info.Kind = 1;
    info.ReqKind = 3;  // "Обязательная RO"
    info.ReqCategory = 0;
    info.ReqType = 0;
    for (int k = 1; k <= ElemCount(); ++k) {
      const uint32_t cell = *static_cast<const uint32_t*>(ElemAddr(k));
      if (TFB* first = FindLiveBlock(cell)) {
        info.ReqCategory = first->BaseType;
        info.ReqType = first->BaseType == catVector ? 0 : first->SubType;
        break;
      }
    }
  } else {
    info.Kind = RefKindOfType(ElemType);
    info.ReqKind = 0;  // "Опциональная RO"
    info.ReqCategory = 0;
    info.ReqType = 0;
  }
  return &info;
}

void TFBRefVector::InitRefsPtr(TDevice* dev) {
  ptrs_.assign(size_t(ElemCount()), nullptr);
  for (int i = 1; i <= ElemCount(); ++i) {
    const uint32_t ref = size_t(i) <= Refs.size() ? Refs[size_t(i - 1)] : 0;
    if (ElemType == dtBlock) {
      // Only a whole-block reference (field 0) fills a block element; any other leaves the element
      // 0.
      TFB* target = ref && dev && RefField(ref) == 0 ? dev->GetFBByRef(ref) : nullptr;
      *static_cast<uint32_t*>(ElemAddr(i)) = target ? platform::ToGuest(target) : 0;
    } else if (ref) {
      // Only a field of the element's own type: a copy never reads or writes past the field.
      ptrs_[size_t(i - 1)] = TypedRefFieldAddr(this, dev, ref, {ElemType});
    }
  }
}

void TFBRefVector::Serve() {
  if (ElemType == dtBlock) return;
  // The smaller of the two counts guards against ptrs_ not yet matching the element count.
  const int n = std::min<int>(ElemCount(), int(ptrs_.size()));
  uint8_t* elems = Storage ? static_cast<uint8_t*>(platform::FromGuest(Storage)) : nullptr;
  if (!elems) return;
  for (int i = 0; i < n; ++i) {
    const void* src = ptrs_[size_t(i)];
    if (!src) continue;
    uint8_t* dst = elems + size_t(i) * ElemSize;
    // Strings are assigned by handle through StrAssign rather than copied byte by byte.
    if (ElemType == dtString)
      StrAssign(*reinterpret_cast<uint32_t*>(dst), *static_cast<const uint32_t*>(src));
    else
      std::memcpy(dst, src, ElemSize);
  }
}

void TFBRefVector::SetFieldValue(int i, const void* value) {
  TFBUniVector::SetFieldValue(i, value);
  if (i >= 1 && i <= ElemCount()) WriteToRef(i);
}

void TFBRefVector::WriteToRef(int i) {
  if (ElemType == dtBlock || i < 1 || i > ElemCount() || size_t(i) > Refs.size()) return;
  const uint32_t ref = Refs[size_t(i - 1)];
  // Nothing is written when the reference is unresolved or names a whole block.
  if (ref == 0 || RefField(ref) == 0 || !RefTarget(i)) return;
  TDevice* dev = MyDevice();
  TFB* target = dev ? dev->GetFBByRef(ref) : nullptr;
  ZUL_ASSERT_MSG(target != nullptr, ("QVFBRfVc: нет ФБ ссылки " + std::to_string(i)).c_str());
  // Who may edit the element is the vector's access kind; the target is asked with the write-back
  // level, never by changing the global one.
  if (target->CanEditField(RefField(ref), kWriteBackLevel)) target->SetFieldValue(RefField(ref), ElemAddr(i));
}

void TFBRefVector::WriteAllToRefs() {
  if (ElemType == dtBlock || ElemSize == 0) return;
  for (int i = 1; i <= ElemCount(); ++i) WriteToRef(i);
}

std::string TFBRefVector::FieldValueText(int i, const void* value) {
  if (i < 1 || i > ElemCount() || ElemType == dtBlock || size_t(i) > Refs.size())
    return TFBUniVector::FieldValueText(i, value);
  const uint32_t ref = Refs[size_t(i - 1)];
  TDevice* dev = MyDevice();
  TFB* target = ref && RefField(ref) && dev ? dev->GetFBByRef(ref) : nullptr;
  // An unresolved reference, or one naming the vector itself, falls back to the vector's own
  // formatting.
  if (!target || target == this) return TFBUniVector::FieldValueText(i, value);
  // A reference vector naming another (or itself through a chain) would recurse without end.
  if (tInValueText) return {};
  tInValueText = true;
  const vante::ScopeExit reset([] { tInValueText = false; });
  return target->GetFieldValueText(RefField(ref), value);
}

void TFBRefVector::CheckSettings(std::string& text) {
  TFBUniVector::CheckSettings(text);
  if (ElemType != dtBlock) return;
  const std::string me = DescribeFB(this);
  TFB* first = nullptr;
  int firstNo = 0;
  for (int i = 1; i <= ElemCount(); ++i) {
    TFB* fb = FindLiveBlock(*static_cast<const uint32_t*>(ElemAddr(i)));
    if (!fb) continue;
    if (!first) {
      first = fb;
      firstNo = i;
      continue;
    }
    // The first live block is the model: a block with a different field count is reported and its
    // field types are not compared.
    if (fb->NFields != first->NFields) {
      text = JoinLines(text,
                       FormatText("В %s ссылка %d ссылается на ФБ %s с %d полями, а ссылка  %d ссылается на "
                                  "ФБ %s с %d полями",
                                  me.c_str(), i, DescribeFB(fb).c_str(), int(fb->NFields), firstNo,
                                  DescribeFB(first).c_str(), int(first->NFields)));
      continue;
    }
    for (int f = 1; f <= fb->NFields; ++f) {
      const int a = fb->FieldType(f), b = first->FieldType(f);
      if (a == b) continue;
      text =
          JoinLines(text, FormatText("В %s ссылка %d ссылается на ФБ %s, у которого поле %d имеет тип %s, а "
                                     "ссылка  %d ссылается на ФБ %s, у которого поле %d имеет тип %s",
                                     me.c_str(), i, DescribeFB(fb).c_str(), f, DataTypeName(a), firstNo,
                                     DescribeFB(first).c_str(), f, DataTypeName(b)));
      // Only the first differing field of each block is reported.
      break;
    }
  }
  // Archiving and sending up are reported for every element that has either flag set.
  for (int i = 1; i <= ElemCount() && size_t(i) <= FieldStates.size(); ++i) {
    if (FieldArchiveFlag(i))
      text = JoinLines(text, FormatText("В %s для поля %d установлен флаг архивации. Список ФБ не допускает "
                                        "архивации своих полей.",
                                        me.c_str(), i));
    if (FieldSendUpFlag(i))
      text = JoinLines(text,
                       FormatText("В %s для поля %d установлен флаг передачи на ВУ. Список ФБ не допускает "
                                  "передачи на ВУ своих полей.",
                                  me.c_str(), i));
  }
}

// --- vector of sets ---

TFBVSet::TFBVSet(uint8_t agr, uint16_t pos) : TFBUniVector(agr, pos) {
  SubType = kVSetSub;
  SetElemType(dtInteger);
}

TFBVSet::~TFBVSet() { MemberNames.clear(); }

TRefInfo* TFBVSet::RefInfoByIndex(int r) { return r == 1 ? &gNameFBRef : nullptr; }

void TFBVSet::InitRefsPtr(TDevice* dev) {
  MemberNames.clear();
  const uint32_t ref = Refs.empty() ? 0 : Refs[0];
  TFB* names = ref && dev ? dev->GetFBByRef(ref) : nullptr;
  if (!names) return;
  // At most 32 names are taken, one per bit of an element's mask.
  const int n = std::min<int>(names->OwnFieldCount, 32);
  auto* vec = names->BaseType == catVector ? static_cast<TFBPrimVect*>(names) : nullptr;
  for (int k = 1; k <= n; ++k) {
    // A string vector supplies its element values as names; any other block supplies its field
    // names.
    if (vec && vec->ElemType == dtString) {
      const void* p = vec->ElemAddr(k);
      MemberNames.push_back(p ? vante::Cp1251ToUtf8(StrView(*static_cast<const uint32_t*>(p)))
                              : std::string());
    } else {
      MemberNames.push_back(names->FieldName(k));
    }
  }
}

std::string TFBVSet::FieldValueText(int i, const void* value) {
  if (i < 1 || i > ElemCount() || !value) return TFBUniVector::FieldValueText(i, value);
  uint32_t bits;
  std::memcpy(&bits, value, 4);
  if (bits == 0) return "<Empty>";
  std::string out;
  for (int b = 0; b < 32; ++b) {
    if (!(bits >> b & 1)) continue;
    if (!out.empty()) out += ", ";
    // Example: bits 5 has bits 0 and 2 set, giving the first and third names, or "<1>, <3>" when
    // no names are known.
    out += size_t(b) < MemberNames.size() ? MemberNames[size_t(b)] : "<" + std::to_string(b + 1) + ">";
  }
  return out;
}

}  // namespace blocks
