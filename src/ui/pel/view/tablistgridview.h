// The Qt view of the editable grid: the mark column as the vertical header, the corner diamond, a
// header of buttons (click sorts, drag moves, right click opens the header popup), the in-place editors,
// drag marking, and the fixed block of columns as a frozen second view on the same model.
#pragma once

#include <QHeaderView>
#include <QPointer>
#include <QTableView>

#include "ui/pel/tablistgrid.h"
#include "ui/pel/view/listgridview.h"

class QComboBox;
class QLineEdit;
class QMenu;
class QTimer;
class QAbstractButton;

namespace pel {

class TabListGridView;

// The header row: captions (blue while filtered, turned for vertical captions) and sort arrows.
class TabHeader : public QHeaderView {
  Q_OBJECT
public:
  TabHeader(TTabListGrid& grid, QWidget* parent);
  QSize sizeHint() const override;

protected:
  void paintSection(QPainter* painter, const QRect& rect, int logicalIndex) const override;

private:
  TTabListGrid& grid_;
};

// The mark column: a button per row with the row pointer on marked rows.
class MarkHeader : public QHeaderView {
  Q_OBJECT
public:
  MarkHeader(TTabListGrid& grid, QWidget* parent);
  QSize sizeHint() const override;

protected:
  void paintSection(QPainter* painter, const QRect& rect, int logicalIndex) const override;

private:
  TTabListGrid& grid_;
};

// The editors: a line, a line with a "..." button, or an editable list.
class TabCellDelegate : public CellDelegate {
  Q_OBJECT
public:
  TabCellDelegate(TTabListGrid& grid, TabListGridView* view);
  QWidget* createEditor(QWidget* parent, const QStyleOptionViewItem& option,
                        const QModelIndex& index) const override;
  void setEditorData(QWidget* editor, const QModelIndex& index) const override;
  void setModelData(QWidget* editor, QAbstractItemModel* model, const QModelIndex& index) const override;
  void updateEditorGeometry(QWidget* editor, const QStyleOptionViewItem& option,
                            const QModelIndex& index) const override;
  QWidget* Editor() const { return editor_; }
  static QLineEdit* LineOf(QWidget* editor);

private:
  TTabListGrid& tab_;
  TabListGridView* view_;
  mutable QPointer<QWidget> editor_;
};

class TabListGridView : public ListGridView, public TabGridHost {
  Q_OBJECT
public:
  explicit TabListGridView(TTabListGrid& grid, QWidget* parent = nullptr);
  ~TabListGridView() override;
  TTabListGrid& Grid() const { return tab_; }

  // TabGridHost
  bool EditorOpen() const override;
  void ShowEditor() override;
  void HideEditor() override;
  void PostEditButton() override;
  void PostDropDown() override;
  void PasteIntoEditor() override;
  void CaretToEnd() override;
  void PostClampWidths() override;
  int ClientWidth() const override;
  // GridView
  void GridReset() override;
  void InvalidateCell(int col, int row) override;
  void InvalidateRows(int firstRow, int lastRow) override;
  void FontChanged() override;

  QMenu* PopupMenuMark = nullptr;  // the mark column's and the corner's popup (not owned)
  QMenu* HeaderPopup() const { return headerPopup_; }
  QTableView* FrozenView() const { return frozen_; }
  QAbstractButton* Corner() const { return corner_; }
  MarkHeader* MarkColumn() const { return markHeader_; }
  TabHeader* Header() const { return header_; }
  void ShowHeaderPopup(int gridCol, const QPoint& global);
  void ShowMarkPopup(const QPoint& global);
  TabCellDelegate* TabDelegate() const { return tabDelegate_; }
  // A cell right of the fixed columns is brought out from under them, not only into the viewport.
  void scrollTo(const QModelIndex& index, ScrollHint hint = EnsureVisible) override;

protected:
  bool edit(const QModelIndex& index, EditTrigger trigger, QEvent* event) override;
  void closeEditor(QWidget* editor, QAbstractItemDelegate::EndEditHint hint) override;
  void keyPressEvent(QKeyEvent* e) override;
  void mouseDoubleClickEvent(QMouseEvent* e) override;
  void resizeEvent(QResizeEvent* e) override;
  bool eventFilter(QObject* watched, QEvent* event) override;
  void scrollContentsBy(int dx, int dy) override;

private:
  void SyncTab();
  void UpdateFrozen();
  void DragTo(int y);
  void DragTimer();
  void PaintCorner(QAbstractButton* corner);
  TTabListGrid& tab_;
  TabHeader* header_;
  MarkHeader* markHeader_;
  TabCellDelegate* tabDelegate_;
  QTableView* frozen_;
  QAbstractButton* corner_ = nullptr;
  QMenu* headerPopup_;
  QTimer* dragTimer_;
  QTimer* clampTimer_;
  int dragRow_ = -1;
  bool dragOnCell_ = false;
  bool restoringSections_ = false;
};

}  // namespace pel
