// Raw output to the standard streams, whole texts at a time (no stdio buffering in between).
#pragma once

#include <string_view>

namespace platform {

// Both write every byte, retrying after interruptions; false when the stream is closed or broken.
bool WriteStdout(std::string_view bytes);
bool WriteStderr(std::string_view bytes);

}  // namespace platform
