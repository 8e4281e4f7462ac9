/*
 * Writes texts as JSON strings into buffers reserved at their exact escaped size, and zeroes the
 * strings of a handled request. escaped_length and json_string_exact must count and write the same
 * escapes, or the output would outgrow its reserve.
 */
#include "platform/bridge_text.h"

#include <cstring>

#include "platform/key_store.h"

namespace lark::platform {
namespace {

constexpr char kHex[] = "0123456789abcdef";

std::size_t escaped_length(std::string_view text) {
  std::size_t n = 2;
  for (unsigned char c : text) {
    if (c == '"' || c == '\\' || c == '\b' || c == '\f' || c == '\n' || c == '\r' || c == '\t') n += 2;
    else if (c < 0x20) n += 6;
    else n += 1;
  }
  return n;
}

}  // namespace

std::string json_string_exact(std::string_view text) {
  std::string out;
  out.reserve(escaped_length(text));
  out.push_back('"');
  for (unsigned char c : text) {
    switch (c) {
      case '"': out.append("\\\""); break;
      case '\\': out.append("\\\\"); break;
      case '\b': out.append("\\b"); break;
      case '\f': out.append("\\f"); break;
      case '\n': out.append("\\n"); break;
      case '\r': out.append("\\r"); break;
      case '\t': out.append("\\t"); break;
      default:
        if (c < 0x20) {
          const char u[] = {'\\', 'u', '0', '0', kHex[c >> 4], kHex[c & 0xF]};
          out.append(u, sizeof u);
        } else {
          out.push_back(static_cast<char>(c));
        }
    }
  }
  out.push_back('"');
  return out;
}

void wipe_strings(Json& value) {
  if (value.is_string()) {
    secure_wipe(value.get_ref<std::string&>());
  } else if (value.is_structured()) {
    for (auto& item : value) wipe_strings(item);
  }
}

}  // namespace lark::platform
