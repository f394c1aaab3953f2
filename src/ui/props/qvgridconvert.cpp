/*
 * Converts between the property grid's field and reference cells and the blocks' fields. It reads
 * a field into a cell, chooses the cell's editor, turns typed text into a cell value and writes a
 * cell back into the block. It also resolves reference text, removes references from a list and
 * copies a field description. Each entry holds ProjectLockGuard only while it touches blocks and
 * releases it before any question or dialog. Code that goes on after such a wait finds the block
 * again by reference. Writes go through CanEditField, and RefusalText explains a refusal; at
 * access level 3 with program kind 1 or 2, the user may confirm the write anyway.
 */
#include "ui/props/qvgridconvert.h"

#include <algorithm>

#include "kolt/base/qvbputil.h"
#include "kolt/block/fb.h"
#include "kolt/block/fbstring.h"
#include "kolt/block/fbtypes.h"
#include "kolt/block/qvaccess.h"
#include "kolt/block/qvfbutil.h"
#include "kolt/names/qvrefutil.h"
#include "kolt/project/agr.h"
#include "kolt/project/device.h"
#include "kolt/project/project_lock.h"
#include "platform/blockmem.h"
#include "ui/pel/ui_services.h"
#include "ui/props/qvgridenum.h"
#include "vante/codepage.h"
#include "vante/exceptions.h"
#include "vante/textcase.h"

namespace props {

using kolt::ProjectLockGuard;
using kolt::TDevice;
using kolt::TFB;
using kolt::TFieldInfoFull;
using pel::TCellData;

// When nonzero, FieldCellGetData shows integer cells holding 10 or more in hexadecimal.
uint8_t HexDisplay = 0;

namespace {

// Prefers the described data type and falls back to the block's own field type for an undescribed
// field.
int FieldTypeOf(TFB* fb, int field) {
  const TFieldInfoFull* d = fb->FieldInfoByIndex(field);
  return d ? d->DataType : fb->FieldType(field);
}

// True only for the field whose index matches the block's command field description; a block
// without that description has no command field.
bool IsCommandField(TFB* fb, int field) {
  const TFieldInfoFull* cmd = fb->CommandFieldInfo();
  return cmd && cmd->FldInd == field;
}

// The plain edit type of each field type 0-8.
constexpr pel::TCellDataType kPlainEditType[9] = {pel::cdtOwner,  pel::cdtInt,       pel::cdtInt,
                                                  pel::cdtInt,    pel::cdtSignedInt, pel::cdtSignedInt,
                                                  pel::cdtDouble, pel::cdtString,    pel::cdtOwner};

// IdentDisplay chooses command text over value text. An empty result means the value has no name,
// and the caller then shows the number.
std::string ValueNameText(TFB* fb, int field, const void* value) {
  return IdentDisplay ? fb->GetFieldCommandText(field, value) : fb->GetFieldValueText(field, value);
}

// A cell value that the field's type cannot hold would be cut to its low bytes without a word.
void CheckRange(int type, const TCellData& data) {
  // Only the four narrow types are bounded; every other type returns unchecked. For example, 300
  // in a dtByte field throws with the range 0..255. A smallint is compared by its signed value, so
  // -1 passes and 40000 fails.
  int64_t lo = 0, hi = 0;
  int64_t v = data.Value;
  switch (type) {
    case kolt::dtBoolean: hi = 1; break;
    case kolt::dtByte: hi = 255; break;
    case kolt::dtWord: hi = 65535; break;
    case kolt::dtSmallint:
      lo = -32768;
      hi = 32767;
      v = data.SignedValue();
      break;
    default: return;
  }
  if (v < lo || v > hi)
    throw vante::ERangeError("Значение " + std::to_string(v) + " вне допустимого диапазона " +
                             std::to_string(lo) + ".." + std::to_string(hi));
}

// With valueAddr, the value is stored straight at that address in the type's width, so a smallint
// keeps only its low 16 bits. Without it, the value goes through SetFieldValue as a float, a
// string handle or a 32-bit word.
void WriteValue(TFB* fb, int field, int type, const TCellData& data, void* valueAddr) {
  if (valueAddr) {
    switch (type) {
      case kolt::dtBoolean:
      case kolt::dtByte: *static_cast<uint8_t*>(valueAddr) = uint8_t(data.Value); break;
      case kolt::dtWord:
      case kolt::dtSmallint: *static_cast<uint16_t*>(valueAddr) = uint16_t(data.Value); break;
      case kolt::dtInteger: *static_cast<uint32_t*>(valueAddr) = data.Value; break;
      case kolt::dtReal: *static_cast<float*>(valueAddr) = float(data.FloatValue); break;
      case kolt::dtString:
        // The UTF-8 cell text is converted to CP1251 before StrSet stores it under the handle held
        // at the address.
        kolt::StrSet(*static_cast<uint32_t*>(valueAddr), vante::Utf8ToCp1251(data.Text));
        break;
      default:
        vante::AssertFailed(("FieldCellSetData: " + std::string(kolt::DataTypeName(type))).c_str(), __FILE__,
                            __LINE__);
    }
    return;
  }
  switch (type) {
    case kolt::dtReal: {
      const float f = float(data.FloatValue);
      fb->SetFieldValue(field, &f);
      break;
    }
    case kolt::dtString: {
      const kolt::FbString s = kolt::FbString::FromUtf8(data.Text);
      const uint32_t h = s.Handle();
      fb->SetFieldValue(field, &h);
      break;
    }
    default: {
      const uint32_t v = data.Value;
      fb->SetFieldValue(field, &v);
    }
  }
}

// The first of the five refusals that applies.
std::string RefusalText(TDevice* dev, TFB* fb, int field) {
  // Builds the texts the messages need. An access kind outside the name table shows as "?", and a
  // level outside 0..4 shows as its number.
  const std::string name = fb->FieldName(field);
  const int kind = fb->FieldAccessKind(field);
  const std::string kindName = vante::FoldCase(
      kind >= 0 && kind < kolt::kAccessKindCount ? kolt::kAccessKindNames[kind] : std::string("?"));
  const std::string fbName = dev ? dev->GetLocalFBName(fb) : fb->Name;
  const int level = kolt::AccessLevel.load();
  const std::string levelName =
      level >= 0 && level <= 4 ? kolt::kUserLevelNames[level] : std::to_string(level);
  const uint8_t pk = kolt::ProgramKind.load();
  const kolt::TFieldState* st =
      field >= 1 && size_t(field) <= fb->FieldStates.size() ? &fb->FieldStates[size_t(field - 1)] : nullptr;
  const char *f = name.c_str(), *k = kindName.c_str(), *b = fbName.c_str(), *l = levelName.c_str();
  // Tests in order: kinds that are neither saved nor editable; a field state that needs a higher
  // user level than the current one, with separate wording when bit 4 of Override is set; a
  // program kind other than 1 or 2; otherwise the general refusal.
  if (!kolt::AccessKindSavedOrEditable(kind))
    return kolt::FormatText(
        "Нельзя изменять значение поля %s в ФБ %s, потому что поля типа <%s> не редактируются вообще.", f, b,
        k);
  if (st && st->UserLevel > level) {
    if (st->Override & 4)
      return kolt::FormatText(
          "Нельзя изменять значение поля %s (%s) в ФБ %s, потому что это запрещено проектантом для текущего "
          "уровня доступа (%s).",
          f, k, b, l);
    return kolt::FormatText(
        "Нельзя изменять значение поля %s (%s) в ФБ %s, потому что текущий уровень доступа по умолчанию (%s) "
        "запрещает это.",
        f, k, b, l);
  }
  if (pk != 1 && pk != 2)
    return kolt::FormatText(
        "Нельзя изменять значение поля %s (%s) в ФБ %s, потому что такие поля нельзя менять на ВУ или "
        "СУ-слейве.",
        f, k, b);
  return kolt::FormatText(
      "Нельзя изменять значение поля %s (%s) в ФБ %s, потому что это технически невозможно.", f, k, b);
}

}  // namespace

// The outcomes come in this order: "<Nil>" without a block or value address, question marks for a
// field that is not writable, a named value's text, then the typed value. Any exception turns into
// "<Exception>".
void FieldCellGetData(TDevice* dev, uint32_t ref, TCellData& data, const void* valueAddr, TFB* fb) {
  try {
    ProjectLockGuard lock;
    TFB* b = fb ? fb : (dev ? dev->GetFBByRef(ref) : nullptr);
    const int field = kolt::RefField(ref);
    const void* p = valueAddr ? valueAddr : (b ? b->FieldByIndex(field) : nullptr);
    if (!b || !p) {
      data = TCellData::Str("<Nil>");
      return;
    }
    const TFieldInfoFull* d = b->FieldInfoByIndex(field);
    if (!b->FieldWritable(d)) {
      // The \? escapes stop the repeated question marks from forming trigraph sequences.
      data = TCellData::Str("<\?\?\?\?\?>");
      return;
    }
    if (std::string special = ValueNameText(b, field, p); !special.empty()) {
      data = TCellData::Str(std::move(special));
      return;
    }
    const int type = d ? d->DataType : b->FieldType(field);
    switch (type) {
      case kolt::dtNone: data = TCellData::Null(pel::cdtString); break;
      case kolt::dtBoolean: data = TCellData::Int(*static_cast<const uint8_t*>(p), pel::cdtEnum); break;
      case kolt::dtByte: data = TCellData::Int(*static_cast<const uint8_t*>(p)); break;
      case kolt::dtWord: data = TCellData::Int(*static_cast<const uint16_t*>(p)); break;
      case kolt::dtSmallint: data = TCellData::Signed(*static_cast<const int16_t*>(p)); break;
      case kolt::dtInteger: data = TCellData::Signed(*static_cast<const int32_t*>(p)); break;
      case kolt::dtReal: data = TCellData::Float(*static_cast<const float*>(p)); break;
      case kolt::dtString:
        data = TCellData::Str(vante::Cp1251ToUtf8(kolt::StrView(*static_cast<const uint32_t*>(p))));
        break;
      case kolt::dtBlock: {
        // A dtBlock field holds a guest address of the target block. The cell shows it as
        // reference text built from the target's GlobalId, on dev or on the block's own device.
        const auto* target = static_cast<const TFB*>(platform::FromGuest(*static_cast<const uint32_t*>(p)));
        TDevice* in = dev ? dev : b->MyDevice();
        data = TCellData::Str(target && in
                                  ? in->RefToText(kolt::PackRef(kolt::kRefByGlobalId, target->GlobalId, 0))
                                  : std::string("<Nil>"));
        break;
      }
      default: vante::AssertFailed(kolt::DataTypeName(type), __FILE__, __LINE__);
    }
    // Values below 10 read the same in either base, so they keep the decimal type.
    if (HexDisplay && (data.DataType == pel::cdtInt || data.DataType == pel::cdtSignedInt) &&
        data.Value >= 10)
      data.DataType = pel::cdtHex;
  } catch (...) {
    data = TCellData::Str("<Exception>");
  }
}

// type is both input and output. On entry it is the column's current data type; a pick list sets
// cdtEnum, the simple editor sets the type from kPlainEditType, and the ellipsis editor leaves it
// unchanged.
void FieldCellGetEditStyle(TDevice* dev, uint32_t ref, pel::TInplaceEditStyle& style,
                           pel::TCellDataType& type) {
  ProjectLockGuard lock;
  TFB* fb = dev ? dev->GetFBByRef(ref) : nullptr;
  ZUL_ASSERT(fb != nullptr);
  const int field = kolt::RefField(ref);
  const int t = FieldTypeOf(fb, field);
  const bool ownerOrText = type == pel::cdtOwner || type == pel::cdtString;
  if (t == kolt::dtBoolean || (t == kolt::dtByte && ownerOrText) || IsCommandField(fb, field)) {
    style = pel::TInplaceEditStyle::iePickList;
    type = pel::cdtEnum;
  } else if (t == kolt::dtInteger && ownerOrText && !GetFieldValueNames(fb, field).empty()) {
    // The set editor; an integer without named bits is a plain number.
    style = pel::TInplaceEditStyle::ieEllipsis;
  } else {
    style = pel::TInplaceEditStyle::ieSimple;
    type = t >= 0 && t <= 8 ? kPlainEditType[t] : pel::cdtOwner;
  }
}

// The names are fetched under the lock and the list is filled after the lock is released. Names
// that are blank after trimming are left out.
void FieldCellGetPicklist(TDevice* dev, uint32_t ref, std::vector<std::string>& picklist) {
  ValueNames names;
  {
    ProjectLockGuard lock;
    names = GetRefValueNames(dev, ref);
  }
  picklist.clear();
  for (kolt::TValueName& n : names)
    if (!pel::Trimmed(n.Name).empty()) picklist.push_back(std::move(n.Name));
}

// There are three routes. Enum cells map the text to a named value, string cells of integer fields
// OR together the bits named by words, and everything else goes to the column's TextToCell.
void FieldCellStringToData(const pel::TColumnData& column, const std::string& text, TCellData& data,
                           uint32_t ref, TDevice* dev) {
  const bool isEnum = data.DataType == pel::cdtEnum || data.DataType == pel::cdtLongEnum;
  ValueNames names;
  bool integer = false;
  if (isEnum || data.DataType == pel::cdtString) {
    ProjectLockGuard lock;
    TFB* fb = dev ? dev->GetFBByRef(ref) : nullptr;
    integer = fb && FieldTypeOf(fb, kolt::RefField(ref)) == kolt::dtInteger;
    if (isEnum || integer) names = GetRefValueNames(dev, ref);
  }
  if (isEnum) {
    // The list ignores duplicates; an entry keeps the value it was named for.
    pel::TColumnData list(nullptr, 0);
    std::vector<int32_t> values;
    for (const kolt::TValueName& n : names) {
      if (std::find(list.EnumValues.begin(), list.EnumValues.end(), n.Name) != list.EnumValues.end())
        continue;
      list.EnumValues.push_back(n.Name);
      values.push_back(n.Value);
    }
    // The grid's error is rethrown as ERangeError, the same exception type CheckRange throws. For
    // example, names A=1, B=2, A=5 give the list A, B with values 1, 2, so "B" becomes 2.
    int index;
    try {
      index = list.EnumTextToIndex(text, false);
    } catch (const pel::EGridError& e) {
      throw vante::ERangeError(e.what());
    }
    const pel::TCellDataType t = data.DataType;
    data = TCellData::Int(uint32_t(values[size_t(index)]), t);
    return;
  }
  if (data.DataType == pel::cdtString && integer) {
    // Words are split at spaces and commas. Each word is matched without case against every name
    // and ORs in that name's value; an unknown word adds nothing. For example, "Run, stop" with
    // Run=1 and Stop=4 gives 5.
    uint32_t bits = 0;
    std::string word;
    const auto take = [&] {
      for (const kolt::TValueName& n : names)
        if (!word.empty() && vante::SameText(n.Name, word)) bits |= uint32_t(n.Value);
      word.clear();
    };
    for (char c : text) {
      if (c == ' ' || c == ',')
        take();
      else
        word += c;
    }
    take();
    data = TCellData::Int(bits);
    return;
  }
  column.TextToCell(text, data.DataType, data);
}

// dtBlock fields are never editable. At access level 3, a writable field is allowed even when
// CanEditField refuses it.
bool FieldCellCanEdit(TDevice* dev, uint32_t ref) {
  ProjectLockGuard lock;
  TFB* fb = dev ? dev->GetFBByRef(ref) : nullptr;
  if (!fb) return false;
  const int field = kolt::RefField(ref);
  if (FieldTypeOf(fb, field) == kolt::dtBlock) return false;
  return (kolt::AccessLevel.load() == 3 && fb->FieldWritable(fb->FieldInfoByIndex(field))) ||
         fb->CanEditField(field);
}

// A missing field, or string text sent to a non-string field, returns without a word. CheckRange
// may throw before anything is written. The refusal text is built under the lock, and the user is
// asked only after the lock is released.
void FieldCellSetData(pel::UiServices& ui, TDevice* dev, uint32_t ref, const TCellData& data, void* valueAddr,
                      TFB* fb) {
  const int field = kolt::RefField(ref);
  std::string refusal;
  {
    ProjectLockGuard lock;
    TFB* b = fb ? fb : (dev ? dev->GetFBByRef(ref) : nullptr);
    ZUL_ASSERT(b != nullptr);
    if (!valueAddr && !b->FieldByIndex(field)) return;
    const int type = FieldTypeOf(b, field);
    if (data.DataType == pel::cdtString && type != kolt::dtString) return;
    CheckRange(type, data);
    if (b->CanEditField(field)) {
      WriteValue(b, field, type, data, valueAddr);
      return;
    }
    refusal = RefusalText(dev, b, field);
  }
  const uint8_t pk = kolt::ProgramKind.load();
  // Only access level 3 with program kind 1 or 2 is offered the override question; every other
  // case gets the refusal as an error.
  if (kolt::AccessLevel.load() == 3 && (pk == 1 || pk == 2)) {
    if (ui.Ask(pel::MsgKind::Confirmation, refusal + "\r\n\r\nИзменить значения поля невзирая на запрет?",
               pel::mbNo | pel::mbOk) != pel::mbOk)
      return;
  } else {
    ui.Ask(pel::MsgKind::Error, refusal, pel::mbCancel);
    return;
  }
  // The block may have gone while the question was open.
  ProjectLockGuard lock;
  // The value was range-checked before the question and is written now without asking CanEditField
  // again, since the user confirmed.
  TFB* b = fb ? fb : (dev ? dev->GetFBByRef(ref) : nullptr);
  if (!b || (!valueAddr && !b->FieldByIndex(field))) return;
  WriteValue(b, field, FieldTypeOf(b, field), data, valueAddr);
}

// Builds the bit dialog: set bits go to list 0 and unset named bits to list 1. A set bit without a
// name shows as "<bit>", and an unset bit without a name is left out.
void FieldCellEditSetValue(pel::UiServices& ui, TDevice* dev, uint32_t ref, TFB* fb) {
  const int field = kolt::RefField(ref);
  pel::DialogState st;
  st.form = "TSetColumnForm";
  st.listCaptions = {"Включить", "Исключить"};
  st.buttons = {"Установить", "Отмена", "Установить пустое"};
  {
    ProjectLockGuard lock;
    TFB* b = fb ? fb : (dev ? dev->GetFBByRef(ref) : nullptr);
    ZUL_ASSERT(b != nullptr);
    const void* p = b->FieldByIndex(field);
    ZUL_ASSERT(p != nullptr);
    const TFieldInfoFull* d = b->FieldInfoByIndex(field);
    ZUL_ASSERT(d != nullptr);
    ZUL_ASSERT(d->DataType == kolt::dtInteger);
    st.caption = "Редактирование значения: " + d->Name;
    const uint32_t value = *static_cast<const uint32_t*>(p);
    for (int bit = 0; bit < 32; ++bit) {
      const uint32_t mask = 1u << bit;
      // Asks for the name text of a value with only this bit set.
      const std::string name = BitName(ValueNameText(b, field, &mask), bit);
      if (value & mask)
        st.entries.push_back({name.empty() ? "<" + std::to_string(bit) + ">" : name, bit, 0});
      else if (!name.empty())
        st.entries.push_back({name, bit, 1});
    }
  }
  TCellData data = TCellData::Int(0);
  switch (ui.RunDialog(st)) {
    case pel::DialogResult::Ok:
      // Ok ORs in the bits left in list 0. The cell is null when list 0 is empty, just as with
      // "Установить пустое".
      for (const pel::DialogEntry& e : st.entries)
        if (e.list == 0) data.Value |= 1u << e.index;
      data.IsNull = std::none_of(st.entries.begin(), st.entries.end(),
                                 [](const pel::DialogEntry& e) { return e.list == 0; });
      break;
    case pel::DialogResult::Abort:  // "Установить пустое"
      data.IsNull = true;
      break;
    default: return;
  }
  // The dialog ran without the lock, so without fb the block is found again. FieldCellSetData then
  // repeats the range and edit checks and may ask for the override.
  TFB* b = fb;
  if (!b) {
    ProjectLockGuard lock;
    b = dev ? dev->GetFBByRef(ref) : nullptr;
    if (!b) return;
  }
  FieldCellSetData(ui, dev, ref, data, nullptr, b);
}

void FieldCellGetComment(TDevice* dev, uint32_t ref, TCellData& data) {
  data = TCellData::Null(pel::cdtString);
  ProjectLockGuard lock;
  TFB* fb = dev ? dev->GetFBByRef(ref) : nullptr;
  const int field = kolt::RefField(ref);
  // Fields past NFields have no comment, so the cell stays a null string.
  if (!fb || field > fb->NFields) return;
  data = TCellData::Str(fb->FieldComment(field));
}

void FieldCellGetLevel(TDevice* dev, uint32_t ref, TCellData& data) {
  data.IsNull = true;
  data.Value = 0;
  ProjectLockGuard lock;
  TFB* fb = dev ? dev->GetFBByRef(ref) : nullptr;
  const int field = kolt::RefField(ref);
  if (!fb || field > fb->NFields) return;
  const TFieldInfoFull* d = fb->FieldInfoByIndex(field);
  // Only access kinds flagged akAlarms have a status; for any other field, the cell stays null
  // with value 0.
  if (!d || !(kolt::AccessKindFlags(d->AccessKind) & kolt::akAlarms)) return;
  data.IsNull = false;
  data.Value = fb->GetFieldStatus(field);
}

void RefCellGetData(TDevice* dev, uint32_t ref, TCellData& data) {
  // Without a device, the cell is a null string and the lock is never taken.
  if (!dev) {
    data = TCellData::Null(pel::cdtString);
    return;
  }
  ProjectLockGuard lock;
  data = TCellData::Str(dev->GetFBRefText(ref));
}

void RefCellItemHint(TDevice* dev, uint32_t ref, pel::HintInfo& hint) {
  ProjectLockGuard lock;
  TFB* fb = dev ? dev->GetFBByRef(ref) : nullptr;
  if (!fb) return;
  const int field = kolt::RefField(ref);
  hint.text = fb->FieldComment(field);
  // Falls back to the field's name when the field has no comment.
  if (hint.text.empty()) hint.text = fb->FieldName(field);
}

void RefCellSetEditValue(pel::UiServices& ui, TDevice* dev, TFB* fb, uint32_t& ref,
                         const kolt::TRefInfo* info, const TCellData& data) {
  ZUL_ASSERT(data.DataType == pel::cdtString || data.DataType == pel::cdtLongString);
  const std::string text = data.IsNull ? std::string() : data.Text;
  // Empty or null text clears the reference under the lock and beeps; no message is shown.
  if (text.empty()) {
    {
      ProjectLockGuard lock;
      ref = 0;
    }
    ui.Beep();
    return;
  }
  bool accepted = false;
  {
    ProjectLockGuard lock;
    ZUL_ASSERT(dev != nullptr);
    ZUL_ASSERT(fb != nullptr);
    // An AgrIndex outside 1..kMaxAgrs gives no aggregate, which the assertion below stops.
    kolt::TAgr* agr = fb->AgrIndex >= 1 && fb->AgrIndex <= kolt::kMaxAgrs ? dev->Agrs[fb->AgrIndex] : nullptr;
    ZUL_ASSERT(agr != nullptr);
    std::string fullName;
    uint32_t found = 0;
    // Kind 1 tries resolution by full name first; while found is still 0, the general resolution
    // follows.
    if (info && info->Kind == 1) kolt::ResolveFieldRefByFullName(dev, agr, fb, fullName, found, text);
    if (found == 0) kolt::ResolveFieldRef(dev, agr, fb, fullName, found, text);
    // A text that names nothing is refused rather than taken for an empty reference.
    TFB* target = found ? dev->GetFBByRef(found) : nullptr;
    if (target) {
      const int f = kolt::RefField(found);
      const TFieldInfoFull* d = f ? target->FieldInfoByIndex(f) : nullptr;
      // Accepted without a reference description, without a field description, or for kind 15;
      // otherwise the target field's type must fit the kind. A refused text leaves ref as it was.
      accepted = !info || !d || info->Kind == 15 || kolt::RefKindAccepts(info->Kind, d->DataType);
    }
    if (accepted) ref = found;
  }
  if (!accepted) ui.Ask(pel::MsgKind::Warning, "Неверная ссылка или не того типа", pel::mbCancel);
}

// list holds zero-based positions. Walking from the last position down keeps lower positions valid
// while entries shift. Example: n=4 and list {0, 2} removes position 3 and then position 1,
// clearing Ref(4) each time; callback then gets 3 and then 1, after the lock is released.
void DeleteRefListItems(TFB* fb, std::vector<int> list, const std::function<void(int)>& callback) {
  std::vector<int> removed;
  {
    ProjectLockGuard lock;
    ZUL_ASSERT(fb != nullptr);
    std::sort(list.begin(), list.end());
    const int n = fb->RefCount();
    for (int i = n; i >= 1; --i) {
      if (!std::binary_search(list.begin(), list.end(), i - 1)) continue;
      for (int j = i; j < n; ++j) fb->Ref(j) = fb->Ref(j + 1);
      // The vacated entry must not keep a copy of the reference that moved down.
      fb->Ref(n) = 0;
      removed.push_back(i);
    }
  }
  if (callback)
    for (int i : removed) callback(i);
}

// Works on kolt::DetailFB and kolt::DetailDevice and does nothing unless the reference names a
// described field. The data type is always copied; the name and comment are copied only on
// request.
void CopyFieldDescFromRef(int refNo, int field, bool copyName, bool copyComment) {
  ProjectLockGuard lock;
  TFB* fb = kolt::DetailFB;
  TDevice* dev = kolt::DetailDevice;
  ZUL_ASSERT(fb != nullptr && dev != nullptr);
  const uint32_t r = fb->Ref(refNo);
  TFB* target = dev->GetFBByRef(r);
  const TFieldInfoFull* src =
      target && kolt::RefField(r) != 0 ? target->FieldInfoByIndex(kolt::RefField(r)) : nullptr;
  if (!src) return;
  TFieldInfoFull* own = fb->FieldInfoByIndex(field);
  ZUL_ASSERT(own != nullptr);
  if (copyName) own->Name = src->Name;
  if (copyComment) own->Comment = src->Comment;
  own->DataType = src->DataType;
}

}  // namespace props
