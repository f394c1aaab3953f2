/*
 * Display texts for LinkState values and tag-match codes.
 */
#include "kolt/datalink/qvdtypes.h"

namespace kolt {

const char* const kLinkStateNames[8] = {"Нет связи",           "Конфигурирование",      "Запрос конфигурации",
                                        "Нашлись не все тэги", "Не совпали типы тэгов", "Всё OK",
                                        "Неизвестно",          "Не используется"};

const char* const kTagMatchNames[4] = {"Неизвестно", "Неверное имя", "Неверный тип", "OK"};

// Offsets 0–2 are codes; any larger offset is a value position, e.g. 40 gives 3.
int TagMatch(uint16_t offset) { return offset < 3 ? offset : 3; }

}  // namespace kolt
