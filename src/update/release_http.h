#pragma once
// HTTP GET for the release manifest and packages (libcurl): http and https
// only, redirects followed within those, bounded in size.

#include <cstddef>
#include <memory>
#include <optional>
#include <string>

#include "platform/result.h"
#include "platform/seams.h"

namespace lark::update {

using platform::HttpAnswer;

/// Fails only when no answer arrived (the failure says why); any status is an answer.
Result<HttpAnswer> http_get(const std::string& url, const std::string& accept, size_t max_bytes);

/// http_get behind the HttpClient seam.
std::unique_ptr<platform::HttpClient> make_release_http_client();

/// The standard reason phrase of a status ("" when unknown).
std::string standard_reason(long status);

}  // namespace lark::update
