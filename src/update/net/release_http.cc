#include "update/net/release_http.h"

#include <curl/curl.h>
#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <fstream>
#include <iterator>
#include <memory>
#include <string_view>

#include "lark/build_info.h"

namespace lark::update {
namespace {

using Clock = std::chrono::steady_clock;

constexpr int kMaxRedirects = 5;
// A redirect's body is read and dropped; a server has no reason to send more
// than a short note, and the package's cap is far too large for it.
constexpr std::size_t kMaxRedirectBody = 64 * 1024;

struct Transfer {
  platform::HttpAnswer answer;
  std::size_t max_bytes = 0;
  int fd = -1;  // the body goes here when >= 0, otherwise into answer.body
  bool redirecting = false;  // the current response is a redirect: its body is dropped
  std::size_t dropped = 0;  // bytes of redirect bodies dropped so far
  bool too_large = false;
  int write_error = 0;
  const std::atomic<bool>* cancel = nullptr;
};

bool is_redirect(long status) {
  return status == 301 || status == 302 || status == 303 || status == 307 || status == 308;
}

size_t on_body(char* data, size_t size, size_t count, void* user) {
  auto* t = static_cast<Transfer*>(user);
  const size_t n = size * count;
  if (t->redirecting) {
    t->dropped += n;
    if (t->dropped <= kMaxRedirectBody) return n;
    t->too_large = true;
    return 0;
  }
  if (t->answer.received + n > t->max_bytes) {
    t->too_large = true;
    return 0;  // aborts the transfer
  }
  if (t->fd >= 0) {
    for (size_t done = 0; done < n;) {
      ssize_t wrote = ::write(t->fd, data + done, n - done);
      if (wrote < 0 && errno == EINTR) continue;
      if (wrote <= 0) {
        t->write_error = wrote < 0 ? errno : EIO;
        return 0;
      }
      done += static_cast<size_t>(wrote);
    }
  } else {
    t->answer.body.append(data, n);
  }
  t->answer.received += n;
  return n;
}

size_t on_header(char* data, size_t size, size_t count, void* user) {
  auto* t = static_cast<Transfer*>(user);
  std::string_view line(data, size * count);
  while (!line.empty() && (line.back() == '\r' || line.back() == '\n')) line.remove_suffix(1);
  if (line.starts_with("HTTP/")) {
    // A new response (after a 100 Continue): start over.
    t->answer.reason.clear();
    t->answer.content_length.reset();
    t->answer.status = 0;
    auto first = line.find(' ');
    auto second = first == std::string_view::npos ? first : line.find(' ', first + 1);
    if (first != std::string_view::npos) {
      std::string_view code = line.substr(first + 1, second == std::string_view::npos ? 3 : second - first - 1);
      for (char c : code)
        if (std::isdigit(static_cast<unsigned char>(c))) t->answer.status = t->answer.status * 10 + (c - '0');
    }
    if (second != std::string_view::npos) t->answer.reason = std::string(line.substr(second + 1));
    t->redirecting = is_redirect(t->answer.status);
  } else if (line.size() > 15) {
    std::string name(line.substr(0, 15));
    for (auto& c : name) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    if (name == "content-length:") {
      std::string_view value = line.substr(15);
      while (!value.empty() && value.front() == ' ') value.remove_prefix(1);
      size_t length = 0;
      bool digits = !value.empty() && value.size() <= 19;
      for (char c : value) {
        if (!std::isdigit(static_cast<unsigned char>(c))) digits = false;
        else length = length * 10 + static_cast<size_t>(c - '0');
      }
      if (digits) t->answer.content_length = length;
      // A body announced larger than allowed is refused before it is read.
      if (digits && length > (t->redirecting ? kMaxRedirectBody : t->max_bytes)) {
        t->too_large = true;
        return 0;
      }
    }
  }
  return size * count;
}

int on_progress(void* user, curl_off_t, curl_off_t, curl_off_t, curl_off_t) {
  auto* t = static_cast<Transfer*>(user);
  return t->cancel != nullptr && t->cancel->load() ? 1 : 0;
}

bool curl_ready() {
  static const bool ready = curl_global_init(CURL_GLOBAL_DEFAULT) == CURLE_OK;
  return ready;
}

std::string read_file(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), {}};
}

/// The system's certificates followed by the extra file's, as one bundle:
/// curl takes one bundle, and the extra one must not replace the system's.
std::string trust_bundle(CURL* c, const std::string& extra_ca) {
  char* system_bundle = nullptr;
  std::string bundle;
  if (curl_easy_getinfo(c, CURLINFO_CAINFO, &system_bundle) == CURLE_OK && system_bundle != nullptr) {
    bundle = read_file(system_bundle);
  }
  if (!bundle.empty() && bundle.back() != '\n') bundle += '\n';
  return bundle + read_file(extra_ca);
}

}  // namespace

Result<platform::HttpAnswer> http_get(const platform::HttpGet& request, const TransportPolicy& policy, const std::filesystem::path* file) {
  if (auto problem = address_problem(request.url, policy)) return fail(std::move(*problem));
  if (!curl_ready()) return fail(std::string("The network library could not be started"));
  std::unique_ptr<CURL, decltype(&curl_easy_cleanup)> curl(curl_easy_init(), &curl_easy_cleanup);
  if (!curl) return fail(std::string("The network library could not be started"));

  int fd = -1;
  if (file != nullptr) {
    // The caller made the file; following a link put in its place is refused.
    fd = ::open(file->c_str(), O_WRONLY | O_TRUNC | O_NOFOLLOW | O_CLOEXEC);
    if (fd < 0) return fail("Couldn't write the download: " + std::string(std::strerror(errno)));
  }
  std::unique_ptr<int, void (*)(int*)> fd_owner(fd >= 0 ? &fd : nullptr, [](int* f) { ::close(*f); });

  std::string accept_header = "Accept: " + request.accept;
  std::unique_ptr<curl_slist, decltype(&curl_slist_free_all)> headers(curl_slist_append(nullptr, accept_header.c_str()),
                                                                       &curl_slist_free_all);
  const bool plain_http = policy.loopback_http && build::kAutomation;
  const char* protocols = plain_http ? "http,https" : "https";
  std::string bundle;
  char error[CURL_ERROR_SIZE] = {};
  CURL* c = curl.get();
  curl_easy_setopt(c, CURLOPT_HTTPHEADER, headers.get());
  curl_easy_setopt(c, CURLOPT_PROTOCOLS_STR, protocols);
  curl_easy_setopt(c, CURLOPT_REDIR_PROTOCOLS_STR, protocols);
  // Redirects are followed here, one hop at a time, so each address is
  // checked by the same rule as the first.
  curl_easy_setopt(c, CURLOPT_FOLLOWLOCATION, 0L);
  curl_easy_setopt(c, CURLOPT_CONNECTTIMEOUT, 30L);
  // A stalled transfer gives up long before the deadline; a slow trickle is
  // ended by the deadline.
  curl_easy_setopt(c, CURLOPT_LOW_SPEED_LIMIT, 1L);
  curl_easy_setopt(c, CURLOPT_LOW_SPEED_TIME, 60L);
  curl_easy_setopt(c, CURLOPT_NOSIGNAL, 1L);
  curl_easy_setopt(c, CURLOPT_USERAGENT, "Lark updater");
  curl_easy_setopt(c, CURLOPT_ERRORBUFFER, error);
  curl_easy_setopt(c, CURLOPT_WRITEFUNCTION, on_body);
  curl_easy_setopt(c, CURLOPT_HEADERFUNCTION, on_header);
  curl_easy_setopt(c, CURLOPT_XFERINFOFUNCTION, on_progress);
  curl_easy_setopt(c, CURLOPT_NOPROGRESS, 0L);
  // Like plain http, an extra authority is a test build's: a release build
  // trusts the system's store alone, whatever file a policy names.
  if (build::kAutomation && !policy.extra_ca.empty()) {
    bundle = trust_bundle(c, policy.extra_ca);
    curl_blob blob{bundle.data(), bundle.size(), CURL_BLOB_NOCOPY};
    curl_easy_setopt(c, CURLOPT_CAINFO_BLOB, &blob);
  }

  const auto deadline = Clock::now() + request.deadline;
  std::string url = request.url;
  for (int hop = 0;; ++hop) {
    Transfer t;
    t.max_bytes = request.max_bytes;
    t.fd = fd;
    t.cancel = request.cancel;
    if (fd >= 0 && (::ftruncate(fd, 0) != 0 || ::lseek(fd, 0, SEEK_SET) != 0)) {
      return fail("Couldn't write the download: " + std::string(std::strerror(errno)));
    }
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now());
    curl_easy_setopt(c, CURLOPT_TIMEOUT_MS, static_cast<long>(std::max<long long>(left.count(), 1)));
    curl_easy_setopt(c, CURLOPT_URL, url.c_str());
    curl_easy_setopt(c, CURLOPT_WRITEDATA, &t);
    curl_easy_setopt(c, CURLOPT_HEADERDATA, &t);
    curl_easy_setopt(c, CURLOPT_XFERINFODATA, &t);
    error[0] = '\0';
    const CURLcode rc = (request.cancel != nullptr && request.cancel->load()) ? CURLE_ABORTED_BY_CALLBACK
                                                                             : curl_easy_perform(c);
    if (t.too_large) {
      const std::size_t cap = t.redirecting ? kMaxRedirectBody : request.max_bytes;
      return fail("The answer from " + url + " is larger than " + std::to_string(cap) + " bytes");
    }
    if (t.write_error != 0) return fail("Couldn't write the download: " + std::string(std::strerror(t.write_error)));
    if (rc == CURLE_ABORTED_BY_CALLBACK) return fail(std::string("The transfer from " + url + " was stopped"));
    // curl's own timer may end a moment before ours; the stall guard and the
    // connect limit end far from the deadline.
    if (rc == CURLE_OPERATION_TIMEDOUT && Clock::now() + std::chrono::seconds(1) >= deadline) {
      const auto seconds = std::chrono::duration_cast<std::chrono::seconds>(request.deadline).count();
      return fail("The transfer from " + url + " did not finish within " + std::to_string(seconds) + " seconds");
    }
    if (rc != CURLE_OK) return fail(std::string(error[0] ? error : curl_easy_strerror(rc)));
    curl_easy_getinfo(c, CURLINFO_RESPONSE_CODE, &t.answer.status);
    char* location = nullptr;
    if (is_redirect(t.answer.status) && curl_easy_getinfo(c, CURLINFO_REDIRECT_URL, &location) == CURLE_OK &&
        location != nullptr) {
      if (hop >= kMaxRedirects) return fail("The update server at " + request.url + " redirected too many times");
      if (address_problem(location, policy)) return fail(std::string(kRedirectNotHttps) + location);
      url = location;
      continue;
    }
    if (t.answer.reason.empty()) t.answer.reason = standard_reason(t.answer.status);
    return std::move(t.answer);
  }
}

namespace {

class CurlClient final : public platform::HttpClient {
 public:
  explicit CurlClient(TransportPolicy policy) : policy_(std::move(policy)) {}
  Result<platform::HttpAnswer> get(const platform::HttpGet& request) override { return http_get(request, policy_); }
  Result<platform::HttpAnswer> get_to_file(const platform::HttpGet& request, const std::filesystem::path& file) override {
    return http_get(request, policy_, &file);
  }

 private:
  TransportPolicy policy_;
};

}  // namespace

std::unique_ptr<platform::HttpClient> make_release_http_client(TransportPolicy policy) {
  return std::make_unique<CurlClient>(std::move(policy));
}

}  // namespace lark::update
