/*
 * Drives the employee list over a system-database client: connecting with an error box, loading
 * the rows and keeping a current row across reloads, and the add, edit, delete and view actions
 * through a card shown by a callback. Each action checks its enabled state, shows the card or a
 * confirmation, then makes the database call under an hourglass; a failure is shown, logged and
 * followed by a reload, and success reloads the rows. Also builds the Russian count and status
 * texts.
 */
#include "ui/server/employees.h"

#include <algorithm>

#include "settings/adoparams.h"
#include "ui/pel/ui_services.h"
#include "vante/log.h"

namespace serverui {

namespace {

const std::vector<kest::EmployeeRow> kNoRows;

// Only the first "%s" is replaced; a format without one comes back unchanged.
std::string Replace(std::string format, const std::string& value) {
  const size_t at = format.find("%s");
  if (at != std::string::npos) format.replace(at, 2, value);
  return format;
}

pel::AskOptions Titled(const std::string& title) {
  pel::AskOptions o;
  o.title = title;
  return o;
}

}  // namespace

// Picks the Russian plural: endings 11-19 by the last two digits take the plural, otherwise the
// last digit decides once n passes 20, so 21 gives "21 сотрудник", 3 gives "3 сотрудника", 112
// gives "112 сотрудников".
std::string EmployeeCountText(int n) {
  const int last2 = n % 100;
  const int m = n <= 20 ? n : n % 10;
  const char* word = " сотрудников";
  if (last2 >= 11 && last2 <= 19)
    word = " сотрудников";
  else if (m == 1)
    word = " сотрудник";
  else if (m >= 2 && m <= 4)
    word = " сотрудника";
  return std::to_string(n) + word;
}

std::string EmployeeStatusText(int status) { return status > 0 ? "Присутствует" : "Отсутствует"; }

bool ConnectSystemDb(kest::TSystemDataClient& client, pel::UiServices& ui, const std::string& programFile) {
  std::string error;
  if (client.Connect(error)) return true;
  const pel::AskOptions box = Titled("Ошибка - " + programFile);
  // Without a database name the client's error is shown as it is and not logged; otherwise it is
  // shown with the connection secrets masked and logged at level 4.
  if (client.DatabaseName().empty()) {
    ui.Ask(pel::MsgKind::Error, error, pel::mbOk, box);
    return false;
  }
  const std::string text = "Ошибка соединения с системной БД: " + settings::MaskConnectionSecrets(error);
  ui.Ask(pel::MsgKind::Error, text, pel::mbOk, box);
  vante::Log(text, 4);
  return false;
}

const std::vector<kest::EmployeeRow>& TEmployeeList::Rows() const {
  // Without a client, or before the first successful load, the list is empty.
  return client_ && opened_ ? client_->Employees() : kNoRows;
}

void TEmployeeList::SetCurrent(int row) {
  const int n = int(Rows().size());
  current_ = n == 0 ? -1 : std::clamp(row, 0, n - 1);
}

bool TEmployeeList::Reopen(std::string& error) {
  // The current row's key is read before reloading so the same employee can be found again after
  // rows shift; without a match the old index stays, clamped to the new count, so row 7 of a list
  // now 5 long becomes 4.
  const std::string key = client_->KeyOf(current_);
  const int before = current_;
  if (!client_->LoadEmployees(error)) return false;
  opened_ = true;
  const int n = int(client_->Employees().size());
  current_ = n == 0 ? -1 : std::min(std::max(before, 0), n - 1);
  for (int i = 0; i < n && !key.empty(); ++i)
    if (client_->KeyOf(i) == key) current_ = i;
  return true;
}

bool TEmployeeList::RefreshEmployeeList() {
  if (!client_ || !ConnectSystemDb(*client_, ui_)) return false;
  // The guard keeps the hourglass shown until the function returns.
  const pel::HourglassGuard wait(ui_);
  std::string error;
  if (Reopen(error)) return true;
  const std::string text = Replace("Ошибка чтения списка сотрудников '%s'.", error);
  ui_.Ask(pel::MsgKind::Error, text, pel::mbOk, Titled("Ошибка"));
  vante::Log("TEmployeeList.RefreshEmployeeList: " + text, 4);
  return false;
}

void TEmployeeList::Failed(const std::string& format, const std::string& prefix, const std::string& message) {
  const std::string text = Replace(format, message);
  ui_.Ask(pel::MsgKind::Error, text, pel::mbOk, Titled("Ошибка"));
  vante::Log(prefix + text, 4);
  // The step failed: the rows are read again so the list shows what the database holds.
  std::string ignored;
  Reopen(ignored);
}

bool TEmployeeList::ShowCard(TEmployeeCard& card) {
  if (!client_ || !ConnectSystemDb(*client_, ui_)) return false;
  card.Caption = "Карточка сотрудника";
  switch (card.Mode) {
    case CardMode::Browse: card.Caption += " [Просмотр]"; break;
    case CardMode::Edit: card.Caption += " [Редактирование]"; break;
    case CardMode::Insert: card.Caption += " [Добавление]"; break;
  }
  if (card.Mode == CardMode::Insert) {
    card.Name = "Новый сотрудник";
    card.Status = false;
  } else {
    // Browse and Edit need a current row; without one an error box is shown and no card opens.
    if (current_ < 0 || current_ >= int(Rows().size())) {
      ui_.Ask(pel::MsgKind::Error, "Ошибка чтения карточки сорудника: DataSet не содержит ни одной записи.",
              pel::mbOk, Titled("Ошибка"));
      return false;
    }
    card.Name = Rows()[size_t(current_)].Name;
    card.Status = Rows()[size_t(current_)].Status > 0;
  }
  // Without a card callback the card counts as cancelled.
  return card_ && card_(card);
}

void TEmployeeList::AddEmployee() {
  if (!AddEnabled()) return;
  TEmployeeCard card;
  card.Mode = CardMode::Insert;
  // Cancelling leaves nothing behind: the new row exists only in the card until it is posted.
  if (!ShowCard(card)) return;
  const pel::HourglassGuard wait(ui_);
  std::string error;
  if (!client_->InsertEmployee({card.Name, card.Status ? 1 : 0}, error)) {
    Failed("Ошибка добавления нового сотрудника '%s'.", "TEmployeeList.Action_AddEmployeeExecute: ", error);
    return;
  }
  // After a successful reload the last row becomes current.
  if (Reopen(error)) current_ = int(Rows().size()) - 1;
}

void TEmployeeList::EditEmployee() {
  if (!EditEnabled()) return;
  TEmployeeCard card;
  card.Mode = CardMode::Edit;
  if (!ShowCard(card)) return;
  const pel::HourglassGuard wait(ui_);
  std::string error;
  if (!client_->UpdateEmployee(current_, {card.Name, card.Status ? 1 : 0}, error)) {
    Failed("Ошибка редактирования сотрудника '%s'.", "TEmployeeList.Action_EditEmployeeExecute: ", error);
    return;
  }
  Reopen(error);
}

void TEmployeeList::DeleteEmployee() {
  if (!DeleteEnabled()) return;
  // Only a No answer stops here; any other answer goes on to delete.
  if (ui_.Ask(pel::MsgKind::Warning, "Вы действительно хотите удалить сотрудника?", pel::mbYes | pel::mbNo,
              Titled("Предупреждение")) == pel::mbNo)
    return;
  // Delete connects here itself because, unlike add and edit, it does not pass through ShowCard.
  if (!ConnectSystemDb(*client_, ui_)) return;
  const pel::HourglassGuard wait(ui_);
  std::string error;
  if (!client_->DeleteEmployee(current_, error)) {
    Failed("Ошибка удаления сотрудника '%s'.", "TEmployeeList.Action_DelEmployeeExecute: ", error);
    return;
  }
  Reopen(error);
}

bool TEmployeeList::ViewEmployee() {
  TEmployeeCard card;
  card.Mode = CardMode::Browse;
  return ShowCard(card);
}

}  // namespace serverui
