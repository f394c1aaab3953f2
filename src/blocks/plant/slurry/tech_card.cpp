/*
 * Exposes a tech card's 20 float limits as fields 1 to 20 backed by one array, with a static table
 * describing each field. When asked for its member kind, it reports a fixed descriptor. The card
 * has no per-scan work, so its values change only through field writes.
 */
#include "blocks/plant/slurry/tech_card.h"

#include "kolt/block/fbtypes.h"

namespace blocks {

using namespace kolt;

namespace {

// Sized by kValueCount so this table and the Values array have the same length; entry k describes
// field k + 1.
TFieldInfoFull gTechCardFields[TBCTechCard::kValueCount] = {
    {"CaLB", "Нижняя граница содержания кальция", 1, 10, dtReal},
    {"SiLb", "Нижняя граница содержания кремния", 2, 10, dtReal},
    {"AlLB", "Нижняя граница содержания алюминия", 3, 10, dtReal},
    {"MgLB", "Нижняя граница содержания магния", 4, 10, dtReal},
    {"KLB", "Нижняя граница содержания калия", 5, 10, dtReal},
    {"SLB", "Нижняя граница содержания серы", 6, 10, dtReal},
    {"FeLB", "Нижняя граница содержания железа", 7, 10, dtReal},
    {"CaHB", "Верхняя граница содержания кальция", 8, 10, dtReal},
    {"SiHB", "Верхняя граница содержания кремния", 9, 10, dtReal},
    {"AlHB", "Верхняя граница содержания алюминия", 10, 10, dtReal},
    {"MgHB", "Верхняя граница содержания магния", 11, 10, dtReal},
    {"KHB", "Верхняя граница содержания калия", 12, 10, dtReal},
    {"SHB", "Верхняя граница содержания серы", 13, 10, dtReal},
    {"FeHB", "Верхняя граница содержания железа", 14, 10, dtReal},
    {"prKH", "Модуль KH", 15, 10, dtReal},
    {"prP", "Модуль P", 16, 10, dtReal},
    {"prN", "Модуль N", 17, 10, dtReal},
    {"DevKH", "Отклонение модуля KH", 18, 10, dtReal},
    {"DevP", "Отклонение модуля P", 19, 10, dtReal},
    {"DevNN", "Отклонение модуля N", 20, 10, dtReal},
};

// What the table views read of a row: the card has no columns of its own to describe.
const uint8_t kCardDescriptor[4] = {20, 0, 0, 0};

}  // namespace

// NFields equals kValueCount, which keeps the field count in step with the range that FieldByIndex
// and FieldInfoByIndex accept.
TBCTechCard::TBCTechCard(uint8_t agr, uint16_t pos) : TFB(agr, pos) {
  BaseType = kTechCardBase;
  SubType = kTechCardSub;
  NFields = kValueCount;
}

// Field i maps to Values[i - 1]; indices outside 1 to 20 fall through to the base class.
void* TBCTechCard::FieldByIndex(int i) {
  if (i >= 1 && i <= kValueCount) return &Values[i - 1];
  return TFB::FieldByIndex(i);
}

TFieldInfoFull* TBCTechCard::FieldInfoByIndex(int i) {
  if (i >= 1 && i <= kValueCount) return &gTechCardFields[i - 1];
  return TFB::FieldInfoByIndex(i);
}

// Always hands out kind 20 and the same static descriptor, whatever the card's values are.
void TBCTechCard::GetMemberKind(uint8_t& kind, void*& p) {
  kind = 20;
  p = const_cast<uint8_t*>(kCardDescriptor);
}

}  // namespace blocks
