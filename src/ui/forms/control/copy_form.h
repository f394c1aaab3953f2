// The value copiers' forms: the general condition above a grid with one row per item, its source and
// destination (and, for the conditional copier, its own condition) as references. The pickers offer
// fields of the other end's type.
#pragma once

#include <QDialog>
#include <functional>
#include <memory>
#include <string>
#include <vector>

class QLineEdit;
class QPushButton;

namespace blocks {
class TValueCopier;
}
namespace kolt {
class TDevice;
class TProject;
struct TRefInfo;
}  // namespace kolt
namespace pel {
class TTabListGrid;
class TabListGridView;
class UiServices;
}  // namespace pel

namespace forms {

// The items without a window: row r (from 0) is item r + 1; `which` 0 the source, 1 the destination,
// 2 the item's condition.
class TCopyRows {
public:
  static constexpr int kMaxRefs = 255;
  TCopyRows(blocks::TValueCopier* fb, kolt::TDevice* dev, kolt::TProject* prj);

  int Count() const;
  int RefNo(int row, int which) const;
  uint32_t Ref(int refNo) const;
  // Stores the reference and marks it changed.
  void SetRef(int refNo, uint32_t ref);
  // What the picker of a cell offers: a source fields of the destination's type and the other way
  // round (any field when the other end is unset), a condition what its slot allows.
  kolt::TRefInfo PickInfo(int row, int which) const;
  // One more item while the reference count stays within 255; false otherwise.
  bool Add();
  void Delete(const std::vector<int>& rows);
  void Resolve();

private:
  blocks::TValueCopier* fb_;
  kolt::TDevice* dev_;
  kolt::TProject* prj_;
};

class TCopyFormBase : public QDialog {
  Q_OBJECT
public:
  enum Col { cFrom, cTo, cCond };
  ~TCopyFormBase() override;

  TCopyRows& Rows() { return *rows_; }
  pel::TTabListGrid& Grid() const { return *grid_; }
  QLineEdit* CondEdit() const { return ceCond_; }
  std::string CellText(int row, int col) const;
  bool SetCellText(int row, int col, const std::string& text);
  std::function<bool(uint32_t& ref, const kolt::TRefInfo& info)> PickRef;
  void PickCell(int row, int col);
  void PickCondition();

protected:
  // For kolt::DetailFB (asserted to be of the category and subtype) in kolt::DetailDevice.
  TCopyFormBase(pel::UiServices& ui, uint16_t subType, QWidget* parent);
  bool eventFilter(QObject* watched, QEvent* e) override;

private:
  void Reload();
  void ShowCondition();
  pel::UiServices& ui_;
  blocks::TValueCopier* fb_;
  kolt::TDevice* dev_;
  std::unique_ptr<TCopyRows> rows_;
  std::unique_ptr<pel::TTabListGrid> grid_;
  pel::TabListGridView* view_ = nullptr;
  QLineEdit* ceCond_;
};

class TCopyForm : public TCopyFormBase {
  Q_OBJECT
public:
  explicit TCopyForm(pel::UiServices& ui, QWidget* parent = nullptr);
};

class TICopyForm : public TCopyFormBase {
  Q_OBJECT
public:
  explicit TICopyForm(pel::UiServices& ui, QWidget* parent = nullptr);
};

}  // namespace forms
