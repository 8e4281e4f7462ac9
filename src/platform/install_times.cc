#include <cerrno>
#include <cstdlib>

#include "platform/installer.h"

namespace lark::platform {

InstallTimes install_times_from(const std::optional<std::string>& start_deadline_ms, bool honoured) {
  InstallTimes times;
  if (!honoured || !start_deadline_ms || start_deadline_ms->empty()) return times;
  const std::string& text = *start_deadline_ms;
  if (text.find_first_not_of("0123456789") != std::string::npos) return times;
  errno = 0;
  char* end = nullptr;
  const unsigned long long ms = std::strtoull(text.c_str(), &end, 10);
  // Longer than the default's ten times is a mistake, not a slower machine.
  if (errno != 0 || *end != '\0' || ms == 0 || ms > 600000) return times;
  times.start = std::chrono::milliseconds(ms);
  return times;
}

}  // namespace lark::platform
