/*
 * Holds the column filters of the list grid: enum, long enum, numeric range, string and date/time
 * filters, all built by MakeFilter from a column's FilterClass. Each filter keeps its state in
 * fields and saves it to an INI section. The store and section come from the grid's
 * OnGetHistoryIni, so without that handler nothing is loaded or saved. Execute fills a
 * DialogState, runs it through the grid's UiServices, then ApplyDialog stores the choice and
 * either turns the filter on or off through SetActive or reloads the grid through Refresh. The
 * LoadHistory overrides reread stored state, but while a filter is active its in-memory settings
 * win over the stored ones.
 */
#include "ui/pel/filters.h"

#include <algorithm>
#include <cmath>

#include "ui/pel/column.h"
#include "ui/pel/csv.h"
#include "ui/pel/listgrid.h"
#include "ui/pel/ui_services.h"
#include "vante/datetime.h"
#include "vante/inistore.h"
#include "vante/textcase.h"

namespace pel {

namespace {

// Every filter dialog's caption is this prefix followed by the column's Caption.
const char* const kFilterCaption = "Редактирование фильтра: ";

}  // namespace

// ---- base ----

void TGridFilter::LoadFromIni(vante::IniStore& ini, const std::string& section) {
  // ShowEmpty defaults to true when the section lacks the key.
  ShowEmpty = ini.ReadBool(section, "ShowEmpty", true);
}

void TGridFilter::SaveToIni(vante::IniStore& ini, const std::string& section) {
  ini.WriteBool(section, "ShowEmpty", ShowEmpty);
}

// The grid is told only on a real change, so calling this twice with the same value does nothing.
void TGridFilter::SetActive(bool on) {
  if (on == active_) return;
  active_ = on;
  grid_->FilterActiveChanged(*column_, on);
}

// Used by ApplyDialog when an already active filter changes; switching the filter on or off goes
// through SetActive instead.
void TGridFilter::Refresh() { grid_->Reload(true); }

// The section defaults to "Filters". The handler may supply a store and rename the section;
// without a store the callers skip loading and saving.
std::unique_ptr<vante::IniStore> TGridFilter::HistoryIni(std::string& section) {
  std::unique_ptr<vante::IniStore> ini;
  section = "Filters";
  if (grid_->OnGetHistoryIni) grid_->OnGetHistoryIni(column_, ini, section);
  return ini;
}

void TGridFilter::ShowError(const std::exception& e) { grid_->Ui().ShowException(e); }

// Errors while loading are shown to the user and swallowed. SaveHistory catches nothing, so its
// errors reach the caller.
void TGridFilter::LoadHistory() {
  try {
    std::string section;
    if (auto ini = HistoryIni(section)) LoadFromIni(*ini, section);
  } catch (const std::exception& e) {
    ShowError(e);
  }
}

void TGridFilter::SaveHistory() {
  std::string section;
  if (auto ini = HistoryIni(section)) {
    SaveToIni(*ini, section);
    // Flush after every save.
    ini->Flush();
  }
}

// ---- history ----

void TGridHistoryFilter::AddHistory(const std::string& s) {
  // Most-recent-first list: a duplicate is removed before the text goes to the front, and the list
  // is cut to 10. Example: [a,b,c] plus b gives [b,a,c].
  std::erase(History, s);
  History.insert(History.begin(), s);
  if (History.size() > 10) History.resize(10);
}

void TGridHistoryFilter::LoadFromIni(vante::IniStore& ini, const std::string& section) {
  TGridFilter::LoadFromIni(ini, section);
  History.clear();
  const int n = CappedIniCount(ini, section, "FilterHistoryCount");
  for (int i = 0; i < n; ++i) {
    std::string s = ini.ReadString(section, "FilterHistory" + std::to_string(i), "");
    // Empty values are skipped and at most 10 are kept, whatever the stored count says.
    if (!s.empty() && History.size() < 10) History.push_back(s);
  }
}

void TGridHistoryFilter::SaveToIni(vante::IniStore& ini, const std::string& section) {
  TGridFilter::SaveToIni(ini, section);
  ini.WriteInteger(section, "FilterHistoryCount", static_cast<int>(History.size()));
  for (size_t i = 0; i < History.size(); ++i)
    ini.WriteString(section, "FilterHistory" + std::to_string(i), History[i]);
}

// While the filter is active, the ShowEmpty and top history text in memory beat the stored ones:
// the old top text is put back at the front after the reload.
void TGridHistoryFilter::LoadHistory() {
  const bool showEmpty = ShowEmpty;
  const std::string current = History.empty() ? std::string() : History.front();
  TGridFilter::LoadHistory();
  if (active_) {
    ShowEmpty = showEmpty;
    if (!current.empty()) AddHistory(current);
  }
}

std::string TGridHistoryFilter::Description() {
  if (!active_) return {};
  // Active with no history, the filter only shows empty cells, so that is the description.
  if (History.empty()) return "пустые";
  return History.front() + (ShowEmpty ? " и пустые" : "");
}

// ---- enumerations ----

void TCustomEnumFilter::LoadFromIni(vante::IniStore& ini, const std::string& section) {
  TGridHistoryFilter::LoadFromIni(ini, section);
  Selected.clear();
  if (column_->Options & coSaveEnumAsString) {
    if (!History.empty()) {
      for (const std::string& part : SplitCommas(History.front())) {
        const std::string t = Trimmed(part);
        if (t.empty()) continue;
        try {
          const int i = column_->EnumTextToIndex(t, false);
          if (std::find(Selected.begin(), Selected.end(), i) == Selected.end()) Selected.push_back(i);
        } catch (const EGridError&) {}
      }
    }
  } else {
    const int n = CappedIniCount(ini, section, "Count");
    for (int i = 0; i < n; ++i) Selected.push_back(ini.ReadInteger(section, "Value" + std::to_string(i), 0));
  }
  SelectionSet();
}

void TCustomEnumFilter::SaveToIni(vante::IniStore& ini, const std::string& section) {
  TGridHistoryFilter::SaveToIni(ini, section);
  ini.WriteInteger(section, "Count", static_cast<int>(Selected.size()));
  for (size_t i = 0; i < Selected.size(); ++i)
    ini.WriteInteger(section, "Value" + std::to_string(i), Selected[i]);
}

// A null cell follows ShowEmpty. Any other cell passes when its Value, cut to int, is one of the
// selected enum indexes.
bool TCustomEnumFilter::Matches(const TCellData& cell) {
  if (cell.IsNull) return ShowEmpty;
  return std::find(Selected.begin(), Selected.end(), static_cast<int>(cell.Value)) != Selected.end();
}

// An active filter keeps its current selection instead of the stored one.
void TCustomEnumFilter::LoadHistory() {
  const std::vector<int> keep = Selected;
  TGridHistoryFilter::LoadHistory();
  if (active_) Selected = keep;
}

std::string TCustomEnumFilter::SelectedTexts() const {
  std::string s;
  for (int i : Selected) {
    if (!s.empty()) s += ", ";
    s += column_->EnumValue(i);
  }
  return s;
}

std::string TCustomEnumFilter::Description() {
  if (!active_) return {};
  if (Selected.empty()) return "пустые";
  return SelectedTexts() + (ShowEmpty ? " и пустые" : "");
}

// Each enum value becomes one entry, in list 0 (shown) if selected and in list 1 (hidden)
// otherwise. OnLists may change the dialog state before it runs. An Abort result switches the
// filter off.
void TGridEnumFilter::Execute() {
  DialogState st;
  st.form = "TEnumFilterForm";
  st.caption = kFilterCaption + column_->Caption;
  st.listCaptions = {"Показывать значения", "Спрятать значения"};
  st.buttons = {"Установить", "Отмена", "Снять фильтр"};
  LoadHistory();
  for (int i = 0; i < column_->EnumCount(); ++i) {
    const bool sel = std::find(Selected.begin(), Selected.end(), i) != Selected.end();
    st.entries.push_back(DialogEntry{column_->EnumValue(i), i, sel ? 0 : 1});
  }
  // With coZeroAsEmpty the show-empty check is built with this flag cleared, and ApplyDialog then
  // takes ShowEmpty from whether value 0 heads the shown list.
  st.checks.push_back(DialogCheck{"Показывать пустые", ShowEmpty, !(column_->Options & coZeroAsEmpty), true});
  if (OnLists) OnLists(st);
  const DialogResult r = grid_->Ui().RunDialog(st);
  if (r == DialogResult::Ok)
    ApplyDialog(st, st.checks[0].visible && st.checks[0].enabled);
  else if (r == DialogResult::Abort)
    SetActive(false);
}

// The filter stays on only if something passes (a shown value or empties) and something is hidden
// (a hidden value or empties). Example: every value shown and ShowEmpty true hides nothing, so the
// else branch turns the filter off.
void TGridEnumFilter::ApplyDialog(const DialogState& st, bool showEmptyVisible) {
  std::vector<const DialogEntry*> shown, hidden;
  for (const DialogEntry& e : st.entries) (e.list == 0 ? shown : hidden).push_back(&e);
  if (showEmptyVisible)
    ShowEmpty = !st.checks.empty() && st.checks[0].checked;
  else
    ShowEmpty = !shown.empty() && shown.front()->index == 0;
  if ((!shown.empty() || ShowEmpty) && (!hidden.empty() || !ShowEmpty)) {
    Selected.clear();
    std::string texts;
    for (const DialogEntry* e : shown) {
      Selected.push_back(e->index);
      if (!texts.empty()) texts += ",";
      // Joined with commas so that LoadFromIni, with coSaveEnumAsString, can split the history
      // entry back into values.
      texts += e->text;
    }
    if (!texts.empty()) AddHistory(texts);
    SelectionSet();
    SaveHistory();
    if (active_)
      Refresh();
    else
      SetActive(true);
  } else {
    SelectionSet();
    ShowEmpty = false;
    SaveHistory();
    SetActive(false);
  }
}

// Only the values already selected are listed. The extra button opens the column's lookup form
// with Selected as its marked list, then refills the entries from Selected.
void TGridLongEnumFilter::Execute() {
  ZUL_ASSERT(!column_->LookupFormClass.empty());
  DialogState st;
  st.form = "TLongEnumFilterForm";
  st.caption = kFilterCaption + column_->Caption;
  st.listCaptions = {"Показывать значения"};
  st.buttons = {"Выбор значений...", "Установить", "Отмена", "Снять фильтр"};
  LoadHistory();
  auto fill = [this](DialogState& s) {
    s.entries.clear();
    for (int i : Selected) s.entries.push_back(DialogEntry{column_->EnumValue(i), i, 0});
  };
  fill(st);
  st.checks.push_back(DialogCheck{"Показывать пустые", ShowEmpty, !(column_->Options & coZeroAsEmpty), true});
  st.extraButton = [this, fill](DialogState& s) {
    TCellData cur = TCellData::Null(column_->DataType);
    column_->ShowLookupForm(cur, &Selected);
    fill(s);
  };
  // Delete takes the entry out of the list and out of the values at once.
  st.deleteEntry = [this](DialogState& s, int entry) {
    if (entry < 0 || entry >= static_cast<int>(s.entries.size())) return;
    const int value = s.entries[entry].index;
    s.entries.erase(s.entries.begin() + entry);
    if (auto it = std::find(Selected.begin(), Selected.end(), value); it != Selected.end())
      Selected.erase(it);
  };
  const DialogResult r = grid_->Ui().RunDialog(st);
  // Entries deleted in the dialog leave the values at once, whatever button closes it.
  Selected.clear();
  for (const DialogEntry& e : st.entries) Selected.push_back(e.index);
  if (st.checks[0].visible)
    ShowEmpty = st.checks[0].checked;
  else
    ShowEmpty = !Selected.empty() && Selected.front() == 0;
  if (r == DialogResult::Abort) {
    SetActive(false);
    return;
  }
  // Any result other than Ok or Abort returns here, but Selected already holds the dialog's
  // entries.
  if (r != DialogResult::Ok) return;
  if (!Selected.empty()) {
    std::string joined;
    for (int i : Selected) joined += (joined.empty() ? "" : ",") + column_->EnumValue(i);
    AddHistory(joined);
  }
  SelectionSet();
  SaveHistory();
  // No values and no empties would match nothing, so the filter is switched off.
  if (Selected.empty() && !ShowEmpty)
    SetActive(false);
  else if (active_)
    Refresh();
  else
    SetActive(true);
}

// ---- ranges ----

void TGridRangeFilter::SetText(const std::string& s) {
  std::vector<std::pair<TCellData, TCellData>> ranges;
  for (const std::string& raw : SplitCommas(s)) {
    const std::string part = Trimmed(raw);
    if (part.empty()) continue;
    try {
      const size_t sep = part.size() > 1 ? part.find('-', 1) : std::string::npos;
      TCellData lo, hi;
      if (sep == std::string::npos) {
        column_->StringToData(part, lo);
        hi = lo;
      } else {
        const std::string a = Trimmed(part.substr(0, sep));
        const std::string b = Trimmed(part.substr(sep + 1, 255));
        if (a.empty() || b.empty()) throw ERangeFilterError("");
        column_->StringToData(a, lo);
        column_->StringToData(b, hi);
        if (column_->CompareCells(lo, hi, false, false) > 0) std::swap(lo, hi);
      }
      if (lo.IsNull || hi.IsNull) throw ERangeFilterError("");
      ranges.emplace_back(std::move(lo), std::move(hi));
    } catch (const std::exception&) {
      throw ERangeFilterError(Fmt("Неверно задан диапазон %s", part));
    }
  }
  Ranges = std::move(ranges);
}

std::string TGridRangeFilter::GetText() {
  std::string s;
  for (const auto& [lo, hi] : Ranges) {
    if (!s.empty()) s += ",";
    s += column_->DataToText(lo);
    // Outside search mode: a bound 9 and a bound 9.05 differ, and both must be kept.
    if (column_->CompareCells(lo, hi, false, false) != 0) s += "-" + column_->DataToText(hi);
  }
  return s;
}

// A null cell follows ShowEmpty whether or not Invert is set. Bounds are compared in search mode
// here, and Invert flips the result only for non-null cells.
bool TGridRangeFilter::Matches(const TCellData& cell) {
  if (cell.IsNull) return ShowEmpty;
  bool in = false;
  for (const auto& [lo, hi] : Ranges) {
    if (column_->CompareCells(lo, cell, false, true) <= 0 &&
        column_->CompareCells(hi, cell, false, true) >= 0) {
      in = true;
      break;
    }
  }
  return Invert ? !in : in;
}

// A stored text that no longer parses is reported, and both the ranges and the top history text
// are cleared.
void TGridRangeFilter::LoadFromIni(vante::IniStore& ini, const std::string& section) {
  TGridHistoryFilter::LoadFromIni(ini, section);
  Invert = ini.ReadBool(section, "InvertFilter", false);
  const std::string top = History.empty() ? std::string() : History.front();
  try {
    SetText(top);
  } catch (const std::exception& e) {
    ShowError(e);
    Ranges.clear();
    if (!History.empty()) History.front().clear();
  }
}

void TGridRangeFilter::SaveToIni(vante::IniStore& ini, const std::string& section) {
  TGridHistoryFilter::SaveToIni(ini, section);
  ini.WriteBool(section, "InvertFilter", Invert);
}

// Keeps the in-memory Invert while the filter is active, and reparses the ranges from the top text
// that the base class put back.
void TGridRangeFilter::LoadHistory() {
  const bool invert = Invert;
  TGridHistoryFilter::LoadHistory();
  if (active_) {
    Invert = invert;
    try {
      SetText(History.empty() ? std::string() : History.front());
    } catch (const std::exception& e) {
      ShowError(e);
    }
  }
}

// Parsing happens in validate, so Ranges already holds the new text when ApplyDialog runs. The
// copy in before restores it when the dialog is cancelled or aborted.
void TGridRangeFilter::Execute() {
  DialogState st;
  st.form = "TIntFilterForm";
  st.caption = kFilterCaption + column_->Caption;
  st.labels = {"Укажите значения или диапазоны, разделенные запятыми", Fmt("(например: %s)", Example())};
  st.buttons = {"Установить", "Отмена", "Снять фильтр"};
  LoadHistory();
  st.comboItems = History;
  st.comboText = History.empty() ? std::string() : History.front();
  st.checks = {DialogCheck{"Показывать пустые", ShowEmpty}, DialogCheck{"Инвертировать фильтр", Invert}};
  // The text is parsed on OK; a bad range keeps the dialog open with its message.
  st.validate = [this](DialogState& s) {
    try {
      SetText(s.comboText);
      return true;
    } catch (const ERangeFilterError& e) {
      grid_->Ui().Ask(MsgKind::Error, e.what(), mbOk);
      return false;
    }
  };
  const std::vector<std::pair<TCellData, TCellData>> before = Ranges;
  const DialogResult r = grid_->Ui().RunDialog(st);
  if (r == DialogResult::Ok) {
    ApplyDialog(st);
  } else {
    Ranges = before;
    if (r == DialogResult::Abort) SetActive(false);
  }
}

void TGridRangeFilter::ApplyDialog(const DialogState& st) {
  const std::string oldText = History.empty() ? std::string() : History.front();
  const bool oldEmpty = ShowEmpty, oldInvert = Invert;
  ShowEmpty = st.checks[0].checked;
  Invert = st.checks[1].checked;
  // With no ranges and no empties nothing would pass, so the filter is turned off.
  if (!Ranges.empty() || ShowEmpty) {
    const std::string text = GetText();
    AddHistory(text);
    SaveHistory();
    if (!active_)
      SetActive(true);
    else if (text != oldText || ShowEmpty != oldEmpty || Invert != oldInvert)
      Refresh();
  } else {
    SetActive(false);
  }
}

// ---- strings ----

void TGridStringFilter::SetText(const std::string& s) {
  text_ = s;
  // length_ counts characters, not bytes, so CharPrefix cuts the cell to the same number of
  // characters.
  length_ = CharCount(s);
}

void TGridLongStringFilter::SetText(const std::string& s) {
  TGridStringFilter::SetText(s);
  upper_ = vante::UpperCase(s);
}

// Case-insensitive prefix match: filter "ab" matches "ABC" but not "xab". An empty text matches no
// non-null cell unless ShowAllNotEmpty is set.
bool TGridStringFilter::Matches(const TCellData& cell) {
  if (cell.IsNull) return ShowEmpty;
  if (ShowAllNotEmpty) return true;
  if (text_.empty()) return false;
  return vante::SameText(CharPrefix(cell.Text, length_), text_);
}

// Matches the upper-cased text anywhere in the upper-cased cell text, not only at its start.
bool TGridLongStringFilter::Matches(const TCellData& cell) {
  if (cell.IsNull) return ShowEmpty;
  if (ShowAllNotEmpty) return true;
  if (upper_.empty()) return false;
  return vante::UpperCase(cell.Text).find(upper_) != std::string::npos;
}

void TGridStringFilter::LoadFromIni(vante::IniStore& ini, const std::string& section) {
  TGridHistoryFilter::LoadFromIni(ini, section);
  ShowAllNotEmpty = ini.ReadBool(section, "ShowAllNotEmpty", false);
  SetText(History.empty() ? std::string() : History.front());
}

void TGridStringFilter::SaveToIni(vante::IniStore& ini, const std::string& section) {
  TGridHistoryFilter::SaveToIni(ini, section);
  ini.WriteBool(section, "ShowAllNotEmpty", ShowAllNotEmpty);
}

void TGridStringFilter::LoadHistory() {
  TGridHistoryFilter::LoadHistory();
  SetText(History.empty() ? std::string() : History.front());
}

void TGridStringFilter::Execute() {
  DialogState st;
  st.form = "TStringFilterForm";
  st.caption = kFilterCaption + column_->Caption;
  st.labels = {HelpText()};
  st.buttons = {"Установить", "Отмена", "Снять фильтр"};
  LoadHistory();
  st.comboItems = History;
  st.comboText = text_;
  st.checks = {DialogCheck{"Показывать пустые", ShowEmpty},
               DialogCheck{"Показывать все непустые значения", ShowAllNotEmpty}};
  const DialogResult r = grid_->Ui().RunDialog(st);
  if (r == DialogResult::Ok)
    ApplyDialog(st);
  else if (r == DialogResult::Abort)
    SetActive(false);
}

// The filter is switched off when it would match nothing (no text and neither check) or when it
// would pass every cell (both checks).
void TGridStringFilter::ApplyDialog(const DialogState& st) {
  const bool empty = st.checks[0].checked, all = st.checks[1].checked;
  if ((st.comboText.empty() && !empty && !all) || (empty && all)) {
    ShowEmpty = empty;
    ShowAllNotEmpty = all;
    SetActive(false);
    return;
  }
  const bool changed = st.comboText != text_ || empty != ShowEmpty || all != ShowAllNotEmpty;
  ShowEmpty = empty;
  ShowAllNotEmpty = all;
  AddHistory(st.comboText);
  SaveHistory();
  SetText(st.comboText);
  if (!active_)
    SetActive(true);
  else if (changed)
    Refresh();
}

// ---- dates ----

void TGridDateTimeFilter::SetDateTo(TDateTime v) {
  // upper_ sits 1/86400 above DateTo; Matches compares against upper_ rather than DateTo.
  DateTo = v;
  upper_ = v + 1.0 / 86400.0;
}

bool TGridDateTimeFilter::Matches(const TCellData& cell) {
  if (cell.IsNull) return ShowEmpty;
  // An active filter with neither bound passes only null cells, and only when ShowEmpty is set.
  if (!HaveDateFrom && !HaveDateTo) return false;
  if (HaveDateFrom && cell.FloatValue < DateFrom) return false;
  if (HaveDateTo && cell.FloatValue > upper_) return false;
  return true;
}

void TGridDateTimeFilter::LoadFromIni(vante::IniStore& ini, const std::string& section) {
  TGridFilter::LoadFromIni(ini, section);
  DateFrom = ini.ReadDateTime(section, "DateFrom", 0);
  // The defaults are 0 and 99999999; Execute shows a bound still at those values as today.
  SetDateTo(ini.ReadDateTime(section, "DateTo", 99999999.0));
  HaveDateFrom = ini.ReadBool(section, "HaveDateFrom", false);
  HaveDateTo = ini.ReadBool(section, "HaveDateTo", false);
}

void TGridDateTimeFilter::SaveToIni(vante::IniStore& ini, const std::string& section) {
  TGridFilter::SaveToIni(ini, section);
  ini.WriteDateTime(section, "DateFrom", DateFrom);
  ini.WriteDateTime(section, "DateTo", DateTo);
  ini.WriteBool(section, "HaveDateFrom", HaveDateFrom);
  ini.WriteBool(section, "HaveDateTo", HaveDateTo);
}

// When inactive, everything is reloaded from the store. When active, the bounds, their flags and
// ShowEmpty in memory are put back after the reload.
void TGridDateTimeFilter::LoadHistory() {
  if (!active_) {
    TGridFilter::LoadHistory();
    return;
  }
  const bool hf = HaveDateFrom, ht = HaveDateTo, se = ShowEmpty;
  const TDateTime f = DateFrom, t = DateTo;
  TGridFilter::LoadHistory();
  HaveDateFrom = hf;
  HaveDateTo = ht;
  ShowEmpty = se;
  DateFrom = f;
  SetDateTo(t);
}

std::string TGridDateTimeFilter::Description() {
  if (!active_) return {};
  // With no bounds, the description is the empty-cells text, or nothing at all.
  if (!HaveDateFrom && !HaveDateTo) return ShowEmpty ? "пустые" : std::string();
  auto fmt = [this](TDateTime v) {
    if (!column_->DateFormat.empty()) return FormatDate(v, column_->DateFormat);
    return column_->DataType == cdtDate ? vante::FixedFormat::Date(v) : vante::FixedFormat::DateTime(v);
  };
  std::string s = "от " + (HaveDateFrom ? fmt(DateFrom) : std::string("начала")) + " до " +
                  (HaveDateTo ? fmt(DateTo) : std::string("конца"));
  if (ShowEmpty) s += " и пустые";
  return s;
}

namespace {

// A bound: its date plus its time, blanks in the time read as "0".
TDateTime ReadBound(const std::string& date, const std::string& time, bool dateOnly) {
  // A bad date raises EConvertError and a bad time raises EDateTimeFilterError, so the two are
  // handled differently. Example: time "12: 5:00" is read as "12:05:00".
  TDateTime d;
  if (!vante::FixedFormat::ParseDate(date, d, PivotYear()))
    throw EConvertError(
        Fmt("%s не является правильной датой. Дату нужно задавать в формате dd.mm.yyyy", date));
  if (dateOnly) return d;
  std::string t = time;
  std::replace(t.begin(), t.end(), ' ', '0');
  TDateTime tv;
  if (!vante::FixedFormat::ParseTime(t, tv)) throw EDateTimeFilterError(Fmt("Неверное время \"%s\"", time));
  // For a negative date the time is subtracted, so the time part moves away from zero on both
  // sides of day 0.
  return d >= 0 ? d + tv : d - tv;
}

}  // namespace

// Returns false to keep the dialog open: a bad date, or both bounds checked with the start after
// the end. The date-only form ignores the time edits.
bool TGridDateTimeFilter::ValidateDialog(DialogState& st, UiServices& ui) {
  const bool dateOnly = st.form == "TDateFilterForm";
  try {
    TDateTime from = 0, to = 0;
    if (st.checks[0].checked) from = ReadBound(st.edits[0], st.edits[1], dateOnly);
    if (st.checks[1].checked) to = ReadBound(st.edits[2], st.edits[3], dateOnly);
    if (st.checks[0].checked && st.checks[1].checked && from > to) {
      ui.Ask(MsgKind::Error, "Время ДО должно быть не меньше, чем время ОТ", mbOk);
      return false;
    }
  } catch (const EDateTimeFilterError&) {
    return true;  // reported by the apply step, which aborts the action
  } catch (const EConvertError& e) {
    ui.Ask(MsgKind::Error, e.what(), mbOk);
    return false;
  }
  return true;
}

void TGridDateTimeFilter::Execute() {
  DialogState st;
  st.form = DateOnly() ? "TDateFilterForm" : "TDateTimeFilterForm";
  st.caption = kFilterCaption + column_->Caption;
  st.labels = {"Укажите диапазон дат:"};
  st.buttons = {"Установить", "Отмена", "Снять фильтр"};
  LoadHistory();
  st.checks = {DialogCheck{"от", HaveDateFrom}, DialogCheck{"до", HaveDateTo},
               DialogCheck{"Показывать пустые", ShowEmpty}};
  // A bound never set (0, or the default end 99999999) is offered as today rather than as 30.12.1899 or
  // a date past 9999.
  const TDateTime today = std::trunc(NowTime());
  const TDateTime shownFrom = DateFrom == 0 ? today : DateFrom;
  const TDateTime shownTo = DateTo >= 2958466.0 ? today : DateTo;
  // Date-only forms show the fixed time "00:00:00", which ReadBound ignores for them.
  st.edits = {vante::FixedFormat::Date(shownFrom),
              DateOnly() ? "00:00:00" : vante::FixedFormat::Time(shownFrom),
              vante::FixedFormat::Date(shownTo), DateOnly() ? "00:00:00" : vante::FixedFormat::Time(shownTo)};
  UiServices& ui = grid_->Ui();
  // Captures only the UiServices reference, since ValidateDialog uses no member state.
  st.validate = [&ui](DialogState& s) { return ValidateDialog(s, ui); };
  const DialogResult r = ui.RunDialog(st);
  if (r == DialogResult::Ok)
    ApplyDialog(st);
  else if (r == DialogResult::Abort)
    SetActive(false);
}

void TGridDateTimeFilter::ApplyDialog(const DialogState& st) {
  const bool dateOnly = DateOnly();
  // An unchecked bound keeps its previous value, so unchecking hides the bound without clearing
  // it.
  TDateTime from = DateFrom, to = DateTo;
  try {
    if (st.checks[0].checked) from = ReadBound(st.edits[0], st.edits[1], dateOnly);
    if (st.checks[1].checked) to = ReadBound(st.edits[2], st.edits[3], dateOnly);
  } catch (const EDateTimeFilterError& e) {
    grid_->Ui().Ask(MsgKind::Warning, e.what(), mbOk);
    vante::Abort();
  }
  const bool changed = from != DateFrom || to != DateTo || st.checks[0].checked != HaveDateFrom ||
                       st.checks[1].checked != HaveDateTo || st.checks[2].checked != ShowEmpty;
  DateFrom = from;
  SetDateTo(to);
  HaveDateFrom = st.checks[0].checked;
  HaveDateTo = st.checks[1].checked;
  ShowEmpty = st.checks[2].checked;
  SaveHistory();
  // No bound and no empties means nothing to filter, so the filter is switched off.
  if (!HaveDateFrom && !HaveDateTo && !ShowEmpty)
    SetActive(false);
  else if (!active_)
    SetActive(true);
  else if (changed)
    Refresh();
}

// ---- factory ----

std::unique_ptr<TGridFilter> MakeFilter(FilterClass c, TListGrid* grid, TColumnData* column) {
  // Maps each FilterClass to one filter type; None returns null, so the column has no filter.
  switch (c) {
    case FilterClass::Enum: return std::make_unique<TGridEnumFilter>(grid, column);
    case FilterClass::LongEnum: return std::make_unique<TGridLongEnumFilter>(grid, column);
    case FilterClass::Int: return std::make_unique<TGridIntFilter>(grid, column);
    case FilterClass::IntPair: return std::make_unique<TGridIntPairFilter>(grid, column);
    case FilterClass::Hex: return std::make_unique<TGridHexFilter>(grid, column);
    case FilterClass::Double: return std::make_unique<TGridDoubleFilter>(grid, column);
    case FilterClass::String: return std::make_unique<TGridStringFilter>(grid, column);
    case FilterClass::LongString: return std::make_unique<TGridLongStringFilter>(grid, column);
    case FilterClass::Date: return std::make_unique<TGridDateFilter>(grid, column);
    case FilterClass::DateTime: return std::make_unique<TGridDateTimeFilter>(grid, column);
    default: return nullptr;
  }
}

}  // namespace pel
