// What the line ports take from the machine settings (the local-machine key Software\Harnit\QV\Ports,
// read at each opening), and the one-log-line-per-failure rule they share.
#pragma once

#include <string>
#include <string_view>

namespace blocks {

// The value of the machine setting, or def when the key or the value is missing.
std::string PortsMachineSetting(std::string_view name, std::string_view def);

// Logs a failure once: again only after Clear (a success or a settings change) or a different text.
class TFailureLog {
public:
  void Report(const std::string& text, int level = 3);
  void Clear() { last_.clear(); }
  const std::string& Last() const { return last_; }

private:
  std::string last_;
};

}  // namespace blocks
