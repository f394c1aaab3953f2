/*
 * Keeps the set of marked grid cells and saves or restores it through a line-based text file.
 * TMarkList stores each mark as aligned entries of object index, column index, line and a data
 * value. It also keeps one bit per object telling whether that object has any mark, so lookups can
 * reject unmarked objects without a scan. TListGrid's marking methods turn a grid cell into those
 * indices and notify after changes, and ToggleMarkCell and loading keep every added mark in the
 * current marked class. Saving turns each mark into its line, column and key-column texts. Loading
 * parses these back, matches grid objects by the byte image of their key cells and marks the
 * matched cells.
 */
#include "ui/pel/listgrid_marks.h"

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <istream>
#include <ostream>
#include <unordered_map>

#include "ui/pel/listgrid.h"
#include "vante/codepage.h"
#include "vante/exceptions.h"
#include "vante/log.h"
#include "vante/textcase.h"

namespace pel {

// Two key records are equal when line, column and every key cell match; saving uses this to write
// each distinct record once.
bool operator==(const TMarkData& a, const TMarkData& b) {
  return a.Line == b.Line && a.Column == b.Column && a.Keys == b.Keys;
}

// ---- the list ----

void TMarkList::SetObjectCount(int n) {
  // Marks of objects that no longer exist would point past the bit list.
  for (int i = Count() - 1; i >= 0; --i)
    if (objs_[i] >= n) Remove(i);
  n_ = n;
  // Growing adds unmarked bits for the new objects; shrinking drops bits whose marks the loop has
  // just removed.
  bits_.resize(n, false);
}

// All four aligned vectors are reserved together; bits_ is sized by SetObjectCount instead.
void TMarkList::SetCapacity(size_t n) {
  objs_.reserve(n);
  cols_.reserve(n);
  lines_.reserve(n);
  datas_.reserve(n);
}

// bits_ is reset in place rather than emptied, so it keeps one entry per object and IsObjectMarked
// stays in range.
void TMarkList::Clear() {
  objs_.clear();
  cols_.clear();
  lines_.clear();
  datas_.clear();
  std::fill(bits_.begin(), bits_.end(), false);
}

void TMarkList::Add(int obj, int column, int line) {
  ZUL_ASSERT(obj >= 0 && obj < n_);
  // Data is fetched from the grid only when caching is on or for the very first mark; otherwise 0
  // is stored, and GetMarkDatas re-reads all values before use.
  const bool cache = (grid_->OptionsEx & goCacheMarkData) || objs_.empty();
  objs_.push_back(obj);
  cols_.push_back(column);
  lines_.push_back(line);
  datas_.push_back(cache ? grid_->GetItemData(obj, column, line) : 0);
  // The bit only says the object has at least one mark; several marks of one object can differ in
  // column or line.
  bits_[obj] = true;
}

// Removes entry i from all four vectors at once so they stay aligned, and leaves bits_ to the
// caller.
void TMarkList::Remove(int i) {
  objs_.erase(objs_.begin() + i);
  cols_.erase(cols_.begin() + i);
  lines_.erase(lines_.begin() + i);
  datas_.erase(datas_.begin() + i);
}

void TMarkList::Delete(int i) {
  ZUL_ASSERT(i >= 0 && i < Count());
  const int obj = objs_[i];
  Remove(i);
  bits_[obj] = false;
}

void TMarkList::Unmark(int i) {
  ZUL_ASSERT(i >= 0 && i < Count());
  const int obj = objs_[i];
  ZUL_ASSERT(bits_[obj]);
  Remove(i);
  // The bit is recomputed from the remaining entries, so it stays set while the object still has a
  // mark at another column or line.
  bits_[obj] = std::find(objs_.begin(), objs_.end(), obj) != objs_.end();
}

// Each later object shifts down by one: deleting object 2 removes its marks and turns a mark on
// object 5 into one on object 4. Bit 2 is dropped and a false bit appended, so bits_ keeps its
// length.
void TMarkList::ObjectDeleted(int obj) {
  for (int i = Count() - 1; i >= 0; --i) {
    if (objs_[i] == obj)
      Remove(i);
    else if (objs_[i] > obj)
      --objs_[i];
  }
  if (obj >= 0 && obj < static_cast<int>(bits_.size())) bits_.erase(bits_.begin() + obj);
  bits_.push_back(false);
}

void TMarkList::ObjectsDeleted(const std::vector<int>& list) {
  std::vector<int> sorted = list;
  std::sort(sorted.begin(), sorted.end());
  // Deleting from the highest index down keeps the smaller indices still valid; for {2,5},
  // deleting 2 first would move object 5 to index 4 and the second call would hit the wrong
  // object.
  for (auto it = sorted.rbegin(); it != sorted.rend(); ++it) ObjectDeleted(*it);
}

int TMarkList::IndexOf(int obj, int column, int line) const {
  ZUL_ASSERT(obj >= 0 && obj < n_);
  // The bit rejects unmarked objects before the linear scan over all marks.
  if (!bits_[obj]) return -1;
  for (int i = 0; i < Count(); ++i)
    if (objs_[i] == obj && cols_[i] == column && lines_[i] == line) return i;
  return -1;
}

// Matches a mark at any column of the line; IsRowMarked uses it to ask whether any cell of a row
// is marked.
int TMarkList::IndexOfLine(int obj, int line) const {
  ZUL_ASSERT(obj >= 0 && obj < n_);
  if (!bits_[obj]) return -1;
  for (int i = 0; i < Count(); ++i)
    if (objs_[i] == obj && lines_[i] == line) return i;
  return -1;
}

bool TMarkList::IsObjectMarked(int obj) const {
  ZUL_ASSERT(obj >= 0 && obj < n_);
  return bits_[obj];
}

// Re-reads every stored data value from the grid; with two or more marks, the grid's marked class
// is also reset from the first mark.
void TMarkList::RefreshData() {
  for (int i = 0; i < Count(); ++i) datas_[i] = grid_->GetItemData(objs_[i], cols_[i], lines_[i]);
  if (Count() >= 2) grid_->SetMarkedClass(grid_->GetItemObj(objs_[0], cols_[0], lines_[0]));
}

// ---- marking in the grid ----

void TListGrid::ToggleMarkCell(int col, int row) {
  if (col < 0 || col >= colCount_) return;
  int c = col, l = row;
  // CellToObj receives copies c and l and may rewrite them; the mark is keyed by the values it
  // leaves, while the view is invalidated at the original col and row.
  const int obj = CellToObj(c, l);
  if (obj < 0) return;
  const int i = marks_.IndexOf(obj, c, l);
  if (i >= 0) {
    // The cell was marked, so this toggle removes its mark.
    marks_.Unmark(i);
  } else {
    const ObjClass cls = GetItemObj(obj, c, l);
    // A cell of another object class aborts, so every mark added here shares markedClass_.
    if (HasMarks() && cls != markedClass_) vante::Abort();
    markedClass_ = cls;
    marks_.Add(obj, c, l);
  }
  NotifySelection();
  if (view_) view_->InvalidateCell(col, row);
}

void TListGrid::MarkItem(int obj, int columnIndex, int line) {
  if (marks_.IndexOf(obj, columnIndex, line) >= 0) return;
  // An already marked cell is left alone; the class is taken from this item only when none is set
  // yet.
  if (!markedClass_) markedClass_ = GetItemObj(obj, columnIndex, line);
  marks_.Add(obj, columnIndex, line);
}

bool TListGrid::IsMarked(int obj, int columnIndex, int line) const {
  return obj >= 0 && obj < n_ && marks_.IndexOf(obj, columnIndex, line) >= 0;
}

int TListGrid::MarkIndexAt(int col, int row) const {
  // Returns the mark index for a grid cell, or -1 for a column out of range, a cell with no object
  // or an unmarked cell.
  if (col < 0 || col >= colCount_) return -1;
  int c = col, l = row;
  const int obj = CellToObj(c, l);
  return obj < 0 ? -1 : marks_.IndexOf(obj, c, l);
}

bool TListGrid::IsCellMarked(int col, int row) const { return MarkIndexAt(col, row) >= 0; }

bool TListGrid::IsRowMarked(int row) const {
  const int obj = RowToObj(row);
  return obj >= 0 && marks_.IndexOfLine(obj, RowLine(row)) >= 0;
}

// With no marks any current cell matches; otherwise the current cell itself must be marked.
bool TListGrid::CurrentMatchesMarks() const { return !HasMarks() || IsCellMarked(col_, row_); }

int TListGrid::GetMark(int i, int& columnIndex, int& line) const {
  ZUL_ASSERT(i >= 0 && i < marks_.Count());
  columnIndex = marks_.Column(i);
  line = marks_.Line(i);
  return marks_.Obj(i);
}

void TListGrid::ClearMarks() {
  if (!HasMarks()) return;
  marks_.Clear();
  InvalidateAll();
  NotifySelection();
}

std::vector<TGridData> TListGrid::GetMarkDatas() {
  // Without caching, Add fetched only the first mark's data, so every value is re-read before
  // being copied out.
  if (!(OptionsEx & goCacheMarkData)) marks_.RefreshData();
  std::vector<TGridData> out;
  for (int i = 0; i < marks_.Count(); ++i) out.push_back(marks_.Data(i));
  return out;
}

ObjClass TListGrid::GetMarkedClass() {
  // With no marks, the current cell's class is returned (null when there is no current object) and
  // markedClass_ is left unchanged.
  if (!HasMarks()) {
    int c, l;
    const int obj = GetCurrentObj(c, l);
    return obj >= 0 ? GetItemObj(obj, c, l) : nullptr;
  }
  if (OptionsEx & goCacheMarkData) return markedClass_;
  // With caching off, the class is recomputed from the first mark each call.
  markedClass_ = GetItemObj(marks_.Obj(0), marks_.Column(0), marks_.Line(0));
  return markedClass_;
}

void TListGrid::GoToNextMark() {
  // Moves to the next marked cell in reading order: later columns of the current row first, then
  // following rows, wrapping from the last row to the first non-fixed row.
  if (!HasMarks()) vante::Abort();
  const int rows = RowCount();
  const int first = fixedRows_;
  if (rows <= first) return;
  int r = row_ < first ? first : row_;
  bool wrapped = false;
  // The loop takes rows-first+1 steps so the current row is visited twice; with 5 rows, 1 fixed
  // and current row 3 it visits rows 3, 4, 1, 2, 3. On the second visit wrapped is true, so a mark
  // left of col_ can be chosen.
  for (int step = 0; step <= rows - first; ++step) {
    const int obj = RowToObj(r);
    if (obj >= 0 && marks_.IsObjectMarked(obj)) {
      const int line = RowLine(r);
      int best = -1;
      bool any = false;
      for (int i = 0; i < marks_.Count(); ++i) {
        if (marks_.Obj(i) != obj || marks_.Line(i) != line) continue;
        any = true;
        int gc = ColumnToGridCol(marks_.Column(i));
        // A mark whose column has no grid column falls back to its column index.
        if (gc < 0) gc = marks_.Column(i);
        const bool onCurrent = r == row_ && !wrapped;
        if (onCurrent) {
          if (gc > col_ && (best < 0 || gc < best)) best = gc;
        } else if (best < 0 || gc < best) {
          best = gc;
        }
      }
      if (any && best < 0 && !(r == row_ && !wrapped)) ZUL_ASSERT(false);
      if (best >= 0) {
        MoveToCell(best, r);
        return;
      }
    }
    // The last step has already revisited the start row, so the search ends without moving.
    if (step == rows - first) break;
    if (++r >= rows) {
      r = first;
    }
    if (r == row_) wrapped = true;
  }
}

// ---- mark files ----

namespace {

// First line of every mark file; loading rejects any other first line.
const char* const kMarkHeader = "TListGrid mark file v1.3";
const char* const kBadFormat = "Неверный формат списка маркированных";

// Writes the double's bit pattern as 16 uppercase hex digits, low 32 bits first; e.g. 1.0 (bits
// 0x3FF0000000000000) becomes 000000003FF00000.
std::string HexHalves(double v) {
  uint64_t bits;
  std::memcpy(&bits, &v, sizeof bits);
  char b[20];
  std::snprintf(b, sizeof b, "%08X%08X", static_cast<unsigned>(bits & 0xFFFFFFFFu),
                static_cast<unsigned>(bits >> 32));
  return b;
}

// Reverses HexHalves: the first eight digits are the low half, letter case is ignored, and any
// other length or character fails.
bool ParseHexHalves(const std::string& s, double& v) {
  if (s.size() != 16) return false;
  uint64_t halves[2];
  for (int h = 0; h < 2; ++h) {
    uint64_t x = 0;
    for (int i = 0; i < 8; ++i) {
      const char c = s[h * 8 + i];
      int d;
      if (c >= '0' && c <= '9')
        d = c - '0';
      else if (c >= 'A' && c <= 'F')
        d = c - 'A' + 10;
      else if (c >= 'a' && c <= 'f')
        d = c - 'a' + 10;
      else
        return false;
      x = x * 16 + d;
    }
    halves[h] = x;
  }
  const uint64_t bits = halves[0] | (halves[1] << 32);
  std::memcpy(&v, &bits, sizeof v);
  return true;
}

// Key numbers are written unsigned or signed by type; reading takes both ranges.
bool ParseKeyNumber(const std::string& s, uint32_t& out) {
  if (s.empty()) return false;
  size_t i = 0;
  bool neg = false;
  if (s[0] == '-' || s[0] == '+') {
    neg = s[0] == '-';
    i = 1;
  }
  if (i >= s.size()) return false;
  int64_t v = 0;
  for (; i < s.size(); ++i) {
    if (s[i] < '0' || s[i] > '9') return false;
    v = v * 10 + (s[i] - '0');
    // The limit is checked after each digit, so an overlong number fails before v can overflow.
    if (v > 0xFFFFFFFFLL) return false;
  }
  // A negative value may go down to -2147483648 and is kept in two's complement; e.g. "-1" gives
  // 0xFFFFFFFF, the same as "4294967295".
  if (neg) {
    if (v > 2147483648LL) return false;
    v = -v;
  }
  out = static_cast<uint32_t>(v);
  return true;
}

bool ParseCount(const std::string& s, long long& out) {
  // Only 1 to 10 plain digits, with no sign, are accepted, so the result is at most 9999999999.
  if (s.empty() || s.size() > 10) return false;
  out = 0;
  for (char c : s) {
    if (c < '0' || c > '9') return false;
    out = out * 10 + (c - '0');
  }
  return true;
}

// One line in Windows-1251, without its CR LF; false at the end of the stream.
bool ReadLine(std::istream& in, std::string& line) {
  std::string raw;
  if (!std::getline(in, raw)) return false;
  // Files are written with CR LF, and getline leaves the CR on the line.
  if (!raw.empty() && raw.back() == '\r') raw.pop_back();
  line = vante::Cp1251ToUtf8(raw);
  return true;
}

void WriteLine(std::ostream& out, const std::string& utf8) { out << vante::Utf8ToCp1251(utf8) << "\r\n"; }

// The byte image of a record's key cells, for the hash store.
std::string KeyImage(const std::vector<TCellData>& keys) {
  // Each cell adds its null flag, type byte, raw Value and FloatValue bytes, a 4-byte text length
  // and the text; the length keeps texts "ab","c" and "a","bc" apart. Saved and loaded records
  // normalize null cells first, so stray values in them do not change their image.
  std::string s;
  for (const TCellData& c : keys) {
    s.push_back(c.IsNull ? 1 : 0);
    s.push_back(static_cast<char>(c.DataType));
    s.append(reinterpret_cast<const char*>(&c.Value), sizeof c.Value);
    s.append(reinterpret_cast<const char*>(&c.FloatValue), sizeof c.FloatValue);
    const uint32_t len = static_cast<uint32_t>(c.Text.size());
    s.append(reinterpret_cast<const char*>(&len), sizeof len);
    s += c.Text;
  }
  return s;
}

bool IsEnumType(TCellDataType t) { return t == cdtEnum || t == cdtLongEnum; }

}  // namespace

// Collects the coKeyColumn columns in column order; the file lists their idents in this order.
void TListGrid::KeyColumns(std::vector<TColumnData*>& keys) const {
  keys.clear();
  for (int i = 0; i < columns_.Count(); ++i)
    if (columns_[i].Options & coKeyColumn) keys.push_back(columns_.Items(i));
}

std::string TListGrid::KeyText(TColumnData& col, const TCellData& cell) const {
  // A null cell gives empty text, which KeyTextToCell reads back as null for every type.
  if (cell.IsNull) return {};
  if ((col.Options & coSaveEnumAsString) && IsEnumType(cell.DataType)) return col.DataToText(cell);
  switch (col.DataType) {
    case cdtString:
    case cdtLongString: return cell.Text;
    case cdtSignedInt: return std::to_string(cell.SignedValue());
    case cdtInt:
    case cdtEnum:
    case cdtLongEnum:
    case cdtHex: return std::to_string(cell.Value);
    case cdtIntPair: {
      // A pair is packed as first*65536+second and written as a signed 32-bit number; e.g. first
      // 1, second 2 gives 65538.
      const int64_t v = static_cast<int64_t>(cell.PairFirst()) * 65536 + cell.PairSecond();
      return std::to_string(static_cast<int32_t>(static_cast<uint32_t>(v)));
    }
    case cdtDate:
    case cdtDateTime:
    case cdtDouble: return HexHalves(cell.FloatValue);
    default: return col.DataToText(cell);
  }
}

bool TListGrid::KeyTextToCell(TColumnData& col, const std::string& text, TCellData& cell) const {
  // The cell starts as a null of the column type, so empty text yields null and success.
  cell = TCellData::Null(col.DataType);
  if (text.empty()) return true;
  if ((col.Options & coSaveEnumAsString) && IsEnumType(col.DataType)) {
    try {
      col.TextToCell(text, col.DataType, cell, true);
      return true;
    } catch (const std::exception&) {
      return false;
    }
  }
  cell.IsNull = false;
  uint32_t v;
  switch (col.DataType) {
    case cdtString:
    case cdtLongString: cell.Text = text; return true;
    case cdtInt:
    case cdtSignedInt:
    case cdtEnum:
    case cdtLongEnum:
    case cdtHex:
      if (!ParseKeyNumber(text, v)) return false;
      cell.Value = v;
      return true;
    case cdtIntPair:
      if (!ParseKeyNumber(text, v)) return false;
      // Swaps the 16-bit halves of the parsed number into Value; e.g. 65538 (0x00010002) gives
      // Value 0x00020001.
      cell.Value = (v >> 16) | ((v & 0xFFFF) << 16);
      return true;
    case cdtDate:
    case cdtDateTime:
    case cdtDouble: return ParseHexHalves(text, cell.FloatValue);
    default:
      // Other types need a string converter; without one this throws rather than returning false,
      // which ends the whole load.
      if (!col.OnStringToData)
        throw EGridError(
            Fmt("OnStringToData must be defined for cdtOwner column %s with coKeyColumn", col.Ident));
      try {
        col.StringToData(text, cell);
        return true;
      } catch (const std::exception&) {
        return false;
      }
  }
}

// Writes, each on its own CR LF line in Windows-1251: the header, the key-column count, the key
// idents, the record count, then per record its line, its column and one key text per key column.
void TListGrid::SaveMarksToStream(std::ostream& out) {
  if (!HasMarks()) return;
  HourglassGuard wait(Ui());
  std::vector<TColumnData*> keys;
  KeyColumns(keys);
  // The handler may change the key list before the empty check.
  if (OnSaveMarkDatas) OnSaveMarkDatas(keys);
  if (keys.empty()) throw EGridError("Не определено ни одной ключевой колонки");
  std::vector<TMarkData> records;
  for (int i = 0; i < marks_.Count(); ++i) {
    TMarkData md;
    md.Line = marks_.Line(i);
    md.Column = marks_.Column(i);
    if (OnGetMarkCellDatas) {
      md.Keys.resize(keys.size());
      // The handler gets one null cell per key column, typed by that column, to fill in.
      for (size_t k = 0; k < keys.size(); ++k) md.Keys[k] = TCellData::Null(keys[k]->DataType);
      OnGetMarkCellDatas(marks_.Obj(i), keys, marks_.Data(i), md);
    } else {
      for (TColumnData* k : keys) {
        TCellData c;
        k->GetCellData(marks_.Obj(i), c);
        md.Keys.push_back(std::move(c));
      }
    }
    for (TCellData& c : md.Keys)
      if (c.IsNull) c = TCellData::Null(c.DataType);
    // The duplicate check scans all earlier records, so its cost grows with the square of the mark
    // count.
    if (std::find(records.begin(), records.end(), md) == records.end()) records.push_back(std::move(md));
  }
  struct Lines {
    int line, column;
    std::vector<std::string> keys;
  };
  std::vector<Lines> out2;
  for (const TMarkData& md : records) {
    Lines l{md.Line, md.Column, {}};
    bool ok = true;
    for (size_t k = 0; k < keys.size(); ++k) {
      l.keys.push_back(KeyText(*keys[k], md.Keys[k]));
      // A key holding CR or LF would break the one-value-per-line format, so its record is logged
      // and skipped; the count written below is that of the kept records.
      if (l.keys.back().find_first_of("\r\n") != std::string::npos) ok = false;
    }
    if (!ok) {
      vante::Log("Маркировка не записана в файл: ключ содержит перевод строки", 3);
      continue;
    }
    out2.push_back(std::move(l));
  }
  WriteLine(out, kMarkHeader);
  WriteLine(out, std::to_string(keys.size()));
  for (TColumnData* k : keys) WriteLine(out, k->Ident);
  WriteLine(out, std::to_string(out2.size()));
  for (const Lines& l : out2) {
    WriteLine(out, std::to_string(l.line));
    WriteLine(out, std::to_string(l.column));
    for (const std::string& t : l.keys) WriteLine(out, t);
  }
  // Stream state is checked once, after all writes.
  if (!out) throw vante::EInOutError("Ошибка записи списка маркированных");
}

void TListGrid::SaveMarksToFile(const std::string& fileName) {
  // Binary mode keeps CR LF pairs from being translated.
  std::ofstream out(fileName, std::ios::binary | std::ios::trunc);
  if (!out) throw vante::EInOutError("Не удалось создать файл " + fileName);
  SaveMarksToStream(out);
  out.flush();
  if (!out) throw vante::EInOutError("Ошибка записи файла " + fileName);
}

// Returns 1 for an empty stream, 2 when no file key matches a grid column, 3 when no object
// matches a record, 4 when matches add no mark and 5 when some mark is added; a wrong header or
// count throws. With OnSetMarkCellDatas set, that handler gets every record instead, and only 4 or
// 5 follow.
int TListGrid::LoadMarksFromStream(std::istream& in) {
  HourglassGuard wait(Ui());
  std::string line;
  if (!ReadLine(in, line)) return 1;
  if (line != kMarkHeader) throw EGridError(kBadFormat);
  long long k = 0;
  if (!ReadLine(in, line) || !ParseCount(line, k)) throw EGridError(kBadFormat);
  std::vector<TColumnData*> fileCols;  // per file key, null when the grid has no such column
  std::vector<TColumnData*> keys;
  for (long long i = 0; i < k; ++i) {
    if (!ReadLine(in, line)) throw EGridError(kBadFormat);
    TColumnData* found = nullptr;
    for (int c = 0; c < columns_.Count(); ++c)
      if (vante::SameText(columns_[c].Ident, line)) found = columns_.Items(c);
    // fileCols keeps one slot per file key, in file order, so texts can be matched to grid columns
    // later.
    fileCols.push_back(found);
    if (found) keys.push_back(found);
  }
  if (OnLoadMarkDatas) OnLoadMarkDatas(keys);
  if (keys.empty()) return 2;
  long long r = 0;
  if (!ReadLine(in, line) || !ParseCount(line, r)) throw EGridError(kBadFormat);
  InvalidateAll();
  std::vector<TMarkData> records;
  for (long long i = 0; i < r; ++i) {
    std::string sLine, sCol;
    // A record cut off by the end of the stream ends reading; records read before it are kept.
    if (!ReadLine(in, sLine) || !ReadLine(in, sCol)) break;
    int32_t ln = 0, cl = 0;
    // Bad line or column numbers still consume the record's lines, so later records stay aligned;
    // only this record is dropped.
    const bool numbers = ParseInt32(sLine, ln) && ParseInt32(sCol, cl);
    std::vector<std::string> texts;
    bool complete = true;
    for (long long f = 0; f < k; ++f) {
      if (!ReadLine(in, line)) {
        complete = false;
        break;
      }
      texts.push_back(line);
    }
    if (!complete) break;
    TMarkData md;
    md.Line = ln;
    md.Column = cl;
    bool ok = numbers;
    for (TColumnData* key : keys) {
      TCellData cell = TCellData::Null(key->DataType);
      // Texts follow file order, so each key finds its text by its slot in fileCols; a key absent
      // from the file stays null.
      for (size_t f = 0; f < fileCols.size(); ++f) {
        if (fileCols[f] != key) continue;
        if (!KeyTextToCell(*key, texts[f], cell)) ok = false;
        break;
      }
      if (cell.IsNull) cell = TCellData::Null(cell.DataType);
      md.Keys.push_back(std::move(cell));
    }
    if (ok) records.push_back(std::move(md));
  }
  const int before = marks_.Count();
  if (OnSetMarkCellDatas) {
    for (const TMarkData& md : records) {
      try {
        // A handler error skips that record only.
        OnSetMarkCellDatas(md);
      } catch (...) {}
    }
    return marks_.Count() > before ? 5 : 4;
  }
  std::unordered_map<std::string, size_t> store;  // equal keys: the later record wins
  for (size_t i = 0; i < records.size(); ++i) store[KeyImage(records[i].Keys)] = i;
  bool matched = false, marked = false;
  // Each object's own key cells are imaged the same way and looked up; matched is set even when
  // the record's cell is then rejected, which yields 4 rather than 3.
  for (int obj = 0; obj < n_; ++obj) {
    std::vector<TCellData> own;
    for (TColumnData* key : keys) {
      TCellData c;
      key->GetCellData(obj, c);
      own.push_back(std::move(c));
    }
    const auto it = store.find(KeyImage(own));
    if (it == store.end()) continue;
    matched = true;
    const TMarkData& md = records[it->second];
    // A record's cell must exist in this grid.
    if (md.Column < 0 || md.Column >= columns_.Count() || md.Line < 0 || md.Line >= LinesOf(obj)) continue;
    if (marks_.IndexOf(obj, md.Column, md.Line) >= 0) continue;
    const ObjClass cls = GetItemObj(obj, md.Column, md.Line);
    // The first added mark fixes the class when none exists; objects of another class are skipped.
    if (!HasMarks()) markedClass_ = cls;
    if (cls != markedClass_) continue;
    marks_.Add(obj, md.Column, md.Line);
    marked = true;
  }
  if (marked) NotifySelection();
  return !matched ? 3 : marked ? 5 : 4;
}

void TListGrid::LoadMarksFromFile(const std::string& fileName) {
  std::ifstream in(fileName, std::ios::binary);
  if (!in) throw vante::EInOutError("Не удалось открыть файл " + fileName);
  const int code = LoadMarksFromStream(in);
  // Codes 1 and 5 pass silently; 2, 3 and 4 each show an error message.
  switch (code) {
    case 1:
    case 5: break;
    case 2:
      Ui().Ask(MsgKind::Error, "В таблице и списке маркированных нет ни одной общей колонки", mbOk);
      break;
    case 3:
      Ui().Ask(MsgKind::Error, "В таблице не найдена ни одна запись из упомянутых в списке маркированных",
               mbOk);
      break;
    case 4: Ui().Ask(MsgKind::Error, "В таблице уже были маркированы все подходящие записи", mbOk); break;
    default: ZUL_ASSERT(false);
  }
}

}  // namespace pel
