#include "ui/server/employees.h"

#include <gtest/gtest.h>

#include "settings/adoparams.h"

namespace serveruitest {
namespace {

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

}  // namespace
}  // namespace serveruitest
