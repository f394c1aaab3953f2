/*
 * Keeps the route table's cells and ties each cell to a block through its reference. SetNRefs is
 * the one place that sizes the table, resizing Routes and the flat Refs list together and refusing
 * route counts outside 0 to kMaxRoutes; SetRefCount turns a reference count into a route count.
 * LoadExtra and SaveExtra share one record layout: a length word, a version byte, then one code
 * byte and four filler bytes per cell. InitRefsPtr walks Count rows through Cell, so it relies on
 * SetNRefs having set the count first.
 */
#include "blocks/control/marsh_tab.h"

#include "kolt/block/fbtypes.h"
#include "kolt/files/qvfile.h"
#include "kolt/project/device.h"
#include "vante/codepage.h"
#include "vante/exceptions.h"

namespace blocks {

using namespace kolt;

namespace {

constexpr uint8_t kMarshVersion = 1;
// With eight columns a route takes 40 bytes, so a table of 3 routes gives a record length of 3 *
// 40 + 1 = 121, the extra byte being the version.
constexpr int kRouteBytes = kMarshColumns * 5;  // per cell: the code and four bytes readers ignore

const std::string kCodeBytes[kMarshCodeCount] = {
    "",
    "?",
    "?",
    "\x20\x20\xC8\xCD\xCD",
    "?",
    "\x20\x20\xBA\x20\x20",
    "\x20\x20\xC9\xCD\xCD",
    "\x20\x20\xCC\xCD\xCD",
    "?",
    "\xCD\xCD\xBC\x20\x20",
    "\xCD\xCD\xCD\xCD\xCD",
    "\xCD\xCD\xCA\xCD\xCD",
    "\xCD\xCD\xBB\x20\x20",
    "\xCD\xCD\xB9\x20\x20",
    "\xCD\xCD\xCB\xCD\xCD",
    "\xCD\xCD\xCE\xCD\xCD",
};

TRefInfo gUluRef{1, "", "УЛУ", catGroup, 2, 0, nullptr};

}  // namespace

// Codes outside the table get a static empty string, so the returned reference stays valid after
// the call.
const std::string& MarshCodeBytes(int code) {
  static const std::string none;
  return code >= 0 && code < kMarshCodeCount ? kCodeBytes[code] : none;
}

std::string MarshCodeText(int code) { return vante::ToUtf8(MarshCodeBytes(code), vante::CodePage::Cp866); }

bool MarshCodeSelectable(int code) {
  return code >= 0 && code < kMarshCodeCount && MarshCodeBytes(code) != "?";
}

TMarshTab::TMarshTab(uint8_t agr, uint16_t pos) : TFBCmd(agr, pos) {
  BaseType = catLowerLevel;
  SubType = kMarshTabSub;
  NFields = 1;
}

TMarshTab::~TMarshTab() {
  Routes.clear();
  Count = 0;
}

TMarshTab::Entry& TMarshTab::Cell(int r, int c) {
  // Bounds are checked against Count, not Routes.size(), so a cell past the current route count
  // throws even if storage exists.
  if (r < 1 || r > Count || c < 1 || c > kMarshColumns) throw vante::ERangeError();
  return Routes[size_t(r - 1)][size_t(c - 1)];
}

void TMarshTab::SetNRefs(int n) {
  // The route records hold 30 routes; a larger count (from a file or an edit) is refused unchanged.
  if (n < 0 || n > kMaxRoutes)
    throw vante::EZul("Таблица маршрутов: число маршрутов должно быть от 0 до " + std::to_string(kMaxRoutes) +
                      ", задано " + std::to_string(n));
  Routes.resize(size_t(n));
  // Starts at the old Count, so existing routes keep their codes and block pointers and only added
  // rows are reset; Count is updated last because this loop needs the old value.
  for (size_t r = Count; r < size_t(n); ++r) Routes[r] = {};
  // Refs stays eight entries per route, and a growing list fills the new references with 0.
  Refs.resize(size_t(n * kMarshColumns), 0);
  Count = uint16_t(n);
}

void TMarshTab::SetRefCount(int n) {
  // For example, 24 references become 3 routes; a count that is not a multiple of eight trips the
  // assertion.
  ZUL_ASSERT(n % kMarshColumns == 0);
  SetNRefs(n / kMarshColumns);
}

// Every valid reference shares the one descriptor.
TRefInfo* TMarshTab::RefInfoByIndex(int r) { return r >= 1 && r <= RefCount() ? &gUluRef : nullptr; }

void TMarshTab::InitRefsPtr(TDevice* dev) {
  for (int r = 1; r <= Count; ++r)
    for (int c = 1; c <= kMarshColumns; ++c) {
      // RefIndex maps route 2, column 3 to reference 11.
      const uint32_t ref = Ref(RefIndex(r, c));
      // A zero reference or a null device leaves the cell without a block.
      Cell(r, c).Ulu = dev && ref != 0 ? dev->GetFBByRef(ref) : nullptr;
    }
}

void TMarshTab::LoadExtra(TQVStream& s, uint32_t) {
  const uint16_t length = s.ReadWordValue();
  // Codes are cleared before the length is checked, so a rejected record leaves every cell empty.
  for (auto& route : Routes)
    for (Entry& e : route) e.Code = 0;
  // A length that does not fit the route count: the cells stay empty and the next record still loads.
  if (length != Count * kRouteBytes + 1) {
    s.Skip(length);
    return;
  }
  const uint8_t version = s.ReadByteValue();
  if (version != kMarshVersion) {
    // The version byte is already read, so one byte less is skipped.
    s.Skip(uint16_t(length - 1));
    return;
  }
  for (auto& route : Routes)
    for (Entry& e : route) {
      e.Code = s.ReadByteValue();
      s.Skip(4);
    }
}

void TMarshTab::SaveExtra(TQVStream& s, uint32_t) {
  // The length counts the version byte as well as the cells.
  s.WriteWord(uint16_t(Count * kRouteBytes + 1));
  s.WriteByte(kMarshVersion);
  const uint8_t zero[4] = {};
  for (const auto& route : Routes)
    for (const Entry& e : route) {
      s.WriteByte(e.Code);
      s.Write(zero, 4);
    }
}

}  // namespace blocks
