// Raw output to the standard streams, whole texts at a time (no stdio buffering in between).
#pragma once

#include <string_view>

namespace platform {

// Both write every byte, retrying after interruptions; false when the stream is closed or broken.
bool WriteStdout(std::string_view bytes);
bool WriteStderr(std::string_view bytes);
// The text and a line feed, in one write.
bool WriteStdoutLine(std::string_view text);
bool WriteStderrLine(std::string_view text);

}  // namespace platform
