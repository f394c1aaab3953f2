// The controller's stored values (field values that replace the current ones in lower-level files,
// carried in the controller's extra data) and its block of the settings file.
#include <cstring>
#include <vector>

#include "kolt/base/qvbputil.h"
#include "kolt/block/fbstring.h"
#include "kolt/block/qvaccess.h"
#include "kolt/files/fbrecord.h"
#include "kolt/files/qvfile.h"
#include "kolt/files/qvflutil.h"
#include "kolt/files/qvsettings.h"
#include "kolt/project/agr.h"
#include "kolt/project/device.h"
#include "kolt/project/qvproject.h"
#include "platform/blockmem.h"
#include "vante/exceptions.h"

namespace kolt {

namespace {

// The table's length word counts 2 bytes for the count plus 9 per plain entry, so 7281 entries
// give 9 x 7281 + 2 = 65531 and one more would pass 0xFFFF.
constexpr size_t kMaxStoredValues = 7281;  // 9 x count + 2 must fit a word

// A string entry's handle is released before the entry is reset to a default one, so a cleared
// slot owns no string.
void ReleaseEntry(TStoredValue& e) {
  if (e.Type == dtString) StrRelease(e.Value);
  e = TStoredValue{};
}

uint32_t GlobalIdOfAddr(uint32_t guest) {
  const TFB* fb = BlockFromCell(guest);
  return fb ? fb->GlobalId : 0;
}

// Turns a stored GlobalId back into a guest address: 0 for id 0, for ids above 16 bits, and when
// there is no current project or it has no GlobalIds yet.
uint32_t AddrOfGlobalId(uint32_t id) {
  TProject* prj = CurrentProject();
  if (id == 0 || id > 0xFFFF || !prj || prj->HighestGlobalId == 0) return 0;
  return platform::ToGuest(prj->FindFBByGlobalId(int(id)));
}

}  // namespace

void TDevice::ClearStoredValues() {
  for (TStoredValue& e : StoredValues) ReleaseEntry(e);
  StoredValues.clear();
}

// n is 1-based and out of range throws ERangeError; the slot stays in the table, so later entries
// keep their numbers.
void TDevice::ClearSavedValue(int n) {
  if (n < 1 || size_t(n) > StoredValues.size()) throw vante::ERangeError();
  ReleaseEntry(StoredValues[size_t(n - 1)]);
}

// Only middle-level saves carry the table; other saves, and an empty table, write a lone zero
// length word, which LoadExtra reads as no table.
void TDevice::SaveExtra(TQVStream& s, uint32_t flags) {
  if (!(flags & sfMiddleLevel) || StoredValues.empty()) {
    s.WriteWord(0);
    return;
  }
  // Each entry is a 4-byte ref, a type byte and a 4-byte value; a string swaps its value for a
  // 2-byte length and its bytes, so 3 entries with one 3-byte string give 9 x 3 + 2 + 2 + 3 - 4 =
  // 30.
  size_t length = 9 * StoredValues.size() + 2;
  for (const TStoredValue& e : StoredValues)
    if (e.Type == dtString) length += 2 + StrView(e.Value).size() - 4;
  // A long string table overflows the length word as surely as a long table does.
  ZUL_ASSERT_MSG(StoredValues.size() <= kMaxStoredValues && length <= 0xFFFF,
                 "Слишком много сохраняемых значений контроллера");
  s.WriteWord(uint16_t(length));
  s.WriteWord(uint16_t(StoredValues.size()));
  for (const TStoredValue& e : StoredValues) {
    s.WriteDword(e.Ref);
    s.WriteByte(e.Type);
    if (e.Type == dtString)
      WriteStringCp1251(s, StrView(e.Value));
    else
      s.WriteDword(e.Value);
  }
}

// Outside middle-level loads the controller number is set to 1. A zero length leaves the current
// table untouched; length 1 could not even hold the count word.
void TDevice::LoadExtra(TQVStream& s, uint32_t flags) {
  if (!(flags & sfMiddleLevel)) DevIndex = 1;
  const uint16_t length = s.ReadWordValue();
  if (length == 0) return;
  ZUL_ASSERT(length != 1);
  std::vector<uint8_t> body(length);
  s.Read(body.data(), length);
  ClearStoredValues();
  TQVMemBuf b(body.data(), body.size());
  const uint16_t count = b.ReadWordValue();
  // The older form has no type byte; a table of the newer form can have the same length (an empty
  // string entry makes up for a type byte), so the newer form wins when it reads cleanly.
  bool typed = length != 8u * count + 2;
  if (!typed) {
    typed = true;
    size_t at = 2;
    // Trial walk of the newer form: each entry needs its ref, a type byte from 1 to 8, then a
    // little-endian string length and bytes or a 4-byte value, ending exactly at the body's end.
    for (int k = 0; k < count && typed; ++k) {
      if (at + 5 > body.size()) {
        typed = false;
        break;
      }
      const uint8_t type = body[at + 4];
      if (type < 1 || type > 8) typed = false;
      at += 5;
      if (type == dtString) {
        if (at + 2 > body.size()) {
          typed = false;
          break;
        }
        at += 2 + size_t(body[at] | body[at + 1] << 8);
      } else {
        at += 4;
      }
    }
    typed = typed && at == body.size();
  }
  for (int k = 0; k < count; ++k) {
    TStoredValue e;
    e.Ref = b.ReadDword();
    const bool constant = NamesSharedConstant(e.Ref);
    if (typed) {
      e.Type = b.ReadByteValue();
    } else {
      // The older form takes the type from the field as it is now; a ref without a block or field
      // gets type 0.
      TFB* fb = GetFBByRef(e.Ref);
      e.Type = uint8_t(fb && RefField(e.Ref) ? fb->FieldType(RefField(e.Ref)) : 0);
    }
    if (typed && e.Type == dtString)
      e.Value = StrNew(ReadStringCp1251(b));
    else
      e.Value = b.ReadDword();
    // The value was already read, so dropping the entry keeps the buffer aligned on the next one.
    if (constant) {
      // The swap would write the kernel's shared True or False for a moment.
      ShowError("Сохраняемое значение " + RefToText(e.Ref) + " указывает на константу и удалено");
      ReleaseEntry(e);
      continue;
    }
    StoredValues.push_back(e);
  }
}

bool TDevice::NamesSharedConstant(uint32_t ref) {
  TFB* fb = ref && RefField(ref) ? GetFBByRef(ref) : nullptr;
  return fb && IsSharedConstCell(fb->FieldByIndex(RefField(ref)));
}

// Exchanges each stored value with its field's current value, so a second call puts both back.
// Entries whose block or field is gone, that point at a shared constant, or whose field type
// changed are released instead.
void TDevice::SwapSavedValues() {
  for (TStoredValue& e : StoredValues) {
    if (e.Ref == 0) continue;
    TFB* fb = GetFBByRef(e.Ref);
    void* p = fb && RefField(e.Ref) ? fb->FieldByIndex(RefField(e.Ref)) : nullptr;
    if (!p || IsSharedConstCell(p) || fb->FieldType(RefField(e.Ref)) != e.Type) {
      ReleaseEntry(e);
      continue;
    }
    switch (e.Type) {
      case dtBoolean:
      case dtByte: {
        uint8_t v = *static_cast<uint8_t*>(p);
        *static_cast<uint8_t*>(p) = uint8_t(e.Value);
        e.Value = v;
        break;
      }
      case dtWord:
      case dtSmallint: {
        uint16_t v;
        std::memcpy(&v, p, 2);
        const uint16_t n = uint16_t(e.Value);
        std::memcpy(p, &n, 2);
        e.Value = v;
        break;
      }
      case dtInteger:
      case dtReal:
      case dtString: {  // a string handle changes owner with the swap
        uint32_t v;
        std::memcpy(&v, p, 4);
        std::memcpy(p, &e.Value, 4);
        e.Value = v;
        break;
      }
      // The field holds a guest address while the entry holds a GlobalId, so each side is
      // converted on the way.
      case dtBlock: {
        const uint32_t addr = *static_cast<uint32_t*>(p);
        *static_cast<uint32_t*>(p) = AddrOfGlobalId(e.Value);
        e.Value = GlobalIdOfAddr(addr);
        break;
      }
      default: ReleaseEntry(e); break;
    }
  }
}

// One "ref=value" line per entry with CRLF ends; entries with ref 0 are skipped, block values show
// their GlobalId, and types above dtString other than dtBlock get an empty value.
void TDevice::ExportText(int, std::string& text) {
  text.clear();
  for (const TStoredValue& e : StoredValues) {
    if (e.Ref == 0) continue;
    std::string value;
    if (e.Type == dtBlock)
      value = std::to_string(e.Value);
    else if (e.Type <= dtString)
      value = ValueToText(&e.Value, e.Type);
    text += RefToText(e.Ref) + "=" + value + "\r\n";
  }
}

// --- settings file block ---

namespace {

// Calls fn for each object's fast-save fields of types Boolean through Real or Block, then once
// with type -1 for the block's extra data. The file carries no tags, so save and load line values
// up only by walking this same order.
template <class Fn>
void ForEachSetting(TDevice* dev, Fn fn) {
  auto block = [&](TFB* fb) {
    for (int i = 1; i <= fb->NFields; ++i) {
      const TFieldInfoFull* d = fb->FieldInfoByIndex(i);
      if (!d || !(AccessKindFlags(d->AccessKind) & akFastSave)) continue;
      if (d->DataType < dtBoolean || d->DataType > dtReal) {
        if (d->DataType != dtBlock) continue;  // strings have no value size
      }
      void* p = fb->FieldByIndex(i);
      ZUL_ASSERT(p != nullptr);
      fn(fb, d->DataType, p);
    }
  };
  dev->ForEachObject([&](TFB* fb) {
    block(fb);
    fn(fb, -1, nullptr);  // the block's extra data
  });
}

}  // namespace

void TDevice::SaveSettings(TQVStream& s, uint32_t stamp) {
  s.WriteDword(kSettingsMagic);
  s.WriteByte(1);
  s.WriteDword(stamp);
  s.WriteDword(uint32_t(QvcCrc32));
  ForEachSetting(this, [&s](TFB* fb, int type, void* p) {
    if (type < 0) {
      fb->SaveSettingsExtra(s);
    } else if (type == dtBlock) {
      s.WriteDword(GlobalIdOfAddr(*static_cast<uint32_t*>(p)));  // never an address
    } else {
      s.Write(p, uint16_t(DataTypeSize(type)));
    }
  });
}

// Returns false with a message before touching any field when the magic or QvcCrc32 differs; the
// format byte and stamp are read past. Block fields get the address of the stored GlobalId.
bool TDevice::LoadSettings(TQVStream& s) {
  if (s.ReadDword() != kSettingsMagic) {
    ShowError("Неверный формат файла сеттингов");
    return false;
  }
  s.ReadByteValue();
  s.ReadDword();
  if (s.ReadDword() != uint32_t(QvcCrc32)) {
    ShowError("Настройки контроллера " + Name + " изменились, поэтому уставки не могут быть прочитаны");
    return false;
  }
  ForEachSetting(this, [&s](TFB* fb, int type, void* p) {
    if (type < 0) {
      fb->LoadSettingsExtra(s);
    } else if (type == dtBlock) {
      *static_cast<uint32_t*>(p) = AddrOfGlobalId(s.ReadDword());
    } else {
      s.Read(p, uint16_t(DataTypeSize(type)));
    }
  });
  return true;
}

}  // namespace kolt
