#pragma once
// Strict UTF-8: overlong forms, surrogates and values above U+10FFFF are
// invalid. Shared by everything that reads text from outside the process
// (environment variables, files of other programs, a second launch's
// arguments).

#include <optional>
#include <string>
#include <string_view>

namespace lark::platform {

/// True when `text` is well-formed UTF-8.
bool is_valid_utf8(std::string_view text);
/// Decodes UTF-8; nothing when any sequence is invalid.
std::optional<std::u32string> decode_utf8_strict(std::string_view s);
/// Decodes UTF-8, putting U+FFFD in place of each maximal invalid part.
std::u32string decode_utf8_lossy(std::string_view s);
std::string encode_utf8(std::u32string_view s);

}  // namespace lark::platform
