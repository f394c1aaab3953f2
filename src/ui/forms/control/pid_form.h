// The PID controller's pair editor: one grid row per pair of a selection condition and an output
// value, with the mode the pair selects and its priority. Closing the form orders the pairs by
// priority, which is the order the block examines them in.
#pragma once

#include <QDialog>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace blocks {
class TPID;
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

extern const char* const kPidPriorityText;

// The pairs without a window: row r (from 0) is pair r + 1, whose references are 15 + 2r (condition)
// and 16 + 2r (value).
class TPidRows {
public:
  static constexpr int kMaxRefs = 255;
  TPidRows(blocks::TPID* fb, kolt::TDevice* dev, kolt::TProject* prj);

  static int CondRefNo(int row) { return 15 + 2 * row; }
  static int ValueRefNo(int row) { return 16 + 2 * row; }
  int Count() const;
  int Priority(int row) const;
  int Mode(int row) const;
  uint32_t Ref(int refNo) const;
  // A priority outside 0-255 is refused (false) and nothing changes.
  bool SetPriority(int row, int64_t value);
  void SetMode(int row, int mode);  // 0-4, else an assertion failure
  // Stores the reference and reports it to the project.
  void SetRef(int refNo, uint32_t ref);
  // An empty pair at the end while the reference count stays within 255; false otherwise.
  bool Add();
  // Removes the pairs of the rows; the later pairs and their references move forward.
  void Delete(const std::vector<int>& rows);
  // Orders the pairs by priority (pairs of equal priority keep their order), their references with
  // them, and resolves the block's references.
  void SortAndResolve();

private:
  blocks::TPID* fb_;
  kolt::TDevice* dev_;
  kolt::TProject* prj_;
};

class TPidForm : public QDialog {
  Q_OBJECT
public:
  enum Col { cPriority, cCondition, cSelMode, cAOValue, kColCount };
  // For kolt::DetailFB in kolt::DetailDevice (asserted to be a PID controller).
  explicit TPidForm(pel::UiServices& ui, QWidget* parent = nullptr);
  ~TPidForm() override;

  TPidRows& Rows() { return *rows_; }
  pel::TTabListGrid& Grid() const { return *grid_; }
  std::string CellText(int row, int col) const;
  bool SetCellText(int row, int col, const std::string& text);
  // The ellipsis of a reference cell; tests replace the tree picker.
  std::function<bool(uint32_t& ref, const kolt::TRefInfo& info)> PickRef;

  void GridAddRow();
  void GridDelete(const std::vector<int>& rows);
  // The closing step: the pairs sorted and resolved (once).
  void FormDestroy();

private:
  void Refresh();
  void Pick(int refNo);
  pel::UiServices& ui_;
  blocks::TPID* fb_;
  kolt::TDevice* dev_;
  std::unique_ptr<TPidRows> rows_;
  std::unique_ptr<pel::TTabListGrid> grid_;
  pel::TabListGridView* view_ = nullptr;
  bool destroyed_ = false;
};

}  // namespace forms
