// The computer's display name, kept apart from the device keys: it needs no
// cryptography library.

#include <string>
#include <string_view>

#include "commands/device_identity.h"

namespace lark::commands {

bool is_valid_utf8(std::string_view s) {
  std::size_t i = 0;
  while (i < s.size()) {
    const auto c = static_cast<unsigned char>(s[i]);
    std::size_t len;
    unsigned cp;
    if (c < 0x80) { ++i; continue; }
    if (c >= 0xC2 && c <= 0xDF) { len = 2; cp = c & 0x1F; }
    else if (c >= 0xE0 && c <= 0xEF) { len = 3; cp = c & 0x0F; }
    else if (c >= 0xF0 && c <= 0xF4) { len = 4; cp = c & 0x07; }
    else return false;
    if (i + len > s.size()) return false;
    for (std::size_t k = 1; k < len; ++k) {
      const auto d = static_cast<unsigned char>(s[i + k]);
      if ((d & 0xC0) != 0x80) return false;
      cp = (cp << 6) | (d & 0x3F);
    }
    if ((len == 3 && cp < 0x800) || (len == 4 && (cp < 0x10000 || cp > 0x10FFFF))) return false;
    if (cp >= 0xD800 && cp <= 0xDFFF) return false;
    i += len;
  }
  return true;
}

std::string device_name(const platform::Environment& env) {
  for (const char* var : {"COMPUTERNAME", "HOSTNAME"}) {
    if (auto v = env.get(var); v && is_valid_utf8(*v)) return *v;
  }
  if (auto h = env.host_name(); h && is_valid_utf8(*h)) return *h;
  return std::string(platform::fallback_computer_name());
}

}  // namespace lark::commands
