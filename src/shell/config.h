#pragma once
// Everything the shell is built from, fixed at build time: identity, window,
// content policy, link scheme, fetch scope and updater settings.

#include <string_view>

namespace lark::config {

inline constexpr std::string_view kProductName = "Lark";
inline constexpr std::string_view kVersion = "0.4.6";
inline constexpr std::string_view kIdentifier = "io.fernwick.windows";
inline constexpr std::string_view kDescription = "Lark for Windows";
inline constexpr std::string_view kPackageName = "lark-windows";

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

/// Set by the build: the dev server address ("" = embedded document), the
/// release manifest and the minisign public key.
std::string_view dev_url();
std::string_view update_endpoint();
std::string_view update_pubkey();
/// True when the --automation switch was compiled in.
bool automation_compiled();

}  // namespace lark::config
