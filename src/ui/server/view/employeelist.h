// The employee list window "Список сотрудников": the register's grid (a check box for the status, the
// name), the navigator, the tool bar of the list's actions and the count in the status bar. One window
// at most; it frees itself when closed.
#pragma once

#include <QMainWindow>
#include <memory>

#include "ui/server/employees.h"
#include "ui/server/rodbgrid.h"

class QAction;
class QLabel;
class QToolBar;

namespace serverui {

class TRoDBGridView;

class TEmployeeListWindow : public QMainWindow {
public:
  TEmployeeListWindow(kest::TSystemDataClient* client, pel::UiServices& ui, CardDialog card,
                      QWidget* parent = nullptr);
  ~TEmployeeListWindow() override;

  TEmployeeList& List() { return list_; }
  TRoDBGridEh& Grid() { return *grid_; }
  TRoDBGridView* GridView() const { return view_; }

  // Reads the rows; false (with the list's box shown) when the list cannot be read.
  bool RefreshEmployeeList();
  // The grid, the current row, the status text and the actions follow the list.
  void UpdateActions();

  QAction* Action_AddEmployee = nullptr;
  QAction* Action_DelEmployee = nullptr;
  QAction* Action_EditEmployee = nullptr;
  QAction* Action_Refresh = nullptr;
  QAction* Action_Close = nullptr;
  QToolBar* nav_Customers = nullptr;
  QAction* navFirst = nullptr;
  QAction* navPrior = nullptr;
  QAction* navNext = nullptr;
  QAction* navLast = nullptr;
  QLabel* StatusText = nullptr;  // the status bar's one text

  static constexpr uint32_t kStatusColor = 0xD3E0F5;  // the stored 16114131, red in the low byte

private:
  void BuildColumns();
  void Run(void (TEmployeeList::*action)());
  void MoveTo(int visiblePos);
  void CurrentFromGrid();

  pel::UiServices& ui_;
  TEmployeeList list_;
  std::unique_ptr<TRoDBGridEh> grid_;
  TRoDBGridView* view_ = nullptr;
  bool syncing_ = false;
};

// Opens the list, or brings up the one already open. Null when the list could not be read (the
// window is not shown then); the error of a failed opening is shown and logged.
TEmployeeListWindow* ShowEmployeeList(kest::TSystemDataClient* client, pel::UiServices& ui,
                                      CardDialog card = nullptr);
// The list window open now, if any.
TEmployeeListWindow* OpenEmployeeList();

}  // namespace serverui
