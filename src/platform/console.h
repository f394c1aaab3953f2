// Raw output to the standard streams, whole texts at a time (no stdio buffering in between).
#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace platform {

// Both write every byte, retrying after interruptions; false when the stream is closed or broken.
bool WriteStdout(std::string_view bytes);
bool WriteStderr(std::string_view bytes);
// The text and a line feed, in one write.
bool WriteStdoutLine(std::string_view text);
bool WriteStderrLine(std::string_view text);

// Whether standard input is a terminal.
bool StdinIsTerminal();
// One line of standard input without its line end; nothing at end of input. On a terminal the prompt
// goes to standard error and the typed text is not echoed (echo comes back before it answers, also
// when interrupted by a signal that ends the read); otherwise the line is read as it comes, without a
// prompt. Reads byte by byte, so that a second call gets the next line.
std::optional<std::string> ReadSecretLine(std::string_view prompt);

}  // namespace platform
