#pragma once
// Addresses the document may reach through the shell: plain http:// or ws://
// to this computer (127.0.0.1 or localhost), without credentials. Parsed here
// rather than by a general URL library so that nothing outside that scope
// gets as far as a resolver or a socket.

#include <optional>
#include <string>
#include <string_view>

namespace lark::facilities {

/// One address inside the scope, in normal form: scheme and host in lower
/// case, the port as written (empty: the scheme's default), and the request
/// target (path, never empty, and "?" query); any fragment is dropped.
struct LoopbackUrl {
  std::string scheme;  // "http" or "ws"
  std::string host;    // "127.0.0.1" or "localhost"
  std::string port;    // digits, or empty
  std::string target;  // "/path?query"

  /// The port to connect to: the given one or the scheme's default (80).
  std::string port_or_default() const { return port.empty() ? "80" : port; }
  /// "host" or "host:port", for the Host header.
  std::string authority() const { return port.empty() ? host : host + ":" + port; }
  /// "scheme://host[:port]", for messages (never the path: it may hold tokens).
  std::string origin() const { return scheme + "://" + authority(); }
  /// The whole address.
  std::string str() const { return origin() + target; }
};

/// `text` as an absolute address with the given scheme inside the scope, or
/// nothing. Spaces, control characters and bytes outside ASCII are refused
/// rather than repaired.
std::optional<LoopbackUrl> parse_loopback_url(std::string_view text, std::string_view scheme);

/// Where a redirect's Location leads from `base`: an absolute address, a
/// "//authority" reference, an absolute path, a relative path or a query;
/// nothing when the result is outside the scope.
std::optional<LoopbackUrl> resolve_loopback_url(const LoopbackUrl& base, std::string_view reference);

}  // namespace lark::facilities
