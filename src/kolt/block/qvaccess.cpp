/*
 * Tables indexed by field access kind: names, a flag word per kind, the kind used on the SU, texts
 * for the flag bits and the execution-place texts. The helpers read the flag word to decide
 * whether a field is editable or saved and what its default user level is. FieldCategory maps an
 * access kind, and for status kinds the data type, to a field category.
 */
#include "kolt/block/qvaccess.h"

namespace kolt {

const char* const kAccessKindNames[kAccessKindCount] = {"Отсутствует",
                                                        "Редактор",
                                                        "Редактор СУ",
                                                        "АвтоПроект",
                                                        "АвтоПроект СУ",
                                                        "Наладка",
                                                        "Наладка СУ",
                                                        "Директива-команда",
                                                        "Директива СУ",
                                                        "Сохраняемая директива",
                                                        "Уставка",
                                                        "Уставка СУ",
                                                        "Вычисляемое",
                                                        "Вычисляемое и на НУ и на СУ",
                                                        "Статус",
                                                        "Статус СУ",
                                                        "Сохраняемый статус",
                                                        "Аларм",
                                                        "Аларм СУ",
                                                        "ТЭП",
                                                        "Рабочие данные (RW)",
                                                        "RW уставки",
                                                        "Директива-значение",
                                                        "АвтоНастройка"};

// One flag word per access kind; kind 0 has none, so it is neither editable nor saved.
const uint32_t kAccessKindFlags[kAccessKindCount] = {
    0x000000, 0x02E411, 0x01A411, 0x02E401, 0x01A401, 0x0A8057, 0x018057, 0x10806E,
    0x01806E, 0x26807F, 0x0E805F, 0x05805F, 0x001500, 0x009104, 0x400904, 0x018904,
    0x460915, 0x800306, 0x018306, 0x059006, 0x001180, 0x0181CE, 0x20806E, 0x0A8003};

const char* const kAccessBitTexts[24] = {"Запись в файл проекта СУ",
                                         "По умолчанию стоит архивный флаг",
                                         "По умолчанию стоит флаг передачи на ВУ",
                                         "Может редактировать оператор",
                                         "Может редактировать проектировшик",
                                         "Команды СУ",
                                         "Значение изменяется ВУ, а не самим ФБ",
                                         "Значение может изменяться и самим ФБ и другим ФБ",
                                         "Значение изменяется самим ФБ (кроме ТЭП)",
                                         "Алармы",
                                         "Редактируется только в проектировщике",
                                         "Состояния",
                                         "Вычисляемые и ТЭП (недосостояния)",
                                         "Запись в файл проекта СУ данных проектирования",
                                         "Запись в файл проекта НУ данных проектирования",
                                         "Чтение на СУ полей для ФБ, выполняющегося на НУ",
                                         "Поля нет на НУ",
                                         "Запись в файл проекта НУ",
                                         "Быстрая запись - уставки, команды, состояния, ТЭП",
                                         "Передача с СУ на НУ по каналу уставок",
                                         "Передача с СУ на НУ по каналу директив-команд",
                                         "Передача с СУ на НУ по каналу директив-значений",
                                         "Передача с НУ на СУ по каналу статуса",
                                         "Передача с НУ на СУ по каналу алармов"};

// The kind each access kind becomes on the SU: kind 1 becomes 2, 22 becomes 8 and 23 becomes 6,
// while SU kinds such as 2, 4, 6, 8 and 11 map to themselves.
const uint8_t kAccessKindOnSU[kAccessKindCount] = {0,  2,  2,  4,  4,  6,  6,  8,  8,  9,  11, 11,
                                                   13, 13, 15, 15, 16, 18, 18, 19, 20, 21, 8,  6};

// Each execution-place table has four texts chosen by the same place index 0-3; the tables differ
// only in wording for their group of blocks.
const char* const kExecPlaceOrdinary[4] = {"Одновременно и на СУ и на НУ", "Только на СУ", "Только на НУ",
                                           "Нигде не выполняется"};
const char* const kExecPlaceComplex[4] = {"ОДНОВРЕМЕННО и на СУ и на НУ", "Только на СУ",
                                          "Комплексно на НУ и СУ", "Нигде не выполняется"};
const char* const kExecPlaceBoards[4] = {"Выходы на СУ, выполняется на НУ", "Только на СУ",
                                         "Выходы формируются на НУ", "Нигде не выполняется"};
const char* const kExecPlaceDevices[4] = {"На НУ или СУ (когда \"всё на СУ\")", "Только на СУ", "На НУ",
                                          "На СУ"};
const char* const kExecPlaceDeviceControl[4] = {"На СУ или НУ", "Только на СУ", "На НУ", "На СУ"};

// An out-of-range kind reads as no flags, so the predicates below return false and
// DefaultUserLevel returns 4.
uint32_t AccessKindFlags(int kind) {
  return kind >= 0 && kind < kAccessKindCount ? kAccessKindFlags[kind] : 0;
}

bool AccessKindEditable(int kind) {
  // A kind is editable when the operator may edit it or when the upper level changes its value.
  return (AccessKindFlags(kind) & (akOperatorEdits | akChangedByUpper)) != 0;
}

bool AccessKindSavedOrEditable(int kind) {
  // Designer-editable kinds count here too, unlike in AccessKindEditable.
  return (AccessKindFlags(kind) & (akOperatorEdits | akDesignerEdits | akChangedByUpper)) != 0;
}

// Operator-editable kinds open at level 0, kinds the upper level changes at 1, and all others at
// 4, the designer level of AccessLevel.
uint8_t DefaultUserLevel(int kind) {
  const uint32_t f = AccessKindFlags(kind);
  if (f & akOperatorEdits) return 0;
  if (f & akChangedByUpper) return 1;
  return 4;
}

// Status kinds 14-16 are split by data type: kind 14 with Real (6) gives 1 and with String (7)
// gives 7. Kinds not listed give 7.
uint8_t FieldCategory(int accessKind, int dataType) {
  switch (accessKind) {
    case 0: return 12;
    case 5:
    case 6:
    case 23: return 11;
    case 7:
    case 8:
    case 9:
    case 22: return 2;
    case 10:
    case 11:
    case 21: return 8;
    case 14:
    case 15:
    case 16:
      switch (dataType) {
        case 1: return 4;
        case 2:
        case 3:
        case 4:
        case 5: return 6;
        case 6: return 1;
        case 7: return 7;
        default: return 12;
      }
    case 17:
    case 18: return 0;
    case 19: return 10;
    default: return 7;
  }
}

}  // namespace kolt
