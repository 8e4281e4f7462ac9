#pragma once
// Rules on the program's arguments and on addresses: which launches start
// hidden, which carry a link for the document, which documents count as the
// app's own. Pure functions; any thread.

#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "platform/shortcut.h"

namespace lark::shell {

/// True when any argument (the program path included) is exactly "--minimized".
bool wants_minimized(std::span<const std::string> args);

/// What a launch asks for that needs no window, no host and no running
/// instance: the version, or a short usage.
enum class InfoRequest { none, version, help };

/// "--version" or "--help" as the only argument besides the program path;
/// anything else (either among other arguments, another spelling) asks for
/// nothing and starts the program as usual.
InfoRequest info_request(std::span<const std::string> args);

/// What an info request prints on standard output, ending in a line break:
/// "Lark <version>" for the version, the arguments Lark takes for help.
std::string info_text(InfoRequest request);

/// True when the automation switch was given and compiled in.
bool wants_automation(std::span<const std::string> args, bool compiled_in);

/// The scheme of `text` when it is an absolute URL ("scheme:" then at least
/// one character, no white space or control characters), lower-cased.
std::optional<std::string> url_scheme(std::string_view text);

/// The link a launch carries for the document: exactly one argument besides
/// the program path, an absolute URL of one of `schemes`. Anything else
/// (no argument, two, a flag, another scheme) gives nothing.
std::optional<std::string> link_from_args(std::span<const std::string> args,
                                          std::span<const std::string_view> schemes);

/// True when `url` is a document of the app's own origin: "lark://localhost"
/// itself or below it, or, in a development build, below `dev_url`'s origin.
bool is_app_url(std::string_view url, std::string_view dev_url);

/// Ctrl+Alt+Space, with exactly those modifiers.
inline constexpr platform::Chord kQuickAskChord{platform::kControl | platform::kAlt, 0x20};

}  // namespace lark::shell
