// Heap figures and the error box of the leak check. Leaks themselves are found by the sanitizers.
#pragma once

#include <cstddef>
#include <functional>
#include <string_view>

namespace vante {

// Bytes in use from the C++ heap now.
size_t GetHeapAllocated();
// Kept for the callers' timers; the heap checks itself.
void CheckHeap();
void AddExpectedLeak(size_t bytes);
size_t ExpectedLeak();

// The error box. By default it reports through ShowAppError at level 4; a user-interface program
// installs its box here. With the hook cleared, the text becomes a line on standard error.
using ErrorBoxFn = std::function<void(std::string_view text)>;
void SetOnErrorBox(ErrorBoxFn hook);
void ShowErrorBox(std::string_view text);

}  // namespace vante
