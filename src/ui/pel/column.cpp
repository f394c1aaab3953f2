/*
 * Implements a grid column. It turns an object index into a typed cell through owner callbacks,
 * converts cells to and from text, and compares objects for sorting. It also measures and aligns
 * cell text, drives in-place editing, and creates filter and search state on first use. The column
 * reads and changes its TListGrid (widths, sort order, loaded flag), and several methods check
 * grid_ and do nothing without it. TExtendedColumnType puts its own callbacks on a column when
 * attached and restores the saved ones when detached. TColumnsData owns the columns and holds back
 * grid notifications between BeginUpdate and EndUpdate.
 */
#include "ui/pel/column.h"

#include <cmath>

#include "ui/pel/filters.h"
#include "ui/pel/listgrid.h"
#include "ui/pel/search.h"
#include "vante/datetime.h"
#include "vante/floattext.h"
#include "vante/textcase.h"

namespace pel {

namespace {

// These message patterns get the offending text through Fmt.
const char* const kBadInt = "Неверное целое число \"%s\"";
const char* const kBadPositive = "Неверное целое положительное число \"%s\"";
const char* const kAmbiguousEnum = "Неоднозначное значение перечислимого типа: %s";
const char* const kBadEnum = "Неверное значение перечислимого типа: %s";
// Date and date-time values below this are shown as empty text.
constexpr double kOneMs = 1.1574074074074074e-08;

bool ParseHex(const std::string& text, uint32_t& out) {
  std::string t = Trimmed(text);
  size_t i = 0;
  if (i < t.size() && t[i] == '$') ++i;
  // An optional "$" and then one to eight hex digits, so the value fits 32 bits: "$1F" gives 31,
  // while "$" alone or nine digits fail.
  if (i >= t.size() || t.size() - i > 8) return false;
  uint32_t v = 0;
  for (; i < t.size(); ++i) {
    const char c = t[i];
    int d;
    if (c >= '0' && c <= '9')
      d = c - '0';
    else if (c >= 'a' && c <= 'f')
      d = c - 'a' + 10;
    else if (c >= 'A' && c <= 'F')
      d = c - 'A' + 10;
    else
      return false;
    v = v * 16 + d;
  }
  out = v;
  return true;
}

// One part of a pair: 0..65535, the second part at most 65534 (65535 means "no second part").
uint16_t PairPart(const std::string& text, uint32_t max) {
  int32_t v;
  // Any unparsable, negative or too large text throws; for a second part, "65535" fails because
  // max is 0xFFFE.
  if (!ParseInt32(text, v) || v < 0 || static_cast<uint32_t>(v) > max) throw EGridError(Fmt(kBadInt, text));
  return static_cast<uint16_t>(v);
}

}  // namespace

// ---- creation ----

TColumnData::TColumnData(TListGrid* grid, int index) : grid_(grid), index_(index) {
  Ident = "Column" + std::to_string(index);
  // Without a grid the width stays at the member default.
  if (grid_) width_ = grid_->DefaultColWidth;
}

TColumnData::~TColumnData() { destroying_ = true; }

void TColumnData::SetVisible(bool on) {
  if (visible_ == on) return;
  visible_ = on;
  // Before the grid is loaded only the flag is stored; afterwards the grid rebuilds its columns,
  // reapplies widths and repaints.
  if (grid_ && grid_->loaded_) {
    grid_->ColumnsChanged();
    grid_->ApplyColumnWidths();
    grid_->InvalidateAll();
  }
}

void TColumnData::SetWidth(int w) {
  // The width is kept even when the column is hidden (GridCol -1), and the grid gets it only while
  // the column is shown.
  width_ = w;
  const int gc = GridCol();
  if (grid_ && gc >= 0) grid_->SetColWidth(gc, w);
}

void TColumnData::SetOptions(TColumnOptions o) {
  // XOR isolates the coInitialSort bit, so the grid resets its initial sort only when that flag
  // actually toggles.
  const bool initialChanged = ((o ^ Options) & coInitialSort) != 0;
  Options = o;
  if (initialChanged && grid_) grid_->ResetInitialSort();
}

void TColumnData::SetEditEnabled(bool on) {
  if (on)
    Options |= coEditEnable;
  else
    Options &= ~coEditEnable;
}

int TColumnData::EnumCount() const {
  int n = static_cast<int>(EnumValues.size());
  // The callback gets the list size as its starting value and may replace it.
  if (OnGetEnumValueCount) OnGetEnumValueCount(n);
  return n;
}

std::string TColumnData::EnumValue(int i) const {
  std::string s;
  // When the callback exists it answers every index, and EnumValues is not consulted.
  if (OnGetEnumValue) {
    OnGetEnumValue(i, s);
    return s;
  }
  return i >= 0 && i < static_cast<int>(EnumValues.size()) ? EnumValues[i] : std::string();
}

// ---- cell values ----

void TColumnData::GetCellData(int obj, TCellData& data) const {
  // The callback receives a non-null cell of the column's type and may clear IsNull or change
  // DataType.
  data = TCellData::Null(DataType);
  if (!OnGetCellData) return;
  data.IsNull = false;
  OnGetCellData(obj, data);
  if (!data.IsNull) {
    // Empty text always counts as null, and enumeration value 0 counts as null only with
    // coZeroAsEmpty.
    if ((data.DataType == cdtString || data.DataType == cdtLongString) && data.Text.empty())
      data.IsNull = true;
    else if ((data.DataType == cdtEnum || data.DataType == cdtLongEnum) && data.Value == 0 &&
             (Options & coZeroAsEmpty))
      data.IsNull = true;
  }
  // Rebuilding the null cell zeroes every field while keeping the type the callback chose, so null
  // cells compare equal.
  if (data.IsNull) data = TCellData::Null(data.DataType);
}

std::string TColumnData::GetCellText(int obj) const {
  TCellData d;
  GetCellData(obj, d);
  return DataToText(d);
}

std::string TColumnData::DataToText(const TCellData& data) const {
  if (data.IsNull) return {};
  // An owner formatter replaces the built-in texts for every type.
  if (OnDataToString) {
    std::string r;
    OnDataToString(data, r);
    return r;
  }
  return CellToText(data);
}

std::string TColumnData::CellToText(const TCellData& d) const {
  switch (d.DataType) {
    case cdtString:
    case cdtLongString: return d.Text;
    case cdtInt: return UnsignedText(d.Value);
    case cdtSignedInt: return SignedText(d.SignedValue());
    case cdtEnum:
    case cdtLongEnum:
      // The int64 cast keeps the comparison out of unsigned arithmetic. An index past the list
      // prints as a number: 5 with three entries gives "5".
      return static_cast<int64_t>(d.Value) < EnumCount() ? EnumValue(static_cast<int>(d.Value))
                                                         : UnsignedText(d.Value);
    case cdtDate:
      // Dates use the plain value, but date-times use fabs, so a negative date-time is still
      // printed.
      if (d.FloatValue < kOneMs) return {};
      return FormatDate(d.FloatValue, DateFormat);
    case cdtDateTime:
      if (std::fabs(d.FloatValue) < kOneMs) return {};
      return FormatDateTime(d.FloatValue, DateFormat);
    case cdtIntPair: return PairText(d.Value);
    case cdtDouble: return vante::DoubleToText(d.FloatValue);
    case cdtHex: return HexText(d.Value);
    // cdtOwner has no built-in text.
    default: throw EGridError(Fmt("OnDataToString must be defined for cdtOwner column %s", Ident));
  }
}

void TColumnData::StringToData(const std::string& s, TCellData& data) const {
  StringToDataAs(s, DataType, data);
}

void TColumnData::StringToDataAs(const std::string& s, TCellDataType type, TCellData& data) const {
  if (OnStringToData) {
    data = TCellData::Null(type);
    // On empty text the callback is called with nullptr, and the result is forced back to null
    // whatever the callback wrote.
    if (s.empty()) {
      OnStringToData(nullptr, data);
      data = TCellData::Null(type);
      return;
    }
    data.IsNull = false;
    OnStringToData(&s, data);
    return;
  }
  TextToCell(s, type, data);
}

void TColumnData::TextToCell(const std::string& s, TCellDataType type, TCellData& data,
                             bool allowNumbers) const {
  data = TCellData::Null(type);
  // Empty text always gives a null cell; bad text throws EGridError or EConvertError.
  if (s.empty()) return;
  data.IsNull = false;
  switch (type) {
    case cdtString:
    case cdtLongString: data.Text = s; break;
    case cdtInt: {
      int32_t v;
      if (!ParseInt32(s, v)) throw EGridError(Fmt(kBadInt, s));
      // Negative input gets its own message, so "-5" reports a number that is not positive rather
      // than a bad integer.
      if (v < 0) throw EGridError(Fmt(kBadPositive, s));
      data.Value = static_cast<uint32_t>(v);
      break;
    }
    case cdtSignedInt: {
      int32_t v;
      if (!ParseInt32(s, v)) throw EGridError(Fmt(kBadInt, s));
      data.Value = static_cast<uint32_t>(v);
      break;
    }
    case cdtEnum:
    case cdtLongEnum: data.Value = static_cast<uint32_t>(EnumTextToIndex(s, allowNumbers)); break;
    case cdtDate: {
      double v;
      if (!vante::FixedFormat::ParseDate(s, v, PivotYear()))
        throw EConvertError("'" + s + "' is not a valid date");
      data.FloatValue = v;
      break;
    }
    case cdtDateTime: {
      double v;
      if (!vante::FixedFormat::ParseDateTime(s, v, PivotYear()))
        throw EConvertError("'" + s + "' is not a valid date and time");
      // A time without a date is taken for today.
      if (v < 1.0 && v >= 0 && s.find(vante::kDateSeparator) == std::string::npos) v += std::trunc(NowTime());
      data.FloatValue = v;
      break;
    }
    case cdtIntPair: {
      const size_t dot = s.find('.');
      if (dot == std::string::npos) {
        // "9" becomes first part 9 with the second part set to 0xFFFF (none).
        data.Value = PairPart(s, 0xFFFF) | 0xFFFF0000u;
      } else {
        const std::string second = s.substr(dot + 1);
        // A leading minus is rejected here with the not-positive message before PairPart tries the
        // text.
        if (!second.empty() && second[0] == '-') throw EGridError(Fmt(kBadPositive, second));
        const uint16_t a = PairPart(s.substr(0, dot), 0xFFFF);
        // "9.07" gives first 9 and second 7; the second stops at 0xFFFE because 0xFFFF means none.
        const uint16_t b = PairPart(second, 0xFFFE);
        data.Value = a | (static_cast<uint32_t>(b) << 16);
      }
      break;
    }
    case cdtDouble: {
      double v;
      if (!vante::TextToDouble(Trimmed(s), v))
        throw EConvertError("'" + s + "' is not a valid floating point value");
      data.FloatValue = v;
      break;
    }
    case cdtHex: {
      // A "$" is added when missing, so "FF" and "$FF" both give 255, and the error message shows
      // the prefixed text.
      const std::string t = s.find('$') == std::string::npos ? "$" + s : s;
      uint32_t v;
      if (!ParseHex(t, v)) throw EConvertError("'" + t + "' is not a valid integer");
      data.Value = v;
      break;
    }
    // cdtOwner text is not parsed and stays null.
    default: data = TCellData::Null(type); break;
  }
}

int TColumnData::EnumTextToIndex(const std::string& s, bool allowNumbers) const {
  const std::string t = Trimmed(s);
  const size_t tl = CharCount(t);
  int found = -1, matches = 0;
  const int n = EnumCount();
  for (int i = 0; i < n; ++i) {
    const std::string e = EnumValue(i);
    // An entry beginning with a blank matches only the whole untrimmed text, ignoring case.
    if (!e.empty() && e[0] == ' ') {
      if (vante::SameText(e, s)) return i;
      continue;
    }
    // The typed text must begin the entry ("автом" is Автомат, not Авто).
    const size_t el = CharCount(e);
    if (tl <= el && vante::SameText(CharPrefix(e, tl), t)) {
      // An entry as long as the typed text wins at once. For entries "ab" and "abc", typing "ab"
      // returns the first, "a" is ambiguous, and "abc" returns the second.
      if (el == tl) return i;
      ++matches;
      found = i;
    }
  }
  if (matches == 1) return found;
  if (matches > 1) throw EGridError(Fmt(kAmbiguousEnum, s));
  if (allowNumbers || (Options & coEditAllowNumbers)) {
    int32_t v;
    // The numeric fallback is returned without checking it against EnumCount.
    if (ParseInt32(s, v)) return v;
  }
  throw EGridError(Fmt(kBadEnum, s));
}

// ---- comparison ----

int TColumnData::CompareCells(const TCellData& a, const TCellData& b, bool caseSensitive,
                              bool searchMode) const {
  // Two non-null owner-type cells need owner callbacks, which are not used here.
  if (!a.IsNull && !b.IsNull && TypesCompatible(a.DataType, b.DataType) &&
      (a.DataType == cdtOwner || a.DataType >= kCellDataTypeCount))
    throw EGridError(Fmt("OnDataCompare and OnSearchCompare must be defined for cdtOwner column %s", Ident));
  return CompareCellValues(a, b, caseSensitive, searchMode);
}

int TColumnData::CompareObjects(int obj1, int obj2) const {
  int r = 0;
  if (OnDataCompare) {
    // The owner's comparer wins. Without it the cells are compared ignoring case, and without
    // either the objects count as equal.
    r = OnDataCompare(obj1, obj2);
  } else if (OnGetCellData) {
    TCellData a, b;
    GetCellData(obj1, a);
    GetCellData(obj2, b);
    ZUL_ASSERT(a.DataType != cdtOwner || b.DataType != cdtOwner);
    r = CompareCells(a, b, false, false);
  }
  // A descending sort just negates the result.
  return ascending_ ? r : -r;
}

bool TColumnData::IsInOrder(int obj) const {
  // Only the grid's current sort column can put an object out of order. An object outside posOf_
  // or without a position counts as in order.
  if (!grid_ || grid_->sortColumn_ != this) return true;
  if (obj < 0 || obj >= static_cast<int>(grid_->posOf_.size())) return true;
  const int p = grid_->posOf_[obj];
  if (p < 0) return true;
  const auto& order = grid_->order_;
  // Only the neighbours in order_ are checked; an object that is greater than the next one, or
  // less than the previous one, is out of place.
  if (p + 1 < static_cast<int>(order.size()) && CompareObjects(obj, order[p + 1]) > 0) return false;
  if (p > 0 && CompareObjects(obj, order[p - 1]) < 0) return false;
  return true;
}

// ---- drawing and sizes ----

void TColumnData::DerivedAlignment(TCellDataType type, THorzAlign& h, bool& point, bool& trunc) const {
  point = trunc = false;
  TColumnAlignment a = Alignment;
  // A default alignment follows the type: integers go right, pairs align on the point, doubles go
  // right with truncation, and everything else goes left.
  if (a == TColumnAlignment::caDefault) {
    switch (type) {
      case cdtInt:
      case cdtSignedInt:
      case cdtHex: a = TColumnAlignment::caRightJustify; break;
      case cdtIntPair: a = TColumnAlignment::caPoint; break;
      case cdtDouble: a = TColumnAlignment::caRightTruncJustify; break;
      default: a = TColumnAlignment::caLeftJustify;
    }
  }
  switch (a) {
    case TColumnAlignment::caCenter: h = THorzAlign::Center; break;
    case TColumnAlignment::caRightJustify: h = THorzAlign::Right; break;
    case TColumnAlignment::caRightTruncJustify:
      h = THorzAlign::Right;
      trunc = true;
      break;
    case TColumnAlignment::caPoint:
      h = THorzAlign::Right;
      point = true;
      break;
    default: h = THorzAlign::Left;
  }
}

THorzAlign TColumnData::GetAlignment(int obj) const {
  TCellDataType t = DataType;
  // The object's own cell type is used only for a default alignment and a real object; -1 uses the
  // column type.
  if (Alignment == TColumnAlignment::caDefault && obj >= 0) {
    TCellData d;
    GetCellData(obj, d);
    t = d.DataType;
  }
  THorzAlign h;
  bool p, tr;
  DerivedAlignment(t, h, p, tr);
  return h;
}

int TColumnData::CellTextWidth(int obj, const std::string& text) const {
  // Measured in the cell's own font when the owner changes it; the owner's failures are ignored here,
  // as when painting.
  TextFont font;
  if (OnGetCellAttr && obj >= 0) {
    try {
      CellAttr attr;
      OnGetCellAttr(obj, 0, attr);
      font.bold = attr.bold;
      font.italic = attr.italic;
    } catch (const std::exception&) {}
  }
  const int w = grid_->Metrics().TextWidth(text, font);
  // The padding is 2 pixels for centred text and 4 otherwise, based on the column-level alignment.
  return w + (GetAlignment(-1) == THorzAlign::Center ? 2 : 4);
}

int TColumnData::ObjTextWidth(int obj) const {
  std::string text = GetCellText(obj);
  THorzAlign h;
  bool point, trunc;
  DerivedAlignment(DataType, h, point, trunc);
  // Point-aligned text without a dot is measured with ".00" added, so "9" is sized like "9.00".
  if (point && text.find('.') == std::string::npos) text += ".00";
  return CellTextWidth(obj, text);
}

bool TColumnData::TextDoesNotFit(const std::string& text, int obj) const {
  const int gc = GridCol();
  if (gc < 0) return false;
  std::string t = text;
  THorzAlign h;
  bool point, trunc;
  DerivedAlignment(DataType, h, point, trunc);
  if (point && t.find('.') == std::string::npos) t += ".00";
  const int w = CellTextWidth(obj, t);
  // Two pixels of the column width are left for the cell border.
  if (grid_->ColWidth(gc) - 2 < w) return true;
  const GridView* v = grid_->View();
  // A column past the last fully visible one also counts as not fitting while the columns are
  // wider than the view.
  return v && v->HasWindow() && gc > v->LastFullyVisibleCol() && !v->ColumnsFitWidth();
}

void TColumnData::AutoWidth(int maxWidth) {
  // The caption is measured in the column font, since -1 skips the per-cell attributes.
  int best = CellTextWidth(-1, Caption);
  const int top = grid_->TopRow();
  // Rows from TopRow through TopRow + VisibleRows are measured, capped at the last row.
  const int last = std::min(grid_->RowCount() - 1, top + grid_->VisibleRows());
  for (int r = top; r <= last; ++r) {
    const int obj = grid_->RowToObj(r);
    if (obj >= 0) best = std::max(best, ObjTextWidth(obj));
  }
  // A maxWidth of 0 or less means no cap; a zero result leaves the width alone.
  if (maxWidth > 0 && maxWidth < best) best = maxWidth;
  if (best > 0) SetWidth(best);
}

int TColumnData::GridCol() const { return grid_ ? grid_->ColumnToGridCol(index_) : -1; }

void TColumnData::Invalidate() const {
  const int gc = GridCol();
  if (gc >= 0) grid_->InvalidateGridCol(gc);
}

// ---- editing ----

bool TColumnData::CanEdit(int obj) const {
  if (!(Options & coEditEnable)) return false;
  bool can = true;
  // OnEditShow may veto editing for one object, but it is never asked when coEditEnable is off.
  if (OnEditShow) OnEditShow(obj, can);
  return can;
}

namespace {
TInplaceEditStyle StyleByType(TCellDataType t) {
  ZUL_ASSERT(t < kCellDataTypeCount);
  // Owner and long enumerations edit through an ellipsis button, and enumerations through a pick
  // list.
  if (t == cdtOwner || t == cdtLongEnum) return TInplaceEditStyle::ieEllipsis;
  if (t == cdtEnum) return TInplaceEditStyle::iePickList;
  return TInplaceEditStyle::ieSimple;
}
}  // namespace

void TColumnData::GetEditStyle(int obj, TInplaceEditStyle& style, TCellDataType& type) const {
  type = DataType;
  switch (EditStyle) {
    case TColumnEditStyle::cesDefault: style = StyleByType(DataType); break;
    case TColumnEditStyle::cesByValue: {
      ZUL_ASSERT(obj >= 0);
      TCellData d;
      GetCellData(obj, d);
      type = d.DataType;
      style = StyleByType(type);
      break;
    }
    case TColumnEditStyle::cesString: style = TInplaceEditStyle::ieSimple; break;
    case TColumnEditStyle::cesEllipsis: style = TInplaceEditStyle::ieEllipsis; break;
    case TColumnEditStyle::cesPickList: style = TInplaceEditStyle::iePickList; break;
  }
  // The owner callback has the final say on both the style and the type.
  if (OnGetEditStyle) OnGetEditStyle(obj, style, type);
}

int TColumnData::GetEditLimit(int obj) const {
  int limit = EditLimit;
  if (OnGetEditLimit) OnGetEditLimit(obj, limit);
  return limit;
}

void TColumnData::GetPicklist(int obj, std::vector<std::string>& picklist) const {
  if (OnGetPicklist) {
    OnGetPicklist(obj, picklist);
    return;
  }
  // Without a callback, the pick list comes only from the enumeration values, which must exist.
  ZUL_ASSERT(EnumCount() > 0);
  picklist.clear();
  for (int i = 0; i < EnumCount(); ++i) picklist.push_back(EnumValue(i));
}

void TColumnData::AfterEdit(int obj) {
  // An edit that moves a row out of its sorted place cancels the sort.
  if (grid_ && obj >= 0 && obj < grid_->ItemCount() && !IsInOrder(obj)) grid_->CancelSort(false);
}

void TColumnData::EditButtonClick(int obj) {
  if (OnEditButtonClick) {
    OnEditButtonClick(obj);
    return;
  }
  // Without a lookup form the click does nothing; otherwise the form edits cur in place and the
  // result goes to OnSetEditValue.
  if (!grid_->OnShowLookupForm) return;
  TCellData cur;
  GetCellData(obj, cur);
  ShowLookupForm(cur, nullptr);
  if (OnSetEditValue) OnSetEditValue(obj, cur);
  AfterEdit(obj);
}

bool TColumnData::SetEditText(int obj, const std::string& s) {
  try {
    if (OnSetEditText) {
      OnSetEditText(obj, s);
    } else if (OnSetEditValue) {
      // The type comes from the column, or from the object's cell for cesByValue, and
      // OnGetEditStyle may still override it.
      TCellDataType type = DataType;
      if (EditStyle == TColumnEditStyle::cesByValue) {
        TCellData d;
        GetCellData(obj, d);
        type = d.DataType;
      }
      if (OnGetEditStyle) {
        TInplaceEditStyle st = TInplaceEditStyle::ieSimple;
        TCellDataType t2 = type;
        GetEditStyle(obj, st, t2);
        type = t2;
      }
      TCellData d;
      StringToDataAs(s, type, d);
      OnSetEditValue(obj, d);
    }
  } catch (const vante::EAbort&) {
    // EAbort means a silent cancel: no message and no AfterEdit.
    return false;
  } catch (const std::exception& e) {
    // AfterEdit still runs on failure. The error is then either rethrown to the caller or shown
    // and reported as false.
    AfterEdit(obj);
    if (EditErrorsToCaller) throw;
    grid_->Ui().Ask(MsgKind::Error, Fmt("Неверное значение: %s", e.what()), mbOk);
    return false;
  }
  AfterEdit(obj);
  return true;
}

void TColumnData::ShowLookupForm(TCellData& cur, std::vector<int>* marked) {
  if (!grid_->OnShowLookupForm) return;
  // The lookup form handler needs LookupFormClass set on the column.
  ZUL_ASSERT(!LookupFormClass.empty());
  grid_->OnShowLookupForm(*this, cur, marked);
}

// ---- filter accessors ----

void TColumnData::SetFilterClass(FilterClass c) {
  if (c == filterClass_) return;
  // Choosing another class drops the old filter, deactivating it first so the grid stops applying
  // it. The same class keeps the filter.
  if (filter_ && filter_->Active()) filter_->SetActive(false);
  filter_.reset();
  filterClass_ = c;
}

TGridFilter* TColumnData::GetFilter() {
  if (filter_) return filter_.get();
  // The class is chosen from DataType on first use; cdtOwner columns get no filter and nullptr.
  if (filterClass_ == FilterClass::None) {
    switch (DataType) {
      case cdtString: filterClass_ = FilterClass::String; break;
      case cdtLongString: filterClass_ = FilterClass::LongString; break;
      case cdtInt:
      case cdtSignedInt: filterClass_ = FilterClass::Int; break;
      case cdtEnum: filterClass_ = FilterClass::Enum; break;
      case cdtLongEnum: filterClass_ = FilterClass::LongEnum; break;
      case cdtDate: filterClass_ = FilterClass::Date; break;
      case cdtDateTime: filterClass_ = FilterClass::DateTime; break;
      case cdtIntPair: filterClass_ = FilterClass::IntPair; break;
      case cdtDouble: filterClass_ = FilterClass::Double; break;
      case cdtHex: filterClass_ = FilterClass::Hex; break;
      default: return nullptr;
    }
  }
  filter_ = MakeFilter(filterClass_, grid_, this);
  return filter_.get();
}

bool TColumnData::IsFiltered() const { return filter_ && filter_->Active(); }

void TColumnData::EditFilter() {
  if (TGridFilter* f = GetFilter()) f->Execute();
}

std::string TColumnData::FilterDescription() const {
  return IsFiltered() ? filter_->Description() : std::string();
}

bool TColumnData::FilterMatches(int obj) {
  ZUL_ASSERT(IsFiltered());
  // OnFilterItem replaces the filter entirely. Without cell data, or with a cell whose type is
  // incompatible, the object passes.
  if (OnFilterItem) return OnFilterItem(obj);
  if (!OnGetCellData) return true;
  TCellData d;
  GetCellData(obj, d);
  if (d.IsNull || TypesCompatible(d.DataType, DataType)) return filter_->Matches(d);
  return true;
}

TSearchStatus& TColumnData::GetSearchStatus() {
  // Created on first use and kept for the column's life.
  if (!search_) search_ = std::make_unique<TSearchStatus>(this);
  return *search_;
}

bool TColumnData::HasSearchText() const { return search_ && !search_->Text.empty(); }

void TColumnData::SortBy(bool ascending) { grid_->SetSort(index_, ascending); }

// ---- copying and column types ----

void TColumnData::Assign(const TColumnData& o) {
  // Settings and callbacks are copied, but grid_ and index_ stay. The filter is recreated empty,
  // so the other column's conditions are not copied.
  Caption = o.Caption;
  CaptionHint = o.CaptionHint;
  Ident = o.Ident;
  DataType = o.DataType;
  SetFilterClass(o.filterClass_);
  if (filterClass_ != FilterClass::None) filter_ = MakeFilter(filterClass_, grid_, this);
  Options = o.Options;
  EnumValues = o.EnumValues;
  ascending_ = o.ascending_;
  EditStyle = o.EditStyle;
  Alignment = o.Alignment;
  VertAlignment = o.VertAlignment;
  width_ = o.width_;
  DateFormat = o.DateFormat;
  OnGetCellData = o.OnGetCellData;
  OnGetCellAttr = o.OnGetCellAttr;
  OnItemHint = o.OnItemHint;
  OnFilterItem = o.OnFilterItem;
  OnDataCompare = o.OnDataCompare;
  OnEditShow = o.OnEditShow;
  OnEditButtonClick = o.OnEditButtonClick;
  OnSetEditValue = o.OnSetEditValue;
  OnSetEditText = o.OnSetEditText;
  OnBeginSearch = o.OnBeginSearch;
  OnSearchCompare = o.OnSearchCompare;
  OnEndSearch = o.OnEndSearch;
  OnDataToString = o.OnDataToString;
  OnStringToData = o.OnStringToData;
  OnGetEnumValue = o.OnGetEnumValue;
  OnGetEnumValueCount = o.OnGetEnumValueCount;
  OnGetPicklist = o.OnGetPicklist;
  OnGetEditLimit = o.OnGetEditLimit;
  OnGetEditStyle = o.OnGetEditStyle;
  // Visibility goes last, through SetVisible, which refreshes a loaded grid.
  SetVisible(o.visible_);
}

void TColumnData::SetExtendedColumnType(TExtendedColumnType* type) {
  if (type == extended_) return;
  // Before the grid is loaded the type is only recorded, with no callbacks swapped.
  if (!grid_ || !grid_->loaded_) {  // attached when the grid is loaded
    extended_ = type;
    return;
  }
  if (extended_) extended_->Detach(*this);
  extended_ = type;
  if (extended_) extended_->Attach(*this);
}

// What Attach replaces on a column, kept so that Detach can put it back.
struct TExtendedColumnType::Saved {
  decltype(TColumnData::OnDataToString) toString;
  decltype(TColumnData::OnStringToData) toData;
  decltype(TColumnData::OnDataCompare) compare;
  decltype(TColumnData::OnSearchCompare) search;
  decltype(TColumnData::OnEditButtonClick) button;
  FilterClass filterClass;
  TColumnEditStyle style;
};

void TExtendedColumnType::Attach(TColumnData& col) {
  auto s = std::make_shared<Saved>(Saved{col.OnDataToString, col.OnStringToData, col.OnDataCompare,
                                         col.OnSearchCompare, col.OnEditButtonClick, col.GetFilterClass(),
                                         col.EditStyle});
  saved_.emplace_back(&col, s);
  TColumnData* c = &col;
  // The lambdas capture this and the column pointer, so the type object has to stay alive while
  // any column is attached.
  col.OnDataToString = [this, c](const TCellData& d, std::string& r) { DataToString(*c, d, r); };
  col.OnStringToData = [this, c](const std::string* t, TCellData& d) { StringToData(*c, t, d); };
  col.OnDataCompare = [this, c](int a, int b) { return DataCompare(*c, a, b); };
  col.OnSearchCompare = [this, c](int obj, TSearchStatus& st) { return SearchCompare(*c, obj, st); };
  col.OnEditButtonClick = [this, c](int obj) { EditButtonClick(*c, obj); };
  col.SetFilterClass(GetFilterClass());
  col.EditStyle = GetEditStyle();
}

void TExtendedColumnType::Detach(TColumnData& col) {
  // A column that was never attached is left as it is.
  for (auto it = saved_.begin(); it != saved_.end(); ++it) {
    if (it->first != &col) continue;
    const Saved& s = *it->second;
    col.OnDataToString = s.toString;
    col.OnStringToData = s.toData;
    col.OnDataCompare = s.compare;
    col.OnSearchCompare = s.search;
    col.OnEditButtonClick = s.button;
    col.SetFilterClass(s.filterClass);
    col.EditStyle = s.style;
    saved_.erase(it);
    return;
  }
}

// ---- collection ----

TColumnsData::~TColumnsData() { Clear(); }

TColumnData& TColumnsData::operator[](int i) const {
  ZUL_ASSERT(i >= 0 && i < Count());
  return *items_[i];
}

TColumnData& TColumnsData::Add() {
  // The new column's index is the count before adding.
  items_.push_back(std::make_unique<TColumnData>(grid_, Count()));
  structureChanged_ = true;
  if (!updating_ && grid_) grid_->ColumnsChanged();
  return *items_.back();
}

void TColumnsData::Clear() {
  // Columns are marked as being destroyed before any filter is switched off.
  for (auto& c : items_) c->destroying_ = true;
  if (grid_) {
    for (auto& c : items_)
      if (c->filter_ && c->filter_->Active()) c->filter_->SetActive(false);
  }
  items_.clear();
  structureChanged_ = true;
  // The grid is not told while it is being destroyed or inside an update.
  if (grid_ && !grid_->destroying_ && !updating_) grid_->ColumnsChanged();
}

void TColumnsData::SetCount(int n) {
  // Clearing and adding inside one update lets EndUpdate tell the grid once.
  BeginUpdate();
  Clear();
  for (int i = 0; i < n; ++i) Add();
  EndUpdate();
}

void TColumnsData::EndUpdate() {
  ZUL_ASSERT(updating_ > 0);
  // Updates nest, and only the outermost EndUpdate tells the grid, and only when columns were
  // added or cleared.
  if (--updating_ == 0 && grid_ && !grid_->destroying_ && structureChanged_) grid_->ColumnsChanged();
}

}  // namespace pel
