#pragma once
// Text forms of the XDG files that register a URL handler for the current
// user: the desktop entry and the mimeapps.list association. Pure functions;
// any thread.

#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace lark::platform::xdg {

/// One Exec argument in the desktop-entry form, already escaped for the
/// file's string syntax. Nothing when the argument cannot be written safely
/// (control characters).
std::optional<std::string> exec_argument(std::string_view arg);

/// The desktop entry that starts `executable` with the opened link as its
/// only argument, for each of `schemes`.
std::optional<std::string> handler_desktop_entry(std::string_view name, std::string_view executable,
                                                 const std::vector<std::string>& schemes);

/// `ini` with `key=value` set in `[group]`: an existing key in that group is
/// replaced, a missing key is added at the group's end, a missing group is
/// appended. Every other line stays as it was.
std::string set_ini_value(std::string_view ini, std::string_view group, std::string_view key,
                          std::string_view value);

}  // namespace lark::platform::xdg
