/*
 * Patches compiled calculator code from its link list, and undoes the patches. A link list is a
 * 16-bit word giving where the constant pool starts in the code, followed by one (kind, offset)
 * word pair per entry. ValidateLinks checks the whole list against the code size. LinkCalcCode
 * then also checks, before any byte is written, that every routine and parameter it needs is
 * present. UnlinkCalcCode and ClearStringSlots walk the same list to zero the patched fields.
 * Routine entries come from one process-wide lookup installed by SetRoutineLookup.
 */
#include "calc/codegen/link.h"

#include <cstring>

#include "calc/front/calc.h"
#include "kolt/block/fbstring.h"
#include "platform/blockmem.h"
#include "platform/cpu.h"
#include "vante/codepage.h"

namespace calc {

namespace {

// A function-local static, so every caller shares one lookup, constructed on first use; it stays
// empty until SetRoutineLookup fills it.
RoutineLookup& Lookup() {
  static RoutineLookup lookup;
  return lookup;
}

// Little-endian word i takes bytes 2i and 2i+1, e.g. 0x34, 0x12 give 0x1234; there is no bounds
// check, so callers index only after ValidateLinks has passed.
uint16_t Word(const CodeBlock& b, size_t i) {
  return static_cast<uint16_t>(b.Ptr[2 * i] | b.Ptr[2 * i + 1] << 8);
}

// memcpy reads and writes unaligned fields in host byte order.
uint32_t Get32(const uint8_t* p) {
  uint32_t v;
  std::memcpy(&v, p, 4);
  return v;
}

void Put32(uint8_t* p, uint32_t v) { std::memcpy(p, &v, 4); }

[[noreturn]] void Bad(const std::string& what, size_t entry) {
  throw ECalcLinkException("Повреждён список связей калькулятора: " + what + " (элемент " +
                           std::to_string(entry) + ")");
}

}  // namespace

void SetRoutineLookup(RoutineLookup lookup) { Lookup() = std::move(lookup); }

uint32_t RoutineEntry(int index) {
  const RoutineLookup& l = Lookup();
  // An empty lookup answers 0, which LinkCalcCode treats as a routine that is not connected.
  return l ? l(index) : 0;
}

void ValidateLinks(const CodeBlock& code, const CodeBlock& links, int paramCount) {
  if (links.Empty() || links.Size == 0) throw ECalcLinkException("Нет списка связей калькулятора");
  if (code.Empty() || code.Size == 0) throw ECalcLinkException("Нет кода калькулятора");
  // Word 0 plus 4 bytes per entry: 14 bytes give 3 entries, while 12 fails because (12 - 2) % 4 is
  // 2.
  if (links.Size % 2 != 0 || (links.Size - 2) % 4 != 0)
    throw ECalcLinkException("Неверный размер списка связей калькулятора (" + std::to_string(links.Size) +
                             ")");
  size_t size = code.Size;
  size_t c = Word(links, 0);
  // c equal to size is allowed and means an empty pool.
  if (c > size) Bad("начало пула за концом кода", 0);
  size_t n = (links.Size - 2) / 4;
  for (size_t i = 0; i < n; ++i) {
    // The kind is read as signed so that slot and string kinds, which are negative, decode.
    auto kind = static_cast<int16_t>(Word(links, 1 + 2 * i));
    size_t off = Word(links, 2 + 2 * i);
    if (KindOfLink(kind) == LinkKind::String) {
      size_t k = size_t(StringSlotOfLink(kind));
      // Slot k takes bytes c + 4k to c + 4k + 3; with c = 100 and k = 2 the code must be at least
      // 112 bytes.
      if (c + 4 * k + 4 > size) Bad("ячейка пула вне кода", i);
      // A string entry's offset points into the pool at a length byte followed by that many bytes,
      // and all of them must lie inside the code.
      if (off < c || off + 1 > size || off + 1 + code.Ptr[off] > size) Bad("строка вне пула", i);
      continue;
    }
    // Every other kind writes 4 bytes, which must end at or before the pool start.
    if (off + 4 > c) Bad("место связи вне кода", i);
    switch (KindOfLink(kind)) {
      case LinkKind::Slot:
        if (c + 4 * size_t(SlotOfLink(kind)) + 4 > size) Bad("ячейка пула вне кода", i);
        break;
      case LinkKind::Routine:
        if (RoutineOfLink(kind) >= kMaxRoutines) Bad("неверный номер ST-процедуры", i);
        break;
      default:
        // Every caller in this file passes -1, which skips this check; LinkCalcCode checks
        // parameters against ParamCount itself.
        if (paramCount >= 0 && kind > paramCount) Bad("неверный номер параметра", i);
        break;
    }
  }
}

void NoteCodeChange(const void* start, size_t size) {
  // Copies outside block memory (a record being stored) were never run.
  if (start && size && platform::InBlockMemory(start, size)) platform::BumpCodeEpoch(start, size);
}

void LinkCalcCode(TCalc& calc) {
  // Mode 0 means there is nothing to link.
  if (calc.Mode == 0) return;
  ValidateLinks(calc.Code32, calc.Links32, -1);
  const CodeBlock& links = calc.Links32;
  uint8_t* code = calc.Code32.Ptr;
  size_t c = Word(links, 0);
  size_t n = (links.Size - 2) / 4;
  bool shared = calc.Flags & cfSharedCode;
  // Everything that can fail is checked before the first byte changes.
  for (size_t i = 0; i < n; ++i) {
    auto kind = static_cast<int16_t>(Word(links, 1 + 2 * i));
    if (KindOfLink(kind) == LinkKind::Routine) {
      int r = RoutineOfLink(kind);
      if (RoutineEntry(r) == 0)  // entry 21 too: offset 0 would read the block's first bytes as storage
        ZUL_ASSERT_MSG(false, ("Не подключена ST-процедура ProcIndex=" + std::to_string(r)).c_str());
    } else if (KindOfLink(kind) == LinkKind::Param) {
      ZUL_ASSERT(!shared);
      // Parameter numbers up to ParamCount inclusive are accepted, and a zero address counts as
      // missing.
      if (kind > calc.ParamCount || !calc.Params || calc.Params[kind] == 0) {
        // At most 64 bytes of the expression, converted from code page 1251 to UTF-8 for the
        // message.
        std::string expr = vante::Cp1251ToUtf8(calc.Text.Bytes().substr(0, 64));
        throw ECalcLinkException("Params[" + std::to_string(kind) + "]=Nil Expr=" + expr);
      }
    }
  }
  for (size_t i = 0; i < n; ++i) {
    auto kind = static_cast<int16_t>(Word(links, 1 + 2 * i));
    size_t off = Word(links, 2 + 2 * i);
    uint8_t* site = code + off;
    switch (KindOfLink(kind)) {
      case LinkKind::Routine: {
        int r = RoutineOfLink(kind);
        uint32_t v = RoutineEntry(r);
        // Entry 21 is stored as a plain value; the others become a call displacement from the end
        // of the 4-byte field, e.g. entry 0x2000 at guest site 0x1000 gives 0x2000 - 0x1004 =
        // 0x0FFC.
        if (r == kVectorElemEntry)
          Put32(site, v);
        else
          Put32(site, v - (platform::ToGuest(site) + 4));
        break;
      }
      case LinkKind::String: {
        uint8_t* slot = code + c + 4 * size_t(StringSlotOfLink(kind));
        // A block that resolves its references again relinks linked code: the slot's string is ours.
        const uint32_t old = Get32(slot);
        // The new handle is made before the old one is released, from the length-prefixed bytes at
        // the entry's offset.
        Put32(slot, kolt::StrNew(std::string_view(reinterpret_cast<const char*>(site + 1), site[0])));
        kolt::StrRelease(old);
        break;
      }
      // The absolute guest address of pool slot S, which is c + 4S bytes into the code.
      case LinkKind::Slot: Put32(site, platform::ToGuest(code + c + 4 * size_t(SlotOfLink(kind)))); break;
      case LinkKind::Param: Put32(site, calc.Params[kind]); break;
    }
  }
  NoteCodeChange(code, calc.Code32.Size);
}

void ClearStringSlots(CodeBlock& code, const CodeBlock& links) {
  if (code.Empty()) return;
  ValidateLinks(code, links, -1);
  size_t c = Word(links, 0);
  size_t n = (links.Size - 2) / 4;
  for (size_t i = 0; i < n; ++i) {
    auto kind = static_cast<int16_t>(Word(links, 1 + 2 * i));
    // Zeroed without StrRelease, so a garbage handle read from a file is never dereferenced.
    if (KindOfLink(kind) == LinkKind::String) Put32(code.Ptr + c + 4 * size_t(StringSlotOfLink(kind)), 0);
  }
}

void UnlinkCalcCode(CodeBlock& code, const CodeBlock& links, bool forgetStrings) {
  if (code.Empty()) return;
  ValidateLinks(code, links, -1);
  size_t c = Word(links, 0);
  size_t n = (links.Size - 2) / 4;
  for (size_t i = 0; i < n; ++i) {
    auto kind = static_cast<int16_t>(Word(links, 1 + 2 * i));
    size_t off = Word(links, 2 + 2 * i);
    if (KindOfLink(kind) == LinkKind::String) {
      uint8_t* slot = code.Ptr + c + 4 * size_t(StringSlotOfLink(kind));
      uint32_t h = Get32(slot);
      // The slot is cleared first; the handle is released only when the caller owns it.
      Put32(slot, 0);
      if (!forgetStrings) kolt::StrRelease(h);
    } else {
      // Routine, slot and parameter fields go back to 0. The string bytes at a string entry's
      // offset are left in place, so relinking can read them again.
      Put32(code.Ptr + off, 0);
    }
  }
  NoteCodeChange(code.Ptr, code.Size);
}

}  // namespace calc
