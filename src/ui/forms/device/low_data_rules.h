// The controller's table of start values for its lower-level run time, as its settings page edits it:
// rows appended up to the table's limit, marked rows deleted, and an entry retargeted to a field.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace kolt {
class TDevice;
struct TStoredValue;
}  // namespace kolt

namespace forms {

constexpr size_t kMaxLowDatas = 65535;
extern const char* const kLowDataRefused;  // "Такое поле добавлять нельзя"

// The caller holds the project lock throughout.
// Appends an empty entry; false (nothing added) when the table is full.
bool AddLowData(kolt::TDevice* dev);
// Removes the entries of the 0-based rows (strings freed); the table shrinks.
void DeleteLowDatas(kolt::TDevice* dev, std::vector<int> rows);
// Entry `row` now refers to `ref`: its old value is released, and it takes the field's type and present
// value. False when the reference names no field, a field whose type has no value to start with, or
// a shared constant: the entry keeps the reference with no type and no value.
bool RetargetLowData(kolt::TDevice* dev, size_t row, uint32_t ref);

// The value as the page shows it (UTF-8): a Boolean as "False"/"True", numbers in decimal, a string as
// its text; nothing for an entry without a type.
std::string LowDataValueText(const kolt::TStoredValue& e);
// Typed text to the entry's value: "False"/"True" (case ignored) or 0/1 for a Boolean, a number within
// the type's range, any text for a string. False (the value unchanged) when the text is no such value.
bool SetLowDataValue(kolt::TStoredValue& e, const std::string& text);

}  // namespace forms
