/*
 * Performs the release HTTP GET on Windows through WinHTTP. WinHttpOpener makes one request per
 * call with automatic redirects off, and returns a WinHttpExchange that owns the session,
 * connection and request handles and already carries status, reason, Location and content length.
 * fetch drives any Opener. It checks each address against the policy and follows redirects itself,
 * resolving relative ones with resolve_location. It then reads the body in 64 KiB pieces into
 * memory or a FileSink, enforcing max_bytes, the whole deadline, the stall limit and cancellation.
 * http_get pairs the WinHTTP opener with fetch, and WinHttpClient exposes it as an HttpClient.
 */
#include "update/net/release_winhttp.h"

// clang-format off
#include <windows.h>
#include <winhttp.h>
// clang-format on

#include <algorithm>
#include <cctype>
#include <string_view>

#include "platform/win32_forms.h"
#include "platform/windows/system_error_win32.h"
#include "update/net/release_http.h"

namespace lark::update {
namespace winhttp {
namespace {

using Clock = std::chrono::steady_clock;
using std::chrono::milliseconds;

bool is_redirect(long status) {
  return status == 301 || status == 302 || status == 303 || status == 307 || status == 308;
}

// wchar_t is 16 bits on Windows, so the UTF-16 units copy across one for one; narrow does the
// reverse.
std::wstring wide(std::string_view utf8) {
  const std::u16string text = platform::win32::to_utf16(utf8);
  return {text.begin(), text.end()};
}

std::string narrow(const std::wstring& text) {
  return platform::win32::to_utf8(std::u16string(text.begin(), text.end()));
}

/// WinHTTP's own codes have no text in the system's table.
std::string winhttp_error_text(DWORD code) {
  // Codes listed here get fixed text; any other code falls back to the system's message.
  switch (code) {
    case ERROR_WINHTTP_TIMEOUT: return "the connection timed out";
    case ERROR_WINHTTP_NAME_NOT_RESOLVED: return "the server's name could not be resolved";
    case ERROR_WINHTTP_CANNOT_CONNECT: return "the connection was refused";
    case ERROR_WINHTTP_CONNECTION_ERROR: return "the connection was reset";
    case ERROR_WINHTTP_SECURE_FAILURE: return "the server's certificate is not trusted";
    case ERROR_WINHTTP_INVALID_URL:
    case ERROR_WINHTTP_UNRECOGNIZED_SCHEME: return "the address is not valid";
    default: return platform::system_error_text(code);
  }
}

struct HandleCloser {
  void operator()(HINTERNET h) const { WinHttpCloseHandle(h); }
};
using Handle = std::unique_ptr<void, HandleCloser>;

// Keeps a span within 1 ms to 0x7FFFFFFF ms, the positive range of the int and DWORD fields it
// fills: a deadline already past gives 1 ms, not zero or a negative value.
DWORD whole_ms(milliseconds span) {
  return static_cast<DWORD>(std::clamp<long long>(span.count(), 1, 0x7FFFFFFF));
}

std::optional<std::wstring> header(HINTERNET request, DWORD which) {
  DWORD size = 0;
  // The first call has no buffer and should fail with ERROR_INSUFFICIENT_BUFFER, setting size in
  // bytes; any other outcome, such as a missing header, yields nullopt.
  WinHttpQueryHeaders(request, which, WINHTTP_HEADER_NAME_BY_INDEX, WINHTTP_NO_OUTPUT_BUFFER, &size,
                      WINHTTP_NO_HEADER_INDEX);
  if (GetLastError() != ERROR_INSUFFICIENT_BUFFER || size == 0) return std::nullopt;
  std::wstring value(size / sizeof(wchar_t), L'\0');
  if (!WinHttpQueryHeaders(request, which, WINHTTP_HEADER_NAME_BY_INDEX, value.data(), &size,
                           WINHTTP_NO_HEADER_INDEX)) {
    return std::nullopt;
  }
  // Trimmed to the size the second call reports, dropping the room the first call asked for.
  value.resize(size / sizeof(wchar_t));
  return value;
}

// Holds the three handles so the request stays usable while fetch reads the body; members are
// destroyed in reverse order, so the request closes before its connection and session.
class WinHttpExchange final : public Exchange {
 public:
  WinHttpExchange(Handle session, Handle connection, Handle request)
      : session_(std::move(session)), connection_(std::move(connection)), request_(std::move(request)) {}

  Result<std::size_t> read(char* out, std::size_t size, milliseconds wait) override {
    // The receive timeout is set again on every read, so each read waits at most wait, which fetch
    // shortens as the deadline nears.
    const DWORD limit = whole_ms(wait);
    WinHttpSetOption(request_.get(), WINHTTP_OPTION_RECEIVE_TIMEOUT, const_cast<DWORD*>(&limit), sizeof limit);
    DWORD got = 0;
    // At most 1 MiB per call to fit a DWORD; a count of zero is what fetch takes as the end of the
    // body.
    if (!WinHttpReadData(request_.get(), out, static_cast<DWORD>(std::min<std::size_t>(size, 1 << 20)), &got)) {
      return fail(winhttp_error_text(GetLastError()));
    }
    return static_cast<std::size_t>(got);
  }

 private:
  Handle session_, connection_, request_;
};

class WinHttpOpener final : public Opener {
 public:
  Result<std::unique_ptr<Exchange>> open(const std::string& url, const std::string& accept, milliseconds connect,
                                         milliseconds wait) override {
    const std::wstring address = wide(url);
    URL_COMPONENTS parts{};
    parts.dwStructSize = sizeof parts;
    // Nonzero lengths with null pointers make WinHttpCrackUrl point into address instead of
    // copying, so host and path are copied out below while address is alive.
    parts.dwSchemeLength = parts.dwHostNameLength = parts.dwUrlPathLength = parts.dwExtraInfoLength =
        static_cast<DWORD>(-1);
    if (!WinHttpCrackUrl(address.c_str(), 0, 0, &parts)) return fail(winhttp_error_text(GetLastError()));
    const std::wstring host(parts.lpszHostName, parts.dwHostNameLength);
    std::wstring path(parts.lpszUrlPath, parts.dwUrlPathLength);
    path.append(parts.lpszExtraInfo, parts.dwExtraInfoLength);
    if (path.empty()) path = L"/";

    Handle session(WinHttpOpen(L"Lark updater", WINHTTP_ACCESS_TYPE_DEFAULT_PROXY, WINHTTP_NO_PROXY_NAME,
                               WINHTTP_NO_PROXY_BYPASS, 0));
    if (!session) return fail(winhttp_error_text(GetLastError()));
    // Name resolution and connect take the connect limit; send and receive take the stall limit.
    WinHttpSetTimeouts(session.get(), static_cast<int>(whole_ms(connect)), static_cast<int>(whole_ms(connect)),
                       static_cast<int>(whole_ms(wait)), static_cast<int>(whole_ms(wait)));
    Handle connection(WinHttpConnect(session.get(), host.c_str(), parts.nPort, 0));
    if (!connection) return fail(winhttp_error_text(GetLastError()));
    const DWORD flags = parts.nScheme == INTERNET_SCHEME_HTTPS ? WINHTTP_FLAG_SECURE : 0;
    Handle request(WinHttpOpenRequest(connection.get(), L"GET", path.c_str(), nullptr, WINHTTP_NO_REFERER,
                                      WINHTTP_DEFAULT_ACCEPT_TYPES, flags));
    if (!request) return fail(winhttp_error_text(GetLastError()));
    // Redirects come back to fetch(), which checks each address first.
    DWORD policy = WINHTTP_OPTION_REDIRECT_POLICY_NEVER;
    WinHttpSetOption(request.get(), WINHTTP_OPTION_REDIRECT_POLICY, &policy, sizeof policy);
    DWORD no_redirects = WINHTTP_DISABLE_REDIRECTS;
    WinHttpSetOption(request.get(), WINHTTP_OPTION_DISABLE_FEATURE, &no_redirects, sizeof no_redirects);
    const std::wstring accept_header = L"Accept: " + wide(accept);
    // A header length of -1 marks the header as null-terminated; failing to send or to receive the
    // response headers ends the attempt.
    if (!WinHttpSendRequest(request.get(), accept_header.c_str(), static_cast<DWORD>(-1), WINHTTP_NO_REQUEST_DATA, 0,
                            0, 0) ||
        !WinHttpReceiveResponse(request.get(), nullptr)) {
      return fail(winhttp_error_text(GetLastError()));
    }

    DWORD status = 0, size = sizeof status;
    if (!WinHttpQueryHeaders(request.get(), WINHTTP_QUERY_STATUS_CODE | WINHTTP_QUERY_FLAG_NUMBER,
                             WINHTTP_HEADER_NAME_BY_INDEX, &status, &size, WINHTTP_NO_HEADER_INDEX)) {
      return fail(winhttp_error_text(GetLastError()));
    }
    // The raw handle is kept before the handles move into the exchange, which keeps the request
    // open for the header queries below.
    HINTERNET raw = request.get();
    auto exchange = std::make_unique<WinHttpExchange>(std::move(session), std::move(connection), std::move(request));
    exchange->status = static_cast<long>(status);
    if (auto text = header(raw, WINHTTP_QUERY_STATUS_TEXT)) exchange->reason = narrow(*text);
    if (auto text = header(raw, WINHTTP_QUERY_LOCATION)) exchange->location = narrow(*text);
    if (auto text = header(raw, WINHTTP_QUERY_CONTENT_LENGTH)) {
      const std::string digits = narrow(*text);
      // At most 19 digits always fits in unsigned long long, so stoull cannot throw; any other
      // value leaves content_length empty, and the body is then capped as it arrives.
      if (!digits.empty() && digits.size() <= 19 &&
          std::all_of(digits.begin(), digits.end(), [](char c) { return c >= '0' && c <= '9'; })) {
        exchange->content_length = static_cast<std::size_t>(std::stoull(digits));
      }
    }
    return std::unique_ptr<Exchange>(std::move(exchange));
  }
};

/// The download file, opened without following a link put in its place.
class FileSink {
 public:
  // TRUNCATE_EXISTING needs the caller's file to exist, share mode 0 keeps others from opening it
  // meanwhile, and FILE_FLAG_OPEN_REPARSE_POINT opens a link itself instead of its target. A
  // failure is kept in error_, which the caller checks before writing.
  explicit FileSink(const std::filesystem::path& path)
      : handle_(CreateFileW(path.c_str(), GENERIC_WRITE, 0, nullptr, TRUNCATE_EXISTING,
                            FILE_ATTRIBUTE_NORMAL | FILE_FLAG_OPEN_REPARSE_POINT, nullptr)) {
    if (handle_ == INVALID_HANDLE_VALUE) error_ = GetLastError();
  }
  ~FileSink() {
    if (handle_ != INVALID_HANDLE_VALUE) CloseHandle(handle_);
  }
  FileSink(const FileSink&) = delete;
  FileSink& operator=(const FileSink&) = delete;

  DWORD error() const { return error_; }
  bool write(const char* data, std::size_t size) {
    for (std::size_t done = 0; done < size;) {
      DWORD wrote = 0;
      // Writes in pieces of at most 1 MiB; a write reporting zero bytes counts as a failure, so
      // the loop cannot spin.
      if (!WriteFile(handle_, data + done, static_cast<DWORD>(std::min<std::size_t>(size - done, 1 << 20)), &wrote,
                     nullptr) ||
          wrote == 0) {
        error_ = GetLastError();
        return false;
      }
      done += wrote;
    }
    return true;
  }

 private:
  HANDLE handle_;
  DWORD error_ = 0;
};

std::string write_failure(DWORD code) { return "Couldn't write the download: " + platform::system_error_text(code); }

}  // namespace

std::unique_ptr<Opener> make_winhttp_opener() { return std::make_unique<WinHttpOpener>(); }

std::string resolve_location(std::string_view base, std::string_view location) {
  if (location.empty()) return "";
  const auto scheme_end = base.find("://");
  if (scheme_end == std::string_view::npos) return "";
  const auto colon = location.find(':');
  const auto first_mark = location.find_first_of("/?#");
  if (colon != std::string_view::npos && colon > 0 && colon < first_mark) return std::string(location);
  if (location.starts_with("//")) return std::string(base.substr(0, scheme_end + 1)) + std::string(location);
  const auto path_start = base.find('/', scheme_end + 3);
  const std::string_view origin = base.substr(0, path_start);
  if (location.front() == '/') return std::string(origin) + std::string(location);
  std::string_view path = path_start == std::string_view::npos ? "/" : base.substr(path_start);
  path = path.substr(0, path.find_first_of("?#"));
  if (location.front() == '?') return std::string(origin) + std::string(path) + std::string(location);
  return std::string(origin) + std::string(path.substr(0, path.rfind('/') + 1)) + std::string(location);
}

Result<HttpAnswer> fetch(Opener& opener, const HttpGet& request, const TransportPolicy& policy,
                         const std::filesystem::path* file) {
  if (auto problem = address_problem(request.url, policy)) return fail(std::move(*problem));
  std::optional<FileSink> sink;
  if (file != nullptr) {
    // The file is opened before any request, so a file that cannot be written fails without using
    // the network.
    sink.emplace(*file);
    if (sink->error() != 0) return fail(write_failure(sink->error()));
  }
  const auto deadline = Clock::now() + request.deadline;
  const auto seconds = std::chrono::duration_cast<std::chrono::seconds>(request.deadline).count();
  // Checked before each hop and each read; a read already waiting ends only by its own timeout.
  const auto stopped = [&] { return request.cancel != nullptr && request.cancel->load(); };
  std::string url = request.url;
  for (int hop = 0;; ++hop) {
    const auto left = [&] { return std::chrono::duration_cast<milliseconds>(deadline - Clock::now()); };
    const auto past_deadline = [&] {
      return fail("The transfer from " + url + " did not finish within " + std::to_string(seconds) + " seconds");
    };
    if (stopped()) return fail("The transfer from " + url + " was stopped");
    if (left().count() <= 0) return past_deadline();
    // Both limits shrink to the time left, so no single wait runs past the deadline.
    auto opened = opener.open(url, request.accept, std::min<milliseconds>(kConnectLimit, left()),
                              std::min<milliseconds>(kStallLimit, left()));
    if (!opened) {
      // A failure once the deadline has passed is reported as the deadline, not as WinHTTP's
      // error.
      if (left().count() <= 0) return past_deadline();
      return fail("Couldn't reach " + url + ": " + opened.error());
    }
    Exchange& exchange = *opened.value();
    // A redirect status without a Location header is returned as an ordinary answer.
    if (is_redirect(exchange.status) && !exchange.location.empty()) {
      // A redirect's body is never read: it is the next hop that counts.
      const std::string next = resolve_location(url, exchange.location);
      // hop counts redirects already followed, so at most kMaxRedirects are followed before the
      // next one fails.
      if (hop >= kMaxRedirects) return fail("The update server at " + request.url + " redirected too many times");
      if (next.empty() || address_problem(next, policy)) {
        // When resolution failed, the message shows the raw Location, since there is no resolved
        // address to show.
        return fail(std::string(kRedirectNotHttps) + (next.empty() ? exchange.location : next));
      }
      // Redirect bodies are never written, so the file only ever holds the final answer's body and
      // needs no truncation between hops.
      url = next;
      continue;
    }
    const auto too_large = [&] {
      return fail("The answer from " + url + " is larger than " + std::to_string(request.max_bytes) + " bytes");
    };
    // An announced size over the cap fails before any body is read; the per-piece check below also
    // covers answers without a Content-Length.
    if (exchange.content_length && *exchange.content_length > request.max_bytes) return too_large();

    HttpAnswer answer;
    answer.status = exchange.status;
    answer.reason = exchange.reason.empty() ? standard_reason(exchange.status) : exchange.reason;
    answer.content_length = exchange.content_length;
    std::string piece(64 * 1024, '\0');
    for (;;) {
      if (stopped()) return fail("The transfer from " + url + " was stopped");
      if (left().count() <= 0) return past_deadline();
      auto got = exchange.read(piece.data(), piece.size(), std::min<milliseconds>(kStallLimit, left()));
      if (!got) {
        if (left().count() <= 0) return past_deadline();
        return fail("The transfer from " + url + " failed: " + got.error());
      }
      const std::size_t n = got.value();
      if (n == 0) break;
      // Checked before storing, so neither memory nor the file ever holds more than max_bytes.
      if (answer.received + n > request.max_bytes) return too_large();
      if (sink) {
        if (!sink->write(piece.data(), n)) return fail(write_failure(sink->error()));
      } else {
        answer.body.append(piece.data(), n);
      }
      answer.received += n;
    }
    return answer;
  }
}

}  // namespace winhttp

Result<platform::HttpAnswer> http_get(const platform::HttpGet& request, const TransportPolicy& policy,
                                      const std::filesystem::path* file) {
  // WinHTTP trusts the system's store alone: a second authority for one
  // session is not something it offers, so a build that names one is refused
  // rather than quietly trusting less than it asked for.
  if (!policy.extra_ca.empty()) {
    return fail("This Windows build names an extra certificate authority, which the Windows client cannot add");
  }
  // A fresh opener per call; each exchange it opens owns its own session.
  auto opener = winhttp::make_winhttp_opener();
  return winhttp::fetch(*opener, request, policy, file);
}

namespace {

// Keeps its policy and runs an independent fetch for each call, into memory or into the given
// file.
class WinHttpClient final : public platform::HttpClient {
 public:
  explicit WinHttpClient(TransportPolicy policy) : policy_(std::move(policy)) {}
  Result<platform::HttpAnswer> get(const platform::HttpGet& request) override { return http_get(request, policy_); }
  Result<platform::HttpAnswer> get_to_file(const platform::HttpGet& request,
                                           const std::filesystem::path& file) override {
    return http_get(request, policy_, &file);
  }

 private:
  TransportPolicy policy_;
};

}  // namespace

std::unique_ptr<platform::HttpClient> make_release_http_client(TransportPolicy policy) {
  return std::make_unique<WinHttpClient>(std::move(policy));
}

}  // namespace lark::update
