/*
 * Binds a TListGrid to a QTableView while keeping the grid's own coordinates. ListGridModel
 * exposes the grid rows below FixedRows and the columns past LeadingCols, and adds those offsets
 * back on every lookup. VetoSelectionModel asks the grid before the current cell moves.
 * CellDelegate paints each cell from the grid's column objects. ListGridView registers itself with
 * the grid as its view and text metrics, turns grid notifications into model signals and column
 * widths, and sends keys, clicks, menus and tooltips to the grid through Guarded. The model caches
 * its counts, so size changes reach Qt only through GridReset or RowsAppended.
 */
#include "ui/pel/view/listgridview.h"

#include <QApplication>
#include <QContextMenuEvent>
#include <QHeaderView>
#include <QHelpEvent>
#include <QKeyEvent>
#include <QLabel>
#include <QMenu>
#include <QPainter>
#include <QScrollBar>
#include <QTimer>

#include "ui/pel/view/fontform.h"

namespace pel {

namespace {

// Decodes as UTF-8 with the explicit size, so embedded zero bytes do not cut the text short.
QString Q(const std::string& s) { return QString::fromUtf8(s.data(), static_cast<int>(s.size())); }

// Always vertically centred; any value other than Right or Center falls back to left.
Qt::Alignment ToQt(THorzAlign h) {
  switch (h) {
    case THorzAlign::Right: return Qt::AlignRight | Qt::AlignVCenter;
    case THorzAlign::Center: return Qt::AlignHCenter | Qt::AlignVCenter;
    default: return Qt::AlignLeft | Qt::AlignVCenter;
  }
}

}  // namespace

// ---- model ----

ListGridModel::ListGridModel(TListGrid& grid, QObject* parent) : QAbstractTableModel(parent), grid_(grid) {
  // Counts are cached here and refreshed only in Reset and Appended; e.g. RowCount 11 with
  // FixedRows 1 gives 10 model rows.
  rows_ = grid_.RowCount() - grid_.FixedRows();
  cols_ = grid_.ColCount() - grid_.LeadingCols();
}

// A table has no children: a valid parent gives zero rows and columns.
int ListGridModel::rowCount(const QModelIndex& parent) const { return parent.isValid() ? 0 : rows_; }
int ListGridModel::columnCount(const QModelIndex& parent) const { return parent.isValid() ? 0 : cols_; }

QVariant ListGridModel::data(const QModelIndex& index, int role) const {
  // Checks the cached counts first, then the live grid again, because the grid may have shrunk
  // before Reset was called.
  if (!index.isValid() || index.row() >= rows_ || index.column() >= cols_) return {};
  const int gridRow = index.row() + grid_.FixedRows();
  const int gridCol = index.column() + grid_.LeadingCols();
  if (gridRow >= grid_.RowCount() || gridCol >= grid_.ColCount()) return {};
  // The grid row becomes an object number and the grid column a column object; a negative object
  // or a missing column yields an empty cell.
  const int obj = grid_.RowToObj(gridRow);
  TColumnData* col = grid_.ColumnAtGridCol(gridCol);
  if (obj < 0 || !col) return {};
  // Only display text and alignment are served; every other role is empty, because painting is
  // done by CellDelegate.
  try {
    switch (role) {
      case Qt::DisplayRole: return Q(col->GetCellText(obj));
      case Qt::TextAlignmentRole: return QVariant::fromValue(ToQt(col->GetAlignment(obj)));
      default: return {};
    }
  } catch (const std::exception& e) {
    // A throwing column shows its message in angle brackets as the cell text, and the exception
    // does not reach Qt.
    return role == Qt::DisplayRole ? QVariant(Q("<" + std::string(e.what()) + ">")) : QVariant();
  } catch (...) {
    return {};
  }
}

QVariant ListGridModel::headerData(int section, Qt::Orientation orientation, int role) const {
  // Only horizontal display captions exist; section 0 is grid column LeadingCols().
  if (orientation != Qt::Horizontal || role != Qt::DisplayRole || section < 0 || section >= cols_) return {};
  TColumnData* col = grid_.ColumnAtGridCol(section + grid_.LeadingCols());
  return col ? QVariant(Q(col->Caption)) : QVariant();
}

Qt::ItemFlags ListGridModel::flags(const QModelIndex& index) const {
  Qt::ItemFlags f = QAbstractTableModel::flags(index);
  // A cell is editable only when the grid is an editable grid and its Options contain goEditing.
  if (index.isValid() && grid_.IsEditableGrid && (grid_.Options & goEditing)) f |= Qt::ItemIsEditable;
  return f;
}

// The counts change between begin and end, so attached views discard every cached index.
void ListGridModel::Reset() {
  beginResetModel();
  rows_ = grid_.RowCount() - grid_.FixedRows();
  cols_ = grid_.ColCount() - grid_.LeadingCols();
  endResetModel();
}

void ListGridModel::Appended() {
  const int rows = grid_.RowCount() - grid_.FixedRows();
  // Only growth is reported; an equal or smaller count does nothing. E.g. 10 cached rows against
  // 13 now inserts model rows 10 to 12.
  if (rows <= rows_) return;
  beginInsertRows({}, rows_, rows - 1);
  rows_ = rows;
  endInsertRows();
}

void ListGridModel::RowsChanged(int first, int last) {
  // Clamps to the rows that exist; e.g. first -1 and last 50 with 20 rows emits rows 0 to 19. An
  // empty range or a model with no columns emits nothing.
  first = std::max(first, 0);
  last = std::min(last, rows_ - 1);
  if (first > last || cols_ == 0) return;
  emit dataChanged(index(first, 0), index(last, cols_ - 1));
}

void ListGridModel::CellChanged(int row, int col) {
  // Cells out of range, such as fixed rows that map to negative model rows, are ignored.
  if (row >= 0 && row < rows_ && col >= 0 && col < cols_) emit dataChanged(index(row, col), index(row, col));
}

// ---- selection ----

VetoSelectionModel::VetoSelectionModel(ListGridModel* model, QObject* parent)
    : QItemSelectionModel(model, parent), model_(model) {}

// While guard is false, every move to a valid index first goes to the grid's SelectCell in grid
// coordinates. If SelectCell returns false, or throws (the exception is shown through the grid's
// Ui), the current index stays unchanged. CurrentCellChanged sets guard, so moves the grid makes
// itself are not asked again.
void VetoSelectionModel::setCurrentIndex(const QModelIndex& index,
                                         QItemSelectionModel::SelectionFlags command) {
  if (!guard && index.isValid()) {
    TListGrid& g = model_->Grid();
    bool ok = false;
    try {
      ok = g.SelectCell(index.column() + g.LeadingCols(), index.row() + g.FixedRows());
    } catch (const std::exception& e) {
      g.Ui().ShowException(e);
    } catch (...) {}
    if (!ok) return;
  }
  // Invalid indexes skip the grid check and pass straight through.
  QItemSelectionModel::setCurrentIndex(index, command);
}

// ---- delegate ----

CellDelegate::CellDelegate(TListGrid& grid, QObject* parent) : QStyledItemDelegate(parent), grid_(grid) {}

// Dots on every other pixel along both diagonals. Cropping the last row and column keeps the
// two-pixel spacing where tiles meet.
QPixmap CellDelegate::MarkTile() {
  // A 13 x 13 dashed cross from corner to corner, shown 12 x 12 with white transparent.
  QImage img(13, 13, QImage::Format_ARGB32);
  // The transparent background leaves the cell text visible between the dots.
  img.fill(Qt::transparent);
  for (int i = 0; i < 13; i += 2) {
    img.setPixel(i, i, qRgb(0, 0, 0));
    img.setPixel(12 - i, i, qRgb(0, 0, 0));
  }
  return QPixmap::fromImage(img.copy(0, 0, 12, 12));
}

// Paints the whole cell without the base delegate: background first, then either OnDrawItem or the
// column's text, then the mark overlay. Any exception that escapes this sequence draws the failure
// tile instead. save and restore enclose the work, because font and pen change per cell.
void CellDelegate::paint(QPainter* p, const QStyleOptionViewItem& option, const QModelIndex& index) const {
  const int gridRow = index.row() + grid_.FixedRows();
  const int gridCol = index.column() + grid_.LeadingCols();
  const QRect r = option.rect;
  p->save();
  try {
    // Separate variables from gridCol and gridRow, which stay the plain mapped coordinates used
    // for the current-cell test and the column lookup.
    int col = gridCol, line = gridRow;
    // Columns at or beyond ColCount give object -1, which skips the mark test and the default text
    // drawing.
    const int obj = gridCol < grid_.ColCount() ? grid_.CellToObj(col, line) : -1;
    int state = 0;
    if (option.state & QStyle::State_Selected) state |= gdSelected;
    if (option.state & QStyle::State_HasFocus) state |= gdFocused;
    if (obj >= 0 && grid_.IsMarked(obj, col, line)) state |= gdMarked;
    // The highlight follows the grid's current cell, not Qt's selection, because the view uses
    // NoSelection.
    const bool current = gridRow == grid_.Row() && gridCol == grid_.Col();
    p->fillRect(r, current ? option.palette.highlight() : option.palette.base());
    // An owner callback replaces all text drawing and receives the state flags by reference.
    if (OnDrawItem) {
      OnDrawItem(p, obj, col, line, r, state);
    } else if (TColumnData* c = grid_.ColumnAtGridCol(gridCol); c && obj >= 0) {
      std::string text;
      TCellData cell;
      try {
        // Data and text are fetched together, so a failure in either shows the message as the
        // text; whatever GetCellData filled into cell still drives the alignment below.
        c->GetCellData(obj, cell);
        text = c->DataToText(cell);
      } catch (const std::exception& e) {
        text = "<" + std::string(e.what()) + ">";
      }
      // OnGetCellAttr decides the background, bold, italic and text colour. An exception from it
      // is swallowed, and drawing continues with whatever was already set.
      if (c->OnGetCellAttr) {
        CellAttr attr;
        try {
          c->OnGetCellAttr(obj, state, attr);
          if (attr.brushSet) p->fillRect(r, QColor(QRgb(attr.brushColor)));
          QFont f = p->font();
          f.setBold(attr.bold);
          f.setItalic(attr.italic);
          p->setFont(f);
          p->setPen(QColor(QRgb(attr.fontColor)));
        } catch (...) {}
      } else {
        // Without attributes, the text colour pairs with the background chosen above: highlighted
        // text on the current cell.
        p->setPen(current ? option.palette.highlightedText().color() : option.palette.text().color());
      }
      THorzAlign h;
      bool point, trunc;
      // Alignment comes from the cell's own type, or from the column's DataType for null cells;
      // point and trunc return as extra flags.
      c->DerivedAlignment(cell.IsNull ? c->DataType : cell.DataType, h, point, trunc);
      // Two pixels of padding on each side.
      QRect tr = r.adjusted(2, 0, -2, 0);
      const QString qt = Q(text);
      // In a point column, text without a '.' ends the width of ".00" earlier, so whole numbers
      // line up with decimals. In a truncating column, text wider than the cell turns left-aligned
      // so its start stays visible.
      if (point && !text.empty() && text.find('.') == std::string::npos)
        tr.setRight(tr.right() - p->fontMetrics().horizontalAdvance(QStringLiteral(".00")));
      else if (trunc && p->fontMetrics().horizontalAdvance(qt) > r.width() - 4)
        h = THorzAlign::Left;
      int flags = ToQt(h);
      // Wrapping applies only to columns with coWordWrap; the view itself turns word wrap off.
      if (c->Options & coWordWrap) flags |= Qt::TextWordWrap;
      p->drawText(tr, flags, qt);
    }
    // Drawn last, so the dots sit over the text.
    if (state & gdMarked) p->drawTiledPixmap(r, MarkTile());
  } catch (...) {
    // A failing owner shows "сбой!" in white on red over the cell.
    const QString bad = QStringLiteral("сбой!");
    // The tile is the text width plus one widest character wide and one line high, red with the
    // text in white. It is tiled, so the message repeats across wide cells.
    const QFontMetrics fm = p->fontMetrics();
    QPixmap tile(fm.horizontalAdvance(bad) + fm.maxWidth(), fm.height() + fm.leading() + 1);
    tile.fill(Qt::red);
    QPainter tp(&tile);
    tp.setPen(Qt::white);
    tp.drawText(0, fm.ascent(), bad);
    tp.end();
    p->drawTiledPixmap(r, tile);
  }
  // Restores font, pen and brush for the next cell.
  p->restore();
}

// ---- view ----

ListGridView::ListGridView(TListGrid& grid, QWidget* parent) : QTableView(parent), grid_(grid) {
  model_ = new ListGridModel(grid_, this);
  setModel(model_);
  // The veto model replaces the one setModel created. The old one is deleted by hand, because the
  // view does not delete a replaced selection model.
  selection_ = new VetoSelectionModel(model_, this);
  QItemSelectionModel* old = selectionModel();
  setSelectionModel(selection_);
  delete old;
  delegate_ = new CellDelegate(grid_, this);
  setItemDelegate(delegate_);
  // Sorting, selection and editing through Qt are all off: the grid keeps its own current cell and
  // marks, and the view only moves the current index.
  setSortingEnabled(false);
  setSelectionMode(QAbstractItemView::NoSelection);
  setEditTriggers(QAbstractItemView::NoEditTriggers);
  // Scrolling by whole items makes the scroll-bar value a row count, which TopRow and SetTopRow
  // rely on.
  setVerticalScrollMode(QAbstractItemView::ScrollPerItem);
  setHorizontalScrollMode(QAbstractItemView::ScrollPerItem);
  setWordWrap(false);
  verticalHeader()->hide();
  // One fixed row height from the grid, so VisibleRowCount can divide the viewport by a single
  // size.
  verticalHeader()->setSectionResizeMode(QHeaderView::Fixed);
  verticalHeader()->setDefaultSectionSize(grid_.DefaultRowHeight);
  // The header stands for a single fixed row; with any other number of fixed rows it is hidden.
  horizontalHeader()->setVisible(grid_.FixedRows() == 1);
  horizontalHeader()->setHighlightSections(false);
  // Widths the user drags are written back to the grid; applyingWidths_ stops the echo when the
  // view applies widths that came from the grid.
  connect(horizontalHeader(), &QHeaderView::sectionResized, this, [this](int section, int, int size) {
    if (!applyingWidths_) Guarded([&] { grid_.SetColWidth(section + grid_.LeadingCols(), size); });
  });
  // From here the grid calls this view for notifications and text measures; the destructor
  // detaches both.
  grid_.SetView(this);
  grid_.SetMetrics(this);
  hintTimer_ = new QTimer(this);
  hintTimer_->setSingleShot(true);
  // The hint label hides when the single-shot timer runs out.
  connect(hintTimer_, &QTimer::timeout, this, [this] {
    if (hint_) hint_->hide();
  });
  // Takes the initial widths, header visibility and current cell from the grid.
  SyncFromGrid();
}

ListGridView::~ListGridView() {
  // Detaches from the grid first. hint_ was made without a parent widget, so it is deleted by
  // hand.
  grid_.SetView(nullptr);
  grid_.SetMetrics(nullptr);
  delete hint_;
}

bool ListGridView::HasWindow() const { return isVisible(); }

// rowAt(0) is the model row at the top edge, or -1 when there is none, shifted back to grid
// numbering.
int ListGridView::TopRow() const {
  const int r = rowAt(0);
  return (r < 0 ? 0 : r) + grid_.FixedRows();
}

// Grid rows inside the fixed area clamp to scroll position 0.
void ListGridView::SetTopRow(int row) { verticalScrollBar()->setValue(std::max(0, row - grid_.FixedRows())); }

int ListGridView::VisibleRowCount() const {
  // Whole rows that fit, at least 1; e.g. a 100-pixel viewport with 18-pixel rows gives 5.
  return std::max(1, viewport()->height() / std::max(1, verticalHeader()->defaultSectionSize()));
}

bool ListGridView::PartialRowVisible() const {
  // True when the height is not a multiple of the row height; e.g. 100 % 18 = 10 leaves a partial
  // row.
  return viewport()->height() % std::max(1, verticalHeader()->defaultSectionSize()) != 0;
}

// Keeps the last column whose left edge is on screen and whose right edge is inside the viewport.
// When none fits, it returns LeadingCols() - 1.
int ListGridView::LastFullyVisibleCol() const {
  int last = -1;
  for (int c = 0; c < model_->columnCount(); ++c) {
    const int x = columnViewportPosition(c);
    if (x >= 0 && x + columnWidth(c) <= viewport()->width()) last = c;
  }
  return last + grid_.LeadingCols();
}

// Sums every column width, including scrolled-off ones, against the viewport width.
bool ListGridView::ColumnsFitWidth() const {
  int total = 0;
  for (int c = 0; c < model_->columnCount(); ++c) total += columnWidth(c);
  return total <= viewport()->width();
}

// False for fixed rows and leading columns, which have no model index, and for cells outside the
// viewport.
bool ListGridView::CellOnScreen(int col, int row) const {
  const QModelIndex i = model_->index(row - grid_.FixedRows(), col - grid_.LeadingCols());
  if (!i.isValid()) return false;
  const QRect r = visualRect(i);
  return !r.isEmpty() && viewport()->rect().intersects(r);
}

// Setting widths raises sectionResized; the flag keeps those signals from being written back to
// the grid.
void ListGridView::SyncFromGrid() {
  applyingWidths_ = true;
  for (int c = 0; c < model_->columnCount(); ++c) setColumnWidth(c, grid_.ColWidth(c + grid_.LeadingCols()));
  applyingWidths_ = false;
  horizontalHeader()->setVisible(grid_.FixedRows() == 1);
  // Re-applies the grid's current cell and scrolls it into view.
  CurrentCellChanged(grid_.Col(), grid_.Row());
}

void ListGridView::GridReset() {
  model_->Reset();
  // A reset loses the current cell and the top row: take them back from the grid.
  SyncFromGrid();
}

// The range is unused: the model compares its cached count with the grid.
void ListGridView::RowsAppended(int, int) { model_->Appended(); }

void ListGridView::InvalidateRows(int firstRow, int lastRow) {
  model_->RowsChanged(firstRow - grid_.FixedRows(), lastRow - grid_.FixedRows());
}

void ListGridView::InvalidateCell(int col, int row) {
  model_->CellChanged(row - grid_.FixedRows(), col - grid_.LeadingCols());
}

void ListGridView::InvalidateGridCol(int col, bool headerOnly) {
  const int c = col - grid_.LeadingCols();
  if (headerOnly) {
    emit model_->headerDataChanged(Qt::Horizontal, c, c);
  } else if (c >= 0 && c < model_->columnCount() && model_->rowCount() > 0) {
    emit model_->dataChanged(model_->index(0, c), model_->index(model_->rowCount() - 1, c));
  }
}

// Moves Qt's current index to the grid's cell without asking the grid again (guard) and without
// selecting (NoUpdate), then scrolls to it. Fixed and leading cells are ignored.
void ListGridView::CurrentCellChanged(int col, int row) {
  const QModelIndex i = model_->index(row - grid_.FixedRows(), col - grid_.LeadingCols());
  if (!i.isValid()) return;
  selection_->guard = true;
  selection_->setCurrentIndex(i, QItemSelectionModel::NoUpdate);
  selection_->guard = false;
  scrollTo(i);
}

// Applies a width set by the grid, under applyingWidths_ so that the resize signal is not written
// back.
void ListGridView::ColWidthChanged(int col, int width) {
  const int c = col - grid_.LeadingCols();
  if (c < 0 || c >= model_->columnCount()) return;
  applyingWidths_ = true;
  setColumnWidth(c, width);
  applyingWidths_ = false;
}

void ListGridView::FontChanged() { setFont(ToQFont(grid_.Font)); }

// Uses the view's font family and size, overriding only bold and italic.
int ListGridView::TextWidth(const std::string& text, const TextFont& font) const {
  QFont f = this->font();
  f.setBold(font.bold);
  f.setItalic(font.italic);
  return QFontMetrics(f).horizontalAdvance(Q(text));
}
int ListGridView::TextHeight(const std::string& text) const {
  return fontMetrics().boundingRect(QRect(0, 0, 10000, 10000), 0, Q(text)).height();
}

void ListGridView::keyPressEvent(QKeyEvent* e) {
  GridKey k = GridKey::Other;
  // Only Shift, Control and Alt count, so other modifiers such as keypad do not prevent a match.
  const auto mods = e->modifiers() & (Qt::ShiftModifier | Qt::ControlModifier | Qt::AltModifier);
  if (e->key() == Qt::Key_Space && mods == Qt::NoModifier)
    k = GridKey::Space;
  else if (e->key() == Qt::Key_F6 && mods == Qt::NoModifier)
    k = GridKey::F6;
  else if (e->key() == Qt::Key_End && mods == Qt::ControlModifier)
    k = GridKey::CtrlEnd;
  else if (e->key() == Qt::Key_Home && mods == Qt::ControlModifier)
    k = GridKey::CtrlHome;
  else if (e->key() == Qt::Key_U && mods == Qt::ControlModifier)
    k = GridKey::CtrlU;
  // The five mapped keys go to the grid first. Qt's handling is skipped only when KeyDown reports
  // the key handled, so every other key keeps the table's navigation.
  bool consumed = false;
  if (k != GridKey::Other) Guarded([&] { consumed = grid_.KeyDown(k); });
  if (consumed) return;
  QTableView::keyPressEvent(e);
}

void ListGridView::mousePressEvent(QMouseEvent* e) {
  if (hint_) hint_->hide();
  // Ctrl+left click goes to CtrlClick and never reaches the table, so the current cell does not
  // move; outside any cell it does nothing.
  if (e->button() == Qt::LeftButton && (e->modifiers() & Qt::ControlModifier)) {
    const QModelIndex i = indexAt(e->position().toPoint());
    if (i.isValid())
      Guarded([&] { grid_.CtrlClick(i.column() + grid_.LeadingCols(), i.row() + grid_.FixedRows()); });
    return;
  }
  QTableView::mousePressEvent(e);
}

void ListGridView::mouseDoubleClickEvent(QMouseEvent*) {
  // Every double click goes to the grid wherever it lands; the base handler is not called.
  Guarded([&] { grid_.DblClick(); });
}

QWidget* ListGridView::HintWindow() const { return hint_; }

// For cells the grid can select, shows PopupMenu, moving the grid there first if the cell is not
// current; otherwise shows PopupMenuAux, if set. An exception from CanSelectCell is shown, and the
// cell then counts as not selectable.
void ListGridView::Popup(int gridCol, int gridRow, const QPoint& global) {
  bool can = false;
  Guarded([&] { can = grid_.CanSelectCell(gridCol, gridRow); });
  if (can && PopupMenu) {
    if (gridRow != grid_.Row() || gridCol != grid_.Col())
      Guarded([&] { grid_.MoveToCell(gridCol, gridRow); });
    PopupMenu->popup(global);
  } else if (PopupMenuAux) {
    PopupMenuAux->popup(global);
  }
}

void ListGridView::mouseReleaseEvent(QMouseEvent* e) {
  QTableView::mouseReleaseEvent(e);
  if (e->button() != Qt::RightButton || !PopupMenu) return;
  const QModelIndex i = indexAt(e->position().toPoint());
  if (!i.isValid()) return;  // fixed rows and leading columns
  // Focus goes through the grid's FocusGrid when an OnFocusRequest handler exists, and directly to
  // the view otherwise.
  if (!hasFocus()) {
    if (grid_.OnFocusRequest)
      Guarded([&] { grid_.FocusGrid(); });
    else
      setFocus();
  }
  Popup(i.column() + grid_.LeadingCols(), i.row() + grid_.FixedRows(), e->globalPosition().toPoint());
}

// The context-menu key and Shift+F10: at the current cell, 6 pixels right and a row height less 6 down.
void ListGridView::contextMenuEvent(QContextMenuEvent* e) {
  // Mouse requests are served on right-button release, so only keyboard requests are handled here.
  if (e->reason() == QContextMenuEvent::Mouse) return;
  const QModelIndex i = model_->index(grid_.Row() - grid_.FixedRows(), grid_.Col() - grid_.LeadingCols());
  // If the current cell has no model index, its visualRect is empty and the point falls near the
  // viewport origin.
  const QPoint at = visualRect(i).topLeft() + QPoint(6, grid_.DefaultRowHeight - 6);
  Popup(grid_.Col(), grid_.Row(), viewport()->mapToGlobal(at));
}

// Replaces Qt tooltips with the grid's CellHint, shown in a reusable label. The ToolTip event is
// always consumed, even off any cell or with an empty hint, so Qt's own tooltip never appears.
bool ListGridView::viewportEvent(QEvent* e) {
  if (e->type() != QEvent::ToolTip) return QTableView::viewportEvent(e);
  auto* he = static_cast<QHelpEvent*>(e);
  const QModelIndex i = indexAt(he->pos());
  if (!i.isValid()) return true;
  HintInfo hint;
  Guarded([&] { hint = grid_.CellHint(i.column() + grid_.LeadingCols(), i.row() + grid_.FixedRows()); });
  if (hint.text.empty()) return true;
  if (!hint_) {
    // A window that lets clicks through to the cell under it (a tooltip would swallow them).
    hint_ = new QLabel(nullptr, Qt::ToolTip | Qt::FramelessWindowHint | Qt::WindowTransparentForInput);
    hint_->setAttribute(Qt::WA_TransparentForMouseEvents);
    hint_->setAttribute(Qt::WA_ShowWithoutActivating);
    hint_->setStyleSheet(
        QStringLiteral("QLabel { background: #ffffe1; border: 1px solid black; padding: 1px; }"));
  }
  // The label fits its text, sits one pixel above the cell's top-left corner, and hides after the
  // hint's own timeout, or after kHintBaseMs when that timeout is not positive.
  hint_->setText(Q(hint.text));
  hint_->adjustSize();
  const QRect r = visualRect(i);
  hint_->move(viewport()->mapToGlobal(r.topLeft() - QPoint(0, 1)));
  hint_->show();
  hintTimer_->start(hint.hideTimeoutMs > 0 ? hint.hideTimeoutMs : kHintBaseMs);
  return true;
}

}  // namespace pel
