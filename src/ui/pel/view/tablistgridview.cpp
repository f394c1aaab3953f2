/*
 * Shows a TTabListGrid in a Qt table view. A horizontal header draws captions, the filter colour
 * and sort arrows. A vertical mark column draws row pointers and handles drag marking. An item
 * delegate offers plain, pick-list and ellipsis editors, a frozen side table overlays the fixed
 * data columns, and the corner button is painted by hand. Grid coordinates exceed model
 * coordinates by LeadingCols columns and FixedRows rows, and each translation adds or subtracts
 * these. The view registers itself as the grid's host and metrics, forwards clicks, moves,
 * resizes, keys and popups to the grid, and the grid drives it back through ShowEditor, HideEditor
 * and InvalidateCell.
 */
#include "ui/pel/view/tablistgridview.h"

#include <QAbstractButton>
#include <QApplication>
#include <QComboBox>
#include <QHBoxLayout>
#include <QHelpEvent>
#include <QKeyEvent>
#include <QLineEdit>
#include <QMenu>
#include <QPainter>
#include <QScrollBar>
#include <QStyleOptionHeader>
#include <QTabWidget>
#include <QTimer>
#include <QToolButton>
#include <QToolTip>

#include "ui/pel/filters.h"
#include "ui/pel/view/fontform.h"

namespace pel {

namespace {

QString Q(const std::string& s) { return QString::fromUtf8(s.data(), static_cast<int>(s.size())); }
std::string S(const QString& s) { return s.toUtf8().toStdString(); }

// A section drawn as a button, without text.
void PaintButton(const QHeaderView* h, QPainter* p, const QRect& r, int logical) {
  QStyleOptionHeader opt;
  opt.initFrom(h);
  opt.rect = r;
  opt.section = logical;
  opt.state |= QStyle::State_Raised;
  opt.textAlignment = Qt::AlignCenter;
  h->style()->drawControl(QStyle::CE_HeaderSection, &opt, p, h);
}

// The row pointer: a filled triangle pointing right.
void PaintPointer(QPainter* p, const QRect& r, int rowHeight, const QColor& c) {
  // The triangle is w pixels tall: the row height minus 6, but at least 4, and centred vertically.
  // E.g. a row height of 18 gives w 12, with the tip at x+11, y+5.
  const int w = std::max(4, rowHeight - 6);
  const int x = r.left() + 2, y = r.top() + (r.height() - w) / 2;
  const QPoint pts[3] = {{x, y}, {x, y + w - 1}, {x + w - 1, y + (w - 1) / 2}};
  p->setPen(c);
  p->setBrush(c);
  p->drawPolygon(pts, 3);
}

}  // namespace

// ---- header ----

TabHeader::TabHeader(TTabListGrid& grid, QWidget* parent) : QHeaderView(Qt::Horizontal, parent), grid_(grid) {
  // Sections can be dragged; the view's sectionMoved handler puts each one back and moves the grid
  // column instead.
  setSectionsClickable(true);
  setSectionsMovable(true);
  setHighlightSections(false);
  setContextMenuPolicy(Qt::CustomContextMenu);
  setMouseTracking(true);
}

QSize TabHeader::sizeHint() const {
  QSize s = QHeaderView::sizeHint();
  // Reserves the grid's header row plus a 2-pixel margin whenever that is taller than the style's
  // own hint.
  s.setHeight(std::max(grid_.HeaderRowHeight() + 2, s.height()));
  return s;
}

void TabHeader::paintSection(QPainter* p, const QRect& rect, int logical) const {
  p->save();
  PaintButton(this, p, rect, logical);
  // Header sections count data columns only, so adding LeadingCols gives the grid column; a
  // section without column data keeps just the plain button face.
  const int gridCol = logical + grid_.LeadingCols();
  const TColumnData* c = grid_.ColumnAtGridCol(gridCol);
  if (!c) {
    p->restore();
    return;
  }
  const QString caption = Q(c->Caption);
  const QFontMetrics fm(font());
  const bool sorted = grid_.SortColumn() == c;
  // The arrow size follows the row height: DefaultRowHeight 18 gives 12 pixels, and a height of 6
  // or less gives 0, which draws no arrow.
  const int arrow = std::max(0, grid_.DefaultRowHeight - 6);
  QRect area = rect.adjusted(2, 1, -2, -1);
  // Filtered columns get a blue caption.
  p->setPen(c->IsFiltered() ? QColor(Qt::blue) : palette().color(QPalette::ButtonText));
  if (c->Options & coVertCaption) {
    // Turned by 90 degrees, read from the bottom up.
    if (sorted && arrow + fm.height() + 8 < area.width()) area.setRight(area.right() - arrow - 8);
    // Room for the arrow is taken from the right only while the text height, the arrow and the
    // margins still fit. After the translate and the -90 degree rotation, the drawing rect's width
    // is the section's height, so the text runs upward.
    p->translate(area.left(), area.bottom());
    p->rotate(-90);
    p->drawText(QRect(0, 0, area.height(), area.width()), Qt::AlignLeft | Qt::AlignVCenter, caption);
    p->resetTransform();
  } else {
    int align = Qt::AlignVCenter;
    // A caption is centred when it fits with an arrow's room on both sides; otherwise
    // coRightCaption picks the side, and a right-aligned caption in the sorted column is pulled
    // left, clear of the arrow.
    if (2 * arrow + fm.horizontalAdvance(caption) + 8 < rect.width())
      align |= Qt::AlignHCenter;
    else
      align |= (c->Options & coRightCaption) ? Qt::AlignRight : Qt::AlignLeft;
    if (sorted && (align & Qt::AlignRight)) area.setRight(area.right() - arrow - 4);
    p->drawText(area, align, caption);
  }
  if (sorted && arrow > 2) {
    // The sort arrow at the right: up while ascending.
    const int w = arrow - 2, h = std::min(arrow, rect.height() - 6);
    // The arrow is a triangle w wide and h high, 4 pixels from the right edge and centred
    // vertically; dark and light pens give it a raised look.
    const int x = rect.right() - w - 4, y = rect.top() + (rect.height() - h) / 2;
    const QColor shadow = palette().color(QPalette::Dark), light = palette().color(QPalette::Light);
    // Ascending puts the base at the bottom and the tip at the top; descending flips it.
    if (c->Ascending()) {
      p->setPen(shadow);
      p->drawLine(x, y + h - 1, x + w - 1, y + h - 1);
      p->drawLine(x + w - 1, y + h - 1, x + w / 2, y);
      p->setPen(light);
      p->drawLine(x + w / 2, y, x, y + h - 1);
    } else {
      p->setPen(shadow);
      p->drawLine(x + w - 1, y, x, y);
      p->drawLine(x, y, x + w / 2, y + h - 1);
      p->setPen(light);
      p->drawLine(x + w / 2, y + h - 1, x + w - 1, y);
    }
  }
  p->restore();
}

// ---- mark column ----

MarkHeader::MarkHeader(TTabListGrid& grid, QWidget* parent) : QHeaderView(Qt::Vertical, parent), grid_(grid) {
  setSectionResizeMode(QHeaderView::Fixed);
  setSectionsClickable(false);
  setHighlightSections(false);
  setContextMenuPolicy(Qt::CustomContextMenu);
}

QSize MarkHeader::sizeHint() const { return {grid_.DefaultRowHeight, QHeaderView::sizeHint().height()}; }

void MarkHeader::paintSection(QPainter* p, const QRect& rect, int logical) const {
  p->save();
  PaintButton(this, p, rect, logical);
  // logical is a model row, and FixedRows turns it into a grid row; the pointer is blue while only
  // marked rows are shown.
  if (grid_.IsRowMarked(logical + grid_.FixedRows()))
    PaintPointer(p, rect, grid_.DefaultRowHeight,
                 grid_.ShowingOnlyMarked() ? QColor(Qt::blue) : QColor(Qt::black));
  p->restore();
}

// ---- editors ----

namespace {

// Editor for ellipsis cells: a frameless line edit with a ... tool button. Focus is forwarded to
// the edit and the button takes none, so a click on it leaves the text focused.
class EllipsisEdit : public QWidget {
public:
  explicit EllipsisEdit(QWidget* parent) : QWidget(parent) {
    auto* l = new QHBoxLayout(this);
    l->setContentsMargins(0, 0, 0, 0);
    l->setSpacing(0);
    edit = new QLineEdit(this);
    edit->setFrame(false);
    button = new QToolButton(this);
    button->setText(QStringLiteral("..."));
    button->setFocusPolicy(Qt::NoFocus);
    l->addWidget(edit, 1);
    l->addWidget(button);
    setFocusProxy(edit);
  }
  QLineEdit* edit;
  QToolButton* button;
};

}  // namespace

TabCellDelegate::TabCellDelegate(TTabListGrid& grid, TabListGridView* view)
    : CellDelegate(grid, view), tab_(grid), view_(view) {}

// Finds the text field of each editor kind this delegate makes; any other widget gives null, which
// callers take as no text to read or write.
QLineEdit* TabCellDelegate::LineOf(QWidget* editor) {
  if (auto* e = qobject_cast<QLineEdit*>(editor)) return e;
  if (auto* c = qobject_cast<QComboBox*>(editor)) return c->lineEdit();
  if (auto* e = dynamic_cast<EllipsisEdit*>(editor)) return e->edit;
  return nullptr;
}

QWidget* TabCellDelegate::createEditor(QWidget* parent, const QStyleOptionViewItem&,
                                       const QModelIndex& index) const {
  // Model coordinates plus LeadingCols and FixedRows give the grid cell whose style picks the
  // editor widget.
  const int col = index.column() + tab_.LeadingCols(), row = index.row() + tab_.FixedRows();
  QWidget* editor = nullptr;
  try {
    const TInplaceEditStyle style = tab_.GetEditStyle(col, row);
    TColumnData* c = tab_.ColumnAtGridCol(col);
    if (style == TInplaceEditStyle::iePickList) {
      auto* combo = new QComboBox(parent);
      combo->setEditable(true);
      combo->setInsertPolicy(QComboBox::NoInsert);
      std::vector<std::string> items;
      c->GetPicklist(tab_.RowToObj(row), items);
      for (const std::string& s : items) combo->addItem(Q(s));
      if (c->Options & coEditAutoClose) {
        // The list closes the editor when a value is chosen from it.
        QObject::connect(combo, qOverload<int>(&QComboBox::activated), view_, [this, combo](int) {
          // The close waits for the event loop so the combo first finishes handling the
          // activation; the QPointer skips the close if the combo is gone by then.
          QTimer::singleShot(0, view_, [this, p = QPointer<QComboBox>(combo)] {
            if (p && view_->EditorOpen()) view_->HideEditor();
          });
        });
      }
      editor = combo;
    } else if (style == TInplaceEditStyle::ieEllipsis) {
      auto* e = new EllipsisEdit(parent);
      // The button posts the grid's edit-button action rather than running it inside the click.
      QObject::connect(e->button, &QToolButton::clicked, view_, [this] { view_->PostEditButton(); });
      editor = e;
    } else {
      auto* e = new QLineEdit(parent);
      e->setFrame(false);
      editor = e;
    }
    if (QLineEdit* line = LineOf(editor)) {
      // A limit of zero or less leaves the length unlimited.
      const int limit = c->GetEditLimit(tab_.RowToObj(row));
      if (limit > 0) line->setMaxLength(limit);
      // Grid alignment maps to Qt: Right and Center carry over, and anything else is left-aligned.
      line->setAlignment(c->GetAlignment(tab_.RowToObj(row)) == THorzAlign::Right    ? Qt::AlignRight
                         : c->GetAlignment(tab_.RowToObj(row)) == THorzAlign::Center ? Qt::AlignHCenter
                                                                                     : Qt::AlignLeft);
    }
  } catch (const std::exception& e) {
    // An exception while building the editor is shown, the partly built widget is deleted and no
    // editor is returned.
    tab_.Ui().ShowException(e);
    delete editor;
    return nullptr;
  }
  editor_ = editor;
  return editor;
}

void TabCellDelegate::setEditorData(QWidget* editor, const QModelIndex& index) const {
  // If GetEditText throws, the error is shown and the editor gets an empty text.
  std::string text;
  try {
    text = tab_.GetEditText(index.column() + tab_.LeadingCols(), index.row() + tab_.FixedRows());
  } catch (const std::exception& e) {
    tab_.Ui().ShowException(e);
  }
  // Combo boxes are tested before LineOf so their text goes through the combo; other editors get
  // the text fully selected so that typing replaces it.
  if (auto* combo = qobject_cast<QComboBox*>(editor)) {
    combo->setEditText(Q(text));
  } else if (QLineEdit* line = LineOf(editor)) {
    line->setText(Q(text));
    line->selectAll();
  }
}

void TabCellDelegate::setModelData(QWidget* editor, QAbstractItemModel*, const QModelIndex& index) const {
  QLineEdit* line = LineOf(editor);
  // Editors without a line edit write nothing back; an exception from SetEditText is shown and not
  // passed on to Qt.
  if (!line) return;
  const std::string text = S(line->text());
  try {
    tab_.SetEditText(index.column() + tab_.LeadingCols(), index.row() + tab_.FixedRows(), text);
  } catch (const std::exception& e) {
    tab_.Ui().ShowException(e);
  }
}

void TabCellDelegate::updateEditorGeometry(QWidget* editor, const QStyleOptionViewItem& option,
                                           const QModelIndex&) const {
  editor->setGeometry(option.rect);
  // A text wider than the cell is shown from its start, so that the caret stays in sight.
  if (QLineEdit* line = LineOf(editor))
    if (line->fontMetrics().horizontalAdvance(line->text()) > option.rect.width() - 4)
      line->setAlignment(Qt::AlignLeft);
}

// ---- the view ----

TabListGridView::TabListGridView(TTabListGrid& grid, QWidget* parent)
    : ListGridView(grid, parent), tab_(grid) {
  // Both headers get the grid by reference and paint straight from it rather than from model
  // header data.
  header_ = new TabHeader(tab_, this);
  setHorizontalHeader(header_);
  markHeader_ = new MarkHeader(tab_, this);
  setVerticalHeader(markHeader_);
  // The mark column's viewport events go through eventFilter for drag marking.
  markHeader_->viewport()->installEventFilter(this);
  tabDelegate_ = new TabCellDelegate(tab_, this);
  setItemDelegate(tabDelegate_);
  // The tab delegate is installed before the base delegate is deleted, so the view never holds a
  // deleted delegate; delegate_ then points at the tab delegate for the base class code.
  delete delegate_;
  delegate_ = tabDelegate_;
  setEditTriggers(QAbstractItemView::DoubleClicked | QAbstractItemView::EditKeyPressed |
                  QAbstractItemView::AnyKeyPressed);
  // From here on the grid calls back into this view; the destructor clears the host again.
  tab_.SetHost(this);
  tab_.SetMetrics(this);

  connect(header_, &QHeaderView::sectionClicked, this, [this](int logical) {
    Guarded([&] {
      const int gc = logical + tab_.LeadingCols();
      // Only fixed cells that the grid says act as buttons react to a click; the header is
      // repainted either way so a changed sort arrow or filter colour shows.
      if (tab_.CheckFixedCellButton(gc, 0)) tab_.FixedCellClick(gc, 0);
    });
    header_->viewport()->update();
  });
  // A drag moves the column in the grid's own order; the header's visual order is put back.
  connect(header_, &QHeaderView::sectionMoved, this, [this](int, int from, int to) {
    // moveSection below emits sectionMoved again, and restoringSections_ stops that re-entry;
    // sectionResized also ignores changes while the flag is set.
    if (restoringSections_) return;
    restoringSections_ = true;
    header_->moveSection(to, from);
    restoringSections_ = false;
    // The grid hears of the move after this signal returns, with both positions turned into grid
    // columns.
    QTimer::singleShot(0, this, [this, from, to] {
      Guarded([&] { tab_.ColumnMoved(from + tab_.LeadingCols(), to + tab_.LeadingCols()); });
    });
  });
  connect(header_, &QHeaderView::sectionHandleDoubleClicked, this,
          [this](int logical) { Guarded([&] { tab_.AutoWidthColumn(logical + tab_.LeadingCols()); }); });
  connect(header_, &QHeaderView::sectionResized, this, [this](int section, int, int size) {
    // Resizes are ignored while applyingWidths_ or restoringSections_ is set, so the view's own
    // changes are not reported back; a user resize goes to the grid and then to the frozen
    // overlay, which copies the widths.
    if (applyingWidths_ || restoringSections_) return;
    Guarded([&] {
      tab_.SetColWidth(section + tab_.LeadingCols(), size);
      tab_.ColWidthsChanged();
    });
    UpdateFrozen();
  });
  header_->viewport()->installEventFilter(this);
  connect(header_, &QWidget::customContextMenuRequested, this, [this](const QPoint& pos) {
    const int logical = header_->logicalIndexAt(pos);
    if (logical >= 0) ShowHeaderPopup(logical + tab_.LeadingCols(), header_->mapToGlobal(pos));
  });
  connect(markHeader_, &QWidget::customContextMenuRequested, this,
          [this](const QPoint& pos) { ShowMarkPopup(markHeader_->mapToGlobal(pos)); });

  // The popup holds kHeaderItemCount actions made once; ShowHeaderPopup sets their text and state
  // each time, and the captured i tells the grid which item ran.
  headerPopup_ = new QMenu(this);
  headerPopup_->setObjectName(QStringLiteral("HeaderPopup"));
  for (int i = 0; i < kHeaderItemCount; ++i) {
    QAction* a = headerPopup_->addAction(QString());
    connect(a, &QAction::triggered, this, [this, i] { Guarded([&] { tab_.RunHeaderItem(i); }); });
  }

  // frozen_ overlays the leading fixed data columns. It shares the model, selection model and
  // delegate, takes neither focus nor edits, and hides its scroll bars.
  frozen_ = new QTableView(this);
  frozen_->setObjectName(QStringLiteral("FrozenColumns"));
  frozen_->setModel(model_);
  frozen_->setSelectionModel(selection_);
  frozen_->setItemDelegate(tabDelegate_);
  frozen_->setFocusPolicy(Qt::NoFocus);
  frozen_->verticalHeader()->hide();
  frozen_->verticalHeader()->setSectionResizeMode(QHeaderView::Fixed);
  frozen_->setSelectionMode(QAbstractItemView::NoSelection);
  frozen_->setEditTriggers(QAbstractItemView::NoEditTriggers);
  frozen_->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
  frozen_->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
  frozen_->setVerticalScrollMode(QAbstractItemView::ScrollPerItem);
  frozen_->setFrameShape(QFrame::NoFrame);
  frozen_->setHorizontalHeader(new TabHeader(tab_, frozen_));
  frozen_->horizontalHeader()->setSectionsMovable(false);
  // A click on the frozen header re-emits the main header's sectionClicked, so it takes the same
  // path; logical indexes match since both views share the model.
  connect(frozen_->horizontalHeader(), &QHeaderView::sectionClicked, header_, &QHeaderView::sectionClicked);
  connect(frozen_->horizontalHeader(), &QWidget::customContextMenuRequested, this, [this](const QPoint& pos) {
    const int logical = frozen_->horizontalHeader()->logicalIndexAt(pos);
    if (logical >= 0)
      ShowHeaderPopup(logical + tab_.LeadingCols(), frozen_->horizontalHeader()->mapToGlobal(pos));
  });
  // The two vertical scroll bars drive each other; this does not loop, because setValue with an
  // unchanged value emits nothing.
  connect(verticalScrollBar(), &QScrollBar::valueChanged, frozen_->verticalScrollBar(),
          &QScrollBar::setValue);
  connect(frozen_->verticalScrollBar(), &QScrollBar::valueChanged, verticalScrollBar(),
          &QScrollBar::setValue);
  // The viewport sits under frozen_ so the overlay paints above the scrolled cells.
  viewport()->stackUnder(frozen_);
  frozen_->hide();

  dragTimer_ = new QTimer(this);
  // While drag marking, the timer checks every 60 ms whether the cursor has left the mark column
  // and the view must scroll.
  dragTimer_->setInterval(60);
  connect(dragTimer_, &QTimer::timeout, this, [this] { DragTimer(); });
  // A single-shot timer started with 0 runs ClampColumnWidths once from the event loop, however
  // often it is restarted before then.
  clampTimer_ = new QTimer(this);
  clampTimer_->setSingleShot(true);
  connect(clampTimer_, &QTimer::timeout, this, [this] { Guarded([&] { tab_.ClampColumnWidths(); }); });

  // QTableView offers no public access to its corner button, so the button is looked up by class
  // name among direct children; if found, eventFilter takes over its painting, clicks and tool
  // tip.
  for (QAbstractButton* b : findChildren<QAbstractButton*>())
    if (b->parent() == this &&
        QString::fromLatin1(b->metaObject()->className()) == QLatin1String("QTableCornerButton"))
      corner_ = b;
  if (corner_) {
    corner_->installEventFilter(this);
    corner_->setToolTip(QString());
  }
  tab_.OnGetSheetTitle = [this]() -> std::string {
    // The caption of the first tab page up the parents, else of the window.
    for (QWidget* w = parentWidget(); w; w = w->parentWidget()) {
      // A tab page sits inside a stacked widget inside the QTabWidget, so the check looks two
      // parents up from w.
      if (auto* tabs =
              qobject_cast<QTabWidget*>(w->parentWidget() ? w->parentWidget()->parentWidget() : nullptr)) {
        const int i = tabs->indexOf(w);
        if (i >= 0) return S(tabs->tabText(i));
      }
    }
    return S(window()->windowTitle());
  };
  // Applies the font, row height, header visibility and frozen overlay once at creation.
  FontChanged();
  SyncTab();
}

TabListGridView::~TabListGridView() {
  // Detaches from the grid so it no longer calls back into or through this view.
  tab_.SetHost(nullptr);
  tab_.OnGetSheetTitle = nullptr;
}

// ---- host ----

bool TabListGridView::EditorOpen() const { return state() == QAbstractItemView::EditingState; }

void TabListGridView::ShowEditor() {
  // The grid's current cell in model coordinates; an invalid index or an editor already open does
  // nothing. AllEditTriggers means edit() checks only CanEditShow.
  const QModelIndex i = model_->index(tab_.Row() - tab_.FixedRows(), tab_.Col() - tab_.LeadingCols());
  if (!i.isValid() || EditorOpen()) return;
  if (!hasFocus()) setFocus();
  edit(i, QAbstractItemView::AllEditTriggers, nullptr);
}

void TabListGridView::HideEditor() {
  QWidget* editor = tabDelegate_->Editor();
  // commitData hands the text to the grid before NoHint closes the editor without moving to
  // another cell.
  if (!EditorOpen() || !editor) return;
  commitData(editor);
  closeEditor(editor, QAbstractItemDelegate::NoHint);
}

void TabListGridView::PostEditButton() {
  // Deferred so the grid's action runs after the click that asked for it has been handled.
  QTimer::singleShot(0, this, [this] { Guarded([&] { tab_.EditButtonClick(); }); });
}

void TabListGridView::PostDropDown() {
  QTimer::singleShot(0, this, [this] {
    // The popup opens only if the open editor is still a combo box when the event loop gets here.
    if (auto* combo = qobject_cast<QComboBox*>(tabDelegate_->Editor())) combo->showPopup();
  });
}

void TabListGridView::PasteIntoEditor() {
  if (QLineEdit* line = TabCellDelegate::LineOf(tabDelegate_->Editor())) {
    // Selecting everything first makes the paste replace the whole text.
    line->selectAll();
    line->paste();
  }
}

void TabListGridView::CaretToEnd() {
  if (QLineEdit* line = TabCellDelegate::LineOf(tabDelegate_->Editor())) {
    line->deselect();
    line->end(false);
  }
}

void TabListGridView::PostClampWidths() { clampTimer_->start(0); }

// The width counts the mark column together with the viewport.
int TabListGridView::ClientWidth() const { return viewport()->width() + verticalHeader()->width(); }

// ---- editing ----

bool TabListGridView::edit(const QModelIndex& index, EditTrigger trigger, QEvent* event) {
  if (trigger == QAbstractItemView::AnyKeyPressed && event && event->type() == QEvent::KeyPress) {
    // A typed space never opens the editor.
    if (static_cast<QKeyEvent*>(event)->key() == Qt::Key_Space) return false;
  }
  // Triggers from user input (double-click, the edit key, any key) open an editor only on the
  // current cell and only if CanEditShow agrees. AllEditTriggers from ShowEditor needs only
  // CanEditShow. With an editor already open, the base class decides.
  if (trigger != QAbstractItemView::AllEditTriggers && trigger != QAbstractItemView::NoEditTriggers &&
      trigger != QAbstractItemView::CurrentChanged && !EditorOpen()) {
    if (index != currentIndex()) return false;
    bool can = false;
    Guarded([&] { can = tab_.CanEditShow(); });
    if (!can) return false;
  } else if (trigger == QAbstractItemView::AllEditTriggers && !EditorOpen()) {
    bool can = false;
    Guarded([&] { can = tab_.CanEditShow(); });
    if (!can) return false;
  }
  return QTableView::edit(index, trigger, event);
}

void TabListGridView::closeEditor(QWidget* editor, QAbstractItemDelegate::EndEditHint hint) {
  // A reverting close is wrapped in SetCancelling(true) and SetCancelling(false), then reported by
  // EditCancelled; other hints go straight to the base class.
  if (hint == QAbstractItemDelegate::RevertModelCache) {
    tab_.SetCancelling(true);
    QTableView::closeEditor(editor, hint);
    tab_.SetCancelling(false);
    Guarded([&] { tab_.EditCancelled(); });
    return;
  }
  QTableView::closeEditor(editor, hint);
}

void TabListGridView::keyPressEvent(QKeyEvent* e) {
  // Qt modifiers become the grid's km flags and a fixed set of keys becomes TabKey values; any
  // other key skips the grid.
  int mods = 0;
  if (e->modifiers() & Qt::ShiftModifier) mods |= kmShift;
  if (e->modifiers() & Qt::ControlModifier) mods |= kmCtrl;
  if (e->modifiers() & Qt::AltModifier) mods |= kmAlt;
  TabKey k = TabKey::Other;
  switch (e->key()) {
    case Qt::Key_Shift: k = TabKey::Shift; break;
    case Qt::Key_Space: k = TabKey::Space; break;
    case Qt::Key_Down: k = TabKey::Down; break;
    case Qt::Key_Up: k = TabKey::Up; break;
    case Qt::Key_PageDown: k = TabKey::PageDown; break;
    case Qt::Key_PageUp: k = TabKey::PageUp; break;
    case Qt::Key_Delete: k = TabKey::Delete; break;
    case Qt::Key_Insert: k = TabKey::Insert; break;
    case Qt::Key_Backspace: k = TabKey::Backspace; break;
    case Qt::Key_Return:
    case Qt::Key_Enter: k = TabKey::Enter; break;
    case Qt::Key_F3: k = TabKey::F3; break;
    case Qt::Key_C: k = TabKey::C; break;
    case Qt::Key_V: k = TabKey::V; break;
    case Qt::Key_R: k = TabKey::R; break;
    case Qt::Key_F: k = TabKey::F; break;
    default: break;
  }
  // For the Shift key itself, the grid always receives kmShift alone, whatever else is held.
  if (k == TabKey::Shift) mods &= ~kmShift;
  bool taken = false;
  if (k != TabKey::Other) Guarded([&] { taken = tab_.KeyDown(k, k == TabKey::Shift ? kmShift : mods); });
  // A key the grid takes is consumed, and both the cells and the mark column repaint, since marks
  // may have changed.
  if (taken) {
    e->accept();
    viewport()->update();
    markHeader_->viewport()->update();
    return;
  }
  if (k == TabKey::Space) return;  // never typed into a cell
  ListGridView::keyPressEvent(e);
}

void TabListGridView::mouseDoubleClickEvent(QMouseEvent* e) {
  // With goEditDblClick set and editing on, a double-click goes straight to QTableView, past
  // ListGridView's handling, so the editor can open.
  if ((tab_.OptionsEx & goEditDblClick) && tab_.Editing()) {
    QTableView::mouseDoubleClickEvent(e);
    return;
  }
  ListGridView::mouseDoubleClickEvent(e);
}

void TabListGridView::resizeEvent(QResizeEvent* e) {
  ListGridView::resizeEvent(e);
  // The size a hidden view has (and the one it is given on the way to showing) is no window's width yet.
  if (isVisible()) Guarded([&] { tab_.ClampColumnWidths(); });
  UpdateFrozen();
}

void TabListGridView::scrollTo(const QModelIndex& index, ScrollHint hint) {
  ListGridView::scrollTo(index, hint);
  // fixedData is the number of data columns under the overlay; e.g. frozen widths of 60 and 40
  // give covered 100.
  const int fixedData = tab_.FixedCols() - tab_.LeadingCols();
  if (fixedData <= 0 || !index.isValid() || index.column() < fixedData || !frozen_->isVisible()) return;
  int covered = 0;
  for (int c = 0; c < fixedData; ++c) covered += columnWidth(c);
  // After the base scroll the cell may still sit under the overlay, so the bar steps back one unit
  // at a time until the cell's left edge clears covered or the bar reaches its minimum.
  QScrollBar* bar = horizontalScrollBar();
  while (bar->value() > bar->minimum() && visualRect(index).left() < covered) bar->setValue(bar->value() - 1);
}

void TabListGridView::scrollContentsBy(int dx, int dy) {
  ListGridView::scrollContentsBy(dx, dy);
  // The mark column is painted from the grid's rows, so it repaints on every scroll.
  markHeader_->viewport()->update();
}

// ---- grid side ----

void TabListGridView::SyncTab() {
  // The mark column is as wide as one row and shows only with mark columns. The header is at least
  // the header row plus 2 pixels high and shows only with exactly one fixed row. The minimum
  // section size is at most 8, so small row heights are kept.
  verticalHeader()->setDefaultSectionSize(tab_.DefaultRowHeight);
  verticalHeader()->setMinimumSectionSize(std::min(tab_.DefaultRowHeight, 8));
  verticalHeader()->setFixedWidth(tab_.MarkCols() > 0 ? tab_.DefaultRowHeight : 0);
  verticalHeader()->setVisible(tab_.MarkCols() > 0);
  header_->setFixedHeight(std::max(tab_.HeaderRowHeight() + 2, header_->QHeaderView::sizeHint().height()));
  header_->setVisible(tab_.FixedRows() == 1);
  UpdateFrozen();
}

void TabListGridView::GridReset() {
  ListGridView::GridReset();
  SyncTab();
}

void TabListGridView::InvalidateCell(int col, int row) {
  // A cell in both the fixed rows and the leading columns is the corner; other leading-column
  // cells are in the mark column; all other cells go to the base view.
  if (row < tab_.FixedRows() && col < tab_.LeadingCols()) {
    if (corner_) corner_->update();
    return;
  }
  if (col < tab_.LeadingCols()) {
    markHeader_->viewport()->update();
    return;
  }
  ListGridView::InvalidateCell(col, row);
}

void TabListGridView::InvalidateRows(int firstRow, int lastRow) {
  ListGridView::InvalidateRows(firstRow, lastRow);
  markHeader_->viewport()->update();
  if (corner_) corner_->update();
  // The overlay shows the same rows, so it repaints with them.
  frozen_->viewport()->update();
}

void TabListGridView::FontChanged() {
  ListGridView::FontChanged();
  header_->setFont(font());
  frozen_->setFont(font());
}

void TabListGridView::UpdateFrozen() {
  const int fixedData = tab_.FixedCols() - tab_.LeadingCols();
  // Without fixed data columns or a model, the overlay stays hidden.
  if (fixedData <= 0 || !model_) {
    frozen_->hide();
    return;
  }
  int width = 0;
  // The overlay shows only the first fixedData columns, at the main view's widths, so its width is
  // their sum. It sits right of the mark column and spans the header plus the viewport height.
  for (int c = 0; c < model_->columnCount(); ++c) {
    frozen_->setColumnHidden(c, c >= fixedData);
    frozen_->setColumnWidth(c, columnWidth(c));
    if (c < fixedData) width += columnWidth(c);
  }
  frozen_->verticalHeader()->setDefaultSectionSize(tab_.DefaultRowHeight);
  frozen_->horizontalHeader()->setFixedHeight(horizontalHeader()->height());
  frozen_->horizontalHeader()->setVisible(horizontalHeader()->isVisible());
  frozen_->setGeometry(
      verticalHeader()->width() + frameWidth(), frameWidth(), width,
      viewport()->height() + (horizontalHeader()->isVisible() ? horizontalHeader()->height() : 0));
  // Aligns the overlay's rows with the main view before showing it.
  frozen_->verticalScrollBar()->setValue(verticalScrollBar()->value());
  frozen_->show();
}

// ---- popups ----

void TabListGridView::ShowHeaderPopup(int gridCol, const QPoint& global) {
  std::vector<MenuItemState> items;
  Guarded([&] { items = tab_.HeaderPopupItems(gridCol); });
  // An empty item list shows no menu.
  if (items.empty()) return;
  const QList<QAction*> actions = headerPopup_->actions();
  // Items go to the fixed actions by position; a shortcut after a tab character appears in QMenu's
  // shortcut column.
  for (int i = 0; i < kHeaderItemCount && i < actions.size(); ++i) {
    const MenuItemState& s = items[static_cast<size_t>(i)];
    actions[i]->setText(Q(s.caption) +
                        (s.shortcut.empty() ? QString() : QStringLiteral("\t") + Q(s.shortcut)));
    actions[i]->setVisible(s.visible);
    actions[i]->setEnabled(s.enabled);
  }
  headerPopup_->popup(global);
}

void TabListGridView::ShowMarkPopup(const QPoint& global) {
  // Without a PopupMenuMark menu nothing is shown; otherwise the view takes focus before the menu
  // opens.
  if (!PopupMenuMark) return;
  if (!hasFocus()) setFocus();
  PopupMenuMark->popup(global);
}

// ---- drag marking in the mark column, and the corner ----

void TabListGridView::DragTo(int y) {
  // A y outside any row is ignored, and so is the row last reported, so the grid hears each row
  // change once.
  const int logical = markHeader_->logicalIndexAt(y);
  if (logical < 0) return;
  const int row = logical + tab_.FixedRows();
  if (row == dragRow_) return;
  Guarded([&] { tab_.PressedCellChanged(row, dragOnCell_); });
  dragRow_ = row;
  markHeader_->viewport()->update();
  viewport()->update();
}

void TabListGridView::DragTimer() {
  // The timer stops itself once the grid is no longer drag marking, for example after EndDragMark.
  if (!tab_.DragMarking()) {
    dragTimer_->stop();
    return;
  }
  const QPoint p = markHeader_->viewport()->mapFromGlobal(QCursor::pos());
  const int rowH = std::max(1, tab_.DefaultRowHeight);
  // Above the mark column the view scrolls up one step and drags to the top row (y 2). Below the
  // last half row it scrolls down one step and drags to just above that margin. rowH is at least
  // 1.
  if (p.y() < 0) {
    verticalScrollBar()->setValue(verticalScrollBar()->value() - 1);
    dragOnCell_ = true;
    DragTo(2);
  } else if (p.y() > markHeader_->viewport()->height() - rowH / 2) {
    verticalScrollBar()->setValue(verticalScrollBar()->value() + 1);
    dragOnCell_ = true;
    DragTo(markHeader_->viewport()->height() - rowH / 2 - 2);
  }
}

void TabListGridView::PaintCorner(QAbstractButton* corner) {
  QPainter p(corner);
  QStyleOptionHeader opt;
  opt.initFrom(corner);
  opt.rect = corner->rect();
  opt.state |= QStyle::State_Raised;
  style()->drawControl(QStyle::CE_HeaderSection, &opt, &p, corner);
  const QRect r = corner->rect();
  // The diamond keeps a 3-pixel margin, and odd sizes give a centred tip; e.g. a 20x20 corner
  // gives w and h of 13 and the top tip at x+6.
  int w = r.width() - 7, h = r.height() - 7;
  if (w % 2 == 0) --w;
  if (h % 2 == 0) --h;
  if (w < 3 || h < 3) return;
  const int x = r.left() + 3, y = r.top() + 3;
  const QPoint pts[4] = {{x + w / 2, y}, {x + w - 1, y + h / 2}, {x + w / 2, y + h - 1}, {x, y + h / 2}};
  // Blue when the grid is filtered; filled when it has marks, else a 2-pixel outline.
  const QColor pen = tab_.IsFiltered() ? QColor(Qt::blue) : QColor(Qt::black);
  p.setRenderHint(QPainter::Antialiasing);
  if (tab_.HasMarks()) {
    p.setPen(pen);
    p.setBrush(pen);
  } else {
    p.setPen(QPen(pen, 2));
    p.setBrush(Qt::NoBrush);
  }
  p.drawPolygon(pts, 4);
}

bool TabListGridView::eventFilter(QObject* watched, QEvent* event) {
  if (watched == corner_) {
    switch (event->type()) {
      // The corner's own painting is replaced. Presses and double-clicks are swallowed so
      // QTableView does not select all. A release opens the mark menu when there are mark columns
      // or on a right click.
      case QEvent::Paint: PaintCorner(corner_); return true;
      case QEvent::MouseButtonPress:
      case QEvent::MouseButtonDblClick: return true;  // no select-all
      case QEvent::MouseButtonRelease: {
        auto* me = static_cast<QMouseEvent*>(event);
        if (tab_.MarkCols() > 0 || me->button() == Qt::RightButton)
          ShowMarkPopup(me->globalPosition().toPoint());
        return true;
      }
      case QEvent::ToolTip: {
        auto* he = static_cast<QHelpEvent*>(event);
        QToolTip::showText(he->globalPos(), Q(tab_.CornerHint()), corner_);
        return true;
      }
      default: return false;
    }
  }
  // Header tool tips come from the grid per column, and an empty hint hides any shown tip;
  // returning true suppresses Qt's own tool tip.
  if (watched == header_->viewport() && event->type() == QEvent::ToolTip) {
    auto* he = static_cast<QHelpEvent*>(event);
    const int logical = header_->logicalIndexAt(he->pos());
    std::string hint;
    if (logical >= 0) Guarded([&] { hint = tab_.HeaderHint(logical + tab_.LeadingCols()); });
    if (hint.empty())
      QToolTip::hideText();
    else
      QToolTip::showText(he->globalPos(), Q(hint), header_);
    return true;
  }
  const QEvent::Type type = event->type();
  const bool mouse =
      type == QEvent::MouseButtonPress || type == QEvent::MouseMove || type == QEvent::MouseButtonRelease;
  if (watched == markHeader_->viewport() && mouse) {
    auto* me = static_cast<QMouseEvent*>(event);
    switch (type) {
      case QEvent::MouseButtonPress:
        // A left press on a row starts drag marking there. Resetting dragRow_ to -1 makes DragTo
        // report the pressed row; dragOnCell_ is false for that first report and true afterwards.
        if (me->button() == Qt::LeftButton) {
          const int logical = markHeader_->logicalIndexAt(me->position().toPoint());
          if (logical < 0) return true;
          const int row = logical + tab_.FixedRows();
          dragRow_ = -1;
          Guarded([&] { tab_.BeginDragMark(row); });
          if (tab_.DragMarking()) {
            dragOnCell_ = false;
            DragTo(me->position().toPoint().y());
            dragOnCell_ = true;
            dragTimer_->start();
          }
          return true;
        }
        return false;
      case QEvent::MouseMove:
        if (tab_.DragMarking()) {
          // dragOnCell_ tells the grid whether the cursor is still inside the mark column.
          dragOnCell_ = markHeader_->viewport()->rect().contains(me->position().toPoint());
          DragTo(me->position().toPoint().y());
          return true;
        }
        return false;
      case QEvent::MouseButtonRelease:
        if (tab_.DragMarking()) {
          // The release ends drag marking and stops the autoscroll timer; the press that started
          // it was consumed.
          tab_.EndDragMark();
          dragTimer_->stop();
          return true;
        }
        return false;
      default: return false;
    }
  }
  // Every other event goes to the base view's filter.
  return ListGridView::eventFilter(watched, event);
}

}  // namespace pel
