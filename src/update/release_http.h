#pragma once
// HTTP GET for the release manifest and packages (libcurl): https only (plain
// http to this computer in test builds), every redirect checked by the same
// rule, bounded in size, in time for the whole transfer and against stalls,
// and stoppable from another thread.

#include <cstddef>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "platform/result.h"
#include "platform/seams.h"

namespace lark::update {

using platform::HttpAnswer;
using platform::HttpGet;

/// Which addresses the release client may reach, and what it trusts.
struct TransportPolicy {
  /// Plain http to 127.0.0.1, ::1 or localhost. Honoured only in test builds.
  bool loopback_http = false;
  /// A certificate file trusted besides the system's store ("" for none).
  std::string extra_ca;
};

/// This build's policy: loopback http in test builds, and the build's extra
/// certificate file (LARK_UPDATE_EXTRA_CA) when one was given.
TransportPolicy built_in_transport();

/// Refusal texts; each is followed by the address.
inline constexpr std::string_view kNotHttps = "Lark fetches updates only over https, not from ";
inline constexpr std::string_view kRedirectNotHttps = "The update server redirected to an address that is not https: ";

/// Nothing when `url` may be fetched under `policy`; otherwise the refusal.
std::optional<std::string> address_problem(std::string_view url, const TransportPolicy& policy);

/// One GET: the body into memory, or into `file` when it is given. Fails only
/// when no answer arrived (the failure says why); any status is an answer.
Result<HttpAnswer> http_get(const HttpGet& request, const TransportPolicy& policy,
                            const std::filesystem::path* file = nullptr);

/// http_get behind the HttpClient seam.
std::unique_ptr<platform::HttpClient> make_release_http_client(TransportPolicy policy);

/// The standard reason phrase of a status ("" when unknown).
std::string standard_reason(long status);

}  // namespace lark::update
