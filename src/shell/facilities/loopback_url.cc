#include "shell/facilities/loopback_url.h"

#include <algorithm>
#include <cctype>
#include <vector>

namespace lark::facilities {
namespace {

std::string lower(std::string_view s) {
  std::string out(s);
  for (char& c : out) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return out;
}

// Printable ASCII only: a space, CR, LF or a raw byte above 0x7E would change
// what the request line says.
bool printable(std::string_view s) {
  return std::all_of(s.begin(), s.end(), [](char c) {
    const auto u = static_cast<unsigned char>(c);
    return u > 0x20 && u < 0x7F;
  });
}

// Only the characters before the first colon count, so "a/b:c" is no scheme (the "/" fails) and is
// resolved as a relative path.
bool has_scheme(std::string_view s) {
  const auto colon = s.find(':');
  if (colon == std::string_view::npos || colon == 0) return false;
  if (!std::isalpha(static_cast<unsigned char>(s[0]))) return false;
  return std::all_of(s.begin(), s.begin() + static_cast<std::ptrdiff_t>(colon), [](char c) {
    return std::isalnum(static_cast<unsigned char>(c)) || c == '+' || c == '-' || c == '.';
  });
}

// "/a/./b/../c" → "/a/c", as a browser reads it.
std::string remove_dot_segments(std::string_view path) {
  std::vector<std::string_view> kept;
  bool trailing_slash = false;
  std::size_t i = 1;  // path begins with "/"
  // Empty segments are kept, so "/a//b" stays as written.
  while (i <= path.size()) {
    const auto next = std::min(path.find('/', i), path.size());
    const std::string_view seg = path.substr(i, next - i);
    const bool last = next == path.size();
    if (seg == ".") {
      trailing_slash = last;
    } else if (seg == "..") {
      if (!kept.empty()) kept.pop_back();
      trailing_slash = last;
    } else {
      kept.push_back(seg);
      trailing_slash = false;
    }
    i = next + 1;
  }
  std::string out;
  for (const auto& seg : kept) {
    out += '/';
    out += seg;
  }
  // A final "." or ".." leaves a trailing slash, so "/a/b/.." gives "/a/"; with nothing kept, as
  // for "/..", the result is "/".
  if (trailing_slash || out.empty()) out += '/';
  return out;
}

// Splits "path?query#fragment" into the request target, fragment dropped.
std::string target_of(std::string_view rest) {
  rest = rest.substr(0, rest.find('#'));
  const auto q = rest.find('?');
  std::string_view path = rest.substr(0, q);
  std::string target = path.empty() ? std::string("/") : remove_dot_segments(path);
  if (q != std::string_view::npos) target += rest.substr(q);
  return target;
}

}  // namespace

std::optional<LoopbackUrl> parse_loopback_url(std::string_view text, std::string_view scheme) {
  if (!printable(text)) return std::nullopt;
  const auto sep = text.find("://");
  // The scheme is matched without regard to case only when the `scheme` argument is itself lower
  // case.
  if (sep == std::string_view::npos || lower(text.substr(0, sep)) != scheme) return std::nullopt;
  std::string_view rest = text.substr(sep + 3);
  const auto end = std::min(rest.find_first_of("/?#"), rest.size());
  const std::string_view authority = rest.substr(0, end);
  rest = rest.substr(end);
  // Credentials are never sent anywhere; an "@" also hides the real host.
  if (authority.find('@') != std::string_view::npos) return std::nullopt;

  LoopbackUrl u;
  u.scheme = std::string(scheme);
  const auto colon = authority.find(':');
  u.host = lower(authority.substr(0, colon));
  if (u.host != "127.0.0.1" && u.host != "localhost") return std::nullopt;
  if (colon != std::string_view::npos) {
    const std::string_view port = authority.substr(colon + 1);
    // Allowing at most five digits keeps std::stoi in range; "localhost:" with nothing after the
    // colon leaves the port empty, which means the default.
    if (port.size() > 5 || !std::all_of(port.begin(), port.end(), [](char c) { return c >= '0' && c <= '9'; })) {
      return std::nullopt;
    }
    if (!port.empty()) {
      const int value = std::stoi(std::string(port));
      if (value < 1 || value > 65535) return std::nullopt;
      // Writing the number back drops leading zeros, so "08080" is stored as "8080".
      u.port = std::to_string(value);
    }
  }
  if (!rest.empty() && rest[0] != '/' && rest[0] != '?' && rest[0] != '#') return std::nullopt;
  u.target = target_of(rest);
  return u;
}

std::optional<LoopbackUrl> resolve_loopback_url(const LoopbackUrl& base, std::string_view ref) {
  if (!printable(ref)) return std::nullopt;
  if (has_scheme(ref)) return parse_loopback_url(ref, base.scheme);
  if (ref.substr(0, 2) == "//") return parse_loopback_url(base.scheme + ":" + std::string(ref), base.scheme);

  LoopbackUrl out = base;
  const std::string_view base_path = std::string_view(base.target).substr(0, base.target.find('?'));
  // An empty reference or a bare fragment leaves the base unchanged.
  if (ref.empty() || ref[0] == '#') return out;
  if (ref[0] == '/') {
    out.target = target_of(ref);
  } else if (ref[0] == '?') {
    // A query-only reference keeps the base path and replaces its query: base "/a?x" with "?y#z"
    // gives "/a?y".
    out.target = std::string(base_path) + std::string(ref.substr(0, ref.find('#')));
  } else {
    // The base directory runs up to its last "/": base "/a/b?x" with "../c" gives "/a/../c", which
    // folds to "/c".
    const std::string_view dir = base_path.substr(0, base_path.rfind('/') + 1);
    out.target = target_of(std::string(dir) + std::string(ref));
  }
  return out;
}

}  // namespace lark::facilities
