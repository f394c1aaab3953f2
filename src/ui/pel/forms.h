// Two small forms of the editable grid and the field cells, as dialog states with their apply steps, and
// the check of the date edit.
#pragma once

#include <string>
#include <vector>

#include "ui/pel/ui_services.h"

namespace pel {

class TColumnData;

// "Новое значение" for every visible cell of a column: the value typed, or false on Cancel.
bool AskGroupValue(UiServices& ui, const std::vector<std::string>& history, std::string& value,
                   const std::string& caption = "Новое значение");

// The editor of a set of enumeration values ("Включить" / "Исключить"). Returns false on Cancel;
// "Установить пустое" empties the set.
bool EditValueSet(UiServices& ui, const TColumnData& column, std::vector<int>& selected);

// The exit check of the date edit: empty for a valid date text, else the message to show.
std::string DateEditError(const std::string& text);

}  // namespace pel
