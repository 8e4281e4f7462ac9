#pragma once
// The document's HTTP requests, made by the shell on its behalf. Only plain
// HTTP to this computer is allowed (http://127.0.0.1:* and http://localhost:*);
// anything else is refused before a byte is sent, and so is a redirect that
// leads elsewhere. Proxies from the environment are never used.

#include <chrono>
#include <stop_token>
#include <string>
#include <utility>
#include <vector>

#include "platform/bridge.h"
#include "platform/result.h"

namespace lark::facilities {

using HeaderList = std::vector<std::pair<std::string, std::string>>;

struct FetchRequest {
  std::string method = "GET";
  std::string url;
  HeaderList headers;
  bool has_body = false;
  std::string body;
  /// For the whole request, redirects included: a host that has not answered
  /// by then fails it, and its worker is free for the next one.
  std::chrono::milliseconds deadline{120'000};
  /// Ends the request early, wherever it is: the page that sent it is gone.
  std::stop_token stop;
};

inline constexpr const char* kPageGone = "The page that sent this request is gone.";

struct FetchResponse {
  long status = 0;
  std::string status_text;
  std::string url;  // the final address, after redirects
  HeaderList headers;
  std::string body;
};

inline constexpr const char* kOutOfScope =
    "This address can't be fetched: Lark only sends requests to http://127.0.0.1 and http://localhost.";

/// The normal form of `url` when it is inside the scope, else the refusal.
Result<std::string> check_fetch_scope(const std::string& url);

/// Decodes the "http:fetch" arguments {method, url, headers, body}; failures
/// name the key, as command arguments do.
Result<FetchRequest> fetch_request_from(const Json& args);

/// Sends the request and reads the whole answer. Blocks; call it on a worker.
Result<FetchResponse> http_fetch(const FetchRequest& request);

/// {status, statusText, url, headers: [[name, value]...], body}; invalid UTF-8
/// in the body becomes U+FFFD so the reply is always valid JSON.
Json fetch_response_json(const FetchResponse& response);

/// True for a header name (an HTTP token) and a value without CR, LF or zero.
bool valid_header(const std::string& name, const std::string& value);

}  // namespace lark::facilities
