// The employee register's window logic: the rows of the system database's EMPLOYEE table, the current
// row, the card of one employee, adding, changing and deleting with the boxes and log lines of each
// failure, and the status line's count.
#pragma once

#include <functional>
#include <string>
#include <vector>

#include "kest/sql/sysdb_client.h"

namespace pel {
class UiServices;
}

namespace serverui {

// "<n> сотрудник", "<n> сотрудника" or "<n> сотрудников".
std::string EmployeeCountText(int n);
// 1 "Присутствует", 0 (or less) "Отсутствует", as the card's check box reads it.
std::string EmployeeStatusText(int status);

enum class CardMode { Browse, Edit, Insert };

// The card "Карточка сотрудника" as its dialog edits it.
struct TEmployeeCard {
  std::string Caption;
  CardMode Mode = CardMode::Browse;
  std::string Name;
  bool Status = false;
  // "Применить" is offered only for a name and never when browsing.
  bool ApplyVisible() const { return Mode != CardMode::Browse && !Name.empty(); }
};

// Shows the card; true when it ended with "Применить".
using CardDialog = std::function<bool(TEmployeeCard&)>;

// Connects with the boxes the register shows: the missing file name, or "Ошибка соединения с системной
// БД: %s" (also logged at level 4). The box's caption names the program.
bool ConnectSystemDb(kest::TSystemDataClient& client, pel::UiServices& ui,
                     const std::string& programFile = "kestgui7");

class TEmployeeList {
public:
  TEmployeeList(kest::TSystemDataClient* client, pel::UiServices& ui, CardDialog card)
      : client_(client), ui_(ui), card_(std::move(card)) {}

  // Reads the rows again, keeping the current row when its key is still there.
  bool RefreshEmployeeList();
  const std::vector<kest::EmployeeRow>& Rows() const;
  int Current() const { return current_; }
  void SetCurrent(int row);

  std::string StatusText() const { return EmployeeCountText(int(Rows().size())); }
  bool AddEnabled() const { return client_ && opened_; }
  bool EditEnabled() const { return opened_ && !Rows().empty(); }
  bool DeleteEnabled() const { return EditEnabled(); }

  void AddEmployee();
  void EditEmployee();
  void DeleteEmployee();
  // The card of the current row for viewing only.
  bool ViewEmployee();

private:
  bool ShowCard(TEmployeeCard& card);
  void Failed(const std::string& format, const std::string& prefix, const std::string& message);
  bool Reopen(std::string& error);

  kest::TSystemDataClient* client_;
  pel::UiServices& ui_;
  CardDialog card_;
  bool opened_ = false;
  int current_ = -1;
};

}  // namespace serverui
