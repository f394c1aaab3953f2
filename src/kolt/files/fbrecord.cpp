/*
 * Reads and writes the block records of a project stream in two passes: first one structure record
 * per block (type, placement, names, access), then one values record per block (references, field
 * values, field states, extra data). The sf flags choose which optional parts a stream holds, and
 * a stream must be read with the flags it was written with. A record header's aggregate byte may
 * be kRefOwnAgr or 0, meaning the aggregate named last, so LastAgrNumber is thread-local state
 * that ResetRecordReader must clear at each section start. RecordSource scopes the file name used
 * in damage messages and the list of slots skipped in the structure pass, whose values records are
 * then skipped quietly. A record that fails is reported and skipped by rewinding to its start.
 */
#include "kolt/files/fbrecord.h"

#include <algorithm>
#include <charconv>
#include <cstdio>
#include <cstring>
#include <memory>
#include <vector>

#include "kolt/base/qvbputil.h"
#include "kolt/block/fb.h"
#include "kolt/block/fbstring.h"
#include "kolt/block/qvaccess.h"
#include "kolt/block/qvfbutil.h"
#include "kolt/files/qvfile.h"
#include "kolt/files/qvflutil.h"
#include "kolt/files/real48.h"
#include "kolt/project/agr.h"
#include "kolt/project/device.h"
#include "kolt/project/qvproject.h"
#include "platform/blockmem.h"
#include "vante/codepage.h"
#include "vante/exceptions.h"
#include "vante/scope_exit.h"
#include "vante/textcase.h"

namespace kolt {

// Aggregate of the last header written or read; lets a header abbreviate a repeated aggregate.
thread_local uint8_t LastAgrNumber = 0;
// Added to aggregate numbers 1..kMaxAgrs in saved references when sfShiftAgr is set.
thread_local int AgrNumberShift = 0;

namespace {

// Never returns; hands the text to the assertion handler.
[[noreturn]] void Fail(const std::string& text) { vante::AssertFailed(text.c_str(), __FILE__, __LINE__); }

// E.g. aggregate 3, position 12, fourth byte 0 gives 3.12.0.
std::string HeaderText(int a, int p, int z) { return FormatText("%d.%d.%d", a, p, z); }

// HasExtra asked the way the checksum stream asks it: with the controller's online-data limit at 0xFB00.
bool HasExtraForDesign(TFB* fb, TDevice* dev) {
  ZUL_ASSERT(dev != nullptr);
  const uint16_t saved = dev->QvcMaxOnlineData;
  dev->QvcMaxOnlineData = 0xFB00;
  // Restores the limit even when HasExtra throws.
  const vante::ScopeExit restore([dev, saved] { dev->QvcMaxOnlineData = saved; });
  return fb->HasExtra();
}

uint32_t ReadRef(TQVStream& s) { return s.ReadDword(); }

// Type data is skipped by the rule every block type keeps (the self-check enforces it): type data that is
// not empty starts with the byte 255 and a word length; any other first byte belongs to the next element.
void SkipTypeData(TQVStream& s) {
  // Kept so that a first byte other than 255 is given back to the next element.
  const uint32_t at = s.Position();
  uint8_t first = 0;
  try {
    s.ReadByte(first);
  } catch (const EReadError&) {
    first = 0;  // the end of the stream: nothing follows
  } catch (const vante::EInOutError&) {
    first = 0;
  }
  if (first == 255) {
    // Skips exactly the stated number of bytes, leaving the stream after the type data.
    s.Skip(s.ReadWordValue());
    return;
  }
  s.Seek(at);
}

// The order of the values records of a section: the controller first, then each aggregate before its
// blocks, positions rising. A values record out of that order names a block the file did not mean.
// ResetRecordReader starts a section.
thread_local int32_t tValuesAfter = -1;
int32_t OrderKey(int a, int p) { return a == kRefDevice ? 0 : a * 65536 + p + 1; }

// The designer's structure records skipped in this load: their values records are skipped quietly.
thread_local std::vector<std::pair<const TDevice*, uint32_t>> tSkippedSlots;
bool WasSkipped(const TDevice* dev, int a, int p) {
  // Skipped slots are stored with field 0, so the lookup packs the key the same way.
  return std::find(tSkippedSlots.begin(), tSkippedSlots.end(),
                   std::make_pair(dev, PackRef(uint32_t(a), uint32_t(p), 0))) != tSkippedSlots.end();
}

// The name of the file being loaded, for the messages about its damage.
thread_local std::string tSourceName;

// The slot a record header names; nullptr when it is empty or does not exist.
TFB* SlotBlock(TDevice* dev, int a, int p) {
  // kRefDevice names the controller, position 0 the aggregate; otherwise the aggregate's block at
  // p, or nullptr when the aggregate is absent.
  if (a == kRefDevice) return dev;
  TAgr* agr = dev->Agrs[a];
  if (p == 0) return agr;
  return agr ? agr->FBAt(p) : nullptr;
}

// --- aggregate elements of the structure record ---
void SaveAgrStructure(TQVStream& s, TAgr* agr, uint32_t flags, int part) {
  // Only part 4 (the master word) and part 7 (the libraries as one CRLF-separated text) write
  // anything.
  switch (part) {
    case 4: s.WriteWord(agr->MasterAgr); break;
    case 7: {
      const std::vector<std::string>& libs = agr->Libraries;
      std::string text;
      for (size_t k = 0; k < libs.size(); ++k) {
        if (k) text += "\r\n";
        text += libs[k];
      }
      WriteString(s, text);
      break;
    }
    default: break;
  }
  (void)flags;
}

// Splits on CR, LF or CRLF; empty lines between breaks are kept, but a trailing break adds no
// empty line, e.g. "a\r\nb\n" gives a and b.
std::vector<std::string> SplitLines(const std::string& text) {
  std::vector<std::string> out;
  size_t start = 0;
  while (start < text.size()) {
    size_t end = text.find_first_of("\r\n", start);
    if (end == std::string::npos) end = text.size();
    out.push_back(text.substr(start, end - start));
    if (end < text.size() && text[end] == '\r' && end + 1 < text.size() && text[end + 1] == '\n') ++end;
    start = end + 1;
  }
  return out;
}

// Skips the optional parts after the flags word, in the order and widths LoadStructure reads them;
// the master word, group names and library text only for aggregates.
void SkipStructureBody(TQVStream& s, bool agr, uint32_t flags) {
  if (agr && (flags & sfAgrExtra)) s.Skip(2);
  if (flags & sfGlobalId) {
    SkipString(s);
    s.Skip(2);
  }
  if (flags & sfExecGroups) {
    s.Skip(1);
    if (agr) {
      const uint8_t n = s.ReadByteValue();
      for (int k = 0; k < n; ++k) SkipString(s);
    }
  }
  if (agr && (flags & sfAgrList)) SkipString(s);
  if (flags & sfMiddleLevel) {
    SkipString(s);
    SkipString(s);
  }
  if (flags & sfTrust) s.Skip((flags & sfWide) ? 4 : 2);
  // Permit bits are present with either flag, as in ReadNamesAndAccess.
  if (flags & (sfPermits | sfLockMask)) s.Skip((flags & sfWide) ? 2 : 1);
  if (flags & sfLockMask) s.Skip(8);
}

}  // namespace

// The access-kind bit of the fields this stream carries: design or saved values, with or without
// the middle level.
uint32_t CarriedFieldBit(uint32_t flags) {
  const bool design = (flags & sfDesignData) != 0, middle = (flags & sfMiddleLevel) != 0;
  if (design) return middle ? akDesignSU : akDesignNU;
  return middle ? akSavedSU : akSavedNU;
}

// --- values ---

int TypedValueSize(int type, uint32_t flags) {
  // -1 marks a string, whose length is in the stream; a real is 6 bytes in Real48 form; a block
  // reference is its 4-byte GlobalId.
  switch (type) {
    case dtNone: return 0;
    case dtBoolean:
    case dtByte: return 1;
    case dtWord:
    case dtSmallint: return 2;
    case dtInteger: return 4;
    case dtReal: return (flags & sfReal48) ? 6 : 4;
    case dtString: return -1;
    case dtBlock: return 4;
    default: Fail(FormatText("Неверный тип данных (%d)", type));
  }
}

// Values go in memory byte order; a string goes as CP1251 text and a block reference as its
// target's GlobalId, 0 for none.
void WriteTypedValue(TQVStream& s, int type, const void* addr, uint32_t flags) {
  switch (type) {
    case dtNone: break;
    case dtBoolean:
    case dtByte: s.Write(addr, 1); break;
    case dtWord:
    case dtSmallint: s.Write(addr, 2); break;
    case dtInteger: s.Write(addr, 4); break;
    case dtReal:
      if (flags & sfReal48) {
        float v;
        std::memcpy(&v, addr, 4);
        uint8_t r[6];
        SingleToReal48(v, r);
        s.Write(r, 6);
      } else {
        s.Write(addr, 4);
      }
      break;
    case dtString: WriteStringCp1251(s, StrView(*static_cast<const uint32_t*>(addr))); break;
    case dtBlock: {
      const TFB* target = BlockFromCell(*static_cast<const uint32_t*>(addr));
      s.WriteDword(target ? target->GlobalId : 0);
      break;
    }
    default: Fail(FormatText("Неверный тип данных (%d)", type));
  }
}

void ReadTypedValue(TQVStream& s, int type, void* addr, uint32_t flags) {
  switch (type) {
    case dtNone: break;
    case dtBoolean:  // 0 or 1 in memory, whatever the file holds
      *static_cast<uint8_t*>(addr) = s.ReadByteValue() != 0 ? 1 : 0;
      break;
    case dtByte: s.Read(addr, 1); break;
    case dtWord:
    case dtSmallint: s.Read(addr, 2); break;
    case dtInteger: s.Read(addr, 4); break;
    case dtReal:
      if (flags & sfReal48) {
        uint8_t r[6];
        s.Read(r, 6);
        const float v = Real48ToSingle(r);
        std::memcpy(addr, &v, 4);
      } else {
        s.Read(addr, 4);
      }
      break;
    case dtString: StrSet(*static_cast<uint32_t*>(addr), ReadStringCp1251(s)); break;
    case dtBlock: {
      const uint32_t id = s.ReadDword();
      TFB* target = nullptr;
      TProject* prj = CurrentProject();
      // Id 0, an id above 0xFFFF, or a project with no GlobalIds yet leaves the target null;
      // ToGuest(null) is stored in that case too.
      if (id != 0 && id <= 0xFFFF && prj && prj->HighestGlobalId != 0)
        target = prj->FindFBByGlobalId(int(id));
      *static_cast<uint32_t*>(addr) = platform::ToGuest(target);
      break;
    }
    default: Fail(FormatText("Неверный тип данных (%d)", type));
  }
}

namespace {
void SkipTypedValue(TQVStream& s, int type, uint32_t flags) {
  // Size -1 means a string, skipped by its own length.
  const int n = TypedValueSize(type, flags);
  if (n < 0)
    SkipString(s);
  else
    s.Skip(uint16_t(n));
}
}  // namespace

// User level and override go only with sfPermits, as ReadFieldState expects.
void WriteFieldState(TQVStream& s, const TFieldState& st, uint32_t flags) {
  s.WriteByte(st.Archive);
  s.WriteByte(st.SendUp);
  if (flags & sfPermits) {
    s.WriteByte(st.UserLevel);
    s.WriteByte(st.Override);
  }
}

void ReadFieldState(TQVStream& s, TFieldState& st, uint32_t flags, int accessKind) {
  // The state before reading, normally the defaults set by InitFieldState.
  const TFieldState def = st;
  st.Archive = s.ReadByteValue() != 0 ? 1 : 0;
  st.SendUp = s.ReadByteValue() != 0 ? 1 : 0;
  if (flags & sfPermits) {
    const uint8_t level = s.ReadByteValue();
    st.Override = s.ReadByteValue();
    // A level for a field whose access kind is not editable is dropped and its override bit 4
    // cleared.
    if (AccessKindEditable(accessKind))
      st.UserLevel = level;
    else
      st.Override &= uint8_t(~4u);
  }
  // Override bits 1, 2 and 4 mark archive, send-up and level differing from def; e.g. default
  // Archive 0 with file byte 1 sets bit 1.
  if (st.Archive != def.Archive) st.Override |= 1;
  if (st.SendUp != def.SendUp) st.Override |= 2;
  if (st.UserLevel != def.UserLevel) st.Override |= 4;
}

// --- references ---

uint32_t NormalizeGlobalRef(TDevice* dev, uint32_t ref) {
  // Only GlobalId references change: one naming this controller gets the controller form, one
  // naming a block of this device gets aggregate and position, and any other gives 0; the field is
  // kept.
  if (RefAgr(ref) != kRefByGlobalId) return ref;
  TFB* target = dev->GetFBByRef(ref);
  if (!target) return 0;
  if (target == dev) return PackRef(kRefDevice, 0, RefField(ref));
  if (target->AgrIndex != kRefDevice && target->DevIndex == dev->DevIndex)
    return PackRef(target->AgrIndex, target->FBIndex, RefField(ref));
  return 0;
}

// A reference to a virtual field (above the own fields, up to NFields) goes to the extender that
// owns it, with the owner's field index; any other reference passes unchanged.
uint32_t ApplyExtenderRef(TDevice* dev, uint32_t ref) {
  const int f = RefField(ref);
  if (f == 0) return ref;
  TFB* target = dev->GetFBByRef(ref);
  if (!target || f <= target->OwnFieldCount || f > target->NFields) return ref;
  TFB* owner = nullptr;
  int ownerField = 0;
  ZUL_ASSERT(target->VirtualFieldOwner(f, owner, ownerField));
  ZUL_ASSERT(owner != nullptr);
  ZUL_ASSERT(IsExtender(owner));
  ZUL_ASSERT_MSG(owner != target, "Расширение самого себя запрещено");
  return PackRef(owner->AgrIndex, owner->FBIndex, uint32_t(ownerField));
}

// Empty without a project, device, block or field description; otherwise the block's full name,
// plus ".field" when a field is named.
std::string RefFullName(TDevice* dev, uint32_t ref) {
  TProject* prj = CurrentProject();
  if (!prj || !dev) return {};
  TFB* target = dev->GetFBByRef(ref);
  if (!target) return {};
  std::string name = prj->GetFullFBName(target, false);
  if (RefField(ref) != 0) {
    const TFieldInfoFull* d = target->FieldInfoByIndex(RefField(ref));
    if (!d) return {};
    name += "." + d->Name;
  }
  return name;
}

// When the hook is unset or allows it, the block takes the file's count and a failure is reported;
// otherwise a differing count is only reported.
void CheckRefCount(TFB* fb, int count) {
  const auto& hook = FbUtilHooksRef().OnCanSetRefCount;
  if (!hook || hook(fb)) {
    try {
      fb->SetRefCount(count);
    } catch (const vante::EAbort&) {
      throw;
    } catch (const std::exception&) {
      ShowError(FormatText(
          "Для ФБ %s не удалось установить количество ссылок (SetNRefs)\r\nВ файле записано %d ссылок, а "
          "установлено %d ссылок.",
          FBNameAndType(fb).c_str(), count, fb->RefCount()));
    }
  } else if (fb->RefCount() != count) {
    ShowError(FormatText("Для ФБ %s в файле записано %d ссылок, а должно быть %d ссылок.",
                         FBNameAndType(fb).c_str(), count, fb->RefCount()));
  }
  // The entries follow the count the block settled on.
  fb->Refs.resize(size_t(fb->RefCount()), 0);
}

// --- the values body ---

void SaveFbValues(TQVStream& s, TFB* fb, TDevice* dev, uint32_t flags) {
  ZUL_ASSERT(flags & sfValuesPass);
  const bool design = (flags & sfDesignData) != 0;
  const int nrefs = fb->RefCount();
  // Design streams omit the count byte for blocks with extra data.
  if (!design || !HasExtraForDesign(fb, dev)) s.WriteByte(uint8_t(nrefs));
  if (!design) {
    for (int i = 1; i <= nrefs; ++i) {
      uint32_t ref = fb->Ref(i);
      // Without sfShiftAgr, a virtual-field reference points at its extender first.
      if (!(flags & sfShiftAgr) && dev) ref = ApplyExtenderRef(dev, ref);
      if (!(flags & sfMiddleLevel)) {
        const TRefInfo* info = fb->RefInfoByIndex(i);
        // Lower-level streams store 0 for request kinds 4, 5 and 10 and turn GlobalId references
        // into positions.
        if (info && (info->ReqKind == 4 || info->ReqKind == 5 || info->ReqKind == 10)) ref = 0;
        if (dev) ref = NormalizeGlobalRef(dev, ref);
      }
      std::string full;
      if (flags & sfFullNames) full = RefFullName(dev, ref);
      uint8_t a = RefAgr(ref);
      // E.g. a block of aggregate 3 referring to 3.7 writes kRefOwnAgr as the aggregate byte,
      // unless sfOwnAgr.
      if (!(flags & sfOwnAgr) && a != 0 && a == fb->AgrIndex) a = kRefOwnAgr;
      if ((flags & sfShiftAgr) && a >= 1 && a <= kMaxAgrs) a = uint8_t(a + AgrNumberShift);
      // Only the low byte, the aggregate number, is replaced.
      ref = (ref & ~0xFFu) | a;
      s.WriteDword(ref);
      if (flags & sfSlotNames) {
        const TRefInfo* info = fb->RefInfoByIndex(i);
        WriteString(s, info ? info->Name : std::string());
      }
      if (flags & sfFullNames) WriteString(s, full);
    }
  }
  const uint32_t carried = CarriedFieldBit(flags);
  const uint32_t countAt = s.Position();
  // Placeholder count, patched after the loop; only fields carrying this stream's bit are written.
  s.WriteByte(255);
  int written = 0;
  for (int j = 1; j <= fb->OwnFieldCount; ++j) {
    const TFieldInfoFull* d = fb->FieldInfoByIndex(j);
    ZUL_ASSERT(d != nullptr);
    if (!(AccessKindFlags(d->AccessKind) & carried)) continue;
    const void* p = fb->FieldByIndex(j);
    if (!p)
      Fail(FormatText("Адрес <Nil> у поля %s (%d) в ФБ %s.", d->Name.c_str(), j, FBNameAndType(fb).c_str()));
    // The loader finds fields by the stored index, so it must equal the field's position.
    if (d->FldInd != j)
      Fail(FormatText("Неверный индекс поля ФБ %s. Должно быть %d, а FldInd выдает %d",
                      FBNameAndType(fb).c_str(), j, d->FldInd));
    s.WriteByte(d->FldInd);
    if (flags & sfMiddleLevel) {
      WriteString(s, d->Name);
      s.WriteByte(d->DataType);
    }
    WriteTypedValue(s, d->DataType, p, flags);
    ++written;
  }
  const uint32_t end = s.Position();
  s.Seek(countAt);
  s.WriteByte(uint8_t(written));
  s.Seek(end);
  if (flags & sfMiddleLevel) {
    s.WriteByte(fb->OwnFieldCount);
    // One state per own field; missing stored states are written as defaults.
    for (int j = 1; j <= fb->OwnFieldCount; ++j)
      WriteFieldState(s, size_t(j) <= fb->FieldStates.size() ? fb->FieldStates[size_t(j - 1)] : TFieldState{},
                      flags);
  }
}

void LoadFbValues(TQVStream& s, TDevice* dev, TFB* fb, uint32_t flags) {
  ZUL_ASSERT(flags & sfValuesPass);
  const int count = s.ReadByteValue();
  // The slots follow the block's settled count and start at 0, so references the file omits stay
  // empty.
  CheckRefCount(fb, count);
  std::fill(fb->Refs.begin(), fb->Refs.end(), 0u);
  const int slots = int(fb->Refs.size());
  for (int i = 1; i <= count; ++i) {
    uint32_t ref = ReadRef(s);
    const uint8_t a = RefAgr(ref);
    // E.g. in aggregate 3, aggregate byte 0 on a nonzero reference at position 7 becomes 3.7.
    if (a == kRefOwnAgr || (a == 0 && ref != 0)) ref = (ref & ~0xFFu) | uint8_t(fb->AgrIndex);
    // Renumbering would carry a position beyond the limit into the field byte.
    if (RefAgr(ref) >= 1 && RefAgr(ref) <= kMaxAgrs && RefPos(ref) > kMaxRecordPosition)
      Fail(FormatText("Позиция %d ссылки %d за пределом в ФБ %s", RefPos(ref), i, FBNameAndType(fb).c_str()));
    // Goes to slot i unless its saved name differs from slot i's name; then it goes to the last
    // slot of that name, or is dropped when no slot has it.
    int slot = i;
    if (flags & sfSlotNames) {
      const std::string name = ReadString(s);
      if (!name.empty() && fb->RefSlotsNamed()) {
        const TRefInfo* own = i <= slots ? fb->RefInfoByIndex(i) : nullptr;
        if (i > slots || !own || !vante::SameText(own->Name, name)) {
          slot = 0;
          for (int r = 1; r <= slots; ++r)
            if (const TRefInfo* info = fb->RefInfoByIndex(r); info && vante::SameText(info->Name, name))
              slot = r;
        }
      }
    }
    if (flags & sfFullNames) {
      const std::string full = ReadString(s);
      // A stale full name is parsed anew; the result is kept when it names an aggregate, or always
      // with sfTypeDataFirst.
      if (!full.empty() && full != RefFullName(dev, ref)) {
        TProject* prj = CurrentProject();
        const uint32_t found = prj ? prj->ParseFieldRef(full, fb) : 0;
        if (RefAgr(found) != 0 || (flags & sfTypeDataFirst)) ref = found;
      }
    }
    if (slot >= 1 && slot <= slots) fb->Ref(slot) = ref;
  }
  const uint32_t carried = CarriedFieldBit(flags);
  const int n = s.ReadByteValue();
  for (int k = 1; k <= n; ++k) {
    int j = s.ReadByteValue();
    if (j == 0)
      Fail(
          FormatText("Неверный номер поля (%d) у поля %d из %d в ФБ %s", j, k, n, FBNameAndType(fb).c_str()));
    TFieldInfoFull* d = nullptr;
    int type;
    // Middle-level records carry the field's name and type; the index is used if the name matches,
    // else the name, and the field may stay unfound.
    if (flags & sfMiddleLevel) {
      const std::string name = ReadString(s);
      type = s.ReadByteValue();
      if (type > dtBlock)
        Fail(FormatText("Неверный тип данных (%d) у поля номер %d (%d из %d) в ФБ %s", type, j, k, n,
                        FBNameAndType(fb).c_str()));
      d = j <= fb->NFields ? fb->FieldInfoByIndex(j) : nullptr;
      if (!d || !vante::SameText(d->Name, name)) {
        const int byName = fb->FieldByName(name);
        d = byName ? fb->FieldInfoByIndex(byName) : nullptr;
      }
    } else {
      d = fb->FieldInfoByIndex(j);
      if (!d)
        Fail(FormatText("Не найдено поле (FldInfoByIndex) номер %d (%d из %d) в ФБ %s", j, k, n,
                        FBNameAndType(fb).c_str()));
      type = d->DataType;
    }
    void* p = d ? fb->FieldByIndex(d->FldInd) : nullptr;
    // Otherwise the value is skipped by its stored type, which keeps the stream aligned.
    if (d && d->DataType == type && p && (AccessKindFlags(d->AccessKind) & carried))
      ReadTypedValue(s, type, p, flags);
    else
      SkipTypedValue(s, type, flags);
  }
  if (flags & sfMiddleLevel) {
    const int states = s.ReadByteValue();
    const int own = fb->OwnFieldCount;
    for (int j = 1; j <= states; ++j) {
      if (j <= own && size_t(j) <= fb->FieldStates.size()) {
        // Reset first, so the override bits are computed against the defaults; states beyond the
        // own fields are skipped at a fixed width.
        fb->InitFieldState(j);
        ReadFieldState(s, fb->FieldStates[size_t(j - 1)], flags, fb->FieldAccessKind(j));
      } else {
        s.Skip((flags & sfPermits) ? 4 : 2);
      }
    }
  }
}

void SkipFbValues(TQVStream& s, uint32_t flags) {
  ZUL_ASSERT(flags & sfValuesPass);
  // Skipping needs the names and types that only middle-level records carry, so a lower-level
  // stream aborts the load.
  if (!(flags & sfMiddleLevel)) {
    ShowError("Невозможно пропустить значения полей ФБ в файле данных нижнего уровня");
    vante::Abort();
  }
  const int count = s.ReadByteValue();
  for (int i = 0; i < count; ++i) {
    // The 4-byte reference, then its optional names.
    s.Skip(4);
    if (flags & sfSlotNames) SkipString(s);
    if (flags & sfFullNames) SkipString(s);
  }
  const int n = s.ReadByteValue();
  for (int k = 0; k < n; ++k) {
    s.Skip(1);
    SkipString(s);
    const int type = s.ReadByteValue();
    if (type > dtBlock) Fail("Невозможно пропустить значения полей ФБ из-за неверного типа данных");
    SkipTypedValue(s, type, flags);
  }
  const int states = s.ReadByteValue();
  for (int j = 0; j < states; ++j) s.Skip((flags & sfPermits) ? 4 : 2);
}

// --- records ---

void SaveAgrGroups(TQVStream& s, TFB* fb) {
  // Every block writes its category; only aggregates add their group names, at most 255 for the
  // count byte.
  ZUL_ASSERT(fb != nullptr);
  s.WriteByte(fb->Category);
  if (!IsAggregate(fb)) return;
  const std::vector<std::string>& groups = static_cast<TAgr*>(fb)->Groups;
  ZUL_ASSERT(groups.size() <= 255);
  s.WriteByte(uint8_t(groups.size()));
  for (const std::string& g : groups) WriteString(s, g);
}

void LoadAgrGroups(TQVStream& s, TFB* fb) {
  ZUL_ASSERT(fb != nullptr);
  fb->Category = s.ReadByteValue();
  if (!IsAggregate(fb)) return;
  const int n = s.ReadByteValue();
  std::vector<std::string> groups;
  for (int k = 0; k < n; ++k) groups.push_back(ReadString(s));
  static_cast<TAgr*>(fb)->Groups = std::move(groups);
}

void SaveFbRecord(TQVStream& s, TFB* fb, TDevice* dev, uint32_t flags) {
  ZUL_ASSERT(fb != nullptr);
  // fbOnlySU blocks are left out of lower-level streams entirely, header included.
  if ((fb->Flags & fbOnlySU) && !(flags & sfMiddleLevel)) return;
  const bool agr = IsAggregate(fb);
  const bool device = fb->AgrIndex == kRefDevice;
  // Header.
  uint8_t a;
  // E.g. aggregate 2, blocks 2.1 and 2.2, then aggregate 3 write 2, kRefOwnAgr, kRefOwnAgr, 3.
  if (device) {
    a = kRefDevice;
    LastAgrNumber = 0;
  } else if (agr || fb->AgrIndex != LastAgrNumber) {
    a = uint8_t(fb->AgrIndex);
    LastAgrNumber = a;
  } else {
    a = kRefOwnAgr;
  }
  s.WriteByte(a);
  // An aggregate record has position 0; the fourth byte is always 0 and the loader rejects others.
  s.WriteWord(agr ? 0 : fb->FBIndex);
  s.WriteByte(0);

  if (flags & sfValuesPass) {
    if (!(flags & sfTypeDataFirst)) fb->SaveTypeData(s, flags);
    SaveFbValues(s, fb, dev, flags);
    // Design streams omit extra data for blocks with extra, as with the count byte.
    if (!(flags & sfDesignData) || !HasExtraForDesign(fb, dev)) fb->SaveExtra(s, flags);
    return;
  }

  s.WriteWord(fb->BaseType);
  s.WriteWord(fb->SubType);
  s.WriteWord(fb->Modifier);
  int elements = fb->GetNRefs();
  // In lower-level streams an aggregate stores LowerLevelCount instead of its reference count.
  if (agr && !(flags & sfMiddleLevel)) elements = static_cast<TAgr*>(fb)->LowerLevelCount();
  s.WriteWord(uint16_t(elements));
  // The loader rejects bits outside kRecordFlagBits.
  s.WriteWord(uint16_t(fb->Flags & kRecordFlagBits));
  if (agr && (flags & sfAgrExtra)) SaveAgrStructure(s, static_cast<TAgr*>(fb), flags, 4);
  if (flags & sfGlobalId) {
    // An empty string precedes the GlobalId word.
    WriteEmptyString(s);
    s.WriteWord(fb->GlobalId);
  }
  if (flags & sfExecGroups) SaveAgrGroups(s, fb);
  if (agr && (flags & sfAgrList)) SaveAgrStructure(s, static_cast<TAgr*>(fb), flags, 7);
  if (flags & sfMiddleLevel) {
    WriteString(s, fb->Name);
    WriteString(s, fb->Comment);
  }
  if (flags & sfTrust) {
    if (flags & sfWide) {
      s.WriteDword(fb->TrustModes);
    } else {
      // The narrow forms need trust modes to fit a word and permit bits a byte.
      ZUL_ASSERT(fb->TrustModes <= 0xFFFF);
      s.WriteWord(uint16_t(fb->TrustModes));
    }
  }
  if (flags & sfPermits) {
    if (flags & sfWide) {
      s.WriteWord(fb->PermitBits);
    } else {
      ZUL_ASSERT(fb->PermitBits <= 0xFF);
      s.WriteByte(uint8_t(fb->PermitBits));
    }
  }
  if (flags & sfTypeDataFirst) fb->SaveTypeData(s, flags);
}

void SkipFbRecord(TQVStream& s, TDevice* dev, uint32_t flags) {
  ZUL_ASSERT(dev != nullptr);
  uint8_t a = s.ReadByteValue();
  s.ReadWordValue();
  s.Skip(1);
  // LastAgrNumber itself is not updated here.
  if (a == kRefOwnAgr || a == 0) a = LastAgrNumber;
  if (flags & sfValuesPass) {
    if (!(flags & sfTypeDataFirst)) SkipTypeData(s);
    SkipFbValues(s, flags);
    // Extra data is skipped as a word length followed by that many bytes.
    s.Skip(s.ReadWordValue());
    return;
  }
  uint16_t t[3];
  for (uint16_t& w : t) w = s.ReadWordValue();
  // Element count and flags word.
  s.Skip(4);
  // The aggregate parts are skipped only when the type is an aggregate and the header is not the
  // controller's.
  SkipStructureBody(s, t[0] == catAggregate && a != kRefDevice, flags);
  if (flags & sfTypeDataFirst) SkipTypeData(s);
}

// Clears the last aggregate and the values order, so a section's first values record may have any
// key.
void ResetRecordReader() {
  LastAgrNumber = 0;
  tValuesAfter = -1;
}

// Restores the outer file name on destruction; the skipped-slot list is cleared at both ends.
RecordSource::RecordSource(const std::string& name) : saved_(std::move(tSourceName)) {
  tSourceName = name;
  tSkippedSlots.clear();
}

RecordSource::~RecordSource() {
  tSourceName = std::move(saved_);
  tSkippedSlots.clear();
}

std::string DamageLocation(uint32_t offset) {
  // E.g. a.prj at offset 120 gives CRLF, "a.prj, ", the offset word and 120.
  return "\r\n" + (tSourceName.empty() ? std::string() : tSourceName + ", ") + "смещение " +
         std::to_string(offset);
}

std::string FailureText(const std::exception& e) {
  // Assertion failures give their own text, others what().
  if (const auto* a = dynamic_cast<const vante::EAssertionFailed*>(&e)) return a->Text();
  return e.what();
}

namespace {

bool HasType(const TFB* fb, const uint16_t (&t)[3]) {
  return fb->BaseType == t[0] && fb->SubType == t[1] && fb->Modifier == t[2];
}

// One record read by LoadFbRecord: its header, the block it names, and a block made for it that is
// not placed yet (destroyed when the record fails).
class RecordLoad {
public:
  // The start offset and LastAgrNumber are kept so a failed record can be skipped from its header.
  RecordLoad(TQVStream& s, TDevice* dev, uint32_t flags)
      : s_(s), dev_(dev), flags_(flags), start_(s.Position()), lastBefore_(LastAgrNumber) {
    a_ = s.ReadByteValue();
    p_ = s.ReadWordValue();
    z_ = s.ReadByteValue();
  }

  void Load() {
    FindSlot();
    if (flags_ & sfValuesPass)
      LoadValues();
    else
      LoadStructure();
  }

  // A failed record is shown, with the file and the offset where it stopped, and skipped; the load goes
  // on in the designer and ends with a silent abort elsewhere.
  void SkipAfterFailure(const std::exception& e) {
    uint32_t stopped = start_;
    try {
      // The position may be unreadable after a stream error; the start is used then.
      stopped = s_.Position();
    } catch (...) {}
    const bool madeHere = created_ != nullptr;
    created_.reset();
    // An unplaced block made here is destroyed, so the message names the header instead.
    const std::string what = fb_ && !madeHere ? DescribeFB(fb_) : "ФБ " + Header();
    ShowError(FormatText("На %s проходе не удалось загрузить %s из-за ошибки:\r\n<%s>.",
                         (flags_ & sfValuesPass) ? "втором" : "первом", what.c_str(),
                         FailureText(e).c_str()) +
              DamageLocation(stopped));
    if (ProgramKind.load(std::memory_order_relaxed) != 1) vante::Abort();
    try {
      // FindSlot may have changed LastAgrNumber, so it is restored before the whole record is
      // skipped.
      s_.Seek(start_);
      LastAgrNumber = lastBefore_;
      SkipFbRecord(s_, dev_, flags_);
    } catch (const vante::EAbort&) {
      throw;
    } catch (...) {
      vante::Abort();  // the record cannot even be skipped: nothing after it can be trusted
    }
    const bool slotKnown = a_ == kRefDevice || (a_ >= 1 && a_ <= kMaxAgrs && p_ <= kMaxRecordPosition);
    // A valid slot left empty in the structure pass is remembered, so its values record is skipped
    // instead of failing.
    if (!(flags_ & sfValuesPass) && slotKnown && !SlotBlock(dev_, a_, p_))
      tSkippedSlots.emplace_back(dev_, PackRef(a_, p_, 0));
  }

private:
  std::string Header() const { return HeaderText(a_, p_, z_); }

  // The header names the controller or a position of aggregate 1-63 (254 and 0: the aggregate named
  // last); the block found there must stand where the header says.
  void FindSlot() {
    if (z_ != 0) Fail("Ненулевой четвёртый байт заголовка записи ФБ " + Header());
    // kRefOwnAgr and 0 take the aggregate named last; an explicit aggregate or the controller
    // updates it.
    if (a_ == kRefOwnAgr || a_ == 0) {
      a_ = LastAgrNumber;
    } else if (a_ >= 1 && a_ <= kMaxAgrs) {
      LastAgrNumber = a_;
    } else if (a_ == kRefDevice) {
      LastAgrNumber = 0;
    }
    if (!(a_ == kRefDevice || (a_ >= 1 && a_ <= kMaxAgrs)))
      Fail("Неверный номер агрегата в заголовке записи ФБ " + Header());
    if (a_ != kRefDevice && p_ > kMaxRecordPosition)
      Fail("Неверная позиция в заголовке записи ФБ " + Header());
    fb_ = SlotBlock(dev_, a_, p_);
    // A block found must report the header's aggregate and position.
    if (fb_ && fb_ != dev_ && (fb_->AgrIndex != a_ || fb_->FBIndex != p_)) {
      ShowError("Wrong Ref=" + Header() + " FB " + FBNameAndType(fb_));
      Fail("Wrong Ref=" + Header());
    }
    if (flags_ & sfValuesPass) {
      const int32_t key = OrderKey(a_, p_);
      // Keys must rise within a section, e.g. 2.5 after 2.7 fails.
      if (tValuesAfter >= 0 && key <= tValuesAfter)
        Fail("Запись значений ФБ " + Header() + " не на своём месте в секции");
      // An empty slot fails unless its structure record was skipped.
      if (!fb_ && !WasSkipped(dev_, a_, p_)) Fail("Нет ФБ для записи значений " + Header());
      tValuesAfter = key;
    }
  }

  // The values record: type data (unless the structure record carried it), values and extra data; for
  // an empty slot all of it is skipped.
  void LoadValues() {
    if (fb_) {
      if (!(flags_ & sfTypeDataFirst)) fb_->LoadTypeData(s_, flags_);
      LoadFbValues(s_, dev_, fb_, flags_);
      if (IsAggregate(fb_) && (flags_ & sfAgrExtra))
        static_cast<TAgr*>(fb_)->SetParent(static_cast<TAgr*>(fb_)->LoadedMaster);
      // References are resolved after loading and before the extra data.
      fb_->InitRefsPtr(dev_);
      fb_->LoadExtra(s_, flags_);
    } else {  // the designer skipped its structure record
      if (!(flags_ & sfTypeDataFirst)) SkipTypeData(s_);
      SkipFbValues(s_, flags_);
      s_.Skip(s_.ReadWordValue());
    }
  }

  // The structure record: the slot gets a block of the record's type, which then takes the record's
  // settings.
  void LoadStructure() {
    uint16_t t[3];
    for (uint16_t& w : t) w = s_.ReadWordValue();
    const uint16_t elements = s_.ReadWordValue();
    const uint16_t fileFlags = s_.ReadWordValue();
    // Unknown flag bits fail the record instead of being lost.
    if (fileFlags & ~kRecordFlagBits)
      Fail(FormatText("Неизвестные флаги %04X в записи ФБ %s", fileFlags, Header().c_str()));
    // Position 0 outside the controller marks an aggregate record.
    const bool agrRecord = a_ != kRefDevice && p_ == 0;
    uint16_t master = 0;
    if (agrRecord && (flags_ & sfAgrExtra)) master = s_.ReadWordValue();
    // A block of the right type is kept and refilled; a block of another type is replaced.
    if (fb_ && !HasType(fb_, t)) DropMistypedBlock(t);
    if (!fb_)
      CreateBlock(t, agrRecord);
    else
      ZUL_ASSERT(HasType(fb_, t));
    ReadPlacement(elements, fileFlags, master);
    ReadNamesAndAccess();
    if (flags_ & sfTypeDataFirst) fb_->LoadTypeData(s_, flags_);
  }

  // A block of another type in the slot goes (a controller cannot); a fixed position of a table
  // aggregate says so first.
  void DropMistypedBlock(const uint16_t (&t)[3]) {
    if (fb_ == dev_) Fail("Неверный тип контроллера " + FBTypeToText(t[0], t[1], t[2]));
    TAgr* owner = p_ ? dev_->Agrs[a_] : nullptr;
    if (owner && p_ <= owner->FixedCount()) {
      ShowError(FormatText(
          "Неверный тип ФБ %s (%s) в табличном агрегате %s.\r\nДолжен быть тип %s, а в проекте записан "
          "тип %s\r\nНе забудьте реконструировать ФБ!",
          (dev_->Name + "." + fb_->Name).c_str(), Header().c_str(), (dev_->Name + "." + owner->Name).c_str(),
          FBTypeNameOf(fb_).c_str(), FBTypeName(t[0], t[1], t[2]).c_str()));
    }
    // The block is unhooked from the device's table or through its aggregate, then deleted.
    if (p_ == 0) {
      dev_->Agrs[a_] = nullptr;
    } else {
      owner->TakeFB(p_);
    }
    delete fb_;
    fb_ = nullptr;
  }

  // A new block of the record's type, placed in the slot.
  void CreateBlock(const uint16_t (&t)[3], bool agrRecord) {
    // A block record needs its aggregate already in the device.
    if (!agrRecord && !dev_->Agrs[a_]) Fail("Нет агрегата для ФБ " + Header());
    // The type must fit the place before a block of it is made: a constructor may expect its place
    // (a block's aggregate) to exist.
    if (agrRecord != (t[0] == catAggregate) || t[0] == catController)
      Fail("Тип ФБ " + FBTypeToText(t[0], t[1], t[2]) + " не подходит к месту записи " + Header());
    // created_ owns the new block until it is placed; a failure before that destroys it.
    created_.reset(CreateFbByType(dev_, PackRef(a_, p_, 0), t[0], t[1], t[2]));
    fb_ = created_.get();
    if (fb_->AgrIndex != a_ || fb_->FBIndex != p_)
      Fail("Созданный ФБ " + FBTypeToText(t[0], t[1], t[2]) + " не на своём месте " + Header());
    if (agrRecord) {
      ZUL_ASSERT(fb_->BaseType == catAggregate);
      dev_->PutAgr(static_cast<TAgr*>(fb_));
    } else {
      TAgr* owner = dev_->Agrs[a_];
      // A position beyond the aggregate's count fails before the block is put.
      if (p_ > owner->Count()) Fail("Позиция " + Header() + " за пределами агрегата");
      owner->PutFB(fb_);
    }
    (void)created_.release();  // placed: the slot owns it now
  }

  // Placement flags, reference count, GlobalId, fields; an aggregate's master, groups and libraries.
  void ReadPlacement(uint16_t elements, uint16_t fileFlags, uint16_t master) {
    TFB* fb = fb_;
    // The file's placement flags are merged with the block's current flags.
    fb->Flags = SetPlaceFlags(fileFlags, fb->Flags);
    if (fb->GetNRefs() != elements) fb->SetNRefs(elements);
    if (flags_ & sfGlobalId) {
      SkipString(s_);
      fb->GlobalId = s_.ReadWordValue();
    }
    fb->InitFields();
    const bool agr = IsAggregate(fb);
    // Stored only; LoadValues makes it the parent.
    if (agr) static_cast<TAgr*>(fb)->LoadedMaster = master;
    if (flags_ & sfExecGroups) LoadAgrGroups(s_, fb);
    if (agr && (flags_ & sfAgrList)) static_cast<TAgr*>(fb)->Libraries = SplitLines(ReadString(s_));
  }

  // Name and comment (or the catalogue's default name), trust modes, permit bits and, in older files,
  // the mask of locked fields.
  void ReadNamesAndAccess() {
    TFB* fb = fb_;
    if (flags_ & sfMiddleLevel) {
      fb->Name = ReadString(s_);
      fb->Comment = ReadString(s_);
    } else if (FbUtilHooksRef().OnDefaultFBName) {
      FbUtilHooksRef().OnDefaultFBName(fb, fb->Name);
    }
    if (flags_ & sfTrust) fb->TrustModes = (flags_ & sfWide) ? s_.ReadDword() : s_.ReadWordValue();
    if (flags_ & (sfPermits | sfLockMask))
      fb->PermitBits = (flags_ & sfWide) ? s_.ReadWordValue() : s_.ReadByteValue();
    if (flags_ & sfLockMask) {
      uint8_t mask[8];
      s_.Read(mask, 8);
      // Field i is bit (i-1)%8 of byte (i-1)/8, e.g. field 10 is bit 1 of byte 1; a set bit gives
      // level 4, a clear one the default, and fields above 64 are left alone.
      const int last = std::min<int>(fb->NFields, 64);
      for (int i = 1; i <= last && size_t(i) <= fb->FieldStates.size(); ++i)
        fb->FieldStates[size_t(i - 1)].UserLevel =
            (mask[(i - 1) / 8] >> ((i - 1) % 8)) & 1 ? 4 : DefaultUserLevel(fb->FieldAccessKind(i));
    }
  }

  TQVStream& s_;
  TDevice* dev_;
  const uint32_t flags_;
  const uint32_t start_;
  const uint8_t lastBefore_;
  uint8_t a_ = 0;
  uint16_t p_ = 0;
  uint8_t z_ = 0;
  TFB* fb_ = nullptr;
  std::unique_ptr<TFB> created_;
};

}  // namespace

void LoadFbRecord(TQVStream& s, TDevice* dev, uint32_t flags) {
  ZUL_ASSERT(dev != nullptr);
  RecordLoad record(s, dev, flags);
  try {
    // EAbort passes on; any other failure is shown and the record skipped, so the next record can
    // be read.
    record.Load();
  } catch (const vante::EAbort&) {
    throw;
  } catch (const std::exception& e) {
    record.SkipAfterFailure(e);
  }
}

void WriteProjectHeader(TQVStream& s, int deviceCount) {
  s.WriteDword(kProjectMagic);
  // The device count is narrowed to a byte.
  s.WriteByte(uint8_t(deviceCount));
}

// --- designer support ---

void SnapshotEditedFB(TQVMemStream& s, uint32_t accessBit) {
  TFB* fb = CurrentFB;
  ZUL_ASSERT(fb != nullptr);
  // Serialized without flags; a field with no address is left out.
  s.Seek(0);
  for (int i = 1; i <= fb->NFields; ++i) {
    const TFieldInfoFull* d = fb->FieldInfoByIndex(i);
    if (!d || !(AccessKindFlags(d->AccessKind) & accessBit)) continue;
    const void* p = fb->FieldByIndex(i);
    if (p) WriteTypedValue(s, d->DataType, p, 0);
  }
  // Cuts off any longer earlier content.
  s.Truncate();
}

// The current fields carrying akDirectiveValueChannel are serialized the same way and compared at
// the same offsets, so the snapshot must hold the same fields in the same order.
void ApplyEditedFBChanges(TQVMemStream& s, const TQVMemStream& snapshot) {
  TFB* fb = CurrentFB;
  ZUL_ASSERT(fb != nullptr);
  s.Seek(0);
  for (int i = 1; i <= fb->NFields; ++i) {
    const TFieldInfoFull* d = fb->FieldInfoByIndex(i);
    if (!d || !(AccessKindFlags(d->AccessKind) & akDirectiveValueChannel)) continue;
    void* p = fb->FieldByIndex(i);
    if (!p) continue;
    const uint32_t from = s.Position();
    WriteTypedValue(s, d->DataType, p, 0);
    const uint32_t len = s.Position() - from;
    ZUL_ASSERT(snapshot.Size() >= from + len);
    if (!s.SameRange(&snapshot, from, len)) {
      // Stores the value again so the block's own change handling runs.
      if (d->DataType == dtString) {
        const uint32_t h = *static_cast<uint32_t*>(p);
        // The extra reference keeps the text alive while SetFieldValue may replace the handle in
        // the field.
        StrAddRef(h);
        const vante::ScopeExit release([h] { StrRelease(h); });
        fb->SetFieldValue(i, &h);
      } else {
        uint8_t copy[8];
        // Copied out first, so the block gets a value separate from the field; dtNone copies
        // nothing.
        std::memcpy(copy, p, size_t(std::max(0, TypedValueSize(d->DataType, 0))));
        fb->SetFieldValue(i, copy);
      }
    }
  }
}

// --- small value routines ---

std::string ValueToText(const void* addr, int type) {
  switch (type) {
    case dtNone: return "<None>";
    case dtBoolean: return *static_cast<const uint8_t*>(addr) ? "TRUE" : "FALSE";
    case dtByte: return std::to_string(*static_cast<const uint8_t*>(addr));
    case dtWord: return std::to_string(*static_cast<const uint16_t*>(addr));
    case dtSmallint: return std::to_string(*static_cast<const int16_t*>(addr));
    case dtInteger: return std::to_string(*static_cast<const int32_t*>(addr));
    case dtReal: {
      char buf[64];
      // Three decimals, e.g. 2.5 gives 2.500.
      const auto r = std::to_chars(buf, buf + sizeof buf, double(*static_cast<const float*>(addr)),
                                   std::chars_format::fixed, 3);
      return std::string(buf, r.ptr);
    }
    case dtString: {
      std::string t = vante::Cp1251ToUtf8(StrView(*static_cast<const uint32_t*>(addr)));
      // Quotes are doubled: it's becomes 'it''s'.
      std::string out = "'";
      for (char c : t) {
        out += c;
        if (c == '\'') out += '\'';
      }
      return out + "'";
    }
    default: Fail(FormatText("ValueToText: тип %d", type));
  }
}

void StoreClamped(int32_t value, int type, void* addr) {
  // E.g. 300 as a byte stores 255 and -5 as a word stores 0; an integer is stored unchanged.
  switch (type) {
    case dtByte: *static_cast<uint8_t*>(addr) = uint8_t(std::clamp<int32_t>(value, 0, 255)); break;
    case dtWord: *static_cast<uint16_t*>(addr) = uint16_t(std::clamp<int32_t>(value, 0, 65535)); break;
    case dtSmallint: *static_cast<int16_t*>(addr) = int16_t(std::clamp<int32_t>(value, -32768, 32767)); break;
    case dtInteger: *static_cast<int32_t*>(addr) = value; break;
    default: Fail(FormatText("StoreClamped: тип %d", type));
  }
}

}  // namespace kolt
