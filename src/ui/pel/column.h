// A column of an owner-data grid: hands the owner's values over as typed cells, turns them into text
// and back, compares them, and holds the column's filter and search state.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "ui/pel/cells.h"

namespace pel {

class TListGrid;
class TGridFilter;
class TSearchStatus;

// Bit flags, OR-ed together into a TColumnOptions value.
enum TColumnOption : uint32_t {
  coDisableSort = 1u << 0,
  coDisableFilter = 1u << 1,
  coDisableSearch = 1u << 2,
  coKeyColumn = 1u << 3,
  coSortDescending = 1u << 4,
  coInitialSort = 1u << 5,
  coAsymmetricSort = 1u << 6,
  coEditEnable = 1u << 7,
  coEditAutoOpen = 1u << 8,
  coEditAutoClose = 1u << 9,
  coEditAllowNumbers = 1u << 10,
  // The enum filter dialog builds its show-empty check with a flag taken from this option; see
  // TGridEnumFilter::Execute.
  coZeroAsEmpty = 1u << 11,
  coEditAutoComplete = 1u << 12,
  coEditMRUlist = 1u << 13,
  coWordWrap = 1u << 14,
  coTextSearch = 1u << 15,
  // The enum filter then rebuilds its selection from the saved value texts rather than from the
  // saved indexes.
  coSaveEnumAsString = 1u << 16,
  coVertCaption = 1u << 17,
  coRightCaption = 1u << 18,
};
using TColumnOptions = uint32_t;

enum class TColumnEditStyle { cesDefault, cesByValue, cesString, cesEllipsis, cesPickList };
enum class TInplaceEditStyle { ieSimple, ieEllipsis, iePickList };
enum class TColumnAlignment {
  caDefault,
  caLeftJustify,
  caRightJustify,
  caRightTruncJustify,
  caCenter,
  caPoint
};
enum class TVertAlignment { vaTopJustify, vaCenter, vaBottomJustify };
enum class THorzAlign { Left, Right, Center };

// The filter classes a column can have.
enum class FilterClass {
  // MakeFilter returns no filter for None. Every other class maps there to its own filter type.
  None,
  Enum,
  LongEnum,
  Int,
  IntPair,
  Hex,
  Double,
  String,
  LongString,
  Date,
  DateTime
};

// Draw state of a cell: selected 1, focused 2, fixed 4, marked 8.
enum TListGridDrawState : int { gdSelected = 1, gdFocused = 2, gdFixed = 4, gdMarked = 8 };

// Font and background of a cell as an owner sets them (0xRRGGBB).
struct CellAttr {
  uint32_t fontColor = 0x000000;
  bool bold = false, italic = false;
  uint32_t brushColor = 0xFFFFFF;
  bool brushSet = false;
};

struct HintInfo {
  std::string text;
  int hideTimeoutMs = 0;  // 0 = the view's default
};

class TColumnData;

// A column type supplied as a unit: its handlers replace the column's conversion and comparison events,
// its filter class and its edit style while it is attached.
class TExtendedColumnType {
public:
  virtual ~TExtendedColumnType() = default;
  virtual void DataToString(TColumnData& col, const TCellData& data, std::string& result) = 0;
  // A null s stands for a nil text, as with OnStringToData.
  virtual void StringToData(TColumnData& col, const std::string* s, TCellData& data) = 0;
  virtual int DataCompare(TColumnData& col, int obj1, int obj2) = 0;
  virtual bool SearchCompare(TColumnData& col, int obj, TSearchStatus& status) = 0;
  virtual void EditButtonClick(TColumnData& col, int obj) = 0;
  virtual FilterClass GetFilterClass() = 0;
  virtual TColumnEditStyle GetEditStyle() = 0;
  virtual void Attach(TColumnData& col);
  virtual void Detach(TColumnData& col);

private:
  struct Saved;
  // Holds one entry for each column the type is attached to, keyed by the column pointer.
  std::vector<std::pair<TColumnData*, std::shared_ptr<Saved>>> saved_;
};

class TColumnData {
public:
  TColumnData(TListGrid* grid, int index);
  ~TColumnData();
  // Not copyable; Assign copies the properties, filter class and events instead.
  TColumnData(const TColumnData&) = delete;
  TColumnData& operator=(const TColumnData&) = delete;

  // Properties.
  std::string Caption, CaptionHint, Ident;
  TCellDataType DataType = cdtOwner;
  // New columns start with editing that auto-opens and auto-closes, but coEditEnable is not set.
  TColumnOptions Options = coEditAutoOpen | coEditAutoClose;
  TColumnEditStyle EditStyle = TColumnEditStyle::cesDefault;
  int EditLimit = 0;
  std::string EditMask;
  TColumnAlignment Alignment = TColumnAlignment::caDefault;
  TVertAlignment VertAlignment = TVertAlignment::vaCenter;
  std::vector<std::string> EnumValues;
  std::string DateFormat;
  bool EditErrorsToCaller = false;
  // TGridLongEnumFilter::Execute requires this to be set, and its extra button opens the form
  // through ShowLookupForm.
  std::string LookupFormClass;  // the registered form that serves as the lookup list, or none

  // Events (ObjIndex is the object index).
  std::function<void(int obj, TCellData& data)> OnGetCellData;
  std::function<void(int obj, int state, CellAttr& attr)> OnGetCellAttr;
  std::function<void(int obj, int line, HintInfo& hint)> OnItemHint;
  std::function<bool(int obj)> OnFilterItem;
  // CompareObjects is declared for ordering two objects by this column.
  std::function<int(int obj1, int obj2)> OnDataCompare;
  std::function<void(int obj, bool& canShow)> OnEditShow;
  std::function<void(int obj)> OnEditButtonClick;
  std::function<void(int obj, const TCellData& data)> OnSetEditValue;
  std::function<void(int obj, const std::string& s)> OnSetEditText;
  std::function<void(TSearchStatus& status)> OnBeginSearch;
  std::function<bool(int obj, TSearchStatus& status)> OnSearchCompare;
  std::function<void(int found, TSearchStatus& status)> OnEndSearch;
  std::function<void(const TCellData& data, std::string& result)> OnDataToString;
  std::function<void(const std::string* s, TCellData& data)> OnStringToData;  // s null: a nil text
  std::function<void(int index, std::string& result)> OnGetEnumValue;
  std::function<void(int& count)> OnGetEnumValueCount;
  std::function<void(int obj, std::vector<std::string>& picklist)> OnGetPicklist;
  std::function<void(int obj, int& limit)> OnGetEditLimit;
  std::function<void(int obj, TInplaceEditStyle& style, TCellDataType& type)> OnGetEditStyle;

  TListGrid* Grid() const { return grid_; }
  int Index() const { return index_; }
  bool Visible() const { return visible_; }
  void SetVisible(bool on);
  int Width() const { return width_; }
  void SetWidth(int w);
  void SetOptions(TColumnOptions o);
  void SetDataType(TCellDataType t) { DataType = t; }
  bool Ascending() const { return ascending_; }
  void SetAscending(bool a) { ascending_ = a; }

  // Copies the properties, the filter class (with a new filter) and the events of another column.
  void Assign(const TColumnData& other);
  TExtendedColumnType* ExtendedColumnType() const { return extended_; }
  void SetExtendedColumnType(TExtendedColumnType* type);

  // Enumeration texts through the events.
  int EnumCount() const;
  std::string EnumValue(int i) const;
  // Replaces the whole EnumValues list by move.
  void SetEnumValueArray(std::vector<std::string> values) { EnumValues = std::move(values); }

  // Cell values.
  void GetCellData(int obj, TCellData& data) const;
  std::string GetCellText(int obj) const;
  std::string DataToText(const TCellData& data) const;
  std::string CellToText(const TCellData& data) const;
  // The range filter parses each bound with this and treats a null result as a bad range.
  void StringToData(const std::string& s, TCellData& data) const;
  void StringToDataAs(const std::string& s, TCellDataType type, TCellData& data) const;
  void TextToCell(const std::string& s, TCellDataType type, TCellData& data, bool allowNumbers = false) const;
  // TCustomEnumFilter::LoadFromIni catches EGridError from this and drops the text that raised it.
  int EnumTextToIndex(const std::string& s, bool allowNumbers) const;

  // Comparison.
  int CompareCells(const TCellData& a, const TCellData& b, bool caseSensitive, bool searchMode) const;
  int CompareObjects(int obj1, int obj2) const;
  bool IsInOrder(int obj) const;

  // Drawing and sizes.
  THorzAlign GetAlignment(int obj) const;
  void DerivedAlignment(TCellDataType type, THorzAlign& h, bool& point, bool& trunc) const;
  int CellTextWidth(int obj, const std::string& text) const;
  int ObjTextWidth(int obj) const;
  bool TextDoesNotFit(const std::string& text, int obj) const;
  void AutoWidth(int maxWidth);
  int GridCol() const;
  void Invalidate() const;

  // Editing.
  bool CanEdit(int obj) const;
  void SetEditEnabled(bool on);
  void GetEditStyle(int obj, TInplaceEditStyle& style, TCellDataType& type) const;
  int GetEditLimit(int obj) const;
  void GetPicklist(int obj, std::vector<std::string>& picklist) const;
  void EditButtonClick(int obj);
  // False when the value was refused (and the refusal shown); with EditErrorsToCaller it raises instead.
  bool SetEditText(int obj, const std::string& s);
  // The long enum filter passes a null cell of the column's DataType and its Selected list as the
  // marked list.
  void ShowLookupForm(TCellData& cur, std::vector<int>* marked);

  // Filter and search.
  FilterClass GetFilterClass() const { return filterClass_; }
  void SetFilterClass(FilterClass c);
  TGridFilter* GetFilter();
  // Reads filter_ as it stands: null until a filter has been made.
  TGridFilter* ExistingFilter() const { return filter_.get(); }
  bool HasFilter() const { return filter_ != nullptr; }
  bool IsFiltered() const;
  void EditFilter();
  std::string FilterDescription() const;
  bool FilterMatches(int obj);
  TSearchStatus& GetSearchStatus();
  // Like ExistingFilter: search_ as it stands, possibly null.
  TSearchStatus* ExistingSearchStatus() const { return search_.get(); }
  bool HasSearchText() const;
  void SortBy(bool ascending);
  bool ShowSearchDialog(const std::string& initialText);
  bool FindNext();
  // newSearch and caseSensitive are passed to PrepareSearch.
  bool Search(const std::string& text, bool caseSensitive, bool newSearch);
  void LoadSearchHistory();
  void SaveSearchHistory();

  bool Destroying() const { return destroying_; }

private:
  friend class TColumnsData;
  friend class TListGrid;
  bool PrepareSearch(const std::string& text, bool caseSensitive, bool newSearch);
  bool MatchAt(int position);
  void AfterEdit(int obj);

  TListGrid* grid_;
  int index_;
  bool visible_ = true;
  // Columns start 64 wide and visible.
  int width_ = 64;
  bool ascending_ = true;
  bool destroying_ = false;
  // Filters of this column come from MakeFilter, which is given the grid and this column; None
  // leaves filter_ empty.
  FilterClass filterClass_ = FilterClass::None;
  // The column owns its filter and search status; both are freed with the column.
  std::unique_ptr<TGridFilter> filter_;
  std::unique_ptr<TSearchStatus> search_;
  TExtendedColumnType* extended_ = nullptr;
};

class TColumnsData {
public:
  explicit TColumnsData(TListGrid* grid) : grid_(grid) {}
  ~TColumnsData();
  int Count() const { return static_cast<int>(items_.size()); }
  // i must lie in 0..Count()-1. Items indexes the vector directly, with no check.
  TColumnData& operator[](int i) const;
  TColumnData* Items(int i) const { return items_[i].get(); }
  // Columns are held through unique_ptr, so a reference from Add stays valid while more columns
  // are added, until SetCount or Clear frees them.
  TColumnData& Add();
  void SetCount(int n);  // frees all columns and adds n new ones
  void Clear();
  // Nested calls count up, so Updating stays true until every BeginUpdate has its EndUpdate.
  void BeginUpdate() { ++updating_; }
  void EndUpdate();
  bool Updating() const { return updating_ > 0; }
  bool StructureChanged() const { return structureChanged_; }

private:
  friend class TListGrid;
  TListGrid* grid_;
  std::vector<std::unique_ptr<TColumnData>> items_;
  int updating_ = 0;
  bool structureChanged_ = false;
};

}  // namespace pel
