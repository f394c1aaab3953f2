/*
 * Fills a DialogState for each of two forms, runs it through UiServices::RunDialog and copies the
 * edited fields back to the caller. It also checks a date text by parsing it.
 */
#include "ui/pel/forms.h"

#include <algorithm>

#include "ui/pel/cells.h"
#include "ui/pel/column.h"
#include "vante/datetime.h"

namespace pel {

bool AskGroupValue(UiServices& ui, const std::vector<std::string>& history, std::string& value,
                   const std::string& caption) {
  DialogState st;
  st.form = "TGroupValueForm";
  st.caption = caption;
  st.labels = {"Новое значение"};
  st.comboItems = history;
  st.comboText = value;
  st.buttons = {"Применить ко всем видимым", "Отмена"};
  // Any result other than Ok returns false and leaves value as it was.
  if (ui.RunDialog(st) != DialogResult::Ok) return false;
  value = st.comboText;
  return true;
}

bool EditValueSet(UiServices& ui, const TColumnData& column, std::vector<int>& selected) {
  DialogState st;
  st.form = "TSetColumnForm";
  st.listCaptions = {"Включить", "Исключить"};
  st.buttons = {"Установить", "Отмена", "Установить пустое"};
  for (int i = 0; i < column.EnumCount(); ++i) {
    const bool in = std::find(selected.begin(), selected.end(), i) != selected.end();
    // Each value starts in list 0 if its index is in selected, else in list 1. With four values
    // and selected {2}, index 2 goes to list 0 and indexes 0, 1 and 3 go to list 1.
    st.entries.push_back(DialogEntry{column.EnumValue(i), i, in ? 0 : 1});
  }
  const DialogResult r = ui.RunDialog(st);
  // Cancel keeps selected unchanged; Abort empties it and still returns true. Any other result
  // rebuilds it from the list-0 entries, in entry order.
  if (r == DialogResult::Cancel) return false;
  selected.clear();
  if (r == DialogResult::Abort) return true;
  for (const DialogEntry& e : st.entries)
    if (e.list == 0) selected.push_back(e.index);
  return true;
}

std::string DateEditError(const std::string& text) {
  TDateTime d;
  // The parse uses PivotYear for the century; success gives an empty string, which callers read as
  // valid.
  if (vante::FixedFormat::ParseDate(text, d, PivotYear())) return {};
  return text + " не является правильной датой. Дату нужно задавать в формате dd.mm.yyyy";
}

}  // namespace pel
