// The employee register's texts that need no database: the status line's count and the texts of a
// status value.
#pragma once

#include <string>

namespace serverui {

// "<n> сотрудник", "<n> сотрудника" or "<n> сотрудников".
std::string EmployeeCountText(int n);
// 1 "Присутствует", 0 (or less) "Отсутствует", as the card's check box reads it.
std::string EmployeeStatusText(int status);

}  // namespace serverui
