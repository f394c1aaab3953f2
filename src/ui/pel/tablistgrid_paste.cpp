// Copy and paste of row sets as separated text, with columns matched by caption and rows by key.
#include <algorithm>
#include <fstream>
#include <sstream>

#include "ui/pel/csv.h"
#include "ui/pel/tablistgrid.h"
#include "vante/codepage.h"
#include "vante/csvfields.h"
#include "vante/exceptions.h"
#include "vante/scope_exit.h"
#include "vante/textcase.h"

namespace pel {

namespace {

// Substitutes the "%s" and "%d" of a message in order.
std::string Format(std::string_view pattern, std::initializer_list<std::string> args) {
  // Arguments are used in order, and both %s and %d take a string. Placeholders left over after
  // the arguments run out are copied as they are. Example: ("%d rows", {"3"}) gives "3 rows".
  std::string out;
  auto it = args.begin();
  for (size_t i = 0; i < pattern.size(); ++i) {
    if (pattern[i] == '%' && i + 1 < pattern.size() && (pattern[i + 1] == 's' || pattern[i + 1] == 'd') &&
        it != args.end()) {
      out += *it++;
      ++i;
    } else {
      out.push_back(pattern[i]);
    }
  }
  return out;
}

std::string Quoted(const std::string& s) { return "\"" + s + "\""; }

// CR, LF and CRLF each end a line, and empty lines in the middle are kept. Example: "a\r\n\nb"
// gives {"a", "", "b"}.
std::vector<std::string> SplitLines(const std::string& text) {
  std::vector<std::string> lines;
  std::string cur;
  for (size_t i = 0; i < text.size(); ++i) {
    const char ch = text[i];
    if (ch == '\r' || ch == '\n') {
      lines.push_back(cur);
      cur.clear();
      if (ch == '\r' && i + 1 < text.size() && text[i + 1] == '\n') ++i;
    } else {
      cur.push_back(ch);
    }
  }
  if (!cur.empty()) lines.push_back(cur);  // no extra line after a final break
  return lines;
}

}  // namespace

// f.decimal goes to GetCsvSeparator together with the kind. ExchangeText and ApplyPastedRow later
// use it as the decimal character for numbers.
ExchangeFormat ExchangeFormatOf(int kind) {
  ExchangeFormat f;
  f.kind = kind;
  f.separator = vante::GetCsvSeparator(kind, f.decimal);
  return f;
}

std::vector<FileFilter> GridFileFilters() {
  return {{"Со стандартным разделением (*.сsv)", "*.csv"},
          {"С разделением табуляциями (*.tsv)", "*.tsv"},
          {"С разделением точками с запятой (*.csv)", "*.csv"},
          {"С разделением запятыми (*.csv)", "*.csv"}};
}

// Only non-null doubles get the format's decimal character, so numbers match the file's
// convention. Example: with ',' the text "3.5" becomes "3,5".
std::string TTabListGrid::ExchangeText(TColumnData& column, int obj, const ExchangeFormat& format) const {
  TCellData d;
  column.GetCellData(obj, d);
  std::string text = column.DataToText(d);
  if (format.decimal != '.' && !d.IsNull && d.DataType == cdtDouble)
    std::replace(text.begin(), text.end(), '.', format.decimal);
  return text;
}

// ---- writing ----

namespace {
// Control characters become blanks, so a value cannot break a line. A field is quoted when it
// holds the separator, a quote, or a leading or trailing space, and inner quotes are doubled.
// Example with ';': a;"b" becomes "a;""b""".
std::string ExchangeField(std::string text, char separator) {
  ControlCharsToBlanks(text);
  if (text.empty()) return text;
  const bool quote = text.find(separator) != std::string::npos || text.find('"') != std::string::npos ||
                     text.front() == ' ' || text.back() == ' ';
  if (!quote) return text;
  std::string q = "\"";
  for (char ch : text) {
    q.push_back(ch);
    if (ch == '"') q.push_back('"');
  }
  return q + "\"";
}
}  // namespace

std::string TTabListGrid::FormatRow(int obj, const ExchangeFormat& format) {
  std::string line;
  for (size_t i = 0; i < colMap_.size(); ++i) {
    if (i) line.push_back(format.separator);
    line += ExchangeField(ExchangeText(columns_[colMap_[i]], obj, format), format.separator);
  }
  return line;
}

// A row without an object becomes the caption line if it is row 0. Any other such row becomes a
// line of colMap_.size()-1 separators, so its field count matches. Example: four columns give
// ";;;".
std::vector<std::string> TTabListGrid::GetVisibleRowsText(const ExchangeFormat& format) {
  std::vector<std::string> lines;
  lines.reserve(static_cast<size_t>(n_) + 1);
  for (int row = 0; row < RowCount(); ++row) {
    const int obj = RowToObj(row);
    if (obj >= 0) {
      lines.push_back(FormatRow(obj, format));
    } else if (row == 0) {
      std::string line;
      for (size_t i = 0; i < colMap_.size(); ++i) {
        if (i) line.push_back(format.separator);
        line += ExchangeField(columns_[colMap_[i]].Caption, format.separator);
      }
      lines.push_back(line);
    } else {
      lines.emplace_back(colMap_.empty() ? 0 : colMap_.size() - 1, format.separator);
    }
  }
  return lines;
}

void TTabListGrid::CopyVisibleRows() {
  std::string text;
  // The clipboard always gets kind 1, with CRLF after every line including the last.
  for (const std::string& l : GetVisibleRowsText(ExchangeFormatOf(1))) text += l + "\r\n";
  Ui().SetClipboardText(text);
}

void TTabListGrid::SaveVisibleRows(const std::string& fileName, int kind) {
  std::string bytes;
  for (const std::string& l : GetVisibleRowsText(ExchangeFormatOf(kind)))
    bytes += vante::Utf8ToCp1251(l) + "\r\n";
  std::ofstream out(fileName, std::ios::binary | std::ios::trunc);
  if (!out) throw vante::EInOutError("Не удалось создать файл " + fileName);
  out << bytes;
  out.flush();
  // Checking after the flush catches write failures, not just a failed open.
  if (!out) throw vante::EInOutError("Ошибка записи файла " + fileName);
}

// ---- pasting ----

struct TTabListGrid::PasteState {
  std::vector<int> columnMap;  // per pasted field: the column index, or -1
  // Set when the first non-empty line was taken as a caption line rather than data.
  bool header = false;
  struct Key {
    // Index into columns_ of a key column.
    int column;
    // Position of that key's field within a pasted line.
    size_t pos;
    std::vector<std::pair<std::string, int>> index;  // (text, object), sorted without regard to case
  };
  std::vector<Key> keys;
  // Lines that matched no object and could not be added as a row.
  int skipped = 0;
  // Set once any SetEditText accepted a value; it decides whether undo history is cleared.
  bool wrote = false;
};

namespace {
// Case-insensitive order; the same comparison is used for sorting, searching and inserting, so all
// three agree.
bool KeyLess(const std::pair<std::string, int>& a, const std::pair<std::string, int>& b) {
  return vante::CompareText(a.first, b.first) < 0;
}
}  // namespace

std::vector<std::string> TTabListGrid::SplitPasteLine(const std::string& line,
                                                      const ExchangeFormat& format) const {
  std::vector<std::string> fields;
  // An empty line yields no fields, and PasteLines passes over it.
  if (line.empty()) return fields;
  const std::string sep(1, format.separator);
  // pos starts at 1 and is handed to ExtractCsvField. The loop ends once pos is past the line's
  // length.
  size_t pos = 1;
  while (pos <= line.size()) {
    std::string f;
    vante::ExtractCsvField(line, pos, sep, f);
    fields.push_back(std::move(f));
  }
  // A line ending in a separator has an empty last field: that is how an empty last cell is written.
  if (line.back() == format.separator) fields.emplace_back();
  return fields;
}

bool TTabListGrid::MatchPasteColumns(PasteState& ps, const std::vector<std::string>& fields) {
  const std::vector<int>& visible = colOrder_;
  ps.header = false;
  // One field equal to any visible caption makes the whole first line a header.
  for (const std::string& f : fields)
    for (int i : visible)
      if (vante::SameText(f, columns_[i].Caption)) ps.header = true;
  ps.columnMap.assign(fields.size(), -1);
  if (!ps.header) {
    // Without a header, fields map to visible columns by position. Fields beyond the visible count
    // stay -1 and are ignored.
    for (size_t k = 0; k < fields.size() && k < visible.size(); ++k) ps.columnMap[k] = visible[k];
    return true;
  }
  std::vector<bool> taken(visible.size(), false);
  std::string missing, matched;
  for (size_t k = 0; k < fields.size(); ++k) {
    for (size_t v = 0; v < visible.size(); ++v) {
      // Each visible column is claimed at most once, so a repeated caption maps to the next column
      // with that caption. Extra repeats stay unmatched.
      if (taken[v] || !vante::SameText(fields[k], columns_[visible[v]].Caption)) continue;
      taken[v] = true;
      ps.columnMap[k] = visible[v];
      break;
    }
    std::string& group = ps.columnMap[k] >= 0 ? matched : missing;
    if (!group.empty()) group += ", ";
    group += Quoted(fields[k]);
  }
  if (missing.empty()) return true;
  return Ui().Ask(MsgKind::Warning,
                  Format("Колонки %s в таблице отсутствуют. Выполнить вставку по колонкам %s?",
                         {missing, matched}),
                  mbYes | mbNo) == mbYes;
}

void TTabListGrid::BuildKeyIndexes(PasteState& ps, const ExchangeFormat& format) {
  ps.keys.clear();
  // Only key columns that appear among the pasted fields get an index; other key columns do not
  // constrain matching.
  for (int i = 0; i < columns_.Count(); ++i) {
    if (!(columns_[i].Options & coKeyColumn)) continue;
    const auto at = std::find(ps.columnMap.begin(), ps.columnMap.end(), i);
    if (at == ps.columnMap.end()) continue;
    PasteState::Key key{i, static_cast<size_t>(at - ps.columnMap.begin()), {}};
    key.index.reserve(static_cast<size_t>(n_));
    // Keys are built from exchange text, so they use the same decimal character as the pasted
    // fields. stable_sort keeps equal keys in object order.
    for (int obj = 0; obj < n_; ++obj) key.index.emplace_back(ExchangeText(columns_[i], obj, format), obj);
    std::stable_sort(key.index.begin(), key.index.end(), KeyLess);
    ps.keys.push_back(std::move(key));
  }
}

int TTabListGrid::FindObjectByKeys(PasteState& ps, const std::vector<std::string>& fields) {
  if (ps.keys.empty()) return -1;
  struct Run {
    size_t first, last;  // entries of the key's index
    bool all;
  };
  std::vector<Run> runs;
  bool anyKeyField = false;
  for (const PasteState::Key& k : ps.keys) {
    if (k.pos >= fields.size()) {  // a short line: the key matches every object
      if (k.index.empty()) return -1;
      runs.push_back({0, k.index.size() - 1, true});
      continue;
    }
    anyKeyField = true;
    const std::pair<std::string, int> probe{fields[k.pos], 0};
    // lower_bound and upper_bound bracket the entries equal to the field, ignoring case. An empty
    // range means no object has that value.
    const auto lo = std::lower_bound(k.index.begin(), k.index.end(), probe, KeyLess);
    const auto hi = std::upper_bound(lo, k.index.end(), probe, KeyLess);
    if (lo == hi) return -1;
    runs.push_back(
        {static_cast<size_t>(lo - k.index.begin()), static_cast<size_t>(hi - k.index.begin()) - 1, false});
    ZUL_ASSERT(runs.back().last >= runs.back().first);
  }
  // A line without any key field names no object.
  if (!anyKeyField) return -1;
  // The key whose run is shortest supplies the candidates, which keeps the number of checks down.
  size_t best = 0;
  for (size_t i = 1; i < runs.size(); ++i)
    if (runs[i].last - runs[i].first < runs[best].last - runs[best].first) best = i;
  const auto& bestIndex = ps.keys[best].index;
  // Each candidate must appear in every other run that is not "all", checked by a linear scan; the
  // first one found is returned. Example: key A matches {4,9}, key B matches {2,9,11}. A is
  // shorter, 4 is not in B, so 9 is returned.
  for (size_t e = runs[best].first; e <= runs[best].last; ++e) {
    const int obj = bestIndex[e].second;
    bool inAll = true;
    for (size_t k = 0; k < runs.size() && inAll; ++k) {
      if (k == best || runs[k].all) continue;
      bool found = false;
      for (size_t j = runs[k].first; j <= runs[k].last && !found; ++j)
        found = ps.keys[k].index[j].second == obj;
      inAll = found;
    }
    if (inAll) {
      ZUL_ASSERT(obj >= 0);
      return obj;
    }
  }
  return -1;
}

void TTabListGrid::AddKeysOfNewRow(PasteState& ps, int obj, const ExchangeFormat& format) {
  for (PasteState::Key& k : ps.keys) {
    std::pair<std::string, int> entry{ExchangeText(columns_[k.column], obj, format), obj};
    // Inserting at upper_bound keeps the index sorted, so later lines with the same key find the
    // newly added row.
    k.index.insert(std::upper_bound(k.index.begin(), k.index.end(), entry, KeyLess), std::move(entry));
  }
}

bool TTabListGrid::ApplyPastedRow(PasteState& ps, int obj, const std::vector<std::string>& fields,
                                  const ExchangeFormat& format) {
  for (size_t k = 0; k < fields.size() && k < ps.columnMap.size(); ++k) {
    if (ps.columnMap[k] < 0) continue;
    TColumnData& c = columns_[ps.columnMap[k]];
    // Unmapped fields, columns without coEditEnable and cells the column refuses are skipped.
    if (!(c.Options & coEditEnable) || !c.CanEdit(obj)) continue;
    // A field equal to the current text is not written, so it causes no undo change and no error.
    if (fields[k] == ExchangeText(c, obj, format)) continue;
    std::string text = fields[k];
    // The decimal character goes back to '.' before the column parses it. Example: "3,5" becomes
    // "3.5".
    if (format.decimal != '.' && c.DataType == cdtDouble)
      std::replace(text.begin(), text.end(), format.decimal, '.');
    const bool raise = c.EditErrorsToCaller;
    c.EditErrorsToCaller = true;
    vante::ScopeExit restore([&] { c.EditErrorsToCaller = raise; });
    try {
      if (c.SetEditText(obj, text)) ps.wrote = true;
    } catch (const vante::EAbort&) {
    } catch (const std::exception& e) {
      std::string msg = e.what();
      if (msg.empty() || msg.back() != '.') msg += ".";
      std::string rowName;
      // The row is named by its key texts, each in angle brackets and separated by spaces; with no
      // key columns, the object index is used. Example: "<A1> <7>".
      for (int i = 0; i < columns_.Count(); ++i) {
        if (!(columns_[i].Options & coKeyColumn)) continue;
        if (!rowName.empty()) rowName += " ";
        rowName += "<" + ExchangeText(columns_[i], obj, format) + ">";
      }
      if (rowName.empty()) rowName = std::to_string(obj);
      const std::string question = Format("Неверное значение (%s) в колонке \"%s\" строки %s: %s Продолжать?",
                                          {fields[k], c.Caption, rowName, msg});
      // Answering no stops the whole paste; fields already written keep their values.
      if (Ui().Ask(MsgKind::Error, question, mbYes | mbNo) != mbYes) return false;
    }
  }
  return true;
}

void TTabListGrid::PasteLines(int kind, const std::vector<std::string>& lines) {
  if (!Editing()) {
    Ui().Ask(MsgKind::Warning, "Вставка невозможна, потому что редактирование таблицы запрещено", mbCancel);
    return;
  }
  if (lines.empty()) return;
  std::string whole;
  for (const std::string& l : lines) whole += l + "\n";
  // When the detected separator differs from the chosen kind, the user may switch.
  // kCsvSeparatorNames is indexed by kind.
  const int detected = vante::DetectCsvSeparator(kind != 0, whole);
  if (detected != kind &&
      Ui().Ask(
          MsgKind::Warning,
          Format(
              "Вы выбрали разделитель %s, а анализ показал, что разделитель %s. Сменить разделитель на %s?",
              {vante::kCsvSeparatorNames[kind], vante::kCsvSeparatorNames[detected],
               vante::kCsvSeparatorNames[detected]}),
          mbYes | mbNo) == mbYes)
    kind = detected;
  const ExchangeFormat format = ExchangeFormatOf(kind);
  PasteState ps;
  // A paste that wrote a field leaves an undo history that no longer describes the cells.
  vante::ScopeExit clearUndo([&] {
    if (ps.wrote) undo_.Clear();
  });
  // The first non-empty line decides the column mapping and builds the key indexes. As a header it
  // is not applied as data.
  bool first = true;
  for (const std::string& line : lines) {
    const std::vector<std::string> fields = SplitPasteLine(line, format);
    if (fields.empty()) continue;  // an empty line is passed over
    if (first) {
      first = false;
      if (!MatchPasteColumns(ps, fields)) return;
      BuildKeyIndexes(ps, format);
      // Without key columns every line would need a new row, so the paste is refused when adding
      // rows is not allowed.
      if (ps.keys.empty() && !(OptionsEx & goRowAdding)) {
        Ui().Ask(
            MsgKind::Warning,
            "Вставка невозможна, потому что добавление строк запрещено, а замена невозможна из-за отсутствия "
            "ключевых колонок",
            mbCancel);
        return;
      }
      if (ps.header) continue;
    }
    int obj = FindObjectByKeys(ps, fields);
    // A line with no matching object adds a row when allowed. The new object is taken to be n_-1,
    // and its keys are indexed so later lines can find it. If AddRow fails, the error is shown and
    // the line counts as skipped.
    if (obj < 0 && (OptionsEx & goRowAdding) && OnAddRow) {
      const int before = n_;
      try {
        AddRow();
      } catch (const std::exception& e) {
        Ui().ShowException(e);
      }
      if (n_ > before) {
        obj = n_ - 1;
        AddKeysOfNewRow(ps, obj, format);
      }
    }
    if (obj < 0) {
      ++ps.skipped;
      continue;
    }
    // A no from ApplyPastedRow ends the paste; the clearUndo guard still runs.
    if (!ApplyPastedRow(ps, obj, fields, format)) return;
  }
  if (ps.skipped > 0)
    Ui().Ask(MsgKind::Warning,
             Format("Пропушено %d строк из-за невозможности добавления строк в таблицу",
                    {std::to_string(ps.skipped)}),
             mbOk);
}

void TTabListGrid::PasteRows() {
  InvalidateAll();
  // Clipboard text is read as kind 1, the same kind CopyVisibleRows writes.
  PasteLines(1, SplitLines(Ui().GetClipboardText()));
}

void TTabListGrid::PasteFromFile(const std::string& fileName, int kind) {
  // The whole file is read as bytes, then converted to UTF-8 unless it already starts with the
  // byte order mark.
  std::ifstream in(fileName, std::ios::binary);
  if (!in) throw vante::EInOutError("Не удалось открыть файл " + fileName);
  std::stringstream ss;
  ss << in.rdbuf();
  std::string bytes = ss.str();
  // A UTF-8 byte order mark means UTF-8; anything else is Windows-1251.
  if (bytes.compare(0, 3, "\xEF\xBB\xBF") == 0)
    bytes.erase(0, 3);
  else
    bytes = vante::Cp1251ToUtf8(bytes);
  // The chosen kind is passed on, and PasteLines may still change it after detection.
  PasteLines(kind, SplitLines(bytes));
}

}  // namespace pel
