// The Qt view of the list grid: a table model fed by the columns, a table view that keeps the grid's
// coordinates, and the cell delegate.
#pragma once

#include <QAbstractTableModel>
#include <QItemSelectionModel>
#include <QStyledItemDelegate>
#include <QTableView>
#include <functional>

#include "ui/pel/listgrid.h"

class QLabel;
class QMenu;
class QTimer;

namespace pel {

// Adapts the grid for a QTableView: model row = grid row - FixedRows, model column = grid column -
// the leading columns; with nothing visible one empty row. data() never throws.
class ListGridModel : public QAbstractTableModel {
  Q_OBJECT
public:
  explicit ListGridModel(TListGrid& grid, QObject* parent = nullptr);
  int rowCount(const QModelIndex& parent = {}) const override;
  int columnCount(const QModelIndex& parent = {}) const override;
  QVariant data(const QModelIndex& index, int role) const override;
  QVariant headerData(int section, Qt::Orientation orientation, int role) const override;
  Qt::ItemFlags flags(const QModelIndex& index) const override;

  // The grid changed as a whole, or rows were added at the end: the counts move inside the
  // notifications so that attached views see the old counts before and the new ones after.
  void Reset();
  void Appended();
  void RowsChanged(int firstModelRow, int lastModelRow);
  void CellChanged(int modelRow, int modelCol);
  TListGrid& Grid() const { return grid_; }

private:
  TListGrid& grid_;
  int rows_ = 0, cols_ = 0;
};

// Refuses a move the grid's OnItemSelect vetoes; marks are not a Qt selection.
class VetoSelectionModel : public QItemSelectionModel {
  Q_OBJECT
public:
  VetoSelectionModel(ListGridModel* model, QObject* parent);
  void setCurrentIndex(const QModelIndex& index, QItemSelectionModel::SelectionFlags command) override;
  bool guard = false;  // set while the grid itself moves the current cell

private:
  ListGridModel* model_;
};

// Draws cells: the owner's OnDrawItem, or the text with its alignment (point columns shifted by the
// width of ".00", truncating columns left when too wide), the mark pattern, and "сбой!" on failure.
class CellDelegate : public QStyledItemDelegate {
  Q_OBJECT
public:
  explicit CellDelegate(TListGrid& grid, QObject* parent = nullptr);
  void paint(QPainter* painter, const QStyleOptionViewItem& option, const QModelIndex& index) const override;
  // ObjIndex, column index, line, rectangle, in-out state (clearing gdMarked drops the mark pattern).
  std::function<void(QPainter* p, int obj, int col, int line, const QRect& rect, int& state)> OnDrawItem;
  static QPixmap MarkTile();

private:
  TListGrid& grid_;
};

class ListGridView : public QTableView, public GridView, public TextMetrics {
  Q_OBJECT
public:
  explicit ListGridView(TListGrid& grid, QWidget* parent = nullptr);
  ~ListGridView() override;
  ListGridModel* Model() const { return model_; }
  CellDelegate* Delegate() const { return delegate_; }
  static constexpr int kHintBaseMs = 2500;

  // GridView
  bool HasWindow() const override;
  int TopRow() const override;
  void SetTopRow(int row) override;
  int VisibleRowCount() const override;
  bool PartialRowVisible() const override;
  int LastFullyVisibleCol() const override;
  bool ColumnsFitWidth() const override;
  bool CellOnScreen(int col, int row) const override;
  void GridReset() override;
  void RowsAppended(int firstRow, int lastRow) override;
  void InvalidateRows(int firstRow, int lastRow) override;
  void InvalidateCell(int col, int row) override;
  void InvalidateGridCol(int col, bool headerOnly) override;
  void CurrentCellChanged(int col, int row) override;
  void ColWidthChanged(int col, int width) override;
  void FontChanged() override;  // the grid's font becomes the view's
  // TextMetrics
  int TextWidth(const std::string& text, const TextFont& font) const override;
  using TextMetrics::TextWidth;
  int TextHeight(const std::string& text) const override;

  QWidget* HintWindow() const;
  // The main popup for selectable cells, the auxiliary one elsewhere (not owned).
  QMenu* PopupMenu = nullptr;
  QMenu* PopupMenuAux = nullptr;

protected:
  void keyPressEvent(QKeyEvent* e) override;
  void mousePressEvent(QMouseEvent* e) override;
  void mouseDoubleClickEvent(QMouseEvent* e) override;
  void mouseReleaseEvent(QMouseEvent* e) override;
  void contextMenuEvent(QContextMenuEvent* e) override;
  bool viewportEvent(QEvent* e) override;

protected:
  void SyncFromGrid();
  void Popup(int gridCol, int gridRow, const QPoint& global);
  // Runs f and shows what it raises: no exception crosses Qt's event loop.
  template <class F>
  void Guarded(F f) {
    try {
      f();
    } catch (const std::exception& e) {
      grid_.Ui().ShowException(e);
    } catch (...) {}
  }
  TListGrid& grid_;
  ListGridModel* model_;
  VetoSelectionModel* selection_;
  CellDelegate* delegate_;
  bool applyingWidths_ = false;

private:
  QLabel* hint_ = nullptr;
  QTimer* hintTimer_ = nullptr;
};

}  // namespace pel
