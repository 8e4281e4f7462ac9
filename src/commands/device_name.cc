// The computer's display name, kept apart from the device keys: it needs no
// cryptography library.

#include <string>

#include "commands/device_identity.h"
#include "platform/utf8.h"

namespace lark::commands {

std::string device_name(const platform::Environment& env) {
  for (const char* var : {"COMPUTERNAME", "HOSTNAME"}) {
    if (auto v = env.get(var); v && platform::is_valid_utf8(*v)) return *v;
  }
  if (auto h = env.host_name(); h && platform::is_valid_utf8(*h)) return *h;
  return std::string(platform::fallback_computer_name());
}

}  // namespace lark::commands
