/*
 * Defines the text tables declared by the header and the check that a block carries the chemistry
 * fields. CheckChemistryFields first requires at least twenty fields. It then looks up each name
 * of kChemistryFieldNames through the block's by-name lookup and adds one line for each name that
 * is missing or not single-typed. The result is true only when no line was written.
 */
#include "blocks/plant/slurry/norrat_texts.h"

#include "kolt/block/fb.h"
#include "kolt/block/fbtypes.h"

namespace blocks {

const char* const kBasinTypeTexts[5] = {"Неопределен", "Вертикальный", "Горизонтальный", "Агитатор",
                                        "Рассчетный"};
const char* const kBasinStateTexts[5] = {"Неопределено", "Заполнение", "Слив", "Ожидание", "   "};
const char* const kReadyBitTexts[4] = {"Значение уровня устоялось", "Данные от прибора LabX",
                                       "Данные влажности и плотности", "Данные по анализам зафиксированы"};
const char* const kAgitatorPumpTexts[2] = {"Выкл", "Вкл"};
const char* const kHomogeniserTexts[3] = {"Отсутствует", "Вкл.", "Выкл."};
const char* const kNoYesTexts[2] = {"Нет", "Да"};
const char* const kAlarmTexts[2] = {"Сброшен", "Установлен"};
const char* const kValveTexts[2] = {"Закрыт", "Открыт"};
const char* const kDosingTexts[2] = {"Остановлено", "Запущено"};
// Indices 5, 6, 7 and 10 hold empty texts.
const char* const kComplexEventTexts[25] = {"Выбор ГБ-аргумента",
                                            "ГБ открыт для шлама",
                                            "Задание на слив дозы шлама из ВБ выполнено",
                                            "Завершение процесса дозирования",
                                            "Емкость для замола отсутствует",
                                            "",
                                            "",
                                            "",
                                            "Рассчет смеси",
                                            "Выполнить дозирование",
                                            "",
                                            "Открытие ГБ готового для слива",
                                            "Закрыть горизонтальный бассейн",
                                            "Горизонтальный бассейн закрыт",
                                            "Ввод ручного замера пустоты",
                                            "Отработать событие ввода текущего объема",
                                            "Отработать закрытие открытого бассейна",
                                            "Отработать ввод мертвого остатка",
                                            "Открытие горизонтального бассейна",
                                            "Закрытие вертикального бассейна",
                                            "Установить кандидата на заполнение",
                                            "Выбор следующего бассейна для загрузки",
                                            "Прерывание процесса дозирования",
                                            "Перенос дозировок",
                                            "Фиксация данных об анализах"};
const char* const kAdvSinkTexts[3] = {"Не используется для авансового слива",
                                      "Используется для слива авансом", "Использовался для слива авансом"};
const char* const kUseModeNames[4] = {"NotUsed", "InUse", "Full", "CorrBas"};

// The check walks this array, so problem lines come out in this order.
const char* const kChemistryFieldNames[20] = {"Volume",  "MinVolume", "AvailableVolume",
                                              "Density", "Humidity",  "WetMass",
                                              "DryMass", "Ca",        "Si",
                                              "Al",      "Mg",        "K",
                                              "S",       "Fe",        "Kh",
                                              "P",       "N",         "MinCriterion",
                                              "MinX",    "MaxX"};

bool CheckChemistryFields(kolt::TFB* fb, std::string& text) {
  // Cleared first so that text from an earlier call never remains.
  text.clear();
  // As a string list's text: every line ends with a line break.
  auto line = [&](const std::string& l) { text += l + "\r\n"; };
  // A null block yields one line and false.
  if (!fb) {
    line("Ссылка на ФБ не назначена");
    return false;
  }
  constexpr int kNeeded = 20;
  // The count check returns before any name is looked up. Example: a block with 18 fields gets the
  // single count line and false.
  if (fb->NFields < kNeeded) {
    line("Количество полей блока " + fb->Name + " (" + std::to_string(fb->NFields) + ")меньше необходимого(" +
         std::to_string(kNeeded) + ")");
    return false;
  }
  for (const char* name : kChemistryFieldNames) {
    // Index 0 means the block has no field of that name.
    const int i = fb->FieldByName(name);
    if (i == 0) {
      line("ФБ " + fb->Name + " не содержит поля с именем " + name);
    } else if (fb->FieldType(i) != kolt::dtReal) {
      line(std::string("Поле ") + name + " блока " + fb->Name + " должно иметь тип " +
           kolt::DataTypeName(kolt::dtReal));
    }
  }
  // Success is decided by whether text is empty, so each failing case above must add a line.
  return text.empty();
}

}  // namespace blocks
