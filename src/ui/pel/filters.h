// Column filters: a set of enumeration values, values and ranges, a text prefix or substring, or a date
// range. A filter keeps its state, a history of its texts, a description and a dialog.
#pragma once

#include <functional>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "ui/pel/cells.h"

namespace vante {
class IniStore;
}

namespace pel {

class TListGrid;
class TColumnData;
struct DialogState;
class UiServices;
enum class FilterClass;

class ERangeFilterError : public vante::EZul {
public:
  using vante::EZul::EZul;
};
class EDateTimeFilterError : public vante::EZul {
public:
  using vante::EZul::EZul;
};

// Stores the grid and column pointers as given; the default destructor never deletes them.
class TGridFilter {
public:
  TGridFilter(TListGrid* grid, TColumnData* column) : grid_(grid), column_(column) {}
  virtual ~TGridFilter() = default;

  // Execute, Matches and Description are pure, so every concrete filter supplies them. The store
  // and history methods are virtual and may be overridden.
  virtual void Execute() = 0;
  virtual void LoadFromIni(vante::IniStore& ini, const std::string& section);
  virtual void SaveToIni(vante::IniStore& ini, const std::string& section);
  virtual bool Matches(const TCellData& cell) = 0;
  virtual void LoadHistory();
  virtual std::string Description() = 0;

  bool Active() const { return active_; }
  void SetActive(bool on);
  void Refresh();
  void SaveHistory();
  bool ShowEmpty = false;

  TColumnData* Column() const { return column_; }
  TListGrid* Grid() const { return grid_; }

protected:
  // The history store, or null when the grid gives none.
  std::unique_ptr<vante::IniStore> HistoryIni(std::string& section);
  void ShowError(const std::exception& e);
  TListGrid* grid_;
  TColumnData* column_;
  // A new filter is inactive until SetActive is called.
  bool active_ = false;
};

// Adds the History list of past texts to the base filter and overrides storage, history loading
// and Description.
class TGridHistoryFilter : public TGridFilter {
public:
  using TGridFilter::TGridFilter;
  void LoadFromIni(vante::IniStore& ini, const std::string& section) override;
  void SaveToIni(vante::IniStore& ini, const std::string& section) override;
  void LoadHistory() override;
  std::string Description() override;
  void AddHistory(const std::string& s);
  std::vector<std::string> History;  // newest first, at most 10
};

class TCustomEnumFilter : public TGridHistoryFilter {
public:
  using TGridHistoryFilter::TGridHistoryFilter;
  void LoadFromIni(vante::IniStore& ini, const std::string& section) override;
  void SaveToIni(vante::IniStore& ini, const std::string& section) override;
  bool Matches(const TCellData& cell) override;
  void LoadHistory() override;
  std::string Description() override;
  // The empty default makes this an optional hook for subclasses.
  virtual void SelectionSet() {}
  std::vector<int> Selected;

protected:
  std::string SelectedTexts() const;
};

class TGridEnumFilter : public TCustomEnumFilter {
public:
  using TCustomEnumFilter::TCustomEnumFilter;
  void Execute() override;
  // Runs after the dialog's two lists are filled.
  std::function<void(DialogState& state)> OnLists;
  // The OK step of the dialog on its state (also the headless entry for tests and other forms).
  void ApplyDialog(const DialogState& state, bool showEmptyVisible);
};

// Only Execute is overridden, so matching, storage and Description are those of TCustomEnumFilter.
class TGridLongEnumFilter : public TCustomEnumFilter {
public:
  using TCustomEnumFilter::TCustomEnumFilter;
  void Execute() override;
};

class TGridRangeFilter : public TGridHistoryFilter {
public:
  using TGridHistoryFilter::TGridHistoryFilter;
  void Execute() override;
  void LoadFromIni(vante::IniStore& ini, const std::string& section) override;
  void SaveToIni(vante::IniStore& ini, const std::string& section) override;
  bool Matches(const TCellData& cell) override;
  void LoadHistory() override;
  virtual void SetText(const std::string& s);
  virtual std::string GetText();
  // Each of the four number filters below returns a sample in its own notation: comma-separated
  // items, with a hyphen between range ends. The double sample "-3--1" puts a range hyphen between
  // two negative numbers.
  virtual std::string Example() const = 0;
  std::vector<std::pair<TCellData, TCellData>> Ranges;
  // Defaults to false.
  bool Invert = false;
  // The OK step of the dialog after its validation parsed the text.
  void ApplyDialog(const DialogState& state);
};

class TGridIntFilter : public TGridRangeFilter {
public:
  using TGridRangeFilter::TGridRangeFilter;
  std::string Example() const override { return "1,3-5,20-46,99"; }
};
class TGridIntPairFilter : public TGridRangeFilter {
public:
  using TGridRangeFilter::TGridRangeFilter;
  std::string Example() const override { return "5-8,9.0-9.17,10.34"; }
};
class TGridHexFilter : public TGridRangeFilter {
public:
  using TGridRangeFilter::TGridRangeFilter;
  std::string Example() const override { return "1,8-0A,F0-FF"; }
};
// Floats always use "." here; the system's float text never depends on a locale.
class TGridDoubleFilter : public TGridRangeFilter {
public:
  using TGridRangeFilter::TGridRangeFilter;
  std::string Example() const override { return "3.14159,5.3-5.5,-3--1"; }
};

class TGridStringFilter : public TGridHistoryFilter {
public:
  using TGridHistoryFilter::TGridHistoryFilter;
  void Execute() override;
  void LoadFromIni(vante::IniStore& ini, const std::string& section) override;
  void SaveToIni(vante::IniStore& ini, const std::string& section) override;
  bool Matches(const TCellData& cell) override;
  void LoadHistory() override;
  virtual void SetText(const std::string& s);
  // The prompt is for prefix matching; TGridLongStringFilter swaps it for a substring prompt.
  virtual std::string HelpText() const { return "Показать значения, начинающиеся со строки:"; }
  const std::string& Text() const { return text_; }
  bool ShowAllNotEmpty = false;
  void ApplyDialog(const DialogState& state);

protected:
  std::string text_;
  size_t length_ = 0;
};

// Overrides both SetText and Matches and adds a private string. Any change to how the text is
// stored has to be kept consistent in both classes.
class TGridLongStringFilter : public TGridStringFilter {
public:
  using TGridStringFilter::TGridStringFilter;
  bool Matches(const TCellData& cell) override;
  void SetText(const std::string& s) override;
  std::string HelpText() const override { return "Показать значения, содержащие строку:"; }

private:
  std::string upper_;
};

// Derives straight from TGridFilter, so it has no History list of its own.
class TGridDateTimeFilter : public TGridFilter {
public:
  using TGridFilter::TGridFilter;
  void Execute() override;
  void LoadFromIni(vante::IniStore& ini, const std::string& section) override;
  void SaveToIni(vante::IniStore& ini, const std::string& section) override;
  bool Matches(const TCellData& cell) override;
  void LoadHistory() override;
  std::string Description() override;
  // Both flags start false; DateFrom starts at 0 and DateTo at 99999999.0.
  bool HaveDateFrom = false, HaveDateTo = false;
  TDateTime DateFrom = 0, DateTo = 99999999.0;
  TDateTime UpperLimit() const { return upper_; }
  void SetDateTo(TDateTime v);
  virtual bool DateOnly() const { return false; }
  // Reads the dialog's bounds: edits are date from, time from, date to, time to.
  static bool ValidateDialog(DialogState& state, UiServices& ui);
  void ApplyDialog(const DialogState& state);

private:
  // Starts 1.0/86400.0 above the default DateTo. Writing the public DateTo field directly leaves
  // it unchanged, unlike calling SetDateTo.
  TDateTime upper_ = 99999999.0 + 1.0 / 86400.0;
};

class TGridDateFilter : public TGridDateTimeFilter {
public:
  using TGridDateTimeFilter::TGridDateTimeFilter;
  // The only difference from TGridDateTimeFilter is this flag.
  bool DateOnly() const override { return true; }
};

// The caller owns the returned filter through the base-class pointer.
std::unique_ptr<TGridFilter> MakeFilter(FilterClass filterClass, TListGrid* grid, TColumnData* column);

}  // namespace pel
