#include "ui/server/employees.h"

namespace serverui {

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

}  // namespace serverui
