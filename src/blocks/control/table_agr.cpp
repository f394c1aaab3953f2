/*
 * Treats an aggregate's member blocks of one type as table rows. Initialize collects Rows before
 * the base initialization runs. A command's high byte then selects iRow, and ActiveRow turns iRow
 * into the row block, or null when it lies outside the collected rows.
 */
#include "blocks/control/table_agr.h"

#include "kolt/block/fbtypes.h"
#include "vante/exceptions.h"

namespace blocks {

using namespace kolt;

namespace {
TFieldInfoFull gIRowInfo{"iRow", "Индекс активной строки", 3, 14, dtWord};

bool Blank(const std::string& s) { return s.find_first_not_of(" \t\r\n") == std::string::npos; }
}  // namespace

TTableAgr::TTableAgr(uint8_t agr, uint16_t pos) : TAgr(agr, pos) {
  SubType = kTableAgrSub;
  NFields = 3;
}

void* TTableAgr::FieldByIndex(int i) { return i == 3 ? &iRow : TAgr::FieldByIndex(i); }

TFieldInfoFull* TTableAgr::FieldInfoByIndex(int i) { return i == 3 ? &gIRowInfo : TAgr::FieldInfoByIndex(i); }

void TTableAgr::UnpackCommand(int) {
  // The high byte selects a row; the low byte starts nothing and stays.
  const auto row = uint16_t((uint32_t(Command) >> 8) & 0xFF);
  if (row != 0) iRow = row;
  Command = int32_t(uint32_t(Command) & ~0xFF00u);
}

void TTableAgr::CollectRows() {
  // The first member with a nonzero kind fixes RowKind and the row type; empty positions, kindless
  // members and later members of another type are skipped.
  Rows.clear();
  RowKind = 0;
  uint16_t base = 0, sub = 0;
  for (int p = 1; p <= Count(); ++p) {
    TFB* fb = FBAt(p);
    if (!fb) continue;
    uint8_t kind = 0;
    void* ptr = nullptr;
    fb->GetMemberKind(kind, ptr);
    if (kind == 0) continue;
    if (Rows.empty()) {
      RowKind = kind;
      base = fb->BaseType;
      sub = fb->SubType;
    } else if (fb->BaseType != base || fb->SubType != sub) {
      continue;
    }
    Rows.push_back(fb);
  }
}

void TTableAgr::Initialize() {
  CollectRows();
  TAgr::Initialize();
}

TFB* TTableAgr::ActiveRow() const {
  return iRow >= 1 && iRow <= Rows.size() ? Rows[size_t(iRow - 1)] : nullptr;
}

std::string TTableAgr::RowNames() {
  std::string text;
  // A comment made only of spaces, tabs or line breaks counts as blank, so the name is used
  // instead.
  for (TFB* fb : Rows) text += (Blank(fb->Comment) ? fb->Name : fb->Comment) + "/";
  return text;
}

}  // namespace blocks
