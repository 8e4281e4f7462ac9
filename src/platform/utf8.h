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
/// The code point that starts at s[i], with `i` moved past it; nothing where
/// no valid sequence starts, with `i` moved past the maximal invalid part.
/// `i` must be below s.size().
std::optional<char32_t> next_code_point(std::string_view s, std::size_t& i);
/// Decodes UTF-8; nothing when any sequence is invalid.
std::optional<std::u32string> decode_utf8_strict(std::string_view s);
/// Decodes UTF-8, putting U+FFFD in place of each maximal invalid part.
std::u32string decode_utf8_lossy(std::string_view s);
/// `s` with U+FFFD in place of each maximal invalid part: well-formed UTF-8,
/// and `s` itself when it already was. Text from outside is repaired with
/// this before it is handed on as a JSON string.
std::string repair_utf8(std::string_view s);
/// Appends the UTF-8 form of `cp`. A surrogate keeps its three-byte form,
/// which is not valid UTF-8, so a later check refuses it.
void append_utf8(std::string& out, char32_t cp);
std::string encode_utf8(std::u32string_view s);
/// True for a Unicode White_Space code point.
bool is_unicode_white_space(char32_t c);

}  // namespace lark::platform
