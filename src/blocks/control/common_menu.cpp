/*
 * Runs an operator menu whose item list lives in items_ and is mirrored into the Items field as
 * Windows-1251 text joined by ';'. Serve turns a change of ItemID into an Edited pulse that lasts
 * one pass. SaveExtra writes a size word, a version word and the CRLF-terminated items, dropping
 * trailing items over the limit. LoadExtra reads that layout back and replaces the list only when
 * it finds items.
 */
#include "blocks/control/common_menu.h"

#include "kolt/base/qvbputil.h"
#include "kolt/block/fbtypes.h"
#include "kolt/block/qvfbutil.h"
#include "kolt/files/qvfile.h"
#include "vante/codepage.h"
#include "vante/exceptions.h"
#include "vante/log.h"

namespace blocks {

using namespace kolt;

namespace {

TFieldInfoFull gMenuFields[4] = {
    {"DropIndex", "Сбрасывать состояние пункта меню на сл. скане", 2, 1, dtBoolean},
    {"ItemID", "Идентификатор пункта меню", 3, 10, dtByte},
    {"Edited", "Данные изменены(Отредактированы)", 4, 14, dtBoolean},
    {"Items", "Строковое представление ", 5, 14, dtString},
};

constexpr uint16_t kMenuExtraVersion = 1;

}  // namespace

TFBCommonMenu::TFBCommonMenu(uint8_t agr, uint16_t pos) : TFBCmd(agr, pos) {
  BaseType = catOperatorUi;
  SubType = kCommonMenuSub;
  NFields = 5;
}

// Clears the Items string field.
TFBCommonMenu::~TFBCommonMenu() { StrClear(Items); }

void* TFBCommonMenu::FieldByIndex(int i) {
  switch (i) {
    case 2: return &DropIndex;
    case 3: return &ItemID;
    case 4: return &Edited;
    case 5: return &Items;
    default: return TFBCmd::FieldByIndex(i);
  }
}

TFieldInfoFull* TFBCommonMenu::FieldInfoByIndex(int i) {
  if (i >= 2 && i <= 5) return &gMenuFields[i - 2];
  return TFBCmd::FieldInfoByIndex(i);
}

std::string TFBCommonMenu::JoinedItems() const {
  std::string text;
  for (size_t k = 0; k < items_.size(); ++k) {
    if (k) text += ';';
    text += items_[k];
  }
  return text;
}

// Every change of items_ must go through here, so the Items field keeps matching the list.
void TFBCommonMenu::ItemsChanged() { StrSet(Items, vante::Utf8ToCp1251(JoinedItems())); }

void TFBCommonMenu::SetItems(std::vector<std::string> items) {
  items_ = std::move(items);
  ItemsChanged();
}

void TFBCommonMenu::CommandNames(int, std::string& text) { text = JoinedItems(); }

// Rebuilds the field from the current list.
void TFBCommonMenu::Initialize() { ItemsChanged(); }

void TFBCommonMenu::Serve() {
  if (!Ready) {
    Ready = 1;
    Edited = 0;
    // 255 stands for no selected item, so the first pass reports no edit.
    ItemID = PrevItemID = 255;
  }
  // The pass after an edit either clears the selection (DropIndex) or accepts it. Either way
  // PrevItemID catches up, so Edited drops again. For example, ItemID 3 gives Edited = 1 for one
  // pass, then 0.
  if (Edited) {
    if (DropIndex) ItemID = 255;
    PrevItemID = ItemID;
  }
  Edited = ItemID != PrevItemID;
}

void TFBCommonMenu::SaveExtra(TQVStream& s, uint32_t) {
  size_t keep = items_.size();
  auto joinedLength = [&](size_t n) {
    size_t len = 0;
    // Measured as the ';'-joined text, one byte per separator. For example, "A" and "BC" give 4.
    for (size_t k = 0; k < n; ++k) len += vante::Utf8ToCp1251(items_[k]).size() + (k ? 1 : 0);
    return len;
  };
  while (keep > 0 && joinedLength(keep) > kCommonMenuSaveLimit) --keep;
  if (keep < items_.size())
    vante::Log(FormatText("%s: в файл не записаны последние пункты меню (%d): длина пунктов больше %d",
                          DescribeFB(this).c_str(), int(items_.size() - keep), int(kCommonMenuSaveLimit)),
               3);
  std::string lines;
  for (size_t k = 0; k < keep; ++k) lines += vante::Utf8ToCp1251(items_[k]) + "\r\n";
  // The size counts the version word as well: "A\r\nBC\r\n" is 7 bytes, so 9 is written.
  s.WriteWord(uint16_t(lines.size() + 2));
  s.WriteWord(kMenuExtraVersion);
  s.Write(lines.data(), uint16_t(lines.size()));
}

void TFBCommonMenu::LoadExtra(TQVStream& s, uint32_t) {
  const uint16_t length = s.ReadWordValue();
  // A length of 0 leaves the current list as it is.
  if (length == 0) return;  // no list
  if (length < 2 || length == 0xFFFF)
    throw vante::EZul(FormatText("%s: неверная длина списка пунктов меню (%u)", DescribeFB(this).c_str(),
                                 unsigned(length)));
  // The version is read only to skip it.
  s.ReadWordValue();  // the version
  std::string bytes(size_t(length - 2), '\0');
  if (!bytes.empty()) s.Read(bytes.data(), uint16_t(bytes.size()));
  std::vector<std::string> items;
  size_t start = 0;
  while (start < bytes.size()) {
    size_t end = bytes.find("\r\n", start);
    // A last item without a CRLF is still taken, up to the end of the bytes.
    if (end == std::string::npos) end = bytes.size();
    // Two CRLFs in a row give an empty item. For example, "A\r\nBC\r\n" splits into "A" and "BC",
    // and the loop stops when start reaches 7.
    items.push_back(vante::Cp1251ToUtf8(std::string_view(bytes).substr(start, end - start)));
    start = end + 2;
  }
  // An empty list leaves items_ and the Items field unchanged.
  if (!items.empty()) SetItems(std::move(items));
}

}  // namespace blocks
