#include "update/transport.h"

#include <algorithm>
#include <cctype>

#include "lark/build_info.h"

namespace lark::update {
namespace {

std::string lower(std::string_view s) {
  std::string out(s);
  for (char& c : out) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return out;
}

// The host of an absolute address ("[::1]" with its brackets), or nothing
// when the text is not one. Spaces, control characters and other bytes outside
// printable ASCII make it not one.
std::optional<std::string> host_of(std::string_view url, std::string& scheme) {
  if (!std::all_of(url.begin(), url.end(), [](char c) { return c > 0x20 && c < 0x7F; })) return std::nullopt;
  const auto sep = url.find("://");
  if (sep == std::string_view::npos || sep == 0) return std::nullopt;
  scheme = lower(url.substr(0, sep));
  std::string_view authority = url.substr(sep + 3);
  authority = authority.substr(0, authority.find_first_of("/?#"));
  if (const auto at = authority.rfind('@'); at != std::string_view::npos) authority = authority.substr(at + 1);
  std::string_view host;
  if (!authority.empty() && authority[0] == '[') {
    const auto close = authority.find(']');
    if (close == std::string_view::npos) return std::nullopt;
    host = authority.substr(0, close + 1);
  } else {
    host = authority.substr(0, authority.find(':'));
  }
  if (host.empty()) return std::nullopt;
  return lower(host);
}

}  // namespace

TransportPolicy built_in_transport() {
  // The automation switch marks a test build: only those may fetch releases
  // over plain http, and only from this computer (the test release servers).
  return {build::kAutomation, std::string(build::kUpdateExtraCa)};
}

std::optional<std::string> address_problem(std::string_view url, const TransportPolicy& policy) {
  std::string scheme;
  const auto host = host_of(url, scheme);
  if (host && scheme == "https") return std::nullopt;
  const bool loopback = host && (*host == "127.0.0.1" || *host == "[::1]" || *host == "localhost");
  if (loopback && scheme == "http" && policy.loopback_http && build::kAutomation) return std::nullopt;
  return std::string(kNotHttps) + std::string(url) + ".";
}

std::string standard_reason(long status) {
  switch (status) {
    case 200: return "OK";
    case 204: return "No Content";
    case 301: return "Moved Permanently";
    case 302: return "Found";
    case 304: return "Not Modified";
    case 400: return "Bad Request";
    case 401: return "Unauthorized";
    case 403: return "Forbidden";
    case 404: return "Not Found";
    case 410: return "Gone";
    case 429: return "Too Many Requests";
    case 500: return "Internal Server Error";
    case 502: return "Bad Gateway";
    case 503: return "Service Unavailable";
    case 504: return "Gateway Timeout";
    default: return "";
  }
}

}  // namespace lark::update
