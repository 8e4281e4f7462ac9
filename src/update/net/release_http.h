#pragma once
// HTTP GET for the release manifest and packages (libcurl): https only (plain
// http to this computer in test builds), every redirect checked by the same
// rule, bounded in size, in time for the whole transfer and against stalls,
// and stoppable from another thread. The program loads this code as a module
// of its own on first use (libcurl and its TLS stack cost several MiB); tests
// link it directly.

#include <cstddef>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "platform/result.h"
#include "platform/seams.h"
#include "update/transport.h"

namespace lark::update {

/// One GET: the body into memory, or into `file` when it is given. Fails only
/// when no answer arrived (the failure says why); any status is an answer.
Result<platform::HttpAnswer> http_get(const platform::HttpGet& request, const TransportPolicy& policy,
                            const std::filesystem::path* file = nullptr);

/// http_get behind the HttpClient seam.
std::unique_ptr<platform::HttpClient> make_release_http_client(TransportPolicy policy);

}  // namespace lark::update
