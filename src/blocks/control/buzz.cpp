/*
 * Implements the base of blocks over a list of condition references, and the OR and AND blocks
 * built on it. InitRefsPtr resolves each reference to a Boolean byte; Holds compares that byte
 * with the entry's Inv flag; HoldingMask folds every condition into a mask plus any/all flags,
 * which each Serve turns into State and BitStates. The Inv flags, and comments on the middle
 * level, follow the block record behind a word length. ExportText and MaskText turn the conditions
 * into text.
 */
#include "blocks/control/buzz.h"

#include "blocks/control/ref_guard.h"
#include "kolt/base/qvbputil.h"
#include "kolt/block/fbtypes.h"
#include "kolt/block/qvfbutil.h"
#include "kolt/files/fbrecord.h"
#include "kolt/files/qvfile.h"
#include "kolt/files/qvflutil.h"
#include "kolt/project/device.h"
#include "vante/exceptions.h"

namespace blocks {

using namespace kolt;

namespace {

// Slot 0 is left empty so the table is indexed directly by field number 1 or 2.
TFieldInfoFull gBuzzFields[3] = {
    {},
    {"State", "Состояние", 1, 14, dtBoolean},
    {"BitStates", "Маска состояний условий", 2, 14, dtInteger},
};
// One descriptor serves every condition reference.
TRefInfo gConditionRef{6, "", "Логическое условие", 0, 0, 3, nullptr};

}  // namespace

TFBBuzz::TFBBuzz(uint8_t agr, uint16_t pos) : TFB(agr, pos) {
  BaseType = catCalculator;
  NFields = 2;
  Flags |= fbComplex;
}

TFBBuzz::~TFBBuzz() {
  try {
    // Resizing to zero frees the entries; a throw must not leave the destructor, so it is only
    // reported.
    SetRefCount(0);
  } catch (const std::exception& e) {
    ReportDoneFault(e.what());
  }
}

void* TFBBuzz::FieldByIndex(int i) {
  switch (i) {
    case 1: return &State;
    case 2: return &BitStates;
    default: return TFB::FieldByIndex(i);
  }
}

TFieldInfoFull* TFBBuzz::FieldInfoByIndex(int i) {
  return i == 1 || i == 2 ? &gBuzzFields[i] : TFB::FieldInfoByIndex(i);
}

TRefInfo* TFBBuzz::RefInfoByIndex(int r) { return r >= 1 && r <= Count() ? &gConditionRef : nullptr; }

void TFBBuzz::SetRefCount(int n) {
  if (n == Count()) return;
  // The count is limited to 0..255.
  if (n < 0 || n > 255) throw vante::ERangeError("Range check error (" + std::to_string(n) + ")");
  // Comments are cleared before the resize, so entries that survive lose theirs too.
  for (Entry& e : Entries) e.Comment.clear();
  Entries.resize(size_t(n));
  Refs.resize(size_t(n), 0);
}

void TFBBuzz::InitRefsPtr(TDevice* dev) {
  ZUL_ASSERT(dev != nullptr);
  for (int i = 1; i <= Count(); ++i)
    Entries[size_t(i - 1)].Addr =
        static_cast<const uint8_t*>(TypedRefFieldAddr(this, dev, Ref(i), {dtBoolean}));
}

bool TFBBuzz::Holds(int i) const {
  const Entry& e = Entries[size_t(i - 1)];
  // An unresolved condition never holds, whatever Inv is; a byte of 1 with Inv 1 does not hold.
  return e.Addr && (*e.Addr != 0) != (e.Inv != 0);
}

int32_t TFBBuzz::HoldingMask(bool& any, bool& all) const {
  uint32_t mask = 0;
  any = false;
  all = true;
  for (int i = 1; i <= Count(); ++i) {
    if (Holds(i)) {
      // Condition 3 sets bit 2; condition 33 shares bit 0 with condition 1.
      mask |= 1u << ((i - 1) % 32);
      any = true;
    } else {
      all = false;
    }
  }
  return int32_t(mask);
}

void TFBBuzz::SaveExtra(TQVStream& s, uint32_t flags) {
  const bool design = (flags & sfMiddleLevel) != 0;
  size_t length = size_t(Count());
  // The length is one Inv byte per entry, plus the stored size of each comment in design streams.
  if (design)
    for (const Entry& e : Entries) length += StringSize(e.Comment);
  if (length > 0xFFFF)
    throw vante::EZul(FormatText("%s: комментарии условий не помещаются в файл (%u байт)",
                                 DescribeFB(this).c_str(), unsigned(length)));
  // The length counts exactly what follows, so that a reader that skips by it lands on the next record.
  s.WriteWord(uint16_t(length));
  for (const Entry& e : Entries) s.WriteByte(e.Inv);
  if (design)
    for (const Entry& e : Entries) WriteString(s, e.Comment);
}

void TFBBuzz::LoadExtra(TQVStream& s, uint32_t flags) {
  // Files of older writers count one byte more than they hold: the length is read only to see 0.
  if (s.ReadWordValue() == 0) return;
  for (Entry& e : Entries) e.Inv = s.ReadByteValue() != 0;
  if (flags & sfMiddleLevel)
    for (Entry& e : Entries) e.Comment = ReadString(s);
}

void TFBBuzz::ExportText(int, std::string& text) {
  text.clear();
  TDevice* dev = MyDevice();
  for (int i = 1; i <= Count(); ++i) {
    const Entry& e = Entries[size_t(i - 1)];
    std::string line = dev ? dev->RefToText(Ref(i)) : PackedRefToText(Ref(i));
    if (e.Inv) line += ", Inv";
    if (!e.Comment.empty()) {
      std::string quoted;
      for (char c : e.Comment) {
        quoted += c;
        // Quotes are doubled: it's is written as ('it''s').
        if (c == '\'') quoted += '\'';
      }
      line += " ('" + quoted + "')";
    }
    // Lines are joined by CRLF, with none after the last.
    text = i == 1 ? line : text + "\r\n" + line;
  }
}

std::string TFBBuzz::MaskText(int32_t mask) {
  if (mask == 0) return "<Empty>";
  TDevice* dev = MyDevice();
  std::string text;
  for (int i = 1; i <= Count(); ++i) {
    if (!((uint32_t(mask) >> ((i - 1) % 32)) & 1)) continue;
    const Entry& e = Entries[size_t(i - 1)];
    // The comment wins; without one the reference name is used, or an empty name without a device.
    const std::string name = !e.Comment.empty() ? e.Comment : dev ? dev->RefToName(Ref(i)) : std::string();
    text += (text.empty() ? "" : ", ") + name;
  }
  return text;
}

std::string TFBBuzz::FieldValueText(int i, const void* value) {
  if (i == 2 && value) return MaskText(*static_cast<const int32_t*>(value));
  return TFB::FieldValueText(i, value);
}

// --- OR, AND ---

TFBOR::TFBOR(uint8_t agr, uint16_t pos) : TFBBuzz(agr, pos) { SubType = kOrSub; }

void TFBOR::Serve() {
  bool any, all;
  const int32_t mask = HoldingMask(any, all);
  // An unchanged mask leaves State as it is.
  if (mask == BitStates) return;
  State = any;
  BitStates = mask;
}

TFBAND::TFBAND(uint8_t agr, uint16_t pos) : TFBBuzz(agr, pos) { SubType = kAndSub; }

void TFBAND::Serve() {
  bool any, all;
  const int32_t mask = HoldingMask(any, all);
  // State needs every condition to hold; with no conditions all stays true while the mask is 0.
  if (mask == BitStates) return;
  State = all;
  BitStates = mask;
}

}  // namespace blocks
