#pragma once
// HTTP GET for the release manifest and packages (libcurl): http and https
// only, redirects followed within those, bounded in size.

#include <cstddef>
#include <optional>
#include <string>

#include "platform/result.h"

namespace lark::update {

struct HttpAnswer {
  long status = 0;
  std::string reason;  // the status line's reason phrase, or the standard one
  std::string body;
  std::optional<size_t> content_length;
};

/// Fails only when no answer arrived (the failure says why); any status is an answer.
Result<HttpAnswer> http_get(const std::string& url, const std::string& accept, size_t max_bytes);

/// The standard reason phrase of a status ("" when unknown).
std::string standard_reason(long status);

}  // namespace lark::update
