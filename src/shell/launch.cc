/*
 * Pure checks on launch arguments and on addresses. The argument functions take the vector as
 * given, with args[0] as the program path: some skip it and some do not. url_scheme checks a
 * link's shape, link_from_args uses it to accept one link argument, and is_app_url matches an
 * address against the app origin or a development origin as a prefix that must end at a boundary.
 */
#include "shell/launch.h"

#include "shell/config.h"

namespace lark::shell {

bool wants_minimized(std::span<const std::string> args) {
  for (const auto& a : args) {
    if (a == config::kMinimizedArg) return true;
  }
  return false;
}

InfoRequest info_request(std::span<const std::string> args) {
  // Exactly one argument after the program path; "lark --help --version" asks for nothing.
  if (args.size() != 2) return InfoRequest::none;
  if (args[1] == "--version") return InfoRequest::version;
  if (args[1] == "--help") return InfoRequest::help;
  return InfoRequest::none;
}

std::string info_text(InfoRequest request) {
  const std::string name_and_version = std::string(config::kProductName) + " " + std::string(config::kVersion) + "\n";
  switch (request) {
    case InfoRequest::none:
      // none leaves the switch and gets an empty string.
      break;
    case InfoRequest::version:
      return name_and_version;
    case InfoRequest::help:
      return name_and_version +
             "Usage: lark [--minimized] [LINK]\n"
             "Starts Lark, or brings the Lark already running to the front.\n"
             "\n"
             "  --minimized  start with the window hidden (Lark stays in the notification area)\n"
             "  LINK         a " + std::string(config::kLinkScheme) + ": link to open, such as a pairing link\n"
             "  --version    print the version and exit\n"
             "  --help       print this help and exit\n";
  }
  return {};
}

bool wants_automation(std::span<const std::string> args, bool compiled_in) {
  if (!compiled_in) return false;
  // Starts at 1, so unlike wants_minimized the program path is never taken for the switch.
  for (size_t i = 1; i < args.size(); ++i) {
    if (args[i] == config::kAutomationArg) return true;
  }
  return false;
}

namespace {

bool is_alpha(char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }
bool is_digit(char c) { return c >= '0' && c <= '9'; }

// Links reach us from any program that can open a URL: keep them bounded.
constexpr size_t kMaxLinkLength = 64 * 1024;

}  // namespace

std::optional<std::string> url_scheme(std::string_view text) {
  // The length cap is checked before the text is scanned.
  if (text.empty() || text.size() > kMaxLinkLength || !is_alpha(text[0])) return std::nullopt;
  size_t colon = text.find(':');
  // A colon in last place, as in "lark:", gives nothing, since at least one character must follow
  // it.
  if (colon == std::string_view::npos || colon + 1 >= text.size()) return std::nullopt;
  std::string scheme;
  for (size_t i = 0; i < colon; ++i) {
    char c = text[i];
    if (!is_alpha(c) && !is_digit(c) && c != '+' && c != '-' && c != '.') return std::nullopt;
    // ASCII lower-casing: "Lark:pair" gives "lark".
    scheme.push_back(static_cast<char>(c >= 'A' && c <= 'Z' ? c - 'A' + 'a' : c));
  }
  // Bytes above 0x7F pass; only spaces, control characters and DEL are refused, anywhere in the
  // text.
  for (unsigned char c : text) {
    if (c <= 0x20 || c == 0x7f) return std::nullopt;
  }
  return scheme;
}

std::optional<std::string> link_from_args(std::span<const std::string> args,
                                          std::span<const std::string_view> schemes) {
  if (args.size() != 2) return std::nullopt;
  auto scheme = url_scheme(args[1]);
  if (!scheme) return std::nullopt;
  for (auto s : schemes) {
    // The comparison is exact, so an entry in `schemes` with upper-case letters never matches.
    if (*scheme == s) return args[1];
  }
  return std::nullopt;
}

namespace {

// "scheme://host[:port]" of an http(s) address, or nothing.
std::optional<std::string_view> origin_of(std::string_view url) {
  size_t sep = url.find("://");
  if (sep == std::string_view::npos) return std::nullopt;
  // The scheme is not checked; the origin ends at the first "/", "?" or "#" after "://".
  size_t end = url.find_first_of("/?#", sep + 3);
  return url.substr(0, end == std::string_view::npos ? url.size() : end);
}

bool same_origin_or_below(std::string_view url, std::string_view origin) {
  if (url.substr(0, origin.size()) != origin) return false;
  if (url.size() == origin.size()) return true;
  char next = url[origin.size()];
  return next == '/' || next == '?' || next == '#';
}

}  // namespace

bool is_app_url(std::string_view url, std::string_view dev_url) {
  if (same_origin_or_below(url, config::kAppOrigin)) return true;
  if (dev_url.empty()) return false;
  auto origin = origin_of(dev_url);
  return origin && same_origin_or_below(url, *origin);
}

}  // namespace lark::shell
