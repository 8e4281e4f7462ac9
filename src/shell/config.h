#pragma once
// Everything the shell is built from, fixed at build time: identity, window,
// content policy, link scheme, fetch scope and updater settings.

#include <string_view>

#include "lark/build_info.h"

namespace lark::config {

inline constexpr std::string_view kProductName = build::kProductName;
inline constexpr std::string_view kVersion = build::kVersion;
inline constexpr std::string_view kIdentifier = build::kIdentifier;
inline constexpr std::string_view kDescription = build::kDescription;
inline constexpr std::string_view kPackageName = build::kPackageName;

inline constexpr std::string_view kWindowLabel = "main";
inline constexpr std::string_view kWindowTitle = "Lark";
inline constexpr int kWindowWidth = 1280;
inline constexpr int kWindowHeight = 820;
inline constexpr int kWindowMinWidth = 720;
inline constexpr int kWindowMinHeight = 520;

inline constexpr std::string_view kContentSecurityPolicy =
    "default-src 'self'; script-src 'self'; style-src 'self' 'unsafe-inline'; img-src 'self' data: blob:; "
    "connect-src 'self' ipc: http://ipc.localhost http: https: ws: wss:";

/// The one link scheme registered with the system, and the scheme that serves
/// the embedded document (origin "lark://localhost").
inline constexpr std::string_view kLinkScheme = "lark";
inline constexpr std::string_view kAppOrigin = "lark://localhost";
inline constexpr std::string_view kAppStartUrl = "lark://localhost/";

/// The document's HTTP fetch scope: plain HTTP to loopback, any port.
inline constexpr std::string_view kFetchScope[] = {"http://127.0.0.1:*", "http://localhost:*"};

inline constexpr std::string_view kMinimizedArg = "--minimized";
inline constexpr std::string_view kAutomationArg = "--automation";

/// Set by the build: the dev server address ("" = embedded document).
inline constexpr std::string_view kDevUrl = build::kDevUrl;
/// True when the --automation switch was compiled in.
inline constexpr bool kAutomationCompiled = build::kAutomation;

}  // namespace lark::config
