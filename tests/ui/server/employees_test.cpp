/*
 * Checks the employee list of the server interface: the count and status texts, finding and
 * replacing the database location inside a connection string, and, over an embedded Firebird
 * database built from the installation's schema, adding, editing and deleting employees through
 * the list model and through its window. The card dialog is a callback made by Card, which records
 * each card shown and answers with a chosen name, status and OK or cancel. Stored reads the table
 * back over a separate Qt SQL connection, so each test checks what really reached the database;
 * boxes go to the fixture's ui and log lines are read through LinesAt(4).
 */
#include "ui/server/employees.h"

#include <gtest/gtest.h>

#include <QAction>
#include <QLabel>
#include <QSqlDatabase>
#include <QSqlQuery>
#include <QToolBar>

#include "kest/firebird/firebird_fixture.h"
#include "serverui_fixture.h"
#include "settings/adoparams.h"
#include "ui/pel/qtfixture.h"
#include "ui/server/view/employeelist.h"
#include "ui/server/view/rodbgridview.h"

namespace serveruitest {
namespace {

using serverui::CardMode;
using serverui::TEmployeeCard;
using serverui::TEmployeeList;

// The noun follows Russian plural rules by the last digits: 1, 21 and 101 take the singular, 3 and
// 22 the few form, while 0, 5, 11, 20, 25, 111 and 112 take the many form because 11 to 14
// override the last digit.
TEST(EmployeeTexts, CountWords) {
  const std::pair<int, const char*> cases[] = {
      {0, "0 сотрудников"},   {1, "1 сотрудник"},       {3, "3 сотрудника"},      {5, "5 сотрудников"},
      {11, "11 сотрудников"}, {20, "20 сотрудников"},   {21, "21 сотрудник"},     {22, "22 сотрудника"},
      {25, "25 сотрудников"}, {111, "111 сотрудников"}, {112, "112 сотрудников"}, {101, "101 сотрудник"},
  };
  for (const auto& [n, text] : cases) EXPECT_EQ(serverui::EmployeeCountText(n), text);
  EXPECT_EQ(serverui::EmployeeStatusText(1), "Присутствует");
  EXPECT_EQ(serverui::EmployeeStatusText(0), "Отсутствует");
}

TEST(EmployeeTexts, LocationOfTheConnectionString) {
  struct Case {
    std::string text, location, after;
  };
  // The location key is found in any letter case and keeps its case and place when replaced; when
  // missing, it is appended as ";LOCATION=".
  const Case cases[] = {
      {"Provider=x;ctype=WIN1251", "", "Provider=x;ctype=WIN1251;LOCATION=new.fdb"},
      {"User ID=SYSDBA;Location=old.fdb;ctype=WIN1251", "old.fdb",
       "User ID=SYSDBA;Location=new.fdb;ctype=WIN1251"},
      {"User ID=SYSDBA;LOCATION=old.fdb", "old.fdb", "User ID=SYSDBA;LOCATION=new.fdb"},
      {"location=a;b=c", "a", "location=new.fdb;b=c"},
  };
  for (const Case& c : cases) {
    settings::TADOParams p(c.text);
    EXPECT_EQ(settings::GetLocation(p), c.location) << c.text;
    settings::SetLocation(p, "new.fdb");
    EXPECT_EQ(p.ConnectionString, c.after);
  }
}

// An embedded database made from data/sysdb.sql, the installation's login defaults imported.
class EmployeeDb : public ServerUiTest {
protected:
  void SetUp() override {
    peltest::App();
    // The lock folder is made once per process, since the static is set up only on first use, and
    // every test shares it; the variable is set before the base SetUp.
    static const std::string lock = kest_fb::MakeTempFolder();
    setenv("FIREBIRD_LOCK", lock.c_str(), 1);
    ServerUiTest::SetUp();
    const std::filesystem::path data =
        std::filesystem::path(KEST_TEST_DATA).parent_path().parent_path() / "data";
    // Only values missing from the machine hive are imported, so existing settings stay as they
    // are.
    platform::ImportMissingValues(platform::Hive::LocalMachine,
                                  (data / "registry" / "machine-defaults.reg").string());
    folder = temp_ + "/db";
    std::filesystem::create_directories(folder);
    path = folder + "/sys.fdb";
    std::ifstream in(data / "sysdb.sql");
    const std::string schema((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    // The schema script runs right after the create statement in one isql run inside the test
    // folder.
    ASSERT_TRUE(Isql("create database '" + path + "' user 'SYSDBA' default character set UTF8;\n" + schema));
  }
  bool Isql(const std::string& script) { return kest_fb::RunIsql(folder, script); }
  // A card that answers with these values.
  serverui::CardDialog Card(bool ok, std::string name = {}, bool status = false) {
    // Each card is recorded as it arrived, before the answer changes it; an empty name leaves the
    // card's name untouched, while the status is always overwritten.
    return [this, ok, name, status](TEmployeeCard& card) {
      cards.push_back(card);
      if (!name.empty()) card.Name = name;
      card.Status = status;
      return ok;
    };
  }
  std::vector<std::pair<std::string, int>> Stored() {
    std::vector<std::pair<std::string, int>> rows;
    {
      QSqlDatabase db = QSqlDatabase::addDatabase("QIBASE", "check");
      db.setDatabaseName(QString::fromStdString(path));
      db.setUserName("SYSDBA");
      db.setConnectOptions("ISC_DPB_LC_CTYPE=UTF8");
      EXPECT_TRUE(db.open());
      QSqlQuery q(db);
      // Rows come sorted by name, so the expected vectors list them in that order.
      EXPECT_TRUE(q.exec("select EMPLOYEENAME, STATUS from EMPLOYEE order by EMPLOYEENAME"));
      while (q.next()) rows.emplace_back(q.value(0).toString().toStdString(), q.value(1).toInt());
      db.close();
    }
    QSqlDatabase::removeDatabase("check");
    return rows;
  }
  std::string folder, path;
  std::vector<TEmployeeCard> cards;
};

TEST_F(EmployeeDb, NoFileNameShowsItsBoxAndNoList) {
  kest::TSystemDataClient client(folder);
  TEmployeeList list(&client, ui, Card(true));
  ui.Expect(pel::MsgKind::Error, "Не задан файл системной базы данных.");
  // With no database file set, refreshing fails with one error box, adding stays disabled and
  // nothing is logged.
  EXPECT_FALSE(list.RefreshEmployeeList());
  EXPECT_EQ(ui.askOptions.back().title, "Ошибка - kestgui7");
  EXPECT_FALSE(list.AddEnabled());
  EXPECT_TRUE(LinesAt(4).empty());
}

TEST_F(EmployeeDb, TheSameFileKeepsTheConnection) {
  kest::TSystemDataClient client(folder);
  // A relative name is resolved against the client's folder.
  client.SetDatabase("sys.fdb");  // relative to the program folder
  std::string error;
  ASSERT_TRUE(client.Connect(error)) << error;
  client.SetDatabase("sys.fdb");
  EXPECT_TRUE(client.Connected());
  // The connection is kept only for the same name text: the absolute path of the very same file
  // still disconnects.
  client.SetDatabase(path);
  EXPECT_FALSE(client.Connected());
}

TEST_F(EmployeeDb, AddEditDeleteAndCancel) {
  kest::TSystemDataClient client(folder);
  client.SetDatabase(path);
  TEmployeeList list(&client, ui, Card(false));
  ASSERT_TRUE(list.RefreshEmployeeList());
  EXPECT_EQ(list.StatusText(), "0 сотрудников");
  // A cancelled card shows the add caption and a default name and writes no row.
  list.AddEmployee();  // the card is cancelled: no row
  ASSERT_EQ(cards.size(), 1u);
  EXPECT_EQ(cards[0].Caption, "Карточка сотрудника [Добавление]");
  EXPECT_EQ(cards[0].Name, "Новый сотрудник");
  EXPECT_TRUE(Stored().empty());

  TEmployeeList adding(&client, ui, Card(true, "Иванов И.И.", true));
  ASSERT_TRUE(adding.RefreshEmployeeList());
  adding.AddEmployee();
  // A name full of quotes and SQL text must be stored as it stands; it sorts before the Cyrillic
  // name.
  const std::string hostile = "a\"b'); DROP TABLE EMPLOYEE; --";
  TEmployeeList hostileAdd(&client, ui, Card(true, hostile, false));
  ASSERT_TRUE(hostileAdd.RefreshEmployeeList());
  hostileAdd.AddEmployee();
  EXPECT_EQ(Stored(), (std::vector<std::pair<std::string, int>>{{hostile, 0}, {"Иванов И.И.", 1}}));
  EXPECT_EQ(hostileAdd.StatusText(), "2 сотрудника");

  TEmployeeList editing(&client, ui, Card(true, "Петров П.П.", false));
  ASSERT_TRUE(editing.RefreshEmployeeList());
  editing.SetCurrent(0);
  const std::string edited = editing.Rows()[0].Name;
  // The edit card starts with the current row's name, and the list row takes the new name after
  // OK.
  editing.EditEmployee();
  EXPECT_EQ(cards.back().Caption, "Карточка сотрудника [Редактирование]");
  EXPECT_EQ(cards.back().Name, edited);
  EXPECT_EQ(editing.Rows()[size_t(editing.Current())].Name, "Петров П.П.");
  // Queues Yes for the delete question.
  ui.Expect(pel::MsgKind::Warning, "Вы действительно хотите удалить сотрудника?", pel::mbYes);
  editing.DeleteEmployee();
  ASSERT_EQ(Stored().size(), 1u);
  EXPECT_NE(Stored()[0].first, "Петров П.П.");
  EXPECT_TRUE(LinesAt(4).empty());
}

TEST_F(EmployeeDb, AKeylessTableNeverChangesTwoRows) {
  // A table without a key holding two identical rows and one row of NULLs.
  ASSERT_TRUE(Isql(
      "set names UTF8;\nconnect '" + path +
      "' user 'SYSDBA';\ndrop table EMPLOYEE;\ncommit;\n"
      "create table EMPLOYEE (EMPLOYEENAME varchar(100) character set WIN1251, STATUS integer);\n"
      "commit;\ninsert into EMPLOYEE values ('Двойник', 1);\ninsert into EMPLOYEE values ('Двойник', 1);\n"
      "insert into EMPLOYEE values (null, null);\ncommit;\n"));
  kest::TSystemDataClient client(folder);
  client.SetDatabase(path);
  TEmployeeList list(&client, ui, Card(true, "Другой", true));
  ASSERT_TRUE(list.RefreshEmployeeList());
  ASSERT_EQ(list.Rows().size(), 3u);
  list.SetCurrent(0);
  ui.Expect(pel::MsgKind::Warning, "Вы действительно хотите удалить сотрудника?", pel::mbYes);
  // Deleting one of the twins would change two rows, so the delete reports an error and nothing is
  // deleted: three rows remain.
  ui.Expect(pel::MsgKind::Error, "Ошибка удаления сотрудника 'изменено строк: 2, ожидалась одна'.");
  list.DeleteEmployee();
  EXPECT_EQ(Stored().size(), 3u);
  ASSERT_EQ(LinesAt(4).size(), 1u);
  EXPECT_EQ(LinesAt(4)[0].text,
            "TEmployeeList.Action_DelEmployeeExecute: Ошибка удаления сотрудника 'изменено строк: 2, "
            "ожидалась одна'.");
  // The row of NULLs is found by its NULLs and reads as "" and 0.
  int nulls = -1;
  for (size_t i = 0; i < list.Rows().size(); ++i)
    if (list.Rows()[i].Name.empty()) nulls = int(i);
  ASSERT_GE(nulls, 0);
  EXPECT_EQ(list.Rows()[size_t(nulls)].Status, 0);
  list.SetCurrent(nulls);
  // The NULL row is matched by its NULLs, so only that row takes the new name and status.
  list.EditEmployee();
  EXPECT_EQ(Stored(),
            (std::vector<std::pair<std::string, int>>{{"Двойник", 1}, {"Двойник", 1}, {"Другой", 1}}));
}

TEST_F(EmployeeDb, ABadDatabaseShowsOneBoxAndOneLineWithoutThePassword) {
  // Answers every box; the driver's texts are not ours to script.
  struct RecordingUi : peltest::FakeUi {
    using FakeUi::Ask;
    int Ask(pel::MsgKind, const std::string& text, int) override {
      asked.push_back(text);
      askOptions.emplace_back();
      return pel::mbOk;
    }
  } boxes;
  // One missing file and one name with a password setting appended; each must give one box
  // starting with the connection error text, and one log line equal to it.
  for (const std::string& name : {folder + "/missing.fdb", std::string("sys.fdb;Password=x")}) {
    // Cleared for each pass, so the log checks count only this name's lines.
    log.clear();
    kest::TSystemDataClient client(folder);
    client.SetDatabase(name);
    TEmployeeList list(&client, boxes, Card(true));
    EXPECT_FALSE(list.RefreshEmployeeList());
    ASSERT_EQ(boxes.asked.size(), 1u) << name;
    EXPECT_EQ(boxes.asked[0].rfind("Ошибка соединения с системной БД: ", 0), 0u) << boxes.asked[0];
    ASSERT_EQ(LinesAt(4).size(), 1u);
    EXPECT_EQ(LinesAt(4)[0].text, boxes.asked[0]);
    EXPECT_EQ(AllLogText().find("quillodon"), std::string::npos);
    boxes.asked.clear();
  }
}

// The list window over the same database: the grid, the navigator, the actions and the count.
class EmployeeListWindow : public EmployeeDb {
protected:
  void TearDown() override {
    // OpenEmployeeList returns the open window or null; deleting it keeps a window from one test
    // out of the next.
    if (serverui::TEmployeeListWindow* w = serverui::OpenEmployeeList()) delete w;
    EmployeeDb::TearDown();
  }
};

TEST_F(EmployeeListWindow, NoFileNameOpensNoWindow) {
  kest::TSystemDataClient client(folder);
  ui.Expect(pel::MsgKind::Error, "Не задан файл системной базы данных.");
  EXPECT_EQ(serverui::ShowEmployeeList(&client, ui, Card(true)), nullptr);
  EXPECT_EQ(serverui::OpenEmployeeList(), nullptr);
}

TEST_F(EmployeeListWindow, ShowsTheRowsAndRunsTheActions) {
  ASSERT_TRUE(
      Isql("set names UTF8;\nconnect '" + path +
           "' user 'SYSDBA';\ninsert into EMPLOYEE (EMPLOYEENAME, STATUS) values ('Иванов И.И.', 1);\n"
           "insert into EMPLOYEE (EMPLOYEENAME, STATUS) values ('Петров П.П.', 0);\ncommit;\n"));
  kest::TSystemDataClient client(folder);
  client.SetDatabase(path);
  serverui::TEmployeeListWindow* w =
      serverui::ShowEmployeeList(&client, ui, Card(true, "Сидоров С.С.", true));
  ASSERT_NE(w, nullptr);
  EXPECT_TRUE(w->isVisible());
  EXPECT_EQ(peltest::U(w->windowTitle()), "Список сотрудников");
  EXPECT_EQ(peltest::U(w->StatusText->text()), "2 сотрудника");
  pel::TTabListGrid& g = w->Grid().Grid();
  // Two rows inserted by isql, with the status texts in column 0.
  EXPECT_EQ(g.VisibleCount(), 2);
  EXPECT_EQ(g.Columns()[1].Caption, "ФИО сотрудника");
  EXPECT_EQ(g.Columns()[0].GetCellText(0), "Присутствует");
  EXPECT_EQ(g.Columns()[0].GetCellText(1), "Отсутствует");
  EXPECT_FALSE(w->Grid().Settings().AutoSave);
  EXPECT_EQ(w->Grid().ColumnColor(0), int(serverui::TEmployeeListWindow::kStatusColor));
  w->resize(520, 300);
  peltest::SaveShot(*w, "serverui_employee_list");
  // A second opening brings up the same window.
  EXPECT_EQ(serverui::ShowEmployeeList(&client, ui, Card(true)), w);

  // The navigator moves the list's current row with the grid.
  w->navLast->trigger();
  // The navigator follows the grid's visible order, which need not be the list's row order.
  EXPECT_EQ(w->List().Current(), g.VisibleOrder().back());
  w->navFirst->trigger();
  EXPECT_EQ(w->List().Current(), g.VisibleOrder().front());
  w->navNext->trigger();
  const int second = w->List().Current();
  EXPECT_EQ(second, g.VisibleOrder()[1]);

  w->Action_AddEmployee->trigger();
  EXPECT_EQ(peltest::U(w->StatusText->text()), "3 сотрудника");
  EXPECT_EQ(g.VisibleCount(), 3);
  EXPECT_EQ(w->List().Rows()[size_t(w->List().Current())].Name, "Сидоров С.С.");
  // After adding, the count, the grid and the current row all move to the new employee.
  EXPECT_EQ(g.RowToObj(g.Row()), w->List().Current());  // the grid stands on the new row

  ui.Expect(pel::MsgKind::Warning, "Вы действительно хотите удалить сотрудника?", pel::mbYes);
  w->Action_DelEmployee->trigger();
  EXPECT_EQ(peltest::U(w->StatusText->text()), "2 сотрудника");
  EXPECT_EQ(Stored(), (std::vector<std::pair<std::string, int>>{{"Иванов И.И.", 1}, {"Петров П.П.", 0}}));
  EXPECT_TRUE(w->Action_EditEmployee->isEnabled());
  EXPECT_TRUE(LinesAt(4).empty());

  w->Action_Close->trigger();
  // Close deletes the window later; serving the deferred deletes finishes it, so no window is open
  // afterwards.
  QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
  EXPECT_EQ(serverui::OpenEmployeeList(), nullptr);
}

TEST(EmployeeCardRules, ApplyNeedsANameAndAChange) {
  TEmployeeCard card;
  card.Mode = CardMode::Edit;
  card.Name = "";
  // Apply shows only with a non-empty name and outside Browse mode.
  EXPECT_FALSE(card.ApplyVisible());
  card.Name = "Сидоров";
  EXPECT_TRUE(card.ApplyVisible());
  card.Mode = CardMode::Browse;
  EXPECT_FALSE(card.ApplyVisible());
}

}  // namespace
}  // namespace serveruitest
