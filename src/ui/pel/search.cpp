/*
 * Implements searching within one grid column and reads date and time text for that search.
 * PrepareSearch turns the user's text into the column's TSearchStatus, which holds plain text, a
 * parsed cell value or a date-time interval. MatchAt tests one display position against that
 * status. Search walks the grid's display order from the current row, wrapping around, and then
 * moves to the hit. FindNext reuses the stored text and keeps Position. ShowSearchDialog collects
 * the text and the case choice, keeping a history of up to ten entries that can be loaded from and
 * saved to an ini store supplied by the grid's OnGetHistoryIni.
 */
#include "ui/pel/search.h"

#include <cmath>

#include "ui/pel/column.h"
#include "ui/pel/csv.h"
#include "ui/pel/listgrid.h"
#include "ui/pel/ui_services.h"
#include "vante/datetime.h"
#include "vante/inistore.h"
#include "vante/scope_exit.h"
#include "vante/textcase.h"

namespace pel {

// Keeps each text once, newest first: adding "b" to [a, b, c] gives [b, a, c], and an eleventh
// distinct entry drops the oldest.
void TSearchStatus::AddHistory(const std::string& s) {
  std::erase(History, s);
  History.insert(History.begin(), s);
  if (History.size() > 10) History.resize(10);
}

namespace {

// Accepts one to nine ASCII digits, so the value always fits in an int; empty text, signs and
// spaces fail.
bool Digits(std::string_view s, int& out) {
  if (s.empty() || s.size() > 9) return false;
  out = 0;
  for (char c : s) {
    if (c < '0' || c > '9') return false;
    out = out * 10 + (c - '0');
  }
  return true;
}

// h[:n[:s[.zzz]]] with an optional AM/PM marker; the parts left out span their range.
bool ParseTimeSpan(std::string t, TDateTime& from, TDateTime& to) {
  t = Trimmed(t);
  // An AM or PM marker is found, in any case, at either end of the text, but only when the text is
  // longer than the marker; pm stays -1 when there is none.
  int pm = -1;
  const std::string up = vante::UpperCase(t);
  for (const char* m : {"AM", "PM"}) {
    if (up.size() > 2 && up.compare(up.size() - 2, 2, m) == 0) {
      pm = m[0] == 'P';
      t = Trimmed(t.substr(0, t.size() - 2));
      break;
    }
    if (up.size() > 2 && up.compare(0, 2, m) == 0) {
      pm = m[0] == 'P';
      t = Trimmed(t.substr(2));
      break;
    }
  }
  // Milliseconds follow the first dot and are allowed only when hours, minutes and seconds are all
  // given.
  std::string msPart;
  if (size_t dot = t.find('.'); dot != std::string::npos) {
    msPart = t.substr(dot + 1);
    t = t.substr(0, dot);
  }
  int v[3] = {0, 0, 0};
  int n = 0;
  size_t b = 0;
  // Splits on colons into at most three digit groups; an empty group, as in "9::", or a fourth
  // group fails.
  while (true) {
    size_t e = t.find(':', b);
    const std::string part = t.substr(b, e == std::string::npos ? std::string::npos : e - b);
    if (n >= 3 || !Digits(part, v[n])) return false;
    ++n;
    if (e == std::string::npos) break;
    b = e + 1;
  }
  if (!msPart.empty() && n < 3) return false;
  int h = v[0];
  if (pm >= 0) {
    if (h < 1 || h > 12) return false;
    // Twelve-hour values must be 1 to 12: 12 AM becomes 0, 3 PM becomes 15 and 12 PM stays 12.
    h = h % 12 + (pm ? 12 : 0);
  }
  int ms = 0;
  if (!msPart.empty() && !Digits(msPart, ms)) return false;
  // Each missing part spans its range: "14:30" gives 14:30:00.000 to 14:30:59.999, and "14" gives
  // 14:00:00.000 to 14:59:59.999. A failure of either TryEncodeTime fails the whole parse.
  const int m0 = n >= 2 ? v[1] : 0, m1 = n >= 2 ? v[1] : 59;
  const int s0 = n >= 3 ? v[2] : 0, s1 = n >= 3 ? v[2] : 59;
  const int z0 = msPart.empty() ? 0 : ms, z1 = msPart.empty() ? 999 : ms;
  return vante::TryEncodeTime(h, m0, s0, z0, from) && vante::TryEncodeTime(h, m1, s1, z1, to);
}

bool ParseDatePart(const std::string& text, TDateTime& out) {
  std::string t = Trimmed(text);
  if (std::count(t.begin(), t.end(), '.') == 1) {  // d.m: this year
    t += "." + std::to_string(vante::DecodeDateTime(NowTime()).year);
  }
  // The text, completed with the current year when needed, is parsed in the fixed date format with
  // PivotYear.
  return vante::FixedFormat::ParseDate(t, out, PivotYear());
}

}  // namespace

void ParseDateTimeInterval(const std::string& text, TDateTime& from, TDateTime& to) {
  const std::string t = Trimmed(text);
  const size_t sp = t.find(' ');
  TDateTime d, t0, t1;
  if (sp == std::string::npos) {
    // Without a space, text with a dot and no colon is tried first as a date covering the whole
    // day [d, d+1]. For a negative day value the end is d-1, and the swap keeps from below to. Any
    // other text, or a date that fails, is read as a time alone.
    if (t.find(':') == std::string::npos && t.find('.') != std::string::npos && ParseDatePart(t, d)) {
      from = d;
      to = d >= 0 ? d + 1 : d - 1;
      if (to < from) std::swap(from, to);
      return;
    }
    if (ParseTimeSpan(t, t0, t1)) {
      from = t0;
      to = t1;
      return;
    }
  } else if (ParseDatePart(t.substr(0, sp), d) && ParseTimeSpan(t.substr(sp + 1), t0, t1)) {
    // With a space, the left part must be a date and the right part a time span. The time is
    // subtracted rather than added for a negative day value, and the swap restores from ≤ to.
    from = d >= 0 ? d + t0 : d - t0;
    to = d >= 0 ? d + t1 : d - t1;
    if (to < from) std::swap(from, to);
    return;
  }
  throw EConvertError("'" + text + "' is not a valid date and time");
}

// ---- the column's search ----

bool TColumnData::PrepareSearch(const std::string& text, bool caseSensitive, bool newSearch) {
  // Value and IsInterval are reset on every call, but Position is cleared only for a new search,
  // so FindNext can continue inside the current cell. The method returns false when the text
  // cannot be used, and the value and exception failures also clear Text.
  TSearchStatus& st = GetSearchStatus();
  UiServices& ui = grid_->Ui();
  st.Text = text;
  st.AddHistory(text);
  st.CaseSensitive = caseSensitive;
  st.Value = TCellData::Null(DataType);
  st.IsInterval = false;
  if (newSearch) st.Position = -1;
  try {
    // An OnBeginSearch handler takes over preparing the status entirely.
    if (OnBeginSearch) {
      OnBeginSearch(st);
      return true;
    }
    if (Options & coTextSearch) {
      if (text.empty()) {
        ui.Ask(MsgKind::Warning, "Нельзя искать по пустой строке", mbOk);
        return false;
      }
      return true;
    }
    if (DataType == cdtDateTime && !OnStringToData) {
      TDateTime from, to;
      ParseDateTimeInterval(text, from, to);
      // A time alone gives from in [0, 1) and is placed on a day: the current row's date when its
      // cell is known and not null, otherwise today. Example: "9:15" with a current cell of
      // 45000.6 gives 45000 + 9:15:00.000 to 45000 + 9:15:59.999.
      if (from < 1.0 && from >= 0) {  // a time alone: on the current row's date, else today
        TDateTime day = std::trunc(NowTime());
        const int obj = grid_->GetCurrentObjIndex();
        if (obj >= 0 && OnGetCellData) {
          TCellData cur;
          GetCellData(obj, cur);
          if (!cur.IsNull) day = std::trunc(cur.FloatValue);
        }
        from += day;
        to += day;
      }
      st.Value = TCellData::Float(from, cdtDateTime);
      st.IntervalEnd = to;
      st.IsInterval = true;
      return true;
    }
    StringToData(text, st.Value);
    if (st.Value.IsNull) {
      ui.Ask(MsgKind::Warning, "Не удалось определить значение для поиска", mbOk);
      st.Text.clear();
      return false;
    }
    return true;
  } catch (const vante::EAbort&) {
    throw;
  } catch (const std::exception& e) {
    ui.Ask(MsgKind::Warning, Fmt("Неверная строка для поиска \"%s\": ", text) + e.what(), mbOk);
    st.Text.clear();
    return false;
  }
}

// Tests the object at a display position, using order_ to map positions to objects. An
// OnSearchCompare handler decides alone and may move st.Position, which Search reads to detect a
// further hit inside the current cell.
bool TColumnData::MatchAt(int position) {
  TSearchStatus& st = *search_;
  const int obj = grid_->order_[position];
  if (OnSearchCompare) return OnSearchCompare(obj, st);
  TCellData cell;
  GetCellData(obj, cell);
  if (Options & coTextSearch) {
    const std::string t = DataToText(cell);
    // Text search is a prefix match over the displayed text, cut to the search text's character
    // count, either exact or ignoring case.
    const std::string prefix = CharPrefix(t, CharCount(st.Text));
    return st.CaseSensitive ? prefix == st.Text : vante::SameText(prefix, st.Text);
  }
  // The interval is closed at both ends and matches only non-null date-time cells.
  if (st.IsInterval)
    return !cell.IsNull && cell.DataType == cdtDateTime && cell.FloatValue >= st.Value.FloatValue &&
           cell.FloatValue <= st.IntervalEnd;
  return CompareCells(st.Value, cell, st.CaseSensitive, true) == 0;
}

bool TColumnData::Search(const std::string& text, bool caseSensitive, bool newSearch) {
  ZUL_ASSERT(OnGetCellData || OnSearchCompare);
  // A failed preparation returns before the guard below exists, so OnEndSearch is not called in
  // that case.
  if (!PrepareSearch(text, caseSensitive, newSearch)) return false;
  TSearchStatus& st = *search_;
  UiServices& ui = grid_->Ui();
  HourglassGuard wait(ui);
  int found = -1;
  // If anything throws after this point, OnEndSearch still receives -1; on the normal path the
  // guard is released and the handler is called once with the result.
  vante::ScopeExit endSearch([&] {
    if (OnEndSearch) OnEndSearch(-1, st);
  });
  const int cur = grid_->GetCurrentObjIndex();
  if (cur < 0) {
    ui.Ask(MsgKind::Information, "Искомая строка не найдена", mbOk);
  } else {
    const int p = grid_->posOf_[cur];
    ZUL_ASSERT(p >= 0);
    const int remembered = st.Position;
    // The current row counts as the hit only when it matches and its comparison moved Position,
    // that is, a further match inside the same cell; otherwise the scan starts at the next
    // position.
    const bool curMatches = MatchAt(p);
    if (curMatches && st.Position != remembered) {
      found = cur;
    } else {
      const int n = grid_->VisibleCount();
      // Scans the other n-1 positions in display order, wrapping around: with n = 5 and p = 3 it
      // tries 4, 0, 1, 2. Position is reset before each so every row is matched from its start.
      for (int k = 1; k < n; ++k) {
        const int q = (p + k) % n;
        st.Position = -1;
        if (MatchAt(q)) {
          found = grid_->order_[q];
          break;
        }
      }
      if (found < 0) {
        // When nothing else matches, Position returns to its value from before the scan. The
        // not-found message appears only when the current row did not match and no match inside it
        // was under way; otherwise the grid says the text is found only in the current record or
        // cell.
        st.Position = remembered;
        if (!curMatches && st.Position == -1)
          ui.Ask(MsgKind::Information, "Искомая строка не найдена", mbOk);
        else
          ui.Ask(MsgKind::Information,
                 grid_->MultiLine() ? "Искомая строка найдена только в текущей записи"
                                    : "Искомая строка найдена только в текущей ячейке",
                 mbOk);
      }
    }
    // found is an object index, not a position, and the move stays in this column.
    if (found >= 0) grid_->GoToCell(found, index_);
  }
  endSearch.Release();
  if (OnEndSearch) OnEndSearch(found, st);
  return found >= 0;
}

bool TColumnData::FindNext() {
  ZUL_ASSERT(HasSearchText());
  // Continues with the stored text and case; newSearch false keeps Position.
  return Search(search_->Text, search_->CaseSensitive, false);
}

bool TColumnData::ShowSearchDialog(const std::string& initialText) {
  TSearchStatus& st = GetSearchStatus();
  try {
    // A history that cannot be read does not block the dialog.
    LoadSearchHistory();
  } catch (const std::exception&) {}
  DialogState ds;
  ds.form = "TSearchForm";
  ds.caption = "Поиск: " + Caption;
  ds.labels = {"Строка для поиска:"};
  ds.buttons = {"Найти далее", "Отмена"};
  ds.comboItems = st.History;
  ds.comboText =
      !initialText.empty() ? initialText : (st.History.empty() ? std::string() : st.History.front());
  // Case sensitivity is offered only for text-like data types or text-search columns; otherwise
  // the box is disabled and the search runs without case.
  const bool caseBox =
      DataType == cdtOwner || DataType == cdtString || DataType == cdtLongString || (Options & coTextSearch);
  ds.checks = {DialogCheck{"С учетом регистра", caseBox && st.CaseSensitive, caseBox}};
  if (grid_->Ui().RunDialog(ds) != DialogResult::Ok || ds.comboText.empty()) return false;
  st.Text = ds.comboText;
  st.AddHistory(ds.comboText);
  // History is saved before the search runs; PrepareSearch adds the same text again, which only
  // keeps it first.
  SaveSearchHistory();
  return Search(ds.comboText, caseBox && ds.checks[0].checked, true);
}

void TColumnData::LoadSearchHistory() {
  std::unique_ptr<vante::IniStore> ini;
  std::string section = "Searchs";
  // The grid's OnGetHistoryIni may supply the store and rename the section; with no store, the
  // history stays in memory only.
  if (grid_->OnGetHistoryIni) grid_->OnGetHistoryIni(this, ini, section);
  if (!ini) return;
  ReadStringsFromIni(*ini, section, "SearchHistory", GetSearchStatus().History);
  // Trimmed to ten again because the stored list may hold more.
  if (GetSearchStatus().History.size() > 10) GetSearchStatus().History.resize(10);
}

void TColumnData::SaveSearchHistory() {
  std::unique_ptr<vante::IniStore> ini;
  std::string section = "Searchs";
  if (grid_->OnGetHistoryIni) grid_->OnGetHistoryIni(this, ini, section);
  if (!ini) return;
  WriteStringsToIni(*ini, section, "SearchHistory", &GetSearchStatus().History);
  // Flush writes the store out at once.
  ini->Flush();
}

}  // namespace pel
