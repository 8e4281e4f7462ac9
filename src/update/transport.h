#pragma once
// The rules for the addresses the updater fetches from, without the HTTP
// client itself: the updater checks them before any request, and the client
// again at every redirect.

#include <optional>
#include <string>
#include <string_view>

namespace lark::update {

/// Which addresses the release client may reach, and what it trusts.
struct TransportPolicy {
  /// Plain http to 127.0.0.1, ::1 or localhost. Honoured only in test builds.
  bool loopback_http = false;
  /// A certificate file trusted besides the system's store ("" for none).
  /// Honoured only in test builds.
  std::string extra_ca;
};

/// This build's policy: loopback http in test builds, and the build's extra
/// certificate file (LARK_UPDATE_EXTRA_CA) when a test build was given one.
TransportPolicy built_in_transport();

/// Refusal texts; each is followed by the address.
inline constexpr std::string_view kNotHttps = "Lark fetches updates only over https, not from ";
inline constexpr std::string_view kRedirectNotHttps = "The update server redirected to an address that is not https: ";

/// Nothing when `url` may be fetched under `policy`; otherwise the refusal.
std::optional<std::string> address_problem(std::string_view url, const TransportPolicy& policy);

/// The standard reason phrase of a status ("" when unknown).
std::string standard_reason(long status);

}  // namespace lark::update
