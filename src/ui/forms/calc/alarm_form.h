// The alarm modifier's form: the calculator and the page "Алармы" with the two vectors and the watched
// alarm references.
#pragma once

#include <QWidget>
#include <functional>
#include <memory>
#include <string>

#include "ui/forms/calc/alarm_rows.h"
#include "ui/forms/fbprops.h"

class QLineEdit;
class QGroupBox;

namespace pel {
class TTabListGrid;
class TabListGridView;
}  // namespace pel
namespace kolt {
struct TRefInfo;
}

namespace forms {

class TDCVForm;

// The page "Алармы": vector edits above, reference grid below, all backed by rows_.
class TAlmRefForm : public QWidget {
  Q_OBJECT
public:
  explicit TAlmRefForm(pel::UiServices& ui, kolt::TFB* fb = nullptr, QWidget* parent = nullptr);
  ~TAlmRefForm() override;

  // Grid column indexes: cN is the row number and cRef the reference; kColCount is their count.
  enum Col { cN, cRef, kColCount };
  TAlarmRows& Rows() { return rows_; }
  pel::TTabListGrid& Grid() const { return *grid_; }
  // 1 gives the names edit; any other value gives the levels edit.
  QLineEdit* Vector(int which) const { return which == 1 ? edtStrVector_ : edtLevVector_; }
  std::string CellText(int row, int col) const;
  // Always writes the reference column and returns that column's result.
  bool SetCellText(int row, const std::string& text);
  // The block tree for a row's reference, for a vector's.
  void PickRow(int row);
  void PickVector(int which);
  void AddRow();
  void DeleteRows(const std::vector<int>& rows);
  void Refresh();
  // On true the callers store what it left in ref; on false they change nothing.
  std::function<bool(uint32_t& ref, const kolt::TRefInfo& info)> PickRef;

protected:
  bool eventFilter(QObject* watched, QEvent* e) override;

private:
  pel::UiServices& ui_;
  kolt::TFB* fb_;
  kolt::TDevice* dev_;
  TAlarmRows rows_;
  std::unique_ptr<pel::TTabListGrid> grid_;
  // Deleted by the destructor, before grid_.
  pel::TabListGridView* view_;
  QLineEdit *edtStrVector_, *edtLevVector_;
};

// Tuning page of the alarm modifier, with the tabs "Калькулятор" and "Алармы".
class TAlmForm : public TFbProps {
  Q_OBJECT
public:
  explicit TAlmForm(pel::UiServices& ui, QWidget* parent = nullptr);
  ~TAlmForm() override;
  QTabWidget* Book() const { return book_; }
  TDCVForm* CalcPage() const { return dcv_; }
  TAlmRefForm* AlarmsPage() const { return refs_; }

private:
  // book_, dcv_ and refs_ are created in the constructor; the destructor deletes the two pages.
  QTabWidget* book_;
  TDCVForm* dcv_;
  TAlmRefForm* refs_;
};

}  // namespace forms
