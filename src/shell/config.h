#pragma once
// Everything the shell is built from, fixed at build time: identity, window,
// content policy, link scheme and the launch switches.

#include <string_view>

#include "lark/build_info.h"

namespace lark::config {

inline constexpr std::string_view kProductName = build::kProductName;
inline constexpr std::string_view kVersion = build::kVersion;
inline constexpr std::string_view kIdentifier = build::kIdentifier;

inline constexpr std::string_view kWindowTitle = "Lark";
inline constexpr int kWindowWidth = 1280;
inline constexpr int kWindowHeight = 820;
inline constexpr int kWindowMinWidth = 720;
inline constexpr int kWindowMinHeight = 520;

/// The document's content policy. Its own scripts only. Inline styles stay
/// allowed: the theme swatches carry their palette in style attributes.
/// connect-src is only its own origin: inside the shell every request and
/// socket to a host goes through the bridge (http:fetch, ws:connect), never
/// through the page's fetch or WebSocket. No frames, plugins, <base> or form
/// submissions, and no page may frame it.
inline constexpr std::string_view kContentSecurityPolicy =
    "default-src 'self'; script-src 'self'; style-src 'self' 'unsafe-inline'; img-src 'self' data: blob:; "
    "connect-src 'self'; frame-src 'none'; object-src 'none'; base-uri 'none'; form-action 'none'; "
    "frame-ancestors 'none'";

/// The one link scheme registered with the system, and the scheme that serves
/// the embedded document (origin "lark://localhost").
inline constexpr std::string_view kLinkScheme = "lark";
inline constexpr std::string_view kAppOrigin = "lark://localhost";
inline constexpr std::string_view kAppStartUrl = "lark://localhost/";

/// Shown in the window when the page's process ended three times within a
/// minute: the document is not reloaded again.
inline constexpr std::string_view kPageStoppedHtml =
    "<!doctype html><html lang=\"en\"><head><meta charset=\"utf-8\"><title>Lark</title></head>"
    "<body style=\"font:16px sans-serif;margin:3em;max-width:36em\"><h1>Lark's page keeps stopping</h1>"
    "<p>Lark's page stopped unexpectedly several times in a row, so it was not reloaded again.</p>"
    "<p>Quit Lark from its icon in the notification area and start it again.</p></body></html>";

inline constexpr std::string_view kMinimizedArg = "--minimized";
inline constexpr std::string_view kAutomationArg = "--automation";

/// Set by the build: the dev server address ("" = embedded document).
inline constexpr std::string_view kDevUrl = build::kDevUrl;
/// True when the --automation switch was compiled in.
inline constexpr bool kAutomationCompiled = build::kAutomation;

}  // namespace lark::config
