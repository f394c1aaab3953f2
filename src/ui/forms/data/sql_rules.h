// What the SQL writer's window decides without drawing: the keys its object name takes, the captions
// of its two choices, and the parameter rows' references.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace kolt {
class TProject;
}

namespace blocks {
class TSQLWriter;
}

namespace forms {

extern const char* const kSqlTypeItems[2];  // "Вставка", "Вызов хранимой процедуры"
extern const char* const kSqlCondItems[3];  // "По событию", "По времени", "По окончанию ТЭП интервала"

// A key typed into the object name: Backspace, and what the database takes in an identifier (ASCII
// letters, digits, "_", "$" and the double quote). Others beep.
bool SqlNameKeyAllowed(int key);

// The caller holds the project lock throughout; each changed reference is announced to `prj` (when set).
// Reference n (1 Event, 2 Enable, 3.. the parameters) becomes `ref`.
void SetSqlRef(blocks::TSQLWriter* w, int n, uint32_t ref, kolt::TProject* prj);
// Appends an empty parameter; false (nothing added) at the reference limit.
bool AddSqlParam(blocks::TSQLWriter* w, kolt::TProject* prj);
// Removes the parameters of the 0-based rows; the later ones move up.
void DeleteSqlParams(blocks::TSQLWriter* w, std::vector<int> rows, kolt::TProject* prj);

}  // namespace forms
