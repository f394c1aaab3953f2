// The OR, AND and group-mode blocks' form: one grid row per condition (or member) with its comment,
// its reference, its inversion (the needed state of a member) and the current state. While the
// project runs, the grid is read-only and shows the OR/AND conditions that hold.
#pragma once

#include <QDialog>
#include <QTimer>
#include <functional>
#include <memory>
#include <string>
#include <vector>

namespace blocks {
class TFBBuzz;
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

// The conditions without a window: row r (from 0) is reference r + 1.
class TBuzzRows {
public:
  static constexpr int kMaxRows = 31;
  TBuzzRows(blocks::TFBBuzz* fb, kolt::TDevice* dev, kolt::TProject* prj);

  blocks::TFBBuzz* FB() const { return fb_; }
  int Count() const;
  std::string Comment(int row) const;
  bool Inv(int row) const;
  uint32_t Ref(int row) const;
  bool Holds(int row) const;
  void SetComment(int row, const std::string& text);
  void SetInv(int row, bool on);
  // Stores the reference, resolves the block's references and reports the change to the project.
  void SetRef(int row, uint32_t ref);
  // One more condition while there are at most 30; false otherwise. The other rows keep their
  // comments and inversions.
  bool Add();
  // Removes the rows' references and entries; the later ones move down and keep their comments.
  void Delete(const std::vector<int>& rows);

private:
  // A new count, keeping the entries' comments and inversions (the block clears them on a new count).
  void Resize(std::vector<uint32_t> refs, std::vector<std::pair<uint8_t, std::string>> entries);
  blocks::TFBBuzz* fb_;
  kolt::TDevice* dev_;
  kolt::TProject* prj_;
};

class TBuzzForm : public QDialog {
  Q_OBJECT
public:
  enum Col { cN, cComment, cRef, cInv, cState, kColCount };
  // For kolt::DetailFB in kolt::DetailDevice (asserted to be an OR, AND or group-mode block).
  explicit TBuzzForm(pel::UiServices& ui, QWidget* parent = nullptr);
  ~TBuzzForm() override;

  TBuzzRows& Rows() { return *rows_; }
  pel::TTabListGrid& Grid() const { return *grid_; }
  QTimer& Timer() { return timer_; }
  // The shown rows: the rows the filter lets through, in order.
  std::vector<int> ShownRows() const;
  std::string CellText(int row, int col) const;
  bool SetCellText(int row, int col, const std::string& text);
  std::function<bool(uint32_t& ref, const kolt::TRefInfo& info)> PickRef;

  void TimerTimer();
  void GridAddRow();
  void GridDelete(const std::vector<int>& rows);
  void Reload();

protected:
  // Whether a row shows (the group mode shows every row).
  virtual bool GridFilterRecord(int row) const;
  // The state cell's reference for a row.
  virtual uint32_t StateRef(int row) const;
  pel::UiServices& ui_;
  blocks::TFBBuzz* fb_;
  kolt::TDevice* dev_;
  std::unique_ptr<TBuzzRows> rows_;
  std::unique_ptr<pel::TTabListGrid> grid_;
  pel::TabListGridView* view_ = nullptr;

private:
  void Pick(int row);
  QTimer timer_;
  int32_t seenBits_ = 0;
};

}  // namespace forms
