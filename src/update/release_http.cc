/*
 * Fetches one address over libcurl into memory and fills an HttpAnswer with the status, reason
 * phrase and Content-Length. http_get configures an easy handle, and libcurl follows redirects
 * itself. The on_header and on_body callbacks fill a shared Transfer while curl_easy_perform runs.
 * CurlClient puts http_get behind the HttpClient interface.
 */
#include "update/release_http.h"

#include <curl/curl.h>

#include <cctype>
#include <memory>
#include <string_view>

namespace lark::update {
namespace {

// Shared by both callbacks through their user pointer; too_large tells a size abort apart from
// other failures.
struct Transfer {
  HttpAnswer answer;
  size_t max_bytes = 0;
  bool too_large = false;
};

// Returning fewer bytes than were handed in makes libcurl abort the transfer. Example: with
// max_bytes 10, 8 bytes stored and a 4-byte chunk, 12 > 10, so nothing more is stored.
size_t on_body(char* data, size_t size, size_t count, void* user) {
  auto* t = static_cast<Transfer*>(user);
  const size_t n = size * count;
  if (t->answer.body.size() + n > t->max_bytes) {
    t->too_large = true;
    return 0;  // aborts the transfer
  }
  t->answer.body.append(data, n);
  return n;
}

// Called once per header line, including the status line of every response on the way, so each new
// status line resets the fields and the final response's values win. "HTTP/1.1 404 Not Found"
// gives "Not Found"; "HTTP/2 200" has no second space, so reason stays "" until http_get fills it.
size_t on_header(char* data, size_t size, size_t count, void* user) {
  auto* t = static_cast<Transfer*>(user);
  std::string_view line(data, size * count);
  while (!line.empty() && (line.back() == '\r' || line.back() == '\n')) line.remove_suffix(1);
  if (line.starts_with("HTTP/")) {
    // A new response (after a redirect or a 100 Continue): start over.
    t->answer.reason.clear();
    t->answer.content_length.reset();
    auto first = line.find(' ');
    auto second = first == std::string_view::npos ? first : line.find(' ', first + 1);
    if (second != std::string_view::npos) t->answer.reason = std::string(line.substr(second + 1));
  } else if (line.size() > 15) {
    std::string name(line.substr(0, 15));
    for (auto& c : name) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    if (name == "content-length:") {
      std::string_view value = line.substr(15);
      while (!value.empty() && value.front() == ' ') value.remove_prefix(1);
      size_t length = 0;
      // "Content-Length: 1234" gives 1234. A value holding any non-digit, even a trailing space,
      // leaves the length unset.
      bool digits = !value.empty();
      for (char c : value) {
        if (!std::isdigit(static_cast<unsigned char>(c))) digits = false;
        else length = length * 10 + static_cast<size_t>(c - '0');
      }
      if (digits) t->answer.content_length = length;
    }
  }
  // The full count is always returned, because a smaller one would abort the transfer.
  return size * count;
}

// A function-local static runs curl_global_init only once, even across threads. A failure is kept,
// so every later call fails too.
bool curl_ready() {
  static const bool ready = curl_global_init(CURL_GLOBAL_DEFAULT) == CURLE_OK;
  return ready;
}

}  // namespace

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

Result<HttpAnswer> http_get(const std::string& url, const std::string& accept, size_t max_bytes) {
  if (!curl_ready()) return fail(std::string("The network library could not be started"));
  std::unique_ptr<CURL, decltype(&curl_easy_cleanup)> curl(curl_easy_init(), &curl_easy_cleanup);
  if (!curl) return fail(std::string("The network library could not be started"));
  Transfer t;
  t.max_bytes = max_bytes;
  std::string accept_header = "Accept: " + accept;
  std::unique_ptr<curl_slist, decltype(&curl_slist_free_all)> headers(curl_slist_append(nullptr, accept_header.c_str()),
                                                                       &curl_slist_free_all);
  char error[CURL_ERROR_SIZE] = {};
  CURL* c = curl.get();
  curl_easy_setopt(c, CURLOPT_URL, url.c_str());
  curl_easy_setopt(c, CURLOPT_HTTPHEADER, headers.get());
  // libcurl follows redirects itself, at most five, and only to http or https addresses.
  curl_easy_setopt(c, CURLOPT_PROTOCOLS_STR, "http,https");
  curl_easy_setopt(c, CURLOPT_REDIR_PROTOCOLS_STR, "http,https");
  curl_easy_setopt(c, CURLOPT_FOLLOWLOCATION, 1L);
  curl_easy_setopt(c, CURLOPT_MAXREDIRS, 5L);
  curl_easy_setopt(c, CURLOPT_CONNECTTIMEOUT, 30L);
  // A stalled download gives up instead of holding the worker for ever.
  curl_easy_setopt(c, CURLOPT_LOW_SPEED_LIMIT, 1L);
  curl_easy_setopt(c, CURLOPT_LOW_SPEED_TIME, 60L);
  // Stops libcurl from using signals for its timeouts, which calls from several threads require.
  curl_easy_setopt(c, CURLOPT_NOSIGNAL, 1L);
  curl_easy_setopt(c, CURLOPT_USERAGENT, "Lark updater");
  curl_easy_setopt(c, CURLOPT_ERRORBUFFER, error);
  curl_easy_setopt(c, CURLOPT_WRITEFUNCTION, on_body);
  curl_easy_setopt(c, CURLOPT_WRITEDATA, &t);
  curl_easy_setopt(c, CURLOPT_HEADERFUNCTION, on_header);
  curl_easy_setopt(c, CURLOPT_HEADERDATA, &t);
  CURLcode rc = curl_easy_perform(c);
  // Checked before rc, because the aborted write also makes curl_easy_perform fail, and the size
  // limit is the clearer reason.
  if (t.too_large) return fail("The answer from " + url + " is larger than " + std::to_string(max_bytes) + " bytes");
  if (rc != CURLE_OK) return fail(std::string(error[0] ? error : curl_easy_strerror(rc)));
  // Any status counts as an answer; only transport failures above return an error.
  curl_easy_getinfo(c, CURLINFO_RESPONSE_CODE, &t.answer.status);
  if (t.answer.reason.empty()) t.answer.reason = standard_reason(t.answer.status);
  return std::move(t.answer);
}

namespace {

class CurlClient final : public platform::HttpClient {
 public:
  Result<HttpAnswer> get(const std::string& url, const std::string& accept, std::size_t max_bytes) override {
    return http_get(url, accept, max_bytes);
  }
};

}  // namespace

std::unique_ptr<platform::HttpClient> make_release_http_client() { return std::make_unique<CurlClient>(); }

}  // namespace lark::update
