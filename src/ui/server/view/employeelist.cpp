/*
 * The main window for the employee list: a TEmployeeList model shown in a TRoDBGridEh with a
 * status column and a name column, plus toolbar actions and a record navigator. Actions run model
 * operations through Run, which shows errors and then calls UpdateActions to reload the grid from
 * the model and set the enabled states. The grid's selection flows back into the model through
 * CurrentFromGrid, which syncing_ mutes while UpdateActions moves the grid itself.
 * ShowEmployeeList keeps at most one window, tracked by a QPointer that turns null when the window
 * is deleted on close.
 */
#include "ui/server/view/employeelist.h"

#include <QAction>
#include <QApplication>
#include <QLabel>
#include <QPainter>
#include <QPointer>
#include <QStatusBar>
#include <QStyle>
#include <QStyleOptionButton>
#include <QToolBar>
#include <QVBoxLayout>

#include "ui/pel/ui_services.h"
#include "ui/server/view/employeecard.h"
#include "ui/server/view/rodbgridview.h"
#include "vante/log.h"

namespace serverui {

namespace {

// Column indices of the grid; kColumns is their count.
enum { cStatus, cName, kColumns };

QPointer<TEmployeeListWindow>& TheList() {
  // The QPointer turns null once the window is destroyed, which WA_DeleteOnClose does on close, so
  // the next ShowEmployeeList builds a new one.
  static QPointer<TEmployeeListWindow> list;
  return list;
}

}  // namespace

// The model falls back to EmployeeCardDialog when no card callback is given.
TEmployeeListWindow::TEmployeeListWindow(kest::TSystemDataClient* client, pel::UiServices& ui,
                                         CardDialog card, QWidget* parent)
    : QMainWindow(parent),
      ui_(ui),
      list_(client, ui, card ? std::move(card) : EmployeeCardDialog()),
      grid_(std::make_unique<TRoDBGridEh>(ui, "TEmployeeList", "grid_Employee")) {
  setObjectName("EmployeeList");
  setWindowTitle("Список сотрудников");
  setAttribute(Qt::WA_DeleteOnClose);

  // With AutoSave off, Restore and Save do nothing, so RestoreParams only decides, through
  // rpColVisibleEh, whether the settings dialog lets the visibility lines be edited.
  grid_->Settings().AutoSave = false;
  grid_->Settings().RestoreParams =
      rpColIndexEh | rpColWidthsEh | rpColVisibleEh | rpRowHeightEh | rpColColorEh;
  BuildColumns();

  QStyle* st = style();
  auto* tools = addToolBar("Действия");
  tools->setObjectName("ToolBar");
  tools->setMovable(false);
  tools->setToolButtonStyle(Qt::ToolButtonIconOnly);
  auto action = [&](const char* caption, const char* hint, QStyle::StandardPixmap icon) {
    QAction* a = tools->addAction(st->standardIcon(icon), caption);
    a->setToolTip(hint);
    a->setStatusTip(hint);
    return a;
  };
  Action_AddEmployee = action("&Добавить сотрудника", "Добавить сотрудника", QStyle::SP_FileDialogNewFolder);
  Action_DelEmployee = action("&Удалить сотрудника", "Удалить сотрудника", QStyle::SP_TrashIcon);
  Action_EditEmployee =
      action("&Изменить данные сотрудника", "Изменить данные сотрудника", QStyle::SP_FileDialogDetailedView);
  Action_Refresh = action("&Обновить данные", "Обновить данные", QStyle::SP_BrowserReload);
  tools->addSeparator();
  Action_Close = action("Закрыть", "Закрыть", QStyle::SP_DialogCloseButton);

  nav_Customers = new QToolBar("Навигатор", this);
  nav_Customers->setObjectName("nav_Customers");
  nav_Customers->setMovable(false);
  navFirst = nav_Customers->addAction(st->standardIcon(QStyle::SP_MediaSkipBackward), "Первая запись");
  navPrior = nav_Customers->addAction(st->standardIcon(QStyle::SP_MediaSeekBackward), "Предыдущая запись");
  navNext = nav_Customers->addAction(st->standardIcon(QStyle::SP_MediaSeekForward), "Следующая запись");
  navLast = nav_Customers->addAction(st->standardIcon(QStyle::SP_MediaSkipForward), "Последняя запись");
  addToolBar(nav_Customers);

  auto* central = new QWidget(this);
  auto* layout = new QVBoxLayout(central);
  layout->setContentsMargins(0, 0, 0, 0);
  // The view holds the grid by reference, which is why the destructor deletes the view first.
  view_ = new TRoDBGridView(*grid_, ui_, central);
  layout->addWidget(view_);
  setCentralWidget(central);
  StatusText = new QLabel(this);
  statusBar()->addWidget(StatusText, 1);

  // The status cell: its colour and a check box for the value; the name as text.
  view_->Delegate()->OnDrawItem = [this](QPainter* p, int obj, int col, int, const QRect& r, int) {
    // Skips objects outside the model's rows.
    if (obj < 0 || size_t(obj) >= list_.Rows().size()) return;
    const kest::EmployeeRow& row = list_.Rows()[size_t(obj)];
    // The current row is not filled here, so its highlight shows, and its name is drawn in the
    // highlighted-text colour.
    const bool current = grid_->Grid().RowToObj(grid_->Grid().Row()) == obj;
    if (col == cStatus) {
      if (!current) p->fillRect(r, QColor(QRgb(uint32_t(grid_->ColumnColor(cStatus)))));
      QStyleOptionButton box;
      // Any status above 0 draws as checked.
      box.state = QStyle::State_Enabled | (row.Status > 0 ? QStyle::State_On : QStyle::State_Off);
      const QRect ind = style()->subElementRect(QStyle::SE_CheckBoxIndicator, &box, this);
      // Centres the check box indicator in the cell.
      box.rect = QRect(r.center() - QPoint(ind.width() / 2, ind.height() / 2), ind.size());
      style()->drawPrimitive(QStyle::PE_IndicatorCheckBox, &box, p, this);
    } else {
      p->setPen(current ? palette().highlightedText().color() : palette().text().color());
      const QString text = QString::fromStdString(row.Name);
      // Leaves 3 pixels on each side and elides the name on the right when it does not fit.
      const QRect tr = r.adjusted(3, 0, -3, 0);
      p->drawText(tr, Qt::AlignLeft | Qt::AlignVCenter,
                  p->fontMetrics().elidedText(text, Qt::ElideRight, tr.width()));
    }
  };
  grid_->Grid().OnSelectionChanged = [this] { CurrentFromGrid(); };

  connect(Action_AddEmployee, &QAction::triggered, this, [this] { Run(&TEmployeeList::AddEmployee); });
  connect(Action_EditEmployee, &QAction::triggered, this, [this] { Run(&TEmployeeList::EditEmployee); });
  connect(Action_DelEmployee, &QAction::triggered, this, [this] { Run(&TEmployeeList::DeleteEmployee); });
  // Refresh errors are only written to the log, not shown to the user.
  connect(Action_Refresh, &QAction::triggered, this, [this] {
    try {
      RefreshEmployeeList();
    } catch (const std::exception& e) {
      vante::Log(std::string("TEmployeeList.Action_RefreshExecute: ") + e.what(), 4);
    }
  });
  connect(Action_Close, &QAction::triggered, this, &QWidget::close);
  connect(navFirst, &QAction::triggered, this, [this] { MoveTo(0); });
  connect(navPrior, &QAction::triggered, this,
          [this] { MoveTo(grid_->Grid().Row() - grid_->Grid().FixedRows() - 1); });
  connect(navNext, &QAction::triggered, this,
          [this] { MoveTo(grid_->Grid().Row() - grid_->Grid().FixedRows() + 1); });
  connect(navLast, &QAction::triggered, this, [this] { MoveTo(grid_->Grid().VisibleCount() - 1); });
  resize(520, 420);
  UpdateActions();
}

// grid_ is a member, so it is destroyed before QWidget's destructor deletes child widgets;
// deleting the view here keeps it from outliving the grid it refers to.
TEmployeeListWindow::~TEmployeeListWindow() {
  delete view_;  // the view refers to the grid
  view_ = nullptr;
}

// Columns are defined before ColumnsReady hooks their colour, and the status colour is set only
// after that, so it goes through SetColumnColor.
void TEmployeeListWindow::BuildColumns() {
  pel::TTabListGrid& g = grid_->Grid();
  auto& cols = g.Columns();
  cols.SetCount(kColumns);
  pel::TColumnData& status = cols[cStatus];
  status.Ident = "STATUS";
  status.Caption = " ";
  status.CaptionHint = "Статус";
  status.DataType = pel::cdtEnum;
  status.EnumValues = {EmployeeStatusText(0), EmployeeStatusText(1)};
  status.SetWidth(20);
  status.OnGetCellData = [this](int obj, pel::TCellData& d) {
    // The status becomes enum index 0 or 1, matching the two EnumValues above.
    d = pel::TCellData::Int(list_.Rows()[size_t(obj)].Status > 0 ? 1 : 0, pel::cdtEnum);
  };
  status.OnItemHint = [this](int obj, int, pel::HintInfo& hint) {
    hint.text = EmployeeStatusText(list_.Rows()[size_t(obj)].Status);
  };
  pel::TColumnData& name = cols[cName];
  name.Ident = "EMPLOYEENAME";
  name.Caption = "ФИО сотрудника";
  name.DataType = pel::cdtString;
  name.SetWidth(437);
  name.OnGetCellData = [this](int obj, pel::TCellData& d) {
    d = pel::TCellData::Str(list_.Rows()[size_t(obj)].Name);
  };
  g.SetFixedRows(1);
  grid_->ColumnsReady();
  grid_->SetColumnColor(cStatus, int(kStatusColor));
  g.OnGetSheetTitle = [] { return std::string("Список сотрудников"); };
  g.Loaded();
  // Freezes both data columns after the grid's mark columns.
  g.SetFixedCols(g.MarkCols() + 2);
}

bool TEmployeeListWindow::RefreshEmployeeList() {
  const bool ok = list_.RefreshEmployeeList();
  // Refreshes the grid and actions whether or not the reload succeeded.
  UpdateActions();
  return ok;
}

void TEmployeeListWindow::UpdateActions() {
  pel::TTabListGrid& g = grid_->Grid();
  // syncing_ mutes CurrentFromGrid while the grid reloads and moves to the model's current row, so
  // those selection events do not overwrite the model's current row.
  syncing_ = true;
  g.SetItemCount(int(list_.Rows().size()));
  g.Reload(false);
  if (list_.Current() >= 0) g.GoToCell(list_.Current(), cName);
  syncing_ = false;
  StatusText->setText(QString::fromStdString(list_.StatusText()));
  Action_AddEmployee->setEnabled(list_.AddEnabled());
  Action_DelEmployee->setEnabled(list_.DeleteEnabled());
  Action_EditEmployee->setEnabled(list_.EditEnabled());
  nav_Customers->setEnabled(list_.EditEnabled());
}

void TEmployeeListWindow::Run(void (TEmployeeList::*action)()) {
  // Any std::exception from the action is shown, and UpdateActions still runs after a failure.
  try {
    (list_.*action)();
  } catch (const std::exception& e) {
    ui_.ShowException(e);
  }
  UpdateActions();
}

void TEmployeeListWindow::MoveTo(int visiblePos) {
  pel::TTabListGrid& g = grid_->Grid();
  // An empty grid is left alone. Otherwise the position is clamped; for example, 7 with 5 visible
  // rows goes to 4.
  if (g.VisibleCount() == 0) return;
  const int pos = std::clamp(visiblePos, 0, g.VisibleCount() - 1);
  g.GoToCell(g.VisibleOrder()[size_t(pos)], cName);
  CurrentFromGrid();
}

void TEmployeeListWindow::CurrentFromGrid() {
  // Rows with no object (obj < 0) leave the current row unchanged.
  if (syncing_) return;
  const int obj = grid_->Grid().RowToObj(grid_->Grid().Row());
  if (obj >= 0) list_.SetCurrent(obj);
}

TEmployeeListWindow* ShowEmployeeList(kest::TSystemDataClient* client, pel::UiServices& ui, CardDialog card) {
  QPointer<TEmployeeListWindow>& open = TheList();
  // An open window is brought forward and returned, and the card callback passed in is dropped.
  if (open) {
    open->showNormal();
    open->raise();
    open->activateWindow();
    return open;
  }
  TEmployeeListWindow* w = nullptr;
  try {
    w = new TEmployeeListWindow(client, ui, std::move(card));
    // A failed first refresh deletes the window without showing it; the pointer is stored only
    // after success.
    if (!w->RefreshEmployeeList()) {
      delete w;
      return nullptr;
    }
    open = w;
    w->show();
    return w;
  } catch (const std::exception& e) {
    pel::AskOptions options;
    options.title = QApplication::applicationDisplayName().toStdString();
    ui.Ask(pel::MsgKind::Error, e.what(), pel::mbOk, options);
    vante::Log(std::string("ShowEmployeeList: ") + e.what(), 4);
    delete w;
    return nullptr;
  }
}

// Null when no list window is open.
TEmployeeListWindow* OpenEmployeeList() { return TheList(); }

}  // namespace serverui
