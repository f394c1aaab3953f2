// Copying one typed field value (data types of the field descriptor).
#pragma once

#include <cstdint>

namespace kolt {

// Types 1-2 one byte, 3-4 two, 5-6 four, 7 a refcounted string assignment, 8 nothing; 0 and others are
// assertion failures.
void CopyFieldValue(const void* src, void* dst, uint8_t dataType);

}  // namespace kolt
