// Stored layouts of a grid: widths, sort, filters and search histories in one store section.
#include <string>
#include <vector>

#include "ui/pel/csv.h"
#include "ui/pel/filters.h"
#include "ui/pel/listgrid.h"
#include "ui/pel/search.h"
#include "vante/inistore.h"
#include "vante/scope_exit.h"

namespace pel {

// Each mask bit writes one part: column widths as a comma list in grid column order, sort columns
// with their directions, each column's filter under a Filters sub-section named by its ident, and
// each search history under a Searchs sub-section.
void TListGrid::SaveSettings(vante::IniStore& ini, const std::string& section, int mask) {
  if (mask & gsWidths) {
    std::string s;
    for (int c = 0; c < colCount_; ++c) {
      if (c) s += ",";
      s += std::to_string(ColWidth(c));
    }
    ini.WriteString(section, "ColWidths", s);
  }
  if (mask & gsSort) {
    ini.WriteString(section, "SortColumn", sortColumn_ ? sortColumn_->Ident : std::string());
    if (sortColumn_) ini.WriteBool(section, "SortAscending", sortColumn_->Ascending());
    ini.WriteString(section, "PrevSortColumn", prevSortColumn_ ? prevSortColumn_->Ident : std::string());
    if (prevSortColumn_) ini.WriteBool(section, "PrevSortAscending", prevSortColumn_->Ascending());
  }
  if (mask & gsFilters) {
    for (int i = 0; i < columns_.Count(); ++i) {
      TColumnData& c = columns_[i];
      const std::string sub = section + "\\Filters\\" + c.Ident;
      if (TGridFilter* f = c.ExistingFilter()) {
        f->SaveToIni(ini, sub);
        ini.WriteBool(sub, "Active", f->Active());
      } else {
        // Removing Active lets LoadSettings skip this column instead of creating a filter for it.
        ini.DeleteKey(sub, "Active");
      }
    }
  }
  if (mask & gsSearchs) {
    for (int i = 0; i < columns_.Count(); ++i) {
      TColumnData& c = columns_[i];
      const std::string sub = section + "\\Searchs\\" + c.Ident;
      TSearchStatus* st = c.ExistingSearchStatus();
      // An empty or missing history erases the sub-section, which LoadSettings then skips.
      if (st && !st->History.empty())
        WriteStringsToIni(ini, sub, "SearchHistory", &st->History);
      else
        ini.EraseSection(sub);
    }
  }
}

void TListGrid::LoadSettings(vante::IniStore& ini, const std::string& section, int mask) {
  if (mask & gsWidths) {
    const std::string s = ini.ReadString(section, "ColWidths", "");
    const std::vector<std::string> parts = SplitCommas(s);
    // Entries beyond the column count are ignored and missing ones leave widths unchanged; a
    // non-number throws EConvertError.
    for (int c = 0; c < colCount_ && c < static_cast<int>(parts.size()); ++c) {
      int32_t w;
      if (!ParseInt32(parts[c], w)) throw EConvertError("'" + parts[c] + "' is not a valid integer");
      SetColWidth(c, w);
    }
  }
  // Search histories are loaded last, after any sort and filter change.
  auto loadSearchs = [&] {
    if (!(mask & gsSearchs)) return;
    for (int i = 0; i < columns_.Count(); ++i) {
      TColumnData& c = columns_[i];
      const std::string sub = section + "\\Searchs\\" + c.Ident;
      if (!c.ExistingSearchStatus() && !ini.SectionExists(sub)) continue;
      ReadStringsFromIni(ini, sub, "SearchHistory", c.GetSearchStatus().History);
    }
  };
  // Without sort or filters nothing needs the keep-position bracket.
  if (!(mask & (gsSort | gsFilters))) {
    loadSearchs();
    return;
  }
  BeginKeepPosition();
  // EndKeepPosition runs from the guard only if something below throws; on success the guard is
  // released and it is called directly, so it runs once.
  vante::ScopeExit endKeep([&] { EndKeepPosition(); });
  if (mask & gsSort) {
    sortColumn_ = FindColumn(ini.ReadString(section, "SortColumn", ""));
    prevSortColumn_ = nullptr;
    if (sortColumn_) {
      sortColumn_->SetAscending(ini.ReadBool(section, "SortAscending", true));
      prevSortColumn_ = FindColumn(ini.ReadString(section, "PrevSortColumn", ""));
      // A previous sort column equal to the current one is dropped.
      if (prevSortColumn_ == sortColumn_) prevSortColumn_ = nullptr;
      if (prevSortColumn_) prevSortColumn_->SetAscending(ini.ReadBool(section, "PrevSortAscending", true));
    }
  }
  if (mask & gsFilters) {
    BeginFilterUpdate();
    vante::ScopeExit endUpdate([&] { EndFilterUpdate(); });
    for (int i = 0; i < columns_.Count(); ++i) {
      TColumnData& c = columns_[i];
      const std::string sub = section + "\\Filters\\" + c.Ident;
      // Columns with no filter and no stored Active key are skipped, so no empty filter is
      // created.
      if (!c.HasFilter() && !ini.ValueExists(sub, "Active")) continue;
      TGridFilter* f = c.GetFilter();
      if (!f) continue;
      f->LoadFromIni(ini, sub);
      f->SetActive(ini.ReadBool(sub, "Active", false));
      f->LoadHistory();
      f->SaveHistory();
    }
    // As with the position guard, the filter update is ended exactly once, here on success.
    endUpdate.Release();
    EndFilterUpdate();
  } else {
    // The stored sort applies now: a search for the nearest row needs a sorted order.
    ReloadMode(1, false);
  }
  endKeep.Release();
  EndKeepPosition();
  loadSearchs();
}

}  // namespace pel
